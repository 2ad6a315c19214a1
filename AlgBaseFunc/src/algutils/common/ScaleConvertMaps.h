// Per-sample rules shared by the scale-and-convert kernels: the three csc
// modes as luma maps and as chroma maps of a plain sum of N samples (the
// division by N is folded into the shift, so a mean is never rounded on its
// own), and where a 4:2:0 destination keeps its chroma. Written branch-free
// so that the loops calling them vectorise; every input is a non-negative
// sum of bytes.
#pragma once

#include <stdint.h>

namespace algutils {
namespace scale_convert_maps {

// Arithmetic right shifts of negative values round toward minus infinity
// in every rule here (the block chroma of one red and three black pixels
// depends on it).
static_assert((-9178 >> 10) == -9, "arithmetic right shift");

template <int N>
constexpr int Log2() {
  static_assert(N == 1 || N == 2 || N == 4, "one, two or four samples");
  return N == 1 ? 0 : N == 2 ? 1 : 2;
}

// "default": values kept; N samples give their mean rounded half up.
struct KeepRange {
  static constexpr bool kKeepsValues = true;
  static inline int32_t Luma(int32_t y) { return y; }
  template <int N>
  static inline int32_t Chroma(int32_t sum) {
    return (sum + N / 2) >> Log2<N>();
  }
};

// "from_jpeg": full range in, video range out (219/255 and 224/255 in fixed
// point, offsets carrying 16 and the rounding half).
struct FromJpeg {
  static constexpr bool kKeepsValues = false;
  static inline int32_t Luma(int32_t y) { return (y * 14071 + 270336) >> 14; }
  template <int N>
  static inline int32_t Chroma(int32_t sum) {
    return (sum * 1799 + 33792 * N) >> (11 + Log2<N>());
  }
};

// "to_jpeg": video range in, full range out, values outside the range
// clamped. Clamping the input first to [16, 235] (luma) or [16N, 240N]
// (a chroma sum) and writing the offset as (x - 16) times the slope plus the
// rounding half gives the same byte as testing the bounds after the
// formula (the bounds map to 0 and 255), with no select per sample and a
// product of two 16-bit values.
struct ToJpeg {
  static constexpr bool kKeepsValues = false;
  static inline int32_t Luma(int32_t y) {
    const int32_t inside = y < 16 ? 16 : y > 235 ? 235 : y;
    return ((inside - 16) * 19077 + 8192) >> 14;
  }
  template <int N>
  static inline int32_t Chroma(int32_t sum) {
    const int32_t inside = sum < 16 * N ? 16 * N : sum > 240 * N ? 240 * N : sum;
    return ((inside - 16 * N) * 4663 + 2048 * N) >> (12 + Log2<N>());
  }
};

// Where the chroma pair of a 4:2:0 destination goes: separate U and V
// planes, or one interleaved row with U first or V first.
enum class Placement { kPlanar, kUV, kVU };

// One destination chroma row: the U and V rows (planar), or the
// interleaved row in both.
struct ChromaRowOut {
  uint8_t* u;
  uint8_t* v;
};

template <Placement P>
inline ChromaRowOut ChromaRowAt(uint8_t* const* dst, const int32_t* dst_step, int32_t row) {
  if constexpr (P == Placement::kPlanar) {
    return {dst[1] + row * dst_step[1], dst[2] + row * dst_step[2]};
  } else {
    uint8_t* pairs = dst[1] + row * dst_step[1];
    return {pairs, pairs};
  }
}

// Stores the pair of chroma column k.
template <Placement P>
inline void PutChroma(const ChromaRowOut& out, int32_t k, int32_t u, int32_t v) {
  if constexpr (P == Placement::kPlanar) {
    out.u[k] = static_cast<uint8_t>(u);
    out.v[k] = static_cast<uint8_t>(v);
  } else if constexpr (P == Placement::kUV) {
    out.u[2 * k] = static_cast<uint8_t>(u);
    out.u[2 * k + 1] = static_cast<uint8_t>(v);
  } else {
    out.u[2 * k] = static_cast<uint8_t>(v);
    out.u[2 * k + 1] = static_cast<uint8_t>(u);
  }
}

}  // namespace scale_convert_maps
}  // namespace algutils
