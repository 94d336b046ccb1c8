// The throw-away PostgreSQL cluster the test run starts (scripts/pg-test-cluster, a CTest
// fixture): a fresh database per test, dropped at the end, and a session of its own for a
// test that needs to lock tables or end other connections. Without the cluster these throw
// with the reason, so the test fails and says so instead of passing.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// The cluster's connection string (no password in it: a password file is named).
std::string pgClusterConninfo();

// One libpq connection; exec() throws std::runtime_error with the server's reason.
class PgSession {
 public:
  explicit PgSession(const std::string& conninfo);
  // The rows of `sql` (parameters bound), each as its columns' text.
  std::vector<std::vector<std::string>> exec(const std::string& sql,
                                             const std::vector<std::string>& params = {});
  // The first column of the first row.
  std::string value(const std::string& sql, const std::vector<std::string>& params = {});

 private:
  struct Finish {
    void operator()(PGconn* c) const { PQfinish(c); }
  };
  std::unique_ptr<PGconn, Finish> conn_;
};

// A database made for one test on the cluster, dropped (with its connections) at the end.
class PgDatabase {
 public:
  PgDatabase();
  ~PgDatabase();
  PgDatabase(const PgDatabase&) = delete;
  PgDatabase& operator=(const PgDatabase&) = delete;
  const std::string& name() const { return name_; }
  // A connection string for this database.
  const std::string& conninfo() const { return conninfo_; }

 private:
  std::string name_;
  std::string conninfo_;
};

}  // namespace testing_support
