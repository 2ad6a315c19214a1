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

// ---- planar YUV to 4:2:0, values kept (luma copied, chroma box-averaged
// or repeated) -------------------------------------------------------------
ScaleConvertRowKernel Cvt_YUV444_to_YUV420_default;
ScaleConvertRowKernel Cvt_YUV422_to_YUV420_default;
ScaleConvertRowKernel Cvt_YUV440_to_YUV420_default;
ScaleConvertRowKernel Cvt_YUV411_to_YUV420_default;
ScaleConvertRowKernel Cvt_YUV9_to_YUV420_default;  // bands of 4 rows
ScaleConvertRowKernel Cvt_YUV410_to_YUV420_default;
ScaleConvertRowKernel Cvt_YUV420_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUV420_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_YUV444_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUV444_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_YUV422_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUV422_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_YUV440_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUV440_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_YUV411_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUV411_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_YUV9_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUV9_to_YUV420SP_VU_default;
ScaleConvertRowKernel Cvt_YUV410_to_YUV420SP_default;
ScaleConvertRowKernel Cvt_YUV410_to_YUV420SP_VU_default;

}  // namespace algutils
