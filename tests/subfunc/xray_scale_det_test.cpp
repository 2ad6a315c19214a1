// The X-ray scale and scan detector: its output record, stream and picture
// checks, the brand search, the brand and scan tables, the scan test, the
// detection region, the scale pipeline on generated screens, and the
// commands with the configuration files.
#include "subfunc_xray/xray_scale_det.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform_sim/sim_control.h"
#include "qv_test/xray_inputs.h"
#include "qv_test/xray_screen.h"
#include "subfunc_fixture.h"
#include "subfunc_xray/xray_cfg_file.h"

namespace subfunc_test {
namespace {

using subfunc_xray::SubfuncXrayScaleDet;
using subfunc_xray::XrayRect16;

// Runs the detector on generated screens and compares its output records, log lines, printed text
// and internal state with worked values. The base fixture owns one detector with an input map and
// a record per view; a frame goes in through Run and its result is read back from those records.
// Detector state carries over from frame to frame, so the number and order of frames in a test
// matter. Derived fixtures first select a configured region and then add a way to run up to a
// given frame number. Some tests call single stages directly instead of passing whole frames.
constexpr const char* kScaleDetKey = "SUBFUNC_XRAY_SCALE_DET";

// The scale test screen: 640 x 480, bar from row 400 (edge row 399), a
// text band with a cross mark inside the configured region, which lies in
// pixels at x 100..300 and y 420..460.
struct ScaleScreenText {
  // An empty string leaves the band without digits; together with cross = false the region is then
  // plain bar grey.
  std::string digits = "150";
  uint8_t ink = 220;
  uint8_t bar = 30;
  bool outside_blob = false;
  bool cross = true;
};

// The digits start at row 432 and the 15 pixel cross covers rows 431 to 445, so both fit the
// internal region. The optional blob fills rows 413 to 417, which only the external region, rows
// 412 to 467, reaches.
qv_test::XrayScreen ScaleScreen(const ScaleScreenText& text = ScaleScreenText()) {
  qv_test::XrayScreenLayout layout;
  layout.bar_top = 400;
  layout.bar_grey = text.bar;
  qv_test::XrayScreen screen(layout);
  screen.DrawText(112, 432, text.digits, 2, text.ink);
  if (text.cross) screen.DrawCross(240, 431, 15, 3, text.ink);
  // Above the internal region, inside the external one.
  if (text.outside_blob) screen.Fill(150, 413, 200, 418, text.ink);
  return screen;
}

class ScaleDetTest : public SubfuncTest {
 protected:
  // The configuration directory is pointed at this test's own folder before the detector is made,
  // so the text saved by WriteCfg is what the commands read.
  void SetUp() override {
    SubfuncTest::SetUp();
    subfunc_xray::SetXrayCfgDirectory(dir_.path());
    Make();
  }
  // The outputs go first because their deleters call ReleaseOutputMem on the detector. Resetting
  // det_ earlier would leave them calling a destroyed object.
  void TearDown() override {
    outputs_.clear();
    det_.reset();
    subfunc_xray::SetXrayCfgDirectory(dir_.path() + "/gone/");
    SubfuncTest::TearDown();
  }

  // Takes ownership of the detector passed in, or makes one through the registered factory when
  // given null. The old outputs are dropped while the old detector still exists, since their
  // deleters hold a raw pointer to it. A failed ASSERT leaves only this helper, not the calling
  // test.
  void Make(SubfuncXrayScaleDet* made = nullptr) {
    outputs_.clear();
    records_.clear();
    if (made == nullptr) {
      const SubfuncFactory factory = FindSubfuncFactory(kScaleDetKey);
      ASSERT_NE(factory, nullptr);
      made = dynamic_cast<SubfuncXrayScaleDet*>(factory());
      ASSERT_NE(made, nullptr);
    }
    det_.reset(made);
    SetViews(1);
  }

  // One map of inputs and one "oc_out" record per view.
  void SetViews(int views) {
    // Replacing the maps runs the deleters of the earlier records, so pointers saved from records_
    // before this call are dead afterwards. The detector itself keeps its state, which lets a test
    // change the number of views between frames.
    outputs_.assign(static_cast<size_t>(views), qvpipe::OperatorDataMap());
    records_.clear();
    // The deleter below captures this plain pointer and does not keep the detector alive, hence
    // the release order in TearDown and Make.
    FuncBase* func = det_.get();
    for (int v = 0; v < views; ++v) {
      void* record = det_->AllocOutputMem();
      ASSERT_NE(record, nullptr);
      outputs_[static_cast<size_t>(v)]["det.oc_out"] =
          std::shared_ptr<void>(record, [func](void* made) { func->ReleaseOutputMem(made); });
      records_.push_back(static_cast<qvpipe_output_oc_t*>(record));
    }
  }

  // Feeds one picture to all views. View 0 gets the picture itself; each further view gets a copy
  // of the structure with its own camera_id but the same pixel addresses, so the caller's picture
  // must stay alive during Run.
  int Frame(const std::shared_ptr<qvvis_pic_v2_t>& picture) {
    std::vector<qvpipe::OperatorDataMap> inputs(outputs_.size());
    for (size_t v = 0; v < inputs.size(); ++v) {
      auto view = picture;
      if (v > 0) {
        auto copy = std::make_shared<qvvis_pic_v2_t>(*picture);
        copy->camera_id = static_cast<int32_t>(v);
        view = copy;
      }
      inputs[v]["producer.frame"] = view;
    }
    return det_->Run(inputs, outputs_);
  }

  // The cast is unchecked: only slots 0 and 4 hold integer attributes, while slots 1 to 3 hold
  // floats and must not be read through here.
  int32_t IntValue(int view, int attr) const {
    return static_cast<const qvpipe_attr_sint32_t*>(records_[view]->attr_array[attr])->value;
  }
  // Slot 0 carries label 152, the scale flag. Slot 4 below carries label 207, the scan result,
  // where -1 means not tested.
  int32_t ScaleFlag(int view = 0) const { return IntValue(view, 0); }
  int32_t ScanValue(int view = 0) const { return IntValue(view, 4); }

  // Matches the start of the message only and keeps log order. An empty result means no such line
  // was logged since the last Clear, which many tests use to prove that a step did not run.
  std::vector<std::string> Messages(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const LogLine& line : Lines()) {
      if (line.message.compare(0, prefix.size(), prefix) == 0) found.push_back(line.message);
    }
    return found;
  }

  // Command 4008 with a configured region used instead of the brand's.
  int Update(int32_t brand_setting, int32_t reset_word = 0, int32_t use_region = 1,
             XrayRect16 region = {160, 896, 480, 982}) {
    // Region values are in 1/1024 of the picture. On 640 x 480 the default gives x 160 * 640 /
    // 1024 = 100 and 480 * 640 / 1024 = 300, and y 896 * 480 / 1024 = 420 and 982 * 480 / 1024 =
    // 460 after rounding down.
    qv_test::XrayFrameInfoParam param;
    param.info.brand_setting = brand_setting;
    param.info.reset_word = reset_word;
    param.info.use_region = use_region;
    param.info.region_x0 = region.x0;
    param.info.region_y0 = region.y0;
    param.info.region_x1 = region.x1;
    param.info.region_y1 = region.y1;
    return det_->Control(4008, &param.info);
  }

  // Only writes the file. The tests send command 15 or 4009 afterwards to have it read.
  void WriteCfg(const std::string& text) { dir_.Write("0-alg.cfg", text); }

  // Declared before outputs_ so that, members being destroyed in reverse order, the records are
  // released while the detector still exists.
  std::unique_ptr<SubfuncXrayScaleDet> det_;
  std::vector<qvpipe::OperatorDataMap> outputs_;
  // Non-owning pointers, indexed by view, into the records that outputs_ owns.
  std::vector<qvpipe_output_oc_t*> records_;
};

// ---- Output and checks ----

TEST_F(ScaleDetTest, EveryFrameStartsTheFiveAttributes) {
  SetViews(2);
  // Leftovers of an earlier frame are overwritten.
  for (qvpipe_output_oc_t* record : records_) {
    // Fills the slot that must later read struct type 4, label 155 and value 1.0, so the frame has
    // to rewrite all three fields. The service type and attribute count are checked before any
    // frame: they come from AllocOutputMem.
    std::memset(record->attr_array[3], 0x5a, 32);
    EXPECT_EQ(record->service_type, 38);
    EXPECT_EQ(record->attr_num, 5);
  }
  ASSERT_EQ(Frame(ScaleScreen().Picture()), 0);
  for (int v = 0; v < 2; ++v) {
    const qvpipe_output_oc_t* record = records_[v];
    const auto* scale = static_cast<const qvpipe_attr_sint32_t*>(record->attr_array[0]);
    EXPECT_EQ(scale->struct_type, 2u);
    EXPECT_EQ(scale->label, 152);
    EXPECT_EQ(scale->value, 0);
    const int32_t labels[3] = {153, 154, 155};
    const float values[3] = {0.0f, 0.0f, 1.0f};
    for (int i = 0; i < 3; ++i) {
      const auto* attr = static_cast<const qvpipe_attr_float_t*>(record->attr_array[1 + i]);
      EXPECT_EQ(attr->struct_type, 4u);
      EXPECT_EQ(attr->label, labels[i]);
      EXPECT_EQ(attr->value, values[i]);
    }
    const auto* scan = static_cast<const qvpipe_attr_sint32_t*>(record->attr_array[4]);
    EXPECT_EQ(scan->struct_type, 2u);
    EXPECT_EQ(scan->label, 207);
    // No brand, no configured type: not tested.
    EXPECT_EQ(scan->value, -1);
  }
}

TEST_F(ScaleDetTest, StreamsViewsAndPicturesAreChecked) {
  const auto good = ScaleScreen().Picture();
  std::vector<qvpipe::OperatorDataMap> none;
  std::vector<qvpipe::OperatorDataMap> three(3);
  // Zero and three views are refused; other tests in the fixture run with one and two.
  EXPECT_EQ(det_->Run(none, outputs_), -2);
  EXPECT_EQ(det_->Run(three, outputs_), -2);
  EXPECT_EQ(Messages("view_num"), (std::vector<std::string>{"view_num [0] not support.\n",
                                                            "view_num [3] not support.\n"}));

  std::vector<qvpipe::OperatorDataMap> inputs(1);
  inputs[0]["producer.image"] = good;
  EXPECT_EQ(det_->Run(inputs, outputs_), -2);
  EXPECT_EQ(Messages("input_type_name"),
            std::vector<std::string>{"input_type_name not supported\n"});

  inputs[0].clear();
  // The failure now concerns the output name, which shows that the bare name "frame" passes the
  // input check as well as the prefixed one.
  inputs[0]["frame"] = good;
  inputs[0]["producer.frame"] = good;
  outputs_[0]["det.od_out"] = std::shared_ptr<void>();
  EXPECT_EQ(det_->Run(inputs, outputs_), -2);
  EXPECT_EQ(Messages("output_type_name"),
            std::vector<std::string>{"output_type_name [det.od_out] not supported\n"});
  // The extra entry has to go, or the picture cases below would fail on the output name instead.
  outputs_[0].erase("det.od_out");

  struct PictureCase {
    int32_t width;
    int32_t height;
    bool plane;
    int32_t stride;
  };
  // Each case breaks one rule: width 63 is under 64, height 4097 is over 4096, the plane address
  // is null, and stride 639 is less than the width 640. All four share one message, so the null
  // plane is reported with valid sizes.
  const PictureCase cases[] = {
      {63, 480, true, 640}, {640, 4097, true, 640}, {640, 480, false, 640}, {640, 480, true, 639}};
  for (const PictureCase& c : cases) {
    log_.Clear();
    // A fresh copy per case keeps the good picture intact, so faults do not add up.
    auto bad = std::make_shared<qvvis_pic_v2_t>(*good);
    bad->width = c.width;
    bad->height = c.height;
    bad->stride = c.stride;
    if (!c.plane) bad->buffer_addr1.addr1 = nullptr;
    inputs[0].clear();
    inputs[0]["producer.frame"] = bad;
    EXPECT_EQ(det_->Run(inputs, outputs_), -2);
    char line[160];
    std::snprintf(line, sizeof(line),
                  "[XRAY_ProV2] :: addr1-1 = NULL or Invalid image_info[%d, %d, %d] out of "
                  "[64,4096] \n",
                  c.width, c.height, c.stride);
    EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", line}}));
  }
}

TEST_F(ScaleDetTest, MissingMainPictureOrRecordsFailTheFrame) {
  std::vector<qvpipe::OperatorDataMap> inputs(1);
  // The second argument sets the camera number. The only view belongs to camera 1, and the
  // detector needs camera 0 as its main picture.
  inputs[0]["producer.frame"] = ScaleScreen().Picture(nullptr, 1);
  EXPECT_EQ(det_->Run(inputs, outputs_), -2);
  EXPECT_EQ(Messages("SubfuncXrayScaleDet ::"),
            std::vector<std::string>{"SubfuncXrayScaleDet :: no picture of camera 0\n"});
  // Two views, one record.
  log_.Clear();
  inputs.resize(2);
  inputs[0]["producer.frame"] = ScaleScreen().Picture(nullptr, 0);
  inputs[1]["producer.frame"] = ScaleScreen().Picture(nullptr, 1);
  std::vector<qvpipe::OperatorDataMap> outputs(2);
  // Only the first map receives a record. The second stays empty, which gives one record for two
  // views.
  outputs[0] = outputs_[0];
  EXPECT_EQ(det_->Run(inputs, outputs), -2);
  EXPECT_EQ(Messages("SubfuncXrayScaleDet ::"),
            std::vector<std::string>{"SubfuncXrayScaleDet :: 1 oc_out records for 2 views\n"});
}

TEST_F(ScaleDetTest, MemoryThatCannotBeMadeFailsConstruction) {
  // The fixture has already built its detector in SetUp, so the injected failure hits the one
  // constructed on the next line.
  platform_sim::fail_next(platform_sim::Call::kSysInit, 0x4321);
  EXPECT_THROW(SubfuncXrayScaleDet(), std::runtime_error);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "QVIVS_SDK_Utils_Mem_Create failed\n"}}));
}

// ---- Brand search ----

TEST_F(ScaleDetTest, AMissingBottomBarRestartsTheSearchEachFrame) {
  SetLevel(ALG_LOG_INFO);
  // The edge row lies 9 rows above the bottom: bar height 9 as the search
  // measures it.
  qv_test::XrayScreenLayout layout;
  // A bar drawn from row 472 has its edge at row 471, and 480 - 471 = 9. Starting one row higher
  // measures 10, the smallest height accepted as a bar.
  layout.bar_top = 472;
  const auto picture = qv_test::XrayScreen(layout).Picture();
  // The same values are expected on each pass. The frame count stays 1 instead of reaching 3,
  // which shows that the search starts over each time and never gathers stable frames for a match.
  for (int frame = 0; frame < 3; ++frame) {
    log_.Clear();
    ASSERT_EQ(Frame(picture), 0);
    EXPECT_EQ(Messages("have no brand"),
              (std::vector<std::string>{"have no brand!!!!!!!!!,rerun detect\n",
                                        "have no brand!!!!!!!!!\n"}));
    EXPECT_EQ(Messages("UIInfo"), std::vector<std::string>{"UIInfo->enable == 1\n"});
    EXPECT_TRUE(Messages("orb").empty());
    EXPECT_EQ(det_->ui_info().frame_count, 1);
    EXPECT_EQ(det_->ui_info().period, 54000);
    EXPECT_EQ(det_->ui_info().stable_count, 0);
  }
  // One row more is a bar.
  layout.bar_top = 471;
  log_.Clear();
  ASSERT_EQ(Frame(qv_test::XrayScreen(layout).Picture()), 0);
  EXPECT_TRUE(Messages("have no brand").empty());
  EXPECT_EQ(det_->ui_info().stable_count, 1);
}

// The argument is the index the search returns, not the brand code: index 1 leads to code 32.
qv_test::XrayScreen ScaleBrandScreen(int brand) {
  qv_test::XrayScreen screen;  // bar from row 418: the strip maps row for row
  screen.DrawLogo(subfunc_xray::XrayBrandLogo(brand));
  return screen;
}

TEST_F(ScaleDetTest, AStableLogoIsMatchedOnItsFourthFrameAndEndsTheSearch) {
  SetLevel(ALG_LOG_INFO);
  const auto picture = ScaleBrandScreen(1).Picture();
  // Three equal frames only build up stability. No match line may appear and the brand code keeps
  // its starting value -1.
  for (int frame = 1; frame <= 3; ++frame) {
    ASSERT_EQ(Frame(picture), 0);
    EXPECT_TRUE(Messages("orb").empty()) << frame;
    EXPECT_EQ(det_->brand_code(), -1);
  }
  log_.Clear();
  ASSERT_EQ(Frame(picture), 0);
  // Ten match lines, as many as the indices 0 to 9 in the brand table. The prefix "brand_type"
  // then finds two lines, of which the one without the equals sign must be a warning.
  EXPECT_EQ(Messages("orb match").size(), 10u);
  EXPECT_EQ(Messages("brand_type"),
            (std::vector<std::string>{"brand_type 1\n", "brand_type = 1\n"}));
  for (const LogLine& line : Lines()) {
    if (line.message == "brand_type 1\n") {
      EXPECT_EQ(line.level, "Warning");
    }
  }
  EXPECT_EQ(det_->brand_code(), 32);
  const XrayRect16 rect = det_->brand_rect();
  EXPECT_EQ(std::vector<int>({rect.x0, rect.y0, rect.x1, rect.y1}),
            std::vector<int>({800, 920, 860, 950}));
  EXPECT_EQ(det_->ui_info().running, 0);
  log_.Clear();
  // With the search over, a fifth frame does no matching and keeps the code found before.
  ASSERT_EQ(Frame(picture), 0);
  EXPECT_EQ(Messages("UIInfo"), std::vector<std::string>{"UIInfo->enable == 0\n"});
  EXPECT_TRUE(Messages("orb").empty());
  EXPECT_EQ(det_->brand_code(), 32);
}

TEST_F(ScaleDetTest, AnUnknownScreenMatchesOnceThenWaits18000Frames) {
  SetLevel(ALG_LOG_INFO);
  const auto picture = qv_test::XrayScreen().Picture();  // a bar without logo
  for (int frame = 1; frame <= 4; ++frame) ASSERT_EQ(Frame(picture), 0);
  // The failed match happens on frame 4, so the next one is due at 4 + 18000 = 18004. The search
  // is still marked as running, yet frames 5 to 12 must stay free of match lines.
  EXPECT_EQ(det_->ui_info().next_match, 4 + 18000);
  EXPECT_EQ(det_->ui_info().running, 1);
  EXPECT_EQ(det_->brand_code(), -1);
  log_.Clear();
  for (int frame = 5; frame <= 12; ++frame) ASSERT_EQ(Frame(picture), 0);
  EXPECT_TRUE(Messages("orb").empty());
}

TEST_F(ScaleDetTest, AChangingBottomRowRestartsTheStabilityCount) {
  qv_test::XrayScreenLayout low;
  low.bar_top = 420;
  const auto a = qv_test::XrayScreen().Picture();
  const auto b = qv_test::XrayScreen(low).Picture();
  ASSERT_EQ(Frame(a), 0);
  ASSERT_EQ(Frame(a), 0);
  EXPECT_EQ(det_->ui_info().stable_count, 2);
  ASSERT_EQ(Frame(b), 0);
  // The count restarts at 1, not 0, because the changed frame is already the first of a new stable
  // run. A frame without a bar gives 0 instead.
  EXPECT_EQ(det_->ui_info().stable_count, 1);
  EXPECT_EQ(det_->ui_info().last_bottom, 418);
}

// Pairs a search result with the code expected in new_brand and the rectangle expected afterwards.
struct ScaleBrandParamsCase {
  int index;
  int32_t code;
  std::vector<int> rect;  // empty: unchanged
};

TEST_F(ScaleDetTest, BrandParamsTable) {
  // Code and rectangle are separate: index 7 has code 80 but leaves the rectangle alone. Indices 4
  // and 9, like -1 and 10 outside the table, give code 0 and also keep the old rectangle.
  const ScaleBrandParamsCase cases[] = {
      {0, 16, {116, 910, 200, 930}},
      {1, 32, {800, 920, 860, 950}},
      {2, 64, {576, 960, 602, 984}},
      {3, 33, {783, 914, 845, 940}},
      {4, 0, {}},
      {5, 96, {192, 977, 235, 1005}},
      {6, 16, {116, 910, 200, 930}},
      {7, 80, {}},
      {8, 112, {826, 924, 862, 943}},
      {9, 0, {}},
      {-1, 0, {}},
      {10, 0, {}},
  };
  for (const ScaleBrandParamsCase& c : cases) {
    det_->setBrandParams(2);  // a known rectangle to see "unchanged"
    det_->setBrandParams(c.index);
    EXPECT_EQ(det_->ui_info().new_brand, c.code) << c.index;
    const XrayRect16 r = det_->brand_rect();
    const std::vector<int> expected =
        c.rect.empty() ? std::vector<int>{576, 960, 602, 984} : c.rect;
    EXPECT_EQ(std::vector<int>({r.x0, r.y0, r.x1, r.y1}), expected) << c.index;
  }
}

// A detector whose brand search returns a fixed index.
class ScaleFixedBrandDet : public SubfuncXrayScaleDet {
 public:
  explicit ScaleFixedBrandDet(int brand) : brand_(brand) {}
  // Changes the answer on a live detector, so one instance can pass through several cases with its
  // state kept.
  void set_brand(int brand) { brand_ = brand; }
  // Replaces the search and ignores the plane, so a brand is available on the first frame without
  // a logo or stable frames.
  int detectBrand(const subfunc_xray::XrayGreyPlane&) override { return brand_; }

 private:
  int brand_;
};

TEST_F(ScaleDetTest, AMissingOrNarrowBarDropsTheBrandCode) {
  Make(new ScaleFixedBrandDet(1));
  struct BarCase {
    int32_t bar_top;
    int32_t side_bar;
    int32_t code;
  };
  // Side bars of 20 leave 598 columns, under 0.95 x 640 = 608; side bars of
  // 10 leave 618. An edge row 9 rows above the bottom is no bar, 10 is.
  const BarCase cases[] = {
      {418, 0, 32}, {418, 20, -1}, {418, 10, 32}, {472, 0, -1}, {471, 0, 32},
  };
  // One detector handles the cases in order, and the expected codes alternate between 32 and -1.
  // That shows both that a bad bar removes a code already set and that the next good bar brings it
  // back.
  for (const BarCase& c : cases) {
    qv_test::XrayScreenLayout layout;
    layout.bar_top = c.bar_top;
    layout.side_bar = c.side_bar;
    ASSERT_EQ(Frame(qv_test::XrayScreen(layout).Picture()), 0);
    EXPECT_EQ(det_->brand_code(), c.code) << c.bar_top << " " << c.side_bar;
  }
}

struct ScaleScanTypeCase {
  // The brand_type value written to the configuration. Values 1 to 4 pick the scan type
  // themselves; 0 leaves the choice to the brand.
  int32_t configured;
  int brand;
  const char* line;
};

// Configured types win over the brand: configured 2 with brand 1 tests type 2, although brand 1
// alone would select type 4. With 0 configured, brand 7 selects type 1, brand 0 type 2, brands 3
// and 8 type 3, and brand 1 type 4. Brand 8 shares type 3 with brand 3 but starts its rectangle at
// 638 instead of 587.
TEST_F(ScaleDetTest, ScanTypeTable) {
  // Brand -1 keeps the code of an earlier frame: that case comes first.
  const ScaleScanTypeCase cases[] = {
      {5, -1, "Xray_Scan 0 0 -1 scanrect-[0,0,0,0]\n"},
      {1, -1, "Xray_Scan 1 1 0 scanrect-[160,942,400,984]\n"},
      {2, 1, "Xray_Scan 1 2 1 scanrect-[918,995,948,1015]\n"},
      {3, -1, "Xray_Scan 1 3 0 scanrect-[587,911,654,933]\n"},
      {4, 0, "Xray_Scan 1 4 0 scanrect-[658,907,731,931]\n"},
      {0, 7, "Xray_Scan 1 1 0 scanrect-[160,942,400,984]\n"},
      {0, 0, "Xray_Scan 1 2 1 scanrect-[918,995,948,1015]\n"},
      {0, 3, "Xray_Scan 1 3 0 scanrect-[587,911,654,933]\n"},
      {0, 8, "Xray_Scan 1 3 0 scanrect-[638,911,654,933]\n"},
      {0, 1, "Xray_Scan 1 4 0 scanrect-[658,907,731,931]\n"},
  };
  // A companion of neutral pixels (luma 100): no indicator of any kind, so
  // only the dark test reports scanning.
  const auto companion = qv_test::XrayYuyvPicture(1024, 1024, {}, 20, 100);
  // Make takes ownership; this pointer is kept only to reach set_brand and stays valid until the
  // fixture replaces or destroys the detector.
  auto* det = new ScaleFixedBrandDet(-1);
  Make(det);
  for (const ScaleScanTypeCase& c : cases) {
    det->set_brand(c.brand);
    WriteCfg("brand_type\n" + std::to_string(c.configured) + "\n");
    ASSERT_EQ(det_->Control(15, nullptr), 0);
    // Raised only around the frame, after the configuration has been read, so the log holds what
    // the frame itself reports.
    SetLevel(ALG_LOG_INFO);
    log_.Clear();
    ASSERT_EQ(Frame(qv_test::XrayScreen().Picture(companion)), 0);
    EXPECT_EQ(Messages("QVIVS_ALG_Xray_SCAN :: Xray_Scan"),
              std::vector<std::string>{std::string("QVIVS_ALG_Xray_SCAN :: ") + c.line})
        << c.configured << " " << c.brand;
    SetLevel(ALG_LOG_ERROR);
  }
}

TEST_F(ScaleDetTest, ScanNeedsEnableAndACompanion) {
  // Type 2 is configured, so no brand is needed and only the condition under test can stop the
  // scan. First the switch is off, then the companion is absent, and both must give -1.
  WriteCfg("brand_type\n2\nscan_enable\n0\n");
  ASSERT_EQ(det_->Control(15, nullptr), 0);
  const auto companion = qv_test::XrayYuyvPicture(1024, 1024, {}, 20, 100);
  ASSERT_EQ(Frame(qv_test::XrayScreen().Picture(companion)), 0);
  EXPECT_EQ(ScanValue(), -1);
  WriteCfg("brand_type\n2\nscan_enable\n1\n");
  ASSERT_EQ(det_->Control(15, nullptr), 0);
  ASSERT_EQ(Frame(qv_test::XrayScreen().Picture()), 0);
  EXPECT_EQ(ScanValue(), -1);
  ASSERT_EQ(Frame(qv_test::XrayScreen().Picture(companion)), 0);
  EXPECT_EQ(ScanValue(), 1);
  // Another colour space answers 1 without reading.
  ASSERT_EQ(Frame(qv_test::XrayScreen().Picture(qv_test::XrayYuyvPicture(64, 64, {}, 7))), 0);
  EXPECT_EQ(ScanValue(), 1);
}

// ---- The scan test ----

struct ScaleScanCase {
  const char* name;
  // Selects the indicator sought: 1 orange, 2 dark, 3 red.
  int type;
  int32_t level;
  int pixels;  // indicator pixels in the rectangle
  int expected;
};

// Level 1 needs 20 / 1474 = 1.36 % red or 8 / 10080 = 0.08 % orange, and level 2 halves the
// counts. The dark type works at both ends: it reports scanning at up to 12 / 600 = 2 % or from
// 120 / 600 = 20 %, and not in between. Level 2 raises the lower limit to 24 / 600 = 4 %.
TEST_F(ScaleDetTest, ScanThresholdsPerType) {
  // On a 1024 x 1024 companion the 1/1024 rectangles are pixels: type 3 has
  // 67 x 22 = 1474 pixels, type 1 240 x 42 = 10080, type 2 30 x 20 = 600.
  const ScaleScanCase cases[] = {
      {"red 20 of 1474", 3, 1, 20, 1},   {"red 19 of 1474", 3, 1, 19, 0},
      {"red level 2, 10", 3, 2, 10, 1},  {"red level 2, 9", 3, 2, 9, 0},
      {"orange 8 of 10080", 1, 1, 8, 1}, {"orange 7 of 10080", 1, 1, 7, 0},
      {"orange level 2, 4", 1, 2, 4, 1}, {"dark 12 of 600", 2, 1, 12, 1},
      {"dark 13 of 600", 2, 1, 13, 0},   {"dark 119 of 600", 2, 1, 119, 0},
      {"dark 120 of 600", 2, 1, 120, 1}, {"dark level 2, 24", 2, 2, 24, 1},
      {"dark level 2, 25", 2, 2, 25, 0},
  };
  // Indexed by scan type. Entries 0 and 4 are fillers, as no case uses those types.
  const XrayRect16 rects[5] = {
      {0, 0, 0, 0}, {160, 942, 400, 984}, {918, 995, 948, 1015}, {587, 911, 654, 933}, {}};
  for (const ScaleScanCase& c : cases) {
    WriteCfg("scan_level\n" + std::to_string(c.level) + "\n");
    ASSERT_EQ(det_->Control(15, nullptr), 0);
    const XrayRect16& r = rects[c.type];
    // Indicator pixels fill the rectangle's first row(s) from its left.
    std::vector<qv_test::XrayYuyvPatch> patches;
    const int width = r.x1 - r.x0;
    // The background has luma 100 and the colours shift chroma away from the neutral 128: orange
    // has u 78 and v 168, red has v 178. The dark type keeps neutral chroma and only lowers luma
    // to 20.
    const uint8_t y = c.type == 2 ? 20 : c.type == 1 ? 150 : 80;
    const uint8_t u = c.type == 1 ? 78 : 128;
    const uint8_t v = c.type == 1 ? 168 : c.type == 3 ? 178 : 128;
    for (int p = 0; p < c.pixels; p += 2) {
      // Pairs share their chroma: patches two pixels wide, the last maybe one.
      const int x = r.x0 + (p % width);
      const int row = r.y0 + p / width;
      // For 119 dark pixels in a rectangle 30 wide, the last step has p = 118: column offset 118 %
      // 30 = 28, row offset 118 / 30 = 3, and a patch one pixel wide.
      patches.push_back({x, row, x + std::min(2, c.pixels - p), row + 1, y, u, v});
    }
    const auto companion = qv_test::XrayYuyvPicture(1024, 1024, patches, 20, 100);
    EXPECT_EQ(det_->Xray_Scan(*companion, c.type, r), c.expected) << c.name;
    EXPECT_EQ(det_->scan_state(), c.expected) << c.name;
  }
}

TEST_F(ScaleDetTest, ScanStateChangesArePrinted) {
  const XrayRect16 rect{587, 911, 654, 933};
  const auto red =
      qv_test::XrayYuyvPicture(1024, 1024, {{587, 911, 654, 933, 80, 128, 178}}, 20, 100);
  const auto calm = qv_test::XrayYuyvPicture(1024, 1024, {}, 20, 100);
  testing::internal::CaptureStdout();
  EXPECT_EQ(det_->Xray_Scan(*red, 3, rect), 1);
  // The state is already 1, so this call prints nothing: five calls here leave four lines.
  EXPECT_EQ(det_->Xray_Scan(*red, 3, rect), 1);
  EXPECT_EQ(det_->Xray_Scan(*calm, 4, {658, 907, 731, 931}), 0);
  // A calm picture counts as scanning for type 2, because a dark share of 0 lies under the lower
  // limit. The same picture gives 0 for types 4 and 1.
  EXPECT_EQ(det_->Xray_Scan(*calm, 2, {918, 995, 948, 1015}), 1);
  EXPECT_EQ(det_->Xray_Scan(*calm, 1, {160, 942, 400, 984}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "xray_debug :: 0 state -1 to 1 [1.00000] type  3 rect-[587,911,654,933]\n"
            "xray_debug :: 0 state 1 to 0 [0.00000] type  4 rect-[658,907,731,931]\n"
            "xray_debug 0 state 0 to 1 [0.00000] type  2 rect-[918,995,948,1015]\n"
            "xray_debug 0 state 1 to 0 [0.00000] type  1 rect-[160,942,400,984] 1, 0.000700\n");
  // Other colour spaces and types leave the state.
  EXPECT_EQ(det_->Xray_Scan(*qv_test::XrayYuyvPicture(64, 64, {}, 7), 3, rect), 1);
  EXPECT_EQ(det_->Xray_Scan(*calm, 5, rect), 1);
  // Both calls above return 1, yet the stored state is still the 0 left by the type 1 call.
  EXPECT_EQ(det_->scan_state(), 0);
}

// ---- Detection region ----

TEST_F(ScaleDetTest, DetectionRegionSizeAndGrowth) {
  const qv_test::XrayScreen screen = ScaleScreen();
  // The plane only points at the screen's pixels, so the screen has to outlive it.
  const subfunc_xray::XrayGreyPlane plane{screen.plane().data(), 640, 480, 640};
  // 8 pixels wide: refused; warned on frame 0 (a multiple of 2000) only.
  testing::internal::CaptureStdout();
  EXPECT_EQ(det_->setDetRegion({160, 896, 173, 982}, plane), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[XRAY_ALG #UI WARNING] :: DetRegion [W-8,H-40] out of range[10,512]\n");
  SetLevel(ALG_LOG_INFO);
  ASSERT_EQ(Update(7, 0, 1, {160, 896, 173, 982}), 0);
  testing::internal::CaptureStdout();
  // The refused region does not fail the frame. This is frame 1, so the printed warning stays away
  // while the logged error appears.
  ASSERT_EQ(Frame(screen.Picture()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Messages("[XRAY_ALG"),
            std::vector<std::string>{"[XRAY_ALG #UI ERROR] :: IMAGE_LEN OUT OF [16,1024]\n"});

  ASSERT_EQ(Update(7, 0, 0), 0);  // the brand's rectangle again
  struct RegionCase {
    XrayRect16 units;
    int result;
    std::vector<int> internal;
    std::vector<int> external;
  };
  // The growth is a fifth of the size, rounded down: 200 / 5 = 40 and 40 / 5 = 8. It uses the
  // height before the top moves below the edge row: in the third case 460 - 393 = 67 gives 13, so
  // the bottom is 473. The bottom is clamped to the picture first, though: in the last case 480 -
  // 420 = 60 gives 12 and the top is 408.
  const RegionCase cases[] = {
      // 100..300 x 420..460: grows by 40 left, 8 up and down, not right.
      {{160, 896, 480, 982}, 0, {100, 420, 300, 460}, {60, 412, 300, 468}},
      // At the left border and down to the bottom: clamped.
      {{10, 950, 200, 1024}, 0, {6, 445, 125, 480}, {0, 438, 125, 480}},
      // Starting above the bar: y0 moves to the edge row + 2 (399 + 2).
      {{160, 840, 480, 982}, 0, {100, 401, 300, 460}, {60, 401, 300, 473}},
      {{160, 896, 1024, 982}, -1, {}, {}},  // 540 wide
      {{160, 896, 480, 1100}, 0, {100, 420, 300, 480}, {60, 408, 300, 480}},
  };
  for (const RegionCase& c : cases) {
    EXPECT_EQ(det_->setDetRegion(c.units, plane), c.result);
    // A refused region has no rectangles to compare; the lists in its case are empty.
    if (c.result != 0) continue;
    const XrayRect16 i = det_->internal_roi();
    const XrayRect16 e = det_->external_roi();
    EXPECT_EQ(std::vector<int>({i.x0, i.y0, i.x1, i.y1}), c.internal);
    EXPECT_EQ(std::vector<int>({e.x0, e.y0, e.x1, e.y1}), c.external);
  }
  // No bar: the edge row is H and nothing fits under it.
  qv_test::XrayScreenLayout none;
  none.bar_top = 480;
  const qv_test::XrayScreen bare(none);
  EXPECT_EQ(det_->setDetRegion({160, 896, 480, 982},
                               subfunc_xray::XrayGreyPlane{bare.plane().data(), 640, 480, 640}),
            -2);
}

// ---- Scale pipeline ----

class ScaleRunTest : public ScaleDetTest {
 protected:
  // The base fixture must run first, since it makes the detector that receives the command. The
  // configured region then lets frames reach the scale steps without a recognised brand.
  void SetUp() override {
    ScaleDetTest::SetUp();
    ASSERT_EQ(Update(7), 0);
  }
};

TEST_F(ScaleRunTest, TheBandStabilisesAndLocks) {
  const auto picture = ScaleScreen().Picture();
  // The count rises 1, 2, 3 and then stays at 3, the locked state.
  for (int frame = 1; frame <= 5; ++frame) {
    ASSERT_EQ(Frame(picture), 0);
    EXPECT_EQ(det_->band_stable(), std::min(frame, 3)) << frame;
  }
  // Text rows 432..445 (external rows from 412) with the cross 431..445.
  EXPECT_EQ(det_->band_first(), 19);
  // Both limits are relative to external row 412 and the end is exclusive: 431 - 412 = 19 and 446
  // - 412 = 34.
  EXPECT_EQ(det_->band_end(), 34);
  // Bar 30 (bin 7), ink 220: the first split with both classes, bright
  // minority: +4 x 10.
  EXPECT_EQ(det_->threshold(), 40);
  // The cross's first column relative to the external region (60).
  EXPECT_EQ(det_->mark_column(), 180);
  EXPECT_EQ(ScaleFlag(), 0);
}

TEST_F(ScaleRunTest, AFlatRegionEndsTheFrameEarly) {
  SetLevel(ALG_LOG_INFO);
  ScaleScreenText text;
  text.digits = "";
  text.cross = false;
  testing::internal::CaptureStdout();
  ASSERT_EQ(Frame(ScaleScreen(text).Picture()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // frame 1: no print
  // A frame without a band drops the count to -1 but still succeeds, and the result lines are
  // logged with their start values.
  EXPECT_EQ(det_->band_stable(), -1);
  EXPECT_EQ(ScaleFlag(), 0);
  EXPECT_EQ(Messages("SubfuncXrayScaleDet result"),
            (std::vector<std::string>{
                "SubfuncXrayScaleDet result :: view 0 - scale [label 152, value 0] ####\n",
                "SubfuncXrayScaleDet result :: view 0 -  scan [label 207, value -1] ####\n"}));
}

TEST_F(ScaleRunTest, ARegionAboveTheBarHasNoRowsLeft) {
  // Rows 100..140 move below the edge row (399): nothing is left to read.
  ASSERT_EQ(Update(7, 0, 1, {160, 213, 480, 299}), 0);
  ASSERT_EQ(Frame(ScaleScreen().Picture()), 0);
  EXPECT_EQ(det_->internal_roi().y0, 401);
  // The top is pushed to row 401, below the region's bottom near row 140. The row count must come
  // out as 0, not negative, and the frame ends normally.
  EXPECT_EQ(det_->rows(), 0);
  EXPECT_EQ(det_->band_stable(), -1);
  EXPECT_EQ(ScaleFlag(), 0);
}

TEST_F(ScaleRunTest, DarkTextOnABrightBandTakesANegativeThreshold) {
  ScaleScreenText text;
  text.bar = 200;
  text.ink = 20;
  // The bottom edge needs a darker bar: 200 is seen (|b - a| 30, mean below
  // 190 fails), so the image area ends at the bar only if darker than 190.
  text.bar = 180;
  ASSERT_EQ(Frame(ScaleScreen(text).Picture()), 0);
  // Ink 20 (bin 5), bar 180 (bin 45): the bright class is the majority.
  EXPECT_EQ(det_->threshold(), -40);
}

TEST_F(ScaleRunTest, AThresholdJumpOfMoreThan8UnlocksTheBand) {
  ScaleScreenText text;
  text.ink = 250;
  text.bar = 120;  // bin 30: threshold 120
  for (int frame = 0; frame < 4; ++frame) ASSERT_EQ(Frame(ScaleScreen(text).Picture()), 0);
  // The bar's own bin decides here, 30 * 4 = 120. In the tests with a lower class in bin 7 or 5
  // the split is 10 instead, which gives 40.
  EXPECT_EQ(det_->threshold(), 120);
  EXPECT_EQ(det_->band_stable(), 3);
  text.bar = 128;  // 8 more: kept
  ASSERT_EQ(Frame(ScaleScreen(text).Picture()), 0);
  EXPECT_EQ(det_->threshold(), 120);
  EXPECT_EQ(det_->band_stable(), 3);
  // The jump is measured from the stored threshold, not from the last bar: 132 - 128 is only 4,
  // but 132 - 120 = 12 exceeds 8 and unlocks the band.
  text.bar = 132;
  ASSERT_EQ(Frame(ScaleScreen(text).Picture()), 0);
  EXPECT_EQ(det_->threshold(), 132);
  EXPECT_EQ(det_->band_stable(), -1);
  EXPECT_EQ(ScaleFlag(), 0);
  // The same band again counts up from -1.
  ASSERT_EQ(Frame(ScaleScreen(text).Picture()), 0);
  EXPECT_EQ(det_->band_stable(), 0);
}

TEST_F(ScaleRunTest, IsolatedOnesGoEvenAtTheBorder) {
  struct IsolatedCase {
    const char* name;
    int32_t columns;
    int32_t rows;
    std::vector<std::pair<int, int>> ones;  // (column, row)
    std::vector<std::pair<int, int>> kept;
  };
  // In the dropped shapes no set cell has more than two of its eight neighbours set; even the
  // middle of the column or diagonal has just two. In the block of four each cell has three, and
  // all of them stay.
  const IsolatedCase cases[] = {
      {"lone corner", 4, 4, {{0, 0}}, {}},
      {"one column", 1, 5, {{0, 1}, {0, 2}, {0, 3}}, {}},
      {"block of four", 4, 4, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}},
      {"pair at the right border", 3, 3, {{2, 0}, {2, 1}}, {}},
      {"diagonal of three", 3, 3, {{0, 0}, {1, 1}, {2, 2}}, {}},
  };
  for (const IsolatedCase& c : cases) {
    det_->set_region_for_test(c.columns, c.rows, 0, c.rows, 0);
    for (int x = 0; x < c.columns; ++x) {
      // The cells are cleared by hand so that nothing from an earlier case counts as a neighbour.
      for (int y = 0; y < c.rows; ++y) det_->current_binary(x)[y] = 0;
    }
    for (const auto& one : c.ones) det_->current_binary(one.first)[one.second] = 1;
    det_->removeIsolatedPoints();
    // Collected column by column and by row within a column, so the expected lists have to be in
    // that order.
    std::vector<std::pair<int, int>> kept;
    for (int x = 0; x < c.columns; ++x) {
      for (int y = 0; y < c.rows; ++y) {
        if (det_->current_binary(x)[y] == 1) kept.emplace_back(x, y);
      }
    }
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

TEST_F(ScaleRunTest, MarkIsTheFirstSegmentMeetingTheRatios) {
  // A 40 x 20 region: a full square (too many ones), then a plus sign.
  det_->set_region_for_test(40, 20, 0, 20, 0);
  for (int x = 0; x < 40; ++x) {
    for (int y = 0; y < 20; ++y) det_->current_binary(x)[y] = 0;
  }
  // The end column and end row are exclusive, so the first call below fills a 7 x 7 square.
  auto fill = [this](int x0, int y0, int x1, int y1) {
    for (int x = x0; x < x1; ++x) {
      for (int y = y0; y < y1; ++y) det_->current_binary(x)[y] = 1;
    }
  };
  fill(2, 2, 9, 9);
  // A result equal to the number of columns means that no mark was found.
  EXPECT_EQ(det_->findScaleMark(), 40);
  // The two arms set 27 + 27 - 9 = 45 cells of a 9 x 9 box, about 56 %, where the square fills its
  // box completely. The search has to pass over the square and return the plus sign's first
  // column.
  fill(20, 7, 29, 10);  // 9 wide arm, rows 7..9
  fill(23, 4, 26, 13);  // 9 tall arm, columns 23..25
  EXPECT_EQ(det_->findScaleMark(), 20);
  // A plus sign still open at the last column is not a segment.
  det_->set_region_for_test(29, 20, 0, 20, 0);
  EXPECT_EQ(det_->findScaleMark(), 29);
}

class ScaleEventTest : public ScaleRunTest {
 protected:
  // Runs frames of `picture` until the detector's frame counter is `last`.
  void RunTo(int32_t last, const std::shared_ptr<qvvis_pic_v2_t>& picture) {
    // Does nothing if the counter has already reached the target. The flag is asserted on each
    // frame, so an event that comes too early stops the run with its frame number.
    while (det_->frame_count() < last) {
      ASSERT_EQ(Frame(picture), 0);
      ASSERT_EQ(ScaleFlag(), 0) << det_->frame_count();
    }
  }
};

TEST_F(ScaleEventTest, TextChangeSoonAfterAnOutsideChangeIsNoEvent) {
  const auto calm = ScaleScreen().Picture();
  ScaleScreenText blob;
  blob.outside_blob = true;
  // Nine calm frames are more than enough to lock the band before anything changes.
  RunTo(9, calm);
  ASSERT_EQ(Frame(ScaleScreen(blob).Picture()), 0);  // frame 10: outside change
  // The blob stays on the screen, so frame 10 remains the last outside change until the digits
  // change on frame 161. The distance is 161 - 10 = 151, short of the 200 needed.
  RunTo(160, ScaleScreen(blob).Picture());
  ScaleScreenText changed = blob;
  changed.digits = "200";
  testing::internal::CaptureStdout();
  ASSERT_EQ(Frame(ScaleScreen(changed).Picture()), 0);  // 151 frames later
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ScaleFlag(), 0);
  EXPECT_NE(printed.find("[XRAY_ALG #UI INFO] :: 10,161\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("id =[10,10,161]\n"), std::string::npos) << printed;
}

TEST_F(ScaleEventTest, TextChange200FramesAfterAnOutsideChangeIsHeld200Frames) {
  ScaleScreenText blob;
  blob.outside_blob = true;
  RunTo(9, ScaleScreen().Picture());
  ASSERT_EQ(Frame(ScaleScreen(blob).Picture()), 0);  // frame 10
  // Stops one frame short, so the digits change on frame 210, exactly 200 after the outside change
  // on frame 10. That is the smallest distance tested as an event.
  RunTo(209, ScaleScreen(blob).Picture());
  ScaleScreenText changed = blob;
  changed.digits = "200";
  const auto after = ScaleScreen(changed).Picture();
  testing::internal::CaptureStdout();
  ASSERT_EQ(Frame(after), 0);  // frame 210
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("id =[210,10,210]\n"), std::string::npos) << printed;
  // New records are made while the flag is held. It must still appear in both views, which shows
  // that the hold lives in the detector and not in the output.
  SetViews(2);
  // The 199 frames of this loop follow frame 210, the first of the 200 held frames. The frame
  // after the loop is the first with the flag cleared.
  for (int held = 1; held < 200; ++held) {
    ASSERT_EQ(Frame(after), 0);
    ASSERT_EQ(ScaleFlag(0), 1) << held;
    ASSERT_EQ(ScaleFlag(1), 1) << held;
  }
  ASSERT_EQ(Frame(after), 0);
  EXPECT_EQ(ScaleFlag(0), 0);
  EXPECT_EQ(det_->hold_count(), 0);
}

// ---- Commands and configuration ----

TEST_F(ScaleDetTest, BrandSettingUpdatesAndReset) {
  SetLevel(ALG_LOG_INFO);
  // The first setting after construction is stored without asking for a restart. Only a change
  // from one setting to another, 5 to 6 below, sets enable to 1.
  ASSERT_EQ(Update(5), 0);
  EXPECT_EQ(det_->ui_info().brand_setting, 5);
  EXPECT_EQ(det_->ui_info().enable, 0);
  log_.Clear();
  ASSERT_EQ(Update(6), 0);
  EXPECT_EQ(det_->ui_info().enable, 1);
  EXPECT_EQ(Messages("brandrec"),
            std::vector<std::string>{"brandrec change [5 vs 6] detect_sensity_change 1\n"});
  EXPECT_EQ(Messages("xrayScaleDetUpdateAlg"),
            (std::vector<std::string>{"xrayScaleDetUpdateAlg = start\n",
                                      "xrayScaleDetUpdateAlg = end\n"}));
  // The same setting again clears the pending restart.
  ASSERT_EQ(Update(6), 0);
  EXPECT_EQ(det_->ui_info().enable, 0);
  ASSERT_EQ(Update(7), 0);
  // A restart request shows on the next frame with a bar.
  log_.Clear();
  ASSERT_EQ(Frame(ScaleScreen().Picture()), 0);
  EXPECT_EQ(Messages("UIInfo"), std::vector<std::string>{"UIInfo->enable == 1\n"});
  EXPECT_EQ(det_->ui_info().period, 54000);

  for (int frame = 0; frame < 4; ++frame) ASSERT_EQ(Frame(ScaleScreen().Picture()), 0);
  ASSERT_EQ(det_->band_stable(), 3);
  // The brand setting is unchanged, so the reset comes from the reset word alone. It clears the
  // counters and the band as well as the threshold.
  ASSERT_EQ(Update(7, 0xFFFF), 0);
  EXPECT_EQ(det_->band_stable(), -1);
  EXPECT_EQ(det_->threshold(), -1);
  EXPECT_EQ(det_->frame_count(), 0);
  EXPECT_EQ(det_->hold_count(), 0);
  EXPECT_EQ(det_->band_first(), 0);
  EXPECT_EQ(det_->band_end(), 0);
  EXPECT_EQ(det_->columns(), 0);
  // The band is searched again from scratch.
  ASSERT_EQ(Frame(ScaleScreen().Picture()), 0);
  // After a full reset the first frame gives 1, whereas after a mere threshold jump the next frame
  // gives 0.
  EXPECT_EQ(det_->band_stable(), 1);
  // A null parameter is answered with -1.
  EXPECT_EQ(det_->Control(4008, nullptr), -1);
}

struct ScaleCfgCase {
  // The complete file content for one read, followed by the three values expected afterwards and
  // the exact text printed.
  const char* text;
  int32_t enable;
  int32_t brand;
  int32_t level;
  const char* printed;
};

TEST_F(ScaleDetTest, CommandsReReadTheConfiguration) {
  // The rows run on one detector, and the third expects 1, 0, 1 after the second set 0, 3, 4:
  // missing entries return to their defaults and do not keep earlier values. Levels 0 and -3 are
  // printed but the level stays 1, while -999 is treated as absent and not even printed.
  const ScaleCfgCase cases[] = {
      {"", 1, 0, 1, ""},
      {"scan_enable\n0\nbrand_type\n3\nscan_level\n4\n", 0, 3, 4,
       "xray_debug QVIVS_ALG_Xray_CutBag_Control scan_enable 0 \n"
       "xray_debug QVIVS_ALG_Xray_CutBag_Control ui_brand_type 3 \n"
       "xray_debug QVIVS_ALG_Xray_CutBag_Control scan_level 4 \n"},
      {"scan_level\n0\n", 1, 0, 1, "xray_debug QVIVS_ALG_Xray_CutBag_Control scan_level 0 \n"},
      {"scan_level\n-3\n", 1, 0, 1, "xray_debug QVIVS_ALG_Xray_CutBag_Control scan_level -3 \n"},
      {"scan_enable\n-999\nbrand_type\n-999\nscan_level\n-999\n", 1, 0, 1, ""},
  };
  SetLevel(ALG_LOG_INFO);
  for (const ScaleCfgCase& c : cases) {
    WriteCfg(c.text);
    log_.Clear();
    testing::internal::CaptureStdout();
    // Command 4009 reads the same file that command 15 reads in the scan tests.
    ASSERT_EQ(det_->Control(4009, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.text;
    EXPECT_EQ(det_->scan_enable(), c.enable) << c.text;
    EXPECT_EQ(det_->configured_brand_type(), c.brand) << c.text;
    EXPECT_EQ(det_->scan_level(), c.level) << c.text;
    EXPECT_EQ(Messages("readCfgFile"),
              (std::vector<std::string>{"readCfgFile = start\n", "readCfgFile = end\n"}));
  }
}

}  // namespace
}  // namespace subfunc_test
