// Minimum-area rectangle of the plain unit (see Shape_c.h).
#include "algutils/Shape_c.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

#include "alg_module_log.h"
#include "algutils/matrix_layout.h"
#include "qvop_matrix.h"

namespace algutils {

namespace shape_plain {

// Finds the rotated rectangle of smallest area around a set of 32-bit integer points.
// MinAreaRect_c guards MinAreaRect against failed allocations; MinAreaRect sorts pointers to the
// points by x, then y, and HullIndexes joins four runs of ConvexHullChain into a hull. The chains
// depend on that sort order and decide their turns in exact integers; coordinates become float
// only once the hull is chosen. Rectangle answers hulls of one or two points itself and gives the
// rest to Calipers, which tries directions along the hull's edges.
const char kShapeFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/Shape_c";

inline int Sign(int64_t value) { return (value > 0) - (value < 0); }

// The sign of p x q - r x s for factors below 2^32 in magnitude (the
// differences of two 32-bit coordinates): each product's magnitude fits 64
// unsigned bits, its sign is kept apart, so nothing overflows.
int DifferenceOfProductsSign(int64_t p, int64_t q, int64_t r, int64_t s) {
  const auto magnitude = [](int64_t v) {
    return v < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  };
  // Example: -2 x 3 - (-1 x 4). Both signs are -1 and the magnitudes are 6 and 4, so the larger
  // left side gives 1 and the common sign turns it to -1, the sign of -2.
  const int left_sign = Sign(p) * Sign(q);
  const int right_sign = Sign(r) * Sign(s);
  if (left_sign != right_sign) return left_sign > right_sign ? 1 : -1;
  if (left_sign == 0) return 0;
  const uint64_t left = magnitude(p) * magnitude(q);
  const uint64_t right = magnitude(r) * magnitude(s);
  if (left == right) return 0;
  // Same signs: the larger magnitude decides, turned by the common sign.
  return (left > right ? 1 : -1) * left_sign;
}

inline bool SamePoint(const int32_t* a, const int32_t* b) { return a[0] == b[0] && a[1] == b[1]; }

struct Vec2 {
  float x;
  float y;
};

// The indexes of the hull's vertices in `sorted`, from the leftmost point
// along the large-y side to the rightmost and back along the small-y side.
std::vector<int> HullIndexes(const std::vector<const int32_t*>& sorted) {
  const int n = static_cast<int>(sorted.size());
  int miny = 0;
  int maxy = 0;
  for (int i = 1; i < n; ++i) {
    if (sorted[i][1] < sorted[miny][1]) miny = i;
    if (sorted[i][1] > sorted[maxy][1]) maxy = i;
  }
  std::vector<int> hull;
  if (SamePoint(sorted[0], sorted[n - 1])) return hull;  // all points equal
  std::vector<int> tl(n + 3), tr(n + 3), bl(n + 3), br(n + 3);
  const int32_t* const* points = sorted.data();
  const int tl_count = ConvexHullChain(points, 0, maxy, tl.data(), -1, 1);
  const int tr_count = ConvexHullChain(points, n - 1, maxy, tr.data(), -1, -1);
  // Each loop leaves out a vertex that a neighbouring chain supplies, so corners are not doubled.
  // For (0,0), (0,2), (2,0), (2,2) the upper chains are 0,1 and 3,1, the lower ones 3,2,0 and 0,
  // and the hull is 0, 1, 3, 2.
  for (int i = 0; i < tl_count - 1; ++i) hull.push_back(tl[i]);
  for (int i = tr_count - 1; i > 0; --i) hull.push_back(tr[i]);
  const int stop = tr_count > 2 ? tr[1] : tl_count > 2 ? tl[tl_count - 2] : -1;
  int bl_count = ConvexHullChain(points, n - 1, miny, bl.data(), 1, 1);
  int br_count = ConvexHullChain(points, 0, miny, br.data(), 1, -1);
  if (stop >= 0) {
    const int check = bl_count > 2 ? bl[1] : bl_count + br_count > 2 ? br[2 - bl_count] : -1;
    // All points on one line: the lower chains repeat the upper ones.
    if (check == stop || (check >= 0 && SamePoint(points[check], points[stop]))) {
      bl_count = std::min(bl_count, 2);
      br_count = std::min(br_count, 2);
    }
  }
  for (int i = 0; i < bl_count - 1; ++i) hull.push_back(bl[i]);
  for (int i = br_count - 1; i > 0; --i) hull.push_back(br[i]);
  return hull;
}

float Degrees(float radians) {
  return static_cast<float>(static_cast<double>(radians * 180.0f) / 3.141592653589793);
}

float Length(float x, float y) {
  return static_cast<float>(sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y));
}

// Rotating calipers over the hull's edges.
void Calipers(const std::vector<Vec2>& hull, qvivs_alg_utils_rotated_rect_tag* rect) {
  const int n = static_cast<int>(hull.size());
  std::vector<Vec2> edge(n);
  std::vector<float> inv_length(n);
  int left = 0, right = 0, top = 0, bottom = 0;
  for (int i = 0; i < n; ++i) {
    if (hull[i].x < hull[left].x) left = i;
    if (hull[i].x > hull[right].x) right = i;
    if (hull[i].y > hull[top].y) top = i;
    if (hull[i].y < hull[bottom].y) bottom = i;
    const Vec2& next = hull[i + 1 < n ? i + 1 : 0];
    edge[i] = {next.x - hull[i].x, next.y - hull[i].y};
    inv_length[i] = static_cast<float>(1.0 / sqrt(static_cast<double>(edge[i].x) * edge[i].x +
                                                  static_cast<double>(edge[i].y) * edge[i].y));
  }
  // The hull's orientation: the first non-zero turn between edges.
  int orientation = 0;
  {
    // Starts from the closing edge, so that the turn at vertex 0 is tested as well.
    Vec2 a = edge[n - 1];
    for (int i = 0; i < n; ++i) {
      const Vec2 b = edge[i];
      const double cross = static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x;
      if (cross != 0) {
        orientation = cross > 0 ? 1 : -1;
        break;
      }
      a = b;
    }
  }
  float base_a = static_cast<float>(orientation);
  float base_b = 0.0f;
  // Each side of the rectangle rests on one vertex. Side 0 points along the base (a, b), the next
  // ones along (-b, a), (-a, -b) and (b, -a). The dot products below measure each side against the
  // edge that leaves its vertex.
  int seq[4] = {bottom, right, top, left};
  float min_area = FLT_MAX;
  float best_a = 0, best_b = 0, best_width = 0, best_height = 0;
  int best_left = 0, best_bottom = 0;
  for (int step = 0; step < n; ++step) {
    float dp[4];
    dp[0] = base_a * edge[seq[0]].x + base_b * edge[seq[0]].y;
    dp[1] = -base_b * edge[seq[1]].x + base_a * edge[seq[1]].y;
    dp[2] = -base_a * edge[seq[2]].x - base_b * edge[seq[2]].y;
    dp[3] = base_b * edge[seq[3]].x - base_a * edge[seq[3]].y;
    int main = 0;
    for (int k = 0; k < 4; ++k) {
      // After scaling, dp is the cosine of the angle a side has to turn to lie on its edge, so the
      // largest value marks the smallest turn. A larger turn would cut through the hull.
      dp[k] *= inv_length[seq[k]];
      if (dp[k] > dp[main]) main = k;
    }
    const float lx = edge[seq[main]].x * inv_length[seq[main]];
    const float ly = edge[seq[main]].y * inv_length[seq[main]];
    // Turns the chosen edge back by as many quarter turns as its side has, so that the base keeps
    // describing side 0. For side 1 the edge (0, 1) gives the base (1, 0).
    switch (main) {
      case 0:
        base_a = lx;
        base_b = ly;
        break;
      case 1:
        base_a = ly;
        base_b = -lx;
        break;
      case 2:
        base_a = -lx;
        base_b = -ly;
        break;
      default:
        base_a = -ly;
        base_b = lx;
        break;
    }
    seq[main] = seq[main] + 1 < n ? seq[main] + 1 : 0;
    const float width =
        (hull[seq[1]].x - hull[seq[3]].x) * base_a + (hull[seq[1]].y - hull[seq[3]].y) * base_b;
    const float height =
        -(hull[seq[2]].x - hull[seq[0]].x) * base_b + (hull[seq[2]].y - hull[seq[0]].y) * base_a;
    // Width and height can both be negative: with the base (-1, 0) a 2 by 2 square gives -2 and
    // -2, and the product is still 4.
    const float area = width * height;
    // Of equal areas the last one wins; a strict comparison would report another of the tied
    // rectangles, possibly with another angle.
    if (area <= min_area) {
      min_area = area;
      best_a = base_a;
      best_b = base_b;
      best_width = width;
      best_height = height;
      best_left = seq[3];
      best_bottom = seq[0];
    }
  }
  const float a2 = -best_b;
  const float b2 = best_a;
  const float c1 = best_a * hull[best_left].x + best_b * hull[best_left].y;
  const float c2 = a2 * hull[best_bottom].x + b2 * hull[best_bottom].y;
  // Solves for the corner where the side lines through best_left and best_bottom meet. The divisor
  // is a x a + b x b, close to 1 for a unit base.
  const float idet = 1.0f / (best_a * b2 - a2 * best_b);
  const float px = (c1 * b2 - c2 * best_b) * idet;
  const float py = (best_a * c2 - a2 * c1) * idet;
  const Vec2 s1 = {best_a * best_width, best_b * best_width};
  const Vec2 s2 = {a2 * best_height, b2 * best_height};
  rect->center_x = px + (s1.x + s2.x) * 0.5f;
  rect->center_y = py + (s1.y + s2.y) * 0.5f;
  rect->width = Length(s1.x, s1.y);
  rect->height = Length(s2.x, s2.y);
  rect->angle = Degrees(static_cast<float>(atan2(static_cast<double>(s1.y), s1.x)));
}

// Relies on the caller having zeroed rect: one point leaves width, height and angle at 0, two
// points leave height at 0. The segment from (0, 0) to (3, 4) gives centre (1.5, 2), width 5 and
// an angle of about 53.13 degrees.
void Rectangle(const std::vector<Vec2>& hull, qvivs_alg_utils_rotated_rect_tag* rect) {
  if (hull.size() == 1) {
    rect->center_x = hull[0].x;
    rect->center_y = hull[0].y;
    return;
  }
  if (hull.size() == 2) {
    rect->center_x = (hull[0].x + hull[1].x) * 0.5f;
    rect->center_y = (hull[0].y + hull[1].y) * 0.5f;
    const float dx = hull[1].x - hull[0].x;
    const float dy = hull[1].y - hull[0].y;
    rect->width = Length(dx, dy);
    rect->angle = Degrees(static_cast<float>(atan2(static_cast<double>(dy), dx)));
    return;
  }
  Calipers(hull, rect);
}

// Returns 0 with rect filled, -2 for a matrix that is not continuous and -1 when points exist but
// the data pointer is null. Each matrix element has to be a pair of int32 values, x then y,
// because the points are read as one flat array.
int MinAreaRect(void* src, qvivs_alg_utils_rotated_rect_tag* rect) {
  if (!is_matrix_continuous(src)) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kShapeFile, "MinAreaRect",
               "check parameter \"%s\" failed!\n", "is_matrix_continuous(src)");
    return -2;
  }
  QVOP_Matrix_Read(src);
  const auto* points = static_cast<const int32_t*>(QVOP_Matrix_Ptr2(src, nullptr));
  // Cleared only after the continuity test, so rect is untouched on -2, while an empty matrix
  // returns 0 with all fields zero.
  memset(rect, 0, sizeof(*rect));
  size_t count = 1;
  const int* sizes = QVOP_Matrix_Sizes(src);
  for (int d = 0; d < QVOP_Matrix_Ndims(src); ++d) count *= static_cast<size_t>(sizes[d]);
  if (count == 0) return 0;
  if (points == nullptr) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kShapeFile, "MinAreaRect",
               "check parameter \"%s\" failed!\n", "src data != NULL");
    return -1;
  }
  std::vector<const int32_t*> sorted(count);
  for (size_t i = 0; i < count; ++i) sorted[i] = points + 2 * i;
  std::sort(sorted.begin(), sorted.end(), [](const int32_t* a, const int32_t* b) {
    return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]);
  });
  std::vector<Vec2> hull;
  const std::vector<int> indexes = HullIndexes(sorted);
  if (indexes.empty())
    hull.push_back({static_cast<float>(points[0]), static_cast<float>(points[1])});
  for (int index : indexes)
    hull.push_back({static_cast<float>(sorted[index][0]), static_cast<float>(sorted[index][1])});
  Rectangle(hull, rect);
  return 0;
}

}  // namespace shape_plain

// Walks from start to end in either direction over points sorted by x, then y, and stores the
// indexes of the chain's vertices in stack. Points whose y lies on the nsign side of the current
// corner are skipped; a corner is kept when its turn has the sign sign2 and dropped otherwise.
// Returns the number of vertices.
int ConvexHullChain(const int32_t* const* sorted, int start, int end, int* stack, int nsign,
                    int sign2) {
  const int step = start < end ? 1 : -1;
  if (start == end || shape_plain::SamePoint(sorted[start], sorted[end])) {
    stack[0] = start;
    return 1;
  }
  int prev = start;
  int cur = prev + step;
  int next = cur + step;
  int size = 3;
  stack[0] = prev;
  stack[1] = cur;
  stack[2] = next;
  // One step past end. When end is the neighbour of start, next is already here, so the loop is
  // skipped and both points are returned.
  const int stop = end + step;
  while (next != stop) {
    // Differences in 64 bits, their products' signs compared without
    // forming the difference: coordinates near the 32-bit ends give
    // products near 2^64.
    const int64_t by = static_cast<int64_t>(sorted[next][1]) - sorted[cur][1];
    if (shape_plain::Sign(by) == nsign) {
      next += step;
      stack[size - 1] = next;
      continue;
    }
    const int64_t ax = static_cast<int64_t>(sorted[cur][0]) - sorted[prev][0];
    const int64_t ay = static_cast<int64_t>(sorted[cur][1]) - sorted[prev][1];
    const int64_t bx = static_cast<int64_t>(sorted[next][0]) - sorted[cur][0];
    const int turn = shape_plain::DifferenceOfProductsSign(ay, bx, ax, by);
    if (turn == sign2 && (ax != 0 || ay != 0)) {
      prev = cur;
      cur = next;
      next += step;
      stack[size] = next;
      ++size;
    } else if (prev == start) {
      cur = next;
      stack[1] = cur;
      next += step;
      stack[2] = next;
    } else {
      // Dropping cur uncovers a corner that has not been tested with next, so next stays where it
      // is and the loop repeats with the window one vertex back.
      stack[size - 2] = next;
      cur = prev;
      prev = stack[size - 4];
      --size;
    }
  }
  // The topmost entry is the look-ahead index past end and is not counted.
  return size - 1;
}

int32_t MinAreaRect_c(IAlgUtils& /*self*/, void* src, qvivs_alg_utils_rotated_rect_tag* rrect) {
  try {
    return shape_plain::MinAreaRect(src, rrect);
  } catch (const std::bad_alloc&) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, shape_plain::kShapeFile, "MinAreaRect",
               "alloc failed\n");
    return -1;
  }
}

}  // namespace algutils
