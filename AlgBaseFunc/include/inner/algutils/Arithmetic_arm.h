// Element-wise arithmetic of the NEON unit over lists of 2-D matrix triples
// of one integer element type (8U, 8S, 16U, 16S, 32S): saturating add and
// subtract, the weighted sum, the absolute difference and bitwise AND / OR
// in 128-bit vector steps, the leftover columns of each row one element at
// a time with the same results. What it does not serve it declines (-1) and
// the dispatch hands the whole list to the next unit, in the end the plain
// kernel (Arithmetic_c.h).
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
// allowed when the destination is one of the sources). Declines with -1:
// mode 10 at once, touching nothing; at the first triple that has it, a
// type other than the five, a mode other than 0, 1, 2, 3, 6, 7, a column
// step other than the element size, a row step or address off the
// element's alignment, or a destination that partly overlaps a source
// (earlier triples stay written). A failed access declaration returns its
// code. 0 when every triple was computed; count 0 gives 0. Logs nothing;
// `self` is not used. No state, no lock.
int32_t Arithmetic_arm(IAlgUtils& self, void* const* src1, void* const* src2, uint32_t num,
                       void** dst, const qvivs_alg_utils_arithmetic_param_tag* ctrl);

}  // namespace algutils
