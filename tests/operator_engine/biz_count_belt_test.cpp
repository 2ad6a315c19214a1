/*
 * Drives two steps with hand-built input and checks the changed records, the return codes and the
 * log. BizSALMONCOUNT gets its attr_value through ReadStepJson, then rewrites the integer
 * attributes of classification records in place, so CountRecord both builds the input and reads
 * the result back. BizBELTOPTICALFLOW works earlier, on input items, and adds points to their
 * polygon. Log lines pile up until TakeLines collects them, so a check covers what was logged
 * since the previous one.
 */
#include "business_steps/biz_count_belt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "biz_oc_records.h"
#include "biz_step_json.h"
#include "ox_test_fixture.h"

namespace biz_count_belt_test {

using Lines = std::vector<ox_test::LogLine>;
using Counted = std::vector<std::pair<int32_t, float>>;  // (value, confidence)

// A classification record whose objects carry one integer attribute each.
struct CountRecord {
  // The attribute's confidence is written after creation through the untyped pointer, so the cast
  // must match the type that Integer makes.
  explicit CountRecord(const Counted& objects) {
    for (const auto& o : objects) {
      void* a = oc.Integer(85, o.first);
      static_cast<qvpipe_attr_sint32_t*>(a)->confidence = o.second;
      oc.Add({a});
    }
  }
  // Objects without a leading integer attribute are left out, so the result can be shorter than
  // the object list.
  Counted Values() const {
    Counted out;
    for (const auto& o : oc.objects_) {
      if (o.attr_array == nullptr ||
          QVIVS_STRUCT_TYPE(o.attr_array[0]) != QVPIPE_ATTR_TYPE_SINT32) {
        continue;
      }
      const auto* a = static_cast<const qvpipe_attr_sint32_t*>(o.attr_array[0]);
      out.emplace_back(a->value, a->confidence);
    }
    return out;
  }
  biz_test::OcRecord oc;
};

class BizCountBeltTest : public ox_test::OxLogTest {};

TEST_F(BizCountBeltTest, CountFusion) {
  const Lines no_map = {{"Warning", "not set coarse type map or map array is too short 0!\n"}};
  // The expected counts fit a confidence-weighted mean, cut to an integer, with the mean
  // confidence beside it: (3 * 0.5 + 5 * 1.5) / 2 = 4.5 gives 4, at (0.5 + 1.5) / 2 = 1.0. A
  // mapped value of -1 takes the count from the confidence itself: 3.9 and the mapped 7, equally
  // weighted, give 5. A value past the map's end stands for itself and logs a Warning: (5 * 0.5 +
  // 2 * 0.5) / 1 = 3.5 gives 3.
  const struct {
    const char* json;
    Counted objects;
    int32_t count;
    float confidence;
    Lines lines;
  } cases[] = {
      {R"({"attr_value": -1})", {{-1, 12.7f}, {-1, 9.2f}}, 10, 1.0f, {no_map[0], no_map[0]}},
      {R"({"attr_value": [0, 1, 2, 3, 4, 5]})", {{3, 0.5f}, {5, 1.5f}}, 4, 1.0f, {}},
      {R"({"attr_value": [0, 1, 2, 3, 4, 5]})", {{3, 0.0f}, {5, 0.0f}}, 0, 0.0f, {}},
      {R"({"attr_value": [7, -1]})", {{1, 3.9f}, {0, 1.0f}}, 5, 1.0f, {}},
      {R"({"attr_value": 6})", {{1, 0.25f}, {-9, 0.75f}}, 6, 0.5f, {}},
      {R"({"attr_value": [2]})",
       {{5, 0.5f}, {0, 0.5f}},
       3,
       0.5f,
       {{"Warning", "not set coarse type map or map array is too short 1!\n"}}},
      {"{}", {}, 0, 0.0f, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    BizSALMONCOUNT step;
    ASSERT_EQ(biz_test::ReadStepJson(step, c.json), 0);
    CountRecord record(c.objects);
    std::vector<void*> outputs{record.oc.Finish()};
    ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    // The fused pair is written to each object of the record, hence as many copies as there were
    // objects.
    EXPECT_EQ(record.Values(), Counted(c.objects.size(), {c.count, c.confidence}));
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

// Each classification record is one frame's: its objects' counts fuse into
// its own count, not with another frame's.
TEST_F(BizCountBeltTest, CountFusesEachRecordAloneAndSkipsObjectsWithoutAttributes) {
  BizSALMONCOUNT step;
  ASSERT_EQ(biz_test::ReadStepJson(step, R"({"attr_value": [0, 1, 2, 3, 4, 5, 6, 7, 8]})"), 0);
  CountRecord first({{2, 1.0f}});
  first.oc.Add({});  // no attributes
  CountRecord second({{8, 1.0f}});
  second.oc.Add({second.oc.String("x")});  // no integer attribute
  // The null output between the two records must be passed over without ending the loop; fusing
  // across records would give 5 instead of 2 and 8.
  std::vector<void*> outputs{first.oc.Finish(), nullptr, second.oc.Finish()};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(first.Values(), (Counted{{2, 1.0f}}));
  EXPECT_EQ(second.Values(), (Counted{{8, 1.0f}}));
  // The string attribute must not be overwritten as if it were an integer; its length is still
  // that of "x".
  EXPECT_EQ(static_cast<qvpipe_attr_string_t*>(second.oc.objects_[1].attr_array[0])->length, 1);
}

TEST_F(BizCountBeltTest, CountReadParams) {
  // An array is refused as a whole when one element is not an integer, while an absent key is
  // accepted silently.
  const struct {
    const char* json;
    int32_t ret;
  } cases[] = {{R"({"attr_value": "x"})", -1}, {R"({"attr_value": [1, 2.5]})", -1},
               {R"({"attr_value": {}})", -1},  {R"({"attr_value": [1, 2]})", 0},
               {R"({"attr_value": 3})", 0},    {"{}", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    BizSALMONCOUNT step;
    EXPECT_EQ(biz_test::ReadStepJson(step, c.json), c.ret);
    EXPECT_EQ(TakeLines(),
              c.ret == 0 ? Lines{} : (Lines{{"Error", "Invalid attr_value format!\n"}}));
  }
}

TEST_F(BizCountBeltTest, CountSurvivesAnyConfidence) {
  std::mt19937 rng(3455);
  // 3e9 lies beyond the int32_t range, and a NaN or infinity has no integer value, so a plain
  // conversion to a count would be undefined. The test asks for a normal return and does not check
  // the counts.
  const float odd[] = {std::nanf(""), INFINITY, -INFINITY, 3e9f, -3e9f, 0.0f, -1.0f, 0.5f};
  SetLevel(0);
  for (int round = 0; round < 200; ++round) {
    BizSALMONCOUNT step;
    const char* json = round % 3 == 0   ? R"({"attr_value": -1})"
                       : round % 3 == 1 ? R"({"attr_value": [-1, 3, -1, 7]})"
                                        : R"({"attr_value": 2})";
    ASSERT_EQ(biz_test::ReadStepJson(step, json), 0);
    Counted objects;
    // Zero to four objects, so empty records occur too; the values run from -2 to 4, which goes
    // past both ends of the four-element map.
    for (uint32_t k = rng() % 5; k > 0; --k) {
      objects.emplace_back(static_cast<int32_t>(rng() % 7) - 2, odd[rng() % 8]);
    }
    CountRecord record(objects);
    std::vector<void*> outputs{record.oc.Finish()};
    EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  }
}

TEST_F(BizCountBeltTest, BeltLine) {
  BizBELTOPTICALFLOW step;
  std::vector<item_in_t> items(3);
  items[0].image.image_info.width = 1920;
  items[0].image.image_info.height = 1080;
  items[0].rect = qvivs_image_rect_t{{480, 100}, {1440, 540}};
  // A point already in the polygon stays in front; the line's two ends are appended at indexes 1
  // and 2.
  items[0].polygon.push_back(item_point_f_t{1.0f, 2.0f});
  items[1].image.image_info.width = 1024;
  items[1].image.image_info.height = 0;
  items[2].image.image_info.width = 0;
  items[2].image.image_info.height = 720;
  ASSERT_EQ(step.PreProcess(items), 0);
  ASSERT_EQ(items[0].polygon.size(), 3u);
  // The x values are the box sides scaled by 1024 / 1920: 480 gives 256 and 1440 gives 768. The
  // lower side scales to 540 * 1024 / 1080 = 512, and the two y values lie 200 and 100 above it in
  // the picture.
  EXPECT_EQ(items[0].polygon[1].x, 256.0f);
  EXPECT_EQ(items[0].polygon[1].y, 312.0f);
  EXPECT_EQ(items[0].polygon[2].x, 768.0f);
  EXPECT_EQ(items[0].polygon[2].y, 412.0f);
  // A zero width or height leaves the polygon empty with a Warning, yet PreProcess still returns 0
  // for the batch.
  EXPECT_TRUE(items[1].polygon.empty());
  EXPECT_TRUE(items[2].polygon.empty());
  EXPECT_EQ(TakeLines(),
            (Lines{{"Warning", "[BizBELTOPTICALFLOW] picture size 1024x0, no line!\n"},
                   {"Warning", "[BizBELTOPTICALFLOW] picture size 0x720, no line!\n"}}));
}

}  // namespace biz_count_belt_test
