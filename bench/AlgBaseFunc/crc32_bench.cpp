// CRC-32 of large buffers: the sliced kernel against the byte-at-a-time
// rule, each beside a memcpy of the same traffic (the bytes are only read).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "algutils/Crc32_c.h"
#include "qv_bench/memcpy_ratio.h"

namespace {

template <uint32_t (*Crc)(uint32_t, const void*, uint64_t)>
void BM_Crc32(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> buffer(bytes);
  for (size_t i = 0; i < bytes; ++i) buffer[i] = static_cast<uint8_t>(i * 31 + 7);
  uint32_t crc = 0;
  qv_bench::RunAgainstMemcpy(state, bytes, 0, bytes, [&] {
    crc = Crc(crc, buffer.data(), bytes);
    benchmark::DoNotOptimize(crc);
  });
}

BENCHMARK_TEMPLATE(BM_Crc32, algutils::crc32_update)
    ->Name("Crc32/slice8")
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20);
BENCHMARK_TEMPLATE(BM_Crc32, algutils::crc32_update_bytewise)
    ->Name("Crc32/bytewise")
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(16 << 20);

}  // namespace
