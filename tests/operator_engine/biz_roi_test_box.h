// A box of the ROI step tests: four int corners, compared and printed
// whole, with conversions from and to the records' 16-bit rectangles.
#pragma once

#include <cstdint>
#include <ostream>

#include "qvivs_pic_img.h"

namespace biz_roi_test {

struct Box {
  int x0, y0, x1, y1;
  bool operator==(const Box& o) const {
    return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
  }
};

inline void PrintTo(const Box& b, std::ostream* os) {
  *os << "(" << b.x0 << ", " << b.y0 << ", " << b.x1 << ", " << b.y1 << ")";
}

inline Box BoxOf(const qvivs_image_rect_t& r) { return Box{r.ul.x, r.ul.y, r.lr.x, r.lr.y}; }

inline qvivs_image_rect_t RectOfBox(const Box& b) {
  return qvivs_image_rect_t{{static_cast<int16_t>(b.x0), static_cast<int16_t>(b.y0)},
                            {static_cast<int16_t>(b.x1), static_cast<int16_t>(b.y1)}};
}

}  // namespace biz_roi_test
