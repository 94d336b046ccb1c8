// The console log: info, warning and error lines from the game, the kit and the platform, and
// debug lines (what happens every frame, such as each steering change), which reach stderr
// only when verbose output is on. Lines go to every installed sink in the order they were
// written; by default that is stderr.
// Tests install a LogCapture to read the lines back. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace engine {

enum class LogLevel { Info, Warning, Error, Debug };

struct LogLine {
  LogLevel level;
  std::string text;
};

namespace log {
void info(const std::string& text);
void warning(const std::string& text);
void error(const std::string& text);
// A line captures always record; stderr shows it only while verbose output is on.
void debug(const std::string& text);
void write(LogLevel level, const std::string& text);
// Turns the debug lines on stderr on or off (off by default; `--verbose`).
void setVerbose(bool on);
bool verbose();
// Turns the stderr sink on or off (tests and quiet tools turn it off; captures still record).
void setConsoleEnabled(bool on);
bool consoleEnabled();
}  // namespace log

// Keeps the stderr sink off while it lives and puts back what it was before (tests).
class QuietConsole {
 public:
  QuietConsole() : was_(log::consoleEnabled()) { log::setConsoleEnabled(false); }
  ~QuietConsole() { log::setConsoleEnabled(was_); }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;

 private:
  bool was_;
};

// Records every line written while it lives. Captures nest; each sees every line.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogLine>& lines() const { return lines_; }
  // Texts only, in order.
  std::vector<std::string> texts() const;
  // True when some line contains `fragment`.
  bool contains(const std::string& fragment) const;
  // How many lines contain `fragment`.
  int count(const std::string& fragment) const;
  void clear() { lines_.clear(); }

 private:
  std::vector<LogLine> lines_;
};

}  // namespace engine
