#include "tools/collector/database.h"

#include <iterator>
#include <stdexcept>
#include <string_view>

namespace collector {
namespace {

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS requests(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  endpoint TEXT NOT NULL,
  outcome TEXT NOT NULL,
  received_ms INTEGER NOT NULL,
  body TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users(
  uid INTEGER PRIMARY KEY AUTOINCREMENT,
  uuid TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS logins(
  seq INTEGER PRIMARY KEY,
  uid INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS level_events(
  seq INTEGER PRIMARY KEY,
  level_id INTEGER NOT NULL,
  status INTEGER,
  time INTEGER);
CREATE TABLE IF NOT EXISTS custom_events(
  seq INTEGER PRIMARY KEY,
  event_key TEXT NOT NULL,
  value_type INTEGER,
  value TEXT);
CREATE TABLE IF NOT EXISTS ad_events(
  seq INTEGER NOT NULL,
  position INTEGER NOT NULL,
  ad_type INTEGER,
  ad_status INTEGER,
  ad_id TEXT,
  time INTEGER,
  body TEXT NOT NULL,
  PRIMARY KEY(seq, position));
)sql";

// The endpoints the summary always lists, in the kit's order.
const char* const kEndpoints[] = {"as/login/v2", "ae/glevel", "ae/event", "ae/ad"};

// The kit's advert kinds and life-cycle states by their wire numbers, for the summary.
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
  if (type >= 1 && type < static_cast<int64_t>(std::size(names))) return names[type];
  return std::to_string(type);
}

std::string adStatusName(int64_t status) {
  static const char* const names[] = {
      "REQUEST",       "REQUEST_SUCCESS",       "REQUEST_FAIL",      "SHOW_SUCCESS", "SHOW_FAIL",
      "CLICK",         "REWARD_SUCCESS",        "REWARD_FAIL",       nullptr,        nullptr,
      "AD_ID_REQUEST", "AD_ID_REQUEST_SUCCESS", "AD_ID_REQUEST_FAIL"};
  if (status >= 0 && status < static_cast<int64_t>(std::size(names)) && names[status])
    return names[status];
  return std::to_string(status);
}

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db, "prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& bind(int index, const std::string& value) {
    check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    check(sqlite3_bind_null(stmt_, index));
    return *this;
  }

  // True while there is a row to read.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail(db_, "step");
    return false;
  }
  void run() {
    while (step()) {
    }
  }
  // Makes the statement ready to be bound and run again.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string reason = message ? message : "unknown error";
    sqlite3_free(message);
    throw std::runtime_error(reason);
  }
}

// Rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    exec(db_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

int64_t insertRequest(sqlite3* db, const std::string& endpoint, const std::string& outcome,
                      const std::string& body, int64_t receivedMs) {
  Statement s(db, "INSERT INTO requests(endpoint, outcome, received_ms, body) VALUES(?,?,?,?)");
  s.bind(1, endpoint).bind(2, outcome).bind(3, receivedMs).bind(4, body).run();
  return sqlite3_last_insert_rowid(db);
}

// Runs the one-row INSERT `sql` with `values` bound to its parameters in order.
template <typename... Values>
void insertRow(sqlite3* db, const char* sql, const Values&... values) {
  Statement s(db, sql);
  int index = 0;
  (s.bind(++index, values), ...);
  s.run();
}

// An accepted request of `endpoint` and, in the same transaction, the detail rows `details`
// writes for its sequence number; returns that number.
template <typename Details>
int64_t insertAccepted(sqlite3* db, const char* endpoint, const std::string& body,
                       int64_t receivedMs, Details&& details) {
  Transaction tx(db);
  int64_t seq = insertRequest(db, endpoint, kAccepted, body, receivedMs);
  details(seq);
  tx.commit();
  return seq;
}

}  // namespace

Database::Database(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  db_.reset(raw);
  if (rc != SQLITE_OK) {
    throw std::runtime_error("cannot open " + path + ": " +
                             (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  sqlite3_busy_timeout(raw, 5000);
  try {
    exec(raw, "PRAGMA journal_mode=WAL");
    exec(raw, kSchema);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("cannot use " + path + ": " + e.what());
  }
}

Database::~Database() = default;

int64_t Database::addRequest(const std::string& endpoint, const std::string& outcome,
                             const std::string& body, int64_t receivedMs) {
  return insertRequest(db_.get(), endpoint, outcome, body, receivedMs);
}

int64_t Database::addLogin(const std::string& body, int64_t receivedMs, const std::string& uuid,
                           int64_t* uid) {
  sqlite3* db = db_.get();
  Transaction tx(db);
  insertRow(db, "INSERT OR IGNORE INTO users(uuid) VALUES(?)", uuid);
  Statement find(db, "SELECT uid FROM users WHERE uuid = ?");
  find.bind(1, uuid);
  if (!find.step()) throw std::runtime_error("uid lookup found no row");
  *uid = find.integer(0);
  int64_t seq = insertRequest(db, "as/login/v2", kAccepted, body, receivedMs);
  insertRow(db, "INSERT INTO logins(seq, uid) VALUES(?,?)", seq, *uid);
  tx.commit();
  return seq;
}

int64_t Database::addLevelEvent(const std::string& body, int64_t receivedMs, const LevelRow& row) {
  sqlite3* db = db_.get();
  return insertAccepted(db, "ae/glevel", body, receivedMs, [&](int64_t seq) {
    insertRow(db, "INSERT INTO level_events(seq, level_id, status, time) VALUES(?,?,?,?)", seq,
              row.levelId, row.status, row.time);
  });
}

int64_t Database::addCustomEvent(const std::string& body, int64_t receivedMs,
                                 const CustomRow& row) {
  sqlite3* db = db_.get();
  return insertAccepted(db, "ae/event", body, receivedMs, [&](int64_t seq) {
    insertRow(db, "INSERT INTO custom_events(seq, event_key, value_type, value) VALUES(?,?,?,?)",
              seq, row.key, row.valueType, row.value);
  });
}

int64_t Database::addAdBatch(const std::string& body, int64_t receivedMs,
                             const std::vector<AdRow>& rows) {
  sqlite3* db = db_.get();
  return insertAccepted(db, "ae/ad", body, receivedMs, [&](int64_t seq) {
    Statement insert(db,
                     "INSERT INTO ad_events(seq, position, ad_type, ad_status, ad_id, time, body) "
                     "VALUES(?,?,?,?,?,?,?)");
    for (size_t i = 0; i < rows.size(); ++i) {
      const AdRow& row = rows[i];
      insert.bind(1, seq)
          .bind(2, static_cast<int64_t>(i))
          .bind(3, row.adType)
          .bind(4, row.adStatus)
          .bind(5, row.adId)
          .bind(6, row.time)
          .bind(7, row.json)
          .run();
      insert.reset();
    }
  });
}

pt::Json Database::summary() {
  sqlite3* db = db_.get();
  pt::Json out = pt::Json::object();

  pt::Json requests = pt::Json::object();
  for (const char* endpoint : kEndpoints) requests[endpoint] = 0;
  pt::Json others = {{kRefused, 0}, {kBad, 0}, {kFailed, 0}, {kGarbage, 0}};
  Statement byEndpoint(db,
                       "SELECT endpoint, outcome, COUNT(*) FROM requests "
                       "GROUP BY endpoint, outcome ORDER BY endpoint, outcome");
  while (byEndpoint.step()) {
    std::string outcome = byEndpoint.text(1);
    if (outcome == kAccepted) {
      requests[byEndpoint.text(0)] = byEndpoint.integer(2);
    } else {
      others[outcome] = others.value(outcome, int64_t{0}) + byEndpoint.integer(2);
    }
  }
  out["requests"] = std::move(requests);
  out["not_accepted"] = std::move(others);

  Statement logins(db, "SELECT COUNT(*), COUNT(DISTINCT uid) FROM logins");
  logins.step();
  out["logins"] = {{"total", logins.integer(0)}, {"users", logins.integer(1)}};

  pt::Json levels = pt::Json::object();
  Statement byLevel(db,
                    "SELECT level_id, SUM(status = 1), SUM(status = 2), SUM(status = 3), "
                    "SUM(status = 4), SUM(status IS NULL OR status NOT BETWEEN 1 AND 4) "
                    "FROM level_events GROUP BY level_id ORDER BY level_id");
  while (byLevel.step()) {
    levels[std::to_string(byLevel.integer(0))] = {{"start", byLevel.integer(1)},
                                                  {"complete", byLevel.integer(2)},
                                                  {"fail", byLevel.integer(3)},
                                                  {"skip", byLevel.integer(4)},
                                                  {"other", byLevel.integer(5)}};
  }
  out["levels"] = std::move(levels);

  pt::Json events = pt::Json::object();
  Statement byKey(db,
                  "SELECT event_key, COUNT(*) FROM custom_events GROUP BY event_key "
                  "ORDER BY event_key");
  while (byKey.step()) events[byKey.text(0)] = byKey.integer(1);
  out["events"] = std::move(events);

  pt::Json ads = pt::Json::object();
  pt::Json adsByName = pt::Json::object();
  Statement byType(db,
                   "SELECT ad_type, ad_status, COUNT(*) FROM ad_events "
                   "WHERE ad_type IS NOT NULL AND ad_status IS NOT NULL "
                   "GROUP BY ad_type, ad_status ORDER BY ad_type, ad_status");
  while (byType.step()) {
    ads[std::to_string(byType.integer(0))][std::to_string(byType.integer(1))] = byType.integer(2);
    adsByName[adTypeName(byType.integer(0))][adStatusName(byType.integer(1))] = byType.integer(2);
  }
  out["ads"] = std::move(ads);
  out["ads_by_name"] = std::move(adsByName);
  Statement adTotal(db, "SELECT COUNT(*) FROM ad_events");
  adTotal.step();
  out["ad_events"] = adTotal.integer(0);
  return out;
}

std::vector<StoredRequest> Database::requests(const std::string& endpoint, bool acceptedOnly) {
  Statement s(db_.get(),
              "SELECT seq, endpoint, outcome, received_ms, body FROM requests "
              "WHERE (?1 = '' OR endpoint = ?1) AND (?2 = 0 OR outcome = ?3) ORDER BY seq");
  s.bind(1, endpoint).bind(2, int64_t{acceptedOnly ? 1 : 0}).bind(3, std::string(kAccepted));
  std::vector<StoredRequest> rows;
  while (s.step()) {
    rows.push_back({s.integer(0), s.text(1), s.text(2), s.integer(3), s.text(4)});
  }
  return rows;
}

}  // namespace collector
