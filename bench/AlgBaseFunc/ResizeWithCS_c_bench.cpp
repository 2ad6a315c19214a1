// Resize with colour-space conversion of a 1080p nv12 picture to 640x360,
// nv12 (served by the row kernels) and rgb24 (served by the picture
// routines), through the public call; counter "x_memcpy" against a memcpy
// of the output bytes.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "algutils_bench_fixture.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvop_image.h"

namespace {

using algutils_bench::HandleScope;

// An image the benchmark owns, its planes filled with a pattern.
class Picture {
 public:
  Picture(int width, int height, int color_space) {
    QVOP_Image_Create(&image_, width, height, color_space, QVOP_MATRIX_8U, nullptr, 0, 0);
    for (int i = 0; i < QVOP_Image_MatrixNumber(image_); ++i) {
      qvop_matrix_t plane = QVOP_Image_GetMatrix(image_, i);
      QVOP_Matrix_Write(plane);
      auto* data = static_cast<uint8_t*>(QVOP_Matrix_Ptr(plane, 0, 0));
      const size_t bytes = static_cast<size_t>(QVOP_Matrix_Rows(plane)) *
                           static_cast<size_t>(QVOP_Matrix_Step(plane));
      for (size_t k = 0; k < bytes; ++k) data[k] = static_cast<uint8_t>(k * 7 + i * 31);
      bytes_ += static_cast<size_t>(QVOP_Matrix_Rows(plane)) *
                static_cast<size_t>(QVOP_Matrix_Cols(plane) * QVOP_Matrix_ElementSize(plane));
    }
  }
  ~Picture() { QVOP_Image_Destroy(image_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  qvop_image_t image() const { return image_; }
  size_t bytes() const { return bytes_; }

 private:
  qvop_image_t image_ = nullptr;
  size_t bytes_ = 0;
};

void BM_ResizeWithCS(benchmark::State& state, int dst_color_space) {
  HandleScope scope(state);
  if (scope.handle() == nullptr) return;
  Picture src(1920, 1080, QVOP_IVS_COLORSPACE_YUV420SP);
  Picture dst(640, 360, dst_color_space);
  void* src_list[1] = {src.image()};
  void* dst_list[1] = {dst.image()};
  if (QVIVS_ALG_Utils_ResizeWithCS(scope.handle(), dst_list, src_list, 1, "bilinear", nullptr) !=
      0) {
    state.SkipWithError("resize refused");
    return;
  }
  qv_bench::RunAgainstMemcpy(state, dst.bytes(), dst.bytes(), dst.bytes(), [&] {
    QVIVS_ALG_Utils_ResizeWithCS(scope.handle(), dst_list, src_list, 1, "bilinear", nullptr);
  });
}

BENCHMARK_CAPTURE(BM_ResizeWithCS, nv12_1080p_to_nv12_360p, QVOP_IVS_COLORSPACE_YUV420SP)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ResizeWithCS, nv12_1080p_to_rgb24_360p, QVOP_IVS_COLORSPACE_RGB)
    ->Unit(benchmark::kMillisecond);

}  // namespace
