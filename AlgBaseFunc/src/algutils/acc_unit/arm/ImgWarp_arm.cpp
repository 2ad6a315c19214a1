// Affine warp of the NEON unit (see ImgWarp_arm.h).
#include "algutils/ImgWarp_arm.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "algutils/ImgWarp_c.h"
#include "qv_neon.h"
#include "qvop_matrix.h"

namespace algutils {

namespace warp_arm {

// Warps 8-bit images of one or three channels through an affine map with bilinear interpolation.
// WarpAffine_arm checks a whole list of pairs, then Driver fetches each pair's coefficients and
// either copies rows, for a whole-pixel shift, or runs WarpKernel. The kernel takes the
// destination in blocks of up to 32 by 32 pixels: it computes their source positions in 1/32
// pixel, classes the block against the source bounds, gathers the taps of eight pixels at a time
// and has Blend8 mix them. The coefficients lead from destination to source. Nothing is kept
// between calls; all working buffers are local.
constexpr int kBlock = 32;
constexpr int kMaxSide = 32767;

// The taps and fractions of eight destination pixels, by channel.
template <int CN>
struct Taps {
  // Planar, so that Blend8 loads a channel's eight samples with one vld1_u8. The first digit picks
  // the upper or lower row, the second the left or right column.
  uint8_t p00[CN][8], p01[CN][8], p10[CN][8], p11[CN][8];
  // In 1/32 pixel: 0 to 31 from TestedTap, 0 to 32 from InsideTap, where 32 puts the whole weight
  // on the right or lower tap.
  int32_t fx[8], fy[8];
};

// ((32 - fx)(32 - fy) p00 + fx (32 - fy) p01 + (32 - fx) fy p10 + fx fy p11
// + 512) >> 10 for eight pixels, stored interleaved.
template <int CN>
inline void Blend8(const Taps<CN>& t, uint8_t* out) {
  // Weights of lanes 0 to 3 and 4 to 7, in tap order. The four of a lane add up to 1024: fx = 8
  // and fy = 16 give 384, 128, 384 and 128.
  uint32x4_t w[2][4];
  const uint32x4_t full = vdupq_n_u32(32);
  for (int h = 0; h < 2; ++h) {
    const uint32x4_t fx = vreinterpretq_u32_s32(vld1q_s32(t.fx + 4 * h));
    const uint32x4_t fy = vreinterpretq_u32_s32(vld1q_s32(t.fy + 4 * h));
    const uint32x4_t ifx = vsubq_u32(full, fx);
    const uint32x4_t ify = vsubq_u32(full, fy);
    w[h][0] = vmulq_u32(ifx, ify);
    w[h][1] = vmulq_u32(fx, ify);
    w[h][2] = vmulq_u32(ifx, fy);
    w[h][3] = vmulq_u32(fx, fy);
  }
  uint8x8_t result[CN];
  for (int k = 0; k < CN; ++k) {
    const uint16x8_t a = vmovl_u8(vld1_u8(t.p00[k]));
    const uint16x8_t b = vmovl_u8(vld1_u8(t.p01[k]));
    const uint16x8_t c = vmovl_u8(vld1_u8(t.p10[k]));
    const uint16x8_t d = vmovl_u8(vld1_u8(t.p11[k]));
    // The sums need 32-bit lanes, as they can reach 255 * 1024 = 261120. With the weights 384,
    // 128, 384 and 128, left taps of 100 and right taps of 200 add up to 128000.
    uint32x4_t lo = vmulq_u32(vmovl_u16(vget_low_u16(a)), w[0][0]);
    lo = vmlaq_u32(lo, vmovl_u16(vget_low_u16(b)), w[0][1]);
    lo = vmlaq_u32(lo, vmovl_u16(vget_low_u16(c)), w[0][2]);
    lo = vmlaq_u32(lo, vmovl_u16(vget_low_u16(d)), w[0][3]);
    uint32x4_t hi = vmulq_u32(vmovl_u16(vget_high_u16(a)), w[1][0]);
    hi = vmlaq_u32(hi, vmovl_u16(vget_high_u16(b)), w[1][1]);
    hi = vmlaq_u32(hi, vmovl_u16(vget_high_u16(c)), w[1][2]);
    hi = vmlaq_u32(hi, vmovl_u16(vget_high_u16(d)), w[1][3]);
    // The rounding shift adds 512 before it drops ten bits, so 128000 becomes 125. The result is
    // at most 255, and the narrowing to bytes loses nothing.
    const uint16x8_t sum = vcombine_u16(vrshrn_n_u32(lo, 10), vrshrn_n_u32(hi, 10));
    result[k] = vmovn_u16(sum);
  }
  if (CN == 1) {
    vst1_u8(out, result[0]);
  } else {
    uint8x8x3_t pixels;
    pixels.val[0] = result[0];
    // Both branches are compiled for CN = 1 too, so the index is chosen to stay within result[].
    pixels.val[1] = result[CN > 1 ? 1 : 0];
    pixels.val[2] = result[CN > 2 ? 2 : 0];
    vst3_u8(out, pixels);
  }
}

// Fills eight pixels with the border colour without touching the source. It stores 8 * CN bytes at
// once, so the caller must have room for all eight pixels.
template <int CN>
inline void StoreBorder8(const uint8_t* border, uint8_t* out) {
  if (CN == 1) {
    vst1_u8(out, vdup_n_u8(border[0]));
  } else {
    uint8x8x3_t pixels;
    pixels.val[0] = vdup_n_u8(border[0]);
    pixels.val[1] = vdup_n_u8(border[1]);
    pixels.val[2] = vdup_n_u8(border[2]);
    vst3_u8(out, pixels);
  }
}

// The source and its limits in 1/32 pixel.
struct Source {
  const uint8_t* data;
  int cols;
  int rows;
  // In bytes, since it is added to byte pointers.
  int step;
  int32_t last_x;  // 32 (cols - 1)
  int32_t last_y;
};

// Lane l from a clamped position: the four taps inside the source (the
// replicated border, and blocks wholly inside under the constant one).
template <int CN>
inline void InsideTap(const Source& s, int32_t X, int32_t Y, int l, Taps<CN>* t) {
  // Clamping the position replicates the edge: anything left of the source reads as 0, anything
  // past the right edge as last_x.
  const int32_t xc = std::min(std::max(X, 0), s.last_x);
  const int32_t yc = std::min(std::max(Y, 0), s.last_y);
  // Keeps the right tap in the source at the last column. With cols = 10 and X = 400, xc is 288
  // and xi is 8 rather than 9, so fx becomes 32 and column 9 gets the full weight. Needs at least
  // two columns and two rows.
  const int xi = std::min(xc >> 5, s.cols - 2);
  const int yi = std::min(yc >> 5, s.rows - 2);
  t->fx[l] = xc - 32 * xi;
  t->fy[l] = yc - 32 * yi;
  const uint8_t* upper = s.data + yi * s.step + xi * CN;
  const uint8_t* lower = upper + s.step;
  for (int k = 0; k < CN; ++k) {
    t->p00[k][l] = upper[k];
    t->p01[k][l] = upper[CN + k];
    t->p10[k][l] = lower[k];
    t->p11[k][l] = lower[CN + k];
  }
}

// Lane l under the constant border, every tap tested.
template <int CN>
inline void TestedTap(const Source& s, const uint8_t* border, int32_t X, int32_t Y, int l,
                      Taps<CN>* t) {
  // The shift rounds down, also for negative positions: X = -1 gives x0 = -1 and fx = 31, so the
  // left tap is border and column 0 carries 31/32 of the horizontal weight.
  const int x0 = X >> 5, y0 = Y >> 5;
  t->fx[l] = X & 31;
  t->fy[l] = Y & 31;
  const bool in_x0 = x0 >= 0 && x0 < s.cols, in_x1 = x0 + 1 >= 0 && x0 + 1 < s.cols;
  const bool in_y0 = y0 >= 0 && y0 < s.rows, in_y1 = y0 + 1 >= 0 && y0 + 1 < s.rows;
  // A row pointer is formed just for a row that exists; the choices below test the same flag
  // before reading through it.
  const uint8_t* upper = in_y0 ? s.data + y0 * s.step : nullptr;
  const uint8_t* lower = in_y1 ? s.data + (y0 + 1) * s.step : nullptr;
  for (int k = 0; k < CN; ++k) {
    t->p00[k][l] = in_y0 && in_x0 ? upper[x0 * CN + k] : border[k];
    t->p01[k][l] = in_y0 && in_x1 ? upper[(x0 + 1) * CN + k] : border[k];
    t->p10[k][l] = in_y1 && in_x0 ? lower[x0 * CN + k] : border[k];
    t->p11[k][l] = in_y1 && in_x1 ? lower[(x0 + 1) * CN + k] : border[k];
  }
}

// kOutside blocks are filled with the border colour, kInside blocks use clamped taps without a
// test per tap, and kTested blocks, which may straddle an edge, check each tap on its own.
enum class BlockKind { kOutside, kInside, kTested };

// The source x comes from c[0] to c[2] and y from c[3] to c[5], each as a column term plus a row
// term, so a block evaluates the coefficients once per column and once per row and gets the rest
// by vector additions. Source and destination must not overlap, because pixels are written while
// later blocks still read the source.
template <int CN, typename C>
void WarpKernel(const uint8_t* src, int src_cols, int src_rows, int src_step, uint8_t* dst,
                int dst_cols, int dst_rows, int dst_step, const C* c, int border_type,
                const double* border_values) {
  uint8_t border[4] = {};
  // border_values is read under the constant border alone, CN entries of it.
  if (border_type == QVIVS_ALG_UTILS_BORDER_CONSTANT)
    for (int k = 0; k < CN; ++k) border[k] = WarpBorderByte(border_values[k]);
  // InsideTap needs two columns and two rows for its tap pairs. A source outside these limits
  // leaves the destination untouched.
  if (src_cols < 2 || src_rows < 2 || src_cols > kMaxSide || src_rows > kMaxSide || dst_rows < 1)
    return;
  const Source s = {src, src_cols, src_rows, src_step, 32 * (src_cols - 1), 32 * (src_rows - 1)};
  int32_t column_x[kBlock], column_y[kBlock];
  int32_t row_x[kBlock], row_y[kBlock];
  int32_t map_x[kBlock * kBlock], map_y[kBlock * kBlock];
  uint8_t temporary[kBlock * kBlock * CN];
  Taps<CN> taps;
  for (int by = 0; by < dst_rows; by += kBlock) {
    const int bh = std::min(kBlock, dst_rows - by);
    for (int r = 0; r < bh; ++r) {
      row_x[r] = WarpRowTerm(c[1], c[2], by + r);
      row_y[r] = WarpRowTerm(c[4], c[5], by + r);
    }
    for (int bx = 0; bx < dst_cols; bx += kBlock) {
      const int bw = std::min(kBlock, dst_cols - bx);
      // Rounded up to whole vectors of eight: 13 becomes 16. As bw is at most 32, itself a
      // multiple of 8, the padded width still fits the tables.
      const int bwv = (bw + 7) & ~7;
      for (int i = 0; i < bwv; ++i) {
        column_x[i] = WarpColumnTerm(c[0], bx + i);
        column_y[i] = WarpColumnTerm(c[3], bx + i);
      }
      for (int r = 0; r < bh; ++r) {
        const int32x4_t rx = vdupq_n_s32(row_x[r]);
        const int32x4_t ry = vdupq_n_s32(row_y[r]);
        for (int i = 0; i < bwv; i += 4) {
          // The shift by five turns the summed fixed-point terms into 1/32 pixel, the unit both
          // tap functions expect.
          vst1q_s32(map_x + r * kBlock + i, vshrq_n_s32(vaddq_s32(vld1q_s32(column_x + i), rx), 5));
          vst1q_s32(map_y + r * kBlock + i, vshrq_n_s32(vaddq_s32(vld1q_s32(column_y + i), ry), 5));
        }
      }
      // Kept for the replicated border, where InsideTap clamps each position and no test of the
      // block is needed.
      BlockKind kind = BlockKind::kInside;
      if (border_type == QVIVS_ALG_UTILS_BORDER_CONSTANT) {
        // With x and y each a column term plus a row term, the extremes lie at the corners as long
        // as each term only rises or only falls. The padding columns are included because their
        // taps are read as well.
        const int corners[4] = {0, bwv - 1, (bh - 1) * kBlock, (bh - 1) * kBlock + bwv - 1};
        int32_t min_x = map_x[0], max_x = map_x[0], min_y = map_y[0], max_y = map_y[0];
        for (int at : corners) {
          min_x = std::min(min_x, map_x[at]);
          max_x = std::max(max_x, map_x[at]);
          min_y = std::min(min_y, map_y[at]);
          max_y = std::max(max_y, map_y[at]);
        }
        // At -32 or less, the right tap is column 0 with weight 0 or lies further left; from 32 *
        // src_cols on, the left tap is already past the last column. The rows work alike, so the
        // blend would give the bare border colour.
        if (max_x < -31 || min_x >= 32 * src_cols || max_y < -31 || min_y >= 32 * src_rows)
          kind = BlockKind::kOutside;
        else if (!(min_x >= 0 && max_x <= s.last_x && min_y >= 0 && max_y <= s.last_y))
          kind = BlockKind::kTested;
      }
      // The last block of a band, when not a whole number of vectors wide,
      // goes through the temporary block.
      const bool direct = bwv == bw;
      // Stores are eight pixels wide, so writing a padded block straight into dst would overwrite
      // up to seven pixels beyond dst_cols in each row.
      uint8_t* out = direct ? dst + static_cast<ptrdiff_t>(by) * dst_step + bx * CN : temporary;
      const ptrdiff_t out_step = direct ? dst_step : kBlock * CN;
      for (int r = 0; r < bh; ++r) {
        uint8_t* row = out + r * out_step;
        for (int i = 0; i < bwv; i += 8) {
          if (kind == BlockKind::kOutside) {
            StoreBorder8<CN>(border, row + i * CN);
            continue;
          }
          const int32_t* xs = map_x + r * kBlock + i;
          const int32_t* ys = map_y + r * kBlock + i;
          for (int l = 0; l < 8; ++l) {
            if (kind == BlockKind::kInside)
              InsideTap<CN>(s, xs[l], ys[l], l, &taps);
            else
              TestedTap<CN>(s, border, xs[l], ys[l], l, &taps);
          }
          Blend8<CN>(taps, row + i * CN);
        }
      }
      // Copies the bw real pixels of each row and leaves the padding behind.
      if (!direct) {
        for (int r = 0; r < bh; ++r)
          memcpy(dst + static_cast<ptrdiff_t>(by + r) * dst_step + bx * CN,
                 temporary + r * kBlock * CN, static_cast<size_t>(bw) * CN);
      }
    }
  }
}

// Whether the coefficients are a whole-pixel translation by (tx, ty) whose
// destination lies inside the source.
template <typename C>
bool RowCopy(const C* c, int src_cols, int src_rows, int dst_cols, int dst_rows, int* tx, int* ty) {
  if (c[0] != 1 || c[1] != 0 || c[3] != 0 || c[4] != 1) return false;
  // Written as a negated >= so that a NaN is refused along with negative shifts.
  if (!(c[2] >= 0) || !(c[5] >= 0) || floor(c[2]) != c[2] || floor(c[5]) != c[5]) return false;
  // Must come before the casts, since converting a value beyond the range of int is undefined.
  if (c[2] > static_cast<C>(src_cols) || c[5] > static_cast<C>(src_rows)) return false;
  *tx = static_cast<int>(c[2]);
  *ty = static_cast<int>(c[5]);
  // A source 100 wide and a destination 60 wide allow tx up to 40.
  return src_cols >= dst_cols + *tx && src_rows >= dst_rows + *ty;
}

// Has no general body: float and double are specialised below, and another type would fail to
// link. Callers take a nonzero result as failure.
template <typename C>
int Coeffs(void* M, C* c, uint32_t flags);
template <>
int Coeffs<float>(void* M, float* c, uint32_t flags) {
  return get_affine_coeffs_f32(M, c, flags);
}
template <>
int Coeffs<double>(void* M, double* c, uint32_t flags) {
  return get_affine_coeffs_f64(M, c, flags);
}

// Handles one pair whose M must hold elements of type C; m_type is the matching matrix type, and a
// mismatch returns -1 before anything is accessed.
template <typename C>
int Driver(void* src, void* M, void* dst, const qvivs_alg_utils_warp_param_tag* ctrl, int m_type) {
  if (QVOP_Matrix_Type(M) != m_type) return -1;
  // Access to the three matrices is declared before their data pointers are taken; keep this
  // order.
  QVOP_Matrix_Read(M);
  QVOP_Matrix_Read(src);
  QVOP_Matrix_Write(dst);
  const auto* s = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(src, 0, 0));
  const int sw = QVOP_Matrix_Cols(src), sh = QVOP_Matrix_Rows(src), ss = QVOP_Matrix_Step(src);
  auto* d = static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0));
  const int dw = QVOP_Matrix_Cols(dst), dh = QVOP_Matrix_Rows(dst), ds = QVOP_Matrix_Step(dst);
  C c[6];
  if (Coeffs<C>(M, c, ctrl->flags) != 0) return -1;
  const int type = QVOP_Matrix_Type(src);
  // Bits 4 to 11 of the type hold the channel count less one.
  const int channels = ((type >> 4) & 255) + 1;
  int tx = 0, ty = 0;
  // With a whole-pixel shift both fractions are 0 and the upper left tap has all the weight, so
  // copying rows gives what blending would.
  if (RowCopy(c, sw, sh, dw, dh, &tx, &ty)) {
    for (int r = 0; r < dh; ++r)
      memcpy(d + static_cast<ptrdiff_t>(r) * ds,
             s + static_cast<ptrdiff_t>(ty + r) * ss + tx * channels,
             static_cast<size_t>(dw) * channels);
    return 0;
  }
  const int border = static_cast<int>(ctrl->borderType);
  if (type == QVOP_MATRIX_8UC1)
    WarpKernel<1, C>(s, sw, sh, ss, d, dw, dh, ds, c, border, ctrl->borderValue);
  else
    WarpKernel<3, C>(s, sw, sh, ss, d, dw, dh, ds, c, border, ctrl->borderValue);
  return 0;
}

// Whether the NEON kernels serve a pair: sides of 2 to 32767 pixels, steps
// within the 16-bit tap multiplier, finite coefficients. What they do not
// serve the plain unit warps.
bool Servable(void* src, void* M, uint32_t flags) {
  const int cols = QVOP_Matrix_Cols(src), rows = QVOP_Matrix_Rows(src);
  if (cols < 2 || rows < 2 || cols > kMaxSide || rows > kMaxSide) return false;
  // The taps multiply row index and step as ints: two factors of at most 32767 give at most
  // 1073676289, which fits 32 bits.
  if (QVOP_Matrix_Step(src) > kMaxSide) return false;
  double c[6];
  if (QVOP_Matrix_Type(M) == QVOP_MATRIX_64FC1) {
    if (get_affine_coeffs_f64(M, c, flags) != 0) return false;
  } else {
    float f[6];
    if (get_affine_coeffs_f32(M, f, flags) != 0) return false;
    // Widening from float is exact, so one finiteness test serves both coefficient types.
    for (int k = 0; k < 6; ++k) c[k] = f[k];
  }
  for (double v : c)
    if (!isfinite(v)) return false;
  return true;
}

}  // namespace warp_arm

// This and the next three entry points fix channel count and coefficient type for WarpKernel. They
// ignore the flags, so c must already map destination to source, and they don't go through
// Servable.
void warp_affine_bilinear_8uc1_f32(const uint8_t* src, int src_cols, int src_rows, int src_step,
                                   uint8_t* dst, int dst_cols, int dst_rows, int dst_step,
                                   const float* c, uint32_t /*flags*/, int border_type,
                                   const double* border_values) {
  warp_arm::WarpKernel<1, float>(src, src_cols, src_rows, src_step, dst, dst_cols, dst_rows,
                                 dst_step, c, border_type, border_values);
}
void warp_affine_bilinear_8uc3_f32(const uint8_t* src, int src_cols, int src_rows, int src_step,
                                   uint8_t* dst, int dst_cols, int dst_rows, int dst_step,
                                   const float* c, uint32_t /*flags*/, int border_type,
                                   const double* border_values) {
  warp_arm::WarpKernel<3, float>(src, src_cols, src_rows, src_step, dst, dst_cols, dst_rows,
                                 dst_step, c, border_type, border_values);
}
void warp_affine_bilinear_8uc1_f64(const uint8_t* src, int src_cols, int src_rows, int src_step,
                                   uint8_t* dst, int dst_cols, int dst_rows, int dst_step,
                                   const double* c, uint32_t /*flags*/, int border_type,
                                   const double* border_values) {
  warp_arm::WarpKernel<1, double>(src, src_cols, src_rows, src_step, dst, dst_cols, dst_rows,
                                  dst_step, c, border_type, border_values);
}
void warp_affine_bilinear_8uc3_f64(const uint8_t* src, int src_cols, int src_rows, int src_step,
                                   uint8_t* dst, int dst_cols, int dst_rows, int dst_step,
                                   const double* c, uint32_t /*flags*/, int border_type,
                                   const double* border_values) {
  warp_arm::WarpKernel<3, double>(src, src_cols, src_rows, src_step, dst, dst_cols, dst_rows,
                                  dst_step, c, border_type, border_values);
}

// Ties the coefficient type to the matrix type Driver demands, as does the f64 variant below.
int warp_affine_arm_f32(void* src, void* M, void* dst, const qvivs_alg_utils_warp_param_tag* ctrl) {
  return warp_arm::Driver<float>(src, M, dst, ctrl, QVOP_MATRIX_32FC1);
}

int warp_affine_arm_f64(void* src, void* M, void* dst, const qvivs_alg_utils_warp_param_tag* ctrl) {
  return warp_arm::Driver<double>(src, M, dst, ctrl, QVOP_MATRIX_64FC1);
}

// Returns -2 if a source is neither 8UC1 nor 8UC3 and -1 if a pair is not servable. Both checks
// cover the whole list before the first warp, so a list refused here has no destination written.
int32_t WarpAffine_arm(IAlgUtils& /*self*/, void* const* src, uint32_t num, void* const* M,
                       void** dst, const qvivs_alg_utils_warp_param_tag* ctrl) {
  if (num == 0) return 0;
  for (uint32_t i = 0; i < num; ++i) {
    const int type = QVOP_Matrix_Type(src[i]);
    if (type != QVOP_MATRIX_8UC1 && type != QVOP_MATRIX_8UC3) return -2;
  }
  for (uint32_t i = 0; i < num; ++i)
    if (!warp_arm::Servable(src[i], M[i], ctrl->flags)) return -1;
  for (uint32_t i = 0; i < num; ++i) {
    if (QVOP_Matrix_Type(M[i]) == QVOP_MATRIX_64FC1)
      warp_affine_arm_f64(src[i], M[i], dst[i], ctrl);
    else
      warp_affine_arm_f32(src[i], M[i], dst[i], ctrl);
  }
  return 0;
}

}  // namespace algutils
