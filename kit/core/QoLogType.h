// Level of a line of the kit log (QoUtils::showLog). The numbers are fixed.
#pragma once

#include <cstdint>

namespace qo {

enum class QoLogType : int32_t { Info = 0, Warn = 1, Error = 2 };

}  // namespace qo
