// The collector's storage, one interface with two back-ends: an SQLite file (the embedded
// default) and a PostgreSQL database that several collectors share. Every request answered is
// kept (endpoint, arrival number, outcome, the "data" text as received, or only a short excerpt
// of it for a request that was not accepted) with the decoded rows of the accepted ones, and
// each installation uuid has one uid, never reused. Writes come in groups, one transaction per
// group. Calls may come from many threads at once. Every SQL parameter is bound.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/json/json.h"

namespace collector {

// What became of one request.
inline constexpr const char* kAccepted = "accepted";
inline constexpr const char* kRefused = "refused";     // answered with a non-zero code
inline constexpr const char* kBad = "bad";             // answered 400
inline constexpr const char* kTooLarge = "too_large";  // answered 413
inline constexpr const char* kFailed = "failed";       // injected 500
inline constexpr const char* kGarbage = "garbage";     // injected non-JSON answer

// Bytes of a refused request's "data" text that are kept.
inline constexpr size_t kExcerptBytes = 256;

// The first kExcerptBytes of `text`, cut on a character boundary and before any "wx_code"
// member, so that no login code is kept in a text that could not be masked.
std::string excerpt(const std::string& text);

struct LevelRow {
  int64_t levelId = 0;
  std::optional<int64_t> status;
  std::optional<int64_t> time;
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

// An accepted ad batch: its events and the "ad_data" text they came from, which with the
// request's uuid tells a batch sent again from a new one.
struct AdBatch {
  std::string adData;
  std::vector<AdRow> rows;
};

// An accepted login: the uuid whose uid is answered.
struct LoginRow {
  std::string uuid;
};

// One request to store.
struct Write {
  std::string endpoint;
  std::string outcome;
  int64_t receivedMs = 0;
  // The "data" text: whole when accepted, otherwise cut to an excerpt when written.
  std::string body;
  // The installation ("uuid" of the request; empty when it had none).
  std::string uuid;
  // The decoded rows of an accepted request, by endpoint.
  std::variant<std::monostate, LoginRow, LevelRow, CustomRow, AdBatch> detail;
};

struct WriteResult {
  int64_t seq = 0;         // the request's arrival number; for a batch sent again, the first's
  int64_t uid = 0;         // a login's uid
  bool duplicate = false;  // an ad batch already stored for this installation
};

struct StoredRequest {
  int64_t seq = 0;  // arrival number, from 1
  std::string endpoint;
  std::string outcome;
  int64_t receivedMs = 0;
  std::string body;       // whole, or the excerpt of a request that was not accepted
  int64_t bodyBytes = 0;  // size of the whole text as received
};

// One page of stored requests in arrival order.
struct RequestQuery {
  std::string endpoint;        // empty for every endpoint
  bool acceptedOnly = true;    // false for every outcome
  int64_t afterSeq = 0;        // the cursor: rows after this arrival number
  int64_t limit = 100;         // at most this many rows
  size_t maxBytes = 8u << 20;  // and no more body bytes than this, but at least one row
};

struct RequestPage {
  std::vector<StoredRequest> rows;
  // The cursor of the next page, when rows remain after this one.
  std::optional<int64_t> nextAfter;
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

  // Writes a group of requests in one transaction: all or none. Answers one result per write,
  // in order. A login's uid is the uuid's (a new one for an unseen uuid, the same one for every
  // collector on the same database); an ad batch an installation already sent with the same
  // "ad_data" text is not stored again, on any collector. Throws std::runtime_error when the
  // database fails; then nothing of the group is kept.
  virtual std::vector<WriteResult> write(const std::vector<Write>& group) = 0;
  WriteResult write(const Write& one);

  virtual SummaryCounts summaryCounts() = 0;
  // A page of stored requests.
  virtual RequestPage requests(const RequestQuery& query) = 0;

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
// True when `word` is one of libpq's connection keywords ("host", "dbname", "password", ...).
bool isConninfoKeyword(const std::string& word);

// How an SQLite file commits. By default (WAL, synchronous=NORMAL) a committed group survives a
// killed process but a power cut may lose the last groups; `fullSync` syncs the file to disk
// at every commit, which survives a power cut as well and costs a disk flush per group.
// PostgreSQL commits with its server's own durability settings.
struct StorageOptions {
  bool fullSync = false;
};

// Opens the back-end `target` names: a PostgreSQL database (see isPostgresTarget) or an SQLite
// file (created when missing), and brings its schema up to date. Throws std::runtime_error
// with a one-line reason.
std::unique_ptr<Storage> openStorage(const std::string& target, const StorageOptions& options = {});

// The two back-ends, for callers that know which one they want; both as openStorage.
std::unique_ptr<Storage> openSqliteStorage(const std::string& path,
                                           const StorageOptions& options = {});
std::unique_ptr<Storage> openPostgresStorage(const std::string& conninfo);

// The digest that stands for an "ad_data" text in the re-send check (32 bytes).
std::string adDataDigest(const std::string& text);

// "YYYY-MM-DD" of the UTC day `day` days after 1970-01-01 (a time in ms divided by 86400000).
std::string utcDay(int64_t day);

// The kit's advert kinds and life-cycle states by their wire numbers ("BANNER",
// "REQUEST_SUCCESS"); a number without a name is its decimal text.
std::string adTypeName(int64_t type);
std::string adStatusName(int64_t status);

}  // namespace collector
