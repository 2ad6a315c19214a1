// The plain unit's image kernels: images are described as picture records
// over their host planes and handed to the portable picture routines.
#include "algutils/AlgUtilsACCUnit_C.h"

#include <string.h>

#include "alg_module_log.h"
#include "algutils/algutils_kernels.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace algutils {

void DeclareImageAccess(void* src, void* dst) {
  for (int p = 0; p < QVOP_Image_MatrixNumber(src); ++p) {
    if (QVOP_Matrix_Read(QVOP_Image_GetMatrix(src, p)) != 0) break;
  }
  for (int p = 0; p < QVOP_Image_MatrixNumber(dst); ++p) {
    if (QVOP_Matrix_Write(QVOP_Image_GetMatrix(dst, p)) != 0) break;
  }
}

namespace acc_unit_c {

// A region no wider and no higher than its image.
bool RegionFits(void* image) {
  qvivs_rect_t roi;
  if (QVOP_Image_GetROI(image, &roi) != 0) return false;
  return roi.lr.x - roi.ul.x < QVOP_Image_Width(image) &&
         roi.lr.y - roi.ul.y < QVOP_Image_Height(image);
}

// Both images as picture records over their host planes. A record without
// planes must not reach the picture routines: the description's failure
// ends the kernel.
int Describe(void* src, qvivs_pic_img_t* s, int src_roi, void* dst, qvivs_pic_img_t* d,
             int dst_roi) {
  memset(s, 0, sizeof(*s));
  memset(d, 0, sizeof(*d));
  int ret = QVOP_Image_Construct_QvivsPicImg(src, s, QVOP_PICIMG_FLAG_VIR, src_roi);
  if (ret != 0) return ret;
  return QVOP_Image_Construct_QvivsPicImg(dst, d, QVOP_PICIMG_FLAG_VIR, dst_roi);
}

qvivs_image_rect_t Narrow(const qvivs_rect_t& r) {
  qvivs_image_rect_t n;
  n.ul.x = static_cast<int16_t>(r.ul.x);
  n.ul.y = static_cast<int16_t>(r.ul.y);
  n.lr.x = static_cast<int16_t>(r.lr.x);
  n.lr.y = static_cast<int16_t>(r.lr.y);
  return n;
}

}  // namespace acc_unit_c

int32_t BilinearResize_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                         int32_t src_roi, int32_t dst_roi) {
  for (uint32_t i = 0; i < num; ++i) {
    DeclareImageAccess(src[i], dst[i]);
    if ((src_roi != 0 && !acc_unit_c::RegionFits(src[i])) ||
        (dst_roi != 0 && !acc_unit_c::RegionFits(dst[i]))) {
      ALG_LOG_AT("alg_basefunc", ALG_LOG_ERROR, __FILE__, "BilinearResize",
                 "roi_region is invalid\n");
      return -1;
    }
    qvivs_pic_img_t s, d;
    int ret = acc_unit_c::Describe(src[i], &s, src_roi, dst[i], &d, dst_roi);
    if (ret != 0) return ret;
    // The plane tables in the unit's scratch, kept between calls.
    int32_t* work = scratch_words(UnitOf(self), QVIVS_ImageResize_WorkWords(&s, &d));
    ret = work != nullptr ? QVIVS_ImageResize_in(&s, &d, work) : -1;
    if (ret != 0) {
      ALG_LOG_AT(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR, __FILE__, "BilinearResize",
                 "BilinearResize c failed, ret:%d\n", ret);
      return ret;
    }
  }
  return 0;
}

int32_t ImageCopy_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst) {
  (void)self;
  for (uint32_t i = 0; i < num; ++i) {
    DeclareImageAccess(src[i], dst[i]);
    qvivs_pic_img_t s, d;
    int ret = acc_unit_c::Describe(src[i], &s, 0, dst[i], &d, 0);
    if (ret != 0) return ret;
    qvivs_rect_t src_roi, dst_roi;
    QVOP_Image_GetROI(src[i], &src_roi);
    QVOP_Image_GetROI(dst[i], &dst_roi);
    const qvivs_image_rect_t sr = acc_unit_c::Narrow(src_roi), dr = acc_unit_c::Narrow(dst_roi);
    // A failed copy is the kernel's failure, so another unit can answer.
    ret = QVIVS_ImageCopyExt_c(&s, &sr, &d, &dr, 1);
    if (ret != 0) return ret;
  }
  return 0;
}

int32_t ConvertCS_c(IAlgUtils& self, void* const* src, uint32_t num, void** dst, int32_t src_roi,
                    int32_t dst_roi, int32_t csc_mode) {
  (void)self;
  qvivs_image_ext_param_t param;
  memset(&param, 0, sizeof(param));
  param.size = sizeof(param);
  param.csc_mode = csc_mode;
  for (uint32_t i = 0; i < num; ++i) {
    DeclareImageAccess(src[i], dst[i]);
    qvivs_pic_img_t s, d;
    int ret = acc_unit_c::Describe(src[i], &s, src_roi, dst[i], &d, dst_roi);
    if (ret != 0) return ret;
    ret = QVIVS_ImageConvertExt_c(&s, nullptr, &d, nullptr, 1, param);
    if (ret != 0) return ret;
  }
  return 0;
}

}  // namespace algutils
