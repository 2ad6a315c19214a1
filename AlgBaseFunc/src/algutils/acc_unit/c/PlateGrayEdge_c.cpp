// Grey-edge map of the plain unit (see PlateGrayEdge_c.h).
#include "algutils/PlateGrayEdge_c.h"

#include <float.h>
#include <math.h>
#include <stddef.h>

#include <algorithm>
#include <vector>

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/algutils_kernels.h"
#include "algutils/plate_gray_edge_common.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace algutils {

namespace gray_edge_plain {

using namespace gray_edge_common;

// One plane (or the planes of one picture) of a 4-D tensor: the address of
// element (b, k, 0, 0), the row step and the step between pixels.
// Grey of one pixel: the G term first, then R and B, each addition fused.
inline float Gray(float r, float g, float b) {
  float gray = 0.587f * g;
  gray = fmaf(0.299f, r, gray);
  return fmaf(0.114f, b, gray);
}

// The three colour components of a picture: planes (K of 3 or 4) or
// interleaved bytes of one plane.
struct Colour {
  Plane r, g, b;
  int r_byte = 0, g_byte = 0, b_byte = 0;
};

// Magnitudes of the interior into `mag` (W x H, border 0), their interior
// minimum and maximum; `value(x, y)` gives the grey of a pixel.
template <typename V, typename Value>
void Magnitudes(int width, int height, Value value, float* mag, float* lo, float* hi) {
  std::fill(mag, mag + static_cast<size_t>(width) * height, 0.0f);
  float min_value = FLT_MAX;
  float max_value = 0.0f;
  for (int y = 1; y + 1 < height; ++y) {
    for (int x = 1; x + 1 < width; ++x) {
      const V dy = value(x, y - 1) - value(x, y + 1);
      const V dx = value(x - 1, y) - value(x + 1, y);
      const float m = sqrtf(static_cast<float>(dy * dy + dx * dx));
      mag[static_cast<size_t>(y) * width + x] = m;
      min_value = std::min(min_value, m);
      max_value = std::max(max_value, m);
    }
  }
  *lo = min_value;
  *hi = max_value;
}

// Magnitudes of one plane of adjacent bytes: integer differences, the sum
// of squares as an integer, rows walked by pointer.
void ByteMagnitudes(const Plane& p, int width, int height, float* mag, float* lo, float* hi) {
  std::fill(mag, mag + static_cast<size_t>(width) * height, 0.0f);
  float min_value = FLT_MAX;
  float max_value = 0.0f;
  for (int y = 1; y + 1 < height; ++y) {
    const uint8_t* up = p.At<uint8_t>(0, y - 1);
    const uint8_t* mid = p.At<uint8_t>(0, y);
    const uint8_t* down = p.At<uint8_t>(0, y + 1);
    float* out = mag + static_cast<size_t>(y) * width;
    for (int x = 1; x + 1 < width; ++x) {
      const int32_t dy = up[x] - down[x];
      const int32_t dx = mid[x - 1] - mid[x + 1];
      const float m = sqrtf(static_cast<float>(dy * dy + dx * dx));
      out[x] = m;
      min_value = std::min(min_value, m);
      max_value = std::max(max_value, m);
    }
  }
  *lo = min_value;
  *hi = max_value;
}

// The 8-bit paths: magnitudes through the scratch, scaled into plane 0.
int EightBit(AlgUtilsACCUnit& unit, void* src, void* dst, int b, int cs) {
  const int width = QVOP_Matrix_Size(dst, 3);
  const int height = QVOP_Matrix_Size(dst, 2);
  void* from = src != nullptr ? src : dst;
  const int planes = QVOP_Matrix_Size(from, 1);
  std::vector<uint8_t>& scratch = unit.host_scratch();
  const size_t need = static_cast<size_t>(width) * height * sizeof(float);
  if (scratch.size() < need) scratch.resize(need);
  float* mag = reinterpret_cast<float*>(scratch.data());
  float lo = 0.0f, hi = 0.0f;
  if (cs == QVOP_IVS_COLORSPACE_ARGB || cs == QVOP_IVS_COLORSPACE_RGB) {
    // Components R, G, B: bytes 1-3 (ARGB) or 0-2 (RGB) of a pixel, or the
    // planes of those numbers.
    const int first = cs == QVOP_IVS_COLORSPACE_ARGB ? 1 : 0;
    Plane p[3];
    int byte[3];
    for (int j = 0; j < 3; ++j) {
      p[j] = planes > 1 ? PlaneOf(from, b, first + j) : PlaneOf(from, b, 0);
      byte[j] = planes > 1 ? 0 : first + j;
    }
    Magnitudes<float>(
        width, height,
        [&](int x, int y) {
          return Gray(*p[0].At<uint8_t>(x, y, byte[0]), *p[1].At<uint8_t>(x, y, byte[1]),
                      *p[2].At<uint8_t>(x, y, byte[2]));
        },
        mag, &lo, &hi);
  } else {
    const Plane p = PlaneOf(from, b, 0);
    if (p.pixel_step == 1)
      ByteMagnitudes(p, width, height, mag, &lo, &hi);
    else
      Magnitudes<int32_t>(
          width, height, [&](int x, int y) { return static_cast<int32_t>(*p.At<uint8_t>(x, y)); },
          mag, &lo, &hi);
  }
  float scale = 255.0f;
  if (hi - lo < 1e-5f)
    lo = 0.0f;
  else
    scale = 255.0f / (hi - lo);
  const Plane out = PlaneOf(dst, b, 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = out.At<uint8_t>(0, y);
    const float* m = mag + static_cast<size_t>(y) * width;
    const bool border_row = y == 0 || y + 1 >= height;
    for (int x = 0; x < width; ++x) {
      const bool border = border_row || x == 0 || x + 1 >= width;
      // Equal magnitudes above 0 scale past 255: they saturate.
      const int32_t scaled = std::min(static_cast<int32_t>((m[x] - lo) * scale), 255);
      row[x * out.pixel_step] = border ? 0 : static_cast<uint8_t>(scaled);
    }
  }
  return 0;
}

// The float path of RGBP and BGRP: colour planes (copied into a four-plane
// destination), magnitudes normalised in the destination's last plane.
int Float(AlgUtilsACCUnit& unit, void* src, void* dst, int b, int cs, int normalize_range) {
  const int width = QVOP_Matrix_Size(dst, 3);
  const int height = QVOP_Matrix_Size(dst, 2);
  const int dst_planes = QVOP_Matrix_Size(dst, 1);
  void* from = src != nullptr ? src : dst;
  if (src != nullptr && dst_planes == 4) CopyColourPlanes(src, dst, b, height, width);
  const bool bgr = cs == QVOP_IVS_COLORSPACE_BGRP;
  const Plane r = PlaneOf(from, b, bgr ? 2 : 0);
  const Plane g = PlaneOf(from, b, 1);
  const Plane bl = PlaneOf(from, b, bgr ? 0 : 2);
  std::vector<uint8_t>& scratch = unit.host_scratch();
  const size_t need = static_cast<size_t>(width) * height * sizeof(float);
  if (scratch.size() < need) scratch.resize(need);
  float* mag = reinterpret_cast<float*>(scratch.data());
  float lo = 0.0f, hi = 0.0f;
  Magnitudes<float>(
      width, height,
      [&](int x, int y) {
        return Gray(*r.At<float>(x, y), *g.At<float>(x, y), *bl.At<float>(x, y));
      },
      mag, &lo, &hi);
  float range = hi - lo;
  if (height <= 2 || range < 1e-5f) {
    lo = 0.0f;
    hi = 1.0f;
    range = 1.0f;
  }
  const Plane out = PlaneOf(dst, b, dst_planes - 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool border = x == 0 || y == 0 || x + 1 >= width || y + 1 >= height;
      const float m = mag[static_cast<size_t>(y) * width + x];
      float value = 0.0f;
      if (!border && normalize_range == 0)
        value = (m - (hi + lo) * 0.5f) * (2.0f / range);
      else if (!border && normalize_range == 1)
        value = (m - lo) * (1.0f / range);
      *out.At<float>(x, y) = value;
    }
  }
  return 0;
}

}  // namespace gray_edge_plain

int32_t PlateGrayEdge_c(IAlgUtils& self, void* src, void* dst,
                        const qvivs_alg_utils_plate_gray_edge_param_tag* ctrl) {
  AlgUtilsACCUnit& unit = UnitOf(self);
  if (QVOP_Matrix_Size(dst, 2) < 0 || QVOP_Matrix_Size(dst, 3) < 0) return -1;
  const bool eight_bit = QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(dst)) == QVOP_MATRIX_8U;
  const int cs = ctrl->src_cs;
  if (!eight_bit && cs != QVOP_IVS_COLORSPACE_RGBP && cs != QVOP_IVS_COLORSPACE_BGRP) return -1;
  if (src != nullptr) {
    QVOP_Matrix_Read(src);
    QVOP_Matrix_Write(dst);
  } else {
    QVOP_Matrix_ReadWrite(dst);
  }
  int start = 0;
  int length = 0;
  if (QVOP_Matrix_GetActiveRange(src != nullptr ? src : dst, 0, &start, &length) != 0) return -1;
  for (int b = start; b < start + length; ++b) {
    if (eight_bit)
      gray_edge_plain::EightBit(unit, src, dst, b, cs);
    else
      gray_edge_plain::Float(unit, src, dst, b, cs, ctrl->normalize_range);
  }
  return 0;
}

}  // namespace algutils
