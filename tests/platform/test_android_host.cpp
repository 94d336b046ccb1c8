// The Android host contract and its simulated host: dispatch by name with argument checks,
// the recorded calls and their log lines, the host's own configuration document, the delayed
// rewarded-video answer driven by engine time, and message delivery to a named object.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/android/android_host.h"
#include "platform/android/simulated_host.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/json/json.h"
#include "platform/settings/settings.h"

using android::HostArg;
using android::HostCall;
using android::SimulatedAndroidHost;

namespace {

// Exercises the simulated Android host directly, without the kit above it. Calls go in either by
// name with an argument list or through the host's own methods; what comes out is the recorded
// calls, the log lines and the list of visible ads. Answers to a rewarded video travel the other
// way, as a message to a named engine object, and this component collects them. They arrive only
// while an engine steps frames, so those tests make one of their own.
struct Receiver : engine::Component, android::HostMessageReceiver {
  std::vector<std::string> got;
  bool onHostMessage(const std::string& method, const std::string& text) override {
    // Refusing an unknown method makes the sender report that no receiver was found, even though
    // the object exists.
    if (method != "rewardVideoAdCallBack") return false;
    got.push_back(text);
    return true;
  }
};

class AndroidHost : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  // The host handle is process-wide, so it is cleared after each test. The test of the handle
  // relies on this when it expects none at its start.
  void TearDown() override { android::setHost(nullptr); }
};

}  // namespace

TEST_F(AndroidHost, CallByNameChecksArgumentsAndReachesTheMethod) {
  SimulatedAndroidHost host;
  struct Row {
    HostCall call;
    bool ok;
  };
  // The arguments must match in number, order and exact type. eventWithNameAndIntValue takes a
  // float in spite of its name, so 2.5f passes and int32_t{2} is refused. hideBanner needs its one
  // string even when that is empty, whereas gameExit refuses an empty string because it takes
  // nothing.
  const std::vector<Row> rows = {
      {{"showBanner", {std::string(R"({"location":1})")}}, true},
      {{"hideBanner", {std::string()}}, true},
      {{"showInterstitial", {}}, true},
      {{"showFullScreenVideo", {}}, true},
      {{"showNativeIcon", {std::string("{}")}}, true},
      {{"hideNativeIcon", {}}, true},
      {{"showNativeMoreGame", {}}, true},
      {{"showPrivacyAgreement", {}}, true},
      {{"vibrateShort", {}}, true},
      {{"vibrateLong", {}}, true},
      {{"gameExit", {}}, true},
      {{"showRealNameAuthPanel", {std::string()}}, true},
      {{"eventLevel", {int32_t{3}, std::string("start")}}, true},
      {{"eventWithName", {std::string("tap")}}, true},
      {{"eventWithNameAndstringValue", {std::string("skin"), std::string("red")}}, true},
      {{"eventWithNameAndIntValue", {std::string("coins"), 2.5f}}, true},
      {{"eventWithNameAndJsonValue", {std::string("run"), std::string(R"({"a":1})")}}, true},
      {{"eventLevel", {std::string("start"), int32_t{3}}}, false},
      {{"eventWithNameAndIntValue", {std::string("coins"), int32_t{2}}}, false},
      {{"showBanner", {}}, false},
      {{"gameExit", {std::string()}}, false},
      {{"noSuchMethod", {}}, false},
  };
  for (const Row& r : rows) {
    // Cleared for each row, so a recorded call can only come from that row. A refused call must
    // leave no record and carry an error text.
    host.clearCalls();
    auto result = host.call(r.call);
    EXPECT_EQ(result.ok, r.ok) << r.call.text();
    if (r.ok) {
      ASSERT_EQ(host.calls().size(), 1u) << r.call.text();
      EXPECT_EQ(host.calls()[0], r.call) << "recorded with the arguments as given";
    } else {
      EXPECT_TRUE(host.calls().empty()) << r.call.text();
      EXPECT_FALSE(result.error.empty());
    }
  }
}

TEST_F(AndroidHost, EveryCallIsLoggedAsAHostLine) {
  SimulatedAndroidHost host;
  engine::LogCapture logs;
  // Called as plain methods, not by name, to show that the log line belongs to the method itself.
  // Strings are quoted in it, so the empty argument of hideBanner stays visible.
  host.eventLevel(7, "complete");
  host.eventWithNameAndIntValue("coins", 2.5f);
  host.hideBanner("");
  EXPECT_EQ(logs.texts(),
            (std::vector<std::string>{R"([host] eventLevel(7, "complete"))",
                                      R"([host] eventWithNameAndIntValue("coins", 2.5))",
                                      R"([host] hideBanner(""))"}));
  EXPECT_EQ(host.count("eventLevel"), 1);
}

TEST_F(AndroidHost, LocalConfigComesFromTheHostsOwnDocumentFile) {
  android::SimulatedHostOptions o;
  o.configFile = PT_SOURCE_DIR "/assets/android/config.json";
  SimulatedAndroidHost host(o);
  auto result = host.call({"getLocalConfig", {}});
  ASSERT_TRUE(result.ok);
  // The value is optional; the empty text in its place fails to parse, so the next line stops the
  // test cleanly.
  auto doc = pt::parseJson(result.value.value_or(""));
  ASSERT_TRUE(doc && doc->is_object());
  EXPECT_TRUE(doc->contains("channel"));
  EXPECT_FALSE(doc->contains("test")) << "one flat object, no sections";

  // The option is changed on the living host, so the file must be read at each call and not once
  // at construction. A file that cannot be read gives an empty string and a log line with its
  // path.
  host.options().configFile = std::string(PT_BINARY_DIR) + "/no_such_host_config.json";
  engine::LogCapture logs;
  EXPECT_EQ(host.getLocalConfig(), "");
  EXPECT_TRUE(logs.contains("no_such_host_config.json"));
}

TEST_F(AndroidHost, SettingsChooseTheDocumentAndTheVideoAnswer) {
  // Puts the settings back when the test ends, which matters because the body clears them several
  // times.
  settings::Scoped keep;
  settings::set("android.config_file", "/elsewhere/config.json");
  settings::set("android.video_delay_seconds", "2.5");
  settings::set("android.video_code", "0");
  settings::set("android.video_msg", "skipped");
  auto o = android::SimulatedHostOptions::fromSettings();
  EXPECT_EQ(o.configFile, "/elsewhere/config.json");
  EXPECT_FLOAT_EQ(o.videoDelaySeconds, 2.5f);
  EXPECT_EQ(o.videoCode, 0);
  EXPECT_EQ(o.videoMsg, "skipped");
  settings::clear();
  EXPECT_EQ(android::SimulatedHostOptions::fromSettings().configFile, "assets/android/config.json");

  // Values no video answer can have keep the defaults and say so.
  const android::SimulatedHostOptions defaults;
  for (const char* bad : {"1e20", "-3", "soon", "nan"}) {
    settings::clear();
    settings::set("android.video_delay_seconds", bad);
    // The row with -3 is meant for the delay, which cannot be negative, while a negative code is
    // not ruled out by that. The code therefore gets 5e9, which does not fit in 32 bits.
    settings::set("android.video_code", std::string(bad) == "-3" ? "5e9" : bad);
    engine::LogCapture logs;
    auto b = android::SimulatedHostOptions::fromSettings();
    EXPECT_EQ(b.videoDelaySeconds, defaults.videoDelaySeconds) << bad;
    EXPECT_EQ(b.videoCode, defaults.videoCode) << bad;
    EXPECT_EQ(logs.count("[host] setting android.video_delay_seconds = "), 1) << bad;
    EXPECT_EQ(logs.count("[host] setting android.video_code = "), 1) << bad;
  }
}

TEST_F(AndroidHost, VideoIsAnsweredOnceAfterTheDelayOfEngineTime) {
  engine::Engine eng(engine::EngineOptions{engine::Platform::Android});
  // The host sends its answer to an object of this name, so the receiver has to sit on it.
  auto* receiver = eng.createObject("QoUtils")->addComponent<Receiver>();
  android::SimulatedHostOptions o;
  o.videoDelaySeconds = 1.0f;
  o.videoCode = 1;
  o.videoMsg = "reward";
  SimulatedAndroidHost host(o);
  // The host must count unscaled time; with scaled time the video would never end in this test.
  eng.time().timeScale = 0;  // a paused game does not hold the host's video
  host.showVideo();
  // Four frames make 0.8 s, short of the 1 s delay; the fifth completes it.
  for (int i = 0; i < 4; ++i) eng.frame(0.2f);
  EXPECT_TRUE(receiver->got.empty());
  eng.frame(0.2f);
  ASSERT_EQ(receiver->got.size(), 1u);
  // Both sides are parsed before comparing, so spacing in the message does not matter.
  EXPECT_EQ(pt::Json::parse(receiver->got[0]), pt::Json::parse(R"({"code":1,"msg":"reward"})"));
  // Two more seconds, twice the delay, show that the answer is not repeated.
  for (int i = 0; i < 10; ++i) eng.frame(0.2f);
  EXPECT_EQ(receiver->got.size(), 1u);
}

TEST_F(AndroidHost, MessagesGoToTheNamedObjectOrWarn) {
  engine::Engine eng;
  auto* receiver = eng.createObject("Facade")->addComponent<Receiver>();
  engine::LogCapture logs;
  EXPECT_TRUE(android::sendMessage(eng, "Facade", "rewardVideoAdCallBack", "x"));
  // Two different failures with the same result: no object has this name, and in the next line the
  // object exists but its component refuses the method. Each logs one warning, which gives the
  // count of 2.
  EXPECT_FALSE(android::sendMessage(eng, "Nobody", "rewardVideoAdCallBack", "y"));
  EXPECT_FALSE(android::sendMessage(eng, "Facade", "unknownMethod", "z"));
  EXPECT_EQ(receiver->got, std::vector<std::string>{"x"});
  EXPECT_EQ(logs.count("found no receiver"), 2);
}

TEST_F(AndroidHost, TheHandleIsFoundOnlyByTheHostClassName) {
  EXPECT_EQ(android::host(), nullptr);
  android::SimulatedAndroidHost& h = android::installSimulatedHost();
  EXPECT_EQ(android::host(), &h);
  // The class name has to match exactly; another name gives null even though a host is installed.
  EXPECT_EQ(android::hostClass("aa.b.c.a"), &h);
  EXPECT_EQ(android::hostClass("a.b.c"), nullptr);
}

// What the host has on screen: banner and icon with the placement record they came with, until
// hidden; a new show replaces the old; interstitial and full-screen video until the player
// closes them; the rewarded video counts down in engine time and goes with its answer.
TEST_F(AndroidHost, VisibleAdsFollowTheShowHideAndCloseCalls) {
  using Kind = android::HostAd::Kind;
  engine::Engine eng(engine::EngineOptions{engine::Platform::Android});
  // Takes the answer of the video at the end, so that its message finds a receiver.
  eng.createObject("QoUtils")->addComponent<Receiver>();
  android::SimulatedHostOptions o;
  o.videoDelaySeconds = 1.0f;
  SimulatedAndroidHost host(o);
  auto kinds = [&] {
    std::vector<Kind> k;
    for (const auto& ad : host.visibleAds()) k.push_back(ad.kind);
    return k;
  };

  // The second banner takes the place of the first, so one banner remains and its record has top
  // 150. Text that is no record still shows the icon, with a null placement.
  host.showBanner(R"({"location":1,"bottom":0,"scale":0.5})");
  host.showBanner(R"({"location":2,"top":150,"scale":1})");
  host.showNativeIcon("not a record");
  ASSERT_EQ(kinds(), (std::vector<Kind>{Kind::Banner, Kind::Icon}));
  EXPECT_EQ(host.visibleAds()[0].placement["top"], 150);
  EXPECT_TRUE(host.visibleAds()[1].placement.is_null());
  // The player cannot close a banner; it goes only through hideBanner.
  EXPECT_FALSE(host.closeAd(Kind::Banner));

  host.showInterstitial();
  host.showFullScreenVideo();
  EXPECT_TRUE(host.closeAd(Kind::Interstitial));
  // The first close has already removed the interstitial, so there is nothing left to close.
  EXPECT_FALSE(host.closeAd(Kind::Interstitial));
  host.hideBanner("");
  host.hideNativeIcon();
  EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::FullScreenVideo}));
  EXPECT_TRUE(host.closeAd(Kind::FullScreenVideo));

  host.showVideo();
  // The rewarded video cannot be closed early either. It leaves the list by running out.
  EXPECT_FALSE(host.closeAd(Kind::RewardedVideo));
  eng.frame(0.2f);
  eng.frame(0.2f);
  ASSERT_EQ(kinds(), (std::vector<Kind>{Kind::RewardedVideo}));
  // Two frames of 0.2 s have passed since the start, so 1.0 - 0.4 = 0.6 s are left.
  EXPECT_NEAR(host.visibleAds()[0].secondsLeft, 0.6f, 0.05f);
  // Together with the first two this makes 1.2 s, past the delay of 1 s, so the video has been
  // answered and is off the screen.
  for (int i = 0; i < 4; ++i) eng.frame(0.2f);
  EXPECT_TRUE(kinds().empty());
}
