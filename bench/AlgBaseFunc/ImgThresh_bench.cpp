// Thresholds of a 1920 x 1080 8U picture through the public call (argument
// "unit": the preferred unit type), beside a memcpy of the same traffic
// (counter "x_memcpy"); and the NEON unit's entry beside the plain one on
// 8U and 16S pictures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_thresh.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Thresholding is timed in two ways that use the same limits and output values and differ in the
// mode. BM_Thresh selects a unit on the handle and repeats the public call on a byte picture.
// BM_ArmThresh fetches the two units directly and runs the table's kernels on one shared source
// with separate destinations. Its variants come from a static initialiser that crosses modes,
// element types and shapes.
void BM_Thresh(benchmark::State& state, int mode) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  if (!scope.Prefer(algutils::Op::img_thresh_base, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  // Sizes are given rows first: 1080 rows of 1920 pixels.
  Tensor src({1080, 1920}, QVOP_MATRIX_8U);
  Tensor dst({1080, 1920}, QVOP_MATRIX_8U);
  // Since 7 is odd, any 256 neighbouring pixels take each byte value once (36 gives 252, 37 wraps
  // to 3). Values below, between and above the two limits therefore all occur, closely mixed.
  for (size_t i = 0; i < src.bytes(); ++i) src.data<uint8_t>()[i] = static_cast<uint8_t>(i * 7);
  qvivs_alg_utils_thresh_param_tag ctrl{};
  ctrl.mode = mode;
  ctrl.thresh_low = 50;
  ctrl.thresh_high = 100;
  ctrl.min_value = 0;
  ctrl.mid_value = 128;
  ctrl.max_value = 255;
  void* src_list[1] = {src.matrix()};
  void* dst_list[1] = {dst.matrix()};
  qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
    // A call that fails is reported as an error, because its short time would mean nothing.
    if (QVIVS_ALG_Utils_Thresh(scope.handle(), src_list, 1, dst_list, &ctrl) != 0)
      state.SkipWithError("refused");
  });
}

void Units(benchmark::internal::Benchmark* b) {
  b->ArgName("unit")->Arg(0)->Unit(benchmark::kMillisecond);
}

// The capture binds the mode as an extra argument and puts its label into the benchmark's name, so
// one function serves both rows.
BENCHMARK_CAPTURE(BM_Thresh, Binary, QVIVS_ALG_UTILS_THRESH_MODE_BINARY)->Apply(Units);
BENCHMARK_CAPTURE(BM_Thresh, OriMidOri, QVIVS_ALG_UTILS_THRESH_MODE_ORI_MID_ORI)->Apply(Units);

// ---- The NEON unit's entry beside the plain one -----------------------------

void BM_ArmThresh(benchmark::State& state, int mode, int type, std::vector<int> sizes) {
  HandleScope scope(state);
  AlgUtilsACCUnit* arm = nullptr;
  AlgUtilsACCUnit* plain = nullptr;
  if (!arm_bench::ArmAndPlain(scope, state, &arm, &plain)) return;
  Tensor src(sizes, type);
  // Each kernel writes to its own tensor of the source's type and shape, so the two runs do not
  // share output memory.
  Tensor neon_dst(sizes, type);
  Tensor plain_dst(sizes, type);
  // Bytes 0..127: every 16-bit element lies in the thresholds' range.
  for (size_t i = 0; i < src.bytes(); ++i)
    src.data<uint8_t>()[i] = static_cast<uint8_t>(i * 7 % 128);
  qvivs_alg_utils_thresh_param_tag ctrl{};
  ctrl.mode = mode;
  ctrl.thresh_low = 50;
  ctrl.thresh_high = 100;
  ctrl.min_value = 0;
  ctrl.mid_value = 128;
  ctrl.max_value = 255;
  const auto& kernels = algutils::KernelsOf<algutils::Op::img_thresh_base>();
  void* src_list[1] = {src.matrix()};
  void* neon_list[1] = {neon_dst.matrix()};
  void* plain_list[1] = {plain_dst.matrix()};
  // The kernel entries take both lists before the count, whereas the public call has the count
  // between them.
  arm_bench::RunNeonAgainstPlain(
      state, src.bytes(), neon_dst.bytes(),
      [&] { return kernels.neon(*arm, src_list, neon_list, 1, &ctrl); },
      [&] { return kernels.plain(*plain, src_list, plain_list, 1, &ctrl); });
}

// 1080p pictures; "_small" for qemu-arm.
const int kArmThreshRegistered = [] {
  const struct {
    const char* name;
    int mode;
  } modes[] = {{"Binary", QVIVS_ALG_UTILS_THRESH_MODE_BINARY},
               {"MinMidMax", QVIVS_ALG_UTILS_THRESH_MODE_MIN_MID_MAX}};
  const struct {
    const char* name;
    int type;
  } types[] = {{"8U", QVOP_MATRIX_8U}, {"16S", QVOP_MATRIX_16S}};
  // The labels read width x height, but the sizes are rows first, so 1920x1080 stands beside
  // {1080, 1920}.
  const struct {
    const char* name;
    std::vector<int> sizes;
  } shapes[] = {{"1920x1080", {1080, 1920}}, {"64x64_small", {64, 64}}};
  // Two modes, two types and two shapes give eight benchmarks.
  for (const auto& m : modes)
    for (const auto& t : types)
      for (const auto& shape : shapes)
        benchmark::RegisterBenchmark(
            (std::string("BM_ArmThresh/") + m.name + "/" + t.name + "/" + shape.name).c_str(),
            [mode = m.mode, type = t.type, sizes = shape.sizes](benchmark::State& state) {
              // The captures are copies, the sizes vector included, because the tables are
              // destroyed when the initialiser returns and the benchmark runs later.
              BM_ArmThresh(state, mode, type, sizes);
            })
            ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
