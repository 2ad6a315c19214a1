// The key-point decoders beside a memcpy of the same traffic (counter
// "x_memcpy"): the heat maps read, and the detector and descriptor maps
// read with the points and descriptors written.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_pose.h"
#include "algorithms/alg_superpoint.h"
#include "engine_test_doubles.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"

namespace {

// A runner with fixed outputs, all of blob type 0.
class KpBenchModel : public engine_test::TestModel {
 public:
  // Runs parallel to outputs: names[i] is answered with outputs[i], so both must be filled in the
  // same order and to the same length. The matrices are only borrowed; the tensors that own them
  // must outlive the timed runs.
  std::vector<std::string> names;
  std::vector<qvop_matrix_t> outputs;
  std::vector<std::string> GetOutputNames() override { return names; }
  ModelOutput GetOutput(const std::string& name) override {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return ModelOutput{outputs[i], 0};
    // An unknown name gives a null matrix with type 65535, which cannot be mistaken for the type 0
    // of a real output.
    return ModelOutput{nullptr, 65535};
  }
};

// Owns a float buffer and the matrix created over it. A copy would destroy the same handle twice,
// so the benchmarks keep one per unique_ptr or as a plain local.
struct KpBenchTensor {
  std::vector<float> values;
  qvop_matrix_t matrix = nullptr;
  explicit KpBenchTensor(const std::vector<int>& sizes) {
    size_t n = 1;
    for (int s : sizes) n *= static_cast<size_t>(s);
    // The buffer has its final size before its address goes to the matrix; later code writes
    // elements in place and must not resize it. Sizes {1, 17, 64, 48} give 52224 floats.
    values.assign(n, 0.0f);
    QVOP_Matrix_Create2(&matrix, static_cast<int>(sizes.size()), sizes.data(), nullptr,
                        QVOP_MATRIX_32F, values.data(), nullptr, QVOP_SYNC_FLAG_HOST_DATA);
  }
  ~KpBenchTensor() { QVOP_Matrix_Destroy(matrix); }
};

// 17 maps of 64 x 48 per object, a batch of 8 (one output per entry).
void BM_PosePostProcess(benchmark::State& state) {
  const int batch = 8, maps = 17, h = 64, w = 48;
  // The inner scope below makes the algorithm, the model and the tensors go away before
  // QVIVS_SDK_DeInit runs.
  QVIVS_SDK_Init();
  {
    std::vector<std::unique_ptr<KpBenchTensor>> tensors;
    auto model = std::make_shared<KpBenchModel>();
    for (int i = 0; i < batch; ++i) {
      tensors.push_back(std::make_unique<KpBenchTensor>(std::vector<int>{1, maps, h, w}));
      // Scatters the values 0 to 999 over each map without a random generator: for entry 3,
      // element 0 is 3 and element 1 is 764. The entry number shifts the pattern so that the batch
      // entries differ.
      for (size_t j = 0; j < tensors.back()->values.size(); ++j)
        tensors.back()->values[j] = static_cast<float>((j * 2654435761u + i) % 1000);
      model->names.push_back("o" + std::to_string(i));
      model->outputs.push_back(tensors.back()->matrix);
    }
    AlgPOSE alg;
    alg.SetModel(model);
    std::vector<item_in_t> items(batch);
    std::vector<item_alg_t> results(batch);
    for (int i = 0; i < batch; ++i) {
      items[i].rect = {{10, 20}, {110, 220}};
      items[i].image.image_info.width = 1920;
      items[i].image.image_info.height = 1080;
      // Points into items, which therefore must not grow or move while the results are in use.
      results[i].item = &items[i];
    }
    // 8 x 17 x 64 x 48 floats, or 1671168 bytes.
    const size_t read = static_cast<size_t>(batch) * maps * h * w * sizeof(float);
    // Counts 16 bytes per map for a decoded point, 2176 bytes for the batch.
    const size_t written = static_cast<size_t>(batch) * maps * 16;
    qv_bench::RunAgainstMemcpy(state, read, written, read, [&] {
      if (alg.PostProcess(results) != 0) state.SkipWithError("decoding failed");
      benchmark::DoNotOptimize(results.data());
    });
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_PosePostProcess)->Unit(benchmark::kMicrosecond);

// Cells of H/8 x W/8 with a peak in every other cell.
void BM_SuperpointPostProcess(benchmark::State& state) {
  const int cell_rows = static_cast<int>(state.range(0)), cell_cols = static_cast<int>(state.range(1));
  QVIVS_SDK_Init();
  {
    KpBenchTensor det({1, 65, cell_rows, cell_cols});
    KpBenchTensor desc({1, 64, cell_rows, cell_cols});
    const size_t plane = static_cast<size_t>(cell_rows) * cell_cols;
    // Starts with every plane far below the values set next, so the loop over the cells alone
    // decides which plane wins in each cell.
    for (size_t j = 0; j < det.values.size(); ++j) det.values[j] = -30.0f;
    for (size_t c = 0; c < plane; ++c) {
      // Plane 64 holds 0 in every cell: it beats the -30 of the others in odd cells and loses to
      // the peak in even ones.
      det.values[64 * plane + c] = 0.0f;
      // The peak moves through the planes from cell to cell: cell 10 gets 1.10 in plane 70 % 64 =
      // 6. The c % 97 term varies the heights between 1.0 and 1.96.
      if (c % 2 == 0) det.values[((c * 7) % 64) * plane + c] = 1.0f + static_cast<float>(c % 97) * 0.01f;
    }
    for (size_t j = 0; j < desc.values.size(); ++j) desc.values[j] = static_cast<float>(j % 13);
    auto model = std::make_shared<KpBenchModel>();
    model->names = {"det", "desc"};
    model->outputs = {det.matrix, desc.matrix};
    AlgSUPERPOINT alg;
    alg.SetModel(model);
    rapidjson::Document params;
    // The shape given to the algorithm has to match that of the "det" tensor, so it is built from
    // the same rows and columns.
    const std::string json = "{\"feats_shape\": [1, 65, " + std::to_string(cell_rows) + ", " +
                             std::to_string(cell_cols) + "]}";
    params.Parse(json.c_str());
    alg.ReadParams(params);
    std::vector<item_in_t> items(1);
    std::vector<item_alg_t> results(1);
    results[0].item = &items[0];
    const size_t read = (det.values.size() + desc.values.size()) * sizeof(float);
    // A fixed allowance of 1000 points, each 16 bytes plus a descriptor of 64 floats: 272000 bytes
    // for either grid size.
    const size_t written = 1000 * (16 + 64 * sizeof(float));
    qv_bench::RunAgainstMemcpy(state, read, written, read, [&] {
      if (alg.PostProcess(results) != 0) state.SkipWithError("decoding failed");
      benchmark::DoNotOptimize(results.data());
    });
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_SuperpointPostProcess)->Args({30, 40})->Args({60, 80})->Unit(benchmark::kMillisecond);

}  // namespace
