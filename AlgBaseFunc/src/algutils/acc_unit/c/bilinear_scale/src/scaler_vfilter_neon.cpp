// The vertical filter: taps ring lines of 16-bit samples weighted by 16-bit
// coefficients into one row of bytes. Taps go in passes of eight over an
// accumulator line, so any tap count costs floor(taps / 8) + 1 passes.
#include "qv_neon.h"
#include "scaler_filters_sse.h"
#include "scaler_loop.h"

namespace qv_scaler_vfilter {

constexpr int32_t kRound = 0x40000;

inline uint8_t ClampToByte(int32_t sum) {
  const int32_t v = sum >> 19;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Adds taps [first, first + count) into acc for pixels [0, width): eight at
// a time with widening multiply-accumulates, the tail in scalar code.
void AccumulatePass(int32_t* acc, int16_t** lines, int width, const int16_t* coeff, int first,
                    int count, bool start) {
  const int blocked = width - width % 8;
  for (int x = 0; x < blocked; x += 8) {
    int32x4_t low = start ? vdupq_n_s32(kRound) : vld1q_s32(acc + x);
    int32x4_t high = start ? vdupq_n_s32(kRound) : vld1q_s32(acc + x + 4);
    for (int k = first; k < first + count; ++k) {
      const int16x8_t samples = vld1q_s16(lines[k] + x);
      low = vmlal_n_s16(low, vget_low_s16(samples), coeff[k]);
      high = vmlal_n_s16(high, vget_high_s16(samples), coeff[k]);
    }
    vst1q_s32(acc + x, low);
    vst1q_s32(acc + x + 4, high);
  }
  for (int x = blocked; x < width; ++x) {
    uint32_t sum = start ? kRound : static_cast<uint32_t>(acc[x]);
    for (int k = first; k < first + count; ++k)
      sum += static_cast<uint32_t>(lines[k][x] * coeff[k]);
    acc[x] = static_cast<int32_t>(sum);
  }
}

// Up to eight taps fit one pass: the sums go straight to bytes without the
// round trip through the accumulator line (same results).
void SinglePass(uint8_t* dst, int16_t** lines, int width, const int16_t* coeff, int taps) {
  const int blocked = width - width % 8;
  for (int x = 0; x < blocked; x += 8) {
    int32x4_t low = vdupq_n_s32(kRound), high = vdupq_n_s32(kRound);
    for (int k = 0; k < taps; ++k) {
      const int16x8_t samples = vld1q_s16(lines[k] + x);
      low = vmlal_n_s16(low, vget_low_s16(samples), coeff[k]);
      high = vmlal_n_s16(high, vget_high_s16(samples), coeff[k]);
    }
    const uint16x8_t words =
        vcombine_u16(vqmovun_s32(vshrq_n_s32(low, 19)), vqmovun_s32(vshrq_n_s32(high, 19)));
    vst1_u8(dst + x, vqmovn_u16(words));
  }
  for (int x = blocked; x < width; ++x) {
    uint32_t sum = kRound;
    for (int k = 0; k < taps; ++k) sum += static_cast<uint32_t>(lines[k][x] * coeff[k]);
    dst[x] = ClampToByte(static_cast<int32_t>(sum));
  }
}

}  // namespace qv_scaler_vfilter

int scaler_vfilter_neon(uint8_t* dst, scaler_context_t* c, int16_t** lines, int width,
                        const int16_t* coeff, int taps) {
#if QV_SCALER_SSE
  if (width >= 16) {
    qv_scaler_sse::VFilter(dst, lines, width, coeff, taps);
    return 0;
  }
#endif
  if (taps <= 8) {
    qv_scaler_vfilter::SinglePass(dst, lines, width, coeff, taps);
    return 0;
  }
  int32_t* acc = c->accum_line;
  const int full_passes = taps / 8, rest = taps % 8;
  for (int p = 0; p < full_passes; ++p)
    qv_scaler_vfilter::AccumulatePass(acc, lines, width, coeff, 8 * p, 8, p == 0);
  if (rest != 0 || taps == 0)
    qv_scaler_vfilter::AccumulatePass(acc, lines, width, coeff, 8 * full_passes, rest,
                                      full_passes == 0);
  const int blocked = width - width % 8;
  for (int x = 0; x < blocked; x += 8) {
    const int32x4_t low = vshrq_n_s32(vld1q_s32(acc + x), 19);
    const int32x4_t high = vshrq_n_s32(vld1q_s32(acc + x + 4), 19);
    const uint16x8_t words = vcombine_u16(vqmovun_s32(low), vqmovun_s32(high));
    vst1_u8(dst + x, vqmovn_u16(words));
  }
  for (int x = blocked; x < width; ++x) dst[x] = qv_scaler_vfilter::ClampToByte(acc[x]);
  return 0;
}

int scaler_vfilter_plain(uint8_t* dst, scaler_context_t*, int16_t** lines, int width,
                         const int16_t* coeff, int taps) {
  for (int x = 0; x < width; ++x) {
    uint32_t sum = qv_scaler_vfilter::kRound;
    for (int k = 0; k < taps; ++k) sum += static_cast<uint32_t>(lines[k][x] * coeff[k]);
    dst[x] = qv_scaler_vfilter::ClampToByte(static_cast<int32_t>(sum));
  }
  return 0;
}
