/*
 * Checks the steps that turn a 128 x 128 mask into a quadrilateral: tracing the longest border,
 * finding the largest blob's centroid, choosing the border point to start from, simplifying the
 * border, ordering four corners and testing their size. Each step is called on its own, so a
 * failure points at one of them. QuadMask paints the masks, tables of cases pair an input with its
 * expected result, and point lists are mostly compared as text from Describe. Rows grow downwards,
 * which is what top, bottom and counter-clockwise refer to.
 */
#include "business_steps/biz_unet_quad.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace biz_unet_quad_test {

using Points = std::vector<BizMapPoint>;

// Width and height of the masks and, except in the row stride test, also the stride passed with
// them.
constexpr int32_t kSize = 128;

struct QuadMask {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kSize * kSize, 0);
  // Returns the mask itself so that table entries can chain calls. The range is not checked: x =
  // 128 would paint column 0 of the next row, so both coordinates have to stay within 0..127.
  QuadMask& Set(int32_t x, int32_t y) {
    bytes[static_cast<size_t>(y * kSize + x)] = 255;
    return *this;
  }
  // Columns x0..x1 of rows y0..y1, inclusive.
  QuadMask& Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) Set(x, y);
    }
    return *this;
  }
  const uint8_t* data() const { return bytes.data(); }
};

// Comparing text makes a failed expectation print the whole walk, as in (5,7)(6,7); an empty list
// becomes an empty string.
std::string Describe(const Points& points) {
  std::string text;
  for (const BizMapPoint& p : points) {
    text += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
  }
  return text;
}

// --- border following -------------------------------------------------------

struct BorderCase {
  const char* name;
  QuadMask mask;
  int32_t borders;
  // Left empty for the bar case, which the test recognises by its name and checks by size and
  // first point instead.
  Points longest;
};

TEST(BizUnetQuadTest, BorderFollowingWalksTheOuterBorderCounterClockwise) {
  // Down the left column, along the bottom, up the right side and back along the top. The centre
  // (11, 21) is not on the border, which leaves 8 of the 9 pixels.
  const Points square = {{10, 20}, {10, 21}, {10, 22}, {11, 22},
                         {12, 22}, {12, 21}, {12, 20}, {11, 20}};
  const BorderCase cases[] = {
      {"empty", QuadMask(), 0, {}},
      {"one pixel", QuadMask().Set(5, 7), 1, {{5, 7}}},
      {"horizontal pair", QuadMask().Set(5, 7).Set(6, 7), 1, {{5, 7}, {6, 7}}},
      {"vertical pair", QuadMask().Set(5, 7).Set(5, 8), 1, {{5, 7}, {5, 8}}},
      {"3x3 square", QuadMask().Fill(10, 20, 12, 22), 1, square},
      // Diagonal neighbours are apart in the 4-neighbourhood.
      {"diagonal pixels", QuadMask().Set(5, 5).Set(6, 6), 2, {{5, 5}}},
      {"square and a later longer bar",
       QuadMask().Fill(10, 20, 12, 22).Fill(30, 40, 40, 40),
       2,
       {}},
      {"two equal squares: the earlier", QuadMask().Fill(50, 60, 52, 62).Fill(10, 20, 12, 22), 2,
       square},
      {"at the image corner",
       QuadMask().Fill(126, 126, 127, 127),
       1,
       {{126, 126}, {126, 127}, {127, 127}, {127, 126}}},
  };
  // One tracer serves all cases, so a count or border left over from the previous mask would show
  // up in the next one.
  BizBorderTracer tracer;
  for (const BorderCase& c : cases) {
    const Points& border = tracer.Longest(c.mask.data(), kSize, kSize, kSize);
    EXPECT_EQ(tracer.border_count(), c.borders) << c.name;
    // Has to match the name in the table, or the bar would be compared with its empty list.
    // Columns 30 to 40 give 11 points on the way right and 9 on the way back over 39 to 31, so 20
    // against the square's 8.
    if (std::string(c.name) == "square and a later longer bar") {
      ASSERT_EQ(border.size(), 20u) << c.name;  // 11 pixels, there and back to the second
      EXPECT_EQ(border.front(), (BizMapPoint{30, 40})) << c.name;
      continue;
    }
    EXPECT_EQ(Describe(border), Describe(c.longest)) << c.name;
  }
}

TEST(BizUnetQuadTest, BorderFollowingHonoursTheRowStride) {
  std::vector<uint8_t> padded(kSize * 200, 0);
  // The value 1 is foreground just as 255 is. Read with a stride of 128, byte 7 * 200 + 5 = 1405
  // would land in row 10, column 125.
  padded[7 * 200 + 5] = 1;
  padded[7 * 200 + 6] = 1;
  padded[6 * 200 + 130] = 1;  // beyond the width: not part of the mask
  BizBorderTracer tracer;
  EXPECT_EQ(Describe(tracer.Longest(padded.data(), kSize, kSize, 200)), "(5,7)(6,7)");
  EXPECT_EQ(tracer.border_count(), 1);
}

// The walk has to be closed: every point is foreground and one step left, right, up or down from
// its successor, the last point from the first. A border can pass the same pixel more than once,
// so the length is bounded by four visits per pixel, 65536, and not by the pixel count.
TEST(BizUnetQuadTest, BorderWalksEndOnRandomMasks) {
  const unsigned seed = 20261215u;
  std::mt19937 rng(seed);
  BizBorderTracer tracer;
  for (int round = 0; round < 40; ++round) {
    QuadMask mask;
    const int density = 10 + round * 2;
    // The density rises from 10 to 88 percent, from loose specks to nearly full masks. The
    // sequence of mt19937 is fixed by the seed, and the plain remainder avoids the standard
    // distributions, whose results may differ between libraries.
    for (uint8_t& b : mask.bytes) b = static_cast<int>(rng() % 100) < density ? 255 : 0;
    const Points& border = tracer.Longest(mask.data(), kSize, kSize, kSize);
    ASSERT_FALSE(border.empty()) << "seed " << seed << " round " << round;
    ASSERT_LE(border.size(), 4u * kSize * kSize) << "seed " << seed;
    for (size_t i = 0; i < border.size(); ++i) {
      const BizMapPoint& p = border[i];
      ASSERT_NE(mask.bytes[static_cast<size_t>(p.y * kSize + p.x)], 0) << "seed " << seed;
      const BizMapPoint& q = border[(i + 1) % border.size()];
      // A lone pixel is its own successor at distance 0, so the step length is checked from two
      // points on.
      if (border.size() > 1) {
        ASSERT_EQ(std::abs(p.x - q.x) + std::abs(p.y - q.y), 1)
            << "seed " << seed << " round " << round << " at " << i;
      }
    }
  }
}

// --- largest blob -----------------------------------------------------------

struct BlobCase {
  const char* name;
  QuadMask mask;
  // (-1, -1) stands for no blob.
  BizMapPoint centroid;
};

// A blob is seeded in rows and columns 1 to 125 and may grow into 0 and 126, but not into 127.
// Means are cut to integers: the 2x2 block at (5, 0) averages 5.5 and 0.5, which gives (5, 0). In
// the last case 21 pixels in column 0 and one in column 1 average 1/22, so column 0 is a valid
// result there.
TEST(BizUnetQuadTest, LargestBlobCentroidKeepsToItsRowsAndColumns) {
  const BlobCase cases[] = {
      {"no foreground", QuadMask(), {-1, -1}},
      {"filled rectangle", QuadMask().Fill(20, 30, 100, 90), {60, 60}},
      {"only rows and columns 0, 126, 127",
       QuadMask()
           .Fill(0, 0, 127, 0)
           .Fill(0, 126, 127, 127)
           .Fill(0, 0, 0, 127)
           .Fill(126, 0, 127, 127),
       {-1, -1}},
      // Seeded in row 1, grown into row 0.
      {"grows up to row 0", QuadMask().Fill(5, 0, 6, 1), {5, 0}},
      // Row 127 never belongs: (125 + 126) / 2.
      {"stops before row 127", QuadMask().Fill(5, 125, 5, 127), {5, 125}},
      {"stops before column 127", QuadMask().Fill(125, 5, 127, 5), {125, 5}},
      {"means truncate", QuadMask().Fill(1, 1, 2, 1), {1, 1}},
      {"the larger one", QuadMask().Fill(10, 10, 11, 11).Fill(40, 40, 42, 42), {41, 41}},
      {"the first on equal counts", QuadMask().Fill(40, 40, 41, 41).Fill(10, 60, 11, 61), {40, 40}},
      {"column mean 0", QuadMask().Fill(0, 10, 0, 30).Fill(1, 20, 1, 20), {0, 20}},
  };
  BizBlobFinder finder;
  for (const BlobCase& c : cases) {
    const BizMapPoint got = finder.LargestCentroid(c.mask.data(), kSize, kSize, kSize);
    EXPECT_EQ(Describe({got}), Describe({c.centroid})) << c.name;
  }
}

// --- start point ------------------------------------------------------------

TEST(BizUnetQuadTest, StartPointIsTheFarthestBorderPoint) {
  // From (7, 3) both (5, 9) and (9, 9) lie at squared distance 40, and the earlier one, index 1,
  // wins. A centroid in column 0 gives index 0 whatever the distances: from (0, 50) the farthest
  // point would be (0, 0) at index 4. From (-1, -1) the search does run and finds (9, 9) at
  // squared distance 200.
  const Points with_origin = {{5, 5}, {5, 9}, {9, 9}, {9, 5}, {0, 0}};
  const Points square = {{5, 5}, {5, 9}, {9, 9}, {9, 5}};
  struct Case {
    const char* name;
    const Points& border;
    BizMapPoint centroid;
    size_t index;
  } cases[] = {
      {"farthest", with_origin, {9, 9}, 4},
      {"first on equal distances", square, {7, 3}, 1},
      {"column 0 keeps the first point", with_origin, {0, 50}, 0},
      {"no blob: from (-1, -1)", with_origin, {-1, -1}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BizStartPointIndex(c.border, c.centroid), c.index) << c.name;
  }
  // An empty border also gives 0, which is no valid index there, so a caller has to test for
  // emptiness itself.
  EXPECT_EQ(BizStartPointIndex({}, BizMapPoint{3, 3}), 0u);
}

// --- simplification ---------------------------------------------------------

TEST(BizUnetQuadTest, SegmentDistanceIsTheTriangleHeight) {
  EXPECT_NEAR(BizSegmentDistance({20, 18}, {0, 0}, {40, 0}), 18.0, 1e-9);
  // The height over the line, not the distance to the segment's end.
  EXPECT_NEAR(BizSegmentDistance({60, 10}, {0, 0}, {40, 0}), 10.0, 1e-9);
  // Both ends coincide, so there is no line to stand on and the distance to that point counts: 3
  // and 4 give 5.
  EXPECT_DOUBLE_EQ(BizSegmentDistance({3, 4}, {0, 0}, {0, 0}), 5.0);
  EXPECT_DOUBLE_EQ(BizSegmentDistance({7, 7}, {1, 1}, {4, 4}), 0.0);  // collinear
}

struct SimplifyCase {
  const char* name;
  Points points;
  Points kept;
};

// Follows the tracer's order and stops one short of the start, so no corner appears twice. (20,
// 30) to (100, 90) gives 61 + 80 + 60 + 79 = 280 points, the last being (21, 30), which is why the
// simplified rectangle has a fifth point next to its first.
Points RectangleBorder(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  Points border;
  for (int32_t y = y0; y <= y1; ++y) border.push_back({x0, y});
  for (int32_t x = x0 + 1; x <= x1; ++x) border.push_back({x, y1});
  for (int32_t y = y1 - 1; y >= y0; --y) border.push_back({x1, y});
  for (int32_t x = x1 - 1; x > x0; --x) border.push_back({x, y0});
  return border;
}

// The first and last points stay, and a point has to lie farther away than the tolerance of 18 to
// split. Where the two ends are neighbours, as on a closed walk, the expected results need the
// distance from the start: (19, 0) is just 13.4 above the line from (0, 0) to (1, 1) and still
// splits.
TEST(BizUnetQuadTest, SimplificationKeepsPointsBeyondTheTolerance) {
  const SimplifyCase cases[] = {
      {"rectangle border",
       RectangleBorder(20, 30, 100, 90),
       {{20, 30}, {20, 90}, {100, 90}, {100, 30}, {21, 30}}},
      {"18 from the start stays out", {{0, 0}, {18, 0}, {1, 1}}, {{0, 0}, {1, 1}}},
      {"19 from the start splits", {{0, 0}, {19, 0}, {1, 1}}, {{0, 0}, {19, 0}, {1, 1}}},
      // (30, 0) and (-30, 0) are equally far: the first splits, and the
      // second then lies on its segment.
      {"first point on ties", {{0, 0}, {30, 0}, {-30, 0}, {-1, 1}}, {{0, 0}, {30, 0}, {-1, 1}}},
      {"two points", {{0, 0}, {50, 50}}, {{0, 0}, {50, 50}}},
      {"one point", {{4, 4}}, {{4, 4}, {4, 4}}},
  };
  BizBorderSimplifier simplifier;
  // Shared by the cases, so Simplify has to replace the contents, not append to them. A single
  // point comes back twice, as the first and as the last.
  Points kept;
  for (const SimplifyCase& c : cases) {
    simplifier.Simplify(c.points, 18.0, &kept);
    EXPECT_EQ(Describe(kept), Describe(c.kept)) << c.name;
  }
}

// --- corner order -----------------------------------------------------------

struct OrderCase {
  const char* name;
  Points in;
  Points out;
};

// The order goes by position in the image, not by the order of the input. A diamond has no clear
// top-left corner: its top (64, 10) takes that place and its left point (18, 56) becomes
// bottom-left.
TEST(BizUnetQuadTest, CornersComeTopLeftTopRightBottomRightBottomLeft) {
  const BizMapPoint tl{0, 0};
  const BizMapPoint tr{20, 0};
  const BizMapPoint br{20, 10};
  const BizMapPoint bl{0, 10};
  const OrderCase cases[] = {
      {"walk order from the bottom-left", {bl, br, tr, tl}, {tl, tr, br, bl}},
      {"angle test swaps the diagonal", {tl, bl, tr, br}, {tl, tr, br, bl}},
      {"right column in walk order", {tl, bl, br, tr}, {tl, tr, br, bl}},
      {"first two swap by row", {bl, tl, br, tr}, {tl, tr, br, bl}},
      {"trapezoid", {{0, 20}, {10, 0}, {30, 0}, {40, 20}}, {{10, 0}, {30, 0}, {40, 20}, {0, 20}}},
      {"diamond",
       {{64, 10}, {18, 56}, {64, 102}, {110, 56}},
       {{64, 10}, {110, 56}, {64, 102}, {18, 56}}},
      {"coincident corners: no angle, no swap",
       {{0, 0}, {0, 0}, {5, 5}, {9, 0}},
       {{0, 0}, {9, 0}, {5, 5}, {0, 0}}},
  };
  for (const OrderCase& c : cases) {
    // The corners are sorted in place, so each case works on a copy of its const input.
    BizMapPoint corners[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
    BizOrderCorners(corners);
    EXPECT_EQ(Describe(Points(corners, corners + 4)), Describe(c.out)) << c.name;
  }
}

// Expects corners already in the order above. The width is the column difference of the first two
// and the height the row difference of the first and last, both without sign and both at least 10.
TEST(BizUnetQuadTest, QuadNeedsTenMapPixelsAcrossTheTopAndDownTheLeft) {
  struct Case {
    const char* name;
    Points corners;
    bool large;
  } cases[] = {
      {"10 and 10", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true},
      {"9 across", {{0, 0}, {9, 0}, {50, 50}, {0, 50}}, false},
      {"9 down", {{0, 0}, {50, 0}, {50, 50}, {0, 9}}, false},
      {"leftwards counts too", {{20, 20}, {10, 20}, {10, 0}, {20, 0}}, true},
      {"third corner is not read", {{0, 0}, {10, 0}, {0, 0}, {0, 10}}, true},
  };
  for (const Case& c : cases) {
    const BizMapPoint corners[4] = {c.corners[0], c.corners[1], c.corners[2], c.corners[3]};
    EXPECT_EQ(BizQuadLargeEnough(corners), c.large) << c.name;
  }
}

}  // namespace biz_unet_quad_test
