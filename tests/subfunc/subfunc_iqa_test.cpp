// The image-quality sub-function: merging one frame's quality results, the
// three rules, its streams, its configuration and its output record.
#include "subfunc_iqa/subfunc_iqa.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "business_fixture.h"
#include "records/qvpipe_comm_flush.h"
#include "records/qvpipe_vqa_records.h"

namespace subfunc_test {
namespace iqa_test {
namespace {

using qv_test::LoaderInput;
using subfunc_iqa::SubfuncIQA;

constexpr const char* kIqaKey = "SUBFUNC_IQA";
using Indicators = std::vector<std::pair<int32_t, int32_t>>;  // id, value

struct PatchSpec {
  int32_t id;
  int32_t type;
  Indicators indicators;
};

// A "vqa_out" record with the arrays it points to.
struct VqaArrays {
  std::vector<QualityIndicator> globals;
  std::vector<VqaPatchResult> patches;
  std::vector<std::vector<QualityIndicator>> patch_indicators;
  VqaResult result{};
};

std::vector<QualityIndicator> MakeIndicators(const Indicators& values) {
  std::vector<QualityIndicator> made(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    made[i].id = values[i].first;
    made[i].value = values[i].second;
  }
  return made;
}

std::shared_ptr<qvpipe_output_vqa_t> VqaRecord(const Indicators& globals,
                                               const std::vector<PatchSpec>& patches = {},
                                               int32_t count = 1) {
  auto owner = std::make_shared<qv_test::OwningRecord<qvpipe_output_vqa_t, VqaArrays>>();
  VqaArrays& arrays = owner->arrays;
  arrays.globals = MakeIndicators(globals);
  arrays.patches.resize(patches.size());
  for (const PatchSpec& patch : patches)
    arrays.patch_indicators.push_back(MakeIndicators(patch.indicators));
  for (size_t p = 0; p < patches.size(); ++p) {
    arrays.patches[p].patch_id = patches[p].id;
    arrays.patches[p].patch_type = patches[p].type;
    arrays.patches[p].indicators = arrays.patch_indicators[p].data();
    arrays.patches[p].indicator_num = static_cast<int32_t>(arrays.patch_indicators[p].size());
  }
  arrays.result.globals = arrays.globals.data();
  arrays.result.global_num = static_cast<int32_t>(arrays.globals.size());
  arrays.result.patch_outputs = arrays.patches.empty() ? nullptr : arrays.patches.data();
  arrays.result.patch_outputs_num = static_cast<int32_t>(arrays.patches.size());
  arrays.result.global_word = 77;
  owner->record.result = &arrays.result;
  owner->record.count = count;
  return qv_test::ShareRecord(owner);
}

// An "od_out" record with one detection of `width` x `height` pixels.
std::shared_ptr<qvpipe_output_od_t> Detected(int16_t width, int16_t height) {
  return qv_test::OdRecord({qv_test::OdObject(
      {10, 20, static_cast<int16_t>(10 + width), static_cast<int16_t>(20 + height)}, 1, 0.9f)});
}

Indicators Sorted(const QualityIndicator* held, int32_t num) {
  Indicators values;
  for (int32_t i = 0; i < num; ++i) values.push_back({held[i].id, held[i].value});
  std::sort(values.begin(), values.end());
  return values;
}

// The keys of a map in the order the map visits them.
std::vector<std::string> VisitOrder(const qvpipe::OperatorDataMap& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

class IqaTest : public BusinessSubfuncTest {
 protected:
  SubfuncIQA* MakeIqa(const std::string& params = "{}") {
    SubfuncIQA* iqa = Make<SubfuncIQA>(kIqaKey, params);
    out_ = NewOutput<qvpipe_output_func_ocr_t>("quality.func_out");
    return iqa;
  }
  VqaResult& Result() const {
    auto* attr = static_cast<qvpipe_attr_custom_t*>(out_->objects[0].attr_array[0]);
    return *static_cast<qvpipe_output_vqa_t*>(attr->payload)->result;
  }
  Indicators Globals() const { return Sorted(Result().globals, Result().global_num); }
  int RunOne(const Indicators& globals) {
    LoaderInput input;
    input.Put("vqa_out", VqaRecord(globals));
    return Process(input);
  }
  // Two "vqa_out" inputs, `first` under the first name (results are read
  // in the order of the stream names, whatever the map visits first).
  int RunTwo(std::shared_ptr<qvpipe_output_vqa_t> first,
             std::shared_ptr<qvpipe_output_vqa_t> second) {
    qvpipe::OperatorDataMap input = {{"a.vqa_out", std::move(first)},
                                     {"b.vqa_out", std::move(second)}};
    return func_->Process(input, output_);
  }

  qvpipe_output_func_ocr_t* out_ = nullptr;
};

TEST_F(IqaTest, OutputRecordHoldsOneResultObject) {
  ASSERT_NE(MakeIqa(), nullptr);
  EXPECT_EQ(out_->struct_type, 13u);
  EXPECT_EQ(out_->obj_num, 1);
  EXPECT_EQ(out_->service_type, 4);
  ASSERT_NE(out_->objects, nullptr);
  ASSERT_EQ(out_->objects[0].attr_num, 1);
  const auto* attr = static_cast<const qvpipe_attr_custom_t*>(out_->objects[0].attr_array[0]);
  EXPECT_EQ(attr->size, 32u);
  EXPECT_EQ(attr->struct_type, 6u);
  EXPECT_EQ(attr->label, 66);
  const auto* value = static_cast<const qvpipe_output_vqa_t*>(attr->payload);
  EXPECT_EQ(value->count, 1);
  const VqaResult& result = *value->result;
  EXPECT_EQ(result.global_num, 0);
  EXPECT_EQ(result.patch_outputs_num, 0);
  // Every array is read to its end: a short one fails under the address
  // checker.
  int32_t non_zero = 0;
  for (int32_t i = 0; i < SubfuncIQA::kMaxIndicators; ++i) non_zero += result.globals[i].id != 0;
  for (int32_t p = 0; p < SubfuncIQA::kMaxPatches; ++p) {
    const VqaPatchResult& patch = result.patch_outputs[p];
    non_zero += patch.indicator_num != 0 || patch.patch_id != 0;
    for (int32_t i = 0; i < SubfuncIQA::kMaxIndicators; ++i)
      non_zero += patch.indicators[i].value != 0;
  }
  EXPECT_EQ(non_zero, 0);
}

TEST_F(IqaTest, RepeatedIndicatorsKeepTheLargerValueWithTwoWarnings) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(MakeIqa(), nullptr);
  ASSERT_EQ(RunTwo(VqaRecord({{300, 40}, {301, 5}}, {}, 3), VqaRecord({{300, 70}})), 0);
  EXPECT_EQ(Globals(), (Indicators{{300, 70}, {301, 5}}));
  EXPECT_EQ(Result().global_word, 0);
  const auto* attr = static_cast<qvpipe_attr_custom_t*>(out_->objects[0].attr_array[0]);
  EXPECT_EQ(static_cast<qvpipe_output_vqa_t*>(attr->payload)->count, 3);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Warning", "Merge indictor repeate!\n"},
                                           {"Warning", "indictor  repeate:[300]!\n"}}));
  // An id repeated inside one input meets the copy appended just before.
  log_.Clear();
  ASSERT_EQ(RunOne({{302, 9}, {302, 4}}), 0);
  EXPECT_EQ(Globals(), (Indicators{{302, 9}}));
  EXPECT_EQ(Lines().size(), 2u);
}

// A result under two names is one stream: it is read once, so nothing of it
// meets itself in the merge.
TEST_F(IqaTest, AResultUnderTwoNamesIsReadOnce) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(MakeIqa(), nullptr);
  const std::shared_ptr<qvpipe_output_vqa_t> result = VqaRecord({{300, 40}, {301, 5}});
  ASSERT_EQ(RunTwo(result, result), 0);
  EXPECT_EQ(Globals(), (Indicators{{300, 40}, {301, 5}}));
  EXPECT_EQ(Lines(), std::vector<LogLine>{});
}

struct RuleCase {
  const char* params;
  Indicators globals;
  Indicators expected;
};

TEST_F(IqaTest, DrasticAndFilmRules) {
  const RuleCase cases[] = {
      {R"({"is_drastic": 1})",
       {{257, 60}, {258, 55}, {264, 90}},
       {{257, 60}, {258, 55}, {264, 90}, {771, 100}}},
      {R"({"is_drastic": 1})",
       {{259, 51}, {265, 99}, {268, 70}, {269, 1}},
       {{259, 51}, {265, 99}, {268, 70}, {269, 1}, {771, 100}}},
      {R"({"is_drastic": 1})",
       {{257, 60}, {258, 55}, {264, 50}},
       {{257, 60}, {258, 55}, {264, 50}, {771, 0}}},
      {R"({"is_drastic": 1})",
       {{257, 60}, {258, 55}, {300, 99}},
       {{257, 60}, {258, 55}, {300, 99}, {771, 0}}},
      {R"({"is_drastic": 0})",
       {{257, 60}, {258, 55}, {264, 90}},
       {{257, 60}, {258, 55}, {264, 90}}},
      {R"({"is_film2clarity": 1})",
       {{519, 61}, {257, 90}, {258, 90}},
       {{257, 56}, {258, 90}, {519, 0}}},
      {R"({"is_film2clarity": 1})", {{519, 60}, {257, 90}}, {{257, 90}, {519, 0}}},
      {R"({"is_film2clarity": 1})", {{257, 90}}, {{257, 90}}},
      {R"({"is_film2clarity": 0})", {{519, 61}, {257, 90}}, {{257, 90}, {519, 61}}},
      {R"({"is_drastic": 1, "is_film2clarity": 1})", {}, {{771, 0}}},
  };
  for (const RuleCase& c : cases) {
    ASSERT_NE(MakeIqa(c.params), nullptr);
    ASSERT_EQ(RunOne(c.globals), 0) << c.params;
    EXPECT_EQ(Globals(), c.expected) << c.params;
  }
}

struct CarCase {
  int16_t width;  // of a 100-pixel high detection in a 100 x 100 frame
  int32_t value268;
  int32_t value269;
};

TEST_F(IqaTest, VehicleFilterLowersByTheLargestAreaRatio) {
  const CarCase cases[] = {{45, 80, 80}, {35, 80, 80}, {25, 80, 80}, {10, 80, 80},
                           {3, 80, 80},  {60, 80, 80}, {45, 50, 51}};
  const int32_t expected268[] = {52, 53, 54, 55, 80, 51, 50};
  const int32_t expected269[] = {52, 53, 54, 55, 80, 51, 52};
  SubfuncIQA* iqa = MakeIqa(R"({"carfilter": 1})");
  ASSERT_NE(iqa, nullptr);
  LoaderInput sized;
  sized.Put("frame", qv_test::LoaderPicture(100, 100, 0)).Put("vqa_out", VqaRecord({}));
  ASSERT_EQ(Process(sized), 0);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    ASSERT_EQ(iqa->Control(QVPIPE_CMD_COMM_FLUSH, nullptr), 0);
    LoaderInput input;
    input.Put("od_out", Detected(cases[i].width, 100))
        .Put("vqa_out", VqaRecord({{268, cases[i].value268}, {269, cases[i].value269}, {257, 90}}));
    ASSERT_EQ(Process(input), 0);
    EXPECT_EQ(Globals(), (Indicators{{257, 90}, {268, expected268[i]}, {269, expected269[i]}}))
        << cases[i].width;
  }
}

TEST_F(IqaTest, AreaRatioDividesByTheFrameAreaPlusOne) {
  SubfuncIQA* iqa = MakeIqa(R"({"carfilter": 1})");
  ASSERT_NE(iqa, nullptr);
  LoaderInput sized;
  sized.Put("frame", qv_test::LoaderPicture(200, 100, 0)).Put("vqa_out", VqaRecord({}));
  ASSERT_EQ(Process(sized), 0);
  LoaderInput input;
  input.Put("od_out", Detected(100, 100)).Put("vqa_out", VqaRecord({{268, 80}}));
  ASSERT_EQ(Process(input), 0);
  EXPECT_EQ(iqa->truck_ratio(), static_cast<float>(10000.0 / 20001.000001));
  EXPECT_LT(iqa->truck_ratio(), 0.5f);
  EXPECT_EQ(Globals(), (Indicators{{268, 52}}));
  // A smaller detection later does not lower the ratio.
  LoaderInput smaller;
  smaller.Put("od_out", Detected(10, 10)).Put("vqa_out", VqaRecord({{268, 80}}));
  ASSERT_EQ(Process(smaller), 0);
  EXPECT_EQ(Globals(), (Indicators{{268, 52}}));
  // Without the switch detections are not looked at.
  SubfuncIQA* plain = MakeIqa();
  ASSERT_EQ(Process(sized), 0);
  ASSERT_EQ(Process(input), 0);
  EXPECT_EQ(plain->truck_ratio(), 0.0f);
  EXPECT_EQ(Globals(), (Indicators{{268, 80}}));
}

// The picture size comes from this frame's picture whatever the order the
// inputs map visits "frame" and "od_out"; without any picture yet there is
// no ratio.
TEST_F(IqaTest, AreaRatioDoesNotDependOnTheInputOrder) {
  struct Order {
    const char* picture;  // null: no picture
    const char* vehicles;
    int32_t value268;
  };
  const Order orders[] = {
      {"b.frame", "a.od_out", 52}, {"a.frame", "b.od_out", 52}, {nullptr, "a.od_out", 80}};
  for (const Order& order : orders) {
    SCOPED_TRACE(order.vehicles);
    SubfuncIQA* iqa = MakeIqa(R"({"carfilter": 1})");
    ASSERT_NE(iqa, nullptr);
    qvpipe::OperatorDataMap input;
    if (order.picture != nullptr) input[order.picture] = qv_test::LoaderPicture(200, 100, 0);
    input[order.vehicles] = Detected(100, 100);
    input["c.vqa_out"] = VqaRecord({{268, 80}});
    ASSERT_EQ(func_->Process(input, output_), 0);
    EXPECT_EQ(iqa->truck_ratio(),
              order.picture != nullptr ? static_cast<float>(10000.0 / 20001.000001) : 0.0f);
    EXPECT_EQ(Globals(), (Indicators{{268, order.value268}}));
  }
}

// A null picture is no picture, under either name; two pictures are
// refused, since only one size can be measured against.
TEST_F(IqaTest, ANullPictureIsSkippedAndTwoPicturesAreRefused) {
  struct PictureCase {
    int a_width, b_width;  // of the a.frame and b.frame pictures; 0: a null record
    int result;
    int32_t value268;
  };
  const PictureCase cases[] = {{200, 0, 0, 52}, {0, 200, 0, 52}, {0, 0, 0, 80}, {200, 100, -2, 0}};
  SetLevel(ALG_LOG_WARNING);
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.a_width) + "/" + std::to_string(c.b_width));
    ASSERT_NE(MakeIqa(R"({"carfilter": 1})"), nullptr);
    qvpipe::OperatorDataMap input = {{"c.od_out", Detected(100, 100)},
                                     {"d.vqa_out", VqaRecord({{268, 80}})}};
    const int widths[] = {c.a_width, c.b_width};
    const char* names[] = {"a.frame", "b.frame"};
    for (int i = 0; i < 2; ++i) {
      input[names[i]] = widths[i] == 0 ? nullptr : qv_test::LoaderPicture(widths[i], 100, 0);
    }
    log_.Clear();
    ASSERT_EQ(func_->Process(input, output_), c.result);
    if (c.result == 0) {
      EXPECT_EQ(Globals(), (Indicators{{268, c.value268}}));
    } else {
      EXPECT_EQ(Lines(),
                (std::vector<LogLine>{
                    {"Error", "streams a.frame, b.frame: only one frame stream is read\n"}}));
    }
  }
}

TEST_F(IqaTest, FlushForgetsTheRatio) {
  SetLevel(ALG_LOG_WARNING);
  SubfuncIQA* iqa = MakeIqa(R"({"carfilter": 1})");
  ASSERT_NE(iqa, nullptr);
  LoaderInput sized;
  sized.Put("frame", qv_test::LoaderPicture(100, 100, 0)).Put("vqa_out", VqaRecord({}));
  ASSERT_EQ(Process(sized), 0);
  LoaderInput big;
  big.Put("od_out", Detected(90, 100)).Put("vqa_out", VqaRecord({{268, 80}}));
  ASSERT_EQ(Process(big), 0);
  EXPECT_EQ(Globals(), (Indicators{{268, 51}}));
  log_.Clear();
  EXPECT_EQ(iqa->Control(QVPIPE_CMD_COMM_FLUSH, nullptr), 0);
  EXPECT_EQ(iqa->truck_ratio(), 0.0f);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Warning", "[SubfuncIQA] QVPIPE_CMD_COMM_FLUSH\n"}}));
  EXPECT_EQ(iqa->Control(9, nullptr), 0);
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(RunOne({{268, 80}}), 0);
    EXPECT_EQ(Globals(), (Indicators{{268, 80}}));
  }
}

struct PatchCase {
  std::vector<PatchSpec> second;
  std::vector<Indicators> expected;  // per output patch
  LogLine line;
};

TEST_F(IqaTest, LaterInputsMergePatchesOnlyWhileTheyMatch) {
  const std::vector<PatchSpec> first = {{1, 7, {{10, 1}}}, {2, 7, {{10, 2}}}, {3, 8, {{10, 3}}}};
  const PatchCase cases[] = {
      {{{1, 7, {{10, 9}}}, {2, 7, {{11, 9}}}, {3, 8, {{10, 1}}}},
       {{{10, 9}}, {{10, 2}, {11, 9}}, {{10, 3}}},
       {"Warning", "Merge indictor repeate!\n"}},
      {{{1, 7, {{10, 9}}}, {2, 7, {{10, 9}}}},
       {{{10, 1}}, {{10, 2}}, {{10, 3}}},
       {"Error", "patch_outputs_num unequal!(3 != 2)\n"}},
      {{{1, 7, {{10, 9}}}, {5, 7, {{10, 9}}}, {3, 8, {{10, 9}}}},
       {{{10, 9}}, {{10, 2}}, {{10, 3}}},
       {"Error", "patch id unequal!(2 !- 5)\n"}},
      {{{1, 7, {{10, 9}}}, {2, 7, {{10, 9}}}, {3, 6, {{10, 9}}}},
       {{{10, 9}}, {{10, 9}}, {{10, 3}}},
       {"Error", "patch type unequal!(8 !- 6)\n"}},
  };
  SetLevel(ALG_LOG_WARNING);
  for (const PatchCase& c : cases) {
    ASSERT_NE(MakeIqa(), nullptr);
    log_.Clear();
    ASSERT_EQ(RunTwo(VqaRecord({{300, 1}}, first), VqaRecord({{301, 2}}, c.second)), 0);
    // Globals merge whatever the patches do.
    EXPECT_EQ(Globals(), (Indicators{{300, 1}, {301, 2}}));
    ASSERT_EQ(Result().patch_outputs_num, 3);
    for (int32_t p = 0; p < 3; ++p) {
      const VqaPatchResult& patch = Result().patch_outputs[p];
      EXPECT_EQ(patch.patch_id, first[static_cast<size_t>(p)].id);
      EXPECT_EQ(patch.patch_type, first[static_cast<size_t>(p)].type);
      EXPECT_EQ(Sorted(patch.indicators, patch.indicator_num), c.expected[static_cast<size_t>(p)])
          << c.line.message << " patch " << p;
    }
    const std::vector<LogLine> lines = Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line.message;
  }
}

TEST_F(IqaTest, PatchIndicatorsStartAfreshEachFrame) {
  ASSERT_NE(MakeIqa(), nullptr);
  LoaderInput input;
  input.Put("vqa_out", VqaRecord({}, {{4, 1, {{10, 1}, {11, 2}}}}));
  ASSERT_EQ(Process(input), 0);
  LoaderInput next;
  next.Put("vqa_out", VqaRecord({}, {{6, 2, {{12, 3}}}}));
  ASSERT_EQ(Process(next), 0);
  const VqaPatchResult& patch = Result().patch_outputs[0];
  EXPECT_EQ(Result().patch_outputs_num, 1);
  EXPECT_EQ(patch.patch_id, 6);
  EXPECT_EQ(Sorted(patch.indicators, patch.indicator_num), (Indicators{{12, 3}}));
  EXPECT_EQ(Result().patch_outputs[1].indicator_num, 0);
}

TEST_F(IqaTest, FrameWithoutQualityInputFails) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(MakeIqa(), nullptr);
  LoaderInput input;
  input.Put("frame", qv_test::LoaderPicture(8, 8, 0)).Put("vqa_out", nullptr, "empty");
  EXPECT_EQ(Process(input), -2);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Warning", "[SubfuncIQA] vqa_out without result, skipped\n"},
                                  {"Error", "IQAPostProcess in_num is 0!\n"},
                                  {"Error", "SubfuncIQA ERROR:-2!\n"}}));
}

TEST_F(IqaTest, StreamsAreFoundByTheirEnding) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(MakeIqa(), nullptr);
  qvpipe::OperatorDataMap input = {{"q.vqa_out", VqaRecord({{300, 5}})},
                                   {"q.seg.os_out", VqaRecord({})},
                                   {"vqa_out", VqaRecord({{301, 5}})}};
  output_["unnamed"] = nullptr;
  ASSERT_EQ(func_->Process(input, output_), 0);
  EXPECT_EQ(Globals(), (Indicators{{300, 5}}));
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Warning", "input_type_name:[os_out] is unnecessary\n"},
                                  {"Warning", "output_type_name [unnamed] format wrong.\n"}}));

  qvpipe_output_func_ocr_t* other = NewOutput<qvpipe_output_func_ocr_t>("quality.od_out");
  other->obj_num = 5;
  log_.Clear();
  EXPECT_EQ(func_->Process(input, output_), -2);
  EXPECT_EQ(other->obj_num, 5);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Warning", "input_type_name:[os_out] is unnecessary\n"},
                                  {"Error", "output_type_name [quality.od_out] not supported\n"}}));

  output_.clear();
  output_["func_out"] = nullptr;
  log_.Clear();
  EXPECT_EQ(func_->Process({{"q.vqa_out", VqaRecord({})}}, output_), -2);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Warning", "output_type_name [func_out] format wrong.\n"},
                                  {"Error", "frame without func_out record!\n"}}));
}

struct SwitchCase {
  const char* text;
  int result;
  int32_t drastic, film, car;
  std::vector<LogLine> lines;
};

TEST_F(IqaTest, SwitchesAreReadAsIntegers) {
  const LogLine start{"Info", "[ReadConfig] start\n"};
  const LogLine end{"Info", "[ReadConfig] end\n"};
  const LogLine no_params{"Debug", " Do not have alg_params\n"};
  const SwitchCase cases[] = {
      {R"({"alg_params": {"is_drastic": 1, "is_film2clarity": 2, "carfilter": 3}})",
       0,
       1,
       2,
       3,
       {start, end}},
      // A wrong type keeps the default, with a line naming the member.
      {R"({"alg_params": {"is_drastic": true, "is_film2clarity": "1", "carfilter": 1.0}})",
       0,
       0,
       0,
       0,
       {start,
        {"Error", "[ReadConfig] is_drastic must be an integer, keeping 0\n"},
        {"Error", "[ReadConfig] is_film2clarity must be an integer, keeping 0\n"},
        {"Error", "[ReadConfig] carfilter must be an integer, keeping 0\n"},
        end}},
      {R"({"alg_params": {"carfilter": 1}})", 0, 0, 0, 1, {start, end}},
      {R"({"alg_name": "SUBFUNC_IQA"})", 0, 0, 0, 0, {start, no_params, end}},
      {R"([{"alg_params": {"carfilter": 1}}])", 0, 0, 0, 0, {start, no_params, end}},
      {R"({"alg_params": 1})", 0, 0, 0, 0, {start, no_params, end}},
      {R"({"alg_params": )",
       -12003,
       0,
       0,
       0,
       {start, {"Error", " parse json {\"alg_params\":  error\n"}}},
  };
  SetLevel(ALG_LOG_DEBUG);
  for (const SwitchCase& c : cases) {
    log_.Clear();
    SubfuncIQA* iqa = MakeWithText<SubfuncIQA>(kIqaKey, c.text);
    ASSERT_NE(iqa, nullptr);
    EXPECT_EQ(config_result_, c.result) << c.text;
    EXPECT_EQ(iqa->is_drastic(), c.drastic) << c.text;
    EXPECT_EQ(iqa->is_film2clarity(), c.film) << c.text;
    EXPECT_EQ(iqa->carfilter(), c.car) << c.text;
    EXPECT_EQ(Lines(), c.lines) << c.text;
  }
  // A failed parse keeps what an earlier text set.
  SubfuncIQA* iqa = MakeWithText<SubfuncIQA>(kIqaKey, R"({"alg_params": {"is_drastic": 1}})");
  EXPECT_EQ(iqa->ReadConfig("{"), -12003);
  EXPECT_EQ(iqa->is_drastic(), 1);
}

TEST_F(IqaTest, CapacitiesStopWithOneWarningAFrame) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(MakeIqa(R"({"is_drastic": 1})"), nullptr);
  // 26 inputs: the 26th is dropped.
  qvpipe::OperatorDataMap input;
  for (int k = 0; k < 26; ++k)
    input["n" + std::to_string(k) + ".vqa_out"] = VqaRecord({{1000 + k, 1}});
  ASSERT_EQ(func_->Process(input, output_), 0);
  EXPECT_EQ(Result().global_num, 26);  // 25 inputs and the drastic indicator
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{
                {"Warning", "[SubfuncIQA] more than 25 vqa_out inputs, the rest is dropped\n"}}));

  // 60 global indicators and 800 patches of 60: 50, 768 and 50 kept, the
  // drastic indicator finds no room.
  Indicators many;
  for (int32_t id = 1; id <= 60; ++id) many.push_back({id, id});
  std::vector<PatchSpec> patches(800, PatchSpec{1, 1, many});
  for (int frame = 0; frame < 2; ++frame) {
    log_.Clear();
    LoaderInput big;
    big.Put("vqa_out", VqaRecord(many, patches));
    ASSERT_EQ(Process(big), 0);
    EXPECT_EQ(Result().global_num, 50);
    EXPECT_EQ(Result().globals[49].id, 50);
    EXPECT_EQ(Result().patch_outputs_num, 768);
    EXPECT_EQ(Result().patch_outputs[767].indicator_num, 50);
    EXPECT_EQ(Lines(),
              (std::vector<LogLine>{
                  {"Warning", "[SubfuncIQA] more than 768 patches, the rest is dropped\n"}}));
  }
}

// ---- Through the module ----

// A picture, several "od_out" streams and one quality result (268 = 80) in
// one frame's input map, arranged by the order the map visits them.
class IqaModuleTest : public SubfuncTest {
 protected:
  static constexpr const char* kOutput = "quality.func_out";

  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(ocr_func_destroy(handle_), 0);
    }
    handle_ = nullptr;
    SubfuncTest::TearDown();
  }
  void CreateIqa(int32_t depth) {
    handle_ = Create(depth, BusinessConfig(kIqaKey, R"({"carfilter": 1})"));
  }
  // Fills `input` with a `width` x `height` picture, one "od_out" per entry
  // of `vehicles` (null: a stream without a record) in the order the map
  // visits them, and the quality result. The picture is visited at
  // `picture_at` among the picture and detection streams. False when no
  // name tried gives it that place.
  static bool Arrange(qvpipe::OperatorDataMap* input, size_t picture_at, int32_t width,
                      int32_t height, const std::vector<std::shared_ptr<void>>& vehicles) {
    // Names, insertion places and bucket counts are tried until the map
    // visits the picture where asked (the visit order follows the hash,
    // which differs between 32-bit and 64-bit builds).
    for (int attempt = 0; attempt < 1000; ++attempt) {
      *input = qvpipe::OperatorDataMap(static_cast<size_t>(1 + attempt % 97));
      const std::string picture = "p" + std::to_string(attempt) + ".frame";
      const size_t insert_at = static_cast<size_t>(attempt) % (vehicles.size() + 1);
      for (size_t v = 0; v <= vehicles.size(); ++v) {
        if (v == insert_at) (*input)[picture] = nullptr;
        if (v < vehicles.size()) (*input)["d" + std::to_string(v) + ".od_out"] = nullptr;
      }
      (*input)["q.vqa_out"] = VqaRecord({{268, 80}});
      std::vector<std::string> streams;
      for (const std::string& key : VisitOrder(*input)) {
        if (key != "q.vqa_out") streams.push_back(key);
      }
      if (streams[picture_at] != picture) continue;
      streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(picture_at));
      (*input)[picture] = qv_test::LoaderPicture(width, height, 0);
      for (size_t v = 0; v < vehicles.size(); ++v) (*input)[streams[v]] = vehicles[v];
      return true;
    }
    return false;
  }
  // Runs `inputs` as one batch: indicator 268 of each frame's record.
  std::vector<int32_t> RunBatch(std::vector<qvpipe::OperatorDataMap>* inputs) {
    std::vector<qvpipe::OperatorDataMap> outputs(inputs->size());
    for (qvpipe::OperatorDataMap& output : outputs) output[kOutput] = nullptr;
    EXPECT_EQ(ocr_func_process(handle_, inputs, &outputs), 0);
    std::vector<int32_t> values;
    for (qvpipe::OperatorDataMap& output : outputs) {
      auto* out = static_cast<qvpipe_output_func_ocr_t*>(output[kOutput].get());
      if (out == nullptr) {
        values.push_back(-1);
        continue;
      }
      const auto* attr = static_cast<const qvpipe_attr_custom_t*>(out->objects[0].attr_array[0]);
      const VqaResult& result = *static_cast<const qvpipe_output_vqa_t*>(attr->payload)->result;
      int32_t value = -1;
      for (int32_t i = 0; i < result.global_num; ++i) {
        if (result.globals[i].id == 268) value = result.globals[i].value;
      }
      values.push_back(value);
    }
    return values;
  }
  // One frame arranged as Arrange does, after a flush: indicator 268; -1
  // (with a failure) when the frame cannot be arranged.
  int32_t RunAfterFlush(size_t picture_at, int32_t width, int32_t height,
                        const std::vector<std::shared_ptr<void>>& vehicles) {
    EXPECT_EQ(ocr_func_control(handle_, QVPIPE_CMD_COMM_FLUSH, nullptr), 0);
    // Arranged in place: a copy of the map need not keep its order.
    std::vector<qvpipe::OperatorDataMap> inputs(1);
    if (!Arrange(&inputs[0], picture_at, width, height, vehicles)) {
      ADD_FAILURE() << "no picture name is visited at " << picture_at;
      return -1;
    }
    return RunBatch(&inputs)[0];
  }

  void* handle_ = nullptr;
};

// A detection of `width` x 100 pixels.
std::shared_ptr<void> Vehicle(int16_t width) { return Detected(width, 100); }
std::shared_ptr<void> NoVehicle() { return qv_test::OdRecord({}); }

// In a 200 x 100 picture a 70-pixel wide vehicle (area ratio 0.35) turns
// 268 = 80 into 53, a 30-pixel one (0.15) into 55: every "od_out" stream is
// measured, whichever the map visits last and wherever the picture stands.
TEST_F(IqaModuleTest, EveryDetectionStreamIsMeasuredInEveryOrder) {
  CreateIqa(2);
  ASSERT_NE(handle_, nullptr);
  struct Streams {
    std::vector<std::shared_ptr<void>> vehicles;  // in visit order
    int32_t value268;
  };
  const Streams cases[] = {{{Vehicle(70), NoVehicle()}, 53},
                           {{NoVehicle(), Vehicle(70)}, 53},
                           {{Vehicle(70), Vehicle(30)}, 53},
                           {{Vehicle(30), Vehicle(70)}, 53},
                           {{Vehicle(30)}, 55},
                           {{nullptr, Vehicle(30), NoVehicle()}, 55},
                           {{NoVehicle(), NoVehicle()}, 80},
                           {{}, 80}};
  // Six frames or more per place: more than the pool's two records.
  for (size_t picture_at = 0; picture_at <= 2; ++picture_at) {
    for (size_t c = 0; c < sizeof(cases) / sizeof(cases[0]); ++c) {
      SCOPED_TRACE("picture at " + std::to_string(picture_at) + ", case " + std::to_string(c));
      if (picture_at > cases[c].vehicles.size()) continue;
      EXPECT_EQ(RunAfterFlush(picture_at, 200, 100, cases[c].vehicles), cases[c].value268);
    }
  }
}

// Many streams in a full-size picture, the vehicle (1000 x 700 of 1920 x
// 1080: ratio 0.34) in the first, a middle or the last stream visited, all
// others empty records of both kinds (no objects, null record); the picture
// visited first, among them or last.
TEST_F(IqaModuleTest, OneVehicleAmongManyEmptyStreams) {
  CreateIqa(3);
  ASSERT_NE(handle_, nullptr);
  constexpr size_t kStreams = 40;
  for (size_t picture_at : {size_t{0}, kStreams / 3, kStreams}) {
    for (size_t at : {size_t{0}, kStreams / 2, kStreams - 1}) {
      SCOPED_TRACE("picture at " + std::to_string(picture_at) + ", vehicle at " +
                   std::to_string(at));
      std::vector<std::shared_ptr<void>> vehicles(kStreams);
      for (size_t v = 0; v < kStreams; ++v) {
        if (v % 2 == 0) vehicles[v] = NoVehicle();
      }
      vehicles[at] = Detected(1000, 700);
      EXPECT_EQ(RunAfterFlush(picture_at, 1920, 1080, vehicles), 53);
    }
  }
}

// Batches of two frames on a pool of two, more frames than the pool holds:
// each frame's own vehicles set its value (widths grow, so the largest
// ratio since the flush is this frame's), wherever the vehicle stands.
TEST_F(IqaModuleTest, EachFrameOfABatchMeasuresItsOwnStreams) {
  CreateIqa(2);
  ASSERT_NE(handle_, nullptr);
  ASSERT_EQ(ocr_func_control(handle_, QVPIPE_CMD_COMM_FLUSH, nullptr), 0);
  const int16_t widths[] = {10, 30, 50, 70, 90, 110};
  const int32_t expected[] = {80, 55, 54, 53, 52, 51};
  for (size_t batch = 0; batch < 3; ++batch) {
    std::vector<qvpipe::OperatorDataMap> inputs(2);
    for (size_t f = 0; f < 2; ++f) {
      const size_t frame = batch * 2 + f;
      std::vector<std::shared_ptr<void>> vehicles = {NoVehicle(), NoVehicle()};
      vehicles[frame % 2] = Vehicle(widths[frame]);
      ASSERT_TRUE(Arrange(&inputs[f], frame % 3, 200, 100, vehicles));
    }
    EXPECT_EQ(RunBatch(&inputs),
              (std::vector<int32_t>{expected[batch * 2], expected[batch * 2 + 1]}))
        << "batch " << batch;
  }
}

}  // namespace
}  // namespace iqa_test
}  // namespace subfunc_test
