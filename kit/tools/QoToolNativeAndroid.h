// The Android tool: the kit's start-up on Android (the document came from the host, so init
// fires the server-initialised event at once and no analytics login is made) and the platform
// features as static calls on the Android host, each after the log line every tool writes.
#pragma once

#include <cstdint>
#include <string>

#include "kit/tools/QoToolBase.h"

namespace qo {

class QoToolNativeAndroid : public QoToolBase {
 public:
  // Reads the two report base addresses from the settings "android.stat_url" and
  // "android.report_url" (empty when unset; nothing in the kit uses them).
  QoToolNativeAndroid();

  void init(const pt::Json& document) override;
  void jumpMoreGame() override;             // host "showNativeMoreGame"
  void jumpPravicy() override;              // host "showPrivacyAgreement"
  void exitGame() override;                 // host "gameExit"
  void vibrate(VibrateType type) override;  // host "vibrateShort" or "vibrateLong"
  // Never calls back: the Android build makes no analytics login.
  void getDeviceInfo(std::shared_ptr<pt::Json>, QoResultCallBack) override {}
  void showQoRealNameAuthPanel() override;  // host "showRealNameAuthPanel"("")

  // Outside the contract; nothing in the kit calls them. ReportLevel makes the host call
  // "eventLevel"(level, status).
  void ReportLevel(const std::string& levelStatus, int32_t level);
  void sendEvent(const std::string&) {}

  // The maker's statistics and report addresses (web addresses ending in "gss?").
  std::string statUrl;
  std::string reportUrl;
};

}  // namespace qo
