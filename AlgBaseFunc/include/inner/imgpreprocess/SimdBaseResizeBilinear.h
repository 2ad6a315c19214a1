// Bilinear resize of one 8-bit plane (1 to 4 interleaved channels, or packed
// Y U Y V) in fixed point with weights in 1/2048. Sizes in pixels, strides in
// bytes. Refusals are logged under "alg_basefunc" and write nothing. Any
// thread; each call allocates and frees its own working block, but for
// ResizeBilinear_c_in and ResizeBilinear_yuyv_in.
#pragma once

#include <stdint.h>

// Forwards to ResizeBilinear_c.
int ResizeBilinear(const uint8_t* src, long srcWidth, long srcHeight, long srcStride, uint8_t* dst,
                   long dstWidth, long dstHeight, long dstStride, long channelCount);

// 0, or -1 when refused: a channel count outside 1..4, a size below 2, or no
// working block.
int ResizeBilinear_c(const uint8_t* src, long srcWidth, long srcHeight, long srcStride,
                     uint8_t* dst, long dstWidth, long dstHeight, long dstStride,
                     long channelCount);

// 32-bit words of working block ResizeBilinear_c needs for this
// destination (0 for a negative size).
uint64_t ResizeBilinear_WorkWords(long dstWidth, long dstHeight, long channelCount);
// ResizeBilinear_c in the caller's working block `work` (16-byte aligned,
// ResizeBilinear_WorkWords words), so a caller that keeps one allocates
// nothing per call. -1 as ResizeBilinear_c, or when `work` is null.
int ResizeBilinear_c_in(const uint8_t* src, long srcWidth, long srcHeight, long srcStride,
                        uint8_t* dst, long dstWidth, long dstHeight, long dstStride,
                        long channelCount, int32_t* work);

// Packed Y0 U Y1 V rows (2 bytes per pixel). 0, or -1 when refused: a size
// below 2, an odd destination width (its last pixel would have no V byte in
// the row) or no working block.
int ResizeBilinear_yuyv(const uint8_t* src, long srcWidth, long srcHeight, long srcStride,
                        uint8_t* dst, long dstWidth, long dstHeight, long dstStride);
// 32-bit words of working block ResizeBilinear_yuyv needs (0 for a negative
// size), and the resize in the caller's block of that many words: -1 as
// ResizeBilinear_yuyv, or when `work` is null.
uint64_t ResizeBilinear_yuyvWorkWords(long dstWidth, long dstHeight);
int ResizeBilinear_yuyv_in(const uint8_t* src, long srcWidth, long srcHeight, long srcStride,
                           uint8_t* dst, long dstWidth, long dstHeight, long dstStride,
                           int32_t* work);

// Source index and fraction (0..1) of destination coordinate i, pixel
// centres aligned; both resizes derive their fixed-point weights from it.
void ResizeBilinear_SourcePosition(long srcSize, long dstSize, long i, int32_t* index,
                                   float* fraction);
// Source index and weight (0..2048) of each of `dstSize` destination rows.
void ResizeBilinear_IndexAlpha(long srcSize, long dstSize, int32_t* index, int32_t* alpha);
// Source byte index and weight of each destination byte of a row of
// `dstSize` pixels with `channels` interleaved channels.
void ResizeBilinear_ColumnIndexAlpha(long srcSize, long dstSize, long channels, int32_t* index,
                                     int32_t* alpha);

namespace resize_bilinear_detail {
// ResizeBilinear_c with the vector inner loops switched on or off (both give
// the same bytes); for tests and benchmarks.
int ResizeBilinearPath(const uint8_t* src, long srcWidth, long srcHeight, long srcStride,
                       uint8_t* dst, long dstWidth, long dstHeight, long dstStride,
                       long channelCount, bool vector);
// The same in `work` (ResizeBilinear_WorkWords words), or in a block of its
// own when `work` is null.
int ResizeBilinearIn(const uint8_t* src, long srcWidth, long srcHeight, long srcStride,
                     uint8_t* dst, long dstWidth, long dstHeight, long dstStride, long channelCount,
                     bool vector, int32_t* work);
}  // namespace resize_bilinear_detail
