#include "kit/tools/QoToolDebug.h"

#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoUtils.h"

namespace qo {

void QoToolDebug::init(const pt::Json&) {
  QoGameAnalytics::login([](bool ok, const std::string& text) {
    if (ok)
      QoUtils::showLog(QoLogType::Info, "测试模式拉取配置成功");
    else  // the reason, since the login's own Info lines are filtered before start-up ends
      QoUtils::showLog(QoLogType::Error, "测试模式拉取配置失败 #erro:" + text);
    if (QoUtils* facade = QoUtils::instance.get()) facade->emitServerInit();
  });
}

void QoToolDebug::jumpMoreGame() {
  QoUtils::showLog(QoLogType::Info, "点击了更多游戏挂件");
}

void QoToolDebug::jumpPravicy() {
  QoUtils::showLog(QoLogType::Info, "点击了隐私协议挂件");
}

void QoToolDebug::exitGame() {
  QoUtils::showLog(QoLogType::Info, "调用退出游戏功能");
}

void QoToolDebug::vibrate(VibrateType type) {
  QoUtils::showLog(QoLogType::Info, type == VibrateType::Short ? "调用了短震动" : "调用了长震动");
}

void QoToolDebug::getDeviceInfo(std::shared_ptr<pt::Json>, QoResultCallBack callBack) {
  if (callBack) callBack(true, "测试模式获取设备信息完成");
}

void QoToolDebug::ReportLevel(const std::string& levelStatus, int32_t level) {
  QoUtils::showLog(QoLogType::Info, "关卡上报：#levelStatus=" + levelStatus +
                                        " #level=" + std::to_string(level) + "，成功！");
}

}  // namespace qo
