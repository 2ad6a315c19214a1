// The fusion head on layers of 80 x 80 and 40 x 40 cells, 16 classes of
// 4 tokens each (64 tokens), pre_nms_top_n 100, batch 4, POWER2 with
// single-token first groups (the logit short cut) and MEAN, through the
// public call; beside a plain loop that takes every token's sigmoid and a
// memcpy of the same traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Times a detection head that merges token logits into class scores, against the bare cost of
// taking all the sigmoids. A shared fixture builds logits, regression maps, anchors and the
// class-to-token map for two layers. Its flag selects the token grouping, which the main benchmark
// keeps in step with the score method. The logits do not depend on that flag, so both benchmarks
// read the same values.
constexpr int kBatch = 4, kClasses = 16, kTokensPerClass = 4;
constexpr int kTokens = kClasses * kTokensPerClass;
constexpr int kSides[2] = {80, 40};

struct Head {
  Tensor logits0{{kBatch, kSides[0] * kSides[0], kTokens}, QVOP_MATRIX_32F};
  Tensor logits1{{kBatch, kSides[1] * kSides[1], kTokens}, QVOP_MATRIX_32F};
  Tensor reg0{{kBatch, 4, kSides[0], kSides[0]}, QVOP_MATRIX_32F};
  Tensor reg1{{kBatch, 4, kSides[1], kSides[1]}, QVOP_MATRIX_32F};
  Tensor anchor0{{4, kSides[0] * kSides[0]}, QVOP_MATRIX_32F};
  Tensor anchor1{{4, kSides[1] * kSides[1]}, QVOP_MATRIX_32F};
  Tensor ids{{kClasses}, QVOP_MATRIX_32S};
  Tensor map{{kClasses + 1, 2, kTokensPerClass}, QVOP_MATRIX_32S};
  Tensor thresh{{1, kClasses}, QVOP_MATRIX_32F};
  Tensor result{{100 * kBatch, 16}, QVOP_MATRIX_32F};
  // Must stay declared after ids and map: members are initialised in declaration order, and this
  // array takes its pointers from them.
  void* prompt[2] = {ids.matrix(), map.matrix()};

  // `split`: each class a single-token first group and a three-token second.
  explicit Head(bool split) {
    std::mt19937 rng(5u);
    // A score of 0.5 corresponds to a logit of 0, two deviations above this mean, so only about 2
    // percent of the tokens exceed it.
    std::normal_distribution<float> logit(-4.0f, 2.0f);
    for (Tensor* t : {&logits0, &logits1}) {
      const size_t n = t->bytes() / 4;
      for (size_t i = 0; i < n; ++i) t->data<float>()[i] = logit(rng);
    }
    for (Tensor* t : {&reg0, &reg1}) {
      const size_t n = t->bytes() / 4;
      for (size_t i = 0; i < n; ++i) t->data<float>()[i] = 0.0f;
    }
    for (int l = 0; l < 2; ++l) {
      Tensor& a = l == 0 ? anchor0 : anchor1;
      // The strides are 8 and 16, so both layers cover the same 640 x 640 area.
      const int side = kSides[l], stride = 640 / side, cells = side * side;
      for (int c = 0; c < cells; ++c) {
        const float x = static_cast<float>((c % side) * stride),
                    y = static_cast<float>((c / side) * stride);
        // Anchors are 32 x 32 squares stored as four runs of `cells` values, one run per
        // coordinate. Cell 81 of the first layer is column 1, row 1, giving x = y = 8 and the
        // corners -8, -8, 24, 24.
        a.data<float>()[c] = x - 16;
        a.data<float>()[cells + c] = y - 16;
        a.data<float>()[2 * cells + c] = x + 16;
        a.data<float>()[3 * cells + c] = y + 16;
      }
    }
    int32_t* m = map.data<int32_t>();
    // Slots that the loop below does not write keep this filler, including all of row 0, because
    // class ids start at 1.
    for (int i = 0; i < (kClasses + 1) * 2 * kTokensPerClass; ++i) m[i] = -5555;
    for (int c = 0; c < kClasses; ++c) {
      ids.data<int32_t>()[c] = c + 1;
      thresh.data<float>()[c] = 0.5f;
      // A row holds two groups of four slots. For c = 1 the tokens are 4 to 7: split puts 4 in
      // slot 0 and 5 to 7 in slots 4 to 6, otherwise they fill slots 0 to 3.
      int32_t* row = m + (c + 1) * 2 * kTokensPerClass;
      const int first = c * kTokensPerClass;
      if (split) {
        row[0] = first;
        for (int k = 1; k < kTokensPerClass; ++k) row[kTokensPerClass + k - 1] = first + k;
      } else {
        for (int k = 0; k < kTokensPerClass; ++k) row[k] = first + k;
      }
    }
  }
  // Counts logits and regression maps only; anchors, prompt data and thresholds are left out.
  size_t read_bytes() const {
    return logits0.bytes() + logits1.bytes() + reg0.bytes() + reg1.bytes();
  }
};

void BM_VLFusionHead(benchmark::State& state) {
  const bool power2 = state.range(0) != 0;
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  // The split grouping goes with method 7 and the single group with method 1, so the argument
  // changes both together.
  Head head(power2);
  qvivs_alg_utils_vl_fusion_head_config_tag c{};
  c.score_cvt_method = power2 ? 7 : 1;
  c.classes = kClasses;
  c.pre_nms_top_n = 100;
  c.prompt_map = head.prompt;
  c.nms_all = 0.5f;
  c.thresh = head.thresh.matrix();
  c.orig_width = c.orig_height = c.net_width = c.net_height = 640;
  // 100 objects for each of 4 pictures match the 400 rows of the result tensor.
  c.maxObjectNum = 100;
  c.batch_group_size = 1;
  void* logits[2] = {head.logits0.matrix(), head.logits1.matrix()};
  void* reg[2] = {head.reg0.matrix(), head.reg1.matrix()};
  void* anchors[2] = {head.anchor0.matrix(), head.anchor1.matrix()};
  qv_bench::RunAgainstMemcpy(state, head.read_bytes(), head.result.bytes(), head.read_bytes(), [&] {
    if (QVIVS_ALG_Utils_VL_Fusion_Head(scope.handle(), &c, logits, nullptr, reg, nullptr, anchors,
                                       2, head.result.matrix()) != 0)
      state.SkipWithError("refused");
  });
}
BENCHMARK(BM_VLFusionHead)->ArgName("power2")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every token's sigmoid, nothing else: what a head without the logit short
// cut pays at least.
void BM_EverySigmoid(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Head head(true);
  std::vector<float> sums(kClasses);
  qv_bench::RunAgainstMemcpy(state, head.read_bytes(), 0, head.read_bytes(), [&] {
    for (const Tensor* t : {&head.logits0, &head.logits1}) {
      const float* v = t->data<float>();
      // The cell count spans the whole batch: 4 x 6,400 = 25,600 for the first layer.
      const size_t cells = t->bytes() / 4 / kTokens;
      for (size_t p = 0; p < cells; ++p)
        for (int k = 0; k < kTokens; ++k)
          sums[static_cast<size_t>(k / kTokensPerClass)] +=
              1.0f / (1.0f + std::exp(-v[p * kTokens + static_cast<size_t>(k)]));
    }
    benchmark::DoNotOptimize(sums.data());
  });
}
BENCHMARK(BM_EverySigmoid)->Unit(benchmark::kMillisecond);

}  // namespace
