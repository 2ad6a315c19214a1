// Element-type conversion between matrices, the portable way: one value at a
// time, any steps on either side, saturation into integer types, rounding
// of halves away from zero, and half precision through binary16.
//
// Element types are the eight base codes of QVOP_MATRIX_* in code order
// (uint8_t, int8_t, uint16_t, int16_t, int32_t, float, double, binary16);
// the templates below are instantiated for those types only. A factor is
// 2^(Qd - Qs) of the two fixed-point positions; it counts as 1 within
// 0.00001.
//
// The functions trust what the operation's checks guarantee: valid matrices
// of equal dimension counts (1 to 5), dimension 0 active from 0 over the
// same length in both, every other dimension whole and of equal size, and
// CPU access declared. What they test themselves is listed per function.
// They keep no state, allocate nothing and may run on several threads for
// different matrices.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "algutils/binary16.h"
#include "qvop_matrix.h"

namespace algutils {

// The fixed-point factor 2^(Qd - Qs) of two element-type codes, in single
// precision; 0 when it lies below the float range. Shared by every unit's
// conversion.
float data_type_convert_fixed_point_factor(int src_code, int dst_code);

// ---- Multi-channel kernels -------------------------------------------------
// Walk source and destination from `depth` to `last_depth` (the caller
// passes 0 and ndims - 1 and the first-element addresses), counts from the
// source, every channel of the source's element converted, channels
// fastest. Return 0; -1 when the source's dimension 0 is not active from 0;
// -2 when the destination's element holds fewer channels than the source's.
// Either refusal comes before anything is written.

// Equal codes, factor 1: the bits are copied.
template <typename S>
int data_type_convert_cn_scale1_one_template(qvop_matrix_t src, int depth, int last_depth,
                                             const void* src_ptr, void* dst_ptr, qvop_matrix_t dst);
// Factor 1: saturating, rounding conversion of S to D.
template <typename S, typename D>
int data_type_convert_cn_scale1(qvop_matrix_t src, int depth, int last_depth, const void* src_ptr,
                                void* dst_ptr, qvop_matrix_t dst);
// Equal codes, value times `factor`, rounded and saturated into S.
template <typename S>
int data_type_convert_cn_one_template(qvop_matrix_t src, int depth, int last_depth,
                                      const void* src_ptr, float factor, void* dst_ptr,
                                      qvop_matrix_t dst);
// Value times `factor` (single precision; double for 64F sources), rounded
// and saturated into D.
template <typename S, typename D>
int data_type_convert_cn(qvop_matrix_t src, int depth, int last_depth, const void* src_ptr,
                         float factor, void* dst_ptr, qvop_matrix_t dst);

// Copies a 4-dimensional 32F matrix by index: counts from the destination
// (dimension 0 its active length), positions from each side's steps. 0; -1
// when the destination's dimension 0 is not active from 0 or an address
// cannot be had, nothing written then.
int data_type_convert_c1_scale1_32f_4d(qvop_matrix_t src, qvop_matrix_t dst);

// ---- Per-source-type conversion on the fixed-point road ------------------
// Source element T, destination element Y.

// Dispatches on the destination base code `dst_type` (0..7). -3 with
// "invalid dst data type: %d.\n" for any other code; else the converter's
// result.
template <typename T>
int data_type_convert_srcT_dstp(qvop_matrix_t src, qvop_matrix_t dst, int dst_type, float factor);

// Chooses by channel count, factor and whole type codes between the
// multi-channel kernels and the single-channel forms. Returns their result;
// -1 (nothing written) when a first-element address cannot be had.
template <typename T, typename Y>
int data_type_convert_srcT_dstY(qvop_matrix_t src, qvop_matrix_t dst, float factor);

// Single-channel forms: one value per element, counts from the destination
// (dimension 0 its active length), the size and step arrays read once. The
// other channels of a wider destination element are left alone. 0; -1 when
// the destination's dimension 0 is not active from 0 or an address cannot
// be had, nothing written then.
//
// Equal codes, factor 1: the bits are copied.
template <typename T>
int data_type_convert_c1_scale1_one_template(qvop_matrix_t src, qvop_matrix_t dst);
// Equal codes: value times `factor`, rounded and saturated into T.
template <typename T>
int data_type_convert_c1_one_template(qvop_matrix_t src, qvop_matrix_t dst, float factor);
// Factor 1: saturating conversion of T to Y (as the multi-channel rule).
template <typename T, typename Y>
int data_type_convert_c1_scale1(qvop_matrix_t src, qvop_matrix_t dst);
// Value times `factor`: integer sources are multiplied in single precision
// and truncated toward zero into integer destinations; floating sources
// round halves away from zero (64F in double precision).
template <typename T, typename Y>
int data_type_convert_c1(qvop_matrix_t src, qvop_matrix_t dst, float factor);

// ---- Source dispatch and the plain unit's kernel ---------------------------

// Dispatches on the source base code `src_type` (0..7) to the per-source
// converter. -3 with "invalid src data type: %d.\n" for any other code.
int data_type_convert_srcp_dstp(qvop_matrix_t src, uint32_t src_type, qvop_matrix_t dst,
                                uint32_t dst_type, float factor);

// ---- The quantising road: v / scale + bias ---------------------------------
// Each value becomes v x (1 / scale) + bias in one fused multiply-add (in
// double precision for 64F sources), then is stored rounded and saturated
// as on the scaled road. The fixed-point positions play no part.

// Dispatches on the source base code. -3 with "invalid src data type: %d.\n"
// for a code above 7.
int data_type_convert_srcp_dstp_ext(qvop_matrix_t src, uint32_t src_type, qvop_matrix_t dst,
                                    uint32_t dst_type, float scale, float bias);
// Dispatches on the destination base code. -3 with "invalid dst data type:
// %d.\n" for a code above 7.
template <typename S>
int data_type_convert_srcT_dstp_ext(qvop_matrix_t src, qvop_matrix_t dst, uint32_t dst_type,
                                    float scale, float bias);
// One pair: the reciprocal of `scale` once, then the walk. -1 (nothing
// written) when a first-element address cannot be had.
template <typename S, typename D>
int data_type_convert_srcT_dstY_ext(qvop_matrix_t src, qvop_matrix_t dst, float scale, float bias);
// The walk of the multi-channel kernels with the quantising rule; the same
// results and refusals.
template <typename S, typename D>
int data_type_convert_ext_nd(qvop_matrix_t src, int depth, int last_depth, const void* src_ptr,
                             float inv, float bias, void* dst_ptr, qvop_matrix_t dst);

// Equal codes over the same first element with the same steps: converting
// the item would change nothing, so it is skipped.
bool data_type_convert_is_own_result(qvop_matrix_t src, qvop_matrix_t dst, int src_code,
                                     int dst_code);

// The plain unit's DataTypeConvert: each pair on the fixed-point road, or on
// the quantising road when the destination carries a scale or bias. A
// failed item does not stop the others; the result is the first failing
// item's code (0 when none failed). An unreadable scale and bias stops the
// walk at once with the read's code; a source that carries a scale or bias
// stops it with -1. Runs on any unit; `self` is not used.
int32_t DataTypeConvert_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst);

}  // namespace algutils
