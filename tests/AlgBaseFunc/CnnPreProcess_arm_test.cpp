// The NEON unit's network-input preparation: which picture routine moves
// each picture (watched through the routine table), the conversion fallback
// that sticks for the rest of a request, silence on failure, refusals that
// leave the destination alone, and agreement with the plain kernel on
// placement, fills, types and seeded requests.
#include "algutils/CnnPreProcess_arm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algutils/CnnPreProc_c.h"
#include "algutils/acc_picture_routines.h"
#include "arm_fixture.h"
#include "cnnpre_fixture.h"

namespace cnnpre_arm_test {

using namespace tensor_test;
using cnnpre_test::Csc;
using cnnpre_test::Ctrl;
using cnnpre_test::PreParam;

// Requests and destination controls use these QVOP codes. The picture structs handed to the
// routines carry QVIVS_COLORSPACE numbers instead, so the expected call texts below are built from
// those.
constexpr int kY = QVOP_IVS_COLORSPACE_Y, kNv12 = QVOP_IVS_COLORSPACE_YUV420SP,
              kI420 = QVOP_IVS_COLORSPACE_YUV420, kRgb = QVOP_IVS_COLORSPACE_RGB,
              kRgbp = QVOP_IVS_COLORSPACE_RGBP, kBgr = QVOP_IVS_COLORSPACE_BGR,
              kBgrp = QVOP_IVS_COLORSPACE_BGRP;

// ---- A routine table that records each call, then runs the real routine ----

struct RoutineLog {
  // One text per routine call, in call order, so a test can compare the sequence as well as the
  // choice of routine.
  std::vector<std::string> calls;
  int neon_convert_result = 0;  // non-zero: the NEON conversion fails with it
  // The table in use before the recorders went in. They forward to it, so the pictures are really
  // moved and the output can still be compared.
  algutils::AccPictureRoutines real{};
};
// The recorders are free functions with no state of their own, so they share this single
// process-wide log. Recording() clears it.
RoutineLog& Recorded() {
  static RoutineLog log;
  return log;
}

// "<routine> <code>:<w>x<h> > <code>:<w>x<h>" of picture 0.
std::string CallText(const char* routine, const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst,
                     int num) {
  // The code printed is the one in image_info, that is, the form the routine receives and not the
  // one the request named.
  auto pic = [](const qvivs_pic_img_t& p) {
    return std::to_string(p.image_info.color_space) + ":" + std::to_string(p.image_info.width) +
           "x" + std::to_string(p.image_info.height);
  };
  std::string text = std::string(routine) + " " + pic(src[0]) + " > " + pic(dst[0]);
  // A call that handles several pictures at once gets a suffix. The expected texts carry none, so
  // such a call fails the comparison instead of passing as a single-picture one.
  if (num != 1) text += " num " + std::to_string(num);
  return text;
}

int RecordNeonResize(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num,
                     const qvop_nnx_platform_config_t* platform) {
  Recorded().calls.push_back(CallText("neon_resize", src, dst, num));
  return Recorded().real.neon_resize(src, dst, num, platform);
}
int RecordNeonConvert(const qvivs_pic_img_t* src, const qvivs_image_rect_t* sr,
                      const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dr, int num,
                      qvivs_image_ext_param_t record) {
  // Logged before the forced failure is looked at, so a failed attempt still shows up in the
  // sequence. With a forced result the real routine is not run, and the caller has to produce the
  // picture some other way.
  Recorded().calls.push_back(CallText("neon_convert", src, dst, num));
  if (Recorded().neon_convert_result != 0) return Recorded().neon_convert_result;
  return Recorded().real.neon_convert(src, sr, dst, dr, num, record);
}
int RecordPortableConvert(const qvivs_pic_img_t* src, const qvivs_image_rect_t* sr,
                          const qvivs_pic_img_t* dst, const qvivs_image_rect_t* dr, int num,
                          qvivs_image_ext_param_t record) {
  Recorded().calls.push_back(CallText("portable_convert", src, dst, num));
  return Recorded().real.portable_convert(src, sr, dst, dr, num, record);
}
int RecordPortableCopy(const qvivs_pic_img_t* src, const qvivs_pic_img_t* dst, int num) {
  // Logged as plain "copy", which is the name the expected rows use, although the table entry is
  // portable_copy.
  Recorded().calls.push_back(CallText("copy", src, dst, num));
  return Recorded().real.portable_copy(src, dst, num);
}

// Builds the table to install through ScopedPictureRoutines. The reset comes first because it also
// wipes `real`, which the next line fills. It clears neon_convert_result too, so a test that wants
// a failure must set it after calling this.
algutils::AccPictureRoutines Recording() {
  Recorded() = RoutineLog{};
  Recorded().real = algutils::PictureRoutines();
  // Starting from a copy of the real table keeps the real entry wherever no recorder replaces it.
  algutils::AccPictureRoutines r = Recorded().real;
  r.neon_resize = &RecordNeonResize;
  r.neon_convert = &RecordNeonConvert;
  r.portable_convert = &RecordPortableConvert;
  r.portable_copy = &RecordPortableCopy;
  return r;
}

// Runs the NEON kernel and the plain kernel directly on their own units, without the public entry
// point, so a refusal by one is seen as its return value and is not redone by the other.
class CnnPreProcArm : public cnnpre_test::CnnPreFixture<arm_test::ArmFixture<>> {
 protected:
  // The vector is taken by value because the kernel is given a non-const pointer array from
  // data(). The picture count comes from its size, and `rects` may stay null when the whole
  // picture is used.
  int RunArm(std::vector<void*> images, void* dst, const CNNPreProcessParam& param,
             qvivs_alg_utils_cnnpre_param_tag* ctrl, const QVOP_Rect_t* rects = nullptr) {
    return algutils::CnnPreProcess_arm(Arm(), images.data(), rects,
                                       static_cast<uint32_t>(images.size()), dst, &param, ctrl);
  }
  int RunPlain(std::vector<void*> images, void* dst, const CNNPreProcessParam& param,
               qvivs_alg_utils_cnnpre_param_tag* ctrl, const QVOP_Rect_t* rects = nullptr) {
    return algutils::CnnPreProcess_c(Plain(), images.data(), rects,
                                     static_cast<uint32_t>(images.size()), dst, &param, ctrl);
  }
  // Runs both kernels into twin tensors of `sizes` and `code`: same result,
  // same src_alignment, elements within `tolerance`, and every other byte
  // equal. Returns the result.
  int ExpectLikePlain(const std::vector<void*>& images, const std::vector<int>& sizes, int code,
                      const CNNPreProcessParam& param, const qvivs_alg_utils_cnnpre_param_tag& ctrl,
                      const QVOP_Rect_t* rects = nullptr, double tolerance = 0.0) {
    Tensor got = Make(sizes, code), want = Make(sizes, code);
    // Both twins get the same quantisation, since a difference there would look like a kernel
    // difference. A test that needs other values sets twin_scale_ and twin_bias_ before the call.
    EXPECT_EQ(QVOP_Matrix_SetScaleAndBias(got.matrix, twin_scale_, twin_bias_), 0);
    EXPECT_EQ(QVOP_Matrix_SetScaleAndBias(want.matrix, twin_scale_, twin_bias_), 0);
    // Each kernel writes src_alignment into its control, so each gets its own copy. With a shared
    // one the second run would overwrite the first and the comparison below would prove nothing.
    qvivs_alg_utils_cnnpre_param_tag arm_ctrl = ctrl, plain_ctrl = ctrl;
    const int arm = RunArm(images, got.matrix, param, &arm_ctrl, rects);
    const int plain = RunPlain(images, want.matrix, param, &plain_ctrl, rects);
    EXPECT_EQ(arm, plain);
    EXPECT_EQ(arm_ctrl.src_alignment, plain_ctrl.src_alignment);
    // Compared after failures as well, so a request that both kernels reject must also leave both
    // tensors in matching states.
    EXPECT_TRUE(SameElements(got, want, tolerance));
    // Keeps the NEON output, not the plain one, for the checks a test makes afterwards through
    // Byte().
    last_ = got;
    return arm;
  }
  // The index follows the order of the tensor's sizes. In {3, 3, 4, 6}, index {2, 1, 3, 5} is
  // picture 2, plane 1, last row, last column. `channel` selects within a packed element.
  static uint8_t Byte(const Tensor& t, std::vector<int> index, int channel = 0) {
    return *t.At(index.data(), channel);
  }

  float twin_scale_ = 1.0f, twin_bias_ = 0.0f;  // quantisation of the twins
  Tensor last_;
};

// ---- Which routine moves the pictures ------------------------------------

TEST(CnnPreNeonConvert, AppliesToTheLayoutsItHasKernelsFor) {
  // The answer depends on direction and exact layout: packed RGB to planes applies while planes to
  // packed RGB does not, and NV12 to RGBA is refused where the VU-ordered source is accepted.
  // Swapping a pair therefore needs its own row.
  const struct {
    int32_t src, dst;
    bool applies;
  } rows[] = {
      {kNv12, kNv12, true},
      {kRgb, kRgbp, true},
      {kI420, kRgb, true},
      {kNv12, kY, true},
      {kRgbp, kRgb, false},
      {kBgrp, kBgr, false},
      {kRgb, kI420, false},
      {kRgb, kY, false},
      {kBgr, kY, false},
      {kNv12, QVOP_IVS_COLORSPACE_RGBA, false},
      {kNv12, QVOP_IVS_COLORSPACE_BGRA, false},
      {QVOP_IVS_COLORSPACE_YUV420SP_VU, QVOP_IVS_COLORSPACE_RGBA, true},
  };
  for (const auto& r : rows)
    EXPECT_EQ(algutils::CnnPreNeonConvertApplies(r.src, r.dst), r.applies)
        << r.src << " -> " << r.dst;
}

// Pictures 16 or more wide: the NEON conversions refuse narrower ones.
TEST_F(CnnPreProcArm, EachTransferRunsItsRoutine) {
  const int kQRgb = QVIVS_COLORSPACE_RGB24, kQRgbp = QVIVS_COLORSPACE_RGB24P,
            kQBgrp = QVIVS_COLORSPACE_BGR24P;
  const std::string gray = std::to_string(QVIVS_COLORSPACE_GRAY);
  // Must spell a picture exactly as CallText does, because the expected and recorded strings are
  // compared whole.
  auto at = [](int cs, int w, int h) {
    return std::to_string(cs) + ":" + std::to_string(w) + "x" + std::to_string(h);
  };
  // cvt_first goes into the conversion record and sets the order when both steps are needed. For
  // 64x16 to 32x8, a 1 converts at 64x16 and then resizes, while a 0 resizes first and converts
  // only 32x8.
  const struct Row {
    const char* name;
    int32_t src_cs, sw, sh, dst_cs, dw, dh, cvt_first;
    std::vector<std::string> calls;
  } rows[] = {
      {"Copy",
       kRgb,
       32,
       8,
       kRgb,
       32,
       8,
       0,
       {"copy " + at(kQRgb, 32, 8) + " > " + at(kQRgb, 32, 8)}},
      {"Resize",
       kRgb,
       64,
       16,
       kRgb,
       32,
       8,
       0,
       {"neon_resize " + at(kQRgb, 64, 16) + " > " + at(kQRgb, 32, 8)}},
      {"NeonConvert",
       kRgb,
       32,
       8,
       kRgbp,
       32,
       8,
       0,
       {"neon_convert " + at(kQRgb, 32, 8) + " > " + at(kQRgbp, 32, 8)}},
      {"PortableConvertForPlanarSource",
       kRgbp,
       32,
       8,
       kRgb,
       32,
       8,
       0,
       {"portable_convert " + at(kQRgbp, 32, 8) + " > " + at(kQRgb, 32, 8)}},
      {"ConvertThenResize",
       kRgb,
       64,
       16,
       kBgrp,
       32,
       8,
       1,
       {"neon_convert " + at(kQRgb, 64, 16) + " > " + at(kQBgrp, 64, 16),
        "neon_resize " + at(kQBgrp, 64, 16) + " > " + at(kQBgrp, 32, 8)}},
      {"ResizeThenConvert",
       kRgb,
       64,
       16,
       kBgrp,
       32,
       8,
       0,
       {"neon_resize " + at(kQRgb, 64, 16) + " > " + at(kQRgb, 32, 8),
        "neon_convert " + at(kQRgb, 32, 8) + " > " + at(kQBgrp, 32, 8)}},
      // Only the luma plane of a 4:2:0 source goes into a Y destination.
      {"LumaOfNv12IntoY",
       kNv12,
       16,
       8,
       kY,
       8,
       4,
       0,
       {"neon_resize " + gray + ":16x8 > " + gray + ":8x4"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The ramp stays below 256 even in the largest source: 64x16 packed RGB peaks at 3 * 15 + 191
    // = 236. A wrap from 255 to 0 would be a sharp edge, where small differences in resize weights
    // exceed the tolerance.
    void* src =
        Picture(r.sw, r.sh, r.src_cs, [](int p, int y, int b) { return 7 * p + 3 * y + b; });
    // Planar colours take the second dimension and packed ones the element's channels: kBgrp at
    // 32x8 is {1, 3, 8, 32} with one channel, kRgb is {1, 1, 8, 32} with three.
    const bool planar = r.dst_cs == kRgbp || r.dst_cs == kBgrp;
    const std::vector<int> sizes = {1, planar ? 3 : 1, r.dh, r.dw};
    const int code = Code(U8, r.dst_cs == kRgb ? 3 : 1);
    const qvivs_image_ext_param_t csc = Csc(1, 0, 0, r.cvt_first);
    CNNPreProcessParam p = PreParam(2);
    p.csc_param = &csc;
    // Installed anew for each row, which also empties the log, so calls from an earlier row cannot
    // leak into this comparison.
    algutils::ScopedPictureRoutines recording(Recording());
    // NEON and portable resize weights differ by up to two steps.
    ASSERT_EQ(ExpectLikePlain({src}, sizes, code, p, Ctrl(r.dst_cs), nullptr, 2.0), 0);
    // The plain kernel's run reaches none of these routines.
    EXPECT_EQ(Recorded().calls, r.calls);
  }
}

// A NEON conversion that fails is redone by the portable routine, and the
// request's later pictures skip the NEON routine.
TEST_F(CnnPreProcArm, FailedNeonConversionSendsLaterPicturesToThePortableRoutine) {
  // Both orders are covered because each has its own conversion step. With 1 the 12x8 sources are
  // converted and then resized to 6x4; with 0 the sources already are 6x4.
  for (int cvt_first : {0, 1}) {
    SCOPED_TRACE(cvt_first);
    std::vector<void*> images;
    // Solid values 20, 21 and 22 tell the pictures apart and survive a resize unchanged.
    for (int i = 0; i < 3; ++i)
      images.push_back(Solid(cvt_first ? 12 : 6, cvt_first ? 8 : 4, kRgb, {uint8_t(20 + i)}));
    const qvivs_image_ext_param_t csc = Csc(1, 0, 0, cvt_first);
    CNNPreProcessParam p = PreParam(2);
    p.csc_param = &csc;
    algutils::ScopedPictureRoutines recording(Recording());
    // Has to follow Recording(), which would reset it to 0.
    Recorded().neon_convert_result = -3;
    ASSERT_EQ(ExpectLikePlain(images, {3, 3, 4, 6}, Code(U8), p, Ctrl(kRgbp)), 0);
    std::vector<std::string> converts;
    // Resize and copy calls are dropped, and twelve characters are enough to name the routine:
    // "neon_convert" fits exactly and "portable_convert" becomes "portable_con".
    for (const std::string& call : Recorded().calls)
      if (call.find("convert") != std::string::npos) converts.push_back(call.substr(0, 12));
    // Picture 0 accounts for the first two entries, the failed attempt and its redo. Pictures 1
    // and 2 add one portable call each.
    EXPECT_EQ(converts, (std::vector<std::string>{"neon_convert", "portable_con", "portable_con",
                                                  "portable_con"}));
    // Picture 2 holds 20 + 2, so the fallback delivered real data to the right slot.
    EXPECT_EQ(Byte(last_, {2, 1, 3, 5}), 22);
  }
}

// The NEON unit's preparation fails without a message.
TEST_F(CnnPreProcArm, SideBelowTwoIsRefusedSilentlyWithoutResizing) {
  void* src = Solid(4, 4, kRgb, {0x11});
  // Four rows of one column: only the width is below two.
  Tensor dst = Make({1, 1, 4, 1}, Code(U8, 3));
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kRgb);
  algutils::ScopedPictureRoutines recording(Recording());
  EXPECT_EQ(RunArm({src}, dst.matrix, PreParam(2), &c), -1);
  EXPECT_TRUE(Recorded().calls.empty());
  EXPECT_TRUE(Untouched(dst));
  // A successful run stores an alignment here, such as the 2 in the letterbox test. Still finding
  // -7 shows that the refusal stored nothing.
  EXPECT_EQ(c.src_alignment, -7);
  EXPECT_TRUE(Lines().empty());
  // A failing fill is silent too (its helper's own line aside).
  Tensor abgr = Make({1, 1, 8, 4}, Code(U8, 4));
  c = Ctrl(QVOP_IVS_COLORSPACE_ABGR);
  CNNPreProcessParam fixed = PreParam(2);
  // Keeping the aspect ratio puts the 4x4 picture into a 4x8 destination with four rows left over,
  // so the fill step has to run, and it is the step that fails for this layout.
  fixed.fixed_scale = 1;
  ClearLog();
  EXPECT_EQ(RunArm({src}, abgr.matrix, fixed, &c), -1);
  // An assertion and not an expectation, because the next line indexes the first entry.
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].function, "fillFixedScalePadAreas");
}

// ---- Placement, fills and types: as the plain kernel ---------------------------

// A 16:9 picture letter-boxed into a square: the middle rows hold the
// picture, the bands the fill colour in the destination's layout.
TEST_F(CnnPreProcArm, LetterboxBandsCarryTheConvertedFillColour) {
  // The picture rows follow from the scale. 1920x1080 into 640 shrinks by 3 to 360 rows, leaving
  // (640 - 360) / 2 = 140 above, so rows 140 to 499 hold the picture. 384x216 into 128 gives 72
  // rows from 28 to 99.
  const struct {
    const char* name;
    int sw, sh, side, top, bottom;  // picture rows [top, bottom)
    bool with_csc, like_plain;
    uint8_t y, u, v;
  } rows[] = {
      {"RedAsBt601", 1920, 1080, 640, 140, 500, true, false, 82, 90, 240},
      {"RedAsBt601LikePlain", 384, 216, 128, 28, 100, true, true, 82, 90, 240},
      {"GreyWithoutConversionRecord", 384, 216, 128, 28, 100, false, true, 0x80, 0x80, 0x80},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    void* src = Solid(r.sw, r.sh, kNv12, {0x50, 0x60, 0x70, 0});
    // The fill colour 0x0000FF is red in the low byte. In limited-range BT.601 that is Y 82, U 90,
    // V 240, the values in the table. The row that passes no record expects 0x80 in all three.
    const qvivs_image_ext_param_t csc = Csc(QVIVS_CSC_MODE_BT601, 1, 0x0000FF);
    CNNPreProcessParam p = PreParam(2);
    p.fixed_scale = 1;
    if (r.with_csc) p.csc_param = &csc;
    // NV12 is one single-channel tensor: for side 640 it has 960 rows, luma in 0 to 639 and
    // interleaved chroma from row 640 on.
    const std::vector<int> sizes = {1, 1, r.side * 3 / 2, r.side};
    if (r.like_plain) {
      ASSERT_EQ(ExpectLikePlain({src}, sizes, Code(U8), p, Ctrl(kNv12)), 0);
    } else {
      // Full HD once, on the NEON unit alone (time under emulation).
      last_ = Make(sizes, Code(U8));
      qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kNv12);
      ASSERT_EQ(RunArm({src}, last_.matrix, p, &c), 0);
      // Checked as a number because this branch has no plain run to compare with.
      EXPECT_EQ(c.src_alignment, 2);
    }
    // Even for both sides, 320 and 64, so in a chroma row x is a U byte and x + 1 its V byte.
    const int x = r.side / 2;
    // The outermost row of each band and the one touching the picture, so a placement off by a
    // single row is caught from either side.
    for (int row : {0, r.top - 1, r.bottom, r.side - 1})
      EXPECT_EQ(Byte(last_, {0, 0, row, x}), r.y) << row;
    for (int row : {r.top, r.side / 2, r.bottom - 1})
      EXPECT_EQ(Byte(last_, {0, 0, row, x}), 0x50) << row;
    EXPECT_EQ(Byte(last_, {0, 0, r.side, x}), r.u);
    EXPECT_EQ(Byte(last_, {0, 0, r.side, x + 1}), r.v);
    // Chroma row side / 4 belongs to luma row side / 2, the middle of the picture, so the source's
    // U value is expected instead of the fill.
    EXPECT_EQ(Byte(last_, {0, 0, r.side + r.side / 4, x}), 0x60);
  }
}

struct LikePlainCase {
  const char* name;
  int32_t src_cs, sw, sh, dst_cs;
  std::vector<int> sizes;
  int code;
  int32_t dest_data_type;
  uint32_t rect_flag, fill_flag;
  // Corners are inclusive: {2, 1} to {5, 4} is 4x4. With rect_flag 0 there is one source crop per
  // picture, with 1 one destination rectangle per picture. With 2 all source crops come first and
  // then all destination rectangles, so two pictures need four entries.
  std::vector<QVOP_Rect_t> rects;
  float scale, bias;
  int expected;
};

class CnnPreProcArmLikePlain : public CnnPreProcArm,
                               public ::testing::WithParamInterface<LikePlainCase> {};

TEST_P(CnnPreProcArmLikePlain, WritesWhatThePlainKernelWrites) {
  const LikePlainCase& c = GetParam();
  std::vector<void*> images;
  for (int i = 0; i < 2; ++i)
    images.push_back(Picture(c.sw, c.sh, c.src_cs, [i](int p, int y, int b) {
      // Picture 1 lies 40 above picture 0, so output written to the wrong picture's slot shows up
      // as a difference.
      return static_cast<uint8_t>(40 * i + 11 * p + 2 * y + b);
    }));
  const float mean[3] = {10, 20, 30}, norm[3] = {0.5f, 0.25f, 2.0f};
  // The three fill bytes differ, so a fill with swapped channels cannot match by chance.
  const qvivs_image_ext_param_t csc = Csc(QVIVS_CSC_MODE_BT601, 0, 0x204060);
  CNNPreProcessParam p = PreParam(c.dest_data_type);
  p.csc_param = &csc;
  p.mean_mode = 2;
  p.mean = mean;
  p.norm_mode = 4;
  p.normalize_value = norm;
  qvivs_alg_utils_cnnpre_param_tag ctrl = Ctrl(c.dst_cs);
  ctrl.dst_rect_flag = c.rect_flag;
  ctrl.dst_fill_flag = c.fill_flag;
  // ExpectLikePlain reads these when it creates the twins, so they must be set before it is
  // called.
  twin_scale_ = c.scale;
  twin_bias_ = c.bias;
  // An empty list is passed as null explicitly, since data() of an empty vector need not be null.
  EXPECT_EQ(
      ExpectLikePlain(images, c.sizes, c.code, p, ctrl, c.rects.empty() ? nullptr : c.rects.data()),
      c.expected);
  // Two kernels that both wrote nothing would also agree, so a successful case must have changed
  // the destination as well.
  if (c.expected == 0) {
    EXPECT_FALSE(Untouched(last_));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CnnPreProcArmLikePlain,
    ::testing::Values(
        LikePlainCase{"SourceCrops",
                      kY,
                      16,
                      8,
                      kY,
                      {2, 1, 4, 4},
                      Code(U8),
                      2,
                      0,
                      0,
                      {{{2, 1}, {5, 4}}, {{8, 4}, {11, 7}}},
                      1.0f,
                      0.0f,
                      0},
        LikePlainCase{"DestinationRectangles",
                      kRgb,
                      4,
                      4,
                      kRgb,
                      {2, 1, 6, 6},
                      Code(U8, 3),
                      2,
                      1,
                      0,
                      {{{1, 1}, {4, 4}}, {{0, 2}, {3, 5}}},
                      1.0f,
                      0.0f,
                      0},
        LikePlainCase{"CropsIntoFilledRectangles",
                      kRgb,
                      8,
                      8,
                      kBgrp,
                      {2, 3, 6, 6},
                      Code(U8),
                      2,
                      2,
                      1,
                      {{{0, 0}, {3, 3}}, {{4, 4}, {7, 7}}, {{2, 2}, {5, 5}}, {{0, 0}, {3, 3}}},
                      1.0f,
                      0.0f,
                      0},
        LikePlainCase{
            "Float32", kRgb, 6, 4, kRgbp, {2, 3, 4, 6}, Code(F32), 1, 0, 0, {}, 1.0f, 0.0f, 0},
        LikePlainCase{
            "Q12", kRgb, 6, 4, kBgr, {2, 1, 4, 6}, Code(S32, 3, 12), 3, 0, 0, {}, 1.0f, 0.0f, 0},
        LikePlainCase{
            "EightBitQuantised", kY, 6, 4, kY, {2, 1, 4, 6}, Code(U8), 2, 0, 0, {}, 0.5f, 3.0f, 0},
        LikePlainCase{"UnquantisedType255",
                      kY,
                      6,
                      4,
                      kY,
                      {2, 1, 4, 6},
                      Code(U8),
                      255,
                      0,
                      0,
                      {},
                      1.0f,
                      0.0f,
                      0},
        LikePlainCase{"FiveDimensionsBySlice",
                      kY,
                      6,
                      4,
                      kY,
                      {1, 1, 2, 4, 6},
                      Code(U8),
                      2,
                      0,
                      0,
                      {},
                      1.0f,
                      0.0f,
                      0},
        LikePlainCase{"FiveDimensionsFloat",
                      kRgb,
                      6,
                      4,
                      kRgbp,
                      {1, 3, 2, 4, 6},
                      Code(F32),
                      1,
                      0,
                      0,
                      {},
                      1.0f,
                      0.0f,
                      0},
        LikePlainCase{"OddDestinationUnderEvenAlignment",
                      kRgb,
                      8,
                      8,
                      kNv12,
                      {2, 1, 9, 7},
                      Code(U8),
                      2,
                      0,
                      0,
                      {},
                      1.0f,
                      0.0f,
                      -1},
        LikePlainCase{"FailedNormalisationIsReturned",
                      kNv12,
                      8,
                      8,
                      kNv12,
                      {2, 1, 12, 8},
                      Code(U8),
                      2,
                      0,
                      0,
                      {},
                      2.0f,
                      0.0f,
                      -2}),
    [](const ::testing::TestParamInfo<LikePlainCase>& info) {
      // GoogleTest accepts only letters and digits here and requires unique names, which restricts
      // what a row may be called.
      return std::string(info.param.name);
    });

TEST_F(CnnPreProcArm, RefusalsLeaveTheDestinationAndControl) {
  void* src = Solid(8, 8, kRgb, {0x40});
  Tensor f16 = Make({1, 1, 8, 8}, Code(F16, 3));
  // Reused by all four requests, so the src_alignment check at the end covers each of them. The
  // fields changed along the way stay set for the later ones.
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kRgb);
  EXPECT_EQ(RunArm({src}, f16.matrix, PreParam(CNN_PREPROCESS_DEST_FLOAT16), &c), -1);
  EXPECT_TRUE(Untouched(f16));

  Tensor u8 = Make({1, 1, 8, 8}, Code(U8, 3));
  qvivs_image_ext_param_t csc = Csc(1, 0, 0);
  // A non-zero reserved field alone is enough for the refusal; the rest of the record is ordinary.
  csc.reserved[0] = 1;
  CNNPreProcessParam p = PreParam(2);
  p.csc_param = &csc;
  EXPECT_EQ(RunArm({src}, u8.matrix, p, &c), -1);
  EXPECT_TRUE(Untouched(u8));

  Tensor five = Make({1, 1, 1, 8, 8}, Code(U8, 3));
  // With dst_matrix_num set, the destination argument is an array of matrix pointers and no longer
  // a matrix. A five-dimensional tensor is refused in that form, though the table above accepts
  // one passed directly.
  std::vector<void*> list = {five.matrix};
  c.dst_matrix_num = 1;
  EXPECT_EQ(RunArm({src}, list.data(), PreParam(2), &c), -1);
  EXPECT_TRUE(Untouched(five));
  // The same refusal once the float output's working tensors exist: they
  // are released (the sanitizer builds' leak checks watch this).
  Tensor five_f32 = Make({1, 3, 1, 8, 8}, Code(F32));
  std::vector<void*> f32_list = {five_f32.matrix};
  c.dst_cs = kRgbp;
  EXPECT_EQ(RunArm({src}, f32_list.data(), PreParam(1), &c), -1);
  EXPECT_TRUE(Untouched(five_f32));
  EXPECT_EQ(c.src_alignment, -7);
}

// The plain unit redoes what the NEON unit declines: half precision.
TEST_F(CnnPreProcArm, DeclinedHalfPrecisionIsServedByThePlainUnit) {
  void* src = Solid(6, 4, kRgb, {200});
  Tensor got = Make({1, 1, 4, 6}, Code(F16, 3)), want = Make({1, 1, 4, 6}, Code(F16, 3));
  CNNPreProcessParam p = PreParam(CNN_PREPROCESS_DEST_FLOAT16);
  p.norm_mode = 1;
  // Makes the NEON unit the first choice for this operation, so the request really meets the
  // refusal before the plain unit serves it.
  PreferArm(algutils::Op::CnnPreProcess);
  std::vector<void*> images = {src};
  qvivs_alg_utils_cnnpre_param_tag c = Ctrl(kRgb), plain_ctrl = Ctrl(kRgb);
  // Goes through the public entry point because the switch to another unit happens there. RunArm
  // with the same element type just returns -1.
  ASSERT_EQ(QVIVS_ALG_Utils_CnnPreProcess(handle_, images.data(), nullptr, 1, got.matrix, &p, &c),
            0);
  ASSERT_EQ(RunPlain(images, want.matrix, p, &plain_ctrl), 0);
  EXPECT_TRUE(SameElements(got, want));
  // norm_mode 1 divides by 255. Half-precision values near 0.784 are about 0.0005 apart, so 1e-3
  // leaves room for rounding.
  EXPECT_NEAR(ValuesOf(got)[0], 200.0 / 255.0, 1e-3);
}

// Seeded requests of every layout pair and element type: the two kernels
// agree within two steps of a byte after normalisation (four for the NEON
// i420 into three planes).
TEST_F(CnnPreProcArm, SeededRequestsAgreeWithThePlainKernel) {
  // Each draw shifts those after it, so adding, removing or moving an rng() call changes what the
  // remaining rounds test.
  const unsigned seed = 77077u;
  std::mt19937 rng(seed);
  const int spaces[] = {kY, kRgb, kRgbp, kBgr, kBgrp, kNv12, kI420};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    const int src_cs = spaces[rng() % 7], dst_cs = spaces[rng() % 7];
    // Even sizes from 4 to 26, as 4:2:0 layouts need even sides. The range spans 16, so widths the
    // NEON conversions refuse and widths they take both occur.
    const int sw = 2 * (2 + int(rng() % 12)), sh = 2 * (2 + int(rng() % 12));
    const int dw = 2 * (2 + int(rng() % 12)), dh = 2 * (2 + int(rng() % 12));
    // Smooth pictures: ramps across and down.
    void* src = Picture(sw, sh, src_cs, [](int p, int y, int b) { return 30 * p + 4 * y + b; });
    const bool planar = dst_cs == kRgbp || dst_cs == kBgrp;
    const bool yuv = dst_cs == kNv12 || dst_cs == kI420;
    const bool packed = dst_cs == kRgb || dst_cs == kBgr;
    // 4:2:0 destinations are tested in bytes only. Otherwise 1, 2 and 3 select float, bytes and
    // integers with 12 fraction bits.
    const int type = yuv ? 2 : int(1 + rng() % 3);
    const int base = type == 1 ? F32 : type == 3 ? S32 : U8;
    // BT601 (0 reads as BT601): most NEON conversions know no other set.
    const qvivs_image_ext_param_t csc =
        Csc(int(rng() % 2), int(rng() % 3), uint32_t(rng()), int(rng() % 2));
    CNNPreProcessParam p = PreParam(type);
    if (rng() % 2) p.csc_param = &csc;
    p.fixed_scale = int(rng() % 2);
    p.norm_mode = 1;
    // One in Q12 is 4096, so a tolerance in byte steps must be scaled to match.
    const double unit = type == 3 ? 4096.0 : 1.0;
    // The NEON i420 into three planes rounds in 1/64: within 4.
    const double steps = src_cs == kI420 && planar ? 4.0 : 2.0;
    // Bytes compare in steps directly. The other types hold value / 255, so two steps become about
    // 0.0078 in float and 2 / 255 * 4096, about 32, in Q12.
    const double tolerance = base == U8 ? steps : steps / 255.0 * unit + 1e-6;
    const int ret = ExpectLikePlain({src}, {1, planar ? 3 : 1, yuv ? dh * 3 / 2 : dh, dw},
                                    Code(base, packed ? 3 : 1, type == 3 ? 12 : 0), p, Ctrl(dst_cs),
                                    nullptr, tolerance);
    // Random combinations may be refused or fail in normalisation, which is fine as long as both
    // kernels return the same code, and ExpectLikePlain has checked that already.
    EXPECT_TRUE(ret == 0 || ret == -1 || ret == -2) << ret;
  }
}

}  // namespace cnnpre_arm_test
