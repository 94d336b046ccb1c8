// The ad manager's policy on the way to the agent: the initialised check, the launch wait, the
// interstitial interval and delay, rewarded requests and host results, the move-button banner
// strategy, status reports, and how start-up creates the manager and its agent.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/ads/QoAdAgentDebug.h"
#include "kit/ads/QoAdManager.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/clock.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"

using qo::KitPlatform;
using qo::LmAdStatus;
using qo::LmAdType;
using qo::QoAdManager;
using qo::QoAdParame;
using qo::QoUtils;
using P = engine::Platform;

namespace {

// Launch and clock start from this one instant in milliseconds, so an offset such as kLaunch +
// 30'000 reads directly as 30 seconds after launch.
constexpr int64_t kLaunch = 1'700'000'000'000;

// What the agent was asked, in order.
struct AgentCall {
  std::string op;
  // Held by value, so the entry keeps the record as it was at the call even if the caller changes
  // or drops its own.
  QoAdParame param;
  // Read from engine::nowMs(), which follows the fixture's scripted clock, so a test can check the
  // exact moment of a delayed call.
  int64_t atMs = 0;
};

// At namespace scope because the factory builds the agent and the manager holds it, so the tests
// have no direct handle on the recorder. start() and resetKit() both clear it.
std::vector<AgentCall> g_calls;
// A shared reference to the request the agent last received. It lets a test complete the request
// as an agent would, even after the manager has let go of it.
qo::RewardVideoCallBackPtr g_lastReward;

// Stands in for a real agent: it writes down what it was asked and does nothing else. It reports
// no banner show and completes no reward, so whatever follows a request in a test comes from the
// manager or from the test itself.
class RecordingAgent : public qo::AdAgent {
 public:
  void init() override { note("init"); }
  void showBannerAd(QoAdParame& p) override { note("banner", p); }
  void hideBannerAd() override { note("hideBanner"); }
  void showIntersititialAd(QoAdParame& p) override { note("interstitial", p); }
  void showReardVideo(qo::RewardVideoCallBackPtr cb) override {
    g_lastReward = cb;
    note("reward");
  }
  engine::GameObject* showNativeIcon(QoAdParame& p) override {
    note("icon", p);
    // The result is null even for an accepted request, so a test has to look at g_calls, not at
    // the returned object, to tell an accepted icon from a refused one.
    return nullptr;
  }
  void hideNativeIcon() override { note("hideIcon"); }
  void showIntersititialVideoAd() override { note("interstitialVideo"); }
  void initAdConfig() override { note("initAdConfig"); }
  void showCustomAd(QoAdParame& p) override { note("custom", p); }
  // The bare location is wrapped in a record so that it can be read from param.location like the
  // other calls.
  void hideCustomAd(int32_t location) override { note("hideCustom", QoAdParame(location, false)); }

 private:
  static void note(const std::string& op, QoAdParame p = {}) {
    g_calls.push_back({op, p, engine::nowMs()});
  }
};

// Reduces the record to operation names, so one comparison checks which calls were made, their
// order and that there were no others.
std::vector<std::string> ops() {
  std::vector<std::string> out;
  for (auto& c : g_calls) out.push_back(c.op);
  return out;
}

class AdManager : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    resetKit();
    // All three kit platforms get the recorder, so start() can run on the editor, Android or
    // WeChat and the calls still land in g_calls.
    for (auto p : {KitPlatform::Android, KitPlatform::Wechat, KitPlatform::Desktop})
      QoAdManager::setAgentFactory(p, [] { return std::make_unique<RecordingAgent>(); });
  }
  // Runs while the clock and engine members still exist. The agent factories are static to
  // QoAdManager and would otherwise carry over into the next test, so they are cleared here as
  // well.
  void TearDown() override {
    resetKit();
    for (auto p : {KitPlatform::Android, KitPlatform::Wechat, KitPlatform::Desktop})
      QoAdManager::setAgentFactory(p, nullptr);
  }
  static void resetKit() {
    engine::resetProcessState();
    QoUtils::setAdManagerFactory(nullptr);
    engine::resetProcessState();
    // Cleared after the process state, so anything an agent notes while the old manager is being
    // taken down is dropped too.
    g_calls.clear();
    // The callbacks made by RewardProbe point into a probe on the test's own stack. That probe is
    // gone once the test body returns, so the reference is dropped without being run.
    g_lastReward.reset();
  }

  // A manager on `platform` with the document `config`, initialised unless told otherwise.
  QoAdManager& start(const std::string& config, bool initialised = true, P platform = P::Editor) {
    // Ends the old engine before the new one is built. A plain assignment would construct the
    // second engine while the first was still alive, and the tests that call start() in a loop
    // would then have two at once.
    eng.reset();
    eng = std::make_unique<engine::Engine>(engine::EngineOptions{platform});
    QoUtils::configJsonData = pt::Json::parse(config);
    // The clock goes back to launch before the two launch times below are taken. A previous case
    // may have left it minutes ahead, and a monotonic origin read first would make the launch wait
    // come out wrong.
    clock.set(kLaunch);
    QoUtils::luanch_time = kLaunch;
    QoUtils::launch_monotonic_ms = engine::monotonicMs();
    QoUtils::commonIsInit = initialised;
    QoUtils::show_log_to_console = true;
    // 315 is the banner height the manager begins with. Expectations further down build on it: the
    // first lift of 325 is 315 plus 10.
    auto m = std::make_shared<QoAdManager>(315.0f);
    // This attaches the agent made by the platform's factory; a manager without it refuses its
    // requests.
    m->init();
    // Publishing the manager here also keeps it alive after the local pointer goes. The next
    // start() replaces it, so a returned reference must not be used beyond that call.
    QoUtils::adManager = m;
    g_calls.clear();  // forget the agent's init
    return *m;
  }

  // Runs frames of a quarter second until `seconds` have passed.
  void run(float seconds) {
    // Whole quarters give an exact number of frames: 1.75 seconds is seven. The small margin stops
    // rounding from adding one more, and a length between quarters is rounded up, so 0.3 seconds
    // runs two frames.
    for (float t = 0; t < seconds - 1e-4f; t += 0.25f) {
      // Clock and frame move together because intervals are read from the clock while timers count
      // frame time. The clock goes first, so a timer firing in the frame sees the time at which
      // that frame ends.
      clock.advance(250);
      eng->frame(0.25f);
    }
  }

  // Declared before the engine, so it is destroyed after it and the engine still ends under the
  // scripted clock.
  engine::ScopedClock clock{kLaunch};
  std::unique_ptr<engine::Engine> eng;
};

// The eight show and hide requests a game can make of the manager, once each.
void requestEveryShowAndHide(QoAdManager& m) {
  // Rewarded videos and the move-button banner are left out because they answer a refusal
  // differently; tests that need them make those calls themselves.
  QoAdParame p;
  m.showBannerAd(1);
  m.hideBannerAd();
  m.showIntersititialAd(1);
  m.showNativeIconAd(p);
  m.hideNativeIcon();
  m.showIntersitialVideoAd();
  m.showCustomAd(p);
  m.hideCustomAd(1);
}

}  // namespace

// ---------------------------------------------------------------- initialised check and launch
// wait

TEST_F(AdManager, EveryShowRequestIsDroppedBeforeTheKitIsInitialised) {
  QoAdManager& m = start(R"({})", false);
  engine::LogCapture logs;
  requestEveryShowAndHide(m);
  EXPECT_TRUE(g_calls.empty());
  // Eight lines for eight requests: hides are refused like shows, and each refusal is logged once.
  EXPECT_EQ(logs.count("组件未初始化成功！"), 8);
}

// Elapsed time is cut to whole seconds before it is compared. At 29,900 ms the interval is 29,
// below 30, so the requests are refused; at 30,000 ms it is 30 and they pass, the limit itself
// included.
TEST_F(AdManager, LaunchWaitRefusesBeforeTheWholeSecondsAndPassesOnTheSecond) {
  struct Case {
    int64_t afterLaunchMs;
    bool passes;
  };
  const Case cases[] = {{29'900, false}, {30'000, true}, {0, false}, {45'000, true}};
  for (const Case& c : cases) {
    // The icon has a switch of its own that needs a positive refresh time. Without this key the
    // icon would be missing from the passing cases for a reason unrelated to the launch wait.
    QoAdManager& m = start(R"({"first_show_ad_time": 30, "native_icon_refresh_time": 20})");
    clock.set(kLaunch + c.afterLaunchMs);
    engine::LogCapture logs;
    QoAdParame p;
    m.showBannerAd(2);
    m.showIntersititialAd(2);
    m.showNativeIconAd(p);
    m.showIntersitialVideoAd();
    m.showCustomAd(p);
    const auto expected = c.passes ? std::vector<std::string>{"banner", "interstitial", "icon",
                                                              "interstitialVideo", "custom"}
                                   : std::vector<std::string>{};
    EXPECT_EQ(ops(), expected) << c.afterLaunchMs << " ms after launch";
    EXPECT_TRUE(logs.contains("验证当前广告显示时间：#showAdTime=30 #interval=" +
                              std::to_string(c.afterLaunchMs / 1000)));
  }
}

// A negative wait is treated like an absent one: both are logged as 0, and a request at the very
// moment of launch goes through.
TEST_F(AdManager, NoLaunchWaitWhenTheKeyIsAbsentOrNotPositive) {
  for (const char* config : {R"({})", R"({"first_show_ad_time": -5})"}) {
    QoAdManager& m = start(config);
    engine::LogCapture logs;
    m.showBannerAd(3);
    EXPECT_EQ(ops(), std::vector<std::string>{"banner"}) << config;
    EXPECT_TRUE(logs.contains("#showAdTime=0 #interval=0"));
  }
}

TEST_F(AdManager, BannerRecordCarriesTheLocationWithoutTheRefreshFlag) {
  QoAdManager& m = start(R"({})");
  m.showBannerAd(6);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].param.location, 6);
  EXPECT_FALSE(g_calls[0].param.isTimeRefresh);
  // The screen size is taken into the record when the manager builds it; no test code has set a
  // size here, so these are the engine's starting values.
  EXPECT_EQ(g_calls[0].param.winSizeWidth, 1080);
  EXPECT_EQ(g_calls[0].param.winSizeHeight, 1920);
}

// ---------------------------------------------------------------- interstitial interval and delay

TEST_F(AdManager, IntervalRefusesWithoutMovingTheLastAdmittedTime) {
  QoAdManager& m = start(R"({"interstitial_show_interval_time": 60})");
  clock.set(kLaunch + 100'000);
  m.showIntersititialAd(2);  // the first always passes: the last time starts at 0
  EXPECT_EQ(m.insertLastShowTime(), kLaunch + 100'000);

  // One second short of the interval: 59 is below 60, so this request is refused.
  clock.advance(59'000);
  engine::LogCapture logs;
  m.showIntersititialAd(2);
  EXPECT_TRUE(logs.contains("验证当前插屏广告显示时间：#showAdTime=60 #interval=59"));
  EXPECT_EQ(m.insertLastShowTime(), kLaunch + 100'000) << "a refusal keeps the last time";

  // Now 60 seconds have passed since the admitted request and only one since the refused one. The
  // request passes only because the refusal left the stored time alone.
  clock.advance(1'000);
  m.showIntersititialAd(2);
  EXPECT_EQ(m.insertLastShowTime(), kLaunch + 160'000);
  EXPECT_EQ(ops(), (std::vector<std::string>{"interstitial", "interstitial"}));
  // Three requests were made, but the counter follows the two that reached the agent.
  EXPECT_EQ(m.interstitialShowCount, 2);
}

// Only the times sent to the server follow the wall clock; the launch wait and the interval are
// measured on the monotonic clock, so the user changing the date neither stops adverts for a
// day nor lets every interval pass at once.
TEST_F(AdManager, LaunchWaitAndIntervalIgnoreJumpsOfTheWallClock) {
  struct Case {
    const char* what;
    int64_t jumpMs;
  };
  const Case cases[] = {{"a day back", -86'400'000}, {"a day ahead", 86'400'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QoAdManager& m = start(R"({"first_show_ad_time": 30, "interstitial_show_interval_time": 60})");
    // jump() moves the wall clock alone, while advance() moves both clocks. Measured on the wall
    // clock, the next request would seem to come about a day before launch or a day after it,
    // depending on the case.
    clock.jump(c.jumpMs);
    clock.advance(29'000);
    m.showIntersititialAd(2);
    EXPECT_TRUE(ops().empty()) << "29 s after launch";
    clock.advance(1'000);
    m.showIntersititialAd(2);
    EXPECT_EQ(ops().size(), 1u) << "30 s after launch";
    // A second jump, this time between two interstitials, puts the interval through the same
    // trial: 59 seconds must still refuse and 60 must still pass.
    clock.jump(c.jumpMs);
    clock.advance(59'000);
    m.showIntersititialAd(2);
    EXPECT_EQ(ops().size(), 1u) << "59 s after the last one";
    clock.advance(1'000);
    m.showIntersititialAd(2);
    EXPECT_EQ(ops().size(), 2u) << "60 s after the last one";
  }
}

// With no interval configured the check logs -1 as its limit and lets requests only 10 ms apart
// through. The last admitted time still moves with each of them.
TEST_F(AdManager, AbsentIntervalPassesEveryInterstitialAndStillUpdatesTheLastTime) {
  QoAdManager& m = start(R"({})");
  engine::LogCapture logs;
  for (int i = 0; i < 3; ++i) {
    clock.advance(10);
    m.showIntersititialAd(4);
    EXPECT_EQ(m.insertLastShowTime(), clock.now());
  }
  EXPECT_EQ(ops().size(), 3u);
  EXPECT_TRUE(logs.contains("#showAdTime=-1 #interval=0"));
}

TEST_F(AdManager, IntervalIsCountedFromAdmissionEvenWhenTheLaunchWaitLaterRefuses) {
  // The launch wait runs first: a request it refuses does not start an interval.
  QoAdManager& m = start(R"({"first_show_ad_time": 10, "interstitial_show_interval_time": 60})");
  clock.set(kLaunch + 5'000);
  m.showIntersititialAd(2);
  EXPECT_EQ(m.insertLastShowTime(), 0);
  // Ten seconds meets the launch wait exactly. Had the refused request at 5 seconds started the
  // interval, only 5 of its 60 seconds would be over and this request would be refused as well.
  clock.set(kLaunch + 10'000);
  m.showIntersititialAd(2);
  EXPECT_EQ(m.insertLastShowTime(), kLaunch + 10'000);
}

// Admission and showing are separate steps. The checks, the last admitted time and the record
// belong to the moment of the request; the agent call and the show counter belong to the end of
// the delay.
TEST_F(AdManager, DelayHandsTheRecordBuiltAtRequestTimeToTheAgentTwoSecondsLater) {
  QoAdManager& m = start(R"({"interstitial_delay_show_time": 2})");
  engine::LogCapture logs;
  m.showIntersititialAd(5);
  EXPECT_TRUE(logs.contains("延迟：2秒，展示插屏广告 #location=5"));
  EXPECT_EQ(m.insertLastShowTime(), kLaunch) << "admitted at request time";
  eng->setScreenSize(720, 1280);  // a record built later would carry this size

  // Seven frames leave the timer at 1.75 of 2 seconds, so neither the agent nor the counter may
  // have moved yet.
  run(1.75f);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(m.interstitialShowCount, 0);
  run(0.25f);
  ASSERT_EQ(ops(), std::vector<std::string>{"interstitial"});
  EXPECT_EQ(g_calls[0].param.location, 5);
  EXPECT_FALSE(g_calls[0].param.isTimeRefresh);
  EXPECT_EQ(g_calls[0].param.winSizeWidth, 1080);
  EXPECT_EQ(g_calls[0].param.winSizeHeight, 1920);
  // The eighth frame completes the delay, and since run() moves the clock before the frame, the
  // call is stamped at exactly two seconds.
  EXPECT_EQ(g_calls[0].atMs, kLaunch + 2'000);
  EXPECT_EQ(m.interstitialShowCount, 1);
}

// ---------------------------------------------------------------- rewarded videos

struct RewardProbe {
  int successes = 0;
  std::vector<std::string> failures;
  // Both actions capture this probe by address, so the probe must stay in place and outlive the
  // callback. Callbacks made by repeated calls add to the same counters.
  qo::RewardVideoCallBackPtr make() {
    return std::make_shared<qo::RewardVideoCallBack>(
        [this] { ++successes; }, [this](const std::string& m) { failures.push_back(m); });
  }
};

// The requester hears of the failure during the call itself, with no timer or frame needed, and
// the slot for a waiting request stays empty.
TEST_F(AdManager, RewardedRequestBeforeInitialisationFailsAtOnceAndNeverReachesTheAgent) {
  QoAdManager& m = start(R"({})", false);
  RewardProbe probe;
  m.showReardVideoAd(probe.make());
  EXPECT_EQ(probe.failures, std::vector<std::string>{"激励视频加载失败！"});
  EXPECT_EQ(probe.successes, 0);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_FALSE(m.rewardVideoCallBackObj);
  m.showReardVideoAd(nullptr);  // without a callback: nothing to tell
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(AdManager, AManagerWhoseInitWasNeverCalledRefusesEveryRequestWithAnErrorLine) {
  start(R"({})");  // the kit is initialised, but this manager is not the one start-up made
  // This manager passes the initialised check, because start() set that flag for the whole kit.
  // What stops its requests is the missing agent, since init() is not called on it.
  QoAdManager m;
  engine::LogCapture logs;
  requestEveryShowAndHide(m);
  m.ShowMoveBtnBanner(1, nullptr);
  RewardProbe probe;
  m.showReardVideoAd(probe.make());
  EXPECT_EQ(probe.failures, std::vector<std::string>{"激励视频加载失败！"});
  // Eight show and hide requests, the move-button banner and the rewarded video make ten refusals,
  // each with one error line.
  EXPECT_EQ(logs.count("[QoCommon]:广告管理器没有广告代理（未调用init），不展示广告"), 10);
  EXPECT_EQ(m.interstitialShowCount, 0);
}

// The clock still stands at launch, where both 600-second limits would hold back an interstitial.
// A rewarded video is something the player asked for, so neither limit applies to it.
TEST_F(AdManager, RewardedRequestIgnoresTheLaunchWaitAndTheInterval) {
  QoAdManager& m = start(R"({"first_show_ad_time": 600, "interstitial_show_interval_time": 600})");
  RewardProbe probe;
  m.showReardVideoAd(probe.make());
  EXPECT_EQ(ops(), std::vector<std::string>{"reward"});
  EXPECT_TRUE(m.rewardVideoCallBackObj);
}

// The first message empties the slot, so a repeated delivery of the same result finds nobody to
// pay and leaves the show count at 1.
TEST_F(AdManager, HostResultCompletesTheWaitingRequestOnce) {
  QoAdManager& m = start(R"({})");
  RewardProbe probe;
  m.showReardVideoAd(probe.make());
  engine::LogCapture logs;
  m.rewardVideoAdCallBack(R"({"code": 1, "msg": ""})");
  EXPECT_EQ(probe.successes, 1);
  EXPECT_TRUE(logs.contains("rewardVideoAdCallBack #code=1 #msg="));
  EXPECT_FALSE(m.rewardVideoCallBackObj);
  m.rewardVideoAdCallBack(R"({"code": 1, "msg": ""})");
  EXPECT_EQ(probe.successes, 1) << "a second identical message finds no waiting request";
  EXPECT_TRUE(probe.failures.empty());
  EXPECT_EQ(m.rewardVideoShowCount, 1);
}

// Only code 1 succeeds, whether it comes as a number or as decimal text. Anything else fails with
// the host's message, and text that is not JSON fails with an empty one, so the requester is still
// told that the request is over.
TEST_F(AdManager, HostResultCodesOtherThanOneFailWithTheHostsMessage) {
  struct Case {
    const char* result;
    int successes;
    std::vector<std::string> failures;
  };
  const Case cases[] = {
      {R"({"code": 0, "msg": "x"})", 0, {"x"}},
      {R"({"code": 2, "msg": "用户取消"})", 0, {"用户取消"}},
      {R"({"code": "1", "msg": ""})", 1, {}},
      {R"({"code": "0", "msg": "y"})", 0, {"y"}},
      {R"(not json)", 0, {""}},
  };
  for (const Case& c : cases) {
    QoAdManager& m = start(R"({})");
    RewardProbe probe;
    m.showReardVideoAd(probe.make());
    m.rewardVideoAdCallBack(c.result);
    EXPECT_EQ(probe.successes, c.successes) << c.result;
    EXPECT_EQ(probe.failures, c.failures) << c.result;
    EXPECT_EQ(m.rewardVideoShowCount, c.successes) << c.result;
  }
}

// A result with no request behind it must pass through without touching a callback; the log line
// is its only trace.
TEST_F(AdManager, ResultWithoutAWaitingRequestIsOnlyLogged) {
  QoAdManager& m = start(R"({})");
  engine::LogCapture logs;
  m.rewardVideoAdCallBack(R"({"code": 1, "msg": "late"})");
  EXPECT_TRUE(logs.contains("rewardVideoAdCallBack #code=1 #msg=late"));
}

// A host result carries a code and a message but nothing that names its request, so it is paid to
// whoever holds the slot. Letting the second request take the slot would hand it the first one's
// reward.
TEST_F(AdManager, ARequestWhileAnotherWaitsIsRefusedAtOnceAndTheAnswerPaysTheFirst) {
  QoAdManager& m = start(R"({})");
  RewardProbe first, second, third;
  engine::LogCapture log;
  m.showReardVideoAd(first.make());
  m.showReardVideoAd(second.make());
  EXPECT_EQ(second.failures, std::vector<std::string>{QoAdManager::kRewardBusyMessage});
  EXPECT_EQ(log.count("激励视频请求被拒绝，上一个请求尚未结束 #hasCallback=True"), 1);
  m.rewardVideoAdCallBack(R"({"code": 1, "msg": ""})");
  EXPECT_EQ(first.successes, 1);
  EXPECT_EQ(second.successes, 0);
  EXPECT_FALSE(m.rewardVideoInFlight());
  // Answered: the next request goes through again.
  m.showReardVideoAd(third.make());
  m.rewardVideoAdCallBack(R"({"code": 0, "msg": "closed"})");
  EXPECT_EQ(third.failures, std::vector<std::string>{"closed"});
}

// A request without a callback still occupies the slot, and must, because its answer looks like
// any other. If the button's request were accepted meanwhile, the settlement video's success would
// pay the button.
TEST_F(AdManager, TheKitsOwnCallbacklessVideoHoldsTheSlotUntilItsAnswerAndPaysNobody) {
  QoAdManager& m = start(R"({})");
  RewardProbe button;
  m.showReardVideoAd(nullptr);  // the settlement video
  EXPECT_TRUE(m.rewardVideoInFlight());
  m.showReardVideoAd(button.make());
  EXPECT_EQ(button.failures, std::vector<std::string>{QoAdManager::kRewardBusyMessage});
  m.rewardVideoAdCallBack(R"({"code": 1, "msg": ""})");  // the settlement video's answer
  EXPECT_EQ(button.successes, 0);
  // The success is not counted either: the counter rises for results paid to a requester.
  EXPECT_EQ(m.rewardVideoShowCount, 0);
  EXPECT_FALSE(m.rewardVideoInFlight());
}

// Two paths can finish a request, the agent through its callback and the host through a message.
// The first one decides the outcome, so the later failure neither runs onFail nor takes the reward
// back.
TEST_F(AdManager, AnAgentAndAHostCompletingTheSameRequestRunOneActionOnce) {
  QoAdManager& m = start(R"({})");
  RewardProbe probe;
  m.showReardVideoAd(probe.make());
  ASSERT_TRUE(g_lastReward);
  g_lastReward->success();  // the agent grants it itself
  m.rewardVideoAdCallBack(R"({"code": 0, "msg": "late"})");
  EXPECT_EQ(probe.successes, 1);
  EXPECT_TRUE(probe.failures.empty());
}

TEST_F(AdManager, ARequestersActionThatThrowsIsLoggedAndGoesNoFurther) {
  struct Case {
    const char* result;
    const char* line;
    int counted;
  };
  // The two rows cover both kinds of throw: a standard exception is logged with its own text,
  // while a thrown value with no text, here an int, is logged as unknown.
  const Case cases[] = {
      {R"({"code": 1, "msg": ""})", "激励视频回调异常 #callback=onSuccess #msg=game broke", 1},
      {R"({"code": 0, "msg": "skip"})", "激励视频回调异常 #callback=onFail #msg=unknown exception",
       0},
  };
  for (const Case& c : cases) {
    QoAdManager& m = start(R"({})");
    int runs = 0;
    m.showReardVideoAd(std::make_shared<qo::RewardVideoCallBack>(
        [&] {
          // Counted before the throw, so a run that ends in an exception is still seen and a
          // second attempt would show as 2.
          ++runs;
          throw std::runtime_error("game broke");
        },
        [&](const std::string&) {
          ++runs;
          throw 3;
        }));
    engine::LogCapture logs;
    EXPECT_NO_THROW(m.rewardVideoAdCallBack(c.result)) << c.result;
    EXPECT_EQ(runs, 1) << c.result;
    EXPECT_EQ(logs.count(std::string("[QoCommon]:") + c.line), 1) << c.result;
    // A success counts as shown even though the requester's action threw, because the video itself
    // was completed.
    EXPECT_EQ(m.rewardVideoShowCount, c.counted) << c.result;
    EXPECT_FALSE(m.rewardVideoCallBackObj) << c.result << ": the request is finished all the same";
  }
}

// An answer that never comes ends the request after the bound of the kit's timer time; the
// timed-out request keeps the slot for as long again, so its late answer meets no newer request.
TEST_F(AdManager, ARewardedRequestWithoutAnAnswerEndsAtTheBoundAndItsLateAnswerPaysNobody) {
  // Ends just before the True or False, so the same text can be matched with a particular value or
  // counted whatever the value is.
  const std::string timedOutLine = "[QoCommon]:激励视频120秒未返回结果，请求结束 #hasCallback=";
  struct Case {
    const char* what;
    std::function<void(QoAdManager&)> lateAnswer;  // empty: none comes
    float lateAfter;                               // seconds after the time-out
  };
  // The delays sit on both sides of the second bound. At 119 seconds after the time-out the slot
  // is still held for a late answer; at 120 it is given up without one.
  const Case cases[] = {
      {"a host's late success",
       [](QoAdManager& m) { m.rewardVideoAdCallBack(R"({"code": 1, "msg": ""})"); }, 30},
      {"a host's late failure",
       [](QoAdManager& m) { m.rewardVideoAdCallBack(R"({"code": 0, "msg": "x"})"); }, 30},
      {"the agent's own late success (a WeChat close)",
       [](QoAdManager&) { g_lastReward->success(); }, 119},
      {"no answer at all", nullptr, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QoAdManager& m = start(R"({})");
    engine::LogCapture logs;
    RewardProbe first, busy, retry;
    m.showReardVideoAd(first.make());
    ASSERT_TRUE(g_lastReward);
    // Keeps this request in hand so its state can be checked after the manager has dropped it.
    auto firstRequest = g_lastReward;
    // 479 frames of a quarter second, one short of the 120-second bound; the single frame run next
    // reaches it.
    run(119.75f);
    EXPECT_TRUE(first.failures.empty()) << "ended before the bound";
    run(0.25f);
    EXPECT_EQ(first.failures, std::vector<std::string>{QoAdManager::kRewardTimeoutMessage});
    EXPECT_EQ(logs.count(timedOutLine + "True"), 1);
    EXPECT_FALSE(firstRequest->hasRequester) << "an agent would report its reward outcome";
    EXPECT_FALSE(m.rewardVideoCallBackObj);

    // The late answer may still come: a new request is refused rather than paid by it.
    m.showReardVideoAd(busy.make());
    // The refused request does not reach the agent, so g_lastReward still points at the timed-out
    // one when the agent's late success is played below.
    EXPECT_EQ(busy.failures, std::vector<std::string>{QoAdManager::kRewardBusyMessage});
    run(c.lateAfter);
    if (c.lateAnswer) {
      EXPECT_TRUE(m.rewardVideoInFlight());
      c.lateAnswer(m);
      EXPECT_TRUE(logs.contains("超时的激励视频结果到达，不发放奖励"));
    } else {
      EXPECT_TRUE(logs.contains("超时的激励视频结果未到达，不再等待"));
    }
    EXPECT_FALSE(m.rewardVideoInFlight());
    EXPECT_EQ(first.successes, 0);
    // One failure in total: the time-out was the answer, and a late failure from the host does not
    // repeat it.
    EXPECT_EQ(first.failures.size(), 1u);
    EXPECT_EQ(m.rewardVideoShowCount, 0);

    // A retry on a host that answers is paid once, and its finished wait never fires.
    g_calls.clear();
    m.showReardVideoAd(retry.make());
    EXPECT_EQ(ops(), std::vector<std::string>{"reward"});
    run(5);
    m.rewardVideoAdCallBack(R"({"code": 1, "msg": ""})");
    m.rewardVideoAdCallBack(R"({"code": 1, "msg": ""})");
    // Longer than the time-out and the extra hold together, 240 seconds, so a timer left over from
    // the retry would have fired and shown up in the checks that follow.
    run(300);
    EXPECT_EQ(retry.successes, 1);
    EXPECT_TRUE(retry.failures.empty());
    EXPECT_EQ(m.rewardVideoShowCount, 1);
    EXPECT_EQ(logs.count(timedOutLine), 1);
  }
}

// The wait runs on the kit's timers, which stand still while the application is paused or the time
// scale is 0. A long video that sends the game to the background therefore cannot use up its own
// answer time.
TEST_F(AdManager, TheAnswerWaitCountsOnlyTimeTheGameRunsInTheForeground) {
  struct Case {
    const char* what;
    bool withCallback;
    bool paused;      // the host sends the game to the background while its video plays
    float timeScale;  // the game's time scale during the wait
    bool timesOut;
  };
  const Case cases[] = {
      {"in the foreground", true, false, 1, true},
      {"the settlement video, nobody waiting", false, false, 1, true},
      {"paused by the host's video", true, true, 1, false},
      {"time scale 0", true, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QoAdManager& m = start(R"({})");
    engine::LogCapture logs;
    RewardProbe probe;
    m.showReardVideoAd(c.withCallback ? probe.make() : nullptr);
    run(0.25f);  // the timer node has started
    eng->time().timeScale = c.timeScale;
    if (c.paused) eng->setApplicationPaused(true);
    // Five times the bound. The running cases time out at 120 seconds and free the slot at 240;
    // the stopped ones must not have moved at all.
    run(600);
    EXPECT_EQ(logs.count("[QoCommon]:激励视频120秒未返回结果"), c.timesOut ? 1 : 0);
    if (c.paused) eng->setApplicationPaused(false);
    eng->time().timeScale = 1;
    if (c.timesOut) {
      EXPECT_FALSE(m.rewardVideoInFlight()) << "the slot is free again";
      // With nobody waiting, the time-out is logged and the slot is freed, but there is no one to
      // tell.
      EXPECT_EQ(probe.failures.size(), c.withCallback ? 1u : 0u);
    } else {
      m.rewardVideoAdCallBack(R"({"code": 1, "msg": ""})");  // back from the video
      EXPECT_EQ(probe.successes, 1);
      EXPECT_TRUE(probe.failures.empty());
    }
  }
}

// ---------------------------------------------------------------- icon switch

TEST_F(AdManager, NativeIconNeedsAPositiveRefreshTimeFromTheServer) {
  // An absent refresh time and one of 0 both mean that the icon is switched off.
  for (const char* config : {R"({})", R"({"native_icon_refresh_time": 0})"}) {
    QoAdManager& m = start(config);
    engine::LogCapture logs;
    QoAdParame p;
    EXPECT_EQ(m.showNativeIconAd(p), nullptr);
    EXPECT_TRUE(logs.contains("服务器未开启原生悬浮ICON")) << config;
    EXPECT_TRUE(g_calls.empty());
  }
  QoAdManager& m = start(R"({"native_icon_refresh_time": 15})");
  // The four numbers are left, top, right and bottom, so 300 arrives as the top edge.
  QoAdParame p(nullptr, -1, 300, 0, -1);
  EXPECT_EQ(m.showNativeIconAd(p), nullptr);
  ASSERT_EQ(ops(), std::vector<std::string>{"icon"});
  EXPECT_EQ(g_calls[0].param.top, 300);
}

// ---------------------------------------------------------------- move-button strategy

namespace {

// One row of the strategy table: a platform, a server configuration and the result expected of
// each successive call on the same manager. Order matters, because both the fire counter and the
// lift carry over from call to call.
struct MoveCase {
  const char* name;
  P platform;
  const char* config;
  // per call: "fire" (hidden, shown after the delay, button stays) or the lift of that call
  std::vector<std::string> outcomes;
};

}  // namespace

// With interval n a fire is followed by n requests that only lift, so n = 2 fires on requests 0, 3
// and 6. Fires stop at the maximum: with 3 allowed, the fourth request lifts. The 32-bit maximum
// must act as "once only", which a plain n + 1 in 32 bits would break by overflowing.
TEST_F(AdManager, MoveButtonStrategyTable) {
  const MoveCase cases[] = {
      {"wechat, n absent: only the first counted request fires",
       P::Wechat,
       R"({"move_btn_banner_delay_time": 1, "move_btn_banner_start_count": 0,
           "move_btn_banner_max_count": 5})",
       {"fire", "lift 325", "lift 335", "lift 345"}},
      {"wechat, n 0: every counted request fires until the maximum",
       P::Wechat,
       R"({"move_btn_banner_show_interval": 0, "move_btn_banner_delay_time": 1,
           "move_btn_banner_start_count": 0, "move_btn_banner_max_count": 3})",
       {"fire", "fire", "fire", "lift 325"}},
      {"wechat, n 2: requests 0, 3, 6 fire",
       P::Wechat,
       R"({"move_btn_banner_show_interval": 2, "move_btn_banner_delay_time": 1,
           "move_btn_banner_start_count": 0, "move_btn_banner_max_count": 5})",
       {"fire", "lift 325", "lift 335", "fire", "lift 345", "lift 355", "fire"}},
      {"wechat, n at the 32-bit maximum: only the first counted request fires",
       P::Wechat,
       R"({"move_btn_banner_show_interval": 2147483647, "move_btn_banner_delay_time": 1,
           "move_btn_banner_start_count": 0, "move_btn_banner_max_count": 5})",
       {"fire", "lift 325", "lift 335"}},
      {"wechat, maximum absent: never fires",
       P::Wechat,
       R"({"move_btn_banner_delay_time": 1, "move_btn_banner_start_count": 0})",
       {"lift 325", "lift 335"}},
      {"wechat, no delay: switched off",
       P::Wechat,
       R"({"move_btn_banner_start_count": 0, "move_btn_banner_max_count": 5})",
       {"lift 325"}},
      {"wechat, start 2 with no banner shows yet: not counted",
       P::Wechat,
       R"({"move_btn_banner_delay_time": 1, "move_btn_banner_start_count": 2,
           "move_btn_banner_max_count": 5})",
       {"lift 325", "lift 335"}},
      {"editor lifts by 170 every time",
       P::Editor,
       R"({"move_btn_banner_delay_time": 1, "move_btn_banner_start_count": 0,
           "move_btn_banner_max_count": 5})",
       {"lift 170", "lift 170"}},
      {"android lifts by the banner height plus 10, growing each call",
       P::Android,
       R"({"move_btn_banner_delay_time": 1, "move_btn_banner_start_count": 0,
           "move_btn_banner_max_count": 5})",
       {"lift 325", "lift 335"}},
  };
  for (const MoveCase& c : cases) {
    // A new manager for each row brings the height back to 315. Each lift adds 10 to the stored
    // height and moves the button by the result, hence 325, 335 and 345 within a row. The editor
    // uses a fixed 170 instead.
    QoAdManager& m = start(c.config, true, c.platform);
    engine::GameObject* button = eng->createObject("BtnContinue");
    button->transform().setLocalPosition({0, 100, 0});
    int fires = 0;
    for (size_t i = 0; i < c.outcomes.size(); ++i) {
      SCOPED_TRACE(std::string(c.name) + ", call " + std::to_string(i));
      g_calls.clear();
      // Earlier calls may already have raised the button, so the lift is measured against its
      // position just before this call.
      const float before = button->transform().localPosition().y;
      m.ShowMoveBtnBanner(6, button);
      const float lift = button->transform().localPosition().y - before;
      if (c.outcomes[i] == "fire") {
        ++fires;
        // A fire hides the current banner at once; the new one follows only after the one-second
        // delay.
        EXPECT_EQ(ops(), std::vector<std::string>{"hideBanner"});
        EXPECT_EQ(lift, 0) << "the button waits for the banner";
        EXPECT_TRUE(m.moveBtnBannerPending());
        run(0.75f);
        EXPECT_EQ(ops(), std::vector<std::string>{"hideBanner"});
        run(0.25f);
        EXPECT_EQ(ops(), (std::vector<std::string>{"hideBanner", "banner"}));
        EXPECT_EQ(g_calls[1].param.location, 6);
        // The button stays down even now, since it waits for the banner to report its show and the
        // recording agent sends no such report. The stored height does not grow either, so a lift
        // after three fires is still 325.
        EXPECT_EQ(button->transform().localPosition().y - before, 0);
      } else {
        EXPECT_EQ(ops(), std::vector<std::string>{"banner"});
        EXPECT_EQ("lift " + std::to_string(static_cast<int>(lift)), c.outcomes[i]);
        EXPECT_FALSE(m.moveBtnBannerPending());
      }
      // Requests that only lift leave this counter alone; it is the one compared with the
      // configured maximum.
      EXPECT_EQ(m.moveBtnShowCount(), fires);
    }
  }
}

// At most one delayed banner may be waiting. Without that rule two quick taps would show two
// banners, and a banner could appear after the player has moved on to a screen that does not want
// it.
TEST_F(AdManager, OneDelayedMoveButtonBannerWaitsAndAHideDropsIt) {
  QoAdManager& m = start(R"({"move_btn_banner_show_interval": 0, "move_btn_banner_delay_time": 1,
                             "move_btn_banner_start_count": 0, "move_btn_banner_max_count": 9})",
                         true, P::Wechat);
  engine::GameObject* button = eng->createObject("BtnContinue");
  auto bannerCount = [] {
    int n = 0;
    for (auto& c : g_calls) n += c.op == "banner";
    return n;
  };
  // Two taps in one frame: the second replaces the first's delayed banner.
  m.ShowMoveBtnBanner(6, button);
  m.ShowMoveBtnBanner(6, button);
  // A single timer shows that the second request replaced the first one's timer and did not add to
  // it.
  EXPECT_EQ(qo::QoTimer::timerCount(), 1);
  run(3);
  EXPECT_EQ(bannerCount(), 1) << "one banner for the two requests";

  // The screen is left before the delay ends: its hide drops the waiting banner.
  g_calls.clear();
  m.ShowMoveBtnBanner(6, button);
  // Half of the delay has gone by, so the timer is still running when the hide arrives.
  run(0.5f);
  m.hideBannerAd();
  EXPECT_FALSE(m.moveBtnBannerPending());
  run(3);
  EXPECT_EQ(bannerCount(), 0) << "no banner over the screen that hid it";
}

TEST_F(AdManager, PendingMoveButtonIsLiftedWhenTheBannerReportsItsShow) {
  QoAdManager& m = start(R"({"move_btn_banner_delay_time": 1, "move_btn_banner_start_count": 0,
                             "move_btn_banner_max_count": 5})",
                         true, P::Wechat);
  engine::GameObject* button = eng->createObject("BtnContinue");
  m.ShowMoveBtnBanner(6, button);
  ASSERT_TRUE(m.moveBtnBannerPending());
  pt::Json data = {{"height", 200}};
  // Plays the agent's part: this report is what ends the wait and moves the button.
  m.adShowListener(LmAdType::BANNER, LmAdStatus::SHOW_SUCCESS, &data);
  EXPECT_FALSE(m.moveBtnBannerPending());
  // The reported height of 200 replaces the starting 315, and the lift adds its usual 10 to it.
  // The sum is stored as well, so the next lift would begin from 210.
  EXPECT_EQ(button->transform().localPosition().y, 210);
  EXPECT_EQ(m.bannerHeight, 210);
}

TEST_F(AdManager, MoveButtonThatWasDestroyedIsNotTouched) {
  QoAdManager& m = start(R"({})", true, P::Android);
  engine::GameObject* button = eng->createObject("BtnContinue");
  // On Android the lift is immediate, which brings the stored height to 325 while the manager goes
  // on remembering the button.
  m.ShowMoveBtnBanner(6, button);
  eng->destroy(button);
  eng->frame(0.1f);
  m.moveBannerAdButton();
  // A lift would have raised the height to 335. Staying at 325 shows that the manager noticed the
  // button was gone and changed nothing.
  EXPECT_EQ(m.bannerHeight, 325) << "no button, no lift";
}

// ---------------------------------------------------------------- status reports

TEST_F(AdManager, StatusReportsTakeTheBannerHeightOnlyFromBannerShows) {
  struct Case {
    LmAdType type;
    LmAdStatus status;
    const char* data;  // null: no data
    float height;
    int shows;
  };
  // A banner show without a usable height falls back to 315: no data, no height key, text that is
  // not a number, or an infinite value. A number given as text, such as "180.5", is accepted. The
  // show is counted in all of these rows, whatever became of the height.
  const Case cases[] = {
      {LmAdType::NATIVE_TEMPLATE_BANNER, LmAdStatus::SHOW_SUCCESS, R"({"height": 200})", 200, 1},
      {LmAdType::NATIVE_TEMPLATE_BANNER, LmAdStatus::SHOW_SUCCESS, nullptr, 315, 1},
      {LmAdType::BANNER, LmAdStatus::SHOW_SUCCESS, R"({"height": "180.5"})", 180.5f, 1},
      {LmAdType::NATIVE_BANNER, LmAdStatus::SHOW_SUCCESS, R"({"width": 20})", 315, 1},
      {LmAdType::INTERSTITIAL, LmAdStatus::SHOW_SUCCESS, R"({"height": 200})", 77, 0},
      {LmAdType::BANNER, LmAdStatus::REQUEST_SUCCESS, R"({"height": 200})", 77, 0},
      {LmAdType::BANNER, LmAdStatus::SHOW_SUCCESS, R"({"height": "inf"})", 315, 1},
      {LmAdType::BANNER, LmAdStatus::SHOW_SUCCESS, R"({"height": "tall"})", 315, 1},
  };
  for (const Case& c : cases) {
    QoAdManager& m = start(R"({})");
    // A value found nowhere else in the table, so a row expecting 77 proves that the report left
    // the height alone and did not reset it to 315.
    m.bannerHeight = 77;
    engine::LogCapture logs;
    // Owns the parsed data for the length of the call, since the manager is given only a pointer;
    // a row without data passes null.
    std::optional<pt::Json> data;
    if (c.data) data = pt::Json::parse(c.data);
    m.adShowListener(c.type, c.status, data ? &*data : nullptr);
    const std::string label =
        std::to_string(static_cast<int>(c.type)) + "/" + std::to_string(static_cast<int>(c.status));
    EXPECT_EQ(m.bannerHeight, c.height) << label;
    EXPECT_EQ(m.bannerShowCount, c.shows) << label;
    EXPECT_TRUE(
        logs.contains("AdManager adShowListener #type=" + std::to_string(static_cast<int>(c.type)) +
                      " #status=" + std::to_string(static_cast<int>(c.status))));
  }
}

// Events are sent with these types and statuses as plain integers, so reordering an enum or
// inserting a value would change the meaning of reports without any compile error. The checked
// values pin the numbering down.
TEST_F(AdManager, AdvertNumbersAreTheOnesTheServerKnows) {
  EXPECT_EQ(static_cast<int>(LmAdType::BANNER), 1);
  EXPECT_EQ(static_cast<int>(LmAdType::REWARD_VIDEO), 3);
  EXPECT_EQ(static_cast<int>(LmAdType::INTERSTITIAL_VIDEO), 8);
  EXPECT_EQ(static_cast<int>(LmAdType::NATIVE_TEMPLATE_BANNER), 14);
  EXPECT_EQ(static_cast<int>(LmAdStatus::REQUEST), 0);
  EXPECT_EQ(static_cast<int>(LmAdStatus::REWARD_FAIL), 7);
  EXPECT_EQ(static_cast<int>(LmAdStatus::AD_ID_REQUEST), 10);
  EXPECT_EQ(static_cast<int>(LmAdStatus::AD_ID_REQUEST_FAIL), 12);
  EXPECT_EQ(qo::QoAdLocation::Over, 6);
  EXPECT_EQ(qo::QoAdLocation::Set, 7);
}

// ---------------------------------------------------------------- records

TEST_F(AdManager, PlacementRecordDefaultsTextAndHostForm) {
  start(R"({})");
  // A record takes the screen size when it is constructed, so the size has to be set before the
  // first one is made.
  eng->setScreenSize(720, 1280);
  QoAdParame plain;
  EXPECT_EQ(plain.location, 0);
  EXPECT_FALSE(plain.parent);
  EXPECT_EQ(plain.winSizeWidth, 720);
  EXPECT_EQ(plain.winSizeHeight, 1280);
  EXPECT_EQ(plain.toString(),
            "adParame: #location=0  #parent= #left=-1 #top=-1 #right=-1 #bottom=-1 #scale=1");

  engine::GameObject* panel = eng->createObject("SetPanel");
  QoAdParame placed(panel, 0, 150, -1, -1, 0.6f);
  EXPECT_EQ(placed.toString(),
            "adParame: #location=0  #parent=SetPanel #left=0 #top=150 #right=-1 #bottom=-1 "
            "#scale=0.6");
  // The scale may be left out and is then 1; the four edges have no bearing on it.
  QoAdParame edges(panel, -1, 300, 0, -1);
  EXPECT_EQ(edges.scale, 1);

  QoAdParame refresh(3, true);
  refresh.top = 300;
  refresh.right = 0;
  refresh.scale = 0.6f;
  // The scale must come out as 0.6. A float simply widened to double would print as
  // 0.6000000238418579 in the text the host receives.
  EXPECT_EQ(refresh.toJson().dump(),
            R"({"location":3,"isTimeRefresh":true,"parent":null,"left":-1,"top":300,"right":0,)"
            R"("bottom":-1,"scale":0.6,"winSizeWidth":720,"winSizeHeight":1280})");

  qo::QoAdConfig config;
  config.location = 3;
  config.show_banner_ad = false;
  EXPECT_EQ(config.toString(), "#location=3 #show_banner_ad=False #show_intersitial_ad=True");
}

// ---------------------------------------------------------------- start-up

TEST_F(AdManager, StartUpCreatesTheManagerWithItsAgentAndLoadsTheSwitchesOnTheServerEvent) {
  // Removes the recorders that SetUp installed, so the kit chooses its own agent as it would in a
  // game.
  for (auto p : {KitPlatform::Android, KitPlatform::Wechat, KitPlatform::Desktop})
    QoAdManager::setAgentFactory(p, nullptr);
  // Has to come before the QoUtils component is added, because start-up makes the manager through
  // what is registered here.
  QoAdManager::registerWithKit();
  engine::Engine e(engine::EngineOptions{P::Editor});
  e.resources().setFolder(PT_SOURCE_DIR "/assets/Resources");
  engine::LogCapture logs;
  e.createObject("QoUtils")->addComponent<QoUtils>();

  auto* m = QoUtils::adManagerAs<QoAdManager>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->bannerHeight, 315);
  EXPECT_EQ(logs.count("QoAdManager init!"), 1);
  // The cast gives null for any other agent type, so the check after it tests both that there is
  // an agent and which one it is.
  auto* agent = dynamic_cast<qo::QoAdAgentDebug*>(m->agent());
  ASSERT_NE(agent, nullptr) << "the desktop gets the debug agent";
  EXPECT_EQ(agent->adConfigs.size(), 8u) << "the test section's switches are loaded";
  EXPECT_FALSE(agent->configFor(0).show_intersitial_ad);
  EXPECT_GE(agent->timedInterstitialTimer, 1001) << "interval_time_show_cp 90";
}

// A platform with no agent registered still gets a working manager: init() falls back to the debug
// agent and logs that it did.
TEST_F(AdManager, PlatformWithoutItsAgentFallsBackToTheDebugAgent) {
  QoAdManager::setAgentFactory(KitPlatform::Android, nullptr);
  // Opened before start(), because the fallback line is written while the manager initialises; a
  // capture made afterwards would miss it.
  engine::LogCapture logs;
  QoAdManager& m = start(R"({})", true, P::Android);
  EXPECT_NE(dynamic_cast<qo::QoAdAgentDebug*>(m.agent()), nullptr);
  EXPECT_TRUE(logs.contains("未接入Android广告代理，使用调试广告代理"));
}
