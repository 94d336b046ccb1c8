/*
 * Runs the analytics login at start-up and collects device information through a chain of SDK
 * calls, some of which answer later. The JSON object and the callback travel along that chain, so
 * no request state is kept in the tool apart from the last system information. Continuations hold
 * a weak copy of life_ and stop when it has expired. A failed WeChat login still reports success,
 * because the device fields are already written; only wx_code is absent.
 */
#include "kit/tools/QoToolWechat.h"

#include <exception>

#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QOLocalStorage.h"
#include "kit/core/QoConstant.h"
#include "kit/core/QoUtils.h"
#include "kit/tools/QoToolFactory.h"

namespace qo {

namespace {

const char* const kDeviceInfoDone = "微信获取设备信息完成";

// A WeChat login code is a one-time credential for the player's session: log lines show only
// that one arrived.
std::string maskedCode(const std::string& code) {
  return code.empty() ? std::string("(empty)") : std::string("***");
}

}  // namespace

void QoToolWechat::registerWithFactory() {
  QoToolFactory::setWechatToolBuilder([] { return std::make_shared<QoToolWechat>(); });
}

void QoToolWechat::init(const pt::Json&) {
  // Covers what is thrown while login itself runs; an exception from a callback that arrives later
  // passes outside this block.
  try {
    QoGameAnalytics::login([](bool ok, const std::string& text) {
      if (ok)
        QoUtils::showLog(QoLogType::Info, "微信获取服务器配置完成！");
      else if (text != QoGameAnalytics::kNoServerAddress) {  // that one was told already
        QoUtils::showLog(QoLogType::Error, "微信拉取服务器配置失败");
        // The reason on a line of its own: the login's Info lines are filtered until start-up
        // ends, so this is all a player's console shows of it.
        if (!text.empty()) QoUtils::showLog(QoLogType::Error, "登录失败原因 #erro:" + text);
      }
      // The facade is looked up when the login answers, since it may have gone in the meantime.
      if (QoUtils* facade = QoUtils::instance.get()) facade->emitServerInit();
    });
  } catch (const std::exception& e) {
    QoUtils::showLog(QoLogType::Error, std::string("微信登录启动异常 #msg=") + e.what());
  }
}

void QoToolWechat::vibrate(VibrateType type) {
  const bool isShort = type == VibrateType::Short;
  if (wechat::WechatSdk* sdk = wechat::sdk()) {
    if (isShort)
      sdk->vibrateShort();
    else
      sdk->vibrateLong();
  }
  QoToolBase::vibrate(type);
}

std::string QoToolWechat::osVersionRelease(const std::string& system) {
  // Only the first blank counts: "iOS 13 beta" gives "13 beta", and a text whose first blank is
  // its last character gives an empty string.
  const auto blank = system.find(' ');
  return blank == std::string::npos ? system : system.substr(blank + 1);
}

void QoToolWechat::getDeviceInfo(std::shared_ptr<pt::Json> info, QoResultCallBack callBack) {
  wechat::WechatSdk* sdk = wechat::sdk();
  if (!sdk) {
    QoUtils::showLog(QoLogType::Error, "微信SDK不可用，无法获取设备信息");
    if (callBack) callBack(false, "微信SDK不可用");
    return;
  }
  // The token expires with the tool, so the continuation must test it before it uses this. The
  // SDK's result code is ignored.
  std::weak_ptr<char> alive = life_;
  sdk->initSDK([this, alive, info = std::move(info), callBack = std::move(callBack)](int) {
    if (alive.expired()) return;
    readDeviceInfo(info, callBack);
  });
}

void QoToolWechat::readDeviceInfo(std::shared_ptr<pt::Json> info, QoResultCallBack callBack) {
  // Asked for again, because the SDK could have been removed between the request and this
  // continuation.
  wechat::WechatSdk* sdk = wechat::sdk();
  if (!sdk) {
    if (callBack) callBack(false, "微信SDK不可用");
    return;
  }
  systemInfo_ = sdk->getSystemInfoSync();
  const wechat::SystemInfo& s = *systemInfo_;
  // A caller that passes no object still gets the callback; the fields then go into a temporary
  // object.
  if (!info) info = std::make_shared<pt::Json>(pt::Json::object());
  pt::Json& json = *info;
  json["device_model"] = s.model;
  json["device_manufactory"] = s.brand;
  json["screen_height"] = s.screenHeight;
  json["screen_width"] = s.screenWidth;
  json["language"] = s.language;
  json["os"] = s.platform;
  json["os_version_release"] = osVersionRelease(s.system);
  json["benchmarkLevel"] = s.benchmarkLevel;
  QoUtils::showLog(QoLogType::Info, "微信SDK初始化成功！");

  // A missing id reads as 0 and leads to the WeChat login; a stored id such as 42 skips it, and
  // the callback then runs before this method returns.
  const int32_t uid = QOLocalStorage::getIntItem(QoConstant::ST_KEY_UID, 0);
  if (uid <= 0) {
    // The continuations share ownership of the JSON object, which keeps it alive until the code is
    // written into it, and that happens before the callback reads it.
    std::weak_ptr<char> alive = life_;
    sdk->login(
        [alive, info, callBack](const std::string& code) {
          if (alive.expired()) return;
          QoUtils::showLog(QoLogType::Info, "微信登录成功：" + maskedCode(code));
          (*info)["wx_code"] = code;
          if (callBack) callBack(true, kDeviceInfoDone);
        },
        [alive, callBack](const std::string& message) {
          if (alive.expired()) return;
          if (callBack) callBack(true, kDeviceInfoDone);
          QoUtils::showLog(QoLogType::Info, "微信登录失败：" + message);
        });
  } else if (callBack) {
    callBack(true, kDeviceInfoDone);
  }
  // The text is built only when it will be shown, and from the system information instead of the
  // JSON object, so the login code is not part of it.
  if (QoUtils::logShown(QoLogType::Info))
    QoUtils::showLog(QoLogType::Info, "打印设备信息:" + jsonText(s.toJson()));
}

}  // namespace qo
