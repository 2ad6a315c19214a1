// Real-valued colour matrices of the three conversion standards, computed
// in double, as an independent reference for the conversion kernels:
// BT.601 video range (bt601_reference.h), BT.601 full range and BT.709 full
// range, each with its inverse.
#pragma once

#include <cmath>
#include <cstdint>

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

// The single-precision rule of the conversion kernels, five steps per
// component (a product, two fused multiply-adds, the offset, the clamp and
// truncation), with each standard's float coefficient sets: row c gives
// component c from (in0, in1, in2) as c[0] * in0 + c[1] * in1 + c[2] * in2
// + c[3].
inline const float kR2Y601[3][4] = {{0.25699997f, 0.5039997f, 0.09799957f, 16.5f},
                                    {-0.14799881f, -0.2909994f, 0.4389992f, 128.5f},
                                    {0.4389992f, -0.36799908f, -0.07099914f, 128.5f}};
inline const float kY2R601[3][4] = {{1.1639996f, 0.0f, 1.5959997f, 0.5f},
                                    {1.1639996f, -0.3909998f, -0.8129997f, 0.5f},
                                    {1.1639996f, 2.0179996f, 0.0f, 0.5f}};
inline const float kR2YJpeg[3][4] = {{0.299f, 0.587f, 0.114f, 0.0f},
                                     {-0.168736f, -0.331264f, 0.5f, 128.0f},
                                     {0.5f, -0.418688f, -0.081312f, 128.0f}};
inline const float kY2RJpeg[3][4] = {
    {1.0f, 0.0f, 1.402f, 0.0f}, {1.0f, -0.344136f, -0.714136f, 0.0f}, {1.0f, 1.772f, 0.0f, 0.0f}};
inline const float kR2Y709[3][4] = {{109.0f / 512, 183.0f / 256, 37.0f / 512, 0.5f},
                                    {-117.0f / 1024, -395.0f / 1024, 0.5f, 128.5f},
                                    {0.5f, -465.0f / 1024, -47.0f / 1024, 128.5f}};
inline const float kY2R709[3][4] = {{1.0f, 0.0f, 1.574213f, 0.5f},
                                    {1.0f, -0.187551f, -0.46864f, 0.5f},
                                    {1.0f, 1.855302f, -0.001816f, 0.5f}};

// Defined in colour_reference.cpp: compiled with the library's flags, not
// the test sources' -O0, since the exhaustive tests evaluate it millions
// of times.
uint8_t FiveSteps(const float c[4], float in0, float in1, float in2);

// The rule over a run of evenly stepped inputs in one call:
// out[i * out_step] = FiveSteps(c, first[0] + i * step[0],
// first[1] + i * step[1], first[2] + i * step[2]) for i in [0, n).
void FiveStepsRun(const float c[4], const float first[3], const float step[3], int n,
                  uint8_t* out, int out_step = 1);

}  // namespace qv_test
