// The SQLite store. One table holds a row per key: the key, the type of its value and the
// value itself. The file runs in write-ahead-log mode and each write is a single statement, so
// each set or delete is one transaction (a batch of ints is one transaction too). A commit is in
// the log file (the kernel's copy of it) when the write returns, which a killed process cannot
// undo; by default the log reaches the disk at checkpoints (synchronous=NORMAL), and with
// `syncEveryWrite` at every commit (FULL).
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

#include "platform/engine/clock.h"
#include "platform/engine/log.h"
#include "platform/sqlite/statement.h"
#include "platform/store/store.h"

namespace store {
namespace {

namespace fs = std::filesystem;

// Marks the file as ours in its header ("PTS1"), next to the schema version.
constexpr const char* kCreateSchema =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE kv ("
    "  key TEXT PRIMARY KEY NOT NULL,"
    "  type TEXT NOT NULL CHECK (type IN ('int', 'float', 'string')),"
    "  value"
    ") WITHOUT ROWID;"
    "PRAGMA application_id = 1347703601;"
    "PRAGMA user_version = 1;"  // kSchemaVersion
    "COMMIT;";
constexpr int32_t kApplicationId = 1347703601;
// The store layout this build reads and writes (PRAGMA user_version of kCreateSchema).
constexpr int kSchemaVersion = 1;
constexpr const char* kColumns[] = {"key", "type", "value"};

constexpr const char* kTypeInt = "int";
constexpr const char* kTypeFloat = "float";
constexpr const char* kTypeString = "string";

// How long a write waits for another connection's lock before it fails.
constexpr int kBusyTimeoutMs = 2000;

using sqlite::Db;
using sqlite::prepare;
using sqlite::Query;
using sqlite::Statement;

// The statements every store operation uses, prepared once per connection.
struct Statements {
  Statement get;
  Statement has;
  Statement put;
  Statement remove;
  Statement removeAll;
  Statement keys;
  Statement checkpoint;
  Statement begin;
  Statement commit;
  Statement rollback;

  int prepareAll(sqlite3* db) {
    const std::pair<Statement*, const char*> all[] = {
        {&get, "SELECT type, value FROM kv WHERE key = ?1"},
        {&has, "SELECT 1 FROM kv WHERE key = ?1"},
        {&put,
         "INSERT INTO kv (key, type, value) VALUES (?1, ?2, ?3) "
         "ON CONFLICT (key) DO UPDATE SET type = excluded.type, value = excluded.value"},
        {&remove, "DELETE FROM kv WHERE key = ?1"},
        {&removeAll, "DELETE FROM kv"},
        {&keys, "SELECT key FROM kv ORDER BY key"},
        {&checkpoint, "PRAGMA wal_checkpoint(PASSIVE)"},
        {&begin, "BEGIN IMMEDIATE"},
        {&commit, "COMMIT"},
        {&rollback, "ROLLBACK"},
    };
    for (const auto& [stmt, sql] : all) {
      int rc = prepare(db, sql, stmt);
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }
};

// Keeps a second process (another copy of the game) away from a data folder while one has a
// store open in it: two games on one file would each save their own balance over the other's.
// The lock is the kernel's lock on the folder itself (flock), so deleting or replacing any file
// in it lets no one in, and the kernel drops it however the process ends: a lock file left
// behind never refuses a start. The stores of one process share the lock. The file `path` +
// ".lock" only tells who holds it: the holder writes its process id there.
class ProcessLock {
 public:
  // The lock for the folder of `path`; throws std::runtime_error naming the holder when another
  // process has it.
  static std::shared_ptr<ProcessLock> acquire(const std::string& path) {
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    fs::path key = fs::weakly_canonical(folder, ec);
    if (ec) key = folder;
    auto& held = registry()[key.string()];
    if (auto lock = held.lock(); lock && lock->owner_ == getpid() && lock->inPlace()) return lock;
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      throw std::runtime_error("store: cannot open the folder " + folder.string() + ": " +
                               std::strerror(errno));
    }
    auto lock = std::shared_ptr<ProcessLock>(new ProcessLock(fd, folder.string()));
    const std::string notePath = path + ".lock";
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err != EWOULDBLOCK) {
        throw std::runtime_error("store: cannot lock the folder " + folder.string() + ": " +
                                 std::strerror(err));
      }
      std::string who = "another process";
      if (auto pid = readHolder(notePath)) who = "process " + std::to_string(*pid);
      throw std::runtime_error("store: " + path + " is in use by another running game (" + who +
                               "); close it first, or give this one another data folder");
    }
    writeHolder(notePath);
    held = lock;
    return lock;
  }

  ~ProcessLock() { close(fd_); }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

 private:
  ProcessLock(int fd, std::string folder) : fd_(fd), owner_(getpid()), folder_(std::move(folder)) {}

  // False once the folder was deleted or replaced: a lock on it keeps no one out any more.
  bool inPlace() const {
    struct stat open {};
    struct stat named {};
    return fstat(fd_, &open) == 0 && stat(folder_.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
  }

  // The note is only a courtesy for the refusal message; a folder that takes no new file (the
  // store then fails with its own reason) or a stale note changes nothing about the lock.
  static void writeHolder(const std::string& notePath) {
    int fd = open(notePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = std::to_string(getpid()) + "\n";
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    close(fd);
  }

  static std::optional<long> readHolder(const std::string& notePath) {
    int fd = open(notePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[32] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return std::nullopt;
    char* end = nullptr;
    long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0 || (*end != '\n' && *end != '\0')) return std::nullopt;
    return pid;
  }

  static std::map<std::string, std::weak_ptr<ProcessLock>>& registry() {
    static std::map<std::string, std::weak_ptr<ProcessLock>> locks;
    return locks;
  }

  int fd_;
  pid_t owner_;
  std::string folder_;
};

// What opening a file gave: a ready connection, a file that cannot serve as a store (to be
// moved aside), or a failure that says nothing about the file (busy, out of space, ...).
enum class Outcome { Ready, Unusable, Failed };

struct Opened {
  Outcome outcome = Outcome::Failed;
  std::string reason;
  Db db;
  Statements statements;
};

std::string describe(sqlite3* db, int rc) {
  std::string text = sqlite3_errstr(rc);
  const char* detail = db ? sqlite3_errmsg(db) : nullptr;
  if (detail && text != detail) text += std::string(": ") + detail;
  return text;
}

// Damage to the file itself; every other error leaves the file alone.
Outcome classify(int rc) {
  int primary = rc & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? Outcome::Unusable
                                                               : Outcome::Failed;
}

Opened fail(Outcome outcome, std::string reason) {
  Opened out;
  out.outcome = outcome;
  out.reason = std::move(reason);
  return out;
}

Opened failSql(sqlite3* db, int rc) {
  return fail(classify(rc), describe(db, rc));
}

// Runs a statement that yields one text row (pragmas) and returns that text in `out`.
int queryText(sqlite3* db, const char* sql, std::string* out) {
  Statement stmt;
  int rc = prepare(db, sql, &stmt);
  if (rc != SQLITE_OK) return rc;
  Query q(stmt);
  rc = q.step();
  if (rc == SQLITE_ROW) {
    *out = q.text(0);
    return SQLITE_OK;
  }
  return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
}

// Checks that an existing database is one of ours: our header mark and our table's columns.
// Returns an empty text when it is, else why not.
std::string schemaProblem(sqlite3* db, int* rc) {
  std::string id;
  *rc = queryText(db, "PRAGMA application_id", &id);
  if (*rc != SQLITE_OK) return describe(db, *rc);
  if (id != std::to_string(kApplicationId)) return "is a database of another program";
  Statement stmt;
  *rc = prepare(db, "SELECT name FROM pragma_table_info(?1) ORDER BY cid", &stmt);
  if (*rc != SQLITE_OK) return describe(db, *rc);
  Query q(stmt);
  q.bind(1, std::string("kv"));
  std::vector<std::string> columns;
  while ((*rc = q.step()) == SQLITE_ROW) columns.push_back(q.text(0));
  if (*rc != SQLITE_DONE) return describe(db, *rc);
  *rc = SQLITE_OK;
  if (columns != std::vector<std::string>(std::begin(kColumns), std::end(kColumns))) {
    return "has an unknown table layout";
  }
  return "";
}

Opened openFile(const std::string& path, const SqliteOptions& options) {
  std::error_code ec;
  // The progress and its log files must be plain files. A folder, a device or a pipe is refused
  // before anything opens it: a link to /dev/zero, say, reads as an empty database and swallows
  // every save.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const fs::file_status st = fs::status(path + suffix, ec);
    if (!fs::exists(st) || fs::is_regular_file(st)) continue;
    std::string what = fs::is_directory(st) ? "a folder" : "a device, a pipe or a socket";
    return fail(Outcome::Failed,
                *suffix ? "its log file " + path + suffix + " is " + what + ", not a plain file"
                        : "is " + what + ", not a plain file");
  }
  bool existed = fs::exists(path, ec);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(sqlite::plainFileName(path).c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) {
    std::string reason = describe(db.get(), rc);
    if (existed && access(path.c_str(), R_OK | W_OK) != 0) {
      reason += " (" + std::string(std::strerror(errno)) + ")";
    }
    return fail(classify(rc), reason);
  }
  // Closing must leave a file that turns out to be bad exactly as it was: no checkpoint of
  // its log into it, no deletion of the log. Switched back on once the file is accepted.
  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  // A file this process may not write (read-only, another owner, a read-only folder) is a
  // healthy file all the same: it is left as it is.
  if (sqlite3_db_readonly(db.get(), "main") == 1) {
    std::string why = access(path.c_str(), W_OK) != 0 ? std::strerror(errno) : "read-only";
    return fail(Outcome::Failed, "cannot be written (" + why + ")");
  }

  // A file only just made by the open (none was there, nor a log of one) is an empty database:
  // there is nothing in it to check.
  const bool made =
      !existed && !fs::exists(path + "-wal", ec) && !fs::exists(path + "-journal", ec);

  // Reading the whole file up front finds damage now rather than in the middle of a game.
  std::string check = "ok";
  if (!made) rc = queryText(db.get(), "PRAGMA quick_check", &check);
  if (rc != SQLITE_OK) return failSql(db.get(), rc);
  if (check != "ok") {
    for (char& c : check) {
      if (c == '\n') c = ' ';  // the report stays on one log line
    }
    return fail(Outcome::Unusable, "is damaged: " + check);
  }

  // Nothing is written before the file is known to be ours or empty.
  std::string tables = "0";
  if (!made) rc = queryText(db.get(), "SELECT count(*) FROM sqlite_master", &tables);
  if (rc != SQLITE_OK) return failSql(db.get(), rc);
  const bool fresh = tables == "0";
  if (!fresh) {
    std::string problem = schemaProblem(db.get(), &rc);
    if (!problem.empty()) {
      return rc == SQLITE_OK ? fail(Outcome::Unusable, problem) : failSql(db.get(), rc);
    }
    // A store of a later build is healthy, and its values may mean what this build cannot
    // know: it is left as it is, neither written nor moved aside.
    std::string version;
    rc = queryText(db.get(), "PRAGMA user_version", &version);
    if (rc != SQLITE_OK) return failSql(db.get(), rc);
    int64_t number = 0;
    auto [end, parsed] = std::from_chars(version.data(), version.data() + version.size(), number);
    if (parsed != std::errc() || end != version.data() + version.size() ||
        number > kSchemaVersion) {
      return fail(Outcome::Failed, "was written by a newer version of the game (store version " +
                                       version + "; this one reads version " +
                                       std::to_string(kSchemaVersion) + ")");
    }
  }

  // An empty file is made a store without waiting for the disk: it holds nothing to lose yet,
  // and one that a power cut leaves half made is empty again or damaged at the next start, and
  // then replaced by an empty store as any damaged file is. Writes after it wait for the disk as
  // the options say.
  if (fresh) {
    rc = sqlite3_exec(db.get(), "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failSql(db.get(), rc);
  }
  std::string mode;
  rc = queryText(db.get(), "PRAGMA journal_mode = WAL", &mode);
  if (rc != SQLITE_OK) return failSql(db.get(), rc);
  if (mode != "wal") {
    engine::log::warning("store: " + path + " runs without a write-ahead log (journal mode " +
                         mode + ")");
  }
  if (fresh) {
    rc = sqlite3_exec(db.get(), kCreateSchema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      Opened out = failSql(db.get(), rc);
      sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      return out;
    }
  }
  rc = sqlite3_exec(
      db.get(),
      options.syncEveryWrite ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL", nullptr,
      nullptr, nullptr);
  if (rc != SQLITE_OK) return failSql(db.get(), rc);

  // The writes of this connection name their type with the three constants the table's check
  // allows; evaluating that check made each write build and free a temporary index of the
  // three names (with its own page cache), which cost more than the rest of the write.
  rc = sqlite3_exec(db.get(), "PRAGMA ignore_check_constraints = ON", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failSql(db.get(), rc);

  sqlite3_db_config(db.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  Opened out;
  rc = out.statements.prepareAll(db.get());
  if (rc != SQLITE_OK) return failSql(db.get(), rc);
  out.outcome = Outcome::Ready;
  out.db = std::move(db);
  return out;
}

// Renames the file (and its log files, which belong to it) to path + ".corrupt-<ms>", never
// over an existing file. Returns the new name; throws when the file cannot be moved, since a
// fresh store cannot take its place then.
std::string moveAside(const std::string& path) {
  std::error_code ec;
  int64_t ms = engine::nowMs();
  std::string target;
  do {
    target = path + ".corrupt-" + std::to_string(ms++);
  } while (fs::exists(target, ec) || fs::exists(target + "-wal", ec) ||
           fs::exists(target + "-journal", ec));
  fs::rename(path, target, ec);
  if (ec) {
    throw std::runtime_error("store: " + path +
                             " cannot be used and cannot be moved aside: " + ec.message());
  }
  for (const char* suffix : {"-wal", "-journal"}) {
    if (!fs::exists(path + suffix, ec)) continue;
    fs::rename(path + suffix, target + suffix, ec);
    if (ec) {
      throw std::runtime_error("store: the log file " + path + suffix +
                               " cannot be moved aside: " + ec.message());
    }
  }
  fs::remove(path + "-shm", ec);
  return target;
}

class SqliteStore final : public KeyValueStore {
 public:
  SqliteStore(std::string path, SqliteOptions options, std::shared_ptr<ProcessLock> lock,
              Opened opened)
      : path_(std::move(path)),
        options_(options),
        lock_(std::move(lock)),
        db_(std::move(opened.db)),
        sql_(std::move(opened.statements)) {}

  bool hasKey(const std::string& key) const override {
    Query q(sql_.has);
    q.bind(1, key);
    int rc = q.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) readFailed(key, rc);
    return rc == SQLITE_ROW;
  }

  int32_t getInt(const std::string& key, int32_t fallback) const override {
    Query q(sql_.get);
    if (!find(q, key, kTypeInt) || q.type(1) != SQLITE_INTEGER) return fallback;
    int64_t value = q.integer(1);
    return value >= INT32_MIN && value <= INT32_MAX ? static_cast<int32_t>(value) : fallback;
  }

  float getFloat(const std::string& key, float fallback) const override {
    Query q(sql_.get);
    if (!find(q, key, kTypeFloat)) return fallback;
    switch (q.type(1)) {
      case SQLITE_NULL:  // SQLite keeps no NaN; a NaN is saved as NULL.
        return std::nanf("");
      case SQLITE_FLOAT:
      case SQLITE_INTEGER:
        return static_cast<float>(q.real(1));
      default:
        return fallback;
    }
  }

  std::string getString(const std::string& key, const std::string& fallback) const override {
    Query q(sql_.get);
    if (!find(q, key, kTypeString)) return fallback;
    int type = q.type(1);
    return type == SQLITE_TEXT || type == SQLITE_BLOB ? q.text(1) : fallback;
  }

  std::optional<Stored> getStored(const std::string& key) const override {
    Query q(sql_.get);
    q.bind(1, key);
    const int rc = q.step();
    if (rc != SQLITE_ROW) {
      if (rc != SQLITE_DONE) readFailed(key, rc);
      return std::nullopt;
    }
    // The value's own type, whatever the row's type names (a file edited by hand may say
    // "int" beside a text).
    switch (q.type(1)) {
      case SQLITE_INTEGER:
        return Stored{static_cast<int64_t>(q.integer(1))};
      case SQLITE_FLOAT:
        return Stored{q.real(1)};
      case SQLITE_NULL:
        return Stored{std::nan("")};
      default:
        return Stored{q.text(1)};
    }
  }

  void setInt(const std::string& key, int32_t value) override {
    keepFileInPlace();
    Query q(sql_.put);
    q.bind(2, std::string(kTypeInt));
    q.bind(3, static_cast<int64_t>(value));
    write(q, key);
  }

  void setFloat(const std::string& key, float value) override {
    keepFileInPlace();
    Query q(sql_.put);
    q.bind(2, std::string(kTypeFloat));
    if (std::isnan(value)) {
      q.bindNull(3);
    } else {
      q.bind(3, static_cast<double>(value));
    }
    write(q, key);
  }

  void setString(const std::string& key, const std::string& value) override {
    keepFileInPlace();
    Query q(sql_.put);
    q.bind(2, std::string(kTypeString));
    q.bind(3, value);
    write(q, key);
  }

  void setInts(const std::vector<std::pair<std::string, int32_t>>& values) override {
    if (values.empty()) return;
    keepFileInPlace();
    const int64_t count = static_cast<int64_t>(values.size());
    int rc = Query(sql_.begin).step();
    for (size_t i = 0; rc == SQLITE_DONE && i < values.size(); ++i) {
      Query q(sql_.put);
      q.bind(1, values[i].first);
      q.bind(2, std::string(kTypeInt));
      q.bind(3, static_cast<int64_t>(values[i].second));
      rc = q.step();
    }
    if (rc == SQLITE_DONE) rc = Query(sql_.commit).step();
    if (rc != SQLITE_DONE) {
      const std::string why = describe(db_.get(), rc);
      if (!sqlite3_get_autocommit(db_.get())) Query(sql_.rollback).step();
      failedWrites_ += count;
      std::string keys;
      for (const auto& [key, value] : values) keys += (keys.empty() ? "\"" : ", \"") + key + "\"";
      writeFailed(keys, why);
    } else if (fileLost_) {
      failedWrites_ += count;  // kept only in a file that is no longer there
    } else {
      writeSucceeded();
    }
  }

  void deleteKey(const std::string& key) override {
    keepFileInPlace();
    Query q(sql_.remove);
    write(q, key);
  }

  void deleteAll() override {
    keepFileInPlace();
    Query q(sql_.removeAll);
    int rc = q.step();
    if (rc != SQLITE_DONE) {
      ++failedWrites_;
      writeFailed("the deletion of every key", describe(db_.get(), rc));
    } else if (fileLost_) {
      ++failedWrites_;
    } else {
      writeSucceeded();
    }
  }

  void flush() override {
    keepFileInPlace();
    // Every write is already on disk; this folds the log back into the main file.
    Query q(sql_.checkpoint);
    int rc = q.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      engine::log::error("store: could not flush " + path_ + ": " + describe(db_.get(), rc));
    }
  }

  int64_t failedWrites() const override { return failedWrites_; }

  bool isOpenOn(const std::string& path, const SqliteOptions& options) const override {
    return path == path_ && options.syncEveryWrite == options_.syncEveryWrite && !fileLost_ &&
           !fileMoved();
  }

  std::vector<std::string> keys() const override {
    std::vector<std::string> out;
    Query q(sql_.keys);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) out.push_back(q.text(0));
    if (rc != SQLITE_DONE) {
      engine::log::error("store: could not list the keys of " + path_ + ": " +
                         describe(db_.get(), rc));
    }
    return out;
  }

 private:
  // Steps the get statement for `key`; true when the key holds a value of `type`.
  bool find(Query& q, const std::string& key, const char* type) const {
    q.bind(1, key);
    int rc = q.step();
    if (rc == SQLITE_DONE) return false;
    if (rc != SQLITE_ROW) {
      readFailed(key, rc);
      return false;
    }
    return q.text(0) == type;
  }

  void write(Query& q, const std::string& key) {
    q.bind(1, key);
    int rc = q.step();
    if (rc != SQLITE_DONE) {
      ++failedWrites_;
      writeFailed("\"" + key + "\"", describe(db_.get(), rc));
    } else if (fileLost_) {
      ++failedWrites_;  // kept only in a file that is no longer there
    } else {
      writeSucceeded();
    }
  }

  // A disk that is full stays full for a while: the first write that fails is told, with its
  // reason, and the writes that fail after it are only counted, until one succeeds again.
  void writeFailed(const std::string& what, const std::string& why) {
    if (failing_) return;
    failing_ = true;
    engine::log::error("store: could not save " + what + " in " + path_ + ": " + why +
                       " (further saves that fail are not told until one succeeds)");
  }
  void writeSucceeded() {
    if (!failing_) return;
    failing_ = false;
    engine::log::warning("store: " + path_ + " takes saves again");
  }

  void readFailed(const std::string& key, int rc) const {
    engine::log::error("store: could not read \"" + key + "\" from " + path_ + ": " +
                       describe(db_.get(), rc));
  }

  // A file deleted while the game runs (its folder removed, say) would take every later write
  // with it when the game ends, although each one succeeds. Before a write the file is looked
  // for; when it has gone it is written again, whole, from the open copy, which still holds
  // everything. A file replaced by another one is left alone, and the write still goes to the
  // open copy, with one error line saying so.
  void keepFileInPlace() {
    if (!fileMoved()) return;
    std::error_code ec;
    if (fs::exists(path_, ec)) {
      if (!fileLost_) {
        engine::log::error("store: " + path_ +
                           " was replaced by another file while the game ran; progress "
                           "saved from now on is not kept in it");
        fileLost_ = true;
      }
      return;
    }
    std::string why = restoreFromOpenCopy();
    if (why.empty()) {
      engine::log::error("store: " + path_ +
                         " was deleted while the game ran; wrote it again with all progress");
      fileLost_ = false;
    } else if (!fileLost_) {  // tried again at every write, told once
      engine::log::error("store: " + path_ + " was deleted while the game ran and cannot be " +
                         "written again (" + why + "); progress saved from now on is lost " +
                         "when the game ends");
      fileLost_ = true;
    }
  }

  // True when the open file is no longer the one at path_ (deleted, renamed or replaced).
  bool fileMoved() const {
    int moved = 0;
    return sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved;
  }

  // Copies the open database into a new file at path_ and switches to it. Returns why not.
  std::string restoreFromOpenCopy() {
    std::error_code ec;
    fs::path folder = fs::path(path_).parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) return "cannot create the folder " + folder.string() + ": " + ec.message();
    std::shared_ptr<ProcessLock> lock;
    try {
      lock = ProcessLock::acquire(path_);
    } catch (const std::exception& e) {
      return e.what();
    }
    {
      sqlite3* raw = nullptr;
      int rc = sqlite3_open_v2(sqlite::plainFileName(path_).c_str(), &raw,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
      Db copy(raw);
      if (rc != SQLITE_OK) return describe(copy.get(), rc);
      sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", db_.get(), "main");
      if (!backup) return describe(copy.get(), sqlite3_errcode(copy.get()));
      rc = sqlite3_backup_step(backup, -1);
      sqlite3_backup_finish(backup);
      if (rc != SQLITE_DONE) return describe(copy.get(), rc);
    }
    Opened reopened = openFile(path_, options_);
    if (reopened.outcome != Outcome::Ready) return reopened.reason;
    sql_ = Statements();  // the old statements go before their connection
    db_ = std::move(reopened.db);
    sql_ = std::move(reopened.statements);
    lock_ = std::move(lock);
    return "";
  }

  std::string path_;
  SqliteOptions options_;
  std::shared_ptr<ProcessLock> lock_;
  Db db_;  // declared before the statements, so they are finalized first
  Statements sql_;
  bool fileLost_ = false;  // writes go to a file no longer at path_ (said once)
  bool failing_ = false;   // the last write failed (said at the first of them)
  int64_t failedWrites_ = 0;
};

}  // namespace

std::unique_ptr<KeyValueStore> openSqliteStore(const std::string& path,
                                               const SqliteOptions& options) {
  std::error_code ec;
  fs::path folder = fs::path(path).parent_path();
  if (!folder.empty()) fs::create_directories(folder, ec);
  if (ec) {
    throw std::runtime_error("store: cannot create the folder " + folder.string() + ": " +
                             ec.message());
  }

  auto lock = ProcessLock::acquire(path);
  Opened opened = openFile(path, options);
  if (opened.outcome == Outcome::Unusable) {
    std::string reason = std::move(opened.reason);
    opened = Opened();  // closes the file before it is moved
    std::string moved = moveAside(path);
    engine::log::error("store: " + path + " cannot be used (" + reason + "); moved it to " + moved +
                       " and started an empty store");
    opened = openFile(path, options);
  }
  if (opened.outcome != Outcome::Ready) {
    throw std::runtime_error("store: cannot open " + path + ": " + opened.reason);
  }
  return std::make_unique<SqliteStore>(path, options, std::move(lock), std::move(opened));
}

}  // namespace store
