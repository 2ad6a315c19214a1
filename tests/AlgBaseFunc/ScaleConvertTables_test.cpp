// The layout, kernel and range tables of the scale-and-convert driver.
#include "algutils/ScaleConvertTables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "algutils/ScaleConvertKernels.h"

namespace scale_convert_tables_test {

using namespace algutils;

struct LayoutRow {
  int32_t code;
  int32_t planes;
  ColorSpacePlane plane[4];
  int32_t align_w, align_h;
};

// In table order.
const LayoutRow kLayouts[] = {
    {0, 3, {{1, 1, 1}, {2, 2, 1}, {2, 2, 1}, {0, 0, 0}}, 2, 2},
    {1, 1, {{1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1, 1},
    {2, 2, {{1, 1, 1}, {2, 2, 2}, {0, 0, 0}, {0, 0, 0}}, 2, 2},
    {3, 2, {{1, 1, 1}, {2, 2, 2}, {0, 0, 0}, {0, 0, 0}}, 2, 2},
    {111, 1, {{1, 1, 2}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1, 1},
    {112, 3, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}}, 1, 1},
    {113, 3, {{1, 1, 1}, {2, 1, 1}, {2, 1, 1}, {0, 0, 0}}, 2, 1},
    {114, 3, {{1, 1, 1}, {1, 2, 1}, {1, 2, 1}, {0, 0, 0}}, 1, 2},
    {115, 3, {{1, 1, 1}, {4, 1, 1}, {4, 1, 1}, {0, 0, 0}}, 4, 1},
    {118, 3, {{1, 1, 1}, {4, 4, 1}, {4, 4, 1}, {0, 0, 0}}, 4, 4},
    {119, 3, {{1, 1, 1}, {4, 2, 1}, {4, 2, 1}, {0, 0, 0}}, 4, 2},
    {4, 1, {{1, 1, 3}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1, 1},
    {5, 3, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}}, 1, 1},
    {6, 1, {{1, 1, 3}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1, 1},
    {7, 3, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}}, 1, 1},
    {102, 1, {{1, 1, 4}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1, 1},
    {104, 1, {{1, 1, 4}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1, 1},
    {101, 1, {{1, 1, 4}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1, 1},
    {103, 1, {{1, 1, 4}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1, 1},
    {107, 1, {{1, 1, 2}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1, 1},
    {108, 1, {{1, 1, 2}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 1, 1},
    {116, 3, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}}, 1, 1},
    {117, 4, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 1, 1},
};

TEST(ScaleConvertTables, LayoutRowsInOrder) {
  ASSERT_EQ(sizeof(kLayouts) / sizeof(kLayouts[0]), static_cast<size_t>(kColorSpaceLayoutCount));
  for (int i = 0; i < kColorSpaceLayoutCount; ++i) {
    const LayoutRow& want = kLayouts[i];
    const ColorSpaceLayout& got = ColorSpaceLayoutTable[i];
    SCOPED_TRACE("row " + std::to_string(i) + " code " + std::to_string(want.code));
    EXPECT_EQ(got.color_space, want.code);
    EXPECT_EQ(got.plane_count, want.planes);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(got.planes[p].width_divisor, want.plane[p].width_divisor) << p;
      EXPECT_EQ(got.planes[p].height_divisor, want.plane[p].height_divisor) << p;
      EXPECT_EQ(got.planes[p].bytes_per_pixel, want.plane[p].bytes_per_pixel) << p;
    }
    EXPECT_EQ(HorizontalAlignment(got), want.align_w);
    EXPECT_EQ(VerticalAlignment(got), want.align_h);
    EXPECT_EQ(FindColorSpaceLayout(want.code), &got);
  }
}

TEST(ScaleConvertTables, CodesOutsideTheTablesAreFoundNowhere) {
  for (int32_t code : {105, 106, 8, 100, 109, 110, 120, -1, 190}) {
    EXPECT_EQ(FindColorSpaceLayout(code), nullptr) << code;
    for (int32_t other : {0, 1, 4, 101, 102, 107, 111}) {
      for (int32_t mode = 0; mode < kCscModeCount; ++mode) {
        EXPECT_EQ(FindScaleConvertKernel(code, other, mode), nullptr) << code << "->" << other;
        EXPECT_EQ(FindScaleConvertKernel(other, code, mode), nullptr) << other << "->" << code;
      }
    }
  }
}

struct KernelRow {
  int32_t src, dst;
  ScaleConvertRowFunc slots[3];
};

// Every row with the kernel each slot must hold (null: empty).
const KernelRow kKernelRows[] = {
    {1, 0, {Cvt_Y_to_YUV420_default, Cvt_Y_to_YUV420_from_jpeg, Cvt_Y_to_YUV420_to_jpeg}},
    {111,
     0,
     {Cvt_YUYV_to_YUV420_default, Cvt_YUYV_to_YUV420_from_jpeg, Cvt_YUYV_to_YUV420_to_jpeg}},
    {112,
     0,
     {Cvt_YUV444_to_YUV420_default, Cvt_YUV444_to_YUV420_from_jpeg, Cvt_YUV444_to_YUV420_to_jpeg}},
    {113,
     0,
     {Cvt_YUV422_to_YUV420_default, Cvt_YUV422_to_YUV420_from_jpeg, Cvt_YUV422_to_YUV420_to_jpeg}},
    {114,
     0,
     {Cvt_YUV440_to_YUV420_default, Cvt_YUV440_to_YUV420_from_jpeg, Cvt_YUV440_to_YUV420_to_jpeg}},
    {115,
     0,
     {Cvt_YUV411_to_YUV420_default, Cvt_YUV411_to_YUV420_from_jpeg, Cvt_YUV411_to_YUV420_to_jpeg}},
    {118,
     0,
     {Cvt_YUV9_to_YUV420_default, Cvt_YUV9_to_YUV420_from_jpeg, Cvt_YUV9_to_YUV420_to_jpeg}},
    {119,
     0,
     {Cvt_YUV410_to_YUV420_default, Cvt_YUV410_to_YUV420_from_jpeg, Cvt_YUV410_to_YUV420_to_jpeg}},
    {1, 2, {Cvt_Y_to_YUV420SP_default, Cvt_Y_to_YUV420SP_from_jpeg, Cvt_Y_to_YUV420SP_to_jpeg}},
    {1, 3, {Cvt_Y_to_YUV420SP_default, Cvt_Y_to_YUV420SP_from_jpeg, Cvt_Y_to_YUV420SP_to_jpeg}},
    {0,
     2,
     {Cvt_YUV420_to_YUV420SP_default, Cvt_YUV420_to_YUV420SP_from_jpeg,
      Cvt_YUV420_to_YUV420SP_to_jpeg}},
    {0,
     3,
     {Cvt_YUV420_to_YUV420SP_VU_default, Cvt_YUV420_to_YUV420SP_VU_from_jpeg,
      Cvt_YUV420_to_YUV420SP_VU_to_jpeg}},
    {112,
     2,
     {Cvt_YUV444_to_YUV420SP_default, Cvt_YUV444_to_YUV420SP_from_jpeg,
      Cvt_YUV444_to_YUV420SP_to_jpeg}},
    {112,
     3,
     {Cvt_YUV444_to_YUV420SP_VU_default, Cvt_YUV444_to_YUV420SP_VU_from_jpeg,
      Cvt_YUV444_to_YUV420SP_VU_to_jpeg}},
    {113,
     2,
     {Cvt_YUV422_to_YUV420SP_default, Cvt_YUV422_to_YUV420SP_from_jpeg,
      Cvt_YUV422_to_YUV420SP_to_jpeg}},
    {113,
     3,
     {Cvt_YUV422_to_YUV420SP_VU_default, Cvt_YUV422_to_YUV420SP_VU_from_jpeg,
      Cvt_YUV422_to_YUV420SP_VU_to_jpeg}},
    {114,
     2,
     {Cvt_YUV440_to_YUV420SP_default, Cvt_YUV440_to_YUV420SP_from_jpeg,
      Cvt_YUV440_to_YUV420SP_to_jpeg}},
    {114,
     3,
     {Cvt_YUV440_to_YUV420SP_VU_default, Cvt_YUV440_to_YUV420SP_VU_from_jpeg,
      Cvt_YUV440_to_YUV420SP_VU_to_jpeg}},
    {115,
     2,
     {Cvt_YUV411_to_YUV420SP_default, Cvt_YUV411_to_YUV420SP_from_jpeg,
      Cvt_YUV411_to_YUV420SP_to_jpeg}},
    {115,
     3,
     {Cvt_YUV411_to_YUV420SP_VU_default, Cvt_YUV411_to_YUV420SP_VU_from_jpeg,
      Cvt_YUV411_to_YUV420SP_VU_to_jpeg}},
    {118,
     2,
     {Cvt_YUV9_to_YUV420SP_default, Cvt_YUV9_to_YUV420SP_from_jpeg, Cvt_YUV9_to_YUV420SP_to_jpeg}},
    {118,
     3,
     {Cvt_YUV9_to_YUV420SP_VU_default, Cvt_YUV9_to_YUV420SP_VU_from_jpeg,
      Cvt_YUV9_to_YUV420SP_VU_to_jpeg}},
    {119,
     2,
     {Cvt_YUV410_to_YUV420SP_default, Cvt_YUV410_to_YUV420SP_from_jpeg,
      Cvt_YUV410_to_YUV420SP_to_jpeg}},
    {119,
     3,
     {Cvt_YUV410_to_YUV420SP_VU_default, Cvt_YUV410_to_YUV420SP_VU_from_jpeg,
      Cvt_YUV410_to_YUV420SP_VU_to_jpeg}},
    {111,
     2,
     {Cvt_YUYV_to_YUV420SP_default, Cvt_YUYV_to_YUV420SP_from_jpeg, Cvt_YUYV_to_YUV420SP_to_jpeg}},
    {111,
     3,
     {Cvt_YUYV_to_YUV420SP_VU_default, Cvt_YUYV_to_YUV420SP_VU_from_jpeg,
      Cvt_YUYV_to_YUV420SP_VU_to_jpeg}},
    {111, 6, {nullptr, nullptr, Cvt_YUYV_to_BGR_to_jpeg}},
    {1, 111, {Cvt_Y_to_YUYV_default, Cvt_Y_to_YUYV_from_jpeg, Cvt_Y_to_YUYV_to_jpeg}},
    {4, 0, {Cvt_RGB_to_YUV420_default, nullptr, Cvt_RGB_to_YUV420_to_jpeg}},
    {6, 0, {Cvt_BGR_to_YUV420_default, nullptr, Cvt_BGR_to_YUV420_to_jpeg}},
    {102, 0, {Cvt_RGBA_to_YUV420_default, nullptr, Cvt_RGBA_to_YUV420_to_jpeg}},
    {104, 0, {Cvt_BGRA_to_YUV420_default, nullptr, Cvt_BGRA_to_YUV420_to_jpeg}},
    {4, 112, {Cvt_RGB_to_YUV444_default, nullptr, Cvt_RGB_to_YUV444_to_jpeg}},
    {6, 112, {Cvt_BGR_to_YUV444_default, nullptr, Cvt_BGR_to_YUV444_to_jpeg}},
    {102, 112, {Cvt_RGBA_to_YUV444_default, nullptr, Cvt_RGBA_to_YUV444_to_jpeg}},
    {104, 112, {Cvt_BGRA_to_YUV444_default, nullptr, Cvt_BGRA_to_YUV444_to_jpeg}},
    {101, 0, {Cvt_ARGB_to_YUV420_default, nullptr, Cvt_ARGB_to_YUV420_to_jpeg}},
    {103, 0, {Cvt_ABGR_to_YUV420_default, nullptr, Cvt_ABGR_to_YUV420_to_jpeg}},
    {117, 0, {Cvt_GBRAP_to_YUV420_default, nullptr, Cvt_GBRAP_to_YUV420_to_jpeg}},
    {116, 0, {Cvt_GBRP_to_YUV420_default, nullptr, Cvt_GBRP_to_YUV420_to_jpeg}},
    {4, 2, {Cvt_RGB_to_YUV420SP_default, nullptr, Cvt_RGB_to_YUV420SP_to_jpeg}},
    {4, 3, {Cvt_RGB_to_YUV420SP_VU_default, nullptr, Cvt_RGB_to_YUV420SP_VU_to_jpeg}},
    {6, 2, {Cvt_BGR_to_YUV420SP_default, nullptr, Cvt_BGR_to_YUV420SP_to_jpeg}},
    {6, 3, {Cvt_BGR_to_YUV420SP_VU_default, nullptr, Cvt_BGR_to_YUV420SP_VU_to_jpeg}},
    {102, 2, {Cvt_RGBA_to_YUV420SP_default, nullptr, Cvt_RGBA_to_YUV420SP_to_jpeg}},
    {102, 3, {Cvt_RGBA_to_YUV420SP_VU_default, nullptr, Cvt_RGBA_to_YUV420SP_VU_to_jpeg}},
    {104, 2, {Cvt_BGRA_to_YUV420SP_default, nullptr, Cvt_BGRA_to_YUV420SP_to_jpeg}},
    {104, 3, {Cvt_BGRA_to_YUV420SP_VU_default, nullptr, Cvt_BGRA_to_YUV420SP_VU_to_jpeg}},
    {101, 2, {Cvt_ARGB_to_YUV420SP_default, nullptr, Cvt_ARGB_to_YUV420SP_to_jpeg}},
    {101, 3, {Cvt_ARGB_to_YUV420SP_VU_default, nullptr, Cvt_ARGB_to_YUV420SP_VU_to_jpeg}},
    {103, 2, {Cvt_ABGR_to_YUV420SP_default, nullptr, Cvt_ABGR_to_YUV420SP_to_jpeg}},
    {103, 3, {Cvt_ABGR_to_YUV420SP_VU_default, nullptr, Cvt_ABGR_to_YUV420SP_VU_to_jpeg}},
    {116, 2, {Cvt_GBRP_to_YUV420SP_default, nullptr, Cvt_GBRP_to_YUV420SP_to_jpeg}},
    {116, 3, {Cvt_GBRP_to_YUV420SP_VU_default, nullptr, Cvt_GBRP_to_YUV420SP_VU_to_jpeg}},
    {117, 2, {Cvt_GBRAP_to_YUV420SP_default, nullptr, Cvt_GBRAP_to_YUV420SP_to_jpeg}},
    {117, 3, {Cvt_GBRAP_to_YUV420SP_VU_default, nullptr, Cvt_GBRAP_to_YUV420SP_VU_to_jpeg}},
    {4, 111, {Cvt_RGB_to_YUYV_default, nullptr, Cvt_RGB_to_YUYV_to_jpeg}},
    {6, 111, {Cvt_BGR_to_YUYV_default, nullptr, Cvt_BGR_to_YUYV_to_jpeg}},
    {102, 111, {Cvt_RGBA_to_YUYV_default, nullptr, Cvt_RGBA_to_YUYV_to_jpeg}},
    {104, 111, {Cvt_BGRA_to_YUYV_default, nullptr, Cvt_BGRA_to_YUYV_to_jpeg}},
    {101, 111, {Cvt_ARGB_to_YUYV_default, nullptr, Cvt_ARGB_to_YUYV_to_jpeg}},
    {103, 111, {Cvt_ABGR_to_YUYV_default, nullptr, Cvt_ABGR_to_YUYV_to_jpeg}},
    {4, 102, {Cvt_RGB_to_RGBA_default, nullptr, nullptr}},
    {4, 104, {Cvt_RGB_to_BGRA_default, nullptr, nullptr}},
    {4, 101, {Cvt_RGB_to_ARGB_default, nullptr, nullptr}},
    {4, 103, {Cvt_RGB_to_ABGR_default, nullptr, nullptr}},
    {6, 102, {Cvt_BGR_to_RGBA_default, nullptr, nullptr}},
    {6, 104, {Cvt_BGR_to_BGRA_default, nullptr, nullptr}},
    {6, 101, {Cvt_BGR_to_ARGB_default, nullptr, nullptr}},
    {6, 103, {Cvt_BGR_to_ABGR_default, nullptr, nullptr}},
    {101, 4, {Cvt_ARGB_to_RGB_default, nullptr, nullptr}},
    {101, 6, {Cvt_ARGB_to_BGR_default, nullptr, nullptr}},
    {103, 4, {Cvt_ABGR_to_RGB_default, nullptr, nullptr}},
    {103, 6, {Cvt_ABGR_to_BGR_default, nullptr, nullptr}},
    {102, 4, {Cvt_RGBA_to_RGB_default, nullptr, nullptr}},
    {102, 6, {Cvt_RGBA_to_BGR_default, nullptr, nullptr}},
    {104, 4, {Cvt_BGRA_to_RGB_default, nullptr, nullptr}},
    {104, 6, {Cvt_BGRA_to_BGR_default, nullptr, nullptr}},
    {101, 107, {Cvt_ARGB_to_RGB555_default, nullptr, nullptr}},
    {102, 107, {Cvt_RGBA_to_RGB555_default, nullptr, nullptr}},
    {107, 101, {Cvt_RGB555_to_ARGB_default, nullptr, nullptr}},
    {107, 102, {Cvt_RGB555_to_RGBA_default, nullptr, nullptr}},
    {107, 104, {Cvt_RGB555_to_BGRA_default, nullptr, nullptr}},
    {107, 103, {Cvt_RGB555_to_ABGR_default, nullptr, nullptr}},
};

TEST(ScaleConvertTables, KernelRowsWithTheirSlots) {
  ASSERT_EQ(sizeof(kKernelRows) / sizeof(kKernelRows[0]),
            static_cast<size_t>(kScaleConvertTableRows));
  for (int i = 0; i < kScaleConvertTableRows; ++i) {
    const KernelRow& want = kKernelRows[i];
    const ScaleConvertTableRow& got = ScaleConvertTable[i];
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(got.src_color_space, want.src);
    EXPECT_EQ(got.dst_color_space, want.dst);
    EXPECT_NE(want.src, want.dst);
    for (int mode = 0; mode < kCscModeCount; ++mode) {
      EXPECT_EQ(got.kernels[mode], want.slots[mode]) << "slot " << mode;
      // The lookup gives exactly the slot of the mode asked for: an empty
      // slot never borrows another mode's kernel.
      EXPECT_EQ(FindScaleConvertKernel(want.src, want.dst, mode), want.slots[mode])
          << "slot " << mode;
    }
    for (int mode : {-1, 3})
      EXPECT_EQ(FindScaleConvertKernel(want.src, want.dst, mode), nullptr) << mode;
    // Each pair appears once.
    for (int j = 0; j < i; ++j)
      EXPECT_FALSE(kKernelRows[j].src == want.src && kKernelRows[j].dst == want.dst) << j;
  }
  // Rows 8 and 9 share their kernels.
  for (int mode = 0; mode < kCscModeCount; ++mode)
    EXPECT_EQ(ScaleConvertTable[8].kernels[mode], ScaleConvertTable[9].kernels[mode]);
}

TEST(ScaleConvertTables, RangeTableByPlaneAndMode) {
  const YuvRangeRowFunc want[] = {CopyPlaneRow, YRowFromJpeg,  YRowToJpeg,
                                  CopyPlaneRow, UVRowFromJpeg, UVRowToJpeg};
  for (int i = 0; i < kYuvRangeTableSize; ++i) EXPECT_EQ(YuvRangeTable[i], want[i]) << i;
}

}  // namespace scale_convert_tables_test
