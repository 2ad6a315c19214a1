/*
 * Checks the geometry helpers for table lines one at a time, on segments, planes and profiles
 * small enough to work out by hand. The helpers cover moving segments off the page edge, joining
 * and snapping their ends, straightening, drawing into a 640 x 640 plane, counting its pixels,
 * choosing rulings from the counts, and turning rulings into regions of a work record. Most tests
 * are tables of cases whose inputs sit on both sides of a limit, so a changed comparison shows up
 * as one named case. Several helpers edit their argument in place, which is why the loops work on
 * a copy of the input.
 */
#include "business_steps/biz_table_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ox_test_fixture.h"

namespace biz_table_lines_test {

using Lines = std::vector<ox_test::LogLine>;
using Segments = std::vector<BizLineSegment>;
using Pixels = std::set<std::pair<int, int>>;

// The casts are needed because braces refuse to narrow an int to int16_t. Values must fit 16 bits;
// the tests stay between -5 and 700.
BizLineSegment TS(int x0, int y0, int x1, int y1) {
  return BizLineSegment{static_cast<int16_t>(x0), static_cast<int16_t>(y0),
                        static_cast<int16_t>(x1), static_cast<int16_t>(y1)};
}

// Turning the list into text lets one comparison cover number, order and coordinates, and a
// failure prints both lists in full.
std::string TableShow(const Segments& segments) {
  std::string text;
  for (const auto& s : segments) {
    text += "(" + std::to_string(s.x0) + "," + std::to_string(s.y0) + "," + std::to_string(s.x1) +
            "," + std::to_string(s.y1) + ")";
  }
  return text;
}

qvivs_image_rect_t TR(int l, int t, int r, int b) {
  return qvivs_image_rect_t{{static_cast<int16_t>(l), static_cast<int16_t>(t)},
                            {static_cast<int16_t>(r), static_cast<int16_t>(b)}};
}

std::string RectText(const qvivs_image_rect_t& r) {
  return std::to_string(r.ul.x) + "," + std::to_string(r.ul.y) + "," + std::to_string(r.lr.x) +
         "," + std::to_string(r.lr.y);
}

// `want` is the complete list after the call: the moved input segments first, then the appended
// ones.
struct NormaliseCase {
  const char* name;
  BizLineAxis axis;
  Segments in;
  Segments want;
};

// Coordinates of 0 or less move to 2 and those of 640 or more to 638. The appended segments span
// the moved coordinates, not the original ones: in the first case the columns 0 and 700 give
// verticals at 2 and 638, and these run from row 100 to 301, the extremes over both lines. An
// empty list gets no bounding segments.
TEST(BizTableLinesTest, NormaliseMovesEdgesInsideAndAppendsTheBoundingSegments) {
  const NormaliseCase cases[] = {
      {"horizontal: two verticals at the extreme columns",
       BizLineAxis::kHorizontal,
       {TS(0, 100, 700, 102), TS(50, 300, 600, 301)},
       {TS(2, 100, 638, 102), TS(50, 300, 600, 301), TS(2, 100, 2, 301), TS(638, 100, 638, 301)}},
      {"vertical: two horizontals at the extreme rows",
       BizLineAxis::kVertical,
       {TS(100, -5, 101, 640)},
       {TS(100, 2, 101, 638), TS(100, 2, 101, 2), TS(100, 638, 101, 638)}},
      // 1 and 639 are inside already.
      {"1 and 639 stay",
       BizLineAxis::kHorizontal,
       {TS(1, 639, 639, 1)},
       {TS(1, 639, 639, 1), TS(1, 1, 1, 639), TS(639, 1, 639, 639)}},
      {"empty", BizLineAxis::kVertical, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Segments s = c.in;
    BizNormaliseSegments(&s, c.axis);
    EXPECT_EQ(TableShow(s), TableShow(c.want));
  }
}

// `added` holds only the joints; the input segments must come through unchanged and in front of
// them.
struct JoinCase {
  const char* name;
  Segments in;
  Segments added;
};

// The distance must be strictly below 15: a gap of 15 adds nothing, while a corner offset of (10,
// 10) is 14.1 and joins. Joints are not joined in their turn. In the first case the new joint
// touches both lines, yet just two segments are added, one for each order of the pair.
TEST(BizTableLinesTest, JoinLinksEndPointsCloserThan15UnlessAMidpointLiesInTheOthersSpan) {
  const JoinCase cases[] = {
      // Each ordered pair adds its own joint.
      {"gap 10",
       {TS(100, 200, 200, 200), TS(210, 200, 300, 200)},
       {TS(200, 200, 210, 200), TS(210, 200, 200, 200)}},
      {"gap 15", {TS(100, 200, 200, 200), TS(215, 200, 300, 200)}, {}},
      // (300,200) to (290,210) is 14.1; B's midpoint 300 is not strictly
      // inside 100 .. 300.
      // A's end is 14.1 from both of B's ends.
      {"corner 14.1",
       {TS(100, 200, 300, 200), TS(290, 210, 310, 210)},
       {TS(300, 200, 290, 210), TS(300, 200, 310, 210), TS(290, 210, 300, 200),
        TS(310, 210, 300, 200)}},
      // Now A reaches 301: B's midpoint lies inside A's columns.
      {"midpoint inside along x", {TS(100, 200, 301, 200), TS(290, 210, 310, 210)}, {}},
      {"midpoint inside along y", {TS(100, 100, 100, 301), TS(110, 290, 110, 310)}, {}},
      {"end to end vertical",
       {TS(100, 100, 100, 300), TS(110, 290, 110, 400)},
       {TS(100, 300, 110, 290), TS(110, 290, 100, 300)}},
      // Side by side, 5 apart: each midpoint lies within the other's rows.
      {"parallel neighbours", {TS(100, 100, 100, 160), TS(105, 100, 105, 160)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Segments s = c.in;
    BizJoinSegments(&s);
    Segments want = c.in;
    // The order of the joints is part of the check: those found from the first segment come before
    // those found from the second.
    want.insert(want.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(TableShow(s), TableShow(want));
  }
}

// Only `a` may move; `b` is the line it is snapped to.
struct SnapCase {
  const char* name;
  BizLineSegment a;
  BizLineSegment b;
  BizLineSegment want;
};

// The end moves only if both ends of `a` lie on the same side of the line through `b` and the
// crossing is less than 10 away. For the tilted line, row 200 is a third of the way from (300,
// 100) to (310, 400), so the crossing is at 300 + 10 / 3 = 303.3, which is 5.3 from the end at
// 298.
TEST(BizTableLinesTest, SnapMovesTheNearerEndToTheCrossingWhenBelow10) {
  const SnapCase cases[] = {
      {"end 5 short", TS(100, 200, 295, 200), TS(300, 100, 300, 400), TS(100, 200, 300, 200)},
      {"start 5 short", TS(305, 200, 500, 200), TS(300, 100, 300, 400), TS(300, 200, 500, 200)},
      {"10 short stays", TS(100, 200, 290, 200), TS(300, 100, 300, 400), TS(100, 200, 290, 200)},
      {"crossing stays", TS(100, 200, 310, 200), TS(300, 100, 300, 400), TS(100, 200, 310, 200)},
      // An end on the line is on neither side.
      {"touching stays", TS(100, 200, 300, 200), TS(300, 100, 300, 400), TS(100, 200, 300, 200)},
      {"parallel stays", TS(100, 200, 200, 200), TS(100, 205, 200, 205), TS(100, 200, 200, 200)},
      // The crossing (303.3, 200) is truncated.
      {"tilted line", TS(100, 200, 298, 200), TS(300, 100, 310, 400), TS(100, 200, 303, 200)},
      // Also beyond the line's own ends: the infinite lines cross.
      {"beyond the end", TS(100, 500, 295, 500), TS(300, 100, 300, 400), TS(100, 500, 300, 500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BizLineSegment a = c.a;
    BizSnapSegment(&a, c.b);
    EXPECT_EQ(TableShow({a}), TableShow({c.want}));
  }
}

TEST(BizTableLinesTest, SnapTakesEachHorizontalToEachVerticalAndBack) {
  // The horizontal line's end reaches the first vertical, that vertical's
  // start reaches the line, and the line's start reaches the second one
  // (8 away), which the line already crosses.
  Segments h = {TS(100, 200, 295, 200)};
  Segments v = {TS(300, 205, 300, 400), TS(92, 100, 92, 400)};
  BizSnapSegments(&h, &v);
  EXPECT_EQ(TableShow(h), "(92,200,300,200)");
  EXPECT_EQ(TableShow(v), "(300,200,300,400)(92,100,92,400)");
}

TEST(BizTableLinesTest, StraightenUsesTruncatedMeans) {
  // The longer extent decides the direction, and the mean of the other coordinate replaces both of
  // its ends. (10,20)-(14,100) becomes vertical at (10 + 14) / 2 = 12; (10,20)-(100,25) becomes
  // horizontal at 22.5, cut to 22. The third segment is as wide as it is high and counts as
  // horizontal.
  Segments s = {TS(10, 20, 14, 100), TS(10, 20, 100, 25), TS(10, 10, 20, 20), TS(3, 0, 4, 100)};
  BizStraightenSegments(&s);
  EXPECT_EQ(TableShow(s), TableShow({TS(12, 20, 12, 100), TS(10, 22, 100, 22), TS(10, 15, 20, 15),
                                     TS(3, 0, 3, 100)}));
}

// `want` is a set of (x, y) pairs, so the order in which pixels are drawn does not matter.
struct DrawCase {
  const char* name;
  BizLineSegment segment;
  Pixels want;
};

// A segment gives the same pixels from either end. In the steep case row 12 lies halfway between
// columns 10 and 11 and takes 11. In the far-edge case only 700 moves, to 638, while 639 stays,
// which leaves two pixels.
TEST(BizTableLinesTest, DrawingPutsBothEndsOnTheBresenhamLine) {
  const DrawCase cases[] = {
      {"horizontal", TS(2, 10, 5, 10), {{2, 10}, {3, 10}, {4, 10}, {5, 10}}},
      {"reversed", TS(5, 10, 2, 10), {{2, 10}, {3, 10}, {4, 10}, {5, 10}}},
      {"diagonal", TS(10, 10, 13, 13), {{10, 10}, {11, 11}, {12, 12}, {13, 13}}},
      {"steep", TS(10, 10, 11, 14), {{10, 10}, {10, 11}, {11, 12}, {11, 13}, {11, 14}}},
      // Edges move to 2 and 638 first.
      {"edges", TS(0, 0, 3, 0), {{2, 2}, {3, 2}}},
      {"far edge", TS(700, 5, 639, 5), {{638, 5}, {639, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> plane(640 * 640, 0);
    EXPECT_EQ(BizDrawSegment(plane.data(), 640, c.segment), 0);
    Pixels got;
    for (int i = 0; i < 640 * 640; ++i) {
      // The plane is stored row by row, so index i is column i % 640 of row i / 640.
      if (plane[static_cast<size_t>(i)] == 255) got.insert({i % 640, i / 640});
      EXPECT_TRUE(plane[static_cast<size_t>(i)] == 0 || plane[static_cast<size_t>(i)] == 255);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(BizTableLinesTest, DrawingWithoutAPlaneFailsWithMinus2) {
  qv_test::ModuleLogLevelGuard guard("RIR_UZ");
  qv_test::ModuleLogCapture capture;
  AlgBaseFunc_SetLogLevel("RIR_UZ", ALG_LOG_ERROR);
  EXPECT_EQ(BizDrawSegment(nullptr, 640, TS(10, 10, 20, 10)), -2);
  std::vector<std::string> lines;
  for (const auto& line : qv_test::ParseModuleLogLines(capture.Lines())) {
    // The capture may hold lines of other modules, so only those of the module under test are
    // compared.
    if (line.module == "RIR_UZ") lines.push_back(line.level + ":" + line.message);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"Error: ImageDrawLine  im_y==nullptr ! \n"});
}

// The flag selects the direction: true gives one count for each row, false one for each column.
TEST(BizTableLinesTest, ProfilesCountPixelsAbove200) {
  std::vector<uint8_t> plane(640 * 640, 0);
  plane[3 * 640 + 7] = 201;
  plane[3 * 640 + 8] = 200;  // not above 200
  plane[5 * 640 + 7] = 255;
  const std::vector<int32_t> rows = BizLineProfile(plane.data(), 640, true);
  const std::vector<int32_t> columns = BizLineProfile(plane.data(), 640, false);
  ASSERT_EQ(rows.size(), 640u);
  ASSERT_EQ(columns.size(), 640u);
  EXPECT_EQ(rows[3], 1);
  EXPECT_EQ(rows[5], 1);
  // The pixels at (7, 3) and (7, 5) share column 7, while the neighbour of value 200 leaves column
  // 8 at 0.
  EXPECT_EQ(columns[7], 2);
  EXPECT_EQ(columns[8], 0);
  // The sum shows that no row besides 3 and 5 counted anything.
  int total = 0;
  for (int v : rows) total += v;
  EXPECT_EQ(total, 2);
}

// `values` lists only the non-zero places of a 640-long profile; the zeros in between do not count
// as the minimum.
struct RulingCase {
  const char* name;
  bool columns;
  std::vector<std::pair<int, int>> values;  // position, count
  std::vector<int32_t> want;
};

// Two filters act on the profile. The first compares each count with a share of maximum plus
// minimum: a row stays at exactly a quarter, a column must exceed a seventh. The second walks back
// from the highest position and drops a ruling too close to the one kept after it. For columns 50,
// 100 and 130 it keeps 130, drops 100 at a distance of 30, and keeps 50 at a distance of 80. The
// first column has the looser limit, so 30 is enough there.
TEST(BizTableLinesTest, RulingsAreChosenFromTheEnd) {
  const RulingCase cases[] = {
      // max 600, min 10: rows below 610 / 4 = 152 drop.
      {"weak row dropped", false, {{50, 600}, {100, 600}, {150, 10}}, {50, 100}},
      {"row at a quarter stays", false, {{50, 600}, {100, 152}, {200, 10}}, {50, 100}},
      // Columns not above 610 / 7 = 87 drop.
      {"column at a seventh dropped", true, {{50, 600}, {100, 87}, {300, 10}}, {50}},
      {"column above a seventh stays", true, {{50, 600}, {100, 88}, {300, 10}}, {50, 100}},
      {"rows 30 apart: the lower one goes", false, {{100, 500}, {130, 500}}, {130}},
      {"rows 36 apart", false, {{100, 500}, {136, 500}}, {100, 136}},
      {"first column needs only above 20", true, {{100, 500}, {130, 500}}, {100, 130}},
      {"first column 20 apart goes", true, {{100, 500}, {120, 500}}, {120}},
      {"inner column 30 apart goes", true, {{50, 500}, {100, 500}, {130, 500}}, {50, 130}},
      {"a thick ruling counts once", false, {{99, 500}, {100, 500}, {101, 500}}, {101}},
      {"nothing", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> profile(640, 0);
    for (const auto& v : c.values) profile[static_cast<size_t>(v.first)] = v.second;
    EXPECT_EQ(BizChooseRulings(profile, c.columns), c.want);
  }
}

// Gives `count` rulings 50 apart, which keeps the fractions of a band easy to check: 0.15 of it is
// 7.5, 0.3 is 15.
std::vector<int32_t> Every50(int first, int count) {
  std::vector<int32_t> v;
  for (int i = 0; i < count; ++i) v.push_back(first + 50 * i);
  return v;
}

TEST(BizTableLinesTest, EightByTwelveRulingsGive63RegionsInOrder) {
  const std::vector<int32_t> rows = Every50(50, 8);      // 50 .. 400
  const std::vector<int32_t> columns = Every50(50, 12);  // 50 .. 600
  const std::vector<qvivs_image_rect_t> regions = BizTableRegions(rows, columns);
  ASSERT_EQ(regions.size(), 63u);
  // Cells: rows 0 .. 5, columns 1 .. 10.
  EXPECT_EQ(RectText(regions[0]), "100,50,150,100");
  EXPECT_EQ(RectText(regions[9]), "550,50,600,100");
  EXPECT_EQ(RectText(regions[10]), "100,100,150,150");
  EXPECT_EQ(RectText(regions[59]), "550,300,600,350");
  // 100 + 0.15 * 50 = 107.5, 350 - 5, 200 - 25, r7.
  EXPECT_EQ(RectText(regions[60]), "107,345,175,400");
  // c2 + 0.7 * 50 = 185, r0 + 0.3 * 50 = 65.
  EXPECT_EQ(RectText(regions[61]), "2,2,185,65");
  EXPECT_EQ(RectText(regions[62]), "165,2,300,65");
  std::vector<int32_t> classes;
  // The class depends on the index alone, so changing the order of the regions would also change
  // their classes.
  for (size_t i = 0; i < regions.size(); ++i) classes.push_back(BizTableRegionClass(i));
  std::vector<int32_t> want(60, 2);
  want.insert(want.end(), {3, 0, 1});
  EXPECT_EQ(classes, want);

  // Uneven bands truncate each product: c3 - c2 = 53, r7 - r6 = 47.
  std::vector<int32_t> r2 = rows;
  // This c2 is a copy of the whole column list, not the third ruling that the notes on the
  // arithmetic call c2.
  std::vector<int32_t> c2 = columns;
  c2[3] = 203;
  r2[7] = 397;
  const std::vector<qvivs_image_rect_t> uneven = BizTableRegions(r2, c2);
  ASSERT_EQ(uneven.size(), 63u);
  // 100 + 7.95, 350 - 4.7, 203 - 26.5.
  EXPECT_EQ(RectText(uneven[60]), "107,345,176,397");
  // 150 + 37.1 = 187.1; 150 + 15.9 = 165.9.
  EXPECT_EQ(RectText(uneven[61]), "2,2,187,65");
  EXPECT_EQ(RectText(uneven[62]), "165,2,300,65");

  // Regions come only from exactly 8 rows and 12 columns: one row more, one row fewer, one column
  // fewer or no rulings give an empty list.
  EXPECT_TRUE(BizTableRegions(Every50(50, 9), columns).empty());
  EXPECT_TRUE(BizTableRegions(Every50(50, 7), columns).empty());
  EXPECT_TRUE(BizTableRegions(rows, Every50(10, 11)).empty());
  EXPECT_TRUE(BizTableRegions({}, {}).empty());
}

struct RoiCase {
  const char* name;
  qvivs_image_rect_t roi;
  qvivs_image_rect_t region;
  qvivs_image_rect_t want;
};

// The region's size sets the scale and the limits, but its origin is not added: with a corner at
// (10, 10) the left edge 100 stays 100. For a width of 320 the last column is 319, so a right edge
// of 400 is cut to that. Coordinates below 0 become 0.
TEST(BizTableLinesTest, RegionsMapBackAndAreCutToTheRegion) {
  const RoiCase cases[] = {
      {"320 x 640 by 1", TR(10, 10, 329, 649), TR(100, 50, 150, 100), TR(100, 50, 150, 100)},
      {"right edge past w", TR(10, 10, 329, 649), TR(300, 50, 400, 100), TR(300, 50, 319, 100)},
      {"bottom past h", TR(0, 0, 639, 319), TR(10, 300, 20, 500), TR(10, 300, 20, 319)},
      {"1280 x 1280 doubles", TR(0, 0, 1279, 1279), TR(100, 50, 150, 100), TR(200, 100, 300, 200)},
      {"negative left and top", TR(0, 0, 639, 639), TR(-5, -3, 10, 10), TR(0, 0, 10, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RectText(BizTableRegionToRoi(BizMaskScaleOf(c.roi), c.region)), RectText(c.want));
  }
}

}  // namespace biz_table_lines_test
