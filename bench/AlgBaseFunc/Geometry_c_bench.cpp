// Transform estimation and point mapping through the public calls
// (argument "unit": the preferred unit type; -1 for the point mapping: a
// plain loop with the same arithmetic), beside a memcpy of the same
// traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Two geometry calls are timed around this one homography, stored row by row. BM_RansacHomography
// projects random points through it, spoils some of the pairs and times the search for the matrix.
// BM_PerspectiveTransform narrows it to float and times the mapping of many points, by an inline
// loop or by the public call. Both fill their tensors before the timing starts.
const double kH[9] = {1.2, 0.1, 30, -0.05, 0.9, 12, 0.0004, -0.0002, 1};

// 200 pairs through kH, 30% of them moved away.
void BM_RansacHomography(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  if (!scope.Prefer(algutils::Op::EstimateTransform, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  constexpr int kPairs = 200;
  Tensor src({1, kPairs}, QVOP_MATRIX_32FC2);
  Tensor dst({1, kPairs}, QVOP_MATRIX_32FC2);
  Tensor M({3, 3}, QVOP_MATRIX_64F);
  std::mt19937 rng(8u);
  std::uniform_real_distribution<float> coordinate(0, 500);
  float* s = src.data<float>();
  float* d = dst.data<float>();
  for (int i = 0; i < kPairs; ++i) {
    const float x = coordinate(rng), y = coordinate(rng);
    // With both coordinates between 0 and 500, w stays between 0.9 and 1.2, so the divisions below
    // need no guard.
    const double w = kH[6] * x + kH[7] * y + kH[8];
    s[2 * i] = x;
    s[2 * i + 1] = y;
    // The point (100, 100) has w = 1.02 and lands at 160 / 1.02 = 156.9 and 97 / 1.02 = 95.1.
    d[2 * i] = static_cast<float>((kH[0] * x + kH[1] * y + kH[2]) / w);
    d[2 * i + 1] = static_cast<float>((kH[3] * x + kH[4] * y + kH[5]) / w);
    // The first three of every ten pairs become outliers, 60 in all: x moves by 50 to 550 while y
    // stays. The extra draw also advances the generator, so changing this share changes the points
    // that follow.
    if (i % 10 < 3) d[2 * i] += 50 + coordinate(rng);
  }
  qvivs_alg_utils_estimate_transform_param_tag param{};
  param.method = QVIVS_ALG_UTILS_ESTIMATE_METHOD_RANSAC;
  // Both point sets count as input, while the output is just the nine doubles of M.
  qv_bench::RunAgainstMemcpy(state, src.bytes() + dst.bytes(), M.bytes(), src.bytes(), [&] {
    if (QVIVS_ALG_Utils_EstimateTransform(scope.handle(), src.matrix(), dst.matrix(), nullptr,
                                          M.matrix(), &param) != 0)
      state.SkipWithError("refused");
  });
}
BENCHMARK(BM_RansacHomography)->ArgName("unit")->Arg(0)->Unit(benchmark::kMillisecond);

void BM_PerspectiveTransform(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  constexpr int kPoints = 100000;
  Tensor src({1, kPoints}, QVOP_MATRIX_32FC2);
  Tensor dst({1, kPoints}, QVOP_MATRIX_32FC2);
  Tensor M({3, 3}, QVOP_MATRIX_32F);
  float* m = M.data<float>();
  for (int k = 0; k < 9; ++k) m[k] = static_cast<float>(kH[k]);
  float* s = src.data<float>();
  // Coordinates run through 0 to 976 and repeat, which keeps w between about 0.8 and 1.4.
  for (int i = 0; i < 2 * kPoints; ++i) s[i] = static_cast<float>(i % 977);
  // The loop is handled before Prefer because -1 names no unit.
  if (state.range(0) < 0) {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), src.bytes(), [&] {
      float* d = dst.data<float>();
      for (int i = 0; i < kPoints; ++i) {
        const float x = s[2 * i], y = s[2 * i + 1];
        const float w = m[6] * x + m[7] * y + m[8];
        // A w within float epsilon of zero gives inv = 0 and maps the point to (0, 0) instead of
        // dividing by almost nothing. The points above do not reach that case, yet the test's cost
        // belongs to the loop.
        const float inv = w > 1.1920929e-07f || w < -1.1920929e-07f ? 1.0f / w : 0.0f;
        d[2 * i] = (m[0] * x + m[1] * y + m[2]) * inv;
        d[2 * i + 1] = (m[3] * x + m[4] * y + m[5]) * inv;
      }
    });
    return;
  }
  if (!scope.Prefer(algutils::Op::PerspectiveTransform, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  void* sl[1] = {src.matrix()};
  void* ml[1] = {M.matrix()};
  void* dl[1] = {dst.matrix()};
  qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), src.bytes(), [&] {
    QVIVS_ALG_Utils_PerspectiveTransform(scope.handle(), sl, 1, ml, dl);
  });
}
BENCHMARK(BM_PerspectiveTransform)->ArgName("unit")->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
