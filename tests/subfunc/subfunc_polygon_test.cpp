// Mask to polygon: the cleaning filters, the contour search, the point
// budget and the scaling to the picture, through the landed kernels.
#include "subfunc_retail/subfunc_polygon.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvop_nnx_platform_config.h"
#include "records/qvpipe_payload_records.h"
#include "records/qvvis_pic_v2.h"
#include "subfunc_fixture.h"

namespace subfunc_test {
namespace {

using subfunc_retail::SubfuncPolygon;

constexpr const char* kIdentityKernels =
    R"({"alg_params": {"erode_kernal_size": 1, "dilate_kernal_size": 1, "blur_kernal_size": 1}})";

// A sub-function made as the module makes it, with one output record.
class PolygonRig {
 public:
  explicit PolygonRig(const std::string& config) {
    platform_.size = sizeof(platform_);
    platform_.platform_type = 39;
    base_.platform_config_ptr = &platform_;
    block_.base = &base_;
    read_result_ = func_.ReadConfig(config);
    create_result_ = func_.SetCreateParams(&block_);
    record_ = func_.AllocOutputMem();
  }
  ~PolygonRig() { func_.ReleaseOutputMem(record_); }

  // Runs one frame of a height x width mask under a picture of the given
  // size.
  int Run(const std::vector<uint8_t>& labels, int32_t height, int32_t width, int32_t pic_w,
          int32_t pic_h) {
    labels_ = labels;
    mask_.width = width;
    mask_.height = height;
    mask_.stride = width;
    mask_.data = labels_.data();
    os_.mask = &mask_;
    picture_.width = pic_w;
    picture_.height = pic_h;
    qvpipe::OperatorDataMap input;
    qvpipe::OperatorDataMap output;
    input["seg.os_out"] = std::shared_ptr<void>(&os_, [](void*) {});
    input["src.frame"] = std::shared_ptr<void>(&picture_, [](void*) {});
    output["poly.func_out"] = std::shared_ptr<void>(record_, [](void*) {});
    return func_.Process(input, output);
  }
  qvpipe_output_func_ocr_t* out() { return static_cast<qvpipe_output_func_ocr_t*>(record_); }
  SubfuncPolygon& func() { return func_; }
  int read_result() const { return read_result_; }
  int create_result() const { return create_result_; }
  qvpipe_output_os_t* os() { return &os_; }
  qvvis_pic_v2_t* picture() { return &picture_; }

 private:
  SubfuncPolygon func_;
  qvop_nnx_platform_config_t platform_{};
  qvpipe_create_base_tag base_{};
  qvpipe_create_func_ocr_tag block_{};
  void* record_ = nullptr;
  int read_result_ = 0;
  int create_result_ = 0;
  std::vector<uint8_t> labels_;
  qvpipe_seg_mask_t mask_{};
  qvpipe_output_os_t os_{};
  qvvis_pic_v2_t picture_{};
};

// A side x side mask with rows [top, bottom) x columns [left, right) set.
struct Box {
  int top, left, bottom, right;
  uint8_t value;
};
std::vector<uint8_t> MaskOf(int side, const std::vector<Box>& boxes) {
  std::vector<uint8_t> mask(static_cast<size_t>(side * side), 0);
  for (const Box& b : boxes) {
    for (int y = b.top; y < b.bottom; ++y) {
      for (int x = b.left; x < b.right; ++x) mask[static_cast<size_t>(y * side + x)] = b.value;
    }
  }
  return mask;
}

std::string PointsText(const qvpipe_func_ocr_object_t& object) {
  std::string text;
  for (int i = 0; i < object.point_num; ++i) {
    text +=
        "(" + std::to_string(object.points[i].x) + "," + std::to_string(object.points[i].y) + ")";
  }
  return text;
}

std::vector<LogLine> OwnLines(const std::vector<LogLine>& lines) {
  std::vector<LogLine> own;
  for (const LogLine& line : lines) {
    if (line.level != "?") own.push_back(line);
  }
  return own;
}

// The line refusing the side of the `kind` kernel: odd, 1 to `max`.
LogLine KernelRefusal(const std::string& kind, int max, int kept) {
  return {"Error", "[ReadConfig] " + kind + "_kernal_size must be an integer from 1 to " +
                       std::to_string(max) + " in steps of 2, keeping " + std::to_string(kept) +
                       "\n"};
}

TEST_F(SubfuncTest, PolygonOutputRecordLayout) {
  SubfuncPolygon func;
  void* record = func.AllocOutputMem();
  ASSERT_NE(record, nullptr);
  const auto* out = static_cast<const qvpipe_output_func_ocr_t*>(record);
  EXPECT_EQ(out->service_type, 6);
  for (int i = 0; i < 100; ++i) ASSERT_NE(out->objects[i].points, nullptr);
  EXPECT_EQ(func.ReleaseOutputMem(record), 0);
}

TEST_F(SubfuncTest, PolygonZerosGiveNoObject) {
  PolygonRig rig("{}");
  ASSERT_EQ(rig.create_result(), 0);
  rig.out()->obj_num = 9;
  ASSERT_EQ(rig.Run(MaskOf(64, {}), 64, 64, 640, 360), 0);
  EXPECT_EQ(rig.out()->obj_num, 0);
}

// With filters of size 1 the contour is the rectangle's corners, scaled
// from 100 x 100 to 640 x 360 with truncation: (12, 21) -> (76, 75).
TEST_F(SubfuncTest, PolygonScalesPointsToThePicture) {
  PolygonRig rig(kIdentityKernels);
  ASSERT_EQ(rig.create_result(), 0);
  ASSERT_EQ(rig.Run(MaskOf(100, {{21, 12, 50, 40, 2}}), 100, 100, 640, 360), 0);
  ASSERT_EQ(rig.out()->obj_num, 1);
  const qvpipe_func_ocr_object_t& object = rig.out()->objects[0];
  EXPECT_EQ(PointsText(object), "(76,75)(76,176)(249,176)(249,75)");
  EXPECT_EQ(object.rect.left, 76);
  EXPECT_EQ(object.rect.top, 75);
  EXPECT_EQ(object.rect.right, 249);
  EXPECT_EQ(object.rect.bottom, 176);
}

// Default filters: erosion 5 removes the 4-wide bar, erosion 5 then
// dilation 3 leaves the square one pixel smaller on each side (21..58),
// the 3 x 3 median cuts its corner pixels (so the reduced corners sit one
// pixel in), and only the outer contour of the ring is reported.
TEST_F(SubfuncTest, PolygonDefaultFiltersAndOuterContoursOnly) {
  PolygonRig rig("{}");
  ASSERT_EQ(rig.create_result(), 0);
  const auto mask = MaskOf(100, {{20, 20, 60, 60, 1}, {35, 35, 45, 45, 0}, {10, 70, 90, 74, 1}});
  ASSERT_EQ(rig.Run(mask, 100, 100, 100, 100), 0);
  ASSERT_EQ(rig.out()->obj_num, 1);
  const qvpipe_func_ocr_object_t& object = rig.out()->objects[0];
  EXPECT_EQ(object.rect.left, 22);
  EXPECT_EQ(object.rect.top, 21);
  EXPECT_EQ(object.rect.right, 58);
  EXPECT_EQ(object.rect.bottom, 58);
  EXPECT_EQ(PointsText(object), "(22,21)(22,58)(58,57)(57,21)");
}

// A 2-wide bar survives a 3 x 3 median but not a 5 x 5 one.
TEST_F(SubfuncTest, PolygonBlurKernelSizeFromTheConfiguration) {
  const auto mask = MaskOf(100, {{20, 20, 60, 60, 1}, {70, 10, 72, 90, 1}});
  PolygonRig three(R"({"alg_params": {"erode_kernal_size": 1, "dilate_kernal_size": 1}})");
  ASSERT_EQ(three.Run(mask, 100, 100, 100, 100), 0);
  EXPECT_EQ(three.out()->obj_num, 2);
  PolygonRig five(
      R"({"alg_params": {"erode_kernal_size": 1, "dilate_kernal_size": 1, "blur_kernal_size": 5}})");
  ASSERT_EQ(five.Run(mask, 100, 100, 100, 100), 0);
  EXPECT_EQ(five.out()->obj_num, 1);
}

TEST_F(SubfuncTest, PolygonTwoBlobsTwoObjects) {
  PolygonRig rig(kIdentityKernels);
  ASSERT_EQ(rig.Run(MaskOf(100, {{10, 10, 20, 20, 1}, {60, 50, 80, 90, 1}}), 100, 100, 100, 100),
            0);
  ASSERT_EQ(rig.out()->obj_num, 2);
  std::vector<std::string> rects;
  for (int i = 0; i < 2; ++i) {
    const auto& r = rig.out()->objects[i].rect;
    rects.push_back(std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                    std::to_string(r.right) + "," + std::to_string(r.bottom));
  }
  std::sort(rects.begin(), rects.end());
  EXPECT_EQ(rects, (std::vector<std::string>{"10,10,19,19", "50,60,89,79"}));
}

// A comb of 22 teeth has far more than 30 corners at tolerance 2.0; the
// tolerance grows until 30 points fit.
TEST_F(SubfuncTest, PolygonContourReducedToThirtyPoints) {
  std::vector<Box> boxes = {{60, 4, 70, 96, 1}};
  for (int x = 5; x < 93; x += 4) boxes.push_back({20, x, 60, x + 2, 1});
  PolygonRig rig(kIdentityKernels);
  ASSERT_EQ(rig.Run(MaskOf(100, boxes), 100, 100, 100, 100), 0);
  ASSERT_EQ(rig.out()->obj_num, 1);
  EXPECT_LE(rig.out()->objects[0].point_num, 30);
  EXPECT_GT(rig.out()->objects[0].point_num, 20);
  EXPECT_EQ(rig.out()->objects[0].rect.top, 20);
}

TEST_F(SubfuncTest, PolygonKeepsTheFirstHundredContours) {
  std::vector<Box> boxes;
  for (int y = 2; y < 98; y += 8) {
    for (int x = 2; x < 98; x += 8) boxes.push_back({y, x, y + 2, x + 2, 1});
  }
  SetLevel(ALG_LOG_WARNING);
  PolygonRig rig(kIdentityKernels);
  log_.Clear();
  ASSERT_EQ(rig.Run(MaskOf(100, boxes), 100, 100, 100, 100), 0);
  EXPECT_EQ(rig.out()->obj_num, 100);
  EXPECT_EQ(OwnLines(Lines()),
            (std::vector<LogLine>{
                {"Warning", "contour num 144 > max object num 100, the rest is dropped\n"}}));
}

TEST_F(SubfuncTest, PolygonConfigurationRefusals) {
  log_.Clear();
  PolygonRig rig(
      R"({"alg_params": {"erode_kernal_size": 4, "dilate_kernal_size": 17, "blur_kernal_size": -1}})");
  EXPECT_EQ(rig.func().erode_size(), 5);
  EXPECT_EQ(rig.func().dilate_size(), 3);
  EXPECT_EQ(rig.func().blur_size(), 3);
  EXPECT_EQ(OwnLines(Lines()),
            (std::vector<LogLine>{KernelRefusal("erode", 15, 5), KernelRefusal("dilate", 15, 3),
                                  KernelRefusal("blur", 255, 3)}));
  // A side of another type is refused the same way; one taken beside them.
  log_.Clear();
  PolygonRig typed(
      R"({"alg_params": {"erode_kernal_size": "3", "dilate_kernal_size": 3.0, "blur_kernal_size": 5}})");
  EXPECT_EQ(typed.func().erode_size(), 5);
  EXPECT_EQ(typed.func().dilate_size(), 3);
  EXPECT_EQ(typed.func().blur_size(), 5);
  EXPECT_EQ(OwnLines(Lines()),
            (std::vector<LogLine>{KernelRefusal("erode", 15, 5), KernelRefusal("dilate", 15, 3)}));
  log_.Clear();
  PolygonRig broken("{oops");
  EXPECT_EQ(broken.read_result(), -12003);
  EXPECT_EQ(OwnLines(Lines()), (std::vector<LogLine>{{"Error", " parse json {oops error\n"}}));
}

TEST_F(SubfuncTest, PolygonCreationFailureIsLoggedAndReturned) {
  SubfuncPolygon func;
  qvpipe_create_base_tag base{};
  qvpipe_create_func_ocr_tag block{};
  block.base = &base;  // no platform configuration
  log_.Clear();
  EXPECT_EQ(func.SetCreateParams(&block), -2);
  EXPECT_EQ(OwnLines(Lines()),
            (std::vector<LogLine>{{"Error",
                                   "QVIVS_ALG_Utils_Create(&this->alg_utils_handle, &alg_prm) "
                                   "return error! code:-2\n"}}));
}

// Through the module: without a platform record the utility handle is not
// made (creation still succeeds: the module does not read SetCreateParams'
// result), and every frame is refused with one line rather than answered
// with no polygon; with the record the same frame finds its blob.
TEST_F(SubfuncTest, PolygonWithoutItsHandleRefusesItsFrames) {
  std::vector<uint8_t> labels = MaskOf(64, {{10, 10, 40, 40, 1}});
  qvpipe_seg_mask_t mask{};
  mask.width = 64;
  mask.height = 64;
  mask.stride = 64;
  mask.data = labels.data();
  qvpipe_output_os_t os{};
  os.mask = &mask;
  qvvis_pic_v2_t picture{};
  picture.width = 64;
  picture.height = 64;
  qvop_nnx_platform_config_t platform{};
  platform.size = sizeof(platform);
  for (const bool with_platform : {false, true}) {
    SCOPED_TRACE(with_platform ? "platform record" : "none");
    dir_.Write(kConfigName, ConfigNaming("SUBFUNC_POLYGON"));
    CreateBlock block(dir_.path(), kConfigName, 1);
    if (with_platform) block.base()->platform_config_ptr = &platform;
    void* handle = nullptr;
    ASSERT_EQ(ocr_func_create(&handle, block.get()), 0);
    for (int frame = 0; frame < 2; ++frame) {
      std::vector<qvpipe::OperatorDataMap> inputs(1);
      inputs[0]["seg.os_out"] = std::shared_ptr<void>(&os, [](void*) {});
      inputs[0]["src.frame"] = std::shared_ptr<void>(&picture, [](void*) {});
      std::vector<qvpipe::OperatorDataMap> outputs(1);
      outputs[0]["poly.func_out"] = nullptr;
      log_.Clear();
      if (!with_platform) {
        EXPECT_EQ(ocr_func_process(handle, &inputs, &outputs), -1);
        EXPECT_EQ(
            OwnLines(Lines()),
            (std::vector<LogLine>{{"Error", "polygon utility handle not created, frame refused\n"},
                                  {"Error", "process error!\n"}}));
        continue;
      }
      ASSERT_EQ(ocr_func_process(handle, &inputs, &outputs), 0);
      EXPECT_EQ(static_cast<qvpipe_output_func_ocr_t*>(outputs[0]["poly.func_out"].get())->obj_num,
                1);
    }
    EXPECT_EQ(ocr_func_destroy(handle), 0);
  }
}

TEST_F(SubfuncTest, PolygonRefusesForeignAndMissingStreams) {
  PolygonRig rig("{}");
  const auto mask = MaskOf(16, {});
  qvpipe::OperatorDataMap input;
  qvpipe::OperatorDataMap output;
  output["p.func_out"] = std::shared_ptr<void>(rig.out(), [](void*) {});
  input["s.os_out"] = std::shared_ptr<void>(rig.os(), [](void*) {});
  log_.Clear();
  EXPECT_EQ(rig.func().Process(input, output), -2);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "frame without frame record!\n"}}));
  input["s.frame"] = std::shared_ptr<void>(rig.picture(), [](void*) {});
  input["s.od_out"] = std::shared_ptr<void>(rig.picture(), [](void*) {});
  log_.Clear();
  EXPECT_EQ(rig.func().Process(input, output), -2);
  EXPECT_EQ(Lines(), (std::vector<LogLine>{{"Error", "input_type_name not supported\n"}}));
}

}  // namespace
}  // namespace subfunc_test
