// Element-type conversion on the NEON unit (see DataTypeConvert_arm.h).
#include "algutils/DataTypeConvert_arm.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "algutils/DataTypeConvert_c.h"
#include "algutils/SyncMatrix.h"
#include "algutils/element_types.h"
#include "platform_sim/neon_kit.h"
#include "qv_neon.h"

namespace algutils {

static_assert(kDataTypeConvertArmMaxDims == SyncMatrix::max_dim,
              "the walk's tables hold every dimension a matrix can have");

namespace dtc_arm {

// The six base codes the kit converts are its own type numbers.
constexpr int kKitTypeCount = 6;

template <typename T>
constexpr neon_kit_type_e KitTypeOf() {
  if constexpr (std::is_same<T, uint8_t>::value) return NEON_KIT_8U;
  if constexpr (std::is_same<T, int8_t>::value) return NEON_KIT_8S;
  if constexpr (std::is_same<T, uint16_t>::value) return NEON_KIT_16U;
  if constexpr (std::is_same<T, int16_t>::value) return NEON_KIT_16S;
  if constexpr (std::is_same<T, int32_t>::value) return NEON_KIT_32S;
  return NEON_KIT_32F;
}

// One block: rows of `width` elements (channels counted), `height` rows.
template <typename T, typename Y>
void ConvertBlock(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                  int32_t width, int32_t height, float factor) {
  const neon_kit_size_t size = {width, height};
  if (factor != 1.0f) {
    neon_kit_convert_scaled(size, KitTypeOf<T>(), src, src_stride, KitTypeOf<Y>(), dst, dst_stride,
                            static_cast<double>(factor), 0.0);
  } else if constexpr (std::is_same<T, Y>::value) {
    const size_t row_bytes = static_cast<size_t>(width) * sizeof(T);
    for (int32_t y = 0; y < height; ++y)
      memmove(dst + y * dst_stride, src + y * src_stride, row_bytes);
  } else {
    neon_kit_convert(size, KitTypeOf<T>(), src, src_stride, KitTypeOf<Y>(), dst, dst_stride);
  }
}

// Eight source elements of type T at p as two float vectors (round to
// nearest, as the scalar conversion). Rows may start at any byte: the
// loads are byte loads reinterpreted.
template <typename T>
inline void LoadEight(const uint8_t* p, float32x4_t* lo, float32x4_t* hi) {
  if constexpr (std::is_same<T, uint8_t>::value) {
    const uint16x8_t w = vmovl_u8(vld1_u8(p));
    *lo = vcvtq_f32_u32(vmovl_u16(vget_low_u16(w)));
    *hi = vcvtq_f32_u32(vmovl_u16(vget_high_u16(w)));
  } else if constexpr (std::is_same<T, int8_t>::value) {
    const int16x8_t w = vmovl_s8(vreinterpret_s8_u8(vld1_u8(p)));
    *lo = vcvtq_f32_s32(vmovl_s16(vget_low_s16(w)));
    *hi = vcvtq_f32_s32(vmovl_s16(vget_high_s16(w)));
  } else if constexpr (std::is_same<T, uint16_t>::value) {
    const uint16x8_t w = vreinterpretq_u16_u8(vld1q_u8(p));
    *lo = vcvtq_f32_u32(vmovl_u16(vget_low_u16(w)));
    *hi = vcvtq_f32_u32(vmovl_u16(vget_high_u16(w)));
  } else if constexpr (std::is_same<T, int16_t>::value) {
    const int16x8_t w = vreinterpretq_s16_u8(vld1q_u8(p));
    *lo = vcvtq_f32_s32(vmovl_s16(vget_low_s16(w)));
    *hi = vcvtq_f32_s32(vmovl_s16(vget_high_s16(w)));
  } else {
    *lo = vcvtq_f32_s32(vreinterpretq_s32_u8(vld1q_u8(p)));
    *hi = vcvtq_f32_s32(vreinterpretq_s32_u8(vld1q_u8(p + 16)));
  }
}

// One row of `width` integers into floats: v x inv + 0, the product
// rounded once (the sum only turns a -0 product into +0).
template <typename T>
void ScaleRow(const uint8_t* src, uint8_t* dst, int32_t width, float inv) {
  const float32x4_t factor = vdupq_n_f32(inv), zero = vdupq_n_f32(0.0f);
  int32_t i = 0;
  for (; i + 8 <= width; i += 8) {
    float32x4_t lo, hi;
    LoadEight<T>(src + i * sizeof(T), &lo, &hi);
    vst1q_u8(dst + i * 4, vreinterpretq_u8_f32(vaddq_f32(vmulq_f32(lo, factor), zero)));
    vst1q_u8(dst + i * 4 + 16, vreinterpretq_u8_f32(vaddq_f32(vmulq_f32(hi, factor), zero)));
  }
  for (; i < width; ++i) {
    T value;
    memcpy(&value, src + i * sizeof(T), sizeof(T));
    const float out = static_cast<float>(value) * inv + 0.0f;
    memcpy(dst + i * 4, &out, sizeof(out));
  }
}

// Whether a destination scale and bias have the vector form: bias 0, an
// integer source, a 32F destination, and a reciprocal that is a normal
// float (the NEON unit flushes subnormal operands and results to zero; a
// normal factor times a nonzero integer is never subnormal).
bool ScaledToFloat(int src_base, int dst_base, float dst_scale, float dst_bias) {
  if (dst_bias != 0.0f || dst_base != QVOP_MATRIX_32F || src_base >= QVOP_MATRIX_32F) return false;
  const float inv = 1.0f / dst_scale;
  return isfinite(inv) && fabsf(inv) >= FLT_MIN;
}

using PairFn = int (*)(qvop_matrix_t, qvop_matrix_t, float);
using ScaledFn = int (*)(qvop_matrix_t, qvop_matrix_t, float);

template <int base>
constexpr ScaledFn ScaledOf() {
  return &data_type_convert_arm_scaled_to_32f<ElementOf<base>>;
}

// By source base (8U to 32S).
constexpr std::array<ScaledFn, 5> kScaled = {
    {ScaledOf<0>(), ScaledOf<1>(), ScaledOf<2>(), ScaledOf<3>(), ScaledOf<4>()}};

template <int pair>
constexpr PairFn PairOf() {
  return &data_type_convert_arm_srcT_dstY<ElementOf<pair / kKitTypeCount>,
                                          ElementOf<pair % kKitTypeCount>>;
}

template <int... pair>
constexpr std::array<PairFn, sizeof...(pair)> MakePairs(std::integer_sequence<int, pair...>) {
  return {{PairOf<pair>()...}};
}

// By source base * 6 + destination base.
constexpr std::array<PairFn, kKitTypeCount* kKitTypeCount> kPairs =
    MakePairs(std::make_integer_sequence<int, kKitTypeCount * kKitTypeCount>());

// Whether the pair conversion can walk the item: the innermost dimension
// dense on both sides (counted in the source's channels), dimension 0
// active from 0, both first elements at hand.
bool Walkable(qvop_matrix_t src, qvop_matrix_t dst) {
  const int n = QVOP_Matrix_Ndims(src);
  const int* src_steps = QVOP_Matrix_Steps(src);
  const int* dst_steps = QVOP_Matrix_Steps(dst);
  if (n < 1 || n > kDataTypeConvertArmMaxDims || QVOP_Matrix_Sizes(src) == nullptr ||
      src_steps == nullptr || dst_steps == nullptr)
    return false;
  const int channels = QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(src));
  const int src_element = QVOP_Matrix_TypeElementSize(
      QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(src)), channels));
  const int dst_element = QVOP_Matrix_TypeElementSize(
      QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(dst)), channels));
  if (src_steps[n - 1] != src_element || dst_steps[n - 1] != dst_element) return false;
  int start = 0;
  int length = 0;
  if (QVOP_Matrix_GetActiveRange(src, 0, &start, &length) != 0 || start != 0) return false;
  return QVOP_Matrix_Ptr2(src, nullptr) != nullptr && QVOP_Matrix_Ptr2(dst, nullptr) != nullptr;
}

// One item whose list entries differ, declared and looked at without being
// written: 0 when ConvertItem serves it (or has nothing to do), else the
// refusal ConvertItem would return.
int32_t CheckItem(qvop_matrix_t src, qvop_matrix_t dst) {
  const int read = QVOP_Matrix_Read(src);
  if (read != 0) return read;
  const int write = QVOP_Matrix_Write(dst);
  if (write != 0) return write;
  if (data_type_convert_is_own_result(src, dst, QVOP_Matrix_Type(src), QVOP_Matrix_Type(dst)))
    return 0;
  float src_scale = 1.0f, src_bias = 0.0f;
  int ret = QVOP_Matrix_GetScaleAndBias(src, &src_scale, &src_bias);
  if (ret != 0) return ret;
  float dst_scale = 1.0f, dst_bias = 0.0f;
  ret = QVOP_Matrix_GetScaleAndBias(dst, &dst_scale, &dst_bias);
  if (ret != 0) return ret;
  if (src_scale != 1.0f || src_bias != 0.0f) return -1;
  const int src_base = QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(src));
  const int dst_base = QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(dst));
  if ((dst_scale != 1.0f || dst_bias != 0.0f) &&
      !ScaledToFloat(src_base, dst_base, dst_scale, dst_bias))
    return -3;
  if (src_base >= kKitTypeCount || dst_base >= kKitTypeCount) return -3;
  return Walkable(src, dst) ? 0 : -1;
}

// One item that CheckItem accepted: the pair conversion.
int32_t ConvertItem(qvop_matrix_t src, qvop_matrix_t dst) {
  const int src_code = QVOP_Matrix_Type(src);
  const int dst_code = QVOP_Matrix_Type(dst);
  if (data_type_convert_is_own_result(src, dst, src_code, dst_code)) return 0;
  float dst_scale = 1.0f, dst_bias = 0.0f;
  QVOP_Matrix_GetScaleAndBias(dst, &dst_scale, &dst_bias);
  // A destination scale: the quantising rule, which knows no fixed point.
  if (dst_scale != 1.0f || dst_bias != 0.0f)
    return kScaled[QVOP_MATRIX_TYPE_BASE(src_code)](src, dst, 1.0f / dst_scale);
  const float factor = data_type_convert_fixed_point_factor(src_code, dst_code);
  const int src_base = QVOP_MATRIX_TYPE_BASE(src_code);
  const int dst_base = QVOP_MATRIX_TYPE_BASE(dst_code);
  return kPairs[src_base * kKitTypeCount + dst_base](src, dst, factor);
}

}  // namespace dtc_arm

int data_type_convert_arm_merge_dims(int32_t* sizes, int32_t* src_steps, int32_t* dst_steps, int n,
                                     int channels) {
  if (n < 1 || n > kDataTypeConvertArmMaxDims) return 0;
  // The tests read the entries as they were on entry; the outputs overwrite
  // entries at or below the one being read.
  int32_t in_sizes[kDataTypeConvertArmMaxDims];
  int32_t in_src[kDataTypeConvertArmMaxDims];
  int32_t in_dst[kDataTypeConvertArmMaxDims];
  for (int j = 0; j < n; ++j) {
    in_sizes[j] = sizes[j];
    in_src[j] = src_steps[j];
    in_dst[j] = dst_steps[j];
  }
  int out = 0;
  for (int j = 1; j < n; ++j) {
    // 64-bit products: a wrapped 32-bit one could pass for a step and fold
    // a dimension that is not contiguous.
    const bool contiguous = in_src[j - 1] == static_cast<int64_t>(in_sizes[j]) * in_src[j] &&
                            in_dst[j - 1] == static_cast<int64_t>(in_sizes[j]) * in_dst[j];
    if (contiguous) {
      sizes[out] *= in_sizes[j];
    } else {
      ++out;
      sizes[out] = in_sizes[j];
    }
    src_steps[out] = in_src[j];
    dst_steps[out] = in_dst[j];
  }
  sizes[out] *= channels;
  return out + 1;
}

namespace dtc_arm {

// Calls block(src, src_stride, dst, dst_stride, width, height) for every
// block below dimension `depth` of the merged tables: the last two
// dimensions make one block, a single dimension one row.
template <typename Block>
void WalkBlocks(const uint8_t* src, uint8_t* dst, const int32_t* sizes, const int32_t* src_steps,
                const int32_t* dst_steps, int depth, int last, const Block& block) {
  if (depth == last) {
    block(src, 0, dst, 0, sizes[depth], 1);
    return;
  }
  if (depth == last - 1) {
    block(src, static_cast<size_t>(src_steps[depth]), dst, static_cast<size_t>(dst_steps[depth]),
          sizes[last], sizes[depth]);
    return;
  }
  for (int32_t j = 0; j < sizes[depth]; ++j)
    WalkBlocks(src + static_cast<ptrdiff_t>(j) * src_steps[depth],
               dst + static_cast<ptrdiff_t>(j) * dst_steps[depth], sizes, src_steps, dst_steps,
               depth + 1, last, block);
}

// The merged walk of one item of elements T into elements Y (see
// data_type_convert_arm_srcT_dstY for the refusals).
template <typename T, typename Y, typename Block>
int WalkItem(qvop_matrix_t src, qvop_matrix_t dst, const Block& block) {
  const int n = QVOP_Matrix_Ndims(src);
  const int* sizes_in = QVOP_Matrix_Sizes(src);
  const int* src_steps_in = QVOP_Matrix_Steps(src);
  const int* dst_steps_in = QVOP_Matrix_Steps(dst);
  if (n < 1 || n > kDataTypeConvertArmMaxDims || sizes_in == nullptr || src_steps_in == nullptr ||
      dst_steps_in == nullptr)
    return -1;
  int32_t sizes[kDataTypeConvertArmMaxDims];
  int32_t src_steps[kDataTypeConvertArmMaxDims];
  int32_t dst_steps[kDataTypeConvertArmMaxDims];
  std::copy(sizes_in, sizes_in + n, sizes);
  std::copy(src_steps_in, src_steps_in + n, src_steps);
  std::copy(dst_steps_in, dst_steps_in + n, dst_steps);
  const int channels = QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(src));
  if (src_steps[n - 1] != channels * static_cast<int>(sizeof(T)) ||
      dst_steps[n - 1] != channels * static_cast<int>(sizeof(Y)))
    return -1;
  int start = 0;
  int length = 0;
  if (QVOP_Matrix_GetActiveRange(src, 0, &start, &length) != 0 || start != 0) return -1;
  sizes[0] = length;
  const uint8_t* from = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(src, nullptr));
  uint8_t* to = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, nullptr));
  if (from == nullptr || to == nullptr) return -1;
  if (length <= 0) return 0;
  const int merged = data_type_convert_arm_merge_dims(sizes, src_steps, dst_steps, n, channels);
  WalkBlocks(from, to, sizes, src_steps, dst_steps, 0, merged - 1, block);
  return 0;
}

}  // namespace dtc_arm

template <typename T, typename Y>
void data_type_convert_arm_blocks(const uint8_t* src, uint8_t* dst, const int32_t* sizes,
                                  const int32_t* src_steps, float factor, const int32_t* dst_steps,
                                  int depth, int last) {
  dtc_arm::WalkBlocks(
      src, dst, sizes, src_steps, dst_steps, depth, last,
      [factor](const uint8_t* s, size_t ss, uint8_t* d, size_t ds, int32_t width, int32_t height) {
        dtc_arm::ConvertBlock<T, Y>(s, ss, d, ds, width, height, factor);
      });
}

template <typename T, typename Y>
int data_type_convert_arm_srcT_dstY(qvop_matrix_t src, qvop_matrix_t dst, float factor) {
  return dtc_arm::WalkItem<T, Y>(
      src, dst,
      [factor](const uint8_t* s, size_t ss, uint8_t* d, size_t ds, int32_t width, int32_t height) {
        dtc_arm::ConvertBlock<T, Y>(s, ss, d, ds, width, height, factor);
      });
}

template <typename T>
int data_type_convert_arm_scaled_to_32f(qvop_matrix_t src, qvop_matrix_t dst, float inv) {
  return dtc_arm::WalkItem<T, float>(
      src, dst,
      [inv](const uint8_t* s, size_t ss, uint8_t* d, size_t ds, int32_t width, int32_t height) {
        for (int32_t y = 0; y < height; ++y)
          dtc_arm::ScaleRow<T>(s + y * ss, d + y * ds, width, inv);
      });
}

int32_t DataTypeConvert_arm(IAlgUtils& /*self*/, void* const* src, uint32_t num, void** dst) {
  // Every item is looked at before any is converted: a declined list goes
  // whole to the next unit.
  for (uint32_t i = 0; i < num; ++i) {
    if (src[i] == dst[i]) continue;
    const int32_t refused = dtc_arm::CheckItem(src[i], dst[i]);
    if (refused != 0) return refused;
  }
  for (uint32_t i = 0; i < num; ++i) {
    if (src[i] == dst[i]) continue;
    const int32_t item = dtc_arm::ConvertItem(src[i], dst[i]);
    if (item != 0) return item;
  }
  return 0;
}

// ---- Instances -------------------------------------------------------------

#define DATATYPE_CONVERT_ARM_PAIRS_OF(X, S) \
  X(S, uint8_t)                             \
  X(S, int8_t)                              \
  X(S, uint16_t)                            \
  X(S, int16_t)                             \
  X(S, int32_t)                             \
  X(S, float)
#define DATATYPE_CONVERT_ARM_PER_PAIR(S, D)                                                \
  template int data_type_convert_arm_srcT_dstY<S, D>(qvop_matrix_t, qvop_matrix_t, float); \
  template void data_type_convert_arm_blocks<S, D>(                                        \
      const uint8_t*, uint8_t*, const int32_t*, const int32_t*, float, const int32_t*, int, int);
#define DATATYPE_CONVERT_ARM_ALL_PAIRS(S) \
  DATATYPE_CONVERT_ARM_PAIRS_OF(DATATYPE_CONVERT_ARM_PER_PAIR, S)

DATATYPE_CONVERT_ARM_ALL_PAIRS(uint8_t)
DATATYPE_CONVERT_ARM_ALL_PAIRS(int8_t)
DATATYPE_CONVERT_ARM_ALL_PAIRS(uint16_t)
DATATYPE_CONVERT_ARM_ALL_PAIRS(int16_t)
DATATYPE_CONVERT_ARM_ALL_PAIRS(int32_t)
DATATYPE_CONVERT_ARM_ALL_PAIRS(float)

template int data_type_convert_arm_scaled_to_32f<uint8_t>(qvop_matrix_t, qvop_matrix_t, float);
template int data_type_convert_arm_scaled_to_32f<int8_t>(qvop_matrix_t, qvop_matrix_t, float);
template int data_type_convert_arm_scaled_to_32f<uint16_t>(qvop_matrix_t, qvop_matrix_t, float);
template int data_type_convert_arm_scaled_to_32f<int16_t>(qvop_matrix_t, qvop_matrix_t, float);
template int data_type_convert_arm_scaled_to_32f<int32_t>(qvop_matrix_t, qvop_matrix_t, float);

#undef DATATYPE_CONVERT_ARM_ALL_PAIRS
#undef DATATYPE_CONVERT_ARM_PER_PAIR
#undef DATATYPE_CONVERT_ARM_PAIRS_OF

}  // namespace algutils
