// The plain unit's weighted sum of 32F tensors, bound for every unit. Uses
// the unit's scratch buffer, so calls on one unit must not overlap.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_arith.h"

namespace algutils {

// dst = w0 x src0 + w1 x src1 + ... over the destination's active region,
// every matrix addressed through its own steps from its own active starts
// (the public checks make the active ranges equal). The first
// ((num - 1) mod 4) + 1 sources form one chain of fused multiply-adds from
// 0 that is written to dst; each following group of four sources is one
// such chain added to dst with a plain float addition, one pass over the
// region per group. -1 with "Data type not supported.\n" when the first
// source or dst is not 32F, and -1 when the scratch buffer or an address
// cannot be had; dst is unchanged then. `ctrl` is not read.
int32_t WeightedSum_c(IAlgUtils& self, void* const* src, uint32_t src_num, void* dst,
                      const float* weights, const qvivs_alg_utils_weighted_sum_param_tag* ctrl);

}  // namespace algutils
