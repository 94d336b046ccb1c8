// The SQLite back-end: one file in WAL mode, one connection behind a lock, each request's
// rows in one IMMEDIATE transaction (which also orders collectors sharing the file).
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "tools/collector/migrations.h"
#include "tools/collector/storage.h"

namespace collector {
namespace {

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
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
  explicit Transaction(sqlite3* db, const char* mode = "BEGIN IMMEDIATE") : db_(db) {
    exec(db_, mode);
  }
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

// Binds the range to parameters ?1 (from) and ?2 (to) of `s`.
Statement& bindRange(Statement& s, const TimeRange& range) {
  return s.bind(1, range.fromMs).bind(2, range.toMs);
}

constexpr const char* kInRange =
    "(?1 IS NULL OR r.received_ms >= ?1) AND (?2 IS NULL OR r.received_ms < ?2)";

class SqliteStorage : public Storage {
 public:
  explicit SqliteStorage(const std::string& path) : path_(path) {
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) {
      throw std::runtime_error("cannot open " + path + ": " +
                               (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(raw, 5000);
    try {
      exec(raw, "PRAGMA journal_mode=WAL");
      migrate(raw);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("cannot use " + path + ": " + e.what());
    }
  }

  std::string describe() const override { return "SQLite file " + path_; }

  std::vector<int> appliedMigrations() override {
    std::lock_guard lock(mutex_);
    Statement s(db_.get(), "SELECT number FROM schema_migrations ORDER BY number");
    std::vector<int> out;
    while (s.step()) out.push_back(static_cast<int>(s.integer(0)));
    return out;
  }

  int64_t addRequest(const std::string& endpoint, const std::string& outcome,
                     const std::string& body, int64_t receivedMs) override {
    std::lock_guard lock(mutex_);
    return insertRequest(db_.get(), endpoint, outcome, body, receivedMs);
  }

  int64_t addLogin(const std::string& body, int64_t receivedMs, const std::string& uuid,
                   int64_t* uid) override {
    std::lock_guard lock(mutex_);
    sqlite3* db = db_.get();
    Transaction tx(db);
    insertRow(db, "INSERT OR IGNORE INTO users(uuid, first_ms) VALUES(?,?)", uuid, receivedMs);
    Statement find(db, "SELECT uid FROM users WHERE uuid = ?");
    find.bind(1, uuid);
    if (!find.step()) throw std::runtime_error("uid lookup found no row");
    *uid = find.integer(0);
    insertRow(db, "UPDATE users SET first_ms = ?1 WHERE uid = ?2 AND first_ms IS NULL", receivedMs,
              *uid);
    int64_t seq = insertRequest(db, "as/login/v2", kAccepted, body, receivedMs);
    insertRow(db, "INSERT INTO logins(seq, uid) VALUES(?,?)", seq, *uid);
    tx.commit();
    return seq;
  }

  int64_t addLevelEvent(const std::string& body, int64_t receivedMs, const LevelRow& row) override {
    std::lock_guard lock(mutex_);
    sqlite3* db = db_.get();
    return insertAccepted(db, "ae/glevel", body, receivedMs, [&](int64_t seq) {
      insertRow(db, "INSERT INTO level_events(seq, level_id, status, time, uuid) VALUES(?,?,?,?,?)",
                seq, row.levelId, row.status, row.time, row.uuid);
    });
  }

  int64_t addCustomEvent(const std::string& body, int64_t receivedMs,
                         const CustomRow& row) override {
    std::lock_guard lock(mutex_);
    sqlite3* db = db_.get();
    return insertAccepted(db, "ae/event", body, receivedMs, [&](int64_t seq) {
      insertRow(db, "INSERT INTO custom_events(seq, event_key, value_type, value) VALUES(?,?,?,?)",
                seq, row.key, row.valueType, row.value);
    });
  }

  int64_t addAdBatch(const std::string& body, int64_t receivedMs,
                     const std::vector<AdRow>& rows) override {
    std::lock_guard lock(mutex_);
    sqlite3* db = db_.get();
    return insertAccepted(db, "ae/ad", body, receivedMs, [&](int64_t seq) {
      Statement insert(db,
                       "INSERT INTO ad_events(seq, position, ad_type, ad_status, ad_id, time, "
                       "body) VALUES(?,?,?,?,?,?,?)");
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

  SummaryCounts summaryCounts() override {
    std::lock_guard lock(mutex_);
    sqlite3* db = db_.get();
    // One read transaction: the counts come from one snapshot of a file other collectors
    // may be writing.
    Transaction tx(db, "BEGIN");
    SummaryCounts out;
    Statement byEndpoint(db,
                         "SELECT endpoint, outcome, COUNT(*) FROM requests "
                         "GROUP BY endpoint, outcome ORDER BY endpoint, outcome");
    while (byEndpoint.step()) {
      out.requests.push_back({byEndpoint.text(0), byEndpoint.text(1), byEndpoint.integer(2)});
    }
    Statement logins(db, "SELECT COUNT(*), COUNT(DISTINCT uid) FROM logins");
    logins.step();
    out.logins = logins.integer(0);
    out.users = logins.integer(1);
    out.levels = levelRows(db, TimeRange{});
    out.events = customRows(db, TimeRange{});
    out.ads = adRows(db, TimeRange{});
    Statement adTotal(db, "SELECT COUNT(*) FROM ad_events");
    adTotal.step();
    out.adEvents = adTotal.integer(0);
    tx.commit();
    return out;
  }

  std::vector<StoredRequest> requests(const std::string& endpoint, bool acceptedOnly) override {
    std::lock_guard lock(mutex_);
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

  std::vector<LevelCounts> levels(const TimeRange& range) override {
    std::lock_guard lock(mutex_);
    return levelRows(db_.get(), range);
  }

  int64_t players(const TimeRange& range) override {
    std::lock_guard lock(mutex_);
    Statement s(db_.get(), (std::string("SELECT COUNT(DISTINCT e.uuid) FROM level_events e "
                                        "JOIN requests r ON r.seq = e.seq WHERE ") +
                            kInRange)
                               .c_str());
    bindRange(s, range).step();
    return s.integer(0);
  }

  std::vector<DayCount> days(const TimeRange& range) override {
    std::lock_guard lock(mutex_);
    sqlite3* db = db_.get();
    Transaction tx(db, "BEGIN");
    std::map<int64_t, DayCount> byDay;
    Statement installs(db,
                       "SELECT first_ms / 86400000, COUNT(*) FROM users "
                       "WHERE first_ms IS NOT NULL AND (?1 IS NULL OR first_ms >= ?1) "
                       "AND (?2 IS NULL OR first_ms < ?2) GROUP BY 1");
    bindRange(installs, range);
    while (installs.step()) byDay[installs.integer(0)].installs = installs.integer(1);
    Statement logins(db, (std::string("SELECT r.received_ms / 86400000, COUNT(*) FROM logins l "
                                      "JOIN requests r ON r.seq = l.seq WHERE ") +
                          kInRange + " GROUP BY 1")
                             .c_str());
    bindRange(logins, range);
    while (logins.step()) byDay[logins.integer(0)].logins = logins.integer(1);
    tx.commit();
    std::vector<DayCount> out;
    for (auto& [day, counts] : byDay) {
      counts.day = utcDay(day);
      out.push_back(counts);
    }
    return out;
  }

  std::vector<KeyCount> customEvents(const TimeRange& range) override {
    std::lock_guard lock(mutex_);
    return customRows(db_.get(), range);
  }

  std::vector<AdCount> adEvents(const TimeRange& range) override {
    std::lock_guard lock(mutex_);
    return adRows(db_.get(), range);
  }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };

  // Applies the missing migrations, each in an IMMEDIATE transaction with its record, so a
  // second collector opening the same file waits and then finds them applied.
  static void migrate(sqlite3* db) {
    for (;;) {
      Transaction tx(db);
      exec(db,
           "CREATE TABLE IF NOT EXISTS schema_migrations("
           "number INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_ms INTEGER NOT NULL)");
      Statement last(db, "SELECT COALESCE(MAX(number), 0) FROM schema_migrations");
      last.step();
      const int64_t applied = last.integer(0);
      const Migration* next = nullptr;
      for (const Migration& m : migrations()) {
        if (m.number > applied) {
          next = &m;
          break;
        }
      }
      if (!next) {
        tx.commit();
        return;
      }
      try {
        exec(db, next->sqlite);
      } catch (const std::runtime_error& e) {
        throw std::runtime_error("migration " + std::to_string(next->number) + " (" + next->name +
                                 ") failed: " + e.what());
      }
      insertRow(db, "INSERT INTO schema_migrations(number, name, applied_ms) VALUES(?,?,?)",
                static_cast<int64_t>(next->number), std::string(next->name), nowMs());
      tx.commit();
    }
  }

  static std::vector<LevelCounts> levelRows(sqlite3* db, const TimeRange& range) {
    Statement s(db, (std::string("SELECT e.level_id, SUM(e.status = 1), SUM(e.status = 2), "
                                 "SUM(e.status = 3), SUM(e.status = 4), "
                                 "SUM(e.status IS NULL OR e.status NOT BETWEEN 1 AND 4), "
                                 "COUNT(DISTINCT CASE WHEN e.status = 1 THEN e.uuid END) "
                                 "FROM level_events e JOIN requests r ON r.seq = e.seq WHERE ") +
                     kInRange + " GROUP BY e.level_id ORDER BY e.level_id")
                        .c_str());
    bindRange(s, range);
    std::vector<LevelCounts> out;
    while (s.step()) {
      out.push_back({s.integer(0), s.integer(1), s.integer(2), s.integer(3), s.integer(4),
                     s.integer(5), s.integer(6)});
    }
    return out;
  }

  static std::vector<KeyCount> customRows(sqlite3* db, const TimeRange& range) {
    Statement s(db, (std::string("SELECT e.event_key, COUNT(*) FROM custom_events e "
                                 "JOIN requests r ON r.seq = e.seq WHERE ") +
                     kInRange + " GROUP BY e.event_key ORDER BY e.event_key")
                        .c_str());
    bindRange(s, range);
    std::vector<KeyCount> out;
    while (s.step()) out.push_back({s.text(0), s.integer(1)});
    return out;
  }

  static std::vector<AdCount> adRows(sqlite3* db, const TimeRange& range) {
    Statement s(db, (std::string("SELECT e.ad_type, e.ad_status, COUNT(*) FROM ad_events e "
                                 "JOIN requests r ON r.seq = e.seq "
                                 "WHERE e.ad_type IS NOT NULL AND e.ad_status IS NOT NULL AND ") +
                     kInRange + " GROUP BY e.ad_type, e.ad_status ORDER BY e.ad_type, e.ad_status")
                        .c_str());
    bindRange(s, range);
    std::vector<AdCount> out;
    while (s.step()) out.push_back({s.integer(0), s.integer(1), s.integer(2)});
    return out;
  }

  std::string path_;
  std::mutex mutex_;
  std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace

std::unique_ptr<Storage> openSqliteStorage(const std::string& path) {
  return std::make_unique<SqliteStorage>(path);
}

}  // namespace collector
