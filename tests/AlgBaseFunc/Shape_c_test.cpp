// The plain unit's minimum-area rectangle: named point sets, point matrices
// of one to three dimensions, the continuity refusal, coordinates beyond
// 16 bits, and seeded sets against a brute force over the hull's edges.
#include "algutils/Shape_c.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "tensor_fixture.h"

namespace shape_test {

using namespace tensor_test;
using Point = std::pair<int32_t, int32_t>;
using Rect = qvivs_alg_utils_rotated_rect_tag;

// Each test builds a point matrix with Points, passes it to the rectangle call through Run and
// checks the status and the filled-in rectangle. Small sets have their expected centre, sides and
// angle written out by hand. Seeded sets have no stored answer: Hull and BruteForceArea derive the
// smallest area independently, and a projection of each point then checks the rectangle's position
// and angle. The padded-matrix test calls the plain kernel directly, since it is about that
// kernel's own refusal.
class MinAreaRectTest : public TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  // The points as a 32SC2 matrix of `sizes` (their product: the count).
  void* Points(const std::vector<Point>& points, std::vector<int> sizes = {}) {
    // Without sizes the matrix is one-dimensional. With them, their product must equal the number
    // of points, because the copy below is driven by the points alone.
    if (sizes.empty()) sizes = {static_cast<int>(points.size())};
    void* m = Matrix(sizes, QVOP_MATRIX_32SC2);
    auto* data = static_cast<int32_t*>(QVOP_Matrix_Ptr2(m, nullptr));
    // Point i goes to words 2i and 2i + 1, as x then y, with no stride applied, so this works only
    // for an unpadded matrix.
    for (size_t i = 0; i < points.size(); ++i) {
      data[2 * i] = points[i].first;
      data[2 * i + 1] = points[i].second;
    }
    return m;
  }
  int Run(void* src, Rect* rect) { return QVIVS_ALG_Utils_MinAreaRect(handle_, src, rect); }
};

TEST_F(MinAreaRectTest, NamedPointSets) {
  struct Row {
    const char* name;
    std::vector<Point> points;
    float cx, cy, width, height, angle;
  };
  // The angle gives the direction of the width side, so "width" need not be horizontal. The 4 x 2
  // rectangle is reported at -90 with width 2 (its vertical extent) and height 4. The tilted
  // square has edge (4, 1): length sqrt(17) = 4.1231 and slope 14.036 degrees, reported as 14.036
  // - 90 = -75.964. Collinear sets have height 0 and carry their length in width.
  const Row rows[] = {
      {"one point", {{3, -4}}, 3, -4, 0, 0, 0},
      {"copies of one point", {{3, -4}, {3, -4}, {3, -4}}, 3, -4, 0, 0, 0},
      {"vertical pair", {{0, 0}, {0, 2}}, 0, 1, 2, 0, 90},
      {"diagonal line", {{0, 0}, {1, 1}, {2, 2}}, 1, 1, 2.828427f, 0, 45},
      {"4 x 2 rectangle", {{0, 0}, {4, 0}, {4, 2}, {0, 2}}, 2, 1, 2, 4, -90},
      {"the same listed downwards", {{0, 2}, {0, 0}, {4, 2}, {4, 0}}, 2, 1, 2, 4, -90},
      {"vertical line listed downwards", {{0, 4}, {0, 2}, {0, 0}}, 0, 2, 4, 0, 90},
      {"horizontal line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 1.5f, 0, 3, 0, 0},
      {"3 x 3 grid",
       {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}},
       1,
       1,
       2,
       2,
       -90},
      {"diamond", {{2, 0}, {4, 2}, {2, 4}, {0, 2}}, 2, 2, 2.828427f, 2.828427f, -45},
      {"tilted square",
       {{0, 0}, {4, 1}, {3, 5}, {-1, 4}},
       1.5f,
       2.5f,
       4.1231055f,
       4.1231055f,
       -75.96376f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rect rect;
    // Filled with a non-zero pattern so that a field the call leaves unwritten, the reserved words
    // included, cannot pass for a zero result.
    memset(&rect, 0x5A, sizeof(rect));
    ASSERT_EQ(Run(Points(row.points), &rect), 0);
    EXPECT_NEAR(rect.center_x, row.cx, 1e-5);
    EXPECT_NEAR(rect.center_y, row.cy, 1e-5);
    EXPECT_NEAR(rect.width, row.width, 1e-5);
    EXPECT_NEAR(rect.height, row.height, 1e-5);
    EXPECT_NEAR(rect.angle, row.angle, 1e-4);
    for (int32_t word : rect.reserved) EXPECT_EQ(word, 0);
  }
}

TEST_F(MinAreaRectTest, PointMatricesOfAnyDimensionCount) {
  const std::vector<Point> corners = {{0, 0}, {4, 0}, {4, 2}, {0, 2}};
  // All three shapes hold four points: 4, 2 x 2 and 1 x 2 x 2. The first element spells out its
  // type so that the loop can deduce the type of the bare lists after it.
  for (const std::vector<int>& sizes : {std::vector<int>{4}, {2, 2}, {1, 2, 2}}) {
    SCOPED_TRACE(sizes.size());
    Rect rect{};
    ASSERT_EQ(Run(Points(corners, sizes), &rect), 0);
    // Only the product is compared, so the test does not depend on which side is called width.
    EXPECT_NEAR(rect.width * rect.height, 8, 1e-4);
    EXPECT_NEAR(rect.center_x, 2, 1e-5);
    EXPECT_NEAR(rect.center_y, 1, 1e-5);
  }
}

TEST_F(MinAreaRectTest, PaddedMatrixIsRefused) {
  // Rows of 16 bytes padded to 24.
  void* padded = Matrix({2, 2}, QVOP_MATRIX_32SC2, {24, 8});
  Rect rect;
  memset(&rect, 0x5A, sizeof(rect));
  ClearLog();
  // Returns -2 and must leave the rectangle alone; the first byte still holding the fill pattern
  // stands for that.
  EXPECT_EQ(algutils::MinAreaRect_c(*platform_->units()[0], padded, &rect), -2);
  ExpectRefused("MinAreaRect", "is_matrix_continuous(src)");
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&rect)[0], 0x5A);
}

// Turns of coordinates beyond 16 bits need 64-bit products.
TEST_F(MinAreaRectTest, CoordinatesBeyondSixteenBits) {
  // A product such as 100000 * 100000 = 1e10 exceeds the 32-bit limit of about 2.1e9. The last two
  // points lie inside the diamond and must not affect the result, whose side is 100000 * sqrt(2) =
  // 141421.36.
  const std::vector<Point> diamond = {{100000, 0},  {0, 100000}, {-100000, 0},
                                      {0, -100000}, {10, 20},    {-30000, 500}};
  Rect rect{};
  ASSERT_EQ(Run(Points(diamond), &rect), 0);
  // Single precision at 1e5: steps of 1/128.
  EXPECT_NEAR(rect.center_x, 0, 0.05);
  EXPECT_NEAR(rect.center_y, 0, 0.05);
  EXPECT_NEAR(rect.width, 141421.36, 0.1);
  EXPECT_NEAR(rect.height, 141421.36, 0.1);
}

// At the 32-bit ends a coordinate difference needs 33 bits and a turn's
// products 65: the hull of a square spanning the whole range, with points
// inside and on its edges, is still the square.
TEST_F(MinAreaRectTest, CoordinatesAtTheThirtyTwoBitEnds) {
  const int32_t m = 2147483647;
  // The second row holds the centre, two points on edges, and one point a single unit inside the
  // (m, -m) corner, which rounded arithmetic could confuse with the corner.
  const std::vector<Point> square = {{-m, -m}, {m, -m}, {m, m},     {-m, m},
                                     {0, 0},   {0, m},  {-m, 1000}, {m - 1, -m + 1}};
  Rect rect{};
  ASSERT_EQ(Run(Points(square), &rect), 0);
  // The 2.0 makes this a double product; 2 * m would overflow int. The tolerance of 1e-6 * side is
  // about 4295, some 16 float steps of 256 at this size.
  const double side = 2.0 * m;
  EXPECT_NEAR(rect.center_x, 0, 1e-6 * side);
  EXPECT_NEAR(rect.center_y, 0, 1e-6 * side);
  EXPECT_NEAR(rect.width, side, 1e-6 * side);
  EXPECT_NEAR(rect.height, side, 1e-6 * side);
}

// ---- Seeded sets against a brute force ---------------------------------------

// Convex hull of distinct points (monotone chain, exact integers).
std::vector<Point> Hull(std::vector<Point> points) {
  // Sorting by x, then y, gives the chain its sweep order, and duplicates must be adjacent for
  // unique to remove them.
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  if (points.size() < 3) return points;
  auto cross = [](const Point& o, const Point& a, const Point& b) {
    // Positive for a left turn at a. The differences are taken in 32 bits before widening, so
    // coordinates must be small enough for that; the seeded sets stay within 1000 of zero.
    return static_cast<int64_t>(a.first - o.first) * (b.second - o.second) -
           static_cast<int64_t>(a.second - o.second) * (b.first - o.first);
  };
  std::vector<Point> hull(2 * points.size());
  size_t k = 0;
  // Lower chain, left to right. Popping on zero as well as on right turns drops collinear middle
  // points, so only corners remain.
  for (size_t i = 0; i < points.size(); ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  // Upper chain, right to left, starting from the rightmost point already stored. The bound t
  // keeps the pops from eating into the lower chain.
  for (size_t i = points.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(hull[k - 2], hull[k - 1], points[i - 1]) <= 0) --k;
    hull[k++] = points[i - 1];
  }
  // The upper chain ends on the starting point again, so the last entry is dropped. A collinear
  // set therefore comes out as its two end points.
  hull.resize(k - 1);
  return hull;
}

// The smallest area of a rectangle with one side along a hull edge.
double BruteForceArea(const std::vector<Point>& hull) {
  // A point or a segment has no area, and the loop below needs real edges.
  if (hull.size() < 3) return 0;
  double best = 1e300;
  for (size_t i = 0; i < hull.size(); ++i) {
    const Point& a = hull[i];
    const Point& b = hull[(i + 1) % hull.size()];
    const double ex = b.first - a.first, ey = b.second - a.second;
    const double len = std::sqrt(ex * ex + ey * ey);
    double lo_u = 1e300, hi_u = -1e300, lo_v = 1e300, hi_v = -1e300;
    for (const Point& p : hull) {
      // u measures along the edge and v across it, both from a. Hull points are distinct, so len
      // is not zero.
      const double u = ((p.first - a.first) * ex + (p.second - a.second) * ey) / len;
      const double v = (-(p.first - a.first) * ey + (p.second - a.second) * ex) / len;
      lo_u = std::min(lo_u, u), hi_u = std::max(hi_u, u);
      lo_v = std::min(lo_v, v), hi_v = std::max(hi_v, v);
    }
    best = std::min(best, (hi_u - lo_u) * (hi_v - lo_v));
  }
  return best;
}

TEST_F(MinAreaRectTest, RandomSetsAreEnclosedByTheSmallestRectangle) {
  for (int round = 0; round < 200; ++round) {
    const uint32_t seed = 31337u + static_cast<uint32_t>(round);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int count = std::uniform_int_distribution<int>(3, 60)(rng);
    // Every third round draws from an 11 x 11 grid, which makes duplicates and collinear points
    // common.
    const int spread = round % 3 == 0 ? 5 : 1000;
    std::vector<Point> points;
    for (int i = 0; i < count; ++i)
      points.push_back({std::uniform_int_distribution<int>(-spread, spread)(rng),
                        std::uniform_int_distribution<int>(-spread, spread)(rng)});
    Rect rect{};
    ASSERT_EQ(Run(Points(points), &rect), 0);
    const double expected = BruteForceArea(Hull(points));
    const double area = static_cast<double>(rect.width) * rect.height;
    // The tolerance is relative, but the floor of 1 keeps it usable when the expected area is 0.
    EXPECT_NEAR(area, expected, 1e-4 * std::max(expected, 1.0))
        << rect.width << " x " << rect.height;
    // A correct area alone could belong to a misplaced rectangle. Each point is projected on the
    // width direction (cos, sin) and the height direction (-sin, cos) and must lie within half a
    // side of the centre.
    const double angle = rect.angle * 3.141592653589793 / 180.0;
    const double ux = cos(angle), uy = sin(angle);
    const double tolerance = 1e-3 * std::max<double>({rect.width, rect.height, 1.0});
    for (const Point& p : points) {
      const double dx = p.first - rect.center_x, dy = p.second - rect.center_y;
      EXPECT_LE(fabs(dx * ux + dy * uy), rect.width / 2 + tolerance);
      EXPECT_LE(fabs(-dx * uy + dy * ux), rect.height / 2 + tolerance);
    }
  }
}

TEST_F(MinAreaRectTest, EveryUnitOfTheChipPlatformRunsThePlainKernel) {
  // The callback uses the handle it is given rather than the fixture's own, so Run does not fit
  // here. The width of 2 shows that a result was produced as well as a status.
  ExpectEveryChipUnitRuns<algutils::Op::MinAreaRect>(&algutils::MinAreaRect_c, [&](void* chip) {
    Rect rect{};
    const int result = QVIVS_ALG_Utils_MinAreaRect(chip, Points({{0, 0}, {0, 2}}), &rect);
    EXPECT_NEAR(rect.width, 2, 1e-6);
    return result;
  });
}

}  // namespace shape_test
