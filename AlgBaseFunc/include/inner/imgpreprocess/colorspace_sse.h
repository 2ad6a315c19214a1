// Four or sixteen pixels at a time of the conversion standards' rule on
// x86-64 (SSE4.1 and SSSE3), the same IEEE steps as the scalar kernels:
//   t = float(in1) * c1
//   t = float(c0 * in0 + t)   in double: product and sum exact, one rounding
//   t = float(c2 * in2 + t)
//   out = saturate(t + offset)
// so every result equals the scalar one bit for bit: sixteen pixels first
// through an estimate whose truncation is certified (single precision, see
// SixteenWith, or fixed point, see FixedOf), those it cannot certify
// through these steps. Elsewhere IMGPRE_CSC_SSE is 0 and the scalar
// kernels answer alone.
#pragma once

#if defined(__SSE4_1__) && defined(__SSSE3__)
#define IMGPRE_CSC_SSE 1
#include <smmintrin.h>
#include <tmmintrin.h>
#else
#define IMGPRE_CSC_SSE 0
#endif

#if IMGPRE_CSC_SSE

#include <math.h>
#include <stdint.h>

namespace imgpre_csc_sse {

// The per-pixel steps inline into the row loops (the compiler would leave
// the sixteen-pixel blocks as calls).
#define IMGPRE_CSC_HOT inline __attribute__((always_inline))

// One output component's coefficients, broadcast.
struct Row {
  __m128d c0, c2;
  __m128 c1, offset;
  __m128 c0f, c2f;
  // The offset with the in0 offset and, for [1], the centring of in1 and
  // in2 folded in: the estimate takes the bytes as they come.
  __m128 folded[2];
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
    const double plain = double(m[i][3]) - double(in0_offset) * double(m[i][0]);
    r.row[i].folded[0] = _mm_set1_ps(static_cast<float>(plain));
    r.row[i].folded[1] =
        _mm_set1_ps(static_cast<float>(plain - 128.0 * (double(m[i][1]) + double(m[i][2]))));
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

// Bytes 4k .. 4k+3 of v as four 32-bit floats.
template <int k>
IMGPRE_CSC_HOT __m128 Widen(__m128i v) {
  const __m128i lanes = _mm_setr_epi8(4 * k, -1, -1, -1, 4 * k + 1, -1, -1, -1, 4 * k + 2, -1, -1,
                                      -1, 4 * k + 3, -1, -1, -1);
  return _mm_cvtepi32_ps(_mm_shuffle_epi8(v, lanes));
}

// The estimates of four pixels (see SixteenWith) from their inputs as
// floats: their truncations into part[i][k], the lowest ten fraction bits
// seen into `least`.
template <int kComponents>
IMGPRE_CSC_HOT void QuickFour(const Matrix& m, const __m128 f[3], int folded, __m128i part[3][4], int k,
                      __m128i* least) {
  #pragma GCC unroll 4
  for (int i = 0; i < kComponents; ++i) {
    const Row& r = m.row[i];
    const __m128 e = _mm_add_ps(_mm_add_ps(_mm_mul_ps(f[0], r.c0f), _mm_mul_ps(f[1], r.c1)),
                                _mm_add_ps(_mm_mul_ps(f[2], r.c2f), r.folded[folded]));
    part[i][k] = _mm_cvttps_epi32(e);
    const __m128i bits = _mm_castps_si128(_mm_add_ps(e, _mm_set1_ps(8192.0f)));
    *least = _mm_min_epu32(*least, _mm_and_si128(bits, _mm_set1_epi32(1023)));
  }
}

// The rule's steps for four pixels from their inputs as floats.
template <int kComponents>
inline void ExactFour(const Matrix& m, const __m128 f[3], bool centred, __m128i part[3][4],
                      int k) {
  const __m128 centre = _mm_set1_ps(centred ? 128.0f : 0.0f);
  const Inputs s = InputsOf(_mm_sub_ps(f[0], _mm_cvtepi32_ps(m.in0_offset)),
                            _mm_sub_ps(f[1], centre), _mm_sub_ps(f[2], centre));
  for (int i = 0; i < kComponents; ++i) part[i][k] = Component(m.row[i], s);
}

template <int kComponents>
IMGPRE_CSC_HOT void Pack(const __m128i part[3][4], __m128i out[3]) {
  #pragma GCC unroll 4
  for (int i = 0; i < kComponents; ++i)
    out[i] = _mm_packus_epi16(_mm_packs_epi32(part[i][0], part[i][1]),
                              _mm_packs_epi32(part[i][2], part[i][3]));
}

// kComponents (1 or 3) planes of sixteen result bytes from sixteen pixels
// whose inputs `load(k, f)` gives as floats, four pixels (4k .. 4k+3) at a
// time, the bytes as they are; in1 and in2 are centred on 128 when
// `centred` (chroma).
// First an estimate per component in single precision, truncated: three
// products and three sums with the offsets folded, within 2^-11.5 of the
// rule's value (each of its seven roundings and of the rule's four moves a
// value below 1024 by at most 2^-15). e + 2^13 rounded to float keeps e to
// 2^-10 (a further 2^-11): where those ten fraction bits are not all 0 the
// rule's value has e's integer part, and a negative e's rule value lies
// below 1 and saturates to 0 as e does. Otherwise the rule's steps answer.
template <int kComponents, class Load>
IMGPRE_CSC_HOT void SixteenWith(const Matrix& m, bool centred, const Load& load, __m128i out[3]) {
  __m128i part[3][4];
  __m128i least = _mm_set1_epi32(1023);
  const int folded = centred ? 1 : 0;
  __m128 f[3];
  load(0, f);
  QuickFour<kComponents>(m, f, folded, part, 0, &least);
  load(1, f);
  QuickFour<kComponents>(m, f, folded, part, 1, &least);
  load(2, f);
  QuickFour<kComponents>(m, f, folded, part, 2, &least);
  load(3, f);
  QuickFour<kComponents>(m, f, folded, part, 3, &least);
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(least, _mm_setzero_si128())) != 0) {
    for (int k = 0; k < 4; ++k) {
      load(k, f);
      ExactFour<kComponents>(m, f, centred, part, k);
    }
  }
  Pack<kComponents>(part, out);
}

// The same from sixteen pixels' bytes, one vector per input.
template <int kComponents>
IMGPRE_CSC_HOT void Sixteen(const Matrix& m, __m128i in0, __m128i in1, __m128i in2, bool centred,
                    __m128i out[3]) {
  const auto load = [&](int k, __m128 f[3]) {
    switch (k) {
      case 0:
        f[0] = Widen<0>(in0), f[1] = Widen<0>(in1), f[2] = Widen<0>(in2);
        break;
      case 1:
        f[0] = Widen<1>(in0), f[1] = Widen<1>(in1), f[2] = Widen<1>(in2);
        break;
      case 2:
        f[0] = Widen<2>(in0), f[1] = Widen<2>(in1), f[2] = Widen<2>(in2);
        break;
      default:
        f[0] = Widen<3>(in0), f[1] = Widen<3>(in1), f[2] = Widen<3>(in2);
        break;
    }
  };
  SixteenWith<kComponents>(m, centred, load, out);
}

// Whether the three rows share c0 (YUV to RGB in every standard: the luma
// product is then made once per pixel).
inline bool SharedC0(const float m[3][4]) { return m[0][0] == m[1][0] && m[0][0] == m[2][0]; }

// ---- the fixed-point estimate ---------------------------------------------------------
// The rule's value v = c0 (in0 - in0_offset) + c1 (in1 - centre) +
// c2 (in2 - centre) + offset as an integer I ~ v 2^21 + margin: the
// coefficients rounded to whole 2^-21 (the standards' are mostly whole
// already), the bytes taken as they come with the offsets folded into one
// constant, every product and sum exact in 32 bits (|v| < 1024). Where I's
// 21 fraction bits are at least 2 margin, floor(I 2^-21) is the integer
// part of the rule's value r (a negative one saturating to 0 as the rule's
// does, one above 255 to 255); elsewhere the rule's steps answer.
// The margin of a row bounds |r - v| plus the estimate's own error (the
// coefficients' and the constant's roundings times the largest byte). r
// and v give different bytes only when some k in 1 .. 255 lies between
// them; then the last two steps' values lie below 256 (for an offset in
// 0 .. 255), so each rounds by at most half a unit in the last place of
// 255, the first two by at most that of their largest value, and a step
// adding a zero product does not round.
constexpr int kFixedShift = 21;

struct FixedRow {
  __m128i c0, c1, c2, constant;
  __m128i offset;     // the row's offset in units (used when `whole`)
  __m128i threshold;  // 2 margin
  __m128i top_threshold;    // 2 margin << 11, less 1: FixedFinish's fractions
  bool uses_in1, uses_in2;  // c1, c2 not 0
};

struct Fixed {
  FixedRow row[3];
  __m128i fraction;  // 2^21 - 1
  __m128i in0_offset, centre;
  // Every coefficient and offset a whole number of units: the rule's steps
  // are then integer sums rounded to float and back (WholeSteps).
  bool whole;
};

// Half a unit in the last place of floats up to `bound`, in 2^-21 units.
inline double HalfUlpUnits(double bound) {
  if (bound <= 0.0) return 0.0;
  int exponent = 0;
  frexp(bound, &exponent);  // bound < 2^exponent
  return ldexp(1.0, exponent - 25 + kFixedShift);
}

inline int32_t Nearest(double v) { return static_cast<int32_t>(v < 0 ? v - 0.5 : v + 0.5); }

inline Fixed FixedOf(const float m[3][4], int in0_offset, bool centred) {
  const double unit = ldexp(1.0, kFixedShift);
  const double centre = centred ? 128.0 : 0.0;
  const double in0_max = in0_offset > 255 - in0_offset ? in0_offset : 255 - in0_offset;
  const double in12_max = centred ? 128.0 : 255.0;
  Fixed f;
  f.whole = true;
  for (int i = 0; i < 3; ++i) {
    const double c[3] = {double(m[i][0]), double(m[i][1]), double(m[i][2])};
    int32_t whole[3];
    double margin = 0.0;
    for (int j = 0; j < 3; ++j) {
      whole[j] = Nearest(c[j] * unit);
      margin += 255.0 * fabs(c[j] * unit - whole[j]);
      f.whole = f.whole && c[j] * unit == whole[j];
    }
    const double offset = double(m[i][3]) * unit;
    f.whole = f.whole && offset == Nearest(offset);
    const double constant = offset - (c[0] * in0_offset + centre * (c[1] + c[2])) * unit;
    const int32_t whole_constant = Nearest(constant);
    margin += fabs(constant - whole_constant);
    // Bounds of the four steps' exact values, with room for the roundings
    // before them.
    const double slack = 1.0 + ldexp(1.0, -10);
    const double t1 = fabs(c[1]) * in12_max * slack;
    const double t2 = (fabs(c[0]) * in0_max + t1) * slack;
    const double t3 = (fabs(c[2]) * in12_max + t2) * slack;
    const double t4 = (t3 + fabs(double(m[i][3]))) * slack;
    const bool byte_offset = m[i][3] >= 0.0f && m[i][3] <= 255.0f;
    const double last = byte_offset ? 255.0 : t4;
    margin += HalfUlpUnits(t1) + HalfUlpUnits(t2) + HalfUlpUnits(t4 < last ? t4 : last);
    if (c[2] != 0.0) margin += HalfUlpUnits(t3 < last ? t3 : last);
    f.whole = f.whole && t4 < 1024.0;
    const int32_t units = static_cast<int32_t>(margin) + 1;
    f.row[i].c0 = _mm_set1_epi32(whole[0]);
    f.row[i].c1 = _mm_set1_epi32(whole[1]);
    f.row[i].c2 = _mm_set1_epi32(whole[2]);
    f.row[i].constant = _mm_set1_epi32(whole_constant + units);
    f.row[i].offset = _mm_set1_epi32(Nearest(offset));
    f.row[i].threshold = _mm_set1_epi32(2 * units);
    f.row[i].top_threshold = _mm_set1_epi32((2 * units << (32 - kFixedShift)) - 1);
    f.row[i].uses_in1 = whole[1] != 0;
    f.row[i].uses_in2 = whole[2] != 0;
  }
  f.fraction = _mm_set1_epi32((1 << kFixedShift) - 1);
  f.in0_offset = _mm_set1_epi32(in0_offset);
  f.centre = _mm_set1_epi32(static_cast<int32_t>(centre));
  return f;
}

// Bytes 4k .. 4k+3 of v as four 32-bit integers.
template <int k>
IMGPRE_CSC_HOT __m128i Widen32(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(4 * k, -1, -1, -1, 4 * k + 1, -1, -1, -1, 4 * k + 2, -1,
                                           -1, -1, 4 * k + 3, -1, -1, -1));
}

inline __m128i Widen32At(__m128i v, int k) {
  switch (k) {
    case 0:
      return Widen32<0>(v);
    case 1:
      return Widen32<1>(v);
    case 2:
      return Widen32<2>(v);
    default:
      return Widen32<3>(v);
  }
}

// One component's integer part of four pixels from the estimate `sum`; its
// fraction into `least`.
IMGPRE_CSC_HOT __m128i FixedFinish(__m128i sum, __m128i* least) {
  // The fraction moved to the top bits: no mask kept in a register.
  *least = _mm_min_epu32(*least, _mm_slli_epi32(sum, 32 - kFixedShift));
  return _mm_srai_epi32(sum, kFixedShift);
}

// Whether a fraction seen by FixedFinish lies within the row's margin.
IMGPRE_CSC_HOT bool FixedUnsureRow(const FixedRow& r, __m128i least) {
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_min_epu32(least, r.top_threshold), least)) != 0;
}

// Bit i set where component i saw a fraction within the margin.
IMGPRE_CSC_HOT int FixedUnsure(const Fixed& f, const __m128i least[3], int components) {
  int unsure = 0;
  for (int i = 0; i < components; ++i) unsure |= (FixedUnsureRow(f.row[i], least[i]) ? 1 : 0) << i;
  return unsure;
}

// The rule's integer part of four pixels from their integer inputs, for a
// Fixed that is `whole`: each step's exact sum in units rounded to float
// (the rounding of the value itself, scaled by 2^21) and back.
inline __m128i WholeSteps(const Fixed& f, const FixedRow& r, __m128i in0, __m128i in1,
                          __m128i in2) {
  const auto round = [](__m128i units) { return _mm_cvtps_epi32(_mm_cvtepi32_ps(units)); };
  __m128i t = round(_mm_mullo_epi32(_mm_sub_epi32(in1, f.centre), r.c1));
  t = round(_mm_add_epi32(_mm_mullo_epi32(_mm_sub_epi32(in0, f.in0_offset), r.c0), t));
  t = round(_mm_add_epi32(_mm_mullo_epi32(_mm_sub_epi32(in2, f.centre), r.c2), t));
  t = round(_mm_add_epi32(t, r.offset));
  return _mm_srai_epi32(t, kFixedShift);
}

// The rule's integer part of four pixels (integer inputs) for row i.
inline __m128i RuleSteps(const Matrix& m, const Fixed& f, int i, __m128i in0, __m128i in1,
                         __m128i in2) {
  if (f.whole) return WholeSteps(f, f.row[i], in0, in1, in2);
  const __m128 centre = _mm_cvtepi32_ps(f.centre);
  const Inputs s =
      InputsOf(_mm_cvtepi32_ps(_mm_sub_epi32(in0, f.in0_offset)),
               _mm_sub_ps(_mm_cvtepi32_ps(in1), centre), _mm_sub_ps(_mm_cvtepi32_ps(in2), centre));
  return Component(m.row[i], s);
}

// The chroma part of eight pixel pairs (`chroma` bytes 0 .. 7 their U,
// 8 .. 15 their V) per component, each pair's value once per pixel.
struct FixedPairs {
  __m128i part[3][4];
};

IMGPRE_CSC_HOT void FixedPairsOf(const Fixed& f, __m128i chroma, FixedPairs* p) {
  const __m128i u[2] = {Widen32<0>(chroma), Widen32<1>(chroma)};
  const __m128i v[2] = {Widen32<2>(chroma), Widen32<3>(chroma)};
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    const FixedRow& r = f.row[i];
#pragma GCC unroll 2
    for (int j = 0; j < 2; ++j) {
      // A zero coefficient's product is left out (R takes no U, B in two
      // standards no V).
      __m128i t = r.constant;
      if (r.uses_in1) t = _mm_add_epi32(t, _mm_mullo_epi32(u[j], r.c1));
      if (r.uses_in2) t = _mm_add_epi32(t, _mm_mullo_epi32(v[j], r.c2));
      p->part[i][2 * j] = _mm_unpacklo_epi32(t, t);
      p->part[i][2 * j + 1] = _mm_unpackhi_epi32(t, t);
    }
  }
}

// Three planes of sixteen pixels from their Y and their pairs' chroma part
// (the rows share c0: SharedC0). Returns the components (bit i) whose
// bytes are not certain yet (RefineSixteenPaired).
IMGPRE_CSC_HOT int FixedSixteenPaired(const Fixed& f, __m128i luma, const FixedPairs& p,
                                      __m128i out[3]) {
  const __m128i y[4] = {_mm_mullo_epi32(Widen32<0>(luma), f.row[0].c0),
                        _mm_mullo_epi32(Widen32<1>(luma), f.row[0].c0),
                        _mm_mullo_epi32(Widen32<2>(luma), f.row[0].c0),
                        _mm_mullo_epi32(Widen32<3>(luma), f.row[0].c0)};
  // A component at a time, packed at once: few values stay live.
  __m128i least[3];
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    least[i] = _mm_set1_epi32(-1);
    __m128i part[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) part[k] = FixedFinish(_mm_add_epi32(y[k], p.part[i][k]), &least[i]);
    out[i] = _mm_packus_epi16(_mm_packs_epi32(part[0], part[1]), _mm_packs_epi32(part[2], part[3]));
  }
  return FixedUnsure(f, least, 3);
}

// The components in `unsure` of FixedSixteenPaired again, the lanes whose
// fraction misses the margin through the rule's steps.
__attribute__((noinline)) inline void RefineSixteenPaired(const Matrix& m, const Fixed& f,
                                                          __m128i luma, const FixedPairs& p,
                                                          __m128i chroma, int unsure,
                                                          __m128i out[3]) {
  for (int i = 0; i < 3; ++i) {
    if ((unsure >> i & 1) == 0) continue;
    __m128i part[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i y = Widen32At(luma, k);
      const __m128i sum = _mm_add_epi32(_mm_mullo_epi32(y, f.row[0].c0), p.part[i][k]);
      part[k] = _mm_srai_epi32(sum, kFixedShift);
      const __m128i lanes = _mm_cmpgt_epi32(f.row[i].threshold, _mm_and_si128(sum, f.fraction));
      if (_mm_movemask_epi8(lanes) == 0) continue;
      // Pair k / 2 of the U and V bytes, each once per pixel.
      const __m128i u = Widen32At(chroma, k >> 1), v = Widen32At(chroma, 2 + (k >> 1));
      const __m128i uk = (k & 1) == 0 ? _mm_unpacklo_epi32(u, u) : _mm_unpackhi_epi32(u, u);
      const __m128i vk = (k & 1) == 0 ? _mm_unpacklo_epi32(v, v) : _mm_unpackhi_epi32(v, v);
      part[k] = _mm_blendv_epi8(part[k], RuleSteps(m, f, i, y, uk, vk), lanes);
    }
    out[i] = _mm_packus_epi16(_mm_packs_epi32(part[0], part[1]), _mm_packs_epi32(part[2], part[3]));
  }
}

// Sixteen packed 3-byte pixels (48 bytes) as four windows, window k
// holding pixels 4k .. 4k+3 from its byte 0 (k < 3) or byte 4 (k = 3).
struct Packed3 {
  __m128i window[4];
};

IMGPRE_CSC_HOT Packed3 LoadPacked3Windows(const uint8_t* src) {
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
  Packed3 p;
  p.window[0] = v0;
  p.window[1] = _mm_alignr_epi8(v1, v0, 12);
  p.window[2] = _mm_alignr_epi8(v2, v1, 8);
  p.window[3] = v2;
  return p;
}

// Byte `c` of four 3-byte pixels from byte `first` of a window, widened.
struct WidenMasks {
  int8_t m[2][4][16];  // [first is 4][byte of the pixel][lane byte]
};

constexpr WidenMasks MakeWidenMasks() {
  WidenMasks w{};
  for (int at = 0; at < 2; ++at)
    for (int c = 0; c < 4; ++c)
      for (int j = 0; j < 16; ++j)
        w.m[at][c][j] = static_cast<int8_t>(j % 4 == 0 && c < 3 ? 4 * at + 3 * (j / 4) + c : -128);
  return w;
}

constexpr WidenMasks kWidenMasks = MakeWidenMasks();

IMGPRE_CSC_HOT __m128 PixelBytes(const Packed3& p, int k, int c) {
  const __m128i mask =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWidenMasks.m[k == 3 ? 1 : 0][c]));
  return _mm_cvtepi32_ps(_mm_shuffle_epi8(p.window[k], mask));
}

// kComponents planes from sixteen packed 3-byte pixels whose inputs 0, 1
// and 2 are at bytes c0, c1 and c2 of a pixel.
template <int kComponents>
IMGPRE_CSC_HOT void SixteenPacked3(const Matrix& m, const uint8_t* src, int c0, int c1, int c2,
                           __m128i out[3]) {
  const Packed3 p = LoadPacked3Windows(src);
  const auto load = [&](int k, __m128 f[3]) {
    f[0] = PixelBytes(p, k, c0);
    f[1] = PixelBytes(p, k, c1);
    f[2] = PixelBytes(p, k, c2);
  };
  SixteenWith<kComponents>(m, false, load, out);
}

// Bytes c of four 3-byte pixels of window k as 32-bit integers.
IMGPRE_CSC_HOT __m128i PixelBytes32(const Packed3& p, int k, int c) {
  const __m128i mask =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWidenMasks.m[k == 3 ? 1 : 0][c]));
  return _mm_shuffle_epi8(p.window[k], mask);
}

// Row 0 of the fixed-point estimate (see FixedOf) of sixteen packed 3-byte
// pixels whose inputs 0, 1 and 2 are at bytes c0, c1 and c2 of a pixel,
// into `out`; whether every byte is certain (else RefineSixteenPacked3).
IMGPRE_CSC_HOT bool FixedSixteenPacked3(const Fixed& f, const uint8_t* src, int c0, int c1, int c2,
                                        __m128i* out) {
  const Packed3 p = LoadPacked3Windows(src);
  const FixedRow& r = f.row[0];
  __m128i least = _mm_set1_epi32(-1);
  __m128i part[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m128i sum =
        _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(PixelBytes32(p, k, c0), r.c0),
                                    _mm_mullo_epi32(PixelBytes32(p, k, c1), r.c1)),
                      _mm_add_epi32(_mm_mullo_epi32(PixelBytes32(p, k, c2), r.c2), r.constant));
    part[k] = FixedFinish(sum, &least);
  }
  *out = _mm_packus_epi16(_mm_packs_epi32(part[0], part[1]), _mm_packs_epi32(part[2], part[3]));
  return !FixedUnsureRow(r, least);
}

// FixedSixteenPacked3 again where it was not certain: the lanes whose
// fraction misses the margin through the rule's steps.
__attribute__((noinline)) inline __m128i RefineSixteenPacked3(const Matrix& m, const Fixed& f,
                                                              const uint8_t* src, int c0, int c1,
                                                              int c2) {
  const Packed3 p = LoadPacked3Windows(src);
  const FixedRow& r = f.row[0];
  __m128i part[4];
  for (int k = 0; k < 4; ++k) {
    const __m128i in0 = PixelBytes32(p, k, c0), in1 = PixelBytes32(p, k, c1),
                  in2 = PixelBytes32(p, k, c2);
    const __m128i sum =
        _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(in0, r.c0), _mm_mullo_epi32(in1, r.c1)),
                      _mm_add_epi32(_mm_mullo_epi32(in2, r.c2), r.constant));
    part[k] = _mm_srai_epi32(sum, kFixedShift);
    const __m128i lanes = _mm_cmpgt_epi32(r.threshold, _mm_and_si128(sum, f.fraction));
    if (_mm_movemask_epi8(lanes) != 0)
      part[k] = _mm_blendv_epi8(part[k], RuleSteps(m, f, 0, in0, in1, in2), lanes);
  }
  return _mm_packus_epi16(_mm_packs_epi32(part[0], part[1]), _mm_packs_epi32(part[2], part[3]));
}

// Row r's estimate of four pixels (see SixteenWith), truncated; its lowest
// ten fraction bits into `least`.
IMGPRE_CSC_HOT __m128i QuickRow(const Row& r, const __m128 f[3], __m128i* least) {
  const __m128 e = _mm_add_ps(_mm_add_ps(_mm_mul_ps(f[0], r.c0f), _mm_mul_ps(f[1], r.c1)),
                              _mm_add_ps(_mm_mul_ps(f[2], r.c2f), r.folded[0]));
  const __m128i bits = _mm_castps_si128(_mm_add_ps(e, _mm_set1_ps(8192.0f)));
  *least = _mm_min_epu32(*least, _mm_and_si128(bits, _mm_set1_epi32(1023)));
  return _mm_cvttps_epi32(e);
}

// Row 0 of sixteen packed 3-byte pixels (inputs at bytes c0, c1, c2) into
// out[0], rows 1 and 2 of the eight even pixels into bytes 0 .. 7 of out[1]
// and out[2]: the estimate and certificate of SixteenWith, else the rule.
IMGPRE_CSC_HOT void SixteenPacked3EvenChroma(const Matrix& m, const uint8_t* src, int c0, int c1,
                                             int c2, __m128i out[3]) {
  const Packed3 p = LoadPacked3Windows(src);
  __m128 f[4][3], even[2][3];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    f[k][0] = PixelBytes(p, k, c0);
    f[k][1] = PixelBytes(p, k, c1);
    f[k][2] = PixelBytes(p, k, c2);
  }
#pragma GCC unroll 2
  for (int j = 0; j < 2; ++j)
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c)
      even[j][c] = _mm_shuffle_ps(f[2 * j][c], f[2 * j + 1][c], _MM_SHUFFLE(2, 0, 2, 0));
  __m128i luma[4], u[2], v[2];
  __m128i least = _mm_set1_epi32(1023);
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) luma[k] = QuickRow(m.row[0], f[k], &least);
#pragma GCC unroll 2
  for (int j = 0; j < 2; ++j) {
    u[j] = QuickRow(m.row[1], even[j], &least);
    v[j] = QuickRow(m.row[2], even[j], &least);
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(least, _mm_setzero_si128())) != 0) {
    const __m128 in0_offset = _mm_cvtepi32_ps(m.in0_offset);
    for (int k = 0; k < 4; ++k)
      luma[k] = Component(m.row[0], InputsOf(_mm_sub_ps(f[k][0], in0_offset), f[k][1], f[k][2]));
    for (int j = 0; j < 2; ++j) {
      const Inputs s = InputsOf(_mm_sub_ps(even[j][0], in0_offset), even[j][1], even[j][2]);
      u[j] = Component(m.row[1], s);
      v[j] = Component(m.row[2], s);
    }
  }
  out[0] = _mm_packus_epi16(_mm_packs_epi32(luma[0], luma[1]), _mm_packs_epi32(luma[2], luma[3]));
  out[1] = _mm_packus_epi16(_mm_packs_epi32(u[0], u[1]), _mm_setzero_si128());
  out[2] = _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_setzero_si128());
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

IMGPRE_CSC_HOT __m128i Mask(int block, int plane) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPackMasks.m[block][plane]));
}

// Sixteen 3-byte pixels from three planes, plane p at byte p of a pixel.
IMGPRE_CSC_HOT void StorePacked3(uint8_t* dst, const __m128i plane[3]) {
  #pragma GCC unroll 4
  for (int block = 0; block < 3; ++block) {
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(plane[0], Mask(block, 0)),
                                                _mm_shuffle_epi8(plane[1], Mask(block, 1))),
                                   _mm_shuffle_epi8(plane[2], Mask(block, 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * block), v);
  }
}

// Sixteen 4-byte pixels from four planes, plane p at byte p of a pixel.
IMGPRE_CSC_HOT void StorePacked4(uint8_t* dst, const __m128i plane[4]) {
  const __m128i a = _mm_unpacklo_epi8(plane[0], plane[1]);
  const __m128i b = _mm_unpackhi_epi8(plane[0], plane[1]);
  const __m128i c = _mm_unpacklo_epi8(plane[2], plane[3]);
  const __m128i d = _mm_unpackhi_epi8(plane[2], plane[3]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(a, c));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(a, c));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), _mm_unpacklo_epi16(b, d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), _mm_unpackhi_epi16(b, d));
}

#undef IMGPRE_CSC_HOT

}  // namespace imgpre_csc_sse

#endif  // IMGPRE_CSC_SSE
