// The plain unit's batched matrix product C = alpha op(A) op(B) + beta C.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_arith.h"

namespace algutils {

// max(numA, numB) products; a list of one A (or B) serves every product.
// Types (A, B, C): (32F, 32F, 32F) with one fused multiply-add per term in
// ascending k; (8S, 8S, 8S) and (8S, 8S, 32S) with exact integer products
// summed in single precision, rounded halves away from zero and saturated.
// C is written over the active rows of its dimension 0, A read from the
// active start of its M dimension. An unsupported type triple (logged
// "Data type not supported: %d %d %d\n") or an item without host memory
// leaves that C unchanged, the other items are computed, and the result is
// -1; else 0. Uses the unit's host scratch (one row of C); not reentrant on
// one unit. The NEON unit hands it the items it leaves.
int32_t MatrixMultiply_c(IAlgUtils& self, void* const* matA, uint32_t numA, void* const* matB,
                         uint32_t numB, void** matC,
                         const qvivs_alg_utils_matrix_multiply_param_tag* ctrl);

}  // namespace algutils
