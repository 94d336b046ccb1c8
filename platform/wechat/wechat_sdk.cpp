/*
 * Holds the process-wide SDK in one owning slot, emptied by a registered process-state reset, and
 * turns the system information record into JSON.
 */
#include "platform/wechat/wechat_sdk.h"

#include "platform/engine/process_state.h"

namespace wechat {

namespace {

// Created on first use, so it works even when called during static initialisation.
std::unique_ptr<WechatSdk>& sdkSlot() {
  static std::unique_ptr<WechatSdk> slot;
  return slot;
}

}  // namespace

pt::Json SystemInfo::toJson() const {
  pt::Json j = pt::Json::object();
  j["model"] = model;
  j["brand"] = brand;
  j["screenWidth"] = screenWidth;
  j["screenHeight"] = screenHeight;
  j["language"] = language;
  j["platform"] = platform;
  j["system"] = system;
  j["benchmarkLevel"] = benchmarkLevel;
  return j;
}

WechatSdk* sdk() {
  return sdkSlot().get();
}

// Destroys the SDK held before, so pointers obtained earlier from sdk() become invalid.
void setSdk(std::unique_ptr<WechatSdk> s) {
  sdkSlot() = std::move(s);
}

namespace {
// Back to a fresh launch between games in one process (tests, benchmarks).
[[maybe_unused]] const bool kProcessStateRegistered =
    engine::registerProcessStateReset("wechat sdk", [] { setSdk(nullptr); });
}  // namespace

}  // namespace wechat
