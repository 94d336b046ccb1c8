// The WeChat mini-game SDK as the kit uses it: initialisation, synchronous system information,
// login returning a code, short and long vibration, and the rewarded video advert (create for
// an ad unit id, error / close / load listeners, show with a success and a failure
// continuation, load again). Every continuation and listener runs later, on the main thread,
// never inside the call that started it. The kit keeps one process-wide SDK (sdk()).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/json/json.h"

namespace wechat {

// The platform's system information record, read synchronously.
struct SystemInfo {
  std::string model;     // device model
  std::string brand;     // device brand
  int screenWidth = 0;   // pixels
  int screenHeight = 0;  // pixels
  std::string language;  // e.g. "zh_CN"
  std::string platform;  // operating-system platform name, e.g. "android"
  std::string system;    // operating-system text, e.g. "Android 10.0.1"
  int benchmarkLevel = -1;

  // {"model", "brand", "screenWidth", "screenHeight", "language", "platform", "system",
  // "benchmarkLevel"} in that order.
  pt::Json toJson() const;
};

using ErrorHandler = std::function<void(int code, const std::string& message)>;

// One rewarded video advert. It starts fetching a video when created; every outcome of a
// fetch (the first one and each load()) arrives through the listeners. A listener registered
// twice is called twice.
class RewardedVideoAd {
 public:
  virtual ~RewardedVideoAd() = default;
  virtual const std::string& adUnitId() const = 0;
  // A fetch or playback failed.
  virtual void onError(ErrorHandler handler) = 0;
  // The player closed the video; `isEnded` is true when it was watched to the end.
  virtual void onClose(std::function<void(bool isEnded)> handler) = 0;
  // A video has been fetched and can be shown.
  virtual void onLoad(std::function<void()> handler) = 0;
  // Shows the fetched video; exactly one continuation runs.
  virtual void show(std::function<void()> success, ErrorHandler failure) = 0;
  // Fetches a new video; the outcome comes through the listeners.
  virtual void load() = 0;
};

class WechatSdk {
 public:
  virtual ~WechatSdk() = default;
  // Initialises the SDK; `done` receives the platform's result code.
  virtual void initSDK(std::function<void(int code)> done) = 0;
  virtual SystemInfo getSystemInfoSync() = 0;
  // WeChat login: `success` receives the login code, `failure` the error message.
  virtual void login(std::function<void(const std::string& code)> success,
                     std::function<void(const std::string& message)> failure) = 0;
  // Vibration with the default options.
  virtual void vibrateShort() = 0;
  virtual void vibrateLong() = 0;
  // A new rewarded video advert for the ad unit id (never null).
  virtual std::shared_ptr<RewardedVideoAd> createRewardedVideoAd(const std::string& adUnitId) = 0;
};

// The process-wide SDK; null until one is installed.
WechatSdk* sdk();
void setSdk(std::unique_ptr<WechatSdk> sdk);

}  // namespace wechat
