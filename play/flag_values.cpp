/*
 * Turns the text of command-line style flags into numbers, refusing whatever does not read
 * completely or lies outside the permitted range. Each public function strips an optional plus,
 * parses with from_chars, which ignores the locale, and then checks the result. A refusal returns
 * nullopt and, when `error` is not null, writes a message with the flag, the quoted text and the
 * range. On success `error` is left untouched, so callers must test the returned optional.
 */
#include "play/flag_values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "platform/json/json.h"

namespace play {
namespace {

// A leading "+" is taken as a sign (from_chars takes none); anything else before the digits,
// such as a space, is not.
std::string_view withoutPlus(const std::string& text) {
  // The view borrows from `text`, which must outlive it.
  std::string_view t = text;
  // "+-5" keeps its plus and is therefore refused; stripped, it would read as -5.
  if (t.size() > 1 && t.front() == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
  return t;
}

template <typename T>
std::optional<T> whole(const std::string& text) {
  const std::string_view t = withoutPlus(text);
  T v{};
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 10);
  // from_chars stops quietly at the first character it cannot use, so "12x" yields 12 with `end`
  // short of the text's end. A value too large for T sets `ec`.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string shown(double v) {
  char b[64];
  // Fixed format gives the shortest exact digits, 0.5 as "0.5"; a value too long for the buffer
  // falls back to to_string.
  auto [end, ec] = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed);
  return ec == std::errc() ? std::string(b, end) : std::to_string(v);
}

std::string quoted(const std::string& text) {
  return "\"" + pt::excerpt(text) + "\"";
}

}  // namespace

std::optional<int64_t> wholeFlag(const std::string& flag, const std::string& text, int64_t low,
                                 int64_t high, std::string* error) {
  std::optional<int64_t> v = whole<int64_t>(text);
  if (v && *v >= low && *v <= high) return v;
  if (error)
    *error = flag + ": " + quoted(text) + " is not a whole number from " + std::to_string(low) +
             " to " + std::to_string(high);
  return std::nullopt;
}

std::optional<uint64_t> seedFlag(const std::string& flag, const std::string& text,
                                 std::string* error) {
  // from_chars reads no sign into an unsigned value: "-1" is refused, not wrapped.
  std::optional<uint64_t> v = whole<uint64_t>(text);
  if (v) return v;
  if (error)
    *error = flag + ": " + quoted(text) + " is not a whole number from 0 to " +
             std::to_string(std::numeric_limits<uint64_t>::max());
  return std::nullopt;
}

std::optional<double> numberFlag(const std::string& flag, const std::string& text, double low,
                                 double high, std::string* error, bool aboveLow) {
  const std::string_view t = withoutPlus(text);
  double v = 0;
  // The general format reads no hexadecimal ("0x10" stops at the x).
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  const bool read = !t.empty() && ec == std::errc() && end == t.data() + t.size();
  // from_chars also reads "inf" and "nan", hence the finite test. With `low` 0, "0" passes unless
  // `aboveLow` is set.
  if (read && std::isfinite(v) && (aboveLow ? v > low : v >= low) && v <= high) return v;
  if (error)
    *error = flag + ": " + quoted(text) + " is not a number " +
             (aboveLow ? "more than " + shown(low) + " and at most " + shown(high)
                       : "from " + shown(low) + " to " + shown(high));
  return std::nullopt;
}

}  // namespace play
