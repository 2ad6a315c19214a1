// Element-wise arithmetic on a 1920 x 1080 8U picture through the public
// call on a handle (argument "unit": the preferred unit type), beside a
// memcpy of the same traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <cstdint>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

void BM_Arithmetic(benchmark::State& state, int mode) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  if (!scope.Prefer(algutils::Op::Arithmetic, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  Tensor a({1080, 1920}, QVOP_MATRIX_8U);
  Tensor b({1080, 1920}, QVOP_MATRIX_8U);
  Tensor d({1080, 1920}, QVOP_MATRIX_8U);
  for (size_t i = 0; i < a.bytes(); ++i) {
    a.data<uint8_t>()[i] = static_cast<uint8_t>(i * 7);
    b.data<uint8_t>()[i] = static_cast<uint8_t>(i * 13);
  }
  qvivs_alg_utils_arithmetic_param_tag ctrl{};
  ctrl.mode = mode;
  ctrl.alpha = 0.25f;
  ctrl.beta = 0.75f;
  void* src1[1] = {a.matrix()};
  void* src2[1] = {b.matrix()};
  void* dst[1] = {d.matrix()};
  if (QVIVS_ALG_Utils_Arithmetic(scope.handle(), src1, src2, 1, dst, &ctrl) != 0) {
    state.SkipWithError("refused");
    return;
  }
  qv_bench::RunAgainstMemcpy(state, 2 * a.bytes(), d.bytes(), d.bytes(), [&] {
    QVIVS_ALG_Utils_Arithmetic(scope.handle(), src1, src2, 1, dst, &ctrl);
  });
}

void Units(benchmark::internal::Benchmark* b) {
  b->ArgName("unit")->Arg(0)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Arithmetic, Add, QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD)->Apply(Units);
BENCHMARK_CAPTURE(BM_Arithmetic, AddWeighted, QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADDWEIGHTED)
    ->Apply(Units);
BENCHMARK_CAPTURE(BM_Arithmetic, AbsDiff, QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABSDIFF)->Apply(Units);

}  // namespace
