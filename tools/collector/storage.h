// The collector's storage, one interface with two back-ends: an SQLite file (the embedded
// default) and a PostgreSQL database that several collectors share. Every request answered is
// kept (endpoint, arrival number, outcome, the "data" text as received) with the decoded rows
// of the accepted ones, and each installation uuid has one uid, never reused. Each add* is one
// transaction: all of its rows are kept or none. Calls may come from many threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.h"

namespace collector {

// What became of one request.
inline constexpr const char* kAccepted = "accepted";
inline constexpr const char* kRefused = "refused";  // answered with a non-zero code
inline constexpr const char* kBad = "bad";          // answered 400
inline constexpr const char* kFailed = "failed";    // injected 500
inline constexpr const char* kGarbage = "garbage";  // injected non-JSON answer

struct StoredRequest {
  int64_t seq = 0;  // arrival number, from 1
  std::string endpoint;
  std::string outcome;
  int64_t receivedMs = 0;
  std::string body;
};

struct LevelRow {
  int64_t levelId = 0;
  std::optional<int64_t> status;
  std::optional<int64_t> time;
  std::optional<std::string> uuid;  // the sender's installation, for the share of players
};

struct CustomRow {
  std::string key;
  std::optional<int64_t> valueType;
  std::optional<std::string> value;  // text as sent, or a number's JSON text
};

struct AdRow {
  std::optional<int64_t> adType;
  std::optional<int64_t> adStatus;
  std::optional<std::string> adId;
  std::optional<int64_t> time;
  std::string json;  // the event object's compact text
};

// Arrival times in [fromMs, toMs), milliseconds since 1970 UTC; an open end is unbounded.
struct TimeRange {
  std::optional<int64_t> fromMs;
  std::optional<int64_t> toMs;
};

// Per level: events by status (1 start, 2 complete, 3 fail, 4 skip, anything else "other")
// and the installations that started it.
struct LevelCounts {
  int64_t levelId = 0;
  int64_t start = 0;
  int64_t complete = 0;
  int64_t fail = 0;
  int64_t skip = 0;
  int64_t other = 0;
  int64_t players = 0;
};

struct KeyCount {
  std::string key;
  int64_t count = 0;
};

struct AdCount {
  int64_t adType = 0;
  int64_t adStatus = 0;
  int64_t count = 0;
};

struct RequestCount {
  std::string endpoint;
  std::string outcome;
  int64_t count = 0;
};

// Per UTC day ("YYYY-MM-DD"): installations first seen and logins.
struct DayCount {
  std::string day;
  int64_t installs = 0;
  int64_t logins = 0;
};

// Everything /summary reports, over all time.
struct SummaryCounts {
  std::vector<RequestCount> requests;
  int64_t logins = 0;
  int64_t users = 0;
  std::vector<LevelCounts> levels;
  std::vector<KeyCount> events;
  std::vector<AdCount> ads;  // events with both a type and a status
  int64_t adEvents = 0;      // every stored advert event
};

class Storage {
 public:
  virtual ~Storage() = default;

  // The back-end and where it keeps its data, for the start-up line (never a password).
  virtual std::string describe() const = 0;
  // The numbers of the schema migrations recorded in the database, in order.
  virtual std::vector<int> appliedMigrations() = 0;

  // Each add* returns the request's arrival number. Throws std::runtime_error when the
  // database fails; then nothing of the request is kept.
  virtual int64_t addRequest(const std::string& endpoint, const std::string& outcome,
                             const std::string& body, int64_t receivedMs) = 0;
  // An accepted login; `uid` receives the uuid's uid (a new one for an unseen uuid, the same
  // one for every collector on the same database).
  virtual int64_t addLogin(const std::string& body, int64_t receivedMs, const std::string& uuid,
                           int64_t* uid) = 0;
  virtual int64_t addLevelEvent(const std::string& body, int64_t receivedMs,
                                const LevelRow& row) = 0;
  virtual int64_t addCustomEvent(const std::string& body, int64_t receivedMs,
                                 const CustomRow& row) = 0;
  virtual int64_t addAdBatch(const std::string& body, int64_t receivedMs,
                             const std::vector<AdRow>& rows) = 0;

  virtual SummaryCounts summaryCounts() = 0;
  // Stored requests in arrival order; `endpoint` empty for all, `acceptedOnly` to skip the rest.
  virtual std::vector<StoredRequest> requests(const std::string& endpoint, bool acceptedOnly) = 0;

  // The dashboard's figures over arrival times in `range`, from accepted requests only.
  virtual std::vector<LevelCounts> levels(const TimeRange& range) = 0;
  // Installations with any level event in the range.
  virtual int64_t players(const TimeRange& range) = 0;
  virtual std::vector<DayCount> days(const TimeRange& range) = 0;
  virtual std::vector<KeyCount> customEvents(const TimeRange& range) = 0;
  virtual std::vector<AdCount> adEvents(const TimeRange& range) = 0;

  // The /summary document; its shape is documented in the README.
  pt::Json summary();
};

// True when `target` names a PostgreSQL database: a postgresql:// or postgres:// URI, or a
// libpq keyword=value connection string.
bool isPostgresTarget(const std::string& target);

// Opens the back-end `target` names: a PostgreSQL database (see isPostgresTarget) or an SQLite
// file (created when missing), and brings its schema up to date. Throws std::runtime_error
// with a one-line reason.
std::unique_ptr<Storage> openStorage(const std::string& target);

// The two back-ends, for callers that know which one they want; both as openStorage.
std::unique_ptr<Storage> openSqliteStorage(const std::string& path);
std::unique_ptr<Storage> openPostgresStorage(const std::string& conninfo);

// "YYYY-MM-DD" of the UTC day `day` days after 1970-01-01 (a time in ms divided by 86400000).
std::string utcDay(int64_t day);

// The kit's advert kinds and life-cycle states by their wire numbers ("BANNER",
// "REQUEST_SUCCESS"); a number without a name is its decimal text.
std::string adTypeName(int64_t type);
std::string adStatusName(int64_t status);

}  // namespace collector
