// Real-valued BT.601 colour matrices (video range, and full range for the
// RGB to YUV direction), computed in double, as an independent reference
// for the integer and single-precision kernels.
#pragma once

#include <algorithm>
#include <cmath>

namespace qv_test {

struct Bt601Rgb {
  double r, g, b;
};

struct Bt601Yuv {
  double y, u, v;
};

// Video-range Y, Cb, Cr to full-range R, G, B (unclamped).
inline Bt601Rgb Bt601ToRgb(int y, int u, int v) {
  const double yy = 1.164383 * (y - 16);
  return {yy + 1.596027 * (v - 128), yy - 0.391762 * (u - 128) - 0.812968 * (v - 128),
          yy + 2.017232 * (u - 128)};
}

// Full-range R, G, B (each 0..255, may be fractional) to video-range Y, Cb, Cr.
inline Bt601Yuv Bt601FromRgb(double r, double g, double b) {
  return {16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0,
          128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0,
          128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0};
}

// Full-range R, G, B to full-range ("JPEG") Y, Cb, Cr (unclamped).
inline Bt601Yuv Bt601FullFromRgb(double r, double g, double b) {
  return {0.299 * r + 0.587 * g + 0.114 * b, 128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b,
          128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b};
}

// Rounded to the nearest integer and clamped to a byte.
inline int Bt601Byte(double value) {
  return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, value))));
}

}  // namespace qv_test
