/*
 * Checks the geometry that turns line segments into the polygons of a page layout. Segments are
 * clustered into lines, the lines are sorted, and a header band is taken from sorted lines.
 * Separately, the crossings of a horizontal and a vertical mask give grid points, from which the
 * header and the cells are built and numbered by class. Each stage gets its own hand-made input,
 * so a failure points at one stage; the last test also hands crossings on to the polygon builder.
 * The crossing tests need the handles of a fixture, the others call plain functions.
 */
#include "business_steps/biz_pass_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "biz_line_mask_fixture.h"
#include "business_steps/biz_sort.h"

namespace biz_pass_layout_test {

using biz_line_test::LinePage;
using Points = std::vector<qvivs_image_point_t>;

// The casts are needed because brace initialization rejects narrowing from int to int16_t, so
// coordinates given here must fit 16 bits.
BizLineSegment PS(int x0, int y0, int x1, int y1) {
  return BizLineSegment{static_cast<int16_t>(x0), static_cast<int16_t>(y0),
                        static_cast<int16_t>(x1), static_cast<int16_t>(y1)};
}

qvivs_image_rect_t PL(int x0, int y0, int x1, int y1) {
  return qvivs_image_rect_t{{static_cast<int16_t>(x0), static_cast<int16_t>(y0)},
                            {static_cast<int16_t>(x1), static_cast<int16_t>(y1)}};
}

qvivs_image_point_t PP(int x, int y) {
  return qvivs_image_point_t{static_cast<int16_t>(x), static_cast<int16_t>(y)};
}

// Writing the whole list as text lets one comparison cover count, order and coordinates, and a
// failure prints both lists. An empty list gives an empty text.
std::string PassLinesText(const std::vector<qvivs_image_rect_t>& lines) {
  std::string text;
  for (const auto& l : lines) {
    text += "(" + std::to_string(l.ul.x) + "," + std::to_string(l.ul.y) + "," +
            std::to_string(l.lr.x) + "," + std::to_string(l.lr.y) + ")";
  }
  return text;
}

// Takes a pointer and a count so that it serves a quad's array, a whole vector or a single
// element. With a count of 0 the pointer is not read, so the data() of an empty vector will do.
std::string PassPointsText(const qvivs_image_point_t* points, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i)
    text += "(" + std::to_string(points[i].x) + "," + std::to_string(points[i].y) + ")";
  return text;
}

std::string QuadText(const BizPassQuad& quad) { return PassPointsText(quad.points, 4); }

struct ClusterCase {
  const char* name;
  std::vector<BizLineSegment> segments;
  std::vector<qvivs_image_rect_t> want;
};

TEST(BizPassLayoutTest, SegmentsClusterIntoLinesByTheStartersMidRow) {
  // In the last filled case the starter's mid-row is 201 and the other segment's is 205, so they
  // join. The left end comes from the second segment and the right end from the first, which gives
  // a line running from row 205 up to row 202: a line's first row may be the larger one.
  const ClusterCase cases[] = {
      {"mid-rows 10 apart merge",
       {PS(100, 200, 300, 200), PS(350, 210, 500, 210)},
       {PL(100, 200, 500, 210)}},
      {"mid-rows 11 apart stay apart",
       {PS(100, 200, 300, 200), PS(350, 211, 500, 211)},
       {PL(100, 200, 300, 200), PL(350, 211, 500, 211)}},
      // Length 4 never joins a line; it makes its own.
      {"shorter than 5",
       {PS(100, 200, 300, 200), PS(301, 200, 305, 200)},
       {PL(100, 200, 300, 200), PL(301, 200, 305, 200)}},
      {"length 5 joins",
       {PS(100, 200, 300, 200), PS(301, 200, 306, 200)},
       {PL(100, 200, 306, 200)}},
      // The third is 8 from the second but 16 from the starter.
      {"the starter's row counts",
       {PS(100, 200, 200, 200), PS(210, 208, 300, 208), PS(310, 216, 400, 216)},
       {PL(100, 200, 300, 208), PL(310, 216, 400, 216)}},
      // The leftmost end brings its own row.
      {"ends keep their rows",
       {PS(200, 200, 300, 202), PS(100, 205, 150, 205)},
       {PL(100, 205, 300, 202)}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<qvivs_image_rect_t> lines;
    BizClusterLines(c.segments, &lines);
    EXPECT_EQ(PassLinesText(lines), PassLinesText(c.want));
  }
}

TEST(BizPassLayoutTest, LinesSortByMidRowThenMidColumnWithin7) {
  // The mid-rows are 300, 102, 105 and 110, the mid-columns 50, 250, 50 and 450. A tolerance does
  // not give a consistent order for every input; here each pair agrees on one. Rows 105 and 110
  // are also within 7, and their columns, 50 before 450, give the same order as their rows.
  std::vector<qvivs_image_rect_t> lines = {PL(0, 300, 100, 300), PL(200, 100, 300, 104),
                                           PL(0, 105, 100, 105), PL(400, 110, 500, 110)};
  BizSortLines(&lines);
  // Rows 102 and 105 are within 7 (by column); 110 is 8 below 102.
  EXPECT_EQ(PassLinesText(lines), PassLinesText({PL(0, 105, 100, 105), PL(200, 100, 300, 104),
                                                 PL(400, 110, 500, 110), PL(0, 300, 100, 300)}));
}

struct HeaderCase {
  const char* name;
  std::vector<qvivs_image_rect_t> lines;  // sorted
  std::string want;
};

TEST(BizPassLayoutTest, HeaderBandFromTheLongLinesBelowRow97) {
  // These lines are 500 long, under the limit of 540 that a longest line of 600 gives, so they
  // raise the line count without counting as long.
  const std::vector<qvivs_image_rect_t> below = {PL(40, 300, 540, 300), PL(40, 400, 540, 400)};
  auto with = [&](std::vector<qvivs_image_rect_t> lines, bool long_below) {
    // Both choices add two lines, which brings each case built this way to six, one more than the
    // case that yields an empty band. The 600 long pair can also serve as the second long line.
    if (long_below) {
      lines.push_back(PL(20, 300, 620, 300));
      lines.push_back(PL(20, 400, 620, 400));
    } else {
      lines.insert(lines.end(), below.begin(), below.end());
    }
    return lines;
  };
  const HeaderCase cases[] = {
      {"five lines",
       {PL(200, 40, 440, 40), PL(200, 70, 440, 71), PL(20, 110, 620, 110), PL(20, 140, 620, 140),
        PL(40, 300, 540, 300)},
       "(0,0)(0,0)(0,0)(0,0)"},
      // Longest 600, T 540: line 2 is the first long one, line 3 (541) the
      // second. Top from line 0 (+8), bottom from line 1 (+3), right - 2.
      {"first long line",
       with({PL(200, 40, 440, 40), PL(200, 70, 440, 71), PL(20, 110, 620, 110),
             PL(20, 140, 561, 140)},
            false),
       "(20,48)(618,48)(618,74)(20,74)"},
      // Line 3 (540) is not long: the band is set again from line 3 before
      // line 4 is the second long line.
      {"set again while one is seen",
       with({PL(200, 40, 440, 40), PL(200, 70, 440, 71), PL(20, 110, 620, 110),
             PL(20, 140, 560, 140)},
            true),
       "(20,78)(558,78)(558,113)(20,113)"},
      // y0 + y1 = 193: not a header line; 194 is.
      {"row sum 193",
       with(
           {PL(200, 20, 440, 20), PL(200, 50, 440, 50), PL(20, 96, 620, 97), PL(20, 140, 620, 140)},
           true),
       "(20,58)(618,58)(618,100)(20,100)"},
      {"row sum 194",
       with(
           {PL(200, 20, 440, 20), PL(200, 50, 440, 50), PL(20, 97, 620, 97), PL(20, 140, 620, 140)},
           true),
       "(20,28)(618,28)(618,53)(20,53)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuadText(BizHeaderBand(c.lines)), c.want);
  }
}

// Crossing grids: the top block at columns 300, 400, 500 and rows 200,
// 240, 280; the table at columns 40 .. 540 and `rows` rows from 340, 60
// apart.
Points GridPoints(int rows) {
  Points points;
  for (int x : {300, 400, 500})
    for (int y : {200, 240, 280}) points.push_back(PP(x, y));
  for (int c = 0; c < 6; ++c)
    for (int r = 0; r < rows; ++r) points.push_back(PP(40 + 100 * c, 340 + 60 * r));
  // The points were added column by column from top to bottom. Reversing them means that the right
  // polygons come out only if the builder orders the points itself.
  std::reverse(points.begin(), points.end());
  return points;
}

TEST(BizPassLayoutTest, GridOf27GivesHeaderTopCellsAndTwoTableRows) {
  Points points = GridPoints(3);
  ASSERT_EQ(points.size(), 27u);
  // Corners that match no grid point show that the header is passed through unchanged as polygon
  // 0.
  BizPassQuad header{{PP(1, 2), PP(3, 4), PP(5, 6), PP(7, 8)}};
  std::vector<BizPassQuad> g;
  ASSERT_TRUE(BizPassPolygons(&points, header, &g));
  // One header, four top cells and two rows of five table cells: three rows of points enclose two
  // rows of cells. Polygons 5 to 9 are the first cell row, 10 to 14 the second.
  ASSERT_EQ(g.size(), 15u);
  EXPECT_EQ(QuadText(g[0]), "(1,2)(3,4)(5,6)(7,8)");
  EXPECT_EQ(QuadText(g[1]), "(300,200)(400,200)(400,240)(300,240)");  // top left
  EXPECT_EQ(QuadText(g[2]), "(400,200)(500,200)(500,240)(400,240)");  // top right
  EXPECT_EQ(QuadText(g[3]), "(300,240)(400,240)(400,280)(300,280)");  // bottom left
  EXPECT_EQ(QuadText(g[4]), "(400,240)(500,240)(500,280)(400,280)");  // bottom right
  EXPECT_EQ(QuadText(g[5]), "(40,340)(140,340)(140,400)(40,400)");
  EXPECT_EQ(QuadText(g[9]), "(440,340)(540,340)(540,400)(440,400)");
  EXPECT_EQ(QuadText(g[11]), "(140,400)(240,400)(240,460)(140,460)");
  EXPECT_EQ(QuadText(g[14]), "(440,400)(540,400)(540,460)(440,460)");
  std::vector<int32_t> classes;
  for (size_t k = 0; k < g.size(); ++k) classes.push_back(BizPassPolygonClass(k));
  EXPECT_EQ(classes,
            (std::vector<int32_t>{1, 0, 101, 0, 102, 0, 0, 0, 0, 0, 0, 1001, 1002, 1003, 1004}));
}

TEST(BizPassLayoutTest, GridChecksCountsAndClassesFollowTheRows) {
  struct CountCase {
    int points;
    bool ok;
    // For n table rows of points this is 5 + 5 x (n - 1): 33 points have n = 4 and give 20. A
    // refused list leaves no polygons.
    size_t polygons;
  };
  // 27 and 33 and 39 are 9 + 6n with n >= 3; 21 has n = 2.
  const CountCase cases[] = {{27, true, 15}, {33, true, 20}, {39, true, 25}, {26, false, 0},
                             {28, false, 0}, {21, false, 0}, {0, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    Points points = GridPoints(6);
    // The list holds 45 points, and after the reversal its 36 table points come first. Cut to 27
    // it has no top block at all, so these cases test the count and not the shape.
    points.resize(static_cast<size_t>(c.points));
    std::vector<BizPassQuad> g;
    EXPECT_EQ(BizPassPolygons(&points, BizPassQuad{}, &g), c.ok);
    EXPECT_EQ(g.size(), c.polygons);
  }
  // Table cells have a class from the second cell row on, except in the first column. With r = (k
  // - 5) / 5 and c = (k - 5) % 5 the class is 1000 + 10 x (r - 1) + c: polygon 16 has r = 2 and c
  // = 1, which gives 1011.
  const std::pair<size_t, int32_t> classes[] = {
      {0, 1},     {1, 0},     {2, 101}, {3, 0},     {4, 102},   {5, 0},  {10, 0},
      {11, 1001}, {14, 1004}, {15, 0},  {16, 1011}, {19, 1014}, {20, 0}, {21, 1021},
  };
  for (const auto& c : classes) EXPECT_EQ(BizPassPolygonClass(c.first), c.second) << c.first;
}

TEST(BizPassLayoutTest, PointsOfOneColumnWithin11AreOrderedByY) {
  Points points = GridPoints(3);
  // The top block's left column leans: x 300, 311, 305 from top to bottom.
  for (auto& p : points) {
    // Sorting by x alone would put (305,280) before (311,240) and swap the corners of both left
    // cells. As 311 is within 11 of 300, the three points count as one column and go by y.
    if (p.x == 300 && p.y == 240) p.x = 311;
    if (p.x == 300 && p.y == 280) p.x = 305;
  }
  std::vector<BizPassQuad> g;
  ASSERT_TRUE(BizPassPolygons(&points, BizPassQuad{}, &g));
  // The corners keep their own columns; the leaning side is not straightened to x 300.
  EXPECT_EQ(QuadText(g[1]), "(300,200)(400,200)(400,240)(311,240)");
  EXPECT_EQ(QuadText(g[3]), "(311,240)(400,240)(400,280)(305,280)");
}

// Random points break the column order's tolerance: the sort stays a
// permutation inside the list (AddressSanitizer watches the bounds).
TEST(BizPassLayoutTest, RandomPointsKeepTheSortInsideTheList) {
  const uint32_t seed = 20261215;
  std::mt19937 rng(seed);
  // This range is wide enough for cycles: (10,20) goes before (0,30) and (20,10) before (10,20) by
  // y, yet (0,30) goes before (20,10) by column, being 20 apart.
  std::uniform_int_distribution<int> coordinate(0, 60);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    // Both sizes are valid grid counts, so the builder must accept the list wherever the points
    // lie.
    Points points(round % 2 == 0 ? 27 : 33);
    for (auto& p : points) p = PP(coordinate(rng), coordinate(rng));
    // The builder orders the caller's list in place, so the comparison needs a copy from before
    // the call.
    Points before = points;
    std::vector<BizPassQuad> g;
    ASSERT_TRUE(BizPassPolygons(&points, BizPassQuad{}, &g));
    // The key is unique because y stays below 1000: (12,34) becomes 12034.
    auto key = [](const qvivs_image_point_t& p) { return p.x * 1000 + p.y; };
    std::vector<int> a;
    std::vector<int> b;
    for (const auto& p : before) a.push_back(key(p));
    for (const auto& p : points) b.push_back(key(p));
    // Sorting both key lists compares them as multisets, so a point lost and another one doubled
    // is noticed too.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    ASSERT_EQ(a, b);
    for (const auto& quad : g) {
      for (const auto& p : quad.points) {
        // Each corner must be an input point. The zero corners are let through because the empty
        // header comes back as the first polygon.
        ASSERT_TRUE(std::find(a.begin(), a.end(), key(p)) != a.end() || (p.x == 0 && p.y == 0));
      }
    }
  }
}

class BizPassCrossingTest : public biz_line_test::LineStepTest {
 protected:
  Points Crossings(const LinePage& page, int32_t* result = nullptr) {
    Points points;
    const int32_t ret = BizCrossingPoints(resource_->GetAlgUtilHandle(), resource_->GetMemHandle(),
                                          PlaneMatrix(page, 0), PlaneMatrix(page, 1), &points);
    if (result != nullptr) *result = ret;
    // A fatal assertion cannot be used in a function that returns a value, so a failed call is
    // recorded and the points are still returned.
    EXPECT_EQ(ret, 0);
    return points;
  }
};

TEST_F(BizPassCrossingTest, CrossingsAreTheCentresOfTheDilatedMasksOverlap) {
  struct CrossCase {
    const char* name;
    LinePage page;
    std::string want;
  };
  // Set lights single pixels, so both lines are one pixel wide. They do cross, at column 150 and
  // row 200, so the empty result comes from the size of the overlap and not from a miss.
  LinePage thin;
  for (int x = 100; x <= 300; ++x) thin.Set(0, x, 200);
  for (int y = 100; y <= 300; ++y) thin.Set(1, 150, y);
  const CrossCase cases[] = {
      {"one cross", LinePage().H(200, 100, 300).V(150, 100, 300), "(150,200)"},
      // The horizontal line stops at column 148: dilated by 2 it meets
      // columns 149 and 150 of the vertical line; the record's end column
      // is one past.
      {"two columns overlap", LinePage().H(200, 100, 148).V(150, 100, 300), "(150,200)"},
      {"one column overlaps", LinePage().H(200, 100, 147).V(150, 100, 300), "(149,200)"},
      {"two pixels short", LinePage().H(200, 100, 146).V(150, 100, 300), ""},
      // One-pixel lines overlap in one pixel: below the minimum area.
      {"single pixel", thin, ""},
      {"record order", LinePage().H(300, 50, 150).V(100, 250, 350).H(100, 350, 450).V(400, 50, 150),
       "(400,100)(100,300)"},
      {"nothing", LinePage(), ""},
  };
  // In the "record order" case the cross at row 300 is listed first, but the one at row 100 comes
  // back first: the order follows the rows of the picture.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Points points = Crossings(c.page);
    EXPECT_EQ(PassPointsText(points.data(), points.size()), c.want);
  }
}

TEST_F(BizPassCrossingTest, LabellingStopsAt125RecordsAndTheMaskKeepsTheCrossings) {
  LinePage page;
  for (int k = 0; k < 10; ++k) page.H(30 + 50 * k, 10, 600);
  // The columns run from 20 to 560 and the rows from 30 to 480, inside the reach of the lines
  // across them, so all 13 x 10 pairs cross.
  for (int j = 0; j < 13; ++j) page.V(20 + 45 * j, 20, 500);
  // Kept in a variable because the call writes the crossings back into this matrix, which is read
  // again below.
  qvop_matrix_t horizontal = PlaneMatrix(page, 0);
  Points points;
  ASSERT_EQ(BizCrossingPoints(resource_->GetAlgUtilHandle(), resource_->GetMemHandle(), horizontal,
                              PlaneMatrix(page, 1), &points),
            0);
  // 130 crossings; the buffer holds 125 records: nine full rows and eight.
  ASSERT_EQ(points.size(), 125u);
  EXPECT_EQ(PassPointsText(&points[0], 1), "(20,30)");
  EXPECT_EQ(PassPointsText(&points[13], 1), "(20,80)");
  // Points come row by row, 13 to a row. Index 124 is 9 x 13 + 7, the eighth crossing of the tenth
  // row: column 20 + 45 x 7 = 335, row 30 + 50 x 9 = 480.
  EXPECT_EQ(PassPointsText(&points[124], 1), "(335,480)");
  // The horizontal mask now holds the 3 x 3 crossings only.
  const auto* mask = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(horizontal, 0, 0));
  const int step = QVOP_Matrix_Step(horizontal);
  int lit = 0;
  for (int y = 0; y < 640; ++y)
    for (int x = 0; x < 640; ++x) lit += mask[y * step + x] == 255 ? 1 : 0;
  // All 130 crossings are still lit, so the limit of 125 cuts the list of points and not the mask.
  EXPECT_EQ(lit, 130 * 9);
  // 125 points: 9 + 6 x 19 + 2 is not a grid.
  std::vector<BizPassQuad> g;
  EXPECT_FALSE(BizPassPolygons(&points, BizPassQuad{}, &g));
}

}  // namespace biz_pass_layout_test
