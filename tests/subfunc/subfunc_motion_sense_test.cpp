// Motion sense: region commands, region conversion, the frame inputs and
// their refusals, both modes and the rescaling of a smaller flow field.
#include "subfunc_motion_sense/subfunc_motion_sense.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform_sim/sim_control.h"
#include "records/qvivs_text_records.h"
#include "records/qvpipe_per_frame_info.h"
#include "records/qvvis_pic_v2.h"
#include "stream_orders.h"
#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

using subfunc_motion_sense::SubfuncMotionSense;

// The empty deleter leaves ownership with the caller: maps built from these pointers can be
// dropped without freeing anything, but the object behind p must outlive them. It serves stack
// objects as well as the record that Drop releases.
std::shared_ptr<void> MotionBorrow(void* p) {
  return std::shared_ptr<void>(p, [](void*) {});
}

// point_num keeps the full length of the list even when the copy stops at the array's capacity,
// which is how the tests form an item with too many points. The memset clears the points that are
// not given.
RegionItem MotionRegion(int32_t id, const std::vector<std::pair<int, int>>& points) {
  RegionItem item;
  std::memset(&item, 0, sizeof(item));
  item.region_id = id;
  item.point_num = static_cast<int32_t>(points.size());
  for (size_t i = 0; i < points.size() && i < QVIVS_REGION_MAX_POINTS; ++i) {
    item.points[i].x = static_cast<int16_t>(points[i].first);
    item.points[i].y = static_cast<int16_t>(points[i].second);
  }
  return item;
}

// A detection record of two boxes, of which the first `num` are counted.
struct TwoDetections {
  // record.objects points into this very object's boxes, so the pair has to stay where it was
  // built. Tests change record.num later to make the second box appear or vanish without touching
  // the boxes.
  TwoDetections(qvpipe_rect_s16_t first, qvpipe_rect_s16_t second, int32_t num) {
    boxes[0].rect = first;
    boxes[1].rect = second;
    record.objects = boxes;
    record.num = num;
  }
  TwoDetections(const TwoDetections&) = delete;
  TwoDetections& operator=(const TwoDetections&) = delete;
  qvpipe_od_object_t boxes[2] = {};
  qvpipe_output_od_t record{};
};

// One frame's inputs: picture, scene, a flow field of constant (dx, dy).
class MotionFrame {
 public:
  // Chains the members together by address: info_ to scene_, and flow_ through entry_, attrs_ and
  // attr_ to field_ and on to data_. The frame therefore has to be used where it was built, and a
  // test can break one link by changing a single member. A flow size of 0 means the picture's
  // size.
  MotionFrame(int32_t width, int32_t height, int32_t sub_scene, float dx, float dy,
              int32_t flow_w = 0, int32_t flow_h = 0) {
    picture_.width = width;
    picture_.height = height;
    picture_.index = 7;
    picture_.camera_id = 3;
    scene_.scene_type = 39;
    scene_.scene_sub_type = sub_scene;
    info_.pSceneType = &scene_;
    flow_w = flow_w == 0 ? width : flow_w;
    flow_h = flow_h == 0 ? height : flow_h;
    data_.resize(size_t{2} * static_cast<size_t>(flow_w) * static_cast<size_t>(flow_h));
    // The first half of the buffer is the dx plane and the second half the dy plane.
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = i < data_.size() / 2 ? dx : dy;
    field_.size = 128;
    field_.data = data_.data();
    field_.flow_width = flow_w;
    field_.flow_height = flow_h;
    // The field names the picture size it belongs to apart from its own grid size. A width that
    // differs from the picture's is refused, as RefusedInputs shows, while a smaller grid is
    // rescaled.
    field_.img_width = width;
    field_.img_height = height;
    attr_.size = 128;
    attr_.struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
    attr_.label = QVPIPE_ATTR_LABEL_FLOW_FIELD;
    attr_.payload = &field_;
    attrs_[0] = &attr_;
    entry_.attr_array = attrs_;
    entry_.attr_num = 1;
    flow_.meta_attr = &entry_;
    flow_.obj_num = 1;
  }
  // Builds a new map on each call that borrows this frame's members, so a test can erase or add
  // keys without changing the frame. Without detections the map has no "od_out" key at all.
  qvpipe::OperatorDataMap Inputs(const qvpipe_output_od_t* detections = nullptr) {
    qvpipe::OperatorDataMap input;
    input["plain"] = nullptr;
    input["cam.frame"] = MotionBorrow(&picture_);
    input["cam.per_frame_info"] = MotionBorrow(&info_);
    input["flow.oc_out"] = MotionBorrow(&flow_);
    if (detections != nullptr)
      input["cam0.od_out"] = MotionBorrow(const_cast<qvpipe_output_od_t*>(detections));
    return input;
  }
  qvvis_pic_v2_t picture_{};
  qvivs_extra_scene_tag scene_{};
  qvpipe_per_frame_info_t info_{};
  std::vector<float> data_;
  qvpipe_flow_field_t field_{};
  qvpipe_attr_custom_t attr_{};
  void* attrs_[1] = {nullptr};
  qvpipe_oc_object_t entry_{};
  qvpipe_output_oc_t flow_{};
};

// Drives one SubfuncMotionSense directly. Make configures it and allocates record_, SetRegions
// sends command 9, and Run processes a frame into record_, which the checks then read. The same
// record serves frame after frame, so results have to be read before the next Run.
class MotionSenseTest : public SubfuncTest {
 protected:
  void TearDown() override {
    Drop();
    SubfuncTest::TearDown();
  }
  // params is the inside of the alg_params object, without its braces. The configuration is read
  // before the output memory is allocated, so the records are made under the max_obj_num given
  // here. A failed ASSERT leaves just this method, not the calling test.
  void Make(const std::string& params = "") {
    Drop();
    func_ = std::make_unique<SubfuncMotionSense>();
    ASSERT_EQ(
        func_->ReadConfig(R"({"alg_name": "SUBFUNC_MOTIONSENSE", "alg_params": {)" + params + "}}"),
        0);
    platform_.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
    base_.platform_config_ptr = &platform_;
    block_.base = &base_;
    ASSERT_EQ(func_->SetCreateParams(&block_), 0);
    record_ = static_cast<qvpipe_output_od_t*>(func_->AllocOutputMem());
    ASSERT_NE(record_, nullptr);
  }
  // The record has to go back to the object that allocated it, so it is released before func_ is
  // reset. With func_ empty a second call releases nothing, as when TearDown follows a test that
  // never called Make.
  void Drop() {
    if (func_ != nullptr) func_->ReleaseOutputMem(record_);
    func_.reset();
    record_ = nullptr;
  }
  int SetRegions(std::vector<RegionItem> items) {
    qvivs_region_cfg_t cfg{};
    cfg.region_item = items.data();
    cfg.region_num = static_cast<int32_t>(items.size());
    return func_->Control(9, &cfg);
  }
  int Run(MotionFrame& frame, const qvpipe_output_od_t* detections = nullptr) {
    qvpipe::OperatorDataMap output;
    output["func.od_out"] = MotionBorrow(record_);
    return func_->Process(frame.Inputs(detections), output);
  }
  // Follows the first attribute of object i to its payload without any check, so a test should
  // first assert that record_->num covers i.
  const MotionAttribute& Motion(int i) const {
    return *static_cast<const MotionAttribute*>(
        static_cast<qvpipe_attr_custom_t*>(record_->objects[i].attr_array[0])->payload);
  }
  // Level and text both have to match exactly, including the trailing newline. Any line held in
  // the log counts, so a message from an earlier step of the same test satisfies it too.
  bool Logged(const std::string& level, const std::string& message) const {
    for (const LogLine& line : Lines())
      if (line.level == level && line.message == message) return true;
    return false;
  }

  std::unique_ptr<SubfuncMotionSense> func_;
  qvpipe_output_od_t* record_ = nullptr;
  qvop_nnx_platform_config_t platform_{};
  qvpipe_create_base_tag base_{};
  qvpipe_create_func_ocr_tag block_{};
};

// Corners on a scale where 1024 stands for the full picture side: at width 1920, 1023 becomes 1023
// * 1920 / 1024 = 1918.1, which is cut to 1918.
const std::vector<std::pair<int, int>> kSquare = {{0, 0}, {1023, 0}, {1023, 1023}, {0, 1023}};

// Items are taken in order and the first bad one ends the command with -2: of regions 1, bad and
// 3, just region 1 is kept. Region 3 is valid, so its absence shows that reading stops instead of
// skipping the bad item.
TEST_F(MotionSenseTest, ControlRefusesBadItemsKeepingEarlierOnes) {
  Make();
  SetLevel(ALG_LOG_INFO);
  EXPECT_EQ(func_->Control(9, nullptr), -7003);
  EXPECT_TRUE(Logged("Error", "[Control] is NULL\n"));
  EXPECT_TRUE(Logged("Info", "[Control] Control Start\n"));
  std::vector<std::pair<int, int>> many(31, {5, 5});
  struct Case {
    RegionItem bad;
    std::string line;
  } cases[] = {
      {MotionRegion(10, kSquare),
       "[Control] region_id:10 exceed the maximum number of objects(10)!\n"},
      {MotionRegion(2, {{1, 1}, {2, 2}}),
       "[Control] Invalid point_num, should be greater than 2\n"},
      {MotionRegion(2, many), "[Control] region_id:2 point_num:31 outside 3..30\n"},
      {MotionRegion(2, {}), "[Control] Invalid point_num, should be greater than 0\n"},
  };
  // The length of a list cannot be negative, so the count is set afterwards and the expected line
  // is replaced to go with it.
  cases[3].bad.point_num = -4;
  cases[3].line = "[Control] region_id:2 point_num:-4 outside 3..30\n";
  for (const Case& c : cases) {
    EXPECT_EQ(SetRegions({MotionRegion(1, kSquare), c.bad, MotionRegion(3, kSquare)}), -2)
        << c.line;
    EXPECT_TRUE(Logged("Error", c.line)) << c.line;
    // The size stays 1 over all the rounds, so a command replaces the regions of the one before
    // rather than adding to them.
    ASSERT_EQ(func_->config_regions().size(), 1u);
    EXPECT_EQ(func_->config_regions()[0].region_id, 1);
  }
  // Each accepted point is logged, the message capped at 1023.
  ASSERT_EQ(SetRegions({MotionRegion(4, {{1024, 0}, {5, 1024}, {9, 9}})}), 0);
  EXPECT_TRUE(
      Logged("Always", "[Control] MotionSense Input region[4] -- points[0]:[x:1023.0, y:0.0]\n"));
  EXPECT_TRUE(
      Logged("Always", "[Control] MotionSense Input region[4] -- points[1]:[x:5.0, y:1023.0]\n"));
  // The cap applies to the logged text alone; the stored corner keeps 1024 and is clamped when it
  // is converted to pixels.
  EXPECT_EQ(func_->config_regions()[0].points[0].x, 1024);
  EXPECT_EQ(func_->Control(4, nullptr), 0);
  EXPECT_TRUE(Logged("Warning", "[Control] unsupport cmd type:4 \n"));
}

TEST_F(MotionSenseTest, RegionsConvertAndClampToThePicture) {
  Make();
  ASSERT_EQ(SetRegions({MotionRegion(0, kSquare),
                        MotionRegion(1, {{0, 0}, {1024, 0}, {1024, 1024}, {-3, 2000}})}),
            0);
  MotionFrame frame(1920, 1080, 1, 0.0f, 0.0f);
  ASSERT_EQ(Run(frame), 0);
  ASSERT_EQ(func_->pixel_regions().size(), 2u);
  const RegionItem& square = func_->pixel_regions()[0];
  const int expect[4][2] = {{0, 0}, {1918, 0}, {1918, 1078}, {0, 1078}};
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(square.points[p].x, expect[p][0]);
    EXPECT_EQ(square.points[p].y, expect[p][1]);
  }
  const RegionItem& edge = func_->pixel_regions()[1];
  // 1024 converts to 1920, one past the last column, and is clamped to 1919. -3 is raised to 0,
  // and 2000, which converts to 2109, ends at the last row 1079.
  EXPECT_EQ(edge.points[1].x, 1919);
  EXPECT_EQ(edge.points[2].y, 1079);
  EXPECT_EQ(edge.points[3].x, 0);
  EXPECT_EQ(edge.points[3].y, 1079);
  // Mode 1: one object per region in command order.
  ASSERT_EQ(record_->num, 2);
  EXPECT_EQ(record_->service_type, 65);
  EXPECT_EQ(record_->size, 128u);
  EXPECT_EQ(record_->objects[1].detect_id, 1);
  EXPECT_EQ(record_->objects[0].rect.right, 1918);
  EXPECT_EQ(record_->objects[0].rect.bottom, 1078);
  EXPECT_EQ(record_->objects[0].coarse_type, 65536);
  EXPECT_FLOAT_EQ(record_->objects[0].confidence, 1.0f);
  EXPECT_EQ(Motion(0).size, 128);
  const auto* attr = static_cast<const qvpipe_attr_custom_t*>(record_->objects[0].attr_array[0]);
  EXPECT_EQ(attr->size, 128u);
  EXPECT_EQ(attr->struct_type, 6u);
  EXPECT_EQ(attr->label, 198);
  // Zero vectors still count as sampled points, so the ratio is 0 over a positive total.
  EXPECT_GT(Motion(0).total_flow_pts, 0);
  EXPECT_FLOAT_EQ(Motion(0).motion_ratio, 0.0f);
  // A new picture size converts again.
  MotionFrame small(1024, 512, 1, 0.0f, 0.0f);
  // No new command is sent: the converted regions depend on the picture size, so the kept command
  // is converted again, with 1023 * 512 / 1024 = 511.5 giving 511.
  ASSERT_EQ(Run(small), 0);
  EXPECT_EQ(func_->pixel_regions()[0].points[2].x, 1023);
  EXPECT_EQ(func_->pixel_regions()[0].points[2].y, 511);
}

TEST_F(MotionSenseTest, InvalidRegionFailsEveryFrameUntilNewCommand) {
  Make();
  // Three points satisfy the count check, so the command is accepted; that they coincide is
  // noticed when the first frame converts the region.
  ASSERT_EQ(SetRegions({MotionRegion(0, {{0, 0}, {0, 0}, {0, 0}})}), 0);
  MotionFrame frame(64, 64, 1, 0.0f, 0.0f);
  EXPECT_EQ(Run(frame), -2);
  EXPECT_TRUE(Logged("Error",
                     "[clacRelativeConfigRegion] The configured region is not a valid region!!\n"));
  EXPECT_TRUE(Logged("Error", "[Process] Configure region error,status:-2!\n"));
  // The failure is remembered: the second frame logs status 1 instead of -2 but still returns -2,
  // and the next accepted command clears it.
  EXPECT_EQ(Run(frame), -2);
  EXPECT_TRUE(Logged("Error", "[Process] Configure region error,status:1!\n"));
  ASSERT_EQ(SetRegions({MotionRegion(0, kSquare)}), 0);
  EXPECT_EQ(Run(frame), 0);
}

TEST_F(MotionSenseTest, ModeOneWithoutRegionsIsRefused) {
  Make();
  MotionFrame frame(64, 64, 1, 0.0f, 0.0f);
  // Sub-type 1 measures configured regions, so with none the frame is refused. Sub-type 2 without
  // detections instead succeeds with one placeholder object, as NoDetectionsGiveOneEmptyObject
  // shows.
  EXPECT_EQ(Run(frame), -2);
  EXPECT_TRUE(
      Logged("Error", "[Process] No available configuration region or detection information!\n"));
}

TEST_F(MotionSenseTest, DetectionsAreSampledOnTheStrideGrid) {
  // min_appearances 1 lets an object be reported in the very frame it first appears in; the tests
  // that run a single frame with detections rely on that.
  Make(R"("min_appearances": 1, "flow_norm_threshold": 5.0)");
  // Every vector has length exactly 5: all count as moving.
  MotionFrame frame(64, 64, 2, 3.0f, 4.0f);
  qvpipe_od_object_t detection{};
  detection.rect = {0, 0, 16, 16};
  detection.confidence = 0.9f;
  qvpipe_output_od_t detections{};
  detections.objects = &detection;
  detections.num = 1;
  ASSERT_EQ(Run(frame, &detections), 0);
  ASSERT_EQ(record_->num, 1);
  // With the default stride 8 the 16 x 16 box is sampled at 0 and 8 in each direction, 2 * 2 = 4
  // points; the right and bottom edges at 16 are excluded.
  EXPECT_EQ(Motion(0).total_flow_pts, 4);
  EXPECT_EQ(Motion(0).motion_flow_pts, 4);
  EXPECT_FLOAT_EQ(Motion(0).motion_ratio, 1.0f);
  EXPECT_EQ(record_->objects[0].attr_num, 1);
  // A flow record without objects re-emits the last measure.
  frame.flow_.obj_num = 0;
  SetLevel(ALG_LOG_INFO);
  // No detections are passed either, so the object and its four points can come only from the
  // frame before.
  ASSERT_EQ(Run(frame), 0);
  EXPECT_EQ(record_->num, 1);
  EXPECT_EQ(Motion(0).total_flow_pts, 4);
  EXPECT_TRUE(
      Logged("Info", "[Process] frame_idx:7, obj_idx:0, flag_frame_skip:1, motion_ratio:1.0000\n"));
}

// Through the frame: one object stays while a second, tracked beside it,
// leaves; hundreds of frames later one object is reported, the first.
TEST_F(MotionSenseTest, ObjectLeavingBesideATrackedOneLeavesOneReportedObject) {
  Make();
  MotionFrame frame(256, 256, 2, 3.0f, 4.0f);
  // The two boxes do not overlap, so neither can be taken for the other. Counting one, then two,
  // then one box again lets the second track start and end beside a steady first.
  TwoDetections two({10, 10, 60, 60}, {150, 150, 200, 200}, 1);
  qvpipe_output_od_t& detections = two.record;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Run(frame, &detections), 0);
  detections.num = 2;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(Run(frame, &detections), 0);
  ASSERT_EQ(record_->num, 2);
  detections.num = 1;
  // The long run gives the second track time to expire under the default settings; the id and the
  // box then show that the remaining object is the first one.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Run(frame, &detections), 0);
  ASSERT_EQ(record_->num, 1);
  EXPECT_EQ(record_->objects[0].detect_id, 1);
  EXPECT_EQ(record_->objects[0].rect.left, 10);
  EXPECT_EQ(record_->objects[0].rect.bottom, 60);
}

TEST_F(MotionSenseTest, SamplesOutsideTheFieldAreSkipped) {
  Make(R"("min_appearances": 1)");
  MotionFrame frame(12, 12, 2, 3.0f, 4.0f);
  qvpipe_od_object_t detection{};
  detection.rect = {0, 0, 40, 40};
  qvpipe_output_od_t detections{};
  detections.objects = &detection;
  detections.num = 1;
  // Points outside the field are left out of the total too, not counted as still, so the ratio
  // refers to points that were really read.
  ASSERT_EQ(Run(frame, &detections), 0);
  EXPECT_EQ(Motion(0).total_flow_pts, 4);  // (0|8, 0|8) of 5 x 5 grid points
}

TEST_F(MotionSenseTest, NoDetectionsGiveOneEmptyObject) {
  Make();
  MotionFrame frame(64, 64, 2, 3.0f, 4.0f);
  // The frame succeeds although an error line is logged. The single object carries the camera and
  // frame number of the picture, and its ratio of -1 tells it apart from a measured object at
  // rest, whose ratio is 0.
  ASSERT_EQ(Run(frame), 0);
  ASSERT_EQ(record_->num, 1);
  EXPECT_EQ(record_->objects[0].coarse_type, 65536);
  EXPECT_EQ(record_->objects[0].camera_id, 3);
  EXPECT_EQ(record_->objects[0].frame_id, 7);
  EXPECT_FLOAT_EQ(Motion(0).motion_ratio, -1.0f);
  EXPECT_TRUE(Logged("Error",
                     "[getMotionAttribute] No processable content found. Verify input "
                     "sources and ROI config.\n"));
}

TEST_F(MotionSenseTest, RefusedInputs) {
  Make();
  MotionFrame frame(64, 64, 2, 0.0f, 0.0f);
  qvpipe::OperatorDataMap output;
  output["func.od_out"] = MotionBorrow(record_);
  // Two codes are told apart throughout this test: -7002 for a pointer that is null or absent, -2
  // for input that is present but has unusable content.
  struct Case {
    const char* drop;
    int result;
    std::string line;
  } cases[] = {{"cam.frame", -7002, "[Process] frame pointer is null! \n"},
               {"cam.per_frame_info", -7002, "[Process] per_frame_info pointer is null! \n"},
               {"flow.oc_out", -7002, "Optical Flow Pointer is null!\n"}};
  for (const Case& c : cases) {
    qvpipe::OperatorDataMap input = frame.Inputs();
    input.erase(c.drop);
    EXPECT_EQ(func_->Process(input, output), c.result) << c.drop;
    EXPECT_TRUE(Logged("Error", c.line)) << c.line;
  }
  qvpipe::OperatorDataMap bad = frame.Inputs();
  // Here "od_out" stands before the dot instead of after it, and that alone refuses a frame whose
  // other inputs are complete.
  bad["od_out.x"] = MotionBorrow(record_);
  EXPECT_EQ(func_->Process(bad, output), -2);
  qvpipe::OperatorDataMap none;
  EXPECT_EQ(func_->Process(frame.Inputs(), none), -7002);
  EXPECT_TRUE(Logged("Error", "func od_out is null \n"));
  // From here on each change is undone before the next is made, so every refusal has a single
  // cause.
  frame.scene_.scene_type = 38;
  EXPECT_EQ(Run(frame), -2);
  frame.scene_.scene_type = 39;
  frame.info_.pSceneType = nullptr;
  EXPECT_EQ(Run(frame), -7002);
  frame.info_.pSceneType = &frame.scene_;
  frame.attr_.label = 70;
  EXPECT_EQ(Run(frame), -2);
  frame.attr_.label = QVPIPE_ATTR_LABEL_FLOW_FIELD;
  frame.entry_.attr_num = 0;
  EXPECT_EQ(Run(frame), -2);
  EXPECT_TRUE(Logged("Error", "[Process] OpticalFlow field is empty!\n"));
  frame.entry_.attr_num = 1;
  frame.field_.img_width = 32;
  EXPECT_EQ(Run(frame), -2);
  frame.field_.img_width = 64;
  // With everything restored the same object works again, so none of the refusals left a lasting
  // state.
  EXPECT_EQ(Run(frame), 0);
}

TEST_F(MotionSenseTest, SmallerFieldIsRescaledAndScaled) {
  // The threshold lies between the lengths before and after scaling: (1, 0.5) has 1.12 and would
  // not count as moving, (4, 2) does. The factor is 1920 / 480 = 1080 / 270 = 4.
  Make(R"("min_appearances": 1, "flow_norm_threshold": 4.4)");
  // (1, 0.5) on a quarter-size field becomes (4, 2): length 4.47.
  MotionFrame frame(1920, 1080, 2, 1.0f, 0.5f, 480, 270);
  qvpipe_od_object_t detection{};
  detection.rect = {100, 100, 164, 164};
  qvpipe_output_od_t detections{};
  detections.objects = &detection;
  detections.num = 1;
  ASSERT_EQ(Run(frame, &detections), 0);
  // 64 / 8 = 8 steps per side give 64 points. The box would fit inside the small field as well, so
  // it is the ratio that shows the vectors were scaled.
  EXPECT_EQ(Motion(0).total_flow_pts, 64);
  EXPECT_FLOAT_EQ(Motion(0).motion_ratio, 1.0f);
}

TEST_F(MotionSenseTest, UnusableStrideOrObjectCountKeepsDefaults) {
  Make();
  // Both members are refused in one call, each with its own line, and both defaults stay. 0 is
  // refused as a stride, which could not advance, but is a valid object count, as the second Make
  // shows.
  EXPECT_EQ(func_->ReadConfig(R"({"alg_params": {"sample_stride": 0, "max_obj_num": -1}})"), -2);
  EXPECT_EQ(func_->sample_stride(), 8);
  EXPECT_EQ(func_->max_obj_num(), 10);
  EXPECT_TRUE(Logged("Error",
                     "[ReadConfig] sample_stride must be an integer from 1 to 2147483647, keeping "
                     "8\n"));
  EXPECT_TRUE(Logged("Error",
                     "[ReadConfig] max_obj_num must be an integer from 0 to 2147483647, keeping "
                     "10\n"));
  Make(R"("sample_stride": 4, "max_obj_num": 0)");
  EXPECT_EQ(func_->sample_stride(), 4);
  EXPECT_EQ(func_->max_obj_num(), 0);
  EXPECT_EQ(func_->ReadConfig("{not json"), -11);
}

// The tracker counts outside their documented ranges are refused one by
// one: the previous value stays, the other members are still read and
// ReadConfig reports the refusal. The ends of each range are taken.
TEST_F(MotionSenseTest, TrackerCountsOutsideTheirRangesAreRefused) {
  using subfunc_motion_sense::MotionTrackerParams;
  struct Case {
    const char* key;
    int64_t value;
    bool taken;
  };
  // 4294967297 is 2^32 + 1 and would turn into 1, a valid count, if it were narrowed to 32 bits
  // before the range check.
  const Case cases[] = {{"min_appearances", -1, false},
                        {"min_appearances", 0, true},
                        {"min_appearances", 1000, true},
                        {"min_appearances", 1001, false},
                        {"min_appearances", 2147483647, false},
                        {"max_disappearance", -2147483647 - 1, false},
                        {"max_disappearance", 0, true},
                        {"max_disappearance", 1000, true},
                        {"max_disappearance", 1001, false},
                        {"max_disappearance", 2147483647, false},
                        {"smooth_window_size", 0, false},
                        {"smooth_window_size", 1, true},
                        {"smooth_window_size", 1000, true},
                        {"smooth_window_size", 1001, false},
                        {"smooth_window_size", 2147483647, false},
                        {"min_appearances", 4294967297, false}};
  const MotionTrackerParams defaults;
  for (const Case& c : cases) {
    const std::string value = std::to_string(c.value);
    SCOPED_TRACE(std::string(c.key) + " " + value);
    // A new object for each case, so the value that is kept on refusal is the default.
    SubfuncMotionSense func;
    log_.Clear();
    const std::string text = std::string(R"({"alg_params": {")") + c.key + "\": " + value +
                             R"(, "sample_stride": 4, "filter_alpha": 0.5}})";
    EXPECT_EQ(func.ReadConfig(text), c.taken ? 0 : -2);
    const MotionTrackerParams& params = func.tracker_params();
    const std::string key = c.key;
    const int32_t* read = key == "min_appearances"     ? &params.min_appearances
                          : key == "max_disappearance" ? &params.max_disappearance
                                                       : &params.smooth_window_size;
    const int32_t before = key == "min_appearances"     ? defaults.min_appearances
                           : key == "max_disappearance" ? defaults.max_disappearance
                                                        : defaults.smooth_window_size;
    EXPECT_EQ(*read, c.taken ? c.value : before);
    EXPECT_EQ(func.sample_stride(), 4) << "the other members are read";
    EXPECT_FLOAT_EQ(params.filter_alpha, 0.5f);
    const std::string range = key == "smooth_window_size" ? "1 to 1000" : "0 to 1000";
    const std::vector<LogLine> refusal = {
        {"Error", "[ReadConfig] " + key + " must be an integer from " + range + ", keeping " +
                      std::to_string(before) + "\n"}};
    EXPECT_EQ(Lines(), c.taken ? std::vector<LogLine>{} : refusal);
  }
}

// A match must exceed the IoU threshold: at 1 or above nothing ever
// matches (each frame starts new tracks), at 0 or below boxes that do not
// overlap match. Values outside (0, 1), and texts that give no number in
// it, are refused like the counts; through the module two steady objects
// stay two tracks for every text.
TEST_F(MotionSenseTest, IouThresholdOutsideZeroToOneIsRefused) {
  struct Case {
    const char* text;
    bool taken;
    float value;
  };
  // The value column matters for the taken rows alone. As a float, 1e39 would be infinite and
  // -1e-50 would round to zero; both rows expect a refusal.
  const Case cases[] = {{"0", false, 0.0f},      {"1e-6", true, 1e-6f},     {"0.5", true, 0.5f},
                        {"0.999", true, 0.999f}, {"1", false, 0.0f},        {"1.0", false, 0.0f},
                        {"60", false, 0.0f},     {"-1", false, 0.0f},       {"-1e-50", false, 0.0f},
                        {"1e39", false, 0.0f},   {R"("NaN")", false, 0.0f}, {"null", false, 0.0f},
                        {"[0.5]", false, 0.0f}};
  TwoDetections detections({4, 4, 20, 20}, {40, 40, 56, 56}, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string params =
        std::string(R"("min_appearances": 1, "match_iou_threshold": )") + c.text;
    SubfuncMotionSense func;
    log_.Clear();
    EXPECT_EQ(func.ReadConfig(R"({"alg_params": {)" + params + "}}"), c.taken ? 0 : -2);
    EXPECT_FLOAT_EQ(func.tracker_params().match_iou_threshold, c.taken ? c.value : 0.6f);
    const std::vector<LogLine> refusal = {
        {"Error",
         "[ReadConfig] match_iou_threshold must be a number above 0 and below 1, keeping 0.6\n"}};
    EXPECT_EQ(Lines(), c.taken ? std::vector<LogLine>{} : refusal);

    // The same text goes through the module as well: ReadConfig returned -2 for the refused rows,
    // yet creation has to succeed, with the default threshold in place.
    dir_.Write(kConfigName,
               R"({"alg_name": "SUBFUNC_MOTIONSENSE", "alg_params": {)" + params + "}}");
    CreateBlock block(dir_.path(), kConfigName, 2);
    qvop_nnx_platform_config_t platform{};
    platform.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
    block.base()->platform_config_ptr = &platform;
    void* handle = nullptr;
    ASSERT_EQ(ocr_func_create(&handle, block.get()), 0);
    MotionFrame frame(64, 64, 2, 0.0f, 0.0f);
    std::vector<int32_t> counts;
    for (int f = 0; f < 12; ++f) {
      std::vector<qvpipe::OperatorDataMap> inputs{frame.Inputs(&detections.record)};
      std::vector<qvpipe::OperatorDataMap> outputs(1);
      outputs[0]["func.od_out"] = nullptr;
      EXPECT_EQ(ocr_func_process(handle, &inputs, &outputs), 0);
      const auto* out = static_cast<const qvpipe_output_od_t*>(outputs[0]["func.od_out"].get());
      // -1 marks an absent record, so the comparison of all the counts reports it instead of the
      // test reading through a null pointer.
      counts.push_back(out == nullptr ? -1 : out->num);
    }
    EXPECT_EQ(counts, std::vector<int32_t>(12, 2));
    EXPECT_EQ(ocr_func_destroy(handle), 0);
  }
}

TEST_F(MotionSenseTest, TooManyTracksAreCutToMaxObjNum) {
  Make(R"("min_appearances": 1)");
  std::vector<qvpipe_od_object_t> boxes(12);
  // Boxes 10 wide at a spacing of 20 do not overlap, so twelve boxes make twelve tracks; the last
  // ends at 230, inside the picture.
  for (size_t i = 0; i < boxes.size(); ++i) {
    const auto x = static_cast<int16_t>(i * 20);
    boxes[i].rect = {x, 0, static_cast<int16_t>(x + 10), 10};
  }
  qvpipe_output_od_t detections{};
  detections.objects = boxes.data();
  detections.num = 12;
  MotionFrame frame(256, 32, 2, 0.0f, 0.0f);
  SetLevel(ALG_LOG_WARNING);
  ASSERT_EQ(Run(frame, &detections), 0);
  EXPECT_EQ(record_->num, 10);
  EXPECT_TRUE(Logged("Warning",
                     "[Process] detected or tracked obj_num:12, configed max_obj_num:10, alg will "
                     "use max_obj_num,there are some obj will be dropped!!!\n"));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(record_->objects[i].rect.left, i * 20) << i;
  // A later, larger limit does not outgrow the records already made.
  ASSERT_EQ(func_->ReadConfig(R"({"alg_params": {"max_obj_num": 20}})"), 0);
  // record_ is still the one allocated in Make under the limit of 10, and the count has to stay
  // within it whatever the new limit says.
  ASSERT_EQ(Run(frame, &detections), 0);
  EXPECT_EQ(record_->num, 10);
}

TEST_F(MotionSenseTest, DebugDumpHoldsTheLastRegion) {
  Make(R"("enable_debug": 1, "sample_stride": 4)");
  // The dump goes to ./matout relative to the current directory, so the test moves into its own
  // directory before the frame runs.
  qv_test::ScopedWorkingDir cwd(dir_.path());
  // The regions differ in size, so the file shows which of them was written last: on a 64-wide
  // picture 256 becomes 256 * 64 / 1024 = 16, the corner used below.
  ASSERT_EQ(SetRegions({MotionRegion(0, {{0, 0}, {512, 0}, {512, 512}}),
                        MotionRegion(1, {{0, 0}, {256, 0}, {256, 256}, {0, 256}})}),
            0);
  MotionFrame frame(64, 64, 1, 1.5f, -2.0f);
  ASSERT_EQ(Run(frame), 0);
  struct stat info {};
  ASSERT_EQ(stat("./matout", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  std::ifstream in("./matout/flow_offset_mat_7.bin", std::ios::binary);
  ASSERT_TRUE(in.good());
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  subfunc_motion_sense::SparseMatrix expect;
  qvivs_image_region_t last{};
  last.point_num = 4;
  const int16_t corners[4][2] = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
  for (int p = 0; p < 4; ++p) last.points[p] = {corners[p][0], corners[p][1]};
  // Repeats the expected copy with the configured stride 4: rows 16, 12, 8 and 4 with columns 0, 4
  // .. 16 give 4 * 5 = 20 entries.
  subfunc_motion_sense::PolygonProcessor::copyFlowOffsetInRegion(last, 4, 64, 64,
                                                                 frame.data_.data(), expect);
  ASSERT_FALSE(expect.entries.empty());
  // The file holds the bare entries, 16 bytes each with no header, here 20 * 16 = 320 bytes.
  ASSERT_EQ(bytes.size(), expect.entries.size() * 16);
  subfunc_motion_sense::SparseEntry first{};
  std::memcpy(&first, bytes.data(), sizeof(first));
  EXPECT_EQ(first.row, expect.entries[0].row);
  EXPECT_FLOAT_EQ(first.dx, 1.5f);
  EXPECT_FLOAT_EQ(first.dy, -2.0f);
}

TEST_F(MotionSenseTest, MemoryThatCannotBeMadeFailsCreation) {
  SubfuncMotionSense func;
  platform_.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
  base_.platform_config_ptr = &platform_;
  block_.base = &base_;
  // Make is not used because it asserts success. The injected code 0x4321 does not reach the
  // caller, who sees -2 and one log line.
  platform_sim::fail_next(platform_sim::Call::kSysInit, 0x4321);
  EXPECT_EQ(func.SetCreateParams(&block_), -2);
  EXPECT_EQ(
      Lines(),
      (std::vector<LogLine>{{"Error", "[SetCreateParams] QVIVS_SDK_Utils_Mem_Create failed\n"}}));
  // The module finds the class under its key.
  dir_.Write(kConfigName, ConfigNaming("SUBFUNC_MOTIONSENSE"));
  CreateBlock block(dir_.path(), kConfigName, 1);
  void* handle = nullptr;
  ASSERT_EQ(ocr_func_create(&handle, block.get()), 0);
  EXPECT_EQ(ocr_func_destroy(handle), 0);
}

// Detections of every "od_out" are tracked together, whatever the order the
// map visits them in: two boxes in two streams, beside a null and an empty
// stream, give both boxes; only null and empty streams give the history
// (here none: one zero object).
TEST_F(MotionSenseTest, EveryDetectionStreamIsTrackedThroughTheModule) {
  MotionFrame frame(64, 64, 2, 3.0f, 4.0f);
  qvpipe_od_object_t boxes[2] = {};
  boxes[0].rect = {4, 4, 20, 20};
  boxes[1].rect = {32, 32, 48, 48};
  // Each record is owned by its shared pointer, but its objects point into the local boxes, which
  // outlive the maps. A count of 0 goes with a null objects pointer.
  auto detections = [&](int32_t first, int32_t num) {
    auto record = std::make_shared<qvpipe_output_od_t>();
    record->objects = num > 0 ? &boxes[first] : nullptr;
    record->num = num;
    return std::shared_ptr<void>(record);
  };
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<void>> streams;
    std::vector<int16_t> lefts;  // of the reported objects, in order
  } cases[] = {
      {"none", {}, {0}},
      {"one", {detections(1, 1)}, {32}},
      {"null and empty", {nullptr, detections(0, 0)}, {0}},
      {"two and null", {detections(0, 1), detections(1, 1), nullptr}, {4, 32}},
      {"two, null and empty",
       {detections(0, 1), detections(1, 1), nullptr, detections(0, 0)},
       {4, 32}},
  };
  platform_.size = QVOP_NNX_PLATFORM_CONFIG_SIZE;
  dir_.Write(kConfigName, R"({"alg_name": "SUBFUNC_MOTIONSENSE", "alg_params": )"
                          R"({"min_appearances": 1}})");
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (size_t i = 0; i < c.streams.size(); ++i)
      names.push_back("det" + std::to_string(i) + ".od_out");
    // Every order of the streams gets a module of its own, so no tracks carry over from one order
    // to the next.
    for (const qvpipe::OperatorDataMap& input :
         InEveryVisitOrder(frame.Inputs(), names, c.streams)) {
      SCOPED_TRACE(c.what);
      CreateBlock block(dir_.path(), kConfigName, 1);
      block.base()->platform_config_ptr = &platform_;
      void* handle = nullptr;
      ASSERT_EQ(ocr_func_create(&handle, block.get()), 0);
      std::vector<qvpipe::OperatorDataMap> inputs = {input};
      std::vector<qvpipe::OperatorDataMap> outputs(1);
      outputs[0]["motion.od_out"] = nullptr;
      ASSERT_EQ(ocr_func_process(handle, &inputs, &outputs), 0);
      const auto* out = static_cast<const qvpipe_output_od_t*>(outputs[0]["motion.od_out"].get());
      std::vector<int16_t> lefts;
      for (int32_t i = 0; i < out->num; ++i) lefts.push_back(out->objects[i].rect.left);
      // The order of the objects may follow the order in which the streams were visited, so the
      // left edges are sorted before comparing.
      std::sort(lefts.begin(), lefts.end());
      EXPECT_EQ(lefts, c.lefts);
      // The output records are let go before the module that filled them is destroyed.
      outputs.clear();
      EXPECT_EQ(ocr_func_destroy(handle), 0);
    }
  }
}

// Seeded command-9 records, picture sizes and fields with NaN: no read
// outside the field, every frame 0 or -2.
TEST_F(MotionSenseTest, SeededRegionsAndFieldsStayInside) {
  Make(R"("sample_stride": 3)");
  std::mt19937 rng(193);
  // The ranges reach past the accepted ones on both sides: coordinates beyond 0 .. 1023 and counts
  // beyond 3 .. 30. Pictures go down to one pixel.
  std::uniform_int_distribution<int> coord(-200, 1300), count(-2, 34), size(1, 90);
  for (int round = 0; round < 60; ++round) {
    std::vector<RegionItem> items;
    for (int r = 0; r < 3; ++r) {
      std::vector<std::pair<int, int>> points(static_cast<size_t>(std::max(0, count(rng))));
      for (auto& p : points) p = {coord(rng), coord(rng)};
      items.push_back(MotionRegion(r, points));
      // In every seventh round the count is drawn apart from the points, so it may be negative or
      // larger than the number of points given, the rest of which are zero.
      if (round % 7 == 0) items.back().point_num = count(rng);
    }
    const int ret = SetRegions(items);
    EXPECT_TRUE(ret == 0 || ret == -2);
    // Even rounds measure the regions, odd rounds run sub-type 2 without detections. dy is NaN, so
    // the length of each vector is NaN too and compares false with any threshold.
    MotionFrame frame(size(rng), size(rng), 1 + round % 2, 2.0f,
                      std::numeric_limits<float>::quiet_NaN());
    const int frame_ret = Run(frame);
    EXPECT_TRUE(frame_ret == 0 || frame_ret == -2) << frame_ret;
    // Checked after refused frames as well: the count must not pass the default max_obj_num of 10.
    ASSERT_LE(record_->num, 10);
  }
}

}  // namespace
}  // namespace subfunc_test
