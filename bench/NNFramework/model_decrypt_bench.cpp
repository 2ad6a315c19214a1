// Deciphering model regions in place: the 64-byte vector path against the
// general path, at key phases 0, 13 and 63, beside a memcpy of the same
// traffic.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/ModelParser.h"
#include "qv_bench/memcpy_ratio.h"

namespace {

using DecryptFn = int (*)(void*, uint64_t, const uint8_t*, int, const void*, uint64_t, int64_t);

template <DecryptFn Decrypt>
void BM_Decrypt(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  const int64_t position = 1792 + state.range(1);
  std::vector<uint8_t> key(64);
  for (int i = 0; i < 64; ++i) key[i] = static_cast<uint8_t>(i * 29 + 3);
  std::vector<uint8_t> region(bytes, 0x5A);
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    Decrypt(region.data(), bytes, key.data(), 64, region.data(), bytes, position);
    benchmark::DoNotOptimize(region.data());
  });
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int mib : {1, 16, 64})
    for (int phase : {0, 13, 63}) b->Args({mib, phase});
}

BENCHMARK_TEMPLATE(BM_Decrypt, QVOP::NNX::nnx_model_decrypt)->Name("Decrypt/vector")->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Decrypt, QVOP::NNX::nnx_model_decrypt_general)
    ->Name("Decrypt/general")
    ->Apply(Sizes);

}  // namespace
