// Costs of the service kit on the main thread, as shares of the 16.7 ms budget of a 60 Hz frame
// (work done once a frame or once a batch) or as how many calls fit into one frame (work done
// per call).
//
// BM_TimerWalk/N: the per-frame timer walk (QoTimer::Step of 1/60 s) over N repeating timers
// with periods from 0.1 to 5 s and callbacks that only count.
// BM_AdEventAppend*: advert events appended to the ad event queue, with and without details
// (the time column is per 1000 appends).
// BM_AdEventBatch/N: the batch of N queued events built as the 10-second task builds it (common
// parameters, the request's form body with every event's text in it). No kit facade is up, so
// the kit refuses the post at the point where the HTTP request would start (the body's room is
// then not kept for the next batch); the batch fails at once and keeps its events for the next
// one, as with a server that cannot be reached.
// BM_AdPolicy/<case>: an interstitial request through the ad manager's policy, refused by the
// launch wait, refused by the interstitial interval, or passed to an agent that does nothing.
// BM_AdEventBatchPosted/N: a batch of N queued events through the real post path: the kit
// started with its facade, the analytics collector on loopback (its SQLite file on disk).
// "main_thread_ms" is the batch task's own call (the common parameters, the request's form body
// with every event's text in it, the request handed to the HTTP client), the time a frame loses;
// goal at most 8 ms for 10,000 events. "round_trip_ms" runs until the answer emptied the queue
// (frames pumped). With PT_BENCH_COLLECTOR_CPU=N in the environment the collector's threads run on
// CPU N alone (made from a thread bound to it), so that a run pinned to another CPU times the kit's
// side apart from the server's. BM_StoreWrites/<mode>: 1,000 saved writes to the SQLite store in a
// temporary folder on disk, by default and with a sync per write; goal at most 30 ms for the
// default.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/quiet_main.h"
#include "kit/ads/QoAdManager.h"
#include "kit/analytics/QoEventAdQueue.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "tools/collector/collector.h"

namespace {

using qo::AdEventParameter;
using qo::LmAdStatus;
using qo::LmAdType;
using qo::QoAdManager;
using qo::QoEventAdQueue;
using qo::QoTimer;
using qo::QoUtils;

constexpr double kFrameBudgetSeconds = 1.0 / 60.0;
constexpr float kFrameSeconds = 1.0f / 60.0f;

void resetKit() {
  engine::resetProcessState();
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Per-call cost in nanoseconds and how many calls fit into one frame.
void reportPerCall(benchmark::State& state, double perCall) {
  if (perCall <= 0) return;
  state.counters["ns_per_call"] = perCall * 1e9;
  state.counters["calls_per_frame"] = kFrameBudgetSeconds / perCall;
}

// ---------------------------------------------------------------- timers

void BM_TimerWalk(benchmark::State& state) {
  resetKit();
  const int n = static_cast<int>(state.range(0));
  int64_t fired = 0;
  for (int i = 0; i < n; ++i)
    QoTimer::SetInterval(
        0.1f + 0.1f * static_cast<float>(i % 50), [&fired] { ++fired; }, -1);
  auto t0 = Clock::now();
  for (auto _ : state) QoTimer::Step(kFrameSeconds);
  const double perStep = secondsSince(t0) / static_cast<double>(state.iterations());
  if (QoTimer::timerCount() != n) state.SkipWithError("timers went missing during the walk");
  state.counters["fired_per_step"] =
      static_cast<double>(fired) / static_cast<double>(state.iterations());
  state.counters["ns_per_timer"] = perStep / n * 1e9;
  state.counters["share_of_16.7ms_pct"] = perStep / kFrameBudgetSeconds * 100.0;
  resetKit();
}
BENCHMARK(BM_TimerWalk)->Arg(10)->Arg(100)->Arg(1000)->MinTime(0.15);

// ---------------------------------------------------------------- ad event queue

// A desktop kit whose analytics id switches reporting on; no facade object.
struct ReportingKit {
  ReportingKit() {
    resetKit();
    store::setCurrent(store::makeMemoryStore());
    engine = std::make_unique<engine::Engine>(engine::EngineOptions{engine::Platform::Desktop});
    QoUtils::config.emplace();
    QoUtils::config->otherConfig.lm_app_id = "bench-app";
    settings::set("analytics.host", "127.0.0.1");
    settings::setJson("analytics.port", 9);
  }
  ~ReportingKit() {
    resetKit();
    engine.reset();
  }
  settings::Scoped keepSettings;
  std::unique_ptr<engine::Engine> engine;
};

// Appends are timed in runs of this many (one iteration); the queue is emptied, untimed, after
// each run so it stays a realistic size.
constexpr int kAppendRun = 1000;

template <class Append>
void appendLoop(benchmark::State& state, Append append) {
  ReportingKit kit;
  append();
  if (QoEventAdQueue::eventAdList().size() != 1) {
    state.SkipWithError("the reporting switch is off: nothing was queued");
    return;
  }
  QoEventAdQueue::resetForTesting();  // the queue empty again, the kit still up
  double total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kAppendRun; ++i) append();
    const double s = secondsSince(t0);
    state.SetIterationTime(s);
    total += s;
    QoEventAdQueue::resetForTesting();  // the queue empty again, the kit still up
  }
  reportPerCall(state, total / static_cast<double>(state.iterations() * kAppendRun));
}

void BM_AdEventAppend(benchmark::State& state) {
  appendLoop(state, [] { QoEventAdQueue::EventAd(LmAdType::BANNER, LmAdStatus::REQUEST); });
}
BENCHMARK(BM_AdEventAppend)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.15);

void BM_AdEventAppendWithDetails(benchmark::State& state) {
  const AdEventParameter details("adunit-reward-1", 1004, "no fill", "level_end");
  appendLoop(state, [&details] {
    QoEventAdQueue::EventAdWithObj(LmAdType::REWARD_VIDEO, LmAdStatus::REQUEST_FAIL, details);
  });
}
BENCHMARK(BM_AdEventAppendWithDetails)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.15);

// Queues n advert events, every other one with details.
void fillQueue(int n) {
  for (int i = 0; i < n; ++i) {
    if (i % 2)
      QoEventAdQueue::EventAd(LmAdType::BANNER, LmAdStatus::SHOW_SUCCESS);
    else
      QoEventAdQueue::EventAdWithObj(LmAdType::REWARD_VIDEO, LmAdStatus::REQUEST,
                                     AdEventParameter("adunit-reward-1", 0, "", "shop"));
  }
}

void BM_AdEventBatch(benchmark::State& state) {
  ReportingKit kit;
  const int n = static_cast<int>(state.range(0));
  fillQueue(n);
  {
    // The batch must get as far as the post and keep its events.
    engine::LogCapture logs;
    QoEventAdQueue::processEventAdQueue();
    if (!logs.contains("#url=http://127.0.0.1:9/ae/ad") ||
        QoEventAdQueue::eventAdList().size() != static_cast<size_t>(n) ||
        QoEventAdQueue::isProcessQueue()) {
      state.SkipWithError("the batch did not reach the post, or lost its events");
      return;
    }
  }
  auto t0 = Clock::now();
  for (auto _ : state) QoEventAdQueue::processEventAdQueue();
  const double perBatch = secondsSince(t0) / static_cast<double>(state.iterations());
  if (QoEventAdQueue::eventAdList().size() != static_cast<size_t>(n))
    state.SkipWithError("the queue changed while batches were built");
  state.counters["ns_per_event"] = perBatch / n * 1e9;
  state.counters["share_of_16.7ms_pct"] = perBatch / kFrameBudgetSeconds * 100.0;
}
BENCHMARK(BM_AdEventBatch)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.15);

// The CPU of PT_BENCH_COLLECTOR_CPU, or -1.
int collectorCpu() {
  const char* text = getenv("PT_BENCH_COLLECTOR_CPU");
  if (!text || !*text) return -1;
  char* end = nullptr;
  const long cpu = strtol(text, &end, 10);
  return *end == '\0' && cpu >= 0 && cpu < CPU_SETSIZE ? static_cast<int>(cpu) : -1;
}

// The analytics collector on loopback, its SQLite file in a temporary folder on disk: the
// server the kit's batches are meant for, with its limits on a request's size.
class LoopbackCollector {
 public:
  LoopbackCollector()
      : dir_((std::filesystem::temp_directory_path() / ("pt-bench-kit-" + std::to_string(getpid())))
                 .string()) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    collector::Options o;
    o.dbPath = dir_ + "/collector.db";
    const int cpu = collectorCpu();
    if (cpu < 0) {
      start(o);
      return;
    }
    // Threads keep the CPUs of the thread that made them.
    std::exception_ptr failed;
    std::thread maker([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      if (sched_setaffinity(0, sizeof(set), &set) != 0)
        std::fprintf(stderr, "the collector could not be bound to CPU %d\n", cpu);
      try {
        start(o);
      } catch (...) {
        failed = std::current_exception();
      }
    });
    maker.join();
    if (failed) std::rethrow_exception(failed);
  }
  ~LoopbackCollector() {
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  LoopbackCollector(const LoopbackCollector&) = delete;
  LoopbackCollector& operator=(const LoopbackCollector&) = delete;
  int port() const { return port_; }

 private:
  void start(const collector::Options& o) {
    server_ = std::make_unique<collector::Collector>(o);
    port_ = server_->start();
  }

  std::string dir_;
  std::unique_ptr<collector::Collector> server_;
  int port_ = 0;
};

// Frames of 1/60 s until `done`, for at most 10 s of wall time.
template <class Done>
bool pumpUntil(engine::Engine& e, Done done) {
  auto until = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() > until) return false;
    e.frame(kFrameSeconds);
    std::this_thread::yield();
  }
  return true;
}

void BM_AdEventBatchPosted(benchmark::State& state) {
  resetKit();
  settings::Scoped keepSettings;
  store::setCurrent(store::makeMemoryStore());
  LoopbackCollector server;
  settings::set("analytics.host", "127.0.0.1");
  settings::setJson("analytics.port", server.port());
  auto e = std::make_unique<engine::Engine>(engine::EngineOptions{engine::Platform::Desktop});
  e->resources().setFolder(std::string(PT_ASSET_DIR) + "/Resources");
  e->createObject("QoUtils")->addComponent<QoUtils>();
  pumpUntil(*e, [] { return QoUtils::commonIsInit; });
  if (!QoUtils::config) QoUtils::config.emplace();
  QoUtils::config->otherConfig.lm_app_id = "bench-app";
  const int n = static_cast<int>(state.range(0));
  double mainThread = 0, roundTrip = 0;
  for (auto _ : state) {
    QoEventAdQueue::resetForTesting();
    fillQueue(n);
    if (QoEventAdQueue::eventAdList().size() != static_cast<size_t>(n)) {
      state.SkipWithError("the reporting switch is off: nothing was queued");
      break;
    }
    auto t0 = Clock::now();
    QoEventAdQueue::processEventAdQueue();
    const double call = secondsSince(t0);
    if (!pumpUntil(*e, [] {
          return !QoEventAdQueue::isProcessQueue() && QoEventAdQueue::eventAdList().empty();
        })) {
      state.SkipWithError("the batch was not accepted");
      break;
    }
    const double trip = secondsSince(t0);
    state.SetIterationTime(call);
    mainThread += call;
    roundTrip += trip;
  }
  const double k = static_cast<double>(state.iterations());
  state.counters["main_thread_ms"] = mainThread / k * 1e3;
  state.counters["goal_ms_at_10000"] = 8;
  state.counters["round_trip_ms"] = roundTrip / k * 1e3;
  e.reset();
  resetKit();
}
BENCHMARK(BM_AdEventBatchPosted)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// ---------------------------------------------------------------- saved progress

void storeWrites(benchmark::State& state, bool syncEveryWrite) {
  constexpr int kWrites = 1000;
  double total = 0;
  for (auto _ : state) {
    std::string folder = (std::filesystem::temp_directory_path() / "pt-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
      state.SkipWithError("cannot make a temporary folder");
      break;
    }
    {
      store::SqliteOptions options;
      options.syncEveryWrite = syncEveryWrite;
      auto s = store::openSqliteStore(folder + "/progress.db", options);
      auto t0 = Clock::now();
      for (int i = 0; i < kWrites; ++i) s->setInt("Coin", i * 10);
      const double took = secondsSince(t0);
      state.SetIterationTime(took);
      total += took;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  state.counters["ms_per_1000_writes"] = total / static_cast<double>(state.iterations()) * 1e3;
  state.counters["goal_ms"] = syncEveryWrite ? 0 : 30;
}
BENCHMARK_CAPTURE(storeWrites, default_sync, false)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(storeWrites, sync_every_write, true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// ---------------------------------------------------------------- ad manager policy

// An agent that only counts what reaches it.
class CountingAgent : public qo::AdAgent {
 public:
  static inline int64_t interstitials = 0;
  void init() override {}
  void showBannerAd(qo::QoAdParame&) override {}
  void hideBannerAd() override {}
  void showIntersititialAd(qo::QoAdParame&) override { ++interstitials; }
  void showReardVideo(qo::RewardVideoCallBackPtr) override {}
  engine::GameObject* showNativeIcon(qo::QoAdParame&) override { return nullptr; }
  void hideNativeIcon() override {}
  void showIntersititialVideoAd() override {}
  void initAdConfig() override {}
  void showCustomAd(qo::QoAdParame&) override {}
  void hideCustomAd(int32_t) override {}
};

enum class Policy { LaunchWait, Interval, Pass };

void adPolicy(benchmark::State& state, Policy policy) {
  resetKit();
  engine::Engine e(engine::EngineOptions{engine::Platform::Desktop});
  QoAdManager::setAgentFactory(qo::KitPlatform::Desktop,
                               [] { return std::make_unique<CountingAgent>(); });
  const int64_t now = QoUtils::ConvertDateTimeToLong();
  QoUtils::luanch_time = now - 120'000;  // launched two minutes ago
  QoUtils::commonIsInit = true;
  switch (policy) {
    case Policy::LaunchWait:
      QoUtils::configJsonData = pt::Json::parse(R"({"first_show_ad_time": 3600})");
      break;
    case Policy::Interval:
      QoUtils::configJsonData =
          pt::Json::parse(R"({"first_show_ad_time": 30, "interstitial_show_interval_time": 3600})");
      break;
    case Policy::Pass:
      QoUtils::configJsonData = pt::Json::parse(R"({"first_show_ad_time": 30})");
      break;
  }
  QoAdManager manager;
  manager.init();
  CountingAgent::interstitials = 0;
  if (policy == Policy::Interval) manager.showIntersititialAd(1);  // starts the interval
  const int64_t before = CountingAgent::interstitials;
  auto t0 = Clock::now();
  for (auto _ : state) manager.showIntersititialAd(1);
  const double perCall = secondsSince(t0) / static_cast<double>(state.iterations());
  const int64_t reached = CountingAgent::interstitials - before;
  const int64_t expected = policy == Policy::Pass ? static_cast<int64_t>(state.iterations()) : 0;
  if (reached != expected) state.SkipWithError("the policy did not decide as set up");
  reportPerCall(state, perCall);
  QoAdManager::setAgentFactory(qo::KitPlatform::Desktop, nullptr);
  resetKit();
}
BENCHMARK_CAPTURE(adPolicy, refused_by_launch_wait, Policy::LaunchWait)->MinTime(0.15);
BENCHMARK_CAPTURE(adPolicy, refused_by_interval, Policy::Interval)->MinTime(0.15);
BENCHMARK_CAPTURE(adPolicy, passed_to_agent, Policy::Pass)->MinTime(0.15);

}  // namespace

int main(int argc, char** argv) {
  return bench::runQuietly(argc, argv);
}
