// NEON intrinsics for every build: the compiler's own on ARM, SIMDe's
// translation elsewhere, so NEON kernels compile and run on x86-64 too.
#pragma once

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define QV_NEON_NATIVE 1
#else
#ifndef SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_ENABLE_NATIVE_ALIASES
#endif
#include <simde/arm/neon.h>
#define QV_NEON_NATIVE 0
#endif

#include <float.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#if !QV_NEON_NATIVE && defined(__SSE2__)
#include <emmintrin.h>
#endif

// acc + b x c rounded once, as the target's fused instruction does (SIMDe
// without FMA hardware rounds twice). The product of two floats is exact in
// double, so only the sum rounds twice, to double and then to float; that
// differs from one rounding only when the double sum lies exactly halfway
// between two floats or below the normal float range: those take fmaf. A
// double sum of 0 is the exact sum with the fused sign (a sum rounds to 0
// only when it is 0), so zeros need no call.
inline float qv_fused_multiply_add(float acc, float b, float c) {
  const double sum = static_cast<double>(b) * static_cast<double>(c) + static_cast<double>(acc);
  uint64_t bits = 0;
  memcpy(&bits, &sum, sizeof bits);
  const bool halfway = (bits & 0x1FFFFFFFu) == 0x10000000u;
  if (halfway || (sum != 0.0 && fabs(sum) < static_cast<double>(FLT_MIN))) return fmaf(b, c, acc);
  return static_cast<float>(sum);
}

// qv_fused_multiply_add on four lanes.
inline float32x4_t qv_vfmaq_f32(float32x4_t acc, float32x4_t b, float32x4_t c) {
#if QV_NEON_NATIVE && defined(__ARM_FEATURE_FMA)
  return vfmaq_f32(acc, b, c);
#else
  float lanes_acc[4], lanes_b[4], lanes_c[4];
  vst1q_f32(lanes_acc, acc);
  vst1q_f32(lanes_b, b);
  vst1q_f32(lanes_c, c);
#if defined(__SSE2__)
  // Two lanes per double vector; a lane that the scalar rule would send to
  // fmaf sends all four there.
  const __m128 vb = _mm_loadu_ps(lanes_b), vc = _mm_loadu_ps(lanes_c);
  const __m128 va = _mm_loadu_ps(lanes_acc);
  const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(vb), _mm_cvtps_pd(vc)), _mm_cvtps_pd(va));
  const __m128d hi = _mm_add_pd(
      _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(vb, vb)), _mm_cvtps_pd(_mm_movehl_ps(vc, vc))),
      _mm_cvtps_pd(_mm_movehl_ps(va, va)));
  const __m128i low_bits = _mm_set1_epi32(0x1FFFFFFF), half = _mm_set1_epi32(0x10000000);
  const __m128i halfway_lo = _mm_cmpeq_epi32(_mm_and_si128(_mm_castpd_si128(lo), low_bits), half);
  const __m128i halfway_hi = _mm_cmpeq_epi32(_mm_and_si128(_mm_castpd_si128(hi), low_bits), half);
  const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
  const __m128d smallest = _mm_set1_pd(static_cast<double>(FLT_MIN));
  const __m128d zero = _mm_setzero_pd();
  const int tiny = _mm_movemask_pd(_mm_and_pd(_mm_cmplt_pd(_mm_and_pd(lo, magnitude), smallest),
                                              _mm_cmpneq_pd(lo, zero))) |
                   _mm_movemask_pd(_mm_and_pd(_mm_cmplt_pd(_mm_and_pd(hi, magnitude), smallest),
                                              _mm_cmpneq_pd(hi, zero)));
  // Each double's low 32 bits sit in its even 32-bit lane.
  const int halfway = (_mm_movemask_ps(_mm_castsi128_ps(halfway_lo)) & 0x5) |
                      (_mm_movemask_ps(_mm_castsi128_ps(halfway_hi)) & 0x5);
  if (tiny == 0 && halfway == 0) {
    _mm_storeu_ps(lanes_acc, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    return vld1q_f32(lanes_acc);
  }
#endif
  for (int k = 0; k < 4; ++k)
    lanes_acc[k] = qv_fused_multiply_add(lanes_acc[k], lanes_b[k], lanes_c[k]);
  return vld1q_f32(lanes_acc);
#endif
}
