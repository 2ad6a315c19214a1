// RGB-to-YUV and gray kernels of the conversion table.
#include "imgpreprocess/colorspace_kernels.h"
#include "imgpreprocess/imgpre_log.h"

namespace imgpre_cvt {

IMGPRE_CVT_KERNEL(rgb24_to_nv21) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(rgb24_to_nv12) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(rgb24_to_i420) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(rgb24_to_gray) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(rgb24_to_yuyv) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(rgb24_to_i444) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(rgb24_to_i422) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgr24_to_nv21) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgr24_to_nv12) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgr24_to_i420) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgr24_to_gray) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgr24_to_yuyv) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgr24_to_i444) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgr24_to_i422) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(rgb24p_to_gray) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(rgb24p_to_nv21) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(rgb24p_to_nv12) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(rgb24p_to_i420) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgr24p_to_gray) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgr24p_to_nv21) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgr24p_to_nv12) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgr24p_to_i420) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(rgba_to_nv12) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(rgba_to_nv21) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(rgba_to_i420) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(rgba_to_yuyv) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(argb_to_nv12) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(argb_to_nv21) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(argb_to_i420) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(argb_to_yuyv) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgra_to_nv12) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgra_to_nv21) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgra_to_i420) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(bgra_to_yuyv) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(abgr_to_nv12) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(abgr_to_nv21) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(abgr_to_i420) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(abgr_to_yuyv) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

}  // namespace imgpre_cvt
