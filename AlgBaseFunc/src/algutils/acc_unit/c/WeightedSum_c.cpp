// Weighted sum of the plain unit (see WeightedSum_c.h).
#include "algutils/WeightedSum_c.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <new>

#include "alg_module_log.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/algutils_kernels.h"
#include "algutils/fma_clones.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {

namespace weighted_sum_plain {

const char kWeightedSumFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/WeightedSum_c";

constexpr int kMaxDims = 5;
constexpr uint32_t kMaxSources = 32;  // the public check's limit
constexpr uint32_t kGroup = 4;        // sources per pass after the first
constexpr uint32_t kScratchBytes = 1024;

// The call's working data, kept in the unit's scratch buffer.
struct Work {
  const uint8_t* src_origin[kMaxSources];
  int32_t src_steps[kMaxSources][kMaxDims];
  int32_t start[kMaxDims];
  int32_t length[kMaxDims];
  int32_t order[kMaxDims];  // dimensions by destination step, largest first
  int32_t dst_steps[kMaxDims];
};
static_assert(sizeof(Work) <= kScratchBytes, "the working data fits the scratch buffer");

// Elements are read and written through byte addresses: steps and caller
// memory need not keep floats aligned.
inline float Load(const uint8_t* at) {
  float value;
  memcpy(&value, at, sizeof(value));
  return value;
}
inline void Store(uint8_t* at, float value) { memcpy(at, &value, sizeof(value)); }

// One run of `count` consecutive elements of the first pass: a chain of G
// fused multiply-adds from 0, written to dst (its old value is never read).
template <uint32_t G>
inline __attribute__((always_inline)) void FirstRunOf(uint8_t* d, const uint8_t* const* s,
                                                      const float* w, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const size_t at = k * sizeof(float);
    float t = fmaf(Load(s[0] + at), w[0], 0.0f);
    if (G > 1) t = fmaf(Load(s[1] + at), w[1], t);
    if (G > 2) t = fmaf(Load(s[2] + at), w[2], t);
    if (G > 3) t = fmaf(Load(s[3] + at), w[3], t);
    Store(d + at, t);
  }
}

ALG_FMA_CLONES
void FirstRun(uint8_t* d, const uint8_t* const* s, const float* w, uint32_t g, size_t count) {
  switch (g) {
    case 1:
      FirstRunOf<1>(d, s, w, count);
      break;
    case 2:
      FirstRunOf<2>(d, s, w, count);
      break;
    case 3:
      FirstRunOf<3>(d, s, w, count);
      break;
    default:
      FirstRunOf<4>(d, s, w, count);
      break;
  }
}

// One run of a later pass: a chain of four from 0, added to dst.
ALG_FMA_CLONES
void AddRun(uint8_t* d, const uint8_t* const* s, const float* w, uint32_t, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const size_t at = k * sizeof(float);
    float t = fmaf(Load(s[0] + at), w[0], 0.0f);
    t = fmaf(Load(s[1] + at), w[1], t);
    t = fmaf(Load(s[2] + at), w[2], t);
    t = fmaf(Load(s[3] + at), w[3], t);
    Store(d + at, Load(d + at) + t);
  }
}

using RunFn = void (*)(uint8_t*, const uint8_t* const*, const float*, uint32_t, size_t);

// One pass of sources first .. first + count - 1 over the active region:
// the `outer` unmerged dimensions of the order as nested loops (largest
// step outermost), `inner` contiguous elements per run.
void Pass(const Work& work, int outer, size_t inner, uint8_t* dst_origin, uint32_t first,
          uint32_t count, const float* weights, RunFn run) {
  int32_t index[kMaxDims] = {};
  const uint8_t* sources[kGroup] = {};
  for (;;) {
    ptrdiff_t dst_offset = 0;
    for (int j = 0; j < outer; ++j)
      dst_offset += static_cast<ptrdiff_t>(index[j]) * work.dst_steps[work.order[j]];
    for (uint32_t i = 0; i < count; ++i) {
      ptrdiff_t offset = 0;
      for (int j = 0; j < outer; ++j)
        offset += static_cast<ptrdiff_t>(index[j]) * work.src_steps[first + i][work.order[j]];
      sources[i] = work.src_origin[first + i] + offset;
    }
    run(dst_origin + dst_offset, sources, weights + first, count, inner);
    int j = outer - 1;
    while (j >= 0 && ++index[j] == work.length[work.order[j]]) index[j--] = 0;
    if (j < 0) return;
  }
}

// Orders the dimensions by destination step, largest first; equal steps
// keep their order.
void SortByStep(Work& work, int dims) {
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int j = 0; j + 1 < dims; ++j) {
      if (work.dst_steps[work.order[j]] < work.dst_steps[work.order[j + 1]]) {
        const int32_t kept = work.order[j];
        work.order[j] = work.order[j + 1];
        work.order[j + 1] = kept;
        swapped = true;
      }
    }
  }
}

// Merges the innermost dimensions in which the destination and every
// source are contiguous; returns the number of outer dimensions left and
// the run length in elements.
int MergeInner(const Work& work, int dims, uint32_t num, size_t* inner) {
  size_t expected = sizeof(float);
  int outer = dims;
  while (outer > 0) {
    const int d = work.order[outer - 1];
    bool contiguous = static_cast<size_t>(work.dst_steps[d]) == expected;
    for (uint32_t i = 0; i < num && contiguous; ++i)
      contiguous = static_cast<size_t>(work.src_steps[i][d]) == expected;
    if (!contiguous) break;
    expected *= static_cast<size_t>(work.length[d]);
    --outer;
  }
  *inner = expected / sizeof(float);
  return outer;
}

}  // namespace weighted_sum_plain

int32_t WeightedSum_c(IAlgUtils& self, void* const* src, uint32_t src_num, void* dst,
                      const float* weights, const qvivs_alg_utils_weighted_sum_param_tag*) {
  using namespace weighted_sum_plain;
  if (src_num == 0 || src_num > kMaxSources) return -1;
  const int dims = QVOP_Matrix_Ndims(dst);
  if (dims < 1 || dims > kMaxDims) return -1;
  AlgUtilsACCUnit& unit = UnitOf(self);
  if (update_qvop_buffer(unit, kScratchBytes) != 0) return -1;
  void* scratch = unit.scratch_buffer();
  if (QVOP_Buffer_Discard(scratch) != 0 || QVOP_Buffer_ReadWrite(scratch) != 0) return -1;
  void* scratch_data = QVOP_Buffer_Ptr(scratch);
  if (scratch_data == nullptr) return -1;
  Work& work = *new (scratch_data) Work();
  const int* dst_steps = QVOP_Matrix_Steps(dst);
  bool empty = false;
  for (int d = 0; d < dims; ++d) {
    QVOP_Matrix_GetActiveRange(dst, d, &work.start[d], &work.length[d]);
    work.order[d] = d;
    work.dst_steps[d] = dst_steps[d];
    empty = empty || work.length[d] <= 0;
  }
  uint8_t* dst_origin = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, work.start));
  // Sources beyond the fourth are added to what dst already holds.
  const int declared = src_num <= kGroup ? QVOP_Matrix_Write(dst) : QVOP_Matrix_ReadWrite(dst);
  if (dst_origin == nullptr || declared != 0) return -1;
  SortByStep(work, dims);
  for (uint32_t i = 0; i < src_num; ++i) {
    work.src_origin[i] = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(src[i], work.start));
    const int* steps = QVOP_Matrix_Steps(src[i]);
    for (int d = 0; d < dims; ++d) work.src_steps[i][d] = steps[d];
    if (work.src_origin[i] == nullptr || QVOP_Matrix_Read(src[i]) != 0) return -1;
  }
  if (QVOP_Matrix_Type(src[0]) != QVOP_MATRIX_32F || QVOP_Matrix_Type(dst) != QVOP_MATRIX_32F) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kWeightedSumFile, "WeightedSum",
               "Data type not supported.\n");
    return -1;
  }
  if (empty) return 0;
  size_t inner = 0;
  const int outer = MergeInner(work, dims, src_num, &inner);
  const uint32_t first = (src_num - 1) % kGroup + 1;
  Pass(work, outer, inner, dst_origin, 0, first, weights, &FirstRun);
  for (uint32_t j = first; j < src_num; j += kGroup)
    Pass(work, outer, inner, dst_origin, j, kGroup, weights, &AddRun);
  return 0;
}

}  // namespace algutils
