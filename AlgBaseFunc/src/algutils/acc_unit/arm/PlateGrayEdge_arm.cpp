// Grey-edge map of the NEON unit (see PlateGrayEdge_arm.h).
#include "algutils/PlateGrayEdge_arm.h"

#include <float.h>
#include <math.h>
#include <stddef.h>

#include <algorithm>
#include <new>
#include <vector>

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/algutils_kernels.h"
#include "algutils/plate_gray_edge_common.h"
#include "qv_neon.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace algutils {

namespace gray_edge_arm {

using namespace gray_edge_common;

// sqrt(s) as s times a reciprocal root refined twice: once leaves errors
// near 3e-5, and lanes beside exact tail roots of the same square would
// then open a range above 1e-5 on a flat magnitude. A zero square gives 0
// (the estimate of 1/sqrt(0) is infinite).
inline float32x4_t Root(float32x4_t s) {
  float32x4_t r = vrsqrteq_f32(s);
  r = vmulq_f32(r, vrsqrtsq_f32(vmulq_f32(s, r), r));
  r = vmulq_f32(r, vrsqrtsq_f32(vmulq_f32(s, r), r));
  // In a lane where s is 0 the last product is 0 times infinity, a NaN, so the mask is taken from
  // s itself and the select puts 0 there before the value can reach the running minimum and
  // maximum.
  const uint32x4_t zero = vceqq_f32(s, vdupq_n_f32(0.0f));
  return vbslq_f32(zero, vdupq_n_f32(0.0f), vmulq_f32(s, r));
}

// Two pairwise steps fold four lanes into one: {1, 5, 3, 2} becomes {1, 2} and then 1. Highest
// folds the same way with maxima.
inline float Lowest(float32x4_t v) {
  const float32x2_t p = vpmin_f32(vget_low_f32(v), vget_high_f32(v));
  return vget_lane_f32(vpmin_f32(p, p), 0);
}
inline float Highest(float32x4_t v) {
  const float32x2_t p = vpmax_f32(vget_low_f32(v), vget_high_f32(v));
  return vget_lane_f32(vpmax_f32(p, p), 0);
}

// The unit's scratch grown in 4 KiB steps to `bytes`; null when it cannot.
float* Scratch(AlgUtilsACCUnit& unit, size_t bytes) {
  // The buffer belongs to the unit and is shared by its users, so the returned pointer holds only
  // until the buffer next grows. It is never shrunk or cleared here, and a caller must expect old
  // values in it. A request for 5000 bytes makes it 8192 long.
  std::vector<uint8_t>& scratch = unit.host_scratch();
  if (scratch.size() < bytes) {
    try {
      scratch.resize((bytes + 4095) / 4096 * 4096);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return reinterpret_cast<float*>(scratch.data());
}

// Works in two passes over batch item b: gradient magnitudes of the inner pixels go to the scratch
// while their extremes are tracked, then the magnitudes are stretched to 0..255 in the output.
// Sizes come from dst, so a separate src must be at least as large.
int EightBit(AlgUtilsACCUnit& unit, void* src, void* dst, int b) {
  const int width = QVOP_Matrix_Size(dst, 3);
  const int height = QVOP_Matrix_Size(dst, 2);
  const Plane out = PlaneOf(dst, b, 0);
  if (height < 3) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) *out.At<uint8_t>(x, y) = 0;
    return 0;
  }
  // The stretch needs the extremes of the whole image, and without a source the output is also the
  // input, so no output pixel may be written before the first pass has ended. Border entries of
  // this buffer are not filled.
  float* mag = Scratch(unit, static_cast<size_t>(width) * height * sizeof(float));
  if (mag == nullptr) return -1;
  const Plane in = PlaneOf(src != nullptr ? src : dst, b, 0);
  // With fewer than three columns no magnitude is computed and these start values survive; hi - lo
  // is then negative and takes the flat branch below.
  float lo = FLT_MAX, hi = 0.0f;
  float32x4_t vlo = vdupq_n_f32(FLT_MAX), vhi = vdupq_n_f32(0.0f);
  for (int y = 1; y + 1 < height; ++y) {
    float* row = mag + static_cast<size_t>(y) * width;
    int x = 1;
    if (in.pixel_step == 1 && width >= 16) {
      const uint8_t* up = in.At<uint8_t>(0, y - 1);
      const uint8_t* mid = in.At<uint8_t>(0, y);
      const uint8_t* down = in.At<uint8_t>(0, y + 1);
      // The load at x + 1 reaches column x + 8, which must still be inside the row. At width 16
      // one vector covers columns 1 to 8 and the scalar loop takes 9 to 14.
      for (; x + 8 + 1 <= width; x += 8) {
        // The unsigned difference wraps modulo 65536 and is read back as signed: 10 - 20 gives
        // 65526, which is -10.
        const int16x8_t dy = vreinterpretq_s16_u16(vsubl_u8(vld1_u8(up + x), vld1_u8(down + x)));
        const int16x8_t dx =
            vreinterpretq_s16_u16(vsubl_u8(vld1_u8(mid + x - 1), vld1_u8(mid + x + 1)));
        // Two squares of up to 255 add up to 130050, too much for 16 bits but exact in a float.
        int32x4_t s0 = vmull_s16(vget_low_s16(dy), vget_low_s16(dy));
        int32x4_t s1 = vmull_s16(vget_high_s16(dy), vget_high_s16(dy));
        s0 = vmlal_s16(s0, vget_low_s16(dx), vget_low_s16(dx));
        s1 = vmlal_s16(s1, vget_high_s16(dx), vget_high_s16(dx));
        const float32x4_t m0 = Root(vcvtq_f32_s32(s0));
        const float32x4_t m1 = Root(vcvtq_f32_s32(s1));
        vst1q_f32(row + x, m0);
        vst1q_f32(row + x + 4, m1);
        vlo = vminq_f32(vlo, vminq_f32(m0, m1));
        vhi = vmaxq_f32(vhi, vmaxq_f32(m0, m1));
      }
    }
    for (; x + 1 < width; ++x) {
      const int32_t dy = *in.At<uint8_t>(x, y - 1) - *in.At<uint8_t>(x, y + 1);
      const int32_t dx = *in.At<uint8_t>(x - 1, y) - *in.At<uint8_t>(x + 1, y);
      const float m = sqrtf(static_cast<float>(dy * dy + dx * dx));
      row[x] = m;
      lo = std::min(lo, m);
      hi = std::max(hi, m);
    }
  }
  // Vector and scalar columns kept separate extremes; both have to be merged before the range is
  // judged.
  lo = std::min(lo, Lowest(vlo));
  hi = std::max(hi, Highest(vhi));
  float offset = lo, scale = 255.0f;
  // A flat image has no range to divide by. Its magnitudes are scaled by 255 from 0 instead, so an
  // all-zero gradient stays 0. Otherwise, with lo 10 and hi 110, the scale is 2.55 and a magnitude
  // of 60 becomes 127, the fraction being dropped.
  if (hi - lo < 1e-5f)
    offset = 0.0f;
  else
    scale = 255.0f / (hi - lo);
  const float32x4_t voff = vdupq_n_f32(offset), vscale = vdupq_n_f32(scale);
  for (int y = 0; y < height; ++y) {
    // In the first and last row x stays 0, so the scalar loop writes zeros across the full width
    // without touching the unfilled magnitudes.
    const bool border_row = y == 0 || y + 1 >= height;
    const float* m = mag + static_cast<size_t>(y) * width;
    int x = 0;
    if (!border_row) {
      *out.At<uint8_t>(0, y) = 0;
      x = 1;
      if (out.pixel_step == 1 && width >= 10) {
        uint8_t* row = out.At<uint8_t>(0, y);
        // The bound leaves at least the last column to the scalar loop, which sets it to 0.
        for (; x + 8 + 1 <= width; x += 8) {
          // Saturating conversions: above 255 stays 255, below 0 gives 0.
          const uint32x4_t a = vcvtq_u32_f32(vmulq_f32(vsubq_f32(vld1q_f32(m + x), voff), vscale));
          const uint32x4_t c =
              vcvtq_u32_f32(vmulq_f32(vsubq_f32(vld1q_f32(m + x + 4), voff), vscale));
          vst1_u8(row + x, vqmovn_u16(vcombine_u16(vqmovn_u32(a), vqmovn_u32(c))));
        }
      }
    }
    for (; x < width; ++x) {
      uint8_t value = 0;
      if (!border_row && x + 1 < width) {
        const float scaled = (m[x] - offset) * scale;
        // The clamp comes before the cast because converting a float outside 0..255 to uint8_t is
        // undefined; the cast truncates as the vector conversion does.
        value = scaled <= 0.0f ? 0 : static_cast<uint8_t>(std::min(scaled, 255.0f));
      }
      *out.At<uint8_t>(x, y) = value;
    }
  }
  return 0;
}

// Follows the same two passes as EightBit on a weighted grey of three float planes. The map goes
// to the last plane of dst, and normalize_range picks the output range.
int Float(AlgUtilsACCUnit& unit, void* src, void* dst, int b, int cs, int normalize_range) {
  const int width = QVOP_Matrix_Size(dst, 3);
  const int height = QVOP_Matrix_Size(dst, 2);
  const int dst_planes = QVOP_Matrix_Size(dst, 1);
  void* from = src != nullptr ? src : dst;
  if (src != nullptr && dst_planes == 4) CopyColourPlanes(src, dst, b, height, width);
  const bool bgr = cs == QVOP_IVS_COLORSPACE_BGRP;
  // Only the first and third plane trade places between the two colour orders; green is plane 1 in
  // both.
  const Plane r = PlaneOf(from, b, bgr ? 2 : 0);
  const Plane g = PlaneOf(from, b, 1);
  const Plane bl = PlaneOf(from, b, bgr ? 0 : 2);
  const Plane out = PlaneOf(dst, b, dst_planes - 1);
  const bool packed = r.pixel_step == 4 && g.pixel_step == 4 && bl.pixel_step == 4 &&
                      out.pixel_step == 4 && width >= 8;
  // This and grey4 use the same fused operations in the same order. Keep them in step, or a
  // column's grey would depend on which loop handles it and could add a false gradient to a flat
  // area.
  auto grey = [&](int x, int y) {
    float v = 0.587f * *g.At<float>(x, y);
    v = fmaf(0.299f, *r.At<float>(x, y), v);
    return fmaf(0.114f, *bl.At<float>(x, y), v);
  };
  auto grey4 = [&](int x, int y) {
    float32x4_t v = vmulq_n_f32(vld1q_f32(g.At<float>(x, y)), 0.587f);
    v = vfmaq_f32(v, vdupq_n_f32(0.299f), vld1q_f32(r.At<float>(x, y)));
    return vfmaq_f32(v, vdupq_n_f32(0.114f), vld1q_f32(bl.At<float>(x, y)));
  };
  // Magnitudes go through the scratch: without a source the output plane
  // may be one of the colour planes still to be read.
  float* mag = Scratch(unit, static_cast<size_t>(width) * height * sizeof(float));
  if (mag == nullptr) return -1;
  float lo = FLT_MAX, hi = 0.0f;
  float32x4_t vlo = vdupq_n_f32(FLT_MAX), vhi = vdupq_n_f32(0.0f);
  for (int y = 1; y + 1 < height; ++y) {
    float* row = mag + static_cast<size_t>(y) * width;
    int x = 1;
    if (packed) {
      // grey4 at x + 1 loads up to column x + 4, so that column must exist.
      for (; x + 4 + 1 <= width; x += 4) {
        const float32x4_t dy = vsubq_f32(grey4(x, y - 1), grey4(x, y + 1));
        const float32x4_t dx = vsubq_f32(grey4(x - 1, y), grey4(x + 1, y));
        const float32x4_t m = Root(vfmaq_f32(vmulq_f32(dy, dy), dx, dx));
        vst1q_f32(row + x, m);
        vlo = vminq_f32(vlo, m);
        vhi = vmaxq_f32(vhi, m);
      }
    }
    for (; x + 1 < width; ++x) {
      const float dy = grey(x, y - 1) - grey(x, y + 1);
      const float dx = grey(x - 1, y) - grey(x + 1, y);
      const float m = sqrtf(dy * dy + dx * dx);
      row[x] = m;
      lo = std::min(lo, m);
      hi = std::max(hi, m);
    }
  }
  lo = std::min(lo, Lowest(vlo));
  hi = std::max(hi, Highest(vhi));
  float range = hi - lo;
  // Without inner rows or with a flat magnitude the range is replaced by 0..1, which avoids a
  // division by nearly zero.
  if (height < 3 || range < 1e-5f) {
    lo = 0.0f;
    hi = 1.0f;
    range = 1.0f;
  }
  // Mode 0 maps lo..hi to -1..1 and mode 1 to 0..1. With lo 2 and hi 6, mode 0 has centre 4 and
  // scale 0.5, so 2 gives -1 and 6 gives 1. For other modes the scale stays 0 and the inner pixels
  // become 0.
  float centre = 0.0f, scale = 0.0f;
  if (normalize_range == 0) {
    centre = (hi + lo) * 0.5f;
    scale = 2.0f / range;
  } else if (normalize_range == 1) {
    centre = lo;
    scale = 1.0f / range;
  }
  for (int y = 0; y < height; ++y) {
    const bool border_row = y == 0 || y + 1 >= height;
    for (int x = 0; x < width; ++x) {
      // Border entries were not filled by the first pass; the value loaded for them is dropped by
      // the selection below. The border is 0 in mode 0 too, where 0 is the middle of the range.
      const float m = mag[static_cast<size_t>(y) * width + x];
      *out.At<float>(x, y) = border_row || x == 0 || x + 1 >= width ? 0.0f : (m - centre) * scale;
    }
  }
  return 0;
}

}  // namespace gray_edge_arm

// Refuses the two listed colour orders before touching a matrix, then handles the active batch
// items in order. The first failure ends the loop, and items already done keep their new contents.
int32_t AlgUtilsPlateGrayEdge_arm(IAlgUtils& self, void* src, void* dst,
                                  const qvivs_alg_utils_plate_gray_edge_param_tag* ctrl) {
  const int cs = ctrl->src_cs;
  if (cs == QVOP_IVS_COLORSPACE_RGB || cs == QVOP_IVS_COLORSPACE_ARGB) return -1;
  if (QVOP_Matrix_Size(dst, 2) < 0 || QVOP_Matrix_Size(dst, 3) < 0) return -1;
  const bool eight_bit = QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(dst)) == QVOP_MATRIX_8U;
  if (src != nullptr) {
    QVOP_Matrix_Read(src);
    QVOP_Matrix_Write(dst);
  } else {
    // Without a source the destination is input and output at once, so it is requested for both.
    QVOP_Matrix_ReadWrite(dst);
  }
  int start = 0, length = 0;
  if (QVOP_Matrix_GetActiveRange(src != nullptr ? src : dst, 0, &start, &length) != 0) return -1;
  AlgUtilsACCUnit& unit = UnitOf(self);
  for (int b = start; b < start + length; ++b) {
    const int result = eight_bit ? gray_edge_arm::EightBit(unit, src, dst, b)
                                 : gray_edge_arm::Float(unit, src, dst, b, cs, ctrl->normalize_range);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace algutils
