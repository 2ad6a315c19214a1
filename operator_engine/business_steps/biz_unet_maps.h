// The feature maps that a U-Net-style model leaves in each batch entry's
// detection result: the checked access to an entry's first map and the
// release of a batch's maps once a step has consumed them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "algorithms/alg_result_objects.h"
#include "engine/work_records.h"

// Which plane counts a map may have.
enum class BizMapPlanes {
  kOne,  // exactly one plane; a wrong count is reported with the sizes
  kAny,  // any count; only the sizes are checked
};

// The first map of `entry` (number `index` of its batch, for the messages)
// when the entry has a work record, a detection result and a map with data,
// and the map is `size` x `size` (with one plane for kOne). Otherwise null
// after one Error line on the engine log; the caller then fails its batch
// without releasing anything.
const item_feat_t* BizCheckedUnetMap(const item_alg_t& entry, std::size_t index, int32_t size,
                                     BizMapPlanes planes);

// Drops every map of every entry's detection result (the data goes with its
// last holder) and leaves those lists empty. Entries without a detection
// result are skipped.
void BizReleaseFeatMaps(std::vector<item_alg_t>& entries);
