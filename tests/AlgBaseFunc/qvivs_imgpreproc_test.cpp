// The checked image calls: their null and check refusals with the closing
// line, routing by the platform handle, the fill with its regions and
// colours, and seeded random records that may only give documented codes.
#include "qvivs_imgpreproc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imgpre_fixture.h"
#include "imgpreprocess/arm/imgpreproc_arm.h"
#include "imgpreprocess/colorspace.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "platform_sim/sim_control.h"

namespace qvivs_imgpreproc_test {

using imgpre_test::ImgpreSdkTest;
using Pic = imgpre_test::SdkPic;
using Bytes = std::vector<uint8_t>;

// The colour space numbers also appear in log texts, so "src color:3 dst color:12" below means
// GRAY to NV12.
constexpr int GRAY = 3, RGB24 = 8, NV12 = 12, ARGB = 14, NV21 = 15, BGR24 = 17;

// Module, function and message of each line since the last call.
struct Logged {
  // The level is left out on purpose of comparison: tests match who logged and what was said.
  std::string module, function, message;
  bool operator==(const Logged& o) const {
    return module == o.module && function == o.function && message == o.message;
  }
};
void PrintTo(const Logged& l, std::ostream* os) {
  *os << l.module << " " << l.function << ": " << l.message;
}

class CheckedCallTest : public ImgpreSdkTest {
 protected:
  // Reading empties the captured log, so each call sees only the lines since the one before. Tests
  // also use it to discard lines they do not compare.
  std::vector<Logged> Take() {
    std::vector<Logged> out;
    for (const auto& l : imgpre_log_->TakeParsed())
      out.push_back({l.module, l.function, l.message});
    return out;
  }
};

// Formats an address with %p so it can be matched against the pointers in the log; a null pointer
// is expected there as "(nil)".
std::string P(const void* p) {
  // A 64-bit address needs at most 19 bytes here: "0x", 16 digits and the terminator.
  char text[32];
  std::snprintf(text, sizeof(text), "%p", p);
  return text;
}

// The five checked calls behind one shape (no rectangles, no handle).
struct Call {
  // Expected as the function of the closing "param invalid" line.
  const char* name;
  // Expected as the function of the first line, which gives the reason.
  const char* check;
  std::function<int(const qvivs_pic_img_t*, const qvivs_pic_img_t*, int)> run;
};
// The plain and Ext forms of resize share one check function, as do those of copy, so five calls
// name only three checks.
const Call kCalls[] = {
    {"QVIVS_ImageResize", "image_resize_param_check",
     [](const qvivs_pic_img_t* s, const qvivs_pic_img_t* d, int n) {
       return QVIVS_ImageResize(s, d, n, nullptr);
     }},
    {"QVIVS_ImageResizeExt", "image_resize_param_check",
     [](const qvivs_pic_img_t* s, const qvivs_pic_img_t* d, int n) {
       return QVIVS_ImageResizeExt(s, nullptr, d, nullptr, n, qvivs_image_ext_param_t{}, nullptr);
     }},
    {"QVIVS_ImageConvert", "image_convert_param_check",
     [](const qvivs_pic_img_t* s, const qvivs_pic_img_t* d, int n) {
       return QVIVS_ImageConvert(s, d, n, nullptr);
     }},
    {"QVIVS_ImageCopy", "image_copy_param_check",
     [](const qvivs_pic_img_t* s, const qvivs_pic_img_t* d, int n) {
       return QVIVS_ImageCopy(s, d, n, nullptr);
     }},
    {"QVIVS_ImageCopyExt", "image_copy_param_check",
     [](const qvivs_pic_img_t* s, const qvivs_pic_img_t* d, int n) {
       return QVIVS_ImageCopyExt(s, nullptr, d, nullptr, n, nullptr);
     }},
};

// Runs each of the five calls with four bad argument sets, 20 refusals in all, each giving -2 and
// two log lines.
TEST_F(CheckedCallTest, NullPicturesAndCountsBelowOneAreRefused) {
  Pic a(GRAY, 16, 8, true), b(GRAY, 16, 8, true);
  // A known pattern in the destination makes any write visible in the comparison at the end.
  b.Fill(0x5A);
  const struct {
    const qvivs_pic_img_t *src, *dst;
    int num;
  } cases[] = {
      {nullptr, &b.r(), 1}, {&a.r(), nullptr, 1}, {&a.r(), &b.r(), 0}, {&a.r(), &b.r(), -1}};
  for (const Call& call : kCalls)
    for (const auto& c : cases) {
      EXPECT_EQ(call.run(c.src, c.dst, c.num), -2) << call.name << " num " << c.num;
      EXPECT_EQ(Take(),
                (std::vector<Logged>{{"alg_basefunc", call.check,
                                      "Null error. imageSrc:" + P(c.src) + " imageDst:" + P(c.dst) +
                                          " imageNum:" + std::to_string(c.num) + "\n"},
                                     {"AlgBaseFunc", call.name, "param invalid\n"}}))
          << call.name;
    }
  // Checked once after all 20 calls; a write by any of them would still show.
  EXPECT_EQ(b.bytes(), Bytes(b.size(), 0x5A));
}

// Each case breaks one rule. The call must hand back the check's own code, log the reason followed
// by the closing line, and leave the pictures alone.
TEST_F(CheckedCallTest, AFailedCheckIsTheResultAndNothingIsWritten) {
  Pic gray(GRAY, 16, 8, true), gray_small(GRAY, 8, 4, true), nv12(NV12, 16, 8, true);
  Pic nv21(NV21, 16, 8, true), rgb(RGB24, 16, 8, true);
  for (Pic* p : {&gray, &gray_small, &nv12, &nv21, &rgb}) p->Fill(0x5A);
  // Corners are inclusive, so x = 16 is one past the last column, 15, of a picture 16 wide.
  const qvivs_image_rect_t outside = {{0, 0}, {16, 7}};
  // A separate record over the same planes, so the refusal must come from comparing picture
  // addresses, not the records' own.
  qvivs_pic_img_t itself = gray.r();
  const struct {
    const char* name;
    std::function<int()> run;
    int code;
    std::string message;
  } cases[] = {
      {"QVIVS_ImageResize", [&] { return QVIVS_ImageResize(&gray.r(), &itself, 1, nullptr); }, -2,
       "copy addr should be different"},
      {"QVIVS_ImageResize", [&] { return QVIVS_ImageResize(&gray.r(), &nv12.r(), 1, nullptr); }, -3,
       "color space not same. src color:3 dst color:12\n"},
      {"QVIVS_ImageResizeExt",
       [&] {
         return QVIVS_ImageResizeExt(&gray.r(), &outside, &gray_small.r(), nullptr, 1,
                                     qvivs_image_ext_param_t{}, nullptr);
       },
       -5, "src rect[0,0][16,7] is out of image size[16,8]\n"},
      {"QVIVS_ImageConvert",
       [&] { return QVIVS_ImageConvert(&nv12.r(), &gray_small.r(), 1, nullptr); }, -2,
       "image size not same: src [16,8]  dst [8,4]\n"},
      {"QVIVS_ImageCopy", [&] { return QVIVS_ImageCopy(&nv12.r(), &nv21.r(), 1, nullptr); }, -3,
       "src cs:12, dst cs:15 must be the same!!!!!!!!!\n"},
      {"QVIVS_ImageCopyExt",
       [&] {
         return QVIVS_ImageCopyExt(&gray.r(), nullptr, &gray_small.r(), &outside, 1, nullptr);
       },
       -5, "dst rect[0,0][16,7] is out of image size[8,4]\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(), c.code) << c.name;
    const std::vector<Logged> lines = Take();
    // Has to stop here on a mismatch, since both lines are indexed below.
    ASSERT_EQ(lines.size(), 2u) << c.name;
    EXPECT_EQ(lines[0].module, "alg_basefunc");
    // rfind with position 0 matches only at the start, so an expected text may be just the
    // beginning of the message.
    EXPECT_EQ(lines[0].message.rfind(c.message, 0), 0u) << lines[0].message;
    EXPECT_EQ(lines[1], (Logged{"AlgBaseFunc", c.name, "param invalid\n"}));
  }
  // Sources are compared as well as destinations.
  for (Pic* p : {&gray, &gray_small, &nv12, &nv21, &rgb})
    EXPECT_EQ(p->bytes(), Bytes(p->size(), 0x5A));
}

// RGB24 to BGR24 is accepted, while NV12 to NV21 is refused with -3 in the test above.
TEST_F(CheckedCallTest, CopyBetweenPackedRgbOrdersPasses) {
  Pic rgb(RGB24, 16, 8, true), bgr(BGR24, 16, 8, true);
  rgb.Random(1);
  EXPECT_EQ(QVIVS_ImageCopy(&rgb.r(), &bgr.r(), 1, nullptr), 0);
  // Equal rows mean that the bytes are copied as they are, with no swap of red and blue.
  EXPECT_EQ(bgr.rows(), rgb.rows());
  EXPECT_TRUE(Take().empty());
}

// A platform handle sends the call down the chip path (here without a
// scaler: the NEON worker, then a flush); a null handle down the portable
// path.
TEST_F(CheckedCallTest, TheHandleChoosesThePath) {
  qvop_nnx_platform_config_t platform;
  std::memset(&platform, 0, sizeof(platform));
  platform.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
  platform.platform_type = 39;
  platform.divp_id = -1;
  Pic src(NV12, 64, 48), chip(NV12, 40, 30), portable(NV12, 40, 30);
  Pic neon_ref(NV12, 40, 30, true), portable_ref(NV12, 40, 30, true);
  src.Random(2);
  // The two workers are called directly to get reference pictures for the routed calls.
  ASSERT_EQ(QVIVS_ImageResize_arm(&src.r(), &neon_ref.r(), 1, nullptr), 0);
  ASSERT_EQ(QVIVS_ImageResize_c(&src.r(), &portable_ref.r(), 1), 0);
  // If both workers gave the same picture, the comparisons at the end could not tell which path
  // had run.
  ASSERT_NE(neon_ref.rows(), portable_ref.rows());
  // Cleared after the reference calls, so the flush counted next comes from the routed call alone.
  platform_sim::clear_flush_log();
  EXPECT_EQ(QVIVS_ImageResize(&src.r(), &chip.r(), 1, &platform), 0);
  EXPECT_EQ(platform_sim::flush_log().size(), 1u);
  platform_sim::clear_flush_log();
  EXPECT_EQ(QVIVS_ImageResize(&src.r(), &portable.r(), 1, nullptr), 0);
  // The portable path must not flush, which gives a second sign of the route besides the pixels.
  EXPECT_TRUE(platform_sim::flush_log().empty());
  EXPECT_EQ(chip.rows(), neon_ref.rows());
  EXPECT_EQ(portable.rows(), portable_ref.rows());
  Take();
}

// --- fill ----------------------------------------------------------------------------------

qvivs_image_region_t Rect(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  // Builds an upright rectangle from two inclusive corners, with its points in the order top left,
  // top right, bottom right, bottom left.
  qvivs_image_region_t r;
  std::memset(&r, 0, sizeof(r));
  r.point_num = 4;
  r.points[0] = {x0, y0}, r.points[1] = {x1, y0}, r.points[2] = {x1, y1}, r.points[3] = {x0, y1};
  return r;
}

// region_num takes the full length of the list, while copying stops at the size of the fixed
// array, so an overlong list cannot write past it.
qvivs_image_regions_t Regions(std::vector<qvivs_image_region_t> list) {
  qvivs_image_regions_t r;
  std::memset(&r, 0, sizeof(r));
  r.region_num = int32_t(list.size());
  for (size_t i = 0; i < list.size() && i < QVIVS_IMAGE_MAX_REGION_NUM; ++i) r.regions[i] = list[i];
  return r;
}

// Goes through the refusals of the fill: region count, region shape, region position, colour
// space, null or negative arguments and chroma stride.
TEST_F(CheckedCallTest, FillRefusalsWriteNothing) {
  Pic pic(RGB24, 16, 8, true), small(RGB24, 8, 4, true), argb(ARGB, 16, 8, true);
  for (Pic* p : {&pic, &small, &argb}) p->Fill(0x5A);
  qvivs_image_regions_t eleven = Regions(std::vector<qvivs_image_region_t>(10, Rect(0, 0, 1, 1)));
  // Ten regions are present and valid; only the count is raised above the limit.
  eleven.region_num = 11;
  qvivs_image_region_t slanted = Rect(0, 0, 4, 4);
  // Moves the bottom left corner from (0,4) to (1,4), so the left side is no longer vertical.
  slanted.points[3].x = 1;
  qvivs_image_region_t three = Rect(0, 0, 4, 4);
  // The four points still form a rectangle, so only the count can cause the refusal.
  three.point_num = 3;
  // The rectangle (2,2) to (10,5) fits the first picture of 16x8 but not the second of 8x4, whose
  // last column is 7 and last row 3.
  const qvivs_pic_img_t both[] = {pic.r(), small.r()};
  const struct {
    std::vector<qvivs_pic_img_t> pictures;
    qvivs_image_regions_t regions;
    int code;
    std::string message;
  } cases[] = {
      {{pic.r()}, eleven, -2, "region_nr(11) must be less than max region nr(10)\n"},
      {{pic.r()},
       Regions({Rect(0, 0, 4, 4), slanted}),
       -2,
       "region1 are not a rectangle with (4) points (0,0),(4,0),(4,4),(1,4)\n"},
      {{pic.r()},
       Regions({three}),
       -2,
       "region0 are not a rectangle with (3) points (0,0),(4,0),(4,4),(0,4)\n"},
      {{pic.r()},
       Regions({Rect(2, 2, 16, 5)}),
       -2,
       "region0 left_top point(2,2) or right_bottom point(16,5) is invalid\n"},
      {{pic.r()},
       Regions({Rect(-1, 2, 5, 5)}),
       -2,
       "region0 left_top point(-1,2) or right_bottom point(5,5) is invalid\n"},
      // Every region is checked against every picture, not only picture 0.
      {{both[0], both[1]},
       Regions({Rect(2, 2, 10, 5)}),
       -2,
       "region0 left_top point(2,2) or right_bottom point(10,5) is invalid\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QVIVS_ImageFill(c.pictures.data(), &c.regions, 0x010203, 0, int(c.pictures.size()),
                              nullptr),
              c.code)
        << c.message;
    // One line only: the fill reports its reason under its own name, without the closing "param
    // invalid" line of the other calls.
    EXPECT_EQ(Take(), (std::vector<Logged>{{"alg_basefunc", "QVIVS_ImageFill", c.message}}));
  }
  // No fill value for argb: -3.
  const qvivs_image_regions_t one = Regions({Rect(0, 0, 3, 3)});
  EXPECT_EQ(QVIVS_ImageFill(&argb.r(), &one, 0x010203, 0, 1, nullptr), -3);
  Take();
  EXPECT_EQ(QVIVS_ImageFill(nullptr, &one, 0, 0, 1, nullptr), -2);
  // A negative count is refused like a null picture, with -2 and the same message form.
  EXPECT_EQ(QVIVS_ImageFill(&pic.r(), &one, 0, 0, -1, nullptr), -2);
  EXPECT_EQ(Take(),
            (std::vector<Logged>{
                {"alg_basefunc", "QVIVS_ImageFill", "Null error. imageSrc:(nil) imageNum:1\n"},
                {"alg_basefunc", "QVIVS_ImageFill",
                 "Null error. imageSrc:" + P(&pic.r()) + " imageNum:-1\n"}}));
  // An nv12 chroma stride below the chroma rows: each row would be written
  // over the next and the last one past the plane.
  Pic nv12(NV12, 16, 8, true);
  nv12.Fill(0x5A);
  qvivs_pic_img_t narrow = nv12.r();
  // Eight interleaved chroma pairs for a width of 16 take 16 bytes per row, so 14 is two short.
  narrow.image_info.uv_stride = 14;
  // With no region record the whole picture would be filled, so the stride is the only thing left
  // to refuse.
  EXPECT_EQ(QVIVS_ImageFill(&narrow, nullptr, 0x010203, 0, 1, nullptr), -5);
  EXPECT_EQ(Take(), (std::vector<Logged>{{"alg_basefunc", "QVIVS_ImageFill",
                                          "invalid uv_stride. i:0 uv_stride:14\n"}}));
  // Compared after all the refusals, so one stray write in any of them fails here.
  for (Pic* p : {&pic, &small, &argb, &nv12}) EXPECT_EQ(p->bytes(), Bytes(p->size(), 0x5A));
}

// One colour is given for the whole call and converted for each picture, so an RGB and an NV12
// picture can be filled together.
TEST_F(CheckedCallTest, FillWritesTheRegionsOfEveryPictureInItsOwnComponents) {
  Pic rgb(RGB24, 16, 8, true), nv12(NV12, 16, 8, true);
  rgb.Fill(0), nv12.Fill(0);
  const qvivs_pic_img_t pictures[] = {rgb.r(), nv12.r()};
  const uint32_t colour = 0x204080;  // r 0x80, g 0x40, b 0x20
  // Ten is the largest count accepted, and identical, fully overlapping regions are no error.
  const qvivs_image_regions_t ten =
      Regions(std::vector<qvivs_image_region_t>(10, Rect(2, 2, 5, 3)));
  ASSERT_EQ(QVIVS_ImageFill(pictures, &ten, colour, 0, 2, nullptr), 0);
  const int32_t yuv = cvtColorValue(colour, NV12);
  // A negative result would otherwise be masked into a plausible byte below and compared as if it
  // were a colour.
  ASSERT_GE(yuv, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      // Both corners belong to the region: columns 2 to 5 and rows 2 to 3, eight pixels.
      const bool in = x >= 2 && x <= 5 && y >= 2 && y <= 3;
      // Rows are stepped by the stride, which need not equal three times the width.
      const uint8_t* px = rgb.base() + y * rgb.r().image_info.stride + 3 * x;
      EXPECT_EQ(px[0], in ? 0x80 : 0) << x << "," << y;
      EXPECT_EQ(px[2], in ? 0x20 : 0) << x << "," << y;
      // The low byte of the converted colour is the luma value, and this looks at the luma plane.
      EXPECT_EQ(nv12.base()[y * nv12.r().image_info.stride + x], in ? (yuv & 0xFF) : 0)
          << x << "," << y;
    }
  // Without a region record the whole picture is filled.
  ASSERT_EQ(QVIVS_ImageFill(&rgb.r(), nullptr, colour, 0, 1, nullptr), 0);
  // The last pixel, column 15 of row 7, shows that the fill reached the far corner.
  EXPECT_EQ(rgb.base()[3 * 15 + 7 * rgb.r().image_info.stride], 0x80);
  EXPECT_TRUE(Take().empty());
}

// With the reverse flag set the fill colours everything outside the regions, so the regions keep
// their content.
TEST_F(CheckedCallTest, ReverseFillKeepsTheRegionsAndRefusesUnlikePictures) {
  Pic a(GRAY, 16, 8, true), b(GRAY, 16, 8, true), smaller(GRAY, 12, 8, true);
  a.Random(3), b.Random(4), smaller.Fill(0x5A);
  // A copy of the pixels without row padding, which is why it is indexed with y * 16 + x further
  // down.
  const Bytes a_before = a.rows();
  const qvivs_image_regions_t one = Regions({Rect(4, 2, 7, 5)});
  // Reverse without a region record is not an error: it returns 0, logs a warning and leaves the
  // picture unchanged.
  EXPECT_EQ(QVIVS_ImageFill(&a.r(), nullptr, 0x10, 1, 1, nullptr), 0);
  EXPECT_EQ(Take(), (std::vector<Logged>{{"alg_basefunc", "QVIVS_ImageFill",
                                          "[WARN!!!]pRegion is NULL with isReverseFill set\n"}}));
  EXPECT_EQ(a.rows(), a_before);
  // A picture unlike picture 0 is refused before anything is written.
  const qvivs_pic_img_t unlike[] = {a.r(), smaller.r()};
  EXPECT_EQ(QVIVS_ImageFill(unlike, &one, 0x10, 1, 2, nullptr), -2);
  // Picture 0 is valid by itself, so finding it untouched shows that all pictures are checked
  // before the first is filled.
  EXPECT_EQ(a.rows(), a_before);
  EXPECT_EQ(smaller.bytes(), Bytes(smaller.size(), 0x5A));
  Take();
  const qvivs_pic_img_t same[] = {a.r(), b.r()};
  ASSERT_EQ(QVIVS_ImageFill(same, &one, 0x10, 1, 2, nullptr), 0);
  const int32_t fill = cvtColorValue(0x10, GRAY) & 0xFF;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool in = x >= 4 && x <= 7 && y >= 2 && y <= 5;
      const size_t at = size_t(y * a.r().image_info.stride + x);
      // Inside the region the old pixel must survive; outside it the converted grey value must
      // stand.
      EXPECT_EQ(a.base()[at], in ? a_before[size_t(y * 16 + x)] : fill) << x << "," << y;
    }
}

// --- random records ------------------------------------------------------------------------

TEST_F(CheckedCallTest, RandomRecordsGiveOnlyDocumentedCodes) {
  // Fixed, and printed with the round and call number on a failure, to help find the failing
  // record again.
  const unsigned seed = 7474;
  std::mt19937 rng(seed);
  // Every plane of every record points into its own block, large enough for
  // any record drawn below, so a record the checks pass is safe to run.
  constexpr size_t kBlock = 64 * 1024;
  // Heights reach 47, start rows 17 and strides 255, so 64 rows take 64 * 255 = 16,320 bytes, well
  // within the 65,536 of a block.
  std::vector<Bytes> blocks(12, Bytes(kBlock, 0));
  const int codes[] = {0, 1, 3, 7, 8, 12, 14, 15, 16, 17, 18, 20, 21, 180, 190, 200, -1};
  // Draws values on both sides of the valid range: sizes from -2 to 47, strides from -4 to 255 and
  // starts from -2 to 17.
  auto record = [&](int which) {
    qvivs_pic_img_t r;
    std::memset(&r, 0, sizeof(r));
    qvivs_pic_img_info_t& i = r.image_info;
    i.color_space = codes[rng() % (sizeof(codes) / sizeof(codes[0]))];
    i.width = int(rng() % 50) - 2;
    i.height = int(rng() % 50) - 2;
    i.stride = int(rng() % 260) - 4;
    i.uv_stride = int(rng() % 260) - 4;
    i.start_x = int16_t(rng() % 20) - 2;
    i.start_y = int16_t(rng() % 20) - 2;
    void** host[] = {&r.buffer_addr1.addr1, &r.buffer_addr1.addr2, &r.buffer_addr1.addr3};
    for (int p = 0; p < 3; ++p) {
      // About one plane pointer in eight stays null. Record 0 uses blocks 0 to 2 and record 1
      // blocks 6 to 8, so source and destination never overlap.
      if (rng() % 8 != 0) *host[p] = blocks[size_t(6 * which + p)].data();
    }
    return r;
  };
  // The second corner lies -2 to 37 from the first on each axis, so some rectangles are inverted
  // and some leave the picture.
  auto rect = [&]() {
    const int16_t x0 = int16_t(rng() % 20) - 2, y0 = int16_t(rng() % 20) - 2;
    return qvivs_image_rect_t{
        {x0, y0}, {int16_t(x0 + int(rng() % 40) - 2), int16_t(y0 + int(rng() % 40) - 2)}};
  };
  for (int round = 0; round < 400; ++round) {
    const qvivs_pic_img_t s = record(0), d = record(1);
    const qvivs_image_rect_t sr = rect(), dr = rect();
    qvivs_image_ext_param_t p{};
    // Ranges from -1 to 3, and is_fixed_scale below from -1 to 2, so negative modes are tried too.
    p.csc_mode = int(rng() % 5) - 1;
    p.is_fixed_scale = int(rng() % 4) - 1;
    int got[6];
    // All six calls get a null handle, so this test exercises the portable path.
    got[0] = QVIVS_ImageResize(&s, &d, 1, nullptr);
    got[1] = QVIVS_ImageResizeExt(&s, &sr, &d, &dr, 1, p, nullptr);
    got[2] = QVIVS_ImageConvert(&s, &d, 1, nullptr);
    got[3] = QVIVS_ImageCopy(&s, &d, 1, nullptr);
    got[4] = QVIVS_ImageCopyExt(&s, &sr, &d, &dr, 1, nullptr);
    // The source rectangle is reused as the fill region, so inverted and outlying corners reach
    // the fill as well.
    const qvivs_image_regions_t regions = Regions({Rect(sr.ul.x, sr.ul.y, sr.lr.x, sr.lr.y)});
    got[5] = QVIVS_ImageFill(&d, &regions, rng(), int32_t(rng() % 2), 1, nullptr);
    for (int k = 0; k < 6; ++k) {
      // Which code comes back is left open; a positive value or one below -5 is the failure.
      EXPECT_TRUE(got[k] <= 0 && got[k] >= -5)
          << "seed " << seed << " round " << round << " call " << k << " gave " << got[k];
    }
  }
  // Refused records log their reasons in large numbers, and here they are dropped without being
  // compared.
  Take();
}

}  // namespace qvivs_imgpreproc_test
