// Layout questions kernels ask of a matrix.
#pragma once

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

}  // namespace algutils
