// The analytics collector under load: 1, 8 and 32 clients post level events as fast as their
// answers come, on kept-alive connections and with a new connection per request, against a
// collector started in the same process with its SQLite file in a temporary folder on disk
// (and once more with the file synced to disk at every commit).
// Each run reports events accepted per second and the median and 99th percentile answer time;
// the 32 kept-alive clients are measured against the goal of at least 20,000 events/s with a
// p99 of at most 5 ms. The clients share the machine with the collector. Not a gate.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/collector-attack/attack.h"
#include "tools/collector/collector.h"

namespace {

namespace fs = std::filesystem;

constexpr double kGoalEventsPerSecond = 20000;
constexpr double kGoalP99Ms = 5;

void BM_CollectorClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  const bool keepAlive = state.range(1) != 0;
  const bool fullSync = state.range(2) != 0;
  const fs::path dir =
      fs::temp_directory_path() / ("bench-collector-" + std::to_string(getpid()) + "-" +
                                   std::to_string(clients) + (keepAlive ? "-keep" : "-close"));
  attack::LoadResult r;
  for (auto _ : state) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
      collector::Options o;
      o.dbPath = (dir / "collector.db").string();
      o.fullSync = fullSync;
      collector::Collector server(o);
      const int port = server.start();
      r = attack::load("127.0.0.1", port, "/", clients, std::chrono::milliseconds(3000), keepAlive);
    }
    fs::remove_all(dir);
    state.SetIterationTime(r.seconds);
  }
  const double perSecond = static_cast<double>(r.accepted) / r.seconds;
  const double p50 = r.quantile(0.5) * 1000;
  const double p99 = r.quantile(0.99) * 1000;
  state.counters["events_per_s"] = perSecond;
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
  state.counters["failed"] = static_cast<double>(r.failed);
  char label[160];
  if (clients == 32 && keepAlive && !fullSync) {
    const bool met = perSecond >= kGoalEventsPerSecond && p99 <= kGoalP99Ms;
    std::snprintf(label, sizeof label, "goal >= %.0f events/s, p99 <= %.0f ms: %s",
                  kGoalEventsPerSecond, kGoalP99Ms, met ? "met" : "missed");
  } else {
    std::snprintf(label, sizeof label, "%s%s",
                  keepAlive ? "kept alive" : "a connection per request",
                  fullSync ? ", synced to disk at every commit" : "");
  }
  state.SetLabel(label);
}
BENCHMARK(BM_CollectorClients)
    ->ArgNames({"clients", "keep_alive", "full_sync"})
    ->ArgsProduct({{1, 8, 32}, {1, 0}, {0}})
    ->Args({32, 1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
