// The scale-and-convert driver: parsing of a request, refusals that leave
// the destination as it was, and the copy, scale, convert and range paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "algutils/ScaleConvertKernels.h"
#include "imgpreprocess/SimdBaseResizeBilinear.h"
#include "platform_sim/sim_control.h"
#include "scale_convert_image_fixture.h"

namespace scale_convert_driver_test {

using namespace scale_convert_test;
using algutils::ColorSpaceLayout;
using algutils::ScaleConvertParam;

// Dereferences the lookup result without a check, so a code passed here must have a layout. The
// result stays a reference because the parsing tests compare its address with the layout pointers
// stored in a request.
const ColorSpaceLayout& LayoutOf(int code) { return *algutils::FindColorSpaceLayout(code); }

// Where a region of an image lies in plane i: first row, first byte,
// rows, bytes per row.
struct PlaneRegion {
  int row, byte, rows, bytes;
};
// Division comes before the multiplication by pixel size, so a byte offset falls on a whole plane
// pixel. For a YUV420 chroma plane with divisors 2 and one byte per pixel, left 10, top 0 and size
// 8 x 8 give row 0, byte 5, 4 rows and 4 bytes. Left and top should be multiples of the divisors,
// as a remainder is dropped.
PlaneRegion RegionIn(int code, int i, int left, int top, int width, int height) {
  const auto& p = LayoutOf(code).planes[i];
  return {top / p.height_divisor, left / p.width_divisor * p.bytes_per_pixel,
          height / p.height_divisor, width / p.width_divisor * p.bytes_per_pixel};
}

// Every byte of `after` outside the region equals `before`.
void ExpectOutsideUnchanged(int code, const Snapshot& before, const Snapshot& after,
                            qvop_image_t image, int left, int top, int width, int height) {
  // Guards the indexing below. An ASSERT in a helper leaves only the helper, so the calling test
  // goes on after a failure here.
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    const PlaneRegion r = RegionIn(code, static_cast<int>(i), left, top, width, height);
    // A snapshot holds a plane's rows packed together, so the width of one row in bytes is enough
    // to turn a flat index back into a row and a byte.
    const int row_bytes = View(image, static_cast<int>(i)).row_bytes;
    for (size_t k = 0; k < before[i].size(); ++k) {
      const int row = static_cast<int>(k) / row_bytes, byte = static_cast<int>(k) % row_bytes;
      // The tests are half-open: with r.byte 5 and r.bytes 4, bytes 5 to 8 are inside and byte 9
      // must be unchanged.
      const bool inside =
          row >= r.row && row < r.row + r.rows && byte >= r.byte && byte < r.byte + r.bytes;
      // Inside bytes are skipped, not judged; the calling tests compare them with an expected
      // result of their own.
      if (inside) continue;
      ASSERT_EQ(after[i][k], before[i][k]) << "plane " << i << " row " << row << " byte " << byte;
    }
  }
}

// Adds region helpers to the image fixture. They take a region in image pixels and leave the
// per-plane arithmetic to RegionIn, so the tests can treat planar, interleaved and packed codes
// alike.
class ScaleConvertTest : public ScaleConvertImageTest {
 protected:
  // Every region byte of plane i of `image`, row after row.
  static std::vector<uint8_t> RegionBytes(qvop_image_t image, int code, int i, int left, int top,
                                          int width, int height) {
    // Gathers the region into one packed buffer with no row padding. Two regions of equal size
    // then compare directly, even when their images differ in width or position.
    const PlaneRegion r = RegionIn(code, i, left, top, width, height);
    const PlaneView v = View(image, i);
    std::vector<uint8_t> bytes;
    for (int row = 0; row < r.rows; ++row)
      bytes.insert(bytes.end(), v.Row(r.row + row) + r.byte, v.Row(r.row + row) + r.byte + r.bytes);
    return bytes;
  }
  // Both corners of the returned rectangle belong to the region, so its width is lr.x + 1 - ul.x
  // and its height lr.y + 1 - ul.y.
  static qvivs_rect_t Region(qvop_image_t image) {
    qvivs_rect_t rect{};
    QVOP_Image_GetROI(image, &rect);
    return rect;
  }
  // Changes the image's size behind the interface, which refuses such sizes
  // itself; the region becomes the whole new size.
  static void Reshape(qvop_image_t image, int width, int height) {
    // The cast relies on the handle pointing at a SyncImage. Colour code and element type are
    // passed back unchanged, so the size is the one property the caller asks to change.
    auto* sync = static_cast<SyncImage*>(image);
    sync->reset_picture(width, height, sync->color_space(), sync->type());
  }
};

// ---- parsing ----------------------------------------------------------------

struct ModeCase {
  const char* scale;
  const char* csc;
  // Expected resize_mode: 0 stands for no name, "default" and "bilinear" alike, and -1 for a name
  // that was not recognised.
  int resize_code;
  // Expected csc_mode. The same number indexes the kernel slots of a table row, so 0, 1 and 2 are
  // default, from_jpeg and to_jpeg there too.
  int csc_code;
  // Is 1 for a range mode even when both images share a colour code, because the values still have
  // to be mapped.
  int need_convert;
};

TEST_F(ScaleConvertTest, ModeCodesOfTheNames) {
  const ModeCase cases[] = {
      {nullptr, nullptr, 0, 0, 0},       {"default", "default", 0, 0, 0},
      {"bilinear", nullptr, 0, 0, 0},    {"nearest", nullptr, 1, 0, 0},
      {"bicubic", nullptr, 2, 0, 0},     {"area", nullptr, 3, 0, 0},
      {nullptr, "from_jpeg", 0, 1, 1},   {"bilinear", "to_jpeg", 0, 2, 1},
      {"Bilinear", "default", -1, 0, 0},  // refused name, equal sizes: no refusal
  };
  // The region runs from column 2 to 9 and row 4 to 11, both ends included, which makes 8 x 8.
  qvop_image_t src = MakeImage(QVOP_IVS_COLORSPACE_YUV420, 16, 12, 2, 4, 9, 11);
  // Columns 10 to 17 and rows 0 to 7 are again 8 x 8. The images differ in size (16 x 12 and 20 x
  // 20), so need_scale can be 0 below only if it is worked out from the regions.
  qvop_image_t dst = MakeImage(QVOP_IVS_COLORSPACE_YUV420, 20, 20, 10, 0, 17, 7);
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::string(c.scale ? c.scale : "NULL") + "/" + (c.csc ? c.csc : "NULL"));
    ScaleConvertParam p{};
    // A refused name prints the list of supported names to standard output; the capture keeps that
    // out of the test log.
    testing::internal::CaptureStdout();
    ASSERT_EQ(algutils::ParseScaleConvertParam(src, dst, c.scale, c.csc, &p), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.resize_mode, c.resize_code);
    EXPECT_EQ(p.csc_mode, c.csc_code);
    EXPECT_EQ(p.need_convert, c.need_convert);
    EXPECT_EQ(p.need_scale, 0);
    // Compares addresses: the request must point at the shared layout entry, not at a copy of it.
    EXPECT_EQ(p.src_layout, &LayoutOf(0));
    EXPECT_EQ(p.dst_layout, &LayoutOf(0));
    EXPECT_EQ(std::vector<int>(
                  {p.src_left, p.src_top, p.src_width, p.src_height, p.src_align_w, p.src_align_h}),
              std::vector<int>({2, 4, 8, 8, 2, 2}));
    EXPECT_EQ(std::vector<int>(
                  {p.dst_left, p.dst_top, p.dst_width, p.dst_height, p.dst_align_w, p.dst_align_h}),
              std::vector<int>({10, 0, 8, 8, 2, 2}));
  }
  // Sizes that differ, codes that differ.
  qvop_image_t luma = MakeImage(QVOP_IVS_COLORSPACE_Y, 6, 4);
  // Width differs (6 against 8) while height is equal, so one differing side is enough to ask for
  // scaling. The quarter-width, half-height chroma of this code gives the alignment of 4 and 2
  // expected below.
  qvop_image_t yuv9 = MakeImage(QVOP_IVS_COLORSPACE_YUV410, 8, 4);
  ScaleConvertParam p{};
  ASSERT_EQ(algutils::ParseScaleConvertParam(luma, yuv9, nullptr, nullptr, &p), 0);
  EXPECT_EQ(p.need_scale, 1);
  EXPECT_EQ(p.need_convert, 1);
  EXPECT_EQ(p.dst_align_w, 4);
  EXPECT_EQ(p.dst_align_h, 2);
}

TEST_F(ScaleConvertTest, ARefusedNameIsReportedOnceWhileParsing) {
  qvop_image_t src = MakeImage(QVOP_IVS_COLORSPACE_Y, 8, 8);
  qvop_image_t dst = MakeImage(QVOP_IVS_COLORSPACE_Y, 8, 8);
  std::mt19937 rng(1);
  Randomize(src, rng);
  // Empties the log first, so that the count of one line below belongs to this request alone.
  TakeLines();
  // Resize names matter only when scaling: the report, then the copy.
  testing::internal::CaptureStdout();
  // The regions are equal in size, so the unknown resize name costs an error line but the call
  // still returns 0 and copies.
  EXPECT_EQ(algutils::ScaleConvert(src, dst, "cubic", nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "default\tbilinear\tnearest\tbicubic\tarea\t\n");
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Error");
  EXPECT_EQ(lines[0].function, "CheckScaleMode");
  EXPECT_EQ(lines[0].message, "resize not support cubic,only support:");
  EXPECT_EQ(Take(dst), Take(src));

  testing::internal::CaptureStdout();
  // Unlike the resize name, an unknown conversion name fails the request even though the two
  // images have the same code and size.
  EXPECT_EQ(algutils::ScaleConvert(src, dst, nullptr, "bt709"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "default\tfrom_jpeg\tto_jpeg\t\n");
  // The lines name this source.
  const auto raw = log_->Lines();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_NE(raw[0].find("common/ScaleConvert:"), std::string::npos) << raw[0];
  lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "CheckCscMode");
  EXPECT_EQ(lines[0].message, "cvt not support bt709,only support:");
}

// The limit covers the source and the destination, width and height, and 4 itself is accepted.
// Parsing answers -6 for it, which the full call turns into its general -1.
TEST_F(ScaleConvertTest, BicubicNeedsFourPixelsOnEverySide) {
  qvop_image_t src = MakeImage(QVOP_IVS_COLORSPACE_Y, 3, 8);
  qvop_image_t dst = MakeImage(QVOP_IVS_COLORSPACE_Y, 6, 8);
  ScaleConvertParam p{};
  EXPECT_EQ(algutils::ParseScaleConvertParam(src, dst, "bicubic", nullptr, &p), -6);
  // With the images swapped, the side of 3 pixels is now in the destination.
  EXPECT_EQ(algutils::ParseScaleConvertParam(dst, src, "bicubic", nullptr, &p), -6);
  EXPECT_EQ(algutils::ScaleConvert(src, dst, "bicubic", nullptr), -1);
  qvop_image_t four = MakeImage(QVOP_IVS_COLORSPACE_Y, 4, 4);
  EXPECT_EQ(algutils::ParseScaleConvertParam(four, four, "bicubic", nullptr, &p), 0);
}

// Growth on a single side is enough for a refusal: 4 x 4 into 8 x 4 and into 4 x 8 both fail.
// Shrinking one side while the other stays equal is accepted.
TEST_F(ScaleConvertTest, AreaOnlyShrinks) {
  qvop_image_t small = MakeImage(QVOP_IVS_COLORSPACE_Y, 4, 4);
  qvop_image_t wide = MakeImage(QVOP_IVS_COLORSPACE_Y, 8, 4);
  qvop_image_t tall = MakeImage(QVOP_IVS_COLORSPACE_Y, 4, 8);
  ScaleConvertParam p{};
  EXPECT_EQ(algutils::ParseScaleConvertParam(small, wide, "area", nullptr, &p), -1);
  EXPECT_EQ(algutils::ParseScaleConvertParam(small, tall, "area", nullptr, &p), -1);
  EXPECT_EQ(algutils::ParseScaleConvertParam(wide, small, "area", nullptr, &p), 0);
  EXPECT_EQ(p.resize_mode, 3);
  EXPECT_EQ(algutils::ParseScaleConvertParam(tall, small, "area", nullptr, &p), 0);
}

// ---- refusals -----------------------------------------------------------------

class ScaleConvertRefusalTest : public ScaleConvertTest {
 public:
  using ScaleConvertTest::Keep;
  using ScaleConvertTest::MakeImage;
  using ScaleConvertTest::MakeImageOver;
  using ScaleConvertTest::Reshape;
};

// Being a free function, this can call MakeImage only because the fixture above republishes it as
// public. The case lambdas need that too, since they reach the fixture through a reference to the
// base class.
std::pair<qvop_image_t, qvop_image_t> Pair(ScaleConvertRefusalTest& t, int src_code, int sw, int sh,
                                           int dst_code, int dw, int dh) {
  return {t.MakeImage(src_code, sw, sh), t.MakeImage(dst_code, dw, dh)};
}

TEST_F(ScaleConvertRefusalTest, RefusalsLeaveTheDestinationAsItWas) {
  using T = ScaleConvertRefusalTest;
  // Each case holds a label, a builder, a resize name and a conversion name. The builders run one
  // by one inside the loop, so a failure while making images is traced to its case. Nearest,
  // bicubic and area appear here with sizes that parsing accepts: 8 x 8 into 4 x 4 passes the
  // parser for area, yet the full call must still answer -1.
  const std::vector<
      std::tuple<const char*, std::function<std::pair<qvop_image_t, qvop_image_t>(T&)>, const char*,
                 const char*>>
      cases = {
          {"bicubic, a side below 4", [](T& t) { return Pair(t, 1, 3, 8, 1, 6, 8); }, "bicubic",
           nullptr},
          {"area upscaling", [](T& t) { return Pair(t, 1, 8, 8, 1, 8, 10); }, "area", nullptr},
          {"nearest scaling", [](T& t) { return Pair(t, 1, 8, 8, 1, 4, 4); }, "nearest", nullptr},
          {"bicubic scaling", [](T& t) { return Pair(t, 1, 8, 8, 1, 4, 4); }, "bicubic", nullptr},
          {"area downscaling", [](T& t) { return Pair(t, 1, 8, 8, 1, 4, 4); }, "area", nullptr},
          {"unknown name, scaling", [](T& t) { return Pair(t, 1, 8, 8, 1, 4, 4); }, "cubic",
           nullptr},
          {"YUYV source scaled", [](T& t) { return Pair(t, 111, 8, 4, 111, 4, 4); }, nullptr,
           nullptr},
          {"YUYV source scaled into YUV420", [](T& t) { return Pair(t, 111, 8, 4, 0, 4, 4); },
           nullptr, nullptr},
          {"plane count unlike the layout",
           [](T& t) {
             // Code 0 has three planes in its layout, which MakeImage would provide, so this image
             // is created directly and handed to Keep.
             qvop_image_t one = nullptr;
             EXPECT_EQ(QVOP_Image_Create(&one, 8, 8, 0, QVOP_MATRIX_8U, nullptr, 1, 0), 0);
             t.Keep(one);
             return std::make_pair(one, t.MakeImage(0, 8, 8));
           },
           nullptr, nullptr},
          {"RGB to GBRP: no row", [](T& t) { return Pair(t, 4, 4, 4, 116, 4, 4); }, nullptr,
           nullptr},
          {"RGB to YUV420 from_jpeg: empty slot", [](T& t) { return Pair(t, 4, 4, 4, 0, 4, 4); },
           nullptr, "from_jpeg"},
          {"RGB to RGB to_jpeg: no range for RGB", [](T& t) { return Pair(t, 4, 4, 4, 4, 4, 4); },
           nullptr, "to_jpeg"},
          {"unknown csc name", [](T& t) { return Pair(t, 1, 8, 8, 1, 8, 8); }, nullptr, "bt709"},
          {"RGB555 source answers no layout", [](T& t) { return Pair(t, 107, 4, 4, 102, 4, 4); },
           nullptr, nullptr},
          {"code 108 answers no layout", [](T& t) { return Pair(t, 108, 4, 4, 108, 4, 4); },
           nullptr, nullptr},
          {"YUV9 answers no layout", [](T& t) { return Pair(t, 118, 8, 8, 0, 8, 8); }, nullptr,
           nullptr},
          {"YUV420 region of odd width",
           [](T& t) {
             // The image is made at a width its code allows and narrowed afterwards, because
             // creation at 7 would be refused before the driver saw it.
             auto p = Pair(t, 0, 8, 4, 0, 8, 4);
             t.Reshape(p.first, 7, 4);
             return p;
           },
           nullptr, nullptr},
          {"YUYV source of odd width",
           [](T& t) {
             auto p = Pair(t, 111, 8, 2, 111, 8, 2);
             t.Reshape(p.first, 7, 2);
             return p;
           },
           nullptr, nullptr},
          {"YUYV destination of odd width",
           [](T& t) {
             // Both images shrink to 7 so that their sizes stay equal. No scaling is asked for,
             // which leaves the odd width of the YUYV side as the ground for refusal.
             auto p = Pair(t, 1, 8, 2, 111, 8, 2);
             t.Reshape(p.first, 7, 2);
             t.Reshape(p.second, 7, 2);
             return p;
           },
           nullptr, nullptr},
          // A scaled plane with a side below 2 would be left unwritten.
          {"scaled YUV420 chroma of one pixel", [](T& t) { return Pair(t, 0, 2, 2, 0, 4, 4); },
           nullptr, nullptr},
          {"scaled luma one pixel wide", [](T& t) { return Pair(t, 1, 1, 4, 1, 4, 4); }, nullptr,
           nullptr},
          {"scaled into YUV420 chroma of one pixel", [](T& t) { return Pair(t, 1, 4, 4, 0, 2, 2); },
           nullptr, "from_jpeg"},
          // Only the temporary (YUV410 at 4 x 4: chroma one pixel wide).
          {"scaled through a temporary with one-pixel chroma",
           [](T& t) { return Pair(t, 119, 16, 8, 0, 4, 4); }, nullptr, nullptr},
          {"YUV422 region two pixels wide, scaled",
           [](T& t) { return Pair(t, 113, 2, 4, 113, 8, 8); }, nullptr, nullptr},
          // Planes handed to an image without a layout are not checked by
          // the image; they must still hold the region.
          {"GBRP planes smaller than the image",
           [](T& t) {
             // Three planes of 4 x 4 back an image that claims 8 x 8, so a copy of the whole
             // region would run past each plane.
             return std::make_pair(t.MakeImageOver(116, 8, 8, {{4, 4, 1}, {4, 4, 1}, {4, 4, 1}}),
                                   t.MakeImage(116, 8, 8));
           },
           nullptr, nullptr},
          {"GBRP planes of two-byte pixels",
           [](T& t) {
             // Here the destination is at odds with its layout: rows of 4 pixels take 8 bytes
             // instead of 4.
             return std::make_pair(t.MakeImage(116, 4, 4),
                                   t.MakeImageOver(116, 4, 4, {{4, 4, 2}, {4, 4, 2}, {4, 4, 2}}));
           },
           nullptr, nullptr},
      };
  std::mt19937 rng(63);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::get<0>(c));
    const auto images = std::get<1>(c)(*this);
    ASSERT_NE(images.first, nullptr);
    ASSERT_NE(images.second, nullptr);
    Randomize(images.first, rng);
    // Random destination bytes make an unwanted write show up; a constant fill could match what
    // was written by chance.
    Randomize(images.second, rng);
    // Has to come after Randomize, as it is the state the refused call must leave behind.
    const Snapshot before = Take(images.second);
    testing::internal::CaptureStdout();
    EXPECT_EQ(algutils::ScaleConvert(images.first, images.second, std::get<2>(c), std::get<3>(c)),
              -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Take(images.second), before);
    // Drops the lines this refusal logged so they do not pile up across the cases.
    TakeLines();
  }
}

TEST_F(ScaleConvertTest, SixteenBitPixelsAreNeverInterpolatedApart) {
  // Images of these codes answer no layout; the run step is reached with
  // a filled request.
  for (int code : {QVOP_IVS_COLORSPACE_RGB555, 108}) {
    SCOPED_TRACE(code);
    qvop_image_t src = MakeImage(code, 8, 8);
    qvop_image_t dst = MakeImage(code, 4, 4);
    std::mt19937 rng(code);
    Randomize(src, rng);
    Randomize(dst, rng);
    const Snapshot before = Take(dst);
    // Value initialisation zeroes the rest: offsets of 0, no conversion, and mode 0 for both
    // resize and range.
    ScaleConvertParam p{};
    p.src_layout = p.dst_layout = &LayoutOf(code);
    p.src_width = p.src_height = 8;
    p.dst_width = p.dst_height = 4;
    p.src_align_w = p.src_align_h = p.dst_align_w = p.dst_align_h = 1;
    // Parsing would derive this flag from the sizes; a request filled by hand has to keep the two
    // in step.
    p.need_scale = 1;
    EXPECT_EQ(algutils::RunScaleConvert(src, dst, p), -1);
    EXPECT_EQ(Take(dst), before);
    // Unscaled, the copy runs.
    p.src_width = p.src_height = 4;
    // The source region has shrunk to its top left 4 x 4, equal to the destination, so the flag
    // must be cleared with it.
    p.need_scale = 0;
    EXPECT_EQ(algutils::RunScaleConvert(src, dst, p), 0);
    EXPECT_EQ(Take(dst)[0], RegionBytes(src, code, 0, 0, 0, 4, 4));
  }
}

TEST_F(ScaleConvertTest, AlignmentOfBothSidesWithItsWarning) {
  qvop_image_t src = MakeImage(QVOP_IVS_COLORSPACE_YUV410, 640, 480);
  std::mt19937 rng(102);
  Randomize(src, rng);
  // 102 x 76 suits YUV420 itself, whose steps are 2 and 2. It fails because the destination size
  // must also fit the source layout: YUV410 needs a width divisible by 4, and 102 leaves 2. The
  // picture is scaled in the source code first, so that layout has to exist at the destination
  // size.
  qvop_image_t odd = MakeImage(QVOP_IVS_COLORSPACE_YUV420, 102, 76);
  Randomize(odd, rng);
  const Snapshot before = Take(odd);
  TakeLines();
  EXPECT_EQ(algutils::ScaleConvert(src, odd, nullptr, nullptr), -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].function, "ScaleConvert");
  EXPECT_EQ(lines[0].message, "check alignment!\n");
  EXPECT_EQ(Take(odd), before);
  // Silent at the error level, refused all the same.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_ERROR);
  EXPECT_EQ(algutils::ScaleConvert(src, odd, nullptr, nullptr), -1);
  EXPECT_TRUE(TakeLines().empty());

  // 100 is divisible by 4 and 76 by 2, so both layouts fit and the same source is accepted.
  qvop_image_t fits = MakeImage(QVOP_IVS_COLORSPACE_YUV420, 100, 76);
  EXPECT_EQ(algutils::ScaleConvert(src, fits, nullptr, nullptr), 0);
  EXPECT_TRUE(TakeLines().empty());
}

// ---- paths --------------------------------------------------------------------

struct CopyCase {
  int code;
  // Image size, then the region's first and last column and row, both included. The first copy
  // case has a 16 x 12 source with columns 2 to 11 and rows 4 to 9, a region of 10 x 6.
  int sw, sh, sx0, sy0, sx1, sy1;
  int dw, dh, dx0, dy0, dx1, dy1;
};

TEST_F(ScaleConvertTest, CopyRegionIntoRegionPlaneByPlane) {
  // In each row the two regions have equal size while images and offsets differ, so the request is
  // a pure copy. Offsets and sizes respect the code's chroma steps, for example multiples of 4
  // across for code 119.
  const CopyCase cases[] = {
      {0, 16, 12, 2, 4, 11, 9, 20, 10, 6, 2, 15, 7}, {1, 9, 7, 1, 2, 6, 5, 12, 8, 3, 1, 8, 4},
      {2, 16, 8, 4, 2, 9, 5, 8, 8, 0, 2, 5, 5},      {3, 8, 8, 0, 0, 7, 7, 10, 10, 2, 2, 9, 9},
      {4, 7, 5, 1, 1, 5, 3, 9, 4, 4, 0, 8, 2},       {5, 6, 6, 1, 1, 4, 4, 4, 4, 0, 0, 3, 3},
      {6, 5, 5, 0, 1, 2, 3, 3, 3, 0, 0, 2, 2},       {7, 5, 5, 2, 2, 4, 4, 3, 3, 0, 0, 2, 2},
      {101, 6, 3, 1, 0, 4, 2, 4, 4, 0, 1, 3, 3},     {102, 6, 3, 1, 0, 4, 2, 4, 4, 0, 1, 3, 3},
      {103, 6, 3, 1, 0, 4, 2, 4, 4, 0, 1, 3, 3},     {104, 6, 3, 1, 0, 4, 2, 4, 4, 0, 1, 3, 3},
      {111, 8, 3, 2, 1, 5, 2, 6, 2, 2, 0, 5, 1},     {112, 5, 5, 1, 1, 3, 3, 3, 3, 0, 0, 2, 2},
      {113, 8, 3, 2, 0, 5, 2, 6, 4, 2, 1, 5, 3},     {114, 3, 8, 0, 2, 1, 5, 4, 6, 1, 2, 2, 5},
      {115, 12, 3, 4, 1, 11, 2, 8, 2, 0, 0, 7, 1},   {116, 5, 5, 1, 1, 3, 3, 3, 3, 0, 0, 2, 2},
      {117, 5, 5, 1, 1, 3, 3, 3, 3, 0, 0, 2, 2},     {119, 12, 6, 4, 2, 11, 5, 16, 8, 4, 4, 11, 7},
  };
  std::mt19937 rng(7);
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.code);
    qvop_image_t src = MakeImage(c.code, c.sw, c.sh, c.sx0, c.sy0, c.sx1, c.sy1);
    qvop_image_t dst = MakeImage(c.code, c.dw, c.dh, c.dx0, c.dy0, c.dx1, c.dy1);
    Randomize(src, rng);
    // The destination starts as noise so that skipped bytes inside the region, and stray writes
    // outside it, are both noticed.
    Randomize(dst, rng);
    const Snapshot before = Take(dst);
    ASSERT_EQ(algutils::ScaleConvert(src, dst, nullptr, "default"), 0);
    // Size from the source corners; it serves for the destination as well because the regions
    // match.
    const int w = c.sx1 + 1 - c.sx0, h = c.sy1 + 1 - c.sy0;
    for (int i = 0; i < Planes(src); ++i)
      EXPECT_EQ(RegionBytes(dst, c.code, i, c.dx0, c.dy0, w, h),
                RegionBytes(src, c.code, i, c.sx0, c.sy0, w, h))
          << "plane " << i;
    ExpectOutsideUnchanged(c.code, before, Take(dst), dst, c.dx0, c.dy0, w, h);
  }
}

// Plane i of the region resized by the bilinear plane resize on its own.
std::vector<uint8_t> ResizedPlane(qvop_image_t src, int code, int i, int sx, int sy, int sw, int sh,
                                  int dw, int dh) {
  const auto& p = LayoutOf(code).planes[i];
  const PlaneView v = View(src, i);
  // Output size in plane pixels. A 16 x 8 destination in code 119 has a chroma plane of 4 x 4.
  const int out_w = dw / p.width_divisor, out_h = dh / p.height_divisor;
  std::vector<uint8_t> out(static_cast<size_t>(out_w) * out_h * p.bytes_per_pixel);
  // Start, size and step are all worked out per plane. For code 119 with a 24 x 14 region at (4,
  // 2), chroma is read from row 1, byte 1, as 6 x 7 pixels. The output is packed, so its step is
  // just the width in bytes.
  ResizeBilinear(v.Row(sy / p.height_divisor) + sx / p.width_divisor * p.bytes_per_pixel,
                 sw / p.width_divisor, sh / p.height_divisor, v.step, out.data(), out_w, out_h,
                 out_w * p.bytes_per_pixel, p.bytes_per_pixel);
  return out;
}

TEST_F(ScaleConvertTest, ScaleOnlyResizesEveryPlaneWithItsDivisorsAndPixelSize) {
  // Source and destination regions differ in size here. The RGB case grows from 28 x 18 to 45 x
  // 33; the others shrink.
  const CopyCase cases[] = {
      {2, 64, 48, 2, 2, 41, 31, 40, 30, 4, 2, 35, 25},    // interleaved chroma: 2 channels
      {113, 40, 20, 4, 2, 35, 17, 24, 24, 2, 0, 19, 23},  // half-width chroma
      {4, 30, 20, 1, 1, 28, 18, 50, 40, 3, 3, 47, 35},    // 3 channels, upscaling
      {117, 12, 10, 0, 0, 11, 9, 7, 5, 0, 0, 6, 4},       // four planes
      {119, 32, 16, 4, 2, 27, 15, 16, 8, 0, 0, 15, 7},    // quarter-width chroma
  };
  std::mt19937 rng(8);
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.code);
    qvop_image_t src = MakeImage(c.code, c.sw, c.sh, c.sx0, c.sy0, c.sx1, c.sy1);
    qvop_image_t dst = MakeImage(c.code, c.dw, c.dh, c.dx0, c.dy0, c.dx1, c.dy1);
    Randomize(src, rng);
    Randomize(dst, rng);
    const Snapshot before = Take(dst);
    // The result must equal the plain resize byte for byte, so the driver has to pass it the same
    // region start, sizes, step and channel count for each plane.
    ASSERT_EQ(algutils::ScaleConvert(src, dst, "bilinear", nullptr), 0);
    const int sw = c.sx1 + 1 - c.sx0, sh = c.sy1 + 1 - c.sy0;
    const int dw = c.dx1 + 1 - c.dx0, dh = c.dy1 + 1 - c.dy0;
    for (int i = 0; i < Planes(src); ++i)
      EXPECT_EQ(RegionBytes(dst, c.code, i, c.dx0, c.dy0, dw, dh),
                ResizedPlane(src, c.code, i, c.sx0, c.sy0, sw, sh, dw, dh))
          << "plane " << i;
    ExpectOutsideUnchanged(c.code, before, Take(dst), dst, c.dx0, c.dy0, dw, dh);
  }
}

TEST_F(ScaleConvertTest, ScaleThenConvertLumaIntoYuv420FromJpeg) {
  qvop_image_t src = MakeImage(QVOP_IVS_COLORSPACE_Y, 640, 480);
  qvop_image_t dst = MakeImage(QVOP_IVS_COLORSPACE_YUV420, 320, 240);
  std::mt19937 rng(9);
  Randomize(src, rng);
  ASSERT_EQ(algutils::ScaleConvert(src, dst, nullptr, "from_jpeg"), 0);
  // Scaling comes before the range mapping. Swapping the two would round at a different point and
  // could change bytes.
  std::vector<uint8_t> luma = ResizedPlane(src, 1, 0, 0, 0, 640, 480, 320, 240);
  // Maps 0..255 onto 16..235 in 14-bit fixed point: 0 gives 270336 >> 14 = 16, and 255 gives
  // 3858441 >> 14 = 235. The constant includes half a unit for rounding.
  for (uint8_t& y : luma) y = static_cast<uint8_t>((y * 14071 + 270336) >> 14);
  const Snapshot got = Take(dst);
  EXPECT_EQ(got[0], luma);
  // A luma source has no colour, so both chroma planes, half the size each way, are filled with
  // the neutral value 128.
  EXPECT_EQ(got[1], std::vector<uint8_t>(160 * 120, 128));
  EXPECT_EQ(got[2], std::vector<uint8_t>(160 * 120, 128));
}

struct BandCase {
  int src_code, dst_code;
  algutils::ScaleConvertRowFunc kernel;
  // Image size and region origin. The region's extent is kept once, in width and height, since a
  // kernel converts without scaling.
  int sw, sh, sx0, sy0;
  int dw, dh, dx0, dy0;
  int width, height;
};

// The driver's band walk rebuilt by hand: the kernel called on each band
// of a copy of the destination, with pointers worked out here.
Snapshot KernelByBands(const BandCase& c, qvop_image_t src, const Snapshot& dst_before,
                       qvop_image_t dst) {
  // Starting from the old destination bytes means the result can be compared as a whole image,
  // region and surroundings together.
  Snapshot expected = dst_before;
  const ColorSpaceLayout& sl = LayoutOf(c.src_code);
  const ColorSpaceLayout& dl = LayoutOf(c.dst_code);
  // The taller of the two alignments, so that one band holds whole chroma rows on both sides.
  // YUV411 into YUV420SP takes 2 rows per band although YUV411 alone would need 1. The region
  // height has to be a multiple of it.
  const int band = std::max(algutils::VerticalAlignment(sl), algutils::VerticalAlignment(dl));
  for (int y = 0; y < c.height; y += band) {
    // Kernels take four plane slots whatever the code; slots beyond the layout's planes stay null
    // with step 0.
    const uint8_t* s[4] = {};
    int32_t ss[4] = {};
    uint8_t* d[4] = {};
    int32_t ds[4] = {};
    for (int i = 0; i < sl.plane_count; ++i) {
      const auto& p = sl.planes[i];
      const PlaneView v = View(src, i);
      // The region's top is added before dividing. With a top of 4, the band at y = 2 starts in
      // chroma row 3 when the divisor is 2.
      s[i] = v.Row((c.sy0 + y) / p.height_divisor) + c.sx0 / p.width_divisor * p.bytes_per_pixel;
      // The source is read from live image memory, so its real row step is needed, unlike the
      // packed row width used for the expected copy below.
      ss[i] = v.step;
    }
    for (int i = 0; i < dl.plane_count; ++i) {
      const auto& p = dl.planes[i];
      const int row_bytes = View(dst, i).row_bytes;
      d[i] = expected[i].data() + (c.dy0 + y) / p.height_divisor * row_bytes +
             c.dx0 / p.width_divisor * p.bytes_per_pixel;
      ds[i] = row_bytes;
    }
    // No height is passed: one call converts one band, and the loop supplies the next pointers.
    c.kernel(s, ss, d, ds, c.width);
  }
  return expected;
}

TEST_F(ScaleConvertTest, ConvertOnlyWalksEveryPlaneBandByBand) {
  // Region origins are mostly away from zero and the two images differ in size, so mixing up the
  // source and destination offsets or steps would show.
  const BandCase cases[] = {
      {115, 2, algutils::Cvt_YUV411_to_YUV420SP_default, 16, 8, 4, 1, 12, 10, 4, 2, 8, 6},
      {0, 3, algutils::Cvt_YUV420_to_YUV420SP_VU_default, 12, 12, 2, 2, 10, 10, 0, 4, 8, 6},
      {119, 0, algutils::Cvt_YUV410_to_YUV420_default, 16, 10, 4, 2, 12, 12, 2, 4, 8, 8},
      {112, 2, algutils::Cvt_YUV444_to_YUV420SP_default, 9, 9, 1, 3, 8, 8, 2, 2, 6, 4},
      {113, 3, algutils::Cvt_YUV422_to_YUV420SP_VU_default, 10, 7, 2, 1, 6, 6, 0, 0, 6, 6},
      {114, 0, algutils::Cvt_YUV440_to_YUV420_default, 7, 10, 3, 2, 6, 8, 2, 0, 4, 8},
      {1, 0, algutils::Cvt_Y_to_YUV420_default, 9, 9, 1, 1, 8, 8, 2, 2, 6, 6},
      {1, 2, algutils::Cvt_Y_to_YUV420SP_default, 9, 9, 1, 1, 8, 8, 2, 2, 6, 6},
  };
  std::mt19937 rng(10);
  for (const BandCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.src_code) + " to " + std::to_string(c.dst_code));
    qvop_image_t src =
        MakeImage(c.src_code, c.sw, c.sh, c.sx0, c.sy0, c.sx0 + c.width - 1, c.sy0 + c.height - 1);
    qvop_image_t dst =
        MakeImage(c.dst_code, c.dw, c.dh, c.dx0, c.dy0, c.dx0 + c.width - 1, c.dy0 + c.height - 1);
    Randomize(src, rng);
    Randomize(dst, rng);
    const Snapshot before = Take(dst);
    ASSERT_EQ(algutils::ScaleConvert(src, dst, nullptr, nullptr), 0);
    // Compares entire planes, which also covers the bytes around the region.
    EXPECT_EQ(Take(dst), KernelByBands(c, src, before, dst));
  }
}

TEST_F(ScaleConvertTest, LumaIntoEitherSemiPlanarOrderIsTheSame) {
  qvop_image_t src = MakeImage(QVOP_IVS_COLORSPACE_Y, 10, 6);
  std::mt19937 rng(11);
  Randomize(src, rng);
  // Since chroma is 128 throughout, swapping U and V changes nothing, and no range mode moves it:
  // the neutral value stays neutral.
  for (const char* csc : {"default", "from_jpeg", "to_jpeg"}) {
    qvop_image_t uv = MakeImage(QVOP_IVS_COLORSPACE_YUV420SP, 10, 6);
    qvop_image_t vu = MakeImage(QVOP_IVS_COLORSPACE_YUV420SP_VU, 10, 6);
    ASSERT_EQ(algutils::ScaleConvert(src, uv, nullptr, csc), 0);
    ASSERT_EQ(algutils::ScaleConvert(src, vu, nullptr, csc), 0);
    EXPECT_EQ(Take(uv), Take(vu)) << csc;
    // 10 x 6 luma has 5 x 3 chroma pairs of two bytes, which makes 3 rows of 10 bytes.
    EXPECT_EQ(Take(uv)[1], std::vector<uint8_t>(10 * 3, 128)) << csc;
  }
}

// ---- range conversion within one code ---------------------------------------

int LumaFromJpeg(int y) { return (y * 14071 + 270336) >> 14; }
// Inverse direction, 16..235 onto 0..255: 16 gives 8192 >> 14 = 0 and 235 gives 4186055 >> 14 =
// 255. The two limits are needed because 236 would already give 256, which does not fit a byte,
// and values below 16 turn negative.
int LumaToJpeg(int y) { return y > 235 ? 255 : y < 16 ? 0 : (y * 19077 - 297040) >> 14; }
// Chroma goes to 16..240 rather than 235, with 11-bit fixed point: 0 gives 16, 128 stays 128 and
// 255 gives 240.
int ChromaFromJpeg(int c) { return (c * 1799 + 33792) >> 11; }
// Stretches 16..240 back to 0..255 and keeps 128 in place: (128 * 4663 - 72560) >> 12 = 128.
// Without the upper limit, 241 would come out as 256.
int ChromaToJpeg(int c) { return c > 240 ? 255 : c < 16 ? 0 : (c * 4663 - 72560) >> 12; }

TEST_F(ScaleConvertTest, RangeWithinOneCode) {
  struct RangeCase {
    int code;
    const char* csc;
    int (*luma)(int);
    // May be null for a luma-only code, because the check loop calls it from plane 1 on.
    int (*chroma)(int);
    int sw, sh, dw, dh;  // region sizes; equal: no scaling
  } cases[] = {
      {QVOP_IVS_COLORSPACE_Y, "from_jpeg", LumaFromJpeg, nullptr, 9, 5, 9, 5},
      {QVOP_IVS_COLORSPACE_YUV420SP, "to_jpeg", LumaToJpeg, ChromaToJpeg, 8, 6, 8, 6},
      {QVOP_IVS_COLORSPACE_YUV420SP_VU, "from_jpeg", LumaFromJpeg, ChromaFromJpeg, 8, 6, 8, 6},
      {QVOP_IVS_COLORSPACE_YUV420, "to_jpeg", LumaToJpeg, ChromaToJpeg, 8, 6, 8, 6},
      {QVOP_IVS_COLORSPACE_YUV444, "from_jpeg", LumaFromJpeg, ChromaFromJpeg, 5, 3, 5, 3},
      {QVOP_IVS_COLORSPACE_YUV411, "to_jpeg", LumaToJpeg, ChromaToJpeg, 8, 3, 8, 3},
      {QVOP_IVS_COLORSPACE_YUV410, "from_jpeg", LumaFromJpeg, ChromaFromJpeg, 8, 4, 8, 4},
      // Scaled first into the temporary, then mapped.
      {QVOP_IVS_COLORSPACE_YUV422, "from_jpeg", LumaFromJpeg, ChromaFromJpeg, 16, 8, 8, 6},
      {QVOP_IVS_COLORSPACE_YUV440, "to_jpeg", LumaToJpeg, ChromaToJpeg, 6, 8, 10, 4},
  };
  std::mt19937 rng(12);
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.csc);
    // Regions inside larger images, so the row steps are not the widths.
    qvop_image_t src = MakeImage(c.code, c.sw + 4, c.sh + 2, 4, 2, c.sw + 3, c.sh + 1);
    // The region sits at column 0, row 4, leaving 8 unused columns on the right and 4 rows above
    // it. The source region starts at (4, 2) instead, so the offsets cannot be confused unnoticed.
    qvop_image_t dst = MakeImage(c.code, c.dw + 8, c.dh + 4, 0, 4, c.dw - 1, c.dh + 3);
    Randomize(src, rng);
    Randomize(dst, rng);
    const Snapshot before = Take(dst);
    ASSERT_EQ(algutils::ScaleConvert(src, dst, nullptr, c.csc), 0);
    for (int i = 0; i < Planes(src); ++i) {
      // The expected bytes before mapping: the source region itself when the sizes agree,
      // otherwise the same region resized plane by plane.
      std::vector<uint8_t> want = c.sw == c.dw && c.sh == c.dh
                                      ? RegionBytes(src, c.code, i, 4, 2, c.sw, c.sh)
                                      : ResizedPlane(src, c.code, i, 4, 2, c.sw, c.sh, c.dw, c.dh);
      // Plane 0 takes the luma curve and the rest the chroma curve. For interleaved chroma this is
      // still right, as U and V share one curve and can be mapped byte by byte.
      for (uint8_t& b : want) b = static_cast<uint8_t>(i == 0 ? c.luma(b) : c.chroma(b));
      EXPECT_EQ(RegionBytes(dst, c.code, i, 0, 4, c.dw, c.dh), want) << "plane " << i;
    }
    ExpectOutsideUnchanged(c.code, before, Take(dst), dst, 0, 4, c.dw, c.dh);
  }
}

TEST_F(ScaleConvertTest, RangeCodeOutsideTheModesIsRefusedBeforeWriting) {
  // A filled request may carry any code; the range rows exist for 0..2 only.
  for (int csc : {-1, algutils::kCscModeCount}) {
    for (int scaled : {0, 1}) {
      SCOPED_TRACE(std::to_string(csc) + (scaled ? " scaled" : " unscaled"));
      qvop_image_t src = MakeImage(QVOP_IVS_COLORSPACE_YUV420, 16, 8);
      qvop_image_t dst = MakeImage(QVOP_IVS_COLORSPACE_YUV420, 16, 8);
      std::mt19937 rng(40 + scaled);
      Randomize(src, rng);
      Randomize(dst, rng);
      const Snapshot before = Take(dst);
      ScaleConvertParam p{};
      // Equal codes would normally need no conversion; "from_jpeg" makes the parser set
      // need_convert, and the mode is replaced afterwards.
      ASSERT_EQ(algutils::ParseScaleConvertParam(src, dst, nullptr, "from_jpeg", &p), 0);
      p.csc_mode = csc;
      if (scaled) {
        // Halving the source width from 16 to 8 sends the request through the scaling path, where
        // the refusal must still come before the destination is written.
        p.src_width = 8;
        p.need_scale = 1;
      }
      TakeLines();
      EXPECT_EQ(algutils::RunScaleConvert(src, dst, p), -1);
      const auto lines = TakeLines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].message, "ConvertYuvRange failed!\n");
      EXPECT_EQ(Take(dst), before);
    }
  }
}

// ---- RGB-family requests ---------------------------------------------------------

TEST_F(ScaleConvertTest, RepackingHasNoRangeModes) {
  // Pairs of source and destination codes, each with four-channel pixels on one side and
  // three-channel pixels on the other.
  const int pairs[][2] = {{4, 102}, {4, 104}, {4, 101}, {4, 103}, {6, 102}, {6, 104},
                          {6, 101}, {6, 103}, {101, 4}, {101, 6}, {103, 4}, {103, 6},
                          {102, 4}, {102, 6}, {104, 4}, {104, 6}};
  std::mt19937 rng(62);
  for (const auto& pair : pairs) {
    qvop_image_t src = MakeImage(pair[0], 6, 4);
    qvop_image_t dst = MakeImage(pair[1], 6, 4);
    Randomize(src, rng);
    Randomize(dst, rng);
    const Snapshot before = Take(dst);
    // These pairs have a kernel in the default slot alone, so both range names must fail. The
    // default call afterwards shows that the pair itself is supported.
    for (const char* csc : {"from_jpeg", "to_jpeg"})
      EXPECT_EQ(algutils::ScaleConvert(src, dst, nullptr, csc), -1) << pair[0] << " " << csc;
    EXPECT_EQ(Take(dst), before);
    EXPECT_EQ(algutils::ScaleConvert(src, dst, nullptr, "default"), 0) << pair[0];
  }
}

TEST_F(ScaleConvertTest, Rgb555IsConvertedBeforeItIsScaled) {
  // RGB555 images answer no layout, so the run step gets a filled request.
  qvop_image_t src = MakeImage(QVOP_IVS_COLORSPACE_RGB555, 64, 48);
  // Columns 4 to 131 and rows 2 to 97 make a region of 128 x 96, twice the source each way.
  qvop_image_t dst = MakeImage(QVOP_IVS_COLORSPACE_RGBA, 136, 100, 4, 2, 131, 97);
  std::mt19937 rng(80);
  Randomize(src, rng);
  Randomize(dst, rng);
  const Snapshot before = Take(dst);
  ScaleConvertParam p{};
  p.src_layout = &LayoutOf(QVOP_IVS_COLORSPACE_RGB555);
  p.dst_layout = &LayoutOf(QVOP_IVS_COLORSPACE_RGBA);
  p.src_width = 64, p.src_height = 48;
  p.dst_left = 4, p.dst_top = 2, p.dst_width = 128, p.dst_height = 96;
  p.src_align_w = p.src_align_h = p.dst_align_w = p.dst_align_h = 1;
  // Both flags are set. Most requests scale first, but RGB555 bytes cannot be interpolated, so
  // here the conversion to RGBA happens at 64 x 48 and scaling follows.
  p.need_scale = p.need_convert = 1;
  ASSERT_EQ(algutils::RunScaleConvert(src, dst, p), 0);
  // The kernel row by row at the source size, then four-channel scaling.
  const PlaneView in = View(src, 0);
  std::vector<uint8_t> converted(64 * 4 * 48);
  for (int row = 0; row < 48; ++row) {
    const uint8_t* s[4] = {in.Row(row)};
    uint8_t* d[4] = {converted.data() + row * 256};
    // Zero steps are enough because each call handles a single row and never has to move to
    // another.
    const int32_t steps[4] = {};
    algutils::Cvt_RGB555_to_RGBA_default(s, steps, d, steps, 64);
  }
  std::vector<uint8_t> want(128 * 4 * 96);
  // RGBA rows take 64 * 4 = 256 bytes before scaling and 128 * 4 = 512 after it.
  ResizeBilinear(converted.data(), 64, 48, 256, want.data(), 128, 96, 512, 4);
  EXPECT_EQ(RegionBytes(dst, QVOP_IVS_COLORSPACE_RGBA, 0, 4, 2, 128, 96), want);
  ExpectOutsideUnchanged(QVOP_IVS_COLORSPACE_RGBA, before, Take(dst), dst, 4, 2, 128, 96);
}

TEST_F(ScaleConvertTest, RgbScaledIntoYuv420SpIsScaledFirst) {
  qvop_image_t src = MakeImage(QVOP_IVS_COLORSPACE_RGB, 1280, 720);
  qvop_image_t dst = MakeImage(QVOP_IVS_COLORSPACE_YUV420SP, 640, 360);
  std::mt19937 rng(40);
  Randomize(src, rng);
  ASSERT_EQ(algutils::ScaleConvert(src, dst, nullptr, nullptr), 0);
  // The temporary stays in RGB at the destination size, 640 x 360, with rows of 640 * 3 = 1920
  // bytes.
  std::vector<uint8_t> scaled =
      ResizedPlane(src, QVOP_IVS_COLORSPACE_RGB, 0, 0, 0, 1280, 720, 640, 360);
  std::vector<uint8_t> luma(640 * 360), chroma(640 * 180);
  // Two luma rows share one chroma row, so each call covers two rows and the chroma pointer moves
  // by y / 2 rows. A chroma row holds 320 pairs, again 640 bytes.
  for (int y = 0; y < 360; y += 2) {
    const uint8_t* s[4] = {scaled.data() + y * 1920};
    const int32_t s_step[4] = {1920};
    uint8_t* d[4] = {luma.data() + y * 640, chroma.data() + y / 2 * 640};
    const int32_t d_step[4] = {640, 640};
    algutils::Cvt_RGB_to_YUV420SP_default(s, s_step, d, d_step, 640);
  }
  const Snapshot got = Take(dst);
  EXPECT_EQ(got[0], luma);
  EXPECT_EQ(got[1], chroma);
}

TEST_F(ScaleConvertTest, ArgbIntoVuRegionOfEqualSize) {
  // An odd origin (3, 1) is fine on this side, since ARGB pixels share no chroma; the size, 12 x
  // 8, still has to suit the YUV420 destination.
  qvop_image_t src = MakeImage(QVOP_IVS_COLORSPACE_ARGB, 20, 9, 3, 1, 14, 8);
  qvop_image_t dst = MakeImage(QVOP_IVS_COLORSPACE_YUV420SP_VU, 16, 12, 2, 4, 13, 11);
  std::mt19937 rng(49);
  Randomize(src, rng);
  Randomize(dst, rng);
  const Snapshot before = Take(dst);
  ASSERT_EQ(algutils::ScaleConvert(src, dst, nullptr, "to_jpeg"), 0);
  BandCase c{101, 3, algutils::Cvt_ARGB_to_YUV420SP_VU_to_jpeg, 20, 9, 3, 1, 16, 12, 2, 4, 12, 8};
  EXPECT_EQ(Take(dst), KernelByBands(c, src, before, dst));
  // Not covered by the comparison above: the expected image comes from the same kernel, so a write
  // outside the region would appear in both and go unnoticed there.
  ExpectOutsideUnchanged(3, before, Take(dst), dst, 2, 4, 12, 8);
}

// ---- every filled slot of the kernel table ------------------------------------

const char* const kSlotNames[] = {"default", "from_jpeg", "to_jpeg"};

// Codes whose images answer no layout: reached through the run step.
bool AnswersNoLayout(int code) {
  // The full call refuses these codes while parsing, so their kernels can be tested only with a
  // request filled by hand.
  return code == QVOP_IVS_COLORSPACE_RGB555 || code == QVOP_IVS_COLORSPACE_YUV9;
}

TEST_F(ScaleConvertTest, EveryFilledSlotIsReachedWithTheSmallestImage) {
  std::mt19937 rng(84);
  int reached = 0;
  for (int row = 0; row < algutils::kScaleConvertTableRows; ++row) {
    const auto& entry = algutils::ScaleConvertTable[row];
    const int sc = entry.src_color_space, dc = entry.dst_color_space;
    const ColorSpaceLayout &sl = LayoutOf(sc), &dl = LayoutOf(dc);
    // A YUYV pixel pair shares its chroma, so the width must be at least 2 even where the layout's
    // divisors ask for less.
    const bool yuyv = sc == QVOP_IVS_COLORSPACE_YUYV || dc == QVOP_IVS_COLORSPACE_YUYV;
    const int w = std::max(
        {algutils::HorizontalAlignment(sl), algutils::HorizontalAlignment(dl), yuyv ? 2 : 1});
    const int h = std::max(algutils::VerticalAlignment(sl), algutils::VerticalAlignment(dl));
    for (int slot = 0; slot < algutils::kCscModeCount; ++slot) {
      // An empty slot means the pair does not support that mode; the total at the end makes sure
      // that not too many are skipped.
      if (entry.kernels[slot] == nullptr) continue;
      SCOPED_TRACE("row " + std::to_string(row) + " " + kSlotNames[slot]);
      // One band in the middle of images three times its size.
      qvop_image_t src = MakeImage(sc, 3 * w, 3 * h);
      // YUV411 into YUV420SP, for instance, has w = 4 and h = 2: images of 12 x 6 with a region
      // over columns 4 to 7 and rows 2 to 3. One block on each side stays free to reveal a stray
      // write.
      qvop_image_t dst = MakeImage(dc, 3 * w, 3 * h);
      const bool run_step = AnswersNoLayout(sc) || AnswersNoLayout(dc);
      if (!run_step) {
        SetRegion(src, w, h, 2 * w - 1, 2 * h - 1);
        SetRegion(dst, w, h, 2 * w - 1, 2 * h - 1);
      }
      Randomize(src, rng);
      Randomize(dst, rng);
      const Snapshot before = Take(dst);
      if (run_step) {
        ScaleConvertParam p{};
        p.src_layout = &sl;
        p.dst_layout = &dl;
        p.src_left = p.dst_left = w;
        p.src_top = p.dst_top = h;
        p.src_width = p.dst_width = w;
        p.src_height = p.dst_height = h;
        p.need_convert = 1;
        // The slot index is used as the mode directly, because table slots and range codes share
        // one numbering.
        p.csc_mode = slot;
        ASSERT_EQ(algutils::RunScaleConvert(src, dst, p), 0);
      } else {
        ASSERT_EQ(algutils::ScaleConvert(src, dst, nullptr, kSlotNames[slot]), 0);
      }
      const BandCase c{sc, dc, entry.kernels[slot], 3 * w, 3 * h, w, h, 3 * w, 3 * h, w, h, w, h};
      EXPECT_EQ(Take(dst), KernelByBands(c, src, before, dst));
      // Needed beside the comparison above, which would accept a kernel that overruns its band in
      // both images.
      ExpectOutsideUnchanged(dc, before, Take(dst), dst, w, h, w, h);
      ++reached;
    }
  }
  // Comes to 172 for 84 rows: 28 rows with three kernels less two, 34 rows with two and 22 with
  // one. Filling or emptying a slot means updating this sum.
  EXPECT_EQ(reached, 3 * 28 - 2 + 2 * 34 + 22);  // rows 0-27 less row 26's two, 28-61, 62-83
}

TEST_F(ScaleConvertTest, YuyvToBgrOnlyFromVideoRange) {
  qvop_image_t src = MakeImage(QVOP_IVS_COLORSPACE_YUYV, 4, 2);
  qvop_image_t dst = MakeImage(QVOP_IVS_COLORSPACE_BGR, 4, 2);
  std::mt19937 rng(26);
  Randomize(src, rng);
  Randomize(dst, rng);
  const Snapshot before = Take(dst);
  // The cast gives the list one element type; with a bare nullptr beside the strings it could not
  // be deduced. Null means default, so the first two requests ask for the same slot.
  for (const char* csc : {static_cast<const char*>(nullptr), "default", "from_jpeg"})
    EXPECT_EQ(algutils::ScaleConvert(src, dst, nullptr, csc), -1);
  EXPECT_EQ(Take(dst), before);
  EXPECT_EQ(algutils::ScaleConvert(src, dst, nullptr, "to_jpeg"), 0);
}

TEST_F(ScaleConvertTest, ScaledLumaIntoYuyvIsScaledFirst) {
  qvop_image_t src = MakeImage(QVOP_IVS_COLORSPACE_Y, 40, 30);
  qvop_image_t dst = MakeImage(QVOP_IVS_COLORSPACE_YUYV, 24, 20, 2, 1, 19, 16);
  std::mt19937 rng(27);
  Randomize(src, rng);
  Randomize(dst, rng);
  const Snapshot before = Take(dst);
  ASSERT_EQ(algutils::ScaleConvert(src, dst, nullptr, "from_jpeg"), 0);
  // Luma is scaled from 40 x 30 to the region's 18 x 16 before packing. Each row of 18 pixels then
  // becomes 36 bytes of YUYV.
  const std::vector<uint8_t> luma = ResizedPlane(src, 1, 0, 0, 0, 40, 30, 18, 16);
  std::vector<uint8_t> want(18 * 2 * 16);
  for (int row = 0; row < 16; ++row) {
    const uint8_t* s[4] = {luma.data() + row * 18};
    uint8_t* d[4] = {want.data() + row * 36};
    const int32_t steps[4] = {};
    algutils::Cvt_Y_to_YUYV_from_jpeg(s, steps, d, steps, 18);
  }
  EXPECT_EQ(RegionBytes(dst, QVOP_IVS_COLORSPACE_YUYV, 0, 2, 1, 18, 16), want);
  ExpectOutsideUnchanged(QVOP_IVS_COLORSPACE_YUYV, before, Take(dst), dst, 2, 1, 18, 16);
}

// ---- a source the device wrote -------------------------------------------------

class ScaleConvertStrictTest : public ScaleConvertTest {
 protected:
  void SetUp() override {
    // Set ahead of the base SetUp, so that the setting is already in place while the base prepares
    // the test.
    strict_coherence_ = true;
    ScaleConvertTest::SetUp();
  }
};

TEST_F(ScaleConvertStrictTest, ConvertsWhatTheDeviceWrote) {
  qvop_image_t src = MakeImage(QVOP_IVS_COLORSPACE_Y, 16, 4);
  qvop_image_t dst = MakeImage(QVOP_IVS_COLORSPACE_YUV420SP, 16, 4);
  qvop_matrix_t plane = QVOP_Image_GetMatrix(src, 0);
  ASSERT_EQ(QVOP_Matrix_Write(plane), 0);
  // Puts a known old picture of ones into the 16 x 4 plane. If the driver read this stale copy,
  // luma would be 17 throughout instead of the device's pattern.
  std::memset(QVOP_Matrix_Ptr(plane, 0, 0), 1, 64);
  // Passes the host's bytes on to the device side before the device takes over writing.
  ASSERT_EQ(QVOP_Matrix_Read_HW(plane), 0);
  // The device rewrites the picture; the host copy is stale until read.
  ASSERT_EQ(QVOP_Matrix_Write_HW(plane), 0);
  std::vector<uint8_t> device(64);
  // The largest value is 63 * 3 = 189, so the ramp fits a byte without wrapping.
  for (int i = 0; i < 64; ++i) device[i] = static_cast<uint8_t>(i * 3);
  // Writes to device memory directly, past the host copy, so the driver itself has to bring the
  // data over before converting.
  ASSERT_EQ(platform_sim::dev_write(container_test::Phys(QVOP_Matrix_Ptr2_HW(plane, nullptr)),
                                    device.data(), device.size()),
            0);
  ASSERT_EQ(algutils::ScaleConvert(src, dst, nullptr, "from_jpeg"), 0);
  std::vector<uint8_t> want = device;
  for (uint8_t& y : want) y = static_cast<uint8_t>(LumaFromJpeg(y));
  EXPECT_EQ(Take(dst)[0], want);
}

// ---- seeded random requests -------------------------------------------------------

// Codes that make images, with the size steps their images need.
struct CodeShape {
  // Image widths and heights are drawn as multiples of these steps.
  int code, w_step, h_step;
};
// Has 20 entries; the random test draws its index with pick(20), so that number must change along
// with the table.
const CodeShape kImageCodes[] = {
    {0, 2, 2},   {1, 2, 1},   {2, 2, 2},   {3, 2, 2},   {4, 1, 1},   {5, 1, 1},   {6, 1, 1},
    {7, 1, 1},   {101, 1, 1}, {102, 1, 1}, {103, 1, 1}, {104, 1, 1}, {111, 2, 1}, {112, 1, 1},
    {113, 2, 1}, {114, 1, 2}, {115, 4, 1}, {116, 1, 1}, {117, 1, 1}, {119, 4, 2},
};
const CodeShape* ShapeOf(int code) {
  for (const CodeShape& shape : kImageCodes)
    if (shape.code == code) return &shape;
  // Null marks a code without an entry, which the random test uses to draw another table row.
  return nullptr;
}
// Order matters: the random test mostly draws from the first three, which all mean bilinear. The
// last is an unknown name.
const char* const kScaleNames[] = {nullptr,   "default", "bilinear", "nearest",
                                   "bicubic", "area",    "cubic"};
// The first two keep the range and are drawn most often; the last is not a supported name.
const char* const kCscNames[] = {nullptr, "default", "from_jpeg", "to_jpeg", "jpeg"};

TEST_F(ScaleConvertTest, RandomRequestsRefuseUntouchedOrWriteExactlyTheRegion) {
  // A fixed seed repeats the run on one standard library. Another library may turn the same
  // generator output into different picks, so the test relies on no particular round.
  const unsigned seed = 2024;
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // Gives a multiple of step from step up to 64; for step 4 that is 4, 8 and so on to 64.
  auto size = [&](int step) { return step * (1 + pick(64 / step)); };
  int successes = 0;
  for (int round = 0; round < 300; ++round) {
    // A third each: one code, a pair of the kernel table, any two codes.
    const CodeShape* s = &kImageCodes[pick(20)];
    const CodeShape* d = s;
    const int kind = pick(3);
    if (kind == 1) {
      const CodeShape *row_src = nullptr, *row_dst = nullptr;
      // Some table rows name codes that have no shape above, so rows are drawn until both codes
      // have one.
      while (row_src == nullptr || row_dst == nullptr) {
        const auto& row = algutils::ScaleConvertTable[pick(algutils::kScaleConvertTableRows)];
        row_src = ShapeOf(row.src_color_space);
        row_dst = ShapeOf(row.dst_color_space);
      }
      s = row_src;
      d = row_dst;
    } else if (kind == 2) {
      d = &kImageCodes[pick(20)];
    }
    const int sw = size(s->w_step), sh = size(s->h_step);
    // Half of the images alike in size, as far as the steps allow.
    const bool alike = pick(2) == 0;
    // Rounds the source width down to the destination's step, but not below one step. A width of
    // 10 becomes 8 for step 4, and a width of 3 becomes 4 instead of 0.
    const int dw = alike ? std::max(d->w_step, sw / d->w_step * d->w_step) : size(d->w_step);
    const int dh = alike ? std::max(d->h_step, sh / d->h_step * d->h_step) : size(d->h_step);
    SCOPED_TRACE(SeedText(seed) + " round " + std::to_string(round) + ": " +
                 std::to_string(s->code) + " " + std::to_string(sw) + "x" + std::to_string(sh) +
                 " to " + std::to_string(d->code) + " " + std::to_string(dw) + "x" +
                 std::to_string(dh));
    qvop_image_t src = MakeImage(s->code, sw, sh);
    qvop_image_t dst = MakeImage(d->code, dw, dh);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    // Half of the time random regions, aligned by the image (a refused one
    // keeps the whole).
    for (qvop_image_t image : {src, dst}) {
      // Unlike images get a random region each time; like ones keep the whole image in half of the
      // draws, so that unscaled requests stay frequent.
      if (alike && pick(2) == 0) continue;
      const int w = QVOP_Image_Width(image), h = QVOP_Image_Height(image);
      const int x0 = pick(w), y0 = pick(h);
      qvivs_rect_t rect{};
      rect.ul.x = x0;
      rect.ul.y = y0;
      // The last column is included, so it is at most w - 1. As x0 is below w, pick gets at least
      // 1.
      rect.lr.x = x0 + pick(w - x0);
      rect.lr.y = y0 + pick(h - y0);
      QVOP_Image_SetROI(image, &rect);
    }
    Randomize(src, rng);
    Fill(dst, 0x11);
    const Snapshot first_fill = Take(dst);
    // Mostly the names that scale and keep the range; every name now and then.
    const char* scale = kScaleNames[pick(4) == 0 ? pick(7) : pick(3)];
    // Three times in four this takes one of the two names without range mapping; otherwise any of
    // the five.
    const char* csc = kCscNames[pick(4) == 0 ? pick(5) : pick(2)];
    testing::internal::CaptureStdout();
    const int result = algutils::ScaleConvert(src, dst, scale, csc);
    if (result != 0) {
      ASSERT_EQ(result, -1);
      EXPECT_EQ(Take(dst), first_fill);
    } else {
      // Every region byte written: a second run over another fill gives
      // the same bytes there, and outside the region each fill survives.
      const Snapshot first = Take(dst);
      // 0xEE differs from the first fill, so a byte the driver leaves unwritten shows up as two
      // different values after the two runs.
      Fill(dst, 0xEE);
      const Snapshot second_fill = Take(dst);
      ASSERT_EQ(algutils::ScaleConvert(src, dst, scale, csc), 0);
      const Snapshot second = Take(dst);
      // Read back from the image, because the region set above may have been aligned or refused.
      const qvivs_rect_t r = Region(dst);
      const int x0 = r.ul.x, y0 = r.ul.y, w = r.lr.x + 1 - x0, h = r.lr.y + 1 - y0;
      ExpectOutsideUnchanged(d->code, first_fill, first, dst, x0, y0, w, h);
      ExpectOutsideUnchanged(d->code, second_fill, second, dst, x0, y0, w, h);
      for (int i = 0; i < Planes(dst); ++i) {
        const PlaneRegion pr = RegionIn(d->code, i, x0, y0, w, h);
        const int row_bytes = View(dst, i).row_bytes;
        for (int row = pr.row; row < pr.row + pr.rows; ++row)
          for (int b = pr.byte; b < pr.byte + pr.bytes; ++b)
            ASSERT_EQ(first[i][row * row_bytes + b], second[i][row * row_bytes + b])
                << "plane " << i << " row " << row << " byte " << b;
      }
      ++successes;
    }
    testing::internal::GetCapturedStdout();
    TakeLines();
    for (qvop_image_t image : {src, dst}) {
      EXPECT_EQ(QVOP_Image_Destroy(image), 0);
      // The image has just been destroyed, so its handle must leave the fixture's list as well.
      // Freeing per round keeps 300 rounds from holding all their images at once.
      images_.erase(std::find(images_.begin(), images_.end(), image));
    }
  }
  // Both outcomes are exercised.
  EXPECT_GT(successes, 30);
  EXPECT_LT(successes, 270);
}

}  // namespace scale_convert_driver_test
