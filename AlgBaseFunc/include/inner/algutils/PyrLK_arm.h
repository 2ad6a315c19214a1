// Pyramidal Lucas-Kanade tracking on the NEON unit: the plain tracker's
// driver (PyrLKTracker::calc) with NEON level halving, derivatives from two
// row-filter stages and a NEON per-level step for windows narrower and
// lower than 16.
#pragma once

#include <stdint.h>

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/IAlgUtils.h"
#include "algutils/OpticalFlow_c.h"
#include "algutils/RowFilterEngine.h"
#include "qvivs_alg_utils_ops_geometry.h"

namespace algutils {

class PyrLKTrackerArm : public PyrLKTracker {
 public:
  using PyrLKTracker::PyrLKTracker;

  // The plain halving bit for bit, 16 destination columns per vector step.
  int32_t halveLevel(void* src, void* dst) override;
  // The plain derivatives (weights 3, 10, 3) through a two-stage row
  // filter engine; rows and columns outside the level repeat its edge rows
  // and columns (the plain step reflects the rows instead, so the first and
  // last rows differ from it). 0; -1 without data or when the engine
  // cannot be built or run.
  int32_t derivatives(void* image, void* deriv) override;
  // Windows of 16 or more in either direction: the plain step. Otherwise
  // the plain step's per-point algorithm with the window sums taken exactly
  // in integers (the plain step sums in float, so positions may differ in
  // the last bits). The same results, statuses and untouched `err`.
  int32_t trackLevel(void* prev_level, void* next_level, void* deriv, const float* prev_pts,
                     float* next_pts, int32_t count, uint8_t* status, float* err,
                     int32_t level) override;
};

// Row stages of the derivatives, 16 columns per step. The column pass
// reads one 8U plane, rows y - 1 .. y + 1, and writes two 16S planes:
// S = 3 up + 10 centre + 3 down and V = down - up. The row pass reads S and
// V, columns x - 1 .. x + 1, and writes (Ix, Iy) pairs: Ix = S right -
// S left, Iy = 3 V left + 10 V + 3 V right. The user word is not read.
void ScharrColumnPass_arm(const RowFilterRowSet* inputs, const RowFilterRowSet* outputs, int32_t x,
                          int32_t y, int32_t n, void* user);
void ScharrRowPass_arm(const RowFilterRowSet* inputs, const RowFilterRowSet* outputs, int32_t x,
                       int32_t y, int32_t n, void* user);

// The NEON unit's kernel: runs a PyrLKTrackerArm and returns what calc does.
int32_t AlgUtilsOpticalFlowPyrLK_arm(IAlgUtils& self, void* const* prev_img, void* const* next_img,
                                     void* prev_pts, void* next_pts, void* status, void* err,
                                     const qvivs_alg_utils_opticalflow_pyrlk_param_tag* ctrl);

}  // namespace algutils
