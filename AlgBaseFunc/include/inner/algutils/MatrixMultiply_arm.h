// The NEON unit's batched matrix product C = alpha op(A) op(B) + beta C:
// single-precision products on the GEMM library (ArmGemm.h), the scaling
// by alpha and beta on the NEON arithmetic kit, and every item the library
// does not take on the plain kernel in one call.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_arith.h"

namespace algutils {

// max(numA, numB) products; a list of one A (or B) serves every product.
// Every item is declared and placed before any C is written: on the
// library when A, B and C are all 32F, each with dense columns, row steps
// and addresses on a float's alignment; on the plain kernel when it
// computes the type triple and every operand has host memory (8S products
// included: the library has no integer GEMM). A list with a failed
// declaration or an item neither computes is declined, -1, nothing
// written. On the library the product goes straight into C when beta is 0
// (C is not read), else into a temporary. C is written over the active
// rows of its dimension 0, A read from the active start of its M
// dimension. The items left (and any the library turns down) go to the
// plain kernel of the kernel table in one call with equal A and B counts.
// Returns 0 when the library served every item, else the plain kernel's
// result. Not reentrant on one unit (the plain kernel's scratch).
int32_t AlgUtilsMatrixMultiply_arm(IAlgUtils& self, void* const* matA, uint32_t numA,
                                   void* const* matB, uint32_t numB, void** matC,
                                   const qvivs_alg_utils_matrix_multiply_param_tag* ctrl);

}  // namespace algutils
