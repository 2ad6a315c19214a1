// Kernels around packed YUYV: YUYV to YUV 4:2:0 in the three csc modes,
// YUYV to BGR from video range, and luma to YUYV with neutral chroma.
#include <algorithm>
#include <cassert>

#include "algutils/ScaleConvertKernels.h"
#include "algutils/common/ScaleConvertMaps.h"

namespace algutils {
namespace scale_convert_yuyv {

using scale_convert_maps::ChromaRowAt;
using scale_convert_maps::ChromaRowOut;
using scale_convert_maps::Placement;
using scale_convert_maps::PutChroma;

// Two source rows Y0 U Y1 V: two luma rows, and one chroma row from the
// vertical pairs of both rows (no row is dropped).
template <class Mode, Placement P>
void ToYuv420(const uint8_t* const* src, const int32_t* src_step, uint8_t* const* dst,
              const int32_t* dst_step, int32_t width) {
  if (width <= 0) return;
  assert(width % 2 == 0);  // the driver refuses odd YUYV widths
  const uint8_t* s0 = src[0];
  const uint8_t* s1 = src[0] + src_step[0];
  uint8_t* d0 = dst[0];
  uint8_t* d1 = dst[0] + dst_step[0];
  const ChromaRowOut out = ChromaRowAt<P>(dst, dst_step, 0);
  for (int32_t j = 0; j < width / 2; ++j) {
    d0[2 * j] = static_cast<uint8_t>(Mode::Luma(s0[4 * j]));
    d0[2 * j + 1] = static_cast<uint8_t>(Mode::Luma(s0[4 * j + 2]));
    d1[2 * j] = static_cast<uint8_t>(Mode::Luma(s1[4 * j]));
    d1[2 * j + 1] = static_cast<uint8_t>(Mode::Luma(s1[4 * j + 2]));
    PutChroma<P>(out, j, Mode::template Chroma<2>(s0[4 * j + 1] + s1[4 * j + 1]),
                 Mode::template Chroma<2>(s0[4 * j + 3] + s1[4 * j + 3]));
  }
}

inline uint8_t ClampToByte(int32_t value) {
  return static_cast<uint8_t>(std::min(255, std::max(0, value)));
}

// Video-range YUV to B, G, R with six fractional bits and no rounding
// term; both pixels of a pair share its U and V.
void YuyvToBgr(const uint8_t* const* src, const int32_t* /*src_step*/, uint8_t* const* dst,
               const int32_t* /*dst_step*/, int32_t width) {
  if (width <= 0) return;
  assert(width % 2 == 0);
  const uint8_t* in = src[0];
  uint8_t* out = dst[0];
  for (int32_t i = 0; i < width / 2; ++i) {
    const int32_t y0 = 74 * (in[4 * i] - 16), y1 = 74 * (in[4 * i + 2] - 16);
    const int32_t u = in[4 * i + 1] - 128, v = in[4 * i + 3] - 128;
    const int32_t b = 129 * u, g = -25 * u - 52 * v, r = 102 * v;
    out[6 * i] = ClampToByte((y0 + b) >> 6);
    out[6 * i + 1] = ClampToByte((y0 + g) >> 6);
    out[6 * i + 2] = ClampToByte((y0 + r) >> 6);
    out[6 * i + 3] = ClampToByte((y1 + b) >> 6);
    out[6 * i + 4] = ClampToByte((y1 + g) >> 6);
    out[6 * i + 5] = ClampToByte((y1 + r) >> 6);
  }
}

// One luma row into Y0 U Y1 V with every chroma byte 128.
template <class Mode>
void LumaToYuyv(const uint8_t* const* src, const int32_t* /*src_step*/, uint8_t* const* dst,
                const int32_t* /*dst_step*/, int32_t width) {
  if (width <= 0) return;
  const uint8_t* in = src[0];
  uint8_t* out = dst[0];
  for (int32_t x = 0; x < width; ++x) {
    out[2 * x] = static_cast<uint8_t>(Mode::Luma(in[x]));
    out[2 * x + 1] = 128;
  }
}

}  // namespace scale_convert_yuyv

#define SCALE_CONVERT_YUYV_KERNEL(name, ...)                                         \
  void name(const uint8_t* const* src, const int32_t* src_step, uint8_t* const* dst, \
            const int32_t* dst_step, int32_t width) {                                \
    scale_convert_yuyv::__VA_ARGS__(src, src_step, dst, dst_step, width);            \
  }
#define SCALE_CONVERT_YUYV_TO_420(destination, placement, mode, rule) \
  SCALE_CONVERT_YUYV_KERNEL(                                          \
      Cvt_YUYV_to_##destination##_##mode,                             \
      ToYuv420<scale_convert_maps::rule, scale_convert_maps::Placement::placement>)

SCALE_CONVERT_YUYV_TO_420(YUV420, kPlanar, default, KeepRange)
SCALE_CONVERT_YUYV_TO_420(YUV420, kPlanar, from_jpeg, FromJpeg)
SCALE_CONVERT_YUYV_TO_420(YUV420, kPlanar, to_jpeg, ToJpeg)
SCALE_CONVERT_YUYV_TO_420(YUV420SP, kUV, default, KeepRange)
SCALE_CONVERT_YUYV_TO_420(YUV420SP, kUV, from_jpeg, FromJpeg)
SCALE_CONVERT_YUYV_TO_420(YUV420SP, kUV, to_jpeg, ToJpeg)
SCALE_CONVERT_YUYV_TO_420(YUV420SP_VU, kVU, default, KeepRange)
SCALE_CONVERT_YUYV_TO_420(YUV420SP_VU, kVU, from_jpeg, FromJpeg)
SCALE_CONVERT_YUYV_TO_420(YUV420SP_VU, kVU, to_jpeg, ToJpeg)
SCALE_CONVERT_YUYV_KERNEL(Cvt_YUYV_to_BGR_to_jpeg, YuyvToBgr)
SCALE_CONVERT_YUYV_KERNEL(Cvt_Y_to_YUYV_default, LumaToYuyv<scale_convert_maps::KeepRange>)
SCALE_CONVERT_YUYV_KERNEL(Cvt_Y_to_YUYV_from_jpeg, LumaToYuyv<scale_convert_maps::FromJpeg>)
SCALE_CONVERT_YUYV_KERNEL(Cvt_Y_to_YUYV_to_jpeg, LumaToYuyv<scale_convert_maps::ToJpeg>)

#undef SCALE_CONVERT_YUYV_TO_420
#undef SCALE_CONVERT_YUYV_KERNEL

}  // namespace algutils
