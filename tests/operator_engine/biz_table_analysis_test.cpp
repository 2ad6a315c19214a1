/*
 * Feeds drawn line masks to the table-analysis step and checks the detections it writes, the lines
 * it logs and what becomes of the feature maps. TableGrid draws a page of rulings, the page's
 * Map() becomes an entry's feature map, and Run passes one such entry through PostProcess and
 * returns its detections. The fixture makes a fresh step for each test and hands it the shared
 * resource before use, since a step without it fails the batch. The grid of 8 by 12 lines is the
 * base case because it yields the full set of 63 regions.
 */
#include "business_steps/biz_table_analysis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "biz_line_mask_fixture.h"
#include "business_steps/biz_registry.h"
#include "rapidjson/document.h"

namespace biz_table_analysis_test {

using biz_line_test::LineBatch;
using biz_line_test::LinePage;
using biz_line_test::LineRect;
using Lines = std::vector<ox_test::LogLine>;

// A table of `rows` horizontal and `columns` vertical lines 50 apart from
// (50, 50).
LinePage TableGrid(int rows, int columns) {
  // With 8 rows and 12 columns the horizontals run from 50 to 600 and the verticals from 50 to
  // 400, so each line ends on the outermost line crossing it and the grid stays inside 640 x 640.
  LinePage page;
  const int right = 50 * columns;
  const int bottom = 50 * rows;
  for (int r = 1; r <= rows; ++r) page.H(50 * r, 50, right);
  for (int c = 1; c <= columns; ++c) page.V(50 * c, 50, bottom);
  return page;
}

std::string TableRectText(const qvivs_image_rect_t& r) {
  return std::to_string(r.ul.x) + "," + std::to_string(r.ul.y) + "," + std::to_string(r.lr.x) +
         "," + std::to_string(r.lr.y);
}

class BizTableAnalysisTest : public biz_line_test::LineStepTest {
 protected:
  void SetUp() override {
    // resource_ comes from the base fixture, so its set-up runs before the step is given the
    // resource.
    LineStepTest::SetUp();
    step_ = std::make_unique<BizTABLEANALYSIS>();
    step_->SetSharedResource(resource_);
  }
  // Lets the base fixture drop the step, although only this class holds the pointer.
  void ReleaseSteps() override { step_.reset(); }

  // The detections of one entry over `roi` with `map`.
  std::vector<item_od_obj_t> Run(const item_feat_t& map,
                                 qvivs_image_rect_t roi = LineRect(0, 0, 639, 639)) {
    LineBatch batch(1, roi);
    batch.Feats(0).push_back(map);
    EXPECT_EQ(step_->PostProcess(batch.entries), 0);
    // An empty list means the step released the map. This holds for pages without any region too,
    // since those tests also go through Run.
    EXPECT_TRUE(batch.Feats(0).empty());
    return batch.Objs(0);
  }

  std::unique_ptr<BizTABLEANALYSIS> step_;
};

// A step made without a shared resource can still be configured, and a key it does not know leaves
// the status at 0.
TEST(BizTableAnalysisRegistryTest, StepIsMadeByItsClassNameAndReadsNoKey) {
  auto step = CreateOperatorInstance<BizBASE>("BizTABLEANALYSIS", nullptr);
  ASSERT_NE(step, nullptr);
  EXPECT_NE(dynamic_cast<BizTABLEANALYSIS*>(step.get()), nullptr);
  rapidjson::Document doc;
  doc.Parse(R"({"anything": 1})");
  EXPECT_EQ(step->ReadParams(doc), 0);
}

TEST_F(BizTableAnalysisTest, CleanGridGives63RegionsWithTheirClasses) {
  const std::vector<item_od_obj_t> objs = Run(TableGrid(8, 12).Map());
  ASSERT_EQ(objs.size(), 63u);
  std::vector<int32_t> classes;
  for (const auto& o : objs) classes.push_back(o.label);
  // The class follows from the place in the list: 60 cells of class 2, then one region each of
  // classes 3, 0 and 1.
  std::vector<int32_t> want(60, 2);
  want.insert(want.end(), {3, 0, 1});
  EXPECT_EQ(classes, want);
  // The lines drawn at 50, 100, ... come back as row rulings 49, 99, ...
  // and column rulings 51, 101, ...: the kernel describes each bar upright,
  // and its truncated half extents shift the ends by a pixel before the
  // straightening. Cell (i, j) spans column rulings j, j + 1 (from 1) and
  // row rulings i, i + 1 (from 0): the first cell the second and third
  // column and the first and second row ruling.
  auto row = [](int i) { return 49 + 50 * i; };
  auto column = [](int j) { return 51 + 50 * j; };
  for (int i = 0; i < 6; ++i) {
    for (int j = 1; j <= 10; ++j) {
      // Cells come row by row, ten to a row: i = 2, j = 3 is detection 22, with the corners (201,
      // 149) and (251, 199).
      const size_t k = static_cast<size_t>(10 * i + j - 1);
      EXPECT_EQ(TableRectText(objs[k].rect),
                std::to_string(column(j)) + "," + std::to_string(row(i)) + "," +
                    std::to_string(column(j + 1)) + "," + std::to_string(row(i + 1)))
          << k;
    }
  }
  // 101 + 0.15 * 50, 349 - 0.1 * 50, 201 - 0.5 * 50, r7 = 399.
  EXPECT_EQ(TableRectText(objs[60].rect), "108,344,176,399");
  // c2 + 0.7 * 50 = 186, r0 + 0.3 * 50 = 64; c2 + 0.3 * 50 = 166, c5 = 301.
  EXPECT_EQ(TableRectText(objs[61].rect), "2,2,186,64");
  EXPECT_EQ(TableRectText(objs[62].rect), "166,2,301,64");
  for (const auto& o : objs) {
    EXPECT_EQ(o.point_num, 0);
    EXPECT_EQ(o.confidence, 0.0f);
  }
  EXPECT_TRUE(TakeLines().empty());
}

// A wrong number of rulings is an ordinary outcome, not an error: Run still expects status 0 and a
// released map, only the list of detections is empty.
TEST_F(BizTableAnalysisTest, OtherRulingCountsGiveNoRegions) {
  struct GridCase {
    const char* name;
    LinePage page;
  };
  const GridCase cases[] = {
      {"9 horizontal", TableGrid(9, 12)},
      {"11 vertical", TableGrid(8, 11)},
      {"no horizontal", LinePage().V(100, 50, 400).V(300, 50, 400)},
      {"no vertical", LinePage().H(100, 50, 400).H(300, 50, 400)},
      {"blank", LinePage()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Run(c.page.Map()).empty());
  }
}

TEST_F(BizTableAnalysisTest, RegionsMapBackIntoTheWorkRecordsRegion) {
  // 320 x 640 maps by 1: the cells right of column 319 are cut to 319.
  const std::vector<item_od_obj_t> narrow = Run(TableGrid(8, 12).Map(), LineRect(7, 9, 326, 648));
  // The count stays 63 although cells with j = 6 and above would start at 351 or later, past the
  // cut at 319. Results are relative to the region, so its corner (7, 9) is not added.
  ASSERT_EQ(narrow.size(), 63u);
  EXPECT_EQ(TableRectText(narrow[0].rect), "101,49,151,99");
  EXPECT_EQ(TableRectText(narrow[4].rect), "301,49,319,99");
  // 1280 x 1280 doubles.
  const std::vector<item_od_obj_t> wide = Run(TableGrid(8, 12).Map(), LineRect(0, 0, 1279, 1279));
  ASSERT_EQ(wide.size(), 63u);
  EXPECT_EQ(TableRectText(wide[0].rect), "202,98,302,198");
  EXPECT_EQ(TableRectText(wide[61].rect), "4,4,372,128");
}

TEST_F(BizTableAnalysisTest, PlaneCountsFromTwoUpAreRead) {
  for (int32_t channels : {2, 3, 4, 5}) {
    SCOPED_TRACE(channels);
    EXPECT_EQ(Run(TableGrid(8, 12).Map(channels)).size(), 63u);
  }
}

// Entries are handled in order, and maps are released only when the whole batch has succeeded.
// With entry 1 wrong, entry 0 already has its 63 detections, entry 2 is not reached, and the maps
// of both stay in place.
TEST_F(BizTableAnalysisTest, WrongMapStopsTheBatchAtOnceWithoutReleasing) {
  struct BadCase {
    const char* name;
    item_feat_t map;
    // False leaves entry 1 with an empty list, which is a different case from a list holding an
    // empty map.
    bool has_map;
    Lines lines;
  };
  const BadCase cases[] = {
      {"height 320",
       TableGrid(8, 12).Map(2, 320, 640),
       true,
       {{"Error", "unet_feat.height 320 != 640!  or  unet_feat.width 640 != 640!  or\n"}}},
      {"one plane", TableGrid(8, 12).Map(1), true, {{"Error", "unet_feat.channel 1 < 2!\n"}}},
      {"no map", item_feat_t(), false, {{"Error", "entry 1 has no feature map!\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineBatch batch(3, LineRect(0, 0, 639, 639));
    batch.Feats(0).push_back(TableGrid(8, 12).Map());
    if (c.has_map) batch.Feats(1).push_back(c.map);
    batch.Feats(2).push_back(TableGrid(8, 12).Map());
    EXPECT_EQ(step_->PostProcess(batch.entries), -1);
    EXPECT_EQ(TakeLines(), c.lines);
    EXPECT_EQ(batch.Objs(0).size(), 63u);
    EXPECT_TRUE(batch.Objs(2).empty());
    EXPECT_EQ(batch.Feats(0).size(), 1u);
    EXPECT_EQ(batch.Feats(1).size(), c.has_map ? 1u : 0u);
    EXPECT_EQ(batch.Feats(2).size(), 1u);
  }
  // A good batch releases every map of every entry.
  LineBatch good(2, LineRect(0, 0, 639, 639));
  good.Feats(0).push_back(TableGrid(8, 12).Map());
  good.Feats(0).push_back(TableGrid(8, 12).Map());
  good.Feats(1).push_back(LinePage().Map());
  // The weak pointer watches the buffer itself: an emptied list alone would not show that nobody
  // else keeps the samples alive.
  std::weak_ptr<float> first = good.Feats(0)[0].data;
  EXPECT_EQ(step_->PostProcess(good.entries), 0);
  EXPECT_TRUE(good.Feats(0).empty());
  EXPECT_TRUE(good.Feats(1).empty());
  EXPECT_TRUE(first.expired());
  // Entry 0 came with two maps, yet it holds 63 detections and not 126.
  EXPECT_EQ(good.Objs(0).size(), 63u);
}

TEST_F(BizTableAnalysisTest, ImagesAreReturnedWithTheStep) {
  // The fixture's step goes first, so that the starting count is taken with no step of this test
  // alive.
  step_.reset();
  const uint64_t before = biz_line_test::LineBytesInUse();
  step_ = std::make_unique<BizTABLEANALYSIS>();
  step_->SetSharedResource(resource_);
  EXPECT_EQ(Run(TableGrid(8, 12).Map()).size(), 63u);
  // At least 4 x 640 x 640 = 1,638,400 bytes are still held after the run, so the images outlive
  // the call and are given back only with the step.
  EXPECT_GE(biz_line_test::LineBytesInUse(), before + 4u * 640u * 640u);
  step_.reset();
  EXPECT_EQ(biz_line_test::LineBytesInUse(), before);
}

TEST_F(BizTableAnalysisTest, WithoutTheEnginesHandlesTheBatchFails) {
  BizTABLEANALYSIS lone;
  LineBatch batch(1, LineRect(0, 0, 639, 639));
  batch.Feats(0).push_back(TableGrid(8, 12).Map());
  EXPECT_EQ(lone.PostProcess(batch.entries), -1);
  EXPECT_EQ(TakeLines(), (Lines{{"Error", "table analysis has no algorithm-utility handle!\n"}}));
  EXPECT_EQ(batch.Feats(0).size(), 1u);
}

// Random blobs and noise on both planes: every batch ends without a crash.
TEST_F(BizTableAnalysisTest, RandomMasksNeverCrash) {
  const uint32_t seed = 4242;
  std::mt19937 rng(seed);
  // Starts from -20 to 660 and sizes up to 200 put some blobs partly or wholly off the page.
  std::uniform_int_distribution<int> coordinate(-20, 660);
  std::uniform_int_distribution<int> size(1, 200);
  std::uniform_real_distribution<float> noise(0.0f, 1.0f);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    LinePage page;
    for (int blob = 0; blob < 40; ++blob) {
      const int plane = blob % 2;
      const int x0 = coordinate(rng);
      const int y0 = coordinate(rng);
      const int w = size(rng);
      // Blobs get flatter by the round, at most 200 rows in round 0 and 50 in round 3. The
      // division can give 0, and such a blob draws nothing.
      const int h = size(rng) / (1 + round);
      for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) page.Set(plane, x, y);
    }
    // Round 0 adds no noise, as no draw is below 0; round 3 sets about 0.6 percent of each plane.
    for (int p = 0; p < 2; ++p)
      for (auto& v : page.planes[p])
        if (noise(rng) < 0.002f * static_cast<float>(round)) v = 0.9f;
    LineBatch batch(1, LineRect(0, 0, 399 + 100 * round, 639));
    batch.Feats(0).push_back(page.Map());
    EXPECT_EQ(step_->PostProcess(batch.entries), 0);
    // The list may well be empty. Detections that do come must keep within the region's columns, 0
    // to 699 in round 3.
    for (const auto& o : batch.Objs(0)) {
      EXPECT_GE(o.rect.ul.x, 0);
      EXPECT_LE(o.rect.lr.x, 399 + 100 * round);
    }
  }
}

}  // namespace biz_table_analysis_test
