// The PostgreSQL back-end: a small pool of connections, each request's rows in one
// transaction, uids by a unique constraint and an upsert so that collectors sharing the
// database hand out one uid per uuid. A connection found broken is dropped and a new one is
// made for the next request; the request it failed is answered with an error and not kept.
#include <endian.h>
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>

#include "tools/collector/migrations.h"
#include "tools/collector/storage.h"

namespace collector {
namespace {

// Stores and counts the collector's requests through libpq. Each public operation leases one
// connection from the pool, runs its statements through run(), which turns any failure into a
// PgError, and gives the connection back when the lease leaves scope. The private static helpers
// take the raw connection instead of a lease, so several of them can share one transaction. The
// constructor brings the schema up to date before any other operation can run. An operation must
// not take a second lease while holding one: with all connections held that way, every holder
// would wait for the others.
constexpr int kPoolSize = 4;
// Runs of a group that lost a deadlock before its requests are answered with an error.
constexpr int kAttempts = 3;
// Any fixed number: the advisory lock that lets one collector at a time migrate the schema.
constexpr const char* kMigrationLock = "7340162";

// Wall-clock time, used for the record of when a migration was applied.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// libpq's message on one line: it ends in a newline and may go on over several lines (a hint
// on the next one, a reason per address tried), which an error line of the collector's own
// must not break into.
std::string message(const char* text) {
  std::string out;
  bool space = false;
  for (const char* c = text ? text : ""; *c; ++c) {
    if (std::isspace(static_cast<unsigned char>(*c))) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += *c;
  }
  return out.empty() ? "unknown error" : out;
}

// libpq's reason for a connection string it cannot parse quotes pieces of that string, and any
// of them may be a password: each word of the reason that is found in `conninfo` is shown as
// "..." unless it is a single character or one of libpq's keywords.
std::string withoutInput(const std::string& reason, const std::string& conninfo) {
  std::string out;
  size_t i = 0;
  while (i < reason.size()) {
    auto separator = [](char c) { return c == '"' || std::isspace(static_cast<unsigned char>(c)); };
    if (separator(reason[i])) {
      out += reason[i++];
      continue;
    }
    size_t end = i;
    while (end < reason.size() && !separator(reason[end])) ++end;
    const std::string word = reason.substr(i, end - i);
    const bool shown =
        word.size() <= 1 || isConninfoKeyword(word) || conninfo.find(word) == std::string::npos;
    out += shown ? word : "...";
    i = end;
  }
  return out;
}

// Lets unique_ptr free results, so a throw between two statements leaks nothing.
struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// PQfinish is needed even for a connection that failed to open, as libpq still allocates the
// object.
struct ConnFree {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnFree>;

// One bound parameter: text, bytes, or SQL NULL.
struct Param {
  // An absent value is sent as SQL NULL, which differs from an empty string.
  std::optional<std::string> value;
  bool binary = false;
};

// Numbers travel as decimal text and the server converts them to the column's type.
Param param(int64_t v) {
  return {std::to_string(v), false};
}
Param param(const std::string& v) {
  return {v, false};
}
// Passes optional columns on without a test at each call: an empty optional becomes a Param
// without a value, so NULL.
template <typename T>
Param param(const std::optional<T>& v) {
  return v ? param(*v) : Param{};
}
// Binary format is for BYTEA columns: the length is sent along, so zero bytes survive and no
// escaping is needed. A text parameter would end at its first zero byte.
Param bytes(const std::string& v) {
  return {v, true};
}

// A failed statement, with the server's SQLSTATE code (empty when the connection broke).
class PgError : public std::runtime_error {
 public:
  PgError(const std::string& reason, std::string state)
      : std::runtime_error("PostgreSQL: " + reason), state_(std::move(state)) {}
  // A deadlock or a serialization failure: the transaction was rolled back whole and may be
  // run again.
  bool retryable() const { return state_ == "40P01" || state_ == "40001"; }

 private:
  // Kept apart from the message because write() decides by this code whether to run a group again.
  std::string state_;
};

[[noreturn]] void failed(PGconn* conn, const Result& r) {
  const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
  // The server's reason alone: its whole message adds the statement and a pointer into it on
  // further lines.
  const char* primary = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  throw PgError(message(primary ? primary
                        : r     ? PQresultErrorMessage(r.get())
                                : PQerrorMessage(conn)),
                state ? state : "");
}

// Runs `sql` with `params` bound; throws PgError with the server's reason.
Result run(PGconn* conn, const char* sql, const std::vector<Param>& params = {},
           bool binaryResult = false) {
  // Three parallel arrays as PQexecParams wants them. The pointers in `values` borrow from
  // `params`, which has to stay alive and unchanged until the call returns.
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const Param& p : params) {
    values.push_back(p.value ? p.value->data() : nullptr);
    lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
    formats.push_back(p.binary ? 1 : 0);
  }
  // No parameter types are given, so the server infers them from use. That is why a parameter
  // tested with IS NULL carries a cast such as $1::bigint in the queries below. This call accepts
  // just one statement, hence the separate script().
  Result r(PQexecParams(conn, sql, static_cast<int>(params.size()), nullptr, values.data(),
                        lengths.data(), formats.data(), binaryResult ? 1 : 0));
  ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) failed(conn, r);
  return r;
}

// Several statements without parameters (the migrations).
void script(PGconn* conn, const char* sql) {
  // PQexec runs the statements in order and stops at the first that fails, so checking the one
  // result it returns covers the whole text. Inside an open transaction they all belong to it.
  Result r(PQexec(conn, sql));
  ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) failed(conn, r);
}

// For results in text format only; binary ones go through binaryInteger(). NULL reads as 0, so a
// query where the two must differ has to filter out NULL itself.
int64_t integer(const Result& r, int row, int column) {
  if (PQgetisnull(r.get(), row, column)) return 0;
  return std::stoll(PQgetvalue(r.get(), row, column));
}

// Takes the length from libpq instead of looking for a terminator, so a body with zero bytes comes
// back whole from a binary result. NULL gives an empty string.
std::string text(const Result& r, int row, int column) {
  return std::string(PQgetvalue(r.get(), row, column),
                     static_cast<size_t>(PQgetlength(r.get(), row, column)));
}

// A bigint column of a binary result.
int64_t binaryInteger(const Result& r, int row, int column) {
  // The value arrives in network byte order: bytes 00 00 00 00 00 00 01 00 are 256. memcpy avoids
  // reading through a pointer that may not be aligned. NULL has length 0 and an INTEGER column 4,
  // so both are refused here.
  uint64_t be = 0;
  if (PQgetlength(r.get(), row, column) != 8) throw std::runtime_error("unexpected column size");
  std::memcpy(&be, PQgetvalue(r.get(), row, column), 8);
  return static_cast<int64_t>(be64toh(be));
}

// By default libpq prints notices to stderr; the CREATE TABLE IF NOT EXISTS in migrate() would
// cause one at each start on an existing database.
void ignoreNotice(void*, const char*) {}

// Refuses a connection string that carries a password: it would sit in the process list and
// in shell histories. libpq reads PGPASSWORD and the password file itself.
void refusePassword(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (!options) {
    std::string reason = withoutInput(message(error), conninfo);
    if (error) PQfreemem(error);
    throw std::runtime_error("not a PostgreSQL connection string: " + reason);
  }
  bool password = false;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) password = true;
  }
  PQconninfoFree(options);
  if (password) {
    throw std::runtime_error(
        "the connection string holds a password; give it in PGPASSWORD or a password file "
        "(~/.pgpass, PGPASSFILE) instead");
  }
}

// Seconds a connection attempt may take when neither the connection string nor
// PGCONNECT_TIMEOUT says: libpq's own default waits for ever on a server that takes the
// connection and never answers, and the collector would neither start nor refuse a request.
constexpr const char* kConnectTimeout = "10";

Conn connect(const std::string& conninfo) {
  // Keywords are taken in order and the last one given wins, so the connection string (the
  // expanded "dbname") overrides the default before it.
  const bool timeoutSet = std::getenv("PGCONNECT_TIMEOUT") != nullptr;
  const char* keywords[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {kConnectTimeout, conninfo.c_str(), nullptr};
  Conn conn(PQconnectdbParams(keywords + (timeoutSet ? 1 : 0), values + (timeoutSet ? 1 : 0), 1));
  if (!conn) throw std::runtime_error("cannot reach PostgreSQL: out of memory");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error("cannot reach PostgreSQL: " + message(PQerrorMessage(conn.get())));
  }
  PQsetNoticeProcessor(conn.get(), ignoreNotice, nullptr);
  run(conn.get(), "SET TIME ZONE 'UTC'");
  return conn;
}

// Up to kPoolSize connections, made when first needed and dropped when found broken.
class Pool {
 public:
  // Only stores the string; the first connection is made by the first take().
  explicit Pool(std::string conninfo) : conninfo_(std::move(conninfo)) {}

  // A connection for one piece of work; back to the pool when the lease ends, or dropped if
  // it broke or was left inside a transaction that cannot be rolled back.
  class Lease {
   public:
    Lease(Pool& pool, Conn conn) : pool_(pool), conn_(std::move(conn)) {}
    ~Lease() { pool_.giveBack(std::move(conn_)); }
    // A copy would give the same connection back twice. take() can still return a Lease by value,
    // since the object is built directly in the caller's place.
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    PGconn* get() const { return conn_.get(); }

   private:
    Pool& pool_;
    Conn conn_;
  };

  Lease take() {
    std::unique_lock lock(mutex_);
    // Waits while all kPoolSize connections are leased or being made: with 4 open and none idle, a
    // fifth caller sleeps until giveBack() or a failed connect wakes it.
    free_.wait(lock, [&] { return !idle_.empty() || open_ < kPoolSize; });
    if (!idle_.empty()) {
      Conn conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(conn));
    }
    // The place is counted before the lock is released, so callers connecting at the same time
    // cannot pass the limit together. Connecting may take long, and without the lock others can
    // meanwhile return or reuse connections.
    ++open_;
    lock.unlock();
    try {
      return Lease(*this, connect(conninfo_));
    } catch (...) {
      // Gives the reserved place back and wakes a waiter, which may then try to connect itself.
      // Without this each failed attempt would shrink the pool for good.
      lock.lock();
      --open_;
      free_.notify_one();
      throw;
    }
  }

 private:
  void giveBack(Conn conn) {
    // A transaction is still open here when an exception skipped the commit. The rollback is a
    // round trip to the server, so it runs before the mutex is taken.
    if (conn && PQstatus(conn.get()) == CONNECTION_OK &&
        PQtransactionStatus(conn.get()) != PQTRANS_IDLE) {
      Result r(PQexec(conn.get(), "ROLLBACK"));
    }
    // Checked again because the rollback itself may have failed or shown the connection to be
    // broken.
    bool keep = conn && PQstatus(conn.get()) == CONNECTION_OK &&
                PQtransactionStatus(conn.get()) == PQTRANS_IDLE;
    if (!keep) conn.reset();
    std::lock_guard lock(mutex_);
    if (keep) {
      // A kept connection stays counted in open_; only a dropped one frees its place.
      idle_.push_back(std::move(conn));
    } else {
      --open_;
    }
    free_.notify_one();
  }

  const std::string conninfo_;
  std::mutex mutex_;
  std::condition_variable free_;
  std::vector<Conn> idle_;
  // Counts leased, idle and still connecting ones together; guarded by mutex_ like idle_.
  int open_ = 0;
};

// BEGIN .. COMMIT on a leased connection; the pool rolls back one left open.
void begin(PGconn* conn, const char* mode = "BEGIN") {
  run(conn, mode);
}
void commit(PGconn* conn) {
  run(conn, "COMMIT");
}

// Arrival times in the range, as the two parameters `$first` and `$first + 1`.
void rangeParams(const TimeRange& range, std::vector<Param>* params) {
  // A bound passed as NULL does not limit: the queries test `IS NULL OR` first. The start is
  // inclusive and the end exclusive, so neighbouring ranges such as 0..1000 and 1000..2000 never
  // count a request twice.
  params->push_back(param(range.fromMs));
  params->push_back(param(range.toMs));
}

// The table `table` as the collector's statements find it (through the search path), for the
// schema check: a column is numbered by the database when it has a default or is an identity
// column; the unique keys are the valid unique indexes without a predicate or an expression,
// by their key columns, which is what an upsert's conflict target can use.
TableShape tableShape(PGconn* conn, const std::string& table) {
  TableShape shape;
  Result columns = run(conn,
                       "SELECT a.attname, format_type(a.atttypid, a.atttypmod), "
                       "a.atthasdef OR a.attidentity <> '' FROM pg_attribute a "
                       "WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 "
                       "AND NOT a.attisdropped",
                       {param(table)});
  for (int i = 0; i < PQntuples(columns.get()); ++i) {
    shape.columns[text(columns, i, 0)] = {text(columns, i, 1), text(columns, i, 2) == "t"};
  }
  Result keys = run(conn,
                    "SELECT i.indexrelid, a.attname FROM pg_index i JOIN pg_attribute a "
                    "ON a.attrelid = i.indrelid "
                    "AND a.attnum = ANY ((i.indkey::int2[])[0:i.indnkeyatts - 1]) "
                    "WHERE i.indrelid = to_regclass($1) AND i.indisunique AND i.indisvalid "
                    "AND i.indpred IS NULL AND i.indexprs IS NULL",
                    {param(table)});
  std::map<std::string, std::set<std::string>> byIndex;
  for (int i = 0; i < PQntuples(keys.get()); ++i) {
    byIndex[text(keys, i, 0)].insert(text(keys, i, 1));
  }
  for (auto& [index, key] : byIndex) shape.uniqueKeys.push_back(std::move(key));
  return shape;
}

class PostgresStorage : public Storage {
 public:
  explicit PostgresStorage(const std::string& conninfo) : pool_(conninfo) {
    refusePassword(conninfo);
    Pool::Lease lease = pool_.take();
    PGconn* conn = lease.get();
    describe_ = std::string("PostgreSQL database ") + PQdb(conn) + " on " + PQhost(conn) + ":" +
                PQport(conn) + " as " + PQuser(conn);
    migrate(conn);
    checkSchema(Backend::Postgres,
                [conn](const std::string& table) { return tableShape(conn, table); });
  }

  std::string describe() const override { return describe_; }

  std::vector<int> appliedMigrations() override {
    Pool::Lease lease = pool_.take();
    Result r = run(lease.get(), "SELECT number FROM schema_migrations ORDER BY number");
    std::vector<int> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) out.push_back(static_cast<int>(integer(r, i, 0)));
    return out;
  }

  std::vector<WriteResult> write(const std::vector<Write>& group) override {
    // A group that lost a deadlock against another collector's group was rolled back whole;
    // it is run again a few times before the requests are answered with an error.
    for (int attempt = 1;; ++attempt) {
      // Declared inside the loop, so a failed attempt gives its connection back, and has it rolled
      // back, before the next one starts.
      Pool::Lease lease = pool_.take();
      PGconn* conn = lease.get();
      try {
        // The whole group shares one transaction: results are returned only after the commit, in
        // the order of the group, and a failure in one request keeps none of them.
        begin(conn);
        std::vector<WriteResult> results;
        results.reserve(group.size());
        for (const Write& w : group) results.push_back(writeOne(conn, w));
        commit(conn);
        return results;
      } catch (const PgError& e) {
        // With kAttempts at 3, a deadlock in run 1 or 2 leads to another run and one in run 3 is
        // passed on. Other errors are passed on at once.
        if (!e.retryable() || attempt >= kAttempts) throw;
      }
    }
  }

  SummaryCounts summaryCounts() override {
    Pool::Lease lease = pool_.take();
    PGconn* conn = lease.get();
    // One snapshot, so the counts agree with each other while batches arrive.
    begin(conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    SummaryCounts out;
    Result byEndpoint = run(conn,
                            "SELECT endpoint, outcome, COUNT(*) FROM requests "
                            "GROUP BY endpoint, outcome ORDER BY endpoint, outcome");
    for (int i = 0; i < PQntuples(byEndpoint.get()); ++i) {
      out.requests.push_back(
          {text(byEndpoint, i, 0), text(byEndpoint, i, 1), integer(byEndpoint, i, 2)});
    }
    Result logins = run(conn, "SELECT COUNT(*), COUNT(DISTINCT uid) FROM logins");
    out.logins = integer(logins, 0, 0);
    out.users = integer(logins, 0, 1);
    // A default TimeRange sets no bounds, so the totals use the same queries as the dashboard.
    out.levels = levelRows(conn, TimeRange{});
    out.events = customRows(conn, TimeRange{});
    out.ads = adRows(conn, TimeRange{});
    // Counted separately because adRows() leaves out events without a type or status; this total
    // may exceed the sum of out.ads.
    Result adTotal = run(conn, "SELECT COUNT(*) FROM ad_events");
    out.adEvents = integer(adTotal, 0, 0);
    commit(conn);
    return out;
  }

  RequestPage requests(const RequestQuery& query) override {
    Pool::Lease lease = pool_.take();
    // At least one row is asked for, whatever the caller passed. The query fetches one more than
    // the limit, only to learn whether another page follows.
    const int64_t limit = std::max<int64_t>(query.limit, 1);
    // Binary results: the body comes back as its bytes.
    Result r =
        run(lease.get(),
            "SELECT seq, endpoint, outcome, received_ms, body, body_bytes FROM requests "
            "WHERE seq > $4 AND ($1 = '' OR endpoint = $1) "
            "AND (NOT $2::boolean OR outcome = $3) ORDER BY seq LIMIT $5",
            {param(query.endpoint), param(std::string(query.acceptedOnly ? "true" : "false")),
             param(std::string(kAccepted)), param(query.afterSeq), param(limit + 1)},
            true);
    RequestPage page;
    size_t bytes = 0;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      const auto size = static_cast<size_t>(PQgetlength(r.get(), i, 4));
      // With a limit of 100, a 101st row ends the loop and nextAfter becomes the seq of the 100th,
      // from which the next query goes on. A page also ends before its bodies exceed maxBytes, but
      // the first row is taken at any size; otherwise one large body would stop paging for good.
      if (static_cast<int64_t>(page.rows.size()) >= limit ||
          (!page.rows.empty() && bytes + size > query.maxBytes)) {
        page.nextAfter = page.rows.back().seq;
        break;
      }
      // The order follows the SELECT list and the fields of the row type. The numbers are read as
      // 8-byte values, so their columns have to stay BIGINT.
      page.rows.push_back({binaryInteger(r, i, 0), text(r, i, 1), text(r, i, 2),
                           binaryInteger(r, i, 3), text(r, i, 4), binaryInteger(r, i, 5)});
      bytes += size;
    }
    return page;
  }

  std::vector<LevelCounts> levels(const TimeRange& range) override {
    Pool::Lease lease = pool_.take();
    return levelRows(lease.get(), range);
  }

  int64_t players(const TimeRange& range) override {
    Pool::Lease lease = pool_.take();
    std::vector<Param> params;
    rangeParams(range, &params);
    // DISTINCT skips NULL, so level events stored without a uuid add no player.
    Result r = run(lease.get(),
                   "SELECT COUNT(DISTINCT e.uuid) FROM level_events e JOIN requests r "
                   "ON r.seq = e.seq WHERE ($1::bigint IS NULL OR r.received_ms >= $1) "
                   "AND ($2::bigint IS NULL OR r.received_ms < $2)",
                   params);
    return integer(r, 0, 0);
  }

  std::vector<DayCount> days(const TimeRange& range) override {
    Pool::Lease lease = pool_.take();
    PGconn* conn = lease.get();
    std::vector<Param> params;
    rangeParams(range, &params);
    // Both queries read one snapshot, so a login arriving between them cannot show up in one count
    // and be missing from the other.
    begin(conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    // Merges the two results by day number and keeps the days ascending. A day found in only one
    // of them still gets an entry.
    std::map<int64_t, DayCount> byDay;
    // Integer division gives the number of the UTC day since 1970: 1700000000000 / 86400000 is
    // 19675. Users without a first_ms are left out.
    Result installs = run(conn,
                          "SELECT first_ms / 86400000, COUNT(*) FROM users "
                          "WHERE first_ms IS NOT NULL "
                          "AND ($1::bigint IS NULL OR first_ms >= $1) "
                          "AND ($2::bigint IS NULL OR first_ms < $2) GROUP BY 1",
                          params);
    for (int i = 0; i < PQntuples(installs.get()); ++i) {
      byDay[integer(installs, i, 0)].installs = integer(installs, i, 1);
    }
    Result logins = run(conn,
                        "SELECT r.received_ms / 86400000, COUNT(*) FROM logins l "
                        "JOIN requests r ON r.seq = l.seq "
                        "WHERE ($1::bigint IS NULL OR r.received_ms >= $1) "
                        "AND ($2::bigint IS NULL OR r.received_ms < $2) GROUP BY 1",
                        params);
    for (int i = 0; i < PQntuples(logins.get()); ++i) {
      byDay[integer(logins, i, 0)].logins = integer(logins, i, 1);
    }
    commit(conn);
    std::vector<DayCount> out;
    for (auto& [day, counts] : byDay) {
      // The day's label is made only now, from the number that served as key.
      counts.day = utcDay(day);
      out.push_back(counts);
    }
    return out;
  }

  std::vector<KeyCount> customEvents(const TimeRange& range) override {
    Pool::Lease lease = pool_.take();
    return customRows(lease.get(), range);
  }

  std::vector<AdCount> adEvents(const TimeRange& range) override {
    Pool::Lease lease = pool_.take();
    return adRows(lease.get(), range);
  }

 private:
  static int64_t insertRequest(PGconn* conn, const Write& w, std::optional<int64_t> seq = {}) {
    // Only an accepted request keeps its full body; others keep excerpt(body). body_bytes records
    // the full size either way, so a refused body of 5000 bytes still shows 5000.
    const bool whole = w.outcome == kAccepted;
    // COALESCE calls nextval only when no number is passed in, so an ad batch that has already
    // drawn its number does not use up a second one.
    Result r =
        run(conn,
            "INSERT INTO requests(seq, endpoint, outcome, received_ms, body, body_bytes) "
            "VALUES(COALESCE($1, nextval('requests_seq_seq')), $2, $3, $4, $5, $6) "
            "RETURNING seq",
            {param(seq), param(w.endpoint), param(w.outcome), param(w.receivedMs),
             bytes(whole ? w.body : excerpt(w.body)), param(static_cast<int64_t>(w.body.size()))});
    return integer(r, 0, 0);
  }

  // Writes one request of a group, inside the group's transaction.
  static WriteResult writeOne(PGconn* conn, const Write& w) {
    WriteResult result;
    // A request that was not accepted leaves only its row in requests; no user, event or batch
    // mark is made.
    if (w.outcome != kAccepted) {
      result.seq = insertRequest(conn, w);
      return result;
    }
    if (const auto* batch = std::get_if<AdBatch>(&w.detail)) {
      // The batch's mark is taken first, with the arrival number it will have: a collector
      // that takes the same batch at the same moment waits for this transaction, then finds
      // the mark and stores nothing.
      const std::string key = adDataDigest(batch->adData);
      // Sequence numbers are not returned on rollback or for a duplicate, so seq may have gaps.
      // Nothing may rely on consecutive numbers.
      Result next = run(conn, "SELECT nextval('requests_seq_seq')");
      const int64_t seq = integer(next, 0, 0);
      Result mark = run(conn,
                        "INSERT INTO ad_batches(uuid, digest, seq) VALUES($1, $2, $3) "
                        "ON CONFLICT (uuid, digest) DO NOTHING RETURNING seq",
                        {param(w.uuid), bytes(key), param(seq)});
      // No returned row means the mark already existed. The caller gets the first batch's number
      // and a duplicate flag. A repeat within the same group is caught too, since a transaction
      // sees its own rows.
      if (PQntuples(mark.get()) == 0) {
        Result first = run(conn, "SELECT seq FROM ad_batches WHERE uuid = $1 AND digest = $2",
                           {param(w.uuid), bytes(key)});
        result.seq = integer(first, 0, 0);
        result.duplicate = true;
        return result;
      }
      result.seq = insertRequest(conn, w, seq);
      // The index becomes `position`, which together with seq forms the primary key and keeps the
      // order of the batch.
      for (size_t i = 0; i < batch->rows.size(); ++i) {
        const AdRow& row = batch->rows[i];
        run(conn,
            "INSERT INTO ad_events(seq, position, ad_type, ad_status, ad_id, time, body) "
            "VALUES($1, $2, $3, $4, $5, $6, $7)",
            {param(result.seq), param(static_cast<int64_t>(i)), param(row.adType),
             param(row.adStatus), param(row.adId), param(row.time), param(row.json)});
      }
      return result;
    }
    if (const auto* login = std::get_if<LoginRow>(&w.detail)) {
      // A unique constraint and an upsert, never a read then a write: two collectors taking
      // the same new uuid at once agree, the second waiting for the first's row.
      Result user = run(conn,
                        "INSERT INTO users(uuid, first_ms) VALUES($1, $2) "
                        "ON CONFLICT (uuid) DO NOTHING RETURNING uid",
                        {param(login->uuid), param(w.receivedMs)});
      // ON CONFLICT DO NOTHING returns no row for a known uuid, so its uid is read separately. The
      // default isolation level gives each statement a new snapshot, so this sees a row another
      // collector has just committed. first_ms is written only on insert and stays that of the
      // first login.
      if (PQntuples(user.get()) == 0) {
        user = run(conn, "SELECT uid FROM users WHERE uuid = $1", {param(login->uuid)});
        if (PQntuples(user.get()) == 0) throw std::runtime_error("uid lookup found no row");
      }
      result.uid = integer(user, 0, 0);
      result.seq = insertRequest(conn, w);
      run(conn, "INSERT INTO logins(seq, uid) VALUES($1, $2)",
          {param(result.seq), param(result.uid)});
      return result;
    }
    // The remaining kinds need the request's number first, as their rows refer to it. A detail of
    // neither kind below leaves just the request row.
    result.seq = insertRequest(conn, w);
    if (const auto* level = std::get_if<LevelRow>(&w.detail)) {
      // An empty uuid is stored as NULL, so that the DISTINCT counts ignore it instead of counting
      // one nameless player.
      run(conn,
          "INSERT INTO level_events(seq, level_id, status, time, uuid) "
          "VALUES($1, $2, $3, $4, $5)",
          {param(result.seq), param(level->levelId), param(level->status), param(level->time),
           w.uuid.empty() ? Param{} : param(w.uuid)});
    } else if (const auto* custom = std::get_if<CustomRow>(&w.detail)) {
      run(conn,
          "INSERT INTO custom_events(seq, event_key, value_type, value) VALUES($1, $2, $3, $4)",
          {param(result.seq), param(custom->key), param(custom->valueType), param(custom->value)});
    }
    return result;
  }

  // Applies the missing migrations, one transaction each, under a lock that other collectors
  // starting on the same database wait for.
  static void migrate(PGconn* conn) {
    // One migration per pass: a new database takes three passes with work and a fourth that finds
    // nothing left and returns.
    for (;;) {
      begin(conn);
      // The lock ends with the transaction, so it is taken anew in each pass. It comes before the
      // table is created and its maximum read, so another collector's finished migration is seen
      // and not repeated.
      run(conn, (std::string("SELECT pg_advisory_xact_lock(") + kMigrationLock + ")").c_str());
      script(conn,
             "CREATE TABLE IF NOT EXISTS schema_migrations("
             "number INTEGER PRIMARY KEY, name TEXT NOT NULL, applied_ms BIGINT NOT NULL)");
      Result applied = run(conn, "SELECT COALESCE(MAX(number), 0) FROM schema_migrations");
      const int64_t last = integer(applied, 0, 0);
      // The count equals the highest number because migrations are numbered from 1 without gaps.
      const auto known = static_cast<int64_t>(migrations().size());
      if (last > known) {
        throw std::runtime_error("written by a newer collector (schema " + std::to_string(last) +
                                 ", this one knows " + std::to_string(known) + ")");
      }
      const Migration* next = nullptr;
      for (const Migration& m : migrations()) {
        // The list is in ascending order, so the first number above `last` is the next to apply.
        if (m.number > last) {
          next = &m;
          break;
        }
      }
      if (!next) {
        commit(conn);
        return;
      }
      try {
        script(conn, next->postgres);
      } catch (const std::runtime_error& e) {
        run(conn, "ROLLBACK");
        throw std::runtime_error("migration " + std::to_string(next->number) + " (" + next->name +
                                 ") failed: " + e.what());
      }
      // Written in the same transaction as the schema change, so both are kept or neither is.
      run(conn, "INSERT INTO schema_migrations(number, name, applied_ms) VALUES($1, $2, $3)",
          {param(static_cast<int64_t>(next->number)), param(std::string(next->name)),
           param(nowMs())});
      commit(conn);
    }
  }

  static std::vector<LevelCounts> levelRows(PGconn* conn, const TimeRange& range) {
    std::vector<Param> params;
    rangeParams(range, &params);
    // Each FILTER counts one status, and the sixth column takes what is left, NULL included:
    // statuses 1, 1, 2, 7 and NULL give 2, 1, 0, 0 and 2. The last column counts distinct senders
    // of status 1. The column order has to match the fields of LevelCounts.
    Result r = run(conn,
                   "SELECT e.level_id, COUNT(*) FILTER (WHERE e.status = 1), "
                   "COUNT(*) FILTER (WHERE e.status = 2), COUNT(*) FILTER (WHERE e.status = 3), "
                   "COUNT(*) FILTER (WHERE e.status = 4), "
                   "COUNT(*) FILTER (WHERE e.status IS NULL OR e.status NOT BETWEEN 1 AND 4), "
                   "COUNT(DISTINCT e.uuid) FILTER (WHERE e.status = 1) "
                   "FROM level_events e JOIN requests r ON r.seq = e.seq "
                   "WHERE ($1::bigint IS NULL OR r.received_ms >= $1) "
                   "AND ($2::bigint IS NULL OR r.received_ms < $2) "
                   "GROUP BY e.level_id ORDER BY e.level_id",
                   params);
    std::vector<LevelCounts> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      out.push_back({integer(r, i, 0), integer(r, i, 1), integer(r, i, 2), integer(r, i, 3),
                     integer(r, i, 4), integer(r, i, 5), integer(r, i, 6)});
    }
    return out;
  }

  static std::vector<KeyCount> customRows(PGconn* conn, const TimeRange& range) {
    std::vector<Param> params;
    rangeParams(range, &params);
    // The "C" collation sorts keys by their bytes, so the order does not depend on the database's
    // locale.
    Result r = run(conn,
                   "SELECT e.event_key, COUNT(*) FROM custom_events e "
                   "JOIN requests r ON r.seq = e.seq "
                   "WHERE ($1::bigint IS NULL OR r.received_ms >= $1) "
                   "AND ($2::bigint IS NULL OR r.received_ms < $2) "
                   "GROUP BY e.event_key ORDER BY e.event_key COLLATE \"C\"",
                   params);
    std::vector<KeyCount> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) out.push_back({text(r, i, 0), integer(r, i, 1)});
    return out;
  }

  static std::vector<AdCount> adRows(PGconn* conn, const TimeRange& range) {
    std::vector<Param> params;
    rangeParams(range, &params);
    // Events lacking a type or status are left out; integer() would otherwise report them as type
    // or status 0.
    Result r = run(conn,
                   "SELECT e.ad_type, e.ad_status, COUNT(*) FROM ad_events e "
                   "JOIN requests r ON r.seq = e.seq "
                   "WHERE e.ad_type IS NOT NULL AND e.ad_status IS NOT NULL "
                   "AND ($1::bigint IS NULL OR r.received_ms >= $1) "
                   "AND ($2::bigint IS NULL OR r.received_ms < $2) "
                   "GROUP BY e.ad_type, e.ad_status ORDER BY e.ad_type, e.ad_status",
                   params);
    std::vector<AdCount> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      out.push_back({integer(r, i, 0), integer(r, i, 1), integer(r, i, 2)});
    }
    return out;
  }

  Pool pool_;
  // Set once in the constructor and only read afterwards.
  std::string describe_;
};

}  // namespace

// Returns storage that is connected and migrated. It never returns null: a malformed string, a
// password in it, an unreachable server or a failed migration throws.
std::unique_ptr<Storage> openPostgresStorage(const std::string& conninfo) {
  return std::make_unique<PostgresStorage>(conninfo);
}

}  // namespace collector
