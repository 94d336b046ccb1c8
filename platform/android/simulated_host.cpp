/*
 * Each override first hands its name and arguments to record(), which logs them and appends them
 * to calls_; the advert calls then update shown_. Every show goes through show(), which drops the
 * old entry of that kind first, so shown_ holds at most one advert of a kind, while hide(),
 * visibleAds() and closeAd() take entries out. showVideo() also posts an answer through the
 * current engine, timed by the same delay option that ends the advert. Options are read when a
 * call needs them, so a change made through options() affects later calls, not an answer already
 * posted.
 */
#include "platform/android/simulated_host.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/json/json.h"
#include "platform/settings/settings.h"

namespace android {

namespace {

// A number setting that must be finite and lie in [low, high]; any other value is a warning
// naming the key and the value, and `fallback` is kept.
double boundedSetting(const char* key, double fallback, double low, double high) {
  std::string problem;
  const double v = settings::getBoundedNumber(key, fallback, low, high, &problem);
  if (!problem.empty()) engine::log::warning("[host] " + problem);
  return v;
}

}  // namespace

SimulatedHostOptions SimulatedHostOptions::fromSettings() {
  // Each built-in default is passed on as the fallback, so a setting that is absent leaves its
  // member as constructed.
  SimulatedHostOptions o;
  o.configFile = settings::getString("android.config_file", o.configFile);
  o.videoDelaySeconds = static_cast<float>(
      boundedSetting("android.video_delay_seconds", o.videoDelaySeconds, 0, 86400));
  // The limits are those of a 32-bit integer, which a double holds exactly, so the cast back to
  // int cannot overflow.
  o.videoCode = static_cast<int>(boundedSetting("android.video_code", o.videoCode,
                                                std::numeric_limits<int32_t>::min(),
                                                std::numeric_limits<int32_t>::max()));
  o.videoMsg = settings::getString("android.video_msg", o.videoMsg);
  o.messageObject = settings::getString("android.message_object", o.messageObject);
  return o;
}

SimulatedAndroidHost::SimulatedAndroidHost(SimulatedHostOptions options)
    : options_(std::move(options)) {}

void SimulatedAndroidHost::record(HostCall call) {
  // The text is built before the move, because a moved-from call no longer has dependable
  // contents.
  engine::log::info("[host] " + call.text());
  calls_.push_back(std::move(call));
}

int SimulatedAndroidHost::count(const std::string& name) const {
  int n = 0;
  for (const auto& c : calls_) n += c.name == name;
  return n;
}

std::string SimulatedAndroidHost::getLocalConfig() {
  // Recorded before the file is read, so a failed read still counts as a call.
  record({"getLocalConfig", {}});
  std::string why;
  std::optional<std::string> text = pt::readTextFile(options_.configFile, &why);
  // The reason goes to the log because the caller gets just an empty string, which is also what an
  // empty file gives.
  if (!text) {
    engine::log::error("[host] getLocalConfig: " + why);
    return "";
  }
  return *text;
}

namespace {

// The clock behind shownAt and the video countdown. Without a current engine it reads 0, so
// adverts can still be shown and listed.
double engineSeconds() {
  return engine::Engine::hasCurrent() ? engine::Engine::current().time().unscaledTime : 0.0;
}

// A placement record as text; a malformed one is kept as null (the advert takes its defaults).
pt::Json placementOf(const std::string& text) {
  auto j = pt::parseJson(text);
  return j ? std::move(*j) : pt::Json();
}

}  // namespace

const char* hostAdKindName(HostAd::Kind kind) {
  switch (kind) {
    case HostAd::Kind::Banner:
      return "banner";
    case HostAd::Kind::Icon:
      return "icon";
    case HostAd::Kind::Interstitial:
      return "interstitial";
    case HostAd::Kind::FullScreenVideo:
      return "full-screen video";
    case HostAd::Kind::RewardedVideo:
      return "rewarded video";
  }
  return "?";
}

void SimulatedAndroidHost::show(HostAd::Kind kind, pt::Json placement, float seconds) {
  hide(kind);  // one of each kind at a time: a new show replaces the old
  HostAd ad;
  ad.kind = kind;
  ad.placement = std::move(placement);
  ad.shownAt = engineSeconds();
  ad.seconds = seconds;
  ad.secondsLeft = seconds;
  // Since the old entry was erased, an advert shown again moves to the end of the list.
  shown_.push_back(std::move(ad));
}

void SimulatedAndroidHost::hide(HostAd::Kind kind) {
  std::erase_if(shown_, [kind](const HostAd& a) { return a.kind == kind; });
}

std::vector<HostAd> SimulatedAndroidHost::visibleAds() {
  // One clock reading serves both passes, so a video that survives the removal still has time
  // left. Shown at 10.0 with a delay of 1, it reports 0.75 at 10.25 and is gone at 11.0.
  double now = engineSeconds();
  std::erase_if(shown_, [now](const HostAd& a) {
    return a.kind == HostAd::Kind::RewardedVideo && now - a.shownAt >= a.seconds;
  });
  for (HostAd& a : shown_)
    if (a.kind == HostAd::Kind::RewardedVideo)
      a.secondsLeft = static_cast<float>(a.seconds - (now - a.shownAt));
  // The caller gets a copy: its secondsLeft does not count down, and editing it leaves shown_
  // alone.
  return shown_;
}

bool SimulatedAndroidHost::closeAd(HostAd::Kind kind) {
  if (kind != HostAd::Kind::Interstitial && kind != HostAd::Kind::FullScreenVideo) return false;
  auto it = std::find_if(shown_.begin(), shown_.end(),
                         [kind](const HostAd& a) { return a.kind == kind; });
  if (it == shown_.end()) return false;
  shown_.erase(it);
  // Logged only when an advert was really closed. It is not added to calls_, since closing is the
  // player's act and not a call from the game.
  engine::log::info(std::string("[host] close ") + hostAdKindName(kind));
  return true;
}

void SimulatedAndroidHost::showBanner(const std::string& placementJson) {
  record({"showBanner", {placementJson}});
  show(HostAd::Kind::Banner, placementOf(placementJson));
}
void SimulatedAndroidHost::hideBanner(const std::string& empty) {
  record({"hideBanner", {empty}});
  // The argument is recorded but selects nothing; whichever banner is shown goes.
  hide(HostAd::Kind::Banner);
}
void SimulatedAndroidHost::showInterstitial() {
  record({"showInterstitial", {}});
  // This call carries no placement, so null is stored. The advert stays listed until closeAd() or
  // the next show of its kind.
  show(HostAd::Kind::Interstitial, nullptr);
}
void SimulatedAndroidHost::showFullScreenVideo() {
  record({"showFullScreenVideo", {}});
  show(HostAd::Kind::FullScreenVideo, nullptr);
}

void SimulatedAndroidHost::showVideo() {
  record({"showVideo", {}});
  // The advert is listed even when the check below finds no engine and no answer is sent.
  show(HostAd::Kind::RewardedVideo, nullptr, options_.videoDelaySeconds);
  if (!engine::Engine::hasCurrent()) {
    engine::log::error("[host] showVideo: no engine to answer through");
    return;
  }
  pt::Json answer = pt::Json::object();
  answer["code"] = options_.videoCode;
  answer["msg"] = options_.videoMsg;
  // The delay equals the one given to show(), so the video leaves the list when its answer falls
  // due. The answer text is fixed here, whatever the options become later.
  postMessage(engine::Engine::current(), options_.messageObject, "rewardVideoAdCallBack",
              answer.dump(), options_.videoDelaySeconds);
}

void SimulatedAndroidHost::showNativeIcon(const std::string& placementJson) {
  record({"showNativeIcon", {placementJson}});
  show(HostAd::Kind::Icon, placementOf(placementJson));
}
void SimulatedAndroidHost::hideNativeIcon() {
  record({"hideNativeIcon", {}});
  hide(HostAd::Kind::Icon);
}
// From here to the last event method, calls leave just a record and a log line; visibleAds() does
// not change.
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
  // The reference is taken while h still owns the host. Moving the pointer does not move the
  // object, so the reference holds for as long as this host stays installed.
  SimulatedAndroidHost& ref = *h;
  setHost(std::move(h));
  return ref;
}

}  // namespace android
