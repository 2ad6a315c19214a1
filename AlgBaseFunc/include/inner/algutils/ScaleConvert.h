// The scale-and-convert driver: copies the region of interest of one image
// into the region of another, scaling it bilinearly when the sizes differ
// and converting it when the colour spaces differ or a YUV range change is
// asked for; and the checks of the mode names a caller may give it.
#pragma once

#include <stdint.h>

#include "algutils/ScaleConvertTables.h"
#include "qvop_image.h"

class AlgUtilsACCUnit;

namespace algutils {

// 0 for NULL or one of "default", "bilinear", "nearest", "bicubic", "area";
// otherwise logs "resize not support %s,only support:" (error level), prints
// the accepted names on stdout and returns -1. Any thread.
int CheckScaleMode(const char* scale_mode);

// The same over "default", "from_jpeg", "to_jpeg" ("cvt not support %s,only
// support:").
int CheckCscMode(const char* csc_mode);

// Resize mode codes (csc mode codes: kCsc* in ScaleConvertTables.h).
constexpr int32_t kScaleBilinear = 0;  // NULL, "default", "bilinear"
constexpr int32_t kScaleNearest = 1;
constexpr int32_t kScaleBicubic = 2;
constexpr int32_t kScaleArea = 3;

// A parsed request. Regions are in image pixels; alignments are those of
// each side's layout.
struct ScaleConvertParam {
  const ColorSpaceLayout* src_layout;
  const ColorSpaceLayout* dst_layout;
  int32_t src_left, src_top, src_width, src_height;
  int32_t src_align_w, src_align_h;
  int32_t dst_left, dst_top, dst_width, dst_height;
  int32_t dst_align_w, dst_align_h;
  int32_t need_scale;    // 1 when the regions differ in width or height
  int32_t need_convert;  // 1 when the codes differ or a csc mode other than "default" is named
  int32_t resize_mode;   // kScale* or -1 for an unknown name
  int32_t csc_mode;      // kCsc*
};

// Fills `param` from the two images and the mode names. 0; -1 for an image
// outside the layout table, a plane count unlike its layout's, a region off
// its alignment, "area" upscaling, an unknown name where it matters, an odd
// YUYV width; -6 for "bicubic" with a side below 4. A refused name is
// reported by the name check. Writes nothing to the images.
int ParseScaleConvertParam(qvop_image_t src, qvop_image_t dst, const char* scale_mode,
                           const char* csc_mode, ScaleConvertParam* param);

// Runs a filled request: copy, bilinear scaling, conversion by the kernel
// table or by the YUV range rows, or both with one heap temporary (see below
// for one in a unit's scratch). 0, or -1
// before any destination byte is written (no path for the request, a width
// or height off the joint alignment: "check alignment!\n" when the level is
// above 2, a plane that cannot hold its region, a scaled plane side below 2,
// no memory).
int RunScaleConvert(qvop_image_t src, qvop_image_t dst, const ScaleConvertParam& param);

// ParseScaleConvertParam then RunScaleConvert: 0 or -1 (never -6). A
// refusal leaves the destination as it was. Reentrant on different
// destinations.
int ScaleConvert(qvop_image_t src, qvop_image_t dst, const char* scale_mode, const char* csc_mode);

// The same with the working memory (temporary and resize tables) in the
// unit's scratch, kept between calls, so a repeated request allocates
// nothing. -1 also when the scratch cannot be had, before any destination
// byte is written. One thread per unit.
int RunScaleConvert(qvop_image_t src, qvop_image_t dst, const ScaleConvertParam& param,
                    AlgUtilsACCUnit& unit);
int ScaleConvert(qvop_image_t src, qvop_image_t dst, const char* scale_mode, const char* csc_mode,
                 AlgUtilsACCUnit& unit);

}  // namespace algutils
