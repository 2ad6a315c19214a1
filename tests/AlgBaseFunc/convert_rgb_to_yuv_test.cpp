// RGB family to YUV conversions of the colour converter: tabled colours,
// chroma siting, chroma row steps, the integer 2x2 conversion, and every
// cell against the real-valued matrix and the single-precision rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algutils/acc_unit/c/bilinear_scale/src/convert_pixel.h"
#include "convert_fixture.h"
#include "qv_test/bt601_reference.h"

namespace {

using convert_test::Picture;
using convert_test::Rgb;
using convert_test::Yuv;

// Checks conversions from RGB-family pictures to the four YUV layouts, cell by cell, where a cell
// is a source and destination pair. Cells lists the pairs and IsInteger separates the one computed
// in integers, so each test can choose the right reference. RuleYuv reproduces the
// single-precision arithmetic for the float cells, while IntegerLuma and IntegerBlock do so for
// the integer cell. Tests build sources with Filled or random bytes, convert them, and read
// results back through Picture::YuvAt. The last test also compares against a real-valued matrix,
// which does not depend on the coefficients typed in here.
struct Cell {
  int src, dst;
};

// The 21 cells; rgb to yuv420p is the integer one.
std::vector<Cell> Cells() {
  // Five sources times four destinations give 20; rgba adds one more because it goes to yuv420p
  // only.
  std::vector<Cell> cells;
  for (int src : {CONVERT_FMT_ARGB, CONVERT_FMT_BGRA, CONVERT_FMT_RGB, CONVERT_FMT_RGB565,
                  CONVERT_FMT_RGB555})
    for (int dst : {CONVERT_FMT_YUV420P, CONVERT_FMT_YUYV422, CONVERT_FMT_NV12, CONVERT_FMT_NV21})
      cells.push_back({src, dst});
  cells.push_back({CONVERT_FMT_RGBA, CONVERT_FMT_YUV420P});
  return cells;
}

// This cell needs its own expectations: pure red gives Y 81 and V 239 here, but 82 and 240 in the
// float cells.
bool IsInteger(Cell c) { return c.src == CONVERT_FMT_RGB && c.dst == CONVERT_FMT_YUV420P; }

// Rows are Y, U, V and columns are the R, G, B factors and the offset. Each offset carries an
// extra 0.5, so the truncation in FiveStep rounds to nearest.
constexpr float kRgbToYuvCoef[3][4] = {
    {0.25699997f, 0.5039997f, 0.09799957f, 16.5f},
    {-0.14799881f, -0.2909994f, 0.4389992f, 128.5f},
    {0.4389992f, -0.36799908f, -0.07099914f, 128.5f},
};

// G product, fused R term, fused B term, offset; saturate, truncate.
int FiveStep(const float (&k)[4], Rgb c) {
  // The order of these steps is part of the expected result. Each fused step rounds once, so
  // regrouping the terms or using a plain multiply and add can change the last bit and, near a
  // whole number, the byte. For the luma of red, 0 + 65.535 + 0 + 16.5 = 82.035 gives 82.
  float t = static_cast<float>(c.g) * k[1];
  t = std::fmaf(k[0], static_cast<float>(c.r), t);
  t = std::fmaf(k[2], static_cast<float>(c.b), t);
  t = t + k[3];
  // Clamping comes before the cast, so the conversion to int only sees values between 0 and 255.
  if (t <= 0.0f) return 0;
  if (t >= 255.0f) return 255;
  return static_cast<int>(t);
}

// Takes all three components from one colour. Where luma and chroma come from different pixels,
// the caller evaluates it for each and picks the parts.
Yuv RuleYuv(Rgb c) {
  return {FiveStep(kRgbToYuvCoef[0], c), FiveStep(kRgbToYuvCoef[1], c),
          FiveStep(kRgbToYuvCoef[2], c)};
}

// The integer cell: luma per pixel, chroma from the 2x2 block sums.
int IntegerLuma(Rgb c) { return ((66 * c.r + 129 * c.g + 25 * c.b) >> 8) + 16; }

// bx and by count blocks, not pixels, and the whole 2x2 block must lie inside the picture. The y
// of the result is a placeholder 0; luma comes from IntegerLuma.
Yuv IntegerBlock(const Picture& in, int bx, int by) {
  Rgb sum{0, 0, 0};
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) {
      const Rgb c = in.RgbAt(2 * bx + dx, 2 * by + dy);
      sum.r += c.r, sum.g += c.g, sum.b += c.b;
    }
  // The shift by 10 removes 8 fraction bits and divides the four-pixel sum by 4. It must round
  // negative values down: for red, sum.r is 1020, and -38760 >> 10 is -38, giving U 90, where
  // division toward zero would give 91. Each row's factors add up to 0, so greys land exactly on
  // 128.
  return {0, ((-38 * sum.r - 74 * sum.g + 112 * sum.b) >> 10) + 128,
          ((112 * sum.r - 94 * sum.g - 18 * sum.b) >> 10) + 128};
}

// The 16-bit formats keep only the top bits of c, so read the pixel back with RgbAt when the exact
// source colour matters: red 255 stored as rgb565 reads as 251.
Picture Filled(int format, int width, int height, Rgb c, int alpha = 0) {
  Picture p(format, width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.SetBytes(x, y, convert_test::RgbBytes(format, c, alpha));
  return p;
}

TEST(ConvertRgbToYuv, CoefficientsAreTheTabledSinglePrecisionValues) {
  // Exact float equality is intended: the bit-exact comparisons below rest on both tables holding
  // the same values.
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 4; ++column)
      EXPECT_EQ(convert_rgb_to_yuv_coef[row][column], kRgbToYuvCoef[row][column]);
}

TEST(ConvertRgbToYuv, TabledColoursThroughTheFloatCells) {
  struct Case {
    Rgb in;
    Yuv out;
  };
  const Case cases[] = {
      {{0, 0, 0}, {16, 128, 128}},   {{255, 255, 255}, {235, 128, 128}},
      {{255, 0, 0}, {82, 90, 240}},  {{0, 255, 0}, {145, 54, 34}},
      {{0, 0, 255}, {41, 240, 110}},
  };
  for (Cell cell : Cells()) {
    if (IsInteger(cell)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(convert_test::PairName(cell.src, cell.dst) + " colour " +
                   std::to_string(c.in.r) + "," + std::to_string(c.in.g) + "," +
                   std::to_string(c.in.b));
      Picture in = Filled(cell.src, 2, 2, c.in);
      Picture out(cell.dst, 2, 2);
      ASSERT_EQ(convert_test::Convert(in, out), 0);
      // 16-bit sources give the colours of their unpacked fields.
      const Yuv want = cell.src == CONVERT_FMT_RGB565 || cell.src == CONVERT_FMT_RGB555
                           ? RuleYuv(in.RgbAt(0, 0))
                           : c.out;
      // The picture is uniform, so the bottom-right pixel has the same expected chroma whether it
      // belongs to a 2x2 block or to its row's own pair.
      const Yuv got = out.YuvAt(1, 1);
      EXPECT_EQ(got.y, want.y);
      EXPECT_EQ(got.u, want.u);
      EXPECT_EQ(got.v, want.v);
    }
  }
}

TEST(ConvertRgbToYuv, SixteenBitWhiteReadsAsItsUnpackedFields) {
  Picture in(CONVERT_FMT_RGB565, 2, 2);
  for (int i = 0; i < 4; ++i) in.SetBytes(i % 2, i / 2, {0xFF, 0xFF});
  Picture out(CONVERT_FMT_NV12, 2, 2);
  ASSERT_EQ(convert_test::Convert(in, out), 0);
  const Yuv want = RuleYuv({251, 255, 255});
  EXPECT_EQ(out.YuvAt(0, 0).y, want.y);
  EXPECT_EQ(out.YuvAt(0, 0).u, want.u);
  EXPECT_EQ(out.YuvAt(0, 0).v, want.v);
}

// The float cells take chroma from the block's top-left pixel.
TEST(ConvertRgbToYuv, ChromaOfTheTopLeftPixel) {
  for (Cell cell : Cells()) {
    // The literals below hold for full 8-bit red. A 16-bit source would supply 251 instead, giving
    // Y 81 and U 91.
    if (IsInteger(cell) || cell.src == CONVERT_FMT_RGB565 || cell.src == CONVERT_FMT_RGB555)
      continue;
    SCOPED_TRACE(convert_test::PairName(cell.src, cell.dst));
    Picture in = Filled(cell.src, 2, 2, {255, 255, 255});
    in.SetBytes(0, 0, convert_test::RgbBytes(cell.src, {255, 0, 0}, 0));
    Picture out(cell.dst, 2, 2);
    ASSERT_EQ(convert_test::Convert(in, out), 0);
    // Red sits at (0, 0) and white elsewhere, so U 90 proves that a single pixel is used;
    // averaging the block would give about 119.
    EXPECT_EQ(out.YuvAt(1, 0).u, 90);
    EXPECT_EQ(out.YuvAt(1, 0).v, 240);
    EXPECT_EQ(out.YuvAt(0, 0).y, 82);
    EXPECT_EQ(out.YuvAt(1, 0).y, 235);
    if (cell.dst != CONVERT_FMT_YUYV422) {
      EXPECT_EQ(out.YuvAt(0, 1).y, 235);
      EXPECT_EQ(out.YuvAt(1, 1).y, 235);
    }
  }
}

TEST(ConvertRgbToYuv, AlphaNeverMatters) {
  std::mt19937 rng(99);
  for (Cell cell : Cells()) {
    if (cell.src != CONVERT_FMT_ARGB && cell.src != CONVERT_FMT_BGRA &&
        cell.src != CONVERT_FMT_RGBA)
      continue;
    SCOPED_TRACE(convert_test::PairName(cell.src, cell.dst));
    Picture in(cell.src, 6, 4);
    in.FillRandom(rng);
    // Copying a Picture copies its planes, so the edits below leave the first source as it was.
    Picture other = in;
    const int alpha_byte = cell.src == CONVERT_FMT_ARGB ? 0 : 3;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) other.PixelAt(x, y)[alpha_byte] ^= 0x5A;
    Picture a(cell.dst, 6, 4), b(cell.dst, 6, 4);
    ASSERT_EQ(convert_test::Convert(in, a), 0);
    ASSERT_EQ(convert_test::Convert(other, b), 0);
    // Whole planes are compared, guard bytes included; both outputs start from the same fill.
    for (int p = 0; p < a.PlaneCount(); ++p) EXPECT_EQ(a.Plane(p), b.Plane(p));
  }
}

// yuv420p from argb, bgra and rgb555 steps chroma rows by half of stride[0];
// the other yuv420p cells and nv12 / nv21 by stride[1]. A stride the rule
// does not read holds 1.
TEST(ConvertRgbToYuv, ChromaRowStepRules) {
  constexpr int kWidth = 8, kHeight = 6, kYStride = 40;
  std::mt19937 rng(17);
  for (Cell cell : Cells()) {
    if (cell.dst == CONVERT_FMT_YUYV422) continue;
    const bool half_of_y = cell.dst == CONVERT_FMT_YUV420P &&
                           (cell.src == CONVERT_FMT_ARGB || cell.src == CONVERT_FMT_BGRA ||
                            cell.src == CONVERT_FMT_RGB555);
    SCOPED_TRACE(convert_test::PairName(cell.src, cell.dst));
    Picture in(cell.src, kWidth, kHeight, 3);
    in.FillRandom(rng);
    // The reference has tightly packed rows, where half of the Y stride and stride[1] agree for
    // yuv420p, so either rule gives the same picture.
    Picture reference(cell.dst, kWidth, kHeight);
    ASSERT_EQ(convert_test::Convert(in, reference), 0);
    // 24 differs from both steps that could be derived from the Y stride of 40, namely 20 and 40,
    // so a cell that ignored stride[1] would put its second chroma row in the wrong place.
    const int chroma_step = half_of_y ? kYStride / 2 : 24;
    Picture out(cell.dst, kWidth, kHeight, kYStride - kWidth, convert_test::kUntouched,
                chroma_step);
    convert_handle_t* handle = nullptr;
    const convert_param_t param{kWidth, kHeight, cell.src, cell.dst};
    ASSERT_EQ(CONVERT_create(&handle, &param), 0);
    const convert_buffer_t s = in.Buffer();
    convert_buffer_t d = out.Buffer();
    // Only the record is altered. The out picture keeps its real row size, so YuvAt still reads
    // chroma where the rule says it belongs.
    if (half_of_y) d.stride[1] = 1;
    d.stride[2] = 1;
    ASSERT_EQ(CONVERT_process(handle, &s, &d), 0);
    CONVERT_destroy(handle);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        EXPECT_EQ(out.YuvAt(x, y).u, reference.YuvAt(x, y).u) << x << "," << y;
        EXPECT_EQ(out.YuvAt(x, y).v, reference.YuvAt(x, y).v) << x << "," << y;
      }
    EXPECT_TRUE(out.OnlyPictureWritten());
  }
}

// Byte 0 is red in the integer conversion too; plane 1 is Cb, plane 2 Cr.
TEST(ConvertRgbToYuv, IntegerBlockConversion) {
  struct Case {
    Rgb in;
    Yuv out;
  };
  // For blue, 25 * 255 = 6375, and 6375 >> 8 is 24, so luma is 24 + 16 = 40, one below the float
  // cells' 41.
  const Case cases[] = {
      {{255, 0, 0}, {81, 90, 239}},
      {{0, 0, 255}, {40, 239, 110}},
      {{255, 255, 255}, {235, 128, 128}},
      {{0, 0, 0}, {16, 128, 128}},
  };
  for (const Case& c : cases) {
    Picture in = Filled(CONVERT_FMT_RGB, 2, 2, c.in);
    Picture out(CONVERT_FMT_YUV420P, 2, 2);
    ASSERT_EQ(convert_test::Convert(in, out), 0);
    const Yuv got = out.YuvAt(0, 0);
    EXPECT_EQ(got.y, c.out.y);
    EXPECT_EQ(got.u, c.out.u);
    EXPECT_EQ(got.v, c.out.v);
  }
}

// Uniform primaries and secondaries survive rgb -> yuv420p -> rgb.
TEST(ConvertRgbToYuv, RoundTripThroughYuv420p) {
  const Rgb colours[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {255, 255, 0},
                         {0, 255, 255}, {255, 0, 255}, {255, 255, 255}, {0, 0, 0}};
  for (Rgb c : colours) {
    SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
    Picture in = Filled(CONVERT_FMT_RGB, 2, 2, c);
    Picture yuv(CONVERT_FMT_YUV420P, 2, 2), back(CONVERT_FMT_RGB, 2, 2);
    ASSERT_EQ(convert_test::Convert(in, yuv), 0);
    ASSERT_EQ(convert_test::Convert(yuv, back), 0);
    const Rgb got = back.RgbAt(1, 1);
    // The tolerance covers rounding in both directions: red becomes (81, 90, 239) and comes back
    // as 253, 0, 0.
    EXPECT_NEAR(got.r, c.r, 4);
    EXPECT_NEAR(got.g, c.g, 4);
    EXPECT_NEAR(got.b, c.b, 4);
  }
}

// Every cell on seeded random pictures: the float cells bit-exact against
// the five-step rule and the integer cell against its formula; all within 1
// of the real-valued matrix (chroma of the top-left pixel, or of the block
// mean for the integer cell); nothing outside the picture written.
TEST(ConvertRgbToYuv, EveryCellAgainstBothReferences) {
  const unsigned seed = 4242;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> half_size(1, 12), pad(0, 3);
  for (Cell cell : Cells()) {
    for (int round = 0; round < 5; ++round) {
      // Sizes are doubled because the chroma planes have half as many columns and rows, and the
      // integer reference reads complete 2x2 blocks.
      const int width = 2 * half_size(rng), height = 2 * half_size(rng);
      SCOPED_TRACE(convert_test::PairName(cell.src, cell.dst) + " " + std::to_string(width) + "x" +
                   std::to_string(height) + " seed " + std::to_string(seed));
      Picture in(cell.src, width, height, pad(rng));
      in.FillRandom(rng);
      // Destination padding is doubled too, since Picture halves the padded row to get the yuv420p
      // chroma stride. Source padding may be odd.
      Picture out(cell.dst, width, height, 2 * pad(rng));
      ASSERT_EQ(convert_test::Convert(in, out), 0);
      int wrong = 0, far = 0;
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const Rgb pixel = in.RgbAt(x, y);
          // Yuyv422 has chroma on every row, the 4:2:0 layouts on every second one. Pixel (5, 3)
          // takes its chroma from (4, 3) in the first case and from (4, 2) in the others.
          const int chroma_y = cell.dst == CONVERT_FMT_YUYV422 ? y : y / 2 * 2;
          const Rgb site = in.RgbAt(x / 2 * 2, chroma_y);
          Yuv want{RuleYuv(pixel).y, RuleYuv(site).u, RuleYuv(site).v};
          qv_test::Bt601Yuv real{qv_test::Bt601FromRgb(pixel.r, pixel.g, pixel.b).y,
                                 qv_test::Bt601FromRgb(site.r, site.g, site.b).u,
                                 qv_test::Bt601FromRgb(site.r, site.g, site.b).v};
          if (IsInteger(cell)) {
            const Yuv block = IntegerBlock(in, x / 2, y / 2);
            // Only the expected bytes and the real-valued chroma change for the integer cell; the
            // real-valued luma stays that of the pixel itself.
            want = {IntegerLuma(pixel), block.u, block.v};
            Rgb sum{0, 0, 0};
            for (int i = 0; i < 4; ++i) {
              const Rgb c = in.RgbAt(x / 2 * 2 + i % 2, y / 2 * 2 + i / 2);
              sum.r += c.r, sum.g += c.g, sum.b += c.b;
            }
            // Dividing by 4.0 keeps the fraction of the mean, so the reference adds no truncation
            // of its own.
            const qv_test::Bt601Yuv mean =
                qv_test::Bt601FromRgb(sum.r / 4.0, sum.g / 4.0, sum.b / 4.0);
            real.u = mean.u, real.v = mean.v;
          }
          const Yuv got = out.YuvAt(x, y);
          // The two counters catch different faults: wrong shows a departure from the exact
          // arithmetic, while far would also show an error common to the converter and the
          // coefficients typed in here.
          if (got.y != want.y || got.u != want.u || got.v != want.v) ++wrong;
          if (std::abs(got.y - qv_test::Bt601Byte(real.y)) > 1 ||
              std::abs(got.u - qv_test::Bt601Byte(real.u)) > 1 ||
              std::abs(got.v - qv_test::Bt601Byte(real.v)) > 1)
            ++far;
        }
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(far, 0);
      EXPECT_TRUE(out.OnlyPictureWritten());
    }
  }
}

}  // namespace
