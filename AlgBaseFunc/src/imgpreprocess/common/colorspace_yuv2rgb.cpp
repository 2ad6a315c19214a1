// YUV-to-RGB kernels of the conversion table.
#include "imgpreprocess/colorspace_kernels.h"
#include "imgpreprocess/imgpre_log.h"

namespace imgpre_cvt {

IMGPRE_CVT_KERNEL(nv21_to_rgb24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(nv21_to_bgr24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(nv21_to_rgb24p) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(nv21_to_bgr24p) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(nv21_to_argb) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(nv21_to_rgba) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(nv21_to_bgra) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(nv12_to_rgb24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(nv12_to_bgr24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(nv12_to_rgb24p) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(nv12_to_bgr24p) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(nv12_to_argb) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(nv12_to_rgba) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(nv12_to_bgra) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(i420_to_rgb24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(i420_to_bgr24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(i420_to_rgb24p) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(i420_to_bgr24p) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(i420_to_argb) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(i420_to_rgba) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(i444_to_rgb24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(i444_to_bgr24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(yuyv_to_rgb24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(yuyv_to_bgr24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(i422_to_rgb24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_KERNEL(i422_to_bgr24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)width, (void)height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

}  // namespace imgpre_cvt
