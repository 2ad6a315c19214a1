// The plain unit's parameter-rule checkers: validation (the first failing
// rule printed, -2) and rendering (golden texts), and the registry.
#include "algutils/RuleCheckers_c.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algutils/algutils_op_tables.h"
#include "algutils_handle_fixture.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_alg_utils_ops_morph.h"

namespace rule_checkers_test {

// Feeds the plain checkers for rotation, dilate/erode and linear mapping with tables of requests,
// then compares their rendered rules with full golden texts. A table row names the rule its
// request must fail, or null when it passes, and the tests expect -2 with that one rule printed,
// or 0 with no output. Since only the first failure is printed, a row that aims at a late rule has
// to satisfy those checked before it. Printed captures what a checker writes, and Line gives the
// form a failure takes.
class RuleCheckersTest : public algutils_test::AlgUtilsObjectsTest {
 protected:
  // Runs `check` with standard output captured; returns its result.
  template <typename Call>
  int Printed(Call&& check, std::string* out) {
    testing::internal::CaptureStdout();
    // Kept in a local so that the capture is closed and read before returning; one left open would
    // make the next CaptureStdout fail.
    const int result = check();
    *out = testing::internal::GetCapturedStdout();
    return result;
  }
  // Takes a std::string, which must not be built from null, so callers pick the empty string
  // themselves for rows that pass.
  static std::string Line(const std::string& rule) { return "Check: " + rule + "\n"; }
};

const char* const kModeRule = "ctrl->mode >= 0 && ctrl->mode < QVIVS_ALG_UTILS_ROTATE_MODE_NUM";

TEST_F(RuleCheckersTest, RotateImage) {
  void* a = Image(8, 4);
  void* b = Image(8, 4);
  void* narrow = Image(6, 4);
  struct Row {
    int mode;
    void* dst;
    const char* failed;  // null: passes
  };
  // 4 is the last accepted mode and 5 the first refused. The mode 0 rows get past that rule and
  // fail on the destination: a width of 6 against 8, or a null handle, which the validity rule has
  // to catch before its width is compared.
  const Row rows[] = {
      {5, b, kModeRule},
      {-1, b, kModeRule},  // compared unsigned
      {4, b, nullptr},
      {0, narrow, "QVOP_Image_Width(src[i]) == QVOP_Image_Width(dst[i])"},
      {0, nullptr, "QVOP_Image_Is_Valid(dst[i])"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    void* src[1] = {a};
    void* dst[1] = {row.dst};
    qvivs_alg_utils_rotate_image_param_tag ctrl{row.mode};
    std::string out;
    const int result = Printed(
        [&] { return algutils::RotateImageRuleCheck(nullptr, 0, src, 1u, dst, &ctrl); }, &out);
    EXPECT_EQ(result, row.failed == nullptr ? 0 : -2);
    EXPECT_EQ(out, row.failed == nullptr ? "" : Line(row.failed));
  }
}

TEST_F(RuleCheckersTest, DilateErode) {
  void* a8 = Matrix({4, 5}, QVOP_MATRIX_8U);
  void* b8 = Matrix({4, 5}, QVOP_MATRIX_8U);
  // 16U matrices isolate the type rule: they are accepted while binary_value is 0 and refused once
  // it is not.
  void* a16 = Matrix({4, 5}, QVOP_MATRIX_16U);
  void* b16 = Matrix({4, 5}, QVOP_MATRIX_16U);
  void* c3 = Matrix({4, 5}, QVOP_MATRIX_8UC3);
  struct Row {
    const char* name;
    int kernel_x, kernel_y, point_x, point_y, binary_value;
    void* src;
    void* dst;
    uint32_t num;
    const char* failed;
  };
  // An anchor of -1 passes the anchor rule, being below the kernel size, but a negative anchor
  // makes odd sizes compulsory: 4 & 1 is 0, so kernel_x fails. With anchor 1, 1 the same 4 x 3
  // kernel passes. Anchor 3 in a kernel of 3 fails because positions run from 0 to 2. A
  // binary_value of 255 is in range, so the 16U row gets past that rule and fails on the type.
  const Row rows[] = {
      {"even kernel, centre anchor", 4, 3, -1, -1, 0, a8, b8, 1, "(ctrl->kernel_x & 1) == 1"},
      {"even kernel, anchor given", 4, 3, 1, 1, 0, a8, b8, 1, nullptr},
      {"anchor beyond the kernel", 3, 3, 3, 0, 0, a8, b8, 1,
       "ctrl->point_x < ctrl->kernel_x && 0 < ctrl->kernel_x"},
      {"binary value above a byte", 3, 3, 1, 1, 256, a8, b8, 1,
       "ctrl->binary_value >= 0 && ctrl->binary_value <= 255"},
      {"binary value with 16U", 3, 3, 1, 1, 255, a16, b16, 1,
       "QVOP_Matrix_Type(src[i]) == QVOP_MATRIX_8U"},
      {"grey values on 16U", 3, 3, 1, 1, 0, a16, b16, 1, nullptr},
      {"three channels", 3, 3, 1, 1, 0, c3, b8, 1,
       "QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(src[i])) == 1"},
      {"no pairs", 3, 3, 1, 1, 0, a8, b8, 0, "num > 0 && num <= 1024"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qvivs_alg_utils_dilate_erode_param_tag ctrl{};
    ctrl.kernel_x = row.kernel_x;
    ctrl.kernel_y = row.kernel_y;
    ctrl.point_x = row.point_x;
    ctrl.point_y = row.point_y;
    ctrl.binary_value = row.binary_value;
    void* src[1] = {row.src};
    void* dst[1] = {row.dst};
    std::string out;
    // In the last row num is 0 while the arrays still hold a good pair, so the count alone is what
    // fails.
    const int result = Printed(
        [&] { return algutils::DilateErodeRuleCheck(nullptr, 0, src, row.num, dst, &ctrl); }, &out);
    EXPECT_EQ(result, row.failed == nullptr ? 0 : -2);
    EXPECT_EQ(out, row.failed == nullptr ? "" : Line(row.failed));
  }
}

TEST_F(RuleCheckersTest, LinearMapping) {
  void* a = Matrix({4, 5}, QVOP_MATRIX_8U);
  void* b = Matrix({4, 5}, QVOP_MATRIX_8U);
  void* a2 = Matrix({4, 5}, QVOP_MATRIX_8U);
  void* b2 = Matrix({4, 5}, QVOP_MATRIX_8U);
  void* mask = Matrix({4, 5}, QVOP_MATRIX_8U);
  // Four rows like the sources but four columns instead of five, so the column rule is the one to
  // fail.
  void* small_mask = Matrix({4, 4}, QVOP_MATRIX_8U);
  struct Row {
    const char* name;
    float scale, bias;
    int32_t wrap_mode;
    uint32_t mask_num;
    void* mask0;
    // Kept apart from mask_num so that a list without a count and a count without a list can both
    // be requested.
    bool mask_list;
    const char* failed;
  };
  // The request has two pairs, so mask counts of 0, 1 and 2 are allowed and 3 is refused. A bias
  // of 2.5 truncates to 2 and differs from itself, while 256 is whole but above 255; both break
  // the same rule. Scale -1 with bias 255 is the inversion 255 - x, the largest bias accepted.
  const Row rows[] = {
      {"plain", 1, 0, 0, 0, nullptr, false, nullptr},
      {"negative scale", -1, 255, 2, 0, nullptr, false, nullptr},
      {"half scale", 0.5f, 0, 0, 0, nullptr, false, "ctrl->scale == 1.0f || ctrl->scale == -1.0f"},
      {"fractional bias", 1, 2.5f, 0, 0, nullptr, false,
       "(int)ctrl->bias == ctrl->bias && ctrl->bias >= -255 && ctrl->bias <= 255"},
      {"bias out of range", 1, 256, 0, 0, nullptr, false,
       "(int)ctrl->bias == ctrl->bias && ctrl->bias >= -255 && ctrl->bias <= 255"},
      {"wrap mode", 1, 0, 3, 0, nullptr, false,
       "ctrl->wrap_mode < QVIVS_ALG_UTILS_DATA_WRAP_MODE_NUMBER"},
      {"mask list without masks", 1, 0, 0, 0, mask, true, "mask == NULL"},
      {"masks without a list", 1, 0, 0, 1, nullptr, false, "mask != NULL"},
      {"one mask for every source", 1, 0, 0, 1, mask, true, nullptr},
      {"one mask too narrow", 1, 0, 0, 1, small_mask, true,
       "QVOP_Matrix_Cols(mask[0]) == QVOP_Matrix_Cols(src[i])"},
      {"three masks for two", 1, 0, 0, 3, mask, true,
       "maskNum == 0 || maskNum == 1 || maskNum == num"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qvivs_alg_utils_linear_mapping_param_tag ctrl{};
    ctrl.scale = row.scale;
    ctrl.bias = row.bias;
    ctrl.wrap_mode = row.wrap_mode;
    void* src[2] = {a, a2};
    void* dst[2] = {b, b2};
    // Three slots, as many as the largest mask_num in the table, so a checker walking the masks
    // stays inside the array.
    void* masks[3] = {row.mask0, row.mask0, row.mask0};
    void* const* mask_list = row.mask_list ? masks : nullptr;
    std::string out;
    const int result = Printed(
        [&] {
          return algutils::LinearMappingRuleCheck(nullptr, 0, src, 2u, dst, row.mask_num, mask_list,
                                                  &ctrl);
        },
        &out);
    EXPECT_EQ(result, row.failed == nullptr ? 0 : -2);
    EXPECT_EQ(out, row.failed == nullptr ? "" : Line(row.failed));
  }
}

// ---- Rendering ------------------------------------------------------------------

const char kRotateText[] =
    "num > 0 && num <= 1024\n"
    "ctrl->mode >= 0 && ctrl->mode < QVIVS_ALG_UTILS_ROTATE_MODE_NUM\n"
    "for i in range(num):\n"
    "    QVOP_Image_Is_Valid(src[i])\n"
    "    QVOP_Image_Is_Valid(dst[i])\n"
    "    QVOP_Image_Width(src[i]) == QVOP_Image_Width(dst[i])\n"
    "    QVOP_Image_Height(src[i]) == QVOP_Image_Height(dst[i])\n";

// The odd-size rules depend on the anchor alone and stand before the loop. The 8U rules are nested
// inside it, under their own condition, and so are indented by eight spaces.
const char kDilateText[] =
    "num > 0 && num <= 1024\n"
    "ctrl->point_x < ctrl->kernel_x && 0 < ctrl->kernel_x\n"
    "ctrl->point_y < ctrl->kernel_y && 0 < ctrl->kernel_y\n"
    "ctrl->binary_value >= 0 && ctrl->binary_value <= 255\n"
    "if ctrl->point_x < 0 || ctrl->point_y < 0:\n"
    "    (ctrl->kernel_x & 1) == 1\n"
    "    (ctrl->kernel_y & 1) == 1\n"
    "for i in range(num):\n"
    "    QVOP_Matrix_Is_Valid(src[i])\n"
    "    QVOP_Matrix_Is_Valid(dst[i])\n"
    "    QVOP_Matrix_Ndims(src[i]) == 2\n"
    "    QVOP_Matrix_Ndims(dst[i]) == 2\n"
    "    QVOP_Matrix_Rows(src[i]) == QVOP_Matrix_Rows(dst[i])\n"
    "    QVOP_Matrix_Cols(src[i]) == QVOP_Matrix_Cols(dst[i])\n"
    "    QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(src[i])) == 1\n"
    "    QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(dst[i])) == 1\n"
    "    QVOP_Matrix_Step(src[i]) % QVOP_Matrix_ElementSize(src[i]) == 0\n"
    "    QVOP_Matrix_Step(dst[i]) % QVOP_Matrix_ElementSize(dst[i]) == 0\n"
    "    if ctrl->binary_value != 0:\n"
    "        QVOP_Matrix_Type(src[i]) == QVOP_MATRIX_8U\n"
    "        QVOP_Matrix_Type(dst[i]) == QVOP_MATRIX_8U\n";

// A single mask has its own block and is excluded from the per-source one, so with one source and
// one mask the mask is not checked twice. Once the count rule has passed, the last block can apply
// only to maskNum 0, where a list must not be given.
const char kLinearText[] =
    "ctrl->scale == 1.0f || ctrl->scale == -1.0f\n"
    "num > 0 && num <= 1024\n"
    "maskNum == 0 || maskNum == 1 || maskNum == num\n"
    "(int)ctrl->bias == ctrl->bias && ctrl->bias >= -255 && ctrl->bias <= 255\n"
    "ctrl->wrap_mode < QVIVS_ALG_UTILS_DATA_WRAP_MODE_NUMBER\n"
    "if maskNum:\n"
    "    mask != NULL\n"
    "for i in range(num):\n"
    "    QVOP_Matrix_Is_Valid(src[i])\n"
    "    QVOP_Matrix_Is_Valid(dst[i])\n"
    "    QVOP_Matrix_Type(src[i]) == QVOP_MATRIX_8U\n"
    "    QVOP_Matrix_Type(dst[i]) == QVOP_MATRIX_8U\n"
    "    QVOP_Matrix_Ndims(src[i]) == 2\n"
    "    QVOP_Matrix_Ndims(dst[i]) == 2\n"
    "    QVOP_Matrix_Rows(src[i]) == QVOP_Matrix_Rows(dst[i])\n"
    "    QVOP_Matrix_Cols(src[i]) == QVOP_Matrix_Cols(dst[i])\n"
    "if maskNum == 1:\n"
    "    QVOP_Matrix_Is_Valid(mask[0])\n"
    "    QVOP_Matrix_Type(mask[0]) == QVOP_MATRIX_8U\n"
    "    QVOP_Matrix_Ndims(mask[0]) == 2\n"
    "    for i in range(num):\n"
    "        QVOP_Matrix_Cols(mask[0]) == QVOP_Matrix_Cols(src[i])\n"
    "        QVOP_Matrix_Rows(mask[0]) == QVOP_Matrix_Rows(src[i])\n"
    "if maskNum != 1 && maskNum == num:\n"
    "    for i in range(num):\n"
    "        QVOP_Matrix_Is_Valid(mask[i])\n"
    "        QVOP_Matrix_Type(mask[i]) == QVOP_MATRIX_8U\n"
    "        QVOP_Matrix_Ndims(mask[i]) == 2\n"
    "        QVOP_Matrix_Cols(mask[i]) == QVOP_Matrix_Cols(src[i])\n"
    "        QVOP_Matrix_Rows(mask[i]) == QVOP_Matrix_Rows(src[i])\n"
    "if maskNum != 1 && maskNum != num:\n"
    "    mask == NULL\n";

TEST_F(RuleCheckersTest, RenderingGivesTheRuleTexts) {
  const struct {
    const char* operation;
    algutils::RuleChecker checker;
    const char* text;
  } rows[] = {
      {"RotateImage", &algutils::RotateImageRuleCheck, kRotateText},
      {"DilateErode", &algutils::DilateErodeRuleCheck, kDilateText},
      {"LinearMapping", &algutils::LinearMappingRuleCheck, kLinearText},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.operation);
    std::string text;
    std::string out;
    // No request is passed at all, so rendering must depend on the text and the flag alone and
    // must leave standard output empty.
    EXPECT_EQ(Printed([&] { return row.checker(&text, 1); }, &out), 0);
    EXPECT_EQ(text, row.text);
    EXPECT_EQ(out, "");
    // Appended, not replaced.
    std::string more = "head\n";
    // Another non-zero flag, 7 instead of 1, is expected to render the same text.
    row.checker(&more, 7);
    EXPECT_EQ(more, std::string("head\n") + row.text);
    // The registry gives each checker under its operation's name.
    const algutils::CheckerRegistry& registry = algutils::PlainCheckerRegistry();
    // Asserted rather than expected, so that at is not called for a missing name.
    ASSERT_EQ(registry.count(row.operation), 1u);
    EXPECT_EQ(registry.at(row.operation), row.checker);
  }
}

}  // namespace rule_checkers_test
