// Pyramidal Lucas-Kanade tracking of points from a previous 8U grey image
// into a next one. The tracker, its pyramids and buffers belong to one
// call; the NEON unit derives its tracker from this class and replaces the
// first three operations.
#pragma once

#include <stdint.h>

#include <vector>

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_geometry.h"

namespace algutils {

// The product of the active lengths of every dimension of `matrix`.
int64_t get_matrix_elem_num(void* matrix);

// Bilinear weights of a tracking window in units of 2^-14: for the
// fractions (a, b) of its position, w00 = (1 - a)(1 - b), w01 = a (1 - b),
// w10 = (1 - a) b, each rounded half away from zero, and w11 what is left
// of 2^14.
struct PyrLKWeights {
  int w00, w01, w10, w11;
};
PyrLKWeights PyrLKWeightsOf(float a, float b);

// A window of win_x x win_y at (x, y), with the column and row that the
// interpolation reads beyond it, lies inside a level of cols x rows.
inline bool PyrLKWindowInside(int x, int y, int win_x, int win_y, int cols, int rows) {
  return x >= 0 && y >= 0 && x + win_x < cols && y + win_y < rows;
}

class PyrLKTracker {
 public:
  // Copies `ctrl` with its defaults: 30 iterations for 0 or less, epsilon
  // 0.01 for 0 or less, eigenvalue threshold 0 for a negative one. Levels
  // the tracker makes come from the unit's memory handle.
  PyrLKTracker(AlgUtilsACCUnit& unit, const qvivs_alg_utils_opticalflow_pyrlk_param_tag& ctrl);
  virtual ~PyrLKTracker();
  PyrLKTracker(const PyrLKTracker&) = delete;
  PyrLKTracker& operator=(const PyrLKTracker&) = delete;

  // Level k + 1 from level k: the rounded mean of each 2 x 2 block over the
  // destination's rows and columns. 0, or -1 without data.
  virtual int32_t halveLevel(void* src, void* dst);
  // Horizontal and vertical derivatives (weights 3, 10, 3; row -1 read as
  // row 1, row H as row H - 2, columns repeated at the edges) of an 8U
  // image into a 16SC2 matrix of its size. 0, or -1 without data.
  virtual int32_t derivatives(void* image, void* deriv);
  // Tracks `count` points at `level` (previous and next level images, the
  // previous level's derivatives); points are in level-0 coordinates,
  // next_pts is updated in place. A point that cannot be tracked keeps its
  // position and, at level 0 only, gets status 0. `err` is not written.
  virtual int32_t trackLevel(void* prev_level, void* next_level, void* deriv, const float* prev_pts,
                             float* next_pts, int32_t count, uint8_t* status, float* err,
                             int32_t level);
  // The whole operation: 0; -2 (logged under "calc") when the point,
  // status or error matrices are not continuous or not of the points'
  // count; -1 when a level or the derivative buffer cannot be made (all
  // made before is freed); a failed level header's code.
  virtual int32_t calc(void* const* prev_img, void* const* next_img, void* prev_pts, void* next_pts,
                       void* status, void* err);

  const qvivs_alg_utils_opticalflow_pyrlk_param_tag& params() const { return m_params; }

 protected:
  AlgUtilsACCUnit& m_unit;
  qvivs_alg_utils_opticalflow_pyrlk_param_tag m_params;
  std::vector<void*> m_prev_pyramid;
  std::vector<void*> m_next_pyramid;
  std::vector<void*> m_built;  // levels this tracker made, destroyed with it
};

// The plain unit's kernel: runs a PyrLKTracker and returns what calc does.
int32_t OpticalFlowPyrLK_c(IAlgUtils& self, void* const* prev_img, void* const* next_img,
                           void* prev_pts, void* next_pts, void* status, void* err,
                           const qvivs_alg_utils_opticalflow_pyrlk_param_tag* ctrl);

}  // namespace algutils
