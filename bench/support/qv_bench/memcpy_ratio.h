// Shared by the benchmarks of every folder: times a kernel beside a memcpy
// that moves as many bytes (read plus written), the physical bound on this
// machine, and reports the ratio.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qv_bench {

// Runs `kernel` once per iteration. Counters: bytes_per_second of
// `reported_bytes` (what the benchmark's MB/s figure means) and x_memcpy,
// the kernel's time over a memcpy of (read_bytes + written_bytes) / 2 bytes
// timed in the same loop. A copy of a few kilobytes takes less time than the
// two clock reads around it: small copies are timed as a run of up to 32 and
// the run's time divided.
template <class Kernel>
void RunAgainstMemcpy(benchmark::State& state, size_t read_bytes, size_t written_bytes,
                      size_t reported_bytes, Kernel&& kernel) {
  using Clock = std::chrono::steady_clock;
  const size_t copy_bytes = (read_bytes + written_bytes) / 2;
  constexpr size_t kRunBytes = 64 * 1024, kMostCopies = 32;
  const size_t copies =
      copy_bytes == 0 ? 1 : std::min(kMostCopies, std::max<size_t>(1, kRunBytes / copy_bytes));
  std::vector<uint8_t> from(copy_bytes, 1), to(copy_bytes, 0);
  double kernel_seconds = 0.0, copy_seconds = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    kernel();
    benchmark::ClobberMemory();
    const auto middle = Clock::now();
    state.PauseTiming();
    const auto copy_start = Clock::now();
    for (size_t copy = 0; copy < copies; ++copy) {
      std::memcpy(to.data(), from.data(), copy_bytes);
      benchmark::DoNotOptimize(to.data());
      benchmark::ClobberMemory();
    }
    const auto copy_end = Clock::now();
    state.ResumeTiming();
    kernel_seconds += std::chrono::duration<double>(middle - start).count();
    copy_seconds += std::chrono::duration<double>(copy_end - copy_start).count() /
                    static_cast<double>(copies);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reported_bytes));
  if (copy_seconds > 0.0) state.counters["x_memcpy"] = kernel_seconds / copy_seconds;
}

}  // namespace qv_bench
