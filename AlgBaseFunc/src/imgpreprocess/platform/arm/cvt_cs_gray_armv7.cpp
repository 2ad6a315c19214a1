// NEON packed 24-bit RGB or BGR to gray: the Y row of the conversion
// standard alone, 8 pixels per step in single precision with the fused
// steps of the standard (one rounding each), so every byte equals the
// portable kernel's; the tail of a row through the standard's per-pixel
// luma function.
#include "imgpreprocess/arm/cvt_cs_armv7.h"
#include "imgpreprocess/colorspace.h"
#include "qv_neon.h"

namespace gray_armv7 {

inline float32x4_t Lanes(uint16x4_t v) { return vcvtq_f32_u32(vmovl_u16(v)); }

// acc + s x c on four lanes, rounded once: the fused instruction on the
// target; elsewhere in double, where the product of a byte sample and a
// coefficient of the standards (multiples of 2^-33) is exact and so is the
// sum (below 2^11), leaving one rounding to float. (The general emulation
// in qv_neon.h must send sums that fall halfway between two floats to the
// library; these sums are exact, so none needs it.)
inline float32x4_t SampleFma4(float32x4_t acc, float32x4_t s, float c) {
#if QV_NEON_NATIVE && defined(__ARM_FEATURE_FMA)
  return vfmaq_f32(acc, s, vdupq_n_f32(c));
#else
  float a[4], x[4];
  vst1q_f32(a, acc);
  vst1q_f32(x, s);
#if !QV_NEON_NATIVE && defined(__SSE2__)
  const __m128 va = _mm_loadu_ps(a), vx = _mm_loadu_ps(x);
  const __m128d k = _mm_set1_pd(static_cast<double>(c));
  const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(vx), k), _mm_cvtps_pd(va));
  const __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(vx, vx)), k),
                                _mm_cvtps_pd(_mm_movehl_ps(va, va)));
  _mm_storeu_ps(a, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
#else
  for (int i = 0; i < 4; ++i)
    a[i] = static_cast<float>(static_cast<double>(x[i]) * static_cast<double>(c) +
                              static_cast<double>(a[i]));
#endif
  return vld1q_f32(a);
#endif
}

// Y of four pixels: g x c_g, then c_r x r and c_b x b each added in one
// rounding, the offset added, clipped to 0..255 and truncated.
inline uint16x4_t Luma4(const float k[4], float32x4_t r, float32x4_t g, float32x4_t b) {
  float32x4_t t = vmulq_f32(g, vdupq_n_f32(k[1]));
  t = SampleFma4(t, r, k[0]);
  t = SampleFma4(t, b, k[2]);
  t = vaddq_f32(t, vdupq_n_f32(k[3]));
  t = vminq_f32(vmaxq_f32(t, vdupq_n_f32(0.0f)), vdupq_n_f32(255.0f));
  return vmovn_u32(vreinterpretq_u32_s32(vcvtq_s32_f32(t)));
}

int32_t Convert(const uint8_t* src, int32_t src_stride, int32_t width, int32_t height,
                uint8_t* gray, int32_t gray_stride, int32_t csc_mode, bool bgr) {
  if (width <= 0 || height <= 0) return 0;
  // The portable kernel's helper name: the same log line for the same refusal.
  const float(*m)[4] = Csc_Rgb2YuvMatrix(csc_mode, "rgb2yuvsp");
  const csc_luma_func luma = Csc_SelectRgb2Y(csc_mode, "rgb2yuvsp");
  if (m == nullptr || luma == nullptr) return -1;
  const float* k = m[0];
  const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
  const int32_t blocked = width - width % 8;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * src_stride;
    uint8_t* out = gray + static_cast<ptrdiff_t>(y) * gray_stride;
    for (int32_t x = 0; x < blocked; x += 8) {
      const uint8x8x3_t p = vld3_u8(s + 3 * x);
      const uint16x8_t r = vmovl_u8(p.val[ri]), g = vmovl_u8(p.val[1]), b = vmovl_u8(p.val[bi]);
      const uint16x4_t low =
          Luma4(k, Lanes(vget_low_u16(r)), Lanes(vget_low_u16(g)), Lanes(vget_low_u16(b)));
      const uint16x4_t high =
          Luma4(k, Lanes(vget_high_u16(r)), Lanes(vget_high_u16(g)), Lanes(vget_high_u16(b)));
      vst1_u8(out + x, vmovn_u16(vcombine_u16(low, high)));
    }
    for (int32_t x = blocked; x < width; ++x) {
      const uint8_t* px = s + 3 * x;
      out[x] = luma(px[ri], px[1], px[bi]);
    }
  }
  return 0;
}

}  // namespace gray_armv7

int32_t cvt_cs_rgb_to_gray_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                 int32_t height, uint8_t* gray, int32_t gray_stride,
                                 int32_t csc_mode) {
  return gray_armv7::Convert(src, src_stride, width, height, gray, gray_stride, csc_mode, false);
}

int32_t cvt_cs_bgr_to_gray_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                 int32_t height, uint8_t* gray, int32_t gray_stride,
                                 int32_t csc_mode) {
  return gray_armv7::Convert(src, src_stride, width, height, gray, gray_stride, csc_mode, true);
}
