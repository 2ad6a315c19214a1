// IEEE 754 half precision, the element of 16F matrices. Widening to single
// precision is exact; narrowing rounds to nearest with ties away from zero
// (the packaged half-precision library rounds ties to even, which would
// change stored network tensors). Both work on the bits only, so signalling
// NaNs pass through unquieted. No state; any thread.
#pragma once

#include <stdint.h>
#include <string.h>

namespace algutils {

struct binary16 {
  uint16_t bits;
};
static_assert(sizeof(binary16) == 2, "a 16F element is two bytes");

inline uint32_t FloatBits(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

inline float FloatFromBits(uint32_t bits) {
  float value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

// Exact: signed zeros, subnormals (made normal), infinities, and NaNs with
// their payload moved to the top of the single-precision fraction.
inline float HalfToFloat(binary16 half) {
  const uint32_t sign = static_cast<uint32_t>(half.bits & 0x8000u) << 16;
  const uint32_t exponent = (half.bits >> 10) & 0x1Fu;
  const uint32_t fraction = half.bits & 0x3FFu;
  if (exponent == 0x1Fu) return FloatFromBits(sign | 0x7F800000u | (fraction << 13));
  if (exponent != 0)
    return FloatFromBits(sign | ((exponent + (127 - 15)) << 23) | (fraction << 13));
  // Zero or subnormal: fraction x 2^-24, exact in single precision.
  const float magnitude = static_cast<float>(fraction) * 5.9604644775390625e-08f;
  return FloatFromBits(sign | FloatBits(magnitude));
}

// Nearest, ties away from zero on the magnitude, the sign carried over:
// 65520 and above give infinity, magnitudes from 2^-25 give at least the
// smallest subnormal, smaller ones a zero of the same sign. A NaN keeps its
// top ten payload bits (none left: an infinity of the same sign).
inline binary16 FloatToHalf(float value) {
  const uint32_t bits = FloatBits(value);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const uint32_t magnitude = bits & 0x7FFFFFFFu;
  if (magnitude >= 0x7F800000u) {
    const uint32_t payload = magnitude > 0x7F800000u ? (magnitude & 0x7FFFFFu) >> 13 : 0;
    return binary16{static_cast<uint16_t>(sign | 0x7C00u | payload)};
  }
  if (magnitude >= 0x477FF000u) return binary16{static_cast<uint16_t>(sign | 0x7C00u)};  // 65520
  if (magnitude >= 0x38800000u) {  // 2^-14, the smallest normal half
    // Rebias the exponent; the first dropped bit rounds the magnitude up,
    // and a carry out of the fraction moves into the exponent.
    const uint32_t rounded = ((magnitude - 0x38000000u) >> 13) + ((magnitude >> 12) & 1u);
    return binary16{static_cast<uint16_t>(sign | rounded)};
  }
  if (magnitude < 0x33000000u) return binary16{sign};  // below 2^-25
  // Subnormal: the significand in units of 2^-24.
  const uint32_t exponent = magnitude >> 23;
  const uint32_t significand = (magnitude & 0x7FFFFFu) | 0x800000u;
  const uint32_t shift = 126u - exponent;
  const uint32_t rounded = (significand >> shift) + ((significand >> (shift - 1)) & 1u);
  return binary16{static_cast<uint16_t>(sign | rounded)};
}

}  // namespace algutils
