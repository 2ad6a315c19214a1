// "SUBFUNC_LOGISTIC_FENCE": how full the fence regions of a parcel area
// are. A parcel rule (command 16) gives up to six polygons, each with a
// direction; they are painted into a region mask of the configured size,
// and every frame the "os_out" foreground mask is counted per region. The
// area-weighted share becomes a fence percentage and a level (1..4 below a
// full fence, 0 when full), reported as one "func_out" object.
//
// The mask is mask_w x mask_h ("alg_params"; 512 x 512 by default): each
// side 1..32767 and at most 512 x 512 bytes in all; another size is logged,
// replaced by 512 x 512 and ReadConfig returns -2; a size other than the
// current one drops the rule painted for it. Rule points lie in the
// 0..1024 grid; a rule with a point outside is refused (after the previous
// rule was cleared, as every refusal past the rule-list checks).
// The reported object's payload holds the result, the mask description
// (mask_w x mask_h, stride mask_w) and room for the largest mask, 256 KiB,
// so a record held downstream keeps the marks of its own frame: at the
// default pool depth of 25 records that is 25 x 256 KiB = 6,400 KiB (about
// 6.4 MiB) per fence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "func_base.h"
#include "qvivs_pic_img.h"
#include "records/qvpipe_logistic_fence.h"

namespace logistic_fence {

class SubfuncLogisticFence : public FuncBase {
 public:
  static constexpr int kMaxRegions = 6;
  static constexpr int kMaxObjects = 100;
  static constexpr int32_t kResultKind = 20;
  static constexpr int32_t kCoarseType = 42;
  static constexpr int32_t kAttrLabel = 98;
  static constexpr int32_t kDefaultSide = 512;
  static constexpr int32_t kMaxMaskBytes = 512 * 512;
  static constexpr int32_t kMaxMaskSide = 32767;  // a 16-bit mask point
  static constexpr int kSetRuleCmd = 16;

  SubfuncLogisticFence();

  int ReadConfig(std::string config) override;
  void* AllocOutputMem() override;
  int ReleaseOutputMem(void* record) override;
  int Process(const qvpipe::OperatorDataMap& input, qvpipe::OperatorDataMap& output) override;
  int Control(int cmd, void* param) override;

  int log_level() const { return log_level_; }
  int32_t mask_w() const { return mask_w_; }
  int32_t mask_h() const { return mask_h_; }
  int32_t region_num() const { return region_num_; }
  int32_t region_area(int i) const { return regions_[i].area; }
  float region_percent(int i) const { return regions_[i].percent; }
  float fence_percent() const { return fence_percent_; }
  int32_t level() const { return level_; }

 private:
  struct Region {
    qvivs_image_region_t polygon;
    int32_t direction;
    int32_t area;
    float weight;
    int32_t foreground;
    float percent;
  };

  int SetRuleRegion(const void* param);
  void ShowRuleInfoFence() const;
  void ClearRule();

  const void* self_ = nullptr;
  int log_level_ = 0;
  int32_t mask_w_ = kDefaultSide;
  int32_t mask_h_ = kDefaultSide;
  // The rule.
  int32_t rule_id_ = 0;
  int32_t camera_id_ = 0;
  int32_t type_ = 0;
  int32_t enable_ = 0;
  int32_t region_w_ = 0;
  int32_t region_h_ = 0;
  int32_t region_num_ = 0;
  Region regions_[kMaxRegions] = {};
  int32_t region_area_sum_ = 0;
  std::vector<uint8_t> region_mask_;
  // Per frame; the marked mask lives in the output record.
  float fence_percent_ = 0.0f;
  int32_t level_ = 0;
};

}  // namespace logistic_fence
