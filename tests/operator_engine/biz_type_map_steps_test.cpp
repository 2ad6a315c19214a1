/*
 * Runs two attribute-mapping steps on hand-built classification records and compares the values,
 * labels, return codes and log lines they leave behind. A test first feeds JSON to a step through
 * ReadStep, then hands it a list of record pointers, and the step changes those records in place,
 * so expectations are read back from the same storage. Most records come from OcRecord;
 * MemOcRecord supplies one with the layout that the MemOC container allocates. Logged lines pile
 * up in the fixture until TakeLines fetches them, which is why it is called before a step whose
 * own lines are to be compared.
 */
#include "business_steps/biz_type_map_steps.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "biz_oc_records.h"
#include "business_steps/biz_text_tokenizer.h"
#include "business_steps/biz_visual_prompt_collect.h"
#include "containers/mem_oc.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"

namespace biz_type_map_steps_test {

using Ints = std::vector<int32_t>;
using Lines = std::vector<ox_test::LogLine>;

// The document dies when this returns, so a step has to keep copies of what it needs from it.
// Malformed JSON is only recorded as a test failure; the step's own result goes back to the
// caller, because some cases expect -1.
int32_t ReadStep(BizBASE& step, const std::string& json) {
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  EXPECT_FALSE(doc.HasParseError()) << json;
  return step.ReadParams(doc);
}

using biz_test::OcRecord;

// The cast is unchecked: the caller must know that the slot holds an integer attribute, not a
// string, a multi-integer or null.
const qvpipe_attr_sint32_t& IntAt(void* attribute) {
  return *static_cast<const qvpipe_attr_sint32_t*>(attribute);
}

// A classification record of the MemOC container: `coarse.size()` objects,
// each with a coarse (label 1) and a sub (label 2) class attribute.
class MemOcRecord {
 public:
  // The parameters must be read before AllocMem, since meta_num sizes the record. `sub` needs at
  // least as many elements as `coarse`, because both are indexed by the same object number.
  MemOcRecord(const Ints& coarse, const Ints& sub) {
    rapidjson::Document params;
    params.Parse(("{\"meta_num\": " + std::to_string(coarse.size()) + "}").c_str());
    mem_.ReadParams(params);
    record_ = static_cast<qvpipe_output_oc_t*>(mem_.AllocMem());
    // Set by hand, because Values walks obj_num objects and not the allocated count.
    record_->obj_num = static_cast<int32_t>(coarse.size());
    for (size_t i = 0; i < coarse.size(); ++i) {
      Attr(i, QVPIPE_ATTR_LABEL_BOLD_TYPE)->value = coarse[i];
      Attr(i, QVPIPE_ATTR_LABEL_CLASS)->value = sub[i];
    }
  }
  // The destructor body runs before the members are destroyed, so mem_ still exists to take its
  // record back.
  ~MemOcRecord() { mem_.FreeMem(record_); }
  // A copy would hold the same record pointer and free it a second time.
  MemOcRecord(const MemOcRecord&) = delete;
  MemOcRecord& operator=(const MemOcRecord&) = delete;

  Ints Values(int32_t label) const {
    Ints values;
    for (int32_t i = 0; i < record_->obj_num; ++i) {
      values.push_back(Attr(static_cast<size_t>(i), label)->value);
    }
    return values;
  }
  qvpipe_output_oc_t* record() const { return record_; }

 private:
  // Finds an attribute by its label, so the tests do not depend on the order in which the
  // container lays out an object's attributes.
  qvpipe_attr_sint32_t* Attr(size_t object, int32_t label) const {
    const qvpipe_oc_object_t& o = record_->meta_attr[object];
    for (int32_t a = 0; a < o.attr_num; ++a) {
      auto* attribute = static_cast<qvpipe_attr_sint32_t*>(o.attr_array[a]);
      if (attribute->label == label) return attribute;
    }
    // This failure does not stop the test, and the callers dereference the result at once, so they
    // get a static dummy instead of null.
    ADD_FAILURE() << "no attribute of label " << label;
    static qvpipe_attr_sint32_t none{};
    return &none;
  }

  MemOC mem_;
  qvpipe_output_oc_t* record_ = nullptr;
};

class BizTypeMapStepsTest : public ox_test::OxLogTest {};

// --- BizTYPEMAPAISC ---

TEST_F(BizTypeMapStepsTest, CoarseClassesAreMappedByAFixedClassOrATable) {
  struct Case {
    const char* config;
    Ints coarse;  // of the container's record, sub classes 2 each
    Ints multi;   // labels of multi-integer attributes
    Ints coarse_after;
    Ints multi_after;
    Lines lines;
  };
  // The number is the table's length, not the class: with a table of three, classes 3 and -1 both
  // give this same line.
  const std::string short3 = "not set coarse type map or map array is too short 3!\n";
  // A single number replaces whatever class is there, even -4. An array is indexed by the old
  // class: with [10, 11, 12], class 2 becomes 12 and 0 becomes 10, while 3 and -1 fall outside and
  // stay. Multi-integer labels follow the same rule, so 1 becomes 11 and 3 stays. That makes three
  // misses and three warnings: two from the container, one from the multis.
  const Case cases[] = {
      {R"({"coarse_type": 3})", {0, 2, 7, -4}, {64, 0}, {3, 3, 3, 3}, {3, 3}, {}},
      {R"({"coarse_type": 0})", {5}, {64}, {0}, {0}, {}},
      {R"({"coarse_type": [10, 11, 12]})",
       {2, 3, 0, -1},
       {1, 3},
       {12, 3, 10, -1},
       {11, 3},
       {{"Warning", short3}, {"Warning", short3}, {"Warning", short3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    BizTYPEMAPAISC step;
    ASSERT_EQ(ReadStep(step, c.config), 0);
    // Sub class 2 is a valid index into the table, so a step that also mapped sub classes would
    // turn it into 12 and be noticed.
    MemOcRecord container(c.coarse, Ints(c.coarse.size(), 2));
    OcRecord multis;
    for (int32_t label : c.multi) multis.Add({multis.Multi(label)});
    std::vector<void*> outputs = {container.record(), multis.Finish()};
    // Drops the lines logged while reading parameters and building records, so that only those of
    // PostProcessWithQvpipe are compared below.
    TakeLines();
    EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    EXPECT_EQ(container.Values(QVPIPE_ATTR_LABEL_BOLD_TYPE), c.coarse_after);
    EXPECT_EQ(container.Values(QVPIPE_ATTR_LABEL_CLASS), Ints(c.coarse.size(), 2));
    Ints multi_after;
    // For a multi-integer attribute the mapped label is found in value_limit.
    for (const auto& m : multis.multis_) multi_after.push_back(m.value_limit);
    EXPECT_EQ(multi_after, c.multi_after);
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

TEST_F(BizTypeMapStepsTest, OnlyCoarseIntegerAttributesAndMultiLabelsChange) {
  BizTYPEMAPAISC step;
  ASSERT_EQ(ReadStep(step, R"({"coarse_type": 9})"), 0);
  OcRecord oc;
  // Only the last attribute is both an integer and of label 1. The string carries a 1 in
  // text_limit, where strings keep their label, so the type has to be checked as well as the
  // label.
  oc.Add({oc.Integer(2, 1), oc.Integer(0, 1), oc.String("\x01", 1), oc.Integer(1, 1)});
  oc.Add({});
  // The null slot comes first on purpose: the step has to pass over it and still reach the coarse
  // attribute behind it.
  oc.Add({nullptr, oc.Integer(1, 4)});
  std::vector<void*> outputs = {oc.Finish()};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(IntAt(oc.objects_[0].attr_array[0]).value, 1);
  EXPECT_EQ(IntAt(oc.objects_[0].attr_array[1]).value, 1);
  EXPECT_EQ(oc.strings_[0].text_limit, 1);
  EXPECT_EQ(oc.texts_[0], "\x01");
  EXPECT_EQ(IntAt(oc.objects_[0].attr_array[3]).value, 9);
  EXPECT_EQ(IntAt(oc.objects_[2].attr_array[1]).value, 9);
}

TEST_F(BizTypeMapStepsTest, OtherOutputTypesAreSkippedWithAWarning) {
  BizTYPEMAPAISC step;
  ASSERT_EQ(ReadStep(step, R"({"coarse_type": 3})"), 0);
  // An object list whose attribute would change if it were read as classes.
  OcRecord as_list;
  as_list.Add({as_list.Integer(1, 0)});
  as_list.Finish();
  // Changed after Finish, so that the record keeps a complete attribute layout and differs only in
  // its type.
  as_list.record_.struct_type = QVPIPE_STRUCT_TYPE_OD;
  OcRecord oc;
  oc.Add({oc.Integer(1, 0)});
  std::vector<void*> outputs = {&as_list.record_, nullptr, oc.Finish()};
  TakeLines();
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(as_list.integers_[0].value, 0);
  EXPECT_EQ(oc.integers_[0].value, 3);
  // One line for three outputs: the null pointer is skipped silently, and neither skipped output
  // keeps the last record from being mapped from 0 to 3.
  EXPECT_EQ(TakeLines(), (Lines{{"Warning", "unsupported output type 2! skip!\n"}}));
}

TEST_F(BizTypeMapStepsTest, CoarseTypeKeyForms) {
  struct Case {
    const char* config;
    int32_t read;
    Lines read_lines;
    int32_t post;  // PostProcessWithQvpipe on an empty list
    Lines post_lines;
  };
  const Lines invalid = {{"Error", "Invalid coarse_type format!\n"}};
  const Lines unset = {{"Warning", "type map is invalid!\n"}};
  // Three outcomes are told apart. A wrong type, a fraction or a number beyond int32_t such as
  // 3000000000 fails on reading and leaves no map. A missing key, -1 or an empty array reads as 0
  // but still counts as no map, so the failure shows up only in post-processing. [0] is a usable
  // table of one class.
  const Case cases[] = {
      {R"({"coarse_type": "x"})", -1, invalid, -1, unset},
      {R"({"coarse_type": 2.0})", -1, invalid, -1, unset},
      {R"({"coarse_type": 3000000000})", -1, invalid, -1, unset},
      {R"({"coarse_type": [1, "2"]})", -1, invalid, -1, unset},
      {R"({"coarse_type": [1, 2.5]})", -1, invalid, -1, unset},
      {R"({"coarse_type": [[1]]})", -1, invalid, -1, unset},
      {R"({})", 0, {}, -1, unset},
      {R"({"coarse_type": -1})", 0, {}, -1, unset},
      {R"({"coarse_type": []})", 0, {}, -1, unset},
      {R"({"coarse_type": [0]})", 0, {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    BizTYPEMAPAISC step;
    EXPECT_EQ(ReadStep(step, c.config), c.read);
    EXPECT_EQ(TakeLines(), c.read_lines);
    // With no outputs at all, the result depends on the configuration alone.
    std::vector<void*> outputs;
    EXPECT_EQ(step.PostProcessWithQvpipe(outputs), c.post);
    EXPECT_EQ(TakeLines(), c.post_lines);
  }
}

TEST_F(BizTypeMapStepsTest, ASecondReadingReplacesTheTable) {
  BizTYPEMAPAISC step;
  ASSERT_EQ(ReadStep(step, R"({"coarse_type": [10, 11]})"), 0);
  ASSERT_EQ(ReadStep(step, R"({"coarse_type": [20]})"), 0);
  OcRecord oc;
  // Class 0 becomes 20. Class 1 would become 11 if the longer first table had left its tail
  // behind; it stays 1, and the warning gives the new length, 1.
  oc.Add({oc.Integer(1, 0), oc.Integer(1, 1)});
  std::vector<void*> outputs = {oc.Finish()};
  TakeLines();
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(oc.integers_[0].value, 20);
  EXPECT_EQ(oc.integers_[1].value, 1);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Warning", "not set coarse type map or map array is too short 1!\n"}}));
}

// --- BizTYPEMAPATTRSTRING ---

TEST_F(BizTypeMapStepsTest, AttrStringKeysAreReadInOrderUntilTheFirstWrongType) {
  // `label`, `num` and `value` are the step's fields after reading; -1 and the empty string mean
  // that the key was missing or not reached.
  struct Case {
    std::string config;
    int32_t result;
    std::string printed;
    Lines lines;
    int32_t label;
    int32_t num;
    std::string value;
  };
  const std::string p = "[BizTYPEMAPATTRSTRING] ";
  const std::string long_value(300, 'z');
  // The order is attr_label, attr_num, attr_value. A wrong type ends the reading with -1: values
  // read earlier stay, later keys are not looked at, so a text attr_label leaves attr_num at -1
  // although 2 is valid. A missing key is no error. The printed attr_num fills a field of two
  // characters, hence "12" but " 3". A text of 300 characters is cut to 255 without an error.
  const Case cases[] = {
      {R"({"attr_label": 5, "attr_num": 12, "attr_value": "0123456789"})",
       0,
       p + "attr_label: 5\n" + p + "attr_num:12\n" + p + "attr_value:0123456789\n",
       {},
       5,
       12,
       "0123456789"},
      {R"({"attr_label": "5", "attr_num": 2, "attr_value": "ab"})",
       -1,
       "",
       {{"Error", p + "Invalid attr_label format!\n"}},
       -1,
       -1,
       ""},
      {R"({"attr_label": 5, "attr_num": 2.0, "attr_value": "ab"})",
       -1,
       p + "attr_label: 5\n",
       {{"Error", p + "Invalid attr_num format!\n"}},
       5,
       -1,
       ""},
      {R"({"attr_num": 3, "attr_value": ["ab"]})",
       -1,
       p + "attr_num: 3\n",
       {{"Error", p + "Invalid attr_value format!\n"}},
       -1,
       3,
       ""},
      {R"({"attr_num": 3})", 0, p + "attr_num: 3\n", {}, -1, 3, ""},
      {R"({"attr_value": ")" + long_value + "\"}",
       0,
       p + "attr_value:" + std::string(255, 'z') + "\n",
       {},
       -1,
       -1,
       std::string(255, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    BizTYPEMAPATTRSTRING step;
    testing::internal::CaptureStdout();
    // Kept in a variable and checked after the capture has ended, so that a failure message from
    // that check is not swallowed with the step's output.
    const int32_t result = ReadStep(step, c.config);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(TakeLines(), c.lines);
    EXPECT_EQ(step.attr_label, c.label);
    EXPECT_EQ(step.attr_num, c.num);
    EXPECT_EQ(step.attr_value, c.value);
  }
}

TEST_F(BizTypeMapStepsTest, FirstAttributeIsRelabelledAndItsBytesTranslated) {
  struct Case {
    const char* name;
    const char* config;
    std::string bytes;
    std::string translated;
  };
  // Each byte is an index into attr_value: bytes 1, 0, 3 pick '1', '0', '3'. The table has ten
  // entries, so 9 is the last one translated and 10 stays. Byte 0xff has to be taken as 255; as a
  // signed char it would be -1. The literals are split after \x0a because the A would otherwise be
  // read as another hex digit, and lengths are passed because the bytes include zero.
  const Case cases[] = {
      {"digits", R"({"attr_label": 7, "attr_value": "0123456789"})", std::string("\x01\x00\x03", 3),
       "103"},
      // Bytes at or past the table's length have no entry.
      {"outside the table", R"({"attr_label": 7, "attr_value": "0123456789"})",
       std::string("\x09\x0a"
                   "A\xff",
                   4),
       std::string("9\x0a"
                   "A\xff",
                   4)},
      {"no table", R"({"attr_label": 7})", std::string("\x01\x00", 2), std::string("\x01\x00", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BizTYPEMAPATTRSTRING step;
    testing::internal::CaptureStdout();
    ASSERT_EQ(ReadStep(step, c.config), 0);
    testing::internal::GetCapturedStdout();
    OcRecord oc;
    // Two equal strings, so that a change to the second one cannot be mistaken for a difference in
    // input.
    oc.Add({oc.String(c.bytes, 62), oc.String(c.bytes, 62)});
    std::vector<void*> outputs = {oc.Finish()};
    ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    EXPECT_EQ(oc.texts_[0], c.translated);
    // The label is replaced even when no table is configured; only the translation depends on
    // attr_value.
    EXPECT_EQ(oc.strings_[0].text_limit, 7);
    // Only the first attribute.
    EXPECT_EQ(oc.texts_[1], c.bytes);
    EXPECT_EQ(oc.strings_[1].text_limit, 62);
  }
}

TEST_F(BizTypeMapStepsTest, AttrStringLeavesWhatHasNoStringAlone) {
  BizTYPEMAPATTRSTRING step;
  testing::internal::CaptureStdout();
  ASSERT_EQ(ReadStep(step, R"({"attr_label": 7, "attr_value": "abc"})"), 0);
  testing::internal::GetCapturedStdout();
  OcRecord oc;
  oc.Add({oc.Integer(1, 1)});  // an integer's value is no text
  oc.Add({});                  // no attributes
  oc.Add({nullptr});           // an empty slot
  oc.Add({oc.Multi(64)});
  oc.Add({oc.String("\x02", 0)});
  // The slot still holds the string's pointer, so the step has to go by attr_num and not by
  // whether the slot is filled.
  oc.objects_[4].attr_num = 0;  // attributes not in use
  OcRecord as_list;
  as_list.Add({as_list.String("\x01", 0)});
  as_list.Finish();
  as_list.record_.struct_type = QVPIPE_STRUCT_TYPE_OD;
  std::vector<void*> outputs = {oc.Finish(), nullptr, &as_list.record_};
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  // Relabelling applies to a first attribute of integer or multi-integer type too, but the
  // integer's value 1 is not looked up in "abc".
  EXPECT_EQ(oc.integers_[0].label, 7);
  EXPECT_EQ(oc.integers_[0].value, 1);
  EXPECT_EQ(oc.multis_[0].value_limit, 7);
  // Byte 2 would have become 'c' and the label 7 if the unused attribute had been processed.
  EXPECT_EQ(oc.texts_[0], "\x02");
  EXPECT_EQ(oc.strings_[0].text_limit, 0);
  EXPECT_EQ(as_list.texts_[0], "\x01");
  EXPECT_EQ(as_list.strings_[0].text_limit, 0);
}

TEST_F(BizTypeMapStepsTest, StepsRegisterUnderTheirNames) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to a plain function pointer, which lets each row name the
    // class it expects. A name registered for the wrong class therefore fails, not just an unknown
    // one.
    bool (*is)(BizBASE*);
  };
  const Case cases[] = {
      {"BizTEXTTOKENIZER",
       [](BizBASE* b) { return dynamic_cast<BizTEXTTOKENIZER*>(b) != nullptr; }},
      {"BizTYPEMAPAISC", [](BizBASE* b) { return dynamic_cast<BizTYPEMAPAISC*>(b) != nullptr; }},
      {"BizTYPEMAPATTRSTRING",
       [](BizBASE* b) { return dynamic_cast<BizTYPEMAPATTRSTRING*>(b) != nullptr; }},
      {"BizVISUALPROMPTCOLLECT",
       [](BizBASE* b) { return dynamic_cast<BizVISUALPROMPTCOLLECT*>(b) != nullptr; }},
  };
  for (const Case& c : cases) {
    std::shared_ptr<BizBASE> step = CreateOperatorInstance<BizBASE>(c.name, nullptr);
    ASSERT_NE(step, nullptr) << c.name;
    EXPECT_TRUE(c.is(step.get())) << c.name;
  }
}

// Seeded configurations and random attribute values over both steps: no
// crash, and every value either stays or comes from the configuration.
TEST_F(BizTypeMapStepsTest, RandomConfigurationsAndAttributesRobustness) {
  SetLevel(ALG_LOG_SILENT);
  // Each form is used both for coarse_type and for attr_num, so many are invalid for one or both.
  // The index below is taken modulo 10, the number of forms.
  const char* forms[] = {"3",         "-1",         "[4, 5, 6]",   "[]", "\"x\"",
                         "[1, null]", "2147483647", "-2147483648", "{}", "[0, -7]"};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    BizTYPEMAPAISC aisc;
    BizTYPEMAPATTRSTRING strings;
    const std::string form = forms[rng() % 10];
    // The temporary document lives until the end of this full expression, which covers the
    // ReadParams call.
    aisc.ReadParams(rapidjson::Document().Parse(("{\"coarse_type\": " + form + "}").c_str()));
    std::string table(rng() % 300, '\0');
    for (char& byte : table) byte = static_cast<char>(1 + rng() % 255);
    testing::internal::CaptureStdout();
    // The table consists of the letter q alone, so a translated byte can be recognised later. When
    // the form is no valid attr_num, reading stops before attr_value and the table stays empty,
    // while attr_label is already set.
    strings.ReadParams(rapidjson::Document().Parse(
        ("{\"attr_label\": " + std::to_string(static_cast<int32_t>(rng())) + ", \"attr_num\": " +
         form + ", \"attr_value\": \"" + std::string(table.size(), 'q') + "\"}")
            .c_str()));
    testing::internal::GetCapturedStdout();
    OcRecord oc;
    for (int o = 0; o < 20; ++o) {
      std::vector<void*> attributes;
      const int count = static_cast<int>(rng() % 4);
      for (int a = 0; a < count; ++a) {
        switch (rng() % 4) {
          case 0:
            // Labels 0 to 2, of which only 1 is the coarse class, with values over the whole
            // int32_t range.
            attributes.push_back(
                oc.Integer(static_cast<int32_t>(rng() % 3), static_cast<int32_t>(rng())));
            break;
          case 1:
            attributes.push_back(oc.Multi(static_cast<int32_t>(rng())));
            break;
          case 2: {
            std::string bytes(rng() % 16, '\0');
            for (char& byte : bytes) byte = static_cast<char>(rng() % 256);
            attributes.push_back(oc.String(bytes));
            break;
          }
          default:
            attributes.push_back(nullptr);
        }
      }
      oc.Add(attributes);
    }
    std::vector<void*> outputs = {oc.Finish(), nullptr};
    // The result is ignored because forms such as -1 or [] leave no map and give -1. The string
    // step returns 0 even after a failed reading.
    aisc.PostProcessWithQvpipe(outputs);
    EXPECT_EQ(strings.PostProcessWithQvpipe(outputs), 0);
    for (const qvpipe_oc_object_t& object : oc.objects_) {
      // attr_num is tested first, since an object without attributes may have no slot 0 to look
      // at.
      if (object.attr_num == 0 || object.attr_array[0] == nullptr) continue;
      const auto* first = static_cast<const qvpipe_attr_string_t*>(object.attr_array[0]);
      if (first->struct_type != QVPIPE_ATTR_TYPE_STRING) continue;
      EXPECT_EQ(first->text_limit, strings.attr_label);
      for (int32_t k = 0; k < first->length; ++k) {
        const auto byte = static_cast<unsigned char>(first->text[k]);
        // With a table of 100 letters, byte 50 must have become q, while byte 200 has no entry and
        // stays, which satisfies the first condition. An empty table makes that condition true for
        // every byte.
        EXPECT_TRUE(byte >= strings.attr_value.size() || byte == 'q') << int{byte};
      }
    }
  }
}

}  // namespace biz_type_map_steps_test
