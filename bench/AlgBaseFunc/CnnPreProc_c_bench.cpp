// Network-input preparation of the plain unit on full-HD pictures, each
// beside a memcpy of the same traffic: rgb24 into a 3 x 640 x 640 float
// tensor with fixed-scale placement and mean/norm, nv12 into a 640 x 640
// nv12 tensor, and the float normalisation alone against a plain loop; the
// NEON unit's kernel beside the plain one on the same two requests, for
// batches of 1 and 8.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "algutils/CnnPreProc_c.h"
#include "algutils/CnnPreProcess_arm.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_cnn_pre.h"
#include "qvop_image.h"

namespace cnnpre_c_bench {

using algutils_bench::HandleScope;
using algutils_bench::Tensor;

// An image with every byte of its planes set.
class Picture {
 public:
  // Creates the image and fills its planes row by row. Each row start is asked from the matrix, so
  // nothing is assumed about the spacing between rows. The fill value depends on the row and stays
  // within 64 to 127: row 130 gets 64 + 130 % 64 = 66.
  Picture(int w, int h, int cs) {
    QVOP_Image_Create(&image_, w, h, cs, QVOP_MATRIX_8U, nullptr, 0, 0);
    for (int p = 0; p < QVOP_Image_MatrixNumber(image_); ++p) {
      void* m = QVOP_Image_GetMatrix(image_, p);
      QVOP_Matrix_Write(m);
      // Only the bytes that hold elements are written, columns times element size, not a possible
      // gap at the end of the row.
      const size_t row = size_t(QVOP_Matrix_Cols(m)) * size_t(QVOP_Matrix_ElementSize(m));
      for (int r = 0; r < QVOP_Matrix_Rows(m); ++r)
        memset(QVOP_Matrix_Ptr(m, r, 0), 0x40 + r % 64, row);
    }
  }
  ~Picture() { QVOP_Image_Destroy(image_); }
  // A copy would hold the same handle, and both destructors would destroy it.
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  void* image() const { return image_; }

 private:
  // Owned: created in the constructor and released in the destructor.
  void* image_ = nullptr;
};

// One value per channel. The parameter structs keep pointers to these arrays, so they live at
// namespace scope and outlast the calls.
const float kMean[3] = {123.7f, 116.3f, 103.5f};
const float kNorm[3] = {0.0171f, 0.0175f, 0.0174f};

void BM_CnnPreRgb24ToRgbpF32FixedScale(benchmark::State& state) {
  HandleScope scope(state);
  scope.Prefer(algutils::Op::CnnPreProcess, algutils::kUnitTypePlain);
  Picture src(1920, 1080, QVOP_IVS_COLORSPACE_RGB);
  Tensor dst({1, 3, 640, 640}, QVOP_MATRIX_32F);
  qvivs_image_ext_param_t csc{};
  csc.size = sizeof(csc);
  csc.csc_mode = 1;
  // With one scale for both axes, 1920 x 1080 fits into 640 x 640 at 1/3, as 640 x 360, which
  // leaves 280 rows without picture.
  csc.is_fixed_scale = 1;
  csc.fill_color = 0x727272;
  CNNPreProcessParam param{};
  param.size = sizeof(param);
  param.mean_mode = 2;
  param.mean = kMean;
  param.norm_mode = 4;
  param.normalize_value = kNorm;
  // Only the address is stored, so csc has to stay alive as long as param is used. Both are locals
  // of this function and outlive the timed lambda.
  param.csc_param = &csc;
  param.dest_data_type = CNN_PREPROCESS_DEST_FLOAT32;
  qvivs_alg_utils_cnnpre_param_tag ctrl{};
  ctrl.dst_cs = QVOP_IVS_COLORSPACE_RGBP;
  std::vector<void*> images = {src.image()};
  // One RGB picture is 1920 * 1080 * 3 = 6220800 bytes read.
  qv_bench::RunAgainstMemcpy(state, 1920u * 1080u * 3u, dst.bytes(), dst.bytes(), [&] {
    if (QVIVS_ALG_Utils_CnnPreProcess(scope.handle(), images.data(), nullptr, 1, dst.matrix(),
                                      &param, &ctrl) != 0)
      state.SkipWithError("kernel failed");
  });
}
BENCHMARK(BM_CnnPreRgb24ToRgbpF32FixedScale)->Unit(benchmark::kMillisecond);

void BM_CnnPreNv12ToNv12(benchmark::State& state) {
  HandleScope scope(state);
  scope.Prefer(algutils::Op::CnnPreProcess, algutils::kUnitTypePlain);
  Picture src(1920, 1080, QVOP_IVS_COLORSPACE_YUV420SP);
  // An nv12 picture of 640 x 640 takes 640 rows of luma and 320 rows of interleaved chroma at half
  // height, so the tensor has 960 rows of 640 bytes.
  Tensor dst({1, 1, 960, 640}, QVOP_MATRIX_8U);
  // Zero-initialised, so mean, norm and csc_param stay unset for this request.
  CNNPreProcessParam param{};
  param.size = sizeof(param);
  param.dest_data_type = CNN_PREPROCESS_DEST_INT8;
  qvivs_alg_utils_cnnpre_param_tag ctrl{};
  ctrl.dst_cs = QVOP_IVS_COLORSPACE_YUV420SP;
  std::vector<void*> images = {src.image()};
  // Nv12 has 3/2 bytes per pixel: 3110400 for the full-HD source. Multiplying by 3 before halving
  // keeps the integer division exact.
  qv_bench::RunAgainstMemcpy(state, 1920u * 1080u * 3u / 2u, dst.bytes(), dst.bytes(), [&] {
    if (QVIVS_ALG_Utils_CnnPreProcess(scope.handle(), images.data(), nullptr, 1, dst.matrix(),
                                      &param, &ctrl) != 0)
      state.SkipWithError("kernel failed");
  });
}
BENCHMARK(BM_CnnPreNv12ToNv12)->Unit(benchmark::kMillisecond);

// The normalisation kernel against the same arithmetic as a bare loop.
void BM_NormalizeU8toF32Rgbp(benchmark::State& state) {
  HandleScope scope(state);
  Tensor src({1, 3, 640, 640}, QVOP_MATRIX_8U);
  Tensor dst({1, 3, 640, 640}, QVOP_MATRIX_32F);
  // Every element has the same value, which is enough because the loop's arithmetic has no branch
  // on the data. In channel 0 it gives (77 - 123.7) * 0.0171, about -0.80.
  memset(src.data<uint8_t>(), 77, src.bytes());
  CNNPreProcessParam param{};
  param.size = sizeof(param);
  param.mean_mode = 2;
  param.mean = kMean;
  param.norm_mode = 4;
  param.normalize_value = kNorm;
  param.dest_data_type = CNN_PREPROCESS_DEST_FLOAT32;
  // Argument 1 selects the bare loop, 0 the kernel. The choice is tested once per pass, outside
  // the pixel loops, so it hardly adds to the time.
  const bool loop = state.range(0) != 0;
  qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
    if (loop) {
      const size_t plane = 640u * 640u;
      const uint8_t* s = src.data<uint8_t>();
      float* d = dst.data<float>();
      for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < plane; ++i)
          d[c * plane + i] = (float(s[c * plane + i]) - kMean[c]) * kNorm[c];
      benchmark::DoNotOptimize(d);
    } else {
      // Called directly on the two matrices, without the handle, so the time holds no dispatch
      // through the public call.
      algutils::subMeanAndNormalizeU8toF32(src.matrix(), dst.matrix(), 1, &param,
                                           QVOP_IVS_COLORSPACE_RGBP);
    }
  });
  state.SetLabel(loop ? "plain loop" : "kernel");
}
BENCHMARK(BM_NormalizeU8toF32Rgbp)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One request of the NEON unit's kernel against the plain kernel, with
// `batch` copies of a full-HD picture; "_small" runs under qemu-arm.
void BM_ArmCnnPre(benchmark::State& state, bool float_letterbox, int batch) {
  HandleScope scope(state);
  AlgUtilsACCUnit* arm = arm_bench::UnitOf(scope, algutils::kUnitTypeNeon);
  AlgUtilsACCUnit* plain = arm_bench::UnitOf(scope, algutils::kUnitTypePlain);
  if (arm == nullptr || plain == nullptr) {
    state.SkipWithError("no ARM unit");
    return;
  }
  Picture src(1920, 1080, float_letterbox ? QVOP_IVS_COLORSPACE_RGB : QVOP_IVS_COLORSPACE_YUV420SP);
  const std::vector<int> sizes =
      float_letterbox ? std::vector<int>{batch, 3, 640, 640} : std::vector<int>{batch, 1, 960, 640};
  const int type = float_letterbox ? QVOP_MATRIX_32F : QVOP_MATRIX_8U;
  Tensor neon_dst(sizes, type), plain_dst(sizes, type);
  qvivs_image_ext_param_t csc{};
  csc.size = sizeof(csc);
  csc.csc_mode = 1;
  csc.is_fixed_scale = 1;
  csc.fill_color = 0x727272;
  CNNPreProcessParam param{};
  param.size = sizeof(param);
  // csc is filled in either way but attached only here; the nv12 request leaves csc_param null.
  if (float_letterbox) {
    param.mean_mode = 2;
    param.mean = kMean;
    param.norm_mode = 4;
    param.normalize_value = kNorm;
    param.csc_param = &csc;
  }
  param.dest_data_type = float_letterbox ? CNN_PREPROCESS_DEST_FLOAT32 : CNN_PREPROCESS_DEST_INT8;
  qvivs_alg_utils_cnnpre_param_tag ctrl{};
  ctrl.dst_cs = float_letterbox ? QVOP_IVS_COLORSPACE_RGBP : QVOP_IVS_COLORSPACE_YUV420SP;
  // The entries are copies of one handle, not of the pixels, so a batch of 8 reads the same
  // picture eight times.
  std::vector<void*> images(static_cast<size_t>(batch), src.image());
  const uint32_t n = static_cast<uint32_t>(batch);
  // Counts the repeated reads in full: 8 RGB pictures are 8 * 6220800 = 49766400 bytes, nv12 half
  // of that.
  const size_t read = size_t(batch) * 1920u * 1080u * 3u / (float_letterbox ? 1u : 2u);
  arm_bench::RunNeonAgainstPlain(
      state, read, neon_dst.bytes(),
      [&] {
        return algutils::CnnPreProcess_arm(*arm, images.data(), nullptr, n, neon_dst.matrix(),
                                           &param, &ctrl);
      },
      [&] {
        return algutils::CnnPreProcess_c(*plain, images.data(), nullptr, n, plain_dst.matrix(),
                                         &param, &ctrl);
      });
}

const int kArmCnnPreRegistered = [] {
  for (bool float_letterbox : {true, false}) {
    for (int batch : {1, 8}) {
      // Only the single nv12 picture gets the suffix, as BM_ArmCnnPre/Nv12ToNv12_640/batch1_small;
      // the other three combinations go without it.
      const std::string name = std::string("BM_ArmCnnPre/") +
                               (float_letterbox ? "Rgb24ToRgbpF32Letterbox" : "Nv12ToNv12_640") +
                               "/batch" + std::to_string(batch) +
                               (batch == 1 && !float_letterbox ? "_small" : "");
      benchmark::RegisterBenchmark(name.c_str(), &BM_ArmCnnPre, float_letterbox, batch)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}();

}  // namespace cnnpre_c_bench
