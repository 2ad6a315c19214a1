// Arg-max of the plain unit (see ArgMax_c.h).
#include "algutils/ArgMax_c.h"

#include <stddef.h>
#include <string.h>

#include "alg_module_log.h"
#include "qvop_matrix.h"

namespace algutils {

namespace argmax_plain {

// Finds, for each position of a destination matrix, the zero-based index of the largest source
// element along one axis. ArgMax_c hands each source and destination pair to ReducePair, which
// declares the accesses, checks both element types and describes the pair in a Layout of sizes and
// byte steps. ForSource and ForDestination then pick the Reduce instance for the two types, and
// Reduce calls BestAlong once per destination element.
const char kArgMaxFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/ArgMax_c";

constexpr int kMaxDstDims = 4;

// The destination positions and, for each destination dimension, the byte
// step of the source dimension it stands for.
struct Layout {
  int dims = 0;
  int sizes[kMaxDstDims] = {};
  ptrdiff_t src_steps[kMaxDstDims] = {};
  ptrdiff_t dst_steps[kMaxDstDims] = {};
  int length = 0;           // along the axis
  ptrdiff_t axis_step = 0;  // bytes
  const uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
};

// Copies the bytes instead of dereferencing a T pointer, so the address need not be aligned for T.
template <typename T>
T Load(const uint8_t* at) {
  T v;
  memcpy(&v, at, sizeof(T));
  return v;
}

// The comparison is strict, so equal maxima keep the lowest index: 3, 7, 7 gives 1. The first
// element is read before the loop, so length must be at least 1.
template <typename S>
int32_t BestAlong(const uint8_t* first, int length, ptrdiff_t step) {
  S best = Load<S>(first);
  int32_t index = 0;
  for (int k = 1; k < length; ++k) {
    const S v = Load<S>(first + k * step);
    if (best < v) {  // ordered: a NaN never replaces and is never replaced
      best = v;
      index = k;
    }
  }
  return index;
}

template <typename S, typename D>
void Reduce(const Layout& l) {
  int index[kMaxDstDims] = {};
  const int last = l.dims - 1;
  for (;;) {
    const uint8_t* src = l.src;
    uint8_t* dst = l.dst;
    for (int j = 0; j < last; ++j) {
      src += index[j] * l.src_steps[j];
      dst += index[j] * l.dst_steps[j];
    }
    for (int x = 0; x < l.sizes[last]; ++x) {
      const D best =
          static_cast<D>(BestAlong<S>(src + x * l.src_steps[last], l.length, l.axis_step));
      memcpy(dst + x * l.dst_steps[last], &best, sizeof(D));
    }
    // Advances the outer indices like an odometer, the last dimension having been done by the loop
    // above. With sizes {2, 3, 5} the pair runs (0,0), (0,1), (0,2), (1,0) and so on; j falls
    // below 0 once both have wrapped. A one-dimensional destination starts at j = -1 and ends
    // after one pass.
    int j = last - 1;
    while (j >= 0 && ++index[j] == l.sizes[j]) index[j--] = 0;
    if (j < 0) return;
  }
}

using ReduceFn = void (*)(const Layout&);

template <typename S>
ReduceFn ForDestination(int dst_type) {
  return dst_type == QVOP_MATRIX_8U ? &Reduce<S, uint8_t> : &Reduce<S, int32_t>;
}

ReduceFn ForSource(int src_type, int dst_type) {
  switch (src_type) {
    case QVOP_MATRIX_8U:
      return ForDestination<uint8_t>(dst_type);
    case QVOP_MATRIX_8S:
      return ForDestination<int8_t>(dst_type);
    case QVOP_MATRIX_16U:
      return ForDestination<uint16_t>(dst_type);
    case QVOP_MATRIX_16S:
      return ForDestination<int16_t>(dst_type);
    case QVOP_MATRIX_32S:
      return ForDestination<int32_t>(dst_type);
    case QVOP_MATRIX_32F:
      return ForDestination<float>(dst_type);
    // ReducePair admits codes from 8U to 64F only, so double is what remains here.
    default:
      return ForDestination<double>(dst_type);
  }
}

int32_t ReducePair(void* src, void* dst, uint32_t axis) {
  if (QVOP_Matrix_Read(src) != 0 || QVOP_Matrix_Write(dst) != 0) return -1;
  const int src_type = QVOP_Matrix_Type(src);
  if (src_type < QVOP_MATRIX_8U || src_type > QVOP_MATRIX_64F) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kArgMaxFile, "ArgMax",
               "src_data_type = %d is not supported.\n", src_type);
    return -3;
  }
  const int dst_type = QVOP_Matrix_Type(dst);
  if (dst_type != QVOP_MATRIX_8U && dst_type != QVOP_MATRIX_32S) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kArgMaxFile, "argmax_st_dp",
               "dst_data_type = %d is not supported.\n", dst_type);
    return -3;
  }
  Layout l;
  l.dims = QVOP_Matrix_Ndims(dst);
  const int axis_index = static_cast<int>(axis);
  for (int j = 0; j < l.dims; ++j) {
    l.sizes[j] = QVOP_Matrix_Size(dst, j);
    // Skips the reduced axis: with axis 1 of a 3-D source, destination dimensions 0 and 1 take the
    // steps of source dimensions 0 and 2.
    l.src_steps[j] = QVOP_Matrix_Stepi(src, j + (j >= axis_index ? 1 : 0));
    l.dst_steps[j] = QVOP_Matrix_Stepi(dst, j);
  }
  l.length = QVOP_Matrix_Size(src, axis_index);
  l.axis_step = QVOP_Matrix_Stepi(src, axis_index);
  l.src = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(src, nullptr));
  l.dst = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, nullptr));
  if (l.src == nullptr || l.dst == nullptr) return -1;
  ForSource(src_type, dst_type)(l);
  return 0;
}

}  // namespace argmax_plain

// A failed pair does not stop the later ones. Statuses -1 then -3 return -3, and so do -3 then -1.
int32_t ArgMax_c(IAlgUtils& /*self*/, void* const* src, uint32_t num, void** dst, uint32_t axis) {
  int32_t result = 0;
  for (uint32_t i = 0; i < num; ++i) {
    const int32_t status = argmax_plain::ReducePair(src[i], dst[i], axis);
    // A refused type outranks a pair whose data could not be had.
    if (status == -3 || (status != 0 && result == 0)) result = status;
  }
  return result;
}

}  // namespace algutils
