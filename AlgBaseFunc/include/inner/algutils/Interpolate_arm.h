// The NEON unit's resizing of 4-D 32F tensors along H and W: bilinear four
// output columns per vector step from per-row and per-column tables,
// nearest through the same kind of tables, equal sizes copied.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_image.h"

namespace algutils {

// Per pair, in order. Returns 0 when every pair was written; -2 when a
// source or destination is not 4-D or a destination is smaller than its
// output (checked for every pair before any is written); -1 for an unknown
// method on a pair of differing sizes ("not suuport type:%d \n"), a table
// that cannot be allocated, or a failing plain kernel, which resizes the
// pairs whose last-dimension step is not 4 bytes. Earlier pairs stay
// written on -1. Needs no state of `self` beyond the plain kernel's.
int32_t InterPolate_arm(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                        const qvivs_alg_utils_interpolate_param_tag* interpolate_param);

}  // namespace algutils
