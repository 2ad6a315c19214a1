// Element-wise arithmetic of the NEON unit over lists of 2-D matrix triples
// of one integer element type (8U, 8S, 16U, 16S, 32S): saturating add and
// subtract, the weighted sum, the absolute difference and bitwise AND / OR
// in 128-bit vector steps, the leftover columns of each row one element at
// a time with the same results. A list with a triple it does not serve it
// declines (-1) before writing anything, and the dispatch hands the whole
// list to the next unit, in the end the plain kernel (Arithmetic_c.h).
//
// Against the plain kernel: the 8-bit weighted sum rounds its products
// before the sum in the vector steps (the plain kernel fuses them), so a
// result may lie 1 from the plain one there; everything else is equal.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_arith.h"

namespace algutils {

// For each triple i in order: dst[i] = mode(src1[i], src2[i]) over the rows
// and columns of src1[i], each matrix with its own row step (in place
// allowed when the destination is one of the sources). Every triple is
// declared and looked at first; the whole list is declined with -1, nothing
// written, for mode 10, a mode other than 0, 1, 2, 3, 6, 7, or a triple
// with a type other than the five, a column step other than the element
// size, a row step or address off the element's alignment, or a
// destination that partly overlaps a source. A failed access declaration
// returns its code, nothing written either. 0 when every triple was
// computed; count 0 gives 0. Logs nothing; `self` is not used. No state,
// no lock.
int32_t Arithmetic_arm(IAlgUtils& self, void* const* src1, void* const* src2, uint32_t num,
                       void** dst, const qvivs_alg_utils_arithmetic_param_tag* ctrl);

}  // namespace algutils
