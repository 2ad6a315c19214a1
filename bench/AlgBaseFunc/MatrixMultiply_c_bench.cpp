// Matrix products through the public call on a handle (argument "unit": the
// preferred unit type; -1: Eigen's product of the same matrices), for the
// mask coefficients of a segmentation head ([N x 32] x [32 x 25600]) and
// an 8S product into 32S; and the NEON unit's kernel against the plain one
// on the same 32F shapes, squares and a 1 x K product with a vector.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cstdint>

#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Shared by the benchmarks that go through the public call. It first fixes the preferred unit from
// argument 0, then times the call on lists of one matrix each; the tensors stay owned by the
// caller and must outlive the loop.
void Multiply(benchmark::State& state, HandleScope& scope, Tensor& a, Tensor& b, Tensor& c) {
  if (!scope.Prefer(algutils::Op::MatrixMultiply, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  // Value initialisation leaves beta at 0, so only alpha has to be set for a plain product.
  qvivs_alg_utils_matrix_multiply_param_tag ctrl{};
  ctrl.alpha = 1;
  void* la[1] = {a.matrix()};
  void* lb[1] = {b.matrix()};
  void* lc[1] = {c.matrix()};
  for (auto _ : state) {
    if (QVIVS_ALG_Utils_MatrixMultiply(scope.handle(), la, 1, lb, 1, lc, &ctrl) != 0) {
      state.SkipWithError("refused");
      // SkipWithError does not leave a range-for loop by itself, so the function has to return
      // here.
      return;
    }
    // Makes the compiler treat memory as observed after each call, so the writes into C count as
    // used.
    benchmark::ClobberMemory();
  }
}

// Argument 1: N.
void BM_MaskCoefficients(benchmark::State& state) {
  const int n = static_cast<int>(state.range(1));
  constexpr int kK = 32, kPixels = 25600;
  if (state.range(0) < 0) {
    // The comparison branch runs before any handle exists, so it needs nothing from the library
    // under test. Eigen stores these matrices column by column by default.
    Eigen::MatrixXf a = Eigen::MatrixXf::Random(n, kK);
    Eigen::MatrixXf b = Eigen::MatrixXf::Random(kK, kPixels);
    Eigen::MatrixXf c(n, kPixels);
    for (auto _ : state) {
      // noalias lets Eigen write straight into c instead of through a temporary. That is valid
      // only because c shares no storage with a or b.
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
  // Small multiples of 0.5 and 0.25 are exact in binary. A product is at most 3 * 2.5 = 7.5 and a
  // sum of 32 of them at most 240, so no rounding or overflow enters the data.
  for (size_t i = 0; i < a.bytes() / 4; ++i) a.data<float>()[i] = static_cast<float>(i % 7) * 0.5f;
  for (size_t i = 0; i < b.bytes() / 4; ++i)
    b.data<float>()[i] = static_cast<float>(i % 11) * 0.25f;
  for (size_t i = 0; i < c.bytes() / 4; ++i) c.data<float>()[i] = 0;
  Multiply(state, scope, a, b, c);
}
// The product of the lists gives four runs; the first list arrives as range(0) and the second as
// range(1), the order the function reads them in.
BENCHMARK(BM_MaskCoefficients)
    ->ArgNames({"unit", "N"})
    ->ArgsProduct({{-1, 0}, {32, 100}})
    ->Unit(benchmark::kMillisecond);

void BM_BytesInto32S(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor a({256, 256}, QVOP_MATRIX_8S);
  Tensor b({256, 256}, QVOP_MATRIX_8S);
  // The 32-bit result has ample room: 256 products of at most 128 * 128 add up to 4194304 in
  // magnitude.
  Tensor c({256, 256}, QVOP_MATRIX_32S);
  for (size_t i = 0; i < a.bytes(); ++i) {
    // The cast wraps the growing product into the signed byte range, so both signs occur: i = 19
    // gives 133, stored as -123.
    a.data<int8_t>()[i] = static_cast<int8_t>(i * 7);
    b.data<int8_t>()[i] = static_cast<int8_t>(i * 13);
  }
  for (size_t i = 0; i < c.bytes() / 4; ++i) c.data<int32_t>()[i] = 0;
  Multiply(state, scope, a, b, c);
}
BENCHMARK(BM_BytesInto32S)->ArgName("unit")->Arg(0)->Unit(benchmark::kMillisecond);

// M x K times K x N in 32F, alpha 1 and `beta`, through the NEON unit's
// kernel and the plain one (each writes its own C).
void BM_ArmMatrixMultiply(benchmark::State& state, int m, int n, int k, float beta) {
  HandleScope scope(state);
  AlgUtilsACCUnit* arm = arm_bench::UnitOf(scope, algutils::kUnitTypeNeon);
  AlgUtilsACCUnit* plain = arm_bench::UnitOf(scope, algutils::kUnitTypePlain);
  if (arm == nullptr || plain == nullptr) {
    state.SkipWithError("no ARM unit");
    return;
  }
  Tensor a({m, k}, QVOP_MATRIX_32F);
  Tensor b({k, n}, QVOP_MATRIX_32F);
  Tensor c_neon({m, n}, QVOP_MATRIX_32F);
  Tensor c_plain({m, n}, QVOP_MATRIX_32F);
  for (size_t i = 0; i < a.bytes() / 4; ++i) a.data<float>()[i] = static_cast<float>(i % 7) * 0.5f;
  for (size_t i = 0; i < b.bytes() / 4; ++i)
    b.data<float>()[i] = static_cast<float>(i % 11) * 0.25f;
  // Both outputs start from the same nonzero value, so a nonzero beta has something to scale and
  // the two kernels begin alike.
  for (size_t i = 0; i < c_neon.bytes() / 4; ++i)
    c_neon.data<float>()[i] = c_plain.data<float>()[i] = 1;
  qvivs_alg_utils_matrix_multiply_param_tag ctrl{};
  ctrl.alpha = 1;
  ctrl.beta = beta;
  void* la[1] = {a.matrix()};
  void* lb[1] = {b.matrix()};
  void* ln[1] = {c_neon.matrix()};
  void* lp[1] = {c_plain.matrix()};
  // The kernels are taken from the table and called directly, so no unit preference is set here
  // and each one gets its own unit object.
  const auto& kernels = algutils::KernelsOf<algutils::Op::MatrixMultiply>();
  // C counts as read only when beta brings its old contents into the result. For 256 x 256 x 256
  // that makes 786432 bytes read with beta 1 against 524288 with beta 0.
  const size_t read = a.bytes() + b.bytes() + (beta != 0 ? c_neon.bytes() : 0);
  arm_bench::RunNeonAgainstPlain(
      state, read, c_neon.bytes(), [&] { return kernels.neon(*arm, la, 1, lb, 1, ln, &ctrl); },
      [&] { return kernels.plain(*plain, la, 1, lb, 1, lp, &ctrl); });
}

// The lambda runs while the namespace's constants are initialised, which registers the shapes
// before main starts the benchmarks. The stored 0 has no meaning of its own.
const int kArmMatrixMultiplyRegistered = [] {
  struct Shape {
    const char* name;
    // The shared dimension k comes last, after both outer ones, so a row reads m, n, k and not in
    // the order of the two factors.
    int m, n, k;
    float beta;
  };
  // The array must be static: the registered lambdas below capture their shape by reference and
  // run long after this initialiser has returned.
  static const Shape shapes[] = {
      {"BM_ArmMatrixMultiply/mask_N32", 32, 25600, 32, 0.0f},
      {"BM_ArmMatrixMultiply/mask_N100", 100, 25600, 32, 0.0f},
      {"BM_ArmMatrixMultiply/square64", 64, 64, 64, 0.0f},
      {"BM_ArmMatrixMultiply/square128", 128, 128, 128, 0.0f},
      {"BM_ArmMatrixMultiply/square256", 256, 256, 256, 0.0f},
      {"BM_ArmMatrixMultiply/square512", 512, 512, 512, 0.0f},
      {"BM_ArmMatrixMultiply/square256_beta1", 256, 256, 256, 1.0f},
      {"BM_ArmMatrixMultiply/gemv_1x1024x1024", 1, 1024, 1024, 0.0f},
      {"BM_ArmMatrixMultiply/square64_small", 64, 64, 64, 0.0f},
      {"BM_ArmMatrixMultiply/gemv_1x256x256_small", 1, 256, 256, 0.0f},
  };
  for (const Shape& shape : shapes)
    benchmark::RegisterBenchmark(shape.name, [&shape](benchmark::State& state) {
      BM_ArmMatrixMultiply(state, shape.m, shape.n, shape.k, shape.beta);
    })->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
