// Top-N selection of 100 among rows of 10 000 scores (eight rows) through
// the public call, beside std::partial_sort of the same rows and a memcpy
// of the same traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Compares the library's top-N selection with a standard-library version on identical random
// scores. One helper fills both inputs from a fixed seed; each benchmark then selects the 100 best
// of every row in one timed pass. The library writes its picks to a byte tensor, while the
// reference leaves positions in a scratch vector.
constexpr int kRows = 8, kLength = 10000;
constexpr uint32_t kTop = 100;

void FillScores(Tensor& scores) {
  std::mt19937 rng(31u);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int i = 0; i < kRows * kLength; ++i) scores.data<float>()[i] = unit(rng);
}

void BM_TopN(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor scores({kRows, kLength}, QVOP_MATRIX_32F);
  // A row takes 16 + 8 * 100 = 816 bytes, that is 8 per pick and 16 more.
  Tensor result({kRows, static_cast<int>(16 + 8 * kTop)}, QVOP_MATRIX_8U);
  FillScores(scores);
  void* in[1] = {scores.matrix()};
  qv_bench::RunAgainstMemcpy(state, scores.bytes(), result.bytes(), scores.bytes(), [&] {
    if (QVIVS_ALG_Utils_TopN_process(scope.handle(), in, 1, 1, nullptr, &kTop, nullptr,
                                     result.matrix()) != 0)
      state.SkipWithError("refused");
  });
}
BENCHMARK(BM_TopN)->Unit(benchmark::kMicrosecond);

// The same selection by std::partial_sort of positions.
void BM_TopNPartialSort(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor scores({kRows, kLength}, QVOP_MATRIX_32F);
  FillScores(scores);
  std::vector<int32_t> order(kLength);
  qv_bench::RunAgainstMemcpy(state, scores.bytes(), kRows * kTop * 8, scores.bytes(), [&] {
    for (int r = 0; r < kRows; ++r) {
      const float* row = scores.data<float>() + r * kLength;
      // The sort leaves the positions permuted, so they are reset for each row; the scores
      // themselves stay untouched and need no copy.
      std::iota(order.begin(), order.end(), 0);
      // Equal scores rank by lower position, which makes the order unique: {0.5, 0.9, 0.5} gives
      // 1, 0, 2.
      std::partial_sort(
          order.begin(), order.begin() + kTop, order.end(),
          [row](int32_t a, int32_t b) { return row[a] > row[b] || (row[a] == row[b] && a < b); });
      benchmark::DoNotOptimize(order.data());
    }
  });
}
BENCHMARK(BM_TopNPartialSort)->Unit(benchmark::kMicrosecond);

}  // namespace
