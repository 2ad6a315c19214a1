// YUV to RGB-family conversions of the colour converter: the tabled colours,
// byte orders, chroma siting, flip, missing planes, and every cell against
// the real-valued matrix and the single-precision rule on random pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "algutils/acc_unit/c/bilinear_scale/src/convert_pixel.h"
#include "algutils/acc_unit/c/bilinear_scale/src/convert_routines.h"
#include "convert_fixture.h"
#include "qv_test/bt601_reference.h"

namespace {

using convert_test::Picture;
using convert_test::Rgb;
using convert_test::Yuv;

const int kYuvSources[] = {CONVERT_FMT_YUV420P, CONVERT_FMT_NV12, CONVERT_FMT_NV21,
                           CONVERT_FMT_YUYV422};
const int kRgbDestinations[] = {CONVERT_FMT_ARGB, CONVERT_FMT_BGRA,   CONVERT_FMT_RGB,
                                CONVERT_FMT_BGR,  CONVERT_FMT_RGB565, CONVERT_FMT_RGB555};

// The rule's coefficients as tabled, typed in here once.
constexpr float kYuvToRgbCoef[3][4] = {
    {1.1639996f, 0.0f, 1.5959997f, 0.5f},
    {1.1639996f, -0.3909998f, -0.8129997f, 0.5f},
    {1.1639996f, 2.0179996f, 0.0f, 0.5f},
};

// U product, fused Y term, fused V term, offset; saturate, truncate.
int FourStep(const float (&k)[4], int y, int u, int v) {
  float s = k[1] * static_cast<float>(u - 128);
  s = std::fmaf(k[0], static_cast<float>(y - 16), s);
  s = std::fmaf(k[2], static_cast<float>(v - 128), s);
  s = s + k[3];
  if (s <= 0.0f) return 0;
  if (s >= 255.0f) return 255;
  return static_cast<int>(s);
}

Rgb RuleRgb(Yuv p) {
  return {FourStep(kYuvToRgbCoef[0], p.y, p.u, p.v), FourStep(kYuvToRgbCoef[1], p.y, p.u, p.v),
          FourStep(kYuvToRgbCoef[2], p.y, p.u, p.v)};
}

// argb always gets alpha 255; bgra 0 from the 4:2:0 sources, 255 from
// yuyv422.
std::vector<int> Encoded(int dst, Rgb c, int src) {
  const int alpha = dst == CONVERT_FMT_BGRA && src != CONVERT_FMT_YUYV422 ? 0 : 255;
  return convert_test::RgbBytes(dst, c, alpha);
}

std::vector<int> BytesAt(const Picture& p, int x, int y) { return p.BytesAt(x, y); }

// A picture of one colour in any YUV layout.
Picture Uniform(int format, int width, int height, Yuv c) {
  Picture p(format, width, height, 0, 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = p.Row(0, y);
    for (int x = 0; x < width; ++x) {
      if (format == CONVERT_FMT_YUYV422) {
        row[2 * x] = static_cast<uint8_t>(c.y);
        row[2 * x + 1] = static_cast<uint8_t>(x & 1 ? c.v : c.u);
      } else {
        row[x] = static_cast<uint8_t>(c.y);
      }
    }
  }
  for (int y = 0; y < height / 2; ++y) {
    if (format == CONVERT_FMT_YUV420P) {
      for (int x = 0; x < width / 2; ++x) {
        p.Row(1, y)[x] = static_cast<uint8_t>(c.u);
        p.Row(2, y)[x] = static_cast<uint8_t>(c.v);
      }
    } else if (format != CONVERT_FMT_YUYV422) {
      const bool u_first = format == CONVERT_FMT_NV12;
      for (int x = 0; x < width / 2; ++x) {
        p.Row(1, y)[2 * x] = static_cast<uint8_t>(u_first ? c.u : c.v);
        p.Row(1, y)[2 * x + 1] = static_cast<uint8_t>(u_first ? c.v : c.u);
      }
    }
  }
  return p;
}

TEST(ConvertYuvToRgb, CoefficientsAreTheTabledSinglePrecisionValues) {
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 4; ++column)
      EXPECT_EQ(convert_yuv_to_rgb_coef[row][column], kYuvToRgbCoef[row][column])
          << row << ", " << column;
}

// The tabled colours through every one of the 24 cells.
TEST(ConvertYuvToRgb, TabledColoursInEveryCell) {
  struct Case {
    Yuv in;
    Rgb out;
  };
  const Case cases[] = {
      {{16, 128, 128}, {0, 0, 0}},        {{235, 128, 128}, {255, 255, 255}},
      {{128, 128, 128}, {130, 130, 130}}, {{100, 100, 100}, {53, 131, 41}},
      {{0, 128, 128}, {0, 0, 0}},         {{255, 128, 128}, {255, 255, 255}},
      {{81, 90, 240}, {254, 0, 0}},
  };
  for (int src : kYuvSources) {
    for (int dst : kRgbDestinations) {
      for (const Case& c : cases) {
        SCOPED_TRACE(convert_test::PairName(src, dst) + " Y " + std::to_string(c.in.y) + " U " +
                     std::to_string(c.in.u) + " V " + std::to_string(c.in.v));
        Picture in = Uniform(src, 4, 2, c.in);
        Picture out(dst, 4, 2);
        ASSERT_EQ(convert_test::Convert(in, out), 0);
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < 4; ++x)
            ASSERT_EQ(BytesAt(out, x, y), Encoded(dst, c.out, src)) << x << "," << y;
      }
    }
  }
}

// Red is in the high field from every source, so a 16-bit result does not
// depend on the path a picture took.
TEST(ConvertYuvToRgb, SixteenBitRedIsHighFromEverySource) {
  for (int src : kYuvSources) {
    SCOPED_TRACE(CONVERT_format_name(src));
    Picture in = Uniform(src, 2, 2, {81, 90, 240});
    Picture out565(CONVERT_FMT_RGB565, 2, 2), out555(CONVERT_FMT_RGB555, 2, 2);
    ASSERT_EQ(convert_test::Convert(in, out565), 0);
    ASSERT_EQ(convert_test::Convert(in, out555), 0);
    EXPECT_EQ(BytesAt(out565, 1, 1), (std::vector<int>{0x00, 0xF8}));
    EXPECT_EQ(BytesAt(out555, 1, 1), (std::vector<int>{0x00, 0x7C}));
  }
}

TEST(ConvertYuvToRgb, Nv21ReadsTheSameBytesWithUAndVExchanged) {
  Picture nv12 = Uniform(CONVERT_FMT_NV12, 2, 2, {81, 90, 240});
  Picture nv21(CONVERT_FMT_NV21, 2, 2, 0, 0);
  nv21.Plane(0) = nv12.Plane(0);
  nv21.Plane(1) = nv12.Plane(1);
  Picture from12(CONVERT_FMT_RGB, 2, 2), from21(CONVERT_FMT_RGB, 2, 2);
  ASSERT_EQ(convert_test::Convert(nv12, from12), 0);
  ASSERT_EQ(convert_test::Convert(nv21, from21), 0);
  EXPECT_EQ(BytesAt(from12, 0, 0), (std::vector<int>{254, 0, 0}));
  const Rgb swapped = RuleRgb({81, 240, 90});
  EXPECT_EQ(BytesAt(from21, 0, 0), (std::vector<int>{swapped.r, swapped.g, swapped.b}));
  EXPECT_GT(swapped.b, 200);
}

// A 2x2 yuv420p picture has exactly one U and one V sample (planes of one
// byte, so reading further would leave them); a 2x2 yuyv422 picture has a
// chroma pair per row.
TEST(ConvertYuvToRgb, SmallestPicturesReadTheirOwnChroma) {
  const uint8_t y_plane[4] = {81, 81, 81, 81};
  const uint8_t u = 90, v = 240;
  uint8_t rgb[12] = {};
  convert_yuv420p_to_rgb(rgb, 2, y_plane, &u, &v, 2, 1, 2, 2, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rgb[3 * i], 254) << i;

  Picture yuyv(CONVERT_FMT_YUYV422, 2, 2, 0, 0);
  const uint8_t rows[2][4] = {{81, 90, 81, 240}, {81, 240, 81, 90}};
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 4; ++i) yuyv.Row(0, r)[i] = rows[r][i];
  Picture out(CONVERT_FMT_RGB, 2, 2);
  ASSERT_EQ(convert_test::Convert(yuyv, out), 0);
  EXPECT_EQ(BytesAt(out, 1, 0), (std::vector<int>{254, 0, 0}));
  const Rgb second = RuleRgb({81, 240, 90});
  EXPECT_EQ(BytesAt(out, 1, 1), (std::vector<int>{second.r, second.g, second.b}));
}

// yuv420p to bgra, rgb and bgr mirror rows when the source record asks;
// every other cell keeps the rows in order.
TEST(ConvertYuvToRgb, OnlyThreePlanarCellsHonourFlip) {
  for (int dst : kRgbDestinations) {
    SCOPED_TRACE(CONVERT_format_name(dst));
    Picture in = Uniform(CONVERT_FMT_YUV420P, 2, 4, {16, 128, 128});
    for (int y = 0; y < 4; ++y)
      in.Row(0, y)[0] = in.Row(0, y)[1] = static_cast<uint8_t>(40 + 60 * y);
    Picture out(dst, 2, 4);
    convert_handle_t* handle = nullptr;
    const convert_param_t param{2, 4, CONVERT_FMT_YUV420P, dst};
    ASSERT_EQ(CONVERT_create(&handle, &param), 0);
    convert_buffer_t s = in.Buffer();
    s.flip = 1;
    const convert_buffer_t d = out.Buffer();
    ASSERT_EQ(CONVERT_process(handle, &s, &d), 0);
    CONVERT_destroy(handle);
    const bool flips = dst == CONVERT_FMT_BGRA || dst == CONVERT_FMT_RGB || dst == CONVERT_FMT_BGR;
    for (int y = 0; y < 4; ++y) {
      const int source_row = flips ? 3 - y : y;
      const Rgb expected = RuleRgb({40 + 60 * source_row, 128, 128});
      EXPECT_EQ(BytesAt(out, 1, y), Encoded(dst, expected, CONVERT_FMT_YUV420P)) << "row " << y;
    }
  }
}

// yuv420p to argb, bgra, rgb and bgr write nothing when a plane is missing.
TEST(ConvertYuvToRgb, MissingPlaneWritesNothing) {
  const int destinations[] = {CONVERT_FMT_ARGB, CONVERT_FMT_BGRA, CONVERT_FMT_RGB, CONVERT_FMT_BGR};
  for (int dst : destinations) {
    for (int missing = 0; missing < 4; ++missing) {
      SCOPED_TRACE(std::string(CONVERT_format_name(dst)) + " missing " + std::to_string(missing));
      Picture in = Uniform(CONVERT_FMT_YUV420P, 4, 4, {100, 100, 100});
      Picture out(dst, 4, 4);
      convert_handle_t* handle = nullptr;
      const convert_param_t param{4, 4, CONVERT_FMT_YUV420P, dst};
      ASSERT_EQ(CONVERT_create(&handle, &param), 0);
      convert_buffer_t s = in.Buffer();
      convert_buffer_t d = out.Buffer();
      if (missing < 3)
        s.data[missing] = nullptr;
      else
        d.data[0] = nullptr;
      EXPECT_EQ(CONVERT_process(handle, &s, &d), 0);
      CONVERT_destroy(handle);
      EXPECT_TRUE(out.AllEqual(convert_test::kUntouched));
    }
  }
}

// Both chroma planes of yuv420p step by stride[1].
TEST(ConvertYuvToRgb, VPlaneStrideIsNotRead) {
  for (int dst : kRgbDestinations) {
    SCOPED_TRACE(CONVERT_format_name(dst));
    std::mt19937 rng(7);
    Picture in(CONVERT_FMT_YUV420P, 8, 6, 4);
    in.FillRandom(rng);
    Picture plain(dst, 8, 6), odd_stride(dst, 8, 6);
    ASSERT_EQ(convert_test::Convert(in, plain), 0);
    convert_handle_t* handle = nullptr;
    const convert_param_t param{8, 6, CONVERT_FMT_YUV420P, dst};
    ASSERT_EQ(CONVERT_create(&handle, &param), 0);
    convert_buffer_t s = in.Buffer();
    s.stride[2] = 1;
    const convert_buffer_t d = odd_stride.Buffer();
    ASSERT_EQ(CONVERT_process(handle, &s, &d), 0);
    CONVERT_destroy(handle);
    EXPECT_EQ(plain.Plane(0), odd_stride.Plane(0));
  }
}

// Every cell on seeded random pictures of even sizes with padded rows:
// within 1 of the real-valued matrix, bit-exact against the single-precision
// rule, and nothing written outside the picture.
TEST(ConvertYuvToRgb, EveryCellAgainstBothReferences) {
  const unsigned seed = 20240611;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> half_size(1, 17), pad(0, 3);
  for (int src : kYuvSources) {
    for (int dst : kRgbDestinations) {
      for (int round = 0; round < 6; ++round) {
        const int width = 2 * half_size(rng), height = 2 * half_size(rng);
        SCOPED_TRACE(convert_test::PairName(src, dst) + " " + std::to_string(width) + "x" +
                     std::to_string(height) + " seed " + std::to_string(seed));
        Picture in(src, width, height, 2 * pad(rng));
        in.FillRandom(rng);
        Picture out(dst, width, height, pad(rng));
        ASSERT_EQ(convert_test::Convert(in, out), 0);
        int mismatches = 0;
        for (int y = 0; y < height && mismatches < 5; ++y) {
          for (int x = 0; x < width; ++x) {
            const Yuv p = in.YuvAt(x, y);
            const Rgb rule = RuleRgb(p);
            const qv_test::Bt601Rgb real = qv_test::Bt601ToRgb(p.y, p.u, p.v);
            const int reals[3] = {qv_test::Bt601Byte(real.r), qv_test::Bt601Byte(real.g),
                                  qv_test::Bt601Byte(real.b)};
            const int rules[3] = {rule.r, rule.g, rule.b};
            for (int c = 0; c < 3; ++c)
              if (std::abs(reals[c] - rules[c]) > 1) ++mismatches;
            if (BytesAt(out, x, y) != Encoded(dst, rule, src)) {
              ADD_FAILURE() << "pixel " << x << "," << y;
              ++mismatches;
            }
          }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_TRUE(out.OnlyPictureWritten());
      }
    }
  }
}

}  // namespace
