// Median filter on the NEON unit: seeded 8U and 32F images against a
// sorting oracle with repeated edges and against the plain kernel inside,
// the named windows and anchors, what it hands to the plain kernel, a
// destination over the source, and the public call.
#include "algutils/MedianBlur_arm.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "algutils/MedianBlur_c.h"
#include "arm_fixture.h"
#include "ops_fixture.h"
#include "qv_test/median_reference.h"
#include "qvivs_alg_utils_ops_morph.h"
#include "qvivs_sdk_utils_mem.h"

namespace median_arm_test {

using namespace tensor_test;
using arm_test::Seeded;
using Ctrl = qvivs_alg_utils_medianblur_param_tag;

Ctrl Window(int kx, int ky, int px = -1, int py = -1, const uint8_t* templates = nullptr) {
  Ctrl c{};
  c.templates = templates;
  c.mode = QVIVS_ALG_UTILS_BLUR_BORDER_MODE_COPY;
  c.kernel_x = kx;
  c.kernel_y = ky;
  c.point_x = px;
  c.point_y = py;
  return c;
}

class MedianBlurArmTest : public arm_test::ArmFixture<> {
 protected:
  Tensor Image(int type, int rows, int cols, const std::vector<double>& values, int pad = 0) {
    const int element = kBaseBytes[QVOP_MATRIX_TYPE_BASE(type)];
    Tensor t = Make({rows, cols}, type, {(cols + pad) * element, element});
    size_t k = 0;
    ForEachIndex(t.sizes, [&](const int* i) { WriteValue(t.At(i, 0), t.Base(), values[k++]); });
    return t;
  }
  int RunArm(const Tensor& src, const Tensor& dst, const Ctrl& c) {
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    return algutils::MedianBlur_arm(Arm(), s, 1, d, &c);
  }
  int RunPlain(const Tensor& src, const Tensor& dst, const Ctrl& c) {
    void* s[1] = {src.matrix};
    void* d[1] = {dst.matrix};
    return algutils::MedianBlur_c(Plain(), s, 1, d, &c);
  }
  // The median of each k x k window, rows and columns outside the image
  // read from the nearest edge.
  static std::vector<double> Replicated(const Tensor& src, int k) {
    return qv_test::ReplicatedMedian(ValuesOf(src), src.sizes[0], src.sizes[1], k);
  }
};

// Windows 3, 5, 7 on 8U and 32F, widths 1..70 (below and around the
// vector steps), heights 1..20, padded row steps, values with many ties:
// every element is the oracle's, and where the window lies inside the
// image the plain kernel's.
TEST_F(MedianBlurArmTest, SeededImagesEqualTheSortingOracle) {
  uint32_t seed = 9700;
  for (int type : {QVOP_MATRIX_8U, QVOP_MATRIX_32F})
    for (int k : {3, 5, 7})
      for (int round = 0; round < 12; ++round) {
        Seeded draw(++seed);
        const int cols = round < 6 ? draw.Pick(1, 17) : draw.Pick(1, 70);
        const int rows = draw.Pick(1, 20);
        const int spread = draw.Chance(30) ? 3 : 255;
        std::vector<double> values;
        for (int i = 0; i < rows * cols; ++i)
          values.push_back(type == QVOP_MATRIX_8U ? draw.Pick(0, spread)
                                                  : draw.Pick(-spread, spread) / 4.0);
        Tensor src = Image(type, rows, cols, values, draw.Pick(0, 5));
        Tensor arm = Make({rows, cols}, type);
        Tensor plain = Make({rows, cols}, type);
        const Ctrl c = Window(k, k);
        ASSERT_EQ(RunArm(src, arm, c), 0);
        ASSERT_EQ(RunPlain(src, plain, c), 0);
        const std::string what = "type " + std::to_string(type) + " k " + std::to_string(k) + " " +
                                 std::to_string(rows) + " x " + std::to_string(cols);
        const std::vector<double> got = ValuesOf(arm), oracle = Replicated(src, k),
                                  inner = ValuesOf(plain);
        for (size_t i = 0; i < got.size(); ++i)
          ASSERT_EQ(got[i], oracle[i]) << what << " at " << i / cols << ", " << i % cols;
        for (int y = k / 2; y + k / 2 < rows; ++y)
          for (int x = k / 2; x + k / 2 < cols; ++x)
            ASSERT_EQ(got[y * cols + x], inner[y * cols + x]) << what << " at " << y << ", " << x;
      }
}

// 8U rows long enough for the sorted-column path, over widths whose inner
// run ends at, just past and between its strips, in values of the full
// range, a few levels and 0/1 (every wrong exchange shows on some 0/1
// window): every element is the oracle's.
TEST_F(MedianBlurArmTest, WideRowsEqualTheSortingOracle) {
  const struct {
    int k, rows, cols, spread;
  } cases[] = {
      {5, 6, 64, 255}, {7, 7, 80, 1},   {5, 7, 97, 1},     {7, 5, 301, 255},
      {5, 5, 292, 3},  {7, 4, 545, 1},  {5, 4, 1031, 255}, {7, 3, 1031, 3},
  };
  uint32_t seed = 9750;
  for (const auto& c : cases) {
    Seeded draw(++seed);
    std::vector<double> values;
    for (int i = 0; i < c.rows * c.cols; ++i) values.push_back(draw.Pick(0, c.spread));
    Tensor src = Image(QVOP_MATRIX_8U, c.rows, c.cols, values, 3);
    Tensor arm = Make({c.rows, c.cols}, QVOP_MATRIX_8U);
    ASSERT_EQ(RunArm(src, arm, Window(c.k, c.k)), 0);
    const std::string what = "k " + std::to_string(c.k) + " " + std::to_string(c.rows) + " x " +
                             std::to_string(c.cols) + " values 0.." + std::to_string(c.spread);
    const std::vector<double> got = ValuesOf(arm), oracle = Replicated(src, c.k);
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], oracle[i]) << what << " at " << i / c.cols << ", " << i % c.cols;
  }
}

// A corner reads the corner element for the rows and columns it lacks; an
// anchor of -1 or k / 2 is the centre; runs of equal values keep the value.
TEST_F(MedianBlurArmTest, NamedCases) {
  // 3 x 3 at (0, 0) of [[9, 1], [1, 1]]: window 9 9 1 / 9 9 1 / 1 1 1 -> 1;
  // at (0, 1): 9 1 1 / 9 1 1 / 1 1 1 -> 1; of [[9, 9], [9, 1]]: 9 everywhere
  // but the window of (1, 1): 9 9 9 / 9 1 1 / 9 1 1 -> 9.
  Tensor corner = Image(QVOP_MATRIX_8U, 2, 2, {9, 1, 1, 1});
  Tensor out = Make({2, 2}, QVOP_MATRIX_8U);
  ASSERT_EQ(RunArm(corner, out, Window(3, 3)), 0);
  ExpectValues(out, {1, 1, 1, 1}, "one 9 in the corner");
  Tensor three = Image(QVOP_MATRIX_8U, 2, 2, {9, 9, 9, 1});
  ASSERT_EQ(RunArm(three, out, Window(3, 3)), 0);
  ExpectValues(out, {9, 9, 9, 9}, "three 9s");

  std::vector<double> values;
  for (int i = 0; i < 6 * 10; ++i) values.push_back((i * 37) % 251);
  Tensor src = Image(QVOP_MATRIX_8U, 6, 10, values);
  for (int k : {3, 5, 7}) {
    SCOPED_TRACE("k " + std::to_string(k));
    Tensor centre = Make({6, 10}, QVOP_MATRIX_8U), named = Make({6, 10}, QVOP_MATRIX_8U);
    ASSERT_EQ(RunArm(src, centre, Window(k, k, -1, -1)), 0);
    ASSERT_EQ(RunArm(src, named, Window(k, k, k / 2, k / 2)), 0);
    EXPECT_EQ(ValuesOf(centre), ValuesOf(named));
    EXPECT_EQ(ValuesOf(centre), Replicated(src, k)) << "width 10";
  }
  Tensor flat = Image(QVOP_MATRIX_32F, 5, 21, std::vector<double>(105, -2.5));
  Tensor flat_out = Make({5, 21}, QVOP_MATRIX_32F);
  ASSERT_EQ(RunArm(flat, flat_out, Window(7, 7)), 0);
  ExpectValues(flat_out, std::vector<double>(105, -2.5), "equal values");
}

// A mask, a window other than square 3, 5 or 7, an anchor off the centre,
// and a type other than 8U and 32F: the plain kernel's result, written
// within this call.
TEST_F(MedianBlurArmTest, WhatItDoesNotCoverRunsThePlainKernel) {
  const uint8_t cross[9] = {0, 1, 0, 1, 1, 1, 0, 1, 0};
  const struct {
    const char* name;
    Ctrl ctrl;
    int type;
  } rows[] = {
      {"mask", Window(3, 3, -1, -1, cross), QVOP_MATRIX_8U},
      {"9 x 9", Window(9, 9), QVOP_MATRIX_8U},
      {"3 x 5", Window(3, 5), QVOP_MATRIX_32F},
      {"anchor 0 of 3", Window(3, 3, 0, -1), QVOP_MATRIX_8U},
      {"16S", Window(3, 3), QVOP_MATRIX_16S},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<double> values;
    for (int i = 0; i < 12 * 13; ++i) values.push_back((i * 53) % 199);
    Tensor src = Image(row.type, 12, 13, values);
    Tensor arm = Make({12, 13}, row.type), plain = Make({12, 13}, row.type);
    ASSERT_EQ(RunArm(src, arm, row.ctrl), 0);
    ASSERT_EQ(RunPlain(src, plain, row.ctrl), 0);
    EXPECT_EQ(ValuesOf(arm), ValuesOf(plain));
  }
}

// A destination over the source's memory gives what a separate one does.
TEST_F(MedianBlurArmTest, InPlaceGivesTheResultOfSeparateBuffers) {
  for (int type : {QVOP_MATRIX_8U, QVOP_MATRIX_32F}) {
    SCOPED_TRACE(type);
    Seeded draw(9800u + static_cast<uint32_t>(type));
    std::vector<double> values;
    for (int i = 0; i < 9 * 40; ++i) values.push_back(draw.Pick(0, 255));
    Tensor src = Image(type, 9, 40, values);
    Tensor separate = Make({9, 40}, type);
    ASSERT_EQ(RunArm(src, separate, Window(5, 5)), 0);
    ASSERT_EQ(RunArm(src, src, Window(5, 5)), 0);
    EXPECT_EQ(ValuesOf(src), ValuesOf(separate));
  }
}

// The working rows are the unit's scratch, kept between calls: after the
// first call of each window and type, a hundred calls take no memory from
// the handles and repeat the first result.
TEST_F(MedianBlurArmTest, RepeatedCallsTakeNoMemoryOfTheHandles) {
  std::mt19937 rng(4410u);
  std::vector<double> values;
  for (int i = 0; i < 24 * 70; ++i) values.push_back(static_cast<double>(rng() % 256));
  for (int type : {QVOP_MATRIX_8U, QVOP_MATRIX_32F})
    for (int k : {3, 5, 7}) {
      SCOPED_TRACE("type " + std::to_string(type) + " window " + std::to_string(k));
      Tensor src = Image(type, 24, 70, values);
      Tensor dst = Make({24, 70}, type);
      ASSERT_EQ(RunArm(src, dst, Window(k, k)), 0);
      const std::vector<double> first = ValuesOf(dst);
      const uint64_t before = ops_test::HandleAllocations();
      for (int i = 0; i < 100; ++i) ASSERT_EQ(RunArm(src, dst, Window(k, k)), 0) << i;
      EXPECT_EQ(ops_test::HandleAllocations() - before, 0u);
      EXPECT_EQ(ValuesOf(dst), first);
      EXPECT_EQ(first, Replicated(src, k));
    }
}

// Working rows a 4096-byte pool cannot hold (7 rows of 2100 floats): -1 and
// the destination untouched.
TEST_F(MedianBlurArmTest, WorkingRowsThatCannotBeHadFail) {
  OnStarvedArm("median_arm_pool", [&](AlgUtilsACCUnit& arm) {
    const Ctrl c = Window(7, 7);
    Tensor wide = Image(QVOP_MATRIX_32F, 2, 2100, std::vector<double>(4200, 1.5));
    Tensor wide_out = Make({2, 2100}, QVOP_MATRIX_32F);
    void* s[1] = {wide.matrix};
    void* d[1] = {wide_out.matrix};
    EXPECT_EQ(algutils::MedianBlur_arm(arm, s, 1, d, &c), -1);
    EXPECT_TRUE(Untouched(wide_out));
  });
}

// The public call with the NEON unit preferred runs this kernel.
TEST_F(MedianBlurArmTest, PublicCallRunsTheNeonKernel) {
  PreferArm(algutils::Op::MedianBlur);
  Tensor src = Image(QVOP_MATRIX_8U, 2, 2, {9, 1, 1, 1});
  Tensor dst = Make({2, 2}, QVOP_MATRIX_8U);
  void* s[1] = {src.matrix};
  void* d[1] = {dst.matrix};
  const Ctrl c = Window(3, 3);
  ASSERT_EQ(QVIVS_ALG_Utils_MedianBlur(handle_, s, 1, d, &c), 0);
  // The plain kernel would copy the border ring and keep the 9.
  ExpectValues(dst, {1, 1, 1, 1}, "replicated border");
  EXPECT_EQ(Arm().binding<algutils::Op::MedianBlur>(), &algutils::MedianBlur_arm);
}

}  // namespace median_arm_test
