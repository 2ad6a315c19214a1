/*
 * Tests the step that drops detections whose box centre falls inside an enabled masking region and
 * keeps the others in order. Helpers build regions and batches of pictures; a test puts the region
 * list on the shared control panel, runs PostProcess, then compares the labels left in each entry.
 * Regions use a 1024 x 1024 grid, so on pictures of that size pixel and region coordinates are
 * equal. Many tests also compare the log, which tells a tested and kept detection from one that
 * was skipped. Such tests empty the log after set-up and before PostProcess.
 */
#include "business_steps/biz_region_mask_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "biz_test_records.h"
#include "business_steps/biz_registry.h"
#include "control_actions/control_action_manager.h"
#include "ox_test_fixture.h"
#include "records/qvivs_region_cfg.h"

namespace biz_region_mask_filter_test {

using Lines = std::vector<ox_test::LogLine>;
using MaskPoints = std::vector<std::pair<int16_t, int16_t>>;

constexpr uint32_t kMasking = 2;

// Copying stops at QVIVS_REGION_MAX_POINTS, but point_num takes the full size of the list. Slots
// beyond the given points stay zero because the region is value-initialised.
RegionItem MaskRegion(const MaskPoints& points, uint32_t type = kMasking, int32_t enable = 1) {
  RegionItem region{};
  region.enable = enable;
  region.region_type = type;
  region.camera_id = 3;
  region.point_num = static_cast<int32_t>(points.size());
  for (size_t i = 0; i < points.size() && i < QVIVS_REGION_MAX_POINTS; ++i) {
    region.points[i].x = points[i].first;
    region.points[i].y = points[i].second;
  }
  return region;
}

const MaskPoints kLeftHalf = {{0, 0}, {512, 0}, {512, 1024}, {0, 1024}};
const MaskPoints kSquare = {{100, 100}, {300, 100}, {300, 300}, {100, 300}};

// A detection of a 1024 x 1024 picture centred at (x, y).
item_od_obj_t Centred(int x, int y, int label = 1) {
  // The box reaches 10 pixels each way, so its corners average back to (x, y): Centred(100, 500)
  // spans 90..110 by 490..510.
  return biz_test::Det(x - 10, y - 10, x + 10, y + 10, 0.5f, label);
}

// Entries over 1024 x 1024 pictures sharing one control panel.
struct MaskBatch {
  // The items point at this member and the entries point into items, so a copied batch would still
  // refer to its source. Use a batch where it was built.
  ControlActionManager panel;
  std::vector<item_in_t> items;
  std::vector<item_alg_t> entries;

  explicit MaskBatch(const std::vector<std::vector<item_od_obj_t>>& per_entry)
      : items(per_entry.size()), entries(per_entry.size()) {
    for (size_t i = 0; i < per_entry.size(); ++i) {
      items[i].control_panel = &panel;
      items[i].image.image_info.width = 1024;
      items[i].image.image_info.height = 1024;
      entries[i].item = &items[i];
      entries[i].od_result = std::make_shared<item_od_out_t>();
      entries[i].od_result->objs = per_entry[i];
    }
  }
  // The list points into a local vector that is gone once this returns, while PostProcess runs
  // later. The tests therefore rely on the panel holding its own regions after Set.
  int SetRegions(std::vector<RegionItem> regions) {
    qvivs_region_cfg_t list{};
    list.region_item = regions.data();
    list.region_num = static_cast<int32_t>(regions.size());
    return panel.Set(9, &list);
  }
  std::vector<int32_t> Labels(size_t entry) const {
    std::vector<int32_t> labels;
    for (const auto& o : entries[entry].od_result->objs) labels.push_back(o.label);
    return labels;
  }
};

class BizRegionMaskFilterTest : public ox_test::OxLogTest {
 protected:
  // A detection that is tested and kept logs one line, a dropped one none, so the expected count
  // is the number of kept detections.
  Lines PointIn(size_t count) {
    return Lines(count, ox_test::LogLine("Debug", "[CheckFilterRegion] point_in 1\n"));
  }
  BizREGIONMASKFILTER step_;
};

struct RegionCase {
  const char* name;
  std::vector<RegionItem> regions;
  std::vector<int32_t> kept;
};

TEST_F(BizRegionMaskFilterTest, EnabledMaskingRegionDropsTheCentresInside) {
  // The detection at (100, 500) is inside kLeftHalf but below kSquare, whose rows end at 300. In
  // the two-region case it is therefore the second region that drops it.
  const RegionCase cases[] = {
      {"masking region", {MaskRegion(kLeftHalf)}, {2}},
      {"type 1", {MaskRegion(kLeftHalf, 1)}, {1, 2}},
      {"disabled", {MaskRegion(kLeftHalf, kMasking, 0)}, {1, 2}},
      {"a later region masks", {MaskRegion(kSquare), MaskRegion(kLeftHalf)}, {2}},
      {"any enable value but 0", {MaskRegion(kLeftHalf, kMasking, 7)}, {2}},
  };
  for (const RegionCase& c : cases) {
    MaskBatch batch({{Centred(100, 500, 1), Centred(700, 500, 2)}});
    ASSERT_EQ(batch.SetRegions(c.regions), 0) << c.name;
    // Discards what set-up logged, so the comparison below sees the lines of PostProcess alone.
    TakeLines();
    EXPECT_EQ(step_.PostProcess(batch.entries), 0) << c.name;
    EXPECT_EQ(batch.Labels(0), c.kept) << c.name;
    EXPECT_EQ(TakeLines(), PointIn(c.kept.size())) << c.name;
  }
}

// An odd number of edges to the right of the centre means inside. At (200, 100) only the side at
// 300 counts, giving one; at (50, 100) both sides count, giving two. Row 300 is past the end of
// both sides and gives none.
TEST_F(BizRegionMaskFilterTest, RectangleHoldsItsTopRowAndLeftColumnOnly) {
  struct Case {
    const char* name;
    int x;
    int y;
    bool dropped;
  } cases[] = {
      {"inside", 200, 200, true},
      {"top row", 200, 100, true},
      {"bottom row", 200, 300, false},
      {"left column", 100, 200, true},
      {"right column", 300, 200, false},
      // On the line of the top edge, left of the square: the horizontal edge
      // does not count, the two vertical ones do.
      {"left of the top edge", 50, 100, false},
      {"outside", 400, 400, false},
  };
  for (const Case& c : cases) {
    MaskBatch batch({{Centred(c.x, c.y)}});
    ASSERT_EQ(batch.SetRegions({MaskRegion(kSquare)}), 0);
    EXPECT_EQ(step_.PostProcess(batch.entries), 0);
    EXPECT_EQ(batch.Labels(0).empty(), c.dropped) << c.name;
  }
}

TEST_F(BizRegionMaskFilterTest, PointInRegionCountsOnlyEdgesThatCrossTheRay) {
  // A triangle whose base is horizontal: a ray along the base meets only the
  // slanted edge on the right.
  const RegionItem triangle = MaskRegion({{100, 100}, {300, 100}, {200, 300}});
  EXPECT_TRUE(BizREGIONMASKFILTER::PointInRegion(triangle, 150, 100));
  EXPECT_FALSE(BizREGIONMASKFILTER::PointInRegion(triangle, 50, 100));
  // At row 200 the slanted edges lie at 150 and 250, and only the second is right of 200. At row
  // 250 they lie at 175 and 225, both right of 120, so that point is outside.
  EXPECT_TRUE(BizREGIONMASKFILTER::PointInRegion(triangle, 200, 200));
  EXPECT_FALSE(BizREGIONMASKFILTER::PointInRegion(triangle, 120, 250));
  // Concave: the notch of a U is outside.
  const RegionItem u_shape = MaskRegion(
      {{0, 0}, {100, 0}, {100, 300}, {200, 300}, {200, 0}, {300, 0}, {300, 400}, {0, 400}});
  // From 150 the ray meets the sides at 200 and 300, an even count. From 50 it meets three sides,
  // and from 250 one.
  EXPECT_FALSE(BizREGIONMASKFILTER::PointInRegion(u_shape, 150, 100));
  EXPECT_TRUE(BizREGIONMASKFILTER::PointInRegion(u_shape, 50, 100));
  EXPECT_TRUE(BizREGIONMASKFILTER::PointInRegion(u_shape, 250, 100));
  EXPECT_FALSE(BizREGIONMASKFILTER::PointInRegion(MaskRegion({}), 0, 0));
}

TEST_F(BizRegionMaskFilterTest, RegionsWithoutPointsOrPastTheirRoomAreRead) {
  qvivs_region_cfg_t list{};
  std::vector<RegionItem> regions = {MaskRegion(kLeftHalf), MaskRegion(kLeftHalf)};
  regions[0].point_num = 0;
  regions[1].point_num = 1000;  // read up to the record's room only
  list.region_item = regions.data();
  list.region_num = 1;
  // Only the region without points is counted here; it masks nothing. Raising region_num to 2
  // shows that the search goes on past it.
  EXPECT_FALSE(BizREGIONMASKFILTER::Masked(list, 100, 500));
  list.region_num = 2;
  EXPECT_TRUE(BizREGIONMASKFILTER::Masked(list, 100, 500));
  // A null array gives no mask even though region_num still says 2.
  list.region_item = nullptr;
  EXPECT_FALSE(BizREGIONMASKFILTER::Masked(list, 100, 500));
}

// An empty list that was set differs from a list never set: it logs no "invalid" line, and nothing
// is tested against a region.
TEST_F(BizRegionMaskFilterTest, NoRegionsKeepsAllWithoutALine) {
  MaskBatch batch({{Centred(100, 500, 1), Centred(700, 500, 2)}});
  ASSERT_EQ(batch.SetRegions({}), 0);
  TakeLines();
  EXPECT_EQ(step_.PostProcess(batch.entries), 0);
  EXPECT_EQ(batch.Labels(0), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(BizRegionMaskFilterTest, KeptDetectionsKeepTheirOrderInEveryEntry) {
  MaskBatch batch({{Centred(700, 10, 1), Centred(10, 10, 2), Centred(900, 900, 3),
                    Centred(500, 700, 4), Centred(600, 700, 5)},
                   {Centred(10, 10, 6), Centred(1000, 10, 7)}});
  ASSERT_EQ(batch.SetRegions({MaskRegion(kLeftHalf)}), 0);
  TakeLines();
  EXPECT_EQ(step_.PostProcess(batch.entries), 0);
  EXPECT_EQ(batch.Labels(0), (std::vector<int32_t>{1, 3, 5}));
  EXPECT_EQ(batch.Labels(1), (std::vector<int32_t>{7}));
  // The lines add up over the batch: three kept in the first entry and one in the second.
  EXPECT_EQ(TakeLines(), PointIn(4));
}

TEST_F(BizRegionMaskFilterTest, MissingRegionsEndTheCallOnceLeavingLaterEntries) {
  MaskBatch batch({{Centred(100, 500, 1)}, {Centred(100, 500, 2)}, {Centred(100, 500, 3)}});
  ASSERT_EQ(batch.SetRegions({MaskRegion(kLeftHalf)}), 0);
  // Nothing was ever set on this panel, so the second entry has no region list. The third still
  // has the good panel, yet keeps its detection because the call has ended by then.
  ControlActionManager empty_panel;
  batch.items[1].control_panel = &empty_panel;
  TakeLines();
  EXPECT_EQ(step_.PostProcess(batch.entries), 0);
  EXPECT_TRUE(batch.Labels(0).empty());
  EXPECT_EQ(batch.Labels(1), (std::vector<int32_t>{2}));
  EXPECT_EQ(batch.Labels(2), (std::vector<int32_t>{3}));
  EXPECT_EQ(TakeLines(), Lines({{"Info", "[PostProcess] ptr_region_cfg is invalid\n"}}));

  // A null panel is handled like one without a list. The first entry is already empty from the
  // earlier call, so again only the Info line appears.
  batch.items[1].control_panel = nullptr;
  EXPECT_EQ(step_.PostProcess(batch.entries), 0);
  EXPECT_EQ(batch.Labels(2), (std::vector<int32_t>{3}));
  EXPECT_EQ(TakeLines(), Lines({{"Info", "[PostProcess] ptr_region_cfg is invalid\n"}}));
}

TEST_F(BizRegionMaskFilterTest, PictureWithoutSizeKeepsItsDetections) {
  // Centres on column 0 or row 0 of a picture without width or height
  // would be 0 / 0.
  MaskBatch batch({{biz_test::Det(0, 490, 0, 510, 0.5f, 1)},
                   {biz_test::Det(90, 0, 110, 0, 0.5f, 2)},
                   {biz_test::Det(0, 490, 0, 510, 0.5f, 3)}});
  ASSERT_EQ(batch.SetRegions({MaskRegion(kLeftHalf)}), 0);
  batch.items[0].image.image_info.width = 0;
  batch.items[1].image.image_info.height = 0;
  TakeLines();
  EXPECT_EQ(step_.PostProcess(batch.entries), 0);
  EXPECT_EQ(batch.Labels(0), (std::vector<int32_t>{1}));
  EXPECT_EQ(batch.Labels(1), (std::vector<int32_t>{2}));
  // Same box as the first entry, but on a picture with a size: its centre (0, 500) is masked. An
  // entry without a size is passed over and does not end the call.
  EXPECT_TRUE(batch.Labels(2).empty());
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(BizRegionMaskFilterTest, FarCentresSaturateInsteadOfWrapping) {
  // On a 1-pixel-wide picture, x = 64 maps to 65536: wrapped to 16 bits it
  // would land on column 0, inside the left half.
  MaskBatch batch({{biz_test::Det(64, 490, 64, 510, 0.5f, 1)}});
  // 64 * 1024 / 1 is 65536, whose low 16 bits are 0. Held at the int16_t limit of 32767 instead,
  // the centre stays far right of column 512 and is kept.
  batch.items[0].image.image_info.width = 1;
  ASSERT_EQ(batch.SetRegions({MaskRegion(kLeftHalf)}), 0);
  EXPECT_EQ(step_.PostProcess(batch.entries), 0);
  EXPECT_EQ(batch.Labels(0), (std::vector<int32_t>{1}));
}

TEST_F(BizRegionMaskFilterTest, StepIsMadeByName) {
  auto step = CreateOperatorInstance<BizBASE>("BizREGIONMASKFILTER", nullptr);
  // The factory returns the base type, so the cast proves which class the name produced. An empty
  // parameter object is accepted too.
  EXPECT_NE(dynamic_cast<BizREGIONMASKFILTER*>(step.get()), nullptr);
  rapidjson::Document params;
  params.Parse("{}");
  EXPECT_EQ(step->ReadParams(params), 0);
}

}  // namespace biz_region_mask_filter_test
