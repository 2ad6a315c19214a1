// Weighted sum through the public call on {8, 256, 40, 40} with 3 and 6
// sources, beside a plain loop of multiply-adds over the same data ("unit"
// -1) and a memcpy of the same traffic (counter "x_memcpy": every source
// read once, the destination written once and, for six sources, read once
// more by the second pass).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

const std::vector<int> kShape = {8, 256, 40, 40};

void PlainWeightedSum(const std::vector<const float*>& s, const float* w, float* d, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    float sum = 0.0f;
    for (size_t i = 0; i < s.size(); ++i) sum += s[i][k] * w[i];
    d[k] = sum;
  }
}

void BM_WeightedSum(benchmark::State& state) {
  const int unit = static_cast<int>(state.range(0));
  const size_t num = static_cast<size_t>(state.range(1));
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  std::vector<std::unique_ptr<Tensor>> sources;
  std::vector<void*> list;
  std::vector<const float*> data;
  std::mt19937 rng(17u);
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  for (size_t i = 0; i < num; ++i) {
    sources.push_back(std::make_unique<Tensor>(kShape, QVOP_MATRIX_32F));
    for (size_t k = 0; k < sources.back()->bytes() / 4; ++k)
      sources.back()->data<float>()[k] = value(rng);
    list.push_back(sources.back()->matrix());
    data.push_back(sources.back()->data<float>());
  }
  Tensor dst(kShape, QVOP_MATRIX_32F);
  std::vector<float> weights(num);
  for (float& w : weights) w = value(rng);
  const size_t bytes = dst.bytes();
  const size_t passes = (num + 3) / 4;
  const size_t read = num * bytes + (passes - 1) * bytes;
  const size_t written = passes * bytes;
  if (unit < 0) {
    qv_bench::RunAgainstMemcpy(state, read, written, num * bytes, [&] {
      PlainWeightedSum(data, weights.data(), dst.data<float>(), bytes / 4);
      benchmark::DoNotOptimize(dst.data<float>());
    });
    return;
  }
  scope.Prefer(algutils::Op::WeightedSum, unit);
  qvivs_alg_utils_weighted_sum_param_tag ctrl{};
  qv_bench::RunAgainstMemcpy(state, read, written, num * bytes, [&] {
    if (QVIVS_ALG_Utils_WeightedSum(scope.handle(), list.data(), static_cast<uint32_t>(num),
                                    dst.matrix(), weights.data(), &ctrl) != 0)
      state.SkipWithError("refused");
  });
}
// unit -1: the plain loop; 0: the plain unit's kernel.
BENCHMARK(BM_WeightedSum)
    ->ArgNames({"unit", "sources"})
    ->ArgsProduct({{-1, 0}, {3, 6}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
