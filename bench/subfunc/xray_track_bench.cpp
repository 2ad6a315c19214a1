// Per-frame cost of the X-ray motion tracker on a 1080p grey picture that
// moves 5 pixels a frame (the gradient grid and the two matches against the
// base and the last frame), beside a memcpy of the same picture timed in
// the same loop. Counter: x_memcpy, the frame's time over the copy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/xray_inputs.h"
#include "qvivs_sdk.h"
#include "subfunc_registry.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int kPictures = 12;

void BM_XrayTrackFrame1080p(benchmark::State& state) {
  if (QVIVS_SDK_Init() != 0) {
    state.SkipWithError("utility SDK");
    return;
  }
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  {
    std::unique_ptr<FuncBase> track(FindSubfuncFactory("SUBFUNC_XRAY_TRACK")());
    void* record = track->AllocOutputMem();
    qvpipe::OperatorDataMap output;
    output["track.oc_out"] = std::shared_ptr<void>(record, [](void*) {});
    // A ride of kPictures frames, 5 pixels apart, played over and over: the
    // jump back is one unusual frame in every kPictures.
    const qv_test::XrayBelt belt(kWidth + 5 * kPictures, kHeight, 7);
    std::vector<qv_test::LoaderInput> inputs(kPictures);
    for (int i = 0; i < kPictures; ++i) {
      inputs[i].Put("frame", qv_test::XrayGreyPicture(kWidth, kHeight, belt.Window(5 * i, kWidth)));
    }
    std::vector<uint8_t> from(static_cast<size_t>(kWidth) * kHeight, 1), to(from.size());
    double frame_seconds = 0.0, copy_seconds = 0.0;
    int next = 0;
    for (auto _ : state) {
      const auto start = Clock::now();
      track->Process(inputs[next].map(), output);
      benchmark::ClobberMemory();
      const auto copy_start = Clock::now();
      std::memcpy(to.data(), from.data(), to.size());
      benchmark::DoNotOptimize(to.data());
      benchmark::ClobberMemory();
      const auto copy_end = Clock::now();
      frame_seconds += std::chrono::duration<double>(copy_start - start).count();
      copy_seconds += std::chrono::duration<double>(copy_end - copy_start).count();
      next = (next + 1) % kPictures;
    }
    if (copy_seconds > 0.0) state.counters["x_memcpy"] = frame_seconds / copy_seconds;
    output.clear();
    track->ReleaseOutputMem(record);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_XrayTrackFrame1080p)->Unit(benchmark::kMillisecond);

}  // namespace
