// The kit configuration and log: the getters' text-form parsing and missing-parameter lines,
// the log filter by platform and initialisation, the server-initialised event, validation of
// the document per platform, and the small helpers (clock, UUID, local storage).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/core/PlatUtils.h"
#include "kit/core/QOLocalStorage.h"
#include "kit/core/QoConfig.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/clock.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"

using qo::QoLogType;
using qo::QoUtils;

namespace {

// Only the opening words that the missing-parameter lines share, so they can be counted whatever
// key stands in the middle; the full sentence is checked once per row in the table test.
const char* const kMissing = "配置中没有";

class KitConfig : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  // The document, the initialised flag and the console switch are statics that the tests write
  // directly, so they outlive a test. Resetting before and after keeps one test's values out of
  // the next, and WithoutADocumentEveryKeyIsAbsent depends on starting with no document.
  void SetUp() override { engine::resetProcessState(); }
  void TearDown() override { engine::resetProcessState(); }
  static void use(const char* documentText) {
    QoUtils::configJsonData = pt::Json::parse(documentText);
  }
};

// Good values come as a number and as text, and the bad ones fail for different reasons:
// 3000000000 is above the int maximum of 2147483647, and 1e39 is above the float maximum of about
// 3.4e38 although a double holds it. Infinity and NaN are quoted because JSON has no literal for
// them.
const char* const kDocument = R"({
  "name": "pose", "count": 15, "count_text": "15", "ratio": 0.25, "ratio_text": "2.5",
  "on": true, "on_text": "true", "off_text": "false", "upper": "TRUE",
  "list": [1, 2], "bad_int": "fifteen", "bad_bool": "yes", "big": 3000000000,
  "endless": "inf", "not_a_number": "NaN", "huge_float": 1e39
})";

}  // namespace

TEST_F(KitConfig, GettersReadTheTextFormAndLogOnlyWhatTheyShould) {
  engine::Engine eng;
  use(kDocument);
  struct Row {
    const char* what;
    // Deferred so that the getter runs after the row's LogCapture exists; a value read while the
    // table is being built would log outside the capture. Turning results into text lets one table
    // hold every getter.
    std::function<std::string()> read;
    std::string expected;
    int missingLines;
    int errorLines;
  };
  // The copies captured here are pointers, which works because the keys and defaults are string
  // literals and still exist when the row is read later.
  auto str = [](const char* k, const char* d) {
    return [=] { return QoUtils::getConfigStrValue(k, d); };
  };
  auto num = [](const char* k, int d) {
    return [=] { return std::to_string(QoUtils::getConfigIntValue(k, d)); };
  };
  // Expected floats go through std::to_string as well, so both sides carry six decimals: 0.25 is
  // compared as "0.250000".
  auto flt = [](const char* k, float d) {
    return [=] { return std::to_string(QoUtils::getConfigFloatValue(k, d)); };
  };
  auto bln = [](const char* k, bool d) {
    return [=] { return std::string(QoUtils::getConfigBooleanValue(k, d) ? "true" : "false"); };
  };
  auto arr = [](const char* k) {
    return [=] { return qo::configText(QoUtils::getConfigJsonArryValue(k)); };
  };
  // Where a value should be read, the default differs from it, so a getter that wrongly fell back
  // would show. The two counts separate the failures: an absent key gives a missing line and no
  // format error, a malformed one the reverse, and the string getter logs neither.
  const std::vector<Row> rows = {
      {"string", str("name", "x"), "pose", 0, 0},
      {"number as string", str("count", "x"), "15", 0, 0},
      {"absent string: default, no line", str("nope", "dflt"), "dflt", 0, 0},
      {"int as number", num("count", -1), "15", 0, 0},
      {"int as text", num("count_text", -1), "15", 0, 0},
      {"absent int", num("nope", -1), "-1", 1, 0},
      {"int that does not parse", num("bad_int", 7), "7", 0, 1},
      {"int out of range", num("big", 7), "7", 0, 1},
      {"fraction is not an int", num("ratio", 7), "7", 0, 1},
      {"float", flt("ratio", 0), std::to_string(0.25f), 0, 0},
      {"float as text", flt("ratio_text", 0), std::to_string(2.5f), 0, 0},
      {"float from int", flt("count", 0), std::to_string(15.0f), 0, 0},
      {"absent float", flt("nope", 1.5f), std::to_string(1.5f), 1, 0},
      {"infinity is not a number of seconds", flt("endless", 2), std::to_string(2.0f), 0, 1},
      {"nan is not a number", flt("not_a_number", 2), std::to_string(2.0f), 0, 1},
      {"float out of range", flt("huge_float", 2), std::to_string(2.0f), 0, 1},
      {"bool", bln("on", false), "true", 0, 0},
      {"bool as text", bln("on_text", false), "true", 0, 0},
      {"false as text", bln("off_text", true), "false", 0, 0},
      {"bool ignores case", bln("upper", false), "true", 0, 0},
      {"absent bool", bln("nope", true), "true", 1, 0},
      {"bool that does not parse", bln("bad_bool", true), "true", 0, 1},
      {"array", arr("list"), "[1,2]", 0, 0},
      {"absent array is empty text", arr("nope"), "", 1, 0},
  };
  for (const Row& r : rows) {
    // A new capture for each row starts the counts at zero.
    engine::LogCapture logs;
    EXPECT_EQ(r.read(), r.expected) << r.what;
    EXPECT_EQ(logs.count(kMissing), r.missingLines) << r.what;
    EXPECT_EQ(logs.count("配置参数格式错误"), r.errorLines) << r.what;
    if (r.errorLines) {
      EXPECT_EQ(logs.count("#value="), 1) << r.what << ": the line names the value";
    }
    // Every row that expects a missing line reads the key "nope", which is why the whole sentence
    // can be spelled out here.
    if (r.missingLines) {
      EXPECT_TRUE(logs.contains("[QoCommon]:配置中没有nope参数！")) << r.what;
    }
  }
}

TEST_F(KitConfig, WithoutADocumentEveryKeyIsAbsent) {
  engine::Engine eng;
  engine::LogCapture logs;
  EXPECT_FALSE(QoUtils::checkConfigHashKey("count"));
  EXPECT_EQ(QoUtils::getConfigIntValue("count", 4), 4);
  // One line in total: it comes from the int getter, since checkConfigHashKey answers for an
  // absent key without logging.
  EXPECT_EQ(logs.count(kMissing), 1);
  use(kDocument);
  EXPECT_TRUE(QoUtils::checkConfigHashKey("count"));
  // Keys are matched with their case, unlike the boolean text "TRUE" in the same document.
  EXPECT_FALSE(QoUtils::checkConfigHashKey("Count"));
}

TEST_F(KitConfig, LogFilterByPlatformInitialisationAndSwitch) {
  struct Row {
    engine::Platform platform;
    bool initialised;
    bool showToConsole;
    QoLogType type;
    bool shown;
  };
  using P = engine::Platform;
  // The rows follow one rule: a line is shown in the editor, or when it is an Error, or when the
  // kit is initialised and the switch is on. Desktop with the switch on but not initialised still
  // hides a Warn, and initialised with the switch off hides it too.
  const std::vector<Row> rows = {
      {P::Editor, false, false, QoLogType::Info, true},
      {P::Editor, false, false, QoLogType::Warn, true},
      {P::Editor, true, false, QoLogType::Info, true},
      {P::Desktop, false, false, QoLogType::Info, false},
      {P::Desktop, false, true, QoLogType::Warn, false},
      {P::Desktop, false, false, QoLogType::Error, true},
      {P::Desktop, true, false, QoLogType::Info, false},
      {P::Desktop, true, false, QoLogType::Warn, false},
      {P::Desktop, true, false, QoLogType::Error, true},
      {P::Desktop, true, true, QoLogType::Info, true},
      {P::Desktop, true, true, QoLogType::Warn, true},
      {P::Android, false, true, QoLogType::Info, false},
      {P::Android, true, true, QoLogType::Info, true},
      {P::Wechat, true, false, QoLogType::Warn, false},
  };
  for (const Row& r : rows) {
    // The platform is fixed when the engine is built, so each row needs its own. Both statics are
    // then assigned in every row, and nothing carries over from the row before.
    engine::Engine eng(engine::EngineOptions{r.platform});
    QoUtils::commonIsInit = r.initialised;
    QoUtils::show_log_to_console = r.showToConsole;
    engine::LogCapture logs;
    QoUtils::showLog(r.type, "hello");
    const std::string what = std::string(engine::platformName(r.platform)) +
                             " init=" + std::to_string(r.initialised) +
                             " show=" + std::to_string(r.showToConsole) +
                             " type=" + std::to_string(static_cast<int>(r.type));
    // An assertion rather than an expectation, because the lines below index the first captured
    // entry.
    ASSERT_EQ(logs.lines().size(), r.shown ? 1u : 0u) << what;
    if (!r.shown) continue;
    EXPECT_EQ(logs.lines()[0].text, "[QoCommon]:hello") << what;
    EXPECT_EQ(logs.lines()[0].level,
              r.type == QoLogType::Info ? engine::LogLevel::Info : engine::LogLevel::Error)
        << what << ": Warn and Error go out as error lines";
  }
}

TEST_F(KitConfig, TheInitialisedLineIsHiddenOutsideTheEditor) {
  engine::Engine eng(engine::EngineOptions{engine::Platform::Desktop});
  QoUtils* facade = eng.createObject("QoUtils")->addComponent<QoUtils>();
  // With the switch on, the initialised flag is the one condition of the filter still unmet, so a
  // hidden line here cannot be blamed on the switch.
  QoUtils::show_log_to_console = true;
  engine::LogCapture logs;
  facade->emitServerInit();
  EXPECT_FALSE(logs.contains("组件初始化成功！"));
  EXPECT_TRUE(QoUtils::commonIsInit);
  // The same kind of line now passes, which shows that emitServerInit raised the flag for
  // everything logged after it.
  QoUtils::showLog(QoLogType::Info, "after");
  EXPECT_TRUE(logs.contains("[QoCommon]:after"));
}

TEST_F(KitConfig, CheckCommonIsInitAnswersAndComplainsWhileFalse) {
  engine::Engine eng;
  engine::LogCapture logs;
  EXPECT_FALSE(QoUtils::checkCommonIsInit());
  EXPECT_EQ(logs.count("组件未初始化成功！"), 1);
  QoUtils::commonIsInit = true;
  EXPECT_TRUE(QoUtils::checkCommonIsInit());
  // The count is still 1 from the first call: a true answer adds no line.
  EXPECT_EQ(logs.count("组件未初始化成功！"), 1);
}

TEST_F(KitConfig, HelpersGiveWholeMillisecondsAndHexUuids) {
  {
    // The value ends in 123, so a result cut to whole seconds would come out as 1'700'000'000'000
    // and fail. The block ends the fixed clock before the UUIDs are made.
    engine::ScopedClock clock(1'700'000'000'123);
    EXPECT_EQ(QoUtils::ConvertDateTimeToLong(), 1'700'000'000'123);
    EXPECT_EQ(QoUtils::ConvertDateTimeToLong(), QoUtils::ConvertDateTimeToLong());
  }
  const std::string a = QoUtils::agenerteUUID();
  // A UUID's 128 bits make 32 hex digits; this form has no hyphens, and the next check allows
  // lower case only.
  EXPECT_EQ(a.size(), 32u) << a;
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, QoUtils::agenerteUUID());
}

TEST_F(KitConfig, WechatValidationStopsAtTheFirstMissingKey) {
  engine::Engine eng;
  struct Row {
    const char* document;
    bool ok;
    const char* line;
  };
  // The second document lacks both banner_configs and interstitial_configs, yet only the first is
  // named, which fixes the order of the checks. The last row is valid JSON but an array, and is
  // refused with a message of its own.
  const std::vector<Row> rows = {
      {R"({"banner_configs":[],"version":"1","reward_video_pos_id":"r","interstitial_configs":[]})",
       false, "本地配置数据不包含‘app_id’字段，联系运营获取并配置"},
      {R"({"app_id":"a","version":"1","reward_video_pos_id":"r"})", false,
       "本地配置数据不包含‘banner_configs’字段，联系运营获取并配置"},
      {R"({"app_id":"a","banner_configs":[],"version":"1","reward_video_pos_id":"r"})", false,
       "本地配置数据不包含‘interstitial_configs’字段，联系运营获取并配置"},
      {R"({"app_id":"a","banner_configs":[1],"version":"2.0","reward_video_pos_id":"r","interstitial_configs":[2]})",
       true, nullptr},
      {R"([1, 2])", false, "不是JSON对象"},
  };
  for (const Row& r : rows) {
    engine::LogCapture logs;
    // A new configuration per row, so fields filled by one document cannot satisfy the checks on
    // another.
    qo::QoCommonConfig config;
    EXPECT_EQ(config.init_local_config(pt::Json::parse(r.document), qo::KitPlatform::Wechat), r.ok)
        << r.document;
    if (r.line) {
      // Exactly one line: the validation reports the first fault and goes no further.
      ASSERT_EQ(logs.lines().size(), 1u) << r.document;
      EXPECT_NE(logs.lines()[0].text.find(r.line), std::string::npos) << r.document;
      EXPECT_EQ(logs.lines()[0].text.find("[QoCommon]"), std::string::npos)
          << "a plain console line";
    } else {
      EXPECT_EQ(config.wechatConfig->appId, "a");
      EXPECT_EQ(config.wechatConfig->version, "2.0");
      // The two lists hold different numbers so that swapping them would show.
      EXPECT_EQ(config.wechatConfig->bannerAdConfigs.dump(), "[1]");
      EXPECT_EQ(config.wechatConfig->intersitialAdConfigs.dump(), "[2]");
    }
  }
}

TEST_F(KitConfig, AndroidValidationCopiesOptionalKeysAndTheChannel) {
  qo::QoCommonConfig full;
  EXPECT_TRUE(
      full.init_local_config(pt::Json::parse(R"({"app_id":"com.x","version":3,"channel":"store"})"),
                             qo::KitPlatform::Android));
  EXPECT_EQ(full.androidConfig->appId, "com.x");
  // The document gives version as the number 3; the field holds its text form.
  EXPECT_EQ(full.androidConfig->version, "3");
  // The channel does not land in the configuration object but in a static of PlatUtils, shared by
  // the whole process.
  EXPECT_EQ(qo::PlatUtils::native_channel, "store");

  qo::QoCommonConfig bare;
  // Unlike Wechat, Android accepts a document with no keys at all, and the version falls back to
  // "1.0.0".
  EXPECT_TRUE(bare.init_local_config(pt::Json::object(), qo::KitPlatform::Android));
  EXPECT_EQ(bare.androidConfig->version, "1.0.0");
}

TEST_F(KitConfig, LocalStorageWritesThroughToTheStore) {
  // A new memory store is made current first, so no key written elsewhere can answer the reads
  // below.
  store::setCurrent(store::makeMemoryStore());
  qo::QOLocalStorage::setIntItem("i", 7);
  qo::QOLocalStorage::setStringItem("s", "text");
  qo::QOLocalStorage::setFloatItem("f", 1.5f);
  // Read from the store itself instead of through getIntItem, so a setter and getter that agreed
  // only with each other would not pass.
  EXPECT_EQ(store::current().getInt("i"), 7);
  EXPECT_EQ(qo::QOLocalStorage::getStringItem("s", ""), "text");
  EXPECT_FLOAT_EQ(qo::QOLocalStorage::getFloatItem("f", 0), 1.5f);
  EXPECT_EQ(qo::QOLocalStorage::getIntItem("absent", -3), -3);
}
