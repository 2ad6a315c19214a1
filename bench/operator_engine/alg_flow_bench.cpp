// The flow algorithms beside a memcpy of the same traffic (counter
// "x_memcpy"): the flow of the memory network resized to a 1920 x 1080
// region (single-region and whole-image modes), the two-frame flow resized
// to its cells, and one tracker step on 1280 x 720 pictures.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_flow_mem.h"
#include "algorithms/alg_optical_flow.h"
#include "algorithms/alg_optical_flow_deep.h"
#include "engine/shared_resource.h"
#include "engine_test_doubles.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"
#include "rapidjson/document.h"

namespace {

// Keeps the values and the matrix over them together. It must not be copied: both copies would
// destroy the same matrix, and the copy's matrix would still point at the first one's values.
struct FlowBenchTensor {
  std::vector<float> values;
  qvop_matrix_t matrix = nullptr;
  FlowBenchTensor(const std::vector<int>& sizes, float value) {
    // {1, 2, 128, 128} gives 32768 floats. The sizes need four entries, as the matrix is created
    // with four dimensions.
    size_t n = 1;
    for (int s : sizes) n *= static_cast<size_t>(s);
    values.assign(n, value);
    QVOP_Matrix_Create2(&matrix, 4, sizes.data(), nullptr, QVOP_MATRIX_32F, values.data(), nullptr,
                        QVOP_SYNC_FLAG_HOST_DATA);
  }
  ~FlowBenchTensor() { QVOP_Matrix_Destroy(matrix); }
};

// Fixed outputs of blob type 0 and named inputs; two input names.
class FlowBenchModel : public engine_test::TestModel {
 public:
  // Names and outputs are matched by index and must have equal length. The model does not own the
  // matrices, so the tensors have to outlive their use here.
  std::vector<std::string> names;
  std::vector<qvop_matrix_t> outputs;
  std::string input_name;
  qvop_matrix_t input = nullptr;
  std::vector<std::string> GetOutputNames() override { return names; }
  std::vector<std::string> GetInputNames() override { return {"img", "feature"}; }
  ModelOutput GetOutput(const std::string& name) override {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return ModelOutput{outputs[i], 0};
    return ModelOutput{nullptr, 65535};
  }
  // Only the one configured name has a matrix; "img" is listed as an input but yields null.
  qvop_matrix_t GetInput(const std::string& name) override {
    return name == input_name ? input : nullptr;
  }
};

// Fills the base class's items directly, since the benchmark calls PostProcess without a Forward
// that could have set them.
class FlowDeepBench : public AlgOPTICALFLOWDEEP {
 public:
  void SetItems(const std::vector<item_in_t>& batch) { items = batch; }
};

// The 2 x 128 x 128 flow onto a 1920 x 1080 region: range(0) 1 single
// region, 0 whole image (picture 1919 x 1079 keeps that mode).
void BM_FlowMemPostProcess(benchmark::State& state) {
  const bool single = state.range(0) == 1;
  QVIVS_SDK_Init();
  {
    auto resource = std::make_shared<SharedResource>(nullptr);
    // The feature tensors are {1, 4, 2, 3}, the same channel, height and width as in the JSON
    // below; the two must agree.
    FlowBenchTensor flow({1, 2, 128, 128}, 1.5f), feat({1, 4, 2, 3}, 0.0f),
        feature({1, 4, 2, 3}, 0.0f);
    auto model = std::make_shared<FlowBenchModel>();
    model->names = {"flowout", "featout"};
    model->outputs = {flow.matrix, feat.matrix};
    model->input_name = "feature";
    model->input = feature.matrix;
    AlgFLOWMEM alg;
    alg.SetModel(model);
    alg.SetSharedResource(resource);
    rapidjson::Document params;
    params.Parse(R"({"featmem_channel": 4, "featmem_height": 2, "featmem_width": 3})");
    alg.ReadParams(params);
    std::vector<item_in_t> items(1);
    // Rectangle corners are inclusive, so {0, 0} to {1919, 1079} spans 1920 x 1080. A picture of
    // exactly that size selects the single-region mode, and one pixel less each way breaks the
    // match while the output stays the same size.
    items[0].image.image_info.width = single ? 1920 : 1919;
    items[0].image.image_info.height = single ? 1080 : 1079;
    items[0].rect = {{0, 0}, {1919, 1079}};
    std::vector<item_alg_t> results(1);
    results[0].item = &items[0];
    // Forward runs once, untimed, to set the mode that PostProcess works in. Checking roi_mode
    // keeps a run from being reported under the wrong argument.
    if (alg.Forward(items, results) != 0 || alg.roi_mode() != (single ? 1 : 0)) {
      state.SkipWithError("setup failed");
    }
    const size_t read = flow.values.size() * sizeof(float);
    // The resized flow written, scaled in place and copied into the result.
    const size_t map = static_cast<size_t>(2) * 1920 * 1080 * sizeof(float);
    qv_bench::RunAgainstMemcpy(state, read + 2 * map, 2 * map, map, [&] {
      if (alg.PostProcess(results) != 0) state.SkipWithError("post-processing failed");
      benchmark::DoNotOptimize(results.data());
    });
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_FlowMemPostProcess)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The 2 x 128 x 128 flow onto a 1920 x 1080 region in 8 x 8 cells
// (range(0) 8) or at full size (1).
void BM_FlowDeepPostProcess(benchmark::State& state) {
  // Used for both num_row and num_col, and as divisor of the output size.
  const int cell = static_cast<int>(state.range(0));
  QVIVS_SDK_Init();
  {
    auto resource = std::make_shared<SharedResource>(nullptr);
    FlowBenchTensor flow({1, 2, 128, 128}, 1.5f);
    auto model = std::make_shared<FlowBenchModel>();
    model->names = {"flow"};
    model->outputs = {flow.matrix};
    FlowDeepBench alg;
    alg.SetModel(model);
    alg.SetSharedResource(resource);
    rapidjson::Document params;
    const std::string json =
        "{\"num_row\": " + std::to_string(cell) + ", \"num_col\": " + std::to_string(cell) + "}";
    params.Parse(json.c_str());
    alg.ReadParams(params);
    std::vector<item_in_t> items(1);
    items[0].image.image_info.width = 1920;
    items[0].image.image_info.height = 1080;
    items[0].rect = {{0, 0}, {1919, 1079}};
    // The items are copied into the algorithm, while the result entry points at the local vector;
    // both hold the same picture size and region.
    alg.SetItems(items);
    std::vector<item_alg_t> results(1);
    results[0].item = &items[0];
    const size_t read = flow.values.size() * sizeof(float);
    // With cells of 8 the map is 240 x 135, so 2 * 240 * 135 * 4 = 259200 bytes. With 1 it is the
    // full 16588800.
    const size_t map = static_cast<size_t>(2) * (1920 / cell) * (1080 / cell) * sizeof(float);
    qv_bench::RunAgainstMemcpy(state, read + 2 * map, 2 * map, map, [&] {
      if (alg.PostProcess(results) != 0) state.SkipWithError("post-processing failed");
      benchmark::DoNotOptimize(results.data());
    });
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_FlowDeepPostProcess)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond);

// One tracker step per call on 1280 x 720 pictures that alternate between
// two shifts of a texture: the picture copied in, 20 points tracked, the
// picture kept as the previous one.
void BM_FlowTrackerStep(benchmark::State& state) {
  QVIVS_SDK_Init();
  {
    qvivs_pic_img_t pictures[2];
    for (int p = 0; p < 2; ++p) {
      std::memset(&pictures[p], 0, sizeof(pictures[p]));
      QVIVS_ImageCreateEmpty(&pictures[p], 1280, 720, 15, 0);
      const qvivs_pic_img_info_t& info = pictures[p].image_info;
      auto* y = static_cast<uint8_t*>(pictures[p].buffer_addr1.addr1);
      for (int r = 0; r < 720; ++r)
        for (int c = 0; c < 1280; ++c)
          y[r * info.stride + c] = static_cast<uint8_t>(
              128.0 + 60.0 * std::sin((c - 3 * p) * 0.21) * std::cos(r * 0.17));
      // Chroma has half the rows, 360, and 128 is neutral, so only the luma carries texture.
      std::memset(pictures[p].buffer_addr1.addr2, 128, static_cast<size_t>(info.uv_stride) * 360);
    }
    {
      // This inner scope destroys the tracker before the pictures it was given are released.
      AlgOPTICALFLOW alg;
      rapidjson::Document params;
      params.Parse(R"({"cache_frame_set": 0, "reset_frame_set": 1000000})");
      alg.ReadParams(params);
      const int16_t line[4] = {200, 512, 800, 512};
      alg.Control(1033, line);
      std::vector<item_in_t> items(1);
      // Corners are inclusive, so the region is 1080 x 520 and lies inside the picture on all
      // sides.
      items[0].rect = {{100, 100}, {1179, 619}};
      std::vector<item_alg_t> results(1);
      results[0].item = &items[0];
      int call = 0;
      // 1280 * 720 * 3 / 2 = 1382400 bytes, luma plus half as much chroma.
      const size_t picture = static_cast<size_t>(1280) * 720 * 3 / 2;
      qv_bench::RunAgainstMemcpy(state, 2 * picture, 2 * picture, picture, [&] {
        // Consecutive steps see different pictures, so the motion is 3 pixels each time, in
        // alternating directions. Only the record is assigned here; the pixels stay in the two
        // buffers.
        items[0].image = pictures[call++ % 2];
        if (alg.Forward(items, results) != 0) state.SkipWithError("tracking failed");
        benchmark::DoNotOptimize(results.data());
      });
    }
    for (qvivs_pic_img_t& p : pictures) QVIVS_ImageDestroy(&p);
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_FlowTrackerStep)->Unit(benchmark::kMillisecond);

}  // namespace
