/*
 * Stands in for an ad platform by drawing views on the kit's facade and answering rewarded videos
 * itself. The show and remove hooks fetch the views anew at each call, so without a facade they do
 * nothing.
 */
#include "kit/ads/QoAdAgentDebug.h"

#include "kit/ads/QoNativeViews.h"
#include "kit/core/QoUtils.h"

namespace qo {

namespace {

// The views of the facade that started the kit, or null.
QoNativeAdViews* views() {
  QoUtils* facade = QoUtils::instance.get();
  return facade ? &QoNativeAdViews::on(*facade) : nullptr;
}

}  // namespace

void QoAdAgentDebug::showReardVideo(RewardVideoCallBackPtr callback) {
  // A requester must set its own state before asking, as the answer comes inside its call.
  if (callback) callback->success();
}

void QoAdAgentDebug::showBannerTimerTask(int32_t, bool) {
  if (QoNativeAdViews* v = views()) v->createNativeBanner();
}

void QoAdAgentDebug::removeBanner() {
  if (QoNativeAdViews* v = views()) v->destroyBanner();
}

void QoAdAgentDebug::presentIntersititial(QoAdParame&) {
  if (QoNativeAdViews* v = views()) v->createNativeIntersitial();
}

void QoAdAgentDebug::presentNativeIcon(QoAdParame& param, bool) {
  if (QoNativeAdViews* v = views()) v->createNativeIcon(param);
}

void QoAdAgentDebug::removeNativeIcon() {
  if (QoNativeAdViews* v = views()) v->destroyNativeIcon();
}

}  // namespace qo
