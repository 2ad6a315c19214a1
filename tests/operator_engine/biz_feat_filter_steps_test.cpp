/*
 * Checks four steps that filter input items or rescale feature maps. BizAISCFEFILTER and
 * BizCHARFILTERGESEA change the item list in PreProcess, so their tests compare the rect ids that
 * are left. BizCLIPGLFEATSPLIT and BizL2NORM change the maps of oc_result in PostProcess, and
 * their tests compare the float values. Small builders make the JSON, the maps and the character
 * records; the items point into the storage of their CharRecords, which has to outlive them.
 */
#include "business_steps/biz_feat_filter_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "control_actions/control_action_manager.h"
#include "feat_scene_fixture.h"
#include "ox_test_fixture.h"
#include "rapidjson/document.h"
#include "records/qvivs_region_cfg.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_output_records.h"

namespace biz_feat_filter_steps_test {

using Lines = std::vector<ox_test::LogLine>;

// The parser copies strings into the document, so `text` may be a temporary, as it is in
// ConfigureCharFilter.
rapidjson::Document FeatJson(const char* text) {
  rapidjson::Document doc;
  doc.Parse(text);
  return doc;
}

// The array deleter is needed because a shared_ptr<float> would otherwise free the block with
// plain delete.
std::shared_ptr<float> FeatData(const std::vector<float>& values) {
  std::shared_ptr<float> data(new float[values.size()], std::default_delete<float[]>());
  std::copy(values.begin(), values.end(), data.get());
  return data;
}

// Reads c * h * w floats, so the sizes in the map must not exceed its buffer. A step that shrinks
// a map has to lower c as well, or this would read past the new data.
std::vector<float> FeatValues(const item_feat_t& map) {
  const size_t n = static_cast<size_t>(map.c) * map.h * map.w;
  return std::vector<float>(map.data.get(), map.data.get() + n);
}

// Gives the entry a classification result even when `maps` is empty. That differs from a
// default-built entry, and the tests use both.
item_alg_t FeatEntry(std::vector<item_feat_t> maps) {
  item_alg_t entry;
  entry.oc_result = std::make_shared<item_oc_out_t>();
  entry.oc_result->feats = std::move(maps);
  return entry;
}

class BizFeatFilterTest : public ox_test::OxLogTest {};

using feat_scene_test::SceneFrame;

TEST_F(BizFeatFilterTest, SceneFilterKeepsACopyPerMatchingEntry) {
  BizAISCFEFILTER step;
  ASSERT_EQ(0, step.ReadParams(FeatJson(R"({"clip_image_feat_type": 3})")));
  EXPECT_EQ((Lines{{"Info", "param clip_image_feat_type : 3\n"}}), TakeLines());
  // One frame passes and the others each miss for a reason of their own: sub type 2, scene 41, or
  // a first argument of 1 in place of 2. The configured 3 is compared with the sub type, while
  // scene 40 is required without being configured.
  SceneFrame keep(2, {{40, 3}});
  SceneFrame other_sub(2, {{40, 2}});
  SceneFrame other_scene(2, {{41, 3}});
  SceneFrame twice(2, {{40, 3}, {40, 3}});
  SceneFrame wrong_type(1, {{40, 3}});
  std::vector<item_in_t> items;
  items.push_back(keep.Record(1));
  items.push_back(other_sub.Record(2));
  items.push_back(other_scene.Record(3));
  items.push_back(twice.Record(4));
  items.push_back(wrong_type.Record(5));
  items.emplace_back();  // no extension
  ASSERT_EQ(0, step.PreProcess(items));
  std::vector<int32_t> ids;
  for (const item_in_t& item : items) ids.push_back(item.rect_id);
  // An item is repeated once per matching entry, so the frame with two equal entries comes out
  // twice under id 4.
  EXPECT_EQ((std::vector<int32_t>{1, 4, 4}), ids);
  const std::string l403 = "scene_type: 40 scene_sub_type: 3 \n";
  // One Debug line is written per entry looked at, matching or not. The frame built with 1 and the
  // item without extension add none, so they are dropped before their entries are read.
  EXPECT_EQ((Lines{{"Debug", l403},
                   {"Debug", "scene_type: 40 scene_sub_type: 2 \n"},
                   {"Debug", "scene_type: 41 scene_sub_type: 3 \n"},
                   {"Debug", l403},
                   {"Debug", l403}}),
            TakeLines());
}

TEST_F(BizFeatFilterTest, SceneFilterTypeDefaultsToZero) {
  BizAISCFEFILTER step;
  // The missing key costs a Warning but not the return code, and the step then lets sub type 0
  // through.
  ASSERT_EQ(0, step.ReadParams(FeatJson("{}")));
  EXPECT_EQ((Lines{{"Warning", "node name clip_image_feat_type not found!\n"}}), TakeLines());
  SceneFrame zero(2, {{40, 0}});
  std::vector<item_in_t> items;
  items.push_back(zero.Record(7));
  ASSERT_EQ(0, step.PreProcess(items));
  EXPECT_EQ(1u, items.size());
}

TEST_F(BizFeatFilterTest, GlobalFeatureIsTheFirstPlaneAtUnitLength) {
  BizCLIPGLFEATSPLIT step;
  ASSERT_EQ(0, step.ReadParams(FeatJson(R"({"need_split_feat": 1})")));
  std::vector<item_alg_t> results;
  // The first plane 1, 2, 2, 4 has length sqrt(1 + 4 + 4 + 16) = 5, which gives 0.2, 0.4, 0.4,
  // 0.8. The 9s belong to the planes that are dropped, and the second map must come through
  // unchanged.
  results.push_back(FeatEntry(
      {{3, 1, 4, FeatData({1, 2, 2, 4, 9, 9, 9, 9, 9, 9, 9, 9})}, {1, 1, 2, FeatData({5, 5})}}));
  results.push_back(FeatEntry({{2, 1, 2, FeatData({0, 0, 3, 4})}}));
  // An entry without maps and an entry without a result must both be passed over.
  results.push_back(FeatEntry({}));
  results.emplace_back();
  // Holding the old buffer keeps its address in use, so the later pointer comparison proves that
  // the step allocated a new one instead of writing into shared data.
  const std::shared_ptr<float> old = results[0].oc_result->feats[0].data;
  ASSERT_EQ(0, step.PostProcess(results));
  const item_feat_t& map = results[0].oc_result->feats[0];
  EXPECT_EQ(1, map.c);
  EXPECT_EQ(1, map.h);
  EXPECT_EQ(4, map.w);
  EXPECT_NE(old.get(), map.data.get());
  EXPECT_EQ((std::vector<float>{0.2f, 0.4f, 0.4f, 0.8f}), FeatValues(map));
  EXPECT_EQ((std::vector<float>{5, 5}), FeatValues(results[0].oc_result->feats[1]));
  // A zero plane stays a zero plane rather than non-numbers.
  EXPECT_EQ((std::vector<float>{0, 0}), FeatValues(results[1].oc_result->feats[0]));
}

TEST_F(BizFeatFilterTest, GlobalFeatureSplitOffLeavesMaps) {
  BizCLIPGLFEATSPLIT step;
  // With the switch at 0 both planes survive unscaled; a split would leave one channel.
  ASSERT_EQ(0, step.ReadParams(FeatJson(R"({"need_split_feat": 0})")));
  std::vector<item_alg_t> results;
  results.push_back(FeatEntry({{2, 1, 1, FeatData({3, 4})}}));
  ASSERT_EQ(0, step.PostProcess(results));
  EXPECT_EQ(2, results[0].oc_result->feats[0].c);
  EXPECT_EQ((std::vector<float>{3, 4}), FeatValues(results[0].oc_result->feats[0]));
}

TEST_F(BizFeatFilterTest, L2NormIsPerPositionAcrossChannels) {
  BizL2NORM step;
  std::vector<item_alg_t> results;
  // 2 channels x 1 x 2 positions: (3, 4) and (0, 0); a second 2 x 1 x 1 map.
  results.push_back(FeatEntry({{2, 1, 2, FeatData({3, 0, 4, 0})}, {2, 1, 1, FeatData({3, 4})}}));
  results.emplace_back();
  ASSERT_EQ(0, step.PostProcess(results));
  // Planes are stored one after another, so position 0 reads 3 and 4, of length 5, and position 1
  // reads two zeros that must stay zeros. Unlike the split step, this one treats the second map
  // too.
  EXPECT_EQ((std::vector<float>{0.6f, 0, 0.8f, 0}), FeatValues(results[0].oc_result->feats[0]));
  EXPECT_EQ((std::vector<float>{0.6f, 0.8f}), FeatValues(results[0].oc_result->feats[1]));
}

TEST_F(BizFeatFilterTest, L2NormOfRandomMapsGivesUnitVectors) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-5.0f, 5.0f);
  for (int round = 0; round < 50; ++round) {
    // Sizes start at 1, so single-channel and single-position maps are drawn as well; the fixed
    // seed keeps the rounds repeatable.
    const int32_t c = 1 + static_cast<int32_t>(rng() % 16);
    const int32_t h = 1 + static_cast<int32_t>(rng() % 6);
    const int32_t w = 1 + static_cast<int32_t>(rng() % 6);
    std::vector<float> values(static_cast<size_t>(c * h * w));
    for (float& v : values) v = value(rng);
    std::vector<item_alg_t> results;
    results.push_back(FeatEntry({{c, h, w, FeatData(values)}}));
    BizL2NORM step;
    ASSERT_EQ(0, step.PostProcess(results));
    const std::vector<float> out = FeatValues(results[0].oc_result->feats[0]);
    for (int32_t pos = 0; pos < h * w; ++pos) {
      double sum = 0;
      // Channel k of a position lies k * h * w floats further on, so this sums the squares across
      // channels and not along a plane.
      for (int32_t k = 0; k < c; ++k) sum += out[k * h * w + pos] * out[k * h * w + pos];
      ASSERT_NEAR(1.0, sum, 1e-4);
    }
  }
}

// Character records on one panel, each with a source object whose first
// attribute is `text` (null: no attribute at all).
class CharRecords {
 public:
  // Without a region the panel is left unset, which is the case of a missing rule. With one, the
  // square spans 0 to 99 on both axes, the same pixels as the 100 x 100 picture given to the
  // items.
  explicit CharRecords(bool with_region) {
    if (!with_region) return;
    std::memset(&region_, 0, sizeof(region_));
    region_.point_num = 4;
    region_.points[0] = {0, 0};
    region_.points[1] = {99, 0};
    region_.points[2] = {99, 99};
    region_.points[3] = {0, 99};
    qvivs_region_cfg_t cfg;
    std::memset(&cfg, 0, sizeof(cfg));
    // The configuration is a local, but the region it points to is a member. It is declared before
    // the panel and therefore destroyed after it.
    cfg.region_item = &region_;
    cfg.region_num = 1;
    panel_.Set(9, &cfg);
  }
  // `length` below 0: the text's own length.
  void Add(int32_t id, int16_t x0, int16_t y0, int16_t x1, int16_t y1, const char* text,
           int32_t length = -1) {
    auto object = std::make_shared<qvpipe_od_object_t>();
    std::memset(object.get(), 0, sizeof(*object));
    auto attr = std::make_shared<qvpipe_attr_string_t>();
    std::memset(attr.get(), 0, sizeof(*attr));
    attr->struct_type = QVPIPE_ATTR_TYPE_STRING;
    auto bytes = std::make_shared<std::string>(text == nullptr ? "" : text);
    attr->text = &(*bytes)[0];
    // An explicit length can be shorter than the text, which shows whether a step goes by the
    // length or by the terminating zero.
    attr->length = length >= 0 ? length : static_cast<int32_t>(bytes->size());
    auto slots = std::make_shared<std::vector<void*>>(1, attr.get());
    // With a null text the zeroed object keeps a null attribute array and a count of 0, although
    // the unused attribute is still built.
    if (text != nullptr) {
      object->attr_array = slots->data();
      object->attr_num = 1;
    }
    // The object, its attribute, the text bytes and the slot array refer to one another by raw
    // pointer. Keeping a shared owner of each here is what keeps item.src_object usable after Add
    // returns.
    keep_.push_back(object);
    keep_.push_back(attr);
    keep_.push_back(bytes);
    keep_.push_back(slots);
    item_in_t item;
    item.rect_id = id;
    item.control_panel = &panel_;
    item.image.image_info.width = 100;
    item.image.image_info.height = 100;
    item.rect = {{x0, y0}, {x1, y1}};
    item.src_object = object.get();
    items.push_back(item);
  }
  std::vector<int32_t> Ids() const {
    std::vector<int32_t> ids;
    for (const item_in_t& item : items) ids.push_back(item.rect_id);
    return ids;
  }

  std::vector<item_in_t> items;

 private:
  RegionItem region_;
  ControlActionManager panel_;
  std::vector<std::shared_ptr<void>> keep_;
};

// A failed read is recorded without stopping the test, since the check is an EXPECT.
void ConfigureCharFilter(BizCHARFILTERGESEA& step, int32_t mode, int32_t padsize) {
  const std::string text = "{\"charmodel_type\": " + std::to_string(mode) +
                           ", \"padsize\": " + std::to_string(padsize) + "}";
  EXPECT_EQ(0, step.ReadParams(FeatJson(text.c_str())));
}

TEST_F(BizFeatFilterTest, CharFilterNoticesAbsentKeysOnStandardOutput) {
  BizCHARFILTERGESEA step;
  testing::internal::CaptureStdout();
  // The notice goes to standard output and not to the log, hence the capture. A padsize of the
  // wrong type is not reported there and does not fail the read.
  EXPECT_EQ(0, step.ReadParams(FeatJson(R"({"padsize": "x"})")));
  EXPECT_EQ("Param have no type charmodel_type!!\n", testing::internal::GetCapturedStdout());
  // Defaults: mode -1 removes everything with a Warning.
  CharRecords records(true);
  records.Add(1, 10, 10, 19, 19, "abcd");
  // Drops whatever was logged so far, so that the next check sees the lines of PreProcess alone.
  TakeLines();
  ASSERT_EQ(0, step.PreProcess(records.items));
  EXPECT_TRUE(records.items.empty());
  EXPECT_EQ((Lines{{"Warning", "Invalid coarse_type  format!\n"}}), TakeLines());
}

TEST_F(BizFeatFilterTest, CharFilterByRegionAndText) {
  struct Case {
    int32_t mode;
    std::vector<int32_t> left;
  };
  // Texts by id: 1 "+a", 2 "xs", 3 "-ab", 4 "-abc", 5 "abcd", 6 "s" (one
  // byte of "ss"), 7 no attribute, 8 "abcd" at ratio 0.25.
  const std::vector<Case> cases = {{1, {3, 4, 5, 6, 7}}, {2, {3}}, {3, {4, 5}}};
  // PreProcess removes items from the list it is given, so the records are built afresh for each
  // mode.
  for (const Case& c : cases) {
    BizCHARFILTERGESEA step;
    ConfigureCharFilter(step, c.mode, 0);
    CharRecords records(true);
    records.Add(1, 10, 10, 19, 19, "+a");
    records.Add(2, 10, 10, 19, 19, "xs");
    records.Add(3, 10, 10, 19, 19, "-ab");
    records.Add(4, 10, 10, 19, 19, "-abc");
    records.Add(5, 10, 10, 19, 19, "abcd");
    records.Add(6, 10, 10, 19, 19, "ss", 1);
    records.Add(7, 10, 10, 19, 19, nullptr);
    // Ids 8 and 9 repeat texts that mode 3 keeps as ids 4 and 5, so there the region alone removes
    // them: the overlap is 50 x 50 of 100 x 100 pixels, a ratio of 0.25.
    records.Add(8, 50, 50, 149, 149, "-abc");
    records.Add(9, 50, 50, 149, 149, "abcd");
    TakeLines();
    ASSERT_EQ(0, step.PreProcess(records.items)) << c.mode;
    EXPECT_EQ(c.left, records.Ids()) << c.mode;
    EXPECT_TRUE(TakeLines().empty());
  }
}

TEST_F(BizFeatFilterTest, CharFilterRatioBoundary) {
  // Region (0, 0, 99, 99); the ratio counts (w + 1) x (h + 1) of the
  // overlap and must exceed 0.4.
  BizCHARFILTERGESEA step;
  // Mode 3 accepts the text "abcd" and the padding is 0, so the ratio decides what stays.
  ConfigureCharFilter(step, 3, 0);
  CharRecords records(true);
  records.Add(1, 0, 0, 9, 24, "abcd");    // ratio 1
  records.Add(2, 99, 0, 108, 9, "abcd");  // w = 0
  records.Add(3, 60, 0, 149, 9, "abcd");  // 40 x 10 / 900 = 0.444
  records.Add(4, 65, 0, 149, 9, "abcd");  // 35 x 10 / 850 = 0.41
  records.Add(5, 69, 0, 148, 9, "abcd");  // 31 x 10 / 800 = 0.3875
  ASSERT_EQ(0, step.PreProcess(records.items));
  // Ids 4 and 5 close in on the limit from both sides, with 350 / 850 = 0.41 kept and 310 / 800 =
  // 0.3875 removed.
  EXPECT_EQ((std::vector<int32_t>{1, 3, 4}), records.Ids());
}

TEST_F(BizFeatFilterTest, CharFilterPadsInsideThePicture) {
  BizCHARFILTERGESEA step;
  ConfigureCharFilter(step, 3, 5);
  CharRecords records(true);
  records.Add(1, 2, 2, 97, 97, "abcd");
  records.Add(2, 10, 20, 30, 40, "abcd");
  ASSERT_EQ(0, step.PreProcess(records.items));
  ASSERT_EQ(2u, records.items.size());
  const qvivs_image_rect_t& a = records.items[0].rect;
  // Padding by 5 would give -3 and 102; both are held to the picture's first and last pixel, 0 and
  // 99.
  EXPECT_EQ((std::vector<int>{0, 0, 99, 99}), (std::vector<int>{a.ul.x, a.ul.y, a.lr.x, a.lr.y}));
  const qvivs_image_rect_t& b = records.items[1].rect;
  // Away from the border the box grows by the full 5 on each side: 10, 20, 30, 40 become 5, 15,
  // 35, 45.
  EXPECT_EQ((std::vector<int>{5, 15, 35, 45}), (std::vector<int>{b.ul.x, b.ul.y, b.lr.x, b.lr.y}));
}

TEST_F(BizFeatFilterTest, CharFilterWithoutRegionFails) {
  BizCHARFILTERGESEA step;
  ConfigureCharFilter(step, 3, 0);
  CharRecords records(false);
  records.Add(1, 10, 10, 19, 19, "abcd");
  TakeLines();
  // A missing rule fails the whole call and leaves the item list as it was, unlike an invalid
  // mode, which returns 0 and empties the list.
  EXPECT_EQ(-2, step.PreProcess(records.items));
  EXPECT_EQ(1u, records.items.size());
  EXPECT_EQ((Lines{{"Error", "[PreProcess] rule is invalid\n"}}), TakeLines());
  // With no items there is no rule to look up, so the same step succeeds.
  std::vector<item_in_t> none;
  EXPECT_EQ(0, step.PreProcess(none));
}

}  // namespace biz_feat_filter_steps_test
