// Chip image path over the stand-in: which worker serves a picture (the
// scaler, the NEON path, the portable path), the flush after software, the
// failing picture, batches, the resize-and-convert entry, the workers'
// choices and the result dumps.
#include "imgpreprocess/sgm33x/sgm33x_debug.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imgpre_fixture.h"
#include "imgpreprocess/arm/cvt_cs_armv7.h"
#include "imgpreprocess/arm/imgpreproc_arm.h"
#include "imgpreprocess/image.h"
#include "imgpreprocess/imgpreproc_c.h"
#include "platform_sim/mi_scl.h"
#include "platform_sim/sim_control.h"
#include "qv_test/guarded_picture.h"
#include "qv_test/platform.h"
#include "qv_test/scaler_platform.h"
#include "qv_test/temp_dir.h"
#include "qvivs_imgpreproc.h"

namespace sgm33x_debug_test {

using imgpre_test::ImgpreSdkTest;
using imgpre_test::Line;
using Bytes = std::vector<uint8_t>;
namespace sim = platform_sim;

constexpr int GRAY = 3, RGB24 = 8, NV12 = 12, NV21 = 15, BGR24 = 17, I420 = 0;

using Pic = imgpre_test::SdkPic;

qvop_nnx_platform_config_t Platform(int32_t divp_id) { return qv_test::ScalerPlatform(divp_id); }

// A started SDK with the scaler device open, the flush log cleared.
class ChipPathTest : public ImgpreSdkTest {
 protected:
  void SetUp() override {
    ImgpreSdkTest::SetUp();
    if (!sim::scl_device_open()) {
      MI_SCL_DevAttr_t attr{};
      ASSERT_EQ(MI_SCL_CreateDevice(MI_SCL_DEVICE_ID, &attr), 0);
    }
  }
  void StartRecording() { sim::clear_flush_log(); }
  // Flushes of exactly the picture's Image_CalSize bytes at its start.
  static int FlushesOf(const Pic& p) {
    int n = 0;
    for (const auto& f : sim::flush_log()) {
      if (f.block_phys + f.offset == p.phys() && f.size == p.size()) ++n;
    }
    return n;
  }
  // Flushes that touch the picture's block at all.
  static int AnyFlushOf(const Pic& p) {
    int n = 0;
    for (const auto& f : sim::flush_log()) n += f.block_phys + f.offset == p.phys();
    return n;
  }
  const qvop_nnx_platform_config_t scaler_ = Platform(3);
  const qvop_nnx_platform_config_t no_scaler_ = Platform(-1);
};

// The NEON and the portable result of a resize, from the same source.
struct References {
  Bytes neon, portable;
};
References ResizeReferences(const Pic& src, int cs, int w, int h) {
  Pic a(cs, w, h), b(cs, w, h);
  a.Fill(0x5A), b.Fill(0x5A);
  EXPECT_EQ(QVIVS_ImageResize_arm(&src.r(), &a.r(), 1, nullptr), 0);
  EXPECT_EQ(QVIVS_ImageResize_c(&src.r(), &b.r(), 1), 0);
  return {a.rows(), b.rows()};
}

// The dispatcher adds no flush of its own after the scaler: the SoC layer's
// one flush over the picture's rows already made the CPU view current.
TEST_F(ChipPathTest, TheScalerServesWithTheSocLayersFlushOnly) {
  Pic src(NV12, 64, 48), dst(NV12, 48, 32);
  src.Random(1);
  dst.Fill(0x5A);
  const Bytes before = dst.bytes();
  StartRecording();
  EXPECT_EQ(QVIVS_ImageResize_sgm33x(&src.r(), &dst.r(), 1, &scaler_), 0);
  EXPECT_NE(dst.bytes(), before);
  EXPECT_EQ(FlushesOf(dst), 0);
  EXPECT_EQ(AnyFlushOf(dst), 1);
}

TEST_F(ChipPathTest, AFailingStretchFallsToNeonThenToThePortableCopy) {
  Pic src(NV12, 64, 48), dst(NV12, 48, 32);
  src.Random(2);
  const References ref = ResizeReferences(src, NV12, 48, 32);
  ASSERT_NE(ref.neon, ref.portable);  // the test tells the two workers apart
  dst.Fill(0x5A);
  StartRecording();
  sim::fail_next(sim::Call::kSclStretchBuf, -7);
  EXPECT_EQ(QVIVS_ImageResize_sgm33x(&src.r(), &dst.r(), 1, &scaler_), 0);
  EXPECT_EQ(dst.rows(), ref.neon);
  EXPECT_EQ(FlushesOf(dst), 1);

  // A copy has no NEON worker: the portable copy serves it.
  Pic copy(NV12, 64, 48);
  copy.Fill(0x5A);
  StartRecording();
  sim::fail_next(sim::Call::kSclStretchBuf, -7);
  EXPECT_EQ(QVIVS_ImageCopy_sgm33x(&src.r(), &copy.r(), 1, &scaler_), 0);
  EXPECT_EQ(copy.rows(), src.rows());
  EXPECT_EQ(FlushesOf(copy), 1);
}

TEST_F(ChipPathTest, WithoutAScalerNeonServesAndACopyStillSucceeds) {
  Pic src(NV12, 64, 48), dst(NV12, 48, 32), copy(NV12, 64, 48);
  src.Random(3);
  const References ref = ResizeReferences(src, NV12, 48, 32);
  StartRecording();
  EXPECT_EQ(QVIVS_ImageResize_sgm33x(&src.r(), &dst.r(), 1, &no_scaler_), 0);
  EXPECT_EQ(dst.rows(), ref.neon);
  EXPECT_EQ(QVIVS_ImageCopy_sgm33x(&src.r(), &copy.r(), 1, &no_scaler_), 0);
  EXPECT_EQ(copy.rows(), src.rows());
  EXPECT_EQ(FlushesOf(dst), 1);
  EXPECT_EQ(FlushesOf(copy), 1);
}

TEST_F(ChipPathTest, AFailingPictureIsReportedAndTheOthersStillRun) {
  // The middle destination is one column wide: no worker can resize into it.
  Pic s0(GRAY, 16, 8), s1(GRAY, 16, 8), s2(GRAY, 16, 8);
  Pic d0(GRAY, 8, 4), d1(GRAY, 8, 4), d2(GRAY, 8, 4);
  for (Pic* p : {&s0, &s1, &s2}) p->Random(4);
  for (Pic* p : {&d0, &d1, &d2}) p->Fill(0x5A);
  const qvivs_pic_img_t src[] = {s0.r(), s1.r(), s2.r()};
  qvivs_pic_img_t dst[] = {d0.r(), d1.r(), d2.r()};
  dst[1].image_info.width = 1;
  const Bytes untouched = d1.bytes();
  StartRecording();
  EXPECT_EQ(QVIVS_ImageResize_sgm33x(src, dst, 3, &no_scaler_), -1);
  EXPECT_NE(d2.bytes(), untouched);
  EXPECT_EQ(d1.bytes(), untouched);
  EXPECT_EQ(FlushesOf(d0), 1);
  EXPECT_EQ(AnyFlushOf(d1), 0);
  EXPECT_EQ(FlushesOf(d2), 1);
  TakeLines();
}

TEST_F(ChipPathTest, MoreThanThirtyTwoPicturesGoInBatches) {
  constexpr int kCount = 33;
  std::vector<std::unique_ptr<Pic>> s, d;
  std::vector<qvivs_pic_img_t> src, dst;
  for (int i = 0; i < kCount; ++i) {
    s.push_back(std::make_unique<Pic>(GRAY, 16, 8, true));
    d.push_back(std::make_unique<Pic>(GRAY, 8, 4, true));
    s.back()->Fill(uint8_t(i + 1));
    d.back()->Fill(0);
    src.push_back(s.back()->r());
    dst.push_back(d.back()->r());
  }
  EXPECT_EQ(QVIVS_ImageResize_sgm33x(src.data(), dst.data(), kCount, &no_scaler_), 0);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(d[size_t(i)]->base()[0], i + 1) << i;
  TakeLines();
}

TEST_F(ChipPathTest, ResizeAndConvertBuildsWholeDestinationRectangles) {
  Pic src(NV12, 64, 48), dst(RGB24, 40, 20), want(RGB24, 40, 20);
  src.Random(5);
  dst.Fill(0x5A), want.Fill(0x5A);
  const qvivs_image_rect_t crop = {{8, 4}, {47, 35}}, whole = {{0, 0}, {39, 19}};
  qvivs_image_ext_param_t p{};
  p.csc_mode = QVIVS_CSC_MODE_BT601;
  ASSERT_EQ(QVIVS_ImageResizeAndConvertExt_c(&src.r(), &crop, &want.r(), &whole, 1, p), 0);
  EXPECT_EQ(QVIVS_ImageResizeAndConvertExt_sgm33x(&src.r(), &crop, &dst.r(), 1, p, &no_scaler_), 0);
  EXPECT_EQ(dst.rows(), want.rows());
  for (int num : {0, -1}) {
    EXPECT_EQ(QVIVS_ImageResizeAndConvertExt_sgm33x(&src.r(), &crop, &dst.r(), num, p, &no_scaler_),
              -1);
    EXPECT_EQ(TakeLines(),
              (std::vector<Line>{{"getRectInfoFromImage", "Invaild Image Params!!! \n"}}));
  }
  EXPECT_EQ(QVIVS_ImageResizeAndConvertExt_sgm33x(&src.r(), &crop, nullptr, 1, p, &no_scaler_), -1);
  EXPECT_EQ(TakeLines(),
            (std::vector<Line>{{"getRectInfoFromImage", "Invaild Image Params!!! \n"}}));
}

TEST_F(ChipPathTest, TheNeonWorkerChoosesByColourSpaceAndSize) {
  Pic src(NV12, 32, 16, true), same_cs(NV12, 16, 8, true), same_size(RGB24, 32, 16, true);
  Pic neither(RGB24, 16, 8, true);
  src.Random(6);
  const qvivs_image_ext_param_t p{};
  Pic resized(NV12, 16, 8, true), converted(RGB24, 32, 16, true);
  ASSERT_EQ(QVIVS_ImageResize_arm(&src.r(), &resized.r(), 1, nullptr), 0);
  ASSERT_EQ(QVIVS_ImageConvertExt_arm(&src.r(), nullptr, &converted.r(), nullptr, 1, p), 0);
  EXPECT_EQ(ImageProcessArm_sgm33x(3, &src.r(), nullptr, &same_cs.r(), nullptr, &p), 0);
  EXPECT_EQ(same_cs.rows(), resized.rows());
  EXPECT_EQ(ImageProcessArm_sgm33x(3, &src.r(), nullptr, &same_size.r(), nullptr, &p), 0);
  EXPECT_EQ(same_size.rows(), converted.rows());
  neither.Fill(0x5A);
  EXPECT_EQ(ImageProcessArm_sgm33x(3, &src.r(), nullptr, &neither.r(), nullptr, &p), -1);
  EXPECT_EQ(ImageProcessArm_sgm33x(1, &src.r(), nullptr, &resized.r(), nullptr, &p), -1);
  EXPECT_EQ(ImageProcessSoft_sgm33x(7, &src.r(), nullptr, &resized.r(), nullptr, &p), 0);
  EXPECT_EQ(neither.bytes(), Bytes(neither.size(), 0x5A));
}

// The chip path converts in csc_mode 0 (BT601) whatever IMAGE_DECODE_CSC_MODE
// says (this test also runs in the CscModeEnv entries).
TEST_F(ChipPathTest, CscModeConvertsInModeZeroWhateverTheEnvironmentSays) {
  Pic src(NV21, 32, 16), dst(RGB24, 32, 16), want(RGB24, 32, 16, true);
  src.Random(7);
  const qvivs_pic_img_info_t& s = src.r().image_info;
  cvt_cs_nv21_to_rgb_armv7(src.base(), static_cast<uint8_t*>(src.r().buffer_addr1.addr2), s.stride,
                           s.uv_stride, 32, 16, want.base(), want.r().image_info.stride);
  EXPECT_EQ(QVIVS_ImageConvert(&src.r(), &dst.r(), 1, &no_scaler_), 0);
  EXPECT_EQ(dst.rows(), want.rows());
}

// ---- What the scaler wrote, seen by the CPU ----

// Device memory with separate CPU and device views: only cache maintenance
// makes them agree.
class StrictChipPathTest : public ChipPathTest {
 protected:
  StrictChipPathTest() { strict_coherence_ = true; }
};

using imgpre_test::U;

// The picture's own rows as the device sees them (read row by row: the
// padding after the rows is the CPU's own business).
Bytes DeviceRows(const Pic& p) {
  const qvivs_pic_img_info_t& i = p.r().image_info;
  const int bpp = i.color_space == 14 ? 4 : 1;
  Bytes out;
  auto take = [&](const void* host_plane, int stride, int bytes, int rows) {
    const uint64_t plane = p.phys() + (U(host_plane) - U(p.r().buffer_addr1.addr1));
    for (int y = 0; y < rows; ++y) {
      Bytes row(size_t(bytes), 0);
      EXPECT_EQ(sim::dev_read(plane + uint64_t(y) * uint64_t(stride), row.data(), row.size()), 0);
      out.insert(out.end(), row.begin(), row.end());
    }
  };
  take(p.r().buffer_addr1.addr1, i.stride, i.width * bpp, i.height);
  if (i.color_space == NV12) take(p.r().buffer_addr1.addr2, i.uv_stride, i.width, i.height / 2);
  return out;
}

// The picture's own rows as the CPU sees them (argb: 4 bytes a pixel).
Bytes CpuRows(const Pic& p) {
  if (p.r().image_info.color_space != 14) return p.rows();
  const qvivs_pic_img_info_t& i = p.r().image_info;
  Bytes out;
  for (int y = 0; y < i.height; ++y) {
    const uint8_t* row = p.base() + size_t(y) * i.stride;
    out.insert(out.end(), row, row + i.width * 4);
  }
  return out;
}

// Resize, letterbox and crop-resize-convert served by the scaler: when the
// call returns, the CPU reads what the scaler wrote (no stale line), and the
// fixture finds no read of stale bytes by the device.
TEST_F(StrictChipPathTest, TheCpuReadsWhatTheScalerWrote) {
  struct Case {
    const char* name;
    int op;  // 0 resize, 1 letterbox, 3 crop-resize-convert
    int dst_cs, dw, dh;
  };
  const Case cases[] = {{"resize", 0, NV12, 48, 32},
                        {"letterbox", 1, NV12, 64, 64},
                        {"crop-resize-convert to gray", 3, GRAY, 40, 20},
                        {"crop-resize-convert to argb", 3, 14, 40, 20},
                        {"crop-resize-convert to nv12", 3, NV12, 48, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pic src(NV12, 64, 48), dst(c.dst_cs, c.dw, c.dh);
    src.Random(11);
    dst.Fill(0x5A);
    const Bytes before = CpuRows(dst);
    const uint64_t stretches = sim::scl_stretch_count();
    qvivs_image_ext_param_t p{};
    const qvivs_image_rect_t crop = {{8, 4}, {47, 35}};
    int ret = -1;
    if (c.op == 0) {
      ret = QVIVS_ImageResize_sgm33x(&src.r(), &dst.r(), 1, &scaler_);
    } else if (c.op == 1) {
      p.is_fixed_scale = 1;
      p.fill_color = 0x808010;
      ret = QVIVS_ImageResizeExt_sgm33x(&src.r(), nullptr, &dst.r(), nullptr, 1, p, &scaler_);
    } else {
      ret = QVIVS_ImageResizeAndConvertExt_sgm33x(&src.r(), &crop, &dst.r(), 1, p, &scaler_);
    }
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(sim::scl_stretch_count(), stretches + 1) << "served by the scaler";
    const Bytes cpu = CpuRows(dst);
    EXPECT_NE(cpu, before);
    EXPECT_EQ(cpu, DeviceRows(dst));
  }
}

// ---- Odd sizes through the checked calls with a scaler ----

enum class SweepCall { kResize, kLetterbox, kConvert, kCropResizeConvert };

const char* NameOf(SweepCall call) {
  switch (call) {
    case SweepCall::kResize:
      return "resize";
    case SweepCall::kLetterbox:
      return "letterbox";
    case SweepCall::kConvert:
      return "convert";
    default:
      return "crop-resize-convert";
  }
}

constexpr int kLayouts[] = {I420, 1, GRAY, 7, RGB24, NV12, 14, NV21, 16, BGR24, 18, 20, 21, 22, 23};
// The layouts the scaler takes; pictures of these may lie in device memory.
bool ScalerLayout(int cs) { return cs == NV12 || cs == GRAY || cs == 14; }

// Sizes 1-40 mostly (32-40 for pictures meant for the scaler, which takes
// widths from 32 on), else odd sizes next to common network and camera
// sizes.
int SweepSize(std::mt19937& rng, bool for_scaler) {
  static const int kOdd[] = {415, 417, 639, 641, 1079, 1081};
  if (rng() % 10 == 0) return kOdd[rng() % 6];
  return for_scaler ? int(32 + rng() % 9) : int(1 + rng() % 40);
}

// Widths and heights the checked calls accept for the layout.
void MakeLegal(int cs, int* w, int* h) {
  const bool even_w = cs == I420 || cs == NV12 || cs == NV21 || cs == 1;
  const bool even_h = cs == I420 || cs == NV12 || cs == NV21;
  if (even_w && *w % 2 != 0) *w += 1;
  if (even_h && *h % 2 != 0) *h += 1;
}

struct SweepPicture {
  int cs, w, h;
  bool device;
  int32_t stride, uv_stride;
};

SweepPicture PickPicture(std::mt19937& rng, int cs, int w, int h, bool for_scaler) {
  qv_test::PlaneShape shape[3];
  qv_test::PlaneShapes(cs, w, h, 0, 0, shape);
  // Pictures for the scaler lie mostly in device memory; in host memory it
  // refuses them after the checks took them, and software takes over.
  const bool device = ScalerLayout(cs) && (for_scaler ? rng() % 4 != 0 : rng() % 4 == 0);
  SweepPicture p{cs, w, h, device, 0, 0};
  if (p.device || (for_scaler && rng() % 2 == 0)) {
    // The scaler wants 16-byte strides.
    p.stride = int32_t((shape[0].row_bytes + 15) / 16 * 16 + 16 * int64_t(rng() % 2));
    p.uv_stride = p.stride;
  } else {
    p.stride = int32_t(shape[0].row_bytes + rng() % 6);
    // Interleaved chroma rows stay an even number of bytes apart: 32-bit
    // sources convert into nv12/nv21 with the chroma stride rounded down to
    // even.
    const bool pairs = cs == NV12 || cs == NV21, chroma = pairs || cs == I420 || cs == 1;
    p.uv_stride = chroma ? int32_t(shape[1].row_bytes + (pairs ? 2 : 1) * (rng() % 3)) : 0;
  }
  return p;
}

std::string Describe(const SweepPicture& p) {
  return std::to_string(p.cs) + " " + std::to_string(p.w) + "x" + std::to_string(p.h) +
         (p.device ? " device" : " host") + " stride " + std::to_string(p.stride) + "/" +
         std::to_string(p.uv_stride);
}

// Any rectangle inside the picture, or half the time one that leaves off
// at most two rows and columns on each side (large enough for the scaler,
// with odd origins and sizes).
qvivs_image_rect_t RectIn(std::mt19937& rng, int w, int h) {
  int x0 = int(rng() % unsigned(w)), y0 = int(rng() % unsigned(h));
  int x1 = x0 + int(rng() % unsigned(w - x0)), y1 = y0 + int(rng() % unsigned(h - y0));
  if (rng() % 2 == 0 && w > 4 && h > 4) {
    x0 = int(rng() % 3), y0 = int(rng() % 3);
    x1 = w - 1 - int(rng() % 3), y1 = h - 1 - int(rng() % 3);
  }
  return {{int16_t(x0), int16_t(y0)}, {int16_t(x1), int16_t(y1)}};
}

// One call of the sweep: the pictures and what the call gets besides.
struct SweepCase {
  SweepCall call;
  SweepPicture src, dst;
  qvivs_image_rect_t src_rect, dst_rect;
  bool rects;
  qvivs_image_ext_param_t ext;
  unsigned content_seed;
};

SweepCase PickCase(std::mt19937& rng) {
  SweepCase c;
  std::memset(&c, 0, sizeof(c));
  c.call = static_cast<SweepCall>(rng() % 4);
  // Half the cases are pairs the scaler may take (its layouts, its sizes,
  // device memory); the others any layout and size.
  static const int kScalerLayouts[] = {NV12, GRAY, 14};
  const bool for_scaler = rng() % 2 == 0;
  auto layout = [&] { return for_scaler ? kScalerLayouts[rng() % 3] : kLayouts[rng() % 15]; };
  int scs = layout(), dcs = scs;
  if (c.call == SweepCall::kConvert || c.call == SweepCall::kCropResizeConvert) dcs = layout();
  int sw = SweepSize(rng, for_scaler), sh = SweepSize(rng, for_scaler);
  int dw = SweepSize(rng, for_scaler), dh = SweepSize(rng, for_scaler);
  if (c.call == SweepCall::kConvert) dw = sw, dh = sh;
  MakeLegal(scs, &sw, &sh);
  MakeLegal(dcs, &dw, &dh);
  if (c.call == SweepCall::kConvert) MakeLegal(scs, &dw, &dh), MakeLegal(dcs, &sw, &sh);
  c.src = PickPicture(rng, scs, sw, sh, for_scaler);
  c.dst = PickPicture(rng, dcs, dw, dh, for_scaler);
  c.rects = c.call == SweepCall::kCropResizeConvert ||
            (c.call == SweepCall::kLetterbox && rng() % 3 != 0);
  c.src_rect = RectIn(rng, sw, sh);
  c.dst_rect = RectIn(rng, dw, dh);
  c.ext.csc_mode = QVIVS_CSC_MODE_BT601;
  if (c.call == SweepCall::kLetterbox) c.ext.is_fixed_scale = int32_t(1 + rng() % 3);
  c.ext.fill_color = rng() & 0xFFFFFF;
  c.content_seed = rng();
  return c;
}

std::string Describe(const SweepCase& c) {
  auto rect = [](const qvivs_image_rect_t& r) {
    return "(" + std::to_string(r.ul.x) + "," + std::to_string(r.ul.y) + ")-(" +
           std::to_string(r.lr.x) + "," + std::to_string(r.lr.y) + ")";
  };
  std::string text = std::string(NameOf(c.call)) + " " + Describe(c.src) + " -> " +
                     Describe(c.dst) + " fixed scale " + std::to_string(c.ext.is_fixed_scale);
  if (c.rects) text += " rects " + rect(c.src_rect) + " " + rect(c.dst_rect);
  return text;
}

// The pictures of one run of a case, with the same content every run.
struct SweepPictures {
  qv_test::GuardedPicture src, dst;
  SweepPictures(const SweepCase& c)
      : src(c.src.cs, c.src.w, c.src.h, c.src.stride, c.src.uv_stride, c.src.device),
        dst(c.dst.cs, c.dst.w, c.dst.h, c.dst.stride, c.dst.uv_stride, c.dst.device) {
    std::mt19937 content(c.content_seed);
    src.Randomize(content);
    dst.Randomize(content);
  }
};

int RunCase(const SweepCase& c, SweepPictures& p, const qvop_nnx_platform_config_t* handle) {
  const qvivs_pic_img_t* s = &p.src.record();
  const qvivs_pic_img_t* d = &p.dst.record();
  switch (c.call) {
    case SweepCall::kResize:
      return QVIVS_ImageResize(s, d, 1, handle);
    case SweepCall::kLetterbox:
      return QVIVS_ImageResizeExt(s, c.rects ? &c.src_rect : nullptr, d,
                                  c.rects ? &c.dst_rect : nullptr, 1, c.ext, handle);
    case SweepCall::kConvert:
      return QVIVS_ImageConvert(s, d, 1, handle);
    default:
      return QVIVS_ImageResizeAndConvertExt_sgm33x(s, &c.src_rect, d, 1, c.ext, handle);
  }
}

// Every picture ends at an inaccessible page with canaries in its padding:
// with a scaler present nothing is read or written outside the pictures,
// and where the scaler does not take the pair the result is the software
// path's (the same call without a scaler unit).
TEST_F(ChipPathTest, OddSizesStayInsideThePicturesWithAScaler) {
  const qvop_nnx_platform_config_t scaler = Platform(0);
  const unsigned seed = 8901;
  std::mt19937 rng(seed);
  int stretched = 0, software = 0;
  // Fewer cases under the emulator, which runs this some ten times slower.
  const int cases = qv_test::UnderEmulator() ? 120 : 250;
  for (int i = 0; i < cases; ++i) {
    const SweepCase c = PickCase(rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + " case " + std::to_string(i) + ": " +
                 Describe(c));
    SweepPictures chip(c), soft(c);
    ASSERT_TRUE(chip.src.ok() && chip.dst.ok() && soft.src.ok() && soft.dst.ok());
    const std::vector<uint8_t> source = chip.src.Pixels();
    const uint64_t before = sim::scl_stretch_count();
    const int ret = RunCase(c, chip, &scaler);
    const bool by_scaler = sim::scl_stretch_count() != before;
    EXPECT_TRUE(chip.src.PaddingIntact());
    EXPECT_TRUE(chip.dst.PaddingIntact());
    EXPECT_EQ(chip.src.Pixels(), source);
    if (by_scaler) {
      ++stretched;
      EXPECT_EQ(ret, 0);
    } else {
      ++software;
      EXPECT_EQ(ret, RunCase(c, soft, &no_scaler_));
      EXPECT_EQ(chip.dst.Pixels(), soft.dst.Pixels());
    }
    if (HasFailure()) break;
  }
  // Both paths were taken often enough to mean something.
  EXPECT_GT(stretched, cases / 25);
  EXPECT_GT(software, cases / 2);
  TakeLines();
}

TEST(ChipPathDumpName, NamesTheOperationSizesAndFormat) {
  auto record = [](int cs, int w, int h) {
    qvivs_pic_img_t r;
    std::memset(&r, 0, sizeof(r));
    r.image_info.color_space = cs, r.image_info.width = w, r.image_info.height = h;
    return r;
  };
  const qvivs_pic_img_t big = record(NV12, 1920, 1080);
  const struct {
    int op;
    qvivs_pic_img_t dst;
    std::string name;
  } cases[] = {
      {0, record(NV12, 640, 352),
       "VizEzazResize_input_src_1920x1080_stride_1920x1080_output_640x352.nv12"},
      {1, record(GRAY, 10, 7), "VizEzazCopy_input_src_1920x1080_stride_1920x1080_output_16x8.nv12"},
      {2, record(NV21, 33, 5), "VizEzazCopy_input_src_1920x1080_stride_1920x1080_output_48x6.nv21"},
      {3, record(RGB24, 64, 64),
       "VizEzazCopy_input_src_1920x1080_stride_1920x1080_output_64x64.rgb"},
      {0, record(BGR24, 64, 64),
       "VizEzazResize_input_src_1920x1080_stride_1920x1080_output_64x64.bgr"},
      {0, record(I420, 64, 64),
       "VizEzazResize_input_src_1920x1080_stride_1920x1080_output_64x64.unkown"},
  };
  for (const auto& c : cases) EXPECT_EQ(sgm33x_debug::DumpName(c.op, &big, &c.dst), c.name);
  const qvivs_pic_img_t odd = record(RGB24, 17, 3);
  EXPECT_EQ(sgm33x_debug::DumpName(0, &odd, nullptr),
            "VizEzazResize_input_src_17x3_stride_32x4.rgb");
}

TEST_F(ChipPathTest, DumpWithoutPicturesAndAnUnopenableFile) {
  sgm33x_debug::DumpImage(0, nullptr, nullptr);
  EXPECT_EQ(TakeLines(),
            (std::vector<Line>{{"DumpImage", "Both pSrcImage and pDstImage are NULL\n"}}));
  qv_test::TempDir dir;
  const std::string path = dir.path() + "/taken";
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);  // a directory cannot be opened for writing
  const uint8_t data[4] = {1, 2, 3, 4};
  sgm33x_debug::dumpBin(path.c_str(), data, sizeof(data));
  EXPECT_EQ(TakeLines(), (std::vector<Line>{{"dumpBin", "open file: " + path + " failed!!! \n"}}));
}

// SGMNN_DUMP_IMAGE as this process was started with (own ctest entries): a
// non-zero integer dumps each successful result into the working directory.
TEST_F(ChipPathTest, ResultDumpFollowsTheSwitch) {
  const char* value = std::getenv("SGMNN_DUMP_IMAGE");
  const bool dumps = value != nullptr && std::atoi(value) != 0;
  qv_test::TempDir dir;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  Pic src(NV12, 1920, 1080), dst(NV12, 640, 352), never(NV12, 640, 352);
  src.Random(8);
  const int ret = QVIVS_ImageResize_sgm33x(&src.r(), &dst.r(), 1, &no_scaler_);
  // A picture no worker can serve is neither flushed nor dumped.
  qvivs_pic_img_t narrow = never.r();
  narrow.image_info.width = 1;
  const int failed = QVIVS_ImageResize_sgm33x(&src.r(), &narrow, 1, &no_scaler_);
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(failed, -1);
  int files = 0;
  for (const std::string name : {"_output_16x352.nv12", "_output_640x352.nv12"}) {
    struct stat any;
    files +=
        stat((dir.path() + "/VizEzazResize_input_src_1920x1080_stride_1920x1080" + name).c_str(),
             &any) == 0;
  }
  EXPECT_EQ(files, dumps ? 1 : 0);
  TakeLines();
  const std::string file =
      dir.path() + "/VizEzazResize_input_src_1920x1080_stride_1920x1080_output_640x352.nv12";
  struct stat st;
  if (!dumps) {
    EXPECT_NE(stat(file.c_str(), &st), 0);
    return;
  }
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(size_t(st.st_size), dst.size());
  EXPECT_EQ(qv_test::ReadFileText(file), std::string(dst.base(), dst.base() + dst.size()));
}

// SGMNN_SOFT as this process was started with: 2 sends every picture to the
// portable worker, even with a scaler.
TEST_F(ChipPathTest, SoftSwitchSendsEveryPictureToThePortableWorker) {
  const char* value = std::getenv("SGMNN_SOFT");
  if (value == nullptr || std::string(value) != "2") GTEST_SKIP() << "runs under SGMNN_SOFT=2";
  Pic src(NV12, 64, 48), dst(NV12, 48, 32);
  src.Random(9);
  const References ref = ResizeReferences(src, NV12, 48, 32);
  ASSERT_NE(ref.neon, ref.portable);
  StartRecording();
  EXPECT_EQ(QVIVS_ImageResize_sgm33x(&src.r(), &dst.r(), 1, &scaler_), 0);
  EXPECT_EQ(dst.rows(), ref.portable);
  EXPECT_EQ(FlushesOf(dst), 1);
  TakeLines();
}

}  // namespace sgm33x_debug_test
