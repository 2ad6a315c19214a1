// Feature split: the feature an upstream operator produced (the single blob
// of an "od_out" record, or the feature attributes of an "oc_out" record)
// becomes one unit-length feature behind a 40-byte feature head, inside the
// classification record of the pool ("oc_out", service 15).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "func_base.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"

namespace subfunc_aisc {

class SubfuncAISCSPLITFEAT : public FuncBase {
 public:
  // 0, or -12003 for a text that is not JSON (the members stay). A
  // "feature_size" that is no multiple of 4 from 4 to 262144 (65536 values,
  // what the packager takes) is refused with an error line and stays 0.
  // "feature_version" is any integer; the header keeps its low 16 bits.
  int ReadConfig(std::string config) override;
  int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) override;
  // A record with one entry, one feature attribute (label 44) and a buffer
  // of feature_size + 40 bytes whose head is filled; null when memory runs
  // out, and null after an error line naming feature_size while it is 0
  // (absent or refused): the creation fails.
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // 0; -1 for a detection feature that is refused (count, blob count, size)
  // and for a frame with a feature while no feature_size was taken (an
  // object whose creation failed); -2 for several "od_out" or several
  // "oc_out" streams.
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  int Control(int cmd, void* param) override;

  int32_t feature_size() const { return feature_size_; }
  int32_t feature_version() const { return feature_version_; }

 private:
  struct Destination {
    qvivs_alg_cbir_p_feat_t* feat = nullptr;
    float* values = nullptr;  // just after the head
  };

  static Destination FindDestination(qvpipe::OperatorDataMap& output);
  int SplitDetection(qvpipe_output_od_t* od, const Destination& dest);
  void SplitClassification(const qvpipe_output_oc_t* oc, const Destination& dest);
  bool FeatureSizeUsable() const;

  int32_t feature_size_ = 0;
  int32_t feature_version_ = 0;
  std::vector<float> scratch_;
};

}  // namespace subfunc_aisc
