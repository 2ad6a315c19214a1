/*
 * Checks two steps that finish meter results. The angle step uses a class's sub type as an index
 * into a table of angles and overwrites it with 1 or 0, depending on whether that angle is within
 * a threshold; a positive threshold set on the control panel takes the place of the configured
 * one. The string step keeps only the first attribute of an object, maps its value through a table
 * and relabels it. Parameters are read before records are processed, and the log lines are checked
 * along with the results.
 */
#include "business_steps/biz_meter_complete.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "biz_oc_records.h"
#include "biz_step_json.h"
#include "control_actions/control_action_manager.h"
#include "ox_test_fixture.h"

namespace biz_meter_complete_test {

using Lines = std::vector<ox_test::LogLine>;
using Ints = std::vector<int32_t>;

// One batch entry of a meter classifier: class records of the sub types
// given, its work record on `panel`.
struct MeterEntry {
  MeterEntry(ControlActionManager* panel, const Ints& sub_types) {
    item.control_panel = panel;
    entry.item = &item;
    entry.oc_result = std::make_shared<item_oc_out_t>();
    for (int32_t sub : sub_types) entry.oc_result->cls.push_back(item_oc_cls_t{3, sub, 0.5f});
  }
  // Reads through the shared oc_result, so it also sees changes made through a copy of the entry
  // in a batch.
  Ints SubTypes() const {
    Ints subs;
    for (const auto& cls : entry.oc_result->cls) subs.push_back(cls.sub_type);
    return subs;
  }
  item_in_t item;
  item_alg_t entry;
};

class BizMeterCompleteTest : public ox_test::OxLogTest {
 protected:
  // Sets the client's angle threshold (word 8 of the kind-1049 record).
  void SetClientThreshold(int32_t threshold) {
    // Were a neighbouring word read instead, the threshold would be 1000 and even the 90 degree
    // class would get flag 1.
    int32_t words[16] = {};
    words[8] = threshold;
    words[7] = 1000;  // neighbours are no threshold
    words[9] = 1000;
    ASSERT_EQ(panel_.Set(BizMTANGLECOMPLETE::kTeachingThresKind, words), 0);
  }

  ControlActionManager panel_;
};

TEST_F(BizMeterCompleteTest, AngleReadParams) {
  BizMTANGLECOMPLETE step;
  EXPECT_EQ(biz_test::ReadStepJson(step, R"({"angle": [0, 30, 60, 90], "angle_thres": 45})"), 0);
  EXPECT_EQ(step.angle, (Ints{0, 30, 60, 90}));
  EXPECT_EQ(step.angle_thres, 45);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param angle_0 : 0\n"},
                                {"Info", "param angle_1 : 30\n"},
                                {"Info", "param angle_2 : 60\n"},
                                {"Info", "param angle_3 : 90\n"},
                                {"Info", "param angle_thres : 45\n"}}));

  // A non-integer element stays 0; a second reading starts afresh.
  EXPECT_EQ(biz_test::ReadStepJson(step, R"({"angle": [10, "x"], "angle_thres": 1.5})"), 0);
  EXPECT_EQ(step.angle, (Ints{10, 0}));
  // The failed read of 1.5 leaves the earlier threshold in place, whereas the angle table was
  // rebuilt.
  EXPECT_EQ(step.angle_thres, 45);
  EXPECT_EQ(TakeLines(), (Lines{{"Info", "param angle_0 : 10\n"},
                                {"Error", "node name angle is not a int!\n"},
                                {"Error", "node name angle_thres is not a int!\n"}}));

  BizMTANGLECOMPLETE absent;
  EXPECT_EQ(biz_test::ReadStepJson(absent, "{}"), 0);
  EXPECT_TRUE(absent.angle.empty());
  EXPECT_EQ(absent.angle_thres, 0);
  EXPECT_EQ(TakeLines(), (Lines{{"Warning", "node name angle not found!\n"},
                                {"Warning", "node name angle_thres not found!\n"}}));
}

TEST_F(BizMeterCompleteTest, AngleWithinThreshold) {
  BizMTANGLECOMPLETE step;
  ASSERT_EQ(biz_test::ReadStepJson(step, R"({"angle": [0, 30, 60, 90], "angle_thres": 45})"), 0);
  // Only -1 leaves the panel unset; -5 is really stored and, like 0, falls back to the configured
  // 45. Sub types 1, 2 and 3 stand for 30, 60 and 90, so at 45 only the first gets 1, and at 60
  // the second does too, as the limit is inclusive. Sub types 7 and -1 lie outside the table and
  // get flag 1; the log shows angle 0 for -1.
  const struct {
    int32_t client;  // < 0: never set
    Ints expected;
    const char* source;
    int32_t used;
  } cases[] = {
      {-1, {1, 0, 1, 0, 1}, "cfg", 45},
      {60, {1, 1, 1, 0, 1}, "control", 60},
      {0, {1, 0, 1, 0, 1}, "cfg", 45},
      {-5, {1, 0, 1, 0, 1}, "cfg", 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    ControlActionManager fresh;
    if (c.client != -1) SetClientThreshold(c.client);
    MeterEntry entry(c.client == -1 ? &fresh : &panel_, {1, 2, 7, 3, -1});
    std::vector<item_alg_t> results{entry.entry};
    TakeLines();
    ASSERT_EQ(step.PostProcess(results), 0);
    EXPECT_EQ(entry.SubTypes(), c.expected);
    const Lines lines = TakeLines();
    // One line for the threshold and one for each of the five classes, so lines[2] belongs to sub
    // type 2 and lines[5] to -1.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0],
              (ox_test::LogLine{"Debug", std::string("[BizMTANGLECOMPLETE] use ") + c.source +
                                             " angle_thres:" + std::to_string(c.used) + "\n"}));
    EXPECT_EQ(lines[2], (ox_test::LogLine{"Debug",
                                          "[BizMTANGLECOMPLETE] old_label:2, "
                                          "new_label:60, angle_thres:" +
                                              std::to_string(c.used) + "\n"}));
    EXPECT_EQ(lines[5].second, "[BizMTANGLECOMPLETE] old_label:-1, new_label:0, angle_thres:" +
                                   std::to_string(c.used) + "\n");
  }
  // An entry without a work record or a result.
  std::vector<item_alg_t> bare(1);
  EXPECT_EQ(step.PostProcess(bare), 0);
}

// Only an array fills the table. A single integer or a missing node is accepted with an empty
// table, while a string or an array with a non-integer fails and leaves nothing behind, not even
// the valid 1.
TEST_F(BizMeterCompleteTest, StringReadParams) {
  const struct {
    const char* json;
    int32_t ret;
    Ints table;
  } cases[] = {
      {R"({"sub_type": [5, 6]})", 0, {5, 6}}, {R"({"sub_type": 4})", 0, {}},         {"{}", 0, {}},
      {R"({"sub_type": "x"})", -1, {}},       {R"({"sub_type": [1, 2.5]})", -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    BizMTSTRCOMPLETE step;
    EXPECT_EQ(biz_test::ReadStepJson(step, c.json), c.ret);
    EXPECT_EQ(step.sub.table, c.table);
    EXPECT_EQ(TakeLines(), c.ret == 0 ? Lines{} : (Lines{{"Error", "Invalid sub_type format!\n"}}));
  }
}

// With the table {5, 6}, value 1 of the first object becomes 6 and its second attribute is
// dropped. Value 4 has no table entry: it is kept with a warning, yet still relabelled 167. The
// string attribute ends the run with -2, after its object was already cut to one attribute.
TEST_F(BizMeterCompleteTest, StringCompletesTheFirstAttribute) {
  BizMTSTRCOMPLETE step;
  ASSERT_EQ(biz_test::ReadStepJson(step, R"({"sub_type": [5, 6]})"), 0);
  biz_test::OcRecord oc;
  oc.Add({oc.Integer(2, 1), oc.Integer(2, 0)});
  oc.Add({});                  // no attributes: skipped
  oc.Add({oc.Integer(9, 4)});  // outside the table: value stays
  oc.Add({oc.String("ab"), oc.Integer(2, 0)});
  oc.Add({oc.Integer(2, 0)});  // after the failure: untouched
  std::vector<void*> outputs{oc.Finish()};
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), -2);
  EXPECT_EQ(TakeLines(), (Lines{{"Warning", "not set sub type map or map array is too short 2!\n"},
                                {"Error", "[BizMTSTRCOMPLETE] attr_array label:1!=2\n"}}));
  // Valid only where the first attribute is an integer, so object 3, which starts with a string,
  // is checked by attr_num alone.
  const auto attr = [&](int i) {
    return *static_cast<qvpipe_attr_sint32_t*>(oc.objects_[i].attr_array[0]);
  };
  EXPECT_EQ(attr(0).label, 167);
  EXPECT_EQ(attr(0).value, 6);
  EXPECT_EQ(oc.objects_[0].attr_num, 1);
  EXPECT_EQ(oc.objects_[1].attr_num, 0);
  EXPECT_EQ(attr(2).label, 167);
  EXPECT_EQ(attr(2).value, 4);
  EXPECT_EQ(oc.objects_[3].attr_num, 1);
  EXPECT_EQ(attr(4).label, 2);
  EXPECT_EQ(attr(4).value, 0);

  // A single "sub_type" maps nothing.
  BizMTSTRCOMPLETE single;
  ASSERT_EQ(biz_test::ReadStepJson(single, R"({"sub_type": 3})"), 0);
  biz_test::OcRecord one;
  one.Add({one.Integer(2, 0)});
  std::vector<void*> single_outputs{one.Finish(), nullptr};
  EXPECT_EQ(single.PostProcessWithQvpipe(single_outputs), 0);
  EXPECT_EQ(static_cast<qvpipe_attr_sint32_t*>(one.objects_[0].attr_array[0])->value, 0);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Warning", "not set sub type map or map array is too short 0!\n"}}));
}

TEST_F(BizMeterCompleteTest, SeededConfigurationsAndRecords) {
  std::mt19937 rng(1049);
  const char* pieces[] = {"[0, 30, 60]", "[]", "5", "\"x\"", "[1.5, 2]", "[-1, 99999]", "{}"};
  SetLevel(0);
  for (int round = 0; round < 100; ++round) {
    const std::string json = std::string("{\"angle\": ") + pieces[rng() % 7] +
                             ", \"angle_thres\": " + pieces[rng() % 7] +
                             ", \"sub_type\": " + pieces[rng() % 7] + "}";
    BizMTANGLECOMPLETE angle;
    BizMTSTRCOMPLETE text;
    EXPECT_EQ(biz_test::ReadStepJson(angle, json.c_str()), 0);
    // The result is not checked because some pieces, such as "x", make this step return -1; it
    // must still process records afterwards.
    biz_test::ReadStepJson(text, json.c_str());
    // Thresholds run from -100 to 99, and one set in an earlier round stays on the panel.
    if (rng() % 2 == 0) SetClientThreshold(static_cast<int32_t>(rng() % 200) - 100);
    Ints subs;
    for (int k = 0; k < 4; ++k) subs.push_back(static_cast<int32_t>(rng() % 9) - 2);
    MeterEntry entry(&panel_, subs);
    std::vector<item_alg_t> results{entry.entry};
    EXPECT_EQ(angle.PostProcess(results), 0);
    for (int32_t sub : entry.SubTypes()) EXPECT_TRUE(sub == 0 || sub == 1);
    biz_test::OcRecord oc;
    for (int k = 0; k < 3; ++k) {
      oc.Add({oc.Integer(2, static_cast<int32_t>(rng() % 7) - 2)});
    }
    std::vector<void*> outputs{oc.Finish()};
    EXPECT_EQ(text.PostProcessWithQvpipe(outputs), 0);
  }
}

}  // namespace biz_meter_complete_test
