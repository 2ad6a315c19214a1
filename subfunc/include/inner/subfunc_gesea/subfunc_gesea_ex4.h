// "SUBFUNC_GESEA_EX4": the marker-sequence assessment on the second board,
// whose markers form another chain and are not judged for uprightness.
#pragma once

#include "subfunc_gesea/subfunc_gesea.h"

namespace subfunc_gesea {

class SubfuncGESEAEX4 : public SubfuncGESEA {
 public:
  SubfuncGESEAEX4();
  ~SubfuncGESEAEX4() override = default;
  // Always eligible; the marker map and the smoothing counters are not used.
  int GeseaEligible(char ch, int use_dl) override;
};

}  // namespace subfunc_gesea
