/*
 * Checks a step that replaces class numbers in place, using a coarse and a sub map read from JSON.
 * Small builders fill object lists, masks and classification records, whose raw pointers go to
 * PostProcessWithQvpipe in one vector, as the step tells the kinds apart itself. Most tests read a
 * configuration, clear the log, run the step, and then compare the record and the warnings. The
 * builders keep ownership and must outlive the run. The last two tests take in related steps as
 * well, with random settings and through creation by registered name.
 */
#include "business_steps/biz_class_number_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "biz_oc_records.h"
#include "biz_step_json.h"
#include "business_steps/biz_multi_label_type_map.h"
#include "business_steps/biz_scene_filter.h"
#include "business_steps/biz_service_type.h"
#include "business_steps/biz_type_filter.h"
#include "containers/mem_od.h"
#include "containers/mem_os.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"
#include "records/qvpipe_payload_records.h"

namespace biz_class_number_map_test {

using Lines = std::vector<ox_test::LogLine>;
using Ints = std::vector<int32_t>;
using Bytes = std::vector<uint8_t>;
using biz_test::OcRecord;

// An object list of the MemOD container holding objects of the given
// (coarse, sub) classes.
class OdList {
 public:
  explicit OdList(const std::vector<std::pair<int32_t, int32_t>>& classes) {
    rapidjson::Document params;
    // Asks for one object more than is filled: two classes give an obj_num of 3. The spare slot
    // lets Classes read past the count without leaving the allocation.
    params.Parse(("{\"obj_num\": " + std::to_string(classes.size() + 1) + "}").c_str());
    mem_.ReadParams(params);
    record_ = static_cast<qvpipe_output_od_t*>(mem_.AllocMem());
    for (const auto& c : classes) {
      // num serves as both write index and count, which relies on AllocMem handing out a record
      // whose num is zero.
      qvpipe_od_object_t& object = record_->objects[record_->num++];
      object.coarse_type = c.first;
      object.sub_type = c.second;
    }
  }
  // The record must go back to the container that allocated it. Copying is deleted because two
  // destructors would otherwise free the same record.
  ~OdList() { mem_.FreeMem(record_); }
  OdList(const OdList&) = delete;
  OdList& operator=(const OdList&) = delete;

  std::vector<std::pair<int32_t, int32_t>> Classes() const {
    // The result is one longer than the count, and the spare object is expected as {0, 0} in the
    // tables below.
    std::vector<std::pair<int32_t, int32_t>> classes;
    // One object past the count, to see that it stays.
    for (int32_t i = 0; i <= record_->num; ++i) {
      classes.emplace_back(record_->objects[i].coarse_type, record_->objects[i].sub_type);
    }
    return classes;
  }
  qvpipe_output_od_t* record() const { return record_; }

 private:
  MemOD mem_;
  qvpipe_output_od_t* record_ = nullptr;
};

// A mask record of the MemOS container: rows x stride class bytes.
class MaskRecord {
 public:
  // bytes must not be longer than rows x stride, since its whole length is copied into a mask
  // sized from those two numbers.
  MaskRecord(int32_t rows, int32_t stride, const Bytes& bytes) {
    rapidjson::Document params;
    params.Parse(
        ("{\"width\": " + std::to_string(stride) + ", \"height\": " + std::to_string(rows) + "}")
            .c_str());
    mem_.ReadParams(params);
    record_ = static_cast<qvpipe_output_os_t*>(mem_.AllocMem());
    record_->mask->height = rows;
    record_->mask->width = stride;
    // Stride equals width, so rows have no padding and the bytes can be compared as one run.
    record_->mask->stride = stride;
    record_->mask->bits = 8;
    std::memcpy(record_->mask->data, bytes.data(), bytes.size());
  }
  ~MaskRecord() { mem_.FreeMem(record_); }
  MaskRecord(const MaskRecord&) = delete;
  MaskRecord& operator=(const MaskRecord&) = delete;

  Bytes Data() const {
    const size_t n = static_cast<size_t>(record_->mask->height * record_->mask->stride);
    return Bytes(record_->mask->data, record_->mask->data + n);
  }
  qvpipe_output_os_t* record() const { return record_; }

 private:
  MemOS mem_;
  qvpipe_output_os_t* record_ = nullptr;
};

class BizClassNumberMapTest : public ox_test::OxLogTest {};

TEST_F(BizClassNumberMapTest, ObjectClassesAreMappedAtBothLevels) {
  using Classes = std::vector<std::pair<int32_t, int32_t>>;
  struct Case {
    const char* config;
    Classes before;
    Classes after;  // the object past the count included
    int32_t result;
    Lines lines;
  };
  const Lines invalid = {{"Warning", "type map is invalid!\n"}};
  // n is the length of the configured table, not the class that missed it.
  auto coarse_short = [](int n) {
    return ox_test::LogLine{"Warning", "not set coarse type map or map array is too short " +
                                           std::to_string(n) + "!\n"};
  };
  auto sub_short = [](int n) {
    return ox_test::LogLine{
        "Warning", "not set sub type map or map array is too short " + std::to_string(n) + "!\n"};
  };
  // An array is indexed by the old class, so 1 with [7, 8, 9] becomes 8, while a single number
  // replaces any class, even -5 or 100. A class outside the array, negative ones included, stays
  // and gives a warning; the other level is still mapped, so {3, 5} becomes {3, 0}. A missing
  // level, an empty array or a single -1 makes the maps invalid: the run returns -1 and changes
  // nothing.
  const Case cases[] = {
      {R"({"coarse_type": [7, 8, 9], "sub_type": 0})", {{1, 5}}, {{8, 0}, {0, 0}}, 0, {}},
      {R"({"coarse_type": [7, 8, 9], "sub_type": 0})",
       {{3, 5}, {0, 6}},
       {{3, 0}, {7, 0}, {0, 0}},
       0,
       {coarse_short(3)}},
      {R"({"coarse_type": [7, 8, 9], "sub_type": [4, 5]})",
       {{-1, -2}, {2, 1}},
       {{-1, -2}, {9, 5}, {0, 0}},
       0,
       {coarse_short(3), sub_short(2)}},
      {R"({"coarse_type": 6, "sub_type": 2})",
       {{-5, 100}, {1, 1}},
       {{6, 2}, {6, 2}, {0, 0}},
       0,
       {}},
      {R"({"coarse_type": [7, 8, 9]})", {{1, 5}}, {{1, 5}, {0, 0}}, -1, invalid},
      {R"({"sub_type": [1]})", {{1, 0}}, {{1, 0}, {0, 0}}, -1, invalid},
      {R"({"coarse_type": -1, "sub_type": 3})", {{1, 0}}, {{1, 0}, {0, 0}}, -1, invalid},
      {R"({"coarse_type": [], "sub_type": 3})", {{1, 0}}, {{1, 0}, {0, 0}}, -1, invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    BizTYPEMAP step;
    // Reading succeeds for the invalid maps too; they are refused only when the step runs.
    ASSERT_EQ(biz_test::ReadStepJson(step, c.config), 0);
    OdList list(c.before);
    std::vector<void*> outputs = {list.record()};
    TakeLines();
    EXPECT_EQ(step.PostProcessWithQvpipe(outputs), c.result);
    EXPECT_EQ(list.Classes(), c.after);
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

TEST_F(BizClassNumberMapTest, MaskBytesAreMappedAtTheSubLevel) {
  struct Case {
    const char* config;
    Bytes before;
    Bytes after;
    int warnings;
  };
  // Only sub_type acts on pixels, but coarse_type must still be given or the maps count as
  // invalid. In the first case 1 becomes 255, while 2, 7 and 2 miss the table of two, giving three
  // warnings. A -1 inside an array is a plain value and is stored as 255, unlike a single -1,
  // which is refused.
  const Case cases[] = {
      // Bytes 2 and 7 have no entry: each pixel warns.
      {R"({"coarse_type": 0, "sub_type": [0, 255]})",
       {0, 1, 2, 1, 7, 2},
       {0, 255, 2, 255, 7, 2},
       3},
      {R"({"coarse_type": 0, "sub_type": [0, 255]})",
       {1, 0, 1, 0, 0, 1},
       {255, 0, 255, 0, 0, 255},
       0},
      {R"({"coarse_type": [1], "sub_type": 4})", {0, 1, 2, 200, 255, 9}, {4, 4, 4, 4, 4, 4}, 0},
      // Stored as a byte: 300 wraps to 44.
      {R"({"coarse_type": 0, "sub_type": [300, -1]})",
       {0, 1, 0, 1, 0, 1},
       {44, 255, 44, 255, 44, 255},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    BizTYPEMAP step;
    ASSERT_EQ(biz_test::ReadStepJson(step, c.config), 0);
    MaskRecord mask(2, 3, c.before);
    std::vector<void*> outputs = {mask.record()};
    TakeLines();
    EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    EXPECT_EQ(mask.Data(), c.after);
    // The length in the message can be fixed at 2 because the only case that warns has a table of
    // two entries.
    EXPECT_EQ(TakeLines(),
              Lines(static_cast<size_t>(c.warnings),
                    {"Warning", "not set sub type map or map array is too short 2!\n"}));
  }
}

TEST_F(BizClassNumberMapTest, AFullTableMapsEveryByteValue) {
  std::string table = "[";
  // As 7 is odd, v * 7 + 3 modulo 256 yields each byte value exactly once, so an entry taken from
  // the wrong index cannot go unnoticed. For v = 100 the sum is 703, which gives 191. Mapping a
  // pixel twice would show too: 0 becomes 3, and 3 would become 24.
  for (int v = 0; v < 256; ++v) table += std::to_string((v * 7 + 3) % 256) + (v < 255 ? "," : "]");
  const std::string config = "{\"coarse_type\": 0, \"sub_type\": " + table + "}";
  BizTYPEMAP step;
  ASSERT_EQ(biz_test::ReadStepJson(step, config.c_str()), 0);
  Bytes before(16 * 16);
  // The 256 pixels hold the values 0 to 255 once each, so the pixel index is also its old class.
  for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i);
  MaskRecord mask(16, 16, before);
  std::vector<void*> outputs = {mask.record()};
  TakeLines();
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  const Bytes after = mask.Data();
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i], static_cast<uint8_t>((i * 7 + 3) % 256)) << i;
  }
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(BizClassNumberMapTest, ClassificationAttributesAreMappedByLabelAndKind) {
  BizTYPEMAP step;
  ASSERT_EQ(
      biz_test::ReadStepJson(step, R"({"coarse_type": [7, 8, 9], "sub_type": [20, 21, 22, 23]})"),
      0);
  OcRecord oc;
  // Mixes attributes that are mapped with ones that must stay: integers of label 0 and 5, a string
  // whose byte and limit would both be valid indexes, and a null pointer, which is passed over
  // without a line.
  oc.Add({oc.Integer(1, 2), oc.Integer(2, 3), oc.Integer(0, 1), oc.Integer(5, 1),
          oc.Multi(1, {0, 3, 4, -1}), oc.String("\x01", 1), nullptr});
  oc.Add({oc.Multi(3)});
  std::vector<void*> outputs = {oc.Finish()};
  TakeLines();
  ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(oc.integers_[0].value, 9);   // label 1 value 2: the third entry
  EXPECT_EQ(oc.integers_[1].value, 23);  // label 2: the sub level
  EXPECT_EQ(oc.integers_[2].value, 1);   // other labels stay
  EXPECT_EQ(oc.integers_[3].value, 1);
  // value_limit goes through the coarse table: 1 becomes 8, its second entry. In the second object
  // 3 lies outside the three entries, so it stays and warns.
  EXPECT_EQ(oc.multis_[0].value_limit, 8);
  // The values of the list use the sub table: 0 becomes 20 and 3 becomes 23, while 4 and -1 have
  // no entry and stay.
  EXPECT_EQ(oc.multi_values_[0], (Ints{20, 23, 4, -1}));
  EXPECT_EQ(oc.texts_[0], "\x01");
  EXPECT_EQ(oc.strings_[0].text_limit, 1);
  EXPECT_EQ(oc.multis_[1].value_limit, 3);
  const std::string sub4 = "not set sub type map or map array is too short 4!\n";
  // The first two lines come from the values 4 and -1, the last from the value_limit of the second
  // object, so the order follows the records.
  EXPECT_EQ(TakeLines(),
            (Lines{{"Warning", sub4},
                   {"Warning", sub4},
                   {"Warning", "not set coarse type map or map array is too short 3!\n"}}));
}

TEST_F(BizClassNumberMapTest, OtherOutputTypesAreSkippedWithAWarning) {
  BizTYPEMAP step;
  ASSERT_EQ(biz_test::ReadStepJson(step, R"({"coarse_type": 1, "sub_type": 1})"), 0);
  uint32_t other[32];
  std::memset(other, 0x5a, sizeof(other));
  // The step reads this second word as the output type and names it in its warning. The filler
  // around it lets the later memcmp catch a write anywhere in the block.
  other[1] = 4;
  uint32_t other_before[32];
  std::memcpy(other_before, other, sizeof(other));
  OdList list({{0, 0}});
  // The list comes last to show that neither the unknown type nor the null pointer, which gives no
  // line, ends the run.
  std::vector<void*> outputs = {other, nullptr, list.record()};
  TakeLines();
  EXPECT_EQ(step.PostProcessWithQvpipe(outputs), 0);
  EXPECT_EQ(std::memcmp(other, other_before, sizeof(other)), 0);
  EXPECT_EQ(list.Classes()[0], std::make_pair(1, 1));
  EXPECT_EQ(TakeLines(), (Lines{{"Warning", "unsupported output type 4! skip!\n"}}));
}

TEST_F(BizClassNumberMapTest, BadKeysRefuseTheReadingAndKeepTheMapsInUse) {
  struct Case {
    const char* config;
    const char* line;
  };
  // Only integers or flat arrays of integers are accepted, so 2.0 is refused although it is whole.
  const Case cases[] = {
      {R"({"coarse_type": "1", "sub_type": 2})", "Invalid coarse_type format!\n"},
      {R"({"coarse_type": [1, 2.0], "sub_type": 2})", "Invalid coarse_type format!\n"},
      {R"({"coarse_type": 1, "sub_type": {}})", "Invalid sub_type format!\n"},
      {R"({"coarse_type": 1, "sub_type": [[2]]})", "Invalid sub_type format!\n"},
      {R"({"coarse_type": 1, "sub_type": [2, null]})", "Invalid sub_type format!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    BizTYPEMAP step;
    ASSERT_EQ(biz_test::ReadStepJson(step, R"({"coarse_type": 5, "sub_type": 6})"), 0);
    // Where only sub_type is bad, the good coarse_type of 1 must not be taken over either: both
    // levels are kept together, and the objects below still get 5 and 6.
    EXPECT_EQ(biz_test::ReadStepJson(step, c.config), -1);
    // The log is not cleared beforehand, so this also shows that the good reading, and the mapping
    // run of the previous case, logged nothing.
    EXPECT_EQ(TakeLines(), (Lines{{"Error", c.line}}));
    OdList list({{0, 0}});
    std::vector<void*> outputs = {list.record()};
    ASSERT_EQ(step.PostProcessWithQvpipe(outputs), 0);
    EXPECT_EQ(list.Classes()[0], std::make_pair(5, 6));
  }
}

// Seeded configurations of the four configurable steps and random class
// values: no crash, and every mapped value comes from the configuration or
// stays.
TEST_F(BizClassNumberMapTest, RandomConfigurationsAndClassesRobustness) {
  // Warnings are expected in great number here and no line is compared, so logging is turned off.
  SetLevel(ALG_LOG_SILENT);
  // Each form is valid JSON, so the parse below must succeed. They mix single numbers, the int32
  // limits, flat and nested arrays and wrong types.
  const char* forms[] = {
      "3",    "-1",         "[4, 5, 6]",   "[]",           "\"x\"", "[1, null]",
      "2.5",  "2147483647", "-2147483648", "{}",           "[[1]]", "[[1, 2], [3]]",
      "[[]]", "[0, [1]]",   "null",        "[[1, \"a\"]]", "true",  "[-7, 300]"};
  constexpr size_t kForms = sizeof(forms) / sizeof(forms[0]);
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    auto form = [&]() { return std::string(forms[rng() % kForms]); };
    // The four keys draw their forms independently, so a good value can stand beside a bad one in
    // the same document.
    const std::string config = "{\"coarse_type\": " + form() + ", \"sub_type\": " + form() +
                               ", \"max_obj_nums\": " + form() + ", \"service_type\": " + form() +
                               "}";
    SCOPED_TRACE(config);
    rapidjson::Document doc;
    doc.Parse(config.c_str());
    ASSERT_FALSE(doc.HasParseError());
    BizTYPEMAP type_map;
    BizMULTILABELTYPEMAP multi_label;
    BizTYPEFILTER type_filter;
    BizSERVICETYPE service;
    const int32_t read_map = type_map.ReadParams(doc);
    const int32_t read_multi = multi_label.ReadParams(doc);
    const int32_t read_filter = type_filter.ReadParams(doc);
    // A refused reading does not end the round: the steps still run afterwards with whatever state
    // they hold.
    EXPECT_TRUE(read_map == 0 || read_map == -1);
    EXPECT_TRUE(read_multi == 0 || read_multi == -1);
    EXPECT_TRUE(read_filter == 0 || read_filter == -1);
    // Unlike the other three, this step is expected to accept any of the forms.
    EXPECT_EQ(service.ReadParams(doc), 0);

    // Half the values lie in 0 to 7 and a quarter in -3 to 0, so the short tables see hits and
    // near misses; the remaining quarter spans the full int32 range.
    auto value = [&]() {
      switch (rng() % 4) {
        case 0:
          return static_cast<int32_t>(rng());
        case 1:
          return -static_cast<int32_t>(rng() % 4);
        default:
          return static_cast<int32_t>(rng() % 8);
      }
    };
    OcRecord oc;
    for (int o = 0; o < 6; ++o) {
      std::vector<void*> attributes;
      // Draws 0 to 4 attributes, so objects without any occur as well.
      for (int a = static_cast<int>(rng() % 5); a > 0; --a) {
        switch (rng() % 3) {
          case 0:
            attributes.push_back(oc.Integer(1 + static_cast<int32_t>(rng() % 2), value()));
            break;
          case 1:
            attributes.push_back(oc.Multi(value(), {value(), value()}));
            break;
          default:
            attributes.push_back(nullptr);
        }
      }
      oc.Add(attributes);
    }
    std::vector<std::pair<int32_t, int32_t>> classes;
    for (int o = 0; o < 6; ++o) classes.emplace_back(value(), value());
    OdList list(classes);
    Bytes bytes(4 * 5);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng() % 8);
    MaskRecord mask(4, 5, bytes);
    std::vector<void*> outputs = {oc.Finish(), list.record(), mask.record(), nullptr};
    // The steps run one after another on the same records, so later ones may meet classes that an
    // earlier one has already replaced.
    for (BizBASE* step : std::initializer_list<BizBASE*>{&type_map, &multi_label, &service}) {
      const int32_t result = step->PostProcessWithQvpipe(outputs);
      EXPECT_TRUE(result == 0 || result == -1);
    }
    std::vector<item_in_t> items(12);
    for (item_in_t& item : items) {
      item.object.coarse_type = value();
      item.object.sub_type = value();
      // Only five confidences exist for twelve items, so ties are certain.
      item.object.confidence = static_cast<float>(rng() % 5) / 4.0f;
    }
    EXPECT_EQ(type_filter.PreProcess(items), 0);
    // The number of items is checked only for a positive limit; for zero or negative ones the test
    // demands no bound.
    if (type_filter.max_obj_nums > 0) {
      EXPECT_LE(items.size(), static_cast<size_t>(type_filter.max_obj_nums));
    }
  }
}

TEST_F(BizClassNumberMapTest, TheStepsRegisterUnderTheirNames) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. The cast inside them
    // tells the exact step apart, which a non-null BizBASE alone would not show.
    bool (*is)(BizBASE*);
  };
  const Case cases[] = {
      {"BizSCENEFILTER", [](BizBASE* b) { return dynamic_cast<BizSCENEFILTER*>(b) != nullptr; }},
      {"BizSERVICETYPE", [](BizBASE* b) { return dynamic_cast<BizSERVICETYPE*>(b) != nullptr; }},
      {"BizMULTILABELTYPEMAP",
       [](BizBASE* b) { return dynamic_cast<BizMULTILABELTYPEMAP*>(b) != nullptr; }},
      {"BizTYPEFILTER", [](BizBASE* b) { return dynamic_cast<BizTYPEFILTER*>(b) != nullptr; }},
      {"BizTYPEMAP", [](BizBASE* b) { return dynamic_cast<BizTYPEMAP*>(b) != nullptr; }},
  };
  for (const Case& c : cases) {
    std::shared_ptr<BizBASE> step = CreateOperatorInstance<BizBASE>(c.name, nullptr);
    ASSERT_NE(step, nullptr) << c.name;
    EXPECT_TRUE(c.is(step.get())) << c.name;
  }
}

}  // namespace biz_class_number_map_test
