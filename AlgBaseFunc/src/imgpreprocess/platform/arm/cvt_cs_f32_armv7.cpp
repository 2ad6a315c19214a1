// Single-precision NEON conversions between 4:2:0 YUV and packed RGB.
// Every product is rounded before it is added (no fused operations); the
// float-to-integer conversion truncates and results clamp to 0..255.
#include <string.h>

#include "imgpreprocess/arm/cvt_cs_armv7.h"
#include "qv_neon.h"

namespace cvt_f32_armv7 {

// --- lanes ---------------------------------------------------------------------------------

inline float32x4_t Floats(const uint8_t* p) {
  // The copy through a word reads exactly four bytes at any alignment; an eight-byte vector load
  // would run past a short tail. The bytes then widen from 8 to 16 to 32 bits before becoming
  // floats.
  uint32_t word;
  memcpy(&word, p, 4);
  const uint16x8_t wide = vmovl_u8(vcreate_u8(word));
  return vcvtq_f32_u32(vmovl_u16(vget_low_u16(wide)));
}

// Spreads two chroma samples over four pixels as a, a, b, b, since each sample covers two
// neighbouring columns.
inline float32x4_t Duplicate(float a, float b) {
  const float v[4] = {a, a, b, b};
  return vld1q_f32(v);
}

// Truncates toward zero and clamps to 0..255.
inline uint8x8_t Bytes(int32x4_t v) {
  // The narrowing saturates twice: negatives become 0 in the first step, and values above 255
  // become 255 in the second. So -5 gives 0 and 300 gives 255. The four results fill the low half
  // of the vector and repeat in the high half.
  const uint16x4_t u = vqmovun_s32(v);
  return vqmovn_u16(vcombine_u16(u, u));
}
// The conversion drops the fraction before the clamp, so 254.9 gives 254 and -0.7 gives 0.
inline uint8x8_t Bytes(float32x4_t v) { return Bytes(vcvtq_s32_f32(v)); }

// Goes through a temporary so that exactly 3 * n bytes reach the output. A full interleaved vector
// store would write 24 bytes and overrun the end of a row. n must not exceed 8, and only the first
// four lanes hold distinct pixels.
inline void Store3(uint8_t* out, uint8x8_t c0, uint8x8_t c1, uint8x8_t c2, int n) {
  uint8_t t[3][8];
  vst1_u8(t[0], c0);
  vst1_u8(t[1], c1);
  vst1_u8(t[2], c2);
  for (int i = 0; i < n; ++i) {
    out[3 * i] = t[0][i];
    out[3 * i + 1] = t[1][i];
    out[3 * i + 2] = t[2][i];
  }
}

// Single-channel counterpart of Store3: the whole vector lands in the temporary and only n bytes,
// at most 8, are copied out.
inline void Store1(uint8_t* out, uint8x8_t c, int n) {
  uint8_t t[8];
  vst1_u8(t, c);
  memcpy(out, t, static_cast<size_t>(n));
}

// --- YUV to RGB ----------------------------------------------------------------------------

enum class Set { kBt601, kJpeg };

// The green factors are stored as positive numbers; FourPixels adds the two products and subtracts
// the sum from luma.
const float kY601 = 1.164f, kRv601 = 1.596f, kGu601 = 0.391f, kGv601 = 0.813f, kBu601 = 2.018f;
// There is no luma factor here because the full-range path uses luma as it is.
const float kRvJpeg = 1.4075f, kGuJpeg = 0.3455f, kGvJpeg = 0.7169f, kBuJpeg = 1.779f;

// Each vector carries four pixels in its low lanes, as Bytes leaves them.
struct Rgb {
  uint8x8_t r, g, b;
};

// Four pixels of one row from their luma and the two chroma pairs they
// share (each pair's terms computed once).
Rgb FourPixels(const uint8_t* luma, float u0, float v0, float u1, float v1, Set set) {
  // Pixels 0 and 1 use the first chroma pair, pixels 2 and 3 the second.
  const float32x4_t u = Duplicate(u0, u1), v = Duplicate(v0, v1);
  if (set == Set::kBt601) {
    // Luma is taken relative to 16 and scaled. With neutral chroma, 16 gives 0 and 235 gives 219 *
    // 1.164 = 254.916, stored as 254. Luma below 16 goes negative and is clamped later.
    const float32x4_t y = vmulq_n_f32(vsubq_f32(Floats(luma), vdupq_n_f32(16.0f)), kY601);
    const float32x4_t g = vaddq_f32(vmulq_n_f32(u, kGu601), vmulq_n_f32(v, kGv601));
    // Here the whole sum stays in float and is truncated once, at the end, unlike the full-range
    // path below.
    return {Bytes(vaddq_f32(y, vmulq_n_f32(v, kRv601))), Bytes(vsubq_f32(y, g)),
            Bytes(vaddq_f32(y, vmulq_n_f32(u, kBu601)))};
  }
  // Full range: the chroma terms are truncated on their own and added to
  // the integer luma.
  uint32_t word;
  memcpy(&word, luma, 4);
  // Luma becomes signed so that the sums below can drop under zero and be clamped, rather than
  // wrap.
  const int32x4_t y = vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(vmovl_u8(vcreate_u8(word)))));
  // Truncating the term first changes results: with luma 100 and v = -1, the term -1.4075 becomes
  // -1 and red is 99, whereas one float sum would give 98.59 and then 98.
  const int32x4_t r = vcvtq_s32_f32(vmulq_n_f32(v, kRvJpeg));
  const int32x4_t g = vcvtq_s32_f32(vaddq_f32(vmulq_n_f32(u, kGuJpeg), vmulq_n_f32(v, kGvJpeg)));
  const int32x4_t b = vcvtq_s32_f32(vmulq_n_f32(u, kBuJpeg));
  return {Bytes(vaddq_s32(y, r)), Bytes(vsubq_s32(y, g)), Bytes(vaddq_s32(y, b))};
}

// Tells Span how to read chroma. For the two interleaved layouts, kVu and kUv, only c0 is read and
// the name gives the byte order; for kPlanes, c0 holds U and c1 holds V.
enum class Chroma { kVu, kUv, kPlanes };

// Destination cursor for one row. Packed output uses row and bgr, planar output uses planes; the
// pointers of the other form are null, and Next relies on that.
struct Out {
  bool planar;
  bool bgr;
  uint8_t* row;
  uint8_t* planes[3];
};

// x is a pixel column, so packed output starts at byte 3 * x and planar output at byte x. n is at
// most 4, the number of pixels in an Rgb.
void Put(const Out& o, int32_t x, const Rgb& c, int n) {
  if (o.planar) {
    // Planes are always filled in the order red, green, blue; bgr has no effect here.
    Store1(o.planes[0] + x, c.r, n);
    Store1(o.planes[1] + x, c.g, n);
    Store1(o.planes[2] + x, c.b, n);
  } else if (o.bgr) {
    Store3(o.row + 3 * x, c.b, c.g, c.r, n);
  } else {
    Store3(o.row + 3 * x, c.r, c.g, c.b, n);
  }
}

// Returns a moved copy and leaves the argument unchanged, so the caller can hold both rows of a
// pair. All three planes share one stride.
Out Next(const Out& o, int32_t stride) {
  Out n = o;
  // Pointers of the unused output form stay null instead of being turned into stray addresses.
  if (n.row != nullptr) n.row += stride;
  for (auto& p : n.planes)
    if (p != nullptr) p += stride;
  return n;
}

// Pixels [x, x + n) of a row pair (n 2, 4, 6 or 8), reading exactly those
// samples.
void Span(const uint8_t* y0, const uint8_t* y1, const uint8_t* c0, const uint8_t* c1, Chroma ch,
          int32_t x, int n, Set set, const Out& out0, const Out& out1) {
  // FourPixels always loads four luma bytes, so a tail of 2 or 6 is first copied into zero-filled
  // buffers. Without them the load would read past the end of the row.
  uint8_t l0[8] = {0}, l1[8] = {0};
  memcpy(l0, y0 + x, static_cast<size_t>(n));
  memcpy(l1, y1 + x, static_cast<size_t>(n));
  float u[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
  for (int k = 0; k < n / 2; ++k) {
    // x must be even, so that x / 2 is the index of its chroma pair. For x = 8 and n = 6 the pairs
    // are 4, 5 and 6.
    const int32_t pair = x / 2 + k;
    int uu, vv;
    if (ch == Chroma::kPlanes) {
      uu = c0[pair], vv = c1[pair];
    } else {
      // Interleaved chroma takes two bytes per pair; ch only decides which of them is U.
      const int first = c0[2 * pair], second = c0[2 * pair + 1];
      uu = ch == Chroma::kUv ? first : second;
      vv = ch == Chroma::kUv ? second : first;
    }
    // Chroma is stored around 128; removing that gives a signed range of -128 to 127.
    u[k] = static_cast<float>(uu - 128);
    v[k] = static_cast<float>(vv - 128);
  }
  // Handles up to two groups of four pixels. For n = 6 the first group writes 4 pixels and the
  // second 2; its missing chroma pair stays zero and is never stored.
  for (int half = 0; half < 2 && 4 * half < n; ++half) {
    const int m = n - 4 * half < 4 ? n - 4 * half : 4;
    const int k = 2 * half;
    // Both luma rows go through the same chroma values, which is the vertical half of the 4:2:0
    // sharing.
    Put(out0, x + 4 * half, FourPixels(l0 + 4 * half, u[k], v[k], u[k + 1], v[k + 1], set), m);
    Put(out1, x + 4 * half, FourPixels(l1 + 4 * half, u[k], v[k], u[k + 1], v[k + 1], set), m);
  }
}

void YuvToRgb(const uint8_t* y, const uint8_t* c0, const uint8_t* c1, Chroma ch, int32_t ys,
              int32_t cs, int32_t width, int32_t height, Out out, int32_t os, Set set,
              int32_t block) {
  // Even width of at least one block (8, or 16 for the full-range kernel),
  // even height of at least 2; anything else is left alone.
  if (width < block || (width & 1) != 0 || height < 2 || (height & 1) != 0) return;
  // Each pass writes two output rows from two luma rows and one chroma row, hence the need for an
  // even height.
  for (int32_t row = 0; row < height; row += 2) {
    const Out out1 = Next(out, os);
    int32_t x = 0;
    // Two spans of 8 give the same pixels as two turns of the next loop. What block changes in the
    // output is the smallest width accepted.
    if (block == 16) {
      for (; x + 16 <= width; x += 16) {
        Span(y, y + ys, c0, c1, ch, x, 8, set, out, out1);
        Span(y, y + ys, c0, c1, ch, x + 8, 8, set, out, out1);
      }
    }
    for (; x + 8 <= width; x += 8) Span(y, y + ys, c0, c1, ch, x, 8, set, out, out1);
    // The rest is 2, 4 or 6 pixels because width is even. A width of 22 runs spans at 0 and 8,
    // then one at 16 with n = 6.
    if (x < width) Span(y, y + ys, c0, c1, ch, x, width - x, set, out, out1);
    y += 2 * static_cast<ptrdiff_t>(ys);
    // Chroma moves one row while luma and output move two.
    c0 += cs;
    // c1 is null for interleaved chroma and must stay so.
    if (c1 != nullptr) c1 += cs;
    out = Next(out, 2 * os);
  }
}

// The null planes make Next advance only the packed row.
Out Packed(uint8_t* dst, bool bgr) { return {false, bgr, dst, {nullptr, nullptr, nullptr}}; }
Out Planar(uint8_t* p0, uint8_t* p1, uint8_t* p2) { return {true, false, nullptr, {p0, p1, p2}}; }

// --- RGB to YUV ----------------------------------------------------------------------------

struct RgbLanes {
  // Channel values as floats from 0 to 255, one pixel per lane.
  float32x4_t r, g, b;
};

// Splits n packed pixels, at most 4, into channels, reading exactly 3 * n bytes. Lanes beyond n
// are zero, and the caller does not store them.
RgbLanes Load(const uint8_t* px, int n, bool bgr) {
  uint8_t c[3][4] = {{0}};
  for (int i = 0; i < n; ++i) {
    // Only the outer two channels swap between the orders, so everything after this point is
    // independent of the source layout.
    c[0][i] = px[3 * i + (bgr ? 2 : 0)];
    c[1][i] = px[3 * i + 1];
    c[2][i] = px[3 * i + (bgr ? 0 : 2)];
  }
  return {Floats(c[0]), Floats(c[1]), Floats(c[2])};
}

// a*x + b*y + c*z, each product rounded, added in that order.
inline float32x4_t Sum(float a, float32x4_t x, float b, float32x4_t y, float c, float32x4_t z) {
  // The order of additions affects float rounding, so reordering the arguments at a call can
  // change a result by one.
  return vaddq_f32(vaddq_f32(vmulq_n_f32(x, a), vmulq_n_f32(y, b)), vmulq_n_f32(z, c));
}

// Truncates before adding the constant, which matters for negative chroma: a sum of -0.7 becomes 0
// and gives 128, while adding 128 first would give 127.3 and then 127.
inline uint8x8_t Offset(float32x4_t sum, int32_t constant) {
  return Bytes(vaddq_s32(vcvtq_s32_f32(sum), vdupq_n_s32(constant)));
}

struct Yuv {
  uint8x8_t y, u, v;
};

// Computes luma and chroma for each of the four pixels; reducing chroma to one sample per 2x2
// block is left to RgbToYuv.
Yuv Convert4(const RgbLanes& p, Set set) {
  if (set == Set::kBt601) {
    // The luma factors add up to 0.8592, so white gives 219.096, truncated to 219, plus 16 = 235,
    // and black gives 16.
    return {Offset(Sum(0.2569f, p.r, 0.5044f, p.g, 0.0979f, p.b), 16),
            Offset(Sum(0.4394f, p.b, -0.1483f, p.r, -0.2911f, p.g), 128),
            Offset(Sum(0.4394f, p.r, -0.3679f, p.g, -0.0715f, p.b), 128)};
  }
  // Full range has no luma offset. Pure blue gives U = 0.5 * 255 = 127.5, truncated to 127, plus
  // 128 = 255.
  return {Offset(Sum(0.299f, p.r, 0.587f, p.g, 0.114f, p.b), 0),
          Offset(Sum(0.5f, p.b, -0.168736f, p.r, -0.331264f, p.g), 128),
          Offset(Sum(0.5f, p.r, -0.418688f, p.g, -0.081312f, p.b), 128)};
}

// Writes two luma rows and one interleaved chroma row per pass. Chroma is picked from one pixel of
// each 2x2 block, not averaged over the four.
void RgbToYuv(const uint8_t* src, int32_t ss, int32_t width, int32_t height, uint8_t* y,
              uint8_t* uv, int32_t ys, int32_t uvs, bool bgr, bool v_first, Set set) {
  if (width < 8 || (width & 1) != 0 || height < 2 || (height & 1) != 0) return;
  for (int32_t row = 0; row < height; row += 2) {
    const uint8_t* s0 = src;
    const uint8_t* s1 = src + ss;
    for (int32_t x = 0; x < width; x += 4) {
      // Since width is even, the last step has 4 or 2 pixels; a width of 10 runs 4, 4 and 2.
      const int n = width - x < 4 ? width - x : 4;
      const Yuv a = Convert4(Load(s0 + 3 * x, n, bgr), set);
      const Yuv b = Convert4(Load(s1 + 3 * x, n, bgr), set);
      Store1(y + x, a.y, n);
      Store1(y + ys + x, b.y, n);
      // Chroma of the right-hand pixels (lanes 1 and 3) of the second row.
      uint8_t u[8], v[8];
      vst1_u8(u, b.u);
      vst1_u8(v, b.v);
      for (int k = 0; 2 * k < n; ++k) {
        // A chroma pair takes two bytes for two columns, so luma column and chroma byte offset
        // coincide. For x = 4 and k = 1, lane 3 is pixel 7 of the second row, and its pair goes to
        // bytes 6 and 7.
        uv[x + 2 * k] = v_first ? v[2 * k + 1] : u[2 * k + 1];
        uv[x + 2 * k + 1] = v_first ? u[2 * k + 1] : v[2 * k + 1];
      }
    }
    src += 2 * static_cast<ptrdiff_t>(ss);
    y += 2 * static_cast<ptrdiff_t>(ys);
    uv += uvs;
  }
}

// --- rows ----------------------------------------------------------------------------------

void Row(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int32_t count, const float* k,
         bool video) {
  // There is no tail handling here: a count that is not a positive multiple of 4 writes nothing.
  if (count <= 0 || count % 4 != 0) return;
  for (int32_t i = 0; i < count; i += 4) {
    int32x4_t out[3];
    float a[4], b[4];
    for (int j = 0; j < 4; ++j) {
      // Rounds the pixel index down to its pair, so for i = 4 the first chroma bytes come from
      // offsets 4, 4, 6 and 6. a takes the first byte of each pair and b the second, whichever of
      // U and V that is.
      a[j] = static_cast<float>(uv[((i + j) / 2) * 2] - 128);
      b[j] = static_cast<float>(uv[((i + j) / 2) * 2 + 1] - 128);
    }
    const float32x4_t A = vld1q_f32(a), B = vld1q_f32(b);
    if (video) {
      // Only this branch reads k[4], the luma scale, so its table needs five entries.
      const float32x4_t yy = vmulq_n_f32(vsubq_f32(Floats(y + i), vdupq_n_f32(16.0f)), k[4]);
      // Luma and chroma are summed in float and truncated once.
      out[0] = vcvtq_s32_f32(vaddq_f32(yy, vmulq_n_f32(A, k[0])));
      out[1] = vcvtq_s32_f32(vsubq_f32(yy, vaddq_f32(vmulq_n_f32(A, k[1]), vmulq_n_f32(B, k[2]))));
      out[2] = vcvtq_s32_f32(vaddq_f32(yy, vmulq_n_f32(B, k[3])));
    } else {
      uint32_t word;
      memcpy(&word, y + i, 4);
      const int32x4_t yy =
          vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(vmovl_u8(vcreate_u8(word)))));
      // Each chroma term is truncated by itself and added to integer luma, as in the full-range
      // path of FourPixels.
      out[0] = vaddq_s32(yy, vcvtq_s32_f32(vmulq_n_f32(A, k[0])));
      // k[1] scales the second chroma byte here and k[2] the first; the video branch pairs them
      // the other way round.
      out[1] = vsubq_s32(yy, vcvtq_s32_f32(vaddq_f32(vmulq_n_f32(B, k[1]), vmulq_n_f32(A, k[2]))));
      out[2] = vaddq_s32(yy, vcvtq_s32_f32(vmulq_n_f32(B, k[3])));
    }
    // The channel that depends on the first chroma byte is stored first, so the chroma order and k
    // together decide whether the output is RGB or BGR.
    Store3(dst + 3 * i, Bytes(out[0]), Bytes(out[1]), Bytes(out[2]), 4);
  }
}

}  // namespace cvt_f32_armv7

using cvt_f32_armv7::Chroma;
using cvt_f32_armv7::Set;

// Chroma is interleaved with V first, so there is no second chroma pointer. A width under 8 or an
// odd size leaves dst untouched.
void cvt_cs_nv21_to_rgb_f32_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                  int32_t dst_stride) {
  cvt_f32_armv7::YuvToRgb(y, uv, nullptr, Chroma::kVu, y_stride, uv_stride, width, height,
                          cvt_f32_armv7::Packed(dst, false), dst_stride, Set::kBt601, 8);
}

void cvt_cs_nv21_to_bgr_f32_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                  int32_t dst_stride) {
  cvt_f32_armv7::YuvToRgb(y, uv, nullptr, Chroma::kVu, y_stride, uv_stride, width, height,
                          cvt_f32_armv7::Packed(dst, true), dst_stride, Set::kBt601, 8);
}

void cvt_cs_nv12_to_rgb_f32_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                  int32_t dst_stride) {
  cvt_f32_armv7::YuvToRgb(y, uv, nullptr, Chroma::kUv, y_stride, uv_stride, width, height,
                          cvt_f32_armv7::Packed(dst, false), dst_stride, Set::kBt601, 8);
}

void cvt_cs_nv12_to_bgr_f32_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                  int32_t dst_stride) {
  cvt_f32_armv7::YuvToRgb(y, uv, nullptr, Chroma::kUv, y_stride, uv_stride, width, height,
                          cvt_f32_armv7::Packed(dst, true), dst_stride, Set::kBt601, 8);
}

// The block of 16 means that widths below 16 write nothing, while the other conversions to RGB
// here accept 8 and up.
void cvt_cs_nv21_to_rgb_jpeg_f32_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                       int32_t uv_stride, int32_t width, int32_t height,
                                       uint8_t* dst, int32_t dst_stride) {
  cvt_f32_armv7::YuvToRgb(y, uv, nullptr, Chroma::kVu, y_stride, uv_stride, width, height,
                          cvt_f32_armv7::Packed(dst, false), dst_stride, Set::kJpeg, 16);
}

// p0, p1 and p2 receive red, green and blue, and all three advance by plane_stride.
void cvt_cs_nv21_to_rgbp_f32_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                   int32_t uv_stride, int32_t width, int32_t height, uint8_t* p0,
                                   uint8_t* p1, uint8_t* p2, int32_t plane_stride) {
  cvt_f32_armv7::YuvToRgb(y, uv, nullptr, Chroma::kVu, y_stride, uv_stride, width, height,
                          cvt_f32_armv7::Planar(p0, p1, p2), plane_stride, Set::kBt601, 8);
}

void cvt_cs_nv12_to_rgbp_f32_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                   int32_t uv_stride, int32_t width, int32_t height, uint8_t* p0,
                                   uint8_t* p1, uint8_t* p2, int32_t plane_stride) {
  cvt_f32_armv7::YuvToRgb(y, uv, nullptr, Chroma::kUv, y_stride, uv_stride, width, height,
                          cvt_f32_armv7::Planar(p0, p1, p2), plane_stride, Set::kBt601, 8);
}

// U and V are separate planes that share uv_stride.
void cvt_cs_i420_to_rgb_f32_armv7(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                  int32_t y_stride, int32_t uv_stride, int32_t width,
                                  int32_t height, uint8_t* dst, int32_t dst_stride) {
  cvt_f32_armv7::YuvToRgb(y, u, v, Chroma::kPlanes, y_stride, uv_stride, width, height,
                          cvt_f32_armv7::Packed(dst, false), dst_stride, Set::kBt601, 8);
}

void cvt_cs_i420_to_bgr_f32_armv7(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                  int32_t y_stride, int32_t uv_stride, int32_t width,
                                  int32_t height, uint8_t* dst, int32_t dst_stride) {
  cvt_f32_armv7::YuvToRgb(y, u, v, Chroma::kPlanes, y_stride, uv_stride, width, height,
                          cvt_f32_armv7::Packed(dst, true), dst_stride, Set::kBt601, 8);
}

// The two flags passed on are the source order, here RGB, and V before U in the output.
void cvt_cs_rgb_to_nv21_f32_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                  int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride) {
  cvt_f32_armv7::RgbToYuv(src, src_stride, width, height, y, uv, y_stride, uv_stride, false, true,
                          Set::kBt601);
}

void cvt_cs_rgb_to_nv12_f32_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                  int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride) {
  cvt_f32_armv7::RgbToYuv(src, src_stride, width, height, y, uv, y_stride, uv_stride, false, false,
                          Set::kBt601);
}

void cvt_cs_bgr_to_nv21_f32_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                  int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride) {
  cvt_f32_armv7::RgbToYuv(src, src_stride, width, height, y, uv, y_stride, uv_stride, true, true,
                          Set::kBt601);
}

void cvt_cs_bgr_to_nv12_f32_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                  int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride) {
  cvt_f32_armv7::RgbToYuv(src, src_stride, width, height, y, uv, y_stride, uv_stride, true, false,
                          Set::kBt601);
}

// Uses the full-range factors but, unlike the matching conversion to RGB, still accepts widths
// from 8.
void cvt_cs_rgb_to_nv21_jpeg_f32_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                       int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                       int32_t uv_stride) {
  cvt_f32_armv7::RgbToYuv(src, src_stride, width, height, y, uv, y_stride, uv_stride, false, true,
                          Set::kJpeg);
}

// The offsets are in bytes and are added to the base pointers before the row starts. This variant
// reads k[0] to k[3].
void cvt_cs_yuv420sp_row_armv7(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int32_t count,
                               int32_t y_offset, int32_t uv_offset, int32_t dst_offset,
                               const float* k) {
  cvt_f32_armv7::Row(y + y_offset, uv + uv_offset, dst + dst_offset, count, k, false);
}

// Same offsets as above, but luma is reduced by 16 and scaled, so k must hold five values.
void cvt_cs_yuv420sp_row_video_armv7(const uint8_t* y, const uint8_t* uv, uint8_t* dst,
                                     int32_t count, int32_t y_offset, int32_t uv_offset,
                                     int32_t dst_offset, const float* k) {
  cvt_f32_armv7::Row(y + y_offset, uv + uv_offset, dst + dst_offset, count, k, true);
}
