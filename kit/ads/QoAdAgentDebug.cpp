#include "kit/ads/QoAdAgentDebug.h"

#include "kit/core/QoUtils.h"

namespace qo {

void QoAdAgentDebug::showReardVideo(RewardVideoCallBackPtr callback) {
  if (callback) callback->success();
}

void QoAdAgentDebug::showBannerTimerTask(int32_t, bool) {
  if (QoUtils* facade = QoUtils::instance.get()) facade->createNativeBanner();
}

void QoAdAgentDebug::removeBanner() {
  if (QoUtils* facade = QoUtils::instance.get()) facade->destroyBanner();
}

void QoAdAgentDebug::presentIntersititial(QoAdParame&) {
  if (QoUtils* facade = QoUtils::instance.get()) facade->createNativeIntersitial();
}

void QoAdAgentDebug::presentNativeIcon(QoAdParame& param, bool) {
  if (QoUtils* facade = QoUtils::instance.get()) facade->createNativeIcon(param);
}

void QoAdAgentDebug::removeNativeIcon() {
  if (QoUtils* facade = QoUtils::instance.get()) facade->destroyNativeIcon();
}

}  // namespace qo
