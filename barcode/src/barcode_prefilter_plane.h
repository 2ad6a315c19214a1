// What the vector and scalar pre-filter kernels share: the argument checks
// and the copy that gives the destination the source's outer ring.
#pragma once

#include <stdint.h>
#include <string.h>

namespace barcode_prefilter {

// Planes exist and their strides hold a row of `row_bytes`.
inline bool PlanesUsable(const uint8_t* src, int32_t src_stride, const uint8_t* dst,
                         int32_t dst_stride, int32_t row_bytes) {
  return src != nullptr && dst != nullptr && src_stride >= row_bytes && dst_stride >= row_bytes;
}

// Copies the plane; with equal strides as one block that ends with the last
// row's own bytes, so a plane whose last row is not padded is not overrun.
inline void CopyPlane(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                      int32_t row_bytes, int32_t height) {
  if (height <= 0 || row_bytes <= 0) return;
  if (src_stride == dst_stride) {
    memcpy(dst, src,
           static_cast<size_t>(src_stride) * static_cast<size_t>(height - 1) +
               static_cast<size_t>(row_bytes));
    return;
  }
  for (int32_t y = 0; y < height; ++y)
    memcpy(dst + static_cast<ptrdiff_t>(y) * dst_stride,
           src + static_cast<ptrdiff_t>(y) * src_stride, static_cast<size_t>(row_bytes));
}

// 3x3 weights 1 2 1 / 2 4 2 / 1 2 1 (sum 16) around byte `at`; `step` is the
// distance between neighbouring pixels of one channel, `stride` between rows.
inline uint8_t Gauss3x3At(const uint8_t* at, int32_t stride, int32_t step) {
  const uint8_t* up = at - stride;
  const uint8_t* down = at + stride;
  const uint32_t top = up[-step] + 2u * up[0] + up[step];
  const uint32_t mid = at[-step] + 2u * at[0] + at[step];
  const uint32_t bottom = down[-step] + 2u * down[0] + down[step];
  return static_cast<uint8_t>((top + 2u * mid + bottom) >> 4);
}

// 5x5 weights 1 4 6 4 1 in each direction (sum 256) around byte `at`.
inline uint8_t Gauss5x5At(const uint8_t* at, int32_t stride, int32_t step) {
  static const uint32_t kWeight[5] = {1, 4, 6, 4, 1};
  uint32_t sum = 0;
  for (int32_t dy = -2; dy <= 2; ++dy) {
    const uint8_t* row = at + static_cast<ptrdiff_t>(dy) * stride;
    const uint32_t line =
        row[-2 * step] + 4u * row[-step] + 6u * row[0] + 4u * row[step] + row[2 * step];
    sum += kWeight[dy + 2] * line;
  }
  return static_cast<uint8_t>(sum >> 8);
}

// Ten-cross minimum at `at`: the pixel and those above and below, with
// `five_point` also those left and right.
inline uint8_t TencrossMinAt(const uint8_t* at, int32_t stride, bool five_point) {
  uint8_t low = at[0];
  if (at[-stride] < low) low = at[-stride];
  if (at[stride] < low) low = at[stride];
  if (five_point) {
    if (at[-1] < low) low = at[-1];
    if (at[1] < low) low = at[1];
  }
  return low;
}

}  // namespace barcode_prefilter
