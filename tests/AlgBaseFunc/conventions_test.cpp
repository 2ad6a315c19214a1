// The common checks of the public algorithm-utility operations: the failed
// check line with its source and function names, the level that silences
// it, reserved words, whole-matrix lists, whole-element row steps and the memory a
// request's objects share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algutils/algutils_checks.h"
#include "algutils_handle_fixture.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvivs_alg_utils_ops_cnn_pre.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_alg_utils_ops_language.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvivs_alg_utils_ops_thresh.h"
#include "qvop_matrix.h"
#include "recording_kernels.h"

namespace algutils_test {
namespace {

// The source part of a module-log header: "...<source>:<line> in <fn>".
std::string SourceOf(const std::string& raw_line) {
  // The search for the colon starts at the "][..." mark, so colons earlier in the header are not
  // taken for the one after the source name. If the mark is absent, begin is npos, the second find
  // also gives npos and the result is an empty string.
  size_t begin = raw_line.find("][...");
  size_t colon = raw_line.find(':', begin);
  if (begin == std::string::npos || colon == std::string::npos) return "";
  // The 5 is the length of "][...". For a line beginning "][...qvivs_alg_utils:12 in f", begin is
  // 0 and colon is 20, so 15 characters from position 5 are returned: "qvivs_alg_utils".
  return raw_line.substr(begin + 5, colon - begin - 5);
}

// Adds a row check to the shared objects fixture for tests that call an operation repeatedly.
// ExpectRow looks at the whole log and the whole recorder, so a test has to clear the log and
// reset the recorder before each call it judges.
class ConventionsTest : public AlgUtilsObjectsTest {
 protected:
  // A refused row (`message` set): -2, that one line (under `function`
  // where named) and no kernel attempt; a passed row: 0, no line and one
  // attempt on the C unit.
  void ExpectRow(int result, const std::string& message, const char* function = nullptr) {
    auto lines = Lines();
    if (!message.empty()) {
      EXPECT_EQ(result, -2);
      // A failed ASSERT here leaves this helper but not the calling test, which goes on with its
      // next row. It also guards the lines[0] accesses below.
      ASSERT_EQ(lines.size(), 1u);
      if (function != nullptr) {
        EXPECT_EQ(lines[0].function, function);
      }
      EXPECT_EQ(lines[0].message, message);
      // No attempt may be recorded, which shows that the refusal came before dispatch and was not
      // a kernel's own failure.
      EXPECT_TRUE(Recorder::Get().Attempts().empty());
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(lines.empty());
      // The whole vector is compared, so a second attempt, even on the same unit, fails the row as
      // much as a wrong unit does.
      EXPECT_EQ(Recorder::Get().Units(), (std::vector<std::string>{"C"}));
    }
  }
};

// A check routine in the shape the operations use.
int32_t CheckModel(const algutils::CheckSite& site, void* handle, const int32_t* reserved4,
                   void* const* src, uint32_t num) {
  // A failed check macro returns -2 from CheckModel at once, so the order of these lines decides
  // which condition is reported. The NULL check on src must also stay ahead of the matrix walk
  // further down that reads through it.
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  // The condition text names ctrl->reserved, so the model needs a pointer called ctrl with such an
  // array behind it. The storage is local and starts zeroed.
  struct {
    int32_t reserved[4];
  } ctrl_storage{}, *ctrl = &ctrl_storage;
  // reserved4 is read without a check of its own, so callers pass four readable values even for
  // rows that are meant to fail earlier.
  for (int i = 0; i < 4; ++i) ctrl->reserved[i] = reserved4[i];
  ALGUTILS_CHECK_RESERVED(site, ctrl->reserved, "ctrl->reserved[i] == 0");
  // The logged condition differs from the expression evaluated here, which has a namespace and no
  // cast, so the text is given separately. By this point src is not NULL and num lies in 1 to
  // 1024, which bounds the walk over the list.
  ALGUTILS_CHECK_TEXT(site, !algutils::Matrix_Has_Active(src, num),
                      "Matrix_Has_Active((qvop_matrix_t *)src, num) == false");
  return 0;
}

TEST_F(ConventionsTest, FailedCheckLineCarriesSourceFunctionAndCondition) {
  struct Row {
    algutils::CheckSite site;
    const char* source;
  };
  // Both rows fail on the same condition, so the lines differ just in what the site supplies: the
  // function name and the source name.
  const Row rows[] = {
      {algutils::MainSite("QVIVS_ALG_Utils_MatrixCvtColor"), "qvivs_alg_utils"},
      {algutils::LiteSite("QVIVS_ALG_Utils_CRC32_u64"), "qvivs_alg_utils_lite"},
  };
  const int32_t zeros[4] = {};
  // The list, the count and the reserved words are all acceptable, which leaves the NULL handle as
  // the single reason for the refusal.
  void* one[1] = {Matrix({2, 2})};
  for (const Row& row : rows) {
    ClearLog();
    EXPECT_EQ(CheckModel(row.site, nullptr, zeros, one, 1), -2);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, "AlgBaseFunc");
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[0].function, row.site.function);
    EXPECT_EQ(lines[0].message, "check parameter \"handle != NULL\" failed!\n");
    EXPECT_EQ(SourceOf(RawLines()[0]), row.source);
  }
}

TEST_F(ConventionsTest, FirstFailedCheckIsTheOneReported) {
  const algutils::CheckSite site = algutils::MainSite("model");
  void* whole = Matrix({4, 4});
  void* partial = Matrix({4, 4});
  // Columns 0 to 2 of 4 become active, so this matrix counts as partial while its twin stays
  // whole.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(partial, 1, 0, 3), 0);
  // The partial matrix is second in lists[1], so a check that stopped after the first item would
  // miss it.
  void* lists[2][2] = {{whole, whole}, {whole, partial}};
  const int32_t zeros[4] = {};
  const int32_t third_set[4] = {0, 0, 5, 0};
  struct Row {
    const char* title;
    void* handle;
    const int32_t* reserved;
    void* const* src;
    uint32_t num;
    const char* text;  // null: passes
  };
  // CheckModel compares the handle with NULL and never reads through it, so the address of an int
  // will do.
  int dummy = 0;
  // The first row is wrong in every argument and must report the handle alone. From the second row
  // on, the handle is good and the fault moves down the order of checks; the last row has none.
  // 1025 is the first count above the limit, and lists[0] can stay at two items there because the
  // count is refused before the list is walked.
  const Row rows[] = {
      {"null handle before everything", nullptr, third_set, nullptr, 0, "handle != NULL"},
      {"null list", &dummy, zeros, nullptr, 1, "src != NULL"},
      {"count 0", &dummy, zeros, lists[0], 0, "num > 0 && num <= 1024"},
      {"count 1025", &dummy, zeros, lists[0], 1025, "num > 0 && num <= 1024"},
      {"reserved named without index", &dummy, third_set, lists[0], 2, "ctrl->reserved[i] == 0"},
      {"second item partial", &dummy, zeros, lists[1], 2,
       "Matrix_Has_Active((qvop_matrix_t *)src, num) == false"},
      {"whole list passes", &dummy, zeros, lists[0], 2, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    ClearLog();
    // A null text stands for a passing row, so it selects both the expected result 0 here and the
    // empty log below.
    EXPECT_EQ(CheckModel(site, row.handle, row.reserved, row.src, row.num),
              row.text != nullptr ? -2 : 0);
    auto messages = Messages();
    if (row.text == nullptr) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], CheckText(row.text));
    }
  }
}

TEST_F(ConventionsTest, BelowErrorLevelNothingIsWrittenButTheCheckStillFails) {
  for (int level : {ALG_LOG_SILENT, ALG_LOG_FATAL, ALG_LOG_ERROR}) {
    SCOPED_TRACE(level);
    AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, level);
    ClearLog();
    // CheckFailed is called directly, without a macro around it, so its return value and its
    // logging are seen apart: -2 comes back at each level tried, whether or not a line is written.
    EXPECT_EQ(algutils::CheckFailed(algutils::MainSite("f"), "x != NULL"), -2);
    EXPECT_EQ(Lines().size(), level >= ALG_LOG_ERROR ? 1u : 0u);
  }
}

TEST_F(ConventionsTest, MatrixHasActiveFindsAnySubRangeInAnyItem) {
  struct Row {
    const char* title;
    std::vector<int> sizes;
    int dim;  // -1: whole
    int start;
    int length;
    bool active;
  };
  // The rows that are easy to get wrong are the last three. Start 1 with length 4 on a dimension
  // of 5 still ends at 5, so comparing the end alone would miss it. A cut in the middle dimension
  // needs a look beyond the first and last. Start 0 with length 5 covers everything, so having
  // called SetActiveRange does not by itself make a matrix active.
  const Row rows[] = {
      {"whole 2-D", {3, 5}, -1, 0, 0, false},
      {"whole 5-D", {2, 1, 3, 1, 2}, -1, 0, 0, false},
      {"outer prefix", {3, 5}, 0, 0, 2, true},
      {"inner prefix", {3, 5}, 1, 0, 4, true},
      {"shifted start, same end", {3, 5}, 1, 1, 4, true},
      {"middle dimension of 3-D", {2, 3, 4}, 1, 1, 1, true},
      {"full range set explicitly", {3, 5}, 1, 0, 5, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    void* matrix = Matrix(row.sizes);
    ASSERT_NE(matrix, nullptr);
    // A dim of -1 leaves the matrix as created, with no range ever set.
    if (row.dim >= 0) {
      ASSERT_EQ(QVOP_Matrix_SetActiveRange(matrix, row.dim, row.start, row.length), 0);
    }
    void* whole = Matrix({2, 2});
    // The matrix under test is tried in both positions, so neither the first nor the last item can
    // be skipped unnoticed.
    void* first[2] = {matrix, whole};
    void* last[2] = {whole, matrix};
    EXPECT_EQ(algutils::Matrix_Has_Active(first, 2), row.active);
    EXPECT_EQ(algutils::Matrix_Has_Active(last, 2), row.active);
    // Items beyond num are not looked at.
    EXPECT_FALSE(algutils::Matrix_Has_Active(last, 1));
  }
  // With num 0 there is no item to look at, so a NULL list is accepted and counts as having no
  // sub-range.
  EXPECT_FALSE(algutils::Matrix_Has_Active(nullptr, 0));
}

TEST_F(ConventionsTest, RowStepMustBeAWholeNumberOfElements) {
  struct Row {
    const char* title;
    std::vector<int> sizes;
    int type;
    std::vector<int> steps;
    bool whole;
  };
  // Steps are in bytes. Six 32F elements take 24 bytes: a step of 32 is 8 elements and passes,
  // while 26 is 6.5 elements and fails. For 16S a step of 7 is 3.5 elements. An empty step list
  // leaves the matrix dense.
  const Row rows[] = {
      {"dense 8U", {4, 6}, QVOP_MATRIX_8U, {}, true},
      {"dense 32F", {4, 6}, QVOP_MATRIX_32F, {}, true},
      {"padded by whole elements", {4, 6}, QVOP_MATRIX_32F, {32, 4}, true},
      {"padded by two bytes", {4, 6}, QVOP_MATRIX_32F, {26, 4}, false},
      {"odd step of 16S", {4, 3}, QVOP_MATRIX_16S, {7, 2}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    void* matrix = Matrix(row.sizes, row.type, row.steps);
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(algutils::StepIsWhole(matrix), row.whole);
  }
  // A handle without an element size fails instead of dividing by zero.
  int not_a_matrix[16] = {};
  EXPECT_FALSE(algutils::StepIsWhole(not_a_matrix));
}

// Calls a public operation with a NULL handle and every other argument
// zero or NULL.
template <typename... A>
int CallWithNullHandle(int (*operation)(void*, A...)) {
  // The parameter types after the handle are deduced from the function pointer, and A{} makes each
  // a zero or a null pointer. The operation must therefore return int and take void* first, or the
  // deduction fails to compile.
  return operation(nullptr, A{}...);
}

// One row per public operation. The lambdas capture nothing and so convert to a plain function
// pointer without arguments, which lets operations of different signatures share one table.
struct PublicOperation {
  const char* name;
  int (*call_with_null_handle)();
  const char* log_function;  // the function name of its log lines
  const char* source;        // the source name of its log lines
};

// One argument gives the row's title, the function to call and the expected log name, so this form
// suits operations that log under their own public name. Others need a row written out in full.
#define MAIN_OP_(op)                                                                       \
  {                                                                                        \
#op, [] { return CallWithNullHandle(&QVIVS_ALG_Utils_##op); }, "QVIVS_ALG_Utils_" #op, \
                                                                "qvivs_alg_utils"          \
  }
// Differs from MAIN_OP_ in the expected source name alone.
#define LITE_OP_(op)                                                                       \
  {                                                                                        \
#op, [] { return CallWithNullHandle(&QVIVS_ALG_Utils_##op); }, "QVIVS_ALG_Utils_" #op, \
                                                                "qvivs_alg_utils_lite"     \
  }
// The test below compares the row count with a fixed number, so adding or removing an operation
// here means changing that number too.
const PublicOperation kPublicOperations[] = {
    // Dilate and Erode share one routine, and both CRC32 forms log as the
    // 64-bit one.
    {"Dilate", [] { return CallWithNullHandle(&QVIVS_ALG_Utils_Dilate); }, "dilate_erode",
     "qvivs_alg_utils"},
    {"Erode", [] { return CallWithNullHandle(&QVIVS_ALG_Utils_Erode); }, "dilate_erode",
     "qvivs_alg_utils"},
    {"CRC32", [] { return CallWithNullHandle(&QVIVS_ALG_Utils_CRC32); },
     "QVIVS_ALG_Utils_CRC32_u64", "qvivs_alg_utils_lite"},
    LITE_OP_(CRC32_u64),
    LITE_OP_(CnnPreProcess),
    LITE_OP_(YoloPostProcess),
    LITE_OP_(DataTypeConvert),
    MAIN_OP_(MedianBlur),
    MAIN_OP_(CCL),
    MAIN_OP_(FindContours),
    MAIN_OP_(MinAreaRect),
    MAIN_OP_(Thresh),
    MAIN_OP_(Arithmetic),
    MAIN_OP_(WeightedSum),
    MAIN_OP_(MatrixMultiply),
    MAIN_OP_(Approximate_SoftMax),
    MAIN_OP_(TransPose),
    MAIN_OP_(ArgMax),
    MAIN_OP_(ImageFlip),
    MAIN_OP_(ImageCopy),
    MAIN_OP_(BilinearResize),
    MAIN_OP_(ResizeWithCS),
    MAIN_OP_(MatrixResize),
    MAIN_OP_(InterPolate),
    MAIN_OP_(MatrixCvtColor),
    MAIN_OP_(ConvertCS),
    MAIN_OP_(PlateGrayEdge),
    MAIN_OP_(WarpAffine),
    MAIN_OP_(PerspectiveTransform),
    MAIN_OP_(EstimateTransform),
    MAIN_OP_(OpticalFlowPyrLK),
    MAIN_OP_(VL_Fusion_Head),
    MAIN_OP_(Multiclass_Nms),
    MAIN_OP_(RoiAlign),
    MAIN_OP_(TopN_process),
    MAIN_OP_(NLP_DictCreateFromInt),
    MAIN_OP_(NLP_DictDestroy),
    MAIN_OP_(NLP_DictExtendSpecial),
    MAIN_OP_(NLP_WordInDict),
    MAIN_OP_(NLP_OneHot),
    MAIN_OP_(NLP_Viterbi),
};
#undef MAIN_OP_
#undef LITE_OP_

TEST_F(ConventionsTest, EveryOperationRefusesANullHandleFirst) {
  // 41 operations take a handle (TopN_result takes none).
  ASSERT_EQ(sizeof(kPublicOperations) / sizeof(kPublicOperations[0]), 41u);
  // Pointer arguments after the handle are NULL as well, so an operation that checked one of them
  // first would log a different condition and fail the message comparison.
  for (const PublicOperation& operation : kPublicOperations) {
    SCOPED_TRACE(operation.name);
    ClearLog();
    EXPECT_EQ(operation.call_with_null_handle(), -2);
    auto lines = Lines();
    auto raw = RawLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "Error");
    EXPECT_EQ(lines[0].function, operation.log_function);
    EXPECT_EQ(lines[0].message, "check parameter \"handle != NULL\" failed!\n");
    EXPECT_EQ(SourceOf(raw[0]), operation.source);
  }
  // Below the error level: the same results, nothing written.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_FATAL);
  // The log is cleared once for the whole second pass, so a single line from any of the operations
  // makes the final check fail.
  ClearLog();
  for (const PublicOperation& operation : kPublicOperations)
    EXPECT_EQ(operation.call_with_null_handle(), -2) << operation.name;
  EXPECT_TRUE(Lines().empty());
}

// Public list operations whose count check follows their pointer checks.
struct CountedOperation {
  // The name expected in the log, which for Erode is that of the routine it shares with Dilate.
  const char* log_function;
  // A common signature for the list arguments; each row's lambda fills in whatever further
  // arguments its operation takes.
  int (*call)(void* handle, void* const* src, uint32_t num, void** dst);
};

const qvivs_alg_utils_cvt_color_param_tag kCvtColor{};
// All fields are zero. The counts 0 and 1025 must still be reported as count failures, so the
// count has to be checked before anything in these parameters is refused.
const qvivs_alg_utils_dilate_erode_param_tag kZeroDilate{};
// The identity order of four axes.
const uint32_t kAxes[4] = {0, 1, 2, 3};

const CountedOperation kCountedOperations[] = {
    {"QVIVS_ALG_Utils_MatrixCvtColor",
     [](void* h, void* const* s, uint32_t n, void** d) {
       return QVIVS_ALG_Utils_MatrixCvtColor(h, s, n, d, &kCvtColor);
     }},
    {"QVIVS_ALG_Utils_ImageCopy", [](void* h, void* const* s, uint32_t n,
                                     void** d) { return QVIVS_ALG_Utils_ImageCopy(h, s, n, d); }},
    {"QVIVS_ALG_Utils_DataTypeConvert",
     [](void* h, void* const* s, uint32_t n, void** d) {
       return QVIVS_ALG_Utils_DataTypeConvert(h, s, n, d);
     }},
    {"QVIVS_ALG_Utils_ArgMax", [](void* h, void* const* s, uint32_t n,
                                  void** d) { return QVIVS_ALG_Utils_ArgMax(h, s, n, d, 0); }},
    {"QVIVS_ALG_Utils_BilinearResize",
     [](void* h, void* const* s, uint32_t n, void** d) {
       return QVIVS_ALG_Utils_BilinearResize(h, s, n, d, 0, 0);
     }},
    {"QVIVS_ALG_Utils_TransPose",
     [](void* h, void* const* s, uint32_t n, void** d) {
       return QVIVS_ALG_Utils_TransPose(h, s, n, d, kAxes);
     }},
    {"dilate_erode", [](void* h, void* const* s, uint32_t n,
                        void** d) { return QVIVS_ALG_Utils_Erode(h, s, n, d, &kZeroDilate); }},
};

TEST_F(ConventionsTest, ItemCountsFromOneTo1024) {
  // A real platform is needed here, because a NULL handle would be refused before the count was
  // reached.
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config));
  ASSERT_NE(platform, nullptr);
  // One entry more than the limit, so even the refused count of 1025 is backed by existing, NULL
  // entries in both lists.
  static void* src[1025] = {};
  static void* dst[1025] = {};
  const std::string count_text = "check parameter \"num > 0 && num <= 1024\" failed!\n";
  for (const CountedOperation& operation : kCountedOperations) {
    SCOPED_TRACE(operation.log_function);
    // These are the values on both sides of each limit: 0 and 1 at the bottom, 1024 and 1025 at
    // the top.
    for (uint32_t num : {0u, 1025u, 1024u, 1u}) {
      SCOPED_TRACE(num);
      ClearLog();
      // NULL items: a count that passes ends at the first item's check.
      EXPECT_EQ(operation.call(platform, src, num, dst), -2);
      auto lines = Lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].function, operation.log_function);
      // The result is -2 for good and bad counts alike, so the message is what tells them apart.
      // For a good count it is enough that some other condition is named, since that one varies by
      // operation.
      if (num == 0 || num == 1025)
        EXPECT_EQ(lines[0].message, count_text);
      else
        EXPECT_NE(lines[0].message, count_text);
    }
  }
}

TEST_F(ConventionsTest, EachItemIsCheckedCompletelyBeforeTheNext) {
  // Recording kernels stand in for this operation, so a row that passes the checks shows up as an
  // attempt.
  RecordingKernels<Op::MatrixCvtColor> kernels;
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config));
  ASSERT_NE(platform, nullptr);
  void* good_src = Matrix({4, 4}, QVOP_MATRIX_8UC3);
  void* good_dst = Matrix({4, 4}, QVOP_MATRIX_8UC3);
  // One channel against the three of good_src, which makes a valid matrix whose type does not
  // match.
  void* gray = Matrix({4, 4}, QVOP_MATRIX_8U);
  struct Row {
    const char* title;
    std::vector<void*> src;
    std::vector<void*> dst;
    const char* text;  // null: dispatched
  };
  // The messages say [i] without a number, so the faults are paired to make the text reveal the
  // order. In the first row src[1] and dst[0] are both NULL: walking the whole source list first
  // would name src[i], while finishing item 0 first names dst[i].
  const Row rows[] = {
      {"item 0 dst before item 1 src",
       {good_src, nullptr},
       {nullptr, good_dst},
       "QVOP_Matrix_Is_Valid(dst[i])"},
      {"item 0 type before item 1 src",
       {good_src, nullptr},
       {gray, good_dst},
       "src_type == dst_type"},
      {"item 1 after a whole item 0",
       {good_src, nullptr},
       {good_dst, good_dst},
       "QVOP_Matrix_Is_Valid(src[i])"},
      {"item 1 dst", {good_src, good_src}, {good_dst, nullptr}, "QVOP_Matrix_Is_Valid(dst[i])"},
      {"both whole", {good_src, good_src}, {good_dst, good_dst}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    ClearLog();
    // ExpectRow counts attempts in total, so those of the row before must go.
    Recorder::Get().Reset();
    std::vector<void*> src = row.src;
    std::vector<void*> dst = row.dst;
    int result = QVIVS_ALG_Utils_MatrixCvtColor(platform, src.data(), 2, dst.data(), &kCvtColor);
    ExpectRow(result, row.text != nullptr ? CheckText(row.text) : std::string());
  }
  // The recorder is reached through a shared Get(), so the attempt of the last row is dropped
  // before another test looks.
  Recorder::Get().Reset();
}

TEST_F(ConventionsTest, WholeMatrixOperationsRefuseActiveSubRanges) {
  RecordingKernels<Op::DilateErode> kernels;
  qvop_nnx_platform_config_t config = MakeConfig({0, 0, 0, 0, 0});
  AlgUtilsPlatform* platform = Create(Param(&config));
  ASSERT_NE(platform, nullptr);
  // These values are accepted, as the dispatched last row shows, so the refusals in the other rows
  // come from the matrices.
  qvivs_alg_utils_dilate_erode_param_tag ctrl{};
  ctrl.kernel_x = 3;
  ctrl.kernel_y = 3;
  ctrl.point_x = -1;
  ctrl.point_y = -1;
  auto whole = [&] { return Matrix({6, 6}); };
  // Cuts one dimension to its first 5 of 6 entries: dim 0 shortens the rows, dim 1 the columns.
  auto partial = [&](int dim) {
    void* matrix = Matrix({6, 6});
    EXPECT_EQ(QVOP_Matrix_SetActiveRange(matrix, dim, 0, 5), 0);
    return matrix;
  };
  const std::string src_text =
      "check parameter \"Matrix_Has_Active((qvop_matrix_t *)src, num) == false\" failed!\n";
  const std::string dst_text =
      "check parameter \"Matrix_Has_Active((qvop_matrix_t *)dst, num) == false\" failed!\n";
  struct Row {
    const char* title;
    std::vector<void*> src;
    std::vector<void*> dst;
    std::string message;  // empty: dispatched
  };
  // The third row has a partial matrix in both lists and expects the source text, which fixes the
  // order of the two checks. The first two rows put the cut in the second item, so the whole list
  // has to be walked. Matrices are made anew for each place and share no elements.
  const Row rows[] = {
      {"second source cut in rows", {whole(), partial(0)}, {whole(), whole()}, src_text},
      {"second destination cut in columns", {whole(), whole()}, {whole(), partial(1)}, dst_text},
      {"sources before destinations", {partial(1), whole()}, {partial(0), whole()}, src_text},
      {"all whole", {whole(), whole()}, {whole(), whole()}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    ClearLog();
    Recorder::Get().Reset();
    std::vector<void*> src = row.src;
    std::vector<void*> dst = row.dst;
    int result = QVIVS_ALG_Utils_Dilate(platform, src.data(), 2, dst.data(), &ctrl);
    // The call is to Dilate, but its lines carry the name of the shared routine.
    ExpectRow(result, row.message, "dilate_erode");
  }
  Recorder::Get().Reset();
}

// ---- Memory shared between the objects of a request -------------------------

// Matrices over slices of one block of caller memory.
class OverlapTest : public AlgUtilsObjectsTest {
 protected:
  // A rows x cols 8U matrix whose first element is byte `offset` of the
  // block, rows `step` bytes apart (0: dense).
  void* At(size_t offset, int rows, int cols, int step = 0) {
    const int sizes[2] = {rows, cols};
    // Elements are one byte, so the column step is 1 and a dense row step equals cols. At(0, 4, 8,
    // 9) starts its rows at bytes 0, 9, 18 and 27.
    const int steps[2] = {step == 0 ? cols : step, 1};
    void* matrix = nullptr;
    // The matrix lies directly over block_, which is what lets two handles meet. Nothing here
    // checks the range: offset + (rows - 1) * step + cols must stay within the block's 4096 bytes.
    EXPECT_EQ(QVOP_Matrix_Create2(&matrix, 2, sizes, steps, QVOP_MATRIX_8U, block_ + offset,
                                  nullptr, QVOP_SYNC_FLAG_HOST_DATA),
              0);
    if (matrix != nullptr) matrices_.push_back(matrix);
    return matrix;
  }
  uint8_t block_[4096] = {};
};

TEST_F(OverlapTest, PairsOfOneItem) {
  using algutils::InPlace;
  // Four dense rows of 8 take bytes 0 to 31, and the offsets in the rows below are chosen against
  // that range.
  void* a = At(0, 4, 8);
  struct Row {
    const char* title;
    void* in;
    void* out;
    bool same_elements;
    // The expected answers from the strictest rule to the loosest: nothing reports each shared
    // byte, same lets an item's output be exactly its input, and anything lets it overlap its
    // input in whatever way.
    bool nothing, same, anything;  // ListsOverlap under each rule
  };
  void* lazy = Matrix({4, 8});
  // Byte 31 is the last one shared and byte 32 the first one free, which pins the end of the
  // range. With a step of 9 the first element is the same but later rows are not, so equal start
  // addresses do not make the same elements. Two matrices without storage must not count as equal
  // merely because neither has an address.
  const Row rows[] = {
      {"one matrix", a, a, true, true, false, false},
      {"another handle over the same elements", a, At(0, 4, 8), true, true, false, false},
      {"the same first element, rows further apart", a, At(0, 4, 8, 9), false, true, true, false},
      {"the second half", a, At(16, 2, 8), false, true, true, false},
      {"its last byte", a, At(31, 1, 1), false, true, true, false},
      {"right after it", a, At(32, 4, 8), false, false, false, false},
      {"a matrix without storage yet", a, lazy, false, false, false, false},
      {"two without storage", lazy, Matrix({4, 8}), false, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    // Lists of one item make each pair an item's own input and output, the case in which the three
    // rules differ.
    void* in[1] = {row.in};
    void* out[1] = {row.out};
    EXPECT_EQ(algutils::SameElements(row.in, row.out), row.same_elements);
    EXPECT_EQ(algutils::ListsOverlap(algutils::Matrices(in, 1), algutils::Matrices(out, 1),
                                     InPlace::kNothing),
              row.nothing);
    EXPECT_EQ(algutils::ListsOverlap(algutils::Matrices(in, 1), algutils::Matrices(out, 1),
                                     InPlace::kSameElements),
              row.same);
    EXPECT_EQ(algutils::ListsOverlap(algutils::Matrices(in, 1), algutils::Matrices(out, 1),
                                     InPlace::kAnything),
              row.anything);
  }
}

// In place is an item's own input only; lists longer than the chunks the
// check gathers at once are compared whole, or item by item.
TEST_F(OverlapTest, ListsAcrossItemsAndChunks) {
  using algutils::InPlace;
  std::vector<void*> in, out;
  for (int i = 0; i < 70; ++i) {
    // Input i covers bytes 32 * i to 32 * i + 31, so the 70 inputs fill bytes 0 to 2239 without
    // touching. The outputs start without storage and so meet nothing.
    in.push_back(At(static_cast<size_t>(32 * i), 4, 8));
    out.push_back(Matrix({4, 8}));
  }
  const auto inputs = algutils::Matrices(in.data(), 70);
  // Entries of out are replaced between the checks, so the list is built again for each one.
  auto outputs = [&] { return algutils::Matrices(out.data(), 70); };
  EXPECT_FALSE(algutils::ListsOverlap(inputs, outputs(), InPlace::kNothing));
  EXPECT_FALSE(algutils::ListOverlapsItself(outputs()));
  // Item 50 in place: allowed as the same elements, not otherwise.
  out[50] = in[50];
  EXPECT_TRUE(algutils::ListsOverlap(inputs, outputs(), InPlace::kNothing));
  EXPECT_FALSE(algutils::ListsOverlap(inputs, outputs(), InPlace::kSameElements));
  // Item 3 over the input of item 66: never an item's own, and no concern
  // of a list whose items are served in order.
  out[3] = At(32 * 66 + 8, 2, 8);
  // Bytes 2120 to 2135 lie inside input 66, which covers 2112 to 2143. Item 50 is still in place,
  // but this rule allows that, so the overlap found is the one across items.
  EXPECT_TRUE(algutils::ListsOverlap(inputs, outputs(), InPlace::kAnything));
  EXPECT_FALSE(algutils::ItemsOverlap(inputs, outputs(), InPlace::kSameElements));
  // Now bytes 104 to 119, inside item 3's own input at 96 to 127 but not the same elements. The
  // item-by-item check therefore reports it under kSameElements and allows it under kAnything.
  out[3] = At(32 * 3 + 8, 2, 8);
  EXPECT_TRUE(algutils::ItemsOverlap(inputs, outputs(), InPlace::kSameElements));
  EXPECT_FALSE(algutils::ItemsOverlap(inputs, outputs(), InPlace::kAnything));
  out[3] = Matrix({4, 8});
  // Two outputs over one another, 36 items apart (in different chunks).
  out[40] = At(4000, 2, 8);
  // Bytes 4010 to 4017 meet output 40, at 4000 to 4015, in six bytes. Both lie beyond the inputs,
  // which end at 2239.
  out[4] = At(4010, 1, 8);
  EXPECT_TRUE(algutils::ListOverlapsItself(outputs()));
  out[4] = Matrix({4, 8});
  // Output 50 still lies over its input, but no other output uses those bytes, so the output list
  // is free of overlap again.
  EXPECT_FALSE(algutils::ListOverlapsItself(outputs()));
}

// Pictures meet through any plane: a picture over another's plane matrix
// meets it, two pictures of their own do not.
TEST_F(OverlapTest, PicturesMeetThroughTheirPlanes) {
  void* nv12 = Image(8, 4, QVOP_IVS_COLORSPACE_YUV420SP);
  void* other = Image(8, 4, QVOP_IVS_COLORSPACE_YUV420SP);
  void* plane = QVOP_Image_GetMatrix(nv12, 0);
  // Asking for the pointer makes sure the plane has storage before the comparison, since matrices
  // without storage never count as meeting.
  ASSERT_NE(QVOP_Matrix_Ptr2(plane, nullptr), nullptr);
  void* over = nullptr;
  // The new Y picture is built on nv12's own plane matrix, so the two share memory through that
  // plane.
  ASSERT_EQ(QVOP_Image_Create(&over, 8, 4, QVOP_IVS_COLORSPACE_Y, QVOP_MATRIX_8U, &plane, 1, 0), 0);
  void* pictures[3] = {nv12, other, over};
  EXPECT_TRUE(algutils::ListsOverlap(algutils::Images(pictures, 1),
                                     algutils::Images(pictures + 2, 1),
                                     algutils::InPlace::kNothing));
  EXPECT_FALSE(algutils::ListsOverlap(algutils::Images(pictures + 1, 1),
                                      algutils::Images(pictures + 2, 1),
                                      algutils::InPlace::kNothing));
  // The two that meet are first and third in the list, so comparing neighbours alone would not
  // find them.
  EXPECT_TRUE(algutils::ListOverlapsItself(algutils::Images(pictures, 3)));
  // This picture was created directly in the test, so it is destroyed here, while the picture
  // whose plane it uses still exists.
  QVOP_Image_Destroy(over);
}

}  // namespace
}  // namespace algutils_test
