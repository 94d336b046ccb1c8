// The numbers of the command line, read strictly: decimal digits only (no "0x", no octal "010"),
// nothing before or after them, and within the flag's range. A value that does not fit is
// refused with one line naming the flag and the value, never wrapped or clamped ("-1" is no
// seed, 2^64 is no frame count).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace play {

// A whole number from `low` to `high`; on refusal nullopt and, in `error`,
// `<flag>: "<text>" is not a whole number from <low> to <high>`.
std::optional<int64_t> wholeFlag(const std::string& flag, const std::string& text, int64_t low,
                                 int64_t high, std::string* error);
// The same for the seed, which takes every 64-bit unsigned value.
std::optional<uint64_t> seedFlag(const std::string& flag, const std::string& text,
                                 std::string* error);
// A finite number from `low` to `high` (above `low` when `aboveLow`), such as "0.5", "2" or
// "1e3"; on refusal nullopt and, in `error`, `<flag>: "<text>" is not a number from <low> to
// <high>` (or "more than <low> and at most <high>").
std::optional<double> numberFlag(const std::string& flag, const std::string& text, double low,
                                 double high, std::string* error, bool aboveLow = false);

}  // namespace play
