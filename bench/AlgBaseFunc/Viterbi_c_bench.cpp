// Viterbi decoding of a batch of 8 sequences of 512 positions over 20 tags
// by the public call, beside the same recursion written plainly, each with
// a memcpy of the same traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_language.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Two timed bodies decode the same randomly scored batch: one hands matrices to the library call,
// the other runs the recursion in plain loops. Both seed the generator with 78 and fill emissions,
// transitions, start and end scores in that order, so they work on equal inputs. Allocation and
// filling stay outside the measured lambda. The plain body walks each sequence forward to score
// tags and record choices, then backward to read out the path.
constexpr int kTags = 20, kSteps = 512, kBatch = 8;

void Fill(float* values, size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> score(-4.0f, 4.0f);
  for (size_t i = 0; i < n; ++i) values[i] = score(rng);
}

void BM_Viterbi(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor src({kBatch, kSteps, kTags}, QVOP_MATRIX_32F);
  Tensor len({kBatch}, QVOP_MATRIX_32S);
  Tensor net({kTags, kTags}, QVOP_MATRIX_32F);
  Tensor start({kTags}, QVOP_MATRIX_32F);
  Tensor end({kTags}, QVOP_MATRIX_32F);
  Tensor dst({kBatch, kSteps}, QVOP_MATRIX_32S);
  std::mt19937 rng(78u);
  Fill(src.data<float>(), src.bytes() / 4, rng);
  Fill(net.data<float>(), net.bytes() / 4, rng);
  Fill(start.data<float>(), kTags, rng);
  Fill(end.data<float>(), kTags, rng);
  // Every sequence gets the full 512 steps, because the plain loop has no length input and decodes
  // all of them.
  for (int b = 0; b < kBatch; ++b) len.data<int32_t>()[b] = kSteps;
  void* s[1] = {src.matrix()};
  void* l[1] = {len.matrix()};
  void* d[1] = {dst.matrix()};
  qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), src.bytes(), [&] {
    if (QVIVS_ALG_Utils_NLP_Viterbi(scope.handle(), s, l, net.matrix(), start.matrix(),
                                    end.matrix(), 1, d) != 0)
      state.SkipWithError("refused");
  });
}
BENCHMARK(BM_Viterbi)->Unit(benchmark::kMicrosecond);

// The recursion with two score rows and a back-pointer table per sequence.
void BM_ViterbiPlainLoop(benchmark::State& state) {
  std::mt19937 rng(78u);
  std::vector<float> emissions(static_cast<size_t>(kBatch) * kSteps * kTags);
  std::vector<float> net(kTags * kTags), start(kTags), end(kTags);
  Fill(emissions.data(), emissions.size(), rng);
  Fill(net.data(), net.size(), rng);
  Fill(start.data(), start.size(), rng);
  Fill(end.data(), end.size(), rng);
  std::vector<int32_t> paths(static_cast<size_t>(kBatch) * kSteps);
  // Row 0 is neither written nor read, since step 0 has no predecessor. The table is reused for
  // each sequence, so a path must be read out before the next one starts.
  std::vector<int32_t> back(static_cast<size_t>(kSteps) * kTags);
  std::vector<float> previous(kTags), current(kTags);
  qv_bench::RunAgainstMemcpy(
      state, emissions.size() * 4, paths.size() * 4, emissions.size() * 4, [&] {
        for (int b = 0; b < kBatch; ++b) {
          const float* e = emissions.data() + static_cast<size_t>(b) * kSteps * kTags;
          for (int k = 0; k < kTags; ++k) previous[k] = start[k] + e[k];
          for (int t = 1; t < kSteps; ++t) {
            for (int k = 0; k < kTags; ++k) {
              float best = previous[0] + net[k];
              int32_t chosen = 0;
              for (int p = 1; p < kTags; ++p) {
                // Rows of net are the tag left, columns the tag entered: p = 2, k = 5 reads
                // element 45. The strict comparison below keeps the lowest tag on a tie.
                const float v = previous[p] + net[p * kTags + k];
                if (v > best) {
                  best = v;
                  chosen = p;
                }
              }
              current[k] = best + e[t * kTags + k];
              back[static_cast<size_t>(t) * kTags + k] = chosen;
            }
            // After the last step the swap leaves the final scores in previous, which is where the
            // end-tag choice reads them.
            previous.swap(current);
          }
          int32_t tag = 0;
          for (int k = 1; k < kTags; ++k)
            if (end[k] + previous[k] > end[tag] + previous[tag]) tag = k;
          int32_t* path = paths.data() + static_cast<size_t>(b) * kSteps;
          path[kSteps - 1] = tag;
          for (int t = kSteps - 2; t >= 0; --t)
            path[t] = back[static_cast<size_t>(t + 1) * kTags + path[t + 1]];
        }
        benchmark::DoNotOptimize(paths.data());
      });
}
BENCHMARK(BM_ViterbiPlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
