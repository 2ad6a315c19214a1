// The bag cutter's image analysis: background level, feature and integral
// image, smoothing, column segments and their joins and bridges, cutting
// along the belt, the vertical extent of a bag and the box merge.
#include <random>

#include "xray_cutbag_fixture.h"

namespace subfunc_test {
namespace {

using subfunc_xray::XrayCutRect;
using subfunc_xray::XrayGapSide;
using subfunc_xray::XrayIntegral;
using subfunc_xray::XrayJoinAction;
using subfunc_xray::XrayPlane;
using subfunc_xray::XrayRegion;

using XrayCutbagAnalysisTest = XrayCutbagTest;

// The width is widened to size_t before the multiplication, so the pixel count is not computed in
// 32-bit int. The rows follow each other without padding, which is what PlaneOf expects.
std::vector<uint8_t> AnalysisFlat(int32_t width, int32_t height, uint8_t grey) {
  return std::vector<uint8_t>(static_cast<size_t>(width) * height, grey);
}

// Both corners are inclusive, so x0 == x1 paints one column. Nothing is clipped: the rectangle
// must lie inside the plane, and width must be the plane's row length, or the index lands in
// another row or outside the vector.
void AnalysisFill(std::vector<uint8_t>* plane, int32_t width, int32_t x0, int32_t y0, int32_t x1,
                  int32_t y1, uint8_t grey) {
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) (*plane)[static_cast<size_t>(y) * width + x] = grey;
  }
}

// A profile of n zeros with runs of `value` over [from, to].
struct ProfileRun {
  int32_t from;
  int32_t to;
  int32_t value;
};

// The buffer gets the full profile room whatever n says, because the analysis works on buffers of
// that size. The length to analyse has to be passed separately to the function under test.
std::vector<int32_t> AnalysisProfile(int32_t n, const std::vector<ProfileRun>& runs) {
  std::vector<int32_t> profile(subfunc_xray::kCutbagProfileRoom, 0);
  (void)n;
  // Runs are written in list order and a later one overwrites an earlier one. The split cases rely
  // on this: {10, 489, 30} followed by {180, 180, 5} is one long run with a single weak column at
  // 180.
  for (const ProfileRun& run : runs) {
    for (int32_t i = run.from; i <= run.to; ++i) profile[i] = run.value;
  }
  return profile;
}

// Each sampled line votes with its most frequent grey, the highest of these modes less 8 is the
// level, and it is held within 10..230. A result below the caller's minimum is turned into -1.
TEST_F(XrayCutbagAnalysisTest, BackgroundIsTheHighestBorderModeLessEightWithinLimits) {
  // Region x 10..89 (80 wide), y 5..54: the sampled columns are 20 and 80,
  // the sampled rows 5 and 53.
  const int32_t w = 100;
  const int32_t h = 60;
  // With 80 columns the fractions 0.125 and 0.875 give 10 + 10 = 20 and 10 + 70 = 80. The painted
  // lines below sit exactly on or one beside these positions, so a shift of one pixel in the
  // sampling shows up.
  const XrayRegion region{10, 5, 89, 54};
  struct Case {
    const char* name;
    uint8_t base;
    int32_t x0, y0, x1, y1;  // a painted area (x0 < 0: none)
    uint8_t grey;
    int32_t minimum;
    int expected;
  };
  // Worked values: 230 - 8 = 222; 250 - 8 = 242 is cut to 230; 15 - 8 = 7 is lifted to 10. A
  // painted line that is sampled gives 220 - 8 = 212, one that is missed leaves 150 - 8 = 142,
  // below 180 and so -1. 188 - 8 = 180 shows that a level equal to the minimum is accepted.
  const Case cases[] = {
      {"flat belt", 230, -1, 0, 0, 0, 0, 180, 222},
      {"bright belt clamped", 250, -1, 0, 0, 0, 0, 180, 230},
      {"dark floor of 10", 15, -1, 0, 0, 0, 0, 0, 10},
      {"column at 0.125", 150, 20, 0, 20, 59, 220, 180, 212},
      {"column at 0.875", 150, 80, 0, 80, 59, 220, 180, 212},
      {"column beside is not sampled", 150, 21, 0, 21, 59, 220, 180, -1},
      {"row y1 - 1 sampled", 150, 0, 53, 99, 53, 220, 180, 212},
      {"row y1 not sampled", 150, 0, 54, 99, 54, 220, 180, -1},
      {"row y0 sampled", 150, 0, 5, 99, 5, 220, 180, 212},
      {"exactly the minimum", 188, -1, 0, 0, 0, 0, 180, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> plane = AnalysisFlat(w, h, c.base);
    if (c.x0 >= 0) AnalysisFill(&plane, w, c.x0, c.y0, c.x1, c.y1, c.grey);
    EXPECT_EQ(subfunc_xray::estimateBackgroundThreshold(PlaneOf(plane, w, h), region, c.minimum),
              c.expected);
  }
}

// Only row 5 carries bright greys, 40 pixels of each, so its mode is a tie. Taking the lower one
// gives 200 - 8 = 192; the higher would give 202. The other sampled lines are mostly 100, so they
// cannot decide the maximum.
TEST_F(XrayCutbagAnalysisTest, BackgroundModeTakesTheLowestValueOnTies) {
  const int32_t w = 100;
  const int32_t h = 60;
  std::vector<uint8_t> plane = AnalysisFlat(w, h, 100);
  // Row 5 over 10..89: 40 pixels of 200 and 40 of 210.
  AnalysisFill(&plane, w, 10, 5, 49, 5, 200);
  AnalysisFill(&plane, w, 50, 5, 89, 5, 210);
  EXPECT_EQ(subfunc_xray::estimateBackgroundThreshold(PlaneOf(plane, w, h), {10, 5, 89, 54}, 100),
            192);
}

// The warning prints the level after the subtraction, 120 - 8 = 112, not the grey found. The whole
// log is compared, so a second message would fail the test as well.
TEST_F(XrayCutbagAnalysisTest, BackgroundBelowTheMinimumWarnsAndGivesMinusOne) {
  SetLevel(ALG_LOG_WARNING);
  const std::vector<uint8_t> plane = AnalysisFlat(80, 80, 120);
  EXPECT_EQ(subfunc_xray::estimateBackgroundThreshold(PlaneOf(plane, 80, 80), {0, 0, 79, 79}, 180),
            -1);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Warning", "bg_pixel_thr 112 NOT SUPPORTED\n"}}));
}

// The feature grows with the distance below the background, one step for each 64 greys, while
// pixels of 11 and less give 10 for any background in the table.
TEST_F(XrayCutbagAnalysisTest, FeatureCountsDarknessAgainstTheBackground) {
  struct Case {
    int32_t background;
    int32_t pixel;
    int32_t feature;
  };
  // For background 222, pixel 158 is 64 darker and gives 64 / 64 + 1 = 2, pixel 159 is 63 darker
  // and gives 1, and pixel 222 still counts 1. Pixel 223 is brighter than the background and gives
  // 0. With background -1 just the very dark pixels are left.
  const Case cases[] = {{222, 0, 10},  {222, 11, 10}, {222, 12, 4},  {222, 158, 2},
                        {222, 159, 1}, {222, 222, 1}, {222, 223, 0}, {222, 255, 0},
                        {-1, 11, 10},  {-1, 12, 0},   {-1, 0, 10},   {230, 40, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(subfunc_xray::CutbagFeature(c.background, c.pixel), c.feature)
        << c.background << " " << c.pixel;
  }
}

// The fast integral is compared with a plain quadruple loop over random pictures. The seed is
// fixed, so a failing round can be repeated with the same data.
TEST_F(XrayCutbagAnalysisTest, IntegralImageEqualsTheDirectSumOfSampledFeatures) {
  std::mt19937 random(20261215);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const int32_t w = 40 + static_cast<int32_t>(random() % 60);
    const int32_t h = 40 + static_cast<int32_t>(random() % 60);
    std::vector<uint8_t> data(static_cast<size_t>(w) * h);
    for (uint8_t& pixel : data) pixel = static_cast<uint8_t>(random());
    const int32_t x0 = static_cast<int32_t>(random() % 10);
    const int32_t y0 = static_cast<int32_t>(random() % 10);
    // The moduli cannot be zero: w is at least 40 and x0 at most 9, which leaves at least 11. The
    // largest x1 is w - 1, so the region stays inside the picture and is at least 21 pixels wide;
    // the same holds for y.
    const XrayRegion region{x0, y0, x0 + 20 + static_cast<int32_t>(random() % (w - x0 - 20)),
                            y0 + 20 + static_cast<int32_t>(random() % (h - y0 - 20))};
    // Every fifth round uses -1, the value of a failed background estimate, so that path is
    // checked against the direct sum too.
    const int32_t background = round % 5 == 0 ? -1 : 150 + static_cast<int32_t>(random() % 80);
    CutbagOwnedWork owned(1u << 16);
    XrayIntegral integral{owned.work.integral[0], 0, 0, {}};
    subfunc_xray::computeFeatureIntegral(PlaneOf(data, w, h), region, background, &integral);
    // One entry stands for every second pixel in each direction, and an odd last column or row is
    // left out: a width of 21 gives 10 columns.
    ASSERT_EQ(integral.columns, (region.x1 - region.x0 + 1) / 2);
    ASSERT_EQ(integral.rows, (region.y1 - region.y0 + 1) / 2);
    for (int32_t i = 0; i < integral.rows; ++i) {
      for (int32_t j = 0; j < integral.columns; ++j) {
        int32_t sum = 0;
        for (int32_t r = 0; r <= i; ++r) {
          for (int32_t c = 0; c <= j; ++c) {
            sum += subfunc_xray::CutbagFeature(
                background, data[static_cast<size_t>(region.y0 + 2 * r) * w + region.x0 + 2 * c]);
          }
        }
        // Entry (i, j) includes its own row and column, and there is no leading row or column of
        // zeros. The row length is integral.columns, not the picture's width.
        ASSERT_EQ(integral.data[i * integral.columns + j], sum) << i << "," << j;
      }
    }
  }
}

// One pixel in either direction halves to zero samples. Both counts must then be 0, also for the
// side that is 11 pixels long, so that later loops over the integral do nothing.
TEST_F(XrayCutbagAnalysisTest, RegionBelowTwoPixelsGivesNoIntegral) {
  const std::vector<uint8_t> data = AnalysisFlat(20, 20, 0);
  CutbagOwnedWork owned(1024);
  for (const XrayRegion& region : {XrayRegion{5, 5, 5, 15}, XrayRegion{5, 5, 15, 5}}) {
    // The counts start at 9 to prove that the function writes them itself even when it has nothing
    // to sum.
    XrayIntegral integral{owned.work.integral[0], 9, 9, {}};
    subfunc_xray::computeFeatureIntegral(PlaneOf(data, 20, 20), region, 200, &integral);
    EXPECT_EQ(integral.columns, 0);
    EXPECT_EQ(integral.rows, 0);
  }
}

// Each inner column becomes a weighted mean of the nine columns around it, divided by 29 and
// truncated. The first and last four columns lack a full window and keep their values.
TEST_F(XrayCutbagAnalysisTest, SmoothingUsesTheUnsmoothedValuesAndKeepsTheEnds) {
  struct Case {
    const char* name;
    std::vector<int32_t> in;
    std::vector<int32_t> out;
  };
  // A single 29 shows the weights directly: 5 at the centre, 2 at distance four. Two neighbours of
  // 29 give 5 + 4 = 9 each; if the second read the already smoothed first, it would come out
  // lower. 10 * 5 / 29 is 1.7 and is cut to 1.
  const Case cases[] = {
      {"centre weight 5", {0, 0, 0, 0, 29, 0, 0, 0, 0}, {0, 0, 0, 0, 5, 0, 0, 0, 0}},
      {"ends kept", {29, 0, 0, 0, 0, 0, 0, 0, 0, 29}, {29, 0, 0, 0, 2, 2, 0, 0, 0, 29}},
      {"truncated", {0, 0, 0, 0, 10, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"from the unsmoothed values",
       {0, 0, 0, 0, 29, 29, 0, 0, 0, 0},
       {0, 0, 0, 0, 9, 9, 0, 0, 0, 0}},
      {"constant stays", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
      {"shorter than 9 unchanged", {0, 0, 0, 29, 29, 0, 0, 0}, {0, 0, 0, 29, 29, 0, 0, 0}},
  };
  std::vector<int32_t> scratch(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> profile = c.in;
    subfunc_xray::smoothProfile9(profile.data(), static_cast<int32_t>(profile.size()),
                                 scratch.data());
    EXPECT_EQ(profile, c.out);
  }
}

// Marks of a profile with no joins (delay 0).
struct MarkedProfile {
  // The profile is kept as a member because marking also writes to it: gaps that are joined or
  // bridged are raised in place, and the tests read the result from here.
  std::vector<int32_t> profile;
  std::vector<int32_t> marks;
  std::vector<int32_t> markers;
  std::vector<int32_t> scratch;
  // Marks and markers start at -1 instead of 0, so a test that expects 0 fails if a column was
  // never written. The members are initialised before the body takes their pointers.
  MarkedProfile(int32_t n, const std::vector<ProfileRun>& runs, int32_t direction, int32_t delay)
      : profile(AnalysisProfile(n, runs)),
        marks(subfunc_xray::kCutbagProfileRoom, -1),
        markers(subfunc_xray::kCutbagProfileRoom, -1),
        scratch(subfunc_xray::kCutbagProfileRoom, 0) {
    subfunc_xray::markSegmentsOfProfile(profile.data(), n, direction, delay, marks.data(),
                                        markers.data(), scratch.data());
  }
};

// A segment needs at least five columns above 3. It is big (2) if its sum is at least 2000 and it
// has at least 25 columns, and a sum below 3000 also asks for 45 columns; otherwise it is small
// (1).
TEST_F(XrayCutbagAnalysisTest, SegmentsAreCountedAndMarkedSmallOrBig) {
  struct Case {
    const char* name;
    std::vector<ProfileRun> runs;
    int32_t mark;  // of columns 10..(10 + length - 1)
    int32_t length;
  };
  // The sums sit close to the limits: 50 x 39 = 1950 is below 2000, 24 x 200 = 4800 is heavy but
  // too short, 30 x 99 = 2970 is below 3000 and shorter than 45, and 50 x 50 = 2500 passes because
  // it has 50 columns.
  const Case cases[] = {
      {"five columns count", {{10, 14, 10}}, 1, 5},
      {"four columns do not", {{10, 13, 10}}, 0, 4},
      {"value 3 is no segment", {{10, 30, 3}}, 0, 21},
      {"sum below 2000", {{10, 59, 39}}, 1, 50},
      {"shorter than 25", {{10, 33, 200}}, 1, 24},
      {"below 3000 and shorter than 45", {{10, 39, 99}}, 1, 30},
      {"long and heavy", {{10, 59, 50}}, 2, 50},
      // 29 x 100 + 97 = 2997; the ending column (3) makes 3000.
      {"ending column counted", {{10, 38, 100}, {39, 39, 97}, {40, 40, 3}}, 2, 30},
      {"ending column below", {{10, 38, 100}, {39, 39, 96}, {40, 40, 3}}, 1, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MarkedProfile marked(200, c.runs, 0, 0);
    for (int32_t i = 0; i < 200; ++i) {
      const bool inside = i >= 10 && i < 10 + c.length;
      ASSERT_EQ(marked.marks[i], inside ? c.mark : 0) << i;
    }
    for (int32_t i = 0; i < 200; ++i) {
      int32_t expected = 0;
      // Small segments alone get markers: the running number at the first column and 20000 plus
      // that number at the last. For the five-column case these are 1 at column 10 and 20001 at
      // column 14.
      if (c.mark == 1 && i == 10) expected = 1;
      if (c.mark == 1 && i == 10 + c.length - 1) expected = 20001;
      ASSERT_EQ(marked.markers[i], expected) << i;
    }
  }
}

TEST_F(XrayCutbagAnalysisTest, SmallSegmentsAreNumberedInOrder) {
  SetLevel(ALG_LOG_DEBUG);
  // The middle run has 60 columns and a sum of 3000, so it is big. It takes no number, and the
  // small run after it is therefore 2 and not 3.
  const MarkedProfile marked(300, {{10, 19, 10}, {40, 99, 50}, {120, 129, 10}}, 0, 0);
  EXPECT_EQ(marked.markers[10], 1);
  EXPECT_EQ(marked.markers[19], 20001);
  EXPECT_EQ(marked.markers[120], 2);
  EXPECT_EQ(marked.markers[129], 20002);
  EXPECT_EQ(Messages("small start_p"), (std::vector<std::string>{"small start_p end_p 10 19\n",
                                                                 "small start_p end_p 120 129\n"}));
  EXPECT_EQ(Messages("big start_p"), std::vector<std::string>{"big start_p end_p 40 99\n"});
}

// DecideJoin is tested alone, as a table from the two gaps of a small segment to the actions on
// them. The direction picks the side that may be extended to the edge: the left one for 0 and
// below, the right one above 0.
TEST_F(XrayCutbagAnalysisTest, JoinRulesOfBothDirections) {
  struct Case {
    int32_t direction;
    XrayGapSide left;
    XrayGapSide right;
    XrayJoinAction action;  // left fit, right fit, left edge, right edge, join
  };
  // A distance of 0 asks for nothing on its side. A distance of -1 gives an edge fit, but on the
  // side of the direction only. The third number of a side matters too: for direction 1, {3, 2, 2}
  // with {6, 1, 2} joins, while the same pair with {6, 1, 1} fits both gaps without joining.
  const Case cases[] = {
      // Joining toward the left neighbour (direction <= 0).
      {0, {0, 0, 0}, {3, 1, 1}, {false, true, false, false, false}},
      {0, {0, 0, 0}, {0, 0, 0}, {false, false, false, false, false}},
      {0, {0, 0, 0}, {-1, 0, 0}, {false, false, false, false, false}},
      {-1, {-1, 0, 0}, {4, 2, 2}, {false, true, true, false, false}},
      {0, {-1, 0, 0}, {-1, 0, 0}, {false, false, true, false, false}},
      {0, {5, 2, 2}, {0, 0, 0}, {true, false, false, false, false}},
      {0, {5, 1, 1}, {-1, 0, 0}, {true, false, false, false, false}},
      {0, {3, 2, 2}, {6, 1, 1}, {true, true, false, false, true}},
      {0, {3, 1, 1}, {6, 3, 3}, {true, true, false, false, false}},
      {0, {3, 2, 2}, {6, 2, 2}, {true, false, false, false, false}},
      {0, {6, 1, 2}, {3, 2, 2}, {true, true, false, false, false}},
      {0, {6, 2, 2}, {6, 2, 2}, {false, true, false, false, false}},
      {0, {6, 3, 3}, {2, 1, 1}, {true, true, false, false, false}},
      // Joining toward the right neighbour (direction > 0).
      {1, {3, 1, 1}, {0, 0, 0}, {true, false, false, false, false}},
      {1, {0, 0, 0}, {0, 0, 0}, {false, false, false, false, false}},
      {1, {-1, 0, 0}, {0, 0, 0}, {false, false, false, false, false}},
      {1, {4, 2, 2}, {-1, 0, 0}, {true, false, false, true, false}},
      {1, {-1, 0, 0}, {-1, 0, 0}, {false, false, false, true, false}},
      {1, {0, 0, 0}, {5, 2, 2}, {false, true, false, false, false}},
      {1, {6, 1, 1}, {3, 2, 2}, {true, true, false, false, true}},
      {1, {6, 2, 2}, {3, 1, 1}, {false, true, false, false, false}},
      {1, {6, 3, 3}, {3, 1, 2}, {true, true, false, false, true}},
      {1, {3, 2, 2}, {6, 1, 2}, {true, true, false, false, true}},
      {1, {3, 2, 2}, {6, 1, 1}, {true, true, false, false, false}},
      {1, {3, 1, 1}, {3, 2, 2}, {true, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "direction " << c.direction << " dl " << c.left.distance
                                      << " ml " << c.left.nearest_mark << " dr " << c.right.distance
                                      << " mr " << c.right.nearest_mark);
    const XrayJoinAction got = subfunc_xray::DecideJoin(c.direction, c.left, c.right);
    EXPECT_EQ(got.left_fit, c.action.left_fit);
    EXPECT_EQ(got.right_fit, c.action.right_fit);
    EXPECT_EQ(got.left_to_edge, c.action.left_to_edge);
    EXPECT_EQ(got.right_to_edge, c.action.right_to_edge);
    EXPECT_EQ(got.join, c.action.join);
  }
}

// This runs the decision on a real profile. A fit fills the gap with the small segment's own value
// of 10, and a join changes its marks from 1 to 3, so it no longer counts as a separate small one.
TEST_F(XrayCutbagAnalysisTest, FitsRaiseTheGapToTheNeighbourAndJoiningMarksThree) {
  // Big segment 10..59, small 63..72, small 80..89; delay 20 columns.
  const std::vector<ProfileRun> runs = {{10, 59, 100}, {63, 72, 10}, {80, 89, 10}};
  // The distances are taken between the facing end columns: 63 - 59 = 4 to the left and 80 - 72 =
  // 8 to the right. Both are within the delay of 20.
  const MarkedProfile marked(300, runs, 0, 20);
  // First small: dl 4 to the big one, dr 8 to a small one: both gaps
  // raised and the segment joined.
  for (int32_t c = 60; c <= 62; ++c) EXPECT_EQ(marked.profile[c], 10) << c;
  for (int32_t c = 73; c <= 79; ++c) EXPECT_EQ(marked.profile[c], 10) << c;
  for (int32_t c = 63; c <= 72; ++c) EXPECT_EQ(marked.marks[c], 3) << c;
  // Second small: its right window is empty and full; nothing beyond.
  for (int32_t c = 90; c < 300; ++c) EXPECT_EQ(marked.profile[c], 0) << c;
  EXPECT_EQ(marked.marks[80], 1);
}

TEST_F(XrayCutbagAnalysisTest, LeftFitToTheEdgeStopsAtColumnOne) {
  // A small segment near the start: its left window is cut short.
  const MarkedProfile marked(100, {{5, 14, 10}}, 0, 20);
  EXPECT_EQ(marked.profile[0], 0);
  for (int32_t c = 1; c <= 4; ++c) EXPECT_EQ(marked.profile[c], 10) << c;
  for (int32_t c = 15; c < 100; ++c) EXPECT_EQ(marked.profile[c], 0) << c;
}

TEST_F(XrayCutbagAnalysisTest, BigSegmentsBridgeGapsHoldingOnlySmallMarks) {
  // Big 10..59 and small 66..75 (delay 20): right of the big one the
  // bridge raises columns up to before column 59 + 20.
  {
    // Columns 66..75 hold 10 from the start, hence the check for at least 10. Columns 76..78 lie
    // beyond the small segment and show how far the bridge reaches: 59 + 20 = 79 is the first
    // column left alone.
    const MarkedProfile marked(300, {{10, 59, 100}, {66, 75, 10}}, 1, 20);
    for (int32_t c = 60; c <= 78; ++c) EXPECT_GE(marked.profile[c], 10) << c;
    EXPECT_EQ(marked.profile[79], 0);
  }
  // Mirror: small 34..43 left of big 50..99, direction 0.
  {
    // The left limit is inclusive: column 50 - 20 = 30 is raised and 29 is not. The left side thus
    // covers 20 columns, the right side above only 19.
    const MarkedProfile marked(300, {{34, 43, 10}, {50, 99, 100}}, 0, 20);
    for (int32_t c = 30; c <= 49; ++c) EXPECT_GE(marked.profile[c], 10) << c;
    EXPECT_EQ(marked.profile[29], 0);
  }
  // A gap without any small mark stays.
  {
    // The two big segments are 90 columns apart and nothing is marked between them. Being big is
    // not enough to bridge; a small mark has to lie in the window.
    const MarkedProfile marked(300, {{10, 59, 100}, {150, 199, 100}}, 1, 20);
    for (int32_t c = 60; c < 150; ++c) EXPECT_EQ(marked.profile[c], 0) << c;
  }
}

// Bags of splitBagsForward / Backward over region x 100..1099 (ROI width
// 1000: minimum 6 forward and 3 backward, middle 150, maximum 200).
struct SplitCase {
  const char* name;
  std::vector<ProfileRun> runs;
  // A percentage of the ROI width. It only raises the longest uncut run above the built-in 40 %:
  // with 500 columns, 60 gives 300 columns, while 0 and 30 leave it at 200.
  int32_t force_cut_ratio;
  std::vector<XrayCutRect> bags;
  // One entry for each expected bag in the same order: 1 if the bag was ended by a cut through
  // material, 0 if it ended by itself or at a weak column.
  std::vector<int32_t> forces;
};

// The region is 1000 pixels wide, so its profile has 500 columns of two pixels each, and column c
// lies at x = 100 + 2c. The y range 20..300 is copied into the bags unchanged, since this step
// cuts along the belt only.
void CheckSplit(const SplitCase& c, bool forward) {
  SCOPED_TRACE(c.name);
  // Splitting reads the profile and not the integral images, so 16 entries for those are enough
  // here.
  CutbagOwnedWork owned(16);
  const std::vector<int32_t> profile = AnalysisProfile(500, c.runs);
  const XrayRegion region{100, 20, 1099, 300};
  if (forward) {
    subfunc_xray::splitBagsForward(profile.data(), 500, region, 1000, c.force_cut_ratio,
                                   &owned.work);
  } else {
    subfunc_xray::splitBagsBackward(profile.data(), 500, region, 1000, c.force_cut_ratio,
                                    &owned.work);
  }
  EXPECT_EQ(owned.Bags(), c.bags);
  EXPECT_EQ(
      std::vector<int32_t>(owned.bag_force.begin(), owned.bag_force.begin() + owned.work.bag_count),
      c.forces);
}

// The forward split walks from left to right. A bag starts at its first column and ends at the
// first column after the run, so columns 10..59 give 100 + 20 = 120 to 100 + 120 = 220. Runs with
// a sum of 420 or less are dropped.
TEST_F(XrayCutbagAnalysisTest, ForwardSplitEndsShortRunsAndCutsLongOnes) {
  // In the weakest-column case the cut at 180 ends the first bag at 100 + 360 = 460, and the next
  // starts at column 181, x 462. That one finds equal columns of 30 and is cut at the first
  // allowed, 181 + 150 = 331, x 762. As 30 is above 20 the cut is forced. The rest, 332..489, has
  // 158 columns and stays whole.
  const SplitCase cases[] = {
      {"short run", {{10, 59, 10}}, 0, {{120, 20, 220, 300}}, {0}},
      {"sum of 420 dropped", {{10, 51, 10}}, 0, {}, {}},
      {"sum of 430 kept", {{10, 52, 10}}, 0, {{120, 20, 206, 300}}, {0}},
      {"value 2 is skipped", {{10, 59, 2}}, 0, {}, {}},
      // A dip below 2 within the minimum length does not end the run.
      {"minimum length", {{10, 12, 50}, {13, 13, 1}, {14, 30, 50}}, 0, {{120, 20, 162, 300}}, {0}},
      // Weakest column between 160 and 204: 180 (feature 5, no force);
      // then the rest (181..489) is cut at its first weakest column.
      {"long run cut at the weakest column",
       {{10, 489, 30}, {180, 180, 5}},
       0,
       {{120, 20, 460, 300}, {462, 20, 762, 300}, {764, 20, 1080, 300}},
       {0, 1, 0}},
      {"first on ties",
       {{10, 489, 30}, {170, 170, 5}, {180, 180, 5}},
       0,
       {{120, 20, 440, 300}, {442, 20, 742, 300}, {744, 20, 1080, 300}},
       {0, 1, 0}},
      {"force at feature 21",
       {{10, 300, 30}, {160, 203, 21}},
       0,
       {{120, 20, 420, 300}, {422, 20, 702, 300}},
       {1, 0}},
      {"no force at feature 20",
       {{10, 300, 30}, {160, 203, 20}},
       0,
       {{120, 20, 420, 300}, {422, 20, 702, 300}},
       {0, 0}},
      // 60 %: runs up to 300 columns stay whole.
      {"ratio 60", {{10, 259, 30}}, 60, {{120, 20, 620, 300}}, {0}},
      // 30 % keeps the 40 % maximum.
      {"ratio 30", {{10, 259, 30}}, 30, {{120, 20, 420, 300}, {422, 20, 620, 300}}, {1, 0}},
  };
  for (const SplitCase& c : cases) CheckSplit(c, true);
}

// The backward split starts at the right end, so the bags are listed from right to left and equal
// columns are decided for the highest. The edges are not an exact mirror: columns 10..59 give
// 117..218 here, against 120..220 forward.
TEST_F(XrayCutbagAnalysisTest, BackwardSplitMirrorsFromTheRight) {
  // Without a weak column the first cut falls at 489 - 150 = 339, x 778, and the next at 338 - 150
  // = 188, x 476. Columns 187..10 are 178 long, below the maximum of 200, and form the last bag
  // without force.
  const SplitCase cases[] = {
      {"short run", {{10, 59, 10}}, 0, {{117, 20, 218, 300}}, {0}},
      {"sum of 420 dropped", {{10, 51, 10}}, 0, {}, {}},
      // From column 489 the cut is searched from 339 down to 293: the
      // highest of the two weakest columns.
      {"long run cut at the highest weakest column",
       {{10, 489, 30}, {320, 320, 5}, {310, 310, 5}},
       0,
       {{740, 20, 1078, 300}, {438, 20, 738, 300}, {117, 20, 436, 300}},
       {0, 1, 0}},
      {"highest on ties",
       {{10, 489, 30}},
       0,
       {{778, 20, 1078, 300}, {476, 20, 776, 300}, {117, 20, 474, 300}},
       {1, 1, 0}},
  };
  for (const SplitCase& c : cases) CheckSplit(c, false);
}

// filterBagBox on a given row profile for bag x 100..200 from row 0 of a
// 400-high flat picture.
struct BoxCase {
  const char* name;
  std::vector<ProfileRun> rows;
  // The number of rows handed to the filter. A run that still goes on at the last of them is
  // judged by a separate rule for the end.
  int32_t count;
  bool kept;
  XrayCutRect box;
};

// A row of the profile stands for two picture rows, so rows 10..29 give y 20..58. Accepted runs
// are spanned by one box from the first start to the last end, with the gap between them included.
TEST_F(XrayCutbagAnalysisTest, RowRunsGiveTheVerticalExtent) {
  // A run lasts at least 8 rows once begun: 5 rows of 50 from row 10 on are closed at row 17, y
  // 34, while 4 are not enough. The rejected mean is (4 x 2 + 16 x 3) / 20 = 2.8. At the end of
  // the profile 8 rows are dropped and 9 are judged.
  const BoxCase cases[] = {
      {"one run", {{10, 29, 50}}, 100, true, {100, 20, 200, 58}},
      {"two runs widen", {{10, 29, 50}, {60, 79, 50}}, 100, true, {100, 20, 200, 158}},
      {"8 rows with 4 above dropped", {{10, 13, 50}}, 100, false, {}},
      {"8 rows with 5 above kept", {{10, 14, 50}}, 100, true, {100, 20, 200, 34}},
      {"7 rows reaching the end dropped", {{93, 99, 50}}, 100, false, {}},
      {"8 rows reaching the end dropped", {{92, 99, 50}}, 100, false, {}},
      {"9 rows reaching the end judged", {{91, 99, 50}}, 100, true, {100, 182, 200, 198}},
      {"mean below 5 rejected", {{10, 29, 2}, {12, 27, 3}}, 100, false, {}},
      {"mean 5 kept", {{10, 29, 5}}, 100, true, {100, 20, 200, 58}},
      {"dense and tall rejected", {{0, 99, 200}}, 100, false, {}},
      {"dense but not tall kept", {{0, 89, 200}}, 100, true, {100, 0, 200, 178}},
  };
  const std::vector<uint8_t> data = AnalysisFlat(400, 400, 230);
  const XrayPlane plane = PlaneOf(data, 400, 400);
  // The integral may be null here because trimming, the last field, is off. The texture threshold
  // of 0 lets this plain picture pass, so the row profile alone decides.
  const subfunc_xray::XrayBoxContext context{&plane, nullptr, 0, 2, 222, false};
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    CutbagOwnedWork owned(16);
    const std::vector<int32_t> profile = AnalysisProfile(c.count, c.rows);
    EXPECT_EQ(subfunc_xray::filterBagBox(profile.data(), c.count, {100, 0, 200, 399}, 1, context,
                                         &owned.work),
              c.kept);
    if (c.kept) {
      EXPECT_EQ(owned.Boxes(), std::vector<XrayCutRect>{c.box});
      // The force flag given to the filter, 1 in this test, has to arrive unchanged beside the
      // box.
      EXPECT_EQ(owned.box_force[0], 1);
    } else {
      EXPECT_EQ(owned.work.box_count, 0);
    }
  }
}

TEST_F(XrayCutbagAnalysisTest, NarrowBoxesAndUntexturedBoxesAreDropped) {
  std::vector<uint8_t> data = AnalysisFlat(400, 400, 230);
  // Texture: 2 x 2 squares of 60 on the belt's 230.
  for (int32_t y = 0; y < 400; ++y) {
    for (int32_t x = 0; x < 400; ++x) {
      // Halving both coordinates makes squares of two pixels, and the parity of the sum alternates
      // them. The picture thus changes strongly in both directions.
      if (((x / 2) + (y / 2)) % 2 == 0) data[static_cast<size_t>(y) * 400 + x] = 60;
    }
  }
  // This picture is as dark as the dark squares but has no variation. It separates the two ideas:
  // darkness alone scores 0 and fails a threshold of 1.
  const std::vector<uint8_t> flat = AnalysisFlat(400, 400, 60);
  const XrayPlane textured = PlaneOf(data, 400, 400);
  const XrayPlane plain = PlaneOf(flat, 400, 400);
  const std::vector<int32_t> profile = AnalysisProfile(100, {{10, 29, 50}});
  struct Case {
    const char* name;
    const XrayPlane* plane;
    // The width is judged as x1 - x0: 107 - 100 = 7 is dropped and 108 - 100 = 8 is kept.
    XrayCutRect bag;
    int32_t texture_threshold;
    bool kept;
  };
  const Case cases[] = {
      {"7 wide dropped", &textured, {100, 0, 107, 399}, 0, false},
      {"8 wide kept", &textured, {100, 0, 108, 399}, 0, true},
      {"untextured under threshold 1", &plain, {100, 0, 200, 399}, 1, false},
      {"textured passes threshold 100", &textured, {100, 0, 200, 399}, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CutbagOwnedWork owned(16);
    const subfunc_xray::XrayBoxContext context{c.plane, nullptr, c.texture_threshold,
                                               2,       222,     false};
    EXPECT_EQ(subfunc_xray::filterBagBox(profile.data(), 100, c.bag, 0, context, &owned.work),
              c.kept);
  }
  EXPECT_GT(subfunc_xray::CutbagTextureScore(textured, {100, 20, 200, 58}, 222), 100.0f);
  EXPECT_EQ(subfunc_xray::CutbagTextureScore(plain, {100, 20, 200, 58}, 222), 0.0f);
  // Without a usable background nothing is darker than it.
  EXPECT_EQ(subfunc_xray::CutbagTextureScore(textured, {100, 20, 200, 58}, -1), 0.0f);
}

// The width message is a notice only, since both boxes are kept. 401 - 100 = 301 prints and 800 -
// 500 = 300 does not, which fixes the limit at more than 300.
TEST_F(XrayCutbagAnalysisTest, WideBoxesPrintTheirRectangle) {
  const std::vector<uint8_t> data = AnalysisFlat(900, 400, 230);
  const XrayPlane plane = PlaneOf(data, 900, 400);
  const std::vector<int32_t> profile = AnalysisProfile(100, {{10, 29, 500}});
  const subfunc_xray::XrayBoxContext context{&plane, nullptr, 0, 2, 222, false};
  CutbagOwnedWork owned(16);
  // One capture spans both calls, so the comparison below also proves that the second call printed
  // nothing.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(
      subfunc_xray::filterBagBox(profile.data(), 100, {100, 0, 401, 399}, 0, context, &owned.work));
  EXPECT_TRUE(
      subfunc_xray::filterBagBox(profile.data(), 100, {500, 0, 800, 399}, 0, context, &owned.work));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "xray_debug filter maybe error [301] rectbag [100,20,401,58]\n");
}

// The overlap is measured along x. In the 6 % case the shared area is 6 x 20 = 120 of the first
// box's 4000, just 3 %, and yet the boxes merge.
TEST_F(XrayCutbagAnalysisTest, BoxesOverlappingMoreThanFivePercentMerge) {
  struct Case {
    const char* name;
    XrayCutRect second;
    std::vector<XrayCutRect> boxes;
    std::vector<int32_t> forces;
  };
  // A merge yields the rectangle around both boxes, and the result is forced when one of them was:
  // 0 and 1 give 1. The inside case shows that y grows as well, from 10 up to 0.
  const Case cases[] = {
      {"4 % apart", {96, 30, 200, 80}, {{0, 10, 100, 50}, {96, 30, 200, 80}}, {0, 1}},
      {"6 % merged", {94, 30, 200, 80}, {{0, 10, 200, 80}}, {1}},
      {"inside merged", {20, 0, 40, 40}, {{0, 0, 100, 50}}, {1}},
      {"touching apart", {100, 30, 200, 80}, {{0, 10, 100, 50}, {100, 30, 200, 80}}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CutbagOwnedWork owned(16);
    ASSERT_TRUE(subfunc_xray::appendMergedBox({0, 10, 100, 50}, 0, &owned.work));
    ASSERT_TRUE(subfunc_xray::appendMergedBox(c.second, 1, &owned.work));
    EXPECT_EQ(owned.Boxes(), c.boxes);
    EXPECT_EQ(std::vector<int32_t>(owned.box_force.begin(),
                                   owned.box_force.begin() + owned.work.box_count),
              c.forces);
  }
}

TEST_F(XrayCutbagAnalysisTest, ListsStopAtAThousandWithAWarning) {
  SetLevel(ALG_LOG_WARNING);
  CutbagOwnedWork owned(16);
  // The boxes are 10 wide and 20 apart, so none merge and each needs its own entry. The last x is
  // 1000 * 20 = 20000, which still fits int16_t.
  for (int32_t i = 0; i < 1001; ++i) {
    const int16_t x = static_cast<int16_t>(i * 20);
    // The result is not checked, because the call with i = 1000 finds the list full.
    subfunc_xray::appendMergedBox({x, 0, static_cast<int16_t>(x + 10), 10}, 0, &owned.work);
  }
  EXPECT_EQ(owned.work.box_count, 1000);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{
                {"Warning", "xray cutbag: more than 1000 boxes in a region, rest dropped\n"}}));
  // 2000 one-column runs (ROI width 0 cuts each at once): the bag list
  // keeps 1000.
  log_.Clear();
  // Each run is a single column of 500, above the sum of 420 that would be dropped, with an empty
  // column between. About twice the capacity arrives, but the warning must appear once. The log is
  // cleared before, as both warnings begin with the prefix searched for below.
  std::vector<int32_t> profile(subfunc_xray::kCutbagProfileRoom, 0);
  for (int32_t i = 0; i < 4000; i += 2) profile[i] = 500;
  CutbagOwnedWork bags(16);
  subfunc_xray::splitBagsForward(profile.data(), 4000, {0, 0, 8000, 100}, 0, 0, &bags.work);
  EXPECT_EQ(bags.work.bag_count, 1000);
  EXPECT_EQ(
      Messages("xray cutbag"),
      std::vector<std::string>{"xray cutbag: more than 1000 bags in a region, rest dropped\n"});
}

// The same bag is filtered without and with trimming. Without it the box keeps the bag's x range;
// with it the columns without material are cut off on both sides, which needs the integral image.
TEST_F(XrayCutbagAnalysisTest, ForceTrimKeepsTheColumnsHoldingMaterial) {
  // Material only over x 140..171 inside a bag 100..300, rows 0..199.
  std::vector<uint8_t> data = AnalysisFlat(400, 200, 230);
  // Grey 40 against 222 gives a feature of 182 / 64 + 1 = 3. Sixteen sampled columns, x 140 to
  // 170, hold it, so a row of material adds up to 48.
  AnalysisFill(&data, 400, 140, 0, 171, 199, 40);
  const XrayPlane plane = PlaneOf(data, 400, 200);
  const XrayRegion region{100, 0, 301, 199};
  CutbagOwnedWork owned(1u << 16);
  XrayIntegral integral{owned.work.integral[0], 0, 0, {}};
  subfunc_xray::computeFeatureIntegral(plane, region, 222, &integral);
  const XrayCutRect bag{100, 0, 300, 199};
  for (const bool trim : {false, true}) {
    SCOPED_TRACE(trim);
    // Appending merges overlapping boxes, so the box of the first pass has to be forgotten, or the
    // trimmed one would be absorbed by it.
    owned.work.box_count = 0;
    // The profile is computed anew in each pass and left in work.row_profile, from where the
    // filter reads it. 200 picture rows give 100 profile rows.
    const int32_t rows = subfunc_xray::rowProfile(integral, bag, &owned.work);
    ASSERT_EQ(rows, 100);
    const subfunc_xray::XrayBoxContext context{&plane, &integral, 0, 2, 222, trim};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(
        subfunc_xray::filterBagBox(owned.work.row_profile, rows, bag, 0, context, &owned.work));
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(owned.work.box_count, 1);
    if (trim) {
      EXPECT_EQ(owned.boxes[0].x0, 140);
      // The right edge is the column after the last one with material: sampled column 35 is x 170,
      // and column 36 gives 100 + 72 = 172.
      EXPECT_EQ(owned.boxes[0].x1, 172);
      EXPECT_EQ(printed, "xray_debug filter [140,172] rectbag [100,0,300,198]\n");
    } else {
      EXPECT_EQ(owned.boxes[0].x0, 100);
      EXPECT_EQ(owned.boxes[0].x1, 300);
      EXPECT_EQ(printed, "");
    }
  }
}

// The whole path is run on a drawn belt, from the picture to the merged boxes. The order of the
// boxes is part of the check, left bag first.
TEST_F(XrayCutbagAnalysisTest, RegionCutFindsTheBagsOfTheBelt) {
  qv_test::XrayBagBelt belt(1280, 480);
  belt.AddBag({300, 100, 500, 300, 60});
  belt.AddBag({800, 50, 1000, 420, 90});
  const std::vector<uint8_t> data = belt.Window(0, 1280);
  const XrayPlane plane = PlaneOf(data, 1280, 480);
  CutbagOwnedWork owned(1u << 20);
  const subfunc_xray::XrayCutSettings settings{0, 240, 0, false};
  subfunc_xray::cutRegionBags(plane, {0, 0, 1279, 479}, 1279, 0, 180, 0, 0.0f, 1, settings,
                              &owned.work);
  const std::vector<XrayCutRect> boxes = owned.Boxes();
  // The count must be right before the loop indexes both boxes, hence the assertion that stops the
  // test.
  ASSERT_EQ(boxes.size(), 2u);
  const XrayCutRect expected[2] = {{300, 100, 500, 300}, {800, 50, 1000, 420}};
  for (int b = 0; b < 2; ++b) {
    SCOPED_TRACE(b);
    // The edges come from samples two pixels apart, so closeness is asked for and not equality.
    EXPECT_NEAR(boxes[b].x0, expected[b].x0, 10);
    EXPECT_NEAR(boxes[b].x1, expected[b].x1, 10);
    EXPECT_NEAR(boxes[b].y0, expected[b].y0, 10);
    EXPECT_NEAR(boxes[b].y1, expected[b].y1, 10);
  }
  // The bag list is only an intermediate step of a region; it is empty again afterwards, and the
  // results are in the box list.
  EXPECT_EQ(owned.work.bag_count, 0);
  // The second integral buffer held this region; the first was not used.
  EXPECT_NE(owned.integrals[1][640 * 239 + 639], 0);
  EXPECT_EQ(owned.integrals[0][640 * 239 + 639], 0);
}

}  // namespace
}  // namespace subfunc_test
