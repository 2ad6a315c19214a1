// Dilation of a 1920x1080 8U image with square windows of 3, 7 and 15
// through the public call (argument "unit": the preferred unit type; -1: a
// separable running-extreme loop over the same data), beside a memcpy of
// the same traffic (counter "x_memcpy"); the NEON unit's dilation and
// erosion against the plain kernel ("neon/plain", "neon/memcpy"); and a
// one-stage copy through the row filter engine against memcpy (the
// engine's own overhead).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "algutils/DilateErode_arm.h"
#include "algutils/DilateErode_c.h"
#include "algutils/RowFilterEngine.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Each benchmark here builds and fills its buffers first and hands a lambda with just the filter
// call to a shared runner, so setup stays out of the timing. BM_Dilate branches on its unit
// argument: a negative one runs SeparableMax with a scratch plane, another steers the handle with
// Prefer and goes through the public call. BM_ArmDilateErode takes two units from one handle and
// runs their kernels on a shared source with separate destinations. BM_RowFilterEngineCopy needs
// no handle: it describes one stage around RowFilterCopyStage, calls Create once and then times
// Run.
constexpr int kWidth = 1920, kHeight = 1080;

// Row maxima, then column maxima, each over a clipped window of `k`.
void SeparableMax(const uint8_t* src, uint8_t* row_max, uint8_t* dst, int k) {
  // The window is 2r + 1 samples wide: k = 7 gives r = 3 and seven samples. Window sizes are
  // expected to be odd, since k = 4 would give r = 2 and five samples.
  const int r = k / 2;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Zero is the lowest byte value, so it cannot win over a real sample.
      uint8_t m = 0;
      // Clipping gives the same maximum as padding the picture with zeros. With r = 3, x = 0 looks
      // at columns 0 to 3.
      for (int d = std::max(0, x - r); d <= std::min(kWidth - 1, x + r); ++d)
        m = std::max(m, src[y * kWidth + d]);
      row_max[y * kWidth + x] = m;
    }
  // The column pass reads row maxima up to r rows below y, so the row pass has to be complete
  // before it starts.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t m = 0;
      for (int d = std::max(0, y - r); d <= std::min(kHeight - 1, y + r); ++d)
        m = std::max(m, row_max[d * kWidth + x]);
      dst[y * kWidth + x] = m;
    }
}

void BM_Dilate(benchmark::State& state) {
  const int unit = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor src({kHeight, kWidth}, QVOP_MATRIX_8U);
  Tensor dst({kHeight, kWidth}, QVOP_MATRIX_8U);
  // The fixed seed gives the same picture on every run, which keeps timings comparable.
  std::mt19937 rng(15u);
  // About one pixel in 64 is white. A 3 x 3 window mostly sees none, while a 15 x 15 one covers
  // 225 pixels and holds about 3.5 on average.
  for (size_t i = 0; i < src.bytes(); ++i) src.data<uint8_t>()[i] = rng() % 64 == 0 ? 255 : 0;
  if (unit < 0) {
    // The scratch plane is allocated once out here so that the loop is not charged for it.
    std::vector<uint8_t> rows(src.bytes());
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), src.bytes(), [&] {
      SeparableMax(src.data<uint8_t>(), rows.data(), dst.data<uint8_t>(), k);
      benchmark::DoNotOptimize(dst.data<uint8_t>());
    });
    return;
  }
  // A unit that cannot be selected ends the run with an error, so no figure appears under the
  // wrong unit's name.
  if (!scope.Prefer(algutils::Op::DilateErode, unit)) {
    state.SkipWithError("no such unit");
    return;
  }
  qvivs_alg_utils_dilate_erode_param_tag ctrl{};
  ctrl.kernel_x = k;
  ctrl.kernel_y = k;
  ctrl.point_x = -1;
  ctrl.point_y = -1;
  void* s[1] = {src.matrix()};
  void* d[1] = {dst.matrix()};
  qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), src.bytes(), [&] {
    // A refused call returns early and would look very fast, hence the error instead of a figure.
    if (QVIVS_ALG_Utils_Dilate(scope.handle(), s, 1, d, &ctrl) != 0) state.SkipWithError("refused");
  });
}
BENCHMARK(BM_Dilate)
    ->ArgNames({"unit", "k"})
    ->ArgsProduct({{-1, 0, 1}, {3, 7, 15}})
    ->Unit(benchmark::kMillisecond);

void BM_ArmDilateErode(benchmark::State& state) {
  const int dilate = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  HandleScope scope(state);
  AlgUtilsACCUnit* arm = arm_bench::UnitOf(scope, algutils::kUnitTypeNeon);
  AlgUtilsACCUnit* plain = arm_bench::UnitOf(scope, algutils::kUnitTypePlain);
  if (arm == nullptr || plain == nullptr) {
    state.SkipWithError("no units");
    return;
  }
  Tensor src({kHeight, kWidth}, QVOP_MATRIX_8U);
  Tensor neon_dst({kHeight, kWidth}, QVOP_MATRIX_8U);
  Tensor plain_dst({kHeight, kWidth}, QVOP_MATRIX_8U);
  std::mt19937 rng(16u);
  // Dense noise over the full byte range, unlike the sparse white dots of BM_Dilate.
  for (size_t i = 0; i < src.bytes(); ++i) src.data<uint8_t>()[i] = static_cast<uint8_t>(rng());
  qvivs_alg_utils_dilate_erode_param_tag ctrl{};
  ctrl.kernel_x = k;
  ctrl.kernel_y = k;
  ctrl.point_x = -1;
  ctrl.point_y = -1;
  void* s[1] = {src.matrix()};
  void* n[1] = {neon_dst.matrix()};
  void* p[1] = {plain_dst.matrix()};
  arm_bench::RunNeonAgainstPlain(
      state, src.bytes(), neon_dst.bytes(),
      [&] { return algutils::DilateErode_arm(*arm, s, 1, n, &ctrl, dilate); },
      [&] { return algutils::DilateErode_c(*plain, s, 1, p, &ctrl, dilate); });
}
BENCHMARK(BM_ArmDilateErode)
    ->ArgNames({"dilate", "k"})
    ->ArgsProduct({{1, 0}, {3, 7, 15}})
    ->Unit(benchmark::kMillisecond);

// Copies n elements of row y starting at column x. The column serves directly as a byte offset,
// which holds because the elements are one byte wide.
void RowFilterCopyStage(const algutils::RowFilterRowSet* in, const algutils::RowFilterRowSet* out,
                        int32_t x, int32_t y, int32_t n, void* /*user*/) {
  std::memcpy(out[0][y] + x, in[0][y] + x, static_cast<size_t>(n));
}

void BM_RowFilterEngineCopy(benchmark::State& state) {
  std::vector<uint8_t> src(static_cast<size_t>(kWidth) * kHeight, 7), dst(src.size());
  algutils::RowFilterStageDesc stage;
  stage.callback = &RowFilterCopyStage;
  stage.granularity = 64;
  stage.inputs.push_back({1, 1, 1, 0, 0, algutils::ROW_BORDER_REPLICATE, nullptr});
  stage.output_element_sizes.push_back(1);
  algutils::RowFilterEngine engine;
  // Create stays outside the timed lambda, so the figure covers Run alone.
  engine.Create(&stage, 1);
  const void* in[1] = {src.data()};
  void* out[1] = {dst.data()};
  // Rows are packed without padding, so the step in bytes equals the width.
  const int32_t step = kWidth;
  qv_bench::RunAgainstMemcpy(state, src.size(), dst.size(), src.size(), [&] {
    if (engine.Run(in, &step, 1, out, &step, 1, kWidth, kHeight) != 0)
      state.SkipWithError("refused");
  });
}
BENCHMARK(BM_RowFilterEngineCopy)->Unit(benchmark::kMillisecond);

}  // namespace
