// "SUBFUNC_IQA": merges one frame's "vqa_out" records into one image-quality
// result (the larger value where two records report the same indicator),
// adjusts it by three switchable rules (drastic change, film to clarity,
// vehicle filter) and writes it as a "func_out" record whose one object
// carries the result in a custom attribute of label 66.
//
// The vehicle filter keeps the largest detection-to-frame area ratio seen
// since the last flush (command 4) over every "od_out" input of a frame;
// the frame size is that of the last "frame" input, this frame's when it
// has one, whatever order the input map visits the streams in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "func_base.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvpipe_vqa_records.h"

namespace subfunc_iqa {

class SubfuncIQA : public FuncBase {
 public:
  static constexpr int kMaxInputs = 25;
  static constexpr int32_t kMaxIndicators = 50;
  static constexpr int32_t kMaxPatches = 768;
  static constexpr int32_t kResultKind = 4;
  static constexpr uint32_t kStructType = 13;

  // "alg_params": "is_drastic", "is_film2clarity", "carfilter", each an
  // integer (anything else, or absent, reads as 0). 0; -12003 for a text
  // that is not JSON (switches unchanged).
  int ReadConfig(std::string config) override;
  // The output record (object count 1, result kind 4) with its result:
  // 50 global indicators, 768 patches of 50 indicators; null when memory
  // runs out.
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  // 0; -2 for an output of another kind, a frame without "func_out" output
  // (nothing written) or without "vqa_out" input. Inputs, indicators and
  // patches beyond the capacities are dropped with one warning a frame.
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  // Command 4 forgets the area ratio. Every command: 0.
  int Control(int cmd, void* param) override;

  int32_t is_drastic() const { return is_drastic_; }
  int32_t is_film2clarity() const { return is_film2clarity_; }
  int32_t carfilter() const { return carfilter_; }
  float truck_ratio() const { return truck_ratio_; }

 private:
  void UpdateTruckRatio(const qvpipe_output_od_t& od);
  int IQAPostProcess(qvpipe_output_func_ocr_t* out);
  void MergeInputPatches(int k, const VqaResult& in, VqaResult* out);
  void MergeIndicators(const QualityIndicator* src, int32_t src_num, QualityIndicator* dst,
                       int32_t* dst_num);
  void ApplyDrastic(VqaResult* out);
  void ApplyFilm2Clarity(VqaResult* out) const;
  void ApplyCarFilter(VqaResult* out) const;
  void WarnCapacity(const char* what, int32_t capacity);

  std::array<const qvpipe_output_vqa_t*, kMaxInputs> inputs_{};
  // This frame's "od_out" records, measured once every input is read; at
  // most one per input, and the capacity is kept from frame to frame.
  std::vector<const qvpipe_output_od_t*> vehicles_;
  int input_num_ = 0;
  bool capacity_warned_ = false;
  int32_t is_drastic_ = 0;
  int32_t carfilter_ = 0;
  int32_t is_film2clarity_ = 0;
  float truck_ratio_ = 0.0f;
  int32_t origin_width_ = 0;
  int32_t origin_height_ = 0;
};

}  // namespace subfunc_iqa
