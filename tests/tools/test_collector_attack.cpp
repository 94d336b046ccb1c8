// The collector under attack, briefly: hostile requests, slow clients, a client holding many
// connections, a stop in the middle of a load, and the collector's program with 50 clients,
// stopped by SIGTERM and killed with SIGKILL under load. qo-collector-attack runs the same for
// longer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "tools/collector-attack/attack.h"
#include "tools/collector/collector.h"

namespace {

namespace fs = std::filesystem;
using attack::Ms;
using Clock = std::chrono::steady_clock;

const std::string kHost = "127.0.0.1";

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Accepted ids that are not stored.
size_t missing(const std::vector<int64_t>& accepted, const std::vector<int64_t>& stored) {
  const std::set<int64_t> have(stored.begin(), stored.end());
  size_t n = 0;
  for (int64_t id : accepted) n += have.count(id) ? 0 : 1;
  return n;
}

class CollectorAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("collector-attack-" + std::to_string(getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  collector::Options options() const {
    collector::Options o;
    o.dbPath = db();
    return o;
  }
  std::string db() const { return (dir_ / "collector.db").string(); }
  int start(collector::Options o) {
    server_.reset();
    server_ = std::make_unique<collector::Collector>(std::move(o));
    return server_->start();
  }

  fs::path dir_;
  std::unique_ptr<collector::Collector> server_;
};

TEST_F(CollectorAttack, HostileRequestsAreAnsweredOrClosedQuicklyAndServiceGoesOn) {
  collector::Options o = options();
  o.readTimeoutMs = 1000;  // a request whose body falls short waits no longer than this
  const int port = start(o);
  for (const attack::Probe& p : attack::hostileRequests(kHost, port, "/", Ms(20000))) {
    const bool refused = (p.status >= 400 && p.status < 500) || p.status == 200 || p.closed;
    EXPECT_TRUE(refused) << p.what << ": status " << p.status;
    EXPECT_NE(p.status, 500) << p.what;
    EXPECT_LT(p.seconds, 5.0) << p.what;
  }
  // Only the wide object was a valid level event; the service still accepts a good one.
  const auto before = attack::storedLevelEvents(kHost, port);
  ASSERT_TRUE(before.has_value());
  EXPECT_LE(*before, 1);
  auto r = attack::load(kHost, port, "/", 1, Ms(200), true);
  EXPECT_GT(r.accepted, 0);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(attack::storedLevelEvents(kHost, port), *before + r.accepted);
}

// Each request is followed on its connection by a second one, as a client (or a proxy in front)
// that framed the first differently would send it: the first is refused naming its fault and
// the connection is closed, so the second is never read as a request of its own.
TEST_F(CollectorAttack, ARequestWhoseFramingIsUnclearIsRefusedNamingItAndItsConnectionClosed) {
  const int port = start(options());
  const std::string body = attack::formBody(attack::levelEvent(7, "framing"));
  const std::string size = std::to_string(body.size());
  const std::string post =
      "POST /ae/glevel HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  const std::string next = "GET /summary HTTP/1.1\r\nHost: x\r\n\r\n";
  auto hex = [](size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", n);
    return std::string(text);
  };
  struct Case {
    const char* what;
    std::string bytes;
    int status;
    const char* reason;
  };
  const Case cases[] = {
      {"two Content-Lengths that differ",
       post + "Content-Length: 5\r\nContent-Length: " + size + "\r\n\r\n" + body, 400,
       "Content-Length is given twice with different values"},
      {"Content-Length with letters after the number",
       post + "Content-Length: " + size + "abc\r\n\r\n" + body, 400,
       "Content-Length must be a whole number"},
      {"Content-Length with a sign", post + "Content-Length: +" + size + "\r\n\r\n" + body, 400,
       "Content-Length must be a whole number"},
      {"Content-Length as a list",
       post + "Content-Length: " + size + ", " + size + "\r\n\r\n" + body, 400,
       "Content-Length must be a whole number"},
      {"Content-Length beside chunked",
       post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(body.size()) +
           "\r\n" + body + "\r\n0\r\n\r\n",
       400, "not both"},
      {"a coding before chunked",
       post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + hex(body.size()) + "\r\n" + body +
           "\r\n0\r\n\r\n",
       501, "Transfer-Encoding must be chunked"},
      {"Transfer-Encoding twice",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n" +
           hex(body.size()) + "\r\n" + body + "\r\n0\r\n\r\n",
       501, "Transfer-Encoding must be chunked"},
      {"a POST with no length", post + "\r\n" + body, 411, "needs a Content-Length"},
      {"a GET with a body",
       "GET /summary HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(next.size()) +
           "\r\n\r\n",
       400, "a GET request takes no body"},
      {"a chunk size that is not a number",
       post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + body + "\r\n0\r\n\r\n", 400,
       "chunks are malformed"},
      {"a request line in lower case", "post /ae/glevel HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       "the request line or a header is malformed"},
  };
  for (const Case& c : cases) {
    attack::RawConnection connection(kHost, port);
    connection.send(c.bytes + next);
    bool closed = false;
    const std::string answer = connection.readUntilClosed(Ms(10000), &closed);
    EXPECT_EQ(attack::statusOf(answer), c.status) << c.what << ":\n" << answer;
    EXPECT_NE(answer.find(c.reason), std::string::npos) << c.what << ":\n" << answer;
    size_t answers = 0;
    for (size_t at = answer.find("HTTP/1.1 "); at != std::string::npos;
         at = answer.find("HTTP/1.1 ", at + 1)) {
      ++answers;
    }
    EXPECT_EQ(answers, 1u) << c.what << ": what followed was read as a request:\n" << answer;
    EXPECT_TRUE(closed) << c.what;
  }
  EXPECT_EQ(attack::storedLevelEvents(kHost, port), 0);
  // The same event, framed plainly, is taken.
  attack::RawConnection good(kHost, port);
  good.send(post + "Content-Length: " + size + "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(attack::statusOf(good.readUntilClosed(Ms(10000))), 200);
  EXPECT_EQ(attack::storedLevelEvents(kHost, port), 1);
}

TEST_F(CollectorAttack, SlowClientsAreCutOffAndOthersAreServedMeanwhile) {
  collector::Options o = options();
  o.workers = 24;
  o.maxConnectionsPerClient = 16;
  o.requestTimeoutMs = 800;
  o.readTimeoutMs = 600;
  const int port = start(o);
  // Twenty slow clients of another address: sixteen are let in and cut off after the request
  // time-out, four are closed at once; the good client is served all along.
  const auto s = attack::slowClients(kHost, port, "/", 20, Ms(250), Ms(2500), "127.0.0.2");
  EXPECT_EQ(s.slowClosedByServer, 20);
  EXPECT_LT(s.slowestCloseSeconds, 2.0);
  EXPECT_GT(s.goodPosts, 5);
  EXPECT_EQ(s.goodAccepted, s.goodPosts);
  EXPECT_LT(s.goodWorstSeconds, 0.5);
  EXPECT_EQ(server_->openConnections(), 0u);
}

TEST_F(CollectorAttack, AClientBeyondItsConnectionLimitIsClosedAtOnce) {
  collector::Options o = options();
  o.maxConnectionsPerClient = 3;
  const int port = start(o);
  std::vector<std::unique_ptr<attack::RawConnection>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<attack::RawConnection>(kHost, port));
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (server_->openConnections() < 3 && Clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(server_->openConnections(), 3u);

  attack::RawConnection fourth(kHost, port);
  EXPECT_TRUE(fourth.closedWithin(Ms(2000)));
  EXPECT_FALSE(held[0]->closedWithin(Ms(50))) << "those let in stay open";
  // Another address is a client of its own.
  attack::RawConnection other(kHost, port, "127.0.0.2");
  EXPECT_FALSE(other.closedWithin(Ms(200)));

  // Once one closes, the client may connect again.
  held.pop_back();
  while (server_->openConnections() > 3 && Clock::now() < deadline) std::this_thread::yield();
  attack::RawConnection again(kHost, port);
  EXPECT_TRUE(again.send("GET /summary HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  bool closed = false;
  EXPECT_EQ(attack::statusOf(again.readUntilClosed(Ms(5000), &closed)), 200);
}

// Many addresses, each within its connection limit, holding every worker with connections
// that send nothing or a request that never ends: once connections wait for a worker, the idle
// ones are closed and the trickling ones cut off, so a client is served in about a second
// rather than after the request time-outs of all of them in turn.
TEST_F(CollectorAttack, IdleAndTricklingClientsOfManyAddressesGiveWayToOthers) {
  collector::Options o = options();
  o.workers = 16;
  o.maxConnectionsPerClient = 8;
  o.requestTimeoutMs = 20000;
  o.readTimeoutMs = 5000;
  o.keepAliveTimeoutMs = 5000;
  const int port = start(o);
  struct Case {
    const char* what;
    std::string sent;  // what each held connection sends, and then nothing
  };
  const Case cases[] = {
      {"connections that send nothing", ""},
      {"requests that never end", "POST /ae/glevel HTTP/1.1\r\nX-Slow: 1\r\n"},
      {"kept-alive connections after one answer", "GET /summary HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<attack::RawConnection>> held;
    for (int address = 2; address < 14; ++address) {
      for (int i = 0; i < 8; ++i) {
        held.push_back(std::make_unique<attack::RawConnection>(
            kHost, port, "127.0.0." + std::to_string(address)));
        if (!c.sent.empty()) held.back()->send(c.sent);
      }
    }
    std::this_thread::sleep_for(Ms(200));  // every worker is taken, the rest wait
    const auto t0 = Clock::now();
    attack::RawConnection good(kHost, port);
    good.send("GET /summary HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(attack::statusOf(good.readUntilClosed(Ms(30000))), 200) << c.what;
    EXPECT_LT(secondsSince(t0), 3.0) << c.what;
  }
}

// A burst of connections that send nothing, from many addresses, each within its limit: each
// is closed as soon as a worker takes it, so a client behind hundreds of them is served at once
// (when each held its worker for a further 50 ms, one worker took some 15 s for 300).
TEST_F(CollectorAttack, ABurstOfIdleConnectionsIsClosedAsFastAsWorkersTakeThem) {
  collector::Options o = options();
  o.workers = 1;
  o.maxConnectionsPerClient = 20;
  const int port = start(o);
  std::vector<std::unique_ptr<attack::RawConnection>> idle;
  for (int address = 2; address < 17; ++address) {
    for (int i = 0; i < 20; ++i) {
      idle.push_back(std::make_unique<attack::RawConnection>(kHost, port,
                                                             "127.0.1." + std::to_string(address)));
    }
  }
  const auto t0 = Clock::now();
  attack::RawConnection good(kHost, port);
  good.send("GET /summary HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(attack::statusOf(good.readUntilClosed(Ms(30000))), 200);
  EXPECT_LT(secondsSince(t0), 3.0);
  for (const auto& c : idle) EXPECT_TRUE(c->closedWithin(Ms(5000)));
}

TEST_F(CollectorAttack, RangeHeadersGetTheWholeAnswerOnce) {
  const int port = start(options());
  auto fetch = [&](const std::string& path, const std::string& range) {
    attack::RawConnection c(kHost, port);
    c.send("GET " + path + " HTTP/1.1\r\nHost: x\r\n" +
           (range.empty() ? "" : "Range: bytes=" + range + "\r\n") + "Connection: close\r\n\r\n");
    return c.readUntilClosed(Ms(20000));
  };
  std::string manyParts;
  for (int i = 0; i < 2000; ++i) manyParts += i ? ",0-" : "0-";
  for (const char* path : {"/static/dashboard.js", "/summary"}) {
    const std::string whole = fetch(path, "");
    ASSERT_EQ(attack::statusOf(whole), 200) << path;
    for (const std::string& range : {manyParts, std::string("0-9"), std::string("-5,10-20")}) {
      const std::string answer = fetch(path, range);
      EXPECT_EQ(attack::statusOf(answer), 200)
          << path << " with " << range.size() << " bytes of Range";
      EXPECT_LT(answer.size(), whole.size() + 200) << path << ": the body is sent once";
    }
  }
}

TEST_F(CollectorAttack, AStopUnderLoadEndsWithinTwoSecondsAndLosesNothingAnswered) {
  const int port = start(options());
  std::vector<std::unique_ptr<attack::RawConnection>> slow;
  for (int i = 0; i < 10; ++i) {
    slow.push_back(std::make_unique<attack::RawConnection>(kHost, port));
    slow.back()->send("POST /ae/glevel HTTP/1.1\r\nX-Slow: 1\r\n");
  }
  attack::LoadResult r;
  std::thread loader([&] { r = attack::load(kHost, port, "/", 8, Ms(1500), true); });
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (server_->openConnections() < 18 && Clock::now() < deadline) std::this_thread::yield();
  std::this_thread::sleep_for(Ms(300));  // let the load run

  const auto t0 = Clock::now();
  server_->stop();
  EXPECT_LT(secondsSince(t0), 2.0);
  loader.join();
  for (auto& c : slow) EXPECT_TRUE(c->closedWithin(Ms(100)));
  EXPECT_GT(r.accepted, 0);

  start(options());
  auto stored = attack::storedLevelIds(kHost, server_->port());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(missing(r.acceptedIds, *stored), 0u);
  EXPECT_EQ(stored->size(), static_cast<size_t>(r.accepted))
      << "nothing is stored that was not answered";
}

// The collector's program, run as a child process.
class CollectorProgram : public CollectorAttack {
 protected:
  std::unique_ptr<attack::CollectorProcess> run(const std::string& path) {
    return std::make_unique<attack::CollectorProcess>(PT_COLLECTOR_PROGRAM, path);
  }
};

TEST_F(CollectorProgram, FiftyClientsStoreEveryAcceptedEventInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer keeps up to 256 MB of freed blocks aside before reusing them, which
  // would be counted as the collector's own memory; the child keeps a small quarantine instead.
  // Its allocator's own caches and shadow memory still come to about 370 MB under this load on
  // an idle 15-core machine, so the sanitized program is held to twice the bound; the release
  // build and the long attack tool hold the collector itself to 256 MB.
  constexpr int64_t kBoundKb = 512 * 1024;
  const char* inherited = std::getenv("ASAN_OPTIONS");
  const std::string saved = inherited ? inherited : "";
  setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "quarantine_size_mb=16").c_str(), 1);
  auto server = run(db());
  setenv("ASAN_OPTIONS", saved.c_str(), 1);
#else
  constexpr int64_t kBoundKb = 256 * 1024;
  auto server = run(db());
#endif
  std::atomic<bool> running{true};
  int64_t peakKb = 0;
  std::thread sampler([&] {
    while (running) {
      peakKb = std::max(peakKb, server->rssKb());
      std::this_thread::sleep_for(Ms(50));
    }
  });
  const auto r = attack::load(kHost, server->port(), "/", 50, Ms(3000), true);
  running = false;
  sampler.join();
  EXPECT_GT(r.accepted, 500);
  EXPECT_EQ(r.failed, 0) << r.firstFailure;
  EXPECT_EQ(attack::storedLevelEvents(kHost, server->port()), r.accepted);
  EXPECT_GT(peakKb, 0);
  EXPECT_LT(peakKb, kBoundKb) << "resident memory in KB";
}

TEST_F(CollectorProgram, SigtermUnderLoadStopsWithinTwoSecondsAndClosesTheDatabase) {
  attack::LoadResult r;
  double stopSeconds = 0;
  std::optional<int> status;
  {
    auto server = run(db());
    std::vector<std::unique_ptr<attack::RawConnection>> slow;
    for (int i = 0; i < 14; ++i) {
      slow.push_back(std::make_unique<attack::RawConnection>(kHost, server->port()));
      slow.back()->send("POST /ae/glevel HTTP/1.1\r\nX-Slow: 1\r\n");
    }
    std::thread loader([&] { r = attack::load(kHost, server->port(), "/", 16, Ms(2000), true); });
    while (attack::storedLevelEvents(kHost, server->port()).value_or(0) < 50) {
      std::this_thread::yield();
    }
    const auto t0 = Clock::now();
    server->signal(SIGTERM);
    status = server->waitExit(Ms(10000));
    stopSeconds = secondsSince(t0);
    loader.join();
  }
  ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_LT(stopSeconds, 2.0);
  EXPECT_FALSE(fs::exists(db() + "-wal")) << "the database was closed";

  auto again = run(db());
  auto stored = attack::storedLevelIds(kHost, again->port());
  ASSERT_TRUE(stored.has_value());
  EXPECT_GT(r.accepted, 0);
  EXPECT_EQ(missing(r.acceptedIds, *stored), 0u);
}

TEST_F(CollectorProgram, KilledBetweenGroupsItLosesNoAcceptedEvent) {
  std::mt19937 random(7);
  std::vector<int64_t> accepted;
  for (int round = 0; round < 4; ++round) {
    auto server = run(db());
    attack::LoadResult r;
    std::thread loader([&] {
      r = attack::load(kHost, server->port(), "/", 8, Ms(2000), true, round * 1000000000LL);
    });
    // Kill it at a moment of the load, while groups are being committed.
    const int64_t target = std::uniform_int_distribution<int64_t>(20, 400)(random);
    while (attack::storedLevelEvents(kHost, server->port()).value_or(0) <
           target + static_cast<int64_t>(accepted.size())) {
      std::this_thread::yield();
    }
    server->signal(SIGKILL);
    ASSERT_TRUE(server->waitExit(Ms(10000)).has_value());
    loader.join();
    EXPECT_GT(r.failed, 0) << "the kill cut the load short";
    accepted.insert(accepted.end(), r.acceptedIds.begin(), r.acceptedIds.end());
  }
  auto server = run(db());
  auto stored = attack::storedLevelIds(kHost, server->port());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(missing(accepted, *stored), 0u) << accepted.size() << " accepted";
  server.reset();

  sqlite3* check = nullptr;
  ASSERT_EQ(sqlite3_open(db().c_str(), &check), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(check, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
  sqlite3_finalize(s);
  sqlite3_close(check);
}

}  // namespace
