// Matrix products through the public call on a handle (argument "unit": the
// preferred unit type; -1: Eigen's product of the same matrices), for the
// mask coefficients of a segmentation head ([N x 32] x [32 x 25600]) and
// an 8S product into 32S.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstdint>

#include "algutils_bench_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

void Multiply(benchmark::State& state, HandleScope& scope, Tensor& a, Tensor& b, Tensor& c) {
  if (!scope.Prefer(algutils::Op::MatrixMultiply, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  qvivs_alg_utils_matrix_multiply_param_tag ctrl{};
  ctrl.alpha = 1;
  void* la[1] = {a.matrix()};
  void* lb[1] = {b.matrix()};
  void* lc[1] = {c.matrix()};
  for (auto _ : state) {
    if (QVIVS_ALG_Utils_MatrixMultiply(scope.handle(), la, 1, lb, 1, lc, &ctrl) != 0) {
      state.SkipWithError("refused");
      return;
    }
    benchmark::ClobberMemory();
  }
}

// Argument 1: N.
void BM_MaskCoefficients(benchmark::State& state) {
  const int n = static_cast<int>(state.range(1));
  constexpr int kK = 32, kPixels = 25600;
  if (state.range(0) < 0) {
    Eigen::MatrixXf a = Eigen::MatrixXf::Random(n, kK);
    Eigen::MatrixXf b = Eigen::MatrixXf::Random(kK, kPixels);
    Eigen::MatrixXf c(n, kPixels);
    for (auto _ : state) {
      c.noalias() = a * b;
      benchmark::DoNotOptimize(c.data());
    }
    return;
  }
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor a({n, kK}, QVOP_MATRIX_32F);
  Tensor b({kK, kPixels}, QVOP_MATRIX_32F);
  Tensor c({n, kPixels}, QVOP_MATRIX_32F);
  for (size_t i = 0; i < a.bytes() / 4; ++i) a.data<float>()[i] = static_cast<float>(i % 7) * 0.5f;
  for (size_t i = 0; i < b.bytes() / 4; ++i)
    b.data<float>()[i] = static_cast<float>(i % 11) * 0.25f;
  for (size_t i = 0; i < c.bytes() / 4; ++i) c.data<float>()[i] = 0;
  Multiply(state, scope, a, b, c);
}
BENCHMARK(BM_MaskCoefficients)
    ->ArgNames({"unit", "N"})
    ->ArgsProduct({{-1, 0}, {32, 100}})
    ->Unit(benchmark::kMillisecond);

void BM_BytesInto32S(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor a({256, 256}, QVOP_MATRIX_8S);
  Tensor b({256, 256}, QVOP_MATRIX_8S);
  Tensor c({256, 256}, QVOP_MATRIX_32S);
  for (size_t i = 0; i < a.bytes(); ++i) {
    a.data<int8_t>()[i] = static_cast<int8_t>(i * 7);
    b.data<int8_t>()[i] = static_cast<int8_t>(i * 13);
  }
  for (size_t i = 0; i < c.bytes() / 4; ++i) c.data<int32_t>()[i] = 0;
  Multiply(state, scope, a, b, c);
}
BENCHMARK(BM_BytesInto32S)->ArgName("unit")->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
