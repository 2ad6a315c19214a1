// Parameter-rule checkers of the NEON unit (see RuleCheckers_arm.h).
#include "algutils/RuleCheckers_arm.h"

#include <math.h>
#include <stdarg.h>
#include <stdint.h>

#include <vector>

#include "algutils/rule_tree.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvop_matrix.h"

namespace algutils {

namespace rule_check_arm {

using rule_tree::Check;
using rule_tree::If;
using rule_tree::Loop;
using rule_tree::Rule;

// What the rule lambdas receive. The fields stay zero when describe is non-zero, so they may be
// read inside the lambdas but not while the list is built.
struct DilateArgs {
  void* const* src;
  uint32_t num;
  const qvivs_alg_utils_dilate_erode_param_tag* ctrl;
};

const std::vector<Rule<DilateArgs>>& DilateRules() {
  using A = DilateArgs;
  // Built on the first call and shared afterwards, so the lambdas capture nothing and get the
  // arguments of each call passed in.
  static const std::vector<Rule<A>> rules = {
      Check<A>("ctrl->templates == NULL",
               [](const A& a, uint32_t) { return a.ctrl->mask == nullptr; }),
      Loop<A>({
          Check<A>(
              "QVOP_Matrix_Type(src[i]) == QVOP_MATRIX_8U",
              [](const A& a, uint32_t i) { return QVOP_Matrix_Type(a.src[i]) == QVOP_MATRIX_8U; }),
      }),
  };
  return rules;
}

// The bound of a value that the zigzag mode keeps in 16 bits: -32767 ..
// 32767; NaN is outside.
inline bool WithinShort(float v) { return v >= -32767.0f && v <= 32767.0f; }

struct LinearArgs {
  void* const* src;
  uint32_t num;
  const qvivs_alg_utils_linear_mapping_param_tag* ctrl;
};

const std::vector<Rule<LinearArgs>>& LinearRules() {
  using A = LinearArgs;
  static const std::vector<Rule<A>> rules = {
      Loop<A>({
          Check<A>(
              "QVOP_Matrix_Type(src[i]) == QVOP_MATRIX_8U",
              [](const A& a, uint32_t i) { return QVOP_Matrix_Type(a.src[i]) == QVOP_MATRIX_8U; }),
      }),
      If<A>("ctrl->wrap_mode == QVIVS_ALG_UTILS_DATA_WRAP_MODE_ZIGZAG",
            [](const A& a, uint32_t) {
              // Guards the two range checks nested below, so these limits belong to the zigzag
              // mode alone.
              return a.ctrl->wrap_mode == QVIVS_ALG_UTILS_DATA_WRAP_MODE_ZIGZAG;
            },
            {
                Check<A>("ctrl->bias >= -SHRT_MAX && ctrl->bias <= SHRT_MAX",
                         [](const A& a, uint32_t) { return WithinShort(a.ctrl->bias); }),
                // One rounding, as the mapping computes it.
                Check<A>("(ctrl->scale*255+ctrl->bias) >= -SHRT_MAX && "
                         "(ctrl->scale*255+ctrl->bias) <= SHRT_MAX",
                         [](const A& a, uint32_t) {
                           // A linear mapping has its extremes at inputs 0 and 255: the bias check
                           // covers the first and this one the second. Scale 128 with bias 100
                           // gives 32740 and passes; bias 200 gives 32840 and fails.
                           return WithinShort(fmaf(a.ctrl->scale, 255.0f, a.ctrl->bias));
                         }),
            }),
  };
  return rules;
}

}  // namespace rule_check_arm

int dilate_erode_rule_check_arm(std::string* text, int describe, ...) {
  rule_check_arm::DilateArgs args{};
  if (describe == 0) {
    // The arguments must be fetched in the order and with the types the caller passed, since a
    // variadic call carries neither; dst is stepped over to reach ctrl.
    va_list ap;
    va_start(ap, describe);
    args.src = va_arg(ap, void* const*);
    args.num = va_arg(ap, unsigned int);
    va_arg(ap, void* const*);  // dst
    args.ctrl = va_arg(ap, const qvivs_alg_utils_dilate_erode_param_tag*);
    va_end(ap);
  }
  return rule_tree::Run(rule_check_arm::DilateRules(), text, describe, args);
}

int linear_mapping_rule_check_arm(std::string* text, int describe, ...) {
  rule_check_arm::LinearArgs args{};
  if (describe == 0) {
    va_list ap;
    va_start(ap, describe);
    args.src = va_arg(ap, void* const*);
    args.num = va_arg(ap, unsigned int);
    // The rules use neither mask, maskNum nor dst, but all three must be consumed, or ctrl would
    // be read from the wrong place.
    va_arg(ap, void* const*);  // mask
    va_arg(ap, unsigned int);  // maskNum
    va_arg(ap, void* const*);  // dst
    args.ctrl = va_arg(ap, const qvivs_alg_utils_linear_mapping_param_tag*);
    va_end(ap);
  }
  return rule_tree::Run(rule_check_arm::LinearRules(), text, describe, args);
}

// Both checkers share one variadic signature although their argument lists differ, so each name
// must stay paired with the checker that reads that operator's argument order.
void RegisterArmRuleCheckers(CheckerRegistry& registry) {
  RegisterChecker(registry, "DilateErode", &dilate_erode_rule_check_arm);
  RegisterChecker(registry, "LinearMapping", &linear_mapping_rule_check_arm);
}

}  // namespace algutils
