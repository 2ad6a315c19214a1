// Thresholds of the plain unit (see ImgThresh.h).
#include "algutils/ImgThresh.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <limits>
#include <type_traits>
#include <utility>

#include "alg_module_log.h"
#include "algutils/element_access.h"
#include "algutils/element_types.h"

namespace algutils {

namespace thresh_plain {

// The values of one call in the element type.
template <typename T>
struct Band {
  float low;
  float high;
  T min;
  T mid;
  T max;
  int32_t low_bound;  // floor of low, for elements exact in float
  int32_t high_bound;
  // The bounds in T for 8- and 16-bit elements (v <= bound compares in the
  // element's own width): clamped into T's range, `any` false when the
  // bound lies below every value of T.
  T low_in_type, high_in_type;
  bool low_any, high_any;
};

// A parameter into T: integers truncate toward zero (the driver has
// checked the range), floats are kept.
template <typename T>
inline T ParameterValue(float value) {
  if constexpr (std::is_floating_point<T>::value)
    return value;
  else
    return static_cast<T>(static_cast<int64_t>(value));
}

// For 8- and 16-bit elements the float of v is exact, so v <= t compares
// as v <= floor(t) in integers, which vectorises; 32S and 32F compare the
// float of v.
template <typename T>
constexpr bool kExactInFloat = std::is_integral<T>::value && sizeof(T) <= 2;

inline int32_t IntegerBound(float t) {
  if (!(t >= -1.0e6f)) return t != t ? INT32_MIN : -1000000;  // NaN: nothing is at or below
  if (t > 1.0e6f) return 1000000;
  return static_cast<int32_t>(floorf(t));
}

template <typename T>
inline bool AtOrBelow(T v, float t, T bound_in_type, bool any) {
  if constexpr (kExactInFloat<T>)
    return any & (v <= bound_in_type);
  else
    return static_cast<float>(v) <= t;
}

// An integer bound into T's range (see Band).
template <typename T>
inline T BoundInType(int32_t bound) {
  if constexpr (kExactInFloat<T>) {
    if (bound < std::numeric_limits<T>::min()) return std::numeric_limits<T>::min();
    if (bound > std::numeric_limits<T>::max()) return std::numeric_limits<T>::max();
    return static_cast<T>(bound);
  } else {
    return T{};
  }
}

template <typename T>
inline bool BoundReachesType(int32_t bound) {
  if constexpr (kExactInFloat<T>)
    return bound >= std::numeric_limits<T>::min();
  else
    return true;
}

template <int mode, typename T>
inline T Apply(T v, const Band<T>& band) {
  const bool low = AtOrBelow(v, band.low, band.low_in_type, band.low_any);
  switch (mode) {
    case QVIVS_ALG_UTILS_THRESH_MODE_BINARY:
      return low ? band.min : band.max;
    case QVIVS_ALG_UTILS_THRESH_MODE_ORI_MAX:
      return low ? v : band.max;
    case QVIVS_ALG_UTILS_THRESH_MODE_MIN_ORI:
      return low ? band.min : v;
    default:
      break;
  }
  const bool mid = AtOrBelow(v, band.high, band.high_in_type, band.high_any);
  switch (mode) {
    case QVIVS_ALG_UTILS_THRESH_MODE_MIN_MID_MAX:
      return low ? band.min : mid ? band.mid : band.max;
    case QVIVS_ALG_UTILS_THRESH_MODE_ORI_MID_MAX:
      return low ? v : mid ? band.mid : band.max;
    case QVIVS_ALG_UTILS_THRESH_MODE_MIN_MID_ORI:
      return low ? band.min : mid ? band.mid : v;
    case QVIVS_ALG_UTILS_THRESH_MODE_MIN_ORI_MAX:
      return low ? band.min : mid ? v : band.max;
    default:  // ORI_MID_ORI
      return low ? v : mid ? band.mid : v;
  }
}

// Separate aligned rows in fixed steps the compiler vectorises.
template <int mode, typename T>
void DenseRow(const T* __restrict s, T* __restrict d, int n, const Band<T>& band) {
  constexpr int kLanes = sizeof(T) >= 4 ? 4 : 16;
  int c = 0;
  for (; c + kLanes <= n; c += kLanes)
    for (int k = 0; k < kLanes; ++k) d[c + k] = Apply<mode>(s[c + k], band);
  for (; c < n; ++c) d[c] = Apply<mode>(s[c], band);
}

template <typename T>
inline bool Aligned(const uint8_t* at) {
  return reinterpret_cast<uintptr_t>(at) % alignof(T) == 0;
}

template <int mode, typename T>
int32_t ThreshKernel(void* const* src_addr, void* const* dst_addr, void* const* /*src_hw*/,
                     void* const* /*dst_hw*/, const int32_t* src_w, const int32_t* src_h,
                     const int32_t* src_stride, const int32_t* /*dst_w*/, const int32_t* /*dst_h*/,
                     const int32_t* dst_stride, uint32_t num, img_thresh_base_param_t param) {
  const int32_t low_bound = IntegerBound(param.thresh_low);
  const int32_t high_bound = IntegerBound(param.thresh_high);
  const Band<T> band{param.thresh_low,
                     param.thresh_high,
                     ParameterValue<T>(param.min_value),
                     ParameterValue<T>(param.mid_value),
                     ParameterValue<T>(param.max_value),
                     low_bound,
                     high_bound,
                     BoundInType<T>(low_bound),
                     BoundInType<T>(high_bound),
                     BoundReachesType<T>(low_bound),
                     BoundReachesType<T>(high_bound)};
  for (uint32_t i = 0; i < num; ++i) {
    const auto* src = static_cast<const uint8_t*>(src_addr[i]);
    auto* dst = static_cast<uint8_t*>(dst_addr[i]);
    const ptrdiff_t src_row = static_cast<ptrdiff_t>(src_stride[i]) * sizeof(T);
    const ptrdiff_t dst_row = static_cast<ptrdiff_t>(dst_stride[i]) * sizeof(T);
    const ptrdiff_t bytes = static_cast<ptrdiff_t>(src_w[i]) * sizeof(T);
    for (int32_t r = 0; r < src_h[i]; ++r) {
      const uint8_t* s = src + r * src_row;
      uint8_t* d = dst + r * dst_row;
      if (Aligned<T>(s) && Aligned<T>(d) && (d + bytes <= s || s + bytes <= d)) {
        DenseRow<mode>(reinterpret_cast<const T*>(s), reinterpret_cast<T*>(d), src_w[i], band);
      } else {
        // In place or misaligned: one element at a time.
        for (int32_t c = 0; c < src_w[i]; ++c) {
          const T v = LoadElement<T>(s + c * sizeof(T));
          StoreElement<T>(d + c * sizeof(T), Apply<mode>(v, band));
        }
      }
    }
  }
  return 0;
}

template <std::size_t... index>
constexpr std::array<img_thresh_kernel_fn, sizeof...(index)> MakeKernels(
    std::index_sequence<index...>) {
  return {{&ThreshKernel<static_cast<int>(index / kThreshKernelTypes),
                         ElementOf<static_cast<int>(index % kThreshKernelTypes)>>...}};
}

// Eight groups of six, in mode order, types 8U, 8S, 16U, 16S, 32S, 32F.
constexpr std::array<img_thresh_kernel_fn, 8 * kThreshKernelTypes> kKernels =
    MakeKernels(std::make_index_sequence<8 * kThreshKernelTypes>());

const char kThreshFile[] = "AlgBaseFunc/src/algutils/acc_unit/c/ImgThresh";

int32_t Refuse(const char* condition) {
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kThreshFile, "img_thresh_base",
             "check parameter \"%s\" failed!\n", condition);
  return -2;
}

}  // namespace thresh_plain

const img_thresh_kernel_fn* ThreshKernelsOfMode(int32_t mode) {
  if (mode < 0 || mode > QVIVS_ALG_UTILS_THRESH_MODE_ORI_MID_ORI) return nullptr;
  return thresh_plain::kKernels.data() + mode * kThreshKernelTypes;
}

int32_t img_thresh_base_c(IAlgUtils& /*self*/, void* const* src, void** dst, uint32_t num,
                          const qvivs_alg_utils_thresh_param_tag* ctrl) {
  if (src == nullptr) return thresh_plain::Refuse("srcImage != NULL");
  if (dst == nullptr) return thresh_plain::Refuse("dstImage != NULL");
  if (num == 0) return thresh_plain::Refuse("num > 0");
  if (ctrl == nullptr) return thresh_plain::Refuse("ctrl != NULL");
  const img_thresh_kernel_fn* kernels = ThreshKernelsOfMode(ctrl->mode);
  if (kernels == nullptr) return thresh_plain::Refuse("0");
  img_thresh_arg_t arg{};
  arg.base_param = MakeThreshBaseParam(*ctrl);
  arg.thresh_kernel_table = kernels;
  arg.mem_side = 0;
  return img_thresh(src, dst, num, arg);
}

}  // namespace algutils
