#include "play/setting_names.h"

#include <algorithm>
#include <iterator>

#include "kit/analytics/QoGameAnalytics.h"
#include "platform/http/http.h"
#include "platform/settings/settings.h"

namespace play {
namespace {

constexpr std::string_view kKnown[] = {
    "assets_dir",
    "font_file",
    "sound_dir",
    "store.sync_every_write",
    "http.timeout_seconds",
    "http.ca_file",
    "analytics.host",
    "analytics.port",
    "analytics.base_path",
    "aes.password",
    "aes.iv",
    "aes.salt",
    "android.config_file",
    "android.video_delay_seconds",
    "android.video_code",
    "android.video_msg",
    "android.message_object",
    "android.stat_url",
    "android.report_url",
    "wechat.login",
    "wechat.login_code",
    "wechat.login_error_msg",
    "wechat.init_code",
    "wechat.video_load",
    "wechat.video_show",
    "wechat.video_close",
    "wechat.video_error_code",
    "wechat.video_error_msg",
    "wechat.video_seconds",
    "wechat.delay_seconds",
    "wechat.init_delay_seconds",
    "wechat.login_delay_seconds",
    "wechat.load_delay_seconds",
    "wechat.show_delay_seconds",
    "wechat.system",
    "wechat.model",
    "wechat.brand",
    "wechat.platform",
    "wechat.language",
    "wechat.benchmark_level",
};

void collect(const pt::Json& value, const std::string& key, std::vector<std::string>& out) {
  if (value.is_object() && !value.empty()) {
    for (const auto& [name, member] : value.items())
      collect(member, key.empty() ? name : key + "." + name, out);
    return;
  }
  if (!key.empty() && !isKnownSetting(key)) out.push_back(key);
}

}  // namespace

std::span<const std::string_view> knownSettings() {
  return kKnown;
}

bool isKnownSetting(std::string_view key) {
  return std::find(std::begin(kKnown), std::end(kKnown), key) != std::end(kKnown);
}

std::vector<std::string> unknownSettings(const pt::Json& settings) {
  std::vector<std::string> out;
  collect(settings, "", out);
  return out;
}

std::string addressSettingsRefusal() {
  if (std::string why = qo::QoGameAnalytics::addressRefusal(); !why.empty()) return why;
  for (const char* key : {"android.stat_url", "android.report_url"}) {
    const std::string url = settings::getString(key, "");
    if (url.empty()) continue;  // none
    if (std::string why = http::urlRefusal(url); !why.empty())
      return std::string("setting ") + key + ": " + why;
  }
  return "";
}

}  // namespace play
