// The plain unit's matrix kernels beside a memcpy of their traffic: tensor
// transposition between NCHW and NHWC, and nearest matrix resize of a
// full-HD frame to a 416 x 416 network input; the NEON unit's transposition
// beside the plain one.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/AlgUtilsPlatform.h"
#include "algutils/Resize_arm.h"
#include "algutils/algutils_kernels.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils.h"
#include "qvivs_sdk.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace {

// A started SDK and one handle; matrices over the benchmark's own memory.
class Session {
 public:
  Session() {
    QVIVS_SDK_Init();
    qvop_nnx_platform_config_t config{};
    config.size = sizeof(config);
    qvivs_alg_utils_create_param_tag param{};
    param.platform_config = &config;
    param.name = "bench";
    QVIVS_ALG_Utils_Create(&handle_, &param);
  }
  ~Session() {
    // Taken down in the reverse of the order of setting up: matrices, then the handle, then the
    // SDK.
    for (void* m : matrices_) QVOP_Matrix_Destroy(m);
    QVIVS_ALG_Utils_Destroy(handle_);
    QVIVS_SDK_DeInit();
  }
  // The plain unit, last of the platform's units.
  IAlgUtils& unit() {
    // The order of the casts matters: the void pointer is first read as an IAlgUtils, and the
    // downcast from there can adjust the address, which a direct cast from void* could not do.
    return *static_cast<AlgUtilsPlatform*>(static_cast<IAlgUtils*>(handle_))->units().back();
  }
  // Sizes the storage to fit, fills it with ones and wraps a matrix around it. The storage must
  // not be resized while the matrix is in use. The session destroys the matrix, so the caller must
  // not.
  void* Matrix(const std::vector<int>& sizes, int type, std::vector<uint8_t>& storage) {
    // Element size times each dimension, in 64 bits: {1, 3, 224, 224} of 4-byte floats gives
    // 602112 bytes.
    int64_t bytes = QVOP_Matrix_TypeElementSize(type);
    for (int s : sizes) bytes *= s;
    storage.assign(static_cast<size_t>(bytes), 1);
    void* m = nullptr;
    QVOP_Matrix_Create2(&m, static_cast<int>(sizes.size()), sizes.data(), nullptr, type,
                        storage.data(), nullptr, QVOP_SYNC_FLAG_HOST_DATA);
    matrices_.push_back(m);
    return m;
  }

 private:
  void* handle_ = nullptr;
  std::vector<void*> matrices_;
};

// args: channels, height/width (square), direction (0 NCHW->NHWC, 1 back)
void BM_Transpose_common(benchmark::State& state) {
  Session s;
  const int c = static_cast<int>(state.range(0)), hw = static_cast<int>(state.range(1));
  const bool to_nhwc = state.range(2) == 0;
  std::vector<uint8_t> a, b;
  void* src = s.Matrix(to_nhwc ? std::vector<int>{1, c, hw, hw} : std::vector<int>{1, hw, hw, c},
                       QVOP_MATRIX_32F, a);
  void* dst = s.Matrix(to_nhwc ? std::vector<int>{1, hw, hw, c} : std::vector<int>{1, c, hw, hw},
                       QVOP_MATRIX_32F, b);
  // Entry i names the source dimension that becomes dimension i. So {0, 2, 3, 1} turns {1, 3, 224,
  // 224} into {1, 224, 224, 3}, and {0, 3, 1, 2} turns that back.
  const uint32_t nhwc[4] = {0, 2, 3, 1}, nchw[4] = {0, 3, 1, 2};
  // A transposition moves each element once, so source and destination have the same size and one
  // count serves for all three arguments.
  const size_t bytes = a.size();
  qv_bench::RunAgainstMemcpy(state, bytes, bytes, bytes, [&] {
    algutils::Transpose_common(s.unit(), &src, 1, &dst, to_nhwc ? nhwc : nchw);
  });
}
// Two shapes, each timed in both directions: a three-channel 224 x 224 tensor and a 64-channel 80
// x 80 one.
BENCHMARK(BM_Transpose_common)
    ->ArgNames({"c", "hw", "back"})
    ->Args({3, 224, 0})
    ->Args({3, 224, 1})
    ->Args({64, 80, 0})
    ->Args({64, 80, 1})
    ->Unit(benchmark::kMicrosecond);

// args: channels
void BM_MatrixResizeNearest(benchmark::State& state) {
  Session s;
  const int ch = static_cast<int>(state.range(0));
  // The channels are part of the element type, so the matrices below keep two dimensions, rows
  // before columns, for either channel count.
  const int type = ch == 1 ? QVOP_MATRIX_8U : QVOP_MATRIX_8UC3;
  std::vector<uint8_t> a, b;
  void* src = s.Matrix({1080, 1920}, type, a);
  void* dst = s.Matrix({416, 416}, type, b);
  // Nearest resize takes one source pixel for each destination pixel, so the traffic is counted by
  // the destination, not by the full-HD source: 416 x 416 x 3 = 519168 bytes for three channels.
  // The last argument, 1, selects nearest.
  qv_bench::RunAgainstMemcpy(state, b.size(), b.size(), b.size(),
                             [&] { algutils::MatrixResize_c(s.unit(), &src, 1, &dst, 1); });
}
BENCHMARK(BM_MatrixResizeNearest)->ArgNames({"ch"})->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_ArmTranspose(benchmark::State& state, std::vector<int> sizes,
                     std::array<uint32_t, 4> axis) {
  algutils_bench::HandleScope scope(state);
  AlgUtilsACCUnit* arm = nullptr;
  AlgUtilsACCUnit* plain = nullptr;
  // Without both units there is nothing to compare, so the run ends before any tensor is made.
  if (!arm_bench::ArmAndPlain(scope, state, &arm, &plain)) return;
  std::vector<int> permuted;
  // The destination shape follows from the axis order: {1, 640, 640, 3} with {0, 3, 1, 2} becomes
  // {1, 3, 640, 640}.
  for (uint32_t a : axis) permuted.push_back(sizes[a]);
  algutils_bench::Tensor src(sizes, QVOP_MATRIX_32F);
  algutils_bench::Tensor neon_dst(permuted, QVOP_MATRIX_32F);
  algutils_bench::Tensor plain_dst(permuted, QVOP_MATRIX_32F);
  // Each element holds its own index. The largest registered case has 1228800 elements, below
  // 2^24, so every index is exact as a float and no two are equal.
  for (size_t i = 0; i < src.bytes() / 4; ++i) src.data<float>()[i] = static_cast<float>(i);
  // Both kernels come from the same operation's entry and read the same source, but each writes
  // its own destination.
  const auto& kernels = algutils::KernelsOf<algutils::Op::Transpose>();
  void* from[1] = {src.matrix()};
  void* neon_list[1] = {neon_dst.matrix()};
  void* plain_list[1] = {plain_dst.matrix()};
  arm_bench::RunNeonAgainstPlain(
      state, src.bytes(), neon_dst.bytes(),
      [&] { return kernels.neon(*arm, from, 1, neon_list, axis.data()); },
      [&] { return kernels.plain(*plain, from, 1, plain_list, axis.data()); });
}

// The NEON unit's kernel beside the plain one; "_small" for qemu-arm.
const int kArmTransposeRegistered = [] {
  // The cases are registered as a side effect of initialising the constant; the 0 returned at the
  // end only gives it a value.
  const struct {
    const char* name;
    std::vector<int> sizes;
    std::array<uint32_t, 4> axis;
  } cases[] = {
      {"ToNHWC/1x3x224x224", {1, 3, 224, 224}, {0, 2, 3, 1}},
      {"SwapInner/1x3x224x224", {1, 3, 224, 224}, {0, 1, 3, 2}},
      {"ToNHWC/1x64x80x80", {1, 64, 80, 80}, {0, 2, 3, 1}},
      {"SwapInner/1x64x80x80", {1, 64, 80, 80}, {0, 1, 3, 2}},
      {"ToNCHW/1x640x640x3", {1, 640, 640, 3}, {0, 3, 1, 2}},
      {"ToNHWC/1x16x32x32_small", {1, 16, 32, 32}, {0, 2, 3, 1}},
  };
  // Registration only stores the lambda, which runs after this table is gone, so sizes and axis
  // are captured by copy.
  for (const auto& c : cases)
    benchmark::RegisterBenchmark((std::string("BM_ArmTranspose/") + c.name).c_str(),
                                 [sizes = c.sizes, axis = c.axis](benchmark::State& state) {
                                   BM_ArmTranspose(state, sizes, axis);
                                 })
        ->Unit(benchmark::kMillisecond);
  return 0;
}();

// Pictures of one colour space resized by the NEON unit beside the plain
// BilinearResize (the picture baseline).
void BM_ArmBilinearResize(benchmark::State& state, int cs, int sw, int sh, int dw, int dh) {
  algutils_bench::HandleScope scope(state);
  AlgUtilsACCUnit* arm = nullptr;
  AlgUtilsACCUnit* plain = nullptr;
  // This return comes before any image is created, so the destroy calls at the end of the function
  // cover all three.
  if (!arm_bench::ArmAndPlain(scope, state, &arm, &plain)) return;
  void* src = nullptr;
  void* a = nullptr;
  void* b = nullptr;
  QVOP_Image_Create(&src, sw, sh, cs, QVOP_MATRIX_8U, nullptr, 0, 0);
  QVOP_Image_Create(&a, dw, dh, cs, QVOP_MATRIX_8U, nullptr, 0, 0);
  QVOP_Image_Create(&b, dw, dh, cs, QVOP_MATRIX_8U, nullptr, 0, 0);
  size_t read = 0, written = 0;
  // Fills the source plane by plane and adds up the traffic of both pictures, so formats with
  // several planes are counted in full. Only the planes of a are measured, since b is created with
  // the same arguments.
  for (int k = 0; k < QVOP_Image_MatrixNumber(src); ++k) {
    void* plane = QVOP_Image_GetMatrix(src, k);
    QVOP_Matrix_Write(plane);
    // Row step times row count, so any padding at the end of the rows is filled and counted too.
    const size_t bytes =
        static_cast<size_t>(QVOP_Matrix_Stepi(plane, 0)) * QVOP_Matrix_Size(plane, 0);
    auto* p = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(plane, nullptr));
    // Keeps the low byte of the product: index 9 gives 279, stored as 23. As 31 is odd, each run
    // of 256 bytes holds every value once, which keeps the picture from being flat.
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(i * 31);
    read += bytes;
    void* out = QVOP_Image_GetMatrix(a, k);
    written += static_cast<size_t>(QVOP_Matrix_Stepi(out, 0)) * QVOP_Matrix_Size(out, 0);
  }
  void* s[1] = {src};
  void* da[1] = {a};
  void* db[1] = {b};
  arm_bench::RunNeonAgainstPlain(
      state, read, written, [&] { return algutils::AlgUtilsImageResize_arm(*arm, s, 1, da, 0, 0); },
      [&] { return algutils::BilinearResize_c(*plain, s, 1, db, 0, 0); });
  QVOP_Image_Destroy(src);
  QVOP_Image_Destroy(a);
  QVOP_Image_Destroy(b);
}

// 8UC3 matrices resized by the NEON unit beside the plain MatrixResize.
void BM_ArmMatrixResize(benchmark::State& state, int sw, int sh, int dw, int dh, int method) {
  algutils_bench::HandleScope scope(state);
  AlgUtilsACCUnit* arm = nullptr;
  AlgUtilsACCUnit* plain = nullptr;
  if (!arm_bench::ArmAndPlain(scope, state, &arm, &plain)) return;
  // Matrix shapes put the height first, whereas QVOP_Image_Create above takes the width first.
  // Swapping the two here would resize a different shape without any error from the compiler.
  algutils_bench::Tensor src({sh, sw}, QVOP_MATRIX_8UC3), a({dh, dw}, QVOP_MATRIX_8UC3),
      b({dh, dw}, QVOP_MATRIX_8UC3);
  for (size_t i = 0; i < src.bytes(); ++i) src.data<uint8_t>()[i] = static_cast<uint8_t>(i * 29);
  void* s[1] = {src.matrix()};
  void* da[1] = {a.matrix()};
  void* db[1] = {b.matrix()};
  // The same method goes to both kernels, so bilinear is timed against bilinear and nearest
  // against nearest.
  arm_bench::RunNeonAgainstPlain(
      state, src.bytes(), a.bytes(),
      [&] { return algutils::AlgUtilsMatrixResize_arm(*arm, s, 1, da, method); },
      [&] { return algutils::MatrixResize_c(*plain, s, 1, db, method); });
}

const int kArmResizeRegistered = [] {
  // The numeric fields stand in the order of BM_ArmBilinearResize's parameters: colour space,
  // source width and height, destination width and height.
  const struct {
    const char* name;
    int cs, sw, sh, dw, dh;
  } pictures[] = {
      {"gray/1920x1080to416x416", QVOP_IVS_COLORSPACE_Y, 1920, 1080, 416, 416},
      {"gray/1920x1080to640x640", QVOP_IVS_COLORSPACE_Y, 1920, 1080, 640, 640},
      {"nv12/1920x1080to416x416", QVOP_IVS_COLORSPACE_YUV420SP, 1920, 1080, 416, 416},
      {"nv12/1920x1080to640x640", QVOP_IVS_COLORSPACE_YUV420SP, 1920, 1080, 640, 640},
      {"rgb24/1920x1080to416x416", QVOP_IVS_COLORSPACE_RGB, 1920, 1080, 416, 416},
      {"rgb24/1920x1080to640x640", QVOP_IVS_COLORSPACE_RGB, 1920, 1080, 640, 640},
      {"nv12/160x120to64x64_small", QVOP_IVS_COLORSPACE_YUV420SP, 160, 120, 64, 64},
  };
  // Each row is captured by value because the table is local to this initialiser, while the
  // benchmark runs later.
  for (const auto& c : pictures)
    benchmark::RegisterBenchmark(
        (std::string("BM_ArmBilinearResize/") + c.name).c_str(),
        [c](benchmark::State& state) { BM_ArmBilinearResize(state, c.cs, c.sw, c.sh, c.dw, c.dh); })
        ->Unit(benchmark::kMicrosecond);
  // In the last field 0 is bilinear and 1 is nearest, as the case names say. The number is passed
  // on to the kernels unchanged, so name and number must be kept in step by hand.
  const struct {
    const char* name;
    int sw, sh, dw, dh, method;
  } matrices[] = {
      {"8UC3/1920x1080to640x640/bilinear", 1920, 1080, 640, 640, 0},
      {"8UC3/1920x1080to640x640/nearest", 1920, 1080, 640, 640, 1},
      {"8UC3/160x120to64x64/bilinear_small", 160, 120, 64, 64, 0},
  };
  for (const auto& c : matrices)
    benchmark::RegisterBenchmark((std::string("BM_ArmMatrixResize/") + c.name).c_str(),
                                 [c](benchmark::State& state) {
                                   BM_ArmMatrixResize(state, c.sw, c.sh, c.dw, c.dh, c.method);
                                 })
        ->Unit(benchmark::kMicrosecond);
  return 0;
}();

}  // namespace
