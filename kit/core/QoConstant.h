// Constants shared across the kit.
#pragma once

#include <string>

namespace qo {

struct QoConstant {
  // The Android host class whose static methods the kit calls.
  static inline const std::string JniClassName = "aa.b.c.a";
  // Persistent-store key of the server's user id.
  static inline const std::string ST_KEY_UID = "st_key_uid";
  // Persistent-store key read for the device UUID.
  static inline const std::string ST_KEY_UUID = "st_key_uuid";
};

}  // namespace qo
