/*
 * Serves the dashboard page, its assets and four JSON documents, and decides who may read them. An
 * API request passes the token check, then the reading of its time range; only after both is
 * storage queried, and either step may already have written the refusal into the response. The
 * document builders turn storage rows into JSON and know nothing of HTTP, while a shared wrapper
 * does the serialising and turns exceptions into an answer. Static assets skip the token check.
 */
#include "tools/collector/dashboard.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <map>

#include "tools/collector/web_assets.h"

namespace collector {
namespace {

// The wire numbers of the advert states the funnel follows.
constexpr int64_t kRequest = 0;
constexpr int64_t kRequestSuccess = 1;
constexpr int64_t kShowSuccess = 3;
constexpr int64_t kRewardSuccess = 6;
// How many levels the dashboard marks as the worst.
constexpr size_t kWorstLevels = 3;

// Compact output (indent -1). Invalid UTF-8 in a stored string is written as the replacement
// character; the strict default would throw and lose the whole document over one bad string.
std::string dump(const pt::Json& value) {
  return value.dump(-1, ' ', false, pt::Json::error_handler_t::replace);
}

// A ratio from 0 to 1 when `part` lies within `whole`, or JSON null when there is nothing to
// divide by: share(1, 4) gives 0.25 and share(0, 0) gives null, which a reader can tell from a
// true 0.
pt::Json share(int64_t part, int64_t whole) {
  if (whole <= 0) return nullptr;
  return static_cast<double>(part) / static_cast<double>(whole);
}

const WebAsset* findAsset(const std::string& path) {
  for (const WebAsset& asset : webAssets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

void serveAsset(const WebAsset& asset, httplib::Response& res) {
  res.set_content(std::string(asset.body), std::string(asset.contentType));
  // Tells the browser to keep to the declared content type instead of guessing one from the body.
  res.set_header("X-Content-Type-Options", "nosniff");
}

// Runs `answer` for a read endpoint: checks the token and the range, and turns a database
// failure into a 503 that names it.
void readEndpoint(const ReadAccess& access, const httplib::Request& req, httplib::Response& res,
                  const std::function<pt::Json(const TimeRange&)>& answer) {
  // The token comes first, so a caller without it gets 401 whatever its range looks like and
  // causes no query.
  if (!access.check(req, res)) return;
  auto range = readRange(req, res);
  if (!range) return;
  try {
    // The document is built and serialised before set_content runs, so an exception from either
    // leaves no partial JSON in the response.
    res.set_content(dump(answer(*range)), "application/json");
  } catch (const std::exception& e) {
    res.status = 503;
    res.set_content(std::string("cannot read the database: ") + e.what() + "\n", "text/plain");
  }
}

}  // namespace

bool ReadAccess::check(const httplib::Request& req, httplib::Response& res) const {
  if (token_.empty()) return true;
  std::string given;
  const std::string header = req.get_header_value("Authorization");
  // A Bearer header takes precedence: when one is present, ?token= is not looked at, even if the
  // header's token is wrong. The scheme is matched case-sensitively, and 7 is the length of
  // "Bearer " with its space.
  if (header.rfind("Bearer ", 0) == 0) {
    given = header.substr(7);
  } else if (req.has_param("token")) {
    given = req.get_param_value("token");
  }
  // Digests of both, so the comparison neither stops at the first difference nor depends on
  // the lengths.
  unsigned char want[SHA256_DIGEST_LENGTH];
  unsigned char got[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token_.data()), token_.size(), want);
  SHA256(reinterpret_cast<const unsigned char*>(given.data()), given.size(), got);
  if (!given.empty() && CRYPTO_memcmp(want, got, sizeof want) == 0) return true;
  res.status = 401;
  res.set_header("WWW-Authenticate", "Bearer");
  res.set_content(given.empty() ? "a read token is needed (Authorization: Bearer TOKEN)\n"
                                : "the read token is wrong\n",
                  "text/plain");
  return false;
}

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

namespace {

// A parameter's value quoted back in a refusal: its first bytes, printable ASCII as it is and
// every other byte as an escape, so the answer stays one short line of plain text.
std::string shown(const std::string& text) {
  constexpr size_t kShownBytes = 32;
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < kShownBytes; ++i) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up, and c >> 4 would then
    // index before kHex.
    const auto c = static_cast<unsigned char>(text[i]);
    // The quote and the backslash are escaped too, so the closing quote and the escapes stay
    // unambiguous. A newline comes out as \x0a.
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out + (text.size() > kShownBytes ? "...\"" : "\"");
}

// True only when the whole text is one number that fits int64_t. "12x" fails because parsing stops
// before the end, "-" because no digit follows, "+5" and " 5" at the first character, and a number
// too large through `ec`.
bool decimal(const std::string& text, int64_t* value) {
  if (text.empty() || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

void QueryReader::refuse(const char* name, const std::string& reason) {
  // Only the first fault is answered; later calls must not overwrite its status and text.
  if (!ok_) return;
  ok_ = false;
  res_.status = 400;
  res_.set_content("\"" + std::string(name) + "\" " + reason + "\n", "text/plain");
}

std::optional<std::string> QueryReader::text(const char* name) {
  if (!ok_) return std::nullopt;
  const size_t count = req_.get_param_value_count(name);
  if (count == 0) return std::nullopt;
  if (count > 1) {
    refuse(name, "is given " + std::to_string(count) + " times; give it once");
    return std::nullopt;
  }
  return req_.get_param_value(name);
}

// Nothing is returned both for an absent parameter and for a refused one, so a caller has to ask
// ok() to tell them apart. Both bounds are inclusive.
std::optional<int64_t> QueryReader::number(const char* name, int64_t low, int64_t high,
                                           const std::string& meaning) {
  const std::optional<std::string> given = text(name);
  if (!given) return std::nullopt;
  int64_t value = 0;
  if (!decimal(*given, &value) || value < low || value > high) {
    refuse(name, "must be " + meaning + ", not " + shown(*given));
    return std::nullopt;
  }
  return value;
}

std::optional<TimeRange> readRange(const httplib::Request& req, httplib::Response& res) {
  QueryReader query(req, res);
  const std::string meaning = "a time in ms since 1970 (a whole number from 0)";
  TimeRange range;
  range.fromMs = query.number("from", 0, std::numeric_limits<int64_t>::max(), meaning);
  // If "from" was refused, this returns at once without looking at "to", since the reader is no
  // longer ok.
  range.toMs = query.number("to", 0, std::numeric_limits<int64_t>::max(), meaning);
  // Compared only when both ends are given; a missing end stays unset in the range. Equal ends
  // pass: from=5&to=5 is accepted, from=9&to=5 is refused.
  if (query.ok() && range.fromMs && range.toMs && *range.toMs < *range.fromMs) {
    query.refuse("to", "must not be before \"from\"");
  }
  if (!query.ok()) return std::nullopt;
  return range;
}

pt::Json levelsDocument(Storage& storage, const TimeRange& range) {
  const std::vector<LevelCounts> levels = storage.levels(range);
  const int64_t players = storage.players(range);
  // The worst levels: the highest fail rates among levels that were failed at all.
  std::vector<const LevelCounts*> failed;
  // The pointers refer to elements of `levels`, which must not change or move while `failed` is in
  // use.
  for (const LevelCounts& l : levels) {
    if (l.fail > 0) failed.push_back(&l);
  }
  // Two failures in 4 tries rank above three in 10, since 2 * 10 = 20 exceeds 3 * 4 = 12. Each
  // level here has at least one failure, so no denominator is zero. Equal rates keep the order
  // storage gave, which makes the cut below repeatable.
  std::stable_sort(failed.begin(), failed.end(), [](const LevelCounts* a, const LevelCounts* b) {
    // a.fail / (a.complete + a.fail) > b.fail / (b.complete + b.fail), without division.
    return a->fail * (b->complete + b->fail) > b->fail * (a->complete + a->fail);
  });
  if (failed.size() > kWorstLevels) failed.resize(kWorstLevels);

  pt::Json rows = pt::Json::array();
  for (const LevelCounts& l : levels) {
    // "reach" is the level's players over all players in the range, and "fail_rate" leaves skips
    // and other outcomes out of its denominator. "worst" compares addresses, so `l` must be a
    // reference into `levels`; a copy would never be found.
    rows.push_back({{"level", l.levelId},
                    {"start", l.start},
                    {"complete", l.complete},
                    {"fail", l.fail},
                    {"skip", l.skip},
                    {"other", l.other},
                    {"players", l.players},
                    {"reach", share(l.players, players)},
                    {"fail_rate", share(l.fail, l.complete + l.fail)},
                    {"worst", std::find(failed.begin(), failed.end(), &l) != failed.end()}});
  }
  return {{"players", players}, {"levels", std::move(rows)}};
}

pt::Json daysDocument(Storage& storage, const TimeRange& range) {
  // Starts as an array because a default Json is null: a range without rows then yields [], not
  // null.
  pt::Json rows = pt::Json::array();
  for (const DayCount& d : storage.days(range)) {
    rows.push_back({{"day", d.day}, {"installs", d.installs}, {"logins", d.logins}});
  }
  return {{"days", std::move(rows)}};
}

pt::Json eventsDocument(Storage& storage, const TimeRange& range) {
  pt::Json rows = pt::Json::array();
  for (const KeyCount& k : storage.customEvents(range)) {
    rows.push_back({{"key", k.key}, {"count", k.count}});
  }
  return {{"events", std::move(rows)}};
}

pt::Json adsDocument(Storage& storage, const TimeRange& range) {
  // Ordered by type number, so the "types" array comes out ascending whatever order the rows
  // arrive in.
  std::map<int64_t, pt::Json> byType;
  int64_t total = 0;
  for (const AdCount& a : storage.adEvents(range)) {
    pt::Json& type = byType[a.adType];
    // operator[] inserts a null value for a type not met before; that marks it as new, and the
    // four funnel steps then start at 0 so they are present even when no row fills them.
    if (type.is_null()) {
      type = {{"type", a.adType},
              {"name", adTypeName(a.adType)},
              {"request", 0},
              {"fill", 0},
              {"show", 0},
              {"reward", 0},
              {"statuses", pt::Json::object()}};
    }
    // Counts are assigned, not added, which relies on storage giving one row per type and status.
    // A row with status 1 and count 5 sets "fill" and its entry in "statuses" to 5 and adds 5 to
    // the total.
    type["statuses"][adStatusName(a.adStatus)] = a.count;
    const char* step = a.adStatus == kRequest          ? "request"
                       : a.adStatus == kRequestSuccess ? "fill"
                       : a.adStatus == kShowSuccess    ? "show"
                       : a.adStatus == kRewardSuccess  ? "reward"
                                                       : nullptr;
    // A status outside the funnel has no step and shows up only in "statuses" and the total.
    if (step) type[step] = a.count;
    total += a.count;
  }
  pt::Json types = pt::Json::array();
  for (auto& [number, type] : byType) types.push_back(std::move(type));
  return {{"total", total}, {"types", std::move(types)}};
}

void addDashboardRoutes(httplib::Server& server, Storage& storage, const ReadAccess& access) {
  server.Get("/", [&access](const httplib::Request& req, httplib::Response& res) {
    if (!access.check(req, res)) return;
    if (const WebAsset* page = findAsset("/index.html")) serveAsset(*page, res);
  });
  server.Get(R"(/static/(.+))", [](const httplib::Request& req, httplib::Response& res) {
    // /static/app.js is looked up as /app.js. The name is only compared with the asset table's
    // paths; no file is opened.
    const WebAsset* asset = findAsset("/" + std::string(req.matches[1]));
    // This route asks for no token, so the page, which is guarded at /, is not handed out here.
    if (!asset || asset->path == "/index.html") {
      res.status = 404;
      res.set_content("no such file\n", "text/plain");
      return;
    }
    serveAsset(*asset, res);
  });
  const std::pair<const char*, pt::Json (*)(Storage&, const TimeRange&)> documents[] = {
      {"/api/levels", levelsDocument},
      {"/api/days", daysDocument},
      {"/api/events", eventsDocument},
      {"/api/ads", adsDocument}};
  for (const auto& entry : documents) {
    // Copied into the handler by value, because `documents` is gone once this function returns
    // while the handler runs on later requests.
    const auto document = entry.second;
    server.Get(entry.first,
               [&storage, &access, document](const httplib::Request& req, httplib::Response& res) {
                 readEndpoint(access, req, res,
                              [&](const TimeRange& range) { return document(storage, range); });
               });
  }
}

}  // namespace collector
