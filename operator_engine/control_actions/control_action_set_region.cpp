/*
 * Merges region updates per camera and flattens the result into one fixed array for readers. Set
 * validates and stores by camera, then Rebuild copies the map into the array behind kept_.
 */
#include "control_actions/control_action_set_region.h"

#include "engine/ox_log.h"

// The vector gets its full size here and is never resized, so the pointer stored in kept_ stays
// valid for the action's life.
ControlActionSETREGION::ControlActionSETREGION() : kept_regions_(kMaxKeptRegions) {
  kept_.region_item = kept_regions_.data();
}

bool ControlActionSETREGION::ValidPoints(const RegionItem& region) {
  // A count past the record's room would read the next record.
  if (region.point_num < 2 || region.point_num > QVIVS_REGION_MAX_POINTS) return false;
  // Comparing neighbours is enough: if every adjacent pair is equal, all points are. (1,1), (1,1),
  // (2,1) passes because the second pair differs.
  bool all_alike = true;
  for (int32_t i = 0; i + 1 < region.point_num; ++i) {
    const qvivs_region_point_t& point = region.points[i];
    const qvivs_region_point_t& next = region.points[i + 1];
    OX_LOGD("polygon: x %d y %d\n", point.x, point.y);
    if (point.x != next.x || point.y != next.y) all_alike = false;
  }
  return !all_alike;
}

int ControlActionSETREGION::Set(const void* param) {
  const auto* list = static_cast<const qvivs_region_cfg_t*>(param);
  const int32_t count = list->region_item == nullptr || list->region_num < 0 ? 0 : list->region_num;
  for (int32_t i = 0; i < count; ++i) {
    const RegionItem& region = list->region_item[i];
    OX_LOG_ALWAYS("get region id %d\n", region.region_id);
    if (!ValidPoints(region)) {
      OX_LOGE("invalid points config in region %d!\n", i);
      return -2;
    }
    regions_by_camera_.erase(region.camera_id);
  }
  // Appending waits until all named cameras are erased. In a single pass, the second of two
  // regions for camera 5 would erase the first.
  for (int32_t i = 0; i < count; ++i) {
    regions_by_camera_[list->region_item[i].camera_id].push_back(list->region_item[i]);
  }
  Rebuild();
  payload = &kept_;
  return 0;
}

void ControlActionSETREGION::Rebuild() {
  int32_t kept = 0;
  for (const auto& camera : regions_by_camera_) {
    for (const RegionItem& region : camera.second) {
      // The map's iteration order is unspecified, so which regions miss out is too. With 40
      // stored, 32 are copied and 8 are logged as skipped, yet they stay in the map and may appear
      // after a later Set.
      if (kept == kMaxKeptRegions) {
        OX_LOGW("get too many region num %d, skip!\n", kMaxKeptRegions);
        continue;
      }
      kept_regions_[static_cast<size_t>(kept++)] = region;
    }
  }
  kept_.region_num = kept;
}
