#include "platform/settings/settings.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace settings {
namespace {

pt::Json& root() {
  static pt::Json r = pt::Json::object();
  return r;
}

const pt::Json* lookup(const std::string& key) {
  const pt::Json* cur = &root();
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    std::string part =
        key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(part);
    if (it == cur->end()) return nullptr;
    cur = &*it;
    if (dot == std::string::npos) return cur;
    start = dot + 1;
  }
}

}  // namespace

bool loadFile(const std::string& path, std::string* error) {
  std::optional<std::string> text = pt::readTextFile(path, error);
  return text && loadText(*text, path, error);
}

bool loadText(std::string_view text, const std::string& source, std::string* error) {
  // The fault is told by its position only: the text may hold a secret (an unterminated
  // password, a number too big to read).
  std::string why;
  std::optional<pt::Json> doc = pt::parseJson(text, &why);
  if (!doc) {
    if (error) *error = source + ": not valid JSON at " + why;
    return false;
  }
  if (!doc->is_object()) {
    if (error) *error = source + ": the settings must be a JSON object";
    return false;
  }
  root() = std::move(*doc);
  return true;
}

void setJson(const std::string& key, pt::Json value) {
  pt::Json* cur = &root();
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    std::string part =
        key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!cur->is_object()) *cur = pt::Json::object();
    if (dot == std::string::npos) {
      (*cur)[part] = std::move(value);
      return;
    }
    cur = &(*cur)[part];
    start = dot + 1;
  }
}

bool set(const std::string& key, const std::string& value, std::string* error) {
  // Settings are written out as JSON (logs, requests, the host's messages), which holds UTF-8
  // only; the offending text is not echoed, since it may be a secret.
  if (!pt::isUtf8(key)) {
    if (error) *error = "the key is not valid UTF-8 text";
    return false;
  }
  // The key is quoted in messages, which stay one line.
  if (std::any_of(key.begin(), key.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    if (error) *error = "the key holds a control character";
    return false;
  }
  // Each part of a key is one level of nested objects: a key of thousands of dots would make a
  // document too deep to write out or compare.
  if (std::count(key.begin(), key.end(), '.') >= kMaxKeyParts) {
    if (error)
      *error = pt::excerpt(key) + ": the key has more than " + std::to_string(kMaxKeyParts) +
               " dotted parts";
    return false;
  }
  if (key.empty() || key.front() == '.' || key.back() == '.' ||
      key.find("..") != std::string::npos) {
    if (error) *error = pt::excerpt(key) + ": the key has an empty part";
    return false;
  }
  if (!pt::isUtf8(value)) {
    if (error) *error = pt::excerpt(key) + ": the value is not valid UTF-8 text";
    return false;
  }
  auto parsed = pt::parseJson(value);
  // A number that would not read back as the same text (a long numeric password, "1e3")
  // stays text, so a string setting is never altered; number readers still parse it.
  if (parsed && parsed->is_number() && parsed->dump() != value) parsed.reset();
  setJson(key, parsed ? std::move(*parsed) : pt::Json(value));
  return true;
}

void clear() {
  root() = pt::Json::object();
}

bool has(const std::string& key) {
  return lookup(key) != nullptr;
}

std::optional<std::string> getString(const std::string& key) {
  const pt::Json* v = lookup(key);
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}

std::string getString(const std::string& key, const std::string& fallback) {
  auto v = getString(key);
  return v ? *v : fallback;
}

double getNumber(const std::string& key, double fallback) {
  const pt::Json* v = lookup(key);
  if (!v) return fallback;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    try {
      size_t used = 0;
      double d = std::stod(v->get<std::string>(), &used);
      if (used == v->get<std::string>().size()) return d;
    } catch (...) {
    }
  }
  return fallback;
}

double getBoundedNumber(const std::string& key, double fallback, double low, double high,
                        std::string* problem) {
  if (problem) problem->clear();
  if (!has(key)) return fallback;
  const double v = getNumber(key, std::nan(""));
  if (std::isfinite(v) && v >= low && v <= high) return v;
  if (problem)
    *problem = "setting " + key + " = " + get(key).dump() + " is not a number from " +
               pt::Json(low).dump() + " to " + pt::Json(high).dump() + "; using " +
               pt::Json(fallback).dump();
  return fallback;
}

bool getBool(const std::string& key, bool fallback) {
  const pt::Json* v = lookup(key);
  if (!v) return fallback;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    if (s == "true" || s == "1") return true;
    if (s == "false" || s == "0") return false;
  }
  return fallback;
}

pt::Json get(const std::string& key) {
  const pt::Json* v = lookup(key);
  return v ? *v : pt::Json();
}

const pt::Json& all() {
  return root();
}

Scoped::Scoped() : saved_(root()) {}
Scoped::~Scoped() {
  root() = saved_;
}

}  // namespace settings
