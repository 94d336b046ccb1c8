#include "tools/collector/storage.h"

#include <libpq-fe.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iterator>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace collector {
namespace {

// The endpoints the summary always lists, in the kit's order.
const char* const kEndpoints[] = {"as/login/v2", "ae/glevel", "ae/event", "ae/ad"};

// Members of a JSON object gathered in the order first named, each found through an index.
// The library's ordered object finds a member by walking all of them, so filling one member by
// member took time that grew with the square of its size: the summary of 300,000 levels ran
// for minutes while the writes waited.
template <class Value>
class Members {
 public:
  // The reference lasts only until the next new key, since growing the vector can move every
  // value.
  Value& operator[](const std::string& key) {
    // The index stores a position, which stays right when the vector reallocates. A new key gets
    // the current size, the slot appended next: the third key gets 2.
    auto [it, fresh] = index_.try_emplace(key, list_.size());
    if (fresh) list_.emplace_back(key, Value());
    return list_[it->second].second;
  }
  // The object, each value turned into JSON by `toJson`.
  template <class ToJson>
  pt::Json object(ToJson toJson) && {
    pt::Json out = pt::Json::object();
    // Appending to the underlying container skips the object's own search for the key. This is
    // sound because index_ already keeps the keys unique.
    auto& members = static_cast<pt::Json::object_t::Container&>(out.get_ref<pt::Json::object_t&>());
    members.reserve(list_.size());
    for (auto& [key, value] : list_) members.emplace_back(key, toJson(std::move(value)));
    return out;
  }
  pt::Json object() && {
    return std::move(*this).object([](Value&& v) { return pt::Json(std::move(v)); });
  }

 private:
  std::vector<std::pair<std::string, Value>> list_;
  std::unordered_map<std::string, size_t> index_;
};

pt::Json nested(Members<Members<pt::Json>>&& outer) {
  return std::move(outer).object(
      [](Members<pt::Json>&& inner) { return std::move(inner).object(); });
}

}  // namespace

std::string excerpt(const std::string& text) {
  size_t end = std::min(text.size(), kExcerptBytes);
  // A missing name gives npos, which is never below `end`. A name that merely starts inside the
  // limit also cuts: at 250 in a long text, `end` becomes 250, then 249 if a quote precedes it.
  if (size_t code = text.find("wx_code"); code < end) {
    end = code;
    // Keep the opening quote of the member name out as well.
    if (end > 0 && text[end - 1] == '"') --end;
  }
  // Never end inside a UTF-8 character.
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    // The byte tested is the first one dropped. If a three-byte character fills bytes 255 to 257,
    // `end` steps from 256 to 255 and the whole character goes.
    --end;
  }
  return text.substr(0, end);
}

std::string adDataDigest(const std::string& text) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
  // The result is raw bytes, not hex, and may contain zeros, so its length is passed explicitly.
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

WriteResult Storage::write(const Write& one) {
  return write(std::vector<Write>{one}).front();
}

std::string adTypeName(int64_t type) {
  static const char* const names[] = {nullptr,
                                      "BANNER",
                                      "INTERSTITIAL",
                                      "REWARD_VIDEO",
                                      "SPLASH",
                                      "NATIVE_BANNER",
                                      "NATIVE_INTERSTITIAL",
                                      "NATIVE_ICON",
                                      "INTERSTITIAL_VIDEO",
                                      "NATIVE",
                                      "NATIVE_TEMPLATE",
                                      "NATIVE_SPLASH",
                                      "NATIVE_TEMPLATE_SPLASH",
                                      "NATIVE_TEMPLATE_INTERSTITIAL",
                                      "NATIVE_TEMPLATE_BANNER"};
  // The null at index 0 aligns names with wire numbers; 0, negatives and 15 fall through to
  // decimal text.
  if (type >= 1 && type < static_cast<int64_t>(std::size(names))) return names[type];
  return std::to_string(type);
}

std::string adStatusName(int64_t status) {
  static const char* const names[] = {
      "REQUEST",       "REQUEST_SUCCESS",       "REQUEST_FAIL",      "SHOW_SUCCESS", "SHOW_FAIL",
      "CLICK",         "REWARD_SUCCESS",        "REWARD_FAIL",       nullptr,        nullptr,
      "AD_ID_REQUEST", "AD_ID_REQUEST_SUCCESS", "AD_ID_REQUEST_FAIL"};
  // Numbers 8 and 9 are gaps inside the table, so the null test makes 8 return "8" instead of
  // building a string from a null pointer.
  if (status >= 0 && status < static_cast<int64_t>(std::size(names)) && names[status])
    return names[status];
  return std::to_string(status);
}

std::string utcDay(int64_t day) {
  std::time_t seconds = static_cast<std::time_t>(day) * 86400;
  std::tm tm{};
  // gmtime_r fills the caller's own tm, so concurrent calls do not share a buffer. Day 19723 gives
  // "2024-01-01".
  gmtime_r(&seconds, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

pt::Json Storage::summary() {
  const SummaryCounts counts = summaryCounts();
  pt::Json out = pt::Json::object();

  pt::Json requests = pt::Json::object();
  // Seeding with zeros fixes the order and keeps endpoints without requests in the document.
  for (const char* endpoint : kEndpoints) requests[endpoint] = 0;
  pt::Json others = {{kRefused, 0}, {kBad, 0}, {kTooLarge, 0}, {kFailed, 0}, {kGarbage, 0}};
  for (const RequestCount& row : counts.requests) {
    if (row.outcome == kAccepted) {
      requests[row.endpoint] = row.count;
    } else {
      // Rows are split by endpoint, so one outcome can recur: refused counts of 2 and 3 add up to
      // 5. An outcome not seeded above starts at 0.
      others[row.outcome] = others.value(row.outcome, int64_t{0}) + row.count;
    }
  }
  out["requests"] = std::move(requests);
  out["not_accepted"] = std::move(others);
  out["logins"] = {{"total", counts.logins}, {"users", counts.users}};

  Members<pt::Json> levels;
  for (const LevelCounts& row : counts.levels) {
    levels[std::to_string(row.levelId)] = {{"start", row.start},
                                           {"complete", row.complete},
                                           {"fail", row.fail},
                                           {"skip", row.skip},
                                           {"other", row.other}};
  }
  out["levels"] = std::move(levels).object();

  Members<pt::Json> events;
  for (const KeyCount& row : counts.events) events[row.key] = row.count;
  out["events"] = std::move(events).object();

  Members<Members<pt::Json>> ads;
  Members<Members<pt::Json>> adsByName;
  for (const AdCount& row : counts.ads) {
    ads[std::to_string(row.adType)][std::to_string(row.adStatus)] = row.count;
    // Type 3 with status 1 is filed under "3"/"1" and under "REWARD_VIDEO"/"REQUEST_SUCCESS".
    // Distinct numbers have distinct names, so neither form merges rows.
    adsByName[adTypeName(row.adType)][adStatusName(row.adStatus)] = row.count;
  }
  out["ads"] = nested(std::move(ads));
  out["ads_by_name"] = nested(std::move(adsByName));
  out["ad_events"] = counts.adEvents;
  return out;
}

bool isPostgresTarget(const std::string& target) {
  if (target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0) return true;
  // The keyword=value form starts with one of libpq's keywords: such a text is a connection
  // string even when libpq cannot parse the rest of it, so that a mistyped one is refused with
  // its reason instead of naming an SQLite file (and printing whatever it holds, a password
  // among it, as that file's name).
  const size_t equals = target.find('=');
  if (equals == std::string::npos) return false;
  const size_t first = target.find_first_not_of(" \t\n\r\f\v");
  size_t last = equals;
  while (last > first && std::isspace(static_cast<unsigned char>(target[last - 1]))) --last;
  if (first >= last) return false;
  return isConninfoKeyword(target.substr(first, last - first));
}

bool isConninfoKeyword(const std::string& word) {
  PQconninfoOption* defaults = PQconndefaults();
  if (!defaults) return false;
  bool found = false;
  for (const PQconninfoOption* o = defaults; o->keyword && !found; ++o) found = word == o->keyword;
  PQconninfoFree(defaults);
  return found;
}

std::unique_ptr<Storage> openStorage(const std::string& target, const StorageOptions& options) {
  if (isPostgresTarget(target)) return openPostgresStorage(target);
  return openSqliteStorage(target, options);
}

}  // namespace collector
