/*
 * Holds the SQL that builds the collector's schema step by step, and checks that a database has
 * ended up in the shape the collector's statements rely on. Three constant lists carry the data:
 * the migrations, the columns needed and the unique keys needed. The PostgreSQL back-end applies
 * the missing migrations first and then runs the check on the same connection, so the two lists of
 * needs describe the schema after the last migration, not after an earlier one. A new migration
 * that adds a column or conflict target used by a statement therefore goes together with a new
 * entry in those lists.
 */
#include "tools/collector/migrations.h"

#include <stdexcept>

namespace collector {

// The list is built on the first call and lives until the program ends, so pointers to its
// elements stay valid. Numbers must run from 1 without a gap, in ascending order: the PostgreSQL
// back-end takes the first entry above the highest recorded number and compares that number with
// the list's size. With 2 recorded, entry 3 is next; with 5 recorded and four entries, the
// database is refused as newer.
const std::vector<Migration>& migrations() {
  // Order matters inside a text too. In the SQLite text of migration 2, body_bytes is filled
  // before refused bodies are cut to 256 characters, or it would hold the excerpt's size. The cast
  // to BLOB makes length() count bytes: "é" is one character but two bytes in UTF-8. In migration
  // 3, json_valid() keeps json_extract() from failing the whole migration on a body that is not
  // JSON.
  static const std::vector<Migration> list = {
      {1, "requests, users and the decoded events",
       // The collector's first files were made with exactly these tables, before migrations
       // were recorded; "IF NOT EXISTS" lets such a file take this number as it is.
       R"sql(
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
)sql",
       // The request body is kept as bytes: a refused request may hold any bytes, and a text
       // column would refuse or cut them.
       R"sql(
CREATE TABLE requests(
  seq BIGSERIAL PRIMARY KEY,
  endpoint TEXT NOT NULL,
  outcome TEXT NOT NULL,
  received_ms BIGINT NOT NULL,
  body BYTEA NOT NULL);
CREATE TABLE users(
  uid BIGSERIAL PRIMARY KEY,
  uuid TEXT NOT NULL UNIQUE);
CREATE TABLE logins(
  seq BIGINT PRIMARY KEY,
  uid BIGINT NOT NULL);
CREATE TABLE level_events(
  seq BIGINT PRIMARY KEY,
  level_id BIGINT NOT NULL,
  status BIGINT,
  time BIGINT);
CREATE TABLE custom_events(
  seq BIGINT PRIMARY KEY,
  event_key TEXT NOT NULL,
  value_type BIGINT,
  value TEXT);
CREATE TABLE ad_events(
  seq BIGINT NOT NULL,
  position INTEGER NOT NULL,
  ad_type BIGINT,
  ad_status BIGINT,
  ad_id TEXT,
  time BIGINT,
  body TEXT NOT NULL,
  PRIMARY KEY(seq, position));
)sql"},
      {2, "excerpts of refused requests, re-sent ad batches, pages of /events",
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
       R"sql(
ALTER TABLE requests ADD COLUMN body_bytes BIGINT;
UPDATE requests SET body_bytes = length(body);
CREATE TABLE ad_batches(
  uuid TEXT NOT NULL,
  digest BYTEA NOT NULL,
  seq BIGINT NOT NULL,
  PRIMARY KEY(uuid, digest));
CREATE INDEX requests_by_endpoint ON requests(endpoint, outcome, seq);
)sql"},
      {3, "the dashboard: the sender of level events, the first login of each user, indexes",
       R"sql(
ALTER TABLE level_events ADD COLUMN uuid TEXT;
UPDATE level_events SET uuid = (
  SELECT json_extract(r.body, '$.uuid') FROM requests r
  WHERE r.seq = level_events.seq AND json_valid(r.body));
ALTER TABLE users ADD COLUMN first_ms INTEGER;
UPDATE users SET first_ms = (
  SELECT MIN(r.received_ms) FROM logins l JOIN requests r ON r.seq = l.seq
  WHERE l.uid = users.uid);
CREATE INDEX requests_by_time ON requests(received_ms);
CREATE INDEX logins_by_uid ON logins(uid);
)sql",
       R"sql(
ALTER TABLE level_events ADD COLUMN uuid TEXT;
ALTER TABLE users ADD COLUMN first_ms BIGINT;
CREATE INDEX requests_by_time ON requests(received_ms);
CREATE INDEX logins_by_uid ON logins(uid);
)sql"},
      {4, "pages of /events of one endpoint in arrival order, whatever the outcome",
       R"sql(
CREATE INDEX requests_by_endpoint_seq ON requests(endpoint, seq);
)sql",
       R"sql(
CREATE INDEX requests_by_endpoint_seq ON requests(endpoint, seq);
)sql"},
  };
  return list;
}

// A BIGSERIAL column is listed as "bigint", because PostgreSQL stores it as a bigint with a
// default; the trailing `true` asks for that default separately. logins.seq has no such mark,
// since its insert passes the number of the request's row. The order of entries decides which
// misfit is reported first.
const std::vector<ColumnNeed>& columnNeeds() {
  static const std::vector<ColumnNeed> list = {
      {"schema_migrations", "number", "INTEGER", "integer"},
      {"schema_migrations", "name", "TEXT", "text"},
      {"schema_migrations", "applied_ms", "INTEGER", "bigint"},
      {"requests", "seq", "INTEGER", "bigint", true},
      {"requests", "endpoint", "TEXT", "text"},
      {"requests", "outcome", "TEXT", "text"},
      {"requests", "received_ms", "INTEGER", "bigint"},
      {"requests", "body", "TEXT", "bytea"},
      {"requests", "body_bytes", "INTEGER", "bigint"},
      {"users", "uid", "INTEGER", "bigint", true},
      {"users", "uuid", "TEXT", "text"},
      {"users", "first_ms", "INTEGER", "bigint"},
      {"logins", "seq", "INTEGER", "bigint"},
      {"logins", "uid", "INTEGER", "bigint"},
      {"level_events", "seq", "INTEGER", "bigint"},
      {"level_events", "level_id", "INTEGER", "bigint"},
      {"level_events", "status", "INTEGER", "bigint"},
      {"level_events", "time", "INTEGER", "bigint"},
      {"level_events", "uuid", "TEXT", "text"},
      {"custom_events", "seq", "INTEGER", "bigint"},
      {"custom_events", "event_key", "TEXT", "text"},
      {"custom_events", "value_type", "INTEGER", "bigint"},
      {"custom_events", "value", "TEXT", "text"},
      {"ad_events", "seq", "INTEGER", "bigint"},
      {"ad_events", "position", "INTEGER", "integer"},
      {"ad_events", "ad_type", "INTEGER", "bigint"},
      {"ad_events", "ad_status", "INTEGER", "bigint"},
      {"ad_events", "ad_id", "TEXT", "text"},
      {"ad_events", "time", "INTEGER", "bigint"},
      {"ad_events", "body", "TEXT", "text"},
      {"ad_batches", "uuid", "TEXT", "text"},
      {"ad_batches", "digest", "BLOB", "bytea"},
      {"ad_batches", "seq", "INTEGER", "bigint"},
  };
  return list;
}

// PostgreSQL rejects an ON CONFLICT whose columns match no unique index, so a statement with a new
// conflict target needs its key listed here.
const std::vector<KeyNeed>& keyNeeds() {
  // One uid per uuid (the login's upsert), one stored batch per installation and text (the
  // batch's mark).
  static const std::vector<KeyNeed> list = {
      {"users", {"uuid"}},
      {"ad_batches", {"uuid", "digest"}},
  };
  return list;
}

// Columns are checked before keys, and the first misfit ends the check by throwing. Additional
// tables, columns and indexes are not looked for and so pass.
void checkSchema(Backend backend, const std::function<TableShape(const std::string&)>& shape) {
  // Throws on each call, which the code below relies on: after a refusal, neither an end iterator
  // nor an empty shape is used. The number in the message is the list's size, equal to the last
  // migration's number while numbering has no gaps.
  auto refuse = [](const std::string& what) {
    throw std::runtime_error("the schema does not fit this collector's (migration " +
                             std::to_string(migrations().size()) + "): " + what);
  };
  // Shapes are kept by table name, so the six entries of "requests" cost one call of `shape`.
  // References into a std::map survive later insertions, so a shape handed out stays valid while
  // others are added.
  std::map<std::string, TableShape> tables;
  auto table = [&](const std::string& name) -> const TableShape& {
    auto it = tables.find(name);
    if (it == tables.end()) it = tables.emplace(name, shape(name)).first;
    if (it->second.columns.empty()) refuse("table " + name + " is missing");
    return it->second;
  };
  for (const ColumnNeed& need : columnNeeds()) {
    const TableShape& found = table(need.table);
    const std::string name = std::string(need.table) + "." + need.column;
    auto column = found.columns.find(need.column);
    if (column == found.columns.end()) {
      refuse(std::string("table ") + need.table + " lacks column " + need.column);
    }
    // The comparison is by exact text, with no notion of compatible types: a PostgreSQL uuid
    // column declared varchar(36) reads "character varying(36)" and is refused where "text" is
    // wanted.
    const std::string want = backend == Backend::Sqlite ? need.sqliteType : need.postgresType;
    if (column->second.type != want) {
      // SQLite allows a column declared without a type, which would otherwise leave a hole in the
      // message.
      refuse("column " + name + " is " +
             (column->second.type.empty() ? std::string("of no type") : column->second.type) +
             ", not " + want);
    }
    // Checked in one direction: a column numbered by the database without need passes, while an
    // insert that leaves out users.uid depends on the numbering.
    if (need.generated && !column->second.generated) {
      refuse("column " + name + " is not numbered by the database (" +
             (backend == Backend::Sqlite ? "INTEGER PRIMARY KEY" : "a serial") + ")");
    }
  }
  for (const KeyNeed& need : keyNeeds()) {
    const TableShape& found = table(need.table);
    bool present = false;
    // The sets must be equal; a larger or smaller key does not do. Unique on (uuid, digest, seq)
    // would let one batch be stored twice under two numbers, and unique on uuid alone would allow
    // one batch per installation. Column order within the index plays no part.
    for (const std::set<std::string>& key : found.uniqueKeys)
      present = present || key == need.columns;
    if (!present) {
      std::string list;
      // A std::set iterates in sorted order, so the key {"uuid", "digest"} is printed as "digest,
      // uuid".
      for (const std::string& c : need.columns) list += (list.empty() ? "" : ", ") + c;
      refuse(std::string("table ") + need.table + " lacks a unique index on (" + list + ")");
    }
  }
}

}  // namespace collector
