// The plain unit's element-wise arithmetic over lists of 2-D matrix triples.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_arith.h"

namespace algutils {

// For each triple i: dst[i] = mode(src1[i], src2[i]) element by element over
// the rows and columns of src1[i], each matrix addressed with its own steps
// (in place allowed). Element types 8U, 8S, 16U, 16S, 32S, 32F (one
// channel, Q 0); ABS converts into the destination's type. A refused triple
// (-2 after its log line; ABS with a type it does not convert: -1, silent)
// leaves its destination unchanged and the others are still computed; the
// result is the first refused triple's code, else 0. Trusts the public
// checks; `self` is not used. No state, no lock.
int32_t Arithmetic_c(IAlgUtils& self, void* const* src1, void* const* src2, uint32_t num,
                     void** dst, const qvivs_alg_utils_arithmetic_param_tag* ctrl);

}  // namespace algutils
