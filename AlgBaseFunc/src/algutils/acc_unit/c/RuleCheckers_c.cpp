// Parameter-rule checkers of the plain unit (see RuleCheckers_c.h). Each
// checker is one rule tree: rendered as text, or evaluated in order up to
// the first rule that fails.
#include "algutils/RuleCheckers_c.h"

#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "algutils/rule_tree.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace algutils {

namespace rule_check_plain {

using rule_tree::Check;
using rule_tree::If;
using rule_tree::Loop;
using rule_tree::Rule;
using rule_tree::Run;

// An entry of a list that may be missing: no handle then.
inline void* At(void* const* list, uint32_t i) { return list != nullptr ? list[i] : nullptr; }

// Sets the entry limit shared by the three rule tables: 1 and 1024 pass, 0 and 1025 fail. The type
// is unsigned, so a count of -1 arrives as 4294967295 and fails too. Each table tests this before
// its per-entry loop, so the lists are not walked with a rejected count.
bool NumInRange(uint32_t num) { return num > 0 && num <= 1024; }

// ---- RotateImage -------------------------------------------------------------

struct RotateArgs {
  void* const* src;
  uint32_t num;
  void* const* dst;
  const qvivs_alg_utils_rotate_image_param_tag* ctrl;
};

// Gives the rule table that RotateImageRuleCheck hands to Run. Each check pairs the text of a
// condition with a lambda that decides it; change the two together, or the printed rule no longer
// describes the test. Rules that rely on an earlier one, as the size comparisons rely on valid
// handles, have to stay behind it.
const std::vector<Rule<RotateArgs>>& RotateRules() {
  using A = RotateArgs;
  // Built on the first call and then shared. The lambdas capture nothing and get their data
  // through the argument struct, so one table serves every call.
  static const std::vector<Rule<A>> rules = {
      Check<A>("num > 0 && num <= 1024", [](const A& a, uint32_t) { return NumInRange(a.num); }),
      Check<A>("ctrl->mode >= 0 && ctrl->mode < QVIVS_ALG_UTILS_ROTATE_MODE_NUM",
               [](const A& a, uint32_t) {
                 // The null test is folded into the first rule that reads ctrl, so a missing block
                 // fails as a bad mode. The cast joins both bounds of the text in one comparison:
                 // a mode of -1 becomes 4294967295 and lands above the limit.
                 return a.ctrl != nullptr &&
                        static_cast<uint32_t>(a.ctrl->mode) < QVIVS_ALG_UTILS_ROTATE_MODE_NUM;
               }),
      Loop<A>({
          Check<A>("QVOP_Image_Is_Valid(src[i])",
                   [](const A& a, uint32_t i) { return QVOP_Image_Is_Valid(At(a.src, i)) != 0; }),
          Check<A>("QVOP_Image_Is_Valid(dst[i])",
                   [](const A& a, uint32_t i) { return QVOP_Image_Is_Valid(At(a.dst, i)) != 0; }),
          Check<A>("QVOP_Image_Width(src[i]) == QVOP_Image_Width(dst[i])",
                   [](const A& a, uint32_t i) {
                     // The mode plays no part in the size rules: a 640x480 source with a 480x640
                     // destination fails here.
                     return QVOP_Image_Width(At(a.src, i)) == QVOP_Image_Width(At(a.dst, i));
                   }),
          Check<A>("QVOP_Image_Height(src[i]) == QVOP_Image_Height(dst[i])",
                   [](const A& a, uint32_t i) {
                     return QVOP_Image_Height(At(a.src, i)) == QVOP_Image_Height(At(a.dst, i));
                   }),
      }),
  };
  return rules;
}

// ---- DilateErode ---------------------------------------------------------------

struct DilateArgs {
  void* const* src;
  uint32_t num;
  void* const* dst;
  const qvivs_alg_utils_dilate_erode_param_tag* ctrl;
};

// Gives the rule table for DilateErodeRuleCheck: scalar rules first, then those for each source
// and destination pair. If either anchor coordinate is negative, both kernel sizes have to be odd
// so that a middle element exists: size 5 has its middle at index 2, size 4 has none.
const std::vector<Rule<DilateArgs>>& DilateRules() {
  using A = DilateArgs;
  static const std::vector<Rule<A>> rules = {
      Check<A>("num > 0 && num <= 1024", [](const A& a, uint32_t) { return NumInRange(a.num); }),
      // A negative anchor (the centre) passes the bound tests.
      Check<A>("ctrl->point_x < ctrl->kernel_x && 0 < ctrl->kernel_x",
               [](const A& a, uint32_t) {
                 // Raising a negative anchor to 0 lets it pass while still requiring a positive
                 // kernel: with kernel_x of 3, point_x values of -1 and 2 pass and 3 fails. This
                 // is also the table's only null test of ctrl, so the rule has to stay ahead of
                 // the others that read the block.
                 return a.ctrl != nullptr && std::max(a.ctrl->point_x, 0) < a.ctrl->kernel_x &&
                        0 < a.ctrl->kernel_x;
               }),
      Check<A>("ctrl->point_y < ctrl->kernel_y && 0 < ctrl->kernel_y",
               [](const A& a, uint32_t) {
                 return std::max(a.ctrl->point_y, 0) < a.ctrl->kernel_y && 0 < a.ctrl->kernel_y;
               }),
      Check<A>(
          "ctrl->binary_value >= 0 && ctrl->binary_value <= 255",
          [](const A& a, uint32_t) { return static_cast<uint32_t>(a.ctrl->binary_value) <= 255; }),
      If<A>("ctrl->point_x < 0 || ctrl->point_y < 0",
            [](const A& a, uint32_t) { return a.ctrl->point_x < 0 || a.ctrl->point_y < 0; },
            {
                Check<A>("(ctrl->kernel_x & 1) == 1",
                         [](const A& a, uint32_t) { return (a.ctrl->kernel_x & 1) == 1; }),
                Check<A>("(ctrl->kernel_y & 1) == 1",
                         [](const A& a, uint32_t) { return (a.ctrl->kernel_y & 1) == 1; }),
            }),
      Loop<A>({
          Check<A>("QVOP_Matrix_Is_Valid(src[i])",
                   [](const A& a, uint32_t i) { return QVOP_Matrix_Is_Valid(At(a.src, i)) != 0; }),
          Check<A>("QVOP_Matrix_Is_Valid(dst[i])",
                   [](const A& a, uint32_t i) { return QVOP_Matrix_Is_Valid(At(a.dst, i)) != 0; }),
          Check<A>("QVOP_Matrix_Ndims(src[i]) == 2",
                   [](const A& a, uint32_t i) { return QVOP_Matrix_Ndims(a.src[i]) == 2; }),
          Check<A>("QVOP_Matrix_Ndims(dst[i]) == 2",
                   [](const A& a, uint32_t i) { return QVOP_Matrix_Ndims(a.dst[i]) == 2; }),
          Check<A>("QVOP_Matrix_Rows(src[i]) == QVOP_Matrix_Rows(dst[i])",
                   [](const A& a, uint32_t i) {
                     // Indexes the lists directly instead of through At; this counts on a missing
                     // list having been stopped by the validity rules above.
                     return QVOP_Matrix_Rows(a.src[i]) == QVOP_Matrix_Rows(a.dst[i]);
                   }),
          Check<A>("QVOP_Matrix_Cols(src[i]) == QVOP_Matrix_Cols(dst[i])",
                   [](const A& a, uint32_t i) {
                     return QVOP_Matrix_Cols(a.src[i]) == QVOP_Matrix_Cols(a.dst[i]);
                   }),
          Check<A>("QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(src[i])) == 1",
                   [](const A& a, uint32_t i) {
                     return QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(a.src[i])) == 1;
                   }),
          Check<A>("QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(dst[i])) == 1",
                   [](const A& a, uint32_t i) {
                     return QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(a.dst[i])) == 1;
                   }),
          Check<A>("QVOP_Matrix_Step(src[i]) % QVOP_Matrix_ElementSize(src[i]) == 0",
                   [](const A& a, uint32_t i) {
                     // The step has to be a whole number of elements. With 4-byte elements a step
                     // of 64 passes, while 66 leaves a remainder of 2 and fails.
                     return QVOP_Matrix_Step(a.src[i]) % QVOP_Matrix_ElementSize(a.src[i]) == 0;
                   }),
          Check<A>("QVOP_Matrix_Step(dst[i]) % QVOP_Matrix_ElementSize(dst[i]) == 0",
                   [](const A& a, uint32_t i) {
                     return QVOP_Matrix_Step(a.dst[i]) % QVOP_Matrix_ElementSize(a.dst[i]) == 0;
                   }),
          If<A>("ctrl->binary_value != 0",
                [](const A& a, uint32_t) { return a.ctrl->binary_value != 0; },
                {
                    Check<A>("QVOP_Matrix_Type(src[i]) == QVOP_MATRIX_8U",
                             [](const A& a, uint32_t i) {
                               // Applies just to a non-zero binary_value, which an earlier rule
                               // keeps within 255. With 0, this table does not restrict the
                               // element type to 8 bits.
                               return QVOP_Matrix_Type(a.src[i]) == QVOP_MATRIX_8U;
                             }),
                    Check<A>("QVOP_Matrix_Type(dst[i]) == QVOP_MATRIX_8U",
                             [](const A& a, uint32_t i) {
                               return QVOP_Matrix_Type(a.dst[i]) == QVOP_MATRIX_8U;
                             }),
                }),
      }),
  };
  return rules;
}

// ---- LinearMapping ---------------------------------------------------------------

struct LinearArgs {
  void* const* src;
  uint32_t num;
  void* const* dst;
  // Selects the mask layout: 0 for no masks, 1 for a single mask shared by all sources, or num for
  // one mask per source.
  uint32_t mask_num;
  // Has to be null when mask_num is 0 and non-null otherwise.
  void* const* mask;
  const qvivs_alg_utils_linear_mapping_param_tag* ctrl;
};

// Gives the rule table for LinearMappingRuleCheck. The masks come last, so their sizes are
// compared with sources that have already passed their own rules. The three mask branches exclude
// each other: when num and mask_num are both 1 the shared-mask branch is taken, because the
// per-source branch rules out 1. Given the earlier rules, the last branch is left with mask_num of
// 0 and insists on a null mask.
const std::vector<Rule<LinearArgs>>& LinearRules() {
  using A = LinearArgs;
  static const std::vector<Rule<A>> rules = {
      Check<A>("ctrl->scale == 1.0f || ctrl->scale == -1.0f",
               [](const A& a, uint32_t) {
                 // The comparison is exact, so 0.999f and NaN both fail. Null is tested here
                 // because this is the first rule to read ctrl.
                 return a.ctrl != nullptr && (a.ctrl->scale == 1.0f || a.ctrl->scale == -1.0f);
               }),
      Check<A>("num > 0 && num <= 1024", [](const A& a, uint32_t) { return NumInRange(a.num); }),
      Check<A>("maskNum == 0 || maskNum == 1 || maskNum == num",
               [](const A& a, uint32_t) {
                 // With num of 8 the counts 0, 1 and 8 pass and 2 fails.
                 return a.mask_num == 0 || a.mask_num == 1 || a.mask_num == a.num;
               }),
      // Integral: equal to its truncation (tested inside the range, where the
      // integer conversion of the rule's text is defined).
      Check<A>("(int)ctrl->bias == ctrl->bias && ctrl->bias >= -255 && ctrl->bias <= 255",
               [](const A& a, uint32_t) {
                 const float bias = a.ctrl->bias;
                 // 12 and -3 pass; 12.5 fails because truncation gives 12, and 255.5 already fails
                 // the range. NaN fails the first comparison.
                 return bias >= -255 && bias <= 255 && truncf(bias) == bias;
               }),
      Check<A>("ctrl->wrap_mode < QVIVS_ALG_UTILS_DATA_WRAP_MODE_NUMBER",
               [](const A& a, uint32_t) {
                 // The text names just an upper bound, but the unsigned cast covers negative
                 // values as well: -1 becomes 4294967295 and fails.
                 return static_cast<uint32_t>(a.ctrl->wrap_mode) <
                        QVIVS_ALG_UTILS_DATA_WRAP_MODE_NUMBER;
               }),
      If<A>("maskNum", [](const A& a, uint32_t) { return a.mask_num != 0; },
            {Check<A>("mask != NULL", [](const A& a, uint32_t) { return a.mask != nullptr; })}),
      Loop<A>({
          Check<A>("QVOP_Matrix_Is_Valid(src[i])",
                   [](const A& a, uint32_t i) { return QVOP_Matrix_Is_Valid(At(a.src, i)) != 0; }),
          Check<A>("QVOP_Matrix_Is_Valid(dst[i])",
                   [](const A& a, uint32_t i) { return QVOP_Matrix_Is_Valid(At(a.dst, i)) != 0; }),
          Check<A>(
              "QVOP_Matrix_Type(src[i]) == QVOP_MATRIX_8U",
              [](const A& a, uint32_t i) { return QVOP_Matrix_Type(a.src[i]) == QVOP_MATRIX_8U; }),
          Check<A>(
              "QVOP_Matrix_Type(dst[i]) == QVOP_MATRIX_8U",
              [](const A& a, uint32_t i) { return QVOP_Matrix_Type(a.dst[i]) == QVOP_MATRIX_8U; }),
          Check<A>("QVOP_Matrix_Ndims(src[i]) == 2",
                   [](const A& a, uint32_t i) { return QVOP_Matrix_Ndims(a.src[i]) == 2; }),
          Check<A>("QVOP_Matrix_Ndims(dst[i]) == 2",
                   [](const A& a, uint32_t i) { return QVOP_Matrix_Ndims(a.dst[i]) == 2; }),
          Check<A>("QVOP_Matrix_Rows(src[i]) == QVOP_Matrix_Rows(dst[i])",
                   [](const A& a, uint32_t i) {
                     return QVOP_Matrix_Rows(a.src[i]) == QVOP_Matrix_Rows(a.dst[i]);
                   }),
          Check<A>("QVOP_Matrix_Cols(src[i]) == QVOP_Matrix_Cols(dst[i])",
                   [](const A& a, uint32_t i) {
                     return QVOP_Matrix_Cols(a.src[i]) == QVOP_Matrix_Cols(a.dst[i]);
                   }),
      }),
      If<A>("maskNum == 1", [](const A& a, uint32_t) { return a.mask_num == 1; },
            {
                Check<A>("QVOP_Matrix_Is_Valid(mask[0])",
                         [](const A& a, uint32_t) { return QVOP_Matrix_Is_Valid(a.mask[0]) != 0; }),
                Check<A>("QVOP_Matrix_Type(mask[0]) == QVOP_MATRIX_8U",
                         [](const A& a, uint32_t) {
                           return QVOP_Matrix_Type(a.mask[0]) == QVOP_MATRIX_8U;
                         }),
                Check<A>("QVOP_Matrix_Ndims(mask[0]) == 2",
                         [](const A& a, uint32_t) { return QVOP_Matrix_Ndims(a.mask[0]) == 2; }),
                Loop<A>({
                    Check<A>("QVOP_Matrix_Cols(mask[0]) == QVOP_Matrix_Cols(src[i])",
                             [](const A& a, uint32_t i) {
                               // The one mask is compared with every source, so a shared mask
                               // forces all sources to the same size. A mask with 100 columns and
                               // sources with 100 and 120 fails at i of 1.
                               return QVOP_Matrix_Cols(a.mask[0]) == QVOP_Matrix_Cols(a.src[i]);
                             }),
                    Check<A>("QVOP_Matrix_Rows(mask[0]) == QVOP_Matrix_Rows(src[i])",
                             [](const A& a, uint32_t i) {
                               return QVOP_Matrix_Rows(a.mask[0]) == QVOP_Matrix_Rows(a.src[i]);
                             }),
                }),
            }),
      If<A>("maskNum != 1 && maskNum == num",
            [](const A& a, uint32_t) { return a.mask_num != 1 && a.mask_num == a.num; },
            {
                Loop<A>({
                    Check<A>("QVOP_Matrix_Is_Valid(mask[i])",
                             [](const A& a, uint32_t i) {
                               // On this branch mask_num equals num, so mask has an entry wherever
                               // src has one.
                               return QVOP_Matrix_Is_Valid(a.mask[i]) != 0;
                             }),
                    Check<A>("QVOP_Matrix_Type(mask[i]) == QVOP_MATRIX_8U",
                             [](const A& a, uint32_t i) {
                               return QVOP_Matrix_Type(a.mask[i]) == QVOP_MATRIX_8U;
                             }),
                    Check<A>(
                        "QVOP_Matrix_Ndims(mask[i]) == 2",
                        [](const A& a, uint32_t i) { return QVOP_Matrix_Ndims(a.mask[i]) == 2; }),
                    Check<A>("QVOP_Matrix_Cols(mask[i]) == QVOP_Matrix_Cols(src[i])",
                             [](const A& a, uint32_t i) {
                               return QVOP_Matrix_Cols(a.mask[i]) == QVOP_Matrix_Cols(a.src[i]);
                             }),
                    Check<A>("QVOP_Matrix_Rows(mask[i]) == QVOP_Matrix_Rows(src[i])",
                             [](const A& a, uint32_t i) {
                               return QVOP_Matrix_Rows(a.mask[i]) == QVOP_Matrix_Rows(a.src[i]);
                             }),
                }),
            }),
      If<A>("maskNum != 1 && maskNum != num",
            [](const A& a, uint32_t) { return a.mask_num != 1 && a.mask_num != a.num; },
            {Check<A>("mask == NULL", [](const A& a, uint32_t) { return a.mask == nullptr; })}),
  };
  return rules;
}

}  // namespace rule_check_plain

// Renders or evaluates the rotation rules, depending on describe. With describe of 0 four
// arguments have to follow, in the order src, num, dst, ctrl; the compiler cannot check their
// types, and a mismatch is undefined behaviour. With another value none are read, so a caller that
// wants the text passes nothing more.
int RotateImageRuleCheck(std::string* text, int describe, ...) {
  // Zeroed so that Run gets null pointers and a count of 0, not indeterminate values, when no
  // arguments are read.
  rule_check_plain::RotateArgs args{};
  if (describe == 0) {
    va_list ap;
    va_start(ap, describe);
    args.src = va_arg(ap, void* const*);
    args.num = va_arg(ap, unsigned int);
    args.dst = va_arg(ap, void* const*);
    args.ctrl = va_arg(ap, const qvivs_alg_utils_rotate_image_param_tag*);
    va_end(ap);
  }
  return rule_check_plain::Run(rule_check_plain::RotateRules(), text, describe, args);
}

// Takes its arguments in the same order as RotateImageRuleCheck, but ctrl has to point to a dilate
// and erode block; a rotation block passed here would be read with the wrong layout.
int DilateErodeRuleCheck(std::string* text, int describe, ...) {
  rule_check_plain::DilateArgs args{};
  if (describe == 0) {
    va_list ap;
    va_start(ap, describe);
    args.src = va_arg(ap, void* const*);
    args.num = va_arg(ap, unsigned int);
    args.dst = va_arg(ap, void* const*);
    args.ctrl = va_arg(ap, const qvivs_alg_utils_dilate_erode_param_tag*);
    va_end(ap);
  }
  return rule_check_plain::Run(rule_check_plain::DilateRules(), text, describe, args);
}

// Takes six arguments when describe is 0: mask_num and mask stand between dst and ctrl. A call
// without masks still has to pass both, or ctrl would be read in the place of mask_num.
int LinearMappingRuleCheck(std::string* text, int describe, ...) {
  rule_check_plain::LinearArgs args{};
  if (describe == 0) {
    va_list ap;
    va_start(ap, describe);
    args.src = va_arg(ap, void* const*);
    args.num = va_arg(ap, unsigned int);
    args.dst = va_arg(ap, void* const*);
    args.mask_num = va_arg(ap, unsigned int);
    // A bare 0 is an int and has the wrong type here; a call without masks has to pass a real null
    // pointer.
    args.mask = va_arg(ap, void* const*);
    args.ctrl = va_arg(ap, const qvivs_alg_utils_linear_mapping_param_tag*);
    va_end(ap);
  }
  return rule_check_plain::Run(rule_check_plain::LinearRules(), text, describe, args);
}

// The three checkers can share one registry because their variadic signature is identical,
// whatever arguments each one reads.
void RegisterPlainRuleCheckers(CheckerRegistry& registry) {
  RegisterChecker(registry, "RotateImage", &RotateImageRuleCheck);
  RegisterChecker(registry, "DilateErode", &DilateErodeRuleCheck);
  RegisterChecker(registry, "LinearMapping", &LinearMappingRuleCheck);
}

}  // namespace algutils
