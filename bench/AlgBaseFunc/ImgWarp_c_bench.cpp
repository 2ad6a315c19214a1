// The plain affine warp beside a memcpy of its traffic and beside a plain
// per-pixel double-precision warp (no tiles, no fixed-point terms); the
// NEON unit's warp beside the plain one.
#include <benchmark/benchmark.h>
#include <math.h>

#include <cstdint>
#include <string>
#include <vector>

#include "algutils/ImgWarp_arm.h"
#include "algutils/ImgWarp_c.h"
#include "algutils_bench_fixture.h"
#include "arm_bench.h"
#include "qv_bench/memcpy_ratio.h"
#include "qvivs_alg_utils_ops_geometry.h"
#include "qvop_matrix.h"

namespace {

// Destination to source by a rotation of `degrees` about the centre.
std::vector<double> Rotation(double degrees, int cols, int rows) {
  // The declarators are evaluated from left to right, so a is already in radians when c and s use
  // it.
  const double a = degrees * 3.14159265358979323846 / 180.0, c = cos(a), s = sin(a);
  const double cx = cols / 2.0, cy = rows / 2.0;
  // The offsets make the centre map to itself: in c * cx - s * cy + (cx - c * cx + s * cy)
  // everything but cx cancels. For 10 degrees on 640 x 480 they are about 46.5 and -51.9.
  return {c, -s, cx - c * cx + s * cy, s, c, cy - s * cx - c * cy};
}

// Stores the first six values of v as a 2 x 3 float matrix. The caller must pass a 32F matrix of
// that shape and at least six values.
void FillMatrix(qvop_matrix_t m, const std::vector<double>& v) {
  QVOP_Matrix_Write(m);
  // k runs along the rows: k = 5 is row 1, column 2.
  for (int k = 0; k < 6; ++k)
    *static_cast<float*>(QVOP_Matrix_Ptr(m, k / 3, k % 3)) = static_cast<float>(v[k]);
}

// A per-pixel warp in double precision: the baseline the tiled kernel must beat.
template <typename T, int CN>
void ReferenceWarp(const T* src, int sw, int sh, T* dst, int dw, int dh, const double* c) {
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      // The matrix is applied from destination to source, so each output pixel is computed exactly
      // once and no holes appear.
      const double fx = c[0] * x + c[1] * y + c[2], fy = c[3] * x + c[4] * y + c[5];
      // floor is needed for negative positions: -0.25 gives x0 = -1 and ax = 0.75, where a plain
      // cast would give 0 and a negative weight.
      const double x0 = floor(fx), y0 = floor(fy), ax = fx - x0, ay = fy - y0;
      for (int k = 0; k < CN; ++k) {
        double v = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) {
            const int xi = static_cast<int>(x0) + dx, yi = static_cast<int>(y0) + dy;
            // A tap outside the source adds nothing, which amounts to a border of zeros. At fx =
            // -0.25 column 0 keeps its weight of 0.75, so the edge fades towards black.
            if (xi < 0 || yi < 0 || xi >= sw || yi >= sh) continue;
            // The four weights sum to one: ax = 0.25 and ay = 0.5 give 0.375, 0.125, 0.375 and
            // 0.125.
            v += (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay) * src[(yi * sw + xi) * CN + k];
          }
        // The cast drops the fraction, so 99.9 becomes 99 for bytes. The weighted sum cannot leave
        // the source's value range extended to zero, so it fits T.
        dst[(y * dw + x) * CN + k] = static_cast<T>(v);
      }
    }
}

// args: element type (0 8UC1, 1 8UC3, 2 32FC1), reference (1) or kernel (0)
void BM_WarpAffine_c(benchmark::State& state) {
  algutils_bench::HandleScope scope(state);
  const int kind = static_cast<int>(state.range(0));
  const int type = kind == 0 ? QVOP_MATRIX_8UC1 : kind == 1 ? QVOP_MATRIX_8UC3 : QVOP_MATRIX_32FC1;
  algutils_bench::Tensor src({480, 640}, type), dst({480, 640}, type), M({2, 3}, QVOP_MATRIX_32F);
  for (size_t i = 0; i < src.bytes(); ++i) src.data<uint8_t>()[i] = static_cast<uint8_t>(i * 7);
  // The byte pattern read as floats would give values of wildly different size, so the float
  // picture is overwritten with 0 to 250.
  if (kind == 2)
    for (size_t i = 0; i < src.bytes() / 4; ++i) src.data<float>()[i] = static_cast<float>(i % 251);
  // The doubles are kept for ReferenceWarp, while the kernel reads the float copy in M.
  const std::vector<double> m = Rotation(10.0, 640, 480);
  FillMatrix(M.matrix(), m);
  qvivs_alg_utils_warp_param_tag ctrl{};
  // Rotation already yields destination to source, so the flag makes the kernel use the matrix in
  // the same direction as ReferenceWarp.
  ctrl.flags = QVIVS_ALG_UTILS_WARP_INVERSE_MAP;
  void* s[1] = {src.matrix()};
  void* mm[1] = {M.matrix()};
  void* d[1] = {dst.matrix()};
  auto* platform = static_cast<AlgUtilsPlatform*>(static_cast<IAlgUtils*>(scope.handle()));
  // The last of the platform's units serves as the plain one here, so this relies on their order.
  IAlgUtils& plain = *platform->units().back();
  if (state.range(1) == 0) {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(),
                               [&] { algutils::WarpAffine_c(plain, s, 1, mm, d, &ctrl); });
  } else if (kind == 0) {
    // Element type and channel count are template arguments, hence one branch per kind instead of
    // a runtime parameter.
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
      ReferenceWarp<uint8_t, 1>(src.data<uint8_t>(), 640, 480, dst.data<uint8_t>(), 640, 480,
                                m.data());
    });
  } else if (kind == 1) {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
      ReferenceWarp<uint8_t, 3>(src.data<uint8_t>(), 640, 480, dst.data<uint8_t>(), 640, 480,
                                m.data());
    });
  } else {
    qv_bench::RunAgainstMemcpy(state, src.bytes(), dst.bytes(), dst.bytes(), [&] {
      ReferenceWarp<float, 1>(src.data<float>(), 640, 480, dst.data<float>(), 640, 480, m.data());
    });
  }
}
BENCHMARK(BM_WarpAffine_c)
    ->ArgNames({"type", "reference"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMicrosecond);

// The NEON unit's warp beside the plain one: 8UC1 or 8UC3, both borders.
void BM_ArmWarpAffine(benchmark::State& state, int rows, int cols, int type, int border) {
  algutils_bench::HandleScope scope(state);
  AlgUtilsACCUnit* arm = nullptr;
  AlgUtilsACCUnit* plain = nullptr;
  if (!arm_bench::ArmAndPlain(scope, state, &arm, &plain)) return;
  algutils_bench::Tensor src({rows, cols}, type), a({rows, cols}, type), b({rows, cols}, type);
  algutils_bench::Tensor M({2, 3}, QVOP_MATRIX_32F);
  for (size_t i = 0; i < src.bytes(); ++i) src.data<uint8_t>()[i] = static_cast<uint8_t>(i * 13);
  // Rotation takes columns first, the reverse of the tensor sizes above.
  FillMatrix(M.matrix(), Rotation(10.0, cols, rows));
  qvivs_alg_utils_warp_param_tag ctrl{};
  ctrl.flags = QVIVS_ALG_UTILS_WARP_INVERSE_MAP;
  ctrl.borderType = static_cast<uint32_t>(border);
  void* s[1] = {src.matrix()};
  void* mm[1] = {M.matrix()};
  void* da[1] = {a.matrix()};
  void* db[1] = {b.matrix()};
  arm_bench::RunNeonAgainstPlain(
      state, src.bytes(), a.bytes(),
      [&] { return algutils::WarpAffine_arm(*arm, s, 1, mm, da, &ctrl); },
      [&] { return algutils::WarpAffine_c(*plain, s, 1, mm, db, &ctrl); });
}

// The last field of each case is the border value passed on as borderType, 0 in the rows named
// constant and 1 in those named replicate.
const int kArmWarpRegistered = [] {
  const struct {
    const char* name;
    int rows, cols, type, border;
  } cases[] = {
      {"8UC1/1920x1080/constant", 1080, 1920, QVOP_MATRIX_8UC1, 0},
      {"8UC1/1920x1080/replicate", 1080, 1920, QVOP_MATRIX_8UC1, 1},
      {"8UC3/1920x1080/constant", 1080, 1920, QVOP_MATRIX_8UC3, 0},
      {"8UC3/1920x1080/replicate", 1080, 1920, QVOP_MATRIX_8UC3, 1},
      {"8UC1/160x120_small", 120, 160, QVOP_MATRIX_8UC1, 0},
  };
  // Each lambda captures its case by value, since the array does not outlive this initialiser.
  for (const auto& c : cases)
    benchmark::RegisterBenchmark(
        (std::string("BM_ArmWarpAffine/") + c.name).c_str(),
        [c](benchmark::State& state) { BM_ArmWarpAffine(state, c.rows, c.cols, c.type, c.border); })
        ->Unit(benchmark::kMicrosecond);
  return 0;
}();

}  // namespace
