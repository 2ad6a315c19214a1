// Batched matrix product of the plain unit (see MatrixMultiply_c.h).
#include "algutils/MatrixMultiply_c.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <vector>

#include "alg_module_log.h"
#include "algutils/algutils_kernels.h"
#include "algutils/element_access.h"
#include "qvop_matrix.h"

namespace algutils {

namespace matmul_plain {

const char kMatrixMultiplyFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/MatrixMultiply_c";

// op(X) as the product reads it: element (i, k) at origin + i x step_i +
// k x step_k (bytes).
struct View {
  uint8_t* origin = nullptr;
  ptrdiff_t step_i = 0;
  ptrdiff_t step_k = 0;
};

// op(X) of a 2-D matrix, starting `start` rows (or, transposed, columns) in.
View ViewOf(void* matrix, int32_t transposed, int start) {
  View view;
  auto* base = static_cast<uint8_t*>(QVOP_Matrix_Ptr(matrix, 0, 0));
  const ptrdiff_t row_step = QVOP_Matrix_Stepi(matrix, 0);
  const ptrdiff_t col_step = QVOP_Matrix_Stepi(matrix, 1);
  view.step_i = transposed != 0 ? col_step : row_step;
  view.step_k = transposed != 0 ? row_step : col_step;
  view.origin = base == nullptr ? nullptr : base + start * view.step_i;
  return view;
}

struct Product {
  View a;  // op(A): M x K
  View b;  // op(B): K x N, (k, j) at origin + k x step_i + j x step_k
  View c;  // C: M x N
  int m = 0;
  int n = 0;
  int k = 0;
  float alpha = 0;
  float beta = 0;
};

// The sums of one row of C, each over k in ascending order: with B's rows
// dense the row is accumulated k by k (vectorisable), otherwise term by
// term per element. `Term` adds one product to a sum.
template <typename In, typename Term>
void RowSums(const Product& p, int i, float* sums, const Term& term) {
  const uint8_t* a_row = p.a.origin + i * p.a.step_i;
  if (p.b.step_k == static_cast<ptrdiff_t>(sizeof(In))) {
    for (int j = 0; j < p.n; ++j) sums[j] = 0.0f;
    for (int k = 0; k < p.k; ++k) {
      const In a = LoadElement<In>(a_row + k * p.a.step_k);
      const uint8_t* b_row = p.b.origin + k * p.b.step_i;
      int j = 0;
      for (; j + 4 <= p.n; j += 4)
        for (int lane = 0; lane < 4; ++lane)
          sums[j + lane] =
              term(a, LoadElement<In>(b_row + (j + lane) * sizeof(In)), sums[j + lane]);
      for (; j < p.n; ++j) sums[j] = term(a, LoadElement<In>(b_row + j * sizeof(In)), sums[j]);
    }
    return;
  }
  for (int j = 0; j < p.n; ++j) {
    const uint8_t* b_column = p.b.origin + j * p.b.step_k;
    float s = 0.0f;
    for (int k = 0; k < p.k; ++k)
      s = term(LoadElement<In>(a_row + k * p.a.step_k), LoadElement<In>(b_column + k * p.b.step_i),
               s);
    sums[j] = s;
  }
}

// 32F: one fused multiply-add per term; C = fmaf(alpha, s, C x beta).
void MultiplyFloat(const Product& p, float* sums) {
  for (int i = 0; i < p.m; ++i) {
    RowSums<float>(p, i, sums, [](float a, float b, float s) { return fmaf(a, b, s); });
    uint8_t* c_row = p.c.origin + i * p.c.step_i;
    for (int j = 0; j < p.n; ++j) {
      uint8_t* at = c_row + j * p.c.step_k;
      StoreElement<float>(at, fmaf(p.alpha, sums[j], LoadElement<float>(at) * p.beta));
    }
  }
}

// The rounded value into 8S or 32S: NaN 0, beyond the bounds saturated.
template <typename Out>
inline Out StoreRounded(float t) {
  if (t != t) return 0;
  if constexpr (sizeof(Out) == 1) {
    if (t > 127.0f) return 127;
    if (t < -128.0f) return -128;
    return static_cast<Out>(t);
  } else {
    if (t >= 2147483648.0f) return 2147483647;
    if (t < -2147483648.0f) return -2147483647 - 1;
    return static_cast<Out>(t);
  }
}

// 8S: exact integer products summed in single precision (not fused).
template <typename Out>
void MultiplyBytes(const Product& p, float* sums) {
  for (int i = 0; i < p.m; ++i) {
    RowSums<int8_t>(p, i, sums, [](int8_t a, int8_t b, float s) {
      return s + static_cast<float>(static_cast<int32_t>(a) * static_cast<int32_t>(b));
    });
    uint8_t* c_row = p.c.origin + i * p.c.step_i;
    for (int j = 0; j < p.n; ++j) {
      uint8_t* at = c_row + j * p.c.step_k;
      const float old = static_cast<float>(LoadElement<Out>(at));
      StoreElement<Out>(at, StoreRounded<Out>(roundf(fmaf(p.alpha, sums[j], old * p.beta))));
    }
  }
}

// One product; -1 (C unchanged) for a type triple it does not serve or an
// operand without host memory.
int MultiplyItem(AlgUtilsACCUnit& unit, void* a, void* b, void* c,
                 const qvivs_alg_utils_matrix_multiply_param_tag& ctrl) {
  const int type_a = QVOP_Matrix_Type(a);
  const int type_b = QVOP_Matrix_Type(b);
  const int type_c = QVOP_Matrix_Type(c);
  const bool floats =
      type_a == QVOP_MATRIX_32F && type_b == QVOP_MATRIX_32F && type_c == QVOP_MATRIX_32F;
  const bool bytes = type_a == QVOP_MATRIX_8S && type_b == QVOP_MATRIX_8S &&
                     (type_c == QVOP_MATRIX_8S || type_c == QVOP_MATRIX_32S);
  if (!floats && !bytes) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kMatrixMultiplyFile, "MatrixMultiply",
               "Data type not supported: %d %d %d\n", type_a, type_b, type_c);
    return -1;
  }
  int start_a = 0;
  int length_a = 0;
  QVOP_Matrix_GetActiveRange(a, ctrl.transA == 0 ? 0 : 1, &start_a, &length_a);
  int start_c = 0;
  Product p;
  QVOP_Matrix_GetActiveRange(c, 0, &start_c, &p.m);
  p.n = QVOP_Matrix_Cols(c);
  p.k = ctrl.transA == 0 ? QVOP_Matrix_Cols(a) : QVOP_Matrix_Rows(a);
  p.a = ViewOf(a, ctrl.transA, start_a);
  p.b = ViewOf(b, ctrl.transB, 0);
  p.c = ViewOf(c, 0, start_c);
  p.alpha = ctrl.alpha;
  p.beta = ctrl.beta;
  const char* missing = p.a.origin == nullptr   ? "A != NULL"
                        : p.b.origin == nullptr ? "B != NULL"
                        : p.c.origin == nullptr ? "C != NULL"
                                                : nullptr;
  if (missing != nullptr) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kMatrixMultiplyFile, "MatrixMultiply",
               "check parameter \"%s\" failed!\n", missing);
    return -1;
  }
  if (p.m <= 0 || p.n <= 0) return 0;
  std::vector<uint8_t>& scratch = unit.host_scratch();
  const size_t need = static_cast<size_t>(p.n) * sizeof(float);
  if (scratch.size() < need) scratch.resize(need);
  float* sums = reinterpret_cast<float*>(scratch.data());
  if (floats)
    MultiplyFloat(p, sums);
  else if (type_c == QVOP_MATRIX_8S)
    MultiplyBytes<int8_t>(p, sums);
  else
    MultiplyBytes<int32_t>(p, sums);
  return 0;
}

}  // namespace matmul_plain

int32_t MatrixMultiply_c(IAlgUtils& self, void* const* matA, uint32_t numA, void* const* matB,
                         uint32_t numB, void** matC,
                         const qvivs_alg_utils_matrix_multiply_param_tag* ctrl) {
  AlgUtilsACCUnit& unit = UnitOf(self);
  const uint32_t products = numA > numB ? numA : numB;
  int32_t result = 0;
  int read_a = 0;
  int read_b = 0;
  for (uint32_t item = 0; item < products; ++item) {
    void* a = matA[numA >= numB ? item : 0];
    void* b = matB[numB >= numA ? item : 0];
    // A shared operand is declared once, when the first product uses it.
    if (item == 0 || numA >= numB) read_a = QVOP_Matrix_Read(a);
    if (item == 0 || numB >= numA) read_b = QVOP_Matrix_Read(b);
    const int write_c = QVOP_Matrix_ReadWrite(matC[item]);
    // Without its declarations an item would compute from stale data; a
    // refused item must not be hidden by the others.
    const int status = read_a != 0 || read_b != 0 || write_c != 0
                           ? -1
                           : matmul_plain::MultiplyItem(unit, a, b, matC[item], *ctrl);
    if (status != 0) result = -1;
  }
  return result;
}

}  // namespace algutils
