// The plain unit's colour-model conversion of 8UC3 matrices: RGB or BGR to
// L*a*b* or HSV, and HSV back to RGB or BGR.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_image.h"

namespace algutils {

// The tables of the L*a*b* conversion, filled once per process on first
// use (any thread; later users wait for the first).
struct LabTables {
  uint16_t gamma[256];       // sRGB decoding in 1/2040 units
  uint16_t cube_root[3072];  // the L*a*b* f() in 1/32768 units
};
const LabTables& GetLabTables();

// Converts each pair by ctrl->code (0 RGB->Lab, 1 BGR->Lab, 2 RGB->HSV,
// 3 BGR->HSV, 4 HSV->RGB, 5 HSV->BGR; another code leaves the destination
// untouched), row by row with each matrix's own steps. L*a*b* takes
// ctrl->coeffs / ctrl->whitept (NULL: sRGB primaries, D65); HSV takes a
// non-NULL coeffs as the full hue range. Returns 0; -2 when a custom matrix
// scales to a negative coefficient or a row sum of 8192 or more (that
// destination untouched, the other pairs converted). `self` is not used.
int32_t MatrixCvtColor_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                         const qvivs_alg_utils_cvt_color_param_tag* ctrl);

}  // namespace algutils
