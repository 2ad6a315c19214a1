// Pyramidal Lucas-Kanade tracking on the NEON unit (see PyrLK_arm.h).
#include "algutils/PyrLK_arm.h"

#include <float.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <new>

#include "algutils/algutils_kernels.h"
#include "qv_neon.h"
#include "qvop_matrix.h"

namespace algutils {

namespace pyrlk_arm {

// Window columns held per row: two vectors of eight 16-bit lanes.
constexpr int kLanes = 16;
// Interpolation needs the column to the right of each window column, so sixteen lanes serve at
// most fifteen columns. trackLevel sends larger windows to the base class.
constexpr int kMaxWindow = 15;
// All five sums of a point carry this factor. It cancels in the displacement, whose numerator and
// determinant both hold its square, but it does set the level at which the eigenvalue and
// determinant tests reject a point.
constexpr float kSumScale = 1.0f / (1 << 20);

// A borrowed view of one pyramid level; step counts bytes, and the matrix must outlive the view.
struct LevelView {
  const uint8_t* data = nullptr;
  ptrdiff_t step = 0;
  int rows = 0, cols = 0;
};

bool ViewOf(void* matrix, LevelView* view) {
  view->data = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(matrix, 0, 0));
  view->step = QVOP_Matrix_Step(matrix);
  view->rows = QVOP_Matrix_Rows(matrix);
  view->cols = QVOP_Matrix_Cols(matrix);
  return view->data != nullptr;
}

// Columns 0..8H-1 of a level row from `at`, where only `avail` columns lie
// in the row: a window near the right edge must not read past it.
template <int kHalves>
inline uint8x16_t LoadBytes(const uint8_t* at, int avail) {
  // When fewer columns remain than wanted, only those are copied and the other lanes are 0: with
  // 12 left of 16, lanes 12 to 15 are 0. avail must not be negative, since it becomes an unsigned
  // size.
  const int want = 8 * kHalves;
  if (avail >= want) return kHalves == 2 ? vld1q_u8(at) : vcombine_u8(vld1_u8(at), vdup_n_u8(0));
  uint8_t spill[kLanes] = {};
  memcpy(spill, at, static_cast<size_t>(avail));
  return vld1q_u8(spill);
}

// The (Ix, Iy) pairs of columns 0..8H-1 of a derivative row, eight columns
// per entry of `pairs`, split into their two channels.
template <int kHalves>
inline void LoadPairs(const int16_t* at, int avail, int16x8x2_t pairs[kHalves]) {
  // Each column is two 16-bit values, so eight columns advance the pointer by 16 elements, and the
  // short case copies avail times four bytes.
  const int want = 8 * kHalves;
  if (avail >= want) {
    for (int h = 0; h < kHalves; ++h) pairs[h] = vld2q_s16(at + 16 * h);
    return;
  }
  int16_t spill[2 * kLanes] = {};
  memcpy(spill, at, static_cast<size_t>(avail) * 2 * sizeof(int16_t));
  for (int h = 0; h < kHalves; ++h) pairs[h] = vld2q_s16(spill + 16 * h);
}

// (w00 a + w01 b + w10 c + w11 d + 2^(shift-1)) >> shift on eight lanes,
// the products and sum in 32 bits.
template <int kShift>
inline int16x8_t Blend(int16x8_t a, int16x8_t b, int16x8_t c, int16x8_t d, const PyrLKWeights& w) {
  // The weights multiply as signed 16-bit values and have to fit that range. The narrowing shift
  // adds the rounding term itself but does not saturate, so the shifted sum must fit 16 bits as
  // well.
  int32x4_t low = vmull_n_s16(vget_low_s16(a), static_cast<int16_t>(w.w00));
  low = vmlal_n_s16(low, vget_low_s16(b), static_cast<int16_t>(w.w01));
  low = vmlal_n_s16(low, vget_low_s16(c), static_cast<int16_t>(w.w10));
  low = vmlal_n_s16(low, vget_low_s16(d), static_cast<int16_t>(w.w11));
  int32x4_t high = vmull_n_s16(vget_high_s16(a), static_cast<int16_t>(w.w00));
  high = vmlal_n_s16(high, vget_high_s16(b), static_cast<int16_t>(w.w01));
  high = vmlal_n_s16(high, vget_high_s16(c), static_cast<int16_t>(w.w10));
  high = vmlal_n_s16(high, vget_high_s16(d), static_cast<int16_t>(w.w11));
  return vcombine_s16(vrshrn_n_s32(low, kShift), vrshrn_n_s32(high, kShift));
}

inline int16x8_t Widen(uint8x8_t v) { return vreinterpretq_s16_u16(vmovl_u8(v)); }

// Columns 0..8H-1 of the 5-bit interpolated intensities of one window row:
// `top` and `bottom` are the level rows at and below it. The last lane
// reads a column it does not have; callers mask it.
template <int kHalves>
inline void InterpolateRow(const uint8_t* top, const uint8_t* bottom, int avail,
                           const PyrLKWeights& w, int16x8_t out[kHalves]) {
  const uint8x16_t t = LoadBytes<kHalves>(top, avail);
  const uint8x16_t b = LoadBytes<kHalves>(bottom, avail);
  // Rotating by one byte puts column c + 1 in lane c. With two halves, lane 7 thus gets column 8
  // from the upper half, while lane 15 wraps round to column 0.
  const uint8x16_t t1 = vextq_u8(t, t, 1);
  const uint8x16_t b1 = vextq_u8(b, b, 1);
  out[0] = Blend<9>(Widen(vget_low_u8(t)), Widen(vget_low_u8(t1)), Widen(vget_low_u8(b)),
                    Widen(vget_low_u8(b1)), w);
  if (kHalves == 2)
    out[kHalves - 1] = Blend<9>(Widen(vget_high_u8(t)), Widen(vget_high_u8(t1)),
                                Widen(vget_high_u8(b)), Widen(vget_high_u8(b1)), w);
}

// One channel (0 Ix, 1 Iy) of columns 0..8H-1 of a window row of derivatives.
template <int kHalves>
inline void InterpolateChannel(const int16x8x2_t top[kHalves], const int16x8x2_t bottom[kHalves],
                               int channel, const PyrLKWeights& w, int16x8_t out[kHalves]) {
  for (int h = 0; h < kHalves; ++h) {
    const int16x8_t t = top[h].val[channel], b = bottom[h].val[channel];
    // Lane 7 of a half needs the first column of the next half. The last half has none and borrows
    // its own first column, a wrong value that TrackPoints masks out.
    const int16x8_t t_next = h + 1 < kHalves ? top[h + 1].val[channel] : t;
    const int16x8_t b_next = h + 1 < kHalves ? bottom[h + 1].val[channel] : b;
    out[h] = Blend<14>(t, vextq_s16(t, t_next, 1), b, vextq_s16(b, b_next, 1), w);
  }
}

// Sums of a x b over eight lanes into four 32-bit lanes. A lane takes at
// most 4 products per window row (|a| <= 8160, |b| <= 4080) over at most
// 15 rows, which stays below 2^31; the total of the four lanes does not.
inline int32x4_t AddProducts(int32x4_t acc, int16x8_t a, int16x8_t b) {
  acc = vmlal_s16(acc, vget_low_s16(a), vget_low_s16(b));
  return vmlal_s16(acc, vget_high_s16(a), vget_high_s16(b));
}

inline float Total(int32x4_t acc) {
  // The four lanes are added in 64 bits because their total can pass 2^31, and the result is
  // rounded to float only once.
  const int64x2_t pairs = vpaddlq_s32(acc);
  return static_cast<float>(vgetq_lane_s64(pairs, 0) + vgetq_lane_s64(pairs, 1));
}

// The window of one point: interpolated intensities and derivatives, 8H
// columns per row, the columns past the window's width with zero
// derivatives so they add nothing to any sum.
struct Window {
  // The intensities are stored unmasked, so lanes past the width hold meaningless values; only the
  // zeros in gx and gy keep them out of the sums. Rows are kLanes apart even when a single vector
  // is used.
  int16_t value[kMaxWindow][kLanes];
  int16_t gx[kMaxWindow][kLanes];
  int16_t gy[kMaxWindow][kLanes];
};

// What one level's step needs besides the points.
struct LevelStep {
  // Both views and the derivative pointer refer to memory owned by the level matrices, which must
  // stay valid during the step. The derivatives belong to the previous level, not to the next one.
  LevelView prev, next;
  const int16_t* deriv = nullptr;
  ptrdiff_t deriv_step = 0;  // elements
  int win_x = 0, win_y = 0;
  float hx = 0, hy = 0, scale = 1;
  bool top = false;
  int32_t level = 0;
  int32_t max_count = 0;
  float epsilon = 0, min_eig_threshold = 0;
};

// The per-point algorithm of the plain step on H vectors of eight columns
// per window row (H = 1 for windows up to 7 wide).
template <int kHalves>
void TrackPoints(const LevelStep& s, const float* prev_pts, float* next_pts, int32_t count,
                 uint8_t* status) {
  // Lanes of the window's columns.
  const int16_t kColumn[kLanes] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  // Builds masks with all bits set in lanes below the window width: for a width of 5, lanes 0 to 4
  // pass and the rest are cleared.
  const int16x8_t width = vdupq_n_s16(static_cast<int16_t>(s.win_x));
  int16x8_t inside[kHalves];
  for (int h = 0; h < kHalves; ++h)
    inside[h] = vreinterpretq_s16_u16(vcltq_s16(vld1q_s16(kColumn + 8 * h), width));
  Window window;
  for (int32_t i = 0; i < count; ++i) {
    // next_pts carries the estimate from level to level, so levels must run from the top down on
    // the same array. The top level starts at the scaled previous point and each finer one doubles
    // what it finds: 100 at level 2 starts at 25, and a result of 26 enters level 1 as 52.
    float* np = next_pts + 2 * i;
    const float px = prev_pts[2 * i] * s.scale, py = prev_pts[2 * i + 1] * s.scale;
    if (s.top) {
      np[0] = px;
      np[1] = py;
    } else {
      np[0] *= 2.0f;
      np[1] *= 2.0f;
    }
    // From here on the position is the window's first column and row instead of its centre. The
    // whole part selects the pixels and the fraction gives the blend weights.
    const float ax = px - s.hx, ay = py - s.hy;
    const int ix = static_cast<int>(floorf(ax)), iy = static_cast<int>(floorf(ay));
    // Only level 0 marks a point as lost. On a coarser level the point keeps its current estimate,
    // and a finer level may still track it.
    if (!PyrLKWindowInside(ix, iy, s.win_x, s.win_y, s.prev.cols, s.prev.rows)) {
      if (s.level == 0) status[i] = 0;
      continue;
    }
    PyrLKWeights w = PyrLKWeightsOf(ax - static_cast<float>(ix), ay - static_cast<float>(iy));
    // These collect the sums of Ix Ix, Ix Iy and Iy Iy over the window, the symmetric 2 x 2 matrix
    // of the displacement equations. It depends on the previous image alone and is built once per
    // point.
    int32x4_t s11 = vdupq_n_s32(0), s12 = vdupq_n_s32(0), s22 = vdupq_n_s32(0);
    // Columns from the window's start to the right edge of the level; it limits both the intensity
    // and the derivative loads.
    const int avail = s.prev.cols - ix;
    for (int y = 0; y < s.win_y; ++y) {
      const uint8_t* p0 = s.prev.data + (iy + y) * s.prev.step + ix;
      int16x8_t value[kHalves], gx[kHalves], gy[kHalves];
      // Blending also needs the row below, so a window of win_y rows reads win_y + 1 rows of the
      // level.
      InterpolateRow<kHalves>(p0, p0 + s.prev.step, avail, w, value);
      const int16_t* d0 = s.deriv + (iy + y) * s.deriv_step + 2 * ix;
      int16x8x2_t top_pairs[kHalves], bottom_pairs[kHalves];
      LoadPairs<kHalves>(d0, avail, top_pairs);
      LoadPairs<kHalves>(d0 + s.deriv_step, avail, bottom_pairs);
      InterpolateChannel<kHalves>(top_pairs, bottom_pairs, 0, w, gx);
      InterpolateChannel<kHalves>(top_pairs, bottom_pairs, 1, w, gy);
      for (int h = 0; h < kHalves; ++h) {
        // Masking has to follow interpolation, because the last lane of the blend is wrong. Once
        // cleared, it and the lanes past the width add nothing to these sums or to those of the
        // iterations.
        gx[h] = vandq_s16(gx[h], inside[h]);
        gy[h] = vandq_s16(gy[h], inside[h]);
        vst1q_s16(window.value[y] + 8 * h, value[h]);
        vst1q_s16(window.gx[y] + 8 * h, gx[h]);
        vst1q_s16(window.gy[y] + 8 * h, gy[h]);
        s11 = AddProducts(s11, gx[h], gx[h]);
        s12 = AddProducts(s12, gx[h], gy[h]);
        s22 = AddProducts(s22, gy[h], gy[h]);
      }
    }
    const float a11 = Total(s11) * kSumScale;
    const float a12 = Total(s12) * kSumScale;
    const float a22 = Total(s22) * kSumScale;
    float det = a11 * a22 - a12 * a12;
    // The smaller eigenvalue of the matrix, averaged over the window: the 2 in the divisor belongs
    // to the eigenvalue formula, the rest is the pixel count. For a11 = 6, a22 = 4, a12 = 0 and a
    // 5 x 5 window it is (10 - 2) / 50 = 0.16.
    const float min_eig = (a22 + a11 - sqrtf((a11 - a22) * (a11 - a22) + 4.0f * a12 * a12)) /
                          static_cast<float>(2 * s.win_x * s.win_y);
    // A patch with little texture, or with texture in one direction only, does not fix a
    // displacement. Leaving here also keeps the reciprocal below away from a determinant near
    // zero.
    if (min_eig < s.min_eig_threshold || det < FLT_EPSILON) {
      if (s.level == 0) status[i] = 0;
      continue;
    }
    det = 1.0f / det;
    float qx = np[0] - s.hx, qy = np[1] - s.hy;
    float prev_dx = 0, prev_dy = 0;
    for (int32_t j = 0; j < s.max_count; ++j) {
      const int jx = static_cast<int>(floorf(qx)), jy = static_cast<int>(floorf(qy));
      // Leaving the loop here keeps the position of the last finished iteration, or the starting
      // estimate if there was none.
      if (!PyrLKWindowInside(jx, jy, s.win_x, s.win_y, s.next.cols, s.next.rows)) {
        if (s.level == 0) status[i] = 0;
        break;
      }
      // The weights can be overwritten because the previous image's window is already stored
      // interpolated.
      w = PyrLKWeightsOf(qx - static_cast<float>(jx), qy - static_cast<float>(jy));
      int32x4_t s1 = vdupq_n_s32(0), s2 = vdupq_n_s32(0);
      for (int y = 0; y < s.win_y; ++y) {
        const uint8_t* n0 = s.next.data + (jy + y) * s.next.step + jx;
        int16x8_t value[kHalves];
        InterpolateRow<kHalves>(n0, n0 + s.next.step, s.next.cols - jx, w, value);
        for (int h = 0; h < kHalves; ++h) {
          // Columns past the width carry zero derivatives: their
          // differences add nothing.
          const int16x8_t diff = vsubq_s16(value[h], vld1q_s16(window.value[y] + 8 * h));
          s1 = AddProducts(s1, diff, vld1q_s16(window.gx[y] + 8 * h));
          s2 = AddProducts(s2, diff, vld1q_s16(window.gy[y] + 8 * h));
        }
      }
      const float b1 = Total(s1) * kSumScale;
      const float b2 = Total(s2) * kSumScale;
      // Solves the 2 x 2 system for the step that cancels the image difference, by Cramer's rule
      // with det already inverted. For a11 = 2, a22 = 4, a12 = 0, b1 = -1 and b2 = 0, the
      // determinant is 8 and the step is (0.5, 0).
      const float dx = (a12 * b2 - a22 * b1) * det;
      const float dy = (a12 * b1 - a11 * b2) * det;
      // The centre is written before the stopping tests, so every way out below leaves the latest
      // position in next_pts.
      np[0] = qx + dx + s.hx;
      np[1] = qy + dy + s.hy;
      // epsilon is compared with the squared length of the step: 0.0001 stops at steps of 0.01
      // pixel.
      if (dx * dx + dy * dy <= s.epsilon) break;
      // A step that nearly undoes the one before means the search swings between two positions,
      // and taking back half of it settles in the middle. After 0.3, a step of -0.295 sums to
      // 0.005 and triggers this. The first pass is excluded because its predecessor is only the
      // initial 0.
      if (j > 0 && fabs(static_cast<double>(dx) + prev_dx) < 0.01 &&
          fabs(static_cast<double>(dy) + prev_dy) < 0.01) {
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
}

}  // namespace pyrlk_arm

// Each output pixel is the rounded mean of a 2 x 2 block: 1, 2, 3 and 5 give (11 + 2) >> 2 = 3.
// The loops follow the size of dst, so src must hold twice as many rows and columns.
int32_t PyrLKTrackerArm::halveLevel(void* src, void* dst) {
  if (QVOP_Matrix_Read(src) != 0 || QVOP_Matrix_Write(dst) != 0) return -1;
  const uint8_t* in = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(src, 0, 0));
  uint8_t* out = static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0));
  if (in == nullptr || out == nullptr) return -1;
  const ptrdiff_t in_step = QVOP_Matrix_Step(src), out_step = QVOP_Matrix_Step(dst);
  const int rows = QVOP_Matrix_Rows(dst), cols = QVOP_Matrix_Cols(dst);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* a = in + 2 * y * in_step;
    const uint8_t* b = a + in_step;
    uint8_t* o = out + y * out_step;
    int x = 0;
    // Sixteen outputs use exactly 32 source columns of each row, so nothing past the blocks is
    // read. The scalar tail rounds the same way.
    for (; x + 16 <= cols; x += 16) {
      // Pairwise widening adds of each row, then both rows, rounded by 2.
      const uint16x8_t low =
          vaddq_u16(vpaddlq_u8(vld1q_u8(a + 2 * x)), vpaddlq_u8(vld1q_u8(b + 2 * x)));
      const uint16x8_t high =
          vaddq_u16(vpaddlq_u8(vld1q_u8(a + 2 * x + 16)), vpaddlq_u8(vld1q_u8(b + 2 * x + 16)));
      vst1q_u8(o + x, vcombine_u8(vrshrn_n_u16(low, 2), vrshrn_n_u16(high, 2)));
    }
    for (; x < cols; ++x)
      o[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
  }
  return 0;
}

// First half of the separable derivative: output 0 receives the vertical smoothing 3, 10, 3 and
// output 1 the difference of the row below and the row above. It works in steps of 16 columns, so
// the rows must have room for n rounded up to 16.
void ScharrColumnPass_arm(const RowFilterRowSet* inputs, const RowFilterRowSet* outputs, int32_t x,
                          int32_t y, int32_t n, void* /*user*/) {
  const uint8_t* up = inputs[0][y - 1];
  const uint8_t* centre = inputs[0][y];
  const uint8_t* down = inputs[0][y + 1];
  int16_t* s = reinterpret_cast<int16_t*>(outputs[0][y]);
  int16_t* v = reinterpret_cast<int16_t*>(outputs[1][y]);
  const uint8x8_t three = vdup_n_u8(3), ten = vdup_n_u8(10);
  for (int32_t c = x; c < x + n; c += 16) {
    const uint8x16_t a = vld1q_u8(up + c), b = vld1q_u8(centre + c), d = vld1q_u8(down + c);
    // 16 x 255 fits 16 bits: the sums are taken unsigned and stored signed.
    uint16x8_t low = vmull_u8(vget_low_u8(b), ten);
    low = vmlal_u8(low, vget_low_u8(a), three);
    low = vmlal_u8(low, vget_low_u8(d), three);
    uint16x8_t high = vmull_u8(vget_high_u8(b), ten);
    high = vmlal_u8(high, vget_high_u8(a), three);
    high = vmlal_u8(high, vget_high_u8(d), three);
    vst1q_s16(s + c, vreinterpretq_s16_u16(low));
    vst1q_s16(s + c + 8, vreinterpretq_s16_u16(high));
    // The unsigned difference wraps and is read back as signed, giving exact values from -255 to
    // 255.
    vst1q_s16(v + c, vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(d), vget_low_u8(a))));
    vst1q_s16(v + c + 8, vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(d), vget_high_u8(a))));
  }
}

// Second half: Ix is the horizontal difference of the smoothed plane, Iy the 3, 10, 3 smoothing of
// the vertical difference. Both stay within 16 x 255 = 4080 in size, the bound AddProducts relies
// on. It reads one column beyond each end of the range.
void ScharrRowPass_arm(const RowFilterRowSet* inputs, const RowFilterRowSet* outputs, int32_t x,
                       int32_t y, int32_t n, void* /*user*/) {
  const int16_t* s = reinterpret_cast<const int16_t*>(inputs[0][y]);
  const int16_t* v = reinterpret_cast<const int16_t*>(inputs[1][y]);
  int16_t* out = reinterpret_cast<int16_t*>(outputs[0][y]);
  for (int32_t c = x; c < x + n; c += 8) {
    int16x8x2_t pair;
    pair.val[0] = vsubq_s16(vld1q_s16(s + c + 1), vld1q_s16(s + c - 1));
    const int16x8_t sides = vaddq_s16(vld1q_s16(v + c - 1), vld1q_s16(v + c + 1));
    pair.val[1] = vmlaq_n_s16(vmulq_n_s16(sides, 3), vld1q_s16(v + c), 10);
    // Ix and Iy are interleaved, column c at elements 2c and 2c + 1, the layout LoadPairs takes
    // apart.
    vst2q_s16(out + 2 * c, pair);
  }
}

// Chains the two passes in one row engine, so the smoothed and differenced planes exist only as
// working rows between the stages. deriv receives four bytes per pixel, a pair of 16-bit values.
int32_t PyrLKTrackerArm::derivatives(void* image, void* deriv) {
  if (QVOP_Matrix_Read(image) != 0 || QVOP_Matrix_Write(deriv) != 0) return -1;
  const void* in[1] = {QVOP_Matrix_Ptr(image, 0, 0)};
  void* out[1] = {QVOP_Matrix_Ptr(deriv, 0, 0)};
  if (in[0] == nullptr || out[0] == nullptr) return -1;
  const int32_t in_step = QVOP_Matrix_Step(image), out_step = QVOP_Matrix_Step(deriv);
  RowFilterStageDesc stages[2];
  stages[0].callback = &ScharrColumnPass_arm;
  stages[0].granularity = 16;
  stages[1].callback = &ScharrRowPass_arm;
  stages[1].granularity = 16;
  // Filling the descriptions allocates memory; a failure is turned into the usual error code here.
  try {
    // The first stage reads bytes over three rows, the second 16-bit values over three columns.
    // The second stage has two inputs in the order of the first stage's outputs, smoothed plane
    // first; swapping them would mix up the derivatives.
    stages[0].inputs.push_back({1, 1, 3, 0, 1, ROW_BORDER_REPLICATE, nullptr});
    stages[0].output_element_sizes = {2, 2};
    stages[1].inputs.push_back({2, 3, 1, 1, 0, ROW_BORDER_REPLICATE, nullptr});
    stages[1].inputs.push_back({2, 3, 1, 1, 0, ROW_BORDER_REPLICATE, nullptr});
    stages[1].output_element_sizes = {4};
  } catch (const std::bad_alloc&) {
    return -1;
  }
  RowFilterEngine engine;
  engine.Create(stages, 2);
  return engine.Run(in, &in_step, 1, out, &out_step, 1, QVOP_Matrix_Cols(image),
                    QVOP_Matrix_Rows(image));
}

int32_t PyrLKTrackerArm::trackLevel(void* prev_level, void* next_level, void* deriv,
                                    const float* prev_pts, float* next_pts, int32_t count,
                                    uint8_t* status, float* err, int32_t level) {
  using namespace pyrlk_arm;
  pyrlk_arm::LevelStep step;
  step.win_x = m_params.winSizeX;
  step.win_y = m_params.winSizeY;
  // The test must come before TrackPoints, whose stack arrays hold no more than kMaxWindow rows of
  // kLanes columns.
  if (step.win_x >= kLanes || step.win_y >= kLanes)
    return PyrLKTracker::trackLevel(prev_level, next_level, deriv, prev_pts, next_pts, count,
                                    status, err, level);
  step.deriv = static_cast<const int16_t*>(QVOP_Matrix_Ptr(deriv, 0, 0));
  if (!ViewOf(prev_level, &step.prev) || !ViewOf(next_level, &step.next) || step.deriv == nullptr)
    return -1;
  // The matrix step is in bytes, while the derivative pointer moves in 16-bit elements.
  step.deriv_step = QVOP_Matrix_Step(deriv) / 2;
  // The integer division comes before the conversion, so the offset is whole: 2 for a width of 5
  // and 1 for a width of 4.
  step.hx = static_cast<float>((step.win_x - 1) / 2);
  step.hy = static_cast<float>((step.win_y - 1) / 2);
  // Takes full-size coordinates to this level: level 3 gives 1/8.
  step.scale = 1.0f / static_cast<float>(1 << level);
  // Only this level sets next_pts from prev_pts; the finer ones build on what it left there.
  step.top = level == static_cast<int32_t>(m_params.maxLevel);
  step.level = level;
  step.max_count = m_params.maxCount;
  step.epsilon = m_params.epsilon;
  step.min_eig_threshold = m_params.minEigThreshold;
  // A window up to 7 wide reads 8 columns per row: one vector.
  if (step.win_x < 8)
    TrackPoints<1>(step, prev_pts, next_pts, count, status);
  else
    TrackPoints<2>(step, prev_pts, next_pts, count, status);
  return 0;
}

int32_t AlgUtilsOpticalFlowPyrLK_arm(IAlgUtils& self, void* const* prev_img, void* const* next_img,
                                     void* prev_pts, void* next_pts, void* status, void* err,
                                     const qvivs_alg_utils_opticalflow_pyrlk_param_tag* ctrl) {
  // The tracker lives for this call only, and the result of calc is returned unchanged.
  PyrLKTrackerArm tracker(UnitOf(self), *ctrl);
  return tracker.calc(prev_img, next_img, prev_pts, next_pts, status, err);
}

}  // namespace algutils
