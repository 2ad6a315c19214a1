// Steps that turn the alert regions of the host's rules into work: one
// record per region's bounding box, or the region polygons written into the
// records' points.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "business_steps/biz_base.h"
#include "records/qvivs_rule_cfg.h"

// A type-1 rule whose region is missing or has fewer than three points.
constexpr int32_t kBizRuleTooFewPoints = -1018;

// Called per usable alert region: the rule's index in the set, its points
// and their count (3 up to the points the region record holds).
using BizAlertRegionVisit =
    std::function<void(int32_t rule_index, const qvivs_region_point_t* points, int32_t count)>;

// Walks the rules of `rules` in order: Debug "rule_type:%d\n" for each,
// Info "[PreProcess] Unsupported rule type or func type\n" and skipped for a
// type other than an alert region, Debug "alert_region:%d\n" with the point
// count (0 without a region), then `visit`. A region missing or under three
// points: Error "[PreProcess] point num needs to be larger than 3 or equal
// 3\n" and kBizRuleTooFewPoints at once. 0 otherwise (also for no rules).
int32_t BizWalkAlertRegions(const TbaRuleList& rules, const BizAlertRegionVisit& visit);

// Appends one record per alert region, its rect the region's bounds.
class BizROICROP : public BizBASE {
 public:
  BizROICROP() = default;
  ~BizROICROP() override = default;

  int32_t PreProcess(std::vector<item_in_t>& items) override;
};

// Writes region i's polygon into record i (or, when that record does not
// exist, into the whole-picture record appended for region i > 0).
class BizRULETOROI : public BizBASE {
 public:
  BizRULETOROI() = default;
  ~BizRULETOROI() override = default;

  int32_t PreProcess(std::vector<item_in_t>& items) override;
};
