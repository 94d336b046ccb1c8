// A log line stays one line whatever it quotes: text from outside (a level file, a server's
// answer, a saved value) with line breaks or terminal controls can neither split it, forge a
// line of its own nor steer the terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/engine/log.h"

namespace {

TEST(Log, ControlCharactersAreWrittenAsEscapesAndEveryCallIsOneLine) {
  struct Case {
    std::string given;
    std::string shown;
  } cases[] = {
      {"level file refused: x\nerror: forged", "level file refused: x\\nerror: forged"},
      {"a\rb", "a\\rb"},
      {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
      {std::string("nul\0after", 9), "nul\\x00after"},
      {"tab\there", "tab\\there"},
      {"plain \xe6\x96\x87 and \x7f", "plain \xe6\x96\x87 and \x7f"},  // nothing to escape
  };
  const bool console = engine::log::consoleEnabled();
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_GE(dup2(fileno(out), STDERR_FILENO), 0);
  std::vector<std::string> captured;
  {
    engine::LogCapture capture;
    engine::log::setConsoleEnabled(true);
    for (const Case& c : cases) engine::log::error(c.given);
    engine::log::setConsoleEnabled(console);
    captured = capture.texts();
  }
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::rewind(out);
  std::string written;
  for (int ch; (ch = std::fgetc(out)) != EOF;) written += static_cast<char>(ch);
  std::fclose(out);

  std::string expected;
  for (const Case& c : cases) expected += "error: " + c.shown + "\n";
  EXPECT_EQ(written, expected);
  ASSERT_EQ(captured.size(), std::size(cases));
  for (size_t i = 0; i < captured.size(); ++i) EXPECT_EQ(captured[i], cases[i].shown);
}

}  // namespace
