// The colour converter's conversion routines, one per table entry, named
// convert_<source>_to_<destination>. They take plain planes, strides (in
// pixels of each plane's format), width and height, never allocate, keep no
// state and cannot fail. Width and height are even on the converter's path;
// at odd sizes the pair-wise conversions leave the last column or row alone
// and nothing outside the planes is touched.
#pragma once

#include <cstdint>

// Packed source to packed destination: the repacks, the same-format copies,
// yuyv422 to RGB and RGB to yuyv422.
typedef void convert_packed_fn(uint8_t* dst, int32_t dst_stride, const uint8_t* src,
                               int32_t src_stride, int32_t width, int32_t height);
// yuv420p to RGB; chroma rows are chroma_stride bytes apart.
typedef void convert_planar_rgb_fn(uint8_t* dst, int32_t dst_stride, const uint8_t* y,
                                   const uint8_t* u, const uint8_t* v, int32_t y_stride,
                                   int32_t chroma_stride, int32_t width, int32_t height);
// The same with the flip flag (mirror top to bottom when non-zero).
typedef void convert_planar_rgb_flip_fn(uint8_t* dst, int32_t dst_stride, const uint8_t* y,
                                        const uint8_t* u, const uint8_t* v, int32_t y_stride,
                                        int32_t chroma_stride, int32_t width, int32_t height,
                                        int32_t flip);
// nv12 / nv21 to RGB.
typedef void convert_semi_rgb_fn(uint8_t* dst, int32_t dst_stride, const uint8_t* y,
                                 const uint8_t* chroma, int32_t y_stride, int32_t chroma_stride,
                                 int32_t width, int32_t height);
// RGB to yuv420p; the entry decides which record stride gives chroma_stride.
typedef void convert_rgb_planar_fn(uint8_t* y, uint8_t* u, uint8_t* v, int32_t y_stride,
                                   int32_t chroma_stride, const uint8_t* src, int32_t src_stride,
                                   int32_t width, int32_t height);
// RGB to nv12 / nv21.
typedef void convert_rgb_semi_fn(uint8_t* y, uint8_t* chroma, int32_t y_stride,
                                 int32_t chroma_stride, const uint8_t* src, int32_t src_stride,
                                 int32_t width, int32_t height);

// ---- YUV to RGB family ----
convert_planar_rgb_fn convert_yuv420p_to_argb;
convert_planar_rgb_flip_fn convert_yuv420p_to_bgra;
convert_planar_rgb_flip_fn convert_yuv420p_to_rgb;
convert_planar_rgb_flip_fn convert_yuv420p_to_bgr;
convert_planar_rgb_flip_fn convert_yuv420p_to_rgb565;  // flip ignored
convert_planar_rgb_flip_fn convert_yuv420p_to_rgb555;  // flip ignored
convert_packed_fn convert_yuyv422_to_argb;
convert_packed_fn convert_yuyv422_to_bgra;
convert_packed_fn convert_yuyv422_to_rgb;
convert_packed_fn convert_yuyv422_to_bgr;
convert_packed_fn convert_yuyv422_to_rgb565;
convert_packed_fn convert_yuyv422_to_rgb555;
convert_semi_rgb_fn convert_nv12_to_argb;
convert_semi_rgb_fn convert_nv12_to_bgra;
convert_semi_rgb_fn convert_nv12_to_rgb;
convert_semi_rgb_fn convert_nv12_to_bgr;
convert_semi_rgb_fn convert_nv12_to_rgb565;
convert_semi_rgb_fn convert_nv12_to_rgb555;
convert_semi_rgb_fn convert_nv21_to_argb;
convert_semi_rgb_fn convert_nv21_to_bgra;
convert_semi_rgb_fn convert_nv21_to_rgb;
convert_semi_rgb_fn convert_nv21_to_bgr;
convert_semi_rgb_fn convert_nv21_to_rgb565;
convert_semi_rgb_fn convert_nv21_to_rgb555;

// ---- YUV to YUV ----
void convert_yuv420p_to_yuv420p(uint8_t* dst_y, int32_t dst_stride, uint8_t* dst_u, uint8_t* dst_v,
                                const uint8_t* src_y, int32_t src_stride, const uint8_t* src_u,
                                const uint8_t* src_v, int32_t width, int32_t height);
// Writes nothing when dst is one of the source planes.
void convert_yuv420p_to_yuyv422(uint8_t* dst, int32_t dst_stride, const uint8_t* src_y,
                                const uint8_t* src_u, const uint8_t* src_v, int32_t src_stride,
                                int32_t chroma_stride, int32_t width, int32_t height);
void convert_yuv420p_to_nv12(uint8_t* dst_y, uint8_t* dst_chroma, int32_t dst_stride,
                             const uint8_t* src_y, const uint8_t* src_u, const uint8_t* src_v,
                             int32_t src_stride, int32_t width, int32_t height);
void convert_yuv420p_to_nv21(uint8_t* dst_y, uint8_t* dst_chroma, int32_t dst_stride,
                             const uint8_t* src_y, const uint8_t* src_u, const uint8_t* src_v,
                             int32_t src_stride, int32_t width, int32_t height);
// Writes nothing when a plane is null.
void convert_yuyv422_to_yuv420p(uint8_t* dst_y, uint8_t* dst_u, uint8_t* dst_v, int32_t dst_stride,
                                int32_t chroma_stride, const uint8_t* src, int32_t src_stride,
                                int32_t width, int32_t height);
convert_packed_fn convert_yuyv422_to_yuyv422;
void convert_yuyv422_to_nv12(uint8_t* dst_y, uint8_t* dst_chroma, int32_t dst_stride,
                             int32_t chroma_stride_unused, const uint8_t* src, int32_t src_stride,
                             int32_t width, int32_t height);
void convert_yuyv422_to_nv21(uint8_t* dst_y, uint8_t* dst_chroma, int32_t dst_stride,
                             int32_t chroma_stride_unused, const uint8_t* src, int32_t src_stride,
                             int32_t width, int32_t height);
void convert_nv12_to_yuv420p(uint8_t* dst_y, uint8_t* dst_u, uint8_t* dst_v, int32_t dst_stride,
                             const uint8_t* src_y, const uint8_t* src_chroma, int32_t src_stride,
                             int32_t width, int32_t height);
void convert_nv21_to_yuv420p(uint8_t* dst_y, uint8_t* dst_u, uint8_t* dst_v, int32_t dst_stride,
                             const uint8_t* src_y, const uint8_t* src_chroma, int32_t src_stride,
                             int32_t width, int32_t height);
// Write nothing when dst is one of the source planes.
void convert_nv12_to_yuyv422(uint8_t* dst, int32_t dst_stride, const uint8_t* src_y,
                             const uint8_t* src_chroma, int32_t src_stride, int32_t chroma_stride,
                             int32_t width, int32_t height);
void convert_nv21_to_yuyv422(uint8_t* dst, int32_t dst_stride, const uint8_t* src_y,
                             const uint8_t* src_chroma, int32_t src_stride, int32_t chroma_stride,
                             int32_t width, int32_t height);
typedef void convert_semi_copy_fn(uint8_t* dst_y, uint8_t* dst_chroma, int32_t dst_stride,
                                  const uint8_t* src_y, const uint8_t* src_chroma,
                                  int32_t src_stride, int32_t width, int32_t height);
convert_semi_copy_fn convert_nv12_to_nv12;
convert_semi_copy_fn convert_nv21_to_nv21;
convert_semi_copy_fn convert_nv12_to_nv21;  // also nv21 to nv12

// ---- RGB family repacking and copies ----
convert_packed_fn convert_argb_to_argb;
convert_packed_fn convert_argb_to_bgra;
convert_packed_fn convert_argb_to_rgb;
convert_packed_fn convert_argb_to_bgr;
convert_packed_fn convert_argb_to_rgb565;
convert_packed_fn convert_argb_to_rgb555;
convert_packed_fn convert_bgra_to_argb;
convert_packed_fn convert_bgra_to_bgra;
convert_packed_fn convert_bgra_to_rgb;
convert_packed_fn convert_bgra_to_bgr;
convert_packed_fn convert_bgra_to_rgb565;
convert_packed_fn convert_bgra_to_rgb555;
convert_packed_fn convert_rgb_to_argb;
convert_packed_fn convert_rgb_to_bgra;
convert_packed_fn convert_rgb_to_rgb;
convert_packed_fn convert_rgb_to_bgr;
convert_packed_fn convert_rgb_to_rgb565;
convert_packed_fn convert_rgb_to_rgb555;
convert_packed_fn convert_rgb565_to_argb;
convert_packed_fn convert_rgb565_to_bgra;
convert_packed_fn convert_rgb565_to_rgb;
convert_packed_fn convert_rgb565_to_bgr;
convert_packed_fn convert_rgb565_to_rgb565;
convert_packed_fn convert_rgb565_to_rgb555;
convert_packed_fn convert_rgb555_to_argb;
convert_packed_fn convert_rgb555_to_bgra;
convert_packed_fn convert_rgb555_to_rgb;
convert_packed_fn convert_rgb555_to_bgr;
convert_packed_fn convert_rgb555_to_rgb565;

// ---- RGB family to YUV ----
convert_rgb_planar_fn convert_argb_to_yuv420p;
convert_rgb_planar_fn convert_bgra_to_yuv420p;
convert_rgb_planar_fn convert_rgb_to_yuv420p;  // integer, 2x2 block sums
convert_rgb_planar_fn convert_rgb565_to_yuv420p;
convert_rgb_planar_fn convert_rgb555_to_yuv420p;
convert_rgb_planar_fn convert_rgba_to_yuv420p;
convert_packed_fn convert_argb_to_yuyv422;
convert_packed_fn convert_bgra_to_yuyv422;
convert_packed_fn convert_rgb_to_yuyv422;
convert_packed_fn convert_rgb565_to_yuyv422;
convert_packed_fn convert_rgb555_to_yuyv422;
convert_rgb_semi_fn convert_argb_to_nv12;
convert_rgb_semi_fn convert_bgra_to_nv12;
convert_rgb_semi_fn convert_rgb_to_nv12;
convert_rgb_semi_fn convert_rgb565_to_nv12;
convert_rgb_semi_fn convert_rgb555_to_nv12;
convert_rgb_semi_fn convert_argb_to_nv21;
convert_rgb_semi_fn convert_bgra_to_nv21;
convert_rgb_semi_fn convert_rgb_to_nv21;
convert_rgb_semi_fn convert_rgb565_to_nv21;
convert_rgb_semi_fn convert_rgb555_to_nv21;
