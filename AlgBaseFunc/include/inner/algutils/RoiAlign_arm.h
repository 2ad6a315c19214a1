// The NEON unit's region pooling: the feature planes of one batch image
// interleaved four channels at a time, shared by all of that image's
// regions, and every bin's bilinear samples summed in four lanes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_detect.h"

namespace algutils {

// src[0] the features {N, C, H, W}, src[1] the regions {R, K} (K 5: batch,
// x1, y1, x2, y2; K 4: x1, y1, x2, y2 of batch 0); dst {R, C, pooled_h,
// pooled_w} gets one patch per region of the regions' dimension-0 active
// range, at the region's index, and that active range. -1 with nothing
// written for N < 1, K other than 4 or 5, a destination of other sizes, a
// region needing 2^26 or more samples, memory that cannot be had, or a
// batch index outside 0..N-1 (also non-finite; "[RoiAlign] Invalid ROI
// batch!" on standard output); else 0.
int32_t AlgUtilsRoiAlign_arm(IAlgUtils& self, void* const* src, void* dst,
                             const qvivs_alg_utils_roialign_param_tag* roi_align_param);

// block[x * 4 + k] = source[k * stride + x] for `pixels` pixels and
// `channels` (1..4) channels; lanes past the channels repeat the last one.
void PackC4_arm(float* block, const float* source, int pixels, int channels, ptrdiff_t stride);
// destination[k * stride + x] = block[x * 4 + k] for k below `channels`.
void UnpackC4_arm(float* destination, const float* block, int pixels, int channels,
                  ptrdiff_t stride);

}  // namespace algutils
