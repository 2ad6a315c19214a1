// "SUBFUNC_BOX_POSTPROC": keeps the classified boxes of a retail frame whose
// class confidence reaches 5.0 and gives every kept box the class (sub type)
// that occurs most often among them, the smallest on a tie. No
// configuration, no state between frames.
#pragma once

#include <cstdint>

#include "func_base.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"

namespace subfunc_retail {

class SubfuncBoxPostproc : public FuncBase {
 public:
  static constexpr int32_t kMaxObjects = 64;
  static constexpr int32_t kResultKind = 19;
  static constexpr float kMinConfidence = 5.0f;

  // A zeroed "func_out" record of result kind 19 with room for 64 objects.
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // 0 (an empty output without "oc_out" input); -2 for a stream of another
  // kind, several "oc_out" streams or a frame without "func_out" output (the
  // output untouched).
  // Stops at 64 objects with one warning.
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;

 private:
  static void Classify(const qvpipe_output_oc_t& in, qvpipe_output_func_ocr_t* out);
};

}  // namespace subfunc_retail
