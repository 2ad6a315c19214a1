// The plain unit's mirroring of 8-bit images.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_image.h"

namespace algutils {

// Copies each source (its region of interest with ctrl->src_roi) into its
// destination (region with ctrl->dst_roi), rows mirrored with
// vertical_flip and columns with horizontal_flip, plane by plane for the
// colour spaces 0 to 7: three-byte pixels and interleaved chroma pairs move
// as units, 4:2:0 chroma over half the width and height. Returns 0, or the
// first failing pair's code when a picture cannot be described (the others
// are still flipped). Source and destination must not overlap. `self` is
// not used.
int32_t ImageFlip_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                    const qvivs_alg_utils_image_flip_param_tag* ctrl);

}  // namespace algutils
