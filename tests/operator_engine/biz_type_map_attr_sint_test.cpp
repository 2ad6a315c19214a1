/*
 * Checks BizTYPEMAPATTRSINT, which replaces classes in object lists and masks and writes integer
 * attributes as (label, value) pairs. The helper classes each allocate one record from a
 * container, fill it by hand and free it again. The tests read a JSON configuration, hand raw
 * record pointers to PostProcessWithQvpipe and then look at the same memory, since the step works
 * in place. Checks that have passed once are not repeated by the same step, so the order of
 * records within a test matters.
 */
#include "business_steps/biz_type_map_attr_sint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "biz_step_json.h"
#include "containers/mem_oc.h"
#include "containers/mem_od.h"
#include "containers/mem_os.h"
#include "ox_test_fixture.h"
#include "records/qvpipe_payload_records.h"

namespace biz_type_map_attr_sint_test {

using Lines = std::vector<ox_test::LogLine>;
using Pairs = std::vector<std::pair<int32_t, int32_t>>;  // (label, value)

// The containers' own lines stay out of the captured ones.
struct AttrSintQuiet {
  // The initializer list builds the guard before the body sets the level to 0. The holders below
  // keep this object as a constructor local, so it covers reading and allocation but not the
  // FreeMem in their destructors.
  AttrSintQuiet() : guard("RIR_UZ") { AlgBaseFunc_SetLogLevel("RIR_UZ", 0); }
  qv_test::ModuleLogLevelGuard guard;
};

rapidjson::Document AttrSintJson(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  return doc;
}

// The (label, value) pairs an object holds, up to attr_num.
Pairs AttrSintPairs(void** array, int32_t attr_num) {
  Pairs pairs;
  for (int32_t k = 0; k < attr_num; ++k) {
    // The cast holds only for slots that carry integer-attribute records. With attr_num 0 the
    // array is not touched and may be null.
    const auto* a = static_cast<const qvpipe_attr_sint32_t*>(array[k]);
    pairs.emplace_back(a->label, a->value);
  }
  return pairs;
}

// An object list of the integer-attribute container: `attributes` records
// per object.
class AttrSintOd {
 public:
  AttrSintOd(int32_t objects, int32_t attributes) {
    AttrSintQuiet quiet;
    mem_.ReadParams(AttrSintJson("{\"obj_num\": " + std::to_string(objects) +
                                 ", \"attr_num\": " + std::to_string(attributes) + "}"));
    record_ = static_cast<qvpipe_output_od_t*>(mem_.AllocMem());
    mem_.ClearMem(record_);
  }
  ~AttrSintOd() { mem_.FreeMem(record_); }
  // The holder owns its record; a copy would pass the same pointer to FreeMem a second time.
  AttrSintOd(const AttrSintOd&) = delete;
  AttrSintOd& operator=(const AttrSintOd&) = delete;

  // Appends with no bound check, so callers must not add more objects than were allocated.
  // attr_num is stored as given: it is only the object's claim and may differ from the number of
  // attribute records behind it.
  qvpipe_od_object_t& Add(int32_t coarse, int32_t sub, float confidence, int32_t attr_num) {
    qvpipe_od_object_t& o = record_->objects[record_->num++];
    o.coarse_type = coarse;
    o.sub_type = sub;
    o.confidence = confidence;
    o.attr_num = attr_num;
    return o;
  }
  qvpipe_od_object_t& At(int32_t i) const { return record_->objects[i]; }
  Pairs PairsOf(int32_t i) const { return AttrSintPairs(At(i).attr_array, At(i).attr_num); }
  void* record() const { return record_; }

 private:
  MemODATTRSINT mem_;
  qvpipe_output_od_t* record_ = nullptr;
};

// A classification record of the integer-attribute container; an object's
// class sits in its first attribute.
class AttrSintOc {
 public:
  AttrSintOc(int32_t objects, int32_t attributes) {
    AttrSintQuiet quiet;
    mem_.ReadParams(AttrSintJson("{\"obj_num\": " + std::to_string(objects) +
                                 ", \"attr_num\": " + std::to_string(attributes) + "}"));
    record_ = static_cast<qvpipe_output_oc_t*>(mem_.AllocMem());
    mem_.ClearMem(record_);
  }
  ~AttrSintOc() { mem_.FreeMem(record_); }
  AttrSintOc(const AttrSintOc&) = delete;
  AttrSintOc& operator=(const AttrSintOc&) = delete;

  // Writes through slot 0, so the container needs at least one attribute per object even where
  // attr_num is given as 0. The step later overwrites this same slot with the first pair.
  void Add(int32_t class_number, float confidence, int32_t attr_num) {
    qvpipe_oc_object_t& o = record_->meta_attr[record_->obj_num++];
    auto* first = static_cast<qvpipe_attr_sint32_t*>(o.attr_array[0]);
    first->value = class_number;
    first->confidence = confidence;
    o.attr_num = attr_num;
  }
  qvpipe_oc_object_t& At(int32_t i) const { return record_->meta_attr[i]; }
  Pairs PairsOf(int32_t i) const { return AttrSintPairs(At(i).attr_array, At(i).attr_num); }
  float Confidence(int32_t i, int32_t k) const {
    return static_cast<const qvpipe_attr_sint32_t*>(At(i).attr_array[k])->confidence;
  }
  void* record() const { return record_; }

 private:
  MemOCATTRSINT mem_;
  qvpipe_output_oc_t* record_ = nullptr;
};

// A mask record: rows x stride class bytes.
class AttrSintMask {
 public:
  AttrSintMask(int32_t rows, int32_t stride, const std::vector<uint8_t>& bytes) {
    AttrSintQuiet quiet;
    mem_.ReadParams(AttrSintJson("{\"width\": " + std::to_string(stride) +
                                 ", \"height\": " + std::to_string(rows) + "}"));
    record_ = static_cast<qvpipe_output_os_t*>(mem_.AllocMem());
    record_->mask->height = rows;
    record_->mask->width = stride;
    record_->mask->stride = stride;
    std::memcpy(record_->mask->data, bytes.data(), bytes.size());
  }
  ~AttrSintMask() { mem_.FreeMem(record_); }
  AttrSintMask(const AttrSintMask&) = delete;
  AttrSintMask& operator=(const AttrSintMask&) = delete;

  std::vector<uint8_t> Bytes() const {
    const size_t n = static_cast<size_t>(record_->mask->height * record_->mask->stride);
    return std::vector<uint8_t>(record_->mask->data, record_->mask->data + n);
  }
  void* record() const { return record_; }

 private:
  MemOS mem_;
  qvpipe_output_os_t* record_ = nullptr;
};

class BizTypeMapAttrSintTest : public ox_test::OxLogTest {
 protected:
  // ReadParams on `json` with its standard output.
  int32_t Read(const char* json, std::string* printed = nullptr) {
    // ReadParams prints the configuration to standard output. gtest allows one capture at a time,
    // so this one is ended before returning.
    testing::internal::CaptureStdout();
    const int32_t ret = biz_test::ReadStepJson(step_, json);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed != nullptr) *printed = out;
    return ret;
  }
  int32_t Run(std::vector<void*> outputs) { return step_.PostProcessWithQvpipe(outputs); }

  // Keeps its configuration and its passed checks across calls within a test; cases that need the
  // first-call checks to run build a fresh step.
  BizTYPEMAPATTRSINT step_;
};

TEST_F(BizTypeMapAttrSintTest, ReadParamsPrintsEveryKeyInOrder) {
  std::string printed;
  ASSERT_EQ(Read(R"({"attr_value": [[1, 2], 3], "attr_label": 5, "sub_type": [4, -1],
                     "coarse_type": 7})",
                 &printed),
            0);
  // The output follows a fixed key order, not that of the JSON, where attr_value comes first.
  // Numbers inside lists are padded to two characters, hence [ 4,-1,], while the single 7 is not.
  EXPECT_EQ(printed,
            "[BizTYPEMAPATTRSINT] coarse_type: 7\n"
            "[BizTYPEMAPATTRSINT] sub_type_list:   [ 4,-1,]\n"
            "[BizTYPEMAPATTRSINT] attr_label: 5\n"
            "[BizTYPEMAPATTRSINT] attr_value_list: [[ 1, 2,], 3,]\n");
  EXPECT_EQ(TakeLines(), Lines{});
  EXPECT_EQ(step_.coarse.fixed, 7);
  EXPECT_EQ(step_.sub.table, (std::vector<int32_t>{4, -1}));
  EXPECT_EQ(step_.attr_label, 5);
  // The longest inner list sets the number: [1, 2] beside 3 gives 2, and [10, 11, 12] in the next
  // reading gives 3.
  EXPECT_EQ(step_.mapping_num, 2);

  ASSERT_EQ(Read(R"({"coarse_type": [0, 1], "attr_label": [[10, 11, 12], 4]})", &printed), 0);
  EXPECT_EQ(printed,
            "[BizTYPEMAPATTRSINT] coarse_type_list:[ 0, 1,]\n"
            "[BizTYPEMAPATTRSINT] attr_label_list: [[10,11,12,], 4,]\n");
  EXPECT_EQ(step_.mapping_num, 3);
  ASSERT_EQ(step_.labels.size(), 2u);
  EXPECT_TRUE(step_.labels[0].present && step_.labels[0].is_list);
  EXPECT_TRUE(step_.labels[1].present && !step_.labels[1].is_list);
  EXPECT_EQ(step_.labels[1].single, 4);

  ASSERT_EQ(Read(R"({"attr_value": [-1, []]})"), 0);
  EXPECT_FALSE(step_.values[0].present);
  EXPECT_TRUE(step_.values[1].present);
  EXPECT_EQ(step_.mapping_num, 1);  // at least 1
}

TEST_F(BizTypeMapAttrSintTest, ReadParamsRefusesOtherForms) {
  // Reading stops at the first bad key: with coarse_type 1 and sub_type {} the coarse line is
  // already out. A list with one bad entry prints nothing, not even its good numbers. 3000000000
  // is refused because it exceeds 2147483647, the largest signed 32-bit value.
  const struct {
    const char* json;
    const char* key;
    const char* printed;  // what the keys before the failing one print
  } cases[] = {
      {R"({"coarse_type": "a"})", "coarse_type", ""},
      {R"({"coarse_type": [0, 1.5]})", "coarse_type", ""},
      {R"({"coarse_type": 1, "sub_type": {}})", "sub_type",
       "[BizTYPEMAPATTRSINT] coarse_type: 1\n"},
      {R"({"sub_type": [[1]]})", "sub_type", ""},
      {R"({"attr_label": [1, "a"]})", "attr_label", ""},
      {R"({"attr_label": [[1, 2.5]]})", "attr_label", ""},
      {R"({"attr_label": 3000000000})", "attr_label", ""},
      {R"({"attr_value": true})", "attr_value", ""},
      {R"({"attr_value": [[1, [2]]]})", "attr_value", ""},
      {R"({"attr_value": [null]})", "attr_value", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    BizTYPEMAPATTRSINT fresh;
    std::string printed;
    testing::internal::CaptureStdout();
    EXPECT_EQ(biz_test::ReadStepJson(fresh, c.json), -1);
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(
        TakeLines(),
        (Lines{{"Error", std::string("[BizTYPEMAPATTRSINT] Invalid ") + c.key + " format!\n"}}));
  }
  // A refused configuration leaves the one read before.
  ASSERT_EQ(Read(R"({"coarse_type": [3], "attr_value": [4]})"), 0);
  // coarse_type [9] is valid and read before the bad attr_value, yet the table stays {3}: new
  // values take effect only when the whole configuration is accepted.
  EXPECT_EQ(Read(R"({"coarse_type": [9], "attr_value": "x"})"), -1);
  EXPECT_EQ(step_.coarse.table, std::vector<int32_t>{3});
  ASSERT_EQ(step_.values.size(), 1u);
  EXPECT_EQ(step_.values[0].single, 4);
}

TEST_F(BizTypeMapAttrSintTest, ObjectListClassesAndAttributes) {
  ASSERT_EQ(Read(R"({"coarse_type": [10, 11, 12], "sub_type": [20, 21, 22], "attr_label": 5,
                     "attr_value": [[1, 2], 3, -1]})"),
            0);
  AttrSintOd od(8, 3);
  od.Add(0, 1, 0.5f, 3);
  od.Add(1, 2, 0.75f, 3);
  od.Add(2, 0, 0.25f, 3);
  ASSERT_EQ(Run({od.record()}), 0);
  // The incoming coarse class, not the mapped one, selects the value entry: object 0 has classes 0
  // and 1, which become 10 and 21, and value entry 0 gives 1 and 2 under the shared label 5.
  // Object 2 meets the -1 entry and ends with no attributes, so its expected confidence is not
  // compared.
  const struct {
    int32_t coarse, sub;
    Pairs pairs;
    float confidence;
  } expected[] = {{10, 21, {{5, 1}, {5, 2}}, 0.5f}, {11, 22, {{5, 3}}, 0.75f}, {12, 20, {}, 0}};
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(od.At(i).coarse_type, expected[i].coarse);
    EXPECT_EQ(od.At(i).sub_type, expected[i].sub);
    EXPECT_EQ(od.PairsOf(i), expected[i].pairs);
    for (int32_t k = 0; k < od.At(i).attr_num; ++k) {
      EXPECT_EQ(static_cast<qvpipe_attr_sint32_t*>(od.At(i).attr_array[k])->confidence,
                expected[i].confidence);
    }
  }
  EXPECT_EQ(TakeLines(), Lines{});

  // Class 3 lies past the coarse table: the call fails there, the objects
  // before it stay mapped.
  AttrSintOd later(8, 3);
  later.Add(1, 0, 0.5f, 3);
  later.Add(3, 0, 0.5f, 3);
  EXPECT_EQ(Run({later.record()}), -1);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error",
                    "[BizTYPEMAPATTRSINT] not set coarse type map or map array is too short 3!\n"},
                   {"Error", "[BizTYPEMAPATTRSINT] OD type map failed!\n"}}));
  EXPECT_EQ(later.At(0).coarse_type, 11);
  EXPECT_EQ(later.PairsOf(0), (Pairs{{5, 3}}));
  EXPECT_EQ(later.At(1).coarse_type, 3);
}

TEST_F(BizTypeMapAttrSintTest, ClassificationTakesTheValueEntryAsItIs) {
  ASSERT_EQ(Read(R"({"coarse_type": [0, 1, 2], "sub_type": [0, 1, 2], "attr_label": 5,
                     "attr_value": [[1, 2], 3, -1]})"),
            0);
  AttrSintOc oc(4, 2);
  oc.Add(2, 0.5f, 2);
  oc.Add(0, 0.25f, 2);
  ASSERT_EQ(Run({oc.record()}), 0);
  // Class 2 selects the entry -1, which is written here as the value -1; in an object list the
  // same entry leaves no attributes.
  EXPECT_EQ(oc.PairsOf(0), (Pairs{{5, -1}}));
  EXPECT_EQ(oc.Confidence(0, 0), 0.5f);
  EXPECT_EQ(oc.PairsOf(1), (Pairs{{5, 1}, {5, 2}}));
  // The confidence came in with slot 0 and is copied to each pair written, which is how slot 1
  // gets 0.25.
  EXPECT_EQ(oc.Confidence(1, 1), 0.25f);

  AttrSintOc past(4, 2);
  past.Add(3, 0.5f, 2);
  EXPECT_EQ(Run({past.record()}), -1);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error", "[BizTYPEMAPATTRSINT] OC class num > BIZ attr_value num!\n"},
                   {"Error", "[BizTYPEMAPATTRSINT] OC type map failed!\n"}}));
}

TEST_F(BizTypeMapAttrSintTest, LabelListsPairWithValueLists) {
  const char* config = R"({"coarse_type": [0, 1], "sub_type": [0, 1],
                           "attr_label": [[10, 11], 12], "attr_value": [[1, 2], 7]})";
  ASSERT_EQ(Read(config), 0);
  EXPECT_EQ(step_.mapping_num, 2);
  AttrSintOc oc(4, 2);
  oc.Add(0, 0.5f, 2);
  oc.Add(1, 0.5f, 2);
  ASSERT_EQ(Run({oc.record()}), 0);
  // Label entry i goes with value entry i, and inside an entry the lists pair by position: class 0
  // gives 10 with 1 and 11 with 2.
  EXPECT_EQ(oc.PairsOf(0), (Pairs{{10, 1}, {11, 2}}));
  EXPECT_EQ(oc.PairsOf(1), (Pairs{{12, 7}}));
  AttrSintOd od(4, 2);
  od.Add(1, 0, 0.5f, 2);
  od.Add(0, 1, 0.5f, 2);
  ASSERT_EQ(Run({od.record()}), 0);
  // The coarse class 1 picks the entry; the sub class 0 would have picked [10, 11].
  EXPECT_EQ(od.PairsOf(0), (Pairs{{12, 7}}));
  EXPECT_EQ(od.PairsOf(1), (Pairs{{10, 1}, {11, 2}}));

  // The first object must come with at least the mapping number.
  for (const bool classification : {true, false}) {
    SCOPED_TRACE(classification);
    // step_ has already passed its checks above and would not compare the attribute count again,
    // so a fresh step is needed.
    BizTYPEMAPATTRSINT fresh;
    testing::internal::CaptureStdout();
    ASSERT_EQ(biz_test::ReadStepJson(fresh, config), 0);
    testing::internal::GetCapturedStdout();
    AttrSintOc short_oc(4, 2);
    short_oc.Add(0, 0.5f, 1);
    AttrSintOd short_od(4, 2);
    short_od.Add(0, 0, 0.5f, 1);
    std::vector<void*> outputs{classification ? short_oc.record() : short_od.record()};
    EXPECT_EQ(fresh.PostProcessWithQvpipe(outputs), -1);
    EXPECT_EQ(
        TakeLines(),
        (Lines{{"Error", classification
                             ? "[BizTYPEMAPATTRSINT] OC attr_num:1< BIZ attr_mapping num:2!\n"
                             : "[BizTYPEMAPATTRSINT] OD attr_num:1< BIZ attr_mapping num:2!\n"}}));
    EXPECT_EQ(short_oc.At(0).attr_num, 1);
    EXPECT_EQ(short_od.At(0).attr_num, 1);
  }
}

TEST_F(BizTypeMapAttrSintTest, FirstCallChecks) {
  enum Kind { kOc, kOd, kOs, kOther };
  // The required keys depend on the output type. Classification passes with a label and values but
  // no class tables, an object list with single coarse and sub types alone, a mask with sub_type
  // alone. Coarse and sub lists of lengths 2 and 1 are refused, as are 3 labels against 2 values,
  // while the single label 4 serves both values.
  const struct {
    const char* json;
    Kind kind;
    const char* line;
  } cases[] = {
      {R"({"coarse_type": [0], "sub_type": [0], "attr_value": [1]})", kOc,
       "[BizTYPEMAPATTRSINT] OC biz json is error!\n"},
      {R"({"coarse_type": [0], "sub_type": [0], "attr_label": [1]})", kOc,
       "[BizTYPEMAPATTRSINT] OC biz json is error!\n"},
      {R"({"attr_label": [1, 2, 3], "attr_value": [1, 2]})", kOc,
       "[BizTYPEMAPATTRSINT] OC biz json label num:3 != value num:2\n"},
      {R"({"attr_label": 4, "attr_value": [1, 2]})", kOc, nullptr},
      {R"({"coarse_type": [0, 1], "sub_type": [0, 1], "attr_label": [1, 2, 3],
           "attr_value": [1, 2]})",
       kOd, "[BizTYPEMAPATTRSINT] OD biz json label num:3 != value num:2\n"},
      {R"({"sub_type": [0], "attr_value": [1]})", kOd,
       "[BizTYPEMAPATTRSINT] OD biz json is error!\n"},
      {R"({"coarse_type": [0], "attr_value": [1]})", kOd,
       "[BizTYPEMAPATTRSINT] OD biz json is error!\n"},
      {R"({"coarse_type": [0, 1], "sub_type": [0]})", kOd,
       "[BizTYPEMAPATTRSINT] OD biz json is error!\n"},
      {R"({"coarse_type": 1, "sub_type": 2})", kOd, nullptr},
      {R"({"coarse_type": [0]})", kOs, "[BizTYPEMAPATTRSINT] OS biz json is error!\n"},
      {R"({"sub_type": [0]})", kOs, nullptr},
      {R"({"sub_type": [0]})", kOther, "unsupported output type 4! skip!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    SCOPED_TRACE(c.kind);
    BizTYPEMAPATTRSINT fresh;
    testing::internal::CaptureStdout();
    ASSERT_EQ(biz_test::ReadStepJson(fresh, c.json), 0);
    testing::internal::GetCapturedStdout();
    // No objects are added, so only the configuration is checked; the attribute count needs a
    // first object.
    AttrSintOc oc(2, 2);
    AttrSintOd od(2, 2);
    AttrSintMask os(1, 2, {0, 0});
    // The 32 words make up the 128 bytes given in the first word; the second is taken as the
    // record type, the 4 in the expected line.
    uint32_t other[32] = {128, 4};
    void* record = c.kind == kOc   ? oc.record()
                   : c.kind == kOd ? od.record()
                   : c.kind == kOs ? os.record()
                                   : static_cast<void*>(other);
    std::vector<void*> outputs{record};
    const int32_t expected = c.line == nullptr ? 0 : -1;
    EXPECT_EQ(fresh.PostProcessWithQvpipe(outputs), expected);
    EXPECT_EQ(TakeLines(), c.line == nullptr ? Lines{} : (Lines{{"Error", c.line}}));
    // Failed checks run again on the next call.
    EXPECT_EQ(fresh.PostProcessWithQvpipe(outputs), expected);
    EXPECT_EQ(TakeLines().size(), c.line == nullptr ? 0u : 1u);
  }
}

TEST_F(BizTypeMapAttrSintTest, ChecksRunOnceOnWhateverComesFirst) {
  // Label list of 3, value list of 2: a mask first clears the checks, so the
  // object list is not checked; class 2 then has a label entry but no value
  // entry, and fails instead of reading past the value list.
  ASSERT_EQ(Read(R"({"coarse_type": [0, 1, 2], "sub_type": [7, 8, 9],
                     "attr_label": [1, 2, 3], "attr_value": [4, 5]})"),
            0);
  AttrSintMask os(2, 2, {0, 1, 2, 1});
  ASSERT_EQ(Run({os.record()}), 0);
  EXPECT_EQ(os.Bytes(), (std::vector<uint8_t>{7, 8, 9, 8}));
  AttrSintOd od(4, 1);
  od.Add(1, 0, 0.5f, 1);
  od.Add(2, 0, 0.5f, 1);
  EXPECT_EQ(Run({od.record()}), -1);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Error", "[BizTYPEMAPATTRSINT] OD class num > BIZ attr_value num!\n"},
                   {"Error", "[BizTYPEMAPATTRSINT] OD type map failed!\n"}}));
  EXPECT_EQ(od.PairsOf(0), (Pairs{{2, 5}}));
}

TEST_F(BizTypeMapAttrSintTest, MaskByteOutsideTheSubTable) {
  ASSERT_EQ(Read(R"({"sub_type": [5, 6]})"), 0);
  AttrSintMask os(2, 3, {0, 1, 1, 2, 0, 0});
  EXPECT_EQ(Run({os.record()}), -1);
  EXPECT_EQ(
      TakeLines(),
      (Lines{{"Error", "[BizTYPEMAPATTRSINT] not set sub type map or map array is too short 2!\n"},
             {"Error", "[BizTYPEMAPATTRSINT] OS type map failed!\n"}}));
  // Bytes are mapped in order up to the first one without an entry: 0, 1, 1 became 5, 6, 6, then
  // the 2 ended the call and the zeros after it stayed as they were.
  EXPECT_EQ(os.Bytes(), (std::vector<uint8_t>{5, 6, 6, 2, 0, 0}));

  // A table for every byte value: each byte maps, stored as a byte.
  std::string table = "[";
  // Entry v is 255 - v, except that entry 3 is 300, too large for a byte. The bytes 0, 3, 255 and
  // 16 thus become 255, 300 & 0xff = 44, 0 and 239.
  for (int v = 0; v < 256; ++v)
    table += std::to_string(v == 3 ? 300 : 255 - v) + (v < 255 ? "," : "]");
  ASSERT_EQ(Read(("{\"sub_type\": " + table + "}").c_str()), 0);
  AttrSintMask full(1, 4, {0, 3, 255, 16});
  ASSERT_EQ(Run({full.record()}), 0);
  EXPECT_EQ(full.Bytes(), (std::vector<uint8_t>{255, 300 & 0xff, 0, 239}));
  EXPECT_EQ(TakeLines(), Lines{});
}

TEST_F(BizTypeMapAttrSintTest, LabelListLongerThanValueListStopsAtTheShorter) {
  ASSERT_EQ(Read(R"({"coarse_type": [0], "sub_type": [0], "attr_label": [[1, 2, 3]],
                     "attr_value": [[7, 8]]})"),
            0);
  // Room and claim are both 3, enough for the longer list, so only the missing third value cuts
  // the pairs.
  AttrSintOd od(2, 3);
  od.Add(0, 0, 0.5f, 3);
  ASSERT_EQ(Run({od.record()}), 0);
  EXPECT_EQ(od.PairsOf(0), (Pairs{{1, 7}, {2, 8}}));
  EXPECT_EQ(
      TakeLines(),
      (Lines{{"Warning", "[BizTYPEMAPATTRSINT] label num:3 > value num:2, the rest skipped!\n"}}));
}

TEST_F(BizTypeMapAttrSintTest, WritesStopAtTheRecordsAttributeRoom) {
  ASSERT_EQ(Read(R"({"coarse_type": [0, 1], "sub_type": [0, 1], "attr_label": 9,
                     "attr_value": [[1, 2, 3], [4, 5, 6]]})"),
            0);
  // The container gave each object 2 attribute records; the first object
  // claims 3 and passes the first-call check.
  AttrSintOd od(4, 2);
  od.Add(0, 0, 0.5f, 3);
  // Claims no attributes but still gets two pairs: in a container's record the limit is the 2
  // records allocated, not attr_num.
  od.Add(1, 0, 0.5f, 0);
  ASSERT_EQ(Run({od.record()}), 0);
  EXPECT_EQ(od.PairsOf(0), (Pairs{{9, 1}, {9, 2}}));
  EXPECT_EQ(od.PairsOf(1), (Pairs{{9, 4}, {9, 5}}));
  const Lines cut = {{"Warning", "[BizTYPEMAPATTRSINT] attribute room 2 < attr mapping num 3!\n"}};
  EXPECT_EQ(TakeLines(), (Lines{cut[0], cut[0]}));

  // A record no container made: only the records an object holds.
  std::vector<qvpipe_attr_sint32_t> attributes(2);
  std::vector<void*> slots;
  for (auto& a : attributes) {
    a.size = QVPIPE_ATTR_SINT32_SIZE;
    a.struct_type = QVPIPE_ATTR_TYPE_SINT32;
    slots.push_back(&a);
  }
  qvpipe_od_object_t objects[2] = {};
  objects[0].attr_array = slots.data();
  objects[0].attr_num = 1;
  objects[1].coarse_type = 1;  // no attribute array at all
  qvpipe_output_od_t record{};
  record.size = QVPIPE_OUTPUT_OD_SIZE;
  record.struct_type = QVPIPE_STRUCT_TYPE_OD;
  record.objects = objects;
  record.num = 2;
  // The checks passed in the call above, so a claim of 1 against a mapping number of 3 no longer
  // fails the call and acts as the room instead.
  ASSERT_EQ(Run({&record}), 0);
  EXPECT_EQ(AttrSintPairs(objects[0].attr_array, objects[0].attr_num), (Pairs{{9, 1}}));
  EXPECT_EQ(objects[1].attr_num, 0);
  EXPECT_EQ(attributes[1].label, 0);
  EXPECT_EQ(TakeLines(),
            (Lines{{"Warning", "[BizTYPEMAPATTRSINT] attribute room 1 < attr mapping num 3!\n"},
                   {"Warning", "[BizTYPEMAPATTRSINT] attribute room 0 < attr mapping num 3!\n"}}));
}

TEST_F(BizTypeMapAttrSintTest, SeededConfigurationsAndRecords) {
  // The fixed seed repeats the same rounds with one standard library; another may draw other
  // values, since the distributions' algorithms are not fixed by the standard.
  std::mt19937 rng(205);
  const char* pieces[] = {"1",     "-1",    "[0, 1, 2]",        "[[1, 2], 3, -1]",
                          "\"x\"", "[1.5]", "[[1], [2, 3, 4]]", "[]",
                          "{}",    "[[]]",  "2147483647",       "[-5, 300]"};
  const char* keys[] = {"coarse_type", "sub_type", "attr_label", "attr_value"};
  std::uniform_int_distribution<size_t> piece(0, sizeof(pieces) / sizeof(pieces[0]) - 1);
  std::uniform_int_distribution<int32_t> small(-3, 6);
  std::uniform_real_distribution<float> conf(0.0f, 1.0f);
  SetLevel(0);
  for (int round = 0; round < 200; ++round) {
    std::string json = "{";
    for (const char* key : keys) {
      if (rng() % 3 == 0) continue;
      if (json.size() > 1) json += ", ";
      json += std::string("\"") + key + "\": " + pieces[piece(rng)];
    }
    json += "}";
    BizTYPEMAPATTRSINT fresh;
    testing::internal::CaptureStdout();
    const int32_t read = biz_test::ReadStepJson(fresh, json.c_str());
    testing::internal::GetCapturedStdout();
    if (read != 0) continue;
    // At least one attribute here, because Add writes the class into slot 0; object lists may have
    // none. The claims below run from 0 to 3 and can exceed the room.
    AttrSintOc oc(4, 1 + static_cast<int32_t>(rng() % 3));
    AttrSintOd od(4, static_cast<int32_t>(rng() % 3));
    AttrSintMask os(2, 2, {static_cast<uint8_t>(rng()), 1, 0, 255});
    for (int32_t i = 0; i < 4; ++i) {
      const float c = rng() % 5 == 0 ? std::nanf("") : conf(rng);
      oc.Add(small(rng), c, static_cast<int32_t>(rng() % 4));
      od.Add(small(rng), small(rng), c, static_cast<int32_t>(rng() % 4));
    }
    std::vector<void*> outputs{od.record(), oc.record(), os.record()};
    // Puts the mask first in about half the rounds, so the first-call checks start from different
    // record types.
    if (rng() % 2 == 0) std::swap(outputs[0], outputs[2]);
    const int32_t ret = fresh.PostProcessWithQvpipe(outputs);
    EXPECT_TRUE(ret == 0 || ret == -1) << json;
    // This call gets records that the first one has already changed, perhaps only in part. Its
    // result is left open; the point is that it returns.
    fresh.PostProcessWithQvpipe(outputs);
  }
}

}  // namespace biz_type_map_attr_sint_test
