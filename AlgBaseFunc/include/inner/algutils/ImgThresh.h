// The plain unit's thresholds: eight band rules for six element types, run
// through the common threshold driver.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "algutils/ImgThresh_common.h"
#include "qvivs_alg_utils_ops_thresh.h"

namespace algutils {

// The six kernels (8U, 8S, 16U, 16S, 32S, 32F) of band rule `mode` (0..7).
// Each compares every element as a float with the thresholds and writes the
// band's value (parameters truncated toward zero into integer types) or
// keeps the element; returns 0.
const img_thresh_kernel_fn* ThreshKernelsOfMode(int32_t mode);

// The plain unit's entry: -2 after "check parameter \"%s\" failed!\n" for a
// missing list, count or record (or the text "0" for a mode above 7), else
// the driver's result with the mode's kernels on host memory. `self` is not
// used.
int32_t img_thresh_base_c(IAlgUtils& self, void* const* src, void** dst, uint32_t num,
                          const qvivs_alg_utils_thresh_param_tag* ctrl);

}  // namespace algutils
