// NEON bilinear plane resize with weights in 1/16. Source rows are
// interpolated horizontally into 16-bit row buffers (8 destination pixels
// per step), each at most once per call, then pairs of buffers are blended
// vertically 16 bytes per step. With 4-bit weights every intermediate fits
// 16-bit lanes: a horizontal value is at most 255 x 16 and the vertical sum
// at most 255 x 256.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "imgpreprocess/SimdBaseResizeBilinear.h"
#include "imgpreprocess/arm/imgpreproc_arm.h"
#include "imgpreprocess/imgpre_log.h"
#include "qv_neon.h"

namespace resize_bilinear_arm {

constexpr const char* kName = "ResizeBilinear_Single_arm";
constexpr int kOne = 16;  // weight of a whole source step

// Index and weight (0..16) of destination coordinate i.
void IndexWeightAt(long S, long D, long i, int32_t* index, uint16_t* weight) {
  float fraction;
  ResizeBilinear_SourcePosition(S, D, i, index, &fraction);
  *weight = static_cast<uint16_t>(static_cast<double>(fraction * 16.0f) + 0.5);
}

// The per-call block: row and byte tables and two row buffers.
struct Tables {
  int32_t* row_index;
  int32_t* byte_index;
  uint16_t* row_weight;
  uint16_t* byte_weight;
  uint16_t* rows[2];
};

class TableBlock {
 public:
  TableBlock(long dst_rows, long dst_bytes) {
    const size_t rows = static_cast<size_t>(dst_rows), bytes = static_cast<size_t>(dst_bytes);
    const size_t total = (rows + bytes) * sizeof(int32_t) + (rows + 3 * bytes) * sizeof(uint16_t);
    block_ = static_cast<uint8_t*>(malloc(total));
    if (block_ == nullptr) return;
    uint8_t* p = block_;
    auto take = [&p](size_t n) {
      uint8_t* at = p;
      p += n;
      return at;
    };
    tables_.row_index = reinterpret_cast<int32_t*>(take(rows * sizeof(int32_t)));
    tables_.byte_index = reinterpret_cast<int32_t*>(take(bytes * sizeof(int32_t)));
    tables_.row_weight = reinterpret_cast<uint16_t*>(take(rows * sizeof(uint16_t)));
    tables_.byte_weight = reinterpret_cast<uint16_t*>(take(bytes * sizeof(uint16_t)));
    tables_.rows[0] = reinterpret_cast<uint16_t*>(take(bytes * sizeof(uint16_t)));
    tables_.rows[1] = reinterpret_cast<uint16_t*>(take(bytes * sizeof(uint16_t)));
  }
  ~TableBlock() { free(block_); }
  TableBlock(const TableBlock&) = delete;
  TableBlock& operator=(const TableBlock&) = delete;
  bool ok() const { return block_ != nullptr; }
  const Tables& tables() const { return tables_; }

 private:
  uint8_t* block_ = nullptr;
  Tables tables_{};
};

template <typename T>
inline uint64_t LoadAt(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// Two words into one register without passing through memory (a wide load
// of narrow stores stalls). The vector code keeps to full-width forms: the
// widening and narrowing forms of half registers are slow where NEON is
// emulated.
inline uint8x16_t FromWords(uint64_t lo, uint64_t hi) {
  return vreinterpretq_u8_u64(vextq_u64(vdupq_n_u64(lo), vdupq_n_u64(hi), 1));
}

// Bytes 0..7 of each 8-byte half into 16-bit lanes.
inline uint16x8x2_t WidenBytes(uint8x16_t bytes) {
  const uint8x16x2_t z = vzipq_u8(bytes, vdupq_n_u8(0));
  return {{vreinterpretq_u16_u8(z.val[0]), vreinterpretq_u16_u8(z.val[1])}};
}

// l*16 + w*(r - l) of 8 bytes (exact modulo 2^16: the value lies in
// 0..4080).
inline void Interpolate8(uint16x8_t l, uint16x8_t r, const uint16_t* weight, uint16_t* out) {
  vst1q_u16(out, vmlaq_u16(vshlq_n_u16(l, 4), vld1q_u16(weight), vsubq_u16(r, l)));
}

inline uint16_t HorizontalByte(const uint8_t* r, int32_t x, uint16_t w, long c) {
  return static_cast<uint16_t>(r[x] * kOne + w * (r[x + c] - r[x]));
}

// One channel: a byte's left and right samples are one 16-bit load; four
// loads make a word, two words a register of pairs.
long RowC1(const uint8_t* r, const int32_t* index, const uint16_t* weight, long bytes,
           uint16_t* out) {
  long j = 0;
  for (; j + 8 <= bytes; j += 8) {
    const int32_t* x = index + j;
    const uint64_t lo = LoadAt<uint16_t>(r + x[0]) | LoadAt<uint16_t>(r + x[1]) << 16 |
                        LoadAt<uint16_t>(r + x[2]) << 32 | LoadAt<uint16_t>(r + x[3]) << 48;
    const uint64_t hi = LoadAt<uint16_t>(r + x[4]) | LoadAt<uint16_t>(r + x[5]) << 16 |
                        LoadAt<uint16_t>(r + x[6]) << 32 | LoadAt<uint16_t>(r + x[7]) << 48;
    const uint16x8_t pairs = vreinterpretq_u16_u8(FromWords(lo, hi));
    Interpolate8(vandq_u16(pairs, vdupq_n_u16(0xFF)), vshrq_n_u16(pairs, 8), weight + j, out + j);
  }
  return j;
}

// Two channels: a pixel's two left and two right bytes are one 32-bit
// load; unzipping 16-bit lanes splits lefts from rights.
long RowC2(const uint8_t* r, const int32_t* index, const uint16_t* weight, long bytes,
           uint16_t* out) {
  long j = 0;
  for (; j + 8 <= bytes; j += 8) {
    const int32_t* x = index + j;
    const uint16x8_t v = vreinterpretq_u16_u8(
        FromWords(LoadAt<uint32_t>(r + x[0]) | LoadAt<uint32_t>(r + x[2]) << 32,
                  LoadAt<uint32_t>(r + x[4]) | LoadAt<uint32_t>(r + x[6]) << 32));
    const uint16x8x2_t sides = vuzpq_u16(v, v);
    const uint16x8x2_t left = WidenBytes(vreinterpretq_u8_u16(sides.val[0]));
    const uint16x8x2_t right = WidenBytes(vreinterpretq_u8_u16(sides.val[1]));
    Interpolate8(left.val[0], right.val[0], weight + j, out + j);
  }
  return j;
}

// Three channels: the six bytes of each pixel's pair are split in scalar
// code and packed 8 pixels (24 bytes) at a time.
long RowC3(const uint8_t* r, const int32_t* index, const uint16_t* weight, long bytes,
           uint16_t* out) {
  long j = 0;
  for (; j + 24 <= bytes; j += 24) {
    uint64_t left[3] = {0, 0, 0}, right[3] = {0, 0, 0};
    for (int i = 0; i < 8; ++i) {
      const uint8_t* p = r + index[j + 3 * i];
      const uint64_t six = LoadAt<uint32_t>(p) | LoadAt<uint16_t>(p + 4) << 32;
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
      const uint16x8x2_t lanes = WidenBytes(FromWords(left[k], right[k]));
      Interpolate8(lanes.val[0], lanes.val[1], weight + j + 8 * k, out + j + 8 * k);
    }
  }
  return j;
}

template <long (*Row)(const uint8_t*, const int32_t*, const uint16_t*, long, uint16_t*), int C>
void Horizontal(const uint8_t* r, const int32_t* index, const uint16_t* weight, long pixels,
                uint16_t* out) {
  const long bytes = pixels * C;
  for (long j = Row(r, index, weight, bytes, out); j < bytes; ++j) {
    out[j] = HorizontalByte(r, index[j], weight[j], C);
  }
}

// (top*16 + w*(bottom - top) + 128) >> 8, 16 bytes per step; the sum is
// exact modulo 2^16 (true value 0..65280) and each result is the low byte
// of its lane.
void Vertical(const uint16_t* top, const uint16_t* bottom, uint16_t w, long bytes, uint8_t* out) {
  const uint16x8_t wv = vdupq_n_u16(w), half = vdupq_n_u16(128);
  long j = 0;
  for (; j + 16 <= bytes; j += 16) {
    uint16x8_t v[2];
    for (int k = 0; k < 2; ++k) {
      const uint16x8_t t = vld1q_u16(top + j + 8 * k), b = vld1q_u16(bottom + j + 8 * k);
      v[k] = vshrq_n_u16(vaddq_u16(vmlaq_u16(vshlq_n_u16(t, 4), wv, vsubq_u16(b, t)), half), 8);
    }
    vst1q_u8(out + j, vuzpq_u8(vreinterpretq_u8_u16(v[0]), vreinterpretq_u8_u16(v[1])).val[0]);
  }
  for (; j < bytes; ++j) {
    const int32_t t = top[j], b = bottom[j];
    out[j] = static_cast<uint8_t>((t * kOne + w * (b - t) + 128) >> 8);
  }
}

}  // namespace resize_bilinear_arm

void ResizeBilinear_C1_arm(const uint8_t* src_row, const int32_t* index, const uint16_t* weight,
                           long pixels, uint16_t* out) {
  using namespace resize_bilinear_arm;
  Horizontal<RowC1, 1>(src_row, index, weight, pixels, out);
}
void ResizeBilinear_C2_arm(const uint8_t* src_row, const int32_t* index, const uint16_t* weight,
                           long pixels, uint16_t* out) {
  using namespace resize_bilinear_arm;
  Horizontal<RowC2, 2>(src_row, index, weight, pixels, out);
}
void ResizeBilinear_C3_arm(const uint8_t* src_row, const int32_t* index, const uint16_t* weight,
                           long pixels, uint16_t* out) {
  using namespace resize_bilinear_arm;
  Horizontal<RowC3, 3>(src_row, index, weight, pixels, out);
}

int ResizeBilinear_Single_arm(const uint8_t* src, long srcWidth, long srcHeight, long srcStride,
                              uint8_t* dst, long dstWidth, long dstHeight, long dstStride,
                              long channelCount) {
  using namespace resize_bilinear_arm;
  if (channelCount < 1 || channelCount > 3) {
    IMGPRE_ARM_LOG_ERROR_IN(kName, "channelCount only support[1,3], current is %d\n",
                            static_cast<int>(channelCount));
    return -1;
  }
  if (srcWidth < 2 || srcHeight < 2 || dstWidth < 2 || dstHeight < 2) {
    IMGPRE_ARM_LOG_ERROR_IN(kName,
                            "srcWidth: %ld, srcHeight: %ld, dstWidth: %ld, dstHeight: %ld must be "
                            "greater than or equal to 2 \n",
                            srcWidth, srcHeight, dstWidth, dstHeight);
    return -1;
  }
  const long c = channelCount, dst_bytes = dstWidth * c;
  TableBlock block(dstHeight, dst_bytes);
  if (!block.ok()) {
    IMGPRE_ARM_LOG_ERROR_IN(kName, "malloc tables failed\n");
    return -1;
  }
  const Tables& t = block.tables();
  for (long i = 0; i < dstHeight; ++i) {
    IndexWeightAt(srcHeight, dstHeight, i, &t.row_index[i], &t.row_weight[i]);
  }
  for (long i = 0; i < dstWidth; ++i) {
    int32_t k;
    uint16_t w;
    IndexWeightAt(srcWidth, dstWidth, i, &k, &w);
    for (long ch = 0; ch < c; ++ch) {
      t.byte_index[i * c + ch] = static_cast<int32_t>(k * c + ch);
      t.byte_weight[i * c + ch] = w;
    }
  }
  using RowFn = void (*)(const uint8_t*, const int32_t*, const uint16_t*, long, uint16_t*);
  const RowFn row_fn = c == 1   ? ResizeBilinear_C1_arm
                       : c == 2 ? ResizeBilinear_C2_arm
                                : ResizeBilinear_C3_arm;
  // Buffers tagged with the source row they hold; rows are asked for in
  // increasing order, so each is interpolated at most once.
  uint16_t* buf[2] = {t.rows[0], t.rows[1]};
  long held[2] = {-1, -1};
  auto get = [&](long row, long keep) -> const uint16_t* {
    if (held[0] == row) return buf[0];
    if (held[1] == row) return buf[1];
    const int slot = held[0] == keep ? 1 : 0;
    row_fn(src + static_cast<ptrdiff_t>(row) * srcStride, t.byte_index, t.byte_weight, dstWidth,
           buf[slot]);
    held[slot] = row;
    return buf[slot];
  };
  for (long i = 0; i < dstHeight; ++i) {
    const long k = t.row_index[i];
    const uint16_t w = t.row_weight[i];
    uint8_t* out = dst + static_cast<ptrdiff_t>(i) * dstStride;
    // A weight of 0 or 16 reads one source row: the other is never
    // interpolated.
    if (w == 0 || w == kOne) {
      const uint16_t* only = w == 0 ? get(k, k + 1) : get(k + 1, k);
      Vertical(only, only, 0, dst_bytes, out);
      continue;
    }
    const uint16_t* top = get(k, k + 1);
    const uint16_t* bottom = get(k + 1, k);
    Vertical(top, bottom, w, dst_bytes, out);
  }
  return 0;
}
