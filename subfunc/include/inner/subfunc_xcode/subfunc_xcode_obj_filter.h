// "SUBFUNC_XCODE": between a classifier of code regions and the barcode
// decoders. Each "oc_out" entry classifies one detection (its source); the
// detection is copied whole into the "od_out" output when the class value
// (the last integer attribute of label 2, -1 without one) is not excluded
// and equals the detection's own sub_type. Keeps nothing between frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "func_base.h"
#include "records/qvpipe_output_records.h"

namespace subfunc_xcode {

class SubfuncXcodeObjFilter : public FuncBase {
 public:
  static constexpr uint32_t kDefaultMaxObjNum = 16;
  // 1 MB of objects per pooled record.
  static constexpr uint32_t kMaxObjNumLimit = 4096;

  // "alg_params": "max_obj_num" (integer 0 to 4096; the output's
  // capacity) and "sub_type" (an integer or an array of integers: the
  // excluded class values). 0; -1 for a "sub_type" of another kind;
  // -12003 for a text that is not JSON.
  int ReadConfig(std::string config) override;
  // A zeroed "od_out" record with room for max_obj_num objects; null when
  // memory runs out.
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // 0; -2 for an output of another kind or a frame without "oc_out" input
  // or "od_out" output (nothing written then). Stops at max_obj_num
  // objects with one warning.
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;

  uint32_t max_obj_num() const { return max_obj_num_; }
  int32_t sub_type() const { return sub_type_; }
  const std::vector<int32_t>& sub_type_list() const { return sub_type_list_; }

 private:
  bool Excluded(int32_t value) const;
  void Filter(const qvpipe_output_oc_t& in, qvpipe_output_od_t* out) const;

  uint32_t max_obj_num_ = kDefaultMaxObjNum;
  int32_t sub_type_ = -1;
  std::vector<int32_t> sub_type_list_;
};

}  // namespace subfunc_xcode
