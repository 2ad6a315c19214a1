// Vector paths of the pre-filter kernels (16 bytes per step, scalar loops
// for row remainders and short rows), the equalisation and the tone curve.
#include "barcode_prefilter.h"

#include <math.h>
#include <stddef.h>

#include <algorithm>
#include <array>

#include "barcode_prefilter_plane.h"
#include "qv_neon.h"

namespace {

using barcode_prefilter::CopyPlane;
using barcode_prefilter::Gauss3x3At;
using barcode_prefilter::Gauss5x5At;
using barcode_prefilter::PlanesUsable;
using barcode_prefilter::TencrossMinAt;

// Bytes in one 128-bit NEON register.
constexpr int32_t kVector = 16;

// One 3x3 row (bytes first..end-1 of row y) with the outer pixels scalar.
void Gauss3x3Row(const uint8_t* src, int32_t src_stride, uint8_t* out, int32_t step, int32_t first,
                 int32_t end) {
  // `step` is the distance to the neighbour of the same channel, 1 for grey and 3 for rgb24. The
  // caller must leave `step` bytes on either side of [first, end) and a row above and below,
  // because the loads reach that far.
  int32_t b = first;
  for (; b + kVector <= end; b += kVector) {
    const uint8_t* at = src + b;
    uint16x8_t sum_lo = vdupq_n_u16(0), sum_hi = vdupq_n_u16(0);
    for (int32_t dy = -1; dy <= 1; ++dy) {
      const uint8_t* row = at + static_cast<ptrdiff_t>(dy) * src_stride;
      const uint8x16_t left = vld1q_u8(row - step), mid = vld1q_u8(row),
                       right = vld1q_u8(row + step);
      uint16x8_t line_lo = vaddl_u8(vget_low_u8(left), vget_low_u8(right));
      uint16x8_t line_hi = vaddl_u8(vget_high_u8(left), vget_high_u8(right));
      line_lo = vaddq_u16(line_lo, vshll_n_u8(vget_low_u8(mid), 1));
      line_hi = vaddq_u16(line_hi, vshll_n_u8(vget_high_u8(mid), 1));
      if (dy == 0) {
        line_lo = vshlq_n_u16(line_lo, 1);
        line_hi = vshlq_n_u16(line_hi, 1);
      }
      sum_lo = vaddq_u16(sum_lo, line_lo);
      sum_hi = vaddq_u16(sum_hi, line_hi);
    }
    // Shifting by 4 divides by the weight of 16 and truncates. A flat area keeps its value: 200
    // sums to 3200 and comes back as 200.
    vst1q_u8(out + b, vcombine_u8(vshrn_n_u16(sum_lo, 4), vshrn_n_u16(sum_hi, 4)));
  }
  // Takes the remainder of the row, or the whole row when it is shorter than 16 bytes. The helper
  // has to round as the vector path does, or the result would depend on a pixel's position in the
  // row.
  for (; b < end; ++b) out[b] = Gauss3x3At(src + b, src_stride, step);
}

// Vertical 1 4 6 4 1 sums of bytes [0, count) of the row at `at` into
// `sums` (at most 16 x 255 each).
void Gauss5Vertical(const uint8_t* at, int32_t stride, int32_t count, uint16_t* sums) {
  // Reads two rows above and two below `at`, so the caller must keep to rows 2 to height - 3. The
  // cast widens the stride before it is doubled.
  const uint8_t* r0 = at - 2 * static_cast<ptrdiff_t>(stride);
  const uint8_t* r1 = at - stride;
  const uint8_t* r3 = at + stride;
  const uint8_t* r4 = at + 2 * static_cast<ptrdiff_t>(stride);
  int32_t i = 0;
  for (; i + kVector <= count; i += kVector) {
    const uint8x16_t a = vld1q_u8(r0 + i), b = vld1q_u8(r1 + i), c = vld1q_u8(at + i),
                     d = vld1q_u8(r3 + i), e = vld1q_u8(r4 + i);
    uint16x8_t lo = vaddl_u8(vget_low_u8(a), vget_low_u8(e));
    uint16x8_t hi = vaddl_u8(vget_high_u8(a), vget_high_u8(e));
    // The outer rows weigh 1, the next pair 4 and the centre 6, which adds up to 16.
    lo = vmlaq_n_u16(lo, vaddl_u8(vget_low_u8(b), vget_low_u8(d)), 4);
    hi = vmlaq_n_u16(hi, vaddl_u8(vget_high_u8(b), vget_high_u8(d)), 4);
    lo = vmlaq_n_u16(lo, vmovl_u8(vget_low_u8(c)), 6);
    hi = vmlaq_n_u16(hi, vmovl_u8(vget_high_u8(c)), 6);
    vst1q_u16(sums + i, lo);
    vst1q_u16(sums + i + 8, hi);
  }
  for (; i < count; ++i)
    sums[i] = static_cast<uint16_t>(r0[i] + r4[i] + 4 * (r1[i] + r3[i]) + 6 * at[i]);
}

// Horizontal 1 4 6 4 1 of eight vertical sums centred at `at`, >> 8.
inline uint8x8_t Gauss5Horizontal8(const uint16_t* at, int32_t step) {
  // The inputs are at most 4080 and the weights add up to 16, so the sum peaks at 65280 and just
  // fits in 16 bits without widening. The shift by 8 divides by 256, the weight of both passes
  // together: 65280 gives back 255.
  uint16x8_t sum = vaddq_u16(vld1q_u16(at - 2 * step), vld1q_u16(at + 2 * step));
  sum = vmlaq_n_u16(sum, vaddq_u16(vld1q_u16(at - step), vld1q_u16(at + step)), 4);
  sum = vmlaq_n_u16(sum, vld1q_u16(at), 6);
  return vshrn_n_u16(sum, 8);
}

// The 5x5 interior bytes [first, end) of one row, in chunks whose vertical
// sums fit a buffer on the stack.
template <int32_t kChannels>
void Gauss5x5Row(const uint8_t* src, int32_t src_stride, uint8_t* out, int32_t first, int32_t end) {
  // The apron is two pixels on each side, the reach of the horizontal pass. Each chunk recomputes
  // its own apron, so no sums are carried between chunks.
  constexpr int32_t kChunk = 512;
  constexpr int32_t kApron = 2 * kChannels;
  uint16_t sums[kChunk + 2 * kApron];
  // 512 is a multiple of 16, so only the last chunk can leave bytes for the scalar loop.
  for (int32_t start = first; start < end; start += kChunk) {
    const int32_t stop = std::min(start + kChunk, end);
    // With first at two pixels, the first chunk starts reading at byte 0 of the row, and the last
    // one reads two pixels past `end`.
    Gauss5Vertical(src + start - kApron, src_stride, stop - start + 2 * kApron, sums);
    const uint16_t* centre = sums + kApron - start;  // centre[b]: the sum of byte b
    int32_t b = start;
    for (; b + kVector <= stop; b += kVector) {
      const uint8x8_t lo = Gauss5Horizontal8(centre + b, kChannels);
      const uint8x8_t hi = Gauss5Horizontal8(centre + b + 8, kChannels);
      vst1q_u8(out + b, vcombine_u8(lo, hi));
    }
    for (; b < stop; ++b) {
      const uint16_t* at = centre + b;
      // Same weights and truncating shift as Gauss5Horizontal8, one byte at a time.
      const uint32_t sum = at[-2 * kChannels] + at[2 * kChannels] +
                           4u * (at[-kChannels] + at[kChannels]) + 6u * at[0];
      out[b] = static_cast<uint8_t>(sum >> 8);
    }
  }
}

// Filters in rings: the outermost pixels keep what CopyPlane wrote, the next ring gets the 3x3
// kernel, and the rest gets the 5x5 one. src and dst must be separate planes, since neighbouring
// source rows are read after dst rows have been written.
template <int32_t kChannels>
int32_t GaussVector(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                    int32_t width, int32_t height) {
  if (!PlanesUsable(src, src_stride, dst, dst_stride, kChannels * width)) return -1;
  CopyPlane(src, src_stride, dst, dst_stride, kChannels * width, height);
  // Smaller pictures stay plain copies. At height 4, rows 1 and 2 get the 3x3 kernel and the loop
  // over 5x5 rows is empty.
  if (width < 3 || height < 4) return 0;
  const auto src_row = [&](int32_t y) { return src + static_cast<ptrdiff_t>(y) * src_stride; };
  const auto dst_row = [&](int32_t y) { return dst + static_cast<ptrdiff_t>(y) * dst_stride; };
  // Ends are exclusive byte offsets. For rgb24 at width 640, ring_end is 1917, which spares the
  // last pixel, and `last` is 1914, the start of the last pixel but one.
  const int32_t ring_end = kChannels * (width - 1);
  Gauss3x3Row(src_row(1), src_stride, dst_row(1), kChannels, kChannels, ring_end);
  const int32_t last = kChannels * (width - 2);
  for (int32_t y = 2; y <= height - 3; ++y) {
    const uint8_t* in = src_row(y);
    uint8_t* out = dst_row(y);
    // Pixels 1 and width - 2 have only one neighbour on their outer side, too few for the 5x5
    // kernel, so each of their channels takes the 3x3 one.
    for (int32_t c = 0; c < kChannels; ++c)
      out[kChannels + c] = Gauss3x3At(in + kChannels + c, src_stride, kChannels);
    Gauss5x5Row<kChannels>(in, src_stride, out, 2 * kChannels, last);
    for (int32_t c = 0; c < kChannels; ++c)
      out[last + c] = Gauss3x3At(in + last + c, src_stride, kChannels);
  }
  Gauss3x3Row(src_row(height - 2), src_stride, dst_row(height - 2), kChannels, kChannels, ring_end);
  return 0;
}

// Replaces each inner pixel by the minimum of itself and the pixels above and below, plus left and
// right when kFivePoint is set. With centre 200, above 180, below 210, left 90 and right 220, the
// result is 180 or 90. Border pixels keep the copied value.
template <bool kFivePoint>
int32_t TencrossVector(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                       int32_t width, int32_t height) {
  if (!PlanesUsable(src, src_stride, dst, dst_stride, width)) return -1;
  CopyPlane(src, src_stride, dst, dst_stride, width, height);
  // Without an inner column there is nothing to filter; a height of 2 or less is handled by the
  // row loop, which then does not run.
  if (width <= 2) return 0;
  for (int32_t y = 1; y <= height - 2; ++y) {
    const uint8_t* in = src + static_cast<ptrdiff_t>(y) * src_stride;
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    int32_t x = 1;
    // The bound of width - 1 keeps the load at x + 1 inside the row.
    for (; x + kVector <= width - 1; x += kVector) {
      uint8x16_t low = vminq_u8(vld1q_u8(in + x - src_stride), vld1q_u8(in + x + src_stride));
      low = vminq_u8(low, vld1q_u8(in + x));
      if (kFivePoint) low = vminq_u8(low, vminq_u8(vld1q_u8(in + x - 1), vld1q_u8(in + x + 1)));
      vst1q_u8(out + x, low);
    }
    for (; x <= width - 2; ++x) out[x] = TencrossMinAt(in + x, src_stride, kFivePoint);
  }
  return 0;
}

// The tone curve: a natural cubic spline through fixed knots, evaluated in
// double precision, clamped to 0..255 and truncated.
std::array<uint8_t, 256> BuildToneTable() {
  // Solves for the slope at each knot, then evaluates the pieces as Hermite cubics. Between 0 and
  // 40 the curve dips below 0 and between 210 and 255 it rises above 255; the clamp flattens both
  // stretches.
  constexpr int kKnots = 4;
  const double x[kKnots] = {0.0, 40.0, 210.0, 255.0};
  const double y[kKnots] = {0.0, 0.0, 255.0, 255.0};
  double h[kKnots - 1];
  for (int i = 0; i + 1 < kKnots; ++i) h[i] = x[i + 1] - x[i];
  // Tridiagonal system for the knot slopes: sub, diagonal, super, right side.
  double sub[kKnots] = {0.0}, diag[kKnots], super[kKnots] = {0.0}, rhs[kKnots];
  // The first and last equations set the second derivative to zero at the ends, which is what
  // makes the spline natural.
  diag[0] = 2.0;
  super[0] = 1.0;
  rhs[0] = 3.0 * (y[1] - y[0]) / h[0];
  // Each inner equation makes the second derivative agree on both sides of the knot. lambda and mu
  // add up to 1 against a diagonal of 2, so the elimination needs no pivoting.
  for (int i = 1; i + 1 < kKnots; ++i) {
    const double lambda = h[i] / (h[i - 1] + h[i]);
    const double mu = h[i - 1] / (h[i - 1] + h[i]);
    sub[i] = lambda;
    diag[i] = 2.0;
    super[i] = mu;
    rhs[i] = 3.0 * (lambda * (y[i] - y[i - 1]) / h[i - 1] + mu * (y[i + 1] - y[i]) / h[i]);
  }
  sub[kKnots - 1] = 1.0;
  diag[kKnots - 1] = 2.0;
  rhs[kKnots - 1] = 3.0 * (y[kKnots - 1] - y[kKnots - 2]) / h[kKnots - 2];
  // Forward elimination clears `sub`; the slopes then follow from the last knot backwards.
  for (int i = 1; i < kKnots; ++i) {
    const double factor = sub[i] / diag[i - 1];
    diag[i] -= factor * super[i - 1];
    rhs[i] -= factor * rhs[i - 1];
  }
  double m[kKnots];
  m[kKnots - 1] = rhs[kKnots - 1] / diag[kKnots - 1];
  for (int i = kKnots - 2; i >= 0; --i) m[i] = (rhs[i] - super[i] * m[i + 1]) / diag[i];

  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 255; ++v) {
    // A value on a knot belongs to the piece below it: 40 is evaluated in the first piece with t =
    // 1 and gives 0.
    int i = 0;
    while (i + 2 < kKnots && v > x[i + 1]) ++i;
    const double t = (v - x[i]) / h[i];
    const double s = (x[i + 1] - v) / h[i];
    // s and t add up to 1. At 125 both are 0.5 in the middle piece: the knot values give 127.5 and
    // the slopes take off about 1.1, so the entry is 126.
    double value = y[i] * (3.0 * s * s - 2.0 * s * s * s) +
                   y[i + 1] * (3.0 * t * t - 2.0 * t * t * t) + h[i] * m[i] * s * s * t -
                   h[i] * m[i + 1] * t * t * s;
    // The clamp must precede the cast, since converting a double outside the range of uint8_t is
    // undefined.
    value = std::min(255.0, std::max(0.0, value));
    table[v] = static_cast<uint8_t>(value);
  }
  table[255] = 255;
  return table;
}

}  // namespace

int32_t gauss5x5_u8c1(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                      uint16_t width, uint16_t height) {
  return GaussVector<1>(src, src_stride, dst, dst_stride, width, height);
}

int32_t gauss5x5_u8c3(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                      uint16_t width, uint16_t height) {
  return GaussVector<3>(src, src_stride, dst, dst_stride, width, height);
}

int32_t gauss_filter_u8c1(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                          int32_t width, int32_t height) {
  // The casts keep the low 16 bits, so width and height have to stay below 65536.
  return gauss5x5_u8c1(src, src_stride, dst, dst_stride, static_cast<uint16_t>(width),
                       static_cast<uint16_t>(height));
}

int32_t gauss_filter_u8c3(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                          int32_t width, int32_t height) {
  return gauss5x5_u8c3(src, src_stride, dst, dst_stride, static_cast<uint16_t>(width),
                       static_cast<uint16_t>(height));
}

int32_t tencross_min3_u8(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                         uint16_t width, uint16_t height) {
  return TencrossVector<false>(src, src_stride, dst, dst_stride, width, height);
}

int32_t tencross_min5_u8(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                         uint16_t width, uint16_t height) {
  return TencrossVector<true>(src, src_stride, dst, dst_stride, width, height);
}

int32_t equalize_hist_u8(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                         uint16_t width, uint16_t height) {
  if (!PlanesUsable(src, src_stride, dst, dst_stride, width)) return -1;
  // Widened before multiplying: 65535 x 65535 fits uint32_t but would overflow the int that both
  // operands promote to.
  const uint32_t count = static_cast<uint32_t>(width) * height;
  // Returns before the division by the pixel count below.
  if (count == 0) return 0;
  uint32_t histogram[256] = {0};
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = src + static_cast<ptrdiff_t>(y) * src_stride;
    for (int32_t x = 0; x < width; ++x) ++histogram[row[x]];
  }
  // Summed in bin order in single precision; the table entry is one fused
  // multiply-add, written out because the build never fuses on its own.
  uint8_t table[256];
  const float total = static_cast<float>(count);
  float cumulative = 0.0f;
  for (int i = 0; i < 256; ++i) {
    cumulative += static_cast<float>(histogram[i]) / total;
    // Adding 0.5 and truncating rounds to the nearest level. For pixels 10, 10, 20 and 30 the
    // running sums are 0.5, 0.75 and 1, which map to 128, 191 and 255. Summing in another order or
    // precision can shift an entry by one.
    table[i] = static_cast<uint8_t>(static_cast<int32_t>(fmaf(cumulative, 255.0f, 0.5f)));
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = src + static_cast<ptrdiff_t>(y) * src_stride;
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
    for (int32_t x = 0; x < width; ++x) out[x] = table[in[x]];
  }
  return 0;
}

// Treats both planes as one run of row_length x rows bytes, so they must share that layout and be
// at least that large.
int32_t enhance_curve_u8(const uint8_t* src, uint8_t* dst, int32_t row_length, int32_t rows) {
  if (src == nullptr || dst == nullptr) return -1;
  // Built once, on the first call with non-null planes; C++ makes this initialisation safe across
  // threads.
  static const std::array<uint8_t, 256> kTone = BuildToneTable();
  // Must come before the casts to size_t, where a negative length would turn into a huge count.
  if (row_length <= 0 || rows <= 0) return 0;
  const size_t count = static_cast<size_t>(row_length) * static_cast<size_t>(rows);
  for (size_t k = 0; k < count; ++k) dst[k] = kTone[src[k]];
  return 0;
}

// Pairs each vector kernel with a scalar function of the same signature, so both can be run on the
// same input. Adding a pair means raising BARCODE_PREFILTER_PAIR_COUNT too; a count above the
// number of entries would leave null function pointers at the end.
const barcode_prefilter_pair_t kBarcodePrefilterPairs[BARCODE_PREFILTER_PAIR_COUNT] = {
    {"gauss5x5_u8c1", 1, &gauss5x5_u8c1, &gauss5x5_u8c1_scalar},
    {"gauss5x5_u8c3", 3, &gauss5x5_u8c3, &gauss5x5_u8c3_scalar},
    {"tencross_min3_u8", 1, &tencross_min3_u8, &tencross_min3_u8_scalar},
    {"tencross_min5_u8", 1, &tencross_min5_u8, &tencross_min5_u8_scalar},
};
