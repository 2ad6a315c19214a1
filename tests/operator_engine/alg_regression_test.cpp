/*
 * Drives AlgREGRESSION through Control, PreProcess and PostProcess against a runner double whose
 * input memory the tests can read. Control stores a breeding record per camera. PreProcess
 * combines that record, the picture's time and the upstream entries into feature vectors, keeps a
 * history of them per camera and fills the model inputs from it. PostProcess turns top-N rows into
 * class results, using what the preceding PreProcess found for the camera, so each test of results
 * calls them in that order. Upstream entries and rows are passed as raw words, so word positions
 * matter throughout.
 */
#include "algorithms/alg_regression.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/upstream_entries.h"
#include "engine/operator_class_registry.h"
#include "fake_model_runner.h"
#include "ox_test_fixture.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "records/qvpipe_payload_records.h"

namespace alg_regression_test {

using engine_test::DetectionRow;
using engine_test::RowMatrix;
using ox_test::LogLine;

// The type code whose objects supply new feature values. An entry with another code, such as the
// 77 used below, repeats earlier features.
constexpr int32_t kCounted = 65683;

// Upstream entries built as the previous stage leaves them: each entry's
// object with a typed first attribute (its type code) and a last
// attribute of `last_bytes` (its size word) whose tenth word is `value`.
class UpstreamChain {
 public:
  // The last attribute's buffer has 12 words whatever `last_bytes` claims, so a value beyond the
  // claimed size is present in memory and a read past the claimed end would be noticed. The
  // default of 48 bytes matches the 12 words.
  void Add(uint32_t type_code, int32_t value, bool with_attributes = true,
           int32_t last_bytes = 48) {
    typed_.push_back(std::vector<uint32_t>(8, 0));
    typed_.back()[1] = type_code;
    lasts_.push_back(std::vector<int32_t>(12, 0));
    lasts_.back()[0] = last_bytes;
    lasts_.back()[9] = value;
    attributes_.push_back(with_attributes);
  }
  // The item's aux_info as the event loader fills it.
  void Into(item_in_t* item) {
    // The item receives pointers into this chain, so the chain must outlive the PreProcess call.
    // The objects and entries are rebuilt on each call, which allows one chain to be used for
    // several calls.
    objects_.assign(typed_.size(), qvivs_result_obj_tag{});
    entries_.assign(typed_.size(), qvpipe_event_entry_t{});
    for (size_t i = 0; i < typed_.size(); ++i) {
      // An entry without attributes keeps attr_num at 0 and so has no type code to read, even
      // though one was stored by Add.
      if (attributes_[i]) {
        objects_[i].attr_num = 3;
        objects_[i].attr_array[0] = typed_[i].data();
        // All entries share this middle attribute. It pushes the value attribute to the last
        // place, away from the typed one.
        objects_[i].attr_array[1] = filler_;
        objects_[i].attr_array[2] = lasts_[i].data();
      }
      entries_[i].obj_num = 1;
      entries_[i].obj = &objects_[i];
    }
    qvpipe_event_t event{};
    event.size = 128;
    event.events = entries_.empty() ? nullptr : entries_.data();
    event.event_num = static_cast<int32_t>(entries_.size());
    // This copies the event header alone. The entries it points to stay in the chain.
    std::memcpy(item->aux_info.bytes, &event, sizeof(event));
  }

 private:
  std::vector<std::vector<uint32_t>> typed_;
  std::vector<std::vector<int32_t>> lasts_;
  std::vector<bool> attributes_;
  std::vector<qvivs_result_obj_tag> objects_;
  std::vector<qvpipe_event_entry_t> entries_;
  int32_t filler_[12] = {};
};

// The runner double with the inputs "data" and "clip" over test memory
// (a guard of -7 after each).
class RegressionModel : public engine_test::FakeModelRunner {
 public:
  // `used` is the number of floats the input's shape declares, and `values` holds 16 more as a
  // guard. The matrix is laid over `values`, so that vector must not be resized while the matrix
  // exists.
  struct Tensor {
    std::vector<float> values;
    size_t used = 0;
    qvop_matrix_t matrix = nullptr;
  };
  std::map<std::string, Tensor> inputs;
  ~RegressionModel() override {
    // The matrices are laid over the vectors in this map, so they are destroyed here, before the
    // map frees that memory.
    for (auto& entry : inputs) QVOP_Matrix_Destroy(entry.second.matrix);
  }
  void Input(const std::string& name, const std::vector<int>& sizes) {
    Tensor& t = inputs[name];
    t.used = 1;
    for (int s : sizes) t.used *= static_cast<size_t>(s);
    // Filling the used part with -7 as well shows which floats PreProcess left alone. A shape of
    // {1, 30, 5} uses 150 floats and allocates 166.
    t.values.assign(t.used + 16, -7.0f);
    EXPECT_EQ(
        QVOP_Matrix_Create2(&t.matrix, static_cast<int>(sizes.size()), sizes.data(), nullptr,
                            QVOP_MATRIX_32F, t.values.data(), nullptr, QVOP_SYNC_FLAG_HOST_DATA),
        0);
  }
  qvop_matrix_t GetInput(const std::string& name) override {
    auto found = inputs.find(name);
    // An input that was not set up gives null. Tests that look just at results rely on this:
    // PreProcess still returns 0 without a "data" input.
    return found == inputs.end() ? nullptr : found->second.matrix;
  }
  bool GuardIntact(const std::string& name) {
    const Tensor& t = inputs.at(name);
    // Checks the floats past the declared shape. Gaps inside the shape are for the test itself to
    // compare.
    for (size_t i = t.used; i < t.values.size(); ++i)
      if (t.values[i] != -7.0f) return false;
    return true;
  }
};

// The parameters are named after the word they fill, and word 2 is the camera the record is stored
// under. The other words stay 0.
std::vector<int32_t> Breeding(int32_t camera, int32_t w5, int32_t w7, int32_t w8, int32_t w9) {
  std::vector<int32_t> words(32, 0);
  words[2] = camera;
  words[5] = w5;
  words[7] = w7;
  words[8] = w8;
  words[9] = w9;
  return words;
}

// A top-N row: batch index, regressed value (float), size word.
DetectionRow TopNRow(int32_t batch, float value, int32_t size) {
  DetectionRow row(16, 0);
  row[0] = static_cast<uint32_t>(batch);
  // The float is stored by its bits, not converted to an integer, because the row is read back as
  // raw words.
  std::memcpy(&row[1], &value, 4);
  row[2] = static_cast<uint32_t>(size);
  return row;
}

class AlgRegressionTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    alg = std::make_unique<AlgREGRESSION>();
    alg->SetModel(model);
  }
  void TearDown() override {
    // The algorithm is released before the runner it uses, and the matrices of the runner and of
    // the rows are released before the SDK shuts down.
    alg.reset();
    model.reset();
    topn.reset();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  }
  // One item of camera `camera` at `seconds` (UTC) with `chain`'s entries.
  int32_t Pre(int32_t camera, int64_t seconds, UpstreamChain* chain, size_t count = 1) {
    std::vector<item_in_t> batch(count);
    batch[0].image.image_info.camera_id = camera;
    // The 64-bit time travels as two 32-bit words, low word first. kEvening fits in the low word,
    // while INT64_MAX fills both.
    batch[0].image.reserved1[0] =
        static_cast<int32_t>(static_cast<uint64_t>(seconds) & 0xffffffffu);
    batch[0].image.reserved1[1] = static_cast<int32_t>(static_cast<uint64_t>(seconds) >> 32);
    // Each item gets its own left edge, 1 for the first and 2 for the second, so a result can be
    // traced to its item. The camera, time and entries are set on the first item alone.
    for (size_t i = 0; i < count; ++i) batch[i].rect = {{static_cast<int16_t>(i + 1), 2}, {30, 40}};
    if (chain != nullptr) chain->Into(&batch[0]);
    return alg->PreProcess(batch);
  }
  int32_t Post(const std::vector<DetectionRow>& rows, size_t count) {
    // The rows are kept in a member because the runner's output refers to their matrix, which must
    // still exist while PostProcess reads it. The 2 is the blob type that PostProcess accepts.
    topn = std::make_unique<RowMatrix>(rows, 16);
    model->output_names = {"top"};
    model->outputs["top"] = ModelOutput{topn->get(), 2};
    results.assign(count, item_alg_t());
    return alg->PostProcess(results);
  }
  std::vector<float> Data() {
    const RegressionModel::Tensor& t = model->inputs.at("data");
    return std::vector<float>(t.values.begin(), t.values.begin() + static_cast<long>(t.used));
  }

  std::shared_ptr<RegressionModel> model = std::make_shared<RegressionModel>();
  std::unique_ptr<AlgREGRESSION> alg;
  std::unique_ptr<RowMatrix> topn;
  std::vector<item_alg_t> results;
};

// 2026-12-13 20:30:00 UTC.
constexpr int64_t kEvening = 1797193800;

TEST_F(AlgRegressionTest, ControlKeepsBreedingRecordsByCamera) {
  struct Case {
    int32_t kind;
    std::vector<int32_t> payload;
    int32_t result;
  };
  // Word 7 is the mark that tells the records apart. The last case has an unknown kind and must be
  // refused without storing its 99, so camera 3 is expected to keep the 7 of the second case.
  const Case cases[] = {
      {1035, Breeding(3, 0, 11, 0, 0), 0},
      {1035, Breeding(3, 0, 7, 0, 0), 0},  // replaces the first
      {1035, Breeding(4, 0, 9, 0, 0), 0},
      {7, Breeding(3, 0, 99, 0, 0), -6},
  };
  for (const Case& c : cases) {
    TakeLines();
    EXPECT_EQ(alg->Control(c.kind, c.payload.data()), c.result);
    EXPECT_EQ(TakeLines(),
              (std::vector<LogLine>{{"Info", "[Control] Control Start\n"},
                                    {"Info", "[Control] Control End\n"},
                                    {"Info", "[Control] " + std::to_string(c.result) + "\n"}}));
  }
  // Control has no getter, so the stored records are read back through the results: a nonzero word
  // 7 comes out as the confidence.
  for (const auto& camera : std::vector<std::pair<int32_t, float>>{{3, 7.0f}, {4, 9.0f}}) {
    UpstreamChain none;
    ASSERT_EQ(Pre(camera.first, kEvening, &none), 0);
    ASSERT_EQ(Post({TopNRow(0, 1.5f, 3)}, 1), 0);
    ASSERT_EQ(results[0].oc_result->cls.size(), 1u);
    EXPECT_EQ(results[0].oc_result->cls[0].confidence, camera.second);
    EXPECT_EQ(results[0].oc_result->cls[0].sub_type, 20);
  }
}

// One call with n objects of the counted type: n vectors, the k-th holding
// 5 (k + 1) values; "data" (1, 30, 5) reads the first five of each once
// 30 are kept.
TEST_F(AlgRegressionTest, FeaturesFollowTheBreedingWordsAndTheHour) {
  model->Input("data", {1, 30, 5});
  model->Input("clip", {2, 30});
  struct Case {
    // Used as the trace label of the case.
    const char* label;
    int32_t w5, w8, w9;
    std::vector<float> features;  // f1, f2, time, f4, f5
  };
  const Case cases[] = {
      {"Day4", 0, 160, 4, {1, 2, 28, 1, 41}},
      {"Day1", 3, 100, 1, {3, 3, 28, 2, 41}},
      {"Day2", 0, 0, 2, {2, 2, 28, 2, 41}},
  };
  int32_t camera = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new camera per case starts with an empty history, so vectors of the case before cannot mix
    // in.
    ++camera;
    ASSERT_EQ(alg->Control(1035, Breeding(camera, c.w5, 0, c.w8, c.w9).data()), 0);
    UpstreamChain chain;
    // Thirty objects give thirty vectors in one call, which is just enough for the history to be
    // written to "data". Their value 41 is expected as f5.
    for (int i = 0; i < 30; ++i) chain.Add(kCounted, 41);
    TakeLines();
    ASSERT_EQ(Pre(camera, kEvening, &chain), 0);
    EXPECT_TRUE(TakeLines().empty());
    std::vector<float> expected;
    // The vectors differ in length but begin alike, and with K = 5 only that beginning is read, so
    // the five features repeat 30 times.
    for (int i = 0; i < 30; ++i)
      expected.insert(expected.end(), c.features.begin(), c.features.end());
    EXPECT_EQ(Data(), expected);
    EXPECT_TRUE(model->GuardIntact("data"));
  }
  const RegressionModel::Tensor& clip = model->inputs.at("clip");
  // Each of the two rows starts with 0 and goes on with 1.
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 30; ++i)
      EXPECT_EQ(clip.values[static_cast<size_t>(r * 30 + i)], i == 0 ? 0.0f : 1.0f);
  EXPECT_TRUE(model->GuardIntact("clip"));
}

// Objects of other types (or without attributes, so without a type code)
// take the features of the last counted one before them.
TEST_F(AlgRegressionTest, OtherObjectsRepeatTheFeaturesSoFar) {
  // K = 15 makes a step as wide as the third vector, which holds 3 x 5 values, one group for each
  // of the first three objects.
  model->Input("data", {1, 30, 15});
  ASSERT_EQ(alg->Control(1035, Breeding(2, 0, 0, 160, 4).data()), 0);
  UpstreamChain chain;
  // No counted object comes before this one, so its group has the time and zeros elsewhere. Its
  // own value 5 must not appear.
  chain.Add(77, 5);
  chain.Add(kCounted, 8);
  chain.Add(kCounted, 9, false);
  // These bring the number of vectors to 30. With fewer, "data" would hold zeros.
  for (int i = 0; i < 27; ++i) chain.Add(77, 0);
  ASSERT_EQ(Pre(2, kEvening, &chain), 0);
  const std::vector<float> data = Data();
  // Time step 2 (the third vector) holds the first fifteen values.
  const std::vector<float> third(data.begin() + 30, data.begin() + 45);
  EXPECT_EQ(third, (std::vector<float>{0, 0, 28, 0, 0, 1, 2, 28, 1, 8, 1, 2, 28, 1, 8}));
}

// A last attribute too short for the value word (a 32-byte link record)
// leaves the value of the entry before; the word past its end is not read.
TEST_F(AlgRegressionTest, AShortLastAttributeKeepsThePreviousValue) {
  model->Input("data", {1, 30, 15});
  ASSERT_EQ(alg->Control(1035, Breeding(2, 0, 0, 160, 4).data()), 0);
  UpstreamChain chain;
  chain.Add(kCounted, 8);
  // The value is the tenth word and needs 40 bytes. At 32 bytes the 99 lies past the stated end,
  // so the group repeats the 8. The next entry has exactly 40 bytes and its 6 is taken.
  chain.Add(kCounted, 99, true, 32);
  chain.Add(kCounted, 6, true, 40);
  for (int i = 0; i < 27; ++i) chain.Add(77, 0);
  ASSERT_EQ(Pre(2, kEvening, &chain), 0);
  const std::vector<float> data = Data();
  const std::vector<float> third(data.begin() + 30, data.begin() + 45);
  EXPECT_EQ(third, (std::vector<float>{1, 2, 28, 1, 8, 1, 2, 28, 1, 8, 1, 2, 28, 1, 6}));
}

// The runner gives an input its tensor's own element type: an 8-bit input
// holds a quarter of the floats the rows would write, and is refused
// untouched.
TEST_F(AlgRegressionTest, InputsThatAreNotFloatAreRefused) {
  struct Case {
    const char* name;
    std::vector<int> sizes;
    std::string line;
  };
  const Case cases[] = {
      {"data", {1, 30, 15}, "input data does not hold 450 floats!\n"},
      {"clip", {2, 3}, "input clip does not hold 6 floats!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t count = 1;
    for (int size : c.sizes) count *= static_cast<size_t>(size);
    // The buffer has one byte per element, 450 for "data", where 450 floats would need 1800. The
    // 0x5a pattern shows a write of any other value.
    std::vector<uint8_t> bytes(count, 0x5a);
    RegressionModel::Tensor& tensor = model->inputs[c.name];
    ASSERT_EQ(QVOP_Matrix_Create2(&tensor.matrix, static_cast<int>(c.sizes.size()), c.sizes.data(),
                                  nullptr, QVOP_MATRIX_8U, bytes.data(), nullptr,
                                  QVOP_SYNC_FLAG_HOST_DATA),
              0);
    UpstreamChain chain;
    chain.Add(kCounted, 8);
    TakeLines();
    // No record was sent for camera 2, so the warning comes before the refusal. The warning alone
    // would not fail the call.
    EXPECT_EQ(Pre(2, kEvening, &chain), -1);
    EXPECT_EQ(TakeLines(), (std::vector<LogLine>{
                               {"Warning", " Not find prm camera_id 2, please check breeding_param !!!\n"},
                               {"Error", c.line}}));
    EXPECT_EQ(bytes, std::vector<uint8_t>(count, 0x5a));
    // The matrix lies over `bytes`, which ends with this iteration. Erasing the entry keeps the
    // runner's destructor from destroying the matrix a second time and leaves the next case with
    // its own input alone.
    QVOP_Matrix_Destroy(tensor.matrix);
    model->inputs.erase(c.name);
  }
}

// A camera's history keeps the newest 30 vectors; with 29 "data" is
// zeroed and the sizes are 0; vectors shorter than K read as zeros
// beyond their end; nothing is written past n x T x K.
TEST_F(AlgRegressionTest, HistoryIsBoundedAndReadWithinItsVectors) {
  // n = 2, T = 30 and K = 7 declare 420 floats, while each vector made here has five values, one
  // object per call.
  model->Input("data", {2, 30, 7});
  ASSERT_EQ(alg->Control(1035, Breeding(5, 0, 0, 0, 0).data()), 0);
  // The value 100 + call numbers the vectors, so the history's contents can be told from the data.
  for (int call = 0; call < 29; ++call) {
    UpstreamChain chain;
    chain.Add(kCounted, 100 + call);
    ASSERT_EQ(Pre(5, kEvening, &chain), 0);
  }
  // Zeros where rows are written; the gap between row 0's end (210) and
  // row 1 (240) is never touched.
  std::vector<float> zeroed(2 * 30 * 7, 0.0f);
  // Row 1 starts at 240, not at 210, so the 30 floats between keep the fill value.
  for (int i = 210; i < 240; ++i) zeroed[static_cast<size_t>(i)] = -7.0f;
  EXPECT_EQ(Data(), zeroed);
  // With fewer than 30 vectors the size is reported as 0, although the row says 6.
  ASSERT_EQ(Post({TopNRow(0, 2.0f, 6)}, 1), 0);
  EXPECT_EQ(results[0].oc_result->cls.at(0).sub_type, 0);
  // Six more calls make 35 vectors. The history drops the five oldest, 100 to 104, and starts at
  // 105.
  for (int call = 29; call < 35; ++call) {
    UpstreamChain chain;
    chain.Add(kCounted, 100 + call);
    ASSERT_EQ(Pre(5, kEvening, &chain), 0);
  }
  const std::vector<float> data = Data();
  // Row 0: the vectors of calls 5 to 34, five values and two zeros each.
  for (int i = 0; i < 30; ++i) {
    const std::vector<float> step(data.begin() + i * 7, data.begin() + i * 7 + 7);
    EXPECT_EQ(step, (std::vector<float>{2, 2, 28, 2, static_cast<float>(105 + i), 0, 0})) << i;
  }
  // Row 1 starts T (K + 1) = 240 floats in and stops at 420.
  EXPECT_EQ(data[240], 2.0f);
  EXPECT_EQ(data[244], 105.0f);
  EXPECT_TRUE(model->GuardIntact("data"));
  // The history is now full, so the row's own size word comes through.
  ASSERT_EQ(Post({TopNRow(0, 2.0f, 6)}, 1), 0);
  EXPECT_EQ(results[0].oc_result->cls.at(0).sub_type, 6);
}

TEST_F(AlgRegressionTest, UnknownCamerasAndRefusedTimes) {
  model->Input("data", {1, 30, 5});
  UpstreamChain chain;
  chain.Add(kCounted, 1);
  // A camera without a breeding record costs a warning and nothing more.
  EXPECT_EQ(Pre(8, kEvening, &chain), 0);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{
                {"Warning", " Not find prm camera_id 8, please check breeding_param !!!\n"}}));
  // The year of this time does not fit the calendar structure, so the conversion gives null and
  // the call is refused. Just the last line is compared, since other lines may come before it.
  EXPECT_EQ(Pre(8, INT64_MAX, &chain), -1);
  const std::vector<LogLine> lines = TakeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), (LogLine{"Error", "gmt is NULL!\n"}));
}

TEST_F(AlgRegressionTest, ReferencesFollowTheBreedingWords) {
  struct Case {
    std::vector<int32_t> words;  // w5, w7, w8, w9
    float reference;
    int32_t size;
  };
  // A nonzero w7 is the reference as it stands: the first two cases differ in w7 alone and give 7
  // and 25500. When w5 is nonzero the reference depends on it, for example 2 gives 0.2, and the
  // size is 0. When w5 is 0 the size is 20. The row's own size, 6, is not used because no upstream
  // entries were given.
  const Case cases[] = {
      {{0, 7, 100, 1500}, 7.0f, 20},     {{0, 0, 100, 1500}, 25500.0f, 20},
      {{0, 0, 100, 1000}, 13000.0f, 20}, {{0, 0, 100, 0}, 0.0f, 20},
      {{0, 0, 160, 1500}, 40500.0f, 20}, {{0, 0, 160, 10}, 45990.0f, 20},
      {{2, 0, 0, 0}, 0.2f, 0},           {{4, 0, 0, 0}, 0.4f, 0},
      {{6, 0, 0, 0}, 0.4f, 0},           {{5, 0, 0, 0}, 0.0f, 0},
  };
  model->Input("data", {1, 30, 5});
  int32_t camera = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(camera);
    ++camera;
    ASSERT_EQ(
        alg->Control(1035, Breeding(camera, c.words[0], c.words[1], c.words[2], c.words[3]).data()),
        0);
    UpstreamChain none;
    ASSERT_EQ(Pre(camera, kEvening, &none, 2), 0);
    const float value = 12.5f;
    // Batch index 1 belongs to the second of two items. Index 2 names no item, so its row must be
    // dropped, and the first item must stay empty.
    ASSERT_EQ(Post({TopNRow(1, value, 6), TopNRow(2, 1.0f, 1)}, 2), 0);
    EXPECT_TRUE(results[0].oc_result->cls.empty());
    ASSERT_EQ(results[1].oc_result->cls.size(), 1u);
    const item_oc_cls_t& cls = results[1].oc_result->cls[0];
    EXPECT_EQ(cls.confidence, c.reference);
    EXPECT_EQ(cls.sub_type, c.size);
    // The regressed value travels in an integer field by its bits, so the comparison is made on
    // bits and not on a converted number.
    int32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    EXPECT_EQ(cls.bold_type, bits);
    // A left edge of 2 marks the second item's rectangle.
    EXPECT_EQ(results[1].oc_result->rect.ul.x, 2);
  }
}

TEST_F(AlgRegressionTest, OutputChecksAreTheClassifiersOnes) {
  ASSERT_EQ(Pre(1, kEvening, nullptr), 0);
  TakeLines();
  // Each step gets past the check before it: first no output at all, then one valid matrix with
  // the wrong blob type, then the right type with no matrix. The last one has its own code, -2.
  model->output_names = {};
  results.assign(1, item_alg_t());
  EXPECT_EQ(alg->PostProcess(results), -1);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "output num 0 != 1!\n"}}));
  topn = std::make_unique<RowMatrix>(std::vector<DetectionRow>{TopNRow(0, 1.0f, 1)}, 16);
  model->output_names = {"top"};
  model->outputs["top"] = ModelOutput{topn->get(), 1};
  EXPECT_EQ(alg->PostProcess(results), -1);
  EXPECT_EQ(TakeLines(),
            (std::vector<LogLine>{{"Error", "output blob type 1 is not NetResultTopN!\n"}}));
  model->outputs["top"] = ModelOutput{nullptr, 2};
  EXPECT_EQ(alg->PostProcess(results), -2);
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{{"Error", "QVOP_Matrix_GetActiveRange Failed!\n"}}));
}

TEST(AlgRegressionRegistryTest, IsCreatedByName) {
  // The registry returns a base pointer, so the cast is what proves the name led to the right
  // class. Creation needs no SDK start, as this test uses no fixture.
  auto made = CreateOperatorInstance<AlgBASE>("AlgREGRESSION", nullptr);
  EXPECT_NE(dynamic_cast<AlgREGRESSION*>(made.get()), nullptr);
}

}  // namespace alg_regression_test
