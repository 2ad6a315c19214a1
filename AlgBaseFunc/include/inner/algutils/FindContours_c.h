// The plain unit's contour finder: traces the borders of the non-zero
// regions of an 8-bit image in one raster scan, keeps their nesting, and
// packs the point lists into the caller's buffer.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_morph.h"

namespace algutils {

// The FindContours kernel. Zeroes *result, then traces the borders of the
// non-zero pixels of `src` (8UC1) with param's retrieval mode and
// approximation method, every point moved by param's offset. With at least
// one contour, `buf` receives the contour records in pre-order (links as
// indices) followed by their points in the same order, and *result names
// them; a buffer too small is re-created to exactly the size needed, never
// shrunk. Returns 0, also when nothing was found (buffer untouched), or -1
// with *result zeroed: a source that is not 8UC1 or has no pixel, working
// memory that cannot be had, or a buffer that cannot be re-created
// ("Buffer_ReCreate failed!" on standard output) or addressed. A method
// outside 1..4 prints "invalid method!" and finds nothing. No state: calls
// on distinct objects may run concurrently. `self` is not used.
int32_t FindContours_c(IAlgUtils& self, void* src, void* buf,
                       const qvivs_alg_utils_find_contours_param_tag* param,
                       qvivs_alg_utils_find_contours_result_tag* result);

}  // namespace algutils
