// Dilation and erosion on the NEON unit (see DilateErode_arm.h).
#include "algutils/DilateErode_arm.h"

#include <stddef.h>
#include <stdint.h>

#include <string.h>

#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/DilateErode_three.h"
#include "algutils/algutils_kernels.h"
#include "qv_neon.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {

namespace dilate_erode_arm {

constexpr int32_t kBlock = 64;
// The horizontal stage shifts whole vectors: at most 14 columns on each
// side of the anchor come from one neighbouring vector.
constexpr int32_t kMaxWindow = 15;

struct MaxOp {
  static uint8x16_t Apply(uint8x16_t a, uint8x16_t b) { return vmaxq_u8(a, b); }
  static uint8_t One(uint8_t a, uint8_t b) { return a > b ? a : b; }
};
struct MinOp {
  static uint8x16_t Apply(uint8x16_t a, uint8x16_t b) { return vminq_u8(a, b); }
  static uint8_t One(uint8_t a, uint8_t b) { return a < b ? a : b; }
};

// acc combined with `cur` shifted right by S .. reach bytes, the bytes that
// enter coming from `before` (columns left of the vector).
template <class Op, int S>
inline uint8x16_t FromLeft(uint8x16_t before, uint8x16_t cur, uint8x16_t acc, int32_t reach) {
  if constexpr (S >= kMaxWindow) {
    return acc;
  } else {
    if (reach < S) return acc;
    return FromLeft<Op, S + 1>(before, cur, Op::Apply(acc, vextq_u8(before, cur, 16 - S)), reach);
  }
}

// acc combined with `cur` shifted left by S .. reach bytes, the bytes that
// enter coming from `after` (columns right of the vector).
template <class Op, int S>
inline uint8x16_t FromRight(uint8x16_t cur, uint8x16_t after, uint8x16_t acc, int32_t reach) {
  if constexpr (S >= kMaxWindow) {
    return acc;
  } else {
    if (reach < S) return acc;
    return FromRight<Op, S + 1>(cur, after, Op::Apply(acc, vextq_u8(cur, after, S)), reach);
  }
}

// The extreme over `count` rows of the 64 columns from c, stored at `to`:
// four vectors a step keep the loads in flight.
template <class Op, class Rows>
inline void ColumnBlock(const Rows& rows, int32_t count, int32_t c, uint8_t* to) {
  const uint8_t* from = rows[0] + c;
  uint8x16_t a0 = vld1q_u8(from), a1 = vld1q_u8(from + 16);
  uint8x16_t a2 = vld1q_u8(from + 32), a3 = vld1q_u8(from + 48);
  for (int32_t k = 1; k < count; ++k) {
    from = rows[k] + c;
    a0 = Op::Apply(a0, vld1q_u8(from));
    a1 = Op::Apply(a1, vld1q_u8(from + 16));
    a2 = Op::Apply(a2, vld1q_u8(from + 32));
    a3 = Op::Apply(a3, vld1q_u8(from + 48));
  }
  vst1q_u8(to, a0);
  vst1q_u8(to + 16, a1);
  vst1q_u8(to + 32, a2);
  vst1q_u8(to + 48, a3);
}

template <class Op>
void ColumnPass(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x, int32_t y,
                int32_t n, void* user) {
  const DilateErodeWindow& w = *static_cast<const DilateErodeWindow*>(user);
  const RowFilterRowSet rows = in[0] + (y - w.anchor);
  uint8_t* to = out[0][y];
  for (int32_t c = x; c < x + n; c += kBlock) ColumnBlock<Op>(rows, w.size, c, to + c);
}

template <class Op>
void RowPass(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x, int32_t y, int32_t n,
             void* user) {
  const DilateErodeWindow& w = *static_cast<const DilateErodeWindow*>(user);
  const int32_t left = w.anchor, right = w.size - 1 - w.anchor;
  const uint8_t* row = in[0][y];
  uint8_t* to = out[0][y];
  for (int32_t c = x; c < x + n; c += kBlock) {
    const uint8_t* from = row + c;
    uint8x16_t v[6];
    for (int k = 0; k < 4; ++k) v[k + 1] = vld1q_u8(from + 16 * k);
    // The neighbours are read only where the window reaches them.
    v[0] = left > 0 ? vld1q_u8(from - 16) : v[1];
    v[5] = right > 0 ? vld1q_u8(from + kBlock) : v[4];
    for (int k = 1; k <= 4; ++k) {
      uint8x16_t acc = FromLeft<Op, 1>(v[k - 1], v[k], v[k], left);
      acc = FromRight<Op, 1>(v[k], v[k + 1], acc, right);
      vst1q_u8(to + c + 16 * (k - 1), acc);
    }
  }
}

struct NeonOps {
  using V = uint8x16_t;
  static constexpr int kLanes = 16;
  static V Load(const uint8_t* at) { return vld1q_u8(at); }
  static void Store(uint8_t* at, V v) { vst1q_u8(at, v); }
  static V Min(V a, V b) { return vminq_u8(a, b); }
  static V Max(V a, V b) { return vmaxq_u8(a, b); }
  template <int N>
  static V Shift(V a, V b) {
    return vextq_u8(a, b, N);
  }
};

// A mask selects the full rectangle when every byte is 1 or 255; anything
// else is left to the plain unit.
bool MaskIsFullRectangle(const qvivs_alg_utils_dilate_erode_param_tag& ctrl) {
  if (ctrl.mask == nullptr) return true;
  const int32_t bytes = ctrl.kernel_x * ctrl.kernel_y;
  for (int32_t i = 0; i < bytes; ++i)
    if (ctrl.mask[i] != 1 && ctrl.mask[i] != 255) return false;
  return true;
}

struct Pair {
  const uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  int32_t src_step = 0, dst_step = 0;
  int32_t rows = 0, cols = 0;
};

// Whether this unit can run the pair: 8U with dense columns on both sides
// and a destination apart from the source, which the engine reads after
// destination rows are written.
bool Servable(void* src, void* dst, Pair* pair) {
  if (QVOP_Matrix_Type(src) != QVOP_MATRIX_8U || QVOP_Matrix_Type(dst) != QVOP_MATRIX_8U)
    return false;
  pair->rows = QVOP_Matrix_Rows(src);
  pair->cols = QVOP_Matrix_Cols(src);
  pair->src_step = QVOP_Matrix_Step(src);
  pair->dst_step = QVOP_Matrix_Step(dst);
  if (pair->rows < 1 || pair->cols < 1 || QVOP_Matrix_Rows(dst) != pair->rows ||
      QVOP_Matrix_Cols(dst) != pair->cols || pair->src_step < pair->cols ||
      pair->dst_step < pair->cols)
    return false;
  pair->src = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(src, 0, 0));
  pair->dst = static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0));
  if (pair->src == nullptr || pair->dst == nullptr) return false;
  const uintptr_t s = reinterpret_cast<uintptr_t>(pair->src);
  const uintptr_t d = reinterpret_cast<uintptr_t>(pair->dst);
  const uintptr_t s_end = s + static_cast<uintptr_t>(pair->src_step) * (pair->rows - 1) +
                          static_cast<uintptr_t>(pair->cols);
  const uintptr_t d_end = d + static_cast<uintptr_t>(pair->dst_step) * (pair->rows - 1) +
                          static_cast<uintptr_t>(pair->cols);
  return d_end <= s || s_end <= d;
}

// The working rows of one pair in the unit's scratch: the vertical result
// with border bytes around it (16 before, the row rounded up to whole
// blocks plus one block after), then one output row of whole blocks.
struct WorkRows {
  int32_t cols = 0, blocks = 0;
  explicit WorkRows(int32_t c) : cols(c), blocks((c + kBlock - 1) / kBlock * kBlock) {}
  uint64_t Bytes() const { return static_cast<uint64_t>(16 + blocks + kBlock) + blocks; }
};

// The window over rows, then over columns, row by row through `work`.
// Rows and columns outside the image hold the border value, which never
// wins.
template <class Op>
void FilterPair(const Pair& pair, const DilateErodeWindow& vertical,
                const DilateErodeWindow& horizontal, uint8_t border, uint8_t* work) {
  const WorkRows rows(pair.cols);
  uint8_t* mid = work + 16;
  uint8_t* out = work + 16 + rows.blocks + kBlock;
  for (int32_t c = 0; c < 16; ++c) work[c] = border;
  for (int32_t c = pair.cols; c < rows.blocks + kBlock; ++c) mid[c] = border;
  uint8_t* mid_rows[1] = {mid};
  uint8_t* out_rows[1] = {out};
  const RowFilterRowSet in_set = mid_rows;
  const RowFilterRowSet out_set = out_rows;
  for (int32_t y = 0; y < pair.rows; ++y) {
    // Rows past an edge repeat the edge row, which is in the window anyway.
    const uint8_t* window[kMaxWindow];
    for (int32_t k = 0; k < vertical.size; ++k) {
      int32_t r = y - vertical.anchor + k;
      r = r < 0 ? 0 : r > pair.rows - 1 ? pair.rows - 1 : r;
      window[k] = pair.src + static_cast<ptrdiff_t>(r) * pair.src_step;
    }
    int32_t c = 0;
    for (; c + kBlock <= pair.cols; c += kBlock) ColumnBlock<Op>(window, vertical.size, c, mid + c);
    for (; c + 16 <= pair.cols; c += 16) {
      uint8x16_t acc = vld1q_u8(window[0] + c);
      for (int32_t k = 1; k < vertical.size; ++k) acc = Op::Apply(acc, vld1q_u8(window[k] + c));
      vst1q_u8(mid + c, acc);
    }
    for (; c < pair.cols; ++c) {
      uint8_t acc = window[0][c];
      for (int32_t k = 1; k < vertical.size; ++k) acc = Op::One(acc, window[k][c]);
      mid[c] = acc;
    }
    RowPass<Op>(&in_set, &out_set, 0, 0, rows.blocks,
                const_cast<DilateErodeWindow*>(&horizontal));
    memcpy(pair.dst + static_cast<ptrdiff_t>(y) * pair.dst_step, out,
           static_cast<size_t>(pair.cols));
  }
}

}  // namespace dilate_erode_arm

void dilate_col_max_neon(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x,
                         int32_t y, int32_t n, void* user) {
  dilate_erode_arm::ColumnPass<dilate_erode_arm::MaxOp>(in, out, x, y, n, user);
}

void dilate_row_max_neon(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x,
                         int32_t y, int32_t n, void* user) {
  dilate_erode_arm::RowPass<dilate_erode_arm::MaxOp>(in, out, x, y, n, user);
}

void erode_col_min_neon(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x, int32_t y,
                        int32_t n, void* user) {
  dilate_erode_arm::ColumnPass<dilate_erode_arm::MinOp>(in, out, x, y, n, user);
}

void erode_row_min_neon(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x, int32_t y,
                        int32_t n, void* user) {
  dilate_erode_arm::RowPass<dilate_erode_arm::MinOp>(in, out, x, y, n, user);
}

int32_t DilateErode_arm(IAlgUtils& self, const void* src, uint32_t num, void* dst,
                        const qvivs_alg_utils_dilate_erode_param_tag* ctrl, int32_t dilate) {
  using namespace dilate_erode_arm;
  const int32_t kx = ctrl->kernel_x, ky = ctrl->kernel_y;
  if (kx < 1 || kx > kMaxWindow || ky < 1 || ky > kMaxWindow) return -1;
  if (!MaskIsFullRectangle(*ctrl)) return -1;
  DilateErodeWindow vertical{ky, ctrl->point_y >= 0 ? ctrl->point_y : ky / 2};
  DilateErodeWindow horizontal{kx, ctrl->point_x >= 0 ? ctrl->point_x : kx / 2};
  if (vertical.anchor >= ky || horizontal.anchor >= kx) return -1;

  void* const* sources = static_cast<void* const*>(const_cast<void*>(src));
  void* const* destinations = static_cast<void* const*>(dst);
  // Every pair is checked and declared before any is written, so a refusal
  // leaves all of them to the next unit untouched.
  for (uint32_t i = 0; i < num; ++i) {
    Pair pair;
    if (!Servable(sources[i], destinations[i], &pair)) return -1;
    if (QVOP_Matrix_Read(sources[i]) != 0 || QVOP_Matrix_Write(destinations[i]) != 0) return -1;
  }

  // Outside the image: the value that never wins.
  const uint8_t border = dilate != 0 ? 0 : 255;
  // The working rows of the widest pair, from the unit's scratch (kept
  // between calls), had before anything is written.
  int32_t widest = 0;
  for (uint32_t i = 0; i < num; ++i) {
    Pair pair;
    Servable(sources[i], destinations[i], &pair);
    if (!(kx == 3 && ky == 3 && pair.cols >= NeonOps::kLanes + 2) && pair.cols > widest)
      widest = pair.cols;
  }
  uint8_t* work = nullptr;
  if (widest > 0) {
    work = static_cast<uint8_t*>(scratch_work(UnitOf(self), WorkRows(widest).Bytes()));
    if (work == nullptr) return -1;
  }

  for (uint32_t i = 0; i < num; ++i) {
    Pair pair;
    Servable(sources[i], destinations[i], &pair);
    // The full 3 x 3 window on rows of two vectors and more: two passes in
    // registers without the engine (the constant border never wins, so
    // leaving outside positions out gives the same bytes).
    if (kx == 3 && ky == 3 && pair.cols >= NeonOps::kLanes + 2) {
      if (dilate != 0)
        morph_three::Three<NeonOps, true>::Scan(pair.src, pair.src_step, pair.dst, pair.dst_step,
                                                pair.rows, pair.cols, horizontal.anchor,
                                                vertical.anchor);
      else
        morph_three::Three<NeonOps, false>::Scan(pair.src, pair.src_step, pair.dst, pair.dst_step,
                                                 pair.rows, pair.cols, horizontal.anchor,
                                                 vertical.anchor);
      continue;
    }
    if (dilate != 0)
      FilterPair<MaxOp>(pair, vertical, horizontal, border, work);
    else
      FilterPair<MinOp>(pair, vertical, horizontal, border, work);
  }
  return 0;
}

}  // namespace algutils
