// A stand-in for the WeChat mini-game SDK, used with --platform wechat. Outcomes are settings;
// every continuation and listener is delivered at the end of the engine frame in which its
// delay of unscaled engine time has passed (no threads). It records every call (calls()) and
// writes it as a log line "[wechat] name(args)". A shown video plays for a while and then
// closes; videoOverlay() tells a renderer what to draw meanwhile, closeVideo() lets a tap end
// it early. After a close the advert fetches its next video by itself, as the platform does.
// An advert made with an empty ad unit id fails every fetch with code 1002.
//
// Settings (read once, when the SDK is made; options() changes them later):
//   "wechat.delay_seconds" (0.5): delay of every continuation, fetch and show, unless its own
//     delay is set: "wechat.init_delay_seconds" (initSDK), "wechat.login_delay_seconds"
//     (login), "wechat.load_delay_seconds" (each fetch), "wechat.show_delay_seconds" (show)
//   "wechat.video_seconds" (3): playing time of a video watched to the end
//   "wechat.video_load": "ok" | "error" — outcome of each fetch
//   "wechat.video_error_code" (1004), "wechat.video_error_msg" ("no advert"): a failed fetch
//     or show
//   "wechat.video_show": "ok" | "fail"
//   "wechat.video_close": "watched" | "early" (an early close comes after half the time)
//   "wechat.login": "ok" | "fail", "wechat.login_code" (default: a fresh code per login),
//   "wechat.login_error_msg" ("login:fail")
//   "wechat.init_code" (0)
//   system information: "wechat.model" (the machine's hardware name), "wechat.brand"
//   ("devtools"), "wechat.language" ("zh_CN"), "wechat.platform" (the machine's OS name in lower
//   case), "wechat.system" (OS name, a blank and its release), "wechat.benchmark_level" (-1);
//   the screen size is the engine's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/wechat/wechat_sdk.h"

namespace wechat {

struct SimulatedSdkOptions {
  float delaySeconds = 0.5f;
  // Delays of one kind of answer; unset: delaySeconds.
  std::optional<float> initDelaySeconds;
  std::optional<float> loginDelaySeconds;
  std::optional<float> loadDelaySeconds;
  std::optional<float> showDelaySeconds;
  float videoSeconds = 3.0f;
  bool videoLoadOk = true;
  int videoErrorCode = 1004;
  std::string videoErrorMsg = "no advert";
  bool videoShowOk = true;
  bool videoWatched = true;
  bool loginOk = true;
  std::string loginCode;  // empty: a fresh code per login
  std::string loginErrorMsg = "login:fail";
  int initCode = 0;
  // System information; empty texts take the machine's values (see above).
  std::string model;
  std::string brand = "devtools";
  std::string language = "zh_CN";
  std::string platform;
  std::string system;
  int benchmarkLevel = -1;

  // The defaults above, overridden by the "wechat.*" settings. A value outside its choices
  // logs a warning naming the setting and keeps the default.
  static SimulatedSdkOptions fromSettings();

  // `kind` when set, else delaySeconds.
  float delayOf(const std::optional<float>& kind) const { return kind.value_or(delaySeconds); }
};

// What a renderer draws over the game while a rewarded video plays.
struct VideoOverlay {
  std::string adUnitId;
  float secondsLeft = 0;      // until the video closes by itself
  bool watchedToEnd = false;  // how it will close by itself
};

class SimulatedWechatSdk : public WechatSdk {
 public:
  explicit SimulatedWechatSdk(SimulatedSdkOptions options = SimulatedSdkOptions::fromSettings());
  ~SimulatedWechatSdk() override;

  void initSDK(std::function<void(int code)> done) override;
  SystemInfo getSystemInfoSync() override;
  void login(std::function<void(const std::string& code)> success,
             std::function<void(const std::string& message)> failure) override;
  void vibrateShort() override;
  void vibrateLong() override;
  std::shared_ptr<RewardedVideoAd> createRewardedVideoAd(const std::string& adUnitId) override;

  // Every call so far, as "name(args)" texts, in order.
  const std::vector<std::string>& calls() const;
  // How many calls had this name (the text before "(").
  int count(const std::string& name) const;
  void clearCalls();

  // Outcomes of later events; a change applies to everything delivered afterwards.
  SimulatedSdkOptions& options();

  // The video now playing, if any.
  std::optional<VideoOverlay> videoOverlay() const;
  // Closes the playing video now: watched when its time was up, else early. False when no
  // video plays.
  bool closeVideo();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Installs a simulated SDK (from the settings) as the process-wide SDK and returns it.
SimulatedWechatSdk& installSimulatedSdk();
// The installed SDK when it is the simulated one, else null.
SimulatedWechatSdk* simulatedSdk();

}  // namespace wechat
