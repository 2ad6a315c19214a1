// Element-type conversion, the portable way (see DataTypeConvert_c.h).
#include "algutils/DataTypeConvert_c.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <array>
#include <limits>
#include <type_traits>
#include <utility>

#include "alg_module_log.h"
#include "algutils/element_access.h"
#include "algutils/element_types.h"

// Byte runs into floats take 32 values a step where the processor has AVX2
// (the build targets x86-64-v2): compiled by a function target attribute,
// chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#define DTC_PLAIN_AVX2 1
#include <immintrin.h>
#else
#define DTC_PLAIN_AVX2 0
#endif

namespace algutils {

namespace dtc_plain {

const char kDataTypeConvertFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/DataTypeConvert_c";

// ---- Element rules ---------------------------------------------------------

template <typename T>
constexpr bool kIntegral = std::is_integral<T>::value;

// Dimensions a walk holds (matrices have at most 5).
constexpr int kMaxChannelDims = 16;

// Strict bounds of the rounding tests: a value beyond them saturates, one
// on them goes through the rounding and gives the bound. 32S in single
// precision uses 2^31 itself (no float lies between 2^31 - 128 and 2^31),
// in double precision its true maximum.
template <typename D>
struct Bounds {
  static constexpr float kLow = static_cast<float>(std::numeric_limits<D>::min());
  static constexpr float kHigh = static_cast<float>(std::numeric_limits<D>::max());
  static constexpr double kLowDouble = std::numeric_limits<D>::min();
  static constexpr double kHighDouble = std::numeric_limits<D>::max();
};

// A float result into D: integers saturate (NaN gives 0) and round halves
// away from zero, or truncate toward zero with `kTruncate`.
template <typename D, bool kTruncate = false>
inline D FromFloat(float t) {
  if constexpr (kIntegral<D>) {
    if (t != t) return 0;
    if (t < Bounds<D>::kLow) return std::numeric_limits<D>::min();
    if (t > Bounds<D>::kHigh) return std::numeric_limits<D>::max();
    const float whole = kTruncate ? t : roundf(t);
    if constexpr (std::is_same<D, int32_t>::value) {
      if (whole >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    }
    return static_cast<D>(whole);
  } else if constexpr (std::is_same<D, binary16>::value) {
    return FloatToHalf(t);
  } else {
    return static_cast<D>(t);
  }
}

// A double result into D: integers round in double precision; 32F and 16F
// go through single precision (nearest, ties to even).
template <typename D>
inline D FromDouble(double t) {
  if constexpr (kIntegral<D>) {
    if (t != t) return 0;
    if (t < Bounds<D>::kLowDouble) return std::numeric_limits<D>::min();
    if (t > Bounds<D>::kHighDouble) return std::numeric_limits<D>::max();
    return static_cast<D>(round(t));
  } else if constexpr (std::is_same<D, double>::value) {
    return t;
  } else {
    return FromFloat<D>(static_cast<float>(t));
  }
}

template <typename S>
inline float ToFloat(S value) {
  if constexpr (std::is_same<S, binary16>::value)
    return HalfToFloat(value);
  else
    return static_cast<float>(value);
}

template <typename D, typename S>
inline D Saturate(S value) {
  const int64_t wide = value;
  if (wide < std::numeric_limits<D>::min()) return std::numeric_limits<D>::min();
  if (wide > std::numeric_limits<D>::max()) return std::numeric_limits<D>::max();
  return static_cast<D>(wide);
}

// Factor 1. Equal types copy the bits (NaN payloads and -0 kept); integers
// saturate into integers directly; integers into floating types are exact
// except 32S into 32F and 16F (single precision first).
template <typename S, typename D>
inline D PlainRule(S value) {
  if constexpr (std::is_same<S, D>::value) {
    return value;
  } else if constexpr (kIntegral<S>) {
    if constexpr (kIntegral<D>)
      return Saturate<D>(value);
    else if constexpr (std::is_same<D, double>::value)
      return static_cast<double>(value);
    else
      return FromFloat<D>(static_cast<float>(value));
  } else if constexpr (std::is_same<S, double>::value) {
    return FromDouble<D>(value);
  } else {
    return FromFloat<D>(ToFloat(value));
  }
}

// Value times factor, not fused: single precision, or double for 64F.
template <typename S, typename D>
inline D ScaledRule(S value, float factor) {
  if constexpr (std::is_same<S, double>::value)
    return FromDouble<D>(value * static_cast<double>(factor));
  else
    return FromFloat<D>(ToFloat(value) * factor);
}

// The single-channel scaled rule: integer sources truncate toward zero.
template <typename S, typename D>
inline D SingleChannelScaledRule(S value, float factor) {
  if constexpr (kIntegral<S>)
    return FromFloat<D, true>(ToFloat(value) * factor);
  else
    return ScaledRule<S, D>(value, factor);
}

// The quantising rule: v x inv + bias rounded once (fused), in double
// precision for 64F sources.
template <typename S, typename D>
inline D QuantisingRule(S value, float inv, float bias) {
  if constexpr (std::is_same<S, double>::value)
    return FromDouble<D>(fma(value, static_cast<double>(inv), static_cast<double>(bias)));
  else
    return FromFloat<D>(fmaf(ToFloat(value), inv, bias));
}

// The quantising rule without a bias, for integer sources and a finite
// inv: fmaf(v, inv, 0) is the product rounded once, which one multiply
// gives without the library call fmaf is on a processor lacking fused
// multiply-add. A zero product of a negative factor is -0 and the fused
// sum +0; adding +0 mends it. A nonzero integer times a nonzero float never
// rounds to zero, so no other sign can differ.
template <typename S, typename D>
inline D UnbiasedQuantisingRule(S value, float inv) {
  static_assert(kIntegral<S>, "integer sources only");
  return FromFloat<D>(ToFloat(value) * inv + 0.0f);
}

// Bytes into 32F as v x factor + 0 (UnbiasedQuantisingRule; with factor 1
// the exact value, PlainRule): the one rule with a wide run.
struct ByteToFloat {
  float factor;
  float operator()(uint8_t value) const {
    return UnbiasedQuantisingRule<uint8_t, float>(value, factor);
  }
};

// PlainRule as the walk takes it: ByteToFloat for bytes into 32F.
template <typename S, typename D>
auto PlainRuleOf() {
  if constexpr (std::is_same<S, uint8_t>::value && std::is_same<D, float>::value)
    return ByteToFloat{1.0f};
  else
    return [](S value) { return PlainRule<S, D>(value); };
}

#if DTC_PLAIN_AVX2
// The leading multiple of 32 values of a ByteToFloat run, by the same IEEE
// steps (convert, multiply, add +0; never fused); returns how many.
__attribute__((noinline, target("avx2"))) ptrdiff_t ByteToFloatWide(const uint8_t* __restrict from,
                                                                    uint8_t* __restrict to,
                                                                    ptrdiff_t n, float factor) {
  const __m256 scale = _mm256_set1_ps(factor), zero = _mm256_setzero_ps();
  float* out = reinterpret_cast<float*>(to);
  ptrdiff_t i = 0;
  for (; i + 32 <= n; i += 32) {
#pragma GCC unroll 4
    for (int k = 0; k < 32; k += 8) {
      const __m256i wide =
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + i + k)));
      _mm256_storeu_ps(out + i + k,
                       _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(wide), scale), zero));
    }
  }
  return i;
}
#endif

// ---- Multi-channel walk ----------------------------------------------------

// A run of n values from `from` into `to` that do not overlap: fixed-length
// steps over local copies of the rule (a rule read through a reference
// could alias the stores), so the compiler vectorises them.
template <typename S, typename D, typename Rule>
void ConvertRun(const uint8_t* __restrict from, uint8_t* __restrict to, ptrdiff_t n, Rule rule) {
  constexpr int kStep = 16;
  constexpr ptrdiff_t kS = sizeof(S), kD = sizeof(D);
  ptrdiff_t i = 0;
#if DTC_PLAIN_AVX2
  if constexpr (std::is_same<Rule, ByteToFloat>::value) {
    if (n >= 32 && __builtin_cpu_supports("avx2")) i = ByteToFloatWide(from, to, n, rule.factor);
  }
#endif
  for (; i + kStep <= n; i += kStep) {
    S in[kStep];
    D out[kStep];
    memcpy(in, from + i * kS, sizeof(in));
    for (int k = 0; k < kStep; ++k) out[k] = rule(in[k]);
    memcpy(to + i * kD, out, sizeof(out));
  }
  for (; i < n; ++i) StoreElement<D>(to + i * kD, rule(LoadElement<S>(from + i * kS)));
}

// The walk's counts and steps, read from the matrices once: counts from the
// source (dimension 0 its active length), channels from the source's code.
struct ChannelWalk {
  int first = 0, last = 0, channels = 1;
  int count[kMaxChannelDims] = {};
  ptrdiff_t src_step[kMaxChannelDims] = {};
  ptrdiff_t dst_step[kMaxChannelDims] = {};
};

template <typename S, typename D, typename Rule>
void RunChannels(const ChannelWalk& w, int depth, const uint8_t* src_at, uint8_t* dst_at,
                 const Rule& rule) {
  const int count = w.count[depth];
  const ptrdiff_t src_step = w.src_step[depth], dst_step = w.dst_step[depth];
  const int channels = w.channels;
  if (depth < w.last) {
    for (int i = 0; i < count; ++i)
      RunChannels<S, D>(w, depth + 1, src_at + i * src_step, dst_at + i * dst_step, rule);
    return;
  }
  // Packed rows on both sides are one run of values, in the same order.
  if (src_step == channels * static_cast<ptrdiff_t>(sizeof(S)) &&
      dst_step == channels * static_cast<ptrdiff_t>(sizeof(D))) {
    const ptrdiff_t values = static_cast<ptrdiff_t>(count) * channels;
    const uint8_t* src_end = src_at + values * static_cast<ptrdiff_t>(sizeof(S));
    const uint8_t* dst_end = dst_at + values * static_cast<ptrdiff_t>(sizeof(D));
    if (dst_end <= src_at || src_end <= dst_at) {
      ConvertRun<S, D>(src_at, dst_at, values, rule);
      return;
    }
    // Overlapping runs: value by value in order, as written.
    for (ptrdiff_t i = 0; i < values; ++i)
      StoreElement<D>(dst_at + i * static_cast<ptrdiff_t>(sizeof(D)),
                      rule(LoadElement<S>(src_at + i * static_cast<ptrdiff_t>(sizeof(S)))));
    return;
  }
  for (int i = 0; i < count; ++i) {
    const uint8_t* from = src_at + i * src_step;
    uint8_t* to = dst_at + i * dst_step;
    for (int k = 0; k < channels; ++k)
      StoreElement<D>(to + k * sizeof(D), rule(LoadElement<S>(from + k * sizeof(S))));
  }
}

// From `depth` to `last_depth`: -1 when dimension 0 is not active from 0,
// -2 when the destination's elements have fewer channels.
template <typename S, typename D, typename Rule>
int WalkChannels(qvop_matrix_t src, int depth, int last_depth, const uint8_t* src_at,
                 uint8_t* dst_at, qvop_matrix_t dst, const Rule& rule) {
  if (depth < 0 || last_depth < depth || last_depth - depth >= kMaxChannelDims) return -1;
  ChannelWalk w;
  w.channels = QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(src));
  w.first = 0;
  w.last = last_depth - depth;
  for (int d = depth; d <= last_depth; ++d) {
    const int at = d - depth;
    w.src_step[at] = QVOP_Matrix_Stepi(src, d);
    w.dst_step[at] = QVOP_Matrix_Stepi(dst, d);
    if (d == 0) {
      int start = 0;
      QVOP_Matrix_GetActiveRange(src, 0, &start, &w.count[at]);
      if (start != 0) return -1;
      // A narrower destination element would be written past its end.
      if (QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(dst)) < w.channels) return -2;
    } else {
      w.count[at] = QVOP_Matrix_Size(src, d);
    }
  }
  RunChannels<S, D>(w, 0, src_at, dst_at, rule);
  return 0;
}

// ---- Single-channel walk ---------------------------------------------------

constexpr int kMaxWalkDims = 8;

struct SingleChannelWalk {
  int n = 0;
  int count[kMaxWalkDims] = {};
  int src_step[kMaxWalkDims] = {};
  int dst_step[kMaxWalkDims] = {};
  const uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
};

// Reads the arrays once: counts from the destination. -1 when its
// dimension 0 is not active from 0 or an address cannot be had.
int PrepareSingleChannelWalk(qvop_matrix_t src, qvop_matrix_t dst, SingleChannelWalk& walk) {
  walk.n = QVOP_Matrix_Ndims(src);
  if (walk.n < 1 || walk.n > kMaxWalkDims) return -1;
  const int* dst_sizes = QVOP_Matrix_Sizes(dst);
  const int* dst_steps = QVOP_Matrix_Steps(dst);
  const int* src_steps = QVOP_Matrix_Steps(src);
  if (dst_sizes == nullptr || dst_steps == nullptr || src_steps == nullptr) return -1;
  int start = 0;
  int length = 0;
  QVOP_Matrix_GetActiveRange(dst, 0, &start, &length);
  if (start != 0) return -1;
  walk.count[0] = length;
  for (int i = 0; i < walk.n; ++i) {
    if (i > 0) walk.count[i] = dst_sizes[i];
    walk.src_step[i] = src_steps[i];
    walk.dst_step[i] = dst_steps[i];
  }
  walk.src = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(src, nullptr));
  walk.dst = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, nullptr));
  if (walk.src == nullptr || walk.dst == nullptr) return -1;
  return 0;
}

template <typename S, typename D, typename Rule>
void RunSingleChannel(const SingleChannelWalk& walk, int dim, const uint8_t* src_at,
                      uint8_t* dst_at, const Rule& rule) {
  const int count = walk.count[dim];
  const ptrdiff_t src_step = walk.src_step[dim];
  const ptrdiff_t dst_step = walk.dst_step[dim];
  if (dim == walk.n - 1) {
    if (src_step == static_cast<ptrdiff_t>(sizeof(S)) &&
        dst_step == static_cast<ptrdiff_t>(sizeof(D)) &&
        (dst_at + count * dst_step <= src_at || src_at + count * src_step <= dst_at)) {
      ConvertRun<S, D>(src_at, dst_at, count, rule);
      return;
    }
    for (int i = 0; i < count; ++i)
      StoreElement<D>(dst_at + i * dst_step, rule(LoadElement<S>(src_at + i * src_step)));
  } else {
    for (int i = 0; i < count; ++i)
      RunSingleChannel<S, D>(walk, dim + 1, src_at + i * src_step, dst_at + i * dst_step, rule);
  }
}

template <typename S, typename D, typename Rule>
int ConvertSingleChannel(qvop_matrix_t src, qvop_matrix_t dst, const Rule& rule) {
  SingleChannelWalk walk;
  const int prepared = PrepareSingleChannelWalk(src, dst, walk);
  if (prepared != 0) return prepared;
  RunSingleChannel<S, D>(walk, 0, walk.src, walk.dst, rule);
  return 0;
}

// ---- Dispatch helpers ------------------------------------------------------

// Within 0.00001 of 1 (the single-precision constant, compared in double);
// NaN is not.
inline bool IsUnitFactor(float factor) {
  return fabs(static_cast<double>(factor) - 1.0) <= static_cast<double>(1e-5f);
}

// Converters by base code, in code order.
template <template <typename> class Of, std::size_t... code>
constexpr auto ByCode(std::index_sequence<code...>) {
  return std::array<decltype(Of<uint8_t>::fn), sizeof...(code)>{
      {Of<ElementOf<static_cast<int>(code)>>::fn...}};
}
template <template <typename> class Of>
constexpr auto ByCode() {
  return ByCode<Of>(std::make_index_sequence<8>());
}

}  // namespace dtc_plain

float data_type_convert_fixed_point_factor(int src_code, int dst_code) {
  const int qs = QVOP_MATRIX_TYPE_QVAL(src_code);
  const int qd = QVOP_MATRIX_TYPE_QVAL(dst_code);
  // A division when Qs >= Qd, so a shift beyond the float range gives 0
  // rather than a subnormal.
  return qs >= qd ? 1.0f / ldexpf(1.0f, qs - qd) : ldexpf(1.0f, qd - qs);
}

// ---- Multi-channel kernels -------------------------------------------------

template <typename S>
int data_type_convert_cn_scale1_one_template(qvop_matrix_t src, int depth, int last_depth,
                                             const void* src_ptr, void* dst_ptr,
                                             qvop_matrix_t dst) {
  return dtc_plain::WalkChannels<S, S>(src, depth, last_depth, static_cast<const uint8_t*>(src_ptr),
                                       static_cast<uint8_t*>(dst_ptr), dst,
                                       [](S value) { return value; });
}

template <typename S, typename D>
int data_type_convert_cn_scale1(qvop_matrix_t src, int depth, int last_depth, const void* src_ptr,
                                void* dst_ptr, qvop_matrix_t dst) {
  return dtc_plain::WalkChannels<S, D>(src, depth, last_depth, static_cast<const uint8_t*>(src_ptr),
                                       static_cast<uint8_t*>(dst_ptr), dst,
                                       dtc_plain::PlainRuleOf<S, D>());
}

template <typename S>
int data_type_convert_cn_one_template(qvop_matrix_t src, int depth, int last_depth,
                                      const void* src_ptr, float factor, void* dst_ptr,
                                      qvop_matrix_t dst) {
  return dtc_plain::WalkChannels<S, S>(
      src, depth, last_depth, static_cast<const uint8_t*>(src_ptr), static_cast<uint8_t*>(dst_ptr),
      dst, [factor](S value) { return dtc_plain::ScaledRule<S, S>(value, factor); });
}

template <typename S, typename D>
int data_type_convert_cn(qvop_matrix_t src, int depth, int last_depth, const void* src_ptr,
                         float factor, void* dst_ptr, qvop_matrix_t dst) {
  return dtc_plain::WalkChannels<S, D>(
      src, depth, last_depth, static_cast<const uint8_t*>(src_ptr), static_cast<uint8_t*>(dst_ptr),
      dst, [factor](S value) { return dtc_plain::ScaledRule<S, D>(value, factor); });
}

int data_type_convert_c1_scale1_32f_4d(qvop_matrix_t src, qvop_matrix_t dst) {
  if (QVOP_Matrix_Ndims(src) != 4 || QVOP_Matrix_Ndims(dst) != 4) return -1;
  // The walk addresses by byte steps: the same values as element steps
  // wherever those exist, and still right for steps that are not multiples
  // of 4.
  return dtc_plain::ConvertSingleChannel<float, float>(src, dst, [](float value) { return value; });
}

// ---- Single-channel forms --------------------------------------------------

template <typename T>
int data_type_convert_c1_scale1_one_template(qvop_matrix_t src, qvop_matrix_t dst) {
  return dtc_plain::ConvertSingleChannel<T, T>(src, dst, [](T value) { return value; });
}

template <typename T>
int data_type_convert_c1_one_template(qvop_matrix_t src, qvop_matrix_t dst, float factor) {
  return dtc_plain::ConvertSingleChannel<T, T>(
      src, dst, [factor](T value) { return dtc_plain::ScaledRule<T, T>(value, factor); });
}

template <typename T, typename Y>
int data_type_convert_c1_scale1(qvop_matrix_t src, qvop_matrix_t dst) {
  return dtc_plain::ConvertSingleChannel<T, Y>(src, dst, dtc_plain::PlainRuleOf<T, Y>());
}

template <typename T, typename Y>
int data_type_convert_c1(qvop_matrix_t src, qvop_matrix_t dst, float factor) {
  return dtc_plain::ConvertSingleChannel<T, Y>(src, dst, [factor](T value) {
    return dtc_plain::SingleChannelScaledRule<T, Y>(value, factor);
  });
}

// ---- Per-source-type dispatch ----------------------------------------------

template <typename T, typename Y>
int data_type_convert_srcT_dstY(qvop_matrix_t src, qvop_matrix_t dst, float factor) {
  const void* src_ptr = QVOP_Matrix_Ptr2(src, nullptr);
  void* dst_ptr = QVOP_Matrix_Ptr2(dst, nullptr);
  if (src_ptr == nullptr || dst_ptr == nullptr) return -1;
  const int src_code = QVOP_Matrix_Type(src);
  const int dst_code = QVOP_Matrix_Type(dst);
  const int ndims = QVOP_Matrix_Ndims(src);
  if (ndims > dtc_plain::kMaxWalkDims) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, dtc_plain::kDataTypeConvertFile,
               "data_type_convert_srcT_dstY", "nDim:%d is > 10\n", ndims);
    return -1;
  }
  const bool unit = dtc_plain::IsUnitFactor(factor);
  const bool same = src_code == dst_code;
  if (QVOP_MATRIX_TYPE_CHANNEL(src_code) > 1) {
    const int last = ndims - 1;
    if (unit && same)
      return data_type_convert_cn_scale1_one_template<T>(src, 0, last, src_ptr, dst_ptr, dst);
    if (unit) return data_type_convert_cn_scale1<T, Y>(src, 0, last, src_ptr, dst_ptr, dst);
    if (same)
      return data_type_convert_cn_one_template<T>(src, 0, last, src_ptr, factor, dst_ptr, dst);
    return data_type_convert_cn<T, Y>(src, 0, last, src_ptr, factor, dst_ptr, dst);
  }
  if (unit && same) {
    if (std::is_same<T, float>::value && src_code == QVOP_MATRIX_32F && ndims == 4)
      return data_type_convert_c1_scale1_32f_4d(src, dst);
    return data_type_convert_c1_scale1_one_template<T>(src, dst);
  }
  if (unit) return data_type_convert_c1_scale1<T, Y>(src, dst);
  if (same) return data_type_convert_c1_one_template<T>(src, dst, factor);
  return data_type_convert_c1<T, Y>(src, dst, factor);
}

namespace dtc_plain {
template <typename T>
struct PairConverterOf {
  template <typename Y>
  struct To {
    static constexpr auto fn = &data_type_convert_srcT_dstY<T, Y>;
  };
};
template <typename S>
struct QuantisingPairOf {
  template <typename D>
  struct To {
    static constexpr auto fn = &data_type_convert_srcT_dstY_ext<S, D>;
  };
};
template <typename T>
struct SourceConverterOf {
  static constexpr auto fn = &data_type_convert_srcT_dstp<T>;
};
template <typename S>
struct QuantisingSourceOf {
  static constexpr auto fn = &data_type_convert_srcT_dstp_ext<S>;
};
}  // namespace dtc_plain

template <typename T>
int data_type_convert_srcT_dstp(qvop_matrix_t src, qvop_matrix_t dst, int dst_type, float factor) {
  static constexpr auto kByDestination =
      dtc_plain::ByCode<dtc_plain::PairConverterOf<T>::template To>();
  if (static_cast<uint32_t>(dst_type) > 7u) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, dtc_plain::kDataTypeConvertFile,
               "data_type_convert_srcT_dstp", "invalid dst data type: %d.\n", dst_type);
    return -3;
  }
  return kByDestination[dst_type](src, dst, factor);
}

int data_type_convert_srcp_dstp(qvop_matrix_t src, uint32_t src_type, qvop_matrix_t dst,
                                uint32_t dst_type, float factor) {
  static constexpr auto kBySource = dtc_plain::ByCode<dtc_plain::SourceConverterOf>();
  if (src_type > 7u) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, dtc_plain::kDataTypeConvertFile,
               "data_type_convert_srcp_dstp", "invalid src data type: %d.\n",
               static_cast<int>(src_type));
    return -3;
  }
  return kBySource[src_type](src, dst, static_cast<int>(dst_type), factor);
}

// ---- The quantising road ---------------------------------------------------

template <typename S, typename D>
int data_type_convert_ext_nd(qvop_matrix_t src, int depth, int last_depth, const void* src_ptr,
                             float inv, float bias, void* dst_ptr, qvop_matrix_t dst) {
  return dtc_plain::WalkChannels<S, D>(
      src, depth, last_depth, static_cast<const uint8_t*>(src_ptr), static_cast<uint8_t*>(dst_ptr),
      dst, [inv, bias](S value) { return dtc_plain::QuantisingRule<S, D>(value, inv, bias); });
}

template <typename S, typename D>
int data_type_convert_srcT_dstY_ext(qvop_matrix_t src, qvop_matrix_t dst, float scale, float bias) {
  const void* src_ptr = QVOP_Matrix_Ptr2(src, nullptr);
  void* dst_ptr = QVOP_Matrix_Ptr2(dst, nullptr);
  if (src_ptr == nullptr || dst_ptr == nullptr) return -1;
  const int ndims = QVOP_Matrix_Ndims(src);
  if (ndims > dtc_plain::kMaxWalkDims) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, dtc_plain::kDataTypeConvertFile,
               "data_type_convert_srcT_dstY_ext", "nDim:%d is > 10\n", ndims);
    return -1;
  }
  // One reciprocal per pair: the walk multiplies instead of dividing.
  const float inv = 1.0f / scale;
  if constexpr (std::is_same<S, uint8_t>::value && std::is_same<D, float>::value) {
    if (bias == 0.0f && isfinite(inv))
      return dtc_plain::WalkChannels<S, D>(src, 0, ndims - 1, static_cast<const uint8_t*>(src_ptr),
                                           static_cast<uint8_t*>(dst_ptr), dst,
                                           dtc_plain::ByteToFloat{inv});
  }
  if constexpr (dtc_plain::kIntegral<S>) {
    if (bias == 0.0f && isfinite(inv))
      return dtc_plain::WalkChannels<S, D>(
          src, 0, ndims - 1, static_cast<const uint8_t*>(src_ptr), static_cast<uint8_t*>(dst_ptr),
          dst, [inv](S value) { return dtc_plain::UnbiasedQuantisingRule<S, D>(value, inv); });
  }
  if constexpr (sizeof(S) == 1) {
    // 256 source values: each result once through the fused rule, then the
    // walk looks them up instead of calling fmaf per value.
    D table[256];
    for (int v = 0; v < 256; ++v)
      table[v] = dtc_plain::QuantisingRule<S, D>(static_cast<S>(v), inv, bias);
    const D* results = table;
    return dtc_plain::WalkChannels<S, D>(
        src, 0, ndims - 1, static_cast<const uint8_t*>(src_ptr), static_cast<uint8_t*>(dst_ptr),
        dst, [results](S value) { return results[static_cast<uint8_t>(value)]; });
  }
  return data_type_convert_ext_nd<S, D>(src, 0, ndims - 1, src_ptr, inv, bias, dst_ptr, dst);
}

template <typename S>
int data_type_convert_srcT_dstp_ext(qvop_matrix_t src, qvop_matrix_t dst, uint32_t dst_type,
                                    float scale, float bias) {
  static constexpr auto kByDestination =
      dtc_plain::ByCode<dtc_plain::QuantisingPairOf<S>::template To>();
  if (dst_type > 7u) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, dtc_plain::kDataTypeConvertFile,
               "data_type_convert_srcT_dstp_ext", "invalid dst data type: %d.\n",
               static_cast<int>(dst_type));
    return -3;
  }
  return kByDestination[dst_type](src, dst, scale, bias);
}

int data_type_convert_srcp_dstp_ext(qvop_matrix_t src, uint32_t src_type, qvop_matrix_t dst,
                                    uint32_t dst_type, float scale, float bias) {
  static constexpr auto kBySource = dtc_plain::ByCode<dtc_plain::QuantisingSourceOf>();
  if (src_type > 7u) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, dtc_plain::kDataTypeConvertFile,
               "data_type_convert_srcp_dstp_ext", "invalid src data type: %d.\n",
               static_cast<int>(src_type));
    return -3;
  }
  return kBySource[src_type](src, dst, dst_type, scale, bias);
}

// ---- The plain unit's kernel -----------------------------------------------

namespace dtc_plain {

// One item whose scales have been read: the quantising road when the
// destination carries a scale or bias, else the fixed-point road.
int ConvertItem(qvop_matrix_t src, qvop_matrix_t dst, int src_code, int dst_code, float dst_scale,
                float dst_bias) {
  const uint32_t src_base = static_cast<uint32_t>(src_code) & 0xFu;
  const uint32_t dst_base = static_cast<uint32_t>(dst_code) & 0xFu;
  const bool invalid = ((src_base | dst_base) & 8u) != 0;
  if (dst_scale == 1.0f && dst_bias == 0.0f) {
    if (invalid) {
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kDataTypeConvertFile, "DataTypeConvert",
                 "invalid src data type: %d or dst data type %d.\n", static_cast<int>(src_base),
                 static_cast<int>(dst_base));
      return -3;
    }
    return data_type_convert_srcp_dstp(src, src_base, dst, dst_base,
                                       data_type_convert_fixed_point_factor(src_code, dst_code));
  }
  if (invalid) {
    ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kDataTypeConvertFile, "DataTypeConvert",
               "invalid src data type: %d or dst data type %d. \n", static_cast<int>(src_base),
               static_cast<int>(dst_base));
    return -3;
  }
  return data_type_convert_srcp_dstp_ext(src, src_base, dst, dst_base, dst_scale, dst_bias);
}

}  // namespace dtc_plain

int32_t DataTypeConvert_c(IAlgUtils& /*self*/, void* const* src, uint32_t num, void** dst) {
  // The same list on both sides: every item is its own result.
  if (static_cast<const void*>(src) == static_cast<const void*>(dst)) return 0;
  int32_t first_failure = 0;
  for (uint32_t i = 0; i < num; ++i) {
    const int read = QVOP_Matrix_Read(src[i]);
    const int write = QVOP_Matrix_Write(dst[i]);
    const int src_code = QVOP_Matrix_Type(src[i]);
    const int dst_code = QVOP_Matrix_Type(dst[i]);
    if (data_type_convert_is_own_result(src[i], dst[i], src_code, dst_code)) continue;
    float src_scale = 1.0f;
    float src_bias = 0.0f;
    int ret = QVOP_Matrix_GetScaleAndBias(src[i], &src_scale, &src_bias);
    if (ret != 0) {
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, dtc_plain::kDataTypeConvertFile,
                 "DataTypeConvert", "Get src matrix scale and bias failed! ret = %d \n", ret);
      return ret;
    }
    float dst_scale = 1.0f;
    float dst_bias = 0.0f;
    ret = QVOP_Matrix_GetScaleAndBias(dst[i], &dst_scale, &dst_bias);
    if (ret != 0) {
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, dtc_plain::kDataTypeConvertFile,
                 "DataTypeConvert", "Get dst matrix scale and bias failed! ret = %d \n", ret);
      return ret;
    }
    if (src_scale != 1.0f || src_bias != 0.0f) {
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, dtc_plain::kDataTypeConvertFile,
                 "DataTypeConvert", "Not support scale with src matrix! \n");
      return -1;
    }
    // Without a declared access the data could be stale or never reach the
    // device: such an item fails with the declaration's code.
    int32_t item = read != 0 ? read : write;
    if (item == 0)
      item = dtc_plain::ConvertItem(src[i], dst[i], src_code, dst_code, dst_scale, dst_bias);
    // A later success must not hide a failed item: the dispatch would take
    // the partly written request as done.
    if (item != 0 && first_failure == 0) first_failure = item;
  }
  return first_failure;
}

// ---- Instances -------------------------------------------------------------

#define DATATYPE_CONVERT_C_PAIRS_OF(X, S) \
  X(S, uint8_t)                           \
  X(S, int8_t)                            \
  X(S, uint16_t)                          \
  X(S, int16_t)                           \
  X(S, int32_t)                           \
  X(S, float)                             \
  X(S, double)                            \
  X(S, binary16)
#define DATATYPE_CONVERT_C_EACH_TYPE(X) \
  X(uint8_t)                            \
  X(int8_t)                             \
  X(uint16_t)                           \
  X(int16_t)                            \
  X(int32_t)                            \
  X(float)                              \
  X(double)                             \
  X(binary16)

#define DATATYPE_CONVERT_C_PER_TYPE(S)                                                           \
  template int data_type_convert_cn_scale1_one_template<S>(qvop_matrix_t, int, int, const void*, \
                                                           void*, qvop_matrix_t);                \
  template int data_type_convert_cn_one_template<S>(qvop_matrix_t, int, int, const void*, float, \
                                                    void*, qvop_matrix_t);
#define DATATYPE_CONVERT_C_PER_PAIR(S, D)                                                         \
  template int data_type_convert_cn_scale1<S, D>(qvop_matrix_t, int, int, const void*, void*,     \
                                                 qvop_matrix_t);                                  \
  template int data_type_convert_cn<S, D>(qvop_matrix_t, int, int, const void*, float, void*,     \
                                          qvop_matrix_t);                                         \
  template int data_type_convert_ext_nd<S, D>(qvop_matrix_t, int, int, const void*, float, float, \
                                              void*, qvop_matrix_t);                              \
  template int data_type_convert_srcT_dstY_ext<S, D>(qvop_matrix_t, qvop_matrix_t, float, float);
#define DATATYPE_CONVERT_C_ALL_PAIRS(S) DATATYPE_CONVERT_C_PAIRS_OF(DATATYPE_CONVERT_C_PER_PAIR, S)
#define DATATYPE_CONVERT_C_PER_SOURCE(T)                                                         \
  template int data_type_convert_srcT_dstp<T>(qvop_matrix_t, qvop_matrix_t, int, float);         \
  template int data_type_convert_srcT_dstp_ext<T>(qvop_matrix_t, qvop_matrix_t, uint32_t, float, \
                                                  float);                                        \
  template int data_type_convert_c1_scale1_one_template<T>(qvop_matrix_t, qvop_matrix_t);        \
  template int data_type_convert_c1_one_template<T>(qvop_matrix_t, qvop_matrix_t, float);        \
  DATATYPE_CONVERT_C_PAIRS_OF(DATATYPE_CONVERT_C_PER_SOURCE_PAIR, T)
#define DATATYPE_CONVERT_C_PER_SOURCE_PAIR(T, Y)                                       \
  template int data_type_convert_srcT_dstY<T, Y>(qvop_matrix_t, qvop_matrix_t, float); \
  template int data_type_convert_c1_scale1<T, Y>(qvop_matrix_t, qvop_matrix_t);        \
  template int data_type_convert_c1<T, Y>(qvop_matrix_t, qvop_matrix_t, float);

DATATYPE_CONVERT_C_EACH_TYPE(DATATYPE_CONVERT_C_PER_TYPE)
DATATYPE_CONVERT_C_EACH_TYPE(DATATYPE_CONVERT_C_ALL_PAIRS)
DATATYPE_CONVERT_C_EACH_TYPE(DATATYPE_CONVERT_C_PER_SOURCE)

#undef DATATYPE_CONVERT_C_PER_SOURCE_PAIR
#undef DATATYPE_CONVERT_C_PER_SOURCE
#undef DATATYPE_CONVERT_C_ALL_PAIRS
#undef DATATYPE_CONVERT_C_PER_PAIR
#undef DATATYPE_CONVERT_C_PER_TYPE
#undef DATATYPE_CONVERT_C_EACH_TYPE
#undef DATATYPE_CONVERT_C_PAIRS_OF

bool data_type_convert_is_own_result(qvop_matrix_t src, qvop_matrix_t dst, int src_code,
                                     int dst_code) {
  if (src_code != dst_code || QVOP_Matrix_Ptr2(src, nullptr) != QVOP_Matrix_Ptr2(dst, nullptr))
    return false;
  const int* src_steps = QVOP_Matrix_Steps(src);
  const int* dst_steps = QVOP_Matrix_Steps(dst);
  if (src_steps == nullptr || dst_steps == nullptr) return false;
  const int ndims = QVOP_Matrix_Ndims(src);
  for (int d = 0; d < ndims; ++d)
    if (src_steps[d] != dst_steps[d]) return false;
  return true;
}

}  // namespace algutils
