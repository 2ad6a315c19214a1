// The open-vocabulary detector on the one-container runner: the picture
// goes through the container's pre-processing node, the prompt rows into
// the inference node's float input "texts", and the YOLO node "result"
// decodes the scripted head output into the boxes the detector labels from
// the host's database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_yolo_world.h"
#include "control_actions/control_actions_fixed.h"
#include "model_runner_fixture.h"
#include "prompt_model_runner.h"
#include "qv_test/guarded_picture.h"
#include "qv_test/qbic_host.h"
#include "qvop_nnx_node_cmd.h"
#include "rapidjson/document.h"

namespace alg_yolo_world_model_test {

// The same camera number goes into the host handle, the list of active databases and the picture,
// which is how the prompts are matched to the frame.
constexpr int32_t kCamera = 2;

// A 64 x 32 picture and a prompt input {1, 4, 2, 1} into "net", whose head
// {1, 7, 1, 2} holds one anchor (16 x 8 on the 64 x 32 input) over two
// cells with two classes: the left cell is class 1, the right class 0.
void WriteDetector(const qv_test::TempDir& dir) {
  platform_sim::ModelBuilder b;
  platform_sim::TensorSpec picture = platform_sim::U8Nhwc("in0", 1, 32, 64, 3);
  picture.picture = true;
  picture.scale = 1.0f;
  b.AddInput(picture);
  b.AddInput(platform_sim::F32Nchw("in1", 1, 4, 2, 1));
  const int head = b.AddOutput(platform_sim::F32Nchw("out0", 1, 7, 1, 2));
  // Seven channels of two cells each: four box values, objectness, class 0 and class 1. Zero
  // offsets put each box in the middle of its cell, and zero size terms keep the anchor size.
  // Scores are logistic(10) squared, about 0.9999, well over the 0.5 threshold; the class at -10
  // stays near 0.
  b.ConstF32(head, {0, 0, 0, 0, 0, 0, 0, 0, 10, 10, -10, 10, 10, -10});
  const std::vector<uint8_t> model = b.Build();
  // The maps tie the graph's blob names to the tensors inside the model, so "texts" feeds in1 and
  // "head" receives out0, which the YOLO node below takes as its input.
  qv_test::NnxInferenceNode node;
  node.name = "net";
  node.bottoms = {"data", "texts"};
  node.map_input = {"data:in0", "texts:in1"};
  node.tops = {"head"};
  node.map_output = {"head:out0"};
  const std::string yolo =
      R"({"name":"result","type":"Yolo","bottom":["head"],"top":["boxes"],"param":{)"
      R"("yolo_type":"v3","nms":0.45,"activate_type":"logistic","multi_objects":0,)"
      R"("batch_group_size":-1,"max_object_num":8,"classes":{"num":2,)"
      R"("activation_thresh":[0.5,0.5],"nms_thresh":[0.4,0.4]},)"
      R"("anchors":{"num":1,"boxes":[[16,8]]}}})";
  const std::string config =
      R"([{"name":"cfg","type":"ToolConfig","param":{"alg_name":"model","alg_version":"1"}},)" +
      model_test::PreprocJson(64, 32) + "," + node.Json() + "," + yolo + "]";
  qv_test::NnxContainerWriter writer;
  writer.Version(qv_test::NnxDefaultVersion())
      .Config(config)
      .Cnn(node.name, std::string(model.begin(), model.end()));
  writer.EncipherWith(model_test::ModelKeyBytes());
  writer.WriteFile(dir, "m.nnx");
}

// Puts a real container runner, the detector and a guarded picture together for each test, with a
// scripted host for the prompt database.
class AlgYoloWorldModelTest : public model_test::ModelRunnerTest {
 protected:
  void SetUp() override {
    ModelRunnerTest::SetUp();
    // The container has to be on disk before Load opens it, and the model loaded before the
    // detector is used with it.
    WriteDetector(dir_);
    const qvop_nnx_platform_config_t platform = model_test::PlatformConfig(1);
    ASSERT_EQ(model_->Load({dir_.path() + "/m.nnx"}, &platform), 0);
    alg_ = std::make_unique<AlgYOLOWORLD>();
    alg_->SetModel(model_);
    picture_ = std::make_unique<qv_test::GuardedPicture>(QVIVS_COLORSPACE_NV12, 64, 32, 64, 64,
                                                         /*device=*/true);
    ASSERT_TRUE(picture_->ok());
  }
  void TearDown() override {
    // The detector holds a share of the model, so it is released first; otherwise resetting model_
    // would not destroy the runner before the base fixture is torn down.
    alg_.reset();
    model_.reset();
    picture_.reset();
    ModelRunnerTest::TearDown();
  }

  std::shared_ptr<ModelSINGLE> model_ = std::make_shared<ModelSINGLE>();
  std::unique_ptr<AlgYOLOWORLD> alg_;
  std::unique_ptr<qv_test::GuardedPicture> picture_;
  qv_test::QbicHost host_;
};

// Follows a prompt from the host database to the model input and from the decoded class back to a
// database label, then changes the sensitivity and reads it from the node itself.
TEST_F(AlgYoloWorldModelTest, DetectionsCarryTheDatabaseLabelsAndSensitivityReachesTheNode) {
  rapidjson::Document params;
  params.Parse(R"({"feature_size":8,"max_obj_num_indb":4,"enable_built_in_feat":0})");
  ASSERT_EQ(alg_->ReadParams(params), 0);
  host_.SetBufferBytes(48);
  qv_test::QbicReply reply;
  reply.features = {qv_test::QbicFeature(), qv_test::QbicFeature()};
  // The position in the reply becomes the class index: class 0 is reported as label 7 and class 1
  // as label 9.
  reply.features[0].label = 7;
  reply.features[0].values = {1, 2};
  reply.features[1].label = 9;
  reply.features[1].values = {3, 4};
  host_.SetReply(4, reply);
  prompt_test::QbicHandlePayload handle(host_.Interface(), kCamera);
  // The handle gives the detector access to the host, and the next command activates database 4,
  // the one the reply was set for.
  ASSERT_EQ(alg_->Control(2005, handle.bytes), 0);
  prompt_test::ActiveDbPayload dbs(kCamera, {4});
  ASSERT_EQ(alg_->Control(2006, &dbs.info), 0);

  item_in_t item;
  item.image = picture_->record();
  item.image.image_info.camera_id = kCamera;
  // Covers the whole picture, with the last column and row included, so the boxes are in picture
  // coordinates without an offset.
  item.rect = {{0, 0}, {63, 31}};
  std::vector<item_in_t> items = {item};
  std::vector<item_alg_t> results(1);
  ASSERT_EQ(alg_->Forward(items, results), 0);

  // The prompt rows reached the model's input.
  qvop_matrix_t texts = model_->GetInput("texts");
  ASSERT_NE(texts, nullptr);
  ASSERT_EQ(QVOP_Matrix_Read(texts), 0);
  const float* rows = static_cast<const float*>(QVOP_Matrix_Ptr2(texts, nullptr));
  // Four rows of two floats: the two prompts in reply order, then zeros for the two unused rows.
  EXPECT_EQ(std::vector<float>(rows, rows + 8), (std::vector<float>{1, 2, 3, 4, 0, 0, 0, 0}));

  ASSERT_NE(results[0].od_result, nullptr);
  std::vector<item_od_obj_t> objs = results[0].od_result->objs;
  ASSERT_EQ(objs.size(), 2u);
  // The test does not rely on the order in which the node lists its boxes; sorting by left edge
  // puts the left cell at index 0.
  std::sort(objs.begin(), objs.end(), [](const item_od_obj_t& a, const item_od_obj_t& b) {
    return a.rect.ul.x < b.rect.ul.x;
  });
  // Left cell: centre (0.25, 0.5), 0.25 x 0.25 of the picture; class 1.
  EXPECT_EQ(objs[0].label, 9);
  // The centre is 0.25 * 64 = 16 and half the width 8, so x runs from 8 to 24; vertically 16 and 4
  // give 12 to 20. The right cell is the same box with its centre at 48.
  EXPECT_EQ(objs[0].rect.ul.x, 8);
  EXPECT_EQ(objs[0].rect.ul.y, 12);
  EXPECT_EQ(objs[0].rect.lr.x, 24);
  EXPECT_EQ(objs[0].rect.lr.y, 20);
  EXPECT_EQ(objs[1].label, 7);
  EXPECT_EQ(objs[1].rect.ul.x, 40);
  EXPECT_EQ(objs[1].rect.lr.x, 56);
  for (const item_od_obj_t& obj : objs) EXPECT_GT(obj.confidence, 0.99f);

  SensityControlRecord sensity{};
  // A value of 50 asks for a threshold of 1 - 50 / 100 = 0.5 in both classes.
  sensity.value = 50;
  ASSERT_EQ(alg_->Control(7, &sensity), 0);
  QVOP::NNX::YoloNodeParams node;
  std::memset(&node, 0, sizeof(node));
  // The parameters are read from the node directly and not through the detector, so the values are
  // those the node holds.
  ASSERT_EQ(model_->NodeControl("result", QVOP::NNX::NNX_NODE_YOLO_GET_PARAMS, &node), 0);
  ASSERT_EQ(node.classes, 2u);
  ASSERT_NE(node.thresh, nullptr);
  EXPECT_EQ(node.thresh[0], 0.5f);
  EXPECT_EQ(node.thresh[1], 0.5f);
}

}  // namespace alg_yolo_world_model_test
