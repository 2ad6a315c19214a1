// The plain unit's top-N selection, bound for every unit. Uses the unit's
// scratch buffer, so calls on one unit must not overlap.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"

namespace algutils {

// For each batch row of the inputs (32F or 16F, 2 to 4 dimensions, joined
// one input after another along dimension 1) and each of `split_num`
// consecutive splits of the joined row (sizes in proportion to
// `split_array` when split_num > 1), keeps the best `top_number[s]` values
// (only those reaching `score_thresh[s]` when given; NaN never) in one
// result row: batch row, split, count, wanted count, positions within the
// split, values, best first, equal values by position. The result's active
// range becomes batch rows x split_num first. -1 with its log line for
// mixed or unsupported element types or dimension counts, or when the
// scratch buffer cannot be had.
int32_t TopN_c(IAlgUtils& self, void* const* in_data, uint32_t in_num, uint32_t split_num,
               const uint32_t* split_array, const uint32_t* top_number, const float* score_thresh,
               void* result_mat);

}  // namespace algutils
