// Median filter of the NEON unit (see MedianBlur_arm.h).
#include "algutils/MedianBlur_arm.h"

#include <stddef.h>
#include <string.h>

#include <type_traits>
#include <vector>

#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/MedianBlur_c.h"
#include "algutils/MedianBlur_columns.h"
#include "algutils/algutils_kernels.h"
#include "algutils/matrix_layout.h"
#include "qv_neon.h"
#include "qvop_buffer.h"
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

// out[c] for c in x .. x + n - 1 (whole vectors) from the K rows of the
// window, each given at its column 0; reads one vector beyond both ends.
template <class Ops, int K>
void MedianRowOf(const typename Ops::T* const* rows, typename Ops::T* out, int32_t x, int32_t n) {
  using V = typename Ops::V;
  constexpr int G = Ops::kLanes, H = K / 2;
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

template <class Ops, int K>
void MedianRow(const RowFilterRowSet* inputs, const RowFilterRowSet* outputs, int32_t x, int32_t y,
               int32_t n) {
  using T = typename Ops::T;
  const T* rows[K];
  for (int r = 0; r < K; ++r) rows[r] = reinterpret_cast<const T*>(inputs[0][y - K / 2 + r]);
  MedianRowOf<Ops, K>(rows, reinterpret_cast<T*>(outputs[0][y]), x, n);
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

// The working rows of one pair, laid out in the unit's scratch: a ring of
// K source rows widened by repeated edge elements (one vector of margin on
// the left, the row rounded up to whole vectors plus one on the right),
// then one output row of whole vectors.
struct RowRing {
  int32_t lanes = 0, margin = 0, padded = 0, vector_cols = 0;  // elements

  static int32_t RoundUp(int32_t v, int32_t to) { return (v + to - 1) / to * to; }
  RowRing(int32_t cols, int32_t granularity)
      : lanes(granularity),
        margin(granularity),
        padded(granularity + RoundUp(cols, granularity) + granularity),
        vector_cols(RoundUp(cols, granularity)) {}
  uint64_t Bytes(int k, int element) const {
    return (static_cast<uint64_t>(k) * padded + vector_cols) * static_cast<uint64_t>(element);
  }
};

// Source row `row` into ring slot `slot`, its margins repeating the edge
// elements.
template <typename T>
void LoadPaddedRow(const MedianPair& pair, const RowRing& ring, T* slot, int32_t row) {
  const T* in = reinterpret_cast<const T*>(pair.src + static_cast<ptrdiff_t>(row) * pair.src_step);
  T* at = slot + ring.margin;
  memcpy(at, in, static_cast<size_t>(pair.cols) * sizeof(T));
  for (int32_t c = 0; c < ring.margin; ++c) slot[c] = in[0];
  for (int32_t c = pair.cols; c < ring.padded - ring.margin; ++c) at[c] = in[pair.cols - 1];
}

// The whole pair through the ring: rows above and below repeat the first
// and last rows. 8U windows of 5 and 7 over rows of 2 x 16 outputs or more
// write through the sorted columns straight into the destination; the
// others compute whole vectors into the output row and copy the row.
template <class Ops, int K>
void FilterPair(const MedianPair& pair, void* scratch) {
  using T = typename Ops::T;
  constexpr int H = K / 2;
  const RowRing ring(pair.cols, Ops::kLanes);
  T* slots = static_cast<T*>(scratch);
  T* out_row = slots + static_cast<ptrdiff_t>(K) * ring.padded;
  int32_t held[K];
  for (int r = 0; r < K; ++r) held[r] = -1;
  const bool columns = std::is_same<T, uint8_t>::value && K >= 5 && pair.cols >= 32;
  for (int32_t y = 0; y < pair.rows; ++y) {
    const T* rows[K];
    for (int r = 0; r < K; ++r) {
      int32_t source = y - H + r;
      source = source < 0 ? 0 : source >= pair.rows ? pair.rows - 1 : source;
      T* slot = slots + static_cast<ptrdiff_t>(source % K) * ring.padded;
      if (held[source % K] != source) {
        LoadPaddedRow(pair, ring, slot, source);
        held[source % K] = source;
      }
      rows[r] = slot + ring.margin;
    }
    T* dst = reinterpret_cast<T*>(pair.dst + static_cast<ptrdiff_t>(y) * pair.dst_step);
    if constexpr (std::is_same<T, uint8_t>::value && K >= 5) {
      if (columns) {
        const uint8_t* window[K];
        for (int r = 0; r < K; ++r) window[r] = rows[r] - H;
        median_columns::Filter<SplitBytesOps, K> filter;
        filter.Row(window, dst, pair.cols);
        continue;
      }
    }
    MedianRowOf<Ops, K>(rows, out_row, 0, ring.vector_cols);
    memcpy(dst, out_row, static_cast<size_t>(pair.cols) * sizeof(T));
  }
}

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
    // A destination over the source's memory would overwrite rows the ring
    // has still to load.
    std::vector<uint8_t> copy;
    pair.src =
        SourceApartFromDestination(pair.src, pair.src_step, pair.dst, pair.dst_step, pair.rows,
                                   static_cast<size_t>(pair.cols) * pair.element, copy);
    if (pair.src == nullptr || pair.rows < 1 || pair.cols < 1) {
      result = -1;
      continue;
    }
    const median_arm::RowRing ring(pair.cols, type == QVOP_MATRIX_8U ? 16 : 4);
    const uint64_t bytes = ring.Bytes(k, pair.element);
    void* scratch = scratch_work(UnitOf(self), bytes);
    if (scratch == nullptr) {
      result = -1;
      continue;
    }
    using median_arm::FilterPair;
    if (type == QVOP_MATRIX_8U) {
      if (k == 3) FilterPair<median_arm::BytesOps, 3>(pair, scratch);
      if (k == 5) FilterPair<median_arm::BytesOps, 5>(pair, scratch);
      if (k == 7) FilterPair<median_arm::BytesOps, 7>(pair, scratch);
    } else {
      if (k == 3) FilterPair<median_arm::FloatOps, 3>(pair, scratch);
      if (k == 5) FilterPair<median_arm::FloatOps, 5>(pair, scratch);
      if (k == 7) FilterPair<median_arm::FloatOps, 7>(pair, scratch);
    }
  }
  if (!left_src.empty()) {
    const int32_t plain = MedianBlur_c(
        self, left_src.data(), static_cast<uint32_t>(left_src.size()), left_dst.data(), ctrl);
    if (plain != 0 && result == 0) result = plain;
  }
  return result;
}

}  // namespace algutils
