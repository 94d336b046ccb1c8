// The simulated WeChat SDK: outcomes chosen by settings, every continuation delivered by engine
// frames after its delay (never inside the call), the rewarded video's life (fetch, show,
// playing overlay, close, the next fetch), login and system information.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/settings/settings.h"
#include "platform/wechat/simulated_sdk.h"

using wechat::SimulatedSdkOptions;
using wechat::SimulatedWechatSdk;

namespace {

// Each case creates its own SDK as a local, so it is gone before the fixture's engine, whose
// frames deliver its events.
class WechatSdk : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void TearDown() override { wechat::setSdk(nullptr); }

  // A run of 0.6 s passes one delay and a run of 0.4 s stays short of it; the cases below are
  // timed on these values.
  static SimulatedSdkOptions quick() {
    SimulatedSdkOptions o;
    o.delaySeconds = 0.5f;
    o.videoSeconds = 3.0f;
    return o;
  }
  // Adding up float steps can end slightly under the target, which would run one frame too many;
  // the small margin prevents that. run(0.6f) therefore gives exactly six frames of 0.1 s.
  void run(float seconds, float dt = 0.1f) {
    for (float t = 0; t < seconds - 1e-4f; t += dt) e.frame(dt);
  }

  // The screen size is read back in the system information case.
  engine::Engine e{engine::EngineOptions{engine::Platform::Wechat, 720, 1280}};
};

// Records what the advert's listeners and continuations receive.
struct AdProbe {
  std::vector<std::string> got;
  // Fetching starts with the creation of the advert, so attach before the next frames run or the
  // first load may be missed. The lambdas capture this, so the probe must stay alive while events
  // can arrive.
  void attach(wechat::RewardedVideoAd& ad) {
    ad.onLoad([this] { got.push_back("load"); });
    ad.onError([this](int c, const std::string& m) {
      got.push_back("error " + std::to_string(c) + " " + m);
    });
    ad.onClose([this](bool ended) { got.push_back(ended ? "close watched" : "close early"); });
  }
  void show(wechat::RewardedVideoAd& ad) {
    ad.show([this] { got.push_back("shown"); },
            [this](int c, const std::string& m) {
              got.push_back("show failed " + std::to_string(c) + " " + m);
            });
  }
};

}  // namespace

TEST_F(WechatSdk, VideoFetchesShowsPlaysClosesAndFetchesAgainByEngineTime) {
  SimulatedWechatSdk sdk(quick());
  auto ad = sdk.createRewardedVideoAd("adunit-1");
  AdProbe p;
  p.attach(*ad);
  EXPECT_TRUE(p.got.empty()) << "nothing is delivered inside the call";
  // 0.4 s is short of the 0.5 s delay; the next run brings the total to 0.6 s and with it the
  // load.
  run(0.4f);
  EXPECT_TRUE(p.got.empty());
  run(0.2f);
  ASSERT_EQ(p.got, std::vector<std::string>{"load"});

  p.show(*ad);
  EXPECT_FALSE(sdk.videoOverlay());
  run(0.6f);
  ASSERT_EQ(p.got.back(), "shown");
  auto overlay = sdk.videoOverlay();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->adUnitId, "adunit-1");
  EXPECT_TRUE(overlay->watchedToEnd);
  // The video started about 0.1 s ago, since 0.6 s have passed and the show takes 0.5 s, so
  // roughly 2.9 of the 3 s remain.
  EXPECT_GT(overlay->secondsLeft, 2.5f);
  EXPECT_LE(overlay->secondsLeft, 3.0f);

  // About 2.6 s of the video have now played; the following 0.6 s carry it past its 3 s.
  run(2.5f);
  EXPECT_EQ(p.got.back(), "shown") << "still playing";
  run(0.6f);
  EXPECT_EQ(p.got.back(), "close watched");
  EXPECT_FALSE(sdk.videoOverlay());
  run(0.6f);
  EXPECT_EQ(p.got.back(), "load") << "the next video is fetched after a close";
  // The second fetch belongs to the same advert object and is not recorded as another creation or
  // show.
  EXPECT_EQ(sdk.count("createRewardedVideoAd"), 1);
  EXPECT_EQ(sdk.count("show"), 1);
  EXPECT_EQ(sdk.calls().front(), "createRewardedVideoAd(\"adunit-1\")");
}

TEST_F(WechatSdk, OutcomesFollowTheOptions) {
  struct Row {
    const char* name;
    bool loadOk, showOk, watched;
    std::vector<std::string> expected;
  };
  // A show without a loaded video fails with its own message, different from that of a refused
  // show. Neither failure is followed by a new fetch within the run, whereas a close is.
  const std::vector<Row> rows = {
      {"fetch error",
       false,
       true,
       true,
       {"error 1004 no advert", "show failed 1004 no video loaded"}},
      {"show fails", true, false, true, {"load", "show failed 1004 no advert"}},
      {"closed early", true, true, false, {"load", "shown", "close early", "load"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SimulatedSdkOptions o = quick();
    o.videoLoadOk = r.loadOk;
    o.videoShowOk = r.showOk;
    o.videoWatched = r.watched;
    SimulatedWechatSdk sdk(o);
    auto ad = sdk.createRewardedVideoAd("u");
    AdProbe p;
    p.attach(*ad);
    run(0.6f);
    p.show(*ad);
    // With these options the show comes at 0.5 s, the early close 1.5 s later at 2.0 s and the
    // next load at 2.5 s, so 3 s covers the entire expected list.
    run(3.0f);  // an early close comes after half of the playing time
    EXPECT_EQ(p.got, r.expected);
  }
}

TEST_F(WechatSdk, CloseVideoEndsThePlayingVideoEarlyOnce) {
  SimulatedWechatSdk sdk(quick());
  auto ad = sdk.createRewardedVideoAd("u");
  AdProbe p;
  p.attach(*ad);
  run(0.6f);
  // The video is loaded at this point, but only a playing one can be closed.
  EXPECT_FALSE(sdk.closeVideo()) << "nothing plays yet";
  p.show(*ad);
  run(0.6f);
  EXPECT_TRUE(sdk.closeVideo());
  // No frame has run since closeVideo, so this close is delivered inside the call, unlike the
  // events that wait for a delay.
  EXPECT_EQ(p.got.back(), "close early");
  // Longer than the 3 s video, so a timed close left over from it would show up in the count.
  run(4.0f);
  int closes = 0;
  for (const auto& g : p.got) closes += g.rfind("close", 0) == 0;
  EXPECT_EQ(closes, 1) << "the timed close of that video no longer fires";
}

TEST_F(WechatSdk, AdvertGoneBeforeItsEventsDropsThem) {
  SimulatedWechatSdk sdk(quick());
  std::vector<std::string> got;
  {
    // The only reference the test holds ends with this block, before the load is due at 0.5 s. The
    // pending event must not keep the advert alive or call its listener.
    auto ad = sdk.createRewardedVideoAd("u");
    ad->onLoad([&] { got.push_back("load"); });
  }
  run(1.0f);
  EXPECT_TRUE(got.empty());
}

TEST_F(WechatSdk, LoginAnswersWithACodeOrAnErrorAfterTheDelay) {
  SimulatedSdkOptions o = quick();
  o.loginCode = "code-7";
  SimulatedWechatSdk sdk(o);
  std::vector<std::string> got;
  auto login = [&] {
    sdk.login([&](const std::string& c) { got.push_back("ok " + c); },
              [&](const std::string& m) { got.push_back("fail " + m); });
  };
  login();
  EXPECT_TRUE(got.empty());
  run(0.6f);
  // options() gives access to the live options, so one SDK can change its outcome between two
  // logins.
  sdk.options().loginOk = false;
  login();
  run(0.6f);
  EXPECT_EQ(got, (std::vector<std::string>{"ok code-7", "fail login:fail"}));

  sdk.options().loginOk = true;
  // An empty code asks for a generated one: the "ok " prefix has 3 characters and the code 32.
  sdk.options().loginCode.clear();
  login();
  run(0.6f);
  EXPECT_EQ(got.back().size(), 3u + 32u) << "a fresh code per login";
}

TEST_F(WechatSdk, SystemInfoComesFromTheMachineTheEngineAndTheSettings) {
  settings::Scoped scope;
  settings::set("wechat.brand", "acme");
  settings::set("wechat.benchmark_level", "12");
  settings::set("wechat.video_load", "maybe");  // not a choice: warned and ignored
  // Must exist before the SDK, which reads the settings and warns about them while it is
  // constructed.
  engine::LogCapture log;
  SimulatedWechatSdk sdk;
  EXPECT_TRUE(sdk.options().videoLoadOk);
  EXPECT_TRUE(log.contains("wechat.video_load"));
  auto info = sdk.getSystemInfoSync();
  EXPECT_EQ(info.brand, "acme");
  EXPECT_EQ(info.benchmarkLevel, 12);
  // The size passed to the fixture's engine, not a setting.
  EXPECT_EQ(info.screenWidth, 720);
  EXPECT_EQ(info.screenHeight, 1280);
  EXPECT_EQ(info.language, "zh_CN");
  EXPECT_FALSE(info.model.empty());
  EXPECT_NE(info.system.find(' '), std::string::npos) << "OS name, a blank and its release";
  auto j = info.toJson();
  // The JSON keeps the order in which its fields were written, so the first key can be checked.
  EXPECT_EQ(j.begin().key(), "model");
  EXPECT_EQ(j["screenWidth"], 720);
}

TEST_F(WechatSdk, EachKindOfAnswerTakesItsOwnDelayOrTheCommonOne) {
  settings::Scoped scope;
  settings::set("wechat.delay_seconds", "0.5");
  settings::set("wechat.init_delay_seconds", "0.2");
  settings::set("wechat.login_delay_seconds", "1.5");
  settings::set("wechat.load_delay_seconds", "0.8");  // the show takes the common 0.5
  SimulatedWechatSdk sdk;
  std::vector<std::pair<std::string, int>> got;  // what, at which tenth of a second
  auto at = [&](const std::string& what) {
    // Adding 0.5 rounds to the nearest tenth. Without it, a summed time of 0.7999 would be cut to
    // 7 instead of giving 8.
    got.emplace_back(what, static_cast<int>(e.time().unscaledTime * 10 + 0.5));
  };
  sdk.initSDK([&](int) { at("init"); });
  sdk.login([&](const std::string&) { at("login"); }, [&](const std::string&) { at("fail"); });
  auto ad = sdk.createRewardedVideoAd("u");
  bool shown = false;
  ad->onLoad([&] {
    at("load");
    // Each load event would start another show; the flag limits that to the first.
    if (!std::exchange(shown, true))
      ad->show([&] { at("shown"); }, [&](int, const std::string&) {});
  });
  run(2.0f);
  // The show starts from the load and takes the common delay, so it lands at 0.8 + 0.5 = 1.3 s,
  // ahead of the login at 1.5 s although that was requested earlier.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                     {"init", 2}, {"load", 8}, {"shown", 13}, {"login", 15}}));
}

TEST_F(WechatSdk, NumberSettingsOutsideTheirRangeKeepTheDefaultsAndSaySo) {
  // Taken before any setting is written, as the reference for the comparisons below.
  const SimulatedSdkOptions defaults;
  settings::Scoped scope;
  // The five values are wrong in different ways: negative, infinite, not a number, and two too
  // large in magnitude for an int.
  settings::set("wechat.delay_seconds", "-1");
  settings::set("wechat.login_delay_seconds", "inf");
  settings::set("wechat.video_seconds", "later");
  settings::set("wechat.video_error_code", "1e12");
  settings::set("wechat.benchmark_level", "-9e99");
  engine::LogCapture log;
  const SimulatedSdkOptions o = SimulatedSdkOptions::fromSettings();
  EXPECT_EQ(o.delaySeconds, defaults.delaySeconds);
  EXPECT_FALSE(o.loginDelaySeconds.has_value()) << "the common delay applies";
  EXPECT_EQ(o.videoSeconds, defaults.videoSeconds);
  EXPECT_EQ(o.videoErrorCode, defaults.videoErrorCode);
  EXPECT_EQ(o.benchmarkLevel, defaults.benchmarkLevel);
  // Each rejected key must be named exactly once, so a bad setting is neither silent nor repeated.
  for (const char* key :
       {"wechat.delay_seconds", "wechat.login_delay_seconds", "wechat.video_seconds",
        "wechat.video_error_code", "wechat.benchmark_level"})
    EXPECT_EQ(log.count(std::string("[wechat] setting ") + key + " = "), 1) << key;
}

TEST_F(WechatSdk, VibrationAndInitAreRecorded) {
  SimulatedWechatSdk sdk(quick());
  // A starting value the SDK does not deliver, so an unchanged -5 proves that the continuation has
  // not run inside the call.
  int code = -5;
  sdk.initSDK([&](int c) { code = c; });
  sdk.vibrateShort();
  sdk.vibrateLong();
  EXPECT_EQ(code, -5);
  run(0.6f);
  EXPECT_EQ(code, 0);
  // Calls are recorded when they are made, in that order, independent of when their answers
  // arrive.
  EXPECT_EQ(sdk.calls(),
            (std::vector<std::string>{"initSDK()", "vibrateShort()", "vibrateLong()"}));
}
