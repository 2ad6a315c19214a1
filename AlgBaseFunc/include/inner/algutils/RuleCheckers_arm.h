// The NEON unit's parameter-rule checkers of DilateErode and LinearMapping
// (the signature of algutils::RuleChecker).
#pragma once

#include <string>

#include "algutils/algutils_op_tables.h"

namespace algutils {

// describe != 0: appends the rules, one per line, to *text and returns 0.
// describe == 0: checks the arguments that follow, prints "Check: %s\n"
// with the first rule that fails and returns -2, else returns 0.
//   DilateErode:   matrix lists src, num, dst, the dilate/erode record, the
//                  dilate flag (src, num and the record's mask are read)
//   LinearMapping: matrix list src, num, mask list, maskNum, destination
//                  list, the linear-mapping record (src, num and the record
//                  are read)
// Stateless; any thread.
int dilate_erode_rule_check_arm(std::string* text, int describe, ...);
int linear_mapping_rule_check_arm(std::string* text, int describe, ...);

// Enters the two under "DilateErode" and "LinearMapping".
void RegisterArmRuleCheckers(CheckerRegistry& registry);

}  // namespace algutils
