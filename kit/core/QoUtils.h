// The service kit facade: start-up, the configuration getters, the kit log and the forwards
// to the platform tool. All state is process-wide; everything runs on the main thread.
#pragma once

#include <string>

#include "kit/core/QoLogType.h"

namespace qo {

class QoUtils {
 public:
  // The kit log: "[QoCommon]:" + message. Outside the editor only Error lines pass until the
  // kit is initialised; afterwards Info and Warn pass only when "show_log_to_console" is on.
  static void showLog(QoLogType type, const std::string& message);
};

}  // namespace qo
