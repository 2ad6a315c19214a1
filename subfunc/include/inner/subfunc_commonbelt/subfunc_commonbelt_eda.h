// "SUBFUNC_COMMONBELT_EDA": the conveyor-belt analysis over a 256 x 256 mask,
// with foreign objects as tracks of class 48.
#pragma once

#include "subfunc_commonbelt/commonbelt_analysis.h"

namespace subfunc_commonbelt_eda {

class SubfuncCommonBeltEDA : public subfunc_commonbelt::CommonBeltAnalysis {
 public:
  SubfuncCommonBeltEDA() : CommonBeltAnalysis(subfunc_commonbelt::kBeltEdaVariant) {}
};

}  // namespace subfunc_commonbelt_eda
