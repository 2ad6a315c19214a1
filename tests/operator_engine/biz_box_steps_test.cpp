/*
 * Tests four small steps that act at different stages: BizBOXSHUNT picks picture items by aspect
 * ratio in PreProcess, BizBOXTOPN cuts detections by confidence in PostProcess, and BizBOXSPLIT
 * and BizCLASSCORRECTION edit output records in PostProcessWithQvpipe. Settings come from JSON
 * through Read or are set directly on the step. Splitting adds objects, so it depends on a
 * capacity registered for the record's address, which ScopedCapacity supplies and removes. Results
 * are read back from the same items, batch or record, since the steps work in place, and the log
 * is compared line by line where faults are expected.
 */
#include "business_steps/biz_box_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "biz_test_records.h"
#include "ox_test_fixture.h"
#include "util/record_capacity.h"

namespace biz_box_steps_test {

using biz_test::Batch;
using biz_test::Det;
using biz_test::OdRecord;
using Lines = std::vector<ox_test::LogLine>;
using Pt = std::pair<int, int>;

// Registers a record's capacity for the test's duration.
class ScopedCapacity {
 public:
  // The capacity is filed under the record's address, so the guard has to name the same record
  // that is later passed to the step. Declare it after the record, so that it is destroyed first,
  // while the record still exists.
  ScopedCapacity(const void* record, int32_t objects, int32_t points = 4) : record_(record) {
    OutputRecordCapacity capacity;
    capacity.objects = objects;
    capacity.points = points;
    RegisterRecordCapacity(record, capacity);
  }
  // Without this, a later record that happened to get the same address would inherit this
  // capacity.
  ~ScopedCapacity() { DropRecordCapacity(record_); }

 private:
  // Used as a key only; the guard does not own the record.
  const void* record_;
};

class BizBoxStepsTest : public ox_test::OxLogTest {
 protected:
  int32_t Read(BizBASE& step, const char* json) {
    rapidjson::Document doc;
    doc.Parse(json);
    EXPECT_FALSE(doc.HasParseError()) << json;
    return step.ReadParams(doc);
  }
};

// --- shunt ---

char g_plane = 0;

// Builds an item whose rectangle starts at (10, 10), so width and height have to be taken as
// differences and not read from the lower right corner.
item_in_t Item(int width, int height, int id, bool with_plane = true) {
  item_in_t item;
  item.rect = qvivs_image_rect_t{
      {10, 10}, {static_cast<int16_t>(10 + width), static_cast<int16_t>(10 + height)}};
  // Serves as a label, so that the tests can name the items that were kept.
  item.rect_id = id;
  // Just the address matters. g_plane is a single byte, so the step must not read pixels through
  // it.
  item.frame.buffer_addr1.addr1 = with_plane ? &g_plane : nullptr;
  return item;
}

std::vector<int32_t> Ids(const std::vector<item_in_t>& items) {
  std::vector<int32_t> ids;
  for (const auto& item : items) ids.push_back(item.rect_id);
  return ids;
}

// Each outcome has its own level: Info for a value taken, Error for a wrong type, Warning for a
// missing key.
TEST_F(BizBoxStepsTest, ShuntReadsItsFourKeysLogged) {
  BizBOXSHUNT step;
  ASSERT_EQ(Read(step, R"({"WH_ratio_minThresh": 0.5, "WH_ratio_maxThresh": 3, "od_mode": 1})"), 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param WH_ratio_minThresh : 0.500000\n"},
                                {"Error", "node name WH_ratio_maxThresh is not a float!\n"},
                                {"Info", "param od_mode : 1\n"},
                                {"Warning", "node name print_num not found!\n"}}));
  EXPECT_EQ(step.WH_ratio_minThresh, 0.5f);
  // 3 is an integer in JSON and not a float, so the threshold keeps its initial 2.4.
  EXPECT_EQ(step.WH_ratio_maxThresh, 2.4f);
  EXPECT_EQ(step.od_mode, 1);
}

// The mode picks the band to keep: 0 the common ratios, 1 the low ones, 2 the high ones, and 3
// matches none. The ratio 2.4 equals the upper threshold and still counts as common, while 2.5 is
// high; at the low end 0.6 is common and 0.5 is low.
TEST_F(BizBoxStepsTest, ShuntKeepsOneBandInOrderTable) {
  struct Case {
    int32_t mode;
    std::vector<int32_t> kept;
    // The counts in the order low, high, common, abnormal. Only the chosen band is counted by name
    // and everything dropped is abnormal: in mode 0 three items stay and three go, giving "0 0 3
    // 3".
    std::string printed;
  };
  // Ratios: 2.0, 2.4, 3.0, 0.6, 0.5, 2.5.
  const std::vector<item_in_t> items = {Item(100, 50, 1), Item(120, 50, 2), Item(300, 100, 3),
                                        Item(60, 100, 4), Item(50, 100, 5), Item(250, 100, 6)};
  const std::vector<Case> cases = {
      {0, {1, 2, 4}, "0 0 3 3"},
      {1, {5}, "1 0 0 5"},
      {2, {3, 6}, "0 2 0 4"},
      {3, {}, "0 0 0 6"},
  };
  for (const auto& c : cases) {
    BizBOXSHUNT step;
    step.od_mode = c.mode;
    step.print_num = 1;
    // PreProcess removes items from the vector it is given, so each mode needs its own copy.
    std::vector<item_in_t> in = items;
    // The report goes to standard output and not to the log, so TakeLines would not see it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(step.PreProcess(in), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Ids(in), c.kept) << c.mode;
    // Starting at -1 makes a count that was not read stand out, as real counts are zero or more.
    int a = -1, b = -1, d = -1, e = -1;
    // Blanks and line breaks in a scanf format match any amount of white space, so this checks the
    // words and the numbers; the next test compares the exact text. The labels have to be spelled
    // as the step prints them.
    ASSERT_EQ(std::sscanf(out.c_str(),
                          "========> shunt_info ========> \nlowWH_box_nums: %d\nhignWH_box_num: "
                          "%d\ncommonWH_box_nums: %d\nabnormal_box_nums: %d\n",
                          &a, &b, &d, &e),
              4)
        << out;
    EXPECT_EQ(std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(d) + " " +
                  std::to_string(e),
              c.printed)
        << c.mode;
  }
}

// With print_num set, an empty list still produces the full report, so a reader of the output gets
// one per call.
TEST_F(BizBoxStepsTest, ShuntPrintsZerosForNoItemsAndNothingWhenQuiet) {
  BizBOXSHUNT step;
  step.print_num = 1;
  std::vector<item_in_t> none;
  testing::internal::CaptureStdout();
  EXPECT_EQ(step.PreProcess(none), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "========> shunt_info ========> \nlowWH_box_nums: 0\nhignWH_box_num: 0\n"
            "commonWH_box_nums: 0\nabnormal_box_nums: 0\n");
  step.print_num = 0;
  std::vector<item_in_t> one = {Item(100, 50, 1)};
  testing::internal::CaptureStdout();
  EXPECT_EQ(step.PreProcess(one), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(BizBoxStepsTest, ShuntStopsAtAnItemWithoutPicture) {
  BizBOXSHUNT step;
  step.print_num = 1;
  // The middle item lacks a picture, with a good one on either side, to show what happens before
  // and after the fault.
  std::vector<item_in_t> items = {Item(100, 50, 1), Item(100, 50, 2, false), Item(100, 50, 3)};
  TakeLines();
  testing::internal::CaptureStdout();
  EXPECT_EQ(step.PreProcess(items), -2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The item accepted before the fault stays, while the faulty one and the good one behind it are
  // gone. The report is left out too, although print_num is set.
  EXPECT_EQ(Ids(items), (std::vector<int32_t>{1}));
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error", "[biz_text_clear_background] image or addr1 is null\n"}}));
}

// --- split ---

qvpipe_od_object_t& AddQuad(OdRecord& od, int32_t sub, const std::vector<Pt>& pts) {
  // The point count is the full size of `pts`, and the coarse type is always 7, which the
  // correction test relies on. The returned reference lets a caller spoil a field afterwards.
  qvpipe_od_object_t& o = od.Add(7, sub, static_cast<int32_t>(pts.size()));
  for (size_t k = 0; k < pts.size() && k < 4; ++k) {
    o.points[k] =
        qvpipe_point_s16_t{static_cast<int16_t>(pts[k].first), static_cast<int16_t>(pts[k].second)};
  }
  return o;
}

std::vector<Pt> Points(const qvpipe_od_object_t& o) {
  std::vector<Pt> out;
  // Reads as many points as point_num says, so it must not be called on an object whose points
  // pointer was cleared while the count stayed.
  for (int32_t k = 0; k < o.point_num; ++k) out.emplace_back(o.points[k].x, o.points[k].y);
  return out;
}

// Clockwise from the top left. Cut halfway down its sides, it gives halves that meet at y = 20.
const std::vector<Pt> kBox = {{0, 0}, {100, 0}, {100, 40}, {0, 40}};

TEST_F(BizBoxStepsTest, SplitReadParams) {
  struct Case {
    const char* json;
    int32_t ret;
    std::vector<int32_t> list;
  };
  const std::vector<Case> cases = {
      {"{}", 0, {}},
      {R"({"split_rule_cls": [5, 6]})", 0, {5, 6}},
      {R"({"split_rule_cls": 5})", -1, {}},
      {R"({"split_rule_cls": [5, "6"]})", -1, {}},
      {R"({"split_rule_cls": [5, 1.5]})", -1, {}},
  };
  for (const auto& c : cases) {
    BizBOXSPLIT step;
    TakeLines();
    EXPECT_EQ(Read(step, c.json), c.ret) << c.json;
    // A list with one bad element leaves the setting empty, so the good 5 in front of it is not
    // kept.
    EXPECT_EQ(step.split_rule_cls, c.list) << c.json;
    const Lines want = c.ret == 0 ? Lines{} : Lines{{"Error", "Invalid split_rule_cls format!\n"}};
    EXPECT_EQ(TakeLines(), want) << c.json;
  }
}

// The object itself shrinks to the upper half, and the lower half is appended at the end of the
// record as a copy of its other fields.
TEST_F(BizBoxStepsTest, SplitCutsListedObjectsIntoHalves) {
  BizBOXSPLIT step;
  step.split_rule_cls = {5};
  OdRecord od(4);
  ScopedCapacity room(&od.record, 4);
  qvpipe_od_object_t& o = AddQuad(od, 5, kBox);
  o.confidence = 0.75f;
  o.coarse_type = 9;
  o.source_info_slot = 0x1234;
  o.rect = qvpipe_rect_s16_t{0, 0, 100, 40};
  std::vector<void*> outputs = {&od.record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  ASSERT_EQ(od.record.num, 2);
  EXPECT_EQ(Points(od.objects[0]), (std::vector<Pt>{{0, 0}, {100, 0}, {100, 20}, {0, 20}}));
  EXPECT_EQ(Points(od.objects[1]), (std::vector<Pt>{{0, 20}, {100, 20}, {100, 40}, {0, 40}}));
  EXPECT_EQ(od.objects[1].confidence, 0.75f);
  EXPECT_EQ(od.objects[1].coarse_type, 9);
  EXPECT_EQ(od.objects[1].sub_type, 5);
  EXPECT_EQ(od.objects[1].source_info_slot, 0x1234u);
  EXPECT_EQ(od.objects[0].rect.bottom, 40);  // rectangles stay
}

TEST_F(BizBoxStepsTest, SplitMidpointsTruncateTowardZero) {
  BizBOXSPLIT step;
  step.split_rule_cls = {5};
  OdRecord od(2);
  ScopedCapacity room(&od.record, 2);
  // The sides are cut between the first and fourth point and between the second and third.
  // Coordinates of both signs are needed to tell truncation from rounding down, which would give
  // -21 for -20.5 and -8 for -7.5.
  AddQuad(od, 5, {{3, -1}, {-7, 0}, {-8, 41}, {4, -40}});
  std::vector<void*> outputs = {&od.record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  // Left x (3 + 4) / 2 = 3, y -1 + (-39 x 0.5) = -20.5 -> -20; right
  // x (-7 - 8) / 2 = -7, y 20.5 -> 20.
  EXPECT_EQ(Points(od.objects[1]), (std::vector<Pt>{{3, -20}, {-7, 20}, {-8, 41}, {4, -40}}));
}

TEST_F(BizBoxStepsTest, SplitAppendsInSourceOrderAndStopsAtCapacity) {
  BizBOXSPLIT step;
  step.split_rule_cls = {5, 6};
  OdRecord od(8);
  ScopedCapacity room(&od.record, 8);
  AddQuad(od, 1, kBox);
  AddQuad(od, 6, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  AddQuad(od, 2, kBox);
  AddQuad(od, 5, kBox);
  AddQuad(od, 3, kBox);
  std::vector<void*> outputs = {&od.record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  // Five objects plus one new half for each of the two listed ones. The half of class 6 comes
  // first, because the order is that of the objects and not that of split_rule_cls.
  ASSERT_EQ(od.record.num, 7);
  EXPECT_EQ(od.objects[5].sub_type, 6);
  EXPECT_EQ(Points(od.objects[5]), (std::vector<Pt>{{0, 5}, {10, 5}, {10, 10}, {0, 10}}));
  EXPECT_EQ(od.objects[6].sub_type, 5);

  // A record full after one half: the second listed object stays whole,
  // with one Error line for the record.
  OdRecord full(3);
  ScopedCapacity three(&full.record, 3);
  AddQuad(full, 5, kBox);
  AddQuad(full, 5, kBox);
  // Puts old content into the third slot. Lowering num to 2 on the next line then frees it, so the
  // one append that fits has to overwrite what is there.
  AddQuad(full, 5, kBox).point_num = 3;
  full.record.num = 2;
  outputs = {&full.record};
  TakeLines();
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(full.record.num, 3);
  // Room is tested before an object is cut. Otherwise this one would have lost its lower half with
  // nowhere to store it.
  EXPECT_EQ(Points(full.objects[1]), kBox);
  EXPECT_EQ(
      TakeLines(),
      (Lines{{"Error", "[BizBOXSPLIT] output record full at 3 objects, nothing more appended\n"}}));
}

TEST_F(BizBoxStepsTest, SplitLeavesObjectsWithoutFourPointsAndUnknownRecords) {
  BizBOXSPLIT step;
  step.split_rule_cls = {5};
  OdRecord od(4);
  ScopedCapacity room(&od.record, 4);
  AddQuad(od, 5, {{0, 0}, {10, 0}, {10, 10}});
  // point_num stays 4 here, so the count alone does not protect the step and the pointer needs a
  // test of its own.
  AddQuad(od, 5, kBox).points = nullptr;
  std::vector<void*> outputs = {&od.record};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(od.record.num, 2);
  // A record the pool did not make has no known room.
  OdRecord unknown(4);
  AddQuad(unknown, 5, kBox);
  outputs = {&unknown.record};
  TakeLines();
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(unknown.record.num, 1);
  EXPECT_EQ(Points(unknown.objects[0]), kBox);
  // One line is logged for the record without a registered capacity, and its object stays whole.
  EXPECT_EQ(TakeLines().size(), 1u);
}

// --- top-N ---

std::vector<float> Confidences(const std::vector<item_od_obj_t>& objs) {
  // Keeps the order of the batch, so the table also shows that the step does not sort what it
  // returns.
  std::vector<float> out;
  for (const auto& o : objs) out.push_back(o.confidence);
  return out;
}

TEST_F(BizBoxStepsTest, TopNTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* json;
    std::vector<float> in;
    std::vector<float> want;
  };
  const std::vector<Case> cases = {
      {R"({"top_num": 2})", {0.9f, 0.5f, 0.7f, 0.6f}, {0.9f, 0.7f}},
      {R"({"top_num": 2})", {0.9f, 0.8f, 0.8f}, {0.9f}},
      {R"({"top_num": 1})", {0.9f, 0.8f, 0.8f}, {0.9f}},
      {R"({})", {0.9f, 0.8f}, {}},
      {R"({"top_num": 3})", {0.1f, 0.3f, 0.2f}, {0.1f, 0.3f, 0.2f}},
      {R"({"top_num": 5})", {0.1f}, {0.1f}},
      // NaN ranks lowest and is never kept: it takes no real detection's
      // place among the highest.
      {R"({"top_num": 2})", {0.9f, nan, 0.5f, 0.7f}, {0.9f, 0.7f}},
      {R"({"top_num": 2})", {nan, 0.9f, 0.5f, 0.7f}, {0.9f, 0.7f}},
      {R"({"top_num": 2})", {nan, 0.9f, 0.5f}, {0.9f, 0.5f}},
      {R"({"top_num": 1})", {nan, nan, 0.5f}, {0.5f}},
  };
  for (const auto& c : cases) {
    BizBOXTOPN step;
    ASSERT_EQ(Read(step, c.json), 0);
    std::vector<item_od_obj_t> objs;
    for (float f : c.in) objs.push_back(Det(0, 0, 10, 10, f));
    Batch batch(640, 480, objs);
    ASSERT_EQ(step.PostProcess(batch.entries), 0);
    // Works because no expected list holds a NaN, which would compare unequal even to itself.
    EXPECT_EQ(Confidences(batch.Objs()), c.want) << c.json;
  }
}

TEST_F(BizBoxStepsTest, TopNReadsWrongValuesAsZeroWithAnError) {
  struct Case {
    const char* json;
    const char* line;
  };
  const std::vector<Case> cases = {{R"({"top_num": 2.5})", "Invalid top_num format!\n"},
                                   {R"({"top_num": "3"})", "Invalid top_num format!\n"},
                                   {R"({"top_num": -3})", "Invalid top_num value!\n"}};
  for (const auto& c : cases) {
    BizBOXTOPN step;
    // A starting value other than 0 shows that Read writes the 0 itself and does not merely leave
    // the field alone.
    step.top_num = 7;
    TakeLines();
    EXPECT_EQ(Read(step, c.json), 0);
    EXPECT_EQ(step.top_num, 0) << c.json;
    EXPECT_EQ(TakeLines(), (Lines{{"Error", c.line}})) << c.json;
  }
  BizBOXTOPN quiet;
  EXPECT_EQ(Read(quiet, R"({"top_num": 4})"), 0);
  EXPECT_EQ(quiet.top_num, 4);
  EXPECT_TRUE(TakeLines().empty());
}

// --- class correction ---

struct ReadCase {
  const char* json;
  int32_t ret;
  std::vector<std::string> messages;
};

// w_h_ratio_thre is the one required key, so a document with sub_type alone is refused with the
// threshold's message. A lone threshold has to be a float, while a list may mix in integers such
// as 3. Reading stops at the first fault, and 1e300 is refused because it does not fit a float.
TEST_F(BizBoxStepsTest, ClassCorrectionReadParamsTable) {
  const std::vector<ReadCase> cases = {
      {R"({"w_h_ratio_thre": 1.5, "sub_type": 3, "corr_cls_map": 4})", 0, {}},
      {R"({"w_h_ratio_thre": [1.5, 3], "sub_type": [3, 5], "corr_cls_map": [4, 6]})", 0, {}},
      {R"({"w_h_ratio_thre": 1.5})", 0, {}},
      {R"({"w_h_ratio_thre": 2})", -1, {"Invalid w_h_ratio_thre format!\n"}},
      {R"({"sub_type": 3})", -1, {"Invalid w_h_ratio_thre format!\n"}},
      {R"({"w_h_ratio_thre": [1.5, "2"]})", -1, {"Invalid w_h_ratio_thre format!\n"}},
      {R"({"w_h_ratio_thre": 1e300})", -1, {"Invalid w_h_ratio_thre format!\n"}},
      {R"({"w_h_ratio_thre": 1.5, "sub_type": "3"})", -1, {"Invalid sub_type format!\n"}},
      {R"({"w_h_ratio_thre": 1.5, "sub_type": [3, 4.5]})", -1, {"Invalid sub_type format!\n"}},
      {R"({"w_h_ratio_thre": 1.5, "corr_cls_map": "x"})", -1, {"Invalid corr_cls_map format!\n"}},
      {R"({"w_h_ratio_thre": 1.5, "corr_cls_map": [true]})",
       -1,
       {"Invalid corr_cls_map format!\n"}},
  };
  for (const auto& c : cases) {
    BizCLASSCORRECTION step;
    TakeLines();
    EXPECT_EQ(Read(step, c.json), c.ret) << c.json;
    std::vector<std::string> messages;
    for (const auto& line : TakeLines()) {
      EXPECT_EQ(line.first, "Error");
      messages.push_back(line.second);
    }
    EXPECT_EQ(messages, c.messages) << c.json;
  }
}

struct CorrectCase {
  const char* json;
  int32_t sub;
  std::vector<Pt> pts;
  // The sub type expected afterwards, equal to `sub` when no rule applies.
  int32_t want;
};

TEST_F(BizBoxStepsTest, ClassCorrectionTable) {
  const char* single = R"({"w_h_ratio_thre": 1.5, "sub_type": 3, "corr_cls_map": 4})";
  const char* lists =
      R"({"w_h_ratio_thre": [1.5, 3.0], "sub_type": [3, 5], "corr_cls_map": [4, 6]})";
  // Named after their ratios: 100 / 80 = 1.25 and 200 / 80 = 2.5. With the single rule the first
  // is below 1.5 and is corrected, the second is not. With the lists each class has its own
  // threshold, so 2.5 is below the 3.0 of class 5 and turns it into 6, but it is not below the 1.5
  // of class 3.
  const std::vector<Pt> r125 = {{0, 0}, {100, 0}, {100, 80}, {0, 80}};
  const std::vector<Pt> r25 = {{0, 0}, {200, 0}, {200, 80}, {0, 80}};
  const std::vector<CorrectCase> cases = {
      {single, 3, r125, 4},
      {single, 3, r25, 3},
      {single, 5, r125, 5},
      // Exactly at the threshold: not below it.
      {single, 3, {{0, 0}, {120, 0}, {120, 80}, {0, 80}}, 3},
      {lists, 5, r25, 6},
      {lists, 3, r25, 3},
      {lists, 3, r125, 4},
      // The single rule needs a positive sub type; the lists are empty.
      {R"({"w_h_ratio_thre": 1.5, "sub_type": 0, "corr_cls_map": 4})", 0, r125, 0},
      {R"({"w_h_ratio_thre": 1.5})", 3, r125, 3},
      // Unequal lists: only positions below the shortest count.
      {R"({"w_h_ratio_thre": [1.5, 3.0], "sub_type": [3, 5], "corr_cls_map": [4]})", 5, r25, 5},
      {R"({"w_h_ratio_thre": [1.5], "sub_type": [3, 5], "corr_cls_map": [4, 6]})", 3, r125, 4},
      // Fewer than four points: nothing read.
      {single, 3, {{0, 0}, {100, 0}, {100, 80}}, 3},
  };
  for (const auto& c : cases) {
    BizCLASSCORRECTION step;
    ASSERT_EQ(Read(step, c.json), 0) << c.json;
    OdRecord od(1);
    qvpipe_od_object_t& o = AddQuad(od, c.sub, c.pts);
    std::vector<void*> outputs = {&od.record};
    ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    EXPECT_EQ(o.sub_type, c.want) << c.json << " sub " << c.sub;
    // A correction touches the sub type only; the coarse type set by AddQuad and the points have
    // to come through unchanged.
    EXPECT_EQ(o.coarse_type, 7);
    EXPECT_EQ(Points(o), c.pts);
  }
  BizCLASSCORRECTION step;
  ASSERT_EQ(Read(step, single), 0);
  OdRecord od(1);
  // Four points are announced but the pointer is null, so the ratio cannot be computed and the
  // class has to stay.
  AddQuad(od, 3, r125).points = nullptr;
  std::vector<void*> outputs = {&od.record, nullptr};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(od.objects[0].sub_type, 3);
}

TEST_F(BizBoxStepsTest, SeededParamsNeverFailOutsideTheirLines) {
  std::mt19937 rng(145);
  // Includes values at the edge of the types: 2147483648 is one more than an int32_t can hold, and
  // 1e40 is too large for a float.
  const std::vector<std::string> values = {"1",      "-1",         "2.5",       "1e40", "\"x\"",
                                           "[1, 2]", "[1.5, 2.5]", "[]",        "{}",   "null",
                                           "true",   "[\"a\"]",    "2147483648"};
  const std::vector<std::string> keys = {
      "top_num",      "split_rule_cls", "w_h_ratio_thre",     "sub_type",
      "corr_cls_map", "od_mode",        "WH_ratio_minThresh", "print_num"};
  std::uniform_int_distribution<size_t> pick_value(0, values.size() - 1);
  std::uniform_int_distribution<size_t> pick_key(0, keys.size() - 1);
  // Most documents contain faults by design, so the level is raised to keep the expected messages
  // out of the log.
  SetLevel(ALG_LOG_FATAL);
  for (int round = 0; round < 200; ++round) {
    std::string json = "{";
    for (int k = 0; k < 3; ++k) {
      if (k > 0) json += ", ";
      json += "\"" + keys[pick_key(rng)] + "\": " + values[pick_value(rng)];
    }
    json += "}";
    BizBOXSHUNT shunt;
    BizBOXSPLIT split;
    BizBOXTOPN topn;
    BizCLASSCORRECTION correction;
    // The shunt and top-N steps answer 0 whatever the values are, as they log a fault and go on;
    // the split and correction steps may refuse a document with -1.
    EXPECT_EQ(Read(shunt, json.c_str()), 0) << json;
    const int32_t s = Read(split, json.c_str());
    EXPECT_TRUE(s == 0 || s == -1) << json;
    EXPECT_EQ(Read(topn, json.c_str()), 0) << json;
    // A number too large for int32_t must not come out as a negative limit.
    EXPECT_GE(topn.top_num, 0) << json;
    const int32_t c = Read(correction, json.c_str());
    EXPECT_TRUE(c == 0 || c == -1) << json;
    // A null value carries no threshold, so it is refused like a document without that key,
    // whatever an earlier Read left in the step.
    EXPECT_EQ(correction.ReadParams(rapidjson::Value()), -1);
  }
}

}  // namespace biz_box_steps_test
