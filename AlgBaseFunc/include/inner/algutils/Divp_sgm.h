// The SoC unit's kernels: bilinear resize and network-input preparation on
// the chip's pre-processing hardware through the chip path's batch
// routines. Requests the hardware cannot honour are declined (-1, nothing
// written) so that the NEON or plain unit serves them. The records live in
// the unit's host scratch, used without a lock.
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_cnn_pre.h"
#include "qvivs_pic_img.h"

namespace algutils {

// Whether every pair meets the hardware resize limits: one colour code
// for all pictures, nv12 or argb; widths 8..3840 and heights 2..3840 on
// both sides; hardware plane 0 set; for nv12 also hardware plane 1 set,
// even sizes, 16-byte aligned plane 0 and plane 1 right after plane 0's
// rows. 0, else -1 (also for no pictures).
int divp_resize_check(const qvivs_pic_img_t* src, int32_t num, const qvivs_pic_img_t* dst);

// Kernel of BilinearResize (trusts the public checks): the images (their
// regions with src_roi / dst_roi) resized by the hardware. -1 when a pair
// breaks the limits (nothing written, no access declared), else the chip
// routine's result.
int32_t BilinearResize_sgm(IAlgUtils& self, void* const* src, uint32_t num, void** dst,
                           int32_t src_roi, int32_t dst_roi);

// Kernel of CnnPreProcess: crop (rects[i] cut to 16 bits, else the whole
// picture with disable_roi, else its region), resize and convert into
// YUV420SP pictures of the 4-D 8-bit destination. dst_cs Y is produced as
// YUV420SP and becomes 2 in ctrl once served. Another dst_cs prints
// "CnnPreProcess[45] Sgm don't support this cs fmt: <code>" on standard
// output and returns -1. Declined (-1, nothing written, ctrl unchanged):
// a destination list or 5-D destination, destination rectangles, a
// destination not 8-bit or quantised (scale or bias), a fixed-scale
// placement without a conversion record. Else the chip routine's result;
// src_alignment is not written.
int32_t CnnPreProcess_sgm(IAlgUtils& self, void* const* src_image, const QVOP_Rect_t* src_rect,
                          uint32_t src_num, void* dst, const CNNPreProcessParam* param,
                          const qvivs_alg_utils_cnnpre_param_tag* ctrl);

}  // namespace algutils
