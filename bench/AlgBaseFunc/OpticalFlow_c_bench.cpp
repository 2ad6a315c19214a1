// Pyramidal tracking of 500 points with 15x15 windows over 3 levels on a
// 640x480 pair through the public call (argument "unit": the preferred
// unit type), beside a memcpy of the two images (counter "x_memcpy").
#include <benchmark/benchmark.h>
#include <math.h>

#include <cstdint>
#include <random>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

constexpr int kWidth = 640, kHeight = 480, kPoints = 500;

void Draw(uint8_t* image, double sx, double sy) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double u = x - sx, v = y - sy;
      image[y * kWidth + x] =
          static_cast<uint8_t>(lround(128 + 50 * sin(u * 0.31 + v * 0.07) +
                                      40 * sin(v * 0.27 - u * 0.11) + 20 * sin((u + v) * 0.53)));
    }
}

void BM_OpticalFlowPyrLK(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  if (!scope.Prefer(algutils::Op::OpticalFlowPyrLK, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  Tensor prev({kHeight, kWidth}, QVOP_MATRIX_8U);
  Tensor next({kHeight, kWidth}, QVOP_MATRIX_8U);
  Draw(prev.data<uint8_t>(), 0, 0);
  Draw(next.data<uint8_t>(), 2.5, -1.25);
  Tensor prev_pts({kPoints}, QVOP_MATRIX_32FC2);
  Tensor next_pts({kPoints}, QVOP_MATRIX_32FC2);
  Tensor status({kPoints}, QVOP_MATRIX_8U);
  std::mt19937 rng(67u);
  for (int i = 0; i < kPoints; ++i) {
    prev_pts.data<float>()[2 * i] = 40 + static_cast<float>(rng() % (kWidth - 80));
    prev_pts.data<float>()[2 * i + 1] = 40 + static_cast<float>(rng() % (kHeight - 80));
  }
  qvivs_alg_utils_opticalflow_pyrlk_param_tag ctrl{};
  ctrl.winSizeX = 15;
  ctrl.winSizeY = 15;
  ctrl.maxLevel = 2;
  void* p[1] = {prev.matrix()};
  void* n[1] = {next.matrix()};
  qv_bench::RunAgainstMemcpy(state, prev.bytes() + next.bytes(), 0, prev.bytes(), [&] {
    if (QVIVS_ALG_Utils_OpticalFlowPyrLK(scope.handle(), p, n, prev_pts.matrix(), next_pts.matrix(),
                                         status.matrix(), nullptr, &ctrl) != 0)
      state.SkipWithError("refused");
  });
}
BENCHMARK(BM_OpticalFlowPyrLK)->ArgName("unit")->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
