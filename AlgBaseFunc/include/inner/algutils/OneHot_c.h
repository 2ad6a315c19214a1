// The plain unit's one-hot encoding: integer class indices (8U, 8S, 16U,
// 16S or 32S) into a matrix of one more dimension, of any of those types,
// holding 1 at each index and 0 elsewhere. No state, no lock.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"

namespace algutils {

// Per pair: N = the destination's last size; every destination element is
// set to 0, then element k x N + index to 1, the index being 0 for a
// negative value, N - 1 for a value of N or more, else the value. Both
// matrices are read as dense arrays from their first element. A pair is
// refused, its destination unchanged, with -3 for a type code above 4
// (logged), -2 for N of 0 and -1 when its data cannot be had; the others
// are still encoded and the first refusal's status is returned, else 0.
int32_t OneHot_c(IAlgUtils& self, void* const* src, int32_t num, void** dst);

}  // namespace algutils
