// Resize-and-convert kernels of the resize table.
#include "imgpreprocess/colorspace_kernels.h"
#include "imgpreprocess/imgpre_log.h"

namespace imgpre_cvt {

IMGPRE_CVT_RESIZE_KERNEL(nv21_to_rgb24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)src_width, (void)src_height;
  (void)dst_width, (void)dst_height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_RESIZE_KERNEL(nv21_to_bgr24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)src_width, (void)src_height;
  (void)dst_width, (void)dst_height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_RESIZE_KERNEL(nv21_to_rgb24p) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)src_width, (void)src_height;
  (void)dst_width, (void)dst_height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_RESIZE_KERNEL(nv12_to_rgb24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)src_width, (void)src_height;
  (void)dst_width, (void)dst_height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_RESIZE_KERNEL(nv12_to_bgr24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)src_width, (void)src_height;
  (void)dst_width, (void)dst_height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_RESIZE_KERNEL(nv12_to_rgb24p) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)src_width, (void)src_height;
  (void)dst_width, (void)dst_height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_RESIZE_KERNEL(i420_to_rgb24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)src_width, (void)src_height;
  (void)dst_width, (void)dst_height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

IMGPRE_CVT_RESIZE_KERNEL(i420_to_bgr24) {
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)src_width, (void)src_height;
  (void)dst_width, (void)dst_height, (void)param;
  IMGPRE_LOG_ERROR("not yet implemented\n");
  return -1;
}

}  // namespace imgpre_cvt
