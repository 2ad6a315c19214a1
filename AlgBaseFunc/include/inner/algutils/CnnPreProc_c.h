// The plain unit's network-input preparation: crop, placement (stretched,
// aspect-preserving with padding, or into destination rectangles), transfer
// through the portable picture routines, then mean subtraction,
// normalisation and quantisation of the whole batch. The helpers are shared
// with the NEON unit's variant. Helper messages go to "alg_basefunc"; the
// kernel's own to "AlgBaseFunc". No state between calls; a unit and a
// source image are used by one call at a time (the kernel rewrites each
// source's region of interest and reuses the unit's scratch buffer).
#pragma once

#include <stdint.h>

#include "algutils/IAlgUtils.h"
#include "qvivs_alg_utils_ops_cnn_pre.h"
#include "qvivs_pic_img.h"

namespace algutils {

// The picture routines a unit's preparation moves pictures with: whole
// copies, resizes within one layout, and conversions between layouts
// (records of equal sizes). Each returns 0 or the routine's failure.
class CnnPrePictureSteps {
 public:
  virtual ~CnnPrePictureSteps() = default;
  virtual int Copy(const qvivs_pic_img_t& from, const qvivs_pic_img_t& to) = 0;
  // `work`: QVIVS_ImageResize_WorkWords words of the unit's scratch for the
  // portable resize's tables; steps that keep their own ignore it.
  virtual int Resize(const qvivs_pic_img_t& from, const qvivs_pic_img_t& to, int32_t* work) = 0;
  virtual int Convert(const qvivs_pic_img_t& from, const qvivs_pic_img_t& to,
                      const qvivs_image_ext_param_t& record) = 0;
  // Whether the preparation logs its own failures under "CnnPreProcess".
  virtual bool Logs() const = 0;
};

// The preparation as CnnPreProcess_c describes it, with the pictures moved
// by `steps`; the kernels of the units that share the flow call it.
int32_t RunCnnPreProcess(IAlgUtils& self, void* const* src_image, const QVOP_Rect_t* src_rect,
                         uint32_t src_num, void* dst, const CNNPreProcessParam* param,
                         const qvivs_alg_utils_cnnpre_param_tag* ctrl, CnnPrePictureSteps& steps);

// Kernel of CnnPreProcess (trusts the public checks). 0; -1 for a refused
// conversion record (non-zero sixth word), a failed working tensor, crop,
// placement, fill or transfer (destination holds the sources done before),
// more than three destination matrices or a 5-D destination list; or the
// normalisation's code. Writes ctrl->src_alignment on success only.
int32_t CnnPreProcess_c(IAlgUtils& self, void* const* src_image, const QVOP_Rect_t* src_rect,
                        uint32_t src_num, void* dst, const CNNPreProcessParam* param,
                        const qvivs_alg_utils_cnnpre_param_tag* ctrl);

// Whether sources (`src_align`) and destinations (`dst_align`) need even
// corners and sizes for the source layout `src_cs` and destination layout
// `dst_cs` (both QVOP_IVS_COLORSPACE_*). Returns 0.
int getEvenAlignFlags(int32_t src_cs, int32_t dst_cs, int32_t is_cvt_first, bool* src_align,
                      bool* dst_align);

// Inclusive crop of source `index`: its rectangle from `src_rect` (when
// given), else the whole picture (`disable_roi` 1) or its region of
// interest; with `src_align` the corners go down to even and both spans
// become even. 0, or the region read's failure.
int getSrcRect(void* const* src_image, const QVOP_Rect_t* src_rect, uint32_t index,
               uint32_t disable_roi, bool src_align, QVOP_Rect_t* rect);

// Left, top, width and height of an inclusive rectangle; with `align` the
// corners go down to even and both spans become even. Returns 0.
int getRectXYWH(const QVOP_Rect_t* rect, bool align, int32_t* x, int32_t* y, int32_t* w,
                int32_t* h);

// Aspect-preserving placement of a ws x hs source into a wd x hd slot:
// mode 1 centred, 2 centred across or at the bottom, other non-zero modes at
// the top-left; with `align` widths, heights and offsets are even. -1 (no
// message) when the placement has a zero side.
int calcFixedScaleRect(int32_t mode, bool align, int32_t ws, int32_t hs, int32_t wd, int32_t hd,
                       int32_t* x, int32_t* y, int32_t* w, int32_t* h);

// Fills the picture outside the rectangle with `fill_color` (R bits 0-7, G
// 8-15, B 16-23), converted to Y, U, V for YUV pictures by `csc_mode` (0 is
// BT709; IMAGE_DECODE_CSC_MODE overrides, read at each call). -1 for an
// unknown mode, -300 for a colour space it cannot fill; nothing written then.
int fillFixedScalePadAreas(const qvivs_pic_img_t* image, int32_t x, int32_t y, int32_t w, int32_t h,
                           uint32_t fill_color, int32_t csc_mode);

// Turns the record into its sub-picture at (x, y) of w x h: host and
// hardware plane addresses (those set) move by the layout. Returns 0.
int cropPicImg(qvivs_pic_img_t* image, int32_t x, int32_t y, int32_t w, int32_t h);

// Writes ctrl->src_alignment: 0 without fixed-scale placement, else 2 for a
// 4:2:0 layout in force and 1 otherwise. Returns 0.
int getSrcAlignment(void* const* src_image, const CNNPreProcessParam* param,
                    qvivs_alg_utils_cnnpre_param_tag* ctrl);

// Per-channel mean and factor (R, G, B order in the parameter record;
// swapped for BGR and BGRP destinations), x4096 for Q12 output. Returns 0.
int getMeanNormVectors(const CNNPreProcessParam* param, int32_t dst_cs, float mean[3],
                       float norm[3]);

// Normalisation of a batch of `count` 8-bit pictures (4-D, or 5-D by whole
// depth groups) from `src` into `dst` of the same shape, each walked with
// its own steps, by the destination layout (Y, RGB, RGBP, BGR, BGRP): float
// (p - m) * f; Q12 truncated and saturated; binary16; and 8-bit
// quantisation with dst's scale and bias, saturated to 0..255 (in place
// allowed). -2 ("Not support color space:%d\n") for another layout, nothing
// written; 0 otherwise, also for shapes with nothing to walk.
int32_t subMeanAndNormalizeU8toF32(void* src, void* dst, uint32_t count,
                                   const CNNPreProcessParam* param, int32_t dst_cs);
int32_t subMeanAndNormalizeU8toS32(void* src, void* dst, uint32_t count,
                                   const CNNPreProcessParam* param, int32_t dst_cs);
int32_t subMeanAndNormalizeU8toF16(void* src, void* dst, uint32_t count,
                                   const CNNPreProcessParam* param, int32_t dst_cs);
int32_t subMeanAndNormalizeAndQuantizeU8toU8(void* src, void* dst, uint32_t count,
                                             const CNNPreProcessParam* param, int32_t dst_cs);

}  // namespace algutils
