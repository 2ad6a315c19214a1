// The text detector's box geometry (see text_box_geometry.h).
#include "algorithms/text_box_geometry.h"

#include <math.h>

#include <utility>

namespace text_box_geometry {

namespace {

// Two doubles closer than this are equal.
constexpr double kTolerance = 1e-10;
// Start of the searches for a smallest value.
constexpr double kSearchStart = 999999999.0;
// The pivot's key sorts it before every other point.
constexpr double kPivotKey = 1.0;
constexpr double kFirstCornerKey = 1.5;

double Cross(double x1, double y1, double x2, double y2) { return x1 * y2 - x2 * y1; }

// Squared distance and key of `p` seen from (px, py); a point on the pivot
// is the pivot.
void SetPolar(PolarPoint& p, double px, double py) {
  const double dx = p.x - px;
  const double dy = p.y - py;
  if (fabs(dx) < kTolerance && fabs(dy) < kTolerance) {
    p.dist2 = 0.0;
    p.key = kPivotKey;
    return;
  }
  p.dist2 = dx * dx + dy * dy;
  p.key = dx / sqrt(p.dist2);
}

// Strictly before: records equal under ComparePolarKey (-1 both ways)
// are neither before nor after each other. With this relation the
// partition scans below stop inside the range whatever the tolerance does
// to transitivity.
bool Before(const PolarPoint& a, const PolarPoint& b) {
  return ComparePolarKey(a, b) < 0 && ComparePolarKey(b, a) > 0;
}

// In-place quicksort (middle pivot, Hoare partition); recursion only on
// the smaller part.
void SortPolar(PolarPoint* v, int n) {
  while (n > 1) {
    const PolarPoint pivot = v[(n - 1) / 2];
    int i = -1;
    int j = n;
    for (;;) {
      do ++i;
      while (Before(v[i], pivot));
      do --j;
      while (Before(pivot, v[j]));
      if (i >= j) break;
      std::swap(v[i], v[j]);
    }
    // [0, j] and [j + 1, n), both non-empty.
    const int left = j + 1;
    if (left < n - left) {
      SortPolar(v, left);
      v += left;
      n -= left;
    } else {
      SortPolar(v + left, n - left);
      n = left;
    }
  }
}

// Copies the points into the sorted array with their keys around the
// top-most point (of equal y the leftmost); false when none qualifies.
template <typename PointAt>
bool LoadAroundPivot(int count, PointAt point_at, PolarPoint* sorted) {
  double pivot_x = kSearchStart;
  double pivot_y = kSearchStart;
  int pivot = -1;
  for (int i = 0; i < count; ++i) {
    const double x = point_at(i, 0);
    const double y = point_at(i, 1);
    if (y < pivot_y || (fabs(y - pivot_y) < kTolerance && x < pivot_x)) {
      pivot_x = x;
      pivot_y = y;
      pivot = i;
    }
  }
  if (pivot < 0) return false;
  for (int i = 0; i < count; ++i) {
    PolarPoint& p = sorted[i];
    p.x = point_at(i, 0);
    p.y = point_at(i, 1);
    if (i == pivot) {
      p.dist2 = 0.0;
      p.key = kPivotKey;
    } else {
      SetPolar(p, pivot_x, pivot_y);
    }
  }
  return true;
}

// Of each run of records equal to their successor (cyclically) only the
// last is kept; returns the count kept.
int RemoveRepeats(const PolarPoint* sorted, int count, PolarPoint* unique) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const PolarPoint& a = sorted[i];
    const PolarPoint& b = sorted[i + 1 < count ? i + 1 : 0];
    if (fabs(a.key - b.key) > kTolerance || fabs(a.dist2 - b.dist2) > kTolerance)
      unique[kept++] = a;
  }
  return kept;
}

// Whether the unique points after the pivot do not all share one key, i.e.
// do not all lie on one ray from it. Repeats are out of the way here, so a
// repeated point cannot hide the other rays.
bool SpreadAroundPivot(const PolarPoint* unique, int count) {
  for (int i = 1; i + 1 < count; ++i)
    if (fabs(unique[i].key - unique[i + 1].key) > kTolerance) return true;
  return false;
}

// Graham scan over the unique points in polar order; collinear points
// stay. The stack starts with the last point below the pivot and ends with
// it again; returns the hull size without that final entry.
int BuildHull(const PolarPoint* unique, int count, PolarPoint* stack) {
  int size = 0;
  stack[size++] = unique[count - 1];
  stack[size++] = unique[0];
  stack[size++] = unique[1];
  for (int i = 2; i < count; ++i) {
    const PolarPoint& p = unique[i];
    while (size >= 2) {
      const PolarPoint& top = stack[size - 1];
      const PolarPoint& below = stack[size - 2];
      if (Cross(top.x - below.x, top.y - below.y, p.x - below.x, p.y - below.y) >= 0) break;
      --size;
    }
    stack[size++] = p;
  }
  return size - 1;
}

// The best edge of the rotating calipers and its three support points.
struct Calipers {
  int edge;
  int far;
  int high;
  int low;
  double dx;
  double dy;
};

Calipers RotateCalipers(const PolarPoint* h, int m) {
  Calipers best{0, 1, 1, 1, 0.0, 0.0};
  double best_area = kSearchStart;
  int far = 1;
  int high = 1;
  int low = 1;
  for (int e = 0; e < m; ++e) {
    const PolarPoint& s = h[e];
    const PolarPoint& end = h[(e + 1) % m];
    const double dx = end.x - s.x;
    const double dy = end.y - s.y;
    const double length = sqrt(dx * dx + dy * dy);
    auto cross_at = [&](int i) { return Cross(dx, dy, h[i].x - s.x, h[i].y - s.y); };
    auto projection_at = [&](int i) { return dx * (h[i].x - end.x) + dy * (h[i].y - end.y); };
    while (cross_at((far + 1) % m) > cross_at(far)) far = (far + 1) % m;
    const double height = cross_at(far) / length;
    while (projection_at((high + 1) % m) > projection_at(high)) high = (high + 1) % m;
    if (e == 0) low = high;
    while (projection_at(low) >= projection_at((low + 1) % m)) low = (low + 1) % m;
    const double area = (projection_at(high) - projection_at(low)) / length * height;
    // The first edge is always taken: a box beyond the search's start value
    // must still come from some edge.
    if (e == 0 || area < best_area) {
      best_area = area;
      best = {e, far, high, low, dx, dy};
    }
  }
  return best;
}

// Where the line through `a` along d meets the line through `b` across d;
// negative coordinates become 1.0.
Corner Intersect(const PolarPoint& a, const PolarPoint& b, double dx, double dy) {
  const double c = dx * a.y - dy * a.x;
  const double q = -(dx * b.x + dy * b.y);
  const double norm = dx * dx + dy * dy;
  Corner corner{-(dy * c + dx * q) / norm, (dx * c - dy * q) / norm};
  if (corner.x < 0) corner.x = 1.0;
  if (corner.y < 0) corner.y = 1.0;
  return corner;
}

// The corners from the top-most one (of equal y the leftmost, earlier
// corners first) in polar order around it.
void OrderCorners(const Corner found[4], Corner corners[4]) {
  int first = 0;
  for (int i = 1; i < 4; ++i) {
    if (found[i].y < found[first].y ||
        (fabs(found[i].y - found[first].y) < kTolerance && found[i].x < found[first].x)) {
      first = i;
    }
  }
  PolarPoint ordered[4];
  for (int i = 0; i < 4; ++i) {
    ordered[i].x = found[i].x;
    ordered[i].y = found[i].y;
    if (i == first) {
      ordered[i].dist2 = 0.0;
      ordered[i].key = kFirstCornerKey;
    } else {
      SetPolar(ordered[i], found[first].x, found[first].y);
    }
  }
  SortPolar(ordered, 4);
  for (int i = 0; i < 4; ++i) corners[i] = {ordered[i].x, ordered[i].y};
}

template <typename PointAt>
bool MinAreaBox(int count, PointAt point_at, TextBoxWork& work, Corner corners[4]) {
  if (count < 0 || count > kWorkPoints) return false;
  PolarPoint* const sorted = work.sorted.data();
  PolarPoint* const unique = work.unique.data();
  if (!LoadAroundPivot(count, point_at, sorted)) return false;
  SortPolar(sorted, count);
  const int distinct = RemoveRepeats(sorted, count, unique);
  // The hull stack holds the last unique point twice.
  if (distinct < 3 || distinct >= kWorkPoints || !SpreadAroundPivot(unique, distinct)) return false;
  const PolarPoint* const h = work.hull.data();
  const int m = BuildHull(unique, distinct, work.hull.data());
  const Calipers best = RotateCalipers(h, m);
  const PolarPoint& s = h[best.edge];
  const PolarPoint& f = h[best.far];
  const PolarPoint& p = h[best.high];
  const PolarPoint& q = h[best.low];
  const Corner found[4] = {Intersect(s, p, best.dx, best.dy), Intersect(f, p, best.dx, best.dy),
                           Intersect(f, q, best.dx, best.dy), Intersect(s, q, best.dx, best.dy)};
  OrderCorners(found, corners);
  return true;
}

// A unit vector in single precision; the zero vector stays zero.
struct Unit {
  float x;
  float y;
};

Unit Normalise(int64_t x, int64_t y) {
  const float fx = static_cast<float>(x);
  const float fy = static_cast<float>(y);
  const float length = sqrtf(fx * fx + fy * fy);
  if (length == 0.0f) return {0.0f, 0.0f};
  return {fx / length, fy / length};
}

Point16 Moved(Point16 v, float distance, float ux, float uy) {
  return {RoundToInt16(fmaf(distance, ux, static_cast<float>(v.x))),
          RoundToInt16(fmaf(distance, uy, static_cast<float>(v.y)))};
}

}  // namespace

TextBoxWork::TextBoxWork()
    : sorted(kWorkPoints, PolarPoint{}),
      unique(kWorkPoints, PolarPoint{}),
      hull(kWorkPoints, PolarPoint{}) {}

int ComparePolarKey(const PolarPoint& a, const PolarPoint& b) {
  if (fabs(a.key - b.key) < kTolerance) return a.dist2 > b.dist2 ? 1 : -1;
  return a.key < b.key ? 1 : -1;
}

bool GetMinAreaBox(const int32_t* xy, int count, TextBoxWork& work, Corner corners[4]) {
  return MinAreaBox(
      count, [xy](int i, int axis) { return static_cast<double>(xy[2 * i + axis]); }, work,
      corners);
}

bool GetMinAreaBox(const Point16* points, int count, TextBoxWork& work, Corner corners[4]) {
  return MinAreaBox(
      count,
      [points](int i, int axis) {
        return static_cast<double>(axis == 0 ? points[i].x : points[i].y);
      },
      work, corners);
}

void UnclipCorner(Point16 previous, Point16 current, Point16 next, float distance, Point16* list,
                  int* count) {
  const Point16 u = previous;
  const Point16 v = current;
  const Point16 w = next;
  // 64-bit: products of 16-bit differences overflow 32 bits.
  const int64_t m = int64_t{u.x - v.x} * (v.y - w.y) + int64_t{v.y - u.y} * (v.x - w.x);
  Unit e1;
  if (m == 0)
    e1 = Normalise(v.x - w.x, v.y - w.y);
  else if (m < 0)
    e1 = Normalise(u.y - v.y, v.x - u.x);
  else
    e1 = Normalise(v.y - u.y, u.x - v.x);
  const int64_t turn = int64_t{v.y - u.y} * (w.x - v.x) + int64_t{v.y - w.y} * (v.x - u.x);
  Unit e2;
  if (turn == 0)
    e2 = Normalise(v.x - u.x, v.y - u.y);
  else if (turn > 0)
    e2 = Normalise(v.y - w.y, w.x - v.x);
  else
    e2 = Normalise(w.y - v.y, v.x - w.x);
  Point16* out = list + *count;
  out[0] = Moved(v, distance, e1.x, e1.y);
  out[1] = Moved(v, distance, e2.x, e2.y);
  out[2] = Moved(v, distance, e1.x + e2.x, e1.y + e2.y);
  *count += 3;
}

int16_t RoundToInt16(double value) {
  const double shifted = value + 0.5;
  if (isnan(shifted)) return 0;
  if (shifted >= 32767.0) return 32767;
  if (shifted <= -32768.0) return -32768;
  return static_cast<int16_t>(static_cast<int32_t>(shifted));
}

}  // namespace text_box_geometry
