// Box merge step: drops boxes by the shared first filter, then joins the
// boxes of each text line into one box.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_box_rules.h"

// Groups `boxes` into lines (tops within `tolerance` of the line's first
// box), joins the boxes of a line left to right while the gap to the run is
// at most `gap`, and returns the runs line by line.
std::vector<item_od_obj_t> MergeLines(std::vector<item_od_obj_t> boxes, int64_t tolerance,
                                      int64_t gap);

class BizBOXMERGE : public BizBASE {
 public:
  BizBOXMERGE() = default;
  ~BizBOXMERGE() override = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  BizBoxRules rules;  // h_ratio_threshold and filter_rect
};
