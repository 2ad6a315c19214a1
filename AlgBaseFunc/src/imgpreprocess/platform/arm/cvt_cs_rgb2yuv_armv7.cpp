// NEON packed 24-bit RGB to nv21/nv12 in 1/128 fixed point: 8 columns of 2
// rows per step with widening unsigned multiply-accumulates (every sum
// stays below 32768), chroma for the 4 right-hand pixels of the second row
// only; the rest of a row pixel by pixel.
#include "imgpreprocess/arm/cvt_cs_armv7.h"
#include "qv_neon.h"

namespace rgb2yuv_armv7 {

// Returned before any output is written; 0 means the image was converted.
constexpr int32_t kRefused = 2;

// Unsigned magnitudes; the table's signs are in the operations.
struct Coefficients {
  // Weights are in 1/128 and must fit a byte, as the vector code multiplies 8-bit lanes by 8-bit
  // lanes.
  uint8_t yr, yg, yb;
  // The luma offset, already scaled by 128: 2048 >> 7 puts black at 16.
  uint16_t y_const;
  uint8_t vr, vg, vb;  // V = vr R - vg G - vb B
  uint8_t ur, ug, ub;  // U = ub B - ur R - ug G
};
// In both sets the positive chroma weight equals the sum of the two negative ones (56 = 47 + 9 =
// 19 + 37), so a gray pixel gives exactly 128 for U and V. Changing one weight alone tints grays.
constexpr Coefficients kBt601 = {33, 65, 13, 2048, 56, 47, 9, 19, 37, 56};
constexpr Coefficients kJpeg = {38, 75, 15, 0, 64, 54, 10, 22, 42, 64};
// 128 x 128, the chroma midpoint in 1/128 units. It exceeds the largest subtraction, 64 x 255 =
// 16320, which keeps the unsigned lanes of ChromaVec above 0.
constexpr uint16_t kChromaConst = 16384;

struct Kernel {
  bool bgr;      // source bytes B, G, R
  bool v_first;  // nv21
  const Coefficients* c;
};

// The height must be even because each pass of Convert takes two rows. An odd width is accepted
// and ends in the scalar loop.
bool Refused(int32_t width, int32_t height) { return width < 8 || height < 2 || (height & 1) != 0; }

// The shift truncates, as the narrowing shift in LumaVec does, so tail columns match vector
// columns. White gives (111 x 255 + 2048) >> 7 = 237 with kBt601 and 128 x 255 >> 7 = 255 with
// kJpeg.
inline int Y(const Coefficients& c, int r, int g, int b) {
  return (c.yr * r + c.yg * g + c.yb * b + c.y_const) >> 7;
}
// Stays in 0..255 without a clip: with kJpeg the extremes are (16384 - 16320) >> 7 = 0 and (16384
// + 16320) >> 7 = 255. The same bounds hold for U.
inline int V(const Coefficients& c, int r, int g, int b) {
  return (c.vr * r - c.vg * g - c.vb * b + kChromaConst) >> 7;
}
inline int U(const Coefficients& c, int r, int g, int b) {
  return (c.ub * b - c.ur * r - c.ug * g + kChromaConst) >> 7;
}

// The narrowing shift does not saturate; it relies on the weights summing to at most 128, so that
// the shifted sum is at most 255.
inline uint8x8_t LumaVec(const Coefficients& c, const uint8x8x3_t& p, int ri, int bi) {
  uint16x8_t acc = vmull_u8(p.val[ri], vdup_n_u8(c.yr));
  acc = vmlal_u8(acc, p.val[1], vdup_n_u8(c.yg));
  acc = vmlal_u8(acc, p.val[bi], vdup_n_u8(c.yb));
  return vshrn_n_u16(vaddq_u16(acc, vdupq_n_u16(c.y_const)), 7);
}

// The additions come before the subtractions, so no lane goes below 0.
inline uint8x8_t ChromaVec(uint8_t plus, uint8x8_t plus_src, uint8_t minus1, uint8x8_t m1,
                           uint8_t minus2, uint8x8_t m2) {
  uint16x8_t acc = vmlal_u8(vdupq_n_u16(kChromaConst), plus_src, vdup_n_u8(plus));
  acc = vmlsl_u8(acc, m1, vdup_n_u8(minus1));
  acc = vmlsl_u8(acc, m2, vdup_n_u8(minus2));
  return vshrn_n_u16(acc, 7);
}

// Fetches one pixel in R, G, B order whatever the source order, so that the scalar formulas need
// no BGR variant.
void Scalar(const Kernel& k, const uint8_t* px, int* r, int* g, int* b) {
  *r = px[k.bgr ? 2 : 0];
  *g = px[1];
  *b = px[k.bgr ? 0 : 2];
}

int32_t Convert(const Kernel& k, const uint8_t* src, int32_t src_stride, int32_t width,
                int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride, int32_t uv_stride) {
  if (Refused(width, height)) return kRefused;
  const Coefficients& c = *k.c;
  const int ri = k.bgr ? 2 : 0, bi = k.bgr ? 0 : 2;
  // Width 21 gives 2 blocks for columns 0 to 15; columns 16 to 20 go through the scalar loop.
  const int32_t blocks = width / 8;
  for (int32_t row = 0; row < height; row += 2) {
    const uint8_t* s0 = src;
    const uint8_t* s1 = src + src_stride;
    uint8_t* y0 = y;
    uint8_t* y1 = y + y_stride;
    for (int32_t b = 0; b < blocks; ++b) {
      const int32_t x = 8 * b;
      const uint8x8x3_t p0 = vld3_u8(s0 + 3 * x);
      const uint8x8x3_t p1 = vld3_u8(s1 + 3 * x);
      vst1_u8(y0 + x, LumaVec(c, p0, ri, bi));
      vst1_u8(y1 + x, LumaVec(c, p1, ri, bi));
      // The right-hand pixels (columns 1, 3, 5, 7) of the second row.
      const uint8x8_t r = vuzp_u8(p1.val[ri], p1.val[ri]).val[1];
      // The odd lanes land in lanes 0 to 3 and, as both inputs are the same vector, again in lanes
      // 4 to 7. Only the first four matter below.
      const uint8x8_t g = vuzp_u8(p1.val[1], p1.val[1]).val[1];
      const uint8x8_t bl = vuzp_u8(p1.val[bi], p1.val[bi]).val[1];
      const uint8x8_t v = ChromaVec(c.vr, r, c.vg, g, c.vb, bl);
      const uint8x8_t u = ChromaVec(c.ub, bl, c.ur, r, c.ug, g);
      // Interleaving lanes 0 to 3 of V and U yields the four pairs of this block, 8 bytes in
      // val[0]; val[1] only repeats them and is dropped.
      const uint8x8x2_t pairs = k.v_first ? vzip_u8(v, u) : vzip_u8(u, v);
      vst1_u8(uv + x, pairs.val[0]);
    }
    for (int32_t x = 8 * blocks; x < width; ++x) {
      int r, g, bl;
      Scalar(k, s0 + 3 * x, &r, &g, &bl);
      y0[x] = static_cast<uint8_t>(Y(c, r, g, bl));
      // Must follow the first row's luma: it replaces r, g and bl, so the chroma below comes from
      // the second row, as in the vector path.
      Scalar(k, s1 + 3 * x, &r, &g, &bl);
      y1[x] = static_cast<uint8_t>(Y(c, r, g, bl));
      // Each column writes its pair; the right-hand column comes last.
      const uint8_t vv = static_cast<uint8_t>(V(c, r, g, bl));
      const uint8_t uu = static_cast<uint8_t>(U(c, r, g, bl));
      // Columns 8 and 9 both write bytes 8 and 9, and column 9 wins. With an odd width the last
      // column has no partner and its own pair stays: width 11 writes uv[10] and uv[11], so a uv
      // row must hold the width rounded up to even.
      uv[(x & ~1)] = k.v_first ? vv : uu;
      uv[(x & ~1) + 1] = k.v_first ? uu : vv;
    }
    // Two source and luma rows are consumed for each chroma row.
    src += 2 * static_cast<ptrdiff_t>(src_stride);
    y += 2 * static_cast<ptrdiff_t>(y_stride);
    uv += uv_stride;
  }
  return 0;
}

}  // namespace rgb2yuv_armv7

int32_t cvt_cs_rgb_to_nv21_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                 int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride) {
  const rgb2yuv_armv7::Kernel k = {false, true, &rgb2yuv_armv7::kBt601};
  return rgb2yuv_armv7::Convert(k, src, src_stride, width, height, y, uv, y_stride, uv_stride);
}

// Same byte layout as the plain nv21 entry, but with the weights whose luma spans 0 to 255 instead
// of 16 to 237.
int32_t cvt_cs_rgb_to_nv21_jpeg_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                      int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                      int32_t uv_stride) {
  const rgb2yuv_armv7::Kernel k = {false, true, &rgb2yuv_armv7::kJpeg};
  return rgb2yuv_armv7::Convert(k, src, src_stride, width, height, y, uv, y_stride, uv_stride);
}

// Only the positions of R and B in the source differ from the RGB entry; the weights stay tied to
// the colors.
int32_t cvt_cs_bgr_to_nv21_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                 int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride) {
  const rgb2yuv_armv7::Kernel k = {true, true, &rgb2yuv_armv7::kBt601};
  return rgb2yuv_armv7::Convert(k, src, src_stride, width, height, y, uv, y_stride, uv_stride);
}

// Clears v_first, so each chroma pair is stored as U, V.
int32_t cvt_cs_rgb_to_nv12_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                 int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride) {
  const rgb2yuv_armv7::Kernel k = {false, false, &rgb2yuv_armv7::kBt601};
  return rgb2yuv_armv7::Convert(k, src, src_stride, width, height, y, uv, y_stride, uv_stride);
}

int32_t cvt_cs_bgr_to_nv12_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                 int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride) {
  const rgb2yuv_armv7::Kernel k = {true, false, &rgb2yuv_armv7::kBt601};
  return rgb2yuv_armv7::Convert(k, src, src_stride, width, height, y, uv, y_stride, uv_stride);
}
