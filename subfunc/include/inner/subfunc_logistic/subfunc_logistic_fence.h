// "SUBFUNC_LOGISTIC_FENCE": how full the fence regions of a parcel area
// are. A parcel rule (command 16) gives up to six polygons, each with a
// direction (1..6); they are painted in order into a region mask of the
// configured size, a later one over an earlier one, and every frame the
// "os_out" foreground mask is counted per region where the finished mask
// holds its direction. A region's area is counted there too (regions of
// one direction share their pixels). The area-weighted share becomes a
// fence percentage and a level (1..4 below a full fence, 0 when full),
// reported as one "func_out" object. A frame with several "os_out" streams
// is refused (-2).
//
// The mask is mask_w x mask_h ("alg_params"; 512 x 512 by default): each
// side an integer 1..32767 and at most 512 x 512 bytes in all; the sides
// are taken or refused together, and a refused pair (a side of another
// type included) is logged, replaced by 512 x 512 and ReadConfig returns
// kConfigRefused (-2); a size other than the current one drops the rule
// painted for it. Rule points lie in the 0..1024 grid. A rule is checked
// and painted aside and swapped in whole: a refused rule (null, not one
// rule, no parcel function, region count outside 1..6, a point outside the
// grid, a direction outside 1..6, no area) leaves the rule in force, its id and its mask, and
// Control answers kConfigRefused and logs "setRuleRegion error" after the
// reason.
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
#include "records/qvivs_rule_cfg.h"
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
  int32_t region_num() const { return rule_.region_num; }
  int32_t rule_id() const { return rule_.rule_id; }
  int32_t region_area(int i) const { return rule_.regions[i].area; }
  float region_percent(int i) const { return rule_.regions[i].percent; }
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

  // A parcel rule as painted into its region mask.
  struct Rule {
    int32_t rule_id = 0;
    int32_t camera_id = 0;
    int32_t type = 0;
    int32_t enable = 0;
    int32_t region_w = 0;
    int32_t region_h = 0;
    int32_t region_num = 0;
    Region regions[kMaxRegions] = {};
    int32_t region_area_sum = 0;
    std::vector<uint8_t> mask;  // region_h rows of region_w bytes
  };

  // 0 with the rule of `param` in force, or kConfigRefused (the reason
  // logged at info level) with the rule in force unchanged.
  int SetRuleRegion(const void* param);
  // Checks and paints `func` into `rule` (an empty rule of the mask size).
  int PaintRule(const qvivs_rule_func_parcel_t& func, Rule* rule) const;
  void ShowRuleInfoFence(const Rule& rule) const;
  void ClearRule();

  const void* self_ = nullptr;
  int log_level_ = 0;
  int32_t mask_w_ = kDefaultSide;
  int32_t mask_h_ = kDefaultSide;
  Rule rule_;
  // Per frame; the marked mask lives in the output record.
  float fence_percent_ = 0.0f;
  int32_t level_ = 0;
};

}  // namespace logistic_fence
