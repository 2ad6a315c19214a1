// The common checks of the public algorithm-utility operations: the failed
// check line with its source and function names, the level that silences
// it, reserved words, whole-matrix lists and whole-element row steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algutils/algutils_checks.h"
#include "algutils_handle_fixture.h"
#include "qvop_matrix.h"

namespace algutils_test {
namespace {

// The source part of a module-log header: "...<source>:<line> in <fn>".
std::string SourceOf(const std::string& raw_line) {
  size_t begin = raw_line.find("][...");
  size_t colon = raw_line.find(':', begin);
  if (begin == std::string::npos || colon == std::string::npos) return "";
  return raw_line.substr(begin + 5, colon - begin - 5);
}

class ConventionsTest : public AlgUtilsHandleTest {
 protected:
  void TearDown() override {
    for (void* matrix : matrices_) QVOP_Matrix_Destroy(matrix);
    matrices_.clear();
    AlgUtilsHandleTest::TearDown();
  }
  void* Mat(const std::vector<int>& sizes, int type = QVOP_MATRIX_8U,
            const std::vector<int>& steps = {}) {
    void* matrix = nullptr;
    EXPECT_EQ(
        QVOP_Matrix_Create2(&matrix, static_cast<int>(sizes.size()), sizes.data(),
                            steps.empty() ? nullptr : steps.data(), type, nullptr, nullptr, 0),
        0);
    if (matrix != nullptr) matrices_.push_back(matrix);
    return matrix;
  }
  std::vector<std::string> RawLines() const { return capture_->Lines(); }
  std::vector<void*> matrices_;
};

// A check routine in the shape the operations use.
int32_t CheckModel(const algutils::CheckSite& site, void* handle, const int32_t* reserved4,
                   void* const* src, uint32_t num) {
  ALGUTILS_CHECK(site, handle != NULL);
  ALGUTILS_CHECK(site, src != NULL);
  ALGUTILS_CHECK(site, num > 0 && num <= 1024);
  struct {
    int32_t reserved[4];
  } ctrl_storage{}, *ctrl = &ctrl_storage;
  for (int i = 0; i < 4; ++i) ctrl->reserved[i] = reserved4[i];
  ALGUTILS_CHECK_RESERVED(site, ctrl->reserved, "ctrl->reserved[i] == 0");
  ALGUTILS_CHECK_TEXT(site, !algutils::Matrix_Has_Active(src, num),
                      "Matrix_Has_Active((qvop_matrix_t *)src, num) == false");
  return 0;
}

TEST_F(ConventionsTest, FailedCheckLineCarriesSourceFunctionAndCondition) {
  struct Row {
    algutils::CheckSite site;
    const char* source;
  };
  const Row rows[] = {
      {algutils::MainSite("QVIVS_ALG_Utils_MatrixCvtColor"), "qvivs_alg_utils"},
      {algutils::LiteSite("QVIVS_ALG_Utils_CRC32_u64"), "qvivs_alg_utils_lite"},
  };
  const int32_t zeros[4] = {};
  void* one[1] = {Mat({2, 2})};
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
  void* whole = Mat({4, 4});
  void* partial = Mat({4, 4});
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(partial, 1, 0, 3), 0);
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
  int dummy = 0;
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
    EXPECT_EQ(CheckModel(site, row.handle, row.reserved, row.src, row.num),
              row.text != nullptr ? -2 : 0);
    auto messages = Messages();
    if (row.text == nullptr) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0], std::string("check parameter \"") + row.text + "\" failed!\n");
    }
  }
}

TEST_F(ConventionsTest, BelowErrorLevelNothingIsWrittenButTheCheckStillFails) {
  for (int level : {ALG_LOG_SILENT, ALG_LOG_FATAL, ALG_LOG_ERROR}) {
    SCOPED_TRACE(level);
    AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, level);
    ClearLog();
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
    void* matrix = Mat(row.sizes);
    ASSERT_NE(matrix, nullptr);
    if (row.dim >= 0) {
      ASSERT_EQ(QVOP_Matrix_SetActiveRange(matrix, row.dim, row.start, row.length), 0);
    }
    void* whole = Mat({2, 2});
    void* first[2] = {matrix, whole};
    void* last[2] = {whole, matrix};
    EXPECT_EQ(algutils::Matrix_Has_Active(first, 2), row.active);
    EXPECT_EQ(algutils::Matrix_Has_Active(last, 2), row.active);
    // Items beyond num are not looked at.
    EXPECT_FALSE(algutils::Matrix_Has_Active(last, 1));
  }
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
  const Row rows[] = {
      {"dense 8U", {4, 6}, QVOP_MATRIX_8U, {}, true},
      {"dense 32F", {4, 6}, QVOP_MATRIX_32F, {}, true},
      {"padded by whole elements", {4, 6}, QVOP_MATRIX_32F, {32, 4}, true},
      {"padded by two bytes", {4, 6}, QVOP_MATRIX_32F, {26, 4}, false},
      {"odd step of 16S", {4, 3}, QVOP_MATRIX_16S, {7, 2}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    void* matrix = Mat(row.sizes, row.type, row.steps);
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(algutils::StepIsWhole(matrix), row.whole);
  }
  // A handle without an element size fails instead of dividing by zero.
  int not_a_matrix[16] = {};
  EXPECT_FALSE(algutils::StepIsWhole(not_a_matrix));
}

}  // namespace
}  // namespace algutils_test
