// Thirty-two pixels at a time of the YUV-to-RGB and packed RGB-to-luma
// fixed-point estimates (see colorspace_sse.h) where the processor has
// AVX2: each 128-bit lane holds
// one sixteen-pixel block and runs the same steps as the SSE code, so the
// bytes are the same; blocks the estimate cannot certify are refined one
// lane at a time by the SSE code. Compiled by function target attributes
// (the build targets x86-64-v2), chosen at run time.
#pragma once

#include "imgpreprocess/colorspace_sse.h"

#if IMGPRE_CSC_SSE && defined(__x86_64__) && defined(__GNUC__)
#define IMGPRE_CSC_AVX2 1
#include <immintrin.h>
#else
#define IMGPRE_CSC_AVX2 0
#endif

#if IMGPRE_CSC_AVX2

namespace imgpre_csc_avx2 {

#define IMGPRE_AVX2_HOT inline __attribute__((always_inline, target("avx2")))

// Whether this processor runs the 32-pixel steps.
inline bool Available() { return __builtin_cpu_supports("avx2"); }

// A Fixed's constants in both lanes.
struct WideRow {
  __m256i c1, c2, constant, top_threshold;
  bool uses_in1, uses_in2;
};

struct WideFixed {
  WideRow row[3];
  __m256i c0;  // shared by the three rows (SharedC0)
};

IMGPRE_AVX2_HOT WideFixed WideOf(const imgpre_csc_sse::Fixed& f) {
  WideFixed w;
  for (int i = 0; i < 3; ++i) {
    const imgpre_csc_sse::FixedRow& r = f.row[i];
    w.row[i].c1 = _mm256_broadcastsi128_si256(r.c1);
    w.row[i].c2 = _mm256_broadcastsi128_si256(r.c2);
    w.row[i].constant = _mm256_broadcastsi128_si256(r.constant);
    w.row[i].top_threshold = _mm256_broadcastsi128_si256(r.top_threshold);
    w.row[i].uses_in1 = r.uses_in1;
    w.row[i].uses_in2 = r.uses_in2;
  }
  w.c0 = _mm256_broadcastsi128_si256(f.row[0].c0);
  return w;
}

// Bytes 4k .. 4k+3 of each lane as four 32-bit integers per lane.
template <int k>
IMGPRE_AVX2_HOT __m256i Widen32(__m256i v) {
  return _mm256_shuffle_epi8(
      v, _mm256_setr_epi8(4 * k, -1, -1, -1, 4 * k + 1, -1, -1, -1, 4 * k + 2, -1, -1, -1,
                          4 * k + 3, -1, -1, -1, 4 * k, -1, -1, -1, 4 * k + 1, -1, -1, -1,
                          4 * k + 2, -1, -1, -1, 4 * k + 3, -1, -1, -1));
}

// imgpre_csc_sse::FixedPairsOf per lane (each lane: U in bytes 0 .. 7, V in
// bytes 8 .. 15 of its eight pairs).
struct WidePairs {
  __m256i part[3][4];
};

IMGPRE_AVX2_HOT void PairsOf(const WideFixed& f, __m256i chroma, WidePairs* p) {
  const __m256i u[2] = {Widen32<0>(chroma), Widen32<1>(chroma)};
  const __m256i v[2] = {Widen32<2>(chroma), Widen32<3>(chroma)};
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    const WideRow& r = f.row[i];
#pragma GCC unroll 2
    for (int j = 0; j < 2; ++j) {
      __m256i t = r.constant;
      if (r.uses_in1) t = _mm256_add_epi32(t, _mm256_mullo_epi32(u[j], r.c1));
      if (r.uses_in2) t = _mm256_add_epi32(t, _mm256_mullo_epi32(v[j], r.c2));
      p->part[i][2 * j] = _mm256_unpacklo_epi32(t, t);
      p->part[i][2 * j + 1] = _mm256_unpackhi_epi32(t, t);
    }
  }
}

// imgpre_csc_sse::FixedSixteenPaired per lane. Returns the components not
// certain yet: bits 0 .. 2 for lane 0, bits 3 .. 5 for lane 1.
IMGPRE_AVX2_HOT int ThirtyTwoPaired(const WideFixed& f, __m256i luma, const WidePairs& p,
                                    __m256i out[3]) {
  const __m256i y[4] = {
      _mm256_mullo_epi32(Widen32<0>(luma), f.c0), _mm256_mullo_epi32(Widen32<1>(luma), f.c0),
      _mm256_mullo_epi32(Widen32<2>(luma), f.c0), _mm256_mullo_epi32(Widen32<3>(luma), f.c0)};
  __m256i uncertain[3];
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    __m256i least = _mm256_set1_epi32(-1);
    __m256i part[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const __m256i sum = _mm256_add_epi32(y[k], p.part[i][k]);
      least = _mm256_min_epu32(least, _mm256_slli_epi32(sum, 32 - imgpre_csc_sse::kFixedShift));
      part[k] = _mm256_srai_epi32(sum, imgpre_csc_sse::kFixedShift);
    }
    out[i] = _mm256_packus_epi16(_mm256_packs_epi32(part[0], part[1]),
                                 _mm256_packs_epi32(part[2], part[3]));
    uncertain[i] = _mm256_cmpeq_epi32(_mm256_min_epu32(least, f.row[i].top_threshold), least);
  }
  // Mostly every lane is certain: one test for the three components.
  const __m256i any = _mm256_or_si256(_mm256_or_si256(uncertain[0], uncertain[1]), uncertain[2]);
  if (_mm256_testz_si256(any, any)) return 0;
  int unsure = 0;
  for (int i = 0; i < 3; ++i) {
    const unsigned lanes = static_cast<unsigned>(_mm256_movemask_epi8(uncertain[i]));
    unsure |= ((lanes & 0xFFFFu) != 0 ? 1 : 0) << i;
    unsure |= ((lanes >> 16) != 0 ? 1 : 0) << (i + 3);
  }
  return unsure;
}

// The lanes of ThirtyTwoPaired it could not certify, refined by the SSE
// steps one sixteen-pixel block at a time.
__attribute__((noinline, target("avx2"))) inline void RefineThirtyTwo(
    const imgpre_csc_sse::Matrix& m, const imgpre_csc_sse::Fixed& f, __m256i luma, __m256i chroma,
    int unsure, __m256i out[3]) {
  for (int h = 0; h < 2; ++h) {
    const int mine = (unsure >> (3 * h)) & 7;
    if (mine == 0) continue;
    const __m128i y = h == 0 ? _mm256_castsi256_si128(luma) : _mm256_extracti128_si256(luma, 1);
    const __m128i c = h == 0 ? _mm256_castsi256_si128(chroma) : _mm256_extracti128_si256(chroma, 1);
    imgpre_csc_sse::FixedPairs pairs;
    imgpre_csc_sse::FixedPairsOf(f, c, &pairs);
    __m128i rgb[3];
    for (int i = 0; i < 3; ++i)
      rgb[i] = h == 0 ? _mm256_castsi256_si128(out[i]) : _mm256_extracti128_si256(out[i], 1);
    imgpre_csc_sse::RefineSixteenPaired(m, f, y, pairs, c, mine, rgb);
    for (int i = 0; i < 3; ++i)
      out[i] = h == 0 ? _mm256_inserti128_si256(out[i], rgb[i], 0)
                      : _mm256_inserti128_si256(out[i], rgb[i], 1);
  }
}

// Thirty-two 3-byte pixels (lane 0 the first sixteen) from three planes,
// plane p at byte p of a pixel.
IMGPRE_AVX2_HOT void StorePacked3(uint8_t* dst, const __m256i plane[3]) {
  __m256i block[3];
#pragma GCC unroll 3
  for (int b = 0; b < 3; ++b) {
    const __m256i m0 = _mm256_broadcastsi128_si256(imgpre_csc_sse::Mask(b, 0));
    const __m256i m1 = _mm256_broadcastsi128_si256(imgpre_csc_sse::Mask(b, 1));
    const __m256i m2 = _mm256_broadcastsi128_si256(imgpre_csc_sse::Mask(b, 2));
    block[b] = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(plane[0], m0), _mm256_shuffle_epi8(plane[1], m1)),
        _mm256_shuffle_epi8(plane[2], m2));
  }
  // block b holds bytes 16b .. 16b+15 of each lane's 48: in memory order
  // lane 0's three blocks, then lane 1's.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                      _mm256_permute2x128_si256(block[0], block[1], 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32),
                      _mm256_permute2x128_si256(block[2], block[0], 0x30));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 64),
                      _mm256_permute2x128_si256(block[1], block[2], 0x31));
}

// Row 0 of a Fixed (the luma of RGB to YUV) in both lanes.
struct WideLuma {
  __m256i c0, c1, c2, constant, top_threshold;
};

IMGPRE_AVX2_HOT WideLuma WideLumaOf(const imgpre_csc_sse::Fixed& f) {
  const imgpre_csc_sse::FixedRow& r = f.row[0];
  WideLuma w;
  w.c0 = _mm256_broadcastsi128_si256(r.c0);
  w.c1 = _mm256_broadcastsi128_si256(r.c1);
  w.c2 = _mm256_broadcastsi128_si256(r.c2);
  w.constant = _mm256_broadcastsi128_si256(r.constant);
  w.top_threshold = _mm256_broadcastsi128_si256(r.top_threshold);
  return w;
}

IMGPRE_AVX2_HOT __m256i LoadTwo(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// imgpre_csc_sse::PixelBytes32 per lane: byte c of four 3-byte pixels of
// window k as 32-bit integers.
IMGPRE_AVX2_HOT __m256i PixelBytes32(__m256i window, int k, int c) {
  const auto* mask =
      reinterpret_cast<const __m128i*>(imgpre_csc_sse::kWidenMasks.m[k == 3 ? 1 : 0][c]);
  return _mm256_shuffle_epi8(window, _mm256_broadcastsi128_si256(_mm_loadu_si128(mask)));
}

// imgpre_csc_sse::FixedSixteenPacked3 per lane: lane 0 the sixteen packed
// 3-byte pixels from `src`, lane 1 the next sixteen, their luma into
// `out` in pixel order. Returns the lanes not certain yet (bit 0 lane 0,
// bit 1 lane 1), for imgpre_csc_sse::RefineSixteenPacked3.
IMGPRE_AVX2_HOT int ThirtyTwoPacked3Luma(const WideLuma& f, const uint8_t* src, int c0, int c1,
                                         int c2, __m256i* out) {
  const __m256i v0 = LoadTwo(src, src + 48), v1 = LoadTwo(src + 16, src + 64),
                v2 = LoadTwo(src + 32, src + 80);
  const __m256i window[4] = {v0, _mm256_alignr_epi8(v1, v0, 12), _mm256_alignr_epi8(v2, v1, 8), v2};
  __m256i least = _mm256_set1_epi32(-1);
  __m256i part[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m256i sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(PixelBytes32(window[k], k, c0), f.c0),
                         _mm256_mullo_epi32(PixelBytes32(window[k], k, c1), f.c1)),
        _mm256_add_epi32(_mm256_mullo_epi32(PixelBytes32(window[k], k, c2), f.c2), f.constant));
    least = _mm256_min_epu32(least, _mm256_slli_epi32(sum, 32 - imgpre_csc_sse::kFixedShift));
    part[k] = _mm256_srai_epi32(sum, imgpre_csc_sse::kFixedShift);
  }
  *out = _mm256_packus_epi16(_mm256_packs_epi32(part[0], part[1]),
                             _mm256_packs_epi32(part[2], part[3]));
  const unsigned lanes = static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_min_epu32(least, f.top_threshold), least)));
  return ((lanes & 0xFFFFu) != 0 ? 1 : 0) | ((lanes >> 16) != 0 ? 2 : 0);
}

#undef IMGPRE_AVX2_HOT

}  // namespace imgpre_csc_avx2

#endif  // IMGPRE_CSC_AVX2
