// NEON 4:2:0 YUV to RGB in 1/64 fixed point: 8 columns of 2 rows per step
// in 16-bit lanes, each chroma pair's products formed once and shared by
// its four pixels.
#include <string.h>

#include "imgpreprocess/arm/cvt_cs_armv7.h"
#include "qv_neon.h"

namespace yuv2rgb_armv7 {

// Returned before any sample is read or written; 0 means the image was converted.
constexpr int32_t kRefused = 2;

struct Coefficients {
  // Weights are in 1/64. The green weights gu and gv are stored positive and their sum is
  // subtracted in Pixels.
  int16_t luma_offset, y, rv, gu, gv, bu;
};
// Luma 16 maps to 0, and the gain 74/64 stretches the range above it: 235 gives 219 x 74 >> 6 =
// 253.
constexpr Coefficients kBt601 = {16, 74, 102, 25, 52, 129};
// A luma gain of 64/64 with no offset: at neutral chroma (128) the luma byte passes through
// unchanged.
constexpr Coefficients kJpeg = {0, 64, 90, 22, 46, 113};

// Byte order of the chroma input: V first, U first, or U and V in separate rows.
enum class Source { kVuPairs, kUvPairs, kPlanes };

// How the 8 results of a row are stored: packed (R, G, B positions) or as
// three planes.
struct Output {
  // Selects which pointers are used: planes when set, otherwise row with the positions r, g and b.
  // The unused pointers stay null.
  bool planar;
  // Must be a permutation of 0, 1 and 2, since Store also uses them as indexes into the three
  // vectors it interleaves.
  int r, g, b;  // byte positions of a packed pixel
  uint8_t* row;
  uint8_t* planes[3];
};

// The contract: even width of at least 8, even height of at least 2.
bool Refused(int32_t width, int32_t height) {
  // Unlike the RGB to YUV direction, an odd width is refused: each chroma pair covers two columns,
  // and the tail code counts on rest / 2 whole pairs.
  return width < 8 || (width & 1) != 0 || height < 2 || (height & 1) != 0;
}

// The chroma terms of 4 pairs, each repeated for its two columns.
struct ChromaTerms {
  int16x8_t r, g, b;
};

// Turns a b c d into a a b b c c d d, one lane per pixel column.
inline int16x8_t Twice(int16x4_t v) {
  const int16x4x2_t z = vzip_s16(v, v);
  return vcombine_s16(z.val[0], z.val[1]);
}

inline ChromaTerms Terms(uint8x8_t u8, uint8x8_t v8, const Coefficients& c) {
  // Only the low four lanes are used; after the subtraction they hold -128 to 127.
  const int16x4_t u = vsub_s16(vreinterpret_s16_u16(vget_low_u16(vmovl_u8(u8))), vdup_n_s16(128));
  const int16x4_t v = vsub_s16(vreinterpret_s16_u16(vget_low_u16(vmovl_u8(v8))), vdup_n_s16(128));
  const int16x4_t r = vmul_n_s16(v, c.rv);
  // At most 128 x (25 + 52) = 9856 in magnitude, well within 16 bits.
  const int16x4_t g = vmla_n_s16(vmul_n_s16(u, c.gu), v, c.gv);
  // The largest product, -128 x 129 = -16512, still fits a signed 16-bit lane.
  const int16x4_t b = vmul_n_s16(u, c.bu);
  return {Twice(r), Twice(g), Twice(b)};
}

// 8 pixels of one row: (y' + terms) >> 6, saturated to bytes. The blue sum
// of the video-range set can pass 32767 and saturates.
inline uint8x8x3_t Pixels(uint8x8_t y8, const ChromaTerms& t, const Coefficients& c) {
  // With kBt601 this spans -16 x 74 = -1184 to 239 x 74 = 17686. Luma below the offset goes
  // negative here and is clipped only by the final narrowing.
  const int16x8_t y =
      vmulq_n_s16(vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(y8)), vdupq_n_s16(c.luma_offset)), c.y);
  uint8x8x3_t rgb;
  // Plain addition is enough for red: 17686 + 127 x 102 = 30640. For example, Y 100, U 128, V 200
  // gives red (6216 + 7344) >> 6 = 211, green (6216 - 3744) >> 6 = 38 and blue 6216 >> 6 = 97.
  rgb.val[0] = vqshrun_n_s16(vaddq_s16(y, t.r), 6);
  rgb.val[1] = vqshrun_n_s16(vsubq_s16(y, t.g), 6);
  // The peak is 17686 + 127 x 129 = 34069. Saturated to 32767 it shifts to 511 and clips to 255,
  // the right result; a wrapping addition would turn negative and give 0.
  rgb.val[2] = vqshrun_n_s16(vqaddq_s16(y, t.b), 6);
  return rgb;
}

// Writes 8 full pixels, 24 bytes when packed, so it may be used only where 8 columns remain;
// StorePart handles the rest.
inline void Store(const Output& out, int32_t x, const uint8x8x3_t& rgb) {
  if (out.planar) {
    vst1_u8(out.planes[0] + x, rgb.val[0]);
    vst1_u8(out.planes[1] + x, rgb.val[1]);
    vst1_u8(out.planes[2] + x, rgb.val[2]);
    return;
  }
  uint8x8x3_t packed;
  // Each color goes to the vector of its byte position, and the interleaving store does the
  // ordering: for BGR, red goes into val[2].
  packed.val[out.r] = rgb.val[0];
  packed.val[out.g] = rgb.val[1];
  packed.val[out.b] = rgb.val[2];
  vst3_u8(out.row + 3 * x, packed);
}

// Stores the first n pixels of a full-width result only.
inline void StorePart(const Output& out, int32_t x, const uint8x8x3_t& rgb, int n) {
  // The vectors are spilled here first because a vector store into the image would write past
  // column x + n - 1.
  uint8_t tmp[3][8];
  vst1_u8(tmp[0], rgb.val[0]);
  vst1_u8(tmp[1], rgb.val[1]);
  vst1_u8(tmp[2], rgb.val[2]);
  for (int i = 0; i < n; ++i) {
    if (out.planar) {
      out.planes[0][x + i] = tmp[0][i];
      out.planes[1][x + i] = tmp[1][i];
      out.planes[2][x + i] = tmp[2][i];
    } else {
      uint8_t* px = out.row + 3 * (x + i);
      px[out.r] = tmp[0][i];
      px[out.g] = tmp[1][i];
      px[out.b] = tmp[2][i];
    }
  }
}

struct Rows {
  const uint8_t* y0;
  const uint8_t* y1;
  // With pairs, c1 is null and both components are read from c0.
  const uint8_t* c0;  // pairs, or the U row
  const uint8_t* c1;  // the V row of planar sources
};

// The U and V of pairs starting at chroma index `k` (4 of them; fewer are
// read from a zero-padded copy).
inline void Chroma(const Rows& r, Source s, int32_t k, int pairs, uint8x8_t* u, uint8x8_t* v) {
  // Used for full blocks as well as the tail: four pairs need only 4 bytes from each plane, and
  // loading 8 directly could run past the end of a row.
  if (s == Source::kPlanes) {
    uint8_t uu[8] = {0}, vv[8] = {0};
    memcpy(uu, r.c0 + k, static_cast<size_t>(pairs));
    memcpy(vv, r.c1 + k, static_cast<size_t>(pairs));
    *u = vld1_u8(uu);
    *v = vld1_u8(vv);
    return;
  }
  // Padding lanes turn into meaningless colors in Pixels, which is harmless because StorePart
  // drops them.
  uint8_t bytes[8] = {0};
  memcpy(bytes, r.c0 + 2 * k, static_cast<size_t>(2 * pairs));
  // Even bytes go to val[0] and odd bytes to val[1]; which of them is U depends on the source
  // order.
  const uint8x8x2_t split = vuzp_u8(vld1_u8(bytes), vld1_u8(bytes));
  *u = s == Source::kUvPairs ? split.val[0] : split.val[1];
  *v = s == Source::kUvPairs ? split.val[1] : split.val[0];
}

// Both out0 and the row pointers are local copies that move down the image, so the caller's values
// do not change.
int32_t Convert(const Rows& first, Source s, int32_t y_stride, int32_t c_stride, int32_t width,
                int32_t height, Output out0, int32_t out_stride, const Coefficients& c) {
  if (Refused(width, height)) return kRefused;
  Rows r = first;
  // The width is even, so rest is 0, 2, 4 or 6. Width 22 gives 2 blocks and a rest of 6, starting
  // at column 16 and chroma index 8 with 3 pairs.
  const int32_t blocks = width / 8, rest = width % 8;
  for (int32_t row = 0; row < height; row += 2) {
    Output out1 = out0;
    // Pointers of the layout not in use are null and must stay null rather than become a bare
    // offset.
    out1.row = out0.row != nullptr ? out0.row + out_stride : nullptr;
    for (int i = 0; i < 3; ++i)
      out1.planes[i] = out0.planes[i] ? out0.planes[i] + out_stride : nullptr;
    for (int32_t b = 0; b < blocks; ++b) {
      const int32_t x = 8 * b;
      uint8x8_t u, v;
      if (s == Source::kPlanes) {
        // Chroma index is half the column, since one sample serves two columns.
        Chroma(r, s, x / 2, 4, &u, &v);
      } else {
        // Pairs take two bytes per two columns, so the byte offset equals x, and the 8 bytes
        // loaded are exactly the four pairs of this block.
        const uint8x8x2_t split = vuzp_u8(vld1_u8(r.c0 + x), vld1_u8(r.c0 + x));
        u = s == Source::kUvPairs ? split.val[0] : split.val[1];
        v = s == Source::kUvPairs ? split.val[1] : split.val[0];
      }
      // Computed once and used for both rows, as 4:2:0 chroma is shared vertically too.
      const ChromaTerms t = Terms(u, v, c);
      Store(out0, x, Pixels(vld1_u8(r.y0 + x), t, c));
      Store(out1, x, Pixels(vld1_u8(r.y1 + x), t, c));
    }
    if (rest != 0) {
      // 2, 4 or 6 pixels: exactly those samples are read and written.
      const int32_t x = 8 * blocks;
      uint8_t y0[8] = {0}, y1[8] = {0};
      // Copied so that the 8-lane load below does not read beyond the last luma sample of the row.
      memcpy(y0, r.y0 + x, static_cast<size_t>(rest));
      memcpy(y1, r.y1 + x, static_cast<size_t>(rest));
      uint8x8_t u, v;
      Chroma(r, s, x / 2, rest / 2, &u, &v);
      const ChromaTerms t = Terms(u, v, c);
      StorePart(out0, x, Pixels(vld1_u8(y0), t, c), rest);
      StorePart(out1, x, Pixels(vld1_u8(y1), t, c), rest);
    }
    // Luma and output advance by two rows per pass, chroma by one.
    r.y0 += 2 * static_cast<ptrdiff_t>(y_stride);
    r.y1 += 2 * static_cast<ptrdiff_t>(y_stride);
    r.c0 += c_stride;
    if (r.c1 != nullptr) r.c1 += c_stride;
    if (out0.row != nullptr) out0.row += 2 * static_cast<ptrdiff_t>(out_stride);
    for (int i = 0; i < 3; ++i)
      if (out0.planes[i] != nullptr) out0.planes[i] += 2 * static_cast<ptrdiff_t>(out_stride);
  }
  return 0;
}

// Value initialization leaves the planes null, which the null tests in Convert rely on.
Output Packed(uint8_t* dst, bool bgr) {
  Output o{};
  o.planar = false;
  o.r = bgr ? 2 : 0;
  o.g = 1;
  o.b = bgr ? 0 : 2;
  o.row = dst;
  return o;
}

// row stays null and the byte positions stay 0; Store does not look at them when planar is set.
Output Planar(uint8_t* p0, uint8_t* p1, uint8_t* p2) {
  Output o{};
  o.planar = true;
  o.planes[0] = p0;
  o.planes[1] = p1;
  o.planes[2] = p2;
  return o;
}

// Common entry for the two-plane formats: one chroma pointer and no V row. The meaning of os
// follows the layout of out, a packed row or a single plane row.
int32_t SemiPlanar(const uint8_t* y, const uint8_t* uv, int32_t ys, int32_t uvs, int32_t w,
                   int32_t h, Output out, int32_t os, Source s, const Coefficients& c) {
  const Rows r = {y, y + ys, uv, nullptr};
  return Convert(r, s, ys, uvs, w, h, out, os, c);
}

}  // namespace yuv2rgb_armv7

using yuv2rgb_armv7::Source;

int32_t cvt_cs_nv21_to_rgb_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                 int32_t dst_stride) {
  return yuv2rgb_armv7::SemiPlanar(y, uv, y_stride, uv_stride, width, height,
                                   yuv2rgb_armv7::Packed(dst, false), dst_stride, Source::kVuPairs,
                                   yuv2rgb_armv7::kBt601);
}

// Differs from the plain nv21 entry only in the weights: luma 255 with neutral chroma gives 255 x
// 64 >> 6 = 255, with no offset removed.
int32_t cvt_cs_nv21_to_rgb_jpeg_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                      int32_t uv_stride, int32_t width, int32_t height,
                                      uint8_t* dst, int32_t dst_stride) {
  return yuv2rgb_armv7::SemiPlanar(y, uv, y_stride, uv_stride, width, height,
                                   yuv2rgb_armv7::Packed(dst, false), dst_stride, Source::kVuPairs,
                                   yuv2rgb_armv7::kJpeg);
}

// The arithmetic is that of the RGB entry; only the byte positions of red and blue are exchanged.
int32_t cvt_cs_nv21_to_bgr_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                 int32_t dst_stride) {
  return yuv2rgb_armv7::SemiPlanar(y, uv, y_stride, uv_stride, width, height,
                                   yuv2rgb_armv7::Packed(dst, true), dst_stride, Source::kVuPairs,
                                   yuv2rgb_armv7::kBt601);
}

// Same as nv21 except that the first byte of each pair is taken as U.
int32_t cvt_cs_nv12_to_rgb_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                 int32_t dst_stride) {
  return yuv2rgb_armv7::SemiPlanar(y, uv, y_stride, uv_stride, width, height,
                                   yuv2rgb_armv7::Packed(dst, false), dst_stride, Source::kUvPairs,
                                   yuv2rgb_armv7::kBt601);
}

int32_t cvt_cs_nv12_to_bgr_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                 int32_t dst_stride) {
  return yuv2rgb_armv7::SemiPlanar(y, uv, y_stride, uv_stride, width, height,
                                   yuv2rgb_armv7::Packed(dst, true), dst_stride, Source::kUvPairs,
                                   yuv2rgb_armv7::kBt601);
}

// One stride serves all three planes; p0, p1 and p2 receive red, green and blue.
int32_t cvt_cs_nv21_to_rgbp_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride, int32_t width, int32_t height, uint8_t* p0,
                                  uint8_t* p1, uint8_t* p2, int32_t plane_stride) {
  return yuv2rgb_armv7::SemiPlanar(y, uv, y_stride, uv_stride, width, height,
                                   yuv2rgb_armv7::Planar(p0, p1, p2), plane_stride,
                                   Source::kVuPairs, yuv2rgb_armv7::kBt601);
}

int32_t cvt_cs_nv12_to_rgbp_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride, int32_t width, int32_t height, uint8_t* p0,
                                  uint8_t* p1, uint8_t* p2, int32_t plane_stride) {
  return yuv2rgb_armv7::SemiPlanar(y, uv, y_stride, uv_stride, width, height,
                                   yuv2rgb_armv7::Planar(p0, p1, p2), plane_stride,
                                   Source::kUvPairs, yuv2rgb_armv7::kBt601);
}

// u and v share one stride and are told apart only by argument order, so passing them exchanged
// swaps the chroma components.
int32_t cvt_cs_i420_to_rgb_armv7(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                 int32_t y_stride, int32_t uv_stride, int32_t width, int32_t height,
                                 uint8_t* dst, int32_t dst_stride) {
  const yuv2rgb_armv7::Rows r = {y, y + y_stride, u, v};
  return yuv2rgb_armv7::Convert(r, Source::kPlanes, y_stride, uv_stride, width, height,
                                yuv2rgb_armv7::Packed(dst, false), dst_stride,
                                yuv2rgb_armv7::kBt601);
}

int32_t cvt_cs_i420_to_bgr_armv7(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                 int32_t y_stride, int32_t uv_stride, int32_t width, int32_t height,
                                 uint8_t* dst, int32_t dst_stride) {
  const yuv2rgb_armv7::Rows r = {y, y + y_stride, u, v};
  return yuv2rgb_armv7::Convert(r, Source::kPlanes, y_stride, uv_stride, width, height,
                                yuv2rgb_armv7::Packed(dst, true), dst_stride,
                                yuv2rgb_armv7::kBt601);
}
