// Feature packaging: the feature blobs a detector attached to its objects
// ("od_out") become plain feature blocks of a "func_out" record (output
// mode 0) or unit-length features behind a 40-byte feature head in an
// "oc_out" record with the objects' classes (output mode 1).
#pragma once

#include <cstdint>
#include <string>

#include "func_base.h"
#include "records/qvpipe_feature_match.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "subfunc_qbfm/qbfm_common.h"

namespace subfunc_qbfm {

class SubfuncFeatureWarpper : public FuncBase {
 public:
  // Objects (features) a record holds.
  static constexpr int32_t kMaxFeatures = 256;
  // Largest feat_size (float values of one feature): a record of 256 such
  // features stays below 2^31 bytes, so no size of it wraps a 32-bit size_t.
  static constexpr int32_t kMaxFeatSize = 65536;

  // 0, or -11 for a text that is not JSON (after an error line; no key is
  // taken then). A feat_size that is no integer from 1 to kMaxFeatSize is
  // refused with an error line and keeps its value; the other keys are
  // still read.
  int ReadConfig(std::string config) override;
  // Makes the memory handle "qbfm_warpper"; its creation result.
  int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) override;
  // The record of output_mode 0 or 1; null for other modes or when memory
  // runs out (nothing is left allocated).
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // 0 (packaging failures are only logged); -2 for a stream of another
  // kind or several "od_out" streams, or, in modes 0 and 1, a frame without
  // "od_out" or without the mode's output.
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  int Control(int cmd, void* param) override;

  // 0, or -7002 after its line when a source record or feature attribute is
  // missing (the objects before it stay packaged).
  int PackageFuncout(const qvpipe_output_od_t* od, qvpipe_output_func_ocr_t* out);
  int PackageOCout(const qvpipe_output_od_t* od, qvpipe_output_oc_t* out);

  int32_t output_mode() const { return output_mode_; }
  int32_t feat_size() const { return feat_size_; }
  uint16_t feat_version() const { return feat_version_; }
  int32_t package_stage() const { return package_stage_; }

 private:
  qvpipe_output_func_ocr_t* AllocFuncout();
  qvpipe_output_oc_t* AllocOCout();
  void FreeFuncout(qvpipe_output_func_ocr_t* record);
  void FreeOCout(qvpipe_output_oc_t* record);
  // Values of blob `blob` to copy: the product of its first, third and
  // fourth dimensions, at most feat_size (a Warning when it is more).
  size_t BlobValueCount(const qvpipe_tensor_t& blob) const;
  int32_t FeatureCount(const qvpipe_output_od_t* od) const;

  uint16_t feat_version_ = 24100;
  int32_t feat_size_ = 256;
  int32_t package_stage_ = 0;
  int32_t output_mode_ = 1;
  QbfmMemory mem_;
};

}  // namespace subfunc_qbfm
