// NEON packed 24-bit RGB or BGR to gray: the Y row of the conversion
// standard alone, 16 pixels per step, an estimate in single precision
// certified per step, else the fused steps of the standard (one rounding
// each), so every byte equals the portable kernel's; the tail of a row
// through the standard's per-pixel luma function.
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

// R, G and B of sixteen packed pixels as floats, four pixels (4k .. 4k+3)
// per vector.
struct Pixels16 {
  float32x4_t r[4], g[4], b[4];
};

inline void Widen8(uint8x16_t v, float32x4_t out[4]) {
  const uint16x8_t low = vmovl_u8(vget_low_u8(v)), high = vmovl_u8(vget_high_u8(v));
  out[0] = Lanes(vget_low_u16(low));
  out[1] = Lanes(vget_high_u16(low));
  out[2] = Lanes(vget_low_u16(high));
  out[3] = Lanes(vget_high_u16(high));
}

// The de-interleaving load.
inline Pixels16 Load16(const uint8_t* s, int ri, int bi) {
  const uint8x16x3_t v = vld3q_u8(s);
  Pixels16 p;
  Widen8(v.val[ri], p.r);
  Widen8(v.val[1], p.g);
  Widen8(v.val[bi], p.b);
  return p;
}

// Y of sixteen pixels: first an estimate per pixel in single precision
// (three products, three sums), truncated. It lies within 2^-11.5 of the
// standard's value (each of its six roundings and of the standard's four
// moves a value below 1024 by at most 2^-15); e + 2^13 keeps e to 2^-10
// (a further 2^-11), so where those ten fraction bits are not all 0 the
// standard's value has e's integer part (a negative e saturates to 0 as the
// standard's value, below 1, does). Otherwise the standard's steps answer.
inline uint8x16_t Luma16(const float k[4], const Pixels16& p) {
  const float32x4_t c0 = vdupq_n_f32(k[0]), c1 = vdupq_n_f32(k[1]), c2 = vdupq_n_f32(k[2]);
  const float32x4_t offset = vdupq_n_f32(k[3]), align = vdupq_n_f32(8192.0f);
  const uint32x4_t fraction = vdupq_n_u32(1023);
  uint32x4_t least = fraction;
  uint16x4_t part[4];
  for (int j = 0; j < 4; ++j) {
    const float32x4_t e = vaddq_f32(vaddq_f32(vmulq_f32(p.r[j], c0), vmulq_f32(p.g[j], c1)),
                                    vaddq_f32(vmulq_f32(p.b[j], c2), offset));
    part[j] = vqmovun_s32(vcvtq_s32_f32(e));
    least = vminq_u32(least, vandq_u32(vreinterpretq_u32_f32(vaddq_f32(e, align)), fraction));
  }
  const uint32x4_t zero = vceqq_u32(least, vdupq_n_u32(0));
  const uint32x2_t any = vorr_u32(vget_low_u32(zero), vget_high_u32(zero));
  if ((vget_lane_u32(any, 0) | vget_lane_u32(any, 1)) != 0) {
    for (int j = 0; j < 4; ++j) part[j] = Luma4(k, p.r[j], p.g[j], p.b[j]);
  }
  return vcombine_u8(vqmovn_u16(vcombine_u16(part[0], part[1])),
                     vqmovn_u16(vcombine_u16(part[2], part[3])));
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
  const int32_t blocked = width - width % 16;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * src_stride;
    uint8_t* out = gray + static_cast<ptrdiff_t>(y) * gray_stride;
    for (int32_t x = 0; x < blocked; x += 16) vst1q_u8(out + x, Luma16(k, Load16(s + 3 * x, ri, bi)));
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
