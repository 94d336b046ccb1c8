// The collector's read side for people: the dashboard page at GET / (its script, style and
// chart library under /static/), and the JSON it draws from under /api/ (levels, days,
// events, ads; each takes ?from=MS&to=MS, arrival times in ms since 1970 UTC, to exclusive).
// The read token guards the page, /api/* and whatever else the caller passes through
// readAllowed(); the static files are public (no data in them).
#pragma once

#include <optional>
#include <string>

#include "platform/json/json.h"
#include "tools/collector/storage.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace collector {

// Who may read: everyone when `token` is empty, otherwise only requests that carry it as
// "Authorization: Bearer TOKEN" (or ?token=TOKEN, for a page opened from an address).
class ReadAccess {
 public:
  explicit ReadAccess(std::string token) : token_(std::move(token)) {}
  bool open() const { return token_.empty(); }
  // True when `req` may read; otherwise answers 401 into `res` and returns false. The
  // comparison takes the same time wherever the given token differs.
  bool check(const httplib::Request& req, httplib::Response& res) const;

 private:
  std::string token_;
};

// True for an address only this machine reaches: 127.0.0.0/8, ::1 or "localhost".
bool isLoopback(const std::string& host);

// The /api documents over `range`.
pt::Json levelsDocument(Storage& storage, const TimeRange& range);
pt::Json daysDocument(Storage& storage, const TimeRange& range);
pt::Json eventsDocument(Storage& storage, const TimeRange& range);
pt::Json adsDocument(Storage& storage, const TimeRange& range);

// The query parameters of a read endpoint, read the one way for all of them: a parameter is
// given at most once, a number is decimal digits (a leading minus where negative ones are
// allowed) within its range, a choice one of its words. The first fault answers 400 into the
// response, one line naming the parameter (its value quoted short, control bytes and bytes
// beyond ASCII as escapes); after it ok() is false and the readers answer their fallbacks.
class QueryReader {
 public:
  QueryReader(const httplib::Request& req, httplib::Response& res) : req_(req), res_(res) {}
  bool ok() const { return ok_; }
  // The parameter's text, or nothing when it is absent (or given more than once: a fault).
  std::optional<std::string> text(const char* name);
  // The parameter as a whole number from `low` to `high`; nothing when absent or refused.
  // `meaning` tells what it must be ("a time in ms since 1970").
  std::optional<int64_t> number(const char* name, int64_t low, int64_t high,
                                const std::string& meaning);
  // Answers 400: `name` followed by `reason`.
  void refuse(const char* name, const std::string& reason);

 private:
  const httplib::Request& req_;
  httplib::Response& res_;
  bool ok_ = true;
};

// Reads ?from= and ?to= (ms since 1970, from 0; "to" not before "from"); on a bad value
// answers 400 naming it and returns nothing.
std::optional<TimeRange> readRange(const httplib::Request& req, httplib::Response& res);

// Adds GET /, /static/* and /api/* to `server`. `storage` and `access` must outlive it.
void addDashboardRoutes(httplib::Server& server, Storage& storage, const ReadAccess& access);

}  // namespace collector
