// The identifiers and small records every advert module shares: screen locations, advert kinds
// and life-cycle states (their numbers travel to the analytics server and never change), the
// per-location switches the agents read, and the callback pair of a rewarded video.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qo {

// Screens where an advert can be placed. Locations are plain integers everywhere; any value may
// be passed, these are the named ones.
struct QoAdLocation {
  static constexpr int32_t None = 0;
  static constexpr int32_t Home = 1;
  static constexpr int32_t Level = 2;
  static constexpr int32_t Skin = 3;
  static constexpr int32_t Game = 4;
  static constexpr int32_t Pause = 5;
  static constexpr int32_t Over = 6;
  static constexpr int32_t Set = 7;
};

// The location of the agents' timed interstitial; not one of the named screens.
inline constexpr int32_t kTimedInterstitialLocation = 99999;

// Kind of advert. Sent to the server as its number.
enum class LmAdType : int32_t {
  BANNER = 1,
  INTERSTITIAL = 2,
  REWARD_VIDEO = 3,
  SPLASH = 4,
  NATIVE_BANNER = 5,
  NATIVE_INTERSTITIAL = 6,
  NATIVE_ICON = 7,
  INTERSTITIAL_VIDEO = 8,
  NATIVE = 9,
  NATIVE_TEMPLATE = 10,
  NATIVE_SPLASH = 11,
  NATIVE_TEMPLATE_SPLASH = 12,
  NATIVE_TEMPLATE_INTERSTITIAL = 13,
  NATIVE_TEMPLATE_BANNER = 14,
};

// Life-cycle state of one advert. Sent to the server as its number; 8 and 9 are unused.
enum class LmAdStatus : int32_t {
  REQUEST = 0,
  REQUEST_SUCCESS = 1,
  REQUEST_FAIL = 2,
  SHOW_SUCCESS = 3,
  SHOW_FAIL = 4,
  CLICK = 5,
  REWARD_SUCCESS = 6,
  REWARD_FAIL = 7,
  AD_ID_REQUEST = 10,
  AD_ID_REQUEST_SUCCESS = 11,
  AD_ID_REQUEST_FAIL = 12,
};

// Per-location switches from "ad_location_configs". A location without an entry uses the
// defaults: every advert allowed.
struct QoAdConfig {
  int32_t location = -1;
  bool show_banner_ad = true;
  bool show_intersitial_ad = true;

  // "#location=3 #show_banner_ad=False #show_intersitial_ad=True"
  std::string toString() const;
};

// How a rewarded video reports back: onSuccess when the reward is earned, onFail(message) when
// none is given. Each request makes its own object and shares it by pointer (a null pointer is
// a request without a callback). success() and fail() run at most one of the two actions, once,
// however many holders complete the request. An exception thrown by an action is caught and
// logged as an Error line of the kit log; it does not reach the kit code that completed the
// request.
class RewardVideoCallBack {
 public:
  RewardVideoCallBack() = default;
  RewardVideoCallBack(std::function<void()> success, std::function<void(const std::string&)> fail)
      : onSuccess(std::move(success)), onFail(std::move(fail)) {}

  std::function<void()> onSuccess;
  std::function<void(const std::string&)> onFail;
  // False for the kit's own request made without a callback (the settlement video): it is
  // tracked until its answer like any other, and nobody hears the answer; the agents then
  // report no reward outcome for it.
  bool hasRequester = true;

  // Runs onSuccess unless the request was already completed.
  void success();
  // Runs onFail(message) unless the request was already completed.
  void fail(const std::string& message);
  bool completed() const { return completed_; }

 private:
  bool completed_ = false;
};

using RewardVideoCallBackPtr = std::shared_ptr<RewardVideoCallBack>;

// Text of a single-precision number as the kit writes it in log lines and host records: the
// shortest form that reads back to the same value ("30", "0.7", "-1").
std::string floatText(float value);

}  // namespace qo
