// The NEON unit's parameter-rule checkers: the rule texts, the requests
// they pass and the first failed rule they print, and their registry.
#include "algutils/RuleCheckers_arm.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "algutils/RuleCheckers_c.h"
#include "algutils/algutils_op_tables.h"
#include "algutils_handle_fixture.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_alg_utils_ops_morph.h"

namespace rule_checkers_arm_test {

// Calls two NEON rule checkers in both of their modes. With a null text and flag 0 a checker
// validates the request that follows, and the tests expect 0 with no output, or -2 with one line
// naming the first rule that failed. With a text and flag 1 it appends its rules to that text and
// prints nothing. Printed runs a call with standard output captured and Line builds the output to
// expect, so the tables fix the order of the rules as well as their bounds.
class RuleCheckersArmTest : public algutils_test::AlgUtilsObjectsTest {
 protected:
  template <typename Call>
  int Printed(Call&& check, std::string* out) {
    testing::internal::CaptureStdout();
    const int result = check();
    *out = testing::internal::GetCapturedStdout();
    return result;
  }
  static std::string Line(const char* rule) {
    // A passing row has a null rule and so expects an empty string: a checker that passes must
    // print nothing at all.
    return rule == nullptr ? std::string() : "Check: " + std::string(rule) + "\n";
  }
};

const char* const kTypeRule = "QVOP_Matrix_Type(src[i]) == QVOP_MATRIX_8U";
// Matched literally: the text says templates, while the request field that triggers the rule is
// ctrl.mask.
const char* const kMaskRule = "ctrl->templates == NULL";
const char* const kBiasRule = "ctrl->bias >= -SHRT_MAX && ctrl->bias <= SHRT_MAX";
const char* const kSumRule =
    "(ctrl->scale*255+ctrl->bias) >= -SHRT_MAX && (ctrl->scale*255+ctrl->bias) <= SHRT_MAX";

TEST_F(RuleCheckersArmTest, DilateErodeChecksTheMaskThenEachSourceType) {
  void* gray = Matrix({4, 4}, QVOP_MATRIX_8U);
  void* colour = Matrix({4, 4}, QVOP_MATRIX_8UC3);
  void* dst = Matrix({4, 4}, QVOP_MATRIX_8U);
  static const uint8_t kMask[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  struct Row {
    const char* title;
    void* second;
    const uint8_t* mask;
    const char* failed;  // null: passes
  };
  const Row rows[] = {
      {"8U sources, no mask", gray, nullptr, nullptr},
      {"a mask", gray, kMask, kMaskRule},
      {"an 8UC3 source", colour, nullptr, kTypeRule},
      {"a mask comes first", colour, kMask, kMaskRule},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    // The varied matrix sits in slot 1 behind a good one, so a checker that looked only at src[0]
    // would pass the 8UC3 row.
    void* src[2] = {gray, row.second};
    void* dsts[2] = {dst, dst};
    qvivs_alg_utils_dilate_erode_param_tag ctrl{};
    ctrl.mask = row.mask;
    ctrl.kernel_x = ctrl.kernel_y = 3;
    std::string out;
    const int result = Printed(
        [&] { return algutils::dilate_erode_rule_check_arm(nullptr, 0, src, 2u, dsts, &ctrl, 1); },
        &out);
    EXPECT_EQ(result, row.failed == nullptr ? 0 : -2);
    EXPECT_EQ(out, Line(row.failed));
  }
}

TEST_F(RuleCheckersArmTest, LinearMappingBoundsScaleAndBiasOnlyForTheZigzagMode) {
  void* gray = Matrix({4, 4}, QVOP_MATRIX_8U);
  void* colour = Matrix({4, 4}, QVOP_MATRIX_8UC3);
  struct Row {
    const char* title;
    void* source;  // null: num 0
    int32_t wrap_mode;
    float scale, bias;
    const char* failed;
  };
  // NaN compares false with every bound, so a NaN bias fails the bias rule, while a NaN scale
  // leaves the bias good and fails the sum.
  const float nan = NAN;
  // 128 x 255 = 32640 passes, 129 x 255 = 32895 exceeds 32767. With scale 1 a bias of 32512 sums
  // to exactly 32767 and passes; 32513 is a good bias but sums to 32768. A bias of 32768 with
  // scale 0 breaks both rules, and the bias rule is printed because it comes first.
  const Row rows[] = {
      {"no sources, mode 0", nullptr, 0, 1.0f, 0.0f, nullptr},
      {"an 8UC3 source", colour, 0, 1.0f, 0.0f, kTypeRule},
      {"the type comes first", colour, 2, 1.0f, -40000.0f, kTypeRule},
      {"mode 0 bounds nothing", gray, 0, 1e9f, -1e9f, nullptr},
      {"mode 1 bounds nothing", gray, 1, 129.0f, nan, nullptr},
      {"scale 128", gray, 2, 128.0f, 0.0f, nullptr},
      {"scale 129", gray, 2, 129.0f, 0.0f, kSumRule},
      {"scale -129", gray, 2, -129.0f, 0.0f, kSumRule},
      {"bias -32767", gray, 2, 0.0f, -32767.0f, nullptr},
      {"bias -32768", gray, 2, 0.0f, -32768.0f, kBiasRule},
      {"bias 32768", gray, 2, 0.0f, 32768.0f, kBiasRule},
      {"a NaN bias", gray, 2, 0.0f, nan, kBiasRule},
      {"a NaN scale", gray, 2, nan, 0.0f, kSumRule},
      {"the sum at the bound", gray, 2, 1.0f, 32767.0f - 255.0f, nullptr},
      {"the sum past the bound", gray, 2, 1.0f, 32768.0f - 255.0f, kSumRule},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    void* src[1] = {row.source};
    qvivs_alg_utils_linear_mapping_param_tag ctrl{};
    ctrl.scale = row.scale;
    ctrl.bias = row.bias;
    ctrl.wrap_mode = row.wrap_mode;
    const uint32_t num = row.source == nullptr ? 0u : 1u;
    std::string out;
    const int result = Printed(
        [&] {
          // The destination list is null and a mask list comes with a count of 0. That passes
          // because this checker's rules cover only the source type, the bias and the sum.
          return algutils::linear_mapping_rule_check_arm(nullptr, 0, src, num, nullptr, 0u, src,
                                                         &ctrl);
        },
        &out);
    EXPECT_EQ(result, row.failed == nullptr ? 0 : -2);
    EXPECT_EQ(out, Line(row.failed));
  }
}

// The sum is one fused multiply-add, scale x 255 + bias rounded once: here
// rounding the product first lands on 32767 exactly, one rounding above it.
TEST_F(RuleCheckersArmTest, LinearMappingSumIsRoundedOnce) {
  void* gray = Matrix({4, 4}, QVOP_MATRIX_8U);
  void* src[1] = {gray};
  qvivs_alg_utils_linear_mapping_param_tag ctrl{};
  ctrl.wrap_mode = 2;
  // The product is about 32768.17703. Rounded to float first it becomes 32768.17578, and adding
  // the bias gives 32767.0001, which rounds to 32767. Kept exact, the sum is about 32767.00136 and
  // rounds up to the next float, 32767.00195.
  ctrl.scale = 128.50265502929688f;
  ctrl.bias = -1.1756733655929565f;
  const float twice = ctrl.scale * 255.0f + ctrl.bias;
  const float once = fmaf(ctrl.scale, 255.0f, ctrl.bias);
  // Checks the premise first: if the build fused the plain expression too, twice would pass the
  // bound and the test would stop here.
  ASSERT_LE(twice, 32767.0f);
  ASSERT_GT(once, 32767.0f);
  std::string out;
  EXPECT_EQ(Printed(
                [&] {
                  return algutils::linear_mapping_rule_check_arm(nullptr, 0, src, 1u, nullptr, 0u,
                                                                 src, &ctrl);
                },
                &out),
            -2);
  EXPECT_EQ(out, Line(kSumRule));
}

TEST_F(RuleCheckersArmTest, RuleTextsAndTheRegistry) {
  const struct {
    const char* operation;
    algutils::RuleChecker checker;
    algutils::RuleChecker plain;
    const char* text;
  } rows[] = {
      {"DilateErode", &algutils::dilate_erode_rule_check_arm, &algutils::DilateErodeRuleCheck,
       "ctrl->templates == NULL\n"
       "for i in range(num):\n"
       "    QVOP_Matrix_Type(src[i]) == QVOP_MATRIX_8U\n"},
      {"LinearMapping", &algutils::linear_mapping_rule_check_arm, &algutils::LinearMappingRuleCheck,
       "for i in range(num):\n"
       "    QVOP_Matrix_Type(src[i]) == QVOP_MATRIX_8U\n"
       "if ctrl->wrap_mode == QVIVS_ALG_UTILS_DATA_WRAP_MODE_ZIGZAG:\n"
       "    ctrl->bias >= -SHRT_MAX && ctrl->bias <= SHRT_MAX\n"
       "    (ctrl->scale*255+ctrl->bias) >= -SHRT_MAX && (ctrl->scale*255+ctrl->bias) <= "
       "SHRT_MAX\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.operation);
    std::string text = "head\n";
    std::string out;
    // Only the text and the flag are passed, so a checker must not read any request arguments when
    // rendering. The "head" already in the text shows that it appends.
    EXPECT_EQ(Printed([&] { return row.checker(&text, 1); }, &out), 0);
    EXPECT_EQ(text, std::string("head\n") + row.text);
    EXPECT_EQ(out, "");
    const algutils::CheckerRegistry& neon = algutils::NeonCheckerRegistry();
    ASSERT_EQ(neon.count(row.operation), 1u);
    EXPECT_EQ(neon.at(row.operation), row.checker);
    // Beside the plain unit's, not in its place.
    const algutils::CheckerRegistry& plain = algutils::PlainCheckerRegistry();
    ASSERT_EQ(plain.count(row.operation), 1u);
    EXPECT_EQ(plain.at(row.operation), row.plain);
  }
}

}  // namespace rule_checkers_arm_test
