// Fixed-point bilinear plane resize: per call one working block holds the
// column and row tables and two row buffers of horizontally interpolated
// source rows, so each source row is interpolated at most once.
#include "imgpreprocess/SimdBaseResizeBilinear.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "imgpreprocess/imgpre_log.h"
#include "qv_neon.h"

#if defined(__SSSE3__) && defined(__SSE4_1__)
#include <smmintrin.h>
#include <tmmintrin.h>
#define RESIZE_BILINEAR_SSE 1
#else
#define RESIZE_BILINEAR_SSE 0
#endif

#if RESIZE_BILINEAR_SSE && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RESIZE_BILINEAR_AVX2 1
#else
#define RESIZE_BILINEAR_AVX2 0
#endif

namespace resize_bilinear_detail {

constexpr int32_t kOne = 2048;       // weight of a whole source step
constexpr int32_t kRound = 1 << 21;  // half of the final 22-bit shift
constexpr long kVectorBytes = 16;    // destination bytes per vector step
constexpr size_t kBlockAlign = 16;
constexpr long kShuffleGroup = 8;      // outputs of one shuffled gather
constexpr int32_t kShuffleWords = 16;  // four 16-byte controls per group

// Index and weight of destination coordinate i.
void IndexAlphaAt(long S, long D, long i, int32_t* index, int32_t* alpha) {
  float fraction;
  ResizeBilinear_SourcePosition(S, D, i, index, &fraction);
  *alpha = static_cast<int32_t>(static_cast<double>(fraction * 2048.0f) + 0.5);
}

// An aligned block of 32-bit integers, freed on scope exit.
class WorkBlock {
 public:
  explicit WorkBlock(uint64_t count) {
    const uint64_t bytes = count * sizeof(int32_t);
    if (bytes == 0 || bytes > SIZE_MAX - kBlockAlign) return;
    void* block = nullptr;
    if (posix_memalign(&block, kBlockAlign, static_cast<size_t>(bytes)) == 0) {
      data_ = static_cast<int32_t*>(block);
    }
  }
  ~WorkBlock() { free(data_); }
  WorkBlock(const WorkBlock&) = delete;
  WorkBlock& operator=(const WorkBlock&) = delete;
  int32_t* data() const { return data_; }

 private:
  int32_t* data_ = nullptr;
};

// row[j] = r[x]*2048 + w*(r[x + step] - r[x]) for the n destination bytes.
void HorizontalBytes(const uint8_t* r, const int32_t* index, const int32_t* alpha, long step,
                     long from, long n, int32_t* row) {
  for (long j = from; j < n; ++j) {
    const int32_t a = r[index[j]];
    const int32_t b = r[index[j] + step];
    row[j] = a * kOne + alpha[j] * (b - a);
  }
}

#define RESIZE_BILINEAR_INLINE inline __attribute__((always_inline))

// The vector loops keep to full-width registers: the narrowing and widening
// forms of half-width registers are slow where NEON is emulated.

// Sign- or zero-extends the low and high halves of 16-bit lanes into
// 32-bit lanes by interleaving with their sign (or zero) lanes.
RESIZE_BILINEAR_INLINE int32x4x2_t Widen(int16x8_t v, int16x8_t high_halves) {
  const int16x8x2_t z = vzipq_s16(v, high_halves);
  return {{vreinterpretq_s32_s16(z.val[0]), vreinterpretq_s32_s16(z.val[1])}};
}

// row[j..j+7] = a*2048 + w*(b - a) from 8 left samples a and right samples
// b in 16-bit lanes and the 32-bit weights.
RESIZE_BILINEAR_INLINE void Interpolate8(int16x8_t a, int16x8_t b, const int32_t* alpha,
                                         int32_t* row) {
  const int16x8_t d = vsubq_s16(b, a);
  const int32x4x2_t diff = Widen(d, vshrq_n_s16(d, 15));
  const int32x4x2_t base = Widen(a, vdupq_n_s16(0));
  vst1q_s32(row, vmlaq_s32(vshlq_n_s32(base.val[0], 11), diff.val[0], vld1q_s32(alpha)));
  vst1q_s32(row + 4, vmlaq_s32(vshlq_n_s32(base.val[1], 11), diff.val[1], vld1q_s32(alpha + 4)));
}

// Bytes 0..7 of each 8-byte half of `bytes` into 16-bit lanes.
RESIZE_BILINEAR_INLINE int16x8x2_t BytesToLanes(uint8x16_t bytes) {
  const uint8x16x2_t z = vzipq_u8(bytes, vdupq_n_u8(0));
  return {{vreinterpretq_s16_u8(z.val[0]), vreinterpretq_s16_u8(z.val[1])}};
}

template <typename T>
RESIZE_BILINEAR_INLINE uint64_t Load(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// The left and right samples of eight one-channel pixels, as eight 16-bit
// pairs in two words.
RESIZE_BILINEAR_INLINE void LoadPairs8(const uint8_t* r, const int32_t* x, uint64_t* lo,
                                       uint64_t* hi) {
  *lo = Load<uint16_t>(r + x[0]) | Load<uint16_t>(r + x[1]) << 16 |
        Load<uint16_t>(r + x[2]) << 32 | Load<uint16_t>(r + x[3]) << 48;
  *hi = Load<uint16_t>(r + x[4]) | Load<uint16_t>(r + x[5]) << 16 |
        Load<uint16_t>(r + x[6]) << 32 | Load<uint16_t>(r + x[7]) << 48;
}

// Two words into one register without passing through memory (a wide load
// of two narrow stores stalls).
RESIZE_BILINEAR_INLINE uint8x16_t FromWords(uint64_t lo, uint64_t hi) {
  return vreinterpretq_u8_u64(vextq_u64(vdupq_n_u64(lo), vdupq_n_u64(hi), 1));
}

// Each destination pixel's left and right source pixels lie within
// 2 x channels bytes and come with one small load; the loads are packed
// into 64-bit words (little-endian order) and split in registers.
void HorizontalC1(const uint8_t* r, const int32_t* index, const int32_t* alpha, long n,
                  int32_t* row, long* done) {
  long j = 0;
  for (; j + 8 <= n; j += 8) {
    const int32_t* x = index + j;
    uint64_t lo, hi;
    LoadPairs8(r, x, &lo, &hi);
    const uint16x8_t pairs = vreinterpretq_u16_u8(FromWords(lo, hi));
    const int16x8_t a = vreinterpretq_s16_u16(vandq_u16(pairs, vdupq_n_u16(0xFF)));
    const int16x8_t b = vreinterpretq_s16_u16(vshrq_n_u16(pairs, 8));
    Interpolate8(a, b, alpha + j, row + j);
  }
  *done = j;
}

void HorizontalC2(const uint8_t* r, const int32_t* index, const int32_t* alpha, long n,
                  int32_t* row, long* done) {
  long j = 0;
  for (; j + 8 <= n; j += 8) {
    const int32_t* x = index + j;
    // Per pixel: left 2 bytes, right 2 bytes; regroup into all lefts, all rights.
    const uint16x8_t v =
        vreinterpretq_u16_u8(FromWords(Load<uint32_t>(r + x[0]) | Load<uint32_t>(r + x[2]) << 32,
                                       Load<uint32_t>(r + x[4]) | Load<uint32_t>(r + x[6]) << 32));
    const uint16x8x2_t sides = vuzpq_u16(v, v);
    const int16x8x2_t left = BytesToLanes(vreinterpretq_u8_u16(sides.val[0]));
    const int16x8x2_t right = BytesToLanes(vreinterpretq_u8_u16(sides.val[1]));
    Interpolate8(left.val[0], right.val[0], alpha + j, row + j);
  }
  *done = j;
}

void HorizontalC4(const uint8_t* r, const int32_t* index, const int32_t* alpha, long n,
                  int32_t* row, long* done) {
  long j = 0;
  for (; j + 8 <= n; j += 8) {
    const uint32x4_t v = vreinterpretq_u32_u8(
        FromWords(Load<uint64_t>(r + index[j]), Load<uint64_t>(r + index[j + 4])));
    const uint32x4x2_t sides = vuzpq_u32(v, v);
    const int16x8x2_t left = BytesToLanes(vreinterpretq_u8_u32(sides.val[0]));
    const int16x8x2_t right = BytesToLanes(vreinterpretq_u8_u32(sides.val[1]));
    Interpolate8(left.val[0], right.val[0], alpha + j, row + j);
  }
  *done = j;
}

// Three-byte pixels: the six bytes of each pair are split in scalar code
// and packed 8 pixels (24 bytes) at a time.
void HorizontalC3(const uint8_t* r, const int32_t* index, const int32_t* alpha, long n,
                  int32_t* row, long* done) {
  long j = 0;
  for (; j + 24 <= n; j += 24) {
    uint64_t left[3] = {0, 0, 0}, right[3] = {0, 0, 0};
    for (int i = 0; i < 8; ++i) {
      const uint8_t* p = r + index[j + 3 * i];
      const uint64_t six = Load<uint32_t>(p) | Load<uint16_t>(p + 4) << 32;
      const unsigned bit = 24u * unsigned(i);
      const unsigned word = bit / 64, shift = bit % 64;
      left[word] |= (six & 0xFFFFFF) << shift;
      right[word] |= (six >> 24) << shift;
      if (shift > 40) {
        left[word + 1] |= (six & 0xFFFFFF) >> (64 - shift);
        right[word + 1] |= (six >> 24) >> (64 - shift);
      }
    }
    for (int k = 0; k < 3; ++k) {
      const int16x8x2_t lanes = BytesToLanes(FromWords(left[k], right[k]));
      Interpolate8(lanes.val[0], lanes.val[1], alpha + j + 8 * k, row + j + 8 * k);
    }
  }
  *done = j;
}

#if RESIZE_BILINEAR_SSE
// x86 forms of the 1- to 3-channel rows: each destination byte's left and
// right source bytes become one pair of 16-bit lanes, and one multiply-add
// with the pair (2048 - w, w) gives a*2048 + w*(b - a) exactly.

constexpr int8_t kZ = -128;  // a zero byte in a shuffle

// Four destination values from four lanes of (left, right) 16-bit pairs.
RESIZE_BILINEAR_INLINE void StorePairs(__m128i pairs_of_bytes, const int32_t* weights,
                                       int32_t* row) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row),
                   _mm_madd_epi16(pairs_of_bytes,
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights))));
}

// Eight one-channel outputs from their sample pairs, loaded one by one.
RESIZE_BILINEAR_INLINE void Pairs8C1(const uint8_t* r, const int32_t* x, const int32_t* weights,
                                     int32_t* row) {
  uint64_t lo, hi;
  LoadPairs8(r, x, &lo, &hi);
  const __m128i v = _mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo));
  const __m128i zero = _mm_setzero_si128();
  StorePairs(_mm_unpacklo_epi8(v, zero), weights, row);
  StorePairs(_mm_unpackhi_epi8(v, zero), weights + 4, row + 4);
}

void HorizontalPairsC1(const uint8_t* r, const int32_t* index, const int32_t* weights, long n,
                       int32_t* row, long* done) {
  long j = 0;
  for (; j + 8 <= n; j += 8) Pairs8C1(r, index + j, weights + j, row + j);
  *done = j;
}

// Groups of eight one-channel outputs whose sixteen source bytes lie within
// 32 bytes of the group's first index (down-scales up to about four to
// one) are gathered by byte shuffles of two loads; the shuffle controls are
// made once per resize. Other groups load their pairs one by one.

// Fills the controls of each whole group of `n` outputs; a group that must
// load its pairs one by one gets a first control word of -1.
void MakeShuffleControls(const int32_t* index, long n, long sourceBytes, int32_t* controls) {
  for (long j = 0; j + kShuffleGroup <= n; j += kShuffleGroup) {
    int8_t bytes[4][16];
    const int32_t base = index[j];
    bool fits = base >= 0 && base + 32 <= sourceBytes;
    for (long k = 0; k < kShuffleGroup && fits; ++k)
      fits = index[j + k] >= base && index[j + k] + 1 - base < 32;
    int32_t* group = controls + (j / kShuffleGroup) * kShuffleWords;
    if (!fits) {
      group[0] = -1;
      continue;
    }
    for (long k = 0; k < kShuffleGroup; ++k) {
      const int half = static_cast<int>(k / 4);
      for (int side = 0; side < 2; ++side) {
        const int offset = index[j + k] + side - base;
        const int at = static_cast<int>(k % 4) * 4 + side * 2;
        bytes[2 * half][at] = static_cast<int8_t>(offset < 16 ? offset : kZ);
        bytes[2 * half + 1][at] = static_cast<int8_t>(offset >= 16 ? offset - 16 : kZ);
        bytes[2 * half][at + 1] = kZ;
        bytes[2 * half + 1][at + 1] = kZ;
      }
    }
    memcpy(group, bytes, sizeof(bytes));
  }
}

RESIZE_BILINEAR_INLINE __m128i Control(const int32_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

void HorizontalShuffledC1(const uint8_t* r, const int32_t* index, const int32_t* weights,
                          const int32_t* controls, long n, int32_t* row, long* done) {
  long j = 0;
  for (; j + kShuffleGroup <= n; j += kShuffleGroup) {
    const int32_t* group = controls + (j / kShuffleGroup) * kShuffleWords;
    if (group[0] == -1) {
      Pairs8C1(r, index + j, weights + j, row + j);
      continue;
    }
    const uint8_t* at = r + index[j];
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
    StorePairs(_mm_or_si128(_mm_shuffle_epi8(lo, Control(group)),
                            _mm_shuffle_epi8(hi, Control(group + 4))),
               weights + j, row + j);
    StorePairs(_mm_or_si128(_mm_shuffle_epi8(lo, Control(group + 8)),
                            _mm_shuffle_epi8(hi, Control(group + 12))),
               weights + j + 4, row + j + 4);
  }
  *done = j;
}

void HorizontalPairsC2(const uint8_t* r, const int32_t* index, const int32_t* weights, long n,
                       int32_t* row, long* done) {
  // Per pixel 4 bytes: left 2, right 2.
  const __m128i first = _mm_setr_epi8(0, kZ, 2, kZ, 1, kZ, 3, kZ, 4, kZ, 6, kZ, 5, kZ, 7, kZ);
  const __m128i second =
      _mm_setr_epi8(8, kZ, 10, kZ, 9, kZ, 11, kZ, 12, kZ, 14, kZ, 13, kZ, 15, kZ);
  long j = 0;
  for (; j + 8 <= n; j += 8) {
    const int32_t* x = index + j;
    const __m128i v = _mm_setr_epi32(static_cast<int32_t>(Load<uint32_t>(r + x[0])),
                                     static_cast<int32_t>(Load<uint32_t>(r + x[2])),
                                     static_cast<int32_t>(Load<uint32_t>(r + x[4])),
                                     static_cast<int32_t>(Load<uint32_t>(r + x[6])));
    StorePairs(_mm_shuffle_epi8(v, first), weights + j, row + j);
    StorePairs(_mm_shuffle_epi8(v, second), weights + j + 4, row + j + 4);
  }
  *done = j;
}

// Four pixels a step, each from one 8-byte load (left 3 bytes, right 3,
// 2 unused) while the load stays within the source row's `limit` bytes.
void HorizontalPairsC3(const uint8_t* r, const int32_t* index, const int32_t* weights, long n,
                       long limit, int32_t* row, long* done) {
  const __m128i m0 = _mm_setr_epi8(0, kZ, 3, kZ, 1, kZ, 4, kZ, 2, kZ, 5, kZ, 8, kZ, 11, kZ);
  const __m128i m1a = _mm_setr_epi8(9, kZ, 12, kZ, 10, kZ, 13, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ);
  const __m128i m1b = _mm_setr_epi8(kZ, kZ, kZ, kZ, kZ, kZ, kZ, kZ, 0, kZ, 3, kZ, 1, kZ, 4, kZ);
  const __m128i m2 = _mm_setr_epi8(2, kZ, 5, kZ, 8, kZ, 11, kZ, 9, kZ, 12, kZ, 10, kZ, 13, kZ);
  long j = 0;
  for (; j + 12 <= n && index[j + 9] + 8 <= limit; j += 12) {
    const int32_t* x = index + j;
    const __m128i v01 =
        _mm_set_epi64x(static_cast<int64_t>(Load<uint64_t>(r + x[3])),
                       static_cast<int64_t>(Load<uint64_t>(r + x[0])));
    const __m128i v23 =
        _mm_set_epi64x(static_cast<int64_t>(Load<uint64_t>(r + x[9])),
                       static_cast<int64_t>(Load<uint64_t>(r + x[6])));
    StorePairs(_mm_shuffle_epi8(v01, m0), weights + j, row + j);
    StorePairs(_mm_or_si128(_mm_shuffle_epi8(v01, m1a), _mm_shuffle_epi8(v23, m1b)),
               weights + j + 4, row + j + 4);
    StorePairs(_mm_shuffle_epi8(v23, m2), weights + j + 8, row + j + 8);
  }
  *done = j;
}
#endif

void HorizontalVector(const uint8_t* r, const int32_t* index, const int32_t* alpha,
                      const int32_t* weights, const int32_t* controls, long step, long n,
                      long limit, int32_t* row) {
  long done = 0;
#if RESIZE_BILINEAR_SSE
  if (step <= 3) {
    if (step == 1) {
      HorizontalShuffledC1(r, index, weights, controls, n, row, &done);
    } else if (step == 2) {
      HorizontalPairsC2(r, index, weights, n, row, &done);
    } else {
      HorizontalPairsC3(r, index, weights, n, limit, row, &done);
    }
    HorizontalBytes(r, index, alpha, step, done, n, row);
    return;
  }
#else
  (void)weights;
  (void)controls;
  (void)limit;
#endif
  switch (step) {
    case 1:
      HorizontalC1(r, index, alpha, n, row, &done);
      break;
    case 2:
      HorizontalC2(r, index, alpha, n, row, &done);
      break;
    case 3:
      HorizontalC3(r, index, alpha, n, row, &done);
      break;
    default:
      HorizontalC4(r, index, alpha, n, row, &done);
      break;
  }
  HorizontalBytes(r, index, alpha, step, done, n, row);
}

void VerticalBytes(const int32_t* r0, const int32_t* r1, int32_t fy, long from, long n,
                   uint8_t* out) {
  for (long j = from; j < n; ++j) {
    out[j] = static_cast<uint8_t>((r0[j] * kOne + fy * (r1[j] - r0[j]) + kRound) >> 22);
  }
}

// A destination row on a single source row (weight 0 or 2048):
// (R*2048 + 2^21) >> 22, which is (R + 2^10) >> 11.
void SingleRowBytes(const int32_t* r, long from, long n, uint8_t* out) {
  for (long j = from; j < n; ++j) out[j] = static_cast<uint8_t>((r[j] + 1024) >> 11);
}

// (R0*2048 + fy*(R1 - R0) + 2^21) >> 22 of four lanes; the result fits the
// low 16 bits of each lane.
RESIZE_BILINEAR_INLINE uint16x8_t VerticalQuad(const int32_t* r0, const int32_t* r1, int32_t fy) {
  const int32x4_t a = vld1q_s32(r0);
  const int32x4_t b = vld1q_s32(r1);
  const int32x4_t v = vmlaq_n_s32(vshlq_n_s32(a, 11), vsubq_s32(b, a), fy);
  return vreinterpretq_u16_s32(vshrq_n_s32(vaddq_s32(v, vdupq_n_s32(kRound)), 22));
}

// Four lanes of result in the low half of 32-bit lanes, narrowed to 16 bytes.
RESIZE_BILINEAR_INLINE void Store16(uint16x8_t q0, uint16x8_t q1, uint16x8_t q2, uint16x8_t q3,
                                    uint8_t* out) {
  const uint16x8_t lo = vuzpq_u16(q0, q1).val[0];
  const uint16x8_t hi = vuzpq_u16(q2, q3).val[0];
  vst1q_u8(out, vuzpq_u8(vreinterpretq_u8_u16(lo), vreinterpretq_u8_u16(hi)).val[0]);
}

void VerticalVector(const int32_t* r0, const int32_t* r1, int32_t fy, long n, uint8_t* out) {
  long j = 0;
  for (; j + kVectorBytes <= n; j += kVectorBytes) {
    Store16(VerticalQuad(r0 + j, r1 + j, fy), VerticalQuad(r0 + j + 4, r1 + j + 4, fy),
            VerticalQuad(r0 + j + 8, r1 + j + 8, fy), VerticalQuad(r0 + j + 12, r1 + j + 12, fy),
            out + j);
  }
  VerticalBytes(r0, r1, fy, j, n, out);
}

#if RESIZE_BILINEAR_AVX2
// VerticalVector in 256-bit steps, where the processor has AVX2: the same
// integer steps on 32 destination bytes at a time.
__attribute__((always_inline, target("avx2"))) inline __m256i VerticalEight(const int32_t* r0,
                                                                            const int32_t* r1,
                                                                            __m256i fy) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1));
  const __m256i v =
      _mm256_add_epi32(_mm256_slli_epi32(a, 11), _mm256_mullo_epi32(_mm256_sub_epi32(b, a), fy));
  return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(kRound)), 22);
}

__attribute__((noinline, target("avx2"))) void VerticalWide(const int32_t* r0, const int32_t* r1,
                                                            int32_t fy, long n, uint8_t* out) {
  const __m256i weight = _mm256_set1_epi32(fy);
  long j = 0;
  for (; j + 32 <= n; j += 32) {
    // Values 0 .. 255: the saturating packs keep them; the lane order of
    // the packs is undone by one permutation.
    const __m256i lo = _mm256_packs_epi32(VerticalEight(r0 + j, r1 + j, weight),
                                          VerticalEight(r0 + j + 8, r1 + j + 8, weight));
    const __m256i hi = _mm256_packs_epi32(VerticalEight(r0 + j + 16, r1 + j + 16, weight),
                                          VerticalEight(r0 + j + 24, r1 + j + 24, weight));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi),
                                                    _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  }
  VerticalBytes(r0, r1, fy, j, n, out);
}
#endif

RESIZE_BILINEAR_INLINE uint16x8_t SingleQuad(const int32_t* r) {
  return vreinterpretq_u16_s32(vshrq_n_s32(vaddq_s32(vld1q_s32(r), vdupq_n_s32(1024)), 11));
}

void SingleRowVector(const int32_t* r, long n, uint8_t* out) {
  long j = 0;
  for (; j + kVectorBytes <= n; j += kVectorBytes) {
    Store16(SingleQuad(r + j), SingleQuad(r + j + 4), SingleQuad(r + j + 8), SingleQuad(r + j + 12),
            out + j);
  }
  SingleRowBytes(r, j, n, out);
}

// Horizontal interpolation of one source row into a row buffer.
struct RowInterpolator {
  virtual ~RowInterpolator() = default;
  virtual void Run(const uint8_t* source_row, int32_t* row) const = 0;
};

// The two row buffers, each tagged with the source row it holds. Rows are
// asked for in increasing order, so each is interpolated at most once.
class RowCache {
 public:
  RowCache(const uint8_t* src, long stride, int32_t* buf0, int32_t* buf1,
           const RowInterpolator& horizontal)
      : src_(src), stride_(stride), horizontal_(horizontal) {
    slot_[0] = {-1, buf0};
    slot_[1] = {-1, buf1};
  }
  // Source row `row`, evicting the buffer that does not hold `keep`.
  const int32_t* Get(long row, long keep) {
    for (Slot& s : slot_)
      if (s.row == row) return s.buf;
    Slot& victim = slot_[0].row == keep ? slot_[1] : slot_[0];
    horizontal_.Run(src_ + row * stride_, victim.buf);
    victim.row = row;
    return victim.buf;
  }

 private:
  struct Slot {
    long row;
    int32_t* buf;
  };
  const uint8_t* src_;
  long stride_;
  const RowInterpolator& horizontal_;
  Slot slot_[2];
};

// Produces the destination rows top to bottom from the row table. A row
// weight of 0 or 2048 reads one source row only, so the other is never
// interpolated.
void RunRows(const uint8_t* src, long srcStride, uint8_t* dst, long dstHeight, long dstStride,
             long rowBytes, const int32_t* rowIndex, const int32_t* rowAlpha, int32_t* buf0,
             int32_t* buf1, const RowInterpolator& horizontal, bool vector) {
  RowCache rows(src, srcStride, buf0, buf1, horizontal);
  const bool wide = vector && rowBytes >= kVectorBytes;
  for (long i = 0; i < dstHeight; ++i) {
    const long k = rowIndex[i];
    const int32_t fy = rowAlpha[i];
    uint8_t* out = dst + i * dstStride;
    if (fy == 0 || fy == kOne) {
      const int32_t* r = fy == 0 ? rows.Get(k, k + 1) : rows.Get(k + 1, k);
      if (wide) {
        SingleRowVector(r, rowBytes, out);
      } else {
        SingleRowBytes(r, 0, rowBytes, out);
      }
      continue;
    }
    const int32_t* r0 = rows.Get(k, k + 1);
    const int32_t* r1 = rows.Get(k + 1, k);
#if RESIZE_BILINEAR_AVX2
    if (wide && rowBytes >= 32 && __builtin_cpu_supports("avx2")) {
      VerticalWide(r0, r1, fy, rowBytes, out);
      continue;
    }
#endif
    if (wide) {
      VerticalVector(r0, r1, fy, rowBytes, out);
    } else {
      VerticalBytes(r0, r1, fy, 0, rowBytes, out);
    }
  }
}

struct PlaneRows : RowInterpolator {
  const int32_t* index;
  const int32_t* alpha;
  const int32_t* weights;   // (2048 - w) | w << 16 per destination byte
  const int32_t* controls;  // shuffle controls of one-channel rows
  long channels;
  long bytes;
  long sourceBytes;  // of a source row
  bool vector;
  void Run(const uint8_t* r, int32_t* row) const override {
    if (vector && bytes >= kVectorBytes) {
      HorizontalVector(r, index, alpha, weights, controls, channels, bytes, sourceBytes, row);
    } else {
      HorizontalBytes(r, index, alpha, channels, 0, bytes, row);
    }
  }
};

// Luma bytes interpolate between neighbouring luma bytes (2 apart); U and V
// between the same byte of neighbouring pairs (4 apart).
struct YuyvRows : RowInterpolator {
  const int32_t* lumaIndex;
  const int32_t* lumaAlpha;
  const int32_t* pairIndex;
  const int32_t* pairAlpha;
  long dstWidth;
  void Run(const uint8_t* r, int32_t* row) const override {
    for (long j = 0; j < dstWidth; ++j) {
      const int32_t x = 2 * lumaIndex[j];
      const int32_t a = r[x];
      row[2 * j] = a * kOne + lumaAlpha[j] * (r[x + 2] - a);
    }
    for (long q = 0; q < dstWidth / 2; ++q) {
      const int32_t w = pairAlpha[q];
      for (int c = 1; c <= 3; c += 2) {
        const int32_t x = 4 * pairIndex[q] + c;
        const int32_t a = r[x];
        // A one-pair source row has no neighbour pair; its weight is 0.
        row[4 * q + c] = w == 0 ? a * kOne : a * kOne + w * (r[x + 4] - a);
      }
    }
  }
};

// True when destination i lies halfway between source 2i and 2i + 1 for
// every i (a source of exactly twice the size).
bool Halving(const int32_t* index, const int32_t* alpha, long n) {
  for (long i = 0; i < n; ++i) {
    if (index[i] != 2 * i || alpha[i] != kOne / 2) return false;
  }
  return true;
}

// A one-channel halving: every weight is 1024, so the rule
// (R0*2048 + 1024*(R1 - R0) + 2^21) >> 22 with R = 1024*(a + b) is
// (a0 + b0 + a1 + b1 + 2) >> 2 of each 2 x 2 block.
void HalveRows(const uint8_t* src, long srcStride, uint8_t* dst, long dstWidth, long dstHeight,
               long dstStride) {
  for (long i = 0; i < dstHeight; ++i) {
    const uint8_t* r0 = src + 2 * i * srcStride;
    const uint8_t* r1 = r0 + srcStride;
    uint8_t* out = dst + i * dstStride;
    long j = 0;
    for (; j + kVectorBytes <= dstWidth; j += kVectorBytes) {
      const uint16x8_t two = vdupq_n_u16(2);
      const uint16x8_t lo =
          vaddq_u16(vpaddlq_u8(vld1q_u8(r0 + 2 * j)), vpaddlq_u8(vld1q_u8(r1 + 2 * j)));
      const uint16x8_t hi = vaddq_u16(vpaddlq_u8(vld1q_u8(r0 + 2 * j + 16)),
                                      vpaddlq_u8(vld1q_u8(r1 + 2 * j + 16)));
      const uint16x8_t a = vshrq_n_u16(vaddq_u16(lo, two), 2);
      const uint16x8_t b = vshrq_n_u16(vaddq_u16(hi, two), 2);
      vst1q_u8(out + j, vuzpq_u8(vreinterpretq_u8_u16(a), vreinterpretq_u8_u16(b)).val[0]);
    }
    for (; j < dstWidth; ++j) {
      const int sum = r0[2 * j] + r0[2 * j + 1] + r1[2 * j] + r1[2 * j + 1];
      out[j] = static_cast<uint8_t>((sum + 2) >> 2);
    }
  }
}

bool SizesRefused(const char* function, long sw, long sh, long dw, long dh) {
  if (sw >= 2 && sh >= 2 && dw >= 2 && dh >= 2) return false;
  IMGPRE_LOG_ERROR_IN(function,
                      "srcWidth: %ld, srcHeight: %ld, dstWidth: %ld, dstHeight: %ld must be "
                      "greater than or equal to 2 \n",
                      sw, sh, dw, dh);
  return true;
}

bool NoBlock(const char* function, const WorkBlock& block) {
  if (block.data() != nullptr) return false;
  IMGPRE_LOG_ERROR_IN(function, "alloc working buffer failed, resize skipped\n");
  return true;
}

int ResizeBilinearPath(const uint8_t* src, long srcWidth, long srcHeight, long srcStride,
                       uint8_t* dst, long dstWidth, long dstHeight, long dstStride,
                       long channelCount, bool vector) {
  return ResizeBilinearIn(src, srcWidth, srcHeight, srcStride, dst, dstWidth, dstHeight, dstStride,
                          channelCount, vector, nullptr);
}

int ResizeBilinearIn(const uint8_t* src, long srcWidth, long srcHeight, long srcStride,
                     uint8_t* dst, long dstWidth, long dstHeight, long dstStride, long channelCount,
                     bool vector, int32_t* work) {
  constexpr const char* kName = "ResizeBilinear_c";
  if (channelCount < 1 || channelCount > 4) {
    IMGPRE_LOG_ERROR_IN(kName, "channelCount only support[1,4], current is %ld\n", channelCount);
    return -1;
  }
  if (SizesRefused(kName, srcWidth, srcHeight, dstWidth, dstHeight)) return -1;
  const uint64_t rowBytes = static_cast<uint64_t>(dstWidth) * static_cast<uint64_t>(channelCount);
  const uint64_t rows = static_cast<uint64_t>(dstHeight);
  // A caller's block, or one of its own for this call.
  WorkBlock block(work != nullptr ? 0 : 7 * rowBytes + 2 * rows + kShuffleWords);
  if (work == nullptr && NoBlock(kName, block)) return -1;
  int32_t* columnIndex = work != nullptr ? work : block.data();
  int32_t* columnAlpha = columnIndex + rowBytes;
  int32_t* rowIndex = columnAlpha + rowBytes;
  int32_t* rowAlpha = rowIndex + rows;
  int32_t* buf0 = rowAlpha + rows;
  int32_t* buf1 = buf0 + rowBytes;
  int32_t* weights = buf1 + rowBytes;
  int32_t* controls = weights + rowBytes;  // 2 words per output
  ResizeBilinear_ColumnIndexAlpha(srcWidth, dstWidth, channelCount, columnIndex, columnAlpha);
  ResizeBilinear_IndexAlpha(srcHeight, dstHeight, rowIndex, rowAlpha);
  if (vector && channelCount == 1 && Halving(columnIndex, columnAlpha, dstWidth) &&
      Halving(rowIndex, rowAlpha, dstHeight)) {
    HalveRows(src, srcStride, dst, dstWidth, dstHeight, dstStride);
    return 0;
  }
  for (uint64_t j = 0; j < rowBytes; ++j) {
    weights[j] = static_cast<int32_t>(static_cast<uint32_t>(kOne - columnAlpha[j]) |
                                      static_cast<uint32_t>(columnAlpha[j]) << 16);
  }
#if RESIZE_BILINEAR_SSE
  if (vector && channelCount == 1)
    MakeShuffleControls(columnIndex, static_cast<long>(rowBytes), srcWidth, controls);
#endif
  PlaneRows horizontal;
  horizontal.controls = controls;
  horizontal.index = columnIndex;
  horizontal.alpha = columnAlpha;
  horizontal.weights = weights;
  horizontal.channels = channelCount;
  horizontal.bytes = static_cast<long>(rowBytes);
  horizontal.sourceBytes = srcWidth * channelCount;
  horizontal.vector = vector;
  RunRows(src, srcStride, dst, dstHeight, dstStride, static_cast<long>(rowBytes), rowIndex,
          rowAlpha, buf0, buf1, horizontal, vector);
  return 0;
}

}  // namespace resize_bilinear_detail

uint64_t ResizeBilinear_WorkWords(long dstWidth, long dstHeight, long channelCount) {
  if (dstWidth < 0 || dstHeight < 0 || channelCount < 0) return 0;
  return 7 * static_cast<uint64_t>(dstWidth) * static_cast<uint64_t>(channelCount) +
         2 * static_cast<uint64_t>(dstHeight) + resize_bilinear_detail::kShuffleWords;
}

int ResizeBilinear_c_in(const uint8_t* src, long srcWidth, long srcHeight, long srcStride,
                        uint8_t* dst, long dstWidth, long dstHeight, long dstStride,
                        long channelCount, int32_t* work) {
  if (work == nullptr) return -1;
  return resize_bilinear_detail::ResizeBilinearIn(src, srcWidth, srcHeight, srcStride, dst,
                                                  dstWidth, dstHeight, dstStride, channelCount,
                                                  true, work);
}

void ResizeBilinear_IndexAlpha(long srcSize, long dstSize, int32_t* index, int32_t* alpha) {
  for (long i = 0; i < dstSize; ++i) {
    resize_bilinear_detail::IndexAlphaAt(srcSize, dstSize, i, index + i, alpha + i);
  }
}

void ResizeBilinear_ColumnIndexAlpha(long srcSize, long dstSize, long channels, int32_t* index,
                                     int32_t* alpha) {
  for (long i = 0; i < dstSize; ++i) {
    int32_t k, w;
    resize_bilinear_detail::IndexAlphaAt(srcSize, dstSize, i, &k, &w);
    for (long c = 0; c < channels; ++c) {
      index[i * channels + c] = static_cast<int32_t>(channels * k + c);
      alpha[i * channels + c] = w;
    }
  }
}

int ResizeBilinear_c(const uint8_t* src, long srcWidth, long srcHeight, long srcStride,
                     uint8_t* dst, long dstWidth, long dstHeight, long dstStride,
                     long channelCount) {
  return resize_bilinear_detail::ResizeBilinearPath(
      src, srcWidth, srcHeight, srcStride, dst, dstWidth, dstHeight, dstStride, channelCount, true);
}

int ResizeBilinear(const uint8_t* src, long srcWidth, long srcHeight, long srcStride, uint8_t* dst,
                   long dstWidth, long dstHeight, long dstStride, long channelCount) {
  return ResizeBilinear_c(src, srcWidth, srcHeight, srcStride, dst, dstWidth, dstHeight, dstStride,
                          channelCount);
}

uint64_t ResizeBilinear_yuyvWorkWords(long dstWidth, long dstHeight) {
  if (dstWidth < 0 || dstHeight < 0) return 0;
  // Luma tables, row tables, two row buffers of 2 words a pixel, pair tables.
  return 7 * static_cast<uint64_t>(dstWidth) + 2 * static_cast<uint64_t>(dstHeight);
}

namespace resize_bilinear_detail {

int ResizeYuyvIn(const uint8_t* src, long srcWidth, long srcHeight, long srcStride, uint8_t* dst,
                 long dstWidth, long dstHeight, long dstStride, int32_t* work) {
  constexpr const char* kName = "ResizeBilinear_yuyv";
  if (SizesRefused(kName, srcWidth, srcHeight, dstWidth, dstHeight)) return -1;
  if ((dstWidth & 1) != 0) {
    IMGPRE_LOG_ERROR_IN(kName, "dstWidth: %ld must be even\n", dstWidth);
    return -1;
  }
  const uint64_t width = static_cast<uint64_t>(dstWidth);
  const uint64_t rows = static_cast<uint64_t>(dstHeight);
  // A caller's block, or one of its own for this call.
  WorkBlock block(work != nullptr ? 0 : ResizeBilinear_yuyvWorkWords(dstWidth, dstHeight));
  if (work == nullptr && NoBlock(kName, block)) return -1;
  int32_t* lumaIndex = work != nullptr ? work : block.data();
  int32_t* lumaAlpha = lumaIndex + width;
  int32_t* rowIndex = lumaAlpha + width;
  int32_t* rowAlpha = rowIndex + rows;
  int32_t* buf0 = rowAlpha + rows;
  int32_t* buf1 = buf0 + 2 * width;
  int32_t* pairIndex = buf1 + 2 * width;  // index and weight of each destination pair
  int32_t* pairAlpha = pairIndex + width / 2;
  ResizeBilinear_IndexAlpha(srcWidth, dstWidth, lumaIndex, lumaAlpha);
  ResizeBilinear_IndexAlpha(srcWidth / 2, dstWidth / 2, pairIndex, pairAlpha);
  ResizeBilinear_IndexAlpha(srcHeight, dstHeight, rowIndex, rowAlpha);
  YuyvRows horizontal;
  horizontal.lumaIndex = lumaIndex;
  horizontal.lumaAlpha = lumaAlpha;
  horizontal.pairIndex = pairIndex;
  horizontal.pairAlpha = pairAlpha;
  horizontal.dstWidth = dstWidth;
  RunRows(src, srcStride, dst, dstHeight, dstStride, 2 * dstWidth, rowIndex, rowAlpha, buf0, buf1,
          horizontal, true);
  return 0;
}

}  // namespace resize_bilinear_detail

int ResizeBilinear_yuyv(const uint8_t* src, long srcWidth, long srcHeight, long srcStride,
                        uint8_t* dst, long dstWidth, long dstHeight, long dstStride) {
  return resize_bilinear_detail::ResizeYuyvIn(src, srcWidth, srcHeight, srcStride, dst, dstWidth,
                                              dstHeight, dstStride, nullptr);
}

int ResizeBilinear_yuyv_in(const uint8_t* src, long srcWidth, long srcHeight, long srcStride,
                           uint8_t* dst, long dstWidth, long dstHeight, long dstStride,
                           int32_t* work) {
  if (work == nullptr) return -1;
  return resize_bilinear_detail::ResizeYuyvIn(src, srcWidth, srcHeight, srcStride, dst, dstWidth,
                                              dstHeight, dstStride, work);
}

#undef RESIZE_BILINEAR_INLINE
#undef RESIZE_BILINEAR_SSE
#undef RESIZE_BILINEAR_AVX2

void ResizeBilinear_SourcePosition(long srcSize, long dstSize, long i, int32_t* index,
                                   float* fraction) {
  const float scale = static_cast<float>(srcSize) / static_cast<float>(dstSize);
  const float pos =
      static_cast<float>(fma(static_cast<double>(i) + 0.5, static_cast<double>(scale), -0.5));
  long k = static_cast<long>(floorf(pos));
  float f;
  if (k >= srcSize - 1) {
    k = srcSize - 2;
    f = 1.0f;
  } else {
    f = pos - static_cast<float>(k);
  }
  if (k < 0) {
    k = 0;
    f = 0.0f;
  }
  *index = static_cast<int32_t>(k);
  *fraction = f;
}
