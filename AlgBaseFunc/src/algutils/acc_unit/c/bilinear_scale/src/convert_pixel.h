// Per-sample arithmetic shared by the colour converter's routines: the two
// BT.601 coefficient tables, the single-precision channel rules and the
// 16-bit RGB encodings (red always in the high field).
#pragma once

#include <cmath>
#include <cstdint>

// Rows red, green, blue; columns Y, U, V coefficient and offset. The values
// are the exact single-precision numbers the rule is defined with.
inline constexpr float convert_yuv_to_rgb_coef[3][4] = {
    {1.1639996f, 0.0f, 1.5959997f, 0.5f},
    {1.1639996f, -0.3909998f, -0.8129997f, 0.5f},
    {1.1639996f, 2.0179996f, 0.0f, 0.5f},
};

// Rows Y, U, V; columns red, green, blue coefficient and offset (the extra
// 0.5 makes the final truncation round to nearest).
inline constexpr float convert_rgb_to_yuv_coef[3][4] = {
    {0.25699997f, 0.5039997f, 0.09799957f, 16.5f},
    {-0.14799881f, -0.2909994f, 0.4389992f, 128.5f},
    {0.4389992f, -0.36799908f, -0.07099914f, 128.5f},
};

namespace qv_convert_pixel {

// a * b + c rounded once. Without a fused instruction the double form gives
// the same bits for the operands used here: a table coefficient times an
// 8-bit sample plus a float partial sum are all multiples of 2^-27 below 2^10,
// so the product and the sum are exact in double and only the final
// conversion rounds.
inline float FusedMulAdd(float a, float b, float c) {
#ifdef FP_FAST_FMAF
  return std::fmaf(a, b, c);
#else
  return static_cast<float>(static_cast<double>(a) * static_cast<double>(b) +
                            static_cast<double>(c));
#endif
}

// 0 at or below 0, 255 at or above 255, else truncated toward zero.
inline uint8_t SaturateToByte(float s) {
  if (s <= 0.0f) return 0;
  if (s >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(s));
}

// One RGB channel from Y' = Y - 16, U' = U - 128, V' = V - 128 with a row of
// convert_yuv_to_rgb_coef: U product, fused Y term, fused V term, offset.
inline uint8_t ChannelFromYuv(const float (&k)[4], float y, float u, float v) {
  float s = k[1] * u;
  s = FusedMulAdd(k[0], y, s);
  s = FusedMulAdd(k[2], v, s);
  return SaturateToByte(s + k[3]);
}

// One Y, U or V sample with a row of convert_rgb_to_yuv_coef: G product,
// fused R term, fused B term, offset.
inline uint8_t SampleFromRgb(const float (&k)[4], float r, float g, float b) {
  float t = g * k[1];
  t = FusedMulAdd(k[0], r, t);
  t = FusedMulAdd(k[2], b, t);
  return SaturateToByte(t + k[3]);
}

inline uint16_t Pack565(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// Bit 15 stays 0.
inline uint16_t Pack555(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

// Words are little-endian whatever the host; the bytes may be unaligned.
inline uint16_t LoadWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline void StoreWord(uint8_t* p, uint16_t w) {
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
}

struct Rgb8 {
  uint8_t r, g, b;
};

// A field widened to a byte, its top bits refilling the freed low bits.
inline Rgb8 Unpack565(uint16_t w) {
  const int h = w >> 11, m = (w >> 5) & 0x3F, l = w & 0x1F;
  return {static_cast<uint8_t>((h << 3) | (h >> 3)), static_cast<uint8_t>((m << 2) | (m >> 4)),
          static_cast<uint8_t>((l << 3) | (l >> 2))};
}

// Bit 15 is ignored.
inline Rgb8 Unpack555(uint16_t w) {
  const int h = (w >> 10) & 0x1F, m = (w >> 5) & 0x1F, l = w & 0x1F;
  return {static_cast<uint8_t>((h << 3) | (h >> 4)), static_cast<uint8_t>((m << 3) | (m >> 3)),
          static_cast<uint8_t>((l << 3) | (l >> 3))};
}

// RGB-family source layouts and how their pixels are read.
enum class RgbSource { kArgb, kBgra, kRgb, kRgba, k565, k555 };

template <RgbSource F>
constexpr int kSourceBytes = (F == RgbSource::kRgb)                           ? 3
                             : (F == RgbSource::k565 || F == RgbSource::k555) ? 2
                                                                              : 4;

template <RgbSource F>
inline Rgb8 ReadRgb(const uint8_t* p) {
  if constexpr (F == RgbSource::kArgb) return {p[1], p[2], p[3]};
  if constexpr (F == RgbSource::kBgra) return {p[2], p[1], p[0]};
  if constexpr (F == RgbSource::kRgb || F == RgbSource::kRgba) return {p[0], p[1], p[2]};
  if constexpr (F == RgbSource::k565) return Unpack565(LoadWord(p));
  if constexpr (F == RgbSource::k555) return Unpack555(LoadWord(p));
}

}  // namespace qv_convert_pixel
