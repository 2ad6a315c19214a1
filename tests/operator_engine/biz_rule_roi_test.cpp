/*
 * Checks the steps that turn alert rules, polygons on a grid of 1024 by 1024, into regions of a
 * picture. BizWalkAlertRegions picks the rules of type 1 and hands on their points; BizROICROP
 * appends a record with the bounding box of each region, and BizRULETOROI writes the polygon
 * itself into a record. Both find the rules through a record's control panel, and BizRULETOROI can
 * also take those attached to the picture. RuleSet builds and owns the rules, so it must outlive
 * the calls that read them. A region of under three points ends the walk with -1018, and records
 * made before it stay.
 */
#include "business_steps/biz_rule_roi.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "biz_roi_test_box.h"
#include "control_actions/control_action_manager.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "records/qvivs_text_records.h"

namespace biz_rule_roi_test {

using Lines = std::vector<ox_test::LogLine>;
using Points = std::vector<std::pair<int, int>>;

// A rule set as the host hands it over: rules and their regions.
class RuleSet {
 public:
  // A rule of `type` with a region of `points` (`claimed` overrides the
  // count the region states).
  void Add(int32_t type, const Points& points, int64_t claimed = -1) {
    // The region lives on the heap because the rule keeps its address, which must stay good when
    // regions_ grows.
    auto region = std::make_unique<qvivs_vds_rule_base_tag>();
    *region = qvivs_vds_rule_base_tag{};
    for (size_t i = 0; i < points.size() && i < QVIVS_VDS_RULE_BASE_POINT_MAX; ++i) {
      region->points[i] = qvivs_region_point_t{static_cast<int16_t>(points[i].first),
                                               static_cast<int16_t>(points[i].second)};
    }
    // States the full number even when the loop above copied fewer points, so a list longer than
    // QVIVS_VDS_RULE_BASE_POINT_MAX, or a claimed count such as 57 for four points, makes a region
    // that states more than it was given.
    region->point_num = static_cast<uint32_t>(claimed >= 0 ? claimed : points.size());
    TbaRule rule{};
    rule.rule_type = type;
    rule.base_info = region.get();
    rules_.push_back(rule);
    regions_.push_back(std::move(region));
  }
  // A rule of `type` without a region.
  void AddWithoutRegion(int32_t type) {
    // The value-initialisation leaves base_info null, which is what makes the region missing.
    TbaRule rule{};
    rule.rule_type = type;
    rules_.push_back(rule);
  }
  // Fills list_ anew on each call, since Add may move rules_ to other storage. The result points
  // into this object, so it is stale after the next Add and ends with the set. An empty set gives
  // a null rule pointer and rule_num 0, but the list itself is not null.
  const TbaRuleList* List() {
    list_ = TbaRuleList{};
    list_.rule = rules_.empty() ? nullptr : rules_.data();
    list_.rule_num = static_cast<int32_t>(rules_.size());
    return &list_;
  }

 private:
  std::vector<TbaRule> rules_;
  std::vector<std::unique_ptr<qvivs_vds_rule_base_tag>> regions_;
  TbaRuleList list_{};
};

using RuleBox = biz_roi_test::Box;

RuleBox RuleRect(const item_in_t& item) { return biz_roi_test::BoxOf(item.rect); }

// Turns the polygon into pairs of floats, which gtest can compare and print as a whole.
std::vector<std::pair<float, float>> PolygonOf(const item_in_t& item) {
  std::vector<std::pair<float, float>> points;
  for (const auto& p : item.polygon) points.emplace_back(p.x, p.y);
  return points;
}

// Rule coordinates do not depend on the picture's size. On 1920 x 1080 the triangle's x 512 and
// 1024 become 960 and 1920 and its y 256 and 768 become 270 and 810; the square's far corner (256,
// 512) becomes (480, 540).
const Points kTriangle = {{512, 256}, {1024, 256}, {1024, 768}};
const Points kSquare = {{0, 0}, {256, 0}, {256, 512}, {0, 512}};

class BizRuleRoiTest : public ox_test::OxLogTest {
 protected:
  // The call's one record: a 1920 x 1080 picture, the control panel, a box
  // and a polygon of its own, so changes to it show.
  std::vector<item_in_t> OneRecord(int32_t width = 1920, int32_t height = 1080) {
    std::vector<item_in_t> items(1);
    items[0].input_index = 3;
    items[0].control_panel = &panel_;
    items[0].image.image_info.width = width;
    items[0].image.image_info.height = height;
    items[0].image.image_info.stride = width;
    items[0].frame.width = width;
    items[0].rect = qvivs_image_rect_t{{5, 6}, {7, 8}};
    items[0].rect_id = 42;
    return items;
  }
  // Attaches `rules` to the first record's picture.
  void AttachToPicture(std::vector<item_in_t>& items, RuleSet& rules) {
    // ext_ is a member because the record keeps only its address. The extension in turn points
    // into rules, so that set must stay alive and unchanged until the step has run.
    ext_ = qvivs_pic_ext_tag{};
    ext_.rule_list = rules.List();
    items[0].frame.extension = &ext_;
  }
  // An appended record holds the picture, its box and the input it came of
  // (its results go to that input's output).
  void ExpectOnlyImageAndRect(const item_in_t& record, const item_in_t& first) {
    EXPECT_EQ(record.input_index, first.input_index);
    // An appended record has no panel and no extension, so it offers no rules of its own, and
    // rect_id goes from 42 back to 0.
    EXPECT_EQ(record.control_panel, nullptr);
    EXPECT_EQ(record.image.image_info.width, first.image.image_info.width);
    EXPECT_EQ(record.image.image_info.stride, first.image.image_info.stride);
    EXPECT_EQ(record.frame.width, 0);
    EXPECT_EQ(record.frame.extension, nullptr);
    EXPECT_EQ(record.rect_id, 0);
  }

  // Stores `rules` as the panel's kind 16; the panel's own lines dropped.
  void Store(RuleSet& rules) {
    // Kind 16 is where both steps look for the panel's rules.
    ASSERT_EQ(panel_.Set(16, rules.List()), 0);
    TakeLines();
  }

  ControlActionManager panel_;
  qvivs_pic_ext_tag ext_{};
};

TEST_F(BizRuleRoiTest, BothStepsAreMadeByTheirNames) {
  EXPECT_NE(CreateOperatorInstance<BizBASE>("BizROICROP", nullptr), nullptr);
  EXPECT_NE(CreateOperatorInstance<BizBASE>("BizRULETOROI", nullptr), nullptr);
}

TEST_F(BizRuleRoiTest, AnEmptyListIsLeftAlone) {
  RuleSet rules;
  rules.Add(1, kTriangle);
  Store(rules);
  BizROICROP crop;
  BizRULETOROI to_roi;
  // Without a record there is no panel to reach, so the stored rules have no effect and not even
  // the crop's warning about missing rules is logged. The casts give both pointers one type, which
  // the braced list needs.
  for (BizBASE* step : {static_cast<BizBASE*>(&crop), static_cast<BizBASE*>(&to_roi)}) {
    std::vector<item_in_t> items;
    EXPECT_EQ(step->PreProcess(items), 0);
    EXPECT_TRUE(items.empty());
  }
  EXPECT_TRUE(TakeLines().empty());
}

// --- the shared walk over the rules ---

TEST_F(BizRuleRoiTest, WalkTable) {
  const ox_test::LogLine unsupported = {"Info",
                                        "[PreProcess] Unsupported rule type or func type\n"};
  const ox_test::LogLine too_few = {
      "Error", "[PreProcess] point num needs to be larger than 3 or equal 3\n"};
  // The lines come in walking order: the type of each rule reached, then either the unsupported
  // note or the stated point count, then the error if that count is under 3.
  struct Case {
    const char* label;
    std::function<void(RuleSet&)> build;
    int32_t result;
    std::vector<std::pair<int32_t, int32_t>> visited;  // rule index, point count
    Lines lines;
  };
  // In the case that stops early, the type 0 rule at index 1 is passed over though it has no
  // points, the single point at index 2 ends the walk, and the triangle at index 3 is not reached.
  // With 57 claimed points the log shows 57, but the callback gets QVIVS_VDS_RULE_BASE_POINT_MAX,
  // which keeps a visitor inside the region's array.
  const Case cases[] = {
      {"no rules", [](RuleSet&) {}, 0, {}, {}},
      {"another type",
       [](RuleSet& r) { r.Add(2, kTriangle); },
       0,
       {},
       {{"Debug", "rule_type:2\n"}, unsupported}},
      {"three points",
       [](RuleSet& r) { r.Add(1, kTriangle); },
       0,
       {{0, 3}},
       {{"Debug", "rule_type:1\n"}, {"Debug", "alert_region:3\n"}}},
      {"two points",
       [](RuleSet& r) {
         r.Add(1, {{1, 1}, {2, 2}});
       },
       -1018,
       {},
       {{"Debug", "rule_type:1\n"}, {"Debug", "alert_region:2\n"}, too_few}},
      {"no points",
       [](RuleSet& r) { r.Add(1, {}); },
       -1018,
       {},
       {{"Debug", "rule_type:1\n"}, {"Debug", "alert_region:0\n"}, too_few}},
      {"no region",
       [](RuleSet& r) { r.AddWithoutRegion(1); },
       -1018,
       {},
       {{"Debug", "rule_type:1\n"}, {"Debug", "alert_region:0\n"}, too_few}},
      {"a region of another type may be missing",
       [](RuleSet& r) { r.AddWithoutRegion(3); },
       0,
       {},
       {{"Debug", "rule_type:3\n"}, unsupported}},
      {"stops at the first short region",
       [](RuleSet& r) {
         r.Add(1, kSquare);
         r.Add(0, {});
         r.Add(1, {{1, 1}});
         r.Add(1, kTriangle);
       },
       -1018,
       {{0, 4}},
       {{"Debug", "rule_type:1\n"},
        {"Debug", "alert_region:4\n"},
        {"Debug", "rule_type:0\n"},
        unsupported,
        {"Debug", "rule_type:1\n"},
        {"Debug", "alert_region:1\n"},
        too_few}},
      {"more points than the region holds",
       [](RuleSet& r) { r.Add(1, kSquare, 57); },
       0,
       {{0, QVIVS_VDS_RULE_BASE_POINT_MAX}},
       {{"Debug", "rule_type:1\n"}, {"Debug", "alert_region:57\n"}}},
  };
  for (const Case& c : cases) {
    RuleSet rules;
    c.build(rules);
    std::vector<std::pair<int32_t, int32_t>> visited;
    const int32_t result = BizWalkAlertRegions(
        *rules.List(), [&](int32_t index, const qvivs_region_point_t* points, int32_t count) {
          // A failed ASSERT leaves only this lambda, which has to return void for it.
          ASSERT_NE(points, nullptr);
          visited.emplace_back(index, count);
        });
    EXPECT_EQ(result, c.result) << c.label;
    EXPECT_EQ(visited, c.visited) << c.label;
    EXPECT_EQ(TakeLines(), c.lines) << c.label;
  }
}

TEST_F(BizRuleRoiTest, WalkLogsNothingBelowItsLevels) {
  RuleSet rules;
  rules.Add(2, kTriangle);
  rules.Add(1, kTriangle);
  rules.Add(1, {{1, 1}});
  // The level changes what is logged and not the result: the walk returns -1018 both times. Debug
  // lines are gone at both levels, and the Info line for the type 2 rule at ALG_LOG_ERROR too.
  SetLevel(ALG_LOG_ERROR);
  EXPECT_EQ(
      BizWalkAlertRegions(*rules.List(), [](int32_t, const qvivs_region_point_t*, int32_t) {}),
      -1018);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error", "[PreProcess] point num needs to be larger than 3 or equal 3\n"}}));
  SetLevel(ALG_LOG_INFO);
  EXPECT_EQ(
      BizWalkAlertRegions(*rules.List(), [](int32_t, const qvivs_region_point_t*, int32_t) {}),
      -1018);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Info", "[PreProcess] Unsupported rule type or func type\n"},
                   {"Error", "[PreProcess] point num needs to be larger than 3 or equal 3\n"}}));
}

// --- one record per region ---

TEST_F(BizRuleRoiTest, CropWithoutRulesAppendsNearlyTheWholePicture) {
  // A missing panel and a panel without stored rules count alike: both give the warning and one
  // appended record. Its box ends at 1918 and 1078, one short of the last column and row.
  for (bool with_panel : {false, true}) {
    std::vector<item_in_t> items = OneRecord();
    if (!with_panel) items[0].control_panel = nullptr;
    BizROICROP step;
    ASSERT_EQ(step.PreProcess(items), 0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(RuleRect(items[0]), (RuleBox{5, 6, 7, 8}));
    EXPECT_EQ(RuleRect(items[1]), (RuleBox{0, 0, 1918, 1078}));
    ExpectOnlyImageAndRect(items[1], items[0]);
    EXPECT_TRUE(items[1].polygon.empty());
    EXPECT_EQ(TakeLines(), (Lines{{"Warning", "[PreProcess] rule is invalid\n"}}));
  }
}

TEST_F(BizRuleRoiTest, CropAppendsTheBoundsOfEveryRegion) {
  RuleSet rules;
  rules.Add(1, kTriangle);
  // The bounds take the extremes of each axis from whichever point has them: x from -20 to 1023, y
  // from 50 to 1000. Scaling drops the fraction: 50 * 1080 / 1024 = 52.7 gives 52, 1000 gives
  // 1054, and 1023 * 1920 / 1024 = 1918.1 gives 1918.
  rules.Add(1, {{100, 1000}, {-20, 50}, {1023, 60}, {300, 70}});
  rules.Add(1, kSquare);
  Store(rules);
  std::vector<item_in_t> items = OneRecord();
  // The second record shows that regions are appended once a call and not once a record: 2 records
  // and 3 regions make 5, the new ones starting at index 2.
  items.push_back(items[0]);
  BizROICROP step;
  ASSERT_EQ(step.PreProcess(items), 0);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(RuleRect(items[1]), (RuleBox{5, 6, 7, 8}));
  // x 1024 maps to 1920, one past the picture: kept at 1919.
  EXPECT_EQ(RuleRect(items[2]), (RuleBox{960, 270, 1919, 810}));
  // A point left of the frame does not start the crop before column 0.
  EXPECT_EQ(RuleRect(items[3]), (RuleBox{0, 52, 1918, 1054}));
  EXPECT_EQ(RuleRect(items[4]), (RuleBox{0, 0, 480, 540}));
  for (size_t i = 2; i < 5; ++i) {
    ExpectOnlyImageAndRect(items[i], items[0]);
    EXPECT_TRUE(items[i].polygon.empty());
  }
  const Lines region3 = {{"Debug", "rule_type:1\n"}, {"Debug", "alert_region:3\n"}};
  const Lines region4 = {{"Debug", "rule_type:1\n"}, {"Debug", "alert_region:4\n"}};
  Lines expected = region3;
  expected.insert(expected.end(), region4.begin(), region4.end());
  expected.insert(expected.end(), region4.begin(), region4.end());
  EXPECT_EQ(TakeLines(), expected);
}

TEST_F(BizRuleRoiTest, CropOfAnEmptyRuleSetAppendsNothing) {
  RuleSet none;
  // A stored set with no rules differs from no set at all: nothing is appended and nothing logged,
  // where a panel without a set gets the warning and nearly the whole picture.
  Store(none);
  std::vector<item_in_t> items = OneRecord();
  BizROICROP step;
  EXPECT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(items.size(), 1u);
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(BizRuleRoiTest, CropStopsAtAShortRegionKeepingEarlierRecords) {
  RuleSet rules;
  rules.Add(1, kTriangle);
  rules.AddWithoutRegion(1);  // the control copy holds zero points for it
  rules.Add(1, kSquare);
  Store(rules);
  std::vector<item_in_t> items = OneRecord();
  BizROICROP step;
  // The triangle's record was appended before the walk met the short region and stays; the square
  // behind it is not reached. A caller that gets -1018 therefore holds a partly extended list.
  EXPECT_EQ(step.PreProcess(items), -1018);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(RuleRect(items[1]), (RuleBox{960, 270, 1919, 810}));
}

// --- region polygons into the records ---

TEST_F(BizRuleRoiTest, RuleToRoiPutsTheFirstRegionIntoTheRecordAndAppendsForTheNext) {
  RuleSet rules;
  rules.Add(1, kTriangle);
  rules.Add(1, kSquare);
  Store(rules);
  std::vector<item_in_t> items = OneRecord();
  BizRULETOROI step;
  ASSERT_EQ(step.PreProcess(items), 0);
  ASSERT_EQ(items.size(), 2u);
  using F = std::vector<std::pair<float, float>>;
  // The polygon is not limited to the picture as a crop is: x 1024 becomes 1920 here, where
  // BizROICROP stops at 1919.
  EXPECT_EQ(PolygonOf(items[0]), (F{{960.0f, 270.0f}, {1920.0f, 270.0f}, {1920.0f, 810.0f}}));
  EXPECT_EQ(RuleRect(items[0]), (RuleBox{5, 6, 7, 8}));
  EXPECT_EQ(items[0].rect_id, 42);
  EXPECT_EQ(PolygonOf(items[1]), (F{{0, 0}, {480, 0}, {480, 540}, {0, 540}}));
  // The appended record's rect is the whole picture, last column and row included, and not the
  // bounds of its polygon, which would end at 480 and 540.
  EXPECT_EQ(RuleRect(items[1]), (RuleBox{0, 0, 1919, 1079}));
  ExpectOnlyImageAndRect(items[1], items[0]);
}

TEST_F(BizRuleRoiTest, RuleToRoiScalesInFloat) {
  RuleSet rules;
  rules.Add(1, {{1, 3}, {1023, 1021}, {-7, 513}});
  Store(rules);
  // With 641 x 359 the scaled points are not whole, so integer arithmetic would show: 641 / 1024
  // would give 0 instead of about 0.626.
  std::vector<item_in_t> items = OneRecord(641, 359);
  BizRULETOROI step;
  ASSERT_EQ(step.PreProcess(items), 0);
  using F = std::vector<std::pair<float, float>>;
  // Exact comparison works because products such as 1023 * 641 = 655,743 fit a float's 24 bits and
  // dividing by 1024 changes only the exponent. Points outside the grid stay there: x -7 keeps its
  // sign.
  EXPECT_EQ(PolygonOf(items[0]), (F{{641.0f / 1024, 3 * 359.0f / 1024},
                                    {1023 * 641.0f / 1024, 1021 * 359.0f / 1024},
                                    {-7 * 641.0f / 1024, 513 * 359.0f / 1024}}));
}

TEST_F(BizRuleRoiTest, RuleToRoiFallsBackOnThePicturesRules) {
  RuleSet own;
  own.Add(2, kSquare);  // the picture may carry other types
  own.Add(1, kTriangle);
  // Neither: nothing.
  {
    std::vector<item_in_t> items = OneRecord();
    BizRULETOROI step;
    // Having no rules is no error here: unlike BizROICROP, the step returns 0 without a warning or
    // a new record.
    EXPECT_EQ(step.PreProcess(items), 0);
    EXPECT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].polygon.empty());
    ext_ = qvivs_pic_ext_tag{};
    items[0].frame.extension = &ext_;  // an extension without rules
    EXPECT_EQ(step.PreProcess(items), 0);
    EXPECT_EQ(items.size(), 1u);
    EXPECT_TRUE(TakeLines().empty());
  }
  // The picture's rules when the panel has none.
  {
    std::vector<item_in_t> items = OneRecord();
    AttachToPicture(items, own);
    BizRULETOROI step;
    ASSERT_EQ(step.PreProcess(items), 0);
    // The triangle is rule 1 of the set, so it goes into an appended record and record 0 stays
    // without a polygon. The place follows the rule's index and not the number of regions used so
    // far.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].polygon.empty());
    EXPECT_EQ(items[1].polygon.size(), 3u);
    EXPECT_EQ(items[1].polygon[0].x, 960.0f);
  }
  // The panel's rules win.
  {
    RuleSet stored;
    stored.Add(1, kSquare);
    Store(stored);
    std::vector<item_in_t> items = OneRecord();
    AttachToPicture(items, own);
    BizRULETOROI step;
    ASSERT_EQ(step.PreProcess(items), 0);
    // Were the picture's rules used as well, the triangle at index 1 would have appended a second
    // record.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].polygon.size(), 4u);
  }
}

TEST_F(BizRuleRoiTest, RuleToRoiWritesARegionWithoutItsRecordIntoTheOneAppendedForIt) {
  RuleSet rules;
  rules.Add(1, kTriangle);
  rules.Add(2, kSquare);
  rules.Add(1, kSquare);
  std::vector<item_in_t> items = OneRecord();
  AttachToPicture(items, rules);
  BizRULETOROI step;
  // Rule 1 is of another type and appends nothing. The square at index 2 therefore has no record 2
  // to go to and lands in record 1, the one just appended for it.
  ASSERT_EQ(step.PreProcess(items), 0);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].polygon.size(), 3u);
  EXPECT_EQ(items[1].polygon.size(), 4u);
  EXPECT_EQ(RuleRect(items[1]), (RuleBox{0, 0, 1919, 1079}));
}

TEST_F(BizRuleRoiTest, RuleToRoiWritesIntoExistingRecordsByRuleIndex) {
  RuleSet rules;
  rules.Add(1, kTriangle);
  rules.Add(1, kSquare);
  std::vector<item_in_t> items = OneRecord();
  items.push_back(items[0]);
  items[1].rect_id = 43;
  AttachToPicture(items, rules);
  BizRULETOROI step;
  // Rule 1 appends a record even though record 1 exists, then writes by its index into record 1.
  // The new one, record 2, is left without a polygon.
  ASSERT_EQ(step.PreProcess(items), 0);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].polygon.size(), 3u);
  EXPECT_EQ(items[1].rect_id, 43);
  EXPECT_EQ(items[1].polygon.size(), 4u);
  EXPECT_TRUE(items[2].polygon.empty());
}

TEST_F(BizRuleRoiTest, RuleToRoiStopsAtAShortRegionKeepingEarlierRecords) {
  RuleSet rules;
  rules.Add(1, kTriangle);
  rules.Add(1, kSquare);
  rules.Add(1, {{1, 2}, {3, 4}});
  std::vector<item_in_t> items = OneRecord();
  AttachToPicture(items, rules);
  BizRULETOROI step;
  // Rule 2 is the short one: the polygons of rules 0 and 1 stay written, and no record is appended
  // for it.
  EXPECT_EQ(step.PreProcess(items), -1018);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].polygon.size(), 3u);
  EXPECT_EQ(items[1].polygon.size(), 4u);
}

// Seeded rule sets of every shape through both steps: counts, missing
// regions, 0 to 57 points, coordinates anywhere in 16 bits.
TEST_F(BizRuleRoiTest, RandomRuleSets) {
  SetLevel(ALG_LOG_SILENT);
  std::mt19937 rng(2032);
  std::uniform_int_distribution<int> rule_count(0, 6);
  std::uniform_int_distribution<int> type(0, 3);
  std::uniform_int_distribution<int> point_count(0, 57);
  std::uniform_int_distribution<int> coord(-32768, 32767);
  std::uniform_int_distribution<int> size(1, 5000);
  for (int round = 0; round < 300; ++round) {
    RuleSet host;
    RuleSet alert_only;  // the panel keeps alert regions only
    const int count = rule_count(rng);
    for (int r = 0; r < count; ++r) {
      const int t = type(rng);
      // Draw 0 stands for an alert rule without a region and goes to the host's set only, so the
      // panel's set can fail only through a low point count.
      if (t == 0) {
        host.AddWithoutRegion(1);
        continue;
      }
      const int n = point_count(rng);
      Points points;
      for (int p = 0; p < n; ++p) points.emplace_back(coord(rng), coord(rng));
      // n can exceed what the region holds; Add then copies what fits and still states n, which
      // leaves it to the walk to limit the count.
      host.Add(t, points, n);
      if (t == 1) alert_only.Add(1, points, n);
    }
    const int width = size(rng);
    const int height = size(rng);
    {
      ControlActionManager panel;
      ASSERT_EQ(panel.Set(16, alert_only.List()), 0);
      std::vector<item_in_t> items = OneRecord(width, height);
      items[0].control_panel = &panel;
      BizROICROP crop;
      const int32_t result = crop.PreProcess(items);
      EXPECT_TRUE(result == 0 || result == -1018);
      // Starts at 1 because record 0 keeps its own rect. The limit has to be applied before a
      // corner is narrowed to 16 bits: x 32767 on a picture 5000 wide scales to about 159,995.
      for (size_t i = 1; i < items.size(); ++i) {
        EXPECT_GE(items[i].rect.ul.x, 0);
        EXPECT_GE(items[i].rect.ul.y, 0);
        EXPECT_LE(items[i].rect.lr.x, width - 1);
        EXPECT_LE(items[i].rect.lr.y, height - 1);
      }
    }
    std::vector<item_in_t> items = OneRecord(width, height);
    items[0].control_panel = nullptr;
    AttachToPicture(items, host);
    BizRULETOROI to_roi;
    const int32_t result = to_roi.PreProcess(items);
    EXPECT_TRUE(result == 0 || result == -1018);
    // A rule appends at most one record, so the list cannot pass the starting record plus count.
    EXPECT_LE(items.size(), static_cast<size_t>(count) + 1);
    for (const item_in_t& item : items) {
      EXPECT_LE(item.polygon.size(), static_cast<size_t>(QVIVS_VDS_RULE_BASE_POINT_MAX));
    }
  }
}

}  // namespace biz_rule_roi_test
