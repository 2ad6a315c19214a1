// Dilation and erosion of the plain unit (see DilateErode_c.h).
#include "algutils/DilateErode_c.h"

#include <stddef.h>
#include <string.h>

#include <limits>
#include <vector>

#include "algutils/DilateErode_three.h"
#include "algutils/matrix_layout.h"
#include "qvop_matrix.h"

// x86-64 (SSSE3 at the x86-64-v2 level) runs full 3 x 3 windows on 8U rows
// in vectors; elsewhere the fixed-step loops below answer alone (same
// bytes).
#if defined(__SSE2__) && defined(__SSSE3__)
#define MORPH_PLAIN_SSE 1
#include "algutils/sse_byte_lanes.h"
#include <tmmintrin.h>
#else
#define MORPH_PLAIN_SSE 0
#endif

namespace algutils {

namespace morph_plain {

// One selected window position, relative to the anchor.
struct Offset {
  int dy, dx;
};

// The selected positions and how far they reach above, below, left and
// right of the anchor; built on first need.
struct Window {
  std::vector<Offset> offsets;
  int reach[4] = {0, 0, 0, 0};
  bool built = false;

  void Build(const qvivs_alg_utils_dilate_erode_param_tag& ctrl, int ax, int ay) {
    built = true;
    for (int l = 0; l < ctrl.kernel_y; ++l)
      for (int m = 0; m < ctrl.kernel_x; ++m) {
        const uint8_t selector = ctrl.mask == nullptr ? 1 : ctrl.mask[l * ctrl.kernel_x + m];
        if (selector != 1 && selector != 255) continue;
        offsets.push_back({l - ay, m - ax});
        if (ay - l > reach[0]) reach[0] = ay - l;
        if (l - ay > reach[1]) reach[1] = l - ay;
        if (ax - m > reach[2]) reach[2] = ax - m;
        if (m - ax > reach[3]) reach[3] = m - ax;
      }
  }
};

struct Plane {
  const uint8_t* src;
  uint8_t* dst;
  ptrdiff_t src_stride, dst_stride;  // elements
  int rows, cols;
};

template <typename T, bool kDilate>
inline T Pick(T a, T b) {
  return kDilate ? (b > a ? b : a) : (b < a ? b : a);
}

template <typename T, bool kDilate>
void Scan(const Plane& p, const std::vector<Offset>& window, T start, int reach_up, int reach_down,
          int reach_left, int reach_right) {
  const T* src = reinterpret_cast<const T*>(p.src);
  T* dst = reinterpret_cast<T*>(p.dst);
  for (int y = 0; y < p.rows; ++y) {
    T* out = dst + y * p.dst_stride;
    const bool inner_row = y - reach_up >= 0 && y + reach_down < p.rows;
    for (int x = 0; x < p.cols; ++x) {
      T value = start;
      if (inner_row && x - reach_left >= 0 && x + reach_right < p.cols) {
        const T* at = src + y * p.src_stride + x;
        for (const Offset& o : window)
          value = Pick<T, kDilate>(value, at[o.dy * p.src_stride + o.dx]);
      } else {
        for (const Offset& o : window) {
          const int sy = y + o.dy, sx = x + o.dx;
          if (sy < 0 || sy >= p.rows || sx < 0 || sx >= p.cols) continue;
          value = Pick<T, kDilate>(value, src[sy * p.src_stride + sx]);
        }
      }
      out[x] = value;
    }
  }
}

// The full kx x ky rectangle with its anchor inside, on integer elements:
// the extreme over the window's in-picture positions (a rectangle itself)
// is the extreme of its column extremes, so each row takes the column
// extremes over its clipped rows once, then the extremes of kx neighbours.
// Floats keep the position-by-position scan: there the order of the
// comparisons decides between -0 and +0.
struct Rectangle {
  int kx, ky, ax, ay;
};

// Columns per pass: the column extremes live on the stack.
constexpr int kRectangleChunk = 512;
// Elements per fixed-length step: loops of a known length over pointers that
// cannot overlap vectorise at the build's optimisation level.
constexpr int kStep = 32;

// acc[i] = extreme(acc[i], in[i]) for i < n.
template <typename T, bool kDilate>
void PickInto(T* __restrict acc, const T* __restrict in, int n) {
  int i = 0;
  for (; i + kStep <= n; i += kStep)
    for (int b = 0; b < kStep; ++b) acc[i + b] = Pick<T, kDilate>(acc[i + b], in[i + b]);
  for (; i < n; ++i) acc[i] = Pick<T, kDilate>(acc[i], in[i]);
}

// acc[i] = extreme(a[i], b[i]) for i < n.
template <typename T, bool kDilate>
void PickOfTwo(T* __restrict acc, const T* __restrict a, const T* __restrict b, int n) {
  int i = 0;
  for (; i + kStep <= n; i += kStep)
    for (int k = 0; k < kStep; ++k) acc[i + k] = Pick<T, kDilate>(a[i + k], b[i + k]);
  for (; i < n; ++i) acc[i] = Pick<T, kDilate>(a[i], b[i]);
}

// out[i] = extreme of columns[i .. i + kx - 1] for i < n.
template <typename T, bool kDilate>
void ExtremeOfNeighbours(T* __restrict out, const T* __restrict columns, int n, int kx) {
  int i = 0;
  if (kx == 3) {
    for (; i + kStep <= n; i += kStep)
      for (int b = 0; b < kStep; ++b)
        out[i + b] = Pick<T, kDilate>(Pick<T, kDilate>(columns[i + b], columns[i + b + 1]),
                                      columns[i + b + 2]);
    for (; i < n; ++i)
      out[i] = Pick<T, kDilate>(Pick<T, kDilate>(columns[i], columns[i + 1]), columns[i + 2]);
    return;
  }
  for (; i + kStep <= n; i += kStep) {
    for (int b = 0; b < kStep; ++b) out[i + b] = columns[i + b];
    for (int k = 1; k < kx; ++k)
      for (int b = 0; b < kStep; ++b) out[i + b] = Pick<T, kDilate>(out[i + b], columns[i + b + k]);
  }
  for (; i < n; ++i) {
    T value = columns[i];
    for (int k = 1; k < kx; ++k) value = Pick<T, kDilate>(value, columns[i + k]);
    out[i] = value;
  }
}

template <typename T, bool kDilate>
void ScanRectangle(const Plane& p, const Rectangle& r) {
  const T* src = reinterpret_cast<const T*>(p.src);
  T* dst = reinterpret_cast<T*>(p.dst);
  T columns[kRectangleChunk + 16];
  for (int y = 0; y < p.rows; ++y) {
    const int top = y - r.ay < 0 ? 0 : y - r.ay;
    const int bottom = y - r.ay + r.ky - 1 >= p.rows ? p.rows - 1 : y - r.ay + r.ky - 1;
    T* out = dst + y * p.dst_stride;
    for (int x0 = 0; x0 < p.cols; x0 += kRectangleChunk) {
      const int x1 = x0 + kRectangleChunk < p.cols ? x0 + kRectangleChunk : p.cols;
      // Source columns c0 .. c1 feed the outputs x0 .. x1 - 1.
      const int c0 = x0 - r.ax < 0 ? 0 : x0 - r.ax;
      const int c1 = x1 - 1 - r.ax + r.kx - 1 >= p.cols ? p.cols - 1 : x1 - 1 - r.ax + r.kx - 1;
      const int width = c1 - c0 + 1;
      const T* first = src + top * p.src_stride + c0;
      if (bottom > top)
        PickOfTwo<T, kDilate>(columns, first, first + p.src_stride, width);
      else
        for (int i = 0; i < width; ++i) columns[i] = first[i];
      for (int row = top + 2; row <= bottom; ++row)
        PickInto<T, kDilate>(columns, src + row * p.src_stride + c0, width);
      // Outputs whose window lies inside the picture's columns, then the rest.
      int inner0 = r.ax > x0 ? r.ax : x0;
      int inner1 = p.cols - r.kx + r.ax + 1 < x1 ? p.cols - r.kx + r.ax + 1 : x1;
      if (inner1 < inner0) inner1 = inner0;
      if (inner1 > inner0)
        ExtremeOfNeighbours<T, kDilate>(out + inner0, columns + (inner0 - r.ax - c0),
                                        inner1 - inner0, r.kx);
      for (int x = x0; x < x1; ++x) {
        if (x == inner0 && inner1 > inner0) x = inner1;
        if (x >= x1) break;
        const int lo = x - r.ax < 0 ? 0 : x - r.ax;
        const int hi = x - r.ax + r.kx - 1 >= p.cols ? p.cols - 1 : x - r.ax + r.kx - 1;
        T value = columns[lo - c0];
        for (int c = lo + 1; c <= hi; ++c) value = Pick<T, kDilate>(value, columns[c - c0]);
        out[x] = value;
      }
    }
  }
}

#if MORPH_PLAIN_SSE
struct SseOps : sse_byte_lanes::Lanes {
  template <int N>
  static V Shift(V a, V b) {
    return _mm_alignr_epi8(b, a, N);
  }
};
#endif

template <typename T>
void Run(const Plane& p, const qvivs_alg_utils_dilate_erode_param_tag& ctrl, Window& window,
         bool dilate, T low, T high, const Rectangle* rectangle) {
#if MORPH_PLAIN_SSE
  if (rectangle != nullptr && sizeof(T) == 1 && !std::numeric_limits<T>::is_signed &&
      rectangle->kx == 3 && rectangle->ky == 3 && p.cols >= SseOps::kLanes + 2) {
    if (dilate)
      morph_three::Three<SseOps, true>::Scan(p.src, p.src_stride, p.dst, p.dst_stride, p.rows,
                                              p.cols, rectangle->ax, rectangle->ay);
    else
      morph_three::Three<SseOps, false>::Scan(p.src, p.src_stride, p.dst, p.dst_stride, p.rows,
                                               p.cols, rectangle->ax, rectangle->ay);
    return;
  }
#endif
  if (rectangle != nullptr && std::numeric_limits<T>::is_integer) {
    if (dilate)
      ScanRectangle<T, true>(p, *rectangle);
    else
      ScanRectangle<T, false>(p, *rectangle);
    return;
  }
  if (!window.built) window.Build(ctrl, rectangle->ax, rectangle->ay);
  const int* reach = window.reach;
  if (dilate)
    Scan<T, true>(p, window.offsets, low, reach[0], reach[1], reach[2], reach[3]);
  else
    Scan<T, false>(p, window.offsets, high, reach[0], reach[1], reach[2], reach[3]);
}

int32_t RunPair(void* src, void* dst, const qvivs_alg_utils_dilate_erode_param_tag& ctrl,
                Window& window, bool dilate, const Rectangle* rectangle) {
  if (QVOP_Matrix_Read(src) != 0 || QVOP_Matrix_Write(dst) != 0) return -1;
  Plane p;
  p.rows = QVOP_Matrix_Rows(src);
  p.cols = QVOP_Matrix_Cols(src);
  const int element = QVOP_Matrix_ElementSize(src);
  const int type = QVOP_Matrix_Type(src);
  if (type < QVOP_MATRIX_8U || type > QVOP_MATRIX_64F) return 0;
  p.src_stride = QVOP_Matrix_Step(src) / element;
  p.dst_stride = QVOP_Matrix_Step(dst) / element;
  p.src = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(src, 0, 0));
  p.dst = static_cast<uint8_t*>(QVOP_Matrix_Ptr(dst, 0, 0));
  if (p.src == nullptr || p.dst == nullptr) return -1;
  std::vector<uint8_t> copy;
  p.src = SourceApartFromDestination(p.src, p.src_stride * element, p.dst, p.dst_stride * element,
                                     p.rows, static_cast<size_t>(p.cols) * element, copy);
  if (p.src == nullptr) return -1;
  switch (type) {
    case QVOP_MATRIX_8U:
      Run<uint8_t>(p, ctrl, window, dilate, 0, 255, rectangle);
      break;
    case QVOP_MATRIX_8S:
      Run<int8_t>(p, ctrl, window, dilate, -128, 127, rectangle);
      break;
    case QVOP_MATRIX_16U:
      Run<uint16_t>(p, ctrl, window, dilate, 0, 65535, rectangle);
      break;
    case QVOP_MATRIX_16S:
      Run<int16_t>(p, ctrl, window, dilate, -32768, 32767, rectangle);
      break;
    case QVOP_MATRIX_32S:
      Run<int32_t>(p, ctrl, window, dilate, INT32_MIN, INT32_MAX, rectangle);
      break;
    case QVOP_MATRIX_32F:
      Run<float>(p, ctrl, window, dilate, -1e38f, 1e38f, rectangle);
      break;
    default:
      Run<double>(p, ctrl, window, dilate, -1e308, 1e308, rectangle);
      break;
  }
  return 0;
}

}  // namespace morph_plain

int32_t DilateErode_c(IAlgUtils& /*self*/, const void* src, uint32_t num, void* dst,
                      const qvivs_alg_utils_dilate_erode_param_tag* ctrl, int32_t dilate) {
  using namespace morph_plain;
  const int ax = ctrl->point_x >= 0 ? ctrl->point_x : ctrl->kernel_x / 2;
  const int ay = ctrl->point_y >= 0 ? ctrl->point_y : ctrl->kernel_y / 2;
  const Rectangle full = {ctrl->kernel_x, ctrl->kernel_y, ax, ay};
  const bool rectangle =
      ctrl->mask == nullptr && ax >= 0 && ax < full.kx && ay >= 0 && ay < full.ky && full.kx <= 16;
  // The position list only where a scan needs it (masks, odd anchors,
  // floats): full rectangles of integers allocate nothing.
  Window window;
  if (!rectangle) window.Build(*ctrl, ax, ay);
  void* const* sources = static_cast<void* const*>(const_cast<void*>(src));
  void* const* destinations = static_cast<void* const*>(dst);
  int32_t result = 0;
  for (uint32_t i = 0; i < num; ++i)
    if (RunPair(sources[i], destinations[i], *ctrl, window, dilate != 0,
                rectangle ? &full : nullptr) != 0)
      result = -1;
  return result;
}

}  // namespace algutils
