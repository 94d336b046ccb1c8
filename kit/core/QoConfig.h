// The kit's configuration records, filled by validating the document for the running platform
// (init_local_config). Plain data owned by QoUtils::config.
#pragma once

#include <optional>
#include <string>

#include "kit/core/PlatUtils.h"
#include "platform/json/json.h"

namespace qo {

struct QoWechatConfig {
  std::string appId;
  std::string version = "1.0.0";
  std::string reward_video_pos_id;
  pt::Json bannerAdConfigs;
  pt::Json intersitialAdConfigs;
};

struct QoNativeAndroidConfig {
  std::string appId;
  std::string version = "1.0.0";
  std::string channel;
};

struct QoDebugConfig {
  std::string appId;
  std::string version = "1.0.0";
};

struct QoOtherConfig {
  std::string lm_app_id;  // the analytics application id
};

struct QoCommonConfig {
  std::optional<QoWechatConfig> wechatConfig;
  std::optional<QoDebugConfig> debugConfig;
  std::optional<QoNativeAndroidConfig> androidConfig;
  QoOtherConfig otherConfig;

  // Checks the document for `platform` and fills the matching record. WeChat needs "app_id",
  // "banner_configs", "version", "reward_video_pos_id" and "interstitial_configs" and stops at
  // the first missing one with a console error line naming it; Android copies "app_id",
  // "version" and "channel" when present; the desktop takes the defaults. A document that is
  // not a JSON object fails on every platform, with a line saying so.
  bool init_local_config(const pt::Json& document, KitPlatform platform);
};

// Compact JSON text of `value`. Texts that are not valid UTF-8 (a name cut in the middle of a
// character, say) are written with U+FFFD in place of the bad bytes instead of failing.
std::string jsonText(const pt::Json& value);

// The text form of a configuration value: a string unchanged, a number in decimal notation, a
// boolean as true or false, null (an absent value) as empty text, anything else as compact JSON.
std::string configText(const pt::Json& value);

// Text of a single-precision number as the kit writes it in log lines and host records: the
// shortest form that reads back to the same value ("30", "0.7", "-1").
std::string floatText(float value);

}  // namespace qo
