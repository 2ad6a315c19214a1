// The people areas of the board-writing capture: which detections touch the
// alert region, how their enlarged boxes join into groups, and one box per
// group. Plain arithmetic on the caller's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "qvivs_pic_img.h"
#include "records/qvpipe_output_records.h"

namespace subfunc_boardwriting {

// Most people in the region with which the reference picture is first made
// (one fill region per group).
constexpr int32_t kMaxBoardGroups = 10;

// `rect` enlarged about its centre by (1 + w_ratio) and (1 + h_ratio) and
// kept inside a width x height picture.
qvpipe_rect_s16_t expandRect(const qvpipe_rect_s16_t& rect, int32_t width, int32_t height,
                             float w_ratio, float h_ratio);

// True when (x, y) lies inside the pixel polygon (crossing count over its
// edges, integer arithmetic); a polygon without points contains nothing.
bool RegionContainsPoint(const qvivs_image_region_t& polygon, int32_t x, int32_t y);

// True when a corner of `rect` lies inside the polygon, tried in the order
// (left, top), (right, top), (right, bottom), (left, bottom).
bool RectTouchesRegion(const qvpipe_rect_s16_t& rect, const qvivs_image_region_t& polygon);

// Union-find over box indices with union by rank and path compression.
// Its storage is kept between frames.
class BoxGrouper {
 public:
  // `count` single-box groups.
  void Reset(int32_t count);
  // The root of `index`'s group; every box on the way is re-hung under it.
  int32_t findGroupRoot(int32_t index);
  // Joins the groups of `first` and `second`: the lower-ranked root goes
  // under the other; at equal rank second's root goes under first's.
  void Join(int32_t first, int32_t second);
  int32_t Parent(int32_t index) const { return parent_[static_cast<size_t>(index)]; }

  // The boxes of `rects` whose enlarged boxes overlap (strictly) joined,
  // one bounding box of the detected rectangles per group, groups in the
  // order of their lowest index, into `groups` (cleared first).
  void Group(const std::vector<qvpipe_rect_s16_t>& rects, int32_t width, int32_t height,
             float w_ratio, float h_ratio, std::vector<qvpipe_rect_s16_t>* groups);

 private:
  std::vector<int32_t> parent_;
  std::vector<int32_t> rank_;
  std::vector<qvpipe_rect_s16_t> expanded_;
  std::vector<int32_t> group_of_root_;
};

}  // namespace subfunc_boardwriting
