// The plain grey-edge map of an 8-bit 1920 x 1080 picture beside a memcpy
// of its traffic and beside a plain loop of the same arithmetic (grey by
// grey, no scratch reuse).
#include <benchmark/benchmark.h>
#include <float.h>
#include <math.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "algutils/PlateGrayEdge_arm.h"
#include "algutils/PlateGrayEdge_c.h"
#include "arm_bench.h"
#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvop_image.h"

namespace {

// The straightforward loop: magnitudes into a fresh vector, then bytes.
void PlainLoop(const uint8_t* src, uint8_t* dst, int w, int h) {
  std::vector<float> mag(static_cast<size_t>(w) * h, 0.0f);
  // Opposite extremes let the first interior magnitude replace lo straight away; hi can start at 0
  // because no magnitude is negative.
  float lo = FLT_MAX, hi = 0.0f;
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      // The bytes promote to int, so the differences keep their sign in -255..255. The sum of
      // squares is at most 130050, far inside int, and the magnitude at most about 360.6.
      const int dy = src[(y - 1) * w + x] - src[(y + 1) * w + x];
      const int dx = src[y * w + x - 1] - src[y * w + x + 1];
      const float m = sqrtf(static_cast<float>(dy * dy + dx * dx));
      mag[y * w + x] = m;
      lo = std::min(lo, m);
      hi = std::max(hi, m);
    }
  // Stretches the range lo..hi onto 0..255: with lo = 10 and hi = 350 the scale is 0.75, and a
  // magnitude of 50 becomes 30. A picture whose magnitudes are all equal would divide by zero, so
  // a spread under 1e-5 takes a fixed scale instead.
  const float scale = hi - lo < 1e-5f ? 255.0f : 255.0f / (hi - lo);
  for (int i = 0; i < w * h; ++i)
    dst[i] = static_cast<uint8_t>(std::min(255.0f, (mag[i] - lo) * scale));
}

// arg: 0 kernel, 1 plain loop
void BM_PlateGrayEdge_c(benchmark::State& state) {
  algutils_bench::HandleScope scope(state);
  const int w = 1920, h = 1080;
  algutils_bench::Tensor src({1, 1, h, w}, QVOP_MATRIX_8U), dst({1, 1, h, w}, QVOP_MATRIX_8U);
  // i % w is the column and i / w the row, so this is a slanted ramp that wraps at 256, with a
  // ripple of period 7 on top. Pixel 1921 is column 1, row 1 and ripple step 3: 3 + 5 + 33 = 41.
  for (size_t i = 0; i < src.bytes(); ++i)
    src.data<uint8_t>()[i] = static_cast<uint8_t>((i % w) * 3 + (i / w) * 5 + (i % 7) * 11);
  qvivs_alg_utils_plate_gray_edge_param_tag ctrl{};
  ctrl.src_cs = QVOP_IVS_COLORSPACE_Y;
  // The handle is turned into the interface pointer first and only then cast down to the platform
  // class, so that the downcast starts from the right base.
  auto* platform = static_cast<AlgUtilsPlatform*>(static_cast<IAlgUtils*>(scope.handle()));
  // Takes the last unit of the platform's list for the plain kernel, so this line depends on the
  // order in which the units are stored.
  IAlgUtils& plain = *platform->units().back();
  if (state.range(0) == 0)
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
      algutils::PlateGrayEdge_c(plain, src.matrix(), dst.matrix(), &ctrl);
    });
  else
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(),
                               [&] { PlainLoop(src.data<uint8_t>(), dst.data<uint8_t>(), w, h); });
}
BENCHMARK(BM_PlateGrayEdge_c)->ArgNames({"loop"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The NEON kernel against the plain one and a memcpy, called directly: an
// 8-bit Y batch (N x 1 x H x W) or a float RGBP batch into four planes.
void BM_ArmPlateGrayEdge(benchmark::State& state, int n, int h, int w, bool floats) {
  algutils_bench::HandleScope scope(state);
  AlgUtilsACCUnit* arm = nullptr;
  AlgUtilsACCUnit* plain = nullptr;
  // Fills both pointers or reports failure; they are dereferenced only after this check.
  if (!arm_bench::ArmAndPlain(scope, state, &arm, &plain)) return;
  const int code = floats ? QVOP_MATRIX_32F : QVOP_MATRIX_8U;
  // The float case reads three planes and writes four, so the traffic differs by direction: 8 x 48
  // x 144 reads 663552 bytes and writes 884736.
  const int planes = floats ? 4 : 1;
  algutils_bench::Tensor src({n, floats ? 3 : 1, h, w}, code);
  algutils_bench::Tensor a({n, planes, h, w}, code), b({n, planes, h, w}, code);
  const size_t count = src.bytes() / (floats ? 4 : 1);
  for (size_t i = 0; i < count; ++i) {
    // Masking to 0..255 before the type is chosen gives both cases the same pattern; the float
    // case then divides by 255 and stays within 0..1. The row term keeps counting across planes
    // and pictures.
    const int v = static_cast<int>((i % w) * 3 + (i / w) * 5 + (i % 7) * 11) & 255;
    if (floats)
      src.data<float>()[i] = static_cast<float>(v) / 255.0f;
    else
      src.data<uint8_t>()[i] = static_cast<uint8_t>(v);
  }
  qvivs_alg_utils_plate_gray_edge_param_tag ctrl{};
  // The colour space has to match the plane count chosen for src above: three planes for RGBP, one
  // for Y.
  ctrl.src_cs = floats ? QVOP_IVS_COLORSPACE_RGBP : QVOP_IVS_COLORSPACE_Y;
  arm_bench::RunNeonAgainstPlain(
      state, src.bytes(), a.bytes(),
      [&] { return algutils::AlgUtilsPlateGrayEdge_arm(*arm, src.matrix(), a.matrix(), &ctrl); },
      [&] { return algutils::PlateGrayEdge_c(*plain, src.matrix(), b.matrix(), &ctrl); });
}

// Registers the cases during static initialisation; each lambda holds a copy of its case because
// the array does not outlive this call. The second number in a name is the count of output planes,
// so the 8x4 case still reads three.
const int kArmPlateGrayEdgeRegistered = [] {
  const struct {
    const char* name;
    int n, h, w;
    bool floats;
  } cases[] = {
      {"8x1x48x144_8U", 8, 48, 144, false},
      {"8x4x48x144_32F", 8, 48, 144, true},
      {"2x1x12x40_8U_small", 2, 12, 40, false},
      {"2x4x12x40_32F_small", 2, 12, 40, true},
  };
  for (const auto& c : cases)
    benchmark::RegisterBenchmark((std::string("BM_ArmPlateGrayEdge/") + c.name).c_str(),
                                 [c](benchmark::State& state) {
                                   BM_ArmPlateGrayEdge(state, c.n, c.h, c.w, c.floats);
                                 })
        ->Unit(benchmark::kMicrosecond);
  return 0;
}();

}  // namespace
