// The text detector's box geometry: the polar order, the minimum-area box
// with its corner order and its drops, the capacity of the work arrays,
// and the grown corner points.
#include "algorithms/text_box_geometry.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace text_box_geometry {
namespace {

using Points = std::vector<std::pair<int32_t, int32_t>>;
using Corners = std::vector<std::pair<double, double>>;

// Shared by all tests: the arrays take 4.8 MB.
TextBoxWork& Work() {
  static TextBoxWork work;
  return work;
}

std::vector<int32_t> Flat(const Points& points) {
  std::vector<int32_t> xy;
  for (const auto& [x, y] : points) {
    xy.push_back(x);
    xy.push_back(y);
  }
  return xy;
}

// The box of `points`, or no corners when they are dropped.
Corners Box(const Points& points) {
  const std::vector<int32_t> xy = Flat(points);
  Corner corners[4];
  if (!GetMinAreaBox(xy.data(), static_cast<int>(points.size()), Work(), corners)) return {};
  Corners out;
  for (const Corner& c : corners) out.push_back({c.x, c.y});
  return out;
}

void ExpectCorners(const Corners& actual, const Corners& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9) << "corner " << i;
    EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << "corner " << i;
  }
}

// The points of a rectangle's border, every pixel.
Points Border(int x0, int y0, int x1, int y1) {
  Points points;
  for (int x = x0; x <= x1; ++x) points.push_back({x, y0});
  for (int y = y0 + 1; y <= y1; ++y) points.push_back({x1, y});
  for (int x = x1 - 1; x >= x0; --x) points.push_back({x, y1});
  for (int y = y1 - 1; y > y0; --y) points.push_back({x0, y});
  return points;
}

TEST(ComparePolarKeyTest, LargerKeyFirstThenNearer) {
  const struct {
    const char* name;
    PolarPoint a;
    PolarPoint b;
    int expected;
  } rows[] = {
      {"larger key first", {0, 0, 9.0, 0.8}, {0, 0, 1.0, 0.2}, -1},
      {"smaller key after", {0, 0, 1.0, 0.2}, {0, 0, 9.0, 0.8}, 1},
      {"keys within 1e-10: nearer first", {0, 0, 4.0, 0.5}, {0, 0, 9.0, 0.5 + 5e-11}, -1},
      {"keys within 1e-10: farther after", {0, 0, 9.0, 0.5 + 5e-11}, {0, 0, 4.0, 0.5}, 1},
      {"keys 2e-10 apart", {0, 0, 9.0, 0.5 + 2e-10}, {0, 0, 4.0, 0.5}, -1},
      {"equal records", {0, 0, 4.0, 0.5}, {0, 0, 4.0, 0.5}, -1},
      {"equal within 1e-10", {0, 0, 4.0, 0.5 - 5e-11}, {0, 0, 4.0, 0.5}, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ComparePolarKey(row.a, row.b), row.expected);
  }
}

// From the top-most corner (of equal y the leftmost) round the rectangle.
TEST(GetMinAreaBoxTest, CornersOfRectangles) {
  const Corners rectangle = {{0, 0}, {10, 0}, {10, 4}, {0, 4}};
  const struct {
    const char* name;
    Points points;
    Corners corners;
  } rows[] = {
      {"corners in any order", {{10, 4}, {0, 0}, {0, 4}, {10, 0}}, rectangle},
      {"every border pixel", Border(0, 0, 10, 4), rectangle},
      {"a diamond", {{0, 5}, {5, 10}, {10, 5}, {5, 0}}, {{5, 0}, {10, 5}, {5, 10}, {0, 5}}},
      {"area beyond the search's start value",
       {{0, 0}, {40000, 0}, {40000, 30000}, {0, 30000}},
       {{0, 0}, {40000, 0}, {40000, 30000}, {0, 30000}}},
      // A 3-4-5 triangle: the box on the hypotenuse (the first hull edge)
      // and the axis-aligned one both have area 12.
      {"first edge of equal areas",
       {{0, 2}, {3, 2}, {3, 6}},
       {{1.92, 0.56}, {4.92, 4.56}, {3, 6}, {0, 2}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectCorners(Box(row.points), row.corners);
  }
}

// The 16-bit form reads its points the same way.
TEST(GetMinAreaBoxTest, SixteenBitPoints) {
  const Point16 points[] = {{10, 4}, {0, 0}, {0, 4}, {10, 0}, {-3, 2}};
  Corner corners[4];
  ASSERT_TRUE(GetMinAreaBox(points, 5, Work(), corners));
  const Points as_int = {{10, 4}, {0, 0}, {0, 4}, {10, 0}, {-3, 2}};
  const Corners expected = Box(as_int);
  ASSERT_EQ(expected.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(corners[i].x, expected[i].first);
    EXPECT_EQ(corners[i].y, expected[i].second);
  }
}

// The rectangle along (3, 1) through these points has the corner
// (1.1, -0.3) above the map; another at (0.1, 2.7).
TEST(GetMinAreaBoxTest, NegativeCoordinatesBecomeOne) {
  const Points points = {{2, 0}, {5, 1}, {8, 2}, {1, 3}, {4, 4}, {7, 5}, {1, 0}, {10, 3}};
  ExpectCorners(Box(points), {{1.1, 1.0}, {10.1, 2.7}, {9.1, 5.7}, {0.1, 2.7}});
}

TEST(GetMinAreaBoxTest, RepeatsAreRemoved) {
  const Points triangle = {{0, 0}, {6, 2}, {1, 5}};
  const struct {
    const char* name;
    Points points;
    Corners corners;
  } rows[] = {
      {"each corner three times",
       {{0, 0},
        {10, 0},
        {10, 4},
        {0, 4},
        {10, 4},
        {0, 0},
        {0, 4},
        {10, 0},
        {0, 4},
        {10, 0},
        {0, 0},
        {10, 4}},
       {{0, 0}, {10, 0}, {10, 4}, {0, 4}}},
      // A repeat next to the pivot in polar order must not hide the other
      // rays.
      {"a triangle with one corner twice", {{0, 0}, {6, 2}, {6, 2}, {1, 5}}, Box(triangle)},
  };
  ASSERT_EQ(Box(triangle).size(), 4u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectCorners(Box(row.points), row.corners);
  }
}

TEST(GetMinAreaBoxTest, DegenerateListsAreDropped) {
  const struct {
    const char* name;
    Points points;
  } rows[] = {
      {"no point", {}},
      {"one point", {{3, 4}}},
      {"one point repeated", {{3, 4}, {3, 4}, {3, 4}, {3, 4}}},
      {"two points repeated", {{1, 1}, {4, 7}, {1, 1}, {4, 7}, {4, 7}, {1, 1}, {4, 7}, {1, 1}}},
      {"a horizontal line through the pivot", {{5, 3}, {0, 3}, {9, 3}, {2, 3}, {7, 3}}},
      {"a ray from the pivot", {{0, 0}, {3, 3}, {1, 1}, {5, 5}, {2, 2}}},
      {"nothing above the search's start value",
       {{0, 1000000000}, {5, 1000000001}, {9, 1000000005}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(Box(row.points).empty());
  }
}

// The vertices of a convex polygon with `count` corners: primitive edge
// vectors in angle order, pairs merged until `count` remain.
Points ConvexPolygon(int count) {
  // Each edge sorted by its angle, taken once per edge rather than per
  // comparison; primitive vectors have distinct angles.
  std::vector<std::pair<double, std::pair<int, int>>> by_angle;
  const int reach = 160;
  for (int a = -reach; a <= reach; ++a)
    for (int b = -reach; b <= reach; ++b)
      if (std::gcd(a, b) == 1) by_angle.push_back({atan2(b, a), {a, b}});
  std::sort(by_angle.begin(), by_angle.end());
  std::vector<std::pair<int, int>> edges;
  for (const auto& angle_edge : by_angle) edges.push_back(angle_edge.second);
  std::vector<std::pair<int, int>> merged;
  size_t surplus = edges.size() - static_cast<size_t>(count);
  for (size_t i = 0; i < edges.size(); ++i) {
    if (surplus > 0 && i + 1 < edges.size()) {
      merged.push_back(
          {edges[i].first + edges[i + 1].first, edges[i].second + edges[i + 1].second});
      ++i;
      --surplus;
    } else {
      merged.push_back(edges[i]);
    }
  }
  Points vertices;
  int32_t x = 3000000, y = 0;
  for (const auto& [dx, dy] : merged) {
    vertices.push_back({x, y});
    x += dx;
    y += dy;
  }
  return vertices;
}

// The hull stack holds the last distinct point twice, so kWorkPoints
// distinct points are one too many.
TEST(GetMinAreaBoxTest, ListsBeyondTheWorkArraysAreDropped) {
  const Points polygon = ConvexPolygon(kWorkPoints);
  ASSERT_EQ(polygon.size(), static_cast<size_t>(kWorkPoints));
  Points shorter(polygon.begin() + 1, polygon.end());
  Points with_repeat = shorter;
  with_repeat.push_back(shorter[100]);
  Points longer = polygon;
  longer.push_back(polygon[7]);
  const struct {
    const char* name;
    const Points& points;
    bool found;
  } rows[] = {
      {"kWorkPoints - 1 distinct", shorter, true},
      {"kWorkPoints with one repeat", with_repeat, true},
      {"kWorkPoints distinct", polygon, false},
      {"kWorkPoints + 1", longer, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Box(row.points).size(), row.found ? 4u : 0u);
  }
}

// ---- UnclipCorner ------------------------------------------------------------

using Point16s = std::vector<std::pair<int, int>>;

Point16s Unclip(Point16 previous, Point16 current, Point16 next, float distance) {
  Point16 list[5] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
  int count = 1;
  UnclipCorner(previous, current, next, distance, list, &count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(list[0].x, -1);  // the list's earlier point stays
  EXPECT_EQ(list[4].x, -1);
  return {{list[1].x, list[1].y}, {list[2].x, list[2].y}, {list[3].x, list[3].y}};
}

// The corners of a 100 x 20 rectangle in the box's order, grown by 11.
TEST(UnclipCornerTest, RectangleCornersMoveOutwards) {
  const Point16 p[4] = {{50, 30}, {150, 30}, {150, 50}, {50, 50}};
  const Point16s expected[4] = {
      {{39, 30}, {50, 19}, {39, 19}},
      {{150, 19}, {161, 30}, {161, 19}},
      {{161, 50}, {150, 61}, {161, 61}},
      {{50, 61}, {39, 50}, {39, 61}},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Unclip(p[(i + 3) % 4], p[i], p[(i + 1) % 4], 11.0f), expected[i]);
  }
}

TEST(UnclipCornerTest, SpecialCases) {
  const struct {
    const char* name;
    Point16 previous, current, next;
    float distance;
    Point16s points;
  } rows[] = {
      // +0.5 truncated toward zero: -11 becomes -10.
      {"negative coordinates", {0, 20}, {0, 0}, {100, 0}, 11.0f, {{-10, 0}, {0, -10}, {-10, -10}}},
      // m = 0: along current - next, and back along current - previous.
      {"collinear neighbours",
       {100, 50},
       {110, 50},
       {120, 50},
       11.0f,
       {{99, 50}, {121, 50}, {110, 50}}},
      {"previous on the corner",
       {110, 50},
       {110, 50},
       {120, 50},
       11.0f,
       {{99, 50}, {110, 50}, {99, 50}}},
      {"all three on one point", {7, 9}, {7, 9}, {7, 9}, 11.0f, {{7, 9}, {7, 9}, {7, 9}}},
      // 60 + 218 x 4 / sqrt(137) fused is 134.49998 (unfused 134.5).
      {"one rounding for the product and the sum",
       {71, 56},
       {60, 60},
       {56, 49},
       218.0f,
       {{134, 265}, {-144, 134}, {-69, 339}}},
      {"beyond 16 bits saturates",
       {32700, 100},
       {32760, 100},
       {32760, 0},
       100.0f,
       {{32760, 200}, {32767, 100}, {32767, 200}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Unclip(row.previous, row.current, row.next, row.distance), row.points);
  }
}

TEST(RoundToInt16Test, AddsHalfAndTruncates) {
  const struct {
    double value;
    int16_t expected;
  } rows[] = {{2.4, 2},           {2.5, 3},         {-0.4, 0},        {-1.0, 0},
              {-1.6, -1},         {32766.6, 32767}, {40000.0, 32767}, {-32768.2, -32767},
              {-40000.0, -32768}, {NAN, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(RoundToInt16(row.value), row.expected);
  }
}

}  // namespace
}  // namespace text_box_geometry
