// The C++ element type of each base type code of QVOP_MATRIX_* (bits 0-3 of
// an element-type code), for kernels that instantiate per element type.
#pragma once

#include <stdint.h>

#include "algutils/binary16.h"
#include "qvop_matrix.h"

namespace algutils {

template <int code>
struct ElementOfCode;
template <>
struct ElementOfCode<QVOP_MATRIX_8U> {
  using type = uint8_t;
};
template <>
struct ElementOfCode<QVOP_MATRIX_8S> {
  using type = int8_t;
};
template <>
struct ElementOfCode<QVOP_MATRIX_16U> {
  using type = uint16_t;
};
template <>
struct ElementOfCode<QVOP_MATRIX_16S> {
  using type = int16_t;
};
template <>
struct ElementOfCode<QVOP_MATRIX_32S> {
  using type = int32_t;
};
template <>
struct ElementOfCode<QVOP_MATRIX_32F> {
  using type = float;
};
template <>
struct ElementOfCode<QVOP_MATRIX_64F> {
  using type = double;
};
template <>
struct ElementOfCode<QVOP_MATRIX_16F> {
  using type = binary16;
};

template <int code>
using ElementOf = typename ElementOfCode<code>::type;

}  // namespace algutils
