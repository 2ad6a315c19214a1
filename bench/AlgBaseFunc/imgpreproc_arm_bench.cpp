// NEON image path against its plain twins on a full-HD frame: the 1/16
// plane resize to 640 x 360 (luma and nv12 chroma) against ResizeBilinear_c
// (vector and byte loops), and i420 to three planes against the portable
// conversion. Counters neon/plain and neon/memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "arm_bench.h"
#include "imgpreprocess/SimdBaseResizeBilinear.h"
#include "imgpreprocess/arm/imgpreproc_arm.h"
#include "imgpreprocess/image.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "qvivs_imgpreproc.h"

namespace {

// args: channels (1 luma, 2 nv12 chroma), plain vector loops (1) or byte
// loops (0)
void BM_ResizeBilinear_Single_arm(benchmark::State& state) {
  const long ch = state.range(0);
  const bool vector = state.range(1) != 0;
  const long sw = 1920 / ch, sh = 1080 / ch, dw = 640 / ch, dh = 360 / ch;
  std::vector<uint8_t> src(size_t(sw * ch * sh)), neon(size_t(dw * ch * dh)), plain(neon.size());
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + (i >> 9));
  arm_bench::RunNeonAgainstPlain(
      state, src.size(), neon.size(),
      [&] {
        return ResizeBilinear_Single_arm(src.data(), sw, sh, sw * ch, neon.data(), dw, dh, dw * ch,
                                         ch);
      },
      [&] {
        return resize_bilinear_detail::ResizeBilinearPath(src.data(), sw, sh, sw * ch, plain.data(),
                                                          dw, dh, dw * ch, ch, vector);
      });
}
BENCHMARK(BM_ResizeBilinear_Single_arm)
    ->ArgNames({"ch", "plain_vector"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMicrosecond);

// A picture laid over a vector of its own, filled with a pattern.
struct BenchPicture {
  BenchPicture(int cs, int w, int h) : bytes(static_cast<size_t>(Image_CalSize(cs, w, h))) {
    QVIVS_ImageCreateWithBuffer(&record, w, h, cs, bytes.data(), nullptr);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + (i >> 11));
  }
  std::vector<uint8_t> bytes;
  qvivs_pic_img_t record;
};

void BM_I420ToRgb24p_neon(benchmark::State& state) {
  BenchPicture src(QVIVS_COLORSPACE_I420, 1920, 1080);
  BenchPicture neon(QVIVS_COLORSPACE_RGB24P, 1920, 1080),
      plain(QVIVS_COLORSPACE_RGB24P, 1920, 1080);
  const qvivs_pic_img_info_t& s = src.record.image_info;
  qvivs_image_ext_param_t bt601{};
  bt601.csc_mode = QVIVS_CSC_MODE_BT601;
  auto plane = [](const qvivs_pic_img_t& r, int k) {
    void* const a[3] = {r.buffer_addr1.addr1, r.buffer_addr1.addr2, r.buffer_addr1.addr3};
    return static_cast<uint8_t*>(a[k]);
  };
  arm_bench::RunNeonAgainstPlain(
      state, 1920 * 1080 * 3 / 2, 1920 * 1080 * 3,
      [&] {
        cvt_i420_to_planar_neon(plane(src.record, 0), plane(src.record, 1), plane(src.record, 2),
                                s.stride, s.uv_stride, 1920, 1080, plane(neon.record, 0),
                                plane(neon.record, 1), plane(neon.record, 2),
                                neon.record.image_info.stride);
        return 0;
      },
      [&] {
        return QVIVS_ImageConvertExt_c(&src.record, nullptr, &plain.record, nullptr, 1, bt601);
      });
}
BENCHMARK(BM_I420ToRgb24p_neon)->Unit(benchmark::kMicrosecond);

}  // namespace
