// YUV-to-RGB kernels of the conversion table: each pixel's Y with the
// chroma sample of its layout (no chroma interpolation) through the
// standard of the csc mode, picked once per call.
#include "imgpreprocess/colorspace_avx2.h"
#include "imgpreprocess/colorspace_kernels.h"
#include "imgpreprocess/colorspace_sse.h"
#include "imgpreprocess/imgpre_log.h"

namespace imgpre_yuv2rgb {

// Where a pixel's U and V are.
enum class Chroma { kUvPair, kVuPair, kI420, kI422, kI444 };

// How the three results are stored: packed with the byte position of R, G
// and B and the pixel size (alpha bytes 0), or planar.
struct Store {
  int bytes;    // 3, 4, or 0 for planes
  int r, g, b;  // byte positions or plane indices
  int alpha;    // byte position of the alpha byte, or -1
};

constexpr Store kRgb24 = {3, 0, 1, 2, -1};
constexpr Store kBgr24 = {3, 2, 1, 0, -1};
constexpr Store kRgbPlanes = {0, 0, 1, 2, -1};
constexpr Store kBgrPlanes = {0, 2, 1, 0, -1};
constexpr Store kArgb = {4, 1, 2, 3, 0};
constexpr Store kRgba = {4, 0, 1, 2, 3};
constexpr Store kBgra = {4, 2, 1, 0, 3};

// The mode's per-pixel rule as tables, so that a pixel costs a few table
// reads and additions per component instead of a call: for component i,
//   t = float(u - 128) * c_u
//   t = float(c_y * float(y - off) + t)   in double: product and sum exact,
//   t = float(c_v * float(v - 128) + t)   one rounding, the fused step's
//   out = saturate(t + offset)
// which is the standard's rule step for step.
struct Rule {
  const float (*matrix)[4];
  double y_term[3][256];
  double u_term[3][256];  // the single-precision product, widened
  double v_term[3][256];
  float offset[3];
  int luma_offset;
};

Rule MakeRule(int32_t mode) {
  Rule r;
  int luma_offset = 0;
  r.matrix = Csc_Yuv2RgbMatrix(mode, "", &luma_offset);
  r.luma_offset = luma_offset;
  for (int i = 0; i < 3; ++i) {
    const float* row = r.matrix[i];
    for (int s = 0; s < 256; ++s) {
      r.y_term[i][s] = static_cast<double>(row[0]) * static_cast<double>(float(s - luma_offset));
      r.u_term[i][s] = static_cast<double>(float(s - 128) * row[1]);
      r.v_term[i][s] = static_cast<double>(row[2]) * static_cast<double>(float(s - 128));
    }
    r.offset[i] = row[3];
  }
  return r;
}

// The rule of the csc mode, or null (logged under `helper`) for an unknown one.
const Rule* RuleOf(int32_t mode, const char* helper) {
  int luma_offset = 0;
  const float(*matrix)[4] = Csc_Yuv2RgbMatrix(mode, helper, &luma_offset);
  if (matrix == nullptr) return nullptr;
  // Built once, on first use (thread-safe static initialisation).
  static const Rule rules[3] = {MakeRule(1), MakeRule(2), MakeRule(3)};
  for (const Rule& r : rules)
    if (r.matrix == matrix) return &r;
  return nullptr;
}

// 0 at or below 0, 255 at or above 255, else truncated: as selects, since
// clipping is frequent and unpredictable in real pictures.
inline uint8_t Saturate(float t) {
  t = t < 0.0f ? 0.0f : t;
  t = t > 255.0f ? 255.0f : t;
  return static_cast<uint8_t>(static_cast<int>(t));
}

// One pixel's three components from its Y and its chroma's table rows.
struct ChromaTerms {
  double u[3], v[3];
};

inline ChromaTerms TermsOf(const Rule& r, int u, int v) {
  ChromaTerms c;
  for (int i = 0; i < 3; ++i) {
    c.u[i] = r.u_term[i][u];
    c.v[i] = r.v_term[i][v];
  }
  return c;
}

inline uint8_t Component(const Rule& r, int i, int y, const ChromaTerms& c) {
  float t = static_cast<float>(r.y_term[i][y] + c.u[i]);
  t = static_cast<float>(c.v[i] + static_cast<double>(t));
  return Saturate(t + r.offset[i]);
}

template <Chroma kChroma>
inline void ChromaAt(const uint8_t* c1, const uint8_t* c2, int32_t x, int* u, int* v) {
  switch (kChroma) {
    case Chroma::kUvPair:
      *u = c1[x & ~1];
      *v = c1[(x & ~1) + 1];
      break;
    case Chroma::kVuPair:
      *v = c1[x & ~1];
      *u = c1[(x & ~1) + 1];
      break;
    case Chroma::kI444:
      *u = c1[x];
      *v = c2[x];
      break;
    default:
      *u = c1[x >> 1];
      *v = c2[x >> 1];
      break;
  }
}

#if IMGPRE_CSC_SSE
// The U and V of sixteen pixels from x on (x even), one byte per pixel.
template <Chroma kChroma>
inline void Chroma16(const uint8_t* c1, const uint8_t* c2, int32_t x, __m128i* u, __m128i* v) {
  if (kChroma == Chroma::kUvPair || kChroma == Chroma::kVuPair) {
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + x));
    const __m128i first = _mm_shuffle_epi8(
        pairs, _mm_setr_epi8(0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 10, 12, 12, 14, 14));
    const __m128i second = _mm_shuffle_epi8(
        pairs, _mm_setr_epi8(1, 1, 3, 3, 5, 5, 7, 7, 9, 9, 11, 11, 13, 13, 15, 15));
    *u = kChroma == Chroma::kUvPair ? first : second;
    *v = kChroma == Chroma::kUvPair ? second : first;
  } else if (kChroma == Chroma::kI444) {
    *u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + x));
    *v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c2 + x));
  } else {
    const __m128i uu = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c1 + x / 2));
    const __m128i vv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c2 + x / 2));
    *u = _mm_unpacklo_epi8(uu, uu);
    *v = _mm_unpacklo_epi8(vv, vv);
  }
}

// The U (bytes 0 .. 7) and V (bytes 8 .. 15) of the eight pixel pairs
// from x on (x even), for the layouts whose chroma serves pixel pairs.
template <Chroma kChroma>
inline __m128i ChromaOfPairs(const uint8_t* c1, const uint8_t* c2, int32_t x) {
  if (kChroma == Chroma::kUvPair || kChroma == Chroma::kVuPair) {
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + x));
    return kChroma == Chroma::kUvPair
               ? _mm_shuffle_epi8(pairs, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9,
                                                       11, 13, 15))
               : _mm_shuffle_epi8(pairs, _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8,
                                                       10, 12, 14));
  }
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c1 + x / 2)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c2 + x / 2)));
}

// Sixteen pixels from x on into the layout.
__attribute__((always_inline)) inline void Store16(const Store& store, uint8_t* const planes[3], uint8_t* px, int32_t x,
                    const __m128i rgb[3]) {
  if (store.bytes == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[store.r] + x), rgb[0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[store.g] + x), rgb[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[store.b] + x), rgb[2]);
    return;
  }
  if (store.bytes == 3 && store.g == 1 && store.r + store.b == 2) {
    // RGB or BGR: the planes in byte order without a trip through memory.
    const __m128i ordered[3] = {store.r == 0 ? rgb[0] : rgb[2], rgb[1],
                                store.r == 0 ? rgb[2] : rgb[0]};
    imgpre_csc_sse::StorePacked3(px + 3 * static_cast<ptrdiff_t>(x), ordered);
    return;
  }
  __m128i at[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                   _mm_setzero_si128()};
  at[store.r] = rgb[0];
  at[store.g] = rgb[1];
  at[store.b] = rgb[2];
  if (store.bytes == 3) {
    imgpre_csc_sse::StorePacked3(px + 3 * static_cast<ptrdiff_t>(x), at);
  } else {
    imgpre_csc_sse::StorePacked4(px + 4 * static_cast<ptrdiff_t>(x), at);
  }
}

// Sixteen pixels of one row from x on whose pairs share `chroma`: the
// fixed-point estimate, else the rule's steps.
__attribute__((always_inline)) inline void PairedSixteen(
    const imgpre_csc_sse::Matrix& matrix, const imgpre_csc_sse::Fixed& fixed,
    const imgpre_csc_sse::FixedPairs& pairs, __m128i chroma, const uint8_t* luma,
    const Store& store, uint8_t* const planes[3], uint8_t* packed, int32_t x) {
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
  __m128i rgb[3];
  const int unsure = imgpre_csc_sse::FixedSixteenPaired(fixed, y, pairs, rgb);
  if (unsure != 0)
    imgpre_csc_sse::RefineSixteenPaired(matrix, fixed, y, pairs, chroma, unsure, rgb);
  Store16(store, planes, packed, x, rgb);
}
#endif

#if IMGPRE_CSC_AVX2
// Whether a layout takes the 32-pixel steps: planes, or RGB / BGR bytes.
constexpr bool WideStore(const Store& s) {
  return s.bytes == 0 || (s.bytes == 3 && s.g == 1 && s.r + s.b == 2);
}

// Thirty-two pixels of one row from x on whose pairs share `chroma` (see
// PairedSixteen).
template <const Store* kStore>
__attribute__((always_inline, target("avx2"))) inline void PairedThirtyTwo(
    const imgpre_csc_sse::Matrix& matrix, const imgpre_csc_sse::Fixed& fixed,
    const imgpre_csc_avx2::WideFixed& wide, const imgpre_csc_avx2::WidePairs& pairs, __m256i chroma,
    const uint8_t* luma, uint8_t* const planes[3], uint8_t* packed, int32_t x) {
  constexpr Store store = *kStore;
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma));
  __m256i rgb[3];
  const int unsure = imgpre_csc_avx2::ThirtyTwoPaired(wide, y, pairs, rgb);
  if (unsure != 0) imgpre_csc_avx2::RefineThirtyTwo(matrix, fixed, y, chroma, unsure, rgb);
  if (store.bytes == 0) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[store.r] + x), rgb[0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[store.g] + x), rgb[1]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[store.b] + x), rgb[2]);
    return;
  }
  const __m256i ordered[3] = {store.r == 0 ? rgb[0] : rgb[2], rgb[1],
                              store.r == 0 ? rgb[2] : rgb[0]};
  imgpre_csc_avx2::StorePacked3(packed + 3 * static_cast<ptrdiff_t>(x), ordered);
}

// The two-row loop of ConvertRows (rows sharing one chroma row) in 32-pixel
// steps; returns where the 16-pixel steps go on.
template <Chroma kChroma, const Store* kStore>
__attribute__((noinline, target("avx2"))) int32_t PairedRowsWide(
    const imgpre_csc_sse::Matrix& matrix, const imgpre_csc_sse::Fixed& fixed, const uint8_t* c1,
    const uint8_t* c2, const uint8_t* luma, const uint8_t* next_luma, uint8_t* const planes[3],
    uint8_t* const next_planes[3], uint8_t* packed, uint8_t* next_packed, int32_t width) {
  const imgpre_csc_avx2::WideFixed wide = imgpre_csc_avx2::WideOf(fixed);
  int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i chroma;
    if (kChroma == Chroma::kUvPair || kChroma == Chroma::kVuPair) {
      const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c1 + x));
      chroma = _mm256_shuffle_epi8(
          lanes, kChroma == Chroma::kUvPair
                     ? _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2,
                                        4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15)
                     : _mm256_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14, 1, 3,
                                        5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12, 14));
    } else {
      chroma = _mm256_inserti128_si256(_mm256_castsi128_si256(ChromaOfPairs<kChroma>(c1, c2, x)),
                                       ChromaOfPairs<kChroma>(c1, c2, x + 16), 1);
    }
    imgpre_csc_avx2::WidePairs pairs;
    imgpre_csc_avx2::PairsOf(wide, chroma, &pairs);
    PairedThirtyTwo<kStore>(matrix, fixed, wide, pairs, chroma, luma + x, planes, packed, x);
    PairedThirtyTwo<kStore>(matrix, fixed, wide, pairs, chroma, next_luma + x, next_planes,
                            next_packed, x);
  }
  return x;
}
#endif

// The layout is fixed at compile time: no layout test or spilled position
// per sixteen pixels.
template <Chroma kChroma, const Store* kStore>
void ConvertRows(const Rule& rule, const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                 const int32_t ds[3], int32_t width, int32_t height) {
  constexpr Store store = *kStore;
#if IMGPRE_CSC_SSE
  const imgpre_csc_sse::Matrix matrix = imgpre_csc_sse::MatrixOf(rule.matrix, rule.luma_offset);
  const imgpre_csc_sse::Fixed fixed = imgpre_csc_sse::FixedOf(rule.matrix, rule.luma_offset, true);
  const bool paired = kChroma != Chroma::kI444;
  const bool shared_c0 = imgpre_csc_sse::SharedC0(rule.matrix);
#endif
  // Where the next row's pixels start when the previous row did its
  // sixteen-pixel blocks too (two rows sharing one chroma row).
  int32_t next_start = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* luma = src[0] + static_cast<ptrdiff_t>(y) * ss[0];
    const bool half_rows =
        kChroma == Chroma::kUvPair || kChroma == Chroma::kVuPair || kChroma == Chroma::kI420;
    const ptrdiff_t chroma_row = half_rows ? (y >> 1) : y;
    const uint8_t* c1 = src[1] + chroma_row * ss[1];
    const uint8_t* c2 = kChroma == Chroma::kUvPair || kChroma == Chroma::kVuPair
                            ? nullptr
                            : src[2] + chroma_row * ss[2];
    int32_t x = next_start;
    next_start = 0;
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    uint8_t* packed = nullptr;
    if (store.bytes == 0) {
      // Planar RGB planes share the stride of plane 0.
      for (int i = 0; i < 3; ++i) planes[i] = dst[i] + static_cast<ptrdiff_t>(y) * ds[0];
    } else {
      packed = dst[0] + static_cast<ptrdiff_t>(y) * ds[0];
    }
#if IMGPRE_CSC_SSE
    if (paired && shared_c0 && half_rows && (y & 1) == 0 && y + 1 < height) {
      // This row and the next from one chroma row: its part made once.
      const uint8_t* next_luma = luma + ss[0];
      uint8_t* next_planes[3] = {nullptr, nullptr, nullptr};
      uint8_t* next_packed = nullptr;
      if (store.bytes == 0) {
        for (int i = 0; i < 3; ++i) next_planes[i] = planes[i] + ds[0];
      } else {
        next_packed = packed + ds[0];
      }
#if IMGPRE_CSC_AVX2
      if (WideStore(store) && x == 0 && imgpre_csc_avx2::Available()) {
        x = PairedRowsWide<kChroma, kStore>(matrix, fixed, c1, c2, luma, next_luma, planes,
                                            next_planes, packed, next_packed, width);
      }
#endif
      for (; x + 16 <= width; x += 16) {
        const __m128i chroma = ChromaOfPairs<kChroma>(c1, c2, x);
        imgpre_csc_sse::FixedPairs pairs;
        imgpre_csc_sse::FixedPairsOf(fixed, chroma, &pairs);
        PairedSixteen(matrix, fixed, pairs, chroma, luma + x, store, planes, packed, x);
        PairedSixteen(matrix, fixed, pairs, chroma, next_luma + x, store, next_planes, next_packed,
                      x);
      }
      next_start = x;
    }
    if (paired && shared_c0) {
      for (; x + 16 <= width; x += 16) {
        const __m128i chroma = ChromaOfPairs<kChroma>(c1, c2, x);
        imgpre_csc_sse::FixedPairs pairs;
        imgpre_csc_sse::FixedPairsOf(fixed, chroma, &pairs);
        PairedSixteen(matrix, fixed, pairs, chroma, luma + x, store, planes, packed, x);
      }
    }
    for (; x + 16 <= width; x += 16) {
      __m128i u, v, rgb[3];
      Chroma16<kChroma>(c1, c2, x, &u, &v);
      imgpre_csc_sse::Sixteen<3>(
          matrix, _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x)), u, v, true, rgb);
      Store16(store, planes, packed, x, rgb);
    }
#endif
    if (store.bytes == 0) {
      for (; x < width; ++x) {
        int u, v;
        ChromaAt<kChroma>(c1, c2, x, &u, &v);
        const ChromaTerms c = TermsOf(rule, u, v);
        const int l = luma[x];
        planes[store.r][x] = Component(rule, 0, l, c);
        planes[store.g][x] = Component(rule, 1, l, c);
        planes[store.b][x] = Component(rule, 2, l, c);
      }
      continue;
    }
    uint8_t* px = packed + static_cast<ptrdiff_t>(x) * store.bytes;
    for (; x < width; ++x, px += store.bytes) {
      int u, v;
      ChromaAt<kChroma>(c1, c2, x, &u, &v);
      const ChromaTerms c = TermsOf(rule, u, v);
      const int l = luma[x];
      px[store.r] = Component(rule, 0, l, c);
      px[store.g] = Component(rule, 1, l, c);
      px[store.b] = Component(rule, 2, l, c);
      if (store.alpha >= 0) px[store.alpha] = 0;
    }
  }
}

template <Chroma kChroma, const Store* kStore>
int32_t Convert(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3], const int32_t ds[3],
                int32_t width, int32_t height, const qvivs_image_ext_param_t* param,
                const char* helper) {
  if (width <= 0 || height <= 0) return 0;
  // An unknown mode converts nothing: refused before the first pixel.
  const Rule* rule = RuleOf(param->csc_mode, helper);
  if (rule == nullptr) return -1;
  ConvertRows<kChroma, kStore>(*rule, src, ss, dst, ds, width, height);
  return 0;
}

// yuyv by pixel pairs: Y0 U Y1 V gives (Y0, U, V) and (Y1, U, V). An odd
// width is refused: its last pair would reach past the row on both sides.
int32_t ConvertYuyv(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                    const int32_t ds[3], int32_t width, int32_t height,
                    const qvivs_image_ext_param_t* param, const Store& layout) {
  const Store store = layout;  // see ConvertRows
  if (width <= 0 || height <= 0) return 0;
  if ((width & 1) != 0) {
    IMGPRE_LOG_ERROR_IN("yuv2rgb", "yuyv width must be even, current is %d\n", width);
    return -1;
  }
  const Rule* rule = RuleOf(param->csc_mode, "yuv2rgb");
  if (rule == nullptr) return -1;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src[0] + static_cast<ptrdiff_t>(y) * ss[0];
    uint8_t* d = dst[0] + static_cast<ptrdiff_t>(y) * ds[0];
    for (int32_t k = 0; 2 * k < width; ++k, s += 4, d += 6) {
      const ChromaTerms c = TermsOf(*rule, s[1], s[3]);
      const int y0 = s[0], y1 = s[2];
      d[store.r] = Component(*rule, 0, y0, c);
      d[store.g] = Component(*rule, 1, y0, c);
      d[store.b] = Component(*rule, 2, y0, c);
      d[3 + store.r] = Component(*rule, 0, y1, c);
      d[3 + store.g] = Component(*rule, 1, y1, c);
      d[3 + store.b] = Component(*rule, 2, y1, c);
    }
  }
  return 0;
}

}  // namespace imgpre_yuv2rgb

namespace imgpre_cvt {

#define IMGPRE_YUV2RGB_KERNEL(name, chroma, store, helper)                                  \
  IMGPRE_CVT_KERNEL(name) {                                                                 \
    return imgpre_yuv2rgb::Convert<imgpre_yuv2rgb::Chroma::chroma, &imgpre_yuv2rgb::store>( \
        src, src_stride, dst, dst_stride, width, height, param, helper);                    \
  }

IMGPRE_YUV2RGB_KERNEL(nv21_to_rgb24, kVuPair, kRgb24, "yuvsp2rgb")
IMGPRE_YUV2RGB_KERNEL(nv21_to_bgr24, kVuPair, kBgr24, "yuvsp2rgb")
IMGPRE_YUV2RGB_KERNEL(nv21_to_rgb24p, kVuPair, kRgbPlanes, "yuvsp2rgbp")
IMGPRE_YUV2RGB_KERNEL(nv21_to_bgr24p, kVuPair, kBgrPlanes, "yuvsp2rgbp")
IMGPRE_YUV2RGB_KERNEL(nv21_to_argb, kVuPair, kArgb, "yuvsp2rgb32")
IMGPRE_YUV2RGB_KERNEL(nv21_to_rgba, kVuPair, kRgba, "yuvsp2rgb32")
IMGPRE_YUV2RGB_KERNEL(nv21_to_bgra, kVuPair, kBgra, "yuvsp2rgb32")
IMGPRE_YUV2RGB_KERNEL(nv12_to_rgb24, kUvPair, kRgb24, "yuvsp2rgb")
IMGPRE_YUV2RGB_KERNEL(nv12_to_bgr24, kUvPair, kBgr24, "yuvsp2rgb")
IMGPRE_YUV2RGB_KERNEL(nv12_to_rgb24p, kUvPair, kRgbPlanes, "yuvsp2rgbp")
IMGPRE_YUV2RGB_KERNEL(nv12_to_bgr24p, kUvPair, kBgrPlanes, "yuvsp2rgbp")
IMGPRE_YUV2RGB_KERNEL(nv12_to_argb, kUvPair, kArgb, "yuvsp2rgb32")
IMGPRE_YUV2RGB_KERNEL(nv12_to_rgba, kUvPair, kRgba, "yuvsp2rgb32")
IMGPRE_YUV2RGB_KERNEL(nv12_to_bgra, kUvPair, kBgra, "yuvsp2rgb32")
IMGPRE_YUV2RGB_KERNEL(i420_to_rgb24, kI420, kRgb24, "yuv2rgb")
IMGPRE_YUV2RGB_KERNEL(i420_to_bgr24, kI420, kBgr24, "yuv2rgb")
IMGPRE_YUV2RGB_KERNEL(i420_to_rgb24p, kI420, kRgbPlanes, "yuv2rgb")
IMGPRE_YUV2RGB_KERNEL(i420_to_bgr24p, kI420, kBgrPlanes, "yuv2rgb")
IMGPRE_YUV2RGB_KERNEL(i420_to_argb, kI420, kArgb, "yuv2rgb32")
IMGPRE_YUV2RGB_KERNEL(i420_to_rgba, kI420, kRgba, "yuv2rgb32")
IMGPRE_YUV2RGB_KERNEL(i444_to_rgb24, kI444, kRgb24, "yuv4442rgb")
IMGPRE_YUV2RGB_KERNEL(i444_to_bgr24, kI444, kBgr24, "yuv4442rgb")
IMGPRE_YUV2RGB_KERNEL(i422_to_rgb24, kI422, kRgb24, "yuv2rgb")
IMGPRE_YUV2RGB_KERNEL(i422_to_bgr24, kI422, kBgr24, "yuv2rgb")
#undef IMGPRE_YUV2RGB_KERNEL

IMGPRE_CVT_KERNEL(yuyv_to_rgb24) {
  return imgpre_yuv2rgb::ConvertYuyv(src, src_stride, dst, dst_stride, width, height, param,
                                     imgpre_yuv2rgb::kRgb24);
}

IMGPRE_CVT_KERNEL(yuyv_to_bgr24) {
  return imgpre_yuv2rgb::ConvertYuyv(src, src_stride, dst, dst_stride, width, height, param,
                                     imgpre_yuv2rgb::kBgr24);
}

}  // namespace imgpre_cvt
