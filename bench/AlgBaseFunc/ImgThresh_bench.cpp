// Thresholds of a 1920 x 1080 8U picture through the public call (argument
// "unit": the preferred unit type), beside a memcpy of the same traffic
// (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <cstdint>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_thresh.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

void BM_Thresh(benchmark::State& state, int mode) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  if (!scope.Prefer(algutils::Op::img_thresh_base, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  Tensor src({1080, 1920}, QVOP_MATRIX_8U);
  Tensor dst({1080, 1920}, QVOP_MATRIX_8U);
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
    if (QVIVS_ALG_Utils_Thresh(scope.handle(), src_list, 1, dst_list, &ctrl) != 0)
      state.SkipWithError("refused");
  });
}

void Units(benchmark::internal::Benchmark* b) {
  b->ArgName("unit")->Arg(0)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Thresh, Binary, QVIVS_ALG_UTILS_THRESH_MODE_BINARY)->Apply(Units);
BENCHMARK_CAPTURE(BM_Thresh, OriMidOri, QVIVS_ALG_UTILS_THRESH_MODE_ORI_MID_ORI)->Apply(Units);

}  // namespace
