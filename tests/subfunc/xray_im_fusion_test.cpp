// The X-ray image fusion: object pictures multiplied into the background
// at the rectangles of their history extensions, the background copied
// into the output picture.
#include "subfunc_xray/xray_im_fusion.h"

#include <string>
#include <vector>

#include "qv_test/xray_filter_inputs.h"
#include "xray_energy_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::HistoryBlock;
using qv_test::LoaderInput;

constexpr const char* kFusionKey = "SUBFUNC_XRAY_IMFUSION";

// Stays far below white for the sizes used here: at most 1000 + 299 * 100 + 199 = 31099 with row
// and column swapped. Swapping them for the second plane makes mixed-up planes or axes show.
uint16_t Ramp(int32_t r, int32_t c) { return static_cast<uint16_t>(1000 + r * 100 + c); }

TEST(XrayFuseSample, Rules) {
  struct Case {
    uint16_t object;
    uint16_t a;
    uint16_t b;
    uint16_t want_a;
    uint16_t want_b;
  };
  // The product is divided by 65536 and rounded down: 65000 * 30000 / 65536 = 29754.6 gives 29754.
  // Values above 65000 are white. A white object sample is tested first and leaves both planes
  // alone; then a white first background plane makes both planes take the object, even where the
  // second is only 40000.
  const Case cases[] = {
      {32768, 32768, 32768, 16384, 16384},  // mid grey twice: a quarter
      {65001, 30000, 20000, 30000, 20000},  // white object sample: background stays
      {65000, 30000, 20000, 29754, 19836},  // 65000 is not white yet
      {1234, 65001, 40000, 1234, 1234},     // white background takes the object
      {1234, 65000, 40000, 1223, 753},     {0, 30000, 20000, 0, 0},
      {65535, 65535, 65535, 65535, 65535},
  };
  for (const Case& c : cases) {
    uint16_t a = c.a;
    uint16_t b = c.b;
    subfunc_xray::XrayFuseSample(c.object, &a, &b);
    EXPECT_EQ(a, c.want_a) << c.object << " " << c.a;
    EXPECT_EQ(b, c.want_b) << c.object << " " << c.b;
  }
}

class XrayImFusionTest : public XrayEnergyTest {
 protected:
  void SetUp() override {
    XrayEnergyTest::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use out_ without a
    // check of their own.
    ASSERT_NE(Make(kFusionKey, "frame"), nullptr);
    out_ = static_cast<qvvis_pic_v2_t*>(record_);
  }
  // The order of the frames matters: the first is taken as the background, and the others are
  // fused into it one after another.
  int Run(const std::vector<qvvis_pic_v2_t*>& frames) {
    LoaderInput input;
    input.Put("multidata_out", MultidataRecord(frames));
    return Process(input);
  }
  // Rows are always 1920 samples apart in the output, even when a smaller background has reduced
  // its width, so the index must not use width.
  uint16_t OutA(int32_t r, int32_t c) const {
    return static_cast<const uint16_t*>(out_->buffer_addr1.addr1)[r * 1920 + c];
  }
  uint16_t OutB(int32_t r, int32_t c) const {
    return static_cast<const uint16_t*>(out_->buffer_addr1.addr2)[r * 1920 + c];
  }
  // An extension of type 8 whose one entry holds the fusion rectangle.
  static std::unique_ptr<HistoryBlock> FusionAt(qvpipe_rect_s16_t area, size_t entries = 1) {
    // The caller must keep the returned block until Run is done, as the picture only holds a
    // pointer to its extension. Every entry gets the same rectangle, so two entries stand for two
    // fusion rectangles.
    std::unique_ptr<HistoryBlock> block(
        new HistoryBlock(std::vector<HistoryBlock::Lists>(entries)));
    for (size_t e = 0; e < entries; ++e) block->entry(e).area = area;
    return block;
  }

  qvvis_pic_v2_t* out_ = nullptr;
};

TEST_F(XrayImFusionTest, OutputPictureAtAllocation) {
  EXPECT_EQ(std::vector<int32_t>(
                {out_->width, out_->height, out_->stride, out_->word3, out_->color_space}),
            std::vector<int32_t>({1920, 640, 1920, 2, 26}));
  // The buffers start out white in both planes; the later tests rely on this to recognise samples
  // that were never written.
  EXPECT_EQ(OutA(0, 0), 0xFFFF);
  EXPECT_EQ(OutB(639, 1919), 0xFFFF);
}

TEST_F(XrayImFusionTest, LoneBackgroundIsCopied) {
  EnergyPicture background(
      300, 200, Ramp, [](int32_t r, int32_t c) { return Ramp(c, r); }, 320);
  ASSERT_EQ(Run({background.get()}), 0);
  EXPECT_TRUE(FuncLines().empty());
  // Width and height follow the background, while the stride stays that of the allocated buffer.
  EXPECT_EQ(std::vector<int32_t>({out_->width, out_->height, out_->stride}),
            std::vector<int32_t>({300, 200, 1920}));
  for (int32_t r : {0, 77, 199}) {
    for (int32_t c : {0, 150, 299}) {
      EXPECT_EQ(OutA(r, c), Ramp(r, c));
      EXPECT_EQ(OutB(r, c), Ramp(c, r));
    }
  }
  EXPECT_EQ(OutA(200, 0), 0xFFFF) << "rows past the background";
}

TEST_F(XrayImFusionTest, ObjectIsMultipliedIntoTheBackgroundAtItsArea) {
  // Background: grey 32768 with a white column 25; object: 32768 with a
  // white sample at (1, 1) of its placement.
  EnergyPicture background(
      40, 30, [](int32_t, int32_t c) { return static_cast<uint16_t>(c == 25 ? 65100 : 32768); },
      [](int32_t, int32_t c) { return static_cast<uint16_t>(c == 25 ? 65100 : 20000); });
  // The second plane of the object is 7 throughout and must not show up anywhere: both background
  // planes are multiplied by the object's first plane.
  EnergyPicture object(
      10, 10,
      [](int32_t r, int32_t c) { return static_cast<uint16_t>(r == 3 && c == 3 ? 65100 : 32768); },
      [](int32_t, int32_t) { return static_cast<uint16_t>(7); });
  // Corners are inclusive, so columns 2 to 5 and rows 2 to 4 are used. The white sample at row 3,
  // column 3 of the object lands at row 10 + 1, column 22 + 1 of the background.
  object.SetPlacement(2, 2, 5, 4);  // 4 x 3 samples
  auto area = FusionAt({22, 10, 25, 12});
  object.get()->extension = &area->extension();
  ASSERT_EQ(Run({background.get(), object.get()}), 0);
  EXPECT_TRUE(FuncLines().empty());
  EXPECT_EQ(OutA(10, 22), 16384);
  // 20000 * 32768 / 65536 = 10000, the second background plane times the first object plane.
  EXPECT_EQ(OutB(10, 22), 10000);
  EXPECT_EQ(OutA(11, 23), 32768) << "white object sample";
  EXPECT_EQ(OutB(11, 23), 20000);
  EXPECT_EQ(OutA(11, 25), 32768) << "white background takes the object";
  EXPECT_EQ(OutB(11, 25), 32768);
  // Row 12 is the last row of the area and is still fused, which row 13 below is not.
  EXPECT_EQ(OutA(12, 24), 16384);
  EXPECT_EQ(OutA(13, 24), 32768) << "below the area";
  EXPECT_EQ(OutA(10, 21), 32768) << "left of the area";
  EXPECT_EQ(background.a(10, 22), 16384) << "the background is fused in place";
}

TEST_F(XrayImFusionTest, FrameWithoutExtensionKeepsThePreviousArea) {
  EnergyPicture background(20, 20, 40000, 40000);
  EnergyPicture first(4, 4, 32768, 1);
  EnergyPicture second(4, 4, 32768, 1);
  first.SetPlacement(0, 0, 1, 1);
  second.SetPlacement(0, 0, 1, 1);
  auto area = FusionAt({5, 5, 6, 6});
  first.get()->extension = &area->extension();
  // The second object has no extension and falls back on the rectangle of the first, so the same
  // four samples are halved twice.
  ASSERT_EQ(Run({background.get(), first.get(), second.get()}), 0);
  EXPECT_EQ(OutA(5, 5), 10000);  // 40000 / 2 / 2
  EXPECT_EQ(OutA(7, 7), 40000);
}

TEST_F(XrayImFusionTest, BackgroundMustHaveNoPlacement) {
  EnergyPicture background(20, 20, 40000, 40000);
  // A single nonzero coordinate is enough for the first picture to be refused as background.
  background.SetPlacement(0, 0, 0, 1);
  ASSERT_EQ(Run({background.get()}), 0);
  EXPECT_EQ(FuncLines(),
            (std::vector<LogLine>{
                {"Error", "[SubfuncXrayImFusion] first input engy image is not bg image\n"}}));
  // Run reports success although the frame was refused; only the log and the untouched output,
  // still full size and white, tell the difference.
  EXPECT_EQ(out_->width, 1920);
  EXPECT_EQ(OutA(0, 0), 0xFFFF);
}

TEST_F(XrayImFusionTest, TwoFusionRectanglesStopTheFrame) {
  EnergyPicture background(20, 20, 40000, 40000);
  EnergyPicture first(4, 4, 32768, 1);
  EnergyPicture second(4, 4, 32768, 1);
  first.SetPlacement(0, 0, 1, 1);
  second.SetPlacement(0, 0, 1, 1);
  auto one = FusionAt({5, 5, 6, 6});
  // Both rectangles would fit the object and the background, so the number of entries alone is the
  // reason for stopping.
  auto two = FusionAt({0, 0, 1, 1}, 2);
  first.get()->extension = &one->extension();
  second.get()->extension = &two->extension();
  ASSERT_EQ(Run({background.get(), first.get(), second.get()}), 0);
  EXPECT_EQ(FuncLines(),
            (std::vector<LogLine>{
                {"Error", "[SubfuncXrayImFusion] the number of fusion rect exceeds!\n"}}));
  // One fusion took place before the stop, 40000 / 2 = 20000. The copy to the output comes after
  // the last object and is therefore never reached.
  EXPECT_EQ(background.a(5, 5), 20000) << "what was fused stays fused";
  EXPECT_EQ(OutA(5, 5), 0xFFFF) << "nothing copied out";
  EXPECT_EQ(out_->width, 1920);
}

TEST_F(XrayImFusionTest, UnequalSizesSkipTheFrame) {
  EnergyPicture background(20, 20, 40000, 40000);
  EnergyPicture first(4, 4, 32768, 1);
  EnergyPicture second(4, 4, 32768, 1);
  // Three columns by two rows against an area of two by two. The message prints right minus left
  // and bottom minus top, one less than the number of samples, hence width 1 against 2.
  first.SetPlacement(0, 0, 2, 1);
  second.SetPlacement(0, 0, 1, 1);
  auto area = FusionAt({5, 5, 6, 6});
  first.get()->extension = &area->extension();
  ASSERT_EQ(Run({background.get(), first.get(), second.get()}), 0);
  EXPECT_EQ(
      FuncLines(),
      (std::vector<LogLine>{{"Error",
                             "[SubfuncXrayImFusion] Merge area size is inconsistent with the obj! "
                             "merge_height 1 vs obj_height 1, merge_width 1 vs obj_width 2 \n"}}));
  // The skipped object still leaves its rectangle behind, and the second one, without an
  // extension, uses it: 40000 is halved exactly once.
  EXPECT_EQ(OutA(5, 5), 20000) << "the next frame is still fused";
}

TEST_F(XrayImFusionTest, NoFrame) {
  ASSERT_EQ(Run({}), 0);
  EXPECT_EQ(FuncLines(),
            (std::vector<LogLine>{{"Error", "[SubfuncXrayImFusion] input image is NULL\n"}}));
  LoaderInput input;
  // An input without the multidata_out key also returns 0, like the empty list above.
  ASSERT_EQ(Process(input), 0);
}

TEST_F(XrayImFusionTest, RefusedPicturesAndRectangles) {
  struct Case {
    const char* name;
    int32_t bg_width;
    int32_t bg_height;
    qvpipe_rect_s16_t area;
    bool with_area;
    std::string line;
  };
  // Each limit is passed by one: 1921 columns, 641 rows, column 20 in a picture whose last column
  // is 19, and column -1. In the last case no earlier frame has left a rectangle to fall back on.
  const Case cases[] = {
      {"wide background",
       1921,
       10,
       {0, 0, 1, 1},
       true,
       "[SubfuncXrayImFusion] bg image 1921x10 does not fit the output 1920x640\n"},
      {"tall background",
       10,
       641,
       {0, 0, 1, 1},
       true,
       "[SubfuncXrayImFusion] bg image 10x641 does not fit the output 1920x640\n"},
      {"area past the background",
       20,
       20,
       {19, 5, 20, 6},
       true,
       "[SubfuncXrayImFusion] frame 1: fusion rect or obj rect is out of image\n"},
      {"area left of the background",
       20,
       20,
       {-1, 5, 0, 6},
       true,
       "[SubfuncXrayImFusion] frame 1: fusion rect or obj rect is out of image\n"},
      {"no area yet",
       20,
       20,
       {0, 0, 1, 1},
       false,
       "[SubfuncXrayImFusion] frame 1 has no fusion rect\n"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    EnergyPicture background(c.bg_width, c.bg_height, 40000, 40000);
    EnergyPicture object(4, 4, 32768, 1);
    object.SetPlacement(0, 0, 1, 1);
    // Declared outside the condition so that the block outlives Run, which reads it through the
    // extension pointer.
    auto area = FusionAt(c.area);
    if (c.with_area) object.get()->extension = &area->extension();
    ASSERT_EQ(Run({background.get(), object.get()}), 0) << c.name;
    EXPECT_EQ(FuncLines(), (std::vector<LogLine>{{"Error", c.line}})) << c.name;
  }
  // The object's placement must lie in the object picture too.
  log_.Clear();
  EnergyPicture background(20, 20, 40000, 40000);
  EnergyPicture object(4, 4, 32768, 1);
  // Columns and rows 3 to 4 leave a 4 x 4 picture by one. The size still equals that of the area,
  // so the bounds check is what refuses it, not the size check.
  object.SetPlacement(3, 3, 4, 4);
  auto area = FusionAt({5, 5, 6, 6});
  object.get()->extension = &area->extension();
  ASSERT_EQ(Run({background.get(), object.get()}), 0);
  EXPECT_EQ(
      FuncLines(),
      (std::vector<LogLine>{
          {"Error", "[SubfuncXrayImFusion] frame 1: fusion rect or obj rect is out of image\n"}}));
  // The refusal comes before any sample is fused, so the background keeps its value.
  EXPECT_EQ(background.a(5, 5), 40000);
}

}  // namespace
}  // namespace subfunc_test
