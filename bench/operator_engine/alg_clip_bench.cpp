// The zero-shot classifier's PostProcess on a batch of 8 object features
// against 1000 prompts of 512 values, beside a memcpy of the text table it
// reads per object (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_clip.h"
#include "fake_model_runner.h"
#include "qv_bench/memcpy_ratio.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"

namespace {

// kValues is repeated as feat_length in the JSON and sets the row length of both the table and the
// features, so all of them have to change together.
constexpr int kBatch = 8;
constexpr int kPrompts = 1000;
constexpr int kValues = 512;

class FilesRunner : public engine_test::FakeModelRunner {
 public:
  void SetFiles(const std::vector<std::string>& files) { model_files = files; }
};

void BM_ClipPostProcess(benchmark::State& state) {
  QVIVS_SDK_Init();
  {
    qv_test::TempDir dir;
    std::vector<float> table(static_cast<size_t>(kPrompts) * kValues);
    // Values run from 0 to 0.096. As 512 is not a multiple of 97, neighbouring rows start at
    // different points of the cycle: row 1 starts at 27. Rows repeat after 97 prompts.
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<float>(i % 97) * 0.001f;
    // 1000 * 512 floats become 2048000 raw bytes in the host's byte order, without a header.
    std::string bytes(table.size() * 4, '\0');
    std::memcpy(&bytes[0], table.data(), bytes.size());
    dir.Write("zs.bin", bytes);
    std::string prompts, enums, enum_map;
    for (int j = 0; j < kPrompts; ++j) {
      const std::string sep = j == 0 ? "" : ",";
      prompts += sep + "\"p" + std::to_string(j) + "\"";
      // Ten prompts share each of the 100 enum names. The map therefore gets entries only for j
      // below 100, which keeps its JSON keys unique, for example "e0":[1,0.5].
      enums += sep + "\"e" + std::to_string(j % 100) + "\"";
      if (j < 100) enum_map += sep + "\"e" + std::to_string(j) + "\":[" + std::to_string(j + 1) + ",0.5]";
    }
    const std::string json =
        R"({"zero_shot_txt_feat_path":"zs.bin","feat_length":512,"s1_threshold":0.01,)"
        R"("q2l_threshold":0.5,"g_feat_normalize_in_net":0,"top_k":5,"zero_shot_promot_names":[)" +
        prompts + R"(],"zero_shot_enum_names":[)" + enums + R"(],"names_enums_threshold_map":{)" +
        enum_map + R"(},"inference_stage_method_list":[[0]]})";
    rapidjson::Document params;
    params.Parse(json.c_str());
    auto model = std::make_shared<FilesRunner>();
    // The model path lies in the directory that holds zs.bin, which the parameters name without a
    // directory.
    model->SetFiles({dir.path() + "/m.nnx"});
    AlgCLIP alg;
    alg.SetModel(model);
    if (alg.ReadParams(params) != 0) state.SkipWithError("ReadParams failed");

    const int sizes[4] = {kBatch, kValues, 1, 1};
    // Steps are in bytes: 2048 from one object's feature to the next, 4 between values.
    const int steps[4] = {kValues * 4, 4, 4, 4};
    std::vector<float> features(static_cast<size_t>(kBatch) * kValues);
    // Values from -6 to 6, so the features are not of unit length.
    for (size_t i = 0; i < features.size(); ++i) features[i] = static_cast<float>(i % 13) - 6.0f;
    qvop_matrix_t matrix = nullptr;
    // The matrix lies over the features, so they must stay unresized and alive until it is
    // destroyed after the loop.
    QVOP_Matrix_Create2(&matrix, 4, sizes, steps, QVOP_MATRIX_32F, features.data(), nullptr,
                        QVOP_SYNC_FLAG_HOST_DATA);
    QVOP_Matrix_SetActiveRange(matrix, 0, 0, kBatch);
    model->output_names = {"feat"};
    model->outputs["feat"] = ModelOutput{matrix, 0};
    std::vector<item_alg_t> results(kBatch);
    // The whole table once per object: 2048000 * 8 = 16384000 bytes.
    const size_t table_bytes = table.size() * sizeof(float) * kBatch;
    qv_bench::RunAgainstMemcpy(state, table_bytes, table_bytes, table_bytes, [&] {
      if (alg.PostProcess(results) != 0) state.SkipWithError("PostProcess failed");
    });
    QVOP_Matrix_Destroy(matrix);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_ClipPostProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
