// Labelling of 1920 x 1080 masks through the public call (argument "unit":
// the preferred unit type; -1: a plain loop that only extracts the runs),
// beside a memcpy of the same traffic (counter "x_memcpy"); and the NEON
// unit's kernel beside the plain one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "algutils/algutils_kernels.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Times connected-component labelling on two synthetic masks, one of scattered rectangles and one
// a checkerboard. BM_Label draws a full-size mask, then times either CountRuns as a lower bound or
// the public call, which writes a label map and a buffer of statistics. BM_ArmLabel draws the same
// patterns at a given size and runs the NEON and plain kernels on one mask, with separate labels
// and statistics for each.
constexpr int kWidth = 1920, kHeight = 1080;

// Random rectangles until a tenth of the pixels are set.
void DrawBlobsSized(uint8_t* mask, int width, int height) {
  std::mt19937 rng(2024u);
  size_t set = 0;
  // At 1920 x 1080 the loop goes on until at least 207360 pixels are set. Pixels covered by
  // several rectangles count once.
  while (set < static_cast<size_t>(width) * height / 10) {
    const int w = std::uniform_int_distribution<int>(3, 12)(rng);
    const int h = std::uniform_int_distribution<int>(3, 12)(rng);
    // The bounds are inclusive, so width - w is the last start that fits: with width 160 and w =
    // 12, x is at most 148 and the last column 159. Width and height must therefore be at least
    // 12, the largest side drawn.
    const int x = std::uniform_int_distribution<int>(0, width - w)(rng);
    const int y = std::uniform_int_distribution<int>(0, height - h)(rng);
    for (int r = y; r < y + h; ++r)
      for (int c = x; c < x + w; ++c) {
        // The test has to come before the write. Counting afterwards would find no zero pixel, and
        // the outer loop would never end.
        set += mask[r * width + c] == 0;
        mask[r * width + c] = 255;
      }
  }
}

// Set pixels touch only at their corners, so every run is one pixel long. A row of 1920 holds 960
// runs, the most possible for that width.
void CheckerboardSized(uint8_t* mask, int width, int height) {
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) mask[r * width + c] = ((r + c) & 1) != 0 ? 255 : 0;
}

// These two fix the size, which gives them the one-argument signature BM_Label takes.
void DrawBlobs(uint8_t* mask) { DrawBlobsSized(mask, kWidth, kHeight); }
void Checkerboard(uint8_t* mask) { CheckerboardSized(mask, kWidth, kHeight); }

// The runs of every row, counted: the least any run-based labelling reads.
size_t CountRuns(const uint8_t* mask) {
  size_t runs = 0;
  for (int r = 0; r < kHeight; ++r) {
    const uint8_t* row = mask + r * kWidth;
    // A run is counted at its first pixel: 0, 255, 255, 0, 255 gives 2. Testing c == 0 first keeps
    // row[c - 1] from reading before the row.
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
  // Created after the early returns, so only the path that reaches the end of the function has a
  // buffer to destroy.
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

// ---- The NEON unit's kernel beside the plain kernel ------------------------

void BM_ArmLabel(benchmark::State& state, void (*draw)(uint8_t*, int, int), int width, int height) {
  HandleScope scope(state);
  AlgUtilsACCUnit* arm = arm_bench::UnitOf(scope, algutils::kUnitTypeNeon);
  AlgUtilsACCUnit* plain = arm_bench::UnitOf(scope, algutils::kUnitTypePlain);
  if (arm == nullptr || plain == nullptr) {
    state.SkipWithError("no ARM unit");
    return;
  }
  Tensor src({height, width}, QVOP_MATRIX_8U);
  Tensor neon_labels({height, width}, QVOP_MATRIX_32S);
  Tensor plain_labels({height, width}, QVOP_MATRIX_32S);
  draw(src.data<uint8_t>(), width, height);
  void* neon_stats = nullptr;
  void* plain_stats = nullptr;
  // This is a size in bytes, room for 200000 records, and is used for both buffers.
  const uint32_t records = 200000 * sizeof(qvivs_alg_utils_CCL_output_label_info_t);
  QVOP_Buffer_Create(&neon_stats, records, nullptr, nullptr, 0);
  QVOP_Buffer_Create(&plain_stats, records, nullptr, nullptr, 0);
  const auto& kernels = algutils::KernelsOf<algutils::Op::CCL>();
  void* src_list[1] = {src.matrix()};
  void* neon_list[1] = {neon_labels.matrix()};
  void* plain_list[1] = {plain_labels.matrix()};
  // With label maps and statistics of their own, neither kernel overwrites the other's results.
  void* neon_stats_list[1] = {neon_stats};
  void* plain_stats_list[1] = {plain_stats};
  arm_bench::RunNeonAgainstPlain(
      state, src.bytes(), neon_labels.bytes(),
      [&] { return kernels.neon(*arm, src_list, 1, 8, 0, 0, neon_list, neon_stats_list); },
      [&] { return kernels.plain(*plain, src_list, 1, 8, 0, 0, plain_list, plain_stats_list); });
  // The buffers are plain handles with no owning object, so they are released by hand once the
  // timed runs are over.
  QVOP_Buffer_Destroy(neon_stats);
  QVOP_Buffer_Destroy(plain_stats);
}

// 1080p masks; "_small" for qemu-arm.
const int kArmLabelRegistered = [] {
  const struct {
    const char* name;
    void (*draw)(uint8_t*, int, int);
  } masks[] = {{"Blobs", &DrawBlobsSized}, {"Checkerboard", &CheckerboardSized}};
  const struct {
    const char* name;
    int width, height;
  } shapes[] = {{"1920x1080", kWidth, kHeight}, {"160x120_small", 160, 120}};
  for (const auto& mask : masks)
    for (const auto& shape : shapes)
      benchmark::RegisterBenchmark(
          (std::string("BM_ArmLabel/") + mask.name + "/" + shape.name).c_str(),
          [draw = mask.draw, width = shape.width, height = shape.height](benchmark::State& state) {
            // The drawing function and the size were copied into the lambda, because the tables
            // above do not outlive the initialiser.
            BM_ArmLabel(state, draw, width, height);
          })
          ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
