// What the network-input preparation tests share: parameter and control
// records, and test-drawn pictures over a fixture's images.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "qvivs_alg_utils_ops_cnn_pre.h"
#include "qvop_image.h"
#include "qvop_matrix.h"

namespace cnnpre_test {

inline CNNPreProcessParam PreParam(int32_t dest_data_type) {
  CNNPreProcessParam p;
  memset(&p, 0, sizeof(p));
  p.size = sizeof(p);
  p.dest_data_type = dest_data_type;
  return p;
}

inline qvivs_image_ext_param_t Csc(int32_t mode, int32_t fixed, uint32_t fill,
                                   int32_t cvt_first = 0) {
  qvivs_image_ext_param_t r;
  memset(&r, 0, sizeof(r));
  r.size = sizeof(r);
  r.csc_mode = mode;
  r.is_fixed_scale = fixed;
  r.fill_color = fill;
  r.is_cvt_first = cvt_first;
  return r;
}

// A control record whose src_alignment (-7) shows whether it was written.
inline qvivs_alg_utils_cnnpre_param_tag Ctrl(int32_t dst_cs) {
  qvivs_alg_utils_cnnpre_param_tag c;
  memset(&c, 0, sizeof(c));
  c.dst_cs = dst_cs;
  c.src_alignment = -7;
  return c;
}

// `Base` provides Image(width, height, colour space).
template <class Base>
class CnnPreFixture : public Base {
 public:
  // An image whose plane p, row r, byte b holds value(p, r, b).
  void* Picture(int w, int h, int cs, const std::function<uint8_t(int, int, int)>& value,
                int num_matrix = 0) {
    void* image = nullptr;
    if (num_matrix > 0) {
      EXPECT_EQ(QVOP_Image_Create(&image, w, h, cs, QVOP_MATRIX_8U, nullptr, num_matrix, 0), 0);
      if (image != nullptr) this->images_.push_back(image);
    } else {
      image = this->Image(w, h, cs);
    }
    for (int p = 0; p < QVOP_Image_MatrixNumber(image); ++p) {
      void* m = QVOP_Image_GetMatrix(image, p);
      QVOP_Matrix_Write(m);
      const int row_bytes = QVOP_Matrix_Cols(m) * QVOP_Matrix_ElementSize(m);
      for (int r = 0; r < QVOP_Matrix_Rows(m); ++r) {
        uint8_t* row = static_cast<uint8_t*>(QVOP_Matrix_Ptr(m, r, 0));
        for (int b = 0; b < row_bytes; ++b) row[b] = value(p, r, b);
      }
    }
    return image;
  }
  void* Solid(int w, int h, int cs, std::vector<uint8_t> per_plane) {
    return Picture(w, h, cs, [=](int p, int, int b) {
      // Interleaved chroma of a 4:2:0 picture: U, V pairs.
      if (per_plane.size() == 4 && p == 1) return per_plane[1 + (b & 1)];
      return per_plane[static_cast<size_t>(p)];
    });
  }
};

}  // namespace cnnpre_test
