// The row kernels of ScaleConvertTable and the YUV range row functions.
// Kernel names: Cvt_<source>_to_<destination>_<csc mode>. Every kernel has
// the contract of ScaleConvertRowKernel (ScaleConvertTables.h); all are pure
// functions of the bytes they read and may run on any thread.
#pragma once

#include <stdint.h>

#include "algutils/ScaleConvertTables.h"

namespace algutils {

// ---- YUV range row functions --------------------------------------------
// Full range is 0..255; video range is 16..235 for luma and 16..240 for
// chroma. Both directions are a slope and the offset 16, chroma included.
void CopyPlaneRow(uint8_t* dst, const uint8_t* src, int32_t count);
void YRowFromJpeg(uint8_t* dst, const uint8_t* src, int32_t count);   // (x*14071+270336)>>14
void YRowToJpeg(uint8_t* dst, const uint8_t* src, int32_t count);     // clamped to 16..235 first
void UVRowFromJpeg(uint8_t* dst, const uint8_t* src, int32_t count);  // (x*1799+33792)>>11
void UVRowToJpeg(uint8_t* dst, const uint8_t* src, int32_t count);    // clamped to 16..240 first

// ---- luma only to 4:2:0 with neutral chroma (bands of 2 rows) -----------
ScaleConvertRowKernel Cvt_Y_to_YUV420_default;
ScaleConvertRowKernel Cvt_Y_to_YUV420_from_jpeg;
ScaleConvertRowKernel Cvt_Y_to_YUV420_to_jpeg;
// Serves YUV420SP and YUV420SP_VU alike: neutral chroma has no order.
ScaleConvertRowKernel Cvt_Y_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_Y_to_YUV420SP_from_jpeg;
ScaleConvertRowKernel Cvt_Y_to_YUV420SP_to_jpeg;

// ---- planar YUV to 4:2:0: "default" keeps the values (luma copied, chroma
// box-averaged or repeated), "from_jpeg" and "to_jpeg" also change the range.
// Bands of 2 rows (4 for YUV9 sources).
ScaleConvertRowKernel Cvt_YUV444_to_YUV420_default;
ScaleConvertRowKernel Cvt_YUV444_to_YUV420_from_jpeg;
ScaleConvertRowKernel Cvt_YUV444_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_YUV422_to_YUV420_default;
ScaleConvertRowKernel Cvt_YUV422_to_YUV420_from_jpeg;
ScaleConvertRowKernel Cvt_YUV422_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_YUV440_to_YUV420_default;
ScaleConvertRowKernel Cvt_YUV440_to_YUV420_from_jpeg;
ScaleConvertRowKernel Cvt_YUV440_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_YUV411_to_YUV420_default;
ScaleConvertRowKernel Cvt_YUV411_to_YUV420_from_jpeg;
ScaleConvertRowKernel Cvt_YUV411_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_YUV9_to_YUV420_default;
ScaleConvertRowKernel Cvt_YUV9_to_YUV420_from_jpeg;
ScaleConvertRowKernel Cvt_YUV9_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_YUV410_to_YUV420_default;
ScaleConvertRowKernel Cvt_YUV410_to_YUV420_from_jpeg;
ScaleConvertRowKernel Cvt_YUV410_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_YUV420_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUV420_to_YUV420SP_from_jpeg;
ScaleConvertRowKernel Cvt_YUV420_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_YUV420_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_YUV420_to_YUV420SP_VU_from_jpeg;
ScaleConvertRowKernel Cvt_YUV420_to_YUV420SP_VU_to_jpeg;
ScaleConvertRowKernel Cvt_YUV444_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUV444_to_YUV420SP_from_jpeg;
ScaleConvertRowKernel Cvt_YUV444_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_YUV444_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_YUV444_to_YUV420SP_VU_from_jpeg;
ScaleConvertRowKernel Cvt_YUV444_to_YUV420SP_VU_to_jpeg;
ScaleConvertRowKernel Cvt_YUV422_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUV422_to_YUV420SP_from_jpeg;
ScaleConvertRowKernel Cvt_YUV422_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_YUV422_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_YUV422_to_YUV420SP_VU_from_jpeg;
ScaleConvertRowKernel Cvt_YUV422_to_YUV420SP_VU_to_jpeg;
ScaleConvertRowKernel Cvt_YUV440_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUV440_to_YUV420SP_from_jpeg;
ScaleConvertRowKernel Cvt_YUV440_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_YUV440_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_YUV440_to_YUV420SP_VU_from_jpeg;
ScaleConvertRowKernel Cvt_YUV440_to_YUV420SP_VU_to_jpeg;
ScaleConvertRowKernel Cvt_YUV411_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUV411_to_YUV420SP_from_jpeg;
ScaleConvertRowKernel Cvt_YUV411_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_YUV411_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_YUV411_to_YUV420SP_VU_from_jpeg;
ScaleConvertRowKernel Cvt_YUV411_to_YUV420SP_VU_to_jpeg;
ScaleConvertRowKernel Cvt_YUV9_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUV9_to_YUV420SP_from_jpeg;
ScaleConvertRowKernel Cvt_YUV9_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_YUV9_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_YUV9_to_YUV420SP_VU_from_jpeg;
ScaleConvertRowKernel Cvt_YUV9_to_YUV420SP_VU_to_jpeg;
ScaleConvertRowKernel Cvt_YUV410_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUV410_to_YUV420SP_from_jpeg;
ScaleConvertRowKernel Cvt_YUV410_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_YUV410_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_YUV410_to_YUV420SP_VU_from_jpeg;
ScaleConvertRowKernel Cvt_YUV410_to_YUV420SP_VU_to_jpeg;

// ---- packed YUYV to 4:2:0 (bands of 2 rows; both rows feed the chroma),
// YUYV to BGR from video range ("to_jpeg" only), luma to YUYV (one row).
ScaleConvertRowKernel Cvt_YUYV_to_YUV420_default;
ScaleConvertRowKernel Cvt_YUYV_to_YUV420_from_jpeg;
ScaleConvertRowKernel Cvt_YUYV_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_YUYV_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUYV_to_YUV420SP_from_jpeg;
ScaleConvertRowKernel Cvt_YUYV_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_YUYV_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_YUYV_to_YUV420SP_VU_from_jpeg;
ScaleConvertRowKernel Cvt_YUYV_to_YUV420SP_VU_to_jpeg;
ScaleConvertRowKernel Cvt_YUYV_to_BGR_to_jpeg;
ScaleConvertRowKernel Cvt_Y_to_YUYV_default;
ScaleConvertRowKernel Cvt_Y_to_YUYV_from_jpeg;
ScaleConvertRowKernel Cvt_Y_to_YUYV_to_jpeg;

// ---- RGB family to YUV: "default" BT.601 video range, "to_jpeg" full range.
// 4:2:0 destinations: bands of 2 rows, chroma from each 2 x 2 block.
ScaleConvertRowKernel Cvt_RGB_to_YUV420_default;
ScaleConvertRowKernel Cvt_RGB_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_BGR_to_YUV420_default;
ScaleConvertRowKernel Cvt_BGR_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_RGBA_to_YUV420_default;
ScaleConvertRowKernel Cvt_RGBA_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_BGRA_to_YUV420_default;
ScaleConvertRowKernel Cvt_BGRA_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_ARGB_to_YUV420_default;
ScaleConvertRowKernel Cvt_ARGB_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_ABGR_to_YUV420_default;
ScaleConvertRowKernel Cvt_ABGR_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_GBRP_to_YUV420_default;
ScaleConvertRowKernel Cvt_GBRP_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_GBRAP_to_YUV420_default;
ScaleConvertRowKernel Cvt_GBRAP_to_YUV420_to_jpeg;
ScaleConvertRowKernel Cvt_RGB_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_RGB_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_BGR_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_BGR_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_RGBA_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_RGBA_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_BGRA_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_BGRA_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_ARGB_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_ARGB_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_ABGR_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_ABGR_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_GBRP_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_GBRP_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_GBRAP_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_GBRAP_to_YUV420SP_to_jpeg;
ScaleConvertRowKernel Cvt_RGB_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_RGB_to_YUV420SP_VU_to_jpeg;
ScaleConvertRowKernel Cvt_BGR_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_BGR_to_YUV420SP_VU_to_jpeg;
ScaleConvertRowKernel Cvt_RGBA_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_RGBA_to_YUV420SP_VU_to_jpeg;
ScaleConvertRowKernel Cvt_BGRA_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_BGRA_to_YUV420SP_VU_to_jpeg;
ScaleConvertRowKernel Cvt_ARGB_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_ARGB_to_YUV420SP_VU_to_jpeg;
ScaleConvertRowKernel Cvt_ABGR_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_ABGR_to_YUV420SP_VU_to_jpeg;
ScaleConvertRowKernel Cvt_GBRP_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_GBRP_to_YUV420SP_VU_to_jpeg;
ScaleConvertRowKernel Cvt_GBRAP_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_GBRAP_to_YUV420SP_VU_to_jpeg;
// YUV 4:4:4 (chroma per pixel) and YUYV (chroma per pair): one row per call.
ScaleConvertRowKernel Cvt_RGB_to_YUV444_default;
ScaleConvertRowKernel Cvt_RGB_to_YUV444_to_jpeg;
ScaleConvertRowKernel Cvt_BGR_to_YUV444_default;
ScaleConvertRowKernel Cvt_BGR_to_YUV444_to_jpeg;
ScaleConvertRowKernel Cvt_RGBA_to_YUV444_default;
ScaleConvertRowKernel Cvt_RGBA_to_YUV444_to_jpeg;
ScaleConvertRowKernel Cvt_BGRA_to_YUV444_default;
ScaleConvertRowKernel Cvt_BGRA_to_YUV444_to_jpeg;
ScaleConvertRowKernel Cvt_RGB_to_YUYV_default;
ScaleConvertRowKernel Cvt_RGB_to_YUYV_to_jpeg;
ScaleConvertRowKernel Cvt_BGR_to_YUYV_default;
ScaleConvertRowKernel Cvt_BGR_to_YUYV_to_jpeg;
ScaleConvertRowKernel Cvt_RGBA_to_YUYV_default;
ScaleConvertRowKernel Cvt_RGBA_to_YUYV_to_jpeg;
ScaleConvertRowKernel Cvt_BGRA_to_YUYV_default;
ScaleConvertRowKernel Cvt_BGRA_to_YUYV_to_jpeg;
ScaleConvertRowKernel Cvt_ARGB_to_YUYV_default;
ScaleConvertRowKernel Cvt_ARGB_to_YUYV_to_jpeg;
ScaleConvertRowKernel Cvt_ABGR_to_YUYV_default;
ScaleConvertRowKernel Cvt_ABGR_to_YUYV_to_jpeg;

// ---- packed RGB repacking, one row per call: alpha 255 where the source
// has none; RGB555 keeps the top five bits of each colour and the top bit
// of alpha, and expands a field f to (f << 3) | (f >> 2).
ScaleConvertRowKernel Cvt_RGB_to_RGBA_default;
ScaleConvertRowKernel Cvt_RGB_to_BGRA_default;
ScaleConvertRowKernel Cvt_RGB_to_ARGB_default;
ScaleConvertRowKernel Cvt_RGB_to_ABGR_default;
ScaleConvertRowKernel Cvt_BGR_to_RGBA_default;
ScaleConvertRowKernel Cvt_BGR_to_BGRA_default;
ScaleConvertRowKernel Cvt_BGR_to_ARGB_default;
ScaleConvertRowKernel Cvt_BGR_to_ABGR_default;
ScaleConvertRowKernel Cvt_ARGB_to_RGB_default;
ScaleConvertRowKernel Cvt_ARGB_to_BGR_default;
ScaleConvertRowKernel Cvt_ABGR_to_RGB_default;
ScaleConvertRowKernel Cvt_ABGR_to_BGR_default;
ScaleConvertRowKernel Cvt_RGBA_to_RGB_default;
ScaleConvertRowKernel Cvt_RGBA_to_BGR_default;
ScaleConvertRowKernel Cvt_BGRA_to_RGB_default;
ScaleConvertRowKernel Cvt_BGRA_to_BGR_default;
ScaleConvertRowKernel Cvt_ARGB_to_RGB555_default;
ScaleConvertRowKernel Cvt_RGBA_to_RGB555_default;
ScaleConvertRowKernel Cvt_RGB555_to_ARGB_default;
ScaleConvertRowKernel Cvt_RGB555_to_RGBA_default;
ScaleConvertRowKernel Cvt_RGB555_to_BGRA_default;
ScaleConvertRowKernel Cvt_RGB555_to_ABGR_default;

}  // namespace algutils
