// BizSCENEFILTER: before the model runs, drops the work records whose frame
// does not serve the scene the host set on the operator (control kind 5).
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"

class BizSCENEFILTER : public BizBASE {
 public:
  // With S, SS the configured scene and sub-scene (0: not set) and s, ss
  // those of a record's frame: a record goes when SS is set, S = s and
  // SS != ss, or when SS is not set and S != s. A record stays when its
  // frame has no scene record or no scene is configured (a panel without a
  // scene payload counts as scene 0). Debug lines give the sizes before and
  // after, an Info line each removal; the others keep their order. 0.
  int32_t PreProcess(std::vector<item_in_t>& items) override;
};
