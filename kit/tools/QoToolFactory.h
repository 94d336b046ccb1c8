// Builds the platform tool the kit's start-up asks for: the Android tool, the WeChat tool
// (from the builder the WeChat module registers), or the desktop tool. registerWithKit() hands
// create() to the facade (QoUtils::setToolFactory) and registers the WeChat tool's builder; the
// application calls it once before the facade object is created.
#pragma once

#include <functional>
#include <memory>

#include "kit/core/QoTool.h"

namespace qo {

class QoToolFactory {
 public:
  // The tool of `kind`; null for WeChat while no WeChat builder is registered (logged).
  static std::shared_ptr<QoTool> create(QoToolKind kind);
  static void registerWithKit();
  // The WeChat module's builder of its tool.
  static void setWechatToolBuilder(std::function<std::shared_ptr<QoTool>()> builder);

 private:
  static inline std::function<std::shared_ptr<QoTool>()> wechatBuilder_;
};

}  // namespace qo
