// OSD box step: drops boxes by the shared first filter, then widens the
// others and makes their sizes even.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "business_steps/biz_box_rules.h"

class BizOSDBOX : public BizBASE {
 public:
  BizOSDBOX() {
    rules.filter_rect[0] = 0.0f;
    rules.filter_rect[1] = 0.2f;
    rules.filter_rect[2] = 0.7f;
    rules.filter_rect[3] = 0.8f;
    rules.label0_wide = true;
  }
  ~BizOSDBOX() override = default;

  int32_t ReadParams(const rapidjson::Value& params) override;
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  BizBoxRules rules;  // h_ratio_threshold and filter_rect
  int32_t expand = 1;
  float expand_ratio[2] = {0.0f, 0.02f};  // vertical pixels, horizontal fraction of the width
};
