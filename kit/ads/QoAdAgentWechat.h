// The advert agent of the WeChat mini-game build. The rewarded video is live: initAdConfig
// creates the platform's rewarded video advert for "reward_video_pos_id" and registers its
// error, close and load listeners; each step of its life goes to the ad event queue as a
// REWARD_VIDEO event, and the close listener decides the reward. Banners, interstitials and
// custom adverts pass through the shared switches and timers and then reach the facade's
// quick-game hooks (which do nothing); the floating icon only runs its refresh timer.
// Listeners and continuations arrive later on the main thread; after the agent is gone they do
// nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kit/ads/QoAdAgentSkeleton.h"
#include "platform/wechat/wechat_sdk.h"

namespace qo {

class QoAdAgentWechat : public QoAdAgentSkeleton {
 public:
  QoAdAgentWechat();

  // The agent's variant of the shared steps (raw switches in the kit log, integer period).
  static Variant wechatVariant();
  // Lets the ad manager pick this agent on WeChat.
  static void registerWithManager();

  void init() override {}
  // Plays the rewarded video. The callback (may be null) replaces any request still waiting;
  // it hears back once: from the close listener, the error listener or a failed show. A close
  // answers the request whose video was shown: while a later request still waits for its own
  // show, the close of an earlier video ends the earlier request (only logged by the manager
  // once that one has timed out) and leaves the later one waiting.
  void showReardVideo(RewardVideoCallBackPtr callback) override;
  void showIntersititialVideoAd() override {}
  // The record's JSON text goes to the quick-game hook.
  void showCustomAd(QoAdParame& param) override;
  void hideCustomAd(int32_t location) override;

  const std::shared_ptr<wechat::RewardedVideoAd>& rewardedVideoAd() const {
    return rewardedVideoAd_;
  }
  // The request waiting for its result, or null.
  const RewardVideoCallBackPtr& rewardVideoCallBack() const { return rewardVideoCallBack_; }

 protected:
  void showBannerTimerTask(int32_t location, bool isTimeRefresh) override;
  void removeBanner() override;
  void presentIntersititial(QoAdParame& param) override;
  void presentNativeIcon(QoAdParame&, bool) override {}
  void removeNativeIcon() override {}
  // The rewarded video set-up.
  void afterInitAdConfig() override;

 private:
  // Takes the waiting request out of the agent; null when none waits.
  RewardVideoCallBackPtr takeWaiting();

  std::shared_ptr<wechat::RewardedVideoAd> rewardedVideoAd_;
  // Adverts replaced by a later initAdConfig while a request waited: one of them may be
  // playing, and freeing it would end its video without a close, leaving the request waiting
  // for good. They are kept, listeners and all, until no request waits.
  std::vector<std::shared_ptr<wechat::RewardedVideoAd>> retired_;
  RewardVideoCallBackPtr rewardVideoCallBack_;
  // The request whose video the platform has shown and not yet closed. A close belongs to it:
  // a close that comes while a later request waits for its show ends this one instead.
  RewardVideoCallBackPtr playing_;
  std::shared_ptr<char> alive_ = std::make_shared<char>(0);
};

}  // namespace qo
