// Network-input preparation of the NEON unit (see CnnPreProcess_arm.h).
#include "algutils/CnnPreProcess_arm.h"

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/CnnPreProc_c.h"
#include "algutils/acc_picture_routines.h"
#include "algutils/algutils_kernels.h"
#include "qvop_image.h"

namespace algutils {

namespace cnnpre_arm {

// Silent picture steps over the NEON routines; the conversion falls back
// to the portable routine, and after one fallback stays there.
class NeonPictureSteps : public CnnPrePictureSteps {
 public:
  NeonPictureSteps(const qvop_nnx_platform_config_t* platform, bool neon_convert)
      : platform_(platform), neon_convert_(neon_convert) {}
  int Copy(const qvivs_pic_img_t& from, const qvivs_pic_img_t& to) override {
    return PictureRoutines().portable_copy(&from, &to, 1);
  }
  int Resize(const qvivs_pic_img_t& from, const qvivs_pic_img_t& to, int32_t* /*work*/) override {
    return PictureRoutines().neon_resize(&from, &to, 1, platform_);
  }
  int Convert(const qvivs_pic_img_t& from, const qvivs_pic_img_t& to,
              const qvivs_image_ext_param_t& record) override {
    const AccPictureRoutines& routines = PictureRoutines();
    if (neon_convert_ && routines.neon_convert(&from, nullptr, &to, nullptr, 1, record) == 0) {
      return 0;
    }
    neon_convert_ = false;
    return routines.portable_convert(&from, nullptr, &to, nullptr, 1, record);
  }
  bool Logs() const override { return false; }

 private:
  const qvop_nnx_platform_config_t* platform_;
  bool neon_convert_;
};

}  // namespace cnnpre_arm

bool CnnPreNeonConvertApplies(int32_t src_cs, int32_t dst_cs) {
  if (src_cs == dst_cs) return true;
  if (dst_cs == QVOP_IVS_COLORSPACE_YUV420 || src_cs == QVOP_IVS_COLORSPACE_RGBP ||
      src_cs == QVOP_IVS_COLORSPACE_BGRP) {
    return false;
  }
  if (dst_cs == QVOP_IVS_COLORSPACE_Y &&
      (src_cs == QVOP_IVS_COLORSPACE_RGB || src_cs == QVOP_IVS_COLORSPACE_BGR)) {
    return false;
  }
  if (src_cs == QVOP_IVS_COLORSPACE_YUV420SP &&
      (dst_cs == QVOP_IVS_COLORSPACE_RGBA || dst_cs == QVOP_IVS_COLORSPACE_BGRA)) {
    return false;
  }
  return true;
}

int32_t CnnPreProcess_arm(IAlgUtils& self, void* const* src_image, const QVOP_Rect_t* src_rect,
                          uint32_t src_num, void* dst, const CNNPreProcessParam* param,
                          const qvivs_alg_utils_cnnpre_param_tag* ctrl) {
  // Half-precision output has no working tensor here: the plain unit
  // serves it rather than 8-bit pictures landing in 16-bit storage.
  if (param->dest_data_type == CNN_PREPROCESS_DEST_FLOAT16) return -1;
  cnnpre_arm::NeonPictureSteps steps(
      UnitOf(self).platform_config(),
      CnnPreNeonConvertApplies(QVOP_Image_ColorSpace(src_image[0]), ctrl->dst_cs));
  return RunCnnPreProcess(self, src_image, src_rect, src_num, dst, param, ctrl, steps);
}

}  // namespace algutils
