// The text algorithms' decoding of one batch beside a memcpy of the same
// traffic (counter "x_memcpy"):
// - AlgDB on one 640 x 640 probability map holding 50 text lines (the map
//   read, the mask written);
// - AlgCRNN on 8 rows of 80 time steps of 6625 class scores (one sure class
//   per step, the rest near zero, as a softmax leaves them), beside a plain
//   arg-max over every score of the same tensor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algorithms/alg_crnn.h"
#include "algorithms/alg_db.h"
#include "engine/shared_resource.h"
#include "engine_test_doubles.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"

namespace {

// A runner whose one output "out" is a plain tensor.
class TensorModel : public engine_test::TestModel {
 public:
  explicit TensorModel(qvop_matrix_t tensor) : tensor_(tensor) {}
  std::vector<std::string> GetOutputNames() override { return {"out"}; }
  ModelOutput GetOutput(const std::string&) override { return ModelOutput{tensor_, 0}; }

 private:
  qvop_matrix_t tensor_;
};

qvop_matrix_t MakeTensor(std::vector<float>& data, int rows, int dim2, int dim3) {
  const int sizes[4] = {rows, 1, dim2, dim3};
  qvop_matrix_t tensor = nullptr;
  QVOP_Matrix_Create2(&tensor, 4, sizes, nullptr, QVOP_MATRIX_32F, data.data(), nullptr,
                      QVOP_SYNC_FLAG_HOST_DATA);
  QVOP_Matrix_SetActiveRange(tensor, 0, 0, rows);
  return tensor;
}

void BM_DbPostProcess(benchmark::State& state) {
  constexpr int kSide = 640;
  QVIVS_SDK_Init();
  std::vector<float> map(static_cast<size_t>(kSide) * kSide, 0.0f);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(0.0f, 0.2f);
  for (float& value : map) value = noise(random);
  // 50 lines: 5 columns of 10 rows, each 100 x 20 pixels.
  for (int line = 0; line < 50; ++line) {
    const int x0 = 14 + (line % 5) * 126;
    const int y0 = 20 + (line / 5) * 62;
    for (int y = y0; y < y0 + 20; ++y) {
      for (int x = x0; x < x0 + 100; ++x) map[static_cast<size_t>(y) * kSide + x] = 0.9f;
    }
  }
  qvop_matrix_t tensor = MakeTensor(map, 1, kSide, kSide);
  auto resource = std::make_shared<SharedResource>(nullptr);
  int found = 0;
  {
    AlgDB alg;
    alg.SetSharedResource(resource);
    alg.SetModel(std::make_shared<TensorModel>(tensor));
    std::vector<item_in_t> items(1);
    items[0].image.image_info.width = 1280;
    items[0].image.image_info.height = 1280;
    items[0].rect.lr.x = 1279;
    items[0].rect.lr.y = 1279;
    alg.PreProcess(items);
    std::vector<item_alg_t> results(1);
    const size_t read = map.size() * sizeof(float);
    const size_t written = map.size();
    qv_bench::RunAgainstMemcpy(state, read, written, read, [&] {
      if (alg.PostProcess(results) != 0) state.SkipWithError("decoding failed");
      benchmark::DoNotOptimize(results.data());
    });
    found = static_cast<int>(results[0].od_result->objs.size());
  }
  state.counters["boxes"] = found;
  resource.reset();
  QVOP_Matrix_Destroy(tensor);
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_DbPostProcess)->Unit(benchmark::kMicrosecond);

constexpr int kCrnnRows = 8;
constexpr int kCrnnSteps = 80;
constexpr int kCrnnClasses = 6625;

std::vector<float> CrnnScores() {
  std::vector<float> scores(static_cast<size_t>(kCrnnRows) * kCrnnSteps * kCrnnClasses, 1e-4f);
  std::mt19937 random(11);
  std::uniform_int_distribution<int> pick(0, kCrnnClasses - 1);
  for (int s = 0; s < kCrnnRows * kCrnnSteps; ++s) {
    // Every third step blank.
    const int k = s % 3 == 0 ? 0 : pick(random);
    scores[static_cast<size_t>(s) * kCrnnClasses + k] = 0.9f;
  }
  return scores;
}

void BM_CrnnPostProcess(benchmark::State& state) {
  QVIVS_SDK_Init();
  std::vector<float> scores = CrnnScores();
  qvop_matrix_t tensor = MakeTensor(scores, kCrnnRows, kCrnnSteps, kCrnnClasses);
  {
    AlgCRNN alg;
    alg.SetModel(std::make_shared<TensorModel>(tensor));
    std::vector<item_in_t> items(kCrnnRows);
    alg.PreProcess(items);
    std::vector<item_alg_t> results(kCrnnRows);
    const size_t read = scores.size() * sizeof(float);
    qv_bench::RunAgainstMemcpy(state, read, 0, read, [&] {
      if (alg.PostProcess(results) != 0) state.SkipWithError("decoding failed");
      benchmark::DoNotOptimize(results.data());
    });
  }
  QVOP_Matrix_Destroy(tensor);
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_CrnnPostProcess)->Unit(benchmark::kMicrosecond);

// The same tensor through a plain arg-max of every step.
void BM_CrnnPlainArgMax(benchmark::State& state) {
  const std::vector<float> scores = CrnnScores();
  std::vector<int32_t> best(static_cast<size_t>(kCrnnRows) * kCrnnSteps);
  const size_t read = scores.size() * sizeof(float);
  qv_bench::RunAgainstMemcpy(state, read, 0, read, [&] {
    for (size_t s = 0; s < best.size(); ++s) {
      const float* step = scores.data() + s * kCrnnClasses;
      int32_t index = 0;
      for (int32_t k = 1; k < kCrnnClasses; ++k) {
        if (step[k] > step[index]) index = k;
      }
      best[s] = index;
    }
    benchmark::DoNotOptimize(best.data());
  });
}
BENCHMARK(BM_CrnnPlainArgMax)->Unit(benchmark::kMicrosecond);

}  // namespace
