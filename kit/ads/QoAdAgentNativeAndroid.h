// The advert agent of the Android build. The host layer shows the adverts: after the shared
// switches and timers every decision becomes a static call on the host class "aa.b.c.a",
// banners and the icon carrying the placement record's JSON text. A rewarded video is the call
// "showVideo"; the host answers later with "rewardVideoAdCallBack" on the facade object, which
// completes the ad manager's stored callback. When the host class is missing at init every host
// call of this agent is skipped, and a rewarded video fails at once.
#pragma once

#include "kit/ads/QoAdAgentSkeleton.h"
#include "platform/android/android_host.h"

namespace qo {

class QoAdAgentNativeAndroid : public QoAdAgentSkeleton {
 public:
  QoAdAgentNativeAndroid();

  // The agent's variant of the shared steps (raw switches on the engine console).
  static Variant androidVariant();
  // Lets the ad manager pick this agent on Android.
  static void registerWithManager();

  // Looks up the host class; logs "erro JNI类没有找到！ #msg=..." when it is missing.
  void init() override;
  // "showVideo"; the callback stays with the ad manager until the host answers. Without the
  // host class: an error line and onFail("激励视频加载失败！") at once.
  void showReardVideo(RewardVideoCallBackPtr callback) override;
  // "showFullScreenVideo"; no per-location switch applies.
  void showIntersititialVideoAd() override;
  void showCustomAd(QoAdParame&) override {}
  void hideCustomAd(int32_t) override {}

  // Whether init found the host class (shared by every Android agent of the process).
  static bool hasHostClass() { return hostClassFound_; }

 protected:
  // "showBanner" with a fresh record (location, refresh flag).
  void showBannerTimerTask(int32_t location, bool isTimeRefresh) override;
  // "hideBanner" with an empty string.
  void removeBanner() override;
  // "showInterstitial" without arguments.
  void presentIntersititial(QoAdParame& param) override;
  // "showNativeIcon" with the record.
  void presentNativeIcon(QoAdParame& param, bool isTimeRefresh) override;
  // "hideNativeIcon".
  void removeNativeIcon() override;

 private:
  // The host, or null when init did not find its class.
  static android::AndroidHost* hostClass();

  static inline bool hostClassFound_ = false;
};

}  // namespace qo
