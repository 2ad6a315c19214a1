// Portable picture operations on full-HD frames, each beside a memcpy (or
// memset) of the same traffic.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "imgpreprocess/colorspace.h"
#include "imgpreprocess/image.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_imgpreproc.h"

namespace {

// A picture laid over a vector of its own.
struct Picture {
  // The vector is sized before the body runs, so the record is laid over its final buffer. It must
  // not be resized afterwards, and a copied Picture would have a record that points at the old
  // one's bytes.
  Picture(int cs, int w, int h) : bytes(static_cast<size_t>(Image_CalSize(cs, w, h)), 0x40) {
    QVIVS_ImageCreateWithBuffer(&record, w, h, cs, bytes.data(), nullptr);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13);
  }
  std::vector<uint8_t> bytes;
  qvivs_pic_img_t record;
};

// 2073600 bytes of luma and half as many of interleaved chroma, 3110400 in all.
constexpr size_t kNv12Bytes = 1920 * 1080 * 3 / 2;

void BM_CopyImageNv12(benchmark::State& state) {
  Picture src(QVIVS_COLORSPACE_NV12, 1920, 1080), dst(QVIVS_COLORSPACE_NV12, 1920, 1080);
  qv_bench::RunAgainstMemcpy(state, kNv12Bytes, kNv12Bytes, kNv12Bytes,
                             [&] { copy_image(&src.record, &dst.record); });
}
BENCHMARK(BM_CopyImageNv12)->Unit(benchmark::kMicrosecond);

void BM_FillImageNv12(benchmark::State& state) {
  Picture dst(QVIVS_COLORSPACE_NV12, 1920, 1080);
  // Written bytes only: the copy moves as much as a memset of them.
  qv_bench::RunAgainstMemcpy(state, 0, 2 * kNv12Bytes, kNv12Bytes,
                             [&] { fill_image(&dst.record, 0x801020); });
}
BENCHMARK(BM_FillImageNv12)->Unit(benchmark::kMicrosecond);

// A 1920 x 1080 picture that keeps its shape fits as 640 x 360, which leaves 280 of the 640 rows
// to the fill colour. The traffic counts the full target, 614400 bytes.
void BM_KeepAspectNv12To640(benchmark::State& state) {
  Picture src(QVIVS_COLORSPACE_NV12, 1920, 1080), dst(QVIVS_COLORSPACE_NV12, 640, 640);
  qvivs_image_ext_param_t p{};
  p.is_fixed_scale = 1;
  p.fill_color = 0x808010;
  qv_bench::RunAgainstMemcpy(state, kNv12Bytes, 640 * 640 * 3 / 2, 640 * 640 * 3 / 2, [&] {
    QVIVS_ImageResizeExt_c(&src.record, nullptr, &dst.record, nullptr, 1, p);
  });
}
BENCHMARK(BM_KeepAspectNv12To640)->Unit(benchmark::kMicrosecond);

// The traffic is taken from the caller and not worked out from the colour spaces, so the byte
// counts must be changed together with them. The written bytes are also the ones reported.
void Convert(benchmark::State& state, int src_cs, int dst_cs, size_t read, size_t written) {
  Picture src(src_cs, 1920, 1080), dst(dst_cs, 1920, 1080);
  qvivs_image_ext_param_t p{};
  p.csc_mode = QVIVS_CSC_MODE_BT601;
  qv_bench::RunAgainstMemcpy(state, read, written, written, [&] {
    QVIVS_ImageConvertExt_c(&src.record, nullptr, &dst.record, nullptr, 1, p);
  });
}

void BM_Rgb24ToBgr24(benchmark::State& state) {
  Convert(state, QVIVS_COLORSPACE_RGB24, QVIVS_COLORSPACE_BGR24, 1920 * 1080 * 3, 1920 * 1080 * 3);
}
BENCHMARK(BM_Rgb24ToBgr24)->Unit(benchmark::kMicrosecond);

// One plane of 2073600 bytes is read, but the chroma plane is written as well, so the two counts
// differ.
void BM_GrayToNv12(benchmark::State& state) {
  Convert(state, QVIVS_COLORSPACE_GRAY, QVIVS_COLORSPACE_NV12, 1920 * 1080, kNv12Bytes);
}
BENCHMARK(BM_GrayToNv12)->Unit(benchmark::kMicrosecond);

}  // namespace
