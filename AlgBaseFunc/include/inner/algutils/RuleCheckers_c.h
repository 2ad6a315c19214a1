// The plain unit's parameter-rule checkers of RotateImage, DilateErode and
// LinearMapping (the signature of algutils::RuleChecker).
#pragma once

#include <string>

#include "algutils/algutils_op_tables.h"

namespace algutils {

// describe != 0: appends the rules, one per line, to *text and returns 0.
// describe == 0: checks the arguments that follow, prints "Check: %s\n"
// with the first rule that fails and returns -2, else returns 0.
//   RotateImage:   image lists src, num, dst, then the rotate record
//   DilateErode:   matrix lists src, num, dst, then the dilate/erode record
//   LinearMapping: matrix lists src, num, dst, maskNum, mask list, then the
//                  linear-mapping record
// Stateless; any thread.
int RotateImageRuleCheck(std::string* text, int describe, ...);
int DilateErodeRuleCheck(std::string* text, int describe, ...);
int LinearMappingRuleCheck(std::string* text, int describe, ...);

// Enters the three under "RotateImage", "DilateErode" and "LinearMapping".
void RegisterPlainRuleCheckers(CheckerRegistry& registry);

}  // namespace algutils
