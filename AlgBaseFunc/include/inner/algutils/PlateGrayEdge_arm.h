// The NEON unit's grey-edge map of licence-plate picture tensors.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_image.h"

namespace algutils {

// As PlateGrayEdge_c, eight bytes or four floats per step; square roots of
// the vector lanes are a refined reciprocal-root estimate (8-bit outputs
// within 1 of the plain unit's, floats within 1e-4). -1 with nothing
// written for RGB and ARGB sources (the plain unit serves them), negative
// destination sizes, or a scratch buffer that cannot grow; else 0.
int32_t AlgUtilsPlateGrayEdge_arm(IAlgUtils& self, void* src, void* dst,
                                  const qvivs_alg_utils_plate_gray_edge_param_tag* ctrl);

}  // namespace algutils
