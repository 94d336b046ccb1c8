// Whole levels and scene builds.
//
// BM_WholeLevel/N: the game started headless as `posetrack --headless` starts it (engine, every
// scene registered, the loading scene, which restores saved level N and loads its scene), then
// played by the bot in 1/60 s frames until the win panel shows. Reports simulated seconds per
// wall second (how many times faster than real time the game runs without a window) and the
// share of the wall time the bot spent deciding, which a real player costs nothing; the
// "_game" ratio leaves the bot's time out.
//
// sceneBuild/<scene>: one scene built into a fresh engine with every scene registered (the
// builder and every awake), and the first frame after it (the starts), in milliseconds and as a
// share of one 60 Hz frame. A level built this way also creates the run's tally, which the
// loading scene would otherwise have made.
//
// BM_LevelFileRead/N: reading and checking one shipped level file.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/game_run.h"
#include "content/level_file.h"
#include "content/loading_scene.h"

namespace {

using bench::Clock;
using bench::GameRun;
using bench::secondsSince;

constexpr double kMaxRunSeconds = 120;  // of game time; a run that long has gone wrong

void BM_WholeLevel(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  double wall = 0, botWall = 0, simulated = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    double bot = 0, s = 0;
    int64_t runFrames = 0;
    bool won = false;
    {
      auto t0 = Clock::now();
      GameRun run(level);
      while (run.frames() < static_cast<int64_t>(kMaxRunSeconds / bench::kFrameBudgetSeconds)) {
        run.engineFrame();
        auto b0 = Clock::now();
        bool going = run.botTurn();
        bot += secondsSince(b0);
        if (!going) break;
      }
      s = secondsSince(t0);  // the engine's teardown is left out
      runFrames = run.frames();
      won = run.won();
    }
    state.SetIterationTime(s);
    if (!won) {
      state.SkipWithError("the bot did not win the level");
      return;
    }
    wall += s;
    botWall += bot;
    frames += runFrames;
    simulated += static_cast<double>(runFrames) * bench::kFrameSeconds;
  }
  if (wall <= 0) return;
  state.counters["sim_s_per_wall_s"] = simulated / wall;
  state.counters["sim_s_per_wall_s_game"] = simulated / (wall - botWall);
  state.counters["bot_share_pct"] = botWall / wall * 100.0;
  state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WholeLevel)
    ->ArgName("level")
    ->DenseRange(1, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

// A fresh engine with every scene registered, as the game starts (not timed).
struct FreshEngine {
  FreshEngine() {
    bench::resetGameState();
    store::setCurrent(store::makeMemoryStore());
    engine = std::make_unique<engine::Engine>(engine::EngineOptions{});
    content::registerAll(*engine);
  }
  ~FreshEngine() {
    engine.reset();
    bench::resetGameState();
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
  return bench::runQuietly(argc, argv);
}
