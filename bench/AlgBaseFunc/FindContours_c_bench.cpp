// Contour finding through the public call, outer borders with corner
// points (the text detector's request), on a 640 x 640 probability mask
// with 50 text lines and on a 1920 x 1088 noise mask. Argument "unit": the
// preferred unit type; -1: a plain raster scan that only counts the
// foreground pixels (the floor of any scan). Beside a memcpy of the image
// read and the working copy written (counter "x_memcpy").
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

// 50 slanted filled text lines, 60 to 300 pixels long and 10 to 24 high.
void DrawTextLines(uint8_t* mask, int width, int height) {
  std::mt19937 rng(96u);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int line = 0; line < 50; ++line) {
    const int length = pick(60, 300), thickness = pick(10, 24);
    const int x0 = pick(0, width - length - 1), y0 = pick(10, height - thickness - 40);
    const int rise = pick(-20, 20);  // over the line's length
    for (int x = x0; x < x0 + length; ++x) {
      const int top = y0 + rise * (x - x0) / length;
      for (int y = top; y < top + thickness; ++y)
        if (y >= 0 && y < height) mask[y * width + x] = 255;
    }
  }
}

void DrawNoise(uint8_t* mask, int width, int height) {
  std::mt19937 rng(1088u);
  for (int i = 0; i < width * height; ++i) mask[i] = (rng() & 1) != 0 ? 255 : 0;
}

size_t CountForeground(const uint8_t* mask, size_t bytes) {
  size_t count = 0;
  for (size_t i = 0; i < bytes; ++i) count += mask[i] != 0;
  return count;
}

void BM_FindContours(benchmark::State& state, void (*draw)(uint8_t*, int, int), int width,
                     int height) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor src({height, width}, QVOP_MATRIX_8U);
  draw(src.data<uint8_t>(), width, height);
  const size_t bytes = src.bytes();
  if (state.range(0) < 0) {
    qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
      benchmark::DoNotOptimize(CountForeground(src.data<uint8_t>(), bytes));
    });
    return;
  }
  if (!scope.Prefer(algutils::Op::FindContours, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  void* buf = nullptr;
  QVOP_Buffer_Create(&buf, 32768, nullptr, nullptr, 0);
  qvivs_alg_utils_find_contours_param_tag param{};
  param.mode = QVIVS_ALG_UTILS_CONTOUR_RETR_EXTERNAL;
  param.method = QVIVS_ALG_UTILS_CONTOUR_APPROX_SIMPLE;
  qvivs_alg_utils_find_contours_result_tag result{};
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    if (QVIVS_ALG_Utils_FindContours(scope.handle(), src.matrix(), buf, &param, &result) != 0)
      state.SkipWithError("refused");
  });
  state.counters["contours"] = result.contour_num;
  QVOP_Buffer_Destroy(buf);
}

void Units(benchmark::internal::Benchmark* b) {
  b->ArgName("unit")->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_FindContours, TextLines640, &DrawTextLines, 640, 640)->Apply(Units);
BENCHMARK_CAPTURE(BM_FindContours, Noise1920x1088, &DrawNoise, 1920, 1088)->Apply(Units);

}  // namespace
