// Colour conversion dispatch, the conversion standards, the per-pixel
// helpers, the fill-colour conversion and the layout-only kernels.
#include "imgpreprocess/colorspace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imgpre_fixture.h"

namespace colorspace_test {

using imgpre_test::ImgpreTest;
using imgpre_test::Line;
using Bytes = std::vector<uint8_t>;

// Numeric colour space ids, handed as they are to the lookup functions. The numbering has gaps; a
// test that needs an id without a name here, such as 19, writes it as a literal.
constexpr int I420 = 0, I422 = 1, GRAY = 3, I444 = 7, RGB24 = 8, NV12 = 12, ARGB = 14, NV21 = 15,
              RGB24P = 16, BGR24 = 17, BGR24P = 18, YUYV = 20, RGBA = 21, ABGR = 22, BGRA = 23;
// Differs from every byte the layout tests expect a kernel to write (their largest is 128), so a
// byte still at 0xEE was not touched.
constexpr uint8_t kGuard = 0xEE;

// Planes of a test picture, each with guard bytes around it.
struct Planes {
  // Owns the bytes; `in` and `out` are only views into these vectors. A copied Planes would still
  // point at the buffers of the original until Refresh runs.
  std::vector<Bytes> planes;
  // Bytes per row. There are three slots here and in the pointer arrays, so at most three shapes
  // may be passed; slots without a plane keep stride 0 and null pointers.
  int32_t stride[3] = {0, 0, 0};
  const uint8_t* in[3] = {nullptr, nullptr, nullptr};
  uint8_t* out[3] = {nullptr, nullptr, nullptr};

  // rows x stride bytes per plane, filled with `fill`.
  Planes(std::vector<std::pair<int, int>> shapes, uint8_t fill = kGuard) {
    // A shape is (rows, stride), not (width, height): {4, 7} makes 28 bytes. The picture width is
    // given only to Convert, and whatever lies beyond it in a row is padding.
    for (const auto& s : shapes) planes.emplace_back(size_t(s.first) * size_t(s.second), fill);
    for (size_t i = 0; i < shapes.size(); ++i) stride[i] = shapes[i].second;
    Refresh();
  }
  // Must run again after a test assigns a whole plane, since the assignment may move the vector's
  // storage. Convert does so before each call.
  void Refresh() {
    for (size_t i = 0; i < planes.size(); ++i) {
      in[i] = planes[i].data();
      out[i] = planes[i].data();
    }
  }
  // x counts bytes within the row, not pixels, and may reach into the padding: with a stride of 9,
  // byte 2 of the second RGB24 pixel in row 1 is x 5, offset 14. Nothing checks the bounds.
  uint8_t& at(int p, int x, int y) { return planes[size_t(p)][size_t(y * stride[p] + x)]; }
};

// Fields other than the mode stay zero, `size` included.
qvivs_image_ext_param_t Mode(int mode) {
  qvivs_image_ext_param_t p{};
  p.csc_mode = mode;
  return p;
}

// Looks up the kernel, re-points both pictures and returns the kernel's own result. The default
// mode 1 matters only to kernels that do colour arithmetic; the layout tests leave it alone.
int32_t Convert(int src_cs, int dst_cs, Planes& s, Planes& d, int w, int h, int mode = 1) {
  const cvt_cs_func f = find_cvt_cs_func(src_cs, dst_cs);
  EXPECT_NE(f, nullptr) << src_cs << "->" << dst_cs;
  // The lookup uses EXPECT because ASSERT cannot be used in a function that returns a value, so
  // the null case needs its own exit. -100 is neither the 0 nor the -1 the tests look for, so a
  // missing kernel cannot pass as a refusal.
  if (f == nullptr) return -100;
  const qvivs_image_ext_param_t p = Mode(mode);
  s.Refresh();
  d.Refresh();
  return f(s.in, s.stride, d.out, d.stride, w, h, &p);
}

// --- dispatch ----------------------------------------------------------------------------

struct Pair {
  int src, dst;
};

// Pairs are directed: BGR24 to YUYV is listed, while nothing here leads from YUYV to GRAY or from
// I422 to I420.
const std::vector<Pair> kListedPairs = {
    {NV21, RGB24},    {NV21, BGR24},   {NV21, RGB24P},  {NV21, BGR24P},   {NV21, I420},
    {NV21, ARGB},     {NV21, GRAY},    {NV21, RGBA},    {NV21, BGRA},     {NV12, RGB24},
    {NV12, BGR24},    {NV12, RGB24P},  {NV12, BGR24P},  {NV12, I420},     {NV12, ARGB},
    {NV12, GRAY},     {NV12, RGBA},    {NV12, BGRA},    {I420, RGB24},    {I420, BGR24},
    {I420, RGB24P},   {I420, BGR24P},  {I420, NV21},    {I420, NV12},     {I420, GRAY},
    {I420, ARGB},     {I420, RGBA},    {RGB24, RGB24P}, {RGB24, BGR24P},  {RGB24, NV21},
    {RGB24, NV12},    {RGB24, I420},   {RGB24, BGR24},  {RGB24, GRAY},    {RGB24, ARGB},
    {RGB24, RGBA},    {RGB24, ABGR},   {RGB24, BGRA},   {RGB24, YUYV},    {RGB24, I444},
    {RGB24, I422},    {BGR24, RGB24P}, {BGR24, BGR24P}, {BGR24, NV21},    {BGR24, NV12},
    {BGR24, I420},    {BGR24, RGB24},  {BGR24, GRAY},   {BGR24, ARGB},    {BGR24, YUYV},
    {BGR24, I444},    {BGR24, I422},   {RGB24P, RGB24}, {RGB24P, BGR24},  {RGB24P, GRAY},
    {RGB24P, NV21},   {RGB24P, NV12},  {RGB24P, I420},  {RGB24P, BGR24P}, {BGR24P, RGB24},
    {BGR24P, BGR24},  {BGR24P, GRAY},  {BGR24P, NV21},  {BGR24P, NV12},   {BGR24P, I420},
    {BGR24P, RGB24P}, {RGBA, RGB24},   {RGBA, NV12},    {RGBA, NV21},     {RGBA, I420},
    {ARGB, RGB24},    {ARGB, BGR24},   {ARGB, RGB24P},  {ARGB, BGR24P},   {ARGB, NV12},
    {ARGB, NV21},     {ARGB, I420},    {BGRA, RGB24},   {BGRA, NV12},     {BGRA, NV21},
    {BGRA, I420},     {BGRA, YUYV},    {ABGR, NV12},    {ABGR, NV21},     {ABGR, I420},
    {ABGR, RGB24},    {GRAY, RGB24},   {GRAY, BGR24},   {GRAY, RGB24P},   {GRAY, BGR24P},
    {GRAY, NV12},     {GRAY, NV21},    {GRAY, I420},    {I444, RGB24},    {I444, BGR24},
    {YUYV, RGB24},    {YUYV, BGR24},   {YUYV, I420},    {ABGR, YUYV},     {RGBA, YUYV},
    {ARGB, YUYV},     {I422, RGB24},   {I422, BGR24},
};

TEST(ColorConvertDispatch, EveryListedPairHasAKernel) {
  // Guards the list itself against a lost or doubled row; a new conversion needs its pair added
  // above and this number raised.
  EXPECT_EQ(kListedPairs.size(), 103u);  // plus the repeated bgra -> yuyv row
  for (const Pair& p : kListedPairs)
    EXPECT_NE(find_cvt_cs_func(p.src, p.dst), nullptr) << p.src << " -> " << p.dst;
}

TEST(ColorConvertDispatch, AbsentPairsAndEqualSpacesHaveNone) {
  // Near misses rather than random ids: BGRA to RGB24 exists but BGRA to BGR24 does not, and RGB24
  // to I422 exists but NV12 to I422 does not. The last two rows try ids outside the named range on
  // either side.
  const Pair absent[] = {{RGBA, BGR24}, {BGRA, BGR24}, {ABGR, BGR24}, {ARGB, GRAY}, {BGRA, GRAY},
                         {YUYV, NV12},  {YUYV, GRAY},  {NV12, I422},  {I420, I444}, {NV12, YUYV},
                         {GRAY, YUYV},  {I422, I420},  {180, GRAY},   {GRAY, -1}};
  for (const Pair& p : absent)
    EXPECT_EQ(find_cvt_cs_func(p.src, p.dst), nullptr) << p.src << " -> " << p.dst;
  // Runs past both ends of the named ids and through their gaps, so the rule that equal spaces
  // have no kernel also holds for unknown ids.
  for (int cs = -1; cs < 30; ++cs) EXPECT_EQ(find_cvt_cs_func(cs, cs), nullptr) << cs;
}

// Equal pointers are right only where the two conversions are the same work: the luma plane is
// copied alike from all three YUV layouts, neutral chroma reads the same in either byte order, and
// swapping first and third channel is its own inverse.
TEST(ColorConvertDispatch, SharedBodies) {
  EXPECT_EQ(find_cvt_cs_func(NV21, GRAY), find_cvt_cs_func(I420, GRAY));
  EXPECT_EQ(find_cvt_cs_func(NV12, GRAY), find_cvt_cs_func(I420, GRAY));
  EXPECT_EQ(find_cvt_cs_func(GRAY, NV12), find_cvt_cs_func(GRAY, NV21));
  EXPECT_EQ(find_cvt_cs_func(RGB24, BGR24), find_cvt_cs_func(BGR24, RGB24));
  EXPECT_EQ(find_cvt_cs_func(RGB24P, BGR24P), find_cvt_cs_func(BGR24P, RGB24P));
  // Here the sources differ in where R and B sit, so one body for both would swap the two colours.
  EXPECT_NE(find_cvt_cs_func(BGRA, YUYV), find_cvt_cs_func(RGBA, YUYV));
}

TEST_F(ImgpreTest, ResizeTableHasEightPairs) {
  const Pair listed[] = {{NV21, RGB24}, {NV21, BGR24},  {NV21, RGB24P}, {NV12, RGB24},
                         {NV12, BGR24}, {NV12, RGB24P}, {I420, RGB24},  {I420, BGR24}};
  // A lookup that succeeds must also stay silent, which the check after the loop establishes for
  // all eight at once.
  for (const Pair& p : listed) EXPECT_NE(find_cvt_cs_resize_func(p.src, p.dst), nullptr);
  EXPECT_TRUE(TakeLines().empty());
  // All four have an ordinary kernel in kListedPairs; the resize table is a separate, smaller one,
  // and finding a pair in one says nothing about the other.
  const Pair absent[] = {{I420, RGB24P}, {NV12, BGR24P}, {NV12, ARGB}, {RGB24, NV12}};
  for (const Pair& p : absent) {
    EXPECT_EQ(find_cvt_cs_resize_func(p.src, p.dst), nullptr);
    // Taken inside the loop so that each refusal has to log exactly one line, naming its own pair.
    EXPECT_EQ(TakeLines(),
              (std::vector<Line>{{"find_cvt_cs_resize_func", "Not support convert color " +
                                                                 std::to_string(p.src) + " -> " +
                                                                 std::to_string(p.dst) + "\n"}}));
  }
}

// --- standards ---------------------------------------------------------------------------

struct StandardCase {
  // `in` and `out` are R, G, B or Y, U, V depending on the direction of `f`.
  const char* label;
  csc_pixel_func f;
  int in[3];
  int out[3];
};

TEST(ConversionStandards, TheirExampleValues) {
  // BT601 luma spans 16 to 235, so grey 128 becomes 16 + 128 x 219 / 255 = 125.9, given as 126,
  // and back (128 - 16) x 255 / 219 = 130.4, given as 130. The other two standards use the full
  // range: white has Y 255, and Y 16 returns as 16.
  const StandardCase cases[] = {
      {"bt601 white", rgb2yuv_bt601, {255, 255, 255}, {235, 128, 128}},
      {"bt601 black", rgb2yuv_bt601, {0, 0, 0}, {16, 128, 128}},
      {"bt601 grey", rgb2yuv_bt601, {128, 128, 128}, {126, 128, 128}},
      {"bt601 red", rgb2yuv_bt601, {255, 0, 0}, {82, 90, 240}},
      {"jpeg white", rgb2yuv_jpeg, {255, 255, 255}, {255, 128, 128}},
      {"jpeg black", rgb2yuv_jpeg, {0, 0, 0}, {0, 128, 128}},
      {"jpeg red", rgb2yuv_jpeg, {255, 0, 0}, {76, 84, 255}},
      {"bt709 white", rgb2yuv_bt709, {255, 255, 255}, {255, 128, 128}},
      {"bt709 red", rgb2yuv_bt709, {255, 0, 0}, {54, 99, 255}},
      {"bt601 inv black", yuv2rgb_bt601, {16, 128, 128}, {0, 0, 0}},
      {"bt601 inv white", yuv2rgb_bt601, {235, 128, 128}, {255, 255, 255}},
      {"bt601 inv grey", yuv2rgb_bt601, {128, 128, 128}, {130, 130, 130}},
      {"bt601 inv red", yuv2rgb_bt601, {81, 90, 240}, {254, 0, 0}},
      {"jpeg inv", yuv2rgb_jpeg, {16, 128, 128}, {16, 16, 16}},
      {"bt709 inv", yuv2rgb_bt709, {81, 90, 240}, {255, 36, 10}},
  };
  for (const auto& c : cases) {
    // No case expects a 1, so an output the function fails to write shows up.
    uint8_t o[3] = {1, 1, 1};
    c.f(c.in[0], c.in[1], c.in[2], &o[0], &o[1], &o[2]);
    EXPECT_EQ((std::vector<int>{o[0], o[1], o[2]}),
              (std::vector<int>{c.out[0], c.out[1], c.out[2]}))
        << c.label;
  }
}

TEST(ConversionStandards, ClampsAndTruncates) {
  // Passes the first input through and adds nothing, which leaves only the clamp and the
  // conversion to a byte visible. 254.99 tells truncation (254) from rounding (255).
  const float row[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_EQ(Csc_Component(row, -3.0f, 0, 0), 0);
  EXPECT_EQ(Csc_Component(row, 0.0f, 0, 0), 0);
  EXPECT_EQ(Csc_Component(row, 254.99f, 0, 0), 254);
  EXPECT_EQ(Csc_Component(row, 255.0f, 0, 0), 255);
  EXPECT_EQ(Csc_Component(row, 300.0f, 0, 0), 255);
}

// --- helpers -----------------------------------------------------------------------------

TEST_F(ImgpreTest, EveryHelperCarriesTheThreeStandardsAndRefusesOtherModes) {
  using Helper = int (*)(int32_t, int, int, int, uint8_t*, uint8_t*, uint8_t*);
  // `name` is also the tag the helper must log under, and `to_rgb` selects which reference
  // function its results are compared with.
  const struct {
    const char* name;
    Helper f;
    bool to_rgb;
  } helpers[] = {{"yuvsp2rgb", yuvsp2rgb, true},   {"yuv2rgb", yuv2rgb, true},
                 {"yuvsp2rgbp", yuvsp2rgbp, true}, {"yuvsp2rgb32", yuvsp2rgb32, true},
                 {"yuv2rgb32", yuv2rgb32, true},   {"yuv4442rgb", yuv4442rgb, true},
                 {"rgb2yuvsp", rgb2yuvsp, false},  {"rgb2yuv", rgb2yuv, false}};
  for (const auto& h : helpers) {
    // Mode 3 is BT709 in every helper; 0 is BT601.
    uint8_t o[3] = {7, 7, 7};
    // The same three numbers serve as Y, U, V or as R, G, B; the helper only has to agree with the
    // reference for its direction.
    ASSERT_EQ(h.f(3, 81, 90, 240, &o[0], &o[1], &o[2]), 0) << h.name;
    uint8_t want[3];
    (h.to_rgb ? yuv2rgb_bt709 : rgb2yuv_bt709)(81, 90, 240, &want[0], &want[1], &want[2]);
    EXPECT_EQ(Bytes(o, o + 3), Bytes(want, want + 3)) << h.name;
    ASSERT_EQ(h.f(0, 81, 90, 240, &o[0], &o[1], &o[2]), 0) << h.name;
    (h.to_rgb ? yuv2rgb_bt601 : rgb2yuv_bt601)(81, 90, 240, &want[0], &want[1], &want[2]);
    EXPECT_EQ(Bytes(o, o + 3), Bytes(want, want + 3)) << h.name;
    // The values on either side of the accepted modes 0 to 3. A refusal returns -1, leaves all
    // three outputs as they were and logs one line; since the lines are first taken here, the
    // accepted calls above must have logged nothing.
    for (int mode : {4, -1}) {
      uint8_t keep[3] = {7, 7, 7};
      EXPECT_EQ(h.f(mode, 81, 90, 240, &keep[0], &keep[1], &keep[2]), -1) << h.name;
      EXPECT_EQ(Bytes(keep, keep + 3), Bytes(3, 7)) << h.name;
      EXPECT_EQ(
          TakeLines(),
          (std::vector<Line>{{h.name, "not support csc mode: " + std::to_string(mode) + "\n"}}));
    }
  }
  // Tested apart because it has a single output and does not fit the Helper signature. Mode 2
  // gives red the Y 76 of the "jpeg red" case.
  uint8_t y = 0;
  EXPECT_EQ(rgb2ysp(2, 255, 0, 0, &y), 0);
  EXPECT_EQ(y, 76);
  EXPECT_EQ(rgb2ysp(-1, 255, 0, 0, &y), -1);
  EXPECT_EQ(TakeLines(), (std::vector<Line>{{"rgb2ysp", "not support csc mode: -1\n"}}));
}

// --- fill colour -------------------------------------------------------------------------

TEST_F(ImgpreTest, FillColourPerColourSpace) {
  // R sits in the low byte, so 255 is pure red. The YUV result is packed the same way, Y lowest:
  // 82, 90, 240 make 0xF05A52, the "bt601 red" values.
  const uint32_t red = 255;
  for (int cs : {I420, I422, GRAY, I444, NV12, NV21, 19})
    EXPECT_EQ(cvtColorValue(red, cs), 82 | 90 << 8 | 240 << 16) << cs;
  // RGB spaces get the value back unchanged; the BGR ones are not swapped either.
  for (int cs : {RGB24, RGB24P, BGR24, BGR24P})
    EXPECT_EQ(cvtColorValue(0x123456, cs), 0x123456) << cs;
  EXPECT_TRUE(TakeLines().empty());
  // Spaces with four-byte pixels or packed YUV are refused like an unknown id. The result -1
  // cannot be mistaken for a colour, which fills only the low 24 bits.
  for (int cs : {ARGB, YUYV, RGBA, 190}) {
    EXPECT_EQ(cvtColorValue(red, cs), -1);
    EXPECT_EQ(TakeLines(),
              (std::vector<Line>{{"cvtColorValue", "unsupport cs:" + std::to_string(cs) + "\n"}}));
  }
}

// --- layout kernels ----------------------------------------------------------------------

struct Reorder {
  int src, dst;
  std::vector<int> expected;  // destination bytes (packed) or planes (planar) of the pixel
};

// Knows only the planar spaces of the reorder table; I420 and I444 would be answered as packed.
bool Planar(int cs) { return cs == RGB24P || cs == BGR24P; }
// Bytes per packed pixel. Everything not named falls to 4, so this suits only the spaces in the
// reorder table.
int Bytes_(int cs) { return cs == RGB24 || cs == BGR24 ? 3 : cs == GRAY ? 1 : 4; }

TEST(LayoutKernels, EveryRgbReorderMovesTheRightBytes) {
  // One source pixel of distinct bytes 10, 20, 30 (40) beside a second one.
  const Reorder cases[] = {
      {RGB24, BGR24, {30, 20, 10}},   {BGR24, RGB24, {30, 20, 10}},
      {RGB24P, BGR24P, {30, 20, 10}}, {BGR24P, RGB24P, {30, 20, 10}},
      {ARGB, RGB24, {20, 30, 40}},    {ARGB, BGR24, {40, 30, 20}},
      {ABGR, RGB24, {40, 30, 20}},    {RGBA, RGB24, {10, 20, 30}},
      {BGRA, RGB24, {30, 20, 10}},    {RGB24, ARGB, {0, 10, 20, 30}},
      {RGB24, RGBA, {10, 20, 30, 0}}, {RGB24, ABGR, {0, 30, 20, 10}},
      {RGB24, BGRA, {30, 20, 10, 0}}, {BGR24, ARGB, {0, 30, 20, 10}},
      {RGB24, RGB24P, {10, 20, 30}},  {RGB24, BGR24P, {30, 20, 10}},
      {BGR24, RGB24P, {30, 20, 10}},  {BGR24, BGR24P, {10, 20, 30}},
      {RGB24P, RGB24, {10, 20, 30}},  {RGB24P, BGR24, {30, 20, 10}},
      {BGR24P, RGB24, {30, 20, 10}},  {BGR24P, BGR24, {10, 20, 30}},
      {ARGB, RGB24P, {20, 30, 40}},   {ARGB, BGR24P, {40, 30, 20}},
      {GRAY, RGB24, {10, 10, 10}},    {GRAY, BGR24, {10, 10, 10}},
      {GRAY, RGB24P, {10, 10, 10}},   {GRAY, BGR24P, {10, 10, 10}},
  };
  for (const auto& c : cases) {
    // 2 x 2 pictures with padded rows; pixel (1, 1) carries the bytes.
    const int sb = Planar(c.src) ? 1 : Bytes_(c.src), db = Planar(c.dst) ? 1 : Bytes_(c.dst);
    // The paddings differ, so a kernel that used one stride for both sides, or the packed width as
    // the stride, would miss pixel (1, 1). RGB24 to RGBA has strides 9 and 13.
    const int sstride = 2 * sb + 3, dstride = 2 * db + 5;
    const int splanes = Planar(c.src) ? 3 : 1, dplanes = Planar(c.dst) ? 3 : 1;
    // The source starts at zero and the destination at the guard, so a zero found later was
    // written by the kernel.
    Planes s(std::vector<std::pair<int, int>>(size_t(splanes), {2, sstride}), 0);
    Planes d(std::vector<std::pair<int, int>>(size_t(dplanes), {2, dstride}));
    // Byte i gets 10 x (i + 1). A GRAY pixel has one byte, hence its expected 10, 10, 10; a
    // four-byte pixel runs up to 40, with its first or last byte as alpha.
    for (int i = 0; i < (Planar(c.src) ? 3 : sb); ++i) {
      const uint8_t v = uint8_t(10 * (i + 1));
      if (Planar(c.src)) {
        s.at(i, 1, 1) = v;
      } else {
        // Skips one pixel of sb bytes to reach pixel 1 of the row; the read of the destination
        // does the same with db.
        s.at(0, sb + i, 1) = v;
      }
    }
    ASSERT_EQ(Convert(c.src, c.dst, s, d, 2, 2), 0);
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const uint8_t got = Planar(c.dst) ? d.at(int(i), 1, 1) : d.at(0, db + int(i), 1);
      EXPECT_EQ(got, c.expected[i]) << c.src << "->" << c.dst << " byte " << i;
    }
    // Pixel (0, 0) is all zero in the source; alpha bytes are 0 too.
    for (int p = 0; p < dplanes; ++p)
      for (int i = 0; i < db; ++i) EXPECT_EQ(d.at(p, i, 0), 0) << c.src << "->" << c.dst;
    // Row padding keeps its guard.
    for (int p = 0; p < dplanes; ++p)
      for (int y = 0; y < 2; ++y)
        for (int x = 2 * db; x < dstride; ++x) EXPECT_EQ(d.at(p, x, y), kGuard);
  }
}

TEST(LayoutKernels, ArgbAlphaIsNeverRead) {
  // Both alphas must give the same colour, so the byte is neither copied nor multiplied in.
  for (uint8_t alpha : {0, 200}) {
    Planes s({{1, 4}}, 0), d({{1, 3}});
    s.planes[0] = {alpha, 10, 20, 30};
    ASSERT_EQ(Convert(ARGB, RGB24, s, d, 1, 1), 0);
    EXPECT_EQ(d.planes[0], (Bytes{10, 20, 30}));
    ASSERT_EQ(Convert(ARGB, BGR24, s, d, 1, 1), 0);
    EXPECT_EQ(d.planes[0], (Bytes{30, 20, 10}));
  }
}

TEST(LayoutKernels, GrayIntoSemiPlanarSetsRoundedUpChromaRows) {
  for (int dst : {NV12, NV21}) {
    // The chroma plane has one row more than the 3 that five luma rows need, to catch a write too
    // far down. Chroma rows are set for the 5 bytes of the width, so bytes 5 and 6 keep the guard.
    Planes s({{5, 5}}, 9), d({{5, 7}, {4, 7}});
    ASSERT_EQ(Convert(GRAY, dst, s, d, 5, 5), 0);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) EXPECT_EQ(d.at(0, x, y), x < 5 ? 9 : kGuard);
    for (int k = 0; k < 4; ++k)
      for (int x = 0; x < 7; ++x)
        EXPECT_EQ(d.at(1, x, k), k < 3 && x < 5 ? 128 : kGuard) << dst << " " << x << "," << k;
  }
}

TEST(LayoutKernels, GrayIntoI420SetsWholeChromaSamples) {
  // Planes are sized for rounded-up chroma, 3 x 3, but 5 / 2 = 2 samples are expected each way:
  // the third row and column keep the guard, unlike the semi-planar case, where the third row is
  // set.
  Planes s({{5, 5}}, 9), d({{5, 5}, {3, 3}, {3, 3}});
  ASSERT_EQ(Convert(GRAY, I420, s, d, 5, 5), 0);
  for (int p = 1; p <= 2; ++p)
    for (int k = 0; k < 3; ++k)
      for (int m = 0; m < 3; ++m) EXPECT_EQ(d.at(p, m, k), k < 2 && m < 2 ? 128 : kGuard);
}

TEST(LayoutKernels, SemiPlanarToI420AndBack) {
  // 5 x 5: the semi-planar chroma holds 3 rows of 3 pairs.
  Planes nv({{5, 5}, {3, 6}}, 0);
  // Each value encodes its place: the pair in row 2, column 1 holds 21 and 121, so a wrong row,
  // column or byte order gives a different number.
  for (int k = 0; k < 3; ++k)
    for (int m = 0; m < 3; ++m) {
      nv.at(1, 2 * m, k) = uint8_t(10 * k + m);            // first byte
      nv.at(1, 2 * m + 1, k) = uint8_t(100 + 10 * k + m);  // second byte
    }
  // The same bytes are read under both names. The first of a pair is U in NV12 and V in NV21, so
  // planes 1 and 2 trade contents.
  for (int src : {NV12, NV21}) {
    Planes i420({{5, 5}, {3, 3}, {3, 3}});
    ASSERT_EQ(Convert(src, I420, nv, i420, 5, 5), 0);
    for (int k = 0; k < 3; ++k)
      for (int m = 0; m < 3; ++m) {
        const bool covered = k < 2 && m < 2;  // the last row and column stay
        const uint8_t first = uint8_t(10 * k + m), second = uint8_t(100 + 10 * k + m);
        EXPECT_EQ(i420.at(1, m, k), covered ? (src == NV12 ? first : second) : kGuard);
        EXPECT_EQ(i420.at(2, m, k), covered ? (src == NV12 ? second : first) : kGuard);
      }
  }
  Planes i420({{5, 5}, {3, 3}, {3, 3}}, 0);
  for (int k = 0; k < 3; ++k)
    for (int m = 0; m < 3; ++m) {
      i420.at(1, m, k) = uint8_t(10 * k + m);
      i420.at(2, m, k) = uint8_t(100 + 10 * k + m);
    }
  for (int dst : {NV12, NV21}) {
    // Room for one row and one pair beyond the 3 rows of 3 pairs. This direction rounds 5 up to 3,
    // where the way to I420 rounds it down to 2.
    Planes out({{5, 5}, {4, 8}});
    ASSERT_EQ(Convert(I420, dst, i420, out, 5, 5), 0);
    for (int k = 0; k < 4; ++k)
      for (int x = 0; x < 8; ++x) {
        uint8_t want = kGuard;
        if (k < 3 && x < 6) {
          const uint8_t u = uint8_t(10 * k + x / 2), v = uint8_t(100 + 10 * k + x / 2);
          // NV12 has U on even bytes and NV21 has V there. For byte 3 of row 1, u is 11 and v is
          // 111: NV12 expects 111, NV21 expects 11.
          want = (x % 2 == 0) == (dst == NV12) ? u : v;
        }
        EXPECT_EQ(out.at(1, x, k), want) << dst << " " << x << "," << k;
      }
  }
}

TEST(LayoutKernels, YuyvToI420DropsOddRowChromaAndRefusesOddWidths) {
  Planes s({{2, 8}}, 0);
  // Each four bytes are Y, U, Y, V for two pixels. Row 1 carries the chroma 12, 14, 16, 18, none
  // of which may reach the output: averaging the rows would give U 7 instead of 2.
  s.planes[0] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18};
  Planes d({{2, 4}, {1, 2}, {1, 2}});
  ASSERT_EQ(Convert(YUYV, I420, s, d, 4, 2), 0);
  EXPECT_EQ(d.planes[0], (Bytes{1, 3, 5, 7, 11, 13, 15, 17}));
  EXPECT_EQ(d.planes[1], (Bytes{2, 6}));
  EXPECT_EQ(d.planes[2], (Bytes{4, 8}));

  // Two pixels share one U and V, so width 3 would split a pair. The refusal has to come before
  // the first luma byte is written.
  Planes keep({{2, 4}, {1, 2}, {1, 2}});
  EXPECT_EQ(Convert(YUYV, I420, s, keep, 3, 2), -1);
  EXPECT_EQ(keep.planes[0], Bytes(8, kGuard));
}

TEST(LayoutKernels, YuvIntoGrayCopiesLumaOnly) {
  for (int src : {NV12, NV21, I420}) {
    // With stride 6 the rows touch and could be copied as one block; with stride 8 such a copy
    // would carry the padding along.
    for (int stride : {6, 8}) {  // rows as wide as the picture, and padded
      Planes s({{4, stride}, {2, stride}, {2, stride}}, 0);
      // The padding gets real values too, 16 x row + column, so copying it would replace the guard
      // in the destination.
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < stride; ++x) s.at(0, x, y) = uint8_t(16 * y + x);
      Planes d({{4, stride}});
      ASSERT_EQ(Convert(src, GRAY, s, d, 6, 4), 0);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < stride; ++x)
          EXPECT_EQ(d.at(0, x, y), x < 6 ? uint8_t(16 * y + x) : kGuard) << src;
    }
  }
}

TEST(LayoutKernels, EmptyPicturesWriteNothing) {
  const Pair layout_pairs[] = {{NV21, GRAY},    {NV21, I420},    {NV12, I420},    {I420, NV21},
                               {I420, NV12},    {GRAY, NV12},    {GRAY, I420},    {YUYV, I420},
                               {GRAY, RGB24},   {GRAY, RGB24P},  {RGB24, BGR24},  {RGB24P, BGR24P},
                               {ARGB, RGB24},   {ARGB, BGR24},   {ABGR, RGB24},   {RGBA, RGB24},
                               {BGRA, RGB24},   {RGB24, ARGB},   {RGB24, RGBA},   {RGB24, ABGR},
                               {RGB24, BGRA},   {BGR24, ARGB},   {RGB24, RGB24P}, {RGB24, BGR24P},
                               {BGR24, RGB24P}, {BGR24, BGR24P}, {RGB24P, RGB24}, {RGB24P, BGR24},
                               {BGR24P, RGB24}, {BGR24P, BGR24}, {ARGB, RGB24P},  {ARGB, BGR24P}};
  for (const Pair& p : layout_pairs) {
    // An empty or negative size counts as success, not as an error. The widths are all even, so
    // YUYV to I420 is not refused for an odd one.
    for (auto wh : {std::pair<int, int>{0, 4}, {4, 0}, {-2, 4}}) {
      // Three planes of 16-byte rows fit any pair in the list, as four pixels of four bytes fill a
      // row; planes a layout does not use are checked for stray writes as well.
      Planes s({{4, 16}, {4, 16}, {4, 16}}, 1), d({{4, 16}, {4, 16}, {4, 16}});
      ASSERT_EQ(Convert(p.src, p.dst, s, d, wh.first, wh.second), 0) << p.src << "->" << p.dst;
      for (const Bytes& plane : d.planes) EXPECT_EQ(plane, Bytes(64, kGuard));
    }
  }
}

}  // namespace colorspace_test
