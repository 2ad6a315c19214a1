// Median filter of the NEON unit (see MedianBlur_arm.h).
#include "algutils/MedianBlur_arm.h"

#include <stddef.h>

#include <new>
#include <vector>

#include "algutils/MedianBlur_c.h"
#include "algutils/MedianBlur_columns.h"
#include "algutils/algutils_kernels.h"
#include "algutils/matrix_layout.h"
#include "qv_neon.h"
#include "qvop_matrix.h"

namespace algutils {

namespace median_arm {

struct BytesOps {
  using T = uint8_t;
  using V = uint8x16_t;
  static constexpr int kLanes = 16;
  static V Load(const T* at) { return vld1q_u8(at); }
  static void Store(T* at, V v) { vst1q_u8(at, v); }
  static V Min(V a, V b) { return vminq_u8(a, b); }
  static V Max(V a, V b) { return vmaxq_u8(a, b); }
  template <int kShift>
  static V Ext(V a, V b) {
    return vextq_u8(a, b, kShift);
  }
};

struct FloatOps {
  using T = float;
  using V = float32x4_t;
  static constexpr int kLanes = 4;
  static V Load(const T* at) { return vld1q_f32(at); }
  static void Store(T* at, V v) { vst1q_f32(at, v); }
  static V Min(V a, V b) { return vminq_f32(a, b); }
  static V Max(V a, V b) { return vmaxq_f32(a, b); }
  template <int kShift>
  static V Ext(V a, V b) {
    return vextq_f32(a, b, kShift);
  }
};

template <class Ops>
inline void Exchange(typename Ops::V& a, typename Ops::V& b) {
  const typename Ops::V low = Ops::Min(a, b);
  b = Ops::Max(a, b);
  a = low;
}

// Ascending by an exchange network of n (n - 1) / 2 pairs.
template <class Ops, int kN>
inline void Sort(typename Ops::V* a) {
  for (int i = 0; i < kN; ++i)
    for (int j = kN - 1; j > i; --j) Exchange<Ops>(a[j - 1], a[j]);
}

// Lanes of the columns d away from those of `cur` (|d| <= 3), from the
// vectors before and after it.
template <class Ops>
inline typename Ops::V Neighbour(int d, typename Ops::V prev, typename Ops::V cur,
                                 typename Ops::V next) {
  constexpr int G = Ops::kLanes;
  switch (d) {
    case -3:
      return Ops::template Ext<G - 3>(prev, cur);
    case -2:
      return Ops::template Ext<G - 2>(prev, cur);
    case -1:
      return Ops::template Ext<G - 1>(prev, cur);
    case 1:
      return Ops::template Ext<1>(cur, next);
    case 2:
      return Ops::template Ext<2>(cur, next);
    case 3:
      return Ops::template Ext<3>(cur, next);
    default:
      return cur;
  }
}

// Whether the element of rank i in its column and rank j among the k
// column-sorted neighbours can still be the median: a matrix sorted along
// both axes holds at least (i + 1)(j + 1) values not above it and
// (k - i)(k - j) not below it.
constexpr bool Candidate(int k, int i, int j) {
  return (i + 1) * (j + 1) <= (k * k + 1) / 2 && (k - i) * (k - j) <= (k * k + 1) / 2;
}

constexpr int CandidateCount(int k) {
  int count = 0;
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < k; ++j) count += Candidate(k, i, j) ? 1 : 0;
  return count;
}

// The median of n (odd) vectors lane by lane: the smallest and largest of
// a working set of (n + 3) / 2 cannot be the median; both leave, the next
// value joins, until one is left. `a` is overwritten.
template <class Ops, int kN>
inline typename Ops::V Median(typename Ops::V* a) {
  int lo = 0, hi = (kN - 1) / 2 + 1, next = hi + 1;
  while (true) {
    for (int t = lo + 1; t <= hi; ++t) Exchange<Ops>(a[lo], a[t]);
    if (++lo == hi) return a[lo];
    for (int t = lo; t < hi; ++t) Exchange<Ops>(a[t], a[hi]);
    if (next < kN)
      a[hi] = a[next++];
    else
      --hi;
    if (lo == hi) return a[lo];
  }
}

// Each of the k rows of the window at column `at`, sorted down the column.
template <class Ops, int K>
inline void SortedColumns(const typename Ops::T* const* rows, ptrdiff_t at,
                          typename Ops::V* sorted) {
  for (int r = 0; r < K; ++r) sorted[r] = Ops::Load(rows[r] + at);
  Sort<Ops, K>(sorted);
}

template <class Ops, int K>
void MedianRow(const RowFilterRowSet* inputs, const RowFilterRowSet* outputs, int32_t x, int32_t y,
               int32_t n) {
  using T = typename Ops::T;
  using V = typename Ops::V;
  constexpr int G = Ops::kLanes, H = K / 2;
  const T* rows[K];
  for (int r = 0; r < K; ++r) rows[r] = reinterpret_cast<const T*>(inputs[0][y - H + r]);
  T* out = reinterpret_cast<T*>(outputs[0][y]);
  // Column sorts are made once per vector and shared by the outputs that
  // read them.
  V prev[K], cur[K], next[K];
  SortedColumns<Ops, K>(rows, x - G, prev);
  SortedColumns<Ops, K>(rows, x, cur);
  for (int32_t c = x; c < x + n; c += G) {
    SortedColumns<Ops, K>(rows, c + G, next);
    V candidates[CandidateCount(K)];
    int count = 0;
    for (int i = 0; i < K; ++i) {
      V rank[K];
      for (int j = 0; j < K; ++j) rank[j] = Neighbour<Ops>(j - H, prev[i], cur[i], next[i]);
      Sort<Ops, K>(rank);
      for (int j = 0; j < K; ++j)
        if (Candidate(K, i, j)) candidates[count++] = rank[j];
    }
    Ops::Store(out + c, Median<Ops, CandidateCount(K)>(candidates));
    for (int r = 0; r < K; ++r) {
      prev[r] = cur[r];
      cur[r] = next[r];
    }
  }
}

struct SplitBytesOps : BytesOps {
  static void LoadSplit(const uint8_t* at, uint8x16_t* even, uint8x16_t* odd) {
    const uint8x16x2_t both = vld2q_u8(at);
    *even = both.val[0];
    *odd = both.val[1];
  }
  static void StoreJoined(uint8_t* at, uint8x16_t even, uint8x16_t odd) {
    uint8x16x2_t both;
    both.val[0] = even;
    both.val[1] = odd;
    vst2q_u8(at, both);
  }
};

// 8U rows of at least two vectors of outputs through sorted columns (see
// MedianBlur_columns.h); shorter ones through MedianRow.
template <int K>
void MedianRowBytes(const RowFilterRowSet* inputs, const RowFilterRowSet* outputs, int32_t x,
                    int32_t y, int32_t n) {
  if (n < 2 * SplitBytesOps::kLanes) {
    MedianRow<BytesOps, K>(inputs, outputs, x, y, n);
    return;
  }
  const uint8_t* rows[K];
  for (int r = 0; r < K; ++r) rows[r] = inputs[0][y - K / 2 + r] + x - K / 2;
  median_columns::Filter<SplitBytesOps, K> filter;
  filter.Row(rows, outputs[0][y] + x, n);
}

// The pair's planes, when its type is served here.
struct MedianPair {
  const uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  int32_t src_step = 0, dst_step = 0;
  int32_t rows = 0, cols = 0;
  int32_t element = 0;
};

}  // namespace median_arm

void medianblur_3x3_u8(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x, int32_t y,
                       int32_t n, void* /*user*/) {
  median_arm::MedianRow<median_arm::BytesOps, 3>(in, out, x, y, n);
}
void medianblur_5x5_u8(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x, int32_t y,
                       int32_t n, void* /*user*/) {
  median_arm::MedianRowBytes<5>(in, out, x, y, n);
}
void medianblur_7x7_u8(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x, int32_t y,
                       int32_t n, void* /*user*/) {
  median_arm::MedianRowBytes<7>(in, out, x, y, n);
}
void medianblur_3x3_f32(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x, int32_t y,
                        int32_t n, void* /*user*/) {
  median_arm::MedianRow<median_arm::FloatOps, 3>(in, out, x, y, n);
}
void medianblur_5x5_f32(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x, int32_t y,
                        int32_t n, void* /*user*/) {
  median_arm::MedianRow<median_arm::FloatOps, 5>(in, out, x, y, n);
}
void medianblur_7x7_f32(const RowFilterRowSet* in, const RowFilterRowSet* out, int32_t x, int32_t y,
                        int32_t n, void* /*user*/) {
  median_arm::MedianRow<median_arm::FloatOps, 7>(in, out, x, y, n);
}

int32_t MedianBlur_arm(IAlgUtils& self, const void* src, uint32_t num, void* dst,
                       const qvivs_alg_utils_medianblur_param_tag* ctrl) {
  const int32_t k = ctrl->kernel_x;
  const bool served = ctrl->templates == nullptr && ctrl->kernel_y == k &&
                      (k == 3 || k == 5 || k == 7) &&
                      (ctrl->point_x < 0 || ctrl->point_x == k / 2) &&
                      (ctrl->point_y < 0 || ctrl->point_y == k / 2);
  if (!served) return MedianBlur_c(self, src, num, dst, ctrl);
  static const RowFilterStageFn kBytes[] = {&medianblur_3x3_u8, &medianblur_5x5_u8,
                                            &medianblur_7x7_u8};
  static const RowFilterStageFn kFloats[] = {&medianblur_3x3_f32, &medianblur_5x5_f32,
                                             &medianblur_7x7_f32};
  void* const* sources = static_cast<void* const*>(const_cast<void*>(src));
  void* const* destinations = static_cast<void* const*>(dst);
  int32_t result = 0;
  std::vector<void*> left_src, left_dst;
  for (uint32_t i = 0; i < num; ++i) {
    const int type = QVOP_Matrix_Type(sources[i]);
    if (type != QVOP_MATRIX_8U && type != QVOP_MATRIX_32F) {
      left_src.push_back(sources[i]);
      left_dst.push_back(destinations[i]);
      continue;
    }
    if (QVOP_Matrix_Read(sources[i]) != 0 || QVOP_Matrix_Write(destinations[i]) != 0) {
      result = -1;
      continue;
    }
    median_arm::MedianPair pair;
    pair.src = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(sources[i], 0, 0));
    pair.dst = static_cast<uint8_t*>(QVOP_Matrix_Ptr(destinations[i], 0, 0));
    pair.src_step = QVOP_Matrix_Step(sources[i]);
    pair.dst_step = QVOP_Matrix_Step(destinations[i]);
    pair.rows = QVOP_Matrix_Rows(sources[i]);
    pair.cols = QVOP_Matrix_Cols(sources[i]);
    pair.element = type == QVOP_MATRIX_8U ? 1 : 4;
    if (pair.src == nullptr || pair.dst == nullptr) {
      result = -1;
      continue;
    }
    // The engine reads source rows after it wrote earlier destination rows.
    std::vector<uint8_t> copy;
    pair.src =
        SourceApartFromDestination(pair.src, pair.src_step, pair.dst, pair.dst_step, pair.rows,
                                   static_cast<size_t>(pair.cols) * pair.element, copy);
    if (pair.src == nullptr) {
      result = -1;
      continue;
    }
    RowFilterStageDesc stage;
    stage.callback = (type == QVOP_MATRIX_8U ? kBytes : kFloats)[k / 2 - 1];
    stage.granularity = type == QVOP_MATRIX_8U ? 16 : 4;
    RowFilterEngine engine;
    try {
      stage.inputs.push_back({pair.element, k, k, k / 2, k / 2, ROW_BORDER_REPLICATE, nullptr});
      stage.output_element_sizes.push_back(pair.element);
    } catch (const std::bad_alloc&) {
      result = -1;
      continue;
    }
    engine.Create(&stage, 1);
    const void* in[1] = {pair.src};
    void* out[1] = {pair.dst};
    if (engine.Run(in, &pair.src_step, 1, out, &pair.dst_step, 1, pair.cols, pair.rows) != 0)
      result = -1;
  }
  if (!left_src.empty()) {
    const int32_t plain = MedianBlur_c(
        self, left_src.data(), static_cast<uint32_t>(left_src.size()), left_dst.data(), ctrl);
    if (plain != 0 && result == 0) result = plain;
  }
  return result;
}

}  // namespace algutils
