// Per-frame cost of an "od_filter" operator: one process call for a frame
// with three declared outputs and the release of its record when the
// outputs are dropped, beside a bare get and put on a utility-SDK queue
// (the pool's own traffic) and a memcpy of the 128-byte record, timed in
// the same loop. Counters: x_queue and x_memcpy, the frame's time over
// theirs; allocs_per_frame, heap allocations per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "ocr_func.h"
#include "qv_bench/counting_new.h"
#include "qv_bench/ocr_func_node.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "subfunc_registry.h"

namespace {

using Clock = std::chrono::steady_clock;
using DataMaps = std::vector<qvpipe::OperatorDataMap>;

const RegisterSubfuncClass kRegisterBenchPlain("QV_BENCH_PLAIN", &MakeSubfunc<FuncBase>);

void BM_OcrFuncFrameWithThreeOutputs(benchmark::State& state) {
  QVIVS_SDK_Init();
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  qv_test::TempDir dir;
  dir.Write("bench.json", R"({"alg_name": "QV_BENCH_PLAIN"})");
  // Destroyed before the SDK goes.
  auto node = std::make_unique<qv_bench::OcrFuncNode>(dir.path(), "bench.json", 4);
  void* handle = node->handle();
  if (handle == nullptr) {
    state.SkipWithError("create failed");
    node.reset();
    QVIVS_SDK_DeInit();
    return;
  }
  qvivs_sdk_osa_que_create_prm_s que_param{};
  que_param.maxElemCnt = 4;
  std::strncpy(que_param.name, "bench", sizeof(que_param.name) - 1);
  qvivs_sdk_osa_que_hdl que = nullptr;
  QVIVS_SDK_Osa_QueCreate(&que, &que_param);
  int slot = 0;
  QVIVS_SDK_Osa_QuePut(que, &slot, 0);

  DataMaps inputs(1);
  DataMaps outputs(1);
  const char* const names[] = {"filter.func_out", "filter.od_out", "filter.oc_out"};
  std::vector<uint8_t> from(FuncBase::kDefaultRecordSize, 1), to(FuncBase::kDefaultRecordSize);
  double frame_seconds = 0.0, queue_seconds = 0.0, copy_seconds = 0.0;
  uint64_t frame_allocations = 0;
  for (auto _ : state) {
    // The calculator hands the same declared names in every frame.
    for (const char* name : names) outputs[0][name] = nullptr;
    const uint64_t frame_start_allocations = qv_bench::HeapAllocations().load();
    const auto start = Clock::now();
    ocr_func_process(handle, &inputs, &outputs);
    for (auto& entry : outputs[0]) entry.second = nullptr;
    const auto frame_end = Clock::now();
    frame_allocations += qv_bench::HeapAllocations().load() - frame_start_allocations;
    state.PauseTiming();
    const auto queue_start = Clock::now();
    void* got = nullptr;
    QVIVS_SDK_Osa_QueGet(que, &got, -1);
    QVIVS_SDK_Osa_QuePut(que, got, -1);
    const auto copy_start = Clock::now();
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto copy_end = Clock::now();
    state.ResumeTiming();
    frame_seconds += std::chrono::duration<double>(frame_end - start).count();
    queue_seconds += std::chrono::duration<double>(copy_start - queue_start).count();
    copy_seconds += std::chrono::duration<double>(copy_end - copy_start).count();
  }
  if (queue_seconds > 0.0) state.counters["x_queue"] = frame_seconds / queue_seconds;
  if (copy_seconds > 0.0) state.counters["x_memcpy"] = frame_seconds / copy_seconds;
  state.counters["allocs_per_frame"] =
      static_cast<double>(frame_allocations) / static_cast<double>(state.iterations());
  QVIVS_SDK_Osa_QueDelete(que);
  node.reset();
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_OcrFuncFrameWithThreeOutputs);

}  // namespace
