// The kernels of the portable conversion tables, by family. Each has the
// shape of its table (cvt_cs_func or cvt_cs_resize_func).
#pragma once

#include <stddef.h>
#include <string.h>

#include "imgpreprocess/colorspace.h"

namespace imgpre_csc {

// 0 at or below 0, 255 at or above 255, else truncated.
inline uint8_t Saturate(float t) {
  if (t <= 0.0f) return 0;
  if (t >= 255.0f) return 255;
  return static_cast<uint8_t>(t);
}

// fmaf(c, sample, acc) for the standards' coefficients and byte-range
// samples, without the out-of-line library call fmaf is on a processor
// without fused multiply-add. The double product is exact (24 by at most
// 9 bits); every coefficient is a multiple of 2^-33 and every sum stays
// below 2^11, so the double sum is exact as well and its one rounding to
// float is the fused one.
inline float SampleFma(float c, float sample, float acc) {
  return static_cast<float>(static_cast<double>(c) * static_cast<double>(sample) +
                            static_cast<double>(acc));
}

// fmaf(a, b, c) for any finite float inputs whose fused result is a normal
// float or zero, without the library call: the double product is exact; the
// double sum is rounded to odd (its exact remainder decides the last bit),
// and a sum rounded to odd with 29 spare bits rounds to float as the exact
// value would.
inline float FusedMultiplyAdd(float a, float b, float c) {
  const double p = static_cast<double>(a) * static_cast<double>(b);
  const double addend = static_cast<double>(c);
  double s = p + addend;
  const double b_part = s - p;
  const double rest = (p - (s - b_part)) + (addend - b_part);
  if (rest != 0.0) {
    uint64_t bits = 0;
    memcpy(&bits, &s, sizeof bits);
    if ((bits & 1u) == 0) bits += (rest > 0.0) == (s > 0.0) ? 1 : static_cast<uint64_t>(-1);
    memcpy(&s, &bits, sizeof s);
  }
  return static_cast<float>(s);
}

// Csc_Component for sample inputs (integers of magnitude up to 255).
inline uint8_t SampleComponent(const float row[4], float in0, float in1, float in2) {
  float t = in1 * row[1];
  t = SampleFma(row[0], in0, t);
  t = SampleFma(row[2], in2, t);
  return Saturate(t + row[3]);
}

}  // namespace imgpre_csc

namespace imgpre_cvt {

#define IMGPRE_CVT_KERNEL(name)                                                           \
  int32_t cvt_##name(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3], \
                     const int32_t dst_stride[3], int32_t width, int32_t height,          \
                     const qvivs_image_ext_param_t* param)
#define IMGPRE_CVT_RESIZE_KERNEL(name)                                                           \
  int32_t cvt_resize_##name(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3], \
                            const int32_t dst_stride[3], int32_t src_width, int32_t src_height,  \
                            int32_t dst_width, int32_t dst_height,                               \
                            const qvivs_image_ext_param_t* param)

// Plane copies, chroma re-layout and RGB reorders (no colour arithmetic).
IMGPRE_CVT_KERNEL(yuv_to_gray);
IMGPRE_CVT_KERNEL(nv21_to_i420);
IMGPRE_CVT_KERNEL(nv12_to_i420);
IMGPRE_CVT_KERNEL(i420_to_nv21);
IMGPRE_CVT_KERNEL(i420_to_nv12);
IMGPRE_CVT_KERNEL(gray_to_yuvsp);
IMGPRE_CVT_KERNEL(gray_to_i420);
IMGPRE_CVT_KERNEL(yuyv_to_i420);
IMGPRE_CVT_KERNEL(gray_to_rgb24);
IMGPRE_CVT_KERNEL(gray_to_rgb24p);
IMGPRE_CVT_KERNEL(rgb24_to_bgr24);
IMGPRE_CVT_KERNEL(rgb24p_to_bgr24p);
IMGPRE_CVT_KERNEL(argb_to_rgb24);
IMGPRE_CVT_KERNEL(argb_to_bgr24);
IMGPRE_CVT_KERNEL(abgr_to_rgb24);
IMGPRE_CVT_KERNEL(rgba_to_rgb24);
IMGPRE_CVT_KERNEL(bgra_to_rgb24);
IMGPRE_CVT_KERNEL(rgb24_to_argb);
IMGPRE_CVT_KERNEL(rgb24_to_rgba);
IMGPRE_CVT_KERNEL(rgb24_to_abgr);
IMGPRE_CVT_KERNEL(rgb24_to_bgra);
IMGPRE_CVT_KERNEL(bgr24_to_argb);
IMGPRE_CVT_KERNEL(rgb24_to_rgb24p);
IMGPRE_CVT_KERNEL(rgb24_to_bgr24p);
IMGPRE_CVT_KERNEL(bgr24_to_rgb24p);
IMGPRE_CVT_KERNEL(bgr24_to_bgr24p);
IMGPRE_CVT_KERNEL(rgb24p_to_rgb24);
IMGPRE_CVT_KERNEL(rgb24p_to_bgr24);
IMGPRE_CVT_KERNEL(bgr24p_to_rgb24);
IMGPRE_CVT_KERNEL(bgr24p_to_bgr24);
IMGPRE_CVT_KERNEL(argb_to_rgb24p);
IMGPRE_CVT_KERNEL(argb_to_bgr24p);

// YUV to RGB.
IMGPRE_CVT_KERNEL(nv21_to_rgb24);
IMGPRE_CVT_KERNEL(nv21_to_bgr24);
IMGPRE_CVT_KERNEL(nv21_to_rgb24p);
IMGPRE_CVT_KERNEL(nv21_to_bgr24p);
IMGPRE_CVT_KERNEL(nv21_to_argb);
IMGPRE_CVT_KERNEL(nv21_to_rgba);
IMGPRE_CVT_KERNEL(nv21_to_bgra);
IMGPRE_CVT_KERNEL(nv12_to_rgb24);
IMGPRE_CVT_KERNEL(nv12_to_bgr24);
IMGPRE_CVT_KERNEL(nv12_to_rgb24p);
IMGPRE_CVT_KERNEL(nv12_to_bgr24p);
IMGPRE_CVT_KERNEL(nv12_to_argb);
IMGPRE_CVT_KERNEL(nv12_to_rgba);
IMGPRE_CVT_KERNEL(nv12_to_bgra);
IMGPRE_CVT_KERNEL(i420_to_rgb24);
IMGPRE_CVT_KERNEL(i420_to_bgr24);
IMGPRE_CVT_KERNEL(i420_to_rgb24p);
IMGPRE_CVT_KERNEL(i420_to_bgr24p);
IMGPRE_CVT_KERNEL(i420_to_argb);
IMGPRE_CVT_KERNEL(i420_to_rgba);
IMGPRE_CVT_KERNEL(i444_to_rgb24);
IMGPRE_CVT_KERNEL(i444_to_bgr24);
IMGPRE_CVT_KERNEL(yuyv_to_rgb24);
IMGPRE_CVT_KERNEL(yuyv_to_bgr24);
IMGPRE_CVT_KERNEL(i422_to_rgb24);
IMGPRE_CVT_KERNEL(i422_to_bgr24);

// RGB to YUV and gray.
IMGPRE_CVT_KERNEL(rgb24_to_nv21);
IMGPRE_CVT_KERNEL(rgb24_to_nv12);
IMGPRE_CVT_KERNEL(rgb24_to_i420);
IMGPRE_CVT_KERNEL(rgb24_to_gray);
IMGPRE_CVT_KERNEL(rgb24_to_yuyv);
IMGPRE_CVT_KERNEL(rgb24_to_i444);
IMGPRE_CVT_KERNEL(rgb24_to_i422);
IMGPRE_CVT_KERNEL(bgr24_to_nv21);
IMGPRE_CVT_KERNEL(bgr24_to_nv12);
IMGPRE_CVT_KERNEL(bgr24_to_i420);
IMGPRE_CVT_KERNEL(bgr24_to_gray);
IMGPRE_CVT_KERNEL(bgr24_to_yuyv);
IMGPRE_CVT_KERNEL(bgr24_to_i444);
IMGPRE_CVT_KERNEL(bgr24_to_i422);
IMGPRE_CVT_KERNEL(rgb24p_to_gray);
IMGPRE_CVT_KERNEL(rgb24p_to_nv21);
IMGPRE_CVT_KERNEL(rgb24p_to_nv12);
IMGPRE_CVT_KERNEL(rgb24p_to_i420);
IMGPRE_CVT_KERNEL(bgr24p_to_gray);
IMGPRE_CVT_KERNEL(bgr24p_to_nv21);
IMGPRE_CVT_KERNEL(bgr24p_to_nv12);
IMGPRE_CVT_KERNEL(bgr24p_to_i420);
IMGPRE_CVT_KERNEL(rgba_to_nv12);
IMGPRE_CVT_KERNEL(rgba_to_nv21);
IMGPRE_CVT_KERNEL(rgba_to_i420);
IMGPRE_CVT_KERNEL(rgba_to_yuyv);
IMGPRE_CVT_KERNEL(argb_to_nv12);
IMGPRE_CVT_KERNEL(argb_to_nv21);
IMGPRE_CVT_KERNEL(argb_to_i420);
IMGPRE_CVT_KERNEL(argb_to_yuyv);
IMGPRE_CVT_KERNEL(bgra_to_nv12);
IMGPRE_CVT_KERNEL(bgra_to_nv21);
IMGPRE_CVT_KERNEL(bgra_to_i420);
IMGPRE_CVT_KERNEL(bgra_to_yuyv);
IMGPRE_CVT_KERNEL(abgr_to_nv12);
IMGPRE_CVT_KERNEL(abgr_to_nv21);
IMGPRE_CVT_KERNEL(abgr_to_i420);
IMGPRE_CVT_KERNEL(abgr_to_yuyv);

// Resize and convert.
IMGPRE_CVT_RESIZE_KERNEL(nv21_to_rgb24);
IMGPRE_CVT_RESIZE_KERNEL(nv21_to_bgr24);
IMGPRE_CVT_RESIZE_KERNEL(nv21_to_rgb24p);
IMGPRE_CVT_RESIZE_KERNEL(nv12_to_rgb24);
IMGPRE_CVT_RESIZE_KERNEL(nv12_to_bgr24);
IMGPRE_CVT_RESIZE_KERNEL(nv12_to_rgb24p);
IMGPRE_CVT_RESIZE_KERNEL(i420_to_rgb24);
IMGPRE_CVT_RESIZE_KERNEL(i420_to_bgr24);

}  // namespace imgpre_cvt
