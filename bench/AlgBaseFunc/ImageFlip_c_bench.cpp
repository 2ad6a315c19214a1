// Flips of 1920 x 1080 pictures through the public call (argument "unit":
// the preferred unit type), beside a memcpy of the same traffic (counter
// "x_memcpy").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvop_image.h"

namespace {

using algutils_bench::HandleScope;

struct Picture {
  Picture(int color_space) {
    QVOP_Image_Create(&image, 1920, 1080, color_space, QVOP_MATRIX_8U, nullptr, 0, 0);
    for (int k = 0; k < QVOP_Image_MatrixNumber(image); ++k) {
      void* plane = QVOP_Image_GetMatrix(image, k);
      const size_t size = static_cast<size_t>(QVOP_Matrix_Stepi(plane, 0)) *
                          static_cast<size_t>(QVOP_Matrix_Sizes(plane)[0]);
      memset(QVOP_Matrix_Ptr2(plane, nullptr), 0x40 + k, size);
      bytes += size;
    }
  }
  ~Picture() { QVOP_Image_Destroy(image); }
  void* image = nullptr;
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
  ctrl.vertical_flip = static_cast<int32_t>(state.range(1));
  ctrl.horizontal_flip = static_cast<int32_t>(state.range(2));
  void* s[1] = {src.image};
  void* d[1] = {dst.image};
  qv_bench::RunAgainstMemcpy(state, src.bytes, dst.bytes, dst.bytes, [&] {
    if (QVIVS_ALG_Utils_ImageFlip(scope.handle(), s, 1, d, &ctrl) != 0)
      state.SkipWithError("refused");
  });
}

void Flags(benchmark::internal::Benchmark* b) {
  b->ArgNames({"unit", "v", "h"})
      ->ArgsProduct({{0}, {0, 1}, {0, 1}})
      ->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_Flip, Nv12, QVOP_IVS_COLORSPACE_YUV420SP)->Apply(Flags);
BENCHMARK_CAPTURE(BM_Flip, Rgb24, QVOP_IVS_COLORSPACE_RGB)->Apply(Flags);

}  // namespace
