// Key-information extraction per frame beside a memcpy of the same traffic
// (counter "x_memcpy"): PreProcess of one item of 720 characters (the
// one-hot expansion, 720 x 5573 ids, and its float copy into the input)
// and PostProcess of a batch of 8 such items with 9 labels (emission copy,
// CRF decoding, spans).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_kie.h"
#include "engine_test_doubles.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"

namespace {

constexpr int kText = 720;
constexpr int kVocabulary = 5573;
constexpr int kLabels = 9;

// A runner with one float input {batch, 1, 720, width} and one output
// {batch, 720, 9, 1} of emissions.
class KieModel : public engine_test::TestModel {
 public:
  KieModel(int batch, int width) {
    SetBatchSize(batch);
    const int in[4] = {batch, 1, kText, width};
    QVOP_Matrix_Create2(&input_, 4, in, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0);
    const int out[4] = {batch, kText, kLabels, 1};
    emissions_.resize(static_cast<size_t>(batch) * kText * kLabels);
    for (size_t i = 0; i < emissions_.size(); ++i) {
      emissions_[i] = static_cast<float>((i * 2654435761u) % 1000) / 100.0f;
    }
    QVOP_Matrix_Create2(&output_, 4, out, nullptr, QVOP_MATRIX_32F, emissions_.data(), nullptr,
                        QVOP_SYNC_FLAG_HOST_DATA);
  }
  ~KieModel() override {
    QVOP_Matrix_Destroy(input_);
    QVOP_Matrix_Destroy(output_);
  }
  std::vector<std::string> GetInputNames() override { return {"tok"}; }
  std::vector<std::string> GetOutputNames() override { return {"out"}; }
  ModelOutput GetOutput(const std::string&) override { return ModelOutput{output_, 0}; }
  qvop_matrix_t GetInput(const std::string&) override { return input_; }

 private:
  std::vector<float> emissions_;
  qvop_matrix_t input_ = nullptr;
  qvop_matrix_t output_ = nullptr;
};

// Nine labels: O and four B/I pairs; transitions favour staying.
std::string KieParams() {
  std::string json = R"({"transitions_net":[)";
  for (int i = 0; i < kLabels * kLabels; ++i) {
    json += (i != 0 ? "," : "") + std::string(i / kLabels == i % kLabels ? "0.5" : "0.0");
  }
  json += R"(],"start_transitions":[0,0,0,0,0,0,0,0,0],"end_transitions":[0,0,0,0,0,0,0,0,0],)";
  json += R"("bio_dict":["O","B-1","I-1","B-2","I-2","B-3","I-3","B-4","I-4"],"sep_code":47})";
  return json;
}

item_in_t LongItem() {
  item_in_t item;
  for (int p = 0; p < kText; ++p) {
    item.text.push_back(static_cast<wchar_t>(p % 7 == 3 ? 0x2F : 0x61 + p % 26));
    for (int k = 0; k < 4; ++k) item.polygon.push_back({0.001f * p, 0.5f});
  }
  item.image.image_info.width = 1920;
  item.image.image_info.height = 1080;
  return item;
}

void BM_KiePreProcess(benchmark::State& state) {
  QVIVS_SDK_Init();
  {
    auto model = std::make_shared<KieModel>(1, kVocabulary);
    AlgKIE alg;
    alg.SetModel(model);
    rapidjson::Document params;
    params.Parse(KieParams().c_str());
    if (alg.ReadParams(params) != 0) state.SkipWithError("set-up failed");
    std::vector<item_in_t> items = {LongItem()};
    const size_t ids = static_cast<size_t>(kText) * kVocabulary * 4;
    // The ids written and read back, the floats written.
    qv_bench::RunAgainstMemcpy(state, ids, 2 * ids, 3 * ids, [&] {
      if (alg.PreProcess(items) != 0) state.SkipWithError("preprocess failed");
    });
    alg.SetModel(nullptr);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_KiePreProcess)->Unit(benchmark::kMillisecond);

void BM_KiePostProcess(benchmark::State& state) {
  const int batch = 8;
  QVIVS_SDK_Init();
  {
    // A narrow input: only the decoding is timed.
    auto model = std::make_shared<KieModel>(batch, 1);
    AlgKIE alg;
    alg.SetModel(model);
    rapidjson::Document params;
    params.Parse(KieParams().c_str());
    if (alg.ReadParams(params) != 0) state.SkipWithError("set-up failed");
    // The items as PreProcess would keep them, without filling the input.
    std::vector<item_in_t> items(batch, LongItem());
    std::vector<item_alg_t> results(batch);
    // PreProcess once to store the batch.
    if (alg.PreProcess(items) != 0) state.SkipWithError("preprocess failed");
    const size_t bytes = static_cast<size_t>(batch) * kText * kLabels * 4;
    qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
      if (alg.PostProcess(results) != 0) state.SkipWithError("postprocess failed");
      benchmark::DoNotOptimize(results.data());
    });
    alg.SetModel(nullptr);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_KiePostProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
