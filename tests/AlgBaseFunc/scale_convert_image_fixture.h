// Images for the scale-and-convert driver tests: every colour space of the
// driver's layout table as an image (planes the image allocates, or planes
// handed to it where the image interface has no layout), regions, random
// contents, and plane snapshots to show what a call wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "algutils/ScaleConvert.h"
#include "algutils/SyncImage.h"
#include "container_fixture.h"
#include "qvop_image.h"
#include "qvop_matrix.h"
#include "scale_convert_fixture.h"

namespace scale_convert_test {

// One plane of an image as the test sees it.
struct PlaneView {
  uint8_t* data = nullptr;
  int step = 0;
  int rows = 0;
  int row_bytes = 0;
  uint8_t* Row(int r) const { return data + static_cast<ptrdiff_t>(r) * step; }
};

// The bytes of every plane, row by row without padding.
using Snapshot = std::vector<std::vector<uint8_t>>;

inline PlaneView View(qvop_image_t image, int i) {
  qvop_matrix_t m = QVOP_Image_GetMatrix(image, i);
  PlaneView view;
  if (m == nullptr) return view;
  QVOP_Matrix_ReadWrite(m);
  view.data = static_cast<uint8_t*>(QVOP_Matrix_Ptr(m, 0, 0));
  view.step = QVOP_Matrix_Step(m);
  view.rows = QVOP_Matrix_Rows(m);
  view.row_bytes = QVOP_Matrix_Cols(m) * QVOP_Matrix_ElementSize(m);
  return view;
}

inline int Planes(qvop_image_t image) { return QVOP_Image_MatrixNumber(image); }

inline void Randomize(qvop_image_t image, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < Planes(image); ++i) {
    const PlaneView v = View(image, i);
    for (int r = 0; r < v.rows; ++r)
      for (int x = 0; x < v.row_bytes; ++x) v.Row(r)[x] = static_cast<uint8_t>(byte(rng));
  }
}

inline void Fill(qvop_image_t image, uint8_t value) {
  for (int i = 0; i < Planes(image); ++i) {
    const PlaneView v = View(image, i);
    for (int r = 0; r < v.rows; ++r)
      for (int x = 0; x < v.row_bytes; ++x) v.Row(r)[x] = value;
  }
}

inline Snapshot Take(qvop_image_t image) {
  Snapshot planes;
  for (int i = 0; i < Planes(image); ++i) {
    const PlaneView v = View(image, i);
    std::vector<uint8_t> bytes;
    for (int r = 0; r < v.rows; ++r) bytes.insert(bytes.end(), v.Row(r), v.Row(r) + v.row_bytes);
    planes.push_back(bytes);
  }
  return planes;
}

class ScaleConvertImageTest : public container_test::ImageContainerTest {
 protected:
  // Plane shapes {rows, cols, channels} the image interface has no layout
  // for; the image takes them over.
  static std::vector<std::vector<int>> HandedPlanes(int code, int w, int h) {
    switch (code) {
      case QVOP_IVS_COLORSPACE_GBRP:
        return {{h, w, 1}, {h, w, 1}, {h, w, 1}};
      case QVOP_IVS_COLORSPACE_GBRAP:
        return {{h, w, 1}, {h, w, 1}, {h, w, 1}, {h, w, 1}};
      case QVOP_IVS_COLORSPACE_RGB555:
      case 108:
        return {{h, w, 2}};
      case QVOP_IVS_COLORSPACE_YUV9:
        return {{h, w, 1}, {h / 4, w / 4, 1}, {h / 4, w / 4, 1}};
      default:
        return {};
    }
  }

  qvop_image_t MakeImageOver(int code, int w, int h, const std::vector<std::vector<int>>& shapes) {
    std::vector<qvop_matrix_t> planes;
    for (const auto& shape : shapes) {
      qvop_matrix_t m = nullptr;
      EXPECT_EQ(
          QVOP_Matrix_Create(&m, shape[0], shape[1], 0,
                             QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_8U, shape[2]), nullptr, nullptr, 0),
          0);
      planes.push_back(m);
    }
    qvop_image_t image = nullptr;
    EXPECT_EQ(QVOP_Image_Create(&image, w, h, code, QVOP_MATRIX_8U, planes.data(),
                                static_cast<int>(planes.size()), 1),
              0)
        << code;
    return Keep(image);
  }

  // An image of `code`, w x h, whole-image region.
  qvop_image_t MakeImage(int code, int w, int h) {
    const auto shapes = HandedPlanes(code, w, h);
    if (!shapes.empty()) return MakeImageOver(code, w, h, shapes);
    qvop_image_t image = nullptr;
    EXPECT_EQ(QVOP_Image_Create(&image, w, h, code, QVOP_MATRIX_8U, nullptr, 0, 0), 0) << code;
    return Keep(image);
  }

  qvop_image_t MakeImage(int code, int w, int h, int x0, int y0, int x1, int y1) {
    qvop_image_t image = MakeImage(code, w, h);
    SetRegion(image, x0, y0, x1, y1);
    return image;
  }

  static void SetRegion(qvop_image_t image, int x0, int y0, int x1, int y1) {
    qvivs_rect_t rect{};
    rect.ul.x = x0;
    rect.ul.y = y0;
    rect.lr.x = x1;
    rect.lr.y = y1;
    ASSERT_EQ(QVOP_Image_SetROI(image, &rect), 0);
  }
};

}  // namespace scale_convert_test
