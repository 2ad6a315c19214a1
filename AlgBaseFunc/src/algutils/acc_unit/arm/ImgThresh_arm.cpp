// Thresholds of the NEON unit (see ImgThresh_arm.h).
#include "algutils/ImgThresh_arm.h"

#include <math.h>
#include <stddef.h>

#include <array>
#include <utility>

#include "alg_module_log.h"
#include "algutils/ImgThresh.h"
#include "qv_neon.h"

namespace algutils {

namespace thresh_arm {

// The call's thresholds and outputs as bytes, and broadcast.
struct ByteBand {
  uint8_t low, high, min, mid, max;
};

// The driver keeps every value within [0, 255].
inline uint8_t FloorByte(float value) {
  return static_cast<uint8_t>(static_cast<int32_t>(floorf(value)) & 0xFF);
}

// Comparisons are "at or below": one instruction on NEON and two where
// NEON is emulated on x86 (minimum, equality), where "above" takes three.
template <class V>
struct Lanes;
template <>
struct Lanes<uint8x16_t> {
  static constexpr int kCount = 16;
  static uint8x16_t Load(const uint8_t* p) { return vld1q_u8(p); }
  static void Store(uint8_t* p, uint8x16_t v) { vst1q_u8(p, v); }
  static uint8x16_t Splat(uint8_t b) { return vdupq_n_u8(b); }
  static uint8x16_t AtOrBelow(uint8x16_t x, uint8x16_t t) { return vcleq_u8(x, t); }
  static uint8x16_t Pick(uint8x16_t mask, uint8x16_t yes, uint8x16_t no) {
    return vbslq_u8(mask, yes, no);
  }
};
template <>
struct Lanes<uint8x8_t> {
  static constexpr int kCount = 8;
  static uint8x8_t Load(const uint8_t* p) { return vld1_u8(p); }
  static void Store(uint8_t* p, uint8x8_t v) { vst1_u8(p, v); }
  static uint8x8_t Splat(uint8_t b) { return vdup_n_u8(b); }
  static uint8x8_t AtOrBelow(uint8x8_t x, uint8x8_t t) { return vcle_u8(x, t); }
  static uint8x8_t Pick(uint8x8_t mask, uint8x8_t yes, uint8x8_t no) {
    return vbsl_u8(mask, yes, no);
  }
};

// One value per band: the lane's own element or an output. Written once
// for vectors and plain bytes: AtOrBelow gives all ones per lane, Pick
// selects.
struct ScalarBytes {
  static uint8_t AtOrBelow(uint8_t x, uint8_t t) { return x <= t ? 0xFF : 0x00; }
  static uint8_t Pick(uint8_t mask, uint8_t yes, uint8_t no) { return mask ? yes : no; }
};

template <int mode, class Ops, class V>
inline V Band(V x, V low, V high, V min, V mid, V max) {
  const V low_or_less = Ops::AtOrBelow(x, low);
  switch (mode) {
    case QVIVS_ALG_UTILS_THRESH_MODE_BINARY:
      return Ops::Pick(low_or_less, min, max);
    case QVIVS_ALG_UTILS_THRESH_MODE_ORI_MAX:
      return Ops::Pick(low_or_less, x, max);
    case QVIVS_ALG_UTILS_THRESH_MODE_MIN_ORI:
      return Ops::Pick(low_or_less, min, x);
    default:
      break;
  }
  const V high_or_less = Ops::AtOrBelow(x, high);
  switch (mode) {
    case QVIVS_ALG_UTILS_THRESH_MODE_MIN_MID_MAX:
      return Ops::Pick(low_or_less, min, Ops::Pick(high_or_less, mid, max));
    case QVIVS_ALG_UTILS_THRESH_MODE_ORI_MID_MAX:
      return Ops::Pick(low_or_less, x, Ops::Pick(high_or_less, mid, max));
    case QVIVS_ALG_UTILS_THRESH_MODE_MIN_MID_ORI:
      return Ops::Pick(low_or_less, min, Ops::Pick(high_or_less, mid, x));
    case QVIVS_ALG_UTILS_THRESH_MODE_MIN_ORI_MAX:
      return Ops::Pick(low_or_less, min, Ops::Pick(high_or_less, x, max));
    default:  // ORI_MID_ORI
      return Ops::Pick(low_or_less, x, Ops::Pick(high_or_less, mid, x));
  }
}

// The band's values in every lane, made once per row: a store through the
// destination's bytes could otherwise be taken to change them.
template <class V>
struct Splats {
  using L = Lanes<V>;
  explicit Splats(const ByteBand& b)
      : low(L::Splat(b.low)),
        high(L::Splat(b.high)),
        min(L::Splat(b.min)),
        mid(L::Splat(b.mid)),
        max(L::Splat(b.max)) {}
  V low, high, min, mid, max;
};

template <int mode, class V>
inline void VectorStep(const uint8_t* s, uint8_t* d, int c, const Splats<V>& v) {
  using L = Lanes<V>;
  L::Store(d + c, Band<mode, L>(L::Load(s + c), v.low, v.high, v.min, v.mid, v.max));
}

template <int mode>
inline uint8_t ScalarStep(uint8_t x, const ByteBand& b) {
  return Band<mode, ScalarBytes>(x, b.low, b.high, b.min, b.mid, b.max);
}

template <int mode>
void Row(const uint8_t* s, uint8_t* d, int n, const ByteBand& b) {
  int c = 0;
  if (n >= 16) {
    const Splats<uint8x16_t> v(b);
    // Four vectors a step: the loop's own instructions are a quarter.
    for (; c + 64 <= n; c += 64) {
      VectorStep<mode>(s, d, c, v);
      VectorStep<mode>(s, d, c + 16, v);
      VectorStep<mode>(s, d, c + 32, v);
      VectorStep<mode>(s, d, c + 48, v);
    }
    for (; c + 16 <= n; c += 16) VectorStep<mode>(s, d, c, v);
  }
  if (c + 8 <= n) {
    VectorStep<mode>(s, d, c, Splats<uint8x8_t>(b));
    c += 8;
  }
  for (; c < n; ++c) d[c] = ScalarStep<mode>(s[c], b);
}

template <int mode>
int32_t Kernel8U(void* const* src_addr, void* const* dst_addr, void* const* /*src_hw*/,
                 void* const* /*dst_hw*/, const int32_t* src_w, const int32_t* src_h,
                 const int32_t* src_stride, const int32_t* /*dst_w*/, const int32_t* /*dst_h*/,
                 const int32_t* dst_stride, uint32_t num, img_thresh_base_param_t param) {
  const ByteBand band{FloorByte(param.thresh_low), FloorByte(param.thresh_high),
                      FloorByte(param.min_value), FloorByte(param.mid_value),
                      FloorByte(param.max_value)};
  for (uint32_t i = 0; i < num; ++i) {
    const auto* src = static_cast<const uint8_t*>(src_addr[i]);
    auto* dst = static_cast<uint8_t*>(dst_addr[i]);
    const int n = src_w[i];
    for (int32_t r = 0; r < src_h[i]; ++r) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(r) * src_stride[i];
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dst_stride[i];
      // A vector would read elements a partly overlapping row already
      // wrote: those rows go in order, as the plain unit does.
      if (d == s || d + n <= s || s + n <= d) {
        Row<mode>(s, d, n, band);
      } else {
        for (int c = 0; c < n; ++c) d[c] = ScalarStep<mode>(s[c], band);
      }
    }
  }
  return 0;
}

template <std::size_t... mode>
constexpr std::array<img_thresh_kernel_fn, sizeof...(mode)> MakeKernels(
    std::index_sequence<mode...>) {
  return {{&Kernel8U<static_cast<int>(mode)>...}};
}

constexpr std::array<img_thresh_kernel_fn, 8> kKernels8U =
    MakeKernels(std::make_index_sequence<8>());

const char kThreshArmFile[] = "AlgBaseFunc/src/algutils/acc_unit/arm/ImgThresh_arm";

int32_t Refuse(const char* condition) {
  ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, kThreshArmFile, "img_thresh_base",
             "check parameter \"%s\" failed!\n", condition);
  return -2;
}

}  // namespace thresh_arm

img_thresh_kernel_fn ThreshNeonKernelOfMode(int32_t mode) {
  if (mode < 0 || mode > QVIVS_ALG_UTILS_THRESH_MODE_ORI_MID_ORI) return nullptr;
  return thresh_arm::kKernels8U[static_cast<size_t>(mode)];
}

int32_t Thresh_arm(IAlgUtils& /*self*/, void* const* src, void** dst, uint32_t num,
                   const qvivs_alg_utils_thresh_param_tag* ctrl) {
  if (src == nullptr) return thresh_arm::Refuse("srcImage != NULL");
  if (dst == nullptr) return thresh_arm::Refuse("dstImage != NULL");
  if (num == 0) return thresh_arm::Refuse("num > 0");
  if (ctrl == nullptr) return thresh_arm::Refuse("ctrl != NULL");
  const img_thresh_kernel_fn neon = ThreshNeonKernelOfMode(ctrl->mode);
  if (neon == nullptr) return thresh_arm::Refuse("0");
  // The wider types compare element by element as floats (exact for every
  // element they hold up to 16 bits): the per-element kernels of the mode
  // are the plain unit's. 32F stays empty: the driver declines it.
  const img_thresh_kernel_fn* scalar = ThreshKernelsOfMode(ctrl->mode);
  const img_thresh_kernel_fn table[kThreshKernelTypes] = {neon,      scalar[1], scalar[2],
                                                          scalar[3], scalar[4], nullptr};
  img_thresh_arg_t arg{};
  arg.base_param = MakeThreshBaseParam(*ctrl);
  arg.thresh_kernel_table = table;
  arg.mem_side = 1;
  return img_thresh(src, dst, num, arg);
}

}  // namespace algutils
