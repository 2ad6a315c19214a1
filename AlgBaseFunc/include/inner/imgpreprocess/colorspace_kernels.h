// The kernels of the portable conversion tables, by family. Each has the
// shape of its table (cvt_cs_func or cvt_cs_resize_func).
#pragma once

#include <stddef.h>

#include "imgpreprocess/colorspace.h"

namespace imgpre_cvt {

#define IMGPRE_CVT_KERNEL(name)                                                           \
  int32_t cvt_##name(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3], \
                     const int32_t dst_stride[3], int32_t width, int32_t height,          \
                     const qvivs_image_ext_param_t* param)
#define IMGPRE_CVT_RESIZE_KERNEL(name)                                                           \
  int32_t cvt_resize_##name(const uint8_t* src[3], const int32_t src_stride[3], uint8_t* dst[3], \
                            const int32_t dst_stride[3], int32_t src_width, int32_t src_height,  \
                            int32_t dst_width, int32_t dst_height,                               \
                            const qvivs_image_ext_param_t* param)

// Plane copies, chroma re-layout and RGB reorders (no colour arithmetic).
IMGPRE_CVT_KERNEL(yuv_to_gray);
IMGPRE_CVT_KERNEL(nv21_to_i420);
IMGPRE_CVT_KERNEL(nv12_to_i420);
IMGPRE_CVT_KERNEL(i420_to_nv21);
IMGPRE_CVT_KERNEL(i420_to_nv12);
IMGPRE_CVT_KERNEL(gray_to_yuvsp);
IMGPRE_CVT_KERNEL(gray_to_i420);
IMGPRE_CVT_KERNEL(yuyv_to_i420);
IMGPRE_CVT_KERNEL(gray_to_rgb24);
IMGPRE_CVT_KERNEL(gray_to_rgb24p);
IMGPRE_CVT_KERNEL(rgb24_to_bgr24);
IMGPRE_CVT_KERNEL(rgb24p_to_bgr24p);
IMGPRE_CVT_KERNEL(argb_to_rgb24);
IMGPRE_CVT_KERNEL(argb_to_bgr24);
IMGPRE_CVT_KERNEL(abgr_to_rgb24);
IMGPRE_CVT_KERNEL(rgba_to_rgb24);
IMGPRE_CVT_KERNEL(bgra_to_rgb24);
IMGPRE_CVT_KERNEL(rgb24_to_argb);
IMGPRE_CVT_KERNEL(rgb24_to_rgba);
IMGPRE_CVT_KERNEL(rgb24_to_abgr);
IMGPRE_CVT_KERNEL(rgb24_to_bgra);
IMGPRE_CVT_KERNEL(bgr24_to_argb);
IMGPRE_CVT_KERNEL(rgb24_to_rgb24p);
IMGPRE_CVT_KERNEL(rgb24_to_bgr24p);
IMGPRE_CVT_KERNEL(bgr24_to_rgb24p);
IMGPRE_CVT_KERNEL(bgr24_to_bgr24p);
IMGPRE_CVT_KERNEL(rgb24p_to_rgb24);
IMGPRE_CVT_KERNEL(rgb24p_to_bgr24);
IMGPRE_CVT_KERNEL(bgr24p_to_rgb24);
IMGPRE_CVT_KERNEL(bgr24p_to_bgr24);
IMGPRE_CVT_KERNEL(argb_to_rgb24p);
IMGPRE_CVT_KERNEL(argb_to_bgr24p);

// YUV to RGB.
IMGPRE_CVT_KERNEL(nv21_to_rgb24);
IMGPRE_CVT_KERNEL(nv21_to_bgr24);
IMGPRE_CVT_KERNEL(nv21_to_rgb24p);
IMGPRE_CVT_KERNEL(nv21_to_bgr24p);
IMGPRE_CVT_KERNEL(nv21_to_argb);
IMGPRE_CVT_KERNEL(nv21_to_rgba);
IMGPRE_CVT_KERNEL(nv21_to_bgra);
IMGPRE_CVT_KERNEL(nv12_to_rgb24);
IMGPRE_CVT_KERNEL(nv12_to_bgr24);
IMGPRE_CVT_KERNEL(nv12_to_rgb24p);
IMGPRE_CVT_KERNEL(nv12_to_bgr24p);
IMGPRE_CVT_KERNEL(nv12_to_argb);
IMGPRE_CVT_KERNEL(nv12_to_rgba);
IMGPRE_CVT_KERNEL(nv12_to_bgra);
IMGPRE_CVT_KERNEL(i420_to_rgb24);
IMGPRE_CVT_KERNEL(i420_to_bgr24);
IMGPRE_CVT_KERNEL(i420_to_rgb24p);
IMGPRE_CVT_KERNEL(i420_to_bgr24p);
IMGPRE_CVT_KERNEL(i420_to_argb);
IMGPRE_CVT_KERNEL(i420_to_rgba);
IMGPRE_CVT_KERNEL(i444_to_rgb24);
IMGPRE_CVT_KERNEL(i444_to_bgr24);
IMGPRE_CVT_KERNEL(yuyv_to_rgb24);
IMGPRE_CVT_KERNEL(yuyv_to_bgr24);
IMGPRE_CVT_KERNEL(i422_to_rgb24);
IMGPRE_CVT_KERNEL(i422_to_bgr24);

// RGB to YUV and gray.
IMGPRE_CVT_KERNEL(rgb24_to_nv21);
IMGPRE_CVT_KERNEL(rgb24_to_nv12);
IMGPRE_CVT_KERNEL(rgb24_to_i420);
IMGPRE_CVT_KERNEL(rgb24_to_gray);
IMGPRE_CVT_KERNEL(rgb24_to_yuyv);
IMGPRE_CVT_KERNEL(rgb24_to_i444);
IMGPRE_CVT_KERNEL(rgb24_to_i422);
IMGPRE_CVT_KERNEL(bgr24_to_nv21);
IMGPRE_CVT_KERNEL(bgr24_to_nv12);
IMGPRE_CVT_KERNEL(bgr24_to_i420);
IMGPRE_CVT_KERNEL(bgr24_to_gray);
IMGPRE_CVT_KERNEL(bgr24_to_yuyv);
IMGPRE_CVT_KERNEL(bgr24_to_i444);
IMGPRE_CVT_KERNEL(bgr24_to_i422);
IMGPRE_CVT_KERNEL(rgb24p_to_gray);
IMGPRE_CVT_KERNEL(rgb24p_to_nv21);
IMGPRE_CVT_KERNEL(rgb24p_to_nv12);
IMGPRE_CVT_KERNEL(rgb24p_to_i420);
IMGPRE_CVT_KERNEL(bgr24p_to_gray);
IMGPRE_CVT_KERNEL(bgr24p_to_nv21);
IMGPRE_CVT_KERNEL(bgr24p_to_nv12);
IMGPRE_CVT_KERNEL(bgr24p_to_i420);
IMGPRE_CVT_KERNEL(rgba_to_nv12);
IMGPRE_CVT_KERNEL(rgba_to_nv21);
IMGPRE_CVT_KERNEL(rgba_to_i420);
IMGPRE_CVT_KERNEL(rgba_to_yuyv);
IMGPRE_CVT_KERNEL(argb_to_nv12);
IMGPRE_CVT_KERNEL(argb_to_nv21);
IMGPRE_CVT_KERNEL(argb_to_i420);
IMGPRE_CVT_KERNEL(argb_to_yuyv);
IMGPRE_CVT_KERNEL(bgra_to_nv12);
IMGPRE_CVT_KERNEL(bgra_to_nv21);
IMGPRE_CVT_KERNEL(bgra_to_i420);
IMGPRE_CVT_KERNEL(bgra_to_yuyv);
IMGPRE_CVT_KERNEL(abgr_to_nv12);
IMGPRE_CVT_KERNEL(abgr_to_nv21);
IMGPRE_CVT_KERNEL(abgr_to_i420);
IMGPRE_CVT_KERNEL(abgr_to_yuyv);

// Resize and convert.
IMGPRE_CVT_RESIZE_KERNEL(nv21_to_rgb24);
IMGPRE_CVT_RESIZE_KERNEL(nv21_to_bgr24);
IMGPRE_CVT_RESIZE_KERNEL(nv21_to_rgb24p);
IMGPRE_CVT_RESIZE_KERNEL(nv12_to_rgb24);
IMGPRE_CVT_RESIZE_KERNEL(nv12_to_bgr24);
IMGPRE_CVT_RESIZE_KERNEL(nv12_to_rgb24p);
IMGPRE_CVT_RESIZE_KERNEL(i420_to_rgb24);
IMGPRE_CVT_RESIZE_KERNEL(i420_to_bgr24);

}  // namespace imgpre_cvt
