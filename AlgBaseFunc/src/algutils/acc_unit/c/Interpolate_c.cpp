// Tensor interpolation of the plain unit (see Interpolate_c.h).
#include "algutils/Interpolate_c.h"

#include <math.h>
#include <stddef.h>

#include <algorithm>

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/algutils_kernels.h"
#include "algutils/element_access.h"
#include "algutils/interpolate_common.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {

namespace interpolate_plain {

using namespace interpolate_common;

const char kInterpolateFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/Interpolate_c";

// Index pair and weights of one output row or column: 16 bytes, so the
// tables take (OH + OW) * 16 bytes of scratch.
struct Tap {
  int32_t i0;
  int32_t i1;
  float f;          // weight of i1
  float one_minus;  // weight of i0
};
static_assert(sizeof(Tap) == 16, "16 bytes per table entry");

Tap BilinearTap(int j, float s, bool plain_coordinates, int in) {
  Tap tap;
  if (plain_coordinates) {
    const float c = static_cast<float>(j) * s;
    tap.i0 = std::max(static_cast<int32_t>(c), 0);
    tap.f = c - static_cast<float>(tap.i0);
  } else {
    // Half-pixel centres: one double rounding for the coordinate.
    const double c = fma(static_cast<double>(j) + 0.5, static_cast<double>(s), -0.5);
    tap.i0 = std::max(static_cast<int32_t>(c), 0);
    tap.f = std::max(static_cast<float>(c), 0.0f) - static_cast<float>(tap.i0);
  }
  tap.i0 = std::min(tap.i0, in - 1);
  tap.i1 = std::min(tap.i0 + 1, in - 1);
  tap.one_minus = 1.0f - tap.f;
  return tap;
}

// Nearest: the tables hold the source index in i0.
void Nearest(const Tensor4& s, const Tensor4& d, const Tap* rows, const Tap* cols, int out_h,
             int out_w) {
  for (int n = 0; n < s.size[0]; ++n)
    for (int c = 0; c < s.size[1]; ++c) {
      const uint8_t* plane = s.base + n * s.step[0] + c * s.step[1];
      uint8_t* out_plane = d.base + n * d.step[0] + c * d.step[1];
      for (int j = 0; j < out_h; ++j) {
        const uint8_t* in = plane + rows[j].i0 * s.step[2];
        uint8_t* out = out_plane + j * d.step[2];
        for (int k = 0; k < out_w; ++k)
          StoreElement<float>(out + k * d.step[3], LoadElement<float>(in + cols[k].i0 * s.step[3]));
      }
    }
}

#define INTERPOLATE_C_HOT inline __attribute__((always_inline))

// The four products in a fixed order, the last three additions fused.
INTERPOLATE_C_HOT float Blend(float s00, float s01, float s10, float s11, const Tap& row,
                              const Tap& col) {
  float v = (row.f * s10) * col.one_minus;
  v = fmaf(row.one_minus * s00, col.one_minus, v);
  v = fmaf(row.one_minus * s01, col.f, v);
  return fmaf(col.f, row.f * s11, v);
}

INTERPOLATE_C_HOT void BilinearPlanes(const Tensor4& s, const Tensor4& d, const Tap* rows,
                                      const Tap* cols, int out_h, int out_w) {
  for (int n = 0; n < s.size[0]; ++n)
    for (int c = 0; c < s.size[1]; ++c) {
      const uint8_t* plane = s.base + n * s.step[0] + c * s.step[1];
      uint8_t* out_plane = d.base + n * d.step[0] + c * d.step[1];
      for (int j = 0; j < out_h; ++j) {
        const Tap& row = rows[j];
        const uint8_t* in0 = plane + row.i0 * s.step[2];
        const uint8_t* in1 = plane + row.i1 * s.step[2];
        uint8_t* out = out_plane + j * d.step[2];
        for (int k = 0; k < out_w; ++k) {
          const Tap& col = cols[k];
          const ptrdiff_t x0 = col.i0 * s.step[3];
          const ptrdiff_t x1 = col.i1 * s.step[3];
          StoreElement<float>(
              out + k * d.step[3],
              Blend(LoadElement<float>(in0 + x0), LoadElement<float>(in0 + x1),
                    LoadElement<float>(in1 + x0), LoadElement<float>(in1 + x1), row, col));
        }
      }
    }
}

void Bilinear(const Tensor4& s, const Tensor4& d, const Tap* rows, const Tap* cols, int out_h,
              int out_w) {
  BilinearPlanes(s, d, rows, cols, out_h, out_w);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same steps where the processor has a fused multiply-add: the build
// targets x86-64-v2, so fmaf is otherwise a library call per product. Both
// round the fused result once, so the values are the same.
__attribute__((noinline, target("fma"))) void BilinearFused(const Tensor4& s, const Tensor4& d,
                                                            const Tap* rows, const Tap* cols,
                                                            int out_h, int out_w) {
  BilinearPlanes(s, d, rows, cols, out_h, out_w);
}
#endif

#undef INTERPOLATE_C_HOT

int32_t InterpolatePair(AlgUtilsACCUnit& unit, void* src, void* dst,
                        const qvivs_alg_utils_interpolate_param_tag& p) {
  Tensor4 s;
  Tensor4 d;
  if (!Fits(src, dst, p, kInterpolateFile)) return -2;
  const int in_h = QVOP_Matrix_Size(src, 2);
  const int in_w = QVOP_Matrix_Size(src, 3);
  int out_h = 0;
  int out_w = 0;
  OutputSize(src, p, out_h, out_w);
  if (QVOP_Matrix_Read(src) != 0 || QVOP_Matrix_Write(dst) != 0) return -1;
  if (!Describe(src, s) || !Describe(dst, d)) return -1;
  if (out_h == in_h && out_w == in_w) {
    CopyAll(s, d);
    return 0;
  }
  if (p.interp_method != QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR &&
      p.interp_method != QVIVS_ALG_UTILS_INTERP_MODE_NEAREST) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kInterpolateFile, "InterPolate",
               "not suuport type:%d \n", p.interp_method);
    return -1;
  }
  const uint32_t table_bytes = static_cast<uint32_t>(out_h + out_w) * sizeof(Tap);
  if (update_qvop_buffer(unit, table_bytes) != 0) return -1;
  void* scratch = unit.scratch_buffer();
  if (QVOP_Buffer_Write(scratch) != 0) return -1;
  Tap* rows = static_cast<Tap*>(QVOP_Buffer_Ptr(scratch));
  if (rows == nullptr) return -1;
  Tap* cols = rows + out_h;
  const float sy = ScaleFactor(in_h, out_h, p.align_corners);
  const float sx = ScaleFactor(in_w, out_w, p.align_corners);
  if (p.interp_method == QVIVS_ALG_UTILS_INTERP_MODE_NEAREST) {
    for (int j = 0; j < out_h; ++j) rows[j].i0 = NearestIndex(j, sy, p.align_corners, in_h);
    for (int k = 0; k < out_w; ++k) cols[k].i0 = NearestIndex(k, sx, p.align_corners, in_w);
    Nearest(s, d, rows, cols, out_h, out_w);
    return 0;
  }
  const bool plain_coordinates = p.align_corners != 0 || p.align_mode != 0;
  for (int j = 0; j < out_h; ++j) rows[j] = BilinearTap(j, sy, plain_coordinates, in_h);
  for (int k = 0; k < out_w; ++k) cols[k] = BilinearTap(k, sx, plain_coordinates, in_w);
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("fma")) {
    BilinearFused(s, d, rows, cols, out_h, out_w);
    return 0;
  }
#endif
  Bilinear(s, d, rows, cols, out_h, out_w);
  return 0;
}

}  // namespace interpolate_plain

int32_t InterPolate_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                      const qvivs_alg_utils_interpolate_param_tag* interpolate_param) {
  for (uint32_t i = 0; i < num; ++i) {
    const int32_t ret =
        interpolate_plain::InterpolatePair(UnitOf(self), src[i], dst[i], *interpolate_param);
    if (ret != 0) return ret;
  }
  return 0;
}

}  // namespace algutils
