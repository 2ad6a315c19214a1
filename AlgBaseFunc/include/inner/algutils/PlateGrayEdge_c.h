// The plain unit's grey-edge map of licence-plate picture tensors.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_image.h"

namespace algutils {

// Per picture of dimension 0's active range (of src, or of dst without a
// source) of 4-D tensors (N, K, H, W): the central-difference gradient
// magnitude of the grey picture, normalised by the picture's interior
// minimum and maximum, border rows and columns 0. An 8-bit destination gets
// bytes 0..255 in plane 0 (magnitudes beyond 255 after scaling saturate);
// a float one gets -1..1 (normalize_range 0) or 0..1 (1) in its last
// plane, beside a copy of the three colour planes when it has four. Uses
// the unit's host scratch: two calls on one unit must not overlap. 0, or
// -1 for a layout outside the operation's rules.
int32_t PlateGrayEdge_c(IAlgUtils& self, void* src, void* dst,
                        const qvivs_alg_utils_plate_gray_edge_param_tag* ctrl);

}  // namespace algutils
