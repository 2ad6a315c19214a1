/*
 * Merges nearby boxes into groups and tests boxes against a polygon. Each box is enlarged about
 * its centre, boxes whose enlarged forms overlap are joined in a union-find forest, and a group is
 * the bounding box of its original, unenlarged members. The grouper's vectors are working storage
 * that Group sets up afresh on each call, so no result depends on the call before.
 */
#include "subfunc_boardwriting/boardwriting_groups.h"

#include <algorithm>
#include <cmath>

namespace subfunc_boardwriting {

namespace {

// Expects a side of at least 1; the result then lies in 0 to side - 1.
int16_t ClampToSide(int32_t value, int32_t side) {
  return static_cast<int16_t>(std::min(std::max(value, 0), side - 1));
}

// Half of a side enlarged by `ratio`, as a 16-bit value.
int16_t EnlargedHalf(int16_t side, float ratio) {
  // Truncates first, then halves rounding up: side 11 with ratio 0.5 gives 16.5, then 16, then 8.
  const auto scaled = static_cast<int16_t>(static_cast<int32_t>(
      std::trunc(static_cast<double>(side) * static_cast<double>(ratio + 1.0f))));
  return static_cast<int16_t>((scaled + 1) >> 1);
}

bool BoxesOverlap(const qvpipe_rect_s16_t& a, const qvpipe_rect_s16_t& b) {
  // Strict comparisons: boxes that merely share an edge coordinate, such as right 10 and left 10,
  // do not overlap.
  return b.left < a.right && a.left < b.right && b.top < a.bottom && a.top < b.bottom;
}

}  // namespace

qvpipe_rect_s16_t expandRect(const qvpipe_rect_s16_t& rect, int32_t width, int32_t height,
                             float w_ratio, float h_ratio) {
  // Edges are inclusive, hence the + 1. Left 10 and right 19 with ratio 0.5 give width 10, half 8
  // and centre 14, so 6 to 21 before clamping.
  const auto w = static_cast<int16_t>(rect.right - rect.left + 1);
  const auto h = static_cast<int16_t>(rect.bottom - rect.top + 1);
  const int32_t cx = (rect.left + rect.right) / 2;
  const int32_t cy = (rect.top + rect.bottom) / 2;
  const int16_t hw = EnlargedHalf(w, w_ratio);
  const int16_t hh = EnlargedHalf(h, h_ratio);
  qvpipe_rect_s16_t out;
  out.left = ClampToSide(cx - hw, width);
  out.right = ClampToSide(cx + hw - 1, width);
  out.top = ClampToSide(cy - hh, height);
  out.bottom = ClampToSide(cy + hh - 1, height);
  return out;
}

bool RegionContainsPoint(const qvivs_image_region_t& polygon, int32_t x, int32_t y) {
  const int32_t n = std::min(polygon.point_num, int32_t{QVIVS_IMAGE_MAX_REGION_POINT_NUM});
  bool inside = false;
  for (int32_t i = 0, j = n - 1; i < n; j = i++) {
    const int64_t xi = polygon.points[i].x, yi = polygon.points[i].y;
    const int64_t xj = polygon.points[j].x, yj = polygon.points[j].y;
    // Even-odd rule: each edge crossed to the right of the point flips `inside`. Skipping edges
    // with both ends on the same side of y also drops horizontal ones, so the division below never
    // meets a zero span.
    if ((y < yi) == (y < yj)) continue;
    // 64-bit: the product of two 16-bit spans does not fit 32 bits.
    if (x < xi + (y - yi) * (xj - xi) / (yj - yi)) inside = !inside;
  }
  return inside;
}

bool RectTouchesRegion(const qvpipe_rect_s16_t& rect, const qvivs_image_region_t& polygon) {
  return RegionContainsPoint(polygon, rect.left, rect.top) ||
         RegionContainsPoint(polygon, rect.right, rect.top) ||
         RegionContainsPoint(polygon, rect.right, rect.bottom) ||
         RegionContainsPoint(polygon, rect.left, rect.bottom);
}

void BoxGrouper::Reset(int32_t count) {
  parent_.resize(static_cast<size_t>(count));
  rank_.assign(static_cast<size_t>(count), 0);
  for (int32_t i = 0; i < count; ++i) parent_[static_cast<size_t>(i)] = i;
}

int32_t BoxGrouper::findGroupRoot(int32_t index) {
  int32_t root = index;
  while (parent_[static_cast<size_t>(root)] != root) root = parent_[static_cast<size_t>(root)];
  // Second pass hangs the nodes on the path directly under the root, which shortens later lookups.
  while (parent_[static_cast<size_t>(index)] != root) {
    const int32_t next = parent_[static_cast<size_t>(index)];
    parent_[static_cast<size_t>(index)] = root;
    index = next;
  }
  return root;
}

void BoxGrouper::Join(int32_t first, int32_t second) {
  const int32_t a = findGroupRoot(first);
  const int32_t b = findGroupRoot(second);
  if (a == b) return;
  int32_t& rank_a = rank_[static_cast<size_t>(a)];
  const int32_t rank_b = rank_[static_cast<size_t>(b)];
  // The lower tree goes under the higher one; only a tie makes the result higher, so only then
  // does the rank grow.
  if (rank_a < rank_b) {
    parent_[static_cast<size_t>(a)] = b;
  } else if (rank_b < rank_a) {
    parent_[static_cast<size_t>(b)] = a;
  } else {
    parent_[static_cast<size_t>(b)] = a;
    ++rank_a;
  }
}

void BoxGrouper::Group(const std::vector<qvpipe_rect_s16_t>& rects, int32_t width, int32_t height,
                       float w_ratio, float h_ratio, std::vector<qvpipe_rect_s16_t>* groups) {
  const auto count = static_cast<int32_t>(rects.size());
  Reset(count);
  expanded_.resize(rects.size());
  for (size_t i = 0; i < rects.size(); ++i) {
    expanded_[i] = expandRect(rects[i], width, height, w_ratio, h_ratio);
  }
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t j = i + 1; j < count; ++j) {
      // Joining is transitive: if A overlaps B and B overlaps C, all three form one group even
      // when A and C are apart.
      if (BoxesOverlap(expanded_[static_cast<size_t>(i)], expanded_[static_cast<size_t>(j)])) {
        Join(i, j);
      }
    }
  }
  groups->clear();
  // Maps a root to its index in `groups`, -1 until its first member is met; groups therefore come
  // out in the order of their first boxes.
  group_of_root_.assign(rects.size(), -1);
  for (int32_t i = 0; i < count; ++i) {
    const auto root = static_cast<size_t>(findGroupRoot(i));
    const qvpipe_rect_s16_t& r = rects[static_cast<size_t>(i)];
    if (group_of_root_[root] < 0) {
      group_of_root_[root] = static_cast<int32_t>(groups->size());
      groups->push_back(r);
      continue;
    }
    qvpipe_rect_s16_t& box = (*groups)[static_cast<size_t>(group_of_root_[root])];
    box.left = std::min(box.left, r.left);
    box.top = std::min(box.top, r.top);
    box.right = std::max(box.right, r.right);
    box.bottom = std::max(box.bottom, r.bottom);
  }
}

}  // namespace subfunc_boardwriting
