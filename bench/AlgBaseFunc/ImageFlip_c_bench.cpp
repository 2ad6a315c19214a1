// Flips of 1920 x 1080 pictures through the public call (argument "unit":
// the preferred unit type), beside a memcpy of the same traffic (counter
// "x_memcpy"); and the NEON unit's kernel beside the plain one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "algutils/algutils_kernels.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvop_image.h"

namespace {

using algutils_bench::HandleScope;

// Flips are timed on pictures that own their image handle: the constructor creates the image,
// fills its planes and sums their sizes, and the destructor destroys it. A Picture must therefore
// not be copied, or two destructors would destroy one handle. BM_Flip sends a pair of pictures
// through the public call, while BM_ArmFlip takes both kernels from the operation's table and
// gives each its own destination. The kernel runs are registered by a static initialiser, the
// others by macros.
struct Picture {
  explicit Picture(int color_space, int width = 1920, int height = 1080) {
    QVOP_Image_Create(&image, width, height, color_space, QVOP_MATRIX_8U, nullptr, 0, 0);
    for (int k = 0; k < QVOP_Image_MatrixNumber(image); ++k) {
      void* plane = QVOP_Image_GetMatrix(image, k);
      // Row step times row count, so any padding at the row ends is filled and counted too.
      const size_t size = static_cast<size_t>(QVOP_Matrix_Stepi(plane, 0)) *
                          static_cast<size_t>(QVOP_Matrix_Sizes(plane)[0]);
      // Each plane gets its own constant, 0x40 for the first and 0x41 for the second.
      memset(QVOP_Matrix_Ptr2(plane, nullptr), 0x40 + k, size);
      bytes += size;
    }
  }
  ~Picture() { QVOP_Image_Destroy(image); }
  void* image = nullptr;
  // The zero is in place before the constructor's body starts adding to it, although the member is
  // declared further down.
  size_t bytes = 0;
};

// Arguments: unit, vertical, horizontal.
void BM_Flip(benchmark::State& state, int color_space) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  if (!scope.Prefer(algutils::Op::ImageFlip, static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("no such unit");
    return;
  }
  Picture src(color_space);
  Picture dst(color_space);
  qvivs_alg_utils_image_flip_param_tag ctrl{};
  // The argument order follows the names in Flags: unit, v, h.
  ctrl.vertical_flip = static_cast<int32_t>(state.range(1));
  ctrl.horizontal_flip = static_cast<int32_t>(state.range(2));
  void* s[1] = {src.image};
  void* d[1] = {dst.image};
  qv_bench::RunAgainstMemcpy(state, src.bytes, dst.bytes, dst.bytes, [&] {
    if (QVIVS_ALG_Utils_ImageFlip(scope.handle(), s, 1, d, &ctrl) != 0)
      state.SkipWithError("refused");
  });
}

// The product has four rows per colour space and includes v = 0 with h = 0, where neither flip is
// requested.
void Flags(benchmark::internal::Benchmark* b) {
  b->ArgNames({"unit", "v", "h"})
      ->ArgsProduct({{0}, {0, 1}, {0, 1}})
      ->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Flip, Nv12, QVOP_IVS_COLORSPACE_YUV420SP)->Apply(Flags);
BENCHMARK_CAPTURE(BM_Flip, Rgb24, QVOP_IVS_COLORSPACE_RGB)->Apply(Flags);

// ---- The NEON unit's kernel beside the plain one ----------------------------

void BM_ArmFlip(benchmark::State& state, int color_space, int width, int height, int vertical,
                int horizontal) {
  HandleScope scope(state);
  AlgUtilsACCUnit* arm = nullptr;
  AlgUtilsACCUnit* plain = nullptr;
  // Both pointers are needed below, so the benchmark leaves when the pair is not available.
  if (!arm_bench::ArmAndPlain(scope, state, &arm, &plain)) return;
  Picture src(color_space, width, height);
  Picture neon_dst(color_space, width, height);
  Picture plain_dst(color_space, width, height);
  qvivs_alg_utils_image_flip_param_tag ctrl{};
  ctrl.vertical_flip = vertical;
  ctrl.horizontal_flip = horizontal;
  // Taking the kernels from the table by operation keeps this benchmark on the pair that is
  // registered there.
  const auto& kernels = algutils::KernelsOf<algutils::Op::ImageFlip>();
  void* s[1] = {src.image};
  void* neon_list[1] = {neon_dst.image};
  void* plain_list[1] = {plain_dst.image};
  arm_bench::RunNeonAgainstPlain(
      state, src.bytes, neon_dst.bytes, [&] { return kernels.neon(*arm, s, 1, neon_list, &ctrl); },
      [&] { return kernels.plain(*plain, s, 1, plain_list, &ctrl); });
}

// H, V and HV of 1080p NV12 and RGB; "_small" for qemu-arm.
const int kArmFlipRegistered = [] {
  const struct {
    const char* name;
    int color_space;
  } spaces[] = {{"Nv12", QVOP_IVS_COLORSPACE_YUV420SP}, {"Rgb24", QVOP_IVS_COLORSPACE_RGB}};
  const struct {
    const char* name;
    int vertical, horizontal;
  } flips[] = {{"H", 0, 1}, {"V", 1, 0}, {"HV", 1, 1}};
  const struct {
    const char* name;
    int width, height;
  } shapes[] = {{"1920x1080", 1920, 1080}, {"64x64_small", 64, 64}};
  // Two colour spaces, three flips and two shapes make twelve benchmarks, with names such as
  // BM_ArmFlip/Nv12/HV/64x64_small.
  for (const auto& cs : spaces)
    for (const auto& f : flips)
      for (const auto& shape : shapes)
        benchmark::RegisterBenchmark(
            (std::string("BM_ArmFlip/") + cs.name + "/" + f.name + "/" + shape.name).c_str(),
            [=](benchmark::State& state) {
              // The lambda runs long after the tables above are gone. Capturing by value copies
              // the structs behind the loop references, so nothing dangles.
              BM_ArmFlip(state, cs.color_space, shape.width, shape.height, f.vertical,
                         f.horizontal);
            })
            ->Unit(benchmark::kMillisecond);
  // The value itself has no meaning; initialising the constant is what makes the registrations run
  // before main.
  return 0;
}();

}  // namespace
