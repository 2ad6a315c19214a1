// RGB-family to YUV kernels: the uniform colours, the rounding of the block
// chroma, every kernel against integer formulas and against the real-valued
// BT.601 matrix, channel orders, and the bytes read and written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "algutils/ScaleConvertKernels.h"
#include "qv_test/bt601_reference.h"
#include "scale_convert_fixture.h"

namespace scale_convert_rgb_test {

using namespace scale_convert_test;
using algutils::ScaleConvertRowFunc;

// Channels are int rather than uint8_t, so IntUV can sum four pixels and multiply by negative
// coefficients without wrapping.
struct Rgb {
  int r, g, b;
};

// Where a source keeps its channels: byte offsets in a packed pixel, or
// plane indices of a planar source (alpha -1: none).
struct SourceOrder {
  // First part of the kernel name that Name() builds; it matches the source word in the Cvt_
  // function.
  const char* word;
  bool planar;
  // EncodeSource multiplies by this in its packed branch; the planar branch ignores it, and the
  // planar entries set 1.
  int bytes;  // per pixel of plane 0
  int r, g, b, alpha;
};

// Table entries keep the address of these constants, and the alpha test recognises GBRP and GBRAP
// sources by comparing those addresses, so a copy with equal fields would not match.
const SourceOrder kRgb = {"RGB", false, 3, 0, 1, 2, -1};
const SourceOrder kBgr = {"BGR", false, 3, 2, 1, 0, -1};
const SourceOrder kRgba = {"RGBA", false, 4, 0, 1, 2, 3};
const SourceOrder kBgra = {"BGRA", false, 4, 2, 1, 0, 3};
const SourceOrder kArgb = {"ARGB", false, 4, 1, 2, 3, 0};
const SourceOrder kAbgr = {"ABGR", false, 4, 3, 2, 1, 0};
// Plane 0 is green, plane 1 blue and plane 2 red, hence r = 2, g = 0, b = 1.
const SourceOrder kGbrp = {"GBRP", true, 1, 2, 0, 1, -1};
const SourceOrder kGbrap = {"GBRAP", true, 1, 2, 0, 1, 3};

// The order is tied to the string array in Name(), which is indexed by the enum value; a new
// destination needs its word at the same position there.
enum class Dest { kYuv420, kUV, kVU, kYuyv, kYuv444 };

struct RgbKernel {
  ScaleConvertRowFunc kernel;
  const SourceOrder* source;
  Dest dest;
  // Picks the expected values: the full-range formulas when true, the video-range ones (luma
  // offset 16) when false.
  bool full_range;  // "to_jpeg"
};

// Expands to two neighbouring entries, "default" first and "to_jpeg" second, so line n of the
// table (from 0) fills entries 2n and 2n + 1. The words are pasted into the function name, so a
// misspelt one fails to compile.
#define RGB_TEST_KERNELS(src, order, dest_word, dest)                      \
  {algutils::Cvt_##src##_to_##dest_word##_default, &order, dest, false}, { \
    algutils::Cvt_##src##_to_##dest_word##_to_jpeg, &order, dest, true     \
  }

// PairsAndSinglePixels picks entries by fixed index, so new lines belong at the end unless its
// indices are updated too. GBRP and GBRAP appear with the same 4:2:0 destinations, which the alpha
// test needs to pair them.
const RgbKernel kRgbKernels[] = {
    RGB_TEST_KERNELS(RGB, kRgb, YUV420, Dest::kYuv420),
    RGB_TEST_KERNELS(BGR, kBgr, YUV420, Dest::kYuv420),
    RGB_TEST_KERNELS(RGBA, kRgba, YUV420, Dest::kYuv420),
    RGB_TEST_KERNELS(BGRA, kBgra, YUV420, Dest::kYuv420),
    RGB_TEST_KERNELS(ARGB, kArgb, YUV420, Dest::kYuv420),
    RGB_TEST_KERNELS(ABGR, kAbgr, YUV420, Dest::kYuv420),
    RGB_TEST_KERNELS(GBRP, kGbrp, YUV420, Dest::kYuv420),
    RGB_TEST_KERNELS(GBRAP, kGbrap, YUV420, Dest::kYuv420),
    RGB_TEST_KERNELS(RGB, kRgb, YUV420SP, Dest::kUV),
    RGB_TEST_KERNELS(BGR, kBgr, YUV420SP, Dest::kUV),
    RGB_TEST_KERNELS(RGBA, kRgba, YUV420SP, Dest::kUV),
    RGB_TEST_KERNELS(BGRA, kBgra, YUV420SP, Dest::kUV),
    RGB_TEST_KERNELS(ARGB, kArgb, YUV420SP, Dest::kUV),
    RGB_TEST_KERNELS(ABGR, kAbgr, YUV420SP, Dest::kUV),
    RGB_TEST_KERNELS(GBRP, kGbrp, YUV420SP, Dest::kUV),
    RGB_TEST_KERNELS(GBRAP, kGbrap, YUV420SP, Dest::kUV),
    RGB_TEST_KERNELS(RGB, kRgb, YUV420SP_VU, Dest::kVU),
    RGB_TEST_KERNELS(BGR, kBgr, YUV420SP_VU, Dest::kVU),
    RGB_TEST_KERNELS(RGBA, kRgba, YUV420SP_VU, Dest::kVU),
    RGB_TEST_KERNELS(BGRA, kBgra, YUV420SP_VU, Dest::kVU),
    RGB_TEST_KERNELS(ARGB, kArgb, YUV420SP_VU, Dest::kVU),
    RGB_TEST_KERNELS(ABGR, kAbgr, YUV420SP_VU, Dest::kVU),
    RGB_TEST_KERNELS(GBRP, kGbrp, YUV420SP_VU, Dest::kVU),
    RGB_TEST_KERNELS(GBRAP, kGbrap, YUV420SP_VU, Dest::kVU),
    RGB_TEST_KERNELS(RGB, kRgb, YUYV, Dest::kYuyv),
    RGB_TEST_KERNELS(BGR, kBgr, YUYV, Dest::kYuyv),
    RGB_TEST_KERNELS(RGBA, kRgba, YUYV, Dest::kYuyv),
    RGB_TEST_KERNELS(BGRA, kBgra, YUYV, Dest::kYuyv),
    RGB_TEST_KERNELS(ARGB, kArgb, YUYV, Dest::kYuyv),
    RGB_TEST_KERNELS(ABGR, kAbgr, YUYV, Dest::kYuyv),
    RGB_TEST_KERNELS(RGB, kRgb, YUV444, Dest::kYuv444),
    RGB_TEST_KERNELS(BGR, kBgr, YUV444, Dest::kYuv444),
    RGB_TEST_KERNELS(RGBA, kRgba, YUV444, Dest::kYuv444),
    RGB_TEST_KERNELS(BGRA, kBgra, YUV444, Dest::kYuv444),
};

#undef RGB_TEST_KERNELS

// Rebuilds the kernel's name without its Cvt_ prefix, for example "RGB_to_YUYV_default". It labels
// failures and also guards the fixed indices in PairsAndSinglePixels.
std::string Name(const RgbKernel& k) {
  const char* dest[] = {"YUV420", "YUV420SP", "YUV420SP_VU", "YUYV", "YUV444"};
  return std::string(k.source->word) + "_to_" + dest[static_cast<int>(k.dest)] +
         (k.full_range ? "_to_jpeg" : "_default");
}

// Rows of one call: 2 for the 4:2:0 destinations, 1 otherwise.
int BandRows(Dest d) { return d == Dest::kYuyv || d == Dest::kYuv444 ? 1 : 2; }

// Source planes holding `pixels` (rows x width), alpha bytes and plane 3
// set from `alpha`.
std::vector<Plane> EncodeSource(const SourceOrder& s, const std::vector<std::vector<Rgb>>& pixels,
                                const std::vector<std::vector<int>>& alpha) {
  // The picture must be rectangular with at least one row, since the width is taken from row 0.
  // When the source has alpha, `alpha` needs the same shape as `pixels`.
  const int rows = static_cast<int>(pixels.size()), width = static_cast<int>(pixels[0].size());
  std::vector<Plane> planes;
  if (!s.planar) {
    planes.push_back(SourcePlane(rows, width * s.bytes));
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < width; ++x) {
        // Pixel x starts at x * bytes and the order gives the offset inside it: for BGRA, pixel 2
        // starts at byte 8 and its red is byte 10.
        uint8_t* p = planes[0].Row(y) + x * s.bytes;
        p[s.r] = static_cast<uint8_t>(pixels[y][x].r);
        p[s.g] = static_cast<uint8_t>(pixels[y][x].g);
        p[s.b] = static_cast<uint8_t>(pixels[y][x].b);
        if (s.alpha >= 0) p[s.alpha] = static_cast<uint8_t>(alpha[y][x]);
      }
    }
    return planes;
  }
  // The planes are created before any sample is stored because the channel fields index straight
  // into this vector; GBRP writes its red to planes[2].
  const int count = s.alpha >= 0 ? 4 : 3;
  for (int i = 0; i < count; ++i) planes.push_back(SourcePlane(rows, width));
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < width; ++x) {
      planes[s.r].At(y, x) = static_cast<uint8_t>(pixels[y][x].r);
      planes[s.g].At(y, x) = static_cast<uint8_t>(pixels[y][x].g);
      planes[s.b].At(y, x) = static_cast<uint8_t>(pixels[y][x].b);
      if (s.alpha >= 0) planes[s.alpha].At(y, x) = static_cast<uint8_t>(alpha[y][x]);
    }
  }
  return planes;
}

// Sizes the planes for one band. The 4:2:0 and YUYV shapes assume an even width: UV rows hold
// width / 2 pairs and so take width bytes, and a YUYV row takes two bytes per pixel. Separate U
// and V rows take width / 2 bytes each.
std::vector<Plane> DestinationFor(Dest d, int width) {
  switch (d) {
    case Dest::kYuv420:
      return {DestinationPlane(2, width), DestinationPlane(1, width / 2),
              DestinationPlane(1, width / 2)};
    case Dest::kUV:
    case Dest::kVU:
      return {DestinationPlane(2, width), DestinationPlane(1, width)};
    case Dest::kYuyv:
      return {DestinationPlane(1, 2 * width)};
    default:
      return {DestinationPlane(1, width), DestinationPlane(1, width), DestinationPlane(1, width)};
  }
}

// The kernel's output read back in one shape: luma per pixel, chroma per
// chroma sample (of a 2 x 2 block, a pair or a pixel).
struct Yuv {
  std::vector<std::vector<int>> y;  // rows x width
  std::vector<int> u, v;
};

// Undoes the layout of each destination so that the tests can compare y, u and v without knowing
// it. U and V are returned in their own vectors even where the kernel stores V first.
Yuv ReadBack(Dest d, const std::vector<Plane>& dst, int width) {
  Yuv out;
  const int rows = BandRows(d);
  out.y.assign(rows, std::vector<int>(width));
  // YUV 4:4:4 has a chroma sample per pixel, which is why it alone is tested at odd widths; the
  // others share one between two columns.
  const int samples = d == Dest::kYuv444 ? width : width / 2;
  out.u.resize(samples);
  out.v.resize(samples);
  // In YUYV, pixel x lies in the four-byte group x / 2, at byte 0 or 2 of it: x = 3 gives 4 + 2 =
  // byte 6, the second luma of the second pair.
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < width; ++x)
      out.y[r][x] = d == Dest::kYuyv ? dst[0].At(0, x / 2 * 4 + (x % 2) * 2) : dst[0].At(r, x);
  for (int k = 0; k < samples; ++k) {
    switch (d) {
      case Dest::kYuv420:
      case Dest::kYuv444:
        out.u[k] = dst[1].At(0, k);
        out.v[k] = dst[2].At(0, k);
        break;
      case Dest::kUV:
        out.u[k] = dst[1].At(0, 2 * k);
        out.v[k] = dst[1].At(0, 2 * k + 1);
        break;
      case Dest::kVU:
        out.v[k] = dst[1].At(0, 2 * k);
        out.u[k] = dst[1].At(0, 2 * k + 1);
        break;
      case Dest::kYuyv:
        out.u[k] = dst[0].At(0, 4 * k + 1);
        out.v[k] = dst[0].At(0, 4 * k + 3);
        break;
    }
  }
  return out;
}

// Pixels sharing chroma sample k: the 2 x 2 block, the pair or the pixel.
std::vector<Rgb> Sharing(Dest d, const std::vector<std::vector<Rgb>>& px, int k) {
  // Returns 1, 2 or 4 pixels, and IntUV chooses its rounding and shift from that count, so the
  // grouping here must match the way the kernel subsamples.
  if (d == Dest::kYuv444) return {px[0][k]};
  if (d == Dest::kYuyv) return {px[0][2 * k], px[0][2 * k + 1]};
  return {px[0][2 * k], px[0][2 * k + 1], px[1][2 * k], px[1][2 * k + 1]};
}

// ---- integer formulas, written out per coefficient set and count -------------

int IntY(bool full, Rgb c) {
  // No clamp is needed. The full-range weights add up to 256, so white gives (65280 + 128) >> 8 =
  // 255; the video weights add up to 220, so white gives 219 + 16 = 235.
  return full ? (77 * c.r + 150 * c.g + 29 * c.b + 128) >> 8
              : ((66 * c.r + 129 * c.g + 25 * c.b + 128) >> 8) + 16;
}

// (h, s) of n pixels: (512, 10), (256, 9), (128, 8).
void IntUV(bool full, const std::vector<Rgb>& pixels, int* u, int* v) {
  // The channels are summed first and divided once at the end, so the mean is not rounded before
  // the matrix is applied; rounding twice could give a different byte.
  int sr = 0, sg = 0, sb = 0;
  for (const Rgb& c : pixels) sr += c.r, sg += c.g, sb += c.b;
  const int n = static_cast<int>(pixels.size());
  // h is half of 1 << s, which rounds to nearest. The shift covers both the 8-bit coefficient
  // scale and the division by n, so s is 8 plus 0, 1 or 2. Negative sums rely on an arithmetic
  // right shift, which rounds down.
  const int h = n == 4 ? 512 : n == 2 ? 256 : 128;
  const int s = n == 4 ? 10 : n == 2 ? 9 : 8;
  // Full range can pass the top by one: pure blue gives (32640 + 128) >> 8 = 128, plus 128 is 256.
  // The bottom is safe from wrapping, as -32640 gives -127 + 128 = 1. Video range stays within 16
  // to 240, so it has no clamp.
  if (full) {
    *u = std::min(255, ((-43 * sr - 85 * sg + 128 * sb + h) >> s) + 128);
    *v = std::min(255, ((128 * sr - 107 * sg - 21 * sb + h) >> s) + 128);
  } else {
    *u = ((-38 * sr - 74 * sg + 112 * sb + h) >> s) + 128;
    *v = ((112 * sr - 94 * sg - 18 * sb + h) >> s) + 128;
  }
}

// The real-valued matrix; chroma of the mean of the sharing pixels.
qv_test::Bt601Yuv RealYuv(bool full, const std::vector<Rgb>& pixels) {
  // Averages in floating point, so this reference carries no integer rounding and checks the
  // formulas above independently of their coefficients.
  double r = 0, g = 0, b = 0;
  for (const Rgb& c : pixels) r += c.r, g += c.g, b += c.b;
  const double n = static_cast<double>(pixels.size());
  return full ? qv_test::Bt601FullFromRgb(r / n, g / n, b / n)
              : qv_test::Bt601FromRgb(r / n, g / n, b / n);
}

// Keeps the raw planes beside the decoded samples: the tests need the planes for guard checks,
// byte order and whole-buffer comparison.
struct Converted {
  std::vector<Plane> dst;
  Yuv yuv;
};

Converted Convert(const RgbKernel& k, const std::vector<std::vector<Rgb>>& pixels,
                  const std::vector<std::vector<int>>& alpha) {
  // The width passed to the kernel comes from the first pixel row. ReadBack has to run before dst
  // is moved into the result, since it reads those planes.
  const int width = static_cast<int>(pixels[0].size());
  std::vector<Plane> src = EncodeSource(*k.source, pixels, alpha);
  std::vector<Plane> dst = DestinationFor(k.dest, width);
  KernelCall(src, dst).Run(k.kernel, width);
  Yuv yuv = ReadBack(k.dest, dst, width);
  return {std::move(dst), std::move(yuv)};
}

std::vector<std::vector<Rgb>> Uniform(int rows, int width, Rgb c) {
  return std::vector<std::vector<Rgb>>(rows, std::vector<Rgb>(width, c));
}
std::vector<std::vector<int>> Alpha(int rows, int width, int value) {
  return std::vector<std::vector<int>>(rows, std::vector<int>(width, value));
}

// ---- tests ------------------------------------------------------------------

struct UniformColour {
  const char* name;
  Rgb rgb;
  int video[3];
  int full[3];
};

// One row per colour serves all destinations, because equal pixels cancel the subsampling: for
// four of them (4a + 512) >> 10 equals (a + 128) >> 8. Red, for example, has video luma (66 * 255
// + 128) >> 8 = 66, plus 16 is 82.
const UniformColour kUniform[] = {
    {"black", {0, 0, 0}, {16, 128, 128}, {0, 128, 128}},
    {"white", {255, 255, 255}, {235, 128, 128}, {255, 128, 128}},
    {"red", {255, 0, 0}, {82, 90, 240}, {77, 85, 255}},
    {"green", {0, 255, 0}, {144, 54, 34}, {149, 43, 21}},
    {"blue", {0, 0, 255}, {41, 240, 110}, {29, 255, 107}},
    {"yellow", {255, 255, 0}, {210, 16, 146}, {226, 1, 149}},
    {"grey", {128, 128, 128}, {126, 128, 128}, {128, 128, 128}},
};

TEST(ScaleConvertRgbToYuv, UniformColoursInEveryKernel) {
  for (const RgbKernel& k : kRgbKernels) {
    for (const UniformColour& c : kUniform) {
      SCOPED_TRACE(Name(k) + " " + c.name);
      // The smallest picture that suits all the destinations: one band high and two pixels wide,
      // which makes one chroma sample, or two for YUV 4:4:4.
      const Converted out =
          Convert(k, Uniform(BandRows(k.dest), 2, c.rgb), Alpha(BandRows(k.dest), 2, 77));
      const int* want = k.full_range ? c.full : c.video;
      for (const auto& row : out.yuv.y)
        for (int y : row) EXPECT_EQ(y, want[0]);
      for (int u : out.yuv.u) EXPECT_EQ(u, want[1]);
      for (int v : out.yuv.v) EXPECT_EQ(v, want[2]);
    }
  }
}

TEST(ScaleConvertRgbToYuv, ChromaOrderOfTheSemiPlanarRows) {
  // A red block under "default": 90, 240 for YUV420SP and 240, 90 for VU.
  const auto red = Uniform(2, 2, {255, 0, 0});
  for (const RgbKernel& k : kRgbKernels) {
    if (k.full_range || (k.dest != Dest::kUV && k.dest != Dest::kVU)) continue;
    SCOPED_TRACE(Name(k));
    const Converted out = Convert(k, red, Alpha(2, 2, 0));
    const std::vector<int> want =
        k.dest == Dest::kUV ? std::vector<int>{90, 240} : std::vector<int>{240, 90};
    // Reads the raw bytes instead of out.yuv, because ReadBack already swaps the VU order and
    // would hide which byte came first.
    EXPECT_EQ(std::vector<int>({out.dst[1].At(0, 0), out.dst[1].At(0, 1)}), want);
  }
}

TEST(ScaleConvertRgbToYuv, BlockChromaRoundsTowardMinusInfinity) {
  // One red pixel and three black: the U sum -9178 shifts to -9, not -8.
  const std::vector<std::vector<Rgb>> block = {{{255, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}};
  for (const RgbKernel& k : kRgbKernels) {
    if (BandRows(k.dest) != 2) continue;
    SCOPED_TRACE(Name(k));
    const Converted out = Convert(k, block, Alpha(2, 2, 255));
    // In full range the U sum is -43 * 255 + 512 = -10453, which shifts to -11 and gives 117;
    // truncation toward zero would give 118. V is positive: 33152 >> 10 = 32, so 160.
    EXPECT_EQ(out.yuv.u[0], k.full_range ? 117 : 119);
    EXPECT_EQ(out.yuv.v[0], k.full_range ? 160 : 156);
  }
}

TEST(ScaleConvertRgbToYuv, PairsAndSinglePixels) {
  // 24 table lines of two entries come before RGB to YUYV, hence 48 and 49. The name assertions
  // stop the test if the table is reordered, before a wrong kernel is judged by these bytes.
  const RgbKernel& yuyv_default = kRgbKernels[48];  // RGB to YUYV
  const RgbKernel& yuyv_full = kRgbKernels[49];
  ASSERT_EQ(Name(yuyv_default), "RGB_to_YUYV_default");
  ASSERT_EQ(Name(yuyv_full), "RGB_to_YUYV_to_jpeg");
  // A red and a black pixel: W = 2 writes exactly Y0, U, Y1, V.
  const std::vector<std::vector<Rgb>> pair = {{{255, 0, 0}, {0, 0, 0}}};
  // The pair's U is (-9690 + 256) >> 9 = -19, so 109, and V is (28560 + 256) >> 9 = 56, so 184.
  // The black pixel still has luma 16 in video range, against 0 in full range.
  Converted out = Convert(yuyv_default, pair, Alpha(1, 2, 0));
  EXPECT_EQ(std::vector<uint8_t>(out.dst[0].Row(0), out.dst[0].Row(0) + 4),
            (std::vector<uint8_t>{82, 109, 16, 184}));
  ExpectGuardsIntact(out.dst);
  out = Convert(yuyv_full, pair, Alpha(1, 2, 0));
  EXPECT_EQ(std::vector<uint8_t>(out.dst[0].Row(0), out.dst[0].Row(0) + 4),
            (std::vector<uint8_t>{77, 107, 0, 192}));
  ExpectGuardsIntact(out.dst);

  // YUV 4:4:4, one pixel: one byte per plane; blue U and red V clamp to 255.
  const RgbKernel& yuv444_full = kRgbKernels[61];  // RGB to YUV444 "to_jpeg"
  ASSERT_EQ(Name(yuv444_full), "RGB_to_YUV444_to_jpeg");
  out = Convert(yuv444_full, {{{0, 0, 255}}}, Alpha(1, 1, 0));
  EXPECT_EQ(out.dst[1].At(0, 0), 255);
  ExpectGuardsIntact(out.dst);
  out = Convert(yuv444_full, {{{255, 0, 0}}}, Alpha(1, 1, 0));
  EXPECT_EQ(out.dst[2].At(0, 0), 255);
  ExpectGuardsIntact(out.dst);
}

// Widths per kernel: even from 2 to 66, odd ones from 1 to 33 for YUV 4:4:4.
std::vector<int> Widths(Dest d) {
  std::vector<int> widths;
  // Odd widths stay out of this common list because DestinationFor and ReadBack use width / 2,
  // which would drop the last column's chroma.
  for (int w = 2; w <= 66; w += 2) widths.push_back(w);
  if (d == Dest::kYuv444)
    for (int w = 1; w <= 33; w += 2) widths.push_back(w);
  return widths;
}

TEST(ScaleConvertRgbToYuv, EveryKernelAgainstTheFormulasAndTheRealMatrix) {
  const unsigned seed = 120;
  // One generator runs through all kernels and widths, so adding or skipping a case changes the
  // pixels of those after it. Reproducing a failure means replaying the loop from the seed, not
  // just the case named in the trace.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const RgbKernel& k : kRgbKernels) {
    for (int width : Widths(k.dest)) {
      SCOPED_TRACE(Name(k) + " width " + std::to_string(width) + " " + SeedText(seed));
      const int rows = BandRows(k.dest);
      std::vector<std::vector<Rgb>> px(rows, std::vector<Rgb>(width));
      for (auto& row : px)
        for (Rgb& c : row) c = {byte(rng), byte(rng), byte(rng)};
      const Converted out = Convert(k, px, Alpha(rows, width, 0));
      ExpectGuardsIntact(out.dst);
      for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < width; ++x) {
          // Exact equality with the integer formula pins the rounding, while the tolerance of 1
          // against the real matrix checks that the formula itself is a fair approximation.
          ASSERT_EQ(out.yuv.y[r][x], IntY(k.full_range, px[r][x])) << r << "," << x;
          const double real = RealYuv(k.full_range, {px[r][x]}).y;
          ASSERT_LE(std::fabs(out.yuv.y[r][x] - real), 1.0) << r << "," << x;
        }
      }
      for (size_t i = 0; i < out.yuv.u.size(); ++i) {
        const std::vector<Rgb> sharing = Sharing(k.dest, px, static_cast<int>(i));
        int u = 0, v = 0;
        IntUV(k.full_range, sharing, &u, &v);
        ASSERT_EQ(out.yuv.u[i], u) << i;
        ASSERT_EQ(out.yuv.v[i], v) << i;
        const qv_test::Bt601Yuv real = RealYuv(k.full_range, sharing);
        // The real value is capped at 255 as in IntUV, so that saturated full-range blue or red is
        // compared with the same ceiling.
        ASSERT_LE(std::fabs(out.yuv.u[i] - std::min(255.0, real.u)), 1.0) << i;
        ASSERT_LE(std::fabs(out.yuv.v[i] - std::min(255.0, real.v)), 1.0) << i;
      }
    }
  }
}

TEST(ScaleConvertRgbToYuv, AlphaBytesAndTheFourthPlaneChangeNothing) {
  const unsigned seed = 121;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const RgbKernel& k : kRgbKernels) {
    if (k.source->alpha < 0) continue;
    SCOPED_TRACE(Name(k) + " " + SeedText(seed));
    const int rows = BandRows(k.dest), width = 18;
    std::vector<std::vector<Rgb>> px(rows, std::vector<Rgb>(width));
    std::vector<std::vector<int>> alpha(rows, std::vector<int>(width));
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < width; ++x)
        px[r][x] = {byte(rng), byte(rng), byte(rng)}, alpha[r][x] = byte(rng);
    // Both runs use the same pixels and differ in alpha alone, so any difference between the
    // destination buffers must come from the alpha bytes.
    const Converted with_alpha = Convert(k, px, alpha);
    const Converted opaque = Convert(k, px, Alpha(rows, width, 255));
    ExpectGuardsIntact(with_alpha.dst);
    for (size_t i = 0; i < opaque.dst.size(); ++i)
      EXPECT_EQ(with_alpha.dst[i].data, opaque.dst[i].data);
  }
  // GBRAP gives GBRP's bytes whatever plane 3 holds.
  for (const RgbKernel& gbrp : kRgbKernels) {
    // Looks for the GBRAP entry with the same destination and range; the assertion below fails if
    // a GBRP kernel is listed without such a partner.
    if (gbrp.source != &kGbrp) continue;
    const RgbKernel* gbrap = nullptr;
    for (const RgbKernel& k : kRgbKernels)
      if (k.source == &kGbrap && k.dest == gbrp.dest && k.full_range == gbrp.full_range) gbrap = &k;
    ASSERT_NE(gbrap, nullptr);
    // Two rows fit all the cases here, since the GBRP entries go to 4:2:0 destinations.
    std::vector<std::vector<Rgb>> px(2, std::vector<Rgb>(10));
    std::vector<std::vector<int>> alpha(2, std::vector<int>(10));
    for (int r = 0; r < 2; ++r)
      for (int x = 0; x < 10; ++x)
        px[r][x] = {byte(rng), byte(rng), byte(rng)}, alpha[r][x] = byte(rng);
    // Both calls receive the same alpha, but EncodeSource drops it for GBRP, whose alpha index is
    // -1.
    const Converted three = Convert(gbrp, px, alpha), four = Convert(*gbrap, px, alpha);
    for (size_t i = 0; i < three.dst.size(); ++i)
      EXPECT_EQ(three.dst[i].data, four.dst[i].data) << Name(gbrp) << " plane " << i;
  }
}

TEST(ScaleConvertRgbToYuv, EmptyWidthsWriteNothing) {
  for (const RgbKernel& k : kRgbKernels) {
    SCOPED_TRACE(Name(k));
    std::vector<Plane> src = EncodeSource(*k.source, Uniform(BandRows(k.dest), 2, {1, 2, 3}),
                                          Alpha(BandRows(k.dest), 2, 4));
    // Calls the kernel directly because Convert takes its width from the picture. The buffers are
    // real two-pixel ones, so a kernel that ignored the width would leave visible bytes.
    std::vector<Plane> dst = DestinationFor(k.dest, 2);
    KernelCall call(src, dst);
    call.Run(k.kernel, 0);
    // A negative width must end like zero; a loop that tested for width != 0 or converted it to
    // unsigned would run on.
    call.Run(k.kernel, -2);
    for (const Plane& plane : dst)
      EXPECT_EQ(plane.data, std::vector<uint8_t>(plane.data.size(), kGuard));
  }
}

}  // namespace scale_convert_rgb_test
