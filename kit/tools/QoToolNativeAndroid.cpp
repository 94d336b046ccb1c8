/*
 * Carries out the platform features by looking up the Android host for each call and invoking one
 * method on it. If the lookup fails, an error line names the call and the feature ends there,
 * without an exception. The log line comes first, so a request is recorded even when no host
 * answers. Start-up touches no host and goes only through the facade.
 */
#include "kit/tools/QoToolNativeAndroid.h"

#include <exception>
#include <stdexcept>

#include "kit/core/QoConstant.h"
#include "kit/core/QoUtils.h"
#include "platform/android/android_host.h"
#include "platform/settings/settings.h"

namespace qo {

namespace {

// The host, or null with an error line naming the call that could not be made.
android::AndroidHost* host(const char* call) {
  // Looked up for each call and not kept, because setHost destroys the old host when it installs
  // another.
  android::AndroidHost* h = android::hostClass(QoConstant::JniClassName);
  if (!h)
    QoUtils::showLog(QoLogType::Error,
                     "找不到安卓原生类 " + QoConstant::JniClassName + "，无法调用 " + call);
  return h;
}

}  // namespace

QoToolNativeAndroid::QoToolNativeAndroid()
    : statUrl(settings::getString("android.stat_url", "")),
      reportUrl(settings::getString("android.report_url", "")) {}

void QoToolNativeAndroid::init(const pt::Json&) {
  try {
    QoUtils* facade = QoUtils::instance.get();
    // Throwing here sends a missing facade to the same log line as a standard exception from
    // emitServerInit.
    if (!facade) throw std::runtime_error("kit facade not started");
    facade->emitServerInit();
  } catch (const std::exception& e) {
    QoUtils::showLog(QoLogType::Info,
                     std::string("erro 初始化安卓端工具类异常！ #msg=") + e.what());
  }
}

void QoToolNativeAndroid::jumpMoreGame() {
  QoToolBase::jumpMoreGame();
  if (auto* h = host("showNativeMoreGame")) h->showNativeMoreGame();
}

void QoToolNativeAndroid::jumpPravicy() {
  QoToolBase::jumpPravicy();
  if (auto* h = host("showPrivacyAgreement")) h->showPrivacyAgreement();
}

void QoToolNativeAndroid::exitGame() {
  QoToolBase::exitGame();
  if (auto* h = host("gameExit")) h->gameExit();
}

void QoToolNativeAndroid::vibrate(VibrateType type) {
  QoToolBase::vibrate(type);
  if (type == VibrateType::Short) {
    if (auto* h = host("vibrateShort")) h->vibrateShort();
  } else {
    if (auto* h = host("vibrateLong")) h->vibrateLong();
  }
}

void QoToolNativeAndroid::showQoRealNameAuthPanel() {
  QoUtils::showLog(QoLogType::Info, "调用原生实名制认证弹窗");
  if (auto* h = host("showRealNameAuthPanel")) h->showRealNameAuthPanel("");
}

void QoToolNativeAndroid::ReportLevel(const std::string& levelStatus, int32_t level) {
  QoUtils::showLog(QoLogType::Info,
                   "关卡上报：#levelStatus=" + levelStatus + " #level=" + std::to_string(level));
  // The host takes the level first and the status second, the reverse of this method's parameters.
  if (auto* h = host("eventLevel")) h->eventLevel(level, levelStatus);
}

}  // namespace qo
