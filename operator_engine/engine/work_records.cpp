#include "engine/work_records.h"

#include <algorithm>
#include <limits>

namespace {

struct IntPoint {
  int32_t x;
  int32_t y;
};

// Truncates towards zero; values beyond the 32-bit range (or NaN) clamp, so
// a wild coordinate cannot make the conversion undefined.
int32_t Truncate(float value) {
  if (!(value > static_cast<float>(std::numeric_limits<int32_t>::min()))) {
    return std::numeric_limits<int32_t>::min();
  }
  if (value >= static_cast<float>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

// lo + (hi - lo) / 2 in integers, computed wide so it cannot overflow.
int32_t Middle(int32_t lo, int32_t hi) {
  return static_cast<int32_t>(lo + (static_cast<int64_t>(hi) - lo) / 2);
}

// The centre of the bounding box of the first four polygon points; a record
// without points has its centre at the origin.
IntPoint Centre(const item_in_t& item) {
  const size_t count = std::min<size_t>(item.polygon.size(), 4);
  if (count == 0) return {0, 0};
  int32_t min_x = Truncate(item.polygon[0].x), max_x = min_x;
  int32_t min_y = Truncate(item.polygon[0].y), max_y = min_y;
  for (size_t i = 1; i < count; ++i) {
    const int32_t x = Truncate(item.polygon[i].x);
    const int32_t y = Truncate(item.polygon[i].y);
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
  return {Middle(min_x, max_x), Middle(min_y, max_y)};
}

}  // namespace

bool ItemConfidenceGreater(const item_in_t& a, const item_in_t& b) {
  return a.object.confidence > b.object.confidence;
}

bool ItemReadingOrderLess(const item_in_t& a, const item_in_t& b) {
  const IntPoint ca = Centre(a);
  const IntPoint cb = Centre(b);
  if (ca.y != cb.y) return ca.y < cb.y;
  return ca.x < cb.x;
}
