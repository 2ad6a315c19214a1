/*
 * Checks how AlgCRNN turns per-step class scores into characters, with a fake model runner
 * supplying the output tensor so that no real network runs. Decoding goes through the fixture's
 * Decode: it installs a tensor, builds matching items and entries, then calls PreProcess before
 * PostProcess, because PostProcess takes each entry's region and source from the items handed over
 * there. The characters are then read from the entries' oc_result. The refusal tests call the two
 * steps themselves, so that they can mismatch tensor, items and entries. Log output is compared as
 * exact lines, which makes the wording and order of messages part of what is tested.
 */
#include "algorithms/alg_crnn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"
#include "rapidjson/document.h"
#include "text_model_outputs.h"

namespace alg_crnn_test {

using ox_test::LogLine;
using text_test::ScoreTensor;

// Reads the parameters back.
class CrnnProbe : public AlgCRNN {
 public:
  using AlgCRNN::activation_thresh;
  using AlgCRNN::blank_index;
};

struct Char {
  int32_t index;
  float score;
};

// Ties the output fields to their meaning here: sub_type carries the class index, bold_type stays
// 0 and confidence is the raw score. The floats are compared exactly, so a decoder that rescaled
// or averaged scores would fail.
bool operator==(const item_oc_cls_t& a, const Char& b) {
  return a.bold_type == 0 && a.sub_type == b.index && a.confidence == b.score;
}

// Keeps `source` as a bare pointer, so the caller's object has to outlive the item. The picture is
// fixed at 640 x 480.
item_in_t LineItem(int16_t left, int16_t top, int16_t right, int16_t bottom, void* source) {
  item_in_t item;
  item.image.image_info.width = 640;
  item.image.image_info.height = 480;
  item.rect.ul.x = left;
  item.rect.ul.y = top;
  item.rect.lr.x = right;
  item.rect.lr.y = bottom;
  item.src_object = source;
  return item;
}

class AlgCrnnTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);  // serves the matrices' memory
    alg.SetModel(model);
    // Has to match the key under which Decode stores the tensor; a name without an output is
    // reported as blob type 65535.
    model->output_names = {"out"};
  }
  // The tensors are locals of the test bodies, so they are already destroyed when the SDK that
  // serves their memory is shut down.
  void TearDown() override { EXPECT_EQ(QVIVS_SDK_DeInit(), 0); }

  // Decodes `tensor` for a batch of `count` items; the entries start with
  // the engine's empty pointers and no source.
  int32_t Decode(qvop_matrix_t tensor, size_t count, int32_t type = 0) {
    model->outputs["out"] = ModelOutput{tensor, type};
    batch.clear();
    // Left and right edges depend on i (0 to 100, then 10 to 101), so a row paired with the wrong
    // item shows up. `sources` has four elements, which limits count to 4.
    for (size_t i = 0; i < count; ++i) {
      batch.push_back(LineItem(static_cast<int16_t>(10 * i), 20, static_cast<int16_t>(100 + i), 60,
                               &sources[i]));
    }
    results.assign(count, item_alg_t());
    EXPECT_EQ(alg.PreProcess(batch), 0);
    return alg.PostProcess(results);
  }
  // Valid after PostProcess has given the entry its oc_result; an entry number out of range throws
  // through at().
  const std::vector<item_oc_cls_t>& Cls(size_t entry) { return results.at(entry).oc_result->cls; }

  std::shared_ptr<engine_test::FakeModelRunner> model =
      std::make_shared<engine_test::FakeModelRunner>();
  CrnnProbe alg;
  std::vector<item_in_t> batch;
  std::vector<item_alg_t> results;
  // Only the addresses matter: they identify which item an entry came from.
  int sources[4] = {};
};

TEST_F(AlgCrnnTest, ReadsItsTwoKeysInOrderAndKeepsDefaultsOfBadOnes) {
  struct Case {
    const char* json;
    float activation_thresh;
    int32_t blank_index;
    std::vector<LogLine> lines;
  };
  // The second case lists the keys in reverse, yet activation_thresh is still logged first: the
  // order is the reader's, not the document's. In the third, JSON's 1 is no float and 0.0 is no
  // int, so neither is converted and both defaults stay.
  const Case cases[] = {
      {"{}",
       0.5f,
       0,
       {{"Warning", "node name activation_thresh not found!\n"},
        {"Warning", "node name blank_index not found!\n"}}},
      {R"({"blank_index": 6624, "activation_thresh": 0.25})",
       0.25f,
       6624,
       {{"Info", "param activation_thresh : 0.250000\n"}, {"Info", "param blank_index : 6624\n"}}},
      {R"({"activation_thresh": 1, "blank_index": 0.0})",
       0.5f,
       0,
       {{"Error", "node name activation_thresh is not a float!\n"},
        {"Error", "node name blank_index is not a int!\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A new object per case, so that a value read by the previous case can't pass for a default.
    CrnnProbe probe;
    rapidjson::Document doc;
    doc.Parse(c.json);
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_EQ(probe.ReadParams(doc), 0);
    EXPECT_EQ(probe.activation_thresh, c.activation_thresh);
    EXPECT_EQ(probe.blank_index, c.blank_index);
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

// The base's PreProcess hands the line pictures over; its result is the
// recogniser's, so a refused input fails the batch before the model runs.
TEST_F(AlgCrnnTest, PreProcessPassesTheDefaultOnesResultOn) {
  model->input_names = {"images"};
  std::vector<item_in_t> items = {LineItem(1, 2, 30, 12, nullptr)};
  EXPECT_EQ(alg.PreProcess(items), 0);
  ASSERT_EQ(model->image_calls.size(), 1u);
  EXPECT_EQ(model->image_calls[0].node_name, "preproc");
  EXPECT_EQ(model->image_calls[0].blob_name, "images");

  // An arbitrary code that must come back unchanged from both PreProcess and Forward. The single
  // message expected below shows that Forward logs the failure, while the direct PreProcess call
  // adds nothing.
  model->set_image_result = -5;
  EXPECT_EQ(alg.PreProcess(items), -5);
  std::vector<item_alg_t> entries(1);
  EXPECT_EQ(alg.Forward(items, entries), -5);
  EXPECT_EQ(model->runs, 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"alg preprocess failed!\n"});
}

TEST_F(AlgCrnnTest, DecodesBestClassesDroppingLowScoresBlanksAndRepeats) {
  constexpr int kClasses = 10;
  // One step: its scores as (class, score) pairs over a floor of `rest`.
  struct Step {
    std::vector<std::pair<int, float>> scores;
    float rest;
  };
  // A step with one scoring class over a floor of 0.
  auto best = [](int k, float score) { return Step{{{k, score}}, 0.0f}; };
  struct Case {
    const char* label;
    std::vector<Step> steps;
    float activation_thresh;
    int32_t blank_index;
    std::vector<Char> chars;
  };
  // The scan of a step stops at the first class above 0.5: with class 3 at 0.6 and class 7 at
  // 0.65, class 3 is taken. If none is above 0.5 the highest wins, so 0.4 and 0.45 give class 7. A
  // step below the threshold also ends a run: class 4 at 0.9, 0.3, 0.7 comes out twice, with 0.9
  // and 0.7.
  const Case cases[] = {
      {"RepeatBrokenByABlank",
       {best(4, 0.9f), best(4, 0.8f), best(0, 0.95f), best(4, 0.7f)},
       0.5f,
       0,
       {{4, 0.9f}, {4, 0.7f}}},
      {"RepeatBrokenByALowStep",
       {best(4, 0.9f), best(4, 0.3f), best(4, 0.7f)},
       0.5f,
       0,
       {{4, 0.9f}, {4, 0.7f}}},
      {"AllBlank", {best(9, 0.9f), best(9, 0.8f)}, 0.5f, 9, {}},
      {"FirstSureClassWins", {Step{{{3, 0.6f}, {7, 0.65f}}, 0.0f}}, 0.5f, 0, {{3, 0.6f}}},
      {"HighestBelowTheSureScore", {Step{{{3, 0.4f}, {7, 0.45f}}, 0.0f}}, 0.4f, 0, {{7, 0.45f}}},
      {"SureScoreIsAboveOneHalf", {Step{{{3, 0.5f}, {7, 0.55f}}, 0.0f}}, 0.5f, 0, {{7, 0.55f}}},
      {"ThresholdIsInclusive", {best(2, 0.5f)}, 0.5f, 0, {{2, 0.5f}}},
      // Nothing beats the start value: class 0 with score -1, whatever
      // class 0 scored.
      {"AllAtMostMinusOneIsNotEmitted", {Step{{{0, -2.0f}, {1, -1.5f}}, -1.0f}}, 0.5f, 0, {}},
      {"AllAtMostMinusOneIsClassZeroWithMinusOne",
       {Step{{{0, -2.0f}, {1, -1.5f}}, -1.0f}},
       -1.0f,
       5,
       {{0, -1.0f}}},
      {"OtherBlankIndex",
       {best(0, 0.9f), best(3, 0.9f), best(0, 0.9f)},
       0.5f,
       3,
       {{0, 0.9f}, {0, 0.9f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int steps = static_cast<int>(c.steps.size());
    ScoreTensor tensor(1, steps, kClasses);
    for (int t = 0; t < steps; ++t) {
      // The floor goes in first, since the step's own scores overwrite it.
      for (int k = 0; k < kClasses; ++k) tensor.At(0, 0, t, k) = c.steps[t].rest;
      for (const auto& score : c.steps[t].scores) tensor.At(0, 0, t, score.first) = score.second;
    }
    // All cases share one `alg`, so both parameters are set again for each.
    alg.activation_thresh = c.activation_thresh;
    alg.blank_index = c.blank_index;
    EXPECT_EQ(Decode(tensor.get(), 1), 0);
    const std::vector<item_oc_cls_t>& cls = Cls(0);
    EXPECT_EQ(cls.size(), c.chars.size());
    // Bounded by both sizes, so a wrong count is reported above without reading past either list.
    for (size_t i = 0; i < cls.size() && i < c.chars.size(); ++i) {
      EXPECT_TRUE(cls[i] == c.chars[i])
          << i << ": " << cls[i].bold_type << " " << cls[i].sub_type << " " << cls[i].confidence;
    }
    EXPECT_TRUE(TakeLines().empty());
  }
}

// Each row goes to its entry with the item's region and source; steps may
// be padded beyond K floats (the padding holds scores that would win).
TEST_F(AlgCrnnTest, RowsGoToTheirEntriesAtTheMatrixsStepStride) {
  constexpr int kSteps = 3;
  constexpr int kClasses = 5;
  // With five classes a step takes 20 bytes; 20 + 12 = 32 leaves three floats of padding and 64
  // leaves eleven. Zero requests no particular stride, hence the check below is skipped for it.
  for (int step_bytes : {0, kClasses * 4 + 12, 64}) {
    SCOPED_TRACE(step_bytes);
    ScoreTensor tensor(2, kSteps, kClasses, step_bytes);
    if (step_bytes != 0) {
      ASSERT_EQ(QVOP_Matrix_Stepi(tensor.get(), 2), step_bytes);
    }
    tensor.SetStep(0, 0, kClasses, 1, 0.9f);
    tensor.SetStep(0, 1, kClasses, 2, 0.8f);
    tensor.SetStep(0, 2, kClasses, 0, 0.7f);
    // Row 1 repeats class 4 with a higher score, 0.6 then 0.75. One character with 0.6 is
    // expected: a run keeps the score of its first step, not its best.
    tensor.SetStep(1, 0, kClasses, 4, 0.6f);
    tensor.SetStep(1, 1, kClasses, 4, 0.75f);
    tensor.SetStep(1, 2, kClasses, 3, 0.85f);
    ASSERT_EQ(Decode(tensor.get(), 2), 0);
    ASSERT_EQ(Cls(0).size(), 2u);
    EXPECT_TRUE(Cls(0)[0] == (Char{1, 0.9f}));
    EXPECT_TRUE(Cls(0)[1] == (Char{2, 0.8f}));
    ASSERT_EQ(Cls(1).size(), 2u);
    EXPECT_TRUE(Cls(1)[0] == (Char{4, 0.6f}));
    EXPECT_TRUE(Cls(1)[1] == (Char{3, 0.85f}));
    for (size_t i = 0; i < 2; ++i) {
      const qvivs_image_rect_t& rect = results[i].oc_result->rect;
      EXPECT_EQ(rect.ul.x, batch[i].rect.ul.x);
      EXPECT_EQ(rect.ul.y, 20);
      EXPECT_EQ(rect.lr.x, batch[i].rect.lr.x);
      EXPECT_EQ(rect.lr.y, 60);
      EXPECT_EQ(results[i].src_object, &sources[i]);
      EXPECT_EQ(results[i].oc_result->feats.size(), 0u);
    }
  }
}

// Each failed check leaves every entry with a fresh, empty object.
TEST_F(AlgCrnnTest, FailedChecksLeaveFreshEmptyObjects) {
  ScoreTensor good(2, 2, 3);
  good.SetStep(0, 0, 3, 1, 0.9f);
  good.SetStep(1, 0, 3, 1, 0.9f);
  ScoreTensor three(3, 2, 3);
  ScoreTensor later(3, 2, 3);
  later.SetRange(1, 2);
  // Two dimensions: no time-step dimension.
  engine_test::RowMatrix flat({engine_test::DetectionRow(3, 0), engine_test::DetectionRow(3, 0)},
                              3);
  text_test::ByteTensor bytes({2, 1, 2, 3});
  // Several channels would put each item's steps elsewhere than they are
  // read from.
  text_test::FloatTensor channels({2, 3, 2, 3});
  struct Case {
    const char* label;
    std::vector<std::string> names;
    qvop_matrix_t matrix;
    int32_t type;
    const char* error;
  };
  // Each case trips one check and expects exactly one error line, so checking has to stop at the
  // first failure.
  const Case cases[] = {
      {"NoOutput", {}, good.get(), 0, "output num 0 != 1!\n"},
      {"TwoOutputs", {"out", "more"}, good.get(), 0, "output num 2 != 1!\n"},
      {"GetOutputFailed",
       {"missing"},
       good.get(),
       0,
       "output blob type 65535 is not NetResultForward!\n"},
      {"TopNOutput", {"out"}, good.get(), 2, "output blob type 2 is not NetResultForward!\n"},
      {"RangeNotReadable", {"out"}, nullptr, 0, "batchsize 0 != output size 2\n"},
      {"MoreRowsThanEntries", {"out"}, three.get(), 0, "batchsize 3 != output size 2\n"},
      {"RangeStartingLater", {"out"}, later.get(), 0, "output range start 1 != 0!\n"},
      {"NoTimeStepDimension", {"out"}, flat.get(), 0, "get error time step -1!\n"},
      {"NoFloats", {"out"}, bytes.get(), 0, "output element type 0 is not float!\n"},
      {"SeveralChannels", {"out"}, channels.get(), 0, "output channels 3 != 1!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    model->output_names = c.names;
    model->outputs["out"] = ModelOutput{c.matrix, c.type};
    std::vector<item_in_t> items = {LineItem(0, 0, 9, 9, &sources[0]),
                                    LineItem(0, 0, 9, 9, &sources[1])};
    ASSERT_EQ(alg.PreProcess(items), 0);
    // Stands for a result still held from an earlier batch. Entry 0 starts with it and entry 1
    // with a null pointer, so both starting states must end in a new object.
    auto previous = std::make_shared<item_oc_out_t>();
    previous->cls.push_back({0, 1, 0.9f});
    results.assign(2, item_alg_t());
    results[0].oc_result = previous;
    EXPECT_EQ(alg.PostProcess(results), -1);
    for (const item_alg_t& entry : results) {
      ASSERT_NE(entry.oc_result, nullptr);
      EXPECT_NE(entry.oc_result, previous);
      EXPECT_TRUE(entry.oc_result->cls.empty());
      EXPECT_EQ(entry.src_object, nullptr);
    }
    // Back to one owner: the entry has let go of the old object, which was replaced rather than
    // cleared in place.
    EXPECT_EQ(previous.use_count(), 1);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", c.error}}));
  }
}

// Entries without their items (no PreProcess of this batch) are refused.
TEST_F(AlgCrnnTest, EntriesBeyondTheItemsAreRefused) {
  // Two rows match the two entries, so the batch size check passes and the shortage of items is
  // what gets reported.
  ScoreTensor tensor(2, 2, 3);
  model->outputs["out"] = ModelOutput{tensor.get(), 0};
  std::vector<item_in_t> items = {LineItem(0, 0, 9, 9, nullptr)};
  ASSERT_EQ(alg.PreProcess(items), 0);
  results.assign(2, item_alg_t());
  EXPECT_EQ(alg.PostProcess(results), -1);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "item num 1 < result num 2!\n"}}));
}

TEST(AlgCrnnRegistryTest, IsCreatedByName) {
  auto alg = CreateOperatorInstance<AlgBASE>("AlgCRNN", nullptr);
  // The cast of a null pointer is null too, so this catches both a failed creation and an object
  // of another class.
  EXPECT_NE(dynamic_cast<AlgCRNN*>(alg.get()), nullptr);
}

}  // namespace alg_crnn_test
