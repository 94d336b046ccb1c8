// The main of a benchmark program that plays game or kit code: quiet logs and a memory store
// for the whole program, then the benchmarks the command line selects.
#pragma once

#include <benchmark/benchmark.h>

#include "platform/engine/log.h"
#include "platform/store/store.h"

namespace bench {

// Quiet logs and a memory store for the whole program.
inline void quietProcess() {
  engine::log::setConsoleEnabled(false);
  store::setCurrent(store::makeMemoryStore());
}

inline int runQuietly(int argc, char** argv) {
  quietProcess();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
