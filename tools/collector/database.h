// The collector's SQLite file: every request it answered (endpoint, arrival number, outcome,
// the "data" text as received) plus the decoded events of the accepted ones, and the uid handed
// to each uuid. Uids are never reused and survive restarts. Not thread-safe: the server holds
// one lock around every call. Every SQL parameter is bound.
#pragma once

#include <sqlite3.h>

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

class Database {
 public:
  // Opens (creating when missing) the file; throws std::runtime_error with a one-line reason.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Each add* writes the request row and its decoded rows in one transaction and returns the
  // request's arrival number. Throws std::runtime_error when SQLite fails (nothing is kept).
  int64_t addRequest(const std::string& endpoint, const std::string& outcome,
                     const std::string& body, int64_t receivedMs);
  // An accepted login; `uid` receives the uuid's uid (a new one for an unseen uuid).
  int64_t addLogin(const std::string& body, int64_t receivedMs, const std::string& uuid,
                   int64_t* uid);
  int64_t addLevelEvent(const std::string& body, int64_t receivedMs, const LevelRow& row);
  int64_t addCustomEvent(const std::string& body, int64_t receivedMs, const CustomRow& row);
  int64_t addAdBatch(const std::string& body, int64_t receivedMs, const std::vector<AdRow>& rows);

  // Counts of the accepted requests; the shape is documented in the README.
  pt::Json summary();
  // Stored requests in arrival order; `endpoint` empty for all, `acceptedOnly` to skip the rest.
  std::vector<StoredRequest> requests(const std::string& endpoint, bool acceptedOnly);

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace collector
