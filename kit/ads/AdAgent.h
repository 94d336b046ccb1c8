// The contract between the ad manager and one platform advert back-end. The manager applies the
// global policy (initialised kit, launch wait, interstitial interval and delay) and then calls
// exactly one agent, chosen at start-up; the agent applies the per-location switches, runs its
// refresh timers and shows or hides the advert by the platform's means. Main thread only.
#pragma once

#include <cstdint>

#include "kit/ads/QoAdParame.h"
#include "kit/ads/QoAdTypes.h"
#include "platform/engine/object.h"

namespace qo {

class AdAgent {
 public:
  virtual ~AdAgent() = default;
  virtual void init() = 0;
  virtual void showBannerAd(QoAdParame& param) = 0;
  virtual void hideBannerAd() = 0;
  virtual void showIntersititialAd(QoAdParame& param) = 0;
  // `callback` may be null (a request nobody waits for).
  virtual void showReardVideo(RewardVideoCallBackPtr callback) = 0;
  // Every agent of this kit returns null.
  virtual engine::GameObject* showNativeIcon(QoAdParame& param) = 0;
  virtual void hideNativeIcon() = 0;
  virtual void showIntersititialVideoAd() = 0;
  // Loads the per-location switches and starts the timed interstitial; runs once, when the
  // server-initialised event fires.
  virtual void initAdConfig() = 0;
  virtual void showCustomAd(QoAdParame& param) = 0;
  virtual void hideCustomAd(int32_t location) = 0;
};

}  // namespace qo
