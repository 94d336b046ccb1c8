// The collector's storage contract, one suite run against both back-ends: an SQLite file and
// a database on the throw-away PostgreSQL cluster. Migrations recorded, one uid per uuid
// (also across two handles on the same database, from many threads at once), each request's
// rows kept whole, the summary and the dashboard figures over time ranges, the stored bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/pg_cluster.h"
#include "tools/collector/migrations.h"
#include "tools/collector/storage.h"

namespace {

namespace fs = std::filesystem;
using collector::Storage;
using pt::Json;

enum class Backend { Sqlite, Postgres };

void PrintTo(Backend backend, std::ostream* out) {
  *out << (backend == Backend::Sqlite ? "SQLite" : "PostgreSQL");
}

// A place for one test's data on one back-end: a file in a fresh folder, or a fresh database.
class Place {
 public:
  explicit Place(Backend backend) {
    if (backend == Backend::Postgres) {
      pg_ = std::make_unique<testing_support::PgDatabase>();
      target_ = pg_->conninfo();
      return;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->name());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / ("storage-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    target_ = (dir_ / "collector.db").string();
  }
  ~Place() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  const std::string& target() const { return target_; }

 private:
  std::unique_ptr<testing_support::PgDatabase> pg_;
  fs::path dir_;
  std::string target_;
};

class StorageContract : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    place_ = std::make_unique<Place>(GetParam());
    storage_ = open();
  }
  void TearDown() override {
    storage_.reset();
    place_.reset();
  }
  std::unique_ptr<Storage> open() const { return collector::openStorage(place_->target()); }

  std::unique_ptr<Place> place_;
  std::unique_ptr<Storage> storage_;
};

constexpr int64_t kDay = 86400000;
// 2026-12-01 00:00 UTC.
constexpr int64_t kDec1 = 1796083200000;

std::string loginBody(const std::string& uuid) {
  return Json{{"uuid", uuid}, {"uid", -1}}.dump();
}

// One accepted request of each kind, as the collector hands them over.
collector::Write accepted(const char* endpoint, const std::string& body, int64_t at,
                          const std::string& uuid) {
  collector::Write w;
  w.endpoint = endpoint;
  w.outcome = collector::kAccepted;
  w.receivedMs = at;
  w.body = body;
  w.uuid = uuid;
  return w;
}

collector::WriteResult login(Storage& s, const std::string& uuid, int64_t at) {
  collector::Write w = accepted("as/login/v2", loginBody(uuid), at, uuid);
  w.detail = collector::LoginRow{uuid};
  return s.write(w);
}

int64_t level(Storage& s, const std::string& uuid, int64_t at, collector::LevelRow row) {
  collector::Write w =
      accepted("ae/glevel", Json{{"level_id", row.levelId}, {"uuid", uuid}}.dump(), at, uuid);
  w.detail = row;
  return s.write(w).seq;
}

int64_t custom(Storage& s, int64_t at, collector::CustomRow row) {
  collector::Write w = accepted("ae/event", "{}", at, "u");
  w.detail = std::move(row);
  return s.write(w).seq;
}

collector::WriteResult adBatch(Storage& s, const std::string& uuid, int64_t at,
                               const std::string& adData, std::vector<collector::AdRow> rows) {
  collector::Write w =
      accepted("ae/ad", Json{{"uuid", uuid}, {"ad_data", adData}}.dump(), at, uuid);
  w.detail = collector::AdBatch{adData, std::move(rows)};
  return s.write(w);
}

int64_t notAccepted(Storage& s, const char* endpoint, const char* outcome, const std::string& body,
                    int64_t at) {
  collector::Write w;
  w.endpoint = endpoint;
  w.outcome = outcome;
  w.receivedMs = at;
  w.body = body;
  return s.write(w).seq;
}

// A small history over three days: three installations, levels 1 to 3, custom events and the
// advert life cycle of two kinds.
void fill(Storage& s) {
  login(s, "a", kDec1 + 1000);
  login(s, "b", kDec1 + 2000);
  login(s, "a", kDec1 + kDay + 10);
  login(s, "c", kDec1 + 2 * kDay + 10);
  struct Level {
    int64_t at;
    const char* uuid;
    int64_t level;
    std::optional<int64_t> status;
  };
  const Level levels[] = {
      {kDec1 + 3000, "a", 1, 1},       {kDec1 + 3100, "a", 1, 2},
      {kDec1 + 3200, "a", 2, 1},       {kDec1 + 3300, "a", 2, 3},
      {kDec1 + 3400, "b", 1, 1},       {kDec1 + 3500, "b", 1, 3},
      {kDec1 + kDay + 100, "a", 2, 1}, {kDec1 + kDay + 200, "a", 2, 2},
      {kDec1 + kDay + 300, "a", 3, 1}, {kDec1 + kDay + 400, "a", 3, 3},
      {kDec1 + kDay + 500, "a", 3, 4}, {kDec1 + 2 * kDay + 100, "c", 1, std::nullopt},
  };
  for (const Level& l : levels) {
    level(s, l.uuid, l.at, {l.level, l.status, 0});
  }
  custom(s, kDec1 + 4000, {"open_shop", 0, std::nullopt});
  custom(s, kDec1 + kDay + 600, {"open_shop", 0, std::nullopt});
  custom(s, kDec1 + kDay + 700, {"icon_click", 2, std::string("Level2")});
  // Rewarded video: request, loaded, shown, rewarded; banner: request, request failed.
  adBatch(s, "a", kDec1 + 5000, "[1,2,3,4]",
          {{3, 0, std::string("v1"), 1, "{}"},
           {3, 1, std::string("v1"), 2, "{}"},
           {3, 3, std::string("v1"), 3, "{}"},
           {3, 6, std::string("v1"), 4, "{}"}});
  adBatch(s, "a", kDec1 + kDay + 800, "[5,6,7,8]",
          {{1, 0, std::nullopt, 5, "{}"},
           {1, 2, std::nullopt, 6, "{}"},
           {3, 0, std::string("v1"), 7, "{}"},
           {std::nullopt, 0, std::nullopt, std::nullopt, "{}"}});
  notAccepted(s, "ae/glevel", collector::kBad, "not json", kDec1 + 9000);
  notAccepted(s, "ae/ad", collector::kFailed, "{}", kDec1 + 9100);
}

TEST_P(StorageContract, MigrationsAreRecordedOnceAndReopeningKeepsTheData) {
  std::vector<int> all;
  for (const collector::Migration& m : collector::migrations()) all.push_back(m.number);
  ASSERT_FALSE(all.empty());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], static_cast<int>(i) + 1);
  EXPECT_EQ(storage_->appliedMigrations(), all);

  const int64_t uid = login(*storage_, "u1", kDec1).uid;
  storage_.reset();
  storage_ = open();
  EXPECT_EQ(storage_->appliedMigrations(), all);
  EXPECT_EQ(login(*storage_, "u1", kDec1 + 1).uid, uid);
  EXPECT_EQ(storage_->summary()["logins"], (Json{{"total", 2}, {"users", 1}}));
}

// A database an earlier collector left at any earlier migration, with a user in it, takes the
// rest, passes the schema check and keeps its uid.
TEST_P(StorageContract, ADatabaseAtAnEarlierMigrationTakesTheRestAndKeepsItsRows) {
  storage_.reset();
  const auto& all = collector::migrations();
  for (size_t taken = 1; taken < all.size(); ++taken) {
    SCOPED_TRACE("at migration " + std::to_string(taken));
    place_.reset();
    place_ = std::make_unique<Place>(GetParam());
    // The record table as each back-end's collector makes it.
    std::string sql = std::string(
                          "CREATE TABLE schema_migrations(number INTEGER PRIMARY KEY, name TEXT "
                          "NOT NULL, applied_ms ") +
                      (GetParam() == Backend::Postgres ? "BIGINT" : "INTEGER") + " NOT NULL);";
    for (size_t i = 0; i < taken; ++i) {
      sql += GetParam() == Backend::Postgres ? all[i].postgres : all[i].sqlite;
      sql += "INSERT INTO schema_migrations VALUES(" + std::to_string(all[i].number) + ", 'x', 0);";
    }
    sql += "INSERT INTO users(uuid) VALUES('early');";
    if (GetParam() == Backend::Postgres) {
      testing_support::PgSession session(place_->target());
      std::stringstream statements(sql);
      for (std::string one; std::getline(statements, one, ';');) {
        if (one.find_first_not_of(" \n") != std::string::npos) session.exec(one);
      }
    } else {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(place_->target().c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(db);
      sqlite3_close(db);
    }
    auto storage = open();
    EXPECT_EQ(storage->appliedMigrations().size(), all.size());
    EXPECT_EQ(login(*storage, "early", kDec1).uid, 1);
    EXPECT_GT(login(*storage, "later", kDec1).uid, 1) << "a new uuid took an old uid";
  }
}

TEST_P(StorageContract, ADatabaseANewerCollectorMigratedIsRefused) {
  storage_.reset();
  const char* newer =
      "INSERT INTO schema_migrations(number, name, applied_ms) VALUES(99, 'from later', 0)";
  if (GetParam() == Backend::Postgres) {
    testing_support::PgSession(place_->target()).exec(newer);
  } else {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(place_->target().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, newer, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  try {
    open();
    ADD_FAILURE() << "opened a database with migration 99";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("newer collector"), std::string::npos) << e.what();
  }
}

// A database changed by hand after its migrations (a column dropped or of another type, the
// unique index an upsert needs gone, a table missing) is refused when it is opened, with one
// line naming the table and the column, instead of failing every request of one kind later.
TEST_P(StorageContract, ADatabaseWhoseTablesDoNotFitIsRefusedNamingTheTableAndColumn) {
  struct Case {
    const char* sqlite;    // statements that damage an SQLite file
    const char* postgres;  // and a PostgreSQL database
    const char* named;     // what the refusal names
  };
  const Case cases[] = {
      {"ALTER TABLE level_events DROP COLUMN uuid", "ALTER TABLE level_events DROP COLUMN uuid",
       "table level_events lacks column uuid"},
      {"DROP TABLE custom_events; CREATE TABLE custom_events(seq INTEGER PRIMARY KEY, "
       "event_key TEXT NOT NULL, value_type TEXT, value TEXT)",
       "ALTER TABLE custom_events ALTER COLUMN value_type TYPE text",
       "column custom_events.value_type is "},
      {"DROP TABLE requests; CREATE TABLE requests(seq INTEGER PRIMARY KEY, endpoint TEXT, "
       "outcome TEXT, received_ms TEXT, body TEXT, body_bytes INTEGER)",
       "ALTER TABLE requests ALTER COLUMN received_ms TYPE integer",
       "column requests.received_ms is "},
      {"CREATE TABLE u(uid INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL, "
       "first_ms INTEGER); DROP TABLE users; ALTER TABLE u RENAME TO users",
       "ALTER TABLE users DROP CONSTRAINT users_uuid_key",
       "table users lacks a unique index on (uuid)"},
      {"CREATE TABLE u(uid INTEGER, uuid TEXT NOT NULL UNIQUE, first_ms INTEGER, "
       "PRIMARY KEY(uid, uuid)); DROP TABLE users; ALTER TABLE u RENAME TO users",
       "ALTER TABLE users ALTER COLUMN uid DROP DEFAULT",
       "column users.uid is not numbered by the database"},
      {"CREATE TABLE u(uid INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL, "
       "first_ms INTEGER); DROP TABLE users; ALTER TABLE u RENAME TO users; "
       "CREATE UNIQUE INDEX some_users ON users(uuid) WHERE uid > 0",
       "ALTER TABLE users DROP CONSTRAINT users_uuid_key; "
       "CREATE UNIQUE INDEX some_users ON users(uuid) WHERE uid > 0",
       "table users lacks a unique index on (uuid)"},
      {"CREATE TABLE b(uuid TEXT NOT NULL, digest BLOB NOT NULL, seq INTEGER NOT NULL); "
       "DROP TABLE ad_batches; ALTER TABLE b RENAME TO ad_batches",
       "ALTER TABLE ad_batches DROP CONSTRAINT ad_batches_pkey",
       "table ad_batches lacks a unique index on (digest, uuid)"},
      {"DROP TABLE ad_batches", "DROP TABLE ad_batches", "table ad_batches is missing"},
  };
  storage_.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    place_.reset();
    place_ = std::make_unique<Place>(GetParam());
    open().reset();
    if (GetParam() == Backend::Postgres) {
      testing_support::PgSession session(place_->target());
      std::stringstream statements(c.postgres);
      for (std::string one; std::getline(statements, one, ';');) session.exec(one);
    } else {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(place_->target().c_str(), &db), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(db, c.sqlite, nullptr, nullptr, nullptr), SQLITE_OK)
          << sqlite3_errmsg(db);
      sqlite3_close(db);
    }
    try {
      open();
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.named), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

TEST_P(StorageContract, OneUidPerUuidNeverReusedAcrossHandlesAndThreads) {
  auto second = open();
  constexpr int kThreads = 8;
  constexpr int kUuids = 12;
  std::vector<std::map<std::string, int64_t>> seen(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Storage& s = t % 2 ? *second : *storage_;
      try {
        for (int i = 0; i < kUuids; ++i) {
          // Every thread takes the uuids in another order, so first logins collide.
          const std::string uuid = "uuid-" + std::to_string((i * 5 + t) % kUuids);
          seen[t][uuid] = login(s, uuid, kDec1 + i).uid;
        }
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  std::set<int64_t> uids;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kUuids));
    for (const auto& [uuid, uid] : seen[t]) {
      EXPECT_EQ(uid, seen[0][uuid]) << uuid;
      uids.insert(uid);
    }
  }
  EXPECT_EQ(uids.size(), static_cast<size_t>(kUuids));
  EXPECT_EQ(storage_->summary()["logins"], (Json{{"total", kThreads * kUuids}, {"users", kUuids}}));
  EXPECT_GT(login(*second, "new", kDec1).uid, *uids.rbegin());
}

TEST_P(StorageContract, SummaryCountsEveryKindOfRequest) {
  fill(*storage_);
  const Json summary = storage_->summary();
  EXPECT_EQ(summary["requests"],
            (Json{{"as/login/v2", 4}, {"ae/glevel", 12}, {"ae/event", 3}, {"ae/ad", 2}}));
  EXPECT_EQ(summary["not_accepted"],
            (Json{{"refused", 0}, {"bad", 1}, {"too_large", 0}, {"failed", 1}, {"garbage", 0}}));
  EXPECT_EQ(summary["logins"], (Json{{"total", 4}, {"users", 3}}));
  EXPECT_EQ(summary["levels"],
            (Json{{"1", {{"start", 2}, {"complete", 1}, {"fail", 1}, {"skip", 0}, {"other", 1}}},
                  {"2", {{"start", 2}, {"complete", 1}, {"fail", 1}, {"skip", 0}, {"other", 0}}},
                  {"3", {{"start", 1}, {"complete", 0}, {"fail", 1}, {"skip", 1}, {"other", 0}}}}));
  EXPECT_EQ(summary["events"], (Json{{"icon_click", 1}, {"open_shop", 2}}));
  EXPECT_EQ(summary["ads"],
            (Json{{"1", {{"0", 1}, {"2", 1}}}, {"3", {{"0", 2}, {"1", 1}, {"3", 1}, {"6", 1}}}}));
  EXPECT_EQ(
      summary["ads_by_name"]["REWARD_VIDEO"],
      (Json{{"REQUEST", 2}, {"REQUEST_SUCCESS", 1}, {"SHOW_SUCCESS", 1}, {"REWARD_SUCCESS", 1}}));
  EXPECT_EQ(summary["ad_events"], 8);
}

// Summaries of many distinct levels, event keys and advert types (a client chooses them) take
// time that grows with their number, not its square: 300,000 levels took minutes, with every
// write waiting.
TEST_P(StorageContract, SummaryTimeGrowsLinearlyWithDistinctNames) {
  int64_t next = 0;
  // Adds `count` more distinct levels, keys and advert types in one group, then answers the
  // time of the best of three summaries.
  auto seconds = [&](int count) {
    std::vector<collector::Write> group;
    for (int i = 0; i < count; ++i, ++next) {
      collector::Write level = accepted("ae/glevel", "{}", 1000 + next, "u");
      level.detail = collector::LevelRow{next, 1, 0};
      group.push_back(std::move(level));
      collector::Write event = accepted("ae/event", "{}", 1000 + next, "u");
      event.detail = collector::CustomRow{"key" + std::to_string(next), 0, std::nullopt};
      group.push_back(std::move(event));
      collector::Write ad = accepted("ae/ad", "{}", 1000 + next, "u" + std::to_string(next));
      ad.detail = collector::AdBatch{"[" + std::to_string(next) + "]",
                                     {{100 + next, 0, std::nullopt, 1, "{}"}}};
      group.push_back(std::move(ad));
    }
    storage_->write(group);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      const auto t0 = std::chrono::steady_clock::now();
      const Json summary = storage_->summary();
      best = std::min(best,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      EXPECT_EQ(summary["levels"].size(), static_cast<size_t>(next));
      EXPECT_EQ(summary["events"].size(), static_cast<size_t>(next));
      EXPECT_EQ(summary["ads_by_name"].size(), static_cast<size_t>(next));
    }
    return best;
  };
  const double small = seconds(4000);
  const double large = seconds(28000);  // eight times as many names in all
  // About eight times the time, far from the 64 of a square (seconds for the larger one). A
  // loaded machine may stretch one run, so only both signs together fail.
  EXPECT_FALSE(large > 32 * small && large > 1.0) << small << " s, then " << large << " s";
}

TEST_P(StorageContract, RequestsComeBackInArrivalOrderInPages) {
  // A refused request keeps an excerpt of any bytes it held, and the size of the whole.
  const std::string odd = std::string("x\xff\xfe\x01 \"y\"", 8) + std::string(400, 'z');
  const int64_t first = notAccepted(*storage_, "ae/event", collector::kBad, odd, kDec1);
  const int64_t second = login(*storage_, "u", kDec1 + 1).seq;
  const int64_t third = adBatch(*storage_, "u", kDec1 + 2, "[]", {}).seq;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);

  collector::RequestQuery everything;
  everything.acceptedOnly = false;
  auto all = storage_->requests(everything);
  ASSERT_EQ(all.rows.size(), 3u);
  EXPECT_FALSE(all.nextAfter);
  EXPECT_EQ(all.rows[0].seq, first);
  EXPECT_EQ(all.rows[0].endpoint, "ae/event");
  EXPECT_EQ(all.rows[0].outcome, collector::kBad);
  EXPECT_EQ(all.rows[0].body, collector::excerpt(odd));
  EXPECT_EQ(all.rows[0].bodyBytes, static_cast<int64_t>(odd.size()));
  EXPECT_EQ(all.rows[0].receivedMs, kDec1);
  EXPECT_EQ(all.rows[1].body, loginBody("u"));
  EXPECT_EQ(all.rows[2].endpoint, "ae/ad");

  collector::RequestQuery page;
  page.acceptedOnly = false;
  page.limit = 2;
  auto one = storage_->requests(page);
  ASSERT_EQ(one.rows.size(), 2u);
  ASSERT_TRUE(one.nextAfter);
  EXPECT_EQ(*one.nextAfter, second);
  page.afterSeq = *one.nextAfter;
  auto two = storage_->requests(page);
  ASSERT_EQ(two.rows.size(), 1u);
  EXPECT_EQ(two.rows[0].seq, third);
  EXPECT_FALSE(two.nextAfter);

  collector::RequestQuery small;
  small.acceptedOnly = false;
  small.maxBytes = 1;  // still one row per page
  EXPECT_EQ(storage_->requests(small).rows.size(), 1u);

  auto accepted = storage_->requests({});
  ASSERT_EQ(accepted.rows.size(), 2u);
  EXPECT_EQ(accepted.rows[0].seq, second);
  collector::RequestQuery ads;
  ads.endpoint = "ae/ad";
  ASSERT_EQ(storage_->requests(ads).rows.size(), 1u);
  ads.endpoint = "ae/glevel";
  EXPECT_TRUE(storage_->requests(ads).rows.empty());
}

TEST_P(StorageContract, AnAdBatchSentAgainIsStoredOnceOnEitherHandle) {
  auto second = open();
  const std::vector<collector::AdRow> rows = {{3, 0, std::string("v"), 1, "{}"},
                                              {3, 1, std::string("v"), 2, "{}"}};
  const auto stored = adBatch(*storage_, "u", kDec1, "[1,2]", rows);
  EXPECT_FALSE(stored.duplicate);
  const auto again = adBatch(*second, "u", kDec1 + 10, "[1,2]", rows);
  EXPECT_TRUE(again.duplicate);
  EXPECT_EQ(again.seq, stored.seq);
  // Another installation, or another text, is another batch.
  EXPECT_FALSE(adBatch(*second, "w", kDec1 + 20, "[1,2]", rows).duplicate);
  EXPECT_FALSE(adBatch(*storage_, "u", kDec1 + 30, "[1,2,3]", rows).duplicate);
  const Json summary = second->summary();
  EXPECT_EQ(summary["requests"]["ae/ad"], 3);
  EXPECT_EQ(summary["ad_events"], 6);
}

TEST_P(StorageContract, AGroupIsWrittenWholeInOrder) {
  std::vector<collector::Write> group;
  for (int i = 0; i < 5; ++i) {
    collector::Write w = accepted("ae/glevel", "{}", kDec1 + i, "u" + std::to_string(i));
    w.detail = collector::LevelRow{i + 1, 1, 0};
    group.push_back(w);
  }
  collector::Write first = accepted("as/login/v2", loginBody("u0"), kDec1, "u0");
  first.detail = collector::LoginRow{"u0"};
  group.push_back(first);
  group.push_back(first);  // the same uuid twice in one group: one uid
  const auto results = storage_->write(group);
  ASSERT_EQ(results.size(), group.size());
  for (size_t i = 1; i < results.size(); ++i) EXPECT_LT(results[i - 1].seq, results[i].seq);
  EXPECT_EQ(results[5].uid, results[6].uid);
  EXPECT_GT(results[5].uid, 0);
  EXPECT_EQ(storage_->summary()["requests"]["ae/glevel"], 5);
  EXPECT_EQ(storage_->players({}), 5);
}

TEST_P(StorageContract, DashboardFiguresFollowTheTimeRange) {
  fill(*storage_);
  struct Case {
    const char* name;
    collector::TimeRange range;
    int64_t players;
    std::vector<std::vector<int64_t>> levels;  // level, start, complete, fail, skip, players
    std::vector<std::tuple<std::string, int64_t, int64_t>> days;
    std::map<std::string, int64_t> events;
    std::map<std::pair<int64_t, int64_t>, int64_t> ads;
  };
  const Case cases[] = {
      {"all time",
       {},
       3,
       {{1, 2, 1, 1, 0, 2}, {2, 2, 1, 1, 0, 1}, {3, 1, 0, 1, 1, 1}},
       {{"2026-12-01", 2, 2}, {"2026-12-02", 0, 1}, {"2026-12-03", 1, 1}},
       {{"icon_click", 1}, {"open_shop", 2}},
       {{{1, 0}, 1}, {{1, 2}, 1}, {{3, 0}, 2}, {{3, 1}, 1}, {{3, 3}, 1}, {{3, 6}, 1}}},
      {"the first day",
       {kDec1, kDec1 + kDay},
       2,
       {{1, 2, 1, 1, 0, 2}, {2, 1, 0, 1, 0, 1}},
       {{"2026-12-01", 2, 2}},
       {{"open_shop", 1}},
       {{{3, 0}, 1}, {{3, 1}, 1}, {{3, 3}, 1}, {{3, 6}, 1}}},
      {"from the second day on",
       {kDec1 + kDay, std::nullopt},
       2,
       {{1, 0, 0, 0, 0, 0}, {2, 1, 1, 0, 0, 1}, {3, 1, 0, 1, 1, 1}},
       {{"2026-12-02", 0, 1}, {"2026-12-03", 1, 1}},
       {{"icon_click", 1}, {"open_shop", 1}},
       {{{1, 0}, 1}, {{1, 2}, 1}, {{3, 0}, 1}}},
      {"before anything", {std::nullopt, kDec1}, 0, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(storage_->players(c.range), c.players);
    std::vector<std::vector<int64_t>> levels;
    for (const auto& l : storage_->levels(c.range)) {
      levels.push_back({l.levelId, l.start, l.complete, l.fail, l.skip, l.players});
    }
    EXPECT_EQ(levels, c.levels);
    std::vector<std::tuple<std::string, int64_t, int64_t>> days;
    for (const auto& d : storage_->days(c.range)) days.emplace_back(d.day, d.installs, d.logins);
    EXPECT_EQ(days, c.days);
    std::map<std::string, int64_t> events;
    for (const auto& k : storage_->customEvents(c.range)) events[k.key] = k.count;
    EXPECT_EQ(events, c.events);
    std::map<std::pair<int64_t, int64_t>, int64_t> ads;
    for (const auto& a : storage_->adEvents(c.range)) ads[{a.adType, a.adStatus}] = a.count;
    EXPECT_EQ(ads, c.ads);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, StorageContract,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& p) {
                           return p.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

// The same history gives the same /summary from either back-end.
TEST(StorageBackendsPostgres, SummaryIsTheSameFromBothBackEnds) {
  Place file(Backend::Sqlite);
  Place database(Backend::Postgres);
  auto sqlite = collector::openStorage(file.target());
  auto postgres = collector::openStorage(database.target());
  fill(*sqlite);
  fill(*postgres);
  EXPECT_EQ(sqlite->summary().dump(), postgres->summary().dump());
  EXPECT_NE(postgres->describe().find("PostgreSQL database"), std::string::npos);
  EXPECT_EQ(postgres->describe().find("passfile"), std::string::npos);
}

TEST(StorageTargets, PostgresConnectionStringsAreToldFromFileNames) {
  const std::pair<const char*, bool> cases[] = {
      {"postgresql://qo@db.example:5432/analytics", true},
      {"postgres://localhost/analytics", true},
      {"host=127.0.0.1 port=5432 dbname=analytics", true},
      {"dbname=analytics", true},
      // Led by a keyword but not parsed by libpq: still a connection string, refused as one.
      {"host=127.0.0.1 password=s3cret dbname", true},
      {"  dbname = analytics port=", true},
      {"collector.db", false},
      {"data/run=3/collector.db", false},
      {"/var/lib/qo/collector.db", false},
  };
  for (const auto& [target, postgres] : cases) {
    EXPECT_EQ(collector::isPostgresTarget(target), postgres) << target;
  }
}

TEST(StorageTargets, AConnectionStringWithAPasswordIsRefusedWithoutShowingIt) {
  for (const char* target : {"postgresql://qo:s3cret-pw@127.0.0.1:1/analytics",
                             "host=127.0.0.1 port=1 password=s3cret-pw"}) {
    try {
      collector::openStorage(target);
      ADD_FAILURE() << "opened " << target;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("PGPASSWORD"), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("s3cret-pw"), std::string::npos) << e.what();
    }
  }
}

// libpq's reasons for a string it cannot parse quote pieces of it; none of the password shows,
// and no SQLite file is made under the string's name instead.
TEST(StorageTargets, AConnectionStringThatDoesNotParseIsRefusedWithoutShowingItsPassword) {
  const char* const targets[] = {
      "postgresql://qo:s3cret%ZZpw@127.0.0.1:1/analytics",
      "postgresql://qo:s3cret-pw@[::1",
      "postgresql://qo:s3cret-pw@127.0.0.1:1/analytics?sslmode=require&s3cret-pw",
      "host=127.0.0.1 port=1 password=s3cret pw",
      "host=127.0.0.1 password=s3cret-pw dbname",
      "host=127.0.0.1 password='s3cret-pw",
  };
  const fs::path cwd = fs::current_path();
  for (const char* target : targets) {
    try {
      collector::openStorage(target);
      ADD_FAILURE() << "opened " << target;
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("not a PostgreSQL connection string"), std::string::npos) << what;
      for (const char* piece : {"s3cret", "pw\"", "ZZpw"}) {
        EXPECT_EQ(what.find(piece), std::string::npos) << target << ": " << what;
      }
    }
    EXPECT_FALSE(fs::exists(cwd / target)) << target;
  }
}

TEST(StorageTargets, AnUnreachableDatabaseIsNamedInTheErrorOnOneLine) {
  try {
    collector::openStorage("host=127.0.0.1 port=1 dbname=analytics connect_timeout=2");
    ADD_FAILURE() << "opened a database on port 1";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("cannot reach PostgreSQL"), std::string::npos) << what;
    EXPECT_NE(what.find("Connection refused"), std::string::npos) << what;
    EXPECT_EQ(what.find('\n'), std::string::npos) << what;
  }
}

// A server that takes the connection and never answers: without a connect_timeout of its own
// the attempt gives up after the collector's default instead of waiting for ever.
TEST(StorageTargets, AServerThatNeverAnswersIsGivenUpOn) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string target = "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                             " dbname=analytics user=qo";
  unsetenv("PGCONNECT_TIMEOUT");
  auto opened = std::async(std::launch::async, [&] {
    try {
      collector::openStorage(target);
      return std::string("opened");
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
  });
  // The default is 10 s; far more means the attempt had no end.
  const auto status = opened.wait_for(std::chrono::seconds(30));
  if (status != std::future_status::ready) {
    close(listener);  // the attempt then fails and the future can end
    FAIL() << "the connection attempt did not end";
  }
  const std::string what = opened.get();
  EXPECT_NE(what.find("timeout"), std::string::npos) << what;
  close(listener);
}

}  // namespace

namespace {

// A file an earlier collector made, which counted its two schema steps in user_version only
// and kept level events without their sender: it takes the rest, and the dashboard finds the
// sender in the stored request.
TEST(StorageSqliteFiles, AFileThatCountedItsStepsTakesTheRestOfTheMigrations) {
  Place file(Backend::Sqlite);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.target().c_str(), &db), SQLITE_OK);
    std::string sql;
    for (const collector::Migration& m : collector::migrations()) {
      if (m.number <= 2) sql += m.sqlite;
    }
    sql +=
        "INSERT INTO requests(endpoint, outcome, received_ms, body, body_bytes) VALUES("
        "'ae/glevel', 'accepted', 1796083200000, '{\"level_id\":4,\"uuid\":\"old\"}', 30);"
        "INSERT INTO level_events(seq, level_id, status, time) VALUES(1, 4, 1, 0);"
        "PRAGMA user_version = 2;";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  auto storage = collector::openStorage(file.target());
  std::vector<int> all;
  for (const collector::Migration& m : collector::migrations()) all.push_back(m.number);
  EXPECT_EQ(storage->appliedMigrations(), all);
  EXPECT_EQ(storage->players({}), 1);
  ASSERT_EQ(storage->levels({}).size(), 1u);
  EXPECT_EQ(storage->levels({})[0].players, 1);
}

// What --db names is a file and nothing else: a name that SQLite would keep in memory is
// refused, and a name starting "file:" is a file of that name, not a URI whose query chooses
// how the data is kept.
TEST(StorageSqliteFiles, ANameIsAFileWhoseRequestsOutliveTheStorage) {
  for (const char* memory : {"", ":memory:"}) {
    try {
      collector::openStorage(memory);
      ADD_FAILURE() << "opened \"" << memory << "\"";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("names no file"), std::string::npos) << e.what();
    }
  }
  Place place(Backend::Sqlite);
  const fs::path dir = fs::path(place.target()).parent_path();
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  const std::string name = "file:collector.db?mode=memory";
  collector::Write login;
  login.endpoint = "as/login/v2";
  login.outcome = collector::kAccepted;
  login.uuid = "kept";
  login.detail = collector::LoginRow{"kept"};
  collector::openStorage(name)->write(login);
  const bool kept = fs::exists(dir / name);
  const int64_t users = collector::openStorage(name)->summaryCounts().users;
  fs::current_path(before);
  EXPECT_TRUE(kept);
  EXPECT_EQ(users, 1);
}

// The WAL is copied into the file by a checkpointer of the storage's own while the writer goes
// on, and under a steady stream of commits it stays bounded (the writer's connection then
// checkpoints itself).
TEST(StorageSqliteFiles, TheWalIsCopiedIntoTheFileWhileTheWriterGoesOnAndStaysBounded) {
  Place file(Backend::Sqlite);
  auto storage = collector::openStorage(file.target());
  const fs::path db = file.target();
  const fs::path wal = file.target() + "-wal";
  const auto fileBytes = fs::file_size(db);
  constexpr uintmax_t kPage = 4096;
  std::vector<collector::Write> group;
  for (int i = 0; i < 100; ++i) {  // a page or so each
    collector::Write w = accepted("ae/event", std::string(3500, 'x'), kDec1, "u");
    w.detail = collector::CustomRow{"k", std::nullopt, std::nullopt};
    group.push_back(w);
  }
  // Some 2,000 pages: past the background checkpoint's start, short of the writer's own.
  for (int g = 0; g < 20; ++g) storage->write(group);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::file_size(db) < fileBytes + 1000 * kPage && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  EXPECT_GE(fs::file_size(db), fileBytes + 1000 * kPage) << "nothing was copied into the file";
  // Some 30,000 pages more, written without a pause. A WAL that never started over would hold
  // all 32,000; one that does stays within a few rounds of the writer's own checkpoint (4,096
  // pages). On a machine whose every core is busy the background checkpoint can hold the
  // writer's off for a round or two more (16,481 pages seen), so the bound is 24,000.
  for (int g = 0; g < 300; ++g) storage->write(group);
  EXPECT_LT(fs::file_size(wal), 24000 * kPage);
  EXPECT_EQ(storage->summary()["requests"]["ae/event"], 32000);
}

}  // namespace

namespace {

// A narrow read reads its own rows, not every row ever stored: on a file of 200,000 level
// events the figures of a minute, and a page of /events of an endpoint with one request, come
// far sooner than the figures of all time. (Read through the indexes on arrival times and on
// endpoint and arrival; a bound SQLite could not plan with, "?1 IS NULL OR ...", scanned the
// whole table.) Only a ratio far beyond what a loaded machine stretches fails.
TEST(StorageSqliteFiles, ANarrowReadReadsOnlyItsRows) {
  Place file(Backend::Sqlite);
  auto storage = collector::openStorage(file.target());
  const int64_t adSeq = adBatch(*storage, "u", kDec1 - 1, "[]", {}).seq;
  constexpr int kEvents = 200000;
  constexpr int kGroup = 10000;
  for (int g = 0; g < kEvents / kGroup; ++g) {
    std::vector<collector::Write> group;
    for (int i = 0; i < kGroup; ++i) {
      const int n = g * kGroup + i;
      collector::Write w = accepted("ae/glevel", "{}", kDec1 + int64_t{n} * 1000, "u");
      w.detail = collector::LevelRow{1 + n % 30, 1 + n % 3, 0};
      group.push_back(std::move(w));
    }
    storage->write(group);
  }
  const collector::TimeRange minute{kDec1 + 100000 * int64_t{1000}, kDec1 + 100060 * int64_t{1000}};
  auto best = [&](const collector::TimeRange& range, int64_t* events) {
    double seconds = 1e9;
    for (int run = 0; run < 3; ++run) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto levels = storage->levels(range);
      seconds = std::min(
          seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      *events = 0;
      for (const auto& l : levels) *events += l.start + l.complete + l.fail;
    }
    return seconds;
  };
  int64_t inMinute = 0;
  int64_t inAll = 0;
  const double narrow = best(minute, &inMinute);
  const double all = best({}, &inAll);
  EXPECT_EQ(inMinute, 60);
  EXPECT_EQ(inAll, kEvents);
  EXPECT_LT(narrow * 50, all) << narrow << " s for a minute, " << all << " s for all time";

  double page = 1e9;
  for (int run = 0; run < 3; ++run) {
    collector::RequestQuery query;
    query.endpoint = "ae/ad";
    query.acceptedOnly = run % 2 == 0;
    query.afterSeq = adSeq;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(storage->requests(query).rows.empty());
    page = std::min(page,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  EXPECT_LT(page * 50, all) << page << " s for a page of ae/ad, " << all << " s for all time";
}

}  // namespace
