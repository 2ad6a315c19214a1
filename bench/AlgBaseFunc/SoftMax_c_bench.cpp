// Soft-max through the public call on one block of 1000 and on 80 blocks
// of 6400 (arguments: mode, blocks; "unit" -1 is a plain expf loop over
// the same data), beside a memcpy of the same traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>
#include <math.h>

#include <cstdint>
#include <random>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

void PlainSoftMax(const float* in, float* out, int blocks, int length) {
  for (int b = 0; b < blocks; ++b) {
    const float* x = in + static_cast<size_t>(b) * length;
    float* y = out + static_cast<size_t>(b) * length;
    float top = x[0];
    for (int k = 1; k < length; ++k) top = x[k] > top ? x[k] : top;
    float sum = 0.0f;
    for (int k = 0; k < length; ++k) sum += y[k] = expf(x[k] - top);
    const float r = 1.0f / sum;
    for (int k = 0; k < length; ++k) y[k] *= r;
  }
}

void BM_SoftMax(benchmark::State& state) {
  const int32_t mode = static_cast<int32_t>(state.range(0));
  const int blocks = static_cast<int>(state.range(1));
  const int length = blocks == 1 ? 1000 : 6400;
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor src({blocks, length}, QVOP_MATRIX_32F);
  Tensor dst({blocks, length}, QVOP_MATRIX_32F);
  std::mt19937 rng(49u);
  std::uniform_real_distribution<float> value(-20.0f, 20.0f);
  for (size_t i = 0; i < src.bytes() / 4; ++i) src.data<float>()[i] = value(rng);
  if (mode < 0) {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), src.bytes(), [&] {
      PlainSoftMax(src.data<float>(), dst.data<float>(), blocks, length);
      benchmark::DoNotOptimize(dst.data<float>());
    });
    return;
  }
  scope.Prefer(algutils::Op::Approximate_SoftMax, 0);
  void* s[1] = {src.matrix()};
  void* d[1] = {dst.matrix()};
  qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), src.bytes(), [&] {
    if (QVIVS_ALG_Utils_Approximate_SoftMax(scope.handle(), s, 1, d, 1, mode) != 0)
      state.SkipWithError("refused");
  });
}
// mode -1: the plain expf loop; 0 exact, 1 N256, 2 POW2.
BENCHMARK(BM_SoftMax)
    ->ArgNames({"mode", "blocks"})
    ->ArgsProduct({{-1, 0, 1, 2}, {1, 80}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
