// The plain unit's arg-max: the index of the largest element along one axis
// of each source, written into a destination of one dimension fewer. No
// state, no lock.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"

namespace algutils {

// Per pair: sources 8U, 8S, 16U, 16S, 32S, 32F or 64F (single channel,
// compared in their own arithmetic), destinations 8U or 32S; every matrix
// read through its own steps. Only a strictly larger element replaces the
// running maximum, so the lowest index wins ties and NaN never wins. A pair
// with another type is logged and left unwritten (-3); the other pairs are
// still reduced and -3 is returned when any pair was refused, -1 when a
// pair's data cannot be had, else 0.
int32_t ArgMax_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst, uint32_t axis);

}  // namespace algutils
