// The plain unit's vision-language fusion head, bound for every unit. Uses
// the unit's scratch buffer, so calls on one unit must not overlap.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_detect.h"

namespace algutils {

// Per group of images: scores every listed class at every cell of every
// layer by the configured aggregation of its token sigmoids, keeps
// `pre_nms_top_n` candidates per layer and image, decodes their boxes
// against the anchors (a negative decoded size, or one under the minimum,
// scores 0), maps them into the source picture, suppresses overlaps and
// writes at most `maxObjectNum` rows of eight words (centre x, centre y,
// width, height, score, class id, image, layer). The result's active range
// becomes the rows written. -1 with its Error line for a refused set-up
// (layer count above 30, anchors without four rows, thresholds or per-class
// thresholds without data or of another row count, no prompt map) or when
// the scratch buffer cannot be had.
int32_t VL_Fusion_Head_c(IAlgUtils& self, const qvivs_alg_utils_vl_fusion_head_config_tag* config,
                         void* const* dot_product_logits, void* const* alt_logits,
                         void* const* box_regression, void* const* objectness, void* const* anchor,
                         uint32_t layer_num, void* result);

}  // namespace algutils
