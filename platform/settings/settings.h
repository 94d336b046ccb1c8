// Deployment settings: one JSON settings file plus command-line overrides, read by every
// layer through dotted keys ("analytics.host", "aes.password", "http.timeout_seconds").
// Nothing secret has a built-in value: a missing secret reads as absent and its user fails
// with a clear message. Values are never logged by this module.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace settings {

// Replaces every setting with the members of the JSON object in `path`. On failure returns
// false and puts a one-line reason naming the file (and the parser's position) in `error`.
bool loadFile(const std::string& path, std::string* error);
// The same for the text of a settings file; `source` names it in the reason.
bool loadText(std::string_view text, const std::string& source, std::string* error);
// The most dotted parts a key of set() may have ("analytics.host" has two).
constexpr int kMaxKeyParts = 16;
// Sets one dotted key; `value` text is taken as JSON when it parses, else as a string. A
// number is kept only when it reads back as the same text, else the text is kept. A key or
// value that is not UTF-8 text, a key with an empty part ("a..b") or with more than
// kMaxKeyParts parts is refused: returns false with a reason in `error` that does not quote
// the value.
bool set(const std::string& key, const std::string& value, std::string* error = nullptr);
void setJson(const std::string& key, pt::Json value);
void clear();

bool has(const std::string& key);
std::optional<std::string> getString(const std::string& key);
std::string getString(const std::string& key, const std::string& fallback);
double getNumber(const std::string& key, double fallback);
// A number setting that must be finite and lie in [low, high]: its value, or `fallback` when it
// is absent or anything else. For anything else `problem` (when given; cleared otherwise) gets
// "setting <key> = <value> is not a number from <low> to <high>; using <fallback>" for the
// caller to log.
double getBoundedNumber(const std::string& key, double fallback, double low, double high,
                        std::string* problem = nullptr);
bool getBool(const std::string& key, bool fallback);
// The raw value (null when absent).
pt::Json get(const std::string& key);
// Every setting as one document: an object whose members nest the parts of the keys.
const pt::Json& all();

// Sets values for the lifetime of the object, then restores what was there (tests).
class Scoped {
 public:
  Scoped();
  ~Scoped();
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  pt::Json saved_;
};

}  // namespace settings
