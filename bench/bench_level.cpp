// Whole levels and scene builds.
//
// BM_WholeLevel/N: `posetrack --headless --bot --level N` without the process: the same
// start-up (the saved progress opened as the SQLite store in a fresh temporary folder on disk,
// level N saved, an engine with every scene registered, the loading scene), then the bot plays
// in 1/60 s frames with the end panels played as the command plays them (revive, reward,
// Next) until the run ends, and the engine is torn down. Everything is timed. Reports
// simulated seconds per wall second (how many times faster than real time the game runs
// without a window) beside the goal. Every one of the 30 levels runs; the end of the output names
// the slowest.
//
// sceneBuild/<scene>: one scene built into a fresh engine with every scene registered (the
// builder and every awake), and the first frame after it (the starts), in milliseconds and as a
// share of one 60 Hz frame. A level built this way also creates the run's tally, which the
// loading scene would otherwise have made.
//
// BM_LevelFileRead/N: reading and checking one shipped level file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/game_run.h"
#include "content/level_file.h"
#include "content/loading_scene.h"
#include "platform/engine/process_state.h"
#include "play/bot.h"

namespace {

using bench::Clock;
using bench::secondsSince;

constexpr double kGoalSimPerWall = 1000;  // simulated seconds per wall second, every level
constexpr int kLevels = 30;

// The rate each level reached, for the summary at the end.
std::map<int, double>& levelRates() {
  static std::map<int, double> rates;
  return rates;
}

// A fresh folder for one run's saved progress, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pt-bench-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void BM_WholeLevel(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  double wall = 0, simulated = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    TempFolder folder;
    if (folder.path().empty()) {
      state.SkipWithError("cannot make a temporary folder");
      return;
    }
    engine::resetProcessState();
    store::setCurrent(nullptr);
    play::RunOptions run;
    run.dataDir = folder.path();
    play::BotOptions options;
    options.level = level;
    options.playPanels = true;
    options.quiet = true;
    auto t0 = Clock::now();
    play::BotResult result = play::runBot(run, options);
    const double s = secondsSince(t0);
    engine::resetProcessState();
    store::setCurrent(nullptr);
    state.SetIterationTime(s);
    if (result.outcome != play::BotOutcome::Win || result.runStatus != 0) {
      state.SkipWithError(("the bot did not win the level: " + result.summary()).c_str());
      return;
    }
    wall += s;
    frames += result.frames;
    simulated += static_cast<double>(result.frames) * bench::kFrameSeconds;
  }
  if (wall <= 0) return;
  const double rate = simulated / wall;
  state.counters["sim_s_per_wall_s"] = rate;
  state.counters["goal_sim_s_per_wall_s"] = kGoalSimPerWall;
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
  levelRates()[level] = rate;
}
BENCHMARK(BM_WholeLevel)
    ->ArgName("level")
    ->DenseRange(1, kLevels)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A fresh engine with every scene registered, as the game starts (not timed).
struct FreshEngine {
  FreshEngine() {
    engine::resetProcessState();
    engine = std::make_unique<engine::Engine>(engine::EngineOptions{});
    content::registerAll(*engine);
  }
  ~FreshEngine() {
    engine.reset();
    engine::resetProcessState();
  }
  std::unique_ptr<engine::Engine> engine;
};

void sceneBuild(benchmark::State& state, const std::string& scene) {
  double build = 0, firstFrame = 0;
  for (auto _ : state) {
    FreshEngine fresh;
    engine::Engine& e = *fresh.engine;
    if (!e.hasScene(scene)) {
      state.SkipWithError(("no scene " + scene).c_str());
      return;
    }
    auto t0 = Clock::now();
    e.loadScene(scene);  // at once: no frame is running and no scene is loaded yet
    double b = secondsSince(t0);
    auto t1 = Clock::now();
    e.frame(bench::kFrameSeconds);
    double f = secondsSince(t1);
    state.SetIterationTime(b);
    build += b;
    firstFrame += f;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["build_ms"] = build / n * 1e3;
  state.counters["build_pct_of_frame"] = build / n / bench::kFrameBudgetSeconds * 100.0;
  state.counters["first_frame_ms"] = firstFrame / n * 1e3;
}
BENCHMARK_CAPTURE(sceneBuild, Loading, std::string(content::kLoadingScene))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);
BENCHMARK_CAPTURE(sceneBuild, Level1, std::string("Level1"))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);
BENCHMARK_CAPTURE(sceneBuild, Level2, std::string("Level2"))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);
BENCHMARK_CAPTURE(sceneBuild, Level3, std::string("Level3"))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);

void BM_LevelFileRead(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const std::string path = content::assetsDir() + "/levels/" + content::levelFileName(level);
  size_t items = 0;
  for (auto _ : state) {
    std::string why;
    auto file = content::loadLevelFile(path, &why);
    if (!file) {
      state.SkipWithError(why.c_str());
      return;
    }
    items = file->items.size();
    benchmark::DoNotOptimize(file);
  }
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_LevelFileRead)
    ->ArgName("level")
    ->DenseRange(1, 3)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2);

}  // namespace

int main(int argc, char** argv) {
  int status = bench::runQuietly(argc, argv);
  const auto& rates = levelRates();
  if (!rates.empty()) {
    auto slowest = rates.begin();
    for (auto it = rates.begin(); it != rates.end(); ++it)
      if (it->second < slowest->second) slowest = it;
    std::printf(
        "whole levels: %zu of %d played; slowest level %d at %.0f simulated s per wall s "
        "(goal >= %.0f for every level)\n",
        rates.size(), kLevels, slowest->first, slowest->second, kGoalSimPerWall);
  }
  return status;
}
