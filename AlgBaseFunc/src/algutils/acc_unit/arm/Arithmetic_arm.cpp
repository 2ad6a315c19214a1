// Element-wise arithmetic of the NEON unit (see Arithmetic_arm.h).
#include "algutils/Arithmetic_arm.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <cstdint>
#include <limits>
#include <type_traits>

#include "qv_neon.h"
#include "qvop_matrix.h"

namespace algutils {

namespace arith_arm {

// ---- Scalar rules (leftover columns) ----------------------------------------

template <typename T>
inline T SaturateTo(int64_t value) {
  if (value < std::numeric_limits<T>::lowest()) return std::numeric_limits<T>::lowest();
  if (value > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// What the vector conversion does: toward zero, saturated at the 32-bit
// ends, NaN 0; then narrowed with saturation.
template <typename T>
inline T FromFloat(float v) {
  int32_t whole = 0;
  if (v != v)
    whole = 0;
  else if (v >= 2147483648.0f)
    whole = std::numeric_limits<int32_t>::max();
  else if (v < -2147483648.0f)
    whole = std::numeric_limits<int32_t>::min();
  else
    whole = static_cast<int32_t>(v);
  return SaturateTo<T>(whole);
}

template <typename T>
struct ScalarOps {
  static T Add(T a, T b) { return SaturateTo<T>(static_cast<int64_t>(a) + b); }
  static T Subtract(T a, T b) { return SaturateTo<T>(static_cast<int64_t>(a) - b); }
  // Signed differences beyond the positive range saturate rather than wrap.
  static T AbsDiff(T a, T b) {
    const int64_t difference = static_cast<int64_t>(a) - b;
    return SaturateTo<T>(difference < 0 ? -difference : difference);
  }
  // The second product rounded, then one rounding for alpha x a plus it.
  static T Weighted(T a, T b, float alpha, float beta) {
    return FromFloat<T>(fmaf(alpha, static_cast<float>(a), static_cast<float>(b) * beta));
  }
  static T And(T a, T b) { return static_cast<T>(a & b); }
  static T Or(T a, T b) { return static_cast<T>(a | b); }
};

// ---- Vector steps of 128 bits --------------------------------------------------

template <typename T>
struct VectorOps;

// Unsigned magnitudes of signed differences are exact in the element width;
// capping them at the signed maximum is the saturation.
template <>
struct VectorOps<uint8_t> {
  using V = uint8x16_t;
  static constexpr int kLanes = 16;
  static V Load(const uint8_t* p) { return vld1q_u8(p); }
  static void Store(uint8_t* p, V v) { vst1q_u8(p, v); }
  static V Add(V a, V b) { return vqaddq_u8(a, b); }
  static V Subtract(V a, V b) { return vqsubq_u8(a, b); }
  static V AbsDiff(V a, V b) { return vabdq_u8(a, b); }
  static V And(V a, V b) { return vandq_u8(a, b); }
  static V Or(V a, V b) { return vorrq_u8(a, b); }
};
template <>
struct VectorOps<int8_t> {
  using V = int8x16_t;
  static constexpr int kLanes = 16;
  static V Load(const int8_t* p) { return vld1q_s8(p); }
  static void Store(int8_t* p, V v) { vst1q_s8(p, v); }
  static V Add(V a, V b) { return vqaddq_s8(a, b); }
  static V Subtract(V a, V b) { return vqsubq_s8(a, b); }
  static V AbsDiff(V a, V b) {
    const uint8x16_t magnitude = vreinterpretq_u8_s8(vabdq_s8(a, b));
    return vreinterpretq_s8_u8(vminq_u8(magnitude, vdupq_n_u8(127)));
  }
  static V And(V a, V b) { return vandq_s8(a, b); }
  static V Or(V a, V b) { return vorrq_s8(a, b); }
};
template <>
struct VectorOps<uint16_t> {
  using V = uint16x8_t;
  static constexpr int kLanes = 8;
  static V Load(const uint16_t* p) { return vld1q_u16(p); }
  static void Store(uint16_t* p, V v) { vst1q_u16(p, v); }
  static V Add(V a, V b) { return vqaddq_u16(a, b); }
  static V Subtract(V a, V b) { return vqsubq_u16(a, b); }
  static V AbsDiff(V a, V b) { return vabdq_u16(a, b); }
  static V And(V a, V b) { return vandq_u16(a, b); }
  static V Or(V a, V b) { return vorrq_u16(a, b); }
};
template <>
struct VectorOps<int16_t> {
  using V = int16x8_t;
  static constexpr int kLanes = 8;
  static V Load(const int16_t* p) { return vld1q_s16(p); }
  static void Store(int16_t* p, V v) { vst1q_s16(p, v); }
  static V Add(V a, V b) { return vqaddq_s16(a, b); }
  static V Subtract(V a, V b) { return vqsubq_s16(a, b); }
  static V AbsDiff(V a, V b) {
    const uint16x8_t magnitude = vreinterpretq_u16_s16(vabdq_s16(a, b));
    return vreinterpretq_s16_u16(vminq_u16(magnitude, vdupq_n_u16(32767)));
  }
  static V And(V a, V b) { return vandq_s16(a, b); }
  static V Or(V a, V b) { return vorrq_s16(a, b); }
};
template <>
struct VectorOps<int32_t> {
  using V = int32x4_t;
  static constexpr int kLanes = 4;
  static V Load(const int32_t* p) { return vld1q_s32(p); }
  static void Store(int32_t* p, V v) { vst1q_s32(p, v); }
  static V Add(V a, V b) { return vqaddq_s32(a, b); }
  static V Subtract(V a, V b) { return vqsubq_s32(a, b); }
  static V AbsDiff(V a, V b) {
    const uint32x4_t magnitude = vreinterpretq_u32_s32(vabdq_s32(a, b));
    return vreinterpretq_s32_u32(vminq_u32(magnitude, vdupq_n_u32(0x7FFFFFFFu)));
  }
  static V And(V a, V b) { return vandq_s32(a, b); }
  static V Or(V a, V b) { return vorrq_s32(a, b); }
};

// ---- Weighted sum: eight elements per step for every type ------------------------

struct Floats8 {
  float32x4_t lo;
  float32x4_t hi;
};

// Widened 8- and 16-bit unsigned values fit the signed conversion, which
// SIMDe maps onto one instruction where its unsigned one loops.
inline float32x4_t ToFloats(uint32x4_t v) { return vcvtq_f32_s32(vreinterpretq_s32_u32(v)); }

inline Floats8 LoadFloats8(const uint8_t* p) {
  const uint16x8_t wide = vmovl_u8(vld1_u8(p));
  return {ToFloats(vmovl_u16(vget_low_u16(wide))), ToFloats(vmovl_u16(vget_high_u16(wide)))};
}
inline Floats8 LoadFloats8(const int8_t* p) {
  const int16x8_t wide = vmovl_s8(vld1_s8(p));
  return {vcvtq_f32_s32(vmovl_s16(vget_low_s16(wide))),
          vcvtq_f32_s32(vmovl_s16(vget_high_s16(wide)))};
}
inline Floats8 LoadFloats8(const uint16_t* p) {
  const uint16x8_t v = vld1q_u16(p);
  return {ToFloats(vmovl_u16(vget_low_u16(v))), ToFloats(vmovl_u16(vget_high_u16(v)))};
}
inline Floats8 LoadFloats8(const int16_t* p) {
  const int16x8_t v = vld1q_s16(p);
  return {vcvtq_f32_s32(vmovl_s16(vget_low_s16(v))), vcvtq_f32_s32(vmovl_s16(vget_high_s16(v)))};
}
inline Floats8 LoadFloats8(const int32_t* p) {
  return {vcvtq_f32_s32(vld1q_s32(p)), vcvtq_f32_s32(vld1q_s32(p + 4))};
}

// Truncated toward zero and saturated into the element type.
inline void StoreFloats8(uint8_t* p, const Floats8& v) {
  const int16x8_t narrow =
      vcombine_s16(vqmovn_s32(vcvtq_s32_f32(v.lo)), vqmovn_s32(vcvtq_s32_f32(v.hi)));
  vst1_u8(p, vqmovun_s16(narrow));
}
inline void StoreFloats8(int8_t* p, const Floats8& v) {
  const int16x8_t narrow =
      vcombine_s16(vqmovn_s32(vcvtq_s32_f32(v.lo)), vqmovn_s32(vcvtq_s32_f32(v.hi)));
  vst1_s8(p, vqmovn_s16(narrow));
}
inline void StoreFloats8(uint16_t* p, const Floats8& v) {
  vst1q_u16(p, vcombine_u16(vqmovun_s32(vcvtq_s32_f32(v.lo)), vqmovun_s32(vcvtq_s32_f32(v.hi))));
}
inline void StoreFloats8(int16_t* p, const Floats8& v) {
  vst1q_s16(p, vcombine_s16(vqmovn_s32(vcvtq_s32_f32(v.lo)), vqmovn_s32(vcvtq_s32_f32(v.hi))));
}
inline void StoreFloats8(int32_t* p, const Floats8& v) {
  vst1q_s32(p, vcvtq_s32_f32(v.lo));
  vst1q_s32(p + 4, vcvtq_s32_f32(v.hi));
}

// alpha x a + beta x b on four lanes. 8-bit elements: both products and the
// sum rounded; wider ones: the second product rounded, then fused.
template <typename T>
inline float32x4_t Weighted4(float32x4_t a, float32x4_t b, float alpha, float beta) {
  if constexpr (sizeof(T) == 1)
    return vaddq_f32(vmulq_n_f32(a, alpha), vmulq_n_f32(b, beta));
  else
    return qv_vfmaq_f32(vmulq_n_f32(b, beta), a, vdupq_n_f32(alpha));
}

// ---- Rows -------------------------------------------------------------------------

// A 2-D matrix as the kernel walks it: element (0, 0) and the row step.
struct Plane {
  uint8_t* data = nullptr;
  ptrdiff_t row_step = 0;
};

struct Job {
  Plane src1;
  Plane src2;
  Plane dst;
  int rows = 0;
  int cols = 0;
};

// `vector` on whole steps of `lanes` elements, `scalar` on the rest.
template <typename T, int lanes, typename Vector, typename Scalar>
void RunRows(const Job& job, const Vector& vector, const Scalar& scalar) {
  for (int r = 0; r < job.rows; ++r) {
    const T* a = reinterpret_cast<const T*>(job.src1.data + r * job.src1.row_step);
    const T* b = reinterpret_cast<const T*>(job.src2.data + r * job.src2.row_step);
    T* d = reinterpret_cast<T*>(job.dst.data + r * job.dst.row_step);
    int c = 0;
    for (; c + lanes <= job.cols; c += lanes) vector(a + c, b + c, d + c);
    for (; c < job.cols; ++c) d[c] = scalar(a[c], b[c]);
  }
}

template <typename T>
void RunMode(const Job& job, int32_t mode, float alpha, float beta) {
  using Vec = VectorOps<T>;
  using Sca = ScalarOps<T>;
  constexpr int kLanes = Vec::kLanes;
  switch (mode) {
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD:
      RunRows<T, kLanes>(
          job,
          [](const T* a, const T* b, T* d) { Vec::Store(d, Vec::Add(Vec::Load(a), Vec::Load(b))); },
          &Sca::Add);
      break;
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_SUBTRACT:
      RunRows<T, kLanes>(
          job,
          [](const T* a, const T* b, T* d) {
            Vec::Store(d, Vec::Subtract(Vec::Load(a), Vec::Load(b)));
          },
          &Sca::Subtract);
      break;
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABSDIFF:
      RunRows<T, kLanes>(
          job,
          [](const T* a, const T* b, T* d) {
            Vec::Store(d, Vec::AbsDiff(Vec::Load(a), Vec::Load(b)));
          },
          &Sca::AbsDiff);
      break;
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITAND:
      RunRows<T, kLanes>(
          job,
          [](const T* a, const T* b, T* d) { Vec::Store(d, Vec::And(Vec::Load(a), Vec::Load(b))); },
          &Sca::And);
      break;
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITOR:
      RunRows<T, kLanes>(
          job,
          [](const T* a, const T* b, T* d) { Vec::Store(d, Vec::Or(Vec::Load(a), Vec::Load(b))); },
          &Sca::Or);
      break;
    default:  // the weighted sum; the caller passes only the served modes
      RunRows<T, 8>(
          job,
          [alpha, beta](const T* a, const T* b, T* d) {
            const Floats8 x = LoadFloats8(a);
            const Floats8 y = LoadFloats8(b);
            StoreFloats8(
                d, {Weighted4<T>(x.lo, y.lo, alpha, beta), Weighted4<T>(x.hi, y.hi, alpha, beta)});
          },
          [alpha, beta](T a, T b) { return Sca::Weighted(a, b, alpha, beta); });
      break;
  }
}

bool ServedMode(int32_t mode) {
  switch (mode) {
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADD:
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_ADDWEIGHTED:
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_SUBTRACT:
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABSDIFF:
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITAND:
    case QVIVS_ALG_UTILS_ARITHMETIC_MODE_BITOR:
      return true;
    default:
      return false;
  }
}

// The bytes a matrix's elements span, first to last.
struct Extent {
  uintptr_t first = 0;
  uintptr_t end = 0;
};

// Whether the vector steps can walk the matrix: dense columns, rows and
// start on the element's alignment. Fills its plane and extent.
bool Walkable(void* matrix, int element, int rows, int cols, Plane* plane, Extent* extent) {
  plane->data = static_cast<uint8_t*>(QVOP_Matrix_Ptr(matrix, 0, 0));
  plane->row_step = QVOP_Matrix_Stepi(matrix, 0);
  if (plane->data == nullptr || QVOP_Matrix_Stepi(matrix, 1) != element) return false;
  if (reinterpret_cast<uintptr_t>(plane->data) % static_cast<uintptr_t>(element) != 0 ||
      plane->row_step % element != 0)
    return false;
  const ptrdiff_t last_row = static_cast<ptrdiff_t>(rows - 1) * plane->row_step;
  const uintptr_t start = reinterpret_cast<uintptr_t>(plane->data);
  extent->first = last_row < 0 ? start - static_cast<uintptr_t>(-last_row) : start;
  extent->end = (last_row < 0 ? start : start + static_cast<uintptr_t>(last_row)) +
                static_cast<uintptr_t>(cols) * static_cast<uintptr_t>(element);
  return true;
}

// A destination over a source must be that source element for element:
// anything else would read elements the vector steps already wrote.
bool SafeOverlap(const Plane& dst, const Extent& dst_extent, const Plane& src,
                 const Extent& src_extent) {
  const bool apart = dst_extent.end <= src_extent.first || src_extent.end <= dst_extent.first;
  return apart || (dst.data == src.data && dst.row_step == src.row_step);
}

// The access declarations of a triple; the first failure's code, else 0.
int32_t DeclareTriple(void* src1, void* src2, void* dst) {
  const int read1 = QVOP_Matrix_Read(src1);
  if (read1 != 0) return read1;
  const int read2 = QVOP_Matrix_Read(src2);
  if (read2 != 0) return read2;
  return QVOP_Matrix_Write(dst);
}

// Describes the triple as the vector steps walk it; false when they cannot
// (type, layout or overlap). Reads and writes no element.
bool DescribeTriple(void* src1, void* src2, void* dst, Job* job) {
  const int code = QVOP_Matrix_Type(src1);
  if (code < QVOP_MATRIX_8U || code > QVOP_MATRIX_32S) return false;
  job->rows = QVOP_Matrix_Rows(src1);
  job->cols = QVOP_Matrix_Cols(src1);
  if (job->rows <= 0 || job->cols <= 0) return true;
  const int element = QVOP_Matrix_ElementSize(src1);
  Extent first, second, out;
  if (!Walkable(src1, element, job->rows, job->cols, &job->src1, &first) ||
      !Walkable(src2, element, job->rows, job->cols, &job->src2, &second) ||
      !Walkable(dst, element, job->rows, job->cols, &job->dst, &out))
    return false;
  return SafeOverlap(job->dst, out, job->src1, first) &&
         SafeOverlap(job->dst, out, job->src2, second);
}

void ComputeTriple(const Job& job, int code, const qvivs_alg_utils_arithmetic_param_tag& ctrl) {
  if (job.rows <= 0 || job.cols <= 0) return;
  switch (code) {
    case QVOP_MATRIX_8U:
      RunMode<uint8_t>(job, ctrl.mode, ctrl.alpha, ctrl.beta);
      break;
    case QVOP_MATRIX_8S:
      RunMode<int8_t>(job, ctrl.mode, ctrl.alpha, ctrl.beta);
      break;
    case QVOP_MATRIX_16U:
      RunMode<uint16_t>(job, ctrl.mode, ctrl.alpha, ctrl.beta);
      break;
    case QVOP_MATRIX_16S:
      RunMode<int16_t>(job, ctrl.mode, ctrl.alpha, ctrl.beta);
      break;
    default:
      RunMode<int32_t>(job, ctrl.mode, ctrl.alpha, ctrl.beta);
      break;
  }
}

}  // namespace arith_arm

int32_t Arithmetic_arm(IAlgUtils& /*self*/, void* const* src1, void* const* src2, uint32_t num,
                       void** dst, const qvivs_alg_utils_arithmetic_param_tag* ctrl) {
  // Its destination type may differ and it has no second source.
  if (ctrl->mode == QVIVS_ALG_UTILS_ARITHMETIC_MODE_ABS) return -1;
  if (num == 0) return 0;
  if (!arith_arm::ServedMode(ctrl->mode) || src2 == nullptr) return -1;
  // Every triple is looked at before any is written: a declined list goes
  // whole to the next unit, which then reads sources none of it wrote.
  for (uint32_t i = 0; i < num; ++i) {
    const int32_t declared = arith_arm::DeclareTriple(src1[i], src2[i], dst[i]);
    if (declared != 0) return declared;
    arith_arm::Job job;
    if (!arith_arm::DescribeTriple(src1[i], src2[i], dst[i], &job)) return -1;
  }
  for (uint32_t i = 0; i < num; ++i) {
    arith_arm::Job job;
    arith_arm::DescribeTriple(src1[i], src2[i], dst[i], &job);
    arith_arm::ComputeTriple(job, QVOP_Matrix_Type(src1[i]), *ctrl);
  }
  return 0;
}

}  // namespace algutils
