// Labelling of 1920 x 1080 masks through the public call (argument "unit":
// the preferred unit type; -1: a plain loop that only extracts the runs),
// beside a memcpy of the same traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

constexpr int kWidth = 1920, kHeight = 1080;

// Random rectangles until a tenth of the pixels are set.
void DrawBlobs(uint8_t* mask) {
  std::mt19937 rng(2024u);
  size_t set = 0;
  while (set < static_cast<size_t>(kWidth) * kHeight / 10) {
    const int w = std::uniform_int_distribution<int>(3, 12)(rng);
    const int h = std::uniform_int_distribution<int>(3, 12)(rng);
    const int x = std::uniform_int_distribution<int>(0, kWidth - w)(rng);
    const int y = std::uniform_int_distribution<int>(0, kHeight - h)(rng);
    for (int r = y; r < y + h; ++r)
      for (int c = x; c < x + w; ++c) {
        set += mask[r * kWidth + c] == 0;
        mask[r * kWidth + c] = 255;
      }
  }
}

void Checkerboard(uint8_t* mask) {
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < kWidth; ++c) mask[r * kWidth + c] = ((r + c) & 1) != 0 ? 255 : 0;
}

// The runs of every row, counted: the least any run-based labelling reads.
size_t CountRuns(const uint8_t* mask) {
  size_t runs = 0;
  for (int r = 0; r < kHeight; ++r) {
    const uint8_t* row = mask + r * kWidth;
    for (int c = 0; c < kWidth; ++c) runs += row[c] != 0 && (c == 0 || row[c - 1] == 0);
  }
  return runs;
}

void BM_Label(benchmark::State& state, void (*draw)(uint8_t*)) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor src({kHeight, kWidth}, QVOP_MATRIX_8U);
  Tensor labels({kHeight, kWidth}, QVOP_MATRIX_32S);
  draw(src.data<uint8_t>());
  if (state.range(0) < 0) {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), labels.bytes(), src.bytes(),
                               [&] { benchmark::DoNotOptimize(CountRuns(src.data<uint8_t>())); });
    return;
  }
  if (!scope.Prefer(algutils::Op::CCL, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  void* stats = nullptr;
  QVOP_Buffer_Create(&stats, 200000 * sizeof(qvivs_alg_utils_CCL_output_label_info_t), nullptr,
                     nullptr, 0);
  void* src_list[1] = {src.matrix()};
  void* label_list[1] = {labels.matrix()};
  void* stats_list[1] = {stats};
  qv_bench::RunAgainstMemcpy(state, src.bytes(), labels.bytes(), src.bytes(), [&] {
    if (QVIVS_ALG_Utils_CCL(scope.handle(), src_list, 1, 8, 0, 0, label_list, stats_list) != 0)
      state.SkipWithError("refused");
  });
  QVOP_Buffer_Destroy(stats);
}

void Units(benchmark::internal::Benchmark* b) {
  b->ArgName("unit")->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Label, Blobs, &DrawBlobs)->Apply(Units);
BENCHMARK_CAPTURE(BM_Label, Checkerboard, &Checkerboard)->Apply(Units);

}  // namespace
