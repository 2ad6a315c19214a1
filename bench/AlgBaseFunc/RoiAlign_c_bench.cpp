// Region pooling through the public call: 300 regions x 256 channels x 7 x 7
// bins on a 50 x 38 map (scale 1/16, 2 x 2 samples per bin), beside a plain
// loop that recomputes every sample's position and weights for every
// channel ("unit" -1), and a memcpy of the same traffic (counter
// "x_memcpy": the map read once, the patches written once).
#include <benchmark/benchmark.h>

#include <math.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algutils/RoiAlign_arm.h"
#include "algutils/RoiAlign_c.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_detect.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// Compares region pooling kernels on random maps and random boxes. The first benchmark switches on
// its argument between a local reference loop and the public call with a preferred unit, both over
// 4-value regions. The second skips the public call and runs the NEON and plain kernels on the
// same input with separate outputs; its cases are registered by a static initialiser instead of
// the macro. Boxes may run past the map, so the border handling is part of the measured work.
constexpr int kRegions = 300;
constexpr int kChannels = 256;
constexpr int kH = 38;
constexpr int kW = 50;
constexpr int kPooled = 7;
constexpr float kScale = 1.0f / 16.0f;
constexpr int kRatio = 2;

float Bilinear(const float* plane, float y, float x) {
  if (y < -1.0f || y > kH || x < -1.0f || x > kW) return 0.0f;
  // Clamping before the cast matters: the cast truncates toward zero, which equals floor only for
  // values that are not negative.
  if (y <= 0.0f) y = 0.0f;
  if (x <= 0.0f) x = 0.0f;
  int yl = static_cast<int>(y), xl = static_cast<int>(x), yh, xh;
  if (yl >= kH - 1) {
    yl = yh = kH - 1;
    y = static_cast<float>(yl);
  } else {
    yh = yl + 1;
  }
  if (xl >= kW - 1) {
    xl = xh = kW - 1;
    x = static_cast<float>(xl);
  } else {
    xh = xl + 1;
  }
  const float ly = y - static_cast<float>(yl), lx = x - static_cast<float>(xl);
  const float hy = 1.0f - ly, hx = 1.0f - lx;
  return hy * hx * plane[yl * kW + xl] + hy * lx * plane[yl * kW + xh] +
         ly * hx * plane[yh * kW + xl] + ly * lx * plane[yh * kW + xh];
}

// Writes patches in region, channel, row, column order, the layout of the destination tensor, so a
// single advancing pointer is enough.
void PlainRoiAlign(const float* map, const float* rois, float* out) {
  for (int r = 0; r < kRegions; ++r) {
    const float* box = rois + 4 * r;
    const float sw = kScale * box[0], sh = kScale * box[1];
    // A region narrower than one map cell is widened to one. For x from 160 to 272, sw is 10, rw
    // is 7 and bw is 1, so the first bin samples at 10.25 and 10.75.
    const float rw = std::max(kScale * box[2] - sw, 1.0f);
    const float rh = std::max(kScale * box[3] - sh, 1.0f);
    const float bw = rw / kPooled, bh = rh / kPooled;
    for (int c = 0; c < kChannels; ++c) {
      const float* plane = map + static_cast<size_t>(c) * kH * kW;
      for (int ph = 0; ph < kPooled; ++ph)
        for (int pw = 0; pw < kPooled; ++pw) {
          float sum = 0.0f;
          for (int iy = 0; iy < kRatio; ++iy)
            for (int ix = 0; ix < kRatio; ++ix)
              sum += Bilinear(plane, sh + ph * bh + (iy + 0.5f) * bh / kRatio,
                              sw + pw * bw + (ix + 0.5f) * bw / kRatio);
          *out++ = sum / (kRatio * kRatio);
        }
    }
  }
}

void BM_RoiAlign(benchmark::State& state) {
  const int unit = static_cast<int>(state.range(0));
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Tensor map({1, kChannels, kH, kW}, QVOP_MATRIX_32F);
  Tensor rois({kRegions, 4}, QVOP_MATRIX_32F);
  Tensor dst({kRegions, kChannels, kPooled, kPooled}, QVOP_MATRIX_32F);
  std::mt19937 rng(5u);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  for (size_t k = 0; k < map.bytes() / 4; ++k) map.data<float>()[k] = value(rng);
  // Corners reach 700 across and 560 down, and sides reach 300, while the map covers 800 x 608
  // input pixels. Some boxes can therefore cross the right or bottom edge.
  std::uniform_real_distribution<float> corner(0.0f, 700.0f);
  std::uniform_real_distribution<float> side(16.0f, 300.0f);
  for (int r = 0; r < kRegions; ++r) {
    float* box = rois.data<float>() + 4 * r;
    box[0] = corner(rng);
    box[1] = corner(rng) * 0.8f;
    box[2] = box[0] + side(rng);
    box[3] = box[1] + side(rng);
  }
  const size_t written = dst.bytes();
  // A negative argument selects the local loop and returns before any unit is preferred.
  if (unit < 0) {
    qv_bench::RunAgainstMemcpy(state, map.bytes(), written, written, [&] {
      PlainRoiAlign(map.data<float>(), rois.data<float>(), dst.data<float>());
      benchmark::DoNotOptimize(dst.data<float>());
    });
    return;
  }
  scope.Prefer(algutils::Op::RoiAlign, unit);
  qvivs_alg_utils_roialign_param_tag p{kPooled, kPooled, kScale, kRatio};
  void* src[2] = {map.matrix(), rois.matrix()};
  qv_bench::RunAgainstMemcpy(state, map.bytes(), written, written, [&] {
    if (QVIVS_ALG_Utils_RoiAlign(scope.handle(), src, dst.matrix(), &p) != 0)
      state.SkipWithError("refused");
  });
}
// unit -1: the per-channel plain loop; 0: the plain unit's kernel.
BENCHMARK(BM_RoiAlign)->ArgName("unit")->Arg(-1)->Arg(0)->Unit(benchmark::kMillisecond);

// The NEON kernel against the plain one and a memcpy, called directly:
// `regions` 5-value regions pooled 7 x 7 (2 x 2 samples) on 1 x C x H x W.
void BM_ArmRoiAlign(benchmark::State& state, int regions, int channels, int h, int w) {
  HandleScope scope(state);
  AlgUtilsACCUnit* arm = nullptr;
  AlgUtilsACCUnit* plain = nullptr;
  if (!arm_bench::ArmAndPlain(scope, state, &arm, &plain)) return;
  Tensor map({1, channels, h, w}, QVOP_MATRIX_32F);
  Tensor rois({regions, 5}, QVOP_MATRIX_32F);
  // One output per kernel, so neither overwrites the other's result.
  Tensor a({regions, channels, kPooled, kPooled}, QVOP_MATRIX_32F);
  Tensor b({regions, channels, kPooled, kPooled}, QVOP_MATRIX_32F);
  std::mt19937 rng(5u);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  for (size_t k = 0; k < map.bytes() / 4; ++k) map.data<float>()[k] = value(rng);
  // The ranges grow with the map width: at w = 50 they are 700 and 300 as above, at w = 12 they
  // are 168 and 72. Both axes use w, which suits the square maps registered below.
  std::uniform_real_distribution<float> corner(0.0f, 14.0f * w);
  std::uniform_real_distribution<float> side(16.0f, 6.0f * w);
  for (int r = 0; r < regions; ++r) {
    float* box = rois.data<float>() + 5 * r;
    // The leading value is 0 for each region, and the corners move to slots 1 to 4.
    box[0] = 0.0f;
    box[1] = corner(rng);
    box[2] = corner(rng);
    box[3] = box[1] + side(rng);
    box[4] = box[2] + side(rng);
  }
  qvivs_alg_utils_roialign_param_tag p{kPooled, kPooled, kScale, kRatio};
  void* src[2] = {map.matrix(), rois.matrix()};
  arm_bench::RunNeonAgainstPlain(
      state, map.bytes(), a.bytes(),
      [&] { return algutils::AlgUtilsRoiAlign_arm(*arm, src, a.matrix(), &p); },
      [&] { return algutils::RoiAlign_c(*plain, src, b.matrix(), &p); });
}

// The initialiser runs for its side effect of registering the cases; the stored 0 carries no
// meaning.
const int kArmRoiAlignRegistered = [] {
  const struct {
    const char* name;
    int regions, channels, h, w;
  } cases[] = {
      {"256rois/1x256x50x50", 256, 256, 50, 50},
      {"8rois/1x8x12x12_small", 8, 8, 12, 12},
  };
  // The case is captured by value because the array is local to the initialiser and gone when the
  // benchmark runs.
  for (const auto& c : cases)
    benchmark::RegisterBenchmark((std::string("BM_ArmRoiAlign/") + c.name).c_str(),
                                 [c](benchmark::State& state) {
                                   BM_ArmRoiAlign(state, c.regions, c.channels, c.h, c.w);
                                 })
        ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
