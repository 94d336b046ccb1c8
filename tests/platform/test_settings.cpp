// Deployment settings: command-line overrides keep the text they were given, numbers and
// flags read as such, and dotted keys reach nested members of a settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/settings/settings.h"

namespace {

TEST(Settings, OverridesReadBackAsTheTextGivenAndAsNumbersOrFlags) {
  settings::Scoped scoped;
  struct Case {
    const char* value;
    const char* text;  // what getString gives
    double number;     // what getNumber gives (-1: not a number)
  } cases[] = {
      {"30", "30", 30},
      {"0.3", "0.3", 0.3},
      {"12345678901234567890123", "12345678901234567890123", 1.2345678901234568e22},
      {"1e3", "1e3", 1000},
      {"1.50", "1.50", 1.5},
      {"0123", "0123", 123},
      {"s3cr3t", "s3cr3t", -1},
      {"\"quoted\"", "quoted", -1},
      {"", "", -1},
  };
  for (const Case& c : cases) {
    settings::set("aes.password", c.value);
    EXPECT_EQ(settings::getString("aes.password", "?"), c.text) << c.value;
    EXPECT_DOUBLE_EQ(settings::getNumber("aes.password", -1), c.number) << c.value;
  }
  settings::set("wechat.login", "false");
  EXPECT_FALSE(settings::getBool("wechat.login", true));
  settings::set("wechat.login", "1");
  EXPECT_TRUE(settings::getBool("wechat.login", false));
}

TEST(Settings, ABoundedNumberOutsideItsRangeKeepsTheFallbackAndSaysWhy) {
  settings::Scoped scoped;
  struct Case {
    const char* value;  // null: the key is absent
    double expected;
    const char* problem;  // empty: none
  } cases[] = {
      {nullptr, 7, ""},
      {"0", 0, ""},
      {"10", 10, ""},
      {"2.5", 2.5, ""},
      {"\"4\"", 4, ""},
      {"-0.5", 7, "setting host.delay = -0.5 is not a number from 0.0 to 10.0; using 7.0"},
      {"10.5", 7, "setting host.delay = 10.5 is not a number from 0.0 to 10.0; using 7.0"},
      {"soon", 7, "setting host.delay = \"soon\" is not a number from 0.0 to 10.0; using 7.0"},
      {"\"inf\"", 7, "setting host.delay = \"inf\" is not a number from 0.0 to 10.0; using 7.0"},
      {"true", 7, "setting host.delay = true is not a number from 0.0 to 10.0; using 7.0"},
  };
  for (const Case& c : cases) {
    settings::clear();
    if (c.value) settings::set("host.delay", c.value);
    std::string problem = "left over";
    EXPECT_DOUBLE_EQ(settings::getBoundedNumber("host.delay", 7, 0, 10, &problem), c.expected)
        << (c.value ? c.value : "absent");
    EXPECT_EQ(problem, c.problem) << (c.value ? c.value : "absent");
  }
}

TEST(Settings, AFileReplacesEverySettingAndABadFileIsRefusedNamingIt) {
  settings::Scoped scoped;
  auto dir = std::filesystem::temp_directory_path() / ("pt_settings_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string good = (dir / "good.json").string(), bad = (dir / "bad.json").string();
  std::ofstream(good) << R"({"analytics": {"host": "stats.example", "port": 8080}})";
  std::ofstream(bad) << R"({"analytics": )";
  settings::set("font_file", "x.ttf");
  std::string why;
  ASSERT_TRUE(settings::loadFile(good, &why)) << why;
  EXPECT_EQ(settings::getString("analytics.host", ""), "stats.example");
  EXPECT_EQ(settings::getNumber("analytics.port", 0), 8080);
  EXPECT_FALSE(settings::has("font_file"));
  EXPECT_FALSE(settings::has("analytics.host.deeper"));
  EXPECT_FALSE(settings::loadFile(bad, &why));
  EXPECT_EQ(why.rfind(bad + ": not valid JSON", 0), 0u) << why;
  EXPECT_EQ(why.find('\n'), std::string::npos);
  EXPECT_EQ(settings::getString("analytics.host", ""), "stats.example");  // kept
  // A file cut off inside a secret: the reason tells where, never what was read there.
  std::ofstream(bad) << R"({"aes": {"password": "hunter2)";
  EXPECT_FALSE(settings::loadFile(bad, &why));
  EXPECT_NE(why.find("line 1, column 30"), std::string::npos) << why;
  EXPECT_EQ(why.find("hunter2"), std::string::npos) << why;
  std::filesystem::remove_all(dir);
}

// Settings are written out as JSON, which holds UTF-8 only: other bytes are refused when set,
// without echoing them, and what was there stays.
TEST(Settings, AKeyOrValueThatIsNotUtf8IsRefusedAndTheOldValueKept) {
  settings::Scoped scoped;
  std::string why;
  ASSERT_TRUE(settings::set("analytics.host", "stats.example", &why)) << why;
  EXPECT_FALSE(settings::set("analytics.host.x", "\xff", &why));
  EXPECT_EQ(why, "analytics.host.x: the value is not valid UTF-8 text");
  EXPECT_FALSE(settings::set("aes.password", "s3cr3t\xc3", &why));
  EXPECT_EQ(why.find("s3cr3t"), std::string::npos) << why;
  EXPECT_FALSE(settings::set("a\xfe.b", "1", &why));
  EXPECT_EQ(why, "the key is not valid UTF-8 text");
  // A key is quoted back, so it holds no line break (found by the settings fuzz target).
  for (const char* key : {"analyt\n\"assets_dir\"", "a\rb", "a\tb", "x\x7f"}) {
    EXPECT_FALSE(settings::set(key, "\xff", &why)) << key;
    EXPECT_EQ(why, "the key holds a control character") << key;
  }
  EXPECT_FALSE(settings::set(std::string(300, 'k'), "\xff", &why));
  EXPECT_EQ(why, std::string(48, 'k') + "...: the value is not valid UTF-8 text");
  EXPECT_EQ(settings::getString("analytics.host", ""), "stats.example");
  EXPECT_FALSE(settings::has("aes.password"));
  EXPECT_NO_THROW((void)settings::get("").dump());
  EXPECT_TRUE(settings::set("wechat.model", "\xe5\x8d\x8e\xe4\xb8\xba", &why)) << why;
  // Values that would not read as JSON stay texts: nesting too deep, numbers past a double.
  EXPECT_TRUE(settings::set("a", std::string(100000, '[') + std::string(100000, ']'), &why));
  EXPECT_TRUE(settings::get("a").is_string());
  EXPECT_TRUE(settings::set("aes.password", "987654321e999", &why));
  EXPECT_EQ(settings::getString("aes.password", ""), "987654321e999");
  EXPECT_EQ(settings::getNumber("aes.password", -1), -1);
}

// Every part of a key is a level of nesting: a key of thousands of dots once built a document
// too deep to write out (found by the settings fuzz target), so such keys are refused.
TEST(Settings, AKeyWithTooManyOrEmptyPartsIsRefusedAndTheOldValueKept) {
  settings::Scoped scoped;
  std::string why;
  ASSERT_TRUE(settings::set("aes.password", "s3cr3t", &why)) << why;
  std::string deepest = "k";
  for (int i = 1; i < settings::kMaxKeyParts; ++i) deepest += ".k";
  ASSERT_TRUE(settings::set(deepest, "1", &why)) << why;
  EXPECT_EQ(settings::getNumber(deepest, 0), 1);
  struct Case {
    std::string key;
    std::string why;
  } cases[] = {
      {deepest + ".k", pt::excerpt(deepest + ".k") + ": the key has more than 16 dotted parts"},
      {"aes.password" + std::string(5000, '.') + "x",
       pt::excerpt("aes.password" + std::string(5000, '.')) +
           ": the key has more than 16 dotted parts"},
      {"aes..password", "aes..password: the key has an empty part"},
      {".aes", ".aes: the key has an empty part"},
      {"aes.", "aes.: the key has an empty part"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(settings::set(c.key, "x", &why)) << c.key;
    EXPECT_EQ(why, c.why);
  }
  EXPECT_EQ(settings::getString("aes.password", ""), "s3cr3t");
  EXPECT_NO_THROW((void)settings::get("").dump());
}

}  // namespace
