#include "kit/ads/QoAdAgentNativeAndroid.h"

#include "kit/ads/QoAdManager.h"
#include "kit/core/QoConstant.h"
#include "kit/core/QoUtils.h"

namespace qo {

QoAdAgentSkeleton::Variant QoAdAgentNativeAndroid::androidVariant() {
  Variant v;
  v.switchLog = Variant::SwitchLog::Console;
  v.timedInterstitialWithoutEntries = true;
  v.intervalAsFloat = false;
  v.iconRecordTakesScreen = true;
  return v;
}

QoAdAgentNativeAndroid::QoAdAgentNativeAndroid() : QoAdAgentSkeleton(androidVariant()) {}

void QoAdAgentNativeAndroid::registerWithManager() {
  QoAdManager::setAgentFactory(KitPlatform::Android,
                               [] { return std::make_unique<QoAdAgentNativeAndroid>(); });
}

void QoAdAgentNativeAndroid::init() {
  // The handle is looked up again at each call (android::host()), so a host replaced later
  // is never reached through a stale pointer; init decides whether calls are made at all.
  hostClassFound_ = android::hostClass(QoConstant::JniClassName) != nullptr;
  if (!hostClassFound_)
    QoUtils::showLog(QoLogType::Info,
                     "erro JNI类没有找到！ #msg=class " + QoConstant::JniClassName + " not found");
}

android::AndroidHost* QoAdAgentNativeAndroid::hostClass() {
  return hostClassFound_ ? android::hostClass(QoConstant::JniClassName) : nullptr;
}

void QoAdAgentNativeAndroid::showReardVideo(RewardVideoCallBackPtr callback) {
  if (auto* host = hostClass()) {
    host->showVideo();  // the host's answer completes the request through the manager
    return;
  }
  // No host will ever answer: the requester hears it now instead of waiting for good.
  QoUtils::showLog(QoLogType::Error,
                   "找不到安卓原生类 " + QoConstant::JniClassName + "，激励视频无法播放");
  if (callback) callback->fail("激励视频加载失败！");
}

void QoAdAgentNativeAndroid::showIntersititialVideoAd() {
  if (auto* host = hostClass()) host->showFullScreenVideo();
}

void QoAdAgentNativeAndroid::showBannerTimerTask(int32_t location, bool isTimeRefresh) {
  if (auto* host = hostClass())
    host->showBanner(jsonText(QoAdParame(location, isTimeRefresh).toJson()));
}

void QoAdAgentNativeAndroid::removeBanner() {
  if (auto* host = hostClass()) host->hideBanner("");
}

void QoAdAgentNativeAndroid::presentIntersititial(QoAdParame&) {
  if (auto* host = hostClass()) host->showInterstitial();
}

void QoAdAgentNativeAndroid::presentNativeIcon(QoAdParame& param, bool) {
  if (auto* host = hostClass()) host->showNativeIcon(jsonText(param.toJson()));
}

void QoAdAgentNativeAndroid::removeNativeIcon() {
  if (auto* host = hostClass()) host->hideNativeIcon();
}

}  // namespace qo
