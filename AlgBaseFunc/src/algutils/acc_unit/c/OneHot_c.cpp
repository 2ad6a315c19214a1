// One-hot encoding of the plain unit (see OneHot_c.h).
#include "algutils/OneHot_c.h"

#include <stddef.h>
#include <string.h>

#include "alg_module_log.h"
#include "qvop_matrix.h"

namespace algutils {

namespace onehot_plain {

// Turns matrices of class numbers into one-hot matrices, one source and destination pair at a
// time. OneHot_c walks the pairs, EncodePair checks types and shapes and fetches the data, and
// Select picks the Encode instance for the two element types. Encode then treats both buffers as
// dense arrays, with the classes as the innermost destination dimension.
const char kOneHotFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/OneHot_c";

#define ONEHOT_PLAIN_LOG(...)                                                           \
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, ::algutils::onehot_plain::kOneHotFile, \
             "onehot_ext", __VA_ARGS__)

template <typename S, typename D>
void Encode(const void* src, size_t elements, int64_t classes, void* dst) {
  const S* values = static_cast<const S*>(src);
  D* out = static_cast<D*>(dst);
  memset(out, 0, elements * static_cast<size_t>(classes) * sizeof(D));
  for (size_t k = 0; k < elements; ++k) {
    const int64_t v = values[k];
    // Out-of-range labels are clamped, not skipped, so each element sets exactly one slot: with 10
    // classes, -4 sets slot 0 and 12 sets slot 9.
    const int64_t index = v < 0 ? 0 : v >= classes ? classes - 1 : v;
    out[k * static_cast<size_t>(classes) + static_cast<size_t>(index)] = 1;
  }
}

using EncodeFn = void (*)(const void*, size_t, int64_t, void*);

template <typename S>
EncodeFn ForDestination(int dst_type) {
  switch (dst_type) {
    case QVOP_MATRIX_8U:
      return &Encode<S, uint8_t>;
    case QVOP_MATRIX_8S:
      return &Encode<S, int8_t>;
    case QVOP_MATRIX_16U:
      return &Encode<S, uint16_t>;
    case QVOP_MATRIX_16S:
      return &Encode<S, int16_t>;
    default:
      return &Encode<S, int32_t>;
  }
}

EncodeFn Select(int src_type, int dst_type) {
  switch (src_type) {
    case QVOP_MATRIX_8U:
      return ForDestination<uint8_t>(dst_type);
    case QVOP_MATRIX_8S:
      return ForDestination<int8_t>(dst_type);
    case QVOP_MATRIX_16U:
      return ForDestination<uint16_t>(dst_type);
    case QVOP_MATRIX_16S:
      return ForDestination<int16_t>(dst_type);
    default:
      return ForDestination<int32_t>(dst_type);
  }
}

// The unsigned cast turns a negative type into a huge value, so one comparison rejects both ends.
bool IsClassType(int type) { return static_cast<unsigned>(type) <= QVOP_MATRIX_32S; }

int32_t EncodePair(void* src, void* dst) {
  const int src_type = QVOP_Matrix_Type(src);
  if (!IsClassType(src_type)) {
    ONEHOT_PLAIN_LOG("invalid src data type: %d.\n", src_type);
    return -3;
  }
  const int dst_type = QVOP_Matrix_Type(dst);
  if (!IsClassType(dst_type)) {
    ONEHOT_PLAIN_LOG("invalid dst data type: %d.\n", dst_type);
    return -3;
  }
  const int dims = QVOP_Matrix_Ndims(src);
  // The destination is taken to have the source's shape plus a class dimension at index dims: 2 x
  // 3 and 2 x 3 x 10 give 10 classes, 6 elements and 60 outputs.
  const int64_t classes = QVOP_Matrix_Size(dst, dims);
  if (classes <= 0) return -2;
  size_t elements = 1;
  for (int d = 0; d < dims; ++d) elements *= static_cast<size_t>(QVOP_Matrix_Size(src, d));
  if (QVOP_Matrix_Read(src) != 0 || QVOP_Matrix_Write(dst) != 0) return -1;
  const void* values = QVOP_Matrix_Ptr2(src, nullptr);
  void* out = QVOP_Matrix_Ptr2(dst, nullptr);
  if (values == nullptr || out == nullptr) return -1;
  Select(src_type, dst_type)(values, elements, classes, out);
  return 0;
}

}  // namespace onehot_plain

int32_t OneHot_c(IAlgUtils& /*self*/, void* const* src, int32_t num, void** dst) {
  int32_t result = 0;
  for (int32_t i = 0; i < num; ++i) {
    const int32_t status = onehot_plain::EncodePair(src[i], dst[i]);
    // A failed pair does not stop the later ones; the first non-zero status is what the caller
    // gets.
    if (status != 0 && result == 0) result = status;
  }
  return result;
}

}  // namespace algutils
