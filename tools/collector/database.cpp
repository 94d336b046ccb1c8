/*
 * Stores groups of requests in one SQLite file and reads them back as totals or as pages. Opening
 * the file switches it to write-ahead logging and applies the schema steps it has not taken yet. A
 * group is written in a single transaction: writeOne() chooses by outcome and detail type what to
 * insert, and the seq of the row in `requests` ties the detail rows to it. Errors from SQLite
 * surface as std::runtime_error, and an open transaction is rolled back as the exception passes
 * through it.
 */
#include "tools/collector/database.h"

#include <openssl/sha.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace collector {
namespace {

// The first migration step, so a file that has taken it will not see later edits here; a change to
// the tables belongs in a new step. AUTOINCREMENT keeps a seq from being used again after its row
// is deleted, which matters to readers that page by seq.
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
  // Slot 0 is empty because the types start at 1. A number without a name is returned as digits,
  // so 0 gives "0" and 15 gives "15".
  if (type >= 1 && type < static_cast<int64_t>(std::size(names))) return names[type];
  return std::to_string(type);
}

std::string adStatusName(int64_t status) {
  static const char* const names[] = {
      "REQUEST",       "REQUEST_SUCCESS",       "REQUEST_FAIL",      "SHOW_SUCCESS", "SHOW_FAIL",
      "CLICK",         "REWARD_SUCCESS",        "REWARD_FAIL",       nullptr,        nullptr,
      "AD_ID_REQUEST", "AD_ID_REQUEST_SUCCESS", "AD_ID_REQUEST_FAIL"};
  // The numbers 8 and 9 have no name, hence the extra test for a null entry; they come back as
  // digits like numbers outside the table.
  if (status >= 0 && status < static_cast<int64_t>(std::size(names)) && names[status])
    return names[status];
  return std::to_string(status);
}

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// Owns one prepared statement and finalizes it on destruction. Parameters count from 1 but result
// columns from 0, as in SQLite itself. Failures throw with the connection's latest error text, so
// they must be reported before another call on that connection replaces it.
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
  // Binds raw bytes as a BLOB. SQLite never treats a TEXT value as equal to a BLOB, so a column
  // written through this has to be searched through it as well.
  Statement& bindBlob(int index, const std::string& bytes) {
    check(sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary such as the result of
    // excerpt() may be bound and die before the statement runs.
    check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    // An empty optional is stored as NULL, which keeps a field the client left out apart from a 0
    // or an empty string.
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
  size_t size(int column) const { return static_cast<size_t>(sqlite3_column_bytes(stmt_, column)); }
  std::string text(int column) const {
    // The text is fetched before its length, because fetching may convert the value and change its
    // byte count. NULL reads as an empty string.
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
  // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
  // halfway through the group.
  explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    // The result is ignored because a destructor must not throw, least of all while another
    // exception is on its way.
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    // If COMMIT fails, exec() throws before done_ is set, and the destructor still rolls back.
    exec(db_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// Adds the row in `requests` and returns its seq. A request that was not accepted keeps just an
// excerpt of its body, while body_bytes records the full size either way.
int64_t insertRequest(sqlite3* db, const Write& w) {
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
  // Seq is the table's rowid, so this is the new seq; it has to be read before another INSERT on
  // the connection changes it.
  return sqlite3_last_insert_rowid(db);
}

// Runs the one-row INSERT `sql` with `values` bound to its parameters in order.
template <typename... Values>
void insertRow(sqlite3* db, const char* sql, const Values&... values) {
  Statement s(db, sql);
  // The comma fold binds from left to right, so the first value gets parameter 1 and the arguments
  // must follow the order of the question marks.
  int index = 0;
  (s.bind(++index, values), ...);
  s.run();
}

// The digest that stands for an "ad_data" text in the re-send check.
std::string digest(const std::string& text) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// Writes one request of a group, inside the group's transaction.
WriteResult writeOne(sqlite3* db, const Write& w) {
  WriteResult result;
  // A request that was not accepted adds no detail rows, so it stays out of the login, level,
  // event and ad counts.
  if (w.outcome != kAccepted) {
    result.seq = insertRequest(db, w);
    return result;
  }
  if (const auto* batch = std::get_if<AdBatch>(&w.detail)) {
    const std::string key = digest(batch->adData);
    Statement seen(db, "SELECT seq FROM ad_batches WHERE uuid = ? AND digest = ?");
    seen.bind(1, w.uuid).bindBlob(2, key);
    // A repeated batch adds no rows, not even in `requests`, and reports the seq of the first
    // copy. Two copies within one group are caught too, since this SELECT sees what the open
    // transaction has already inserted.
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
    // The index becomes the position, which together with seq forms the key and preserves the
    // order of events within the batch.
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
      // SQLite refuses new bindings on a statement that has run until it is reset.
      insert.reset();
    }
    return result;
  }
  if (const auto* login = std::get_if<LoginRow>(&w.detail)) {
    // A known uuid is left alone, so it keeps its uid; the SELECT then finds the uid for new and
    // returning installations alike.
    insertRow(db, "INSERT OR IGNORE INTO users(uuid) VALUES(?)", login->uuid);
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
    insertRow(db, "INSERT INTO level_events(seq, level_id, status, time) VALUES(?,?,?,?)",
              result.seq, level->levelId, level->status, level->time);
  } else if (const auto* custom = std::get_if<CustomRow>(&w.detail)) {
    insertRow(db, "INSERT INTO custom_events(seq, event_key, value_type, value) VALUES(?,?,?,?)",
              result.seq, custom->key, custom->valueType, custom->value);
  }
  return result;
}

// The schema's steps; a file records in user_version how many it has taken.
const char* const kMigrations[] = {
    kSchema,
    // Refused requests keep an excerpt and the size of the whole; re-sent ad batches are
    // recognised by installation and text; /events pages by endpoint and outcome.
    R"sql(
ALTER TABLE requests ADD COLUMN body_bytes INTEGER;
UPDATE requests SET body_bytes = length(CAST(body AS BLOB));
UPDATE requests SET body = substr(body, 1, 256) WHERE outcome <> 'accepted';
CREATE TABLE ad_batches(
  uuid TEXT NOT NULL,
  digest BLOB NOT NULL,
  seq INTEGER NOT NULL,
  PRIMARY KEY(uuid, digest));
CREATE INDEX requests_by_endpoint ON requests(endpoint, outcome, seq);
)sql",
};

// A new file has user_version 0 and takes both steps; a file at 1 takes only the second. The
// version is an index into kMigrations, so steps may be appended but not reordered or removed.
void migrate(sqlite3* db) {
  Statement version(db, "PRAGMA user_version");
  version.step();
  const int64_t taken = version.integer(0);
  const auto steps = static_cast<int64_t>(std::size(kMigrations));
  // A file with more steps than this program knows is refused, because its tables may no longer
  // fit the statements here.
  if (taken > steps) {
    throw std::runtime_error("written by a newer collector (schema " + std::to_string(taken) +
                             ", this one knows " + std::to_string(steps) + ")");
  }
  for (int64_t step = taken; step < steps; ++step) {
    // The step and its new version number commit together. If a step fails, the file stays at the
    // previous version and the step is tried again on the next opening. The second step relies on
    // its own order as well: it measures the full bodies before it shortens them.
    Transaction tx(db);
    exec(db, kMigrations[step]);
    exec(db, ("PRAGMA user_version = " + std::to_string(step + 1)).c_str());
    tx.commit();
  }
}

}  // namespace

// Returns the start of `text`, at most kExcerptBytes long and cut before the first "wx_code", so
// that member's value is not stored. For {"a":1,"wx_code":"x"} the result is {"a":1, with the
// comma as its last character.
std::string excerpt(const std::string& text) {
  size_t end = std::min(text.size(), kExcerptBytes);
  // The search covers the whole text, so a name that begins inside the limit and runs past it is
  // still cut off whole. When it is not found, npos is larger than `end` and the test fails.
  if (size_t code = text.find("wx_code"); code < end) {
    end = code;
    // Keep the opening quote of the member name out as well.
    if (end > 0 && text[end - 1] == '"') --end;
  }
  // Never end inside a UTF-8 character.
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    // text[end] is the first byte left out; while it is a continuation byte (10xxxxxx) the cut
    // lies inside a character and moves back to that character's first byte.
    --end;
  }
  return text.substr(0, end);
}

Database::Database(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite can hand back a handle even when opening fails, so db_ takes it before the result is
  // checked and closes it if the constructor throws.
  db_.reset(raw);
  if (rc != SQLITE_OK) {
    throw std::runtime_error("cannot open " + path + ": " +
                             (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  // A statement that meets a lock held by another connection retries for up to 5 seconds before it
  // fails. It is set first so that the migration gets the same patience.
  sqlite3_busy_timeout(raw, 5000);
  try {
    exec(raw, "PRAGMA journal_mode=WAL");
    migrate(raw);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("cannot use " + path + ": " + e.what());
  }
}

Database::~Database() = default;

// Stores the group whole or not at all: if one write throws, the rows of those before it are
// rolled back too. The results are in the order of the group, one per write.
std::vector<WriteResult> Database::write(const std::vector<Write>& group) {
  sqlite3* db = db_.get();
  std::vector<WriteResult> results;
  results.reserve(group.size());
  Transaction tx(db);
  for (const Write& w : group) results.push_back(writeOne(db, w));
  tx.commit();
  return results;
}

WriteResult Database::write(const Write& one) {
  return write(std::vector<Write>{one}).front();
}

pt::Json Database::summary() {
  sqlite3* db = db_.get();
  pt::Json out = pt::Json::object();

  pt::Json requests = pt::Json::object();
  // Seeded with zeros so that an endpoint without accepted requests is still listed; the same goes
  // for the outcomes below.
  for (const char* endpoint : kEndpoints) requests[endpoint] = 0;
  pt::Json others = {{kRefused, 0}, {kBad, 0}, {kTooLarge, 0}, {kFailed, 0}, {kGarbage, 0}};
  Statement byEndpoint(db,
                       "SELECT endpoint, outcome, COUNT(*) FROM requests "
                       "GROUP BY endpoint, outcome ORDER BY endpoint, outcome");
  while (byEndpoint.step()) {
    std::string outcome = byEndpoint.text(1);
    if (outcome == kAccepted) {
      requests[byEndpoint.text(0)] = byEndpoint.integer(2);
    } else {
      // Rows are grouped by endpoint as well, so an outcome can come up several times and has to
      // be added up: 2 refused on one endpoint and 3 on another give 5.
      others[outcome] = others.value(outcome, int64_t{0}) + byEndpoint.integer(2);
    }
  }
  out["requests"] = std::move(requests);
  out["not_accepted"] = std::move(others);

  Statement logins(db, "SELECT COUNT(*), COUNT(DISTINCT uid) FROM logins");
  logins.step();
  out["logins"] = {{"total", logins.integer(0)}, {"users", logins.integer(1)}};

  pt::Json levels = pt::Json::object();
  // A comparison yields 1 or 0, so SUM counts the matches. Statuses 1, 3, 7 and NULL give start 1,
  // fail 1 and other 2. If a level has only NULL statuses, the first four sums are NULL, which
  // integer() reads as 0.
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
  // Events without a type or status cannot be placed in this table and are left out, though
  // "ad_events" below counts them, so it can exceed the sum of the entries.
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

// Returns stored rows with a seq above afterSeq, in ascending order, until the row or byte limit
// is reached. An empty endpoint matches all endpoints.
RequestPage Database::requests(const RequestQuery& query) {
  Statement s(db_.get(),
              "SELECT seq, endpoint, outcome, received_ms, body, body_bytes FROM requests "
              "WHERE seq > ?4 AND (?1 = '' OR endpoint = ?1) AND (?2 = 0 OR outcome = ?3) "
              "ORDER BY seq LIMIT ?5");
  // At least one row is allowed even for a limit of 0 or less, so the row-limit test in the loop
  // cannot succeed on an empty page, where back() would be invalid.
  const int64_t limit = std::max<int64_t>(query.limit, 1);
  s.bind(1, query.endpoint)
      .bind(2, int64_t{query.acceptedOnly ? 1 : 0})
      .bind(3, std::string(kAccepted))
      .bind(4, query.afterSeq)
      .bind(5, limit + 1);
  RequestPage page;
  size_t bytes = 0;
  while (s.step()) {
    // The first row is taken whatever its size, otherwise a body larger than maxBytes would block
    // paging for good. With maxBytes 100 and bodies of 60 and 50 bytes, the second waits for the
    // next page.
    const auto more = static_cast<int64_t>(page.rows.size()) >= limit ||
                      (!page.rows.empty() && bytes + s.size(4) > query.maxBytes);
    if (more) {
      // Names the last row returned, not the one held back, because the next query asks for a
      // greater seq. With limit 2 and rows 5, 7 and 9 it is 7, and the next page starts at 9. On
      // the last page it keeps its default.
      page.nextAfter = page.rows.back().seq;
      break;
    }
    page.rows.push_back(
        {s.integer(0), s.text(1), s.text(2), s.integer(3), s.text(4), s.integer(5)});
    bytes += page.rows.back().body.size();
  }
  return page;
}

}  // namespace collector
