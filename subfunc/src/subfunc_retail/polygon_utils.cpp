#include "polygon_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

struct FillEdge {
  double x;      // x on the current row
  double step;   // x increment per row
  int32_t top;   // first row on which the edge is no longer active
  int32_t next;  // next entry of the same bottom row, -1 at the end
};

// Entries that start on the same row at the same x are ordered by their
// slope, so two edges leaving one vertex keep left before right.
bool GoesBefore(const FillEdge& entry, const FillEdge& active) {
  return entry.x < active.x || (entry.x == active.x && entry.step <= active.step);
}

// Columns trunc(xl + 1 - 0.00001) to trunc(xr - 0.00001), truncated
// towards zero, then clipped to the row.
void FillSpan(uint8_t* row, int width, double xl, double xr, uint8_t value) {
  const double limit = static_cast<double>(width) + 1;
  const int first = static_cast<int>(std::clamp(xl + 1 - 0.00001, -2.0, limit));
  const int last = static_cast<int>(std::clamp(xr - 0.00001, -2.0, limit));
  const int from = std::max(first, 0);
  const int to = std::min(last, width - 1);
  if (to >= from) std::fill(row + from, row + to + 1, value);
}

}  // namespace

void FillPolygonMask(const MaskPoint* points, int count, int height, int width, uint8_t* mask,
                     uint8_t value) {
  if (points == nullptr || mask == nullptr || count < 2 || height < 1 || width < 1) return;
  std::vector<FillEdge> edges;
  edges.reserve(static_cast<size_t>(count));
  std::vector<int32_t> bottoms;
  bottoms.reserve(static_cast<size_t>(count));
  int32_t min_bottom = std::numeric_limits<int32_t>::max();
  int32_t max_top = std::numeric_limits<int32_t>::min();
  for (int j = 0; j < count; ++j) {
    const MaskPoint& a = points[j == 0 ? count - 1 : j - 1];
    const MaskPoint& b = points[j];
    if (a.y == b.y) continue;
    const MaskPoint& low = a.y < b.y ? a : b;
    const MaskPoint& high = a.y < b.y ? b : a;
    const double step = static_cast<double>(a.x - b.x) / static_cast<double>(a.y - b.y);
    edges.push_back({static_cast<double>(low.x), step, high.y, -1});
    bottoms.push_back(low.y);
    min_bottom = std::min<int32_t>(min_bottom, low.y);
    max_top = std::max<int32_t>(max_top, high.y);
  }
  if (edges.empty()) return;
  // One bucket per row of this polygon's own scan range, so any row of the
  // 16-bit point range is indexed inside the table.
  std::vector<int32_t> heads(static_cast<size_t>(max_top - min_bottom), -1);
  for (size_t e = 0; e < edges.size(); ++e) {
    int32_t& head = heads[static_cast<size_t>(bottoms[e] - min_bottom)];
    edges[e].next = head;
    head = static_cast<int32_t>(e);
  }
  std::vector<int32_t> active;
  active.reserve(edges.size());
  for (int32_t y = min_bottom; y < max_top; ++y) {
    for (int32_t e = heads[static_cast<size_t>(y - min_bottom)]; e >= 0; e = edges[e].next) {
      auto place = active.begin();
      while (place != active.end() && !GoesBefore(edges[e], edges[*place])) ++place;
      active.insert(place, e);
    }
    if (y >= 0 && y < height) {
      uint8_t* row = mask + static_cast<size_t>(y) * static_cast<size_t>(width);
      for (size_t i = 0; i + 1 < active.size(); i += 2) {
        FillSpan(row, width, edges[active[i]].x, edges[active[i + 1]].x, value);
      }
    }
    size_t kept = 0;
    for (int32_t e : active) {
      if (y + 1 < edges[e].top) {
        edges[e].x += edges[e].step;
        active[kept++] = e;
      }
    }
    active.resize(kept);
  }
}

namespace {

// Distance of p from the line through f and l, in single precision; a
// point off a degenerate line (f == l) is infinitely far, one on it is 0.
float LineDistance(const ContourPoint& f, const ContourPoint& l, const ContourPoint& p) {
  // Differences in 64 bits: far-apart 32-bit coordinates must not overflow.
  const float a = static_cast<float>(static_cast<int64_t>(l.y) - f.y);
  const float b = static_cast<float>(static_cast<int64_t>(f.x) - l.x);
  // Wrapping 32-bit constant term, formed before the conversion.
  const auto c = static_cast<int32_t>(static_cast<uint32_t>(l.x) * static_cast<uint32_t>(f.y) -
                                      static_cast<uint32_t>(f.x) * static_cast<uint32_t>(l.y));
  const float numerator =
      std::fabs(a * static_cast<float>(p.x) + b * static_cast<float>(p.y) + static_cast<float>(c));
  const float denominator = std::sqrt(b * b + a * a);
  if (denominator == 0.0f) return numerator != 0.0f ? std::numeric_limits<float>::infinity() : 0.0f;
  return numerator / denominator;
}

}  // namespace

namespace {

// The simplification, and in `least_split` the smallest distance that made
// a split (infinity without a split): any tolerance below it gives the same
// result.
std::vector<ContourPoint> Reduce(const ContourPoint* points, int count, float tolerance,
                                 float* least_split) {
  *least_split = std::numeric_limits<float>::infinity();
  std::vector<ContourPoint> result;
  if (points == nullptr || count < 1) return result;
  if (count == 1) return {points[0], points[0]};
  // The kept indices of the recursive split, worked off a stack so that
  // long contours cannot exhaust the call stack.
  std::vector<bool> keep(static_cast<size_t>(count), false);
  keep.front() = true;
  keep.back() = true;
  std::vector<std::pair<int, int>> pending{{0, count - 1}};
  while (!pending.empty()) {
    const auto [lo, hi] = pending.back();
    pending.pop_back();
    float dmax = 0.0f;
    int index = lo;
    for (int i = lo + 1; i < hi; ++i) {
      const float d = LineDistance(points[lo], points[hi], points[i]);
      if (d > dmax) {
        dmax = d;
        index = i;
      }
    }
    // Without an inner point above 0 there is nothing to split at, even
    // for a negative tolerance.
    if (tolerance < dmax && index > lo) {
      keep[static_cast<size_t>(index)] = true;
      *least_split = std::min(*least_split, dmax);
      pending.push_back({index, hi});
      pending.push_back({lo, index});
    }
  }
  for (int i = 0; i < count; ++i) {
    if (keep[static_cast<size_t>(i)]) result.push_back(points[i]);
  }
  return result;
}

}  // namespace

std::vector<ContourPoint> ReducePolygonDP(const ContourPoint* points, int count, float tolerance) {
  float least_split = 0.0f;
  return Reduce(points, count, tolerance, &least_split);
}

namespace {

float RaiseOnce(float tolerance) {
  const float raised = tolerance + 0.2f;
  // Where 0.2 no longer changes the tolerance, doubling still ends the
  // raising (an infinite tolerance keeps only the two ends).
  return raised != tolerance ? raised : std::fabs(tolerance) * 2.0f;
}

// The tolerance after as many steps at once as stay below `limit` and
// inside the tolerance's binary exponent range, where each step adds the
// same amount (0.2 rounded to the range's spacing; from 1 up no step is a
// rounding tie): far contours need millions of steps otherwise.
float SkipSteps(float tolerance, float limit) {
  if (!(tolerance >= 1.0f) || !(tolerance < limit)) return tolerance;
  int exponent = 0;
  std::frexp(tolerance, &exponent);  // tolerance in [2^(exponent-1), 2^exponent)
  const double top = std::ldexp(1.0, exponent);
  const double t = tolerance;
  const double step = static_cast<double>(tolerance + 0.2f) - t;
  if (step <= 0.0) return tolerance;
  // Steps whose exact sum stays below the top of the range, and steps that
  // stay below the limit; two fewer for the rounding of both quotients.
  const double in_range = std::floor((top - static_cast<double>(0.2f) - t) / step);
  const double below_limit = std::ceil((static_cast<double>(limit) - t) / step) - 1.0;
  const double steps = std::min(in_range, below_limit) - 2.0;
  if (!(steps >= 1.0)) return tolerance;
  return static_cast<float>(t + steps * step);  // a multiple of the spacing below the top: exact
}

}  // namespace

float RaiseToleranceTo(float tolerance, float least_split) {
  do {
    tolerance = RaiseOnce(SkipSteps(tolerance, least_split));
  } while (tolerance < least_split);
  return tolerance;
}

std::vector<ContourPoint> ApproxPolygonToCount(const ContourPoint* points, int count,
                                               uint32_t max_points, float tolerance) {
  const size_t budget = std::max<uint32_t>(max_points, 2);
  float least_split = 0.0f;
  std::vector<ContourPoint> result = Reduce(points, count, tolerance, &least_split);
  while (result.size() > budget) {
    // Steps that stay below the least split distance give the same result:
    // only the step that reaches it is simplified again.
    tolerance = RaiseToleranceTo(tolerance, least_split);
    result = Reduce(points, count, tolerance, &least_split);
  }
  return result;
}
