/*
 * Wraps the SQLite C calls so that a run of binds can be chained and checked once. Each bind runs
 * only while the kept code is SQLITE_OK, and step() returns that code instead of running a
 * half-bound statement.
 */
#include "platform/sqlite/statement.h"

namespace sqlite {

// The prefix matches in any letter case: "FILE:a.db" becomes "./FILE:a.db".
std::string plainFileName(const std::string& path) {
  if (path.size() >= 5 && sqlite3_strnicmp(path.c_str(), "file:", 5) == 0) return "./" + path;
  return path;
}

int prepare(sqlite3* db, const char* sql, Statement* out, bool persistent) {
  sqlite3_stmt* raw = nullptr;
  int rc =
      sqlite3_prepare_v3(db, sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0, &raw, nullptr);
  // On failure `raw` is null, so `out` ends up empty, its former statement finalized.
  out->reset(raw);
  return rc;
}

Query& Query::bind(int index, const std::string& text) {
  if (rc_ == SQLITE_OK) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may die before step().
    rc_ =
        sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  return *this;
}

Query& Query::bind(int index, int64_t value) {
  if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Query& Query::bind(int index, double value) {
  if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_double(stmt_, index, value);
  return *this;
}

Query& Query::bindBlob(int index, const std::string& bytes) {
  if (rc_ == SQLITE_OK)
    rc_ = sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

Query& Query::bindNull(int index) {
  if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_null(stmt_, index);
  return *this;
}

int Query::step() {
  return rc_ == SQLITE_OK ? sqlite3_step(stmt_) : rc_;
}

void Query::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  rc_ = SQLITE_OK;
}

std::string Query::text(int column) const {
  // Fetch the pointer before the size: this call may convert a number to text, whose length the
  // next one reports.
  const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace sqlite
