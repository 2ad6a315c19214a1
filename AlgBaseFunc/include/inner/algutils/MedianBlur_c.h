// The plain unit's median filter of single-channel 2-D matrices with an
// optional window mask. Uses the unit's scratch buffer, so calls on one
// unit must not overlap.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_morph.h"

namespace algutils {

// src and dst are arrays of num matrix handles. Elements whose window lies
// wholly inside the matrix take the median of the selected window
// positions (non-zero mask bytes; no mask: all), compared in the type's own
// arithmetic; the others are copied from the source. Types other than 8U,
// 8S, 16U, 16S, 32S, 32F and 64F are skipped. A destination over the
// source's memory gives what a separate one would. 0; -1 when the scratch
// buffer or a source copy cannot be had (nothing written for that pair) or
// a pair's data cannot be had.
int32_t MedianBlur_c(IAlgUtils& self, const void* src, uint32_t num, void* dst,
                     const qvivs_alg_utils_medianblur_param_tag* ctrl);

}  // namespace algutils
