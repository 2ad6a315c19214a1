// Batched matrix product of the NEON unit (see MatrixMultiply_arm.h).
#include "algutils/MatrixMultiply_arm.h"

#include <stddef.h>

#include <cstdint>
#include <vector>

#include "algutils/ArmGemm.h"
#include "algutils/algutils_kernels.h"
#include "platform_sim/neon_kit.h"
#include "qvop_matrix.h"

namespace algutils {

namespace matmul_arm {

// One operand as the library takes it: the first element used and the row
// stride in floats; `usable` when the layout suits the GEMM.
struct Operand {
  uint8_t* origin = nullptr;
  int rows = 0;
  int cols = 0;
  int type = 0;
  int ld = 0;
  bool usable = false;
  int declared = 0;  // the access declaration's result
};

// Dense float columns, rows on a float's alignment and not overlapping:
// anything else the plain kernel reads element by element.
bool SuitsTheLibrary(void* matrix, const uint8_t* origin, int rows, int cols) {
  const int row_step = QVOP_Matrix_Stepi(matrix, 0);
  const int col_step = QVOP_Matrix_Stepi(matrix, 1);
  if (origin == nullptr || col_step != static_cast<int>(sizeof(float))) return false;
  if (row_step % static_cast<int>(sizeof(float)) != 0) return false;
  if (rows > 1 && row_step < cols * static_cast<int>(sizeof(float))) return false;
  return reinterpret_cast<uintptr_t>(origin) % alignof(float) == 0;
}

// `matrix` from row (or, `by_column`, column) `start` on.
Operand Describe(void* matrix, bool by_column, int start) {
  Operand op;
  op.rows = QVOP_Matrix_Rows(matrix);
  op.cols = QVOP_Matrix_Cols(matrix);
  op.type = QVOP_Matrix_Type(matrix);
  auto* base = static_cast<uint8_t*>(QVOP_Matrix_Ptr(matrix, 0, 0));
  const ptrdiff_t step = QVOP_Matrix_Stepi(matrix, by_column ? 1 : 0);
  op.origin = base == nullptr ? nullptr : base + start * step;
  op.usable = SuitsTheLibrary(matrix, op.origin, op.rows, op.cols);
  op.ld = QVOP_Matrix_Stepi(matrix, 0) / static_cast<int>(sizeof(float));
  return op;
}

// The active start of A's M dimension (rows, or columns when transposed).
int ActiveStartOfA(void* a, int32_t trans_a) {
  int start = 0;
  int length = 0;
  QVOP_Matrix_GetActiveRange(a, trans_a != 0 ? 1 : 0, &start, &length);
  return start;
}

// A as the product reads it: from the active start of its M dimension.
Operand DescribeA(void* a, int32_t trans_a) {
  Operand op = Describe(a, trans_a != 0, ActiveStartOfA(a, trans_a));
  op.declared = QVOP_Matrix_Read(a);
  return op;
}

Operand DescribeB(void* b) {
  Operand op = Describe(b, false, 0);
  op.declared = QVOP_Matrix_Read(b);
  return op;
}

// The rows of C the product writes: the active range of dimension 0.
struct Target {
  Operand c;
  int m = 0;
};

Target TargetOf(void* c) {
  Target target;
  int start = 0;
  QVOP_Matrix_GetActiveRange(c, 0, &start, &target.m);
  target.c = Describe(c, false, start);
  return target;
}

Target DescribeC(void* c) {
  Target target = TargetOf(c);
  target.c.declared = QVOP_Matrix_ReadWrite(c);
  return target;
}

bool AllFloats(const Operand& a, const Operand& b, const Operand& c) {
  return a.type == QVOP_MATRIX_32F && b.type == QVOP_MATRIX_32F && c.type == QVOP_MATRIX_32F;
}

// Whether the plain kernel computes the product: a type triple it knows
// and host memory on every operand (MatrixMultiply_c.h).
bool PlainComputes(const Operand& a, const Operand& b, const Operand& c) {
  const bool bytes = a.type == QVOP_MATRIX_8S && b.type == QVOP_MATRIX_8S &&
                     (c.type == QVOP_MATRIX_8S || c.type == QVOP_MATRIX_32S);
  return (AllFloats(a, b, c) || bytes) && a.origin != nullptr && b.origin != nullptr &&
         c.origin != nullptr;
}

// A float array of `count` elements on a 64-byte boundary, 16 spare.
class AlignedFloats {
 public:
  explicit AlignedFloats(size_t count) : storage_(count + 16 + kAlignFloats) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(storage_.data());
    const uintptr_t aligned = (at + kAlignBytes - 1) & ~static_cast<uintptr_t>(kAlignBytes - 1);
    data_ = storage_.data() + (aligned - at) / sizeof(float);
  }
  float* data() { return data_; }

 private:
  static constexpr size_t kAlignBytes = 64;
  static constexpr size_t kAlignFloats = kAlignBytes / sizeof(float);
  std::vector<float> storage_;
  float* data_ = nullptr;
};

// C = alpha R + beta C on the kit; R is C itself when beta is 0.
void Scale(const qvivs_alg_utils_matrix_multiply_param_tag& ctrl, const float* r, size_t r_stride,
           float* c, size_t c_stride, int m, int n) {
  const neon_kit_size_t size = {n, m};
  if (ctrl.alpha == 1.0f && ctrl.beta == 0.0f) return;
  if (ctrl.alpha == 1.0f && ctrl.beta == 1.0f) {
    neon_kit_add_f32(size, r, r_stride, c, c_stride, c, c_stride);
    return;
  }
  if (ctrl.beta == 0.0f) {
    // alpha R alone: a weighted add of R with itself at weight 0 would turn
    // an infinite product into NaN (0 x inf).
    neon_kit_convert_scaled(size, NEON_KIT_32F, c, c_stride, NEON_KIT_32F, c, c_stride, ctrl.alpha,
                            0.0);
    return;
  }
  neon_kit_weighted_add_f32(size, r, r_stride, ctrl.alpha, c, c_stride, ctrl.beta, 0.0, c,
                            c_stride);
}

// Row stride in elements of the temporary result of N columns: N rounded
// up to 16 or to a power of two, whichever is smaller (1 for N = 1).
int TemporaryStride(int n) {
  if (n <= 1) return 1;
  const int by_sixteen = (n + 15) / 16 * 16;
  int power = 1;
  while (power < n) power *= 2;
  return by_sixteen < power ? by_sixteen : power;
}

// One product on the library; false (C untouched) when it has no GEMM.
bool MultiplyOnLibrary(const Operand& a, const Operand& b, const Target& target,
                       const qvivs_alg_utils_matrix_multiply_param_tag& ctrl) {
  const int m = target.m;
  const int n = target.c.cols;
  if (m <= 0 || n <= 0) return true;
  ArmSgemmArgs args;
  args.m = m;
  args.n = n;
  args.k = ctrl.transA != 0 ? a.rows : a.cols;
  args.a = reinterpret_cast<const float*>(a.origin);
  args.lda = a.ld;
  args.trans_a = ctrl.transA != 0;
  args.b = reinterpret_cast<const float*>(b.origin);
  args.ldb = b.ld;
  args.trans_b = ctrl.transB != 0;
  float* c = reinterpret_cast<float*>(target.c.origin);
  const size_t c_stride = static_cast<size_t>(target.c.ld) * sizeof(float);
  if (ctrl.beta == 0.0f) {
    args.r = c;
    args.ldr = target.c.ld;
    if (!ArmSgemm(args)) return false;
    Scale(ctrl, c, c_stride, c, c_stride, m, n);
    return true;
  }
  const int stride = TemporaryStride(n);
  AlignedFloats product(static_cast<size_t>(m) * static_cast<size_t>(stride));
  args.r = product.data();
  args.ldr = stride;
  if (!ArmSgemm(args)) return false;
  Scale(ctrl, product.data(), static_cast<size_t>(stride) * sizeof(float), c, c_stride, m, n);
  return true;
}

}  // namespace matmul_arm

int32_t AlgUtilsMatrixMultiply_arm(IAlgUtils& self, void* const* matA, uint32_t numA,
                                   void* const* matB, uint32_t numB, void** matC,
                                   const qvivs_alg_utils_matrix_multiply_param_tag* ctrl) {
  using namespace matmul_arm;
  const uint32_t products = numA > numB ? numA : numB;
  // Where each product runs, decided for the whole list before any C is
  // written: a product neither the library nor the plain kernel can compute
  // declines the whole list, so that no C is accumulated twice when the
  // next unit takes it.
  std::vector<uint8_t> on_library(products, 0);
  Operand a, b;
  for (uint32_t item = 0; item < products; ++item) {
    const uint32_t index_a = numA < numB ? 0 : item;
    const uint32_t index_b = numB < numA ? 0 : item;
    // A shared operand is described and declared once, for the first item.
    if (item == 0 || index_a != 0) a = DescribeA(matA[index_a], ctrl->transA);
    if (item == 0 || index_b != 0) b = DescribeB(matB[index_b]);
    const Target target = DescribeC(matC[item]);
    if (a.declared != 0 || b.declared != 0 || target.c.declared != 0) return -1;
    if (AllFloats(a, b, target.c) && a.usable && b.usable && target.c.usable) {
      on_library[item] = 1;
      continue;
    }
    if (!PlainComputes(a, b, target.c)) return -1;
  }
  std::vector<void*> left_a, left_b, left_c;
  for (uint32_t item = 0; item < products; ++item) {
    const uint32_t index_a = numA < numB ? 0 : item;
    const uint32_t index_b = numB < numA ? 0 : item;
    if (on_library[item] != 0 &&
        MultiplyOnLibrary(
            Describe(matA[index_a], ctrl->transA != 0, ActiveStartOfA(matA[index_a], ctrl->transA)),
            Describe(matB[index_b], false, 0), TargetOf(matC[item]), *ctrl))
      continue;
    left_a.push_back(matA[index_a]);
    left_b.push_back(matB[index_b]);
    left_c.push_back(matC[item]);
  }
  if (left_c.empty()) return 0;
  const auto count = static_cast<uint32_t>(left_c.size());
  return KernelsOf<Op::MatrixMultiply>().plain(self, left_a.data(), count, left_b.data(), count,
                                               left_c.data(), ctrl);
}

}  // namespace algutils
