// RGB to YUV on a full-HD frame, beside a memcpy of the same traffic: the
// portable kernels of the conversion table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "imgpreprocess/arm/cvt_cs_armv7.h"
#include "imgpreprocess/color_convert.h"
#include "imgpreprocess/image.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_imgpreproc.h"

namespace {

// Times RGB to YUV, gray and reordered RGB conversions on 1920x1080 pictures through three entry
// points: the portable convert call, the cvt_cs kernels called directly, and the CONVERT handle
// interface. A picture pairs its pixel storage with the record that the portable call takes whole
// and the direct calls take apart into plane addresses and strides. Setup stays outside the lambda
// handed to RunAgainstMemcpy, next to byte counts for the source read and the destination written.
struct Picture {
  Picture(int cs, int w, int h) : bytes(static_cast<size_t>(Image_CalSize(cs, w, h))) {
    QVIVS_ImageCreateWithBuffer(&record, w, h, cs, bytes.data(), nullptr);
    // The product alone repeats every 256 bytes; the shifted term adds one more every 2048, so
    // byte 0 is 0 while byte 2048 is 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + (i >> 11));
  }
  std::vector<uint8_t> bytes;
  qvivs_pic_img_t record;
};

void Portable(benchmark::State& state, int src_cs, int src_bytes, int dst_cs) {
  Picture src(src_cs, 1920, 1080), dst(dst_cs, 1920, 1080);
  qvivs_image_ext_param_t p{};
  p.csc_mode = QVIVS_CSC_MODE_BT601;
  // Taken from the allocated size, so one helper serves NV12, I420 and gray without a formula for
  // each.
  const size_t written = dst.bytes.size();
  // The source traffic is counted from src_bytes per pixel: 6220800 bytes for the 24-bit formats
  // and 8294400 for BGRA.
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

void BM_Bgr24ToGray_Portable(benchmark::State& state) {
  Portable(state, QVIVS_COLORSPACE_BGR24, 3, QVIVS_COLORSPACE_GRAY);
}
BENCHMARK(BM_Bgr24ToGray_Portable)->Unit(benchmark::kMicrosecond);

void BM_Rgb24ToNv12_Neon(benchmark::State& state) {
  Picture src(QVIVS_COLORSPACE_RGB24, 1920, 1080), dst(QVIVS_COLORSPACE_NV12, 1920, 1080);
  const qvivs_pic_img_info_t& d = dst.record.image_info;
  // The benchmark argument picks the kernel: f32:1 runs the f32 variant, f32:0 the other, on
  // identical pictures.
  const bool floating = state.range(0) != 0;
  // A full luma plane of 2073600 bytes plus half as much interleaved chroma, 3110400 in all.
  const size_t written = 1920 * 1080 * 3 / 2;
  qv_bench::RunAgainstMemcpy(state, size_t(1920) * 1080 * 3, written, written, [&] {
    const auto* s = static_cast<const uint8_t*>(src.record.buffer_addr1.addr1);
    auto* y = static_cast<uint8_t*>(dst.record.buffer_addr1.addr1);
    auto* uv = static_cast<uint8_t*>(dst.record.buffer_addr1.addr2);
    if (floating) {
      // Luma and chroma strides come separately from the record, so the kernel follows whatever
      // row layout the record was given.
      cvt_cs_rgb_to_nv12_f32_armv7(s, src.record.image_info.stride, 1920, 1080, y, uv, d.stride,
                                   d.uv_stride);
    } else {
      cvt_cs_rgb_to_nv12_armv7(s, src.record.image_info.stride, 1920, 1080, y, uv, d.stride,
                               d.uv_stride);
    }
  });
}
BENCHMARK(BM_Rgb24ToNv12_Neon)->ArgName("f32")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The colour converter's rgb to nv12.
void BM_Rgb24ToNv12_Converter(benchmark::State& state) {
  // A flat picture of value 7. The interleaved chroma plane has a full-width row for every two
  // luma rows, hence 1920 * 540.
  std::vector<uint8_t> rgb(1920 * 1080 * 3, 7), y(1920 * 1080), uv(1920 * 540);
  convert_buffer_t src{}, dst{};
  src.data[0] = rgb.data();
  // The RGB stride is 1920, the row length in pixels, although a row takes 5760 bytes.
  src.width[0] = 1920, src.height[0] = 1080, src.stride[0] = 1920;
  dst.data[0] = y.data(), dst.data[1] = uv.data();
  dst.width[0] = 1920, dst.height[0] = 1080, dst.stride[0] = 1920, dst.stride[1] = 1920;
  convert_handle_t* handle = nullptr;
  const convert_param_t param{1920, 1080, CONVERT_FMT_RGB, CONVERT_FMT_NV12};
  // A non-zero result ends the benchmark before the converter is used, and the error shows up in
  // the report.
  if (CONVERT_create(&handle, &param) != 0) {
    state.SkipWithError("create failed");
    return;
  }
  qv_bench::RunAgainstMemcpy(state, rgb.size(), y.size() + uv.size(), y.size() + uv.size(),
                             [&] { CONVERT_process(handle, &src, &dst); });
  CONVERT_destroy(handle);
}
BENCHMARK(BM_Rgb24ToNv12_Converter)->Unit(benchmark::kMicrosecond);

// Packed reorders: NEON against the portable kernels.
void BM_Rgb24Reorder(benchmark::State& state) {
  const bool planar = state.range(0) != 0, neon = state.range(1) != 0;
  Picture src(QVIVS_COLORSPACE_RGB24, 1920, 1080);
  // The destination format is what tells the portable call which reorder to do; the NEON branches
  // choose their kernel from the same flag, so the two must agree.
  Picture dst(planar ? QVIVS_COLORSPACE_RGB24P : QVIVS_COLORSPACE_BGR24, 1920, 1080);
  const size_t bytes = size_t(1920) * 1080 * 3;
  qvivs_image_ext_param_t p{};
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    const auto* s = static_cast<const uint8_t*>(src.record.buffer_addr1.addr1);
    const int32_t ss = src.record.image_info.stride, ds = dst.record.image_info.stride;
    // Only the planar kernel uses all three addresses; the packed one writes through d[0] alone.
    uint8_t* d[3] = {static_cast<uint8_t*>(dst.record.buffer_addr1.addr1),
                     static_cast<uint8_t*>(dst.record.buffer_addr1.addr2),
                     static_cast<uint8_t*>(dst.record.buffer_addr1.addr3)};
    if (neon && planar) {
      cvt_cs_rgb_to_rgbp_armv7(s, ss, 1920, 1080, d[0], d[1], d[2], ds);
    } else if (neon) {
      cvt_cs_rgb_to_bgr_armv7(s, ss, 1920, 1080, d[0], ds);
    } else {
      QVIVS_ImageConvertExt_c(&src.record, nullptr, &dst.record, nullptr, 1, p);
    }
  });
}
// Each pair is {planar, neon}, so {1, 0} is the portable split into planes and {0, 1} the NEON
// swap to BGR24.
BENCHMARK(BM_Rgb24Reorder)
    ->ArgNames({"planar", "neon"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
