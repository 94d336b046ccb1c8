// The names of the deployment settings the game reads (the README's Settings table lists the
// same ones), so that a mistyped one is told instead of silently doing nothing.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace play {

// Every dotted key the game, the kit and the platform layers read, in the README's order.
std::span<const std::string_view> knownSettings();
bool isKnownSetting(std::string_view key);
// The dotted keys of the values in `settings` (a settings document: objects nest the parts of
// a key) that name no known setting, in document order.
std::vector<std::string> unknownSettings(const pt::Json& settings);
// Why the web addresses the settings give cannot be used, naming the first such setting, or
// empty: the analytics host, port and base path (see QoGameAnalytics::addressRefusal), and
// "android.stat_url" and "android.report_url", which must be http or https addresses when set.
// The program refuses to start on them instead of failing every request.
std::string addressSettingsRefusal();

}  // namespace play
