/*
 * Turns the JSON settings document into the record of the running platform and holds the text
 * conversions this needs. init_local_config rejects a document that is not an object, then works
 * on one record, passing its scalar fields through configText, which leaves everything but strings
 * and null to jsonText. The Android path also writes the channel to PlatUtils, state shared beyond
 * the record.
 */
#include "kit/core/QoConfig.h"

#include <charconv>

#include "platform/engine/log.h"

namespace qo {

std::string jsonText(const pt::Json& value) {
  return value.dump(-1, ' ', false, pt::Json::error_handler_t::replace);
}

std::string configText(const pt::Json& value) {
  if (value.is_null() || value.is_discarded()) return "";
  // Returned before the dump, which would put quotes around it: the string "7" and the number 7
  // both come out as 7.
  if (value.is_string()) return value.get<std::string>();
  return jsonText(value);
}

std::string floatText(float value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
  if (ec != std::errc()) return "NaN";
  // to_chars writes no terminating zero, so the length comes from end: 0.7f gives three
  // characters.
  return std::string(buf, end);
}

bool QoCommonConfig::init_local_config(const pt::Json& document, KitPlatform platform) {
  if (!document.is_object()) {
    engine::log::error("本地配置数据不是JSON对象，无法读取配置");
    return false;
  }
  switch (platform) {
    case KitPlatform::Wechat: {
      // Starts from defaults, dropping earlier values; after a failed check the record stays
      // engaged and partly filled, so callers must go by the result.
      wechatConfig.emplace();
      auto missing = [](const char* key) {
        engine::log::error(std::string("本地配置数据不包含‘") + key + "’字段，联系运营获取并配置");
        return false;
      };
      if (!document.contains("app_id")) return missing("app_id");
      wechatConfig->appId = configText(document["app_id"]);
      if (!document.contains("banner_configs")) return missing("banner_configs");
      wechatConfig->bannerAdConfigs = document["banner_configs"];
      if (!document.contains("version")) return missing("version");
      wechatConfig->version = configText(document["version"]);
      if (!document.contains("reward_video_pos_id")) return missing("reward_video_pos_id");
      wechatConfig->reward_video_pos_id = configText(document["reward_video_pos_id"]);
      if (!document.contains("interstitial_configs")) return missing("interstitial_configs");
      wechatConfig->intersitialAdConfigs = document["interstitial_configs"];
      return true;
    }
    case KitPlatform::Android: {
      androidConfig.emplace();
      if (document.contains("app_id")) androidConfig->appId = configText(document["app_id"]);
      if (document.contains("version")) androidConfig->version = configText(document["version"]);
      if (document.contains("channel")) {
        androidConfig->channel = configText(document["channel"]);
        // Without a "channel" key this keeps its previous value.
        PlatUtils::native_channel = androidConfig->channel;
      }
      return true;
    }
    case KitPlatform::Desktop:
      debugConfig.emplace();
      return true;
  }
  return false;
}

}  // namespace qo
