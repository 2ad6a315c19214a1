// Colour-model conversion of a 1920 x 1080 8UC3 picture through the public
// call (argument "unit": the preferred unit type; -1: a plain float loop
// with the textbook formulas), beside a memcpy of the same traffic
// (counter "x_memcpy").
#include <benchmark/benchmark.h>
#include <math.h>

#include <algorithm>
#include <cstdint>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Each byte is scaled to 0..1 and then taken from sRGB to linear light. The straight segment
// serves the darkest codes, where the power curve is replaced: 10 gives 0.0392, below 0.04045,
// hence 0.0392 / 12.92 = 0.0030, while 255 gives exactly 1 through the power branch.
float Decode(uint8_t value) {
  const float x = value / 255.0f;
  return x <= 0.04045f ? x / 12.92f : powf((x + 0.055f) / 1.055f, 2.4f);
}

// The linear branch replaces the cube root near zero, where its slope grows without bound. Its
// offset is 16/116, so a black pixel yields 0.1379 and LabLoop's 116 * fy - 16 comes out at about
// 0.
float LabF(float t) { return t > 0.008856f ? cbrtf(t) : t * 7.787f + 0.13793103f; }

void LabLoop(const uint8_t* in, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, in += 3, out += 3) {
    const float r = Decode(in[0]), g = Decode(in[1]), b = Decode(in[2]);
    // The divisor equals the sum of the three coefficients (0.412453 + 0.357580 + 0.180423), so
    // white gives x = 1. The same holds for z, and the y row already sums to 1, so for greys fx,
    // fy and fz agree up to rounding.
    const float x = (0.412453f * r + 0.357580f * g + 0.180423f * b) / 0.950456f;
    const float y = 0.212671f * r + 0.715160f * g + 0.072169f * b;
    const float z = (0.019334f * r + 0.119193f * g + 0.950227f * b) / 1.088754f;
    const float fx = LabF(x), fy = LabF(y), fz = LabF(z);
    // Lightness 0..100 is stretched to a byte. White reaches 255 and rounding may push it just
    // above, and converting a float beyond the uint8_t range is undefined, hence the cap.
    out[0] = static_cast<uint8_t>(std::min(255.0f, (116.0f * fy - 16.0f) * 255.0f / 100.0f));
    // The 128 offset puts neutral colours mid-range, since fx - fy is about 0 for greys; saturated
    // colours can go out on either side, so both ends are clamped.
    out[1] = static_cast<uint8_t>(std::clamp(500.0f * (fx - fy) + 128.0f, 0.0f, 255.0f));
    out[2] = static_cast<uint8_t>(std::clamp(200.0f * (fy - fz) + 128.0f, 0.0f, 255.0f));
  }
}

void HsvLoop(const uint8_t* in, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, in += 3, out += 3) {
    const float r = in[0], g = in[1], b = in[2];
    const float v = std::max({r, g, b});
    const float diff = v - std::min({r, g, b});
    float h = 0;
    // The diff test keeps greys from dividing by zero and leaves their hue at 0. Red is tested
    // first and wins ties: (255, 0, 255) gives (0 - 255) / 255 = -1, then -30, then 150 after the
    // wrap below.
    if (diff > 0) h = v == r ? (g - b) / diff : v == g ? 2 + (b - r) / diff : 4 + (r - g) / diff;
    // Each sextant is worth 30, so the full circle is 180 and the hue fits a byte; pure blue gives
    // 4 * 30 = 120.
    h *= 30.0f;
    if (h < 0) h += 180.0f;
    out[0] = static_cast<uint8_t>(h);
    // Black has v = 0, so the test avoids 0 / 0; otherwise v = 200 with diff = 100 gives 127.5,
    // truncated to 127.
    out[1] = static_cast<uint8_t>(v > 0 ? diff * 255.0f / v : 0);
    out[2] = static_cast<uint8_t>(v);
  }
}

void BM_CvtColor(benchmark::State& state, int code) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor src({1080, 1920}, QVOP_MATRIX_8UC3);
  Tensor dst({1080, 1920}, QVOP_MATRIX_8UC3);
  for (size_t i = 0; i < src.bytes(); ++i) src.data<uint8_t>()[i] = static_cast<uint8_t>(i * 7);
  const size_t pixels = src.bytes() / 3;
  if (state.range(0) < 0) {
    // Code 0 picks LabLoop and any other code picks HsvLoop, so a newly registered code would be
    // timed against the HSV loop unless this choice is extended.
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
      (code == 0 ? LabLoop : HsvLoop)(src.data<uint8_t>(), dst.data<uint8_t>(), pixels);
    });
    return;
  }
  if (!scope.Prefer(algutils::Op::MatrixCvtColor, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  qvivs_alg_utils_cvt_color_param_tag ctrl{};
  ctrl.code = code;
  void* s[1] = {src.matrix()};
  void* d[1] = {dst.matrix()};
  qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
    if (QVIVS_ALG_Utils_MatrixCvtColor(scope.handle(), s, 1, d, &ctrl) != 0)
      state.SkipWithError("refused");
  });
}

void Units(benchmark::internal::Benchmark* b) {
  b->ArgName("unit")->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_CvtColor, Lab, 0)->Apply(Units);
BENCHMARK_CAPTURE(BM_CvtColor, Hsv, 2)->Apply(Units);

}  // namespace
