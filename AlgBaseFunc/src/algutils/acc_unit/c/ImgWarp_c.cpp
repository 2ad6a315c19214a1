// Affine warp of the plain unit (see ImgWarp_c.h).
#include "algutils/ImgWarp_c.h"

#include <stddef.h>
#include <string.h>

#include <Eigen/Dense>
#include <algorithm>

#include "alg_module_log.h"
#include "algutils/fma_clones.h"
#include "qvop_matrix.h"

namespace algutils {

namespace warp_plain {

// Warps matrices by an affine map, walking the destination and blending four source taps for each
// pixel. WarpAffine_c first checks the source types; WarpOne then gets six destination-to-source
// coefficients from GetCoeffs in the precision of M, picks a kernel with KernelOf and runs it.
// WarpKernel works in tiles of this many pixels a side, adding a column term and a row term in
// fixed point to find each source position. Positions are cut to 1/32 pixel, so the blend weights
// are integers that sum to 1024.
constexpr int kTile = 32;

// Elements by value through byte addresses: a row step need not keep float
// rows aligned, and a T* to such a row would let the compiler use a load
// that needs the alignment (VLDR faults on ARMv7).
template <typename T>
inline T Load(const uint8_t* row, int index) {
  T value;
  memcpy(&value, row + static_cast<ptrdiff_t>(index) * static_cast<ptrdiff_t>(sizeof(T)),
         sizeof(T));
  return value;
}
template <typename T>
inline void Store(uint8_t* row, int index, T value) {
  memcpy(row + static_cast<ptrdiff_t>(index) * static_cast<ptrdiff_t>(sizeof(T)), &value,
         sizeof(T));
}

// The element a destination pixel gets from its four taps and integer
// weights (w00 + w01 + w10 + w11 = 1024).
inline uint8_t Blend(uint8_t p00, uint8_t p01, uint8_t p10, uint8_t p11, int w00, int w01, int w10,
                     int w11) {
  // Adding 512 before the shift by 10 rounds to nearest. With all four taps at 255 the sum is
  // 261120 + 512 = 261632, which shifts down to 255, so the cast cannot wrap.
  return static_cast<uint8_t>((w00 * p00 + w01 * p01 + w10 * p10 + w11 * p11 + 512) >> 10);
}
inline float Blend(float p00, float p01, float p10, float p11, int w00, int w01, int w10, int w11) {
  // The first product is rounded on its own and the other three are fused into the sum, so
  // changing the order of these steps can change the last bits of the result.
  float sum = static_cast<float>(w01) * p01;
  sum = fmaf(static_cast<float>(w00), p00, sum);
  sum = fmaf(static_cast<float>(w10), p10, sum);
  sum = fmaf(static_cast<float>(w11), p11, sum);
  return sum * (1.0f / 1024.0f);
}

inline void BorderPixel(const double* values, int channels, uint8_t* out) {
  for (int k = 0; k < channels; ++k) out[k] = WarpBorderByte(values[k]);
}
inline void BorderPixel(const double* values, int channels, float* out) {
  for (int k = 0; k < channels; ++k) out[k] = static_cast<float>(values[k]);
}

// One tile-by-tile warp of an element type T with CN channels and
// coefficients of precision C. Inlined into the float kernels' clones below.
template <typename T, int CN, typename C>
inline __attribute__((always_inline)) void WarpKernel(
    const uint8_t* src, int src_cols, int src_rows, ptrdiff_t src_step, uint8_t* dst, int dst_cols,
    int dst_rows, ptrdiff_t dst_step, const C* c, int border_type, const double* border_values) {
  // Holds one border pixel; four elements are enough because KernelOf offers no kernel with more
  // than 4 channels.
  T border[4] = {};
  if (border_type == QVIVS_ALG_UTILS_BORDER_CONSTANT) BorderPixel(border_values, CN, border);
  // Limits in 1/32 pixel, 64-bit so that no source size overflows them.
  const int64_t last_x = 32 * static_cast<int64_t>(src_cols - 1);
  const int64_t last_y = 32 * static_cast<int64_t>(src_rows - 1);
  // Left column of the last pair of neighbours, held at 0 for a source one column wide. Clamped
  // positions use it so that they still have a cell to blend in.
  const int cell_x = std::max(src_cols - 2, 0);
  const int cell_y = std::max(src_rows - 2, 0);
  int32_t column_x[kTile];
  int32_t column_y[kTile];
  const uint8_t* const border_bytes = reinterpret_cast<const uint8_t*>(border);
  const auto row_of = [&](int y) { return src + static_cast<ptrdiff_t>(y) * src_step; };
  for (int ty = 0; ty < dst_rows; ty += kTile) {
    const int th = std::min(kTile, dst_rows - ty);
    for (int tx = 0; tx < dst_cols; tx += kTile) {
      const int tw = std::min(kTile, dst_cols - tx);
      for (int i = 0; i < tw; ++i) {
        // The column part of the map does not depend on y, so it is worked out once per tile and
        // reused for each of the tile's rows.
        column_x[i] = WarpColumnTerm(c[0], tx + i);
        column_y[i] = WarpColumnTerm(c[3], tx + i);
      }
      for (int y = ty; y < ty + th; ++y) {
        const int32_t row_x = WarpRowTerm(c[1], c[2], y);
        const int32_t row_y = WarpRowTerm(c[4], c[5], y);
        uint8_t* const out_row = dst + static_cast<ptrdiff_t>(y) * dst_step;
        for (int i = 0; i < tw; ++i) {
          const int out = (tx + i) * CN;
          // The summed terms carry 10 fractional bits and the shift leaves 5. A sum of 2608 gives
          // X = 81, which splits into column 2 and fraction 17, that is 2 + 17/32.
          const int32_t X = (column_x[i] + row_x) >> 5;
          const int32_t Y = (column_y[i] + row_y) >> 5;
          if (border_type == QVIVS_ALG_UTILS_BORDER_CONSTANT) {
            // The shift rounds down for negative positions too, and the mask below agrees with it:
            // X = -1 gives x0 = -1 and wx = 31, so column 0 gets 31/32 of the horizontal weight
            // and the border the rest.
            const int32_t x0 = X >> 5;
            const int32_t y0 = Y >> 5;
            const int wx = X & 31;
            const int wy = Y & 31;
            const int w00 = (32 - wx) * (32 - wy), w01 = wx * (32 - wy);
            const int w10 = (32 - wx) * wy, w11 = wx * wy;
            // Most pixels have all four taps inside: no border selection.
            if (x0 >= 0 && y0 >= 0 && x0 < src_cols - 1 && y0 < src_rows - 1) {
              const uint8_t* top = row_of(y0);
              const uint8_t* bottom = row_of(y0 + 1);
              for (int k = 0; k < CN; ++k)
                Store<T>(out_row, out + k,
                         Blend(Load<T>(top, x0 * CN + k), Load<T>(top, (x0 + 1) * CN + k),
                               Load<T>(bottom, x0 * CN + k), Load<T>(bottom, (x0 + 1) * CN + k),
                               w00, w01, w10, w11));
              continue;
            }
            const bool in_x0 = x0 >= 0 && x0 < src_cols;
            const bool in_x1 = x0 + 1 >= 0 && x0 + 1 < src_cols;
            const bool in_y0 = y0 >= 0 && y0 < src_rows;
            const bool in_y1 = y0 + 1 >= 0 && y0 + 1 < src_rows;
            // Each tap: its row and the element index of its first channel.
            const uint8_t* top = in_y0 ? row_of(y0) : nullptr;
            const uint8_t* bottom = in_y1 ? row_of(y0 + 1) : nullptr;
            // A tap outside the source reads the border array from index 0 instead, so one blend
            // serves both cases and edge pixels fade into the border value. Pointer and index must
            // switch on the same condition, or a source index would be applied to the small border
            // array.
            const uint8_t* r00 = in_y0 && in_x0 ? top : border_bytes;
            const uint8_t* r01 = in_y0 && in_x1 ? top : border_bytes;
            const uint8_t* r10 = in_y1 && in_x0 ? bottom : border_bytes;
            const uint8_t* r11 = in_y1 && in_x1 ? bottom : border_bytes;
            const int i00 = in_y0 && in_x0 ? x0 * CN : 0;
            const int i01 = in_y0 && in_x1 ? (x0 + 1) * CN : 0;
            const int i10 = in_y1 && in_x0 ? x0 * CN : 0;
            const int i11 = in_y1 && in_x1 ? (x0 + 1) * CN : 0;
            for (int k = 0; k < CN; ++k)
              Store<T>(out_row, out + k,
                       Blend(Load<T>(r00, i00 + k), Load<T>(r01, i01 + k), Load<T>(r10, i10 + k),
                             Load<T>(r11, i11 + k), w00, w01, w10, w11));
          } else {
            // Border types other than constant all repeat the edge: the position is clamped to the
            // first and last pixel before its cell is chosen.
            const int32_t Xc = static_cast<int32_t>(std::min<int64_t>(std::max(X, 0), last_x));
            const int32_t Yc = static_cast<int32_t>(std::min<int64_t>(std::max(Y, 0), last_y));
            const int xi = std::min(Xc >> 5, cell_x);
            const int yi = std::min(Yc >> 5, cell_y);
            // Measured from the cell rather than masked, so it can reach 32. With 5 columns last_x
            // is 128 and cell_x is 3: Xc = 128 gives xi = 3 and wx = 128 - 96 = 32, which puts the
            // whole horizontal weight on column 4.
            const int wx = Xc - 32 * xi;
            const int wy = Yc - 32 * yi;
            // A one-pixel source has no second column (row): its weight is 0.
            const int xr = std::min(xi + 1, src_cols - 1);
            const int yb = std::min(yi + 1, src_rows - 1);
            const uint8_t* top = row_of(yi);
            const uint8_t* bottom = row_of(yb);
            const int w00 = (32 - wx) * (32 - wy), w01 = wx * (32 - wy);
            const int w10 = (32 - wx) * wy, w11 = wx * wy;
            for (int k = 0; k < CN; ++k)
              Store<T>(out_row, out + k,
                       Blend(Load<T>(top, xi * CN + k), Load<T>(top, xr * CN + k),
                             Load<T>(bottom, xi * CN + k), Load<T>(bottom, xr * CN + k), w00, w01,
                             w10, w11));
          }
        }
      }
    }
  }
}

template <typename C>
using KernelFn = void (*)(const uint8_t*, int, int, ptrdiff_t, uint8_t*, int, int, ptrdiff_t,
                          const C*, int, const double*);

// The float kernels blend with fused multiply-adds; their own functions so
// that each can be cloned for processors with the instruction.
#define WARP_FLOAT_KERNEL(name, CN, C)                                                             \
  ALG_FMA_CLONES void name(const uint8_t* src, int src_cols, int src_rows, ptrdiff_t src_step,     \
                           uint8_t* dst, int dst_cols, int dst_rows, ptrdiff_t dst_step,           \
                           const C* c, int border_type, const double* border_values) {             \
    WarpKernel<float, CN, C>(src, src_cols, src_rows, src_step, dst, dst_cols, dst_rows, dst_step, \
                             c, border_type, border_values);                                       \
  }
WARP_FLOAT_KERNEL(WarpFloat1, 1, float)
WARP_FLOAT_KERNEL(WarpFloat1, 1, double)
WARP_FLOAT_KERNEL(WarpFloat3, 3, float)
WARP_FLOAT_KERNEL(WarpFloat3, 3, double)
#undef WARP_FLOAT_KERNEL

template <typename C>
KernelFn<C> KernelOf(int type) {
  switch (type) {
    case QVOP_MATRIX_8UC1:
      return &WarpKernel<uint8_t, 1, C>;
    case QVOP_MATRIX_8UC2:
      return &WarpKernel<uint8_t, 2, C>;
    case QVOP_MATRIX_8UC3:
      return &WarpKernel<uint8_t, 3, C>;
    case QVOP_MATRIX_8UC4:
      return &WarpKernel<uint8_t, 4, C>;
    case QVOP_MATRIX_32FC1:
      // WarpFloat1 is overloaded on the coefficient type, and the cast selects the version for C.
      return static_cast<KernelFn<C>>(&WarpFloat1);
    case QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_32F, 3):
      return static_cast<KernelFn<C>>(&WarpFloat3);
    // Null tells WarpAffine_c and WarpOne that a type has no kernel. A type added to this switch
    // also belongs in the log text of WarpAffine_c.
    default:
      return nullptr;
  }
}

// Fills coeffs with the map from destination to source pixels, whichever form M has: three point
// pairs, a ready inverse map, or a forward map that is inverted here. The point form wins if both
// flags are set. A wrong type or shape returns -1 with coeffs untouched. The arithmetic is done in
// double and narrowed to C only at the end.
template <typename C>
int GetCoeffs(void* M, C* coeffs, uint32_t flags, int type) {
  // The reads below copy sizeof(C) bytes per element, so the element type has to be settled first.
  if (QVOP_Matrix_Type(M) != type) return -1;
  QVOP_Matrix_Read(M);
  // The caller's row step need not keep the coefficients aligned either.
  const auto at = [M](int r, int col) {
    C value;
    memcpy(&value, QVOP_Matrix_Ptr(M, r, col), sizeof(C));
    return static_cast<double>(value);
  };
  const int rows = QVOP_Matrix_Rows(M);
  const int cols = QVOP_Matrix_Cols(M);
  if ((flags & QVIVS_ALG_UTILS_WARP_MATRIX_3X4) != 0) {
    if (rows != 3 || cols != 4) return -1;
    // Each row of M holds a source point in columns 0 and 1 and its destination point in columns 2
    // and 3. A pair gives one equation for source x (rows 0 to 2) and one for source y (rows 3 to
    // 5), so three pairs fix the six unknowns as long as the destination points are not on one
    // line.
    Eigen::Matrix<double, 6, 6> A = Eigen::Matrix<double, 6, 6>::Zero();
    Eigen::Matrix<double, 6, 1> b;
    for (int i = 0; i < 3; ++i) {
      A(i, 0) = at(i, 2);
      A(i, 1) = at(i, 3);
      A(i, 2) = 1.0;
      A(3 + i, 3) = at(i, 2);
      A(3 + i, 4) = at(i, 3);
      A(3 + i, 5) = 1.0;
      b(i) = at(i, 0);
      b(3 + i) = at(i, 1);
    }
    const Eigen::Matrix<double, 6, 1> solution = A.fullPivLu().solve(b);
    for (int i = 0; i < 6; ++i) coeffs[i] = static_cast<C>(solution(i));
    return 0;
  }
  if (rows != 2 || cols != 3) return -1;
  const double a = at(0, 0), bb = at(0, 1), c = at(0, 2);
  const double d = at(1, 0), e = at(1, 1), f = at(1, 2);
  if ((flags & QVIVS_ALG_UTILS_WARP_INVERSE_MAP) != 0) {
    const double kept[6] = {a, bb, c, d, e, f};
    for (int i = 0; i < 6; ++i) coeffs[i] = static_cast<C>(kept[i]);
    return 0;
  }
  const double det = a * e - bb * d;
  // A singular matrix gets k = 0 instead of a division by zero, which turns all six coefficients
  // of a finite matrix into zero; it is not reported as an error.
  const double k = det != 0.0 ? 1.0 / det : 0.0;
  const double c0 = e * k, c1 = -bb * k, c3 = -d * k, c4 = a * k;
  // The new offsets undo the old ones after the inverse scaling. For a scale of 2 with offsets 10
  // and 4, k is 0.25, c0 and c4 are 0.5 and the offsets become -5 and -2, so destination (10, 4)
  // maps back to source (0, 0).
  const double inverse[6] = {c0, c1, -c0 * c - c1 * f, c3, c4, -c3 * c - c4 * f};
  for (int i = 0; i < 6; ++i) coeffs[i] = static_cast<C>(inverse[i]);
  return 0;
}

// The checks that can fail all come before the kernel runs, so -1 means that no pixel was warped.
// C and m_type must name the same precision, since C decides how the elements of M are read.
template <typename C>
int WarpOne(void* src, void* M, void* dst, const qvivs_alg_utils_warp_param_tag* ctrl, int m_type) {
  if (QVOP_Matrix_Type(M) != m_type) return -1;
  QVOP_Matrix_Read(M);
  QVOP_Matrix_Read(src);
  QVOP_Matrix_Write(dst);
  C coeffs[6];
  if (GetCoeffs<C>(M, coeffs, ctrl->flags, m_type) != 0) return -1;
  const KernelFn<C> kernel = KernelOf<C>(QVOP_Matrix_Type(src));
  if (kernel == nullptr) return -1;
  kernel(static_cast<const uint8_t*>(QVOP_Matrix_Ptr(src, 0, 0)), QVOP_Matrix_Cols(src),
         QVOP_Matrix_Rows(src), QVOP_Matrix_Step(src),
         static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0)), QVOP_Matrix_Cols(dst),
         QVOP_Matrix_Rows(dst), QVOP_Matrix_Step(dst), coeffs, static_cast<int>(ctrl->borderType),
         ctrl->borderValue);
  return 0;
}

}  // namespace warp_plain

// Gives the coefficients without warping. The array needs room for six values, and M must already
// be 32FC1, as a matrix of the other precision is refused rather than converted.
int get_affine_coeffs_f32(void* M, float* coeffs, uint32_t flags) {
  return warp_plain::GetCoeffs<float>(M, coeffs, flags, QVOP_MATRIX_32FC1);
}

int get_affine_coeffs_f64(void* M, double* coeffs, uint32_t flags) {
  return warp_plain::GetCoeffs<double>(M, coeffs, flags, QVOP_MATRIX_64FC1);
}

int32_t WarpAffine_c(IAlgUtils& /*self*/, void* const* src, uint32_t num, void* const* M,
                     void** dst, const qvivs_alg_utils_warp_param_tag* ctrl) {
  // All source types are checked before the first warp, so -2 never leaves a batch half done.
  // Whether a type has a kernel does not depend on the coefficient precision, so asking for float
  // answers for double as well.
  for (uint32_t i = 0; i < num; ++i) {
    const int type = QVOP_Matrix_Type(src[i]);
    if (warp_plain::KernelOf<float>(type) == nullptr) {
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR,
                 "AlgBaseFunc/src/algutils/acc_unit/c/ImgWarp_c", "WarpAffine",
                 "support datatype 8UC1,8UC2,8UC3,8UC4,32FC1,32FC3, current index[%d] datatype is "
                 "%d\n",
                 static_cast<int>(i), type);
      return -2;
    }
  }
  // Each item runs in the precision of its own matrix, so one batch may mix them. A matrix of
  // neither type takes the float path, where WarpOne turns it down. That status is not passed on:
  // the remaining items still run and the call returns 0.
  for (uint32_t i = 0; i < num; ++i) {
    // A matrix that does not fit the flags leaves its destination as it was.
    if (QVOP_Matrix_Type(M[i]) == QVOP_MATRIX_64FC1)
      warp_plain::WarpOne<double>(src[i], M[i], dst[i], ctrl, QVOP_MATRIX_64FC1);
    else
      warp_plain::WarpOne<float>(src[i], M[i], dst[i], ctrl, QVOP_MATRIX_32FC1);
  }
  return 0;
}

}  // namespace algutils
