// The plain unit's soft-max over blocks of a tensor, with the exponential
// exact or approximated. Uses the unit's scratch buffer, so calls on one
// unit must not overlap.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"

namespace algutils {

// The exponential of d (d <= 0) in each mode: expf; (1 + d/256)^256 by
// eight squarings, 0 at or below -128; a float assembled from the bits of
// (d log2(e) + 126.94202) x 2^23, 0 at or below -64 (and for NaN).
float SoftMaxExp_c(float d, int32_t mode);

// Per pair: the soft-max of every block of the elements sharing their
// indexes before `axis` (the dimensions from `axis` on flattened in
// row-major order), from 32F or 32S_Q12 sources into 32F destinations,
// both through their own steps. A pair with another source type is left
// unwritten and -3 returned (the other pairs still run); -1 when the
// scratch buffer or a pair's data cannot be had; else 0.
int32_t Approximate_SoftMax_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                              int32_t axis, int32_t mode);

}  // namespace algutils
