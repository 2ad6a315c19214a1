// Median filter of a 1920x1080 8U image with square windows of 3 and 5
// through the public call (argument "unit": the preferred unit type; -1: a
// sliding-histogram loop over the same data), beside a memcpy of the same
// traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

constexpr int kWidth = 1920, kHeight = 1080;

// Per row, a histogram of the window slid along the row; borders copied.
void HistogramMedian(const uint8_t* src, uint8_t* dst, int k) {
  const int r = k / 2, half = k * k / 2;
  std::memcpy(dst, src, static_cast<size_t>(kWidth) * kHeight);
  for (int y = r; y < kHeight - r; ++y) {
    int histogram[256] = {};
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = 0; dx < k; ++dx) ++histogram[src[(y + dy) * kWidth + dx]];
    for (int x = r; x < kWidth - r; ++x) {
      if (x > r)
        for (int dy = -r; dy <= r; ++dy) {
          --histogram[src[(y + dy) * kWidth + x - r - 1]];
          ++histogram[src[(y + dy) * kWidth + x + r]];
        }
      int count = 0, v = 0;
      while ((count += histogram[v]) <= half) ++v;
      dst[y * kWidth + x] = static_cast<uint8_t>(v);
    }
  }
}

void BM_MedianBlur(benchmark::State& state) {
  const int unit = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor src({kHeight, kWidth}, QVOP_MATRIX_8U);
  Tensor dst({kHeight, kWidth}, QVOP_MATRIX_8U);
  std::mt19937 rng(21u);
  for (size_t i = 0; i < src.bytes(); ++i) src.data<uint8_t>()[i] = static_cast<uint8_t>(rng());
  if (unit < 0) {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), src.bytes(), [&] {
      HistogramMedian(src.data<uint8_t>(), dst.data<uint8_t>(), k);
      benchmark::DoNotOptimize(dst.data<uint8_t>());
    });
    return;
  }
  if (!scope.Prefer(algutils::Op::MedianBlur, unit)) {
    state.SkipWithError("no such unit");
    return;
  }
  qvivs_alg_utils_medianblur_param_tag ctrl{};
  ctrl.mode = QVIVS_ALG_UTILS_BLUR_BORDER_MODE_COPY;
  ctrl.kernel_x = k;
  ctrl.kernel_y = k;
  ctrl.point_x = -1;
  ctrl.point_y = -1;
  void* s[1] = {src.matrix()};
  void* d[1] = {dst.matrix()};
  qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), src.bytes(), [&] {
    if (QVIVS_ALG_Utils_MedianBlur(scope.handle(), s, 1, d, &ctrl) != 0)
      state.SkipWithError("refused");
  });
}
BENCHMARK(BM_MedianBlur)
    ->ArgNames({"unit", "k"})
    ->ArgsProduct({{-1, 0}, {3, 5}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
