/*
 * Maps a drawn outline onto a model input's pixel grid and paints the inside of a polygon into a
 * flat, row-major float mask. convertCoordinates produces the same vpsam_polygon_t that
 * fillPolygonRegion takes. The fill first turns the polygon's sides into an edge table ordered by
 * upper end, then walks the rows from the largest y downwards and fills between pairs of edges
 * sorted by x. That table lives in edges_ and is cleared at the start of a fill, so only its
 * storage carries over.
 */
#include "algorithms/polygon_processor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/ox_log.h"

namespace {

// Truncates toward zero, saturating at the int32 range; false for NaN.
bool PolygonTruncate(double value, int64_t* out) {
  // On NaN *out keeps its old value, so callers give it a default of 0 beforehand.
  if (std::isnan(value)) return false;
  if (value >= 2147483647.0) {
    *out = INT32_MAX;
  } else if (value <= -2147483648.0) {
    *out = INT32_MIN;
  } else {
    *out = static_cast<int64_t>(value);
  }
  return true;
}

bool PolygonPointFinite(const vpsam_point_t& point) {
  return std::isfinite(point.x) && std::isfinite(point.y);
}

}  // namespace

int32_t convertCoordinates(const vp_prompt_outline_t& outline, int32_t width, int32_t height,
                           vpsam_polygon_t* out, int32_t blob_width, int32_t blob_height,
                           int32_t resize_longest_side) {
  out->points.clear();
  const int32_t count = outline.points != nullptr && outline.point_num > 0 ? outline.point_num : 0;
  // Set before the checks: after an early failure the count can be positive while the points are
  // empty, which is why fillPolygonRegion takes the smaller of the two.
  out->count = count;
  // A picture without pixels would make every factor infinite.
  if (width <= 0 || height <= 0) {
    OX_LOGE("[%s]convertCoordinates error! Picture size %d x %d!\n", "convertCoordinates", width,
            height);
    return -2;
  }
  int32_t target_width = blob_width;
  int32_t target_height = blob_height;
  if (resize_longest_side != 0) {
    if (blob_width != blob_height) {
      OX_LOGE("[%s]error, blob_width != blob_height\n", "convertCoordinates");
      return -2;
    }
    // A 1920 x 1080 picture on a 1024 x 1024 input gives a factor of about 0.5333 and a target of
    // 1024 x 576, so the point (960, 540) lands on (512, 288).
    const float factor =
        static_cast<float>(static_cast<double>(blob_width) / std::max(width, height));
    target_width = static_cast<int32_t>(static_cast<double>(width * factor) + 0.5);
    target_height = static_cast<int32_t>(static_cast<double>(height * factor) + 0.5);
  }
  out->points.reserve(static_cast<size_t>(count));
  float largest_x = 0.0f;
  float largest_y = 0.0f;
  for (int32_t k = 0; k < count; ++k) {
    const qvpipe_point_s16_t& point = outline.points[k];
    const float x = static_cast<float>(static_cast<double>(point.x) / width * target_width);
    const float y = static_cast<float>(static_cast<double>(point.y) / height * target_height);
    out->points.push_back({x, y});
    largest_x = std::max(largest_x, x);
    largest_y = std::max(largest_y, y);
  }
  // Both maxima start at 0, so negative coordinates pass here and are left to the fill's clipping,
  // while a target side of 0 fails even for an empty outline.
  if (!(static_cast<float>(target_width) > largest_x) ||
      !(static_cast<float>(target_height) > largest_y)) {
    OX_LOGE("[%s]convertCoordinates error! Coordinate value out of bounds!\n",
            "convertCoordinates");
    return -2;
  }
  return 0;
}

void PolygonProcessor::fillPolygonRegion(const vpsam_polygon_t& polygon, std::valarray<float>& mask,
                                         int32_t width, float value) {
  const std::vector<vpsam_point_t>& points = polygon.points;
  const size_t count = std::min(points.size(), static_cast<size_t>(std::max(polygon.count, 0)));
  edges_.clear();
  float min_y = 0.0f;
  float max_y = 0.0f;
  for (size_t k = 0; k < count; ++k) {
    const vpsam_point_t& p = points[k];
    const vpsam_point_t& q = points[(k + 1) % count];
    min_y = k == 0 ? p.y : std::min(min_y, p.y);
    max_y = k == 0 ? p.y : std::max(max_y, p.y);
    // Horizontal sides add nothing to the even-odd count; a point that is
    // no number gives no side.
    if (p.y == q.y || !PolygonPointFinite(p) || !PolygonPointFinite(q)) continue;
    const float slope = (q.x - p.x) / (q.y - p.y);
    const vpsam_point_t& upper = p.y > q.y ? p : q;
    const vpsam_point_t& lower = p.y > q.y ? q : p;
    int64_t spanned = 0;
    // Counts the rows from the upper end down, leaving out the lower end's row so that a side
    // continuing from there is not counted twice. From y 5.2 to 2.7, spanned is 2 and top_row 3;
    // 2.7 lies below 3, so the edge gets 3 rows: 5, 4 and 3.
    PolygonTruncate(static_cast<double>(upper.y - lower.y), &spanned);
    int64_t top_row = 0;
    PolygonTruncate(static_cast<double>(upper.y - static_cast<float>(spanned)), &top_row);
    const int64_t rows = lower.y < static_cast<float>(top_row) ? spanned + 1 : spanned;
    const PolygonEdge edge{upper.x, slope, upper.y,
                           static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX))};
    // Descending y_top; among equal tops the newest first.
    const auto at = std::partition_point(
        edges_.begin(), edges_.end(), [&](const PolygonEdge& e) { return e.y_top > edge.y_top; });
    edges_.insert(at, edge);
  }
  if (edges_.empty()) {
    OX_LOGE("[PolygonProcess] Configured Region is invalid!!!!\n");
    return;
  }
  if (width <= 0) return;
  // The width check above keeps this division valid; a trailing partial row is not counted, so
  // spans stay inside the mask.
  const int64_t height = static_cast<int64_t>(mask.size() / static_cast<size_t>(width));
  int64_t fill_int = 0;
  // The fraction is dropped, so 2.9 fills with 2 and 0.7 with 0; NaN fills with 0.
  const float fill = PolygonTruncate(value, &fill_int) ? static_cast<float>(fill_int) : 0.0f;
  // Writes one span of row y, clipped to the mask.
  const auto write_span = [&](int64_t y, int64_t first_x, int64_t last_x) {
    if (y < 0 || y >= height) return;
    first_x = std::max<int64_t>(first_x, 0);
    last_x = std::min<int64_t>(last_x, width - 1);
    if (last_x < first_x) return;
    float* row = &mask[static_cast<size_t>(y * width)];
    std::fill(row + first_x, row + last_x + 1, fill);
  };
  int64_t y = 0;
  PolygonTruncate(max_y, &y);
  size_t first = 0;
  size_t last = 0;
  // Rows below 0 write nothing: the scan ends there.
  while (static_cast<float>(y) >= min_y && y >= 0) {
    while (last + 1 < edges_.size() && edges_[last + 1].y_top >= static_cast<float>(y)) ++last;
    while (first < last && edges_[first].rows == 0) ++first;
    // Only the window of edges already reached is reordered by x; those after last keep their
    // descending y_top, which the advance of last relies on. Spent edges may end up in the middle
    // of the window, so the pairing below skips them.
    std::sort(edges_.begin() + static_cast<std::ptrdiff_t>(first),
              edges_.begin() + static_cast<std::ptrdiff_t>(last) + 1,
              [](const PolygonEdge& a, const PolygonEdge& b) {
                // An x that ran out of range sorts last (a strict order even
                // then).
                return !std::isnan(a.x) && (std::isnan(b.x) || a.x < b.x);
              });
    size_t k = first;
    while (true) {
      while (k <= last && edges_[k].rows <= 0) ++k;
      size_t right = k + 1;
      while (right <= last && edges_[right].rows <= 0) ++right;
      if (k > last || right > last) break;
      int64_t first_x = 0;
      int64_t last_x = 0;
      // Both ends are included: edges at x 1.8 and 4.2 fill columns 1 to 4.
      if (PolygonTruncate(edges_[k].x, &first_x) && PolygonTruncate(edges_[right].x, &last_x)) {
        write_span(y, first_x, last_x);
      }
      k = right + 1;
    }
    for (size_t e = first; e <= last; ++e) {
      if (edges_[e].rows > 0) {
        --edges_[e].rows;
        // One row down in y moves x by minus the slope, ready for the next pass.
        edges_[e].x -= edges_[e].slope;
      }
    }
    --y;
  }
}
