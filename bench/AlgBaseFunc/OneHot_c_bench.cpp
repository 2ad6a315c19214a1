// One-hot encoding of 64 x 512 32S class indices into 8U rows of 80
// classes by the public call, beside a memcpy of the same traffic (counter
// "x_memcpy").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_language.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

void BM_OneHot(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  constexpr int kRows = 64, kCols = 512, kClasses = 80;
  Tensor src({kRows, kCols}, QVOP_MATRIX_32S);
  Tensor dst({kRows, kCols, kClasses}, QVOP_MATRIX_8U);
  std::mt19937 rng(62u);
  for (int i = 0; i < kRows * kCols; ++i) src.data<int32_t>()[i] = static_cast<int32_t>(rng() % 90);
  void* s[1] = {src.matrix()};
  void* d[1] = {dst.matrix()};
  qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
    if (QVIVS_ALG_Utils_NLP_OneHot(scope.handle(), s, 1, d) != 0) state.SkipWithError("refused");
  });
}
BENCHMARK(BM_OneHot)->Unit(benchmark::kMicrosecond);

}  // namespace
