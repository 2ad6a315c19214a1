// The polygon fill and the two polyline simplifiers.
#include "polygon_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Mask = std::vector<uint8_t>;

Mask Painted(const std::vector<MaskPoint>& polygon, int height, int width, uint8_t value = 1) {
  Mask mask(static_cast<size_t>(height * width), 0);
  FillPolygonMask(polygon.data(), static_cast<int>(polygon.size()), height, width, mask.data(),
                  value);
  return mask;
}

// Rows as text, '.' for 0 and the digit of the value otherwise.
std::string Picture(const Mask& mask, int width) {
  std::string text;
  for (size_t i = 0; i < mask.size(); ++i) {
    text += mask[i] == 0 ? '.' : static_cast<char>('0' + mask[i]);
    if ((i + 1) % static_cast<size_t>(width) == 0) text += '\n';
  }
  return text;
}

// The fill rule worked row by row from the vertex list: the edges active on
// the row with their x advanced by repeated addition, ordered by x (and by
// slope where two start together), paired from the left.
Mask ReferenceFill(const std::vector<MaskPoint>& polygon, int height, int width) {
  Mask mask(static_cast<size_t>(height * width), 0);
  struct Edge {
    int bottom, top;
    double x0, step;
  };
  std::vector<Edge> edges;
  const size_t n = polygon.size();
  for (size_t j = 0; j < n; ++j) {
    const MaskPoint a = polygon[j == 0 ? n - 1 : j - 1];
    const MaskPoint b = polygon[j];
    if (a.y == b.y) continue;
    const MaskPoint low = a.y < b.y ? a : b;
    edges.push_back({low.y, std::max(a.y, b.y), static_cast<double>(low.x),
                     static_cast<double>(a.x - b.x) / static_cast<double>(a.y - b.y)});
  }
  for (int y = 0; y < height; ++y) {
    std::vector<std::pair<double, double>> active;
    for (const Edge& e : edges) {
      if (y < e.bottom || y >= e.top) continue;
      double x = e.x0;
      for (int r = e.bottom; r < y; ++r) x += e.step;
      active.push_back({x, e.step});
    }
    std::sort(active.begin(), active.end());
    for (size_t i = 0; i + 1 < active.size(); i += 2) {
      const double first = std::trunc(active[i].first + 1 - 0.00001);
      const double last = std::trunc(active[i + 1].first - 0.00001);
      for (double c = std::max(first, 0.0); c <= last && c < width; c += 1) {
        mask[static_cast<size_t>(y * width + static_cast<int>(c))] = 1;
      }
    }
  }
  return mask;
}

TEST(FillPolygonMaskTest, SquareFillsItsInnerRowsAndColumns) {
  const Mask mask = Painted({{2, 2}, {6, 2}, {6, 6}, {2, 6}}, 8, 8);
  EXPECT_EQ(Picture(mask, 8),
            "........\n"
            "........\n"
            "..1111..\n"
            "..1111..\n"
            "..1111..\n"
            "..1111..\n"
            "........\n"
            "........\n");
}

TEST(FillPolygonMaskTest, NothingWithoutVerticesOrWithOnlyHorizontalEdges) {
  EXPECT_EQ(Painted({}, 4, 4), Mask(16, 0));
  EXPECT_EQ(Painted({{0, 1}, {3, 1}, {1, 1}}, 4, 4), Mask(16, 0));
  Mask mask(16, 0);
  FillPolygonMask(nullptr, 4, 4, 4, mask.data(), 1);
  EXPECT_EQ(mask, Mask(16, 0));
}

TEST(FillPolygonMaskTest, LaterValueWinsWhereTwoPolygonsOverlap) {
  Mask mask(6 * 6, 0);
  const std::vector<MaskPoint> first = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const std::vector<MaskPoint> second = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
  FillPolygonMask(first.data(), 4, 6, 6, mask.data(), 1);
  FillPolygonMask(second.data(), 4, 6, 6, mask.data(), 2);
  EXPECT_EQ(Picture(mask, 6),
            "1111..\n"
            "1111..\n"
            "112222\n"
            "112222\n"
            "..2222\n"
            "..2222\n");
}

// Columns past either border and rows past the height are dropped; rows far
// outside the mask on both sides (beyond any fixed row table) are walked
// without being written.
TEST(FillPolygonMaskTest, ClipsColumnsAndRowsOutsideTheMask) {
  EXPECT_EQ(Picture(Painted({{-3, 1}, {2, 1}, {2, 9}, {-3, 9}}, 4, 4), 4),
            "....\n"
            "11..\n"
            "11..\n"
            "11..\n");
  EXPECT_EQ(Picture(Painted({{2, 2}, {9, 2}, {9, 3}, {2, 3}}, 4, 4), 4),
            "....\n"
            "....\n"
            "..11\n"
            "....\n");
  EXPECT_EQ(Painted({{1, -20000}, {3, -20000}, {3, 30000}, {1, 30000}}, 3, 5),
            Mask({0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0}));
  EXPECT_EQ(Painted({{0, -30000}, {4, -30000}, {4, -10}, {0, -10}}, 3, 5), Mask(15, 0));
  EXPECT_EQ(Painted({{0, 6000}, {4, 6000}, {4, 7000}, {0, 7000}}, 3, 5), Mask(15, 0));
}

// The crossing pair keeps its order: below the crossing its span runs from
// the larger to the smaller x and paints nothing.
TEST(FillPolygonMaskTest, SelfCrossingPairPaintsNothingAfterTheCrossing) {
  EXPECT_EQ(Picture(Painted({{0, 0}, {10, 10}, {0, 10}, {10, 0}}, 10, 10), 10),
            "1111111111\n"
            ".11111111.\n"
            "..111111..\n"
            "...1111...\n"
            "....11....\n"
            "..........\n"
            "..........\n"
            "..........\n"
            "..........\n"
            "..........\n");
}

// A right end exactly on a column excludes it; a left end takes the first
// column at or right of it.
TEST(FillPolygonMaskTest, SpanEndsFollowTheTruncationRule) {
  // Left edge x = 1.5, right edge x = 4 on row 0.
  EXPECT_EQ(Picture(Painted({{1, 0}, {4, 0}, {4, 2}, {2, 2}}, 2, 6), 6),
            ".111..\n"
            "..11..\n");
}

// Both orientations of a triangle whose two edges leave the top vertex
// together paint it.
TEST(FillPolygonMaskTest, EdgesLeavingOneVertexPaintInBothOrientations) {
  const std::string expected =
      "........\n"
      "....1...\n"
      "...11...\n"
      "...111..\n";
  EXPECT_EQ(Picture(Painted({{4, 0}, {8, 8}, {0, 8}}, 4, 8), 8), expected);
  EXPECT_EQ(Picture(Painted({{4, 0}, {0, 8}, {8, 8}}, 4, 8), 8), expected);
}

TEST(FillPolygonMaskTest, SeededStarPolygonsMatchTheRowRule) {
  std::mt19937 random(187);
  for (int round = 0; round < 300; ++round) {
    const int height = 1 + static_cast<int>(random() % 40);
    const int width = 1 + static_cast<int>(random() % 40);
    const int count = 3 + static_cast<int>(random() % 28);
    const double cx = static_cast<int>(random() % 60) - 10;
    const double cy = static_cast<int>(random() % 60) - 10;
    std::vector<MaskPoint> polygon;
    for (int i = 0; i < count; ++i) {
      const double angle = 2 * M_PI * (i + 0.5) / count;
      const double radius = 8 + static_cast<int>(random() % 30);
      polygon.push_back({static_cast<int16_t>(std::lround(cx + radius * std::cos(angle))),
                         static_cast<int16_t>(std::lround(cy + radius * std::sin(angle)))});
    }
    ASSERT_EQ(Picture(Painted(polygon, height, width), width),
              Picture(ReferenceFill(polygon, height, width), width))
        << "round " << round;
  }
}

// Any vertex list, however wild, stays inside the mask (the sanitizer
// build checks the writes).
TEST(FillPolygonMaskTest, SeededWildPolygonsWriteOnlyInsideTheMask) {
  std::mt19937 random(1870);
  for (int round = 0; round < 200; ++round) {
    const int count = static_cast<int>(random() % 31);
    std::vector<MaskPoint> polygon;
    for (int i = 0; i < count; ++i) {
      polygon.push_back({static_cast<int16_t>(random()), static_cast<int16_t>(random())});
    }
    std::vector<uint8_t> guarded(16 + 12 * 10 + 16, 0);
    FillPolygonMask(polygon.data(), count, 12, 10, guarded.data() + 16, 7);
    for (size_t i = 0; i < 16; ++i) {
      ASSERT_EQ(guarded[i], 0);
      ASSERT_EQ(guarded[guarded.size() - 1 - i], 0);
    }
  }
}

std::vector<ContourPoint> Points(std::initializer_list<ContourPoint> list) { return list; }

std::string Text(const std::vector<ContourPoint>& points) {
  std::string text;
  for (const ContourPoint& p : points) {
    text += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  }
  return text;
}

struct ReduceCase {
  const char* name;
  std::vector<ContourPoint> input;
  float tolerance;
  const char* expected;
};

TEST(ReducePolygonDPTest, Cases) {
  const ReduceCase cases[] = {
      {"two points", Points({{1, 2}, {7, 9}}), 1.0f, "(1,2)(7,9)"},
      {"one point twice", Points({{3, 4}}), 1.0f, "(3,4)(3,4)"},
      {"collinear run", Points({{0, 0}, {1, 1}, {2, 2}, {5, 5}, {9, 9}}), 0.0f, "(0,0)(9,9)"},
      // Both inner points lie 3 from the chord: the first one splits.
      {"first of equal maxima", Points({{0, 0}, {1, 3}, {2, 3}, {3, 0}}), 1.0f, "(0,0)(1,3)(3,0)"},
      {"corner kept, noise dropped", Points({{0, 0}, {5, 1}, {10, 0}, {10, 5}, {11, 10}, {10, 20}}),
       1.5f, "(0,0)(10,0)(10,20)"},
      // Coinciding ends: no point ever lies off the degenerate chord.
      {"closed ring", Points({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}), 2.0f, "(0,0)(0,0)"},
      {"distance equal to tolerance stays", Points({{0, 0}, {5, 1}, {400, 300}}), 2.2f,
       "(0,0)(400,300)"},
      {"distance above tolerance splits", Points({{0, 0}, {5, 1}, {400, 300}}), 2.1f,
       "(0,0)(5,1)(400,300)"},
      {"negative tolerance on a straight run", Points({{0, 0}, {1, 0}, {2, 0}}), -1.0f,
       "(0,0)(2,0)"},
  };
  for (const ReduceCase& c : cases) {
    EXPECT_EQ(Text(ReducePolygonDP(c.input.data(), static_cast<int>(c.input.size()), c.tolerance)),
              c.expected)
        << c.name;
  }
  EXPECT_TRUE(ReducePolygonDP(nullptr, 3, 1.0f).empty());
}

// (5,1) lies 2.2 from the chord (0,0)-(400,300): 2.0 keeps it, 2.0 + 0.2
// drops it.
TEST(ApproxPolygonToCountTest, RaisesTheToleranceBySteps) {
  const auto input = Points({{0, 0}, {5, 1}, {400, 300}});
  EXPECT_EQ(Text(ApproxPolygonToCount(input.data(), 3, 3, 2.0f)), "(0,0)(5,1)(400,300)");
  EXPECT_EQ(Text(ApproxPolygonToCount(input.data(), 3, 2, 2.0f)), "(0,0)(400,300)");
  // (12,8) lies 0.4 from the chord: 0.0 and 0.2 keep it, 0.4 drops it.
  const auto near = Points({{0, 0}, {12, 8}, {400, 300}});
  EXPECT_EQ(Text(ApproxPolygonToCount(near.data(), 3, 2, 0.0f)), "(0,0)(400,300)");
}

// The raise one step at a time, as a reference.
float RaisedStepByStep(float tolerance, float least_split) {
  do {
    const float raised = tolerance + 0.2f;
    tolerance = raised != tolerance ? raised : std::fabs(tolerance) * 2.0f;
  } while (tolerance < least_split);
  return tolerance;
}

// Runs of steps inside one exponent range, across range edges (where the
// added amount changes), up to where 0.2 stops counting, from negative and
// fractional starts and to an unreachable limit: the value of the plain
// steps, bit for bit.
TEST(RaiseToleranceToTest, EqualsTheStepByStepRaise) {
  std::mt19937 random(9127);
  struct Case {
    float tolerance, least_split;
  };
  std::vector<Case> cases = {{2.0f, 2.0f},           {2.0f, 1.0f},
                             {-3.0f, 5.0f},          {0.1f, 7.3f},
                             {1.0f, 1000.0f},        {250.0f, 260.0f},
                             {4194000.0f, 4.2e6f},   {4194300.0f, 1e12f},
                             {4190000.0f, INFINITY}, {1.0f, std::nextafter(1.0f, 2.0f)}};
  for (int exponent = 1; exponent <= 22; ++exponent) {
    const float edge = std::ldexp(1.0f, exponent);
    // Starts a few hundred steps below the edge, limits up to a few hundred
    // steps past it (the spacing doubles there) or right at it.
    for (int round = 0; round < 20; ++round) {
      const float start = edge - static_cast<float>(random() % 200) * 0.2f - 0.05f;
      const float limit = round % 5 == 0 ? edge
                                         : edge + static_cast<float>(random() % 200) * 0.2f -
                                               static_cast<float>(random() % 50) * 0.2f;
      cases.push_back({start, limit});
      cases.push_back({start, std::nextafter(limit, 0.0f)});
    }
  }
  for (const Case& c : cases) {
    const float want = RaisedStepByStep(c.tolerance, c.least_split);
    const float got = RaiseToleranceTo(c.tolerance, c.least_split);
    EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0)
        << c.tolerance << " to " << c.least_split << ": " << got << " instead of " << want;
  }
}

// Seeded spirals over the whole coordinate range come back within budget.
TEST(ApproxPolygonToCountTest, SeededContoursFitTheBudget) {
  std::mt19937 random(18700);
  for (int round = 0; round < 24; ++round) {
    const int count = 1 + static_cast<int>(random() % 200);
    std::vector<ContourPoint> input;
    const bool huge = round % 4 == 0;
    for (int i = 0; i < count; ++i) {
      input.push_back(
          {huge ? static_cast<int32_t>(random()) : static_cast<int32_t>(random() % 512),
           huge ? static_cast<int32_t>(random()) : static_cast<int32_t>(random() % 512)});
    }
    const uint32_t budget = 2 + random() % 30;
    const auto result = ApproxPolygonToCount(input.data(), count, budget, 2.0f);
    ASSERT_LE(result.size(), budget) << round;
    ASSERT_GE(result.size(), 2u);
    EXPECT_EQ(result.front().x, input.front().x);
    EXPECT_EQ(result.back().y, input.back().y);
  }
}

}  // namespace
