// Pyramidal Lucas-Kanade tracking on the NEON unit: the plain tracker's
// driver (PyrLKTracker::calc) with NEON level halving and a NEON per-level
// step for windows narrower and lower than 16.
#pragma once

#include <stdint.h>

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/IAlgUtils.h"
#include "algutils/OpticalFlow_c.h"
#include "qvivs_alg_utils_ops_geometry.h"

namespace algutils {

class PyrLKTrackerArm : public PyrLKTracker {
 public:
  using PyrLKTracker::PyrLKTracker;

  // The plain halving bit for bit, 16 destination columns per vector step.
  int32_t halveLevel(void* src, void* dst) override;
  // Windows of 16 or more in either direction: the plain step. Otherwise
  // the plain step's per-point algorithm with the window sums taken exactly
  // in integers (the plain step sums in float, so positions may differ in
  // the last bits). The same results, statuses and untouched `err`.
  int32_t trackLevel(void* prev_level, void* next_level, void* deriv, const float* prev_pts,
                     float* next_pts, int32_t count, uint8_t* status, float* err,
                     int32_t level) override;
};

// The NEON unit's kernel: runs a PyrLKTrackerArm and returns what calc does.
int32_t AlgUtilsOpticalFlowPyrLK_arm(IAlgUtils& self, void* const* prev_img, void* const* next_img,
                                     void* prev_pts, void* next_pts, void* status, void* err,
                                     const qvivs_alg_utils_opticalflow_pyrlk_param_tag* ctrl);

}  // namespace algutils
