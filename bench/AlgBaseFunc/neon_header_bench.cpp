// Saturating add of two byte rows: plain loop against the NEON header, to
// show what the SIMDe translation costs on x86-64.
#include "qv_neon.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Runs one benchmark body over two interchangeable kernels passed as template arguments, so both
// get the same input and the same timing loop.
constexpr size_t kLen = 1920 * 1080;

void SaturatingAddPlain(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n) {
  // The bytes promote to int before the addition, so 200 + 100 gives 300 and is clamped to 255;
  // narrowing without the clamp would wrap it to 44.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(std::min(255, a[i] + b[i]));
}

void SaturatingAddNeon(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) vst1q_u8(out + i, vqaddq_u8(vld1q_u8(a + i), vld1q_u8(b + i)));
  // The last n % 16 bytes go through the plain loop; kLen is 16 * 129600, so here it gets n = 0.
  SaturatingAddPlain(a + i, b + i, out + i, n - i);
}

template <void (*Kernel)(const uint8_t*, const uint8_t*, uint8_t*, size_t)>
void BM_SaturatingAdd(benchmark::State& state) {
  std::vector<uint8_t> a(kLen), b(kLen), out(kLen);
  for (size_t i = 0; i < kLen; ++i) {
    a[i] = static_cast<uint8_t>(i * 7);
    b[i] = static_cast<uint8_t>(i * 13);
  }
  for (auto _ : state) {
    Kernel(a.data(), b.data(), out.data(), kLen);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLen));
}

BENCHMARK(BM_SaturatingAdd<SaturatingAddPlain>)->Name("SaturatingAdd/plain");
BENCHMARK(BM_SaturatingAdd<SaturatingAddNeon>)->Name("SaturatingAdd/neon");

}  // namespace
