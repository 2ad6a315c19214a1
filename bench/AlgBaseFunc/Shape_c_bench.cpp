// The minimum-area rectangle of a 2 000-point contour through the public
// call (argument "unit": the preferred unit type), beside a memcpy of the
// same traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>
#include <math.h>

#include <cstdint>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

void BM_MinAreaRect(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  if (!scope.Prefer(algutils::Op::MinAreaRect, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  constexpr int kPoints = 2000;
  Tensor points({kPoints}, QVOP_MATRIX_32SC2);
  int32_t* xy = points.data<int32_t>();
  // A rotated ellipse with a ripple, as a traced text region looks.
  for (int i = 0; i < kPoints; ++i) {
    const double t = 2 * 3.141592653589793 * i / kPoints;
    const double x = 400 * cos(t) + 7 * sin(37 * t);
    const double y = 90 * sin(t) + 5 * cos(23 * t);
    xy[2 * i] = static_cast<int32_t>(960 + x * 0.94 - y * 0.34);
    xy[2 * i + 1] = static_cast<int32_t>(540 + x * 0.34 + y * 0.94);
  }
  qvivs_alg_utils_rotated_rect_tag rect{};
  qv_bench::RunAgainstMemcpy(state, points.bytes(), sizeof(rect), points.bytes(), [&] {
    if (QVIVS_ALG_Utils_MinAreaRect(scope.handle(), points.matrix(), &rect) != 0)
      state.SkipWithError("refused");
  });
}
BENCHMARK(BM_MinAreaRect)->ArgName("unit")->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
