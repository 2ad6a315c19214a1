// The NEON unit's arg-max of 32F tensors: positions side by side in the
// lanes (eight into 8U indexes, four into 32S), or, with the axis last and
// 32S indexes, four lanes along each row. What the routines would read out
// of order it declines, and the plain unit serves it (ArgMax_c.h).
//
// Against the plain kernel: equal, except in the row form, whose lane
// reduction lets the highest lane win among equal maxima (and treats NaN
// by lanes).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "algutils/IAlgUtils.h"

namespace algutils {

// Slice `outer` of a [count][size_in] block of floats (the source advanced
// by outer x src_outer_step floats, the destination by outer x
// dst_outer_step bytes): dst[j] = the first k with the largest
// src[k x size_in + j], 8 positions at a time. -1 after "error src size_in
// %d is not a multiple of 8 has not arm opt\n" when size_in is not a
// multiple of 8; else 0. count is 1..255.
int32_t argmax_fp32_u8_opt(const float* src, uint8_t* dst, int32_t size_in, int32_t count,
                           int32_t outer, ptrdiff_t src_outer_step, ptrdiff_t dst_outer_step);

// The same into 32S indexes, 4 positions at a time, one [count][size_in]
// block; -1 after "error src size_in %d is not a multiple of 4 has not arm
// opt\n".
int32_t argmax_fp32_s32_opt(const float* src, int32_t* dst, int32_t size_in, int32_t count);

// `rows` contiguous rows of count floats: dst[r] = the index of the row's
// largest value, lane l scanning elements l, l + 4, ...; among lanes with
// equal maxima the highest lane's index. -1 after "error src size %d is not
// a multiple of 8 has not arm opt\n" when count is not a multiple of 4.
int32_t argmax_fp32_s32_opt_axis(const float* src, int32_t* dst, int32_t rows, int32_t count);

// Per pair: 32F source, 8U or 32S destination of one dimension fewer. -3
// (logged) for another type; -1 (logged) for an 8U destination with the
// axis last or sizes off the routines' widths; -1 (silent) where a routine
// would read out of order: a dimension above 1 ahead of the axis (except
// dimension 0 with axis 1 into 8U, and the row form), or matrices not
// dense beyond dimension 0. Every pair is looked at before any is written:
// the first refusing pair's status is returned with nothing written, else
// every pair is reduced and 0 returned. `self` is not used; no state.
int32_t ArgMax_arm(IAlgUtils& self, void* const* src, uint32_t num, void** dst, uint32_t axis);

}  // namespace algutils
