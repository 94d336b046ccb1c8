/*
 * Checks deployment settings against one table, kSettings, which gives each dotted key its kind of
 * value and its limits. find() looks a key up there for both the name check and the value check,
 * so a new row is enough to make a setting known and have its value checked. unknownSettings()
 * walks the document and looks for keys missing from the table, while settingsProblem() walks the
 * table and looks each key up in the document. addressSettingsRefusal() takes no document: it asks
 * the analytics class and reads the current settings. In the functions that return one string,
 * empty means no objection.
 */
#include "play/setting_names.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "kit/analytics/QoGameAnalytics.h"
#include "platform/http/http.h"
#include "platform/settings/settings.h"
#include "play/flag_values.h"

namespace play {
namespace {

// How a setting's value is read: text (any JSON text, number or true/false), true or false, a
// number or a whole number within a range, or one of two words.
enum class Kind { Text, Bool, Number, Whole, Choice };

// The kind decides which of the other fields count; the helpers below fill only those, and the
// rest keep their defaults.
struct Setting {
  std::string_view key;
  Kind kind = Kind::Text;
  double low = 0, high = 0;  // Number (above low when aboveLow) and Whole
  bool aboveLow = false;
  std::string_view yes = {}, no = {};  // Choice
};

constexpr double kInt32Min = -2147483648.0;
constexpr double kInt32Max = 2147483647.0;
constexpr double kDaySeconds = 86400;

constexpr Setting text(std::string_view key) {
  return {key};
}
// With aboveZero the low end itself is refused: 0 is no value for "http.timeout_seconds", but it
// is one for "android.video_delay_seconds".
constexpr Setting seconds(std::string_view key, bool aboveZero = false) {
  return {key, Kind::Number, 0, kDaySeconds, aboveZero};
}
// A setting given no range of its own must still fit a signed 32-bit integer.
constexpr Setting whole(std::string_view key, double low = kInt32Min, double high = kInt32Max) {
  return {key, Kind::Whole, low, high};
}
constexpr Setting choice(std::string_view key, std::string_view yes, std::string_view no) {
  return {key, Kind::Choice, 0, 0, false, yes, no};
}

// In the README's order. The ranges are the ones their readers hold to (the HTTP client, the
// analytics address, the simulated Android host and WeChat SDK).
constexpr Setting kSettings[] = {
    text("assets_dir"),
    text("font_file"),
    text("sound_dir"),
    {"store.sync_every_write", Kind::Bool},
    seconds("http.timeout_seconds", true),
    text("http.ca_file"),
    text("analytics.host"),
    whole("analytics.port", 1, 65535),
    text("analytics.base_path"),
    text("aes.password"),
    text("aes.iv"),
    text("aes.salt"),
    text("android.config_file"),
    seconds("android.video_delay_seconds"),
    whole("android.video_code"),
    text("android.video_msg"),
    text("android.message_object"),
    text("android.stat_url"),
    text("android.report_url"),
    choice("wechat.login", "ok", "fail"),
    text("wechat.login_code"),
    text("wechat.login_error_msg"),
    whole("wechat.init_code"),
    choice("wechat.video_load", "ok", "error"),
    choice("wechat.video_show", "ok", "fail"),
    choice("wechat.video_close", "watched", "early"),
    whole("wechat.video_error_code"),
    text("wechat.video_error_msg"),
    seconds("wechat.video_seconds"),
    seconds("wechat.delay_seconds"),
    seconds("wechat.init_delay_seconds"),
    seconds("wechat.login_delay_seconds"),
    seconds("wechat.load_delay_seconds"),
    seconds("wechat.show_delay_seconds"),
    text("wechat.system"),
    text("wechat.model"),
    text("wechat.brand"),
    text("wechat.platform"),
    text("wechat.language"),
    whole("wechat.benchmark_level"),
};

// The keys alone, copied at compile time, because knownSettings() hands out a view of contiguous
// names. The array is static, so that view never dangles.
constexpr auto kKnown = [] {
  std::array<std::string_view, std::size(kSettings)> keys{};
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = kSettings[i].key;
  return keys;
}();

// The match is exact, case included. The pointer leads into the static table and is null for an
// unknown key.
const Setting* find(std::string_view key) {
  for (const Setting& s : kSettings)
    if (s.key == key) return &s;
  return nullptr;
}

// The value as the number readers see it: a number, or a text they would read as one.
std::string numberText(const pt::Json& value) {
  // dump() would keep the quotes of a JSON string; taking its content makes "30" and 30 give the
  // same text.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Descends through nested objects, joining names with dots: {"http": {"ca_file": "a", "tmeout":
// 5}} is looked up as "http.ca_file" and "http.tmeout", and only the second is added. An array or
// an empty object counts as a value, so its own key is looked up.
void collect(const pt::Json& value, const std::string& key, std::vector<std::string>& out) {
  if (value.is_object() && !value.empty()) {
    for (const auto& [name, member] : value.items())
      collect(member, key.empty() ? name : key + "." + name, out);
    return;
  }
  // The key is empty only when the document itself is empty or not an object; there is then no
  // name to report.
  if (!key.empty() && !isKnownSetting(key)) out.push_back(key);
}

}  // namespace

std::span<const std::string_view> knownSettings() {
  return {kKnown.data(), kKnown.size()};
}

bool isKnownSetting(std::string_view key) {
  return find(key) != nullptr;
}

std::string settingValueProblem(std::string_view key, const pt::Json& value) {
  const Setting* s = find(key);
  // A null passes for every kind, as if the setting were not given.
  if (!s || value.is_null()) return "";
  const std::string name = "setting " + std::string(key);
  // Only the values of the number, switch and choice settings are quoted: a text setting may
  // be a secret.
  const std::string shown = "\"" + pt::excerpt(numberText(value)) + "\"";
  std::string why;
  switch (s->kind) {
    case Kind::Text:
      if (value.is_object() || value.is_array())
        return name + ": must be text, not a JSON " + (value.is_object() ? "object" : "array");
      return "";
    case Kind::Bool: {
      const std::string t = numberText(value);
      // The JSON values true and 1 and the strings "true" and "1" all pass; "yes" does not.
      if (t == "true" || t == "false" || t == "1" || t == "0") return "";
      return name + ": " + shown + " is not true or false";
    }
    case Kind::Number:
      // Booleans, null, arrays and objects have no numeric reading, so only numbers and strings go
      // on to the range check, which supplies its own reason through why.
      if (!value.is_number() && !value.is_string()) return name + ": " + shown + " is not a number";
      return numberFlag(name, numberText(value), s->low, s->high, &why, s->aboveLow) ? "" : why;
    case Kind::Whole:
      if (!value.is_number() && !value.is_string())
        return name + ": " + shown + " is not a whole number";
      // The casts lose nothing: the limits of the Whole rows are whole numbers within 32 bits.
      return wholeFlag(name, numberText(value), static_cast<int64_t>(s->low),
                       static_cast<int64_t>(s->high), &why)
                 ? ""
                 : why;
    case Kind::Choice:
      // The type test comes first, so the text is only taken from a value that is a string.
      if (value.is_string() &&
          (value.get<std::string>() == s->yes || value.get<std::string>() == s->no))
        return "";
      return name + ": " + shown + " is not \"" + std::string(s->yes) + "\" or \"" +
             std::string(s->no) + "\"";
  }
  return "";
}

// Goes in table order, so with several bad values the one reported is the earliest in kSettings,
// wherever it stands in the document.
std::string settingsProblem(const pt::Json& settings) {
  for (const Setting& s : kSettings) {
    // The value at the key's place in the nested document, if any.
    const pt::Json* at = &settings;
    size_t start = 0;
    // Goes down one object per part of the key: for "http.timeout_seconds" the dot at 4 gives
    // "http", then start is 5 and the remainder is the last part.
    while (at) {
      const size_t dot = s.key.find('.', start);
      const std::string part(
          s.key.substr(start, dot == std::string_view::npos ? dot : dot - start));
      auto it = at->is_object() ? at->find(part) : at->end();
      // A missing part, or a parent that is not an object, sets the pointer to null and ends the
      // walk.
      at = at->is_object() && it != at->end() ? &*it : nullptr;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    // An absent setting is no problem.
    if (!at) continue;
    if (std::string problem = settingValueProblem(s.key, *at); !problem.empty()) return problem;
  }
  return "";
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
    // Unset and empty are treated alike, since the default is empty too.
    if (url.empty()) continue;  // none
    if (std::string why = http::urlRefusal(url); !why.empty())
      return std::string("setting ") + key + ": " + why;
  }
  return "";
}

}  // namespace play
