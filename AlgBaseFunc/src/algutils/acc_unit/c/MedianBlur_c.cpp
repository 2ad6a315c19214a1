// Median filter of the plain unit (see MedianBlur_c.h).
#include "algutils/MedianBlur_c.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/algutils_kernels.h"
#include "algutils/matrix_layout.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {

namespace median_plain {

struct Window {
  std::vector<ptrdiff_t> rows;  // window row of each selected position
  std::vector<int> cols;        // window column of each selected position
  int ax, ay, kx, ky;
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
  for (size_t s = all.size(); s-- > 0;) {
    Exchange e = all[s];
    e.keep = static_cast<uint8_t>((needed[e.lo] ? 1 : 0) | (needed[e.hi] ? 2 : 0));
    if (e.keep == 0) continue;
    needed[e.lo] = needed[e.hi] = true;
    net.steps.push_back(e);
  }
  std::reverse(net.steps.begin(), net.steps.end());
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

inline void ExchangeLanes(uint8_t* __restrict lo, uint8_t* __restrict hi, uint8_t keep) {
  if (keep == 3) {
    for (int b = 0; b < kLanes; ++b) {
      const uint8_t a = lo[b], c = hi[b];
      lo[b] = a < c ? a : c;
      hi[b] = a < c ? c : a;
    }
  } else if (keep == 1) {
    for (int b = 0; b < kLanes; ++b) lo[b] = hi[b] < lo[b] ? hi[b] : lo[b];
  } else {
    for (int b = 0; b < kLanes; ++b) hi[b] = hi[b] < lo[b] ? lo[b] : hi[b];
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
    const uint8_t* in = src + y * p.src_stride;
    uint8_t* out = dst + y * p.dst_stride;
    if (y < w.ay || y > last_row || last_col < w.ax) {
      memcpy(out, in, static_cast<size_t>(p.cols));
      continue;
    }
    for (int x = 0; x < w.ax; ++x) out[x] = in[x];
    for (int x = last_col + 1; x < p.cols; ++x) out[x] = in[x];
    const uint8_t* corner = src + (y - w.ay) * p.src_stride - w.ax;
    const int count = last_col - w.ax + 1;
    for (int done = 0; done < count; done += kLanes) {
      // A short last block starts earlier and recomputes a few outputs;
      // only a row narrower than one block has lanes without a window.
      int x0 = w.ax + done;
      int lanes_used = kLanes;
      if (done + kLanes > count) {
        if (count >= kLanes) {
          x0 = last_col + 1 - kLanes;
        } else {
          lanes_used = count;
        }
      }
      int k = 0;
      for (int l = 0; l < w.ky; ++l)
        for (int m = 0; m < w.kx; ++m, ++k) {
          const uint8_t* from = corner + l * p.src_stride + x0 + m;
          memcpy(lanes[k], from, static_cast<size_t>(lanes_used));
          if (lanes_used < kLanes) memset(lanes[k] + lanes_used, 0, kLanes - lanes_used);
        }
      for (const Exchange& e : net.steps) ExchangeLanes(lanes[e.lo], lanes[e.hi], e.keep);
      memcpy(out + x0, lanes[net.inputs / 2], static_cast<size_t>(lanes_used));
    }
  }
}

int32_t RunPair(void* src, void* dst, const Window& w, void* scratch) {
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
  const int n = static_cast<int>(w.rows.size());
  const bool network = n == w.kx * w.ky && w.kx == w.ky && (n == 9 || n == 25 || n == 49);
  switch (type) {
    case QVOP_MATRIX_8U:
      if (network)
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
  if (bytes > UINT32_MAX || update_qvop_buffer(unit, static_cast<uint32_t>(bytes)) != 0) return -1;
  void* buffer = unit.scratch_buffer();
  if (QVOP_Buffer_Discard(buffer) != 0) return -1;
  void* scratch = QVOP_Buffer_Ptr(buffer);
  if (scratch == nullptr) return -1;
  Window w;
  w.kx = ctrl->kernel_x;
  w.ky = ctrl->kernel_y;
  w.ax = ctrl->point_x >= 0 ? ctrl->point_x : ctrl->kernel_x / 2;
  w.ay = ctrl->point_y >= 0 ? ctrl->point_y : ctrl->kernel_y / 2;
  for (int l = 0; l < w.ky; ++l)
    for (int m = 0; m < w.kx; ++m)
      if (ctrl->templates == nullptr || ctrl->templates[l * w.kx + m] != 0) {
        w.rows.push_back(l);
        w.cols.push_back(m);
      }
  void* const* sources = static_cast<void* const*>(const_cast<void*>(src));
  void* const* destinations = static_cast<void* const*>(dst);
  int32_t result = 0;
  for (uint32_t i = 0; i < num; ++i)
    if (RunPair(sources[i], destinations[i], w, scratch) != 0) result = -1;
  return result;
}

}  // namespace algutils
