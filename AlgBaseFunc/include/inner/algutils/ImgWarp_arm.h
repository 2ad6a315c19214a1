// The NEON unit's affine warp of 8UC1 and 8UC3 images: the plain unit's
// fixed point (1/32 pixel, 10-bit weights) in blocks of 32 x 32, blocks
// wholly outside or inside the source taken without per-tap tests, and
// whole-pixel translations inside the source copied by rows.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_geometry.h"

namespace algutils {

// Warps each src[i] into dst[i] through M[i] with the plain unit's results,
// byte for byte. -2 when a source is not 8UC1 or 8UC3; -1 when a source is
// narrower or lower than 2 or wider or higher than 32767 pixels, a source
// step exceeds 32767 bytes or a pair's coefficients are not finite (the
// plain unit then warps the request); either before any pair is written.
// Else 0. Works on the caller's stack only; `self` is not used.
int32_t WarpAffine_arm(IAlgUtils& self, void* const* src, uint32_t num, void* const* M, void** dst,
                       const qvivs_alg_utils_warp_param_tag* ctrl);

// One pair, coefficients of the matrix's precision; -1 when M is of the
// other precision or of a shape the flags do not name.
int warp_affine_arm_f32(void* src, void* M, void* dst, const qvivs_alg_utils_warp_param_tag* ctrl);
int warp_affine_arm_f64(void* src, void* M, void* dst, const qvivs_alg_utils_warp_param_tag* ctrl);

// The kernels: source and destination address, columns, rows, row step in
// bytes; coefficients c0..c5; flags, border type, border values.
void warp_affine_bilinear_8uc1_f32(const uint8_t* src, int src_cols, int src_rows, int src_step,
                                   uint8_t* dst, int dst_cols, int dst_rows, int dst_step,
                                   const float* c, uint32_t flags, int border_type,
                                   const double* border_values);
void warp_affine_bilinear_8uc3_f32(const uint8_t* src, int src_cols, int src_rows, int src_step,
                                   uint8_t* dst, int dst_cols, int dst_rows, int dst_step,
                                   const float* c, uint32_t flags, int border_type,
                                   const double* border_values);
void warp_affine_bilinear_8uc1_f64(const uint8_t* src, int src_cols, int src_rows, int src_step,
                                   uint8_t* dst, int dst_cols, int dst_rows, int dst_step,
                                   const double* c, uint32_t flags, int border_type,
                                   const double* border_values);
void warp_affine_bilinear_8uc3_f64(const uint8_t* src, int src_cols, int src_rows, int src_step,
                                   uint8_t* dst, int dst_cols, int dst_rows, int dst_step,
                                   const double* c, uint32_t flags, int border_type,
                                   const double* border_values);

}  // namespace algutils
