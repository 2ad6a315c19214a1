// Element-wise arithmetic on a 1920 x 1080 8U picture through the public
// call on a handle (argument "unit": the preferred unit type), beside a
// memcpy of the same traffic (counter "x_memcpy"); and the NEON unit's
// kernel beside the plain one on 8U and 16S pictures.
#include <benchmark/benchmark.h>

#include <cstdint>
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

// Times add, weighted add and absolute difference of two equally sized pictures. BM_Arithmetic
// prefers the unit given by the argument, makes one untimed trial call and then times the public
// call. BM_ArmArithmetic instead takes the NEON and plain kernels from the kernel table and runs
// them on the same sources with the same parameters, each into its own destination. The public
// variants are registered by macros, the kernel ones by a static initialiser that crosses modes,
// types and shapes.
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
  // The cast keeps the low eight bits, so the two pictures are different repeating ramps: at i =
  // 40 they hold 280 - 256 = 24 and 520 - 512 = 8.
  for (size_t i = 0; i < a.bytes(); ++i) {
    a.data<uint8_t>()[i] = static_cast<uint8_t>(i * 7);
    b.data<uint8_t>()[i] = static_cast<uint8_t>(i * 13);
  }
  qvivs_alg_utils_arithmetic_param_tag ctrl{};
  ctrl.mode = mode;
  // The weights are filled in whatever the mode, so one set-up serves all three registrations.
  ctrl.alpha = 0.25f;
  ctrl.beta = 0.75f;
  void* src1[1] = {a.matrix()};
  void* src2[1] = {b.matrix()};
  void* dst[1] = {d.matrix()};
  // A refusal shows up here, before timing starts, which is why the timed lambda below does not
  // look at the return value.
  if (QVIVS_ALG_Utils_Arithmetic(scope.handle(), src1, src2, 1, dst, &ctrl) != 0) {
    state.SkipWithError("refused");
    return;
  }
  // Two sources are read for each picture written, hence twice a.bytes() on the reading side.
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

// ---- The NEON unit's kernel beside the plain kernel ------------------------

void BM_ArmArithmetic(benchmark::State& state, int mode, int type, std::vector<int> sizes) {
  HandleScope scope(state);
  AlgUtilsACCUnit* arm = nullptr;
  AlgUtilsACCUnit* plain = nullptr;
  if (!arm_bench::ArmAndPlain(scope, state, &arm, &plain)) return;
  Tensor a(sizes, type);
  Tensor b(sizes, type);
  Tensor neon_dst(sizes, type);
  Tensor plain_dst(sizes, type);
  // The ramp is written byte by byte for both element types. With 16S, two neighbouring bytes form
  // one element: bytes 0 and 7 make 0x0700 = 1792 on a little-endian machine.
  for (size_t i = 0; i < a.bytes(); ++i) {
    a.data<uint8_t>()[i] = static_cast<uint8_t>(i * 7);
    b.data<uint8_t>()[i] = static_cast<uint8_t>(i * 13);
  }
  qvivs_alg_utils_arithmetic_param_tag ctrl{};
  ctrl.mode = mode;
  ctrl.alpha = 0.25f;
  ctrl.beta = 0.75f;
  const auto& kernels = algutils::KernelsOf<algutils::Op::Arithmetic>();
  void* src1[1] = {a.matrix()};
  void* src2[1] = {b.matrix()};
  void* neon_list[1] = {neon_dst.matrix()};
  void* plain_list[1] = {plain_dst.matrix()};
  arm_bench::RunNeonAgainstPlain(
      state, 2 * a.bytes(), neon_dst.bytes(),
      [&] { return kernels.neon(*arm, src1, src2, 1, neon_list, &ctrl); },
      [&] { return kernels.plain(*plain, src1, src2, 1, plain_list, &ctrl); });
}

// 1080p pictures; "_small" for qemu-arm.
const int kArmArithmeticRegistered = [] {
  const struct {
    const char* name;
    int mode;
  } modes[] = {{"Add", QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD},
               {"AddWeighted", QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADDWEIGHTED},
               {"AbsDiff", QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABSDIFF}};
  const struct {
    const char* name;
    int type;
  } types[] = {{"8U", QVOP_MATRIX_8U}, {"16S", QVOP_MATRIX_16S}};
  const struct {
    const char* name;
    std::vector<int> sizes;
  } shapes[] = {{"1920x1080", {1080, 1920}}, {"64x64_small", {64, 64}}};
  // Three modes, two types and two shapes give twelve benchmarks, named like
  // BM_ArmArithmetic/Add/8U/64x64_small.
  for (const auto& m : modes)
    for (const auto& t : types)
      for (const auto& shape : shapes)
        benchmark::RegisterBenchmark(
            (std::string("BM_ArmArithmetic/") + m.name + "/" + t.name + "/" + shape.name).c_str(),
            [mode = m.mode, type = t.type, sizes = shape.sizes](benchmark::State& state) {
              // Mode, type and sizes are the lambda's own copies; the tables they came from are
              // destroyed when the initialiser returns.
              BM_ArmArithmetic(state, mode, type, sizes);
            })
            ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
