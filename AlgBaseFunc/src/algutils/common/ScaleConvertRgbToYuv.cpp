// RGB-family sources (packed three- and four-byte orders, planar GBR) to
// YUV 4:2:0, YUYV and planar YUV 4:4:4, in BT.601 video range ("default")
// or full range ("to_jpeg"): one routine per destination family,
// instantiated per source channel order, chroma placement and coefficient
// set.
#include <algorithm>

#include "algutils/ScaleConvertKernels.h"
#include "algutils/common/ScaleConvertMaps.h"

namespace algutils {
namespace scale_convert_rgb {

using scale_convert_maps::ChromaRowAt;
using scale_convert_maps::ChromaRowOut;
using scale_convert_maps::Log2;
using scale_convert_maps::Placement;
using scale_convert_maps::PutChroma;

// One row of a packed source: kBytes per pixel, the colour channels at
// byte offsets kR, kG, kB (an alpha byte, if any, is never read).
template <int kBytes, int kR, int kG, int kB>
struct PackedRow {
  // Points at the first byte of the row inside the caller's image; the view owns nothing and must
  // not outlive that image.
  const uint8_t* p;
  static PackedRow At(const uint8_t* const* src, const int32_t* src_step, int32_t row) {
    // Steps are in bytes, not pixels, so any padding at the end of a row is skipped.
    return {src[0] + row * src_step[0]};
  }
  // The byte is widened to int32_t, which lets the coefficient sets multiply it by negative
  // factors. For BgrRow, R(2) reads byte 2 * 3 + 2 = 8.
  int32_t R(int32_t x) const { return p[x * kBytes + kR]; }
  int32_t G(int32_t x) const { return p[x * kBytes + kG]; }
  int32_t B(int32_t x) const { return p[x * kBytes + kB]; }
};

// One row of the planar G, B, R sources; a fourth plane is never read.
struct PlanarGbrRow {
  // At fills these members by position, so their order g, b, r has to match the plane order 0, 1,
  // 2 it reads.
  const uint8_t* g;
  const uint8_t* b;
  const uint8_t* r;
  static PlanarGbrRow At(const uint8_t* const* src, const int32_t* src_step, int32_t row) {
    return {src[0] + row * src_step[0], src[1] + row * src_step[1], src[2] + row * src_step[2]};
  }
  int32_t R(int32_t x) const { return r[x]; }
  int32_t G(int32_t x) const { return g[x]; }
  int32_t B(int32_t x) const { return b[x]; }
};

using RgbRow = PackedRow<3, 0, 1, 2>;
using BgrRow = PackedRow<3, 2, 1, 0>;
using RgbaRow = PackedRow<4, 0, 1, 2>;
using BgraRow = PackedRow<4, 2, 1, 0>;
using ArgbRow = PackedRow<4, 1, 2, 3>;
using AbgrRow = PackedRow<4, 3, 2, 1>;

// Luma per pixel; chroma in one step from the sums of the N pixels that
// share it (the shift divides by N and by the coefficient scale at once).
// Video range needs no clamp; full range clamps chroma at the top only.
struct VideoRange {
  // The weights add up to 220, so black gives (128 >> 8) + 16 = 16 and white gives (56228 >> 8) +
  // 16 = 235, the two ends of video range.
  static int32_t Y(int32_t r, int32_t g, int32_t b) {
    return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
  }
  template <int N>
  static int32_t U(int32_t sr, int32_t sg, int32_t sb) {
    // The weights cancel out, so every grey gives exactly 128. The rounding half grows with N
    // because the shift does too. One red pixel among four black-or-red ones, the other three
    // black, gives (-9690 + 512) >> 10 = -9, hence 119; rounding toward zero would give 120.
    return ((-38 * sr - 74 * sg + 112 * sb + 128 * N) >> (8 + Log2<N>())) + 128;
  }
  template <int N>
  static int32_t V(int32_t sr, int32_t sg, int32_t sb) {
    // The positive and negative weights both total 112, which keeps the result in 16 to 240: four
    // red pixels give (114240 + 512) >> 10 = 112, hence 240.
    return ((112 * sr - 94 * sg - 18 * sb + 128 * N) >> (8 + Log2<N>())) + 128;
  }
};

// Offers the same Y, U<N> and V<N> interface as VideoRange, so the routines below take either one
// as their Set parameter.
struct FullRange {
  static int32_t Y(int32_t r, int32_t g, int32_t b) {
    // The weights add up to 256, so white gives 65408 >> 8 = 255 and no clamp is needed.
    return (77 * r + 150 * g + 29 * b + 128) >> 8;
  }
  template <int N>
  static int32_t U(int32_t sr, int32_t sg, int32_t sb) {
    // Pure blue gives (32640 + 128) >> 8 = 128, hence 256, which the cast to a byte would turn
    // into 0 without the min. The other extreme, yellow, gives -127 + 128 = 1, so no lower bound
    // is needed.
    return std::min(255, ((-43 * sr - 85 * sg + 128 * sb + 128 * N) >> (8 + Log2<N>())) + 128);
  }
  template <int N>
  static int32_t V(int32_t sr, int32_t sg, int32_t sb) {
    // The same limits hold as for U, with red reaching 256 before the min and cyan going down to
    // 1.
    return std::min(255, ((128 * sr - 107 * sg - 21 * sb + 128 * N) >> (8 + Log2<N>())) + 128);
  }
};

// Two image rows: four luma bytes and one chroma pair per 2 x 2 block.
template <class Row, class Set, Placement P>
void ToYuv420(const uint8_t* const* src, const int32_t* src_step, uint8_t* const* dst,
              const int32_t* dst_step, int32_t width) {
  // Returns before any step or plane pointer is read.
  if (width <= 0) return;
  const Row upper = Row::At(src, src_step, 0);
  // The lower row is always read, so the source must have two rows from src on, and dst[0] must
  // have room for two.
  const Row lower = Row::At(src, src_step, 1);
  uint8_t* y0 = dst[0];
  uint8_t* y1 = dst[0] + dst_step[0];
  const ChromaRowOut out = ChromaRowAt<P>(dst, dst_step, 0);
  // Works in whole pairs of columns: width 6 makes three blocks, while width 5 makes two and
  // leaves the last column unread and unwritten.
  for (int32_t i = 0; i < width / 2; ++i) {
    const int32_t x = 2 * i;
    const int32_t r00 = upper.R(x), g00 = upper.G(x), b00 = upper.B(x);
    const int32_t r01 = upper.R(x + 1), g01 = upper.G(x + 1), b01 = upper.B(x + 1);
    const int32_t r10 = lower.R(x), g10 = lower.G(x), b10 = lower.B(x);
    const int32_t r11 = lower.R(x + 1), g11 = lower.G(x + 1), b11 = lower.B(x + 1);
    y0[x] = static_cast<uint8_t>(Set::Y(r00, g00, b00));
    y0[x + 1] = static_cast<uint8_t>(Set::Y(r01, g01, b01));
    y1[x] = static_cast<uint8_t>(Set::Y(r10, g10, b10));
    y1[x + 1] = static_cast<uint8_t>(Set::Y(r11, g11, b11));
    // Plain sums go to U<4> and V<4>, which divide once at the end, so no precision is lost to an
    // averaged colour. A sum is at most 1020, and 1020 * 128 stays far inside int32_t.
    const int32_t sr = r00 + r01 + r10 + r11, sg = g00 + g01 + g10 + g11,
                  sb = b00 + b01 + b10 + b11;
    // U is passed before V for every placement; PutChroma alone decides their order in memory.
    PutChroma<P>(out, i, Set::template U<4>(sr, sg, sb), Set::template V<4>(sr, sg, sb));
  }
}

// One row: Y0 U Y1 V per horizontal pair.
template <class Row, class Set>
void ToYuyv(const uint8_t* const* src, const int32_t* src_step, uint8_t* const* dst,
            const int32_t* /*dst_step*/, int32_t width) {
  if (width <= 0) return;
  const Row row = Row::At(src, src_step, 0);
  uint8_t* out = dst[0];
  // Two pixels become four bytes, so pair i starts at byte 4 * i, and again only whole pairs are
  // handled.
  for (int32_t i = 0; i < width / 2; ++i) {
    const int32_t x = 2 * i;
    const int32_t r0 = row.R(x), g0 = row.G(x), b0 = row.B(x);
    const int32_t r1 = row.R(x + 1), g1 = row.G(x + 1), b1 = row.B(x + 1);
    out[4 * i] = static_cast<uint8_t>(Set::Y(r0, g0, b0));
    // The pair shares one chroma sample, taken from the sum of both pixels with a shift of 9. For
    // one red and one black pixel in video range, U is ((-9690 + 256) >> 9) + 128 = 109 and V is
    // 184.
    out[4 * i + 1] = static_cast<uint8_t>(Set::template U<2>(r0 + r1, g0 + g1, b0 + b1));
    out[4 * i + 2] = static_cast<uint8_t>(Set::Y(r1, g1, b1));
    out[4 * i + 3] = static_cast<uint8_t>(Set::template V<2>(r0 + r1, g0 + g1, b0 + b1));
  }
}

// One row: every pixel its own Y, U and V.
template <class Row, class Set>
void ToYuv444(const uint8_t* const* src, const int32_t* src_step, uint8_t* const* dst,
              const int32_t* /*dst_step*/, int32_t width) {
  if (width <= 0) return;
  const Row row = Row::At(src, src_step, 0);
  uint8_t* y = dst[0];
  uint8_t* u = dst[1];
  uint8_t* v = dst[2];
  // Nothing is shared between pixels here, so odd widths are handled in full and U and V use N =
  // 1.
  for (int32_t x = 0; x < width; ++x) {
    const int32_t r = row.R(x), g = row.G(x), b = row.B(x);
    y[x] = static_cast<uint8_t>(Set::Y(r, g, b));
    u[x] = static_cast<uint8_t>(Set::template U<1>(r, g, b));
    v[x] = static_cast<uint8_t>(Set::template V<1>(r, g, b));
  }
}

}  // namespace scale_convert_rgb

// Variadic because the routine's template arguments contain commas, which the preprocessor would
// take as separate macro arguments; __VA_ARGS__ joins them again. The prefix qualifies only the
// routine's name, so the template arguments must carry their own namespaces.
#define SCALE_CONVERT_RGB_KERNEL(name, ...)                                          \
  void name(const uint8_t* const* src, const int32_t* src_step, uint8_t* const* dst, \
            const int32_t* dst_step, int32_t width) {                                \
    scale_convert_rgb::__VA_ARGS__(src, src_step, dst, dst_step, width);             \
  }
// Each use defines two kernels, the video range one ending in _default and the full range one in
// _to_jpeg. No _from_jpeg form is made, which is why the RGB to YUV rows of ScaleConvertTable hold
// nullptr in the middle.
#define SCALE_CONVERT_RGB_TO_YUV420(source, destination, row, placement)                   \
  SCALE_CONVERT_RGB_KERNEL(Cvt_##source##_to_##destination##_default,                      \
                           ToYuv420<scale_convert_rgb::row, scale_convert_rgb::VideoRange, \
                                    scale_convert_maps::Placement::placement>)             \
  SCALE_CONVERT_RGB_KERNEL(Cvt_##source##_to_##destination##_to_jpeg,                      \
                           ToYuv420<scale_convert_rgb::row, scale_convert_rgb::FullRange,  \
                                    scale_convert_maps::Placement::placement>)
// Serves the routines that have no placement parameter and handle one row per call; the routine
// itself is a macro argument.
#define SCALE_CONVERT_RGB_TO_ROW(source, destination, routine, row)                        \
  SCALE_CONVERT_RGB_KERNEL(Cvt_##source##_to_##destination##_default,                      \
                           routine<scale_convert_rgb::row, scale_convert_rgb::VideoRange>) \
  SCALE_CONVERT_RGB_KERNEL(Cvt_##source##_to_##destination##_to_jpeg,                      \
                           routine<scale_convert_rgb::row, scale_convert_rgb::FullRange>)

// The first two arguments only build the kernel name; the row type decides which bytes are read
// and the placement where chroma goes, so the four must agree. GBRP and GBRAP share PlanarGbrRow
// because alpha is dropped. A kernel added here is found by FindScaleConvertKernel only once
// ScaleConvertTable has a row for it.
SCALE_CONVERT_RGB_TO_YUV420(RGB, YUV420, RgbRow, kPlanar)
SCALE_CONVERT_RGB_TO_YUV420(BGR, YUV420, BgrRow, kPlanar)
SCALE_CONVERT_RGB_TO_YUV420(RGBA, YUV420, RgbaRow, kPlanar)
SCALE_CONVERT_RGB_TO_YUV420(BGRA, YUV420, BgraRow, kPlanar)
SCALE_CONVERT_RGB_TO_YUV420(ARGB, YUV420, ArgbRow, kPlanar)
SCALE_CONVERT_RGB_TO_YUV420(ABGR, YUV420, AbgrRow, kPlanar)
SCALE_CONVERT_RGB_TO_YUV420(GBRP, YUV420, PlanarGbrRow, kPlanar)
SCALE_CONVERT_RGB_TO_YUV420(GBRAP, YUV420, PlanarGbrRow, kPlanar)
SCALE_CONVERT_RGB_TO_YUV420(RGB, YUV420SP, RgbRow, kUV)
SCALE_CONVERT_RGB_TO_YUV420(RGB, YUV420SP_VU, RgbRow, kVU)
SCALE_CONVERT_RGB_TO_YUV420(BGR, YUV420SP, BgrRow, kUV)
SCALE_CONVERT_RGB_TO_YUV420(BGR, YUV420SP_VU, BgrRow, kVU)
SCALE_CONVERT_RGB_TO_YUV420(RGBA, YUV420SP, RgbaRow, kUV)
SCALE_CONVERT_RGB_TO_YUV420(RGBA, YUV420SP_VU, RgbaRow, kVU)
SCALE_CONVERT_RGB_TO_YUV420(BGRA, YUV420SP, BgraRow, kUV)
SCALE_CONVERT_RGB_TO_YUV420(BGRA, YUV420SP_VU, BgraRow, kVU)
SCALE_CONVERT_RGB_TO_YUV420(ARGB, YUV420SP, ArgbRow, kUV)
SCALE_CONVERT_RGB_TO_YUV420(ARGB, YUV420SP_VU, ArgbRow, kVU)
SCALE_CONVERT_RGB_TO_YUV420(ABGR, YUV420SP, AbgrRow, kUV)
SCALE_CONVERT_RGB_TO_YUV420(ABGR, YUV420SP_VU, AbgrRow, kVU)
SCALE_CONVERT_RGB_TO_YUV420(GBRP, YUV420SP, PlanarGbrRow, kUV)
SCALE_CONVERT_RGB_TO_YUV420(GBRP, YUV420SP_VU, PlanarGbrRow, kVU)
SCALE_CONVERT_RGB_TO_YUV420(GBRAP, YUV420SP, PlanarGbrRow, kUV)
SCALE_CONVERT_RGB_TO_YUV420(GBRAP, YUV420SP_VU, PlanarGbrRow, kVU)

SCALE_CONVERT_RGB_TO_ROW(RGB, YUV444, ToYuv444, RgbRow)
SCALE_CONVERT_RGB_TO_ROW(BGR, YUV444, ToYuv444, BgrRow)
SCALE_CONVERT_RGB_TO_ROW(RGBA, YUV444, ToYuv444, RgbaRow)
SCALE_CONVERT_RGB_TO_ROW(BGRA, YUV444, ToYuv444, BgraRow)
SCALE_CONVERT_RGB_TO_ROW(RGB, YUYV, ToYuyv, RgbRow)
SCALE_CONVERT_RGB_TO_ROW(BGR, YUYV, ToYuyv, BgrRow)
SCALE_CONVERT_RGB_TO_ROW(RGBA, YUYV, ToYuyv, RgbaRow)
SCALE_CONVERT_RGB_TO_ROW(BGRA, YUYV, ToYuyv, BgraRow)
SCALE_CONVERT_RGB_TO_ROW(ARGB, YUYV, ToYuyv, ArgbRow)
SCALE_CONVERT_RGB_TO_ROW(ABGR, YUYV, ToYuyv, AbgrRow)

#undef SCALE_CONVERT_RGB_TO_ROW
#undef SCALE_CONVERT_RGB_TO_YUV420
#undef SCALE_CONVERT_RGB_KERNEL

}  // namespace algutils
