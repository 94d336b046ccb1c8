#include "kit/core/QoUtils.h"

#include "platform/engine/log.h"

namespace qo {

void QoUtils::showLog(QoLogType type, const std::string& message) {
  const std::string line = "[QoCommon]:" + message;
  if (type == QoLogType::Info)
    engine::log::info(line);
  else
    engine::log::error(line);
}

}  // namespace qo
