// The WeChat ad agent's rewarded video: the reports it queues at each step of the advert's
// life, which request hears back and with what, the reload after a failed show, and the
// absence of an advert object; then the same road through the simulated SDK and the ad
// manager, driven by engine frames. A fake SDK lets each case fire the listeners by hand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/ads/QoAdAgentWechat.h"
#include "kit/ads/QoAdManager.h"
#include "kit/analytics/QoEventAdQueue.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"
#include "platform/wechat/simulated_sdk.h"
#include "support/kit_fixture.h"

using qo::LmAdStatus;
using qo::QoAdAgentWechat;
using qo::QoEventAdQueue;
using qo::QoUtils;

namespace {

// An advert whose listeners and show continuations the test fires by hand.
struct FakeAd : wechat::RewardedVideoAd {
  std::string id;
  // Listeners pile up, as each registration is appended, and the fire methods call them in that
  // order. An agent that registered twice would be seen to react twice.
  std::vector<wechat::ErrorHandler> errors;
  std::vector<std::function<void(bool)>> closes;
  std::vector<std::function<void()>> loadListeners;
  // Only the latest show's continuations are kept. A test that needs an earlier show's must copy
  // them before the next show overwrites them.
  std::function<void()> showSuccess;
  wechat::ErrorHandler showFailure;
  int shows = 0;
  int loads = 0;

  const std::string& adUnitId() const override { return id; }
  void onError(wechat::ErrorHandler h) override { errors.push_back(std::move(h)); }
  void onClose(std::function<void(bool)> h) override { closes.push_back(std::move(h)); }
  void onLoad(std::function<void()> h) override { loadListeners.push_back(std::move(h)); }
  // Calls neither continuation, so a show stays undecided until the test fires one of them.
  void show(std::function<void()> s, wechat::ErrorHandler f) override {
    ++shows;
    showSuccess = std::move(s);
    showFailure = std::move(f);
  }
  // Counts without firing the load listeners, so a reload produces no load event unless the test
  // calls fireLoad.
  void load() override { ++loads; }

  void fireError(int code, const std::string& msg) {
    for (auto& h : errors) h(code, msg);
  }
  void fireClose(bool ended) {
    for (auto& h : closes) h(ended);
  }
  void fireLoad() {
    for (auto& h : loadListeners) h();
  }
};

struct FakeSdk : wechat::WechatSdk {
  // Shared with the agent: the test drives the very advert the agent holds, and it outlives the
  // agent. Another createRewardedVideoAd call replaces it here.
  std::shared_ptr<FakeAd> ad;
  void initSDK(std::function<void(int)>) override {}
  wechat::SystemInfo getSystemInfoSync() override { return {}; }
  void login(std::function<void(const std::string&)>,
             std::function<void(const std::string&)>) override {}
  void vibrateShort() override {}
  void vibrateLong() override {}
  std::shared_ptr<wechat::RewardedVideoAd> createRewardedVideoAd(const std::string& id) override {
    ad = std::make_shared<FakeAd>();
    ad->id = id;
    return ad;
  }
};

// What one request heard back.
struct Requester {
  int successes = 0;
  std::vector<std::string> failures;
  qo::RewardVideoCallBackPtr callback() {
    // Both functions capture this Requester by address, so it has to live as long as an answer may
    // still come.
    return std::make_shared<qo::RewardVideoCallBack>(
        [this] { ++successes; }, [this](const std::string& m) { failures.push_back(m); });
  }
};

class WechatAgent : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    engine::resetProcessState();
    // Reports are queued only while the reporting switch is on: an analytics id off the editor.
    QoUtils::config.emplace();
    QoUtils::config->otherConfig.lm_app_id = "lm-test";
    QoUtils::configJsonData = pt::Json{{"reward_video_pos_id", "adunit-1"}};
    QoUtils::commonIsInit = true;
    QoUtils::show_log_to_console = true;
  }
  void TearDown() override { engine::resetProcessState(); }

  // The simulated SDK, answering after half a second, with videos of three seconds.
  static wechat::SimulatedWechatSdk& installSimulatedSdk() {
    wechat::SimulatedSdkOptions o;
    o.delaySeconds = 0.5f;
    o.videoSeconds = 3.0f;
    auto sdk = std::make_unique<wechat::SimulatedWechatSdk>(o);
    // Taken before the move: ownership passes to setSdk, and the reference stays good only while
    // this SDK is the installed one.
    wechat::SimulatedWechatSdk& sim = *sdk;
    wechat::setSdk(std::move(sdk));
    return sim;
  }

  // The SDK has to be in place before initAdConfig, which creates the advert and queues the first
  // REQUEST report. The returned advert is kept alive by the fake SDK.
  FakeAd& initWithFake() {
    auto sdk = std::make_unique<FakeSdk>();
    FakeSdk* raw = sdk.get();
    wechat::setSdk(std::move(sdk));
    agent.initAdConfig();
    EXPECT_TRUE(raw->ad);
    return *raw->ad;
  }

  // The queued reports as "status adId code msg" (code and msg only when present).
  static std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (const auto& e : QoEventAdQueue::eventAdList()) {
      EXPECT_EQ(e.adType, qo::LmAdType::REWARD_VIDEO);
      std::string s = std::to_string(static_cast<int>(e.adStatus));
      if (e.adEventParameter) {
        s += " " + e.adEventParameter->adId;
        // A code of -999 counts as absent and is left out, and so is an empty message. An error
        // with code 1004 and message "no fill" becomes the status, then "adunit-1 1004 no fill"; a
        // plain show becomes just the status and the id.
        if (e.adEventParameter->code != -999) s += " " + std::to_string(e.adEventParameter->code);
        if (!e.adEventParameter->msg.empty()) s += " " + e.adEventParameter->msg;
      }
      out.push_back(s);
    }
    return out;
  }
  static std::string st(LmAdStatus s) { return std::to_string(static_cast<int>(s)); }

  engine::Engine e{engine::EngineOptions{engine::Platform::Wechat}};
  QoAdAgentWechat agent;
};

}  // namespace

TEST_F(WechatAgent, NormalViewReportsRequestLoadShowRewardAndASecondCloseDoesNothing) {
  engine::LogCapture log;
  FakeAd& ad = initWithFake();
  EXPECT_EQ(ad.id, "adunit-1");
  EXPECT_TRUE(log.contains("[QoCommon]:Wechat initRewardVideoAd id=adunit-1"));
  // The document of SetUp has no ad_location_configs, and loading the switches must say so and
  // carry on.
  EXPECT_TRUE(log.contains("[QoCommon]:ad_location_configs:no value"));
  ad.fireLoad();
  EXPECT_TRUE(log.contains("reward video OnLoad"));

  Requester r;
  agent.showReardVideo(r.callback());
  EXPECT_EQ(ad.shows, 1);
  ad.showSuccess();
  EXPECT_TRUE(log.contains("激励视频展示成功！"));
  EXPECT_EQ(r.successes, 0) << "the reward is decided at close";
  ad.fireClose(true);
  EXPECT_EQ(r.successes, 1);
  EXPECT_FALSE(agent.rewardVideoCallBack());
  // The first close paid the request and cleared the callback. The second is still logged, hence
  // the count of 2 below, but finds nobody to pay and adds no report.
  ad.fireClose(true);
  EXPECT_EQ(r.successes, 1);
  EXPECT_TRUE(r.failures.empty());
  EXPECT_EQ(log.count("reward videoAd close:True"), 2);

  const std::string id = " adunit-1";
  // One report per step: REQUEST from the set-up, REQUEST_SUCCESS from fireLoad, SHOW_SUCCESS from
  // showSuccess and REWARD_SUCCESS from the first close.
  EXPECT_EQ(reports(),
            (std::vector<std::string>{
                st(LmAdStatus::REQUEST) + id, st(LmAdStatus::REQUEST_SUCCESS) + id,
                st(LmAdStatus::SHOW_SUCCESS) + id, st(LmAdStatus::REWARD_SUCCESS) + id}));
}

TEST_F(WechatAgent, EarlyCloseFailsTheRequestAndReportsRewardFail) {
  FakeAd& ad = initWithFake();
  Requester r;
  agent.showReardVideo(r.callback());
  ad.showSuccess();
  // False means the viewer left before the end: the request fails with the message about watching
  // the whole video, and REWARD_FAIL is the last report.
  ad.fireClose(false);
  EXPECT_EQ(r.failures, std::vector<std::string>{"播放完整激励视频才能获取到奖励！"});
  EXPECT_EQ(r.successes, 0);
  EXPECT_EQ(reports().back(), st(LmAdStatus::REWARD_FAIL) + " adunit-1");
}

TEST_F(WechatAgent, ErrorIsReportedAndFailsOnlyARequestThatWaits) {
  engine::LogCapture log;
  FakeAd& ad = initWithFake();
  // Nobody has asked for a video yet, but the error is reported all the same, with its code and
  // message.
  ad.fireError(1004, "no fill");
  EXPECT_EQ(reports().back(), st(LmAdStatus::REQUEST_FAIL) + " adunit-1 1004 no fill");
  EXPECT_TRUE(log.contains("[QoCommon]:reward videoAd error:no fill"));

  Requester r;
  agent.showReardVideo(r.callback());
  ad.fireError(1000, "backend");
  // An error from the advert's listener gives this text; a failed show gives a different one,
  // checked in the show failure tests.
  EXPECT_EQ(r.failures, std::vector<std::string>{"激励视频加载异常！"});
  ad.fireClose(true);  // the failed request is no longer waiting
  EXPECT_EQ(r.successes, 0);
  // The set-up's REQUEST and one REQUEST_FAIL for each of the two errors. Neither showReardVideo
  // nor the late close adds a report of its own.
  EXPECT_EQ(QoEventAdQueue::eventAdList().size(), 3u);
}

TEST_F(WechatAgent, RequestWithoutCallbackShowsButReportsNoReward) {
  engine::LogCapture log;
  FakeAd& ad = initWithFake();
  agent.showReardVideo(nullptr);
  ad.showSuccess();
  ad.fireClose(true);
  EXPECT_TRUE(log.contains("reward videoAd close:True"));
  for (const auto& s : reports()) {
    // Searching backwards from position 0 finds the text only at the very start, so this is a
    // "does not start with" check. The space after the status keeps a one-digit number from
    // matching a longer one.
    EXPECT_NE(s.rfind(st(LmAdStatus::REWARD_SUCCESS) + " ", 0), 0u) << s;
    EXPECT_NE(s.rfind(st(LmAdStatus::REWARD_FAIL) + " ", 0), 0u) << s;
  }

  agent.showReardVideo(nullptr);
  ad.showFailure(1005, "busy");
  EXPECT_EQ(ad.loads, 1) << "a failed show still reloads";
  // This REQUEST belongs to the reload, which queues it as the set-up did for the first load.
  EXPECT_EQ(reports().back(), st(LmAdStatus::REQUEST) + " adunit-1");
}

TEST_F(WechatAgent, ShowFailureReloadsOnceReportsShowFailThenRequestAndFails) {
  engine::LogCapture log;
  FakeAd& ad = initWithFake();
  Requester r;
  agent.showReardVideo(r.callback());
  // The show continuations read the ad unit id again when they run.
  QoUtils::configJsonData = pt::Json{{"reward_video_pos_id", "adunit-2"}};
  // One report so far, the set-up's REQUEST. The failure must add exactly two, SHOW_FAIL and then
  // the reload's REQUEST, both with the id of the document set just above.
  const size_t before = QoEventAdQueue::eventAdList().size();
  ad.showFailure(1005, "busy");
  EXPECT_EQ(ad.loads, 1);
  EXPECT_TRUE(log.contains("激励视频展示失败！"));
  const auto all = reports();
  ASSERT_EQ(all.size(), before + 2);
  EXPECT_EQ(all[before], st(LmAdStatus::SHOW_FAIL) + " adunit-2 1005 busy");
  EXPECT_EQ(all[before + 1], st(LmAdStatus::REQUEST) + " adunit-2");
  EXPECT_EQ(r.failures, std::vector<std::string>{"激励视频加载失败！"});
  // The failed show ended the request, so a close that still arrives must not pay it.
  ad.fireClose(true);
  EXPECT_EQ(r.successes, 0);
}

TEST_F(WechatAgent, AnEarlierShowsFailureEndsItsOwnRequestNeverTheOneNowWaiting) {
  FakeAd& ad = initWithFake();
  Requester settlement, button;
  agent.showReardVideo(settlement.callback());
  // Copied now because the next show overwrites the fake's stored continuation.
  wechat::ErrorHandler firstShowFails = ad.showFailure;
  agent.showReardVideo(button.callback());
  firstShowFails(1004, "no fill");
  EXPECT_EQ(settlement.failures, std::vector<std::string>{"激励视频加载失败！"});
  EXPECT_TRUE(button.failures.empty()) << "the earlier show's failure is not this request's";
  // The second request survived the other show's failure, so this close pays it, and the first,
  // already failed, is not paid on top.
  ad.fireClose(true);
  EXPECT_EQ(button.successes, 1);
  EXPECT_EQ(settlement.successes, 0);
}

TEST_F(WechatAgent, NoAdvertObjectReportsRequestFailWithMinusOne) {
  Requester r;
  // initAdConfig has not run, so there is no advert to show. The request fails at once instead of
  // waiting, and the report still carries the document's ad unit id, with -1 as the code.
  agent.showReardVideo(r.callback());
  EXPECT_EQ(reports(), std::vector<std::string>{st(LmAdStatus::REQUEST_FAIL) +
                                                " adunit-1 -1 创建激励视频对象失败！"});
  EXPECT_EQ(r.failures, std::vector<std::string>{"激励视频加载失败！"});
}

TEST_F(WechatAgent, LaterRequestReplacesTheWaitingOne) {
  FakeAd& ad = initWithFake();
  Requester first, second;
  agent.showReardVideo(first.callback());
  agent.showReardVideo(second.callback());
  // Neither show has reported success, so the close goes to the request now waiting. The replaced
  // one hears nothing at all, neither success nor failure.
  ad.fireClose(true);
  EXPECT_EQ(first.successes + static_cast<int>(first.failures.size()), 0);
  EXPECT_EQ(second.successes, 1);
}

TEST_F(WechatAgent, TheCloseOfAnEarlierVideoNeverPaysARequestStillWaitingForItsShow) {
  engine::LogCapture log;
  FakeAd& ad = initWithFake();
  Requester earlier, later;
  agent.showReardVideo(earlier.callback());
  // This is what separates the case from a plain replacement: once its show has succeeded, the
  // earlier request owns the video being played and its close, even after a later request arrives.
  ad.showSuccess();  // the earlier video plays
  agent.showReardVideo(later.callback());
  auto laterShown = ad.showSuccess;
  ad.fireClose(true);  // the earlier video's close comes before the later show
  EXPECT_EQ(later.successes, 0) << "paid by the earlier video's close";
  EXPECT_EQ(earlier.successes, 1);
  EXPECT_TRUE(log.contains("激励视频关闭属于之前的请求，不作用于当前请求"));
  EXPECT_TRUE(agent.rewardVideoCallBack()) << "the later request still waits";
  // Only now does the later request's video count as playing, so the next close is its own and
  // pays it once. The earlier one stays at 1.
  laterShown();
  ad.fireClose(true);
  EXPECT_EQ(later.successes, 1);
  EXPECT_EQ(earlier.successes, 1);
  EXPECT_FALSE(agent.rewardVideoCallBack());
}

TEST_F(WechatAgent, ListenersAfterTheAgentIsGoneDoNothing) {
  auto sdk = std::make_unique<FakeSdk>();
  // Kept to reach the advert after the agent is destroyed, as the installed SDK still holds it
  // with its listeners and show continuations.
  FakeSdk* raw = sdk.get();
  wechat::setSdk(std::move(sdk));
  Requester r;
  {
    // The inner scope destroys the agent while its request is still open. What it registered with
    // the advert must then do nothing rather than touch a dead object.
    QoAdAgentWechat gone;
    gone.initAdConfig();
    gone.showReardVideo(r.callback());
  }
  raw->ad->fireClose(true);
  raw->ad->showSuccess();
  EXPECT_EQ(r.successes, 0);
  EXPECT_EQ(QoEventAdQueue::eventAdList().size(), 1u) << "only the set-up's REQUEST";
}

TEST_F(WechatAgent, BannersAndCustomAdvertsOnlyRunTimersAndLogs) {
  // The two times take different paths: 20 seconds is accepted for the banner, while 2 is too
  // short for the icon and is replaced by the default of 15.
  QoUtils::configJsonData = pt::Json{{"banner_refresh_time", 20}, {"native_icon_refresh_time", 2}};
  engine::LogCapture log;
  qo::QoAdParame banner(qo::QoAdLocation::Over, false);
  agent.showBannerAd(banner);
  // A running timer has an id from 1001 up; -1 marks no timer, as the hide calls below restore.
  EXPECT_GE(agent.refreshBannerTimer, 1001);
  EXPECT_TRUE(log.contains("服务器Banner 配置：#refreshBannerTime20"));
  qo::QoAdParame icon(nullptr, -1, 300, 0, -1);
  EXPECT_EQ(agent.showNativeIcon(icon), nullptr);
  EXPECT_TRUE(log.contains("悬浮ICON必须大于3秒，当前默认为15秒刷新"));
  // Exactly one default icon period, and still short of the banner's 20 seconds.
  qo::QoTimer::Step(15);
  EXPECT_TRUE(log.contains("定时15秒刷新ICON！"));
  agent.hideNativeIcon();
  EXPECT_EQ(agent.refreshIconTimer, -1);
  agent.hideBannerAd();
  EXPECT_EQ(agent.refreshBannerTimer, -1);
  EXPECT_TRUE(QoEventAdQueue::eventAdList().empty()) << "only the rewarded video reports";
}

// ---------------------------------------------------------------- the whole road

TEST_F(WechatAgent, ManagerRewardedVideoThroughTheSimulatedSdkIsGrantedAfterTheVideo) {
  wechat::SimulatedWechatSdk& sim = installSimulatedSdk();
  // The factory has to be registered before the manager's init, which picks the agent for the
  // engine's platform.
  QoAdAgentWechat::registerWithManager();
  qo::QoAdManager manager;
  manager.init();
  ASSERT_NE(dynamic_cast<QoAdAgentWechat*>(manager.agent()), nullptr);
  manager.initAdConfig();
  // 0.6 seconds, enough for the simulated SDK's half-second answer to the load.
  for (int i = 0; i < 6; ++i) e.frame(0.1f);

  Requester r;
  manager.showReardVideoAd(r.callback());
  // Another 0.6 seconds brings the video on screen; being shown must not pay yet.
  for (int i = 0; i < 6; ++i) e.frame(0.1f);
  ASSERT_TRUE(sim.videoOverlay());
  EXPECT_EQ(r.successes, 0);
  // 3.1 seconds carries the three-second video past its end, when the overlay goes and the close
  // pays the request.
  for (int i = 0; i < 31; ++i) e.frame(0.1f);
  EXPECT_FALSE(sim.videoOverlay());
  EXPECT_EQ(r.successes, 1);
  EXPECT_TRUE(r.failures.empty());
  const auto all = reports();
  ASSERT_GE(all.size(), 4u);
  // Only the first four reports are fixed; more may follow. The size assertion above keeps begin()
  // + 4 inside the list.
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 4),
            (std::vector<std::string>{st(LmAdStatus::REQUEST) + " adunit-1",
                                      st(LmAdStatus::REQUEST_SUCCESS) + " adunit-1",
                                      st(LmAdStatus::SHOW_SUCCESS) + " adunit-1",
                                      st(LmAdStatus::REWARD_SUCCESS) + " adunit-1"}));
  qo::QoAdManager::setAgentFactory(qo::KitPlatform::Wechat, nullptr);
}

// The switches may arrive again (a later configuration answer) while a video plays: the
// advert made for them must not end the playing one without its close.
TEST_F(WechatAgent, SwitchesLoadedAgainDuringAVideoLetItEndAndPayOnce) {
  wechat::SimulatedWechatSdk& sim = installSimulatedSdk();
  agent.initAdConfig();
  for (int i = 0; i < 6; ++i) e.frame(0.1f);

  Requester first;
  agent.showReardVideo(first.callback());
  for (int i = 0; i < 6; ++i) e.frame(0.1f);
  ASSERT_TRUE(sim.videoOverlay());
  // Loaded twice in the middle of the video, so the playing advert is more than one load old when
  // it closes. Its close must still reach the first request.
  agent.initAdConfig();
  agent.initAdConfig();
  for (int i = 0; i < 31; ++i) e.frame(0.1f);
  EXPECT_FALSE(sim.videoOverlay());
  EXPECT_EQ(first.successes, 1);
  EXPECT_TRUE(first.failures.empty());
  EXPECT_FALSE(agent.rewardVideoCallBack());

  Requester second;  // the advert of the last load plays the next video
  agent.showReardVideo(second.callback());
  // Four seconds cover the half-second answer and the three-second video, 3.5 in all, with some to
  // spare.
  for (int i = 0; i < 40; ++i) e.frame(0.1f);
  EXPECT_EQ(second.successes, 1);
  EXPECT_TRUE(second.failures.empty());
  // Checked again after the second video: its close must not pay the first request a second time.
  EXPECT_EQ(first.successes, 1);
}

TEST_F(WechatAgent, AbsentAdUnitIdCreatesTheAdvertAndThePlatformErrorIsReported) {
  QoUtils::configJsonData = pt::Json::object();
  wechat::SimulatedSdkOptions o;
  o.delaySeconds = 0.5f;
  wechat::setSdk(std::make_unique<wechat::SimulatedWechatSdk>(o));
  agent.initAdConfig();
  // A missing id does not stop the advert from being created; the refusal is left to the platform
  // and arrives through the error listener.
  ASSERT_TRUE(agent.rewardedVideoAd());
  EXPECT_EQ(agent.rewardedVideoAd()->adUnitId(), "");
  for (int i = 0; i < 6; ++i) e.frame(0.1f);
  // REQUEST is queued when the advert is created, and REQUEST_FAIL follows within the 0.6 seconds
  // with the platform's own code and message.
  EXPECT_EQ(reports(),
            (std::vector<std::string>{st(LmAdStatus::REQUEST) + " ",
                                      st(LmAdStatus::REQUEST_FAIL) + "  1002 invalid ad unit id"}));
}
