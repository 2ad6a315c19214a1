// Arg-max of the NEON unit (see ArgMax_arm.h).
#include "algutils/ArgMax_arm.h"

#include "alg_module_log.h"
#include "qv_neon.h"
#include "qvop_matrix.h"

namespace algutils {

namespace argmax_arm {

// Finds, for float matrices, the position of the largest value along one axis and writes it as an
// 8-bit or 32-bit index. ArgMax_arm takes a list of pairs through ReducePair twice, first only to
// collect refusals, then to compute. ReducePair works out the shape and hands over by destination
// type to IntoBytes or IntoWords, which check the memory layout and call one of the three
// argmax_fp32 routines. Those work on four floats at a time, either down columns or along rows. A
// nonzero status stops the list and goes back to the caller.
const char kArgMaxArmFile[] = "AlgBaseFunc/src/algutils/acc_unit/arm/ArgMax_arm";

// Four positions: the running maxima start at the first element along the
// axis (index 0); only a strictly larger value replaces one, so the first
// of equal maxima stays and NaN neither wins nor is replaced.
inline uint32x4_t ColumnOfFour(const float* at, int32_t stride, int32_t count) {
  // Each lane is a separate column, so four independent searches run side by side.
  float32x4_t best = vld1q_f32(at);
  uint32x4_t index = vdupq_n_u32(0);
  for (int32_t k = 1; k < count; ++k) {
    const float32x4_t v = vld1q_f32(at + static_cast<ptrdiff_t>(k) * stride);
    // The comparison sets a lane to all ones or all zeros, and the same mask selects value and
    // index, which keeps the two in step.
    const uint32x4_t greater = vcgtq_f32(v, best);
    best = vbslq_f32(greater, v, best);
    index = vbslq_u32(greater, vdupq_n_u32(static_cast<uint32_t>(k)), index);
  }
  return index;
}

// The matrix's elements lie in row-major order from dimension `first` on
// (dimensions of size 1 may have any step).
bool DenseFrom(void* matrix, int first) {
  const int dims = QVOP_Matrix_Ndims(matrix);
  const int* sizes = QVOP_Matrix_Sizes(matrix);
  const int* steps = QVOP_Matrix_Steps(matrix);
  if (sizes == nullptr || steps == nullptr) return false;
  // Walks from the innermost dimension outward, growing the expected byte step. For floats of
  // 2x3x8 that is 4, then 32, then 96. With `first` at 1 the step of dimension 0 goes unchecked,
  // so a caller must walk that dimension by its real step.
  ptrdiff_t expected = QVOP_Matrix_ElementSize(matrix);
  for (int j = dims - 1; j >= first; --j) {
    if (sizes[j] > 1 && steps[j] != expected) return false;
    expected *= sizes[j];
  }
  return true;
}

int32_t Refuse(const char* function, const char* format, int value) {
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kArgMaxArmFile, function, format, value);
  return -1;
}

// The widths the three routines take; each refuses (logged) before it
// writes anything.
int32_t CheckBytesWidth(int32_t size_in) {
  // A width of 0 passes too; the routine's loop then runs no turn.
  if (size_in % 8 == 0) return 0;
  return Refuse("argmax_fp32_u8_opt",
                "error src size_in %d is not a multiple of 8 has not arm opt\n", size_in);
}
int32_t CheckWordsWidth(int32_t size_in) {
  if (size_in % 4 == 0) return 0;
  return Refuse("argmax_fp32_s32_opt",
                "error src size_in %d is not a multiple of 4 has not arm opt\n", size_in);
}
int32_t CheckRowLength(int32_t count) {
  if (count % 4 == 0) return 0;
  return Refuse("argmax_fp32_s32_opt_axis",
                "error src size %d is not a multiple of 8 has not arm opt\n", count);
}

// Filled by ReducePair from the source matrix; `sizes` points at the array the matrix call
// returned, not at a copy.
struct Shape {
  int dims = 0;
  const int* sizes = nullptr;
  int axis = 0;
  int32_t count = 0;
  int32_t inner = 0;   // every size but the axis's, multiplied
  bool ahead = false;  // a dimension above 1 before the axis
};

// With `run` clear, only the refusals (logged as the routines log them):
// nothing is written.
int32_t IntoBytes(void* src, void* dst, const Shape& s, const float* from, uint8_t* to, bool run) {
  if (s.axis == s.dims - 1) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kArgMaxArmFile, "argmax_st_dt",
               "error param not support arm opt\n");
    return -1;
  }
  // The last axis is already turned away, so at least one dimension follows the axis here. Each
  // slice of dimension 0 is reduced on its own: 2x3x8 on axis 1 has inner 16, giving two calls of
  // width 16 / 2 = 8 and count 3.
  if (s.axis == 1 && s.sizes[0] != 1) {
    const ptrdiff_t src_step = QVOP_Matrix_Stepi(src, 0);
    // The source pointer moves in floats, so its byte step must divide by 4; the destination holds
    // bytes and its step is used as it is.
    if (!DenseFrom(src, 1) || !DenseFrom(dst, 1) || src_step % 4 != 0) return -1;
    if (!run) return CheckBytesWidth(s.inner / s.sizes[0]);
    for (int32_t o = 0; o < s.sizes[0]; ++o) {
      const int32_t status = argmax_fp32_u8_opt(from, to, s.inner / s.sizes[0], s.count, o,
                                                src_step / 4, QVOP_Matrix_Stepi(dst, 0));
      if (status != 0) return status;
    }
    return 0;
  }
  // The routine takes the width as the distance between neighbours along the axis. That holds only
  // when no dimension above 1 comes before it: in 2x3x8 on axis 1 neighbours are 8 floats apart,
  // while inner is 16.
  if (s.ahead || !DenseFrom(src, 0) || !DenseFrom(dst, 0)) return -1;
  if (!run) return CheckBytesWidth(s.inner);
  return argmax_fp32_u8_opt(from, to, s.inner, s.count, 0, 0, 0);
}

int32_t IntoWords(void* src, void* dst, const Shape& s, const float* from, int32_t* to, bool run) {
  if (s.axis != s.dims - 1) {
    if (s.ahead || !DenseFrom(src, 0) || !DenseFrom(dst, 0)) return -1;
    if (!run) return CheckWordsWidth(s.inner);
    return argmax_fp32_s32_opt(from, to, s.inner, s.count);
  }
  // A single dimension is one row with one result, so no outer step is needed.
  if (!run && s.dims == 1) return CheckRowLength(s.count);
  if (s.dims == 1) return argmax_fp32_s32_opt_axis(from, to, 1, s.count);
  // Whole rows: dimension 0 by its steps, the rows of each slice in order.
  const ptrdiff_t src_step = QVOP_Matrix_Stepi(src, 0);
  const ptrdiff_t dst_step = QVOP_Matrix_Stepi(dst, 0);
  // Dimension 0 may be padded, since the loop below advances by its steps; both element types are
  // 4 bytes wide, hence the two divisibility tests.
  if (!DenseFrom(src, 1) || !DenseFrom(dst, 1) || src_step % 4 != 0 || dst_step % 4 != 0) return -1;
  if (!run) return CheckRowLength(s.count);
  // For 2x3x8 on axis 2, inner is 6, so each of the two slices has 3 rows of 8 floats.
  const int32_t rows = s.inner / s.sizes[0];
  for (int32_t o = 0; o < s.sizes[0]; ++o) {
    const int32_t status =
        argmax_fp32_s32_opt_axis(from + o * (src_step / 4), to + o * (dst_step / 4), rows, s.count);
    if (status != 0) return status;
  }
  return 0;
}

// One pair; with `run` clear it is declared and looked at, refusals logged,
// nothing written.
int32_t ReducePair(void* src, void* dst, uint32_t axis, bool run) {
  if (QVOP_Matrix_Read(src) != 0 || QVOP_Matrix_Write(dst) != 0) return -1;
  const int src_type = QVOP_Matrix_Type(src);
  if (src_type != QVOP_MATRIX_32F) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kArgMaxArmFile, "ArgMax",
               "src_data_type = %d is not supported.\n", src_type);
    // An unsupported element type gives -3, which sets it apart from the -1 of the other refusals.
    return -3;
  }
  const int dst_type = QVOP_Matrix_Type(dst);
  if (dst_type != QVOP_MATRIX_8U && dst_type != QVOP_MATRIX_32S) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kArgMaxArmFile, "argmax_st_dp",
               "dst_data_type = %d is not supported.\n", dst_type);
    return -3;
  }
  Shape s;
  s.dims = QVOP_Matrix_Ndims(src);
  s.sizes = QVOP_Matrix_Sizes(src);
  s.axis = static_cast<int>(axis);
  if (s.sizes == nullptr || s.axis >= s.dims) return -1;
  s.count = s.sizes[s.axis];
  s.inner = 1;
  // 2x3x8 on axis 1 gives inner 16 and `ahead` set; 1x3x8 gives inner 8 and `ahead` clear.
  for (int j = 0; j < s.dims; ++j) {
    if (j == s.axis) continue;
    s.inner *= s.sizes[j];
    if (j < s.axis && s.sizes[j] > 1) s.ahead = true;
  }
  const auto* from = static_cast<const float*>(QVOP_Matrix_Ptr2(src, nullptr));
  void* to = QVOP_Matrix_Ptr2(dst, nullptr);
  if (from == nullptr || to == nullptr) return -1;
  if (dst_type == QVOP_MATRIX_8U)
    return IntoBytes(src, dst, s, from, static_cast<uint8_t*>(to), run);
  return IntoWords(src, dst, s, from, static_cast<int32_t*>(to), run);
}

}  // namespace argmax_arm

int32_t argmax_fp32_u8_opt(const float* src, uint8_t* dst, int32_t size_in, int32_t count,
                           int32_t outer, ptrdiff_t src_outer_step, ptrdiff_t dst_outer_step) {
  const int32_t refused = argmax_arm::CheckBytesWidth(size_in);
  if (refused != 0) return refused;
  src += outer * src_outer_step;
  dst += outer * dst_outer_step;
  // The width check above leaves no remainder, so eight columns at a time cover the row exactly.
  for (int32_t j = 0; j < size_in; j += 8) {
    const uint32x4_t low = argmax_arm::ColumnOfFour(src + j, size_in, count);
    const uint32x4_t high = argmax_arm::ColumnOfFour(src + j + 4, size_in, count);
    // Indexes stay below 255: two narrowings keep them whole.
    vst1_u8(dst + j, vmovn_u16(vcombine_u16(vmovn_u32(low), vmovn_u32(high))));
  }
  return 0;
}

int32_t argmax_fp32_s32_opt(const float* src, int32_t* dst, int32_t size_in, int32_t count) {
  const int32_t refused = argmax_arm::CheckWordsWidth(size_in);
  if (refused != 0) return refused;
  for (int32_t j = 0; j < size_in; j += 4)
    vst1q_s32(dst + j, vreinterpretq_s32_u32(argmax_arm::ColumnOfFour(src + j, size_in, count)));
  return 0;
}

int32_t argmax_fp32_s32_opt_axis(const float* src, int32_t* dst, int32_t rows, int32_t count) {
  const int32_t refused = argmax_arm::CheckRowLength(count);
  if (refused != 0) return refused;
  const uint32x4_t step = vdupq_n_u32(4);
  // Lane n starts at position n and moves on by 4, so it sees positions n, n + 4, n + 8 and so on.
  const uint32_t first[4] = {0, 1, 2, 3};
  for (int32_t r = 0; r < rows; ++r) {
    const float* row = src + static_cast<ptrdiff_t>(r) * count;
    float32x4_t best = vld1q_f32(row);
    uint32x4_t index = vld1q_u32(first);
    uint32x4_t at = index;
    for (int32_t k = 4; k < count; k += 4) {
      at = vaddq_u32(at, step);
      const float32x4_t v = vld1q_f32(row + k);
      const uint32x4_t greater = vcgtq_f32(v, best);
      best = vbslq_f32(greater, v, best);
      index = vbslq_u32(greater, at, index);
    }
    float m[4];
    uint32_t i[4];
    vst1q_f32(m, best);
    vst1q_u32(i, index);
    // Joins the four lane maxima. The row 1 9 3 4 8 2 7 5 leaves maxima 8 9 7 5 at indexes 4 1 6
    // 3, so the top is 9 and the result 1.
    float top = m[0] < m[1] ? m[1] : m[0];
    top = top < m[2] ? m[2] : top;
    top = top < m[3] ? m[3] : top;
    // Lanes are tested from the last down, so on a tie between lanes the higher lane supplies the
    // index: 5 1 1 5 gives 3. A NaN at position 0 equals nothing and falls through to index 0.
    const uint32_t winner = m[3] == top ? i[3] : m[2] == top ? i[2] : m[1] == top ? i[1] : i[0];
    dst[r] = static_cast<int32_t>(winner);
  }
  return 0;
}

int32_t ArgMax_arm(IAlgUtils& /*self*/, void* const* src, uint32_t num, void** dst, uint32_t axis) {
  // Every pair is looked at before any is written: a declined list goes
  // whole to the next unit.
  for (uint32_t i = 0; i < num; ++i) {
    const int32_t refused = argmax_arm::ReducePair(src[i], dst[i], axis, false);
    if (refused != 0) return refused;
  }
  for (uint32_t i = 0; i < num; ++i) {
    // Nothing is kept from the first pass, so this call declares access and works out the shape
    // again before computing.
    const int32_t status = argmax_arm::ReducePair(src[i], dst[i], axis, true);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace algutils
