// "SUBFUNC_COMMONBELT": the conveyor-belt analysis over a 128 x 128 mask,
// with the clogging mode (sub-function 5) and foreign objects from a
// classification.
#pragma once

#include "subfunc_commonbelt/commonbelt_analysis.h"

namespace subfunc_commonbelt {

class SubfuncCommonBelt : public CommonBeltAnalysis {
 public:
  SubfuncCommonBelt() : CommonBeltAnalysis(kBeltVariant) {}
};

}  // namespace subfunc_commonbelt
