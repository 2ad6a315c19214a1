// NEON moves of 3-byte pixels without arithmetic: packed into planes, and
// the exchange of the first and third byte; 16 pixels per step through
// three-way de-interleaving loads, the rest of a row pixel by pixel.
#include "imgpreprocess/arm/cvt_cs_armv7.h"
#include "qv_neon.h"

namespace reorder_armv7 {

// Returned before a byte is read or written, so the destination is untouched; 0 means the whole
// image was moved.
constexpr int32_t kRefused = 2;

// Below 16 columns there is no full vector step. Zero and negative sizes also end here, so the row
// loops start with at least one block and one row.
bool Refused(int32_t width, int32_t height) { return width < 16 || height < 1; }

}  // namespace reorder_armv7

int32_t cvt_cs_rgb_to_rgbp_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                 int32_t height, uint8_t* p0, uint8_t* p1, uint8_t* p2,
                                 int32_t plane_stride) {
  if (reorder_armv7::Refused(width, height)) return reorder_armv7::kRefused;
  // A width of 50 gives 3 blocks for columns 0 to 47 and leaves columns 48 and 49 to the scalar
  // loop.
  const int32_t blocks = width / 16;
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(row) * src_stride;
    uint8_t* d[3] = {p0 + static_cast<ptrdiff_t>(row) * plane_stride,
                     p1 + static_cast<ptrdiff_t>(row) * plane_stride,
                     p2 + static_cast<ptrdiff_t>(row) * plane_stride};
    for (int32_t b = 0; b < blocks; ++b) {
      // 48 bytes are 16 pixels; val[n] gathers byte n of each pixel, so it can go to plane n as it
      // is.
      const uint8x16x3_t px = vld3q_u8(s + 48 * b);
      vst1q_u8(d[0] + 16 * b, px.val[0]);
      vst1q_u8(d[1] + 16 * b, px.val[1]);
      vst1q_u8(d[2] + 16 * b, px.val[2]);
    }
    for (int32_t x = 16 * blocks; x < width; ++x) {
      d[0][x] = s[3 * x];
      d[1][x] = s[3 * x + 1];
      d[2][x] = s[3 * x + 2];
    }
  }
  return 0;
}

int32_t cvt_cs_rgb_to_bgr_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                int32_t height, uint8_t* dst, int32_t dst_stride) {
  if (reorder_armv7::Refused(width, height)) return reorder_armv7::kRefused;
  const int32_t blocks = width / 16;
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(row) * src_stride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(row) * dst_stride;
    for (int32_t b = 0; b < blocks; ++b) {
      uint8x16x3_t px = vld3q_u8(s + 48 * b);
      // Kept aside because the next assignment overwrites val[0].
      const uint8x16_t first = px.val[0];
      px.val[0] = px.val[2];
      px.val[2] = first;
      vst3q_u8(d + 48 * b, px);
    }
    for (int32_t x = 16 * blocks; x < width; ++x) {
      // All three bytes are read before one is written, as the block above loads 48 bytes before
      // storing them, so dst may be src itself when the strides are equal.
      const uint8_t a = s[3 * x], b = s[3 * x + 1], c = s[3 * x + 2];
      d[3 * x] = c;
      d[3 * x + 1] = b;
      d[3 * x + 2] = a;
    }
  }
  return 0;
}
