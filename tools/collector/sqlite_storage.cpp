// The SQLite back-end: one file in WAL mode, one connection behind a lock, each group of
// writes in one IMMEDIATE transaction (which also orders collectors sharing the file), and the
// WAL checkpointed on a thread and connection of its own.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/sqlite/statement.h"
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

// Prepared statements of the writer's connection, kept for the writes of every later group:
// preparing them again for each event cost more than the inserts themselves.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}

  sqlite3* db() const { return db_; }
  sqlite3_stmt* get(const char* sql) {
    sqlite::Statement& stmt = statements_[sql];
    if (!stmt && sqlite::prepare(db_, sql, &stmt) != SQLITE_OK) {
      statements_.erase(sql);
      fail(db_, "prepare");
    }
    return stmt.get();
  }

 private:
  sqlite3* db_;
  std::map<const char*, sqlite::Statement> statements_;
};

// A statement under the collector's rule: a failure throws, naming the step that failed (the
// group's transaction then rolls back). One prepared for a single use is finalized at the end;
// one from the cache is handed back rewound.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite::prepare(db, sql, &owned_, false) != SQLITE_OK) fail(db, "prepare");
    query_.emplace(owned_);
  }
  Statement(StatementCache& cache, const char* sql) : db_(cache.db()) {
    query_.emplace(cache.get(sql));
  }

  template <typename T>
  Statement& bind(int index, const T& value) {
    check(query_->bind(index, value));
    return *this;
  }
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bindBlob(int index, const std::string& bytes) {
    check(query_->bindBlob(index, bytes));
    return *this;
  }

  // True while there is a row to read.
  bool step() {
    const int rc = query_->step();
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail(db_, "step");
    return false;
  }
  void run() {
    while (step()) {
    }
  }
  // Makes the statement ready to be bound and run again.
  void reset() { query_->reset(); }
  int64_t integer(int column) const { return query_->integer(column); }
  size_t size(int column) const { return query_->size(column); }
  std::string text(int column) const { return query_->text(column); }

 private:
  void check(const sqlite::Query& q) {
    if (q.bindResult() != SQLITE_OK) fail(db_, "bind");
  }
  sqlite3* db_;
  sqlite::Statement owned_;  // before the use, so the use rewinds it before it is finalized
  std::optional<sqlite::Query> query_;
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

int64_t insertRequest(StatementCache& db, const Write& w) {
  const bool whole = w.outcome == kAccepted;
  Statement s(db,
              "INSERT INTO requests(endpoint, outcome, received_ms, body, body_bytes) "
              "VALUES(?,?,?,?,?)");
  s.bind(1, w.endpoint)
      .bind(2, w.outcome)
      .bind(3, w.receivedMs)
      .bind(4, whole ? w.body : excerpt(w.body))
      .bind(5, static_cast<int64_t>(w.body.size()))
      .run();
  return sqlite3_last_insert_rowid(db.db());
}

// Runs the one-row statement `sql` with `values` bound to its parameters in order.
template <typename Db, typename... Values>
void insertRow(Db&& db, const char* sql, const Values&... values) {
  Statement s(db, sql);
  int index = 0;
  (s.bind(++index, values), ...);
  s.run();
}

std::optional<std::string> senderOf(const Write& w) {
  if (w.uuid.empty()) return std::nullopt;
  return w.uuid;
}

// Writes one request of a group, inside the group's transaction.
WriteResult writeOne(StatementCache& db, const Write& w) {
  WriteResult result;
  if (w.outcome != kAccepted) {
    result.seq = insertRequest(db, w);
    return result;
  }
  if (const auto* batch = std::get_if<AdBatch>(&w.detail)) {
    const std::string key = adDataDigest(batch->adData);
    Statement seen(db, "SELECT seq FROM ad_batches WHERE uuid = ? AND digest = ?");
    seen.bind(1, w.uuid).bindBlob(2, key);
    if (seen.step()) {
      result.seq = seen.integer(0);
      result.duplicate = true;
      return result;
    }
    result.seq = insertRequest(db, w);
    Statement mark(db, "INSERT INTO ad_batches(uuid, digest, seq) VALUES(?,?,?)");
    mark.bind(1, w.uuid).bindBlob(2, key).bind(3, result.seq).run();
    Statement insert(db,
                     "INSERT INTO ad_events(seq, position, ad_type, ad_status, ad_id, time, body) "
                     "VALUES(?,?,?,?,?,?,?)");
    for (size_t i = 0; i < batch->rows.size(); ++i) {
      const AdRow& row = batch->rows[i];
      insert.bind(1, result.seq)
          .bind(2, static_cast<int64_t>(i))
          .bind(3, row.adType)
          .bind(4, row.adStatus)
          .bind(5, row.adId)
          .bind(6, row.time)
          .bind(7, row.json)
          .run();
      insert.reset();
    }
    return result;
  }
  if (const auto* login = std::get_if<LoginRow>(&w.detail)) {
    insertRow(db, "INSERT OR IGNORE INTO users(uuid, first_ms) VALUES(?,?)", login->uuid,
              w.receivedMs);
    Statement find(db, "SELECT uid FROM users WHERE uuid = ?");
    find.bind(1, login->uuid);
    if (!find.step()) throw std::runtime_error("uid lookup found no row");
    result.uid = find.integer(0);
    result.seq = insertRequest(db, w);
    insertRow(db, "INSERT INTO logins(seq, uid) VALUES(?,?)", result.seq, result.uid);
    return result;
  }
  result.seq = insertRequest(db, w);
  if (const auto* level = std::get_if<LevelRow>(&w.detail)) {
    insertRow(db, "INSERT INTO level_events(seq, level_id, status, time, uuid) VALUES(?,?,?,?,?)",
              result.seq, level->levelId, level->status, level->time, senderOf(w));
  } else if (const auto* custom = std::get_if<CustomRow>(&w.detail)) {
    insertRow(db, "INSERT INTO custom_events(seq, event_key, value_type, value) VALUES(?,?,?,?)",
              result.seq, custom->key, custom->valueType, custom->value);
  }
  return result;
}

// Binds the range to parameters ?1 and ?2 of `s` as its first and last millisecond, an open end
// as the farthest one. The statements compare with both always: SQLite plans a statement
// before its parameters are known, and a bound written as "?1 IS NULL OR ..." kept it from
// using the index on arrival times, so that a range of an hour read every row ever stored.
Statement& bindRange(Statement& s, const TimeRange& range) {
  int64_t first = range.fromMs.value_or(std::numeric_limits<int64_t>::min());
  int64_t last = std::numeric_limits<int64_t>::max();
  if (range.toMs) {
    if (*range.toMs == std::numeric_limits<int64_t>::min())
      std::swap(first, last);  // empty
    else
      last = *range.toMs - 1;
  }
  return s.bind(1, first).bind(2, last);
}

constexpr const char* kInRange = "r.received_ms BETWEEN ?1 AND ?2";

// The WAL copied into the file (a checkpoint) on a thread of its own, through a connection of its
// own. A checkpoint copies the WAL's pages and syncs the file, tens of milliseconds on a busy
// disk; run by the writer's connection after a commit, as SQLite does by default, it held up
// the next group and every request waiting in it. Commits are as durable as before: what a
// request's answer waits for is its group's commit into the WAL, which a checkpoint never
// touches.
class Checkpointer {
 public:
  // The WAL is checkpointed in the background from this many pages (SQLite's own default).
  static constexpr int kBackgroundPages = 1000;
  // A checkpoint beside a steady stream of commits never copies the last pages, and only a WAL
  // copied to its end starts over; from this many pages the writer's connection checkpoints
  // itself, so the WAL stays bounded (some 16 MB).
  static constexpr int kWriterPages = 4096;

  // Opens `path` a second time; throws std::runtime_error when it cannot.
  explicit Checkpointer(const std::string& path) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) {
      throw std::runtime_error("cannot open " + path + " for checkpoints: " +
                               (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    }
    // A connection learns that the file is in WAL mode at its first read; until then a
    // checkpoint on it does nothing.
    exec(raw, "PRAGMA journal_mode=WAL");
    thread_ = std::thread([this] { run(); });
  }
  ~Checkpointer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Installed as the writer connection's WAL hook (in place of SQLite's automatic
  // checkpoints): runs after each commit with the pages the WAL holds.
  static int afterCommit(void* self, sqlite3* db, const char* name, int pages) {
    if (pages >= kWriterPages) {
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= kBackgroundPages) {
      auto* c = static_cast<Checkpointer*>(self);
      {
        std::lock_guard lock(c->mutex_);
        c->due_ = true;
      }
      c->wake_.notify_one();
    }
    return SQLITE_OK;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return due_ || stopping_; });
      if (stopping_) return;
      due_ = false;
      lock.unlock();
      // Passive: never waits for the writer nor holds it up; pages it cannot copy yet wait for
      // the next one. A failure (the disk full, say) leaves the WAL to the next try.
      sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
  }

  sqlite::Db db_;
  std::mutex mutex_;  // guards due_ and stopping_
  std::condition_variable wake_;
  bool due_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The table `table` as the file holds it, for the schema check: a column is numbered by the
// database when it is the table's one INTEGER PRIMARY KEY (the rowid), which is also a unique
// key beside the unique indexes.
TableShape tableShape(sqlite3* db, const std::string& table) {
  TableShape shape;
  Statement columns(db,
                    "SELECT name, upper(type), pk = 1 AND (SELECT COUNT(*) FROM "
                    "pragma_table_info(?1) WHERE pk > 0) = 1 FROM pragma_table_info(?1)");
  columns.bind(1, table);
  while (columns.step()) {
    const bool rowid = columns.integer(2) != 0 && columns.text(1) == "INTEGER";
    shape.columns[columns.text(0)] = {columns.text(1), rowid};
    if (rowid) shape.uniqueKeys.push_back({columns.text(0)});
  }
  Statement keys(db,
                 "SELECT il.name, ii.name IS NULL, ii.name FROM pragma_index_list(?1) il, "
                 "pragma_index_info(il.name) ii WHERE il.\"unique\" = 1 AND il.partial = 0");
  keys.bind(1, table);
  std::map<std::string, std::set<std::string>> byIndex;
  std::set<std::string> expressions;
  while (keys.step()) {
    if (keys.integer(1) != 0) expressions.insert(keys.text(0));
    byIndex[keys.text(0)].insert(keys.text(2));
  }
  for (auto& [index, key] : byIndex) {
    if (!expressions.count(index)) shape.uniqueKeys.push_back(std::move(key));
  }
  return shape;
}

// The name SQLite is given for the file `path`. An empty name or ":memory:" names no file: the
// requests would be kept in memory and gone at the stop, so they are refused. A name starting
// "file:" would be read as a URI whose query chooses how the data is kept (mode=memory, a
// read-only file, another VFS); it is made a plain relative file name.
std::string sqliteFileName(const std::string& path) {
  if (path.empty() || path == ":memory:") {
    throw std::runtime_error("\"" + path +
                             "\" names no file: the requests would be lost at the stop; give a "
                             "file name");
  }
  return sqlite::plainFileName(path);
}

class SqliteStorage : public Storage {
 public:
  SqliteStorage(const std::string& given, const StorageOptions& options) : path_(given) {
    const std::string path = sqliteFileName(given);
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) {
      throw std::runtime_error("cannot open " + given + ": " +
                               (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    }
    sqlite3_busy_timeout(raw, 5000);
    try {
      exec(raw, "PRAGMA journal_mode=WAL");
      exec(raw, options.fullSync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
      migrate(raw);
      checkSchema(Backend::Sqlite,
                  [raw](const std::string& table) { return tableShape(raw, table); });
      if (walMode(raw)) {  // a file (an in-memory database has no WAL)
        checkpointer_ = std::make_unique<Checkpointer>(path);
        sqlite3_wal_hook(raw, &Checkpointer::afterCommit, checkpointer_.get());
      }
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("cannot use " + given + ": " + e.what());
    }
    statements_ = std::make_unique<StatementCache>(raw);
  }

  std::string describe() const override { return "SQLite file " + path_; }

  std::vector<int> appliedMigrations() override {
    std::lock_guard lock(mutex_);
    Statement s(db_.get(), "SELECT number FROM schema_migrations ORDER BY number");
    std::vector<int> out;
    while (s.step()) out.push_back(static_cast<int>(s.integer(0)));
    return out;
  }

  std::vector<WriteResult> write(const std::vector<Write>& group) override {
    std::lock_guard lock(mutex_);
    sqlite3* db = db_.get();
    std::vector<WriteResult> results;
    results.reserve(group.size());
    Transaction tx(db);
    for (const Write& w : group) results.push_back(writeOne(*statements_, w));
    tx.commit();
    return results;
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

  RequestPage requests(const RequestQuery& query) override {
    std::lock_guard lock(mutex_);
    // A page of one endpoint walks that endpoint's rows from the cursor (the index by endpoint
    // and arrival), not every row after the cursor: "?1 = '' OR endpoint = ?1" in one statement
    // kept SQLite, which plans before the values are bound, from the index.
    Statement s(db_.get(),
                query.endpoint.empty()
                    ? "SELECT seq, endpoint, outcome, received_ms, body, body_bytes FROM requests "
                      "WHERE seq > ?4 AND ?1 = '' AND (?2 = 0 OR outcome = ?3) "
                      "ORDER BY seq LIMIT ?5"
                    : "SELECT seq, endpoint, outcome, received_ms, body, body_bytes FROM requests "
                      "WHERE endpoint = ?1 AND seq > ?4 AND (?2 = 0 OR outcome = ?3) "
                      "ORDER BY seq LIMIT ?5");
    const int64_t limit = std::max<int64_t>(query.limit, 1);
    s.bind(1, query.endpoint)
        .bind(2, int64_t{query.acceptedOnly ? 1 : 0})
        .bind(3, std::string(kAccepted))
        .bind(4, query.afterSeq)
        .bind(5, limit + 1);
    RequestPage page;
    size_t bytes = 0;
    while (s.step()) {
      const auto more = static_cast<int64_t>(page.rows.size()) >= limit ||
                        (!page.rows.empty() && bytes + s.size(4) > query.maxBytes);
      if (more) {
        page.nextAfter = page.rows.back().seq;
        break;
      }
      page.rows.push_back(
          {s.integer(0), s.text(1), s.text(2), s.integer(3), s.text(4), s.integer(5)});
      bytes += page.rows.back().body.size();
    }
    return page;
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
                       "WHERE first_ms BETWEEN ?1 AND ?2 GROUP BY 1");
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
  // Applies the missing migrations, each in an IMMEDIATE transaction with its record, so a
  // second collector opening the same file waits and then finds them applied. A file made
  // before migrations were recorded by number counts them in user_version only; those count
  // as taken. A file that took more than this collector knows is refused.
  static void migrate(sqlite3* db) {
    const auto known = static_cast<int64_t>(migrations().size());
    for (;;) {
      Transaction tx(db);
      exec(db,
           "CREATE TABLE IF NOT EXISTS schema_migrations("
           "number INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_ms INTEGER NOT NULL)");
      Statement version(db, "PRAGMA user_version");
      version.step();
      const int64_t counted = version.integer(0);
      Statement last(db, "SELECT COALESCE(MAX(number), 0) FROM schema_migrations");
      last.step();
      int64_t applied = last.integer(0);
      for (const Migration& m : migrations()) {
        if (m.number > applied && m.number <= counted) {
          insertRow(db, "INSERT INTO schema_migrations(number, name, applied_ms) VALUES(?,?,?)",
                    static_cast<int64_t>(m.number), std::string(m.name), int64_t{0});
        }
      }
      applied = std::max(applied, counted);
      if (applied > known) {
        throw std::runtime_error("written by a newer collector (schema " + std::to_string(applied) +
                                 ", this one knows " + std::to_string(known) + ")");
      }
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
      exec(db, ("PRAGMA user_version = " + std::to_string(next->number)).c_str());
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

  static bool walMode(sqlite3* db) {
    Statement mode(db, "PRAGMA journal_mode");
    return mode.step() && mode.text(0) == "wal";
  }

  std::string path_;
  std::mutex mutex_;
  std::unique_ptr<Checkpointer> checkpointer_;  // ends after the writer's connection closes
  sqlite::Db db_;
  std::unique_ptr<StatementCache> statements_;  // finalized before the connection closes
};

}  // namespace

std::unique_ptr<Storage> openSqliteStorage(const std::string& path, const StorageOptions& options) {
  return std::make_unique<SqliteStorage>(path, options);
}

}  // namespace collector
