/*
 * Guards the way from a batch entry to its first feature map and empties the map lists afterwards.
 * BizCheckedUnetMap tests the pointers before the sizes, since each test relies on the one before
 * it. The pointer it returns leads into the entry's own list, so it must not be used once
 * BizReleaseFeatMaps has run.
 */
#include "business_steps/biz_unet_maps.h"

#include "engine/ox_log.h"

const item_feat_t* BizCheckedUnetMap(const item_alg_t& entry, std::size_t index, int32_t size,
                                     BizMapPlanes planes) {
  if (entry.item == nullptr) {
    OX_LOGE("entry %zu has no work record!\n", index);
    return nullptr;
  }
  if (entry.od_result == nullptr) {
    OX_LOGE("entry %zu has no detection result!\n", index);
    return nullptr;
  }
  if (entry.od_result->feats.empty() || entry.od_result->feats[0].data == nullptr) {
    OX_LOGE("entry %zu has no feature map!\n", index);
    return nullptr;
  }
  const item_feat_t& map = entry.od_result->feats[0];
  if (planes == BizMapPlanes::kOne) {
    if (map.h != size || map.w != size || map.c != 1) {
      OX_LOGE(
          "unet_feat.height %d != %d!  or  unet_feat.width %d != %d!  or unet_feat.channel %d != "
          "1\n",
          map.h, size, map.w, size, map.c);
      return nullptr;
    }
  } else if (map.h != size || map.w != size) {
    OX_LOGE("unet_feat.height %d != %d!  or  unet_feat.width %d != %d!  or\n", map.h, size, map.w,
            size);
    return nullptr;
  }
  return &map;
}

void BizReleaseFeatMaps(std::vector<item_alg_t>& entries) {
  for (item_alg_t& entry : entries) {
    if (entry.od_result == nullptr) continue;
    // Only this list's hold on the data ends here; another holder keeps it alive.
    for (item_feat_t& map : entry.od_result->feats) map.data.reset();
    entry.od_result->feats.clear();
  }
}
