// "SUBFUNC_MOTIONSENSE": measures how much each tracked detection (mode 2)
// or each configured region (mode 1) moves in the frame's optical-flow field
// and writes the counts as a motion attribute of the "od_out" objects.
//
// Configuration members and their ranges: "max_obj_num" 0 or more,
// "sample_stride" 1 or more, "min_appearances" and "max_disappearance"
// 0..1000, "smooth_window_size" 1..1000 (integers), "match_iou_threshold"
// above 0 and below 1. A value outside its range or of another type is
// logged and refused: the previous value stays, the other members are
// still read and ReadConfig returns kConfigRefused (-2).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "func_base.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_matrix.h"
#include "qvop_nnx_platform_config.h"
#include "records/qvivs_region_cfg.h"
#include "records/qvpipe_motion_attr.h"
#include "records/qvpipe_output_records.h"
#include "records/qvpipe_payload_records.h"
#include "subfunc_motion_sense/motion_polygon.h"
#include "subfunc_motion_sense/motion_tracker.h"

namespace subfunc_motion_sense {

class SubfuncMotionSense : public FuncBase {
 public:
  static constexpr int32_t kMaxRegionPoints = 30;
  static constexpr int32_t kServiceType = 65;
  static constexpr int32_t kCoarseType = 65536;
  static constexpr int32_t kSceneType = 39;
  // Upper bound of the tracker counts of the configuration.
  static constexpr int32_t kMaxTrackerCount = 1000;

  SubfuncMotionSense() = default;
  ~SubfuncMotionSense() override;
  SubfuncMotionSense(const SubfuncMotionSense&) = delete;
  SubfuncMotionSense& operator=(const SubfuncMotionSense&) = delete;

  // 0; -11 for a text that does not parse (nothing read); -2 when a value
  // is refused (see above).
  int ReadConfig(std::string config) override;
  int SetCreateParams(const qvpipe_create_func_ocr_tag* create_params) override;
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  // Command 9 (qvivs_region_cfg_t) replaces the configured regions; 0, -2
  // for a refused item (earlier items kept), -7003 without parameter.
  int Control(int cmd, void* param) override;

  // Converts the configured regions to picture pixels; -2 when no point of
  // them is usable.
  int clacRelativeConfigRegion();
  // Rescales `field` to the picture into the kept matrix; 0 with `*out`
  // set, or the failure.
  int resizeFlowField(const qvpipe_flow_field_t& field, const float** out);

  const std::vector<RegionItem>& pixel_regions() const { return pixel_regions_; }
  const std::vector<RegionItem>& config_regions() const { return config_regions_; }
  int32_t sample_stride() const { return sample_stride_; }
  int32_t max_obj_num() const { return max_obj_num_; }
  int32_t enable_cfg_region() const { return enable_cfg_region_; }
  const MotionTrackerParams& tracker_params() const { return tracker_params_; }

 private:
  void getMotionAttribute();
  // Tracks the frame's detections (detections_) and measures each track.
  void processDetectFlowMotionAttribute(const float* data);
  void processConfigFlowMotionAttribute(const std::vector<RegionItem>& regions, const float* data);
  void dumpRegion(const qvivs_image_region_t& polygon, const float* data);

  float flow_norm_threshold_ = 1.0f;
  int32_t max_obj_num_ = 10;
  int32_t sample_stride_ = 8;
  MotionTrackerParams tracker_params_;
  int32_t enable_debug_ = 0;

  uint8_t region_changed_ = 0;
  uint8_t region_invalid_ = 0;
  int32_t enable_cfg_region_ = 0;
  int32_t mode_ = 0;
  int32_t frame_index_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t camera_id_ = 0;
  int32_t cfg_width_ = 0;
  int32_t cfg_height_ = 0;
  int64_t tracker_frames_ = 0;  // one a frame: 32 bits wrap in under three years
  int32_t slot_capacity_ = 0;   // objects of each output record

  qvivs_sdk_utils_mem_hdl mem_ = nullptr;
  void* alg_utils_ = nullptr;
  qvop_nnx_platform_config_t platform_config_{};
  qvop_matrix_t src_matrix_ = nullptr;
  qvop_matrix_t dst_matrix_ = nullptr;

  std::vector<qvivs_point_f32_t> samples_;
  std::vector<RegionItem> config_regions_;
  std::vector<RegionItem> pixel_regions_;
  std::vector<MotionAttribute> attributes_;
  std::vector<qvpipe_od_object_t> objects_;
  // The frame's non-null "od_out" records, in the order of their names.
  std::vector<const qvpipe_output_od_t*> detections_;
  MotionTracker tracker_;
};

}  // namespace subfunc_motion_sense
