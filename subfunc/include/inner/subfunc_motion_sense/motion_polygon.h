// Sampling of a dense flow field inside a polygon. The field is two planes of
// width x height floats, row by row: first dx, then dy. A scan line walks the
// polygon from its highest row (largest y) down; every `stride`-th row is
// sampled, and within each span every `stride`-th column from the span's own
// left end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qvivs_pic_img.h"

namespace subfunc_motion_sense {

typedef struct qvivs_point_f32_tag {
  float x;  // dx
  float y;  // dy
} qvivs_point_f32_t;

struct SparseEntry {
  int32_t row;
  int32_t col;
  float dx;
  float dy;
};
static_assert(sizeof(SparseEntry) == 16, "dump entry layout");

// Non-zero flow vectors with their positions, in the order they were found.
struct SparseMatrix {
  std::vector<SparseEntry> entries;
};

struct PolygonEdge {
  float x;      // x on the current row
  float slope;  // change of x per row
  float top;    // row of the upper end point
  int32_t remaining;
};

class PolygonProcessor {
 public:
  // Calls visit(row, x_start, x_end) for each span of each sampled row.
  // Polygons with fewer than 3 or more than 30 points, and strides below 1,
  // visit nothing.
  template <typename Visitor>
  static void forEachPolygonSpan(const qvivs_image_region_t& polygon, int stride, Visitor&& visit);

  // Appends (dx, dy) of every sampled pixel inside the field, zeros included.
  static void getFlowOffsetInRegion(const qvivs_image_region_t& polygon, int stride, int height,
                                    int width, const float* data,
                                    std::vector<qvivs_point_f32_t>& points);

  // Appends {row, col, dx, dy} of every sampled pixel whose flow is not zero.
  static void copyFlowOffsetInRegion(const qvivs_image_region_t& polygon, int stride, int height,
                                     int width, const float* data, SparseMatrix& sparse);

  // The samples of one span: columns x_start, x_start + stride, ... up to
  // x_end; positions outside the field are skipped.
  static void appendSpanSamples(int row, int x_start, int x_end, int stride, int height, int width,
                                const float* data, std::vector<qvivs_point_f32_t>& points);

 private:
  static void buildEdgeTable(const qvivs_image_region_t& polygon, std::vector<PolygonEdge>& table,
                             int& y_top, int& y_bottom);
};

template <typename Visitor>
void PolygonProcessor::forEachPolygonSpan(const qvivs_image_region_t& polygon, int stride,
                                          Visitor&& visit) {
  if (stride < 1 || polygon.point_num < 3 || polygon.point_num > QVIVS_IMAGE_MAX_REGION_POINT_NUM) {
    return;
  }
  std::vector<PolygonEdge> table;
  int y_top = 0;
  int y_bottom = 0;
  buildEdgeTable(polygon, table, y_top, y_bottom);
  // All points on one row: no usable edge.
  if (table.empty() || y_top < y_bottom) return;

  size_t start = 0;
  size_t end = 0;
  for (int y = y_top; y >= y_bottom; --y) {
    while (end + 1 < table.size() && table[end + 1].top >= static_cast<float>(y)) ++end;
    while (start < end && table[start].remaining == 0) ++start;
    std::sort(table.begin() + static_cast<std::ptrdiff_t>(start),
              table.begin() + static_cast<std::ptrdiff_t>(end) + 1,
              [](const PolygonEdge& a, const PolygonEdge& b) { return a.x < b.x; });
    if ((y_top - y) % stride == 0) {
      const PolygonEdge* first = nullptr;
      for (size_t i = start; i <= end; ++i) {
        if (table[i].remaining <= 0) continue;
        if (first == nullptr) {
          first = &table[i];
        } else {
          visit(y, static_cast<int>(first->x), static_cast<int>(table[i].x));
          first = nullptr;
        }
      }
    }
    for (size_t i = start; i <= end; ++i) {
      if (table[i].remaining >= 1) {
        --table[i].remaining;
        table[i].x -= table[i].slope;
      }
    }
  }
}

}  // namespace subfunc_motion_sense
