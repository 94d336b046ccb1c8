#include "platform/engine/log.h"

#include <algorithm>
#include <cstdio>

#include "platform/json/json.h"

namespace engine {
namespace {

struct LogState {
  bool console = true;
  bool verbose = false;
  std::vector<std::vector<LogLine>*> sinks;
};

// Built on first use, so logging works even from another file's static initializers.
LogState& state() {
  static LogState s;
  return s;
}

const char* prefix(LogLevel level) {
  switch (level) {
    case LogLevel::Info:
      return "";
    case LogLevel::Warning:
      return "warning: ";
    case LogLevel::Error:
      return "error: ";
    case LogLevel::Debug:
      return "debug: ";
  }
  return "";
}

}  // namespace

namespace log {

void write(LogLevel level, const std::string& given) {
  // A line is one line whatever it quotes: a line break or another control character below
  // space from outside text (a file, an answer, a setting) is written as an escape, so it can
  // neither split the line, forge another one nor steer the terminal.
  const bool plain = std::none_of(given.begin(), given.end(),
                                  [](char ch) { return static_cast<unsigned char>(ch) < 0x20; });
  const std::string escaped = plain ? std::string() : pt::escapeControls(given);
  const std::string& text = plain ? given : escaped;
  LogState& s = state();
  for (auto* sink : s.sinks) sink->push_back({level, text});
  if (s.console && (level != LogLevel::Debug || s.verbose)) {
    std::fprintf(stderr, "%s%s\n", prefix(level), text.c_str());
  }
}

void info(const std::string& text) {
  write(LogLevel::Info, text);
}
void warning(const std::string& text) {
  write(LogLevel::Warning, text);
}
void error(const std::string& text) {
  write(LogLevel::Error, text);
}
void debug(const std::string& text) {
  write(LogLevel::Debug, text);
}
bool consoleEnabled() {
  return state().console;
}

void setConsoleEnabled(bool on) {
  state().console = on;
}
void setVerbose(bool on) {
  state().verbose = on;
}
bool verbose() {
  return state().verbose;
}

}  // namespace log

LogCapture::LogCapture() {
  // Registers the address of the member itself, which holds because a capture can't be copied.
  state().sinks.push_back(&lines_);
}

LogCapture::~LogCapture() {
  auto& sinks = state().sinks;
  // Removes by address, so captures may end in any order.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), &lines_), sinks.end());
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  out.reserve(lines_.size());
  for (const auto& l : lines_) out.push_back(l.text);
  return out;
}

bool LogCapture::contains(const std::string& fragment) const {
  return count(fragment) > 0;
}

// Counts lines, not occurrences: a line holding the fragment twice adds one, and an empty fragment
// matches every line.
int LogCapture::count(const std::string& fragment) const {
  return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const LogLine& l) {
    return l.text.find(fragment) != std::string::npos;
  }));
}

}  // namespace engine
