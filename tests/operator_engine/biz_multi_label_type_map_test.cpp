/*
 * Checks the step that rewrites the label and value of integer attributes in classification
 * records through two configured tables. An attribute's position in its object, called a head
 * here, picks one entry of coarse_type as the new label and one list of sub_type, in which the old
 * value is the index of the new one. Each test reads a JSON configuration into a step, hands it
 * records as untyped pointers and looks at the same records afterwards, since the step works in
 * place. Records come from a real container or from OcRecord, and the captured log lines are
 * compared along with the return codes.
 */
#include "business_steps/biz_multi_label_type_map.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "biz_oc_records.h"
#include "biz_step_json.h"
#include "containers/mem_oc.h"
#include "ox_test_fixture.h"

namespace biz_multi_label_type_map_test {

using Lines = std::vector<ox_test::LogLine>;
using Pairs = std::vector<std::pair<int32_t, int32_t>>;  // (label, value)
using biz_test::OcRecord;

// (label, value) of every integer attribute of the record's first object.
Pairs LabelsAndValues(const qvpipe_output_oc_t& record) {
  // Looks at the first object only, which must exist and hold no null attribute. The kind is read
  // through the integer type before it is known, so label and value are used only once struct_type
  // has matched.
  Pairs pairs;
  const qvpipe_oc_object_t& object = record.meta_attr[0];
  for (int32_t a = 0; a < object.attr_num; ++a) {
    const auto* attribute = static_cast<const qvpipe_attr_sint32_t*>(object.attr_array[a]);
    if (attribute->struct_type == QVPIPE_ATTR_TYPE_SINT32) {
      pairs.emplace_back(attribute->label, attribute->value);
    }
  }
  return pairs;
}

class BizMultiLabelTypeMapTest : public ox_test::OxLogTest {};

// With sub_type [[10, 11], [20, 21, 22]], value 1 of head 0 becomes 11 and value 2 of head 1
// becomes 22. A head that cannot be mapped keeps both its label and its value and logs a warning,
// while the other head is still mapped and the call returns 0.
TEST_F(BizMultiLabelTypeMapTest, EachHeadRelabelsAndMapsItsAttribute) {
  struct Case {
    const char* config;
    int32_t value0;
    int32_t value1;
    Pairs after;
    Lines lines;
  };
  // The number in these warnings is the length of the table that was too short, not the value
  // looked up: value -1 against [10, 11] also reports 2, and a head without any sub table reports
  // 0.
  const std::string sub2 = "not set sub type map or map array is too short 2!\n";
  const Case cases[] = {
      {R"({"coarse_type": [1, 2], "sub_type": [[10, 11], [20, 21, 22]]})", 1, 2,
       Pairs{{1, 11}, {2, 22}}, Lines{}},
      {R"({"coarse_type": [7, 8], "sub_type": [[10, 11], [20, 21, 22]]})", 0, 0,
       Pairs{{7, 10}, {8, 20}}, Lines{}},
      // A value outside its head's table leaves that attribute whole.
      {R"({"coarse_type": [7, 8], "sub_type": [[10, 11], [20, 21, 22]]})", 2, 3,
       Pairs{{1, 2}, {2, 3}},
       Lines{{"Warning", sub2},
             {"Warning", "not set sub type map or map array is too short 3!\n"}}},
      {R"({"coarse_type": [7, 8], "sub_type": [[10, 11], [20]]})", -1, 0, Pairs{{1, -1}, {8, 20}},
       Lines{{"Warning", sub2}}},
      // Heads past the coarse table or past the sub tables.
      {R"({"coarse_type": [7], "sub_type": [[10, 11], [20]]})", 1, 0, Pairs{{7, 11}, {2, 0}},
       Lines{{"Warning", "not set coarse type map or map array is too short 1!\n"}}},
      {R"({"coarse_type": [7, 8], "sub_type": [[10, 11]]})", 1, 0, Pairs{{7, 11}, {2, 0}},
       Lines{{"Warning", "not set sub type map or map array is too short 0!\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    BizMULTILABELTYPEMAP step;
    ASSERT_EQ(biz_test::ReadStepJson(step, c.config), 0);
    rapidjson::Document params;
    params.Parse(R"({"meta_num": 1})");
    MemOC container;
    container.ReadParams(params);
    auto* record = static_cast<qvpipe_output_oc_t*>(container.AllocMem());
    record->obj_num = 1;
    // The container's fresh record has two heads labelled 1 and 2 with value 0. The expected pairs
    // of unmapped heads rely on these labels.
    ASSERT_EQ(LabelsAndValues(*record), (Pairs{{1, 0}, {2, 0}}));
    auto* attributes = record->meta_attr[0].attr_array;
    static_cast<qvpipe_attr_sint32_t*>(attributes[0])->value = c.value0;
    static_cast<qvpipe_attr_sint32_t*>(attributes[1])->value = c.value1;
    std::vector<void*> outputs = {record};
    // Drops what reading and allocating may have logged, so that the later comparison sees the
    // step's lines alone.
    TakeLines();
    EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    EXPECT_EQ(LabelsAndValues(*record), c.after);
    EXPECT_EQ(TakeLines(), c.lines);
    container.FreeMem(record);
  }
}

// The integer at position 1 holds value 1, so it takes coarse_type[1] = 6 and sub_type[1][1] = 4;
// the second object starts again at position 0 and gets 5 and 1. The string, the multi-integer and
// the null attribute pass through without a log line.
TEST_F(BizMultiLabelTypeMapTest, OnlyIntegerAttributesOfClassificationsChange) {
  BizMULTILABELTYPEMAP step;
  ASSERT_EQ(biz_test::ReadStepJson(
                step, R"({"coarse_type": [5, 6, 7], "sub_type": [[1, 2], [3, 4], [8, 9]]})"),
            0);
  OcRecord oc;
  // Positions count every attribute, whatever its kind.
  oc.Add({oc.String("\x01", 33), oc.Integer(0, 1), oc.Multi(40, {0, 1}), nullptr});
  oc.Add({oc.Integer(0, 0)});
  OcRecord as_list;
  as_list.Add({as_list.Integer(0, 1)});
  as_list.Finish();
  // Has to follow Finish(), which rebuilds record_ and would set the classification type again.
  as_list.record_.struct_type = QVPIPE_STRUCT_TYPE_OD;
  // The record of the wrong type comes first, to show that it is reported and skipped while the
  // one behind it is still mapped. The null output adds no line, and the call as a whole returns
  // 0.
  std::vector<void*> outputs = {&as_list.record_, oc.Finish(), nullptr};
  TakeLines();
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(oc.integers_[0].label, 6);
  EXPECT_EQ(oc.integers_[0].value, 4);
  EXPECT_EQ(oc.integers_[1].label, 5);
  EXPECT_EQ(oc.integers_[1].value, 1);
  EXPECT_EQ(oc.strings_[0].text_limit, 33);
  EXPECT_EQ(oc.texts_[0], "\x01");
  EXPECT_EQ(oc.multis_[0].value_limit, 40);
  EXPECT_EQ(oc.multi_values_[0], (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(as_list.integers_[0].label, 0);
  EXPECT_EQ(as_list.integers_[0].value, 1);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error",
                    "[BizMULTILABELTYPEMAP] output 0 is not a classification output, left as it "
                    "is!\n"}}));
}

// Reading checks form, not completeness: an empty inner list and missing keys are accepted.
// Numbers must be integers that fit 32 bits, so 3000000000, above 2147483647, is refused just like
// 2.5 or "2".
TEST_F(BizMultiLabelTypeMapTest, KeyForms) {
  struct Case {
    const char* config;
    int32_t read;
    Lines lines;
  };
  const Lines coarse = {{"Error", "Invalid coarse_type format!\n"}};
  const Lines sub = {{"Error", "Invalid sub_type format!\n"}};
  const Case cases[] = {
      {R"({"coarse_type": 1, "sub_type": [[1]]})", -1, coarse},
      {R"({"coarse_type": "1", "sub_type": [[1]]})", -1, coarse},
      {R"({"coarse_type": [1, 2.5], "sub_type": [[1]]})", -1, coarse},
      {R"({"coarse_type": [1], "sub_type": {}})", -1, sub},
      {R"({"coarse_type": [1], "sub_type": [1, 2]})", -1, sub},
      {R"({"coarse_type": [1], "sub_type": [[1], 2]})", -1, sub},
      {R"({"coarse_type": [1], "sub_type": [[1, "2"]]})", -1, sub},
      {R"({"coarse_type": [1], "sub_type": [[1, 3000000000]]})", -1, sub},
      {R"({"coarse_type": [1], "sub_type": [[]]})", 0, {}},
      {R"({})", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    BizMULTILABELTYPEMAP step;
    EXPECT_EQ(biz_test::ReadStepJson(step, c.config), c.read);
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

// The second configuration has a valid coarse_type and a bad sub_type. Label 4 instead of 5 shows
// that neither table is replaced when one of them is refused.
TEST_F(BizMultiLabelTypeMapTest, ARefusedReadingKeepsTheTablesInUse) {
  BizMULTILABELTYPEMAP step;
  ASSERT_EQ(biz_test::ReadStepJson(step, R"({"coarse_type": [4], "sub_type": [[9]]})"), 0);
  EXPECT_EQ(biz_test::ReadStepJson(step, R"({"coarse_type": [5], "sub_type": [["x"]]})"), -1);
  OcRecord oc;
  oc.Add({oc.Integer(0, 0)});
  std::vector<void*> outputs = {oc.Finish()};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(oc.integers_[0].label, 4);
  EXPECT_EQ(oc.integers_[0].value, 9);
}

// These configurations all read with 0, so a missing or empty table surfaces only when records
// arrive. The call then returns -1 and leaves the record as it was.
TEST_F(BizMultiLabelTypeMapTest, AnIncompleteMapRefusesEveryCall) {
  const char* configs[] = {R"({"coarse_type": [1, 2]})", R"({"sub_type": [[1]]})", R"({})",
                           R"({"coarse_type": [], "sub_type": [[1]]})"};
  for (const char* config : configs) {
    SCOPED_TRACE(config);
    BizMULTILABELTYPEMAP step;
    ASSERT_EQ(biz_test::ReadStepJson(step, config), 0);
    OcRecord oc;
    oc.Add({oc.Integer(0, 0)});
    std::vector<void*> outputs = {oc.Finish()};
    TakeLines();
    // The second call shows that the warning comes with each refused call, not just the first.
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(step.PostProcessWithQvpipe(outputs), -1);
      EXPECT_EQ(TakeLines(), (Lines{{"Warning", "type map is invalid!\n"}}));
    }
    EXPECT_EQ(oc.integers_[0].label, 0);
    EXPECT_EQ(oc.integers_[0].value, 0);
  }
}

}  // namespace biz_multi_label_type_map_test
