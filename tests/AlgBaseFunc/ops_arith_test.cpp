// Checks and dispatch of arithmetic, weighted sums, matrix products,
// softmax, transposition, arg-max, type conversion and CRC32.
#include <string>
#include <vector>

#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"

namespace ops_test {
namespace {

// Checks that the entry points refuse bad arguments with the expected condition text and hand good
// ones on. The rule tests walk a table: a row describes one request, usually a valid one with a
// single thing wrong, and names the condition expected to refuse it, or nullptr where the request
// should pass. Matrices are built first, then the log is cleared, then the call is made and its
// result is judged with the entry point's name. Where several conditions are broken at once, the
// expected text also pins the order in which they are tested. Other tests read the recorded calls
// to see that pointers and lengths arrive unchanged.
class ArithTest : public OpsTest {};

// ---- Arithmetic ---------------------------------------------------------

struct ArithRequest {
  void* handle;
  // Lists of handles, passed on through data(). ValidArith puts one entry in each list, and num is
  // not tied to their size, so a row that raises num relies on the count being refused before the
  // lists are walked.
  std::vector<void*> src1, src2, dst;
  // Passes a null list instead of src2.data(). This differs from a list that holds a bad handle,
  // which InvalidSrc2 covers.
  bool no_src2 = false;
  uint32_t num = 1;
  // The empty braces zero the block, so the reserved words start at 0 and a row has to set one on
  // purpose to break that rule.
  qvivs_alg_utils_arithmetic_param_tag ctrl{};
};

// Builds the baseline that a row then spoils: three 4 x 6 matrices of one type and mode ADD, which
// needs two sources. It is called afresh for each row, so a change made by one row never reaches
// the next.
ArithRequest ValidArith(OpsTest& t) {
  ArithRequest r{};
  r.handle = t.handle_;
  r.src1 = {t.Matrix({4, 6}, QVOP_MATRIX_8U)};
  r.src2 = {t.Matrix({4, 6}, QVOP_MATRIX_8U)};
  r.dst = {t.Matrix({4, 6}, QVOP_MATRIX_8U)};
  r.ctrl.mode = QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD;
  return r;
}

struct ArithCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. What a row
  // needs comes in through the two parameters; the fixture is there for rows that build a
  // replacement matrix.
  void (*mutate)(ArithRequest&, OpsTest&);
  // Text of the condition that should refuse the request, compared as written, or nullptr when the
  // request should pass.
  const char* refused;
};

// The upper bound is inclusive: in the table mode 12 passes, while 13 and -1 are refused with this
// text.
const char* const kModeRange =
    "ctrl->mode >= 0 && ctrl->mode <= QVIVS_ALG_UTILS_ARITHMETIC_MODE_NUMBER";
// Modes 4 and 5 lie inside the accepted range, so they get past kModeRange and need this condition
// of their own.
const char* const kNoMulDiv =
    "ctrl->mode != QVIVS_ALG_UTILS_ARITHMETIC_MODE_MULTIPLY && ctrl->mode != "
    "QVIVS_ALG_UTILS_ARITHMETIC_MODE_DIVIDE";

const ArithCase kArithCases[] = {
    {"NullHandle", [](ArithRequest& r, OpsTest&) { r.handle = nullptr; }, "handle != NULL"},
    {"Mode13", [](ArithRequest& r, OpsTest&) { r.ctrl.mode = 13; }, kModeRange},
    {"ModeNegative", [](ArithRequest& r, OpsTest&) { r.ctrl.mode = -1; }, kModeRange},
    {"Num1025", [](ArithRequest& r, OpsTest&) { r.num = 1025; }, "num > 0 && num <= 1024"},
    {"Multiply", [](ArithRequest& r, OpsTest&) { r.ctrl.mode = 4; }, kNoMulDiv},
    {"Divide", [](ArithRequest& r, OpsTest&) { r.ctrl.mode = 5; }, kNoMulDiv},
    {"AddWithoutSrc2", [](ArithRequest& r, OpsTest&) { r.no_src2 = true; }, "src2 != NULL"},
    {"AlphaAboveOne",
     [](ArithRequest& r, OpsTest&) {
       r.ctrl.mode = 1;
       // 1.5 + -0.5 is exactly 1, so the sum rule holds and cannot be what refuses the row. Beta
       // is out of range as well, so the expected text also fixes that alpha is tested before
       // beta.
       r.ctrl.alpha = 1.5f;
       r.ctrl.beta = -0.5f;
     },
     "ctrl->alpha >= 0 && ctrl->alpha <= 1"},
    {"BetaNegative",
     [](ArithRequest& r, OpsTest&) {
       r.ctrl.mode = 1;
       r.ctrl.alpha = 1;
       // Alpha sits on its upper limit of 1 and is still legal. The sum is 0.75, so the row also
       // expects the range of beta to be tested before the sum.
       r.ctrl.beta = -0.25f;
     },
     "ctrl->beta >= 0 && ctrl->beta <= 1"},
    {"SumNotOne",
     [](ArithRequest& r, OpsTest&) {
       r.ctrl.mode = 1;
       // Both weights are within 0 to 1, and 0.5 + 0.25 = 0.75 leaves the sum as the one broken
       // rule.
       r.ctrl.alpha = 0.5f;
       r.ctrl.beta = 0.25f;
     },
     "(ctrl->alpha + ctrl->beta) == 1"},
    {"Reserved", [](ArithRequest& r, OpsTest&) { r.ctrl.reserved[8] = 1; },
     "ctrl->reserved[i] == 0"},
    {"InvalidSrc1", [](ArithRequest& r, OpsTest&) { r.src1[0] = not_a_handle; },
     "QVOP_Matrix_Is_Valid(src1[i])"},
    {"Dst3D",
     [](ArithRequest& r, OpsTest& t) {
       // Still 24 elements in rows of 6; just the number of dimensions differs from the sources.
       r.dst[0] = t.Matrix({1, 4, 6}, QVOP_MATRIX_8U);
     },
     "QVOP_Matrix_Ndims(dst[i]) == 2"},
    {"DstColsDiffer",
     [](ArithRequest& r, OpsTest& t) {
       r.dst[0] = t.Matrix({4, 5}, QVOP_MATRIX_8U);
     },
     "QVOP_Matrix_Cols(src1[i]) == QVOP_Matrix_Cols(dst[i])"},
    {"InvalidSrc2", [](ArithRequest& r, OpsTest&) { r.src2[0] = not_a_handle; },
     "QVOP_Matrix_Is_Valid(src2[i])"},
    {"Src2RowsDiffer",
     [](ArithRequest& r, OpsTest& t) {
       r.src2[0] = t.Matrix({3, 6}, QVOP_MATRIX_8U);
     },
     "QVOP_Matrix_Rows(src1[i]) == QVOP_Matrix_Rows(src2[i])"},
    {"Src2TypeDiffers",
     [](ArithRequest& r, OpsTest& t) {
       r.src2[0] = t.Matrix({4, 6}, QVOP_MATRIX_16S);
     },
     "QVOP_Matrix_Type(src1[i]) == QVOP_Matrix_Type(src2[i])"},
    {"DstTypeDiffers",
     [](ArithRequest& r, OpsTest& t) {
       r.dst[0] = t.Matrix({4, 6}, QVOP_MATRIX_16S);
     },
     "QVOP_Matrix_Type(src1[i]) == QVOP_Matrix_Type(dst[i])"},
    // Passing rules.
    {"Mode12", [](ArithRequest& r, OpsTest&) { r.ctrl.mode = 12; }, nullptr},
    {"WeightsSumToOne",
     [](ArithRequest& r, OpsTest&) {
       r.ctrl.mode = 1;
       // 0.25 and 0.75 are exact in binary, so their sum is exactly 1 and meets the equality test
       // without any tolerance.
       r.ctrl.alpha = 0.25f;
       r.ctrl.beta = 0.75f;
     },
     nullptr},
    {"BitNotWithoutSrc2",
     [](ArithRequest& r, OpsTest&) {
       r.ctrl.mode = 9;
       // The same missing list is refused for ADD in AddWithoutSrc2; whether src2 is required
       // depends on the mode.
       r.no_src2 = true;
     },
     nullptr},
    {"AbsIntoAnotherType",
     [](ArithRequest& r, OpsTest& t) {
       r.ctrl.mode = 10;
       r.no_src2 = true;
       // An 8-bit source with a 16-bit destination passes here, although DstTypeDiffers is refused
       // for ADD. The rule that source and destination types match is therefore bound to the mode.
       r.dst[0] = t.Matrix({4, 6}, QVOP_MATRIX_16S);
     },
     nullptr},
    // src2 given to a one-source mode is still checked.
    {"AbsWithBadSrc2",
     [](ArithRequest& r, OpsTest&) {
       r.ctrl.mode = 10;
       r.src2[0] = not_a_handle;
     },
     "QVOP_Matrix_Is_Valid(src2[i])"},
    {"PartlyActiveIsFine",
     [](ArithRequest& r, OpsTest& t) {
       // The second source and the destination stay as ValidArith built them, so the row shows
       // that the ranges of the three matrices need not agree.
       r.src1[0] = t.PartialMatrix({4, 6}, QVOP_MATRIX_8U, 0, 1, 2);
     },
     nullptr},
};

TEST_F(ArithTest, ArithmeticRules) {
  for (const ArithCase& c : kArithCases) {
    SCOPED_TRACE(c.name);
    ArithRequest r = ValidArith(*this);
    c.mutate(r, *this);
    // Comes after the mutation, which may build matrices, so that what is judged below stems from
    // the call alone.
    ClearLog();
    const int result = QVIVS_ALG_Utils_Arithmetic(
        r.handle, r.src1.data(), r.no_src2 ? nullptr : r.src2.data(), r.num, r.dst.data(), &r.ctrl);
    ExpectRow<Op::Arithmetic>(result, "QVIVS_ALG_Utils_Arithmetic", c.refused);
  }
}

// The expected tuple holds pointers, so the comparison is by address: the operation must receive
// the caller's own lists and control block, not copies of them. The handle is not part of the
// recorded tuple.
TEST_F(ArithTest, ArithmeticPassesItsArgumentsUnchanged) {
  ArithRequest r = ValidArith(*this);
  ASSERT_EQ(
      QVIVS_ALG_Utils_Arithmetic(r.handle, r.src1.data(), r.src2.data(), 1, r.dst.data(), &r.ctrl),
      0);
  // Has to stop the test on failure, because the next statement indexes the first recorded call.
  ASSERT_EQ(Calls<Op::Arithmetic>().size(), 1u);
  EXPECT_EQ(Calls<Op::Arithmetic>()[0],
            std::make_tuple(static_cast<void* const*>(r.src1.data()),
                            static_cast<void* const*>(r.src2.data()), 1u, r.dst.data(),
                            static_cast<const qvivs_alg_utils_arithmetic_param_tag*>(&r.ctrl)));
}

// ---- WeightedSum --------------------------------------------------------

TEST_F(ArithTest, WeightedSumRules) {
  struct Row {
    const char* name;
    // The lists below have 33 entries whatever this says, so even the refused count of 33 is
    // backed by real elements.
    uint32_t src_num;
    bool dst_valid;
    int dst_type;
    int second_type;
    int second_dims;  // 2 or 3
    int reserved;
    int active_len;  // of dimension 1 of the second source (6: whole)
    int active_start;
    const char* refused;
  } rows[] = {
      {"Zero", 0, true, QVOP_MATRIX_32F, QVOP_MATRIX_32F, 2, 0, 6, 0,
       "src_num > 0 && src_num <= 32"},
      {"ThirtyThree", 33, true, QVOP_MATRIX_32F, QVOP_MATRIX_32F, 2, 0, 6, 0,
       "src_num > 0 && src_num <= 32"},
      {"InvalidDst", 2, false, QVOP_MATRIX_32F, QVOP_MATRIX_32F, 2, 0, 6, 0,
       "QVOP_Matrix_Is_Valid(dst)"},
      {"Reserved", 2, true, QVOP_MATRIX_32F, QVOP_MATRIX_32F, 2, 1, 6, 0, "ctrl->reserved[i] == 0"},
      {"Dst16F", 2, true, QVOP_MATRIX_16F, QVOP_MATRIX_32F, 2, 0, 6, 0,
       "QVOP_Matrix_Type(dst) == QVOP_MATRIX_32F"},
      {"SourceDims", 2, true, QVOP_MATRIX_32F, QVOP_MATRIX_32F, 3, 0, 6, 0,
       "QVOP_Matrix_Ndims(src[i]) == ndim"},
      {"SourceType", 2, true, QVOP_MATRIX_32F, QVOP_MATRIX_32S, 2, 0, 6, 0,
       "QVOP_Matrix_Type(src[i]) == QVOP_MATRIX_32F"},
      {"ActiveLength", 2, true, QVOP_MATRIX_32F, QVOP_MATRIX_32F, 2, 0, 5, 0, "src_len == dst_len"},
      {"ActiveStart", 2, true, QVOP_MATRIX_32F, QVOP_MATRIX_32F, 2, 0, 5, 1,
       "src_start == dst_start"},
      {"ThirtyTwo", 32, true, QVOP_MATRIX_32F, QVOP_MATRIX_32F, 2, 0, 6, 0, nullptr},
  };
  float weights[33] = {};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An invalid destination is a handle value, not a null pointer, so it reaches the validity
    // condition.
    void* dst = row.dst_valid ? Matrix({4, 6}, row.dst_type) : not_a_handle;
    void* first = Matrix({4, 6}, QVOP_MATRIX_32F);
    // With the destination and the first source at start 0, length 5, and the second source at
    // start 1, length 5, the lengths agree and the start rule is what fails. Without this step the
    // destination would keep its full length of 6 and the length rule would refuse the row
    // instead. Converting to std::string compares the characters rather than two addresses.
    if (row.name == std::string("ActiveStart")) {
      // Same lengths everywhere; only the second source starts elsewhere.
      QVOP_Matrix_SetActiveRange(dst, 1, 0, 5);
      QVOP_Matrix_SetActiveRange(first, 1, 0, 5);
    }
    void* second =
        row.second_dims == 2 ? Matrix({4, 6}, row.second_type) : Matrix({1, 4, 6}, row.second_type);
    if (row.active_len != 6 || row.active_start != 0)
      QVOP_Matrix_SetActiveRange(second, 1, row.active_start, row.active_len);
    // Just index 1 differs from the rest, so a check that looked at the first source alone would
    // let the bad rows through.
    std::vector<void*> src(33, first);
    src[1] = second;
    qvivs_alg_utils_weighted_sum_param_tag ctrl{};
    ctrl.reserved[7] = row.reserved;
    ClearLog();
    const int result =
        QVIVS_ALG_Utils_WeightedSum(handle_, src.data(), row.src_num, dst, weights, &ctrl);
    ExpectRow<Op::WeightedSum>(result, "QVIVS_ALG_Utils_WeightedSum", row.refused);
  }
}

// ---- MatrixMultiply -----------------------------------------------------

struct Mat {
  std::vector<int> sizes;
  // Negative means the builder never calls QVOP_Matrix_SetActiveRange, and start and length are
  // ignored.
  int active_dim = -1;  // dimension with a partial range, or -1
  int start = 0;
  int length = 0;
};

struct MultiplyCase {
  const char* name;
  // The braces nest as list, matrix, sizes: {{{4, 3}}} is one matrix of 4 x 3, and {{{4, 3}, 0, 1,
  // 2}} is the same matrix with dimension 0 limited to start 1, length 2.
  std::vector<Mat> a, b, c;
  int32_t transA, transB;
  const char* refused;
};

// Built once on first use and returned by reference. Plain is the model: 4 x 3 times 3 x 5 gives 4
// x 5, and the other rows bend one part of it. With transA set, a 3 x 4 A serves as 4 x 3, so its
// rows become the inner size. A partial row range of A passes when C carries the same one, while B
// must be whole. TwoAThreeB supplies a single C, so its counts must be refused before the C list
// is walked.
const std::vector<MultiplyCase>& MultiplyCases() {
  static const std::vector<MultiplyCase> cases = {
      {"Plain", {{{4, 3}}}, {{{3, 5}}}, {{{4, 5}}}, 0, 0, nullptr},
      {"CTransposed", {{{4, 3}}}, {{{3, 5}}}, {{{5, 4}}}, 0, 0, "lenC == lenA"},
      {"CColsWrong",
       {{{4, 3}}},
       {{{3, 5}}},
       {{{4, 4}}},
       0,
       0,
       "(ctrl->transB == 0 ? colB : rowB) == colC"},
      {"KMismatch",
       {{{4, 3}}},
       {{{2, 5}}},
       {{{4, 5}}},
       0,
       0,
       "(ctrl->transA == 0 ? colA : rowA) == (ctrl->transB == 0 ? rowB : colB)"},
      {"TransposedA", {{{3, 4}}}, {{{3, 5}}}, {{{4, 5}}}, 1, 0, nullptr},
      {"TransposedB", {{{4, 3}}}, {{{5, 3}}}, {{{4, 5}}}, 0, 1, nullptr},
      {"RowsOfAPartial", {{{4, 3}, 0, 1, 2}}, {{{3, 5}}}, {{{4, 5}, 0, 1, 2}}, 0, 0, nullptr},
      {"RowsOfCNotMatchingA", {{{4, 3}, 0, 1, 2}}, {{{3, 5}}}, {{{4, 5}}}, 0, 0, "lenC == lenA"},
      {"ColumnsOfAPartial", {{{4, 3}, 1, 0, 2}}, {{{3, 5}}}, {{{4, 5}}}, 0, 0, "length == colA"},
      {"KOfTransposedAPartial",
       {{{3, 4}, 0, 0, 2}},
       {{{3, 5}}},
       {{{4, 5}}},
       1,
       0,
       "length == rowA"},
      {"BRowsPartial", {{{4, 3}}}, {{{3, 5}, 0, 0, 2}}, {{{4, 5}}}, 0, 0, "lenB == rowB"},
      {"BColsPartial", {{{4, 3}}}, {{{3, 5}, 1, 0, 4}}, {{{4, 5}}}, 0, 0, "length == colB"},
      {"TransposedBColsPartial", {{{4, 3}}}, {{{5, 3}, 1, 0, 2}}, {{{4, 5}}}, 0, 1, "lenB == colB"},
      {"CColsPartial", {{{4, 3}}}, {{{3, 5}}}, {{{4, 5}, 1, 0, 4}}, 0, 0, "lenC == colC"},
      {"A3D", {{{1, 4, 3}}}, {{{3, 5}}}, {{{4, 5}}}, 0, 0, "QVOP_Matrix_Ndims(matA[0]) == 2"},
      {"OneAThreeB",
       {{{4, 3}}},
       {{{3, 5}}, {{3, 5}}, {{3, 5}}},
       {{{4, 5}}, {{4, 5}}, {{4, 5}}},
       0,
       0,
       nullptr},
      {"SecondBWrong",
       {{{4, 3}}},
       {{{3, 5}}, {{2, 5}}},
       {{{4, 5}}, {{4, 5}}},
       0,
       0,
       "(ctrl->transA == 0 ? colA : rowA) == (ctrl->transB == 0 ? rowB : colB)"},
      {"SecondB3D",
       {{{4, 3}}},
       {{{3, 5}}, {{1, 3, 5}}},
       {{{4, 5}}, {{4, 5}}},
       0,
       0,
       "QVOP_Matrix_Ndims(matB[ib]) == 2"},
      {"SecondA3D",
       {{{4, 3}}, {{1, 4, 3}}},
       {{{3, 5}}, {{3, 5}}},
       {{{4, 5}}, {{4, 5}}},
       0,
       0,
       "QVOP_Matrix_Ndims(matA[ia]) == 2"},
      {"TwoAThreeB",
       {{{4, 3}}, {{4, 3}}},
       {{{3, 5}}, {{3, 5}}, {{3, 5}}},
       {{{4, 5}}},
       0,
       0,
       "numA == 1 || numB == 1 || numA == numB"},
  };
  return cases;
}

TEST_F(ArithTest, MatrixMultiplyRules) {
  // Turns the descriptions of one operand into handles, in order, applying the partial range where
  // one is given.
  auto build = [this](const std::vector<Mat>& mats) {
    std::vector<void*> list;
    for (const Mat& m : mats) {
      void* matrix = Matrix(m.sizes, QVOP_MATRIX_32F);
      if (m.active_dim >= 0) QVOP_Matrix_SetActiveRange(matrix, m.active_dim, m.start, m.length);
      list.push_back(matrix);
    }
    return list;
  };
  for (const MultiplyCase& c : MultiplyCases()) {
    SCOPED_TRACE(c.name);
    // The call takes counts for A and B but none for C, so a passing row must list enough C
    // matrices itself: OneAThreeB pairs its single A with three of each.
    std::vector<void*> a = build(c.a), b = build(c.b), cm = build(c.c);
    qvivs_alg_utils_matrix_multiply_param_tag ctrl{};
    ctrl.transA = c.transA;
    ctrl.transB = c.transB;
    ClearLog();
    const int result =
        QVIVS_ALG_Utils_MatrixMultiply(handle_, a.data(), static_cast<uint32_t>(a.size()), b.data(),
                                       static_cast<uint32_t>(b.size()), cm.data(), &ctrl);
    ExpectRow<Op::MatrixMultiply>(result, "QVIVS_ALG_Utils_MatrixMultiply", c.refused);
  }
}

// The matrices are valid and no row alters them, so they are built once and shared; just the count
// and the control block vary.
TEST_F(ArithTest, MatrixMultiplyControlRules) {
  std::vector<void*> a = {Matrix({4, 3}, QVOP_MATRIX_32F)};
  std::vector<void*> b = {Matrix({3, 5}, QVOP_MATRIX_32F)};
  std::vector<void*> c = {Matrix({4, 5}, QVOP_MATRIX_32F)};
  struct Row {
    uint32_t numA;
    int32_t transA, transB, reserved;
    const char* refused;
  } rows[] = {
      {0, 0, 0, 0, "numA > 0 && numA <= 1024"},
      {1, 2, 0, 0, "ctrl->transA == 0 || ctrl->transA == 1"},
      {1, 0, -1, 0, "ctrl->transB == 0 || ctrl->transB == 1"},
      {1, 0, 0, 3, "ctrl->reserved[i] == 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.refused);
    qvivs_alg_utils_matrix_multiply_param_tag ctrl{};
    ctrl.transA = row.transA;
    ctrl.transB = row.transB;
    ctrl.reserved[3] = row.reserved;
    ClearLog();
    const int result =
        QVIVS_ALG_Utils_MatrixMultiply(handle_, a.data(), row.numA, b.data(), 1, c.data(), &ctrl);
    ExpectRow<Op::MatrixMultiply>(result, "QVIVS_ALG_Utils_MatrixMultiply", row.refused);
  }
}

// ---- SoftMax, TransPose, ArgMax -----------------------------------------

TEST_F(ArithTest, SoftMaxRules) {
  struct Row {
    const char* name;
    std::vector<int> src, dst;
    // Counts from 0 and does not wrap: for a 2 x 3 matrix 0 and 1 are in range, -1 and 2 are
    // refused.
    int32_t axis;
    int32_t mode;
    const char* refused;
  } rows[] = {
      {"Mode3",
       {2, 3},
       {2, 3},
       1,
       3,
       "mode == QVIVS_ALG_UTILS_SOFTMAX_EXACT_EXPF || mode == QVIVS_ALG_UTILS_SOFTMAX_APPRO_N256 "
       "|| mode == QVIVS_ALG_UTILS_SOFTMAX_APPRO_POW2"},
      {"FiveDims", {1, 1, 1, 2, 3}, {1, 1, 1, 2, 3}, 1, 0, "ndim <= 4"},
      {"DstDims", {2, 3}, {1, 2, 3}, 1, 0, "QVOP_Matrix_Ndims(dst[i]) == ndim"},
      {"AxisMinus1", {2, 3}, {2, 3}, -1, 0, "axis < ndim && axis >= 0"},
      {"AxisTooLarge", {2, 3}, {2, 3}, 2, 0, "axis < ndim && axis >= 0"},
      {"SizesDiffer",
       {2, 3},
       {2, 4},
       1,
       0,
       "QVOP_Matrix_Size(src[i], j) == QVOP_Matrix_Size(dst[i], j)"},
      {"FourDimsPow2", {1, 2, 3, 4}, {1, 2, 3, 4}, 3, 2, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<void*> src = {Matrix(row.src, QVOP_MATRIX_32F)};
    std::vector<void*> dst = {Matrix(row.dst, QVOP_MATRIX_32F)};
    ClearLog();
    const int result =
        QVIVS_ALG_Utils_Approximate_SoftMax(handle_, src.data(), 1, dst.data(), row.axis, row.mode);
    ExpectRow<Op::Approximate_SoftMax>(result, "QVIVS_ALG_Utils_Approximate_SoftMax", row.refused);
  }
}

// Destination dimension j takes its size from source dimension axis[j]: {2, 0, 1} turns 2 x 3 x 4
// into 4 x 2 x 3. The axes are tested one by one against the dimension count, so the repeated {0,
// 0, 1} passes at this level. TypesDiffer pairs two different types, and TwoByteElements uses
// matching types so that the element size is what fails.
TEST_F(ArithTest, TransPoseRules) {
  struct Row {
    const char* name;
    std::vector<int> src, dst;
    int src_type, dst_type;
    std::vector<uint32_t> axis;
    const char* refused;
  } rows[] = {
      {"Float3D", {2, 3, 4}, {4, 2, 3}, QVOP_MATRIX_32F, QVOP_MATRIX_32F, {2, 0, 1}, nullptr},
      {"RepeatedAxesPassHere",
       {2, 3, 4},
       {2, 2, 3},
       QVOP_MATRIX_32F,
       QVOP_MATRIX_32F,
       {0, 0, 1},
       nullptr},
      {"AxisOutside",
       {2, 3, 4},
       {2, 3, 4},
       QVOP_MATRIX_32F,
       QVOP_MATRIX_32F,
       {0, 3, 1},
       "axis[j] < (ivs_uint32_t)ndim"},
      {"FiveDims",
       {1, 1, 2, 3, 4},
       {1, 1, 2, 3, 4},
       QVOP_MATRIX_32F,
       QVOP_MATRIX_32F,
       {0, 1, 2, 3, 4},
       "ndim > 0 && ndim <= 4"},
      {"DstDims",
       {2, 3},
       {1, 3, 2},
       QVOP_MATRIX_32F,
       QVOP_MATRIX_32F,
       {1, 0},
       "QVOP_Matrix_Ndims(dst[i]) == ndim"},
      {"TypesDiffer",
       {2, 3},
       {3, 2},
       QVOP_MATRIX_32F,
       QVOP_MATRIX_32S,
       {1, 0},
       "QVOP_Matrix_Type(dst[i]) == QVOP_Matrix_Type(src[i])"},
      {"TwoByteElements",
       {2, 3},
       {3, 2},
       QVOP_MATRIX_16U,
       QVOP_MATRIX_16U,
       {1, 0},
       "4 == QVOP_Matrix_ElementSize(src[i])"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<void*> src = {Matrix(row.src, row.src_type)};
    std::vector<void*> dst = {Matrix(row.dst, row.dst_type)};
    ClearLog();
    const int result =
        QVIVS_ALG_Utils_TransPose(handle_, src.data(), 1, dst.data(), row.axis.data());
    ExpectRow<Op::Transpose>(result, "QVIVS_ALG_Utils_TransPose", row.refused);
  }
  ClearLog();
  std::vector<void*> src = {Matrix({2, 3}, QVOP_MATRIX_32F)};
  // The source doubles as destination, though its shape would not suit a swap of axes; the null
  // axis list is expected to be refused before shapes matter.
  EXPECT_EQ(QVIVS_ALG_Utils_TransPose(handle_, src.data(), 1, src.data(), nullptr), -2);
  ExpectRefused("QVIVS_ALG_Utils_TransPose", "axis != NULL");
}

// The destination has the source's sizes with the axis left out. For 2 x 4 x 3 and axis 1 that is
// 2 x 3; a 2 x 4 destination fails at j = 1, where the index skips to source dimension 2 and 3
// meets 4. The same 2 x 4 is right for axis 2. The limit on the axis length depends on the
// destination type: 254 passes into 8U, 255 does not, yet 255 passes into 32S.
TEST_F(ArithTest, ArgMaxRules) {
  struct Row {
    const char* name;
    std::vector<int> src, dst;
    int dst_type;
    uint32_t axis;
    bool src_partial, dst_partial;
    const char* refused;
  } rows[] = {
      {"Axis254Into8U", {2, 254, 3}, {2, 3}, QVOP_MATRIX_8U, 1, false, false, nullptr},
      {"Axis255Into8U",
       {2, 255, 3},
       {2, 3},
       QVOP_MATRIX_8U,
       1,
       false,
       false,
       "QVOP_Matrix_Size(src[i], axis) < 255"},
      {"Axis255Into32S", {2, 255, 3}, {2, 3}, QVOP_MATRIX_32S, 1, false, false, nullptr},
      {"SrcPartial", {2, 4, 3}, {2, 3}, QVOP_MATRIX_32S, 1, true, false, "src_sizes[j] == length"},
      {"DstPartial", {2, 4, 3}, {2, 3}, QVOP_MATRIX_32S, 1, false, true, "dst_sizes[j] == length"},
      {"AxisOutside",
       {2, 4, 3},
       {2, 3},
       QVOP_MATRIX_32S,
       3,
       false,
       false,
       "axis < (ivs_uint32_t)src_ndim"},
      {"DimsNotOneLess",
       {2, 4, 3},
       {1, 2, 3},
       QVOP_MATRIX_32S,
       1,
       false,
       false,
       "src_ndim == dst_ndim + 1"},
      {"SizesWithoutAxis",
       {2, 4, 3},
       {2, 4},
       QVOP_MATRIX_32S,
       1,
       false,
       false,
       "src_sizes[j + (j >= (ivs_sint32_t)axis)] == dst_sizes[j]"},
      {"LastAxis", {2, 4, 3}, {2, 4}, QVOP_MATRIX_32S, 2, false, false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<void*> src = {Matrix(row.src, QVOP_MATRIX_32F)};
    std::vector<void*> dst = {Matrix(row.dst, row.dst_type)};
    // One of three elements in the source's last dimension is active, which breaks the rule that
    // source dimensions are whole. This needs a source of three dimensions, as in the rows that
    // set the flag.
    if (row.src_partial) QVOP_Matrix_SetActiveRange(src[0], 2, 0, 1);
    // Row 1 of 2 alone is active, so the length 1 no longer equals the size 2.
    if (row.dst_partial) QVOP_Matrix_SetActiveRange(dst[0], 0, 1, 1);
    ClearLog();
    const int result = QVIVS_ALG_Utils_ArgMax(handle_, src.data(), 1, dst.data(), row.axis);
    ExpectRow<Op::ArgMax>(result, "QVIVS_ALG_Utils_ArgMax", row.refused);
  }
}

// ---- DataTypeConvert ----------------------------------------------------

TEST_F(ArithTest, DataTypeConvertRules) {
  // Just the outermost dimension may be partial, and then as a prefix of equal length on both
  // sides: 4 of 8 from 0 passes, 4 against 5 is refused, and 4 from 1 is refused for its start.
  // Inner dimensions must be whole and of equal size.
  struct Row {
    const char* name;
    std::vector<int> src, dst;
    int src_dim, src_start, src_len;  // partial range of the source (dim -1: none)
    int dst_dim, dst_start, dst_len;
    const char* refused;
  } rows[] = {
      {"OuterPrefixBoth", {8, 3, 4}, {8, 3, 4}, 0, 0, 4, 0, 0, 4, nullptr},
      {"OuterPrefixDiffers",
       {8, 3, 4},
       {8, 3, 4},
       0,
       0,
       4,
       0,
       0,
       5,
       "active_src_length == active_dst_length"},
      {"OuterShifted", {8, 3, 4}, {8, 3, 4}, 0, 1, 4, 0, 1, 4, "start == 0"},
      {"InnerPartial",
       {8, 3, 4},
       {8, 3, 4},
       1,
       0,
       2,
       -1,
       0,
       0,
       "active_src_length == QVOP_Matrix_Size(src[i], dim)"},
      {"InnerPartialDst",
       {8, 3, 4},
       {8, 3, 4},
       -1,
       0,
       0,
       2,
       0,
       3,
       "active_dst_length == QVOP_Matrix_Size(dst[i], dim)"},
      {"InnerSizesDiffer",
       {8, 3, 4},
       {8, 3, 5},
       -1,
       0,
       0,
       -1,
       0,
       0,
       "active_src_length == active_dst_length"},
      {"DimsDiffer", {8, 3, 4}, {8, 12}, -1, 0, 0, -1, 0, 0, "ndims == QVOP_Matrix_Ndims(dst[i])"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<void*> src = {Matrix(row.src, QVOP_MATRIX_8U)};
    std::vector<void*> dst = {Matrix(row.dst, QVOP_MATRIX_32F)};
    if (row.src_dim >= 0)
      QVOP_Matrix_SetActiveRange(src[0], row.src_dim, row.src_start, row.src_len);
    if (row.dst_dim >= 0)
      QVOP_Matrix_SetActiveRange(dst[0], row.dst_dim, row.dst_start, row.dst_len);
    ClearLog();
    ::testing::internal::CaptureStdout();
    const int result = QVIVS_ALG_Utils_DataTypeConvert(handle_, src.data(), 1, dst.data());
    // Taken right after the call, before any expectation: failure messages go to standard output
    // too and would be swallowed, and the next row cannot start a capture while this one is open.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ExpectRow<Op::DataTypeConvert>(result, "QVIVS_ALG_Utils_DataTypeConvert", row.refused);
    if (row.name == std::string("InnerSizesDiffer")) {
      // The sizes are printed from the last dimension down to 1, and dimension 0 does not appear.
      // The 4 against 5 in dimension 2 is the mismatch; the line for dimension 1 is printed
      // although its sizes agree.
      EXPECT_EQ(printed,
                "ALG_Utils_DataTypeConvert Matrix_Size src [2]:4    dst [2]:5\n"
                "ALG_Utils_DataTypeConvert Matrix_Size src [1]:3    dst [1]:3\n");
    } else {
      // The other refusals leave standard output empty, so the size printout belongs to the inner
      // size mismatch alone.
      EXPECT_EQ(printed, "");
    }
  }
  std::vector<void*> good = {Matrix({2, 2}, QVOP_MATRIX_8U)};
  std::vector<void*> bad = {not_a_handle};
  EXPECT_EQ(QVIVS_ALG_Utils_DataTypeConvert(handle_, bad.data(), 1, good.data()), -2);
  ExpectRefused("QVIVS_ALG_Utils_DataTypeConvert", "QVOP_Matrix_Is_Valid(src[i]) == 1");
}

TEST_F(ArithTest, DataTypeConvertLogsUnderTheLightSource) {
  std::vector<void*> src = {Matrix({2, 2}, QVOP_MATRIX_8U)};
  // A count of 0 is a quick way to provoke a refusal, so the one matrix can stand in for both
  // lists.
  EXPECT_EQ(QVIVS_ALG_Utils_DataTypeConvert(handle_, src.data(), 0, src.data()), -2);
  // Exactly one line is expected, and the test must stop otherwise because the first line is read
  // next.
  ASSERT_EQ(RawLines().size(), 1u);
  EXPECT_NE(RawLines()[0].find("qvivs_alg_utils_lite"), std::string::npos);
}

// ---- CRC32 --------------------------------------------------------------

TEST_F(ArithTest, Crc32Rules) {
  const uint8_t data[4] = {1, 2, 3, 4};
  uint32_t crc = 0;
  struct Row {
    void* handle;
    const void* buf;
    // Held in 64 bits so that one row serves both entry points. The values used are 0 and 4, so
    // the cast for the 32-bit call loses nothing.
    uint64_t len;
    uint32_t* crc;
    const char* refused;
  } rows[] = {
      {nullptr, data, 4, &crc, "handle != NULL"},
      {handle_, nullptr, 4, &crc, "buf != NULL"},
      {handle_, data, 0, &crc, "len > 0"},
      {handle_, data, 4, nullptr, "crc != NULL"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.refused);
    EXPECT_EQ(QVIVS_ALG_Utils_CRC32(row.handle, row.buf, static_cast<uint32_t>(row.len), row.crc),
              -2);
    // The 32-bit entry point is expected to report under the 64-bit one's name, the same name as
    // in the second half of the loop.
    ExpectRefused("QVIVS_ALG_Utils_CRC32_u64", row.refused);
    ClearLog();
    EXPECT_EQ(QVIVS_ALG_Utils_CRC32_u64(row.handle, row.buf, row.len, row.crc), -2);
    ExpectRefused("QVIVS_ALG_Utils_CRC32_u64", row.refused);
    ClearLog();
  }
  // No refused request, through either entry point, may have reached the operation.
  EXPECT_TRUE(Calls<Op::CRC32>().empty());
}

// Goes through both entry points: the largest 32-bit length, then 2^32, whose low 32 bits are
// zero, so a cut to 32 bits on the way would show up as length 0. The buffer has four bytes, so
// the test depends on the call being recorded and not on data being read.
TEST_F(ArithTest, Crc32PassesA64BitLength) {
  const uint8_t data[4] = {1, 2, 3, 4};
  uint32_t crc = 0;
  ASSERT_EQ(QVIVS_ALG_Utils_CRC32(handle_, data, 0xFFFFFFFFu, &crc), 0);
  // Only zero is refused; the length is not compared with anything.
  ASSERT_EQ(QVIVS_ALG_Utils_CRC32_u64(handle_, data, uint64_t{1} << 32, &crc), 0);
  const auto& calls = Calls<Op::CRC32>();
  ASSERT_EQ(calls.size(), 2u);
  // The recorded tuple is buffer, length, result pointer, and calls are kept in the order made, so
  // index 0 is the 32-bit entry point.
  EXPECT_EQ(std::get<1>(calls[0]), uint64_t{0xFFFFFFFFu});
  EXPECT_EQ(std::get<1>(calls[1]), uint64_t{1} << 32);
  EXPECT_EQ(std::get<0>(calls[1]), static_cast<const void*>(data));
  EXPECT_EQ(std::get<2>(calls[1]), &crc);
}

}  // namespace
}  // namespace ops_test
