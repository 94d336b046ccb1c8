// Level and custom events off the network: on Android they become host calls and nothing is
// posted; in the editor they stop at the reporting switch; the switch itself on each platform;
// the settlement advert a win or failure asks of the ad manager; and the cross-promotion
// widget's custom event reaching the analytics.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/ads/QoAdManager.h"
#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoUtils.h"
#include "kit/tools/QoPromotion.h"
#include "kit/tools/QoToolFactory.h"
#include "platform/android/simulated_host.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/http/http.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "support/kit_fixture.h"
#include "support/recording_transport.h"

using android::HostCall;
using qo::QoGameAnalytics;
using qo::QoUtils;
using P = engine::Platform;

namespace {

// Records what the ad manager hands on: "R" a rewarded video (its callback must be null),
// "V" the interstitial video, "I<location>" an interstitial.
struct RecordingAgent : qo::AdAgent {
  explicit RecordingAgent(std::vector<std::string>* into) : log(into) {}
  void init() override {}
  void showBannerAd(qo::QoAdParame&) override {}
  void hideBannerAd() override {}
  void showIntersititialAd(qo::QoAdParame& p) override {
    // The location becomes part of the entry, so a request for location 6 is recorded as "I6", the
    // text the settlement rows are written in.
    log->push_back("I" + std::to_string(p.location));
  }
  void showReardVideo(qo::RewardVideoCallBackPtr callback) override {
    // A callback that carries a requester gets its own entry, which makes the comparison with a
    // plain "R" fail.
    log->push_back(callback && callback->hasRequester ? "R with callback" : "R");
    if (callback) callback->success();  // the video ends before the next level's report
  }
  engine::GameObject* showNativeIcon(qo::QoAdParame&) override { return nullptr; }
  void hideNativeIcon() override {}
  void showIntersititialVideoAd() override { log->push_back("V"); }
  void initAdConfig() override {}
  void showCustomAd(qo::QoAdParame&) override {}
  void hideCustomAd(int32_t) override {}
  // Not owned: it points at a vector local to the test body, so no advert may be asked for once
  // that body has returned.
  std::vector<std::string>* log;
};

// The kit keeps its factories, hooks and configuration in static state, so this fixture sets a
// known start before a test and takes its hooks out afterwards. The kit itself is started by the
// test, after any host or ad agent it needs is in place.
class AnalyticsEvents : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    engine::resetProcessState();
    QoUtils::setAdManagerFactory(nullptr);
    qo::QoToolFactory::registerWithKit();
    // A transport that counts what the kit sends, with an analytics server named.
    server = testing_support::installRecordingTransport();
    // The address matters even though nothing listens on it: without one a post fails before it
    // becomes a request, and a count of 0 would prove nothing about the switch or the platform.
    testing_support::pointAnalyticsAt(8080);
  }
  // Runs after the test body but before the members are destroyed. The agent factory has to go
  // here because it can hold a reference to a local of the finished test.
  void TearDown() override {
    QoUtils::setToolFactory(nullptr);
    QoUtils::setAdManagerFactory(nullptr);
    qo::QoAdManager::setAgentFactory(qo::KitPlatform::Desktop, nullptr);
    qo::setCustomEventReporter(nullptr);
    QoGameAnalytics::setAdEventTaskStarter(nullptr);
    engine::resetProcessState();
  }

  void startKit(P platform) { testing_support::restartKit(kit, platform); }
  android::SimulatedAndroidHost& installHost() { return testing_support::installAndroidHost(); }
  // A few frames for anything that might have been sent, then the number of posts seen.
  int postsAfterFrames() {
    // At most 30 frames, half a second of kit time, so an unanswered request ends in the failed
    // expectation below and not in an endless loop. With nothing pending, no frame is run.
    for (int i = 0; i < 30 && server->pending() > 0; ++i) kit->frame(1.0f / 60.0f);
    EXPECT_EQ(server->pending(), 0);
    // The transport is installed in SetUp, before the kit starts, so this total includes a login
    // post as well as the reports.
    return server->count();
  }
  std::vector<std::string> kitLines() const { return testing_support::kitLines(logs); }

  settings::Scoped keepSettings;
  std::shared_ptr<testing_support::RecordingTransport> server;
  // Declared after the transport and before the log capture; destruction runs in reverse, so the
  // capture goes first, then the kit, then this fixture's hold on the transport.
  std::unique_ptr<engine::Engine> kit;
  engine::LogCapture logs;
};

}  // namespace

TEST_F(AnalyticsEvents, OnAndroidEveryReportIsAHostCallAndNothingIsPosted) {
  auto& host = installHost();
  startKit(P::Android);
  ASSERT_TRUE(QoUtils::commonIsInit) << "the Android tool fires the event at once";
  struct Case {
    const char* what;
    std::function<void()> report;
    HostCall call;
  };
  const std::vector<Case> cases = {
      {"fail", [] { QoGameAnalytics::GameFail(5); }, {"eventLevel", {5, std::string("fail")}}},
      {"start", [] { QoGameAnalytics::GameStart(2); }, {"eventLevel", {2, std::string("start")}}},
      {"win", [] { QoGameAnalytics::GameWin(30); }, {"eventLevel", {30, std::string("complete")}}},
      {"name",
       [] { QoGameAnalytics::EventWithName("shop"); },
       {"eventWithName", {std::string("shop")}}},
      {"text",
       [] { QoGameAnalytics::EventWithNameAndstringValue("skin", "red"); },
       {"eventWithNameAndstringValue", {std::string("skin"), std::string("red")}}},
      {"number",
       [] { QoGameAnalytics::EventWithNameAndIntValue("score", 2.5f); },
       {"eventWithNameAndIntValue", {std::string("score"), 2.5f}}},
      {"json",
       [] {
         // The keys are given as b, then a, and the host must receive them in that order; a JSON
         // type that sorts its keys would fail here.
         QoGameAnalytics::EventWithNameAndJsonValue("pos", pt::Json{{"b", 1}, {"a", 2}});
       },
       {"eventWithNameAndJsonValue", {std::string("pos"), std::string(R"({"b":1,"a":2})")}}},
  };
  for (const Case& c : cases) {
    // Drops the calls of the kit's start and of the previous case, so the comparison below demands
    // exactly one call with the right name and arguments.
    host.clearCalls();
    c.report();
    EXPECT_EQ(host.calls(), std::vector<HostCall>{c.call}) << c.what;
  }
  EXPECT_EQ(postsAfterFrames(), 0) << "no login and no posts on Android";
}

TEST_F(AnalyticsEvents, InTheEditorReportsStopAtTheSwitchAndTheLoginAnswersAtOnce) {
  startKit(P::Editor);
  ASSERT_TRUE(QoUtils::commonIsInit) << "the editor's login answers without a request";
  logs.clear();
  QoGameAnalytics::GameStart(3);
  QoGameAnalytics::EventWithName("shop");
  QoGameAnalytics::EventWithNameAndstringValue("skin", "red");
  QoGameAnalytics::EventWithNameAndIntValue("score", 1);
  QoGameAnalytics::EventWithNameAndJsonValue("pos", pt::Json::array());
  const std::string off = "[LmAnalytics] --- 测试模式下，不进行服务器上报！";
  // Five reports give seven lines: the level start and the plain named event log a line of their
  // own before the switch answers, the other three leave just the switch's line.
  EXPECT_EQ(kitLines(), (std::vector<std::string>{"GameStart #level=3", off, "上报自定义事件:shop",
                                                  off, off, off, off}));

  int calls = 0;
  logs.clear();
  // The lambda captures a local by reference and the count is read right after the call, so an
  // answer that came a frame later would show as 0 and a repeated one as 2.
  QoGameAnalytics::login([&](bool ok, const std::string& text) {
    ++calls;
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "");
  });
  EXPECT_EQ(calls, 1) << "in the same call";
  EXPECT_EQ(kitLines(), std::vector<std::string>{"[LmAnalytics] --- 调用登录接口"});
  EXPECT_EQ(postsAfterFrames(), 0);
}

TEST_F(AnalyticsEvents, TheSwitchNeedsAnApplicationIdOutsideAndroidAndTheEditor) {
  struct Row {
    P platform;
    std::string lmAppId;
    bool on;
  };
  // Android is on with an empty id and the editor is off with one, so there the platform decides;
  // on Wechat and Desktop the id does.
  const std::vector<Row> rows = {
      {P::Wechat, "", false},    {P::Wechat, "app", true}, {P::Desktop, "", false},
      {P::Desktop, "app", true}, {P::Android, "", true},   {P::Editor, "app", false},
  };
  const std::string missing = "[QoCommon]:[LmAnalytics] --- lm_app_id 未配置，不进行上报！";
  for (const Row& r : rows) {
    engine::Engine e(engine::EngineOptions{r.platform});
    // No kit start runs in this test, so the state is filled in by hand; a new configuration per
    // row keeps the previous row's id from leaking in.
    QoUtils::config.emplace();
    QoUtils::config->otherConfig.lm_app_id = r.lmAppId;
    QoUtils::commonIsInit = true;
    QoUtils::show_log_to_console = true;
    logs.clear();
    EXPECT_EQ(QoGameAnalytics::checkSwitch(), r.on) << engine::platformName(r.platform);
    EXPECT_EQ(QoGameAnalytics::checkSwitch(), r.on);
    // The editor is left out because it refuses for a different reason, test mode, and logs a
    // different text.
    const bool logsMissing = !r.on && r.platform != P::Editor;
    EXPECT_EQ(logs.count(missing), logsMissing ? 2 : 0)
        << engine::platformName(r.platform) << ": logged each time it is asked";
  }
}

TEST_F(AnalyticsEvents, SettlementAdvertFollowsTheIntervalShowTypeAndVideoType) {
  std::vector<std::string> asked;
  qo::QoAdManager::registerWithKit();
  // Must come before the kit starts, since the ad manager is made during the start. The agent is
  // registered for Desktop, and the editor run below uses it too.
  qo::QoAdManager::setAgentFactory(qo::KitPlatform::Desktop,
                                   [&] { return std::make_unique<RecordingAgent>(&asked); });
  startKit(P::Editor);
  ASSERT_TRUE(QoUtils::commonIsInit);

  struct Row {
    pt::Json document;  // only the settlement keys: no launch wait, no interstitial interval
    std::string wins;   // what levels 1 to 9 ask for when won
    std::string fails;  // and when failed
  };
  // With interval 3, levels 3, 6 and 9 ask for a video and the rest for "I6". The second row shows
  // that the interval may be text, and that a missing show type covers wins and failures alike.
  // The fourth shows that a missing video type means "V". An interval of 0 or none at all gives no
  // video.
  const std::vector<Row> rows = {
      {{{"auto_video_interval", 3},
        {"auto_video_show_type", "all"},
        {"auto_video_type", "reward_video"}},
       "I6 I6 R I6 I6 R I6 I6 R",
       "I6 I6 R I6 I6 R I6 I6 R"},
      {{{"auto_video_interval", "3"}, {"auto_video_type", "full_video"}},
       "I6 I6 V I6 I6 V I6 I6 V",
       "I6 I6 V I6 I6 V I6 I6 V"},
      {{{"auto_video_interval", 1},
        {"auto_video_show_type", "success"},
        {"auto_video_type", "reward_video"}},
       "R R R R R R R R R",
       "I6 I6 I6 I6 I6 I6 I6 I6 I6"},
      {{{"auto_video_interval", 1}, {"auto_video_show_type", "fail"}},
       "I6 I6 I6 I6 I6 I6 I6 I6 I6",
       "V V V V V V V V V"},
      {{{"auto_video_interval", 0}, {"auto_video_type", "reward_video"}},
       "I6 I6 I6 I6 I6 I6 I6 I6 I6",
       "I6 I6 I6 I6 I6 I6 I6 I6 I6"},
      {{{"auto_video_type", "reward_video"}},
       "I6 I6 I6 I6 I6 I6 I6 I6 I6",
       "I6 I6 I6 I6 I6 I6 I6 I6 I6"},
  };
  // Reports levels 1 to 9 and joins what was asked with spaces. It clears the vector in place
  // because the agent holds its address.
  auto run = [&](void (*report)(int32_t)) {
    asked.clear();
    for (int level = 1; level <= 9; ++level) report(level);
    std::string out;
    for (const auto& a : asked) out += (out.empty() ? "" : " ") + a;
    return out;
  };
  for (const Row& r : rows) {
    // Replaced while the kit runs: the settlement keys are read when a level ends, so no restart
    // is needed between rows.
    QoUtils::configJsonData = r.document;
    EXPECT_EQ(run(&QoGameAnalytics::GameWin), r.wins) << r.document.dump();
    EXPECT_EQ(run(&QoGameAnalytics::GameFail), r.fails) << r.document.dump();
  }
  asked.clear();
  QoGameAnalytics::GameStart(3);
  EXPECT_TRUE(asked.empty()) << "a level start asks for no advert";

  // One call per outcome: level 3 with interval 3 is a rewarded video, level 4 an interstitial,
  // and level 3 under the second document an interstitial video, so each line is expected once.
  logs.clear();
  QoUtils::configJsonData = rows[0].document;
  QoGameAnalytics::showGameOverAd("complete", 3);
  QoGameAnalytics::showGameOverAd("complete", 4);
  QoUtils::configJsonData = rows[1].document;
  QoGameAnalytics::showGameOverAd("fail", 3);
  for (const char* line :
       {"结算显示激励视频广告！", "结算显示插屏广告！", "结算显示插屏视频广告！"})
    EXPECT_EQ(logs.count(std::string("[QoCommon]:") + line), 1) << line;
}

TEST_F(AnalyticsEvents, AnEndedLevelWithoutTheAdsModuleOrItsManagerAsksForNoAdvertAndWarns) {
  startKit(P::Editor);
  const std::string warning = "[QoCommon]:未创建广告管理器，不展示结算广告";
  QoGameAnalytics::setSettlementAdvert(nullptr);  // no ads module
  QoGameAnalytics::GameWin(2);
  EXPECT_EQ(logs.count(warning), 1);
  // Registering puts the settlement hook back but makes no manager, as the start is already over.
  // The win above has to be reported before this, while the hook is still empty.
  qo::QoAdManager::registerWithKit();  // the module, but this kit started without a manager
  QoGameAnalytics::GameFail(2);
  // The log is not cleared in between, so 2 means one warning per ended level. The policy's own
  // line appears once because the win never reached it.
  EXPECT_EQ(logs.count(warning), 2);
  EXPECT_EQ(logs.count("[QoCommon]:结算显示插屏广告！"), 1) << "the policy ran";
}

TEST_F(AnalyticsEvents, TheCrossPromotionClickIsReportedAsANamedCustomEvent) {
  auto& host = installHost();
  startKit(P::Android);
  host.clearCalls();
  // Without a reporter the event is dropped, not kept for later: the final comparison allows a
  // single call, the one made after the reporter is connected.
  qo::reportCustomEvent("点击了互推");
  EXPECT_TRUE(host.calls().empty()) << "no reporter yet";
  qo::reportCustomEventsToAnalytics();
  qo::reportCustomEvent("点击了互推");
  EXPECT_EQ(host.calls(), (std::vector<HostCall>{{"eventWithName", {std::string("点击了互推")}}}));
}
