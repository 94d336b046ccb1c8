// The collector's SQLite file: every request it answered (endpoint, arrival number, outcome,
// the "data" text as received, or only a short excerpt of it for a request that was not
// accepted) plus the decoded events of the accepted ones, and the uid handed to each uuid. Uids
// are never reused and survive restarts. An ad batch that an installation sends again with the
// same "ad_data" text is stored once. Writes come in groups, one transaction per group. Not
// thread-safe: the server holds one lock around every call. Every SQL parameter is bound.
#pragma once

#include <sqlite3.h>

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

class Database {
 public:
  // Opens (creating when missing, bringing an older file's tables up to date) the file; throws
  // std::runtime_error with a one-line reason.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Writes a group of requests in one transaction: all or none. Answers one result per write,
  // in order. Throws std::runtime_error when SQLite fails (nothing of the group is kept).
  std::vector<WriteResult> write(const std::vector<Write>& group);
  WriteResult write(const Write& one);

  // Counts of the accepted requests; the shape is documented in the README.
  pt::Json summary();
  // A page of stored requests.
  RequestPage requests(const RequestQuery& query);

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace collector
