// Per-frame cost of the X-ray impenetrable-region search on a 1080p NV12
// picture with five search regions (and on the whole picture), beside a
// memcpy of the picture's bytes timed in the same loop. Counter: x_memcpy,
// the frame's time over the copy's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "qv_test/xray_filter_inputs.h"
#include "qvivs_sdk.h"
#include "qvop_nnx_platform_config.h"
#include "subfunc_registry.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

// Grey with dark and marking-coloured patches scattered over it.
void PaintPatches(qv_test::Nv12Picture* picture) {
  // The fixed seed gives the five-region run and the whole-picture run the same patches.
  std::mt19937 random(7);
  // Corners stay 40 pixels away from the far edges and sides are at most 36, so no patch leaves
  // the picture: the rightmost possible end is 1880 + 36 = 1916.
  std::uniform_int_distribution<int32_t> x(0, kWidth - 40);
  std::uniform_int_distribution<int32_t> y(0, kHeight - 40);
  std::uniform_int_distribution<int32_t> side(3, 36);
  for (int i = 0; i < 60; ++i) {
    const int32_t x0 = x(random);
    const int32_t y0 = y(random);
    const int32_t w = side(random);
    const int32_t h = side(random);
    // Patches alternate: the 30 even ones get luma 0 and keep the grey chroma, the 30 odd ones get
    // luma 84 and their own chroma.
    picture->FillLuma(x0, y0, x0 + w, y0 + h, i % 2 == 0 ? 0 : 84);
    if (i % 2 == 1) {
      // NV12 shares one chroma pair among 2 x 2 pixels, so a step of two in both directions is
      // enough.
      for (int32_t yy = y0; yy < y0 + h; yy += 2)
        for (int32_t xx = x0; xx < x0 + w; xx += 2) picture->SetChroma(xx, yy, 250, 100);
    }
  }
}

// The matrices and buffers take their memory from the utility SDK.
struct SdkScope {
  SdkScope() { QVIVS_SDK_Init(); }
  ~SdkScope() { QVIVS_SDK_DeInit(); }
};

// Times Process on one painted picture. Without regions no "od_out" input is put in at all, and
// that absence is the only difference between the two benchmarks.
void RunImpenetrable(benchmark::State& state, bool with_regions) {
  // Declared first so that it is destroyed last: the sub-function and the picture give up their
  // memory while the SDK is still running.
  const SdkScope sdk;
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  std::unique_ptr<FuncBase> func(FindSubfuncFactory("SUBFUNC_XRAY_IMPENETRABLE")());
  func->ReadConfig(R"({"alg_params": {"max_obj_num": 255}})");
  qvop_nnx_platform_config_t platform{};
  platform.size = sizeof(platform);
  platform.platform_type = 39;
  // The parameters are linked by raw pointers, block to base to platform. All three are locals of
  // this function, so they stay valid through the whole timed loop.
  qvpipe_create_base_tag base{};
  base.platform_config_ptr = &platform;
  qvpipe_create_func_ocr_tag block{};
  block.base = &base;
  void* record = func->AllocOutputMem();
  if (func->SetCreateParams(&block) != 0 || record == nullptr) {
    state.SkipWithError("no sub-function");
    return;
  }
  qvpipe::OperatorDataMap output;
  output["filter.od_out"] = std::shared_ptr<void>(record, [](void*) {});
  qv_test::Nv12Picture picture(kWidth, kHeight, 128, 128, 128);
  PaintPatches(&picture);
  qv_test::LoaderInput input;
  input.Put("frame", picture.record());
  if (with_regions) {
    std::vector<qvpipe_od_object_t> regions;
    for (int16_t i = 0; i < 5; ++i) {
      // Regions are 360 wide and start 380 apart, which leaves 20-pixel gaps: the lefts are 0,
      // 380, 760, 1140 and 1520, and the last one ends at 1880, inside the 1920 width.
      const auto left = static_cast<int16_t>(i * 380);
      regions.push_back(
          qv_test::XrayObject({left, 100, static_cast<int16_t>(left + 360), 980}, 1, 1));
    }
    input.Put("od_out", qv_test::XrayOdRecord(regions, 54));
  }
  // NV12 has a full luma plane and half as many chroma bytes: 1920 x 1080 x 3 / 2 = 3,110,400.
  const size_t bytes = static_cast<size_t>(kWidth) * kHeight * 3 / 2;
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  double frame_seconds = 0.0, copy_seconds = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (func->Process(input.map(), output) != 0) state.SkipWithError("process failed");
    benchmark::ClobberMemory();
    const auto copy_start = Clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto copy_end = Clock::now();
    frame_seconds += std::chrono::duration<double>(copy_start - start).count();
    copy_seconds += std::chrono::duration<double>(copy_end - copy_start).count();
  }
  if (copy_seconds > 0.0) state.counters["x_memcpy"] = frame_seconds / copy_seconds;
  // The number of objects in the record after the last frame, which shows that the search had
  // something to find. It has to be read before the record is released below.
  state.counters["objects"] = static_cast<qvpipe_output_od_t*>(record)->num;
  output.clear();
  func->ReleaseOutputMem(record);
}

// Five regions of 360 x 880 cover 1,584,000 of the picture's 2,073,600 pixels, about three
// quarters.
void BM_XrayImpenetrable1080pFiveRegions(benchmark::State& state) { RunImpenetrable(state, true); }
BENCHMARK(BM_XrayImpenetrable1080pFiveRegions)->Unit(benchmark::kMillisecond);

void BM_XrayImpenetrable1080pWholePicture(benchmark::State& state) {
  RunImpenetrable(state, false);
}
BENCHMARK(BM_XrayImpenetrable1080pWholePicture)->Unit(benchmark::kMillisecond);

}  // namespace
