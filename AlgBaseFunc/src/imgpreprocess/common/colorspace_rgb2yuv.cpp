// RGB-to-YUV and gray kernels of the conversion table. Chroma is never
// averaged: each sample is the U and V of one pixel of its block, which
// pixel depending on the family. The standard of the csc mode is picked
// once per call.
#include "imgpreprocess/arm/cvt_cs_armv7.h"
#include "imgpreprocess/colorspace_avx2.h"
#include "imgpreprocess/colorspace_kernels.h"
#include "imgpreprocess/colorspace_sse.h"
#include "imgpreprocess/imgpre_log.h"

namespace imgpre_rgb2yuv {

// Where a source pixel's R, G and B are: byte positions of a packed pixel
// of `bytes` bytes, or plane indices when `bytes` is 0.
struct Source {
  int bytes;
  int r, g, b;
};

constexpr Source kRgb24 = {3, 0, 1, 2};
constexpr Source kBgr24 = {3, 2, 1, 0};
constexpr Source kRgba = {4, 0, 1, 2};
constexpr Source kBgra = {4, 2, 1, 0};
constexpr Source kArgb = {4, 1, 2, 3};
constexpr Source kAbgr = {4, 3, 2, 1};
constexpr Source kRgbPlanes = {0, 0, 1, 2};
constexpr Source kBgrPlanes = {0, 2, 1, 0};

// One source row: its planes, and the pixel reader.
struct Row {
  const uint8_t* p[3];
  const Source* s;
  void Read(int32_t x, int* r, int* g, int* b) const {
    if (s->bytes == 0) {
      *r = p[s->r][x];
      *g = p[s->g][x];
      *b = p[s->b][x];
    } else {
      const uint8_t* px = p[0] + static_cast<ptrdiff_t>(x) * s->bytes;
      *r = px[s->r];
      *g = px[s->g];
      *b = px[s->b];
    }
  }
};

Row SourceRow(const uint8_t* const src[3], const int32_t ss[3], const Source& s, int32_t y) {
  Row row;
  row.s = &s;
  for (int i = 0; i < 3; ++i) {
    // Planar RGB planes share the stride of plane 0.
    row.p[i] = s.bytes == 0 || i == 0 ? src[i] + static_cast<ptrdiff_t>(y) * ss[0] : nullptr;
  }
  return row;
}

// The mode's rule as tables (see the YUV-to-RGB kernels): for row i,
//   t = float(g) * c_g
//   t = float(c_r * r + t)   in double: exact, one rounding (the fused step)
//   t = float(c_b * b + t)
//   out = saturate(t + offset)
struct Rule {
  const float (*matrix)[4];
  double r_term[3][256];
  double g_term[3][256];  // the single-precision product, widened
  double b_term[3][256];
  float offset[3];

  uint8_t Out(int i, int r, int g, int b) const {
    float t = static_cast<float>(r_term[i][r] + g_term[i][g]);
    t = static_cast<float>(b_term[i][b] + static_cast<double>(t));
    t = t + offset[i];
    // Clipped by selects, not branches (see the YUV-to-RGB kernels).
    t = t < 0.0f ? 0.0f : t;
    t = t > 255.0f ? 255.0f : t;
    return static_cast<uint8_t>(static_cast<int>(t));
  }
  void Yuv(int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v) const {
    *y = Out(0, r, g, b);
    *u = Out(1, r, g, b);
    *v = Out(2, r, g, b);
  }
};

Rule MakeRule(int32_t mode) {
  Rule rule;
  rule.matrix = Csc_Rgb2YuvMatrix(mode, "");
  for (int i = 0; i < 3; ++i) {
    const float* row = rule.matrix[i];
    for (int s = 0; s < 256; ++s) {
      rule.r_term[i][s] = static_cast<double>(row[0]) * static_cast<double>(float(s));
      rule.g_term[i][s] = static_cast<double>(float(s) * row[1]);
      rule.b_term[i][s] = static_cast<double>(row[2]) * static_cast<double>(float(s));
    }
    rule.offset[i] = row[3];
  }
  return rule;
}

// The rule of the csc mode, or null (logged under `helper`) for an unknown one.
const Rule* RuleOf(int32_t mode, const char* helper) {
  const float(*matrix)[4] = Csc_Rgb2YuvMatrix(mode, helper);
  if (matrix == nullptr) return nullptr;
  // Built once, on first use (thread-safe static initialisation).
  static const Rule rules[3] = {MakeRule(1), MakeRule(2), MakeRule(3)};
  for (const Rule& rule : rules)
    if (rule.matrix == matrix) return &rule;
  return nullptr;
}

uint8_t* At(uint8_t* plane, int32_t stride, int32_t y) {
  return plane + static_cast<ptrdiff_t>(y) * stride;
}

#if IMGPRE_CSC_SSE
// Y (and U, V when kComponents is 3) of sixteen pixels from x on.
template <int kComponents>
inline void Yuv16(const imgpre_csc_sse::Matrix& m, const Row& row, int32_t x, __m128i yuv[3]) {
  const Source& s = *row.s;
  if (s.bytes == 0) {
    imgpre_csc_sse::Sixteen<kComponents>(
        m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.p[s.r] + x)),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.p[s.g] + x)),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.p[s.b] + x)), false, yuv);
    return;
  }
  imgpre_csc_sse::SixteenPacked3<kComponents>(m, row.p[0] + 3 * static_cast<ptrdiff_t>(x), s.r, s.g,
                                              s.b, yuv);
}

// The Y of sixteen packed 3-byte pixels from `px` into `out`: the
// fixed-point estimate, the rule's steps where it is not certain.
inline void StoreLuma16(const imgpre_csc_sse::Matrix& m, const imgpre_csc_sse::Fixed& f,
                        const uint8_t* px, const Source& s, uint8_t* out) {
  __m128i luma;
  if (!imgpre_csc_sse::FixedSixteenPacked3(f, px, s.r, s.g, s.b, &luma))
    luma = imgpre_csc_sse::RefineSixteenPacked3(m, f, px, s.r, s.g, s.b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), luma);
}
#endif

#if IMGPRE_CSC_AVX2
// The Y of one row of packed 3-byte pixels (R, G and B at bytes kR, kG,
// kB) in 32-pixel steps; a lane the estimate cannot certify is made again
// by the 16-pixel refinement. Returns where the 16-pixel steps go on.
template <int kR, int kG, int kB>
__attribute__((noinline, target("avx2"))) int32_t LumaRowWide(const imgpre_csc_sse::Matrix& m,
                                                              const imgpre_csc_sse::Fixed& f,
                                                              const uint8_t* px, uint8_t* out,
                                                              int32_t width) {
  const imgpre_csc_avx2::WideLuma wide = imgpre_csc_avx2::WideLumaOf(f);
  int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const uint8_t* at = px + 3 * static_cast<ptrdiff_t>(x);
    __m256i luma;
    const int unsure = imgpre_csc_avx2::ThirtyTwoPacked3Luma(wide, at, kR, kG, kB, &luma);
    if ((unsure & 1) != 0)
      luma = _mm256_inserti128_si256(luma,
                                     imgpre_csc_sse::RefineSixteenPacked3(m, f, at, kR, kG, kB), 0);
    if ((unsure & 2) != 0)
      luma = _mm256_inserti128_si256(
          luma, imgpre_csc_sse::RefineSixteenPacked3(m, f, at + 48, kR, kG, kB), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), luma);
  }
  return x;
}
#endif

// Family A: packed 24-bit into nv12/nv21, the chroma of each 2x2 block from
// its top-left pixel; the other pixels give luma alone.
int32_t TopLeftChroma(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                      const int32_t ds[3], int32_t width, int32_t height, int32_t mode,
                      const Source& s, bool u_first) {
  if (width <= 0 || height <= 0) return 0;
  const Rule* rule = RuleOf(mode, "rgb2yuvsp");
  if (rule == nullptr) return -1;
#if IMGPRE_CSC_SSE
  const imgpre_csc_sse::Matrix matrix = imgpre_csc_sse::MatrixOf(rule->matrix, 0);
  const imgpre_csc_sse::Fixed fixed = imgpre_csc_sse::FixedOf(rule->matrix, 0, false);
#endif
  for (int32_t y = 0; y < height; ++y) {
    const Row row = SourceRow(src, ss, s, y);
    uint8_t* out = At(dst[0], ds[0], y);
    uint8_t* pairs = At(dst[1], ds[1], y >> 1);
    int32_t x = 0;
#if IMGPRE_CSC_SSE
    const bool chroma_row = (y & 1) == 0;
    for (; x + 16 <= width; x += 16) {
      __m128i yuv[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
      if (!chroma_row) {
        StoreLuma16(matrix, fixed, row.p[0] + 3 * static_cast<ptrdiff_t>(x), s, out + x);
        continue;
      }
      // U and V of the even pixels alone, stored as pairs.
      imgpre_csc_sse::SixteenPacked3EvenChroma(matrix, row.p[0] + 3 * static_cast<ptrdiff_t>(x),
                                               s.r, s.g, s.b, yuv);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), yuv[0]);
      const __m128i first = u_first ? yuv[1] : yuv[2], second = u_first ? yuv[2] : yuv[1];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + x), _mm_unpacklo_epi8(first, second));
    }
#endif
    for (; x < width; ++x) {
      int r, g, b;
      row.Read(x, &r, &g, &b);
      if ((x & 1) == 0 && (y & 1) == 0) {
        uint8_t u, v;
        rule->Yuv(r, g, b, &out[x], &u, &v);
        pairs[x] = u_first ? u : v;
        pairs[x + 1] = u_first ? v : u;
      } else {
        out[x] = rule->Out(0, r, g, b);
      }
    }
  }
  return 0;
}

// Family B: 32-bit and planar sources into nv12/nv21; every pixel writes
// its block's pair, so the pair keeps the block's last pixel. The chroma
// row advances after each odd row by the chroma stride rounded down to
// even.
int32_t LastPixelChroma(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                        const int32_t ds[3], int32_t width, int32_t height, int32_t mode,
                        const Source& s, bool u_first) {
  if (width <= 0 || height <= 0) return 0;
  const Rule* rule = RuleOf(mode, "rgb2yuvsp");
  if (rule == nullptr) return -1;
  uint8_t* pairs = dst[1];
  for (int32_t y = 0; y < height; ++y) {
    const Row row = SourceRow(src, ss, s, y);
    uint8_t* out = At(dst[0], ds[0], y);
    for (int32_t x = 0; x < width; ++x) {
      int r, g, b;
      row.Read(x, &r, &g, &b);
      uint8_t u, v;
      rule->Yuv(r, g, b, &out[x], &u, &v);
      pairs[x & ~1] = u_first ? u : v;
      pairs[(x & ~1) + 1] = u_first ? v : u;
    }
    if ((y & 1) != 0) pairs += (ds[1] >> 1) * 2;
  }
  return 0;
}

enum class Planar { kI420, kI422, kI444 };

// Family C: into i420, i422 or i444, every pixel writing its chroma sample
// (a shared sample keeps the last pixel's).
int32_t EveryPixel(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3], const int32_t ds[3],
                   int32_t width, int32_t height, int32_t mode, const Source& s, Planar layout) {
  if (width <= 0 || height <= 0) return 0;
  const Rule* rule = RuleOf(mode, "rgb2yuv");
  if (rule == nullptr) return -1;
  for (int32_t y = 0; y < height; ++y) {
    const Row row = SourceRow(src, ss, s, y);
    uint8_t* out = At(dst[0], ds[0], y);
    const int32_t chroma_row = layout == Planar::kI420 ? y >> 1 : y;
    uint8_t* u_row = At(dst[1], ds[1], chroma_row);
    uint8_t* v_row = At(dst[2], ds[2], chroma_row);
    for (int32_t x = 0; x < width; ++x) {
      int r, g, b;
      row.Read(x, &r, &g, &b);
      const int32_t cx = layout == Planar::kI444 ? x : x >> 1;
      rule->Yuv(r, g, b, &out[x], &u_row[cx], &v_row[cx]);
    }
  }
  return 0;
}

// Family D: into yuyv by pixel pairs. Packed 24-bit sources give the pair
// the right pixel's chroma, 32-bit sources the left pixel's. An odd width
// is refused: the last pair would reach past both rows.
int32_t Pairs(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3], const int32_t ds[3],
              int32_t width, int32_t height, int32_t mode, const Source& s, bool right_chroma) {
  if (width <= 0 || height <= 0) return 0;
  if ((width & 1) != 0) {
    IMGPRE_LOG_ERROR_IN("rgb2yuv", "yuyv width must be even, current is %d\n", width);
    return -1;
  }
  const Rule* rule = RuleOf(mode, "rgb2yuv");
  if (rule == nullptr) return -1;
  for (int32_t y = 0; y < height; ++y) {
    const Row row = SourceRow(src, ss, s, y);
    uint8_t* out = At(dst[0], ds[0], y);
    for (int32_t k = 0; 2 * k < width; ++k, out += 4) {
      int r, g, b;
      uint8_t u, v;
      row.Read(2 * k, &r, &g, &b);
      rule->Yuv(r, g, b, &out[0], &out[1], &out[3]);
      row.Read(2 * k + 1, &r, &g, &b);
      rule->Yuv(r, g, b, &out[2], &u, &v);
      if (right_chroma) {
        out[1] = u;
        out[3] = v;
      }
    }
  }
  return 0;
}

// Family E: gray, the Y of each pixel. The layout is fixed at compile
// time (kBytes 0: planes kR, kG, kB sharing plane 0's stride), so the
// per-pixel reads carry no layout test.
template <int kBytes, int kR, int kG, int kB>
int32_t Gray(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3], const int32_t ds[3],
             int32_t width, int32_t height, int32_t mode) {
  if (width <= 0 || height <= 0) return 0;
  // The Y row alone: U and V would be computed only to be dropped.
  const Rule* rule = RuleOf(mode, "rgb2yuvsp");
  if (rule == nullptr) return -1;
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
  // On ARM the NEON Y-only kernel gives the same bytes (its fused steps are
  // the rule's), whichever unit called.
  if constexpr (kBytes == 3 && kG == 1 && (kR == 0 || kR == 2)) {
    return (kR == 0 ? cvt_cs_rgb_to_gray_armv7 : cvt_cs_bgr_to_gray_armv7)(
        src[0], ss[0], width, height, dst[0], ds[0], mode);
  }
#endif
#if IMGPRE_CSC_SSE
  const imgpre_csc_sse::Matrix matrix = imgpre_csc_sse::MatrixOf(rule->matrix, 0);
  const imgpre_csc_sse::Fixed fixed = imgpre_csc_sse::FixedOf(rule->matrix, 0, false);
  constexpr Source kLayout = {kBytes, kR, kG, kB};
#endif
#if IMGPRE_CSC_AVX2
  const bool wide = kBytes == 3 && imgpre_csc_avx2::Available();
#endif
  for (int32_t y = 0; y < height; ++y) {
    const ptrdiff_t row = static_cast<ptrdiff_t>(y) * ss[0];
    uint8_t* out = At(dst[0], ds[0], y);
    int32_t x = 0;
#if IMGPRE_CSC_SSE
    const Row source = SourceRow(src, ss, kLayout, y);
    if constexpr (kBytes == 3) {
      const uint8_t* px = src[0] + row;
#if IMGPRE_CSC_AVX2
      if (wide) x = LumaRowWide<kR, kG, kB>(matrix, fixed, px, out, width);
#endif
      for (; x + 16 <= width; x += 16)
        StoreLuma16(matrix, fixed, px + 3 * static_cast<ptrdiff_t>(x), kLayout, out + x);
    }
    for (; x + 16 <= width; x += 16) {
      __m128i yuv[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
      Yuv16<1>(matrix, source, x, yuv);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), yuv[0]);
    }
#endif
    if constexpr (kBytes == 0) {
      const uint8_t* r = src[kR] + row;
      const uint8_t* g = src[kG] + row;
      const uint8_t* b = src[kB] + row;
      for (; x < width; ++x) out[x] = rule->Out(0, r[x], g[x], b[x]);
    } else {
      const uint8_t* px = src[0] + row + static_cast<ptrdiff_t>(x) * kBytes;
      for (; x < width; ++x, px += kBytes) out[x] = rule->Out(0, px[kR], px[kG], px[kB]);
    }
  }
  return 0;
}

}  // namespace imgpre_rgb2yuv

namespace imgpre_cvt {

#define IMGPRE_RGB2YUV_KERNEL(name, family, ...)                                   \
  IMGPRE_CVT_KERNEL(name) {                                                        \
    return imgpre_rgb2yuv::family(src, src_stride, dst, dst_stride, width, height, \
                                  param->csc_mode, __VA_ARGS__);                   \
  }

IMGPRE_RGB2YUV_KERNEL(rgb24_to_nv21, TopLeftChroma, imgpre_rgb2yuv::kRgb24, false)
IMGPRE_RGB2YUV_KERNEL(rgb24_to_nv12, TopLeftChroma, imgpre_rgb2yuv::kRgb24, true)
IMGPRE_RGB2YUV_KERNEL(bgr24_to_nv21, TopLeftChroma, imgpre_rgb2yuv::kBgr24, false)
IMGPRE_RGB2YUV_KERNEL(bgr24_to_nv12, TopLeftChroma, imgpre_rgb2yuv::kBgr24, true)

IMGPRE_RGB2YUV_KERNEL(rgb24p_to_nv21, LastPixelChroma, imgpre_rgb2yuv::kRgbPlanes, false)
IMGPRE_RGB2YUV_KERNEL(rgb24p_to_nv12, LastPixelChroma, imgpre_rgb2yuv::kRgbPlanes, true)
IMGPRE_RGB2YUV_KERNEL(bgr24p_to_nv21, LastPixelChroma, imgpre_rgb2yuv::kBgrPlanes, false)
IMGPRE_RGB2YUV_KERNEL(bgr24p_to_nv12, LastPixelChroma, imgpre_rgb2yuv::kBgrPlanes, true)
IMGPRE_RGB2YUV_KERNEL(rgba_to_nv21, LastPixelChroma, imgpre_rgb2yuv::kRgba, false)
IMGPRE_RGB2YUV_KERNEL(rgba_to_nv12, LastPixelChroma, imgpre_rgb2yuv::kRgba, true)
IMGPRE_RGB2YUV_KERNEL(argb_to_nv21, LastPixelChroma, imgpre_rgb2yuv::kArgb, false)
IMGPRE_RGB2YUV_KERNEL(argb_to_nv12, LastPixelChroma, imgpre_rgb2yuv::kArgb, true)
IMGPRE_RGB2YUV_KERNEL(bgra_to_nv21, LastPixelChroma, imgpre_rgb2yuv::kBgra, false)
IMGPRE_RGB2YUV_KERNEL(bgra_to_nv12, LastPixelChroma, imgpre_rgb2yuv::kBgra, true)
IMGPRE_RGB2YUV_KERNEL(abgr_to_nv21, LastPixelChroma, imgpre_rgb2yuv::kAbgr, false)
IMGPRE_RGB2YUV_KERNEL(abgr_to_nv12, LastPixelChroma, imgpre_rgb2yuv::kAbgr, true)

using imgpre_rgb2yuv::Planar;
IMGPRE_RGB2YUV_KERNEL(rgb24_to_i420, EveryPixel, imgpre_rgb2yuv::kRgb24, Planar::kI420)
IMGPRE_RGB2YUV_KERNEL(bgr24_to_i420, EveryPixel, imgpre_rgb2yuv::kBgr24, Planar::kI420)
IMGPRE_RGB2YUV_KERNEL(rgba_to_i420, EveryPixel, imgpre_rgb2yuv::kRgba, Planar::kI420)
IMGPRE_RGB2YUV_KERNEL(bgra_to_i420, EveryPixel, imgpre_rgb2yuv::kBgra, Planar::kI420)
IMGPRE_RGB2YUV_KERNEL(argb_to_i420, EveryPixel, imgpre_rgb2yuv::kArgb, Planar::kI420)
IMGPRE_RGB2YUV_KERNEL(abgr_to_i420, EveryPixel, imgpre_rgb2yuv::kAbgr, Planar::kI420)
IMGPRE_RGB2YUV_KERNEL(rgb24p_to_i420, EveryPixel, imgpre_rgb2yuv::kRgbPlanes, Planar::kI420)
IMGPRE_RGB2YUV_KERNEL(bgr24p_to_i420, EveryPixel, imgpre_rgb2yuv::kBgrPlanes, Planar::kI420)
IMGPRE_RGB2YUV_KERNEL(rgb24_to_i422, EveryPixel, imgpre_rgb2yuv::kRgb24, Planar::kI422)
IMGPRE_RGB2YUV_KERNEL(bgr24_to_i422, EveryPixel, imgpre_rgb2yuv::kBgr24, Planar::kI422)
IMGPRE_RGB2YUV_KERNEL(rgb24_to_i444, EveryPixel, imgpre_rgb2yuv::kRgb24, Planar::kI444)
IMGPRE_RGB2YUV_KERNEL(bgr24_to_i444, EveryPixel, imgpre_rgb2yuv::kBgr24, Planar::kI444)

IMGPRE_RGB2YUV_KERNEL(rgb24_to_yuyv, Pairs, imgpre_rgb2yuv::kRgb24, true)
IMGPRE_RGB2YUV_KERNEL(bgr24_to_yuyv, Pairs, imgpre_rgb2yuv::kBgr24, true)
IMGPRE_RGB2YUV_KERNEL(rgba_to_yuyv, Pairs, imgpre_rgb2yuv::kRgba, false)
IMGPRE_RGB2YUV_KERNEL(bgra_to_yuyv, Pairs, imgpre_rgb2yuv::kBgra, false)
IMGPRE_RGB2YUV_KERNEL(argb_to_yuyv, Pairs, imgpre_rgb2yuv::kArgb, false)
IMGPRE_RGB2YUV_KERNEL(abgr_to_yuyv, Pairs, imgpre_rgb2yuv::kAbgr, false)

#undef IMGPRE_RGB2YUV_KERNEL

#define IMGPRE_GRAY_KERNEL(name, ...)                                                         \
  IMGPRE_CVT_KERNEL(name) {                                                                   \
    return imgpre_rgb2yuv::Gray<__VA_ARGS__>(src, src_stride, dst, dst_stride, width, height, \
                                             param->csc_mode);                                \
  }
// Byte positions of R, G and B (or plane indices), as kRgb24 .. kBgrPlanes.
IMGPRE_GRAY_KERNEL(rgb24_to_gray, 3, 0, 1, 2)
IMGPRE_GRAY_KERNEL(bgr24_to_gray, 3, 2, 1, 0)
IMGPRE_GRAY_KERNEL(rgb24p_to_gray, 0, 0, 1, 2)
IMGPRE_GRAY_KERNEL(bgr24p_to_gray, 0, 2, 1, 0)
#undef IMGPRE_GRAY_KERNEL

}  // namespace imgpre_cvt
