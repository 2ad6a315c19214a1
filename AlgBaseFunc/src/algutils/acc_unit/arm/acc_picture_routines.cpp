// The picture routines of the NEON and SoC units' kernels (see
// acc_picture_routines.h).
#include "algutils/acc_picture_routines.h"

#include <string.h>

#include "imgpreprocess/arm/imgpreproc_arm.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "sgm33x_imgpreproc.h"

namespace algutils {

namespace acc_picture_routines {

qvivs_image_rect_t WholePicture(const qvivs_pic_img_t& picture) {
  qvivs_image_rect_t rect;
  rect.ul.x = 0;
  rect.ul.y = 0;
  rect.lr.x = static_cast<int16_t>(picture.image_info.width - 1);
  rect.lr.y = static_cast<int16_t>(picture.image_info.height - 1);
  return rect;
}

// Each picture as one scaler job, all of them tried; a picture the scaler
// may not take fails (-1) rather than being written by the processor, so
// that the next unit serves the request. 0, or the first failure.
int ScalerJobs(int32_t op, const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
               const qvivs_pic_img_t* dst, int num, const qvivs_image_ext_param_t& record,
               const qvop_nnx_platform_config_t* platform) {
  if (src == nullptr || dst == nullptr || num <= 0) return -1;
  int first_failure = 0;
  for (int i = 0; i < num; ++i) {
    qvivs_image_rect_t src_rect = src_rects != nullptr ? src_rects[i] : WholePicture(src[i]);
    qvivs_image_rect_t dst_rect = WholePicture(dst[i]);
    // The check marks only the pictures the scaler may not take.
    int32_t flag = SGM33X_IMG_FLAG_HARDWARE;
    int ret =
        getImagePreprocessFlag(op, &src[i], &src_rect, &dst[i], &dst_rect, 1, platform, &flag);
    if (ret == 0 && flag == SGM33X_IMG_FLAG_HARDWARE) {
      ret = imageProcessByHardware(op, &src[i], &src_rect, &dst[i], &dst_rect, &record);
    } else {
      ret = -1;
    }
    if (ret != 0 && first_failure == 0) first_failure = ret;
  }
  return first_failure;
}

int ScalerResize(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                 const qvop_nnx_platform_config_t* platform) {
  qvivs_image_ext_param_t record;
  memset(&record, 0, sizeof(record));
  return ScalerJobs(SGM33X_IMG_OP_RESIZE, src, nullptr, dst, num, record, platform);
}

int ScalerResizeConvert(const qvivs_pic_img_t* src, const qvivs_image_rect_t* src_rects,
                        const qvivs_pic_img_t* dst, int num, qvivs_image_ext_param_t record,
                        const qvop_nnx_platform_config_t* platform) {
  return ScalerJobs(SGM33X_IMG_OP_RESIZE_CONVERT, src, src_rects, dst, num, record, platform);
}

}  // namespace acc_picture_routines

AccPictureRoutines& PictureRoutines() {
  static AccPictureRoutines routines = {
      &QVIVS_ImageResize_arm,
      &QVIVS_ImageConvertExt_arm,
      &QVIVS_ImageConvertExt_c,
      &QVIVS_ImageCopy_c,
      &acc_picture_routines::ScalerResize,
      &acc_picture_routines::ScalerResizeConvert,
  };
  return routines;
}

}  // namespace algutils
