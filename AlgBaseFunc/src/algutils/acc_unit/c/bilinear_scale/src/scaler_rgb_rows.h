// Row converters of the unscaled paths: repackers between the 15-, 16-, 24-
// and 32-bit packed RGB layouts (same field order or first and third field
// exchanged) and five planar routines. Stateless; they never allocate.
#pragma once

#include <cstdint>

// Converts src_size / (source bytes per pixel) whole pixels. 16- and 32-bit
// pixels are little-endian words; bit 15 of a 555 word is ignored on input
// and 0 on output.
typedef void (*scaler_repack_fn)(const uint8_t* src, uint8_t* dst, int src_size);

void pack_24_to_32(const uint8_t* src, uint8_t* dst, int src_size);
void pack_32_to_24(const uint8_t* src, uint8_t* dst, int src_size);
void pack_555_to_565(const uint8_t* src, uint8_t* dst, int src_size);
void pack_565_to_555(const uint8_t* src, uint8_t* dst, int src_size);
void pack_32_to_565(const uint8_t* src, uint8_t* dst, int src_size);
void pack_32_to_555(const uint8_t* src, uint8_t* dst, int src_size);
void pack_24_to_565(const uint8_t* src, uint8_t* dst, int src_size);
void pack_24_to_555(const uint8_t* src, uint8_t* dst, int src_size);
void pack_555_to_24(const uint8_t* src, uint8_t* dst, int src_size);
void pack_565_to_24(const uint8_t* src, uint8_t* dst, int src_size);
void pack_555_to_32(const uint8_t* src, uint8_t* dst, int src_size);
void pack_565_to_32(const uint8_t* src, uint8_t* dst, int src_size);
void swap_rb_32(const uint8_t* src, uint8_t* dst, int src_size);
void swap_rb_24(const uint8_t* src, uint8_t* dst, int src_size);
void pack_32_to_24_swapped(const uint8_t* src, uint8_t* dst, int src_size);
void pack_24_to_32_swapped(const uint8_t* src, uint8_t* dst, int src_size);
void pack_32_to_565_swapped(const uint8_t* src, uint8_t* dst, int src_size);
void pack_32_to_555_swapped(const uint8_t* src, uint8_t* dst, int src_size);
void pack_24_to_565_swapped(const uint8_t* src, uint8_t* dst, int src_size);
void pack_24_to_555_swapped(const uint8_t* src, uint8_t* dst, int src_size);
void pack_565_to_24_swapped(const uint8_t* src, uint8_t* dst, int src_size);
void pack_565_to_32_swapped(const uint8_t* src, uint8_t* dst, int src_size);
void pack_555_to_24_swapped(const uint8_t* src, uint8_t* dst, int src_size);
void pack_555_to_32_swapped(const uint8_t* src, uint8_t* dst, int src_size);
void pack_565_to_565_swapped(const uint8_t* src, uint8_t* dst, int src_size);
void pack_565_to_555_swapped(const uint8_t* src, uint8_t* dst, int src_size);
void pack_555_to_565_swapped(const uint8_t* src, uint8_t* dst, int src_size);
void pack_555_to_555_swapped(const uint8_t* src, uint8_t* dst, int src_size);

// Planar 4:2:0 to packed Y0 U Y1 V (or U Y0 V Y1); each chroma row serves
// two rows; an odd width leaves the last luma sample out.
void rows_yuv420p_to_yuyv(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                          int width, int height, int y_stride, int chroma_stride, int dst_stride);
void rows_yuv420p_to_uyvy(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* dst,
                          int width, int height, int y_stride, int chroma_stride, int dst_stride);
// Bytes B, G, R to 4:2:0; chroma from the first pixel of each pair of the
// first row of each row pair. A final single row gives its own chroma.
void rows_bgr24_to_yuv420p(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, int width,
                           int height, int y_stride, int chroma_stride, int src_stride);
// Doubles a plane in both directions.
void plane_upsample_2x(const uint8_t* src, uint8_t* dst, int src_width, int src_height,
                       int src_stride, int dst_stride);
// dst[2i] = first[i], dst[2i + 1] = second[i], row by row.
void interleave_planes(const uint8_t* first, const uint8_t* second, uint8_t* dst, int width,
                       int height, int first_stride, int second_stride, int dst_stride);

typedef void scaler_planar_to_packed_fn(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                        uint8_t* dst, int width, int height, int y_stride,
                                        int chroma_stride, int dst_stride);
typedef void scaler_bgr_to_planar_fn(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v,
                                     int width, int height, int y_stride, int chroma_stride,
                                     int src_stride);
typedef void scaler_upsample_fn(const uint8_t* src, uint8_t* dst, int src_width, int src_height,
                                int src_stride, int dst_stride);
typedef void scaler_interleave_fn(const uint8_t* first, const uint8_t* second, uint8_t* dst,
                                  int width, int height, int first_stride, int second_stride,
                                  int dst_stride);

// The routines the unscaled converters reach through a pointer set.
struct scaler_rgb_converters_t {
  scaler_repack_fn pack_24_to_32, pack_32_to_24, pack_555_to_565, pack_565_to_555, pack_32_to_565,
      pack_32_to_555, pack_24_to_565, pack_24_to_555, pack_555_to_24, pack_565_to_24,
      pack_555_to_32, pack_565_to_32;
  scaler_repack_fn swap_rb_24, swap_rb_32;
  scaler_repack_fn pack_32_to_565_swapped, pack_32_to_555_swapped, pack_24_to_565_swapped,
      pack_24_to_555_swapped;
  scaler_planar_to_packed_fn* rows_yuv420p_to_yuyv;
  scaler_planar_to_packed_fn* rows_yuv420p_to_uyvy;
  scaler_bgr_to_planar_fn* rows_bgr24_to_yuv420p;
  scaler_upsample_fn* plane_upsample_2x;
  scaler_interleave_fn* interleave_planes;
};

// Constant from the start: no creation writes it.
extern const scaler_rgb_converters_t scaler_rgb_converters;

// The repacker for key = source size class + 16 x destination size class
// (15 bits -> 3, 16 -> 4, 24 -> 6, 32 -> 8), from the same-order or the
// swapped-order table; null when the table has no such cell.
scaler_repack_fn scaler_repacker_for_key(int key, bool swapped);
