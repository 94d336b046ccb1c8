#include "platform/android/simulated_host.h"

#include <fstream>
#include <sstream>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/json/json.h"
#include "platform/settings/settings.h"

namespace android {

SimulatedHostOptions SimulatedHostOptions::fromSettings() {
  SimulatedHostOptions o;
  o.configFile = settings::getString("android.config_file", o.configFile);
  o.videoDelaySeconds =
      static_cast<float>(settings::getNumber("android.video_delay_seconds", o.videoDelaySeconds));
  o.videoCode = static_cast<int>(settings::getNumber("android.video_code", o.videoCode));
  o.videoMsg = settings::getString("android.video_msg", o.videoMsg);
  o.messageObject = settings::getString("android.message_object", o.messageObject);
  return o;
}

SimulatedAndroidHost::SimulatedAndroidHost(SimulatedHostOptions options)
    : options_(std::move(options)) {}

void SimulatedAndroidHost::record(HostCall call) {
  engine::log::info("[host] " + call.text());
  calls_.push_back(std::move(call));
}

int SimulatedAndroidHost::count(const std::string& name) const {
  int n = 0;
  for (const auto& c : calls_) n += c.name == name;
  return n;
}

std::string SimulatedAndroidHost::getLocalConfig() {
  record({"getLocalConfig", {}});
  std::ifstream in(options_.configFile, std::ios::binary);
  if (!in) {
    engine::log::error("[host] getLocalConfig: cannot read " + options_.configFile);
    return "";
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void SimulatedAndroidHost::showBanner(const std::string& placementJson) {
  record({"showBanner", {placementJson}});
}
void SimulatedAndroidHost::hideBanner(const std::string& empty) {
  record({"hideBanner", {empty}});
}
void SimulatedAndroidHost::showInterstitial() {
  record({"showInterstitial", {}});
}
void SimulatedAndroidHost::showFullScreenVideo() {
  record({"showFullScreenVideo", {}});
}

void SimulatedAndroidHost::showVideo() {
  record({"showVideo", {}});
  if (!engine::Engine::hasCurrent()) {
    engine::log::error("[host] showVideo: no engine to answer through");
    return;
  }
  pt::Json answer = pt::Json::object();
  answer["code"] = options_.videoCode;
  answer["msg"] = options_.videoMsg;
  postMessage(engine::Engine::current(), options_.messageObject, "rewardVideoAdCallBack",
              answer.dump(), options_.videoDelaySeconds);
}

void SimulatedAndroidHost::showNativeIcon(const std::string& placementJson) {
  record({"showNativeIcon", {placementJson}});
}
void SimulatedAndroidHost::hideNativeIcon() {
  record({"hideNativeIcon", {}});
}
void SimulatedAndroidHost::showNativeMoreGame() {
  record({"showNativeMoreGame", {}});
}
void SimulatedAndroidHost::showPrivacyAgreement() {
  record({"showPrivacyAgreement", {}});
}
void SimulatedAndroidHost::vibrateShort() {
  record({"vibrateShort", {}});
}
void SimulatedAndroidHost::vibrateLong() {
  record({"vibrateLong", {}});
}
void SimulatedAndroidHost::gameExit() {
  record({"gameExit", {}});
}
void SimulatedAndroidHost::showRealNameAuthPanel(const std::string& empty) {
  record({"showRealNameAuthPanel", {empty}});
}
void SimulatedAndroidHost::eventLevel(int32_t level, const std::string& status) {
  record({"eventLevel", {level, status}});
}
void SimulatedAndroidHost::eventWithName(const std::string& name) {
  record({"eventWithName", {name}});
}
void SimulatedAndroidHost::eventWithNameAndstringValue(const std::string& name,
                                                       const std::string& value) {
  record({"eventWithNameAndstringValue", {name, value}});
}
void SimulatedAndroidHost::eventWithNameAndIntValue(const std::string& name, float value) {
  record({"eventWithNameAndIntValue", {name, value}});
}
void SimulatedAndroidHost::eventWithNameAndJsonValue(const std::string& name,
                                                     const std::string& jsonText) {
  record({"eventWithNameAndJsonValue", {name, jsonText}});
}

SimulatedAndroidHost& installSimulatedHost() {
  auto h = std::make_unique<SimulatedAndroidHost>();
  SimulatedAndroidHost& ref = *h;
  setHost(std::move(h));
  return ref;
}

}  // namespace android
