// Arg-max of a 1x19x160x160 32F class tensor along axis 1 into an 8U map
// through the public call (argument "unit": the preferred unit type; -1: a
// plain loop over the same data), beside a memcpy of the same traffic
// (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

constexpr int kClasses = 19, kSide = 160, kPlane = kSide * kSide;

void PlainArgMax(const float* scores, uint8_t* map) {
  for (int p = 0; p < kPlane; ++p) {
    float best = scores[p];
    uint8_t index = 0;
    for (int c = 1; c < kClasses; ++c) {
      const float v = scores[c * kPlane + p];
      if (best < v) {
        best = v;
        index = static_cast<uint8_t>(c);
      }
    }
    map[p] = index;
  }
}

void BM_ArgMax(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor src({1, kClasses, kSide, kSide}, QVOP_MATRIX_32F);
  Tensor dst({1, kSide, kSide}, QVOP_MATRIX_8U);
  std::mt19937 rng(54u);
  std::uniform_real_distribution<float> score(-5.0f, 5.0f);
  for (size_t i = 0; i < src.bytes() / 4; ++i) src.data<float>()[i] = score(rng);
  if (state.range(0) < 0) {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), src.bytes(), [&] {
      PlainArgMax(src.data<float>(), dst.data<uint8_t>());
      benchmark::DoNotOptimize(dst.data<uint8_t>());
    });
    return;
  }
  if (!scope.Prefer(algutils::Op::ArgMax, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  void* s[1] = {src.matrix()};
  void* d[1] = {dst.matrix()};
  qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), src.bytes(), [&] {
    if (QVIVS_ALG_Utils_ArgMax(scope.handle(), s, 1, d, 1) != 0) state.SkipWithError("refused");
  });
}
BENCHMARK(BM_ArgMax)->ArgName("unit")->Arg(-1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
