// The collector on PostgreSQL and its read side: several qo-collector processes on one database
// behave as one (one uid per uuid under concurrent first logins, the same /summary from each);
// a batch whose database connection is killed in the middle is answered 5xx, kept not at all,
// and stored once when the kit sends it again; the read token guards the dashboard and the
// read endpoints but never the kit's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/json/json.h"
#include "support/pg_cluster.h"
#include "tools/collector/collector.h"

// Drives the collector over HTTP and then checks what it stored, logged and answered. The first
// test spawns separate collector processes on one database, while the others run a Collector
// inside the test process, so that they can set its options and hooks. The PostgreSQL tests open
// sessions of their own beside the collector's, to hold locks, end a connection, add a trigger or
// count rows. The read-token tests use a database file instead. Where timing matters, a test waits
// for a state it can observe before it goes on, rather than sleeping for a fixed time.
extern char** environ;

namespace {

using pt::Json;

// A qo-collector process on `db`, on a free port, stopped with SIGTERM at the end.
class CollectorProcess {
 public:
  // Blocks until the child has printed its port, so a constructed object can be sent requests at
  // once. The child's stdout is a pipe that this constructor reads line by line; the port cannot
  // be known earlier because the child is started with port 0.
  explicit CollectorProcess(const std::string& db) {
    const std::string program = PT_BINARY_DIR "/tools/collector/qo-collector";
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end must become descriptor 1 before the two originals are closed; the child then
    // holds the pipe only as its stdout.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const char* argv[] = {program.c_str(), "--port", "0", "--db", db.c_str(), nullptr};
    int rc =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own copy of the write end. Otherwise fgets would never see end of
    // file if the child exited before naming its port, and the loop below would hang.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      throw std::runtime_error("cannot start " + program);
    }
    // "storing in ...", then "listening on http://127.0.0.1:PORT".
    FILE* out = fdopen(fds[0], "r");
    char line[512];
    while (fgets(line, sizeof line, out)) {
      const std::string text = line;
      const std::string marker = "listening on http://127.0.0.1:";
      // rfind with position 0 only tests whether the line starts with the marker. For a line
      // ending in "40123\n" the rest is "40123\n", and stoi stops at the newline and gives 40123.
      if (text.rfind(marker, 0) == 0) {
        port_ = std::stoi(text.substr(marker.size()));
        break;
      }
    }
    // The read end stays open for the child's lifetime: with no reader left, a later write to its
    // stdout would raise SIGPIPE.
    out_ = out;
    if (port_ == 0) throw std::runtime_error("qo-collector did not say where it listens");
  }
  ~CollectorProcess() {
    // waitpid makes the destructor return only after the child has ended, and reaps it. The pipe
    // is closed last, so the child can still print while it shuts down.
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    if (out_) fclose(out_);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  FILE* out_ = nullptr;
};

// The fields shared by login and level requests; the level test adds its level_id to the result.
// The uid sent is -1, so a uid that comes back in a login answer was not copied from the request.
Json loginData(const std::string& uuid) {
  return {{"app_id", "a"}, {"uuid", uuid}, {"uid", -1}, {"is_aes", false}};
}

// Anything but a 200 records a non-fatal failure, with -1 standing for no answer at all, and
// yields null. A 200 whose body does not parse also yields null, but records nothing here, so the
// caller's comparison has to catch it.
Json getJson(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get(path.c_str());
  if (!res || res->status != 200) {
    ADD_FAILURE() << path << " answered " << (res ? res->status : -1);
    return nullptr;
  }
  return pt::parseJson(res->body).value_or(Json(nullptr));
}

TEST(CollectorPostgres, SeveralCollectorProcessesOnOneDatabaseHandOutOneUidPerUuid) {
  // Declared before the collectors, so it is destroyed after them, when their processes have
  // ended.
  testing_support::PgDatabase db;
  std::vector<std::unique_ptr<CollectorProcess>> collectors;
  for (int i = 0; i < 3; ++i)
    collectors.push_back(std::make_unique<CollectorProcess>(db.conninfo()));

  // Every uuid's first login reaches every collector at once, from several clients.
  constexpr int kUuids = 16;
  constexpr int kClientsPerCollector = 3;
  std::mutex mutex;
  std::map<std::string, std::set<int64_t>> uids;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (const auto& c : collectors) {
    for (int k = 0; k < kClientsPerCollector; ++k) {
      // The port and k are captured by value because both loop variables change or end while the
      // thread still runs. The rest is captured by reference and outlives the threads, which are
      // joined below.
      clients.emplace_back([&, port = c->port(), k] {
        httplib::Client client("127.0.0.1", port);
        for (int i = 0; i < kUuids; ++i) {
          // Each client starts at a different uuid but still posts all 16 once: k = 2 begins with
          // install-2, wraps after install-15 and ends with install-1.
          const std::string uuid = "install-" + std::to_string((i + k) % kUuids);
          auto res = client.Post("/as/login/v2", httplib::Params{{"data", loginData(uuid).dump()}});
          auto body = res ? pt::parseJson(res->body) : std::nullopt;
          if (!res || res->status != 200 || !body || (*body)["code"] != 0) {
            ++failures;
            continue;
          }
          // Taken only after the answer is in, so the lock guards the map without making the
          // requests wait for each other.
          std::lock_guard lock(mutex);
          uids[uuid].insert((*body)["data"]["uid"].get<int64_t>());
        }
      });
    }
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  ASSERT_EQ(uids.size(), static_cast<size_t>(kUuids));
  std::set<int64_t> all;
  for (const auto& [uuid, seen] : uids) {
    EXPECT_EQ(seen.size(), 1u) << uuid << " got several uids";
    all.insert(seen.begin(), seen.end());
  }
  // The per-uuid sets are merged into one. With one uid for each uuid, a uid shared by two of them
  // would leave fewer than 16 here.
  EXPECT_EQ(all.size(), static_cast<size_t>(kUuids)) << "two uuids share a uid";

  testing_support::PgSession check(db.conninfo());
  EXPECT_EQ(check.value("SELECT COUNT(*) FROM users"), std::to_string(kUuids));
  EXPECT_EQ(check.value("SELECT COUNT(DISTINCT uid) FROM users"), std::to_string(kUuids));

  // 16 uuids times 3 clients times 3 collectors makes 144 logins, but 16 users. The totals count
  // logins taken by all three processes, so they must come from the shared database and not from
  // one process's memory.
  const Json first = getJson(collectors[0]->port(), "/summary");
  EXPECT_EQ(first["logins"],
            (Json{{"total", kUuids * kClientsPerCollector * 3}, {"users", kUuids}}));
  for (const auto& c : collectors) EXPECT_EQ(getJson(c->port(), "/summary"), first);
}

TEST(CollectorPostgres, ABatchAcrossAKilledConnectionIsAnsweredWithAnErrorAndStoredOnceLater) {
  testing_support::PgDatabase db;
  collector::Options o;
  o.dbPath = db.conninfo();
  collector::Collector server(o);
  server.start();
  httplib::Client client("127.0.0.1", server.port());
  // Longer than the 30 seconds allowed below for finding the blocked insert, so the client does
  // not give up while the batch is being held.
  client.set_read_timeout(std::chrono::seconds(60));

  // ad_data travels as a string that itself holds JSON, so the array is dumped first and then
  // dumped again as part of the outer object.
  const std::string adData = Json::array({{{"ad_type", 3}, {"ad_status", 0}, {"time", 1}},
                                          {{"ad_type", 3}, {"ad_status", 1}, {"time", 2}}})
                                 .dump();
  const std::string data =
      Json{{"app_id", "a"}, {"uuid", "u1"}, {"uid", 7}, {"ad_data", adData}}.dump();

  // Another session holds the events table, so the batch's transaction stops half-way: its
  // request row is written, its events wait. Then its connection is killed.
  testing_support::PgSession blocker(db.conninfo());
  // A table lock lasts until its transaction ends, so without BEGIN it would be gone at once.
  // EXCLUSIVE mode conflicts with the lock an INSERT takes.
  blocker.exec("BEGIN");
  blocker.exec("LOCK TABLE ad_events IN EXCLUSIVE MODE");
  int status = 0;
  std::string body;
  std::thread post([&] {
    if (auto res = client.Post("/ae/ad", httplib::Params{{"data", data}})) {
      status = res->status;
      body = res->body;
    }
  });
  testing_support::PgSession admin(db.conninfo());
  std::string pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls until the server itself reports a backend of this database waiting for a lock in the
  // events insert. Only then is the transaction known to be half-way; killing on a timer could hit
  // it before or after.
  while (pid.empty() && std::chrono::steady_clock::now() < deadline) {
    auto rows = admin.exec(
        "SELECT pid FROM pg_stat_activity WHERE datname = $1 AND wait_event_type = 'Lock' "
        "AND query LIKE 'INSERT INTO ad_events%'",
        {db.name()});
    if (!rows.empty()) pid = rows[0][0];
    std::this_thread::yield();
  }
  ASSERT_FALSE(pid.empty()) << "the batch never waited on the events table";
  admin.exec("SELECT pg_terminate_backend($1::int)", {pid});
  // The answer is awaited while the table is still locked, so the events cannot have been stored
  // before it was given. The join also makes status and body readable here without a lock.
  post.join();
  blocker.exec("COMMIT");

  EXPECT_GE(status, 500) << body;
  EXPECT_EQ(admin.value("SELECT COUNT(*) FROM requests"), "0") << "the request was half kept";
  EXPECT_EQ(admin.value("SELECT COUNT(*) FROM ad_events"), "0");

  // The kit sends the batch again; the collector has a new connection and keeps it once.
  auto again = client.Post("/ae/ad", httplib::Params{{"data", data}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(pt::parseJson(again->body).value_or(Json())["code"], 0);
  // The batch is now sent a third time, after it was stored. It is again answered 200, yet the
  // summary must still show one request and its two events.
  auto third = client.Post("/ae/ad", httplib::Params{{"data", data}});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 200);
  const Json summary = getJson(server.port(), "/summary");
  EXPECT_EQ(summary["requests"]["ae/ad"], 1);
  EXPECT_EQ(summary["ad_events"], 2);
}

// A write the database refuses (here a trigger an operator added) fails alone: the others that
// shared its group's commit are written again on their own and stored.
TEST(CollectorPostgres, ARequestTheDatabaseRefusesFailsAloneNotItsWholeGroup) {
  testing_support::PgDatabase db;
  std::mutex mutex;
  std::condition_variable changed;
  bool held = true;
  size_t groups = 0;
  collector::Options o;
  o.dbPath = db.conninfo();
  // Called before a commit with the collector's group ready: it counts the group, wakes the test
  // and blocks until held is false. Since held is never set again, later groups pass straight
  // through.
  o.beforeCommit = [&](size_t) {
    std::unique_lock lock(mutex);
    ++groups;
    changed.notify_all();
    changed.wait(lock, [&] { return !held; });
  };
  collector::Collector server(o);
  server.start();
  testing_support::PgSession admin(db.conninfo());
  admin.exec(
      "CREATE FUNCTION refuse_level() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.level_id = 13 THEN RAISE EXCEPTION 'level 13 is refused'; END IF; RETURN NEW; "
      "END $$");
  // Added once the server is up, because the trigger can only be created on a table that exists.
  admin.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON level_events FOR EACH ROW EXECUTE FUNCTION "
      "refuse_level()");

  std::map<int, int> status;
  std::mutex statusMutex;
  auto post = [&](int level) {
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(std::chrono::seconds(60));
    Json data = loginData("u" + std::to_string(level));
    data["level_id"] = level;
    auto res = client.Post("/ae/glevel", httplib::Params{{"data", data.dump()}});
    std::lock_guard lock(statusMutex);
    status[level] = res ? res->status : -1;
  };
  std::vector<std::thread> clients;
  clients.emplace_back(post, 1);
  {
    // The first post is alone in the first group, held before its commit; the others gather.
    std::unique_lock lock(mutex);
    // The later posts must not start before this, or some could join the first group instead of
    // queueing behind it.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return groups > 0; }));
  }
  for (int level = 10; level < 19; ++level) clients.emplace_back(post, level);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Levels 10 to 18 are nine posts, the refused 13 among them. The first commit is released only
  // when all nine are queued, so that 13 has others to share a group with.
  while (server.queuedWrites() < 9 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(server.queuedWrites(), 9u);
  {
    // Changed under the mutex the hook waits with, so the change cannot slip in between its test
    // of held and its going to sleep, which would lose the wake-up.
    std::lock_guard lock(mutex);
    held = false;
  }
  changed.notify_all();
  for (auto& t : clients) t.join();

  for (const auto& [level, answered] : status) {
    EXPECT_EQ(answered, level == 13 ? 500 : 200) << "level " << level;
  }
  // Ten posts were made, level 1 and levels 10 to 18. Without level 13, nine events and nine
  // requests remain.
  EXPECT_EQ(admin.value("SELECT COUNT(*) FROM level_events"), "9");
  EXPECT_EQ(admin.value("SELECT COUNT(*) FROM level_events WHERE level_id = 13"), "0");
  EXPECT_EQ(admin.value("SELECT COUNT(*) FROM requests"), "9") << "nothing is half kept";
}

// What a collector with a read token answers each kind of caller.
TEST(CollectorReadToken, TheReadSideNeedsTheTokenAndTheKitNever) {
  const std::string dir = testing::TempDir() + "read-token-" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  collector::Options o;
  o.dbPath = dir + "/collector.db";
  o.readToken = "s3cret-read";
  collector::Collector server(o);
  server.start();
  httplib::Client client("127.0.0.1", server.port());

  auto login = client.Post("/as/login/v2", httplib::Params{{"data", loginData("k").dump()}});
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200) << "the kit never sends a token";

  struct Case {
    const char* path;
    const char* authorization;  // nullptr: none
    int status;
  };
  // The wrong tokens include one that is a character short and one a character long, so a prefix
  // match either way would show. The right token under another scheme is refused too. A bad from
  // value gets 400 only alongside a valid token, and the static files that exist are served
  // without one.
  const Case cases[] = {
      {"/summary", nullptr, 401},
      {"/summary", "Bearer wrong", 401},
      {"/summary", "Bearer s3cret-rea", 401},
      {"/summary", "Bearer s3cret-read!", 401},
      {"/summary", "Basic s3cret-read", 401},
      {"/summary", "Bearer s3cret-read", 200},
      {"/events", nullptr, 401},
      {"/events", "Bearer s3cret-read", 200},
      {"/", nullptr, 401},
      {"/?token=wrong", nullptr, 401},
      {"/?token=s3cret-read", nullptr, 200},
      {"/api/levels", nullptr, 401},
      {"/api/levels", "Bearer s3cret-read", 200},
      {"/api/days?token=s3cret-read", nullptr, 200},
      {"/api/ads", "Bearer nope", 401},
      {"/api/events", "Bearer s3cret-read", 200},
      {"/api/levels?from=abc", "Bearer s3cret-read", 400},
      {"/static/dashboard.js", nullptr, 200},
      {"/static/vendor/chart.js/LICENSE.md", nullptr, 200},
      {"/static/index.html", nullptr, 404},
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    if (c.authorization) headers.emplace("Authorization", c.authorization);
    auto res = client.Get(c.path, headers);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path << " " << (c.authorization ? c.authorization : "");
    // Looks for the part that the right token and the near misses have in common, so an echo of
    // either is found.
    EXPECT_EQ(res->body.find("s3cret"), std::string::npos) << c.path;
  }
  server.stop();
  std::filesystem::remove_all(dir);
}

// The read token given in a page's address, right or wrong, to any path and method, never
// reaches the log or an answer.
TEST(CollectorReadToken, ATokenInTheAddressIsNeitherLoggedNorEchoed) {
  const std::string dir = testing::TempDir() + "token-log-" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::mutex mutex;
  std::vector<std::string> lines;
  collector::Options o;
  o.dbPath = dir + "/collector.db";
  o.readToken = "s3cret-read";
  // The hook may be called from the server's threads while the test is running, so the list is
  // guarded.
  o.log = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  };
  collector::Collector server(o);
  server.start();
  httplib::Client client("127.0.0.1", server.port());
  for (const char* token : {"s3cret-read", "s3cret-wrong"}) {
    const std::string q = std::string("token=") + token;
    // The addresses cover pages that answer normally, parameters with bad values, an unknown path
    // and a static file, since an error answer could quote the address as well.
    for (const std::string& path :
         {"/?" + q, "/api/levels?" + q, "/api/days?from=x&" + q, "/events?limit=0&" + q,
          "/summary?" + q, "/nothing?" + q, "/static/dashboard.js?" + q}) {
      auto res = client.Get(path.c_str());
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->body.find("s3cret"), std::string::npos) << path;
    }
    for (const std::string& path : {"/ae/event?" + q, "/as/login/v2?" + q, "/ae/glevel?" + q}) {
      auto res = client.Post(path.c_str(), "data=not-json", "application/x-www-form-urlencoded");
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->body.find("s3cret"), std::string::npos) << path;
    }
  }
  // Stopped before the lines are read, so that what is logged on the way down is checked too.
  server.stop();
  std::lock_guard lock(mutex);
  // With no lines at all, the loop below would pass without having tested anything.
  EXPECT_FALSE(lines.empty()) << "nothing was logged to look at";
  for (const std::string& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  std::filesystem::remove_all(dir);
}

TEST(CollectorReadToken, ACollectorForOtherMachinesDoesNotStartWithoutOne) {
  for (const char* host : {"0.0.0.0", "::", "192.0.2.1"}) {
    collector::Options o;
    o.host = host;
    o.dbPath = testing::TempDir() + "never-opened.db";
    try {
      collector::Collector server(o);
      ADD_FAILURE() << host << " was accepted without a read token";
    } catch (const collector::SettingError& e) {
      // The refusal comes from the constructor, start() is never called, and it names the setting
      // concerned. The check after it shows that no database file was created by then.
      EXPECT_EQ(e.setting(), "read-token") << host;
    }
    EXPECT_FALSE(std::filesystem::exists(o.dbPath));
  }
  for (const char* host : {"127.0.0.1", "127.0.0.2", "::1", "localhost"}) {
    collector::Options o;
    o.host = host;
    o.dbPath = testing::TempDir() + "loopback-" + std::to_string(getpid()) + ".db";
    // The server lives only within this statement, so it is gone before its database file is
    // removed. It is constructed but not started, so the host is accepted without being listened
    // on.
    EXPECT_NO_THROW(collector::Collector server(o)) << host;
    std::filesystem::remove(o.dbPath);
  }
}

}  // namespace
