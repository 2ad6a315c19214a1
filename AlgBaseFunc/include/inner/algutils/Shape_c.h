// The plain unit's minimum-area rectangle of a point set.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_morph.h"

namespace algutils {

// One chain of the convex hull over points sorted by x, then y: walks from
// `start` towards `end` (both indexes into `sorted`), skipping steps whose
// y change has the sign `nsign` and keeping turns of the sign `sign2`;
// fills `stack` (room for |end - start| + 3 entries) and returns the count
// of indexes it left there. Turns are computed in 64 bits.
int ConvexHullChain(const int32_t* const* sorted, int start, int end, int* stack, int nsign,
                    int sign2);

// The rotated rectangle of smallest area around the points of a 32SC2
// matrix of any dimension count, stored back to back: convex hull, then
// rotating calipers; the record is zeroed first. 0 (an empty set: all
// zero); -2 after "check parameter \"%s\" failed!\n" for a matrix that is
// not continuous; -1 when its data cannot be had on the host or the
// working arrays cannot be allocated. Reentrant; `self` is not used.
int32_t MinAreaRect_c(IAlgUtils& self, void* src, qvivs_alg_utils_rotated_rect_tag* rrect);

}  // namespace algutils
