// The plain unit's dilation and erosion of single-channel 2-D matrices
// under a rectangular window with an optional mask. Reentrant.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_morph.h"

namespace algutils {

// src and dst are arrays of num matrix handles. Each destination element
// takes the largest (dilate 1) or smallest (dilate 0) source element among
// the window positions that lie inside the matrix and that the mask
// selects (bytes 1 and 255; no mask: all), or the type's start value when
// none does. Types other than 8U, 8S, 16U, 16S, 32S, 32F and 64F are
// skipped. A destination over the source's data gives the result of
// separate buffers. 0, or -1 when a pair's data cannot be had or the copy
// of an in-place source cannot be made (the other pairs still run).
int32_t DilateErode_c(IAlgUtils& self, const void* src, uint32_t num, void* dst,
                      const qvivs_alg_utils_dilate_erode_param_tag* ctrl, int32_t dilate);

}  // namespace algutils
