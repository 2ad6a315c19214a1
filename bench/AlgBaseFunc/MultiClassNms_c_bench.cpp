// Multi-class suppression of one image, 80 classes over 8400 boxes with
// 1% of the scores above the threshold, through the public call on the
// general path (index output) and the direct path, beside a memcpy of the
// same traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

constexpr int kClasses = 80, kBoxes = 8400, kKeep = 300;

void BM_MulticlassNms(benchmark::State& state) {
  const bool direct = state.range(0) != 0;
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor boxes({1, kBoxes, 4}, QVOP_MATRIX_32F);
  Tensor scores({1, kClasses, kBoxes}, QVOP_MATRIX_32F);
  Tensor dst({kKeep, 6}, QVOP_MATRIX_32F);
  Tensor index({kKeep}, QVOP_MATRIX_32S);
  std::mt19937 rng(53u);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < kBoxes; ++i) {
    float* b = boxes.data<float>() + i * 4;
    b[0] = unit(rng) * 600;
    b[1] = unit(rng) * 600;
    b[2] = b[0] + 10 + unit(rng) * 60;
    b[3] = b[1] + 10 + unit(rng) * 60;
  }
  for (int i = 0; i < kClasses * kBoxes; ++i)
    scores.data<float>()[i] = unit(rng) < 0.01f ? 0.3f + unit(rng) * 0.7f : unit(rng) * 0.2f;
  qvivs_alg_utils_multiclass_nms_param_tag p{};
  p.background_label = -1;
  p.top_k = 100;
  p.nms_thresh = 0.45f;
  p.score_thresh = 0.25f;
  p.eta = 1.0f;
  p.keep_top_k = kKeep;
  p.normalized = 0;
  p.output_index = direct ? 0 : 1;
  void* src[2] = {boxes.matrix(), scores.matrix()};
  qv_bench::RunAgainstMemcpy(
      state, boxes.bytes() + scores.bytes(), dst.bytes(), scores.bytes(), [&] {
        if (QVIVS_ALG_Utils_Multiclass_Nms(scope.handle(), src, dst.matrix(), index.matrix(), &p) !=
            0)
          state.SkipWithError("refused");
      });
}
BENCHMARK(BM_MulticlassNms)->ArgName("direct")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
