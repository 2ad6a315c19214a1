// Per-picture cost of the X-ray belt chain (tracker, bag cutter, bag frame)
// on two 1920 x 1080 views of a belt with bags scrolling 8 pixels per
// picture, beside a memcpy of the two pictures timed in the same loop.
// Counters: x_memcpy (chain over copy), x_cutbag (chain over the cutter's
// share of the same loop), frame_us (the bag frame alone, microseconds).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/loader_inputs.h"
#include "qv_test/xray_bag_belt.h"
#include "qvivs_sdk.h"
#include "subfunc_registry.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kStep = 8;
constexpr int kPictures = 16;

struct ChainBenchNode {
  std::unique_ptr<FuncBase> func;
  std::vector<qvpipe::OperatorDataMap> outputs;
  std::vector<void*> records;

  ChainBenchNode(const char* key, const char* output_key) : func(FindSubfuncFactory(key)()) {
    outputs.resize(2);
    for (auto& map : outputs) {
      records.push_back(func->AllocOutputMem());
      map[output_key] = std::shared_ptr<void>(records.back(), [](void*) {});
    }
  }
  ~ChainBenchNode() {
    outputs.clear();
    for (void* record : records) func->ReleaseOutputMem(record);
  }
};

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void BM_XrayBeltChain1080p(benchmark::State& state) {
  if (QVIVS_SDK_Init() != 0) {
    state.SkipWithError("utility SDK");
    return;
  }
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  {
    qv_test::XrayBagBelt belt(kWidth + kStep * kPictures, kHeight);
    for (int b = 0; b < 6; ++b) {
      const int32_t x0 = 40 + 330 * b;
      belt.AddBag({x0, 150 + 20 * b, x0 + 260, 900 - 20 * b, static_cast<uint8_t>(60 + 10 * b)});
    }
    std::vector<std::vector<qvpipe::OperatorDataMap>> pictures(kPictures);
    for (int i = 0; i < kPictures; ++i) {
      for (int view = 0; view < 2; ++view) {
        qv_test::LoaderInput input;
        input.Put("frame", belt.Picture(kStep * (kPictures - i), kWidth, view), "src");
        pictures[i].push_back(input.map());
      }
    }
    ChainBenchNode track("SUBFUNC_XRAY_TRACK", "track.oc_out");
    ChainBenchNode cutbag("SUBFUNC_XRAY_CUTBAG", "cutbag.od_out");
    ChainBenchNode frame("SUBFUNC_XRAY_FRAME", "frame.od_out");
    std::vector<uint8_t> from(static_cast<size_t>(kWidth) * kHeight * 2, 1), to(from.size());
    double chain_seconds = 0.0, cut_seconds = 0.0, frame_seconds = 0.0, copy_seconds = 0.0;
    int next = 0;
    for (auto _ : state) {
      std::vector<qvpipe::OperatorDataMap> inputs = pictures[next];
      const auto start = Clock::now();
      track.func->Run(inputs, track.outputs);
      for (int view = 0; view < 2; ++view) {
        inputs[view]["track.oc_out"] = track.outputs[view].begin()->second;
      }
      const auto cut_start = Clock::now();
      cutbag.func->Run(inputs, cutbag.outputs);
      const auto cut_end = Clock::now();
      for (int view = 0; view < 2; ++view) {
        inputs[view]["cutbag.od_out"] = cutbag.outputs[view].begin()->second;
      }
      frame.func->Run(inputs, frame.outputs);
      benchmark::ClobberMemory();
      const auto copy_start = Clock::now();
      std::memcpy(to.data(), from.data(), to.size());
      benchmark::DoNotOptimize(to.data());
      benchmark::ClobberMemory();
      const auto copy_end = Clock::now();
      chain_seconds += Seconds(start, copy_start);
      cut_seconds += Seconds(cut_start, cut_end);
      frame_seconds += Seconds(cut_end, copy_start);
      copy_seconds += Seconds(copy_start, copy_end);
      next = (next + 1) % kPictures;
    }
    if (copy_seconds > 0.0) state.counters["x_memcpy"] = chain_seconds / copy_seconds;
    if (cut_seconds > 0.0) state.counters["x_cutbag"] = chain_seconds / cut_seconds;
    if (state.iterations() > 0) {
      state.counters["frame_us"] = frame_seconds * 1e6 / static_cast<double>(state.iterations());
    }
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_XrayBeltChain1080p)->Unit(benchmark::kMillisecond);

}  // namespace
