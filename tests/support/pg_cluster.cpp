/*
 * Gives tests their own databases on a shared PostgreSQL cluster whose connection string is read
 * from a file. A database object opens a short-lived administrative session to create its database
 * and another to drop it, while tests connect with the string it builds. Errors surface as
 * exceptions, except while dropping.
 */
#include "support/pg_cluster.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

std::string pgClusterConninfo() {
  const std::string file = PT_BINARY_DIR "/pg-test/conninfo";
  std::ifstream in(file);
  std::string conninfo;
  if (!in || !std::getline(in, conninfo) || conninfo.empty()) {
    throw std::runtime_error(
        "no PostgreSQL test cluster: " + file +
        " is missing (ctest starts it with the postgres_cluster_start test; by hand: "
        "scripts/pg-test-cluster start " PT_BINARY_DIR "/pg-test)");
  }
  return conninfo;
}

PgSession::PgSession(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
  // libpq returns a connection object even when connecting fails, and null when out of memory.
  // conn_ already owns it, so throwing here still frees it.
  if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK) {
    throw std::runtime_error("cannot connect to the PostgreSQL test cluster: " +
                             std::string(conn_ ? PQerrorMessage(conn_.get()) : "out of memory"));
  }
  PQsetNoticeProcessor(
      conn_.get(), [](void*, const char*) {}, nullptr);
}

std::vector<std::vector<std::string>> PgSession::exec(const std::string& sql,
                                                      const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  // The values are borrowed from params for the call. Null types let the server infer them, and
  // the final 0 asks for results as text.
  PGresult* r = PQexecParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()), nullptr,
                             values.data(), nullptr, nullptr, 0);
  ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    // Copied out first, because PQclear frees the result's message.
    std::string reason = PQresultErrorMessage(r);
    PQclear(r);
    throw std::runtime_error(sql + ": " + reason);
  }
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < PQntuples(r); ++i) {
    std::vector<std::string> row;
    // A NULL column comes back as an empty string, the same as empty text.
    for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetvalue(r, i, j));
    rows.push_back(std::move(row));
  }
  PQclear(r);
  return rows;
}

std::string PgSession::value(const std::string& sql, const std::vector<std::string>& params) {
  auto rows = exec(sql, params);
  if (rows.empty() || rows[0].empty()) throw std::runtime_error(sql + ": no row");
  return rows[0][0];
}

PgDatabase::PgDatabase() {
  static std::atomic<int> counter{0};
  // The process id separates parallel test processes and the counter separates databases within
  // one: process 4242 makes pt_4242_0, then pt_4242_1.
  name_ = "pt_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  const std::string cluster = pgClusterConninfo();
  PgSession admin(cluster);
  // Process ids get reused, so a database left by a killed run may hold this name. FORCE ends
  // sessions still connected to it.
  admin.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  admin.exec("CREATE DATABASE " + name_);
  // A later keyword wins in a libpq connection string.
  conninfo_ = cluster + " dbname=" + name_;
}

PgDatabase::~PgDatabase() {
  try {
    PgSession admin(pgClusterConninfo());
    admin.exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception&) {
    // The cluster is gone already; the fixture's stop removes it all.
  }
}

}  // namespace testing_support
