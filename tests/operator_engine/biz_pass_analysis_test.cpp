/*
 * Checks the step that finds line crossings in a two-plane line mask and turns them into labelled
 * four-point cells. Tests draw pages with horizontal and vertical strokes, pass them as feature
 * maps in a batch and read the objects the step adds to each entry. A successful batch also
 * empties the feature lists, while a failed one leaves them in place. The number of crossings
 * decides whether a table is recognised at all, so most pages start from one grid that has exactly
 * the right number. The step needs the shared resource before its first batch, and the fixture
 * sets it.
 */
#include "business_steps/biz_pass_analysis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "biz_line_mask_fixture.h"
#include "business_steps/biz_registry.h"
#include "rapidjson/document.h"

namespace biz_pass_analysis_test {

using biz_line_test::LineBatch;
using biz_line_test::LinePage;
using biz_line_test::LineRect;
using Lines = std::vector<ox_test::LogLine>;

// The crossing grid: the top block at columns 300, 400, 500 and rows 200,
// 240, 280; the table at columns 40 .. 540 (100 apart) and `rows` rows
// from 340, 60 apart.
std::vector<std::pair<int, int>> PassGrid(int rows) {
  // Gives 9 + 6 * rows points: 27 for three rows, 33 for four. The last one is the lower right
  // corner of the table, which is what pop_back() removes in the count test.
  std::vector<std::pair<int, int>> points;
  for (int x : {300, 400, 500})
    for (int y : {200, 240, 280}) points.emplace_back(x, y);
  for (int c = 0; c < 6; ++c)
    for (int r = 0; r < rows; ++r) points.emplace_back(40 + 100 * c, 340 + 60 * r);
  return points;
}

// A small plus at every point: crossings without any line long enough to
// make a segment.
LinePage PlusPage(const std::vector<std::pair<int, int>>& points) {
  // Each arm reaches 10 pixels from the point, so every plus is 21 pixels across and touches no
  // neighbour on the grid, whose points are at least 40 apart.
  LinePage page;
  for (const auto& p : points) {
    page.H(p.second, p.first - 10, p.first + 10);
    page.V(p.first, p.second - 10, p.second + 10);
  }
  return page;
}

std::string PassObjText(const item_od_obj_t& o) {
  std::string text = std::to_string(o.label) + ":";
  // A point packs x into the low and y into the high 16 bits: (400, 200) is 200 * 65536 + 400 =
  // 13107600. The casts bring back negative coordinates. At most 30 points are printed, whatever
  // point_num says.
  for (int32_t i = 0; i < o.point_num && i < 30; ++i) {
    text += "(" + std::to_string(static_cast<int16_t>(o.points[i] & 0xFFFFu)) + "," +
            std::to_string(static_cast<int16_t>(o.points[i] >> 16)) + ")";
  }
  return text;
}

class BizPassAnalysisTest : public biz_line_test::LineStepTest {
 protected:
  void SetUp() override {
    LineStepTest::SetUp();
    step_ = std::make_unique<BizPASSANALYSIS>();
    // Without this every batch would fail, as the test with a lone step shows.
    step_->SetSharedResource(resource_);
  }
  void ReleaseSteps() override { step_.reset(); }

  std::vector<item_od_obj_t> Run(const LinePage& page,
                                 qvivs_image_rect_t roi = LineRect(0, 0, 639, 639)) {
    // One entry with one map. The default region is 640 x 640, the size of the map, so points come
    // back unscaled. The feature list must be empty afterwards, as the step releases maps it has
    // used.
    LineBatch batch(1, roi);
    batch.Feats(0).push_back(page.Map());
    EXPECT_EQ(step_->PostProcess(batch.entries), 0);
    EXPECT_TRUE(batch.Feats(0).empty());
    return batch.Objs(0);
  }
  static std::vector<int32_t> Labels(const std::vector<item_od_obj_t>& objs) {
    std::vector<int32_t> labels;
    for (const auto& o : objs) labels.push_back(o.label);
    return labels;
  }

  std::unique_ptr<BizPASSANALYSIS> step_;
};

TEST(BizPassAnalysisRegistryTest, StepIsMadeByItsClassNameAndReadsNoKey) {
  auto step = CreateOperatorInstance<BizBASE>("BizPASSANALYSIS", nullptr);
  ASSERT_NE(step, nullptr);
  EXPECT_NE(dynamic_cast<BizPASSANALYSIS*>(step.get()), nullptr);
  rapidjson::Document doc;
  doc.Parse(R"({"anything": 1})");
  EXPECT_EQ(step->ReadParams(doc), 0);
}

// Label 1 is the header. Labels 101 and 102 are the right-hand cells of the top block, columns 400
// .. 500. Labels 1001 to 1004 are the cells of table row 340 + 60 = 400 from column 140 on; the
// table's first row and first column give no objects.
TEST_F(BizPassAnalysisTest, TwentySevenCrossingsGiveHeaderTopRightCellsAndRowOne) {
  const std::vector<item_od_obj_t> objs = Run(PlusPage(PassGrid(3)));
  ASSERT_EQ(Labels(objs), (std::vector<int32_t>{1, 101, 102, 1001, 1002, 1003, 1004}));
  // No line at all: the header keeps its four (0, 0) points.
  EXPECT_EQ(PassObjText(objs[0]), "1:(0,0)(0,0)(0,0)(0,0)");
  EXPECT_EQ(PassObjText(objs[1]), "101:(400,200)(500,200)(500,240)(400,240)");
  EXPECT_EQ(PassObjText(objs[2]), "102:(400,240)(500,240)(500,280)(400,280)");
  EXPECT_EQ(PassObjText(objs[3]), "1001:(140,400)(240,400)(240,460)(140,460)");
  EXPECT_EQ(PassObjText(objs[6]), "1004:(440,400)(540,400)(540,460)(440,460)");
  // Only the label and the four points carry a result; rectangle and confidence stay zero.
  for (const auto& o : objs) {
    EXPECT_EQ(o.point_num, 4);
    EXPECT_EQ(o.rect.ul.x, 0);
    EXPECT_EQ(o.rect.ul.y, 0);
    EXPECT_EQ(o.rect.lr.x, 0);
    EXPECT_EQ(o.rect.lr.y, 0);
    EXPECT_EQ(o.confidence, 0.0f);
  }
  EXPECT_TRUE(TakeLines().empty());
}

// A fourth row of points makes 33 crossings and adds a second row of cells, whose labels start 10
// higher, at 1011. One crossing too few or too many yields no objects at all, not even the header,
// and still counts as success.
TEST_F(BizPassAnalysisTest, CrossingCountsDecideTheTable) {
  const std::vector<item_od_obj_t> four_rows = Run(PlusPage(PassGrid(4)));
  EXPECT_EQ(Labels(four_rows),
            (std::vector<int32_t>{1, 101, 102, 1001, 1002, 1003, 1004, 1011, 1012, 1013, 1014}));
  EXPECT_EQ(PassObjText(four_rows[7]), "1011:(140,460)(240,460)(240,520)(140,520)");

  std::vector<std::pair<int, int>> missing = PassGrid(3);
  missing.pop_back();  // 26
  EXPECT_TRUE(Run(PlusPage(missing)).empty());
  std::vector<std::pair<int, int>> extra = PassGrid(3);
  extra.emplace_back(600, 600);  // 28
  EXPECT_TRUE(Run(PlusPage(extra)).empty());
}

TEST_F(BizPassAnalysisTest, HeaderComesFromTheFirstLongLineAndTheTwoAbove) {
  LinePage page;
  // The lines at 40 and 70 are 240 long, the ones at 110 and 140 are 600. With 90 % of the longest
  // being 540, neither the short pair nor the 500 long table lines qualify as the long line. No
  // vertical line reaches these rows, so they add no crossings.
  page.H(40, 200, 440).H(70, 200, 440).H(110, 20, 620).H(140, 20, 620);
  // Full lines through the same grid points give the same 27 crossings as the pluses, but now also
  // segments for the header.
  for (int y : {200, 240, 280}) page.H(y, 300, 500);
  for (int x : {300, 400, 500}) page.V(x, 200, 280);
  for (int y : {340, 400, 460}) page.H(y, 40, 540);
  for (int x = 40; x <= 540; x += 100) page.V(x, 340, 460);
  const std::vector<item_od_obj_t> objs = Run(page);
  ASSERT_EQ(Labels(objs), (std::vector<int32_t>{1, 101, 102, 1001, 1002, 1003, 1004}));
  // Each bar comes back as (x0, y + 1, x1, y - 1); the line at 110 is the
  // first of 90 % of the longest below row 97: top 41 + 8, bottom 69 + 3,
  // right 620 - 2.
  EXPECT_EQ(PassObjText(objs[0]), "1:(20,49)(618,49)(618,72)(20,72)");
  EXPECT_EQ(PassObjText(objs[1]), "101:(400,200)(500,200)(500,240)(400,240)");
}

TEST_F(BizPassAnalysisTest, PointsMapBackAndAreClampedToTheRegion) {
  // 450 x 640 maps by 1; columns past 449 are clamped.
  const std::vector<item_od_obj_t> narrow = Run(PlusPage(PassGrid(3)), LineRect(3, 4, 452, 643));
  ASSERT_EQ(narrow.size(), 7u);
  // Points are relative to the region: 400 stays 400, its left edge 3 is not added. Column 500
  // lies outside the 450 columns and is pulled back to 449.
  EXPECT_EQ(PassObjText(narrow[1]), "101:(400,200)(449,200)(449,240)(400,240)");
  // 1280 x 1280 doubles.
  const std::vector<item_od_obj_t> wide = Run(PlusPage(PassGrid(3)), LineRect(0, 0, 1279, 1279));
  ASSERT_EQ(wide.size(), 7u);
  // 1280 / 640 = 2, so (400, 200) becomes (800, 400).
  EXPECT_EQ(PassObjText(wide[1]), "101:(800,400)(1000,400)(1000,480)(800,480)");
}

// Entry 0 is finished before the bad map is met and keeps its 7 objects; entry 2 is not reached.
// All three maps stay in their lists, even the one already used, so the caller still holds them
// after a failure.
TEST_F(BizPassAnalysisTest, WrongMapStopsTheBatchAtOnceWithoutReleasing) {
  LineBatch batch(3, LineRect(0, 0, 639, 639));
  batch.Feats(0).push_back(PlusPage(PassGrid(3)).Map());
  batch.Feats(1).push_back(PlusPage(PassGrid(3)).Map(2, 640, 320));
  batch.Feats(2).push_back(PlusPage(PassGrid(3)).Map());
  EXPECT_EQ(step_->PostProcess(batch.entries), -1);
  EXPECT_EQ(
      TakeLines(),
      (Lines{{"Error", "unet_feat.height 640 != 640!  or  unet_feat.width 320 != 640!  or\n"}}));
  EXPECT_EQ(batch.Objs(0).size(), 7u);
  EXPECT_TRUE(batch.Objs(2).empty());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(batch.Feats(i).size(), 1u) << i;

  LineBatch one_plane(1, LineRect(0, 0, 639, 639));
  one_plane.Feats(0).push_back(PlusPage(PassGrid(3)).Map(1));
  EXPECT_EQ(step_->PostProcess(one_plane.entries), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "unet_feat.channel 1 < 2!\n"}}));

  // Four and more planes read the first two.
  LineBatch five(2, LineRect(0, 0, 639, 639));
  five.Feats(0).push_back(PlusPage(PassGrid(3)).Map(5));
  five.Feats(1).push_back(PlusPage(PassGrid(3)).Map(4));
  EXPECT_EQ(step_->PostProcess(five.entries), 0);
  EXPECT_EQ(five.Objs(0).size(), 7u);
  EXPECT_EQ(five.Objs(1).size(), 7u);
  EXPECT_TRUE(five.Feats(0).empty());
  EXPECT_TRUE(five.Feats(1).empty());
}

TEST_F(BizPassAnalysisTest, ImagesAreReturnedWithTheStep) {
  // The fixture's own step has to go first, or its memory would be part of the starting figure.
  step_.reset();
  const uint64_t before = biz_line_test::LineBytesInUse();
  step_ = std::make_unique<BizPASSANALYSIS>();
  step_->SetSharedResource(resource_);
  EXPECT_EQ(Run(PlusPage(PassGrid(3))).size(), 7u);
  // At least four 640 x 640 byte images, 1638400 bytes, are held after a run. They stay with the
  // step between batches and are given back when it is destroyed.
  EXPECT_GE(biz_line_test::LineBytesInUse(), before + 4u * 640u * 640u);
  step_.reset();
  EXPECT_EQ(biz_line_test::LineBytesInUse(), before);
}

// A step without the shared resource reports the missing handle and returns -1. It does not touch
// the map, so the list still has its one entry.
TEST_F(BizPassAnalysisTest, WithoutTheEnginesHandlesTheBatchFails) {
  BizPASSANALYSIS lone;
  LineBatch batch(1, LineRect(0, 0, 639, 639));
  batch.Feats(0).push_back(PlusPage(PassGrid(3)).Map());
  EXPECT_EQ(lone.PostProcess(batch.entries), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "pass analysis has no algorithm-utility handle!\n"}}));
  EXPECT_EQ(batch.Feats(0).size(), 1u);
}

// Random blobs, lines and noise: every batch ends without a crash.
TEST_F(BizPassAnalysisTest, RandomMasksNeverCrash) {
  // A fixed seed repeats the same masks, and the trace names seed and round of a failure.
  const uint32_t seed = 777;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> coordinate(-20, 660);
  // Strokes may start or end outside the page, or end before they start.
  std::uniform_int_distribution<int> size(1, 300);
  std::uniform_real_distribution<float> noise(0.0f, 1.0f);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    LinePage page;
    for (int k = 0; k < 30; ++k) {
      page.H(coordinate(rng), coordinate(rng), coordinate(rng) + size(rng));
      page.V(coordinate(rng), coordinate(rng), coordinate(rng) + size(rng));
    }
    for (int p = 0; p < 2; ++p)
      for (auto& v : page.planes[p])
        if (noise(rng) < 0.002f * static_cast<float>(round)) v = 0.9f;
    // The region is 300, 450, 600 and 750 columns wide in turn, so the largest x allowed goes from
    // 299 to 749. A page may well give no objects; those that appear must have four points within
    // these columns.
    LineBatch batch(1, LineRect(0, 0, 299 + 150 * round, 639));
    batch.Feats(0).push_back(page.Map());
    EXPECT_EQ(step_->PostProcess(batch.entries), 0);
    for (const auto& o : batch.Objs(0)) {
      EXPECT_EQ(o.point_num, 4);
      for (int i = 0; i < 4; ++i) {
        const int16_t x = static_cast<int16_t>(o.points[i] & 0xFFFFu);
        EXPECT_GE(x, 0);
        EXPECT_LE(x, 299 + 150 * round);
      }
    }
  }
}

}  // namespace biz_pass_analysis_test
