// The shared agent skeleton and the debug agent: per-location switches, the banner and icon
// refresh timers, the timed interstitial and where the platform variants differ, and the debug
// agent's self-drawn views and instant rewards.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kit/ads/QoAdAgentDebug.h"
#include "kit/ads/QoAdAgentSkeleton.h"
#include "kit/ads/QoAdManager.h"
#include "kit/ads/QoNativeViews.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/engine/ui.h"
#include "support/kit_fixture.h"

using qo::QoAdAgentSkeleton;
using qo::QoAdManager;
using qo::QoAdParame;
using qo::QoTimer;
using qo::QoUtils;
using P = engine::Platform;

namespace {

// A skeleton agent whose platform means only record what they were asked.
class RecordingAgent : public QoAdAgentSkeleton {
 public:
  // One call that reached the platform side. `param` is a copy taken at that moment, so later
  // changes to the caller's record do not show; calls that receive no record leave it at its
  // defaults.
  struct Shown {
    std::string what;
    int32_t location;
    bool refresh;
    QoAdParame param;
  };
  // The default Variant is the one the tests call the host variant; debugVariant() gives the
  // desktop's behaviour.
  explicit RecordingAgent(Variant v = {}) : QoAdAgentSkeleton(std::move(v)) {}
  std::vector<Shown> shown;
  int afterInit = 0;

  void init() override {}
  void showReardVideo(qo::RewardVideoCallBackPtr) override {}
  void showIntersititialVideoAd() override {}
  void showCustomAd(QoAdParame&) override {}
  void hideCustomAd(int32_t) override {}

  // Reduces the record to the names in call order, so a test can compare a whole sequence at once
  // and notice an extra call as well as a missing one.
  std::vector<std::string> whats() const {
    std::vector<std::string> out;
    for (auto& s : shown) out.push_back(s.what);
    return out;
  }

 protected:
  // The skeleton comes here for the first show with `refresh` false and for timer ticks with it
  // true, so the flag tells the two apart.
  void showBannerTimerTask(int32_t location, bool refresh) override {
    shown.push_back({"banner", location, refresh, {}});
  }
  void removeBanner() override { shown.push_back({"removeBanner", 0, false, {}}); }
  void presentIntersititial(QoAdParame& p) override {
    // This hook has no separate refresh argument, so the flag is taken from the record.
    shown.push_back({"interstitial", p.location, p.isTimeRefresh, p});
  }
  void presentNativeIcon(QoAdParame& p, bool refresh) override {
    shown.push_back({"icon", p.location, refresh, p});
  }
  void removeNativeIcon() override { shown.push_back({"removeIcon", 0, false, {}}); }
  void afterInitAdConfig() override { ++afterInit; }
};

class Agents : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    // Timers and the configuration are static and shared by the whole process, so the state is
    // reset before anything is built on it.
    engine::resetProcessState();
    // Must come before addFacade, where the kit starts; the tests later fetch this manager through
    // `manager()`.
    QoAdManager::registerWithKit();

    eng = testing_support::makeKitEngine(engine::EngineOptions{P::Editor});
    qo::registerNativeAdTemplates(eng->resources());
    canvas = eng->createObject("Canvas");
    canvas->addComponent<engine::Canvas>();
    facade = &testing_support::addFacade(*eng);  // the kit starts here
    qo::useNativeAdTemplates(*facade);
    QoTimer::ClearTimers();  // the start-up document's own timed interstitial
  }
  void TearDown() override {
    engine::resetProcessState();
    QoUtils::setAdManagerFactory(nullptr);
    engine::resetProcessState();
  }

  // Puts `json` in force in place of the start-up document.
  void useConfig(const std::string& json) { QoUtils::configJsonData = pt::Json::parse(json); }
  // Advances the clock in frames of 0.25 s. That step is exact in binary, so the sum does not
  // drift, and the small margin guards against one frame too many: run(29.75f) is 119 frames.
  void run(float seconds) {
    for (float t = 0; t < seconds - 1e-4f; t += 0.25f) eng->frame(0.25f);
  }
  // Counts objects by exact name. The tests step one short frame before counting, so that views
  // just created or removed are settled.
  int viewsNamed(const std::string& name) {
    return static_cast<int>(
        eng->findAll([&](engine::GameObject& o) { return o.name() == name; }).size());
  }
  QoAdManager& manager() { return *QoUtils::adManagerAs<QoAdManager>(); }

  // The engine is a member, so it is freed after TearDown has run. `canvas` and `facade` point
  // into it and own nothing.
  std::unique_ptr<engine::Engine> eng;
  engine::GameObject* canvas = nullptr;
  QoUtils* facade = nullptr;
};

// Location 3 uses real JSON types, while location 5 writes its number and booleans as text, with
// "False" capitalised. Location 6 is left out on purpose, and the tests use it for the defaults.
const char* kLocation3NoBanner = R"({
  "ad_location_configs": [{"location": 3, "show_banner_ad": false, "show_intersitial_ad": true},
                          {"location": "5", "show_banner_ad": "true", "show_intersitial_ad": "False"}],
  "banner_refresh_time": 30})";

}  // namespace

// ---------------------------------------------------------------- switches

TEST_F(Agents, SwitchesAreLoadedFromTheirTextFormsAndMissingLocationsAllowEverything) {
  useConfig(kLocation3NoBanner);
  RecordingAgent agent;
  agent.initAdConfig();
  ASSERT_EQ(agent.adConfigs.size(), 2u);
  EXPECT_FALSE(agent.configFor(3).show_banner_ad);
  EXPECT_TRUE(agent.configFor(3).show_intersitial_ad);
  EXPECT_TRUE(agent.configFor(5).show_banner_ad);
  EXPECT_FALSE(agent.configFor(5).show_intersitial_ad);
  EXPECT_EQ(agent.configFor(5).location, 5);
  const qo::QoAdConfig missing = agent.configFor(6);
  EXPECT_TRUE(missing.show_banner_ad && missing.show_intersitial_ad);

  useConfig(R"({})");
  agent.initAdConfig();
  EXPECT_TRUE(agent.adConfigs.empty()) << "each load replaces the switches";
}

TEST_F(Agents, UnreadableSwitchEntriesAreNamedAndTheirMembersKeepTheDefaults) {
  useConfig(R"({"ad_location_configs": [
    {"location": 4, "show_banner_ad": 1, "show_intersitial_ad": false},
    5,
    {"location": "home", "show_banner_ad": false, "show_intersitial_ad": false},
    {"show_banner_ad": false}
  ]})");
  QoUtils::show_log_to_console = true;
  engine::LogCapture logs;
  RecordingAgent agent;
  agent.initAdConfig();
  // Of the four entries only location 4 remains: 5 is not an object, "home" is not a number, and
  // the last entry has no location.
  ASSERT_EQ(agent.adConfigs.size(), 1u) << "entries without a usable location apply nowhere";
  EXPECT_TRUE(agent.configFor(4).show_banner_ad) << "1 is not a boolean: the default";
  EXPECT_FALSE(agent.configFor(4).show_intersitial_ad);
  for (const char* line : {
           "ad_location_configs 字段格式错误 #name=show_banner_ad #value=1",
           "ad_location_configs 条目不是JSON对象，忽略 #entry=5",
           "ad_location_configs 字段格式错误 #name=location #value=home",
           "ad_location_configs 条目缺少字段 #name=show_intersitial_ad",
           "ad_location_configs 条目缺少字段 #name=location",
       })
    EXPECT_EQ(logs.count(std::string("[QoCommon]:") + line), 1) << line;
  // count() also matches part of a line, so the text without a member name adds up the
  // missing-member lines. Both come from the last entry, which lacks `location` and
  // `show_intersitial_ad`.
  EXPECT_EQ(logs.count("[QoCommon]:ad_location_configs 条目缺少字段"), 2)
      << "the entry that is not an object is one line, not one per member";
}

TEST_F(Agents, SwitchedOffLocationHidesTheBannerAndStopsTheRefreshWhileOthersShow) {
  useConfig(kLocation3NoBanner);
  // The debug agent is used because it draws real objects, so the test can see the banner
  // disappear and not just the call for it.
  qo::QoAdAgentDebug agent;
  agent.initAdConfig();

  QoAdParame at6(6, false);
  agent.showBannerAd(at6);
  eng->frame(0.01f);
  EXPECT_EQ(viewsNamed("NativeBannerAd"), 1);
  // Timer ids begin at 1001, and -1 in an agent's field means that no timer is running.
  EXPECT_GE(agent.refreshBannerTimer, 1001);
  // Kept because the agent's field goes back to -1. Looking up the old id proves that the timer
  // itself is gone and not merely forgotten.
  const int32_t refresh = agent.refreshBannerTimer;

  engine::LogCapture logs;
  QoAdParame at3(3, false);
  agent.showBannerAd(at3);
  eng->frame(0.01f);
  EXPECT_TRUE(
      logs.contains("当前位置服务器Banner的配置：#location=3 #show_banner_ad=False "
                    "#show_intersitial_ad=True"));
  EXPECT_TRUE(logs.contains("当前位置不显示Banner！"));
  EXPECT_EQ(agent.refreshBannerTimer, -1);
  EXPECT_FALSE(QoTimer::GetTimer(refresh));
  EXPECT_EQ(viewsNamed("NativeBannerAd"), 0);
  // 31 s is longer than the 30 s banner period, so a surviving timer would have fired by now.
  run(31);
  EXPECT_EQ(viewsNamed("NativeBannerAd"), 0) << "no refresh brings it back";
}

TEST_F(Agents, SwitchedOffInterstitialIsNotShown) {
  useConfig(kLocation3NoBanner);
  RecordingAgent agent;
  agent.initAdConfig();
  engine::LogCapture logs;
  QoAdParame at5(5, false), at3(3, false);
  agent.showIntersititialAd(at5);
  agent.showIntersititialAd(at3);
  EXPECT_TRUE(logs.contains("当前位置不显示插屏！"));
  // Location 5 is refused through its text "False" and location 3 is let through, so one call is
  // recorded and it belongs to the second request.
  ASSERT_EQ(agent.whats(), std::vector<std::string>{"interstitial"});
  EXPECT_EQ(agent.shown[0].location, 3);
}

// ---------------------------------------------------------------- banner refresh

TEST_F(Agents, BannerRefreshTicksShowTheBannerAgainWithTheRefreshFlagUntilHidden) {
  useConfig(R"({"banner_refresh_time": 30})");
  RecordingAgent agent;
  QoAdParame p(6, false);
  agent.showBannerAd(p);
  ASSERT_EQ(agent.shown.size(), 1u);
  EXPECT_FALSE(agent.shown[0].refresh);

  // One frame short of the 30 s period: nothing may have happened yet. The next quarter second
  // completes it.
  run(29.75f);
  EXPECT_EQ(agent.shown.size(), 1u);
  engine::LogCapture logs;
  run(0.25f);
  ASSERT_EQ(agent.shown.size(), 2u);
  EXPECT_TRUE(agent.shown[1].refresh);
  EXPECT_EQ(agent.shown[1].location, 6);
  EXPECT_TRUE(logs.contains("定时30秒刷新Banner！"));
  // A further full period brings another show, so the timer repeats and is not spent after one
  // tick.
  run(30);
  EXPECT_EQ(agent.shown.size(), 3u);

  agent.hideBannerAd();
  EXPECT_EQ(agent.refreshBannerTimer, -1);
  // Two whole periods pass after hiding. The sequence below must end with the removal, with no
  // banner after it.
  run(60);
  EXPECT_EQ(agent.whats(),
            (std::vector<std::string>{"banner", "banner", "banner", "removeBanner"}));
}

TEST_F(Agents, TwoBannerRequestsLeaveOneRefreshTimer) {
  useConfig(R"({"banner_refresh_time": 20})");
  RecordingAgent agent;
  QoAdParame a(1, false), b(2, false);
  agent.showBannerAd(a);
  // The id of the first request's timer, saved because the second request replaces it in the
  // agent.
  const int32_t first = agent.refreshBannerTimer;
  agent.showBannerAd(b);
  EXPECT_NE(agent.refreshBannerTimer, first);
  EXPECT_FALSE(QoTimer::GetTimer(first));
  EXPECT_EQ(QoTimer::timerCount(), 1);
  // Two shows come from the requests and one from the tick, which makes 3. A leftover first timer
  // would make it 4.
  run(20);
  ASSERT_EQ(agent.shown.size(), 3u) << "one tick, not two";
  EXPECT_EQ(agent.shown[2].location, 2) << "the tick shows the latest request's location";
}

TEST_F(Agents, NoRefreshTimerWithoutAPositivePeriod) {
  // A missing period and a period of 0 are treated alike: no timer is made.
  for (const char* config : {R"({})", R"({"banner_refresh_time": 0})"}) {
    useConfig(config);
    RecordingAgent agent;
    QoAdParame p(1, false);
    agent.showBannerAd(p);
    EXPECT_EQ(agent.refreshBannerTimer, -1) << config;
    EXPECT_EQ(QoTimer::timerCount(), 0) << config;
  }
}

// ---------------------------------------------------------------- icon refresh

TEST_F(Agents, IconPeriodsOfThreeSecondsOrLessBecomeFifteenWithAWarning) {
  // `period` is the life the timer must get, and `warned` tells whether the value was replaced
  // with a warning.
  struct Case {
    const char* config;
    float period;
    bool warned;
  };
  // The limit excludes 3 itself: 2 and 3 become 15 with a warning, and 4 is kept. A missing value
  // also gives 15, but as a plain default without the warning.
  const Case cases[] = {{R"({"native_icon_refresh_time": 2})", 15, true},
                        {R"({"native_icon_refresh_time": 3})", 15, true},
                        {R"({"native_icon_refresh_time": 4})", 4, false},
                        {R"({})", 15, false}};
  for (const Case& c : cases) {
    useConfig(c.config);
    // Each case begins without timers, so the one looked up below belongs to this case's agent.
    QoTimer::ClearTimers();
    RecordingAgent agent;
    engine::LogCapture logs;
    QoAdParame p(nullptr, -1, 300, 0, -1);
    // In the host variant the icon is drawn by the platform, so there is no engine object to
    // return.
    EXPECT_EQ(agent.showNativeIcon(p), nullptr);
    auto timer = QoTimer::GetTimer(agent.refreshIconTimer);
    ASSERT_TRUE(timer) << c.config;
    EXPECT_EQ(timer->life, c.period) << c.config;
    EXPECT_EQ(logs.contains("悬浮ICON必须大于3秒，当前默认为15秒刷新"), c.warned) << c.config;
    EXPECT_EQ(agent.whats(), std::vector<std::string>{"icon"}) << "shown at once";
  }
}

TEST_F(Agents, IconTicksShowTheSameRecordUntilHidden) {
  useConfig(R"({"native_icon_refresh_time": 4})");
  RecordingAgent agent;
  engine::GameObject* panel = eng->createObject("Panel");
  QoAdParame p(panel, -1, 300, 0, -1);
  // Deliberately wrong sizes, to show that the call overwrites them with the real screen size.
  p.winSizeWidth = 1;
  p.winSizeHeight = 2;
  agent.showNativeIcon(p);
  // The host platforms send the record with the screen size of now and no parent.
  EXPECT_FALSE(p.parent);
  // The record is passed by reference, so what the agent fills in or clears can be seen in the
  // caller's copy.
  EXPECT_EQ(p.winSizeWidth, 1080);
  // The screen changes between the first show and the tick. The tick must still carry 1080,
  // because it sends the stored record again.
  eng->setScreenSize(720, 1280);
  engine::LogCapture logs;
  run(4);
  ASSERT_EQ(agent.shown.size(), 2u);
  EXPECT_TRUE(agent.shown[1].refresh);
  EXPECT_EQ(agent.shown[1].param.top, 300);
  EXPECT_EQ(agent.shown[1].param.right, 0);
  EXPECT_EQ(agent.shown[1].param.winSizeWidth, 1080) << "the screen size is not read again";
  EXPECT_TRUE(logs.contains("定时4秒刷新ICON！"));

  agent.hideNativeIcon();
  EXPECT_EQ(agent.refreshIconTimer, -1);
  run(8);
  EXPECT_EQ(agent.whats(), (std::vector<std::string>{"icon", "icon", "removeIcon"}));
}

TEST_F(Agents, VariantsWriteTheirOwnRefreshLabels) {
  useConfig(R"({"banner_refresh_time": 30, "native_icon_refresh_time": 20})");
  RecordingAgent host, desktop(QoAdAgentSkeleton::debugVariant());
  engine::LogCapture logs;
  // Every call gets its own record, because showing an advert may change the record it is given.
  QoAdParame b1(1, false), b2(1, false), i1, i2;
  host.showBannerAd(b1);
  host.showNativeIcon(i1);
  EXPECT_TRUE(logs.contains("服务器Banner 配置：#refreshBannerTime30"));
  EXPECT_TRUE(logs.contains("服务器原生悬浮ICON 配置：#native_icon_refresh_time=20"));
  // Cleared so that the lines checked next can only come from the desktop variant. The two differ
  // in small things, such as the colon before the 30.
  logs.clear();
  desktop.showBannerAd(b2);
  desktop.showNativeIcon(i2);
  EXPECT_TRUE(logs.contains("服务器Banner 配置：#refreshBannerTime:30"));
  EXPECT_TRUE(logs.contains("服务器原生悬浮ICON 配置：#icon_jump_native=20"));
}

// ---------------------------------------------------------------- timed interstitial

TEST_F(Agents, TimedInterstitialOnTheDebugAgentOnlyWithSwitchEntries) {
  // A period alone is not enough for the debug agent: this configuration has no
  // `ad_location_configs`, so no timer may be made.
  useConfig(R"({"interval_time_show_cp": 60})");
  qo::QoAdAgentDebug withoutEntries;
  withoutEntries.initAdConfig();
  EXPECT_EQ(withoutEntries.timedInterstitialTimer, -1);
  EXPECT_EQ(QoTimer::timerCount(), 0);

  useConfig(R"({"interval_time_show_cp": 0.5, "ad_location_configs": [
                 {"location": 7, "show_banner_ad": true, "show_intersitial_ad": true}]})");
  qo::QoAdAgentDebug withEntries;
  withEntries.initAdConfig();
  // The timer is only inspected and never run, as its life already shows that the fraction was
  // kept.
  auto timer = QoTimer::GetTimer(withEntries.timedInterstitialTimer);
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->life, 0.5f) << "the desktop reads the period as a float";
}

TEST_F(Agents, HostVariantRequestsTheTimedInterstitialThroughTheManagersPolicy) {
  // The request period is shorter than the manager's interval, so the two rules meet. The request
  // at 60 s is shown, and the one at 120 s comes only 60 s after it, less than 100, and is
  // refused.
  useConfig(R"({"interval_time_show_cp": 60, "interstitial_show_interval_time": 100})");
  RecordingAgent host;
  engine::LogCapture logs;
  host.initAdConfig();
  EXPECT_EQ(host.afterInit, 1);
  ASSERT_GE(host.timedInterstitialTimer, 1001);

  run(60);
  EXPECT_EQ(logs.count("定时调用插屏广告！"), 1);
  EXPECT_TRUE(logs.contains("展示插屏广告 #location=99999"));
  eng->frame(0.01f);
  // The view comes from the manager's own agent. The timer goes through the manager instead of
  // calling the `host` agent's interstitial directly, so the manager's counters and intervals
  // apply.
  EXPECT_EQ(viewsNamed("NativeIntersititialAd"), 1) << "the manager's agent showed it";
  EXPECT_EQ(manager().interstitialShowCount, 1);
  run(60);
  EXPECT_EQ(logs.count("定时调用插屏广告！"), 2);
  EXPECT_EQ(manager().interstitialShowCount, 1) << "the interval of 100 s refused the second";
}

TEST_F(Agents, HostVariantReadsTheTimedPeriodAsAnInteger) {
  // The period is given as text with a fraction. The debug agent accepts 0.5 as a float, but the
  // host variant wants an integer and falls back to -1, which starts no timer.
  useConfig(R"({"interval_time_show_cp": "0.5", "ad_location_configs": []})");
  RecordingAgent host;
  host.initAdConfig();
  EXPECT_EQ(host.timedInterstitialTimer, -1) << "0.5 is not an integer: the default -1 applies";
}

TEST_F(Agents, RawSwitchesAreLoggedWhereTheVariantSays) {
  QoAdAgentSkeleton::Variant console;
  console.switchLog = QoAdAgentSkeleton::Variant::SwitchLog::Console;
  QoAdAgentSkeleton::Variant kit;
  kit.switchLog = QoAdAgentSkeleton::Variant::SwitchLog::KitLog;

  useConfig(R"({})");
  engine::LogCapture logs;
  RecordingAgent(console).initAdConfig();
  // Whole lines are compared here. contains() would also accept the same text behind the kit's
  // prefix, and that is the difference being tested.
  const auto lines = logs.texts();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ad_location_configs:no value"), lines.end())
      << "a plain console line, not a kit line";
  useConfig(R"({"ad_location_configs": [{"location": 1, "show_banner_ad": true,
                 "show_intersitial_ad": true}]})");
  logs.clear();
  RecordingAgent(kit).initAdConfig();
  EXPECT_TRUE(
      logs.contains("[QoCommon]:ad_location_configs:[{\"location\":1,\"show_banner_ad\":true,"
                    "\"show_intersitial_ad\":true}]"));
  logs.clear();
  // The debug variant writes the raw switches neither to the console nor to the kit log.
  RecordingAgent(QoAdAgentSkeleton::debugVariant()).initAdConfig();
  EXPECT_FALSE(logs.contains("ad_location_configs:"));
}

// ---------------------------------------------------------------- debug agent

TEST_F(Agents, DebugRewardedVideoSucceedsBeforeTheManagerReturns) {
  useConfig(R"({})");
  int successes = 0;
  std::vector<std::string> failures;
  bool doneBeforeReturn = false;
  // The callbacks capture locals by reference, which works here because the debug agent calls them
  // before showReardVideoAd returns.
  manager().showReardVideoAd(std::make_shared<qo::RewardVideoCallBack>(
      [&] { ++successes; }, [&](const std::string& m) { failures.push_back(m); }));
  // Read before any frame is run, so a success delivered by a later frame would leave this false.
  doneBeforeReturn = successes == 1;
  EXPECT_TRUE(doneBeforeReturn);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(manager().rewardVideoShowCount, 1);
  // A request without a callback is not counted either, so the number of shown videos stays at 1.
  manager().showReardVideoAd(nullptr);  // nobody to tell: nothing happens
  EXPECT_EQ(manager().rewardVideoShowCount, 1);
}

TEST_F(Agents, DebugAgentDrawsAndRemovesItsViews) {
  useConfig(R"({"native_icon_refresh_time": 5})");
  qo::QoAdAgentDebug agent;
  QoAdParame banner(2, false), interstitial(2, false), icon(nullptr, 0, 0, -1, -1);
  agent.showBannerAd(banner);
  agent.showIntersititialAd(interstitial);
  agent.showNativeIcon(icon);
  eng->frame(0.01f);
  EXPECT_EQ(viewsNamed("NativeBannerAd"), 1);
  EXPECT_EQ(viewsNamed("NativeIntersititialAd"), 1);
  EXPECT_EQ(viewsNamed("NativeIconAd"), 1);
  // The debug agent fills in the canvas as parent where none was given, while the host variant
  // clears the parent.
  EXPECT_EQ(icon.parent.get(), canvas) << "the desktop places the icon under the canvas";

  agent.hideBannerAd();
  agent.hideNativeIcon();
  eng->frame(0.01f);
  EXPECT_EQ(viewsNamed("NativeBannerAd"), 0);
  EXPECT_EQ(viewsNamed("NativeIconAd"), 0);
  EXPECT_EQ(viewsNamed("NativeIntersititialAd"), 1) << "closed only by its own button";
}

TEST_F(Agents, TimersOfAnAgentThatIsGoneDoNothing) {
  useConfig(R"({"banner_refresh_time": 1, "native_icon_refresh_time": 4})");
  // Held by pointer so that the agent can be freed in the middle of the test while its timers are
  // still pending.
  auto agent = std::make_unique<RecordingAgent>();
  QoAdParame banner(1, false), icon;
  agent->showBannerAd(banner);
  agent->showNativeIcon(icon);
  // Capturing starts after both shows, so their own log lines cannot be taken for ticks.
  engine::LogCapture logs;
  agent.reset();
  // Long enough for five banner periods of 1 s and one icon period of 4 s.
  run(5);
  // The searched text is shared by the banner's and the icon's tick lines, so one check covers
  // both timers.
  EXPECT_FALSE(logs.contains("秒刷新")) << "no tick reached the agent that was freed";
}

TEST_F(Agents, SwitchesLoadedAgainLeaveOneTimedInterstitial) {
  RecordingAgent host;
  engine::LogCapture logs;
  useConfig(R"({"interval_time_show_cp": 60})");
  host.initAdConfig();
  host.initAdConfig();
  host.initAdConfig();
  // Each load must stop the timer of the load before it. Three loads without that would leave
  // three timers and three requests a period.
  EXPECT_EQ(QoTimer::timerCount(), 1);
  run(60);
  EXPECT_EQ(logs.count("定时调用插屏广告！"), 1) << "one timed interstitial a period";

  // Loaded again without a period (the desktop variant: without entries) stops the old one.
  useConfig(R"({})");
  qo::QoAdAgentDebug desktop;
  // An entry with nothing but a location is enough to make the debug agent start its timer.
  useConfig(R"({"interval_time_show_cp": 60, "ad_location_configs": [{"location": 7}]})");
  desktop.initAdConfig();
  useConfig(R"({})");
  desktop.initAdConfig();
  EXPECT_EQ(desktop.timedInterstitialTimer, -1);
  // The first agent's timer repeats, so it is still there after its tick. A count of 2 would mean
  // the desktop agent's timer had outlived the second load.
  EXPECT_EQ(QoTimer::timerCount(), 1) << "only the first agent's timer is left";
}
