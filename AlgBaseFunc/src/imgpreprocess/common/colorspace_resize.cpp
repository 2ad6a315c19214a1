// Resize-and-convert kernels: every destination pixel converts its four
// nearest source pixels to RGB and blends the colours bilinearly, in single
// precision with fused multiply-adds (each rounded once, without the
// library call fmaf is where the processor has no fused instruction).
#include "imgpreprocess/colorspace_kernels.h"
#include "imgpreprocess/colorspace_sse.h"
#include "imgpreprocess/imgpre_log.h"
#include "qv_neon.h"

namespace imgpre_resize_cvt {

enum class Chroma { kUvPair, kVuPair, kI420 };

struct Store {
  int bytes;  // 3, or 0 for planes
  int r, g, b;
};

constexpr Store kRgb24 = {3, 0, 1, 2};
constexpr Store kBgr24 = {3, 2, 1, 0};
constexpr Store kRgbPlanes = {0, 0, 1, 2};

// Source coordinate of destination index i: the two neighbours and the
// weight of the second.
struct Tap {
  int32_t i0, i1;
  float f;
};

Tap TapOf(float scale, int32_t i, int32_t size) {
  const float v = qv_fused_multiply_add(-0.5f, scale, static_cast<float>(i) + 0.5f);
  Tap t;
  if (v < 0.0f) {
    t = {0, 0, 0.0f};
  } else {
    t.i0 = static_cast<int32_t>(v);
    t.i1 = t.i0 + 1;
    t.f = v - static_cast<float>(t.i0);
  }
  if (t.i1 >= size) t = {size - 1, size - 1, 0.0f};
  return t;
}

// The mode's YUV-to-RGB rows, applied in place of the mode's pixel
// function: the same steps, no call per pixel.
struct Standard {
  const float (*m)[4];
  int luma_offset;
  void Convert(int y, int u, int v, uint8_t out[3]) const {
    const float fy = static_cast<float>(y - luma_offset);
    const float fu = static_cast<float>(u - 128), fv = static_cast<float>(v - 128);
    for (int c = 0; c < 3; ++c) out[c] = imgpre_csc::SampleComponent(m[c], fy, fu, fv);
  }
};

struct Picture {
  const uint8_t* const* p;
  const int32_t* s;
  Chroma chroma;
  void Pixel(const Standard& convert, int32_t x, int32_t y, uint8_t out[3]) const {
    const int luma = p[0][static_cast<ptrdiff_t>(y) * s[0] + x];
    int u, v;
    if (chroma == Chroma::kI420) {
      u = p[1][static_cast<ptrdiff_t>(y / 2) * s[1] + x / 2];
      v = p[2][static_cast<ptrdiff_t>(y / 2) * s[2] + x / 2];
    } else {
      const uint8_t* pair = p[1] + static_cast<ptrdiff_t>(y / 2) * s[1] + (x / 2) * 2;
      u = chroma == Chroma::kUvPair ? pair[0] : pair[1];
      v = chroma == Chroma::kUvPair ? pair[1] : pair[0];
    }
    convert.Convert(luma, u, v, out);
  }
};

uint8_t Blend(float p00, float p01, float p10, float p11, float fx, float fy) {
  const float gx = 1.0f - fx, gy = 1.0f - fy;
  using imgpre_csc::FusedMultiplyAdd;
  float top = p01 * fx;
  top = FusedMultiplyAdd(p00, gx, top);
  float bottom = p11 * fx;
  bottom = FusedMultiplyAdd(gx, p10, bottom);
  float r = bottom * fy;
  r = FusedMultiplyAdd(top, gy, r);
  return static_cast<uint8_t>(static_cast<int>(r + 0.5f));
}

#if IMGPRE_CSC_SSE
// Row by row, in strips of kStrip destination columns: each strip's two
// source rows are converted once per source row (kept while the next
// destination row needs them), then blended four columns at a time.
constexpr int kStrip = 64;

struct StripTaps {
  int32_t x0[kStrip], x1[kStrip];
  alignas(16) float fx[kStrip], gx[kStrip];
  // Weights in 128ths, (128 - 128 fx, 128 fx) per column, when every fx of
  // the strip is a whole number of 128ths (`sevenths`).
  alignas(16) int16_t xw[2 * kStrip];
  bool sevenths;
};

// True when 128 f is a whole number: f then has at most 7 fraction bits.
inline bool InSevenBits(float f) {
  const float scaled = f * 128.0f;
  return scaled == static_cast<float>(static_cast<int32_t>(scaled));
}

// Eight destination bytes of one component from weights in 128ths. With
// fx = X/128 and fy = Y/128 every step of the fused rule is exact in single
// precision (each numerator stays below 2^23): top = (p00 (128-X) + p01 X)/128,
// r = (top (128-Y) + bottom Y)/128, and int(r + 0.5) is
// (sum of the four products of weights and samples + 2^13) >> 14.
inline void BlendSevenBits(const uint8_t* top, const uint8_t* bottom, const int16_t* xw,
                           __m128i gy, __m128i fy, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  auto lane_pairs = [&](const uint8_t* row) {
    const __m128i left = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    const __m128i right = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + kStrip));
    return _mm_unpacklo_epi8(left, right);
  };
  const __m128i t = lane_pairs(top), b = lane_pairs(bottom);
  const __m128i w_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(xw));
  const __m128i w_hi = _mm_load_si128(reinterpret_cast<const __m128i*>(xw + 8));
  const __m128i round = _mm_set1_epi32(1 << 13);
  const __m128i lo = _mm_add_epi32(
      _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(t, zero), _mm_mullo_epi16(w_lo, gy)),
                    _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), _mm_mullo_epi16(w_lo, fy))),
      round);
  const __m128i hi = _mm_add_epi32(
      _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(t, zero), _mm_mullo_epi16(w_hi, gy)),
                    _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), _mm_mullo_epi16(w_hi, fy))),
      round);
  const __m128i words = _mm_packs_epi32(_mm_srli_epi32(lo, 14), _mm_srli_epi32(hi, 14));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

// The converted colours of one source row at a strip's x0 (first kStrip)
// and x1 (next kStrip) columns.
struct ConvertedRow {
  int32_t row = -1;
  alignas(16) uint8_t rgb[3][2 * kStrip];
};

// The luma and chroma bytes of the n columns `xs` of source row y; the
// layout is fixed per instance, so the loop has no branch.
template <Chroma kChroma>
void GatherColumns(const Picture& pic, const int32_t* xs, int n, int32_t y, uint8_t* l, uint8_t* u,
                   uint8_t* v) {
  const uint8_t* luma = pic.p[0] + static_cast<ptrdiff_t>(y) * pic.s[0];
  const ptrdiff_t chroma_row = static_cast<ptrdiff_t>(y / 2);
  if (kChroma == Chroma::kI420) {
    const uint8_t* row_u = pic.p[1] + chroma_row * pic.s[1];
    const uint8_t* row_v = pic.p[2] + chroma_row * pic.s[2];
    for (int k = 0; k < n; ++k) {
      const int32_t x = xs[k];
      l[k] = luma[x];
      u[k] = row_u[x / 2];
      v[k] = row_v[x / 2];
    }
  } else {
    const uint8_t* pairs = pic.p[1] + chroma_row * pic.s[1];
    constexpr int kU = kChroma == Chroma::kUvPair ? 0 : 1;
    for (int k = 0; k < n; ++k) {
      const int32_t x = xs[k];
      const uint8_t* pair = pairs + (x / 2) * 2;
      l[k] = luma[x];
      u[k] = pair[kU];
      v[k] = pair[1 - kU];
    }
  }
}

void ConvertStripRow(const Picture& pic, const imgpre_csc_sse::Matrix& m, const StripTaps& taps,
                     int n, int32_t y, ConvertedRow* out) {
  alignas(16) uint8_t lum[2 * kStrip], cu[2 * kStrip], cv[2 * kStrip];
  for (int half = 0; half < 2; ++half) {
    const int32_t* xs = half == 0 ? taps.x0 : taps.x1;
    uint8_t* l = lum + half * kStrip;
    uint8_t* u = cu + half * kStrip;
    uint8_t* v = cv + half * kStrip;
    switch (pic.chroma) {
      case Chroma::kUvPair:
        GatherColumns<Chroma::kUvPair>(pic, xs, n, y, l, u, v);
        break;
      case Chroma::kVuPair:
        GatherColumns<Chroma::kVuPair>(pic, xs, n, y, l, u, v);
        break;
      case Chroma::kI420:
        GatherColumns<Chroma::kI420>(pic, xs, n, y, l, u, v);
        break;
    }
    for (int k = n; k < kStrip; ++k) l[k] = u[k] = v[k] = 0;
  }
  const int blocks = (n + 15) / 16;
  for (int half = 0; half < 2; ++half)
    for (int b = 0; b < blocks; ++b) {
      const int at = half * kStrip + 16 * b;
      __m128i rgb[3];
      imgpre_csc_sse::Sixteen<3>(m, _mm_load_si128(reinterpret_cast<const __m128i*>(lum + at)),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(cu + at)),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(cv + at)), true,
                                 rgb);
      for (int c = 0; c < 3; ++c)
        _mm_store_si128(reinterpret_cast<__m128i*>(out->rgb[c] + at), rgb[c]);
    }
  out->row = y;
}

// The cached row holding source row y, converting it into the slot that
// the other needed row does not hold.
const ConvertedRow& RowOf(const Picture& pic, const imgpre_csc_sse::Matrix& m,
                          const StripTaps& taps, int n, int32_t y, int32_t keep,
                          ConvertedRow slots[2]) {
  for (int i = 0; i < 2; ++i)
    if (slots[i].row == y) return slots[i];
  ConvertedRow& victim = slots[0].row == keep ? slots[1] : slots[0];
  ConvertStripRow(pic, m, taps, n, y, &victim);
  return victim;
}

inline __m128 BytesToFloats(const uint8_t* p) {
  int32_t four;
  memcpy(&four, p, sizeof four);
  return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
}

void ResizeConvertSse(const Picture& pic, const imgpre_csc_sse::Matrix& m, uint8_t* dst[3],
                      const int32_t ds[3], int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                      const Store& store) {
  const float sx = static_cast<float>(sw) / static_cast<float>(dw);
  const float sy = static_cast<float>(sh) / static_cast<float>(dh);
  StripTaps taps;
  ConvertedRow slots[2];
  for (int32_t j0 = 0; j0 < dw; j0 += kStrip) {
    const int n = dw - j0 < kStrip ? static_cast<int>(dw - j0) : kStrip;
    taps.sevenths = true;
    for (int k = 0; k < kStrip; ++k) {
      const Tap t = TapOf(sx, j0 + (k < n ? k : 0), sw);
      taps.x0[k] = t.i0;
      taps.x1[k] = t.i1;
      taps.fx[k] = t.f;
      taps.gx[k] = 1.0f - t.f;
      taps.sevenths = taps.sevenths && InSevenBits(t.f);
      const int16_t x = static_cast<int16_t>(t.f * 128.0f);
      taps.xw[2 * k] = static_cast<int16_t>(128 - x);
      taps.xw[2 * k + 1] = x;
    }
    slots[0].row = slots[1].row = -1;
    for (int32_t i = 0; i < dh; ++i) {
      const Tap ty = TapOf(sy, i, sh);
      const ConvertedRow& a = RowOf(pic, m, taps, n, ty.i0, ty.i1, slots);
      const ConvertedRow& b = RowOf(pic, m, taps, n, ty.i1, ty.i0, slots);
      const __m128 fy = _mm_set1_ps(ty.f), gy = _mm_set1_ps(1.0f - ty.f);
      alignas(16) uint8_t out[3][kStrip];
      const bool sevenths = taps.sevenths && InSevenBits(ty.f);
      for (int c = 0; c < 3 && sevenths; ++c) {
        const int16_t y = static_cast<int16_t>(ty.f * 128.0f);
        const __m128i fy_weight = _mm_set1_epi16(y), gy_weight = _mm_set1_epi16(128 - y);
        for (int k = 0; k < n; k += 8)
          BlendSevenBits(a.rgb[c] + k, b.rgb[c] + k, taps.xw + 2 * k, gy_weight, fy_weight,
                         out[c] + k);
      }
      for (int c = 0; c < 3 && !sevenths; ++c) {
        for (int k = 0; k < n; k += 4) {
          using imgpre_csc_sse::FusedMultiplyAdd;
          const __m128 fx = _mm_load_ps(taps.fx + k), gx = _mm_load_ps(taps.gx + k);
          const __m128 p00 = BytesToFloats(a.rgb[c] + k);
          const __m128 p01 = BytesToFloats(a.rgb[c] + kStrip + k);
          const __m128 p10 = BytesToFloats(b.rgb[c] + k);
          const __m128 p11 = BytesToFloats(b.rgb[c] + kStrip + k);
          const __m128 top = FusedMultiplyAdd(p00, gx, _mm_mul_ps(p01, fx));
          const __m128 bottom = FusedMultiplyAdd(gx, p10, _mm_mul_ps(p11, fx));
          const __m128 r = FusedMultiplyAdd(top, gy, _mm_mul_ps(bottom, fy));
          const __m128i v = _mm_cvttps_epi32(_mm_add_ps(r, _mm_set1_ps(0.5f)));
          const __m128i words = _mm_packs_epi32(v, v);
          const __m128i bytes = _mm_packus_epi16(words, words);
          const int32_t four = _mm_cvtsi128_si32(bytes);
          memcpy(out[c] + k, &four, sizeof four);
        }
      }
      if (store.bytes == 0) {
        // Planar RGB planes share the stride of plane 0.
        for (int c = 0; c < 3; ++c)
          memcpy(dst[c] + static_cast<ptrdiff_t>(i) * ds[0] + j0, out[c], static_cast<size_t>(n));
      } else {
        uint8_t* px = dst[0] + static_cast<ptrdiff_t>(i) * ds[0] + 3 * static_cast<ptrdiff_t>(j0);
        for (int k = 0; k < n; ++k, px += 3) {
          px[store.r] = out[0][k];
          px[store.g] = out[1][k];
          px[store.b] = out[2][k];
        }
      }
    }
  }
}
#endif

int32_t ResizeConvert(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                      const int32_t ds[3], int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                      const qvivs_image_ext_param_t* param, Chroma chroma, const Store& store,
                      const char* helper) {
  if (dw <= 0 || dh <= 0) return 0;
  Standard convert;
  convert.m = Csc_Yuv2RgbMatrix(param->csc_mode, helper, &convert.luma_offset);
  if (convert.m == nullptr) return -1;
  const Picture pic = {src, ss, chroma};
#if IMGPRE_CSC_SSE
  ResizeConvertSse(pic, imgpre_csc_sse::MatrixOf(convert.m, convert.luma_offset), dst, ds, sw, sh,
                   dw, dh, store);
#else
  const float sx = static_cast<float>(sw) / static_cast<float>(dw);
  const float sy = static_cast<float>(sh) / static_cast<float>(dh);
  for (int32_t i = 0; i < dh; ++i) {
    const Tap ty = TapOf(sy, i, sh);
    uint8_t* packed = store.bytes != 0 ? dst[0] + static_cast<ptrdiff_t>(i) * ds[0] : nullptr;
    for (int32_t j = 0; j < dw; ++j) {
      const Tap tx = TapOf(sx, j, sw);
      uint8_t p00[3], p01[3], p10[3], p11[3];
      pic.Pixel(convert, tx.i0, ty.i0, p00);
      pic.Pixel(convert, tx.i1, ty.i0, p01);
      pic.Pixel(convert, tx.i0, ty.i1, p10);
      pic.Pixel(convert, tx.i1, ty.i1, p11);
      uint8_t rgb[3];
      for (int c = 0; c < 3; ++c) rgb[c] = Blend(p00[c], p01[c], p10[c], p11[c], tx.f, ty.f);
      if (store.bytes == 0) {
        // Planar RGB planes share the stride of plane 0.
        for (int c = 0; c < 3; ++c) dst[c][static_cast<ptrdiff_t>(i) * ds[0] + j] = rgb[c];
      } else {
        uint8_t* px = packed + static_cast<ptrdiff_t>(j) * store.bytes;
        px[store.r] = rgb[0];
        px[store.g] = rgb[1];
        px[store.b] = rgb[2];
      }
    }
  }
#endif
  return 0;
}

}  // namespace imgpre_resize_cvt

namespace imgpre_cvt {

#define IMGPRE_RESIZE_CVT_KERNEL(name, chroma, store, helper)                                  \
  IMGPRE_CVT_RESIZE_KERNEL(name) {                                                             \
    return imgpre_resize_cvt::ResizeConvert(                                                   \
        src, src_stride, dst, dst_stride, src_width, src_height, dst_width, dst_height, param, \
        imgpre_resize_cvt::Chroma::chroma, imgpre_resize_cvt::store, helper);                  \
  }

IMGPRE_RESIZE_CVT_KERNEL(nv21_to_rgb24, kVuPair, kRgb24, "yuvsp2rgb")
IMGPRE_RESIZE_CVT_KERNEL(nv21_to_bgr24, kVuPair, kBgr24, "yuvsp2rgb")
IMGPRE_RESIZE_CVT_KERNEL(nv21_to_rgb24p, kVuPair, kRgbPlanes, "yuvsp2rgb")
IMGPRE_RESIZE_CVT_KERNEL(nv12_to_rgb24, kUvPair, kRgb24, "yuvsp2rgb")
IMGPRE_RESIZE_CVT_KERNEL(nv12_to_bgr24, kUvPair, kBgr24, "yuvsp2rgb")
IMGPRE_RESIZE_CVT_KERNEL(nv12_to_rgb24p, kUvPair, kRgbPlanes, "yuvsp2rgb")
IMGPRE_RESIZE_CVT_KERNEL(i420_to_rgb24, kI420, kRgb24, "yuv2rgb")
IMGPRE_RESIZE_CVT_KERNEL(i420_to_bgr24, kI420, kBgr24, "yuv2rgb")
#undef IMGPRE_RESIZE_CVT_KERNEL

}  // namespace imgpre_cvt
