// The NEON unit's resizing: every plane byte against a scalar oracle of
// the coordinate maps and the 24-bit rounding, at every width around the
// vector steps; pictures of every layout with regions against the plain
// unit; the size rules and their messages; matrices of 2 to 4 dimensions
// and the cases handed to the plain unit.
#include "algutils/Resize_arm.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include "algutils/AlgUtilsACCUnit_C.h"
#include "arm_fixture.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvivs_pic_img.h"
#include "qvop_image.h"
#include "qvivs_sdk_utils_mem.h"

namespace resize_arm_test {

using arm_test::Seeded;

// ---- Oracle -----------------------------------------------------------------

std::vector<float> OracleMap(int from, int to) {
  std::vector<float> map(static_cast<size_t>(to));
  const float scale = static_cast<float>(from) / static_cast<float>(to);
  // Pixel centres are lined up: column i has its centre at i + 0.5, is scaled, then shifted back
  // by half. Going from 4 to 2 gives 0.5 and 2.5; going from 4 to 16 starts at -0.375, so callers
  // must clamp both ends. The fma rounds once, and a separate multiply and add could differ in the
  // last bit and so in a weight.
  for (int i = 0; i < to; ++i) map[i] = std::fma(scale, static_cast<float>(i) + 0.5f, -0.5f);
  return map;
}

// Left (upper) index and 12-bit weight of the other one.
void OracleTap(float g, int size, int* index, uint32_t* weight) {
  // Needs size >= 2, since the pixel at index + 1 is read even when its weight is 0. At the far
  // end the index stops at size - 2 and the full weight goes to the neighbour, which gives the
  // last pixel without reading past it. For g = 2.5 and size 4 the result is index 2 and weight
  // 2048.
  if (g <= 0) {
    *index = 0;
    *weight = 0;
  } else if (g >= size - 1) {
    *index = size - 2;
    *weight = 4096;
  } else {
    *index = static_cast<int>(g);
    *weight = static_cast<uint32_t>(std::fma(g - static_cast<float>(*index), 4096.0f, 0.5f));
  }
}

// Halves round up: 0.5 picks pixel 1 and 2.5 picks pixel 3. Unlike OracleTap this works for a size
// of 1, where both clamps give 0.
int OracleNearest(float g, int size) {
  if (g <= 0) return 0;
  if (g >= size - 1) return size - 1;
  return static_cast<int>(g + 0.5f);
}

void Oracle(const uint8_t* src, int sstep, int sw, int sh, uint8_t* dst, int dstep, int dw, int dh,
            int c, int mode) {
  // Steps are in bytes and sizes in pixels of c interleaved bytes. Bytes between the end of a row
  // and dstep are never written, so callers can compare padding as well.
  const std::vector<float> xm = OracleMap(sw, dw), ym = OracleMap(sh, dh);
  for (int j = 0; j < dh; ++j) {
    for (int i = 0; i < dw; ++i) {
      for (int k = 0; k < c; ++k) {
        uint8_t& out = dst[j * dstep + i * c + k];
        // Mode 1 is nearest; whatever else is passed falls through to bilinear, so callers pass
        // just 0 or 1 here.
        if (mode == 1) {
          out = src[OracleNearest(ym[j], sh) * sstep + OracleNearest(xm[i], sw) * c + k];
          continue;
        }
        int x, y;
        uint32_t wx, wy;
        OracleTap(xm[i], sw, &x, &wx);
        OracleTap(ym[j], sh, &y, &wy);
        // t is the upper row and b the one below; t[c] and b[c] are the same channel one pixel to
        // the right. The clamping in OracleTap keeps all four reads inside the source.
        const uint8_t* t = src + y * sstep + x * c + k;
        const uint8_t* b = t + sstep;
        // The four weights add up to 4096 * 4096 = 2^24, so the blend is done without any
        // intermediate rounding. The largest sum, 255 * 2^24 plus the rounding half, is 4286578688
        // and still fits in 32 unsigned bits.
        const uint32_t s =
            (4096 - wy) * ((4096 - wx) * t[0] + wx * t[c]) + wy * ((4096 - wx) * b[0] + wx * b[c]);
        // 8388608 is half of 2^24, so the shift rounds to nearest with halves going up.
        out = static_cast<uint8_t>((s + 8388608u) >> 24);
      }
    }
  }
}

// ---- Fixture ----------------------------------------------------------------

class ResizeArmTest : public arm_test::ArmFixture<> {
 protected:
  // A 2-D (or n-D) 8-bit matrix with drawn bytes.
  void* Drawn(const std::vector<int>& sizes, int type, Seeded& draw) {
    void* m = Matrix(sizes, type);
    QVOP_Matrix_Write(m);
    auto* p = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(m, nullptr));
    // Step 0 is the byte distance between entries of the outermost dimension, so this product
    // spans the whole matrix whatever its number of dimensions.
    const size_t bytes = static_cast<size_t>(QVOP_Matrix_Stepi(m, 0)) * sizes[0];
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(draw.Pick(0, 255));
    return m;
  }
  void* Blank(const std::vector<int>& sizes, int type) {
    void* m = Matrix(sizes, type);
    QVOP_Matrix_Write(m);
    // The fixed fill shows what a call left alone: a refused matrix must still hold 0xA5
    // throughout.
    memset(QVOP_Matrix_Ptr2(m, nullptr), 0xA5,
           static_cast<size_t>(QVOP_Matrix_Stepi(m, 0)) * sizes[0]);
    return m;
  }
  static std::vector<uint8_t> Bytes(void* m) {
    QVOP_Matrix_Read(m);
    const auto* p = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(m, nullptr));
    // A copy of the whole buffer, row padding included, so a snapshot taken before a call stays
    // valid for comparison after it.
    return std::vector<uint8_t>(
        p, p + static_cast<size_t>(QVOP_Matrix_Stepi(m, 0)) * QVOP_Matrix_Size(m, 0));
  }
  int ArmMatrix(std::vector<void*> s, std::vector<void*> d, int method) {
    // The vectors are taken by value because the unit wants plain arrays of handles. The count
    // comes from s alone, so d must hold at least as many entries.
    return algutils::AlgUtilsMatrixResize_arm(Arm(), s.data(), static_cast<uint32_t>(s.size()),
                                              d.data(), method);
  }
  int ArmImage(std::vector<void*> s, std::vector<void*> d, int src_roi = 0, int dst_roi = 0) {
    // The two flags say whether the region set on the source and on the destination is used; 0
    // takes the full picture.
    return algutils::AlgUtilsImageResize_arm(Arm(), s.data(), static_cast<uint32_t>(s.size()),
                                             d.data(), src_roi, dst_roi);
  }
  int PlainImage(std::vector<void*> s, std::vector<void*> d, int src_roi = 0, int dst_roi = 0) {
    // Same argument order as ArmImage, so a test can run both units on identical input and compare
    // the results.
    return algutils::BilinearResize_c(Plain(), s.data(), static_cast<uint32_t>(s.size()), d.data(),
                                      src_roi, dst_roi);
  }
  // A picture of `cs` with every plane byte drawn.
  void* Picture(int w, int h, int cs, Seeded& draw) {
    void* image = Image(w, h, cs);
    for (int k = 0; k < QVOP_Image_MatrixNumber(image); ++k) {
      void* plane = QVOP_Image_GetMatrix(image, k);
      QVOP_Matrix_Write(plane);
      auto* p = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(plane, nullptr));
      const size_t bytes =
          static_cast<size_t>(QVOP_Matrix_Stepi(plane, 0)) * QVOP_Matrix_Size(plane, 0);
      // Row padding is drawn too, so a kernel that reads past the visible width picks up noise
      // instead of zeros.
      for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(draw.Pick(0, 255));
    }
    return image;
  }
  static std::vector<uint8_t> PictureBytes(void* image) {
    std::vector<uint8_t> all;
    for (int k = 0; k < QVOP_Image_MatrixNumber(image); ++k) {
      const std::vector<uint8_t> plane = Bytes(QVOP_Image_GetMatrix(image, k));
      // Planes are joined in index order, so one byte index in a failure message runs through luma
      // first and then the later planes.
      all.insert(all.end(), plane.begin(), plane.end());
    }
    return all;
  }
  static qvivs_pic_img_t Record(void* image, int roi) {
    qvivs_pic_img_t pic{};
    // Gives the tests the plane addresses and strides they need to address rows themselves. A
    // failed construction is reported but does not stop the test.
    EXPECT_EQ(QVOP_Image_Construct_QvivsPicImg(image, &pic, QVOP_PICIMG_FLAG_VIR, roi), 0);
    return pic;
  }
  static void Region(void* image, int x, int y, int w, int h) {
    // The rectangle's second corner is inclusive, hence the - 1: x = 2 with w = 12 covers columns
    // 2 to 13.
    const qvivs_rect_t roi = {{x, y}, {x + w - 1, y + h - 1}};
    EXPECT_EQ(QVOP_Image_SetROI(image, &roi), 0);
  }
};

// ---- Planes ---------------------------------------------------------------------

TEST_F(ResizeArmTest, PlanesEqualTheOracleAtEveryWidth) {
  // seed % 40 + 1 takes each destination width from 1 to 40 exactly six times in 240 seeds, while
  // the other sizes, the channels and the mode are drawn.
  for (uint32_t seed = 1; seed <= 240; ++seed) {
    Seeded draw(seed);
    const int c = draw.Pick(1, 3), mode = draw.Pick(0, 1);
    // Bilinear blends two neighbours in each direction, so mode 0 starts at 2 source pixels;
    // nearest also covers a source side of 1.
    const int sw = draw.Pick(mode == 0 ? 2 : 1, 40), sh = draw.Pick(mode == 0 ? 2 : 1, 24);
    const int dw = static_cast<int>(seed % 40) + 1, dh = draw.Pick(1, 24);
    // Up to 9 spare bytes per row make the steps differ from the row length, so code that assumes
    // packed rows fails here.
    const int sstep = sw * c + draw.Pick(0, 9), dstep = dw * c + draw.Pick(0, 9);
    std::vector<uint8_t> src(static_cast<size_t>(sstep) * sh);
    for (uint8_t& b : src) b = static_cast<uint8_t>(draw.Pick(0, 255));
    // Both buffers start with the same fill, so the comparison below also catches a vector store
    // that runs over into the row padding.
    std::vector<uint8_t> got(static_cast<size_t>(dstep) * dh, 0xA5), want = got;
    algutils::ResizePlane_arm(src.data(), sstep, sw, sh, got.data(), dstep, dw, dh, c, mode);
    Oracle(src.data(), sstep, sw, sh, want.data(), dstep, dw, dh, c, mode);
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], want[i]) << "byte " << i << ": " << sw << "x" << sh << " -> " << dw << "x"
                                 << dh << " c" << c << " mode " << mode;
  }
}

TEST_F(ResizeArmTest, OtherModesWriteNothing) {
  std::vector<uint8_t> src(16, 7), dst(16, 0xA5);
  // The last argument is mode 2, neither bilinear nor nearest; the call must leave the destination
  // as it was.
  algutils::ResizePlane_arm(src.data(), 4, 4, 4, dst.data(), 4, 4, 4, 1, 2);
  EXPECT_EQ(dst, std::vector<uint8_t>(16, 0xA5));
}

TEST_F(ResizeArmTest, EnlargingRepeatsTheFirstAndLastColumns) {
  Seeded draw(2);
  for (int mode : {0, 1}) {
    void* src = Drawn({5, 4}, QVOP_MATRIX_8UC1, draw);
    // Four columns become sixteen: column 0 maps to -0.375 and column 15 to 3.375, both outside 0
    // to 3, so they clamp to the outer source columns in either mode. The row count stays at 5, so
    // each row maps to itself and no vertical blend disturbs the comparison.
    void* dst = Blank({5, 16}, QVOP_MATRIX_8UC1);
    ASSERT_EQ(ArmMatrix({src}, {dst}, mode), 0);
    const std::vector<uint8_t> s = Bytes(src), d = Bytes(dst);
    for (int r = 0; r < 5; ++r) {
      EXPECT_EQ(d[r * 16 + 0], s[r * 4 + 0]) << r;
      EXPECT_EQ(d[r * 16 + 15], s[r * 4 + 3]) << r;
    }
  }
}

TEST_F(ResizeArmTest, TwoChannelNearestCopiesBothBytesOfThePixel) {
  std::vector<uint8_t> src = {10, 11, 20, 21, 30, 31, 40, 41};  // one row of four pairs
  std::vector<uint8_t> dst(4, 0);
  algutils::ResizePlane_arm(src.data(), 8, 4, 1, dst.data(), 4, 2, 1, 2, 1);
  // Maps 0.5 and 2.5: pixels 1 and 3.
  EXPECT_EQ(dst, (std::vector<uint8_t>{20, 21, 40, 41}));
}

// ---- Matrices -------------------------------------------------------------------

TEST_F(ResizeArmTest, MatricesOfTwoToFourDimensionsResizeEveryPlane) {
  Seeded draw(4);
  // Sizes run from the outermost dimension inwards, with rows and columns last; the dimensions
  // before them must agree between source and destination.
  struct Row {
    std::vector<int> src, dst;
    int type;
  } rows[] = {{{7, 9}, {12, 5}, QVOP_MATRIX_8UC1},
              {{3, 7, 9}, {3, 4, 17}, QVOP_MATRIX_8UC2},
              {{2, 2, 6, 10}, {2, 2, 9, 3}, QVOP_MATRIX_8UC3}};
  for (const Row& row : rows) {
    for (int method : {0, 1}) {
      void* src = Drawn(row.src, row.type, draw);
      void* dst = Blank(row.dst, row.type);
      ASSERT_EQ(ArmMatrix({src}, {dst}, method), 0);
      const int c = QVOP_MATRIX_TYPE_CHANNEL(row.type);
      const size_t n = row.src.size();
      const int sh = row.src[n - 2], sw = row.src[n - 1], dh = row.dst[n - 2], dw = row.dst[n - 1];
      int planes = 1;
      // Every dimension before the last two multiplies the plane count: {2, 2, 6, 10} has 4
      // planes, and a 2-D matrix skips the loop and keeps 1.
      for (size_t d = 0; d + 2 < n; ++d) planes *= row.src[d];
      const std::vector<uint8_t> s = Bytes(src), got = Bytes(dst);
      std::vector<uint8_t> want(got.size(), 0xA5);
      // Planes lie back to back without padding, so plane p starts p * rows * columns * c bytes
      // in. Comparing whole buffers would also show a plane written at the wrong offset.
      for (int p = 0; p < planes; ++p)
        Oracle(s.data() + p * sh * sw * c, sw * c, sw, sh, want.data() + p * dh * dw * c, dw * c,
               dw, dh, c, method);
      EXPECT_EQ(got, want) << n << " dims, method " << method;
    }
  }
}

TEST_F(ResizeArmTest, SameSizeMatricesAndPicturesAreCopied) {
  Seeded draw(5);
  void* src = Drawn({6, 7}, QVOP_MATRIX_8UC3, draw);
  // With equal sizes the scale is 1 and each coordinate maps exactly to itself, so bilinear and
  // nearest must both return the source bytes.
  for (int method : {0, 1}) {
    void* dst = Blank({6, 7}, QVOP_MATRIX_8UC3);
    ASSERT_EQ(ArmMatrix({src}, {dst}, method), 0);
    EXPECT_EQ(Bytes(dst), Bytes(src));
  }
  void* picture = Picture(10, 6, QVOP_IVS_COLORSPACE_YUV420SP, draw);
  void* copy = Image(10, 6, QVOP_IVS_COLORSPACE_YUV420SP);
  ASSERT_EQ(ArmImage({picture}, {copy}), 0);
  EXPECT_EQ(PictureBytes(copy), PictureBytes(picture));
}

TEST_F(ResizeArmTest, MatricesTheUnitDoesNotServe) {
  Seeded draw(6);
  // Each row breaks one rule. The last uses nearest and fails on length alone: 21846 pixels of 3
  // bytes are 65538 bytes, while 21845 would be exactly 65535.
  struct Row {
    const char* what;
    std::vector<int> src, dst;
    int src_type, dst_type, method;
  } rows[] = {
      {"32F", {4, 4}, {8, 8}, QVOP_MATRIX_32FC1, QVOP_MATRIX_32FC1, 0},
      {"four channels", {4, 4}, {8, 8}, QVOP_MATRIX_8UC4, QVOP_MATRIX_8UC4, 0},
      {"one dimension", {8}, {4}, QVOP_MATRIX_8U, QVOP_MATRIX_8U, 0},
      {"five dimensions", {1, 1, 1, 4, 4}, {1, 1, 1, 8, 8}, QVOP_MATRIX_8U, QVOP_MATRIX_8U, 0},
      {"unequal planes", {2, 4, 4}, {3, 8, 8}, QVOP_MATRIX_8U, QVOP_MATRIX_8U, 0},
      {"unequal dimensions", {4, 4}, {1, 8, 8}, QVOP_MATRIX_8U, QVOP_MATRIX_8U, 0},
      {"bilinear one column", {6, 1}, {12, 3}, QVOP_MATRIX_8U, QVOP_MATRIX_8U, 0},
      {"bilinear one row", {1, 6}, {3, 12}, QVOP_MATRIX_8U, QVOP_MATRIX_8U, 0},
      {"row over 65535 bytes", {2, 21846}, {2, 100}, QVOP_MATRIX_8UC3, QVOP_MATRIX_8UC3, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A pair the unit does serve goes first in the list, to show that matrices are handled in
    // order and that a later refusal does not undo earlier work.
    void* first_src = Drawn({4, 4}, QVOP_MATRIX_8U, draw);
    void* first_dst = Blank({8, 8}, QVOP_MATRIX_8U);
    void* src = Drawn(row.src, row.src_type, draw);
    void* dst = Blank(row.dst, row.dst_type);
    const std::vector<uint8_t> before = Bytes(dst);
    // One refused matrix fails the whole call, so a caller that gets -1 cannot assume that no
    // destination was changed.
    EXPECT_EQ(ArmMatrix({first_src, src}, {first_dst, dst}, row.method), -1);
    // The matrix before the refused one stays written.
    EXPECT_NE(Bytes(first_dst), std::vector<uint8_t>(64, 0xA5));
    EXPECT_EQ(Bytes(dst), before);
    DestroyObjects();
  }
}

TEST_F(ResizeArmTest, PlainUnitServesWhatTheArmUnitHandsOver) {
  Seeded draw(7);
  PreferArm(algutils::Op::MatrixResize);
  struct Row {
    std::vector<int> src, dst;
  } rows[] = {{{6, 1}, {12, 3}}, {{1, 6}, {3, 12}}, {{2, 21846}, {2, 100}}};
  for (const Row& row : rows) {
    const int type = QVOP_MATRIX_8UC3;
    void* src = Drawn(row.src, type, draw);
    void* dst = Blank(row.dst, type);
    // Filled like dst, so any byte the plain kernel leaves alone compares equal as well.
    void* want = Blank(row.dst, type);
    void* s[1] = {src};
    void* d[1] = {dst};
    void* w[1] = {want};
    // The direct call proves that the arm unit refuses this shape; the public entry must then
    // still succeed with the same arguments and match the plain kernel byte for byte.
    EXPECT_EQ(ArmMatrix({src}, {dst}, 0), -1);
    EXPECT_GE(QVIVS_ALG_Utils_MatrixResize(handle_, s, 1, d, 0), 0);
    ASSERT_EQ(algutils::MatrixResize_c(Plain(), s, 1, w, 0), 0);
    EXPECT_EQ(Bytes(dst), Bytes(want));
  }
  // 32F tensors (4-D only) go to InterPolate.
  void* src = Matrix({1, 2, 4, 4}, QVOP_MATRIX_32F);
  auto* f = static_cast<float*>(QVOP_Matrix_Ptr2(src, nullptr));
  // 1 * 2 * 4 * 4 = 32 floats, set to small values from 0 to 6 rather than drawn bytes, which
  // could form NaN or infinity.
  for (int i = 0; i < 32; ++i) f[i] = static_cast<float>(i % 7);
  void* dst = Blank({1, 2, 8, 8}, QVOP_MATRIX_32F);
  void* s[1] = {src};
  void* d[1] = {dst};
  EXPECT_GE(QVIVS_ALG_Utils_MatrixResize(handle_, s, 1, d, 0), 0);
  // Checks that output was written, not its values.
  EXPECT_NE(Bytes(dst), std::vector<uint8_t>(Bytes(dst).size(), 0xA5));
}

TEST_F(ResizeArmTest, BilinearMatricesWithinOneOfThePlainUnit) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    Seeded draw(seed);
    const int type = QVOP_MATRIX_MAKETYPE(QVOP_MATRIX_8U, draw.Pick(1, 3));
    // Braced lists are evaluated left to right, so the drawn sizes are the same with every
    // compiler.
    void* src = Drawn({draw.Pick(2, 50), draw.Pick(2, 50)}, type, draw);
    // The plain kernel writes nothing below 2 pixels a side.
    const std::vector<int> to = {draw.Pick(2, 50), draw.Pick(2, 50)};
    void* a = Blank(to, type);
    void* b = Blank(to, type);
    ASSERT_EQ(ArmMatrix({src}, {a}, 0), 0);
    void* s[1] = {src};
    void* d[1] = {b};
    ASSERT_EQ(algutils::MatrixResize_c(Plain(), s, 1, d, 0), 0);
    const std::vector<uint8_t> x = Bytes(a), y = Bytes(b);
    // The two units may round differently, so a difference of 1 is accepted; exact values are
    // checked against the oracle instead.
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(x[i], y[i], 1) << "byte " << i;
  }
}

// ---- Pictures --------------------------------------------------------------------

TEST_F(ResizeArmTest, LayoutsWithRegionsWithinOneOfThePlainUnit) {
  const int layouts[] = {QVOP_IVS_COLORSPACE_YUV420,      QVOP_IVS_COLORSPACE_Y,
                         QVOP_IVS_COLORSPACE_RGB,         QVOP_IVS_COLORSPACE_YUV420SP,
                         QVOP_IVS_COLORSPACE_YUV420SP_VU, QVOP_IVS_COLORSPACE_RGBP,
                         QVOP_IVS_COLORSPACE_BGR,         QVOP_IVS_COLORSPACE_BGRP};
  uint32_t seed = 0;
  for (int cs : layouts) {
    // Bit 0 of roi puts a region on the source and bit 1 on the destination, so the four values
    // cover none, source, destination and both.
    for (int roi = 0; roi < 4; ++roi) {
      Seeded draw(++seed);
      const int src_roi = roi & 1, dst_roi = roi >> 1;
      // Sizes drawn one statement at a time: argument order is unspecified.
      const int sw = 2 * draw.Pick(4, 20);
      const int sh = 2 * draw.Pick(4, 20);
      const int dw = 2 * draw.Pick(4, 20);
      const int dh = 2 * draw.Pick(4, 20);
      void* src = Picture(sw, sh, cs, draw);
      void* a = Picture(dw, dh, cs, draw);
      // Offsets and sizes stay even for the chroma planes, and x and y offsets differ so that
      // swapped axes would show.
      if (src_roi) Region(src, 2, 4, QVOP_Image_Width(src) - 4, QVOP_Image_Height(src) - 6);
      if (dst_roi) Region(a, 4, 2, QVOP_Image_Width(a) - 6, QVOP_Image_Height(a) - 4);
      void* b = Image(QVOP_Image_Width(a), QVOP_Image_Height(a), cs);
      const std::vector<uint8_t> start = PictureBytes(a);
      // b starts as a byte copy of a. Pixels outside the destination region are then equal
      // beforehand, and a write outside it by one unit alone shows up as a difference.
      for (int k = 0; k < QVOP_Image_MatrixNumber(b); ++k) {
        const std::vector<uint8_t> plane = Bytes(QVOP_Image_GetMatrix(a, k));
        memcpy(QVOP_Matrix_Ptr2(QVOP_Image_GetMatrix(b, k), nullptr), plane.data(), plane.size());
      }
      if (dst_roi) Region(b, 4, 2, QVOP_Image_Width(a) - 6, QVOP_Image_Height(a) - 4);
      ASSERT_EQ(ArmImage({src}, {a}, src_roi, dst_roi), 0) << cs;
      ASSERT_EQ(PlainImage({src}, {b}, src_roi, dst_roi), 0) << cs;
      const std::vector<uint8_t> x = PictureBytes(a), y = PictureBytes(b);
      ASSERT_EQ(x.size(), y.size());
      for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(x[i], y[i], 1) << "colour space " << cs << " roi " << roi << " byte " << i;
      // Without this, two units that both wrote nothing would pass the comparison above.
      EXPECT_NE(x, start);
      DestroyObjects();
    }
  }
}

TEST_F(ResizeArmTest, SizeRulesAndTheirMessages) {
  // The size messages are written at info level, so that level must be on before they can be
  // checked.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_INFO);
  Seeded draw(8);
  void* nv12 = Picture(8, 8, QVOP_IVS_COLORSPACE_YUV420SP, draw);
  // 2 x 2 is below the minimum of 4 that applies when the destination has chroma as well.
  void* small = Image(2, 2, QVOP_IVS_COLORSPACE_YUV420SP);
  ClearLog();
  EXPECT_EQ(ArmImage({nv12}, {small}), -1);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Info");
  EXPECT_EQ(lines[0].function, "AlgUtilsImageResize_arm");
  EXPECT_EQ(lines[0].message,
            "src_cs:12 dst_cs:12 src width:8 src height:8 dst width:2 dst height:2, must be "
            "greater than or equal to 4\n");
  // A 3 x 3 grey destination of an nv12 source is served.
  void* gray = Image(3, 3, QVOP_IVS_COLORSPACE_Y);
  EXPECT_EQ(ArmImage({nv12}, {gray}), 0);
  // One short side is enough to be refused: the width of 1 is below 2 although the height of 5 is
  // fine.
  void* tiny = Image(1, 5, QVOP_IVS_COLORSPACE_Y);
  void* y = Picture(6, 6, QVOP_IVS_COLORSPACE_Y, draw);
  ClearLog();
  EXPECT_EQ(ArmImage({y}, {tiny}), -1);
  lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message,
            "src_cs:3 dst_cs:3 src_width:6 src_height:6 dst_width:1 dst_height:5, must be "
            "greater than or equal to 2\n");
  // Below the info level the lines are not written.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING);
  ClearLog();
  // The refusal itself does not depend on the log level; the return value stays -1 while the log
  // stays empty.
  EXPECT_EQ(ArmImage({y}, {tiny}), -1);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(ResizeArmTest, OtherLayoutsAreRefusedWithTheDestinationsCode) {
  Seeded draw(9);
  void* src = Picture(8, 8, QVOP_IVS_COLORSPACE_ARGB, draw);
  void* dst = Image(4, 4, QVOP_IVS_COLORSPACE_ARGB);
  // Emptied just before the call, so the single line expected below must come from it.
  ClearLog();
  EXPECT_EQ(ArmImage({src}, {dst}), -1);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Error");
  EXPECT_EQ(lines[0].message, "Not support color space:14\n");
}

TEST_F(ResizeArmTest, Nv21IntoGrayResizesTheLumaOnly) {
  Seeded draw(10);
  void* nv21 = Picture(16, 12, QVOP_IVS_COLORSPACE_YUV420SP_VU, draw);
  void* gray = Image(7, 5, QVOP_IVS_COLORSPACE_Y);
  ASSERT_EQ(ArmImage({nv21}, {gray}), 0);
  // Both records are taken without a region, so the addresses point at the first luma pixel of the
  // full picture.
  const qvivs_pic_img_t s = Record(nv21, 0), d = Record(gray, 0);
  std::vector<uint8_t> want(static_cast<size_t>(d.image_info.stride) * 5, 0);
  Oracle(static_cast<uint8_t*>(s.buffer_addr1.addr1), s.image_info.stride, 16, 12, want.data(),
         d.image_info.stride, 7, 5, 1, 0);
  // Just the 7 visible bytes of each row are compared: the grey picture was never filled, so its
  // padding has no known value.
  const auto* got = static_cast<uint8_t*>(d.buffer_addr1.addr1);
  for (int r = 0; r < 5; ++r)
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ(got[r * d.image_info.stride + x], want[r * d.image_info.stride + x]);
}

// The coordinate maps, offsets and weights are the unit's scratch, kept
// between calls: after the first call a hundred more take no memory from
// the handles and repeat the first result.
TEST_F(ResizeArmTest, RepeatedCallsTakeNoMemoryOfTheHandles) {
  Seeded draw(21);
  void* matrix = Drawn({37, 29}, QVOP_MATRIX_8UC3, draw);
  void* matrix_out = Blank({16, 21}, QVOP_MATRIX_8UC3);
  void* picture = Picture(40, 24, QVOP_IVS_COLORSPACE_YUV420SP, draw);
  void* picture_out = Image(18, 10, QVOP_IVS_COLORSPACE_YUV420SP);
  // These first calls let the scratch grow to the sizes used below; the allocation count is taken
  // after them, so that growth is not counted.
  ASSERT_EQ(ArmMatrix({matrix}, {matrix_out}, 0), 0);
  ASSERT_EQ(ArmImage({picture}, {picture_out}), 0);
  ASSERT_NE(Arm().scratch_buffer(), nullptr);
  const std::vector<uint8_t> first_matrix = Bytes(matrix_out);
  const std::vector<uint8_t> first_picture = PictureBytes(picture_out);
  const uint64_t before = ops_test::HandleAllocations();
  for (int i = 0; i < 100; ++i) {
    // i % 2 alternates bilinear and nearest, so both methods share the scratch with the picture
    // call in between.
    ASSERT_EQ(ArmMatrix({matrix}, {matrix_out}, i % 2), 0) << i;
    ASSERT_EQ(ArmImage({picture}, {picture_out}), 0) << i;
  }
  EXPECT_EQ(ops_test::HandleAllocations() - before, 0u);
  // The loop ends with i = 99, a nearest call, so one more bilinear call is needed before
  // comparing with the first result.
  ASSERT_EQ(ArmMatrix({matrix}, {matrix_out}, 0), 0);
  EXPECT_EQ(Bytes(matrix_out), first_matrix);
  EXPECT_EQ(PictureBytes(picture_out), first_picture);
}

// Working memory a 4096-byte pool cannot hold (maps of a 1000-column
// destination): -1 and the destination untouched.
TEST_F(ResizeArmTest, WorkingMemoryThatCannotBeHadFails) {
  // The calls below go to the unit passed in, not through ArmMatrix or ArmImage, which would use
  // the fixture's own Arm(). One float per column for 1000 columns already takes 4000 of the 4096
  // bytes.
  OnStarvedArm("resize_arm_pool", [&](AlgUtilsACCUnit& arm) {
    Seeded draw(22);
    void* matrix = Drawn({2, 600}, QVOP_MATRIX_8U, draw);
    void* matrix_out = Blank({3, 1000}, QVOP_MATRIX_8U);
    void* picture = Picture(600, 4, QVOP_IVS_COLORSPACE_Y, draw);
    void* picture_out = Image(1000, 6, QVOP_IVS_COLORSPACE_Y);
    // Image does not fill the planes with a known value, so a snapshot stands in for the 0xA5
    // check used on the matrix.
    const std::vector<uint8_t> untouched = PictureBytes(picture_out);
    void* s[1] = {matrix};
    void* d[1] = {matrix_out};
    EXPECT_EQ(algutils::AlgUtilsMatrixResize_arm(arm, s, 1, d, 0), -1);
    EXPECT_EQ(Bytes(matrix_out), std::vector<uint8_t>(Bytes(matrix_out).size(), 0xA5));
    s[0] = picture;
    d[0] = picture_out;
    EXPECT_EQ(algutils::AlgUtilsImageResize_arm(arm, s, 1, d, 0, 0), -1);
    EXPECT_EQ(PictureBytes(picture_out), untouched);
  });
}

TEST_F(ResizeArmTest, ChromaRowsAdvanceByTheChromaStride) {
  // nv12 pictures over buffers whose chroma stride differs from the luma's.
  Seeded draw(11);
  // Visible rows are 12 and 20 bytes wide in both luma and chroma, but the strides are 16 and 24
  // for the source and 24 and 32 for the destination. Stepping chroma by the luma stride would
  // read its second row from byte 16 instead of 24.
  const int sw = 12, sh = 8, dw = 20, dh = 6;
  std::vector<uint8_t> sy(16 * sh), suv(24 * sh / 2), dy(24 * dh, 0xA5), duv(32 * dh / 2, 0xA5);
  for (uint8_t& b : sy) b = static_cast<uint8_t>(draw.Pick(0, 255));
  for (uint8_t& b : suv) b = static_cast<uint8_t>(draw.Pick(0, 255));
  const auto record = [](int w, int h, int stride, int uv_stride, uint8_t* y, uint8_t* uv) {
    qvivs_pic_img_t pic{};
    pic.image_info.width = w;
    pic.image_info.height = h;
    pic.image_info.stride = stride;
    pic.image_info.uv_stride = uv_stride;
    pic.image_info.color_space = QVIVS_COLORSPACE_NV12;
    pic.buffer_addr1.addr1 = y;
    pic.buffer_addr1.addr2 = uv;
    return pic;
  };
  qvivs_pic_img_t s = record(sw, sh, 16, 24, sy.data(), suv.data());
  qvivs_pic_img_t d = record(dw, dh, 24, 32, dy.data(), duv.data());
  void* src = nullptr;
  void* dst = nullptr;
  // The pictures are built over the vectors' own memory, so the result can be read straight from
  // duv; the vectors must outlive their use.
  ASSERT_EQ(QVOP_Image_SmartCreate_FromQVivsPicImg(&src, &s, QVOP_PICIMG_FLAG_VIR), 0);
  ASSERT_EQ(QVOP_Image_SmartCreate_FromQVivsPicImg(&dst, &d, QVOP_PICIMG_FLAG_VIR), 0);
  // Created here directly rather than through Image, so they are added to the fixture's list by
  // hand.
  images_.push_back(src);
  images_.push_back(dst);
  ASSERT_EQ(ArmImage({src}, {dst}), 0);
  // The fill covers the 12 padding bytes after each 20-byte chroma row, so the comparison also
  // checks that padding stays untouched.
  std::vector<uint8_t> want(32 * dh / 2, 0xA5);
  // Chroma is resized as two-channel pixels at half size: 6 x 4 pairs become 10 x 3.
  Oracle(suv.data(), 24, sw / 2, sh / 2, want.data(), 32, dw / 2, dh / 2, 2, 0);
  EXPECT_EQ(duv, want);
}

TEST_F(ResizeArmTest, EveryChipUnitResizes) {
  Seeded draw(12);
  ExpectEveryChipUnitRuns<algutils::Op::MatrixResize>(&algutils::MatrixResize_c, [&](void* chip) {
    // Fresh matrices are made on each call of the lambda. Going from 6 x 6 to 4 rows of 9 columns
    // shrinks one direction and enlarges the other in a single nearest resize.
    void* s[1] = {Drawn({6, 6}, QVOP_MATRIX_8UC3, draw)};
    void* d[1] = {Blank({4, 9}, QVOP_MATRIX_8UC3)};
    return QVIVS_ALG_Utils_MatrixResize(chip, s, 1, d, 1);
  });
}

}  // namespace resize_arm_test
