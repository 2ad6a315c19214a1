// NEON image path: the 1/16 plane resize against its formula, the picture
// resize by layout, the keep-aspect resize, the conversion table and its
// wrappers, and the i420-to-planes kernel against its formula, the real
// BT.601 matrix and the portable conversion.
#include "imgpreprocess/arm/imgpreproc_arm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imgpre_fixture.h"
#include "imgpre_pic.h"
#include "imgpreprocess/arm/cvt_cs_armv7.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "qv_test/colour_reference.h"

namespace imgpreproc_arm_test {

using namespace imgpre_test::codes;
using imgpre_test::Bytes;
using imgpre_test::kGuard;
using imgpre_test::Line;
using imgpre_test::Pic;

// The picture record of a test picture (whole picture, region at 0, 0).
qvivs_pic_img_t RecordOf(Pic& p) {
  // The record stores bare addresses into the planes of p, so p must outlive it. No device planes
  // are given, which leaves those entries null.
  std::vector<uintptr_t> host;
  for (auto& plane : p.planes) host.push_back(imgpre_test::U(plane.data()));
  // Planar RGB records carry no chroma stride; the stride of plane 0 stands for all three planes.
  const bool planar_rgb = p.cs == RGB24P || p.cs == BGR24P;
  return imgpre_test::Record(p.cs, p.w, p.h, p.stride[0], planar_rgb ? 0 : p.stride[1], host);
}

// Captures "alg_basefunc" and the base module "AlgBaseFunc" at the warning
// level; lines come back with their module.
class ArmPathTest : public ::testing::Test {
 public:
  // The two modules have separate levels, and the image path logs under both, so both are set
  // before a test body runs.
  ArmPathTest() : guard_("alg_basefunc") {
    AlgBaseFunc_SetLogLevel("alg_basefunc", ALG_LOG_WARNING);
    AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_WARNING);
  }
  // Keeps the module, unlike Line, because BilinearResize_arm logs size refusals under one module
  // and unsupported layouts under the other. It is public so that PrintTo can name it.
  struct Logged {
    std::string module, function, message;
    bool operator==(const Logged& o) const {
      return module == o.module && function == o.function && message == o.message;
    }
  };
  // Returns the lines logged since the last call and clears them, so a test that calls it after
  // each step sees the lines of that step alone.
  std::vector<Logged> Take() {
    std::vector<Logged> out;
    for (const auto& l : qv_test::ParseModuleLogLines(capture_.Lines()))
      out.push_back({l.module, l.function, l.message});
    capture_.Clear();
    return out;
  }

 private:
  // Members are destroyed in reverse order, so the capture ends before the level guard is
  // destroyed.
  qv_test::ModuleLogLevelGuard guard_;
  qv_test::ModuleLogCapture capture_;
};

// gtest finds this overload by argument lookup and uses it to print lines when a comparison fails.
void PrintTo(const ArmPathTest::Logged& l, std::ostream* os) {
  *os << l.module << " " << l.function << ": " << l.message;
}

// --- the plane resize's own formula, one byte at a time ------------------------------------

void IndexWeight(long S, long D, long i, long* k_out, int* w_out) {
  // Maps destination index i to a source index and a weight in sixteenths. For S = 2 and D = 4,
  // the positions are -0.25, 0.25, 0.75 and 1.25, which give the weights 0, 4, 12 and 16, all on
  // index 0. The product and the -0.5 are rounded once by fma before the cast to float; separate
  // float steps could tip a weight to its neighbour.
  const float scale = float(S) / float(D);
  const float pos = float(std::fma(double(i) + 0.5, double(scale), -0.5));
  long k = long(std::floor(pos));
  float f = pos - float(k);
  // The caller reads index k + 1 as well, so a position at or past the last sample becomes the
  // second-last index with the full weight 16. This needs S to be at least 2.
  if (k >= S - 1) k = S - 2, f = 1.0f;
  // Positions before the first sample take sample 0 with weight 0, so nothing is extrapolated.
  if (k < 0) {
    *k_out = 0, *w_out = 0;
    return;
  }
  *k_out = k, *w_out = int(double(f * 16.0f) + 0.5);
}

// Destination bytes by step 2: horizontal first, then vertical.
Bytes Reference(const Bytes& src, long sw, long sh, long ss, long dw, long dh, long ds, long c) {
  // Starts as guard bytes, so the bytes between the end of a row and its stride must also match in
  // the comparison.
  Bytes out(size_t(dh * ds), kGuard);
  for (long i = 0; i < dh; ++i) {
    long ky;
    int wy;
    IndexWeight(sh, dh, i, &ky, &wy);
    for (long j = 0; j < dw; ++j) {
      long kx;
      int wx;
      IndexWeight(sw, dw, j, &kx, &wx);
      for (long ch = 0; ch < c; ++ch) {
        // Channels are interleaved, so the neighbour to the right in the same channel lies c bytes
        // further on.
        const long x = kx * c + ch;
        auto h = [&](long row) {
          const uint8_t* r = &src[size_t(row * ss)];
          // The result stays scaled by 16 and unrounded. Rounding here and again after the
          // vertical step could change the last bit.
          return r[x] * 16 + wx * (r[x + c] - r[x]);
        };
        const int top = h(ky), bottom = h(ky + 1);
        // Both steps together scale by 256, so adding 128 and shifting by 8 rounds to nearest.
        // With top 0, bottom 160 * 16 = 2560 and wy 4, this is (10240 + 128) >> 8 = 40.
        out[size_t(i * ds + j * c + ch)] = uint8_t((top * 16 + wy * (bottom - top) + 128) >> 8);
      }
    }
  }
  return out;
}

// Spells out the expected bytes as literals, so it checks the kernel without relying on Reference.
// The same gradient runs once across and once down, which tests each direction alone.
TEST(ResizeBilinearSingleArm, TwoByTwoToFourByFourUsesSixteenthsOnIndexZero) {
  // Columns 0 and 160: weights w give w * 10 across; rows likewise down.
  const Bytes across = {0, 160, 0, 160};
  const Bytes down = {0, 0, 160, 160};
  for (const Bytes* src : {&across, &down}) {
    Bytes dst(16, kGuard);
    ASSERT_EQ(ResizeBilinear_Single_arm(src->data(), 2, 2, 2, dst.data(), 4, 4, 4, 1), 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const int w = src == &across ? x : y;
        EXPECT_EQ(dst[size_t(y * 4 + x)], (Bytes{0, 40, 120, 160})[size_t(w)]) << x << "," << y;
      }
  }
}

// Destination widths from 2 to 40 are each tried with 1, 2 and 3 channels, so wide rows, narrow
// rows and many remainders are covered. Strides exceed the row bytes by 5 and 7, which shows up
// code that confuses stride with width.
TEST(ResizeBilinearSingleArm, RowLoopsMatchTheFormulaForEveryWidthAndChannelCount) {
  const unsigned seed = 7411;
  std::mt19937 rng(seed);
  for (long c = 1; c <= 3; ++c)
    for (long dw = 2; dw <= 40; ++dw) {
      // Each size is at least 2, the smallest the kernel accepts. The draws happen in declaration
      // order, so reordering these variables changes the pictures a seed produces.
      const long sw = 2 + long(rng() % 50), sh = 2 + long(rng() % 9), dh = 2 + long(rng() % 7);
      const long ss = sw * c + 5, ds = dw * c + 7;
      Bytes src(size_t(sh * ss));
      for (auto& b : src) b = uint8_t(rng());
      Bytes dst(size_t(dh * ds), kGuard);
      ASSERT_EQ(ResizeBilinear_Single_arm(src.data(), sw, sh, ss, dst.data(), dw, dh, ds, c), 0);
      // Compares whole buffers, padding included, so a write past the end of a row fails as well.
      // The message holds the sizes needed to find the failing case.
      ASSERT_EQ(dst, Reference(src, sw, sh, ss, dw, dh, ds, c))
          << "seed " << seed << " channels " << c << " " << sw << "x" << sh << " -> " << dw << "x"
          << dh;
    }
}

// Covers a channel count on each side of 1 to 3, and a size of 1 on the source side and on the
// destination side. A refusal has to come before the first write.
TEST_F(ArmPathTest, PlaneResizeRefusalsWriteNothing) {
  struct Case {
    long sw, sh, dw, dh, c;
    std::string message;
  } cases[] = {
      {4, 4, 4, 4, 4, "channelCount only support[1,3], current is 4\n"},
      {4, 4, 4, 4, 0, "channelCount only support[1,3], current is 0\n"},
      {1, 4, 4, 4, 1,
       "srcWidth: 1, srcHeight: 4, dstWidth: 4, dstHeight: 4 must be greater than or equal to 2 "
       "\n"},
      {4, 4, 4, 1, 3,
       "srcWidth: 4, srcHeight: 4, dstWidth: 4, dstHeight: 1 must be greater than or equal to 2 "
       "\n"},
  };
  for (const Case& k : cases) {
    Bytes src(64, 9), dst(64, kGuard);
    EXPECT_EQ(
        ResizeBilinear_Single_arm(src.data(), k.sw, k.sh, 16, dst.data(), k.dw, k.dh, 16, k.c), -1);
    EXPECT_EQ(dst, Bytes(64, kGuard));
    EXPECT_EQ(Take(),
              (std::vector<Logged>{{"AlgBaseFunc", "ResizeBilinear_Single_arm", k.message}}));
  }
}

// --- picture resize ------------------------------------------------------------------------

// Every plane of the picture resize equals the plane resize of that plane's
// region: offsets, sizes, strides and channel counts by layout.
TEST(BilinearResizeArm, ResizesEveryPlaneOfItsLayoutFromTheRegionOrigin) {
  // The layouts the picture resize accepts, with the channel count each plane is resized at;
  // interleaved chroma counts as one plane of 2 channels.
  struct Case {
    int cs;
    std::vector<int> channels;  // per plane
  } cases[] = {{I420, {1, 1, 1}}, {NV12, {1, 2}}, {NV21, {1, 2}},      {GRAY, {1}},
               {RGB24, {3}},      {BGR24, {3}},   {RGB24P, {1, 1, 1}}, {BGR24P, {1, 1, 1}}};
  std::mt19937 rng(74);
  for (const Case& k : cases) {
    Pic src(k.cs, 40, 30, 6, 0), dst(k.cs, 24, 20, 4, kGuard);
    src.Randomize(rng);
    qvivs_pic_img_t s = RecordOf(src), d = RecordOf(dst);
    // A 20x14 region at (6, 4) into a 12x10 region at (2, 6).
    s.image_info.start_x = 6, s.image_info.start_y = 4, s.image_info.width = 20;
    s.image_info.height = 14;
    // The region origins and sizes are all even, so halving them for 4:2:0 chroma is exact: the
    // source region 20x14 at (6, 4) becomes 10x7 at (3, 2).
    d.image_info.start_x = 2, d.image_info.start_y = 6, d.image_info.width = 12;
    d.image_info.height = 10;
    ASSERT_EQ(BilinearResize_arm(&s, &d, 0), 0) << k.cs;
    Pic want(k.cs, 24, 20, 4, kGuard);
    // Builds the expected picture by resizing each plane region separately. Bytes outside the
    // destination region keep the guard value, so comparing whole planes also catches writes
    // beyond the region.
    for (size_t p = 0; p < k.channels.size(); ++p) {
      const bool chroma = p > 0 && (k.cs == I420 || k.cs == NV12 || k.cs == NV21);
      const long c = k.channels[p];
      const int div = chroma ? 2 : 1;
      const long bytes_per_pixel = chroma ? (c == 2 ? 2 : 1) : c;
      const long sstr = src.stride[k.cs == RGB24P || k.cs == BGR24P ? 0 : p];
      const long dstr = want.stride[k.cs == RGB24P || k.cs == BGR24P ? 0 : p];
      // For NV12 chroma this is row 2 and pair 3, so 2 * stride + 6 bytes. For RGB24 it is row 4
      // and byte 6 * 3 = 18.
      const uint8_t* from = src.planes[p].data() + (4 / div) * sstr + (6 / div) * bytes_per_pixel;
      uint8_t* to = want.planes[p].data() + (6 / div) * dstr + (2 / div) * bytes_per_pixel;
      ASSERT_EQ(ResizeBilinear_Single_arm(from, 20 / div, 14 / div, sstr, to, 12 / div, 10 / div,
                                          dstr, c),
                0);
    }
    EXPECT_EQ(dst.planes, want.planes) << "colour space " << k.cs;
  }
}

// The destination has one plane, so the source chroma is ignored and the call still succeeds
// although the two colour spaces differ.
TEST(BilinearResizeArm, AFourTwoZeroSourceIntoGrayResizesLumaOnly) {
  std::mt19937 rng(5);
  Pic src(NV12, 16, 12, 0, 0), dst(GRAY, 8, 6, 2, kGuard), want(GRAY, 8, 6, 2, kGuard);
  src.Randomize(rng);
  qvivs_pic_img_t s = RecordOf(src), d = RecordOf(dst);
  ASSERT_EQ(BilinearResize_arm(&s, &d, 0), 0);
  ResizeBilinear_Single_arm(src.planes[0].data(), 16, 12, 16, want.planes[0].data(), 8, 6, 10, 1);
  EXPECT_EQ(dst.planes, want.planes);
}

// 4:2:0 layouts need at least 4 in each direction: 4 halves to 2, the smallest chroma size the
// plane resize accepts, while 3 would halve to 1. RGB24 needs just 2. Layouts without a resize
// rule are refused even at valid sizes.
TEST_F(ArmPathTest, PictureResizeRefusesSmallSizesAndOtherLayouts) {
  struct Case {
    int src_cs, dst_cs, sw, sh, dw, dh;
    Logged line;
  } cases[] = {
      {NV12,
       NV12,
       8,
       8,
       3,
       8,
       {"alg_basefunc", "BilinearResize_arm",
        "src_cs:12 dst_cs:12 src width:8 src height:8 dst width:3 dst height:8, must be greater "
        "than or equal to 4\n"}},
      {I420,
       I420,
       8,
       2,
       8,
       8,
       {"alg_basefunc", "BilinearResize_arm",
        "src_cs:0 dst_cs:0 src width:8 src height:2 dst width:8 dst height:8, must be greater "
        "than or equal to 4\n"}},
      {RGB24,
       RGB24,
       3,
       3,
       1,
       8,
       {"alg_basefunc", "BilinearResize_arm",
        "src_cs:8 dst_cs:8 src_width:3 src_height:3 dst_width:1 dst_height:8, must be greater "
        "than or equal to 2\n"}},
      {I422,
       I422,
       8,
       8,
       4,
       4,
       {"AlgBaseFunc", "BilinearResize_arm", "Not support color space:1\n"}},
      {YUYV,
       YUYV,
       8,
       8,
       4,
       4,
       {"AlgBaseFunc", "BilinearResize_arm", "Not support color space:20\n"}},
  };
  for (const Case& k : cases) {
    // The buffers stay 8x8 in each case; the sizes under test are set in the records alone, so
    // even a resize that wrongly went ahead would stay inside them.
    Pic src(k.src_cs, 8, 8, 0, 1), dst(k.dst_cs, 8, 8, 0, kGuard);
    const auto before = dst.planes;
    qvivs_pic_img_t s = RecordOf(src), d = RecordOf(dst);
    s.image_info.width = k.sw, s.image_info.height = k.sh;
    d.image_info.width = k.dw, d.image_info.height = k.dh;
    EXPECT_EQ(BilinearResize_arm(&s, &d, 0), -1);
    EXPECT_EQ(dst.planes, before);
    EXPECT_EQ(Take(), std::vector<Logged>{k.line});
  }
}

// Pictures are handled in array order. Those before the failing one stay converted, the failing
// one ends the call, and later ones are not touched, so a caller that gets -1 may hold partial
// results.
TEST_F(ArmPathTest, ArrayResizeStopsAtTheFirstFailure) {
  Pic a(GRAY, 8, 8, 0, 1), b(I422, 8, 8, 0, 1), c(GRAY, 8, 8, 0, 1);
  Pic da(GRAY, 4, 4, 0, kGuard), db(I422, 4, 4, 0, kGuard), dc(GRAY, 4, 4, 0, kGuard);
  const qvivs_pic_img_t src[] = {RecordOf(a), RecordOf(b), RecordOf(c)};
  const qvivs_pic_img_t dst[] = {RecordOf(da), RecordOf(db), RecordOf(dc)};
  EXPECT_EQ(QVIVS_ImageResize_arm(src, dst, 3, nullptr), -1);
  // A source that is 1 throughout resizes to 1 throughout, which shows that the first picture was
  // done.
  EXPECT_EQ(da.planes[0], Bytes(16, 1));
  EXPECT_EQ(dc.planes[0], Bytes(16, kGuard));
  // With a count of 1 the unsupported second picture is never reached, so the same arrays now
  // succeed.
  EXPECT_EQ(QVIVS_ImageResize_arm(src, dst, 1, nullptr), 0);
  Take();
}

// The scale is 640 / 1920 = 1/3, so the frame becomes 640x360. The spare 280 rows are split
// evenly: the picture fills rows 140 to 499 and the fill colour the rest.
TEST_F(ArmPathTest, KeepAspectResizeFitsAndCentresTheFrame) {
  std::mt19937 rng(640);
  Pic src(NV12, 1920, 1080, 0, 0), dst(NV12, 640, 640, 0, 0), fitted(NV12, 640, 360, 0, 0);
  src.Randomize(rng);
  qvivs_pic_img_t s = RecordOf(src), d = RecordOf(dst), f = RecordOf(fitted);
  qvivs_image_ext_param_t param{};
  param.is_fixed_scale = 1;
  param.fill_color = 0x332211;  // y 0x11, u 0x22, v 0x33
  ASSERT_EQ(QVIVS_ImageResizeExt_arm(&s, nullptr, &d, nullptr, 1, param), 0);
  // The expected middle part comes from a plain resize to 640x360, so the keep-aspect call must
  // give exactly the same pixels, moved down by 140 rows.
  ASSERT_EQ(BilinearResize_arm(&s, &f, 0), 0);
  for (int y = 0; y < 640; ++y) {
    const uint8_t* row = dst.planes[0].data() + y * 640;
    if (y < 140 || y >= 500) {
      ASSERT_EQ(Bytes(row, row + 640), Bytes(640, 0x11)) << "row " << y;
    } else {
      const uint8_t* want = fitted.planes[0].data() + (y - 140) * 640;
      ASSERT_EQ(Bytes(row, row + 640), Bytes(want, want + 640)) << "row " << y;
    }
  }
  // Chroma has half the rows, so the picture starts at chroma row 140 / 2 = 70. Row 0 lies in the
  // upper border and holds the fill pair, U first for NV12.
  const uint8_t* uv = dst.planes[1].data();
  EXPECT_EQ(uv[0], 0x22);
  EXPECT_EQ(uv[1], 0x33);
  EXPECT_EQ(Bytes(uv + 70 * 640, uv + 71 * 640),
            Bytes(fitted.planes[1].begin(), fitted.planes[1].begin() + 640));
}

// The index in the message counts from 0, so i:1 is the second picture. The resize logs its own
// reason first and the array call then adds which picture failed.
TEST_F(ArmPathTest, KeepAspectResizeFailureNamesThePicture) {
  Pic a(GRAY, 8, 8, 0, 1), b(I422, 8, 8, 0, 1), da(GRAY, 4, 4, 0, 0), db(I422, 4, 4, 0, 0);
  const qvivs_pic_img_t src[] = {RecordOf(a), RecordOf(b)};
  const qvivs_pic_img_t dst[] = {RecordOf(da), RecordOf(db)};
  EXPECT_EQ(QVIVS_ImageResizeExt_arm(src, nullptr, dst, nullptr, 2, qvivs_image_ext_param_t{}), -1);
  EXPECT_EQ(Take(),
            (std::vector<Logged>{
                {"AlgBaseFunc", "BilinearResize_arm", "Not support color space:1\n"},
                {"AlgBaseFunc", "QVIVS_ImageResizeExt_arm", "resize i:1 failed. ret:-1\n"}}));
}

// --- conversion ----------------------------------------------------------------------------

TEST_F(ArmPathTest, ConversionTableRowsInOrder) {
  // BGR24 to RGB24 shares the wrapper of RGB24 to BGR24, since swapping the first and third bytes
  // is the same operation in both directions.
  const struct {
    int src, dst;
    cvt_cs_func wrapper;
  } rows[] = {
      {NV21, RGB24, cvt_cs_nv21_to_rgb_arm},   {NV21, BGR24, cvt_cs_nv21_to_bgr_arm},
      {NV21, RGB24P, cvt_cs_nv21_to_rgbp_arm}, {NV21, BGR24P, cvt_cs_nv21_to_bgrp_arm},
      {NV21, ARGB, cvt_cs_nv21_to_argb_arm},   {NV12, RGB24, cvt_cs_nv12_to_rgb_arm},
      {NV12, BGR24, cvt_cs_nv12_to_bgr_arm},   {NV12, RGB24P, cvt_cs_nv12_to_rgbp_arm},
      {NV12, BGR24P, cvt_cs_nv12_to_bgrp_arm}, {I420, RGB24, cvt_cs_i420_to_rgb_arm},
      {I420, BGR24, cvt_cs_i420_to_bgr_arm},   {I420, RGB24P, cvt_cs_i420_to_rgbp_arm},
      {I420, BGR24P, cvt_cs_i420_to_bgrp_arm}, {RGB24, RGB24P, cvt_cs_rgb_to_rgbp_arm},
      {RGB24, BGR24P, cvt_cs_rgb_to_bgrp_arm}, {RGB24, NV21, cvt_cs_rgb_to_nv21_arm},
      {RGB24, NV12, cvt_cs_rgb_to_nv12_arm},   {RGB24, BGR24, cvt_cs_rgb_to_bgr_arm},
      {BGR24, RGB24P, cvt_cs_bgr_to_rgbp_arm}, {BGR24, BGR24P, cvt_cs_bgr_to_bgrp_arm},
      {BGR24, NV21, cvt_cs_bgr_to_nv21_arm},   {BGR24, NV12, cvt_cs_bgr_to_nv12_arm},
      {BGR24, RGB24, cvt_cs_rgb_to_bgr_arm},   {ARGB, RGB24, cvt_cs_argb_to_rgb_arm},
      {ARGB, BGR24, cvt_cs_argb_to_bgr_arm},
  };
  int found = 0;
  // Tries all 625 pairs of codes from 0 to 24, so an extra table entry in that range fails just as
  // a missing one does.
  for (int s = 0; s <= 24; ++s)
    for (int d = 0; d <= 24; ++d) {
      cvt_cs_func want = nullptr;
      for (const auto& r : rows)
        if (r.src == s && r.dst == d) want = r.wrapper;
      // Log lines are taken for missing pairs only. A line logged by a pair that was found would
      // stay and break the comparison of the next missing pair.
      EXPECT_EQ(find_cvt_cs_func_arm(s, d), want) << s << " -> " << d;
      found += want != nullptr;
      if (want == nullptr) {
        EXPECT_EQ(Take(), (std::vector<Logged>{{"AlgBaseFunc", "find_cvt_cs_func_arm",
                                                "Not support convert color " + std::to_string(s) +
                                                    " -> " + std::to_string(d) + "\n"}}));
      }
    }
  // Equals the number of rows above. If two rows named the same pair, fewer pairs would be found
  // and this check would fail.
  EXPECT_EQ(found, 25);
}

// A pair with no wrapper returns -3, whereas a wrapper that fails returns -1 from the same call,
// so callers can tell the two apart.
TEST_F(ArmPathTest, APairWithoutAWrapperIsRefused) {
  Pic src(NV12, 16, 16, 0, 1), dst(I420, 16, 16, 0, kGuard);
  const auto before = dst.planes;
  qvivs_pic_img_t s = RecordOf(src), d = RecordOf(dst);
  EXPECT_EQ(QVIVS_ImageConvertExt_arm(&s, nullptr, &d, nullptr, 1, qvivs_image_ext_param_t{}), -3);
  EXPECT_EQ(dst.planes, before);
  EXPECT_EQ(Take(),
            (std::vector<Logged>{
                {"AlgBaseFunc", "find_cvt_cs_func_arm", "Not support convert color 12 -> 0\n"},
                {"AlgBaseFunc", "QVIVS_ImageConvertExt_arm", "Not support color 12 -> 0.\n"}}));
}

// Converts a random 32x8 picture into `dst_cs` through the call.
struct Converted {
  // The return code and a copy of the destination, so a test can also inspect what a failed call
  // left behind.
  int ret;
  Pic out;
};
Converted Convert(int src_cs, int dst_cs, int w, int h, const qvivs_image_ext_param_t& param,
                  unsigned seed = 3) {
  // The default seed 3 and the pads 3 and 5 are repeated by tests that rebuild the same source to
  // run a kernel directly. Changing them here alone breaks those comparisons.
  std::mt19937 rng(seed);
  Pic src(src_cs, w, h, 3, 0), dst(dst_cs, w, h, 5, kGuard);
  src.Randomize(rng);
  qvivs_pic_img_t s = RecordOf(src), d = RecordOf(dst);
  const int ret = QVIVS_ImageConvertExt_arm(&s, nullptr, &d, nullptr, 1, param);
  return {ret, dst};
}

// Converts the same source to both plane orders and expects planes 0 and 2 to change places while
// plane 1 stays. A direct kernel run then fixes which order is which; the swap check alone would
// pass if both wrappers were reversed.
TEST_F(ArmPathTest, PlanarBgrWrappersPassPlanesInReverseOrder) {
  const struct {
    // For the BGR24 source the two columns are exchanged: its first result is BGR24P, where plane
    // 0 takes byte 0 of each pixel just as RGB24P does for RGB24.
    int src, rgbp, bgrp;
  } cases[] = {{NV21, RGB24P, BGR24P},
               {NV12, RGB24P, BGR24P},
               {I420, RGB24P, BGR24P},
               {RGB24, RGB24P, BGR24P},
               {BGR24, BGR24P, RGB24P}};
  for (const auto& k : cases) {
    const Converted a = Convert(k.src, k.rgbp, 32, 8, qvivs_image_ext_param_t{});
    const Converted b = Convert(k.src, k.bgrp, 32, 8, qvivs_image_ext_param_t{});
    ASSERT_EQ(a.ret, 0);
    ASSERT_EQ(b.ret, 0);
    EXPECT_EQ(a.out.planes[0], b.out.planes[2]) << k.src;
    EXPECT_EQ(a.out.planes[1], b.out.planes[1]) << k.src;
    EXPECT_EQ(a.out.planes[2], b.out.planes[0]) << k.src;
    // And the planes carry what the kernel writes for plane order 0, 1, 2.
    std::mt19937 rng(3);
    // Seed, size and pads must match those in Convert, or this source and the guard bytes would
    // differ from the converted picture.
    Pic src(k.src, 32, 8, 3, 0), want(k.rgbp, 32, 8, 5, kGuard);
    src.Randomize(rng);
    if (k.src == I420) {
      cvt_i420_to_planar_neon(src.in[0], src.in[1], src.in[2], src.stride[0], src.stride[1], 32, 8,
                              want.out[0], want.out[1], want.out[2], want.stride[0]);
    } else if (k.src == NV21 || k.src == NV12) {
      (k.src == NV21 ? cvt_cs_nv21_to_rgbp_armv7 : cvt_cs_nv12_to_rgbp_armv7)(
          src.in[0], src.in[1], src.stride[0], src.stride[1], 32, 8, want.out[0], want.out[1],
          want.out[2], want.stride[0]);
    } else {
      // One kernel serves both packed sources, because it splits bytes 0, 1 and 2 into planes 0, 1
      // and 2 whatever colours they hold.
      cvt_cs_rgb_to_rgbp_armv7(src.in[0], src.stride[0], 32, 8, want.out[0], want.out[1],
                               want.out[2], want.stride[0]);
    }
    EXPECT_EQ(a.out.planes, want.planes) << k.src;
  }
}

// Modes 0 and 1 both select the BT601 kernel and mode 2 the JPEG one. Other outcomes return -1,
// and not each wrapper logs its own reason: RGB24 to NV21 with mode 3 leaves just the line of the
// calling function.
TEST_F(ArmPathTest, CscModeChoosesTheKernel) {
  auto mode = [](int m) {
    qvivs_image_ext_param_t p{};
    p.csc_mode = m;
    return p;
  };
  // The kernels' own output for the same source.
  auto direct = [](int src_cs, int dst_cs, bool jpeg) {
    // Rebuilds the source that Convert used, by seed, size and pad, so the two outputs can be
    // compared byte for byte.
    std::mt19937 rng(3);
    Pic src(src_cs, 32, 8, 3, 0), dst(dst_cs, 32, 8, 5, kGuard);
    src.Randomize(rng);
    if (src_cs == NV21) {
      (jpeg ? cvt_cs_nv21_to_rgb_jpeg_armv7 : cvt_cs_nv21_to_rgb_armv7)(
          src.in[0], src.in[1], src.stride[0], src.stride[1], 32, 8, dst.out[0], dst.stride[0]);
    } else {
      (jpeg ? cvt_cs_rgb_to_nv21_jpeg_armv7 : cvt_cs_rgb_to_nv21_armv7)(
          src.in[0], src.stride[0], 32, 8, dst.out[0], dst.out[1], dst.stride[0], dst.stride[1]);
    }
    return dst.planes;
  };
  // What a refused conversion must leave behind. The RGB24 picture also serves BGR24 destinations,
  // because both have 3 bytes per pixel and so the same buffer size.
  const Pic untouched(RGB24, 32, 8, 5, kGuard);
  const Pic untouched_nv21(NV21, 32, 8, 5, kGuard);
  const struct {
    int src, dst, mode;
    int want_ret;
    int kernel;  // 0 BT601, 1 JPEG, -1 none
    std::vector<Logged> lines;
  } cases[] = {
      {NV21, RGB24, 0, 0, 0, {}},
      {NV21, RGB24, 1, 0, 0, {}},
      {NV21, RGB24, 2, 0, 1, {}},
      {NV21,
       RGB24,
       3,
       -1,
       -1,
       {{"AlgBaseFunc", "cvt_cs_nv21_to_rgb_arm", "not support csc mode: 3\n"},
        {"AlgBaseFunc", "QVIVS_ImageConvertExt_arm", "convert failed. 15 -> 8 ret:-1\n"}}},
      {NV21,
       BGR24,
       2,
       -1,
       -1,
       {{"AlgBaseFunc", "cvt_cs_nv21_to_bgr_arm",
         "_asm_cvt_cs_nv21_to_bgr_jpeg_arm don't support the device. \n"},
        {"AlgBaseFunc", "QVIVS_ImageConvertExt_arm", "convert failed. 15 -> 17 ret:-1\n"}}},
      {RGB24, NV21, 1, 0, 0, {}},
      {RGB24, NV21, 2, 0, 1, {}},
      {RGB24,
       NV21,
       3,
       -1,
       -1,
       {{"AlgBaseFunc", "QVIVS_ImageConvertExt_arm", "convert failed. 8 -> 15 ret:-1\n"}}},
      {BGR24,
       NV21,
       2,
       -1,
       -1,
       {{"AlgBaseFunc", "cvt_cs_bgr_to_nv21_arm",
         "cvt_cs_bgr_to_nv21_jpeg_arm don't support the device. \n"},
        {"AlgBaseFunc", "QVIVS_ImageConvertExt_arm", "convert failed. 17 -> 15 ret:-1\n"}}},
  };
  for (const auto& k : cases) {
    const Converted got = Convert(k.src, k.dst, 32, 8, mode(k.mode));
    EXPECT_EQ(got.ret, k.want_ret) << k.src << "->" << k.dst << " mode " << k.mode;
    // A kernel of -1 means that nothing may be written, so the destination is compared with an
    // untouched picture instead of a kernel's output.
    if (k.kernel >= 0) {
      EXPECT_EQ(got.out.planes, direct(k.src, k.dst, k.kernel == 1)) << k.mode;
    } else {
      EXPECT_EQ(got.out.planes, (k.dst == NV21 ? untouched_nv21 : untouched).planes);
    }
    EXPECT_EQ(Take(), k.lines) << k.src << "->" << k.dst << " mode " << k.mode;
  }
}

// Calls the wrapper directly with a null parameter record, so the wrapper has to test the pointer
// before it reads csc_mode. The result must equal the BT601 kernel's output.
TEST_F(ArmPathTest, NullRecordReadsAsBt601) {
  std::mt19937 rng(3);
  Pic src(NV21, 32, 8, 3, 0), a(RGB24, 32, 8, 5, kGuard), b(RGB24, 32, 8, 5, kGuard);
  src.Randomize(rng);
  const uint8_t* sp[3] = {src.in[0], src.in[1], nullptr};
  uint8_t* dp[3] = {a.out[0], nullptr, nullptr};
  const int32_t ss[3] = {src.stride[0], src.stride[1], 0}, ds[3] = {a.stride[0], 0, 0};
  ASSERT_EQ(cvt_cs_nv21_to_rgb_arm(sp, ss, dp, ds, 32, 8, nullptr), 0);
  cvt_cs_nv21_to_rgb_armv7(src.in[0], src.in[1], src.stride[0], src.stride[1], 32, 8, b.out[0],
                           b.stride[0]);
  EXPECT_EQ(a.planes, b.planes);
}

// A kernel that cannot convert must not look like success: the wrapper returns -1 and the outer
// call adds its own line. Width 6 is refused by the kernels tried here. The ARGB pairs fail at
// width 32 too, although the lookup finds a wrapper for them.
TEST_F(ArmPathTest, WrappersReportWhatTheyDidNotConvert) {
  const struct {
    int src, dst, w, mode;
    std::vector<Logged> lines;
  } cases[] = {
      {NV21,
       RGB24,
       6,
       1,
       {{"AlgBaseFunc", "cvt_cs_nv21_to_rgb_arm",
         "cvt_cs_nv21_to_rgb_armv7 don't support the width = 6\n"},
        {"AlgBaseFunc", "QVIVS_ImageConvertExt_arm", "convert failed. 15 -> 8 ret:-1\n"}}},
      {NV21,
       BGR24,
       6,
       1,
       {{"AlgBaseFunc", "cvt_cs_nv21_to_bgr_arm",
         "cvt_cs_nv21_to_bgr_armv7 don't support the width = 6\n"},
        {"AlgBaseFunc", "QVIVS_ImageConvertExt_arm", "convert failed. 15 -> 17 ret:-1\n"}}},
      {NV21,
       RGB24P,
       6,
       1,
       {{"AlgBaseFunc", "cvt_cs_nv21_to_rgbp_arm",
         "cvt_cs_nv21_to_rgbp_arm don't support the width = 6\n"},
        {"AlgBaseFunc", "QVIVS_ImageConvertExt_arm", "convert failed. 15 -> 16 ret:-1\n"}}},
      {NV12,
       RGB24,
       6,
       1,
       {{"AlgBaseFunc", "QVIVS_ImageConvertExt_arm", "convert failed. 12 -> 8 ret:-1\n"}}},
      {NV21,
       ARGB,
       32,
       1,
       {{"AlgBaseFunc", "cvt_cs_nv21_to_argb_arm",
         "cvt_cs_nv21_to_argb_arm don't support the device. \n"},
        {"AlgBaseFunc", "QVIVS_ImageConvertExt_arm", "convert failed. 15 -> 14 ret:-1\n"}}},
      {NV21,
       ARGB,
       32,
       2,
       {{"AlgBaseFunc", "cvt_cs_nv21_to_argb_arm",
         "cvt_cs_nv21_to_argb_jpeg_arm don't support the device. \n"},
        {"AlgBaseFunc", "QVIVS_ImageConvertExt_arm", "convert failed. 15 -> 14 ret:-1\n"}}},
      {NV21,
       ARGB,
       32,
       3,
       {{"AlgBaseFunc", "cvt_cs_nv21_to_argb_arm", "not support csc mode: 3\n"},
        {"AlgBaseFunc", "QVIVS_ImageConvertExt_arm", "convert failed. 15 -> 14 ret:-1\n"}}},
      {ARGB,
       RGB24,
       32,
       1,
       {{"AlgBaseFunc", "cvt_cs_argb_to_rgb_arm",
         "cvt_cs_argb_to_rgb_arm don't support the device. \n"},
        {"AlgBaseFunc", "QVIVS_ImageConvertExt_arm", "convert failed. 14 -> 8 ret:-1\n"}}},
      {ARGB,
       BGR24,
       32,
       1,
       {{"AlgBaseFunc", "cvt_cs_argb_to_bgr_arm",
         "cvt_cs_argb_to_bgr_arm don't support the device. \n"},
        {"AlgBaseFunc", "QVIVS_ImageConvertExt_arm", "convert failed. 14 -> 17 ret:-1\n"}}},
  };
  for (const auto& k : cases) {
    qvivs_image_ext_param_t p{};
    p.csc_mode = k.mode;
    const Converted got = Convert(k.src, k.dst, k.w, 8, p);
    EXPECT_EQ(got.ret, -1) << k.src << "->" << k.dst;
    // A fresh picture with the same size and pad holds guard bytes alone, so this shows that the
    // refusal came before any write.
    EXPECT_EQ(got.out.planes, Pic(k.dst, k.w, 8, 5, kGuard).planes);
    EXPECT_EQ(Take(), k.lines) << k.src << "->" << k.dst << " mode " << k.mode;
  }
}

// With equal colour spaces the call copies the pixels and returns 0, although the table has no
// entry for such a pair.
TEST_F(ArmPathTest, EqualColourSpacesCopyAndReportTheCopy) {
  const Converted copied = Convert(RGB24, RGB24, 20, 6, qvivs_image_ext_param_t{}, 9);
  EXPECT_EQ(copied.ret, 0);
  std::mt19937 rng(9);
  Pic src(RGB24, 20, 6, 3, 0);
  src.Randomize(rng);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 60; ++x)
      ASSERT_EQ(copied.out.planes[0][size_t(y * 65 + x)], src.at(0, x, y));
  // A layout the copy cannot move fails the call.
  const Converted refused = Convert(74, 74, 20, 6, qvivs_image_ext_param_t{});
  EXPECT_EQ(refused.ret, -1);
  Take();
}

TEST_F(ArmPathTest, ConversionOfRectanglesWritesOnlyTheDestinationRectangle) {
  std::mt19937 rng(11);
  Pic src(NV12, 64, 32, 0, 0), dst(RGB24, 48, 24, 0, kGuard), want(RGB24, 48, 24, 0, kGuard);
  src.Randomize(rng);
  qvivs_pic_img_t s = RecordOf(src), d = RecordOf(dst);
  // The second corner is inclusive: 47 - 16 + 1 = 32 columns and 23 - 8 + 1 = 16 rows, the same
  // size as the destination rectangle.
  const qvivs_image_rect_t sr = {{16, 8}, {47, 23}}, dr = {{8, 4}, {39, 19}};
  ASSERT_EQ(QVIVS_ImageConvertExt_arm(&s, &sr, &d, &dr, 1, qvivs_image_ext_param_t{}), 0);
  // Luma starts at row 8, column 16. Chroma starts at row 8 / 2 = 4 but still at byte 16, since
  // each pair of columns has two chroma bytes. The destination starts at 4 * 144 + 8 * 3.
  cvt_cs_nv12_to_rgb_armv7(src.in[0] + 8 * 64 + 16, src.in[1] + 4 * 64 + 16, 64, 64, 32, 16,
                           want.out[0] + 4 * 144 + 24, 144);
  EXPECT_EQ(dst.planes, want.planes);
}

// --- i420 into three planes ----------------------------------------------------------------

uint8_t ClampByte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Integer BT.601 in 64ths, with the offsets for Y, U and V folded into one constant per channel.
// For Y 16 and U, V 128, each sum is -8, which shifts to -1 and clamps to 0. For Y 235, each sum
// is 16198, which shifts to 253.
void PlanarFormula(int y, int u, int v, uint8_t out[3]) {
  out[0] = ClampByte((74 * y + 102 * v - 14248) >> 6);
  out[1] = ClampByte((74 * y - 25 * u - 52 * v + 8664) >> 6);
  out[2] = ClampByte((74 * y + 129 * u - 17704) >> 6);
}

// The kernel takes one stride for both chroma planes and one for the three outputs. Pic gives
// those planes equal strides, so passing the first of each is enough.
Pic ToPlanes(Pic& src) {
  Pic dst(RGB24P, src.w, src.h, 3, kGuard);
  cvt_i420_to_planar_neon(src.in[0], src.in[1], src.in[2], src.stride[0], src.stride[1], src.w,
                          src.h, dst.out[0], dst.out[1], dst.out[2], dst.stride[0]);
  return dst;
}

// White comes out as 253, not 255, because of the rounded factor 74 / 64. These are the kernel's
// exact values, so a more accurate matrix would fail here.
TEST(CvtI420ToPlanarNeon, VideoBlackAndWhite) {
  for (const auto& k : {std::pair<int, int>{16, 0}, {235, 253}}) {
    Pic src(I420, 34, 4, 0, uint8_t(k.first));
    std::fill(src.planes[1].begin(), src.planes[1].end(), 128);
    std::fill(src.planes[2].begin(), src.planes[2].end(), 128);
    Pic dst = ToPlanes(src);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 34; ++x)
          ASSERT_EQ(dst.at(p, x, y), k.second) << p << " " << x << "," << y;
  }
}

// The kernel works in 2x2 blocks, so an odd last column or row keeps its guard bytes. A height of
// 1 writes nothing at all, and a width of 3 writes columns 0 and 1.
TEST(CvtI420ToPlanarNeon, MatchesItsFormulaAndLeavesOddEdgesUnwritten) {
  const unsigned seed = 420;
  std::mt19937 rng(seed);
  for (int w : {2, 3, 15, 16, 17, 18, 33, 50})
    for (int h : {1, 2, 3, 6, 7}) {
      Pic src(I420, w, h, 5, 0);
      src.Randomize(rng);
      Pic dst = ToPlanes(src);
      Pic want(RGB24P, w, h, 3, kGuard);
      // Rounds the height down to an even number, as the next loop does for the width, so the
      // expected picture keeps guard bytes in the same places.
      for (int y = 0; y < (h / 2) * 2; ++y) {
        for (int x = 0; x < (w / 2) * 2; ++x) {
          uint8_t px[3];
          PlanarFormula(src.at(0, x, y), src.at(1, x / 2, y / 2), src.at(2, x / 2, y / 2), px);
          for (int p = 0; p < 3; ++p) want.at(p, x, y) = px[p];
        }
      }
      ASSERT_EQ(dst.planes, want.planes) << "seed " << seed << " " << w << "x" << h;
    }
}

// Compares the kernel with two outside references, so a mistake made both in the kernel and in
// PlanarFormula would still show.
TEST(CvtI420ToPlanarNeon, CloseToRealBt601AndToThePortableConversion) {
  std::mt19937 rng(601);
  Pic src(I420, 64, 16, 0, 0);
  src.Randomize(rng);
  // Keep Y, U, V inside the video range, where the real matrix is defined.
  for (auto& b : src.planes[0]) b = uint8_t(16 + b % 220);
  // The remainders keep Y within 16 to 235 and chroma within 16 to 240. The pictures have no
  // padding, so each changed byte is a sample.
  for (int p = 1; p < 3; ++p)
    for (auto& b : src.planes[size_t(p)]) b = uint8_t(16 + b % 225);
  Pic dst = ToPlanes(src);
  Pic portable(RGB24P, 64, 16, 3, kGuard);
  qvivs_pic_img_t s = RecordOf(src), d = RecordOf(portable);
  qvivs_image_ext_param_t p{};
  p.csc_mode = QVIVS_CSC_MODE_BT601;
  ASSERT_EQ(QVIVS_ImageConvertExt_c(&s, nullptr, &d, nullptr, 1, p), 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) {
      const int Y = src.at(0, x, y), U = src.at(1, x / 2, y / 2), V = src.at(2, x / 2, y / 2);
      const auto real = qv_test::StandardToRgb(qv_test::ColourStandard::kBt601, Y, U, V);
      const double want[3] = {real.r, real.g, real.b};
      for (int c = 0; c < 3; ++c) {
        const int got = dst.at(c, x, y);
        // The limit leaves room for the coarse 64ths: white alone is 2 off, 253 against 255. The
        // portable conversion rounds in its own way, so the next check allows 4.
        EXPECT_LE(std::abs(got - qv_test::Bt601Byte(want[c])), 3) << c << " at " << x << "," << y;
        EXPECT_LE(std::abs(got - int(portable.at(c, x, y))), 4) << c << " at " << x << "," << y;
      }
    }
}

}  // namespace imgpreproc_arm_test
