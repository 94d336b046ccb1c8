// The main of a benchmark program that plays game or kit code: quiet logs for the whole program
// and every module's process state as at a fresh launch (a memory store), then the benchmarks
// the command line selects.
#pragma once

#include <benchmark/benchmark.h>

#include "platform/engine/log.h"
#include "platform/engine/process_state.h"

namespace bench {

inline int runQuietly(int argc, char** argv) {
  engine::QuietConsole quiet;
  engine::resetProcessState();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
