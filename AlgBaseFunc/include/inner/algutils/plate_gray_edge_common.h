// What the plain and NEON grey-edge kernels share: one plane of a batch item
// walked through the matrix's steps, and the copy of the colour planes into
// a four-plane destination.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qvop_matrix.h"

namespace algutils {
namespace gray_edge_common {

struct Plane {
  uint8_t* data = nullptr;
  ptrdiff_t row_step = 0;
  ptrdiff_t pixel_step = 0;
  template <typename T>
  T* At(int x, int y, int byte = 0) const {
    return reinterpret_cast<T*>(data + y * row_step + x * pixel_step + byte);
  }
};

inline Plane PlaneOf(void* matrix, int b, int k) {
  const int index[4] = {b, k, 0, 0};
  Plane plane;
  plane.data = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(matrix, index));
  plane.row_step = QVOP_Matrix_Stepi(matrix, 2);
  plane.pixel_step = QVOP_Matrix_Stepi(matrix, 3);
  return plane;
}

// The three float colour planes of item b of src into dst's first three.
inline void CopyColourPlanes(void* src, void* dst, int b, int height, int width) {
  for (int k = 0; k < 3; ++k) {
    const Plane in = PlaneOf(src, b, k);
    const Plane to = PlaneOf(dst, b, k);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) *to.At<float>(x, y) = *in.At<float>(x, y);
  }
}

}  // namespace gray_edge_common
}  // namespace algutils
