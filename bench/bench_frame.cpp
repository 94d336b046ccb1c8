// One engine frame of a running level as a share of the 16.7 ms budget of a 60 Hz display.
//
// The game starts from the loading scene with level N saved and the bot playing; once the run
// is under way (the start stroke made, no panel up) each 1/60 s engine frame is timed on its
// own: input, physics steps, every update, animators, scheduled calls, routines, end of frame.
// The bot's thinking between frames is not timed. When the level ends the next game starts
// (untimed) and the timing carries on in its run.
// Reports the mean frame's share of the budget, the 99th percentile's and the worst frame's,
// beside the goals (mean at most 0.25%, 99th percentile at most 0.5%). Levels 1 to 3 and 30,
// the longest (632 objects).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/game_run.h"

namespace {

using bench::Clock;
using bench::GameRun;
using bench::secondsSince;

// A game whose run is under way.
std::unique_ptr<GameRun> runningGame(int level) {
  auto run = std::make_unique<GameRun>(level);
  while (!run->running())
    if (!run->frame() || run->frames() > 60 * 60) return nullptr;
  return run;
}

void BM_LevelFrame(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  auto run = runningGame(level);
  if (!run) {
    state.SkipWithError("the level never got under way");
    return;
  }
  double total = 0, worst = 0;
  int64_t timed = 0, games = 1;
  std::vector<double> times;
  times.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    auto t0 = Clock::now();
    run->engineFrame();
    double s = secondsSince(t0);
    state.SetIterationTime(s);
    total += s;
    worst = std::max(worst, s);
    times.push_back(s);
    ++timed;
    if (!run->botTurn() || !run->running()) {
      run.reset();
      run = runningGame(level);
      ++games;
      if (!run) {
        state.SkipWithError("the level never got under way");
        return;
      }
    }
  }
  if (timed == 0) return;
  state.counters["us_per_frame"] = total / static_cast<double>(timed) * 1e6;
  state.counters["share_of_16.7ms_pct"] =
      total / static_cast<double>(timed) / bench::kFrameBudgetSeconds * 100.0;
  state.counters["worst_share_pct"] = worst / bench::kFrameBudgetSeconds * 100.0;
  std::sort(times.begin(), times.end());
  const double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  state.counters["p99_share_pct"] = p99 / bench::kFrameBudgetSeconds * 100.0;
  state.counters["goal_mean_pct"] = 0.25;
  state.counters["goal_p99_pct"] = 0.5;
  state.counters["games"] = static_cast<double>(games);
}
BENCHMARK(BM_LevelFrame)
    ->ArgName("level")
    ->DenseRange(1, 3)
    ->Arg(30)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(3000);

}  // namespace

int main(int argc, char** argv) {
  return bench::runQuietly(argc, argv);
}
