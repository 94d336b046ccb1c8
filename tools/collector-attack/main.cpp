// qo-collector-attack: runs the collector's program on a fresh database and attacks it for as
// long as it is told: hostile requests, slow clients, many clients at once (posted = stored,
// memory bounded), a stop by SIGTERM under load and rounds of SIGKILL under load. Prints what
// happened; exits 1 when the collector lost an accepted event, hung, grew past the memory
// bound or did not stop in time.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "tools/collector-attack/attack.h"

namespace fs = std::filesystem;
using attack::Ms;

namespace {

// Counts failed checks and decides the exit code. It is a plain int because check() and the catch
// in main() both run on the main thread; the loader and sampler threads must not touch it.
int failures = 0;

// A failed check is counted and the run goes on, so one run reports every problem it reaches. Each
// line is flushed, so progress shows during long phases.
void check(bool ok, const std::string& what) {
  std::cout << (ok ? "  ok    " : "  FAIL  ") << what << std::endl;
  if (!ok) ++failures;
}

// Every accepted id is stored.
bool allStored(const std::vector<int64_t>& accepted, const std::vector<int64_t>& stored,
               size_t* missing) {
  // Only accepted ids that are absent count. Extra stored ids are fine here: an event can be
  // committed just before a stop or kill cuts off its answer, and then the client never lists it
  // as accepted.
  std::set<int64_t> have(stored.begin(), stored.end());
  *missing = 0;
  for (int64_t id : accepted) *missing += have.count(id) ? 0 : 1;
  return *missing == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string collector;
  std::string dir;
  int seconds = 60;
  int clients = 50;
  int slow = 14;
  int slowIntervalMs = 4000;
  int killRounds = 20;
  int rssLimitMb = 256;
  unsigned seed = 1;

  CLI::App app(
      "Attacks a collector started from --collector on a fresh database: hostile requests "
      "(oversized, deeply nested, malformed), slow clients, --clients clients for --seconds "
      "(posted = stored, memory under --rss-limit-mb), SIGTERM under load (stops within 2 s, "
      "nothing accepted is lost) and --kill-rounds rounds of SIGKILL under load. Exits 1 when a "
      "check fails.",
      "qo-collector-attack");
  app.add_option("--collector", collector, "The qo-collector program")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("--dir", dir, "Folder for the databases (a new temporary one by default)");
  // The upper bound also keeps `seconds * 1000` within an int: 86,400 s gives 86,400,000 ms.
  app.add_option("--seconds", seconds, "How long the slow clients and the load run")
      ->check(CLI::Range(1, 86400))
      ->capture_default_str();
  app.add_option("--clients", clients, "Clients of the load")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--slow", slow, "Slow clients")->check(CLI::Range(0, 1000))->capture_default_str();
  app.add_option("--slow-interval-ms", slowIntervalMs, "A slow client sends one line this often")
      ->check(CLI::Range(1, 600000))
      ->capture_default_str();
  app.add_option("--kill-rounds", killRounds, "Rounds of SIGKILL under load")
      ->check(CLI::Range(0, 100000))
      ->capture_default_str();
  app.add_option("--rss-limit-mb", rssLimitMb, "The collector's resident memory must stay under")
      ->check(CLI::Range(1, 1 << 20))
      ->capture_default_str();
  app.add_option("--seed", seed, "Seed of the kill moments")->capture_default_str();
  try {
    // A request for help is itself a kind of ParseError, so its handler has to come first;
    // otherwise --help would end with exit code 2, like a wrong option.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  // Collectors are stopped and killed here while clients still send to them. With the signal
  // ignored, such a send returns an error instead of ending this program.
  signal(SIGPIPE, SIG_IGN);
  if (dir.empty()) {
    dir = (fs::temp_directory_path() / ("collector-attack-" + std::to_string(getpid()))).string();
  }
  fs::create_directories(dir);
  const std::string host = "127.0.0.1";
  const std::string db = (fs::path(dir) / "attack.db").string();
  // A folder given with --dir may hold the database of an earlier run.
  fs::remove(db);

  try {
    {
      // One process serves the hostile requests, the slow clients and the load in turn, so damage
      // or memory left by one phase shows in the next. The end of the block ends the process.
      attack::CollectorProcess server(collector, db);
      std::cout << "hostile requests" << std::endl;
      for (const attack::Probe& p : attack::hostileRequests(host, server.port(), "/", Ms(30000))) {
        // Any 4xx or 5xx status, a 200 or a plain close counts as a reaction; the check below then
        // rules out 500 and anything that took 10 s or longer. A 413 after 0.1 s passes, silence
        // on an open connection does not.
        const bool answered = p.status >= 400 || p.status == 200 || p.closed;
        check(answered && p.status != 500 && p.seconds < 10,
              p.what + ": " + (p.status ? std::to_string(p.status) : std::string("no answer")) +
                  (p.closed ? ", closed" : "") + " in " + std::to_string(p.seconds) + " s");
      }
      // The same process must still serve /summary after all the hostile requests.
      check(attack::storedLevelEvents(host, server.port()).has_value(), "still answers");

      std::cout << slow << " slow clients for " << seconds << " s" << std::endl;
      auto s = attack::slowClients(host, server.port(), "/", slow, Ms(slowIntervalMs),
                                   Ms(seconds * 1000));
      check(s.goodAccepted == s.goodPosts,
            "good posts accepted meanwhile: " + std::to_string(s.goodAccepted) + " of " +
                std::to_string(s.goodPosts) + ", slowest " + std::to_string(s.goodWorstSeconds) +
                " s");
      // Being cut off is only demanded of runs of 25 s or more. With --seconds 10 the line is
      // printed but passes whatever the count; with the default 60 all 14 slow clients must have
      // been closed.
      check(s.slowClosedByServer == slow || seconds * 1000 < 25000,
            "slow clients cut off: " + std::to_string(s.slowClosedByServer) + " of " +
                std::to_string(slow) + ", the last after " + std::to_string(s.slowestCloseSeconds) +
                " s");

      std::cout << clients << " clients for " << seconds << " s" << std::endl;
      std::atomic<bool> running{true};
      // Written by the sampler alone and read only after the join, so it needs no atomic.
      int64_t peakKb = 0;
      std::thread sampler([&] {
        while (running) {
          peakKb = std::max(peakKb, server.rssKb());
          std::this_thread::sleep_for(Ms(100));
        }
      });
      // The good client of the slow phase has already stored level events in this database, so the
      // load is measured as a difference: 1,200 before and 51,200 after means 50,000 stored.
      const auto before = attack::storedLevelEvents(host, server.port());
      auto r = attack::load(host, server.port(), "/", clients, Ms(seconds * 1000), true);
      running = false;
      sampler.join();
      const auto after = attack::storedLevelEvents(host, server.port());
      check(before && after, "the summary answers before and after the load");
      const int64_t stored = before && after ? *after - *before : 0;
      // Equality works both ways: a lost event and one stored twice both fail.
      check(stored == r.accepted,
            "posted " + std::to_string(r.posted) + ", accepted " + std::to_string(r.accepted) +
                ", stored " + std::to_string(stored) + ", failed " + std::to_string(r.failed) +
                "; " + std::to_string(r.accepted / r.seconds) + " events/s, p99 " +
                std::to_string(r.quantile(0.99) * 1000) + " ms");
      // The sampler reads KB, so the limit is converted: 256 MB is 262,144 KB. The option's
      // maximum, 1,048,576 MB, gives 2^30 and still fits an int.
      check(peakKb < rssLimitMb * 1024, "peak memory " + std::to_string(peakKb / 1024) + " MB");
    }

    std::cout << "SIGTERM under load" << std::endl;
    {
      const std::string termDb = (fs::path(dir) / "term.db").string();
      fs::remove(termDb);
      attack::LoadResult r;
      double stopSeconds = 0;
      std::optional<int> status;
      {
        attack::CollectorProcess server(collector, termDb);
        std::thread loader(
            [&] { r = attack::load(host, server.port(), "/", clients, Ms(3000), true); });
        // The load runs for 3 s and the signal comes after 1 s, so requests are still under way
        // when the collector begins to stop.
        std::this_thread::sleep_for(Ms(1000));
        const auto t0 = std::chrono::steady_clock::now();
        server.signal(SIGTERM);
        // Waits well past the 2 s allowed, so that a slow stop is reported with its real duration.
        status = server.waitExit(Ms(10000));
        stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        loader.join();
      }
      check(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0 && stopSeconds < 2.0,
            "stopped in " + std::to_string(stopSeconds) + " s" +
                (status ? ", exit " + std::to_string(WEXITSTATUS(*status)) : ", still running"));
      // SQLite empties or removes its write-ahead log when the last connection closes properly.
      // This has to be looked at before the next collector opens the database and changes that
      // file.
      check(!fs::exists(termDb + "-wal") || fs::file_size(termDb + "-wal") == 0,
            "database closed cleanly");
      attack::CollectorProcess again(collector, termDb);
      size_t missing = 0;
      auto stored = attack::storedLevelIds(host, again.port());
      check(stored && allStored(r.acceptedIds, *stored, &missing),
            std::to_string(r.accepted) + " accepted before the stop, " + std::to_string(missing) +
                " missing");
    }

    if (killRounds > 0) std::cout << killRounds << " rounds of SIGKILL under load" << std::endl;
    {
      const std::string killDb = (fs::path(dir) / "kill.db").string();
      fs::remove(killDb);
      // One generator serves all rounds, so the same --seed repeats the same series of kill
      // delays.
      std::mt19937 random(seed);
      std::vector<int64_t> accepted;
      int64_t round = 0;
      for (; round < killRounds; ++round) {
        // Each round reopens the database that the previous kill left behind. A collector that
        // cannot start on it throws, which ends the run as a failure.
        attack::CollectorProcess server(collector, killDb);
        const int killAfterMs = std::uniform_int_distribution<int>(50, 1500)(random);
        attack::LoadResult r;
        // The load outlasts the kill by 300 ms: with a kill at 700 ms it is set to run for 1,000
        // ms. Rounds are 1,000,000,000 ids apart while 16 clients span 16,000,000, so ids never
        // meet across rounds; client 2 of round 3 starts at 3,002,000,000. The 64-bit `round`
        // keeps that product from overflowing.
        std::thread loader([&] {
          r = attack::load(host, server.port(), "/", std::min(clients, 16), Ms(killAfterMs + 300),
                           true, round * 1000000000);
        });
        std::this_thread::sleep_for(Ms(killAfterMs));
        server.signal(SIGKILL);
        // Waits for the killed process to be gone before the next round opens the same file.
        server.waitExit(Ms(10000));
        loader.join();
        accepted.insert(accepted.end(), r.acceptedIds.begin(), r.acceptedIds.end());
      }
      if (killRounds > 0) {
        // A last start, without load, reads back what survived. Ids from all rounds are compared,
        // so an event that a later kill destroyed is found too.
        attack::CollectorProcess server(collector, killDb);
        auto stored = attack::storedLevelIds(host, server.port());
        size_t missing = 0;
        check(stored && allStored(accepted, *stored, &missing),
              std::to_string(accepted.size()) + " accepted over " + std::to_string(round) +
                  " kills, " + std::to_string(missing) + " missing");
      }
    }
  } catch (const std::exception& e) {
    // An exception skips the phases that remain and counts as one failure.
    std::cout << "  FAIL  " << e.what() << std::endl;
    ++failures;
  }
  std::cout << (failures ? std::to_string(failures) + " checks failed" : "every check passed")
            << std::endl;
  return failures ? 1 : 0;
}
