// Pyramidal tracking of 500 points with 15x15 windows over 3 levels on a
// 640x480 pair through the public call (argument "unit": the preferred
// unit type), beside a memcpy of the two images (counter "x_memcpy"); and
// the NEON unit's kernel beside the plain one on the same pair.
#include <benchmark/benchmark.h>
#include <math.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "algutils/OpticalFlow_c.h"
#include "algutils/PyrLK_arm.h"
#include "algutils/algutils_kernels.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "qvop_matrix.h"

namespace {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

constexpr int kWidth = 640, kHeight = 480, kPoints = 500;

// Paints a smooth pattern as a function of position, so a shift by fractions of a pixel needs no
// resampling: the pattern is simply evaluated at (x - sx, y - sy). The amplitudes add up to 50 +
// 40 + 20 = 110 around 128, so values stay within 18..238 and the byte cast cannot overflow.
void DrawSized(uint8_t* image, int width, int height, double sx, double sy) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double u = x - sx, v = y - sy;
      image[y * width + x] =
          static_cast<uint8_t>(lround(128 + 50 * sin(u * 0.31 + v * 0.07) +
                                      40 * sin(v * 0.27 - u * 0.11) + 20 * sin((u + v) * 0.53)));
    }
}

void Draw(uint8_t* image, double sx, double sy) { DrawSized(image, kWidth, kHeight, sx, sy); }

void BM_OpticalFlowPyrLK(benchmark::State& state) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  if (!scope.Prefer(algutils::Op::OpticalFlowPyrLK, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  Tensor prev({kHeight, kWidth}, QVOP_MATRIX_8U);
  Tensor next({kHeight, kWidth}, QVOP_MATRIX_8U);
  Draw(prev.data<uint8_t>(), 0, 0);
  // Relative to the first picture the content moves 2.5 pixels right and 1.25 up, which gives the
  // tracker a motion with a fractional part on both axes.
  Draw(next.data<uint8_t>(), 2.5, -1.25);
  // Each point is a pair of floats, x first, which is why the loop below writes at 2 * i and 2 * i
  // + 1.
  Tensor prev_pts({kPoints}, QVOP_MATRIX_32FC2);
  Tensor next_pts({kPoints}, QVOP_MATRIX_32FC2);
  Tensor status({kPoints}, QVOP_MATRIX_8U);
  std::mt19937 rng(67u);
  for (int i = 0; i < kPoints; ++i) {
    // Keeps points 40 pixels from the edges: x falls in 40..599 and y in 40..439. On the
    // quarter-size level that is still 10 pixels, more than the 7 that a 15 x 15 window reaches
    // from its centre.
    prev_pts.data<float>()[2 * i] = 40 + static_cast<float>(rng() % (kWidth - 80));
    prev_pts.data<float>()[2 * i + 1] = 40 + static_cast<float>(rng() % (kHeight - 80));
  }
  qvivs_alg_utils_opticalflow_pyrlk_param_tag ctrl{};
  ctrl.winSizeX = 15;
  ctrl.winSizeY = 15;
  // Levels count from 0, so 2 means three of them: 640x480, 320x240 and 160x120.
  ctrl.maxLevel = 2;
  void* p[1] = {prev.matrix()};
  void* n[1] = {next.matrix()};
  // The written traffic is given as 0 because the outputs are tiny beside the pictures: 500 points
  // and status bytes make 4500 bytes against 614400 read.
  qv_bench::RunAgainstMemcpy(state, prev.bytes() + next.bytes(), 0, prev.bytes(), [&] {
    if (QVIVS_ALG_Utils_OpticalFlowPyrLK(scope.handle(), p, n, prev_pts.matrix(), next_pts.matrix(),
                                         status.matrix(), nullptr, &ctrl) != 0)
      state.SkipWithError("refused");
  });
}
BENCHMARK(BM_OpticalFlowPyrLK)->ArgName("unit")->Arg(0)->Unit(benchmark::kMillisecond);

// ---- The NEON unit's kernel beside the plain kernel ------------------------

void BM_ArmOpticalFlowPyrLK(benchmark::State& state, int width, int height, int points,
                            int window) {
  // The scope comes first because both units are obtained from it, and as the first local it is
  // also destroyed last.
  HandleScope scope(state);
  AlgUtilsACCUnit* arm = arm_bench::UnitOf(scope, algutils::kUnitTypeNeon);
  AlgUtilsACCUnit* plain = arm_bench::UnitOf(scope, algutils::kUnitTypePlain);
  if (arm == nullptr || plain == nullptr) {
    state.SkipWithError("no ARM unit");
    return;
  }
  Tensor prev({height, width}, QVOP_MATRIX_8U);
  Tensor next({height, width}, QVOP_MATRIX_8U);
  DrawSized(prev.data<uint8_t>(), width, height, 0, 0);
  DrawSized(next.data<uint8_t>(), width, height, 2.5, -1.25);
  Tensor prev_pts({points}, QVOP_MATRIX_32FC2);
  // Points and status are kept apart for each kernel, while the pictures and the starting points
  // are shared input.
  Tensor neon_pts({points}, QVOP_MATRIX_32FC2);
  Tensor plain_pts({points}, QVOP_MATRIX_32FC2);
  Tensor neon_status({points}, QVOP_MATRIX_8U);
  Tensor plain_status({points}, QVOP_MATRIX_8U);
  std::mt19937 rng(67u);
  // One margin, taken from the width, serves both axes, so the height must exceed an eighth of the
  // width or the modulo below breaks down. At 640 it is 40, as in the public-call benchmark. At
  // 160 it is 10, only 2.5 pixels on the quarter-size level, so there a 15 x 15 window can reach
  // past the edge.
  const int margin = width / 16;
  for (int i = 0; i < points; ++i) {
    prev_pts.data<float>()[2 * i] = static_cast<float>(margin + rng() % (width - 2 * margin));
    prev_pts.data<float>()[2 * i + 1] = static_cast<float>(margin + rng() % (height - 2 * margin));
  }
  qvivs_alg_utils_opticalflow_pyrlk_param_tag ctrl{};
  ctrl.winSizeX = window;
  ctrl.winSizeY = window;
  ctrl.maxLevel = 2;
  // Calling through the kernel table bypasses the unit preference, so the two implementations are
  // timed on identical arguments.
  const auto& kernels = algutils::KernelsOf<algutils::Op::OpticalFlowPyrLK>();
  void* p[1] = {prev.matrix()};
  void* n[1] = {next.matrix()};
  arm_bench::RunNeonAgainstPlain(
      state, prev.bytes() + next.bytes(), 0,
      [&] {
        return kernels.neon(*arm, p, n, prev_pts.matrix(), neon_pts.matrix(), neon_status.matrix(),
                            nullptr, &ctrl);
      },
      [&] {
        return kernels.plain(*plain, p, n, prev_pts.matrix(), plain_pts.matrix(),
                             plain_status.matrix(), nullptr, &ctrl);
      });
}

// The per-pixel steps alone on one level: halving into a level of half the
// size, and the derivatives of the level.
void BM_ArmPyrLKStep(benchmark::State& state, bool halving, int width, int height) {
  // The halving flag fixes the output's size and type as well as the step that is timed, and these
  // must agree. Both trackers get the same input picture and write to outputs of their own.
  HandleScope scope(state);
  AlgUtilsACCUnit* arm = arm_bench::UnitOf(scope, algutils::kUnitTypeNeon);
  AlgUtilsACCUnit* plain = arm_bench::UnitOf(scope, algutils::kUnitTypePlain);
  if (arm == nullptr || plain == nullptr) {
    state.SkipWithError("no ARM unit");
    return;
  }
  Tensor image({height, width}, QVOP_MATRIX_8U);
  DrawSized(image.data<uint8_t>(), width, height, 0, 0);
  // Halving 640x480 yields 320x240, so 307200 bytes are read and 76800 written; the registered
  // sizes are all even, and the division loses nothing.
  const std::vector<int> sizes =
      halving ? std::vector<int>{height / 2, width / 2} : std::vector<int>{height, width};
  // Derivatives can be negative and leave the byte range, so each pixel holds two signed 16-bit
  // values: 640x480 makes 1228800 bytes, four times the input.
  const int type = halving ? QVOP_MATRIX_8U : QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_16S, 2);
  Tensor neon_out(sizes, type);
  Tensor plain_out(sizes, type);
  qvivs_alg_utils_opticalflow_pyrlk_param_tag ctrl{};
  ctrl.winSizeX = 15;
  ctrl.winSizeY = 15;
  // The trackers are built outside the timed closures, so their construction does not count
  // towards the step being measured.
  algutils::PyrLKTrackerArm neon_tracker(*arm, ctrl);
  algutils::PyrLKTracker plain_tracker(*plain, ctrl);
  arm_bench::RunNeonAgainstPlain(
      state, image.bytes(), neon_out.bytes(),
      [&] {
        // Either step's return value is passed on to RunNeonAgainstPlain, as the full kernels do
        // with theirs.
        return halving ? neon_tracker.halveLevel(image.matrix(), neon_out.matrix())
                       : neon_tracker.derivatives(image.matrix(), neon_out.matrix());
      },
      [&] {
        return halving ? plain_tracker.halveLevel(image.matrix(), plain_out.matrix())
                       : plain_tracker.derivatives(image.matrix(), plain_out.matrix());
      });
}

// 500 points, 15 x 15, 3 levels on 640 x 480; "_small" for qemu-arm.
const int kArmOpticalFlowRegistered = [] {
  // The lambdas below copy their entry, since this array ends with the initialiser and the
  // benchmarks run later.
  const struct {
    const char* name;
    int width, height, points, window;
  } shapes[] = {{"640x480/500pts/15x15", kWidth, kHeight, kPoints, 15},
                {"640x480/500pts/7x7", kWidth, kHeight, kPoints, 7},
                {"160x120/50pts/15x15_small", 160, 120, 50, 15}};
  for (const auto& shape : shapes)
    benchmark::RegisterBenchmark((std::string("BM_ArmOpticalFlowPyrLK/") + shape.name).c_str(),
                                 [shape](benchmark::State& state) {
                                   BM_ArmOpticalFlowPyrLK(state, shape.width, shape.height,
                                                          shape.points, shape.window);
                                 })
        ->Unit(benchmark::kMillisecond);
  // The two steps get their own table because they take no points or window, only a picture size
  // and the choice of step. They are also reported in microseconds, the full tracker in
  // milliseconds.
  const struct {
    const char* name;
    bool halving;
    int width, height;
  } steps[] = {{"Halve/640x480", true, kWidth, kHeight},
               {"Derivatives/640x480", false, kWidth, kHeight},
               {"Halve/160x120_small", true, 160, 120},
               {"Derivatives/160x120_small", false, 160, 120}};
  for (const auto& step : steps)
    benchmark::RegisterBenchmark((std::string("BM_ArmPyrLKStep/") + step.name).c_str(),
                                 [step](benchmark::State& state) {
                                   BM_ArmPyrLKStep(state, step.halving, step.width, step.height);
                                 })
        ->Unit(benchmark::kMicrosecond);
  return 0;
}();

}  // namespace
