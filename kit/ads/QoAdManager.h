// The single entry point through which the game asks for adverts. It owns the policy that
// decides whether a request goes on at all (kit initialised, launch wait "first_show_ad_time",
// interstitial interval and delay, the move-button banner strategy) and hands what passes to
// one platform agent chosen in init(). Rewarded-video results come back to the requester's
// callback, from the agent itself or from a host through rewardVideoAdCallBack. The launch wait
// and the interval are measured with QoUtils::monotonicMs (the engine's monotonic clock, which
// tests pin), so a change of the date moves neither. Main thread only; the
// facade creates one manager at start-up and keeps it in QoUtils::adManager.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/ads/AdAgent.h"
#include "kit/ads/QoAdParame.h"
#include "kit/ads/QoAdTypes.h"
#include "kit/core/PlatUtils.h"
#include "kit/core/QoAdManagerHooks.h"
#include "platform/engine/object.h"
#include "platform/json/json.h"

namespace qo {

class QoAdManager : public QoAdManagerHooks {
 public:
  // Builds the agent of one platform.
  using AgentFactory = std::function<std::unique_ptr<AdAgent>()>;
  // The Android and WeChat agents register here; a platform without one gets the debug agent
  // (the desktop always has it unless a test registers another).
  static void setAgentFactory(KitPlatform platform, AgentFactory factory);
  // Lets the kit's start-up create this manager (banner height 315, init, initAdConfig on the
  // server-initialised event) and analytics ask for the settlement advert. The program calls it
  // once before the facade object is created; the platform agents' own registrations belong beside
  // it.
  static void registerWithKit();

  // Sets the banner height. The agent is chosen by init(), which start-up calls once; until
  // then every request is refused with an error line.
  explicit QoAdManager(float bannerHeight = 315);

  // Logs "QoAdManager init!" and creates the agent of the running platform (Android, then
  // WeChat, else the debug agent), then calls its init.
  void init() override;
  // The agent loads its switches and timers; start-up calls this on the server-initialised event.
  void initAdConfig() override;

  // Banner for a location: initialised kit and launch wait, then the agent.
  void showBannerAd(int32_t location);
  // Also drops the move-button banner still waiting for its delay (ShowMoveBtnBanner).
  void hideBannerAd();
  // Interstitial: initialised kit, launch wait and interval, then the agent at once or after
  // "interstitial_delay_show_time" seconds with the record built now.
  void showIntersititialAd(int32_t location);
  // Rewarded video: before initialisation onFail("激励视频加载失败！") at once; otherwise the
  // callback is kept in rewardVideoCallBackObj and the agent plays the video. One rewarded
  // request is in flight at a time, the kit's own callback-less settlement video included:
  // a request made while another waits for its answer is refused at once with an Info line and
  // its own onFail(kRewardBusyMessage), and never reaches the agent. Each answer completes the
  // request that asked for it, once.
  //
  // An answer that never comes (a host that drops its "rewardVideoAdCallBack", a WeChat close
  // that is lost) ends the request after kRewardAnswerSeconds of the kit's timer time: one Warn
  // line, and the requester's onFail(kRewardTimeoutMessage). The timers count scaled game time
  // and stand still while the application is paused, so a video during which the host sends
  // the game to the background (an Android host's video activity) never times out; the
  // simulated Android host and WeChat SDK leave the game running under their videos, which is
  // why the bound is twice the longest video a network plays (60 s): a video watched to the
  // end and closed is answered well within it. The timed-out request keeps the slot for
  // kRewardAnswerSeconds more, during which new requests are refused as busy: an Android
  // host's answer names no request, so its late answer must not meet a newer one. An answer in
  // that time is logged and pays nothing, and frees the slot; after it the answer is taken as
  // lost.
  void showReardVideoAd(RewardVideoCallBackPtr callback);
  static constexpr float kFingerPollSeconds = 0.02f;
  static constexpr const char* kRewardBusyMessage = "上一个激励视频尚未结束！";
  static constexpr float kRewardAnswerSeconds = 120.0f;
  static constexpr const char* kRewardTimeoutMessage = "激励视频超时未返回结果！";
  // A host's result {"code", "msg"}: code 1 completes the request in flight with onSuccess, any
  // other code with onFail(msg); the request is then forgotten. Without one: only logged.
  void rewardVideoAdCallBack(const std::string& result) override;
  // Full-screen adverts nobody tapped for (interstitials, interstitial videos): none opens
  // while a finger is down; it opens when the finger lifts. dropPendingFullScreenAds drops
  // every one asked for and not yet open (waiting for its delay or for the finger); the game
  // calls it when a run starts or resumes, so no advert opens over a running track.
  void dropPendingFullScreenAds();
  bool fullScreenAdPending() const {
    return !delayedFullScreen_.empty() || !heldFullScreen_.empty();
  }
  // Whether a rewarded request waits for its answer (also a timed-out one whose late answer
  // may still come; see showReardVideoAd).
  bool rewardVideoInFlight() const { return rewardInFlight_ != nullptr; }
  // Floating icon, switched by "native_icon_refresh_time"; always returns null.
  engine::GameObject* showNativeIconAd(QoAdParame& param);
  void hideNativeIcon();
  void showIntersitialVideoAd();
  void showCustomAd(QoAdParame& param);
  void hideCustomAd(int32_t location);
  // Banner with the move-button strategy: on WeChat the banner may be hidden and shown again
  // after a delay, lifting `button` only once it has shown; otherwise the button is lifted and
  // the banner shown at once. One delayed banner waits at a time: a later call or a hide
  // replaces or drops the one still waiting.
  void ShowMoveBtnBanner(int32_t location, engine::GameObject* button);
  // Lifts the move button above the banner (170 in the editor, else bannerHeight + 10).
  void moveBannerAdButton();
  // The settlement advert after a level ends with `levelStatus` ("complete" or "fail"): every
  // "auto_video_interval" levels a video ("auto_video_type" "reward_video": a rewarded video,
  // otherwise the interstitial video), restricted by "auto_video_show_type" ("all", "success",
  // "fail"); otherwise the interstitial at the game-over location. Asked of the manager in
  // QoUtils::adManager (a Warn line without one); analytics calls it when a level is won or
  // failed (QoGameAnalytics::showGameOverAd).
  static void showSettlementAd(const std::string& levelStatus, int32_t level);
  // A back-end's report of an advert state. A banner's SHOW_SUCCESS counts the show, takes the
  // banner height from data's "height" (315 without it) and lifts a waiting move button.
  void adShowListener(LmAdType type, LmAdStatus status, const pt::Json* data = nullptr);

  RewardVideoCallBackPtr rewardVideoCallBackObj;
  int32_t bannerShowCount = 0;        // banner SHOW_SUCCESS reports
  int32_t interstitialShowCount = 0;  // interstitials handed to the agent
  int32_t rewardVideoShowCount = 0;   // rewards granted
  float bannerHeight = 315;           // UI units; lifts the move button

  AdAgent* agent() const { return adAgent.get(); }
  // The monotonic time the last interstitial was admitted at; 0 before the first.
  int64_t insertLastShowTime() const { return _insertLastShowTime.value_or(0); }
  int32_t moveBtnShowCount() const { return moveBtnBannerShowCount; }
  int32_t moveBtnRequestCount() const { return moveBtnBannerRequestCount; }
  bool moveBtnBannerPending() const { return isMoveBtnBanner; }

 private:
  // The kit is initialised and init() has chosen an agent (an error line when it has not).
  bool ready() const;
  bool checkShowAdTime();
  bool checkInsertAdTime();
  void handIntersititial(QoAdParame& param);
  std::function<void()> guarded(std::function<void()> fn) const;
  void rewardSettled(const RewardVideoCallBack* request);
  void rewardTimedOut(const RewardVideoCallBackPtr& request, const RewardVideoCallBackPtr& callback,
                      bool& expired);
  void lateRewardAnswer(const RewardVideoCallBack* request, const char* outcome);
  void clearRewardTimer();
  void openFullScreen(std::function<void()> open);
  void openHeldFullScreen();
  void dropDelayedMoveBtnBanner();

  static std::map<KitPlatform, AgentFactory>& agentFactories();

  std::unique_ptr<AdAgent> adAgent;
  RewardVideoCallBackPtr rewardInFlight_;  // the one rewarded request awaiting its answer
  int32_t rewardTimer_ = -1;  // its time-out, then the wait for a timed-out request's answer
  std::vector<int32_t> delayedFullScreen_;  // timers of interstitials waiting for their delay
  std::vector<std::function<void()>> heldFullScreen_;  // waiting for the finger to lift
  int32_t fingerPoll_ = -1;                            // timer that watches for the lift
  std::optional<int64_t> _insertLastShowTime;
  int32_t moveBtnBannerShowCount = 0;
  int32_t moveBtnBannerRequestCount = 0;
  bool isMoveBtnBanner = false;
  int32_t moveBtnBannerTimer_ = -1;  // the delayed banner of the move-button strategy
  engine::Ref<engine::GameObject> moveButton;
  std::shared_ptr<char> life_ = std::make_shared<char>(0);
};

}  // namespace qo
