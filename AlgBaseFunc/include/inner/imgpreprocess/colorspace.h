// Portable colour conversion: the kernel tables and their lookups, the
// BT601, JPEG and BT709 standards with the per-pixel helpers that pick one
// by csc mode, and the conversion of a fill colour. Tables and coefficients
// are constant; kernels keep no state. Messages go to "alg_basefunc".
#pragma once

#include <stdint.h>

#include "qvivs_pic_img.h"

// Converts a whole picture: source planes and strides, destination planes
// and strides (bytes), width and height in pixels (both pictures), and the
// extension record, of which only csc_mode is read. 0 on success. A kernel
// may rewrite the entries of the plane arrays it is given.
typedef int32_t (*cvt_cs_func)(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);

// Converts and resizes in one pass; four sizes in place of width and height.
typedef int32_t (*cvt_cs_resize_func)(const uint8_t* src[3], const int32_t src_stride[3],
                                      uint8_t* dst[3], const int32_t dst_stride[3],
                                      int32_t src_width, int32_t src_height, int32_t dst_width,
                                      int32_t dst_height, const qvivs_image_ext_param_t* param);

// The kernel of the first conversion-table row for the pair, or null
// (silently; equal colour spaces are in no row).
cvt_cs_func find_cvt_cs_func(int32_t src_color_space, int32_t dst_color_space);
// The resize-and-convert kernel of the pair, or null with
// "Not support convert color %d -> %d\n".
cvt_cs_resize_func find_cvt_cs_resize_func(int32_t src_color_space, int32_t dst_color_space);

// Fill value of `color` (first channel in bits 0-7) for a picture of
// `color_space`: YUV spaces get the BT601 Y | U << 8 | V << 16 of the RGB
// colour, RGB spaces the colour unchanged; -1 (logged) for other spaces.
int32_t cvtColorValue(uint32_t color, int32_t color_space);

// One component of a standard: three coefficients and an offset, evaluated
// in single precision with fused multiply-adds, clamped to 0..255 and
// truncated.
uint8_t Csc_Component(const float row[4], float in0, float in1, float in2);

// The six standard functions: three bytes in, three bytes out.
void yuv2rgb_bt601(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b);
void yuv2rgb_jpeg(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b);
void yuv2rgb_bt709(int y, int u, int v, uint8_t* r, uint8_t* g, uint8_t* b);
void rgb2yuv_bt601(int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v);
void rgb2yuv_jpeg(int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v);
void rgb2yuv_bt709(int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v);

typedef void (*csc_pixel_func)(int c0, int c1, int c2, uint8_t* o0, uint8_t* o1, uint8_t* o2);

// The standard function of a csc mode (0 and 1 BT601, 2 JPEG, 3 BT709), or
// null after "not support csc mode: %d\n" under the name of `helper`.
csc_pixel_func Csc_SelectYuv2Rgb(int32_t csc_mode, const char* helper);
// The YUV-to-RGB rows {c_y, c_u, c_v, offset} of the mode and the value
// subtracted from Y before them, for kernels that inline the per-pixel
// rule; null (and the helper's log line) for an unknown mode.
const float (*Csc_Yuv2RgbMatrix(int32_t csc_mode, const char* helper, int* luma_offset))[4];
// The RGB-to-YUV rows {c_r, c_g, c_b, offset} of the mode; null (and the
// helper's log line) for an unknown mode.
const float (*Csc_Rgb2YuvMatrix(int32_t csc_mode, const char* helper))[4];
csc_pixel_func Csc_SelectRgb2Yuv(int32_t csc_mode, const char* helper);
// The Y row alone of the RGB-to-YUV standard of a mode (null as above).
typedef uint8_t (*csc_luma_func)(int r, int g, int b);
csc_luma_func Csc_SelectRgb2Y(int32_t csc_mode, const char* helper);

// Per-pixel helpers: convert one pixel with the standard of `csc_mode`.
// 0, or -1 with "not support csc mode: %d\n" under the helper's own name and
// nothing written.
int yuvsp2rgb(int32_t csc_mode, int y, int u, int v, uint8_t* o0, uint8_t* o1, uint8_t* o2);
int yuv2rgb(int32_t csc_mode, int y, int u, int v, uint8_t* o0, uint8_t* o1, uint8_t* o2);
int yuvsp2rgbp(int32_t csc_mode, int y, int u, int v, uint8_t* o0, uint8_t* o1, uint8_t* o2);
int yuvsp2rgb32(int32_t csc_mode, int y, int u, int v, uint8_t* o0, uint8_t* o1, uint8_t* o2);
int yuv2rgb32(int32_t csc_mode, int y, int u, int v, uint8_t* o0, uint8_t* o1, uint8_t* o2);
int yuv4442rgb(int32_t csc_mode, int y, int u, int v, uint8_t* o0, uint8_t* o1, uint8_t* o2);
int rgb2yuvsp(int32_t csc_mode, int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v);
int rgb2yuv(int32_t csc_mode, int r, int g, int b, uint8_t* y, uint8_t* u, uint8_t* v);
int rgb2ysp(int32_t csc_mode, int r, int g, int b, uint8_t* y);
