// Soft-max through the public call on one block of 1000 and on 80 blocks
// of 6400 (arguments: mode, blocks; "unit" -1 is a plain expf loop over
// the same data), beside a memcpy of the same traffic (counter "x_memcpy");
// and the NEON unit's kernel beside the plain one.
#include <benchmark/benchmark.h>
#include <math.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Compares soft-max implementations on random rows, each row normalised on its own. The first
// benchmark runs either a local reference loop or the public call, depending on the sign of the
// mode. The second takes the NEON and plain kernels from the kernel table and calls them directly
// on a shared source with separate outputs. Both draw from the same seed and range, so equal
// shapes get equal data.
void PlainSoftMax(const float* in, float* out, int blocks, int length) {
  for (int b = 0; b < blocks; ++b) {
    const float* x = in + static_cast<size_t>(b) * length;
    float* y = out + static_cast<size_t>(b) * length;
    // Subtracting the row maximum makes the largest exponent 0, so expf cannot overflow and the
    // sum is at least about 1. The row must hold at least one value.
    float top = x[0];
    for (int k = 1; k < length; ++k) top = x[k] > top ? x[k] : top;
    float sum = 0.0f;
    // Stores each exponential and adds it in one pass. For {1, 3} the terms are 0.135 and 1, the
    // sum is 1.135, and the results are 0.119 and 0.881.
    for (int k = 0; k < length; ++k) sum += y[k] = expf(x[k] - top);
    const float r = 1.0f / sum;
    for (int k = 0; k < length; ++k) y[k] *= r;
  }
}

void BM_SoftMax(benchmark::State& state) {
  const int32_t mode = static_cast<int32_t>(state.range(0));
  const int blocks = static_cast<int>(state.range(1));
  // The block count also picks the row length: 1 gives 1,000 values, 80 gives 512,000.
  const int length = blocks == 1 ? 1000 : 6400;
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor src({blocks, length}, QVOP_MATRIX_32F);
  Tensor dst({blocks, length}, QVOP_MATRIX_32F);
  std::mt19937 rng(49u);
  // Within a row the spread is at most 40, and exp(-40) is still a normal float, so the loop does
  // not slow down on denormals.
  std::uniform_real_distribution<float> value(-20.0f, 20.0f);
  for (size_t i = 0; i < src.bytes() / 4; ++i) src.data<float>()[i] = value(rng);
  // Negative modes never reach the library; the others are passed on unchanged as its mode
  // argument.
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

// ---- The NEON unit's kernel beside the plain one ----------------------------

void BM_ArmSoftMax(benchmark::State& state, int32_t mode, int blocks, int length) {
  HandleScope scope(state);
  AlgUtilsACCUnit* arm = nullptr;
  AlgUtilsACCUnit* plain = nullptr;
  if (!arm_bench::ArmAndPlain(scope, state, &arm, &plain)) return;
  Tensor src({blocks, length}, QVOP_MATRIX_32F);
  Tensor neon_dst({blocks, length}, QVOP_MATRIX_32F);
  Tensor plain_dst({blocks, length}, QVOP_MATRIX_32F);
  std::mt19937 rng(49u);
  std::uniform_real_distribution<float> value(-20.0f, 20.0f);
  for (size_t i = 0; i < src.bytes() / 4; ++i) src.data<float>()[i] = value(rng);
  // The table entry holds both kernels for this operation, so the two lambdas differ only in unit,
  // function and output.
  const auto& kernels = algutils::KernelsOf<algutils::Op::Approximate_SoftMax>();
  void* s[1] = {src.matrix()};
  void* neon_list[1] = {neon_dst.matrix()};
  void* plain_list[1] = {plain_dst.matrix()};
  arm_bench::RunNeonAgainstPlain(
      state, src.bytes(), neon_dst.bytes(),
      [&] { return kernels.neon(*arm, s, 1, neon_list, 1, mode); },
      [&] { return kernels.plain(*plain, s, 1, plain_list, 1, mode); });
}

// 1 x 1000 and 80 groups of 6400; "_small" for qemu-arm.
const int kArmSoftMaxRegistered = [] {
  const struct {
    const char* name;
    int32_t mode;
  } modes[] = {{"Exact", QVIVS_ALG_UTILS_SOFTMAX_EXACT_EXPF},
               {"N256", QVIVS_ALG_UTILS_SOFTMAX_APPRO_N256},
               {"Pow2", QVIVS_ALG_UTILS_SOFTMAX_APPRO_POW2}};
  const struct {
    const char* name;
    int blocks, length;
  } shapes[] = {{"1x1000", 1, 1000}, {"80x6400", 80, 6400}, {"4x256_small", 4, 256}};
  // Three modes times three shapes give nine benchmarks, with names such as
  // BM_ArmSoftMax/Exact/1x1000. Capturing by value copies the mode and shape, whose arrays end
  // with the initialiser.
  for (const auto& m : modes)
    for (const auto& shape : shapes)
      benchmark::RegisterBenchmark(
          (std::string("BM_ArmSoftMax/") + m.name + "/" + shape.name).c_str(),
          [=](benchmark::State& state) {
            BM_ArmSoftMax(state, m.mode, shape.blocks, shape.length);
          })
          ->Unit(benchmark::kMicrosecond);
  return 0;
}();

}  // namespace
