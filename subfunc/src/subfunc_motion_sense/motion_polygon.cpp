/*
 * Collects motion vectors from a two-plane float field at sampled positions inside a polygon.
 * Spans of the polygon arrive row by row, and each sampled cell yields a pair: the first plane
 * holds dx, the second, height * width floats later, holds dy. One path keeps each in-field sample
 * as a point, the other keeps only moving cells together with their position. Results are
 * appended, so callers that want a fresh set must pass an empty container.
 */
#include "subfunc_motion_sense/motion_polygon.h"

namespace subfunc_motion_sense {

namespace {

// Offset of (x, y) in one plane, or -1 outside the field.
inline std::ptrdiff_t MotionFieldOffset(int y, int x, int height, int width) {
  // Callers skip a sample on -1, so a polygon reaching past the field loses those samples instead
  // of having them moved to the border.
  if (x < 0 || y < 0 || x >= width || y >= height) return -1;
  return static_cast<std::ptrdiff_t>(y) * width + x;
}

}  // namespace

// Needs at least one point, since the first is read unconditionally. Top means the largest y here,
// so y_top is the maximum and y_bottom the minimum.
void PolygonProcessor::buildEdgeTable(const qvivs_image_region_t& polygon,
                                      std::vector<PolygonEdge>& table, int& y_top, int& y_bottom) {
  const int n = polygon.point_num;
  y_top = polygon.points[0].y;
  y_bottom = polygon.points[0].y;
  for (int k = 1; k < n; ++k) {
    y_top = std::max<int>(y_top, polygon.points[k].y);
    y_bottom = std::min<int>(y_bottom, polygon.points[k].y);
  }
  for (int k = 1; k <= n; ++k) {
    const qvivs_image_point_t& a = polygon.points[k - 1];
    // The modulo joins the last point back to the first, closing the polygon.
    const qvivs_image_point_t& b = polygon.points[k % n];
    // Horizontal edges are left out; their slope would divide by zero.
    if (a.y == b.y) continue;
    const qvivs_image_point_t& upper = a.y > b.y ? a : b;
    const qvivs_image_point_t& lower = a.y > b.y ? b : a;
    PolygonEdge edge;
    edge.x = static_cast<float>(upper.x);
    // Change of x per unit of y, the same whichever end comes first. From (0, 0) to (10, 20) the
    // edge gets x 10, top 20, slope 0.5 and remaining 20.
    edge.slope = static_cast<float>(b.x - a.x) / static_cast<float>(b.y - a.y);
    edge.top = static_cast<float>(upper.y);
    edge.remaining = upper.y - lower.y;
    // Descending top; in front of the edges with the same top.
    auto at = std::find_if(table.begin(), table.end(),
                           [&](const PolygonEdge& e) { return e.top <= edge.top; });
    table.insert(at, edge);
  }
}

void PolygonProcessor::appendSpanSamples(int row, int x_start, int x_end, int stride, int height,
                                         int width, const float* data,
                                         std::vector<qvivs_point_f32_t>& points) {
  // A stride below 1 would keep the loop below from ever reaching x_end.
  if (data == nullptr || height <= 0 || width <= 0 || stride < 1) return;
  const std::ptrdiff_t plane = static_cast<std::ptrdiff_t>(height) * width;
  // The end is inclusive. The 64-bit counter keeps the last step from overflowing when x_end is
  // near the int limit.
  for (int64_t x = x_start; x <= x_end; x += stride) {
    const std::ptrdiff_t at = MotionFieldOffset(row, static_cast<int>(x), height, width);
    if (at < 0) continue;
    // In a field 4 wide and 3 high, row 1 and x 2 give offset 6, so dx is read at 6 and dy at 18.
    points.push_back({data[at], data[plane + at]});
  }
}

void PolygonProcessor::getFlowOffsetInRegion(const qvivs_image_region_t& polygon, int stride,
                                             int height, int width, const float* data,
                                             std::vector<qvivs_point_f32_t>& points) {
  if (data == nullptr || height <= 0 || width <= 0) return;
  forEachPolygonSpan(polygon, stride, [&](int row, int x_start, int x_end) {
    appendSpanSamples(row, x_start, x_end, stride, height, width, data, points);
  });
}

// Unlike getFlowOffsetInRegion, stores row and x with each vector, so the entries can be placed
// again after the still cells are dropped.
void PolygonProcessor::copyFlowOffsetInRegion(const qvivs_image_region_t& polygon, int stride,
                                              int height, int width, const float* data,
                                              SparseMatrix& sparse) {
  if (data == nullptr || height <= 0 || width <= 0) return;
  const std::ptrdiff_t plane = static_cast<std::ptrdiff_t>(height) * width;
  forEachPolygonSpan(polygon, stride, [&](int row, int x_start, int x_end) {
    for (int64_t x = x_start; x <= x_end; x += stride) {
      const std::ptrdiff_t at = MotionFieldOffset(row, static_cast<int>(x), height, width);
      if (at < 0) continue;
      const float dx = data[at];
      const float dy = data[plane + at];
      // One non-zero component is enough to keep a cell; only a vector of exactly (0, 0) is
      // dropped.
      if (dx != 0.0f || dy != 0.0f)
        sparse.entries.push_back({row, static_cast<int32_t>(x), dx, dy});
    }
  });
}

}  // namespace subfunc_motion_sense
