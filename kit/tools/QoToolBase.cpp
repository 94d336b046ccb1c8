/*
 * Gives each platform feature a default that only writes an info line, so a derived tool can call
 * it before or after its own platform call.
 */
#include "kit/tools/QoToolBase.h"

#include "kit/core/QoUtils.h"

namespace qo {

void QoToolBase::jumpMoreGame() {
  QoUtils::showLog(QoLogType::Info, "点击了更多游戏挂件");
}

void QoToolBase::jumpPravicy() {
  QoUtils::showLog(QoLogType::Info, "点击了隐私协议挂件");
}

void QoToolBase::exitGame() {
  QoUtils::showLog(QoLogType::Info, "调用退出游戏功能");
}

void QoToolBase::vibrate(VibrateType type) {
  QoUtils::showLog(QoLogType::Info, type == VibrateType::Short ? "调用了短震动" : "调用了长震动");
}

}  // namespace qo
