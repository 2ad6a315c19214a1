// Dilation and erosion of 8U images on the NEON unit: a vertical stage over
// the window height, then a horizontal stage over its width, row by row
// through working rows in the unit's scratch (kept between calls) so that no
// intermediate image is built. The full 3 x 3
// window on rows of 18 columns and more runs the two passes of
// DilateErode_three.h instead (same bytes).
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "algutils/RowFilterEngine.h"
#include "qvivs_alg_utils_ops_morph.h"

namespace algutils {

// The user word of a row callback: window size along its direction and
// the anchor inside it (0 .. size - 1).
struct DilateErodeWindow {
  int32_t size;
  int32_t anchor;
};

// Row callbacks (RowFilterStageFn) on one 8-bit input and output plane, in
// 64-column blocks. The column callbacks take the maximum / minimum of input
// rows y - anchor .. y - anchor + size - 1; the row callbacks that of input
// columns c - anchor .. c - anchor + size - 1 of row y (size at most 15),
// reading the 16 bytes before a block only when anchor > 0 and the 16 after
// only when size - anchor - 1 > 0.
void dilate_col_max_neon(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x,
                         int32_t y, int32_t n, void* user);
void dilate_row_max_neon(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x,
                         int32_t y, int32_t n, void* user);
void erode_col_min_neon(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x, int32_t y,
                        int32_t n, void* user);
void erode_row_min_neon(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x, int32_t y,
                        int32_t n, void* user);

// The NEON unit's DilateErode (dilate non-zero: window maximum, else
// minimum) over src and dst arrays of num 2-D matrices with a window of up
// to 15 x 15; pixels outside the image never change the result. 0 once
// every destination is written; -1, with nothing written, for a mask with
// a byte other than 1 or 255, a matrix that is not 8U with dense columns,
// a destination over its source's memory, or working rows that the scratch
// buffer of `self` (an AlgUtilsACCUnit) cannot give. One thread per unit.
int32_t DilateErode_arm(IAlgUtils& self, const void* src, uint32_t num, void* dst,
                        const qvivs_alg_utils_dilate_erode_param_tag* ctrl, int32_t dilate);

}  // namespace algutils
