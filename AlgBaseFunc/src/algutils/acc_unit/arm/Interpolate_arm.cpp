// Tensor interpolation of the NEON unit (see Interpolate_arm.h).
#include "algutils/Interpolate_arm.h"

#include <math.h>
#include <stddef.h>
#include <stdlib.h>

#include <algorithm>

#include "alg_module_log.h"
#include "algutils/Interpolate_c.h"
#include "algutils/element_access.h"
#include "algutils/interpolate_common.h"
#include "qv_neon.h"
#include "qvop_matrix.h"

namespace algutils {

namespace interpolate_arm {

using namespace interpolate_common;

// Resizes the two inner dimensions of four-dimensional float tensors by nearest or bilinear
// interpolation. InterPolate_arm checks all pairs first, then ResizePair handles them one by one:
// it copies tensors of equal size, or else builds index and weight tables per output row and
// column and passes them to Nearest or Bilinear. The tables are computed once and reused for each
// batch entry and channel, so the inner loops only look up and blend. Pairs whose elements are not
// packed floats go to InterPolate_c.
const char kInterpolateArmFile[] = "AlgBaseFunc/src/algutils/acc_unit/arm/Interpolate_arm";

// Upper (left) tap and its weight; a side of 1 takes its only sample twice.
void BilinearTap(int k, float s, bool plain_coordinates, int in, int32_t& i0, float& w0) {
  // Without plain coordinates, pixel centres are aligned: k = 3 and s = 0.5 give 3.5 * 0.5 - 0.5 =
  // 1.25, so i0 = 1 and w0 = 0.75.
  float c = plain_coordinates
                ? static_cast<float>(k) * s
                : static_cast<float>(fma(static_cast<double>(k) + 0.5, static_cast<double>(s), -0.5));
  // The negated comparison also turns a NaN into 0, so the cast to an index below stays defined.
  if (!(c > 0.0f)) c = 0.0f;
  const float last = static_cast<float>(in - 1);
  if (!(c < last)) c = last;
  i0 = static_cast<int32_t>(c);
  // Leaves room for the second tap at i0 + 1. With in = 4, a position clamped to 3 gets i0 = 2 and
  // w0 = 0, so sample 3 has the full weight.
  if (i0 >= in - 1) i0 = std::max(in - 2, 0);
  w0 = 1.0f - (c - static_cast<float>(i0));
  if (in == 1) w0 = 1.0f;
}

// rows and cols hold a source index for each output row and column. Steps are in bytes, but
// columns are indexed as floats, which is why ResizePair insists on an element step of 4.
void Nearest(const Tensor4& s, const Tensor4& d, const int32_t* rows, const int32_t* cols,
             int out_h, int out_w) {
  for (int n = 0; n < s.size[0]; ++n)
    for (int c = 0; c < s.size[1]; ++c)
      for (int y = 0; y < out_h; ++y) {
        const float* in = reinterpret_cast<const float*>(s.base + n * s.step[0] + c * s.step[1] +
                                                         rows[y] * s.step[2]);
        float* out = reinterpret_cast<float*>(d.base + n * d.step[0] + c * d.step[1] +
                                              y * d.step[2]);
        int x = 0;
        for (; x + 2 <= out_w; x += 2) {
          const float a = in[cols[x]];
          const float b = in[cols[x + 1]];
          out[x] = a;
          out[x + 1] = b;
        }
        if (x < out_w) out[x] = in[cols[x]];
      }
}

// The source rows are brought in ahead of the gathers; a prefetch, not a
// load, so that nothing past the tensor is read.
inline void TouchRow(const uint8_t* row, ptrdiff_t step) {
  // At most five 64-byte lines are requested: a step of 1000 gives offsets 0 to 256, a step of 100
  // just the first line.
  const ptrdiff_t limit = std::min<ptrdiff_t>(step / 64 * 64, 320);
  __builtin_prefetch(row);
  for (ptrdiff_t o = 64; o < limit; o += 64) __builtin_prefetch(row + o);
}

// Borrowed pointers into the one block ResizePair allocates and frees. y0 and wy are indexed by
// output row, the others by output column; the weights belong to the upper and left taps.
struct BilinearTables {
  const int32_t* y0;
  const float* wy;
  const int32_t* x0;
  const int32_t* x1;
  const float* wx;
};

// Blends vertically first, into a left and a right value, then horizontally. The lower and right
// taps get one minus the stored weight.
void Bilinear(const Tensor4& s, const Tensor4& d, const BilinearTables& t, int out_h, int out_w) {
  const int in_h = s.size[2];
  const int vector_w = out_w / 4 * 4;
  const float32x4_t one = vdupq_n_f32(1.0f);
  for (int n = 0; n < s.size[0]; ++n)
    for (int c = 0; c < s.size[1]; ++c)
      for (int y = 0; y < out_h; ++y) {
        const uint8_t* plane = s.base + n * s.step[0] + c * s.step[1];
        const float* top = reinterpret_cast<const float*>(plane + t.y0[y] * s.step[2]);
        // A source one row high has no row below, so both taps use the same one.
        const float* bottom = in_h > 1 ? reinterpret_cast<const float*>(
                                             plane + (t.y0[y] + 1) * s.step[2])
                                       : top;
        TouchRow(reinterpret_cast<const uint8_t*>(top), s.step[2]);
        TouchRow(reinterpret_cast<const uint8_t*>(bottom), s.step[2]);
        float* out = reinterpret_cast<float*>(d.base + n * d.step[0] + c * d.step[1] +
                                              y * d.step[2]);
        const float u = t.wy[y];
        const float iu = 1.0f - u;
        const float32x4_t vu = vdupq_n_f32(u);
        const float32x4_t viu = vdupq_n_f32(iu);
        int x = 0;
        for (; x < vector_w; x += 4) {
          // The four columns of a vector can lie anywhere in the row, so the taps are collected
          // one at a time before loading.
          float tl[4], tr[4], bl[4], br[4];
          for (int l = 0; l < 4; ++l) {
            tl[l] = top[t.x0[x + l]];
            tr[l] = top[t.x1[x + l]];
            bl[l] = bottom[t.x0[x + l]];
            br[l] = bottom[t.x1[x + l]];
          }
          const float32x4_t left = vmlaq_f32(vmulq_f32(vld1q_f32(tl), vu), vld1q_f32(bl), viu);
          const float32x4_t right = vmlaq_f32(vmulq_f32(vld1q_f32(tr), vu), vld1q_f32(br), viu);
          const float32x4_t v = vld1q_f32(t.wx + x);
          const float32x4_t iv = vsubq_f32(one, v);
          vst1q_f32(out + x, vmlaq_f32(vmulq_f32(left, v), right, iv));
        }
        // The up to three columns left over are done singly, so nothing is stored past out_w.
        for (; x < out_w; ++x) {
          const float v = t.wx[x];
          const float left = fmaf(u, top[t.x0[x]], iu * bottom[t.x0[x]]);
          const float right = fmaf(u, top[t.x1[x]], iu * bottom[t.x1[x]]);
          out[x] = fmaf(v, left, (1.0f - v) * right);
        }
      }
}

// Entries of a table part, rounded up to whole vectors.
inline size_t Ceil4(int n) { return (static_cast<size_t>(n) + 3) / 4 * 4; }

// 0 written; 1 for the plain kernel; -1 failure.
int ResizePair(void* src, void* dst, const qvivs_alg_utils_interpolate_param_tag& p) {
  // Both accesses must be declared successfully before the tensors are described.
  if (QVOP_Matrix_Read(src) != 0 || QVOP_Matrix_Write(dst) != 0) return -1;
  Tensor4 s;
  Tensor4 d;
  if (!Describe(src, s) || !Describe(dst, d)) return -1;
  int out_h = 0;
  int out_w = 0;
  OutputSize(src, p, out_h, out_w);
  const int in_h = s.size[2];
  const int in_w = s.size[3];
  // Comes before the check of the method, so equal sizes are copied whatever method is asked for.
  if (out_h == in_h && out_w == in_w) {
    CopyAll(s, d);
    return 0;
  }
  if (p.interp_method != QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR &&
      p.interp_method != QVIVS_ALG_UTILS_INTERP_MODE_NEAREST) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kInterpolateArmFile, "InterPolate",
               "not suuport type:%d \n", p.interp_method);
    return -1;
  }
  if (out_h <= 0 || out_w <= 0 || s.size[0] <= 0 || s.size[1] <= 0) return 0;
  // Both kernels index a row as an array of floats, which needs elements 4 bytes apart in source
  // and destination. The 1 makes the caller use the plain kernel.
  if (s.step[3] != 4 || d.step[3] != 4) return 1;
  const float sy = ScaleFactor(in_h, out_h, p.align_corners);
  const float sx = ScaleFactor(in_w, out_w, p.align_corners);
  const size_t rows = Ceil4(out_h);
  const size_t cols = Ceil4(out_w);
  if (p.interp_method == QVIVS_ALG_UTILS_INTERP_MODE_NEAREST) {
    // One block for both tables; the column part starts after the padded row part.
    int32_t* table = static_cast<int32_t*>(calloc(rows + cols, sizeof(int32_t)));
    if (table == nullptr) return -1;
    int32_t* row = table;
    int32_t* col = table + rows;
    for (int k = 0; k < out_h; ++k) row[k] = NearestIndex(k, sy, p.align_corners, in_h);
    for (int k = 0; k < out_w; ++k) col[k] = NearestIndex(k, sx, p.align_corners, in_w);
    Nearest(s, d, row, col, out_h, out_w);
    free(table);
    return 0;
  }
  // Upper rows and their weights, left columns, right columns and weights
  // (element indices: the rows are float arrays).
  void* table = calloc(2 * rows + 3 * cols, 4);
  if (table == nullptr) return -1;
  // Five parts of 4-byte entries share the block. For an output of 5 by 7 both counts round up to
  // 8, so the parts start at entries 0, 8, 16, 24 and 32 of 40. The order and the sizes must match
  // the calloc above.
  int32_t* y0 = static_cast<int32_t*>(table);
  float* wy = reinterpret_cast<float*>(y0 + rows);
  int32_t* x0 = reinterpret_cast<int32_t*>(wy + rows);
  int32_t* x1 = x0 + cols;
  float* wx = reinterpret_cast<float*>(x1 + cols);
  // Either setting drops the half-pixel offset in BilinearTap.
  const bool plain_coordinates = p.align_corners != 0 || p.align_mode != 0;
  for (int k = 0; k < out_h; ++k) BilinearTap(k, sy, plain_coordinates, in_h, y0[k], wy[k]);
  for (int k = 0; k < out_w; ++k) {
    BilinearTap(k, sx, plain_coordinates, in_w, x0[k], wx[k]);
    // x0 is at most in_w - 2 here, so the right tap stays in the row; a single column serves as
    // both taps.
    x1[k] = in_w > 1 ? x0[k] + 1 : 0;
  }
  Bilinear(s, d, BilinearTables{y0, wy, x0, x1, wx}, out_h, out_w);
  free(table);
  return 0;
}

}  // namespace interpolate_arm

// Returns -2 before anything is written if a pair does not fit. A later failure returns -1 at
// once, with the pairs before it already written.
int32_t InterPolate_arm(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                        const qvivs_alg_utils_interpolate_param_tag* interpolate_param) {
  for (uint32_t i = 0; i < num; ++i)
    if (!interpolate_common::Fits(src[i], dst[i], *interpolate_param, interpolate_arm::kInterpolateArmFile)) return -2;
  for (uint32_t i = 0; i < num; ++i) {
    const int ret = interpolate_arm::ResizePair(src[i], dst[i], *interpolate_param);
    if (ret < 0) return -1;
    // Passes just this pair on, as a list of one; the loop then carries on with the next.
    if (ret == 1 && InterPolate_c(self, &src[i], 1, &dst[i], interpolate_param) < 0) return -1;
  }
  return 0;
}

}  // namespace algutils
