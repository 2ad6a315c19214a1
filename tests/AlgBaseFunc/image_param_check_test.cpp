// Argument checks of the checked image calls: rectangles, record validity,
// shared planes, colour spaces and sizes, in their order, with their texts;
// and the conversion mode read from the environment.
#include "imgpreprocess/image_param_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "imgpre_fixture.h"
#include "imgpreprocess/imgpreproc_c.h"

namespace image_param_check_test {

using imgpre_test::ImgpreTest;
using imgpre_test::Line;
using imgpre_test::Record;

// The expected texts below print these codes as plain numbers: 12 for nv12, 15 for nv21 and 3 for
// gray. A changed enum value therefore breaks the texts too.
constexpr int kNv12 = QVIVS_COLORSPACE_NV12, kNv21 = QVIVS_COLORSPACE_NV21,
              kRgb24 = QVIVS_COLORSPACE_RGB24, kBgr24 = QVIVS_COLORSPACE_BGR24,
              kGray = QVIVS_COLORSPACE_GRAY;

// A valid record of `cs` over made-up planes starting at `base`.
qvivs_pic_img_t Pic(int cs, int w, int h, uintptr_t base) {
  const bool two = cs == kNv12 || cs == kNv21;
  // Strides count bytes, so a packed rgb24 or bgr24 row of 16 pixels gets 48, while the other
  // codes used here get one byte per pixel.
  const int stride = cs == kRgb24 || cs == kBgr24 ? 3 * w : w;
  std::vector<uintptr_t> host = {base};
  // The chroma plane starts right behind the luma plane: nv12 of 64x32 at 0x100000 puts it at
  // 0x100000 + 64 * 32 = 0x100800. No memory lies behind these addresses, so such a record may go
  // only to calls that leave the pixels alone.
  if (two) host.push_back(base + uintptr_t(stride) * uintptr_t(h));
  return Record(cs, w, h, stride, two ? stride : 0, host);
}

qvivs_pic_img_t WithChromaStride(qvivs_pic_img_t p, int32_t uv_stride) {
  p.image_info.uv_stride = uv_stride;
  return p;
}

// The record with its host plane 1 (or, with one plane, plane 0) gone and
// device planes at other addresses.
qvivs_pic_img_t DeviceOnly(qvivs_pic_img_t p) {
  // This has to be read before plane 0 is cleared below. The offset maps 0x100000 to 0x900000 and
  // 0x200000 to 0xA00000, away from the host addresses in use.
  const uintptr_t device = 0x800000 + reinterpret_cast<uintptr_t>(p.buffer_addr1.addr1);
  p.buffer_addr2.addr1 = reinterpret_cast<void*>(device);
  p.buffer_addr2.addr2 = reinterpret_cast<void*>(device + 0x10000);
  // Removes the last host plane the record has. Nv12 keeps its luma address, hence [0x100000 (nil)
  // (nil)] in the expected text, while gray loses its single plane and prints three nulls.
  if (p.buffer_addr1.addr2 != nullptr) {
    p.buffer_addr1.addr2 = nullptr;
  } else {
    p.buffer_addr1.addr1 = nullptr;
  }
  return p;
}

using Check = int (*)(const qvivs_pic_img_t*, const qvivs_image_rect_t*, const qvivs_pic_img_t*,
                      const qvivs_image_rect_t*, int);

// One row of the rule table. The three checks share one signature, so a function pointer selects
// the check and the same test body serves them all.
struct CheckCase {
  const char* name;
  Check check;
  const char* function;
  qvivs_pic_img_t src, dst;
  // When a flag is false the check receives a null pointer, meaning the whole picture, and the
  // matching sr or dr is ignored.
  bool src_rect, dst_rect;
  qvivs_image_rect_t sr, dr;
  // In the rows below -2 stands for address and picture size errors, -3 for colour spaces, and -5
  // for rectangles and chroma strides. Several rules share a code, so the message is what tells
  // them apart.
  int expected;
  std::string message;  // empty: no line
};

// GoogleTest finds this through argument-dependent lookup and prints the name for a failing row;
// without it the raw bytes of the struct would be dumped.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

const qvivs_image_rect_t kNoRect{};
// The bases lie 1 MiB apart, far more than the largest picture here needs (64x32 nv12 takes 3072
// bytes), so two pictures share a plane only where a row gives both the same base.
const uintptr_t kA = 0x100000, kB = 0x200000;

class ImageParamCheck : public ImgpreTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ImageParamCheck, FirstFailingRuleWithItsText) {
  const CheckCase& c = GetParam();
  EXPECT_EQ(c.check(&c.src, c.src_rect ? &c.sr : nullptr, &c.dst, c.dst_rect ? &c.dr : nullptr, 1),
            c.expected);
  const std::vector<Line> lines = TakeLines();
  if (c.message.empty()) {
    EXPECT_TRUE(lines.empty());
  } else {
    // This must be an ASSERT: with no line logged, reading lines[0] below would run past the end
    // of the vector.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (Line{c.function, c.message}));
  }
}

const char* kResize = "image_resize_param_check";
const char* kConvert = "image_convert_param_check";
const char* kCopy = "image_copy_param_check";

// Rectangle corners are inclusive. {0,2},{15,5} is 16 by 4 and so matches a 16x4 destination,
// while x = 16 already lies outside a picture 16 wide. {2,3},{1,5} fails because its right edge is
// left of its left edge. The row names become test names, so they must be unique and hold letters,
// digits or underscores. Null addresses are expected as (nil), the way glibc prints %p.
INSTANTIATE_TEST_SUITE_P(
    Rules, ImageParamCheck,
    ::testing::Values(
        CheckCase{"ResizePasses", &image_resize_param_check, kResize, Pic(kNv12, 64, 32, kA),
                  Pic(kNv12, 16, 8, kB), false, false, kNoRect, kNoRect, 0, ""},
        CheckCase{"ResizeAcrossColourSpaces", &image_resize_param_check, kResize,
                  Pic(kNv12, 64, 32, kA), Pic(kNv21, 16, 8, kB), false, false, kNoRect, kNoRect, -3,
                  "color space not same. src color:12 dst color:15\n"},
        CheckCase{"ResizeOntoItself", &image_resize_param_check, kResize, Pic(kGray, 16, 8, kA),
                  Pic(kGray, 16, 8, kA), false, false, kNoRect, kNoRect, -2,
                  "copy addr should be different: buffer1[0x100000 (nil) (nil) | 0x100000 (nil) "
                  "(nil)], buffer2[(nil) (nil) (nil) | (nil) (nil) (nil)]\n"},
        CheckCase{"SourceRectangleOutside", &image_resize_param_check, kResize,
                  Pic(kGray, 16, 8, kA), Pic(kGray, 16, 8, kB), true, false,
                  qvivs_image_rect_t{{0, 0}, {16, 7}}, kNoRect, -5,
                  "src rect[0,0][16,7] is out of image size[16,8]\n"},
        CheckCase{"DestinationRectangleOutside", &image_convert_param_check, kConvert,
                  Pic(kGray, 16, 8, kA), Pic(kGray, 16, 8, kB), false, true, kNoRect,
                  qvivs_image_rect_t{{2, 3}, {1, 5}}, -5,
                  "dst rect[2,3][1,5] is out of image size[16,8]\n"},
        CheckCase{"ConvertAcrossSizes", &image_convert_param_check, kConvert, Pic(kNv12, 16, 8, kA),
                  Pic(kRgb24, 16, 4, kB), false, false, kNoRect, kNoRect, -2,
                  "image size not same: src [16,8]  dst [16,4]\n"},
        CheckCase{"ConvertRectanglesMakeSizesEqual", &image_convert_param_check, kConvert,
                  Pic(kGray, 16, 8, kA), Pic(kRgb24, 16, 4, kB), true, false,
                  qvivs_image_rect_t{{0, 2}, {15, 5}}, kNoRect, 0, ""},
        CheckCase{"CopyRgbToBgrPasses", &image_copy_param_check, kCopy, Pic(kRgb24, 16, 8, kA),
                  Pic(kBgr24, 16, 8, kB), false, false, kNoRect, kNoRect, 0, ""},
        CheckCase{"CopyNv12ToNv21", &image_copy_param_check, kCopy, Pic(kNv12, 16, 8, kA),
                  Pic(kNv21, 16, 8, kB), false, false, kNoRect, kNoRect, -3,
                  "src cs:12, dst cs:15 must be the same!!!!!!!!!\n"},
        // The record check leaves nv12 and i422 chroma strides alone; rows
        // wider than their stride would run into each other and past the
        // plane.
        CheckCase{"Nv12ChromaRowsWiderThanTheirStride", &image_resize_param_check, kResize,
                  WithChromaStride(Pic(kNv12, 16, 8, kA), 14), Pic(kNv12, 16, 8, kB), false, false,
                  kNoRect, kNoRect, -5, "invalid uv_stride. src_uv_stride:14 dst_uv_stride:16\n"},
        CheckCase{"I422ChromaRowsWiderThanTheirStride", &image_copy_param_check, kCopy,
                  Record(1, 16, 8, 16, 7, {kA, kA + 0x1000, kA + 0x2000}),
                  Record(1, 16, 8, 16, 8, {kB, kB + 0x1000, kB + 0x2000}), false, false, kNoRect,
                  kNoRect, -5, "invalid uv_stride. src_uv_stride:7 dst_uv_stride:8\n"},
        // Device addresses pass the record check, but the workers use the
        // host ones.
        CheckCase{"SourceWithDevicePlanesOnly", &image_resize_param_check, kResize,
                  DeviceOnly(Pic(kNv12, 16, 8, kA)), Pic(kNv12, 16, 8, kB), false, false, kNoRect,
                  kNoRect, -2, "invalid src host buffer. color:12 buffer:[0x100000 (nil) (nil)]\n"},
        CheckCase{"DestinationWithDevicePlanesOnly", &image_convert_param_check, kConvert,
                  Pic(kNv12, 16, 8, kA), DeviceOnly(Pic(kGray, 16, 8, kB)), false, false, kNoRect,
                  kNoRect, -2, "invalid dst host buffer. color:3 buffer:[(nil) (nil) (nil)]\n"},
        // The copy check's source text lacks its closing bracket.
        CheckCase{"CopySourceRectangleOutside", &image_copy_param_check, kCopy,
                  Pic(kGray, 16, 8, kA), Pic(kGray, 16, 8, kB), true, false,
                  qvivs_image_rect_t{{-1, 0}, {3, 3}}, kNoRect, -5,
                  "src rect[-1,0][3,3] is out of image size[16,8\n"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST_F(ImgpreTest, ImageParamCheckSharedPlanesAndBothNull) {
  // Both host addresses null count as the same buffer.
  qvivs_pic_img_t a = Pic(kGray, 16, 8, kA), b = Pic(kGray, 16, 8, kB);
  a.buffer_addr1.addr1 = nullptr;
  b.buffer_addr1.addr1 = nullptr;
  // With the host planes gone, the device addresses keep the records usable for the record check.
  // They differ from each other, so they are not the shared pair.
  a.buffer_addr2.addr1 = reinterpret_cast<void*>(kA);
  b.buffer_addr2.addr1 = reinterpret_cast<void*>(kB);
  EXPECT_EQ(image_resize_param_check(&a, nullptr, &b, nullptr, 1), -2);
  TakeLines();
  // A shared device plane 1 also counts; null pairs do not.
  qvivs_pic_img_t c = Pic(kNv12, 16, 8, kA), d = Pic(kNv12, 16, 8, kB);
  // The host planes differ and device plane 0 is null in both records, which leaves this one
  // address as the match.
  c.buffer_addr2.addr2 = d.buffer_addr2.addr2 = reinterpret_cast<void*>(0x300000);
  EXPECT_EQ(image_resize_param_check(&c, nullptr, &d, nullptr, 1), -2);
  TakeLines();
  // Now the device planes 0 are still a pair of nulls, yet the call passes. That is the contrast
  // to the host pair above.
  d.buffer_addr2.addr2 = nullptr;
  EXPECT_EQ(image_resize_param_check(&c, nullptr, &d, nullptr, 1), 0);
}

// Picture 0 passes, picture 1 goes from gray to nv12, and picture 2 would fail as well, from nv12
// to gray. The single line with 3 before 12 proves that the loop ended at picture 1.
TEST_F(ImgpreTest, ImageParamCheckStopsAtTheFirstFailingPicture) {
  const qvivs_pic_img_t src[3] = {Pic(kGray, 16, 8, kA), Pic(kGray, 16, 8, kA + 0x1000),
                                  Pic(kNv12, 16, 8, kA + 0x2000)};
  const qvivs_pic_img_t dst[3] = {Pic(kGray, 8, 8, kB), Pic(kNv12, 8, 8, kB + 0x1000),
                                  Pic(kGray, 8, 8, kB + 0x2000)};
  EXPECT_EQ(image_resize_param_check(src, nullptr, dst, nullptr, 3), -3);
  EXPECT_EQ(TakeLines(), (std::vector<Line>{{kResize,
                                             "color space not same. src color:3 dst "
                                             "color:12\n"}}));
  EXPECT_EQ(image_resize_param_check(src, nullptr, dst, nullptr, 1), 0);
  // A negative count means no pictures to look at, which is a success and not an argument error.
  EXPECT_EQ(image_resize_param_check(src, nullptr, dst, nullptr, -1), 0);
}

// IMAGE_DECODE_CSC_MODE as this process was started with (own ctest entries).
TEST(ImageDecodeCscMode, FromTheEnvironment) {
  const char* text = getenv("IMAGE_DECODE_CSC_MODE");
  const std::string value = text != nullptr ? text : "";
  // The match is exact and case-sensitive: "JPEG" gives 2 and "BT601" gives 1, while an unset
  // variable or other spelling, such as "jpeg", gives 3.
  const int32_t expected = value == "JPEG" ? 2 : value == "BT601" ? 1 : 3;
  EXPECT_EQ(image_decode_csc_mode(), expected) << "'" << value << "'";
}

// The portable conversion takes the same mode: its result equals the
// explicit conversion in that mode and differs from the other modes.
TEST(ImageDecodeCscMode, PortableConversionUsesIt) {
  const int32_t mode = image_decode_csc_mode();
  // A 2 x 2 nv12 picture of a saturated colour.
  std::vector<uint8_t> nv12 = {150, 150, 150, 150, 60, 220};
  const qvivs_pic_img_t src =
      Record(kNv12, 2, 2, 2, 2, {uintptr_t(nv12.data()), uintptr_t(nv12.data() + 4)});
  // A negative argument selects the plain call, which has to find the mode by itself; 1 to 3 go
  // through the extended call. Each run gets its own zeroed output of two 6-byte rows, so results
  // cannot leak from one mode into the next.
  auto convert = [&](int32_t explicit_mode) {
    std::vector<uint8_t> rgb(12, 0);
    const qvivs_pic_img_t dst = Record(kRgb24, 2, 2, 6, 0, {uintptr_t(rgb.data())});
    if (explicit_mode < 0) {
      EXPECT_EQ(QVIVS_ImageConvert_c(&src, &dst, 1), 0);
    } else {
      qvivs_image_ext_param_t p{};
      p.csc_mode = explicit_mode;
      EXPECT_EQ(QVIVS_ImageConvertExt_c(&src, nullptr, &dst, nullptr, 1, p), 0);
    }
    return rgb;
  };
  const std::vector<uint8_t> got = convert(-1);
  // The inequalities need a colour on which the three modes disagree. Chroma near the neutral 128
  // would cancel the differing chroma weights, and two modes could then give equal bytes.
  for (int32_t m = 1; m <= 3; ++m) {
    if (m == mode)
      EXPECT_EQ(got, convert(m)) << "mode " << m;
    else
      EXPECT_NE(got, convert(m)) << "mode " << m;
  }
}

}  // namespace image_param_check_test
