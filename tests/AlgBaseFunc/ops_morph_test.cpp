// Checks and dispatch of dilation, erosion, median filtering, labelling,
// contours and the minimum-area rectangle.
#include <cstring>
#include <vector>

#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_morph.h"

namespace ops_test {
namespace {

// Feeds the image operations valid requests that a table row then alters, and checks whether the
// call is refused with the right condition or reaches the captured kernel. For dilation, median
// filtering and labelling, a Valid function builds the request, the row's mutate function changes
// it, and a Call function turns it into the real arguments. Contours and the rectangle build their
// arguments inside the tests. The log and the captures are shared between rows and are emptied
// after the matrices are built and before the call. Further tests cover unchanged arguments,
// failing kernels, the log level and the layout of the parameter records.
class MorphTest : public OpsTest {};

// ---- Dilate / Erode ---------------------------------------------------

struct DilateRequest {
  void* handle;
  std::vector<void*> src;
  std::vector<void*> dst;
  // Independent of the vector sizes, so a row can claim 1025 items while the vectors hold one.
  uint32_t num;
  // Held by value: the call passes its address, and the dispatch test compares that same address
  // with what the kernel received.
  qvivs_alg_utils_dilate_erode_param_tag ctrl;
  bool null_src = false;
  bool null_dst = false;
  bool null_ctrl = false;
};

DilateRequest ValidDilate(OpsTest& t) {
  // Zeroing matters here: it clears the reserved words, which must be 0, and leaves binary_value
  // at 0, the setting that also admits 16U matrices.
  DilateRequest r{};
  r.handle = t.handle_;
  r.src = {t.Matrix({4, 6}, QVOP_MATRIX_8U)};
  r.dst = {t.Matrix({4, 6}, QVOP_MATRIX_8U)};
  r.num = 1;
  r.ctrl.kernel_x = 3;
  r.ctrl.kernel_y = 3;
  // An anchor of -1 asks for the centre, which requires an odd kernel size. The 3 x 3 kernel
  // satisfies that.
  r.ctrl.point_x = -1;
  r.ctrl.point_y = -1;
  return r;
}

// Takes the request by reference so that the addresses passed on belong to the caller's object and
// can be compared after the call.
int CallDilate(DilateRequest& r, bool dilate) {
  const void* src = r.null_src ? nullptr : r.src.data();
  void* dst = r.null_dst ? nullptr : r.dst.data();
  const auto* ctrl = r.null_ctrl ? nullptr : &r.ctrl;
  return dilate ? QVIVS_ALG_Utils_Dilate(r.handle, src, r.num, dst, ctrl)
                : QVIVS_ALG_Utils_Erode(r.handle, src, r.num, dst, ctrl);
}

struct DilateCase {
  const char* name;
  // A plain function pointer, so the lambdas cannot capture anything. Whatever a row needs has to
  // come through the request or the fixture.
  void (*mutate)(DilateRequest&, OpsTest&);
  const char* refused;  // null: passes to the kernel
};

// The rows rely on checks running in a fixed order. Num1025 leaves a single entry in each vector,
// so the count must be refused before the items are read. Num1024 is the largest count that
// passes.
const DilateCase kDilateCases[] = {
    {"NullHandle", [](DilateRequest& r, OpsTest&) { r.handle = nullptr; }, "handle != NULL"},
    {"NullSrc", [](DilateRequest& r, OpsTest&) { r.null_src = true; }, "src != NULL"},
    {"NullDst", [](DilateRequest& r, OpsTest&) { r.null_dst = true; }, "dst != NULL"},
    {"NullCtrl", [](DilateRequest& r, OpsTest&) { r.null_ctrl = true; }, "ctrl != NULL"},
    {"NumZero", [](DilateRequest& r, OpsTest&) { r.num = 0; }, "num > 0 && num <= 1024"},
    {"Num1025", [](DilateRequest& r, OpsTest&) { r.num = 1025; }, "num > 0 && num <= 1024"},
    {"Reserved", [](DilateRequest& r, OpsTest&) { r.ctrl.reserved[4] = 1; },
     "ctrl->reserved[i] == 0"},
    {"Kernel16x3", [](DilateRequest& r, OpsTest&) { r.ctrl.kernel_x = 16; },
     "ctrl->point_x < ctrl->kernel_x && 0 < ctrl->kernel_x && ctrl->kernel_x < 16 && "
     "ctrl->point_x >= -1"},
    {"PointXMinus2", [](DilateRequest& r, OpsTest&) { r.ctrl.point_x = -2; },
     "ctrl->point_x < ctrl->kernel_x && 0 < ctrl->kernel_x && ctrl->kernel_x < 16 && "
     "ctrl->point_x >= -1"},
    {"PointYOutside",
     [](DilateRequest& r, OpsTest&) {
       // With a kernel height of 3 the anchor may be -1 to 2, so 3 is the first value outside. The
       // x anchor is given a valid explicit value.
       r.ctrl.point_x = 0;
       r.ctrl.point_y = 3;
     },
     "ctrl->point_y < ctrl->kernel_y && 0 < ctrl->kernel_y && ctrl->kernel_y < 16 && "
     "ctrl->point_y >= -1"},
    {"EvenWidthCentred",
     [](DilateRequest& r, OpsTest&) {
       // The x anchor is still -1, so a width of 4 has no centre and is refused even though the y
       // anchor is explicit.
       r.ctrl.kernel_x = 4;
       r.ctrl.point_y = 0;
     },
     "(ctrl->kernel_x & 1) == 1"},
    {"EvenHeightCentred",
     [](DilateRequest& r, OpsTest&) {
       // The same rule on the other axis: height 4 with the y anchor left at -1.
       r.ctrl.kernel_y = 4;
       r.ctrl.point_x = 0;
     },
     "(ctrl->kernel_y & 1) == 1"},
    {"Binary256", [](DilateRequest& r, OpsTest&) { r.ctrl.binary_value = 256; },
     "ctrl->binary_value >= 0 && ctrl->binary_value <= 255"},
    {"BinaryNegative", [](DilateRequest& r, OpsTest&) { r.ctrl.binary_value = -1; },
     "ctrl->binary_value >= 0 && ctrl->binary_value <= 255"},
    {"InvalidSrc", [](DilateRequest& r, OpsTest&) { r.src[0] = not_a_handle; },
     "QVOP_Matrix_Is_Valid(src[i])"},
    {"InvalidDst", [](DilateRequest& r, OpsTest&) { r.dst[0] = not_a_handle; },
     "QVOP_Matrix_Is_Valid(dst[i])"},
    {"Src3D",
     [](DilateRequest& r, OpsTest& t) {
       // Same 24 pixels with a leading dimension of 1; the number of dimensions must be exactly 2.
       r.src[0] = t.Matrix({1, 4, 6}, QVOP_MATRIX_8U);
     },
     "QVOP_Matrix_Ndims(src[i]) == 2"},
    {"Dst3D",
     [](DilateRequest& r, OpsTest& t) {
       r.dst[0] = t.Matrix({1, 4, 6}, QVOP_MATRIX_8U);
     },
     "QVOP_Matrix_Ndims(dst[i]) == 2"},
    {"RowsDiffer",
     [](DilateRequest& r, OpsTest& t) {
       r.dst[0] = t.Matrix({5, 6}, QVOP_MATRIX_8U);
     },
     "QVOP_Matrix_Rows(src[i]) == QVOP_Matrix_Rows(dst[i])"},
    {"ColsDiffer",
     [](DilateRequest& r, OpsTest& t) {
       r.dst[0] = t.Matrix({4, 7}, QVOP_MATRIX_8U);
     },
     "QVOP_Matrix_Cols(src[i]) == QVOP_Matrix_Cols(dst[i])"},
    {"TypesDiffer",
     [](DilateRequest& r, OpsTest& t) {
       r.dst[0] = t.Matrix({4, 6}, QVOP_MATRIX_16U);
     },
     "src_type == dst_type"},
    {"ThreeChannels",
     [](DilateRequest& r, OpsTest& t) {
       // Both sides change together, otherwise the row would fail on "src_type == dst_type" and
       // never show the channel check.
       r.src[0] = t.Matrix({4, 6}, QVOP_MATRIX_8UC3);
       r.dst[0] = t.Matrix({4, 6}, QVOP_MATRIX_8UC3);
     },
     "QVOP_MATRIX_TYPE_CHANNEL(src_type) == 1"},
    {"BinaryOn16U",
     [](DilateRequest& r, OpsTest& t) {
       // A non-zero binary_value restricts the type to 8U. The same pair of 16U matrices passes in
       // GreyOn16U, where the value stays 0.
       r.ctrl.binary_value = 1;
       r.src[0] = t.Matrix({4, 6}, QVOP_MATRIX_16U);
       r.dst[0] = t.Matrix({4, 6}, QVOP_MATRIX_16U);
     },
     "src_type == QVOP_MATRIX_8U"},
    {"SecondItemInvalid",
     [](DilateRequest& r, OpsTest& t) {
       // The first pair stays valid, so the refusal shows that the loop checks items beyond the
       // first. The text names src[i], not the actual index.
       r.src.push_back(not_a_handle);
       r.dst.push_back(t.Matrix({4, 6}, QVOP_MATRIX_8U));
       r.num = 2;
     },
     "QVOP_Matrix_Is_Valid(src[i])"},
    {"SrcPartlyActive",
     [](DilateRequest& r, OpsTest& t) {
       // Type and shape still match the destination, so the partly active region is what gets this
       // refused.
       r.src[0] = t.PartialMatrix({4, 6}, QVOP_MATRIX_8U, 1, 1, 5);
     },
     "Matrix_Has_Active((qvop_matrix_t *)src, num) == false"},
    {"DstPartlyActive",
     [](DilateRequest& r, OpsTest& t) {
       r.dst[0] = t.PartialMatrix({4, 6}, QVOP_MATRIX_8U, 0, 0, 3);
     },
     "Matrix_Has_Active((qvop_matrix_t *)dst, num) == false"},
    // Rules that let a request through.
    {"Kernel15x3Centred", [](DilateRequest& r, OpsTest&) { r.ctrl.kernel_x = 15; }, nullptr},
    {"EvenKernelWithAnchor",
     [](DilateRequest& r, OpsTest&) {
       // An even width is accepted once both anchors are explicit, in contrast to
       // EvenWidthCentred.
       r.ctrl.kernel_x = 4;
       r.ctrl.point_x = 1;
       r.ctrl.point_y = 1;
     },
     nullptr},
    {"GreyOn16U",
     [](DilateRequest& r, OpsTest& t) {
       r.src[0] = t.Matrix({4, 6}, QVOP_MATRIX_16U);
       r.dst[0] = t.Matrix({4, 6}, QVOP_MATRIX_16U);
     },
     nullptr},
    {"Binary255", [](DilateRequest& r, OpsTest&) { r.ctrl.binary_value = 255; }, nullptr},
    {"Num1024",
     [](DilateRequest& r, OpsTest&) {
       r.src.assign(1024, r.src[0]);
       r.dst.assign(1024, r.dst[0]);
       r.num = 1024;
     },
     nullptr},
};

TEST_F(MorphTest, DilateAndErodeRules) {
  // Both operations go through one set of checks that logs as "dilate_erode" and one captured
  // kernel, so the same table must hold for each.
  for (bool dilate : {true, false}) {
    for (const DilateCase& c : kDilateCases) {
      SCOPED_TRACE(std::string(dilate ? "Dilate/" : "Erode/") + c.name);
      // Built anew for each row, because a mutation may replace matrices or resize the vectors.
      DilateRequest r = ValidDilate(*this);
      c.mutate(r, *this);
      // Comes after the mutation, so lines logged while matrices are built do not count against
      // the row.
      ClearLog();
      Capture<Op::DilateErode>::calls.clear();
      const int result = CallDilate(r, dilate);
      if (c.refused != nullptr) {
        EXPECT_EQ(result, -2);
        ExpectRefused("dilate_erode", c.refused);
        EXPECT_TRUE(Calls<Op::DilateErode>().empty());
      } else {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(Lines().empty());
        EXPECT_EQ(Calls<Op::DilateErode>().size(), 1u);
      }
    }
  }
}

TEST_F(MorphTest, DilateAndErodePassTheirFlagAndArgumentsUnchanged) {
  // One request serves both calls, so the captured tuples may differ in nothing but the flag.
  DilateRequest r = ValidDilate(*this);
  ASSERT_EQ(CallDilate(r, true), 0);
  ASSERT_EQ(CallDilate(r, false), 0);
  const auto& calls = Calls<Op::DilateErode>();
  ASSERT_EQ(calls.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(std::get<0>(calls[k]), static_cast<const void*>(r.src.data()));
    EXPECT_EQ(std::get<1>(calls[k]), 1u);
    EXPECT_EQ(std::get<2>(calls[k]), static_cast<void*>(r.dst.data()));
    EXPECT_EQ(std::get<3>(calls[k]), &r.ctrl);
    // The fifth argument tells the shared kernel what to do: 1 for the dilation made first, 0 for
    // the erosion made second.
    EXPECT_EQ(std::get<4>(calls[k]), k == 0 ? 1 : 0);
  }
}

TEST_F(MorphTest, FailedDispatchIsPassedOut) {
  // The kernel's own code does not come through: -5 becomes -1 here, whereas MedianBlur hands back
  // its kernel's negative value as it is.
  SetResult<Op::DilateErode>(-5);
  DilateRequest r = ValidDilate(*this);
  EXPECT_EQ(CallDilate(r, true), -1);  // every unit refused
}

TEST_F(MorphTest, NoLogLineBelowErrorLevel) {
  // Refusals are logged as errors, so a threshold of fatal silences them. The return value must
  // stay -2 all the same.
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_FATAL);
  DilateRequest r = ValidDilate(*this);
  r.handle = nullptr;
  EXPECT_EQ(CallDilate(r, true), -2);
  EXPECT_TRUE(Lines().empty());
}

// ---- MedianBlur -------------------------------------------------------

struct MedianRequest {
  void* handle;
  std::vector<void*> src;
  std::vector<void*> dst;
  uint32_t num;
  qvivs_alg_utils_medianblur_param_tag ctrl;
  // Owns the bytes that ctrl.templates points to during the call, so the request has to outlive
  // it.
  std::vector<uint8_t> templates;  // used when not empty
  bool null_ctrl = false;
};

MedianRequest ValidMedian(OpsTest& t) {
  MedianRequest r{};
  r.handle = t.handle_;
  r.src = {t.Matrix({5, 5}, QVOP_MATRIX_8U)};
  r.dst = {t.Matrix({5, 5}, QVOP_MATRIX_8U)};
  r.num = 1;
  // COPY is the one border mode that reaches the kernel; modes 0, 1 and 3 pass the range check and
  // are refused at the end.
  r.ctrl.mode = QVIVS_ALG_UTILS_BLUR_BORDER_MODE_COPY;
  r.ctrl.kernel_x = 3;
  r.ctrl.kernel_y = 3;
  r.ctrl.point_x = -1;
  r.ctrl.point_y = -1;
  return r;
}

int CallMedian(MedianRequest& r) {
  // Set at the last moment because a row may have reallocated the vector. An empty vector means no
  // template, and a pointer that a row stored in ctrl directly would be overwritten.
  r.ctrl.templates = r.templates.empty() ? nullptr : r.templates.data();
  return QVIVS_ALG_Utils_MedianBlur(r.handle, r.src.data(), r.num, r.dst.data(),
                                    r.null_ctrl ? nullptr : &r.ctrl);
}

// A kernel_x x kernel_y template with `selected` non-zero bytes.
void SetTemplate(MedianRequest& r, int kx, int ky, int selected) {
  r.ctrl.kernel_x = kx;
  r.ctrl.kernel_y = ky;
  // The caller must keep selected within kx * ky, since the loop below writes that many bytes
  // without a bound check.
  r.templates.assign(static_cast<size_t>(kx) * ky, 0);
  // Values run 1, 2, 3 and so on, so counting non-zero bytes differs from adding them. Two
  // selected bytes sum to 3, which is odd, but the count of 2 is even and must be refused.
  for (int k = 0; k < selected; ++k) r.templates[k] = static_cast<uint8_t>(k + 1);
}

struct MedianCase {
  const char* name;
  void (*mutate)(MedianRequest&, OpsTest&);
  int result;
  // Null has two meanings, told apart by result: with 0 no message is expected, with -2 the border
  // mode text is.
  const char* message;  // the failed check (null: none, or the mode refusal for -2)
  bool noted = false;   // the type notice comes first
};

const std::string kModeCopyText = "mode must be ALG_UTILS_BLUR_BORDER_MODE_COPY\n";
const std::string kTypeNotice = "input/output data type must be u8/f32\n";

// The anchor rules are looser than for dilation: a value below -1 is accepted. KernelXAboveBound
// uses 257 because it is odd, so the odd-size rule cannot be what refuses it.
const MedianCase kMedianCases[] = {
    {"NullHandle", [](MedianRequest& r, OpsTest&) { r.handle = nullptr; }, -2, "handle != NULL"},
    {"NullCtrl", [](MedianRequest& r, OpsTest&) { r.null_ctrl = true; }, -2, "ctrl != NULL"},
    {"NumZero", [](MedianRequest& r, OpsTest&) { r.num = 0; }, -2, "num > 0 && num <= 1024"},
    {"Reserved", [](MedianRequest& r, OpsTest&) { r.ctrl.reserved[0] = 7; }, -2,
     "ctrl->reserved[i] == 0"},
    {"AnchorXOutside", [](MedianRequest& r, OpsTest&) { r.ctrl.point_x = 3; }, -2,
     "ctrl->point_x < ctrl->kernel_x && 0 < ctrl->kernel_x"},
    {"KernelYZero", [](MedianRequest& r, OpsTest&) { r.ctrl.kernel_y = 0; }, -2,
     "ctrl->point_y < ctrl->kernel_y && 0 < ctrl->kernel_y"},
    {"KernelXAboveBound", [](MedianRequest& r, OpsTest&) { r.ctrl.kernel_x = 257; }, -2,
     "ctrl->kernel_x <= QVIVS_ALG_UTILS_MEDIANBLUR_MAX_KERNEL"},
    {"HugeKernelWithTemplate",
     [](MedianRequest& r, OpsTest&) {
       // The template pointer holds one byte: the sizes must be refused
       // before any of the 65536 x 65536 bytes is read.
       r.templates.assign(1, 1);
       // The product is 2 to the power 32, which wraps to 0 in 32 bits. Limiting each side before
       // multiplying is what keeps such a size from slipping through.
       r.ctrl.kernel_x = 65536;
       r.ctrl.kernel_y = 65536;
       r.ctrl.point_x = 0;
       r.ctrl.point_y = 0;
     },
     -2, "ctrl->kernel_x <= QVIVS_ALG_UTILS_MEDIANBLUR_MAX_KERNEL"},
    {"KernelYAboveBound",
     [](MedianRequest& r, OpsTest&) {
       r.templates.assign(1, 1);
       // The width of 1 passes its own bound so that the height is the one refused. 256 is just
       // past the limit, as Kernel255 shows by passing.
       r.ctrl.kernel_x = 1;
       r.ctrl.kernel_y = 256;
       r.ctrl.point_x = 0;
       r.ctrl.point_y = 0;
     },
     -2, "ctrl->kernel_y <= QVIVS_ALG_UTILS_MEDIANBLUR_MAX_KERNEL"},
    {"FarAnchorsNeedOddWidth",
     [](MedianRequest& r, OpsTest&) {
       // Both anchors at -5 are let through the anchor check and then treated like centred ones,
       // so the even width of 4 is refused.
       r.ctrl.point_x = -5;
       r.ctrl.point_y = -5;
       r.ctrl.kernel_x = 4;
     },
     -2, "(ctrl->kernel_x & 1) == 1"},
    {"NoTemplateNeedsOddHeight",
     [](MedianRequest& r, OpsTest&) {
       // Explicit anchors alone do not permit an even size here; without a template the height
       // must still be odd.
       r.ctrl.point_x = 0;
       r.ctrl.point_y = 0;
       r.ctrl.kernel_y = 4;
     },
     -2, "(ctrl->kernel_y & 1) == 1"},
    {"TemplateOfFour",
     [](MedianRequest& r, OpsTest&) {
       // All sizes and anchors are acceptable with a template present, but 4 of its 16 bytes are
       // set and the number of selected pixels must be odd.
       SetTemplate(r, 4, 4, 4);
       r.ctrl.point_x = 0;
       r.ctrl.point_y = 0;
     },
     -2, "(templates_num & 1) == 1"},
    {"CentredTemplateCountsToo", [](MedianRequest& r, OpsTest&) { SetTemplate(r, 3, 3, 2); }, -2,
     "(templates_num & 1) == 1"},
    {"Mode4", [](MedianRequest& r, OpsTest&) { r.ctrl.mode = 4; }, -2,
     "ctrl->mode >= 0 && ctrl->mode <= QVIVS_ALG_UTILS_BLUR_BORDER_MODE_SRC_BORDER"},
    {"ModeNegative", [](MedianRequest& r, OpsTest&) { r.ctrl.mode = -1; }, -2,
     "ctrl->mode >= 0 && ctrl->mode <= QVIVS_ALG_UTILS_BLUR_BORDER_MODE_SRC_BORDER"},
    {"InvalidDst", [](MedianRequest& r, OpsTest&) { r.dst[0] = not_a_handle; }, -2,
     "QVOP_Matrix_Is_Valid(dst[i])"},
    {"TypesDiffer",
     [](MedianRequest& r, OpsTest& t) {
       r.dst[0] = t.Matrix({5, 5}, QVOP_MATRIX_32F);
     },
     -2, "src_type == dst_type"},
    {"TwoChannels",
     [](MedianRequest& r, OpsTest& t) {
       // Two messages are expected: the type notice comes first and does not stop the checks, then
       // the channel condition refuses the call.
       r.src[0] = t.Matrix({5, 5}, QVOP_MATRIX_8UC2);
       r.dst[0] = t.Matrix({5, 5}, QVOP_MATRIX_8UC2);
     },
     -2, "QVOP_MATRIX_TYPE_CHANNEL(src_type) == 1", true},
    // Mode 0, 1 and 3 pass every check and are refused last.
    {"Mode0", [](MedianRequest& r, OpsTest&) { r.ctrl.mode = 0; }, -2, nullptr},
    {"Mode1", [](MedianRequest& r, OpsTest&) { r.ctrl.mode = 1; }, -2, nullptr},
    {"Mode3", [](MedianRequest& r, OpsTest&) { r.ctrl.mode = 3; }, -2, nullptr},
    {"TemplateOfThree",
     [](MedianRequest& r, OpsTest&) {
       // Template and explicit anchors together allow the even 4 x 4 kernel, and 3 selected bytes
       // are an odd count.
       SetTemplate(r, 4, 4, 3);
       r.ctrl.point_x = 0;
       r.ctrl.point_y = 0;
     },
     0, nullptr},
    {"FarAnchorsOddKernel",
     [](MedianRequest& r, OpsTest&) {
       // Unlike FarAnchorsNeedOddWidth, this keeps the 3 x 3 kernel, so the far anchors do no
       // harm.
       r.ctrl.point_x = -5;
       r.ctrl.point_y = -5;
     },
     0, nullptr},
    {"Kernel255",
     [](MedianRequest& r, OpsTest&) {
       r.ctrl.kernel_x = 255;
       r.ctrl.kernel_y = 255;
     },
     0, nullptr},
    {"Float",
     [](MedianRequest& r, OpsTest& t) {
       r.src[0] = t.Matrix({5, 5}, QVOP_MATRIX_32F);
       r.dst[0] = t.Matrix({5, 5}, QVOP_MATRIX_32F);
     },
     0, nullptr},
    // Whole matrices are not required here.
    {"PartlyActive",
     [](MedianRequest& r, OpsTest& t) {
       // Dilation refuses a partly active source; this operation must accept one.
       r.src[0] = t.PartialMatrix({5, 5}, QVOP_MATRIX_8U, 0, 1, 3);
     },
     0, nullptr},
};

TEST_F(MorphTest, MedianBlurRules) {
  for (const MedianCase& c : kMedianCases) {
    SCOPED_TRACE(c.name);
    MedianRequest r = ValidMedian(*this);
    c.mutate(r, *this);
    ClearLog();
    Capture<Op::MedianBlur>::calls.clear();
    EXPECT_EQ(CallMedian(r), c.result);
    EXPECT_EQ(Calls<Op::MedianBlur>().size(), c.result == 0 ? 1u : 0u);
    // A type other than u8 / f32 is noted before the refusal.
    std::vector<std::string> expected;
    // The expected list is put together in logging order: notice, then refusal. TwoChannels gives
    // two entries, Mode0 gives the mode text alone, and Float gives an empty list.
    if (c.noted) expected.push_back(kTypeNotice);
    if (c.message != nullptr)
      expected.push_back(CheckText(c.message));
    else if (c.result == -2)
      expected.push_back(kModeCopyText);
    std::vector<std::string> messages;
    for (const auto& line : Lines()) {
      EXPECT_EQ(line.function, "QVIVS_ALG_Utils_MedianBlur");
      messages.push_back(line.message);
    }
    EXPECT_EQ(messages, expected);
  }
}

TEST_F(MorphTest, MedianBlurOtherTypesAreNotedAndStillRun) {
  MedianRequest r = ValidMedian(*this);
  // Both matrices get the same single-channel type, so the unusual type is the one thing to remark
  // on.
  r.src[0] = Matrix({5, 5}, QVOP_MATRIX_16S);
  r.dst[0] = Matrix({5, 5}, QVOP_MATRIX_16S);
  ClearLog();
  EXPECT_EQ(CallMedian(r), 0);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The notice has level Error although the call returns 0 and runs the kernel, so an error line
  // in the log does not by itself mean a refusal.
  EXPECT_EQ(lines[0].level, "Error");
  EXPECT_EQ(lines[0].function, "QVIVS_ALG_Utils_MedianBlur");
  EXPECT_EQ(lines[0].message, kTypeNotice);
  ASSERT_EQ(Calls<Op::MedianBlur>().size(), 1u);
  EXPECT_EQ(std::get<3>(Calls<Op::MedianBlur>()[0]), &r.ctrl);
}

TEST_F(MorphTest, MedianBlurPassesTheKernelsNegativeResult) {
  SetResult<Op::MedianBlur>(-7);  // a single-unit operation
  MedianRequest r = ValidMedian(*this);
  EXPECT_EQ(CallMedian(r), -7);
}

// ---- CCL --------------------------------------------------------------

struct CclRequest {
  void* handle;
  std::vector<void*> src;
  std::vector<void*> labels;
  // These are buffer handles, not matrices, and are validated by a different function.
  std::vector<void*> stats;
  uint32_t num;
  int32_t connectivity;
  int32_t min_area;
  int32_t max_area;
};

CclRequest ValidCcl(OpsTest& t) {
  CclRequest r{};
  r.handle = t.handle_;
  r.src = {t.Matrix({8, 10}, QVOP_MATRIX_8U)};
  r.labels = {t.Matrix({8, 10}, QVOP_MATRIX_8U)};
  // Label records take 32 bytes, so 8160 bytes hold exactly 255 of them, the most that 8U labels
  // allow.
  r.stats = {t.Buffer(8160)};
  r.num = 1;
  r.connectivity = 8;
  r.min_area = 1;
  // The upper limit equals the pixel count, 8 x 10 = 80, so one more is already refused.
  r.max_area = 80;
  return r;
}

int CallCcl(CclRequest& r) {
  return QVIVS_ALG_Utils_CCL(r.handle, r.src.data(), r.num, r.connectivity, r.min_area, r.max_area,
                             r.labels.data(), r.stats.data());
}

struct CclCase {
  const char* name;
  void (*mutate)(CclRequest&, OpsTest&);
  const char* refused;
};

// Record limits depend on the label type. Labels8UOver255 passes 8192 bytes, which is 256 whole
// records and one too many for 8U. StatsNotWholeRecords passes 8170, which leaves 10 bytes over
// after 255 records.
const CclCase kCclCases[] = {
    {"NullHandle", [](CclRequest& r, OpsTest&) { r.handle = nullptr; }, "handle != NULL"},
    {"Num1025", [](CclRequest& r, OpsTest&) { r.num = 1025; }, "num > 0 && num <= 1024"},
    {"MinAboveMax",
     [](CclRequest& r, OpsTest&) {
       r.min_area = 5;
       r.max_area = 4;
     },
     "max_area >= min_area && min_area >= 0"},
    {"NegativeMin", [](CclRequest& r, OpsTest&) { r.min_area = -1; },
     "max_area >= min_area && min_area >= 0"},
    {"Connectivity6", [](CclRequest& r, OpsTest&) { r.connectivity = 6; },
     "connectivity == 4 || connectivity == 8"},
    {"InvalidLabels", [](CclRequest& r, OpsTest&) { r.labels[0] = not_a_handle; },
     "QVOP_Matrix_Is_Valid(labels[i])"},
    {"InvalidStats", [](CclRequest& r, OpsTest&) { r.stats[0] = not_a_handle; },
     "QVOP_Buffer_Is_Valid(stats[i])"},
    {"MaxAreaAbovePixels", [](CclRequest& r, OpsTest&) { r.max_area = 81; },
     "max_area <= (QVOP_Matrix_Rows(src[i]) * QVOP_Matrix_Cols(src[i]))"},
    {"Src16U",
     [](CclRequest& r, OpsTest& t) {
       r.src[0] = t.Matrix({8, 10}, QVOP_MATRIX_16U);
     },
     "src_type == QVOP_MATRIX_8U"},
    {"Labels32F",
     [](CclRequest& r, OpsTest& t) {
       r.labels[0] = t.Matrix({8, 10}, QVOP_MATRIX_32F);
     },
     "labels_type == QVOP_MATRIX_32S || labels_type == QVOP_MATRIX_16U || labels_type == "
     "QVOP_MATRIX_8U"},
    {"StatsNotWholeRecords", [](CclRequest& r, OpsTest& t) { r.stats[0] = t.Buffer(8170); },
     "buffer_size % sizeof(qvivs_alg_utils_CCL_output_label_info_t) == 0"},
    {"LabelsWiderThanSource",
     [](CclRequest& r, OpsTest& t) {
       // The width of labels is judged by step over element size, 11 bytes / 1 = 11, and may not
       // exceed the 10 source columns.
       r.labels[0] = t.Matrix({8, 11}, QVOP_MATRIX_8U);
     },
     "((QVOP_Matrix_Step(labels[i]) / QVOP_Matrix_ElementSize(labels[i])) <= "
     "QVOP_Matrix_Cols(src[i])) && (QVOP_Matrix_Step(labels[i]) > 0)"},
    {"Labels8UOver255", [](CclRequest& r, OpsTest& t) { r.stats[0] = t.Buffer(8192); },
     "buffer_size <= 255 * sizeof(qvivs_alg_utils_CCL_output_label_info_t)"},
    {"Labels16UOver65535",
     [](CclRequest& r, OpsTest& t) {
       r.labels[0] = t.Matrix({8, 10}, QVOP_MATRIX_16U);
       // 2097152 / 32 = 65536 records, one more than 16U labels may have.
       r.stats[0] = t.Buffer(2097152);
     },
     "buffer_size <= 65535 * sizeof(qvivs_alg_utils_CCL_output_label_info_t)"},
    {"SrcPartlyActive",
     [](CclRequest& r, OpsTest& t) {
       r.src[0] = t.PartialMatrix({8, 10}, QVOP_MATRIX_8U, 0, 2, 6);
     },
     "Matrix_Has_Active((qvop_matrix_t *)src, num) == false"},
    {"Labels16UAtLimit",
     [](CclRequest& r, OpsTest& t) {
       r.labels[0] = t.Matrix({8, 10}, QVOP_MATRIX_16U);
       // 2097120 / 32 = 65535 records, exactly at the limit and therefore accepted.
       r.stats[0] = t.Buffer(2097120);
     },
     nullptr},
    {"Labels32SAnySize",
     [](CclRequest& r, OpsTest& t) {
       r.labels[0] = t.Matrix({8, 10}, QVOP_MATRIX_32S);
       // 262144 records, far above the 16U limit; with 32S labels no such limit applies.
       r.stats[0] = t.Buffer(4 * 2097152);
     },
     nullptr},
    {"Connectivity4", [](CclRequest& r, OpsTest&) { r.connectivity = 4; }, nullptr},
    // Labels are neither compared in shape nor required whole.
    {"LabelsPartlyActive",
     [](CclRequest& r, OpsTest& t) {
       r.labels[0] = t.PartialMatrix({8, 10}, QVOP_MATRIX_8U, 0, 1, 2);
     },
     nullptr},
};

TEST_F(MorphTest, CclRules) {
  for (const CclCase& c : kCclCases) {
    SCOPED_TRACE(c.name);
    CclRequest r = ValidCcl(*this);
    c.mutate(r, *this);
    ClearLog();
    Capture<Op::CCL>::calls.clear();
    const int result = CallCcl(r);
    if (c.refused != nullptr) {
      EXPECT_EQ(result, -2);
      ExpectRefused("QVIVS_ALG_Utils_CCL", c.refused);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(Lines().empty());
    }
    EXPECT_EQ(Calls<Op::CCL>().size(), c.refused == nullptr ? 1u : 0u);
  }
}

TEST_F(MorphTest, CclPassesItsArgumentsUnchanged) {
  CclRequest r = ValidCcl(*this);
  // The three numbers differ from the defaults and from each other, so swapped or ignored
  // arguments cannot go unnoticed.
  r.connectivity = 4;
  r.min_area = 3;
  r.max_area = 40;
  ASSERT_EQ(CallCcl(r), 0);
  ASSERT_EQ(Calls<Op::CCL>().size(), 1u);
  const auto& call = Calls<Op::CCL>()[0];
  EXPECT_EQ(std::get<0>(call), r.src.data());
  EXPECT_EQ(std::get<1>(call), 1u);
  EXPECT_EQ(std::get<2>(call), 4);
  EXPECT_EQ(std::get<3>(call), 3);
  EXPECT_EQ(std::get<4>(call), 40);
  EXPECT_EQ(std::get<5>(call), r.labels.data());
  EXPECT_EQ(std::get<6>(call), r.stats.data());
}

// ---- FindContours and MinAreaRect --------------------------------------

struct ContourCase {
  const char* name;
  int32_t mode;
  int32_t method;
  // Goes into reserved[2], a word in the middle of the array, so a check that looked at the first
  // word alone would miss it.
  int32_t reserved2;
  // Chooses between an 8UC1 source and a 16U one, which must be refused.
  bool u8_source;
  const char* refused;
};

// The last two rows sit on the corners of the accepted ranges: mode runs from 0 to 3 with its
// upper bound excluded, method from 1 to 4 with both ends included.
const ContourCase kContourCases[] = {
    {"Mode4", 4, 1, 0, true,
     "param->mode >= QVIVS_ALG_UTILS_CONTOUR_RETR_EXTERNAL && param->mode < "
     "QVIVS_ALG_UTILS_CONTOUR_RETR_FLOODFILL"},
    {"ModeNegative", -1, 1, 0, true,
     "param->mode >= QVIVS_ALG_UTILS_CONTOUR_RETR_EXTERNAL && param->mode < "
     "QVIVS_ALG_UTILS_CONTOUR_RETR_FLOODFILL"},
    {"Method0", 0, 0, 0, true,
     "param->method >= QVIVS_ALG_UTILS_CONTOUR_APPROX_NONE && param->method <= "
     "QVIVS_ALG_UTILS_CONTOUR_APPROX_TC89_KCOS"},
    {"Method5", 0, 5, 0, true,
     "param->method >= QVIVS_ALG_UTILS_CONTOUR_APPROX_NONE && param->method <= "
     "QVIVS_ALG_UTILS_CONTOUR_APPROX_TC89_KCOS"},
    {"Reserved", 0, 1, 1, true, "param->reserved[i] == 0"},
    {"Not8U", 0, 1, 0, false, "QVOP_Matrix_Type(src) == QVOP_MATRIX_8UC1"},
    {"TreeWithKcos", 3, 4, 0, true, nullptr},
    {"ExternalWithNone", 0, 1, 0, true, nullptr},
};

TEST_F(MorphTest, FindContoursRules) {
  void* buf = Buffer(4096);
  qvivs_alg_utils_find_contours_result_tag result{};
  for (const ContourCase& c : kContourCases) {
    SCOPED_TRACE(c.name);
    void* src = Matrix({6, 6}, c.u8_source ? QVOP_MATRIX_8UC1 : QVOP_MATRIX_16U);
    // Zeroed for each row, so that reserved words other than the one set below stay 0.
    qvivs_alg_utils_find_contours_param_tag param{};
    param.mode = c.mode;
    param.method = c.method;
    param.reserved[2] = c.reserved2;
    ClearLog();
    Capture<Op::FindContours>::calls.clear();
    const int ret = QVIVS_ALG_Utils_FindContours(handle_, src, buf, &param, &result);
    if (c.refused != nullptr) {
      EXPECT_EQ(ret, -2);
      ExpectRefused("QVIVS_ALG_Utils_FindContours", c.refused);
      EXPECT_TRUE(Calls<Op::FindContours>().empty());
    } else {
      EXPECT_EQ(ret, 0);
      // ASSERT is needed before calls[0] is read; on a wrong count it ends the whole test, not
      // just this row.
      ASSERT_EQ(Calls<Op::FindContours>().size(), 1u);
      EXPECT_EQ(Calls<Op::FindContours>()[0], std::make_tuple(src, buf, &param, &result));
    }
  }
}

TEST_F(MorphTest, FindContoursRequiredArgumentsInOrder) {
  void* src = Matrix({6, 6}, QVOP_MATRIX_8UC1);
  void* buf = Buffer(64);
  qvivs_alg_utils_find_contours_param_tag param{};
  // A zeroed method would be refused, as Method0 shows. Mode can stay at 0, which is valid.
  param.method = 1;
  qvivs_alg_utils_find_contours_result_tag result{};
  struct Row {
    void* handle;
    void* src;
    void* buf;
    // Flags instead of pointers: the loop passes the address of the shared object or null.
    bool param;
    bool result;
    const char* text;
  } rows[] = {
      {nullptr, src, buf, true, true, "handle != NULL"},
      {handle_, nullptr, buf, true, true, "src != NULL"},
      {handle_, src, nullptr, true, true, "buf != NULL"},
      {handle_, src, buf, false, true, "param != NULL"},
      {handle_, src, buf, true, false, "result != NULL"},
      {handle_, not_a_handle, buf, true, true, "QVOP_Matrix_Is_Valid(src)"},
      {handle_, src, not_a_handle, true, true, "QVOP_Buffer_Is_Valid(buf)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ClearLog();
    EXPECT_EQ(
        QVIVS_ALG_Utils_FindContours(row.handle, row.src, row.buf, row.param ? &param : nullptr,
                                     row.result ? &result : nullptr),
        -2);
    ExpectRefused("QVIVS_ALG_Utils_FindContours", row.text);
  }
  // The capture is not emptied between rows, so this one check covers all of them.
  EXPECT_TRUE(Calls<Op::FindContours>().empty());
}

TEST_F(MorphTest, MinAreaRectRules) {
  qvivs_alg_utils_rotated_rect_tag rect{};
  // Five points, each one element with two 32-bit integer channels. The float version of the same
  // shape is refused in the last row.
  void* points = Matrix({1, 5}, QVOP_MATRIX_32SC2);
  struct Row {
    void* handle;
    void* src;
    bool rect;
    const char* text;
  } rows[] = {
      {nullptr, points, true, "handle != NULL"},
      {handle_, nullptr, true, "src != NULL"},
      {handle_, points, false, "rrect != NULL"},
      {handle_, not_a_handle, true, "QVOP_Matrix_Is_Valid(src)"},
      {handle_, Matrix({1, 5}, QVOP_MATRIX_32FC2), true,
       "QVOP_Matrix_Type(src) == QVOP_MATRIX_32SC2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ClearLog();
    EXPECT_EQ(QVIVS_ALG_Utils_MinAreaRect(row.handle, row.src, row.rect ? &rect : nullptr), -2);
    ExpectRefused("QVIVS_ALG_Utils_MinAreaRect", row.text);
  }
  // The emptiness check comes before the valid call, so the single capture expected afterwards
  // must come from that call.
  EXPECT_TRUE(Calls<Op::MinAreaRect>().empty());
  // Uses the same handle, points and rectangle as the refused rows, which shows that the altered
  // argument caused each refusal.
  EXPECT_EQ(QVIVS_ALG_Utils_MinAreaRect(handle_, points, &rect), 0);
  ASSERT_EQ(Calls<Op::MinAreaRect>().size(), 1u);
  EXPECT_EQ(Calls<Op::MinAreaRect>()[0], std::make_tuple(points, &rect));
}

TEST(MorphRecords, PointerFieldsKeepEightByteSlots) {
  // The leading pointer fills bytes 0 to 7 even where pointers are 4 bytes wide. Five 4-byte
  // fields follow from 8 to 28, and the reserved words take the last 20 bytes up to 48.
  EXPECT_EQ(sizeof(qvivs_alg_utils_dilate_erode_param_tag), 48u);
  EXPECT_EQ(offsetof(qvivs_alg_utils_dilate_erode_param_tag, kernel_x), 8u);
  EXPECT_EQ(offsetof(qvivs_alg_utils_dilate_erode_param_tag, reserved), 28u);
  EXPECT_EQ(sizeof(qvivs_alg_utils_medianblur_param_tag), 48u);
  EXPECT_EQ(offsetof(qvivs_alg_utils_medianblur_param_tag, mode), 8u);
  EXPECT_EQ(offsetof(qvivs_alg_utils_medianblur_param_tag, reserved), 28u);
  // The pointer is the slot's low word on a little-endian target.
  qvivs_alg_utils_medianblur_param_tag param{};
  const uint8_t byte = 1;
  param.templates = &byte;
  uint64_t slot = 0;
  // Copies the first eight bytes of the record, which hold the pointer and, on a 32-bit target,
  // the rest of its slot.
  std::memcpy(&slot, &param, sizeof(slot));
  // The mask keeps as many low bits as a pointer has, so the comparison works for both 4-byte and
  // 8-byte pointers.
  EXPECT_EQ(static_cast<uintptr_t>(slot & UINTPTR_MAX), reinterpret_cast<uintptr_t>(&byte));
}

}  // namespace
}  // namespace ops_test
