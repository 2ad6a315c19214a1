// The SoC unit's kernels: the hardware resize limits as one table, the
// bilinear resize on the stand-in's scaler against the plain kernel, the
// network-input preparation's records, rectangles, access declarations and
// refusals, and the NEON or plain unit serving what the SoC unit declines.
#include "algutils/Divp_sgm.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "algutils/AlgUtilsACCUnit_C.h"
#include "algutils/SyncBuffer.h"
#include "algutils/acc_picture_routines.h"
#include "arm_fixture.h"
#include "cnnpre_fixture.h"
#include "platform_sim/mi_scl.h"
#include "platform_sim/sim_control.h"

namespace divp_sgm_test {

using namespace tensor_test;
using cnnpre_test::Csc;
using cnnpre_test::Ctrl;
using cnnpre_test::PreParam;

constexpr int kNv12 = QVIVS_COLORSPACE_NV12, kArgb = QVIVS_COLORSPACE_ARGB;

// ---- The limits table ------------------------------------------------------

// A record over made-up addresses (never read): plane 1 right behind plane
// 0's rows, hardware base 16-byte aligned.
qvivs_pic_img_t LimitRecord(int32_t cs, int32_t w, int32_t h, uintptr_t hw_base) {
  // Zeroing first leaves unset fields at 0, so an ARGB record has a null second plane. ARGB takes
  // 4 bytes per pixel in its stride, nv12 one. The nv12 chroma address is base + stride * height:
  // 64 x 64 at 0x80100000 puts it at 0x80101000. The addresses go into buffer_addr2, the set the
  // limits are checked on.
  qvivs_pic_img_t p;
  memset(&p, 0, sizeof(p));
  p.image_info.width = w;
  p.image_info.height = h;
  p.image_info.stride = cs == kArgb ? 4 * w : w;
  p.image_info.uv_stride = p.image_info.stride;
  p.image_info.color_space = cs;
  p.buffer_addr2.addr1 = reinterpret_cast<void*>(hw_base);
  if (cs == kNv12) {
    p.buffer_addr2.addr2 =
        reinterpret_cast<void*>(hw_base + uintptr_t(p.image_info.stride) * uintptr_t(h));
  }
  return p;
}

// One row describes the second pair of a two-pair call. `tweak` alters the finished records for
// faults that sizes and colour codes cannot express, and `expected` is the status for the whole
// call.
struct LimitCase {
  const char* name;
  int32_t src_cs, sw, sh, dst_cs, dw, dh;
  void (*tweak)(qvivs_pic_img_t& src, qvivs_pic_img_t& dst);
  int expected;
};

void Keep(qvivs_pic_img_t&, qvivs_pic_img_t&) {}
void NoHardwareSource(qvivs_pic_img_t& s, qvivs_pic_img_t&) { s.buffer_addr2.addr1 = nullptr; }
void NoHardwareDestination(qvivs_pic_img_t&, qvivs_pic_img_t& d) { d.buffer_addr2.addr1 = nullptr; }
void NoChromaPlane(qvivs_pic_img_t& s, qvivs_pic_img_t&) { s.buffer_addr2.addr2 = nullptr; }
// The made-up addresses move as numbers: an ARGB record's second plane is
// null, and no pointer may step off null.
void* Moved(void* address, uintptr_t by) {
  // The sum is done on integers, so it also works for a null address: null moved by 64 becomes 64.
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) + by);
}
void UnalignedLuma(qvivs_pic_img_t&, qvivs_pic_img_t& d) {
  // Both planes move: only the alignment is off.
  d.buffer_addr2.addr1 = Moved(d.buffer_addr2.addr1, 8);
  // A shift of 8 breaks the 16-byte alignment, but the distance between the planes stays stride *
  // height, so the contiguity rule cannot be the reason for a refusal.
  d.buffer_addr2.addr2 = Moved(d.buffer_addr2.addr2, 8);
}
// Leaves the luma plane aligned and puts a gap of 64 bytes, one row of the 64-wide picture, before
// the chroma plane.
void PaddedPlanes(qvivs_pic_img_t& s, qvivs_pic_img_t&) {
  s.buffer_addr2.addr2 = Moved(s.buffer_addr2.addr2, 64);
}

TEST(DivpResizeCheck, LimitsPerPair) {
  // The size rows sit on both sides of the limits: widths 7 and 8, 3840 and 3841, heights 1 and 2,
  // 3840 and 3841. Nv12 adds rules that ARGB does not have: even sizes, an aligned luma plane and
  // a chroma plane right behind it. The last row shows this by giving an ARGB record a second
  // plane address and still expecting 0.
  const LimitCase cases[] = {
      {"Nv12", kNv12, 1920, 1080, kNv12, 640, 360, &Keep, 0},
      {"Argb", kArgb, 1920, 1080, kArgb, 640, 360, &Keep, 0},
      {"Nv21", QVIVS_COLORSPACE_NV21, 1920, 1080, QVIVS_COLORSPACE_NV21, 640, 360, &Keep, -1},
      {"Gray", QVIVS_COLORSPACE_GRAY, 64, 64, QVIVS_COLORSPACE_GRAY, 32, 32, &Keep, -1},
      {"CodesDiffer", kNv12, 64, 64, kArgb, 32, 32, &Keep, -1},
      {"ArgbIntoNv12", kArgb, 64, 64, kNv12, 32, 32, &Keep, -1},
      {"SourceWidth7", kArgb, 7, 64, kArgb, 32, 32, &Keep, -1},
      {"SourceWidth8", kArgb, 8, 64, kArgb, 32, 32, &Keep, 0},
      {"SourceWidth3840", kArgb, 3840, 64, kArgb, 32, 32, &Keep, 0},
      {"SourceWidth3841", kArgb, 3841, 64, kArgb, 32, 32, &Keep, -1},
      {"DestinationWidth3841", kArgb, 64, 64, kArgb, 3841, 32, &Keep, -1},
      {"DestinationWidth7", kArgb, 64, 64, kArgb, 7, 32, &Keep, -1},
      {"SourceHeight1", kArgb, 64, 1, kArgb, 32, 32, &Keep, -1},
      {"SourceHeight2", kArgb, 64, 2, kArgb, 32, 32, &Keep, 0},
      {"SourceHeight3841", kArgb, 64, 3841, kArgb, 32, 32, &Keep, -1},
      {"DestinationHeight1", kArgb, 64, 64, kArgb, 32, 1, &Keep, -1},
      {"DestinationHeight3840", kArgb, 64, 64, kArgb, 32, 3840, &Keep, 0},
      {"NoHardwareSource", kArgb, 64, 64, kArgb, 32, 32, &NoHardwareSource, -1},
      {"NoHardwareDestination", kNv12, 64, 64, kNv12, 32, 32, &NoHardwareDestination, -1},
      {"Nv12WithoutChromaPlane", kNv12, 64, 64, kNv12, 32, 32, &NoChromaPlane, -1},
      {"Nv12Height1081", kNv12, 1920, 1081, kNv12, 640, 360, &Keep, -1},
      {"Nv12OddDestinationWidth", kNv12, 64, 64, kNv12, 33, 32, &Keep, -1},
      {"Nv12UnalignedLuma", kNv12, 64, 64, kNv12, 32, 32, &UnalignedLuma, -1},
      {"Nv12PaddingBetweenPlanes", kNv12, 64, 64, kNv12, 32, 32, &PaddedPlanes, -1},
      {"ArgbPlanesAreNotChecked", kArgb, 64, 64, kArgb, 32, 32, &PaddedPlanes, 0},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The pair under test comes second, after a pair of its colour code
    // that passes: every pair is checked.
    qvivs_pic_img_t src[2] = {LimitRecord(c.src_cs, 64, 64, 0x80000000u),
                              LimitRecord(c.src_cs, c.sw, c.sh, 0x80100000u)};
    // The first destination takes the source's colour code, not dst_cs. In the rows where the two
    // codes differ, the mismatch is thus confined to the second pair.
    qvivs_pic_img_t dst[2] = {LimitRecord(c.src_cs, 32, 32, 0x81000000u),
                              LimitRecord(c.dst_cs, c.dw, c.dh, 0x81100000u)};
    // The tweak runs after both records are built and touches the second pair only, so a check
    // that looked at the first pair alone would miss it.
    c.tweak(src[1], dst[1]);
    EXPECT_EQ(algutils::divp_resize_check(src, 2, dst), c.expected);
  }
  // Every pair has the colour code of the first.
  qvivs_pic_img_t src[2] = {LimitRecord(kNv12, 64, 64, 0x80000000u),
                            LimitRecord(kArgb, 64, 64, 0x80100000u)};
  // Source and destination agree within each pair here; only the change from nv12 to ARGB between
  // the pairs is left to refuse.
  qvivs_pic_img_t dst[2] = {LimitRecord(kNv12, 32, 32, 0x81000000u),
                            LimitRecord(kArgb, 32, 32, 0x81100000u)};
  EXPECT_EQ(algutils::divp_resize_check(src, 2, dst), -1);
  // The ARGB pair passes by itself, which pins the refusal above on the mixture. An empty list is
  // refused too, rather than accepted for having nothing to object to.
  EXPECT_EQ(algutils::divp_resize_check(src + 1, 1, dst + 1), 0);
  EXPECT_EQ(algutils::divp_resize_check(src, 0, dst), -1);
}

// ---- The kernels over a chip handle ------------------------------------------

// What the SoC routines were given, per call.
struct SocCall {
  int num = 0;
  std::vector<qvivs_pic_img_t> src, dst;
  // Filled by the converting routine only; after a plain resize the rectangles are empty and the
  // record is all zeros.
  std::vector<qvivs_image_rect_t> rects;
  qvivs_image_ext_param_t record{};
};
// `result` is what both recording routines return, so a test can make the chip routine fail
// without any hardware job.
struct SocLog {
  std::vector<SocCall> calls;
  int result = 0;
};
// The routines are plain function pointers and cannot carry state, so they share this one log. It
// outlives a single test, which is why SocRecording clears it.
SocLog& SocRecorded() {
  static SocLog log;
  return log;
}
int RecordSocResize(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                    const qvop_nnx_platform_config_t*) {
  // The records are copied, not pointed to, so a test can inspect them after the kernel has
  // returned and its own arrays are gone.
  SocCall call;
  call.num = num;
  call.src.assign(src, src + num);
  call.dst.assign(dst, dst + num);
  SocRecorded().calls.push_back(call);
  return SocRecorded().result;
}
int RecordSocResizeConvert(const qvivs_pic_img_t* src, const qvivs_image_rect_t* rects,
                           const qvivs_pic_img_t* dst, int num, qvivs_image_ext_param_t record,
                           const qvop_nnx_platform_config_t* platform) {
  // The plain recorder pushes the new entry first; the two lines after it then complete that entry
  // through back(). In the other order they would write to the previous call's entry, or to an
  // empty list.
  RecordSocResize(src, dst, num, platform);
  SocRecorded().calls.back().rects.assign(rects, rects + num);
  SocRecorded().calls.back().record = record;
  return SocRecorded().result;
}
algutils::AccPictureRoutines SocRecording() {
  // Clears the calls and sets the result back to 0, so a test that wants a failure must set
  // `result` after this call, not before.
  SocRecorded() = SocLog{};
  // Starts from the current table and swaps only the two SoC entries, so the other routines keep
  // working for the units that use them.
  algutils::AccPictureRoutines r = algutils::PictureRoutines();
  r.soc_resize = &RecordSocResize;
  r.soc_resize_convert = &RecordSocResizeConvert;
  return r;
}

// Sets up a platform of the chip's type next to what the base fixture provides. Tests reach the
// SoC kernel directly through Soc() or RunSoc and the whole chain of units through handle_, which
// lets them compare a refusal by one unit with the result of the public call.
class DivpSgm : public cnnpre_test::CnnPreFixture<arm_test::ArmFixture<>> {
 protected:
  void SetUp() override {
    cnnpre_test::CnnPreFixture<arm_test::ArmFixture<>>::SetUp();
    // This chip's platform type, so that the scaler takes the jobs; the
    // public calls go to this handle.
    chip_config_ = algutils_test::MakeConfig({39, 0, 0, 0, 0});
    // The configuration is a member because the parameters take its address; a local would be gone
    // once SetUp returns.
    platform_ = Create(Param(&chip_config_, "divp_test"));
    ASSERT_NE(platform_, nullptr);
    handle_ = static_cast<IAlgUtils*>(platform_);
    // The platform keeps ownership of its units; soc_ only points at the one of SoC type. The
    // assertion after the loop stops a test early if the platform made no such unit.
    for (const auto& unit : platform_->units())
      if (unit->type() == algutils::kUnitTypeSoc) soc_ = unit.get();
    ASSERT_NE(soc_, nullptr);
    // The scaler the hardware jobs run on (another test's reset may have
    // closed it).
    if (!platform_sim::scl_device_open()) {
      // The device is created only when it is closed, so a scaler left open by an earlier test is
      // used as it is.
      MI_SCL_DevAttr_t attr{};
      ASSERT_EQ(MI_SCL_CreateDevice(MI_SCL_DEVICE_ID, &attr), 0);
    }
  }
  AlgUtilsACCUnit& Soc() { return *soc_; }

  // An nv12 image in one block: the chroma plane right after the luma rows.
  void* Nv12(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    // The callback gets a row and a byte position in the whole block. Rows below h are luma; from
    // row h on, even bytes are u and odd bytes v. For 64 x 32 the first chroma row is row 32. The
    // closing 1 asks for a single block, which the hardware path needs for nv12.
    return Picture(
        w, h, QVOP_IVS_COLORSPACE_YUV420SP,
        [=](int, int r, int b) { return r < h     ? y
                                        : (b & 1) ? v
                                                  : u; }, 1);
  }
  // The bytes of every plane, as the processor reads them now.
  static std::vector<uint8_t> Bytes(void* image) {
    // Joins the rows of each plane and leaves out the padding, so images with different row steps
    // can be compared byte for byte.
    std::vector<uint8_t> bytes;
    for (int p = 0; p < QVOP_Image_MatrixNumber(image); ++p) {
      void* m = QVOP_Image_GetMatrix(image, p);
      // The read access has to be declared before the pointer is used, so that data written by the
      // hardware is visible to the processor.
      QVOP_Matrix_Read(m);
      const int row_bytes = QVOP_Matrix_Cols(m) * QVOP_Matrix_ElementSize(m);
      for (int r = 0; r < QVOP_Matrix_Rows(m); ++r) {
        const uint8_t* row = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(m, r, 0));
        bytes.insert(bytes.end(), row, row + row_bytes);
      }
    }
    return bytes;
  }
  static int SyncStateOf(void* matrix) {
    // The state tells which side last declared an access. Tests compare it with the state of
    // another tensor instead of with a fixed number.
    return static_cast<SyncBuffer*>(QVOP_Matrix_GetSyncBuffer(matrix))->sync_state();
  }
  static uint8_t Byte(const Tensor& t, std::vector<int> index) {
    // Declares the read first, as Bytes does, then fetches one element. `index` needs one entry
    // per dimension of the tensor.
    QVOP_Matrix_Read(t.matrix);
    return *t.At(index.data(), 0);
  }
  // The picture count comes from the vector. Null `rects` leaves the choice of rectangle to the
  // control record, and a null `unit` means the fixture's own SoC unit. `ctrl` is both input and
  // output: a successful run may change it, so tests check it afterwards.
  int RunSoc(std::vector<void*> images, void* dst, const CNNPreProcessParam& param,
             qvivs_alg_utils_cnnpre_param_tag* ctrl, const QVOP_Rect_t* rects = nullptr,
             AlgUtilsACCUnit* unit = nullptr) {
    return algutils::CnnPreProcess_sgm(unit != nullptr ? *unit : Soc(), images.data(), rects,
                                       static_cast<uint32_t>(images.size()), dst, &param, ctrl);
  }

  qvop_nnx_platform_config_t chip_config_{};
  AlgUtilsACCUnit* soc_ = nullptr;
};

TEST_F(DivpSgm, Nv12ResizeRunsOnTheScalerLikeThePlainKernel) {
  // A ramp across and down, so that the scaling shows.
  void* src = Picture(
      1920, 1080, QVOP_IVS_COLORSPACE_YUV420SP,
      [](int, int r, int b) { return uint8_t(r < 1080 ? (b / 8 + r / 5) : 64 + (b / 16) % 128); },
      1);
  // Both destinations start out as zeros, so a kernel that returned 0 without writing would fail
  // against the other one.
  void* got = Nv12(640, 360, 0, 0, 0);
  void* want = Nv12(640, 360, 0, 0, 0);
  // The counter keeps running across tests, so only the difference from this value means anything.
  const uint64_t stretches = platform_sim::scl_stretch_count();
  std::vector<void*> s = {src}, g = {got}, w = {want};
  ASSERT_EQ(algutils::BilinearResize_sgm(Soc(), s.data(), 1, g.data(), 0, 0), 0);
  EXPECT_EQ(platform_sim::scl_stretch_count(), stretches + 1);
  ASSERT_EQ(algutils::BilinearResize_c(Plain(), s.data(), 1, w.data(), 0, 0), 0);
  const std::vector<uint8_t> a = Bytes(got), b = Bytes(want);
  // Equal sizes are asserted first because the loop indexes both vectors with one counter. A
  // difference of up to 2 per byte is accepted, as the scaler and the plain kernel need not round
  // alike.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i)
    ASSERT_LE(std::abs(int(a[i]) - int(b[i])), 2) << "byte " << i;
}

// argb: no plane rule, so every combination of the flags reaches the
// routine with the records it selects.
TEST_F(DivpSgm, RegionFlagsSelectTheRecords) {
  void* src = Solid(64, 32, QVOP_IVS_COLORSPACE_ARGB, {1});
  void* dst = Solid(32, 16, QVOP_IVS_COLORSPACE_ARGB, {2});
  // Corners are inclusive, so the source region is 39 - 8 + 1 = 32 wide and 27 - 4 + 1 = 24 high,
  // and the destination region 16 by 10. The table below expects these sizes where a flag is 1 and
  // the full image sizes where it is 0.
  const qvivs_rect_t src_roi{{8, 4}, {39, 27}}, dst_roi{{2, 2}, {17, 11}};
  ASSERT_EQ(QVOP_Image_SetROI(src, &src_roi), 0);
  ASSERT_EQ(QVOP_Image_SetROI(dst, &dst_roi), 0);
  const struct {
    int32_t src_roi, dst_roi;
    int sw, sh, dw, dh;
  } rows[] = {{0, 0, 64, 32, 32, 16},
              {1, 0, 32, 24, 32, 16},
              {0, 1, 64, 32, 16, 10},
              {1, 1, 32, 24, 16, 10}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.src_roi) + std::to_string(r.dst_roi));
    // Made anew for each row, which also empties the log, so calls[0] belongs to this combination
    // of flags.
    algutils::ScopedPictureRoutines recording(SocRecording());
    std::vector<void*> s = {src}, d = {dst};
    ASSERT_EQ(algutils::BilinearResize_sgm(Soc(), s.data(), 1, d.data(), r.src_roi, r.dst_roi), 0);
    ASSERT_EQ(SocRecorded().calls.size(), 1u);
    const SocCall& call = SocRecorded().calls[0];
    EXPECT_EQ(call.src[0].image_info.width, r.sw);
    EXPECT_EQ(call.src[0].image_info.height, r.sh);
    EXPECT_EQ(call.dst[0].image_info.width, r.dw);
    EXPECT_EQ(call.dst[0].image_info.height, r.dh);
    EXPECT_EQ(call.src[0].image_info.color_space, kArgb);
    // The routine needs both address sets: buffer_addr1 for the processor and buffer_addr2 for the
    // hardware. One of them is checked on each side.
    EXPECT_NE(call.src[0].buffer_addr1.addr1, nullptr);
    EXPECT_NE(call.dst[0].buffer_addr2.addr1, nullptr);
  }
}

// A whole-image region keeps the planes contiguous: the records carry it.
TEST_F(DivpSgm, WholeRegionsPassTheLimitsAndReachTheRoutine) {
  std::vector<void*> s = {Nv12(64, 32, 1, 2, 3), Nv12(64, 32, 4, 5, 6)};
  // The destinations differ in size, so the width of 16 checked on the second record shows that
  // the pairs arrive in list order.
  std::vector<void*> d = {Nv12(32, 16, 0, 0, 0), Nv12(16, 8, 0, 0, 0)};
  algutils::ScopedPictureRoutines recording(SocRecording());
  // Set after SocRecording, which would reset it. The unusual -7 has to come back unchanged, which
  // shows that the kernel passes on the routine's own status.
  SocRecorded().result = -7;
  EXPECT_EQ(algutils::BilinearResize_sgm(Soc(), s.data(), 2, d.data(), 1, 1), -7);
  ASSERT_EQ(SocRecorded().calls.size(), 1u);
  EXPECT_EQ(SocRecorded().calls[0].num, 2);
  EXPECT_EQ(SocRecorded().calls[0].dst[1].image_info.width, 16);
}

// Planes in two blocks: the hardware cannot take them; nothing is written
// and the NEON or plain unit serves the public call.
TEST_F(DivpSgm, RefusedPairIsServedByTheNextUnit) {
  // Solid puts the planes into separate blocks, unlike the Nv12 helper. The destination starts at
  // 0xEE, a value that the source does not contain.
  void* src = Solid(64, 32, QVOP_IVS_COLORSPACE_YUV420SP, {0x30, 0x40, 0x50, 0});
  void* dst = Solid(32, 16, QVOP_IVS_COLORSPACE_YUV420SP, {0xEE, 0xEE, 0xEE, 0});
  // Taken before the direct call, so the comparison after it can show that the refused request
  // wrote nothing.
  const std::vector<uint8_t> before = Bytes(dst);
  const uint64_t stretches = platform_sim::scl_stretch_count();
  std::vector<void*> s = {src}, d = {dst};
  algutils::ScopedPictureRoutines recording(SocRecording());
  EXPECT_EQ(algutils::BilinearResize_sgm(Soc(), s.data(), 1, d.data(), 0, 0), -1);
  EXPECT_TRUE(SocRecorded().calls.empty());
  EXPECT_EQ(Bytes(dst), before);
  // The same lists go through the public call, where another unit takes over after the refusal.
  // Interpolating a constant plane gives the constant again, so the first luma byte changes from
  // 0xEE to 0x30.
  EXPECT_EQ(QVIVS_ALG_Utils_BilinearResize(handle_, s.data(), 1, d.data(), 0, 0), 0);
  EXPECT_EQ(platform_sim::scl_stretch_count(), stretches);
  EXPECT_EQ(Bytes(dst)[0], 0x30);
}

// ---- Network-input preparation ---------------------------------------------------

TEST_F(DivpSgm, LumaRequestIsProducedAsYuv420spOnTheScaler) {
  void* src = Nv12(640, 360, 0x50, 0x60, 0x70);
  // 288 rows are 192 of luma and 96 of interleaved chroma, that is, an nv12 picture of 320 x 192
  // in a one-channel tensor.
  Tensor dst = Make({1, 1, 288, 320}, Code(U8));
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(QVOP_IVS_COLORSPACE_Y);
  c.disable_roi = 1;
  const uint64_t stretches = platform_sim::scl_stretch_count();
  ASSERT_EQ(RunSoc({src}, dst.matrix, PreParam(2), &c), 0);
  EXPECT_EQ(platform_sim::scl_stretch_count(), stretches + 1);
  // On success the control record is rewritten from luma to the layout actually produced, so the
  // caller can tell that chroma rows are present as well.
  EXPECT_EQ(c.dst_cs, QVOP_IVS_COLORSPACE_YUV420SP);
  EXPECT_EQ(c.src_alignment, -7);
  EXPECT_NEAR(Byte(dst, {0, 0, 100, 100}), 0x50, 2);
  // Row 50 of the chroma part: the even column holds u and the odd one v. Swapped chroma bytes
  // would give 0x70 and 0x60 instead.
  EXPECT_NEAR(Byte(dst, {0, 0, 192 + 50, 100}), 0x60, 2);
  EXPECT_NEAR(Byte(dst, {0, 0, 192 + 50, 101}), 0x70, 2);
}

TEST_F(DivpSgm, UnsupportedLayoutIsPrintedAndServedByTheNeonUnit) {
  void* src = Solid(8, 8, QVOP_IVS_COLORSPACE_RGB, {0x40});
  Tensor dst = Make({1, 1, 8, 8}, Code(U8, 3));
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(QVOP_IVS_COLORSPACE_RGB);
  const CNNPreProcessParam p = PreParam(2);
  ::testing::internal::CaptureStdout();
  const int ret = RunSoc({src}, dst.matrix, p, &c);
  // The C library may still hold the text in its buffer, so it is flushed before the capture is
  // read.
  fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "CnnPreProcess[45] Sgm don't support this cs fmt: 4\n");
  // The refusal leaves both tensor and control record as they were, so the same `dst` and `c` can
  // go straight into the public call below.
  EXPECT_EQ(ret, -1);
  EXPECT_TRUE(Untouched(dst));
  std::vector<void*> images = {src};
  ::testing::internal::CaptureStdout();
  // The second capture only keeps text printed during this call out of the test's output; its
  // content is dropped.
  EXPECT_EQ(QVIVS_ALG_Utils_CnnPreProcess(handle_, images.data(), nullptr, 1, dst.matrix, &p, &c),
            0);
  ::testing::internal::GetCapturedStdout();
  // The last pixel is checked, so a unit that stopped early would be noticed. The layout stays RGB
  // because this path does not replace the request with another one.
  EXPECT_EQ(Byte(dst, {0, 0, 7, 7}), 0x40);
  EXPECT_EQ(c.dst_cs, QVOP_IVS_COLORSPACE_RGB);
}

TEST_F(DivpSgm, RectangleOfEachPicture) {
  void* src = Nv12(64, 32, 1, 2, 3);
  const qvivs_rect_t roi{{8, 4}, {39, 27}};
  ASSERT_EQ(QVOP_Image_SetROI(src, &roi), 0);
  // 0x10006 cut to 16 bits is 6.
  const QVOP_Rect_t given[] = {{{0x10006, 2}, {0x2001F, 0x30011}}};
  // Three sources for the crop: a given rectangle, the whole picture, and the image's own region.
  // The given corners keep their low 16 bits: 0x2001F becomes 31 and 0x30011 becomes 17. The first
  // two rows both set disable_roi, so the given rectangle is seen to win over the whole picture;
  // the last clears it and gets the region set above.
  const struct {
    const char* name;
    const QVOP_Rect_t* rects;
    uint32_t disable_roi;
    std::vector<int> corners;
  } rows[] = {
      {"GivenCutTo16Bits", given, 1, {6, 2, 31, 17}},
      {"WholeWithDisableRoi", nullptr, 1, {0, 0, 63, 31}},
      {"RegionOfInterest", nullptr, 0, {8, 4, 39, 27}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // 24 rows hold 16 of luma and 8 of chroma, which is why the destination record is expected to
    // be 16 high and not 24.
    Tensor dst = Make({1, 1, 24, 16}, Code(U8));
    qvivs_alg_utils_cnnpre_param_tag c = Ctrl(QVOP_IVS_COLORSPACE_YUV420SP);
    c.disable_roi = r.disable_roi;
    algutils::ScopedPictureRoutines recording(SocRecording());
    ASSERT_EQ(RunSoc({src}, dst.matrix, PreParam(2), &c, r.rects), 0);
    ASSERT_EQ(SocRecorded().calls.size(), 1u);
    const qvivs_image_rect_t& got = SocRecorded().calls[0].rects[0];
    // The crop travels as a rectangle beside the records. Shrinking the source record as well
    // would apply it twice, so that record must still show the full width of 64.
    EXPECT_EQ(std::vector<int>({got.ul.x, got.ul.y, got.lr.x, got.lr.y}), r.corners);
    // The source record is the whole image; the destination a 16 x 16 slot.
    EXPECT_EQ(SocRecorded().calls[0].src[0].image_info.width, 64);
    EXPECT_EQ(SocRecorded().calls[0].dst[0].image_info.height, 16);
    EXPECT_EQ(SocRecorded().calls[0].dst[0].image_info.color_space, kNv12);
  }
}

// The conversion record the routine gets is the caller's, else a record
// of zeros (with its size) when no placement is asked for.
TEST_F(DivpSgm, ConversionRecordReachesTheRoutine) {
  void* src = Nv12(64, 32, 1, 2, 3);
  Tensor dst = Make({1, 1, 24, 16}, Code(U8));
  const qvivs_image_ext_param_t csc = Csc(QVIVS_CSC_MODE_JPEG, 2, 0x102030);
  for (bool with_csc : {true, false}) {
    CNNPreProcessParam p = PreParam(2);
    // Without this line the pointer stays null and the kernel has to supply a record of its own.
    if (with_csc) p.csc_param = &csc;
    qvivs_alg_utils_cnnpre_param_tag c = Ctrl(QVOP_IVS_COLORSPACE_YUV420SP);
    algutils::ScopedPictureRoutines recording(SocRecording());
    ASSERT_EQ(RunSoc({src}, dst.matrix, p, &c), 0);
    ASSERT_EQ(SocRecorded().calls.size(), 1u);
    const qvivs_image_ext_param_t& got = SocRecorded().calls[0].record;
    // The size is expected in both cases, while the other fields are the caller's or 0. A record
    // that was zeroed without its size would fail here.
    EXPECT_EQ(got.size, sizeof(qvivs_image_ext_param_t));
    EXPECT_EQ(got.csc_mode, with_csc ? QVIVS_CSC_MODE_JPEG : 0);
    EXPECT_EQ(got.is_fixed_scale, with_csc ? 2 : 0);
    EXPECT_EQ(got.fill_color, with_csc ? 0x102030u : 0u);
  }
}

// Word 4 of the platform configuration decides who writes the tensor.
TEST_F(DivpSgm, DestinationAccessByScalerUnitId) {
  void* src = Nv12(64, 32, 1, 2, 3);
  // With the device switches set, a negative word 4 still makes the unit.
  for (int32_t divp_id : {-1, 3}) {
    SCOPED_TRACE(divp_id);
    // The second word varies and the two after it are on. The configuration is declared before the
    // platform made from its address, and a new pair is built for each id.
    qvop_nnx_platform_config_t config = algutils_test::MakeConfig({39, divp_id, 1, 1, 0});
    AlgUtilsPlatform* chip = Create(Param(&config, "divp_access"));
    ASSERT_NE(chip, nullptr);
    AlgUtilsACCUnit* soc = nullptr;
    for (const auto& unit : chip->units())
      if (unit->type() == algutils::kUnitTypeSoc) soc = unit.get();
    ASSERT_NE(soc, nullptr);
    Tensor dst = Make({1, 1, 24, 16}, Code(U8));
    // Two extra tensors serve as yardsticks: one is declared as written by the processor, the
    // other by the hardware. This avoids tying the test to the numbers behind the states.
    Tensor cpu = Make({1, 1, 24, 16}, Code(U8)), hw = Make({1, 1, 24, 16}, Code(U8));
    ASSERT_EQ(QVOP_Matrix_Write(cpu.matrix), 0);
    ASSERT_EQ(QVOP_Matrix_Write_HW(hw.matrix), 0);
    // If the two states were equal, the final comparison would pass for either id and prove
    // nothing.
    ASSERT_NE(SyncStateOf(cpu.matrix), SyncStateOf(hw.matrix));
    qvivs_alg_utils_cnnpre_param_tag c = Ctrl(QVOP_IVS_COLORSPACE_YUV420SP);
    algutils::ScopedPictureRoutines recording(SocRecording());
    ASSERT_EQ(RunSoc({src}, dst.matrix, PreParam(2), &c, nullptr, soc), 0);
    // A negative id must leave the tensor declared as written by the processor, an id of 0 or more
    // as written by the hardware. The routine is only a recorder here, so the state comes from the
    // kernel's declaration and not from a scaler job.
    EXPECT_EQ(SyncStateOf(dst.matrix), SyncStateOf(divp_id < 0 ? cpu.matrix : hw.matrix));
  }
}

// What the hardware path cannot honour is declined before anything is
// touched: no routine call, the tensor and the control record unchanged.
TEST_F(DivpSgm, RequestsThePathCannotHonourAreDeclined) {
  void* src = Nv12(64, 32, 1, 2, 3);
  const qvivs_image_ext_param_t csc = Csc(1, 0, 0);
  // Each row departs from a request that would be served: one U8 tensor of 24 x 16, scale 1, bias
  // 0, no rectangles. Nearly all rows carry a conversion record, so its absence cannot be what
  // declines them; FixedScaleWithoutRecord leaves it out on purpose. In NotAYuv420Tensor, 16 rows
  // cannot be split into luma and half as much chroma, as 16 * 2 / 3 is not whole.
  const struct Row {
    const char* name;
    std::vector<int> sizes;
    int code;
    int32_t dest_data_type;
    uint32_t matrix_num, rect_flag;
    float scale, bias;
    int32_t fixed_scale;
    bool with_csc;
  } rows[] = {
      {"DestinationList", {1, 1, 24, 16}, Code(U8), 2, 1, 0, 1.0f, 0.0f, 0, true},
      {"FiveDimensions", {1, 1, 1, 24, 16}, Code(U8), 2, 0, 0, 1.0f, 0.0f, 0, true},
      {"DestinationRectangles", {1, 1, 24, 16}, Code(U8), 2, 0, 1, 1.0f, 0.0f, 0, true},
      {"CropsAndRectangles", {1, 1, 24, 16}, Code(U8), 2, 0, 2, 1.0f, 0.0f, 0, true},
      {"Float32", {1, 1, 24, 16}, Code(F32), 1, 0, 0, 1.0f, 0.0f, 0, true},
      {"Quantised", {1, 1, 24, 16}, Code(U8), 2, 0, 0, 0.5f, 0.0f, 0, true},
      {"Biased", {1, 1, 24, 16}, Code(U8), 255, 0, 0, 1.0f, 3.0f, 0, true},
      {"FixedScaleWithoutRecord", {1, 1, 24, 16}, Code(U8), 2, 0, 0, 1.0f, 0.0f, 1, false},
      {"NotAYuv420Tensor", {1, 1, 16, 16}, Code(U8), 2, 0, 0, 1.0f, 0.0f, 0, true},
      {"PlanarTensor", {1, 3, 24, 16}, Code(U8), 2, 0, 0, 1.0f, 0.0f, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Tensor dst = Make(r.sizes, r.code);
    // Scale and bias are properties of the tensor, not of the request, so they are set on the
    // matrix. Only 1 and 0 leave the bytes as the scaler writes them.
    ASSERT_EQ(QVOP_Matrix_SetScaleAndBias(dst.matrix, r.scale, r.bias), 0);
    CNNPreProcessParam p = PreParam(r.dest_data_type);
    p.fixed_scale = r.fixed_scale;
    if (r.with_csc) p.csc_param = &csc;
    qvivs_alg_utils_cnnpre_param_tag c = Ctrl(QVOP_IVS_COLORSPACE_Y);
    c.dst_matrix_num = r.matrix_num;
    c.dst_rect_flag = r.rect_flag;
    // With a nonzero matrix_num the destination argument is an array of matrices instead of a
    // matrix. The vector provides that array and must outlive the call.
    std::vector<void*> list = {dst.matrix};
    const QVOP_Rect_t rects[2] = {{{0, 0}, {7, 7}}, {{0, 0}, {7, 7}}};
    algutils::ScopedPictureRoutines recording(SocRecording());
    // Both the kind of destination and the presence of rectangles follow the flags of the row, so
    // the arguments agree with the control record and the request itself is what gets declined.
    EXPECT_EQ(RunSoc({src}, r.matrix_num != 0 ? static_cast<void*>(list.data()) : dst.matrix, p, &c,
                     r.rect_flag != 0 ? rects : nullptr),
              -1);
    EXPECT_TRUE(SocRecorded().calls.empty());
    EXPECT_TRUE(Untouched(dst));
    // A request that is carried out turns Y into YUV420SP, as the luma test shows. Finding Y still
    // here means that the record was not touched before the decision.
    EXPECT_EQ(c.dst_cs, QVOP_IVS_COLORSPACE_Y);
    EXPECT_TRUE(Lines().empty());
  }
}

// A failed chip routine leaves the control record for the next unit.
TEST_F(DivpSgm, FailedRoutineKeepsTheLumaLayoutInControl) {
  void* src = Nv12(64, 32, 1, 2, 3);
  Tensor dst = Make({1, 1, 24, 16}, Code(U8));
  // Asks for luma, the one layout that a successful run replaces. The rewrite therefore has to
  // wait for the routine's result: done earlier, it would hand the next unit a YUV420SP request
  // that the caller never made.
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(QVOP_IVS_COLORSPACE_Y);
  algutils::ScopedPictureRoutines recording(SocRecording());
  // Set after the recording is installed, since that resets the log. The kernel must return this
  // status as it is.
  SocRecorded().result = -3;
  EXPECT_EQ(RunSoc({src}, dst.matrix, PreParam(2), &c), -3);
  EXPECT_EQ(c.dst_cs, QVOP_IVS_COLORSPACE_Y);
}

// The chip routine batches long lists itself: the unit hands on all of them.
TEST_F(DivpSgm, MoreThanThirtyTwoPicturesGoToTheRoutineInOneList) {
  // One picture is listed 33 times, which is enough because only the records are looked at. Each
  // slot of the tensor is 12 rows: 8 of luma and 4 of chroma.
  std::vector<void*> images(33, Nv12(32, 16, 1, 2, 3));
  Tensor dst = Make({33, 1, 12, 8}, Code(U8));
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(QVOP_IVS_COLORSPACE_YUV420SP);
  algutils::ScopedPictureRoutines recording(SocRecording());
  ASSERT_EQ(RunSoc(images, dst.matrix, PreParam(2), &c), 0);
  ASSERT_EQ(SocRecorded().calls.size(), 1u);
  EXPECT_EQ(SocRecorded().calls[0].num, 33);
  // Asserted before dst[32] is read, so a shorter list fails cleanly instead of being indexed past
  // its end.
  ASSERT_EQ(SocRecorded().calls[0].dst.size(), 33u);
  // Slot 32 of the tensor.
  EXPECT_EQ(SocRecorded().calls[0].dst[32].buffer_addr1.addr1,
            QVOP_Matrix_Ptr2(dst.matrix, std::vector<int>({32, 0, 0, 0}).data()));
}

}  // namespace divp_sgm_test
