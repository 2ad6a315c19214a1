/*
 * Repairs line segments on a 640 x 640 mask, draws them, and derives ruling positions and table
 * regions from the drawing. The repair functions change the segment lists in place and build on
 * each other: normalising bounds the coordinates and adds borders, joining bridges small gaps,
 * snapping closes short gaps to crossing lines, and straightening removes the slant that is left.
 * The drawn pixels are then counted per row or column, and the strong positions become the grid
 * from which the regions are cut. Nothing is kept between calls; all data travels through
 * arguments and results.
 */
#include "business_steps/biz_table_lines.h"

#include <cmath>
#include <cstdlib>

#include "business_steps/biz_roi_math.h"
#include "engine/ox_log.h"

namespace {

constexpr int32_t kRulingEdgeLow = 2;
constexpr int32_t kRulingEdgeHigh = 638;
constexpr float kRulingJoinDistance = 15.0f;
constexpr float kRulingSnapDistance = 10.0f;
// Redrawn planes hold only 0 and 255, so this level separates line from background.
constexpr int32_t kRulingInkLevel = 200;
constexpr int32_t kRulingRowRulings = 8;
constexpr int32_t kRulingColumnRulings = 12;
constexpr std::size_t kRulingCellCount = 60;

// 0 becomes 2 and 640 becomes 638, while 1 and 639 pass unchanged. Every result lies inside the
// mask, which the pixel writes in BizDrawSegment rely on.
int16_t RulingEdge(int16_t value) {
  if (value <= 0) return kRulingEdgeLow;
  if (value >= kBizLineMaskSide) return kRulingEdgeHigh;
  return value;
}

BizLineSegment RulingEdges(const BizLineSegment& s) {
  return BizLineSegment{RulingEdge(s.x0), RulingEdge(s.y0), RulingEdge(s.x1), RulingEdge(s.y1)};
}

float RulingDistance(float ax, float ay, float bx, float by) {
  return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by));
}

// False whenever low is not below high. An exactly vertical segment therefore holds no midpoint
// along x and is judged by its y span alone.
bool RulingStrictlyBetween(float low, float value, float high) {
  return low < value && value < high;
}

// Whether j's span holds i's midpoint strictly, along x or along y.
bool RulingMidpointInside(const BizLineSegment& i, const BizLineSegment& j) {
  const float mx = (static_cast<float>(i.x0) + i.x1) / 2.0f;
  const float my = (static_cast<float>(i.y0) + i.y1) / 2.0f;
  return RulingStrictlyBetween(j.x0, mx, j.x1) || RulingStrictlyBetween(j.y0, my, j.y1);
}

// Which side of the line through `b` the point lies on, truncated.
int32_t RulingSide(const BizLineSegment& b, int32_t px, int32_t py) {
  // Cross product whose sign gives the side and whose 0 means on the line. For b from (2,100) to
  // (600,100) and the point (50,108) it is 598 * 8 = 4784, a positive side.
  const float value = static_cast<float>(b.x1 - b.x0) * static_cast<float>(py - b.y0) -
                      static_cast<float>(b.y1 - b.y0) * static_cast<float>(px - b.x0);
  return static_cast<int32_t>(BizRoiTrunc(value));
}

int32_t RulingProduct(double value) { return static_cast<int32_t>(BizRoiTrunc(value)); }

}  // namespace

void BizNormaliseSegments(std::vector<BizLineSegment>* segments, BizLineAxis axis) {
  if (segments->empty()) return;
  // Bounding comes first so that the border segments are built from coordinates inside the mask.
  // Horizontal segments (50,100)-(600,102) and (60,400)-(590,400) then gain the verticals
  // (50,100)-(50,400) and (600,100)-(600,400).
  for (BizLineSegment& s : *segments) s = RulingEdges(s);
  int16_t xmin = segments->front().x0;
  int16_t xmax = xmin;
  int16_t ymin = segments->front().y0;
  int16_t ymax = ymin;
  for (const BizLineSegment& s : *segments) {
    for (int16_t x : {s.x0, s.x1}) {
      if (x < xmin) xmin = x;
      if (x > xmax) xmax = x;
    }
    for (int16_t y : {s.y0, s.y1}) {
      if (y < ymin) ymin = y;
      if (y > ymax) ymax = y;
    }
  }
  if (axis == BizLineAxis::kHorizontal) {
    segments->push_back(BizLineSegment{xmin, ymin, xmin, ymax});
    segments->push_back(BizLineSegment{xmax, ymin, xmax, ymax});
  } else {
    segments->push_back(BizLineSegment{xmin, ymin, xmax, ymin});
    segments->push_back(BizLineSegment{xmin, ymax, xmax, ymax});
  }
}

void BizJoinSegments(std::vector<BizLineSegment>* segments) {
  // Collected apart because appending to the list inside the loops could invalidate a and b and
  // would feed new joins back into the search.
  std::vector<BizLineSegment> added;
  const std::vector<BizLineSegment>& list = *segments;
  for (std::size_t i = 0; i < list.size(); ++i) {
    for (std::size_t j = 0; j < list.size(); ++j) {
      if (i == j) continue;
      const BizLineSegment& a = list[i];
      const BizLineSegment& b = list[j];
      // Segments that run side by side are not bridged; only those that follow each other are.
      // (10,100)-(200,100) and (210,104)-(400,104) pass, and their near ends, about 10.8 apart,
      // give (200,100)-(210,104). As both orders of a pair are visited, that join is added twice,
      // once in each direction.
      if (RulingMidpointInside(a, b) || RulingMidpointInside(b, a)) continue;
      const int16_t a_ends[2][2] = {{a.x0, a.y0}, {a.x1, a.y1}};
      const int16_t b_ends[2][2] = {{b.x0, b.y0}, {b.x1, b.y1}};
      for (const auto& p : a_ends) {
        for (const auto& q : b_ends) {
          if (RulingDistance(p[0], p[1], q[0], q[1]) < kRulingJoinDistance)
            added.push_back(BizLineSegment{p[0], p[1], q[0], q[1]});
        }
      }
    }
  }
  segments->insert(segments->end(), added.begin(), added.end());
}

void BizSnapSegment(BizLineSegment* a, const BizLineSegment& b) {
  const int32_t side0 = RulingSide(b, a->x0, a->y0);
  const int32_t side1 = RulingSide(b, a->x1, a->y1);
  // An end on the line of b, or ends on both sides of it, means that a already reaches that line,
  // so nothing is moved.
  if (!((side0 > 0 && side1 > 0) || (side0 < 0 && side1 < 0))) return;
  const float ax = static_cast<float>(a->x1 - a->x0);
  const float ay = static_cast<float>(a->y1 - a->y0);
  const float bx = static_cast<float>(b.x1 - b.x0);
  const float by = static_cast<float>(b.y1 - b.y0);
  // A segment a of zero length also gives 0 here, so the division below never has a zero divisor.
  const float det = ax * by - ay * bx;
  // Parallel lines never cross.
  if (det == 0.0f) return;
  // t is the position of the crossing along a, 0 at its first end and 1 at its second. For a =
  // (20,50)-(84,50) and b = (92,20)-(92,300), t is 72 / 64 = 1.125 and the crossing is (92,50).
  // The second end is 8 away, below 10, so it moves there.
  const float t =
      (static_cast<float>(b.x0 - a->x0) * by - static_cast<float>(b.y0 - a->y0) * bx) / det;
  const int16_t ix = BizRoiSat16(BizRoiTrunc(static_cast<float>(a->x0) + t * ax));
  const int16_t iy = BizRoiSat16(BizRoiTrunc(static_cast<float>(a->y0) + t * ay));
  const float d0 = RulingDistance(a->x0, a->y0, ix, iy);
  const float d1 = RulingDistance(a->x1, a->y1, ix, iy);
  if (d0 < d1) {
    if (d0 < kRulingSnapDistance) {
      a->x0 = ix;
      a->y0 = iy;
    }
  } else if (d1 < kRulingSnapDistance) {
    a->x1 = ix;
    a->y1 = iy;
  }
}

void BizSnapSegments(std::vector<BizLineSegment>* horizontal,
                     std::vector<BizLineSegment>* vertical) {
  // Changes take effect at once: v is tested against the h just moved, and later pairs see both.
  // The order of the lists can therefore change the result.
  for (BizLineSegment& h : *horizontal) {
    for (BizLineSegment& v : *vertical) {
      BizSnapSegment(&h, v);
      BizSnapSegment(&v, h);
    }
  }
}

void BizStraightenSegments(std::vector<BizLineSegment>* segments) {
  for (BizLineSegment& s : *segments) {
    // Equal extents count as horizontal. The join (200,100)-(210,104) becomes (200,102)-(210,102).
    if (std::abs(s.x1 - s.x0) < std::abs(s.y1 - s.y0)) {
      const int16_t x = static_cast<int16_t>((s.x0 + s.x1) / 2);
      s.x0 = x;
      s.x1 = x;
    } else {
      const int16_t y = static_cast<int16_t>((s.y0 + s.y1) / 2);
      s.y0 = y;
      s.y1 = y;
    }
  }
}

int32_t BizDrawSegment(uint8_t* plane, int32_t stride, const BizLineSegment& segment) {
  if (plane == nullptr) {
    OX_LOGE(" ImageDrawLine  im_y==nullptr ! \n");
    return -2;
  }
  // Snapping can move an end outside the mask, so the coordinates are bounded again before any
  // pixel is written.
  const BizLineSegment s = RulingEdges(segment);
  int32_t x = s.x0;
  int32_t y = s.y0;
  const int32_t dx = std::abs(s.x1 - s.x0);
  // Kept negative so that one error term serves both axes. From (2,2) to (6,4), dx is 4, dy is -2
  // and the error starts at 2; the pixels are (2,2), (3,3), (4,3), (5,4) and (6,4).
  const int32_t dy = -std::abs(s.y1 - s.y0);
  const int32_t sx = s.x0 < s.x1 ? 1 : -1;
  const int32_t sy = s.y0 < s.y1 ? 1 : -1;
  int32_t error = dx + dy;
  for (;;) {
    plane[static_cast<std::ptrdiff_t>(y) * stride + x] = 255;
    if (x == s.x1 && y == s.y1) break;
    // Both tests need the error from before this step, and the first branch changes it.
    const int32_t twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x += sx;
    }
    if (twice <= dx) {
      error += dx;
      y += sy;
    }
  }
  return 0;
}

std::vector<int32_t> BizLineProfile(const uint8_t* plane, int32_t stride, bool by_rows) {
  std::vector<int32_t> profile(kBizLineMaskSide, 0);
  for (int32_t y = 0; y < kBizLineMaskSide; ++y) {
    const uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
    for (int32_t x = 0; x < kBizLineMaskSide; ++x) {
      if (row[x] > kRulingInkLevel) ++profile[static_cast<std::size_t>(by_rows ? y : x)];
    }
  }
  return profile;
}

std::vector<int32_t> BizChooseRulings(std::vector<int32_t> profile, bool columns) {
  int32_t max = 0;
  // Starts above any count a mask line can have, so the smallest non-zero count replaces it. In an
  // empty profile no position survives and the result is empty.
  int32_t min = 999999;
  for (int32_t v : profile) {
    if (v > max) max = v;
    if (v != 0 && v < min) min = v;
  }
  std::vector<int32_t> positions;
  // With a largest count of 500 and a smallest of 2, rows need at least 502 / 4 = 125 pixels and
  // columns more than 502 / 7 = 71. This drops the few pixels that border segments running across
  // the axis add to each position.
  for (std::size_t i = 0; i < profile.size(); ++i) {
    int32_t v = profile[i];
    // Columns must pass a seventh of the range, rows a quarter.
    if (columns ? v <= (max + min) / 7 : v < (max + min) / 4) v = 0;
    if (v != 0) positions.push_back(static_cast<int32_t>(i));
  }
  std::vector<int32_t> chosen;
  if (positions.empty()) return chosen;
  chosen.push_back(positions.back());
  // Walking from the end keeps the last position of each thick line: rows 100, 101, 102, 160, 161
  // give 161 and then 102. With a single position the loop body does not run.
  for (std::size_t k = positions.size() - 1; k-- > 0;) {
    // k == 0 is the first position that survived, so a leading column at 25 is still accepted
    // before one at 50.
    const int32_t gap = (columns && k == 0) ? 20 : 35;
    if (chosen.back() - positions[k] > gap) chosen.push_back(positions[k]);
  }
  return std::vector<int32_t>(chosen.rbegin(), chosen.rend());
}

std::vector<qvivs_image_rect_t> BizTableRegions(const std::vector<int32_t>& rows,
                                                const std::vector<int32_t>& columns) {
  std::vector<qvivs_image_rect_t> regions;
  if (rows.size() != kRulingRowRulings || columns.size() != kRulingColumnRulings) return regions;
  auto rect = [](int32_t l, int32_t t, int32_t r, int32_t b) {
    return qvivs_image_rect_t{{BizRoiSat16(l), BizRoiSat16(t)}, {BizRoiSat16(r), BizRoiSat16(b)}};
  };
  // Six rows of ten cells. The strip left of columns[1] and the one below rows[6] give no cells.
  for (std::size_t i = 0; i < 6; ++i) {
    for (std::size_t j = 1; j <= 10; ++j)
      regions.push_back(rect(columns[j], rows[i], columns[j + 1], rows[i + 1]));
  }
  const double c1 = columns[1];
  const double c2 = columns[2];
  const double c3 = columns[3];
  const double r0 = rows[0];
  const double r1 = rows[1];
  const double r6 = rows[6];
  const double r7 = rows[7];
  // With c1 = 100, c2 = 150, c3 = 200, r6 = 500 and r7 = 550 this is (107,495)-(175,550), the
  // fractions being cut off.
  regions.push_back(rect(RulingProduct(c1 + 0.15 * (c3 - c2)), RulingProduct(r6 - 0.1 * (r7 - r6)),
                         RulingProduct(c3 - 0.5 * (c3 - c2)), rows[7]));
  regions.push_back(
      rect(2, 2, RulingProduct(c2 + 0.7 * (c3 - c2)), RulingProduct(r0 + 0.3 * (r1 - r0))));
  // Overlaps the region before it between 0.3 and 0.7 of the span from c2 to c3.
  regions.push_back(rect(RulingProduct(c2 + 0.3 * (c3 - c2)), 2, columns[5],
                         RulingProduct(r0 + 0.3 * (r1 - r0))));
  return regions;
}

// Indices 0 to 59 give 2, then 60 gives 3, 61 gives 0 and 62 gives 1, matching the order in which
// BizTableRegions appends.
int32_t BizTableRegionClass(std::size_t index) {
  if (index < kRulingCellCount) return 2;
  if (index == kRulingCellCount) return 3;
  return index == kRulingCellCount + 1 ? 0 : 1;
}

qvivs_image_rect_t BizTableRegionToRoi(const BizMaskScale& scale,
                                       const qvivs_image_rect_t& region) {
  int64_t left = BizMaskToRegionX(scale, region.ul.x);
  int64_t top = BizMaskToRegionY(scale, region.ul.y);
  int64_t right = BizMaskToRegionX(scale, region.lr.x);
  int64_t bottom = BizMaskToRegionY(scale, region.lr.y);
  // The scaled values stay 64-bit until they are clamped; narrowing to int16 comes last.
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > scale.w) right = scale.w;
  if (bottom > scale.h) bottom = scale.h;
  return qvivs_image_rect_t{{BizRoiSat16(left), BizRoiSat16(top)},
                            {BizRoiSat16(right), BizRoiSat16(bottom)}};
}
