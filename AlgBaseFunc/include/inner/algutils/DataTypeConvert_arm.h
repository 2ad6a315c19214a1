// Element-type conversion on the NEON unit: the six types 8U, 8S, 16U,
// 16S, 32S and 32F into one another without quantisation, through the NEON
// arithmetic kit on the largest 2-D blocks the layouts allow; integers
// into 32F with a destination scale (bias 0) in its own vector loop. A request
// with an item it does not serve it declines before converting anything,
// and the dispatch hands the whole request to the next unit (in the end
// the plain kernel, DataTypeConvert_c.h).
//
// Against the plain kernel: fractions are truncated toward zero where the
// plain kernel rounds floating sources, and the innermost dimension must be
// dense on both sides.
//
// The functions keep no state and may run on several threads for
// different matrices; they log nothing.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvop_matrix.h"

namespace algutils {

// Dimensions a matrix can have: the walk keeps its tables in arrays of
// this many entries, so a call takes no memory.
constexpr int kDataTypeConvertArmMaxDims = 5;

// Folds each dimension j into the one before it where both matrices store
// it contiguously inside that one, then counts the last merged dimension in
// elements (times `channels`). The three tables, `n` entries each
// (outermost first), come back with the merged dimensions in their first
// entries; returns how many. 0, the tables untouched, when `n` is not 1 to
// kDataTypeConvertArmMaxDims.
int data_type_convert_arm_merge_dims(int32_t* sizes, int32_t* src_steps, int32_t* dst_steps, int n,
                                     int channels);

// Converts every block below dimension `depth` (merged tables; `last` the
// last index): the last two dimensions make one kit block of width
// sizes[last] and height sizes[last - 1]; a single dimension is one row.
// Factor exactly 1: equal types copy the rows, others take the kit's
// conversion; any other factor the kit's scaled conversion (alpha factor,
// beta 0). T and Y are among the six types.
template <typename T, typename Y>
void data_type_convert_arm_blocks(const uint8_t* src, uint8_t* dst, const int32_t* sizes,
                                  const int32_t* src_steps, float factor, const int32_t* dst_steps,
                                  int depth, int last);

// One item of source element T and destination element Y. 0; -1 when the
// item has more than kDataTypeConvertArmMaxDims dimensions, when the
// innermost dimension is not dense in either matrix, when the source's
// dimension 0 is not active from 0 or an address cannot be had (nothing
// written then).
template <typename T, typename Y>
int data_type_convert_arm_srcT_dstY(qvop_matrix_t src, qvop_matrix_t dst, float factor);

// One item of integer elements T (8U to 32S) into 32F under a destination
// scale with bias 0, `inv` its reciprocal (a normal float): v x inv + 0 per
// element, the plain kernel's quantising rule bit for bit. Refusals as
// data_type_convert_arm_srcT_dstY.
template <typename T>
int data_type_convert_arm_scaled_to_32f(qvop_matrix_t src, qvop_matrix_t dst, float inv);

// The NEON unit's DataTypeConvert. Per item: the same matrix, or equal
// codes over the same first element with the same steps, is skipped; else
// the access is declared and the item looked at. The whole request is
// declined, nothing converted, with the first item's refusal: a failed
// declaration's or scale read's code, -1 for a source scale or bias or a
// layout the pair conversion cannot walk, -3 for a destination scale or
// bias other than an integer-to-32F scale with bias 0 and a normal
// reciprocal, or a 64F, 16F or invalid base type. 0 when every item was served.
int32_t DataTypeConvert_arm(IAlgUtils& self, void* const* src, uint32_t num, void** dst);

}  // namespace algutils
