// Line motion tracker: 20 points placed on a line inside a region are
// tracked from the previous to the current picture (pyramidal Lucas-Kanade);
// their filtered mean displacement and direction say whether the content
// along the line moves. Every item gets a state (0 not ready, 1 still,
// 2 moving) and, when moving, the direction in degrees. No network runs.
//
// The line and region come from the item (its region, entries 8 to 11 of
// its point list) or from controls: kind 16 (an alert region with a line
// of the sewage-detection function) and kind 1033 (two points). Control
// coordinates are in 1/1024 of the picture. The sewage function's record
// carries its enable word at byte 8 and its float threshold at byte 12;
// its detail record's 8-byte entries are its lines (x0, y0, x1, y1 int16).
//
// One tracker per instance, shared by all items; one call at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "algorithms/alg_base.h"
#include "qvivs_pic_img.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_matrix.h"
#include "qvop_nnx_platform_config.h"
#include "records/qvivs_rule_cfg.h"

class AlgOPTICALFLOW : public AlgBASE {
 public:
  AlgOPTICALFLOW();
  // The pictures, the utility handle, the matrices, then the memory handle.
  ~AlgOPTICALFLOW() override;

  // Makes the handles, the two working pictures and the point matrices
  // (failures only logged), then reads the keys: -2 at the first key of the
  // wrong type, else 0. An internal_frame_set below 1 acts as 1 (warned).
  int32_t ReadParams(const rapidjson::Value& params) override;
  // Kinds 16 and 1033 set the line (and for 16 the region); every kind
  // clears flag_rule first. 0; -2 for a rule that cannot be used.
  int32_t Control(int32_t kind, const void* payload) override;
  // One result per item. 0; -2 (and no result for the later items) for an
  // item without region or line.
  int32_t Forward(std::vector<item_in_t>& items, std::vector<item_alg_t>& results) override;
  // Nothing; 0.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  int32_t flag_rule() const { return flag_rule_; }
  float opticalflow_thresh() const { return opticalflow_thresh_; }
  int32_t internal_frame_set() const { return internal_frame_set_; }
  int32_t track_count() const { return track_count_; }
  float mean_distance() const { return mean_distance_; }
  float mean_angle() const { return mean_angle_; }
  // x0, y0, x1, y1 (1/1024 units) and left, top, right, bottom.
  const int16_t* line() const { return line_; }
  const int16_t* rule_roi() const { return rule_roi_; }
  // The 20 placed points (x, y pairs) in working-picture pixels.
  const float* initial_points() const { return initial_points_; }
  bool ready_to_track() const;

 private:
  void Release();
  int32_t ControlRules(const TbaRuleList* list);
  int32_t UseRule(const TbaRule& rule);
  void PutPicture(const qvivs_pic_img_t& picture);
  int32_t ProcessOpticalFlow(int32_t width, int32_t height, const int16_t region[4]);
  int32_t SelectPoints(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  int32_t Track();
  void ComputeStatistics(const float* next, const uint8_t* status);
  void WriteResult(item_alg_t& result, const int16_t region[4], int32_t width, int32_t height);

  qvivs_sdk_utils_mem_hdl mem_ = nullptr;
  void* alg_util_ = nullptr;
  int32_t track_count_ = 0;
  int32_t frame_count_ = 0;
  int32_t ready_ = 0;
  int32_t changed_ = 0;
  int32_t flag_line_set_ = 1;
  float mean_distance_ = 0.0f;
  float opticalflow_thresh_ = 10.0f;
  float mean_angle_ = -1.0f;
  int16_t line_[4] = {};
  int16_t rule_roi_[4] = {};
  int32_t flag_rule_ = 0;
  int16_t saved_line_[4] = {};
  int16_t saved_region_[4] = {};
  qvop_matrix_t status_ = nullptr;
  qvop_matrix_t previous_points_ = nullptr;
  qvop_matrix_t next_points_ = nullptr;
  float initial_points_[40] = {};
  qvivs_pic_img_t previous_picture_;
  qvivs_pic_img_t current_picture_;
  bool pictures_made_ = false;
  qvop_nnx_platform_config_t platform_config_;
  int32_t cache_frame_set_ = 0;
  int32_t internal_frame_set_ = 1;
  int32_t reset_frame_set_ = 1;
};
