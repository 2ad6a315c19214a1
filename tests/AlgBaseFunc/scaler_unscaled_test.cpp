// The unscaled special converters, run through equal-size contexts.
#include "algutils/acc_unit/c/bilinear_scale/src/scaler_unscaled.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "algutils/acc_unit/c/bilinear_scale/src/scaler_rgb_rows.h"
#include "scaler_fixture.h"
#include "scaler_log_capture.h"

namespace {

using scaler_test::Context;
using scaler_test::Create;
using scaler_test::RunSlice;
using scaler_test::RunWhole;
using scaler_test::ScalerLogCapture;
using scaler_test::ScalerPicture;
using Bytes = std::vector<uint8_t>;

// Each 8-bit sample is expected in both bytes of its 16-bit result, so 10 becomes 0x0A0A and full
// white would reach 0xFFFF; with equal bytes the result reads the same in either byte order.
TEST(ScalerUnscaled, GreyToSixteenBits) {
  ScalerPicture src(PIX_FMT_GRAY8, 8, 2), dst(PIX_FMT_GRAY16LE, 8, 2);
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 8; ++x) src.Row(0, r)[x] = x % 2 ? 200 : 10;
  Context c = Create(8, 2, PIX_FMT_GRAY8, 8, 2, PIX_FMT_GRAY16LE, qv_bilinear);
  // Confirms that context setup chose this converter. Without it, another path giving the same
  // pixels could hide that the one under test never ran.
  ASSERT_EQ(c->scale_slice, unscaled_gray_to_gray16);
  EXPECT_EQ(RunWhole(c.get(), src, dst), 2);
  EXPECT_EQ(Bytes(dst.Row(0, 1), dst.Row(0, 1) + 4), (Bytes{10, 10, 200, 200}));
  EXPECT_TRUE(dst.OnlyPictureWritten());
}

TEST(ScalerUnscaled, SixteenBitGreyToPlanarKeepsTheHighByte) {
  ScalerPicture src(PIX_FMT_GRAY16LE, 8, 4), dst(PIX_FMT_YUV420P, 8, 4);
  // The low byte comes first in this format, so the sample is 0x9911 and the two bytes differ
  // enough to tell which one was kept.
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 8; ++x) src.Row(0, r)[2 * x] = 0x11, src.Row(0, r)[2 * x + 1] = 0x99;
  Context c = Create(8, 4, PIX_FMT_GRAY16LE, 8, 4, PIX_FMT_YUV420P, qv_bilinear);
  ASSERT_EQ(c->scale_slice, unscaled_gray16_to_gray);
  EXPECT_EQ(RunWhole(c.get(), src, dst), 4);
  EXPECT_EQ(dst.Samples(0), Bytes(32, 0x99));
  // Grey has no chroma to copy, so both 4 x 2 planes must be filled with the neutral value 128.
  EXPECT_EQ(dst.Samples(1), Bytes(8, 128));
  EXPECT_EQ(dst.Samples(2), Bytes(8, 128));
  EXPECT_TRUE(dst.OnlyPictureWritten());
}

// Each slice lands at its own rows.
TEST(ScalerUnscaled, SixteenBitSwapInTwoSlices) {
  // The high byte comes first in the source and holds the row number, so after the swap it is
  // found at offset 1. A second slice written at the top of the picture would leave rows 2 and 3
  // wrong.
  ScalerPicture src(PIX_FMT_GRAY16BE, 8, 4), dst(PIX_FMT_GRAY16LE, 8, 4);
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 8; ++x)
      src.Row(0, r)[2 * x] = static_cast<uint8_t>(r), src.Row(0, r)[2 * x + 1] = 0xEE;
  Context c = Create(8, 4, PIX_FMT_GRAY16BE, 8, 4, PIX_FMT_GRAY16LE, qv_bilinear);
  ASSERT_EQ(c->scale_slice, unscaled_gray16_swap);
  // The two slices go through one context in order from the top, and each call returns the rows of
  // its own slice, not the running total.
  EXPECT_EQ(RunSlice(c.get(), src, 0, 2, dst), 2);
  EXPECT_EQ(RunSlice(c.get(), src, 2, 2, dst), 2);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(dst.Row(0, r)[0], 0xEE) << r;
    EXPECT_EQ(dst.Row(0, r)[1], r) << r;
  }
}

TEST(ScalerUnscaled, PackedPlaneCopyOfPaddedRows) {
  std::mt19937 rng(3);
  ScalerPicture src(PIX_FMT_RGB24, 10, 5, 4), dst(PIX_FMT_RGB24, 10, 5, 4);
  // Makes sure that the rows really are padded; with a stride of exactly 30 a single block copy
  // would pass unnoticed.
  ASSERT_EQ(src.Stride(0), 3 * 10 + 4);
  src.FillRandom(rng);
  Context c = Create(10, 5, PIX_FMT_RGB24, 10, 5, PIX_FMT_RGB24, qv_bilinear);
  ASSERT_EQ(c->scale_slice, unscaled_plane_copy);
  EXPECT_EQ(RunWhole(c.get(), src, dst), 5);
  // Compares picture samples only. The check below then covers the destination's padding, which a
  // copy of whole strides would overwrite.
  EXPECT_EQ(dst.Samples(0), src.Samples(0));
  EXPECT_TRUE(dst.OnlyPictureWritten());
}

TEST(ScalerUnscaled, RgbRepacksThroughTheKeyTables) {
  struct Case {
    int sf, df;
    Bytes in, out;
  };
  // The 16-bit inputs are stored low byte first: 0x1F, 0xF8 is the word 0xF81F, with both outer
  // fields full and the middle one empty. That case looks the same in either channel order, so the
  // last row, 0xF800 with a single outer field set, is the one that shows which end it lands on.
  const Case cases[] = {
      {PIX_FMT_RGB24, PIX_FMT_BGR24, {1, 2, 3}, {3, 2, 1}},
      {PIX_FMT_BGR24, PIX_FMT_RGB24, {1, 2, 3}, {3, 2, 1}},
      {PIX_FMT_RGB565, PIX_FMT_RGB24, {0x1F, 0xF8}, {0xF8, 0x00, 0xF8}},
      {PIX_FMT_RGB565, PIX_FMT_RGB24, {0xE0, 0x07}, {0x00, 0xFC, 0x00}},
      {PIX_FMT_RGB565, PIX_FMT_BGR24, {0x00, 0xF8}, {0xF8, 0x00, 0x00}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(scaler_format_name(k.sf)) + " -> " + scaler_format_name(k.df));
    // Runs each pair once with tight rows and once with padding that differs between source and
    // destination, so both the contiguous layout and row-by-row stepping with separate strides are
    // exercised.
    for (int pad : {0, 6}) {
      ScalerPicture src(k.sf, 8, 3, pad), dst(k.df, 8, 3, pad * 2);
      for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 8; ++x)
          for (size_t i = 0; i < k.in.size(); ++i) src.Row(0, r)[x * k.in.size() + i] = k.in[i];
      Context c = Create(8, 3, k.sf, 8, 3, k.df, qv_bilinear);
      // All these pairs share one converter, which has to find the right repacker from the formats
      // in the context.
      ASSERT_EQ(c->scale_slice, unscaled_rgb_to_rgb);
      EXPECT_EQ(RunWhole(c.get(), src, dst), 3);
      // The last pixel of each row is compared, since an error in pixel size or stride adds up
      // along the row and shows there first.
      for (int r = 0; r < 3; ++r)
        EXPECT_EQ(Bytes(dst.Row(0, r) + 7 * k.out.size(), dst.Row(0, r) + 8 * k.out.size()), k.out);
      EXPECT_TRUE(dst.OnlyPictureWritten());
    }
  }
}

TEST(ScalerUnscaled, RgbPairsWithoutAConverter) {
  ScalerPicture src(PIX_FMT_RGB24, 8, 2), dst(PIX_FMT_RGB24, 8, 2);
  src.Fill(0, 9);
  // A cell of the same-order table without a converter: nothing happens.
  Context same = Create(8, 2, PIX_FMT_RGB24, 8, 2, PIX_FMT_BGR24, qv_bilinear);
  // Changed after creation on purpose: a context created with equal formats gets the plane copy
  // instead, as the packed copy test shows. The converter is therefore called directly below, with
  // a same-order, same-size pair.
  same->dst_format = PIX_FMT_RGB24;
  {
    ScalerLogCapture log;
    const uint8_t* s[3] = {src.Plane(0).data(), nullptr, nullptr};
    int ss[3] = {src.Stride(0), 0, 0};
    uint8_t* d[3] = {dst.Plane(0).data(), nullptr, nullptr};
    int ds[3] = {dst.Stride(0), 0, 0};
    // The slice height is returned although no pixel was converted, so the return value alone does
    // not tell a caller that output was produced.
    EXPECT_EQ(unscaled_rgb_to_rgb(same.get(), s, ss, 0, 2, d, ds), 2);
    EXPECT_TRUE(log.Records().empty());
  }
  EXPECT_EQ(dst.Plane(0), Bytes(dst.Plane(0).size(), scaler_test::kGuard));
  // A pair whose key no table has (32-bit words of depth 0).
  ScalerPicture words(PIX_FMT_BGR32, 8, 2);
  Context missing = Create(8, 2, PIX_FMT_RGB24, 8, 2, PIX_FMT_BGR32, qv_fast_bilinear);
  ASSERT_EQ(missing->scale_slice, unscaled_rgb_to_rgb);
  ScalerLogCapture log;
  EXPECT_EQ(RunWhole(missing.get(), src, words), 2);
  // Unlike the quiet case above, a key missing from the tables is reported with both format names.
  // The rows still count as handled and the destination keeps its guard bytes.
  EXPECT_EQ(log.TextAt(kScalerLogError), "qvScaler: internal error rgb24 -> bgr32 converter\n");
  EXPECT_EQ(words.Plane(0), Bytes(words.Plane(0).size(), scaler_test::kGuard));
}

TEST(ScalerUnscaled, PlanarToInterleavedChroma) {
  std::mt19937 rng(4);
  ScalerPicture src(PIX_FMT_YUV420P, 12, 6, 2);
  src.FillRandom(rng);
  // One random source serves both formats, which differ only in which chroma sample comes first in
  // each pair.
  for (int format : {PIX_FMT_NV12, PIX_FMT_NV21}) {
    SCOPED_TRACE(scaler_format_name(format));
    ScalerPicture dst(format, 12, 6);
    Context c = Create(12, 6, PIX_FMT_YUV420P, 12, 6, format, qv_bilinear);
    ASSERT_EQ(c->scale_slice, unscaled_yuv420p_to_nv);
    EXPECT_EQ(RunWhole(c.get(), src, dst), 6);
    EXPECT_EQ(dst.Samples(0), src.Samples(0));
    // A 12 x 6 picture has 6 x 3 chroma samples, so each interleaved row is 12 bytes long, the
    // same as a luma row.
    for (int r = 0; r < 3; ++r)
      for (int x = 0; x < 6; ++x) {
        const uint8_t u = src.Row(1, r)[x], v = src.Row(2, r)[x];
        EXPECT_EQ(dst.Row(1, r)[2 * x], format == PIX_FMT_NV12 ? u : v);
        EXPECT_EQ(dst.Row(1, r)[2 * x + 1], format == PIX_FMT_NV12 ? v : u);
      }
    EXPECT_TRUE(dst.OnlyPictureWritten());
  }
}

TEST(ScalerUnscaled, Yuv410pChromaIsDoubled) {
  ScalerPicture src(PIX_FMT_YUV410P, 8, 8), dst(PIX_FMT_YUV420P, 8, 8);
  src.Fill(0, 50);
  // Chroma is 2 x 2 here and 4 x 4 in the destination. Different values in the first plane show
  // the blending, while the constant 77 in the second shows that the planes are not mixed up.
  const uint8_t u[4] = {0, 40, 80, 120};
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 2; ++x) src.Row(1, r)[x] = u[2 * r + x], src.Row(2, r)[x] = 77;
  Context c = Create(8, 8, PIX_FMT_YUV410P, 8, 8, PIX_FMT_YUV420P, qv_bilinear);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->scale_slice, unscaled_yuv410p_to_yuv420p);
  EXPECT_EQ(RunWhole(c.get(), src, dst), 8);
  Bytes expected(16);
  // The expected plane comes from the routine itself, whose weights are checked with literal
  // numbers in the row tests. What is tested here is that the converter passes the right plane,
  // sizes and strides.
  plane_upsample_2x(src.Row(1, 0), expected.data(), 2, 2, src.Stride(1), 4);
  EXPECT_EQ(dst.Samples(1), expected);
  EXPECT_EQ(dst.Samples(2), Bytes(16, 77));
  EXPECT_EQ(dst.Samples(0), Bytes(64, 50));
  EXPECT_TRUE(dst.OnlyPictureWritten());
}

// Chroma sizes that round up (10 / 4 -> 3) would double past the
// destination's chroma (10 / 2 = 5): only what fits is written.
TEST(ScalerUnscaled, Yuv410pDoublingStaysInsideItsPlanes) {
  ScalerPicture src(PIX_FMT_YUV410P, 10, 10), dst(PIX_FMT_YUV420P, 10, 10);
  // Constant planes make the expected samples independent of the blending, so any other value in
  // the 5 x 5 chroma planes means a sample was left unwritten or taken from the wrong plane.
  src.Fill(0, 1), src.Fill(1, 2), src.Fill(2, 3);
  Context c = Create(10, 10, PIX_FMT_YUV410P, 10, 10, PIX_FMT_YUV420P, qv_bilinear);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(RunWhole(c.get(), src, dst), 10);
  EXPECT_EQ(dst.Samples(1), Bytes(25, 2));
  EXPECT_EQ(dst.Samples(2), Bytes(25, 3));
  EXPECT_TRUE(dst.OnlyPictureWritten());
}

TEST(ScalerUnscaled, PlaneCopyOfLumaOnly) {
  std::mt19937 rng(5);
  ScalerPicture src(PIX_FMT_YUV420P, 16, 8), dst(PIX_FMT_YUV420P, 16, 8);
  src.FillRandom(rng);
  Context c = Create(16, 8, PIX_FMT_YUV420P, 16, 8, PIX_FMT_YUV420P, qv_bilinear);
  // Set after creation, so the flag has to be read while converting, not only during setup.
  c->scale_only_luma = 1;
  EXPECT_EQ(RunWhole(c.get(), src, dst), 8);
  EXPECT_EQ(dst.Samples(0), src.Samples(0));
  // The whole chroma plane, padding included, must still hold its guard bytes.
  EXPECT_EQ(dst.Plane(1), Bytes(dst.Plane(1).size(), scaler_test::kGuard));
  // A second context without the flag proves that the same copy does carry the chroma, so the
  // result above comes from the flag and not from a copy that handles luma alone.
  Context full = Create(16, 8, PIX_FMT_YUV420P, 16, 8, PIX_FMT_YUV420P, qv_bilinear);
  ScalerPicture all(PIX_FMT_YUV420P, 16, 8);
  RunWhole(full.get(), src, all);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(all.Samples(p), src.Samples(p));
}

// nv12 chroma has half the rows: a copy takes those, not slice_h rows.
TEST(ScalerUnscaled, InterleavedPlaneCopy) {
  std::mt19937 rng(6);
  // Source and destination have different padding, so each plane has to be stepped with its own
  // pair of strides. Taking 8 rows instead of 4 for the chroma would run past the end of both
  // planes.
  ScalerPicture src(PIX_FMT_NV12, 16, 8, 4), dst(PIX_FMT_NV12, 16, 8, 2);
  src.FillRandom(rng);
  Context c = Create(16, 8, PIX_FMT_NV12, 16, 8, PIX_FMT_NV12, qv_bilinear);
  EXPECT_EQ(RunWhole(c.get(), src, dst), 8);
  EXPECT_EQ(dst.Samples(0), src.Samples(0));
  EXPECT_EQ(dst.Samples(1), src.Samples(1));
  EXPECT_TRUE(dst.OnlyPictureWritten());
}

TEST(ScalerUnscaled, Bgr24ToPlanar) {
  ScalerPicture src(PIX_FMT_BGR24, 8, 4), dst(PIX_FMT_YUV420P, 8, 4);
  // A picture of pure blue, whose expected 40, 239 and 111 are the values checked for the row
  // converter.
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 8; ++x)
      src.Row(0, r)[3 * x] = 255, src.Row(0, r)[3 * x + 1] = 0, src.Row(0, r)[3 * x + 2] = 0;
  Context c = Create(8, 4, PIX_FMT_BGR24, 8, 4, PIX_FMT_YUV420P, qv_bilinear);
  ASSERT_EQ(c->scale_slice, unscaled_bgr24_to_yuv420p);
  EXPECT_EQ(RunWhole(c.get(), src, dst), 4);
  EXPECT_EQ(dst.Samples(0), Bytes(32, 40));
  EXPECT_EQ(dst.Samples(1), Bytes(8, 239));
  EXPECT_EQ(dst.Samples(2), Bytes(8, 111));
}

TEST(ScalerUnscaled, PlanarToPacked) {
  ScalerPicture src(PIX_FMT_YUV420P, 8, 4), yuyv(PIX_FMT_YUYV422, 8, 4),
      uyvy(PIX_FMT_UYVY422, 8, 4);
  src.Fill(0, 10), src.Fill(1, 20), src.Fill(2, 30);
  // The two contexts also use different scaling flags; both must accept the equal-size conversion
  // and give unblended samples.
  Context a = Create(8, 4, PIX_FMT_YUV420P, 8, 4, PIX_FMT_YUYV422, qv_fast_bilinear);
  Context b = Create(8, 4, PIX_FMT_YUV420P, 8, 4, PIX_FMT_UYVY422, qv_neighbor);
  EXPECT_EQ(RunWhole(a.get(), src, yuyv), 4);
  EXPECT_EQ(RunWhole(b.get(), src, uyvy), 4);
  // The last row is checked because it depends on the second chroma row and on the full run of
  // destination strides.
  EXPECT_EQ(Bytes(yuyv.Row(0, 3), yuyv.Row(0, 3) + 4), (Bytes{10, 20, 10, 30}));
  EXPECT_EQ(Bytes(uyvy.Row(0, 3), uyvy.Row(0, 3) + 4), (Bytes{20, 10, 30, 10}));
}

}  // namespace
