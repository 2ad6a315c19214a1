// Plane resize of a full-HD nv12 frame's planes to 640 x 360: the vector
// inner loops against the byte loops, each beside a memcpy of its traffic.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "imgpreprocess/SimdBaseResizeBilinear.h"
#include "qv_bench/memcpy_ratio.h"

namespace {

// args: channels (1 luma, 2 nv12 chroma), vector path (1) or byte path (0)
void BM_ResizeBilinear_c(benchmark::State& state) {
  const long ch = state.range(0);
  const bool vector = state.range(1) != 0;
  const long sw = 1920 / ch, sh = 1080 / ch, dw = 640 / ch, dh = 360 / ch;
  std::vector<uint8_t> src(size_t(sw * ch * sh)), dst(size_t(dw * ch * dh));
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7);
  qv_bench::RunAgainstMemcpy(state, src.size(), dst.size(), dst.size(), [&] {
    resize_bilinear_detail::ResizeBilinearPath(src.data(), sw, sh, sw * ch, dst.data(), dw, dh,
                                               dw * ch, ch, vector);
  });
}
BENCHMARK(BM_ResizeBilinear_c)
    ->ArgNames({"ch", "vector"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
