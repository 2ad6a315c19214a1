// Region mask filter step: drops every detection whose centre lies inside an
// enabled masking region that the host set with the region command.
#pragma once

#include <cstdint>
#include <vector>

#include "business_steps/biz_base.h"
#include "records/qvivs_region_cfg.h"

class BizREGIONMASKFILTER : public BizBASE {
 public:
  BizREGIONMASKFILTER() = default;
  ~BizREGIONMASKFILTER() override = default;

  // Filters each entry's detections in place, keeping their order; 0. An
  // entry without a region configuration ends the work for the call; one
  // whose picture has no size keeps its detections.
  int32_t PostProcess(std::vector<item_alg_t>& results) override;

  // True when the point (px, py) of the 1024 x 1024 frame lies inside the
  // region's polygon (crossings of a ray to the right; horizontal edges
  // never count). A region without points holds nothing.
  static bool PointInRegion(const RegionItem& region, int16_t px, int16_t py);
  // True when an enabled masking region (type 2) of `regions` holds the
  // point.
  static bool Masked(const qvivs_region_cfg_t& regions, int16_t px, int16_t py);

 private:
  std::vector<item_od_obj_t> taken_;
};
