// Approximate soft-max of the plain unit (see SoftMax_c.h).
#include "algutils/SoftMax_c.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/algutils_kernels.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {

namespace softmax_plain {

// Computes a soft-max over all dimensions from axis on taken together, for matrices of at most
// kMaxDims dimensions. Approximate_SoftMax_c sends each pair through RunPair, which gathers a
// block into the first half of the unit's scratch buffer, normalises it into the second half and
// scatters the result as floats. Walk serves both the gathering and the scattering, so both have
// to visit the elements in the same order.
constexpr int kMaxDims = 4;

// The dimensions from the axis on, walked in row-major order.
struct Block {
  int dims = 0;
  int sizes[kMaxDims] = {};
  ptrdiff_t src_steps[kMaxDims] = {};
  ptrdiff_t dst_steps[kMaxDims] = {};
};

// Visits every element of a block: visit(src byte offset, dst byte offset).
template <typename Visit>
void Walk(const Block& b, Visit&& visit) {
  int index[kMaxDims] = {};
  // Needs at least one dimension and no size of 0, because the body runs before an index is
  // compared with its size.
  const int last = b.dims - 1;
  for (;;) {
    ptrdiff_t s = 0, d = 0;
    for (int j = 0; j < last; ++j) {
      s += index[j] * b.src_steps[j];
      d += index[j] * b.dst_steps[j];
    }
    for (int x = 0; x < b.sizes[last]; ++x)
      visit(s + x * b.src_steps[last], d + x * b.dst_steps[last]);
    // Counts like an odometer: an index that reaches its size goes back to 0 and carries into the
    // one before. A carry past dimension 0 ends the walk, which for a single dimension happens at
    // once.
    int j = last - 1;
    while (j >= 0 && ++index[j] == b.sizes[j]) index[j--] = 0;
    if (j < 0) return;
  }
}

// Drops dimensions of size 1 (keeping at least one) so that the innermost
// loop runs along the last dimension that has more than one element.
Block Squeeze(const Block& b) {
  // Sizes {1, 3, 1} become {3}; leaving out an index that is always 0 changes no offset.
  Block out;
  for (int j = 0; j < b.dims; ++j) {
    if (b.sizes[j] == 1) continue;
    out.sizes[out.dims] = b.sizes[j];
    out.src_steps[out.dims] = b.src_steps[j];
    out.dst_steps[out.dims] = b.dst_steps[j];
    ++out.dims;
  }
  if (out.dims == 0) {
    out.dims = 1;
    out.sizes[0] = 1;
  }
  return out;
}

template <int32_t mode>
inline float Exp(float d) {
  if (mode == QVIVS_ALG_UTILS_SOFTMAX_APPRO_N256) {
    // Below -256 the base would turn negative and the even power would grow again: without this
    // cut -512 would give 1.
    if (d <= -128.0f) return 0.0f;
    float t = fmaf(d, 0.00390625f, 1.0f);
    for (int k = 0; k < 8; ++k) t *= t;
    return t;
  }
  if (mode == QVIVS_ALG_UTILS_SOFTMAX_APPRO_POW2) {
    // NaN takes this branch too: its conversion to an integer is undefined.
    if (!(d > -64.0f)) return 0.0f;
    // Builds the bit pattern of a float: the factor 2^23 moves the whole part into the exponent
    // field and the fraction into the mantissa. d of 0 gives about 0.971, not 1; NormaliseIn
    // divides by the sum of such values.
    const float u = fmaf(d, 1.442695f, 126.94202f) * 8388608.0f;
    const uint32_t bits = static_cast<uint32_t>(u);
    float e;
    memcpy(&e, &bits, 4);
    return e;
  }
  return expf(d);
}

// One block; the mode is a template argument so that the exponential is
// inlined into the loop.
template <int32_t mode>
void NormaliseIn(const float* inputs, float* results, size_t length) {
  // Subtracting the maximum keeps the exponents of finite inputs at 0 or below; expf(1000) would
  // overflow to infinity.
  float top = inputs[0];
  for (size_t k = 1; k < length; ++k)
    if (inputs[k] > top) top = inputs[k];
  float sum = 0.0f;
  for (size_t k = 0; k < length; ++k) {
    results[k] = Exp<mode>(inputs[k] - top);
    sum += results[k];
  }
  const float reciprocal = 1.0f / sum;
  for (size_t k = 0; k < length; ++k) results[k] = reciprocal * results[k];
}

// One element gives 1, whatever its value. A mode that is neither approximation falls back to
// expf, as in SoftMaxExp_c.
void Normalise(const float* inputs, float* results, size_t length, int32_t mode) {
  if (length == 1) {
    results[0] = 1.0f;
    return;
  }
  if (mode == QVIVS_ALG_UTILS_SOFTMAX_APPRO_N256)
    NormaliseIn<QVIVS_ALG_UTILS_SOFTMAX_APPRO_N256>(inputs, results, length);
  else if (mode == QVIVS_ALG_UTILS_SOFTMAX_APPRO_POW2)
    NormaliseIn<QVIVS_ALG_UTILS_SOFTMAX_APPRO_POW2>(inputs, results, length);
  else
    NormaliseIn<QVIVS_ALG_UTILS_SOFTMAX_EXACT_EXPF>(inputs, results, length);
}

// Returns -3 for a source type other than the two accepted and -1 when buffer or matrix access
// fails. dst is addressed with the sizes of src. A 2x3x4 matrix with axis 1 makes 2 blocks of 12
// elements, each normalised on its own.
int32_t RunPair(AlgUtilsACCUnit& unit, void* src, void* dst, int axis, int32_t mode) {
  const int src_type = QVOP_Matrix_Type(src);
  if (src_type != QVOP_MATRIX_32F && src_type != QVOP_MATRIX_32S_Q12) return -3;
  const int dims = QVOP_Matrix_Ndims(src);
  const int* sizes = QVOP_Matrix_Sizes(src);
  const int* src_steps = QVOP_Matrix_Steps(src);
  const int* dst_steps = QVOP_Matrix_Steps(dst);
  Block block;
  size_t blocks = 1, length = 1;
  for (int j = 0; j < dims; ++j) {
    if (j < axis) {
      blocks *= static_cast<size_t>(sizes[j]);
      continue;
    }
    length *= static_cast<size_t>(sizes[j]);
    block.sizes[block.dims] = sizes[j];
    block.src_steps[block.dims] = src_steps[j];
    block.dst_steps[block.dims] = dst_steps[j];
    ++block.dims;
  }
  block = Squeeze(block);
  // Each element needs 8 bytes, one float for the input and one for the result. The size is
  // compared before the cast, which could otherwise cut it short.
  if (length * 8 > UINT32_MAX || update_qvop_buffer(unit, static_cast<uint32_t>(length * 8)) != 0)
    return -1;
  void* scratch = unit.scratch_buffer();
  if (QVOP_Buffer_Discard(scratch) != 0 || QVOP_Buffer_ReadWrite(scratch) != 0) return -1;
  float* inputs = static_cast<float*>(QVOP_Buffer_Ptr(scratch));
  if (QVOP_Matrix_Read(src) != 0 || QVOP_Matrix_Write(dst) != 0) return -1;
  const uint8_t* src_base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(src, nullptr));
  uint8_t* dst_base = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, nullptr));
  if (inputs == nullptr || src_base == nullptr || dst_base == nullptr) return -1;
  float* results = inputs + length;
  const bool fixed = src_type == QVOP_MATRIX_32S_Q12;
  int lead[kMaxDims] = {};
  for (size_t n = 0; n < blocks; ++n) {
    ptrdiff_t src_offset = 0, dst_offset = 0;
    for (int j = 0; j < axis; ++j) {
      src_offset += lead[j] * static_cast<ptrdiff_t>(src_steps[j]);
      dst_offset += lead[j] * static_cast<ptrdiff_t>(dst_steps[j]);
    }
    const uint8_t* from = src_base + src_offset;
    size_t k = 0;
    Walk(block, [&](ptrdiff_t s, ptrdiff_t) {
      if (fixed) {
        int32_t q;
        memcpy(&q, from + s, 4);
        // The factor is 1 / 4096, so 6144 becomes 1.5.
        inputs[k++] = static_cast<float>(q) * 0.000244140625f;
      } else {
        memcpy(&inputs[k++], from + s, 4);
      }
    });
    Normalise(inputs, results, length, mode);
    uint8_t* to = dst_base + dst_offset;
    k = 0;
    Walk(block, [&](ptrdiff_t, ptrdiff_t d) { memcpy(to + d, &results[k++], 4); });
    int j = axis - 1;
    while (j >= 0 && ++lead[j] == sizes[j]) lead[j--] = 0;
  }
  return 0;
}

}  // namespace softmax_plain

float SoftMaxExp_c(float d, int32_t mode) {
  using namespace softmax_plain;
  if (mode == QVIVS_ALG_UTILS_SOFTMAX_APPRO_N256) return Exp<QVIVS_ALG_UTILS_SOFTMAX_APPRO_N256>(d);
  if (mode == QVIVS_ALG_UTILS_SOFTMAX_APPRO_POW2) return Exp<QVIVS_ALG_UTILS_SOFTMAX_APPRO_POW2>(d);
  return Exp<QVIVS_ALG_UTILS_SOFTMAX_EXACT_EXPF>(d);
}

int32_t Approximate_SoftMax_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                              int32_t axis, int32_t mode) {
  AlgUtilsACCUnit& unit = UnitOf(self);
  int32_t result = 0;
  for (uint32_t i = 0; i < num; ++i) {
    const int32_t status = softmax_plain::RunPair(unit, src[i], dst[i], axis, mode);
    // A failed pair does not stop the others. The first failure is kept, but -3 replaces it: -1
    // followed by -3 returns -3.
    if (status == -3 || (status != 0 && result == 0)) result = status;
  }
  return result;
}

}  // namespace algutils
