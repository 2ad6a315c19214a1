// Visual question answering per batch beside a memcpy of the same traffic
// (counter "x_memcpy"): the encoder's PreProcess of 8 items with 32 token
// positions (tokenising the question, the id and mask rows written) and the
// decoder's PostProcess of 8 items over a vocabulary of 30 000 tokens (ids
// read, five tokens looked up per answer).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_blip.h"
#include "engine_test_doubles.h"
#include "qv_bench/memcpy_ratio.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"

namespace {

// kLimit repeats the max_token_nums of the encoder's JSON. kAnswerWidth has to be larger than the
// five ids written per answer, so that a row has room for its end.
constexpr int kBatch = 8;
constexpr int kLimit = 32;
constexpr int kVocabulary = 30000;
constexpr int kAnswerWidth = 8;

// A vocabulary of 30 000 tokens: the special ones, the question's words,
// the rest "w<id>".
void WriteFiles(const qv_test::TempDir& dir) {
  // The position of a line is the id of its token, so the order of the lines matters.
  std::vector<std::string> lines(kVocabulary);
  for (int i = 0; i < kVocabulary; ++i) lines[static_cast<size_t>(i)] = "w" + std::to_string(i);
  const char* named[] = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "what", "color",   "is",
                         "the",   "car",   "on",    "left",  "of",   "picture", "?"};
  // Overwrites the first 14 lines, ids 0 to 13: [PAD] is 0, [CLS] is 2, [SEP] is 3 and the
  // question mark 13. The first filler word left is w14.
  for (size_t i = 0; i < sizeof(named) / sizeof(named[0]); ++i) lines[i] = named[i];
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  dir.Write("vocab.txt", text);
  // The key 3 is the coarse_type that the encoder benchmark gives to its items.
  dir.Write("questions.json", R"({"3": "What color is the car on the left of the picture?"})");
}

// Host float inputs and one float output by name.
class BlipModel : public engine_test::TestModel {
 public:
  // Both size lists need four entries, because the matrices are created with four dimensions. The
  // matrices lie over the vectors' own memory, so the vectors must not be resized afterwards.
  BlipModel(const std::vector<int>& input_sizes, const std::vector<int>& output_sizes) {
    SetBatchSize(kBatch);
    for (const char* name : {"question_input_ids", "question_attention_mask"}) {
      // Map nodes do not move, so adding the second input leaves the first one's values and matrix
      // in place.
      std::vector<float>& values = inputs_[name].values;
      values.resize(Count(input_sizes));
      QVOP_Matrix_Create2(&inputs_[name].matrix, 4, input_sizes.data(), nullptr, QVOP_MATRIX_32F,
                          values.data(), nullptr, QVOP_SYNC_FLAG_HOST_DATA);
    }
    output_values_.resize(Count(output_sizes));
    QVOP_Matrix_Create2(&output_, 4, output_sizes.data(), nullptr, QVOP_MATRIX_32F,
                        output_values_.data(), nullptr, QVOP_SYNC_FLAG_HOST_DATA);
  }
  // The destructor body runs before the members are destroyed, so the matrices go while the
  // vectors beneath them still exist.
  ~BlipModel() override {
    for (auto& input : inputs_) QVOP_Matrix_Destroy(input.second.matrix);
    QVOP_Matrix_Destroy(output_);
  }
  std::vector<std::string> GetInputNames() override { return {"image"}; }
  std::vector<std::string> GetOutputNames() override { return {"out"}; }
  // The name is ignored, and any request gets the one output.
  ModelOutput GetOutput(const std::string&) override { return ModelOutput{output_, 0}; }
  // Yields null for a name without a matrix. That includes "image", which GetInputNames lists but
  // the constructor does not create.
  qvop_matrix_t GetInput(const std::string& name) override {
    auto found = inputs_.find(name);
    return found == inputs_.end() ? nullptr : found->second.matrix;
  }
  std::vector<float>& output_values() { return output_values_; }

 private:
  // Product of the sizes: {8, 1, 1, 32} gives 256. An empty list gives 1.
  static size_t Count(const std::vector<int>& sizes) {
    size_t count = 1;
    for (int size : sizes) count *= static_cast<size_t>(size);
    return count;
  }
  struct Input {
    std::vector<float> values;
    qvop_matrix_t matrix = nullptr;
  };
  std::map<std::string, Input> inputs_;
  std::vector<float> output_values_;
  qvop_matrix_t output_ = nullptr;
};

void BM_BlipEncoderPreProcess(benchmark::State& state) {
  QVIVS_SDK_Init();
  {
    // The scope destroys the algorithm, the model and the temporary directory before the SDK is
    // shut down.
    qv_test::TempDir dir;
    WriteFiles(dir);
    auto model = std::make_shared<BlipModel>(std::vector<int>{kBatch, 1, 1, kLimit},
                                             std::vector<int>{kBatch, 1, 1, 1});
    // No enc.nnx is written; the test model is only given a path in the directory that holds the
    // vocabulary and the questions.
    model->Load({dir.path() + "/enc.nnx"}, nullptr);
    AlgBLIPENCODER encoder;
    encoder.SetModel(model);
    rapidjson::Document params;
    params.Parse(R"({"max_token_nums": 32, "vocab_file": "vocab.txt",
        "question_map": "questions.json"})");
    if (encoder.ReadParams(params) != 0) state.SkipWithError("set-up failed");
    std::vector<item_in_t> items(kBatch);
    for (item_in_t& item : items) item.object.coarse_type = 3;
    // The id and mask rows written.
    const size_t bytes = 2u * kBatch * kLimit * sizeof(float);
    qv_bench::RunAgainstMemcpy(state, 0, bytes, bytes, [&] {
      if (encoder.PreProcess(items) != 0) state.SkipWithError("preprocess failed");
    });
    encoder.SetModel(nullptr);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_BlipEncoderPreProcess)->Unit(benchmark::kMicrosecond);

void BM_BlipDecoderPostProcess(benchmark::State& state) {
  QVIVS_SDK_Init();
  {
    qv_test::TempDir dir;
    WriteFiles(dir);
    auto model = std::make_shared<BlipModel>(std::vector<int>{kBatch, 1, 1, 1},
                                             std::vector<int>{kBatch, 1, 1, kAnswerWidth});
    model->Load({dir.path() + "/dec.nnx"}, nullptr);
    // Five ids from all over the vocabulary, then the end.
    for (int b = 0; b < kBatch; ++b) {
      for (int j = 0; j < 5; ++j) {
        // The product is taken before the remainder. Item 0 gets 1000, 1719, 2438 and so on; the
        // last index, 39, gives 1000 + 28041 = 29041, so all 40 ids differ, lie inside the
        // vocabulary and miss the named words. A float holds integers of this size exactly.
        // Columns 5 to 7 stay 0 from the resize, which is the id of [PAD] and ends the answer.
        model->output_values()[static_cast<size_t>(b * kAnswerWidth + j)] =
            static_cast<float>(1000 + (b * 5 + j) * 719 % (kVocabulary - 1000));
      }
    }
    AlgBLIPDECODER decoder;
    decoder.SetModel(model);
    rapidjson::Document params;
    params.Parse(R"({"max_token_nums": 5, "vocab_file": "vocab.txt"})");
    if (decoder.ReadParams(params) != 0) state.SkipWithError("set-up failed");
    std::vector<item_alg_t> results(kBatch);
    // 8 rows of 8 floats are 256 bytes read; the answer text is not counted.
    const size_t bytes = static_cast<size_t>(kBatch) * kAnswerWidth * sizeof(float);
    qv_bench::RunAgainstMemcpy(state, bytes, 0, bytes, [&] {
      if (decoder.PostProcess(results) != 0) state.SkipWithError("postprocess failed");
      benchmark::DoNotOptimize(results.data());
    });
    decoder.SetModel(nullptr);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_BlipDecoderPostProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
