// Arg-max of a 1x19x160x160 32F class tensor along axis 1 into an 8U map
// through the public call (argument "unit": the preferred unit type; -1: a
// plain loop over the same data), beside a memcpy of the same traffic
// (counter "x_memcpy"); and the NEON unit's kernel beside the plain one
// into 8U and 32S.
#include <benchmark/benchmark.h>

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

// Times arg-max over the class axis, from 32F score planes to a map with one class index per
// pixel. BM_ArgMax fills a seeded random tensor, then either loops over it with PlainArgMax or
// sends it through the public call on a handle. BM_ArmArgMax skips the public call: it fetches the
// NEON and plain units and runs both kernels on one source, each into its own destination. Its
// variants are registered by a static initialiser, so they exist before the benchmarks are run.
constexpr int kClasses = 19, kSide = 160, kPlane = kSide * kSide;

// The class planes lie one after another, so the scores of one pixel are kPlane = 25600 floats
// apart: class 2 of pixel 5 is at 2 * 25600 + 5 = 51205.
void PlainArgMax(const float* scores, uint8_t* map) {
  for (int p = 0; p < kPlane; ++p) {
    float best = scores[p];
    uint8_t index = 0;
    for (int c = 1; c < kClasses; ++c) {
      const float v = scores[c * kPlane + p];
      // The strict comparison keeps the lowest class on a tie: scores 3, 7, 7 give index 1. A NaN
      // never replaces the best so far, since comparing with it is false.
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
  // The fixed seed gives the loop and the unit the same scores in each run.
  std::mt19937 rng(54u);
  std::uniform_real_distribution<float> score(-5.0f, 5.0f);
  for (size_t i = 0; i < src.bytes() / 4; ++i) src.data<float>()[i] = score(rng);
  // The loop variant returns before Prefer, because -1 is not a unit type to ask for.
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

// ---- The NEON unit's kernel beside the plain one ----------------------------

void BM_ArmArgMax(benchmark::State& state, int dst_type, int classes, int side) {
  HandleScope scope(state);
  AlgUtilsACCUnit* arm = nullptr;
  AlgUtilsACCUnit* plain = nullptr;
  if (!arm_bench::ArmAndPlain(scope, state, &arm, &plain)) return;
  Tensor src({1, classes, side, side}, QVOP_MATRIX_32F);
  Tensor neon_dst({1, side, side}, dst_type);
  Tensor plain_dst({1, side, side}, dst_type);
  std::mt19937 rng(54u);
  std::uniform_real_distribution<float> score(-5.0f, 5.0f);
  for (size_t i = 0; i < src.bytes() / 4; ++i) src.data<float>()[i] = score(rng);
  const auto& kernels = algutils::KernelsOf<algutils::Op::ArgMax>();
  void* s[1] = {src.matrix()};
  void* neon_list[1] = {neon_dst.matrix()};
  void* plain_list[1] = {plain_dst.matrix()};
  arm_bench::RunNeonAgainstPlain(
      state, src.bytes(), neon_dst.bytes(), [&] { return kernels.neon(*arm, s, 1, neon_list, 1); },
      [&] { return kernels.plain(*plain, s, 1, plain_list, 1); });
}

// 1x19x160x160 along axis 1; "_small" for qemu-arm.
const int kArmArgMaxRegistered = [] {
  const struct {
    const char* name;
    int type;
  } types[] = {{"8U", QVOP_MATRIX_8U}, {"32S", QVOP_MATRIX_32S}};
  const struct {
    const char* name;
    int classes, side;
  } shapes[] = {{"1x19x160x160", kClasses, kSide}, {"1x19x32x32_small", kClasses, 32}};
  // The lambda copies t and shape, since both arrays are gone once this initialiser returns and
  // the benchmarks run later.
  for (const auto& t : types)
    for (const auto& shape : shapes)
      benchmark::RegisterBenchmark(
          (std::string("BM_ArmArgMax/") + t.name + "/" + shape.name).c_str(),
          [=](benchmark::State& state) { BM_ArmArgMax(state, t.type, shape.classes, shape.side); })
          ->Unit(benchmark::kMicrosecond);
  return 0;
}();

}  // namespace
