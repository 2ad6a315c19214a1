// Median filter of the plain unit (see MedianBlur_c.h).
#include "algutils/MedianBlur_c.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/MedianBlur_columns.h"
#include "algutils/algutils_kernels.h"
#include "algutils/matrix_layout.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

// x86-64 runs the 5 x 5 and 7 x 7 sorted-column filter in SSE2 vectors;
// elsewhere the lane-array networks below answer alone (same bytes).
#if defined(__SSE2__)
#define MEDIAN_PLAIN_SSE 1
#include "algutils/sse_byte_lanes.h"
#else
#define MEDIAN_PLAIN_SSE 0
#endif

namespace algutils {

namespace median_plain {

struct Window {
  std::vector<ptrdiff_t> rows;  // window row of each selected position
  std::vector<int> cols;        // window column of each selected position
  int ax, ay, kx, ky;
  int selected;  // positions the mask selects
  const uint8_t* templates;

  // The position lists, made on first need: the networks of full windows
  // do without them and allocate nothing.
  void ListPositions() {
    if (!rows.empty() || selected == 0) return;
    for (int l = 0; l < ky; ++l)
      for (int m = 0; m < kx; ++m)
        if (templates == nullptr || templates[l * kx + m] != 0) {
          rows.push_back(l);
          cols.push_back(m);
        }
  }
};

struct Plane {
  const uint8_t* src;
  uint8_t* dst;
  ptrdiff_t src_stride, dst_stride;  // elements
  int rows, cols;
};

// Ascending by exchange: every later value smaller than the one at i is
// swapped into i. Deterministic for any input, NaN included.
template <typename T>
void ExchangeSort(T* values, size_t n) {
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (values[j] < values[i]) {
        const T t = values[i];
        values[i] = values[j];
        values[j] = t;
      }
}

template <typename T>
void Filter(const Plane& p, const Window& w, T* scratch) {
  const T* src = reinterpret_cast<const T*>(p.src);
  T* dst = reinterpret_cast<T*>(p.dst);
  const size_t n = w.rows.size();
  // Inner rows ay .. ay + H - ky and columns ax .. ax + W - kx (may be
  // empty); everything else is copied.
  const int last_row = w.ay + p.rows - w.ky, last_col = w.ax + p.cols - w.kx;
  for (int y = 0; y < p.rows; ++y) {
    const T* in = src + y * p.src_stride;
    T* out = dst + y * p.dst_stride;
    if (y < w.ay || y > last_row || last_col < w.ax) {
      memcpy(out, in, static_cast<size_t>(p.cols) * sizeof(T));
      continue;
    }
    for (int x = 0; x < w.ax; ++x) out[x] = in[x];
    for (int x = last_col + 1; x < p.cols; ++x) out[x] = in[x];
    const T* corner = src + (y - w.ay) * p.src_stride - w.ax;
    for (int x = w.ax; x <= last_col; ++x) {
      for (size_t k = 0; k < n; ++k) scratch[k] = corner[w.rows[k] * p.src_stride + x + w.cols[k]];
      ExchangeSort(scratch, n);
      out[x] = scratch[n / 2];
    }
  }
}

// The middle of up to 64 bytes by a compare-exchange network: Batcher's
// odd-even merge sort of the next power of two, without the exchanges that
// touch the missing inputs (they would hold the largest value and never
// move) and without those the middle output does not depend on. On
// integers every correct selection gives the same value, so the result is
// the exchange sort's.
struct Exchange {
  uint8_t lo, hi;
  uint8_t keep;  // 1: the minimum is needed, 2: the maximum, 3: both
};

struct MiddleNetwork {
  std::vector<Exchange> steps;
  int inputs = 0;
};

// The exchanges of `all` (in order) that the wires marked in `needed`
// depend on, each told which of its outputs is needed; walked backwards,
// an exchange kept makes both its inputs needed.
std::vector<Exchange> KeepNeeded(const std::vector<Exchange>& all, std::vector<bool> needed) {
  std::vector<Exchange> steps;
  for (size_t s = all.size(); s-- > 0;) {
    Exchange e = all[s];
    e.keep = static_cast<uint8_t>((needed[e.lo] ? 1 : 0) | (needed[e.hi] ? 2 : 0));
    if (e.keep == 0) continue;
    needed[e.lo] = needed[e.hi] = true;
    steps.push_back(e);
  }
  std::reverse(steps.begin(), steps.end());
  return steps;
}

MiddleNetwork BuildMiddleNetwork(int n) {
  int size = 1;
  while (size < n) size *= 2;
  std::vector<Exchange> all;
  for (int p = 1; p < size; p *= 2)
    for (int k = p; k >= 1; k /= 2)
      for (int j = k % p; j + k < size; j += 2 * k)
        for (int i = 0; i < k && i < size - j - k; ++i)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < n)
            all.push_back({static_cast<uint8_t>(i + j), static_cast<uint8_t>(i + j + k), 0});
  std::vector<bool> needed(static_cast<size_t>(n), false);
  needed[static_cast<size_t>(n / 2)] = true;
  MiddleNetwork net;
  net.inputs = n;
  net.steps = KeepNeeded(all, std::move(needed));
  return net;
}

const MiddleNetwork& NetworkOf(int n) {
  // Built once per size on first use (thread-safe static initialisation).
  static const MiddleNetwork nets[] = {BuildMiddleNetwork(9), BuildMiddleNetwork(25),
                                       BuildMiddleNetwork(49)};
  return n == 9 ? nets[0] : n == 25 ? nets[1] : nets[2];
}

// Output columns per block: each window position is one lane array.
constexpr int kLanes = 32;

template <int kCount>
inline void ExchangeLanes(uint8_t* __restrict lo, uint8_t* __restrict hi, uint8_t keep) {
  if (keep == 3) {
    for (int b = 0; b < kCount; ++b) {
      const uint8_t a = lo[b], c = hi[b];
      lo[b] = a < c ? a : c;
      hi[b] = a < c ? c : a;
    }
  } else if (keep == 1) {
    for (int b = 0; b < kCount; ++b) lo[b] = hi[b] < lo[b] ? hi[b] : lo[b];
  } else {
    for (int b = 0; b < kCount; ++b) hi[b] = hi[b] < lo[b] ? lo[b] : hi[b];
  }
}

// Copies what no full window of row y covers: the whole row when it lies
// outside, else its left and right margins; true when the row has windows.
bool CopyUncovered(const Plane& p, const Window& w, int y, int last_row, int last_col) {
  const uint8_t* in = p.src + y * p.src_stride;
  uint8_t* out = p.dst + y * p.dst_stride;
  if (y < w.ay || y > last_row || last_col < w.ax) {
    memcpy(out, in, static_cast<size_t>(p.cols));
    return false;
  }
  for (int x = 0; x < w.ax; ++x) out[x] = in[x];
  for (int x = last_col + 1; x < p.cols; ++x) out[x] = in[x];
  return true;
}

// Where the block of `block` outputs after the first `done` of a row's
// `count` starts, and how many lanes it fills. A short last block starts
// earlier and recomputes a few outputs; only a row narrower than one block
// has lanes without a window.
void PlaceBlock(const Window& w, int done, int count, int block, int last_col, int* x0,
                int* lanes_used) {
  *x0 = w.ax + done;
  *lanes_used = block;
  if (done + block > count) {
    if (count >= block)
      *x0 = last_col + 1 - block;
    else
      *lanes_used = count;
  }
}

// 8U through the network for full square windows of 9, 25 or 49 positions,
// kLanes outputs of a row at a time; the same inner rows and columns as
// Filter, the rest copied.
void FilterByNetwork(const Plane& p, const Window& w) {
  const MiddleNetwork& net = NetworkOf(w.kx * w.ky);
  const uint8_t* src = p.src;
  uint8_t* dst = p.dst;
  const int last_row = w.ay + p.rows - w.ky, last_col = w.ax + p.cols - w.kx;
  alignas(16) uint8_t lanes[49][kLanes];
  for (int y = 0; y < p.rows; ++y) {
    if (!CopyUncovered(p, w, y, last_row, last_col)) continue;
    uint8_t* out = dst + y * p.dst_stride;
    const uint8_t* corner = src + (y - w.ay) * p.src_stride - w.ax;
    const int count = last_col - w.ax + 1;
    for (int done = 0; done < count; done += kLanes) {
      int x0 = 0, lanes_used = 0;
      PlaceBlock(w, done, count, kLanes, last_col, &x0, &lanes_used);
      int k = 0;
      for (int l = 0; l < w.ky; ++l)
        for (int m = 0; m < w.kx; ++m, ++k) {
          const uint8_t* from = corner + l * p.src_stride + x0 + m;
          memcpy(lanes[k], from, static_cast<size_t>(lanes_used));
          if (lanes_used < kLanes) memset(lanes[k] + lanes_used, 0, kLanes - lanes_used);
        }
      for (const Exchange& e : net.steps) ExchangeLanes<kLanes>(lanes[e.lo], lanes[e.hi], e.keep);
      memcpy(out + x0, lanes[net.inputs / 2], static_cast<size_t>(lanes_used));
    }
  }
}

// ---- 5 x 5 through sorted columns ----------------------------------------
//
// The median of a 5 x 5 window is its 13th smallest value. Each source
// column's five values are sorted once and serve five outputs; each pair of
// neighbouring sorted columns is merged once (10 sorted values) and serves
// two outputs. An output then merges its two pairs only as far as ranks
// 7 .. 12 of the 20 values and takes the 13th smallest of those 20 and its
// fifth sorted column C: min(A12, max(A11, C0), max(A10, C1), ..., max(A7,
// C4)). On integers every correct selection gives the exchange sort's value.

// Batcher's odd-even merge of `count` wires from `lo`, every `step`-th one.
void OddEvenMerge(int lo, int count, int step, std::vector<Exchange>& out) {
  const int twice = step * 2;
  if (twice < count) {
    OddEvenMerge(lo, count, twice, out);
    OddEvenMerge(lo + step, count, twice, out);
    for (int i = lo + step; i + step < lo + count; i += twice)
      out.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i + step), 3});
  } else {
    out.push_back({static_cast<uint8_t>(lo), static_cast<uint8_t>(lo + step), 3});
  }
}

// Merges m sorted values on wires 0 .. m - 1 with n sorted values on wires
// half .. half + n - 1 (half: the power of two >= m, n; the other wires
// hold 255, above every value) into ascending wires, keeping only the
// exchanges that can swap for some input and that ranks first .. last
// depend on. Whether an exchange can swap is decided on every 0/1 input of
// this shape (sorted halves: (m + 1) x (n + 1) of them), which by the 0/1
// principle covers every input.
struct MergeNetwork {
  std::vector<Exchange> steps;
  int half = 0;
};

MergeNetwork BuildMergeNetwork(int m, int n, int first, int last) {
  MergeNetwork net;
  net.half = 1;
  while (net.half < m || net.half < n) net.half *= 2;
  const int wires = 2 * net.half;
  std::vector<Exchange> all;
  OddEvenMerge(0, wires, 1, all);
  // One bit per 0/1 input: bit (a x (n + 1) + b) has a zeros in the first
  // half and b in the second.
  const int inputs = (m + 1) * (n + 1);
  std::vector<std::vector<bool>> value(static_cast<size_t>(wires),
                                       std::vector<bool>(static_cast<size_t>(inputs), true));
  for (int a = 0; a <= m; ++a)
    for (int b = 0; b <= n; ++b) {
      const size_t bit = static_cast<size_t>(a * (n + 1) + b);
      for (int r = 0; r < a; ++r) value[static_cast<size_t>(r)][bit] = false;
      for (int r = 0; r < b; ++r) value[static_cast<size_t>(net.half + r)][bit] = false;
    }
  std::vector<Exchange> swapping;
  for (const Exchange& e : all) {
    std::vector<bool>& lo = value[e.lo];
    std::vector<bool>& hi = value[e.hi];
    bool swaps = false;
    for (size_t bit = 0; bit < lo.size(); ++bit)
      if (lo[bit] && !hi[bit]) {
        swaps = true;
        lo[bit] = false;
        hi[bit] = true;
      }
    if (swaps) swapping.push_back(e);
  }
  std::vector<bool> needed(static_cast<size_t>(wires), false);
  for (int r = first; r <= last; ++r) needed[static_cast<size_t>(r)] = true;
  net.steps = KeepNeeded(swapping, std::move(needed));
  return net;
}

// Five values ascending (nine exchanges).
constexpr uint8_t kSortFive[9][2] = {{0, 1}, {3, 4}, {2, 4}, {2, 3}, {0, 3},
                                     {0, 2}, {1, 4}, {1, 3}, {1, 2}};

// Outputs per block, and lanes of the arrays that feed them (a multiple of
// 16 covering the four extra source columns).
constexpr int kBlock = 128;
constexpr int kWide = kBlock + 16;

inline uint8_t Low(uint8_t a, uint8_t b) { return a < b ? a : b; }
inline uint8_t High(uint8_t a, uint8_t b) { return a < b ? b : a; }

// The 13th smallest of A (ranks 7 .. 12 of 20 in fours) and the sorted
// column four places on.
void TakeThirteenth(uint8_t* __restrict middle, const uint8_t (*__restrict fours)[kBlock],
                    const uint8_t (*__restrict columns)[kWide]) {
  for (int b = 0; b < kBlock; ++b) {
    const uint8_t m0 = Low(fours[12][b], High(fours[11][b], columns[0][b + 4]));
    const uint8_t m1 =
        Low(High(fours[10][b], columns[1][b + 4]), High(fours[9][b], columns[2][b + 4]));
    const uint8_t m2 =
        Low(High(fours[8][b], columns[3][b + 4]), High(fours[7][b], columns[4][b + 4]));
    middle[b] = Low(Low(m0, m1), m2);
  }
}

void FilterFiveBySortedColumns(const Plane& p, const Window& w) {
  // Built once (thread-safe static initialisation): pairs of columns fully,
  // two pairs as far as ranks 7 .. 12.
  static const MergeNetwork kPairs = BuildMergeNetwork(5, 5, 0, 9);
  static const MergeNetwork kFours = BuildMergeNetwork(10, 10, 7, 12);
  const uint8_t* src = p.src;
  uint8_t* dst = p.dst;
  const int last_row = w.ay + p.rows - 5, last_col = w.ax + p.cols - 5;
  alignas(16) uint8_t columns[5][kWide];
  alignas(16) uint8_t pairs[16][kWide];
  alignas(16) uint8_t fours[32][kBlock];
  for (int y = 0; y < p.rows; ++y) {
    if (!CopyUncovered(p, w, y, last_row, last_col)) continue;
    uint8_t* out = dst + y * p.dst_stride;
    const uint8_t* corner = src + (y - w.ay) * p.src_stride - w.ax;
    const int count = last_col - w.ax + 1;
    for (int done = 0; done < count; done += kBlock) {
      int x0 = 0, lanes_used = 0;
      PlaceBlock(w, done, count, kBlock, last_col, &x0, &lanes_used);
      const size_t sources = static_cast<size_t>(lanes_used) + 4;
      for (int r = 0; r < 5; ++r) {
        memcpy(columns[r], corner + r * p.src_stride + x0, sources);
        memset(columns[r] + sources, 0, kWide - sources);
      }
      for (const auto& e : kSortFive) ExchangeLanes<kWide>(columns[e[0]], columns[e[1]], 3);
      // Pair j: sorted columns j and j + 1.
      for (int r = 5; r < kPairs.half; ++r) memset(pairs[r], 255, kWide);
      for (int r = kPairs.half + 5; r < 2 * kPairs.half; ++r) memset(pairs[r], 255, kWide);
      for (int r = 0; r < 5; ++r) {
        memcpy(pairs[r], columns[r], kWide);
        memcpy(pairs[kPairs.half + r], columns[r] + 1, kWide - 1);
        pairs[kPairs.half + r][kWide - 1] = 255;
      }
      for (const Exchange& e : kPairs.steps) ExchangeLanes<kWide>(pairs[e.lo], pairs[e.hi], e.keep);
      // Output j: pairs j and j + 2, then column j + 4.
      for (int r = 10; r < kFours.half; ++r) memset(fours[r], 255, kBlock);
      for (int r = kFours.half + 10; r < 2 * kFours.half; ++r) memset(fours[r], 255, kBlock);
      for (int r = 0; r < 10; ++r) {
        memcpy(fours[r], pairs[r], kBlock);
        memcpy(fours[kFours.half + r], pairs[r] + 2, kBlock);
      }
      for (const Exchange& e : kFours.steps)
        ExchangeLanes<kBlock>(fours[e.lo], fours[e.hi], e.keep);
      uint8_t* o = out + x0;
      alignas(16) uint8_t middle[kBlock];
      TakeThirteenth(middle, fours, columns);
      memcpy(o, middle, static_cast<size_t>(lanes_used));
    }
  }
}

#if MEDIAN_PLAIN_SSE
struct SseOps : sse_byte_lanes::Lanes {
  static void LoadSplit(const uint8_t* at, V* even, V* odd) {
    const V a = Load(at), b = Load(at + 16);
    const V low = _mm_set1_epi16(0x00FF);
    *even = _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low));
    *odd = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
  }
  static void StoreJoined(uint8_t* at, V even, V odd) {
    Store(at, _mm_unpacklo_epi8(even, odd));
    Store(at + 16, _mm_unpackhi_epi8(even, odd));
  }
};

// Full K x K windows of 8U rows with at least 2 x 16 windows; the same
// inner rows and columns as Filter, the rest copied.
template <int K>
void FilterBySortedColumns(const Plane& p, const Window& w) {
  median_columns::Filter<SseOps, K> filter;
  const int last_row = w.ay + p.rows - K, last_col = w.ax + p.cols - K;
  const int count = last_col - w.ax + 1;
  for (int y = 0; y < p.rows; ++y) {
    if (!CopyUncovered(p, w, y, last_row, last_col)) continue;
    const uint8_t* rows[K];
    for (int r = 0; r < K; ++r) rows[r] = p.src + (y - w.ay + r) * p.src_stride;
    filter.Row(rows, p.dst + y * p.dst_stride + w.ax, count);
  }
}
#endif

int32_t RunPair(void* src, void* dst, Window& w, void* scratch) {
  if (QVOP_Matrix_Read(src) != 0 || QVOP_Matrix_Write(dst) != 0) return -1;
  const int type = QVOP_Matrix_Type(src);
  if (type < QVOP_MATRIX_8U || type > QVOP_MATRIX_64F) return 0;
  const int element = QVOP_Matrix_ElementSize(src);
  Plane p;
  p.rows = QVOP_Matrix_Rows(src);
  p.cols = QVOP_Matrix_Cols(src);
  p.src_stride = QVOP_Matrix_Step(src) / element;
  p.dst_stride = QVOP_Matrix_Step(dst) / element;
  p.src = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(src, 0, 0));
  p.dst = static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0));
  if (p.src == nullptr || p.dst == nullptr) return -1;
  std::vector<uint8_t> copy;
  p.src = SourceApartFromDestination(p.src, p.src_stride * element, p.dst, p.dst_stride * element,
                                     p.rows, static_cast<size_t>(p.cols) * element, copy);
  if (p.src == nullptr) return -1;
  const int n = w.selected;
  const bool network = n == w.kx * w.ky && w.kx == w.ky && (n == 9 || n == 25 || n == 49);
  if (type != QVOP_MATRIX_8U || !network) w.ListPositions();
  switch (type) {
    case QVOP_MATRIX_8U:
#if MEDIAN_PLAIN_SSE
      if (network && n != 9 && p.cols - w.kx + 1 >= 2 * SseOps::kLanes) {
        if (n == 25)
          FilterBySortedColumns<5>(p, w);
        else
          FilterBySortedColumns<7>(p, w);
        break;
      }
#endif
      if (network && n == 25)
        FilterFiveBySortedColumns(p, w);
      else if (network)
        FilterByNetwork(p, w);
      else
        Filter(p, w, static_cast<uint8_t*>(scratch));
      break;
    case QVOP_MATRIX_8S:
      Filter(p, w, static_cast<int8_t*>(scratch));
      break;
    case QVOP_MATRIX_16U:
      Filter(p, w, static_cast<uint16_t*>(scratch));
      break;
    case QVOP_MATRIX_16S:
      Filter(p, w, static_cast<int16_t*>(scratch));
      break;
    case QVOP_MATRIX_32S:
      Filter(p, w, static_cast<int32_t*>(scratch));
      break;
    case QVOP_MATRIX_32F:
      Filter(p, w, static_cast<float*>(scratch));
      break;
    default:
      Filter(p, w, static_cast<double*>(scratch));
      break;
  }
  return 0;
}

}  // namespace median_plain

int32_t MedianBlur_c(IAlgUtils& self, const void* src, uint32_t num, void* dst,
                     const qvivs_alg_utils_medianblur_param_tag* ctrl) {
  using namespace median_plain;
  AlgUtilsACCUnit& unit = UnitOf(self);
  const uint64_t bytes = static_cast<uint64_t>(ctrl->kernel_x) * ctrl->kernel_y * 8;
  void* scratch = scratch_work(unit, bytes);
  if (scratch == nullptr) return -1;
  Window w;
  w.kx = ctrl->kernel_x;
  w.ky = ctrl->kernel_y;
  w.ax = ctrl->point_x >= 0 ? ctrl->point_x : ctrl->kernel_x / 2;
  w.ay = ctrl->point_y >= 0 ? ctrl->point_y : ctrl->kernel_y / 2;
  w.templates = ctrl->templates;
  w.selected = 0;
  for (int l = 0; l < w.ky; ++l)
    for (int m = 0; m < w.kx; ++m)
      if (w.templates == nullptr || w.templates[l * w.kx + m] != 0) ++w.selected;
  void* const* sources = static_cast<void* const*>(const_cast<void*>(src));
  void* const* destinations = static_cast<void* const*>(dst);
  int32_t result = 0;
  for (uint32_t i = 0; i < num; ++i)
    if (RunPair(sources[i], destinations[i], w, scratch) != 0) result = -1;
  return result;
}

}  // namespace algutils
