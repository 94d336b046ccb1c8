// A thin wrapper of the persistent store (store::current()). Every set is flushed at once.
#pragma once

#include <cstdint>
#include <string>

namespace qo {

class QOLocalStorage {
 public:
  static void setIntItem(const std::string& key, int32_t value);
  static void setStringItem(const std::string& key, const std::string& value);
  static void setFloatItem(const std::string& key, float value);
  // The stored value, or `fallback` when the key is absent.
  static int32_t getIntItem(const std::string& key, int32_t fallback = 0);
  static std::string getStringItem(const std::string& key, const std::string& fallback = "");
  static float getFloatItem(const std::string& key, float fallback = 0.0f);
};

}  // namespace qo
