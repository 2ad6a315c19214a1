// The plain unit's resizing of 4-D 32F tensors (N, C, H, W) along H and W,
// bilinear or nearest, with corner-aligned, half-pixel or plain scaled
// coordinates.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_image.h"

namespace algutils {

// Per pair, in order: equal sizes copy element by element whatever the
// method; otherwise the output (out_h x out_w, or the source size times
// `scale` truncated) is computed into the destination's first rows and
// columns through its steps. Returns 0; -1 for an unknown method ("not
// suuport type:%d \n") or a scratch buffer that cannot be had; -2 for a
// source or destination that is not 4-D or a destination smaller than the
// output (nothing written). A failing pair stops the call, earlier pairs
// keep their results. Uses the unit's scratch buffer for the index and
// weight tables: calls on one unit must not overlap.
int32_t InterPolate_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                      const qvivs_alg_utils_interpolate_param_tag* interpolate_param);

}  // namespace algutils
