// The X-ray impenetrable-region sub-function: dark or marking-coloured
// pixels inside the search regions, labelled, size-filtered, merged and
// reported; the scanner model of an update file sets the dark threshold.
#include "subfunc_xray/xray_impenetrable.h"

#include <string>
#include <vector>

#include "qv_test/xray_filter_inputs.h"
#include "qvop_nnx_platform_config.h"
#include "records/qvivs_control_payloads.h"
#include "xray_fixture.h"

namespace subfunc_test {
namespace {

using qv_test::LoaderInput;
using qv_test::Nv12Picture;
using qv_test::XrayObject;
using qv_test::XrayOdRecord;
using subfunc_xray::SubfuncXrayImpenetrable;

constexpr const char* kImpenetrableKey = "SUBFUNC_XRAY_IMPENETRABLE";
constexpr uint8_t kGrey = 128;

// Flattens the first num rectangles, in reported order, so one comparison checks count, order and
// corners.
std::vector<std::vector<int16_t>> Rects(const qvpipe_output_od_t* out) {
  std::vector<std::vector<int16_t>> rects;
  for (int32_t i = 0; i < out->num; ++i) {
    const qvpipe_rect_s16_t& r = out->objects[i].rect;
    rects.push_back({r.left, r.top, r.right, r.bottom});
  }
  return rects;
}

// Find reads out_, which stays null until MakeImpenetrable has run, so a test that searches a
// picture must make the function first. Making another one in the same test also replaces the
// output record.
class XrayImpenetrableTest : public XrayFilterTest {
 protected:
  // Returns null when the factory yields nothing or another type, so callers assert on the result
  // first. The create block points to base_ and that to platform_; as members they stay valid for
  // the rest of the test, not just for this call.
  SubfuncXrayImpenetrable* MakeImpenetrable(const std::string& params = "{}") {
    auto* func = dynamic_cast<SubfuncXrayImpenetrable*>(Make(kImpenetrableKey, params));
    if (func == nullptr) return nullptr;
    platform_.size = sizeof(platform_);
    platform_.platform_type = 39;
    base_.platform_config_ptr = &platform_;
    block_.base = &base_;
    EXPECT_EQ(func->SetCreateParams(&block_), 0);
    out_ = NewOutput(0x5a);
    return func;
  }
  // The rectangles found in the picture within `regions` (whole picture
  // when none are given).
  std::vector<std::vector<int16_t>> Find(const Nv12Picture& picture,
                                         const std::vector<qvpipe_rect_s16_t>* regions = nullptr) {
    LoaderInput input;
    input.Put("frame", picture.record());
    if (regions != nullptr) {
      std::vector<qvpipe_od_object_t> objects;
      for (const qvpipe_rect_s16_t& region : *regions) objects.push_back(XrayObject(region, 1, 1));
      input.Put("od_out", XrayOdRecord(objects, 54));
    }
    EXPECT_EQ(Process(input), 0);
    EXPECT_EQ(out_->service_type, 52);
    return Rects(out_);
  }
  int UpdateWith(const std::string& text) {
    const std::string path = dir_.Write("update.json", text);
    qvivs_xray_text_t param{};
    // The path is copied into a mutable buffer with its own terminator, and the buffer has to live
    // until Control returns.
    std::vector<char> chars(path.begin(), path.end());
    chars.push_back('\0');
    param.text = chars.data();
    return func_->Control(4009, &param);
  }
  std::vector<LogLine> FuncLines() const {
    std::vector<LogLine> lines;
    for (const LogLine& line : Lines()) {
      if (line.level != "?") lines.push_back(line);
    }
    return lines;
  }

  qvop_nnx_platform_config_t platform_{};
  qvpipe_create_base_tag base_{};
  qvpipe_create_func_ocr_tag block_{};
  qvpipe_output_od_t* out_ = nullptr;
};

TEST_F(XrayImpenetrableTest, DarkPatchInsideARegionIsOneObject) {
  ASSERT_NE(MakeImpenetrable(), nullptr);
  Nv12Picture picture(64, 48, kGrey, kGrey, kGrey);
  // Right and bottom are exclusive: 12 to 16 darkens columns and rows 12 to 15, and the reported
  // rectangle follows the same convention.
  picture.FillLuma(12, 12, 16, 16, 0);
  picture.FillLuma(44, 30, 48, 34, 0);  // outside the region
  const std::vector<qvpipe_rect_s16_t> regions = {XrayRect(10, 10, 30, 30)};
  EXPECT_EQ(Find(picture, &regions), (std::vector<std::vector<int16_t>>{{12, 12, 16, 16}}));
  EXPECT_FLOAT_EQ(out_->objects[0].confidence, 1.0f);
  EXPECT_EQ(out_->objects[0].coarse_type, 43);
  EXPECT_EQ(out_->objects[0].sub_type, 7);
  const std::vector<qvpipe_rect_s16_t> elsewhere = {XrayRect(0, 0, 8, 8)};
  // The same record held one object a moment ago, so this also shows that the count goes back to
  // 0.
  EXPECT_EQ(Find(picture, &elsewhere), (std::vector<std::vector<int16_t>>{}));
}

TEST_F(XrayImpenetrableTest, WithoutRegionsTheWholePictureIsSearched) {
  ASSERT_NE(MakeImpenetrable(), nullptr);
  Nv12Picture picture(64, 48, kGrey, kGrey, kGrey);
  picture.FillLuma(0, 0, 4, 4, 0);
  picture.FillLuma(60, 44, 64, 48, 0);
  EXPECT_EQ(Find(picture), (std::vector<std::vector<int16_t>>{{0, 0, 4, 4}, {60, 44, 64, 48}}));
}

TEST_F(XrayImpenetrableTest, RegionsBeyondThePictureAreClipped) {
  ASSERT_NE(MakeImpenetrable(), nullptr);
  Nv12Picture picture(64, 48, kGrey, kGrey, kGrey);
  picture.FillLuma(60, 44, 64, 48, 0);
  // The first region is cut down to the picture and must still reach its last corner. The second
  // has its left at 200 and its right at 100; it adds nothing and does not fail the frame.
  const std::vector<qvpipe_rect_s16_t> regions = {XrayRect(-100, -100, 3000, 2000),
                                                  XrayRect(200, 200, 100, 100)};
  EXPECT_EQ(Find(picture, &regions), (std::vector<std::vector<int16_t>>{{60, 44, 64, 48}}));
}

// With a dark threshold of 10, luma 9 is marked and 10 is not. Otherwise the marking colour needs
// luma 75 to 93, a first chroma byte of at least 246 and a second of at least 90. For example 84,
// 245, 90 fails on the first chroma byte alone.
TEST_F(XrayImpenetrableTest, ColourTestBounds) {
  struct Case {
    uint8_t y, c1, c2;
    bool marked;
  };
  const Case cases[] = {
      {9, kGrey, kGrey, true}, {10, kGrey, kGrey, false}, {75, 246, 90, true},
      {74, 246, 90, false},    {93, 246, 90, true},       {94, 246, 90, false},
      {84, 245, 90, false},    {84, 255, 89, false},      {84, 255, 255, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subfunc_xray::XrayImpenetrablePixel(c.y, c.c1, c.c2, 10), c.marked)
        << int{c.y} << " " << int{c.c1} << " " << int{c.c2};
  }
}

// Luma 84 is above the dark threshold, so the patch can be found by its colour alone. Columns 10
// and 15 share chroma pairs with the patch's edge columns, but their luma stays 128, outside 75 to
// 93, which keeps the rectangle at 11 to 15.
TEST_F(XrayImpenetrableTest, MarkingColourIsReadFromTheHalfHeightChromaRow) {
  ASSERT_NE(MakeImpenetrable(), nullptr);
  Nv12Picture picture(64, 48, kGrey, kGrey, kGrey);
  // Rows 20..23 read chroma rows 10 and 11; an odd first column reads the
  // pair of the even column before it.
  picture.FillLuma(11, 20, 15, 24, 84);
  for (int32_t y = 20; y < 24; ++y)
    for (int32_t x = 11; x < 15; ++x) picture.SetChroma(x, y, 250, 100);
  EXPECT_EQ(Find(picture), (std::vector<std::vector<int16_t>>{{11, 20, 15, 24}}));
}

// The gap is the next left edge minus the exclusive right edge: 23 - 14 = 9 merges, 24 - 14 = 10
// does not.
TEST_F(XrayImpenetrableTest, ComponentsCloserThanTenPixelsMerge) {
  ASSERT_NE(MakeImpenetrable(), nullptr);
  Nv12Picture near(64, 48, kGrey, kGrey, kGrey);
  near.FillLuma(10, 10, 14, 14, 0);
  near.FillLuma(23, 10, 27, 14, 0);  // 9 pixels from the first
  EXPECT_EQ(Find(near), (std::vector<std::vector<int16_t>>{{10, 10, 27, 14}}));
  Nv12Picture apart(64, 48, kGrey, kGrey, kGrey);
  apart.FillLuma(10, 10, 14, 14, 0);
  apart.FillLuma(24, 10, 28, 14, 0);  // 10 pixels
  EXPECT_EQ(Find(apart), (std::vector<std::vector<int16_t>>{{10, 10, 14, 14}, {24, 10, 28, 14}}));
}

// The distance is Euclidean and must be strictly below 10 to merge. From the first box's corner at
// 10, 10 the corner 16, 18 is sqrt(36 + 64) = 10 away and stays apart, while 16, 17 gives sqrt(36
// + 49), about 9.2, and merges.
TEST_F(XrayImpenetrableTest, MergeMeasuresTheGapBetweenBoxes) {
  struct Case {
    qvpipe_rect_s16_t second;
    size_t left;
  };
  const qvpipe_rect_s16_t first = XrayRect(0, 0, 10, 10);
  const Case cases[] = {
      {XrayRect(16, 18, 20, 20), 2},  // dx 6, dy 8: 10 apart
      {XrayRect(16, 17, 20, 20), 1},  // dx 6, dy 7
      {XrayRect(5, 5, 8, 8), 1},      // inside
      {XrayRect(0, 19, 4, 22), 1},    // dy 9
  };
  for (const Case& c : cases) {
    std::vector<qvpipe_rect_s16_t> rects = {first, c.second};
    subfunc_xray::MergeXrayRects(&rects);
    EXPECT_EQ(rects.size(), c.left) << c.second.left << "," << c.second.top;
  }
  // A union that comes close to an earlier rectangle merges it too.
  std::vector<qvpipe_rect_s16_t> chain = {XrayRect(0, 0, 4, 4), XrayRect(40, 0, 44, 4),
                                          XrayRect(12, 0, 16, 4), XrayRect(24, 0, 32, 4)};
  // Left to right the boxes span 0-4, 12-16, 24-32 and 40-44, with gaps of 8. The outer two are 36
  // apart and join only through the middle ones.
  subfunc_xray::MergeXrayRects(&chain);
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].right, 44);
}

// The two thin patches have 12 pixels, as many as the 4 x 3 one that is kept, so their 2-pixel
// side drops them and not their area.
TEST_F(XrayImpenetrableTest, SmallComponentsAreFilteredOut) {
  Nv12Picture picture(64, 48, kGrey, kGrey, kGrey);
  picture.FillLuma(2, 2, 4, 8, 0);      // 2 wide
  picture.FillLuma(20, 2, 26, 4, 0);    // 2 high
  picture.FillLuma(40, 2, 43, 5, 0);    // 9 pixels
  picture.FillLuma(20, 30, 24, 33, 0);  // 4 x 3
  ASSERT_NE(MakeImpenetrable(), nullptr);
  EXPECT_EQ(Find(picture), (std::vector<std::vector<int16_t>>{{20, 30, 24, 33}}));
  ASSERT_NE(MakeImpenetrable(R"({"min_area": 4, "min_width": 2, "min_height": 2})"), nullptr);
  EXPECT_EQ(Find(picture).size(), 4u);
}

TEST_F(XrayImpenetrableTest, RectanglesBeyondTheCapacityAreDroppedWithAWarning) {
  SetLevel(ALG_LOG_WARNING);
  ASSERT_NE(MakeImpenetrable(R"({"max_obj_num": 2})"), nullptr);
  const std::vector<qvpipe_rect_s16_t> rects = {XrayRect(0, 0, 1, 1), XrayRect(2, 0, 3, 1),
                                                XrayRect(4, 0, 5, 1)};
  // Calling the writer directly leaves out search, filter and merge. It stores the first two boxes
  // in input order and reports the full count of 3.
  subfunc_xray::WriteXrayImpenetrableObjects(rects, out_, 2);
  EXPECT_EQ(out_->num, 2);
  EXPECT_EQ(out_->objects[1].rect.left, 2);
  EXPECT_EQ(FuncLines(), (std::vector<LogLine>{{"Warning",
                                                "impenetrable obj 3 exceed max obj num 2! drop "
                                                "other obj\n"}}));
}

// The picture is plain grey with nothing to label, so both failures come from the configuration
// and not from the frame.
TEST_F(XrayImpenetrableTest, LabellingFailuresFailTheFrame) {
  Nv12Picture picture(64, 48, kGrey, kGrey, kGrey);
  LoaderInput input;
  input.Put("frame", picture.record());
  // 8-bit labels hold at most 255 components.
  ASSERT_NE(MakeImpenetrable(R"({"max_obj_num": 256})"), nullptr);
  EXPECT_EQ(Process(input), -1);
  EXPECT_EQ(FuncLines(), (std::vector<LogLine>{{"Error", "QVIVS_ALG_Utils_CCL error\n"}}));
  // An unparsable configuration makes no component buffer.
  ASSERT_NE(MakeImpenetrable("{"), nullptr);
  EXPECT_EQ(config_result_, 53533);
  log_.Clear();
  EXPECT_EQ(Process(input), -1);
  EXPECT_EQ(FuncLines(), (std::vector<LogLine>{{"Error", "QVIVS_ALG_Utils_CCL error\n"}}));
}

// A frame that cannot be read gives -2, whereas a labelling failure gives -1. The stride cases
// allow 63 luma bytes and 62 interleaved chroma bytes for a row of 64 pixels, too few for either
// plane.
TEST_F(XrayImpenetrableTest, FramesWithoutUsablePlanesFail) {
  ASSERT_NE(MakeImpenetrable(), nullptr);
  struct Case {
    const char* name;
    void (*spoil)(qvvis_pic_v2_t*);
  };
  const Case cases[] = {
      {"no luma", [](qvvis_pic_v2_t* p) { p->buffer_addr1.addr1 = nullptr; }},
      {"no chroma", [](qvvis_pic_v2_t* p) { p->buffer_addr1.addr2 = nullptr; }},
      {"short stride", [](qvvis_pic_v2_t* p) { p->stride = p->width - 1; }},
      {"short chroma stride", [](qvvis_pic_v2_t* p) { p->uv_stride = p->width - 2; }},
      {"no width", [](qvvis_pic_v2_t* p) { p->width = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // spoil edits the record in place, so a shared picture would carry the damage into the next
    // case.
    Nv12Picture picture(64, 48, kGrey, kGrey, kGrey);
    c.spoil(picture.record().get());
    LoaderInput input;
    input.Put("frame", picture.record());
    log_.Clear();
    EXPECT_EQ(Process(input), -2);
    EXPECT_EQ(FuncLines().size(), 1u);
  }
  LoaderInput regions_only;
  regions_only.Put("od_out", XrayOdRecord({}, 54));
  EXPECT_EQ(Process(regions_only), -2);
}

TEST_F(XrayImpenetrableTest, MachineTypeOfTheUpdateFile) {
  SubfuncXrayImpenetrable* func =
      MakeImpenetrable(R"({"machine_type_prefix_a": "AB12345", "machine_type_prefix_b": "CD678"})");
  ASSERT_NE(func, nullptr);
  struct Case {
    const char* text;
    int result;
    int32_t threshold;
    const char* line;
  };
  // One function takes these files in turn, so the threshold carries over and the order of the
  // rows matters. AB12345-E starts with the first prefix and gives 47; ZZ matches neither,
  // succeeds and keeps 47; CD678 gives 72. AB1234 is shorter than the first prefix, so it does not
  // match and 72 stays.
  const Case cases[] = {
      {R"({"Other": 1})", -1, 10, "update json has no param Hardware!\n"},
      {R"({"Hardware": {"Model": "AB12345"}})", -1, 10, "Hardware has no param MachineType!\n"},
      {R"({"Hardware": 3})", -1, 10, "Hardware has no param MachineType!\n"},
      {R"({"Hardware": {"MachineType": 7}})", -1, 10, "Hardware param is not a string!\n"},
      {R"({"Hardware": {"MachineType": "XY99999"}})", 0, 10, nullptr},
      {R"({"Hardware": {"MachineType": "AB12345-E"}})", 0, 47, nullptr},
      {R"({"Hardware": {"MachineType": "ZZ"}})", 0, 47, nullptr},
      {R"({"Hardware": {"MachineType": "CD678"}})", 0, 72, nullptr},
      {R"({"Hardware": {"MachineType": "AB1234"}})", 0, 72, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    log_.Clear();
    EXPECT_EQ(UpdateWith(c.text), c.result);
    EXPECT_EQ(func->dark_threshold(), c.threshold);
    if (c.line == nullptr) {
      EXPECT_EQ(FuncLines(), (std::vector<LogLine>{}));
    } else {
      EXPECT_EQ(FuncLines(), (std::vector<LogLine>{{"Error", c.line}}));
    }
  }
  // The raised threshold finds a darker grey.
  Nv12Picture picture(64, 48, kGrey, kGrey, kGrey);
  // Luma 60 is under the 72 left by the last update but above 47 and 10, so a hit proves that the
  // search uses the updated threshold.
  picture.FillLuma(10, 10, 14, 14, 60);
  EXPECT_EQ(Find(picture), (std::vector<std::vector<int16_t>>{{10, 10, 14, 14}}));
}

// Without configured prefixes AB12345, which gives 47 in the test before, changes nothing. The
// update still succeeds, as an unmatched type is no error.
TEST_F(XrayImpenetrableTest, NoMachineTypeMatchesUntilPrefixesAreConfigured) {
  SubfuncXrayImpenetrable* func = MakeImpenetrable();
  ASSERT_NE(func, nullptr);
  EXPECT_EQ(UpdateWith(R"({"Hardware": {"MachineType": ""}})"), 0);
  EXPECT_EQ(UpdateWith(R"({"Hardware": {"MachineType": "AB12345"}})"), 0);
  EXPECT_EQ(func->dark_threshold(), 10);
}

}  // namespace
}  // namespace subfunc_test
