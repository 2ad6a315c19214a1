// Integer helpers of the ROI steps: corners are 16-bit, but the arithmetic
// runs wide and every result saturates on its way back, so a wild box or a
// huge factor clamps instead of wrapping around the picture.
#pragma once

#include <cstdint>

#include "qvivs_pic_img.h"

inline int16_t BizRoiSat16(int64_t value) {
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(value);
}

// Truncates toward zero into the 32-bit range; NaN gives 0.
inline int64_t BizRoiTrunc(double value) {
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int64_t>(value);
}

inline int64_t BizRoiMin(int64_t a, int64_t b) { return a < b ? a : b; }
inline int64_t BizRoiMax(int64_t a, int64_t b) { return a > b ? a : b; }

// A box as four wide corners (x0, y0, x1, y1, inclusive).
struct BizRoiBox {
  int64_t x0;
  int64_t y0;
  int64_t x1;
  int64_t y1;
};

inline BizRoiBox BizRoiFromRect(const qvivs_image_rect_t& rect) {
  return BizRoiBox{rect.ul.x, rect.ul.y, rect.lr.x, rect.lr.y};
}

inline qvivs_image_rect_t BizRoiToRect(const BizRoiBox& box) {
  return qvivs_image_rect_t{{BizRoiSat16(box.x0), BizRoiSat16(box.y0)},
                            {BizRoiSat16(box.x1), BizRoiSat16(box.y1)}};
}
