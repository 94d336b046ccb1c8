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
// Why `value` cannot be the value of the known setting `key` ("" when it can, and for a key
// that is not known): each setting is text, true or false, a number or whole number within a
// range, or one of two words (the README's Settings table). The reason names the key, and the
// value unless the setting is text (which may be a secret).
std::string settingValueProblem(std::string_view key, const pt::Json& value);
// The first such reason among the known settings of a settings document, or "".
std::string settingsProblem(const pt::Json& settings);

}  // namespace play
