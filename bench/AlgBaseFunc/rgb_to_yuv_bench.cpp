// RGB to YUV on a full-HD frame, beside a memcpy of the same traffic: the
// portable kernels of the conversion table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "imgpreprocess/image.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_imgpreproc.h"

namespace {

struct Picture {
  Picture(int cs, int w, int h) : bytes(static_cast<size_t>(Image_CalSize(cs, w, h))) {
    QVIVS_ImageCreateWithBuffer(&record, w, h, cs, bytes.data(), nullptr);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + (i >> 11));
  }
  std::vector<uint8_t> bytes;
  qvivs_pic_img_t record;
};

void Portable(benchmark::State& state, int src_cs, int src_bytes, int dst_cs) {
  Picture src(src_cs, 1920, 1080), dst(dst_cs, 1920, 1080);
  qvivs_image_ext_param_t p{};
  p.csc_mode = QVIVS_CSC_MODE_BT601;
  const size_t written = 1920 * 1080 * 3 / 2;
  qv_bench::RunAgainstMemcpy(state, size_t(1920) * 1080 * size_t(src_bytes), written, written, [&] {
    QVIVS_ImageConvertExt_c(&src.record, nullptr, &dst.record, nullptr, 1, p);
  });
}

void BM_Rgb24ToNv12_Portable(benchmark::State& state) {
  Portable(state, QVIVS_COLORSPACE_RGB24, 3, QVIVS_COLORSPACE_NV12);
}
BENCHMARK(BM_Rgb24ToNv12_Portable)->Unit(benchmark::kMicrosecond);

void BM_BgraToNv21_Portable(benchmark::State& state) {
  Portable(state, QVIVS_COLORSPACE_BGRA, 4, QVIVS_COLORSPACE_NV21);
}
BENCHMARK(BM_BgraToNv21_Portable)->Unit(benchmark::kMicrosecond);

void BM_Rgb24ToI420_Portable(benchmark::State& state) {
  Portable(state, QVIVS_COLORSPACE_RGB24, 3, QVIVS_COLORSPACE_I420);
}
BENCHMARK(BM_Rgb24ToI420_Portable)->Unit(benchmark::kMicrosecond);

}  // namespace
