// The box detector's decoding of one batch: 10 000 decoded rows spread over
// 8 items, beside a memcpy of the same traffic (counter "x_memcpy"): the
// rows read and the detections written.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_yolo.h"
#include "engine_test_doubles.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"

namespace {

// A runner whose one output "out" is a matrix of decoded box rows.
class RowsModel : public engine_test::TestModel {
 public:
  // Keeps only the handle: the caller creates and destroys the matrix.
  explicit RowsModel(qvop_matrix_t rows) : rows_(rows) {}
  std::vector<std::string> GetOutputNames() override { return {"out"}; }
  ModelOutput GetOutput(const std::string&) override { return ModelOutput{rows_, 1}; }

 private:
  qvop_matrix_t rows_;
};

void BM_YoloPostProcess(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const int batch = 8;
  QVIVS_SDK_Init();  // serves the matrix's memory
  std::vector<qvivs_alg_utils_yolopost_result_t> data(static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    qvivs_alg_utils_yolopost_result_t row = {};
    // The four box fields cycle with different prime periods (97, 89, 13, 11), so positions and
    // sizes rarely repeat together. Row 100 has remainder 3 for cx, which gives about 0.078.
    row.cx = 0.05f + 0.9f * static_cast<float>(r % 97) / 97.0f;
    row.cy = 0.05f + 0.9f * static_cast<float>(r % 89) / 89.0f;
    row.w = 0.02f + 0.2f * static_cast<float>(r % 13) / 13.0f;
    row.h = 0.02f + 0.2f * static_cast<float>(r % 11) / 11.0f;
    row.score = 0.5f;
    // Each item gets 1250 of the 10,000 rows. Because 8 divides 80, an item meets only the ten
    // classes that share its remainder: item 3 sees 3, 11, 19 and so on.
    row.class_id = r % 80;
    row.batch_id = r % batch;
    std::memcpy(&data[r], &row, sizeof(row));
  }
  qvop_matrix_t matrix = nullptr;
  // The rows mix float and integer fields, so they are described as 19 raw 32-bit values each, and
  // the float fields keep their bit patterns. The matrix lies over data, which must stay in place
  // while it is used.
  QVOP_Matrix_Create(&matrix, rows, 19, 0, QVOP_MATRIX_32S, data.data(), nullptr,
                     QVOP_SYNC_FLAG_HOST_DATA);
  QVOP_Matrix_SetActiveRange(matrix, 0, 0, rows);
  AlgYOLO alg;
  alg.SetModel(std::make_shared<RowsModel>(matrix));
  std::vector<item_in_t> items(batch);
  for (item_in_t& item : items) {
    item.image.image_info.width = 1920;
    item.image.image_info.height = 1080;
  }
  // PostProcess is handed only the results, whose item is not set here, so the picture sizes reach
  // the algorithm through this call alone. It has to come before the timed loop.
  alg.PreProcess(items);
  std::vector<item_alg_t> results(batch);
  const size_t read = static_cast<size_t>(rows) * sizeof(qvivs_alg_utils_yolopost_result_t);
  // Counts one detection for each row, as if none were dropped.
  const size_t written = static_cast<size_t>(rows) * sizeof(item_od_obj_t);
  qv_bench::RunAgainstMemcpy(state, read, written, read, [&] {
    if (alg.PostProcess(results) != 0) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(results.data());
  });
  QVOP_Matrix_Destroy(matrix);
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_YoloPostProcess)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
