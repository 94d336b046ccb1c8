#include "kit/tools/QoToolDebug.h"

#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoUtils.h"

namespace qo {

void QoToolDebug::init(const pt::Json&) {
  QoGameAnalytics::login([](bool ok, const std::string& text) {
    if (ok)
      QoUtils::showLog(QoLogType::Info, "测试模式拉取配置成功");
    else if (text != QoGameAnalytics::kNoServerAddress) {  // that one was told already
      QoUtils::showLog(QoLogType::Error, "测试模式拉取配置失败");
      // The reason on a line of its own: the login's Info lines are filtered until start-up
      // ends, so this is all a player's console shows of it.
      if (!text.empty()) QoUtils::showLog(QoLogType::Error, "登录失败原因 #erro:" + text);
    }
    if (QoUtils* facade = QoUtils::instance.get()) facade->emitServerInit();
  });
}

void QoToolDebug::getDeviceInfo(std::shared_ptr<pt::Json>, QoResultCallBack callBack) {
  if (callBack) callBack(true, "测试模式获取设备信息完成");
}

void QoToolDebug::ReportLevel(const std::string& levelStatus, int32_t level) {
  QoUtils::showLog(QoLogType::Info, "关卡上报：#levelStatus=" + levelStatus +
                                        " #level=" + std::to_string(level) + "，成功！");
}

}  // namespace qo
