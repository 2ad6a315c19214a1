// The plain unit's grey-edge map: small pictures worked by hand, the grey
// formula's order, which component each colour space reads, the float
// normalisations and the batch range.
#include "algutils/PlateGrayEdge_c.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "algutils/algutils_kernels.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_image.h"
#include "qvop_image.h"
#include "tensor_fixture.h"

namespace gray_edge_test {

using tensor_test::Code;
using tensor_test::F32;
using tensor_test::ReadValue;
using tensor_test::U8;
using tensor_test::WriteValue;

// Grey with the G term first and each addition fused.
float FusedGray(float r, float g, float b) {
  // The G product is rounded, then each fma rounds once: three roundings against five for separate
  // products and sums. Tests below compare floats exactly, so the nesting order is part of the
  // expected result.
  return std::fma(0.114f, b, std::fma(0.299f, r, 0.587f * g));
}

// Run goes through the public entry with the fixture's handle. Expected values are rebuilt
// independently: a grey function goes into Magnitudes, whose low and high are then used for the
// byte scaling in ExpectBytes or for the float formulas inside the tests.
class GrayEdgeTest : public tensor_test::TensorFixture<ops_test::OpsTestOf<>> {
 protected:
  using Pixel = std::function<double(int b, int k, int y, int x, int channel)>;
  // The callback runs once per channel of each element, channels innermost. Callbacks that draw
  // random numbers therefore give new values on every call, and a test must read the stored
  // picture back to work out its expectation.
  Tensor Picture(const std::vector<int>& sizes, int code, const Pixel& pixel) {
    Tensor t = Make(sizes, code);
    tensor_test::ForEachIndex(t.sizes, [&](const int* i) {
      for (int c = 0; c < t.Channels(); ++c)
        WriteValue(t.At(i, c), t.Base(), pixel(i[0], i[1], i[2], i[3], c));
    });
    return t;
  }
  // A null src selects the in-place form, where dst supplies the colour planes.
  int Run(const Tensor* src, const Tensor& dst, int cs, int normalize_range = 0) {
    qvivs_alg_utils_plate_gray_edge_param_tag ctrl{};
    ctrl.src_cs = cs;
    ctrl.normalize_range = normalize_range;
    return QVIVS_ALG_Utils_PlateGrayEdge(handle_, src != nullptr ? src->matrix : nullptr,
                                         dst.matrix, &ctrl);
  }
  // k selects a plane and c a channel inside an interleaved pixel, so the same reader serves both
  // layouts.
  static double At(const Tensor& t, int b, int k, int y, int x, int c = 0) {
    const int index[4] = {b, k, y, x};
    return ReadValue(t.At(index, c), t.Base());
  }
  // Interior magnitudes of a grey function, border 0.
  static std::vector<float> Magnitudes(int h, int w, const std::function<float(int, int)>& v,
                                       float* lo, float* hi) {
    // Border entries keep this 0 and take no part in the low and high. With fewer than three rows
    // or columns the loops do not run, leaving lo at FLT_MAX and hi at 0.
    std::vector<float> m(static_cast<size_t>(h) * w, 0.0f);
    *lo = FLT_MAX;
    *hi = 0.0f;
    for (int y = 1; y + 1 < h; ++y)
      for (int x = 1; x + 1 < w; ++x) {
        // The grey function takes x before y, the reverse of the tensor index. The differences
        // span two pixels and are not halved, so a ramp of step 10 gives 20.
        const float dy = v(x, y - 1) - v(x, y + 1), dx = v(x - 1, y) - v(x + 1, y);
        // Kept in float throughout, because callers compare results derived from this value for
        // exact equality.
        const float value = sqrtf(dy * dy + dx * dx);
        m[y * w + x] = value;
        *lo = std::min(*lo, value);
        *hi = std::max(*hi, value);
      }
    return m;
  }
  // The bytes the 8-bit output must hold for grey function v.
  static void ExpectBytes(const Tensor& dst, int b, const std::function<float(int, int)>& v) {
    // The size is taken from the output, not the source. A 4:2:0 source has more rows than its
    // picture, and v must not be asked for the chroma rows.
    const int h = dst.sizes[2], w = dst.sizes[3];
    float lo, hi;
    const std::vector<float> m = Magnitudes(h, w, v, &lo, &hi);
    // This factor stays when the magnitudes are practically equal, and then nothing is subtracted:
    // 20 becomes 5100 and is capped at 255. Otherwise, with low 10 and high 60 the factor is 5.1,
    // and a magnitude of 35 gives 127.5, stored as 127.
    float scale = 255.0f;
    if (hi - lo < 1e-5f)
      lo = 0;
    else
      scale = 255.0f / (hi - lo);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
        // The product is truncated, not rounded, and capped before it is compared with the byte.
        const double want =
            border ? 0 : std::min(255, static_cast<int>((m[y * w + x] - lo) * scale));
        ASSERT_EQ(At(dst, b, 0, y, x), want) << "picture " << b << " at " << x << "," << y;
      }
  }
};

TEST_F(GrayEdgeTest, FlatPictureGivesNoEdges) {
  Tensor src = Picture({1, 1, 6, 7}, Code(U8), [](int, int, int, int, int) { return 77; });
  Tensor dst = Make({1, 1, 6, 7}, Code(U8));
  // All magnitudes are 0, so the range is 0 too and the fixed factor 255 still yields 0.
  ASSERT_EQ(Run(&src, dst, QVOP_IVS_COLORSPACE_Y), 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(At(dst, 0, 0, y, x), 0);
}

TEST_F(GrayEdgeTest, FlatFloatWithRangeZeroIsMinusOneInsideAndZeroOnTheBorder) {
  Tensor src = Picture({1, 3, 5, 6}, Code(F32), [](int, int k, int, int, int) { return 10 + k; });
  Tensor dst = Make({1, 1, 5, 6}, Code(F32));
  ASSERT_EQ(Run(&src, dst, QVOP_IVS_COLORSPACE_RGBP, 0), 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool border = x == 0 || y == 0 || x == 5 || y == 4;
      // Low, high and midpoint are all 0 here, and inside pixels take the bottom of the -1 to 1
      // scale. The border is not normalised: it is plain 0, which differs from the inside value.
      EXPECT_EQ(At(dst, 0, 0, y, x), border ? 0.0 : -1.0) << x << "," << y;
    }
}

TEST_F(GrayEdgeTest, SingleBrightPixelLightsItsFourNeighbours) {
  Tensor src = Picture({1, 1, 7, 7}, Code(U8),
                       [](int, int, int y, int x, int) { return x == 3 && y == 3 ? 255 : 0; });
  Tensor dst = Make({1, 1, 7, 7}, Code(U8));
  ASSERT_EQ(Run(&src, dst, QVOP_IVS_COLORSPACE_Y), 0);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) {
      // A direct neighbour sees 255 on one side and 0 on the other, so its magnitude is 255. The
      // bright pixel itself and the diagonals see equal values on opposite sides and get 0. Low 0
      // and high 255 make the factor 1.
      const bool neighbour = abs(x - 3) + abs(y - 3) == 1;
      EXPECT_EQ(At(dst, 0, 0, y, x), neighbour ? 255 : 0) << x << "," << y;
    }
}

TEST_F(GrayEdgeTest, HeightTwoGivesZeros) {
  std::mt19937 rng(2);
  const auto noise = [&](int, int, int, int, int) { return static_cast<double>(rng() % 200); };
  Tensor src8 = Picture({1, 1, 2, 9}, Code(U8), noise);
  // Make does not zero the buffer, so the zeros expected below have to come from the kernel even
  // though no pixel has an interior position.
  Tensor dst8 = Make({1, 1, 2, 9}, Code(U8));
  ASSERT_EQ(Run(&src8, dst8, QVOP_IVS_COLORSPACE_Y), 0);
  Tensor srcf = Picture({1, 3, 2, 9}, Code(F32), noise);
  Tensor dstf = Make({1, 1, 2, 9}, Code(F32));
  ASSERT_EQ(Run(&srcf, dstf, QVOP_IVS_COLORSPACE_BGRP, 1), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(At(dst8, 0, 0, y, x), 0);
      EXPECT_EQ(At(dstf, 0, 0, y, x), 0.0);
    }
}

TEST_F(GrayEdgeTest, FloatPlanesAreCopiedBesideTheEdgePlane) {
  std::mt19937 rng(4);
  Tensor src = Picture({1, 3, 6, 8}, Code(F32), [&](int, int, int, int, int) {
    return std::uniform_real_distribution<double>(0, 255)(rng);
  });
  for (int nr : {0, 1}) {
    SCOPED_TRACE(nr);
    // A new output for each normalisation, so the second pass cannot succeed on copies left by the
    // first.
    Tensor dst = Make({1, 4, 6, 8}, Code(F32));
    ASSERT_EQ(Run(&src, dst, QVOP_IVS_COLORSPACE_RGBP, nr), 0);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(At(dst, 0, k, y, x), At(src, 0, k, y, x));
    // Grey is computed from the source planes. For RGBP, planes 0, 1 and 2 are R, G and B.
    const auto gray = [&](int x, int y) {
      return FusedGray(static_cast<float>(At(src, 0, 0, y, x)),
                       static_cast<float>(At(src, 0, 1, y, x)),
                       static_cast<float>(At(src, 0, 2, y, x)));
    };
    float lo, hi;
    const std::vector<float> m = Magnitudes(6, 8, gray, &lo, &hi);
    const float range = hi - lo;
    // Interior only: the border entries of m are placeholders, and normalising their 0 would not
    // give the 0 the kernel stores there.
    for (int y = 1; y < 5; ++y)
      for (int x = 1; x < 7; ++x) {
        const float v = m[y * 8 + x];
        // With low 10 and high 50, normalize_range 0 uses midpoint 30 and factor 0.05, so 10 gives
        // -1 and 50 gives 1; normalize_range 1 maps 30 to 0.5. The factor is computed first and
        // then multiplied, as a direct division could round differently and break the exact
        // comparison.
        const float want =
            nr == 0 ? (v - (hi + lo) * 0.5f) * (2.0f / range) : (v - lo) * (1.0f / range);
        ASSERT_EQ(At(dst, 0, 3, y, x), want) << x << "," << y;
      }
  }
}

TEST_F(GrayEdgeTest, GreyTakesTheGTermFirstWithFusedAdditions) {
  // Seeded floats where the fused order gives other greys than the plain
  // sum; the edge plane must follow the fused one (BGRP: plane 0 is B).
  std::mt19937 rng(6);
  Tensor src = Picture({1, 3, 5, 5}, Code(F32), [&](int, int, int, int, int) {
    return std::uniform_real_distribution<double>(0, 1)(rng);
  });
  const auto plane = [&](int k, int x, int y) { return static_cast<float>(At(src, 0, k, y, x)); };
  const auto fused = [&](int x, int y) {
    return FusedGray(plane(2, x, y), plane(1, x, y), plane(0, x, y));
  };
  // Counts the pixels where the two orders of addition give different floats.
  int differ = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const float plain =
          0.299f * plane(2, x, y) + 0.587f * plane(1, x, y) + 0.114f * plane(0, x, y);
      differ += plain != fused(x, y);
    }
  // Guards the test itself: if both orders agreed on every pixel, the comparison below would pass
  // for either formula.
  ASSERT_GT(differ, 0) << "the draw does not tell the orders apart";
  Tensor dst = Make({1, 1, 5, 5}, Code(F32));
  ASSERT_EQ(Run(&src, dst, QVOP_IVS_COLORSPACE_BGRP, 1), 0);
  float lo, hi;
  // The expectation uses the fused grey alone, with R taken from plane 2 and B from plane 0.
  const std::vector<float> m = Magnitudes(5, 5, fused, &lo, &hi);
  for (int y = 1; y < 4; ++y)
    for (int x = 1; x < 4; ++x)
      ASSERT_EQ(At(dst, 0, 0, y, x), (m[y * 5 + x] - lo) * (1.0f / (hi - lo))) << x << "," << y;
}

TEST_F(GrayEdgeTest, EachColourSpaceReadsItsComponents) {
  std::mt19937 rng(7);
  // One generator feeds every row of the table in turn, so inserting a row changes the random
  // pictures of the rows after it.
  const auto byte = [&](int, int, int, int, int) { return static_cast<double>(rng() & 0xFF); };
  // gray receives the source as an argument because the table is built before any picture exists.
  // sizes are picture, plane, row, column; interleaved rows have one plane and put their channels
  // in code.
  struct Row {
    const char* what;
    int cs;
    std::vector<int> sizes;
    int code;
    // The grey of (x, y) from the source, as the kernel must see it.
    std::function<float(const Tensor&, int, int)> gray;
  } rows[] = {
      {"Y",
       QVOP_IVS_COLORSPACE_Y,
       {1, 1, 6, 9},
       Code(U8),
       [](const Tensor& s, int x, int y) { return static_cast<float>(At(s, 0, 0, y, x)); }},
      // Rows 6 to 8 hold chroma, which plays no part.
      {"YUV420SP",
       QVOP_IVS_COLORSPACE_YUV420SP,
       {1, 1, 9, 9},
       Code(U8),
       [](const Tensor& s, int x, int y) { return static_cast<float>(At(s, 0, 0, y, x)); }},
      {"YUV420",
       QVOP_IVS_COLORSPACE_YUV420,
       {1, 1, 9, 9},
       Code(U8),
       [](const Tensor& s, int x, int y) { return static_cast<float>(At(s, 0, 0, y, x)); }},
      // 8-bit planes: the first plane only, no grey.
      {"RGBP 8-bit",
       QVOP_IVS_COLORSPACE_RGBP,
       {1, 3, 6, 9},
       Code(U8),
       [](const Tensor& s, int x, int y) { return static_cast<float>(At(s, 0, 0, y, x)); }},
      {"RGB planes",
       QVOP_IVS_COLORSPACE_RGB,
       {1, 3, 6, 9},
       Code(U8),
       [](const Tensor& s, int x, int y) {
         // The components arrive as doubles and narrow to float, which is exact for byte values.
         return FusedGray(At(s, 0, 0, y, x), At(s, 0, 1, y, x), At(s, 0, 2, y, x));
       }},
      {"RGB pixels",
       QVOP_IVS_COLORSPACE_RGB,
       {1, 1, 6, 9},
       QVOP_MATRIX_8UC3,
       [](const Tensor& s, int x, int y) {
         return FusedGray(At(s, 0, 0, y, x, 0), At(s, 0, 0, y, x, 1), At(s, 0, 0, y, x, 2));
       }},
      {"ARGB pixels",
       QVOP_IVS_COLORSPACE_ARGB,
       {1, 1, 6, 9},
       QVOP_MATRIX_8UC4,
       [](const Tensor& s, int x, int y) {
         // Channel 0 is alpha, so R, G and B sit one place further on than in RGB.
         return FusedGray(At(s, 0, 0, y, x, 1), At(s, 0, 0, y, x, 2), At(s, 0, 0, y, x, 3));
       }},
      {"ARGB planes",
       QVOP_IVS_COLORSPACE_ARGB,
       {1, 4, 6, 9},
       Code(U8),
       [](const Tensor& s, int x, int y) {
         return FusedGray(At(s, 0, 1, y, x), At(s, 0, 2, y, x), At(s, 0, 3, y, x));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Tensor src = Picture(row.sizes, row.code, byte);
    // The output is 6 x 9 for every row. A 4:2:0 source of that picture has 6 luma rows plus 3 of
    // chroma, hence its height of 9.
    Tensor dst = Make({1, 1, 6, 9}, Code(U8));
    ASSERT_EQ(Run(&src, dst, row.cs), 0);
    ExpectBytes(dst, 0, [&](int x, int y) { return row.gray(src, x, y); });
  }
}

TEST_F(GrayEdgeTest, ArgbIgnoresTheAlphaByte) {
  Tensor src = Picture({1, 1, 5, 5}, QVOP_MATRIX_8UC4, [](int, int, int y, int x, int c) {
    // Alpha varies strongly while the three colours stay at 90. A kernel that mixed in channel 0,
    // or took the colours one channel too early, would show edges.
    return c == 0 ? (x * 40 + y * 7) : 90;
  });
  Tensor dst = Make({1, 1, 5, 5}, Code(U8));
  ASSERT_EQ(Run(&src, dst, QVOP_IVS_COLORSPACE_ARGB), 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(At(dst, 0, 0, y, x), 0);
}

TEST_F(GrayEdgeTest, EqualMagnitudesAboveZeroSaturate) {
  // A ramp: every interior magnitude is 20, so the range is 0 and 20 x 255
  // does not fit a byte.
  Tensor src = Picture({1, 1, 5, 6}, Code(U8), [](int, int, int, int x, int) { return 10 * x; });
  Tensor dst = Make({1, 1, 5, 6}, Code(U8));
  ASSERT_EQ(Run(&src, dst, QVOP_IVS_COLORSPACE_Y), 0);
  // The product is 5100, whose low byte is 236, so 255 tells saturation from wrapping.
  for (int y = 1; y < 4; ++y)
    for (int x = 1; x < 5; ++x) EXPECT_EQ(At(dst, 0, 0, y, x), 255) << x << "," << y;
}

TEST_F(GrayEdgeTest, InPlaceFourPlaneTensorAndTheBatchRange) {
  std::mt19937 rng(12);
  // Planes 0 to 2 hold the colours and plane 3 is zeroed to receive the edges of the same tensor.
  Tensor t = Picture({3, 4, 5, 6}, Code(F32), [&](int, int k, int, int, int) {
    return k == 3 ? 0.0 : std::uniform_real_distribution<double>(0, 9)(rng);
  });
  // Dimension 0, start 1, length 1: just the middle of the three pictures is active.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(t.matrix, 0, 1, 1), 0);
  // The snapshot must be taken after filling and before Run, as it is the reference for the bytes
  // outside the range.
  const std::vector<uint8_t> before(t.base, t.base + t.span);
  ASSERT_EQ(Run(nullptr, t, QVOP_IVS_COLORSPACE_RGBP, 1), 0);
  // Pictures 0 and 2 lie outside the range: their bytes stay.
  const size_t picture = static_cast<size_t>(t.steps[0]);
  EXPECT_TRUE(std::equal(t.base, t.base + picture, before.begin()));
  EXPECT_TRUE(std::equal(t.base + 2 * picture, t.base + t.span, before.begin() + 2 * picture));
  float lo, hi;
  const auto gray = [&](int x, int y) {
    // Read after the run from the tensor the kernel wrote into, so this also depends on the colour
    // planes keeping their values.
    return FusedGray(At(t, 1, 0, y, x), At(t, 1, 1, y, x), At(t, 1, 2, y, x));
  };
  const std::vector<float> m = Magnitudes(5, 6, gray, &lo, &hi);
  // Row 2, column 3 is an interior pixel, at index 2 * 6 + 3 = 15 of the expected magnitudes.
  EXPECT_EQ(At(t, 1, 3, 2, 3), (m[2 * 6 + 3] - lo) * (1.0f / (hi - lo)));
  EXPECT_EQ(At(t, 1, 3, 0, 3), 0.0);
}

TEST_F(GrayEdgeTest, EveryChipUnitRunsThePlainKernel) {
  // The callback must use the chip handle it is given and not the fixture's handle_, otherwise
  // each round would test the same unit. It builds its tensors anew on every call.
  ExpectEveryChipUnitRuns<algutils::Op::PlateGrayEdge>(&algutils::PlateGrayEdge_c, [&](void* chip) {
    Tensor src = Picture({1, 1, 4, 4}, Code(U8), [](int, int, int, int x, int) { return x; });
    Tensor dst = Make({1, 1, 4, 4}, Code(U8));
    qvivs_alg_utils_plate_gray_edge_param_tag ctrl{};
    ctrl.src_cs = QVOP_IVS_COLORSPACE_Y;
    return QVIVS_ALG_Utils_PlateGrayEdge(chip, src.matrix, dst.matrix, &ctrl);
  });
}

}  // namespace gray_edge_test
