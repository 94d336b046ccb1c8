// The collector's schema as a numbered list of migrations, one text per back-end. A database
// records each migration it has taken (table schema_migrations); opening one applies the
// missing ones in order, each in a transaction of its own with its record, so a database is
// never left between two numbers. Numbers only grow; a migration is never edited once shipped.
// An SQLite file also keeps the count in its user_version, which is how files made before the
// migrations were recorded by name tell what they have taken.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace collector {

struct Migration {
  int number;
  const char* name;
  const char* sqlite;    // SQLite statements
  const char* postgres;  // PostgreSQL statements
};

// Every migration, by number from 1.
const std::vector<Migration>& migrations();

// What the collector's statements need of the schema once every migration is taken: each
// column they name, with its type as each back-end calls it, and the unique keys they rely on
// (the upserts' conflict targets). A database that an operator changed by hand, or restored
// halfway, would otherwise start and then fail every request of one kind.
struct ColumnNeed {
  const char* table;
  const char* column;
  const char* sqliteType;    // the declared type, upper case
  const char* postgresType;  // as format_type() names it
  // Filled in by the database when an insert leaves it out (a serial, an INTEGER PRIMARY KEY).
  bool generated = false;
};
struct KeyNeed {
  const char* table;
  std::set<std::string> columns;
};
const std::vector<ColumnNeed>& columnNeeds();
const std::vector<KeyNeed>& keyNeeds();

// One table as a back-end finds it: its columns by name, and the column sets of its unique
// keys (a primary key included; a partial or expression index is none).
struct TableShape {
  struct Column {
    std::string type;  // SQLite: the declared type, upper case; PostgreSQL: format_type()
    bool generated = false;
  };
  std::map<std::string, Column> columns;  // empty when the table is missing
  std::vector<std::set<std::string>> uniqueKeys;
};

enum class Backend { Sqlite, Postgres };

// Checks every table the needs name, read through `shape`. Throws std::runtime_error with one
// line naming the first table and column that do not fit ("table level_events lacks column
// uuid", "column requests.received_ms is integer, not bigint").
void checkSchema(Backend backend, const std::function<TableShape(const std::string&)>& shape);

}  // namespace collector
