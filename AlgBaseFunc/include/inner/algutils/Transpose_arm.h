// Axis permutation of 4-D tensors of 32-bit elements on the NEON unit:
// where the source's innermost axis moves outward and both innermost axes
// are dense, a tiled copy of 4 x 4 element blocks transposed in registers;
// every other pair goes to the plain kernel (Transpose_common in
// AlgUtilsACCUnit_C.h) in one call.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"

namespace algutils {

// Destination dimension j takes source dimension axis[j], over the
// sources' active lengths; each destination's active ranges become those
// lengths. A pair is served here when: 4 dimensions; every source range
// starts at 0 within its size and every destination dimension is large
// enough; axis is a permutation with axis[3] != 3; both innermost steps are
// 4 bytes; steps and addresses are 4-byte aligned. Every pair is looked at
// before any is written: -1, nothing written, when none is served here or
// one that is not cannot be permuted by the plain kernel either
// (TransposePairServable). 0 when all pairs were served here; otherwise the
// plain kernel's result for the pairs left over, which it gets in one call
// after the served ones are written. Logs nothing itself; no state, no
// lock.
int32_t AlgUtilsTranspose_arm(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                              const uint32_t* axis);

}  // namespace algutils
