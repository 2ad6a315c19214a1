// A container Preproc -> Inference (constant output layers) -> Yolo, with a
// segmentation-mask node on the boxes and the model's prototype and
// coefficient layers: after every pre-processing run both post-processing
// nodes get the pictures, and the engine's result rows are the decoded
// boxes mapped onto the picture.
#include <gtest/gtest.h>
#include <math.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Engine.h"
#include "core/SerialNet.h"
#include "model_graph_fixture.h"
#include "node/YoloPostprocNode.h"
#include "qvop_image.h"
#include "qvop_nnx.h"

namespace yolo_chain_test {

using namespace QVOP::NNX;

// A 640 x 320 picture input; "out0" one YOLO cell of one anchor whose box
// decodes to (0.5, 0.5, anchor / net) with score ~1; "out1" prototypes
// {1, 4, 8, 8} and "out2" coefficients {1, 4, 1, 1}.
std::vector<uint8_t> DetectorModel(std::vector<float>* proto, std::vector<float>* coef) {
  platform_sim::ModelBuilder b;
  platform_sim::TensorSpec in = platform_sim::U8Nhwc("in0", 1, 320, 640, 3);
  in.picture = true;
  b.AddInput(in);
  const int layer = b.AddOutput(platform_sim::F32Nchw("out0", 1, 6, 1, 1));
  const int protos = b.AddOutput(platform_sim::F32Nchw("out1", 1, 4, 8, 8));
  const int coefs = b.AddOutput(platform_sim::F32Nchw("out2", 1, 4, 1, 1));
  b.ConstF32(layer, {0.0f, 0.0f, 0.0f, 0.0f, 10.0f, 10.0f});
  proto->resize(4 * 64);
  for (size_t i = 0; i < proto->size(); ++i) (*proto)[i] = static_cast<float>(i % 13) * 0.25f - 1.0f;
  *coef = {0.5f, -1.0f, 0.25f, 2.0f};
  b.ConstF32(protos, *proto);
  b.ConstF32(coefs, *coef);
  return b.Build();
}

class YoloChainTest : public nnx_test::ModelEngineTest {
 protected:
  // The network, with or without the mask node on the boxes (with it, the
  // boxes are no output of the graph).
  void Build(bool with_seg) {
    qv_test::NnxInferenceNode infer;
    infer.name = "det";
    infer.tops = {"feat", "proto", "coef"};
    infer.map_output = {"feat:out0", "proto:out1", "coef:out2"};
    const std::string pre =
        R"({"name":"pre","type":"Preproc","bottom":["img"],"top":["data"],"param":{)"
        R"("resize_mode":"billier","fixed_scale":0,"fill_color":[0,0,0],"csc_mode":"default",)"
        R"("color_space":"nv12","resize_width":640,"resize_height":320}})";
    const std::string yolo =
        R"({"name":"yolo","type":"Yolo","bottom":["feat"],"top":["boxes"],"param":{)"
        R"("yolo_type":"v3","nms":0.45,"activate_type":"logistic","multi_objects":0,)"
        R"("batch_group_size":-1,"max_object_num":4,)"
        R"("classes":{"num":1,"activation_thresh":[0.5]},"anchors":{"num":1,"boxes":[[320,160]]}}})";
    const std::string seg =
        R"({"name":"seg","type":"Algutils","bottom":["boxes","proto","coef"],"top":["mask"],)"
        R"("param":{"alg_type":"matmul_with_yoloseg"}})";
    const std::string config =
        R"([{"name":"cfg","type":"ToolConfig","param":{"alg_name":"model","alg_version":"1"}},)" +
        pre + "," + infer.Json() + "," + yolo + (with_seg ? "," + seg : std::string()) + "]";
    const std::vector<uint8_t> model = DetectorModel(&proto_, &coef_);
    qv_test::NnxContainerWriter writer;
    writer.Version(qv_test::NnxDefaultVersion())
        .Config(config)
        .Cnn("det", std::string(model.begin(), model.end()));
    graph_ = nnx_test::MakeModelGraph(dir_, writer);
    ASSERT_NE(graph_, nullptr);
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
    ASSERT_EQ(QVOP_NNX_Engine_Create(&engine_, graph_, ctx_), 0);
  }
  void TearDown() override {
    Release();
    if (picture_ != nullptr) {
      EXPECT_EQ(QVOP_Image_Destroy(picture_), 0);
    }
    nnx_test::ModelEngineTest::TearDown();
  }
  void BindPicture(qvivs_rect_t roi) {
    ASSERT_EQ(QVOP_Image_Create(&picture_, 640, 320, QVOP_IVS_COLORSPACE_YUV420SP, QVOP_MATRIX_8U,
                                nullptr, 0, 0),
              0);
    for (int p = 0; p < 2; ++p) {
      qvop_matrix_t m = QVOP_Image_GetMatrix(picture_, p);
      ASSERT_EQ(QVOP_Matrix_Write(m), 0);
      for (int r = 0; r < QVOP_Matrix_Rows(m); ++r)
        std::memset(QVOP_Matrix_Ptr(m, r, 0), 90 + 10 * p, 640);
    }
    ASSERT_EQ(QVOP_Image_SetROI(picture_, &roi), 0);
    ASSERT_EQ(QVOP_NNX_Engine_SetInputImg(engine_, "img", &picture_, 1), 0);
  }

  std::vector<float> proto_;
  std::vector<float> coef_;
  qvop_image_t picture_ = nullptr;

  // The single box row, checked against the hand-decoded box: (0.5, 0.5,
  // 320 / 640, 160 / 320) of the network input, which is the region
  // stretched; on the picture x = (320 x 0.5 + 100) / 640, w = 320 x 0.5 /
  // 640.
  void ExpectMappedBox(qvop_matrix_t boxes) {
    int start = -1;
    int rows = -1;
    ASSERT_EQ(QVOP_Matrix_GetActiveRange(boxes, 0, &start, &rows), 0);
    ASSERT_EQ(rows, 1);
    ASSERT_EQ(QVOP_Matrix_Read(boxes), 0);
    float row[19];
    std::memcpy(row, QVOP_Matrix_Ptr2(boxes, nullptr), sizeof(row));
    EXPECT_EQ(row[0], 260.0f / 640.0f);
    EXPECT_EQ(row[1], 0.5f);
    EXPECT_EQ(row[2], 0.25f);
    EXPECT_EQ(row[3], 0.5f);
    EXPECT_GT(row[4], 0.99f);
    EXPECT_EQ(row[10], 0.0f);
  }
};

TEST_F(YoloChainTest, BoxesComeOutMappedOntoThePicture) {
  Build(false);
  auto* yolo = static_cast<CYoloPostProcNode*>(NodeNamed("yolo"));
  ASSERT_NE(yolo, nullptr);
  // The region 320 x 320 at (100, 0) of a 640 x 320 picture.
  BindPicture({{100, 0}, {419, 319}});
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(QVOP_NNX_Engine_Run(engine_), 0) << round;
    EXPECT_EQ(yolo->picture_count(), 1);
    EXPECT_EQ(yolo->fix_mode(), 0);
    int type = -1;
    qvop_matrix_t boxes = nullptr;
    ASSERT_EQ(QVOP_NNX_Engine_GetResult(engine_, "boxes", &type, &boxes), 0);
    EXPECT_EQ(type, kResultYolo);
    ExpectMappedBox(boxes);
  }
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

// The mask node runs only with the pictures' sizes, which the
// pre-processing node forwards after each run.
TEST_F(YoloChainTest, TheMaskNodeGetsThePicturesToo) {
  Build(true);
  BindPicture({{100, 0}, {419, 319}});
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(QVOP_NNX_Engine_Run(engine_), 0) << round;
    ExpectMappedBox(engine_->impl()->m_pWs->get_buffer_matrix("boxes", "x"));
    // The box covers half the prototype grid: its row is the whole sum.
    int type = -1;
    qvop_matrix_t mask = nullptr;
    ASSERT_EQ(QVOP_NNX_Engine_GetResult(engine_, "mask", &type, &mask), 0);
    int start = -1;
    int rows = -1;
    ASSERT_EQ(QVOP_Matrix_GetActiveRange(mask, 0, &start, &rows), 0);
    ASSERT_EQ(rows, 1);
    ASSERT_EQ(QVOP_Matrix_Read(mask), 0);
    const float* m = static_cast<const float*>(QVOP_Matrix_Ptr2(mask, nullptr));
    for (int j = 0; j < 64; ++j) {
      float sum = 0.0f;
      for (size_t k = 0; k < 4; ++k) sum = fmaf(coef_[k], proto_[k * 64 + static_cast<size_t>(j)], sum);
      ASSERT_EQ(m[j], sum) << j;
    }
  }
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

}  // namespace yolo_chain_test
