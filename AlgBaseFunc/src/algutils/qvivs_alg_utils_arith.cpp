// Arithmetic, tensor operations, type conversion and CRC32 of the
// algorithm-utility interface: argument checks, then the handle's dispatch.
#include <cstdio>

#include "algutils/IAlgUtils.h"
#include "algutils/algutils_checks.h"
#include "qvivs_alg_utils_ops_arith.h"

namespace {

// Guards the C entry points for matrix arithmetic, weighted sums, products, softmax,
// transposition, argmax, type conversion and CRC32. An entry point runs its check function first,
// returns a nonzero result to the caller unchanged, and otherwise forwards the same arguments to
// the object behind the handle; the 32-bit CRC32 goes through the 64-bit one. The order within the
// checks matters, because later ones read what earlier ones have proved: pointers come before
// their contents, validity before shape, and shape before overlap. No state is kept between calls.
typedef uint32_t ivs_uint32_t;
typedef int32_t ivs_sint32_t;

using algutils::CheckSite;
using algutils::InPlace;
using algutils::ItemsOverlap;
using algutils::ListOverlapsItself;
using algutils::ListsOverlap;
using algutils::LiteSite;
using algutils::MainSite;
using algutils::Matrices;

// Vets num triples of two-dimensional matrices with equal rows and columns. When a one-source mode
// is given a src2 anyway, that list is checked like the others, because the tests below look at
// the pointer and not at the mode.
int32_t CheckArithmetic(void* handle, void* const* src1, void* const* src2, uint32_t num,
                        void* const* dst, const qvivs_alg_utils_arithmetic_param_tag* ctrl) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_Arithmetic");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src1 != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, ctrl != NULL);
  ALGUTILS_CHECK(site, ctrl->mode >= 0 && ctrl->mode <= QVIVS_ALG_UTILS_ARITHMETIC_MODE_NUMBER);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  // These two modes are refused by name, apart from the range test on the mode above.
  ALGUTILS_CHECK(site, ctrl->mode != QVIVS_ALG_UTILS_ARITHMETIC_MODE_MULTIPLY &&
                           ctrl->mode != QVIVS_ALG_UTILS_ARITHMETIC_MODE_DIVIDE);
  // These modes work on src1 alone, so only they may come with a null src2.
  const bool one_source = ctrl->mode == QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITNOT ||
                          ctrl->mode == QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABS;
  if (!one_source) ALGUTILS_CHECK(site, src2 != NULL);
  // The weights are looked at in this mode only; in the others alpha and beta may hold anything.
  if (ctrl->mode == QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADDWEIGHTED) {
    ALGUTILS_CHECK(site, ctrl->alpha >= 0 && ctrl->alpha <= 1);
    ALGUTILS_CHECK(site, ctrl->beta >= 0 && ctrl->beta <= 1);
    // An exact comparison without tolerance: 0.25 and 0.75 pass, while a pair whose computed sum
    // misses 1 by a rounding error is refused.
    ALGUTILS_CHECK(site, (ctrl->alpha + ctrl->beta) == 1);
  }
  ALGUTILS_CHECK_RESERVED(site, ctrl->reserved, "ctrl->reserved[i] == 0");
  for (uint32_t i = 0; i < num; ++i) {
    // Validity comes first, since the queries that follow read the matrix behind the pointer.
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src1[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(src1[i]) == 2);
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(dst[i]) == 2);
    ALGUTILS_CHECK(site, QVOP_Matrix_Rows(src1[i]) == QVOP_Matrix_Rows(dst[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Cols(src1[i]) == QVOP_Matrix_Cols(dst[i]));
    if (src2 != NULL) {
      ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src2[i]));
      ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(src2[i]) == 2);
      ALGUTILS_CHECK(site, QVOP_Matrix_Rows(src1[i]) == QVOP_Matrix_Rows(src2[i]));
      ALGUTILS_CHECK(site, QVOP_Matrix_Cols(src1[i]) == QVOP_Matrix_Cols(src2[i]));
      // Together with the test on dst below, this leaves one element type per triple in the modes
      // other than ABS.
      ALGUTILS_CHECK(site, QVOP_Matrix_Type(src1[i]) == QVOP_Matrix_Type(src2[i]));
    }
    // ABS alone may change the type, so an 8S source with an 8U destination passes. The
    // destination still has to lie in the type range tested next.
    if (ctrl->mode != QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABS)
      ALGUTILS_CHECK(site, QVOP_Matrix_Type(src1[i]) == QVOP_Matrix_Type(dst[i]));
    // The kernels write single-channel 8U, 8S, 16U, 16S, 32S and 32F only.
    ALGUTILS_CHECK(site, QVOP_Matrix_Type(dst[i]) >= QVOP_MATRIX_8U &&
                             QVOP_Matrix_Type(dst[i]) <= QVOP_MATRIX_32F);
  }
  // Element by element, so a destination may be its own triple's source.
  ALGUTILS_CHECK_TEXT(
      site, !ItemsOverlap(Matrices(src1, num), Matrices(dst, num), InPlace::kSameElements),
      "Matrix_Overlap(src1[i], dst[i]) == false");
  // Each source list is compared with dst on its own, so the result may be written over either
  // src1[i] or src2[i]. Without src2 there is nothing to compare.
  if (src2 != NULL)
    ALGUTILS_CHECK_TEXT(
        site, !ItemsOverlap(Matrices(src2, num), Matrices(dst, num), InPlace::kSameElements),
        "Matrix_Overlap(src2[i], dst[i]) == false");
  return 0;
}

// Vets up to 32 float matrices that are summed into a single dst. The sources must have the number
// of dimensions of dst and the same active range in each of them; full sizes are not compared,
// only the active parts.
int32_t CheckWeightedSum(void* handle, void* const* src, uint32_t src_num, void* dst,
                         const float* weights, const qvivs_alg_utils_weighted_sum_param_tag* ctrl) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_WeightedSum");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, src_num > 0 && src_num <= 32);
  ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst));
  ALGUTILS_CHECK(site, weights != NULL);
  ALGUTILS_CHECK(site, ctrl != NULL);
  ALGUTILS_CHECK_RESERVED(site, ctrl->reserved, "ctrl->reserved[i] == 0");
  ALGUTILS_CHECK(site, QVOP_Matrix_Type(dst) == QVOP_MATRIX_32F);
  // Taken from dst, which has just been proved valid. Holding each source to this count lets the
  // later loop ask any of them for dimension d.
  const int ndim = QVOP_Matrix_Ndims(dst);
  for (uint32_t i = 0; i < src_num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(src[i]) == ndim);
    ALGUTILS_CHECK(site, QVOP_Matrix_Type(src[i]) == QVOP_MATRIX_32F);
  }
  // This runs after all sources have passed the loop above, so no range is asked of a matrix that
  // is not valid.
  for (int d = 0; d < ndim; ++d) {
    int dst_start = 0;
    int dst_len = 0;
    QVOP_Matrix_GetActiveRange(dst, d, &dst_start, &dst_len);
    for (uint32_t i = 0; i < src_num; ++i) {
      int src_start = 0;
      int src_len = 0;
      QVOP_Matrix_GetActiveRange(src[i], d, &src_start, &src_len);
      ALGUTILS_CHECK(site, src_len == dst_len);
      // Equal length is not enough: if rows 2 to 5 are active in dst, they must be rows 2 to 5 in
      // each source too, not just four rows somewhere.
      ALGUTILS_CHECK(site, src_start == dst_start);
    }
  }
  return 0;
}

// The geometry of the current A or B of a product.
struct Operand {
  // The sizes as stored, before any transposition. Whoever reads them has to swap row and col
  // according to transA or transB.
  int row = 0;
  int col = 0;
  int len = 0;  // A: active length of the M dimension
};

// A's K dimension must be whole; its M dimension may be active over a part.
int32_t CheckMultiplyA(const CheckSite& site, void* matrix, int32_t transA, const char* valid_text,
                       const char* ndims_text, Operand* a) {
  // The texts come from the caller so that the log names the list entry, matA[0] or matA[ia], and
  // not the local parameter.
  ALGUTILS_CHECK_TEXT(site, QVOP_Matrix_Is_Valid(matrix), valid_text);
  ALGUTILS_CHECK_TEXT(site, QVOP_Matrix_Ndims(matrix) == 2, ndims_text);
  a->row = QVOP_Matrix_Rows(matrix);
  a->col = QVOP_Matrix_Cols(matrix);
  int start = 0;
  int length = 0;
  int m_start = 0;
  // K is the dimension summed over: the columns of A, or its rows when transposed. A stored 4x3
  // matrix needs all 3 columns active with transA 0 and all 4 rows with transA 1.
  QVOP_Matrix_GetActiveRange(matrix, transA == 0 ? 1 : 0, &start, &length);
  // The active length of M goes back to the caller, which compares it with the active rows of C.
  QVOP_Matrix_GetActiveRange(matrix, transA == 0 ? 0 : 1, &m_start, &a->len);
  const int colA = a->col;
  const int rowA = a->row;
  if (transA == 0)
    ALGUTILS_CHECK(site, length == colA);
  else
    ALGUTILS_CHECK(site, length == rowA);
  ALGUTILS_CHECK(site, start == 0);
  return 0;
}

// B must be whole in both dimensions.
int32_t CheckMultiplyB(const CheckSite& site, void* matrix, int32_t transB, const char* valid_text,
                       const char* ndims_text, Operand* b) {
  ALGUTILS_CHECK_TEXT(site, QVOP_Matrix_Is_Valid(matrix), valid_text);
  ALGUTILS_CHECK_TEXT(site, QVOP_Matrix_Ndims(matrix) == 2, ndims_text);
  b->row = QVOP_Matrix_Rows(matrix);
  b->col = QVOP_Matrix_Cols(matrix);
  const int rowB = b->row;
  const int colB = b->col;
  int startB = 0;
  int lenB = 0;
  int start = 0;
  int length = 0;
  // startB and lenB describe the K dimension of B, its rows or, when transposed, its columns.
  // start and length describe the other dimension, which becomes the columns of C.
  QVOP_Matrix_GetActiveRange(matrix, transB == 0 ? 0 : 1, &startB, &lenB);
  QVOP_Matrix_GetActiveRange(matrix, transB == 0 ? 1 : 0, &start, &length);
  if (transB == 0) {
    ALGUTILS_CHECK(site, lenB == rowB);
    ALGUTILS_CHECK(site, length == colB);
  } else {
    ALGUTILS_CHECK(site, lenB == colB);
    ALGUTILS_CHECK(site, length == rowB);
  }
  ALGUTILS_CHECK(site, startB == 0);
  ALGUTILS_CHECK(site, start == 0);
  return 0;
}

// Vets each product of an A and a B into a C. One A may serve many B or the reverse, or both lists
// run side by side, and matC needs as many entries as the longer list. The operands a and b hold
// the geometry of the current product and are refreshed only when their list moves on.
int32_t CheckMatrixMultiply(void* handle, void* const* matA, uint32_t numA, void* const* matB,
                            uint32_t numB, void* const* matC,
                            const qvivs_alg_utils_matrix_multiply_param_tag* ctrl) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_MatrixMultiply");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, matA != NULL);
  ALGUTILS_CHECK(site, matB != NULL);
  ALGUTILS_CHECK(site, matC != NULL);
  ALGUTILS_CHECK(site, ctrl != NULL);
  // With numA 1 and numB 5, five products share matA[0]. Counts of 2 and 5 fit neither form and
  // are refused.
  ALGUTILS_CHECK(site, numA == 1 || numB == 1 || numA == numB);
  ALGUTILS_CHECK(site, numA > 0 && numA <= 1024);
  ALGUTILS_CHECK(site, numB > 0 && numB <= 1024);
  ALGUTILS_CHECK(site, ctrl->transA == 0 || ctrl->transA == 1);
  ALGUTILS_CHECK(site, ctrl->transB == 0 || ctrl->transB == 1);
  ALGUTILS_CHECK_RESERVED(site, ctrl->reserved, "ctrl->reserved[i] == 0");

  Operand a;
  Operand b;
  // The first operands are checked ahead of the loop, because each pass uses a and b as they stand
  // and loads those of the next product at its end.
  int32_t ret = CheckMultiplyA(site, matA[0], ctrl->transA, "QVOP_Matrix_Is_Valid(matA[0])",
                               "QVOP_Matrix_Ndims(matA[0]) == 2", &a);
  if (ret != 0) return ret;
  ret = CheckMultiplyB(site, matB[0], ctrl->transB, "QVOP_Matrix_Is_Valid(matB[0])",
                       "QVOP_Matrix_Ndims(matB[0]) == 2", &b);
  if (ret != 0) return ret;

  const uint32_t products = numA > numB ? numA : numB;
  uint32_t ia = 0;
  uint32_t ib = 0;
  for (uint32_t i = 0; i < products; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(matC[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(matC[i]) == 2);
    const int rowA = a.row;
    const int colA = a.col;
    const int lenA = a.len;
    const int rowB = b.row;
    const int colB = b.col;
    const int rowC = QVOP_Matrix_Rows(matC[i]);
    const int colC = QVOP_Matrix_Cols(matC[i]);
    int startC = 0;
    int lenC = 0;
    QVOP_Matrix_GetActiveRange(matC[i], 0, &startC, &lenC);
    // A partly active A gives a C with as many active rows: if 3 of 8 rows of A are active, 3 rows
    // of C must be.
    ALGUTILS_CHECK(site, lenC == lenA);
    QVOP_Matrix_GetActiveRange(matC[i], 1, &startC, &lenC);
    ALGUTILS_CHECK(site, startC == 0);
    ALGUTILS_CHECK(site, lenC == colC);
    // Shapes are compared as they are after transposition. A stored 4x3 A with transA 1 needs 3
    // rows in C and has K = 4, so an untransposed B must have 4 rows.
    ALGUTILS_CHECK(site, (ctrl->transA == 0 ? rowA : colA) == rowC);
    ALGUTILS_CHECK(site, (ctrl->transB == 0 ? colB : rowB) == colC);
    ALGUTILS_CHECK(site, (ctrl->transA == 0 ? colA : rowA) == (ctrl->transB == 0 ? rowB : colB));
    // The type triples the kernels compute; C is written in its own type.
    const int typeA = QVOP_Matrix_Type(matA[ia]);
    const int typeB = QVOP_Matrix_Type(matB[ib]);
    const int typeC = QVOP_Matrix_Type(matC[i]);
    // Either all three are 32F, or A and B are 8S and C is 8S or 32S. Mixed sources, such as 32F
    // with 8S, are refused.
    ALGUTILS_CHECK(
        site, (typeA == QVOP_MATRIX_32F && typeB == QVOP_MATRIX_32F && typeC == QVOP_MATRIX_32F) ||
                  (typeA == QVOP_MATRIX_8S && typeB == QVOP_MATRIX_8S &&
                   (typeC == QVOP_MATRIX_8S || typeC == QVOP_MATRIX_32S)));
    // Leaves before the indexes move, since in the last pass the next entry would lie past the end
    // of the longer list.
    if (i + 1 == products) break;
    // The longer list advances, and both do when they are equally long, while a list of one stays
    // at index 0. With numA 3 and numB 1, ia runs through 0, 1, 2 and ib remains 0.
    if (numA >= numB) {
      ++ia;
      ret = CheckMultiplyA(site, matA[ia], ctrl->transA, "QVOP_Matrix_Is_Valid(matA[ia])",
                           "QVOP_Matrix_Ndims(matA[ia]) == 2", &a);
      if (ret != 0) return ret;
    }
    if (numB >= numA) {
      ++ib;
      ret = CheckMultiplyB(site, matB[ib], ctrl->transB, "QVOP_Matrix_Is_Valid(matB[ib])",
                           "QVOP_Matrix_Ndims(matB[ib]) == 2", &b);
      if (ret != 0) return ret;
    }
  }
  // C is accumulated row by row while A and B are still read, and the
  // library takes the products it serves ahead of those left to the plain
  // kernel: no C may be read or written by another product.
  ALGUTILS_CHECK_TEXT(
      site, !ListsOverlap(Matrices(matA, numA), Matrices(matC, products), InPlace::kNothing),
      "Matrix_Overlap(matA, matC, num) == false");
  ALGUTILS_CHECK_TEXT(
      site, !ListsOverlap(Matrices(matB, numB), Matrices(matC, products), InPlace::kNothing),
      "Matrix_Overlap(matB, matC, num) == false");
  // Catches two products that share a destination even when no source is involved, for instance
  // the same matrix given twice in matC.
  ALGUTILS_CHECK_TEXT(site, !ListOverlapsItself(Matrices(matC, products)),
                      "Matrix_Overlap(matC, matC, num) == false");
  return 0;
}

// Vets pairs of equal shape with up to four dimensions. The axis is signed and a negative one is
// refused, not counted from the end.
int32_t CheckSoftMax(void* handle, void* const* src, uint32_t num, void* const* dst, int32_t axis,
                     qvivs_alg_utils_softmax_approximate_mode_tag mode) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_Approximate_SoftMax");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  // The modes are listed one by one, so any other number a C caller puts into the enum is refused.
  ALGUTILS_CHECK(site, mode == QVIVS_ALG_UTILS_SOFTMAX_EXACT_EXPF ||
                           mode == QVIVS_ALG_UTILS_SOFTMAX_APPRO_N256 ||
                           mode == QVIVS_ALG_UTILS_SOFTMAX_APPRO_POW2);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst[i]));
    const int ndim = QVOP_Matrix_Ndims(src[i]);
    ALGUTILS_CHECK(site, ndim <= 4);
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(dst[i]) == ndim);
    // Tested again for each pair, because pairs in one call may differ in their number of
    // dimensions: axis 2 suits a pair with three and fails one with two.
    ALGUTILS_CHECK(site, axis < ndim && axis >= 0);
    for (int j = 0; j < ndim; ++j)
      ALGUTILS_CHECK(site, QVOP_Matrix_Size(src[i], j) == QVOP_Matrix_Size(dst[i], j));
    // The kernels write 32-bit floats.
    ALGUTILS_CHECK(site, QVOP_Matrix_Type(dst[i]) == QVOP_MATRIX_32F);
  }
  // Each group is gathered before its results are written back.
  ALGUTILS_CHECK_TEXT(site,
                      !ItemsOverlap(Matrices(src, num), Matrices(dst, num), InPlace::kSameElements),
                      "Matrix_Overlap(src[i], dst[i]) == false");
  return 0;
}

// Vets pairs for a transposition whose axis list is shared by all of them, so axis needs at least
// as many entries as the pair with the most dimensions has. The overlap test is left to
// CheckOutOfOrderLists, whose result becomes the result here.
int32_t CheckTransPose(void* handle, void* const* src, uint32_t num, void* const* dst,
                       const uint32_t* axis) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_TransPose");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, axis != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst[i]));
    const int ndim = QVOP_Matrix_Ndims(src[i]);
    ALGUTILS_CHECK(site, ndim > 0 && ndim <= 4);
    // axis is unsigned, so one upper bound is enough. It has to hold before axis[j] is used as a
    // source dimension below.
    for (int j = 0; j < ndim; ++j) ALGUTILS_CHECK(site, axis[j] < (ivs_uint32_t)ndim);
    ALGUTILS_CHECK(site, QVOP_Matrix_Ndims(dst[i]) == ndim);
    ALGUTILS_CHECK(site, QVOP_Matrix_Type(dst[i]) == QVOP_Matrix_Type(src[i]));
    // Only four-byte elements are accepted. The equal types required just above carry this over to
    // dst.
    ALGUTILS_CHECK(site, 4 == QVOP_Matrix_ElementSize(src[i]));
    // Destination dimension j receives the active length of source
    // dimension axis[j].
    for (int j = 0; j < ndim; ++j) {
      int start = 0;
      int length = 0;
      QVOP_Matrix_GetActiveRange(src[i], static_cast<int>(axis[j]), &start, &length);
      // The destination may be larger than needed. A fully active 2x3x4 source with axis 2, 0, 1
      // needs a dst of at least 4x2x3.
      ALGUTILS_CHECK(site, QVOP_Matrix_Size(dst[i], j) >= length);
    }
  }
  // The tiles take the pairs they serve ahead of those left to the plain
  // kernel.
  return algutils::CheckOutOfOrderLists(site, src, num, dst, InPlace::kNothing);
}

// Every dimension of `matrix` active over its whole size.
int32_t CheckWhole(const CheckSite& site, void* matrix, const char* text) {
  const int ndim = QVOP_Matrix_Ndims(matrix);
  for (int j = 0; j < ndim; ++j) {
    int start = 0;
    int length = 0;
    QVOP_Matrix_GetActiveRange(matrix, j, &start, &length);
    // The start is not compared: an active part that lies inside the dimension and is as long as
    // it can only begin at 0. The text lets the log name the caller's own array.
    ALGUTILS_CHECK_TEXT(site, QVOP_Matrix_Size(matrix, j) == length, text);
  }
  return 0;
}

// Vets pairs in which dst has the shape of the source with the dimension axis taken out: a 2x5x7
// source with axis 1 needs a 2x7 destination. Partly active matrices are refused on both sides.
int32_t CheckArgMax(void* handle, void* const* src, uint32_t num, void* const* dst, uint32_t axis) {
  const CheckSite site = MainSite("QVIVS_ALG_Utils_ArgMax");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]));
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst[i]));
    int32_t ret = CheckWhole(site, src[i], "src_sizes[j] == length");
    if (ret != 0) return ret;
    ret = CheckWhole(site, dst[i], "dst_sizes[j] == length");
    if (ret != 0) return ret;
    const int src_ndim = QVOP_Matrix_Ndims(src[i]);
    const int dst_ndim = QVOP_Matrix_Ndims(dst[i]);
    const int* src_sizes = QVOP_Matrix_Sizes(src[i]);
    const int* dst_sizes = QVOP_Matrix_Sizes(dst[i]);
    // axis is unsigned, so this bound alone makes it a valid dimension for the size query and the
    // shape comparison below.
    ALGUTILS_CHECK(site, axis < (ivs_uint32_t)src_ndim);
    ALGUTILS_CHECK(site, src_ndim == dst_ndim + 1);
    // An 8U destination stores the index in one byte, so the searched dimension may have at most
    // 254 entries, with indexes 0 to 253. A 32S destination is not limited here.
    if (QVOP_Matrix_Type(dst[i]) == QVOP_MATRIX_8U)
      ALGUTILS_CHECK(site, QVOP_Matrix_Size(src[i], axis) < 255);
    // The comparison in the index adds 1 from axis on and so skips the removed dimension. With
    // axis 1, j = 0 looks at source dimension 0 and j = 1 at dimension 2, which matches 2x5x7 with
    // 2x7.
    for (int j = 0; j < dst_ndim; ++j)
      ALGUTILS_CHECK(site, src_sizes[j + (j >= (ivs_sint32_t)axis)] == dst_sizes[j]);
    // The kernels write 8-bit or 32-bit indexes.
    ALGUTILS_CHECK(site, QVOP_Matrix_Type(dst[i]) == QVOP_MATRIX_8U ||
                             QVOP_Matrix_Type(dst[i]) == QVOP_MATRIX_32S);
  }
  // Even the very same matrix is refused as its own destination, unlike in softmax, since dst has
  // fewer elements and they do not line up with those of the source.
  ALGUTILS_CHECK_TEXT(site,
                      !ItemsOverlap(Matrices(src, num), Matrices(dst, num), InPlace::kNothing),
                      "Matrix_Overlap(src[i], dst[i]) == false");
  return 0;
}

// Dimensions below the outermost must be whole and equal in both; the
// outermost may be active over the same prefix in both.
int32_t CheckConvertPair(const CheckSite& site, void* src_matrix, void* dst_matrix, int ndims) {
  const int* src_steps = QVOP_Matrix_Steps(src_matrix);
  const int* dst_steps = QVOP_Matrix_Steps(dst_matrix);
  int start = 0;
  int active_src_length = 0;
  int active_dst_length = 0;
  // Runs from the innermost dimension outwards and stops at 1, because dimension 0 follows looser
  // rules after the loop. A one-dimensional pair skips the loop altogether.
  for (int dim = ndims - 1; dim >= 1; --dim) {
    int ret = QVOP_Matrix_GetActiveRange(src_matrix, dim, &start, &active_src_length);
    ALGUTILS_CHECK(site, ret == 0);
    ret = QVOP_Matrix_GetActiveRange(dst_matrix, dim, &start, &active_dst_length);
    ALGUTILS_CHECK(site, ret == 0);
    ALGUTILS_CHECK_TEXT(site, active_src_length == QVOP_Matrix_Size(src_matrix, dim),
                        "active_src_length == QVOP_Matrix_Size(src[i], dim)");
    ALGUTILS_CHECK_TEXT(site, active_dst_length == QVOP_Matrix_Size(dst_matrix, dim),
                        "active_dst_length == QVOP_Matrix_Size(dst[i], dim)");
    // Prints the sizes of all inner dimensions of both matrices first, so the whole mismatch can
    // be seen. The check inside this branch repeats the condition and therefore fails each time it
    // is reached.
    if (active_src_length != active_dst_length) {
      for (int d = ndims - 1; d >= 1; --d)
        std::printf("ALG_Utils_DataTypeConvert Matrix_Size src [%d]:%d    dst [%d]:%d\n", d,
                    QVOP_Matrix_Size(src_matrix, d), d, QVOP_Matrix_Size(dst_matrix, d));
      ALGUTILS_CHECK(site, active_src_length == active_dst_length);
    }
    // The outermost dimension must have a step at least as large as each inner one, so a layout in
    // which an inner dimension strides further is refused.
    ALGUTILS_CHECK(site, src_steps[0] >= src_steps[dim]);
    ALGUTILS_CHECK(site, dst_steps[0] >= dst_steps[dim]);
  }
  // Only the active prefix has to agree here, not the full size: 10 source rows with the first 6
  // active go with 8 destination rows with the first 6 active.
  int ret = QVOP_Matrix_GetActiveRange(src_matrix, 0, &start, &active_src_length);
  ALGUTILS_CHECK(site, ret == 0);
  ALGUTILS_CHECK(site, start == 0);
  ret = QVOP_Matrix_GetActiveRange(dst_matrix, 0, &start, &active_dst_length);
  ALGUTILS_CHECK(site, ret == 0);
  ALGUTILS_CHECK(site, start == 0);
  ALGUTILS_CHECK(site, active_src_length == active_dst_length);
  return 0;
}

// Vets pairs that may differ in element type but not in shape, apart from the full size of the
// outermost dimension. Which types can be turned into which is not decided here; only the channel
// counts are compared.
int32_t CheckDataTypeConvert(void* handle, void* const* src, uint32_t num, void* const* dst) {
  // Logged under the light source's name.
  const CheckSite site = LiteSite("QVIVS_ALG_Utils_DataTypeConvert");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, dst != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  for (uint32_t i = 0; i < num; ++i) {
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(src[i]) == 1);
    ALGUTILS_CHECK(site, QVOP_Matrix_Is_Valid(dst[i]) == 1);
    const int ndims = QVOP_Matrix_Ndims(src[i]);
    ALGUTILS_CHECK(site, ndims == QVOP_Matrix_Ndims(dst[i]));
    // The number of dimensions has been found equal just before, so the helper can use one count
    // for both matrices.
    const int32_t ret = CheckConvertPair(site, src[i], dst[i], ndims);
    if (ret != 0) return ret;
    // Every channel of a source element is converted into the destination
    // element.
    ALGUTILS_CHECK(site, QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(dst[i])) >=
                             QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(src[i])));
  }
  // Element by element: in place only over the very same elements.
  ALGUTILS_CHECK_TEXT(site,
                      !ItemsOverlap(Matrices(src, num), Matrices(dst, num), InPlace::kSameElements),
                      "Matrix_Overlap(src[i], dst[i]) == false");
  return 0;
}

// An empty buffer is refused rather than given a checksum. The 32-bit entry point comes through
// here as well, so its failures are logged under the 64-bit name.
int32_t CheckCRC32(void* handle, const void* buf, uint64_t len, const uint32_t* crc) {
  // Logged under the light source's name.
  const CheckSite site = LiteSite("QVIVS_ALG_Utils_CRC32_u64");
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, buf != NULL);
  ALGUTILS_CHECK(site, len > 0);
  ALGUTILS_CHECK(site, crc != NULL);
  return 0;
}

}  // namespace

// HandleOf may only run after the check, which has proved the handle non-null; the same order
// holds in the entry points below. The result of the dispatch goes back to the caller as it is.
extern "C" int QVIVS_ALG_Utils_Arithmetic(void* handle, void* const* src1, void* const* src2,
                                          uint32_t num, void** dst,
                                          const qvivs_alg_utils_arithmetic_param_tag* ctrl) {
  const int32_t checked = CheckArithmetic(handle, src1, src2, num, dst, ctrl);
  if (checked != 0) return checked;
  return algutils::HandleOf(handle).Arithmetic(src1, src2, num, dst, ctrl);
}

// dst is one matrix here and not a list, since all sources go into the same result.
extern "C" int QVIVS_ALG_Utils_WeightedSum(void* handle, void* const* src, uint32_t src_num,
                                           void* dst, const float* weights,
                                           const qvivs_alg_utils_weighted_sum_param_tag* ctrl) {
  const int32_t checked = CheckWeightedSum(handle, src, src_num, dst, weights, ctrl);
  if (checked != 0) return checked;
  return algutils::HandleOf(handle).WeightedSum(src, src_num, dst, weights, ctrl);
}

// matC must hold as many entries as the larger of numA and numB: 1 and 5 make five results.
extern "C" int QVIVS_ALG_Utils_MatrixMultiply(
    void* handle, void* const* matA, uint32_t numA, void* const* matB, uint32_t numB, void** matC,
    const qvivs_alg_utils_matrix_multiply_param_tag* ctrl) {
  const int32_t checked = CheckMatrixMultiply(handle, matA, numA, matB, numB, matC, ctrl);
  if (checked != 0) return checked;
  return algutils::HandleOf(handle).MatrixMultiply(matA, numA, matB, numB, matC, ctrl);
}

// One axis and one mode apply to every pair in the list, so pairs that need different ones take
// separate calls.
extern "C" int QVIVS_ALG_Utils_Approximate_SoftMax(
    void* handle, void* const* src, uint32_t num, void** dst, int32_t axis,
    qvivs_alg_utils_softmax_approximate_mode_tag mode) {
  const int32_t checked = CheckSoftMax(handle, src, num, dst, axis, mode);
  if (checked != 0) return checked;
  return algutils::HandleOf(handle).Approximate_SoftMax(src, num, dst, axis, mode);
}

// The whole list is checked before the dispatch starts, so one bad pair stops the call before any
// pair is transposed.
extern "C" int QVIVS_ALG_Utils_TransPose(void* handle, void* const* src, uint32_t num, void** dst,
                                         const uint32_t* axis) {
  const int32_t checked = CheckTransPose(handle, src, num, dst, axis);
  if (checked != 0) return checked;
  return algutils::HandleOf(handle).Transpose(src, num, dst, axis);
}

// The axis is unsigned here, unlike in softmax, so a negative value from the caller arrives as a
// very large one and fails the bound in CheckArgMax.
extern "C" int QVIVS_ALG_Utils_ArgMax(void* handle, void* const* src, uint32_t num, void** dst,
                                      uint32_t axis) {
  const int32_t checked = CheckArgMax(handle, src, num, dst, axis);
  if (checked != 0) return checked;
  return algutils::HandleOf(handle).ArgMax(src, num, dst, axis);
}

// The target type is not an argument: it is the type that each dst[i] already has.
extern "C" int QVIVS_ALG_Utils_DataTypeConvert(void* handle, void* const* src, uint32_t num,
                                               void** dst) {
  const int32_t checked = CheckDataTypeConvert(handle, src, num, dst);
  if (checked != 0) return checked;
  return algutils::HandleOf(handle).DataTypeConvert(src, num, dst);
}

// len counts in 64 bits, so buffers of 4 GiB and more can be passed in one call.
extern "C" int QVIVS_ALG_Utils_CRC32_u64(void* handle, const void* buf, uint64_t len,
                                         uint32_t* crc) {
  const int32_t checked = CheckCRC32(handle, buf, len, crc);
  if (checked != 0) return checked;
  return algutils::HandleOf(handle).CRC32(buf, len, crc);
}

// len widens to 64 bits without loss, so checks and dispatch are shared with the 64-bit entry
// point and the same bytes give the same result.
extern "C" int QVIVS_ALG_Utils_CRC32(void* handle, const void* buf, uint32_t len, uint32_t* crc) {
  return QVIVS_ALG_Utils_CRC32_u64(handle, buf, len, crc);
}
