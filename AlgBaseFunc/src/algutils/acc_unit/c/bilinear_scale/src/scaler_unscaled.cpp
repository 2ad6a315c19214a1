// Unscaled special converters: equal-size pairs that only move or repack
// samples. Source pointers point at the slice's first row, destination
// pointers at row 0 of the picture. Nothing outside a plane's rows is
// written, the padding after the last row included.
#include "scaler_unscaled.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "scaler_rgb_rows.h"
#include "scaler_services.h"

namespace qv_scaler_unscaled {

// Divides by a power of two, rounding up: the right shift of a negative number rounds down, and
// the second negation turns that into up. For value 5 and shift 1, -5 >> 1 is -3, so the result is
// 3.
inline int CeilShift(int value, int shift) { return -((-value) >> shift); }

// The row is widened before the multiplication so that a large row times stride doesn't overflow
// int. A negative stride steps back through memory.
inline uint8_t* RowOf(uint8_t* plane, int row, int stride) {
  return plane + static_cast<intptr_t>(row) * stride;
}
inline const uint8_t* RowOf(const uint8_t* plane, int row, int stride) {
  return plane + static_cast<intptr_t>(row) * stride;
}

// `rows` rows of `bytes` each; one block when both sides are laid out alike.
void CopyRows(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int bytes,
              int rows) {
  // Must come first: with zero rows, rows - 1 would turn into a huge size_t in the block copy
  // below.
  if (rows <= 0 || bytes <= 0) return;
  if (src_stride == dst_stride && src_stride > 0) {
    // The last row counts only its own bytes. Three rows of 50 bytes at stride 64 copy 2 x 64 + 50
    // = 178 bytes, which takes in the padding between rows but not that after the last.
    std::memcpy(dst, src, static_cast<size_t>(rows - 1) * src_stride + bytes);
    return;
  }
  for (int r = 0; r < rows; ++r)
    std::memcpy(RowOf(dst, r, dst_stride), RowOf(src, r, src_stride), bytes);
}

// Luma rows of the slice to destination row slice_y.
void CopyLuma(scaler_context_t* c, const uint8_t* src[], int src_stride[], int slice_y, int slice_h,
              uint8_t* dst[], int dst_stride[], int bytes_per_sample = 1) {
  // Only the destination is moved down by slice_y, because src[0] already starts at the slice.
  CopyRows(RowOf(dst[0], slice_y, dst_stride[0]), dst_stride[0], src[0], src_stride[0],
           c->src_width * bytes_per_sample, slice_h);
}

// `rows` rows of `bytes` set to `value` from row 0.
void FillRows(uint8_t* dst, int stride, int bytes, int rows, uint8_t value) {
  for (int r = 0; r < rows; ++r) std::memset(RowOf(dst, r, stride), value, bytes);
}

// Neutral chroma for grey sources, over the destination's chroma rows.
void NeutralChroma(scaler_context_t* c, uint8_t* dst[], int dst_stride[], int rows_in_slice) {
  // Rounded up so that an odd size still has its last chroma sample filled: width 5 with shift 1
  // gives 3 bytes. The value 128 is the midpoint of an 8-bit chroma sample, which means no colour.
  const int width = CeilShift(c->src_width, c->dst_chroma_shift_x);
  const int rows = CeilShift(rows_in_slice, c->dst_chroma_shift_y);
  for (int p = 1; p < 3; ++p)
    if (dst[p] != nullptr) FillRows(dst[p], dst_stride[p], width, rows, 128);
}

// Bits per pixel of the packed formats (0 for every other code).
int PackedBits(int format) {
  switch (format) {
    case PIX_FMT_RGB24:
    case PIX_FMT_BGR24:
      return 24;
    case PIX_FMT_MONOBLACK:
      return 1;
    case PIX_FMT_BGR8:
    case PIX_FMT_RGB8:
      return 8;
    case PIX_FMT_BGR4:
    case PIX_FMT_BGR4_BYTE:
    case PIX_FMT_RGB4:
    case PIX_FMT_RGB4_BYTE:
      return 4;
    case PIX_FMT_ARGB:
    case PIX_FMT_RGBA:
    case PIX_FMT_ABGR:
    case PIX_FMT_BGRA:
      return 32;
    case PIX_FMT_RGB565:
    case PIX_FMT_BGR565:
    case PIX_FMT_GRAY16BE:
    case PIX_FMT_GRAY16LE:
      return 16;
    case PIX_FMT_RGB555:
    case PIX_FMT_BGR555:
      // 15 rather than 16 keeps the 555 layouts apart from the 565 ones in the repacker key, where
      // 15 >> 2 is 3 and 16 >> 2 is 4. Both still round up to two bytes per pixel.
      return 15;
    default:
      return 0;
  }
}

// Code 10 is in this list and in InRgbClass, so paired with a format of either class it passes the
// same-order test in unscaled_rgb_to_rgb, which runs first, and is not swapped.
bool InBgrClass(int f) {
  return f == 3 || f == 10 || f == 19 || f == 20 || f == 21 || f == 30 || f == 31 || f == 41 ||
         f == 42;
}
bool InRgbClass(int f) {
  return f == 2 || f == 10 || f == 22 || f == 23 || f == 24 || f == 27 || f == 33 || f == 37 ||
         f == 38;
}

// The list holds the 16 pairings of size classes 3, 4, 6 and 8, from 3 + 16 x 3 = 51 to 8 + 16 x 8
// = 136. Formats of 1, 4 or 8 bits, and those PackedBits doesn't know, give classes 0 to 2 and are
// turned away.
bool KnownKey(int key) {
  static constexpr int kKeys[] = {51, 52,  54,  56,  67,  68,  70,  72,
                                  99, 100, 102, 104, 131, 132, 134, 136};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

// Only logs. The callers still return slice_h afterwards and leave the destination unwritten.
void InternalError(scaler_context_t* c) {
  scaler_log(c, kScalerLogError, "qvScaler: internal error %s -> %s converter\n",
             scaler_format_name(c->src_format), scaler_format_name(c->dst_format));
}

}  // namespace qv_scaler_unscaled

int unscaled_yuv420p_to_nv(scaler_context_t* c, const uint8_t* src[], int src_stride[], int slice_y,
                           int slice_h, uint8_t* dst[], int dst_stride[]) {
  qv_scaler_unscaled::CopyLuma(c, src, src_stride, slice_y, slice_h, dst, dst_stride);
  const bool nv12 = c->dst_format == PIX_FMT_NV12;
  // The first plane supplies the even bytes of each chroma pair and the second the odd ones: U
  // then V for NV12, V then U for the other destination. The strides passed below are exchanged in
  // step with the planes.
  const uint8_t* first = nv12 ? src[1] : src[2];
  const uint8_t* second = nv12 ? src[2] : src[1];
  scaler_rgb_converters.interleave_planes(
      first, second, dst[1] + (static_cast<intptr_t>(slice_y) * dst_stride[1]) / 2,
      c->src_width / 2, slice_h / 2, nv12 ? src_stride[1] : src_stride[2],
      nv12 ? src_stride[2] : src_stride[1], dst_stride[0]);
  return slice_h;
}

int unscaled_yuv410p_to_yuv420p(scaler_context_t* c, const uint8_t* src[], int src_stride[],
                                int slice_y, int slice_h, uint8_t* dst[], int dst_stride[]) {
  qv_scaler_unscaled::CopyLuma(c, src, src_stride, slice_y, slice_h, dst, dst_stride);
  // For a destination other than YUV420P the two chroma planes trade places: 3 - p sends source
  // plane 1 to destination plane 2, and plane 2 to plane 1.
  const bool swap = c->dst_format != PIX_FMT_YUV420P;
  const int width = c->chroma_src_width, height = c->chroma_src_height;
  const int out_width = c->chroma_dst_width, out_height = c->chroma_dst_height;
  for (int p = 1; p < 3; ++p) {
    uint8_t* out = dst[swap ? 3 - p : p];
    const int out_stride = dst_stride[swap ? 3 - p : p];
    // Doubling straight into the destination is allowed only if the result fits. At picture width
    // 16, 4 chroma samples become exactly 8; at width 9, 3 become 6 while the destination has 5,
    // so the side buffer is used.
    if (2 * width <= out_width && 2 * height <= out_height) {
      scaler_rgb_converters.plane_upsample_2x(src[p], out, width, height, src_stride[p],
                                              out_stride);
      continue;
    }
    // Doubling a chroma size rounded up can pass the destination's chroma
    // size by one: upsample aside and keep what fits.
    auto* doubled = static_cast<uint8_t*>(scaler_malloc(static_cast<size_t>(4) * width * height));
    // Without the buffer this plane keeps its old contents; the loop goes on to the next plane and
    // slice_h is still returned.
    if (doubled == nullptr) continue;
    scaler_rgb_converters.plane_upsample_2x(src[p], doubled, width, height, src_stride[p],
                                            2 * width);
    // Rows in the buffer are 2 x width apart, without padding. The two minimums cut off the
    // surplus column and row, for example 5 of 6 samples.
    for (int r = 0; r < std::min(2 * height, out_height); ++r)
      std::memcpy(qv_scaler_unscaled::RowOf(out, r, out_stride),
                  doubled + static_cast<size_t>(r) * 2 * width, std::min(2 * width, out_width));
    scaler_free(doubled);
  }
  return slice_h;
}

// Chroma starts at row slice_y >> 1, so slices should begin on an even row, where a row pair
// starts. The row routine takes one chroma stride for both planes, so U and V need equal strides.
int unscaled_bgr24_to_yuv420p(scaler_context_t* c, const uint8_t* src[], int src_stride[],
                              int slice_y, int slice_h, uint8_t* dst[], int dst_stride[]) {
  scaler_rgb_converters.rows_bgr24_to_yuv420p(
      src[0], qv_scaler_unscaled::RowOf(dst[0], slice_y, dst_stride[0]),
      qv_scaler_unscaled::RowOf(dst[1], slice_y >> 1, dst_stride[1]),
      qv_scaler_unscaled::RowOf(dst[2], slice_y >> 1, dst_stride[2]), c->src_width, slice_h,
      dst_stride[0], dst_stride[1], src_stride[0]);
  return slice_h;
}

int unscaled_rgb_to_rgb(scaler_context_t* c, const uint8_t* src[], int src_stride[], int slice_y,
                        int slice_h, uint8_t* dst[], int dst_stride[]) {
  const int src_bits = qv_scaler_unscaled::PackedBits(c->src_format),
            dst_bits = qv_scaler_unscaled::PackedBits(c->dst_format);
  const int src_bytes = (src_bits + 7) >> 3, dst_bytes = (dst_bits + 7) >> 3;
  // Going from 24 to 16 bits gives 6 + 16 x 4 = 70. The shift by 2 maps 15, 16, 24 and 32 bits to
  // 3, 4, 6 and 8.
  const int key = (src_bits >> 2) + 16 * (dst_bits >> 2);
  bool swapped;
  if ((qv_scaler_unscaled::InBgrClass(c->src_format) &&
       qv_scaler_unscaled::InBgrClass(c->dst_format)) ||
      (qv_scaler_unscaled::InRgbClass(c->src_format) &&
       qv_scaler_unscaled::InRgbClass(c->dst_format))) {
    swapped = false;
  } else if ((qv_scaler_unscaled::InBgrClass(c->src_format) &&
              qv_scaler_unscaled::InRgbClass(c->dst_format)) ||
             (qv_scaler_unscaled::InRgbClass(c->src_format) &&
              qv_scaler_unscaled::InBgrClass(c->dst_format))) {
    swapped = true;
  } else {
    qv_scaler_unscaled::InternalError(c);
    return slice_h;
  }
  if (!qv_scaler_unscaled::KnownKey(key)) {
    qv_scaler_unscaled::InternalError(c);
    return slice_h;
  }
  const scaler_repack_fn repack = scaler_repacker_for_key(key, swapped);
  // An empty slice must stop here, as slice_h - 1 would make the size of the single call below
  // negative.
  if (repack == nullptr || slice_h <= 0) return slice_h;
  uint8_t* out = qv_scaler_unscaled::RowOf(dst[0], slice_y, dst_stride[0]);
  const int row_bytes = c->src_width * src_bytes;
  // One call serves the slice when the strides are in the ratio of the pixel sizes. From 3 to 4
  // bytes with strides 312 and 416, 3 x 416 equals 4 x 312, so each source row lands on its
  // destination row. A negative source stride goes row by row, since its rows lie before src[0].
  if (src_bytes * dst_stride[0] == dst_bytes * src_stride[0] && src_stride[0] > 0) {
    repack(src[0], out, (slice_h - 1) * src_stride[0] + row_bytes);
  } else {
    for (int r = 0; r < slice_h; ++r)
      repack(qv_scaler_unscaled::RowOf(src[0], r, src_stride[0]),
             qv_scaler_unscaled::RowOf(out, r, dst_stride[0]), row_bytes);
  }
  return slice_h;
}

// The source planes are passed as they are because they already start at the slice. U and V share
// src_stride[1], so their strides must match.
int unscaled_yuv420p_to_yuyv(scaler_context_t* c, const uint8_t* src[], int src_stride[],
                             int slice_y, int slice_h, uint8_t* dst[], int dst_stride[]) {
  scaler_rgb_converters.rows_yuv420p_to_yuyv(
      src[0], src[1], src[2], qv_scaler_unscaled::RowOf(dst[0], slice_y, dst_stride[0]),
      c->src_width, slice_h, src_stride[0], src_stride[1], dst_stride[0]);
  return slice_h;
}

int unscaled_yuv420p_to_uyvy(scaler_context_t* c, const uint8_t* src[], int src_stride[],
                             int slice_y, int slice_h, uint8_t* dst[], int dst_stride[]) {
  scaler_rgb_converters.rows_yuv420p_to_uyvy(
      src[0], src[1], src[2], qv_scaler_unscaled::RowOf(dst[0], slice_y, dst_stride[0]),
      c->src_width, slice_h, src_stride[0], src_stride[1], dst_stride[0]);
  return slice_h;
}

int unscaled_plane_copy(scaler_context_t* c, const uint8_t* src[], int src_stride[], int slice_y,
                        int slice_h, uint8_t* dst[], int dst_stride[]) {
  if (scaler_is_packed_source(c->src_format)) {
    // Whole rows of 1- to 4-byte pixels without knowing the pixel size.
    const int limit = std::min(std::abs(src_stride[0]), std::abs(dst_stride[0]));
    // Rounds the smaller stride down to a multiple of the width: width 100 and strides 320 and 340
    // give 320 / 100 x 100 = 300 bytes. The width must not be zero; a stride shorter than the
    // width gives 0, and CopyRows then does nothing.
    const int length = limit / c->src_width * c->src_width;
    qv_scaler_unscaled::CopyRows(qv_scaler_unscaled::RowOf(dst[0], slice_y, dst_stride[0]),
                                 dst_stride[0], src[0], src_stride[0], length, slice_h);
    return slice_h;
  }
  qv_scaler_unscaled::CopyLuma(c, src, src_stride, slice_y, slice_h, dst, dst_stride,
                               scaler_is_gray16(c->src_format) ? 2 : 1);
  if (c->scale_only_luma) return slice_h;
  if (scaler_is_gray(c->src_format)) {
    // The full source height is passed, not slice_h, so each slice fills the chroma of the whole
    // picture. Repeating it is harmless because the value is constant.
    if (!scaler_is_gray(c->dst_format))
      qv_scaler_unscaled::NeutralChroma(c, dst, dst_stride, c->src_height);
    return slice_h;
  }
  if (scaler_is_gray(c->dst_format)) return slice_h;
  const bool semi = c->src_format == PIX_FMT_NV12 || c->src_format == PIX_FMT_NV21;
  // Interleaved chroma rows hold a pair per two pixels.
  const int width = semi ? 2 * qv_scaler_unscaled::CeilShift(c->src_width, 1)
                         : qv_scaler_unscaled::CeilShift(c->src_width, c->dst_chroma_shift_x);
  // With a vertical shift of 1, a slice at row 8 of height 5 copies 3 chroma rows starting at
  // chroma row 4.
  const int first = qv_scaler_unscaled::CeilShift(slice_y, c->dst_chroma_shift_y);
  const int rows = qv_scaler_unscaled::CeilShift(slice_h, c->dst_chroma_shift_y);
  // Interleaved formats keep both chroma components in plane 1, so the loop ends before plane 2.
  for (int p = 1; p < (semi ? 2 : 3); ++p) {
    if (src[p] == nullptr || dst[p] == nullptr) continue;
    qv_scaler_unscaled::CopyRows(qv_scaler_unscaled::RowOf(dst[p], first, dst_stride[p]),
                                 dst_stride[p], src[p], src_stride[p], width, rows);
  }
  return slice_h;
}

int unscaled_gray16_to_gray(scaler_context_t* c, const uint8_t* src[], int src_stride[],
                            int slice_y, int slice_h, uint8_t* dst[], int dst_stride[]) {
  // Index of the more significant byte in each sample. Only that byte is kept, so 0x12FF becomes
  // 0x12 without rounding.
  const int high = c->src_format == PIX_FMT_GRAY16BE ? 0 : 1;
  for (int r = 0; r < slice_h; ++r) {
    const uint8_t* s = qv_scaler_unscaled::RowOf(src[0], r, src_stride[0]);
    uint8_t* d = qv_scaler_unscaled::RowOf(dst[0], slice_y + r, dst_stride[0]);
    for (int x = 0; x < c->src_width; ++x) d[x] = s[2 * x + high];
  }
  if (!scaler_is_gray(c->dst_format))
    qv_scaler_unscaled::NeutralChroma(c, dst, dst_stride, slice_h);
  return slice_h;
}

// Exchanging the two bytes is its own inverse, so the same loop serves both directions. Source and
// destination must not be the same memory: the first store would overwrite the byte the second one
// reads.
int unscaled_gray16_swap(scaler_context_t* c, const uint8_t* src[], int src_stride[], int slice_y,
                         int slice_h, uint8_t* dst[], int dst_stride[]) {
  for (int r = 0; r < slice_h; ++r) {
    const uint8_t* s = qv_scaler_unscaled::RowOf(src[0], r, src_stride[0]);
    uint8_t* d = qv_scaler_unscaled::RowOf(dst[0], slice_y + r, dst_stride[0]);
    for (int x = 0; x < c->src_width; ++x) {
      d[2 * x] = s[2 * x + 1];
      d[2 * x + 1] = s[2 * x];
    }
  }
  return slice_h;
}

int unscaled_gray_to_gray16(scaler_context_t* c, const uint8_t* src[], int src_stride[],
                            int slice_y, int slice_h, uint8_t* dst[], int dst_stride[]) {
  for (int r = 0; r < slice_h; ++r) {
    const uint8_t* s = qv_scaler_unscaled::RowOf(src[0], r, src_stride[0]);
    uint8_t* d = qv_scaler_unscaled::RowOf(dst[0], slice_y + r, dst_stride[0]);
    // Writing the sample into both bytes multiplies it by 257, so 0 stays 0 and 0xFF becomes
    // 0xFFFF, the full 16-bit range. With equal bytes the result is the same in either byte order,
    // and unscaled_gray16_to_gray gets the original value back.
    for (int x = 0; x < c->src_width; ++x) d[2 * x] = d[2 * x + 1] = s[x];
  }
  return slice_h;
}
