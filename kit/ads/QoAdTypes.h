// The identifiers and small records every advert module shares: screen locations, advert kinds
// and life-cycle states (kit/analytics/LmAdTypes.h: their numbers travel to the analytics
// server), the per-location switches the agents read, and the callback pair of a rewarded video.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kit/analytics/LmAdTypes.h"
#include "kit/core/QoConfig.h"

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

}  // namespace qo
