// The layout, kernel and range tables of the scale-and-convert driver.
#include "algutils/ScaleConvertTables.h"

#include "algutils/ScaleConvertKernels.h"
#include "qvop_image.h"

namespace algutils {

// Plane entries {width divisor, height divisor, bytes per pixel}; entries
// left out beyond the plane count are zero.
const ColorSpaceLayout ColorSpaceLayoutTable[kColorSpaceLayoutCount] = {
    {QVOP_IVS_COLORSPACE_YUV420, 3, {{1, 1, 1}, {2, 2, 1}, {2, 2, 1}}},
    {QVOP_IVS_COLORSPACE_Y, 1, {{1, 1, 1}}},
    {QVOP_IVS_COLORSPACE_YUV420SP, 2, {{1, 1, 1}, {2, 2, 2}}},
    {QVOP_IVS_COLORSPACE_YUV420SP_VU, 2, {{1, 1, 1}, {2, 2, 2}}},
    {QVOP_IVS_COLORSPACE_YUYV, 1, {{1, 1, 2}}},
    {QVOP_IVS_COLORSPACE_YUV444, 3, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
    {QVOP_IVS_COLORSPACE_YUV422, 3, {{1, 1, 1}, {2, 1, 1}, {2, 1, 1}}},
    {QVOP_IVS_COLORSPACE_YUV440, 3, {{1, 1, 1}, {1, 2, 1}, {1, 2, 1}}},
    {QVOP_IVS_COLORSPACE_YUV411, 3, {{1, 1, 1}, {4, 1, 1}, {4, 1, 1}}},
    {QVOP_IVS_COLORSPACE_YUV9, 3, {{1, 1, 1}, {4, 4, 1}, {4, 4, 1}}},
    {QVOP_IVS_COLORSPACE_YUV410, 3, {{1, 1, 1}, {4, 2, 1}, {4, 2, 1}}},
    {QVOP_IVS_COLORSPACE_RGB, 1, {{1, 1, 3}}},
    {QVOP_IVS_COLORSPACE_RGBP, 3, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
    {QVOP_IVS_COLORSPACE_BGR, 1, {{1, 1, 3}}},
    {QVOP_IVS_COLORSPACE_BGRP, 3, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
    {QVOP_IVS_COLORSPACE_RGBA, 1, {{1, 1, 4}}},
    {QVOP_IVS_COLORSPACE_BGRA, 1, {{1, 1, 4}}},
    {QVOP_IVS_COLORSPACE_ARGB, 1, {{1, 1, 4}}},
    {QVOP_IVS_COLORSPACE_ABGR, 1, {{1, 1, 4}}},
    {QVOP_IVS_COLORSPACE_RGB555, 1, {{1, 1, 2}}},
    {108, 1, {{1, 1, 2}}},  // packed, 2 bytes per pixel, no word
    {QVOP_IVS_COLORSPACE_GBRP, 3, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
    {QVOP_IVS_COLORSPACE_GBRAP, 4, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
};

// Gives the number of columns that a block of pixels must span so that every plane gets whole
// samples: 1 for RGB, 2 for YUV420 and 4 for YUV411. The largest divisor is enough because the
// table uses only 1, 2 and 4, each of which divides the larger ones; a divisor of 3 next to 2
// would call for a common multiple instead.
int32_t HorizontalAlignment(const ColorSpaceLayout& layout) {
  // Starting at 1 keeps the result usable as a divisor even for a layout without planes.
  int32_t alignment = 1;
  // Only the first plane_count entries describe real planes, so the loop stops there and does not
  // rely on the zeros that follow.
  for (int32_t i = 0; i < layout.plane_count; ++i)
    if (layout.planes[i].width_divisor > alignment) alignment = layout.planes[i].width_divisor;
  return alignment;
}

// The same rule for rows, and it can differ from the horizontal one: YUV422 gives 2 across but 1
// down, YUV440 gives 1 across but 2 down, and YUV410 gives 4 across but 2 down. Both values are
// therefore needed to place a crop or to split an image.
int32_t VerticalAlignment(const ColorSpaceLayout& layout) {
  int32_t alignment = 1;
  for (int32_t i = 0; i < layout.plane_count; ++i)
    if (layout.planes[i].height_divisor > alignment) alignment = layout.planes[i].height_divisor;
  return alignment;
}

// The returned pointer refers to an entry of the constant table, so it stays valid for the whole
// run and must not be freed. The search compares codes one by one, because they are not
// consecutive and cannot serve as an index.
const ColorSpaceLayout* FindColorSpaceLayout(int32_t color_space) {
  // The loop variable has to be a reference: with a copy, the address returned would point to a
  // local object that is gone after the return.
  for (const ColorSpaceLayout& layout : ColorSpaceLayoutTable)
    if (layout.color_space == color_space) return &layout;
  // An unknown code ends here, so callers must test for null before using the layout. A layout
  // alone does not mean that a conversion exists: code 108 has one, yet no row of
  // ScaleConvertTable names it.
  return nullptr;
}

// Each row holds a source code, a destination code and one kernel per csc mode in the order
// default, from_jpeg, to_jpeg; that order is the meaning of csc_mode. A nullptr marks a mode the
// pair does not offer: rows 28 to 61 have no from_jpeg, rows 62 to 83 have only default, and row
// 26 has only to_jpeg. Rows 8 and 9 share their kernels, since neutral chroma is the same in
// either order. RGB to 4:2:0 kernels handle two rows per call, but RGB to YUYV, RGB to 4:4:4 and
// repack kernels handle one, so callers must advance accordingly.
const ScaleConvertTableRow ScaleConvertTable[kScaleConvertTableRows] = {
    /* 0 */ {1, 0, {Cvt_Y_to_YUV420_default, Cvt_Y_to_YUV420_from_jpeg, Cvt_Y_to_YUV420_to_jpeg}},
    /* 1 */
    {111,
     0,
     {Cvt_YUYV_to_YUV420_default, Cvt_YUYV_to_YUV420_from_jpeg, Cvt_YUYV_to_YUV420_to_jpeg}},
    /* 2 */
    {112,
     0,
     {Cvt_YUV444_to_YUV420_default, Cvt_YUV444_to_YUV420_from_jpeg, Cvt_YUV444_to_YUV420_to_jpeg}},
    /* 3 */
    {113,
     0,
     {Cvt_YUV422_to_YUV420_default, Cvt_YUV422_to_YUV420_from_jpeg, Cvt_YUV422_to_YUV420_to_jpeg}},
    /* 4 */
    {114,
     0,
     {Cvt_YUV440_to_YUV420_default, Cvt_YUV440_to_YUV420_from_jpeg, Cvt_YUV440_to_YUV420_to_jpeg}},
    /* 5 */
    {115,
     0,
     {Cvt_YUV411_to_YUV420_default, Cvt_YUV411_to_YUV420_from_jpeg, Cvt_YUV411_to_YUV420_to_jpeg}},
    /* 6 */
    {118,
     0,
     {Cvt_YUV9_to_YUV420_default, Cvt_YUV9_to_YUV420_from_jpeg, Cvt_YUV9_to_YUV420_to_jpeg}},
    /* 7 */
    {119,
     0,
     {Cvt_YUV410_to_YUV420_default, Cvt_YUV410_to_YUV420_from_jpeg, Cvt_YUV410_to_YUV420_to_jpeg}},
    /* 8 */
    {1, 2, {Cvt_Y_to_YUV420SP_default, Cvt_Y_to_YUV420SP_from_jpeg, Cvt_Y_to_YUV420SP_to_jpeg}},
    /* 9 */
    {1, 3, {Cvt_Y_to_YUV420SP_default, Cvt_Y_to_YUV420SP_from_jpeg, Cvt_Y_to_YUV420SP_to_jpeg}},
    /* 10 */
    {0,
     2,
     {Cvt_YUV420_to_YUV420SP_default, Cvt_YUV420_to_YUV420SP_from_jpeg,
      Cvt_YUV420_to_YUV420SP_to_jpeg}},
    /* 11 */
    {0,
     3,
     {Cvt_YUV420_to_YUV420SP_VU_default, Cvt_YUV420_to_YUV420SP_VU_from_jpeg,
      Cvt_YUV420_to_YUV420SP_VU_to_jpeg}},
    /* 12 */
    {112,
     2,
     {Cvt_YUV444_to_YUV420SP_default, Cvt_YUV444_to_YUV420SP_from_jpeg,
      Cvt_YUV444_to_YUV420SP_to_jpeg}},
    /* 13 */
    {112,
     3,
     {Cvt_YUV444_to_YUV420SP_VU_default, Cvt_YUV444_to_YUV420SP_VU_from_jpeg,
      Cvt_YUV444_to_YUV420SP_VU_to_jpeg}},
    /* 14 */
    {113,
     2,
     {Cvt_YUV422_to_YUV420SP_default, Cvt_YUV422_to_YUV420SP_from_jpeg,
      Cvt_YUV422_to_YUV420SP_to_jpeg}},
    /* 15 */
    {113,
     3,
     {Cvt_YUV422_to_YUV420SP_VU_default, Cvt_YUV422_to_YUV420SP_VU_from_jpeg,
      Cvt_YUV422_to_YUV420SP_VU_to_jpeg}},
    /* 16 */
    {114,
     2,
     {Cvt_YUV440_to_YUV420SP_default, Cvt_YUV440_to_YUV420SP_from_jpeg,
      Cvt_YUV440_to_YUV420SP_to_jpeg}},
    /* 17 */
    {114,
     3,
     {Cvt_YUV440_to_YUV420SP_VU_default, Cvt_YUV440_to_YUV420SP_VU_from_jpeg,
      Cvt_YUV440_to_YUV420SP_VU_to_jpeg}},
    /* 18 */
    {115,
     2,
     {Cvt_YUV411_to_YUV420SP_default, Cvt_YUV411_to_YUV420SP_from_jpeg,
      Cvt_YUV411_to_YUV420SP_to_jpeg}},
    /* 19 */
    {115,
     3,
     {Cvt_YUV411_to_YUV420SP_VU_default, Cvt_YUV411_to_YUV420SP_VU_from_jpeg,
      Cvt_YUV411_to_YUV420SP_VU_to_jpeg}},
    /* 20 */
    {118,
     2,
     {Cvt_YUV9_to_YUV420SP_default, Cvt_YUV9_to_YUV420SP_from_jpeg, Cvt_YUV9_to_YUV420SP_to_jpeg}},
    /* 21 */
    {118,
     3,
     {Cvt_YUV9_to_YUV420SP_VU_default, Cvt_YUV9_to_YUV420SP_VU_from_jpeg,
      Cvt_YUV9_to_YUV420SP_VU_to_jpeg}},
    /* 22 */
    {119,
     2,
     {Cvt_YUV410_to_YUV420SP_default, Cvt_YUV410_to_YUV420SP_from_jpeg,
      Cvt_YUV410_to_YUV420SP_to_jpeg}},
    /* 23 */
    {119,
     3,
     {Cvt_YUV410_to_YUV420SP_VU_default, Cvt_YUV410_to_YUV420SP_VU_from_jpeg,
      Cvt_YUV410_to_YUV420SP_VU_to_jpeg}},
    /* 24 */
    {111,
     2,
     {Cvt_YUYV_to_YUV420SP_default, Cvt_YUYV_to_YUV420SP_from_jpeg, Cvt_YUYV_to_YUV420SP_to_jpeg}},
    /* 25 */
    {111,
     3,
     {Cvt_YUYV_to_YUV420SP_VU_default, Cvt_YUYV_to_YUV420SP_VU_from_jpeg,
      Cvt_YUYV_to_YUV420SP_VU_to_jpeg}},
    /* 26 */ {111, 6, {nullptr, nullptr, Cvt_YUYV_to_BGR_to_jpeg}},
    /* 27 */ {1, 111, {Cvt_Y_to_YUYV_default, Cvt_Y_to_YUYV_from_jpeg, Cvt_Y_to_YUYV_to_jpeg}},
    /* 28 */ {4, 0, {Cvt_RGB_to_YUV420_default, nullptr, Cvt_RGB_to_YUV420_to_jpeg}},
    /* 29 */ {6, 0, {Cvt_BGR_to_YUV420_default, nullptr, Cvt_BGR_to_YUV420_to_jpeg}},
    /* 30 */ {102, 0, {Cvt_RGBA_to_YUV420_default, nullptr, Cvt_RGBA_to_YUV420_to_jpeg}},
    /* 31 */ {104, 0, {Cvt_BGRA_to_YUV420_default, nullptr, Cvt_BGRA_to_YUV420_to_jpeg}},
    /* 32 */ {4, 112, {Cvt_RGB_to_YUV444_default, nullptr, Cvt_RGB_to_YUV444_to_jpeg}},
    /* 33 */ {6, 112, {Cvt_BGR_to_YUV444_default, nullptr, Cvt_BGR_to_YUV444_to_jpeg}},
    /* 34 */ {102, 112, {Cvt_RGBA_to_YUV444_default, nullptr, Cvt_RGBA_to_YUV444_to_jpeg}},
    /* 35 */ {104, 112, {Cvt_BGRA_to_YUV444_default, nullptr, Cvt_BGRA_to_YUV444_to_jpeg}},
    /* 36 */ {101, 0, {Cvt_ARGB_to_YUV420_default, nullptr, Cvt_ARGB_to_YUV420_to_jpeg}},
    /* 37 */ {103, 0, {Cvt_ABGR_to_YUV420_default, nullptr, Cvt_ABGR_to_YUV420_to_jpeg}},
    /* 38 */ {117, 0, {Cvt_GBRAP_to_YUV420_default, nullptr, Cvt_GBRAP_to_YUV420_to_jpeg}},
    /* 39 */ {116, 0, {Cvt_GBRP_to_YUV420_default, nullptr, Cvt_GBRP_to_YUV420_to_jpeg}},
    /* 40 */ {4, 2, {Cvt_RGB_to_YUV420SP_default, nullptr, Cvt_RGB_to_YUV420SP_to_jpeg}},
    /* 41 */ {4, 3, {Cvt_RGB_to_YUV420SP_VU_default, nullptr, Cvt_RGB_to_YUV420SP_VU_to_jpeg}},
    /* 42 */ {6, 2, {Cvt_BGR_to_YUV420SP_default, nullptr, Cvt_BGR_to_YUV420SP_to_jpeg}},
    /* 43 */ {6, 3, {Cvt_BGR_to_YUV420SP_VU_default, nullptr, Cvt_BGR_to_YUV420SP_VU_to_jpeg}},
    /* 44 */ {102, 2, {Cvt_RGBA_to_YUV420SP_default, nullptr, Cvt_RGBA_to_YUV420SP_to_jpeg}},
    /* 45 */ {102, 3, {Cvt_RGBA_to_YUV420SP_VU_default, nullptr, Cvt_RGBA_to_YUV420SP_VU_to_jpeg}},
    /* 46 */ {104, 2, {Cvt_BGRA_to_YUV420SP_default, nullptr, Cvt_BGRA_to_YUV420SP_to_jpeg}},
    /* 47 */ {104, 3, {Cvt_BGRA_to_YUV420SP_VU_default, nullptr, Cvt_BGRA_to_YUV420SP_VU_to_jpeg}},
    /* 48 */ {101, 2, {Cvt_ARGB_to_YUV420SP_default, nullptr, Cvt_ARGB_to_YUV420SP_to_jpeg}},
    /* 49 */ {101, 3, {Cvt_ARGB_to_YUV420SP_VU_default, nullptr, Cvt_ARGB_to_YUV420SP_VU_to_jpeg}},
    /* 50 */ {103, 2, {Cvt_ABGR_to_YUV420SP_default, nullptr, Cvt_ABGR_to_YUV420SP_to_jpeg}},
    /* 51 */ {103, 3, {Cvt_ABGR_to_YUV420SP_VU_default, nullptr, Cvt_ABGR_to_YUV420SP_VU_to_jpeg}},
    /* 52 */ {116, 2, {Cvt_GBRP_to_YUV420SP_default, nullptr, Cvt_GBRP_to_YUV420SP_to_jpeg}},
    /* 53 */ {116, 3, {Cvt_GBRP_to_YUV420SP_VU_default, nullptr, Cvt_GBRP_to_YUV420SP_VU_to_jpeg}},
    /* 54 */ {117, 2, {Cvt_GBRAP_to_YUV420SP_default, nullptr, Cvt_GBRAP_to_YUV420SP_to_jpeg}},
    /* 55 */
    {117, 3, {Cvt_GBRAP_to_YUV420SP_VU_default, nullptr, Cvt_GBRAP_to_YUV420SP_VU_to_jpeg}},
    /* 56 */ {4, 111, {Cvt_RGB_to_YUYV_default, nullptr, Cvt_RGB_to_YUYV_to_jpeg}},
    /* 57 */ {6, 111, {Cvt_BGR_to_YUYV_default, nullptr, Cvt_BGR_to_YUYV_to_jpeg}},
    /* 58 */ {102, 111, {Cvt_RGBA_to_YUYV_default, nullptr, Cvt_RGBA_to_YUYV_to_jpeg}},
    /* 59 */ {104, 111, {Cvt_BGRA_to_YUYV_default, nullptr, Cvt_BGRA_to_YUYV_to_jpeg}},
    /* 60 */ {101, 111, {Cvt_ARGB_to_YUYV_default, nullptr, Cvt_ARGB_to_YUYV_to_jpeg}},
    /* 61 */ {103, 111, {Cvt_ABGR_to_YUYV_default, nullptr, Cvt_ABGR_to_YUYV_to_jpeg}},
    /* 62 */ {4, 102, {Cvt_RGB_to_RGBA_default, nullptr, nullptr}},
    /* 63 */ {4, 104, {Cvt_RGB_to_BGRA_default, nullptr, nullptr}},
    /* 64 */ {4, 101, {Cvt_RGB_to_ARGB_default, nullptr, nullptr}},
    /* 65 */ {4, 103, {Cvt_RGB_to_ABGR_default, nullptr, nullptr}},
    /* 66 */ {6, 102, {Cvt_BGR_to_RGBA_default, nullptr, nullptr}},
    /* 67 */ {6, 104, {Cvt_BGR_to_BGRA_default, nullptr, nullptr}},
    /* 68 */ {6, 101, {Cvt_BGR_to_ARGB_default, nullptr, nullptr}},
    /* 69 */ {6, 103, {Cvt_BGR_to_ABGR_default, nullptr, nullptr}},
    /* 70 */ {101, 4, {Cvt_ARGB_to_RGB_default, nullptr, nullptr}},
    /* 71 */ {101, 6, {Cvt_ARGB_to_BGR_default, nullptr, nullptr}},
    /* 72 */ {103, 4, {Cvt_ABGR_to_RGB_default, nullptr, nullptr}},
    /* 73 */ {103, 6, {Cvt_ABGR_to_BGR_default, nullptr, nullptr}},
    /* 74 */ {102, 4, {Cvt_RGBA_to_RGB_default, nullptr, nullptr}},
    /* 75 */ {102, 6, {Cvt_RGBA_to_BGR_default, nullptr, nullptr}},
    /* 76 */ {104, 4, {Cvt_BGRA_to_RGB_default, nullptr, nullptr}},
    /* 77 */ {104, 6, {Cvt_BGRA_to_BGR_default, nullptr, nullptr}},
    /* 78 */ {101, 107, {Cvt_ARGB_to_RGB555_default, nullptr, nullptr}},
    /* 79 */ {102, 107, {Cvt_RGBA_to_RGB555_default, nullptr, nullptr}},
    /* 80 */ {107, 101, {Cvt_RGB555_to_ARGB_default, nullptr, nullptr}},
    /* 81 */ {107, 102, {Cvt_RGB555_to_RGBA_default, nullptr, nullptr}},
    /* 82 */ {107, 104, {Cvt_RGB555_to_BGRA_default, nullptr, nullptr}},
    /* 83 */ {107, 103, {Cvt_RGB555_to_ABGR_default, nullptr, nullptr}},
};

// Looks up the pair first and then picks the mode's column. Codes 4 and 102 with mode 0 reach row
// 62 and return Cvt_RGB_to_RGBA_default; the same pair with mode 2 returns null. Null thus covers
// three cases, a mode out of range, a pair without a row and a pair without that mode, and the
// caller has to test for it before calling through the pointer.
ScaleConvertRowFunc FindScaleConvertKernel(int32_t src_color_space, int32_t dst_color_space,
                                           int32_t csc_mode) {
  // The mode indexes row.kernels directly below, so both ends are checked first; being signed, it
  // could also be negative.
  if (csc_mode < 0 || csc_mode >= kCscModeCount) return nullptr;
  // The first row that matches both codes decides, even when its entry is null: codes 111 and 6
  // with mode 0 stop at row 26 and return nullptr. Each pair must therefore have a single row
  // holding all its modes, since a second row for it would never be reached.
  for (const ScaleConvertTableRow& row : ScaleConvertTable)
    if (row.src_color_space == src_color_space && row.dst_color_space == dst_color_space)
      return row.kernels[csc_mode];
  // No route through a third colour space is tried, and direction matters: codes 4 and 0 have a
  // row, while 0 and 4 do not. Equal source and destination codes also end here, as no row
  // converts a colour space to itself.
  return nullptr;
}

// Three luma functions come first, then three chroma ones, each group in the mode order of
// ScaleConvertTable, so the entry for a mode is at mode for luma and at 3 + mode for chroma;
// from_jpeg chroma, for instance, is entry 4. CopyPlaneRow appears in both groups to keep that
// arithmetic free of special cases. Unlike the kernels, these functions take a single row and a
// count of bytes, so an interleaved chroma row needs both bytes of each pair counted.
const YuvRangeRowFunc YuvRangeTable[kYuvRangeTableSize] = {
    CopyPlaneRow, YRowFromJpeg, YRowToJpeg, CopyPlaneRow, UVRowFromJpeg, UVRowToJpeg,
};

}  // namespace algutils
