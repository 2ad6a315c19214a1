// Checks and dispatch of image copy, flip, resize and colour conversion,
// the splitting of MatrixResize, and the scale / conversion mode names.
#include <string>
#include <vector>

#include "algutils/ScaleConvert.h"
#include "algutils/SyncImage.h"
#include "ops_fixture.h"
#include "qvivs_alg_utils_ops_image.h"

namespace ops_test {
namespace {

// Adds images with a region of interest to the shared fixture. The method is public because the
// lambdas in the flip table, which stand outside the class, call it through a reference to the
// running test.
class ImageOpsTest : public OpsTest {
 public:
  // Both corners of the region are inclusive, so a width is right - left + 1: {{10, 10}, {109,
  // 59}} is 109 - 10 + 1 = 100 wide and 59 - 10 + 1 = 50 high. Taking rect by value gives a braced
  // literal an address that can be handed on.
  void* ImageWithRoi(int width, int height, int color_space, qvivs_rect_t rect) {
    void* image = Image(width, height, color_space);
    // A fatal ASSERT returns without a value and so does not compile in a function returning
    // void*. With EXPECT a failed call is recorded and the image is still returned.
    EXPECT_EQ(QVOP_Image_SetROI(image, &rect), 0);
    return image;
  }
};

// ---- ImageFlip -----------------------------------------------------------

struct FlipRequest {
  std::vector<void*> src, dst;
  // Held apart from the vectors' sizes, so NumZero can pass 0 while both lists still hold one
  // handle.
  uint32_t num = 1;
  // Zeroed, which is a valid request: whole images, no flip, reserved words clear. A case then
  // sets just the field it is about.
  qvivs_alg_utils_image_flip_param_tag ctrl{};
};

// One way to bend a valid flip request, with the outcome expected of it.
struct FlipCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture. What they need, the
  // request to change and the test that makes images, comes in as arguments.
  void (*mutate)(FlipRequest&, ImageOpsTest&);
  // Text of the check that must refuse the request, or nullptr when the call has to go through to
  // the kernel.
  const char* refused;
};

// Each case starts from one RGB 100 x 50 pair that would pass. When a change breaks several rules
// at once, the text given is that of the check which must speak first, so these rows also fix the
// order of the checks.
const FlipCase kFlipCases[] = {
    {"NumZero", [](FlipRequest& r, ImageOpsTest&) { r.num = 0; }, "num > 0 && num <= 1024"},
    {"SrcRoi2", [](FlipRequest& r, ImageOpsTest&) { r.ctrl.src_roi = 2; },
     "ctrl->src_roi == 0 || ctrl->src_roi == 1"},
    {"DstRoiNegative", [](FlipRequest& r, ImageOpsTest&) { r.ctrl.dst_roi = -1; },
     "ctrl->dst_roi == 0 || ctrl->dst_roi == 1"},
    {"Vertical2", [](FlipRequest& r, ImageOpsTest&) { r.ctrl.vertical_flip = 2; },
     "ctrl->vertical_flip == 0 || ctrl->vertical_flip == 1"},
    {"Horizontal3", [](FlipRequest& r, ImageOpsTest&) { r.ctrl.horizontal_flip = 3; },
     "ctrl->horizontal_flip == 0 || ctrl->horizontal_flip == 1"},
    {"Reserved", [](FlipRequest& r, ImageOpsTest&) { r.ctrl.reserved[3] = 1; },
     "ctrl->reserved[i] == 0"},
    {"InvalidSrc", [](FlipRequest& r, ImageOpsTest&) { r.src[0] = not_a_handle; },
     "QVOP_Image_Is_Valid(src[i])"},
    {"Dst16U",
     [](FlipRequest& r, ImageOpsTest& t) {
       // Size and colour space stay those of the source, so the sample type is the one thing left
       // to refuse.
       r.dst[0] = t.Image(100, 50, QVOP_IVS_COLORSPACE_RGB, QVOP_MATRIX_16U);
     },
     "QVOP_Image_Type(dst[i]) == QVOP_MATRIX_8U"},
    {"SrcRoiInvalid",
     [](FlipRequest& r, ImageOpsTest& t) {
       // An odd-width 4:2:0 picture: its whole-picture region breaks the
       // chroma alignment. (The interface refuses such sizes, so the image
       // is re-shaped behind it.)
       void* image = t.Image(100, 50, QVOP_IVS_COLORSPACE_YUV420);
       // The cast from void* holds only while an image handle is the address of the SyncImage
       // object itself.
       auto* sync = static_cast<SyncImage*>(image);
       // The picture now differs from the 100 x 50 RGB destination in width and colour space as
       // well. The region check is still the one expected, so it has to come before those
       // comparisons; src_roi = 1 below is what asks for it.
       sync->reset_picture(99, 50, sync->color_space(), sync->type());
       r.src[0] = image;
       r.ctrl.src_roi = 1;
     },
     "QVOP_Image_HasValidROI(src[i]) == 1"},
    {"WidthsDiffer",
     [](FlipRequest& r, ImageOpsTest& t) { r.dst[0] = t.Image(101, 50, QVOP_IVS_COLORSPACE_RGB); },
     "src_width == dst_width"},
    {"RoiHeightDiffers",
     [](FlipRequest& r, ImageOpsTest& t) {
       // The region is 109 - 10 + 1 = 100 wide, which matches the destination, and 58 - 10 + 1 =
       // 49 high against 50. The width check passes and the height check is reached.
       r.src[0] = t.ImageWithRoi(200, 100, QVOP_IVS_COLORSPACE_RGB, {{10, 10}, {109, 58}});
       r.ctrl.src_roi = 1;
     },
     "src_height == dst_height"},
    {"SpacesDiffer",
     [](FlipRequest& r, ImageOpsTest& t) { r.dst[0] = t.Image(100, 50, QVOP_IVS_COLORSPACE_BGR); },
     "src_cs == dst_cs"},
    {"ArgbNotFlipped",
     [](FlipRequest& r, ImageOpsTest& t) {
       // Both sides become ARGB. Changing one alone would be stopped earlier by src_cs == dst_cs,
       // and the list of supported spaces would go untested.
       r.src[0] = t.Image(100, 50, QVOP_IVS_COLORSPACE_ARGB);
       r.dst[0] = t.Image(100, 50, QVOP_IVS_COLORSPACE_ARGB);
     },
     "src_cs == QVOP_IVS_COLORSPACE_YUV420SP || src_cs == QVOP_IVS_COLORSPACE_YUV420SP_VU || "
     "src_cs == QVOP_IVS_COLORSPACE_RGB || src_cs == QVOP_IVS_COLORSPACE_BGR || src_cs == "
     "QVOP_IVS_COLORSPACE_RGBP || src_cs == QVOP_IVS_COLORSPACE_BGRP || src_cs == "
     "QVOP_IVS_COLORSPACE_YUV420 || src_cs == QVOP_IVS_COLORSPACE_Y"},
    {"RoiIntoWholeImage",
     [](FlipRequest& r, ImageOpsTest& t) {
       // The whole source is 200 x 100 and would not fit the destination. The call passes because
       // src_roi = 1 makes the 100 x 50 region count as the source size, while dst_roi stays 0 and
       // the destination is measured whole.
       r.src[0] = t.ImageWithRoi(200, 100, QVOP_IVS_COLORSPACE_RGB, {{10, 10}, {109, 59}});
       r.ctrl.src_roi = 1;
       r.ctrl.vertical_flip = 1;
     },
     nullptr},
    {"Yuv420",
     [](FlipRequest& r, ImageOpsTest& t) {
       // Passes with both flip flags left at 0, so a request that flips nothing is accepted too.
       r.src[0] = t.Image(100, 50, QVOP_IVS_COLORSPACE_YUV420);
       r.dst[0] = t.Image(100, 50, QVOP_IVS_COLORSPACE_YUV420);
     },
     nullptr},
};

TEST_F(ImageOpsTest, ImageFlipRules) {
  for (const FlipCase& c : kFlipCases) {
    SCOPED_TRACE(c.name);
    FlipRequest r;
    // A fresh pair for every case, because a mutation may reshape or replace an image and must not
    // affect the next one.
    r.src = {Image(100, 50, QVOP_IVS_COLORSPACE_RGB)};
    r.dst = {Image(100, 50, QVOP_IVS_COLORSPACE_RGB)};
    c.mutate(r, *this);
    // Cleared after the mutation, so that anything logged while images were made or reshaped is
    // not taken for output of the call under test.
    ClearLog();
    const int result =
        QVIVS_ALG_Utils_ImageFlip(handle_, r.src.data(), r.num, r.dst.data(), &r.ctrl);
    ExpectRow<Op::ImageFlip>(result, "QVIVS_ALG_Utils_ImageFlip", c.refused);
  }
}

// ---- ImageCopy -----------------------------------------------------------

TEST_F(ImageOpsTest, ImageCopyRules) {
  const int rgb = QVOP_IVS_COLORSPACE_RGB;
  // ImageCopy has no region switches: both images are measured by their regions. RegionsAlike
  // shows it, as a 200 x 100 and a 120 x 60 image pass because each region is 100 x 50. The two
  // refused region rows differ from that in one direction each, 50 rows against 40 and 100 columns
  // against 99.
  struct Row {
    const char* name;
    void* src;
    void* dst;
    // Text of the refusing check; nullptr where the copy must be dispatched.
    const char* refused;
  } rows[] = {
      {"RoiHeightsDiffer", ImageWithRoi(200, 100, rgb, {{0, 0}, {99, 49}}),
       ImageWithRoi(200, 100, rgb, {{0, 0}, {99, 39}}), "src_rect_h == dst_rect_h"},
      {"RoiWidthsDiffer", ImageWithRoi(200, 100, rgb, {{0, 0}, {99, 49}}),
       ImageWithRoi(200, 100, rgb, {{0, 0}, {98, 49}}), "src_rect_w == dst_rect_w"},
      {"SemiPlanarIntoPlanar", Image(64, 32, QVOP_IVS_COLORSPACE_YUV420SP),
       Image(64, 32, QVOP_IVS_COLORSPACE_YUV420),
       "QVOP_Image_ColorSpace(src[i]) == QVOP_Image_ColorSpace(dst[i])"},
      {"Src16U", Image(64, 32, rgb, QVOP_MATRIX_16U), Image(64, 32, rgb),
       "QVOP_Image_Type(src[i]) == QVOP_MATRIX_8U"},
      {"InvalidDst", Image(64, 32, rgb), not_a_handle, "QVOP_Image_Is_Valid(dst[i])"},
      {"RegionsAlike", ImageWithRoi(200, 100, rgb, {{10, 10}, {109, 59}}),
       ImageWithRoi(120, 60, rgb, {{0, 0}, {99, 49}}), nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The interface takes arrays of handles, so the row's single handles are wrapped in lists of
    // one to match the count of 1 passed below.
    std::vector<void*> src = {row.src};
    std::vector<void*> dst = {row.dst};
    ClearLog();
    const int result = QVIVS_ALG_Utils_ImageCopy(handle_, src.data(), 1, dst.data());
    ExpectRow<Op::ImageCopy>(result, "QVIVS_ALG_Utils_ImageCopy", row.refused);
  }
}

// ---- BilinearResize -------------------------------------------------------

TEST_F(ImageOpsTest, BilinearResizeColourPairs) {
  // Equal spaces pass, and so does a 4:2:0 source into a Y destination. The reverse, Y into 4:2:0,
  // is refused, as are RGB into BGR and RGB into Y, so the rule is not symmetric.
  struct Row {
    int src_cs, dst_cs;
    bool passes;
  } rows[] = {
      {QVOP_IVS_COLORSPACE_YUV420SP, QVOP_IVS_COLORSPACE_Y, true},
      {QVOP_IVS_COLORSPACE_YUV420SP_VU, QVOP_IVS_COLORSPACE_Y, true},
      {QVOP_IVS_COLORSPACE_YUV420, QVOP_IVS_COLORSPACE_Y, true},
      {QVOP_IVS_COLORSPACE_RGB, QVOP_IVS_COLORSPACE_RGB, true},
      {QVOP_IVS_COLORSPACE_Y, QVOP_IVS_COLORSPACE_YUV420SP, false},
      {QVOP_IVS_COLORSPACE_RGB, QVOP_IVS_COLORSPACE_BGR, false},
      {QVOP_IVS_COLORSPACE_RGB, QVOP_IVS_COLORSPACE_Y, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.src_cs) + "->" + std::to_string(row.dst_cs));
    std::vector<void*> src = {Image(64, 32, row.src_cs)};
    // Half the source size in both directions; unlike copy and flip, a resize must accept sizes
    // that differ.
    std::vector<void*> dst = {Image(32, 16, row.dst_cs)};
    ClearLog();
    // The two region flags are deliberately unequal, 0 and 1, so the tuple comparison below would
    // notice if the dispatch swapped them.
    const int result = QVIVS_ALG_Utils_BilinearResize(handle_, src.data(), 1, dst.data(), 0, 1);
    if (row.passes) {
      EXPECT_EQ(result, 0);
      // Fatal, because the next line indexes the first recorded call.
      ASSERT_EQ(Calls<Op::BilinearResize>().size(), 1u);
      // The list pointers are compared as addresses, so the dispatch has to hand on the caller's
      // own arrays and not copies of them.
      EXPECT_EQ(Calls<Op::BilinearResize>()[0],
                std::make_tuple(static_cast<void* const*>(src.data()), 1u, dst.data(), 0, 1));
      EXPECT_TRUE(Lines().empty());
    } else {
      // Refused with -1, not the -2 of a failed check.
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(Calls<Op::BilinearResize>().empty());
      auto lines = Lines();
      // Exactly one line: the refusal itself, with no second line from a failed check. Fatal
      // because lines[0] is read next.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].function, "QVIVS_ALG_Utils_BilinearResize");
      EXPECT_EQ(lines[0].message, "src_cs must be equal dst_cs, curret src_cs is " +
                                      std::to_string(row.src_cs) + ", dst_cs is " +
                                      std::to_string(row.dst_cs) + "\n");
    }
    // The recorded calls are static and outlive a row. Dropping them here lets the next row expect
    // exactly one call, or none.
    Capture<Op::BilinearResize>::calls.clear();
  }
}

TEST_F(ImageOpsTest, BilinearResizeRules) {
  // Serves as the destination of every row and as the source of the first three, so those sources
  // are valid and their refusals come from the count or the region flags.
  std::vector<void*> rgb = {Image(64, 32, QVOP_IVS_COLORSPACE_RGB)};
  std::vector<void*> wide = {Image(64, 32, QVOP_IVS_COLORSPACE_RGB, QVOP_MATRIX_16U)};
  std::vector<void*> bad = {not_a_handle};
  struct Row {
    void* const* src;
    uint32_t num;
    int32_t src_roi, dst_roi;
    const char* refused;
  } rows[] = {
      {rgb.data(), 1025, 0, 0, "num > 0 && num <= 1024"},
      {rgb.data(), 1, 2, 0, "src_roi == 0 || src_roi == 1"},
      {rgb.data(), 1, 0, -1, "dst_roi == 0 || dst_roi == 1"},
      {bad.data(), 1, 0, 0, "QVOP_Image_Is_Valid(src[i])"},
      {wide.data(), 1, 0, 0, "QVOP_Image_Type(src[i]) == QVOP_MATRIX_8U"},
  };
  for (const Row& row : rows) {
    // The refused text doubles as the row's label, which works because no row in this table is
    // expected to pass.
    SCOPED_TRACE(row.refused);
    ClearLog();
    const int result = QVIVS_ALG_Utils_BilinearResize(handle_, row.src, row.num, rgb.data(),
                                                      row.src_roi, row.dst_roi);
    ExpectRow<Op::BilinearResize>(result, "QVIVS_ALG_Utils_BilinearResize", row.refused);
  }
}

// ---- ResizeWithCS ---------------------------------------------------------

TEST_F(ImageOpsTest, ResizeWithCsModeNames) {
  std::vector<void*> src = {Image(64, 32, QVOP_IVS_COLORSPACE_YUV420SP)};
  std::vector<void*> dst = {Image(32, 16, QVOP_IVS_COLORSPACE_RGB)};
  // A mode name is checked in two places: the name check prints the supported names to standard
  // output and logs its own line, then the entry point logs its refusal. That is why this table
  // carries the printed text and does not go through ExpectRow. "Bilinear" shows that names are
  // case sensitive.
  struct Row {
    const char* scale;
    // A passing row needs a real name here. A null is dispatched as "default", so comparing it
    // with the row's own null would fail.
    const char* csc;
    const char* refused;
    // Everything expected on standard output, tabs and newline included; empty when the names are
    // accepted.
    const char* printed;
  } rows[] = {
      {"lanczos", nullptr, "algutils::CheckScaleMode(scale_mode) == 0",
       "default\tbilinear\tnearest\tbicubic\tarea\t\n"},
      {"bilinear", "to_rgb", "algutils::CheckCscMode(csc_mode) == 0",
       "default\tfrom_jpeg\tto_jpeg\t\n"},
      {"Bilinear", nullptr, "algutils::CheckScaleMode(scale_mode) == 0",
       "default\tbilinear\tnearest\tbicubic\tarea\t\n"},
      {"area", "from_jpeg", nullptr, ""},
      {"bicubic", "to_jpeg", nullptr, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scale);
    ClearLog();
    ::testing::internal::CaptureStdout();
    const int result =
        QVIVS_ALG_Utils_ResizeWithCS(handle_, dst.data(), src.data(), 1, row.scale, row.csc);
    // Reading the text also ends the capture. It has to happen before the continue below, since a
    // new capture cannot start while one is still open.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), row.printed);
    if (row.refused == nullptr) {
      EXPECT_EQ(result, 0);
      ASSERT_EQ(Calls<Op::ResizeWithCS>().size(), 1u);
      // Element 3 of the recorded call is the scale name and element 4 the conversion name. They
      // are compared as text, not by address.
      EXPECT_STREQ(std::get<3>(Calls<Op::ResizeWithCS>()[0]), row.scale);
      EXPECT_STREQ(std::get<4>(Calls<Op::ResizeWithCS>()[0]), row.csc);
      // The continue skips the rest of the body, so the static record is emptied here; otherwise a
      // later row would count this call too.
      Capture<Op::ResizeWithCS>::calls.clear();
      continue;
    }
    // The name check itself answers -1; the entry point treats that as a failed check and returns
    // -2.
    EXPECT_EQ(result, -2);
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);  // the name check's line, then the refusal
    // The search is for "Scale" with a capital, found in CheckScaleMode(scale_mode) but not in
    // CheckCscMode(csc_mode). The flag then selects the function, the word and the name expected
    // in the log.
    const bool scale = std::string(row.refused).find("Scale") != std::string::npos;
    EXPECT_EQ(lines[0].function, scale ? "CheckScaleMode" : "CheckCscMode");
    // For "lanczos" this gives "resize not support lanczos,only support:", and for "to_rgb" it
    // gives "cvt not support to_rgb,only support:". The names that follow the colon are not in the
    // log but on standard output.
    EXPECT_EQ(lines[0].message, std::string(scale ? "resize" : "cvt") + " not support " +
                                    (scale ? row.scale : row.csc) + ",only support:");
    EXPECT_EQ(lines[1].function, "QVIVS_ALG_Utils_ResizeWithCS");
    EXPECT_EQ(lines[1].message, CheckText(row.refused));
    EXPECT_TRUE(Calls<Op::ResizeWithCS>().empty());
  }
}

TEST_F(ImageOpsTest, ResizeWithCsNullModesDispatchAsDefault) {
  std::vector<void*> src = {Image(64, 32, QVOP_IVS_COLORSPACE_YUV420SP)};
  std::vector<void*> dst = {Image(32, 16, QVOP_IVS_COLORSPACE_RGB)};
  ASSERT_EQ(QVIVS_ALG_Utils_ResizeWithCS(handle_, dst.data(), src.data(), 1, nullptr, nullptr), 0);
  ASSERT_EQ(Calls<Op::ResizeWithCS>().size(), 1u);
  const auto& call = Calls<Op::ResizeWithCS>()[0];
  EXPECT_EQ(std::get<0>(call), dst.data());  // destinations first
  EXPECT_EQ(std::get<1>(call), static_cast<void* const*>(src.data()));
  // The caller's nulls are replaced before dispatch, so a kernel receives a usable string in both
  // places.
  EXPECT_STREQ(std::get<3>(call), "default");
  EXPECT_STREQ(std::get<4>(call), "default");
}

TEST_F(ImageOpsTest, ResizeWithCsTypes) {
  // A valid 8U destination shared by the rows that test the source, so their outcome depends on
  // the source alone.
  std::vector<void*> dst = {Image(32, 16, QVOP_IVS_COLORSPACE_RGB)};
  struct Row {
    const char* name;
    void* src;
    void* dst;
    const char* refused;
  } rows[] = {
      {"Rgb16U", Image(64, 32, QVOP_IVS_COLORSPACE_RGB, QVOP_MATRIX_16U), dst[0],
       "QVOP_Image_Type(src[i]) == QVOP_MATRIX_8U"},
      {"Dst16U", Image(64, 32, QVOP_IVS_COLORSPACE_RGB),
       Image(64, 32, QVOP_IVS_COLORSPACE_RGB, QVOP_MATRIX_16U),
       "QVOP_Image_Type(dst[i]) == QVOP_MATRIX_8U"},
      {"InvalidSrc", not_a_handle, dst[0], "QVOP_Image_Is_Valid(src[i])"},
      // One plane of 16-bit samples must be 16U, every other source 8U.
      {"Gray16Of16U", Image(64, 32, 105, QVOP_MATRIX_16U), dst[0], nullptr},
      {"Gray16Of8U", Image(64, 32, 105, QVOP_MATRIX_8U), dst[0],
       "QVOP_Image_Type(src[i]) == QVOP_MATRIX_16U"},
      {"RgbOf8U", Image(64, 32, QVOP_IVS_COLORSPACE_RGB), dst[0], nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<void*> s = {row.src};
    std::vector<void*> d = {row.dst};
    ClearLog();
    const int result =
        QVIVS_ALG_Utils_ResizeWithCS(handle_, d.data(), s.data(), 1, nullptr, nullptr);
    ExpectRow<Op::ResizeWithCS>(result, "QVIVS_ALG_Utils_ResizeWithCS", row.refused);
  }
}

// Null counts as a valid name in both checks, which is what lets callers of ResizeWithCS leave a
// mode out.
TEST(ScaleModeNames, NullAndListedNamesPass) {
  for (const char* name : {"default", "bilinear", "nearest", "bicubic", "area"})
    EXPECT_EQ(algutils::CheckScaleMode(name), 0) << name;
  for (const char* name : {"default", "from_jpeg", "to_jpeg"})
    EXPECT_EQ(algutils::CheckCscMode(name), 0) << name;
  EXPECT_EQ(algutils::CheckScaleMode(nullptr), 0);
  EXPECT_EQ(algutils::CheckCscMode(nullptr), 0);
}

// At the fatal level the refusal's log line is held back, yet the list of names still reaches
// standard output: it is printed outside the log's level filter. The -1 answer does not depend on
// the level either.
TEST(ScaleModeNames, RefusalPrintsTheListWhateverTheLevel) {
  qv_test::ModuleLogLevelGuard guard(ALG_LOG_BASE_MODULE);
  AlgBaseFunc_SetLogLevel(ALG_LOG_BASE_MODULE, ALG_LOG_FATAL);
  qv_test::ModuleLogCapture log;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(algutils::CheckCscMode("bt601"), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "default\tfrom_jpeg\tto_jpeg\t\n");
  EXPECT_TRUE(log.Lines().empty());
}

// ---- MatrixResize ---------------------------------------------------------

TEST_F(ImageOpsTest, MatrixResizeRules) {
  // The rows tell apart the two families of input. 8-bit matrices may have 2 to 4 dimensions and 1
  // to 3 channels, while 32F needs exactly 4 dimensions. TypesDiffer pairs 8U with 8UC3, so
  // sharing a base type is not enough.
  struct Row {
    const char* name;
    std::vector<int> src, dst;
    int src_type, dst_type;
    int32_t method;
    int partial_dim;  // of the source, -1: whole
    const char* refused;
  } rows[] = {
      {"Method2",
       {4, 6},
       {2, 3},
       QVOP_MATRIX_8U,
       QVOP_MATRIX_8U,
       2,
       -1,
       "method == 0 || method == 1"},
      {"TypesDiffer",
       {4, 6},
       {2, 3},
       QVOP_MATRIX_8U,
       QVOP_MATRIX_8UC3,
       0,
       -1,
       "src_type == dst_type"},
      {"Base16U",
       {4, 6},
       {2, 3},
       QVOP_MATRIX_16U,
       QVOP_MATRIX_16U,
       0,
       -1,
       "(QVOP_MATRIX_8U == base_src_type) || (QVOP_MATRIX_32F == src_type)"},
      {"DimsDiffer",
       {4, 6},
       {1, 2, 3},
       QVOP_MATRIX_8U,
       QVOP_MATRIX_8U,
       0,
       -1,
       "dst_ndim == src_ndim"},
      {"8U5D",
       {1, 1, 1, 4, 6},
       {1, 1, 1, 2, 3},
       QVOP_MATRIX_8U,
       QVOP_MATRIX_8U,
       0,
       -1,
       "(src_ndim == 2) || (src_ndim == 3) || (src_ndim == 4)"},
      {"8UC4",
       {4, 6},
       {2, 3},
       QVOP_MATRIX_8UC4,
       QVOP_MATRIX_8UC4,
       0,
       -1,
       "src_type == QVOP_MATRIX_8UC1 || src_type == QVOP_MATRIX_8UC2 || src_type == "
       "QVOP_MATRIX_8UC3"},
      {"32F3D", {1, 4, 6}, {1, 2, 3}, QVOP_MATRIX_32F, QVOP_MATRIX_32F, 0, -1, "src_ndim == 4"},
      {"OuterPartial",
       {2, 4, 6},
       {2, 2, 3},
       QVOP_MATRIX_8U,
       QVOP_MATRIX_8U,
       0,
       0,
       "src_length[j] == src_sizes[j]"},
      {"LastPartialIsFine", {4, 6}, {2, 3}, QVOP_MATRIX_8U, QVOP_MATRIX_8U, 1, 1, nullptr},
      {"8UC3In3D", {2, 4, 6}, {2, 2, 3}, QVOP_MATRIX_8UC3, QVOP_MATRIX_8UC3, 0, -1, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<void*> src = {Matrix(row.src, row.src_type)};
    std::vector<void*> dst = {Matrix(row.dst, row.dst_type)};
    // Narrows one dimension of the source. In OuterPartial the first of {2, 4, 6} is no longer
    // whole and the call is refused; in LastPartialIsFine it is the last of {4, 6}, which the
    // length check leaves out.
    if (row.partial_dim >= 0) QVOP_Matrix_SetActiveRange(src[0], row.partial_dim, 0, 1);
    ClearLog();
    const int result = QVIVS_ALG_Utils_MatrixResize(handle_, src.data(), 1, dst.data(), row.method);
    ExpectRow<Op::MatrixResize>(result, "QVIVS_ALG_Utils_MatrixResize", row.refused);
  }
}

// When the whole list is 8-bit it goes to the kernel as it stands, with a count of 2, even though
// the two matrices differ in size. InterPolate must not be touched.
TEST_F(ImageOpsTest, MatrixResizeOf8BitListsIsOneCall) {
  std::vector<void*> src = {Matrix({2, 8, 8}, QVOP_MATRIX_8UC3),
                            Matrix({2, 6, 6}, QVOP_MATRIX_8UC3)};
  std::vector<void*> dst = {Matrix({2, 4, 4}, QVOP_MATRIX_8UC3),
                            Matrix({2, 3, 3}, QVOP_MATRIX_8UC3)};
  EXPECT_EQ(QVIVS_ALG_Utils_MatrixResize(handle_, src.data(), 2, dst.data(), 1), 0);
  ASSERT_EQ(Calls<Op::MatrixResize>().size(), 1u);
  EXPECT_EQ(Calls<Op::MatrixResize>()[0],
            std::make_tuple(static_cast<void* const*>(src.data()), 2u, dst.data(), 1));
  EXPECT_TRUE(Calls<Op::InterPolate>().empty());
  // Its result comes back unchanged.
  SetResult<Op::MatrixResize>(3);
  EXPECT_EQ(QVIVS_ALG_Utils_MatrixResize(handle_, src.data(), 2, dst.data(), 1), -1);
}

// One float matrix among 8-bit ones is enough to break up the list. The 8U pair then goes to
// MatrixResize and the 32F pair to InterPolate, each with a count of 1, instead of one call with a
// count of 2.
TEST_F(ImageOpsTest, MatrixResizeMixedListIsSplitPerMatrix) {
  void* u8_src = Matrix({1, 3, 8, 8}, QVOP_MATRIX_8U);
  void* u8_dst = Matrix({1, 3, 4, 4}, QVOP_MATRIX_8U);
  void* f_src = Matrix({1, 3, 8, 8}, QVOP_MATRIX_32F);
  void* f_dst = Matrix({1, 3, 5, 7}, QVOP_MATRIX_32F);
  std::vector<void*> src = {u8_src, f_src};
  std::vector<void*> dst = {u8_dst, f_dst};
  EXPECT_EQ(QVIVS_ALG_Utils_MatrixResize(handle_, src.data(), 2, dst.data(), 1), 0);
  ASSERT_EQ(Calls<Op::MatrixResize>().size(), 1u);
  EXPECT_EQ(std::get<1>(Calls<Op::MatrixResize>()[0]), 1u);
  // The method of the original request has to survive the split.
  EXPECT_EQ(std::get<3>(Calls<Op::MatrixResize>()[0]), 1);
  ASSERT_EQ(Calls<Op::InterPolate>().size(), 1u);
  EXPECT_EQ(std::get<1>(Calls<Op::InterPolate>()[0]), 1u);
}

// The parameter the split hands to InterPolate, seen while the call runs.
qvivs_alg_utils_interpolate_param_tag seen_param;
// The replacement kernel is a plain function with no object to write to, so it leaves what it saw
// in globals. They hold the values of the latest call.
void* seen_src;
void* seen_dst;
// Stands in for the InterPolate kernel. It copies the parameter struct, since keeping the pointer
// would rely on the struct outliving the call, and notes the first handle of each list. Returning
// 0 reports success.
int32_t SeeInterpolate(IAlgUtils&, void* const* src, uint32_t, void** dst,
                       const qvivs_alg_utils_interpolate_param_tag* param) {
  seen_param = *param;
  seen_src = src[0];
  seen_dst = dst[0];
  return 0;
}

TEST_F(ImageOpsTest, MatrixResizeOfFloatTensorsInterpolatesToTheDestinationSize) {
  // Both columns are replaced, so the test does not depend on which one the fixture's handle
  // selects. The objects are named so that they live until the test ends; unnamed temporaries
  // would be destroyed before the call.
  algutils::ScopedKernel<Op::InterPolate> plain(KernelColumn::kPlain, &SeeInterpolate);
  algutils::ScopedKernel<Op::InterPolate> neon(KernelColumn::kNeon, &SeeInterpolate);
  void* src = Matrix({1, 3, 8, 8}, QVOP_MATRIX_32F);
  // Height 5 and width 7 differ from each other and from the source's 8, so swapped or wrongly
  // sourced sizes show up.
  void* dst = Matrix({1, 3, 5, 7}, QVOP_MATRIX_32F);
  std::vector<void*> src_list = {src};
  std::vector<void*> dst_list = {dst};
  // The expected scale is 0, which a global holds from the start. Setting -1 first makes the check
  // below prove that the kernel really ran and stored a value.
  seen_param.scale = -1;
  EXPECT_EQ(QVIVS_ALG_Utils_MatrixResize(handle_, src_list.data(), 1, dst_list.data(), 1), 0);
  EXPECT_EQ(seen_src, src);
  EXPECT_EQ(seen_dst, dst);
  EXPECT_EQ(seen_param.out_h, 5);
  EXPECT_EQ(seen_param.out_w, 7);
  // A scale of 0 leaves the output size to out_h and out_w, which are taken from the destination's
  // last two dimensions.
  EXPECT_EQ(seen_param.scale, 0.0f);
  EXPECT_EQ(seen_param.interp_method, QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR);
  EXPECT_EQ(seen_param.align_corners, 1);
  EXPECT_EQ(seen_param.align_mode, 0);
}

TEST_F(ImageOpsTest, MatrixResizeCountsAnyNonNegativeAnswerAsSuccess) {
  // A SoC-variant handle with the NEON unit: InterPolate runs there, and
  // with the return-unit-type switch on the dispatch answers 1 for a
  // success. That must let the per-matrix work go on.
  qvop_nnx_platform_config_t config{};
  config.size = sizeof(config);
  config.platform_type = 1;
  config.divp_id = -1;  // no SoC unit
  qvivs_alg_utils_create_param_tag create{};
  create.platform_config = &config;
  create.name = "ops_test_neon";
  void* neon_handle = nullptr;
  // Fatal, as the handle is dereferenced just below and would still be null after a failed
  // creation.
  ASSERT_EQ(QVIVS_ALG_Utils_Create(&neon_handle, &create), 0);
  auto* platform = static_cast<IAlgUtils*>(neon_handle);
  platform->set_return_unit_type(1);
  std::vector<void*> src = {Matrix({1, 3, 8, 8}, QVOP_MATRIX_32F),
                            Matrix({1, 3, 8, 8}, QVOP_MATRIX_32F)};
  std::vector<void*> dst = {Matrix({1, 3, 4, 4}, QVOP_MATRIX_32F),
                            Matrix({1, 3, 4, 4}, QVOP_MATRIX_32F)};
  std::vector<void*> one_src = {src[0]};
  std::vector<void*> one_dst = {dst[0]};
  qvivs_alg_utils_interpolate_param_tag param{};
  param.out_h = 4;
  param.out_w = 4;
  // Establishes the premise first: a direct call on this handle does answer 1. Without it the test
  // could pass with kernels that simply return 0.
  EXPECT_EQ(platform->InterPolate(one_src.data(), 1, one_dst.data(), &param), 1);
  // Forgets the direct call, so the count of 2 below belongs to the split alone.
  Capture<Op::InterPolate>::calls.clear();
  ClearLog();
  // Each InterPolate answers 1, but the caller gets 0. Were 1 taken for a failure, the split would
  // stop after the first matrix and the count below would be 1.
  EXPECT_EQ(QVIVS_ALG_Utils_MatrixResize(neon_handle, src.data(), 2, dst.data(), 0), 0);
  EXPECT_EQ(Calls<Op::InterPolate>().size(), 2u);
  EXPECT_TRUE(Lines().empty());
  // This handle was created by the test and not by the fixture, so the test destroys it.
  EXPECT_EQ(QVIVS_ALG_Utils_Destroy(neon_handle), 0);
}

// With two float matrices and a kernel that answers -3, the second matrix is never tried. The
// caller sees -2, the code of a failed check, and not the kernel's own -3.
TEST_F(ImageOpsTest, MatrixResizeStopsAtTheFirstFailedMatrix) {
  SetResult<Op::InterPolate>(-3);
  std::vector<void*> src = {Matrix({1, 3, 8, 8}, QVOP_MATRIX_32F),
                            Matrix({1, 3, 8, 8}, QVOP_MATRIX_32F)};
  std::vector<void*> dst = {Matrix({1, 3, 4, 4}, QVOP_MATRIX_32F),
                            Matrix({1, 3, 4, 4}, QVOP_MATRIX_32F)};
  EXPECT_EQ(QVIVS_ALG_Utils_MatrixResize(handle_, src.data(), 2, dst.data(), 0), -2);
  EXPECT_EQ(Calls<Op::InterPolate>().size(), 1u);
  ExpectRefused("QVIVS_ALG_Utils_MatrixResize", "0 == s32Ret");
}

// ---- InterPolate ----------------------------------------------------------

TEST_F(ImageOpsTest, InterPolateRules) {
  struct Row {
    const char* name;
    // The initialisers fill out_h, out_w, scale, interp_method, align_corners and align_mode, in
    // that order. With scale 0 the first two must lie in 1..8192. With a positive scale they may
    // be 0, and the size comes from the source: Scale2 turns 4 x 4 into 8 x 8.
    qvivs_alg_utils_interpolate_param_tag param;
    std::vector<int> src, dst;
    int src_type;
    // The text tells which size was refused. With "interpolate_param->" it is the caller's number;
    // without it, the one derived from the scale. HalfOfOneRow gets 1 * 0.5, less than one whole
    // row. ScaledTooWide passes with 1 * 3000 rows and fails with 4 * 3000 = 12000 columns.
    // HugeScale exceeds the integer range and must still be refused. NearestAlignMode5 passes
    // because align_mode is checked for bilinear only.
    const char* refused;
  } rows[] = {
      {"AlignCorners2",
       {8, 8, 0, 0, 2, 0},
       {1, 3, 4, 4},
       {1, 3, 8, 8},
       QVOP_MATRIX_32F,
       "interpolate_param->align_corners == 0 || interpolate_param->align_corners == 1"},
      {"Method2",
       {8, 8, 0, 2, 0, 0},
       {1, 3, 4, 4},
       {1, 3, 8, 8},
       QVOP_MATRIX_32F,
       "interpolate_param->interp_method == QVIVS_ALG_UTILS_INTERP_MODE_BILINEAR || "
       "interpolate_param->interp_method == QVIVS_ALG_UTILS_INTERP_MODE_NEAREST"},
      {"NegativeScale",
       {8, 8, -1, 0, 0, 0},
       {1, 3, 4, 4},
       {1, 3, 8, 8},
       QVOP_MATRIX_32F,
       "interpolate_param->scale >= 0"},
      {"BilinearAlignMode5",
       {8, 8, 0, 0, 0, 5},
       {1, 3, 4, 4},
       {1, 3, 8, 8},
       QVOP_MATRIX_32F,
       "interpolate_param->align_mode == 0 || interpolate_param->align_mode == 1"},
      {"NearestAlignMode5",
       {8, 8, 0, 1, 0, 5},
       {1, 3, 4, 4},
       {1, 3, 8, 8},
       QVOP_MATRIX_32F,
       nullptr},
      {"OutH8193",
       {8193, 8, 0, 0, 0, 0},
       {1, 3, 4, 4},
       {1, 3, 8, 8},
       QVOP_MATRIX_32F,
       "interpolate_param->out_h > 0 && interpolate_param->out_h <= 8192"},
      {"OutW0",
       {8, 0, 0, 0, 0, 0},
       {1, 3, 4, 4},
       {1, 3, 8, 8},
       QVOP_MATRIX_32F,
       "interpolate_param->out_w > 0 && interpolate_param->out_w <= 8192"},
      {"Dst3D",
       {8, 8, 0, 0, 0, 0},
       {1, 3, 4, 4},
       {3, 8, 8},
       QVOP_MATRIX_32F,
       "QVOP_Matrix_Ndims(dst[i]) == ndim"},
      {"Src8U",
       {8, 8, 0, 0, 0, 0},
       {1, 3, 4, 4},
       {1, 3, 8, 8},
       QVOP_MATRIX_8U,
       "QVOP_MATRIX_32F == QVOP_Matrix_Type(src[i])"},
      {"HalfOfOneRow",
       {0, 0, 0.5f, 0, 0, 0},
       {1, 3, 1, 4},
       {1, 3, 8, 8},
       QVOP_MATRIX_32F,
       "out_h > 0 && out_h <= 8192"},
      {"ScaledTooWide",
       {0, 0, 3000, 0, 0, 0},
       {1, 3, 1, 4},
       {1, 3, 8, 8},
       QVOP_MATRIX_32F,
       "out_w > 0 && out_w <= 8192"},
      {"HugeScale",
       {0, 0, 1e30f, 0, 0, 0},
       {1, 3, 4, 4},
       {1, 3, 8, 8},
       QVOP_MATRIX_32F,
       "out_h > 0 && out_h <= 8192"},
      {"ChannelsDiffer",
       {8, 8, 0, 0, 0, 0},
       {1, 3, 4, 4},
       {1, 2, 8, 8},
       QVOP_MATRIX_32F,
       "QVOP_Matrix_Size(src[i], j) == QVOP_Matrix_Size(dst[i], j)"},
      {"Scale2", {0, 0, 2, 0, 1, 1}, {1, 3, 4, 4}, {1, 3, 8, 8}, QVOP_MATRIX_32F, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<void*> src = {Matrix(row.src, row.src_type)};
    // The destination is 32F in every row, so Src8U can be refused for its source alone.
    std::vector<void*> dst = {Matrix(row.dst, QVOP_MATRIX_32F)};
    ClearLog();
    const int result = QVIVS_ALG_Utils_InterPolate(handle_, src.data(), 1, dst.data(), &row.param);
    ExpectRow<Op::InterPolate>(result, "QVIVS_ALG_Utils_InterPolate", row.refused);
  }
}

// ---- MatrixCvtColor, ConvertCS ---------------------------------------------

TEST_F(ImageOpsTest, MatrixCvtColorRules) {
  // Left zeroed and shared by all rows, since they vary the matrices and not the conversion.
  qvivs_alg_utils_cvt_color_param_tag ctrl{};
  struct Row {
    const char* name;
    std::vector<int> src, dst;
    // Used for source and destination alike, so no row here tests a mismatch between the two
    // types.
    int type;
    const char* refused;
  } rows[] = {
      {"OneChannel", {4, 6}, {4, 6}, QVOP_MATRIX_8UC1, "src_type == QVOP_MATRIX_8UC3"},
      {"RowsDiffer",
       {4, 6},
       {5, 6},
       QVOP_MATRIX_8UC3,
       "QVOP_Matrix_Rows(src[i]) == QVOP_Matrix_Rows(dst[i])"},
      {"Src3D", {1, 4, 6}, {4, 6}, QVOP_MATRIX_8UC3, "QVOP_Matrix_Ndims(src[i]) == 2"},
      {"ThreeChannels", {4, 6}, {4, 6}, QVOP_MATRIX_8UC3, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<void*> src = {Matrix(row.src, row.type)};
    std::vector<void*> dst = {Matrix(row.dst, row.type)};
    ClearLog();
    const int result = QVIVS_ALG_Utils_MatrixCvtColor(handle_, src.data(), 1, dst.data(), &ctrl);
    ExpectRow<Op::MatrixCvtColor>(result, "QVIVS_ALG_Utils_MatrixCvtColor", row.refused);
  }
}

TEST_F(ImageOpsTest, ConvertCsRules) {
  const int nv12 = QVOP_IVS_COLORSPACE_YUV420SP;
  const int rgb = QVOP_IVS_COLORSPACE_RGB;
  struct Row {
    const char* name;
    // Two-item lists are needed for the rules that hold across a list: all sources share one
    // space, and so do all destinations. In PerImageChecksFirst the second item breaks both the
    // space rule and the height rule, 32 against 30, and the height is reported.
    std::vector<void*> src, dst;
    // Mode 4 is refused and mode 3 passes, so the valid modes are 0 to 3. The region flag concerns
    // the source: in RoiMatchesDestination the 64 x 32 region of a 128 x 64 image is what must
    // equal the destination.
    int32_t src_roi, csc_mode;
    const char* refused;
  } rows[] = {
      {"CscMode4",
       {Image(64, 32, nv12)},
       {Image(64, 32, rgb)},
       0,
       4,
       "csc_mode >= 0 && csc_mode < QVIVS_CSC_MODE_NUM"},
      {"SrcRoi2",
       {Image(64, 32, nv12)},
       {Image(64, 32, rgb)},
       2,
       0,
       "src_roi == 0 || src_roi == 1"},
      {"HeightsDiffer",
       {Image(64, 32, nv12)},
       {Image(64, 30, rgb)},
       0,
       0,
       "src_height == dst_height"},
      {"RoiMatchesDestination",
       {ImageWithRoi(128, 64, nv12, {{0, 0}, {63, 31}})},
       {Image(64, 32, rgb)},
       1,
       3,
       nullptr},
      {"SourcesOfTwoSpaces",
       {Image(64, 32, nv12), Image(64, 32, QVOP_IVS_COLORSPACE_YUV420SP_VU)},
       {Image(64, 32, rgb), Image(64, 32, rgb)},
       0,
       0,
       "src_cs == QVOP_Image_ColorSpace(src[i])"},
      {"DestinationsOfTwoSpaces",
       {Image(64, 32, nv12), Image(64, 32, nv12)},
       {Image(64, 32, rgb), Image(64, 32, QVOP_IVS_COLORSPACE_BGR)},
       0,
       0,
       "dst_cs == QVOP_Image_ColorSpace(dst[i])"},
      // The per-image checks of every item come before the colour spaces.
      {"PerImageChecksFirst",
       {Image(64, 32, nv12), Image(64, 32, QVOP_IVS_COLORSPACE_YUV420SP_VU)},
       {Image(64, 32, rgb), Image(64, 30, rgb)},
       0,
       0,
       "src_height == dst_height"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearLog();
    // The count follows the row's list. The row is const, so its destination array needs a
    // const_cast to fit the void** parameter; the argument after src_roi stays 0 throughout.
    const int result =
        QVIVS_ALG_Utils_ConvertCS(handle_, row.src.data(), static_cast<uint32_t>(row.src.size()),
                                  const_cast<void**>(row.dst.data()), row.src_roi, 0, row.csc_mode);
    ExpectRow<Op::ConvertCS>(result, "QVIVS_ALG_Utils_ConvertCS", row.refused);
  }
}

// ---- PlateGrayEdge -------------------------------------------------------

TEST_F(ImageOpsTest, PlateGrayEdgeRules) {
  // The accepted source spaces as one expression. BGR is absent from it, which is what the first
  // row relies on.
  const char* const kList =
      "ctrl->src_cs == QVOP_IVS_COLORSPACE_Y || ctrl->src_cs == QVOP_IVS_COLORSPACE_YUV420 || "
      "ctrl->src_cs == QVOP_IVS_COLORSPACE_YUV420SP || ctrl->src_cs == "
      "QVOP_IVS_COLORSPACE_YUV420SP_VU || ctrl->src_cs == QVOP_IVS_COLORSPACE_RGBP || "
      "ctrl->src_cs == QVOP_IVS_COLORSPACE_BGRP || ctrl->src_cs == QVOP_IVS_COLORSPACE_RGB || "
      "ctrl->src_cs == QVOP_IVS_COLORSPACE_ARGB";
  struct Row {
    const char* name;
    // Decides which rules apply to the rest of the row. The Y and YUV420SP rows need a source and
    // normalize_range 0. RGBP may go without a source if the destination has 4 in its second
    // dimension. RGB takes three 8U planes or one 8UC3 plane, and ARGB four single-channel planes
    // or one plane of four channels; mixing the two layouts is refused.
    int src_cs;
    std::vector<int> src;  // empty: no source
    int src_type;
    std::vector<int> dst;
    int dst_type;
    // Goes into normalize_range. RgbpWithoutSource passes with 1, YuvNormalized is refused with 1,
    // and BgrpNormalize2 is refused with 2.
    int normalize;
    const char* refused;
  } rows[] = {
      {"Bgr",
       QVOP_IVS_COLORSPACE_BGR,
       {1, 3, 8, 16},
       QVOP_MATRIX_8U,
       {1, 1, 8, 16},
       QVOP_MATRIX_8U,
       0,
       kList},
      {"Dst3D",
       QVOP_IVS_COLORSPACE_Y,
       {1, 1, 8, 16},
       QVOP_MATRIX_8U,
       {1, 8, 16},
       QVOP_MATRIX_8U,
       0,
       "QVOP_Matrix_Ndims(dst) == 4"},
      {"DstNotSourceBase",
       QVOP_IVS_COLORSPACE_RGB,
       {1, 1, 8, 16},
       QVOP_MATRIX_8UC3,
       {1, 1, 8, 16},
       QVOP_MATRIX_32F,
       0,
       "QVOP_MATRIX_TYPE_BASE(src_type) == dst_type"},
      {"BatchDiffers",
       QVOP_IVS_COLORSPACE_Y,
       {2, 1, 8, 16},
       QVOP_MATRIX_8U,
       {1, 1, 8, 16},
       QVOP_MATRIX_8U,
       0,
       "src_sizes[0] == dst_sizes[0]"},
      {"YHeightDiffers",
       QVOP_IVS_COLORSPACE_Y,
       {1, 1, 8, 16},
       QVOP_MATRIX_8U,
       {1, 1, 4, 16},
       QVOP_MATRIX_8U,
       0,
       "src_sizes[2] == dst_sizes[2]"},
      {"YuvNormalized",
       QVOP_IVS_COLORSPACE_YUV420SP,
       {1, 1, 12, 16},
       QVOP_MATRIX_8U,
       {1, 1, 8, 16},
       QVOP_MATRIX_8U,
       1,
       "ctrl->normalize_range == 0"},
      {"YuvFromNothing",
       QVOP_IVS_COLORSPACE_Y,
       {},
       0,
       {1, 1, 8, 16},
       QVOP_MATRIX_8U,
       0,
       "src != NULL"},
      {"RgbpWithoutSourceNeedsFour",
       QVOP_IVS_COLORSPACE_RGBP,
       {},
       0,
       {1, 1, 8, 16},
       QVOP_MATRIX_32F,
       0,
       "dst_sizes[1] == 4"},
      {"RgbpWithoutSource",
       QVOP_IVS_COLORSPACE_RGBP,
       {},
       0,
       {1, 4, 8, 16},
       QVOP_MATRIX_32F,
       1,
       nullptr},
      {"NoSourceThreeChannelDst",
       QVOP_IVS_COLORSPACE_RGB,
       {},
       0,
       {1, 1, 8, 16},
       QVOP_MATRIX_8UC3,
       0,
       "QVOP_MATRIX_TYPE_BASE(src_type) == dst_type"},
      {"BgrpNormalize2",
       QVOP_IVS_COLORSPACE_BGRP,
       {1, 3, 8, 16},
       QVOP_MATRIX_8U,
       {1, 1, 8, 16},
       QVOP_MATRIX_8U,
       2,
       "ctrl->normalize_range == 0 || ctrl->normalize_range == 1"},
      {"BgrpTwoPlanes",
       QVOP_IVS_COLORSPACE_BGRP,
       {1, 2, 8, 16},
       QVOP_MATRIX_8U,
       {1, 1, 8, 16},
       QVOP_MATRIX_8U,
       0,
       "src_sizes[1] == 3"},
      {"RgbInterleaved",
       QVOP_IVS_COLORSPACE_RGB,
       {1, 1, 8, 16},
       QVOP_MATRIX_8UC3,
       {1, 1, 8, 16},
       QVOP_MATRIX_8U,
       0,
       nullptr},
      {"RgbInterleavedWithPlanes",
       QVOP_IVS_COLORSPACE_RGB,
       {1, 3, 8, 16},
       QVOP_MATRIX_8UC3,
       {1, 1, 8, 16},
       QVOP_MATRIX_8U,
       0,
       "src_sizes[1] == 1"},
      {"RgbPlanar",
       QVOP_IVS_COLORSPACE_RGB,
       {1, 3, 8, 16},
       QVOP_MATRIX_8U,
       {1, 1, 8, 16},
       QVOP_MATRIX_8U,
       0,
       nullptr},
      {"RgbFloat",
       QVOP_IVS_COLORSPACE_RGB,
       {1, 3, 8, 16},
       QVOP_MATRIX_32F,
       {1, 1, 8, 16},
       QVOP_MATRIX_32F,
       0,
       "src_type == QVOP_MATRIX_8U || src_type == QVOP_MATRIX_8UC3"},
      {"ArgbWithoutSource",
       QVOP_IVS_COLORSPACE_ARGB,
       {},
       0,
       {1, 4, 8, 16},
       QVOP_MATRIX_8U,
       0,
       "src != NULL"},
      {"ArgbFourChannels",
       QVOP_IVS_COLORSPACE_ARGB,
       {1, 1, 8, 16},
       QVOP_MATRIX_8UC4,
       {1, 1, 8, 16},
       QVOP_MATRIX_8U,
       0,
       nullptr},
      {"ArgbMixedLayout",
       QVOP_IVS_COLORSPACE_ARGB,
       {1, 4, 8, 16},
       QVOP_MATRIX_8UC4,
       {1, 1, 8, 16},
       QVOP_MATRIX_8U,
       0,
       "(src_sizes[1] == 4 && QVOP_MATRIX_TYPE_CHANNEL(src_type) == 1) || (src_sizes[1] == 1 && "
       "QVOP_MATRIX_TYPE_CHANNEL(src_type) == 4)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty size list stands for a null source, and src_type is then not used. The destination
    // is always created.
    void* src = row.src.empty() ? nullptr : Matrix(row.src, row.src_type);
    void* dst = Matrix(row.dst, row.dst_type);
    qvivs_alg_utils_plate_gray_edge_param_tag ctrl{};
    ctrl.src_cs = row.src_cs;
    ctrl.normalize_range = row.normalize;
    ClearLog();
    // Takes one source and one destination directly, not lists with a count; the batch is the
    // first dimension, which BatchDiffers shows must agree on both sides.
    const int result = QVIVS_ALG_Utils_PlateGrayEdge(handle_, src, dst, &ctrl);
    ExpectRow<Op::PlateGrayEdge>(result, "QVIVS_ALG_Utils_PlateGrayEdge", row.refused);
  }
}

}  // namespace
}  // namespace ops_test
