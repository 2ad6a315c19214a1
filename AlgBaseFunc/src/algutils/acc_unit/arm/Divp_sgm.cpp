// Kernels of the SoC unit (see Divp_sgm.h).
#include "algutils/Divp_sgm.h"

#include <stdio.h>
#include <string.h>

#include <cstdint>

#include "algutils/AlgUtilsACCUnit.h"
#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/acc_picture_routines.h"
#include "algutils/algutils_kernels.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace algutils {

namespace divp_sgm {

// Resizes pictures, or converts cut-outs of them into the slots of a tensor, by passing arrays of
// picture records to a chip routine obtained from PictureRoutines(). Both entry points lay the
// records out in the unit's host buffer, fill them from the image or tensor descriptions, declare
// the memory accesses and then run the routine with the unit's platform configuration. The order
// matters: whatever these kernels refuse with -1 is refused before the first declaration. From
// then on the routine's own result is returned.
constexpr int32_t kMinWidth = 8, kMinHeight = 2, kMaxSide = 3840;

bool SideFits(const qvivs_pic_img_info_t& i) {
  return i.width >= kMinWidth && i.width <= kMaxSide && i.height >= kMinHeight &&
         i.height <= kMaxSide;
}

// nv12 on the hardware: even sizes, an aligned luma plane and the chroma
// plane right after the luma rows.
bool Nv12Fits(const qvivs_pic_img_t& p) {
  const qvivs_pic_img_info_t& i = p.image_info;
  const uintptr_t luma = reinterpret_cast<uintptr_t>(p.buffer_addr2.addr1);
  const uintptr_t chroma = reinterpret_cast<uintptr_t>(p.buffer_addr2.addr2);
  // The mask asks for a luma address that is a multiple of 16; chroma has no alignment test of its
  // own.
  if (chroma == 0 || (i.width & 1) != 0 || (i.height & 1) != 0 || (luma & 15u) != 0) return false;
  // With a stride of 1920 and 1080 rows, chroma must start exactly 2073600 bytes after luma.
  // Padding rows between the planes make the picture unfit.
  return chroma == luma + static_cast<uintptr_t>(i.stride) * static_cast<uintptr_t>(i.height);
}

// Every plane of the image declared, stopping at the first failure.
void DeclarePlanes(void* image, int (*declare)(qvop_matrix_t), bool last_first) {
  const int n = QVOP_Image_MatrixNumber(image);
  for (int k = 0; k < n; ++k) {
    // For two planes, last_first visits 1 and then 0.
    const int p = last_first ? n - 1 - k : k;
    if (declare(QVOP_Image_GetMatrix(image, p)) != 0) break;
  }
}

// Room for `num` source and destination records (and rectangles), or null.
uint8_t* Records(AlgUtilsACCUnit& unit, uint32_t num, size_t per_picture) {
  const uint64_t bytes = static_cast<uint64_t>(num) * per_picture;
  // The largest size let through is 4294963200, so the cast below loses nothing and rounding up to
  // a multiple of 4096 would still fit in 32 bits.
  if (bytes > UINT32_MAX - 4095u) return nullptr;
  uint8_t* area = update_host_buffer(unit, static_cast<uint32_t>(bytes));
  // Fields that the construct calls do not set then read as zero, not as leftovers in the buffer.
  if (area != nullptr) memset(area, 0, static_cast<size_t>(bytes));
  return area;
}

// Whether the request is one the hardware path produces exactly: plain
// 8-bit YUV420SP pictures into whole slots of one 4-D tensor.
bool PathHonours(void* dst, const CNNPreProcessParam* param,
                 const qvivs_alg_utils_cnnpre_param_tag* ctrl) {
  // Four dimensions are required before sizes 1 and 2 are read. A 720-row picture needs 1080 in
  // dimension 2: 720 luma rows and 360 chroma rows.
  if (ctrl->dst_matrix_num != 0 || QVOP_Matrix_Ndims(dst) != 4) return false;
  // One plane of 3H/2 rows per slot, as the 4:2:0 picture record needs;
  // checked here so that another tensor is declined without a message.
  if (QVOP_Matrix_Size(dst, 1) != 1 || QVOP_MATRIX_TYPE_CHANNEL(QVOP_Matrix_Type(dst)) != 1 ||
      QVOP_Matrix_Size(dst, 2) % 3 != 0) {
    return false;
  }
  // Only source rectangles are handed to the routine; each destination record describes a whole
  // slot.
  if (ctrl->dst_rect_flag == QVIVS_ALG_UTILS_CNNPRE_RECT_DST ||
      ctrl->dst_rect_flag == QVIVS_ALG_UTILS_CNNPRE_RECT_SRC_DST) {
    return false;
  }
  if (param->dest_data_type != CNN_PREPROCESS_DEST_INT8 && param->dest_data_type != 255)
    return false;
  const int base = QVOP_MATRIX_TYPE_BASE(QVOP_Matrix_Type(dst));
  if (base != QVOP_MATRIX_8U && base != QVOP_MATRIX_8S) return false;
  // Starting from the identity, a tensor whose values are left unset passes. The match is exact
  // because neither value is passed on to the routine.
  float scale = 1.0f, bias = 0.0f;
  QVOP_Matrix_GetScaleAndBias(dst, &scale, &bias);
  if (scale != 1.0f || bias != 0.0f) return false;
  // The hardware places by the conversion record alone.
  return param->csc_param != nullptr || param->fixed_scale == 0;
}

// Corners are narrowed to 16 bits, so coordinates must not exceed 32767.
qvivs_image_rect_t CutRect(const QVOP_Rect_t& r) {
  qvivs_image_rect_t cut;
  cut.ul.x = static_cast<int16_t>(r.ul.x);
  cut.ul.y = static_cast<int16_t>(r.ul.y);
  cut.lr.x = static_cast<int16_t>(r.lr.x);
  cut.lr.y = static_cast<int16_t>(r.lr.y);
  return cut;
}

}  // namespace divp_sgm

int divp_resize_check(const qvivs_pic_img_t* src, int32_t num, const qvivs_pic_img_t* dst) {
  using namespace divp_sgm;
  // At least one pair is needed because src[0] is read next; an empty resize request therefore
  // ends in -1.
  if (src == nullptr || dst == nullptr || num <= 0) return -1;
  // The first source sets the colour space that every source and destination must share, so the
  // list cannot mix formats or convert between them.
  const int32_t cs = src[0].image_info.color_space;
  if (cs != QVIVS_COLORSPACE_NV12 && cs != QVIVS_COLORSPACE_ARGB) return -1;
  for (int32_t i = 0; i < num; ++i) {
    for (const qvivs_pic_img_t* p : {&src[i], &dst[i]}) {
      if (p->image_info.color_space != cs || !SideFits(p->image_info)) return -1;
      // A null luma address would pass the alignment mask in Nv12Fits, so it is refused here.
      if (p->buffer_addr2.addr1 == nullptr) return -1;
      if (cs == QVIVS_COLORSPACE_NV12 && !Nv12Fits(*p)) return -1;
    }
  }
  return 0;
}

int32_t BilinearResize_sgm(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                           int32_t src_roi, int32_t dst_roi) {
  using namespace divp_sgm;
  AlgUtilsACCUnit& unit = UnitOf(self);
  // One block holds num source records followed by num destination records: with num 4,
  // destinations start at record 4.
  uint8_t* area = Records(unit, num, 2 * sizeof(qvivs_pic_img_t));
  if (area == nullptr) return -1;
  qvivs_pic_img_t* src_pics = reinterpret_cast<qvivs_pic_img_t*>(area);
  qvivs_pic_img_t* dst_pics = src_pics + num;
  const int flag = QVOP_PICIMG_FLAG_VIR | QVOP_PICIMG_FLAG_PHY;
  for (uint32_t i = 0; i < num; ++i) {
    if (QVOP_Image_Construct_QvivsPicImg(src[i], &src_pics[i], flag, src_roi) != 0 ||
        QVOP_Image_Construct_QvivsPicImg(dst[i], &dst_pics[i], flag, dst_roi) != 0) {
      return -1;
    }
  }
  // Checked before any access is declared: a refused request leaves the
  // images as the next unit expects them.
  if (divp_resize_check(src_pics, static_cast<int32_t>(num), dst_pics) != 0) return -1;
  for (uint32_t i = 0; i < num; ++i) {
    DeclarePlanes(src[i], &QVOP_Matrix_Read_HW, false);
    DeclarePlanes(dst[i], &QVOP_Matrix_Write_HW, false);
  }
  return PictureRoutines().soc_resize(src_pics, dst_pics, static_cast<int>(num),
                                      unit.platform_config());
}

int32_t CnnPreProcess_sgm(IAlgUtils& self, void* const* src_image, const QVOP_Rect_t* src_rect,
                          uint32_t src_num, void* dst, const CNNPreProcessParam* param,
                          const qvivs_alg_utils_cnnpre_param_tag* ctrl) {
  using namespace divp_sgm;
  if (ctrl->dst_cs != QVOP_IVS_COLORSPACE_Y && ctrl->dst_cs != QVOP_IVS_COLORSPACE_YUV420SP) {
    printf("%s[%d] Sgm don't support this cs fmt: %d\n", "CnnPreProcess", 45, ctrl->dst_cs);
    return -1;
  }
  // Declined without a message, unlike the colour format above.
  if (!PathHonours(dst, param, ctrl)) return -1;
  AlgUtilsACCUnit& unit = UnitOf(self);
  // Three arrays share the block: sources, destinations, then rectangles.
  uint8_t* area = Records(unit, src_num, 2 * sizeof(qvivs_pic_img_t) + sizeof(qvivs_image_rect_t));
  if (area == nullptr) return -1;
  qvivs_pic_img_t* src_pics = reinterpret_cast<qvivs_pic_img_t*>(area);
  qvivs_pic_img_t* dst_pics = src_pics + src_num;
  qvivs_image_rect_t* rects = reinterpret_cast<qvivs_image_rect_t*>(dst_pics + src_num);
  const int flag = QVOP_PICIMG_FLAG_VIR | QVOP_PICIMG_FLAG_PHY;
  for (uint32_t i = 0; i < src_num; ++i) {
    if (QVOP_Image_Construct_QvivsPicImg(src_image[i], &src_pics[i], flag, 0) != 0) return -1;
    // Picture i goes to slot i, described as YUV420SP even when the caller asked for Y.
    if (QVOP_Matrix_Construct_QvivsPicImg_Index4d(dst, &dst_pics[i], flag, static_cast<int>(i),
                                                  QVOP_IVS_COLORSPACE_YUV420SP) != 0) {
      return -1;
    }
    // The caller's rectangles take precedence, then the whole picture if disable_roi is set, then
    // the image's own ROI.
    if (src_rect != nullptr) {
      rects[i] = CutRect(src_rect[i]);
    } else if (ctrl->disable_roi != 0) {
      rects[i].ul.x = 0;
      rects[i].ul.y = 0;
      // The lower right corner is inclusive: a 1920x1080 picture gives (1919, 1079).
      rects[i].lr.x = static_cast<int16_t>(src_pics[i].image_info.width - 1);
      rects[i].lr.y = static_cast<int16_t>(src_pics[i].image_info.height - 1);
    } else {
      qvivs_rect_t roi;
      if (QVOP_Image_GetROI(src_image[i], &roi) != 0) return -1;
      rects[i] = CutRect(QVOP_Rect_t{roi.ul, roi.lr});
    }
  }
  // This waits until all records are built, so a failure above leaves nothing declared.
  for (uint32_t i = 0; i < src_num; ++i) DeclarePlanes(src_image[i], &QVOP_Matrix_Read_HW, true);
  const qvop_nnx_platform_config_t* config = unit.platform_config();
  // Without a scaler unit the chip routine writes on the processor.
  if (config != nullptr && config->divp_id < 0)
    QVOP_Matrix_Write(dst);
  else
    QVOP_Matrix_Write_HW(dst);
  qvivs_image_ext_param_t record;
  memset(&record, 0, sizeof(record));
  record.size = sizeof(record);
  // The copy replaces the whole record, size field included, so csc_param must point to a full
  // record. Without one, the routine gets zeros and the size.
  if (param->csc_param != nullptr) memcpy(&record, param->csc_param, sizeof(record));
  const int ret = PictureRoutines().soc_resize_convert(src_pics, rects, dst_pics,
                                                       static_cast<int>(src_num), record, config);
  // The slots were described with chroma, so a request for Y is updated to say so. This writes
  // through a const pointer, so the caller's structure must not itself be a const object; on
  // failure it keeps Y.
  if (ret == 0 && ctrl->dst_cs == QVOP_IVS_COLORSPACE_Y)
    const_cast<qvivs_alg_utils_cnnpre_param_tag*>(ctrl)->dst_cs = QVOP_IVS_COLORSPACE_YUV420SP;
  return ret;
}

}  // namespace algutils
