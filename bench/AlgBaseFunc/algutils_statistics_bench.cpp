// What the statistics recorder costs per kernel call: off (both intervals
// 0), counting only, and timing with averages; and one stop-watch interval.
#include <benchmark/benchmark.h>

#include "alg_module_log.h"
#include "algutils/AlgUtilsPlatform.h"
#include "algutils/stopwatch.h"
#include "qvivs_alg_utils.h"
#include "qvivs_sdk.h"

namespace {

// Statistics lines are written whatever the level: drop them.
int DropLine(void*, int, const char*, va_list) { return 0; }

void BM_FlushRunStatistic(benchmark::State& state) {
  // The handle's own memory handle needs a started SDK.
  if (QVIVS_SDK_Init() != 0) {
    state.SkipWithError("SDK start failed");
    return;
  }
  alg_basefunc_log_write_cb_s drop{&DropLine, nullptr};
  AlgBaseFunc_RegisterLogWriteCb(&drop);
  qvop_nnx_platform_config_t config{};
  config.size = sizeof(config);
  qvivs_alg_utils_create_param_tag param{};
  param.platform_config = &config;
  param.name = "bench";
  param.run_stat = static_cast<int32_t>(state.range(0));
  param.time_avgnum = static_cast<int32_t>(state.range(1));
  void* handle = nullptr;
  if (QVIVS_ALG_Utils_Create(&handle, &param) != 0) {
    state.SkipWithError("no handle");
    QVIVS_SDK_DeInit();
    return;
  }
  auto* platform = static_cast<AlgUtilsPlatform*>(static_cast<IAlgUtils*>(handle));
  AlgUtilsACCUnit* unit = platform->units().front().get();
  for (auto _ : state) {
    if (platform->time_avg_interval() != 0) platform->set_call_start_ms(AlgUtilsPlatform::NowMs());
    platform->flush_run_statistic(unit, 26);
  }
  QVIVS_ALG_Utils_Destroy(handle);
  AlgBaseFunc_RegisterLogWriteCb(nullptr);
  QVIVS_SDK_DeInit();
}
// {call-statistics interval, timing interval}: off; a table every 1000
// calls; averages every 1000 calls.
BENCHMARK(BM_FlushRunStatistic)->Args({0, 0})->Args({1000, 0})->Args({0, 1000});

void BM_StopwatchInterval(benchmark::State& state) {
  alignas(16) char cost[AlgUtilsPlatform::kCostTextSize] = {};
  for (auto _ : state) {
    algutils::stopwatch_start(cost, sizeof(cost));
    algutils::stopwatch_stop(cost, sizeof(cost));
    benchmark::DoNotOptimize(cost);
  }
}
BENCHMARK(BM_StopwatchInterval);

}  // namespace
