// The NEON unit's soft-max: each group of elements sharing their indexes
// before the axis is gathered into the unit's scratch buffer, normalised
// four lanes at a time and scattered back. Calls on one unit must not
// overlap (the scratch buffer is the unit's).
//
// Against the plain kernel (SoftMax_c.h): the group's sum is taken in four
// lanes, and mode 0 uses a polynomial exponential in the vector steps, so
// results differ from the plain ones in the last bits.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"

namespace algutils {

// exp(d) by the four-lane polynomial of mode 0 (d clamped to +-88.376...;
// within 4 ulp of expf over [-87, 0]).
float SoftMaxExpPolynomial_arm(float d);

// Per pair: the soft-max of every group of the elements sharing their
// indexes before `axis` (the dimensions from `axis` on flattened in
// row-major order), from 32F or 32S_Q12 sources into 32F destinations,
// each through its own steps. Mode 0: the polynomial exponential over the
// group's whole blocks of four, expf for the rest; modes 1 and 2 as
// SoftMaxExp_c; any other mode expf. Declines (-1) before writing anything
// when a source type is another, a destination is not 32F, the scratch
// buffer cannot be had for the longest group or a declaration fails. 0
// otherwise.
int32_t AlgUtilsSoftMax_arm(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                            int32_t axis, int32_t mode);

}  // namespace algutils
