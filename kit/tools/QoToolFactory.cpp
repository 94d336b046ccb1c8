/*
 * Turns a tool kind into a new tool. The Android and desktop tools are constructed directly, while
 * the WeChat tool comes from a builder kept in static state.
 */
#include "kit/tools/QoToolFactory.h"

#include "kit/core/QoUtils.h"
#include "kit/tools/QoToolDebug.h"
#include "kit/tools/QoToolNativeAndroid.h"
#include "kit/tools/QoToolWechat.h"

namespace qo {

std::shared_ptr<QoTool> QoToolFactory::create(QoToolKind kind) {
  switch (kind) {
    case QoToolKind::NativeAndroid:
      return std::make_shared<QoToolNativeAndroid>();
    case QoToolKind::Wechat:
      if (wechatBuilder_) return wechatBuilder_();
      QoUtils::showLog(QoLogType::Error, "未接入微信平台工具模块，不创建平台工具");
      return nullptr;
    case QoToolKind::Debug:
      return std::make_shared<QoToolDebug>();
  }
  return nullptr;
}

void QoToolFactory::registerWithKit() {
  // The builder is set before the facade receives create, so a WeChat request made through it
  // finds one.
  QoToolWechat::registerWithFactory();
  QoUtils::setToolFactory(&QoToolFactory::create);
}

void QoToolFactory::setWechatToolBuilder(std::function<std::shared_ptr<QoTool>()> builder) {
  wechatBuilder_ = std::move(builder);
}

}  // namespace qo
