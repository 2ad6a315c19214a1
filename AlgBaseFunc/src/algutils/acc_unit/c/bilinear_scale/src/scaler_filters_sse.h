// The scaler's horizontal and vertical filters on x86-64 (SSE4.1 and
// SSSE3): the same integer sums as the scalar rule, formed by pairwise
// multiply-adds (pmaddwd, exact in int32 as the scalar sums wrap) where the
// NEON code's widening multiplies would become lane-by-lane 32-bit
// multiplies. Elsewhere QV_SCALER_SSE is 0 and the NEON code answers.
#pragma once

#if defined(__SSE4_1__) && defined(__SSSE3__)
#define QV_SCALER_SSE 1
#include <immintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>
#else
#define QV_SCALER_SSE 0
#endif

#if QV_SCALER_SSE

#include <cstdint>
#include <cstring>

#include "scaler_context.h"

namespace qv_scaler_sse {

// The step helpers must inline into their loops (GCC otherwise calls them).
#define QV_SCALER_SSE_INLINE inline __attribute__((always_inline))

inline __m128i Load4(const uint8_t* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm_cvtsi32_si128(word);
}
inline __m128i Load8(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline __m128i Load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Two int16 coefficients in every 32-bit lane (a in the low half).
inline __m128i PairOf(int16_t a, int16_t b) {
  return _mm_set1_epi32(
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(a)) |
                           static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16));
}

// One output's products (taps a multiple of 4, no byte past its taps read)
// summed into four int32 lanes whose total is the output's sum.
QV_SCALER_SSE_INLINE __m128i Partial(const uint8_t* s, const int16_t* c, int taps) {
  __m128i acc = _mm_setzero_si128();
  int t = 0;
  for (; t + 8 <= taps; t += 8)
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_cvtepu8_epi16(Load8(s + t)), Load16(c + t)));
  if (t < taps)
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_cvtepu8_epi16(Load4(s + t)), Load8(c + t)));
  return acc;
}

// The sums of four consecutive outputs.
template <int kTaps>
QV_SCALER_SSE_INLINE __m128i Four(const uint8_t* src, const int16_t* pos, const int16_t* c,
                                  int taps) {
  if (kTaps == 4) {
    // Two outputs' four bytes side by side meet their eight coefficients.
    const __m128i ab = _mm_unpacklo_epi32(Load4(src + pos[0]), Load4(src + pos[1]));
    const __m128i cd = _mm_unpacklo_epi32(Load4(src + pos[2]), Load4(src + pos[3]));
    return _mm_hadd_epi32(_mm_madd_epi16(_mm_cvtepu8_epi16(ab), Load16(c)),
                          _mm_madd_epi16(_mm_cvtepu8_epi16(cd), Load16(c + 8)));
  }
  if (kTaps != 0) taps = kTaps;
  const __m128i a = Partial(src + pos[0], c, taps);
  const __m128i b = Partial(src + pos[1], c + taps, taps);
  const __m128i d = Partial(src + pos[2], c + 2 * taps, taps);
  const __m128i e = Partial(src + pos[3], c + 3 * taps, taps);
  return _mm_hadd_epi32(_mm_hadd_epi32(a, b), _mm_hadd_epi32(d, e));
}

// Outputs in steps of eight (the last overlapping the one before) or one
// step of four; returns how many were written (the caller finishes the
// rest).
template <int kTaps>
int FilterSteps(int16_t* dst, int width, const uint8_t* src, const int16_t* coeff,
                const int16_t* pos, int taps) {
  if (width >= 8) {
    for (int i = 0;; i += 8) {
      if (i > width - 8) i = width - 8;
      const int16_t* c = coeff + static_cast<intptr_t>(i) * taps;
      const __m128i low = _mm_srai_epi32(Four<kTaps>(src, pos + i, c, taps), 7);
      const __m128i high = _mm_srai_epi32(Four<kTaps>(src, pos + i + 4, c + 4 * taps, taps), 7);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(low, high));
      if (i + 8 >= width) return width;
    }
  }
  int i = 0;
  if (i + 4 <= width) {
    const __m128i sums =
        _mm_srai_epi32(Four<kTaps>(src, pos + i, coeff + static_cast<intptr_t>(i) * taps, taps), 7);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(sums, sums));
    i += 4;
  }
  return i;
}

// The horizontal filter for taps a multiple of 4.
inline int HFilter(int16_t* dst, int width, const uint8_t* src, const int16_t* coeff,
                   const int16_t* pos, int taps) {
  switch (taps) {
    case 4:
      return FilterSteps<4>(dst, width, src, coeff, pos, taps);
    case 8:
      return FilterSteps<8>(dst, width, src, coeff, pos, taps);
    case 12:
      return FilterSteps<12>(dst, width, src, coeff, pos, taps);
    case 16:
      return FilterSteps<16>(dst, width, src, coeff, pos, taps);
    default:
      return FilterSteps<0>(dst, width, src, coeff, pos, taps);
  }
}

// Halving outputs [first, end) (at least sixteen; p at the first one's
// taps) in steps of sixteen with byte coefficient pairs, the last step
// overlapping the one before; the sums are scaled by 2^shift (left for
// positive shifts).
template <int kTaps, bool kScaled>
void ByteSteps(int16_t* dst, const uint8_t* p, int first, int end, const __m128i* pair_set,
               int taps, int shift = 0) {
  if (kTaps != 0) taps = kTaps;
  // Local copies: the stores could alias the caller's array.
  __m128i pairs[kScalerHalvingMaxTaps / 2];
  for (int t = 0; t < taps; t += 2) pairs[t / 2] = pair_set[t / 2];
  const __m128i left = _mm_cvtsi32_si128(shift > 0 ? shift : 0);
  const __m128i right = _mm_cvtsi32_si128(shift < 0 ? -shift : 0);
  const auto step = [&](int k) {
    const uint8_t* s = p + 2 * (k - first);
    __m128i low = _mm_maddubs_epi16(Load16(s), pairs[0]);
    __m128i high = _mm_maddubs_epi16(Load16(s + 16), pairs[0]);
    for (int t = 2; t < taps; t += 2) {
      low = _mm_add_epi16(low, _mm_maddubs_epi16(Load16(s + t), pairs[t / 2]));
      high = _mm_add_epi16(high, _mm_maddubs_epi16(Load16(s + 16 + t), pairs[t / 2]));
    }
    if (kScaled) {
      low = _mm_sra_epi16(_mm_sll_epi16(low, left), right);
      high = _mm_sra_epi16(_mm_sll_epi16(high, left), right);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k + 8), high);
  };
  int k = first;
  for (; k + 16 <= end; k += 16) step(k);
  if (k < end) step(end - 16);
}

// The same in steps of eight (at least eight outputs) with int16
// coefficient pairs.
template <int kTaps>
void WordSteps(int16_t* dst, const uint8_t* p, const int16_t* c, int first, int end, int taps) {
  if (kTaps != 0) taps = kTaps;
  __m128i pairs[kScalerHalvingMaxTaps / 2];
  for (int t = 0; t < taps; t += 2) pairs[t / 2] = PairOf(c[t], c[t + 1]);
  const __m128i zero = _mm_setzero_si128();
  const auto step = [&](int k) {
    const uint8_t* s = p + 2 * (k - first);
    __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
    for (int t = 0; t < taps; t += 2) {
      const __m128i bytes = Load16(s + t);
      low = _mm_add_epi32(low, _mm_madd_epi16(_mm_cvtepu8_epi16(bytes), pairs[t / 2]));
      high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), pairs[t / 2]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k),
                     _mm_packs_epi32(_mm_srai_epi32(low, 7), _mm_srai_epi32(high, 7)));
  };
  int k = first;
  for (; k + 8 <= end; k += 8) step(k);
  if (k < end) step(end - 8);
}

// A halving's outputs (at least sixteen): the bytes from a tap pair's
// offset hold that pair's two samples for eight outputs side by side, so
// one multiply-add per pair gives eight outputs' share (bytes times int8
// when the set reduces to bytes, else words times int16).
inline void HalvingRun(int16_t* dst, const uint8_t* src, const int16_t* coeff, const int16_t* pos,
                       int taps, const scaler_halving_t& h) {
  const int16_t* c = coeff + static_cast<intptr_t>(h.first) * taps;
  const uint8_t* p = src + pos[h.first];
  if (h.byte_taps) {
    __m128i pairs[kScalerHalvingMaxTaps / 2];
    for (int t = 0; t < taps; t += 2)
      pairs[t / 2] = _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(
          static_cast<uint8_t>(h.reduced[t]) |
          static_cast<uint16_t>(static_cast<uint8_t>(h.reduced[t + 1])) << 8)));
    if (h.byte_shift == 0 && taps == 4)
      ByteSteps<4, false>(dst, p, h.first, h.end, pairs, taps);
    else if (h.byte_shift == 0)
      ByteSteps<0, false>(dst, p, h.first, h.end, pairs, taps);
    else
      ByteSteps<0, true>(dst, p, h.first, h.end, pairs, taps, h.byte_shift);
    return;
  }
  switch (taps) {
    case 4:
      return WordSteps<4>(dst, p, c, h.first, h.end, taps);
    case 8:
      return WordSteps<8>(dst, p, c, h.first, h.end, taps);
    case 12:
      return WordSteps<12>(dst, p, c, h.first, h.end, taps);
    default:
      return WordSteps<0>(dst, p, c, h.first, h.end, taps);
  }
}

// clamp((0x40000 + sum of lines[k][x] x coeff[k]) >> 19, 0, 255) for x <
// width (at least 16): sixteen outputs a step, line pairs interleaved into
// one multiply-add; the last step overlaps the one before.
template <int kTaps>
void VFilterSteps(uint8_t* dst, int16_t** lines, int width, const __m128i* pairs, int taps) {
  if (kTaps != 0) taps = kTaps;
  const int pair_count = (taps + 1) / 2;
  const __m128i round = _mm_set1_epi32(0x40000);
  const __m128i zero = _mm_setzero_si128();
  // Local copies: the stores could alias the caller's arrays.
  const int16_t* rows[256];
  __m128i weights[128];
  for (int k = 0; k < taps; ++k) rows[k] = lines[k];
  for (int k = 0; k < pair_count; ++k) weights[k] = pairs[k];
  const auto step = [&](int x) {
    __m128i s0 = round, s1 = round, s2 = round, s3 = round;
    for (int k = 0; k < pair_count; ++k) {
      const int16_t* a = rows[2 * k] + x;
      const __m128i a0 = Load16(a), a1 = Load16(a + 8);
      __m128i b0 = zero, b1 = zero;
      if (2 * k + 1 < taps) {
        const int16_t* b = rows[2 * k + 1] + x;
        b0 = Load16(b);
        b1 = Load16(b + 8);
      }
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(a0, b0), weights[k]));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(a0, b0), weights[k]));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(a1, b1), weights[k]));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(a1, b1), weights[k]));
    }
    const __m128i low = _mm_packs_epi32(_mm_srai_epi32(s0, 19), _mm_srai_epi32(s1, 19));
    const __m128i high = _mm_packs_epi32(_mm_srai_epi32(s2, 19), _mm_srai_epi32(s3, 19));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(low, high));
  };
  int x = 0;
  for (; x + 16 <= width; x += 16) step(x);
  if (x < width) step(width - 16);
}

inline void VFilter(uint8_t* dst, int16_t** lines, int width, const int16_t* coeff, int taps) {
  __m128i pairs[128];
  const int pair_count = (taps + 1) / 2;
  for (int k = 0; k < pair_count; ++k)
    pairs[k] = PairOf(coeff[2 * k], 2 * k + 1 < taps ? coeff[2 * k + 1] : int16_t{0});
  switch (taps) {
    case 2:
      return VFilterSteps<2>(dst, lines, width, pairs, taps);
    case 3:
      return VFilterSteps<3>(dst, lines, width, pairs, taps);
    case 4:
      return VFilterSteps<4>(dst, lines, width, pairs, taps);
    case 5:
      return VFilterSteps<5>(dst, lines, width, pairs, taps);
    case 6:
      return VFilterSteps<6>(dst, lines, width, pairs, taps);
    case 7:
      return VFilterSteps<7>(dst, lines, width, pairs, taps);
    case 8:
      return VFilterSteps<8>(dst, lines, width, pairs, taps);
    default:
      return VFilterSteps<0>(dst, lines, width, pairs, taps);
  }
}

// Picture halving: a halving stretch of n outputs (at least sixteen) of a
// four-tap byte filter whose taps are reduced[0..3] with shift 0, so each
// intermediate sample is exactly sum of bytes x reduced (what ByteSteps
// stores). A line pair holds two source rows' samples interleaved: sample
// j of the upper row at 2j, of the lower at 2j + 1.
struct PairFilter {
  __m128i taps01, taps23;  // byte pairs of the horizontal taps
  __m128i upper, lower;    // int16 pairs of the vertical taps (0, 1), (2, 3)
};

inline PairFilter MakePairFilter(const int8_t* reduced, const int16_t* v_coeff) {
  const auto bytes = [](int8_t a, int8_t b) {
    return _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(
        static_cast<uint8_t>(a) | static_cast<uint16_t>(static_cast<uint8_t>(b)) << 8)));
  };
  return PairFilter{bytes(reduced[0], reduced[1]), bytes(reduced[2], reduced[3]),
                    PairOf(v_coeff[0], v_coeff[1]), PairOf(v_coeff[2], v_coeff[3])};
}

// Eight outputs' intermediate samples from the row bytes at s.
QV_SCALER_SSE_INLINE __m128i HalvingEight(const uint8_t* s, const PairFilter& f) {
  return _mm_add_epi16(_mm_maddubs_epi16(Load16(s), f.taps01),
                       _mm_maddubs_epi16(Load16(s + 2), f.taps23));
}

// The line pair of rows a and b (p at output 0's taps) for n outputs.
inline void HalvingPair(int16_t* pair, const uint8_t* a, const uint8_t* b, int n,
                        const PairFilter& f) {
  const auto step = [&](int i) {
    const __m128i upper = HalvingEight(a + 2 * i, f), lower = HalvingEight(b + 2 * i, f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pair + 2 * i), _mm_unpacklo_epi16(upper, lower));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pair + 2 * i + 8),
                     _mm_unpackhi_epi16(upper, lower));
  };
  int i = 0;
  for (; i + 8 <= n; i += 8) step(i);
  if (i < n) step(n - 8);
}

// One output row of n bytes from the kept pair of its upper two rows and
// its lower rows a and b, whose pair replaces `next` for the row below:
// clamp((0x40000 + sum of the four samples x v taps) >> 19) per output, the
// sums exact in int32.
inline void HalvingRow(uint8_t* dst, const int16_t* kept, int16_t* next, const uint8_t* a,
                       const uint8_t* b, int n, const PairFilter& f) {
  const __m128i round = _mm_set1_epi32(0x40000);
  const auto eight = [&](int i) {
    const __m128i upper = HalvingEight(a + 2 * i, f), lower = HalvingEight(b + 2 * i, f);
    const __m128i low_pair = _mm_unpacklo_epi16(upper, lower);
    const __m128i high_pair = _mm_unpackhi_epi16(upper, lower);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(next + 2 * i), low_pair);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(next + 2 * i + 8), high_pair);
    const __m128i low =
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(Load16(kept + 2 * i), f.upper), round),
                      _mm_madd_epi16(low_pair, f.lower));
    const __m128i high =
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(Load16(kept + 2 * i + 8), f.upper), round),
                      _mm_madd_epi16(high_pair, f.lower));
    return _mm_packs_epi32(_mm_srai_epi32(low, 19), _mm_srai_epi32(high, 19));
  };
  const auto step = [&](int i) {
    const __m128i first = eight(i), second = eight(i + 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(first, second));
  };
  int i = 0;
  for (; i + 16 <= n; i += 16) step(i);
  if (i < n) step(n - 16);
}

// The picture halving in 256-bit steps where the processor has AVX2
// (chosen when the context is built): blocks of 32 outputs, each block's
// pair kept in its own lane order (32 outputs at 2i .. 2i + 63; a last
// block overlapping the one before keeps its pair after the whole blocks'
// pairs), so pair lines need 2 x (width rounded up to 32) + 64 samples.
#define QV_SCALER_AVX2 __attribute__((target("avx2")))

QV_SCALER_AVX2 inline __m256i HalvingSixteen(const uint8_t* s, const PairFilter& f) {
  const __m256i taps01 = _mm256_broadcastsi128_si256(f.taps01);
  const __m256i taps23 = _mm256_broadcastsi128_si256(f.taps23);
  return _mm256_add_epi16(
      _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), taps01),
      _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2)), taps23));
}

// Stores the pair of 16 outputs from a and b at pair; returns its two halves.
QV_SCALER_AVX2 inline void WidePairStore(int16_t* pair, const uint8_t* a, const uint8_t* b,
                                         const PairFilter& f, __m256i* low, __m256i* high) {
  const __m256i upper = HalvingSixteen(a, f), lower = HalvingSixteen(b, f);
  *low = _mm256_unpacklo_epi16(upper, lower);
  *high = _mm256_unpackhi_epi16(upper, lower);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(pair), *low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(pair + 16), *high);
}

inline int WideTailSlot(int n) { return 2 * ((n + 31) / 32 * 32); }

QV_SCALER_AVX2 inline void WideHalvingPair(int16_t* pair, const uint8_t* a, const uint8_t* b, int n,
                                           const PairFilter& f) {
  __m256i low, high;
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    WidePairStore(pair + 2 * i, a + 2 * i, b + 2 * i, f, &low, &high);
    WidePairStore(pair + 2 * i + 32, a + 2 * i + 32, b + 2 * i + 32, f, &low, &high);
  }
  if (i < n) {
    const int last = n - 32, slot = WideTailSlot(n);
    WidePairStore(pair + slot, a + 2 * last, b + 2 * last, f, &low, &high);
    WidePairStore(pair + slot + 32, a + 2 * last + 32, b + 2 * last + 32, f, &low, &high);
  }
}

// Sixteen outputs' int16 results from the kept pair halves and the new ones.
QV_SCALER_AVX2 inline __m256i WideSixteen(const int16_t* kept, int16_t* next, const uint8_t* a,
                                          const uint8_t* b, const PairFilter& f) {
  const __m256i upper = _mm256_broadcastsi128_si256(f.upper);
  const __m256i lower = _mm256_broadcastsi128_si256(f.lower);
  const __m256i round = _mm256_set1_epi32(0x40000);
  __m256i low_pair, high_pair;
  WidePairStore(next, a, b, f, &low_pair, &high_pair);
  const __m256i low = _mm256_add_epi32(
      _mm256_add_epi32(
          _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kept)), upper),
          round),
      _mm256_madd_epi16(low_pair, lower));
  const __m256i high = _mm256_add_epi32(
      _mm256_add_epi32(
          _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kept + 16)), upper),
          round),
      _mm256_madd_epi16(high_pair, lower));
  return _mm256_packs_epi32(_mm256_srai_epi32(low, 19), _mm256_srai_epi32(high, 19));
}

QV_SCALER_AVX2 inline void WideBlock(uint8_t* dst, const int16_t* kept, int16_t* next,
                                     const uint8_t* a, const uint8_t* b, const PairFilter& f) {
  const __m256i first = WideSixteen(kept, next, a, b, f);
  const __m256i second = WideSixteen(kept + 32, next + 32, a + 32, b + 32, f);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                      _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8));
}

// HalvingRow for n of at least 32 outputs, pairs in the wide layout.
QV_SCALER_AVX2 inline void WideHalvingRow(uint8_t* dst, const int16_t* kept, int16_t* next,
                                          const uint8_t* a, const uint8_t* b, int n,
                                          const PairFilter& f) {
  int i = 0;
  for (; i + 32 <= n; i += 32)
    WideBlock(dst + i, kept + 2 * i, next + 2 * i, a + 2 * i, b + 2 * i, f);
  if (i < n) {
    const int last = n - 32, slot = WideTailSlot(n);
    WideBlock(dst + last, kept + slot, next + slot, a + 2 * last, b + 2 * last, f);
  }
}

// Picture halving in 16-bit sums (scaler_halving_sums_t): a row's byte
// sums H by two byte multiply-adds; with w = 1 + 2^e, output row y adds the
// kept part of its upper rows, K = H(top) + w H(top + 1), to
// X = w H(top + 2) + H(top + 3), and keeps K for the row below from its own
// lower rows: with D = H(top + 2) + H(top + 3), X = D + (H(top + 2) << e) and
// K' = D + (H(top + 3) << e). With the deficit (0, 2, 1, 1) the kept G =
// base - 2 H(top + 1) gives F = G - D = base - deficit sum, and the output
// is (K + X + (F >> split)) >> shift; without it (K + X + round) >> shift.
// Kept lines hold one sample per output (G at `second` samples after K).
struct SumFilter {
  __m128i taps01, taps23;       // byte pairs of the horizontal taps
  __m128i inner, split, shift;  // shift counts: e, split and the output's
  __m128i round;                // 2^(shift - 1), or base with the deficit
};

inline SumFilter MakeSumFilter(const scaler_halving_sums_t& s) {
  const auto bytes = [](int8_t a, int8_t b) {
    return _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(
        static_cast<uint8_t>(a) | static_cast<uint16_t>(static_cast<uint8_t>(b)) << 8)));
  };
  const int round = s.deficit ? s.base : 1 << (s.shift - 1);
  return SumFilter{bytes(s.taps[0], s.taps[1]),      bytes(s.taps[2], s.taps[3]),
                   _mm_cvtsi32_si128(s.inner_shift), _mm_cvtsi32_si128(s.split),
                   _mm_cvtsi32_si128(s.shift),       _mm_set1_epi16(static_cast<int16_t>(round))};
}

// Eight outputs' byte sums of the row bytes at s.
QV_SCALER_SSE_INLINE __m128i RowSumsEight(const uint8_t* s, const SumFilter& f) {
  return _mm_add_epi16(_mm_maddubs_epi16(Load16(s), f.taps01),
                       _mm_maddubs_epi16(Load16(s + 2), f.taps23));
}

// Stores eight outputs' kept parts of rows a (upper) and b at next (and
// next + second) and returns X's share: D + (upper << e).
template <bool kDeficit>
QV_SCALER_SSE_INLINE __m128i SumsEight(int16_t* next, intptr_t second, const uint8_t* a,
                                       const uint8_t* b, const SumFilter& f, __m128i* both) {
  const __m128i upper = RowSumsEight(a, f), lower = RowSumsEight(b, f);
  *both = _mm_add_epi16(upper, lower);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(next),
                   _mm_add_epi16(*both, _mm_sll_epi16(lower, f.inner)));
  if (kDeficit)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(next + second),
                     _mm_sub_epi16(f.round, _mm_add_epi16(lower, lower)));
  return _mm_add_epi16(*both, _mm_sll_epi16(upper, f.inner));
}

// The kept parts of rows a (upper) and b for n outputs (at least eight).
template <bool kDeficit>
void SumsKept(int16_t* kept, intptr_t second, const uint8_t* a, const uint8_t* b, int n,
              const SumFilter& f) {
  __m128i both;
  int i = 0;
  for (; i + 8 <= n; i += 8) SumsEight<kDeficit>(kept + i, second, a + 2 * i, b + 2 * i, f, &both);
  if (i < n) {
    const int last = n - 8;
    SumsEight<kDeficit>(kept + last, second, a + 2 * last, b + 2 * last, f, &both);
  }
}

// Eight outputs' int16 results.
template <bool kDeficit>
QV_SCALER_SSE_INLINE __m128i SumsOut(const int16_t* kept, int16_t* next, intptr_t second,
                                     const uint8_t* a, const uint8_t* b, const SumFilter& f) {
  __m128i both;
  const __m128i x = SumsEight<kDeficit>(next, second, a, b, f, &both);
  const __m128i sum = _mm_add_epi16(Load16(kept), x);
  if (!kDeficit) return _mm_srl_epi16(_mm_add_epi16(sum, f.round), f.shift);
  const __m128i part = _mm_sra_epi16(_mm_sub_epi16(Load16(kept + second), both), f.split);
  return _mm_sra_epi16(_mm_add_epi16(sum, part), f.shift);
}

// One output row of n bytes (at least sixteen) from the kept parts of its
// upper rows and its lower rows a and b, whose kept parts go to `next`.
template <bool kDeficit>
void SumsRow(uint8_t* dst, const int16_t* kept, int16_t* next, intptr_t second, const uint8_t* a,
             const uint8_t* b, int n, const SumFilter& f) {
  const auto step = [&](int i) {
    const __m128i first = SumsOut<kDeficit>(kept + i, next + i, second, a + 2 * i, b + 2 * i, f);
    const __m128i later =
        SumsOut<kDeficit>(kept + i + 8, next + i + 8, second, a + 2 * i + 16, b + 2 * i + 16, f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(first, later));
  };
  int i = 0;
  for (; i + 16 <= n; i += 16) step(i);
  if (i < n) step(n - 16);
}

// The same in 256-bit steps (n at least 32 for the row).
QV_SCALER_AVX2 inline __m256i RowSumsSixteen(const uint8_t* s, const __m256i& taps01,
                                             const __m256i& taps23) {
  return _mm256_add_epi16(
      _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), taps01),
      _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2)), taps23));
}

struct WideSumFilter {
  __m256i taps01, taps23, round;
  __m128i inner, split, shift;
};

QV_SCALER_AVX2 inline WideSumFilter MakeWideSumFilter(const SumFilter& f) {
  return WideSumFilter{_mm256_broadcastsi128_si256(f.taps01),
                       _mm256_broadcastsi128_si256(f.taps23),
                       _mm256_broadcastsi128_si256(f.round),
                       f.inner,
                       f.split,
                       f.shift};
}

template <bool kDeficit>
QV_SCALER_AVX2 inline __m256i WideSumsSixteen(int16_t* next, intptr_t second, const uint8_t* a,
                                              const uint8_t* b, const WideSumFilter& f,
                                              __m256i* both) {
  const __m256i upper = RowSumsSixteen(a, f.taps01, f.taps23);
  const __m256i lower = RowSumsSixteen(b, f.taps01, f.taps23);
  *both = _mm256_add_epi16(upper, lower);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(next),
                      _mm256_add_epi16(*both, _mm256_sll_epi16(lower, f.inner)));
  if (kDeficit)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(next + second),
                        _mm256_sub_epi16(f.round, _mm256_add_epi16(lower, lower)));
  return _mm256_add_epi16(*both, _mm256_sll_epi16(upper, f.inner));
}

template <bool kDeficit>
QV_SCALER_AVX2 void WideSumsKept(int16_t* kept, intptr_t second, const uint8_t* a, const uint8_t* b,
                                 int n, const SumFilter& narrow) {
  const WideSumFilter f = MakeWideSumFilter(narrow);
  __m256i both;
  int i = 0;
  for (; i + 16 <= n; i += 16)
    WideSumsSixteen<kDeficit>(kept + i, second, a + 2 * i, b + 2 * i, f, &both);
  if (i < n) {
    const int last = n - 16;
    WideSumsSixteen<kDeficit>(kept + last, second, a + 2 * last, b + 2 * last, f, &both);
  }
}

template <bool kDeficit>
QV_SCALER_AVX2 inline __m256i WideSumsOut(const int16_t* kept, int16_t* next, intptr_t second,
                                          const uint8_t* a, const uint8_t* b,
                                          const WideSumFilter& f) {
  __m256i both;
  const __m256i x = WideSumsSixteen<kDeficit>(next, second, a, b, f, &both);
  const __m256i sum =
      _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kept)), x);
  if (!kDeficit) return _mm256_srl_epi16(_mm256_add_epi16(sum, f.round), f.shift);
  const __m256i part = _mm256_sra_epi16(
      _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(kept + second)), both),
      f.split);
  return _mm256_sra_epi16(_mm256_add_epi16(sum, part), f.shift);
}

// Thirty-two output bytes at dst.
template <bool kDeficit>
QV_SCALER_AVX2 inline void WideSumsBlock(uint8_t* dst, const int16_t* kept, int16_t* next,
                                         intptr_t second, const uint8_t* a, const uint8_t* b,
                                         const WideSumFilter& f) {
  const __m256i first = WideSumsOut<kDeficit>(kept, next, second, a, b, f);
  const __m256i later = WideSumsOut<kDeficit>(kept + 16, next + 16, second, a + 32, b + 32, f);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                      _mm256_permute4x64_epi64(_mm256_packus_epi16(first, later), 0xD8));
}

template <bool kDeficit>
QV_SCALER_AVX2 void WideSumsRow(uint8_t* dst, const int16_t* kept, int16_t* next, intptr_t second,
                                const uint8_t* a, const uint8_t* b, int n,
                                const SumFilter& narrow) {
  const WideSumFilter f = MakeWideSumFilter(narrow);
  int i = 0;
  for (; i + 32 <= n; i += 32)
    WideSumsBlock<kDeficit>(dst + i, kept + i, next + i, second, a + 2 * i, b + 2 * i, f);
  if (i < n) {
    const int last = n - 32;
    WideSumsBlock<kDeficit>(dst + last, kept + last, next + last, second, a + 2 * last,
                            b + 2 * last, f);
  }
}

// Whether this processor runs the wide steps.
inline bool WideHalvingAvailable() { return __builtin_cpu_supports("avx2"); }

}  // namespace qv_scaler_sse

#undef QV_SCALER_SSE_INLINE
#undef QV_SCALER_AVX2

#endif  // QV_SCALER_SSE
