// Four or sixteen pixels at a time of the conversion standards' rule on
// x86-64 (SSE4.1 and SSSE3), the same IEEE steps as the scalar kernels:
//   t = float(in1) * c1
//   t = float(c0 * in0 + t)   in double: product and sum exact, one rounding
//   t = float(c2 * in2 + t)
//   out = saturate(t + offset)
// so every result equals the scalar one bit for bit. Elsewhere
// IMGPRE_CSC_SSE is 0 and the scalar kernels answer alone.
#pragma once

#if defined(__SSE4_1__) && defined(__SSSE3__)
#define IMGPRE_CSC_SSE 1
#include <smmintrin.h>
#include <tmmintrin.h>
#else
#define IMGPRE_CSC_SSE 0
#endif

#if IMGPRE_CSC_SSE

#include <stdint.h>

namespace imgpre_csc_sse {

// One output component's coefficients, broadcast.
struct Row {
  __m128d c0, c2;
  __m128 c1, offset;
  __m128 c0f, c2f;
};

// A matrix {c0, c1, c2, offset} x 3 with the offset subtracted from in0
// (the luma offset of video-range YUV, else 0).
struct Matrix {
  Row row[3];
  __m128i in0_offset;
};

inline Matrix MatrixOf(const float m[3][4], int in0_offset) {
  Matrix r;
  for (int i = 0; i < 3; ++i) {
    r.row[i].c0 = _mm_set1_pd(static_cast<double>(m[i][0]));
    r.row[i].c1 = _mm_set1_ps(m[i][1]);
    r.row[i].c2 = _mm_set1_pd(static_cast<double>(m[i][2]));
    r.row[i].c0f = _mm_set1_ps(m[i][0]);
    r.row[i].c2f = _mm_set1_ps(m[i][2]);
    r.row[i].offset = _mm_set1_ps(m[i][3]);
  }
  r.in0_offset = _mm_set1_epi32(in0_offset);
  return r;
}

// The three inputs of four pixels as floats, each split into double halves.
struct Inputs {
  __m128d in0_lo, in0_hi, in2_lo, in2_hi;
  __m128 in1;
};

inline Inputs InputsOf(__m128 in0, __m128 in1, __m128 in2) {
  Inputs s;
  s.in0_lo = _mm_cvtps_pd(in0);
  s.in0_hi = _mm_cvtps_pd(_mm_movehl_ps(in0, in0));
  s.in2_lo = _mm_cvtps_pd(in2);
  s.in2_hi = _mm_cvtps_pd(_mm_movehl_ps(in2, in2));
  s.in1 = in1;
  return s;
}

// float(c * in + acc) per lane, in double.
inline __m128 FusedStep(__m128d c, __m128d in_lo, __m128d in_hi, __m128 acc) {
  const __m128d lo = _mm_add_pd(_mm_mul_pd(c, in_lo), _mm_cvtps_pd(acc));
  const __m128d hi = _mm_add_pd(_mm_mul_pd(c, in_hi), _mm_cvtps_pd(_mm_movehl_ps(acc, acc)));
  return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

// One component of four pixels as 32-bit integers 0 .. 255.
inline __m128i Component(const Row& r, const Inputs& s) {
  __m128 t = _mm_mul_ps(s.in1, r.c1);
  t = FusedStep(r.c0, s.in0_lo, s.in0_hi, t);
  t = FusedStep(r.c2, s.in2_lo, s.in2_hi, t);
  t = _mm_add_ps(t, r.offset);
  t = _mm_min_ps(_mm_max_ps(t, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  return _mm_cvttps_epi32(t);
}

// The components of four pixels in plain single precision (three products,
// three sums), trusted only where every lane lies at least 2^-10 from an
// integer: each of its six roundings and of the rule's four moves a value
// below 1024 by at most 2^-15, so the two results differ by less than
// 2^-11.7 and truncate alike. False when the rule's steps must answer.
template <int kComponents>
inline bool Certified(const Matrix& m, __m128 f0, __m128 f1, __m128 f2, __m128i out[3]) {
  const __m128 margin = _mm_set1_ps(0x1p-10f), far_side = _mm_set1_ps(1.0f - 0x1p-10f);
  __m128 near = _mm_setzero_ps();
  for (int i = 0; i < kComponents; ++i) {
    const Row& r = m.row[i];
    const __m128 t = _mm_add_ps(_mm_add_ps(_mm_mul_ps(f0, r.c0f), _mm_mul_ps(f1, r.c1)),
                                _mm_add_ps(_mm_mul_ps(f2, r.c2f), r.offset));
    const __m128 frac = _mm_sub_ps(t, _mm_floor_ps(t));
    near = _mm_or_ps(near, _mm_or_ps(_mm_cmplt_ps(frac, margin), _mm_cmpgt_ps(frac, far_side)));
    out[i] = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(t, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
  }
  return _mm_movemask_ps(near) == 0;
}

// Sixteen pixels' bytes in; kComponents (1 or 3) planes of sixteen result
// bytes out. in1 and in2 are centred on 128 when `centred` (chroma).
template <int kComponents>
inline void Sixteen(const Matrix& m, __m128i in0, __m128i in1, __m128i in2, bool centred,
                    __m128i out[3]) {
  __m128i part[3][4];
  const __m128i centre = _mm_set1_epi32(centred ? 128 : 0);
  for (int k = 0; k < 4; ++k) {
    const __m128 f0 = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_cvtepu8_epi32(in0), m.in0_offset));
    const __m128 f1 = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_cvtepu8_epi32(in1), centre));
    const __m128 f2 = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_cvtepu8_epi32(in2), centre));
    __m128i quick[3];
    if (Certified<kComponents>(m, f0, f1, f2, quick)) {
      for (int i = 0; i < kComponents; ++i) part[i][k] = quick[i];
    } else {
      const Inputs s = InputsOf(f0, f1, f2);
      for (int i = 0; i < kComponents; ++i) part[i][k] = Component(m.row[i], s);
    }
    in0 = _mm_srli_si128(in0, 4);
    in1 = _mm_srli_si128(in1, 4);
    in2 = _mm_srli_si128(in2, 4);
  }
  for (int i = 0; i < kComponents; ++i)
    out[i] = _mm_packus_epi16(_mm_packs_epi32(part[i][0], part[i][1]),
                              _mm_packs_epi32(part[i][2], part[i][3]));
}

// FusedMultiplyAdd(a, b, c) on two lanes of floats held as doubles: the
// product exact, the sum rounded to odd, then to float.
inline __m128d SumToOdd(__m128d p, __m128d addend) {
  const __m128d s = _mm_add_pd(p, addend);
  const __m128d b_part = _mm_sub_pd(s, p);
  const __m128d rest = _mm_add_pd(_mm_sub_pd(p, _mm_sub_pd(s, b_part)), _mm_sub_pd(addend, b_part));
  const __m128d zero = _mm_setzero_pd();
  // Lanes whose sum is inexact and even move one unit towards the exact sum:
  // up in magnitude where the remainder has the sum's sign.
  const __m128i inexact = _mm_castpd_si128(_mm_cmpneq_pd(rest, zero));
  const __m128i even =
      _mm_cmpeq_epi64(_mm_and_si128(_mm_castpd_si128(s), _mm_set1_epi64x(1)), _mm_setzero_si128());
  const __m128i same_sign = _mm_cmpeq_epi64(_mm_castpd_si128(_mm_cmplt_pd(rest, zero)),
                                            _mm_castpd_si128(_mm_cmplt_pd(s, zero)));
  // +1 where the signs agree, -1 where they differ, on the chosen lanes.
  const __m128i step = _mm_or_si128(_mm_and_si128(same_sign, _mm_set1_epi64x(1)),
                                    _mm_andnot_si128(same_sign, _mm_set1_epi64x(-1)));
  const __m128i chosen = _mm_and_si128(inexact, even);
  return _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(s), _mm_and_si128(chosen, step)));
}

// a * b + c on four float lanes, rounded once.
inline __m128 FusedMultiplyAdd(__m128 a, __m128 b, __m128 c) {
  const __m128d lo = SumToOdd(_mm_mul_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b)), _mm_cvtps_pd(c));
  const __m128d hi =
      SumToOdd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_cvtps_pd(_mm_movehl_ps(b, b))),
               _mm_cvtps_pd(_mm_movehl_ps(c, c)));
  return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

// Byte shuffles between three planes of 16 and 48 packed bytes.
struct PackMasks {
  int8_t m[3][3][16];  // [16-byte block of the packed row][plane][byte]
};

constexpr PackMasks MakePackMasks() {
  PackMasks p{};
  for (int block = 0; block < 3; ++block)
    for (int plane = 0; plane < 3; ++plane)
      for (int j = 0; j < 16; ++j) {
        const int byte = 16 * block + j;
        p.m[block][plane][j] = static_cast<int8_t>(byte % 3 == plane ? byte / 3 : -128);
      }
  return p;
}

constexpr PackMasks kPackMasks = MakePackMasks();

inline __m128i Mask(int block, int plane) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPackMasks.m[block][plane]));
}

// Sixteen 3-byte pixels from three planes, plane p at byte p of a pixel.
inline void StorePacked3(uint8_t* dst, const __m128i plane[3]) {
  for (int block = 0; block < 3; ++block) {
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(plane[0], Mask(block, 0)),
                                                _mm_shuffle_epi8(plane[1], Mask(block, 1))),
                                   _mm_shuffle_epi8(plane[2], Mask(block, 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * block), v);
  }
}

// Sixteen 4-byte pixels from four planes, plane p at byte p of a pixel.
inline void StorePacked4(uint8_t* dst, const __m128i plane[4]) {
  const __m128i a = _mm_unpacklo_epi8(plane[0], plane[1]);
  const __m128i b = _mm_unpackhi_epi8(plane[0], plane[1]);
  const __m128i c = _mm_unpacklo_epi8(plane[2], plane[3]);
  const __m128i d = _mm_unpackhi_epi8(plane[2], plane[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(a, c));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(a, c));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_unpacklo_epi16(b, d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), _mm_unpackhi_epi16(b, d));
}

// The inverse shuffles: position j of plane p from byte 3j + p.
constexpr PackMasks MakeUnpackMasks() {
  PackMasks p{};
  for (int block = 0; block < 3; ++block)
    for (int plane = 0; plane < 3; ++plane)
      for (int j = 0; j < 16; ++j) {
        const int byte = 3 * j + plane;
        p.m[block][plane][j] = static_cast<int8_t>(byte / 16 == block ? byte % 16 : -128);
      }
  return p;
}

constexpr PackMasks kUnpackMasks = MakeUnpackMasks();

// Three planes of sixteen bytes from sixteen 3-byte pixels (plane p from
// byte p of each pixel).
inline void LoadPacked3(const uint8_t* src, __m128i plane[3]) {
  __m128i v[3];
  for (int b = 0; b < 3; ++b)
    v[b] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * b));
  for (int p = 0; p < 3; ++p) {
    __m128i acc = _mm_setzero_si128();
    for (int b = 0; b < 3; ++b)
      acc = _mm_or_si128(
          acc, _mm_shuffle_epi8(
                   v[b], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kUnpackMasks.m[b][p]))));
    plane[p] = acc;
  }
}

}  // namespace imgpre_csc_sse

#endif  // IMGPRE_CSC_SSE
