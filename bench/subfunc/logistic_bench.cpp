// Per-frame paths of the logistics sub-functions, each beside reference
// work on the same bytes timed in the same loop:
// - one fence frame with six regions on a 512 x 512 mask, against one
//   compare-count pass over the mask (x_count_pass) and a memcpy of the
//   mask (x_memcpy);
// - PerspectiveWithH of four points, against the transform call alone on
//   ready matrices (x_transform_only) and a memcpy of the points
//   (x_memcpy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "alg_module_log.h"
#include "qvivs_alg_utils.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "qvop_nnx_platform_config.h"
#include "records/qvivs_rule_cfg.h"
#include "records/qvpipe_payload_records.h"
#include "subfunc_logistic/qvocr_logistic_utils.h"
#include "subfunc_logistic/subfunc_logistic_fence.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSide = 512;
// One byte per pixel, 262144 in all. The cast makes the multiplication run in size_t.
constexpr size_t kMaskBytes = static_cast<size_t>(kSide) * kSide;

double Seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void BM_LogisticFenceFrame6Regions(benchmark::State& state) {
  QVIVS_SDK_Init();
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  logistic_fence::SubfuncLogisticFence fence;
  fence.ReadConfig("{}");
  std::vector<qvivs_parcel_region_t> regions(6);
  // Each region is an upright strip 200 units wide, placed every 170 units, so neighbours overlap
  // by 30. The last would run from 850 to 1050 and is cut at 1024. Region 1 has the corners (170,
  // 0), (370, 40), (370, 1000) and (170, 1024), with slanted top and bottom edges.
  for (int i = 0; i < 6; ++i) {
    qvivs_parcel_region_t& r = regions[static_cast<size_t>(i)];
    r.direction = i + 1;
    // Rule points lie in the 0..1024 grid.
    const int16_t x0 = static_cast<int16_t>(i * 170);
    const int16_t x1 = static_cast<int16_t>(std::min(i * 170 + 200, 1024));
    r.polygon.point_num = 4;
    r.polygon.points[0] = {x0, 0};
    r.polygon.points[1] = {x1, 40};
    r.polygon.points[2] = {x1, 1000};
    r.polygon.points[3] = {x0, 1024};
  }
  // The rule is a chain of raw pointers from list to rule to func to regions. All of them are
  // locals that stay alive until the function returns, and region_num has to agree with the length
  // of the vector.
  qvivs_rule_func_parcel_t func{};
  func.func_type = QVIVS_FUNC_TYPE_LOGISTICAL_PARCEL;
  func.region_num = 6;
  func.regions = regions.data();
  TbaRule rule{};
  rule.subfunc.function_info_ptr[0] = &func;
  TbaRuleList list{};
  list.rule = &rule;
  list.rule_num = 1;
  // Hands over the rule before the first Process call, so that the timed frames run with the six
  // regions.
  fence.Control(16, &list);
  std::vector<uint8_t> labels(kMaskBytes), painted(kMaskBytes), copy(kMaskBytes);
  for (size_t p = 0; p < kMaskBytes; ++p) {
    // Marks about a third of the pixels in a repeatable pattern. With a 64-bit size_t, pixels 0, 1
    // and 2 become 1 (for p = 1 the shifted product is 20737779, a multiple of 3) and pixel 3
    // becomes 0.
    labels[p] = (p * 2654435761u >> 7) % 3 == 0 ? 1 : 0;
    // Cycles through 0..6, so the test for 3 in the reference pass matches one pixel in seven
    // before the label is considered.
    painted[p] = static_cast<uint8_t>(p % 7);
  }
  qvpipe_seg_mask_t mask{};
  // A stride equal to the width leaves no padding between rows, so kMaskBytes covers the whole
  // mask in one run.
  mask.width = mask.height = mask.stride = kSide;
  mask.data = labels.data();
  qvpipe_output_os_t os{};
  os.mask = &mask;
  void* record = fence.AllocOutputMem();
  qvpipe::OperatorDataMap input, output;
  input["seg.os_out"] = std::shared_ptr<void>(&os, [](void*) {});
  output["fence.func_out"] = std::shared_ptr<void>(record, [](void*) {});
  double frame = 0, count_pass = 0, cpy = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(fence.Process(input, output));
    const auto t1 = Clock::now();
    int32_t count = 0;
    // The reference pass reads both byte arrays once and adds 0 or 1 per pixel. Passing the count
    // to DoNotOptimize afterwards keeps the loop from being removed.
    for (size_t p = 0; p < kMaskBytes; ++p) count += (painted[p] == 3 && labels[p] != 0) ? 1 : 0;
    benchmark::DoNotOptimize(count);
    const auto t2 = Clock::now();
    std::memcpy(copy.data(), labels.data(), kMaskBytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    frame += Seconds(t0, t1);
    count_pass += Seconds(t1, t2);
    cpy += Seconds(t2, t3);
  }
  // Shows how many regions the fence holds, so a reader can check that the ratios were measured
  // with all six.
  state.counters["regions"] = fence.region_num();
  state.counters["x_count_pass"] = frame / count_pass;
  state.counters["x_memcpy"] = frame / cpy;
  fence.ReleaseOutputMem(record);
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_LogisticFenceFrame6Regions);

// Times the whole helper and then the bare transform on matrices prepared once outside the loop.
// The ratio shows what the helper's own work adds to the call: a value near 1 means little.
void BM_LogisticPerspectiveWithH4Points(benchmark::State& state) {
  QVIVS_SDK_Init();
  qvop_nnx_platform_config_t platform{};
  platform.size = sizeof(platform);
  platform.platform_type = 39;
  qvivs_alg_utils_create_param_tag param{};
  param.platform_config = &platform;
  void* handle = nullptr;
  // At this point only the SDK has been set up, so the early return has nothing else to undo; the
  // matrices are created further down.
  if (QVIVS_ALG_Utils_Create(&handle, &param) != 0) {
    state.SkipWithError("no algorithm-utility handle");
    QVIVS_SDK_DeInit();
    return;
  }
  qvop_matrix_t h = nullptr, src = nullptr, dst = nullptr;
  QVOP_Matrix_Create(&h, 3, 3, 0, QVOP_MATRIX_32FC1, nullptr, nullptr, 0);
  // One row of four two-channel floats, that is, eight consecutive values x0, y0, x1, y1 and so
  // on.
  QVOP_Matrix_Create(&src, 1, 4, 0, QVOP_MATRIX_32FC2, nullptr, nullptr, 0);
  QVOP_Matrix_Create(&dst, 1, 4, 0, QVOP_MATRIX_32FC2, nullptr, nullptr, 0);
  // Row-major order, read as values[r * 3 + c]. The nonzero third row makes the divisor vary from
  // point to point: (100, 100) gives w = 0.01 + 0.02 + 1 = 1.03, x = 115 / 1.03 = 111.65 and y =
  // 87 / 1.03 = 84.47.
  const float values[9] = {1.1f, 0.02f, 3, 0.01f, 0.9f, -4, 0.0001f, 0.0002f, 1};
  QVOP_Matrix_Write(h);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) *static_cast<float*>(QVOP_Matrix_Ptr(h, r, c)) = values[r * 3 + c];
  QVOP_Matrix_Write(src);
  auto* points = static_cast<float*>(QVOP_Matrix_Ptr(src, 0, 0));
  const float corners[8] = {100, 100, 900, 120, 950, 800, 50, 780};
  std::memcpy(points, corners, sizeof(corners));
  qvivs_image_region_t in{};
  // The helper gets the same four corners as the bare call. They are whole numbers, so the cast to
  // int16_t loses nothing.
  in.point_num = 4;
  for (int i = 0; i < 4; ++i)
    in.points[i] = {static_cast<int16_t>(corners[2 * i]), static_cast<int16_t>(corners[2 * i + 1])};
  qvivs_image_region_t out{}, copy{};
  double full = 0, call = 0, cpy = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(PerspectiveWithH(handle, h, &in, &out));
    const auto t1 = Clock::now();
    // The transform takes arrays of matrices; each array here has one entry, matching the count of
    // 1.
    void* s[1] = {src};
    void* m[1] = {h};
    void* d[1] = {dst};
    benchmark::DoNotOptimize(QVIVS_ALG_Utils_PerspectiveTransform(handle, s, 1, m, d));
    const auto t2 = Clock::now();
    // Copies just the size of the count and the four points in use, not the full region record.
    std::memcpy(&copy, &in, sizeof(int32_t) + 4 * sizeof(qvivs_image_point_t));
    benchmark::DoNotOptimize(&copy);
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    full += Seconds(t0, t1);
    call += Seconds(t1, t2);
    cpy += Seconds(t2, t3);
  }
  state.counters["x_transform_only"] = full / call;
  state.counters["x_memcpy"] = full / cpy;
  // Teardown runs from the matrices to the utility handle and then to the SDK, the reverse of the
  // set-up.
  QVOP_Matrix_Destroy(h);
  QVOP_Matrix_Destroy(src);
  QVOP_Matrix_Destroy(dst);
  QVIVS_ALG_Utils_Destroy(handle);
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_LogisticPerspectiveWithH4Points);

}  // namespace
