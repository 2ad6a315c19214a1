// The horizontal filter in NEON for the tap counts the filter sets use
// most (horizontal filters are aligned to 4 taps): 4, 8 and 12. Each
// output's taps are widened to 16 bits, multiplied into 32-bit sums (exact:
// a byte times an int16 over 12 taps stays far inside int32), and the sums
// shifted by 7 and saturated to int16, as the scalar filter does. A
// halving stretch (outputs two source samples apart sharing one set, found
// once per filter) reads each tap pair's samples for eight outputs at once.
// On x86-64 the SSE forms in scaler_filters_sse.h answer instead.
#include <cstring>

#include "qv_neon.h"
#include "scaler_filters_sse.h"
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

// Outputs [first, end) of a halving: output k reads its taps from
// pos[first] + 2 (k - first), so the even and odd bytes from a tap pair's
// offset give that pair's samples for eight outputs at once.
void Halving(int16_t* dst, const uint8_t* src, const int16_t* coeff, const int16_t* pos, int taps,
             int first, int end) {
  const int16_t* c = coeff + static_cast<intptr_t>(first) * taps;
  const uint8_t* p = src + pos[first];
  int k = first;
  for (; k + 8 <= end; k += 8, p += 16) {
    int32x4_t low = vdupq_n_s32(0), high = vdupq_n_s32(0);
    for (int t = 0; t < taps; t += 2) {
      const uint8x8x2_t pair = vld2_u8(p + t);
      const int16x8_t even = Widen(pair.val[0]), odd = Widen(pair.val[1]);
      low = vmlal_n_s16(low, vget_low_s16(even), c[t]);
      high = vmlal_n_s16(high, vget_high_s16(even), c[t]);
      low = vmlal_n_s16(low, vget_low_s16(odd), c[t + 1]);
      high = vmlal_n_s16(high, vget_high_s16(odd), c[t + 1]);
    }
    vst1q_s16(dst + k, vcombine_s16(vqshrn_n_s32(low, 7), vqshrn_n_s32(high, 7)));
  }
  if (k < end)
    scaler_hfilter(dst + k, end - k, src, coeff + static_cast<intptr_t>(k) * taps, pos + k, taps);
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

namespace qv_scaler_hfilter_neon {

void General(int16_t* dst, int dst_width, const uint8_t* src, const int16_t* coeff,
             const int16_t* pos, int taps) {
#if QV_SCALER_SSE
  if (taps % 4 == 0) {
    const int done = qv_scaler_sse::HFilter(dst, dst_width, src, coeff, pos, taps);
    if (done < dst_width)
      scaler_hfilter(dst + done, dst_width - done, src, coeff + static_cast<intptr_t>(done) * taps,
                     pos + done, taps);
    return;
  }
#endif
  switch (taps) {
    case 4:
      Filter<4>(dst, dst_width, src, coeff, pos);
      return;
    case 8:
      Filter<8>(dst, dst_width, src, coeff, pos);
      return;
    case 12:
      Filter<12>(dst, dst_width, src, coeff, pos);
      return;
    default:
      scaler_hfilter(dst, dst_width, src, coeff, pos, taps);
  }
}

bool SameRow(const int16_t* a, const int16_t* b, int taps) {
  return std::memcmp(a, b, sizeof(int16_t) * taps) == 0;
}

// Whether c[t] = reduced[t] << shift with reduced in signed bytes and every
// sum of reduced products of bytes (0..255), scaled, inside int16; if so
// stores the byte form.
bool ReduceToBytes(const int16_t* c, int taps, int shift, scaler_halving_t* h) {
  int positive = 0, negative = 0;
  for (int t = 0; t < taps; ++t) {
    if (c[t] % (1 << shift) != 0) return false;
    const int r = c[t] / (1 << shift);
    if (r < -128 || r > 127) return false;
    h->reduced[t] = static_cast<int8_t>(r);
    (r > 0 ? positive : negative) += r;
  }
  const int scale = shift >= 7 ? 1 << (shift - 7) : 1;
  if (255 * positive * scale > 32767 || 255 * negative * scale < -32768) return false;
  h->byte_shift = shift - 7;
  h->byte_taps = 1;
  return true;
}

// The byte form with the largest power of two dividing every coefficient,
// or with 2^7 (the filter's own shift: the sums are then the outputs).
void FindByteForm(const int16_t* c, int taps, scaler_halving_t* h) {
  h->byte_taps = 0;
  int shift = 15;
  for (int t = 0; t < taps; ++t)
    while (shift > 0 && c[t] % (1 << shift) != 0) --shift;
  if (shift > 7 && ReduceToBytes(c, taps, 7, h)) return;
  ReduceToBytes(c, taps, shift, h);
}

}  // namespace qv_scaler_hfilter_neon

void scaler_find_halving(const int16_t* coeff, const int16_t* pos, int dst_width, int taps,
                         scaler_halving_t* halving) {
  using qv_scaler_hfilter_neon::SameRow;
  *halving = scaler_halving_t{};
  if (taps < 2 || taps % 2 != 0 || taps > kScalerHalvingMaxTaps || dst_width < 16) return;
  // Grow a stretch around the middle output: borders fold their taps.
  const int middle = dst_width / 2;
  const int16_t* row = coeff + static_cast<intptr_t>(middle) * taps;
  int first = middle, end = middle + 1;
  while (first > 0 && pos[first - 1] + 2 == pos[first] &&
         SameRow(coeff + static_cast<intptr_t>(first - 1) * taps, row, taps))
    --first;
  while (end < dst_width && pos[end - 1] + 2 == pos[end] &&
         SameRow(coeff + static_cast<intptr_t>(end) * taps, row, taps))
    ++end;
  if (end - first < 16) return;
  halving->first = first;
  halving->end = end;
  qv_scaler_hfilter_neon::FindByteForm(row, taps, halving);
}

void scaler_hfilter_neon(int16_t* dst, int dst_width, const uint8_t* src, const int16_t* coeff,
                         const int16_t* pos, int taps, const scaler_halving_t* halving) {
  using qv_scaler_hfilter_neon::General;
  if (halving == nullptr || halving->end - halving->first < 16 || halving->end > dst_width) {
    General(dst, dst_width, src, coeff, pos, taps);
    return;
  }
  General(dst, halving->first, src, coeff, pos, taps);
#if QV_SCALER_SSE
  qv_scaler_sse::HalvingRun(dst, src, coeff, pos, taps, *halving);
#else
  qv_scaler_hfilter_neon::Halving(dst, src, coeff, pos, taps, halving->first, halving->end);
#endif
  const int rest = halving->end;
  General(dst + rest, dst_width - rest, src, coeff + static_cast<intptr_t>(rest) * taps, pos + rest,
          taps);
}
