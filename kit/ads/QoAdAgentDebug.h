// The advert agent of the desktop and editor builds: it draws its own banner, interstitial and
// icon from the facade's templates (self-drawn views) and grants every rewarded video at once,
// so the game's flows run without a platform. Interstitial videos and custom adverts do nothing.
#pragma once

#include "kit/ads/QoAdAgentSkeleton.h"

namespace qo {

class QoAdAgentDebug : public QoAdAgentSkeleton {
 public:
  QoAdAgentDebug() : QoAdAgentSkeleton(debugVariant()) {}

  void init() override {}
  // Calls onSuccess before returning; nothing is shown or reported.
  void showReardVideo(RewardVideoCallBackPtr callback) override;
  void showIntersititialVideoAd() override {}
  void showCustomAd(QoAdParame&) override {}
  void hideCustomAd(int32_t) override {}

 protected:
  void showBannerTimerTask(int32_t location, bool isTimeRefresh) override;
  void removeBanner() override;
  void presentIntersititial(QoAdParame& param) override;
  void presentNativeIcon(QoAdParame& param, bool isTimeRefresh) override;
  void removeNativeIcon() override;
};

}  // namespace qo
