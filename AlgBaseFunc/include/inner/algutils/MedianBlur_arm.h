// Median filter of the NEON unit: square 3 x 3, 5 x 5 and 7 x 7 windows
// centred on each element of single-channel 8U and 32F matrices, exact
// medians from vector min/max networks (8U 5 x 5 and 7 x 7 rows of 32
// outputs and more through the sorted columns of MedianBlur_columns.h),
// rows read through a ring of widened rows in the unit's scratch (edge rows
// and columns repeated).
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "algutils/RowFilterEngine.h"
#include "qvivs_alg_utils_ops_morph.h"

namespace algutils {

// src and dst are arrays of num matrix handles. A request this unit does
// not cover (a mask, a window other than square 3, 5 or 7, an anchor off
// the centre) runs the plain kernel (MedianBlur_c.h) on the whole list
// within this call, and the pairs of other types run it once, together,
// after the others: the operation goes to this unit alone, so nothing else
// would serve them. A
// destination over its source's memory filters a copy of the source. 0;
// -1 when a pair's data, a source copy or its working rows in the unit's
// scratch buffer cannot be had, or a pair is empty (other pairs are still
// filtered), or the plain kernel's failure. The scratch is kept between
// calls: a call of known sizes takes no memory.
int32_t MedianBlur_arm(IAlgUtils& self, const void* src, uint32_t num, void* dst,
                       const qvivs_alg_utils_medianblur_param_tag* ctrl);

// Row callbacks for the row filter engine: column x .. x + n - 1 of row y of the one
// output plane takes the median of the k x k input window around it. 8U
// steps are 16 columns, 32F steps 4; each reads one step beyond both ends.
void medianblur_3x3_u8(const RowFilterRowSet* inputs, const RowFilterRowSet* outputs, int32_t x,
                       int32_t y, int32_t n, void* user);
void medianblur_5x5_u8(const RowFilterRowSet* inputs, const RowFilterRowSet* outputs, int32_t x,
                       int32_t y, int32_t n, void* user);
void medianblur_7x7_u8(const RowFilterRowSet* inputs, const RowFilterRowSet* outputs, int32_t x,
                       int32_t y, int32_t n, void* user);
void medianblur_3x3_f32(const RowFilterRowSet* inputs, const RowFilterRowSet* outputs, int32_t x,
                        int32_t y, int32_t n, void* user);
void medianblur_5x5_f32(const RowFilterRowSet* inputs, const RowFilterRowSet* outputs, int32_t x,
                        int32_t y, int32_t n, void* user);
void medianblur_7x7_f32(const RowFilterRowSet* inputs, const RowFilterRowSet* outputs, int32_t x,
                        int32_t y, int32_t n, void* user);

}  // namespace algutils
