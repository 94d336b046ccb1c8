// The advert kinds and life-cycle states the ad event queue reports. Their numbers travel to the
// analytics server and never change; the advert modules name their events with them.
#pragma once

#include <cstdint>

namespace qo {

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

}  // namespace qo
