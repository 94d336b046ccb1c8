/*
 * Forwards typed reads and writes to whichever store is current at the time of the call, and keeps
 * no state of its own.
 */
#include "kit/core/QOLocalStorage.h"

#include "platform/store/store.h"

namespace qo {

void QOLocalStorage::setIntItem(const std::string& key, int32_t value) {
  store::current().setInt(key, value);
  // The flush belongs to this one set, so ten sets in a row cost ten flushes.
  store::current().flush();
}

void QOLocalStorage::setStringItem(const std::string& key, const std::string& value) {
  store::current().setString(key, value);
  store::current().flush();
}

void QOLocalStorage::setFloatItem(const std::string& key, float value) {
  store::current().setFloat(key, value);
  store::current().flush();
}

int32_t QOLocalStorage::getIntItem(const std::string& key, int32_t fallback) {
  // This wrapper does not write the fallback back under the key.
  return store::current().getInt(key, fallback);
}

std::string QOLocalStorage::getStringItem(const std::string& key, const std::string& fallback) {
  return store::current().getString(key, fallback);
}

float QOLocalStorage::getFloatItem(const std::string& key, float fallback) {
  return store::current().getFloat(key, fallback);
}

}  // namespace qo
