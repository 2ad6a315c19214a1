// Board-writing capture: configuration, creation, the output pictures, the
// people areas and their blending, the reference picture's refresh, the
// commands and the refused frames.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qvivs_imgpreproc.h"
#include "records/qvpipe_payload_records.h"
#include "subfunc_boardwriting/subfunc_boardwriting_analysis.h"
#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

using subfunc_boardwriting::BoxGrouper;
using subfunc_boardwriting::expandRect;
using subfunc_boardwriting::SubfuncBoardwritingAnalysis;

// Drives SubfuncBoardwritingAnalysis directly and compares its output picture with synthetic
// input, sample by sample. BoardwritingTest::Make configures and creates it and takes one output
// record; Rule then sets an alert region, and Frame feeds one picture with its people boxes and
// leaves the result in that record. The sub-function carries its reference picture, board memory
// and clear-frame count from one frame to the next, so the order of the Frame calls decides what a
// test sees. Drop returns the record before the object goes. The configuration and geometry tests
// need neither pictures nor rules.
constexpr int32_t kPicW = 64;
constexpr int32_t kPicH = 48;

using LumaPattern = uint8_t (*)(int32_t x, int32_t y);
// The two patterns have separate ranges, 40 to 129 here and 141 to 200 for LivePattern, so a
// single luma sample tells which picture it came from. Both vary with x and y, so a shifted or
// wrongly strided copy shows as well.
uint8_t BoardPattern(int32_t x, int32_t y) { return static_cast<uint8_t>(40 + (x * 3 + y) % 90); }
uint8_t LivePattern(int32_t x, int32_t y) { return static_cast<uint8_t>(200 - (x + 2 * y) % 60); }

// An i420 picture of the test from the global handle: luma by pattern (plus
// `shift`), chroma by position.
class BoardPicture {
 public:
  BoardPicture(int32_t width, int32_t height, LumaPattern luma, int32_t shift = 0,
               int32_t color_space = QVIVS_COLORSPACE_I420) {
    made_ = QVIVS_ImageCreateEmpty(&picture_, width, height, color_space, 0) == 0;
    // Only i420 pictures are filled, because the loops below assume three separate planes with
    // halved chroma. A picture in another colour space keeps whatever the library put there and
    // serves only for frames that are refused.
    if (!made_ || color_space != QVIVS_COLORSPACE_I420) return;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x)
        Plane(0)[y * picture_.image_info.stride + x] = static_cast<uint8_t>(luma(x, y) + shift);
    }
    for (int32_t y = 0; y < height / 2; ++y) {
      for (int32_t x = 0; x < width / 2; ++x) {
        // U follows the column and V the row, so swapped planes or swapped coordinates are
        // noticed. Both luma patterns share this chroma, so it cannot tell a board picture from a
        // live one.
        Plane(1)[y * picture_.image_info.uv_stride + x] = static_cast<uint8_t>(100 + x);
        Plane(2)[y * picture_.image_info.uv_stride + x] = static_cast<uint8_t>(150 + y);
      }
    }
  }
  ~BoardPicture() {
    // Only a picture that was really created is given back. Copying is deleted below because two
    // owners would destroy the same buffers twice.
    if (made_) QVIVS_ImageDestroy(&picture_);
  }
  BoardPicture(const BoardPicture&) = delete;
  BoardPicture& operator=(const BoardPicture&) = delete;

  // Rebuilds the view on each call and returns a pointer into this object, so it is valid only as
  // long as the picture lives. The view refers to the same samples: BlackLuma fills through it and
  // reads the change back with Y.
  qvvis_pic_v2_t* v2() {
    std::memset(&v2_, 0, sizeof(v2_));
    QvivsPicImgToPicV2(&picture_, &v2_);
    return &v2_;
  }
  uint8_t* Plane(int i) {
    void* planes[3] = {picture_.buffer_addr1.addr1, picture_.buffer_addr1.addr2,
                       picture_.buffer_addr1.addr3};
    return static_cast<uint8_t*>(planes[i]);
  }
  // Rows are addressed by stride, not by width, since the library may pad them.
  uint8_t Y(int32_t x, int32_t y) { return Plane(0)[y * picture_.image_info.stride + x]; }

 private:
  bool made_ = false;
  qvivs_pic_img_t picture_{};
  qvvis_pic_v2_t v2_{};
};

uint8_t LumaOf(const qvivs_pic_img_t& picture, int32_t x, int32_t y) {
  return static_cast<const uint8_t*>(picture.buffer_addr1.addr1)[y * picture.image_info.stride + x];
}

// The luma that the fill writes for black, read from a picture it filled.
uint8_t BlackLuma() {
  BoardPicture probe(16, 16, BoardPattern);
  qvivs_pic_img_t picture;
  QvvisPicV2ToPicImg(probe.v2(), &picture);
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. The value is read back from a filled picture so that the tests need no constant of
  // their own for black.
  EXPECT_EQ(QVIVS_ImageFill(&picture, nullptr, 0, 0, 1, nullptr), 0);
  return probe.Y(3, 3);
}

// Right and bottom belong to the box: Box(18, 14, 23, 21) covers 6 x 8 samples.
qvpipe_rect_s16_t Box(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  return qvpipe_rect_s16_t{left, top, right, bottom};
}

// A rule of the caller: an alert region on the 1024 grid and one
// board-writing function record.
struct HostRule {
  // The members point to one another (list to rule, rule to base and function), so a copy would
  // still refer to the original. Keep the object in place while it is used. The default corners
  // 256 and 768 on the 1024 grid become x 16 to 48 and y 12 to 36 on the 64 x 48 picture.
  HostRule(int32_t transparency, int16_t left = 256, int16_t top = 256, int16_t right = 768,
           int16_t bottom = 768) {
    base.alert_region.point_num = 4;
    // The corners go round the rectangle in order; swapping two neighbours would turn the outline
    // into a crossed shape.
    base.alert_region.points[0] = {left, top};
    base.alert_region.points[1] = {right, top};
    base.alert_region.points[2] = {right, bottom};
    base.alert_region.points[3] = {left, bottom};
    function.func_type = QVIVS_FUNC_TYPE_BOARD_WRITING;
    function.enable = 1;
    function.body_transparency = transparency;
    rule.rule_type = QVIVS_RULE_TYPE_ALERT_REGION;
    rule.enable = 1;
    rule.base_info = &base;
    rule.function_nr = 1;
    rule.function_info_ptr[0] = &function;
    list.rule = &rule;
    list.rule_num = 1;
  }
  qvivs_vds_rule_base_tag base{};
  qvivs_rule_func_boardwriting_t function{};
  TbaRule rule{};
  TbaRuleList list{};
};

class BoardwritingTest : public SubfuncTest {
 protected:
  // The sub-function and its record go first, while the base fixture is still fully set up.
  void TearDown() override {
    Drop();
    SubfuncTest::TearDown();
  }

  // Makes the sub-function as the module does: configuration, creation
  // block, one pool record.
  void Make(const std::string& params = R"("max_output_im_width": 128, "max_output_im_height": 96)",
            int32_t platform_type = 0) {
    // Lets a test call this once per case: each call starts with a new object, without reference
    // picture and with its counters at their start.
    Drop();
    func_ = std::make_unique<SubfuncBoardwritingAnalysis>();
    // The argument is the inside of "alg_params" without its braces, so an empty string gives an
    // empty object.
    func_->ReadConfig(R"({"alg_name": "SUBFUNC_BOARDWRITING", "alg_params": {)" + params + "}}");
    platform_.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
    platform_.platform_type = platform_type;
    base_.platform_config_ptr = &platform_;
    block_.base = &base_;
    // The order is fixed: the configuration sets the output size, creation sets up the memory
    // handle, and only then can an output record be allocated. The ASSERT ends only this helper,
    // not the calling test.
    ASSERT_EQ(func_->SetCreateParams(&block_), 0);
    record_ = func_->AllocOutputMem();
    ASSERT_NE(record_, nullptr);
  }
  void Drop() {
    // The record has to go back to the object that allocated it, so it is released before the
    // reset. A second call finds no object and does nothing.
    if (func_ != nullptr) {
      func_->ReleaseOutputMem(record_);
      record_ = nullptr;
      func_.reset();
    }
  }

  int Frame(BoardPicture* picture, const std::vector<qvpipe_rect_s16_t>& people) {
    // One object more than there are people, so that the object pointer is not null for an empty
    // list; the count below is the true number.
    objects_.assign(people.size() + 1, qvpipe_od_object_t{});
    for (size_t i = 0; i < people.size(); ++i) objects_[i].rect = people[i];
    od_ = qvpipe_output_od_t{};
    od_.objects = objects_.data();
    od_.num = static_cast<int32_t>(people.size());
    qvpipe::OperatorDataMap input;
    qvpipe::OperatorDataMap output;
    // A name without "." and with a null record accompanies every frame and must be passed over.
    input["plain"] = nullptr;
    // The records belong to the fixture or the test, so the shared pointers get deleters that do
    // nothing. Without them the map would try to free members and locals.
    input["det.od_out"] = std::shared_ptr<void>(&od_, [](void*) {});
    input["cam.frame"] = std::shared_ptr<void>(picture->v2(), [](void*) {});
    output["bw.func_out"] = std::shared_ptr<void>(record_, [](void*) {});
    return func_->Process(input, output);
  }
  // Command 16 takes the rule list.
  int Rule(HostRule* rule) { return func_->Control(16, &rule->list); }

  qvpipe_output_func_ocr_t* out() { return static_cast<qvpipe_output_func_ocr_t*>(record_); }
  uint8_t OutY(int32_t x, int32_t y) {
    const qvvis_pic_v2_t* p = out()->picture;
    return static_cast<const uint8_t*>(p->buffer_addr1.addr1)[y * p->stride + x];
  }
  uint8_t OutU(int32_t x, int32_t y) {
    const qvvis_pic_v2_t* p = out()->picture;
    return static_cast<const uint8_t*>(p->buffer_addr1.addr2)[y * p->uv_stride + x];
  }
  // Every luma and chroma sample of the output equals the picture's.
  void ExpectOutputEquals(BoardPicture* picture) {
    // The output picture was made at the configured maximum, 128 x 96 by default, and must report
    // the size of the input after a frame.
    const qvvis_pic_v2_t* p = out()->picture;
    ASSERT_EQ(p->width, kPicW);
    ASSERT_EQ(p->height, kPicH);
    for (int32_t y = 0; y < kPicH; ++y) {
      for (int32_t x = 0; x < kPicW; ++x) ASSERT_EQ(OutY(x, y), picture->Y(x, y)) << x << "," << y;
    }
    for (int32_t y = 0; y < kPicH / 2; ++y) {
      for (int32_t x = 0; x < kPicW / 2; ++x) {
        // Expected chroma comes from the position alone, as BoardPicture writes it. The U check
        // uses OutU and the V check the third plane, with the same chroma stride.
        ASSERT_EQ(OutU(x, y), 100 + x);
        ASSERT_EQ(static_cast<const uint8_t*>(p->buffer_addr1.addr3)[y * p->uv_stride + x],
                  150 + y);
      }
    }
  }

  std::unique_ptr<SubfuncBoardwritingAnalysis> func_;
  void* record_ = nullptr;
  // Make links these three by pointers, block_ to base_ to platform_. They are members so that
  // they stay in place for as long as func_ exists.
  qvop_nnx_platform_config_t platform_{};
  qvpipe_create_base_tag base_{};
  qvpipe_create_func_ocr_tag block_{};
  std::vector<qvpipe_od_object_t> objects_;
  qvpipe_output_od_t od_{};
};

TEST(BoardwritingRegistryTest, KeyMakesTheClass) {
  const SubfuncFactory factory = FindSubfuncFactory("SUBFUNC_BOARDWRITING");
  ASSERT_NE(factory, nullptr);
  // The factory returns a raw pointer that the caller owns; the cast then proves that the key
  // leads to this very class.
  std::unique_ptr<FuncBase> func(factory());
  EXPECT_NE(dynamic_cast<SubfuncBoardwritingAnalysis*>(func.get()), nullptr);
}

struct ConfigCase {
  // The inside of "alg_params", or, after a leading '!', the whole text to parse. The latter makes
  // it possible to test text that is not JSON.
  const char* params;
  float w, h;
  int32_t clear_frames;
  int result;
  std::vector<LogLine> lines;
};

class BoardwritingConfigTest : public SubfuncTest,
                               public testing::WithParamInterface<ConfigCase> {};

TEST_P(BoardwritingConfigTest, ReadsTheSettings) {
  const ConfigCase& c = GetParam();
  // The warnings are part of the expected result, so the level must let them through.
  SetLevel(ALG_LOG_WARNING);
  SubfuncBoardwritingAnalysis func;
  const std::string text = c.params[0] == '!'
                               ? std::string(c.params + 1)
                               : std::string(R"({"alg_params": {)") + c.params + "}}";
  EXPECT_EQ(func.ReadConfig(text), c.result);
  // The settings are compared after a failed read too: the defaults 0.2, 0.2 and 5 must then still
  // stand.
  EXPECT_FLOAT_EQ(func.expand_w_ratio(), c.w);
  EXPECT_FLOAT_EQ(func.expand_h_ratio(), c.h);
  EXPECT_EQ(func.max_clear_frames(), c.clear_frames);
  EXPECT_EQ(Lines(), c.lines);
}

// Given both for an array of the wrong length and for a plain number; both ratios then keep their
// defaults.
const LogLine kArrayWarning{
    "Warning",
    "[SUBFUNC_BOARDWRITING][ReadConfig] Invalid expand_ratio value from config, expected an array "
    "of length 2. Use the default value instead.\n"};
// The two ratios are judged one by one: in [1, 0.5] the integer 1 is not accepted as a float, so
// the width keeps 0.2 while the height takes 0.5. The value 1e39 does not fit a float and is
// treated the same way.
const LogLine kWidthWarning{
    "Warning",
    "[SUBFUNC_BOARDWRITING][ReadConfig] Invalid value for expand_w_ratio from config, expected a "
    "float. Use the default value instead.\n"};

// Values of the right type outside 0 to 1 are limited without a warning: [2.0, -1.0] gives 1.0 and
// 0.0. A value of the wrong type, such as 2.5 for the whole-number max_clear_frames, gives a
// warning and the default but still returns 0. Only text that cannot be parsed fails the read.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardwritingConfigTest,
    testing::Values(
        ConfigCase{"", 0.2f, 0.2f, 5, 0, {}},
        ConfigCase{R"("expand_ratio": [0.5])", 0.2f, 0.2f, 5, 0, {kArrayWarning}},
        ConfigCase{R"("expand_ratio": 0.5)", 0.2f, 0.2f, 5, 0, {kArrayWarning}},
        ConfigCase{R"("expand_ratio": [1, 0.5])", 0.2f, 0.5f, 5, 0, {kWidthWarning}},
        ConfigCase{R"("expand_ratio": [0.3, "x"])",
                   0.3f,
                   0.2f,
                   5,
                   0,
                   {{"Warning",
                     "[SUBFUNC_BOARDWRITING][ReadConfig] Invalid value for expand_h_ratio from "
                     "config, expected a float. Use the default value instead.\n"}}},
        ConfigCase{R"("expand_ratio": [2.0, -1.0])", 1.0f, 0.0f, 5, 0, {}},
        ConfigCase{R"("expand_ratio": [1e39, 0.5])", 0.2f, 0.5f, 5, 0, {kWidthWarning}},
        ConfigCase{R"("max_clear_frames": 2.5)",
                   0.2f,
                   0.2f,
                   5,
                   0,
                   {{"Warning",
                     "[SUBFUNC_BOARDWRITING][ReadConfig] Invalid value for max_clear_frames from "
                     "config, expected an int. Use the default value instead.\n"}}},
        ConfigCase{R"("max_clear_frames": 9)", 0.2f, 0.2f, 9, 0, {}},
        ConfigCase{
            "!{not json",
            0.2f,
            0.2f,
            5,
            -12003,
            {{"Error", "[SUBFUNC_BOARDWRITING][ReadConfig] parse json {not json error\n"}}}));

TEST_F(BoardwritingTest, CreationNeedsItsBlock) {
  SubfuncBoardwritingAnalysis func;
  EXPECT_EQ(func.SetCreateParams(nullptr), -2);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "prm is NULL!\n"}}));
  // A refused creation must leave no memory handle behind.
  EXPECT_EQ(func.mem_handle(), nullptr);
}

TEST_F(BoardwritingTest, HostOutputPictureHasTheConfiguredSize) {
  Make();
  EXPECT_NE(func_->mem_handle(), nullptr);
  EXPECT_GE(LiveBlocksOf("OCR_FUNC"), 0) << "memory handle named OCR_FUNC";
  EXPECT_EQ(out()->image_flag, 1);
  EXPECT_EQ(out()->service_type, 46);
  EXPECT_EQ(out()->obj_num, 0);
  const qvvis_pic_v2_t* p = out()->picture;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 128);
  EXPECT_EQ(p->height, 96);
  EXPECT_EQ(p->color_space, QVIVS_COLORSPACE_I420);
  // Only lower bounds, since the library may pad the rows of a host picture. The chroma planes
  // have half the width, 64.
  EXPECT_GE(p->stride, 128);
  EXPECT_GE(p->uv_stride, 64);
  EXPECT_NE(p->buffer_addr1.addr1, nullptr);
  EXPECT_NE(p->buffer_addr1.addr2, nullptr);
  EXPECT_NE(p->buffer_addr1.addr3, nullptr);
}

TEST_F(BoardwritingTest, DevicePlatformPicturesLieInAZeroedHostBuffer) {
  SetLevel(ALG_LOG_WARNING);
  // The platform type 51 selects the other way of making pictures: the strides are then exactly
  // the width and half of it, and the planes lie one after another in a single buffer.
  Make(R"("max_output_im_width": 128, "max_output_im_height": 96)", 51);
  void* second = func_->AllocOutputMem();
  const qvvis_pic_v2_t* p = out()->picture;
  EXPECT_EQ(p->width, 128);
  EXPECT_EQ(p->height, 96);
  EXPECT_EQ(p->stride, 128);
  EXPECT_EQ(p->uv_stride, 64);
  const auto* y = static_cast<const uint8_t*>(p->buffer_addr1.addr1);
  const auto* u = static_cast<const uint8_t*>(p->buffer_addr1.addr2);
  const auto* v = static_cast<const uint8_t*>(p->buffer_addr1.addr3);
  ASSERT_NE(y, nullptr);
  // 12288 luma bytes and 3072 bytes per chroma plane, each plane rounded up
  // to whole 4096-byte pages.
  EXPECT_EQ(u - y, 12288);
  EXPECT_EQ(v - u, 4096);
  // Covers all 20480 bytes from the start of the luma plane, including the padding after each
  // chroma plane (3072 used of 4096).
  for (int64_t i = 0; i < 12288 + 2 * 4096; ++i) ASSERT_EQ(y[i], 0) << i;
  EXPECT_EQ(p->buffer_addr2.addr1, nullptr);
  EXPECT_EQ(p->buffer_addr2.addr2, nullptr);
  EXPECT_EQ(p->buffer_addr2.addr3, nullptr);
  // The warning appears once although two records have been made by now.
  EXPECT_EQ(
      Lines(),
      (std::vector<LogLine>{
          {"Warning", "no device memory for the output pictures, device addresses stay 0\n"}}));
  // One host block per record, from the sub-function's handle.
  const int64_t with_records = LiveBlocksOf("OCR_FUNC");
  func_->ReleaseOutputMem(second);
  func_->ReleaseOutputMem(record_);
  // Cleared so that the teardown does not release the same record a second time.
  record_ = nullptr;
  EXPECT_EQ(LiveBlocksOf("OCR_FUNC"), with_records - 2);
}

// The pictures, the rules and the regions a sub-function made are all given
// back when it goes.
TEST_F(BoardwritingTest, EverythingMadeIsFreed) {
  // Counted before Make, because the reference and board pictures are to be measured from a state
  // without any of them.
  const int64_t global_before = LiveBlocksOf("global");
  Make();
  HostRule rule(3);
  ASSERT_EQ(Rule(&rule), 0);
  std::vector<RegionItem> items(2);
  qvivs_region_cfg_t regions{};
  regions.region_item = items.data();
  regions.region_num = 2;
  ASSERT_EQ(func_->Control(9, &regions), 0);
  {
    // The test's own picture also comes from the global handle, so the inner scope destroys it
    // before the final count.
    BoardPicture frame(kPicW, kPicH, BoardPattern);
    ASSERT_EQ(Frame(&frame, {Box(18, 14, 23, 21)}), 0);
  }
  // Makes sure that something was held before the release; otherwise the equal counts below would
  // prove little.
  EXPECT_GT(LiveBlocksOf("OCR_FUNC"), 0);
  Drop();
  EXPECT_EQ(LiveBlocksOf("global"), global_before);
}

TEST_F(BoardwritingTest, WithoutAnEnabledRuleTheOutputIsTheInput) {
  Make();
  BoardPicture frame(kPicW, kPicH, LivePattern);
  ASSERT_EQ(Frame(&frame, {Box(18, 14, 23, 21)}), 0);
  ExpectOutputEquals(&frame);
  HostRule rule(0);
  // A rule that is present but switched off must act like no rule at all.
  rule.rule.enable = 0;
  ASSERT_EQ(Rule(&rule), 0);
  // The second picture uses the other pattern, so an output left over from the first frame cannot
  // pass.
  BoardPicture next(kPicW, kPicH, BoardPattern);
  ASSERT_EQ(Frame(&next, {Box(18, 14, 23, 21)}), 0);
  ExpectOutputEquals(&next);
}

// Only the corners of a person's box are tested against the region. Box(2, 20, 20, 40) counts
// because its top right corner (20, 20) lies inside, while Box(10, 5, 55, 45) encloses the whole
// region with all corners outside and does not count, so the frame is taken as clear.
TEST_F(BoardwritingTest, PeopleCountWhenACornerIsInTheRegion) {
  struct Case {
    const char* name;
    qvpipe_rect_s16_t box;
    int32_t clear_frames;  // after the first frame: 1 without people in the region
  };
  // The region is (16, 12) - (48, 36) on the 64 x 48 picture.
  const Case cases[] = {
      {"top right corner only", Box(2, 20, 20, 40), 0},
      {"bottom left corner only", Box(30, 30, 60, 45), 0},
      {"covers the region, no corner inside", Box(10, 5, 55, 45), 1},
      {"outside", Box(50, 2, 60, 10), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object per case, so that the counter read below comes from one frame alone.
    Make();
    HostRule rule(0);
    ASSERT_EQ(Rule(&rule), 0);
    BoardPicture frame(kPicW, kPicH, BoardPattern);
    ASSERT_EQ(Frame(&frame, {c.box}), 0);
    EXPECT_EQ(func_->clear_frames(), c.clear_frames);
  }
}

// First frame with people, transparency 0: the board memory is the
// reference with their group boxes black, and the output shows it there.
TEST_F(BoardwritingTest, FirstFrameBlacksTheGroupBoxes) {
  // A ratio of 1.0 doubles each box: A becomes x 14 to 25, B x 22 to 33 and C x 36 to 47. A and B
  // share 22 to 25 and are joined; C stays clear of both.
  Make(R"("max_output_im_width": 128, "max_output_im_height": 96, "expand_ratio": [1.0, 1.0])");
  HostRule rule(0);
  ASSERT_EQ(Rule(&rule), 0);
  BoardPicture frame(kPicW, kPicH, LivePattern);
  // A and B overlap once enlarged (one box 18..31 x 14..21), C stands apart.
  ASSERT_EQ(Frame(&frame, {Box(18, 14, 23, 21), Box(26, 14, 31, 21), Box(40, 26, 45, 33)}), 0);
  const uint8_t black = BlackLuma();
  // If the live sample happened to be black, the probes could not tell a blacked area from an
  // untouched one.
  ASSERT_NE(black, frame.Y(24, 16));
  // The samples at x 24 and 25 lie in the gap between A and B and are black only because the two
  // form one group. Those at (32, 16) and (24, 22) lie just past that group's detected edges: the
  // enlarged boxes decide the grouping, not the black area.
  struct Probe {
    int32_t x, y;
    bool black;
  };
  const Probe probes[] = {{20, 16, true},  {24, 16, true},  {25, 21, true},  {31, 14, true},
                          {42, 30, true},  {45, 33, true},  {32, 16, false}, {36, 16, false},
                          {24, 22, false}, {10, 10, false}, {46, 30, false}, {42, 25, false}};
  for (const Probe& p : probes) {
    const uint8_t want = p.black ? black : frame.Y(p.x, p.y);
    EXPECT_EQ(OutY(p.x, p.y), want) << p.x << "," << p.y;
    EXPECT_EQ(LumaOf(func_->board_memory(), p.x, p.y), want) << p.x << "," << p.y;
  }
  // Chroma (12, 8) belongs to luma (24, 16), which was blacked; only the luma is changed.
  EXPECT_EQ(OutU(12, 8), 100 + 12) << "chroma keeps the input";
}

TEST_F(BoardwritingTest, TransparencyWeighsBoardAgainstLivePicture) {
  struct Case {
    int32_t transparency;
    int board_half;  // 2: board only, 1: equal parts
  };
  // Transparency 0 shows the board alone, 10 mixes both equally, and a negative value acts like 0.
  for (const Case& c : {Case{0, 2}, Case{10, 1}, Case{-3, 2}}) {
    SCOPED_TRACE(c.transparency);
    Make();
    HostRule rule(c.transparency);
    ASSERT_EQ(Rule(&rule), 0);
    BoardPicture board(kPicW, kPicH, BoardPattern);
    // The frame without people comes first and supplies the board content that is later shown in
    // place of the person.
    ASSERT_EQ(Frame(&board, {}), 0);
    BoardPicture live(kPicW, kPicH, LivePattern);
    ASSERT_EQ(Frame(&live, {Box(18, 14, 23, 21)}), 0);
    // The loop covers the box and four samples around it. The box enlarged by the default ratio
    // would begin at x 16, so the samples at 16 and 17 show that blending keeps to the detected
    // box.
    for (int32_t y = 10; y < 26; ++y) {
      for (int32_t x = 14; x < 28; ++x) {
        const bool in_box = x >= 18 && x <= 23 && y >= 14 && y <= 21;
        int want = live.Y(x, y);
        if (in_box) {
          // At (18, 14) the board has 108 and the live picture 154, so equal parts give 131. The
          // sum is halved as an integer, which drops a remainder.
          want = c.board_half == 2 ? board.Y(x, y) : (board.Y(x, y) + live.Y(x, y)) / 2;
        }
        ASSERT_EQ(OutY(x, y), want) << x << "," << y;
      }
    }
  }
}

TEST_F(BoardwritingTest, ReferenceRefreshesAfterClearFrames) {
  Make();
  HostRule rule(0);
  ASSERT_EQ(Rule(&rule), 0);
  std::vector<std::unique_ptr<BoardPicture>> frames;
  for (int k = 0; k < 6; ++k) {
    // Each frame is 10 brighter than the one before. The largest value is 129 + 50 = 179, so
    // nothing wraps, and the luma tells which frame became the reference.
    frames.push_back(std::make_unique<BoardPicture>(kPicW, kPicH, BoardPattern, 10 * k));
  }
  // With the default of 5 clear frames the first frame becomes the reference and the count goes up
  // to 4. The fifth clear frame replaces the reference and sets the count to 0, so the sample at
  // (5, 7) goes from 62 to 102.
  const int32_t counters[] = {1, 2, 3, 4, 0};
  const int reference_of[] = {0, 0, 0, 0, 4};
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(Frame(frames[static_cast<size_t>(k)].get(), {}), 0);
    EXPECT_EQ(func_->clear_frames(), counters[k]) << "frame " << k;
    EXPECT_EQ(LumaOf(func_->reference_image(), 5, 7),
              frames[static_cast<size_t>(reference_of[k])]->Y(5, 7))
        << "frame " << k;
  }
  ASSERT_EQ(Frame(frames[5].get(), {}), 0);
  EXPECT_EQ(func_->clear_frames(), 1);
  // A person in the region sets the count back to 0, so only clear frames in a row lead to a
  // refresh.
  ASSERT_EQ(Frame(frames[5].get(), {Box(18, 14, 23, 21)}), 0);
  EXPECT_EQ(func_->clear_frames(), 0);
}

TEST_F(BoardwritingTest, TooManyPeopleOnTheFirstFrame) {
  Make();
  HostRule rule(0);
  ASSERT_EQ(Rule(&rule), 0);
  std::vector<qvpipe_rect_s16_t> people;
  // Eleven boxes of 2 x 2 samples side by side, x 18 to 39, all within the region so that every
  // one counts.
  for (int16_t i = 0; i < 11; ++i) {
    people.push_back(
        Box(static_cast<int16_t>(18 + 2 * i), 14, static_cast<int16_t>(19 + 2 * i), 15));
  }
  BoardPicture frame(kPicW, kPicH, BoardPattern);
  EXPECT_EQ(Frame(&frame, people), -1);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "too much od objects in the image\n"}}));
  // The refused frame has still left a reference picture of its size. The same people are
  // therefore accepted on the next call, without a log line.
  EXPECT_EQ(func_->reference_image().image_info.width, kPicW);
  log_.Clear();
  EXPECT_EQ(Frame(&frame, people), 0);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(BoardwritingTest, BoxesPastThePictureEdgeAreCut) {
  Make();
  // The region spans the whole picture here, so only the picture edge limits the box.
  HostRule rule(0, 0, 0, 1024, 1024);
  ASSERT_EQ(Rule(&rule), 0);
  BoardPicture board(kPicW, kPicH, BoardPattern);
  ASSERT_EQ(Frame(&board, {}), 0);
  BoardPicture live(kPicW, kPicH, LivePattern);
  // The box runs to x 70 and y 52 on a picture that ends at 63 and 47. The board shows up to the
  // last sample, (63, 47), and the live picture stays to the left of and above the box.
  ASSERT_EQ(Frame(&live, {Box(50, 30, 70, 52)}), 0);
  EXPECT_EQ(OutY(55, 40), board.Y(55, 40));
  EXPECT_EQ(OutY(63, 47), board.Y(63, 47));
  EXPECT_EQ(OutY(40, 40), live.Y(40, 40));
  EXPECT_EQ(OutY(55, 20), live.Y(55, 20));
}

TEST_F(BoardwritingTest, OutputTakesTheInputsLayoutOrRefusesTheFrame) {
  SetLevel(ALG_LOG_ERROR);
  Make();
  BoardPicture small(kPicW, kPicH, LivePattern);
  ASSERT_EQ(Frame(&small, {}), 0);
  // The output picture takes over the input's stride as well as its size, although it was made for
  // 128 x 96.
  EXPECT_EQ(out()->picture->stride, small.v2()->stride);
  ExpectOutputEquals(&small);
  struct Case {
    int32_t width, height, color_space;
  };
  // One reason for refusal per case: too wide, too high, and a fitting size in a colour space
  // other than i420.
  for (const Case& c : {Case{160, 96, QVIVS_COLORSPACE_I420}, Case{128, 120, QVIVS_COLORSPACE_I420},
                        Case{64, 48, QVIVS_COLORSPACE_NV12}}) {
    BoardPicture picture(c.width, c.height, LivePattern, 0, c.color_space);
    log_.Clear();
    EXPECT_EQ(Frame(&picture, {}), -2);
    const std::vector<LogLine> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "Error");
    // Only the fixed end of the message is compared, with the limits of the output picture in it.
    EXPECT_NE(lines[0].message.find("does not fit the output picture (i420, 128x96)"),
              std::string::npos)
        << lines[0].message;
  }
}

TEST_F(BoardwritingTest, MissingStreamsEndTheFrame) {
  Make();
  BoardPicture frame(kPicW, kPicH, BoardPattern);
  struct Case {
    const char* drop;
    const char* message;
  };
  const Case cases[] = {
      {"det.od_out",
       "[SUBFUNC_BOARDWRITING][Process] Cannot find `*.od_out` from input, process terminated.\n"},
      {"cam.frame",
       "[SUBFUNC_BOARDWRITING][Process] Cannot find `*.frame` from input, process terminated.\n"},
      {"bw.func_out",
       "[SUBFUNC_BOARDWRITING][Process] Cannot find `*.func_out` from input, process "
       "terminated.\n"},
  };
  for (const Case& c : cases) {
    qvpipe::OperatorDataMap input;
    qvpipe::OperatorDataMap output;
    input["od_out"] = std::shared_ptr<void>(&od_, [](void*) {});  // no '.': passed over
    input["det.od_out"] = std::shared_ptr<void>(&od_, [](void*) {});
    input["cam.frame"] = std::shared_ptr<void>(frame.v2(), [](void*) {});
    output["bw.func_out"] = std::shared_ptr<void>(record_, [](void*) {});
    // The name is erased from both maps; erasing a name that a map does not hold has no effect, so
    // the cases need not say which map is meant.
    input.erase(c.drop);
    output.erase(c.drop);
    if (std::string(c.drop) == "det.od_out") input.erase("od_out");
    log_.Clear();
    EXPECT_EQ(func_->Process(input, output), -2) << c.drop;
    // Exactly one line is expected, naming the kind by its suffix and not by the stream's full
    // name.
    EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", c.message}}));
  }
}

TEST_F(BoardwritingTest, Commands) {
  Make();
  HostRule rule(4);
  ASSERT_EQ(Rule(&rule), 0);
  ASSERT_EQ(func_->rules().rule_num, 1);

  TbaRuleList empty{};
  // This warning goes to the standard output and not to the log, so it has to be captured there.
  testing::internal::CaptureStdout();
  EXPECT_EQ(func_->Control(16, &empty), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "warning: SubfuncBoardwritingAnalysis: update rule num is 0!\n");
  // An empty list is accepted with 0 but does not clear anything: the rule set before stays in
  // force.
  EXPECT_EQ(func_->rules().rule_num, 1);
  EXPECT_NE(func_->rules().rule, nullptr);

  // A null parameter is refused alike for all three commands, before the command itself matters.
  for (int cmd : {16, 9, 4}) {
    log_.Clear();
    EXPECT_EQ(func_->Control(cmd, nullptr), -7002);
    EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "[Control] Param is NULL\n"}}));
  }

  std::vector<RegionItem> items(2);
  items[1].region_id = 77;
  qvivs_region_cfg_t regions{};
  regions.region_item = items.data();
  regions.region_num = 2;
  EXPECT_EQ(func_->Control(9, &regions), 0);
  ASSERT_EQ(func_->regions().region_num, 2);
  EXPECT_EQ(func_->regions().region_item[1].region_id, 77);
  regions.region_item = nullptr;
  log_.Clear();
  // Unlike an empty rule list, a region list without items does clear what was stored: the count
  // becomes 0 although the given count is still 2. The command returns 0 all the same, and only
  // the log line tells of it.
  EXPECT_EQ(func_->Control(9, &regions), 0);
  EXPECT_EQ(Lines(),
            (std::vector<LogLine>{{"Error", "[Control] set region fail, region == NULL\n"}}));
  EXPECT_EQ(func_->regions().region_item, nullptr);
  EXPECT_EQ(func_->regions().region_num, 0);
  // Command 4 is accepted with any parameter that is not null.
  EXPECT_EQ(func_->Control(4, &regions), 0);
}

// The half size is (trunc(size * (1 + ratio)) + 1) >> 1, and the result runs from centre - half to
// centre + half - 1, cut to the picture. The centre is halved as an integer, so even ratio 0 can
// move a box: y 10 to 15 has centre 12 and half 3 and becomes 9 to 14.
TEST(BoardwritingGeometryTest, ExpandRect) {
  struct Case {
    qvpipe_rect_s16_t in;
    float rw, rh;
    qvpipe_rect_s16_t want;
  };
  const Case cases[] = {
      // w 10: trunc(12) + 1 >> 1 = 6 about centre 14; h 6: trunc(7.2) = 7 -> 4 about 12.
      {Box(10, 10, 19, 15), 0.2f, 0.2f, Box(8, 8, 19, 15)},
      {Box(10, 10, 19, 15), 1.0f, 0.0f, Box(4, 9, 23, 14)},
      {Box(0, 0, 5, 5), 1.0f, 1.0f, Box(0, 0, 7, 7)},          // cut at 0
      {Box(58, 40, 63, 47), 1.0f, 1.0f, Box(54, 35, 63, 47)},  // cut at the far sides
      {Box(-9, -9, -3, -3), 0.0f, 0.0f, Box(0, 0, 0, 0)},      // centre -6 truncates
      {Box(20, 20, 20, 20), 0.0f, 0.0f, Box(19, 19, 20, 20)},  // w 1: half 1
  };
  for (const Case& c : cases) {
    // The picture size is 64 x 48, so the largest coordinates that can come back are 63 and 47.
    const qvpipe_rect_s16_t r = expandRect(c.in, 64, 48, c.rw, c.rh);
    EXPECT_EQ(r.left, c.want.left) << c.in.left << " " << c.rw;
    EXPECT_EQ(r.top, c.want.top) << c.in.top;
    EXPECT_EQ(r.right, c.want.right) << c.in.right;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.in.bottom;
  }
}

// Joining puts the root of lower rank under the other; at equal rank the second goes under the
// first. In "two pairs joined", 0 and 2 are roots of equal rank, and joining 3 with 1 puts 0 under
// 2.
TEST(BoardwritingGeometryTest, UnionFindOrder) {
  struct Case {
    const char* name;
    int32_t count;
    std::vector<std::pair<int32_t, int32_t>> joins;
    std::vector<int32_t> parents;  // after the joins and a root search of every box
  };
  const Case cases[] = {
      {"equal ranks: second under first", 2, {{0, 1}}, {0, 0}},
      {"lower rank goes under", 3, {{1, 2}, {0, 1}}, {1, 1, 1}},
      {"later box with higher rank keeps its root", 4, {{2, 3}, {1, 3}, {0, 1}}, {2, 2, 2, 2}},
      {"two pairs joined", 4, {{0, 1}, {2, 3}, {3, 1}}, {2, 2, 2, 2}},
      {"already joined", 3, {{0, 1}, {1, 0}}, {0, 0, 2}},
  };
  for (const Case& c : cases) {
    BoxGrouper grouper;
    grouper.Reset(c.count);
    for (const auto& join : c.joins) grouper.Join(join.first, join.second);
    // The search makes each box point straight at its root. In "two pairs joined", box 1 hangs
    // under 0 and 0 under 2 until the search sets its parent to 2.
    for (int32_t i = 0; i < c.count; ++i) grouper.findGroupRoot(i);
    std::vector<int32_t> parents;
    for (int32_t i = 0; i < c.count; ++i) parents.push_back(grouper.Parent(i));
    EXPECT_EQ(parents, c.parents) << c.name;
  }
  // Groups come in the order of their lowest member; boxes are the
  // detected ones, not the enlarged.
  BoxGrouper grouper;
  std::vector<qvpipe_rect_s16_t> groups;
  grouper.Group({Box(40, 2, 45, 8), Box(2, 2, 7, 8), Box(8, 3, 13, 9), Box(42, 8, 44, 12)}, 64, 48,
                0.2f, 0.2f, &groups);
  // Boxes 0 and 3 overlap in y 7 to 8 once enlarged, and boxes 1 and 2 in x 6 to 7. The first
  // group therefore runs from left 40 to bottom 12, the second from left 2 to right 13.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].left, 40);
  EXPECT_EQ(groups[0].bottom, 12);
  EXPECT_EQ(groups[1].left, 2);
  EXPECT_EQ(groups[1].right, 13);
  EXPECT_EQ(groups[1].bottom, 9);
  // Enlarged boxes that only touch (0..7 and 7..14) stay apart.
  grouper.Group({Box(2, 2, 7, 8), Box(9, 3, 14, 9)}, 64, 48, 0.2f, 0.2f, &groups);
  // The vector still held the two groups of the first call, so a size of 2 also shows that the
  // result is replaced and not appended.
  EXPECT_EQ(groups.size(), 2u);
}

}  // namespace
}  // namespace subfunc_test
