// Layout questions kernels ask of a matrix.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>
#include <vector>

#include "qvop_matrix.h"

namespace algutils {

// True when every dimension's step is the next dimension's size times its
// step and the last step is the element size: the elements lie back to back
// in index order. False for an invalid handle.
inline bool is_matrix_continuous(qvop_matrix_t matrix) {
  const int ndims = QVOP_Matrix_Ndims(matrix);
  const int* sizes = QVOP_Matrix_Sizes(matrix);
  const int* steps = QVOP_Matrix_Steps(matrix);
  if (ndims < 1 || sizes == nullptr || steps == nullptr) return false;
  for (int d = 0; d + 1 < ndims; ++d)
    if (static_cast<long long>(steps[d]) !=
        static_cast<long long>(sizes[d + 1]) * static_cast<long long>(steps[d + 1]))
      return false;
  return steps[ndims - 1] == QVOP_Matrix_ElementSize(matrix);
}

// Where a kernel that writes the plane `dst` while it still reads the plane
// `src` (`rows` rows of `row_bytes` bytes, strides in bytes) reads the
// source from: `src` itself, or, when the two spans share memory, a copy of
// the source's span in `copy`, so no element is read after it was written.
// Null when that copy cannot be allocated.
inline const uint8_t* SourceApartFromDestination(const uint8_t* src, ptrdiff_t src_stride,
                                                 const uint8_t* dst, ptrdiff_t dst_stride, int rows,
                                                 size_t row_bytes, std::vector<uint8_t>& copy) {
  if (rows <= 0 || row_bytes == 0) return src;
  const size_t src_bytes =
      static_cast<size_t>(src_stride) * static_cast<size_t>(rows - 1) + row_bytes;
  const size_t dst_bytes =
      static_cast<size_t>(dst_stride) * static_cast<size_t>(rows - 1) + row_bytes;
  if (!(src < dst + dst_bytes && dst < src + src_bytes)) return src;
  try {
    copy.assign(src, src + src_bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return copy.data();
}

}  // namespace algutils
