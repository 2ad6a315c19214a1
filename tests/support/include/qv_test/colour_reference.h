// Real-valued colour matrices of the three conversion standards, computed
// in double, as an independent reference for the conversion kernels:
// BT.601 video range (bt601_reference.h), BT.601 full range and BT.709 full
// range, each with its inverse.
#pragma once

#include "qv_test/bt601_reference.h"

namespace qv_test {

enum class ColourStandard { kBt601, kJpeg, kBt709 };

struct RealRgb {
  double r, g, b;
};

struct RealYuv {
  double y, u, v;
};

// Full-range R, G, B to Y, Cb, Cr of the standard (unclamped).
inline RealYuv StandardFromRgb(ColourStandard s, double r, double g, double b) {
  switch (s) {
    case ColourStandard::kBt601: {
      const Bt601Yuv c = Bt601FromRgb(r, g, b);
      return {c.y, c.u, c.v};
    }
    case ColourStandard::kJpeg: {
      const double y = 0.299 * r + 0.587 * g + 0.114 * b;
      return {y, (b - y) / 1.772 + 128.0, (r - y) / 1.402 + 128.0};
    }
    case ColourStandard::kBt709:
    default: {
      const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      return {y, (b - y) / 1.8556 + 128.0, (r - y) / 1.5748 + 128.0};
    }
  }
}

// Y, Cb, Cr of the standard to full-range R, G, B (unclamped).
inline RealRgb StandardToRgb(ColourStandard s, int y, int u, int v) {
  switch (s) {
    case ColourStandard::kBt601: {
      const Bt601Rgb c = Bt601ToRgb(y, u, v);
      return {c.r, c.g, c.b};
    }
    case ColourStandard::kJpeg: {
      const double cb = u - 128.0, cr = v - 128.0;
      return {y + 1.402 * cr, y - (0.114 * 1.772 * cb + 0.299 * 1.402 * cr) / 0.587,
              y + 1.772 * cb};
    }
    case ColourStandard::kBt709:
    default: {
      const double cb = u - 128.0, cr = v - 128.0;
      return {y + 1.5748 * cr, y - (0.0722 * 1.8556 * cb + 0.2126 * 1.5748 * cr) / 0.7152,
              y + 1.8556 * cb};
    }
  }
}

}  // namespace qv_test
