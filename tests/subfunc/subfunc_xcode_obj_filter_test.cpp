// The decoded-code object filter: which classified detections pass to the
// decoders, its configuration, its streams and its output record.
#include "subfunc_xcode/subfunc_xcode_obj_filter.h"

#include <cstring>
#include <string>
#include <vector>

#include "business_fixture.h"

namespace subfunc_test {
namespace xcode_filter_test {
namespace {

using qv_test::LoaderInput;
using qv_test::OcObjectSpec;
using subfunc_xcode::SubfuncXcodeObjFilter;

// Passes classified entries, each pointing to the detection it was made from, through the filter
// and checks which detections come out. An entry is kept when its class equals the sub type of its
// detection, the class is not excluded by the configuration and the output still has room.
// Detection and Classified build the input, MakeFilter creates the filter with its output record,
// and Run processes one frame. The later tests cover the configuration, the output record and the
// naming rules for streams.
constexpr const char* kXcodeKey = "SUBFUNC_XCODE";
// The attribute label that carries the class; a value under another label does not count.
constexpr int32_t kLabelClass = 2;

// A detection of `sub_type` whose bytes are all recognisable.
qvpipe_od_object_t Detection(int32_t sub_type, uint8_t seed) {
  qvpipe_od_object_t object;
  auto* bytes = reinterpret_cast<uint8_t*>(&object);
  // Gives neighbouring bytes different values, wrapping at 256, so that a whole-object compare
  // notices a field that was not copied. The three real fields must be set after this loop, or it
  // would overwrite them.
  for (size_t i = 0; i < sizeof(object); ++i) bytes[i] = static_cast<uint8_t>(seed + i);
  object.size = QVPIPE_OD_OBJECT_SIZE;
  object.struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
  object.sub_type = sub_type;
  return object;
}

// Only the address of the source is stored, so the detection has to outlive the Run that uses it.
// Each class becomes an attribute of its own under the same label, in the order given; an empty
// list leaves the entry without a class.
OcObjectSpec Classified(const void* source, std::vector<int32_t> classes) {
  OcObjectSpec object{{1, 2, 3, 4}, source, {}};
  for (int32_t value : classes) object.attributes.push_back({kLabelClass, value});
  return object;
}

class XcodeFilterTest : public BusinessSubfuncTest {
 protected:
  SubfuncXcodeObjFilter* MakeFilter(const std::string& params = "{}") {
    SubfuncXcodeObjFilter* filter = Make<SubfuncXcodeObjFilter>(kXcodeKey, params);
    out_ = NewOutput<qvpipe_output_od_t>("decode.od_out");
    out_->num = -7;  // what the record held before
    return filter;
  }
  int Run(const std::vector<OcObjectSpec>& specs) {
    LoaderInput input;
    input.Put("oc_out", qv_test::OcRecord(specs));
    return Process(input);
  }
  // The sub types of the output's objects, in order.
  std::vector<int32_t> OutputSubTypes() const {
    std::vector<int32_t> sub_types;
    // A num still at -7 gives an empty list here, the same as a count of 0, so callers check the
    // result of Run first.
    for (int32_t i = 0; i < out_->num; ++i) sub_types.push_back(out_->objects[i].sub_type);
    return sub_types;
  }

  qvpipe_output_od_t* out_ = nullptr;
};

TEST_F(XcodeFilterTest, DefaultsKeepEntriesAgreeingWithTheirDetectionCopiedWholeInOrder) {
  ASSERT_NE(MakeFilter(), nullptr);
  EXPECT_EQ(config_result_, 0);
  const qvpipe_od_object_t kept_a = Detection(5, 10), kept_b = Detection(1, 40);
  const qvpipe_od_object_t no_class = Detection(5, 70), other = Detection(5, 90);
  const qvpipe_od_object_t last_wins = Detection(4, 20), first_only = Detection(4, 30);
  // Everything but the struct type is zero, and the entry using it claims class 0, so the struct
  // type is what tells it apart from a detection that agrees.
  qvpipe_oc_object_t not_detection{};
  not_detection.struct_type = QVPIPE_STRUCT_TYPE_OC_OBJECT;
  OcObjectSpec other_kind = Classified(&kept_a, {5});
  // Source and class would agree here, so the entry is dropped for its attribute type alone.
  other_kind.attribute_type = QVPIPE_ATTR_TYPE_MULTI_SINT32;
  OcObjectSpec other_label = Classified(&kept_a, {});
  // The value matches the detection's sub type but stands under label 1.
  other_label.attributes = {{1, 5}};
  const std::vector<OcObjectSpec> specs = {
      Classified(&no_class, {}),        // class -1: dropped
      Classified(&kept_a, {5}),         // kept
      Classified(&other, {6}),          // differs from its detection
      Classified(nullptr, {5}),         // no source
      Classified(&not_detection, {0}),  // source is no detection
      Classified(&last_wins, {9, 4}),   // the last label-2 value counts: kept
      Classified(&first_only, {4, 9}),  // dropped
      other_kind,                       // not an integer attribute: class -1
      other_label,                      // not label 2: class -1
      Classified(&kept_b, {1}),         // kept
  };
  ASSERT_EQ(Run(specs), 0);
  ASSERT_EQ(out_->num, 3);
  // Comparing all bytes shows that the detection is copied whole and not just the fields the
  // filter reads.
  EXPECT_EQ(std::memcmp(&out_->objects[0], &kept_a, sizeof(kept_a)), 0);
  EXPECT_EQ(std::memcmp(&out_->objects[1], &last_wins, sizeof(last_wins)), 0);
  EXPECT_EQ(std::memcmp(&out_->objects[2], &kept_b, sizeof(kept_b)), 0);
  // Dropping an entry for its class or source is ordinary work and logs no error.
  EXPECT_EQ(Lines(), std::vector<LogLine>{});
}

struct ExclusionCase {
  const char* params;
  std::vector<int32_t> kept;
};

TEST_F(XcodeFilterTest, ExcludedClassesAreDropped) {
  // The setting may be one number or a list, and 0 is a class like any other, not a sign for
  // "none". An element that is no integer is skipped while the rest of the list still counts. In
  // the last case class 4 is excluded, 1, 2 and 3 fill the three places, and the entry of class 0
  // finds no room.
  const ExclusionCase cases[] = {
      {R"({})", {1, 2, 3, 4, 0}},
      {R"({"sub_type": [1, 3]})", {2, 4, 0}},
      {R"({"sub_type": 2})", {1, 3, 4, 0}},
      {R"({"sub_type": 0})", {1, 2, 3, 4}},
      {R"({"sub_type": [1, "x", 3]})", {2, 4, 0}},
      {R"({"sub_type": [4], "max_obj_num": 3})", {1, 2, 3}},
  };
  const qvpipe_od_object_t detections[] = {Detection(1, 1), Detection(2, 2), Detection(3, 3),
                                           Detection(4, 4), Detection(0, 5)};
  std::vector<OcObjectSpec> specs;
  // Must be a reference: the entries keep the address, and a copy would be gone after each round
  // of the loop.
  for (const auto& detection : detections) {
    specs.push_back(Classified(&detection, {detection.sub_type}));
  }
  for (const ExclusionCase& c : cases) {
    ASSERT_NE(MakeFilter(c.params), nullptr);
    ASSERT_EQ(Run(specs), 0) << c.params;
    EXPECT_EQ(OutputSubTypes(), c.kept) << c.params;
  }
}

struct ConfigCase {
  const char* text;
  int result;
  uint32_t max_obj_num;
  // The class excluded by a single number, -1 when none is set; a list goes to the next field and
  // leaves this one at -1.
  int32_t sub_type;
  std::vector<int32_t> list;
  std::vector<LogLine> lines;
};

TEST_F(XcodeFilterTest, ConfigurationKeepsDefaultsForWhatItCannotRead) {
  // This text is expected without a line break at its end, unlike the others, and lines are
  // compared exactly.
  const LogLine array_error{
      "Error", "SubfuncXcodeObjFilter::ReadConfig error, only support int or intArray!"};
  const LogLine max_error{
      "Error", "[ReadConfig] max_obj_num must be an integer from 0 to 4096, keeping 16\n"};
  // A bad max_obj_num is logged and replaced by 16 with result 0, whereas a sub_type that is
  // neither number nor list makes the result -1. Values read before the failure stay, as the 5
  // beside the bad sub_type shows. Both ends of the range, 0 and 4096, are accepted. Text after
  // the closing brace is a parse error, but valid JSON that is not an object simply sets nothing.
  const ConfigCase cases[] = {
      {R"({"alg_name": "SUBFUNC_XCODE"})", 0, 16, -1, {}, {}},
      {R"({"alg_params": {"max_obj_num": 4, "sub_type": 3}})", 0, 4, 3, {}, {}},
      {R"({"alg_params": {"sub_type": [1, 3]}})", 0, 16, -1, {1, 3}, {}},
      {R"({"alg_params": {"sub_type": "1"}})",
       -1,
       16,
       -1,
       {},
       {{"Error", "Invalid sub_type format!\n"}}},
      {R"({"alg_params": {"max_obj_num": 5, "sub_type": {}}})",
       -1,
       5,
       -1,
       {},
       {{"Error", "Invalid sub_type format!\n"}}},
      {R"({"alg_params": {"sub_type": [1, "x", 3]}})", 0, 16, -1, {1, 3}, {array_error}},
      {R"({"alg_params": {"max_obj_num": -1}})", 0, 16, -1, {}, {max_error}},
      {R"({"alg_params": {"max_obj_num": "8"}})", 0, 16, -1, {}, {max_error}},
      {R"({"alg_params": {"max_obj_num": 2.5}})", 0, 16, -1, {}, {max_error}},
      {R"({"alg_params": {"max_obj_num": 0}})", 0, 0, -1, {}, {}},
      {R"({"alg_params": {"max_obj_num": 4096}})", 0, 4096, -1, {}, {}},
      {R"({"alg_params": {"max_obj_num": 4097}})", 0, 16, -1, {}, {max_error}},
      {R"({"alg_params": {"max_obj_num": 4294967295}})", 0, 16, -1, {}, {max_error}},
      {R"({"alg_params": {}} trailing)",
       -12003,
       16,
       -1,
       {},
       {{"Error", " parse json {\"alg_params\": {}} trailing error\n"}}},
      {R"([1, 2])", 0, 16, -1, {}, {}},
  };
  for (const ConfigCase& c : cases) {
    log_.Clear();
    SubfuncXcodeObjFilter* filter = MakeWithText<SubfuncXcodeObjFilter>(kXcodeKey, c.text);
    // The filter has to exist even after a failed configuration, since its defaults are read
    // below.
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(config_result_, c.result) << c.text;
    EXPECT_EQ(filter->max_obj_num(), c.max_obj_num) << c.text;
    EXPECT_EQ(filter->sub_type(), c.sub_type) << c.text;
    EXPECT_EQ(filter->sub_type_list(), c.list) << c.text;
    EXPECT_EQ(Lines(), c.lines) << c.text;
  }
}

TEST_F(XcodeFilterTest, RecordHasRoomForMaxObjNumZeroedObjects) {
  // A capacity of 0 is valid too, and the record must still have a non-null object pointer.
  for (uint32_t capacity : {4u, 16u, 0u}) {
    ASSERT_NE(MakeFilter(R"({"max_obj_num": )" + std::to_string(capacity) + "}"), nullptr);
    EXPECT_EQ(out_->size, 128u);
    EXPECT_EQ(out_->struct_type, 2u);
    ASSERT_NE(out_->objects, nullptr);
    const auto* bytes = reinterpret_cast<const uint8_t*>(out_->objects);
    // Under the address checker a smaller area fails here.
    for (size_t i = 0; i < capacity * sizeof(qvpipe_od_object_t); ++i) {
      ASSERT_EQ(bytes[i], 0) << capacity << " at " << i;
    }
  }
}

TEST_F(XcodeFilterTest, OutputStopsAtMaxObjNumWithOneWarningAFrame) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(MakeFilter(R"({"max_obj_num": 2})"), nullptr);
  const qvpipe_od_object_t detections[] = {Detection(1, 1), Detection(2, 2), Detection(3, 3),
                                           Detection(4, 4)};
  std::vector<OcObjectSpec> specs;
  for (const auto& detection : detections) {
    specs.push_back(Classified(&detection, {detection.sub_type}));
  }
  // The second frame shows that both the count and the warning start afresh with each frame; two
  // entries are dropped per frame, yet only one line appears.
  for (int frame = 0; frame < 2; ++frame) {
    log_.Clear();
    ASSERT_EQ(Run(specs), 0);
    EXPECT_EQ(OutputSubTypes(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Lines(),
              (std::vector<LogLine>{
                  {"Warning", "od_out is full (2 objects), the rest of the frame is dropped\n"}}));
  }
}

TEST_F(XcodeFilterTest, NoEntriesGiveAnEmptyOutput) {
  ASSERT_NE(MakeFilter(), nullptr);
  ASSERT_EQ(Run({}), 0);
  // MakeFilter left -7 here, so the filter must write the 0 itself.
  EXPECT_EQ(out_->num, 0);
}

TEST_F(XcodeFilterTest, StreamsAreFoundByTheirEnding) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(MakeFilter(), nullptr);
  const qvpipe_od_object_t detection = Detection(3, 1);
  auto classes = qv_test::OcRecord({Classified(&detection, {3})});
  std::shared_ptr<void> picture = qv_test::LoaderPicture(8, 8, 0);

  // Other inputs are only named; names without "." are not streams.
  qvpipe::OperatorDataMap input = {
      {"a.b.oc_out", classes}, {"cam.frame", picture}, {"oc_out", picture}};
  // An output without a dot is passed over in the same way, so its null record does no harm.
  output_["od_out"] = nullptr;
  ASSERT_EQ(func_->Process(input, output_), 0);
  EXPECT_EQ(out_->num, 1);
  // The ending is what follows the last dot: a.b.oc_out is read as oc_out and cam.frame is named
  // as frame. The undotted oc_out holds a picture and is neither read nor mentioned.
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Warning", "input_type_name:[frame] is unnecessary\n"}}));

  struct Case {
    qvpipe::OperatorDataMap input;
    std::string output_name;
    LogLine line;
  };
  // Unlike an extra input, which only brings a warning, an output with an unknown ending refuses
  // the frame. In the other two cases the name has no dot, so the record is not found.
  const Case refused[] = {
      {{{"cls.oc_out", classes}}, "decode.os_out", {"Error", "output_type_name not supported\n"}},
      {{{"oc_out", classes}}, "decode.od_out", {"Error", "frame without oc_out record!\n"}},
      {{{"cls.oc_out", classes}}, "od_out", {"Error", "frame without od_out record!\n"}},
  };
  for (const Case& c : refused) {
    qvpipe_output_od_t* out = NewOutput<qvpipe_output_od_t>(c.output_name);
    out->num = -7;
    log_.Clear();
    EXPECT_EQ(func_->Process(c.input, output_), -2) << c.output_name;
    EXPECT_EQ(out->num, -7) << c.output_name;
    EXPECT_EQ(Lines(), std::vector<LogLine>{c.line}) << c.output_name;
  }
}

}  // namespace
}  // namespace xcode_filter_test
}  // namespace subfunc_test
