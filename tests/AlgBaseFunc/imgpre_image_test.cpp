// The colour-space format table and the layout rules of picture records.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imgpre_fixture.h"
#include "imgpreprocess/image.h"
#include "qvivs_imgpreproc.h"

namespace imgpre_image_test {

using imgpre_test::ImgpreTest;
using imgpre_test::Line;
using imgpre_test::Record;
using imgpre_test::U;

// The two strides differ from each other and from the widths 20 and 64 used with them. A stride
// derived from the width, or read from the wrong field, therefore changes the expected offsets.
constexpr int kS = 100;  // stride
constexpr int kU = 60;   // chroma stride

// An unknown code logs twice: the table lookup writes the text under its own name, then the caller
// repeats the same text under its name. The space before the newline belongs to the message, since
// lines are compared exactly.
std::vector<Line> NotInTable(int code, const char* caller) {
  const std::string text =
      "current color_space[" + std::to_string(code) + "] is not in s_cs_base_info \n";
  return {{"Image_GetBaseInfo", text}, {caller, text}};
}

// --- format table ------------------------------------------------------------------------

enum StrideKind { k000, kS00, kSUU, kSSS, kSU0 };

// Expected answers for one colour-space code. A code whose row carries no data has 0 channels and
// 0 planes, while a code outside the table has 0 channels and -1 planes.
struct FormatCase {
  int code;
  int channels;
  int planes;
  StrideKind strides;
};

// Turns a stride kind into the three entries Image_Stride must write: S stands for kS, U for kU
// and 0 for zero. k000 has no case of its own and takes the default.
std::vector<int32_t> Expected(StrideKind k) {
  switch (k) {
    case kS00:
      return {kS, 0, 0};
    case kSUU:
      return {kS, kU, kU};
    case kSSS:
      return {kS, kS, kS};
    case kSU0:
      return {kS, kU, 0};
    default:
      return {0, 0, 0};
  }
}

class FormatTableTest : public ImgpreTest, public ::testing::WithParamInterface<FormatCase> {};

// Checks three lookups on one record. TakeLines clears the log after each call, so every log
// comparison covers just the call before it; dropping one would mix its lines into the next check.
TEST_P(FormatTableTest, ChannelsPlanesAndStrides) {
  const FormatCase& c = GetParam();
  // Being in the table is separate from having a stride rule. Code 6 has a row but no stride rule,
  // while code 180 has no row and still gets {100, 0, 0} from Image_Stride.
  const bool in_table = c.code >= 0 && c.code <= 23;
  qvivs_pic_img_t r = Record(c.code, 20, 10, kS, kU);

  EXPECT_EQ(Image_Channel(&r), c.channels);
  EXPECT_EQ(TakeLines(), in_table ? std::vector<Line>{} : NotInTable(c.code, "Image_Channel"));
  EXPECT_EQ(Image_Plane(&r), c.planes);
  EXPECT_EQ(TakeLines(), in_table ? std::vector<Line>{} : NotInTable(c.code, "Image_Plane"));

  // The -7 fill shows that all three entries are written, including the zeros for planes a layout
  // lacks and for codes without a rule.
  int32_t strides[3] = {-7, -7, -7};
  // Image_Stride returns 0 even for a code it has no rule for. Such a code shows up through the
  // zeroed strides and the logged error, not through the return value.
  EXPECT_EQ(Image_Stride(&r, strides), 0);
  EXPECT_EQ(std::vector<int32_t>(strides, strides + 3), Expected(c.strides));
  std::vector<Line> stride_lines;
  if (c.strides == k000)
    stride_lines.push_back({"Image_Stride", "error color_space[" + std::to_string(c.code) + "]\n"});
  EXPECT_EQ(TakeLines(), stride_lines);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FormatTableTest,
    ::testing::Values(
        FormatCase{0, 3, 3, kSUU}, FormatCase{1, 3, 3, kSUU}, FormatCase{2, 0, 0, kS00},
        FormatCase{3, 1, 1, kS00}, FormatCase{4, 0, 0, kS00}, FormatCase{5, 0, 0, kS00},
        FormatCase{6, 0, 0, k000}, FormatCase{7, 3, 3, kSSS}, FormatCase{8, 3, 1, kS00},
        FormatCase{9, 0, 0, kS00}, FormatCase{10, 0, 0, kS00}, FormatCase{11, 0, 0, kS00},
        FormatCase{12, 3, 2, kSU0}, FormatCase{13, 0, 0, kS00}, FormatCase{14, 4, 1, kS00},
        FormatCase{15, 3, 2, kSU0}, FormatCase{16, 3, 3, kSSS}, FormatCase{17, 3, 1, kS00},
        FormatCase{18, 3, 3, kSSS}, FormatCase{19, 0, 0, kSUU}, FormatCase{20, 2, 1, kS00},
        FormatCase{21, 4, 1, kS00}, FormatCase{22, 4, 1, kS00}, FormatCase{23, 4, 1, kS00},
        FormatCase{24, 0, -1, k000}, FormatCase{25, 0, -1, k000}, FormatCase{180, 0, -1, kS00},
        FormatCase{190, 0, -1, k000}, FormatCase{-1, 0, -1, k000}),
    [](const ::testing::TestParamInfo<FormatCase>& info) {
      // gtest accepts only letters, digits and underscores in a parameter name, so the minus sign
      // of -1 has to be spelled out.
      const int code = info.param.code;
      return code < 0 ? std::string("minus1") : "code" + std::to_string(code);
    });

TEST_F(ImgpreTest, FirstMatchingRowWins) {
  // Codes 14 and 7 appear twice; the earlier rows answer.
  ASSERT_NE(Image_GetBaseInfo(14), nullptr);
  EXPECT_STREQ(Image_GetBaseInfo(14)->name, "rgb32");
  // Subtracting row pointers gives the row index. Code 7 sits in row 7, but code 15 below sits in
  // row 16, so a code cannot be used as an index into the table.
  EXPECT_EQ(Image_GetBaseInfo(7) - Image_GetBaseInfo(0), 7);
  EXPECT_STREQ(Image_GetBaseInfo(15)->name, "nv21");
  EXPECT_EQ(Image_GetBaseInfo(15) - Image_GetBaseInfo(0), 16);
  // Code 2 has a row, so the lookup returns a pointer, but the name in that row is null. A caller
  // that prints names must allow for this.
  EXPECT_EQ(Image_GetBaseInfo(2)->name, nullptr);
  EXPECT_TRUE(TakeLines().empty());
}

// --- plane addresses ---------------------------------------------------------------------

constexpr uintptr_t kH1 = 0x100000, kH2 = 0x200000, kH3 = 0x300000;
constexpr uintptr_t kD1 = 0x40000000, kD2 = 0x50000000, kD3 = 0x60000000;
// Differs from null and from all six plane bases, so an entry that was left alone can be told from
// one that was set to null.
constexpr uintptr_t kUnchanged = 0xABC0;  // pre-filled output

// One pixel position and the address expected for each plane, stored as offsets so that the same
// case serves both the host and the device bases.
struct AddrCase {
  const char* label;
  int code, x, y;
  // Offsets from the plane bases; kKeep: output entry left as it was,
  // kNull: null.
  int64_t o1, o2, o3;
};
// The two markers lie at the very bottom of the int64_t range, far from any real offset in the
// cases. ExpectedAddr must test for them before it does arithmetic.
constexpr int64_t kKeep = INT64_MIN;
constexpr int64_t kNull = INT64_MIN + 1;
// Offsets from plane 0 (yuyv moves planes 1 and 2 relative to plane 0).
constexpr int64_t kFromFirst = 1000000000;

void PrintTo(const AddrCase& c, std::ostream* os) { *os << c.label; }

class PlaneAddrTest : public ImgpreTest, public ::testing::WithParamInterface<AddrCase> {};

// Decodes an offset into an address. Values from kFromFirst / 2 upwards count from plane 0:
// kFromFirst + 309 gives first_base + 309. Smaller values count from the plane's own base.
uintptr_t ExpectedAddr(int64_t offset, uintptr_t own_base, uintptr_t first_base) {
  if (offset == kKeep) return kUnchanged;
  if (offset == kNull) return 0;
  if (offset >= kFromFirst / 2) return first_base + static_cast<uintptr_t>(offset - kFromFirst);
  return own_base + static_cast<uintptr_t>(offset);
}

// Runs the same offsets through the host function and the device function. The bases of the two
// sets do not overlap, so reading a plane from the wrong set gives a wrong address.
TEST_P(PlaneAddrTest, HostAndDeviceSets) {
  const AddrCase& c = GetParam();
  qvivs_pic_img_t r = Record(c.code, 64, 32, kS, kU, {kH1, kH2, kH3}, {kD1, kD2, kD3});
  struct {
    int (*fn)(const qvivs_pic_img_t*, int, int, void* [3]);
    uintptr_t b1, b2, b3;
  } sets[] = {{Image_GetPlaneAddr, kH1, kH2, kH3}, {Image_GetPlaneAddr_HW, kD1, kD2, kD3}};
  for (const auto& set : sets) {
    void* out[3] = {reinterpret_cast<void*>(kUnchanged), reinterpret_cast<void*>(kUnchanged),
                    reinterpret_cast<void*>(kUnchanged)};
    ASSERT_EQ(set.fn(&r, c.x, c.y, out), 0);
    EXPECT_EQ(U(out[0]), ExpectedAddr(c.o1, set.b1, set.b1));
    EXPECT_EQ(U(out[1]), ExpectedAddr(c.o2, set.b2, set.b1)) << std::hex << U(out[1]);
    EXPECT_EQ(U(out[2]), ExpectedAddr(c.o3, set.b3, set.b1)) << std::hex << U(out[2]);
  }
  EXPECT_TRUE(TakeLines().empty());
}

// At (5, 3), i420 luma is 3 * 100 + 5 = 305 and chroma is row 1, column 2, so 60 + 2 = 62. NV12
// chroma starts at the even column 4, giving 64. In the G rows, planes 1 and 2 move by 4 * x with
// no row term. For yuyv, x = 5 shares the chroma of x = 4: 300 + 8 + 1 = 309 and 300 + 8 + 3 =
// 311.
INSTANTIATE_TEST_SUITE_P(
    Rules, PlaneAddrTest,
    ::testing::Values(AddrCase{"A_i420", 0, 5, 3, 3 * kS + 5, 1 * kU + 2, 1 * kU + 2},
                      AddrCase{"B_i422", 1, 5, 3, 3 * kS + 5, 3 * kU + 2, 3 * kU + 2},
                      AddrCase{"C_gray", 3, 5, 3, 3 * kS + 5, kNull, kNull},
                      AddrCase{"D_i444", 7, 5, 3, 3 * kS + 5, 3 * kS + 5, 3 * kS + 5},
                      AddrCase{"D_rgb24p", 16, 5, 3, 3 * kS + 5, 3 * kS + 5, 3 * kS + 5},
                      AddrCase{"D_bgr24p", 18, 1, 1, kS + 1, kS + 1, kS + 1},
                      AddrCase{"E_rgb24", 8, 5, 3, 3 * kS + 15, kKeep, kKeep},
                      AddrCase{"E_bgr24", 17, 2, 1, kS + 6, kKeep, kKeep},
                      AddrCase{"F_nv12_odd_x", 12, 5, 3, 3 * kS + 5, 1 * kU + 4, kKeep},
                      AddrCase{"F_nv21_even", 15, 4, 2, 2 * kS + 4, 1 * kU + 4, kKeep},
                      AddrCase{"G_argb", 14, 5, 3, 3 * kS + 20, 20, 20},
                      AddrCase{"G_abgr", 22, 1, 2, 2 * kS + 4, 4, 4},
                      AddrCase{"H_yuyv_even_x", 20, 4, 3, 3 * kS + 8, kFromFirst + 3 * kS + 9,
                               kFromFirst + 3 * kS + 11},
                      AddrCase{"H_yuyv_odd_x", 20, 5, 3, 3 * kS + 10, kFromFirst + 3 * kS + 9,
                               kFromFirst + 3 * kS + 11},
                      AddrCase{"I_rgba", 21, 5, 3, 3 * kS + 20, kNull, kNull},
                      AddrCase{"I_bgra", 23, 0, 0, 0, kNull, kNull}),
    [](const ::testing::TestParamInfo<AddrCase>& info) { return std::string(info.param.label); });

TEST_F(ImgpreTest, MissingPlanesStayMissing) {
  // A picture with host planes only: its device set must not turn into small
  // non-null numbers that later checks would take for planes.
  qvivs_pic_img_t r = Record(0, 64, 32, kS, kU, {kH1, kH2, kH3});
  void* out[3] = {nullptr, nullptr, nullptr};
  // The call succeeds although no device plane exists. Adding the offset to a null base would give
  // 4 * 100 + 6 = 406 for plane 0, which a later null check would accept.
  ASSERT_EQ(Image_GetPlaneAddr_HW(&r, 6, 4, out), 0);
  EXPECT_EQ(out[0], nullptr);
  EXPECT_EQ(out[1], nullptr);
  EXPECT_EQ(out[2], nullptr);
}

// A call that must return -1. Negative coordinates are refused without a log line, so their
// message list is empty.
struct RefusedAddr {
  const char* label;
  int code, x, y;
  std::vector<std::string> lines;  // messages after the table lookup lines
};

TEST_F(ImgpreTest, RefusedCoordinatesAndCodesLeaveTheOutput) {
  const RefusedAddr cases[] = {
      {"negative_x", 0, -1, 0, {}},
      {"negative_y", 12, 2, -2, {}},
      {"row_without_rule", 2, 0, 0, {"not support color space:2\n"}},
      {"row_without_rule_19", 19, 0, 0, {"not support color space:19\n"}},
      {"code_in_no_row",
       180,
       0,
       0,
       {"current color_space[180] is not in s_cs_base_info \n", "not support color space:180\n"}},
  };
  for (const auto& c : cases) {
    qvivs_pic_img_t r = Record(c.code, 64, 32, kS, kU, {kH1, kH2, kH3}, {kD1, kD2, kD3});
    // Both functions must refuse in the same way, and each must log the refusal under its own
    // name.
    for (bool hw : {false, true}) {
      void* out[3] = {reinterpret_cast<void*>(kUnchanged), reinterpret_cast<void*>(kUnchanged),
                      reinterpret_cast<void*>(kUnchanged)};
      const int ret =
          hw ? Image_GetPlaneAddr_HW(&r, c.x, c.y, out) : Image_GetPlaneAddr(&r, c.x, c.y, out);
      EXPECT_EQ(ret, -1) << c.label;
      for (void* p : out) EXPECT_EQ(U(p), kUnchanged) << c.label;
      std::vector<Line> expected;
      const std::string fn = hw ? "Image_GetPlaneAddr_HW" : "Image_GetPlaneAddr";
      // Two messages occur when the code is in no table row; the first then comes from
      // Image_GetBaseInfo. A single message comes from the address function itself.
      for (size_t i = 0; i < c.lines.size(); ++i)
        expected.push_back({c.lines.size() == 2 && i == 0 ? "Image_GetBaseInfo" : fn, c.lines[i]});
      EXPECT_EQ(TakeLines(), expected) << c.label;
    }
  }
}

// --- layouts -----------------------------------------------------------------------------

struct LayoutCase {
  // Codes that share one layout and so must produce the same four numbers.
  std::vector<int> codes;
  int64_t stride, uv_stride, offset1, offset2;
};

// offset2 is the distance from plane 1 to plane 2, not from the start of the buffer. For i420,
// luma is 112 * 50 = 5600, rounded up to 8192, and chroma is 64 * 25 = 1600, rounded up to 4096.
// The i422 and i444 planes are not rounded: 64 * 50 = 3200 and 112 * 50 = 5600.
TEST_F(ImgpreTest, StridesAndOffsetsOfEveryCode) {
  // 100 x 50 with alignments 16 and 2: W 112, H 50, Wc 64.
  const LayoutCase cases[] = {
      {{0, 19}, 112, 64, 8192, 4096},      {{1}, 112, 64, 5600, 3200},
      {{2, 13, 20}, 224, 0, 0, 0},         {{3, 4, 5, 9, 10, 11}, 112, 112, 0, 0},
      {{7, 16, 18}, 112, 112, 5600, 5600}, {{8, 17}, 336, 0, 0, 0},
      {{12, 15}, 112, 112, 5600, 0},       {{14, 21, 22, 23}, 448, 0, 0, 0},
  };
  for (const auto& c : cases) {
    for (int code : c.codes) {
      int64_t s = -1, u = -1, o1 = -1, o2 = -1;
      Image_CalStride_Offset_align(code, 100, 16, 50, 2, &s, &u, &o1, &o2);
      EXPECT_EQ(s, c.stride) << code;
      EXPECT_EQ(u, c.uv_stride) << code;
      EXPECT_EQ(o1, c.offset1) << code;
      EXPECT_EQ(o2, c.offset2) << code;
    }
  }
  EXPECT_TRUE(TakeLines().empty());
  for (int code : {6, 24, 180, -1}) {
    int64_t s = -1, u = -1, o1 = -1, o2 = -1;
    Image_CalStride_Offset_align(code, 100, 16, 50, 2, &s, &u, &o1, &o2);
    // The OR is 0 only if all four values are 0, so one check shows that a refused code overwrites
    // each -1 with zero.
    EXPECT_EQ(s | u | o1 | o2, 0) << code;
    EXPECT_EQ(TakeLines(),
              (std::vector<Line>{{"Image_CalStride_Offset_align",
                                  "Not support color space:" + std::to_string(code) + "\n"}}));
  }
}

// The minimum of 16 applies to the luma stride, not to chroma, which stays 8 / 2 = 4. The i420
// planes hold 16 * 5 = 80 and 4 * 3 = 12 bytes, and each is rounded up to 4096.
TEST_F(ImgpreTest, NarrowRowsAreRaisedTo16AndOddSizesRoundUp) {
  int64_t s, u, o1, o2;
  // Width 8, height 5 with no alignment: W 16, H 5, Wc 4.
  Image_CalStride_Offset_align(0, 8, 1, 5, 1, &s, &u, &o1, &o2);
  EXPECT_EQ(s, 16);
  EXPECT_EQ(u, 4);
  EXPECT_EQ(o1, 4096);
  EXPECT_EQ(o2, 4096);
  // Height 5 aligned to 2 gives 6 rows: i444 planes 16 x 6.
  Image_CalStride_Offset_align(7, 8, 1, 5, 2, &s, &u, &o1, &o2);
  EXPECT_EQ(o1, 96);
  EXPECT_EQ(o2, 96);
}

TEST_F(ImgpreTest, BufferSizeOfEveryCode) {
  struct {
    std::vector<int> codes;
    int64_t size;
  } cases[] = {
      {{0, 19}, 8192 + 2 * 4096},  // R(5600) + 2 R(1600)
      {{1}, 5600 + 2 * 3200},     {{3}, 5600 + 3200},   {{7, 8, 16, 17, 18}, 3 * 5600},
      {{12, 15}, 8192 + 4096},    {{13, 20}, 2 * 5600}, {{14, 21, 22, 23}, 4 * 5600},
  };
  for (const auto& c : cases) {
    for (int code : c.codes) EXPECT_EQ(Image_CalSize(code, 100, 50), c.size) << code;
  }
  EXPECT_TRUE(TakeLines().empty());
  // Codes 2, 4, 5, 9, 10 and 11 do get strides from Image_CalStride_Offset_align but have no size
  // rule here, so the two functions accept different sets of codes.
  for (int code : {2, 4, 5, 6, 9, 10, 11, 24, 180}) {
    EXPECT_EQ(Image_CalSize(code, 100, 50), 0) << code;
    EXPECT_EQ(TakeLines(), (std::vector<Line>{{"Image_CalSize", "Not support color space:" +
                                                                    std::to_string(code) + "\n"}}));
  }
  // Luma is 1920 * 1080 = 2073600, rounded up to 507 * 4096 = 2076672. Chroma is 1920 * 540 =
  // 1036800, rounded up to 254 * 4096 = 1040384.
  EXPECT_EQ(Image_CalSize(12, 1920, 1080), 2076672 + 1040384);
  EXPECT_EQ(Image_CalSize(3, 8, 4), 16 * 4 + 16 * 4);  // 16-wide rows; Ah rounds 4 up to 16
  // A zero or negative dimension gives size 0 rather than a negative or rounded-up number.
  EXPECT_EQ(Image_CalSize(12, 0, 10), 0);
  EXPECT_EQ(Image_CalSize(12, 10, -2), 0);
  // Products beyond 32 bits stay exact.
  EXPECT_EQ(Image_CalSize(23, 65536, 65536), int64_t{4} * 65536 * 65536);
}

// The public call takes the colour space last, while Image_CalSize takes it first. All the
// arguments are plain integers, so a mixed-up order would still compile.
TEST_F(ImgpreTest, PublicSizeTakesWidthHeightColourSpace) {
  EXPECT_EQ(QVIVS_ImageCalSize(100, 50, 3), 5600 + 3200);
  EXPECT_EQ(QVIVS_ImageCalSize(1920, 1080, 12), 2076672 + 1040384);
}

}  // namespace imgpre_image_test
