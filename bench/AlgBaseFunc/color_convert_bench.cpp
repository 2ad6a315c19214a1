// The colour converter on 1080p pictures, each beside a memcpy of the same
// traffic. "YUV to RGB" reports MB/s of destination, "RGB to YUV" MB/s of
// source.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "algutils/ScaleConvertKernels.h"
#include "imgpreprocess/color_convert.h"
#include "qv_bench/memcpy_ratio.h"

namespace {

// Both sides are even, so the 4:2:0 chroma planes come out whole: 960 x 540 is 518400 samples, a
// quarter of the 2073600 pixels.
constexpr int kWidth = 1920, kHeight = 1080;

// Plane sizes in bytes of a dense picture of each format.
size_t PlaneBytes(int format, int plane) {
  const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
  // A size of 0 means the format has no such plane, and DensePicture turns it into a null pointer.
  // At this size ARGB gives 8294400, 0, 0 bytes and nv12 gives 2073600, 1036800, 0.
  switch (format) {
    case CONVERT_FMT_ARGB:
    case CONVERT_FMT_BGRA:
    case CONVERT_FMT_RGBA:
      return plane == 0 ? pixels * 4 : 0;
    case CONVERT_FMT_RGB:
    case CONVERT_FMT_BGR:
      return plane == 0 ? pixels * 3 : 0;
    case CONVERT_FMT_RGB565:
    case CONVERT_FMT_RGB555:
    case CONVERT_FMT_YUYV422:
      return plane == 0 ? pixels * 2 : 0;
    case CONVERT_FMT_YUV420P:
      return plane == 0 ? pixels : pixels / 4;
    // A format without its own case also lands here, so a new packed format must be added above or
    // it gets the sizes of a two-plane picture.
    default:  // nv12, nv21
      return plane == 0 ? pixels : plane == 1 ? pixels / 2 : 0;
  }
}

// The record holds raw pointers into the vectors beside it. The planes must not be resized after
// construction, and a copy of the struct would still point at the planes of the one it was copied
// from.
struct DensePicture {
  explicit DensePicture(int format) {
    record = {};
    for (int p = 0; p < 3; ++p) {
      planes[p].resize(PlaneBytes(format, p));
      // The factor is odd, so the pattern runs through all 256 byte values before it repeats.
      for (size_t i = 0; i < planes[p].size(); ++i) planes[p][i] = static_cast<uint8_t>(i * 37);
      record.data[p] = planes[p].empty() ? nullptr : planes[p].data();
      bytes += planes[p].size();
    }
    record.width[0] = kWidth;
    record.height[0] = kHeight;
    // The stride is the width for packed formats too, so there it counts pixels and not bytes: an
    // ARGB row fills 7680 bytes of its plane.
    record.stride[0] = kWidth;
    // An nv12 chroma row interleaves 960 pairs into 1920 bytes, while a yuv420p chroma row has 960
    // bytes of one component.
    record.stride[1] = format == CONVERT_FMT_YUV420P ? kWidth / 2 : kWidth;
    record.stride[2] = kWidth / 2;
  }
  std::vector<uint8_t> planes[3];
  convert_buffer_t record;
  // Must start at zero, since the constructor body adds the size of each plane to it.
  size_t bytes = 0;
};

// The handle is created and destroyed outside the timed callable, so the figure covers
// CONVERT_process alone. report_source only picks which picture's bytes are reported; the memcpy
// traffic takes both.
void BM_Convert(benchmark::State& state, int src_format, int dst_format, bool report_source) {
  DensePicture src(src_format), dst(dst_format);
  convert_handle_t* handle = nullptr;
  const convert_param_t param{kWidth, kHeight, src_format, dst_format};
  if (CONVERT_create(&handle, &param) != 0) {
    state.SkipWithError("create failed");
    CONVERT_destroy(handle);
    return;
  }
  qv_bench::RunAgainstMemcpy(state, src.bytes, dst.bytes, report_source ? src.bytes : dst.bytes,
                             [&] { CONVERT_process(handle, &src.record, &dst.record); });
  CONVERT_destroy(handle);
}

BENCHMARK_CAPTURE(BM_Convert, nv12_to_rgb, CONVERT_FMT_NV12, CONVERT_FMT_RGB, false)
    ->Name("YUV to RGB/nv12 to rgb")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, nv12_to_argb, CONVERT_FMT_NV12, CONVERT_FMT_ARGB, false)
    ->Name("YUV to RGB/nv12 to argb")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, yuv420p_to_rgb565, CONVERT_FMT_YUV420P, CONVERT_FMT_RGB565, false)
    ->Name("YUV to RGB/yuv420p to rgb565")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, yuyv422_to_rgb, CONVERT_FMT_YUYV422, CONVERT_FMT_RGB, false)
    ->Name("YUV to RGB/yuyv422 to rgb")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, yuyv422_to_bgr, CONVERT_FMT_YUYV422, CONVERT_FMT_BGR, false)
    ->Name("YUV to RGB/yuyv422 to bgr")
    ->Unit(benchmark::kMillisecond);

// The scale-and-convert kernel for the same pair, row by row as its driver
// calls it (video range in, "to_jpeg").
void BM_ScaleConvertYuyvToBgr(benchmark::State& state) {
  DensePicture src(CONVERT_FMT_YUYV422), dst(CONVERT_FMT_BGR);
  qv_bench::RunAgainstMemcpy(state, src.bytes, dst.bytes, dst.bytes, [&] {
    // The loop advances the pointers itself, 3840 source and 5760 destination bytes a row, so the
    // steps passed are zero. The last row, 1079, starts at 4143360 and ends at 4147200, the end of
    // the source plane.
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* in[4] = {src.planes[0].data() + static_cast<size_t>(y) * 2 * kWidth};
      uint8_t* out[4] = {dst.planes[0].data() + static_cast<size_t>(y) * 3 * kWidth};
      const int32_t steps[4] = {};
      algutils::Cvt_YUYV_to_BGR_to_jpeg(in, steps, out, steps, kWidth);
    }
  });
}
BENCHMARK(BM_ScaleConvertYuyvToBgr)
    ->Name("YUV to RGB/ScaleConvert YUYV to BGR to_jpeg")
    ->Unit(benchmark::kMillisecond);
// Neither side is RGB here; the pair sits in this group because it reports destination bytes,
// 3110400 a picture.
BENCHMARK_CAPTURE(BM_Convert, nv12_to_yuv420p, CONVERT_FMT_NV12, CONVERT_FMT_YUV420P, false)
    ->Name("YUV to RGB/nv12 to yuv420p")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, yuv420p_to_nv12, CONVERT_FMT_YUV420P, CONVERT_FMT_NV12, false)
    ->Name("YUV to RGB/yuv420p to nv12")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_Convert, argb_to_nv12, CONVERT_FMT_ARGB, CONVERT_FMT_NV12, true)
    ->Name("RGB to YUV/argb to nv12")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, rgb_to_nv12, CONVERT_FMT_RGB, CONVERT_FMT_NV12, true)
    ->Name("RGB to YUV/rgb to nv12 (float)")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, rgb_to_yuv420p, CONVERT_FMT_RGB, CONVERT_FMT_YUV420P, true)
    ->Name("RGB to YUV/rgb to yuv420p (integer)")
    ->Unit(benchmark::kMillisecond);
// Reports the 6220800 source bytes, not the 4147200 written.
BENCHMARK_CAPTURE(BM_Convert, rgb_to_rgb565, CONVERT_FMT_RGB, CONVERT_FMT_RGB565, true)
    ->Name("RGB to YUV/rgb to rgb565")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, argb_to_bgra, CONVERT_FMT_ARGB, CONVERT_FMT_BGRA, true)
    ->Name("RGB to YUV/argb to bgra")
    ->Unit(benchmark::kMillisecond);

}  // namespace
