// The segmentation algorithms' decoding, each beside a memcpy of the same
// traffic (counter "x_memcpy"): the scores read and masks written of the
// semantic map, the X-ray picture in and the block out, the map in and the
// masks out, and the instance masks written from their prototypes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_os_sem.h"
#include "algorithms/alg_os_xray.h"
#include "algorithms/alg_yolo_seg.h"
#include "engine/shared_resource.h"
#include "engine_test_doubles.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"

namespace {

// A runner with fixed outputs (all of blob type 0) and one model input.
class SegBenchModel : public engine_test::TestModel {
 public:
  // Runs parallel to outputs: the position found here indexes outputs, so the two must be filled
  // with the same length and order.
  std::vector<std::string> names;
  std::vector<qvop_matrix_t> outputs;
  // Stays null unless a benchmark sets it; only the X-ray case does, because its PreProcess writes
  // into a model input.
  qvop_matrix_t input = nullptr;
  std::vector<std::string> GetOutputNames() override { return names; }
  std::vector<std::string> GetInputNames() override { return {"data"}; }
  ModelOutput GetOutput(const std::string& name) override {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return ModelOutput{outputs[i], 0};
    // An unknown name gives a null matrix and type 65535, which cannot be mistaken for the type 0
    // of a real output.
    return ModelOutput{nullptr, 65535};
  }
  qvop_matrix_t GetInput(const std::string&) override { return input; }
};

// A dense float tensor over its own vector.
struct SegBenchTensor {
  std::vector<float> values;
  qvop_matrix_t matrix = nullptr;
  // The matrix is laid over the vector's own storage, so values may be rewritten in place but must
  // not be resized while the matrix exists. The destructor body runs before the vector is freed,
  // so the matrix goes first.
  explicit SegBenchTensor(const std::vector<int>& sizes) {
    size_t n = 1;
    // Sizes {1, 20, 512, 512} give 5,242,880 floats.
    for (int s : sizes) n *= static_cast<size_t>(s);
    values.assign(n, 0.0f);
    QVOP_Matrix_Create2(&matrix, static_cast<int>(sizes.size()), sizes.data(), nullptr,
                        QVOP_MATRIX_32F, values.data(), nullptr, QVOP_SYNC_FLAG_HOST_DATA);
  }
  ~SegBenchTensor() { QVOP_Matrix_Destroy(matrix); }
};

void BM_OsSemPostProcess(benchmark::State& state) {
  const int classes = static_cast<int>(state.range(0));
  const int side = static_cast<int>(state.range(1));
  QVIVS_SDK_Init();
  {
    // The inner scope makes the algorithm, model, tensor and resource go away, in that order,
    // before QVIVS_SDK_DeInit runs.
    auto resource = std::make_shared<SharedResource>(nullptr);
    SegBenchTensor scores({1, classes, side, side});
    // A repeatable spread of whole scores from 0 to 999 (index 1 gives 761), so the winning class
    // changes from pixel to pixel instead of being one constant answer.
    for (size_t i = 0; i < scores.values.size(); ++i)
      scores.values[i] = static_cast<float>((i * 2654435761u) % 1000);
    auto model = std::make_shared<SegBenchModel>();
    model->names = {"out"};
    model->outputs = {scores.matrix};
    AlgOSSEM alg;
    alg.SetSharedResource(resource);
    alg.SetModel(model);
    std::vector<item_alg_t> results(1);
    // With 20 classes at side 512 this counts 20,971,520 bytes read against 524,288 written.
    const size_t read = scores.values.size() * sizeof(float);
    const size_t written = static_cast<size_t>(side) * side * 2;  // mask, then its copy
    qv_bench::RunAgainstMemcpy(state, read, written, read, [&] {
      if (alg.PostProcess(results) != 0) state.SkipWithError("segmentation failed");
      benchmark::DoNotOptimize(results.data());
    });
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_OsSemPostProcess)->Args({20, 512})->Unit(benchmark::kMillisecond);

void BM_OsXray(benchmark::State& state) {
  // Selects the timed half: 0 times PreProcess, 1 times PostProcess. The set-up below is the same
  // for both.
  const bool post = state.range(0) != 0;
  const int side = 1024, model_side = 512;
  QVIVS_SDK_Init();
  {
    auto resource = std::make_shared<SharedResource>(nullptr);
    std::vector<uint16_t> picture(static_cast<size_t>(side) * side);
    // The 16-bit cast wraps the ramp: index 9362 gives 65534 and index 9363 gives 5, so the
    // picture covers the range in repeated slopes.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint16_t>(i * 7);
    SegBenchTensor input({1, 1, model_side, model_side});
    SegBenchTensor map({1, 1, model_side, model_side});
    for (size_t i = 0; i < map.values.size(); ++i) map.values[i] = (i % 3) * 0.25f;
    auto model = std::make_shared<SegBenchModel>();
    model->names = {"out"};
    model->outputs = {map.matrix};
    model->input = input.matrix;
    AlgOSXRAY alg;
    alg.SetSharedResource(resource);
    alg.SetModel(model);
    std::vector<item_in_t> items(1);
    items[0].image.image_info.width = side;
    items[0].image.image_info.height = side;
    // The stride is in bytes, two for each 16-bit pixel: 2048 for a row of 1024.
    items[0].image.image_info.stride = 2 * side;
    items[0].image.image_info.color_space = 25;  // 16-bit grey
    items[0].image.buffer_addr1.addr1 = picture.data();
    std::vector<item_alg_t> results(1);
    // Runs both steps once, untimed and in their normal order. The timed loop repeats only one of
    // them, so a timed PostProcess still follows a PreProcess of the same picture.
    const bool ready = alg.PreProcess(items) == 0 && alg.PostProcess(results) == 0;
    if (!ready) state.SkipWithError("x-ray step failed");
    // Preprocessing counts 2,097,152 bytes read and 1,048,576 written; postprocessing counts
    // 1,048,576 each way, since 512 x 512 floats take as many bytes as 1024 x 1024 mask pixels.
    const size_t pixels = static_cast<size_t>(side) * side;
    const size_t model_floats = static_cast<size_t>(model_side) * model_side * sizeof(float);
    const size_t read = post ? model_floats : pixels * 2;
    const size_t written = post ? pixels : model_floats;
    // SkipWithError only marks the run and does not leave the function, so this test keeps a
    // failed set-up out of the measurement.
    if (ready) {
      qv_bench::RunAgainstMemcpy(state, read, written, read, [&] {
        const int32_t ret = post ? alg.PostProcess(results) : alg.PreProcess(items);
        if (ret != 0) state.SkipWithError("x-ray step failed");
        benchmark::DoNotOptimize(results.data());
      });
    }
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_OsXray)->ArgName("post")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_YoloSegPostProcess(benchmark::State& state) {
  const int instances = static_cast<int>(state.range(0));
  const int anchors = 8400, classes = 2, protos = 32, proto_side = 160;
  // 4 box values, 2 class scores and 32 mask coefficients make 38 channels for each anchor.
  const int channels = 4 + classes + protos;
  QVIVS_SDK_Init();
  {
    auto resource = std::make_shared<SharedResource>(nullptr);
    SegBenchTensor det({1, channels, anchors, 1});
    SegBenchTensor proto({1, protos, proto_side, proto_side});
    // Values cycle from -2 to 2 in steps of 0.25, so masks have both signs to threshold. The cast
    // to int comes before the subtraction because an unsigned remainder below 8 would wrap.
    for (size_t i = 0; i < proto.values.size(); ++i)
      proto.values[i] = static_cast<float>(static_cast<int>(i % 17) - 8) * 0.25f;
    // `instances` separate strong anchors of class 1 on a grid.
    for (int j = 0; j < instances; ++j) {
      // Anchors sit 97 apart; the 20th is number 1843. The index must stay below 8400, which
      // allows at most 87 instances.
      const int a = j * 97;
      // The tensor is stored channel by channel: value c of anchor a lies c * 8400 + a floats in,
      // not beside the anchor's other values.
      auto at = [&](int c) -> float& { return det.values[static_cast<size_t>(c) * anchors + a]; };
      // Boxes are 80 wide and high on a pitch of 120, five to a row, so no two overlap and each
      // instance can be kept. Instance 7 lands at (280, 160).
      at(0) = 40.0f + 120.0f * static_cast<float>(j % 5);
      at(1) = 40.0f + 120.0f * static_cast<float>(j / 5);
      at(2) = 80.0f;
      at(3) = 80.0f;
      // Channel 5 is the second class score, after 4 box values and class 0, which stays zero.
      // Scores fall from 0.9 to 0.71 over 20 instances, so no two tie.
      at(5) = 0.9f - 0.01f * static_cast<float>(j);
      // One coefficient is 1 and the rest 0, so instance j takes its mask from prototype j % 32
      // alone.
      for (int n = 0; n < protos; ++n) at(4 + classes + n) = (n == j % protos) ? 1.0f : 0.0f;
    }
    auto model = std::make_shared<SegBenchModel>();
    model->names = {"det", "proto"};
    model->outputs = {det.matrix, proto.matrix};
    AlgYOLOSEG alg;
    alg.SetSharedResource(resource);
    alg.SetModel(model);
    std::vector<item_in_t> items(1);
    items[0].image.image_info.width = 1920;
    items[0].image.image_info.height = 1080;
    std::vector<item_alg_t> results(1);
    // Points into items, so that vector must not grow while results is in use.
    results[0].item = &items[0];
    // An untimed trial run proves that each planted instance is decoded, as the byte counts below
    // assume. The result is looked at only if the call succeeded.
    if (alg.PostProcess(results) != 0 ||
        results[0].os_result->instances.size() != static_cast<size_t>(instances)) {
      state.SkipWithError("unexpected instance count");
    }
    // For 20 instances: 65,536,000 bytes of prototypes read and 41,472,000 mask bytes written,
    // counting a full 1920 x 1080 mask for each instance.
    const size_t read = static_cast<size_t>(instances) * protos * proto_side * proto_side * 4;
    const size_t written = static_cast<size_t>(instances) * 1920 * 1080;
    qv_bench::RunAgainstMemcpy(state, read, written, written, [&] {
      if (alg.PostProcess(results) != 0) state.SkipWithError("decoding failed");
      benchmark::DoNotOptimize(results.data());
    });
  }
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_YoloSegPostProcess)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
