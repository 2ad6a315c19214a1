// NEON image path: bilinear plane resize with weights in 1/16, picture
// resize by layout, keep-aspect resize into rectangles, and colour
// conversion through a table of wrappers around the NEON kernels. Host
// memory (buffer_addr1) only; no argument checks beyond the ones named.
// Messages go to the "AlgBaseFunc" log (the two size messages of
// BilinearResize_arm to "alg_basefunc"). Any thread; the plane resize
// allocates its tables per call.
#pragma once

#include <stdint.h>

#include "imgpreprocess/colorspace.h"
#include "qvivs_pic_img.h"
#include "qvop_nnx_platform_config.h"

// One 8-bit plane of 1 to 3 interleaved channels. 0, or -1 with nothing
// written for a channel count outside 1..3, a size below 2 or no table
// block.
int ResizeBilinear_Single_arm(const uint8_t* src, long srcWidth, long srcHeight, long srcStride,
                              uint8_t* dst, long dstWidth, long dstHeight, long dstStride,
                              long channelCount);

// The row loops of the plane resize for 1, 2 and 3 channels: `pixels`
// destination pixels of one source row, r[x]*16 + w*(r[x + c] - r[x]) by
// the byte index and weight tables, 8 pixels per vector step.
void ResizeBilinear_C1_arm(const uint8_t* src_row, const int32_t* index, const uint16_t* weight,
                           long pixels, uint16_t* out);
void ResizeBilinear_C2_arm(const uint8_t* src_row, const int32_t* index, const uint16_t* weight,
                           long pixels, uint16_t* out);
void ResizeBilinear_C3_arm(const uint8_t* src_row, const int32_t* index, const uint16_t* weight,
                           long pixels, uint16_t* out);

// Resizes the region of src[index] into that of dst[index] by the source's
// layout (a 4:2:0 source into gray: luma only). -1 for sizes below 4 (4:2:0
// destinations) or 2, or a layout without planes to resize.
int BilinearResize_arm(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int index);

// BilinearResize_arm for pictures 0..num-1; -1 at the first failure. The
// platform handle is not read.
int QVIVS_ImageResize_arm(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                          const qvop_nnx_platform_config_t* handle);

// Keep-aspect resize (is_fixed_scale, fill_color) of each source rectangle
// into its destination rectangle (null arrays: the records' regions); -1 at
// the first failure.
int QVIVS_ImageResizeExt_arm(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                             const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                             int num, qvivs_image_ext_param_t param);

// Colour conversion of each rectangle pair by csc_mode; equal colour spaces
// are copied on the records' own regions. Stops at the first failure: -3
// for a pair without a wrapper, else the copy's or the wrapper's result.
int QVIVS_ImageConvertExt_arm(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                              const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dst_rects,
                              int num, qvivs_image_ext_param_t param);

// The wrapper of the first table row with the pair, or null with
// "Not support convert color %d -> %d\n".
cvt_cs_func find_cvt_cs_func_arm(int32_t src_color_space, int32_t dst_color_space);

// i420 into three planes P0 (R), P1 (G), P2 (B) by the BT.601 video-range
// set in 1/64; two rows and 16 pixels per vector step, then pixel pairs.
// An odd last row or column is not written.
void cvt_i420_to_planar_neon(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t y_stride,
                             int32_t uv_stride, int32_t width, int32_t height, uint8_t* p0,
                             uint8_t* p1, uint8_t* p2, int32_t dst_stride);

// Wrappers of the conversion table (cvt_cs_func shape; a null record reads
// as BT601). 0 when converted; -1 when nothing was converted (a mode or
// device the kernel does not serve, or sizes outside its contract), with
// the reason logged.
int32_t cvt_cs_nv21_to_rgb_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_nv21_to_bgr_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_nv21_to_rgbp_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                                const int32_t dst_stride[3], int32_t width, int32_t height,
                                const qvivs_image_ext_param_t* param);
int32_t cvt_cs_nv21_to_bgrp_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                                const int32_t dst_stride[3], int32_t width, int32_t height,
                                const qvivs_image_ext_param_t* param);
int32_t cvt_cs_nv21_to_argb_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                                const int32_t dst_stride[3], int32_t width, int32_t height,
                                const qvivs_image_ext_param_t* param);
int32_t cvt_cs_nv12_to_rgb_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_nv12_to_bgr_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_nv12_to_rgbp_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                                const int32_t dst_stride[3], int32_t width, int32_t height,
                                const qvivs_image_ext_param_t* param);
int32_t cvt_cs_nv12_to_bgrp_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                                const int32_t dst_stride[3], int32_t width, int32_t height,
                                const qvivs_image_ext_param_t* param);
int32_t cvt_cs_i420_to_rgb_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_i420_to_bgr_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_i420_to_rgbp_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                                const int32_t dst_stride[3], int32_t width, int32_t height,
                                const qvivs_image_ext_param_t* param);
int32_t cvt_cs_i420_to_bgrp_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                                const int32_t dst_stride[3], int32_t width, int32_t height,
                                const qvivs_image_ext_param_t* param);
int32_t cvt_cs_rgb_to_rgbp_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_rgb_to_bgrp_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_rgb_to_nv21_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_rgb_to_nv12_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_rgb_to_bgr_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                              const int32_t dst_stride[3], int32_t width, int32_t height,
                              const qvivs_image_ext_param_t* param);
int32_t cvt_cs_bgr_to_rgbp_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_bgr_to_bgrp_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_bgr_to_nv21_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_bgr_to_nv12_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_argb_to_rgb_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
int32_t cvt_cs_argb_to_bgr_arm(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3],
                               const int32_t dst_stride[3], int32_t width, int32_t height,
                               const qvivs_image_ext_param_t* param);
