// The text detector's box geometry: the minimum-area rectangle of a point
// list in a fixed corner order, and the corner points of a quadrilateral
// grown outwards by a distance. Everything runs in three preallocated work
// arrays; nothing is allocated per call. No state beyond the arrays: one
// TextBoxWork belongs to one thread at a time.
#pragma once

#include <stdint.h>

#include <vector>

namespace text_box_geometry {

// Records in each work array.
constexpr int kWorkPoints = 50006;

// A point of the work arrays: its position, its squared distance from the
// pivot and its polar key (the cosine of the angle from the +x axis seen
// from the pivot, or a fixed value for the pivot itself).
struct PolarPoint {
  double x;
  double y;
  double dist2;
  double key;
};

struct Point16 {
  int16_t x;
  int16_t y;
};

struct Corner {
  double x;
  double y;
};

// The sorted points, the unique points and the hull stack, kWorkPoints
// records each, allocated and zeroed by the constructor.
class TextBoxWork {
 public:
  TextBoxWork();
  std::vector<PolarPoint> sorted;
  std::vector<PolarPoint> unique;
  std::vector<PolarPoint> hull;
};

// The order of both sorts: -1 when a comes first (the larger key, i.e. the
// smaller angle; of keys within 1e-10 the nearer point), else 1. Never 0:
// records equal in both come out -1 either way.
int ComparePolarKey(const PolarPoint& a, const PolarPoint& b);

// The four corners of the minimum-area rectangle enclosing `count` points
// (x, y pairs), starting at the top-most corner (of equal y the smaller x)
// and going round the rectangle; negative coordinates are replaced by 1.0.
// False ("drop") for fewer than three distinct points, points all on one
// ray from the top-most one, or more points than the work arrays hold
// (kWorkPoints; kWorkPoints - 1 distinct ones, as the hull stack holds the
// last point twice).
bool GetMinAreaBox(const int32_t* xy, int count, TextBoxWork& work, Corner corners[4]);
bool GetMinAreaBox(const Point16* points, int count, TextBoxWork& work, Corner corners[4]);

// For corner `current` of a quadrilateral listed in order (`previous` and
// `next` its neighbours), appends three points to list[*count] and adds 3
// to *count: the ends of the edges towards `previous` and towards `next`
// moved outwards by `distance`, and the corner moved by both. A neighbour
// that coincides with `current` gives no direction (that move is 0). The
// caller's list has room for the three points.
void UnclipCorner(Point16 previous, Point16 current, Point16 next, float distance, Point16* list,
                  int* count);

// The geometry's rounding to 16 bits: value + 0.5 truncated toward zero,
// saturated to the int16 range; not-a-number gives 0.
int16_t RoundToInt16(double value);

}  // namespace text_box_geometry
