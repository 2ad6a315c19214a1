// What the plain and NEON tensor interpolations share: the tensor view, the
// output size, the destination check, the sampling positions and the copy
// of equal sizes. Both must sample alike, so they take them from here.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <algorithm>

#include "alg_module_log.h"
#include "algutils/element_access.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvop_matrix.h"

namespace algutils {
namespace interpolate_common {

// One 4-D tensor as the loops walk it: sizes and byte steps.
struct Tensor4 {
  uint8_t* base = nullptr;
  int size[4] = {};
  ptrdiff_t step[4] = {};
};

inline bool Describe(void* matrix, Tensor4& t) {
  if (QVOP_Matrix_Ndims(matrix) != 4) return false;
  const int* sizes = QVOP_Matrix_Sizes(matrix);
  const int* steps = QVOP_Matrix_Steps(matrix);
  if (sizes == nullptr || steps == nullptr) return false;
  for (int d = 0; d < 4; ++d) {
    t.size[d] = sizes[d];
    t.step[d] = steps[d];
  }
  t.base = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(matrix, nullptr));
  return t.base != nullptr;
}

// out_h x out_w, or the source size times `scale` truncated.
inline void OutputSize(void* src, const qvivs_alg_utils_interpolate_param_tag& p, int& out_h,
                       int& out_w) {
  out_h = p.out_h;
  out_w = p.out_w;
  if (p.scale > 0) {
    out_h = static_cast<int>(static_cast<float>(QVOP_Matrix_Size(src, 2)) * p.scale);
    out_w = static_cast<int>(static_cast<float>(QVOP_Matrix_Size(src, 3)) * p.scale);
  }
}

// The checks the platform leaves out: the writes go through the
// destination's steps, so a smaller destination would be overrun. False
// after the Error line, logged as coming from `file`.
inline bool Fits(void* src, void* dst, const qvivs_alg_utils_interpolate_param_tag& p,
                 const char* file) {
  if (QVOP_Matrix_Ndims(src) != 4 || QVOP_Matrix_Ndims(dst) != 4) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, file, "InterPolate",
               "src and dst must have 4 dims, got %d and %d\n", QVOP_Matrix_Ndims(src),
               QVOP_Matrix_Ndims(dst));
    return false;
  }
  int out_h = 0;
  int out_w = 0;
  OutputSize(src, p, out_h, out_w);
  if (QVOP_Matrix_Size(dst, 2) < out_h || QVOP_Matrix_Size(dst, 3) < out_w ||
      QVOP_Matrix_Size(dst, 0) < QVOP_Matrix_Size(src, 0) ||
      QVOP_Matrix_Size(dst, 1) < QVOP_Matrix_Size(src, 1)) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, file, "InterPolate",
               "dst %dx%d is smaller than the output %dx%d\n", QVOP_Matrix_Size(dst, 2),
               QVOP_Matrix_Size(dst, 3), out_h, out_w);
    return false;
  }
  return true;
}

inline float ScaleFactor(int in, int out, int32_t align_corners) {
  if (out <= 1) return 0.0f;
  return align_corners != 0 ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
                            : static_cast<float>(in) / static_cast<float>(out);
}

// The source index of output index j for nearest sampling; clamped so that
// no rounding of the product can step past the last sample.
inline int32_t NearestIndex(int j, float s, int32_t align_corners, int in) {
  const float c = static_cast<float>(j) * s;
  const int32_t i = align_corners != 0 ? static_cast<int32_t>(static_cast<double>(c) + 0.5)
                                       : static_cast<int32_t>(c);
  return std::min(std::max(i, 0), in - 1);
}

inline void CopyAll(const Tensor4& s, const Tensor4& d) {
  for (int n = 0; n < s.size[0]; ++n)
    for (int c = 0; c < s.size[1]; ++c)
      for (int y = 0; y < s.size[2]; ++y) {
        const uint8_t* in = s.base + n * s.step[0] + c * s.step[1] + y * s.step[2];
        uint8_t* out = d.base + n * d.step[0] + c * d.step[1] + y * d.step[2];
        for (int x = 0; x < s.size[3]; ++x)
          StoreElement<float>(out + x * d.step[3], LoadElement<float>(in + x * s.step[3]));
      }
}

}  // namespace interpolate_common
}  // namespace algutils
