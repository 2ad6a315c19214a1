/*
 * Drives BizBOXFILTER through its three entry points and compares results with tables of
 * hand-worked cases. ReadParams gets small JSON documents and is judged by return code, log lines
 * and stored fields; PostProcess gets detection boxes in a Batch; PostProcessWithQvpipe gets
 * output objects in an OdRecord. A step has to be configured through Read before it processes
 * boxes, and the table tests build a new step for each row so that settings do not carry over.
 * Seeded random tests at the end of the first two groups check that odd boxes and odd JSON leave
 * the step returning its documented codes.
 */
#include "business_steps/biz_box_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "biz_test_records.h"
#include "ox_test_fixture.h"

namespace biz_box_filter_test {

using biz_test::Batch;
using biz_test::Det;
using biz_test::OdRecord;

// The OxLogTest base supplies TakeLines, which the tests use to compare what a step logged. Both
// helpers take the step by reference, so a test can configure it once and then run it several
// times.
class BizBoxFilterTest : public ox_test::OxLogTest {
 protected:
  // ReadParams of a fresh step over `json`.
  int32_t Read(BizBOXFILTER& step, const char* json) {
    rapidjson::Document doc;
    doc.Parse(json);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns int32_t. A document that fails to parse is therefore
    // reported and still handed to ReadParams.
    EXPECT_FALSE(doc.HasParseError()) << json;
    return step.ReadParams(doc);
  }
  // PostProcess of one entry; the rectangles' (left, top) afterwards.
  std::vector<std::pair<int, int>> Run(BizBOXFILTER& step, int32_t w, int32_t h,
                                       const std::vector<item_od_obj_t>& objs) {
    Batch batch(w, h, objs);
    // Non-fatal for the same reason as in Read. The step edits the batch in place, so the
    // survivors are read back from the batch and not from a result.
    EXPECT_EQ(step.PostProcess(batch.entries), 0);
    std::vector<std::pair<int, int>> out;
    // The top-left corner is enough to tell survivors apart, as rows place their boxes at
    // different corners. The zero-area row uses two equal boxes on purpose, and there the number
    // of entries is what counts.
    for (const auto& o : batch.Objs()) out.emplace_back(o.rect.ul.x, o.rect.ul.y);
    return out;
  }
};

// One configuration with everything it should cause: the return code, the log texts in the order
// they are written, and the fields afterwards.
struct ReadCase {
  const char* json;
  int32_t ret;
  std::vector<std::string> messages;
  // Null in the rows that expect -1, since the fields are not examined after a refused document.
  std::function<bool(const BizBOXFILTER&)> check;
};

// Two kinds of mistake are told apart. A key whose whole value has the wrong type ends reading
// with -1 and one message, while a wrong member inside an object is logged, keeps its default and
// still returns 0. Number types are strict: the integer 1 is refused for the float lower_limit,
// and 1.0 is refused for the integer sub_type.
TEST_F(BizBoxFilterTest, ReadParamsTable) {
  const std::vector<ReadCase> cases = {
      {"{}", 0, {}, [](const BizBOXFILTER& s) {
         // An overlap percentage cannot exceed 100, so a boxNmsIou_thr of 100 turns suppression
         // off, which the "defaults" row of PostProcessTable relies on.
         return s.lower_limit == -1.0f && s.upper_limit == 1000000.0f && s.boxNmsIou_thr == 100 &&
                s.boxContain_thr == 100 && s.coarse_type == -1 && s.boxArea_upper == 1000000000;
       }},
      {R"({"aspect_ratio": {"lower_limit": 1}})", 0, {"Invalid lower_limit format!\n"},
       [](const BizBOXFILTER& s) { return s.lower_limit == -1.0f; }},
      {R"({"aspect_ratio": {"lower_limit": 0.5, "upper_limit": 2.5}})", 0, {},
       [](const BizBOXFILTER& s) { return s.lower_limit == 0.5f && s.upper_limit == 2.5f; }},
      {R"({"aspect_ratio": 3})", -1, {"Invalid aspect_ratio format!\n"}, nullptr},
      {R"({"filter_cls_lists": {}})", -1, {"Invalid filter_cls_lists format!\n"}, nullptr},
      {R"({"filter_cls_lists": [1, 2.5]})", -1, {"Invalid filter_cls_lists format!\n"}, nullptr},
      {R"({"filter_cls_lists": [5, 6]})", 0, {},
       [](const BizBOXFILTER& s) { return s.filter_cls_lists == std::vector<int32_t>{5, 6}; }},
      {R"({"coarse_type": "x"})", -1, {"Invalid coarse_type format!\n"}, nullptr},
      {R"({"coarse_type": [1, "2"]})", -1, {"Invalid coarse_type format!\n"}, nullptr},
      {R"({"sub_type": 1.0})", -1, {"Invalid sub_type format!\n"}, nullptr},
      {R"({"coarse_type": 3, "sub_type": [7, 8]})", 0, {}, [](const BizBOXFILTER& s) {
         // The scalar and list forms go to separate fields. A scalar coarse_type leaves
         // coarse_type_list empty, and a list for sub_type leaves the scalar sub_type at -1, so
         // both forms can be mixed in one document.
         return s.coarse_type == 3 && s.coarse_type_list.empty() &&
                s.sub_type_list == std::vector<int32_t>{7, 8} && s.sub_type == -1;
       }},
      {R"({"boxH_filter": [100]})", -1, {"Invalid boxH_filter format!\n"}, nullptr},
      {R"({"boxH_filter": {"boxH_upper": 1.0, "boxH_lower": 3, "boxH_ratio_lower": 0}})", 0,
       {"Invalid boxH_upper format!\n", "Invalid boxH_ratio_lower format!\n"},
       [](const BizBOXFILTER& s) { return s.boxH_upper == 1000000 && s.boxH_lower == 3; }},
      {R"({"boxH_filter": {"boxH_ratio_upper": 1.5, "boxH_ratio_lower": -0.5}})", 0,
       {"Invalid boxH_ratio_upper value!\n", "Invalid boxH_ratio_lower value!\n"},
       [](const BizBOXFILTER& s) {
         // A ratio outside 0 to 1 is logged as a wrong value but stored all the same, unlike a
         // wrong format, which leaves the default in place.
         return s.boxH_ratio_upper == 1.5f && s.boxH_ratio_lower == -0.5f;
       }},
      {R"({"boxArea_filter": 1})", -1, {"Invalid boxArea_filter format!\n"}, nullptr},
      {R"({"boxArea_filter": {"boxArea_upper": "a", "boxArea_lower": 1.5,
           "boxArea_ratio_upper": 2.0, "boxArea_ratio_lower": 1}})", 0,
       {"Invalid boxArea_upper format!\n", "Invalid boxArea_lower format!\n",
        "Invalid boxArea_ratio_upper value!\n", "Invalid boxArea_ratio_lower format!\n"},
       [](const BizBOXFILTER& s) {
         // Of the four members just the ratio 2.0 is stored, because its type is right and only
         // its range is wrong. The string given for boxArea_upper leaves the default of
         // 1000000000.
         return s.boxArea_ratio_upper == 2.0f && s.boxArea_upper == 1000000000;
       }},
      {R"({"boxNmsIou_thr": 1.5})", -1, {"Invalid boxNmsIou_thr format!\n"}, nullptr},
      {R"({"boxContain_thr": "50"})", -1, {"Invalid boxContain_thr format!\n"}, nullptr},
      {R"({"boxNmsIou_thr": -1, "boxContain_thr": 80})", 0, {},
       [](const BizBOXFILTER& s) { return s.boxNmsIou_thr == -1 && s.boxContain_thr == 80; }},
  };
  for (const auto& c : cases) {
    BizBOXFILTER step;
    // Discards lines logged before this row, so that the comparison below sees the output of this
    // Read alone.
    TakeLines();
    EXPECT_EQ(Read(step, c.json), c.ret) << c.json;
    const auto lines = TakeLines();
    std::vector<std::string> messages;
    for (const auto& line : lines) {
      // Every fault in the table is logged at level Error, and the level is checked here so that
      // the rows need to carry the texts only.
      EXPECT_EQ(line.first, "Error") << c.json;
      messages.push_back(line.second);
    }
    EXPECT_EQ(messages, c.messages) << c.json;
    // An empty std::function tests false, and calling one would throw std::bad_function_call.
    if (c.check) {
      EXPECT_TRUE(c.check(step)) << c.json;
    }
  }
}

TEST_F(BizBoxFilterTest, NullParamsKeepTheDefaults) {
  BizBOXFILTER step;
  // A default-constructed rapidjson::Value is of type null, which differs from the empty object
  // "{}" in the table: member lookup on a null value is not allowed, so ReadParams has to test the
  // type before it looks for keys.
  EXPECT_EQ(step.ReadParams(rapidjson::Value()), 0);
  EXPECT_TRUE(TakeLines().empty());
}

// One PostProcess run. Width and height are the picture size, which the ratio limits are measured
// against; absolute limits and overlap rules do not depend on it.
struct RunCase {
  const char* name;
  const char* json;
  int32_t width;
  int32_t height;
  std::vector<item_od_obj_t> in;
  // Order matters here, because the step sorts its boxes into row bands and the vectors are
  // compared element by element.
  std::vector<std::pair<int, int>> want;  // (left, top) in output order
};

// Overlap is an integer percentage and has to be above the threshold to suppress. In the
// equal-confidence row the boxes share 90 * 90 = 8100 of a union of 11900, and 8100 * 100 / 11900
// gives 68, above 50. In the two threshold rows 32.45 is cut to 32, so 32 keeps both boxes and 31
// drops one. With a threshold of -1 even boxes that do not touch count as overlapping, as 0 is
// above -1.
TEST_F(BizBoxFilterTest, PostProcessTable) {
  // In the last row the width 0x10000 + 100 counts as 100, so the picture area is 100 * 100 =
  // 10000. The first box covers 6000 of it, or 0.6, and passes the lower limit of 0.5; the second
  // covers 0.4 and goes. Measured against the full width, both would fall far below the limit and
  // the result would be empty.
  const std::vector<RunCase> cases = {
      // Overlapping boxes: defaults suppress nothing; row-band order.
      {"defaults", "{}", 640, 480,
       {Det(50, 40, 150, 140), Det(0, 0, 100, 100), Det(10, 10, 90, 90)},
       {{0, 0}, {10, 10}, {50, 40}}},
      // Equal confidence, iou 68 > 50: the first in row-band order stays.
      {"equal confidence", R"({"boxNmsIou_thr": 50})", 640, 480,
       {Det(10, 10, 110, 110), Det(0, 0, 100, 100)}, {{0, 0}}},
      // Lower confidence first: it goes.
      {"lower confidence", R"({"boxNmsIou_thr": 50})", 640, 480,
       {Det(10, 10, 110, 110, 0.9f), Det(0, 0, 100, 100, 0.2f)}, {{10, 10}}},
      // iou not above: 100*4900/15100 = 32.
      {"iou at threshold", R"({"boxNmsIou_thr": 32})", 640, 480,
       {Det(0, 0, 100, 100), Det(30, 30, 130, 130)}, {{0, 0}, {30, 30}}},
      {"iou above threshold", R"({"boxNmsIou_thr": 31})", 640, 480,
       {Det(0, 0, 100, 100), Det(30, 30, 130, 130)}, {{0, 0}}},
      // Negative threshold: one box per item, the first of the highest.
      {"negative threshold", R"({"boxNmsIou_thr": -1})", 640, 480,
       {Det(0, 0, 10, 10, 0.3f), Det(200, 0, 210, 10, 0.8f), Det(400, 0, 410, 10, 0.8f)},
       {{200, 0}}},
      // Contained: inter 400 > 400 * 90 / 100 of the smaller box: it goes.
      {"contained smaller after", R"({"boxContain_thr": 90})", 640, 480,
       {Det(0, 0, 100, 100), Det(30, 30, 50, 50)}, {{0, 0}}},
      // Smaller box first: inter 340 > 400 * 80 / 100, the first goes.
      {"contained smaller first", R"({"boxContain_thr": 80})", 640, 480,
       {Det(10, 2, 30, 22), Det(5, 5, 100, 100)}, {{5, 5}}},
      // Partly covered small box: inter 200 is not above 400 * 90 / 100.
      {"partly covered", R"({"boxContain_thr": 90})", 640, 480,
       {Det(0, 0, 100, 100), Det(90, 30, 110, 50)}, {{0, 0}, {90, 30}}},
      // Zero-area boxes do not overlap.
      {"zero area", R"({"boxNmsIou_thr": 0})", 640, 480,
       {Det(5, 5, 5, 5), Det(5, 5, 5, 5)}, {{5, 5}, {5, 5}}},
      // Height bounds are inclusive: 20 passes [20, 30], 19 and 31 go.
      {"height bounds", R"({"boxH_filter": {"boxH_lower": 20, "boxH_upper": 30}})", 640, 480,
       {Det(0, 0, 10, 19), Det(100, 0, 110, 20), Det(200, 0, 210, 30), Det(300, 0, 310, 31)},
       {{100, 0}, {200, 0}}},
      // Height ratio bounds are inclusive: 60 / 480 and 120 / 480 pass [0.125, 0.25].
      {"height ratio",
       R"({"boxH_filter": {"boxH_ratio_lower": 0.125, "boxH_ratio_upper": 0.25}})", 640, 480,
       {Det(0, 0, 10, 60), Det(100, 0, 110, 59), Det(200, 0, 210, 121), Det(300, 0, 310, 120)},
       {{0, 0}, {300, 0}}},
      // Area bounds are inclusive: 100 and 200 pass [100, 200].
      {"area bounds", R"({"boxArea_filter": {"boxArea_lower": 100, "boxArea_upper": 200}})", 640,
       480,
       {Det(0, 0, 10, 10), Det(100, 0, 109, 10), Det(200, 0, 220, 11), Det(300, 0, 320, 10)},
       {{0, 0}, {300, 0}}},
      // Only the low 16 bits of the picture size count: 0x10000 + 100 is 100.
      {"low 16 bits", R"({"boxArea_filter": {"boxArea_ratio_lower": 0.5}})", 0x10000 + 100, 100,
       {Det(0, 0, 60, 100), Det(100, 0, 140, 100)}, {{0, 0}}},
  };
  for (const auto& c : cases) {
    BizBOXFILTER step;
    // Fatal, because running a step whose settings were refused would only add misleading
    // failures. It ends the whole test, so later rows are not run either.
    ASSERT_EQ(Read(step, c.json), 0) << c.name;
    EXPECT_EQ(Run(step, c.width, c.height, c.in), c.want) << c.name;
  }
}

TEST_F(BizBoxFilterTest, HeightRatioIsEachBoxsOwnAndSkippedWithoutPictureHeight) {
  // One step serves all three runs, so that anything it kept from an earlier picture would show.
  // With the first picture's height of 1000, the second box would have a ratio of 80 / 1000 = 0.08
  // and pass the 0.5 limit instead of being dropped.
  BizBOXFILTER step;
  ASSERT_EQ(Read(step, R"({"boxH_filter": {"boxH_ratio_upper": 0.5},
                            "boxArea_filter": {"boxArea_ratio_upper": 1.0}})"), 0);
  // A box of a tall picture passes ...
  EXPECT_EQ(Run(step, 100, 1000, {Det(0, 0, 10, 100)}).size(), 1u);
  // ... one at 0.8 of its picture goes, whatever the step saw before.
  EXPECT_EQ(Run(step, 100, 100, {Det(0, 0, 10, 80)}).size(), 0u);
  // Without a picture height the area ratio has no picture: dropped.
  EXPECT_EQ(Run(step, 100, 0, {Det(0, 0, 10, 80)}).size(), 0u);
}

TEST_F(BizBoxFilterTest, BoxWithoutPointsGetsItsCornersOthersKeepTheirs) {
  BizBOXFILTER step;
  ASSERT_EQ(Read(step, "{}"), 0);
  // Two points are fewer than a full set of corners, yet they count as points, so the step must
  // not replace them.
  item_od_obj_t two = Det(100, 0, 120, 20);
  two.point_num = 2;
  two.points[0] = PackOdPoint(1, 2);
  two.points[1] = PackOdPoint(3, 4);
  // The braces copy `two`, so its points have to be set before this line.
  Batch batch(640, 480, {Det(0, 0, 10, 20), two});
  ASSERT_EQ(step.PostProcess(batch.entries), 0);
  ASSERT_EQ(batch.Objs().size(), 2u);
  // The corners are written clockwise from the top left: (left, top), (right, top), (right,
  // bottom), (left, bottom).
  const item_od_obj_t& corners = batch.Objs()[0];
  EXPECT_EQ(corners.point_num, 4);
  EXPECT_EQ(corners.points[0], PackOdPoint(0, 0));
  EXPECT_EQ(corners.points[1], PackOdPoint(10, 0));
  EXPECT_EQ(corners.points[2], PackOdPoint(10, 20));
  EXPECT_EQ(corners.points[3], PackOdPoint(0, 20));
  EXPECT_EQ(batch.Objs()[1].point_num, 2);
  EXPECT_EQ(batch.Objs()[1].points[1], PackOdPoint(3, 4));
}

// Checks no exact result, just that the step returns 0 and never ends up with more boxes than it
// was given. Coordinates span the whole 16-bit range, so boxes can be inverted or 65535 wide,
// which no longer fits 16 bits, and an area of 65535 * 65535 does not fit 32 bits.
TEST_F(BizBoxFilterTest, RandomBoxesNeverCrash) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(-32768, 32767);
  std::uniform_int_distribution<int> pick(0, 3);
  // The negative thresholds let boxes without overlap suppress each other, which exercises the
  // removal paths far more than sensible settings would.
  const char* configs[] = {"{}", R"({"boxNmsIou_thr": -1, "boxContain_thr": 0})",
                           R"({"boxNmsIou_thr": 0, "boxContain_thr": -100})"};
  for (const char* json : configs) {
    BizBOXFILTER step;
    ASSERT_EQ(Read(step, json), 0);
    for (int round = 0; round < 50; ++round) {
      std::vector<item_od_obj_t> objs;
      for (int i = 0; i < 40; ++i) {
        // About a quarter of the boxes get 0 for an edge, so that many share a left or top and the
        // sorting meets ties.
        const int l = pick(rng) == 0 ? 0 : coord(rng);
        const int t = pick(rng) == 0 ? 0 : coord(rng);
        // Repeating the left edge as the right one gives boxes of no width, where an area used as
        // a divisor would be zero.
        objs.push_back(Det(l, t, pick(rng) == 0 ? l : coord(rng), coord(rng)));
      }
      // The picture size is random as well and can be negative or zero.
      Batch batch(coord(rng), coord(rng), objs);
      EXPECT_EQ(step.PostProcess(batch.entries), 0);
      EXPECT_LE(batch.Objs().size(), objs.size());
    }
  }
}

// Keys are drawn independently, so a document can hold the same key twice; each value is valid
// JSON, so Read's parse check still holds. The messages are not compared, as they depend on the
// draw.
TEST_F(BizBoxFilterTest, SeededJsonNeverCrashes) {
  std::mt19937 rng(11);
  // The object with members fits aspect_ratio, boxH_filter and boxArea_filter alike, so the code
  // behind the outer type check is reached too. 1e300 is a valid double that is too large for a
  // float.
  const char* values[] = {"1", "-1", "1.5", "\"x\"", "[]", "[1, 2.5]", "{}", "null", "true",
                          R"({"lower_limit": 0.5, "boxH_upper": 2, "boxArea_ratio_upper": 9.0})",
                          "1e300"};
  const char* keys[] = {"aspect_ratio", "filter_cls_lists", "coarse_type", "sub_type",
                        "boxH_filter", "boxArea_filter", "boxNmsIou_thr", "boxContain_thr"};
  // The upper bound of uniform_int_distribution is inclusive, hence the minus 1.
  std::uniform_int_distribution<size_t> value(0, sizeof(values) / sizeof(values[0]) - 1);
  std::uniform_int_distribution<size_t> key(0, sizeof(keys) / sizeof(keys[0]) - 1);
  for (int round = 0; round < 300; ++round) {
    std::string json = "{";
    for (int k = 0; k < 3; ++k) {
      if (k > 0) json += ", ";
      json += std::string("\"") + keys[key(rng)] + "\": " + values[value(rng)];
    }
    json += "}";
    BizBOXFILTER step;
    const int32_t ret = Read(step, json.c_str());
    EXPECT_TRUE(ret == 0 || ret == -1) << json;
  }
}

// The (coarse, sub) of each remaining object in order.
std::vector<std::pair<int, int>> Types(const OdRecord& r) {
  std::vector<std::pair<int, int>> out;
  // Goes by record.num and not by the size of the array, because the filter shortens a record by
  // lowering num.
  for (int32_t i = 0; i < r.record.num; ++i) {
    out.emplace_back(r.objects[static_cast<size_t>(i)].coarse_type,
                     r.objects[static_cast<size_t>(i)].sub_type);
  }
  return out;
}

// A removed object's slot is filled with the last one kept, so the order changes: A, B, C without
// A becomes C, B. The test follows C from slot 2 to slot 0 and checks which fields travel and
// which stay with the slot.
TEST_F(BizBoxFilterTest, OutputFilterCompactsFromTheTop) {
  BizBOXFILTER step;
  ASSERT_EQ(Read(step, R"({"filter_cls_lists": [5]})"), 0);
  OdRecord r(4);
  r.Add(1, 5);  // A, removed by class
  // `b` is written through after the next Add, so these references depend on OdRecord not moving
  // its objects when one is added.
  qvpipe_od_object_t& b = r.Add(1, 6, 2);
  qvpipe_od_object_t& c = r.Add(1, 7, 3);
  b.confidence = 0.25f;
  c.confidence = 0.75f;
  c.rect = qvpipe_rect_s16_t{1, 2, 3, 4};
  int marker = 0;
  c.source_info = &marker;
  const uint32_t word = 0xA5A5F00Du;
  // These four bytes are reached by offset and not by a member name. memcpy keeps the access valid
  // whatever the alignment, and the check below shows that the move carries them along.
  std::memcpy(reinterpret_cast<uint8_t*>(&c) + 112, &word, sizeof(word));
  // Index 2 is the last of C's three points, so a move that copied too few would be noticed.
  c.points[2] = qvpipe_point_s16_t{77, 88};
  // Slot 0's own fields that the move leaves alone.
  r.objects[0].detect_id = 41;
  r.objects[0].attr_num = 9;
  r.objects[0].ext_values[1] = 13;
  // Each slot keeps its own point array. The move copies the points' values into it and leaves the
  // pointer alone; copying the pointer would leave two slots sharing one array.
  qvpipe_point_s16_t* slot_points = r.objects[0].points;

  std::vector<void*> outputs = {&r.record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(r.record.num, 2);
  EXPECT_EQ(Types(r), (std::vector<std::pair<int, int>>{{1, 7}, {1, 6}}));
  const qvpipe_od_object_t& moved = r.objects[0];
  EXPECT_EQ(moved.points, slot_points);
  EXPECT_EQ(moved.point_num, 3);
  EXPECT_EQ(moved.points[2].x, 77);
  EXPECT_EQ(moved.points[2].y, 88);
  EXPECT_EQ(moved.confidence, 0.75f);
  EXPECT_EQ(moved.rect.left, 1);
  EXPECT_EQ(moved.rect.bottom, 4);
  EXPECT_EQ(moved.source_info, &marker);
  uint32_t moved_word = 0;
  std::memcpy(&moved_word, reinterpret_cast<const uint8_t*>(&moved) + 112, sizeof(moved_word));
  EXPECT_EQ(moved_word, word);
  EXPECT_EQ(moved.detect_id, 41);
  EXPECT_EQ(moved.attr_num, 9);
  EXPECT_EQ(moved.ext_values[1], 13);
}

struct OutputCase {
  const char* name;
  const char* json;
  // The parity of the coarse type decides the point count, and with it the aspect ratio the step
  // sees: 10 / 3 for even types and 0 for odd ones.
  std::vector<std::pair<int, int>> in;  // (coarse, sub); 4 points when coarse is even
  std::vector<std::pair<int, int>> want;
};

// Expected orders follow from filling gaps from the end. In the lower-limit row, (1, 1) goes and
// (4, 4) takes its place, then (3, 3) goes, leaving (4, 4), (2, 2). The single-pair row also lists
// class 7 for removal and still keeps (3, 7), so a given pair takes precedence over the class
// list. Paired lists match by position: 1 with 5 and 2 with 6, so (1, 6) and (2, 5) go.
TEST_F(BizBoxFilterTest, OutputFilterTable) {
  const std::vector<OutputCase> cases = {
      {"defaults keep all", "{}", {{1, 1}, {2, 2}}, {{1, 1}, {2, 2}}},
      // Ratio 10 / 3 with 4 points, 0 without.
      {"lower limit drops non-quads", R"({"aspect_ratio": {"lower_limit": 0.5}})",
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, {{4, 4}, {2, 2}}},
      {"upper limit", R"({"aspect_ratio": {"upper_limit": 3.0}})", {{2, 1}, {1, 1}}, {{1, 1}}},
      {"single pair", R"({"coarse_type": 3, "sub_type": 7, "filter_cls_lists": [7]})",
       {{3, 7}, {3, 8}, {2, 7}, {3, 7}}, {{3, 7}, {3, 7}}},
      {"paired lists", R"({"coarse_type": [1, 2], "sub_type": [5, 6]})",
       {{1, 6}, {2, 6}, {1, 5}, {2, 5}}, {{1, 5}, {2, 6}}},
      {"lists of unequal length fall back", R"({"coarse_type": [1, 2], "sub_type": [5]})",
       {{1, 6}, {2, 6}}, {{1, 6}, {2, 6}}},
      {"class list", R"({"filter_cls_lists": [5]})", {{1, 5}, {1, 4}, {2, 5}}, {{1, 4}}},
      {"all removed", R"({"filter_cls_lists": [5]})", {{1, 5}, {2, 5}}, {}},
      {"removed at the end", R"({"filter_cls_lists": [5]})", {{1, 4}, {2, 5}, {1, 5}},
       {{1, 4}}},
  };
  for (const auto& c : cases) {
    BizBOXFILTER step;
    ASSERT_EQ(Read(step, c.json), 0) << c.name;
    OdRecord r(c.in.size());
    for (const auto& t : c.in) r.Add(t.first, t.second, t.first % 2 == 0 ? 4 : 0);
    // The trailing null entry has to be skipped without changing the return code.
    std::vector<void*> outputs = {&r.record, nullptr};
    ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0) << c.name;
    EXPECT_EQ(Types(r), c.want) << c.name;
  }
}

}  // namespace biz_box_filter_test
