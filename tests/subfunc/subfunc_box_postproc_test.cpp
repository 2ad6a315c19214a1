// Retail box post-processing: the confidence threshold, the majority class,
// the fields copied, and the streams.
#include "subfunc_retail/subfunc_box_postproc.h"

#include <cstring>
#include <string>
#include <vector>

#include "business_fixture.h"

namespace subfunc_test {
namespace box_postproc_test {
namespace {

using qv_test::LoaderInput;
using subfunc_retail::SubfuncBoxPostproc;

// Registry key that MakeBoxes passes to Make, so each test here runs the class registered under
// this name.
constexpr const char* kBoxKey = "SUBFUNC_BOX_POSTPROC";

// One multi-value attribute: label, first value, first confidence.
struct MultiSpec {
  int32_t label;
  int32_t value;
  float confidence;
  // With 0 the attribute has no usable values; the "empty values" case expects such a box to be
  // left out even at confidence 99.
  int32_t length = 1;
};

struct BoxSpec {
  qvpipe_rect_s16_t rect;
  std::vector<MultiSpec> attributes;
};

// Owns everything the raw pointers of a BoxRecord reach. The arrays must live as long as the
// record, because the objects point into pointers, which point into attributes, which point into
// values and confs.
struct BoxArrays {
  std::vector<qvpipe_oc_object_t> objects;
  std::vector<std::vector<qvpipe_attr_multi_sint32_t>> attributes;
  std::vector<std::vector<void*>> pointers;
  std::vector<std::vector<int32_t>> values;
  std::vector<std::vector<uint32_t>> confs;
};

// An "oc_out" record of multi-value attributes, as the classifier writes.
std::shared_ptr<qvpipe_output_oc_t> BoxRecord(const std::vector<BoxSpec>& specs) {
  auto owner = std::make_shared<qv_test::OwningRecord<qvpipe_output_oc_t, BoxArrays>>();
  BoxArrays& arrays = owner->arrays;
  arrays.objects.resize(specs.size());
  arrays.attributes.resize(specs.size());
  arrays.pointers.resize(specs.size());
  size_t total = 0;
  for (const BoxSpec& box : specs) total += box.attributes.size();
  arrays.values.reserve(total);
  arrays.confs.reserve(total);
  for (size_t o = 0; o < specs.size(); ++o) {
    for (const MultiSpec& a : specs[o].attributes) {
      arrays.values.push_back({a.value, -1});
      uint32_t bits = 0;
      // The confidence slot is a uint32_t that carries the float's bit pattern, so the bytes are
      // copied; a numeric conversion would turn 4.99 into 4.
      std::memcpy(&bits, &a.confidence, sizeof(bits));
      arrays.confs.push_back({bits, 0});
      qvpipe_attr_multi_sint32_t made{};
      made.size = QVPIPE_ATTR_MULTI_SINT32_SIZE;
      made.struct_type = QVPIPE_ATTR_TYPE_MULTI_SINT32;
      made.length = a.length;
      // The label travels in value_limit, and the second entry of values and confs lies beyond the
      // default length of 1.
      made.value_limit = a.label;
      made.values = arrays.values.back().data();
      made.confs = arrays.confs.back().data();
      arrays.attributes[o].push_back(made);
    }
    // Addresses are taken only after all attributes of the box are in place, since a push_back may
    // move the earlier ones and leave pointers to freed memory.
    for (auto& made : arrays.attributes[o]) arrays.pointers[o].push_back(&made);
    qvpipe_oc_object_t& object = arrays.objects[o];
    object.rect = specs[o].rect;
    object.attr_array = arrays.pointers[o].empty() ? nullptr : arrays.pointers[o].data();
    object.attr_num = static_cast<int32_t>(arrays.pointers[o].size());
  }
  owner->record.size = QVPIPE_OUTPUT_OC_SIZE;
  owner->record.struct_type = QVPIPE_STRUCT_TYPE_OC;
  owner->record.meta_attr = arrays.objects.data();
  owner->record.obj_num = static_cast<int32_t>(arrays.objects.size());
  return qv_test::ShareRecord(owner);
}

// A box of class `sub_type`, coarse type `coarse`, class confidence `score`.
BoxSpec Box(int32_t sub_type, float score, int32_t coarse = 0, int16_t x = 0) {
  // Label 1 carries the coarse type with a fixed confidence of 0.5, label 2 the class with the
  // score. Only the score may decide: 0.5 is under the threshold of 5, yet boxes built here are
  // kept.
  return {{x, 1, static_cast<int16_t>(x + 10), 21}, {{1, coarse, 0.5f}, {2, sub_type, score}}};
}

class BoxPostprocTest : public BusinessSubfuncTest {
 protected:
  void MakeBoxes() {
    // ASSERT_NE needs a void function and leaves only this helper, so after a failure out_ stays
    // null while the test body goes on.
    ASSERT_NE(Make<SubfuncBoxPostproc>(kBoxKey), nullptr);
    out_ = NewOutput<qvpipe_output_func_ocr_t>("post.func_out");
  }
  int Run(std::shared_ptr<qvpipe_output_oc_t> record) {
    // Holds the record past the call, because the tests compare source_info with addresses inside
    // it.
    input_ = record;
    LoaderInput input;
    input.Put("oc_out", record, "classify");
    return Process(input);
  }
  std::vector<int32_t> SubTypes() const {
    std::vector<int32_t> sub_types;
    for (int32_t i = 0; i < out_->obj_num; ++i) sub_types.push_back(out_->objects[i].sub_type);
    return sub_types;
  }

  std::shared_ptr<qvpipe_output_oc_t> input_;
  qvpipe_output_func_ocr_t* out_ = nullptr;
};

TEST_F(BoxPostprocTest, RecordIsAnEmptyResultOfKind19ForSixtyFourObjects) {
  MakeBoxes();
  EXPECT_EQ(out_->service_type, 19);
  EXPECT_EQ(out_->obj_num, 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(out_->objects);
  size_t non_zero = 0;
  // Counts the non-zero bytes over all 64 slots, so leftover data in a slot beyond obj_num would
  // show as well.
  for (size_t i = 0; i < 64 * sizeof(qvpipe_func_ocr_object_t); ++i) non_zero += bytes[i] != 0;
  EXPECT_EQ(non_zero, 0u);
}

struct MajorityCase {
  const char* name;
  std::vector<BoxSpec> boxes;
  std::vector<int32_t> sub_types;
};

// Boxes under confidence 5 are dropped before the vote, then every kept box takes the winning
// class, and a tie goes to the smaller number. In "threshold" class 1 has two boxes, at 4.99 and
// 0, but neither votes, so 8 wins. In "later of a label wins" the second box ends as class 1 at
// confidence 1 and is dropped, which leaves a single 6.
TEST_F(BoxPostprocTest, KeptBoxesTakeTheMostFrequentClass) {
  const MajorityCase cases[] = {
      {"7 7 3", {Box(7, 40.0f), Box(7, 60.0f), Box(3, 90.0f)}, {7, 7, 7}},
      {"tie", {Box(5, 10.0f), Box(2, 10.0f)}, {2, 2}},
      {"tie of negatives", {Box(-1, 10.0f), Box(4, 10.0f), Box(-3, 10.0f)}, {-3, -3, -3}},
      {"threshold", {Box(8, 5.0f), Box(1, 4.99f), Box(1, 0.0f)}, {8}},
      {"later of a label wins",
       {{{0, 0, 5, 5}, {{2, 1, 1.0f}, {2, 6, 9.0f}}}, {{0, 0, 5, 5}, {{2, 6, 9.0f}, {2, 1, 1.0f}}}},
       {6}},
      {"only a coarse type", {{{0, 0, 5, 5}, {{1, 4, 99.0f}}}}, {}},
      {"empty values", {{{0, 0, 5, 5}, {{2, 4, 99.0f, 0}}}}, {}},
      {"no attributes", {{{0, 0, 5, 5}, {}}}, {}},
      {"none", {}, {}},
  };
  MakeBoxes();
  for (const MajorityCase& c : cases) {
    // A wrong count goes in before each frame, so the cases with no kept box pass only if the
    // frame resets it to 0.
    out_->obj_num = 99;
    ASSERT_EQ(Run(BoxRecord(c.boxes)), 0) << c.name;
    EXPECT_EQ(SubTypes(), c.sub_types) << c.name;
  }
}

TEST_F(BoxPostprocTest, KeptBoxesCarryRectangleConfidenceCoarseTypeAndSource) {
  MakeBoxes();
  // The first box has confidence 2 and is dropped, so output i comes from input i + 1. Classes 3
  // and 4 then tie with one vote each and both boxes become 3.
  ASSERT_EQ(Run(BoxRecord({Box(3, 2.0f, 11, 0), Box(3, 7.5f, 12, 30), Box(4, 80.0f, 13, 60)})), 0);
  ASSERT_EQ(out_->obj_num, 2);
  for (int32_t i = 0; i < 2; ++i) {
    const qvpipe_func_ocr_object_t& kept = out_->objects[i];
    const qvpipe_oc_object_t& source = input_->meta_attr[i + 1];
    // The address itself is compared: source_info refers to the input object and is not a pointer
    // to a copy.
    EXPECT_EQ(kept.source_info, &source);
    EXPECT_EQ(std::memcmp(&kept.rect, &source.rect, sizeof(kept.rect)), 0);
    EXPECT_EQ(kept.coarse_type, 12 + i);
    EXPECT_EQ(kept.sub_type, 3);
  }
  // Confidence stays that of the box even when the vote changes its class: the second box came as
  // class 4 with 80 and leaves as class 3, still with 80.
  EXPECT_EQ(out_->objects[0].confidence, 7.5f);
  EXPECT_EQ(out_->objects[1].confidence, 80.0f);
}

TEST_F(BoxPostprocTest, OutputStopsAtSixtyFourWithOneWarningAFrame) {
  SetLevel(ALG_LOG_WARNING);
  MakeBoxes();
  std::vector<BoxSpec> boxes;
  // 70 boxes overrun the 64 slots by six, yet one warning is expected. The second frame expects it
  // again, so the warning is tied to the frame and not to the first overflow.
  for (int i = 0; i < 70; ++i) boxes.push_back(Box(i < 40 ? 1 : 2, 50.0f));
  for (int frame = 0; frame < 2; ++frame) {
    log_.Clear();
    ASSERT_EQ(Run(BoxRecord(boxes)), 0);
    EXPECT_EQ(out_->obj_num, 64);
    EXPECT_EQ(out_->objects[63].source_info, &input_->meta_attr[63]);
    EXPECT_EQ(
        Lines(),
        (std::vector<LogLine>{
            {"Warning", "func_out is full (64 objects), the rest of the frame is dropped\n"}}));
  }
}

TEST_F(BoxPostprocTest, StreamsAreFoundByTheirEnding) {
  SetLevel(ALG_LOG_WARNING);
  MakeBoxes();
  auto boxes = BoxRecord({Box(3, 9.0f)});
  qvpipe::OperatorDataMap input = {{"c.oc_out", boxes}, {"frame", nullptr}};
  // A name without a dot, such as "plain" or "frame", is passed over even with a null record; the
  // same ending behind a dot, as in "c.frame", is refused further down.
  output_["plain"] = nullptr;
  ASSERT_EQ(func_->Process(input, output_), 0);
  EXPECT_EQ(out_->obj_num, 1);

  // Without classification the output is empty.
  out_->obj_num = 5;
  ASSERT_EQ(func_->Process({{"frame", nullptr}}, output_), 0);
  EXPECT_EQ(out_->obj_num, 0);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Warning", "oc_output is NULL\n"}}));

  struct Case {
    qvpipe::OperatorDataMap input;
    std::string output_name;
    LogLine line;
  };
  const Case refused[] = {
      {{{"c.oc_out", boxes}, {"c.frame", nullptr}},
       "post.func_out",
       {"Error", "input_type_name not supported\n"}},
      {{{"c.oc_out", boxes}}, "post.od_out", {"Error", "input_type_name not supported\n"}},
      {{{"c.oc_out", boxes}}, "func_out", {"Error", "frame without func_out record!\n"}},
  };
  // Each refused call must return -2 and leave the marker values 5 and 77 in the record, so the
  // names are checked before any output is written.
  for (const Case& c : refused) {
    qvpipe_output_func_ocr_t* out = NewOutput<qvpipe_output_func_ocr_t>(c.output_name);
    out->obj_num = 5;
    out->objects[0].sub_type = 77;
    log_.Clear();
    EXPECT_EQ(func_->Process(c.input, output_), -2) << c.output_name;
    EXPECT_EQ(out->obj_num, 5) << c.output_name;
    EXPECT_EQ(out->objects[0].sub_type, 77) << c.output_name;
    EXPECT_EQ(Lines(), std::vector<LogLine>{c.line}) << c.output_name;
  }
}

}  // namespace
}  // namespace box_postproc_test
}  // namespace subfunc_test
