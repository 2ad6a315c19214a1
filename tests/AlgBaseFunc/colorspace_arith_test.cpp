// Colour-arithmetic conversion kernels: YUV to RGB, RGB to YUV and gray,
// resize-and-convert; against the standards' real-valued matrices and a
// five-step single-precision rule written here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imgpre_fixture.h"
#include "imgpre_pic.h"
#include "imgpreprocess/colorspace.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "qv_test/colour_reference.h"
#include "qv_test/platform.h"
#include "qv_test/stress.h"

namespace colorspace_arith_test {

using imgpre_test::ImgpreTest;
using imgpre_test::Line;
using qv_test::ColourStandard;
using Bytes = std::vector<uint8_t>;

using namespace imgpre_test::codes;
using imgpre_test::IsRgbSource;
using imgpre_test::kGuard;
using imgpre_test::Near;
using imgpre_test::Pic;
using imgpre_test::ReadRgb;
using imgpre_test::ReadYuv;
using imgpre_test::WriteRgb;

// --- the five-step rule --------------------------------------------------------------------

using qv_test::FiveSteps;
using qv_test::kR2Y601;
using qv_test::kR2Y709;
using qv_test::kR2YJpeg;
using qv_test::kY2R601;
using qv_test::kY2R709;
using qv_test::kY2RJpeg;

// Modes 0 and 1 both land on BT.601, the fallback branch; 2 is JPEG and 3 is BT.709.
ColourStandard StandardOf(int mode) {
  return mode == 2   ? ColourStandard::kJpeg
         : mode == 3 ? ColourStandard::kBt709
                     : ColourStandard::kBt601;
}

// Single-precision reference for one pixel. Chroma is centred on 128 in each mode, but 16 is taken
// off luma only for BT.601: Y = 81 enters as 65 in mode 1 and as 81 in modes 2 and 3.
void ExactToRgb(int mode, const int yuv[3], uint8_t rgb[3]) {
  const auto& m = mode == 2 ? kY2RJpeg : mode == 3 ? kY2R709 : kY2R601;
  const float y = float(mode == 2 || mode == 3 ? yuv[0] : yuv[0] - 16);
  for (int i = 0; i < 3; ++i) rgb[i] = FiveSteps(m[i], y, float(yuv[1] - 128), float(yuv[2] - 128));
}
// RGB enters unshifted, so black gives the rule three zeros; the 16 and 128 offsets of the result
// are not added here but come out of the row evaluation.
void ExactToYuv(int mode, const int rgb[3], uint8_t yuv[3]) {
  const auto& m = mode == 2 ? kR2YJpeg : mode == 3 ? kR2Y709 : kR2Y601;
  for (int i = 0; i < 3; ++i) yuv[i] = FiveSteps(m[i], float(rgb[0]), float(rgb[1]), float(rgb[2]));
}
// ExactToRgb (to_rgb) or ExactToYuv of the n triples (a, b, c0),
// (a, b, c0 + step), ...: component i of the k-th in want[i][k].
void ExactRun(int mode, bool to_rgb, int a, int b, int c0, int step, int n, uint8_t want[3][256]) {
  const auto& rgb_m = mode == 2 ? kY2RJpeg : mode == 3 ? kY2R709 : kY2R601;
  const auto& yuv_m = mode == 2 ? kR2YJpeg : mode == 3 ? kR2Y709 : kR2Y601;
  const auto& m = to_rgb ? rgb_m : yuv_m;
  // Must apply the same offsets as ExactToRgb, or the run and the single-triple rule would
  // disagree. For mode 1 to RGB, (81, 90, 0) becomes (65, -38, -128).
  const float first[3] = {float(!to_rgb || mode == 2 || mode == 3 ? a : a - 16),
                          float(to_rgb ? b - 128 : b), float(to_rgb ? c0 - 128 : c0)};
  // Only the third coordinate moves along the run. The constant offsets cancel between neighbours,
  // so the step is the plain difference in c.
  const float along_c[3] = {0.0f, 0.0f, float(step)};
  for (int i = 0; i < 3; ++i) qv_test::FiveStepsRun(m[i], first, along_c, n, want[i]);
}
// Second, independent reference, from the standard's own formula and not from the five steps.
// Bt601Byte makes the bytes for all three standards, not just for BT.601.
void RealToRgb(int mode, const int yuv[3], uint8_t rgb[3]) {
  const qv_test::RealRgb c = qv_test::StandardToRgb(StandardOf(mode), yuv[0], yuv[1], yuv[2]);
  rgb[0] = uint8_t(qv_test::Bt601Byte(c.r)), rgb[1] = uint8_t(qv_test::Bt601Byte(c.g));
  rgb[2] = uint8_t(qv_test::Bt601Byte(c.b));
}
// Counterpart of RealToRgb for the other direction; tests hold the kernels within 1 of it, while
// ExactToYuv has to match to the byte.
void RealToYuv(int mode, const int rgb[3], uint8_t yuv[3]) {
  const qv_test::RealYuv c = qv_test::StandardFromRgb(StandardOf(mode), rgb[0], rgb[1], rgb[2]);
  yuv[0] = uint8_t(qv_test::Bt601Byte(c.y)), yuv[1] = uint8_t(qv_test::Bt601Byte(c.u));
  yuv[2] = uint8_t(qv_test::Bt601Byte(c.v));
}

// --- expected pictures -------------------------------------------------------------------

using ToRgb = void (*)(int, const int[3], uint8_t[3]);
using ToYuv = void (*)(int, const int[3], uint8_t[3]);

// Fills the picture one pixel at a time: ReadYuv finds the samples belonging to (x, y) in the
// source layout and f converts them. Passing ExactToRgb or RealToRgb picks the reference without a
// second walk.
void ExpectYuvToRgb(Pic& src, Pic& want, int mode, ToRgb f) {
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x) {
      int yuv[3];
      uint8_t rgb[3];
      ReadYuv(src, x, y, yuv);
      f(mode, yuv, rgb);
      WriteRgb(want, x, y, rgb);
    }
}

// The pixel whose chroma a destination sample carries, by family.
void ExpectRgbToYuv(Pic& src, Pic& want, int mode, ToYuv f) {
  const int w = src.w, h = src.h;
  // Converts one whole source pixel; callers then keep just the components they store, luma from
  // one pixel and chroma possibly from another.
  auto yuv_of = [&](int x, int y, uint8_t out[3]) {
    int rgb[3];
    ReadRgb(src, x, y, rgb);
    f(mode, rgb, out);
  };
  // Matters for NV12, NV21 and YUYV, where the source layout decides which pixel supplies the
  // chroma. The planar destinations treat all sources alike.
  const bool packed24 = src.cs == RGB24 || src.cs == BGR24;
  uint8_t c[3];
  // Luma goes first and takes one sample per pixel. In YUYV it occupies the even bytes, 2 * x,
  // leaving the odd ones for the chroma step below.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      yuv_of(x, y, c);
      if (want.cs == YUYV) {
        want.at(0, 2 * x, y) = c[0];
      } else {
        want.at(0, x, y) = c[0];
      }
    }
  // Last pixel of chroma block i, clamped to the picture. With n = 3, block 0 gives pixel 1 and
  // block 1 gives min(3, 2) = 2, the lone edge pixel.
  auto last = [](int i, int n) { return std::min(2 * i + 1, n - 1); };
  switch (want.cs) {
    case NV12:
    case NV21:
      // Halves round up, so an odd edge still gets its chroma sample: 3 rows make 2 chroma rows.
      for (int k = 0; k < (h + 1) / 2; ++k)
        for (int m = 0; m < (w + 1) / 2; ++m) {
          // 24-bit packed sources: the top-left pixel; the others: the last.
          if (packed24) {
            yuv_of(2 * m, 2 * k, c);
          } else {
            yuv_of(last(m, w), last(k, h), c);
          }
          // The last-pixel family steps its chroma rows by the stride
          // rounded down to even.
          const size_t row = size_t(k) * size_t(packed24 ? want.stride[1] : want.stride[1] & ~1);
          // Indexes the plane directly because the row offset is not plainly k times the stride:
          // with stride 3 and a source that isn't 24-bit packed, row 1 starts at byte 2. NV12
          // stores U first, NV21 stores V first.
          want.planes[1][row + size_t(2 * m)] = want.cs == NV12 ? c[1] : c[2];
          want.planes[1][row + size_t(2 * m + 1)] = want.cs == NV12 ? c[2] : c[1];
        }
      break;
    // Here 24-bit sources use the last pixel of the block as well, unlike in the NV12 and NV21
    // case above.
    case I420:
      for (int k = 0; k < (h + 1) / 2; ++k)
        for (int m = 0; m < (w + 1) / 2; ++m) {
          yuv_of(last(m, w), last(k, h), c);
          want.at(1, m, k) = c[1], want.at(2, m, k) = c[2];
        }
      break;
    // Chroma is halved across only, so each row draws on its own pixels.
    case I422:
      for (int y = 0; y < h; ++y)
        for (int m = 0; m < (w + 1) / 2; ++m) {
          yuv_of(last(m, w), y, c);
          want.at(1, m, y) = c[1], want.at(2, m, y) = c[2];
        }
      break;
    case I444:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          yuv_of(x, y, c);
          want.at(1, x, y) = c[1], want.at(2, x, y) = c[2];
        }
      break;
    case YUYV:
      // Each pair of pixels fills four bytes, Y U Y V. The division drops an odd last pixel, so
      // callers pass even widths; that also keeps pixel 2 * k + 1 inside the row.
      for (int y = 0; y < h; ++y)
        for (int k = 0; k < w / 2; ++k) {
          // 24-bit sources: the right pixel's chroma; 32-bit: the left one's.
          yuv_of(packed24 ? 2 * k + 1 : 2 * k, y, c);
          want.at(0, 4 * k + 1, y) = c[1], want.at(0, 4 * k + 3, y) = c[2];
        }
      break;
    // GRAY ends up here: its luma plane was already written by the first loop.
    default:
      break;
  }
}

struct Pair {
  int src, dst;
};
// Lets gtest print a parameter as its two format codes, such as the source and destination numbers
// joined by an arrow, in place of raw bytes.
void PrintTo(const Pair& p, std::ostream* os) { *os << p.src << "->" << p.dst; }

// Shared by the reference, mode, refusal and empty-picture tests. A pair added here needs a kernel
// that find_cvt_cs_func returns, and the helper name it logs must fit the choice made in
// UnknownModesFailBeforeTheFirstPixel.
const Pair kYuvToRgb[] = {
    {NV21, RGB24}, {NV21, BGR24}, {NV21, RGB24P}, {NV21, BGR24P}, {NV21, ARGB},   {NV21, RGBA},
    {NV21, BGRA},  {NV12, RGB24}, {NV12, BGR24},  {NV12, RGB24P}, {NV12, BGR24P}, {NV12, ARGB},
    {NV12, RGBA},  {NV12, BGRA},  {I420, RGB24},  {I420, BGR24},  {I420, RGB24P}, {I420, BGR24P},
    {I420, ARGB},  {I420, RGBA},  {I444, RGB24},  {I444, BGR24},  {YUYV, RGB24},  {YUYV, BGR24},
    {I422, RGB24}, {I422, BGR24}};

// Planar RGB sources have no YUYV entry, and I444 and I422 appear only with the 24-bit packed
// sources.
const Pair kRgbToYuv[] = {
    {RGB24, NV21},  {RGB24, NV12},  {RGB24, I420},  {RGB24, GRAY},  {RGB24, YUYV},  {RGB24, I444},
    {RGB24, I422},  {BGR24, NV21},  {BGR24, NV12},  {BGR24, I420},  {BGR24, GRAY},  {BGR24, YUYV},
    {BGR24, I444},  {BGR24, I422},  {RGB24P, GRAY}, {RGB24P, NV21}, {RGB24P, NV12}, {RGB24P, I420},
    {BGR24P, GRAY}, {BGR24P, NV21}, {BGR24P, NV12}, {BGR24P, I420}, {RGBA, NV12},   {RGBA, NV21},
    {RGBA, I420},   {RGBA, YUYV},   {ARGB, NV12},   {ARGB, NV21},   {ARGB, I420},   {ARGB, YUYV},
    {BGRA, NV12},   {BGRA, NV21},   {BGRA, I420},   {BGRA, YUYV},   {ABGR, NV12},   {ABGR, NV21},
    {ABGR, I420},   {ABGR, YUYV}};

// Finds the kernel for the pair and runs it over the whole source picture, so both pictures must
// have the same size. A missing kernel returns -100, which differs from the 0 and -1 the tests
// expect.
int32_t Convert(const Pair& p, Pic& src, Pic& dst, int mode) {
  const cvt_cs_func f = find_cvt_cs_func(p.src, p.dst);
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return -100;
  qvivs_image_ext_param_t param{};
  param.csc_mode = mode;
  // Tests copy pictures and assign whole planes after construction, so both are refreshed before
  // their in and out pointers are read.
  src.Refresh();
  dst.Refresh();
  return f(src.in, src.stride, dst.out, dst.stride, src.w, src.h, &param);
}

// Parameterised by Pair, so the body runs once for each entry of the two pair tables.
class ReferenceTest : public ::testing::TestWithParam<Pair> {};

// Runs four random pictures per mode through the kernel and compares each with two references:
// equal to the five-step rule, and at most 1 away from the real-valued standard.
TEST_P(ReferenceTest, EveryStandardOnRandomPictures) {
  const Pair pair = GetParam();
  const bool to_rgb = !IsRgbSource(pair.src);
  // The seed depends on the pair alone, so a failure repeats on the next run and does not hinge on
  // which other pairs ran.
  const unsigned seed = unsigned(pair.src * 100 + pair.dst);
  std::mt19937 rng(seed);
  for (int mode : {0, 1, 2, 3}) {
    for (int round = 0; round < 4; ++round) {
      // Sizes run from 1 to 35, which includes single rows and columns as well as odd edges.
      int w = 1 + int(rng() % 35), h = 1 + int(rng() % 35);
      // YUYV holds pixels in pairs and its kernels refuse odd widths, so the width is rounded up:
      // 35 becomes 36 and 1 becomes 2.
      if (pair.src == YUYV || pair.dst == YUYV) w = (w + 1) & ~1;
      const int pad = int(rng() % 5);
      Pic src(pair.src, w, h, pad, 0);
      src.Randomize(rng);
      Pic dst(pair.dst, w, h, int(rng() % 5), kGuard);
      // Copied before the conversion, so bytes that neither side writes hold the same guard value
      // in all three pictures.
      Pic exact(dst), real(dst);
      ASSERT_EQ(Convert(pair, src, dst, mode), 0);
      if (to_rgb) {
        ExpectYuvToRgb(src, exact, mode, ExactToRgb);
        ExpectYuvToRgb(src, real, mode, RealToRgb);
      } else {
        ExpectRgbToYuv(src, exact, mode, ExactToYuv);
        ExpectRgbToYuv(src, real, mode, RealToYuv);
      }
      // Zero tolerance ties the kernel to the exact order of the single-precision steps;
      // rearranging its arithmetic may fail here while still passing the looser check below.
      ASSERT_TRUE(Near(dst, exact, 0))
          << "seed " << seed << " mode " << mode << " " << w << "x" << h;
      // One unit is allowed because single-precision rounding can fall on the other side of a half
      // from the real-valued result.
      ASSERT_TRUE(Near(dst, real, 1))
          << "seed " << seed << " mode " << mode << " " << w << "x" << h;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(YuvToRgb, ReferenceTest, ::testing::ValuesIn(kYuvToRgb));
INSTANTIATE_TEST_SUITE_P(RgbToYuv, ReferenceTest, ::testing::ValuesIn(kRgbToYuv));

// Rows long enough for the 32- and 16-pixel steps and their tails: packed
// RGB and BGR into gray at widths around the step sizes, every standard.
TEST(WideRowsTest, PackedPixelsIntoGrayMatchTheRule) {
  std::mt19937 rng(2112);
  for (const Pair pair : {Pair{RGB24, GRAY}, Pair{BGR24, GRAY}})
    for (int mode : {1, 2, 3})
      for (int w : {31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97, 111, 143}) {
        // Taken in steps of 32 and 16, a width of 49 leaves one pixel for the tail and 47 leaves
        // 15. Three rows with random padding also exercise the move from one row to the next.
        Pic src(pair.src, w, 3, int(rng() % 5), 0);
        src.Randomize(rng);
        Pic dst(GRAY, w, 3, int(rng() % 5), kGuard);
        Pic exact(dst);
        ASSERT_EQ(Convert(pair, src, dst, mode), 0);
        ExpectRgbToYuv(src, exact, mode, ExactToYuv);
        ASSERT_TRUE(Near(dst, exact, 0)) << pair.src << " mode " << mode << " width " << w;
      }
}

// --- every byte triple -------------------------------------------------------------------

// The standard functions compute the fused steps without fmaf; one rounding
// that differs from it anywhere in the 2^24 triples changes a byte here.
struct Standard {
  const char* name;
  csc_pixel_func convert;
  // Must name the same standard as the function beside it: it selects the reference matrix and,
  // for RGB to YUV, the luma function.
  int mode;
  // Sets the direction of the reference; when false, the separate luma function is compared as
  // well.
  bool to_rgb;
};

const Standard kStandards[] = {
    {"yuv2rgb_bt601", yuv2rgb_bt601, 1, true}, {"yuv2rgb_jpeg", yuv2rgb_jpeg, 2, true},
    {"yuv2rgb_bt709", yuv2rgb_bt709, 3, true}, {"rgb2yuv_bt601", rgb2yuv_bt601, 1, false},
    {"rgb2yuv_jpeg", rgb2yuv_jpeg, 2, false},  {"rgb2yuv_bt709", rgb2yuv_bt709, 3, false},
};

TEST(ColourStandardsExhaustiveStress, EveryByteTripleMatchesTheFusedRule) {
  // Under emulation every seventh triple, the offset turning with a and b,
  // keeps the run within minutes (every fourteenth under CI, where the asan
  // run takes every triple); natively every triple.
  const int step = qv_test::UnderEmulator() ? qv_test::StressCount(7, 14) : 1;
  for (const Standard& s : kStandards) {
    // RGB to YUV also has a function giving luma alone. It has to agree with the first component
    // of the full conversion, so both are held to the same reference.
    const csc_luma_func luma = s.to_rgb ? nullptr : Csc_SelectRgb2Y(s.mode, "test");
    long mismatches = 0;
    std::string first;
    // One row of up to 256 results per component; n reaches 256 when the step is 1.
    uint8_t run_want[3][256], run_got[3][256], run_luma[256];
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        // The run of c in one reference call; a run whose every byte
        // matches is done, one that differs is walked triple by triple for
        // the count and the first place.
        const int c0 = (a + b) % step, n = (255 - c0) / step + 1;
        // With step 7, a = 3 and b = 9, c0 is 12 % 7 = 5 and n is 250 / 7 + 1 = 36, so c ends at 5
        // + 35 * 7 = 250. With step 1, c covers 0 to 255.
        ExactRun(s.mode, s.to_rgb, a, b, c0, step, n, run_want);
        for (int k = 0, c = c0; k < n; ++k, c += step) {
          s.convert(a, b, c, &run_got[0][k], &run_got[1][k], &run_got[2][k]);
          if (luma != nullptr) run_luma[k] = luma(a, b, c);
        }
        // Compares only the first n bytes; anything beyond them is left over from an earlier run.
        bool same = luma == nullptr || std::memcmp(run_luma, run_want[0], size_t(n)) == 0;
        for (int i = 0; i < 3 && same; ++i)
          same = std::memcmp(run_got[i], run_want[i], size_t(n)) == 0;
        if (same) continue;
        // Repeats the run with the single-triple rule. A triple counts once, however many of its
        // components or its separate luma differ.
        for (int c = c0; c < 256; c += step) {
          const int in[3] = {a, b, c};
          uint8_t want[3], got[3];
          if (s.to_rgb) {
            ExactToRgb(s.mode, in, want);
          } else {
            ExactToYuv(s.mode, in, want);
          }
          s.convert(a, b, c, &got[0], &got[1], &got[2]);
          const bool luma_differs = luma != nullptr && luma(a, b, c) != want[0];
          if (got[0] == want[0] && got[1] == want[1] && got[2] == want[2] && !luma_differs)
            continue;
          // The old value is tested before the increment, so only the first mismatch of each
          // standard is recorded as text.
          if (mismatches++ == 0)
            first = std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
        }
      }
    EXPECT_EQ(mismatches, 0) << s.name << ", first at " << first;
  }
}

// --- examples ----------------------------------------------------------------------------

TEST(YuvToRgbExamples, Nv12AndNv21Pairs) {
  // Neutral chroma with the two ends of the BT.601 luma range: Y = 16 must give black and Y = 235
  // white.
  Pic src(NV12, 2, 2, 0, 0), dst(RGB24, 2, 2, 0, 0);
  src.planes[0] = {16, 235, 16, 235};
  src.planes[1] = {128, 128};
  ASSERT_EQ(Convert({NV12, RGB24}, src, dst, 1), 0);
  EXPECT_EQ(dst.planes[0], (Bytes{0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}));

  Pic one(NV21, 2, 2, 0, 0), rgb(RGB24, 2, 2, 0, 0);
  one.planes[0] = {81, 81, 81, 81};
  // NV21 stores V first, so these bytes mean V = 240 and U = 90, which is red.
  one.planes[1] = {240, 90};
  ASSERT_EQ(Convert({NV21, RGB24}, one, rgb, 1), 0);
  EXPECT_EQ(Bytes(rgb.planes[0].begin(), rgb.planes[0].begin() + 3), (Bytes{254, 0, 0}));
  // Relabels the same bytes as NV12, turning them into U = 240 and V = 90. The result becomes
  // blue, so a kernel that swapped the two would be seen.
  one.cs = NV12;
  ASSERT_EQ(Convert({NV12, RGB24}, one, rgb, 1), 0);
  EXPECT_EQ(Bytes(rgb.planes[0].begin(), rgb.planes[0].begin() + 3), (Bytes{15, 63, 255}));
}

TEST(YuvToRgbExamples, ChromaRowsOfI420AndI422) {
  // Two chroma rows that differ: i422 rows use their own, i420 rows 0 and 1
  // share chroma row 0.
  for (int cs : {I420, I422}) {
    Pic src(cs, 2, 2, 0, 0), dst(RGB24, 2, 2, 0, 0);
    src.planes[0] = {81, 81, 81, 81};
    // For I422 the second chroma row is neutral while the first is red, so the second picture row
    // shows which chroma row was read.
    src.planes[1] = cs == I422 ? Bytes{90, 128} : Bytes{90};
    src.planes[2] = cs == I422 ? Bytes{240, 128} : Bytes{240};
    ASSERT_EQ(Convert({cs, RGB24}, src, dst, 1), 0);
    // Row 1 starts at byte 6, after two pixels of three bytes. Neutral chroma with Y = 81 gives 65
    // * 1.164, about 76; the shared red chroma gives 254, 0, 0.
    const Bytes row1(dst.planes[0].begin() + 6, dst.planes[0].end());
    EXPECT_EQ(row1, cs == I422 ? (Bytes{76, 76, 76, 76, 76, 76}) : (Bytes{254, 0, 0, 254, 0, 0}))
        << cs;
  }
}

TEST(YuvToRgbExamples, AlphaBytesAreZeroAndYuyvPairs) {
  for (int dst_cs : {ARGB, RGBA, BGRA}) {
    // The 0xAB fill makes the alpha check meaningful: a zero there has to have been written by the
    // kernel.
    Pic src(NV21, 2, 2, 0, 0), dst(dst_cs, 2, 2, 0, 0xAB);
    src.planes[0] = {235, 235, 235, 235};
    src.planes[1] = {128, 128};
    ASSERT_EQ(Convert({NV21, dst_cs}, src, dst, 1), 0);
    const int alpha = dst_cs == ARGB ? 0 : 3;
    for (int px = 0; px < 4; ++px) EXPECT_EQ(dst.planes[0][size_t(4 * px + alpha)], 0);
    // The picture is white, so this colour byte is 255 whatever the channel order; it shows that
    // zeros were not written over the colours too.
    EXPECT_EQ(dst.planes[0][size_t(alpha == 0 ? 1 : 0)], 255);
  }
  Pic yuyv(YUYV, 2, 1, 0, 0), rgb(RGB24, 2, 1, 0, 0);
  // The bytes are Y, U, Y, V, so both pixels share U = 90 and V = 240 and both come out red.
  yuyv.planes[0] = {81, 90, 81, 240};
  ASSERT_EQ(Convert({YUYV, RGB24}, yuyv, rgb, 1), 0);
  EXPECT_EQ(rgb.planes[0], (Bytes{254, 0, 0, 254, 0, 0}));
}

// Uses one flat colour per mode with fixed results, so a kernel that ignores the mode and falls
// back to BT.601 fails without relying on the reference functions.
TEST(YuvToRgbExamples, ModesTwoAndThreeThroughEveryKernel) {
  for (const Pair& p : kYuvToRgb) {
    for (int mode : {2, 3}) {
      Pic src(p.src, 2, 2, 0, 0), dst(p.dst, 2, 2, 0, 0);
      // Every pixel (16, 128, 128) for mode 2, (81, 90, 240) for mode 3.
      const int want_yuv[3] = {mode == 2 ? 16 : 81, mode == 2 ? 128 : 90, mode == 2 ? 128 : 240};
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
          // Writes the colour in the source's own layout. Where pixels share chroma the same
          // sample is simply written again with the same value.
          switch (p.src) {
            case NV12:
            case NV21:
              src.at(0, x, y) = uint8_t(want_yuv[0]);
              src.at(1, 0, 0) = uint8_t(p.src == NV12 ? want_yuv[1] : want_yuv[2]);
              src.at(1, 1, 0) = uint8_t(p.src == NV12 ? want_yuv[2] : want_yuv[1]);
              break;
            case YUYV:
              // One YUYV row of two pixels is four bytes, so x plays no part and each pass
              // rewrites the whole row.
              src.at(0, 0, y) = src.at(0, 2, y) = uint8_t(want_yuv[0]);
              src.at(0, 1, y) = uint8_t(want_yuv[1]);
              src.at(0, 3, y) = uint8_t(want_yuv[2]);
              break;
            default:
              src.at(0, x, y) = uint8_t(want_yuv[0]);
              // Chroma column follows x only for I444; chroma row follows y except for I420, which
              // has a single row for a picture this high.
              src.at(1, p.src == I444 ? x : 0, p.src == I420 ? 0 : y) = uint8_t(want_yuv[1]);
              src.at(2, p.src == I444 ? x : 0, p.src == I420 ? 0 : y) = uint8_t(want_yuv[2]);
              break;
          }
        }
      ASSERT_EQ(Convert(p, src, dst, mode), 0) << p.src << "->" << p.dst;
      // Mode 2 leaves luma unshifted, so neutral 16 stays 16, where BT.601 would give 0. In mode
      // 3, red is 81 + 1.5748 * 112, about 257, clamped to 255; blue is 81 - 1.8556 * 38, about
      // 10.
      const int want[3] = {mode == 2 ? 16 : 255, mode == 2 ? 16 : 36, mode == 2 ? 16 : 10};
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
          int got[3];
          ReadRgb(dst, x, y, got);
          EXPECT_EQ((std::vector<int>(got, got + 3)), (std::vector<int>(want, want + 3)))
              << p.src << "->" << p.dst << " mode " << mode;
        }
    }
  }
}

TEST(RgbToYuvExamples, ChromaSiting) {
  // Makes a black 2 x 2 picture with a single red pixel, top left or bottom right, so the one
  // chroma sample reveals which pixel it came from.
  auto block = [](int cs, bool red_at_top_left) {
    Pic p(cs, 2, 2, 0, 0);
    const uint8_t red[3] = {255, 0, 0};
    WriteRgb(p, red_at_top_left ? 0 : 1, red_at_top_left ? 0 : 1, red);
    return p;
  };
  {
    Pic src = block(RGB24, true), dst(NV12, 2, 2, 0, 0);
    ASSERT_EQ(Convert({RGB24, NV12}, src, dst, 1), 0);
    // Red has luma 82 and black 16. Chroma 90, 240 is that of red, so the top-left pixel was used.
    EXPECT_EQ(dst.planes[0], (Bytes{82, 16, 16, 16}));
    EXPECT_EQ(dst.planes[1], (Bytes{90, 240}));
  }
  {
    Pic src = block(RGBA, true), dst(NV12, 2, 2, 0, 0);
    ASSERT_EQ(Convert({RGBA, NV12}, src, dst, 1), 0);
    // Same picture from a 32-bit source: the last pixel is used, which is black, so the chroma is
    // neutral.
    EXPECT_EQ(dst.planes[1], (Bytes{128, 128}));
  }
  {
    Pic src = block(RGB24, true), dst(I420, 2, 2, 0, 0);
    ASSERT_EQ(Convert({RGB24, I420}, src, dst, 1), 0);
    // The source is RGB24 again, but I420 samples the last pixel, so the red at the top left is
    // not seen.
    EXPECT_EQ(dst.planes[1], (Bytes{128}));
    EXPECT_EQ(dst.planes[2], (Bytes{128}));
  }
  {
    Pic src = block(RGB24, false), dst(NV12, 2, 2, 0, 0);
    ASSERT_EQ(Convert({RGB24, NV12}, src, dst, 1), 0);
    // Mirror of the first case: with red at the bottom right, the top-left rule finds black.
    EXPECT_EQ(dst.planes[1], (Bytes{128, 128}));
  }
  {
    Pic src = block(ARGB, false), dst(NV21, 2, 2, 0, 0);
    ASSERT_EQ(Convert({ARGB, NV21}, src, dst, 1), 0);
    // The last-pixel rule now finds red, and NV21 puts V = 240 ahead of U = 90.
    EXPECT_EQ(dst.planes[1], (Bytes{240, 90}));
  }
}

TEST(RgbToYuvExamples, YuyvPairsAndThreeByThreeI420) {
  for (int cs : {RGB24, BGRA}) {
    Pic src(cs, 2, 1, 0, 0), dst(YUYV, 2, 1, 0, 0);
    const uint8_t red[3] = {255, 0, 0};
    WriteRgb(src, 0, 0, red);
    ASSERT_EQ(Convert({cs, YUYV}, src, dst, 1), 0);
    // The left pixel is red and the right one black. RGB24 takes its chroma from the right, giving
    // 128, 128; BGRA takes it from the left, giving 90, 240.
    EXPECT_EQ(dst.planes[0], cs == RGB24 ? (Bytes{82, 128, 16, 128}) : (Bytes{82, 90, 16, 240}));
  }
  // 3 x 3: each chroma sample from the last pixel of its block.
  Pic src(RGB24, 3, 3, 0, 0), dst(I420, 3, 3, 0, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      // Red rises by 20 per column and 60 per row, so the nine pixels hold nine different values,
      // 0 to 160.
      const uint8_t c[3] = {uint8_t(20 * x + 60 * y), 0, 0};
      WriteRgb(src, x, y, c);
    }
  ASSERT_EQ(Convert({RGB24, I420}, src, dst, 1), 0);
  // The expected bytes come from the library's own pixel function, so this checks which pixel was
  // sampled and not the arithmetic.
  auto u_of = [](int r) {
    uint8_t y, u, v;
    rgb2yuv_bt601(r, 0, 0, &y, &u, &v);
    return u;
  };
  // The samples come from pixels (1, 1), (2, 1), (1, 2) and (2, 2), with red 80, 100, 140 and 160;
  // the last column and row are clamped to the edge.
  EXPECT_EQ(dst.planes[1], (Bytes{u_of(20 + 60), u_of(40 + 60), u_of(20 + 120), u_of(40 + 120)}));
}

TEST(RgbToYuvExamples, GrayIsTheLumaOfI420) {
  std::mt19937 rng(5);
  Pic src(RGB24, 7, 5, 2, 0);
  src.Randomize(rng);
  for (int mode : {1, 2, 3}) {
    // Neither destination has padding, so the two luma planes can be compared as whole vectors.
    Pic gray(GRAY, 7, 5, 0, 0), i420(I420, 7, 5, 0, 0);
    ASSERT_EQ(Convert({RGB24, GRAY}, src, gray, mode), 0);
    ASSERT_EQ(Convert({RGB24, I420}, src, i420, mode), 0);
    EXPECT_EQ(gray.planes[0], i420.planes[0]) << mode;
  }
}

TEST(RgbToYuvExamples, OddChromaStrideOfTheLastPixelFamily) {
  // The chroma rows of the 32-bit and planar sources advance by the chroma
  // stride rounded down to even.
  Pic src(RGBA, 2, 4, 0, 0);
  const uint8_t red[3] = {255, 0, 0};
  // Pixel (1, 3) is the last one of the lower 2 x 2 block, so only the second chroma row should
  // turn red.
  WriteRgb(src, 1, 3, red);
  Pic dst(NV12, 2, 4, 1, kGuard);  // chroma stride 3
  ASSERT_EQ(Convert({RGBA, NV12}, src, dst, 1), 0);
  // Stride 3 rounds down to 2, so the second row begins at byte 2, right after the first, and the
  // last two of the six bytes keep the guard value.
  EXPECT_EQ(dst.planes[1], (Bytes{128, 128, 90, 240, kGuard, kGuard}));
}

// --- unsupported modes and odd yuyv widths -----------------------------------------------

struct Refusal {
  Pair pair;
  // Name expected in the log line's first field for this pair when the mode is refused.
  const char* helper;
};

class ImgpreArithTest : public ImgpreTest {};

// Works out which helper name each pair must log, then checks that a refused mode returns -1,
// leaves the destination as it was and logs one line.
TEST_F(ImgpreArithTest, UnknownModesFailBeforeTheFirstPixel) {
  std::vector<Refusal> cases;
  for (const Pair& p : kYuvToRgb) {
    const bool sp = p.src == NV12 || p.src == NV21;
    const bool planes = p.dst == RGB24P || p.dst == BGR24P;
    const bool wide = p.dst == ARGB || p.dst == RGBA || p.dst == BGRA;
    // The order of the tests matters: I444 is settled first, then the semi-planar sources by
    // destination. NV21 to ARGB gives yuvsp2rgb32 and I420 to ARGB yuv2rgb32, while I420 to RGB24P
    // falls through to yuv2rgb.
    const char* helper = p.src == I444  ? "yuv4442rgb"
                         : sp && planes ? "yuvsp2rgbp"
                         : sp && wide   ? "yuvsp2rgb32"
                         : sp           ? "yuvsp2rgb"
                         : wide         ? "yuv2rgb32"
                                        : "yuv2rgb";
    cases.push_back({p, helper});
  }
  for (const Pair& p : kRgbToYuv) {
    // YUYV is grouped with the planar destinations here although it has one plane, because its
    // kernels log the same name; GRAY goes with NV12 and NV21.
    const bool planar_dst = p.dst == I420 || p.dst == I422 || p.dst == I444 || p.dst == YUYV;
    cases.push_back({p, planar_dst ? "rgb2yuv" : "rgb2yuvsp"});
  }
  for (const Refusal& c : cases) {
    // The two values just outside the accepted modes 0 to 3.
    for (int mode : {4, -1}) {
      // The width is even so that YUYV pairs fail on the mode and not on their width.
      Pic src(c.pair.src, 4, 2, 1, 9), dst(c.pair.dst, 4, 2, 1, kGuard);
      const Pic before(dst);
      EXPECT_EQ(Convert(c.pair, src, dst, mode), -1) << c.pair.src << "->" << c.pair.dst;
      EXPECT_TRUE(Near(dst, before, 0));
      EXPECT_EQ(
          TakeLines(),
          (std::vector<Line>{{c.helper, "not support csc mode: " + std::to_string(mode) + "\n"}}))
          << c.pair.src << "->" << c.pair.dst;
    }
  }
}

TEST_F(ImgpreArithTest, OddYuyvWidthsAreRefused) {
  for (const Pair& p :
       {Pair{YUYV, RGB24}, Pair{YUYV, BGR24}, Pair{RGB24, YUYV}, Pair{BGRA, YUYV}}) {
    Pic src(p.src, 3, 2, 4, 9), dst(p.dst, 3, 2, 4, kGuard);
    const Pic before(dst);
    // Mode 1 is valid, so the width of 3 is the only ground for refusal.
    EXPECT_EQ(Convert(p, src, dst, 1), -1) << p.src << "->" << p.dst;
    EXPECT_TRUE(Near(dst, before, 0));
    auto lines = TakeLines();
    // Stops the test before lines[0] is read from an empty list. Only the message is compared
    // below, not the name logged with it.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "yuyv width must be even, current is 3\n");
  }
}

TEST_F(ImgpreArithTest, EmptyPicturesWriteNothing) {
  for (const auto& list : {std::vector<Pair>(std::begin(kYuvToRgb), std::end(kYuvToRgb)),
                           std::vector<Pair>(std::begin(kRgbToYuv), std::end(kRgbToYuv))}) {
    for (const Pair& p : list) {
      Pic src(p.src, 4, 4, 0, 9), dst(p.dst, 4, 4, 0, kGuard);
      const Pic before(dst);
      // The kernel is called directly because Convert would pass the picture's real size. The
      // memory behind it is a full 4 x 4, so a stray write would show up in the comparison.
      const cvt_cs_func f = find_cvt_cs_func(p.src, p.dst);
      qvivs_image_ext_param_t param{};
      param.csc_mode = 1;
      EXPECT_EQ(f(src.in, src.stride, dst.out, dst.stride, 0, 4, &param), 0);
      EXPECT_EQ(f(src.in, src.stride, dst.out, dst.stride, 4, 0, &param), 0);
      EXPECT_TRUE(Near(dst, before, 0));
    }
  }
}

// --- resize and convert ------------------------------------------------------------------

const Pair kResizePairs[] = {{NV21, RGB24}, {NV21, BGR24},  {NV21, RGB24P}, {NV12, RGB24},
                             {NV12, BGR24}, {NV12, RGB24P}, {I420, RGB24},  {I420, BGR24}};

// Like Convert, but source and destination sizes are passed separately, source first, so the
// pictures may differ in size.
int32_t ResizeConvert(const Pair& p, Pic& src, Pic& dst, int mode) {
  const cvt_cs_resize_func f = find_cvt_cs_resize_func(p.src, p.dst);
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return -100;
  qvivs_image_ext_param_t param{};
  param.csc_mode = mode;
  src.Refresh();
  dst.Refresh();
  return f(src.in, src.stride, dst.out, dst.stride, src.w, src.h, dst.w, dst.h, &param);
}

// The two source positions that one destination position blends along an axis; f is the weight of
// i1, and i0 gets 1 - f.
struct Taps {
  int i0, i1;
  float f;
};
// Maps the centre of destination sample i back to the source. For s = 2 and d = 4 the positions
// are -0.25, 0.25, 0.75 and 1.25: the first clamps to sample 0, the middle two blend both samples
// with f = 0.25 and 0.75, and the last clamps to sample 1.
Taps TapsOf(int s, int d, int i) {
  const float scale = float(s) / float(d);
  // Fused so that it rounds once; the weights feed a comparison with zero tolerance, where a
  // differently rounded position could change a byte.
  const float v = std::fmaf(scale, float(i) + 0.5f, -0.5f);
  // The cast truncates toward zero, which equals rounding down only because negative positions
  // were already sent to sample 0.
  Taps t = v < 0 ? Taps{0, 0, 0.0f} : Taps{int(v), int(v) + 1, v - float(int(v))};
  // Keeps i1 inside the source. With s = 1 each position ends as sample 0 with weight 0.
  if (t.i1 >= s) t = {s - 1, s - 1, 0.0f};
  return t;
}

// Expected destination: the four neighbours converted with the plain
// kernel's five-step rule, blended either as the kernels do (single
// precision, fused) or in double.
void ExpectResize(Pic& src, Pic& want, int mode, bool exact) {
  for (int i = 0; i < want.h; ++i) {
    const Taps ty = TapsOf(src.h, want.h, i);
    for (int j = 0; j < want.w; ++j) {
      const Taps tx = TapsOf(src.w, want.w, j);
      uint8_t p[4][3];
      // The corners are ordered top left, top right, bottom left, bottom right; the blends below
      // rely on that order.
      const int xs[4] = {tx.i0, tx.i1, tx.i0, tx.i1}, ys[4] = {ty.i0, ty.i0, ty.i1, ty.i1};
      for (int k = 0; k < 4; ++k) {
        int yuv[3];
        ReadYuv(src, xs[k], ys[k], yuv);
        // Each neighbour is converted with its own chroma and rounded to bytes before blending, in
        // RGB and not in YUV. Both branches use these same bytes, so they differ only in the
        // precision of the blend.
        ExactToRgb(mode, yuv, p[k]);
      }
      uint8_t out[3];
      for (int c = 0; c < 3; ++c) {
        if (exact) {
          const float gx = 1.0f - tx.f, gy = 1.0f - ty.f;
          // One product is rounded on its own and the other is fused into the sum. Swapping which
          // is which could alter the last bit and break the exact comparison.
          float top = std::fmaf(float(p[0][c]), gx, float(p[1][c]) * tx.f);
          float bottom = std::fmaf(gx, float(p[2][c]), float(p[3][c]) * tx.f);
          // Adds a half and truncates, which rounds to nearest because the blend of bytes is never
          // negative.
          out[c] = uint8_t(int(std::fmaf(top, gy, bottom * ty.f) + 0.5f));
        } else {
          const double fx = tx.f, fy = ty.f;
          const double top = p[0][c] * (1 - fx) + p[1][c] * fx;
          const double bottom = p[2][c] * (1 - fx) + p[3][c] * fx;
          out[c] = uint8_t(std::lround(top * (1 - fy) + bottom * fy));
        }
      }
      WriteRgb(want, j, i, out);
    }
  }
}

class ResizeConvertTest : public ::testing::TestWithParam<Pair> {};

// Source sides of 1 to 20 and destination sides of 1 to 30 mix enlarging with shrinking, often
// differently per axis, and include single-pixel sources where both taps coincide.
TEST_P(ResizeConvertTest, MatchesTheFourNeighbourBlend) {
  const Pair pair = GetParam();
  const unsigned seed = unsigned(pair.src * 100 + pair.dst);
  std::mt19937 rng(seed);
  for (int mode : {1, 2, 3}) {
    for (int round = 0; round < 4; ++round) {
      const int sw = 1 + int(rng() % 20), sh = 1 + int(rng() % 20);
      const int dw = 1 + int(rng() % 30), dh = 1 + int(rng() % 30);
      Pic src(pair.src, sw, sh, int(rng() % 4), 0);
      src.Randomize(rng);
      Pic dst(pair.dst, dw, dh, int(rng() % 4), kGuard);
      Pic exact(dst), real(dst);
      ASSERT_EQ(ResizeConvert(pair, src, dst, mode), 0);
      ExpectResize(src, exact, mode, true);
      ExpectResize(src, real, mode, false);
      // Byte equality with the fused blend fixes the order of the kernel's steps; the
      // double-precision blend below only bounds the result within 1.
      ASSERT_TRUE(Near(dst, exact, 0))
          << "seed " << seed << " " << sw << "x" << sh << "->" << dw << "x" << dh;
      ASSERT_TRUE(Near(dst, real, 1)) << "seed " << seed;
    }
  }
}

// At scale 1 the position is i + 0.5 - 0.5 = i, so the weight is 0 and the blend returns the
// converted pixel itself.
TEST_P(ResizeConvertTest, EqualSizesGiveThePlainConversion) {
  const Pair pair = GetParam();
  std::mt19937 rng(11);
  for (int mode : {1, 2, 3}) {
    Pic src(pair.src, 10, 6, 2, 0);
    src.Randomize(rng);
    // Both start with the same guard fill and stride, so the comparison also covers bytes that
    // neither call writes.
    Pic a(pair.dst, 10, 6, 1, kGuard), b(a);
    ASSERT_EQ(ResizeConvert(pair, src, a, mode), 0);
    ASSERT_EQ(Convert(pair, src, b, mode), 0);
    EXPECT_TRUE(Near(a, b, 0)) << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, ResizeConvertTest, ::testing::ValuesIn(kResizePairs));

TEST(ResizeConvertExamples, HalvingAndDoubling) {
  // Gray-only pictures (neutral chroma, BT709 mode 3, Y passes through):
  // 4x4 -> 2x2 averages 2x2 blocks, rounded by +0.5.
  Pic src(I420, 4, 4, 0, 128), dst(RGB24, 2, 2, 0, 0);
  // Only luma is replaced; chroma keeps the 128 fill. The first block averages (10 + 20 + 11 + 21)
  // / 4 = 15.5, which must round up to 16, and the other three blocks end in .5 as well.
  src.planes[0] = {10, 20, 30, 40, 11, 21, 31, 41, 50, 60, 70, 80, 51, 61, 71, 81};
  ASSERT_EQ(ResizeConvert({I420, RGB24}, src, dst, 3), 0);
  EXPECT_EQ(dst.planes[0], (Bytes{16, 16, 16, 36, 36, 36, 56, 56, 56, 76, 76, 76}));
  // A 2-pixel row into 4: P0, 0.75 P0 + 0.25 P1, 0.25 P0 + 0.75 P1, P1.
  Pic row(I420, 2, 1, 0, 128), wide(RGB24, 4, 1, 0, 0);
  // The middle two results are 0.25 * 200 = 50 and 0.75 * 200 = 150; the outer two are clamped to
  // the end pixels.
  row.planes[0] = {0, 200};
  ASSERT_EQ(ResizeConvert({I420, RGB24}, row, wide, 3), 0);
  EXPECT_EQ(wide.planes[0], (Bytes{0, 0, 0, 50, 50, 50, 150, 150, 150, 200, 200, 200}));
}

TEST_F(ImgpreArithTest, ResizeConvertRefusalsAndEmptyDestinations) {
  for (const Pair& p : kResizePairs) {
    Pic src(p.src, 4, 4, 0, 9), dst(p.dst, 4, 4, 0, kGuard);
    const Pic before(dst);
    const cvt_cs_resize_func f = find_cvt_cs_resize_func(p.src, p.dst);
    qvivs_image_ext_param_t param{};
    param.csc_mode = 1;
    // Empty destinations succeed with a valid mode. The log is read only at the end and must hold
    // one line, so these two calls have to stay silent.
    EXPECT_EQ(f(src.in, src.stride, dst.out, dst.stride, 4, 4, 0, 4, &param), 0);
    EXPECT_EQ(f(src.in, src.stride, dst.out, dst.stride, 4, 4, 4, 0, &param), 0);
    param.csc_mode = 7;
    EXPECT_EQ(f(src.in, src.stride, dst.out, dst.stride, 4, 4, 4, 4, &param), -1);
    EXPECT_TRUE(Near(dst, before, 0));
    // The name depends on the source alone: NV21 to RGB24P logs yuvsp2rgb here, whereas the plain
    // conversion logs yuvsp2rgbp.
    EXPECT_EQ(TakeLines(), (std::vector<Line>{{p.src == I420 ? "yuv2rgb" : "yuvsp2rgb",
                                               "not support csc mode: 7\n"}}));
  }
}

// --- through the conversion call ---------------------------------------------------------

class ConvertCallTest : public imgpre_test::ImgpreSdkTest {};

// Drives the public conversion call for three pairs, first with a supported mode and then with a
// refused one. It checks results and log lines, not pixel values.
TEST_F(ConvertCallTest, DefaultModeConvertsEveryYuvFamily) {
  const Pair pairs[] = {{NV12, RGB24P}, {NV12, ARGB}, {I444, RGB24}};
  for (const Pair& p : pairs) {
    qvivs_pic_img_t src{}, dst{};
    ASSERT_EQ(QVIVS_ImageCreateEmpty(&src, 8, 4, p.src, 0), 0);
    ASSERT_EQ(QVIVS_ImageCreateEmpty(&dst, 8, 4, p.dst, 0), 0);
    std::memset(src.buffer_addr1.addr1, 81, 64);  // luma rows
    qvivs_image_ext_param_t param{};
    param.csc_mode = QVIVS_CSC_MODE_BT709;
    EXPECT_EQ(QVIVS_ImageConvertExt_c(&src, nullptr, &dst, nullptr, 1, param), 0);
    EXPECT_TRUE(TakeLines().empty()) << p.src << "->" << p.dst;
    // No kernel accepts mode 5, so the kernel's -1 has to travel back through the call.
    param.csc_mode = 5;
    EXPECT_EQ(QVIVS_ImageConvertExt_c(&src, nullptr, &dst, nullptr, 1, param), -1);
    auto lines = TakeLines();
    // Two lines are expected, and the second is the call's own, naming the pair and the returned
    // -1; the size is asserted first because lines[1] is read next.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              (Line{"QVIVS_ImageConvertExt_c", "convert failed. " + std::to_string(p.src) + " -> " +
                                                   std::to_string(p.dst) + " ret:-1\n"}));
    QVIVS_ImageDestroy(&src);
    QVIVS_ImageDestroy(&dst);
  }
}

}  // namespace colorspace_arith_test
