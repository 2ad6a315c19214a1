// Portable image operations: resize by layout, keep-aspect resize,
// conversion, resize-and-convert, copy, fill and reverse fill.
#include "imgpreprocess/imgpreproc_c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imgpre_fixture.h"
#include "imgpreprocess/SimdBaseResizeBilinear.h"
#include "imgpreprocess/colorspace.h"
#include "imgpreprocess/common.h"
#include "imgpreprocess/image.h"
#include "platform_sim/sim_control.h"
#include "qvivs_imgpreproc.h"
#include "qvivs_sdk_utils_mem.h"

namespace imgpreproc_c_test {

using imgpre_test::ImgpreSdkTest;
using imgpre_test::Line;
using Bytes = std::vector<uint8_t>;

// Codes handed to the library as the colour space; its log lines print the same numbers, as in
// "src_cs:12" for NV12. The tests below use codes missing from this list, 13 and 19, as layouts
// that have to be refused.
constexpr int I420 = 0, I422 = 1, GRAY = 3, I444 = 7, RGB24 = 8, NV12 = 12, ARGB = 14, NV21 = 15,
              RGB24P = 16, BGR24 = 17, BGR24P = 18, YUYV = 20, RGBA = 21, ABGR = 22, BGRA = 23;

// A picture of the global handle's host memory, released on scope exit.
class Pic {
 public:
  // The record is zeroed before creation fills it in. A failed creation is recorded with EXPECT
  // because the ASSERT macros return from the function, which a constructor does not allow, so the
  // test body still runs after it.
  Pic(int cs, int w, int h) {
    std::memset(&r_, 0, sizeof(r_));
    EXPECT_EQ(QVIVS_ImageCreateEmpty(&r_, w, h, cs, 0), 0) << cs << " " << w << "x" << h;
    // Fixed at creation from the full layout size. Tests later shrink width and height through
    // info(), yet bytes(), Fill() and the comparisons still cover the whole buffer, padding
    // included, which is how stray writes show up.
    size_ = static_cast<size_t>(Image_CalSize(cs, w, h));
  }
  ~Pic() { QVIVS_ImageDestroy(&r_); }
  // A copied Pic would destroy the same buffers twice. Tests that need a variant copy the plain
  // record from r() instead; such a copy shares the planes and must not outlive its Pic.
  Pic(const Pic&) = delete;
  Pic& operator=(const Pic&) = delete;

  qvivs_pic_img_t& r() { return r_; }
  qvivs_pic_img_info_t& info() { return r_.image_info; }
  uint8_t* base() const { return static_cast<uint8_t*>(r_.buffer_addr1.addr1); }
  // The index must be 0 to 2 and is not checked.
  uint8_t* plane(int i) const {
    void* const a[3] = {r_.buffer_addr1.addr1, r_.buffer_addr1.addr2, r_.buffer_addr1.addr3};
    return static_cast<uint8_t*>(a[i]);
  }
  Bytes bytes() const { return Bytes(base(), base() + size_); }
  // Copies size_ bytes without looking at the length of b, so b has to come from a picture of the
  // same layout and size.
  void Set(const Bytes& b) { std::memcpy(base(), b.data(), size_); }
  // The output sequence of mt19937 is fixed by the standard, so a seed gives the same picture on
  // each run. The cast keeps the low 8 bits of each number.
  void Random(unsigned seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < size_; ++i) base()[i] = uint8_t(rng());
  }
  void Fill(uint8_t v) { std::memset(base(), v, size_); }
  size_t size() const { return size_; }

 private:
  qvivs_pic_img_t r_;
  size_t size_ = 0;
};

// Defaults: plain stretch, fill colour 0, csc mode 1 and resizing before converting. Fields not
// named here are zero because of the empty initialiser.
qvivs_image_ext_param_t Param(int fixed_scale = 0, uint32_t fill = 0, int csc = 1,
                              int cvt_first = 0) {
  qvivs_image_ext_param_t p{};
  p.size = sizeof(p);
  p.csc_mode = csc;
  p.is_cvt_first = cvt_first;
  p.is_fixed_scale = fixed_scale;
  p.fill_color = fill;
  return p;
}

// x counts bytes, not pixels, so callers scale it first: pixel 4 of a 3-byte layout is passed as
// 12.
uint8_t* Addr(void* plane, int stride, int x, int y) {
  return static_cast<uint8_t*>(plane) + y * stride + x;
}

// The resize written from the layout rules: every plane through
// ResizeBilinear with the region origins of each side.
void ReferenceResize(const qvivs_pic_img_t& S, const qvivs_pic_img_t& D) {
  const qvivs_pic_img_info_t& s = S.image_info;
  const qvivs_pic_img_info_t& d = D.image_info;
  void* const sa[3] = {S.buffer_addr1.addr1, S.buffer_addr1.addr2, S.buffer_addr1.addr3};
  void* const da[3] = {D.buffer_addr1.addr1, D.buffer_addr1.addr2, D.buffer_addr1.addr3};
  // sx and dx are byte offsets, while sw and dw count elements of ch bytes each. Mixing the two
  // units would shift or overrun packed and interleaved planes.
  auto plane = [&](int p, int sx, int sy, int sw, int sh, int ss, int dx, int dy, int dw, int dh,
                   int ds, int ch) {
    ResizeBilinear(Addr(sa[p], ss, sx, sy), sw, sh, ss, Addr(da[p], ds, dx, dy), dw, dh, ds, ch);
  };
  const int sx = s.start_x, sy = s.start_y, dx = d.start_x, dy = d.start_y;
  // The source layout alone picks the branch, so both records must share a layout. YUV into gray
  // is therefore checked by a separate test.
  switch (s.color_space) {
    case I420:
      plane(0, sx, sy, s.width, s.height, s.stride, dx, dy, d.width, d.height, d.stride, 1);
      // Both chroma planes halve origin and size with integer division: a 14 x 12 region at (4, 2)
      // becomes 7 x 6 samples at (2, 1).
      for (int p = 1; p <= 2; ++p)
        plane(p, sx / 2, sy / 2, s.width / 2, s.height / 2, s.uv_stride, dx / 2, dy / 2,
              d.width / 2, d.height / 2, d.uv_stride, 1);
      break;
    case I422:
      plane(0, sx, sy, s.width, s.height, s.stride, dx, dy, d.width, d.height, d.stride, 1);
      // Chroma is halved across but not down, so start_y and height are used as they are.
      for (int p = 1; p <= 2; ++p)
        plane(p, sx / 2, sy, s.width / 2, s.height, s.uv_stride, dx / 2, dy, d.width / 2, d.height,
              d.uv_stride, 1);
      break;
    case I444:
    case RGB24P:
    case BGR24P:
      // Three full-size planes that all use stride; uv_stride plays no part, not even for I444.
      for (int p = 0; p < 3; ++p)
        plane(p, sx, sy, s.width, s.height, s.stride, dx, dy, d.width, d.height, d.stride, 1);
      break;
    case NV12:
    case NV21:
      plane(0, sx, sy, s.width, s.height, s.stride, dx, dy, d.width, d.height, d.stride, 1);
      // Two chroma bytes form one element, so the width is counted in pairs and ch is 2. The byte
      // offset (sx / 2) * 2 starts on a pair: an sx of 5 gives byte 4, where 5 would swap the two
      // components.
      plane(1, (sx / 2) * 2, sy / 2, s.width / 2, s.height / 2, s.uv_stride, (dx / 2) * 2, dy / 2,
            d.width / 2, d.height / 2, d.uv_stride, 2);
      break;
    case YUYV:
      // Takes 2 bytes per pixel, hence the doubled x. Neighbouring pixels share their chroma
      // bytes, so treating the row as plain 2-channel elements would mix the two chroma
      // components.
      ResizeBilinear_yuyv(Addr(sa[0], s.stride, 2 * sx, sy), s.width, s.height, s.stride,
                          Addr(da[0], d.stride, 2 * dx, dy), d.width, d.height, d.stride);
      break;
    default: {
      // What reaches this branch as 4 bytes per pixel is ARGB, RGBA, ABGR and BGRA. An unlisted
      // code would be taken as 4 bytes as well.
      const int c = s.color_space == GRAY                              ? 1
                    : s.color_space == RGB24 || s.color_space == BGR24 ? 3
                                                                       : 4;
      plane(0, c * sx, sy, s.width, s.height, s.stride, c * dx, dy, d.width, d.height, d.stride, c);
    }
  }
}

using PictureOpsTest = ImgpreSdkTest;

// --- resize by layout --------------------------------------------------------------------

TEST_F(PictureOpsTest, ResizeOfEveryLayoutFollowsItsPlanes) {
  for (int cs : {I420, I422, GRAY, I444, RGB24, NV12, ARGB, NV21, RGB24P, BGR24, BGR24P, YUYV, RGBA,
                 ABGR, BGRA}) {
    Pic src(cs, 24, 20), dst(cs, 20, 16), want(cs, 20, 16);
    src.Random(unsigned(cs));
    dst.Random(99);
    // Both destinations start from the same random bytes, so the final comparison also catches a
    // write outside the region.
    want.Set(dst.bytes());
    // Regions inside the planes, with even origins for the subsampled layouts.
    src.info().start_x = 4;
    // The source region covers columns 4 to 17 and rows 2 to 13 of 24 x 20. The destination covers
    // columns 2 to 11 and rows 4 to 11 of 20 x 16, so a margin is left on each side to be checked.
    src.info().start_y = 2;
    src.info().width = 14;
    src.info().height = 12;
    // The reference reads its target region from the record, so want needs the same region as dst.
    for (Pic* p : {&dst, &want}) {
      p->info().start_x = 2;
      p->info().start_y = 4;
      p->info().width = 10;
      p->info().height = 8;
    }
    ReferenceResize(src.r(), want.r());
    ASSERT_EQ(resize_image(&src.r(), &dst.r()), 0) << cs;
    EXPECT_EQ(dst.bytes(), want.bytes()) << cs;
  }
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(PictureOpsTest, YuvIntoGrayResizesLumaOnly) {
  for (int cs : {I420, I422, NV12, NV21}) {
    Pic src(cs, 16, 8), dst(GRAY, 8, 4), want(GRAY, 8, 4);
    src.Random(5);
    dst.Fill(1);
    want.Fill(1);
    // Only plane 0 goes into the reference, as one channel: the chroma of the source must have no
    // effect on the gray result.
    ResizeBilinear(src.plane(0), 16, 8, src.info().stride, want.plane(0), 8, 4, want.info().stride,
                   1);
    ASSERT_EQ(resize_image(&src.r(), &dst.r()), 0);
    EXPECT_EQ(dst.bytes(), want.bytes()) << cs;
  }
}

TEST_F(PictureOpsTest, ResizeSizeLimitsByDestinationLayout) {
  // Each case breaks one limit. The smallest sizes are 4 x 4 for 4:2:0, 4 wide by 2 high for
  // 4:2:2, and 2 x 2 for gray; the I422 case has the allowed width of 4 and fails on its height of
  // 1.
  const struct {
    int src_cs, sw, sh, dst_cs, dw, dh;
    std::string message;
  } cases[] = {
      {NV12, 8, 8, NV12, 3, 8,
       "src_cs:12 dst_cs:12 src width:8 src height:8 dst width:3 dst height:8, must be greater "
       "than or equal to 4\n"},
      {I420, 8, 2, I420, 8, 8,
       "src_cs:0 dst_cs:0 src width:8 src height:2 dst width:8 dst height:8, must be greater than "
       "or equal to 4\n"},
      {I422, 8, 8, I422, 4, 1,
       "src_cs:1 dst_cs:1 src width:8 src height:8 dst width:4 dst height:1, height must be "
       "greater than or equal to 2, width must be greater than or equal to 4\n"},
      {GRAY, 1, 8, GRAY, 4, 4,
       "src_cs:3 dst_cs:3 src_width:1 src_height:8 dst_width:4 dst_height:4, must be greater than "
       "or equal to 2\n"},
  };
  for (const auto& c : cases) {
    // The buffers stay 8 x 8 and just the sizes in the records change, so the refusal comes from
    // the size check and not from a failed allocation.
    Pic src(c.src_cs, 8, 8), dst(c.dst_cs, 8, 8);
    src.info().width = c.sw;
    src.info().height = c.sh;
    dst.info().width = c.dw;
    dst.info().height = c.dh;
    dst.Fill(7);
    EXPECT_EQ(resize_image(&src.r(), &dst.r()), -1);
    // A refused resize must leave the destination bytes as they were.
    EXPECT_EQ(dst.bytes(), Bytes(dst.size(), 7));
    // resize_image logs under the name of the batch function, QVIVS_ImageResize_c.
    EXPECT_EQ(TakeLines(), (std::vector<Line>{{"QVIVS_ImageResize_c", c.message}}));
  }
}

TEST_F(PictureOpsTest, ResizeOfALayoutWithoutPlanesIsRefused) {
  // The plane pointers do not refer to real memory, so the refusal has to come before pixels are
  // touched. The message names layout 3, the destination's, although 19 is the source's code.
  qvivs_pic_img_t s = imgpre_test::Record(19, 8, 8, 8, 4, {0x1000, 0x2000, 0x3000});
  qvivs_pic_img_t d = imgpre_test::Record(GRAY, 4, 4, 4, 0, {0x4000});
  EXPECT_EQ(resize_image(&s, &d), -1);
  EXPECT_EQ(TakeLines(),
            (std::vector<Line>{{"QVIVS_ImageResize_c", "Not support color space:3\n"}}));
  EXPECT_EQ(QVIVS_ImageResize_c(&s, &d, 1), -1);
  // A count of zero or less is a success with nothing to do, so even these unusable records give
  // 0. The resize-and-convert call differs: it answers -1 to such counts.
  EXPECT_EQ(QVIVS_ImageResize_c(&s, &d, 0), 0);
  EXPECT_EQ(QVIVS_ImageResize_c(&s, &d, -3), 0);
}

// --- keep-aspect resize ------------------------------------------------------------------

struct AspectCase {
  const char* label;
  // mode is passed on as is_fixed_scale: 0 stretches, 1 centres, 2 centres a tall picture but puts
  // a wide one at the bottom, and 3 keeps to the top or left edge.
  int cs, sw, sh, dw, dh, mode;
  int x, y, w, h;  // where the picture lands; w 0: no fill, plain resize
};

// googletest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// AspectCase. Without it a failing parameter is printed as raw bytes.
void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.label; }

class KeepAspectTest : public ImgpreSdkTest, public ::testing::WithParamInterface<AspectCase> {};

TEST_P(KeepAspectTest, FillsThenFitsThePicture) {
  const AspectCase& c = GetParam();
  Pic src(c.cs, c.sw, c.sh), dst(c.cs, c.dw, c.dh), want(c.cs, c.dw, c.dh);
  src.Random(3);
  dst.Random(4);
  want.Set(dst.bytes());
  // The three bytes of each colour differ, so swapped channels are noticed. The lowest byte is the
  // first component: 0x801020 gives luma 0x20, then chroma 0x10 and 0x80.
  const uint32_t fill = c.cs == RGB24 ? 0x0A0B0C : 0x801020;
  if (c.w == 0) {
    ReferenceResize(src.r(), want.r());
  } else {
    // The fill comes first because it covers the whole picture; done after the resize it would
    // wipe out the fitted image.
    fill_image(&want.r(), fill);
    // A record copy that shares want's planes, so resizing into fitted writes into want while
    // want's own region stays whole.
    qvivs_pic_img_t fitted = want.r();
    fitted.image_info.start_x = int16_t(c.x);
    fitted.image_info.start_y = int16_t(c.y);
    fitted.image_info.width = c.w;
    fitted.image_info.height = c.h;
    ReferenceResize(src.r(), fitted);
  }
  const qvivs_image_ext_param_t p = Param(c.mode, fill);
  ASSERT_EQ(QVIVS_ImageResizeExt_c(&src.r(), nullptr, &dst.r(), nullptr, 1, p), 0);
  EXPECT_TRUE(dst.bytes() == want.bytes());
}

// Sizes follow the tighter side. 1920 x 1080 into 640 x 640 gives 640 x 360; the 280 spare rows
// put y at 140 when centred and 280 at the bottom. 999 x 600 into 500 x 500 gives 300.3 rows, cut
// to 300. For 1000 x 602 the height is 301 and y is 199 / 2 = 99 in rgb24; nv12 drops to 300 rows,
// so y is 100. 64 x 32 into 32 x 16 leaves no bars, hence w 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeepAspectTest,
    ::testing::Values(
        AspectCase{"nv12_wide_centred", NV12, 1920, 1080, 640, 640, 1, 0, 140, 640, 360},
        AspectCase{"nv12_wide_bottom", NV12, 1920, 1080, 640, 640, 2, 0, 280, 640, 360},
        AspectCase{"nv12_wide_mode3_top", NV12, 1920, 1080, 640, 640, 3, 0, 0, 640, 360},
        AspectCase{"nv12_tall_mode2_centred", NV12, 1080, 1920, 640, 640, 2, 140, 0, 360, 640},
        AspectCase{"nv12_tall_mode3_left", NV12, 1080, 1920, 640, 640, 3, 0, 0, 360, 640},
        AspectCase{"rgb24_1000", RGB24, 1000, 600, 500, 500, 1, 0, 100, 500, 300},
        AspectCase{"rgb24_999", RGB24, 999, 600, 500, 500, 1, 0, 100, 500, 300},
        // 301 rows: odd sizes and offsets stay for rgb24, nv12 rounds down to even.
        AspectCase{"rgb24_odd_height", RGB24, 1000, 602, 500, 500, 1, 0, 99, 500, 301},
        AspectCase{"nv12_masked_even", NV12, 1000, 602, 500, 500, 1, 0, 100, 500, 300},
        AspectCase{"stretch_mode0", NV12, 1920, 1080, 640, 640, 0, 0, 0, 0, 0},
        AspectCase{"equal_aspect_no_fill", RGB24, 64, 32, 32, 16, 1, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<AspectCase>& info) { return std::string(info.param.label); });

TEST_F(PictureOpsTest, KeepAspectOfAnEmptySourceOnlyFills) {
  Pic src(GRAY, 8, 8), dst(GRAY, 8, 4);
  dst.Fill(1);
  qvivs_pic_img_t empty = src.r();
  // Set on a copy of the record. A zero width gives no aspect ratio to work with, and the call is
  // expected to fill the destination and still return 0.
  empty.image_info.width = 0;
  const qvivs_image_ext_param_t p = Param(1, 0x33);
  EXPECT_EQ(resize_image_ext(&empty, &dst.r(), &p), 0);
  // Reading 16 bytes in each row relies on a stride of at least 16 for this 8-pixel-wide picture.
  // Bytes 8 to 15 are row padding and must keep the 1 from Fill.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(dst.plane(0)[y * dst.info().stride + x], x < 8 ? 0x33 : 1);
}

TEST_F(PictureOpsTest, ResizeExtReportsTheFailingPicture) {
  Pic a(GRAY, 8, 8), b(GRAY, 8, 8), c(NV12, 8, 8), d(NV12, 8, 8);
  // These are record copies, so narrowing dst[1] leaves d itself alone, while the pixels are still
  // shared with the four pictures.
  qvivs_pic_img_t src[2] = {a.r(), c.r()}, dst[2] = {b.r(), d.r()};
  dst[1].image_info.width = 2;  // below the 4:2:0 minimum
  EXPECT_EQ(QVIVS_ImageResizeExt_c(src, nullptr, dst, nullptr, 2, Param()), -1);
  auto lines = TakeLines();
  // The first line is the resize's own size complaint; the second adds the index of the failing
  // picture.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], (Line{"QVIVS_ImageResizeExt_c", "resize i:1 failed. ret:-1\n"}));
  const qvivs_image_ext_param_t p = Param();
  // The single-picture call goes by the same log name and counts its one picture as index 0, so
  // the same pair now reports i:0 instead of i:1.
  EXPECT_EQ(resize_image_ext(&src[1], &dst[1], &p), -1);
  lines = TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], (Line{"QVIVS_ImageResizeExt_c", "resize i:0 failed. ret:-1\n"}));
}

TEST_F(PictureOpsTest, ResizeExtWorksOnTheRectangles) {
  Pic src(GRAY, 32, 16), dst(GRAY, 32, 16), want(GRAY, 32, 16);
  src.Random(8);
  dst.Fill(0);
  want.Fill(0);
  // Rectangle corners are inclusive: (4, 2) to (19, 9) is 16 x 8 pixels and (8, 4) to (15, 7) is 8
  // x 4. The reference below uses these sizes and origins with a stride of 32.
  const qvivs_image_rect_t sr = {{4, 2}, {19, 9}}, dr = {{8, 4}, {15, 7}};
  ResizeBilinear(src.plane(0) + 2 * 32 + 4, 16, 8, 32, want.plane(0) + 4 * 32 + 8, 8, 4, 32, 1);
  ASSERT_EQ(QVIVS_ImageResizeExt_c(&src.r(), &sr, &dst.r(), &dr, 1, Param()), 0);
  EXPECT_EQ(dst.bytes(), want.bytes());
}

// --- conversion --------------------------------------------------------------------------

TEST_F(PictureOpsTest, ConvertRunsTheKernelOnTheSubPictures) {
  Pic src(NV12, 16, 8), dst(I420, 16, 8), whole(I420, 16, 8);
  src.Random(11);
  dst.Fill(0);
  // The whole picture converted, for comparison.
  ASSERT_EQ(QVIVS_ImageConvertExt_c(&src.r(), nullptr, &whole.r(), nullptr, 1, Param()), 0);
  // Both rectangles are 8 x 4. The source one starts at (4, 2), so luma is compared at that offset
  // in the whole conversion.
  const qvivs_image_rect_t sr = {{4, 2}, {11, 5}}, dr = {{0, 0}, {7, 3}};
  ASSERT_EQ(QVIVS_ImageConvertExt_c(&src.r(), &sr, &dst.r(), &dr, 1, Param()), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(dst.plane(0)[y * 16 + x], whole.plane(0)[(y + 2) * 16 + x + 4]);
  // Chroma is compared at half the luma offset, (2, 1), over 4 x 2 samples in each plane.
  for (int p = 1; p <= 2; ++p)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(dst.plane(p)[y * dst.info().uv_stride + x],
                  whole.plane(p)[(y + 1) * whole.info().uv_stride + x + 2]);
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(PictureOpsTest, ConvertRefusals) {
  Pic nv12(NV12, 8, 8), i420(I420, 8, 8), rgba(RGBA, 8, 8), bgr(BGR24, 8, 8);
  // A copy is damaged rather than nv12, which is used intact further down. A missing plane gives
  // -2, while a pair of layouts without a kernel gives -3.
  qvivs_pic_img_t no_chroma = nv12.r();
  no_chroma.buffer_addr1.addr2 = nullptr;
  char text[160];
  EXPECT_EQ(QVIVS_ImageConvertExt_c(&no_chroma, nullptr, &i420.r(), nullptr, 1, Param()), -2);
  // The expected text is built with %p as well, because the printed form of a null pointer depends
  // on the C library.
  std::snprintf(text, sizeof(text), "invalid src buffer[0]. color:12 buffer:[%p %p %p]\n",
                no_chroma.buffer_addr1.addr1, nullptr, nullptr);
  EXPECT_EQ(TakeLines(), (std::vector<Line>{{"QVIVS_ImageConvertExt_c", text}}));

  qvivs_pic_img_t no_v = i420.r();
  no_v.buffer_addr1.addr3 = nullptr;
  // The first pair is complete and the second lacks its last plane, so the message must carry
  // index 1.
  qvivs_pic_img_t src2[2] = {nv12.r(), nv12.r()}, dst2[2] = {i420.r(), no_v};
  EXPECT_EQ(QVIVS_ImageConvertExt_c(src2, nullptr, dst2, nullptr, 2, Param()), -2);
  std::snprintf(text, sizeof(text), "invalid dst buffer[1]. color:0 buffer:[%p %p %p]\n",
                no_v.buffer_addr1.addr1, no_v.buffer_addr1.addr2, nullptr);
  EXPECT_EQ(TakeLines(), (std::vector<Line>{{"QVIVS_ImageConvertExt_c", text}}));

  EXPECT_EQ(QVIVS_ImageConvertExt_c(&rgba.r(), nullptr, &bgr.r(), nullptr, 1, Param()), -3);
  EXPECT_EQ(TakeLines(),
            (std::vector<Line>{{"QVIVS_ImageConvertExt_c", "Not support color 21 -> 17.\n"}}));
}

TEST_F(PictureOpsTest, ConvertReportsAFailingKernel) {
  // yuyv -> i420 refuses an odd width.
  Pic src(YUYV, 8, 4), dst(I420, 8, 4);
  qvivs_pic_img_t s = src.r(), d = dst.r();
  s.image_info.width = d.image_info.width = 7;
  EXPECT_EQ(QVIVS_ImageConvertExt_c(&s, nullptr, &d, nullptr, 1, Param()), -1);
  auto lines = TakeLines();
  ASSERT_FALSE(lines.empty());
  // Only the last line is compared, which leaves room for lines logged by the kernel before the
  // wrapper's report.
  EXPECT_EQ(lines.back(), (Line{"QVIVS_ImageConvertExt_c", "convert failed. 20 -> 0 ret:-1\n"}));
}

TEST_F(PictureOpsTest, EqualColourSpacesCopyTheRecordsOwnRegions) {
  Pic src(GRAY, 16, 8), dst(GRAY, 16, 8);
  src.Random(2);
  dst.Fill(0);
  // The copied region is 6 x 3 pixels from x 2 to the origin. Had the rectangles been applied, the
  // data would land at (8, 4) instead and the loop below would fail.
  src.info().start_x = 2;
  src.info().width = 6;
  src.info().height = 3;
  dst.info().width = 6;
  dst.info().height = 3;
  const qvivs_image_rect_t r = {{8, 4}, {9, 5}};  // not applied
  ASSERT_EQ(QVIVS_ImageConvertExt_c(&src.r(), &r, &dst.r(), &r, 1, Param()), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(dst.plane(0)[y * 16 + x], y < 3 && x < 6 ? src.plane(0)[y * 16 + x + 2] : 0);
  // A copy that fails is reported.
  Pic yuyv_src(YUYV, 8, 8), yuyv_dst(YUYV, 8, 8);
  qvivs_pic_img_t odd = yuyv_src.r();
  odd.image_info.color_space = 19;  // no copy layout, no planes
  qvivs_pic_img_t odd_dst = yuyv_dst.r();
  odd_dst.image_info.color_space = 19;
  // The result is -1 from the copy and not -3, since equal colour spaces never get as far as the
  // search for a conversion kernel.
  EXPECT_EQ(QVIVS_ImageConvertExt_c(&odd, nullptr, &odd_dst, nullptr, 1, Param()), -1);
}

// --- resize and convert ------------------------------------------------------------------

TEST_F(PictureOpsTest, ResizeAndConvertBothOrdersMatchTheTwoSteps) {
  for (int convert_first : {0, 1}) {
    Pic src(NV12, 32, 16), dst(I420, 16, 8), want(I420, 16, 8);
    src.Random(21);
    dst.Fill(0);
    want.Fill(0);
    const qvivs_image_ext_param_t p = Param(0, 0, 1, convert_first);
    // The intermediate differs with the order: converting first needs the destination layout at
    // the source size, 32 x 16; resizing first needs the source layout at the destination size, 16
    // x 8.
    if (convert_first != 0) {
      Pic mid(I420, 32, 16);
      ASSERT_EQ(convert_image(&src.r(), &mid.r(), &p), 0);
      ASSERT_EQ(resize_image(&mid.r(), &want.r()), 0);
    } else {
      Pic mid(NV12, 16, 8);
      ASSERT_EQ(resize_image(&src.r(), &mid.r()), 0);
      ASSERT_EQ(convert_image(&mid.r(), &want.r(), &p), 0);
    }
    ASSERT_EQ(QVIVS_ImageResizeAndConvertExt_c(&src.r(), nullptr, &dst.r(), nullptr, 1, p), 0);
    EXPECT_EQ(dst.bytes(), want.bytes()) << convert_first;
  }
  EXPECT_TRUE(TakeLines().empty());
}

TEST_F(PictureOpsTest, ResizeAndConvertScratchHoldsPaddedIntermediates) {
  // Small 4:2:0 and 32-bit intermediates need more than width x height x 3
  // bytes (4096-byte plane rounding, 4-byte pixels); asan sees an overrun.
  const struct {
    // In the first case the intermediate is I420 at 8 x 8, where 8 x 8 x 3 is 192 bytes but a
    // single rounded plane already takes 4096. In the second it is ARGB at 6 x 4, needing 96 bytes
    // against 72. The last two cases reach the same two intermediates by resizing first.
    int src_cs, sw, sh, dst_cs, dw, dh, convert_first;
  } cases[] = {{GRAY, 8, 8, I420, 16, 16, 1},
               {RGB24, 6, 4, ARGB, 12, 8, 1},
               {I420, 16, 16, GRAY, 8, 8, 0},
               {ARGB, 12, 8, RGB24, 6, 4, 0}};
  for (const auto& c : cases) {
    Pic src(c.src_cs, c.sw, c.sh), dst(c.dst_cs, c.dw, c.dh);
    src.Random(1);
    // The pixels are not compared here; the return value and the sanitizer decide.
    EXPECT_EQ(QVIVS_ImageResizeAndConvertExt_c(&src.r(), nullptr, &dst.r(), nullptr, 1,
                                               Param(0, 0, 1, c.convert_first)),
              0)
        << c.src_cs << "->" << c.dst_cs;
  }
}

TEST_F(PictureOpsTest, ResizeAndConvertGoesOnAndReturnsTheFirstFailure) {
  // The first pair has no conversion kernel, the second is a valid gray to NV12 job that must
  // still be done after the first has failed.
  Pic s0(RGBA, 8, 8), d0(BGR24, 8, 8), s1(GRAY, 16, 16), d1(NV12, 8, 8), want(NV12, 8, 8);
  s1.Random(4);
  d1.Fill(0);
  want.Fill(0);
  const qvivs_image_ext_param_t p = Param(0, 0, 1, 0);
  Pic mid(GRAY, 8, 8);
  ASSERT_EQ(resize_image(&s1.r(), &mid.r()), 0);
  ASSERT_EQ(convert_image(&mid.r(), &want.r(), &p), 0);
  // Drops whatever the reference steps logged, so that the list compared below belongs to the
  // batch call alone.
  TakeLines();
  qvivs_pic_img_t src[2] = {s0.r(), s1.r()}, dst[2] = {d0.r(), d1.r()};
  EXPECT_EQ(QVIVS_ImageResizeAndConvertExt_c(src, nullptr, dst, nullptr, 2, p), -3);
  // The batch gets copies of the records, but they point at d1's planes, so the result can be read
  // through d1.
  EXPECT_EQ(d1.bytes(), want.bytes());
  EXPECT_EQ(TakeLines(), (std::vector<Line>{
                             {"QVIVS_ImageConvertExt_c", "Not support color 21 -> 17.\n"},
                             {"QVIVS_ImageResizeAndConvertExt_c", "ERROR: ImageConvertExt_c\n"}}));
}

// A failing first step leaves the intermediate unwritten: the picture fails
// with that step's result and its destination keeps what it held (the
// second step would have turned leftover scratch bytes into the picture).
TEST_F(PictureOpsTest, ResizeAndConvertStopsAtAFailingFirstStep) {
  // The gray source is 1 pixel wide, below the minimum of 2, so its resize gives -1. RGBA to BGR24
  // has no kernel and converts first, so it gives -3 before the resize to 4 x 4 can start.
  const struct {
    const char* name;
    int src_cs, sw, sh, dst_cs, dw, dh, convert_first, result;
    const char* step;
  } cases[] = {{"resize of a one-pixel-wide source", GRAY, 1, 8, RGB24, 8, 8, 0, -1,
                "ERROR: ImageResizeExt_c\n"},
               {"conversion without a kernel", RGBA, 8, 8, BGR24, 4, 4, 1, -3,
                "ERROR: ImageConvertExt_c\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pic src(c.src_cs, c.sw, c.sh), dst(c.dst_cs, c.dw, c.dh);
    src.Random(5);
    dst.Fill(0x5A);
    const Bytes before = dst.bytes();
    TakeLines();
    EXPECT_EQ(QVIVS_ImageResizeAndConvertExt_c(&src.r(), nullptr, &dst.r(), nullptr, 1,
                                               Param(0, 0, 1, c.convert_first)),
              c.result);
    EXPECT_EQ(dst.bytes(), before);
    const std::vector<Line> lines = TakeLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (Line{"QVIVS_ImageResizeAndConvertExt_c", c.step}));
  }
}

TEST_F(PictureOpsTest, ResizeAndConvertRefusals) {
  Pic src(GRAY, 8, 8), dst(NV12, 8, 8);
  // Counts of zero or less return -1 and add nothing to the log lines compared at the end of this
  // test.
  EXPECT_EQ(QVIVS_ImageResizeAndConvertExt_c(&src.r(), nullptr, &dst.r(), nullptr, 0, Param()), -1);
  EXPECT_EQ(QVIVS_ImageResizeAndConvertExt_c(&src.r(), nullptr, &dst.r(), nullptr, -1, Param()),
            -1);
  // Corners are inclusive, so 7 is the last valid coordinate of an 8-pixel side and wide's 8 is
  // one too far. flipped lies inside the picture but its right edge, 3, is left of its left edge,
  // 4; it gets the same result and wording.
  const qvivs_image_rect_t inside = {{0, 0}, {7, 7}}, wide = {{0, 0}, {8, 7}},
                           flipped = {{4, 4}, {3, 7}};
  EXPECT_EQ(QVIVS_ImageResizeAndConvertExt_c(&src.r(), &wide, &dst.r(), &inside, 1, Param()), -5);
  EXPECT_EQ(QVIVS_ImageResizeAndConvertExt_c(&src.r(), &inside, &dst.r(), &flipped, 1, Param()),
            -5);
  EXPECT_EQ(
      TakeLines(),
      (std::vector<Line>{
          {"QVIVS_ImageResizeAndConvertExt_c", "src rect[0,0][8,7] is out of image size[8,8]\n"},
          {"QVIVS_ImageResizeAndConvertExt_c", "dst rect[4,4][3,7] is out of image size[8,8]\n"}}));
}

// --- copy --------------------------------------------------------------------------------

TEST_F(PictureOpsTest, CopyOfEveryLayoutMovesTheRegionOnly) {
  for (int cs : {I420, I422, GRAY, I444, RGB24, NV12, ARGB, NV21, RGB24P, BGR24, BGR24P, YUYV, RGBA,
                 ABGR, BGRA}) {
    Pic src(cs, 16, 12), dst(cs, 16, 12);
    src.Random(unsigned(cs) + 1);
    dst.Fill(0);
    // A region from (4, 2) into (2, 6) of 6 x 4 pixels.
    src.info().start_x = 4;
    src.info().start_y = 2;
    dst.info().start_x = 2;
    dst.info().start_y = 6;
    dst.info().width = src.info().width = 6;
    dst.info().height = src.info().height = 4;
    ASSERT_EQ(copy_image(&src.r(), &dst.r()), 0) << cs;
    // Spot check: the region's first luma/packed byte and everything
    // outside the region still 0 in plane 0.
    const int bpp = cs == RGB24 || cs == BGR24 ? 3
                    : cs == YUYV               ? 2
                    : cs >= 21 || cs == ARGB   ? 4
                                               : 1;
    const int ss = src.info().stride, ds = dst.info().stride;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16 * bpp; ++x) {
        const bool inside = y >= 6 && y < 10 && x >= 2 * bpp && x < 8 * bpp;
        // The region moves down 4 rows and left 2 pixels. For rgb24, byte 6 of row 6 comes from
        // byte 12 of row 2, which is pixel 4.
        const uint8_t want = inside ? src.plane(0)[(y - 4) * ss + x + 2 * bpp] : 0;
        ASSERT_EQ(dst.plane(0)[y * ds + x], want) << cs << " " << x << "," << y;
      }
  }
}

TEST_F(PictureOpsTest, CopyOfChromaPlanes) {
  Pic src(I420, 16, 8), dst(I420, 16, 8);
  src.Random(6);
  dst.Fill(0);
  src.info().start_x = 4;
  src.info().start_y = 2;
  dst.info().width = src.info().width = 8;
  dst.info().height = src.info().height = 4;
  ASSERT_EQ(copy_image(&src.r(), &dst.r()), 0);
  const int u = src.info().uv_stride;
  // An 8 x 4 region at (4, 2) is 4 x 2 chroma samples at (2, 1). The loop runs over the full 8 x 4
  // samples of each plane, so the rest is checked to be still 0.
  for (int p = 1; p <= 2; ++p)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(dst.plane(p)[y * u + x], y < 2 && x < 4 ? src.plane(p)[(y + 1) * u + x + 2] : 0);

  Pic s12(NV12, 16, 8), d12(NV12, 16, 8);
  s12.Random(7);
  d12.Fill(0);
  s12.info().start_x = 4;
  s12.info().start_y = 2;
  d12.info().width = s12.info().width = 8;
  d12.info().height = s12.info().height = 4;
  ASSERT_EQ(copy_image(&s12.r(), &d12.r()), 0);
  const int v = s12.info().uv_stride;
  // Interleaved chroma holds two bytes per sample: the same region is 8 bytes wide and starts at
  // byte 4 of row 1.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(d12.plane(1)[y * v + x], y < 2 && x < 8 ? s12.plane(1)[(y + 1) * v + x + 4] : 0);
}

TEST_F(PictureOpsTest, CopyBetweenRgbLayouts) {
  Pic rgb(RGB24, 16, 4), bgr(BGR24, 16, 4), planar(RGB24P, 16, 4);
  rgb.Random(3);
  // Packed to packed copies the bytes as they are.
  ASSERT_EQ(copy_image(&rgb.r(), &bgr.r()), 0);
  // The channels are not swapped, so the copied picture would show red and blue exchanged when
  // read as BGR24; changing the order is the conversion's job.
  EXPECT_EQ(bgr.bytes(), rgb.bytes());
  // Packed rows do not fit planar planes: refused, nothing written.
  planar.Fill(5);
  EXPECT_EQ(copy_image(&rgb.r(), &planar.r()), -1);
  EXPECT_EQ(copy_image(&planar.r(), &rgb.r()), -1);
  EXPECT_EQ(planar.bytes(), Bytes(planar.size(), 5));
  EXPECT_EQ(QVIVS_ImageCopy_c(&rgb.r(), &planar.r(), 1), -1);
  // Clears the lines of the three refused copies above before looking at what the Ext call logs.
  TakeLines();
  EXPECT_EQ(QVIVS_ImageCopyExt_c(&rgb.r(), nullptr, &planar.r(), nullptr, 1), -1);
  auto lines = TakeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), (Line{"QVIVS_ImageCopyExt_c", "copy i:0 failed. ret:-1\n"}));
}

TEST_F(PictureOpsTest, CopyExtAppliesRectanglesWithoutRounding) {
  Pic src(NV12, 16, 8), dst(NV12, 16, 8), want(NV12, 16, 8);
  src.Random(9);
  dst.Fill(0);
  want.Fill(0);
  // Both rectangles are 6 x 4 with odd origins. The reference puts the same odd origins straight
  // into the records, so rounding (3, 1) down to (2, 0) would shift the luma and fail the
  // comparison.
  const qvivs_image_rect_t sr = {{3, 1}, {8, 4}}, dr = {{5, 3}, {10, 6}};
  qvivs_pic_img_t s = src.r(), w = want.r();
  s.image_info.start_x = 3;
  s.image_info.start_y = 1;
  w.image_info.start_x = 5;
  w.image_info.start_y = 3;
  s.image_info.width = w.image_info.width = 6;
  s.image_info.height = w.image_info.height = 4;
  ASSERT_EQ(copy_image(&s, &w), 0);
  ASSERT_EQ(QVIVS_ImageCopyExt_c(&src.r(), &sr, &dst.r(), &dr, 1), 0);
  EXPECT_EQ(dst.bytes(), want.bytes());
}

TEST_F(PictureOpsTest, CopyOfAnUnknownLayoutIsRefused) {
  // The plane pointer is not real memory, so the layout must be refused before any byte is copied.
  qvivs_pic_img_t s = imgpre_test::Record(13, 8, 8, 16, 0, {0x1000});
  EXPECT_EQ(copy_image(&s, &s), -1);
  EXPECT_EQ(TakeLines(),
            (std::vector<Line>{{"QVIVS_ImageCopy_c", "Not support color space:13\n"}}));
}

// --- fill --------------------------------------------------------------------------------

TEST_F(PictureOpsTest, FillOfEveryLayout) {
  const uint32_t color = 0x302010;  // c0 0x10, c1 0x20, c2 0x30
  const struct {
    int cs;
    std::vector<Bytes> planes;  // expected bytes of the first pixel (pair) of each plane
  } cases[] = {
      {RGB24, {{0x10, 0x20, 0x30}}},      {BGR24, {{0x30, 0x20, 0x10}}},
      {RGB24P, {{0x10}, {0x20}, {0x30}}}, {BGR24P, {{0x30}, {0x20}, {0x10}}},
      {I420, {{0x10}, {0x20}, {0x30}}},   {NV12, {{0x10}, {0x20, 0x30}}},
      {NV21, {{0x10}, {0x30, 0x20}}},     {GRAY, {{0x10}}},
  };
  for (const auto& c : cases) {
    Pic pic(c.cs, 6, 4);
    pic.Fill(0);
    ASSERT_EQ(fill_image(&pic.r(), color), 0) << c.cs;
    for (size_t p = 0; p < c.planes.size(); ++p) {
      // Only the subsampled layouts have smaller planes after the first; planes 1 and 2 of RGB24P
      // and BGR24P are full size and use stride.
      const bool chroma = p > 0 && (c.cs == I420 || c.cs == NV12 || c.cs == NV21);
      const int stride = chroma ? pic.info().uv_stride : pic.info().stride;
      const int rows = chroma ? 2 : 4;
      // Pixels per row times the bytes of one expected entry: 6 x 3 = 18 for RGB24, and 3 x 2 = 6
      // for the NV12 chroma plane. Bytes from there up to the stride are padding and must stay 0.
      const int row_bytes = (chroma ? 3 : 6) * int(c.planes[p].size());
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < stride; ++x) {
          const uint8_t want =
              y < rows && x < row_bytes ? c.planes[p][size_t(x) % c.planes[p].size()] : 0;
          ASSERT_EQ(pic.plane(int(p))[y * stride + x], want) << c.cs << " plane " << p;
        }
    }
  }
  // These layouts are refused without a write, and the message is logged under fill_image itself.
  for (int cs : {I422, I444, ARGB, YUYV, RGBA}) {
    Pic pic(cs, 6, 4);
    pic.Fill(0);
    EXPECT_EQ(fill_image(&pic.r(), color), -1);
    EXPECT_EQ(pic.bytes(), Bytes(pic.size(), 0));
    EXPECT_EQ(TakeLines(), (std::vector<Line>{{"fill_image", "Not support color space:" +
                                                                 std::to_string(cs) + "\n"}}));
  }
}

TEST_F(PictureOpsTest, FillOfASubPictureLeavesEverythingElse) {
  Pic pic(I420, 16, 8);
  pic.Fill(0);
  // Inclusive corners make this 4 x 2 luma pixels at (4, 2), which is 2 x 1 chroma samples at (2,
  // 1).
  const qvivs_image_rect_t r = {{4, 2}, {7, 3}};
  qvivs_pic_img_t sub;
  ASSERT_EQ(convert_to_unified_image(&pic.r(), &r, &sub), 0);
  // sub refers to pic's own planes, so the effect is read from pic. The colour gives luma 1, plane
  // 1 the value 2 and plane 2 the value 3, which is the p + 1 expected below.
  ASSERT_EQ(fill_image(&sub, 0x030201), 0);
  const int s = pic.info().stride, u = pic.info().uv_stride;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < s; ++x)
      EXPECT_EQ(pic.plane(0)[y * s + x], y >= 2 && y < 4 && x >= 4 && x < 8 ? 1 : 0);
  for (int p = 1; p <= 2; ++p)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < u; ++x)
        EXPECT_EQ(pic.plane(p)[y * u + x], y == 1 && x >= 2 && x < 4 ? p + 1 : 0);
}

// --- reverse fill ------------------------------------------------------------------------

TEST_F(PictureOpsTest, ReverseFillKeepsTheRegions) {
  Pic a(GRAY, 8, 6), b(GRAY, 8, 6);
  a.Random(1);
  b.Random(2);
  // The fill works in place, so the original pixels are saved before the call.
  const Bytes a0 = a.bytes(), b0 = b.bytes();
  qvivs_image_regions_t regions{};
  regions.region_num = 2;
  // Stores a rectangle as four points running around it; the second corner (x1, y1) belongs to the
  // kept area.
  auto rect = [&](int j, int x0, int y0, int x1, int y1) {
    regions.regions[j].point_num = 4;
    regions.regions[j].points[0] = {int16_t(x0), int16_t(y0)};
    regions.regions[j].points[1] = {int16_t(x1), int16_t(y0)};
    regions.regions[j].points[2] = {int16_t(x1), int16_t(y1)};
    regions.regions[j].points[3] = {int16_t(x0), int16_t(y1)};
  };
  rect(0, 1, 1, 2, 2);
  rect(1, 5, 3, 7, 5);
  qvivs_pic_img_t pics[2] = {a.r(), b.r()};
  // One set of regions is passed for two pictures, and both are expected to keep the same areas.
  ASSERT_EQ(QVIVS_ImageReverseFill_c(pics, &regions, 0x44, 2), 0);
  const int s = a.info().stride;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      // The second region ends at (7, 5), the last pixel of an 8 x 6 picture, so its upper bounds
      // need no test here.
      const bool kept = (x >= 1 && x <= 2 && y >= 1 && y <= 2) || (x >= 5 && y >= 3);
      EXPECT_EQ(a.plane(0)[y * s + x], kept ? a0[size_t(y * s + x)] : 0x44) << x << "," << y;
      EXPECT_EQ(b.plane(0)[y * s + x], kept ? b0[size_t(y * s + x)] : 0x44) << x << "," << y;
    }
  // Checked while a and b still exist: the call must have released whatever it took from the
  // platform, and the global memory handle must still be available afterwards.
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
  qvivs_sdk_utils_mem_hdl global = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&global), 0);
}

TEST_F(PictureOpsTest, ReverseFillWithoutRegionsWarns) {
  Pic a(GRAY, 8, 6);
  a.Fill(3);
  // Missing regions are not an error: the call returns 0, writes no pixels and leaves just a
  // warning.
  EXPECT_EQ(QVIVS_ImageReverseFill_c(&a.r(), nullptr, 0x44, 1), 0);
  EXPECT_EQ(a.bytes(), Bytes(a.size(), 3));
  // Uses the parsed log entries directly because the level is checked too, and Line carries only
  // the function name and the message.
  auto lines = imgpre_log_->TakeParsed();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].message, "[WARN!!!]pRegion is NULL with isReverseFill set\n");
}

TEST_F(PictureOpsTest, ReverseFillRefusesPicturesUnlikeTheFirst) {
  Pic a(GRAY, 8, 6), small(GRAY, 4, 4), nv(NV12, 8, 6);
  small.Fill(3);
  nv.Fill(3);
  qvivs_image_regions_t regions{};
  a.Fill(3);
  // The first picture sets the size and layout for the batch; the log calls it src and the other
  // one dst. nv has the same size as a, so only its layout can be the cause of the second refusal.
  qvivs_pic_img_t sizes[2] = {a.r(), small.r()}, spaces[2] = {a.r(), nv.r()};
  EXPECT_EQ(QVIVS_ImageReverseFill_c(sizes, &regions, 0x44, 2), -2);
  EXPECT_EQ(QVIVS_ImageReverseFill_c(spaces, &regions, 0x44, 2), -2);
  // a is acceptable by itself, yet must stay untouched, so the comparison has to come before the
  // filling starts.
  EXPECT_EQ(a.bytes(), Bytes(a.size(), 3));
  EXPECT_EQ(small.bytes(), Bytes(small.size(), 3));
  EXPECT_EQ(TakeLines(),
            (std::vector<Line>{
                {"QVIVS_ImageReverseFill_c", "image size not same: src [8,6]  dst [4,4]\n"},
                {"QVIVS_ImageReverseFill_c", "src cs:3, dst cs:12 must be the same!!!!!!!!!\n"}}));
}

}  // namespace imgpreproc_c_test
