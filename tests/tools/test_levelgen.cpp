// The level generator reproduces the committed level files: its program, run into a folder of
// its own, writes every level it makes byte for byte as committed, whether it makes all of
// them in one run or one level alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "content/level_file.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The first line at which two texts differ, counted from 1; 0 when they are equal.
size_t firstDifferentLine(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  size_t line = 1;
  for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
    if (a[i] == '\n') ++line;
  return line;
}

TEST(LevelGenerator, WritesTheCommittedLevelFilesByteForByte) {
  struct Case {
    const char* name;
    int from, to;
  };
  const Case cases[] = {
      {"every generated level in one run", 4, 30},
      {"one level alone", 17, 17},
      {"the last level alone", 30, 30},
  };
  const fs::path committed = fs::path(PT_SOURCE_DIR) / "assets" / "levels";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pattern = (fs::temp_directory_path() / "pt-levelgen-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const fs::path out = pattern;
    std::string cmd = std::string(PT_LEVELGEN_PROGRAM) + " --out " + out.string() + " --clips " +
                      PT_SOURCE_DIR + "/assets/clips --from " + std::to_string(c.from) + " --to " +
                      std::to_string(c.to) + " >" + (out / "summary.txt").string();
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int n = c.from; n <= c.to; ++n) {
      const std::string name = content::levelFileName(n);
      std::string made = readText(out / name), kept = readText(committed / name);
      EXPECT_FALSE(made.empty()) << name;
      EXPECT_EQ(firstDifferentLine(made, kept), 0u) << name << " differs from the committed file";
    }
    fs::remove_all(out);
  }
}

}  // namespace
