// The physical bound of a kernel: a memcpy of the same bytes (read plus
// written) timed in the same run. A benchmark measures its own loop with
// KernelTimer and reports the ratio to the copy as the counter "x_memcpy".
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace qv_bench {

// Nanoseconds of one memcpy of `bytes` bytes: the best of several rounds.
inline double MemcpyNanos(size_t bytes) {
  std::vector<char> from(bytes, 1);
  std::vector<char> to(bytes);
  double best = 1e300;
  const int rounds = bytes > (size_t{16} << 20) ? 5 : 20;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(end - start).count());
  }
  return best;
}

// Wall time of the benchmark loop; Report() sets the counters.
class KernelTimer {
 public:
  KernelTimer() : start_(std::chrono::steady_clock::now()) {}
  void Report(benchmark::State& state, size_t copy_bytes) const {
    const double elapsed =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start_).count();
    const double per_iteration = elapsed / std::max<double>(1.0, state.iterations());
    const double copy = MemcpyNanos(copy_bytes);
    state.counters["memcpy_ns"] = copy;
    state.counters["x_memcpy"] = per_iteration / copy;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace qv_bench
