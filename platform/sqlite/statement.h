// SQLite statements, shared by the game's store and the collector: a connection and a prepared
// statement that close and finalize themselves, and one use of a statement (Query) that binds
// its parameters, steps, reads columns and hands the statement back rewound with its bindings
// cleared, so the next use starts clean. Failures are SQLite result codes: the first bind that
// fails is kept and becomes the result of step(), so a caller checks once. A caller that wants
// an exception throws on those codes itself.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace sqlite {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;

// The name to give sqlite3_open_v2 for the file at `path`. SQLite reads a name that starts
// with "file:" as a URI whose query chooses how the data is kept (mode=memory keeps it only in
// memory, immutable=1 reads it without its log), so a folder or file named that way by a user
// would silently lose every write; such a name is given as "./" + path, the plain file.
std::string plainFileName(const std::string& path);

struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Prepares `sql` on `db` into `out` and returns the result code. A persistent statement is
// meant to be used many times (SQLite then keeps it out of its short-lived memory).
int prepare(sqlite3* db, const char* sql, Statement* out, bool persistent = true);

class Query {
 public:
  explicit Query(sqlite3_stmt* stmt) : stmt_(stmt) {}
  explicit Query(const Statement& stmt) : stmt_(stmt.get()) {}
  ~Query() { reset(); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Parameters are numbered from 1. A text is bound as UTF-8, a blob as bytes.
  Query& bind(int index, const std::string& text);
  Query& bind(int index, int64_t value);
  Query& bind(int index, double value);
  Query& bindBlob(int index, const std::string& bytes);
  Query& bindNull(int index);
  // An empty optional binds NULL.
  template <typename T>
  Query& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bindNull(index);
  }
  // SQLITE_OK, or the code of the first bind that failed.
  int bindResult() const { return rc_; }

  // SQLITE_ROW while there is a row to read, SQLITE_DONE after the last, otherwise the failure
  // (that of the first failing bind, when one failed: the statement is not run then).
  int step();
  // Rewinds the statement and clears its bindings and any kept bind failure, for another use.
  void reset();

  // Columns of the current row, numbered from 0.
  int type(int column) const { return sqlite3_column_type(stmt_, column); }
  int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const { return sqlite3_column_double(stmt_, column); }
  // The bytes of a text or blob column as they are stored (a number as its text; NULL as "").
  std::string text(int column) const;
  size_t size(int column) const { return static_cast<size_t>(sqlite3_column_bytes(stmt_, column)); }

 private:
  sqlite3_stmt* stmt_;
  int rc_ = SQLITE_OK;
};

}  // namespace sqlite
