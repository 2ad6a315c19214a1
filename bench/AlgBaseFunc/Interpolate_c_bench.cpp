// Tensor interpolation of a keypoint head's output (1x17x64x48 to 256x192)
// through the public call on the unit given by the first argument, beside
// a plain contiguous loop that computes each element's taps on the spot
// (unit -1), with a memcpy of the same traffic (counter "x_memcpy").
#include <benchmark/benchmark.h>
#include <math.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "algutils/Interpolate_arm.h"
#include "algutils/Interpolate_c.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_image.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Float tensors are resized in the last two dimensions, with these shapes for BM_Interpolate and
// others passed in for BM_ArmInterpolate. BM_Interpolate fills the source, then either times
// PlainLoop or selects a unit, tries the public call once and times it. BM_ArmInterpolate skips
// the public call and runs the two kernels on one source with separate destinations. Its cases are
// registered by a static initialiser at the end.
const std::vector<int> kInput = {1, 17, 64, 48};
const std::vector<int> kOutput = {1, 17, 256, 192};

// Half-pixel bilinear or plain nearest, each tap computed per element.
void PlainLoop(const float* in, float* out, int method) {
  // Batch and channel are folded into one count, here 17, because each plane is resized on its
  // own.
  const int planes = kInput[0] * kInput[1];
  const int h = kInput[2], w = kInput[3], oh = kOutput[2], ow = kOutput[3];
  // Source size over output size: 64 / 256 and 48 / 192 both give 0.25, so four output pixels span
  // one source pixel.
  const float sy = static_cast<float>(h) / oh, sx = static_cast<float>(w) / ow;
  for (int p = 0; p < planes; ++p) {
    const float* plane = in + p * h * w;
    float* out_plane = out + p * oh * ow;
    for (int j = 0; j < oh; ++j)
      for (int k = 0; k < ow; ++k) {
        if (method == QVIVS_ALG_UTILS_INTERP_MODE_NEAREST) {
          // The product is truncated without a half-pixel shift: rows 0 to 3 read source row 0,
          // and row 255 gives 63.75 and reads row 63, still inside the plane.
          out_plane[j * ow + k] = plane[static_cast<int>(j * sy) * w + static_cast<int>(k * sx)];
          continue;
        }
        // Pixel centres are aligned, so row 5 gives 5.5 * 0.25 - 0.5 = 0.875. Row 0 gives -0.375
        // and is clamped to 0, which also lets the cast below act as a floor.
        const float cy = std::max((j + 0.5f) * sy - 0.5f, 0.0f);
        const float cx = std::max((k + 0.5f) * sx - 0.5f, 0.0f);
        const int y0 = static_cast<int>(cy), x0 = static_cast<int>(cx);
        // The second tap stops at the last row or column. Row 255 gives 63.375, so y0 and y1 are
        // both 63 and the result is the edge value itself.
        const int y1 = std::min(y0 + 1, h - 1), x1 = std::min(x0 + 1, w - 1);
        const float fy = cy - y0, fx = cx - x0;
        // Blends along x in both rows, then along y. With fy = 0.875 the lower row has seven
        // eighths of the weight.
        out_plane[j * ow + k] =
            (1 - fy) * ((1 - fx) * plane[y0 * w + x0] + fx * plane[y0 * w + x1]) +
            fy * ((1 - fx) * plane[y1 * w + x0] + fx * plane[y1 * w + x1]);
      }
  }
}

// Arguments: the preferred unit type (-1: the plain loop) and the method.
void BM_Interpolate(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor src(kInput, QVOP_MATRIX_32F);
  Tensor dst(kOutput, QVOP_MATRIX_32F);
  float* in = src.data<float>();
  // The values cycle from 0 to 9.76, and the period of 977 is no multiple of the row length, so
  // neighbouring rows differ.
  for (size_t i = 0; i < src.bytes() / 4; ++i) in[i] = static_cast<float>(i % 977) * 0.01f;
  const int method = static_cast<int>(state.range(1));
  if (state.range(0) < 0) {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(),
                               [&] { PlainLoop(in, dst.data<float>(), method); });
    return;
  }
  if (!scope.Prefer(algutils::Op::InterPolate, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  qvivs_alg_utils_interpolate_param_tag param{};
  // The requested size comes from the same shape as the destination tensor, so the two agree.
  param.out_h = kOutput[2];
  param.out_w = kOutput[3];
  param.interp_method = method;
  void* src_list[1] = {src.matrix()};
  void* dst_list[1] = {dst.matrix()};
  // One call ahead of the timing catches a refusal, which is why the timed lambda below does not
  // look at the result.
  if (QVIVS_ALG_Utils_InterPolate(scope.handle(), src_list, 1, dst_list, &param) != 0) {
    state.SkipWithError("interpolation refused");
    return;
  }
  qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
    QVIVS_ALG_Utils_InterPolate(scope.handle(), src_list, 1, dst_list, &param);
  });
}

// Two units and two methods give four rows, so each public call has a loop of the same method to
// compare with.
BENCHMARK(BM_Interpolate)
    ->ArgNames({"unit", "method"})
    ->ArgsProduct({{-1, 0},
                   {QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR, QVIVS_ALG_UTILS_INTERP_MODE_NEAREST}})
    ->Unit(benchmark::kMillisecond);

// The NEON kernel against the plain one and a memcpy, called directly:
// 1x32x80x80 to 160x160, half-pixel bilinear and nearest.
void BM_ArmInterpolate(benchmark::State& state, std::vector<int> in, std::vector<int> out,
                       int method) {
  algutils_bench::HandleScope scope(state);
  AlgUtilsACCUnit* arm = nullptr;
  AlgUtilsACCUnit* plain = nullptr;
  if (!arm_bench::ArmAndPlain(scope, state, &arm, &plain)) return;
  Tensor src(in, QVOP_MATRIX_32F), a(out, QVOP_MATRIX_32F), b(out, QVOP_MATRIX_32F);
  float* values = src.data<float>();
  for (size_t i = 0; i < src.bytes() / 4; ++i) values[i] = static_cast<float>(i % 977) * 0.01f;
  qvivs_alg_utils_interpolate_param_tag param{};
  // Height and width are entries 2 and 3 of the shape, so the vectors must have four dimensions.
  param.out_h = out[2];
  param.out_w = out[3];
  param.interp_method = method;
  void* s[1] = {src.matrix()};
  void* da[1] = {a.matrix()};
  void* db[1] = {b.matrix()};
  arm_bench::RunNeonAgainstPlain(
      state, src.bytes(), a.bytes(),
      [&] { return algutils::InterPolate_arm(*arm, s, 1, da, &param); },
      [&] { return algutils::InterPolate_c(*plain, s, 1, db, &param); });
}

// Every case doubles height and width and keeps the batch and channel counts the same.
const int kArmInterpolateRegistered = [] {
  const struct {
    const char* name;
    std::vector<int> in, out;
    int method;
  } cases[] = {
      {"1x32x80x80_to_160x160/bilinear", {1, 32, 80, 80}, {1, 32, 160, 160},
       QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR},
      {"1x32x80x80_to_160x160/nearest", {1, 32, 80, 80}, {1, 32, 160, 160},
       QVIVS_ALG_UTILS_INTERP_MODE_NEAREST},
      {"1x4x20x20_to_40x40/bilinear_small", {1, 4, 20, 20}, {1, 4, 40, 40},
       QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR},
  };
  for (const auto& c : cases)
    benchmark::RegisterBenchmark((std::string("BM_ArmInterpolate/") + c.name).c_str(),
                                 [c](benchmark::State& state) {
                                   // The captured case is a copy with its own vectors, and they
                                   // are copied again for each run because the function takes them
                                   // by value.
                                   BM_ArmInterpolate(state, c.in, c.out, c.method);
                                 })
        ->Unit(benchmark::kMicrosecond);
  // The returned zero just gives the constant a value; the work is the registration done on the
  // way.
  return 0;
}();

}  // namespace
