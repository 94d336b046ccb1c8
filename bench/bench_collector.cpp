// The collector under load: 32 clients post level events (one event per request, as the kit
// sends them) round-robin to N collectors (1, 2, 4) sharing one database: a throw-away local
// PostgreSQL cluster (scripts/pg-test-cluster) or one SQLite file. Reports events stored per
// second and the 99th percentile of the answer time. The collectors run in this process, each
// with its own server, write queue and database connections. Not a CI gate.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/json/json.h"
#include "tools/collector/collector.h"

namespace {

namespace fs = std::filesystem;

constexpr int kClients = 32;
constexpr int kEventsPerClient = 400;

// The cluster for the whole program, started on first use and stopped at exit.
class Cluster {
 public:
  static Cluster& get() {
    static Cluster cluster;
    return cluster;
  }
  bool ok() const { return !conninfo_.empty(); }
  const std::string& conninfo() const { return conninfo_; }
  ~Cluster() {
    if (!state_.empty()) {
      std::system(("bash " PT_SOURCE_DIR "/scripts/pg-test-cluster stop " + state_ + " >/dev/null")
                      .c_str());
      fs::remove_all(state_);
    }
  }

 private:
  Cluster() {
    state_ = (fs::temp_directory_path() / ("bench-pg-" + std::to_string(getpid()))).string();
    if (std::system(
            ("bash " PT_SOURCE_DIR "/scripts/pg-test-cluster start " + state_ + " >/dev/null")
                .c_str()) != 0) {
      return;
    }
    std::ifstream in(state_ + "/conninfo");
    std::getline(in, conninfo_);
  }
  std::string state_;
  std::string conninfo_;
};

// A fresh database on the cluster for one run; its connection string.
std::string freshDatabase(int run) {
  const std::string name = "bench_" + std::to_string(getpid()) + "_" + std::to_string(run);
  PGconn* admin = PQconnectdb(Cluster::get().conninfo().c_str());
  PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + name).c_str()));
  PQclear(PQexec(admin, ("CREATE DATABASE " + name).c_str()));
  PQfinish(admin);
  return Cluster::get().conninfo() + " dbname=" + name;
}

// Posts every client's events; the answer times in ms, one per event, or empty on a failure.
std::vector<double> load(const std::vector<int>& ports) {
  std::vector<std::vector<double>> times(kClients);
  std::vector<int> failures(kClients, 0);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const int port = ports[static_cast<size_t>(c) % ports.size()];
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);  // as libcurl, the kit's client, does
      const std::string uuid = "bench-" + std::to_string(c);
      for (int i = 0; i < kEventsPerClient; ++i) {
        const pt::Json data = {{"level_id", i % 30 + 1}, {"status", i % 3 + 1}, {"time", 0},
                               {"app_id", "bench"},      {"uuid", uuid},        {"uid", c + 1}};
        const auto start = std::chrono::steady_clock::now();
        auto res = client.Post("/ae/glevel", httplib::Params{{"data", data.dump()}});
        const auto end = std::chrono::steady_clock::now();
        if (!res || res->status != 200) {
          if (failures[c]++ == 0) {
            std::fprintf(stderr, "client %d: %s\n", c,
                         res ? (std::to_string(res->status) + " " + res->body).c_str()
                             : httplib::to_string(res.error()).c_str());
          }
        }
        times[c].push_back(std::chrono::duration<double, std::milli>(end - start).count());
      }
    });
  }
  for (auto& t : clients) t.join();
  std::vector<double> all;
  for (int c = 0; c < kClients; ++c) {
    if (failures[c] > 0) return {};
    all.insert(all.end(), times[c].begin(), times[c].end());
  }
  return all;
}

void runLoad(benchmark::State& state, bool postgres) {
  static int runs = 0;
  const int collectors = static_cast<int>(state.range(0));
  if (postgres && !Cluster::get().ok()) {
    state.SkipWithError("the PostgreSQL cluster did not start (scripts/pg-test-cluster)");
    return;
  }
  const fs::path dir = fs::temp_directory_path() / ("bench-collector-" + std::to_string(getpid()));
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string db = postgres ? freshDatabase(++runs) : (dir / "collector.db").string();
    std::vector<std::unique_ptr<collector::Collector>> servers;
    std::vector<int> ports;
    for (int i = 0; i < collectors; ++i) {
      collector::Options o;
      o.dbPath = db;
      servers.push_back(std::make_unique<collector::Collector>(o));
      ports.push_back(servers.back()->start());
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> times = load(ports);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    servers.clear();
    fs::remove_all(dir);
    if (times.empty()) {
      state.SkipWithError("a post failed");
      return;
    }
    std::sort(times.begin(), times.end());
    state.counters["events_per_s"] = static_cast<double>(times.size()) / seconds;
    state.counters["p99_ms"] = times[times.size() * 99 / 100];
    state.ResumeTiming();
  }
}

void BM_CollectorsOnPostgres(benchmark::State& state) {
  runLoad(state, true);
}
void BM_CollectorsOnSqlite(benchmark::State& state) {
  runLoad(state, false);
}

BENCHMARK(BM_CollectorsOnPostgres)
    ->ArgName("collectors")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CollectorsOnSqlite)
    ->ArgName("collectors")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
