/*
 * Hands a string of character pairs to SetStrDict at construction and answers every eligibility
 * query with 1; the angle threshold is merely logged.
 */
#include "subfunc_gesea/subfunc_gesea_ex4.h"

#include "ocr_func_log.h"

namespace subfunc_gesea {

SubfuncGESEAEX4::SubfuncGESEAEX4() {
  SubfuncGESEA::SetStrDict(GeseaDictFromPairs("1aA4488kKtTfFnNxXoOmMhH@"));
}

int SubfuncGESEAEX4::GeseaEligible(char /*ch*/, int /*use_dl*/) {
  OCR_FUNC_LOGD("[SubfuncGESEAEX4] angle_thres:%d!\n", angle_thres_);
  if (angle_thres_ == -1) OCR_FUNC_LOGD("[SubfuncGESEAEX4] Angle judgment not used!\n");
  return 1;
}

}  // namespace subfunc_gesea
