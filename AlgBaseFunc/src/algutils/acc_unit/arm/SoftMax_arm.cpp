// Soft-max of the NEON unit (see SoftMax_arm.h).
#include "algutils/SoftMax_arm.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/SoftMax_c.h"
#include "algutils/algutils_kernels.h"
#include "qv_neon.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "qvop_buffer.h"
#include "qvop_matrix.h"

namespace algutils {

namespace softmax_arm {

constexpr int kMaxDims = 4;
constexpr float kQ12 = 0.000244140625f;  // 2^-12

// ---- Gather and scatter ----------------------------------------------------------

// The group's dimensions (from the axis on), size-1 dimensions dropped and
// neighbours merged where both sides are contiguous across them, so the
// innermost run is as long as the layouts allow; the order stays.
struct Group {
  int dims = 0;
  int sizes[kMaxDims] = {};
  ptrdiff_t src_steps[kMaxDims] = {};
  ptrdiff_t dst_steps[kMaxDims] = {};
};

Group Compact(const Group& g) {
  Group out;
  for (int j = 0; j < g.dims; ++j) {
    if (g.sizes[j] == 1) continue;
    const int last = out.dims - 1;
    if (last >= 0 && out.src_steps[last] == g.sizes[j] * g.src_steps[j] &&
        out.dst_steps[last] == g.sizes[j] * g.dst_steps[j]) {
      out.sizes[last] *= g.sizes[j];
      out.src_steps[last] = g.src_steps[j];
      out.dst_steps[last] = g.dst_steps[j];
      continue;
    }
    out.sizes[out.dims] = g.sizes[j];
    out.src_steps[out.dims] = g.src_steps[j];
    out.dst_steps[out.dims] = g.dst_steps[j];
    ++out.dims;
  }
  if (out.dims == 0) {
    out.dims = 1;
    out.sizes[0] = 1;
    out.src_steps[0] = 4;
    out.dst_steps[0] = 4;
  }
  return out;
}

// Visits the innermost runs in order: run(src offset, dst offset, first
// element's index in the group).
template <typename Run>
void EachRun(const Group& g, Run&& run) {
  int index[kMaxDims] = {};
  const int last = g.dims - 1;
  size_t k = 0;
  for (;;) {
    ptrdiff_t s = 0, d = 0;
    for (int j = 0; j < last; ++j) {
      s += index[j] * g.src_steps[j];
      d += index[j] * g.dst_steps[j];
    }
    run(s, d, k);
    k += static_cast<size_t>(g.sizes[last]);
    int j = last - 1;
    while (j >= 0 && ++index[j] == g.sizes[j]) index[j--] = 0;
    if (j < 0) return;
  }
}

// n fixed-point values at 4-byte steps into floats: 16, then 4, then one
// at a time; v x 2^-12 is exact after the conversion's one rounding.
inline float32x4_t FixedLanes(const uint8_t* from) {
  return vmulq_f32(vcvtq_f32_s32(vreinterpretq_s32_u8(vld1q_u8(from))), vdupq_n_f32(kQ12));
}

void FixedRun(const uint8_t* from, float* to, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16)
    for (int v = 0; v < 4; ++v) vst1q_f32(to + i + 4 * v, FixedLanes(from + 4 * (i + 4 * v)));
  for (; i + 4 <= n; i += 4) vst1q_f32(to + i, FixedLanes(from + 4 * i));
  for (; i < n; ++i) {
    int32_t q;
    memcpy(&q, from + 4 * i, 4);
    to[i] = static_cast<float>(q) * kQ12;
  }
}

void Gather(const Group& g, const uint8_t* src, bool fixed, float* inputs) {
  const int last = g.dims - 1;
  const size_t n = static_cast<size_t>(g.sizes[last]);
  const ptrdiff_t step = g.src_steps[last];
  EachRun(g, [&](ptrdiff_t s, ptrdiff_t, size_t k) {
    const uint8_t* from = src + s;
    if (step == 4) {
      if (fixed)
        FixedRun(from, inputs + k, n);
      else
        memcpy(inputs + k, from, 4 * n);
      return;
    }
    for (size_t x = 0; x < n; ++x) {
      if (fixed) {
        int32_t q;
        memcpy(&q, from + x * step, 4);
        inputs[k + x] = static_cast<float>(q) * kQ12;
      } else {
        memcpy(inputs + k + x, from + x * step, 4);
      }
    }
  });
}

void Scatter(const Group& g, const float* results, uint8_t* dst) {
  const int last = g.dims - 1;
  const size_t n = static_cast<size_t>(g.sizes[last]);
  const ptrdiff_t step = g.dst_steps[last];
  EachRun(g, [&](ptrdiff_t, ptrdiff_t d, size_t k) {
    uint8_t* to = dst + d;
    if (step == 4) {
      memcpy(to, results + k, 4 * n);
      return;
    }
    for (size_t x = 0; x < n; ++x) memcpy(to + x * step, results + k + x, 4);
  });
}

// ---- Exponentials ------------------------------------------------------------------

// exp on four lanes: 2^n x a polynomial in the remainder, every product
// rounded on its own (no fused steps).
inline float32x4_t ExpPolynomial(float32x4_t d) {
  const float32x4_t one = vdupq_n_f32(1.0f);
  d = vminq_f32(vmaxq_f32(d, vdupq_n_f32(-88.3762626647949f)), vdupq_n_f32(88.3762626647949f));
  const float32x4_t f =
      vaddq_f32(vmulq_f32(d, vdupq_n_f32(1.44269504088896341f)), vdupq_n_f32(0.5f));
  // floor: the conversion truncates toward zero; one less where that rose.
  float32x4_t n = vcvtq_f32_s32(vcvtq_s32_f32(f));
  const uint32x4_t rose = vcgtq_f32(n, f);
  n = vsubq_f32(n, vreinterpretq_f32_u32(vandq_u32(rose, vreinterpretq_u32_f32(one))));
  float32x4_t r = vsubq_f32(d, vmulq_f32(n, vdupq_n_f32(0.693359375f)));
  r = vsubq_f32(r, vmulq_f32(n, vdupq_n_f32(-2.12194440e-4f)));
  float32x4_t y = vdupq_n_f32(1.9875691500e-4f);
  y = vaddq_f32(vmulq_f32(y, r), vdupq_n_f32(1.3981999507e-3f));
  y = vaddq_f32(vmulq_f32(y, r), vdupq_n_f32(8.3334519073e-3f));
  y = vaddq_f32(vmulq_f32(y, r), vdupq_n_f32(4.1665795894e-2f));
  y = vaddq_f32(vmulq_f32(y, r), vdupq_n_f32(1.6666665459e-1f));
  y = vaddq_f32(vmulq_f32(y, r), vdupq_n_f32(0.5f));
  y = vaddq_f32(vaddq_f32(vmulq_f32(y, vmulq_f32(r, r)), r), one);
  const int32x4_t exponent = vshlq_n_s32(vaddq_s32(vcvtq_s32_f32(n), vdupq_n_s32(127)), 23);
  return vmulq_f32(y, vreinterpretq_f32_s32(exponent));
}

// (1 + d/256)^256 by eight squarings; 0 at or below -128.
inline float32x4_t ExpN256(float32x4_t d) {
  // d x 2^-8 is exact, so a separate multiply and add round once, as the
  // fused step does.
  float32x4_t t = vaddq_f32(vmulq_f32(d, vdupq_n_f32(0.00390625f)), vdupq_n_f32(1.0f));
  for (int k = 0; k < 8; ++k) t = vmulq_f32(t, t);
  // NaN stays NaN, as in the scalar rule.
  const uint32x4_t kept = vmvnq_u32(vcleq_f32(d, vdupq_n_f32(-128.0f)));
  return vreinterpretq_f32_u32(vandq_u32(kept, vreinterpretq_u32_f32(t)));
}

// The float whose bits are (d log2(e) + 126.94202) x 2^23; 0 at or below
// -64 (and for NaN, which compares false).
inline float32x4_t ExpPow2(float32x4_t d) {
  const float32x4_t v = qv_vfmaq_f32(vdupq_n_f32(126.94202f), d, vdupq_n_f32(1.442695f));
  const uint32x4_t kept = vcgtq_f32(d, vdupq_n_f32(-64.0f));
  // Kept lanes have v above 34: the conversion never leaves the range.
  const uint32x4_t bits =
      vcvtq_u32_f32(vmulq_f32(vbslq_f32(kept, v, vdupq_n_f32(0.0f)), vdupq_n_f32(8388608.0f)));
  return vreinterpretq_f32_u32(vandq_u32(kept, bits));
}

template <int32_t mode>
inline float32x4_t ExpLanes(float32x4_t d) {
  if (mode == QVIVS_ALG_UTILS_SOFTMAX_APPRO_N256) return ExpN256(d);
  if (mode == QVIVS_ALG_UTILS_SOFTMAX_APPRO_POW2) return ExpPow2(d);
  return ExpPolynomial(d);
}

template <int32_t mode>
inline float ExpOne(float d) {
  if (mode == QVIVS_ALG_UTILS_SOFTMAX_EXACT_EXPF) return expf(d);
  return SoftMaxExp_c(d, mode);
}

// ---- One group ---------------------------------------------------------------------

float GroupMaximum(const float* in, size_t n) {
  const size_t blocks = n - n % 4;
  float m = in[0];
  if (blocks > 0) {
    float32x4_t lanes = vdupq_n_f32(in[0]);
    for (size_t k = 0; k < blocks; k += 4) lanes = vmaxq_f32(lanes, vld1q_f32(in + k));
    float folded[4];
    vst1q_f32(folded, lanes);
    for (float v : folded)
      if (v > m) m = v;
  }
  for (size_t k = blocks; k < n; ++k)
    if (in[k] > m) m = in[k];
  return m;
}

// e = exp(x - m) into `out`; returns their sum.
template <int32_t mode>
float Exponentials(const float* in, float* out, size_t n, float m) {
  const float32x4_t top = vdupq_n_f32(m);
  float32x4_t sums = vdupq_n_f32(0.0f);
  size_t k = 0;
  for (; k + 16 <= n; k += 16)
    for (int v = 0; v < 4; ++v) {
      const float32x4_t e = ExpLanes<mode>(vsubq_f32(vld1q_f32(in + k + 4 * v), top));
      vst1q_f32(out + k + 4 * v, e);
      sums = vaddq_f32(sums, e);
    }
  for (; k + 4 <= n; k += 4) {
    const float32x4_t e = ExpLanes<mode>(vsubq_f32(vld1q_f32(in + k), top));
    vst1q_f32(out + k, e);
    sums = vaddq_f32(sums, e);
  }
  float lanes[4];
  vst1q_f32(lanes, sums);
  float sum = 0.0f;
  for (float lane : lanes) sum += lane;
  for (; k < n; ++k) {
    out[k] = ExpOne<mode>(in[k] - m);
    sum += out[k];
  }
  return sum;
}

// Any mode outside the three: the library's exponential for every element.
float LibraryExponentials(const float* in, float* out, size_t n, float m) {
  float sum = 0.0f;
  for (size_t k = 0; k < n; ++k) {
    out[k] = expf(in[k] - m);
    sum += out[k];
  }
  return sum;
}

void Scale(float* out, size_t n, float factor) {
  const float32x4_t f = vdupq_n_f32(factor);
  size_t k = 0;
  for (; k + 16 <= n; k += 16)
    for (int v = 0; v < 4; ++v)
      vst1q_f32(out + k + 4 * v, vmulq_f32(vld1q_f32(out + k + 4 * v), f));
  for (; k + 4 <= n; k += 4) vst1q_f32(out + k, vmulq_f32(vld1q_f32(out + k), f));
  for (; k < n; ++k) out[k] = out[k] * factor;
}

void Normalise(const float* in, float* out, size_t n, int32_t mode) {
  if (n == 1) {
    out[0] = 1.0f;
    return;
  }
  const float m = GroupMaximum(in, n);
  float sum = 0.0f;
  switch (mode) {
    case QVIVS_ALG_UTILS_SOFTMAX_EXACT_EXPF:
      sum = Exponentials<QVIVS_ALG_UTILS_SOFTMAX_EXACT_EXPF>(in, out, n, m);
      break;
    case QVIVS_ALG_UTILS_SOFTMAX_APPRO_N256:
      sum = Exponentials<QVIVS_ALG_UTILS_SOFTMAX_APPRO_N256>(in, out, n, m);
      break;
    case QVIVS_ALG_UTILS_SOFTMAX_APPRO_POW2:
      sum = Exponentials<QVIVS_ALG_UTILS_SOFTMAX_APPRO_POW2>(in, out, n, m);
      break;
    default:
      sum = LibraryExponentials(in, out, n, m);
      break;
  }
  Scale(out, n, 1.0f / sum);
}

// ---- One pair --------------------------------------------------------------------------

bool Served(void* src, void* dst) {
  const int type = QVOP_Matrix_Type(src);
  return (type == QVOP_MATRIX_32F || type == QVOP_MATRIX_32S_Q12) &&
         QVOP_Matrix_Type(dst) == QVOP_MATRIX_32F;
}

// The elements of one group: the sizes from `axis` on, multiplied.
uint64_t GroupLength(void* src, int axis) {
  const int dims = QVOP_Matrix_Ndims(src);
  const int* sizes = QVOP_Matrix_Sizes(src);
  if (sizes == nullptr) return 0;
  uint64_t length = 1;
  for (int j = axis; j < dims; ++j) length *= static_cast<uint64_t>(sizes[j] > 0 ? sizes[j] : 0);
  return length;
}

int32_t RunPair(AlgUtilsACCUnit& unit, void* src, void* dst, int axis, int32_t mode) {
  const int dims = QVOP_Matrix_Ndims(src);
  const int* sizes = QVOP_Matrix_Sizes(src);
  const int* src_steps = QVOP_Matrix_Steps(src);
  const int* dst_steps = QVOP_Matrix_Steps(dst);
  if (dims < 1 || dims > kMaxDims || sizes == nullptr || src_steps == nullptr ||
      dst_steps == nullptr)
    return -1;
  Group group;
  size_t groups = 1, length = 1;
  for (int j = 0; j < dims; ++j) {
    if (j < axis) {
      groups *= static_cast<size_t>(sizes[j]);
      continue;
    }
    length *= static_cast<size_t>(sizes[j]);
    group.sizes[group.dims] = sizes[j];
    group.src_steps[group.dims] = src_steps[j];
    group.dst_steps[group.dims] = dst_steps[j];
    ++group.dims;
  }
  group = Compact(group);
  // Never compute into a buffer that did not grow.
  if (length * 8 > UINT32_MAX || update_qvop_buffer(unit, static_cast<uint32_t>(length * 8)) != 0)
    return -1;
  void* scratch = unit.scratch_buffer();
  if (QVOP_Buffer_Discard(scratch) != 0 || QVOP_Buffer_ReadWrite(scratch) != 0) return -1;
  auto* inputs = static_cast<float*>(QVOP_Buffer_Ptr(scratch));
  if (QVOP_Matrix_Read(src) != 0 || QVOP_Matrix_Write(dst) != 0) return -1;
  const auto* src_base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(src, nullptr));
  auto* dst_base = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(dst, nullptr));
  if (inputs == nullptr || src_base == nullptr || dst_base == nullptr) return -1;
  float* results = inputs + length;
  const bool fixed = QVOP_Matrix_Type(src) == QVOP_MATRIX_32S_Q12;
  int lead[kMaxDims] = {};
  for (size_t n = 0; n < groups; ++n) {
    ptrdiff_t src_offset = 0, dst_offset = 0;
    for (int j = 0; j < axis; ++j) {
      src_offset += lead[j] * static_cast<ptrdiff_t>(src_steps[j]);
      dst_offset += lead[j] * static_cast<ptrdiff_t>(dst_steps[j]);
    }
    Gather(group, src_base + src_offset, fixed, inputs);
    Normalise(inputs, results, length, mode);
    Scatter(group, results, dst_base + dst_offset);
    int j = axis - 1;
    while (j >= 0 && ++lead[j] == sizes[j]) lead[j--] = 0;
  }
  return 0;
}

}  // namespace softmax_arm

float SoftMaxExpPolynomial_arm(float d) {
  return vgetq_lane_f32(softmax_arm::ExpPolynomial(vdupq_n_f32(d)), 0);
}

int32_t AlgUtilsSoftMax_arm(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                            int32_t axis, int32_t mode) {
  // Types, the scratch for the longest group and the declarations of every
  // pair before any is written: a declined list goes whole to the next unit.
  uint64_t longest = 0;
  for (uint32_t i = 0; i < num; ++i) {
    if (!softmax_arm::Served(src[i], dst[i])) return -1;
    const uint64_t length = softmax_arm::GroupLength(src[i], axis);
    if (length > longest) longest = length;
  }
  AlgUtilsACCUnit& unit = UnitOf(self);
  if (longest * 8 > UINT32_MAX || update_qvop_buffer(unit, static_cast<uint32_t>(longest * 8)) != 0)
    return -1;
  for (uint32_t i = 0; i < num; ++i)
    if (QVOP_Matrix_Read(src[i]) != 0 || QVOP_Matrix_Write(dst[i]) != 0) return -1;
  for (uint32_t i = 0; i < num; ++i) {
    const int32_t status = softmax_arm::RunPair(unit, src[i], dst[i], axis, mode);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace algutils
