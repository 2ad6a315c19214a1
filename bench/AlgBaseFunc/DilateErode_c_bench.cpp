// Dilation of a 1920x1080 8U image with square windows of 3, 7 and 15
// through the public call (argument "unit": the preferred unit type; -1: a
// separable running-extreme loop over the same data), beside a memcpy of
// the same traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

constexpr int kWidth = 1920, kHeight = 1080;

// Row maxima, then column maxima, each over a clipped window of `k`.
void SeparableMax(const uint8_t* src, uint8_t* row_max, uint8_t* dst, int k) {
  const int r = k / 2;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      uint8_t m = 0;
      for (int d = std::max(0, x - r); d <= std::min(kWidth - 1, x + r); ++d)
        m = std::max(m, src[y * kWidth + d]);
      row_max[y * kWidth + x] = m;
    }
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
  std::mt19937 rng(15u);
  for (size_t i = 0; i < src.bytes(); ++i) src.data<uint8_t>()[i] = rng() % 64 == 0 ? 255 : 0;
  if (unit < 0) {
    std::vector<uint8_t> rows(src.bytes());
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), src.bytes(), [&] {
      SeparableMax(src.data<uint8_t>(), rows.data(), dst.data<uint8_t>(), k);
      benchmark::DoNotOptimize(dst.data<uint8_t>());
    });
    return;
  }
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
    if (QVIVS_ALG_Utils_Dilate(scope.handle(), s, 1, d, &ctrl) != 0) state.SkipWithError("refused");
  });
}
BENCHMARK(BM_Dilate)
    ->ArgNames({"unit", "k"})
    ->ArgsProduct({{-1, 0}, {3, 7, 15}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
