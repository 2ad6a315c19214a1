// Connected-component labelling of 8-bit masks on the NEON unit: the plain
// unit's run-based labelling (CCL_c.h) with a row scanner that finds the
// transitions of 16 mask bytes per vector step; labels, records and active
// ranges are the plain kernel's bit for bit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "algutils/IAlgUtils.h"

namespace algutils {

// The row scanner (CclRowScan in CCL_c.h) in 16-byte vector steps; the
// columns after the last whole step one byte at a time. No state.
void ccl_row_transitions(const uint8_t* mask, int32_t cols, int32_t rows, ptrdiff_t step,
                         int32_t* run_counts, uint16_t* transitions);

// The operation's kernel: drops max_area and labels through CCL_t with
// ccl_row_transitions; results, logs (function "CCL_arm") and failures as
// CCL_t gives them.
int32_t CCL_arm(IAlgUtils& self, void* const* src, uint32_t num, int32_t connectivity,
                int32_t min_area, int32_t max_area, void** labels, void** stats);

}  // namespace algutils
