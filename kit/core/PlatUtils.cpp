/*
 * Answers platform questions by comparing the current engine's platform with one value on each
 * call; nothing is cached here.
 */
#include "kit/core/PlatUtils.h"

#include "platform/engine/engine.h"

namespace qo {

namespace {
bool enginePlatformIs(engine::Platform p) {
  // The order matters: current() is reached only once an engine exists. Before that every test is
  // false and platform() yields Desktop.
  return engine::Engine::hasCurrent() && engine::Engine::current().platform() == p;
}
}  // namespace

bool PlatUtils::isAndroid() {
  return enginePlatformIs(engine::Platform::Android);
}

bool PlatUtils::isDebug() {
  return enginePlatformIs(engine::Platform::Editor);
}

bool PlatUtils::isWechat() {
  return enginePlatformIs(engine::Platform::Wechat);
}

KitPlatform PlatUtils::platform() {
  if (isAndroid()) return KitPlatform::Android;
  if (isWechat()) return KitPlatform::Wechat;
  return KitPlatform::Desktop;
}

}  // namespace qo
