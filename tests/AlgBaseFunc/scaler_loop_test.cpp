// The scaling loop and its filters: slices and rings, luma-only scaling,
// output dispatch, flat pictures through every filter, source conversions,
// fast bilinear, and the NEON vertical filter against the scalar one.
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_loop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algutils/acc_unit/c/bilinear_scale/src/scaler_filters_sse.h"
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_services.h"
#include "scaler_fixture.h"
#include "scaler_log_capture.h"

namespace {

using scaler_test::Context;
using scaler_test::Create;
using scaler_test::RunSlice;
using scaler_test::RunWhole;
using scaler_test::ScalerLogCapture;
using scaler_test::ScalerPicture;

// Sends one random picture through context `a` in one call and through context `b` in two, and
// requires equal planes. The contexts are separate because a context keeps its place in the
// picture between slices; sharing one would mix the two runs.
TEST(ScalerLoop, OneSliceAndTwoSlicesGiveTheSameBytes) {
  struct Case {
    int sw, sh, dw, dh;
    uint32_t flags;
  };
  // The cases shrink and enlarge with different filters, so the number of source rows behind one
  // output row varies: 48 rows become 10 with qv_area, while 36 become 72 with qv_lanczos.
  const Case cases[] = {{64, 48, 40, 30, qv_bicubic},
                        {40, 30, 64, 48, qv_bilinear},
                        {64, 48, 16, 10, qv_area},
                        {48, 36, 96, 72, qv_lanczos},
                        {48, 36, 32, 20, qv_fast_bilinear}};
  std::mt19937 rng(77);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " flags " +
                 std::to_string(c.flags));
    ScalerPicture src(PIX_FMT_YUV420P, c.sw, c.sh, 3);
    src.FillRandom(rng);
    ScalerPicture one(PIX_FMT_YUV420P, c.dw, c.dh, 5), two(PIX_FMT_YUV420P, c.dw, c.dh, 5);
    Context a = Create(c.sw, c.sh, PIX_FMT_YUV420P, c.dw, c.dh, PIX_FMT_YUV420P, c.flags);
    Context b = Create(c.sw, c.sh, PIX_FMT_YUV420P, c.dw, c.dh, PIX_FMT_YUV420P, c.flags);
    EXPECT_EQ(RunWhole(a.get(), src, one), c.dh);
    // RunSlice returns the rows finished by this call. In the first case 24 of 48 source rows go
    // in first and must yield fewer than 30 rows; the second call must deliver exactly the rest.
    const int first = RunSlice(b.get(), src, 0, c.sh / 2, two);
    EXPECT_LT(first, c.dh);
    // The second slice is the remainder, not c.sh / 2 again, so an odd height would not lose its
    // last row.
    EXPECT_EQ(first + RunSlice(b.get(), src, c.sh / 2, c.sh - c.sh / 2, two), c.dh);
    for (int p = 0; p < 3; ++p) EXPECT_EQ(one.Samples(p), two.Samples(p)) << "plane " << p;
    EXPECT_TRUE(one.OnlyPictureWritten());
    // A second picture through the same context starts again from row 0.
    ScalerPicture again(PIX_FMT_YUV420P, c.dw, c.dh, 5);
    EXPECT_EQ(RunWhole(a.get(), src, again), c.dh);
    EXPECT_EQ(one.Samples(0), again.Samples(0));
  }
}

// Looks for chroma work in three places: the ring lines must keep their contents, the run must get
// by with null chroma pointers, and the destination's U plane must still hold the guard value.
// Luma must equal that of an ordinary run with the same settings.
TEST(ScalerLoop, LumaOnlyNeverTouchesChroma) {
  std::mt19937 rng(8);
  ScalerPicture src(PIX_FMT_YUV420P, 32, 24);
  src.FillRandom(rng);
  Context c = Create(32, 24, PIX_FMT_YUV420P, 48, 36, PIX_FMT_YUV420P, qv_bicubic);
  c->scale_only_luma = 1;
  std::vector<std::vector<int16_t>> rings;
  // Copies the chroma ring lines before the run, chroma_line_samples values from each, as the
  // state to compare with afterwards. The copy has to be taken before scaling or the comparison
  // would prove nothing.
  for (int i = 0; i < c->chroma_ring_size; ++i)
    rings.emplace_back(c->chroma_lines[i], c->chroma_lines[i] + c->chroma_line_samples);
  ScalerPicture dst(PIX_FMT_YUV420P, 48, 36), full(PIX_FMT_YUV420P, 48, 36);
  uint8_t* d[4];
  int ds[4];
  dst.Planes(d, ds);
  // The picture does have these planes, but the scaler gets null for them, so a stray chroma write
  // would crash instead of passing unseen.
  d[1] = d[2] = nullptr;
  const uint8_t* s[4];
  int ss[4];
  src.Planes(s, ss);
  EXPECT_EQ(scaler_scale_slice(c.get(), s, ss, 0, 24, d, ds), 36);
  for (int i = 0; i < c->chroma_ring_size; ++i)
    EXPECT_TRUE(std::equal(rings[i].begin(), rings[i].end(), c->chroma_lines[i])) << i;
  EXPECT_EQ(dst.Plane(1), std::vector<uint8_t>(dst.Plane(1).size(), scaler_test::kGuard));
  Context reference = Create(32, 24, PIX_FMT_YUV420P, 48, 36, PIX_FMT_YUV420P, qv_bicubic);
  RunWhole(reference.get(), src, full);
  EXPECT_EQ(dst.Samples(0), full.Samples(0));
}

// A flat 200 stays 200 in every plane through every filter kind and shape,
// the last width % 8 pixels included.
TEST(ScalerLoop, FlatPicturesStayFlat) {
  const uint32_t kinds[] = {qv_fast_bilinear, qv_bilinear, qv_bicubic,  qv_experimental,
                            qv_neighbor,      qv_area,     qv_bicublin, qv_gauss,
                            qv_sinc,          qv_lanczos,  qv_spline};
  struct Shape {
    int sw, sh, dw, dh, sf, df;
  };
  // The destination widths 83, 37, 27 and 21 leave 3, 5, 3 and 5 pixels beyond a multiple of
  // eight, so a filter that works in groups of eight must also get its tail right.
  const Shape shapes[] = {
      {37, 29, 83, 61, PIX_FMT_YUV420P, PIX_FMT_YUV420P},
      {83, 61, 37, 29, PIX_FMT_YUV422P, PIX_FMT_YUV444P},
      {40, 40, 19 + 8, 13, PIX_FMT_YUV444P, PIX_FMT_NV12},
      {40, 40, 21, 13, PIX_FMT_YUV410P, PIX_FMT_NV21},
  };
  for (uint32_t kind : kinds) {
    for (const Shape& s : shapes) {
      SCOPED_TRACE("flags " + std::to_string(kind) + " " + scaler_format_name(s.sf) + " -> " +
                   scaler_format_name(s.df) + " " + std::to_string(s.dw));
      ScalerPicture src(s.sf, s.sw, s.sh), dst(s.df, s.dw, s.dh, 3);
      for (int p = 0; p < 3; ++p)
        if (src.HasPlane(p)) src.Fill(p, 200);
      Context c = Create(s.sw, s.sh, s.sf, s.dw, s.dh, s.df, kind);
      ASSERT_NE(c, nullptr);
      ASSERT_EQ(RunWhole(c.get(), src, dst), s.dh);
      for (int p = 0; p < 3; ++p) {
        // The nv12 and nv21 pictures keep both chroma channels in plane 1, so plane 2 is skipped
        // for them. U and V are both 200, which makes the interleaved plane flat as well.
        if (!dst.HasPlane(p)) continue;
        // Fast bilinear weighs chroma by 127 / 128.
        if (kind == qv_fast_bilinear && p > 0) continue;
        const auto samples = dst.Samples(p);
        EXPECT_EQ(samples, std::vector<uint8_t>(samples.size(), 200)) << "plane " << p;
      }
      EXPECT_TRUE(dst.OnlyPictureWritten());
    }
  }
}

// Chroma rows of yuv444p destinations (and packed ones at full chroma) are
// as wide as luma rows; the ring lines hold both halves.
TEST(ScalerLoop, FullWidthChromaFitsTheRingLines) {
  std::mt19937 rng(31);
  ScalerPicture src(PIX_FMT_YUV420P, 64, 32);
  src.FillRandom(rng);
  // U and V get different constants, so if the two halves of a ring line overlapped, one plane
  // would show the other's value.
  src.Fill(1, 90), src.Fill(2, 240);
  ScalerPicture dst(PIX_FMT_YUV444P, 128, 64);
  Context c = Create(64, 32, PIX_FMT_YUV420P, 128, 64, PIX_FMT_YUV444P, qv_bilinear);
  // A ring line stores U and V of one row. With 128 chroma samples per row that takes 256 values,
  // and 16 more must be spare, 272 altogether. This is checked before the run because a shorter
  // line would be overrun by it.
  ASSERT_GE(c->chroma_line_samples, 2 * c->chroma_dst_width + 16);
  ASSERT_EQ(RunWhole(c.get(), src, dst), 64);
  EXPECT_EQ(dst.Samples(1), std::vector<uint8_t>(128 * 64, 90));
  EXPECT_EQ(dst.Samples(2), std::vector<uint8_t>(128 * 64, 240));
}

// Three different constants tell the planes apart: swapped chroma rows would give 180 where 60
// belongs. The 64 expected samples are the 8 x 8 chroma plane of a 16 x 16 yuv420p picture.
TEST(ScalerLoop, UAndVRowsFollowTheirPlanes) {
  ScalerPicture src(PIX_FMT_YUV420P, 32, 32), dst(PIX_FMT_YUV420P, 16, 16);
  src.Fill(0, 100), src.Fill(1, 60), src.Fill(2, 180);
  Context c = Create(32, 32, PIX_FMT_YUV420P, 16, 16, PIX_FMT_YUV420P, qv_bicubic);
  RunWhole(c.get(), src, dst);
  EXPECT_EQ(dst.Samples(1), std::vector<uint8_t>(64, 60));
  EXPECT_EQ(dst.Samples(2), std::vector<uint8_t>(64, 180));
}

// The same source goes to a grey and to a planar picture of equal size with the same filter, and
// the luma must agree byte for byte. The planar run is the reference, so no expected values are
// worked out by hand.
TEST(ScalerLoop, GreyDestinationsWriteLumaOnly) {
  std::mt19937 rng(4);
  ScalerPicture src(PIX_FMT_YUV420P, 32, 16);
  src.FillRandom(rng);
  ScalerPicture grey(PIX_FMT_GRAY8, 48, 24), planar(PIX_FMT_YUV420P, 48, 24);
  Context g = Create(32, 16, PIX_FMT_YUV420P, 48, 24, PIX_FMT_GRAY8, qv_bilinear);
  Context p = Create(32, 16, PIX_FMT_YUV420P, 48, 24, PIX_FMT_YUV420P, qv_bilinear);
  EXPECT_EQ(RunWhole(g.get(), src, grey), 24);
  RunWhole(p.get(), src, planar);
  EXPECT_EQ(grey.Samples(0), planar.Samples(0));
  EXPECT_TRUE(grey.OnlyPictureWritten());
}

// A planar run with the same size and filter supplies the expected U and V samples, which the
// inner loop looks up pair by pair in the interleaved plane.
TEST(ScalerLoop, InterleavedDestinations) {
  std::mt19937 rng(6);
  ScalerPicture src(PIX_FMT_YUV420P, 40, 20);
  src.FillRandom(rng);
  ScalerPicture planar(PIX_FMT_YUV420P, 24, 12);
  Context p = Create(40, 20, PIX_FMT_YUV420P, 24, 12, PIX_FMT_YUV420P, qv_bicubic);
  RunWhole(p.get(), src, planar);
  for (int format : {PIX_FMT_NV12, PIX_FMT_NV21}) {
    SCOPED_TRACE(scaler_format_name(format));
    ScalerPicture nv(format, 24, 12, 2);
    Context c = Create(40, 20, PIX_FMT_YUV420P, 24, 12, format, qv_bicubic);
    ASSERT_EQ(RunWhole(c.get(), src, nv), 12);
    EXPECT_EQ(nv.Samples(0), planar.Samples(0));
    for (int r = 0; r < 6; ++r)
      for (int x = 0; x < 12; ++x) {
        // The 24 x 12 picture has 6 chroma rows of 12 pairs. Pair x sits at bytes 2x and 2x + 1: U
        // then V for nv12, V then U for nv21.
        const uint8_t u = planar.Row(1, r)[x], v = planar.Row(2, r)[x];
        EXPECT_EQ(nv.Row(1, r)[2 * x], format == PIX_FMT_NV12 ? u : v);
        EXPECT_EQ(nv.Row(1, r)[2 * x + 1], format == PIX_FMT_NV12 ? v : u);
      }
    EXPECT_TRUE(nv.OnlyPictureWritten());
  }
}

// A packed source row wider than 4000 pixels converts into the context's
// own buffer.
TEST(ScalerLoop, WidePackedSourceRows) {
  ScalerPicture src(PIX_FMT_RGB24, 4100, 4), dst(PIX_FMT_YUV420P, 2056, 2);
  src.Fill(0, 255);
  Context c = Create(4100, 4, PIX_FMT_RGB24, 2056, 2, PIX_FMT_YUV420P, qv_bilinear);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(RunWhole(c.get(), src, dst), 2);
  // White, 255 in R, G and B, converts to luma 235, the top of the limited range. The picture is
  // flat, so filtering down to 2056 pixels must leave that value unchanged.
  EXPECT_EQ(dst.Samples(0), std::vector<uint8_t>(2056 * 2, 235));
}

// Chroma rows of 2 or 3 samples under the 4-tap alignment are filtered
// from a zero-padded copy; the results are those of the row's own samples.
TEST(ScalerLoop, RowsNarrowerThanTheFilter) {
  for (int width : {4, 5, 6}) {
    SCOPED_TRACE(width);
    ScalerPicture src(PIX_FMT_YUV420P, width, 4), dst(PIX_FMT_YUV420P, 16, 8);
    src.Fill(0, 200), src.Fill(1, 70), src.Fill(2, 170);
    Context c = Create(width, 4, PIX_FMT_YUV420P, 16, 8, PIX_FMT_YUV420P, qv_bicubic);
    ASSERT_NE(c, nullptr);
    // Keeps the test to its purpose: the padded copy matters when a row has fewer samples than the
    // filter has taps. If filter sizes changed so that this fails, the checks below would no
    // longer cover that path.
    ASSERT_LT(c->chroma_src_width, c->h_chroma_taps);
    ASSERT_EQ(RunWhole(c.get(), src, dst), 8);
    EXPECT_EQ(dst.Samples(1), std::vector<uint8_t>(32, 70));
    EXPECT_EQ(dst.Samples(2), std::vector<uint8_t>(32, 170));
  }
}

// ---- horizontal stage ----

// One-tap identity coefficients turn the converted 8-bit samples into line
// samples of value x 128.
struct Identity {
  // The horizontal filter shifts its sum right by 7 and 16384 is 2^14, so a sample v becomes v x
  // 128; 255 gives 32640, still inside int16. Output i reads source i. Positions are int16, so n
  // must not exceed 32768.
  explicit Identity(int n) : coeff(n, 16384), pos(n) {
    for (int i = 0; i < n; ++i) pos[i] = static_cast<int16_t>(i);
  }
  std::vector<int16_t> coeff, pos;
};

// Runs the horizontal luma stage on one row with equal input and output width and returns the
// converted 8-bit luma, which isolates the pixel format conversion from the scaling. The palette
// can stay null for formats that do not look colours up in one.
std::vector<int> LumaOf(int format, const std::vector<uint8_t>& row, int width,
                        const uint32_t* palette = nullptr) {
  Identity id(width);
  std::vector<uint8_t> conv(width + 16), pad(kScalerPadRowBytes);
  std::vector<int16_t> line(width);
  scaler_hscale_luma(line.data(), width, row.data(), width, 65536, 0, id.coeff.data(),
                     id.pos.data(), 1, format, conv.data(), palette, pad.data());
  std::vector<int> out;
  // Line samples are value x 128, so the division gives the value back exactly: 30080 becomes 235.
  for (int16_t v : line) out.push_back(v / 128);
  return out;
}

TEST(ScalerHscale, LumaConversions) {
  // Entries hold Y in the low byte, then U, then V. Index 1 therefore gives luma 1 and index 2
  // gives luma 4; entries not listed are zero.
  const uint32_t palette[256] = {0, 0x00030201u, 0x00060504u};
  struct Case {
    int format;
    std::vector<uint8_t> row;
    std::vector<int> luma;
  };
  // Rows are raw bytes in memory order. The 16-bit greys keep just the high byte, which comes
  // first for BE and second for LE. Fifteen-bit white is {0xFF, 0x7F}, low byte first: 56296 x 31
  // >> 13 is 213, and adding 16 gives 229, not the 235 that 24-bit white reaches.
  const Case cases[] = {
      {PIX_FMT_RGB24, {255, 255, 255, 0, 0, 0}, {235, 16}},
      {PIX_FMT_BGR24, {0, 0, 255, 255, 0, 0}, {82, 41}},
      {PIX_FMT_RGB32, {0, 0, 255, 0, 255, 0, 0, 0}, {82, 41}},  // words R << 16, B
      {PIX_FMT_BGR32, {0, 0, 255, 0, 255, 0, 0, 0}, {41, 82}},
      {PIX_FMT_YUYV422, {10, 20, 30, 40}, {10, 30}},
      {PIX_FMT_UYVY422, {10, 20, 30, 40}, {20, 40}},
      {PIX_FMT_GRAY16BE, {10, 20, 30, 40}, {10, 30}},
      {PIX_FMT_GRAY16LE, {10, 20, 30, 40}, {20, 40}},
      {PIX_FMT_RGB565,
       {0x1F, 0x00, 0x00, 0xF8},
       {((33686 * 31) >> 14) + 16, ((12846 * 31) >> 14) + 16}},
      {PIX_FMT_BGR565,
       {0x1F, 0x00, 0x00, 0xF8},
       {((12846 * 31) >> 14) + 16, ((33686 * 31) >> 14) + 16}},
      {PIX_FMT_RGB555, {0xFF, 0x7F}, {((16843 * 31 + 33030 * 31 + 6423 * 31) >> 13) + 16}},
      {PIX_FMT_BGR555, {0x00, 0x7C}, {((16843 * 31) >> 13) + 16}},
      {PIX_FMT_PAL8, {1, 2}, {1, 4}},
      {PIX_FMT_BGR8, {2, 1}, {4, 1}},
      {PIX_FMT_YUV420P, {9, 250}, {9, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(scaler_format_name(c.format));
    // The row width is taken from the number of expected values, so a new case needs one `luma`
    // entry for each pixel to be converted.
    EXPECT_EQ(LumaOf(c.format, c.row, static_cast<int>(c.luma.size()), palette), c.luma);
  }
}

// U and V of one chroma sample from the pair of pixels it covers.
std::vector<int> ChromaOf(int format, const std::vector<uint8_t>& row, int row_pixels,
                          const uint32_t* palette = nullptr) {
  const int width = 1;
  Identity id(width);
  std::vector<uint8_t> conv(64, 0xEE), pad(kScalerPadRowBytes);
  // Prefilled with -1 to show whether anything was written. Converted samples are multiples of 128
  // and not negative, so -1 cannot be a result; it is how the grey format, which has no chroma, is
  // recognised.
  std::vector<int16_t> line(2 * width, -1);
  // A packed row carries both chroma channels, so the same pointer serves as U and V source. In
  // the output, V starts `width` samples after U, hence line[0] and line[1] below.
  scaler_hscale_chroma(line.data(), width, row.data(), row.data(), width, row_pixels, 65536, 0,
                       id.coeff.data(), id.pos.data(), 1, format, conv.data(), 32, palette,
                       pad.data());
  return {line[0] == -1 ? -1 : line[0] / 128, line[1] == -1 ? -1 : line[1] / 128};
}

TEST(ScalerHscale, ChromaConversions) {
  const uint32_t palette[256] = {0, 0x00030201u};
  // Reduces an expected value to the byte it is stored in. The present cases already lie within 0
  // to 255, for example 111 + 128 = 239 and -19 + 128 = 109, so none of them changes.
  const auto wrap = [](int v) { return v & 0xFF; };
  struct Case {
    int format;
    std::vector<uint8_t> row;
    int pixels;
    std::vector<int> uv;
  };
  // The RGB formulas work on the sum of two pixels: 510 is 2 x 255 and 62 is 2 x 31, and the shift
  // has one extra bit to halve it again. For white the weights add up to 2, and 2 x 510 >> 17 is
  // 0, leaving the neutral 128 in U and V.
  const Case cases[] = {
      {PIX_FMT_YUYV422, {1, 2, 3, 4}, 2, {2, 4}},
      {PIX_FMT_UYVY422, {1, 2, 3, 4}, 2, {1, 3}},
      {PIX_FMT_RGB24,
       {255, 255, 255, 255, 255, 255},
       2,
       {((-9698 - 19070 + 28770) * 510 >> 17) + 128, ((28770 - 24116 - 4652) * 510 >> 17) + 128}},
      {PIX_FMT_BGR24,
       {255, 0, 0, 255, 0, 0},
       2,
       {wrap(((28770 * 510) >> 17) + 128), wrap(((-4652 * 510) >> 17) + 128)}},
      {PIX_FMT_RGB565,
       {0x1F, 0x00, 0x1F, 0x00},
       2,
       {wrap(((-19396 * 62) >> 15) + 128), wrap(((57540 * 62) >> 15) + 128)}},
      {PIX_FMT_RGB555,
       {0x00, 0x7C, 0x00, 0x7C},
       2,
       {wrap(((28770 * 62) >> 14) + 128), wrap(((-4652 * 62) >> 14) + 128)}},
      {PIX_FMT_PAL8, {1, 1}, 2, {2, 3}},
      {PIX_FMT_GRAY8, {1, 1}, 2, {-1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(scaler_format_name(c.format));
    EXPECT_EQ(ChromaOf(c.format, c.row, c.pixels, palette), c.uv);
  }
}

TEST(ScalerHscale, FastBilinear) {
  // Chroma weights sum to 127: a flat 128 gives 128 x 127.
  std::vector<uint8_t> flat(320, 128), conv(700), pad(kScalerPadRowBytes);
  std::vector<int16_t> line(2 * 640);
  // Coefficient and position tables are null here: with the fast bilinear flag the stage has to
  // manage without them, although a tap count is still passed.
  scaler_hscale_chroma(line.data(), 640, flat.data(), flat.data(), 320, 640, 32788,
                       qv_fast_bilinear, nullptr, nullptr, 4, PIX_FMT_YUV420P, conv.data(), 336,
                       nullptr, pad.data());
  // The 1280 values are 640 of U followed by 640 of V, and each must be 16256.
  for (int i = 0; i < 1280; ++i) ASSERT_EQ(line[i], 128 * 127) << i;
  // The last pixels interpolate towards the last sample, not past the row
  // (an exact-size row: the sanitizer sees any read beyond it).
  std::vector<uint8_t> ramp(320);
  for (int i = 0; i < 320; ++i) ramp[i] = static_cast<uint8_t>(i % 200);
  std::vector<int16_t> luma(640);
  scaler_hscale_luma(luma.data(), 640, ramp.data(), 320, 32788, qv_fast_bilinear, nullptr, nullptr,
                     4, PIX_FMT_YUV420P, conv.data(), nullptr, pad.data());
  EXPECT_EQ(luma[0], 0);
  // Sample 319 of the ramp is 319 % 200 = 119, so the last output must be 119 x 128 = 15232. Luma
  // weights sum to the full 128, unlike the chroma weights above.
  EXPECT_EQ(luma[639], ramp[319] * 128);
}

TEST(ScalerHscale, FilterSumsSaturateToSixteenBits) {
  const std::vector<uint8_t> src = {255, 255, 255, 255};
  const std::vector<int16_t> pos = {0, 0, 0};
  // Per pixel: sums above, inside and below the int16 range.
  const std::vector<int16_t> coeff = {16384,  16384,  16384,  16384,  //
                                      16384,  2000,   -2000,  0,      //
                                      -16384, -16384, -16384, -16384};
  int16_t out[3] = {0, 0, 0};
  scaler_hfilter(out, 3, src.data(), coeff.data(), pos.data(), 4);
  // Pixel 0 sums to 4 x 255 x 16384 >> 7 = 130560 and is held at 32767. In pixel 1 the weights
  // 2000 and -2000 cancel, leaving 32640, which passes unchanged. Pixel 2 is the negative of pixel
  // 0 and stops at -32768.
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], (255 * 16384) >> 7);
  EXPECT_EQ(out[2], -32768);
}

// A white stripe on black through every filter, up and down: where a filter
// overshoots at the stripe's edges the samples saturate, so every row holds
// one run of bright pixels as wide as the scaled stripe (a sum wrapped into
// the negative turns pixels at the edges black).
TEST(ScalerLoop, EdgeOvershootStaysBright) {
  const uint32_t kinds[] = {qv_fast_bilinear, qv_bilinear, qv_bicubic,  qv_experimental,
                            qv_neighbor,      qv_area,     qv_bicublin, qv_gauss,
                            qv_sinc,          qv_lanczos,  qv_spline};
  struct Shape {
    int sw, dw;
  };
  const Shape shapes[] = {{64, 128}, {640, 1920}, {128, 64}, {200, 61}};
  // Source and destination have the same height, so the scaling under test is horizontal. With
  // yuv444p the chroma planes are as wide as luma, and the same stripe and the same expected width
  // apply to the three planes.
  constexpr int kRows = 4;
  for (uint32_t kind : kinds) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE("flags " + std::to_string(kind) + " " + std::to_string(shape.sw) + " -> " +
                   std::to_string(shape.dw));
      ScalerPicture src(PIX_FMT_YUV444P, shape.sw, kRows), dst(PIX_FMT_YUV444P, shape.dw, kRows);
      // The stripe starts a quarter of the way in and covers half the row, so it has black on both
      // sides and two edges to overshoot at. For 64 pixels it spans 16 to 47.
      const int first = shape.sw / 4, width = shape.sw / 2;
      for (int p = 0; p < 3; ++p)
        for (int r = 0; r < kRows; ++r)
          for (int x = 0; x < shape.sw; ++x)
            src.Row(p, r)[x] = x >= first && x < first + width ? 255 : 0;
      Context c = Create(shape.sw, kRows, PIX_FMT_YUV444P, shape.dw, kRows, PIX_FMT_YUV444P, kind);
      ASSERT_NE(c, nullptr);
      ASSERT_EQ(RunWhole(c.get(), src, dst), kRows);
      // The stripe's width after scaling, kept as a fraction: 100 pixels going from 200 to 61
      // become 30.5. That is why the count of bright pixels is compared with a tolerance of one.
      const double scaled = double(width) * shape.dw / shape.sw;
      for (int p = 0; p < 3; ++p)
        for (int r = 0; r < kRows; ++r) {
          const uint8_t* row = dst.Row(p, r);
          int runs = 0, bright = 0;
          for (int x = 0; x < shape.dw; ++x) {
            const bool on = row[x] >= 128;
            bright += on;
            // Counts a run where a bright pixel has a dark left neighbour or starts the row. A sum
            // that wrapped to negative would put black pixels inside the stripe and split it into
            // two or more runs.
            runs += on && (x == 0 || row[x - 1] < 128);
          }
          EXPECT_EQ(runs, 1) << "plane " << p << " row " << r;
          EXPECT_NEAR(bright, scaled, 1.0) << "plane " << p << " row " << r;
        }
    }
  }
}

// ---- vertical filter ----

struct Lines {
  // Builds `taps` random line buffers of `width` samples and the pointer array the vertical
  // filters take. The pointers refer to buffers owned by `storage`, which has its final size
  // before the loop; resizing a line afterwards, or copying the struct, would leave pointers to
  // the wrong memory.
  Lines(int taps, int width, std::mt19937& rng, int low, int high) : storage(taps) {
    std::uniform_int_distribution<int> sample(low, high);
    for (auto& line : storage) {
      line.resize(width);
      for (auto& v : line) v = static_cast<int16_t>(sample(rng));
      pointers.push_back(line.data());
    }
  }
  std::vector<std::vector<int16_t>> storage;
  std::vector<int16_t*> pointers;
};

TEST(ScalerVfilter, NeonMatchesTheScalarFilter) {
  const unsigned seed = 2024;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> weight(-3000, 5000);
  Context c = Create(64, 64, PIX_FMT_YUV420P, 48, 48, PIX_FMT_YUV420P, qv_bilinear);
  // Runs through each tap count from 1 to 20 and each width from 1 to 40, so full vector steps,
  // leftover pixels and rows shorter than one step are compared.
  for (int taps = 1; taps <= 20; ++taps) {
    for (int width = 1; width <= 40; ++width) {
      Lines lines(taps, width, rng, -2000, 34000);
      std::vector<int16_t> coeff(taps);
      for (auto& k : coeff) k = static_cast<int16_t>(weight(rng));
      // One byte more than the row, set to 0xEE in both buffers. The vectors are compared whole,
      // so a filter that writes past `width` fails even when its pixels are right.
      std::vector<uint8_t> neon(width + 1, 0xEE), plain(width + 1, 0xEE);
      scaler_vfilter_neon(neon.data(), c.get(), lines.pointers.data(), width, coeff.data(), taps);
      scaler_vfilter_plain(plain.data(), c.get(), lines.pointers.data(), width, coeff.data(), taps);
      ASSERT_EQ(neon, plain) << "taps " << taps << " width " << width << " seed " << seed;
      std::vector<uint8_t> formula(width + 1, 0xEE);
      for (int x = 0; x < width; ++x) {
        // States the result independently of both filters. 0x40000 is half of 2^19 and rounds to
        // nearest. A line sample of 200 x 128 = 25600 under weights summing to 4096 gives 200 x
        // 2^19, so the shift by 19 returns 200. The sum is 64-bit because 20 taps of 32767 x 5000
        // pass the int32 range.
        int64_t sum = 0x40000;
        for (int k = 0; k < taps; ++k) sum += lines.storage[k][x] * coeff[k];
        formula[x] = static_cast<uint8_t>(std::min<int64_t>(255, std::max<int64_t>(0, sum >> 19)));
      }
      ASSERT_EQ(neon, formula) << "taps " << taps << " width " << width;
    }
  }
}

TEST(ScalerVfilter, ClampsAndOneTapOutput) {
  Context c = Create(64, 64, PIX_FMT_YUV420P, 48, 48, PIX_FMT_YUV420P, qv_bilinear);
  std::vector<int16_t> low(9, -100), high(9, 32767);
  int16_t* lines[2] = {low.data(), high.data()};
  const int16_t below[2] = {4092, 0}, above[2] = {0, 8000};
  uint8_t out[9];
  // -100 x 4092 plus the rounding 262144 is -147056, which shifts to -1 and must be clamped to 0.
  // Byte 8 is checked along with byte 0 because it lies beyond the first group of eight.
  scaler_vfilter_neon(out, c.get(), lines, 9, below, 2);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[8], 0);
  // Now the second line carries the weight: 32767 x 8000 plus the rounding, shifted by 19, is 500,
  // which must be clamped to 255.
  scaler_vfilter_neon(out, c.get(), lines, 9, above, 2);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[8], 255);

  // One vertical tap: the line sample >> 7, negatives to 0. The first two
  // horizontal filters are set to give the line samples -5 and 32767.
  ScalerPicture src(PIX_FMT_YUV420P, 16, 8), dst(PIX_FMT_YUV420P, 32, 8);
  src.Fill(0, 100), src.Fill(1, 128), src.Fill(2, 128);
  for (int r = 0; r < 8; ++r) src.Row(0, r)[0] = 5, src.Row(0, r)[1] = 255;
  Context one = Create(16, 8, PIX_FMT_YUV420P, 32, 8, PIX_FMT_YUV420P, qv_bilinear);
  // Equal source and destination heights should leave one vertical tap for luma and chroma. The
  // rest of the test depends on it, since with more taps the line samples would not reach the
  // output by a plain shift.
  ASSERT_EQ(one->v_luma_taps, 1);
  ASSERT_EQ(one->v_chroma_taps, 1);
  const int taps = one->h_luma_taps;
  ASSERT_GE(taps, 2);
  // Both output pixels now start at source pixel 0. Coefficients are stored in runs of `taps` per
  // output, so clearing 2 x taps values removes both filters, and index taps + 1 is the second tap
  // of output 1, which reads source pixel 1, the 255.
  one->h_luma_pos[0] = one->h_luma_pos[1] = 0;
  std::fill(one->h_luma_coeff, one->h_luma_coeff + 2 * taps, int16_t{0});
  one->h_luma_coeff[0] = -128;          // 5 x -128 >> 7 = -5
  one->h_luma_coeff[taps + 1] = 16448;  // 255 x 16448 >> 7 = 32767
  ASSERT_EQ(RunWhole(one.get(), src, dst), 8);
  EXPECT_EQ(dst.Row(0, 0)[0], 0);
  EXPECT_EQ(dst.Row(0, 0)[1], 255);
}

// A 1080p picture scaled with the NEON filter equals the scalar run.
TEST(ScalerVfilter, PictureEqualsTheScalarRun) {
  std::mt19937 rng(99);
  ScalerPicture src(PIX_FMT_YUV420P, 1920, 1080);
  src.FillRandom(rng);
  ScalerPicture neon(PIX_FMT_YUV420P, 640, 360), plain(PIX_FMT_YUV420P, 640, 360);
  Context a = Create(1920, 1080, PIX_FMT_YUV420P, 640, 360, PIX_FMT_YUV420P, qv_bicubic);
  Context b = Create(1920, 1080, PIX_FMT_YUV420P, 640, 360, PIX_FMT_YUV420P, qv_bicubic);
  // Makes sure that context `a` really uses the NEON filter; otherwise the scalar run would be
  // compared with itself. The scalar filter is then set in `b` before it processes any row.
  ASSERT_EQ(a->vfilter, scaler_vfilter_neon);
  b->vfilter = scaler_vfilter_plain;
  RunWhole(a.get(), src, neon);
  RunWhole(b.get(), src, plain);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(neon.Samples(p), plain.Samples(p)) << "plane " << p;
}

// Given once per process: this test runs in a process of its own.
TEST(ScalerLoopOnce, UnalignedStrideWarning) {
  // The warning is given once per process, so an earlier test with an unaligned stride could
  // already have used it up. The environment variable marks a run started for this test alone;
  // without it the test is skipped.
  if (std::getenv("QV_FRESH_PROCESS") == nullptr) GTEST_SKIP() << "needs a process of its own";
  ScalerPicture src(PIX_FMT_YUV420P, 16, 8), aligned(PIX_FMT_YUV420P, 32, 16),
      odd(PIX_FMT_YUV420P, 32, 16, 3);
  src.Fill(0, 50), src.Fill(1, 128), src.Fill(2, 128);
  Context c = Create(16, 8, PIX_FMT_YUV420P, 32, 16, PIX_FMT_YUV420P, qv_bilinear | qv_print_info);
  // Created after the context, so messages from Create are not recorded and the log holds just
  // what the runs below print.
  ScalerLogCapture log;
  RunWhole(c.get(), src, aligned);
  EXPECT_EQ(log.TextAt(kScalerLogInfo), "");
  RunWhole(c.get(), src, odd);
  // The second run with the odd stride must add nothing: the expected text contains the warning
  // once.
  RunWhole(c.get(), src, odd);
  EXPECT_EQ(log.TextAt(kScalerLogInfo),
            "QvScaler: Warning: dstStride is not aligned!\nQvScaler:          ->cannot do "
            "aligned memory acesses anymore\n");
  EXPECT_EQ(odd.Samples(0), aligned.Samples(0));
}

}  // namespace

namespace {

// Every plane of `got` holds `want`'s samples.
void ExpectSamePlanes(const ScalerPicture& got, const ScalerPicture& want) {
  // Planes the format lacks are skipped, so the same helper serves grey and planar pictures.
  for (int p = 0; p < 3; ++p) {
    if (got.HasPlane(p)) {
      EXPECT_EQ(got.Samples(p), want.Samples(p)) << "plane " << p;
    }
  }
}

// At both step widths the processor runs (the 256-bit ones where it has
// them) `fast` gives `want`'s bytes and writes nothing outside the picture.
void ExpectEveryWidthGives(scaler_context_t* fast, const ScalerPicture& src,
                           const ScalerPicture& want, int format, int dw, int dh, int pad) {
  // Counts down from the widest step the context was set up with to 0, so a context starting at 1
  // is run twice. Afterwards `wide` stays at 0, which later runs of the same context inherit. A
  // failed ASSERT leaves this helper only; the calling test goes on.
  for (int wide = fast->picture_halving.wide; wide >= 0; --wide) {
    SCOPED_TRACE("wide " + std::to_string(wide));
    fast->picture_halving.wide = wide;
    ScalerPicture got(format, dw, dh, pad);
    ASSERT_EQ(RunWhole(fast, src, got), dh);
    ExpectSamePlanes(got, want);
    EXPECT_TRUE(got.OnlyPictureWritten());
  }
}

}  // namespace

// Pictures halving both ways by the bilinear four-tap filter are filtered
// straight from their source rows; every byte equals the general loop's
// (the same context with the picture halving switched off), with the
// stretch borders, odd sizes, padded strides and saturating ends.
TEST(ScalerPictureHalving, EqualsTheGeneralLoop) {
  struct Case {
    int format, sw, sh, dw, dh, pad;
  };
  // Destination sizes are half the source both ways, which the picture halving needs. Widths such
  // as 961, 33 and 35 leave a tail after the vector steps, and the 1080p case has no padding at
  // all.
  const Case cases[] = {
      {PIX_FMT_GRAY8, 1920, 1080, 960, 540, 0}, {PIX_FMT_GRAY8, 1922, 38, 961, 19, 13},
      {PIX_FMT_GRAY8, 66, 40, 33, 20, 0},       {PIX_FMT_GRAY8, 70, 44, 35, 22, 5},
      {PIX_FMT_GRAY8, 36, 36, 18, 18, 1},       {PIX_FMT_YUV420P, 132, 76, 66, 38, 3},
      {PIX_FMT_YUV420P, 644, 364, 322, 182, 0},
  };
  std::mt19937 rng(92);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " format " +
                 std::to_string(c.format));
    ScalerPicture src(c.format, c.sw, c.sh, c.pad);
    src.FillRandom(rng);
    // Full-range columns and a full-range row give the largest sums.
    for (int x = 0; x < src.RowBytes(0); x += 3) src.Row(0, 1)[x] = 255;
    // The middle column is 0 in rows 0, 3, 6 and so on and 255 in the two rows between, which puts
    // steep vertical steps beside random neighbours.
    for (int r = 0; r < c.sh; ++r) src.Row(0, r)[c.sw / 2] = (r % 3) ? 255 : 0;
    Context fast = Create(c.sw, c.sh, c.format, c.dw, c.dh, c.format, qv_bilinear);
    Context general = Create(c.sw, c.sh, c.format, c.dw, c.dh, c.format, qv_bilinear);
    ASSERT_NE(fast, nullptr);
    ASSERT_NE(general, nullptr);
    // Expects the halving to be on exactly where the build has the SSE code. Without this check a
    // context that quietly fell back to the general loop would still pass the comparison.
    // Switching it off in `general` is what makes that context the reference.
    ASSERT_EQ(fast->picture_halving.enabled, QV_SCALER_SSE);
    general->picture_halving.enabled = 0;
    // The padding differs from the source's, so the two strides do not match and mixing them up
    // would show in the output.
    ScalerPicture b(c.format, c.dw, c.dh, c.pad + 2);
    ASSERT_EQ(RunWhole(general.get(), src, b), c.dh);
    ExpectEveryWidthGives(fast.get(), src, b, c.format, c.dw, c.dh, c.pad + 2);
    // Slices take the general loop: the same bytes again.
    ScalerPicture sliced(c.format, c.dw, c.dh, c.pad);
    const int first = RunSlice(fast.get(), src, 0, c.sh / 2, sliced);
    EXPECT_EQ(first + RunSlice(fast.get(), src, c.sh / 2, c.sh - c.sh / 2, sliced), c.dh);
    ExpectSamePlanes(sliced, b);
  }
}

// The 16-bit sums form is taken only where the weights reduce to it
// exactly and no value can leave int16.
TEST(ScalerPictureHalving, SumsFormOnlyForWeightsThatReduceToIt) {
  // The inputs are four horizontal taps and four vertical weights; the fields from `enabled` on
  // are the expected reduction. It writes the weights as 2^split x (1, w, w, 1), with w - 1 =
  // 2^inner_shift, so the multiplication by w becomes a shift and an addition.
  struct Case {
    int8_t h[4];
    int16_t v[4];
    int enabled, taps0, taps1, inner_shift, deficit, split, base, shift;
  };
  // The output shift is 19 less the powers of two taken out. In the first case 16 and 512 remove 4
  // and 9 bits, leaving 6. With a deficit, `base` is the rounding constant 2^18 divided by the
  // taps' factor: 2^18 / 16 = 16384, and 8192 for a factor of 32. Taps of 8 would need 32768,
  // which no int16 holds.
  const Case cases[] = {
      // The bilinear halving: 512 x (1, 3, 3, 1) less (0, 2, 1, 1), taps 16 x (1, 3, 3, 1).
      {{16, 48, 48, 16}, {512, 1534, 1535, 511}, 1, 1, 3, 1, 1, 9, 16384, 6},
      {{32, 96, 96, 32}, {512, 1534, 1535, 511}, 1, 1, 3, 1, 1, 9, 8192, 5},
      {{16, 48, 48, 16}, {256, 1278, 1279, 255}, 1, 1, 3, 2, 1, 8, 16384, 7},
      // Without the deficit.
      {{16, 48, 48, 16}, {512, 1536, 1536, 512}, 1, 1, 3, 1, 0, 9, 0, 6},
      {{2, 2, 2, 2}, {64, 320, 320, 64}, 1, 1, 1, 2, 0, 6, 0, 12},
      {{1, 5, 6, 2}, {4096, 12288, 12288, 4096}, 1, 1, 5, 1, 0, 12, 0, 7},
      {{32, 32, 32, 32}, {8192, 24576, 24576, 8192}, 1, 1, 1, 1, 0, 13, 0, 1},
      // Common powers of two past the output's shift.
      {{64, 64, 64, 64}, {8192, 24576, 24576, 8192}, 0, 0, 0, 0, 0, 0, 0, 0},
      // Other deficits, asymmetric weights, outer not 1, w - 1 not a power
      // of two, w below 2.
      {{16, 48, 48, 16}, {512, 1534, 1535, 512}, 0, 0, 0, 0, 0, 0, 0, 0},
      {{16, 48, 48, 16}, {512, 1533, 1535, 511}, 0, 0, 0, 0, 0, 0, 0, 0},
      {{16, 48, 48, 16}, {511, 1534, 1535, 511}, 0, 0, 0, 0, 0, 0, 0, 0},
      {{16, 48, 48, 16}, {512, 1536, 1536, 1024}, 0, 0, 0, 0, 0, 0, 0, 0},
      {{16, 48, 48, 16}, {512, 1536, 1024, 512}, 0, 0, 0, 0, 0, 0, 0, 0},
      {{16, 48, 48, 16}, {1536, 2560, 2560, 1536}, 0, 0, 0, 0, 0, 0, 0, 0},
      {{16, 48, 48, 16}, {512, 2048, 2048, 512}, 0, 0, 0, 0, 0, 0, 0, 0},
      {{16, 48, 48, 16}, {512, 2046, 2047, 511}, 0, 0, 0, 0, 0, 0, 0, 0},
      {{16, 48, 48, 16}, {512, 512, 512, 512}, 0, 0, 0, 0, 0, 0, 0, 0},
      // A negative tap or weight, all-zero taps.
      {{-1, 9, 9, -1}, {512, 1536, 1536, 512}, 0, 0, 0, 0, 0, 0, 0, 0},
      {{16, 48, 48, 16}, {-512, 1536, 1536, -512}, 0, 0, 0, 0, 0, 0, 0, 0},
      {{0, 0, 0, 0}, {512, 1536, 1536, 512}, 0, 0, 0, 0, 0, 0, 0, 0},
      // The rounding constant or the deficit's base past int16.
      {{1, 3, 3, 1}, {1, 3, 3, 1}, 0, 0, 0, 0, 0, 0, 0, 0},
      {{8, 24, 24, 8}, {512, 1534, 1535, 511}, 0, 0, 0, 0, 0, 0, 0, 0},
      // Sums up to 8 x 16 x 255 = 32640: with rounding 64 they fit, with
      // 128 they reach 32768.
      {{3, 5, 5, 3}, {4096, 12288, 12288, 4096}, 1, 3, 5, 1, 0, 12, 0, 7},
      {{3, 5, 5, 3}, {2048, 6144, 6144, 2048}, 0, 0, 0, 0, 0, 0, 0, 0},
      // With the deficit: 8 x 16 x 255 + 32 fits, 12 x 16 x 255 does not.
      {{48, 80, 80, 48}, {512, 1534, 1535, 511}, 1, 3, 5, 1, 1, 9, 16384, 6},
      {{48, 80, 80, 48}, {512, 2558, 2559, 511}, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "h " << int{c.h[0]} << "," << int{c.h[1]} << "," << int{c.h[2]} << " v "
                 << c.v[0] << "," << c.v[1] << "," << c.v[2] << "," << c.v[3]);
    // A hand-built halving: the range, the byte_taps flag and the four taps are set and the
    // remaining fields stay zero, so the decision is tested without creating a context.
    scaler_halving_t h{};
    h.first = 0, h.end = 64, h.byte_taps = 1;
    for (int t = 0; t < 4; ++t) h.reduced[t] = c.h[t];
    const scaler_halving_sums_t sums = scaler_find_halving_sums(h, c.v);
    ASSERT_EQ(sums.enabled, c.enabled);
    // A refused form is judged by `enabled` alone; the zeros that follow it in the table are not
    // compared.
    if (!c.enabled) continue;
    EXPECT_EQ(sums.taps[0], c.taps0);
    EXPECT_EQ(sums.taps[1], c.taps1);
    EXPECT_EQ(sums.inner_shift, c.inner_shift);
    EXPECT_EQ(sums.deficit, c.deficit);
    EXPECT_EQ(sums.split, c.split);
    EXPECT_EQ(sums.base, c.base);
    EXPECT_EQ(sums.shift, c.shift);
  }
}

// The 16-bit sums form gives every byte of the general loop (1080p in
// EqualsTheGeneralLoop): the stretch borders, odd sizes, stretches of 16 to
// 66 outputs (the 16- and 32-output steps' tails), padded strides, all-0,
// all-255 and striped pictures (the largest sums), with the bilinear
// deficit and without it, inner weights 3 and 5.
TEST(ScalerPictureHalving, SixteenBitSumsEqualTheGeneralLoop) {
  struct Case {
    int format, sw, sh, dw, dh, pad;
  };
  const Case cases[] = {
      {PIX_FMT_GRAY8, 1922, 38, 961, 19, 13},   {PIX_FMT_GRAY8, 36, 36, 18, 18, 1},
      {PIX_FMT_GRAY8, 66, 40, 33, 20, 0},       {PIX_FMT_GRAY8, 70, 44, 35, 22, 5},
      {PIX_FMT_GRAY8, 82, 40, 41, 20, 2},       {PIX_FMT_GRAY8, 98, 40, 49, 20, 0},
      {PIX_FMT_GRAY8, 134, 44, 67, 22, 7},      {PIX_FMT_YUV420P, 132, 76, 66, 38, 3},
      {PIX_FMT_YUV420P, 644, 364, 322, 182, 0},
  };
  struct Weights {
    int16_t v[4];  // none: the filter's own
    int inner_shift, deficit;
  };
  // The first entry keeps the weights Create chose. Those with inner weight 5 sum to about 12 x
  // 512 = 6144 instead of 4096, so the output is one and a half times as bright: 255 would become
  // 382, which also exercises the clamp at 255.
  const Weights weights[] = {{{0, 0, 0, 0}, 1, 1},
                             {{512, 2558, 2559, 511}, 2, 1},
                             {{512, 1536, 1536, 512}, 1, 0},
                             {{512, 2560, 2560, 512}, 2, 0}};
  enum Fill { kRandom, kZero, kFull, kStripes };
  std::mt19937 rng(921);
  for (const Case& c : cases) {
    for (int fill = kRandom; fill <= kStripes; ++fill) {
      for (const Weights& w : weights) {
        SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " format " << c.format
                                          << " fill " << fill << " v1 " << w.v[1]);
        ScalerPicture src(c.format, c.sw, c.sh, c.pad);
        if (fill == kRandom) src.FillRandom(rng);
        for (int p = 0; p < 3; ++p) {
          if (!src.HasPlane(p)) continue;
          if (fill == kZero || fill == kFull) src.Fill(p, fill == kZero ? 0 : 255);
          // Diagonal stripes two bytes wide: row 0 reads 0, 255, 255, 0 and so on, and each
          // following row is shifted one byte to the left.
          if (fill == kStripes)
            for (int r = 0; r < src.Rows(p); ++r)
              for (int x = 0; x < src.RowBytes(p); ++x)
                src.Row(p, r)[x] = ((x + r) % 4 == 1 || (x + r) % 4 == 2) ? 255 : 0;
        }
        Context fast = Create(c.sw, c.sh, c.format, c.dw, c.dh, c.format, qv_bilinear);
        Context general = Create(c.sw, c.sh, c.format, c.dw, c.dh, c.format, qv_bilinear);
        ASSERT_NE(fast, nullptr);
        ASSERT_NE(general, nullptr);
        // A zero first weight means that the filter's own weights are kept. Otherwise both
        // contexts get the same four weights for each output row, luma and chroma, because the
        // general loop must compute the same picture to serve as reference.
        if (w.v[0] != 0) {
          // The same vertical weights on every row of both contexts.
          for (scaler_context_t* ctx : {fast.get(), general.get()}) {
            for (int y = 0; y < ctx->dst_height; ++y)
              std::copy(w.v, w.v + 4, ctx->v_luma_coeff + 4 * y);
            for (int y = 0; y < ctx->chroma_dst_height; ++y)
              std::copy(w.v, w.v + 4, ctx->v_chroma_coeff + 4 * y);
            // The halving was worked out from the weights present at Create, so it has to be found
            // again after they change. The old line buffer is released first and its pointer
            // cleared, so that no stale pointer remains.
            scaler_free(ctx->pair_lines);
            ctx->pair_lines = nullptr;
            ASSERT_TRUE(scaler_find_picture_halving(ctx));
          }
        }
        const scaler_picture_halving_t& ph = fast->picture_halving;
        // Proves that the sums form is really in use before its output is compared. Chroma sums
        // are expected for yuv420p alone, as the grey pictures have no chroma, and the details are
        // checked just in builds with the SSE code.
        ASSERT_EQ(ph.enabled, QV_SCALER_SSE);
        ASSERT_EQ(ph.luma_sums.enabled, QV_SCALER_SSE);
        ASSERT_EQ(ph.chroma_sums.enabled, c.format == PIX_FMT_YUV420P ? QV_SCALER_SSE : 0);
        if (QV_SCALER_SSE) {
          ASSERT_EQ(ph.luma_sums.inner_shift, w.inner_shift);
          ASSERT_EQ(ph.luma_sums.deficit, w.deficit);
        }
        // Done after the weights were replaced, since the search above may switch the halving on
        // again.
        general->picture_halving.enabled = 0;
        ScalerPicture b(c.format, c.dw, c.dh, c.pad + 2);
        ASSERT_EQ(RunWhole(general.get(), src, b), c.dh);
        ExpectEveryWidthGives(fast.get(), src, b, c.format, c.dw, c.dh, c.pad + 2);
        // The interleaved line pairs still answer for weights without the
        // sums form.
        fast->picture_halving.luma_sums.enabled = 0;
        // With both sums forms off but the halving itself still on, the same context takes the
        // line pair path. Its output must equal the same reference, so the two fast paths are
        // checked against one result.
        fast->picture_halving.chroma_sums.enabled = 0;
        ScalerPicture pairs(c.format, c.dw, c.dh, c.pad);
        ASSERT_EQ(RunWhole(fast.get(), src, pairs), c.dh);
        ExpectSamePlanes(pairs, b);
      }
    }
  }
}
