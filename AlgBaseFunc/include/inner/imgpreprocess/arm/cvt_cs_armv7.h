// NEON conversion kernels of the ARM image path: 4:2:0 YUV to RGB and RGB
// to nv21/nv12 in fixed point, packed-pixel reorders, and single-precision
// variants. They see plane addresses and strides only (sizes in pixels,
// strides in bytes). Sizes outside a kernel's contract are refused: nothing
// is written and a status kernel returns 2. No state, no allocation; any
// thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

// --- YUV 4:2:0 to RGB, 1/64 fixed point (width a multiple of 2, at least 8;
// height even, at least 2). BT.601 video range unless named jpeg. ---
// Semi-planar to packed.
int32_t cvt_cs_nv21_to_rgb_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                 int32_t dst_stride);
int32_t cvt_cs_nv21_to_rgb_jpeg_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                      int32_t uv_stride, int32_t width, int32_t height,
                                      uint8_t* dst, int32_t dst_stride);
int32_t cvt_cs_nv21_to_bgr_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                 int32_t dst_stride);
int32_t cvt_cs_nv12_to_rgb_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                 int32_t dst_stride);
int32_t cvt_cs_nv12_to_bgr_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                 int32_t dst_stride);
// Semi-planar to planes R, G, B (pass planes 2, 1, 0 for B, G, R).
int32_t cvt_cs_nv21_to_rgbp_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride, int32_t width, int32_t height, uint8_t* p0,
                                  uint8_t* p1, uint8_t* p2, int32_t plane_stride);
int32_t cvt_cs_nv12_to_rgbp_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride, int32_t width, int32_t height, uint8_t* p0,
                                  uint8_t* p1, uint8_t* p2, int32_t plane_stride);
// Planar to packed.
int32_t cvt_cs_i420_to_rgb_armv7(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                 int32_t y_stride, int32_t uv_stride, int32_t width, int32_t height,
                                 uint8_t* dst, int32_t dst_stride);
int32_t cvt_cs_i420_to_bgr_armv7(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                 int32_t y_stride, int32_t uv_stride, int32_t width, int32_t height,
                                 uint8_t* dst, int32_t dst_stride);

// --- Packed 24-bit to nv21/nv12, 1/128 fixed point (width at least 8,
// height even, at least 2); each pair from the right-hand pixel of the
// block's second row. ---
int32_t cvt_cs_rgb_to_nv21_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                 int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride);
int32_t cvt_cs_rgb_to_nv21_jpeg_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                      int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                      int32_t uv_stride);
int32_t cvt_cs_bgr_to_nv21_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                 int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride);
int32_t cvt_cs_rgb_to_nv12_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                 int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride);
int32_t cvt_cs_bgr_to_nv12_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                 int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                 int32_t uv_stride);

// --- Packed 24-bit to gray: the Y of the standard of `csc_mode` (0 to 3)
// in single precision with its fused steps, byte for byte the portable
// kernel's; any size (nothing written for an empty one). 0, or -1 for an
// unknown mode (logged as the portable kernel logs it), nothing written. ---
int32_t cvt_cs_rgb_to_gray_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                 int32_t height, uint8_t* gray, int32_t gray_stride,
                                 int32_t csc_mode);
int32_t cvt_cs_bgr_to_gray_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                 int32_t height, uint8_t* gray, int32_t gray_stride,
                                 int32_t csc_mode);

// --- Packed-pixel reorders (width at least 16, height at least 1). ---
// Byte k of every pixel into plane k.
int32_t cvt_cs_rgb_to_rgbp_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                 int32_t height, uint8_t* p0, uint8_t* p1, uint8_t* p2,
                                 int32_t plane_stride);
// (a, b, c) into (c, b, a).
int32_t cvt_cs_rgb_to_bgr_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                int32_t height, uint8_t* dst, int32_t dst_stride);

// --- Single precision, products rounded before adding (even width at least
// 8, at least 16 for the jpeg YUV-to-RGB kernel; even height at least 2). ---
void cvt_cs_nv21_to_rgb_f32_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                  int32_t dst_stride);
void cvt_cs_nv21_to_bgr_f32_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                  int32_t dst_stride);
void cvt_cs_nv12_to_rgb_f32_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                  int32_t dst_stride);
void cvt_cs_nv12_to_bgr_f32_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride, int32_t width, int32_t height, uint8_t* dst,
                                  int32_t dst_stride);
void cvt_cs_nv21_to_rgb_jpeg_f32_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                       int32_t uv_stride, int32_t width, int32_t height,
                                       uint8_t* dst, int32_t dst_stride);
void cvt_cs_nv21_to_rgbp_f32_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                   int32_t uv_stride, int32_t width, int32_t height, uint8_t* p0,
                                   uint8_t* p1, uint8_t* p2, int32_t plane_stride);
void cvt_cs_nv12_to_rgbp_f32_armv7(const uint8_t* y, const uint8_t* uv, int32_t y_stride,
                                   int32_t uv_stride, int32_t width, int32_t height, uint8_t* p0,
                                   uint8_t* p1, uint8_t* p2, int32_t plane_stride);
void cvt_cs_i420_to_rgb_f32_armv7(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                  int32_t y_stride, int32_t uv_stride, int32_t width,
                                  int32_t height, uint8_t* dst, int32_t dst_stride);
void cvt_cs_i420_to_bgr_f32_armv7(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                  int32_t y_stride, int32_t uv_stride, int32_t width,
                                  int32_t height, uint8_t* dst, int32_t dst_stride);
void cvt_cs_rgb_to_nv21_f32_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                  int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride);
void cvt_cs_rgb_to_nv12_f32_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                  int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride);
void cvt_cs_bgr_to_nv21_f32_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                  int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride);
void cvt_cs_bgr_to_nv12_f32_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                  int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                  int32_t uv_stride);
void cvt_cs_rgb_to_nv21_jpeg_f32_armv7(const uint8_t* src, int32_t src_stride, int32_t width,
                                       int32_t height, uint8_t* y, uint8_t* uv, int32_t y_stride,
                                       int32_t uv_stride);
// One row of a semi-planar picture into packed 3-byte pixels, 4 pixels per
// step; `count` a positive multiple of 4 (else nothing is written). Every
// address is base plus offset; k holds 4 (video: 5) coefficients.
void cvt_cs_yuv420sp_row_armv7(const uint8_t* y, const uint8_t* uv, uint8_t* dst, int32_t count,
                               int32_t y_offset, int32_t uv_offset, int32_t dst_offset,
                               const float* k);
void cvt_cs_yuv420sp_row_video_armv7(const uint8_t* y, const uint8_t* uv, uint8_t* dst,
                                     int32_t count, int32_t y_offset, int32_t uv_offset,
                                     int32_t dst_offset, const float* k);
