// Conversion kernels without colour arithmetic: luma copies, neutral
// chroma, chroma re-layout between the YUV layouts, and RGB reorders.
#include <string.h>

#include "imgpreprocess/colorspace_kernels.h"
#include "imgpreprocess/imgpre_log.h"

namespace imgpre_layout {

// The zero point of chroma: the YUV to RGB functions subtract 128, so this value adds no colour
// and leaves a grey.
constexpr uint8_t kNeutral = 128;

// The kernels treat such a size as success with nothing written. The test also has to come before
// the casts to size_t, where a negative width would become a huge byte count.
bool Empty(int32_t width, int32_t height) { return width <= 0 || height <= 0; }

// The row number is widened before the multiplication, since 40000 rows of 60000 bytes already
// exceed the 32-bit range.
const uint8_t* Row(const uint8_t* plane, int32_t stride, int32_t y) {
  return plane + static_cast<ptrdiff_t>(y) * stride;
}
uint8_t* Row(uint8_t* plane, int32_t stride, int32_t y) {
  return plane + static_cast<ptrdiff_t>(y) * stride;
}

// Works for any plane with one byte per sample, which is how rgb24p_to_bgr24p uses it. It does not
// test for an empty size itself, so callers do that first. Destination bytes between width and
// stride keep their values.
void CopyLuma(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
              int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    // memcpy requires that the source and destination rows do not overlap.
    memcpy(Row(dst, dst_stride, y), Row(src, src_stride, y), static_cast<size_t>(width));
  }
}

// Packed to packed: destination byte i of a pixel is source byte map[i], or
// 0 where map[i] is negative (the alpha byte).
template <int SrcBytes, int DstBytes>
int32_t Packed(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
               int32_t width, int32_t height, const int (&map)[DstBytes]) {
  if (Empty(width, height)) return 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = Row(src, src_stride, y);
    uint8_t* d = Row(dst, dst_stride, y);
    // Both pointers start afresh from Row on each line, so padding at the end of a row is skipped
    // and the strides may differ.
    for (int32_t x = 0; x < width; ++x, s += SrcBytes, d += DstBytes) {
      // Source and destination must be separate buffers: with the map {2, 1, 0} in place, byte 0
      // would be overwritten before byte 2 reads it.
      for (int i = 0; i < DstBytes; ++i) d[i] = map[i] >= 0 ? s[map[i]] : 0;
    }
  }
  return 0;
}

// Packed to planar: plane i gets source byte map[i]. Planar RGB planes share
// the stride of plane 0.
template <int SrcBytes>
int32_t ToPlanes(const uint8_t* src, int32_t src_stride, uint8_t* dst[3], int32_t dst_stride,
                 int32_t width, int32_t height, const int (&map)[3]) {
  if (Empty(width, height)) return 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = Row(src, src_stride, y);
    uint8_t* d0 = Row(dst[0], dst_stride, y);
    uint8_t* d1 = Row(dst[1], dst_stride, y);
    uint8_t* d2 = Row(dst[2], dst_stride, y);
    for (int32_t x = 0; x < width; ++x, s += SrcBytes) {
      // With the map {1, 2, 3} and four source bytes, plane 0 takes byte 1 and the leading alpha
      // byte is never read.
      d0[x] = s[map[0]];
      d1[x] = s[map[1]];
      d2[x] = s[map[2]];
    }
  }
  return 0;
}

// Planar to packed 24-bit: byte i of a pixel comes from plane map[i].
int32_t FromPlanes(const uint8_t* const src[3], int32_t src_stride, uint8_t* dst,
                   int32_t dst_stride, int32_t width, int32_t height, const int (&map)[3]) {
  if (Empty(width, height)) return 0;
  for (int32_t y = 0; y < height; ++y) {
    // Holding the row pointers in an array lets the map pick a plane by index below.
    const uint8_t* p[3] = {Row(src[0], src_stride, y), Row(src[1], src_stride, y),
                           Row(src[2], src_stride, y)};
    uint8_t* d = Row(dst, dst_stride, y);
    for (int32_t x = 0; x < width; ++x, d += 3) {
      // For rgb24p to bgr24 the map is {2, 1, 0}, so the first byte of each pixel comes from plane
      // 2, the blue one.
      d[0] = p[map[0]][x];
      d[1] = p[map[1]][x];
      d[2] = p[map[2]][x];
    }
  }
  return 0;
}

// Semi-planar chroma rows of 4:2:0 into U and V planes; `u_first` says which
// byte of a pair is U. Odd sizes leave the last chroma row and column.
int32_t SemiPlanarToI420(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                         const int32_t ds[3], int32_t width, int32_t height, bool u_first) {
  if (Empty(width, height)) return 0;
  CopyLuma(src[0], ss[0], dst[0], ds[0], width, height);
  // Halves are rounded down: a 5 x 5 picture gets 2 chroma rows of 2 samples, though its luma is
  // copied in full.
  for (int32_t k = 0; k < height / 2; ++k) {
    const uint8_t* pairs = Row(src[1], ss[1], k);
    uint8_t* u = Row(dst[1], ds[1], k);
    uint8_t* v = Row(dst[2], ds[2], k);
    for (int32_t m = 0; m < width / 2; ++m) {
      // With u_first false the pair is read as V, U, so u takes byte 1 and v byte 0.
      u[m] = pairs[2 * m + (u_first ? 0 : 1)];
      v[m] = pairs[2 * m + (u_first ? 1 : 0)];
    }
  }
  return 0;
}

// U and V planes into semi-planar pairs, covering the rounded-up chroma size.
int32_t I420ToSemiPlanar(const uint8_t* src[3], const int32_t ss[3], uint8_t* dst[3],
                         const int32_t ds[3], int32_t width, int32_t height, bool u_first) {
  if (Empty(width, height)) return 0;
  CopyLuma(src[0], ss[0], dst[0], ds[0], width, height);
  // Rounds up, unlike SemiPlanarToI420: a 5 x 5 picture reads 3 rows of 3 samples from each chroma
  // plane and writes 6 bytes per row. The chroma stride of the destination therefore has to cover
  // the width rounded up to even.
  for (int32_t k = 0; k < (height + 1) / 2; ++k) {
    const uint8_t* u = Row(src[1], ss[1], k);
    const uint8_t* v = Row(src[2], ss[2], k);
    uint8_t* pairs = Row(dst[1], ds[1], k);
    for (int32_t m = 0; m < (width + 1) / 2; ++m) {
      pairs[2 * m] = u_first ? u[m] : v[m];
      pairs[2 * m + 1] = u_first ? v[m] : u[m];
    }
  }
  return 0;
}

}  // namespace imgpre_layout

namespace imgpre_cvt {

using imgpre_layout::Empty;
using imgpre_layout::Row;

// nv12, i420 or nv21 into gray: one block copy when both pictures are
// exactly as wide as their rows.
IMGPRE_CVT_KERNEL(yuv_to_gray) {
  (void)param;
  if (Empty(width, height)) return 0;
  if (width == src_stride[0] && width == dst_stride[0]) {
    // With no padding in either picture the rows lie end to end, so one copy covers them all. Each
    // factor is widened first so that the product is not formed in 32 bits. Only plane 0 is read,
    // which is why one kernel serves all three layouts.
    memcpy(dst[0], src[0], static_cast<size_t>(height) * static_cast<size_t>(width));
  } else {
    imgpre_layout::CopyLuma(src[0], src_stride[0], dst[0], dst_stride[0], width, height);
  }
  return 0;
}

IMGPRE_CVT_KERNEL(nv21_to_i420) {
  (void)param;
  // false: in nv21 the V byte comes first in each pair.
  return imgpre_layout::SemiPlanarToI420(src, src_stride, dst, dst_stride, width, height, false);
}

IMGPRE_CVT_KERNEL(nv12_to_i420) {
  (void)param;
  return imgpre_layout::SemiPlanarToI420(src, src_stride, dst, dst_stride, width, height, true);
}

IMGPRE_CVT_KERNEL(i420_to_nv21) {
  (void)param;
  // The same flag as in nv21_to_i420, here deciding the order in which the pair is written.
  return imgpre_layout::I420ToSemiPlanar(src, src_stride, dst, dst_stride, width, height, false);
}

IMGPRE_CVT_KERNEL(i420_to_nv12) {
  (void)param;
  return imgpre_layout::I420ToSemiPlanar(src, src_stride, dst, dst_stride, width, height, true);
}

// gray into nv12 or nv21: neutral chroma rows of `width` bytes under every
// even luma row.
IMGPRE_CVT_KERNEL(gray_to_yuvsp) {
  (void)param;
  if (Empty(width, height)) return 0;
  imgpre_layout::CopyLuma(src[0], src_stride[0], dst[0], dst_stride[0], width, height);
  // Stepping by two from 0 rounds the chroma rows up: height 5 visits y = 0, 2, 4 and fills rows
  // 0, 1, 2. U and V get the same value, so the byte order of the pairs does not matter and nv12
  // and nv21 share this kernel.
  for (int32_t y = 0; y < height; y += 2) {
    memset(Row(dst[1], dst_stride[1], y / 2), imgpre_layout::kNeutral, static_cast<size_t>(width));
  }
  return 0;
}

IMGPRE_CVT_KERNEL(gray_to_i420) {
  (void)param;
  if (Empty(width, height)) return 0;
  imgpre_layout::CopyLuma(src[0], src_stride[0], dst[0], dst_stride[0], width, height);
  // Rounds down in both directions, so with an odd size the last chroma row and column of the
  // destination are not set here.
  for (int32_t k = 0; k < height / 2; ++k) {
    memset(Row(dst[1], dst_stride[1], k), imgpre_layout::kNeutral, static_cast<size_t>(width / 2));
    memset(Row(dst[2], dst_stride[2], k), imgpre_layout::kNeutral, static_cast<size_t>(width / 2));
  }
  return 0;
}

// yuyv into i420 by pixel pairs; the chroma of odd rows is dropped. An odd
// width is refused: its last pair would reach past both rows.
IMGPRE_CVT_KERNEL(yuyv_to_i420) {
  (void)param;
  if (Empty(width, height)) return 0;
  // Tested after the empty check, so an odd width with zero height still returns 0 without an
  // error.
  if ((width & 1) != 0) {
    IMGPRE_LOG_ERROR("yuyv width must be even, current is %d\n", width);
    return -1;
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = Row(src[0], src_stride[0], y);
    uint8_t* luma = Row(dst[0], dst_stride[0], y);
    // Rows 2n and 2n + 1 point at the same chroma row n, but only the even one writes to it.
    uint8_t* u = Row(dst[1], dst_stride[1], y / 2);
    uint8_t* v = Row(dst[2], dst_stride[2], y / 2);
    // Each step takes four bytes, Y0 U Y1 V, and yields two luma samples and one of each chroma.
    for (int32_t k = 0; 2 * k < width; ++k, s += 4) {
      luma[2 * k] = s[0];
      luma[2 * k + 1] = s[2];
      // Chroma is taken from the even row as it stands, not averaged with the row below. Height 3
      // writes chroma rows 0 and 1, so the destination planes need the rounded-up height.
      if ((y & 1) == 0) {
        u[k] = s[1];
        v[k] = s[3];
      }
    }
  }
  return 0;
}

// gray into rgb24 or bgr24.
IMGPRE_CVT_KERNEL(gray_to_rgb24) {
  (void)param;
  // All three bytes repeat the grey value, so the result is the same for both colour orders.
  static const int kMap[3] = {0, 0, 0};
  return imgpre_layout::Packed<1, 3>(src[0], src_stride[0], dst[0], dst_stride[0], width, height,
                                     kMap);
}

// gray into rgb24p or bgr24p.
IMGPRE_CVT_KERNEL(gray_to_rgb24p) {
  (void)param;
  // Each of the three planes becomes a copy of the grey picture, laid out with the stride of plane
  // 0.
  static const int kMap[3] = {0, 0, 0};
  return imgpre_layout::ToPlanes<1>(src[0], src_stride[0], dst, dst_stride[0], width, height, kMap);
}

// rgb24 into bgr24 and back.
IMGPRE_CVT_KERNEL(rgb24_to_bgr24) {
  (void)param;
  // Swapping the outer bytes is its own inverse, so the conversion table uses this kernel in both
  // directions.
  static const int kMap[3] = {2, 1, 0};
  return imgpre_layout::Packed<3, 3>(src[0], src_stride[0], dst[0], dst_stride[0], width, height,
                                     kMap);
}

// rgb24p into bgr24p and back: the planes change places.
IMGPRE_CVT_KERNEL(rgb24p_to_bgr24p) {
  (void)param;
  if (Empty(width, height)) return 0;
  for (int i = 0; i < 3; ++i) {
    // Plane 0 takes source plane 2, plane 1 stays in the middle and plane 2 takes plane 0. The
    // planes must not be shared between the pictures, as plane 0 is overwritten before the last
    // step reads its counterpart.
    imgpre_layout::CopyLuma(src[2 - i], src_stride[0], dst[i], dst_stride[0], width, height);
  }
  return 0;
}

// The trailing arguments are the byte map for Packed, one entry per destination byte. Too many
// entries fail to compile, but missing ones are filled with 0 and would silently copy source byte
// 0.
#define IMGPRE_PACKED_KERNEL(name, src_bytes, dst_bytes, ...)                               \
  IMGPRE_CVT_KERNEL(name) {                                                                 \
    (void)param;                                                                            \
    static const int kMap[dst_bytes] = {__VA_ARGS__};                                       \
    return imgpre_layout::Packed<src_bytes, dst_bytes>(src[0], src_stride[0], dst[0],       \
                                                       dst_stride[0], width, height, kMap); \
  }

// The map 1, 2, 3 skips the alpha byte: {255, 10, 20, 30} becomes {10, 20, 30}. In the opposite
// direction a -1 marks the alpha position, so rgb24_to_argb turns {10, 20, 30} into {0, 10, 20,
// 30}, with alpha 0 rather than 255.
IMGPRE_PACKED_KERNEL(argb_to_rgb24, 4, 3, 1, 2, 3)
IMGPRE_PACKED_KERNEL(argb_to_bgr24, 4, 3, 3, 2, 1)
IMGPRE_PACKED_KERNEL(abgr_to_rgb24, 4, 3, 3, 2, 1)
IMGPRE_PACKED_KERNEL(rgba_to_rgb24, 4, 3, 0, 1, 2)
IMGPRE_PACKED_KERNEL(bgra_to_rgb24, 4, 3, 2, 1, 0)
IMGPRE_PACKED_KERNEL(rgb24_to_argb, 3, 4, -1, 0, 1, 2)
IMGPRE_PACKED_KERNEL(rgb24_to_rgba, 3, 4, 0, 1, 2, -1)
IMGPRE_PACKED_KERNEL(rgb24_to_abgr, 3, 4, -1, 2, 1, 0)
IMGPRE_PACKED_KERNEL(rgb24_to_bgra, 3, 4, 2, 1, 0, -1)
IMGPRE_PACKED_KERNEL(bgr24_to_argb, 3, 4, -1, 2, 1, 0)
#undef IMGPRE_PACKED_KERNEL

#define IMGPRE_TO_PLANES_KERNEL(name, src_bytes, m0, m1, m2)                                    \
  IMGPRE_CVT_KERNEL(name) {                                                                     \
    (void)param;                                                                                \
    static const int kMap[3] = {m0, m1, m2};                                                    \
    return imgpre_layout::ToPlanes<src_bytes>(src[0], src_stride[0], dst, dst_stride[0], width, \
                                              height, kMap);                                    \
  }

IMGPRE_TO_PLANES_KERNEL(rgb24_to_rgb24p, 3, 0, 1, 2)
IMGPRE_TO_PLANES_KERNEL(rgb24_to_bgr24p, 3, 2, 1, 0)
IMGPRE_TO_PLANES_KERNEL(bgr24_to_rgb24p, 3, 2, 1, 0)
IMGPRE_TO_PLANES_KERNEL(bgr24_to_bgr24p, 3, 0, 1, 2)
IMGPRE_TO_PLANES_KERNEL(argb_to_rgb24p, 4, 1, 2, 3)
IMGPRE_TO_PLANES_KERNEL(argb_to_bgr24p, 4, 3, 2, 1)
#undef IMGPRE_TO_PLANES_KERNEL

#define IMGPRE_FROM_PLANES_KERNEL(name, m0, m1, m2)                                            \
  IMGPRE_CVT_KERNEL(name) {                                                                    \
    (void)param;                                                                               \
    static const int kMap[3] = {m0, m1, m2};                                                   \
    return imgpre_layout::FromPlanes(src, src_stride[0], dst[0], dst_stride[0], width, height, \
                                     kMap);                                                    \
  }

IMGPRE_FROM_PLANES_KERNEL(rgb24p_to_rgb24, 0, 1, 2)
IMGPRE_FROM_PLANES_KERNEL(rgb24p_to_bgr24, 2, 1, 0)
IMGPRE_FROM_PLANES_KERNEL(bgr24p_to_rgb24, 2, 1, 0)
IMGPRE_FROM_PLANES_KERNEL(bgr24p_to_bgr24, 0, 1, 2)
#undef IMGPRE_FROM_PLANES_KERNEL

}  // namespace imgpre_cvt
