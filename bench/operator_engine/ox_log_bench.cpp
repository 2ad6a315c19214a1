// Cost of an engine log line below the module's level (the common case on
// every per-object path) against an empty loop of the same count.
#include <benchmark/benchmark.h>

#include "engine/ox_log.h"

namespace {

void BM_EmptyLoop(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    ++value;
  }
}
BENCHMARK(BM_EmptyLoop);

void BM_SuppressedDebugLine(benchmark::State& state) {
  const int previous = AlgBaseFunc_SetLogLevel(OX_LOG_MODULE, ALG_LOG_WARNING);
  int value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    OX_LOGD("object %d of %s\n", value, "batch");
    ++value;
  }
  AlgBaseFunc_SetLogLevel(OX_LOG_MODULE, previous);
}
BENCHMARK(BM_SuppressedDebugLine);

}  // namespace
