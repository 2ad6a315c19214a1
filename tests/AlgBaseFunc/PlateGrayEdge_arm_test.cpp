// The NEON unit's grey-edge map: the plain kernel's results on seeded
// pictures (8-bit within 1, floats within 1e-4: the vector roots are a
// refined estimate), the small pictures whose results are known, the
// packed colour spaces it hands back, and the handle reaching it.
#include "algutils/PlateGrayEdge_arm.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "algutils/PlateGrayEdge_c.h"
#include "arm_fixture.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvop_image.h"

namespace gray_edge_arm_test {

using algutils::Op;
using arm_test::Seeded;
using tensor_test::F32;
using tensor_test::U8;

// Value-initialising c zeroes the fields not set here, so the kernels see no leftover stack bytes.
qvivs_alg_utils_plate_gray_edge_param_tag Ctrl(int cs, int normalize_range) {
  qvivs_alg_utils_plate_gray_edge_param_tag c{};
  c.src_cs = cs;
  c.normalize_range = normalize_range;
  return c;
}

// Neon and PlainOf call the two kernels straight from their tables, so a kernel's own return code,
// such as the -1 for packed colour, reaches the test before a dispatcher can act on it. Close then
// compares the two outputs.
class GrayEdgeArmTest : public arm_test::ArmFixture<> {
 protected:
  // The callback gets (picture, plane, row, column) and its result is converted to the tensor's
  // element type. Just channel 0 of an element is written, so this helper suits planar data and
  // not interleaved pixels.
  template <class F>
  Tensor Picture(const std::vector<int>& sizes, int code, F value) {
    Tensor t = Make(sizes, code);
    tensor_test::ForEachIndex(t.sizes, [&](const int* i) {
      tensor_test::WriteValue(t.At(i, 0), t.Base(), value(i[0], i[1], i[2], i[3]));
    });
    return t;
  }
  // A null src is passed on as a null matrix, which asks the kernel to take its picture from dst.
  int Neon(const Tensor* src, const Tensor& dst, const qvivs_alg_utils_plate_gray_edge_param_tag& c) {
    return NeonKernel<Op::PlateGrayEdge>()(Arm(), src != nullptr ? src->matrix : nullptr,
                                           dst.matrix, &c);
  }
  int PlainOf(const Tensor* src, const Tensor& dst,
              const qvivs_alg_utils_plate_gray_edge_param_tag& c) {
    return PlainKernel<Op::PlateGrayEdge>()(Plain(), src != nullptr ? src->matrix : nullptr,
                                            dst.matrix, &c);
  }
  static double At(const Tensor& t, int b, int k, int y, int x) {
    const int i[4] = {b, k, y, x};
    return tensor_test::ReadValue(t.At(i, 0), t.Base());
  }
  // The walk covers got's sizes, so want must be at least as large. After the first difference the
  // remaining elements are skipped, which keeps the message to one position.
  static ::testing::AssertionResult Close(const Tensor& got, const Tensor& want, double tol) {
    std::string difference;
    tensor_test::ForEachIndex(got.sizes, [&](const int* i) {
      if (!difference.empty()) return;
      const double a = tensor_test::ReadValue(got.At(i, 0), got.Base());
      const double b = tensor_test::ReadValue(want.At(i, 0), want.Base());
      // The negated form makes a NaN on either side count as a difference; a plain "greater than
      // tol" would let it pass.
      if (!(fabs(a - b) <= tol))
        difference = arm_test::IndexText(i, 4) + ": " + std::to_string(a) + " against " +
                     std::to_string(b);
    });
    if (difference.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference;
  }
};

TEST_F(GrayEdgeArmTest, TheTableHoldsTheNeonKernel) {
  // Compared by address, so the tests that call through the table are known to exercise this
  // function.
  EXPECT_EQ(NeonKernel<Op::PlateGrayEdge>(), &algutils::AlgUtilsPlateGrayEdge_arm);
}

TEST_F(GrayEdgeArmTest, SeededPicturesGiveThePlainResults) {
  // The seed is fixed and the draws below are consumed in order, so an added or removed draw
  // changes the later rounds too.
  Seeded draw(133);
  const int spaces[] = {QVOP_IVS_COLORSPACE_Y, QVOP_IVS_COLORSPACE_YUV420,
                        QVOP_IVS_COLORSPACE_RGBP, QVOP_IVS_COLORSPACE_BGRP};
  for (int round = 0; round < 120; ++round) {
    // Sizes from 1 up bring in pictures without any interior and widths that leave a remainder
    // after whole vectors.
    const int h = draw.Pick(1, 40), w = draw.Pick(1, 40), n = draw.Pick(1, 2);
    const int cs = spaces[draw.Pick(0, 3)];
    // Floats are drawn just for the planar colour spaces. The short circuit skips the Chance call
    // for the others.
    const bool floats = (cs == QVOP_IVS_COLORSPACE_RGBP || cs == QVOP_IVS_COLORSPACE_BGRP) &&
                        draw.Chance(60);
    const bool with_source = draw.Chance(75);
    const int nr = draw.Pick(0, 1);
    const int code = floats ? QVOP_MATRIX_32F : QVOP_MATRIX_8U;
    // Four float planes ask for the colour copies plus the edge plane, one plane for the edge
    // alone.
    const int dst_planes = floats ? (draw.Chance(50) ? 4 : 1) : 1;
    // The conditional binds more loosely than ||, so the whole chain is its condition: three
    // planes for planar colour, one for luma.
    const int src_planes = floats || cs == QVOP_IVS_COLORSPACE_RGBP || cs == QVOP_IVS_COLORSPACE_BGRP
                               ? 3
                               : 1;
    // Small ranges too, so that flat and nearly flat pictures come up.
    const int top = draw.Chance(20) ? 1 : 255;
    // Room for four planes per picture whatever the round uses, so one index formula serves the
    // source and the in-place tensors.
    std::vector<double> values(static_cast<size_t>(n) * 4 * h * w);
    // The random numbers are drawn once here. The lambda below merely looks them up, so filling
    // several tensors from it gives identical pictures.
    for (double& v : values) v = floats ? draw.Uniform(0, top) : draw.Pick(0, top);
    auto value = [&](int b, int k, int y, int x) {
      // With h 2 and w 3, picture 1, plane 2, row 1, column 2 lands at ((4 + 2) * 2 + 1) * 3 + 2 =
      // 41 of the 48 values for two pictures.
      return values[((static_cast<size_t>(b) * 4 + k) * h + y) * w + x];
    };
    SCOPED_TRACE("round " + std::to_string(round) + " cs " + std::to_string(cs) + " " +
                 std::to_string(h) + "x" + std::to_string(w) + (floats ? " 32F" : " 8U") +
                 (with_source ? "" : " no source") + " planes " + std::to_string(dst_planes) +
                 " nr " + std::to_string(nr));
    const Tensor src = Picture({n, src_planes, h, w}, code, value);
    // Without a source the destination must already hold the picture, and float colour needs at
    // least three planes for it. Each kernel gets its own copy, because an in-place run writes
    // into its input.
    Tensor neon_dst = with_source ? Make({n, dst_planes, h, w}, code)
                                  : Picture({n, floats ? std::max(3, dst_planes) : 1, h, w}, code,
                                            value);
    Tensor plain_dst = with_source ? Make({n, dst_planes, h, w}, code)
                                   : Picture({n, floats ? std::max(3, dst_planes) : 1, h, w},
                                             code, value);
    const auto c = Ctrl(cs, nr);
    ASSERT_EQ(PlainOf(with_source ? &src : nullptr, plain_dst, c), 0);
    ASSERT_EQ(Neon(with_source ? &src : nullptr, neon_dst, c), 0);
    EXPECT_TRUE(Close(neon_dst, plain_dst, floats ? 1e-4 : 1.0));
  }
}

TEST_F(GrayEdgeArmTest, FlatAndRampBytes) {
  // Flat: range 0, every output 0. Ramp of step 1: every magnitude 2, which
  // scales to 510 and saturates at 255 (not its low byte 254).
  for (int w : {5, 24}) {
    const Tensor flat = Picture({1, 1, 6, w}, U8, [](int, int, int, int) { return 77; });
    // Rows are equal and the column difference is (x - 1) - (x + 1) = -2, hence the magnitude 2 at
    // each interior pixel.
    const Tensor ramp = Picture({1, 1, 6, w}, U8, [](int, int, int, int x) { return 3 * 0 + x; });
    Tensor out = Make({1, 1, 6, w}, U8);
    ASSERT_EQ(Neon(&flat, out, Ctrl(QVOP_IVS_COLORSPACE_Y, 0)), 0);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < w; ++x) EXPECT_EQ(At(out, 0, 0, y, x), 0) << y << "," << x;
    ASSERT_EQ(Neon(&ramp, out, Ctrl(QVOP_IVS_COLORSPACE_Y, 0)), 0);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < w; ++x) {
        const bool border = y == 0 || y == 5 || x == 0 || x == w - 1;
        EXPECT_EQ(At(out, 0, 0, y, x), border ? 0 : 255) << w << ": " << y << "," << x;
      }
  }
}

TEST_F(GrayEdgeArmTest, FloatRangesPlanesAndZeroSquares) {
  const int h = 7, w = 21;
  // The differences are -4x across and -6 down, times a constant, so magnitudes grow with x from
  // sqrt(52) at column 1 to sqrt(5812) at column 19. That gives a clear range to normalise.
  auto value = [](int, int k, int y, int x) { return (k + 1) * 0.01 * (x * x + 3 * y); };
  const Tensor src = Picture({1, 3, h, w}, F32, value);
  Tensor out = Make({1, 4, h, w}, F32);
  for (int nr : {0, 1}) {
    ASSERT_EQ(Neon(&src, out, Ctrl(QVOP_IVS_COLORSPACE_RGBP, nr)), 0);
    double lo = 1e9, hi = -1e9;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The expected value is narrowed to float first, since the planes store floats and the
        // copy must be exact.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(At(out, 0, k, y, x), static_cast<float>(value(0, k, y, x)));
        const double e = At(out, 0, 3, y, x);
        if (y == 0 || x == 0 || y == h - 1 || x == w - 1) {
          EXPECT_EQ(e, 0.0);
        } else {
          lo = std::min(lo, e);
          hi = std::max(hi, e);
        }
      }
    // The smallest interior magnitude maps to -1 with normalize_range 0 and to 0 with 1; the
    // largest maps to 1 in both.
    EXPECT_NEAR(lo, nr == 0 ? -1.0 : 0.0, 1e-4);
    EXPECT_NEAR(hi, 1.0, 1e-4);
  }
  // A flat float picture: every square is 0 and every lane gives exactly 0.
  const Tensor flat = Picture({1, 3, h, w}, F32, [](int, int, int, int) { return 0.5; });
  Tensor edge = Make({1, 1, h, w}, F32);
  // normalize_range must be 1 here: with 0 the plain unit's flat float picture gives -1 inside,
  // not 0.
  ASSERT_EQ(Neon(&flat, edge, Ctrl(QVOP_IVS_COLORSPACE_BGRP, 1)), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(At(edge, 0, 0, y, x), 0.0) << y << "," << x;
}

TEST_F(GrayEdgeArmTest, LowPicturesGiveZeros) {
  // With one or two rows no pixel has a neighbour both above and below, so the whole picture is
  // border.
  for (int h : {1, 2}) {
    const Tensor src = Picture({1, 1, h, 30}, U8, [](int, int, int, int x) { return x * 7; });
    // Filled with 9 beforehand, so the zeros read later must have been written by the kernel.
    Tensor out = Picture({1, 1, h, 30}, U8, [](int, int, int, int) { return 9; });
    ASSERT_EQ(Neon(&src, out, Ctrl(QVOP_IVS_COLORSPACE_Y, 0)), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 30; ++x) EXPECT_EQ(At(out, 0, 0, y, x), 0);
  }
}

TEST_F(GrayEdgeArmTest, PackedColourIsHandedBackAndServedByThePlainUnit) {
  for (int cs : {QVOP_IVS_COLORSPACE_RGB, QVOP_IVS_COLORSPACE_ARGB}) {
    const int planes = cs == QVOP_IVS_COLORSPACE_ARGB ? 4 : 3;
    const Tensor src = Picture({1, planes, 6, 20}, U8, [](int, int k, int y, int x) {
      return (k * 31 + y * 7 + x * x) % 256;
    });
    Tensor out = Make({1, 1, 6, 20}, U8);
    EXPECT_EQ(Neon(&src, out, Ctrl(cs, 0)), -1);
    // Make leaves 0xA5 in the buffer. Checking the whole span shows that the refusal came before
    // any output was written.
    for (size_t i = 0; i < out.span; ++i) ASSERT_EQ(out.base[i], 0xA5) << "written at " << i;
    // From here the public entry is to try the NEON unit first, so its -1 has to lead on to the
    // plain unit for the call to return 0.
    PreferArm(Op::PlateGrayEdge);
    Tensor want = Make({1, 1, 6, 20}, U8);
    ASSERT_EQ(PlainOf(&src, want, Ctrl(cs, 0)), 0);
    const auto c = Ctrl(cs, 0);
    EXPECT_EQ(QVIVS_ALG_Utils_PlateGrayEdge(handle_, src.matrix, out.matrix,
                                            const_cast<qvivs_alg_utils_plate_gray_edge_param_tag*>(&c)),
              0);
    // Tolerance 0, because the plain kernel is expected to have produced both pictures.
    EXPECT_TRUE(Close(out, want, 0.0));
  }
}

}  // namespace gray_edge_arm_test
