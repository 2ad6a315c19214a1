// Kind 9: the regions of every camera. A Set replaces the regions of the
// cameras it names and keeps the others'; readers get a region list of the
// payload's shape holding at most 32 regions.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "control_actions/control_action_base.h"
#include "records/qvivs_region_cfg.h"

class ControlActionSETREGION : public ControlActionBASE {
 public:
  // Regions the kept list holds at most.
  static constexpr int32_t kMaxKeptRegions = 32;

  ControlActionSETREGION();
  // 0, or -2 for a region with fewer than 2 points, more than fit in its
  // record, or all points alike; the cameras named before that region have
  // lost their regions then, and the kept list shows them until the next
  // successful Set.
  int Set(const void* param) override;

 private:
  // Logs the points and tells whether they make a region.
  static bool ValidPoints(const RegionItem& region);
  void Rebuild();

  std::unordered_map<int32_t, std::vector<RegionItem>> regions_by_camera_;
  qvivs_region_cfg_t kept_{};
  std::vector<RegionItem> kept_regions_;
};
