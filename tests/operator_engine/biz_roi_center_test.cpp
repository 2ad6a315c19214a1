/*
 * Exercises two steps that work on the boxes and polygons of input records: one resizes a box
 * about its centre, the other puts records into reading order. Configuration tests push JSON
 * through the fixture's Read, which calls ReadParams and captures the printed line, and then
 * compare log lines and public fields. The resize tables set those fields directly and call
 * PreProcess, so they bypass the conflict checks of ReadParams. Sort tests need no configuration
 * and follow the records by rect_id.
 */
#include "business_steps/biz_roi_center.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "biz_roi_test_box.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"

namespace biz_roi_center_test {

using Lines = std::vector<ox_test::LogLine>;

using CentreBox = biz_roi_test::Box;

item_in_t CentreItem(int width, int height, const CentreBox& b, int32_t id = 0) {
  item_in_t item;
  item.image.image_info.width = width;
  item.image.image_info.height = height;
  item.rect = biz_roi_test::RectOfBox(b);
  item.rect_id = id;
  return item;
}

CentreBox CentreRect(const item_in_t& item) { return biz_roi_test::BoxOf(item.rect); }

class BizRoiCenterTest : public ox_test::OxLogTest {
 protected:
  // Reads `json`; the printed line in *printed.
  int32_t Read(BizROIADJUSTCENTER& step, const char* json, std::string* printed) {
    rapidjson::Document doc;
    doc.Parse(json);
    EXPECT_FALSE(doc.HasParseError()) << json;
    // The capture brackets ReadParams alone and is ended right after it, as gtest allows one
    // stdout capture at a time.
    testing::internal::CaptureStdout();
    const int32_t result = step.ReadParams(doc);
    *printed = testing::internal::GetCapturedStdout();
    return result;
  }
  // Only the Error lines of the reading.
  Lines TakeErrors() {
    Lines errors;
    for (auto& line : TakeLines()) {
      if (line.first == "Error") errors.push_back(line);
    }
    return errors;
  }
};

TEST_F(BizRoiCenterTest, BothStepsAreMadeByTheirNames) {
  EXPECT_NE(CreateOperatorInstance<BizBASE>("BizROIADJUSTCENTER", nullptr), nullptr);
  EXPECT_NE(CreateOperatorInstance<BizBASE>("BizROISORT", nullptr), nullptr);
}

TEST_F(BizRoiCenterTest, NoKeysWarnsSixTimesPrintsZerosAndChangesNothing) {
  BizROIADJUSTCENTER step;
  std::string printed;
  ASSERT_EQ(Read(step, "{}", &printed), 0);
  EXPECT_EQ(printed,
            "[ROIADJUSTCENTER] fixed_w:0 fixed_h:0 diff_w:0 diff_h:0 scale_w:0.000000 "
            "scale_h:0.000000\n");
  EXPECT_EQ(TakeLines(), (Lines{{"Warning", "node name fixed_w not found!\n"},
                                {"Warning", "node name fixed_h not found!\n"},
                                {"Warning", "node name diff_w not found!\n"},
                                {"Warning", "node name diff_h not found!\n"},
                                {"Warning", "node name scale_w not found!\n"},
                                {"Warning", "node name scale_h not found!\n"}}));
  // The second box sticks out of the 640 x 480 picture and has its bottom above its top. With
  // nothing configured it must come back as it is, so clamping belongs to an actual resize.
  std::vector<item_in_t> items{CentreItem(640, 480, {200, 50, 260, 90}),
                               CentreItem(640, 480, {-5, 3, 700, 2})};
  ASSERT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(CentreRect(items[0]), (CentreBox{200, 50, 260, 90}));
  EXPECT_EQ(CentreRect(items[1]), (CentreBox{-5, 3, 700, 2}));
}

TEST_F(BizRoiCenterTest, KeysAreReadInOrderWithTheirTypes) {
  BizROIADJUSTCENTER step;
  std::string printed;
  // The keys stand in a different order from the one in which they are read. An integer is refused
  // for a float key (scale_h 1) and a number with a decimal point for an integer key (fixed_h
  // 2.0), yet the call still returns 0.
  ASSERT_EQ(
      Read(step, R"({"scale_h": 1, "scale_w": 0.5, "diff_h": 4, "fixed_w": 100, "fixed_h": 2.0})",
           &printed),
      0);
  // The line shows fixed_w 100 and scale_w 0.5 although both end up as 0: printing comes before
  // the conflict check clears the pair.
  EXPECT_EQ(printed,
            "[ROIADJUSTCENTER] fixed_w:100 fixed_h:0 diff_w:0 diff_h:4 scale_w:0.500000 "
            "scale_h:0.000000\n");
  EXPECT_EQ(TakeLines(),
            (Lines{{"Info", "param fixed_w : 100\n"},
                   {"Error", "node name fixed_h is not a int!\n"},
                   {"Warning", "node name diff_w not found!\n"},
                   {"Info", "param diff_h : 4\n"},
                   {"Info", "param scale_w : 0.500000\n"},
                   {"Error", "node name scale_h is not a float!\n"},
                   {"Error", "[ROIADJUSTCENTER] fixed_w and scale_w cannot coexist!\n"}}));
  EXPECT_EQ(step.scale_h, 0.0f);
  EXPECT_EQ(step.fixed_w, 0);
  EXPECT_EQ(step.scale_w, 0.0f);
  EXPECT_EQ(step.diff_h, 4);
}

// Any JSON at all: keys of the wrong form or out of range leave the
// fields as they are; a configuration that is no object reads as empty.
TEST_F(BizRoiCenterTest, ReadParamsTakeAnyJson) {
  // 4294967296 is 2^32 and -2147483649 lies one below the int32_t minimum; 1e39 exceeds the range
  // of a float, about 3.4e38. Such values must neither wrap nor fail the call.
  const char* const cases[] = {
      "null",
      "[1, 2]",
      "\"fixed_w\"",
      R"({"fixed_w": 4294967296, "fixed_h": -2147483649, "diff_w": 1.5, "diff_h": null})",
      R"({"scale_w": 1e39, "scale_h": -1e39, "fixed_w": [100], "diff_h": {"x": 1}})",
      R"({"scale_w": true, "scale_h": "0.5", "fixed_h": false})",
  };
  for (const char* json : cases) {
    BizROIADJUSTCENTER step;
    std::string printed;
    EXPECT_EQ(Read(step, json, &printed), 0) << json;
    EXPECT_EQ(printed,
              "[ROIADJUSTCENTER] fixed_w:0 fixed_h:0 diff_w:0 diff_h:0 scale_w:0.000000 "
              "scale_h:0.000000\n")
        << json;
  }
}

TEST_F(BizRoiCenterTest, ConflictTable) {
  // Expected state after reading, with the fields in the order of the printed line. A fixed/diff
  // pair on one axis clears both fields and returns -1. A scale paired with fixed or diff also
  // clears both, but returns 0.
  struct Case {
    const char* json;
    int32_t result;
    int32_t fixed_w, fixed_h, diff_w, diff_h;
    float scale_w, scale_h;
    std::vector<std::string> errors;
  };
  const std::string prefix = "[ROIADJUSTCENTER] ";
  // The third row stops at the width pair, so fixed_h 8 and diff_h 2 survive and one error is
  // logged. Scale conflicts do not stop the reading: with both axes in conflict, both errors
  // appear. A scale of 0.0 counts as not set, so fixed_w 10 stays. A negative scale logs the range
  // error but clears nothing; -1e-7 is close enough to zero to pass without an error, -1e-3 is
  // not.
  const Case cases[] = {
      {R"({"fixed_w": 10, "diff_w": 4})", -1, 0, 0, 0, 0, 0, 0, {"fixed_w and diff_w"}},
      {R"({"fixed_h": 10, "diff_h": 4})", -1, 0, 0, 0, 0, 0, 0, {"fixed_h and diff_h"}},
      {R"({"fixed_w": 10, "diff_w": 4, "fixed_h": 8, "diff_h": 2})",
       -1,
       0,
       8,
       0,
       2,
       0,
       0,
       {"fixed_w and diff_w"}},
      {R"({"fixed_w": 10, "scale_w": 0.5})", 0, 0, 0, 0, 0, 0, 0, {"fixed_w and scale_w"}},
      {R"({"fixed_h": 10, "scale_h": 0.5})", 0, 0, 0, 0, 0, 0, 0, {"fixed_h and scale_h"}},
      {R"({"diff_w": 10, "scale_w": 0.5})", 0, 0, 0, 0, 0, 0, 0, {"diff_w and scale_w"}},
      {R"({"diff_h": 10, "scale_h": 0.5})", 0, 0, 0, 0, 0, 0, 0, {"diff_h and scale_h"}},
      {R"({"fixed_w": 10, "diff_h": 3, "scale_w": 0.5, "scale_h": 0.5})",
       0,
       0,
       0,
       0,
       0,
       0,
       0,
       {"fixed_w and scale_w", "diff_h and scale_h"}},
      {R"({"fixed_w": 10, "diff_h": 3, "scale_w": 0.0, "scale_h": 0.5})",
       0,
       10,
       0,
       0,
       0,
       0,
       0,
       {"diff_h and scale_h"}},
      {R"({"scale_w": -0.5, "fixed_w": 10})",
       0,
       10,
       0,
       0,
       0,
       -0.5f,
       0,
       {"scale_w or scale_h cannot be less than 0!\n"}},
      {R"({"scale_h": -1e-3, "diff_h": 6})",
       0,
       0,
       0,
       0,
       6,
       0,
       -1e-3f,
       {"scale_w or scale_h cannot be less than 0!\n"}},
      {R"({"scale_h": -1e-7, "diff_h": 6})", 0, 0, 0, 0, 6, 0, -1e-7f, {}},
  };
  for (const Case& c : cases) {
    BizROIADJUSTCENTER step;
    std::string printed;
    EXPECT_EQ(Read(step, c.json, &printed), c.result) << c.json;
    EXPECT_EQ(step.fixed_w, c.fixed_w) << c.json;
    EXPECT_EQ(step.fixed_h, c.fixed_h) << c.json;
    EXPECT_EQ(step.diff_w, c.diff_w) << c.json;
    EXPECT_EQ(step.diff_h, c.diff_h) << c.json;
    EXPECT_EQ(step.scale_w, c.scale_w) << c.json;
    EXPECT_EQ(step.scale_h, c.scale_h) << c.json;
    Lines expected;
    for (const std::string& e : c.errors) {
      // An entry ending in a newline is a whole message; the others name a pair and get the common
      // ending.
      const bool full = e.back() == '\n';
      expected.emplace_back("Error", prefix + e + (full ? "" : " cannot coexist!\n"));
    }
    EXPECT_EQ(TakeErrors(), expected) << c.json;
  }
}

TEST_F(BizRoiCenterTest, ResizeTable) {
  // The box 200..260 has centre 230 and width 60. A fixed width of 100 gives half 50, so 180..280;
  // 101 halves to 50 as well. A difference of 20 gives width 80 and 190..270. A scale multiplies
  // the full width to give the half, so 0.5 keeps 30 and 1.0 gives 60, or 170..290.
  struct Case {
    const char* label;
    int32_t fixed_w, fixed_h, diff_w, diff_h;
    float scale_w, scale_h;
    int width, height;
    CentreBox in, out;
  };
  const CentreBox box = {200, 50, 260, 90};
  // Cutting at an edge does not shift the box: 0..20 has centre 10, so a width of 100 would be
  // -40..60 and becomes 0..60. At the right, 620..639 has centre 629, and 579..679 ends at 639. A
  // half size of 0, as 1 / 2 gives, means no change.
  const Case cases[] = {
      {"fixed width", 100, 0, 0, 0, 0, 0, 640, 480, box, {180, 50, 280, 90}},
      {"fixed width at the left edge",
       100,
       0,
       0,
       0,
       0,
       0,
       640,
       480,
       {0, 0, 20, 20},
       {0, 0, 60, 20}},
      {"fixed width at the right edge",
       100,
       0,
       0,
       0,
       0,
       0,
       640,
       480,
       {620, 0, 639, 10},
       {579, 0, 639, 10}},
      {"fixed odd width", 101, 0, 0, 0, 0, 0, 640, 480, box, {180, 50, 280, 90}},
      {"fixed height", 0, 100, 0, 0, 0, 0, 640, 480, box, {200, 20, 260, 120}},
      {"width difference", 0, 0, 20, 0, 0, 0, 640, 480, box, {190, 50, 270, 90}},
      {"height difference", 0, 0, 0, -20, 0, 0, 640, 480, box, {200, 60, 260, 80}},
      {"scale 0.5 keeps the width", 0, 0, 0, 0, 0.5f, 0, 640, 480, box, box},
      {"scale 1 doubles the width", 0, 0, 0, 0, 1.0f, 0, 640, 480, box, {170, 50, 290, 90}},
      {"half size 0 keeps the corners", 1, 0, 0, 0, 0, 0, 640, 480, box, box},
      // Sizes beyond 16 bits saturate instead of wrapping.
      {"large scale fills the picture", 0, 0, 0, 0, 0, 1000.0f, 640, 480, box, {200, 0, 260, 479}},
      {"wide picture saturates the corner",
       0,
       0,
       0,
       0,
       1000.0f,
       0,
       100000,
       480,
       box,
       {0, 50, 32767, 90}},
      {"huge difference", 0, 0, 2147483647, 0, 0, 0, 640, 480, box, {0, 50, 639, 90}},
  };
  for (const Case& c : cases) {
    BizROIADJUSTCENTER step;
    step.fixed_w = c.fixed_w;
    step.fixed_h = c.fixed_h;
    step.diff_w = c.diff_w;
    step.diff_h = c.diff_h;
    step.scale_w = c.scale_w;
    step.scale_h = c.scale_h;
    std::vector<item_in_t> items{CentreItem(c.width, c.height, c.in)};
    ASSERT_EQ(step.PreProcess(items), 0);
    EXPECT_EQ(CentreRect(items[0]), c.out) << c.label;
  }
}

TEST_F(BizRoiCenterTest, RandomResizesStayInsideThePicture) {
  std::mt19937 rng(2031);
  // Corners span the whole int16_t range, while picture sizes go up to 70000, past what a corner
  // can hold.
  std::uniform_int_distribution<int> coord(-32768, 32767);
  std::uniform_int_distribution<int> size(1, 70000);
  std::uniform_int_distribution<int32_t> amount(-2147483647 - 1, 2147483647);
  std::uniform_real_distribution<float> scale(-1.0f, 1e6f);
  for (int round = 0; round < 2000; ++round) {
    BizROIADJUSTCENTER step;
    // One of fixed_w, diff_h and scale_w is drawn per round, and scale_h in each round. When
    // diff_h is drawn the two compete for the height, a mix that ReadParams would clear for a
    // positive scale_h.
    const int pick = round % 3;
    step.fixed_w = pick == 0 ? amount(rng) : 0;
    step.diff_h = pick == 1 ? amount(rng) : 0;
    step.scale_w = pick == 2 ? scale(rng) : 0.0f;
    step.scale_h = scale(rng);
    const int width = size(rng);
    const int height = size(rng);
    const CentreBox in = {coord(rng), coord(rng), coord(rng), coord(rng)};
    std::vector<item_in_t> items{CentreItem(width, height, in)};
    ASSERT_EQ(step.PreProcess(items), 0);
    const CentreBox out = CentreRect(items[0]);
    // The bounds are checked per axis and just where the axis changed: a box left alone keeps its
    // random corners, which may lie outside the picture.
    if (out.x0 != in.x0 || out.x1 != in.x1) {
      EXPECT_GE(out.x0, 0);
      EXPECT_LE(out.x1, width - 1);
    }
    if (out.y0 != in.y0 || out.y1 != in.y1) {
      EXPECT_GE(out.y0, 0);
      EXPECT_LE(out.y1, height - 1);
    }
  }
}

// --- reading order ---

item_in_t Quad(int32_t id, float x0, float y0, float x1, float y1) {
  item_in_t item;
  item.rect_id = id;
  item.polygon = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  return item;
}

std::vector<int32_t> SortIds(const std::vector<item_in_t>& items) {
  std::vector<int32_t> ids;
  for (const auto& item : items) ids.push_back(item.rect_id);
  return ids;
}

TEST_F(BizRoiCenterTest, SortPutsRecordsInReadingOrder) {
  std::vector<item_in_t> items;
  items.push_back(Quad(5, 300, 400, 340, 420));   // centre (320, 410)
  items.push_back(Quad(3, 500, 100, 540, 120));   // (520, 110)
  // Kept as fractions, the centre would be 20.2, behind record 2; cutting the bounds to whole
  // numbers makes the two tie on y.
  items.push_back(Quad(1, 10, 9.9f, 30, 30.5f));  // bounds 9 .. 30: cy 19
  items.push_back(Quad(2, 400, 18, 420, 20));     // cy 19, cx 410
  items.push_back(Quad(4, 100, 100, 140, 120));   // (120, 110)
  // Points after the first four do not count.
  items.back().polygon.push_back({10000.0f, 10000.0f});
  items.push_back(Quad(6, 0, 0, 0, 0));  // reordered with its neighbours
  items.back().polygon = {{1000, 900}, {1000, 950}, {990, 910}, {1010, 940}};
  BizROISORT step;
  ASSERT_EQ(step.PreProcess(items), 0);
  // Order is by centre y, then centre x: 1 and 2 share 19, and 3 and 4 share 110, so 4 with x 120
  // comes before 3 with 520.
  EXPECT_EQ(SortIds(items), (std::vector<int32_t>{1, 2, 4, 3, 5, 6}));
  EXPECT_EQ(items[2].polygon.size(), 5u);  // records move whole
}

TEST_F(BizRoiCenterTest, SortTakesTheRectOfRecordsWithFewerThanFourPoints) {
  std::vector<item_in_t> items;
  // Three points high up, but the record's box lies low.
  items.push_back(CentreItem(640, 480, {0, 400, 20, 420}, 1));
  // Used for sorting, these points would give a centre y of 5 and put record 1 first; its rect
  // gives 410 and third place.
  items.back().polygon = {{0, 0}, {10, 0}, {10, 10}};
  items.push_back(Quad(2, 0, 100, 20, 120));
  items.push_back(CentreItem(640, 480, {0, 300, 20, 310}, 3));  // no points
  // The midpoint is the same with the corners swapped, (520 + 500) / 2 = 510, so the record still
  // sorts last.
  items.push_back(CentreItem(640, 480, {20, 520, 0, 500}, 4));  // corners swapped
  BizROISORT step;
  ASSERT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(SortIds(items), (std::vector<int32_t>{2, 3, 1, 4}));
}

TEST_F(BizRoiCenterTest, SortOfNoneOrOneRecordChangesNothing) {
  BizROISORT step;
  std::vector<item_in_t> items;
  EXPECT_EQ(step.PreProcess(items), 0);
  items.push_back(Quad(7, 1, 2, 3, 4));
  EXPECT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(SortIds(items), (std::vector<int32_t>{7}));
}

}  // namespace biz_roi_center_test
