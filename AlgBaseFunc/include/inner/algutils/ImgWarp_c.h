// The plain unit's affine warp, and the coefficient extraction that the
// NEON unit's warp shares with it.
#pragma once

#include <math.h>
#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_geometry.h"

namespace algutils {

// Warps each src[i] into dst[i] through M[i] (see the operation's header)
// with bilinear sampling on 1/32-pixel positions, tile by tile (32 x 32).
// Sources of 8UC1..8UC4, 32FC1 or 32FC3: any other type anywhere in the
// list logs "support datatype ..." under "WarpAffine" and returns -2 with
// nothing written; else 0. Works on the caller's stack only; `self` is not
// used.
int32_t WarpAffine_c(IAlgUtils& self, void* const* src, uint32_t num, void* const* M, void** dst,
                     const qvivs_alg_utils_warp_param_tag* ctrl);

// The six coefficients c0..c5 that map a destination pixel (x, y) to the
// source position (c0 x + c1 y + c2, c3 x + c4 y + c5), from a 32F (f32)
// or 64F (f64) matrix M: point pairs (3 x 4, WARP_MATRIX_3X4) solved in
// double precision, a 2 x 3 matrix taken as it is (WARP_INVERSE_MAP) or
// inverted (determinant 0 gives zeros). 0, or -1 when M's shape or type
// does not fit `flags`. Declares read access to M.
int get_affine_coeffs_f32(void* M, float* coeffs, uint32_t flags);
int get_affine_coeffs_f64(void* M, double* coeffs, uint32_t flags);

// The warp's fixed point: positions in 1/32 pixel, built from 1/1024-unit
// terms. Terms are held within +-2^29 (NaN taken as the low end), so that
// the sum of a column and a row term never overflows; such positions lie
// far outside any source.
constexpr int32_t kWarpTermLimit = 1 << 29;

inline int32_t WarpTerm(float value) {
  const float rounded = roundf(value);
  if (!(rounded >= -static_cast<float>(kWarpTermLimit))) return -kWarpTermLimit;
  if (rounded > static_cast<float>(kWarpTermLimit)) return kWarpTermLimit;
  return static_cast<int32_t>(rounded);
}
inline int32_t WarpTerm(double value) {
  const double rounded = round(value);
  if (!(rounded >= -static_cast<double>(kWarpTermLimit))) return -kWarpTermLimit;
  if (rounded > static_cast<double>(kWarpTermLimit)) return kWarpTermLimit;
  return static_cast<int32_t>(rounded);
}

// Column term of destination column x: (c * x) * 1024 to the nearest.
inline int32_t WarpColumnTerm(float c, int x) {
  return WarpTerm(c * static_cast<float>(x) * 1024.0f);
}
inline int32_t WarpColumnTerm(double c, int x) {
  return WarpTerm(c * static_cast<double>(x) * 1024.0);
}
// Row term of destination row y, with the half unit of the final shift.
inline int32_t WarpRowTerm(float c, float offset, int y) {
  return WarpTerm(fmaf(c, static_cast<float>(y), offset) * 1024.0f) + 16;
}
inline int32_t WarpRowTerm(double c, double offset, int y) {
  return WarpTerm(fma(c, static_cast<double>(y), offset) * 1024.0) + 16;
}

// The constant border's byte of one channel: the value toward zero as an
// unsigned 32-bit integer (negative and NaN 0, 2^32 and above 2^32 - 1),
// its low eight bits; 300.0 gives 44.
inline uint8_t WarpBorderByte(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return 0xFF;
  return static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFu);
}

}  // namespace algutils
