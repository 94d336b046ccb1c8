// The collector's schema as a numbered list of migrations, one text per back-end. A database
// records each migration it has taken (table schema_migrations); opening one applies the
// missing ones in order, each in a transaction of its own with its record, so a database is
// never left between two numbers. Numbers only grow; a migration is never edited once shipped.
// An SQLite file also keeps the count in its user_version, which is how files made before the
// migrations were recorded by name tell what they have taken.
#pragma once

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

}  // namespace collector
