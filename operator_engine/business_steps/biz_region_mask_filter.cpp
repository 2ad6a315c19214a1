/*
 * Removes detections whose box centre lies in an enabled masking region. PostProcess takes the
 * regions from the entry's control panel, scales each centre to a frame of 1024 by 1024, and asks
 * Masked, which tries the regions until PointInRegion finds one that holds it. Surviving
 * detections keep their order.
 */
#include "business_steps/biz_region_mask_filter.h"

#include <algorithm>
#include <cmath>

#include "business_steps/biz_registry.h"
#include "control_actions/control_action_manager.h"
#include "dataloaders/dataloader_common.h"
#include "engine/ox_log.h"

REGISTER_BIZ_STEP(BizREGIONMASKFILTER);

namespace {

constexpr int32_t kMaskRegionKind = 9;
constexpr uint32_t kMaskingRegionType = 2;
constexpr double kMaskNormalisedFrame = 1024.0;

// A centre coordinate in the normalised frame, saturated to 16 bits.
int16_t MaskNormalisedCentre(int32_t low, int32_t high, int32_t extent) {
  // A box from 100 to 300 in a width of 1920 has its centre at 200, which becomes 106. The extent
  // must not be 0; PostProcess checks that beforehand.
  const double value = std::trunc((low + high) * 0.5 / extent * kMaskNormalisedFrame);
  return static_cast<int16_t>(std::min(std::max(value, -32768.0), 32767.0));
}

}  // namespace

bool BizREGIONMASKFILTER::PointInRegion(const RegionItem& region, int16_t px, int16_t py) {
  const int32_t count = RegionPointCount(region);
  // Counts the edges crossed to the right of the point; an odd number means inside.
  bool inside = false;
  for (int32_t j = 0; j < count; ++j) {
    const qvivs_region_point_t& a = region.points[j];
    const qvivs_region_point_t& b = region.points[(j + 1) % count];
    // A level edge has no single crossing, and the division below would be by zero.
    if (a.y == b.y) continue;
    // An edge owns its upper end but not its lower one, so a corner shared by two edges is not
    // counted twice. For a square from 0 to 512, the point (100, 0) is inside and (100, 512) is
    // outside.
    if (std::min(a.y, b.y) > py || std::max(a.y, b.y) <= py) continue;
    const double crossing =
        static_cast<double>(py - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y) + a.x;
    if (px < crossing) inside = !inside;
  }
  return inside;
}

bool BizREGIONMASKFILTER::Masked(const qvivs_region_cfg_t& regions, int16_t px, int16_t py) {
  if (regions.region_item == nullptr) return false;
  for (int32_t r = 0; r < regions.region_num; ++r) {
    const RegionItem& region = regions.region_item[r];
    if (region.enable == 0 || region.point_num <= 0) continue;
    if (region.region_type == kMaskingRegionType && PointInRegion(region, px, py)) return true;
  }
  return false;
}

int32_t BizREGIONMASKFILTER::PostProcess(std::vector<item_alg_t>& results) {
  for (item_alg_t& entry : results) {
    const item_in_t* item = entry.item;
    const auto* regions =
        item != nullptr && item->control_panel != nullptr
            ? static_cast<const qvivs_region_cfg_t*>(item->control_panel->Get(kMaskRegionKind))
            : nullptr;
    if (regions == nullptr) {
      OX_LOGI("[%s] ptr_region_cfg is invalid\n", "PostProcess");
      return 0;
    }
    const int32_t width = item->image.image_info.width;
    const int32_t height = item->image.image_info.height;
    // Without a size there is no centre to place; the detections stay.
    if (entry.od_result == nullptr || width <= 0 || height <= 0) continue;
    std::vector<item_od_obj_t>& objs = entry.od_result->objs;
    // taken_ is emptied after each entry, so its storage can serve the next one.
    taken_.swap(objs);
    objs.clear();
    for (const item_od_obj_t& o : taken_) {
      if (regions->region_num > 0) {
        const int16_t px = MaskNormalisedCentre(o.rect.ul.x, o.rect.lr.x, width);
        const int16_t py = MaskNormalisedCentre(o.rect.ul.y, o.rect.lr.y, height);
        if (Masked(*regions, px, py)) continue;
        OX_LOGD("[%s] point_in %d\n", "CheckFilterRegion", 1);
      }
      objs.push_back(o);
    }
    taken_.clear();
  }
  return 0;
}
