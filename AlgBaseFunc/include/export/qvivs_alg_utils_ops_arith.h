// Element-wise arithmetic, weighted sums, batched matrix products, softmax,
// axis permutation, arg-max, element-type conversion and CRC32 of the
// algorithm-utility interface.
//
// Results as every algorithm-utility operation: -2 for a failed check
// (logged as "check parameter \"<condition>\" failed!\n" under
// "AlgBaseFunc"), else the dispatch's result: 0 (or the answering unit's
// type when the handle reports unit types), -1 when every unit refused.
// No locks are taken.
#pragma once

#include <stdint.h>

#include "qvop_matrix.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD 0
#define QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADDWEIGHTED 1  // alpha x src1 + beta x src2
#define QVIVS_ALG_UTILS_ARITHMETIC_MODE_SUBTRACT 2
#define QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABSDIFF 3
#define QVIVS_ALG_UTILS_ARITHMETIC_MODE_MULTIPLY 4  // refused
#define QVIVS_ALG_UTILS_ARITHMETIC_MODE_DIVIDE 5    // refused
#define QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITAND 6
#define QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITOR 7
#define QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITXOR 8
#define QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITNOT 9  // src2 may be NULL
#define QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABS 10    // src2 may be NULL; dst type free
#define QVIVS_ALG_UTILS_ARITHMETIC_MODE_ACCPRODUCT 11
#define QVIVS_ALG_UTILS_ARITHMETIC_MODE_NUMBER 12

// Control record of Arithmetic, 48 bytes.
typedef struct qvivs_alg_utils_arithmetic_param_tag {
  int32_t mode;  // 0 to 12, not MULTIPLY or DIVIDE
  float alpha;   // ADDWEIGHTED: in [0, 1], alpha + beta == 1 exactly
  float beta;
  int32_t reserved[9];  // 0
} qvivs_alg_utils_arithmetic_param_tag;

// Control record of WeightedSum, 32 bytes.
typedef struct qvivs_alg_utils_weighted_sum_param_tag {
  int32_t reserved[8];  // 0
} qvivs_alg_utils_weighted_sum_param_tag;

// Control record of MatrixMultiply, 32 bytes:
// C = alpha x op(A) x op(B) + beta x C.
typedef struct qvivs_alg_utils_matrix_multiply_param_tag {
  int32_t transA;  // 0 or 1: use A transposed
  int32_t transB;  // 0 or 1
  float alpha;
  float beta;
  int32_t reserved[4];  // 0
} qvivs_alg_utils_matrix_multiply_param_tag;

// Softmax approximation; a 32-bit value so that any caller value is safe to
// hold and refuse.
typedef int32_t qvivs_alg_utils_softmax_approximate_mode_tag;
#define QVIVS_ALG_UTILS_SOFTMAX_EXACT_EXPF 0
#define QVIVS_ALG_UTILS_SOFTMAX_APPRO_N256 1
#define QVIVS_ALG_UTILS_SOFTMAX_APPRO_POW2 2

// Element-wise operation over num 2-D matrix pairs; src2 may be NULL for
// BITNOT and ABS.
int QVIVS_ALG_Utils_Arithmetic(void* handle, void* const* src1, void* const* src2, uint32_t num,
                               void** dst, const qvivs_alg_utils_arithmetic_param_tag* ctrl);
// dst = sum of weights[i] x src[i] over src_num (1 to 32) 32F matrices whose
// active ranges equal dst's.
int QVIVS_ALG_Utils_WeightedSum(void* handle, void* const* src, uint32_t src_num, void* dst,
                                const float* weights,
                                const qvivs_alg_utils_weighted_sum_param_tag* ctrl);
// C[i] = op(A) x op(B) for max(numA, numB) products; a list of one matrix
// is used for every product.
int QVIVS_ALG_Utils_MatrixMultiply(void* handle, void* const* matA, uint32_t numA,
                                   void* const* matB, uint32_t numB, void** matC,
                                   const qvivs_alg_utils_matrix_multiply_param_tag* ctrl);
// Softmax along axis of num matrices of at most 4 dimensions.
int QVIVS_ALG_Utils_Approximate_SoftMax(void* handle, void* const* src, uint32_t num, void** dst,
                                        int32_t axis,
                                        qvivs_alg_utils_softmax_approximate_mode_tag mode);
// Permutes the axes of num matrices of 4-byte elements; axis holds one
// entry per dimension.
int QVIVS_ALG_Utils_TransPose(void* handle, void* const* src, uint32_t num, void** dst,
                              const uint32_t* axis);
// Index of the largest element along axis; an 8U destination needs an axis
// shorter than 255.
int QVIVS_ALG_Utils_ArgMax(void* handle, void* const* src, uint32_t num, void** dst, uint32_t axis);
// Converts num matrices into the element types of their destinations.
int QVIVS_ALG_Utils_DataTypeConvert(void* handle, void* const* src, uint32_t num, void** dst);
// CRC32 of len bytes (len not 0) into *crc.
int QVIVS_ALG_Utils_CRC32(void* handle, const void* buf, uint32_t len, uint32_t* crc);
int QVIVS_ALG_Utils_CRC32_u64(void* handle, const void* buf, uint64_t len, uint32_t* crc);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(qvivs_alg_utils_arithmetic_param_tag) == 48, "arithmetic size");
static_assert(sizeof(qvivs_alg_utils_weighted_sum_param_tag) == 32, "weighted sum size");
static_assert(sizeof(qvivs_alg_utils_matrix_multiply_param_tag) == 32, "multiply size");
#endif
