// Timing shared by the barcode benchmarks: a kernel beside a second way of
// doing the same work and a memcpy of comparable bytes, in one run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace barcode_bench {

// Times `first` (the benchmark's own time), `second` and a memcpy of
// `bytes` per iteration after one untimed round, the two kernels taking
// turns at running first. Counters "<first>/<second>", "<first>/memcpy" and
// "<second>/memcpy".
template <class First, class Second>
void TimeThreeWays(benchmark::State& state, size_t bytes, const char* first_name,
                   const char* second_name, First&& first, Second&& second) {
  using Clock = std::chrono::steady_clock;
  std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
  first();
  second();
  std::memcpy(to.data(), from.data(), bytes);
  double first_s = 0.0, second_s = 0.0, copy_s = 0.0;
  bool second_first = false;
  const auto time_second = [&] {
    const auto start = Clock::now();
    second();
    benchmark::ClobberMemory();
    second_s += std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    if (second_first) {
      state.PauseTiming();
      time_second();
      state.ResumeTiming();
    }
    const auto start = Clock::now();
    first();
    benchmark::ClobberMemory();
    const auto middle = Clock::now();
    state.PauseTiming();
    if (!second_first) time_second();
    const auto copy_start = Clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    copy_s += std::chrono::duration<double>(Clock::now() - copy_start).count();
    state.ResumeTiming();
    first_s += std::chrono::duration<double>(middle - start).count();
    second_first = !second_first;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  const std::string a(first_name), b(second_name);
  if (second_s > 0.0) state.counters[a + "/" + b] = first_s / second_s;
  if (copy_s > 0.0) {
    state.counters[a + "/memcpy"] = first_s / copy_s;
    state.counters[b + "/memcpy"] = second_s / copy_s;
  }
}

}  // namespace barcode_bench
