// Pre-filter kernels of the barcode image preparation: Gaussian smoothing
// (one and three interleaved channels), the ten-cross minimum in two forms,
// histogram equalisation and a fixed tone curve, on 8-bit planes.
//
// Common contract of the plane kernels: source and destination do not
// overlap; rows are `width` pixels (three bytes each for the three-channel
// form) at the given stride. The destination first receives a copy of the
// source (one block when both strides are equal), so every pixel a kernel
// does not filter keeps its source value. Null planes or a stride shorter
// than a row return -1 without writing. Any thread; no allocation.
#pragma once

#include <stdint.h>

// One-channel Gaussian: 3x3 weights (1 2 1, >> 4) on the second ring, 5x5
// weights (1 4 6 4 1 squared, >> 8) inside it, the outer ring copied.
// Planes under 3 columns or 4 rows come out as a copy. 0 or -1.
int32_t gauss5x5_u8c1(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                      uint16_t width, uint16_t height);
// The same on each channel of interleaved three-byte pixels.
int32_t gauss5x5_u8c3(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                      uint16_t width, uint16_t height);

// The Gaussians for 32-bit sizes, narrowed to 16 bits. 0 (-1 as above).
int32_t gauss_filter_u8c1(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                          int32_t width, int32_t height);
int32_t gauss_filter_u8c3(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                          int32_t width, int32_t height);

// Vertical ten-cross: each pixel off the outer ring becomes the minimum of
// itself and the pixels above and below. 0 or -1.
int32_t tencross_min3_u8(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                         uint16_t width, uint16_t height);
// Five-point ten-cross: the minimum of the pixel and its four neighbours.
int32_t tencross_min5_u8(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                         uint16_t width, uint16_t height);

// Histogram equalisation: the table of the cumulative histogram (single
// precision) maps every pixel; an empty plane writes nothing. Unlike the
// other kernels the destination is only mapped, not copied first. 0 or -1.
int32_t equalize_hist_u8(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                         uint16_t width, uint16_t height);

// Tone curve: maps row_length x rows contiguous bytes through the S-curve
// that is 0 up to 41 and 255 from 210 on. -1 (nothing written) for a null
// source or destination, else 0.
int32_t enhance_curve_u8(const uint8_t* src, uint8_t* dst, int32_t row_length, int32_t rows);

// The scalar reference paths of the vector kernels, bit-exact twins with
// the same contracts.
int32_t gauss5x5_u8c1_scalar(const uint8_t* src, int32_t src_stride, uint8_t* dst,
                             int32_t dst_stride, uint16_t width, uint16_t height);
int32_t gauss5x5_u8c3_scalar(const uint8_t* src, int32_t src_stride, uint8_t* dst,
                             int32_t dst_stride, uint16_t width, uint16_t height);
int32_t tencross_min3_u8_scalar(const uint8_t* src, int32_t src_stride, uint8_t* dst,
                                int32_t dst_stride, uint16_t width, uint16_t height);
int32_t tencross_min5_u8_scalar(const uint8_t* src, int32_t src_stride, uint8_t* dst,
                                int32_t dst_stride, uint16_t width, uint16_t height);

// The vector kernels beside their scalar twins, for the comparison test and
// the benchmark: a new pair added here is compared and timed without new
// test code.
typedef int32_t (*barcode_plane_kernel_fn)(const uint8_t* src, int32_t src_stride, uint8_t* dst,
                                           int32_t dst_stride, uint16_t width, uint16_t height);
typedef struct barcode_prefilter_pair_s {
  const char* name;
  int32_t channels;  // bytes per pixel
  barcode_plane_kernel_fn vector;
  barcode_plane_kernel_fn scalar;
} barcode_prefilter_pair_t;

#define BARCODE_PREFILTER_PAIR_COUNT 4
extern const barcode_prefilter_pair_t kBarcodePrefilterPairs[BARCODE_PREFILTER_PAIR_COUNT];
