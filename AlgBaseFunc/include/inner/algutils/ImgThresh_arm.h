// The NEON unit's thresholds: the eight band rules on 8U layers in 16- and
// 8-lane byte compares, the 8S, 16U, 16S and 32S layers on the per-element
// kernels, run through the common threshold driver. 32F layers are left to
// the plain unit.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "algutils/ImgThresh_common.h"
#include "qvivs_alg_utils_ops_thresh.h"

namespace algutils {

// The 8U kernel of band rule `mode` (0..7), or null for another mode. It
// floors each threshold and output value once and keeps its low byte, which
// equals the float comparison for values the driver lets through
// ([0, 255]); rows in place or apart, partly overlapping rows one element
// at a time in order. Returns 0.
img_thresh_kernel_fn ThreshNeonKernelOfMode(int32_t mode);

// The NEON unit's entry: -2 after "check parameter \"%s\" failed!\n" under
// "img_thresh_base" for a missing list, count or record (the text "0" for a
// mode above 7), else the driver's result with the mode's kernels on host
// memory: -1 for 32F layers, nothing written. `self` is not used; no state.
int32_t Thresh_arm(IAlgUtils& self, void* const* src, void** dst, uint32_t num,
                   const qvivs_alg_utils_thresh_param_tag* ctrl);

}  // namespace algutils
