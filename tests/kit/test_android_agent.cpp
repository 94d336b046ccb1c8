// The Android ad agent against the simulated host: the placement records it sends (exact JSON),
// the banner refresh, switched-off locations, the icon and its ticks, interstitials and
// videos, a missing host class, and the rewarded video's whole road from the manager through
// "showVideo" and the host's delayed answer back to the requester, driven by engine frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/ads/QoAdAgentNativeAndroid.h"
#include "kit/ads/QoAdManager.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "kit/tools/QoToolFactory.h"
#include "platform/android/simulated_host.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"
#include "support/kit_fixture.h"

using android::HostCall;
using qo::QoAdAgentNativeAndroid;
using qo::QoAdParame;
using qo::QoUtils;

namespace {

// Fixture for the Android cases. Each test begins from a reset process with a simulated host whose
// video answer takes one second. TearDown takes the ad manager, tool and Android agent factories
// away again, because the whole-road tests register them outside the fixture's own members.
class AndroidAgent : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    engine::resetProcessState();
    auto o = testing_support::projectHostOptions();
    o.videoDelaySeconds = 1.0f;
    // Borrowed pointer: the installed host is owned elsewhere. A test that installs another host
    // has to assign this again, as startRun does below.
    host = &testing_support::installAndroidHost(o);
  }
  void TearDown() override {
    QoUtils::setAdManagerFactory(nullptr);
    QoUtils::setToolFactory(nullptr);
    qo::QoAdManager::setAgentFactory(qo::KitPlatform::Android, nullptr);
    engine::resetProcessState();
  }

  // The agent with a document in force, its switches loaded.
  void configure(pt::Json document) {
    // The document goes in first because loading the switches reads it. Clearing the calls last
    // lets a test count host calls from zero, whatever the two set-up steps sent.
    QoUtils::configJsonData = std::move(document);
    agent.init();
    agent.initAdConfig();
    host->clearCalls();
  }
  std::vector<HostCall> calls(const std::string& name) const {
    std::vector<HostCall> out;
    for (const auto& c : host->calls())
      if (c.name == name) out.push_back(c);
    return out;
  }
  static std::string record(const HostCall& c) {
    // A call with one argument yields that argument, which must be a string, or std::get throws.
    // With no argument or several, the call's text comes back in angle brackets, so a comparison
    // with JSON fails and shows what was really sent.
    return c.args.size() == 1 ? std::get<std::string>(c.args[0]) : "<" + c.text() + ">";
  }

  engine::Engine e{engine::EngineOptions{engine::Platform::Android, 720, 1280}};
  android::SimulatedAndroidHost* host = nullptr;
  QoAdAgentNativeAndroid agent;
};

}  // namespace

TEST_F(AndroidAgent, IconRecordIsExactAndTicksResendItUnchanged) {
  configure(pt::Json{{"native_icon_refresh_time", 20}});
  // After the parent the numbers are left, top, right and bottom, as the expected record shows:
  // -1, 300, 0, -1.
  QoAdParame icon(nullptr, -1, 300, 0, -1);
  e.setScreenSize(1080, 1920);  // the record takes the screen size when it is shown
  EXPECT_EQ(agent.showNativeIcon(icon), nullptr);
  auto sent = calls("showNativeIcon");
  ASSERT_EQ(sent.size(), 1u);
  // Compared as text, not as parsed JSON, so key order and number format count too: a scale
  // written as 1.0 would fail.
  const std::string exact =
      R"({"location":0,"isTimeRefresh":false,"parent":null,"left":-1,"top":300,"right":0,)"
      R"("bottom":-1,"scale":1,"winSizeWidth":1080,"winSizeHeight":1920})";
  EXPECT_EQ(record(sent[0]), exact);

  // The new size must not show up in the resent record: the tick after 20 seconds repeats the
  // 1080x1920 text kept from the first show.
  e.setScreenSize(640, 480);
  qo::QoTimer::Step(20);
  sent = calls("showNativeIcon");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(record(sent[1]), exact) << "a tick does not re-read the screen";

  agent.hideNativeIcon();
  // Another full period after the hide. A timer still running would make this the third
  // showNativeIcon call.
  qo::QoTimer::Step(20);
  EXPECT_EQ(calls("showNativeIcon").size(), 2u);
  EXPECT_EQ(host->count("hideNativeIcon"), 1);
}

TEST_F(AndroidAgent, BannerSendsAtOnceThenEveryRefreshPeriodWithTheRefreshFlag) {
  configure(pt::Json{{"banner_refresh_time", 20}});
  QoAdParame param(qo::QoAdLocation::Home, false);
  param.top = 50;  // the host gets a fresh record, not the caller's
  agent.showBannerAd(param);
  auto sent = calls("showBanner");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(record(sent[0]),
            R"({"location":1,"isTimeRefresh":false,"parent":null,"left":-1,"top":-1,"right":-1,)"
            R"("bottom":-1,"scale":1,"winSizeWidth":720,"winSizeHeight":1280})");
  // 19.9 seconds is just short of the 20-second period, so the first call stands alone. The next
  // 0.1 completes the period, and the further 20 gives a second tick: one call at once plus two
  // ticks makes three.
  qo::QoTimer::Step(19.9f);
  EXPECT_EQ(calls("showBanner").size(), 1u);
  qo::QoTimer::Step(0.1f);
  qo::QoTimer::Step(20);
  sent = calls("showBanner");
  ASSERT_EQ(sent.size(), 3u);
  // Starts at 1 because the call at index 0 is the immediate one, whose flag is false. These are
  // parsed, as only the flag and the location matter here.
  for (size_t i = 1; i < sent.size(); ++i) {
    auto j = pt::parseJson(record(sent[i]));
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["isTimeRefresh"], true);
    EXPECT_EQ((*j)["location"], 1);
  }

  // This sends the fourth showBanner at once. One timer left means the old refresh was cancelled
  // rather than joined by a second one. The 40 seconds after the hide would add two more calls if
  // it still ran.
  agent.showBannerAd(param);  // a new request replaces the running refresh
  EXPECT_EQ(qo::QoTimer::timerCount(), 1);
  agent.hideBannerAd();
  qo::QoTimer::Step(40);
  EXPECT_EQ(calls("showBanner").size(), 4u);
  ASSERT_EQ(calls("hideBanner").size(), 1u);
  EXPECT_EQ(record(calls("hideBanner")[0]), "");
}

TEST_F(AndroidAgent, SwitchedOffLocationHidesTheBannerAndSkipsTheInterstitial) {
  engine::LogCapture log;
  // Location 3 turns one switch off with a boolean and the other with the string "false"; both
  // forms must count as off. Location 6 has both on, which proves the calls are held back by the
  // switch and not in general.
  configure(
      pt::Json{{"ad_location_configs",
                pt::Json::array(
                    {{{"location", 3}, {"show_banner_ad", false}, {"show_intersitial_ad", "false"}},
                     {{"location", 6}, {"show_banner_ad", true}, {"show_intersitial_ad", true}}})},
               {"banner_refresh_time", 20}});
  EXPECT_TRUE(log.contains("ad_location_configs:[{"));
  EXPECT_FALSE(log.contains("[QoCommon]:ad_location_configs:"))
      << "a console line, not the kit log";

  QoAdParame off(3, false);
  // A banner request for a switched-off location is turned into a hide, so the host gets exactly
  // one hideBanner and no showBanner.
  agent.showBannerAd(off);
  EXPECT_EQ(host->count("showBanner"), 0);
  ASSERT_EQ(calls("hideBanner").size(), 1u);
  EXPECT_EQ(calls("hideBanner")[0].args, std::vector<android::HostArg>{std::string()});

  agent.showIntersititialAd(off);
  EXPECT_EQ(host->count("showInterstitial"), 0);
  QoAdParame on(6, false);
  // The interstitial call carries no arguments: the location decides whether it is sent but is not
  // passed on to the host.
  agent.showIntersititialAd(on);
  ASSERT_EQ(calls("showInterstitial").size(), 1u);
  EXPECT_TRUE(calls("showInterstitial")[0].args.empty());

  agent.showIntersititialVideoAd();
  EXPECT_EQ(host->count("showFullScreenVideo"), 1);
  agent.showCustomAd(on);
  agent.hideCustomAd(6);
  // The three are hideBanner, showInterstitial and showFullScreenVideo from the steps above.
  EXPECT_EQ(host->calls().size(), 3u) << "custom adverts make no host call";
}

TEST_F(AndroidAgent, MissingHostClassIsLoggedAndEveryHostCallSkipped) {
  // The host must be gone before init, since that is where the agent looks for its class and logs
  // the failure.
  android::setHost(nullptr);
  QoUtils::commonIsInit = true;
  QoUtils::show_log_to_console = true;
  engine::LogCapture log;
  QoAdAgentNativeAndroid lonely;
  lonely.init();
  EXPECT_TRUE(log.contains("[QoCommon]:erro JNI类没有找到！ #msg="));
  // A host that appears after init changes nothing for this agent: it does not look again, so the
  // new host must stay without calls. The null callback below must also be survived on this path.
  android::SimulatedAndroidHost& later = android::installSimulatedHost();
  QoAdParame p(1, false);
  lonely.showBannerAd(p);
  lonely.showReardVideo(nullptr);
  lonely.showNativeIcon(p);
  EXPECT_TRUE(later.calls().empty());

  // No host will answer a rewarded video: the requester is told at once.
  std::vector<std::string> failures;
  int successes = 0;
  // Drops the lines of the earlier requests, so the message checked below can come from this
  // request alone.
  log.clear();
  lonely.showReardVideo(std::make_shared<qo::RewardVideoCallBack>(
      [&] { ++successes; }, [&](const std::string& m) { failures.push_back(m); }));
  EXPECT_EQ(successes, 0);
  EXPECT_EQ(failures, std::vector<std::string>{"激励视频加载失败！"});
  EXPECT_TRUE(log.contains("[QoCommon]:找不到安卓原生类 aa.b.c.a，激励视频无法播放"));
  EXPECT_TRUE(later.calls().empty());
}

// ---------------------------------------------------------------- the whole road

TEST_F(AndroidAgent, RewardedVideoResultFromTheHostReachesTheRequester) {
  // All three registrations come before the QoUtils component is added, because adding it already
  // builds the manager and finishes the kit's start, as the next assertions check.
  qo::QoAdManager::registerWithKit();
  qo::QoToolFactory::registerWithKit();
  QoAdAgentNativeAndroid::registerWithManager();
  e.createObject("QoUtils")->addComponent<QoUtils>();
  ASSERT_TRUE(QoUtils::commonIsInit) << "the Android tool fires the event at once";
  auto* manager = QoUtils::adManagerAs<qo::QoAdManager>();
  ASSERT_TRUE(manager);
  ASSERT_NE(dynamic_cast<QoAdAgentNativeAndroid*>(manager->agent()), nullptr);

  struct Row {
    int code;
    const char* msg;
    int successes;
    std::vector<std::string> failures;
  };
  // Code 2 is a failure whose message reaches the requester unchanged; code 1 is a success. Both
  // rows use one host, so its showVideo count grows from 1 to 2.
  for (const Row& r : std::vector<Row>{{2, "x", 0, {"x"}}, {1, "success", 1, {}}}) {
    SCOPED_TRACE(r.code);
    host->options().videoCode = r.code;
    host->options().videoMsg = r.msg;
    int successes = 0;
    std::vector<std::string> failures;
    manager->showReardVideoAd(std::make_shared<qo::RewardVideoCallBack>(
        [&] { ++successes; }, [&](const std::string& m) { failures.push_back(m); }));
    EXPECT_EQ(host->count("showVideo"), r.code == 2 ? 1 : 2);
    // Nine frames make 0.9 seconds, inside the host's one-second delay. Three more bring it to
    // 1.2, past the answer.
    for (int i = 0; i < 9; ++i) e.frame(0.1f);
    EXPECT_EQ(successes + failures.size(), 0u) << "the host answers after its delay";
    for (int i = 0; i < 3; ++i) e.frame(0.1f);
    EXPECT_EQ(successes, r.successes);
    EXPECT_EQ(failures, r.failures);
    // The manager lets go of the callback after a failure as well as a success, so the next row
    // starts with nobody waiting.
    EXPECT_FALSE(manager->rewardVideoCallBackObj);
  }
}

TEST_F(AndroidAgent, AHostAnswerOfTheRunBeforeAResetPaysNobodyInTheNextRun) {
  // Everything a run needs is set up again, the host included, because the test calls this once
  // more after the reset.
  auto startRun = [this] {
    qo::QoAdManager::registerWithKit();
    qo::QoToolFactory::registerWithKit();
    QoAdAgentNativeAndroid::registerWithManager();
    auto o = testing_support::projectHostOptions();
    o.videoDelaySeconds = 1.0f;
    host = &testing_support::installAndroidHost(o);
    e.createObject("QoUtils")->addComponent<QoUtils>();
    return QoUtils::adManagerAs<qo::QoAdManager>();
  };
  qo::QoAdManager* first = startRun();
  ASSERT_TRUE(first);
  int oldAnswers = 0;
  first->showReardVideoAd(std::make_shared<qo::RewardVideoCallBack>(
      [&] { ++oldAnswers; }, [&](const std::string&) { ++oldAnswers; }));
  // Half of the first video's delay passes before the reset, so its answer falls due about 0.5
  // seconds into the second run.
  for (int i = 0; i < 5; ++i) e.frame(0.1f);

  // The game starts again in this process while the host still plays the first video.
  engine::resetProcessState();
  qo::QoAdManager* second = startRun();
  ASSERT_TRUE(second);
  int successes = 0;
  std::vector<std::string> failures;
  second->showReardVideoAd(std::make_shared<qo::RewardVideoCallBack>(
      [&] { ++successes; }, [&](const std::string& m) { failures.push_back(m); }));
  // 0.7 seconds into the second run, the first answer is overdue at 1.2 seconds while the second
  // is not yet due. Anything heard here could only come from the old run.
  for (int i = 0; i < 7; ++i) e.frame(0.1f);
  EXPECT_EQ(oldAnswers, 0);
  EXPECT_EQ(successes + failures.size(), 0u)
      << "the first run's answer must not complete the second run's request";
  EXPECT_TRUE(second->rewardVideoInFlight());
  // Now 1.2 seconds into the second run, so its own answer has arrived.
  for (int i = 0; i < 5; ++i) e.frame(0.1f);
  EXPECT_EQ(successes, 1) << "the second run's own answer pays it";
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(oldAnswers, 0);
}
