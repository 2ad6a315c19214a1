// The barcode pre-filter kernels: each vector path against its scalar twin
// and a memcpy of the same bytes, and the table kernels against a plain
// table loop. Counters: vector/scalar, vector/memcpy, scalar/memcpy (or
// kernel/loop, kernel/memcpy). "BM_Arm..._small" runs under the emulator.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "barcode_bench_timing.h"
#include "barcode_prefilter.h"

namespace {

using barcode_bench::TimeThreeWays;

// Feeds seeded random planes to the kernels and times them through the shared three-way helper.
// Plane kernels come as vector and scalar pairs from a table, and their outputs must match byte
// for byte; the table kernels are only timed. Registration happens in the initialiser of
// kRegistered, before main, because names and sizes are put together at run time.
std::vector<uint8_t> RandomPlane(size_t bytes) {
  std::mt19937 rng(2026);
  std::vector<uint8_t> plane(bytes);
  for (auto& b : plane) b = static_cast<uint8_t>(rng() >> 24);
  return plane;
}

void BM_ArmPlaneKernel(benchmark::State& state, int pair_index, int32_t w, int32_t h) {
  const barcode_prefilter_pair_t& pair = kBarcodePrefilterPairs[pair_index];
  // Rows are packed: 1920 pixels of 3 channels give a stride of 5760 bytes.
  const int32_t stride = w * pair.channels;
  const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(h);
  const std::vector<uint8_t> src = RandomPlane(bytes);
  std::vector<uint8_t> vec(bytes), ref(bytes);
  TimeThreeWays(
      state, bytes, "vector", "scalar",
      [&] { pair.vector(src.data(), stride, vec.data(), stride, w, h); },
      [&] { pair.scalar(src.data(), stride, ref.data(), stride, w, h); });
  // Both buffers are filled by now, since the helper runs each kernel once before timing.
  if (vec != ref) state.SkipWithError("vector and scalar results differ");
}

// The table kernels against the loop a caller would write by hand.
void BM_ArmTableKernel(benchmark::State& state, bool equalize, int32_t w, int32_t h) {
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h);
  const std::vector<uint8_t> src = RandomPlane(bytes);
  std::vector<uint8_t> out(bytes), loop_out(bytes);
  uint8_t table[256];
  // An inverting table, 0 to 255 and 255 to 0, gives the loop something to look up. Its output is
  // not compared with the kernel's.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
  TimeThreeWays(
      state, bytes, "kernel", "loop",
      [&] {
        if (equalize) {
          // Width and height are narrowed to 16 bits here, so sizes must stay at or below 65535.
          equalize_hist_u8(src.data(), w, out.data(), w, static_cast<uint16_t>(w),
                           static_cast<uint16_t>(h));
        } else {
          enhance_curve_u8(src.data(), out.data(), w, h);
        }
      },
      [&] {
        for (size_t k = 0; k < bytes; ++k) loop_out[k] = table[src[k]];
      });
}

struct BenchSize {
  const char* name;
  int32_t w, h;
};

const bool kRegistered = [] {
  const BenchSize grey[] = {{"1080p", 1920, 1080}, {"vga", 640, 480}, {"300_small", 300, 300}};
  const BenchSize colour[] = {
      {"1080p", 1920, 1080}, {"vga", 640, 480}, {"300x226_small", 300, 226}};
  for (int p = 0; p < BARCODE_PREFILTER_PAIR_COUNT; ++p) {
    // Both arrays need the same number of entries; otherwise the conditional yields a pointer,
    // which the range loop cannot walk.
    const auto& sizes = kBarcodePrefilterPairs[p].channels == 3 ? colour : grey;
    for (const BenchSize& s : sizes) {
      const std::string name =
          std::string("BM_Arm_") + kBarcodePrefilterPairs[p].name + "/" + s.name;
      // The pair index and sizes are passed by value because the size arrays end with this
      // initialiser.
      benchmark::RegisterBenchmark(name.c_str(), BM_ArmPlaneKernel, p, s.w, s.h)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  // These kernels work on one byte per pixel, so only the grey sizes apply: two kernels at three
  // sizes make six benchmarks.
  for (const bool equalize : {true, false}) {
    for (const BenchSize& s : grey) {
      const std::string name =
          std::string("BM_Arm_") + (equalize ? "equalize_hist_u8/" : "enhance_curve_u8/") + s.name;
      benchmark::RegisterBenchmark(name.c_str(), BM_ArmTableKernel, equalize, s.w, s.h)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace
