// The horizontal filter in NEON for the tap counts the filter sets use
// most (horizontal filters are aligned to 4 taps): 4, 8 and 12. Each
// output's taps are widened to 16 bits, multiplied into 32-bit sums (exact:
// a byte times an int16 over 12 taps stays far inside int32), and the sums
// shifted by 7 and saturated to int16, as the scalar filter does.
#include <cstring>

#include "qv_neon.h"
#include "scaler_loop.h"

namespace qv_scaler_hfilter_neon {

// Four sums of four products each, one per output, into one vector.
inline int32x4_t Reduce(int32x4_t a, int32x4_t b, int32x4_t c, int32x4_t d) {
  const int32x2_t ab = vpadd_s32(vadd_s32(vget_low_s32(a), vget_high_s32(a)),
                                 vadd_s32(vget_low_s32(b), vget_high_s32(b)));
  const int32x2_t cd = vpadd_s32(vadd_s32(vget_low_s32(c), vget_high_s32(c)),
                                 vadd_s32(vget_low_s32(d), vget_high_s32(d)));
  return vcombine_s32(ab, cd);
}

inline int16x8_t Widen(uint8x8_t bytes) { return vreinterpretq_s16_u16(vmovl_u8(bytes)); }

// Four bytes at p (no byte past them is read) in lanes 0-3.
inline uint8x8_t LoadFour(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return vreinterpret_u8_u32(vdup_n_u32(word));
}

// Products of one output's taps 0-3 (4 taps).
inline int32x4_t Taps4(const uint8_t* s, const int16_t* c) {
  return vmull_s16(vget_low_s16(Widen(LoadFour(s))), vld1_s16(c));
}

// Products of taps 0-7 folded into four lanes (8 taps).
inline int32x4_t Taps8(const uint8_t* s, const int16_t* c) {
  const int16x8_t x = Widen(vld1_u8(s));
  const int16x8_t k = vld1q_s16(c);
  return vmlal_s16(vmull_s16(vget_low_s16(x), vget_low_s16(k)), vget_high_s16(x), vget_high_s16(k));
}

// Taps 0-11 folded into four lanes (12 taps): taps 8-11 are the high half
// of the eight bytes from tap 4, which stay inside the output's taps.
inline int32x4_t Taps12(const uint8_t* s, const int16_t* c) {
  const int32x4_t low = Taps8(s, c);
  const int16x8_t x = Widen(vld1_u8(s + 4));
  return vmlal_s16(low, vget_high_s16(x), vld1_s16(c + 8));
}

template <int kTaps>
inline int32x4_t TapsOf(const uint8_t* s, const int16_t* c) {
  if (kTaps == 4) return Taps4(s, c);
  if (kTaps == 8) return Taps8(s, c);
  return Taps12(s, c);
}

template <int kTaps>
void Filter(int16_t* dst, int dst_width, const uint8_t* src, const int16_t* coeff,
            const int16_t* pos) {
  int i = 0;
  for (; i + 4 <= dst_width; i += 4) {
    const int16_t* c = coeff + static_cast<intptr_t>(i) * kTaps;
    const int32x4_t sums =
        Reduce(TapsOf<kTaps>(src + pos[i], c), TapsOf<kTaps>(src + pos[i + 1], c + kTaps),
               TapsOf<kTaps>(src + pos[i + 2], c + 2 * kTaps),
               TapsOf<kTaps>(src + pos[i + 3], c + 3 * kTaps));
    vst1_s16(dst + i, vqshrn_n_s32(sums, 7));
  }
  if (i < dst_width)
    scaler_hfilter(dst + i, dst_width - i, src, coeff + static_cast<intptr_t>(i) * kTaps, pos + i,
                   kTaps);
}

}  // namespace qv_scaler_hfilter_neon

void scaler_hfilter_neon(int16_t* dst, int dst_width, const uint8_t* src, const int16_t* coeff,
                         const int16_t* pos, int taps) {
  switch (taps) {
    case 4:
      qv_scaler_hfilter_neon::Filter<4>(dst, dst_width, src, coeff, pos);
      return;
    case 8:
      qv_scaler_hfilter_neon::Filter<8>(dst, dst_width, src, coeff, pos);
      return;
    case 12:
      qv_scaler_hfilter_neon::Filter<12>(dst, dst_width, src, coeff, pos);
      return;
    default:
      scaler_hfilter(dst, dst_width, src, coeff, pos, taps);
  }
}
