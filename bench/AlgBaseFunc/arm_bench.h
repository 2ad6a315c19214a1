// What the ARM kernels' benchmarks share: the ARM and plain units of a
// handle over the chip's units, and a loop that times an ARM kernel, its
// plain twin and a memcpy of the same bytes, reporting the counters
// "neon/plain" and "neon/memcpy" (machines here are too noisy for absolute
// times), after a warm-up round and with the kernels taking turns at
// running first. Benchmarks named "BM_Arm..." with "_small" in their name are the
// short ones the armhf build runs under qemu-arm.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/AlgUtilsPlatform.h"
#include "algutils/algutils_kernels.h"
#include "algutils_bench_fixture.h"

namespace arm_bench {

// The unit of `type` on the handle of `scope`, or null.
inline AlgUtilsACCUnit* UnitOf(const algutils_bench::HandleScope& scope, int32_t type) {
  if (scope.handle() == nullptr) return nullptr;
  auto* platform = static_cast<AlgUtilsPlatform*>(static_cast<IAlgUtils*>(scope.handle()));
  for (const auto& unit : platform->units())
    if (unit->type() == type) return unit.get();
  return nullptr;
}

// The ARM and plain units of the scope's handle; false, with the run
// skipped, when it lacks either.
inline bool ArmAndPlain(const algutils_bench::HandleScope& scope, benchmark::State& state,
                        AlgUtilsACCUnit** arm, AlgUtilsACCUnit** plain) {
  *arm = UnitOf(scope, algutils::kUnitTypeNeon);
  *plain = UnitOf(scope, algutils::kUnitTypePlain);
  if (*arm != nullptr && *plain != nullptr) return true;
  state.SkipWithError("no ARM unit");
  return false;
}

// One untimed round of `neon`, `plain` and the memcpy first, so that no
// kernel pays for the first touch of its data or code; then per iteration
// `neon` (the benchmark's own time), `plain` and a memcpy of (read_bytes +
// written_bytes) / 2 bytes, the two kernels taking turns at running first
// so that neither always finds the caches warmed by the other. Each
// callable returns the kernel's result; a non-zero one stops the run.
template <class Neon, class Plain>
void RunNeonAgainstPlain(benchmark::State& state, size_t read_bytes, size_t written_bytes,
                         Neon&& neon, Plain&& plain) {
  using Clock = std::chrono::steady_clock;
  const size_t copy_bytes = (read_bytes + written_bytes) / 2;
  std::vector<uint8_t> from(copy_bytes, 1), to(copy_bytes, 0);
  if (neon() != 0 || plain() != 0) {
    state.SkipWithError("a kernel refused the request");
    return;
  }
  std::memcpy(to.data(), from.data(), copy_bytes);
  double neon_seconds = 0.0, plain_seconds = 0.0, copy_seconds = 0.0;
  int32_t neon_result = 0, plain_result = 0;
  bool plain_first = false;
  const auto time_plain = [&] {
    const auto start = Clock::now();
    plain_result = plain();
    benchmark::ClobberMemory();
    plain_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    if (plain_first) {
      state.PauseTiming();
      time_plain();
      state.ResumeTiming();
    }
    const auto start = Clock::now();
    neon_result = neon();
    benchmark::ClobberMemory();
    const auto middle = Clock::now();
    state.PauseTiming();
    if (!plain_first) time_plain();
    const auto copy_start = Clock::now();
    std::memcpy(to.data(), from.data(), copy_bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto copy_end = Clock::now();
    state.ResumeTiming();
    if (neon_result != 0 || plain_result != 0) {
      state.SkipWithError("a kernel refused the request");
      return;
    }
    neon_seconds += std::chrono::duration<double>(middle - start).count();
    copy_seconds += std::chrono::duration<double>(copy_end - copy_start).count();
    plain_first = !plain_first;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written_bytes));
  if (plain_seconds > 0.0) state.counters["neon/plain"] = neon_seconds / plain_seconds;
  if (copy_seconds > 0.0) state.counters["neon/memcpy"] = neon_seconds / copy_seconds;
}

}  // namespace arm_bench
