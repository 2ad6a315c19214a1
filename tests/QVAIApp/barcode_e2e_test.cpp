// The barcode road end to end: the solution's "oc_barcode" operator decodes
// the code regions of a camera frame and the text-result operator hands
// each decoded-code record to the host as its object's attribute.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "code_image_kit.h"
#include "frame_picture_v2.h"
#include "qv_test/temp_dir.h"
#include "records/qvpipe_barcode_result.h"
#include "records/qvpipe_output_records.h"
#include "records/qvvis_pic_v2.h"
#include "result_op_fixture.h"
#include "solution_modules.h"

namespace vds_test {
namespace {

using barcode_kit::CodeFormat;

// One row of the scene. The table gives only the corner where the code is pasted; width and height
// stay 0 here and BarcodeScene takes them from the rendered image. The last member is the type
// name the decoder must report.
struct PlacedCode {
  CodeFormat format;
  const char* text;
  int32_t sub_type;
  barcode_kit::Rect at;
  int scale;
  const char* name;
};

// Row order is object order: ExpectEveryCode compares result object j with row j and with the
// scene's object j. A new row also needs the count of 4 there raised and a place where its turned
// box still fits the 640x480 frame.
const PlacedCode kCodes[] = {
    {CodeFormat::kCode128, "E2E-128", 1, {20, 30, 0, 0}, 3, "Code 128"},
    {CodeFormat::kEan13, "5901234123457", 1, {420, 40, 0, 0}, 2, "EAN-13"},
    {CodeFormat::kQrCode, "E2E QR CODE", 2, {70, 260, 0, 0}, 4, "QR Code"},
    {CodeFormat::kDataMatrix, "E2E DATAMATRIX", 3, {400, 270, 0, 0}, 5, "DM Code"},
};

// The frame with every code pasted (turned by `degrees`, then blurred by
// `blur`) and the detector's record of their bounding boxes.
struct BarcodeScene {
  barcode_kit::Frame frame{QVIVS_COLORSPACE_NV12, 640, 480};
  qvvis_pic_v2_t picture{};
  std::vector<qvpipe_od_object_t> objects;
  // Points into the objects vector, so a scene is passed by reference; the detections of a copied
  // scene would still refer to the first scene's objects.
  qvpipe_output_od_t detections{};

  BarcodeScene(double degrees, int blur) {
    for (const PlacedCode& placed : kCodes) {
      const barcode_kit::CodeImage code =
          barcode_kit::MakeCode(placed.format, placed.text, placed.scale, 4, 70);
      barcode_kit::Rect at = placed.at;
      at.width = code.width;
      at.height = code.height;
      barcode_kit::Paste(frame, code, at, degrees);
      // The extremes start inverted, so the first corner replaces all four of them.
      double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
      // Once the code is turned, a different corner may hold each extreme, so all four are mapped
      // into the frame.
      for (const barcode_kit::PointF corner :
           {barcode_kit::PointF{0, 0}, barcode_kit::PointF{double(code.width), 0},
            barcode_kit::PointF{0, double(code.height)},
            barcode_kit::PointF{double(code.width), double(code.height)}}) {
        const barcode_kit::PointF p = barcode_kit::CodeToFrame(code, at, degrees, corner);
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
      }
      qvpipe_od_object_t object{};
      object.size = QVPIPE_OD_OBJECT_SIZE;
      object.struct_type = QVPIPE_STRUCT_TYPE_OD_OBJECT;
      // Rounding outwards keeps the whole code inside the box: a left edge of 19.3 becomes 19 and
      // a right edge of 210.2 becomes 211. The clamps keep the box within the frame's last column
      // 639 and last row 479.
      object.rect = {static_cast<int16_t>(std::max(0.0, std::floor(x0))),
                     static_cast<int16_t>(std::max(0.0, std::floor(y0))),
                     static_cast<int16_t>(std::min(639.0, std::ceil(x1))),
                     static_cast<int16_t>(std::min(479.0, std::ceil(y1)))};
      object.sub_type = placed.sub_type;
      object.confidence = 0.9f;
      objects.push_back(object);
    }
    // Blurring waits until every code is pasted, and the picture is made from the finished frame.
    if (blur > 0) barcode_kit::Blur(frame, blur);
    picture = barcode_kit::PictureV2Of(frame);
    detections.size = QVPIPE_OUTPUT_OD_SIZE;
    detections.struct_type = QVPIPE_STRUCT_TYPE_OD;
    // Taken after the loop, because a push_back may move the vector's storage.
    detections.objects = objects.data();
    detections.num = static_cast<int32_t>(objects.size());
  }
};

// Wraps a record in the shared pointer the operator maps need, with a deleter that does nothing.
// The scene keeps ownership and must outlive the maps.
std::shared_ptr<void> Held(const void* record) {
  return std::shared_ptr<void>(const_cast<void*>(record), [](void*) {});
}

class BarcodeEndToEndTest : public TextResultOpTest {
 protected:
  void SetUp() override {
    TextResultOpTest::SetUp();
    testing::internal::CaptureStdout();
    const qvai::SolutionModules solution = text_adapter::GetSolutionModules();
    barcode_ops_ = solution.begin()->second.at("oc_barcode");
    dir_.Write("barcode.json", R"({"alg_name": "XCODE_DECODE", "alg_params": {"meta_num": 8}})");
    // The base block points at the characters of this string and of cfg_name_, so both are members
    // and must not change while the block is in use.
    model_path_ = dir_.path();
    base_.max_frame_depth = 2;
    base_.model_path = &model_path_[0];
    base_.cfg_file_name = &cfg_name_[0];
    block_.base = &base_;
    const int32_t created = barcode_ops_.create(&barcode_, &block_);
    // The capture ends before the assertion, so a failed creation does not leave stdout captured
    // for TearDown, which starts a capture of its own.
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(created, 0);
    Create(2);
  }
  void TearDown() override {
    testing::internal::CaptureStdout();
    // Null when creation gave no handle; there is nothing to destroy then.
    if (barcode_ != nullptr) {
      EXPECT_EQ(barcode_ops_.destroy(barcode_), 0);
    }
    testing::internal::GetCapturedStdout();
    TextResultOpTest::TearDown();
  }

  // The scene through both operators; the host's result.
  std::shared_ptr<qvivs_detect_result_tag> Through(BarcodeScene& scene) {
    std::vector<qvpipe::OperatorDataMap> in = {
        {{"cam.frame", Held(&scene.picture)}, {"cam.od_out", Held(&scene.detections)}}};
    // The null entry names the output; process puts the decoded record there, and the same shared
    // pointer goes on to the result operator.
    std::vector<qvpipe::OperatorDataMap> out = {{{"oc_barcode.oc_out", nullptr}}};
    EXPECT_EQ(barcode_ops_.process(barcode_, &in, &out), 0);
    return Run(
        {{"cam.frame", Held(&scene.picture)}, {"oc_barcode.oc_out", out[0]["oc_barcode.oc_out"]}});
  }

  void ExpectEveryCode(const qvivs_detect_result_tag& result, const BarcodeScene& scene) {
    // Stops before the loop indexes objects that are not there.
    ASSERT_EQ(result.obj_num, 4);
    for (int j = 0; j < 4; ++j) {
      SCOPED_TRACE(kCodes[j].text);
      const qvivs_result_obj_tag& object = result.obj_ptr[j];
      EXPECT_EQ(object.sub_type, kCodes[j].sub_type);
      EXPECT_EQ(object.rect[0], scene.objects[j].rect.left);
      EXPECT_EQ(object.rect[3], scene.objects[j].rect.bottom);
      ASSERT_EQ(object.attr_num, 1);
      const auto* decoded = static_cast<const BarcodeResult*>(object.attr_array[0]);
      EXPECT_EQ(decoded->size, 512u);
      EXPECT_EQ(decoded->struct_type, 173u);
      EXPECT_STREQ(decoded->text, kCodes[j].text);
      EXPECT_EQ(decoded->text_len, static_cast<int32_t>(std::strlen(kCodes[j].text)));
      EXPECT_STREQ(decoded->type_name, kCodes[j].name);
    }
  }

  qvpipe::OperatorFunc barcode_ops_{};
  void* barcode_ = nullptr;
  qv_test::TempDir dir_;
  std::string model_path_;
  std::string cfg_name_ = "barcode.json";
  qvpipe_create_base_tag base_{};
  qvpipe_create_oc_tag block_{};
};

TEST_F(BarcodeEndToEndTest, CleanCodesReachTheHostWithTheirTexts) {
  BarcodeScene scene(0.0, 0);
  auto result = Through(scene);
  ASSERT_NE(result, nullptr);
  ExpectEveryCode(*result, scene);
}

// With a turn of 20 degrees the detector's boxes are larger than the codes, and the texts must
// still come out exact.
TEST_F(BarcodeEndToEndTest, TurnedAndBlurredCodesReachTheHostWithTheirTexts) {
  BarcodeScene scene(20.0, 1);
  auto result = Through(scene);
  ASSERT_NE(result, nullptr);
  ExpectEveryCode(*result, scene);
}

}  // namespace
}  // namespace vds_test
