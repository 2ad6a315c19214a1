// The general scaler's construction and row converters: filter building for
// a 1920 -> 640 row, and the unscaled row converters over 1080p pictures
// beside a memcpy of the same traffic.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "algutils/acc_unit/c/bilinear_scale/src/scaler_filter.h"
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_rgb_rows.h"
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_services.h"
#include "qv_bench/memcpy_ratio.h"

namespace {

// Two kinds of measurement share the registrations below. Filter building runs in a plain loop,
// while the row converters run through RunAgainstMemcpy on buffers allocated and filled
// beforehand. Pattern supplies deterministic source bytes, so successive runs convert the same
// picture.
constexpr int kWidth = 1920, kHeight = 1080;

void BM_BuildFilter(benchmark::State& state, uint32_t flags) {
  // Source step per output pixel in 16.16 fixed point; adding 320, half the divisor, rounds to
  // nearest. Here the result is exactly 3 << 16, or 196608.
  const int increment = ((1920 << 16) + 320) / 640;
  for (auto _ : state) {
    int16_t* coeff = nullptr;
    int16_t* pos = nullptr;
    int taps = 0;
    // The builder hands back two arrays through pointers reset in each pass. Both are released
    // inside the loop, so the time covers allocation and release as well as the arithmetic.
    scaler_build_filter(&coeff, &pos, &taps, increment, 1920, 640, 4, 16384, flags, nullptr,
                        nullptr, nullptr);
    benchmark::DoNotOptimize(coeff);
    scaler_free(coeff);
    scaler_free(pos);
  }
}
BENCHMARK_CAPTURE(BM_BuildFilter, bicubic, qv_bicubic)->Name("filter build/1920 to 640 bicubic");
BENCHMARK_CAPTURE(BM_BuildFilter, area, qv_area)->Name("filter build/1920 to 640 area");

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 29 + 7);
  return v;
}

void BM_Repack(benchmark::State& state, scaler_repack_fn fn, int in_bytes, int out_bytes) {
  const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
  const std::vector<uint8_t> src = Pattern(pixels * in_bytes);
  std::vector<uint8_t> dst(pixels * out_bytes);
  // The whole picture goes through as one long row: 1920 * 1080 * 3 is 6,220,800 bytes, which fits
  // the converter's int length.
  qv_bench::RunAgainstMemcpy(state, src.size(), dst.size(), src.size(),
                             [&] { fn(src.data(), dst.data(), static_cast<int>(src.size())); });
}
BENCHMARK_CAPTURE(BM_Repack, pack_24_to_565, pack_24_to_565, 3, 2)
    ->Name("scaler rows/pack_24_to_565 1080p")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Repack, swap_rb_24, swap_rb_24, 3, 3)
    ->Name("scaler rows/swap_rb_24 1080p")
    ->Unit(benchmark::kMillisecond);

void BM_Bgr24ToYuv420p(benchmark::State& state) {
  const std::vector<uint8_t> src = Pattern(static_cast<size_t>(kWidth) * kHeight * 3);
  // 4:2:0 chroma halves both dimensions, so u and v hold 518,400 bytes each against 2,073,600 for
  // y.
  std::vector<uint8_t> y(static_cast<size_t>(kWidth) * kHeight),
      u(static_cast<size_t>(kWidth) * kHeight / 4), v(u.size());
  qv_bench::RunAgainstMemcpy(state, src.size(), y.size() + u.size() + v.size(), src.size(), [&] {
    rows_bgr24_to_yuv420p(src.data(), y.data(), u.data(), v.data(), kWidth, kHeight, kWidth,
                          kWidth / 2, kWidth * 3);
  });
}
BENCHMARK(BM_Bgr24ToYuv420p)
    ->Name("scaler rows/rows_bgr24_to_yuv420p 1080p")
    ->Unit(benchmark::kMillisecond);

}  // namespace
