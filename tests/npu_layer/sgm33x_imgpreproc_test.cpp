// The hardware scaler path: batch eligibility, letterbox, fill, scaler jobs
// over the stand-in's scaler (strict coherence, physical window above 2 GiB),
// overlay copies, failures, lines and dumps.
#include "sgm33x_imgpreproc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CHardwareSingleton.h"
#include "platform_sim/mi_common.h"
#include "platform_sim/mi_scl.h"
#include "platform_sim/mi_sys.h"
#include "platform_sim/sim_control.h"
#include "qv_test/scaler_platform.h"
#include "qv_test/soc_log_capture.h"
#include "qv_test/temp_dir.h"
#include "sgm33x_imgpreproc_inner.h"
#include "sgm33x_mem.h"

namespace sgm33x_imgpreproc_test {

namespace sim = platform_sim;
using qv_test::SocLogCapture;

// This is 2 GiB, so every physical address in the window has its top bit set. Widening one with
// sign extension would fill the upper word with ones, which the check of the scaler records would
// catch.
constexpr uint32_t kPhysBase = 0x80000000u;

// An unset variable counts as no match, and the text must be equal, not merely the number: "05" is
// not "5".
bool EnvIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string(v) == value;
}

// Rounds up to a multiple of m by integer division, for v of zero or more and positive m: 17 to 16
// gives 32, and 233 to 2 gives 234.
int32_t RoundUp(int32_t v, int32_t m) { return (v + m - 1) / m * m; }

// Both corners belong to the rectangle, so its width is lr.x - ul.x + 1. Rect(0, 0, 63, 63) covers
// 64 x 64 pixels.
qvivs_image_rect_t Rect(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  qvivs_image_rect_t r;
  r.ul.x = x0, r.ul.y = y0, r.lr.x = x1, r.lr.y = y1;
  return r;
}
// The far corner is one less than the size: 1920 x 1080 gives (0,0)-(1919,1079).
qvivs_image_rect_t Whole(const qvivs_pic_img_t& p) {
  return Rect(0, 0, static_cast<int16_t>(p.image_info.width - 1),
              static_cast<int16_t>(p.image_info.height - 1));
}
bool SameRect(const qvivs_image_rect_t& a, const qvivs_image_rect_t& b) {
  return a.ul.x == b.ul.x && a.ul.y == b.ul.y && a.lr.x == b.lr.x && a.lr.y == b.lr.y;
}
std::string Text(const qvivs_image_rect_t& r) {
  return "(" + std::to_string(r.ul.x) + "," + std::to_string(r.ul.y) + ")-(" +
         std::to_string(r.lr.x) + "," + std::to_string(r.lr.y) + ")";
}

// Id 0 stands for a usable scaler in these tests, and -1 for none, which sends pictures to
// software.
qvop_nnx_platform_config_t Platform(int32_t divp_id = 0) {
  return qv_test::ScalerPlatform(divp_id);
}

// A picture record over made-up plane addresses, for the checks (never
// dereferenced): plane 1 right behind plane 0's rows on both sides.
qvivs_pic_img_t Record(int32_t cs, int32_t w, int32_t h, int32_t stride) {
  qvivs_pic_img_t p;
  // Zeroing matters: the start offsets must be 0 for a picture to pass, and planes that a layout
  // lacks must be null.
  std::memset(&p, 0, sizeof(p));
  p.image_info.width = w;
  p.image_info.height = h;
  p.image_info.stride = stride;
  p.image_info.uv_stride = stride;
  p.image_info.color_space = cs;
  // The offset counts an even number of rows. 1920 x 1080 gives 2073600 bytes, and 64 x 63 gives
  // 64 x 64 = 4096.
  const uintptr_t plane1 = uintptr_t(stride) * uintptr_t(RoundUp(h, 2));
  // buffer_addr1 holds the CPU addresses and buffer_addr2 the device ones. Both bases are
  // multiples of 16, so a plain record passes the alignment rule and a test must break it on
  // purpose.
  p.buffer_addr1.addr1 = reinterpret_cast<void*>(uintptr_t(0x10000000));
  p.buffer_addr2.addr1 = reinterpret_cast<void*>(uintptr_t(0x20000000));
  if (cs == QVIVS_COLORSPACE_NV12 || cs == QVIVS_COLORSPACE_NV21) {
    p.buffer_addr1.addr2 = reinterpret_cast<void*>(uintptr_t(0x10000000) + plane1);
    p.buffer_addr2.addr2 = reinterpret_cast<void*>(uintptr_t(0x20000000) + plane1);
  }
  return p;
}

// A picture in device memory, S x H2 x factor bytes (S: width rounded up to
// 16, H2: height rounded up to even), stride S (argb: 4 S).
class DevPicture {
 public:
  // Allocates one block and fills in both address sets. An nv12 picture of 192 x 108 takes 192 x
  // 108 x 3 / 2 = 31104 bytes. Grey uses the same 3 / 2 factor although it has no chroma plane, so
  // 48 x 31 takes 48 x 32 x 3 / 2 = 2304.
  DevPicture(int32_t cs, int32_t w, int32_t h) {
    const int32_t s = RoundUp(w, 16) < 16 ? 16 : RoundUp(w, 16);
    const int32_t h2 = RoundUp(h, 2);
    const bool argb = cs == QVIVS_COLORSPACE_ARGB;
    const int32_t stride = argb ? 4 * s : s;
    size_ = argb ? uint32_t(s) * uint32_t(h2) * 4 : uint32_t(s) * uint32_t(h2) * 3 / 2;
    EXPECT_EQ(Sgm33x_Mem_Alloc(size_, 64, 1, &host_, &phys_), 0);
    std::memset(&pic_, 0, sizeof(pic_));
    qvivs_pic_img_info_t& i = pic_.image_info;
    i.width = w, i.height = h, i.stride = stride, i.uv_stride = stride, i.color_space = cs;
    pic_.buffer_addr1.addr1 = host_;
    pic_.buffer_addr2.addr1 = reinterpret_cast<void*>(uintptr_t(phys_));
    // Other layouts keep a null second plane, and uv() returning null is how the rest of the class
    // tells them apart.
    if (cs == QVIVS_COLORSPACE_NV12 || cs == QVIVS_COLORSPACE_NV21) {
      const uint32_t plane1 = uint32_t(stride) * uint32_t(h2);
      pic_.buffer_addr1.addr2 = bytes() + plane1;
      pic_.buffer_addr2.addr2 = reinterpret_cast<void*>(uintptr_t(phys_ + plane1));
    }
  }
  // Test locals are destroyed before TearDown runs, so the block is released while the memory
  // layer is still initialised.
  ~DevPicture() { Sgm33x_Mem_Free(host_, phys_, size_); }
  // A copy would free the same block a second time.
  DevPicture(const DevPicture&) = delete;
  DevPicture& operator=(const DevPicture&) = delete;

  const qvivs_pic_img_t& pic() const { return pic_; }
  uint8_t* bytes() const { return static_cast<uint8_t*>(host_); }
  uint32_t phys() const { return phys_; }
  uint32_t size() const { return size_; }
  uint8_t* uv() const { return static_cast<uint8_t*>(pic_.buffer_addr1.addr2); }
  int32_t stride() const { return pic_.image_info.stride; }

  // Constant luma and chroma pair through the CPU.
  void Paint(uint8_t y, uint8_t u, uint8_t v) {
    // The whole block gets the luma value first, padding included, which completes grey and argb
    // pictures. Chroma is then written over it. Nothing is flushed here, so under strict coherence
    // the job itself has to push the source to the device.
    std::memset(bytes(), y, size_);
    if (uv() == nullptr) return;
    // Chroma has half the rows, with an odd height rounded up first: 63 rows of luma go with 32 of
    // chroma.
    for (int32_t r = 0; r < RoundUp(pic_.image_info.height, 2) / 2; ++r)
      for (int32_t x = 0; x + 1 < stride(); x += 2) {
        uv()[r * stride() + x] = u;
        uv()[r * stride() + x + 1] = v;
      }
  }
  // What the device wrote, into the CPU view.
  void Invalidate() { ASSERT_EQ(MI_SYS_FlushInvCache(host_, size_), 0); }

 private:
  qvivs_pic_img_t pic_;
  void* host_ = nullptr;
  uint32_t phys_ = 0;
  uint32_t size_ = 0;
};

// Strict coherence, a physical window above 2 GiB, the scaler device open.
class ScalerFixture : public ::testing::Test {
 protected:
  // The address window and the coherence mode are set before the memory layer starts, so every
  // block a test allocates is subject to both.
  void SetUp() override {
    sim::reset();
    ASSERT_TRUE(sim::set_phys_base(kPhysBase));
    ASSERT_TRUE(sim::set_coherence(sim::Coherence::kStrict));
    ASSERT_EQ(Sgm33x_Mem_Init(), 0);
    // The singleton opens the device on its first call in the process and does not try again,
    // which is why the check that follows may have to open it directly.
    CHardwareSingleton::getInstance();
    // An earlier test's reset closed the device the singleton opened.
    if (!sim::scl_device_open()) {
      MI_SCL_DevAttr_t attr{};
      ASSERT_EQ(MI_SCL_CreateDevice(MI_SCL_DEVICE_ID, &attr), 0);
    }
  }
  void TearDown() override {
    // Derived fixtures can skip before calling this class's SetUp. Then there is no
    // Sgm33x_Mem_Init to balance and nothing to check.
    if (IsSkipped()) return;
    // Every test in these fixtures thereby also checks that no side read data the other had not
    // yet made visible. The count is read before the reset.
    EXPECT_EQ(sim::coherence_violations(), 0u);
    Sgm33x_Mem_DeInit();
    sim::reset();
  }
};

// ---------------------------------------------------------------------------
// Eligibility

struct CheckCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // In the cases below 0 is a resize, 1 a copy, 2 a colour conversion and 3 a resize with
  // conversion.
  int32_t op;
  // Strides are in bytes, so a 64-pixel argb row needs 256 and an rgb24 row 192.
  int32_t src_cs, src_w, src_h, src_stride;
  int32_t dst_cs, dst_w, dst_h, dst_stride;
  int32_t flag;
  // Applied to the records before the call.
  void (*tweak)(qvivs_pic_img_t& src, qvivs_pic_img_t& dst, qvivs_image_rect_t& sr,
                qvivs_image_rect_t& dr);
};

// Gives cases without a change something to call, so the test needs no null check.
void NoTweak(qvivs_pic_img_t&, qvivs_pic_img_t&, qvivs_image_rect_t&, qvivs_image_rect_t&) {}

class ScalerChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ScalerChecks, FirstFailingRuleMarksThePairOnly) {
  const CheckCase& c = GetParam();
  // The pair under test sits between two passing pairs.
  qvivs_pic_img_t src[3], dst[3];
  qvivs_image_rect_t sr[3], dr[3];
  // The outer pairs are valid nv12 resizes. If a refusal were written to the wrong index or spread
  // over the batch, their flags would change.
  for (int i = 0; i < 3; ++i) {
    src[i] = Record(QVIVS_COLORSPACE_NV12, 1920, 1080, 1920);
    dst[i] = Record(QVIVS_COLORSPACE_NV12, 416, 416, 416);
  }
  src[1] = Record(c.src_cs, c.src_w, c.src_h, c.src_stride);
  dst[1] = Record(c.dst_cs, c.dst_w, c.dst_h, c.dst_stride);
  for (int i = 0; i < 3; ++i) sr[i] = Whole(src[i]), dr[i] = Whole(dst[i]);
  // The tweak runs after the rectangles are built from the pictures, so it can replace them
  // without being overwritten.
  c.tweak(src[1], dst[1], sr[1], dr[1]);
  const qvop_nnx_platform_config_t platform = Platform();
  int32_t flags[3] = {0, 0, 0};
  // A refused pair is no error of the call. The result stays 0 and the verdict is in that pair's
  // flag.
  ASSERT_EQ(getImagePreprocessFlag(c.op, src, sr, dst, dr, 3, &platform, flags), 0);
  EXPECT_EQ(flags[1], c.flag);
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[2], 0);
}

constexpr int32_t kNv12 = QVIVS_COLORSPACE_NV12, kGray = QVIVS_COLORSPACE_GRAY,
                  kArgb = QVIVS_COLORSPACE_ARGB, kRgb24 = QVIVS_COLORSPACE_RGB24;

// Cases break one rule at a time. TooWide pairs width 3841 with stride 3856, which is 241 x 16, so
// the stride is fine. Scaling 1024 to 32 is 1/32 and passes, 1280 to 32 is 0.025 and fails, and 32
// to 544 is 17, above the limit of 16. Strides 1928 and 40 are not multiples of 16.
INSTANTIATE_TEST_SUITE_P(
    Rules, ScalerChecks,
    ::testing::Values(
        CheckCase{"Uhd", 0, kNv12, 3840, 2160, 3840, kNv12, 416, 416, 416, 0, NoTweak},
        CheckCase{"TooWide", 0, kNv12, 3841, 2160, 3856, kNv12, 416, 416, 416, -1, NoTweak},
        CheckCase{"SourceTooLow", 0, kNv12, 64, 3, 64, kNv12, 64, 64, 64, -1, NoTweak},
        CheckCase{"DestinationTooNarrow", 0, kNv12, 64, 64, 64, kNv12, 31, 64, 32, -1, NoTweak},
        CheckCase{"DestinationTooHigh", 0, kGray, 64, 64, 64, kGray, 64, 3841, 64, -1, NoTweak},
        CheckCase{"Ratio1To40", 0, kNv12, 1280, 64, 1280, kNv12, 32, 64, 32, -1, NoTweak},
        CheckCase{"Ratio1To32", 0, kNv12, 1024, 64, 1024, kNv12, 32, 64, 32, 0, NoTweak},
        CheckCase{"Ratio17", 0, kNv12, 32, 32, 32, kNv12, 544, 32, 544, -1, NoTweak},
        CheckCase{"Stride1928", 0, kNv12, 1920, 1080, 1928, kNv12, 416, 416, 416, -1, NoTweak},
        CheckCase{"StrideZero", 0, kGray, 64, 64, 0, kGray, 64, 64, 64, -1, NoTweak},
        CheckCase{"DestinationStride", 0, kNv12, 64, 64, 64, kNv12, 40, 40, 40, -1, NoTweak},
        CheckCase{
            "Plane1Offset", 0, kNv12, 1920, 1080, 1920, kNv12, 416, 416, 416, -1,
            [](qvivs_pic_img_t& s, qvivs_pic_img_t&, qvivs_image_rect_t&, qvivs_image_rect_t&) {
              // A shift by 16 keeps the plane aligned, so the refusal comes from the distance
              // between the planes and not from the alignment rule.
              s.buffer_addr1.addr2 = static_cast<uint8_t*>(s.buffer_addr1.addr2) + 16;
            }},
        CheckCase{
            "DevicePlane1Offset", 0, kNv12, 1920, 1080, 1920, kNv12, 416, 416, 416, -1,
            [](qvivs_pic_img_t&, qvivs_pic_img_t& d, qvivs_image_rect_t&, qvivs_image_rect_t&) {
              // The same distance rule on the device addresses of the destination, with the CPU
              // addresses left correct.
              d.buffer_addr2.addr2 = static_cast<uint8_t*>(d.buffer_addr2.addr2) - 16;
            }},
        CheckCase{
            "Plane0Unaligned", 0, kNv12, 1920, 1080, 1920, kNv12, 416, 416, 416, -1,
            [](qvivs_pic_img_t& s, qvivs_pic_img_t&, qvivs_image_rect_t&, qvivs_image_rect_t&) {
              // Both device planes move by 8, which keeps their distance right and leaves the
              // alignment of plane 0 as the broken rule.
              s.buffer_addr2.addr1 = static_cast<uint8_t*>(s.buffer_addr2.addr1) + 8;
              s.buffer_addr2.addr2 = static_cast<uint8_t*>(s.buffer_addr2.addr2) + 8;
            }},
        CheckCase{"SourceRegionOffPlaneStart", 0, kNv12, 64, 64, 64, kNv12, 64, 64, 64, -1,
                  [](qvivs_pic_img_t& s, qvivs_pic_img_t&, qvivs_image_rect_t&,
                     qvivs_image_rect_t&) { s.image_info.start_x = 2; }},
        CheckCase{"DestinationRegionOffPlaneStart", 0, kGray, 64, 64, 64, kGray, 64, 64, 64, -1,
                  [](qvivs_pic_img_t&, qvivs_pic_img_t& d, qvivs_image_rect_t&,
                     qvivs_image_rect_t&) { d.image_info.start_y = 1; }},
        CheckCase{"ResizeNeedsEqualColours", 0, kNv12, 64, 64, 64, kGray, 64, 64, 64, -1, NoTweak},
        CheckCase{"CopyNeedsEqualColours", 1, kGray, 64, 64, 64, kNv12, 64, 64, 64, -1, NoTweak},
        CheckCase{"ConvertFromArgb", 2, kArgb, 64, 64, 256, kNv12, 64, 64, 64, 0, NoTweak},
        CheckCase{"ConvertFromRgb24", 2, kRgb24, 64, 64, 192, kNv12, 64, 64, 64, -1, NoTweak},
        CheckCase{"ResizeConvertFromRgb24", 3, kRgb24, 64, 64, 192, kNv12, 64, 64, 64, 0, NoTweak},
        CheckCase{"ConvertIntoRgb24", 2, kNv12, 64, 64, 64, kRgb24, 64, 64, 192, -1, NoTweak},
        CheckCase{"RectWidthRoundedUp", 0, kNv12, 64, 64, 64, kNv12, 64, 64, 64, 0,
                  [](qvivs_pic_img_t&, qvivs_pic_img_t&, qvivs_image_rect_t& sr,
                     qvivs_image_rect_t&) { sr = Rect(0, 0, 30, 63); }},
        CheckCase{"RectTooNarrow", 0, kNv12, 64, 64, 64, kNv12, 64, 64, 64, -1,
                  [](qvivs_pic_img_t&, qvivs_pic_img_t&, qvivs_image_rect_t&,
                     qvivs_image_rect_t& dr) { dr = Rect(2, 0, 30, 63); }}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// Stride 1920 with plane 1 exactly 1920 x 1080 bytes after plane 0.
TEST(ScalerCheck, PlaneOneRightBehindTheRowsPasses) {
  qvivs_pic_img_t src = Record(kNv12, 1920, 1080, 1920);
  qvivs_pic_img_t dst = Record(kNv12, 416, 416, 416);
  // Confirms the distance in the record itself first, so that the passing flag below really speaks
  // for this offset.
  ASSERT_EQ(
      static_cast<uint8_t*>(src.buffer_addr1.addr2) - static_cast<uint8_t*>(src.buffer_addr1.addr1),
      1920 * 1080);
  qvivs_image_rect_t sr = Whole(src), dr = Whole(dst);
  const qvop_nnx_platform_config_t platform = Platform();
  int32_t flag = 0;
  ASSERT_EQ(getImagePreprocessFlag(0, &src, &sr, &dst, &dr, 1, &platform, &flag), 0);
  EXPECT_EQ(flag, 0);
  // An odd height rounds the offset up to an even row count.
  src = Record(kNv12, 64, 63, 64);
  // 63 rows count as 64, so the chroma plane starts at 64 x 64 = 4096.
  EXPECT_EQ(
      static_cast<uint8_t*>(src.buffer_addr2.addr2) - static_cast<uint8_t*>(src.buffer_addr2.addr1),
      64 * 64);
  // 62 rows are already even. A rectangle over all 63 rows would grow to 64 and leave the picture,
  // which refuses the pair.
  sr = Rect(0, 0, 63, 61);  // an even rectangle inside the odd picture
  ASSERT_EQ(getImagePreprocessFlag(0, &src, &sr, &dst, &dr, 1, &platform, &flag), 0);
  EXPECT_EQ(flag, 0);
}

TEST(ScalerCheck, PassingRectanglesAreAlignedInPlace) {
  struct Case {
    qvivs_image_rect_t in, out;
  };
  // The start moves down to an even number and the size goes up to one. Columns 1 to 100 are 100
  // wide and become 0 to 99. Columns 1 to 33 are 33 wide and become 0 to 33, which is 34. Rows 1
  // to 10 become 0 to 9.
  const Case cases[] = {
      {Rect(1, 3, 100, 50), Rect(0, 2, 99, 49)},    // 100 x 48
      {Rect(1, 1, 33, 10), Rect(0, 0, 33, 9)},      // 33 -> 34 wide
      {Rect(10, 20, 41, 27), Rect(10, 20, 41, 27)}  // already aligned
  };
  for (const Case& c : cases) {
    qvivs_pic_img_t src = Record(kNv12, 128, 64, 128), dst = Record(kNv12, 128, 64, 128);
    // Source and destination use the same rectangle, which keeps the scale at 1 so that the ratio
    // rule cannot interfere.
    qvivs_image_rect_t sr = c.in, dr = c.in;
    const qvop_nnx_platform_config_t platform = Platform();
    int32_t flag = 0;
    ASSERT_EQ(getImagePreprocessFlag(0, &src, &sr, &dst, &dr, 1, &platform, &flag), 0);
    EXPECT_EQ(flag, 0) << Text(c.in);
    EXPECT_TRUE(SameRect(sr, c.out)) << Text(c.in) << " became " << Text(sr);
    EXPECT_TRUE(SameRect(dr, c.out)) << Text(c.in) << " became " << Text(dr);
  }
  // A failing pair keeps its rectangles.
  qvivs_pic_img_t src = Record(kNv12, 128, 64, 128), dst = Record(kNv12, 128, 64, 128);
  // The destination rectangle is 2 pixels wide, below the minimum of 32. The source rectangle has
  // odd edges, so an alignment done before the verdict would show.
  qvivs_image_rect_t sr = Rect(1, 1, 127, 63), dr = Rect(1, 1, 2, 63);
  const qvop_nnx_platform_config_t platform = Platform();
  int32_t flag = 0;
  ASSERT_EQ(getImagePreprocessFlag(0, &src, &sr, &dst, &dr, 1, &platform, &flag), 0);
  EXPECT_EQ(flag, -1);
  EXPECT_TRUE(SameRect(sr, Rect(1, 1, 127, 63)));
}

// Only the pairs the scaler takes get even rectangles: a pair the picture
// checks refused, and one whose even rectangles would leave a picture (the
// scaler would read or the overlay write a row past it), keep the caller's.
TEST(ScalerCheck, RefusedPairsKeepTheirRectangles) {
  struct Case {
    const char* name;
    int32_t op;
    qvivs_pic_img_t src, dst;
    qvivs_image_rect_t sr, dr;
  };
  // Each rectangle has something that rounding would change. In the second case rows 0 to 62 would
  // become 64 rows in a picture of 63. In the third, 35 columns would become 36. In the last, row
  // 64 is already outside a picture of 64 rows.
  const Case cases[] = {
      {"gray into rgb24", 3, Record(kGray, 64, 64, 64), Record(kRgb24, 64, 64, 192),
       Rect(1, 1, 34, 22), Rect(0, 0, 63, 62)},
      {"odd source height", 0, Record(kNv12, 64, 63, 64), Record(kNv12, 64, 64, 64),
       Rect(0, 0, 63, 62), Rect(0, 0, 63, 63)},
      {"odd destination width", 0, Record(kGray, 64, 64, 64), Record(kGray, 35, 40, 48),
       Rect(0, 0, 63, 63), Rect(0, 0, 34, 39)},
      {"rectangle past the picture", 0, Record(kNv12, 64, 64, 64), Record(kNv12, 64, 64, 64),
       Rect(0, 0, 63, 63), Rect(0, 0, 63, 64)},
  };
  const qvop_nnx_platform_config_t platform = Platform();
  for (const Case& c : cases) {
    // The call may change rectangles in place, so it works on copies and the originals remain for
    // comparison.
    qvivs_image_rect_t sr = c.sr, dr = c.dr;
    int32_t flag = 0;
    ASSERT_EQ(getImagePreprocessFlag(c.op, &c.src, &sr, &c.dst, &dr, 1, &platform, &flag), 0);
    EXPECT_EQ(flag, -1) << c.name;
    EXPECT_TRUE(SameRect(sr, c.sr)) << c.name << ": " << Text(sr);
    EXPECT_TRUE(SameRect(dr, c.dr)) << c.name << ": " << Text(dr);
  }
}

TEST(ScalerCheck, WholeBatchRefusalsLeaveTheFlags) {
  // One more than the largest accepted batch of 32, so a single set of arrays serves both the
  // limit and the case just past it.
  qvivs_pic_img_t src[33], dst[33];
  qvivs_image_rect_t sr[33], dr[33];
  for (int i = 0; i < 33; ++i) {
    src[i] = Record(kNv12, 64, 64, 64), dst[i] = Record(kNv12, 64, 64, 64);
    sr[i] = Whole(src[i]), dr[i] = Whole(dst[i]);
  }
  struct Case {
    const char* name;
    uint32_t size;
    int32_t type;
    int32_t count;
    int expected;
  };
  // Each refusal changes one value of a valid call: the size, the type or the count. Types 24, 36,
  // 38 and 40 pass besides 39, while 37, between accepted numbers, does not.
  const Case cases[] = {{"size 127", 127, 39, 1, -1},  {"type 37", 128, 37, 1, -1},
                        {"type 0", 128, 0, 1, -1},     {"33 pictures", 128, 39, 33, -1},
                        {"count -1", 128, 39, -1, -1}, {"count 0", 128, 39, 0, -1},
                        {"type 24", 128, 24, 1, 0},    {"type 36", 128, 36, 1, 0},
                        {"type 38", 128, 38, 1, 0},    {"type 40", 128, 40, 32, 0}};
  for (const Case& c : cases) {
    qvop_nnx_platform_config_t platform = Platform();
    platform.size = c.size;
    platform.platform_type = c.type;
    // 7 is a value the function does not produce here, so a flag that was written can be told from
    // one left alone. Callers must therefore set their flags before the call, because passing
    // pairs are not written.
    std::vector<int32_t> flags(33, 7);
    // The rectangles are reused by every case. They are already even, so an accepted call leaves
    // them as they were.
    EXPECT_EQ(getImagePreprocessFlag(0, src, sr, dst, dr, c.count, &platform, flags.data()),
              c.expected)
        << c.name;
    EXPECT_EQ(flags[0], 7) << c.name << ": passing or refused, the caller's value stays";
  }
}

TEST(ScalerCheck, MissingArgumentsFail) {
  qvivs_pic_img_t src = Record(kNv12, 64, 64, 64), dst = Record(kNv12, 64, 64, 64);
  qvivs_image_rect_t sr = Whole(src), dr = Whole(dst);
  const qvop_nnx_platform_config_t platform = Platform();
  // The value 5 shows at the end that none of the refused calls wrote the flag.
  int32_t flag = 5;
  EXPECT_EQ(getImagePreprocessFlag(0, nullptr, &sr, &dst, &dr, 1, &platform, &flag), -1);
  EXPECT_EQ(getImagePreprocessFlag(0, &src, nullptr, &dst, &dr, 1, &platform, &flag), -1);
  EXPECT_EQ(getImagePreprocessFlag(0, &src, &sr, nullptr, &dr, 1, &platform, &flag), -1);
  EXPECT_EQ(getImagePreprocessFlag(0, &src, &sr, &dst, nullptr, 1, &platform, &flag), -1);
  EXPECT_EQ(getImagePreprocessFlag(0, &src, &sr, &dst, &dr, 1, nullptr, &flag), -1);
  EXPECT_EQ(getImagePreprocessFlag(0, &src, &sr, &dst, &dr, 1, &platform, nullptr), -1);
  EXPECT_EQ(flag, 5);
  int32_t flags[1] = {0};
  // The rule functions check their own arguments as well: a count of 0, missing rectangles and a
  // missing platform record each give -1.
  EXPECT_EQ(checkRectParamsByHardware(&sr, &dr, 0, nullptr, flags), -1);
  EXPECT_EQ(checkRectParamsByHardware(nullptr, &dr, 1, nullptr, flags), -1);
  EXPECT_EQ(checkImageParamsByHardware(0, &src, &dst, 1, nullptr, flags), -1);
}

// No scaler unit: every picture to software, whatever the records say.
TEST(ScalerCheck, NoScalerUnitSendsEverythingToSoftware) {
  // The forced-software switch decides the flags itself and can mark pictures -2, which would hide
  // the rule tested here.
  if (std::getenv("SGMNN_SOFT") != nullptr) GTEST_SKIP() << "runs without SGMNN_SOFT";
  // The first picture would pass every rule and the second is far too small, yet both must get the
  // same -1.
  qvivs_pic_img_t src[2] = {Record(kNv12, 64, 64, 64), Record(kRgb24, 7, 7, 21)};
  qvivs_pic_img_t dst[2] = {Record(kNv12, 64, 64, 64), Record(kNv12, 64, 64, 64)};
  qvivs_image_rect_t sr[2] = {Whole(src[0]), Whole(src[1])};
  qvivs_image_rect_t dr[2] = {Whole(dst[0]), Whole(dst[1])};
  qvop_nnx_platform_config_t platform = Platform(-1);
  platform.size = 3;  // not checked on this path
  int32_t flags[2] = {0, 0};
  ASSERT_EQ(getImagePreprocessFlag(0, src, sr, dst, dr, 2, &platform, flags), 0);
  EXPECT_EQ(flags[0], -1);
  EXPECT_EQ(flags[1], -1);
}

// ---------------------------------------------------------------------------
// Letterbox and fill

TEST(ScalerLetterbox, ModesPlaceTheAspectInTheRectangle) {
  struct Case {
    int32_t mode;
    qvivs_image_rect_t src, dst, out;
  };
  const qvivs_image_rect_t hd = Rect(0, 0, 1919, 1079), square = Rect(0, 0, 415, 415);
  // 1920 x 1080 in a 416 square gives 416 x 1080 / 1920 = 234 rows. Mode 3 puts them at the top,
  // rows 0 to 233, and mode 2 at the bottom, from 416 - 234 = 182. Mode 1 centres them: 182 / 2 =
  // 91, taken down to the even 90. Mode 0 leaves the rectangle alone, and unknown modes return it
  // zeroed.
  const Case cases[] = {
      {1, hd, square, Rect(0, 90, 415, 323)},
      {3, hd, square, Rect(0, 0, 415, 233)},
      {2, hd, square, Rect(0, 182, 415, 415)},
      {0, hd, square, square},
      {7, hd, square, Rect(0, 0, 0, 0)},
      {-1, hd, square, Rect(0, 0, 0, 0)},
      // Equal aspects keep the size; an offset rectangle keeps its place.
      {1, Rect(0, 0, 99, 99), Rect(10, 20, 59, 69), Rect(10, 20, 59, 69)},
      // A tall source narrows the rectangle: 1080 / 1920 x 416 = 234.
      {1, Rect(0, 0, 1079, 1919), square, Rect(90, 0, 323, 415)},
      {2, Rect(0, 0, 1079, 1919), square, Rect(90, 0, 323, 415)},
      {3, Rect(0, 0, 1079, 1919), Rect(4, 6, 419, 421), Rect(4, 6, 237, 421)},
  };
  const qvivs_pic_img_t dst = Record(kNv12, 640, 640, 640);
  for (const Case& c : cases) {
    // The rectangle is both input and output: it arrives as the space available and returns as the
    // place of the picture.
    qvivs_image_rect_t r = c.dst;
    ASSERT_EQ(updateDstRectInfo(c.mode, &dst, &c.src, &r), 0);
    EXPECT_TRUE(SameRect(r, c.out)) << "mode " << c.mode << " " << Text(c.src) << " into "
                                    << Text(c.dst) << " gave " << Text(r);
  }
  qvivs_image_rect_t r = square;
  EXPECT_EQ(updateDstRectInfo(1, nullptr, &hd, &r), -1);
  EXPECT_EQ(updateDstRectInfo(1, &dst, nullptr, &r), -1);
  EXPECT_EQ(updateDstRectInfo(1, &dst, &hd, nullptr), -1);
  // Calls refused for a missing argument must not have touched the rectangle.
  EXPECT_TRUE(SameRect(r, square));
}

// A 6 x 3 (or 6 x 4) picture in host memory with stride 8 and two spare rows
// per plane; padding must keep its 0xEE.
struct HostPicture {
  // pic points into these vectors, so the picture is to be used in place: the pic of a copy would
  // still refer to the planes of the original.
  std::vector<uint8_t> planes[3];
  qvivs_pic_img_t pic;
  HostPicture(int32_t cs, int32_t w, int32_t h, int32_t stride) {
    std::memset(&pic, 0, sizeof(pic));
    pic.image_info.width = w, pic.image_info.height = h, pic.image_info.stride = stride;
    pic.image_info.uv_stride = stride, pic.image_info.color_space = cs;
    // All three addresses are set whatever the layout. A stray write to a plane that the layout
    // does not use then lands in checked memory.
    void** addr[3] = {&pic.buffer_addr1.addr1, &pic.buffer_addr1.addr2, &pic.buffer_addr1.addr3};
    for (int i = 0; i < 3; ++i) {
      // Two rows beyond the picture carry the marker too, so writing too many rows is noticed as
      // well as writing too many bytes.
      planes[i].assign(size_t(stride) * size_t(h + 2), 0xEE);
      *addr[i] = planes[i].data();
    }
  }
};

struct FillCase {
  const char* name;
  int32_t cs;
  int32_t w, h;
  // Expected bytes of the written area of each plane: row pattern repeated
  // over `bytes[i]` bytes for `rows[i]` rows.
  std::vector<uint8_t> pattern[3];
  // Zero bytes or rows mean that the plane must stay untouched, and its pattern is then not looked
  // at.
  int32_t bytes[3];
  int32_t rows[3];
};

class ScalerFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(ScalerFill, WritesTheLayoutsBytesAndNothingElse) {
  const FillCase& c = GetParam();
  // The widest case is six rgb24 pixels, 18 bytes, so each row still has at least 6 bytes of
  // padding to check.
  const int32_t stride = 24;
  HostPicture p(c.cs, c.w, c.h, stride);
  // The colour's lowest byte is the first component, so 0x332211 means 0x11, 0x22, 0x33 in order.
  ASSERT_EQ(fill_image_local(&p.pic, 0x332211u), 0);
  for (int plane = 0; plane < 3; ++plane) {
    for (int32_t r = 0; r < c.h + 2; ++r) {
      for (int32_t x = 0; x < stride; ++x) {
        const bool written = r < c.rows[plane] && x < c.bytes[plane];
        const uint8_t want =
            written ? c.pattern[plane][size_t(x) % c.pattern[plane].size()] : uint8_t(0xEE);
        ASSERT_EQ(p.planes[plane][size_t(r) * stride + size_t(x)], want)
            << "plane " << plane << " row " << r << " byte " << x;
      }
    }
  }
}

// Swapped layouts show the order: nv21 stores 0x33 before 0x22 and bgr24 starts with 0x33. A
// height of 3 gives 2 chroma rows. At width 6, interleaved chroma covers 6 bytes a row, while each
// i420 chroma plane covers 3.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ScalerFill,
    ::testing::Values(
        FillCase{"Nv12", kNv12, 6, 3, {{0x11}, {0x22, 0x33}, {0}}, {6, 6, 0}, {3, 2, 0}},
        FillCase{
            "Nv21", QVIVS_COLORSPACE_NV21, 6, 4, {{0x11}, {0x33, 0x22}, {0}}, {6, 6, 0}, {4, 2, 0}},
        FillCase{
            "I420", QVIVS_COLORSPACE_I420, 6, 3, {{0x11}, {0x22}, {0x33}}, {6, 3, 3}, {3, 2, 2}},
        FillCase{"Gray", kGray, 6, 3, {{0x11}, {0}, {0}}, {6, 0, 0}, {3, 0, 0}},
        FillCase{"Rgb24", kRgb24, 6, 3, {{0x11, 0x22, 0x33}, {0}, {0}}, {18, 0, 0}, {3, 0, 0}},
        FillCase{"Bgr24",
                 QVIVS_COLORSPACE_BGR24,
                 6,
                 3,
                 {{0x33, 0x22, 0x11}, {0}, {0}},
                 {18, 0, 0},
                 {3, 0, 0}},
        FillCase{"Rgb24p",
                 QVIVS_COLORSPACE_RGB24P,
                 6,
                 3,
                 {{0x11}, {0x22}, {0x33}},
                 {6, 6, 6},
                 {3, 3, 3}},
        FillCase{"Bgr24p",
                 QVIVS_COLORSPACE_BGR24P,
                 6,
                 3,
                 {{0x33}, {0x22}, {0x11}},
                 {6, 6, 6},
                 {3, 3, 3}}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.name); });

TEST(ScalerFillValue, EqualChromaAndGreyBytes) {
  // With the stride equal to the width there is no padding, so the picture is one unbroken run of
  // bytes in each plane.
  HostPicture nv12(kNv12, 416, 416, 416);
  ASSERT_EQ(fill_image_local(&nv12.pic, 0x808010u), 0);
  for (size_t i = 0; i < 416u * 416u; ++i) ASSERT_EQ(nv12.planes[0][i], 0x10) << i;
  for (size_t i = 0; i < 416u * 208u; ++i) ASSERT_EQ(nv12.planes[1][i], 0x80) << i;
  // 416 luma rows go with 208 chroma rows, so the first byte after them must still hold the
  // marker.
  EXPECT_EQ(nv12.planes[1][416u * 208u], 0xEE);
  // Odd width: equal chroma bytes cover the row, unequal ones whole pairs.
  for (const uint32_t fill : {0x808010u, 0x708010u}) {
    HostPicture odd(kNv12, 5, 3, 16);
    ASSERT_EQ(fill_image_local(&odd.pic, fill), 0);
    // At width 5, chroma 0x80, 0x80 fills all 5 bytes of the row, while 0x80, 0x70 fills two whole
    // pairs, 4 bytes.
    const int32_t chroma_bytes = fill == 0x808010u ? 5 : 4;
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t x = 0; x < 16; ++x)
        EXPECT_EQ(odd.planes[1][size_t(r) * 16 + size_t(x)] != 0xEE, r < 2 && x < chroma_bytes)
            << std::hex << fill << " row " << r << " byte " << x;
  }
  // Five pixels of three bytes are 15, which leaves one byte of each 16-byte row as padding.
  HostPicture rgb(kRgb24, 5, 2, 16);
  ASSERT_EQ(fill_image_local(&rgb.pic, 0x727272u), 0);
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t x = 0; x < 16; ++x)
      EXPECT_EQ(rgb.planes[0][size_t(r) * 16 + size_t(x)], x < 15 ? 0x72 : 0xEE) << r << "," << x;
}

TEST(ScalerFillValue, OtherLayoutsAreRefused) {
  for (int32_t cs : {kArgb, int32_t(QVIVS_COLORSPACE_I422), int32_t(QVIVS_COLORSPACE_YUYV), 99}) {
    HostPicture p(cs, 6, 3, 24);
    // The refusal comes before any write, since every plane must keep its marker.
    EXPECT_EQ(fill_image_local(&p.pic, 0x332211u), -1) << cs;
    for (int plane = 0; plane < 3; ++plane)
      for (uint8_t b : p.planes[plane]) ASSERT_EQ(b, 0xEE) << cs;
  }
}

TEST(ScalerBufferSize, RoundedSizesByLayout) {
  struct Case {
    int32_t cs, w, h;
    uint32_t size;
  };
  // Widths round up to 16 and heights to 2: 17 x 3 becomes 32 x 4 and takes 192 bytes in nv12.
  // Grey is sized like nv12, so 1 x 1 takes 48. Planar layouts are not served and give 0.
  const Case cases[] = {{kNv12, 1920, 1080, 1920u * 1080 * 3 / 2},
                        {kNv12, 17, 3, 32u * 4 * 3 / 2},
                        {kGray, 1, 1, 16u * 2 * 3 / 2},
                        {QVIVS_COLORSPACE_NV21, 416, 416, 416u * 416 * 3 / 2},
                        {kRgb24, 20, 5, 32u * 6 * 3},
                        {QVIVS_COLORSPACE_BGR24, 16, 2, 16u * 2 * 3},
                        {kArgb, 20, 5, 32u * 6 * 4},
                        {QVIVS_COLORSPACE_I420, 16, 16, 0},
                        {QVIVS_COLORSPACE_RGB24P, 16, 16, 0}};
  for (const Case& c : cases) {
    const qvivs_pic_img_t p = Record(c.cs, c.w, c.h, RoundUp(c.w, 16));
    EXPECT_EQ(getImageAlignBufferSize(&p), c.size) << c.cs << " " << c.w << "x" << c.h;
  }
}

TEST(ScalerTempPicture, RectangleSizedBlockWithPlaneOneBehindTheRows) {
  // This test does not use the scaler fixture, so it starts the simulation and the memory layer
  // itself and shuts both down at the end.
  sim::reset();
  ASSERT_EQ(Sgm33x_Mem_Init(), 0);
  // The record passes its colour space on to the temporary picture. Its size and its made-up
  // addresses are replaced by the call.
  qvivs_pic_img_t tmp = Record(kNv12, 416, 416, 416);
  // The height of 233 is odd on purpose: the picture keeps 233 rows, but its chroma plane must
  // start after 234, at 416 x 234 = 97344.
  const qvivs_image_rect_t r = Rect(0, 91, 416 - 1, 91 + 232);  // 416 x 233
  ASSERT_EQ(createTempImage(&r, &tmp), 0);
  EXPECT_EQ(tmp.image_info.width, 416);
  EXPECT_EQ(tmp.image_info.height, 233);
  EXPECT_EQ(tmp.image_info.stride, 416);
  EXPECT_EQ(tmp.image_info.uv_stride, 416);
  EXPECT_EQ(
      static_cast<uint8_t*>(tmp.buffer_addr1.addr2) - static_cast<uint8_t*>(tmp.buffer_addr1.addr1),
      416 * 234);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(tmp.buffer_addr2.addr2) -
                reinterpret_cast<uintptr_t>(tmp.buffer_addr2.addr1),
            416u * 234u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(tmp.buffer_addr1.addr1) % 64, 0u);
  EXPECT_EQ(sim::live_blocks(), 1u);
  qvivs_image_rect_t whole;
  ASSERT_EQ(getRectInfoFromImage(&tmp, &whole, 1), 0);
  EXPECT_TRUE(SameRect(whole, Rect(0, 0, 415, 232)));
  EXPECT_EQ(getRectInfoFromImage(nullptr, &whole, 1), -1);
  // The failed call must leave tmp alone, because the copy below still needs its block.
  EXPECT_EQ(createTempImage(nullptr, &tmp), -1);
  // The copy also releases the temporary block and clears its address, so code that calls it must
  // not free that block again.
  ASSERT_EQ(ImageCopy(0, &tmp, &whole, &tmp, &whole), 0);  // onto itself, then released
  EXPECT_EQ(sim::live_blocks(), 0u);
  EXPECT_EQ(tmp.buffer_addr1.addr1, nullptr);
  Sgm33x_Mem_DeInit();
  sim::reset();
}

// ---------------------------------------------------------------------------
// Scaler jobs

using ScalerJob = ScalerFixture;

TEST_F(ScalerJob, RecordsCarryFormatSizesAddressesStridesAndSize) {
  struct Case {
    int32_t cs;
    uint32_t format;
    int32_t sw, sh, dw, dh;
  };
  // Grey and nv12 share format code 11, and argb has 1. The grey case has odd or unrounded sizes,
  // so the picture size, stride and buffer size are all different numbers.
  const Case cases[] = {
      {kNv12, 11, 128, 96, 64, 64}, {kGray, 11, 100, 50, 48, 31}, {kArgb, 1, 64, 32, 32, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cs);
    DevPicture src(c.cs, c.sw, c.sh), dst(c.cs, c.dw, c.dh);
    src.Paint(90, 100, 110);
    // The crop starts away from the corner, so its position and its size can be told apart in the
    // record.
    qvivs_image_rect_t sr =
        Rect(2, 4, static_cast<int16_t>(c.sw - 1), static_cast<int16_t>(c.sh - 1));
    qvivs_image_rect_t dr = Whole(dst.pic());
    // Cleared after both pictures are set up, so the log holds just the flushes of the job.
    sim::clear_flush_log();
    const uint64_t before = sim::scl_stretch_count();
    // A null extension means no letterbox, so the scaler writes straight into the destination
    // picture.
    ASSERT_EQ(imageProcessByHardware(0, &src.pic(), &sr, &dst.pic(), &dr, nullptr), 0);
    EXPECT_EQ(sim::scl_stretch_count(), before + 1);
    const sim::StretchRecord rec = sim::scl_last_stretch();
    const DevPicture* pics[2] = {&src, &dst};
    // Each side is a row of words: format, width and height come first, then the low and high
    // halves of the two plane addresses in words 4 to 7, two strides and the buffer size.
    const uint32_t* words[2] = {rec.src, rec.dst};
    for (int k = 0; k < 2; ++k) {
      const qvivs_pic_img_t& p = pics[k]->pic();
      const uint32_t* w = words[k];
      EXPECT_EQ(w[0], c.format);
      EXPECT_EQ(w[1], uint32_t(p.image_info.width));
      EXPECT_EQ(w[2], uint32_t(p.image_info.height));
      EXPECT_EQ(w[4], pics[k]->phys());
      EXPECT_EQ(w[5], 0u) << "32-bit physical address zero-extended";
      EXPECT_GE(pics[k]->phys(), kPhysBase);
      // In the nv12 case the source chroma lies 128 x 96 = 12288 bytes after its luma. The layouts
      // without chroma must send 0 and not a computed address.
      const uint32_t plane1 = c.cs == kNv12
                                  ? pics[k]->phys() + uint32_t(pics[k]->stride()) *
                                                          uint32_t(RoundUp(p.image_info.height, 2))
                                  : 0u;
      EXPECT_EQ(w[6], plane1);
      EXPECT_EQ(w[7], 0u);
      EXPECT_EQ(w[8], uint32_t(pics[k]->stride()));
      EXPECT_EQ(w[9], uint32_t(pics[k]->stride()));
      EXPECT_EQ(w[10], pics[k]->size()) << "buffer size rule";
    }
    // The crop is position and size, not two corners. For a width of 128, columns 2 to 127 are 126
    // wide, which is sw - 2.
    EXPECT_EQ(rec.crop[0], 2);
    EXPECT_EQ(rec.crop[1], 4);
    EXPECT_EQ(rec.crop[2], c.sw - 2);
    EXPECT_EQ(rec.crop[3], c.sh - 4);
    // The source went to the device before the scaler read it, and the
    // destination's CPU view was made current after it wrote: each flush
    // spans the picture's rows (a grey picture has no chroma rows, which
    // the buffer size rule counts).
    auto rows_span = [](const DevPicture& p) {
      const qvivs_pic_img_info_t& i = p.pic().image_info;
      // For nv12 at 128 x 96 this is 96 + 48 = 144 rows of 128 bytes, 18432 in all. The grey
      // source spans 50 rows of 112 bytes, 5600, although its buffer size is 8400.
      const uint32_t rows = p.uv() != nullptr ? uint32_t(RoundUp(i.height, 2) + (i.height + 1) / 2)
                                              : uint32_t(i.height);
      return uint32_t(p.stride()) * rows;
    };
    const std::vector<sim::FlushRecord> flushes = sim::flush_log();
    ASSERT_EQ(flushes.size(), 2u);
    EXPECT_EQ(flushes[0].block_phys + flushes[0].offset, src.phys());
    EXPECT_EQ(flushes[0].size, rows_span(src));
    EXPECT_EQ(flushes[1].block_phys + flushes[1].offset, dst.phys());
    EXPECT_EQ(flushes[1].size, rows_span(dst));
    EXPECT_EQ(sim::coherence_violations(), 0u);
  }
}

TEST_F(ScalerJob, ScaledConstantPictureWithoutLetterbox) {
  DevPicture src(kNv12, 192, 108), dst(kNv12, 64, 64);
  src.Paint(200, 60, 90);
  // The destination starts with values different from the source's, so a job that wrote nothing
  // cannot pass.
  dst.Paint(1, 2, 3);
  qvivs_image_rect_t sr = Whole(src.pic()), dr = Whole(dst.pic());
  ASSERT_EQ(imageProcessByHardware(1, &src.pic(), &sr, &dst.pic(), &dr, nullptr), 0);
  // The job itself made the CPU view current: no invalidate of our own.
  for (int32_t r = 0; r < 64; ++r)
    for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(dst.bytes()[r * 64 + x], 200) << r << "," << x;
  for (int32_t r = 0; r < 32; ++r)
    for (int32_t x = 0; x < 64; x += 2) {
      ASSERT_EQ(dst.uv()[r * 64 + x], 60) << r << "," << x;
      ASSERT_EQ(dst.uv()[r * 64 + x + 1], 90) << r << "," << x;
    }
  // Just the two pictures are allocated: without a letterbox the job needs no temporary block.
  EXPECT_EQ(sim::live_blocks(), 2u);
}

struct LetterboxCase {
  int32_t mode;
  int32_t sw, sh;
  // The space offered and the place the picture must end up in, both with inclusive corners.
  qvivs_image_rect_t dst_rect, placed;
};

// ScalerFixture already derives from testing::Test, so the parameter comes through the interface
// class. TestWithParam would bring in a second Test base.
class ScalerLetterboxJob : public ScalerFixture,
                           public ::testing::WithParamInterface<LetterboxCase> {};

TEST_P(ScalerLetterboxJob, FillOutsideScaledSourceInside) {
  const LetterboxCase& c = GetParam();
  DevPicture src(kNv12, c.sw, c.sh), dst(kNv12, 64, 64);
  src.Paint(200, 60, 90);
  dst.Paint(1, 2, 3);
  // dr goes in as the space offered and comes back as the rectangle in which the picture was
  // placed.
  qvivs_image_rect_t sr = Whole(src.pic()), dr = c.dst_rect;
  qvivs_image_ext_param_t ext;
  std::memset(&ext, 0, sizeof(ext));
  ext.is_fixed_scale = c.mode;
  // The lowest byte is luma, so this fills with luma 0x10 and both chroma values 0x80.
  ext.fill_color = 0x808010u;
  ASSERT_EQ(imageProcessByHardware(0, &src.pic(), &sr, &dst.pic(), &dr, &ext), 0);
  EXPECT_TRUE(SameRect(dr, c.placed)) << Text(dr);
  EXPECT_EQ(sim::live_blocks(), 2u) << "temporary block released";
  const sim::StretchRecord rec = sim::scl_last_stretch();
  // The scaler's output has the size of the placed rectangle and a different address from the
  // destination, because it goes to a temporary block that is then copied over the fill.
  EXPECT_EQ(rec.dst[1], uint32_t(c.placed.lr.x - c.placed.ul.x + 1)) << "scaled into the rectangle";
  EXPECT_EQ(rec.dst[2], uint32_t(c.placed.lr.y - c.placed.ul.y + 1));
  EXPECT_NE(rec.dst[4], dst.phys());
  // The CPU view already holds the result; the device view matches it.
  std::vector<uint8_t> device(dst.size());
  // Fill and copy are done by the CPU. Reading the memory as the device sees it shows that their
  // bytes were flushed and not left in the cache.
  ASSERT_EQ(sim::dev_read(dst.phys(), device.data(), device.size()), 0);
  EXPECT_EQ(0, std::memcmp(device.data(), dst.bytes(), dst.size()));
  auto inside = [&](int32_t x, int32_t y) {
    return x >= c.placed.ul.x && x <= c.placed.lr.x && y >= c.placed.ul.y && y <= c.placed.lr.y;
  };
  // Everything outside the placed picture must be fill, even outside the offered rectangle. In the
  // fourth case the rectangle covers rows 8 to 55, yet rows 0 to 7 are expected to hold 0x10.
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x)
      ASSERT_EQ(dst.bytes()[y * 64 + x], inside(x, y) ? 200 : 0x10) << x << "," << y;
  // One chroma pair serves a 2 x 2 block of pixels. The placed edges are even, so a block is
  // wholly inside or wholly outside and testing its first pixel is enough.
  for (int32_t y = 0; y < 64; y += 2)
    for (int32_t x = 0; x < 64; x += 2) {
      const bool in = inside(x, y);
      ASSERT_EQ(dst.uv()[y / 2 * 64 + x], in ? 60 : 0x80) << x << "," << y;
      ASSERT_EQ(dst.uv()[y / 2 * 64 + x + 1], in ? 90 : 0x80) << x << "," << y;
    }
}

// 192 x 108 in a 64 square gives 36 rows: centred from 14, at the bottom from 28, at the top from
// 0. The last case is 96 x 128 in 64 x 48, which gives 48 x 96 / 128 = 36 columns, centred from
// 14, with the rows keeping their offset of 8.
INSTANTIATE_TEST_SUITE_P(
    Modes, ScalerLetterboxJob,
    ::testing::Values(LetterboxCase{1, 192, 108, Rect(0, 0, 63, 63), Rect(0, 14, 63, 49)},
                      LetterboxCase{2, 192, 108, Rect(0, 0, 63, 63), Rect(0, 28, 63, 63)},
                      LetterboxCase{3, 192, 108, Rect(0, 0, 63, 63), Rect(0, 0, 63, 35)},
                      LetterboxCase{1, 96, 128, Rect(0, 8, 63, 55), Rect(14, 8, 49, 55)}));

TEST_F(ScalerJob, LetterboxTooSmallForTheScalerWritesNothing) {
  // Keeping the aspect leaves 64 x 40 / 1920, about 1.3 rows, far below the scaler's minimum of 4.
  // The same pair without a letterbox is within the limits.
  DevPicture src(kNv12, 1920, 40), dst(kNv12, 64, 64);
  src.Paint(200, 60, 90);
  dst.Paint(1, 2, 3);
  // Taken before the job to show afterwards that the fill was not written either. The caller can
  // then hand an untouched destination to software.
  const std::vector<uint8_t> before(dst.bytes(), dst.bytes() + dst.size());
  qvivs_image_rect_t sr = Whole(src.pic()), dr = Whole(dst.pic());
  qvivs_image_ext_param_t ext;
  std::memset(&ext, 0, sizeof(ext));
  ext.is_fixed_scale = 1;
  ext.fill_color = 0x808010u;
  EXPECT_EQ(imageProcessByHardware(0, &src.pic(), &sr, &dst.pic(), &dr, &ext), -1);
  // The fixture reset the simulation, so the count starts at 0 and this means the scaler was not
  // called at all.
  EXPECT_EQ(sim::scl_stretch_count(), 0u);
  EXPECT_EQ(sim::live_blocks(), 2u);
  EXPECT_EQ(0, std::memcmp(before.data(), dst.bytes(), dst.size()));
}

// Fill and overlay copy serve gray, nv12 and nv21 only: a letterbox into argb
// would leave the destination without its picture.
TEST_F(ScalerJob, LetterboxIntoArgbFailsBeforeWriting) {
  // 64 x 32 fits the square at scale 1 with sizes in range, so the layout is the one reason left
  // to refuse the job.
  DevPicture src(kArgb, 64, 32), dst(kArgb, 64, 64);
  src.Paint(7, 7, 7);
  dst.Paint(1, 1, 1);
  const std::vector<uint8_t> before(dst.bytes(), dst.bytes() + dst.size());
  qvivs_image_rect_t sr = Whole(src.pic()), dr = Whole(dst.pic());
  qvivs_image_ext_param_t ext;
  std::memset(&ext, 0, sizeof(ext));
  ext.is_fixed_scale = 1;
  EXPECT_EQ(imageProcessByHardware(0, &src.pic(), &sr, &dst.pic(), &dr, &ext), -1);
  EXPECT_EQ(sim::scl_stretch_count(), 0u);
  EXPECT_EQ(sim::live_blocks(), 2u);
  EXPECT_EQ(0, std::memcmp(before.data(), dst.bytes(), dst.size()));
}

// A letterbox whose even rectangle leaves the destination (an odd picture
// height), and a crop outside the source, fail before anything is written.
TEST_F(ScalerJob, RectanglesOutsideThePicturesFailBeforeWriting) {
  struct Case {
    const char* name;
    int32_t sw, sh, dh, mode;
    qvivs_image_rect_t sr;
  };
  // In the first case the square source gives 63 x 63, which rounds up to 64 rows in a picture of
  // 63. The second crop reaches column 70 of 64, and the third starts two rows above the picture.
  const Case cases[] = {{"letterbox into 63 rows", 128, 128, 63, 3, Rect(0, 0, 127, 127)},
                        {"crop past the source", 64, 64, 64, 0, Rect(0, 0, 70, 10)},
                        {"crop above the source", 64, 64, 64, 1, Rect(0, -2, 63, 10)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DevPicture src(kGray, c.sw, c.sh), dst(kGray, 64, c.dh);
    src.Paint(200, 0, 0);
    dst.Paint(1, 2, 3);
    // The copy spans the whole block, including bytes past the visible picture, so a write into
    // the extra row would be noticed too.
    const std::vector<uint8_t> before(dst.bytes(), dst.bytes() + dst.size());
    qvivs_image_rect_t sr = c.sr, dr = Whole(dst.pic());
    qvivs_image_ext_param_t ext;
    std::memset(&ext, 0, sizeof(ext));
    ext.is_fixed_scale = c.mode;
    ext.fill_color = 0x808010u;
    EXPECT_EQ(imageProcessByHardware(0, &src.pic(), &sr, &dst.pic(), &dr, &ext), -1);
    EXPECT_EQ(sim::scl_stretch_count(), 0u);
    EXPECT_EQ(sim::live_blocks(), 2u);
    EXPECT_EQ(0, std::memcmp(before.data(), dst.bytes(), dst.size()));
  }
}

TEST_F(ScalerJob, NoTemporaryBlockFailsTheJobBeforeWriting) {
  DevPicture src(kNv12, 192, 108), dst(kNv12, 64, 64);
  src.Paint(200, 60, 90);
  dst.Paint(1, 2, 3);
  const std::vector<uint8_t> before(dst.bytes(), dst.bytes() + dst.size());
  qvivs_image_rect_t sr = Whole(src.pic()), dr = Whole(dst.pic());
  qvivs_image_ext_param_t ext;
  std::memset(&ext, 0, sizeof(ext));
  ext.is_fixed_scale = 1;
  ext.fill_color = 0x808010u;
  // Armed after both pictures have their memory. Any earlier and the allocation of a picture would
  // use up the failure meant for the temporary block.
  sim::fail_next(sim::Call::kMmaAlloc, MI_SIM_ERR(MI_MODULE_ID_SYS, MI_ERRNO_NO_MEM));
  // The job returns -1 here and not the allocator's code, unlike a failing scaler call, whose code
  // is passed on.
  EXPECT_EQ(imageProcessByHardware(0, &src.pic(), &sr, &dst.pic(), &dr, &ext), -1);
  EXPECT_EQ(sim::scl_stretch_count(), 0u);
  EXPECT_EQ(sim::live_blocks(), 2u);
  EXPECT_EQ(0, std::memcmp(before.data(), dst.bytes(), dst.size()));
}

TEST_F(ScalerJob, FailingStretchReturnsItsCodeAndReleasesTheTemporary) {
  const int32_t code = MI_SIM_ERR(MI_MODULE_ID_SCL, MI_ERRNO_FAILED);
  // Mode 0 sends the scaler straight to the destination and mode 1 to a temporary block, so the
  // failure is tried on both paths.
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    DevPicture src(kNv12, 192, 108), dst(kNv12, 64, 64);
    src.Paint(200, 60, 90);
    dst.Paint(1, 2, 3);
    qvivs_image_rect_t sr = Whole(src.pic()), dr = Whole(dst.pic());
    qvivs_image_ext_param_t ext;
    std::memset(&ext, 0, sizeof(ext));
    ext.is_fixed_scale = mode;
    ext.fill_color = 0x808010u;
    // Taken after Paint and before the failure is armed, so it holds exactly what the caller had
    // in the picture.
    const std::vector<uint8_t> before(dst.bytes(), dst.bytes() + dst.size());
    sim::fail_next(sim::Call::kSclStretchBuf, code);
    EXPECT_EQ(imageProcessByHardware(0, &src.pic(), &sr, &dst.pic(), &dr, &ext), code);
    // The two blocks are the pictures. A third would be a temporary that the error path forgot to
    // release.
    EXPECT_EQ(sim::live_blocks(), 2u);
    // The destination is as it was: neither the source nor the fill reached
    // it, so the software path that takes over starts from the caller's.
    dst.Invalidate();
    EXPECT_EQ(0, std::memcmp(before.data(), dst.bytes(), dst.size()));
  }
}

// ---------------------------------------------------------------------------
// Lines (SGMNN_PRINT_LEVEL=5, SGMNN_DEBUG=1)

class ScalerLines : public ScalerFixture {
 protected:
  void SetUp() override {
    // The skip returns before the base SetUp, so nothing is opened. The base TearDown matches this
    // by returning at once for a skipped test.
    if (!EnvIs("SGMNN_PRINT_LEVEL", "5")) GTEST_SKIP() << "runs in npu_layer_env_scaler_lines";
    ScalerFixture::SetUp();
  }
};

TEST_F(ScalerLines, RefusedArgumentsAndBatches) {
  qvivs_pic_img_t src = Record(kNv12, 64, 64, 64), dst = Record(kNv12, 64, 64, 64);
  qvivs_image_rect_t sr = Whole(src), dr = Whole(dst);
  qvop_nnx_platform_config_t platform = Platform();
  int32_t flag = 0;
  {
    // Each step has its own scope and capture, so a line left by one call cannot satisfy the check
    // of the next.
    SocLogCapture log;
    EXPECT_EQ(getImagePreprocessFlag(0, &src, &sr, &dst, &dr, 0, &platform, &flag), -1);
    EXPECT_TRUE(log.Has('E', "There are errors in the input parameters, please re-enter!!!\n"));
  }
  {
    SocLogCapture log;
    platform.size = 127;
    EXPECT_EQ(getImagePreprocessFlag(0, &src, &sr, &dst, &dr, 1, &platform, &flag), -1);
    EXPECT_TRUE(log.Has('D',
                        "Invailed platform params!!! We need platform_type: 39 size: 128! But "
                        "passed size: 127\n"));
    EXPECT_TRUE(log.Has('D', "Invailed params!!! checkPlatformParams Failed! \n"));
  }
  {
    SocLogCapture log;
    // The size is made valid again first, since otherwise the size line and not the type line
    // would be reported.
    platform.size = 128;
    platform.platform_type = 41;
    EXPECT_EQ(getImagePreprocessFlag(0, &src, &sr, &dst, &dr, 1, &platform, &flag), -1);
    EXPECT_TRUE(log.Has('D',
                        "Invailed platform params!!! We need platform_type: 39, But passed "
                        "type: 41\n"));
    EXPECT_TRUE(log.Has('D', "Invailed params!!! checkPlatformParams Failed! \n"));
  }
}

TEST_F(ScalerLines, EachFailingRuleNamesItself) {
  struct Case {
    qvivs_pic_img_t src, dst;
    qvivs_image_rect_t sr, dr;
    int32_t op;
    // rule is the name of the check in the closing failure line, and detail is the line that
    // explains what was wrong.
    std::string rule, detail;
  };
  std::vector<Case> cases;
  auto add = [&](int32_t op, qvivs_pic_img_t s, qvivs_pic_img_t d, std::string rule,
                 std::string detail) {
    // The rectangles cover the whole pictures, so the picture rules decide each case.
    cases.push_back({s, d, Whole(s), Whole(d), op, std::move(rule), std::move(detail)});
  };
  add(0, Record(kNv12, 64, 64, 64), Record(kGray, 64, 64, 64), "checkImageColorSpaceParams",
      "Resize type, src color_space:12 must equal dst color_space:3\n");
  add(2, Record(kRgb24, 64, 64, 192), Record(kNv12, 64, 64, 64), "checkImageColorSpaceParams",
      "Invailed Src color_space params!!! . Cur color_space:8\n");
  add(3, Record(kNv12, 64, 64, 64), Record(kRgb24, 64, 64, 192), "checkImageColorSpaceParams",
      "Invailed Dst color_space params!!! color_space must be NV12(12) or RGB32(14) or gray(3). "
      "Cur color_space:8\n");
  // Stride 3856 is a multiple of 16, so that the width is what fails.
  add(0, Record(kNv12, 3841, 64, 3856), Record(kNv12, 64, 64, 64), "checkImageWidthAndHeightParams",
      "Invailed input width params!!! input width must be range[32, 3840] cur:3841\n");
  add(0, Record(kNv12, 64, 2, 64), Record(kNv12, 64, 64, 64), "checkImageWidthAndHeightParams",
      "Invailed input height params!!! input height must be range[4, 3840], cur:2\n");
  add(0, Record(kNv12, 64, 64, 64), Record(kNv12, 30, 64, 32), "checkImageWidthAndHeightParams",
      "Invailed output width params!!! output width must be range[32, 3840], cur:30\n");
  add(0, Record(kNv12, 64, 64, 64), Record(kNv12, 64, 3842, 64), "checkImageWidthAndHeightParams",
      "Invailed output height params!!! output height must be range[4, 3840], cur:3842\n");
  add(0, Record(kNv12, 1920, 1080, 1928), Record(kNv12, 416, 416, 416), "checkImageStrideParams",
      "Invailed src stride params!!! src stride must be align to:16 stride:1928 uv_stride:1928\n");
  add(0, Record(kNv12, 64, 64, 64), Record(kNv12, 64, 64, 0), "checkImageStrideParams",
      "Invailed src stride params!!! src stride must be greater than:16 stride:0 uv_stride:0\n");
  qvivs_pic_img_t unaligned = Record(kGray, 64, 64, 64);
  // Just the CPU address is off by 8, and the message shows that address. Grey has no second plane
  // whose distance would change as well.
  unaligned.buffer_addr1.addr1 = reinterpret_cast<void*>(uintptr_t(0x10000008));
  add(0, unaligned, Record(kGray, 64, 64, 64), "checkImageAddrParams",
      "Invailed Params!!! Addr1 must be align up 16! srcAddr:0x10000008\n");
  qvivs_pic_img_t moved = Record(kNv12, 64, 64, 64);
  // 64 x 65 is one row too far: the chroma sits at 0x1040 after the luma where 0x1000 is expected.
  // The text prints the expected distance and both addresses.
  moved.buffer_addr2.addr2 = reinterpret_cast<void*>(uintptr_t(0x20000000 + 64 * 65));
  add(0, moved, Record(kNv12, 64, 64, 64), "checkImageAddrParams",
      "Invailed Params!!! Addr2 must be offset:0x1000! Addr1:0x20000000 Addr2:0x20001040\n");
  for (const Case& c : cases) {
    SocLogCapture log;
    const qvop_nnx_platform_config_t platform = Platform();
    int32_t flag = 0;
    qvivs_image_rect_t sr = c.sr, dr = c.dr;
    ASSERT_EQ(getImagePreprocessFlag(c.op, &c.src, &sr, &c.dst, &dr, 1, &platform, &flag), 0);
    EXPECT_EQ(flag, -1) << c.detail;
    EXPECT_TRUE(log.Has('V', c.detail)) << log.Text();
    EXPECT_TRUE(log.Has('V', "Invailed params!!! " + c.rule + " Failed!\n")) << c.detail;
    size_t rule_lines = 0;
    // The suffix " Failed!\n" is 9 characters long and closes the line that names a rule. Counting
    // such lines shows that the checks stop at the first failure.
    for (const std::string& m : log.Messages('V'))
      if (m.size() > 9 && m.compare(m.size() - 9, 9, " Failed!\n") == 0) ++rule_lines;
    EXPECT_EQ(rule_lines, 1u) << "only the first failing rule: " << log.Text();
  }
  SocLogCapture log;
  // The width goes from 1280 to 32, a ratio of 0.025, while the height stays at 1. The lower limit
  // in the text, 0.031250, is 1/32.
  qvivs_pic_img_t src = Record(kNv12, 1280, 64, 1280), dst = Record(kNv12, 32, 64, 32);
  qvivs_image_rect_t sr = Whole(src), dr = Whole(dst);
  const qvop_nnx_platform_config_t platform = Platform();
  int32_t flag = 0;
  ASSERT_EQ(getImagePreprocessFlag(0, &src, &sr, &dst, &dr, 1, &platform, &flag), 0);
  EXPECT_TRUE(log.Has('V',
                      "Invailed scale!!! Ratio range in [0.031250, 16.000000], but cur "
                      "wRatio:0.025000 hRatio:1.000000!\n"))
      << log.Text();
}

TEST_F(ScalerLines, DebugPrintsOfEveryPair) {
  if (!EnvIs("SGMNN_DEBUG", "1")) GTEST_SKIP() << "runs with SGMNN_DEBUG=1";
  // The colours differ and the start offsets are not 0, so the pair cannot pass, yet its values
  // must still be printed. That is the use of this output: it shows what a refused call received.
  qvivs_pic_img_t src = Record(kNv12, 64, 48, 64), dst = Record(kGray, 32, 16, 32);
  src.image_info.start_x = 3;
  src.image_info.start_y = -2;
  qvivs_image_rect_t sr = Rect(2, 4, 63, 47), dr = Whole(dst);
  const qvop_nnx_platform_config_t platform = Platform();
  int32_t flag = 0;
  SocLogCapture log;
  getImagePreprocessFlag(0, &src, &sr, &dst, &dr, 1, &platform, &flag);
  // 64 x 48 is 3072, or 0xc00, which is the distance to plane 1 in both address lists. The C
  // library here prints a null pointer as (nil).
  EXPECT_TRUE(log.Has('D',
                      "[pic] w:64 h:48 s:64 uv_s:64 color:12 start:(3, -2) Vir:(0x10000000, "
                      "0x10000c00, (nil)) Phy:(0x20000000, 0x20000c00, (nil))\n"))
      << log.Text();
  EXPECT_TRUE(log.Has('D', "[Rect] start:(2, 4) end:(63, 47)\n"));
  EXPECT_TRUE(log.Has('D', "[Rect] start:(0, 0) end:(31, 15)\n"));
  EXPECT_TRUE(log.HasPart('D', "[pic] w:32 h:16 s:32 uv_s:32 color:3 start:(0, 0)"));
}

TEST_F(ScalerLines, LetterboxFillAndSizeLines) {
  const qvivs_pic_img_t dst = Record(kNv12, 640, 640, 640);
  const qvivs_image_rect_t hd = Rect(0, 0, 1919, 1079);
  {
    SocLogCapture log;
    qvivs_image_rect_t r = Rect(0, 0, 415, 415);
    ASSERT_EQ(updateDstRectInfo(1, &dst, &hd, &r), 0);
    // The scales are source over destination, 1920 / 1080 = 1.777778 and 416 / 416 = 1, and the
    // result after the arrow is the 416 x 234 picture before it is placed.
    EXPECT_TRUE(log.Has('D',
                        "src(1920, 1080) dst(416, 416) scale(1.777778, 1.000000)-->dst:(416, "
                        "234)\n"))
        << log.Text();
    EXPECT_TRUE(log.Has('D',
                        "After Fix, s32FixScale:1  Rect Start:(0, 0)->(0, 90) End:(415, "
                        "415)->(415, 323)\n"));
  }
  {
    SocLogCapture log;
    qvivs_image_rect_t r = Rect(0, 0, 415, 415);
    // An unknown mode is a warning and not a failure: the call still returns 0, so the caller has
    // to notice the zeroed rectangle.
    ASSERT_EQ(updateDstRectInfo(9, &dst, &hd, &r), 0);
    EXPECT_TRUE(log.Has('W', "not support this fixscale: 9\n"));
    EXPECT_EQ(updateDstRectInfo(1, nullptr, &hd, &r), -1);
    EXPECT_TRUE(log.Has('E', "Invaild Params! Please check it\n"));
  }
  {
    SocLogCapture log;
    // The numbers in the two messages are the colour space values themselves: 14 for argb and 0
    // for i420.
    HostPicture p(kArgb, 6, 3, 24);
    EXPECT_EQ(fill_image_local(&p.pic, 0), -1);
    EXPECT_TRUE(log.Has('D', "Not support color space:14\n"));
    const qvivs_pic_img_t i420 = Record(QVIVS_COLORSPACE_I420, 16, 16, 16);
    EXPECT_EQ(getImageAlignBufferSize(&i420), 0u);
    EXPECT_TRUE(log.Has('D', "not supoort this colorspace:0\n\n"));
  }
}

TEST_F(ScalerLines, JobLines) {
  // With a letterbox this source shrinks to about one row and is refused. Stretched over the whole
  // square it passes, 1920 to 64 being 1/30, so one pair of pictures serves both blocks.
  DevPicture src(kNv12, 1920, 40), dst(kNv12, 64, 64);
  src.Paint(200, 60, 90);
  qvivs_image_ext_param_t ext;
  std::memset(&ext, 0, sizeof(ext));
  ext.is_fixed_scale = 1;
  {
    SocLogCapture log;
    qvivs_image_rect_t sr = Whole(src.pic()), dr = Whole(dst.pic());
    EXPECT_EQ(imageProcessByHardware(0, &src.pic(), &sr, &dst.pic(), &dr, &ext), -1);
    EXPECT_TRUE(log.Has('V', "after fix scale, image can't user divp preproc!!!\n")) << log.Text();
  }
  {
    SocLogCapture log;
    qvivs_image_rect_t sr = Whole(src.pic()), dr = Whole(dst.pic());
    ASSERT_EQ(imageProcessByHardware(1, &src.pic(), &sr, &dst.pic(), &dr, nullptr), 0);
    EXPECT_TRUE(log.Has('D', "SGM Img Preprocess Type Copy start, (1920, 40)->(64, 64)\n"))
        << log.Text();
    EXPECT_TRUE(log.Has('D', "SGM Img Preprocess Type Copy end, (1920, 40)->(64, 64)\n"));
  }
  // Error number, level and module of the code.
  const int32_t codes[] = {int32_t(0x0025200Au), int32_t(0xA0016FFFu)};
  // The low 12 bits are the error, the next 4 the level and the upper 16 the module. 0x0025200A
  // gives 10, 2 and 0x25 = 37. 0xA0016FFF gives 4095, 6 and 0xA001 = 40961, and having its top bit
  // set it shows that the module is not printed as a negative number.
  const char* parts[] = {"s32Ret:10 Level:2 Model:37", "s32Ret:4095 Level:6 Model:40961"};
  for (int i = 0; i < 2; ++i) {
    SocLogCapture log;
    qvivs_image_rect_t sr = Whole(src.pic()), dr = Whole(dst.pic());
    sim::fail_next(sim::Call::kSclStretchBuf, codes[i]);
    // The code comes back whole. The split into parts is for the log alone.
    EXPECT_EQ(imageProcessByHardware(0, &src.pic(), &sr, &dst.pic(), &dr, nullptr), codes[i]);
    EXPECT_TRUE(log.Has(
        'D', std::string("call sgm33x MI_DIVP_StretchBuf process faild! ") + parts[i] + "\n"))
        << log.Text();
  }
}

// Every twentieth decision for software warns, counted from the process start.
TEST_F(ScalerLines, SoftwareWarningOnTheFirstOfEveryTwenty) {
  // The counter belongs to the process, so any earlier decision for software would shift the calls
  // that warn.
  if (!EnvIs("QV_FRESH_PROCESS", "1")) GTEST_SKIP() << "runs in npu_layer_env_scaler_warning";
  qvivs_pic_img_t src = Record(kNv12, 64, 64, 64), dst = Record(kNv12, 64, 64, 64);
  qvivs_image_rect_t sr = Whole(src), dr = Whole(dst);
  const qvop_nnx_platform_config_t platform = Platform(-1);
  std::vector<int> warned;
  for (int call = 1; call <= 60; ++call) {
    // A capture for each call ties a warning to the call that caused it.
    SocLogCapture log;
    int32_t flag = 0;
    ASSERT_EQ(getImagePreprocessFlag(0, &src, &sr, &dst, &dr, 1, &platform, &flag), 0);
    EXPECT_EQ(flag, -1);
    if (log.Has('W', "We use software preprocess, Not sgm divp !!! divpId:-1, SoftFlag:0\n"))
      warned.push_back(call);
  }
  // Sixty calls cover three full periods, which separates a warning every twenty from one given
  // once.
  EXPECT_EQ(warned, (std::vector<int>{1, 21, 41}));
}

// ---------------------------------------------------------------------------
// Switches read once per process

TEST(ScalerSoft, ForcedSoftwareMarksEveryPicture) {
  const char* soft = std::getenv("SGMNN_SOFT");
  if (soft == nullptr) GTEST_SKIP() << "runs in npu_layer_env_scaler_soft_*";
  // The switch value -1 marks pictures with -1, and the other values used mark them with -2.
  const int32_t expected = std::string(soft) == "-1" ? -1 : -2;
  EXPECT_EQ(Sgm33x_GetImgPreprocSoftSwitch(), std::atoi(soft));
  // The first picture would pass and the second is one pixel too wide. Equal flags show that the
  // switch overrides the checks in both directions, even though the platform names a usable
  // scaler.
  qvivs_pic_img_t src[2] = {Record(kNv12, 64, 64, 64), Record(kNv12, 3841, 64, 3856)};
  qvivs_pic_img_t dst[2] = {Record(kNv12, 64, 64, 64), Record(kNv12, 64, 64, 64)};
  qvivs_image_rect_t sr[2] = {Whole(src[0]), Whole(src[1])};
  qvivs_image_rect_t dr[2] = {Whole(dst[0]), Whole(dst[1])};
  const qvop_nnx_platform_config_t platform = Platform(0);
  int32_t flags[2] = {0, 0};
  ASSERT_EQ(getImagePreprocessFlag(0, src, sr, dst, dr, 2, &platform, flags), 0);
  EXPECT_EQ(flags[0], expected);
  EXPECT_EQ(flags[1], expected);
}

class ScalerProfile : public ScalerFixture {
 protected:
  void SetUp() override {
    // Skipping before the base SetUp leaves nothing open, which the base TearDown expects of a
    // skipped test.
    if (!EnvIs("SGMNN_PROFILE", "1")) GTEST_SKIP() << "runs in npu_layer_env_scaler_profile";
    ScalerFixture::SetUp();
  }
};

// "<text>%.3f ms" at `at`: a non-negative figure with three decimals.
bool Figure(const std::string& line, const std::string& label) {
  const size_t at = line.find(label);
  if (at == std::string::npos) return false;
  // The figure runs from the end of the label to the first point after it. In "DIVP:1.234 ms" the
  // point is followed by three digits, and dot + 4 is where " ms" must begin.
  const size_t start = at + label.size(), dot = line.find('.', start);
  if (dot == std::string::npos || dot == start || line.compare(dot + 4, 3, " ms") != 0)
    return false;
  // Digits alone are accepted around the point, so a minus sign, a blank or a text such as nan
  // makes the check fail.
  for (size_t i = start; i < dot + 4; ++i)
    if (i != dot && (line[i] < '0' || line[i] > '9')) return false;
  return true;
}

TEST_F(ScalerProfile, TimesWithAndWithoutOverlay) {
  DevPicture src(kNv12, 192, 108), dst(kNv12, 64, 64);
  src.Paint(200, 60, 90);
  qvivs_image_ext_param_t ext;
  // A zeroed extension has mode 0, so the first job has no overlay although an extension is
  // passed.
  std::memset(&ext, 0, sizeof(ext));
  SocLogCapture log;
  qvivs_image_rect_t sr = Whole(src.pic()), dr = Whole(dst.pic());
  ASSERT_EQ(imageProcessByHardware(0, &src.pic(), &sr, &dst.pic(), &dr, &ext), 0);
  ext.is_fixed_scale = 1;
  // The job can rewrite the destination rectangle, so it is set again before the second run.
  dr = Whole(dst.pic());
  ASSERT_EQ(imageProcessByHardware(1, &src.pic(), &sr, &dst.pic(), &dr, &ext), 0);
  const std::vector<std::string> lines = log.Messages('I');
  // One line is expected for each job, the plain one first and the letterboxed one second.
  ASSERT_EQ(lines.size(), 2u) << log.Text();
  const std::string& plain = lines[0];
  EXPECT_EQ(plain.rfind("SGM Img Preprocess Type Resize, Total Cost Time:", 0), 0u) << plain;
  EXPECT_TRUE(Figure(plain, "Total Cost Time:")) << plain;
  EXPECT_TRUE(Figure(plain, "DIVP:")) << plain;
  // Without an overlay the line says so in place of a time. The sizes are those of source and
  // destination.
  EXPECT_NE(plain.find(" ms, No overlay!  (192, 108)->(64, 64)\n"), std::string::npos) << plain;
  const std::string& overlay = lines[1];
  EXPECT_EQ(overlay.rfind("SGM Img Preprocess Type Copy, Total Cost Time:", 0), 0u) << overlay;
  EXPECT_TRUE(Figure(overlay, "DIVP:")) << overlay;
  EXPECT_TRUE(Figure(overlay, "Overlay:")) << overlay;
  EXPECT_NE(overlay.find(" ms (192, 108)->(64, 64)\n"), std::string::npos) << overlay;
}

class ScalerDump : public ScalerFixture {
 protected:
  void SetUp() override {
    if (!EnvIs("SGMNN_DUMP_IMAGE", "1")) GTEST_SKIP() << "runs in npu_layer_env_scaler_dump";
    ScalerFixture::SetUp();
    // Dumps are written under relative names, so the test moves into its own temporary directory
    // and remembers where to return.
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
    old_dir_ = buf;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    // Empty means that SetUp skipped or stopped before the move, so there is nothing to undo.
    // Otherwise the process leaves the directory here, before the dir_ member is destroyed.
    if (!old_dir_.empty()) {
      EXPECT_EQ(chdir(old_dir_.c_str()), 0);
    }
    ScalerFixture::TearDown();
  }
  std::string File(const std::string& name) const {
    return qv_test::ReadFileText(dir_.path() + "/" + name);
  }
  qv_test::TempDir dir_;
  std::string old_dir_;
};

TEST_F(ScalerDump, ResizeWritesSourceAndDestination) {
  EXPECT_EQ(Sgm33x_GetDumpImageSwitch(), 1);
  DevPicture src(kNv12, 1920, 1080), dst(kNv12, 416, 416);
  src.Paint(200, 60, 90);
  qvivs_image_rect_t sr = Whole(src.pic()), dr = Whole(dst.pic());
  const qvop_nnx_platform_config_t platform = Platform();
  int32_t flag = 0;
  // The eligibility call itself writes the source dump, before any scaler job, which is why the
  // input file is read next.
  ASSERT_EQ(getImagePreprocessFlag(0, &src.pic(), &sr, &dst.pic(), &dr, 1, &platform, &flag), 0);
  const std::string input = File("SgmImgResize_input_src_1920x1080_stride_1920x1080.nv12");
  // The file holds both planes: 1920 x 1080 x 3 / 2 = 3110400 bytes.
  ASSERT_EQ(input.size(), 1920u * 1080u * 3u / 2u);
  EXPECT_EQ(0, std::memcmp(input.data(), src.bytes(), input.size()));
  // The job writes the second file, whose name joins the source's description and the output size.
  ASSERT_EQ(imageProcessByHardware(0, &src.pic(), &sr, &dst.pic(), &dr, nullptr), 0);
  const std::string out =
      File("SgmImgResize_input_src_1920x1080_stride_1920x1080_output_416x416.nv12");
  ASSERT_EQ(out.size(), 416u * 416u * 3u / 2u);
  for (size_t i = 0; i < 416u * 416u; ++i) ASSERT_EQ(uint8_t(out[i]), 200) << i;
  // Chroma follows the luma directly in the file, so the first pair sits at 416 x 416, with u
  // before v.
  EXPECT_EQ(uint8_t(out[416u * 416u]), 60);
  EXPECT_EQ(uint8_t(out[416u * 416u + 1]), 90);
}

TEST_F(ScalerDump, NamesByOpLayoutAndSize) {
  struct Case {
    int32_t op, cs, w, h;
    bool with_src;
    std::string name;
    size_t bytes;
  };
  // Op 0 is named Resize and the others Copy. The stride part of a name is the rounded size, so 30
  // x 5 gives 32x6 and 20 x 3 gives 32x4. Grey gets the nv12 ending but holds luma alone, 32 x 6 =
  // 192 bytes. Layouts without an ending of their own are still written in full.
  const Case cases[] = {
      {1, kGray, 30, 5, false, "SgmImgCopy_input_src_30x5_stride_32x6.nv12", 32 * 6},
      {2, kRgb24, 16, 4, false, "SgmImgCopy_input_src_16x4_stride_16x4.rgb", 16 * 4 * 3},
      {0, QVIVS_COLORSPACE_BGR24, 16, 4, false, "SgmImgResize_input_src_16x4_stride_16x4.bgr",
       16 * 4 * 3},
      {0, QVIVS_COLORSPACE_NV21, 16, 4, false, "SgmImgResize_input_src_16x4_stride_16x4.nv21",
       16 * 4 * 3 / 2},
      {0, kArgb, 16, 4, false, "SgmImgResize_input_src_16x4_stride_16x4.unkown", 16 * 4 * 4},
      {0, QVIVS_COLORSPACE_I422, 16, 4, false, "SgmImgResize_input_src_16x4_stride_16x4.unkown",
       16 * 4 * 2},
      {3, kNv12, 20, 3, true, "SgmImgCopy_input_src_20x3_stride_32x4_output_32x4.nv12",
       32 * 4 * 3 / 2},
  };
  // A dump covers the rounded size and so reads beyond the visible picture. The largest here is 16
  // x 4 x 4 = 256 bytes, well inside this buffer.
  std::vector<uint8_t> bytes(64 * 64 * 4, 0x5C);
  for (const Case& c : cases) {
    qvivs_pic_img_t p;
    // The stride stays 0, so the stride in the file name must come from the rounded width and not
    // from the record.
    std::memset(&p, 0, sizeof(p));
    p.image_info.width = c.w, p.image_info.height = c.h, p.image_info.color_space = c.cs;
    p.buffer_addr1.addr1 = bytes.data();
    // The last argument decides the form of the name: when it is null, the output part is left
    // out.
    DumpImage(c.op, &p, c.with_src ? &p : nullptr);
    const std::string file = File(c.name);
    EXPECT_EQ(file.size(), c.bytes) << c.name;
  }
}

}  // namespace sgm33x_imgpreproc_test
