// YUV to RGB on a full-HD frame, beside a memcpy of the same traffic: the
// portable kernels of the conversion table, and resize-and-convert to
// 640 x 360 against resizing then converting.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "imgpreprocess/arm/cvt_cs_armv7.h"
#include "imgpreprocess/color_convert.h"
#include "imgpreprocess/colorspace.h"
#include "imgpreprocess/image.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_imgpreproc.h"

namespace {

// A picture laid over a vector of its own, filled with a pattern.
struct Picture {
  // The record is set up over the storage of bytes, so the vector must be sized first and must not
  // be resized afterwards. An implicit copy of a Picture would duplicate the addresses in the
  // record, not retarget them to the new vector.
  Picture(int cs, int w, int h) : bytes(static_cast<size_t>(Image_CalSize(cs, w, h))) {
    QVIVS_ImageCreateWithBuffer(&record, w, h, cs, bytes.data(), nullptr);
    // i * 13 alone repeats every 256 bytes; the shifted term adds one per 2048 bytes to vary the
    // blocks. Byte 0 is 0 and byte 2048 is 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + (i >> 11));
  }
  std::vector<uint8_t> bytes;
  qvivs_pic_img_t record;
};

qvivs_image_ext_param_t Bt601() {
  // Value initialisation zeroes the remaining fields, so the matrix choice is the one setting that
  // differs from zero.
  qvivs_image_ext_param_t p{};
  p.csc_mode = QVIVS_CSC_MODE_BT601;
  return p;
}

// Serves both 4:2:0 layouts because NV12 and I420 each take 1.5 bytes per pixel: 3,110,400 bytes
// read for 6,220,800 written. A source format of another size would need a different read count.
void Portable(benchmark::State& state, int src_cs, int dst_cs) {
  Picture src(src_cs, 1920, 1080), dst(dst_cs, 1920, 1080);
  const size_t written = 1920 * 1080 * 3;
  const qvivs_image_ext_param_t p = Bt601();
  qv_bench::RunAgainstMemcpy(state, 1920 * 1080 * 3 / 2, written, written, [&] {
    QVIVS_ImageConvertExt_c(&src.record, nullptr, &dst.record, nullptr, 1, p);
  });
}

void BM_Nv12ToRgb24_Portable(benchmark::State& state) {
  Portable(state, QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_RGB24);
}
BENCHMARK(BM_Nv12ToRgb24_Portable)->Unit(benchmark::kMicrosecond);

void BM_I420ToRgb24_Portable(benchmark::State& state) {
  Portable(state, QVIVS_COLORSPACE_I420, QVIVS_COLORSPACE_RGB24);
}
BENCHMARK(BM_I420ToRgb24_Portable)->Unit(benchmark::kMicrosecond);

// The NEON kernels of the same conversion, fixed point and single precision.
void BM_Nv12ToRgb24_Neon(benchmark::State& state) {
  Picture src(QVIVS_COLORSPACE_NV12, 1920, 1080), dst(QVIVS_COLORSPACE_RGB24, 1920, 1080);
  const qvivs_pic_img_info_t& s = src.record.image_info;
  const size_t written = 1920 * 1080 * 3;
  // The benchmark argument picks the kernel: 0 for fixed point, 1 for single precision. Both
  // branches receive the same planes, strides and size, so the two results can be compared
  // directly.
  const bool floating = state.range(0) != 0;
  qv_bench::RunAgainstMemcpy(state, 1920 * 1080 * 3 / 2, written, written, [&] {
    const auto* y = static_cast<const uint8_t*>(src.record.buffer_addr1.addr1);
    const auto* uv = static_cast<const uint8_t*>(src.record.buffer_addr1.addr2);
    auto* out = static_cast<uint8_t*>(dst.record.buffer_addr1.addr1);
    if (floating) {
      cvt_cs_nv12_to_rgb_f32_armv7(y, uv, s.stride, s.uv_stride, 1920, 1080, out,
                                   dst.record.image_info.stride);
    } else {
      cvt_cs_nv12_to_rgb_armv7(y, uv, s.stride, s.uv_stride, 1920, 1080, out,
                               dst.record.image_info.stride);
    }
  });
}
BENCHMARK(BM_Nv12ToRgb24_Neon)->ArgName("f32")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The colour converter's nv12 to rgb.
void BM_Nv12ToRgb24_Converter(benchmark::State& state) {
  // The interleaved chroma plane has full width in bytes but half the rows, hence 1920 * 540. The
  // planes are flat, unlike the patterned pictures used above.
  std::vector<uint8_t> y(1920 * 1080, 1), uv(1920 * 540, 2), rgb(1920 * 1080 * 3);
  convert_buffer_t src{}, dst{};
  src.data[0] = y.data(), src.data[1] = uv.data();
  src.width[0] = 1920, src.height[0] = 1080, src.stride[0] = 1920, src.stride[1] = 1920;
  dst.data[0] = rgb.data();
  dst.width[0] = 1920, dst.height[0] = 1080, dst.stride[0] = 1920;
  convert_handle_t* handle = nullptr;
  const convert_param_t param{1920, 1080, CONVERT_FMT_NV12, CONVERT_FMT_RGB};
  // Creation happens once, outside the measured body. On failure the function returns before the
  // handle can reach CONVERT_process or CONVERT_destroy.
  if (CONVERT_create(&handle, &param) != 0) {
    state.SkipWithError("create failed");
    return;
  }
  qv_bench::RunAgainstMemcpy(state, y.size() + uv.size(), rgb.size(), rgb.size(),
                             [&] { CONVERT_process(handle, &src, &dst); });
  CONVERT_destroy(handle);
}
BENCHMARK(BM_Nv12ToRgb24_Converter)->Unit(benchmark::kMicrosecond);

// nv12 1920x1080 -> rgb24 640x360 in one pass, and in two steps.
void BM_Nv12To640x360Rgb24_ResizeConvert(benchmark::State& state) {
  Picture src(QVIVS_COLORSPACE_NV12, 1920, 1080), dst(QVIVS_COLORSPACE_RGB24, 640, 360);
  qvivs_image_ext_param_t p = Bt601();
  // The output is a third of the source on each side, 691,200 bytes, yet the read count stays at
  // the full 3,110,400-byte source. The memcpy beside it therefore represents mostly reading.
  const size_t written = 640 * 360 * 3;
  qv_bench::RunAgainstMemcpy(state, 1920 * 1080 * 3 / 2, written, written, [&] {
    QVIVS_ImageResizeAndConvertExt_c(&src.record, nullptr, &dst.record, nullptr, 1, p);
  });
}
BENCHMARK(BM_Nv12To640x360Rgb24_ResizeConvert)->Unit(benchmark::kMicrosecond);

void BM_Nv12To640x360Rgb24_OnePass(benchmark::State& state) {
  Picture src(QVIVS_COLORSPACE_NV12, 1920, 1080), dst(QVIVS_COLORSPACE_RGB24, 640, 360);
  const qvivs_image_ext_param_t p = Bt601();
  // The kernel is looked up once from the pair of colour spaces, so the measured body calls
  // straight through the pointer and leaves the lookup out of the time.
  const cvt_cs_resize_func f =
      find_cvt_cs_resize_func(QVIVS_COLORSPACE_NV12, QVIVS_COLORSPACE_RGB24);
  const size_t written = 640 * 360 * 3;
  qv_bench::RunAgainstMemcpy(state, 1920 * 1080 * 3 / 2, written, written, [&] {
    // The kernel takes three plane slots whatever the format. NV12 fills two, luma and interleaved
    // chroma, and packed RGB24 fills one; unused slots carry a null pointer and a zero stride.
    const uint8_t* s[3] = {static_cast<const uint8_t*>(src.record.buffer_addr1.addr1),
                           static_cast<const uint8_t*>(src.record.buffer_addr1.addr2), nullptr};
    uint8_t* d[3] = {static_cast<uint8_t*>(dst.record.buffer_addr1.addr1), nullptr, nullptr};
    const int32_t ss[3] = {src.record.image_info.stride, src.record.image_info.uv_stride, 0};
    const int32_t ds[3] = {dst.record.image_info.stride, 0, 0};
    f(s, ss, d, ds, 1920, 1080, 640, 360, &p);
  });
}
BENCHMARK(BM_Nv12To640x360Rgb24_OnePass)->Unit(benchmark::kMicrosecond);

}  // namespace
