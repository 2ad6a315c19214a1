// CRC-32 of large buffers: the sliced kernel against the byte-at-a-time
// rule, each beside a memcpy of the same traffic (the bytes are only read);
// the NEON unit's kernel beside the plain one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "algutils/Crc32_c.h"
#include "algutils/algutils_kernels.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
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

// The NEON unit's kernel beside the plain one. Off the target its steps are
// the tables (no instruction to emulate them with), so there the figure is
// informational; "_small" for qemu-arm.
void BM_ArmCrc32(benchmark::State& state, size_t bytes) {
  algutils_bench::HandleScope scope(state);
  AlgUtilsACCUnit* arm = nullptr;
  AlgUtilsACCUnit* plain = nullptr;
  if (!arm_bench::ArmAndPlain(scope, state, &arm, &plain)) return;
  std::vector<uint8_t> buffer(bytes);
  for (size_t i = 0; i < bytes; ++i) buffer[i] = static_cast<uint8_t>(i * 31 + 7);
  const auto& kernels = algutils::KernelsOf<algutils::Op::CRC32>();
  uint32_t neon_crc = 0, plain_crc = 0;
  arm_bench::RunNeonAgainstPlain(
      state, bytes, 0, [&] { return kernels.neon(*arm, buffer.data(), bytes, &neon_crc); },
      [&] { return kernels.plain(*plain, buffer.data(), bytes, &plain_crc); });
  if (neon_crc != plain_crc) state.SkipWithError("the kernels disagree");
}

const int kArmCrc32Registered = [] {
  benchmark::RegisterBenchmark("BM_ArmCrc32/64MiB", [](benchmark::State& state) {
    BM_ArmCrc32(state, 64u << 20);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ArmCrc32/64KiB_small", [](benchmark::State& state) {
    BM_ArmCrc32(state, 64u << 10);
  })->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
