// The conveyor-belt sub-functions "SUBFUNC_COMMONBELT" (128 x 128 mask) and
// "SUBFUNC_COMMONBELT_EDA" (256 x 256 mask): creation, the ROI and
// calibration commands, the flow, segmentation, foreign-object and tracking
// analyses, rates, run-off and the output record.
#include "subfunc_commonbelt/subfunc_commonbelt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform_sim/sim_control.h"
#include "qvop_nnx_platform_config.h"
#include "records/qvivs_control_payloads.h"
#include "records/qvpipe_scene_block.h"
#include "stream_orders.h"
#include "subfunc_commonbelt/subfunc_commonbelt_eda.h"
#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

using subfunc_commonbelt::BeltAreas;
using subfunc_commonbelt::BeltPolygon;
using subfunc_commonbelt::BeltStatusBlock;
using subfunc_commonbelt::CommonBeltAnalysis;

// Wraps a record of the test in a shared_ptr whose deleter does nothing, so the stream maps can
// hold it without freeing it. The caller keeps the record alive for as long as a map uses it.
std::shared_ptr<void> BeltBorrow(const void* record) {
  return std::shared_ptr<void>(const_cast<void*>(record), [](void*) {});
}

// A label mask of side x side (stride may be wider) with its "os_out".
struct BeltMask {
  // Rows are sized by stride, so a stride of 131 for a width of 128 gives three padding bytes a
  // row. The max calls keep the buffer from being empty or of negative size. All labels start at
  // 0, background. The record points at this object's own mask, so a copy would still refer to the
  // original.
  BeltMask(int32_t width, int32_t height, int32_t stride, int32_t service)
      : labels(static_cast<size_t>(std::max(stride, 1)) * static_cast<size_t>(std::max(height, 1)),
               0) {
    mask.width = width;
    mask.height = height;
    mask.bits = 8;
    mask.stride = stride;
    mask.data = labels.data();
    record.size = 128;
    record.struct_type = QVPIPE_STRUCT_TYPE_SEG;
    record.mask = &mask;
    record.service_type = service;
  }
  uint8_t& at(int32_t x, int32_t y) {
    // Steps by stride and not by width, and does not check the range; x and y must lie inside the
    // mask.
    return labels[static_cast<size_t>(y) * static_cast<size_t>(mask.stride) + x];
  }
  // Also covers the padding bytes between width and stride.
  void Fill(uint8_t label) { std::fill(labels.begin(), labels.end(), label); }
  std::vector<uint8_t> labels;
  qvpipe_seg_mask_t mask{};
  qvpipe_output_os_t record{};
};

// An optical-flow "oc_out": one object whose first attribute is a custom
// attribute of `label` over flow values with word 2 = `value`.
struct BeltFlow {
  // Links values, attribute, list, object and record inside one struct, so it must stay where it
  // was built. Service 6 marks the flow record; the tests pass 7 and 9 for classifications that
  // are not the flow.
  BeltFlow(int32_t label, uint32_t value, int32_t service = 6) {
    values.flow_value0 = value;
    // Starts at 0 so that a test can tell whether the attribute was analysed: the analysis writes
    // 32 here.
    attr.size = 0;
    attr.struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
    attr.label = label;
    attr.payload = &values;
    list[0] = &attr;
    object.attr_array = list;
    object.attr_num = 1;
    record.meta_attr = &object;
    record.obj_num = 1;
    record.service_type = service;
  }
  qvpipe_flow_values_t values{};
  qvpipe_attr_custom_t attr{};
  void* list[1] = {};
  qvpipe_oc_object_t object{};
  qvpipe_output_oc_t record{};
};

// A foreign-object "oc_out" (service 2): one object with multi-value
// attributes (label, value, confidence).
struct BeltForeign {
  struct Attr {
    int32_t label;
    int32_t value;
    float confidence;
  };
  // Takes at most eight attributes, because confs has eight fixed entries. values and records get
  // their final size before any address is taken, so the pointers stored in the attributes and in
  // list stay valid.
  BeltForeign(qvpipe_rect_s16_t rect, std::vector<Attr> attrs) : values(attrs.size()) {
    records.resize(attrs.size());
    for (size_t i = 0; i < attrs.size(); ++i) {
      values[i] = attrs[i].value;
      // Copies the float's bits, as the confidence slot is a uint32_t.
      std::memcpy(&confs[i], &attrs[i].confidence, sizeof(float));
      qvpipe_attr_multi_sint32_t& a = records[i];
      // Size 0 and length 5 are values the analysis replaces with 64 and 1, which
      // ForeignObjectsOnTheBeltAreConfirmed checks after the frame.
      a.size = 0;
      a.struct_type = QVPIPE_ATTR_TYPE_MULTI_SINT32;
      a.length = 5;
      a.value_limit = attrs[i].label;
      a.values = &values[i];
      a.confs = &confs[i];
    }
    for (auto& a : records) list.push_back(&a);
    object.rect = rect;
    object.attr_array = list.data();
    object.attr_num = static_cast<int32_t>(list.size());
    record.meta_attr = &object;
    record.obj_num = 1;
    record.service_type = 2;
  }
  std::vector<int32_t> values;
  uint32_t confs[8] = {};
  std::vector<qvpipe_attr_multi_sint32_t> records;
  std::vector<void*> list;
  qvpipe_oc_object_t object{};
  qvpipe_output_oc_t record{};
};

// An "ot_out" of tracks.
struct BeltTracks {
  // The sub type is set to coarse + 1000, so a reported 1056 shows that the value was taken from a
  // track of class 56 and not made up by the analysis. attr is only borrowed and must outlive the
  // frame.
  void Add(qvpipe_rect_s16_t rect, int32_t coarse, int32_t state = 0, float confidence = 0.5f,
           const void* attr = nullptr) {
    qvpipe_mot_object_t t{};
    t.state = state;
    t.rect = rect;
    t.coarse_type = coarse;
    t.sub_type = coarse + 1000;
    t.confidence = confidence;
    t.attr = attr;
    objects.push_back(t);
  }
  const qvpipe_output_mot_fused_t* Record() {
    // Entries are rebuilt on each call because Add may move the objects. The returned record is
    // therefore good only until the next Add, and tests ask for it anew for each frame.
    entries.clear();
    for (auto& o : objects) {
      qvpipe_mot_entry_t e{};
      e.object = &o;
      entries.push_back(e);
    }
    record.obj_num = static_cast<int32_t>(entries.size());
    record.entries = entries.data();
    return &record;
  }
  std::vector<qvpipe_mot_object_t> objects;
  std::vector<qvpipe_mot_entry_t> entries;
  qvpipe_output_mot_fused_t record{};
};

// One row for each registered class. Tests loop over both rows and use eda where the two behave
// differently; side is the width and height of the mask the class accepts.
struct BeltVariantCase {
  const char* key;
  bool eda;
  int32_t side;
};
const BeltVariantCase kBeltCases[] = {{"SUBFUNC_COMMONBELT", false, 128},
                                      {"SUBFUNC_COMMONBELT_EDA", true, 256}};

// Carries one analysis through its life: Make creates it with an output record, SetRoi and
// SetCalibration send commands, Run feeds one frame, and Status and the log helpers read the
// result. The create blocks and the picture are members, so the pointers between them stay valid
// for the whole test.
class CommonBeltTest : public SubfuncTest {
 protected:
  void TearDown() override {
    // The analysis and its output go before the base fixture takes down its own part.
    Drop();
    SubfuncTest::TearDown();
  }
  void Drop() {
    // The output record came from func_, so it has to be handed back before func_ is destroyed.
    // Both pointers are cleared, which makes a second Drop harmless.
    if (func_ != nullptr && out_ != nullptr) func_->ReleaseOutputMem(out_);
    out_ = nullptr;
    func_.reset();
  }
  // The class registered under the variant's key, created like the module
  // does, with one output record.
  CommonBeltAnalysis* Make(const BeltVariantCase& variant, int32_t sub_func = 0) {
    // Lets a test call Make again for the next variant without leaking the earlier analysis or its
    // record.
    Drop();
    const SubfuncFactory factory = FindSubfuncFactory(variant.key);
    EXPECT_NE(factory, nullptr);
    // The function returns a pointer, so ASSERT_NE cannot be used here; the explicit return keeps
    // a missing factory from being called.
    if (factory == nullptr) return nullptr;
    func_.reset(dynamic_cast<CommonBeltAnalysis*>(factory()));
    EXPECT_NE(func_, nullptr);
    if (func_ == nullptr) return nullptr;
    EXPECT_EQ(func_->ReadConfig(ConfigNaming(variant.key)), 0);
    platform_.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
    scene_.sub_func = sub_func;
    // block_ leads to base_, and base_ to the platform and scene records. SetCreateParams refuses
    // a missing block, base or platform link with -7003.
    base_.platform_config_ptr = &platform_;
    base_.scene = &scene_;
    block_.base = &base_;
    EXPECT_EQ(func_->SetCreateParams(&block_), 0);
    out_ = static_cast<qvpipe_output_func_ocr_t*>(func_->AllocOutputMem());
    EXPECT_NE(out_, nullptr);
    return func_.get();
  }
  int SetRoi(std::vector<std::pair<int, int>> points) {
    // The region lives only for this call, so the analysis must take what it needs before Control
    // returns. Each coordinate is narrowed to 16 bits, and the callers pass three or four points.
    RegionItem item{};
    item.point_num = static_cast<int32_t>(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      item.points[i].x = static_cast<int16_t>(points[i].first);
      item.points[i].y = static_cast<int16_t>(points[i].second);
    }
    qvivs_region_cfg_t cfg{};
    cfg.region_item = &item;
    cfg.region_num = 1;
    return func_->Control(9, &cfg);
  }
  int SetCalibration(int x0, int y0, int x1, int y1) {
    qvivs_calibration_line_t line{static_cast<int16_t>(x0), static_cast<int16_t>(y0),
                                  static_cast<int16_t>(x1), static_cast<int16_t>(y1)};
    qvivs_calibration_cfg_t cfg{};
    // Command 4005 accepts exactly one line; its length becomes the limit above which a lump
    // counts as oversized.
    cfg.compare_line_num = 1;
    cfg.lines = &line;
    return func_->Control(4005, &cfg);
  }
  // One frame over a 1024 x 1024 picture (picture pixels equal grid units).
  int Run(std::vector<std::pair<std::string, const void*>> inputs, bool with_frame = true) {
    qvpipe::OperatorDataMap in;
    // Only the part after the dot selects a record, so the prefixes are free. Without the frame,
    // Process returns -2.
    if (with_frame) in["cam.frame"] = BeltBorrow(&picture_);
    for (auto& entry : inputs) in[entry.first] = BeltBorrow(entry.second);
    qvpipe::OperatorDataMap out;
    // out_ still belongs to func_; the borrowed pointer keeps the map from freeing it when Run
    // returns.
    out["belt.func_out"] = BeltBorrow(out_);
    return func_->Process(in, out);
  }
  static const BeltStatusBlock& StatusOf(const qvpipe_output_func_ocr_t* out) {
    // The status block is the payload of the first attribute of object 0. That slot is reserved
    // for it, so reported objects start at index 1 and obj_num is 1 for a frame with nothing to
    // report.
    return *static_cast<const BeltStatusBlock*>(
        static_cast<const qvpipe_attr_custom_t*>(out->objects[0].attr_array[0])->payload);
  }
  const BeltStatusBlock& Status() const { return StatusOf(out_); }
  // One frame through the module: process's result, with a copy of the
  // frame's status block in `status` when it succeeds.
  static int32_t ProcessThroughModule(void* handle, const qvpipe::OperatorDataMap& input,
                                      BeltStatusBlock* status) {
    std::vector<qvpipe::OperatorDataMap> inputs = {input};
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    // The key is given with a null record, and the module puts its own record there. outputs dies
    // with this function, which is why the block is copied out and not returned by reference.
    outputs[0]["belt.func_out"] = nullptr;
    const int32_t ret = ocr_func_process(handle, &inputs, &outputs);
    if (ret == 0) {
      *status =
          StatusOf(static_cast<const qvpipe_output_func_ocr_t*>(outputs[0]["belt.func_out"].get()));
    }
    return ret;
  }
  std::vector<std::string> Messages(const std::string& level) const {
    std::vector<std::string> found;
    for (const LogLine& line : Lines())
      if (line.level == level) found.push_back(line.message);
    return found;
  }
  // The info lines that begin with `prefix`.
  std::vector<std::string> InfoStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    // rfind with position 0 tests only the start of the message, so a prefix further inside does
    // not match.
    for (const std::string& m : Messages("Info"))
      if (m.rfind(prefix, 0) == 0) found.push_back(m);
    return found;
  }
  bool Logged(const std::string& level, const std::string& message) const {
    for (const LogLine& line : Lines())
      if (line.level == level && line.message == message) return true;
    return false;
  }

  std::unique_ptr<CommonBeltAnalysis> func_;
  qvpipe_output_func_ocr_t* out_ = nullptr;
  qvop_nnx_platform_config_t platform_{};
  qvpipe_scene_block_t scene_{};
  qvpipe_create_base_tag base_{};
  qvpipe_create_func_ocr_tag block_{};
  qvvis_pic_v2_t picture_ = [] {
    qvvis_pic_v2_t p{};
    p.width = 1024;
    p.height = 1024;
    return p;
  }();
};

// On the 1024 grid these corners map to the full mask, 0 to 128 or 0 to 256, so each mask cell
// lies inside the ROI.
const std::vector<std::pair<int, int>> kWholeRoi = {{0, 0}, {1024, 0}, {1024, 1024}, {0, 1024}};

// ---- creation ----

TEST_F(CommonBeltTest, CreationRefusesMissingBlocks) {
  for (const BeltVariantCase& variant : kBeltCases) {
    SCOPED_TRACE(variant.key);
    // Built straight from the factory, because Make would fill in the very blocks whose absence is
    // tested.
    std::unique_ptr<FuncBase> func(FindSubfuncFactory(variant.key)());
    qvpipe_create_base_tag base{};
    qvpipe_create_func_ocr_tag block{};
    EXPECT_EQ(func->SetCreateParams(nullptr), -7003);
    // The chain is completed link by link: no block, a block without base, then a base without
    // platform record. Each gives the same code and one identical log line, hence three equal
    // lines at the end.
    EXPECT_EQ(func->SetCreateParams(&block), -7003);
    block.base = &base;
    EXPECT_EQ(func->SetCreateParams(&block), -7003);
    EXPECT_EQ(Lines(), std::vector<LogLine>(3, LogLine{"Error", "[SetCreateParams] is NULL\n"}));
    log_.Clear();
  }
}

TEST_F(CommonBeltTest, RefusedHandleCreationFails) {
  std::unique_ptr<FuncBase> func(FindSubfuncFactory("SUBFUNC_COMMONBELT")());
  platform_.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
  base_.platform_config_ptr = &platform_;
  block_.base = &base_;
  // Makes the next platform start fail with 0x4321. The caller sees -6, so the platform's own code
  // is not passed through.
  platform_sim::fail_next(platform_sim::Call::kSysInit, 0x4321);
  EXPECT_EQ(func->SetCreateParams(&block_), -6);
  EXPECT_TRUE(Logged("Error", "[SetCreateParams]failed\n"));
}

// Checks the state right after creation, then sends the default corners as a command and expects
// no change. The mask ROI is stretched over the ROI's own extent: x = 1 gives 0 and x = 1023 gives
// (1023 - 1) * 128 / 1022 = 128, so the margin of one unit vanishes on the mask.
TEST_F(CommonBeltTest, CreationMakesHandlesAndDefaultRois) {
  for (const BeltVariantCase& variant : kBeltCases) {
    SCOPED_TRACE(variant.key);
    CommonBeltAnalysis* belt = Make(variant, 5);
    ASSERT_NE(belt, nullptr);
    EXPECT_NE(MemStatsOf("commonbelt_alg_mem").name, nullptr);
    EXPECT_EQ(belt->sub_func(), 5);
    const int16_t side = static_cast<int16_t>(variant.side);
    // Copies taken before the command, so that the later comparison has the creation values to
    // compare with.
    const BeltPolygon roi = belt->roi();
    const BeltPolygon mask = belt->mask_roi();
    const int32_t centers[2] = {belt->roi_center_x(), belt->mask_center_x()};
    ASSERT_EQ(roi.point_num, 4);
    ASSERT_EQ(mask.point_num, 4);
    // The mask ROI spans the whole mask, as command 9 maps the same corners.
    const int16_t roi_expect[4][2] = {{1, 1}, {1023, 1}, {1023, 1023}, {1, 1023}};
    const int16_t mask_expect[4][2] = {{0, 0}, {side, 0}, {side, side}, {0, side}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(roi.points[i].x, roi_expect[i][0]);
      EXPECT_EQ(roi.points[i].y, roi_expect[i][1]);
      EXPECT_EQ(mask.points[i].x, mask_expect[i][0]);
      EXPECT_EQ(mask.points[i].y, mask_expect[i][1]);
    }
    // The corners arrive starting at the bottom left. They are expected back as top left, top
    // right, bottom right, bottom left, the order the rest of the analysis relies on.
    ASSERT_EQ(SetRoi({{1, 1023}, {1023, 1023}, {1023, 1}, {1, 1}}), 0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(belt->roi().points[i].x, roi.points[i].x);
      EXPECT_EQ(belt->roi().points[i].y, roi.points[i].y);
      EXPECT_EQ(belt->mask_roi().points[i].x, mask.points[i].x);
      EXPECT_EQ(belt->mask_roi().points[i].y, mask.points[i].y);
    }
    EXPECT_EQ(belt->roi_center_x(), centers[0]);
    EXPECT_EQ(belt->mask_center_x(), centers[1]);
    // The output: kind 23, 200 objects each with a 128-byte status payload.
    EXPECT_EQ(out_->service_type, 23);
    // Every slot needs its attribute from the start, not just the first, since all 200 can be
    // filled in one frame.
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(out_->objects[i].attr_num, 1);
      const auto* attr = static_cast<qvpipe_attr_custom_t*>(out_->objects[i].attr_array[0]);
      EXPECT_EQ(attr->struct_type, 6u);
      EXPECT_EQ(attr->label, 130);
      EXPECT_EQ(out_->objects[i].sub_type, 0);
    }
    Drop();
  }
}

// The text that failed to parse is repeated in the log line, so a broken configuration can be
// recognised there.
TEST_F(CommonBeltTest, UnparsableConfigurationIsReported) {
  std::unique_ptr<FuncBase> func(FindSubfuncFactory("SUBFUNC_COMMONBELT")());
  EXPECT_EQ(func->ReadConfig("{oops"), -12003);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", " parse json {oops error\n"}}));
}

TEST_F(CommonBeltTest, ModuleCreatesBothClassesByKey) {
  for (const BeltVariantCase& variant : kBeltCases) {
    // Here the class is picked by the module from the key in a configuration file on disk, not by
    // the fixture's factory lookup.
    dir_.Write(kConfigName, ConfigNaming(variant.key));
    CreateBlock block(dir_.path(), kConfigName, 2);
    platform_.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
    block.base()->platform_config_ptr = &platform_;
    void* handle = nullptr;
    ASSERT_EQ(ocr_func_create(&handle, block.get()), 0) << variant.key;
    EXPECT_EQ(ocr_func_destroy(handle), 0);
  }
}

// The analysis does not need the platform handles: a belt created through
// the module without them (refused by the platform, or no platform record)
// still has the default ROI and the scene's sub-function, so a belt with
// material on 78% of its mask and background beside it reports no run-off.
TEST_F(CommonBeltTest, ModuleBeltWithoutHandlesKeepsTheDefaultRoi) {
  for (const BeltVariantCase& variant : kBeltCases) {
    // Both ways of having no handles are tried: the platform refuses to start, or the base block
    // has no platform record. Called directly, SetCreateParams fails in both cases, yet creation
    // through the module must return 0.
    for (const bool refused : {true, false}) {
      SCOPED_TRACE(testing::Message() << variant.key << (refused ? " refused" : " no platform"));
      dir_.Write(kConfigName, ConfigNaming(variant.key));
      CreateBlock block(dir_.path(), kConfigName, 2);
      platform_.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
      // With this sub-function the belt variant reads the mask of service 1 built below, where
      // sub-function 0 would need a mask of service 100.
      scene_.sub_func = subfunc_commonbelt::kBeltClogSubFunc;
      block.base()->scene = &scene_;
      if (refused) {
        block.base()->platform_config_ptr = &platform_;
        platform_sim::fail_next(platform_sim::Call::kSysInit, 0x4321);
      }
      void* handle = nullptr;
      ASSERT_EQ(ocr_func_create(&handle, block.get()), 0);
      // Reaches through the handle's pool to the analysis, as the module interface does not expose
      // the ROI or the sub-function.
      const auto* belt = dynamic_cast<const CommonBeltAnalysis*>(
          static_cast<OcrFuncHandle*>(handle)->pool->func.get());
      ASSERT_NE(belt, nullptr);
      EXPECT_EQ(belt->sub_func(), subfunc_commonbelt::kBeltClogSubFunc);
      EXPECT_EQ(belt->mask_roi().point_num, 4);
      EXPECT_EQ(belt->mask_roi().points[2].x, variant.side);
      EXPECT_EQ(belt->mask_roi().points[2].y, variant.side);

      const int32_t side = variant.side;
      BeltMask mask(side, side, side, variant.eda ? 100 : 1);
      // Integer division gives 99 of 128 columns or 199 of 256. That makes a clogging degree of
      // about 0.77, above the 0.7 asked for below.
      for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side * 78 / 100; ++x) mask.at(x, y) = 2;
      BeltFlow flow(124, 2);
      BeltStatusBlock status{};
      EXPECT_EQ(ProcessThroughModule(handle,
                                     {{"cam.frame", BeltBorrow(&picture_)},
                                      {"seg.os_out", BeltBorrow(&mask.record)},
                                      {"flow.oc_out", BeltBorrow(&flow.record)}},
                                     &status),
                0);
      // All belt pixels lie inside the default ROI, so the rate is close to 1 and the factor 1.
      // With an ROI left at zero points no belt pixel would be inside and the factor would be 2.
      EXPECT_EQ(status.runoff_factor, 1);
      EXPECT_GT(status.clogging_degree, 0.7f);
      EXPECT_EQ(ocr_func_destroy(handle), 0);
    }
  }
}

// ---- control ----

TEST_F(CommonBeltTest, RoiPointsAreOrderedAndMappedToTheMask) {
  struct Case {
    BeltVariantCase variant;
    int16_t mask[4][2];
    int32_t mask_center;
  };
  const Case cases[] = {
      {kBeltCases[0], {{7, 0}, {128, 0}, {112, 120}, {0, 128}}, 60},
      {kBeltCases[1], {{15, 0}, {256, 0}, {225, 240}, {0, 256}}, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant.key);
    CommonBeltAnalysis* belt = Make(c.variant);
    log_.Clear();
    // Points come in no order. Mask columns follow from the ROI's extent, here x from 50 to 900:
    // (100 - 50) * 128 / 850 = 7 and (800 - 50) * 128 / 850 = 112, with the fraction cut off. Rows
    // work the same way over y from 100 to 950, so y = 900 gives 120.
    EXPECT_EQ(SetRoi({{800, 900}, {100, 100}, {900, 100}, {50, 950}}), 0);
    const int16_t roi_expect[4][2] = {{100, 100}, {900, 100}, {800, 900}, {50, 950}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(belt->roi().points[i].x, roi_expect[i][0]);
      EXPECT_EQ(belt->roi().points[i].y, roi_expect[i][1]);
      EXPECT_EQ(belt->mask_roi().points[i].x, c.mask[i][0]);
      EXPECT_EQ(belt->mask_roi().points[i].y, c.mask[i][1]);
    }
    // Adds the x values strictly between the outermost two and halves the sum: (100 + 800) / 2 =
    // 450. The mask centre is that value mapped like a point: (450 - 50) * 128 / 850 = 60.
    EXPECT_EQ(belt->roi_center_x(), 450);
    EXPECT_EQ(belt->mask_center_x(), c.mask_center);
    const std::string center =
        "[CommonBeltSetROI] roi_center_x: 450, mask_center_x: " + std::to_string(c.mask_center) +
        "\n";
    // Belt lines are info lines (checked at that level below); EDA's always print.
    if (c.variant.eda) {
      EXPECT_TRUE(Logged("Always", center));
    }
  }
}

// Fixes the whole log of one command, line by line. The points are logged after ordering, each
// followed by its mask point. The log is cleared after Make, so creation lines do not take part.
TEST_F(CommonBeltTest, BeltRoiCommandLogsEveryPointAtInfo) {
  Make(kBeltCases[0]);
  SetLevel(ALG_LOG_INFO);
  log_.Clear();
  EXPECT_EQ(SetRoi({{800, 900}, {100, 100}, {900, 100}, {50, 950}}), 0);
  const std::vector<LogLine> expect = {
      {"Info", "[Control] start\n"},
      {"Info", "FUNC cmd 9\n"},
      {"Info", "[CommonBeltSetROI] start\n"},
      {"Info", "[CommonBeltSetROI] Input ROI points num: 4\n"},
      {"Info", "[CommonBeltSetROI] ROI[0]: {100, 100}\n"},
      {"Info", "[CommonBeltSetROI] MASK_ROI[0]: {7, 0}\n"},
      {"Info", "[CommonBeltSetROI] ROI[1]: {900, 100}\n"},
      {"Info", "[CommonBeltSetROI] MASK_ROI[1]: {128, 0}\n"},
      {"Info", "[CommonBeltSetROI] ROI[2]: {800, 900}\n"},
      {"Info", "[CommonBeltSetROI] MASK_ROI[2]: {112, 120}\n"},
      {"Info", "[CommonBeltSetROI] ROI[3]: {50, 950}\n"},
      {"Info", "[CommonBeltSetROI] MASK_ROI[3]: {0, 128}\n"},
      {"Info", "[CommonBeltSetROI] roi_center_x: 450, mask_center_x: 60\n"},
      {"Info", "[CommonBeltSetROI] end\n"},
      {"Info", "[Control] end\n"},
  };
  EXPECT_EQ(Lines(), expect);
}

TEST_F(CommonBeltTest, RoiWithEqualXGivesZeroMaskColumns) {
  CommonBeltAnalysis* belt = Make(kBeltCases[0]);
  // The ROI has no width, so the column mapping would divide by zero; every column is expected to
  // be 0 instead. Rows have a real extent, 100 to 900, and still map to 0 and 128.
  EXPECT_EQ(SetRoi({{300, 100}, {300, 100}, {300, 900}, {300, 900}}), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(belt->mask_roi().points[i].x, 0);
  EXPECT_EQ(belt->mask_roi().points[2].y, 128);
  EXPECT_EQ(belt->mask_center_x(), 0);
}

// Only four points are accepted. The belt variant answers three with -2 and an error, the EDA
// variant with 0 and a warning, and both go on with the ROI set just before, so a caller cannot
// learn of the refusal from the EDA return value.
TEST_F(CommonBeltTest, RoiOfThreePointsKeepsThePreviousRoi) {
  for (const BeltVariantCase& variant : kBeltCases) {
    SCOPED_TRACE(variant.key);
    CommonBeltAnalysis* belt = Make(variant);
    ASSERT_EQ(SetRoi({{100, 100}, {900, 100}, {800, 900}, {50, 950}}), 0);
    SetLevel(ALG_LOG_WARNING);
    log_.Clear();
    EXPECT_EQ(SetRoi({{10, 10}, {20, 10}, {20, 20}}), variant.eda ? 0 : -2);
    EXPECT_EQ(belt->roi().points[2].x, 800);
    EXPECT_EQ(belt->mask_roi().points[0].x, variant.eda ? 15 : 7);
    if (variant.eda) {
      EXPECT_TRUE(Logged("Warning",
                         "[CommonBeltSetROI] The lib only support 4 points, but input 3 points! "
                         "Using default whole image.\n"));
    } else {
      EXPECT_TRUE(
          Logged("Error", "[CommonBeltSetROI] The lib only support 4 points, input 3 points\n"));
    }
  }
}

// Each row gives a command, its record and the one message expected between the start and end
// lines. Null records or items return -7003 at once, without the end line; a wrong count returns
// -8 and an unknown command 0, both after it.
TEST_F(CommonBeltTest, ControlChecksItsRecords) {
  for (const BeltVariantCase& variant : kBeltCases) {
    SCOPED_TRACE(variant.key);
    CommonBeltAnalysis* belt = Make(variant);
    SetLevel(ALG_LOG_INFO);
    RegionItem items[2] = {};
    qvivs_region_cfg_t regions{};
    qvivs_calibration_cfg_t calibration{};
    qvivs_calibration_line_t lines[2] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    struct Case {
      int cmd;
      void* param;
      int32_t count;
      bool with_items;
      int result;
      const char* level;
      const char* message;
      bool ends;
    };
    const Case cases[] = {
        {9, nullptr, 1, true, -7003, "Error", "[Control] is NULL\n", false},
        {9, &regions, 1, false, -7003, "Error", "[Control] is NULL\n", false},
        {9, &regions, 2, true, -8, "Error", "[Control] region_num should be 1\n", true},
        {4005, nullptr, 1, true, -7003, "Error", "[Control] is NULL\n", false},
        {4005, &calibration, 2, true, -8, "Error", "[Control] compare_line_num should be 1\n",
         true},
        {4005, &calibration, 1, false, -7003, "Error", "[Control] is NULL\n", false},
        {4, nullptr, 0, false, 0, "Error", "[Control] Unsupported cmd: 4\n", true},
        {4005, &calibration, 1, true, 0, variant.eda ? "Always" : "Info",
         "[Control] Set bulk calibration: [1, 2], [3, 4]\n", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.message);
      // Both records are rewritten for every row, so no row depends on what an earlier one left
      // behind.
      regions.region_num = c.count;
      regions.region_item = c.with_items ? items : nullptr;
      calibration.compare_line_num = c.count;
      calibration.lines = c.with_items ? lines : nullptr;
      log_.Clear();
      EXPECT_EQ(belt->Control(c.cmd, c.param), c.result);
      // The command line differs by variant in level and in text: the EDA variant logs at "Always"
      // with a prefix, the belt variant at "Info" without one.
      const LogLine cmd_line =
          variant.eda ? LogLine{"Always", "[Control] FUNC cmd " + std::to_string(c.cmd) + "\n"}
                      : LogLine{"Info", "FUNC cmd " + std::to_string(c.cmd) + "\n"};
      std::vector<LogLine> expect = {{"Info", "[Control] start\n"}, cmd_line, {c.level, c.message}};
      if (c.ends) expect.push_back({"Info", "[Control] end\n"});
      EXPECT_EQ(Lines(), expect);
    }
    EXPECT_EQ(belt->roi().points[1].x, 1023);  // refused commands left the ROI alone
  }
}

// ---- segmentation ----

struct BeltReferenceAreas {
  // The first four counts cover pixels inside the mask ROI. The other four cover the band of rows;
  // band itself counts belt pixels over the full mask width, while the rest of the band counts
  // must also lie inside the ROI.
  int32_t material = 0, empty = 0, left_bg = 0, right_bg = 0;
  int32_t roi_band = 0, band = 0, left_band = 0, right_band = 0;
};

// Pixel by pixel, as the analysis is described: band rows, crossing test,
// counting by label.
BeltReferenceAreas BeltReference(const BeltPolygon& m, int32_t center, const BeltMask& mask,
                                 int32_t side) {
  BeltReferenceAreas r;
  // The band is the run of rows below both top corners and above both bottom corners, with both
  // ends included. For corners with y 0, 0, 120 and 128 it is rows 0 to 120. If the corners cross,
  // it can be empty.
  const int32_t band_top = std::max(m.points[0].y, m.points[1].y);
  const int32_t band_bottom = std::min(m.points[2].y, m.points[3].y);
  for (int32_t y = 0; y < side; ++y) {
    const bool band = y >= band_top && y <= band_bottom;
    for (int32_t x = 0; x < side; ++x) {
      const int v = mask.labels[static_cast<size_t>(y) * mask.mask.stride + x];
      // Counted before the inside test on purpose: the run-off rate compares belt inside the ROI
      // with belt anywhere in the same rows.
      if (band && (v == 1 || v == 2)) ++r.band;
      bool inside = false;
      // Even-odd rule: a ray from the pixel to the right flips inside at each edge it crosses, and
      // an odd number of crossings means inside.
      for (int k = 0; k < 4; ++k) {
        const auto& p = m.points[k];
        const auto& q = m.points[(k + 1) % 4];
        // A horizontal edge is never crossed by a horizontal ray, and skipping it also avoids a
        // division by zero in the slope.
        if (p.y == q.y) continue;
        // The lower end belongs to the edge and the upper end does not, so a corner shared by two
        // edges is not counted twice.
        if (y >= std::min(p.y, q.y) && y < std::max(p.y, q.y)) {
          // The crossing is cut to a whole column before the comparison. Without this, slanted
          // edges would differ from the analysis by single pixels.
          const double xc =
              std::trunc(static_cast<double>(y - p.y) * (q.x - p.x) / (q.y - p.y) + p.x);
          // A pixel on the crossing column is not left of it. For a right edge at x = 128 the last
          // column inside is 127.
          if (x < xc) inside = !inside;
        }
      }
      if (!inside) continue;
      if (v == 1) ++r.empty;
      if (v == 2) ++r.material;
      if ((v == 1 || v == 2) && band) ++r.roi_band;
      // Background right of the centre goes to the right side; a pixel exactly on the centre
      // column counts as left.
      if (v == 0 && x > center) {
        ++r.right_bg;
        if (band) ++r.right_band;
      }
      if (v == 0 && x <= center) {
        ++r.left_bg;
        if (band) ++r.left_band;
      }
    }
  }
  return r;
}

// Compares the analysis with BeltReference on random ROIs and masks. The seed is fixed for each
// side, 316 and 444, and shown in the trace, so a failing round can be repeated.
TEST_F(CommonBeltTest, SegmentationCountsMatchThePixelLoop) {
  for (const BeltVariantCase& variant : kBeltCases) {
    const uint32_t seed = 188u + static_cast<uint32_t>(variant.side);
    SCOPED_TRACE(std::string(variant.key) + " seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    CommonBeltAnalysis* belt = Make(variant);
    BeltFlow flow(124, 2);
    for (int round = 0; round < 6; ++round) {
      std::uniform_int_distribution<int> coord(0, 1023);
      ASSERT_EQ(SetRoi({{coord(rng), coord(rng)},
                        {coord(rng), coord(rng)},
                        {coord(rng), coord(rng)},
                        {coord(rng), coord(rng)}}),
                0);
      // Odd rounds have three extra bytes per row. They hold random labels too, so code that
      // stepped by width instead of stride would count other pixels.
      BeltMask mask(variant.side, variant.side, variant.side + (round % 2) * 3, 100);
      std::uniform_int_distribution<int> label(0, 2);
      for (uint8_t& v : mask.labels) v = static_cast<uint8_t>(label(rng));
      ASSERT_EQ(Run({{"seg.os_out", &mask.record}, {"flow.oc_out", &flow.record}}), 0);
      const BeltReferenceAreas r =
          BeltReference(belt->mask_roi(), belt->mask_center_x(), mask, variant.side);
      const BeltAreas& a = belt->areas();
      EXPECT_EQ(a.material_in_roi, r.material);
      EXPECT_EQ(a.empty_belt_in_roi, r.empty);
      EXPECT_EQ(a.left_bg_in_roi, r.left_bg);
      EXPECT_EQ(a.right_bg_in_roi, r.right_bg);
      EXPECT_EQ(a.belt_in_roi_and_band, r.roi_band);
      EXPECT_EQ(a.belt_in_band, r.band);
      EXPECT_EQ(a.left_bg_in_band, r.left_band);
      EXPECT_EQ(a.right_bg_in_band, r.right_band);
      // Guards against a comparison of zeros only, which would pass without testing anything.
      EXPECT_GT(r.material + r.empty + r.left_bg + r.right_bg, 0);
    }
  }
}

// Uses exact numbers where the random test compares two computations: 128 x 128 gives 16384 cells,
// one of them background.
TEST_F(CommonBeltTest, SegmentationOfAKnownQuadrilateral) {
  // A rectangle of mask columns 32..95 (128 grid) over rows 0..127: material
  // on the left half of the rows, empty belt on the right.
  CommonBeltAnalysis* belt = Make(kBeltCases[0]);
  ASSERT_EQ(SetRoi({{256, 0}, {768, 0}, {768, 1024}, {256, 1024}}), 0);
  // The ROI spans x from 256 to 768, and its own extent sets the scale: (768 - 256) * 128 / 512 =
  // 128. The mask ROI therefore covers all columns although the ROI covers half the picture.
  ASSERT_EQ(belt->mask_roi().points[1].x, 128);
  BeltMask mask(128, 128, 128, 100);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) mask.at(x, y) = y < 64 ? 2 : 1;
  // The one background cell. It makes the background counts 1 and 0 and separates the two rates
  // below.
  mask.at(0, 0) = 0;
  BeltFlow flow(124, 2);
  ASSERT_EQ(Run({{"seg.os_out", &mask.record}, {"flow.oc_out", &flow.record}}), 0);
  // Rows 0..127 cross x = 0 and x = 128: columns 0..127 inside.
  EXPECT_EQ(belt->areas().material_in_roi, 64 * 128 - 1);
  EXPECT_EQ(belt->areas().empty_belt_in_roi, 64 * 128);
  // The ROI centre sums only x values strictly between left and right: 0
  // for a rectangle, so its background counts as right background.
  EXPECT_EQ(belt->mask_center_x(), -64);
  EXPECT_EQ(belt->areas().right_bg_in_roi, 1);
  EXPECT_EQ(belt->areas().left_bg_in_roi, 0);
  EXPECT_EQ(belt->areas().belt_in_band, 128 * 128 - 1);
  // Loading compares material with material plus empty belt, 8191 / 16383. Background does not
  // enter.
  EXPECT_FLOAT_EQ(Status().loading_rate, static_cast<float>((8192.0 - 1) / (16384.0 - 1)));
  // Clogging compares material with everything inside the ROI, background included, so the divisor
  // is 16384 and not 16383.
  EXPECT_FLOAT_EQ(Status().clogging_degree, static_cast<float>((8192.0 - 1) / 16384.0));
}

// Mask service 100 is the material mask, service 0 here the clog mask. The belt variant picks one
// by its sub-function and reports the one it lacks, even if the other is present. The frame still
// succeeds and the areas stay 0.
TEST_F(CommonBeltTest, MissingMasksAreLoggedAndTheMaterialWordSelects) {
  BeltFlow flow(124, 2);
  BeltMask clog(128, 128, 128, 0);
  clog.Fill(1);
  BeltMask material(128, 128, 128, 100);
  material.Fill(2);
  {
    CommonBeltAnalysis* belt = Make(kBeltCases[0], 5);
    ASSERT_EQ(SetRoi(kWholeRoi), 0);
    log_.Clear();
    ASSERT_EQ(Run({{"seg.os_out", &material.record}, {"flow.oc_out", &flow.record}}), 0);
    EXPECT_EQ(Messages("Error"), std::vector<std::string>{"[Process] ptr_os_out_clog is null!\n"});
    ASSERT_EQ(Run({{"clog.os_out", &clog.record}, {"flow.oc_out", &flow.record}}), 0);
    EXPECT_GT(belt->areas().empty_belt_in_roi, 0);
    EXPECT_EQ(belt->areas().material_in_roi, 0);
  }
  {
    CommonBeltAnalysis* belt = Make(kBeltCases[0], 0);
    ASSERT_EQ(SetRoi(kWholeRoi), 0);
    log_.Clear();
    ASSERT_EQ(Run({{"clog.os_out", &clog.record}, {"flow.oc_out", &flow.record}}), 0);
    EXPECT_EQ(Messages("Error"),
              std::vector<std::string>{"[Process] ptr_os_out_mineral is null!\n"});
    EXPECT_EQ(belt->areas().empty_belt_in_roi, 0);
    // With both masks given, sub-function 0 counts only the material mask. All of its cells are
    // label 2, so any empty belt would have to come from the clog mask.
    ASSERT_EQ(Run({{"clog.os_out", &clog.record},
                   {"seg.os_out", &material.record},
                   {"flow.oc_out", &flow.record}}),
              0);
    EXPECT_GT(belt->areas().material_in_roi, 0);
    EXPECT_EQ(belt->areas().empty_belt_in_roi, 0);
  }
  {
    // The EDA variant does not tell the two masks apart and has a single message for a frame
    // without one.
    Make(kBeltCases[1]);
    log_.Clear();
    ASSERT_EQ(Run({{"flow.oc_out", &flow.record}}), 0);
    EXPECT_EQ(Messages("Error"), std::vector<std::string>{"[Process] ptr_os_out is null!\n"});
  }
}

// A mask is read only if width and height equal the variant's side, the stride is at least that
// wide, and data is present. Otherwise the frame returns 0 with all areas at 0 and one error line.
TEST_F(CommonBeltTest, MasksOfAnotherSizeAreNotRead) {
  for (const BeltVariantCase& variant : kBeltCases) {
    const int32_t s = variant.side;
    struct Case {
      int32_t width, height, stride;
      bool null_data;
    };
    const Case cases[] = {{s - 1, s, s, false},
                          {s, s - 1, s, false},
                          {s, s, s - 1, false},
                          {s * 2, s * 2, s * 2, false},
                          {s, s, s, true}};
    CommonBeltAnalysis* belt = Make(variant);
    ASSERT_EQ(SetRoi(kWholeRoi), 0);
    BeltFlow flow(124, 2);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(variant.key) + " " + std::to_string(c.width) + "x" +
                   std::to_string(c.height) + " stride " + std::to_string(c.stride));
      BeltMask mask(c.width, c.height, c.stride, 100);
      mask.Fill(2);
      // The size is right in this row, so only the pointer can cause the refusal.
      if (c.null_data) mask.mask.data = nullptr;
      log_.Clear();
      ASSERT_EQ(Run({{"seg.os_out", &mask.record}, {"flow.oc_out", &flow.record}}), 0);
      EXPECT_EQ(belt->areas().material_in_roi, 0);
      EXPECT_EQ(belt->areas().belt_in_band, 0);
      const std::string expect = "[AnalysisOsResult] mask " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " stride " + std::to_string(c.stride) +
                                 " is not " + std::to_string(s) + "x" + std::to_string(s) +
                                 ", not read\n";
      EXPECT_EQ(Messages("Error"), std::vector<std::string>{expect});
    }
  }
}

TEST_F(CommonBeltTest, UnknownMaskLabelsAreLogged) {
  CommonBeltAnalysis* belt = Make(kBeltCases[0]);
  ASSERT_EQ(SetRoi(kWholeRoi), 0);
  BeltMask mask(128, 128, 128, 100);
  mask.at(5, 5) = 7;
  BeltFlow flow(124, 2);
  log_.Clear();
  ASSERT_EQ(Run({{"seg.os_out", &mask.record}, {"flow.oc_out", &flow.record}}), 0);
  EXPECT_EQ(Messages("Error"), std::vector<std::string>{"[AnalysisOsResult] Unsupport mask: 7\n"});
  // The unknown label goes into no count at all, so the background is one short of the 16384
  // cells.
  EXPECT_EQ(belt->areas().left_bg_in_roi + belt->areas().right_bg_in_roi, 128 * 128 - 1);
}

// ---- flow ----

TEST_F(CommonBeltTest, FlowSetsTheRunningState) {
  for (const BeltVariantCase& variant : kBeltCases) {
    SCOPED_TRACE(variant.key);
    CommonBeltAnalysis* belt = Make(variant);
    BeltMask mask(variant.side, variant.side, variant.side, 100);
    struct Case {
      int32_t label;
      uint32_t value;
      int32_t state;
    };
    // Label 124 carries the state: value 2 gives state 2, values 1 and 0 give state 1. Any of the
    // values under label 123 says nothing about the belt, so the state falls to 0.
    const Case cases[] = {{124, 2, 2}, {124, 1, 1}, {124, 0, 1}, {123, 2, 0}};
    for (const Case& c : cases) {
      BeltFlow flow(c.label, c.value);
      ASSERT_EQ(Run({{"seg.os_out", &mask.record}, {"flow.oc_out", &flow.record}}), 0);
      EXPECT_EQ(belt->running_state(), c.state) << c.label << " " << c.value;
      EXPECT_EQ(Status().running_state, c.state);
      // The size is written for label 123 as well, so the attribute is completed before its label
      // is judged.
      EXPECT_EQ(flow.attr.size, 32u);
    }
  }
}

TEST_F(CommonBeltTest, FrameWithoutFlowKeepsOrClearsTheState) {
  for (const BeltVariantCase& variant : kBeltCases) {
    SCOPED_TRACE(variant.key);
    CommonBeltAnalysis* belt = Make(variant);
    BeltMask mask(variant.side, variant.side, variant.side, 100);
    BeltFlow flow(124, 2);
    // Puts the state at 2 first, so that keeping it and clearing it can be told apart in the next
    // frame.
    ASSERT_EQ(Run({{"seg.os_out", &mask.record}, {"flow.oc_out", &flow.record}}), 0);
    ASSERT_EQ(belt->running_state(), 2);
    log_.Clear();
    SetLevel(ALG_LOG_WARNING);
    if (variant.eda) {
      // A classification linked to tracks is not the flow record.
      BeltFlow linked(124, 2, 7);
      // Service 7 leaves the EDA variant without a flow record: it clears the state and warns.
      ASSERT_EQ(Run({{"seg.os_out", &mask.record}, {"link.oc_out", &linked.record}}), 0);
      EXPECT_EQ(belt->running_state(), 0);
      EXPECT_EQ(
          Lines(),
          (std::vector<LogLine>{{"Warning", "[Process] Not Executing Optical Flow Analysis!\n"}}));
      EXPECT_EQ(linked.attr.size, 0u);  // not analysed
    } else {
      // The belt variant logs an error instead and keeps the last state, so a single frame without
      // flow does not make a running belt look unknown.
      ASSERT_EQ(Run({{"seg.os_out", &mask.record}}), 0);
      EXPECT_EQ(belt->running_state(), 2);
      EXPECT_EQ(Status().running_state, 2);
      EXPECT_EQ(Lines(),
                (std::vector<LogLine>{{"Error", "[Process] ptr_oc_out_opticalflow is null!\n"}}));
    }
  }
}

TEST_F(CommonBeltTest, OtherClassificationServicesAreReported) {
  for (const BeltVariantCase& variant : kBeltCases) {
    SCOPED_TRACE(variant.key);
    CommonBeltAnalysis* belt = Make(variant);
    BeltMask mask(variant.side, variant.side, variant.side, 100);
    BeltFlow flow(124, 2);
    ASSERT_EQ(Run({{"seg.os_out", &mask.record}, {"flow.oc_out", &flow.record}}), 0);
    // An unsupported service is still handed to the analysis, which reports it and sets the state
    // to 0. This differs from a frame with no classification, where the belt variant keeps its
    // state.
    BeltFlow other(124, 2, 9);
    log_.Clear();
    ASSERT_EQ(Run({{"seg.os_out", &mask.record}, {"x.oc_out", &other.record}}), 0);
    EXPECT_EQ(Messages("Error"),
              std::vector<std::string>{"[AnalysisOcResult] Unsupport type: 6\n"});
    EXPECT_EQ(belt->running_state(), 0);
  }
}

// ---- foreign objects ----

TEST_F(CommonBeltTest, ForeignObjectsOnTheBeltAreConfirmed) {
  struct Case {
    uint8_t label;
    qvpipe_rect_s16_t rect;
    int32_t coarse, sub;
    bool confirmed;
  };
  // A foreign object is confirmed only with coarse type 4096, sub type 0 and a belt or material
  // label under its centre. The last two rows have centres at x = 1035 and x = -50, outside the
  // picture, where no mask cell may be read.
  const Case cases[] = {
      {1, {480, 480, 520, 520}, 4096, 0, true},  {2, {480, 480, 520, 520}, 4096, 0, true},
      {0, {480, 480, 520, 520}, 4096, 0, false}, {2, {480, 480, 520, 520}, 4096, 1, false},
      {2, {480, 480, 520, 520}, 4095, 0, false}, {2, {1030, 480, 1040, 520}, 4096, 0, false},
      {2, {-60, 480, -40, 520}, 4096, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.label) + " " + std::to_string(c.rect.left) + " " +
                 std::to_string(c.coarse) + "/" + std::to_string(c.sub));
    Make(kBeltCases[0]);
    ASSERT_EQ(SetRoi(kWholeRoi), 0);
    BeltMask mask(128, 128, 128, 100);
    // The rest of the mask gets a label that would give the opposite answer, so only the cell
    // under the centre can produce the expected result.
    mask.Fill(c.label == 0 ? 1 : 0);
    mask.at(62, 62) = c.label;  // centre (500, 500) -> cell 62
    BeltFlow flow(124, 2);
    BeltForeign foreign(c.rect, {{1, c.coarse, 0.0f}, {2, c.sub, 87.9f}, {95, 3, 0.0f}});
    SetLevel(ALG_LOG_INFO);
    log_.Clear();
    ASSERT_EQ(Run({{"seg.os_out", &mask.record},
                   {"flow.oc_out", &flow.record},
                   {"fo.oc_out", &foreign.record}}),
              0);
    EXPECT_EQ(Logged("Info", "FUNCOOORESULT====> 确认异物报警!\n"), c.confirmed);
    // Object 0 is the status object, so one confirmed object makes the count 2.
    EXPECT_EQ(out_->obj_num, c.confirmed ? 2 : 1);
    if (c.confirmed) {
      const qvpipe_func_ocr_object_t& o = out_->objects[1];
      // The reported types are fixed values, 48 and 7, and not the classifier's 4096 and 0.
      EXPECT_EQ(o.coarse_type, 48);
      EXPECT_EQ(o.sub_type, 7);
      EXPECT_EQ(o.rect.left, c.rect.left);
      EXPECT_EQ(o.rect.bottom, c.rect.bottom);
      // The confidence is cut to a whole number: 87.9 becomes 87, not 88.
      EXPECT_EQ(o.confidence, 87.0f);
    }
    for (const auto& a : foreign.records) {
      // Holds for refused objects too, as the attributes are completed while they are read and
      // before the decision.
      EXPECT_EQ(a.size, 64u);
      EXPECT_EQ(a.length, 1);
    }
    EXPECT_TRUE(Logged("Info", "FMOCOOORESULT====> FMOC_out.attr_num: 3\n"));
    EXPECT_TRUE(
        Logged("Info", "FMOCOOORESULT====> 匹配粗类型: " + std::to_string(c.coarse) + "\n"));
    EXPECT_TRUE(Logged("Info", "FMOCOOORESULT====> 匹配子类型: " + std::to_string(c.sub) + "\n"));
  }
}

TEST_F(CommonBeltTest, ForeignObjectLabelsOutsideTheTableAreReported) {
  Make(kBeltCases[0]);
  BeltMask mask(128, 128, 128, 100);
  BeltFlow flow(124, 2);
  // Label 96 passes without a message and 33 does not, so the accepted labels are a set and not
  // simply a range with an upper end.
  BeltForeign foreign({0, 0, 10, 10}, {{1, 4096, 0.0f}, {96, 1, 0.0f}, {33, 1, 0.0f}});
  log_.Clear();
  ASSERT_EQ(Run({{"seg.os_out", &mask.record},
                 {"flow.oc_out", &flow.record},
                 {"fo.oc_out", &foreign.record}}),
            0);
  EXPECT_EQ(Messages("Error"),
            std::vector<std::string>{"[AnalysisOcResult] Unsupport label: 33\n"});
}

TEST_F(CommonBeltTest, EdaReportsTrackedForeignObjectsOnTheBelt) {
  for (uint8_t label : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE(static_cast<int>(label));
    Make(kBeltCases[1]);
    ASSERT_EQ(SetRoi(kWholeRoi), 0);
    // All other cells are background, so the single cell at (125, 125) decides. The cell follows
    // from 500 * 256 / 1024 = 125.
    BeltMask mask(256, 256, 256, 0);
    mask.at(125, 125) = label;  // centre (500, 500) -> cell 125
    BeltTracks tracks;
    tracks.Add({480, 480, 520, 520}, 48);
    ASSERT_EQ(Run({{"seg.os_out", &mask.record}, {"trk.ot_out", tracks.Record()}}), 0);
    const bool reported = label != 0;
    EXPECT_EQ(out_->obj_num, reported ? 2 : 1);
    if (reported) {
      EXPECT_EQ(out_->objects[1].coarse_type, 48);
      // The sub type is the track's own, 48 + 1000, unlike the fixed 7 of the classifier path in
      // the belt variant.
      EXPECT_EQ(out_->objects[1].sub_type, 1048);
    }
  }
}

// ---- tracking ----

TEST_F(CommonBeltTest, OversizedLumpsAreReportedAndNewOnesTotalled) {
  for (const BeltVariantCase& variant : kBeltCases) {
    SCOPED_TRACE(variant.key);
    CommonBeltAnalysis* belt = Make(variant);
    ASSERT_EQ(SetRoi(kWholeRoi), 0);
    // The line is the hypotenuse of a 30 by 40 triangle, so the limit is 50. The first lump
    // measures 40 by 30 and equals it; the second, 40 by 31, has a diagonal of about 50.6 and
    // passes.
    ASSERT_EQ(SetCalibration(0, 0, 30, 40), 0);  // length 50
    BeltMask mask(variant.side, variant.side, variant.side, 100);
    BeltFlow flow(124, 2);
    BeltTracks tracks;
    tracks.Add({100, 100, 140, 130}, 56, 1, 0.25f);  // diagonal 50: not longer
    tracks.Add({200, 200, 240, 231}, 56, 1, 0.75f);  // longer, new
    tracks.Add({300, 300, 400, 400}, 56, 2, 0.5f);   // longer, not new
    tracks.Add({1100, 100, 1200, 200}, 56, 1);       // outside the ROI
    // Both frames carry the same tracks. Only the oversized lump with state 1 adds to the total,
    // so it grows by one a frame, while state 2 is reported without being counted. The EDA variant
    // leaves the total at 0.
    for (int frame = 1; frame <= 2; ++frame) {
      ASSERT_EQ(Run({{"seg.os_out", &mask.record},
                     {"flow.oc_out", &flow.record},
                     {"trk.ot_out", tracks.Record()}}),
                0);
      EXPECT_EQ(out_->obj_num, 3);
      EXPECT_EQ(out_->objects[1].rect.left, 200);
      EXPECT_EQ(out_->objects[1].coarse_type, 56);
      EXPECT_EQ(out_->objects[1].sub_type, 1056);
      EXPECT_EQ(out_->objects[2].rect.left, 300);
      EXPECT_EQ(belt->large_object_total(), variant.eda ? 0 : frame);
      EXPECT_EQ(Status().large_object_total, variant.eda ? 0 : frame);
    }
    if (!variant.eda) {
      EXPECT_EQ(out_->objects[1].confidence, 0.75f);
    }
  }
}

// The limit is 0 as long as no line has been set, and the comparison is strict: a lump one unit
// wide has diagonal 1 and is reported, an empty one has 0 and is not.
TEST_F(CommonBeltTest, WithoutCalibrationEveryNonEmptyLumpIsOversized) {
  Make(kBeltCases[0]);
  ASSERT_EQ(SetRoi(kWholeRoi), 0);
  BeltMask mask(128, 128, 128, 100);
  BeltFlow flow(124, 2);
  BeltTracks tracks;
  tracks.Add({100, 100, 101, 100}, 56);
  tracks.Add({200, 200, 200, 200}, 56);
  ASSERT_EQ(Run({{"seg.os_out", &mask.record},
                 {"flow.oc_out", &flow.record},
                 {"trk.ot_out", tracks.Record()}}),
            0);
  EXPECT_EQ(out_->obj_num, 2);
  EXPECT_EQ(out_->objects[1].rect.left, 100);
}

TEST_F(CommonBeltTest, IdlersAreCountedBySide) {
  for (const BeltVariantCase& variant : kBeltCases) {
    SCOPED_TRACE(variant.key);
    CommonBeltAnalysis* belt = Make(variant);
    // A rectangle has no x strictly between its sides, so its centre is 0. The second ROI has one,
    // 400, and half of it gives the centre of 200 used to sort the idlers.
    ASSERT_EQ(SetRoi({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}), 0);
    ASSERT_EQ(belt->roi_center_x(), 0);
    ASSERT_EQ(SetRoi({{0, 0}, {400, 0}, {1000, 1000}, {0, 1000}}), 0);
    ASSERT_EQ(belt->roi_center_x(), 200);
    BeltMask mask(variant.side, variant.side, variant.side, 100);
    BeltFlow flow(124, 2);
    BeltTracks tracks;
    tracks.Add({100, 500, 120, 530}, 57);  // left, 20 x 30
    tracks.Add({300, 500, 340, 510}, 57);  // right, 40 x 10
    // An idler without width still counts and is still reported, but adds no area. Only the belt
    // variant logs a warning for it.
    tracks.Add({400, 600, 400, 650}, 57);  // right, empty
    log_.Clear();
    SetLevel(ALG_LOG_WARNING);
    ASSERT_EQ(Run({{"seg.os_out", &mask.record},
                   {"flow.oc_out", &flow.record},
                   {"trk.ot_out", tracks.Record()}}),
              0);
    const BeltAreas& a = belt->areas();
    EXPECT_EQ(a.left_idler_count, 1);
    EXPECT_EQ(a.right_idler_count, 2);
    // Areas are width times height, 20 * 30 = 600 on the left and 40 * 10 = 400 on the right,
    // without the empty idler.
    EXPECT_EQ(a.left_idler_area, 600);
    EXPECT_EQ(a.right_idler_area, 400);
    EXPECT_EQ(out_->obj_num, 4);
    const std::vector<std::string> warnings = Messages("Warning");
    if (variant.eda) {
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_EQ(warnings,
                std::vector<std::string>{"[GetRectArea] error rect:[400, 600], [400, 650]\n"});
    }
  }
}

TEST_F(CommonBeltTest, EdaTakesConfidenceFromTheAttachedRecordAndRejectsOtherClasses) {
  Make(kBeltCases[1]);
  ASSERT_EQ(SetRoi(kWholeRoi), 0);
  BeltMask mask(256, 256, 256, 100);
  // Only an attached record with struct_type 6 supplies the confidence. With another type the slot
  // keeps what it held, and the track's own 0.5 is not used in either case.
  qvpipe_mot_attr_t custom{};
  custom.struct_type = 6;
  custom.confidence = 0.625f;
  qvpipe_mot_attr_t other{};
  other.struct_type = 3;
  other.confidence = 0.125f;
  BeltTracks tracks;
  tracks.Add({100, 100, 120, 120}, 57, 0, 0.5f, &custom);
  tracks.Add({200, 200, 220, 220}, 57, 0, 0.5f, &other);
  // Class 12 is none of the handled ones: it is logged and takes no slot, so the count is the
  // status object plus two.
  tracks.Add({300, 300, 320, 320}, 12);
  out_->objects[2].confidence = 0.875f;  // left as it was
  log_.Clear();
  ASSERT_EQ(Run({{"seg.os_out", &mask.record}, {"trk.ot_out", tracks.Record()}}), 0);
  EXPECT_EQ(out_->obj_num, 3);
  EXPECT_EQ(out_->objects[1].confidence, 0.625f);
  EXPECT_EQ(out_->objects[2].confidence, 0.875f);
  EXPECT_EQ(Messages("Error"),
            std::vector<std::string>{"[AnalysisOtResult] Unsupport object type: 12\n"});
}

// The record has 200 slots and the status object takes one, which leaves 199 for 230 tracks. The
// 31 dropped ones cause one warning a frame, and the second frame starts counting afresh.
TEST_F(CommonBeltTest, ReportedObjectsStopAtTheLastSlot) {
  for (const BeltVariantCase& variant : kBeltCases) {
    SCOPED_TRACE(variant.key);
    Make(variant);
    ASSERT_EQ(SetRoi(kWholeRoi), 0);
    BeltMask mask(variant.side, variant.side, variant.side, 100);
    BeltFlow flow(124, 2);
    BeltTracks tracks;
    for (int i = 0; i < 230; ++i) tracks.Add({100, 100, 110, 110}, 57);
    for (int frame = 0; frame < 2; ++frame) {
      log_.Clear();
      SetLevel(ALG_LOG_WARNING);
      ASSERT_EQ(Run({{"seg.os_out", &mask.record},
                     {"flow.oc_out", &flow.record},
                     {"trk.ot_out", tracks.Record()}}),
                0);
      EXPECT_EQ(out_->obj_num, 200);
      EXPECT_EQ(Messages("Warning"),
                std::vector<std::string>{
                    "[Process] more than 199 reported objects, the rest is dropped\n"});
    }
  }
}

// ---- rates and run-off ----

TEST(CommonBeltRunoffTest, DeviationWithoutIdlers) {
  struct Case {
    int32_t left_bg, right_bg;
    int32_t side;
  };
  // With equal backgrounds, or none, the score is 0.5 and the side is 4. More background on the
  // left keeps side 4; more on the right gives side 3.
  const Case cases[] = {{50, 50, 4}, {0, 0, 4}, {51, 49, 4}, {49, 51, 3}, {0, 100, 3}, {100, 0, 4}};
  for (const Case& c : cases) {
    BeltAreas areas;
    areas.left_bg_in_roi = c.left_bg;
    areas.right_bg_in_roi = c.right_bg;
    const subfunc_commonbelt::BeltRunoff r = subfunc_commonbelt::ComputeBeltRunoff(areas);
    EXPECT_EQ(r.deviation_side, c.side) << c.left_bg << "/" << c.right_bg;
    // Without idlers only the background share can move the score, and its weight of 0.2 bounds
    // the degree.
    EXPECT_LE(r.deviation_degree, 0.2f + 1e-6f);
    // Each share is (left + 0.05) / (left + right + 0.1), so two empty sides give 0.5 and never a
    // division by zero. For 51 against 49 the share is about 0.51, the score 0.502 and the degree
    // 0.004. The cast keeps the float rounding of the analysis.
    const double b = static_cast<float>((c.left_bg + 0.05) / (c.left_bg + c.right_bg + 0.1));
    const double s = 0.2 * 0.5 + 0.6 * 0.5 + 0.2 * b;
    EXPECT_FLOAT_EQ(r.deviation_degree, static_cast<float>(std::fabs(2 * s - 1)));
  }
}

TEST(CommonBeltRunoffTest, IdlersWeighTheDeviation) {
  BeltAreas areas;
  areas.left_idler_count = 3;
  areas.left_idler_area = 300;
  areas.right_idler_count = 1;
  areas.right_idler_area = 100;
  const subfunc_commonbelt::BeltRunoff r = subfunc_commonbelt::ComputeBeltRunoff(areas);
  const double c = static_cast<float>(3.05 / 4.1);
  const double a = static_cast<float>(300.05 / 400.1);
  // Weights are 0.2 for the idler count, 0.6 for the idler area and 0.2 for the background. The
  // shares are about 0.744, 0.750 and 0.5, so the score is near 0.699 and the degree near 0.397,
  // towards side 4.
  const double s = 0.2 * c + 0.6 * a + 0.2 * 0.5;
  EXPECT_EQ(r.deviation_side, 4);
  EXPECT_FLOAT_EQ(r.deviation_degree, static_cast<float>(2 * s - 1));
}

TEST(CommonBeltRunoffTest, RunoffFactorByRate) {
  struct Case {
    int32_t roi_band, band;
    double threshold;
    int32_t factor;
  };
  // A rate below the threshold gives factor 2, otherwise 1. Empty counts give 0.05 / 0.1 = 0.5 and
  // so 2. 97 of 100 gives 97.05 / 100.1 = 0.9695, between the two thresholds, and 100 of 100 gives
  // 0.9995, which is still above 0.99.
  const Case cases[] = {
      {0, 0, 0.99, 2},    {0, 0, 0.95, 2},     {97, 100, 0.99, 2},
      {97, 100, 0.95, 1}, {100, 100, 0.99, 1}, {100, 100, 0.95, 1},
  };
  for (const Case& c : cases) {
    BeltAreas areas;
    areas.belt_in_roi_and_band = c.roi_band;
    areas.belt_in_band = c.band;
    const float rate = subfunc_commonbelt::ComputeBeltRunoff(areas).runout_rate;
    EXPECT_FLOAT_EQ(rate, static_cast<float>((c.roi_band + 0.05) / (c.band + 0.1)));
    int32_t factor = 0;
    EXPECT_TRUE(subfunc_commonbelt::UpdateRunoffFactor(rate, c.threshold, &factor));
    EXPECT_EQ(factor, c.factor) << c.roi_band << "/" << c.band << " @" << c.threshold;
  }
}

TEST_F(CommonBeltTest, RateOutsideTheRangeKeepsTheFactor) {
  // NaN is included because it fails every ordered comparison, so a check written only as "below 0
  // or above 1" would let it through.
  for (const float rate : {1.5f, -0.25f, std::nanf("")}) {
    int32_t factor = 7;
    log_.Clear();
    EXPECT_FALSE(subfunc_commonbelt::UpdateRunoffFactor(rate, 0.99, &factor));
    EXPECT_EQ(factor, 7);
    char text[96];
    // Formatted with the same conversion as the log line, so the spelling of NaN matches on any C
    // library.
    std::snprintf(text, sizeof(text),
                  "[GetRunoffResult] runout_rate is %f, which should be in [0, 1]\n",
                  static_cast<double>(rate));
    EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", text}}));
  }
}

// 97 belt pixels inside the ROI and 3 outside it, all in the band: rate
// 0.9695, factor 2 on the belt (below 0.99), 1 on the EDA (not below 0.95).
TEST_F(CommonBeltTest, RunoffFactorOfANinetySevenPercentBand) {
  for (const BeltVariantCase& variant : kBeltCases) {
    SCOPED_TRACE(variant.key);
    CommonBeltAnalysis* belt = Make(variant);
    // A trapezoid: on mask row 0 the 128 grid has columns 32 to 95 inside, and the ROI widens to
    // the full mask at the bottom. The middle column is inside on every row, while columns 0 to 2
    // of row 0 are outside.
    ASSERT_EQ(SetRoi({{256, 0}, {768, 0}, {1024, 1024}, {0, 1024}}), 0);
    BeltMask mask(variant.side, variant.side, variant.side, 100);
    // Labels 1 and 2 both count as belt, so 97 cells of one and 3 of the other make a band count
    // of 100.
    for (int y = 0; y < 97; ++y) mask.at(variant.side / 2, y) = 1;
    for (int x = 0; x < 3; ++x) mask.at(x, 0) = 2;
    BeltFlow flow(124, 2);
    ASSERT_EQ(Run({{"seg.os_out", &mask.record}, {"flow.oc_out", &flow.record}}), 0);
    ASSERT_EQ(belt->areas().belt_in_band, 100);
    ASSERT_EQ(belt->areas().belt_in_roi_and_band, 97);
    EXPECT_EQ(belt->runoff_factor(), variant.eda ? 1 : 2);
    EXPECT_EQ(Status().runoff_factor, variant.eda ? 1 : 2);
  }
}

// Before any ROI command the creation default covers the picture as
// command 9 with the same corners does: material from the mask's left edge
// to 78% of its width and background beyond lie inside the mask ROI and its
// band up to every edge (no run-off), and a tracked EDA foreign object maps
// to the mask cell under it.
TEST_F(CommonBeltTest, DefaultRoiCoversThePictureBeforeAnyRoiCommand) {
  for (const BeltVariantCase& variant : kBeltCases) {
    for (const bool command : {false, true}) {
      SCOPED_TRACE(testing::Message() << variant.key << (command ? " after command 9" : ""));
      CommonBeltAnalysis* belt = Make(variant);
      if (command) {
        ASSERT_EQ(SetRoi({{1, 1}, {1023, 1}, {1023, 1023}, {1, 1023}}), 0);
      }
      const int32_t side = variant.side;
      const int32_t material = side * 78 / 100;
      BeltMask mask(side, side, side, 100);
      for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < material; ++x) mask.at(x, y) = 2;
      BeltFlow flow(124, 2);
      BeltTracks tracks;
      // Its centre maps to column 125 on the EDA mask, within the 199 columns of material, so the
      // EDA variant must report it.
      tracks.Add({480, 480, 520, 520}, 48);
      ASSERT_EQ(Run({{"seg.os_out", &mask.record},
                     {"flow.oc_out", &flow.record},
                     {"trk.ot_out", tracks.Record()}}),
                0);
      const BeltAreas& a = belt->areas();
      // 99 columns times 128 rows, or 199 times 256. A mask ROI that missed the outer rows or
      // columns would come out smaller.
      EXPECT_EQ(a.material_in_roi, material * side);
      EXPECT_EQ(a.left_bg_in_roi + a.right_bg_in_roi, (side - material) * side);
      EXPECT_EQ(a.belt_in_band, material * side);
      EXPECT_EQ(a.belt_in_roi_and_band, a.belt_in_band);
      EXPECT_EQ(belt->runoff_factor(), 1);
      EXPECT_EQ(Status().runoff_factor, 1);
      if (variant.eda) {
        ASSERT_EQ(out_->obj_num, 2);
        EXPECT_EQ(out_->objects[1].coarse_type, 48);
      }
    }
  }
}

TEST_F(CommonBeltTest, EmptyBandGivesFactorTwo) {
  for (const BeltVariantCase& variant : kBeltCases) {
    CommonBeltAnalysis* belt = Make(variant);
    // The mask holds background only, so the band has no belt and the rate is the neutral 0.5,
    // below the threshold of both variants.
    BeltMask mask(variant.side, variant.side, variant.side, 100);
    BeltFlow flow(124, 2);
    ASSERT_EQ(Run({{"seg.os_out", &mask.record}, {"flow.oc_out", &flow.record}}), 0);
    EXPECT_EQ(belt->runoff_factor(), 2) << variant.key;
    EXPECT_EQ(Status().runoff_factor, 2);
  }
}

// A flow classification beside one of a service the analysis only reports,
// in both visit orders, through the module: both are analysed, so the
// running state is the flow's and the other is reported, whichever the map
// visits last. (Two flows, or two of any other input, are refused: see
// the stream lookup tests.)
TEST_F(CommonBeltTest, EveryReportedClassificationIsAnalysedBesideTheFlow) {
  for (const BeltVariantCase& variant : kBeltCases) {
    SCOPED_TRACE(variant.key);
    dir_.Write(kConfigName, ConfigNaming(variant.key));
    CreateBlock block(dir_.path(), kConfigName, 1);
    platform_.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
    block.base()->platform_config_ptr = &platform_;
    void* handle = nullptr;
    ASSERT_EQ(ocr_func_create(&handle, block.get()), 0);
    BeltMask mask(variant.side, variant.side, variant.side, 100);
    BeltFlow flow(124, 2);
    BeltFlow other(124, 2, 9);
    // The two classifications trade places under "a.oc_out" and "b.oc_out", so each is visited
    // first once and last once.
    for (const qvpipe::OperatorDataMap& input : InEveryVisitOrder(
             {{"cam.frame", BeltBorrow(&picture_)}, {"seg.os_out", BeltBorrow(&mask.record)}},
             {"a.oc_out", "b.oc_out"}, {BeltBorrow(&flow.record), BeltBorrow(&other.record)})) {
      log_.Clear();
      BeltStatusBlock status{};
      EXPECT_EQ(ProcessThroughModule(handle, input, &status), 0);
      // The unsupported record alone would set the state to 0, as
      // OtherClassificationServicesAreReported shows; beside a flow it must not, even when visited
      // last.
      EXPECT_EQ(status.running_state, 2);
      EXPECT_EQ(Messages("Error"),
                std::vector<std::string>{"[AnalysisOcResult] Unsupport type: 6\n"});
    }
    EXPECT_EQ(ocr_func_destroy(handle), 0);
  }
}

// ---- output ----

TEST_F(CommonBeltTest, StatusObjectAndResultLines) {
  CommonBeltAnalysis* belt = Make(kBeltCases[0]);
  ASSERT_EQ(SetRoi({{0, 0}, {400, 0}, {1000, 1000}, {0, 1000}}), 0);
  BeltMask mask(128, 128, 128, 100);
  // Columns 0 to 39 are material, 40 to 79 empty belt and the rest background, so the material,
  // belt and background counts are not all zero.
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) mask.at(x, y) = x < 40 ? 2 : (x < 80 ? 1 : 0);
  BeltFlow flow(124, 2);
  BeltTracks tracks;
  tracks.Add({100, 500, 120, 530}, 57);
  // Fills the payload with a pattern before the frame. A word the analysis failed to write would
  // keep it and be caught by the checks below.
  std::memset(static_cast<qvpipe_attr_custom_t*>(out_->objects[0].attr_array[0])->payload, 0xAB,
              128);
  SetLevel(ALG_LOG_INFO);
  log_.Clear();
  ASSERT_EQ(Run({{"seg.os_out", &mask.record},
                 {"flow.oc_out", &flow.record},
                 {"trk.ot_out", tracks.Record()}}),
            0);
  const BeltAreas& a = belt->areas();
  const BeltStatusBlock& s = Status();
  EXPECT_EQ(out_->objects[0].coarse_type, 40);
  EXPECT_EQ(out_->obj_num, 2);
  EXPECT_EQ(s.size, 128);
  EXPECT_EQ(s.kind, 54);
  EXPECT_FLOAT_EQ(s.loading_rate, static_cast<float>(static_cast<double>(a.material_in_roi) /
                                                     (a.material_in_roi + a.empty_belt_in_roi)));
  EXPECT_EQ(s.running_state, 2);
  EXPECT_EQ(s.runoff_factor, belt->runoff_factor());
  EXPECT_TRUE(s.deviation_side == 3 || s.deviation_side == 4);
  EXPECT_EQ(s.large_object_total, 0);
  const int32_t* words = reinterpret_cast<const int32_t*>(&s);
  // The words behind the leading fields must be cleared in every frame. Words 12 and 13 are left
  // out of this check.
  for (int w = 7; w < 32; ++w) {
    if (w == 12 || w == 13) continue;
    EXPECT_EQ(words[w], 0) << w;
  }
  char loading[64], clogging[64], deviation[64];
  // The rates are printed from the status block with %f, so the expected text has the same six
  // decimals as the log.
  std::snprintf(loading, sizeof(loading), "FUNCRESULT====> 装载率: %f\n",
                static_cast<double>(s.loading_rate));
  std::snprintf(clogging, sizeof(clogging), "FUNCRESULT====> 堵煤程度: %f\n",
                static_cast<double>(s.clogging_degree));
  std::snprintf(deviation, sizeof(deviation), "FUNCRESULT====> 跑偏程度: %f\n",
                static_cast<double>(s.deviation_degree));
  auto n = [](int32_t v) { return std::to_string(v) + "\n"; };
  const std::vector<std::string> expect = {
      "FUNCRESULT====> 左侧托辊数量: " + n(a.left_idler_count),
      "FUNCRESULT====> 右侧托辊数量: " + n(a.right_idler_count),
      "FUNCRESULT====> 左侧托辊面积: " + n(a.left_idler_area),
      "FUNCRESULT====> 右侧托辊面积: " + n(a.right_idler_area),
      "FUNCRESULT====> ROI内物品面积: " + n(a.material_in_roi),
      "FUNCRESULT====> ROI内传送带面积: " + n(a.empty_belt_in_roi),
      "FUNCRESULT====> ROI内左侧背景面积: " + n(a.left_bg_in_roi),
      "FUNCRESULT====> ROI内右侧背景面积: " + n(a.right_bg_in_roi),
      "FUNCRESULT====> 矩形区域ROI内皮带（包含物品）面积: " + n(a.belt_in_roi_and_band),
      "FUNCRESULT====> 矩形区域内皮带（包含物品）面积: " + n(a.belt_in_band),
      "FUNCRESULT====> 矩形区域内左侧背景面积: " + n(a.left_bg_in_band),
      "FUNCRESULT====> 矩形区域内右侧背景面积: " + n(a.right_bg_in_band),
      loading,
      clogging,
      deviation,
      "FUNCRESULT====> 跑出因子: " + n(s.runoff_factor),
      "FUNCRESULT====> 跟踪大块数量: 0\n",
  };
  // Compares the complete list, so the order of the lines and their exact wording count, not just
  // their presence.
  EXPECT_EQ(InfoStartingWith("FUNCRESULT"), expect);
  EXPECT_EQ(a.left_idler_count, 1);
  EXPECT_GT(a.material_in_roi, 0);
  EXPECT_GT(a.empty_belt_in_roi, 0);
}

TEST_F(CommonBeltTest, EdaResultLines) {
  CommonBeltAnalysis* belt = Make(kBeltCases[1]);
  ASSERT_EQ(SetRoi(kWholeRoi), 0);
  BeltMask mask(256, 256, 256, 0);
  // One row of material across the full width gives 256 cells and no empty belt, so the loading
  // rate is 256 / 256 = 1. No flow is given, which does not stop the EDA variant.
  for (int x = 0; x < 256; ++x) mask.at(x, 10) = 2;
  SetLevel(ALG_LOG_INFO);
  log_.Clear();
  ASSERT_EQ(Run({{"seg.os_out", &mask.record}}), 0);
  const BeltAreas& a = belt->areas();
  const BeltStatusBlock& s = Status();
  auto i = [](int32_t v) { return std::to_string(v); };
  char rates[160];
  std::snprintf(rates, sizeof(rates),
                "[BeltAnalysis FuncResult]Rates:[Loading: %f,Clogging: %f,Runaway: %f]\n",
                static_cast<double>(s.loading_rate), static_cast<double>(s.clogging_degree),
                static_cast<double>(s.deviation_degree));
  const std::vector<std::string> expect = {
      "[BeltAnalysis FuncResult]Roller Count:[Left: 0,Right: 0]\n",
      "[BeltAnalysis FuncResult]Roller AreaL:[Left: 0,Right: 0]\n",
      "[BeltAnalysis FuncResult]Area in ROI:[Goods: " + i(a.material_in_roi) +
          ",Belt: 0,Left BG: " + i(a.left_bg_in_roi) + ",Right BG: " + i(a.right_bg_in_roi) + "]\n",
      "[BeltAnalysis FuncResult]Area in Rectangle:[Belt(incl. Goods) in ROI: " +
          i(a.belt_in_roi_and_band) + ",Belt(incl. Goods): " + i(a.belt_in_band) +
          ",Left BG: " + i(a.left_bg_in_band) + ",Right BG: " + i(a.right_bg_in_band) + "]\n",
      rates,
      "[BeltAnalysis FuncResult]Others:[Runout Factor: " + i(s.runoff_factor) +
          ",Tracking Large Objects: 0]\n",
  };
  // The prefix filter leaves out the other info lines of the frame; the six result lines must
  // follow in this order.
  EXPECT_EQ(InfoStartingWith("[BeltAnalysis FuncResult]"), expect);
  EXPECT_EQ(a.material_in_roi, 256);
  EXPECT_FLOAT_EQ(s.loading_rate, 1.0f);
}

TEST_F(CommonBeltTest, FrameWithoutPictureOrOutputIsRefused) {
  for (const BeltVariantCase& variant : kBeltCases) {
    SCOPED_TRACE(variant.key);
    CommonBeltAnalysis* belt = Make(variant);
    BeltMask mask(variant.side, variant.side, variant.side, 100);
    mask.Fill(2);
    BeltFlow flow(124, 2);
    log_.Clear();
    EXPECT_EQ(Run({{"seg.os_out", &mask.record}, {"flow.oc_out", &flow.record}}, false), -2);
    EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "[Process] frame record is missing!\n"}}));
    // A picture without width cannot scale boxes to the grid and is refused like a missing one.
    // The width is put back afterwards, so the next check fails for the output alone.
    picture_.width = 0;
    EXPECT_EQ(Run({{"seg.os_out", &mask.record}, {"flow.oc_out", &flow.record}}), -2);
    picture_.width = 1024;
    qvpipe::OperatorDataMap in;
    in["cam.frame"] = BeltBorrow(&picture_);
    in["seg.os_out"] = BeltBorrow(&mask.record);
    qvpipe::OperatorDataMap out;
    log_.Clear();
    EXPECT_EQ(func_->Process(in, out), -2);
    EXPECT_EQ(Lines(),
              (std::vector<LogLine>{{"Error", "[Process] func_out record is missing!\n"}}));
    // All three refused frames had a full material mask, and the first two also a running flow.
    // Zeros here show that the inputs are checked before any analysis starts.
    EXPECT_EQ(belt->areas().material_in_roi, 0);
    EXPECT_EQ(out_->objects[0].coarse_type, 0);
    EXPECT_EQ(belt->running_state(), 0);
  }
}

TEST_F(CommonBeltTest, UnknownStreamsAreLogged) {
  for (const BeltVariantCase& variant : kBeltCases) {
    SCOPED_TRACE(variant.key);
    Make(variant);
    BeltMask mask(variant.side, variant.side, variant.side, 100);
    BeltFlow flow(124, 2);
    qvpipe::OperatorDataMap in;
    in["cam.frame"] = BeltBorrow(&picture_);
    in["seg.os_out"] = BeltBorrow(&mask.record);
    in["flow.oc_out"] = BeltBorrow(&flow.record);
    in["x.od_out"] = BeltBorrow(&flow.record);
    // A name without a dot is passed over in silence: only the unknown input and the unknown
    // output appear among the errors.
    in["nodot"] = BeltBorrow(&flow.record);
    qvpipe::OperatorDataMap out;
    out["belt.func_out"] = BeltBorrow(out_);
    out["belt.od_out"] = BeltBorrow(out_);
    log_.Clear();
    // The messages are the same for both variants, but the EDA variant gives up the frame with -2
    // while the belt variant carries on and returns 0.
    EXPECT_EQ(func_->Process(in, out), variant.eda ? -2 : 0);
    EXPECT_EQ(Messages("Error"),
              (std::vector<std::string>{"input_type_name: x.od_out is not supported\n",
                                        "input_type_name not supported\n"}));
  }
}

// Seeded commands, masks, flow and track records: no read outside them, every
// frame 0.
TEST_F(CommonBeltTest, SeededRecordsStayInside) {
  const uint32_t seed = 0x188u;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> any16(-2000, 3000);
  std::uniform_int_distribution<int> small(-2, 6);
  AlgBaseFunc_SetLogLevel("OCR_FUNC", ALG_LOG_SILENT);
  for (const BeltVariantCase& variant : kBeltCases) {
    Make(variant, small(rng) == 5 ? 5 : 0);
    for (int round = 0; round < 40; ++round) {
      RegionItem item{};
      // The count runs from -2 to 6 and is often wrong for four points. A refused command leaves
      // the ROI of an earlier round in force, so the frames also run with old ROIs.
      item.point_num = small(rng);
      for (auto& p : item.points)
        p = {static_cast<int16_t>(any16(rng)), static_cast<int16_t>(any16(rng))};
      qvivs_region_cfg_t cfg{};
      cfg.region_item = &item;
      cfg.region_num = small(rng) > 0 ? 1 : small(rng);
      func_->Control(9, &cfg);
      qvivs_calibration_line_t line{
          static_cast<int16_t>(any16(rng)), static_cast<int16_t>(any16(rng)),
          static_cast<int16_t>(any16(rng)), static_cast<int16_t>(any16(rng))};
      qvivs_calibration_cfg_t calibration{};
      calibration.compare_line_num = small(rng) > 0 ? 1 : 2;
      calibration.lines = small(rng) > 0 ? &line : nullptr;
      func_->Control(4005, &calibration);

      // Most rounds use the accepted size; the others can be off by a few cells and should be
      // refused without a read. The stride is at least the side, so the buffer always covers the
      // mask.
      const int32_t side = small(rng) > 0 ? variant.side : variant.side + small(rng);
      BeltMask mask(side, side, side + std::max(0, small(rng)), small(rng) > 2 ? 100 : 0);
      // Label 3 is not a known one, so the path for unknown labels runs as well.
      std::uniform_int_distribution<int> label(0, 3);
      for (uint8_t& v : mask.labels) v = static_cast<uint8_t>(label(rng));
      BeltFlow flow(small(rng) > 0 ? 124 : 1, static_cast<uint32_t>(small(rng)),
                    small(rng) > 0 ? 6 : 7);
      // Null payloads here and null values below must be skipped while the frame still returns 0.
      if (small(rng) < 0) flow.attr.payload = nullptr;
      BeltForeign foreign(
          {static_cast<int16_t>(any16(rng)), static_cast<int16_t>(any16(rng)),
           static_cast<int16_t>(any16(rng)), static_cast<int16_t>(any16(rng))},
          {{1, small(rng) > 0 ? 4096 : 1, 1.5f}, {2, 0, 3.5f}, {small(rng), 1, 0.0f}});
      if (small(rng) < 0) foreign.records[0].values = nullptr;
      BeltTracks tracks;
      const int n = std::max(0, small(rng)) * 5;
      // Three handled classes and one unknown, in turn. Coordinates are random, so rectangles may
      // be inverted or lie outside the picture.
      const int classes[] = {48, 56, 57, 3};
      for (int t = 0; t < n; ++t) {
        tracks.Add({static_cast<int16_t>(any16(rng)), static_cast<int16_t>(any16(rng)),
                    static_cast<int16_t>(any16(rng)), static_cast<int16_t>(any16(rng))},
                   classes[t % 4], small(rng));
      }
      // Kept at 1 or more, since a picture without width is refused with -2 and every frame here
      // is expected to return 0.
      picture_.width = std::max(1, any16(rng));
      picture_.height = std::max(1, any16(rng));
      EXPECT_EQ(Run({{"seg.os_out", &mask.record},
                     {"flow.oc_out", &flow.record},
                     {"fo.oc_out", &foreign.record},
                     {"trk.ot_out", tracks.Record()}}),
                0);
      // The status object is present even if nothing else is, and the 200 slots are the upper end.
      EXPECT_GE(out_->obj_num, 1);
      EXPECT_LE(out_->obj_num, 200);
    }
  }
}

}  // namespace
}  // namespace subfunc_test
