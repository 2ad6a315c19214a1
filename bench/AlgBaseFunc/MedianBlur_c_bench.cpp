// Median filter of a 1920x1080 8U image with square windows of 3 and 5
// through the public call (argument "unit": the preferred unit type; -1: a
// sliding-histogram loop over the same data), beside a memcpy of the same
// traffic (counter "x_memcpy"); and the NEON unit's kernel beside the plain
// one, windows 3, 5 and 7 on 1920x1080 8U and 640x480 32F.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

constexpr int kWidth = 1920, kHeight = 1080;

// Per row, a histogram of the window slid along the row; borders copied.
void HistogramMedian(const uint8_t* src, uint8_t* dst, int k) {
  // With k odd, half is the number of samples below the median position: k = 3 gives 4, so the
  // median is the fifth smallest of nine.
  const int r = k / 2, half = k * k / 2;
  // Copying the whole picture first settles the border of width r, because the loops below write
  // only the interior.
  std::memcpy(dst, src, static_cast<size_t>(kWidth) * kHeight);
  for (int y = r; y < kHeight - r; ++y) {
    int histogram[256] = {};
    // Fills the window for the first interior pixel, x = r, which spans columns 0 to k - 1. The
    // histogram starts empty on each row, so nothing carries over from the row above.
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = 0; dx < k; ++dx) ++histogram[src[(y + dy) * kWidth + dx]];
    for (int x = r; x < kWidth - r; ++x) {
      // The first pixel already has its full window. Every later one drops the column that fell
      // out on the left and adds the one entering on the right: for k = 3 at x = 2, column 0
      // leaves and column 3 enters.
      if (x > r)
        for (int dy = -r; dy <= r; ++dy) {
          --histogram[src[(y + dy) * kWidth + x - r - 1]];
          ++histogram[src[(y + dy) * kWidth + x + r]];
        }
      // Walks up the bins until the running count exceeds half. With eight samples of 10 and one
      // of 200 in a 3 x 3 window, the count jumps to 8 at v = 10 and the result is 10. The bins
      // always total k * k, which is more than half, so the walk ends inside the table.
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
  // The fixed seed gives each unit and window size the same noise picture, so differences in time
  // do not come from the data.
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
  // Matches HistogramMedian, which also leaves the source pixels in the border, so both variants
  // do comparable work.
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
// Four runs: the histogram loop and unit 0, each with windows 3 and 5.
BENCHMARK(BM_MedianBlur)
    ->ArgNames({"unit", "k"})
    ->ArgsProduct({{-1, 0}, {3, 5}})
    ->Unit(benchmark::kMillisecond);

// ---- The NEON unit's kernel beside the plain kernel ------------------------

void BM_ArmMedianBlur(benchmark::State& state, int type, int k, int width, int height) {
  HandleScope scope(state);
  AlgUtilsACCUnit* arm = arm_bench::UnitOf(scope, algutils::kUnitTypeNeon);
  AlgUtilsACCUnit* plain = arm_bench::UnitOf(scope, algutils::kUnitTypePlain);
  // Both units are needed, since the result is a comparison; without either one the run ends as
  // skipped before any tensor is allocated.
  if (arm == nullptr || plain == nullptr) {
    state.SkipWithError("no ARM unit");
    return;
  }
  Tensor src({height, width}, type);
  // Each kernel writes its own destination while both read the same source, so neither run
  // disturbs the other's input or output.
  Tensor neon_dst({height, width}, type);
  Tensor plain_dst({height, width}, type);
  std::mt19937 rng(21u);
  if (type == QVOP_MATRIX_8U) {
    for (size_t i = 0; i < src.bytes(); ++i) src.data<uint8_t>()[i] = static_cast<uint8_t>(rng());
  } else {
    // Anything but 8U is filled as 4-byte floats, so a new type needs its own branch. The values
    // run from 0 to 624.9375 in steps of 1/16, which are exact and finite; raw random bits could
    // form NaNs, which have no order.
    for (size_t i = 0; i < src.bytes() / 4; ++i)
      src.data<float>()[i] = static_cast<float>(rng() % 10000) / 16.0f;
  }
  qvivs_alg_utils_medianblur_param_tag ctrl{};
  ctrl.mode = QVIVS_ALG_UTILS_BLUR_BORDER_MODE_COPY;
  ctrl.kernel_x = k;
  ctrl.kernel_y = k;
  ctrl.point_x = -1;
  ctrl.point_y = -1;
  const auto& kernels = algutils::KernelsOf<algutils::Op::MedianBlur>();
  void* s[1] = {src.matrix()};
  void* neon_list[1] = {neon_dst.matrix()};
  void* plain_list[1] = {plain_dst.matrix()};
  arm_bench::RunNeonAgainstPlain(
      state, src.bytes(), neon_dst.bytes(),
      [&] { return kernels.neon(*arm, s, 1, neon_list, &ctrl); },
      [&] { return kernels.plain(*plain, s, 1, plain_list, &ctrl); });
}

// The plain kernel sorts every window: few iterations on the large images.
// "_small" for qemu-arm.
const int kArmMedianRegistered = [] {
  // The array is local and gone after registration, so the lambdas below take a copy of their
  // shape; the names are string literals and outlive it.
  const struct {
    const char* name;
    int type, width, height, iterations;
  } shapes[] = {{"8U/1920x1080", QVOP_MATRIX_8U, kWidth, kHeight, 3},
                {"32F/640x480", QVOP_MATRIX_32F, 640, 480, 5},
                {"8U/64x48_small", QVOP_MATRIX_8U, 64, 48, 20},
                {"32F/64x48_small", QVOP_MATRIX_32F, 64, 48, 20}};
  // Four shapes times three windows register twelve benchmarks, each with the iteration count of
  // its shape.
  for (const auto& shape : shapes)
    for (int k : {3, 5, 7})
      benchmark::RegisterBenchmark(
          (std::string("BM_ArmMedianBlur/") + shape.name + "/k:" + std::to_string(k)).c_str(),
          [shape, k](benchmark::State& state) {
            BM_ArmMedianBlur(state, shape.type, k, shape.width, shape.height);
          })
          ->Iterations(shape.iterations)
          ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
