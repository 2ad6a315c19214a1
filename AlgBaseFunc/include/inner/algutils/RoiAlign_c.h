// The plain unit's region pooling: one {channels, pooled_h, pooled_w} patch
// per region of a 32F feature map, each bin the mean of bilinear samples on
// a regular grid. Sample positions and weights are tabled once per region
// and reused for every channel.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_detect.h"

namespace algutils {

// src[0] the feature map {N, K, H, W}, src[1] the regions (rows of 5
// values: batch, x1, y1, x2, y2; other row lengths: x1, y1, x2, y2 of batch
// 0), read over their active range (start, R) of dimension 0; dst, a 4-D
// {rows, K, pooled_h, pooled_w} matrix of any steps, gets region start + r's
// patch in row start + r and the active range (start, R) of dimension 0. A
// region whose batch lies outside the map gets a zero patch and an Error
// line. -1 with an Error line and nothing written when the regions' range
// cannot be read or lies outside their rows, when dst has another shape or
// too few rows, when a region needs 2^26 or more sample entries, or when the
// table cannot be allocated; else 0.
int32_t RoiAlign_c(IAlgUtils& self, void* const* src, void* dst,
                   const qvivs_alg_utils_roialign_param_tag* roi_align_param);

// Most sample entries one region may need.
constexpr int64_t kRoiAlignMaxEntries = int64_t{1} << 26;

}  // namespace algutils
