// The WeChat mini-game tool. Its init runs the analytics login and fires the server-initialised
// event when the login completes, whatever the outcome. The device information sent with the
// login comes from the WeChat SDK (wechat::sdk()): SDK initialisation, then the system
// information, then, unless a server user id is already stored, a WeChat login whose code is
// added as "wx_code". Vibration goes to the SDK; the other features are only logged (QoToolBase).
// SDK continuations that arrive after the tool is gone do nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "kit/tools/QoToolBase.h"
#include "platform/wechat/wechat_sdk.h"

namespace qo {

class QoToolWechat : public QoToolBase {
 public:
  void init(const pt::Json& document) override;
  // Vibrates through the SDK, then logs as every tool does.
  void vibrate(VibrateType type) override;
  // Writes "device_model", "device_manufactory", "screen_height", "screen_width", "language",
  // "os", "os_version_release", "benchmarkLevel" (and "wx_code" after a WeChat login) into
  // `info`, then calls back (true, "微信获取设备信息完成") once, in a later frame. Without an SDK
  // it calls back (false, ...) at once.
  void getDeviceInfo(std::shared_ptr<pt::Json> info, QoResultCallBack callBack) override;

  // The system information read by the last getDeviceInfo.
  const std::optional<wechat::SystemInfo>& systemInfo() const { return systemInfo_; }

  // The operating-system text without everything up to and including its first blank; the
  // whole text when it has none ("Android 10.0.1" gives "10.0.1").
  static std::string osVersionRelease(const std::string& system);

  // Lets the tool factory build this tool for the WeChat platform.
  static void registerWithFactory();

 private:
  void readDeviceInfo(std::shared_ptr<pt::Json> info, QoResultCallBack callBack);

  std::optional<wechat::SystemInfo> systemInfo_;
  std::shared_ptr<char> life_ = std::make_shared<char>(0);
};

}  // namespace qo
