// Pyramidal Lucas-Kanade optical flow of the plain unit (see
// OpticalFlow_c.h).
#include "algutils/OpticalFlow_c.h"

#include <float.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include "alg_module_log.h"
#include "algutils/AlgUtilsPlatform.h"
#include "algutils/algutils_kernels.h"
#include "algutils/matrix_layout.h"
#include "qvop_matrix.h"

namespace algutils {

namespace pyrlk_plain {

// Follows points from one 8-bit image to another by solving a small least-squares problem around
// each point, from the coarsest pyramid level to the finest. PyrLKTracker::calc checks the point
// matrices, takes or builds both pyramids, then runs derivatives and trackLevel on each level. The
// next-point array carries the estimate from level to level, so the levels must run in descending
// order. Matrices built on the way are collected in m_built and freed by the destructor.
const char kFlowFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/OpticalFlow_c";

// Bilinear weights are fixed point with 14 fractional bits, so 1.0 is 16384.
constexpr int kWeightBits = 14;
// Applied to the gradient sums and the mismatch sums alike, so it cancels out of the step; the
// eigenvalue and determinant thresholds do depend on it.
constexpr float kSumScale = 1.0f / (1 << 20);

// Rounds half away from zero, then truncates.
inline int RoundWeight(float v) { return static_cast<int>(v >= 0 ? v + 0.5f : v - 0.5f); }

// A borrowed view of one 8-bit image; step is in bytes and the matrix keeps ownership of the data.
struct Level {
  const uint8_t* data;
  ptrdiff_t step;
  int rows, cols;
};

bool LevelOf(void* matrix, Level* level) {
  level->data = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(matrix, 0, 0));
  level->step = QVOP_Matrix_Step(matrix);
  level->rows = QVOP_Matrix_Rows(matrix);
  level->cols = QVOP_Matrix_Cols(matrix);
  return level->data != nullptr;
}

// A dense matrix that allocates from the unit's memory handle, with its
// data present; null when either fails.
void* MakeMatrix(AlgUtilsACCUnit& unit, int rows, int cols, int type) {
  void* m = nullptr;
  if (QVOP_Matrix_Create(&m, rows, cols, 0, type, nullptr, nullptr, 0) != 0 || m == nullptr)
    return nullptr;
  // The memory handle is optional: without a platform or a handle the matrix is left with its
  // default allocation.
  void* mem = unit.platform() != nullptr ? unit.platform()->mem_handle() : nullptr;
  if ((mem != nullptr && QVOP_Matrix_AddMemHandle(m, mem) != 0) || QVOP_Matrix_Write(m) != 0 ||
      QVOP_Matrix_Ptr(m, 0, 0) == nullptr) {
    QVOP_Matrix_Destroy(m);
    return nullptr;
  }
  return m;
}

bool Continuous(void* m) { return is_matrix_continuous(m); }

}  // namespace pyrlk_plain

// Rounds three weights and gives the fourth the remainder, so the sum is exactly 16384 and flat
// areas keep their value. For a = 0.5 and b = 0.25 the weights are 6144, 6144, 2048 and 2048.
PyrLKWeights PyrLKWeightsOf(float a, float b) {
  PyrLKWeights w;
  const float one = static_cast<float>(1 << pyrlk_plain::kWeightBits);
  w.w00 = pyrlk_plain::RoundWeight((1.0f - a) * (1.0f - b) * one);
  w.w01 = pyrlk_plain::RoundWeight(a * (1.0f - b) * one);
  w.w10 = pyrlk_plain::RoundWeight((1.0f - a) * b * one);
  w.w11 = (1 << pyrlk_plain::kWeightBits) - w.w00 - w.w01 - w.w10;
  return w;
}

// Multiplies the active lengths of the dimensions and ignores channels, so a point of two floats
// counts once. A failed range query gives 0.
int64_t get_matrix_elem_num(void* matrix) {
  const int ndims = QVOP_Matrix_Ndims(matrix);
  int64_t count = 1;
  for (int d = 0; d < ndims; ++d) {
    int start = 0, length = 0;
    if (QVOP_Matrix_GetActiveRange(matrix, d, &start, &length) != 0) return 0;
    count *= length;
  }
  return count;
}

PyrLKTracker::PyrLKTracker(AlgUtilsACCUnit& unit,
                           const qvivs_alg_utils_opticalflow_pyrlk_param_tag& ctrl)
    : m_unit(unit), m_params(ctrl) {
  if (m_params.maxCount <= 0) m_params.maxCount = 30;
  // Written as a negated comparison so that NaN also falls back to the default.
  if (!(m_params.epsilon > 0.0f)) m_params.epsilon = 0.01f;
  if (m_params.minEigThreshold < 0.0f) m_params.minEigThreshold = 0.0f;
}

// Only matrices made by calc are in m_built; pyramid levels supplied by the caller are not
// destroyed here.
PyrLKTracker::~PyrLKTracker() {
  for (void* m : m_built) QVOP_Matrix_Destroy(m);
}

int32_t PyrLKTracker::halveLevel(void* src, void* dst) {
  using namespace pyrlk_plain;
  if (QVOP_Matrix_Read(src) != 0 || QVOP_Matrix_Write(dst) != 0) return -1;
  Level s;
  uint8_t* out = static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0));
  if (!LevelOf(src, &s) || out == nullptr) return -1;
  const ptrdiff_t out_step = QVOP_Matrix_Step(dst);
  // The destination size drives the loops, so an odd last source row or column is dropped: 5
  // columns halve to 2, which read columns 0 to 3. Each output is the rounded mean of a 2 x 2
  // block, for example 10, 11, 11, 11 gives 45 >> 2 = 11.
  const int rows = QVOP_Matrix_Rows(dst), cols = QVOP_Matrix_Cols(dst);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* a = s.data + 2 * y * s.step;
    const uint8_t* b = a + s.step;
    uint8_t* o = out + y * out_step;
    for (int x = 0; x < cols; ++x)
      o[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
  }
  return 0;
}

// Computes Scharr gradients as interleaved int16 pairs, x first and then y. Each row gets a
// vertical pass into t0 (smoothing 3, 10, 3) and t1 (difference), then a horizontal pass over
// those two buffers. A ramp of 1 per pixel yields 32, the same factor trackLevel puts on its
// intensities.
int32_t PyrLKTracker::derivatives(void* image, void* deriv) {
  using namespace pyrlk_plain;
  if (QVOP_Matrix_Read(image) != 0 || QVOP_Matrix_Write(deriv) != 0) return -1;
  Level img;
  int16_t* out = static_cast<int16_t*>(QVOP_Matrix_Ptr(deriv, 0, 0));
  if (!LevelOf(image, &img) || out == nullptr) return -1;
  // The step is in bytes, while out is indexed in int16 units.
  const ptrdiff_t out_step = QVOP_Matrix_Step(deriv) / 2;
  const int rows = img.rows, cols = img.cols;
  std::vector<int16_t> t0(static_cast<size_t>(cols) + 2), t1(static_cast<size_t>(cols) + 2);
  for (int y = 0; y < rows; ++y) {
    // A one-row level reads itself above and below.
    const int up = y > 0 ? y - 1 : (rows > 1 ? 1 : 0);
    // Rows mirror at the edges: at y = 0 both neighbours are row 1, so the vertical gradient is 0
    // there, and likewise on the last row.
    const int down = y < rows - 1 ? y + 1 : (rows > 1 ? rows - 2 : 0);
    const uint8_t* above = img.data + up * img.step;
    const uint8_t* row = img.data + y * img.step;
    const uint8_t* below = img.data + down * img.step;
    for (int x = 0; x < cols; ++x) {
      t0[static_cast<size_t>(x) + 1] =
          static_cast<int16_t>(3 * (above[x] + below[x]) + 10 * row[x]);
      t1[static_cast<size_t>(x) + 1] = static_cast<int16_t>(below[x] - above[x]);
    }
    // Columns repeat the edge value instead of mirroring, so the x gradient at the border is a
    // one-sided difference. The spare slot at each end keeps the loop below free of edge cases.
    t0[0] = t0[1];
    t1[0] = t1[1];
    t0[static_cast<size_t>(cols) + 1] = t0[static_cast<size_t>(cols)];
    t1[static_cast<size_t>(cols) + 1] = t1[static_cast<size_t>(cols)];
    int16_t* o = out + y * out_step;
    for (int x = 0; x < cols; ++x) {
      const size_t c = static_cast<size_t>(x) + 1;
      o[2 * x] = static_cast<int16_t>(t0[c + 1] - t0[c - 1]);
      o[2 * x + 1] = static_cast<int16_t>(3 * (t1[c - 1] + t1[c + 1]) + 10 * t1[c]);
    }
  }
  return 0;
}

// Refines each point on one level. next_pts is both input and output in this level's coordinates,
// and status is cleared only at level 0, so failing on a coarse level just leaves the estimate to
// the finer ones.
int32_t PyrLKTracker::trackLevel(void* prev_level, void* next_level, void* deriv,
                                 const float* prev_pts, float* next_pts, int32_t count,
                                 uint8_t* status, float* /*err*/, int32_t level) {
  using namespace pyrlk_plain;
  Level prev, next;
  const int16_t* d = static_cast<const int16_t*>(QVOP_Matrix_Ptr(deriv, 0, 0));
  if (!LevelOf(prev_level, &prev) || !LevelOf(next_level, &next) || d == nullptr) return -1;
  const ptrdiff_t d_step = QVOP_Matrix_Step(deriv) / 2;
  const int win_x = m_params.winSizeX, win_y = m_params.winSizeY;
  // Offset from the window's corner to its centre, in whole pixels: a window of 21 gives 10.
  const float hx = static_cast<float>((win_x - 1) / 2), hy = static_cast<float>((win_y - 1) / 2);
  const float scale = 1.0f / static_cast<float>(1 << level);
  const size_t window = static_cast<size_t>(win_x) * static_cast<size_t>(win_y);
  std::vector<int16_t> ival(window), ixval(window), iyval(window);
  const bool top = level == static_cast<int32_t>(m_params.maxLevel);
  for (int32_t i = 0; i < count; ++i) {
    float* np = next_pts + 2 * i;
    const float px = prev_pts[2 * i] * scale, py = prev_pts[2 * i + 1] * scale;
    // The coarsest level starts from the previous position and ignores what next_pts held; finer
    // levels double the estimate. This must happen before any skip below, or the point would stay
    // in the coarser level's units. At level 3, x = 100 starts at 12.5.
    if (top) {
      np[0] = px;
      np[1] = py;
    } else {
      np[0] *= 2.0f;
      np[1] *= 2.0f;
    }
    const float ax = px - hx, ay = py - hy;
    // Flooring, unlike a plain cast, keeps the fraction in [0, 1) for negative positions: -0.3
    // gives -1 and 0.7.
    const int ix = static_cast<int>(floorf(ax)), iy = static_cast<int>(floorf(ay));
    // The sampling below also reads one column and one row beyond the window, so the position is
    // checked before any pointer is formed.
    if (!PyrLKWindowInside(ix, iy, win_x, win_y, prev.cols, prev.rows)) {
      if (level == 0) status[i] = 0;
      continue;
    }
    PyrLKWeights w = PyrLKWeightsOf(ax - static_cast<float>(ix), ay - static_cast<float>(iy));
    float a11 = 0, a12 = 0, a22 = 0;
    size_t k = 0;
    for (int y = 0; y < win_y; ++y) {
      const uint8_t* p0 = prev.data + (iy + y) * prev.step + ix;
      const uint8_t* p1 = p0 + prev.step;
      const int16_t* d0 = d + (iy + y) * d_step + 2 * ix;
      const int16_t* d1 = d0 + d_step;
      for (int x = 0; x < win_x; ++x, ++k) {
        // Shifting by 9 instead of 14 keeps 5 fractional bits: a flat area of 100 becomes 3200.
        // The largest value, 255 * 32 = 8160, still fits int16.
        const int v =
            (w.w00 * p0[x] + w.w01 * p0[x + 1] + w.w10 * p1[x] + w.w11 * p1[x + 1] + 256) >> 9;
        // Gradients already carry the factor 32, so they are rounded back by the full 14 bits.
        const int gx = (w.w00 * d0[2 * x] + w.w01 * d0[2 * x + 2] + w.w10 * d1[2 * x] +
                        w.w11 * d1[2 * x + 2] + 8192) >>
                       kWeightBits;
        const int gy = (w.w00 * d0[2 * x + 1] + w.w01 * d0[2 * x + 3] + w.w10 * d1[2 * x + 1] +
                        w.w11 * d1[2 * x + 3] + 8192) >>
                       kWeightBits;
        ival[k] = static_cast<int16_t>(v);
        ixval[k] = static_cast<int16_t>(gx);
        iyval[k] = static_cast<int16_t>(gy);
        a11 += static_cast<float>(gx * gx);
        a12 += static_cast<float>(gx * gy);
        a22 += static_cast<float>(gy * gy);
      }
    }
    a11 *= kSumScale;
    a12 *= kSumScale;
    a22 *= kSumScale;
    float det = a11 * a22 - a12 * a12;
    // The smaller eigenvalue of the 2 x 2 gradient matrix, divided by the number of window pixels.
    // With a11 = 4, a22 = 2 and a12 = 0 it is (6 - 2) / 2 = 2 before that division.
    const float min_eig = (a22 + a11 - sqrtf((a11 - a22) * (a11 - a22) + 4.0f * a12 * a12)) /
                          static_cast<float>(2 * win_x * win_y);
    // Flat areas and straight edges fix no unique motion. The determinant test also guards the
    // division below.
    if (min_eig < m_params.minEigThreshold || det < FLT_EPSILON) {
      if (level == 0) status[i] = 0;
      continue;
    }
    det = 1.0f / det;
    // qx and qy are the window's corner in the next image; np holds the centre, hence the hx and
    // hy added back on every store.
    float qx = np[0] - hx, qy = np[1] - hy;
    float prev_dx = 0, prev_dy = 0;
    for (int32_t j = 0; j < m_params.maxCount; ++j) {
      const int jx = static_cast<int>(floorf(qx)), jy = static_cast<int>(floorf(qy));
      // Leaving the image ends the iteration, and np keeps the last position stored.
      if (!PyrLKWindowInside(jx, jy, win_x, win_y, next.cols, next.rows)) {
        if (level == 0) status[i] = 0;
        break;
      }
      w = PyrLKWeightsOf(qx - static_cast<float>(jx), qy - static_cast<float>(jy));
      float b1 = 0, b2 = 0;
      k = 0;
      for (int y = 0; y < win_y; ++y) {
        const uint8_t* n0 = next.data + (jy + y) * next.step + jx;
        const uint8_t* n1 = n0 + next.step;
        for (int x = 0; x < win_x; ++x, ++k) {
          const int v =
              (w.w00 * n0[x] + w.w01 * n0[x + 1] + w.w10 * n1[x] + w.w11 * n1[x + 1] + 256) >> 9;
          const int diff = v - ival[k];
          b1 += static_cast<float>(diff * ixval[k]);
          b2 += static_cast<float>(diff * iyval[k]);
        }
      }
      b1 *= kSumScale;
      b2 *= kSumScale;
      // Solves the 2 x 2 system for the step that cancels the mismatch. For a11 = a22 = 2, a12 =
      // 0, b1 = 1 and b2 = 0, dx is -2 / 4 = -0.5.
      const float dx = (a12 * b2 - a22 * b1) * det;
      const float dy = (a12 * b1 - a11 * b2) * det;
      np[0] = qx + dx + hx;
      np[1] = qy + dy + hy;
      // epsilon is compared with the squared step length, so the default 0.01 stops at steps of
      // 0.1 pixel.
      if (dx * dx + dy * dy <= m_params.epsilon) break;
      // Two successive steps that cancel mean the point is swinging between two places, so it
      // settles halfway: steps of -0.5 and then 0.5 move it back by 0.25.
      if (j > 0 && fabsf(dx + prev_dx) < 0.01f && fabsf(dy + prev_dy) < 0.01f) {
        np[0] -= dx * 0.5f;
        np[1] -= dy * 0.5f;
        break;
      }
      qx += dx;
      qy += dy;
      prev_dx = dx;
      prev_dy = dy;
    }
  }
  return 0;
}

int32_t PyrLKTracker::calc(void* const* prev_img, void* const* next_img, void* prev_pts,
                           void* next_pts, void* status, void* err) {
  using namespace pyrlk_plain;
  const int64_t num_pts = get_matrix_elem_num(prev_pts);
  const char* failed = nullptr;
  if (!Continuous(prev_pts))
    failed = "is_matrix_continuous(prev_pts)";
  else if (!Continuous(next_pts))
    failed = "is_matrix_continuous(next_pts)";
  else if (get_matrix_elem_num(next_pts) != num_pts)
    failed = "get_matrix_elem_num(next_pts) == num_pts";
  else if (!Continuous(status))
    failed = "is_matrix_continuous(status)";
  else if (get_matrix_elem_num(status) != num_pts)
    failed = "get_matrix_elem_num(status) == num_pts";
  else if (err != nullptr && !Continuous(err))
    failed = "is_matrix_continuous(err)";
  else if (err != nullptr && get_matrix_elem_num(err) != num_pts)
    failed = "get_matrix_elem_num(err) == num_pts";
  // The chain above stops at the first failed condition, and that one is logged.
  if (failed != nullptr) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kFlowFile, "calc",
               "check parameter \"%s\" failed!\n", failed);
    return -2;
  }
  const int32_t count = static_cast<int32_t>(num_pts);
  if (QVOP_Matrix_Write(status) != 0) return -1;
  const float* prev = static_cast<const float*>(QVOP_Matrix_Ptr2(prev_pts, nullptr));
  float* next = static_cast<float*>(QVOP_Matrix_Ptr2(next_pts, nullptr));
  uint8_t* flags = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(status, nullptr));
  float* errors = err != nullptr ? static_cast<float*>(QVOP_Matrix_Ptr2(err, nullptr)) : nullptr;
  if (prev == nullptr || next == nullptr || flags == nullptr) return -1;
  // Points start as tracked; trackLevel clears the flags of those it loses at level 0.
  memset(flags, 1, static_cast<size_t>(count));
  const int levels = static_cast<int>(m_params.maxLevel) + 1;
  m_prev_pyramid.assign(static_cast<size_t>(levels), nullptr);
  m_next_pyramid.assign(static_cast<size_t>(levels), nullptr);
  m_prev_pyramid[0] = prev_img[0];
  m_next_pyramid[0] = next_img[0];
  const int rows = QVOP_Matrix_Rows(prev_img[0]), cols = QVOP_Matrix_Cols(prev_img[0]);
  for (int k = 1; k < levels; ++k) {
    // Given levels are only borrowed, so they are not added to m_built.
    if (m_params.pyramidGiven != 0) {
      m_prev_pyramid[static_cast<size_t>(k)] = prev_img[k];
      m_next_pyramid[static_cast<size_t>(k)] = next_img[k];
      continue;
    }
    for (std::vector<void*>* pyramid : {&m_prev_pyramid, &m_next_pyramid}) {
      void* made = MakeMatrix(m_unit, rows >> k, cols >> k, QVOP_MATRIX_8U);
      if (made == nullptr) return -1;  // the destructor frees what was made
      m_built.push_back(made);
      (*pyramid)[static_cast<size_t>(k)] = made;
    }
  }
  // Each level is halved from the one before it, so k must ascend.
  if (m_params.pyramidGiven == 0)
    for (std::vector<void*>* pyramid : {&m_prev_pyramid, &m_next_pyramid})
      for (int k = 1; k < levels; ++k)
        if (halveLevel((*pyramid)[static_cast<size_t>(k) - 1],
                       (*pyramid)[static_cast<size_t>(k)]) != 0)
          return -1;
  // One buffer sized for level 0 serves all levels, since each coarser level needs less room.
  void* deriv = MakeMatrix(m_unit, rows, cols, QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_16S, 2));
  if (deriv == nullptr) return -1;
  m_built.push_back(deriv);
  int16_t* deriv_data = static_cast<int16_t*>(QVOP_Matrix_Ptr(deriv, 0, 0));
  int32_t result = 0;
  for (int level = levels - 1; level >= 0 && result == 0; --level) {
    void* header = deriv;
    if (level > 0) {
      header = nullptr;
      // A temporary header lays the level's smaller shape over the shared buffer. It is destroyed
      // after each level, while deriv stays until the tracker goes.
      result = QVOP_Matrix_Create(&header, rows >> level, cols >> level, 0,
                                  QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_16S, 2), deriv_data, nullptr, 0);
      if (result != 0) break;
    }
    void* prev_level = m_prev_pyramid[static_cast<size_t>(level)];
    void* next_level = m_next_pyramid[static_cast<size_t>(level)];
    result = derivatives(prev_level, header);
    // derivatives opened the header for writing, so read access is requested before trackLevel
    // uses it.
    if (result == 0 && (QVOP_Matrix_Read(prev_level) != 0 || QVOP_Matrix_Read(next_level) != 0 ||
                        QVOP_Matrix_Read(header) != 0 || QVOP_Matrix_Read(prev_pts) != 0 ||
                        QVOP_Matrix_ReadWrite(next_pts) != 0 || QVOP_Matrix_Write(status) != 0 ||
                        (err != nullptr && QVOP_Matrix_Write(err) != 0)))
      result = -1;
    if (result == 0)
      result = trackLevel(prev_level, next_level, header, prev, next, count, flags, errors, level);
    if (header != deriv) QVOP_Matrix_Destroy(header);
  }
  return result;
}

int32_t OpticalFlowPyrLK_c(IAlgUtils& self, void* const* prev_img, void* const* next_img,
                           void* prev_pts, void* next_pts, void* status, void* err,
                           const qvivs_alg_utils_opticalflow_pyrlk_param_tag* ctrl) {
  // The tracker lives for this call only, so its destructor frees the built matrices on each
  // return path of calc.
  PyrLKTracker tracker(UnitOf(self), *ctrl);
  return tracker.calc(prev_img, next_img, prev_pts, next_pts, status, err);
}

}  // namespace algutils
