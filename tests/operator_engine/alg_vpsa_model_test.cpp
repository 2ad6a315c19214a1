// Visual-prompt segmentation on the one-container runner: the picture goes
// through the container's pre-processing node once per category, the
// database's prompt features into the inference node's float input
// "visual_prompt", and the scripted "maskout" and "score" become the class
// mask.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_vpsa.h"
#include "engine/shared_resource.h"
#include "model_runner_fixture.h"
#include "prompt_model_runner.h"
#include "qv_test/guarded_picture.h"
#include "qv_test/qbic_host.h"
#include "rapidjson/document.h"
#include "vpsa_fixture.h"

namespace alg_vpsa_model_test {

// The handle, the configuration, the databases and the picture all carry this camera id. The
// algorithm keeps its tables per camera, so a picture with another id would not find what the
// controls stored.
constexpr int32_t kCamera = 2;

// Two categories: a 64 x 32 picture and prompts {2, 2, 2, 1} into "net",
// whose outputs are the constant logits {2, 1, 4, 4} (category 1 positive
// on the left half, category 2 on the lower half) and scores {0.9, 0.3}.
void WriteSegmenter(const qv_test::TempDir& dir) {
  platform_sim::ModelBuilder b;
  platform_sim::TensorSpec picture = platform_sim::U8Nhwc("in0", 2, 32, 64, 3);
  picture.picture = true;
  picture.scale = 1.0f;
  b.AddInput(picture);
  b.AddInput(platform_sim::F32Nchw("in1", 2, 2, 2, 1));
  const int masks = b.AddOutput(platform_sim::F32Nchw("out0", 2, 1, 4, 4));
  const int scores = b.AddOutput(platform_sim::F32Nchw("out1", 2, 1, 1, 1));
  // Both 4 x 4 planes lie in one vector, 2 * 16 = 32 values. They start negative, so only the
  // cells raised to 3 below count as positive.
  std::vector<float> logits(32, -1.0f);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      if (x < 2) logits[static_cast<size_t>(y * 4 + x)] = 3.0f;
      // The second plane begins at 16, so y = 2, x = 0 is index 16 + 8 + 0 = 24. The lower left
      // quarter is positive in both planes, which leaves the scores to decide there.
      if (y >= 2) logits[static_cast<size_t>(16 + y * 4 + x)] = 3.0f;
    }
  }
  b.ConstF32(masks, logits);
  b.ConstF32(scores, {0.9f, 0.3f});
  qv_test::NnxInferenceNode node;
  node.name = "net";
  node.batch = 2;
  node.bottoms = {"data", "visual_prompt"};
  // These pairs tie the node names that the algorithm asks for to the tensor names of the built
  // model. GetInput("visual_prompt") in the test depends on the second pair.
  node.map_input = {"data:in0", "visual_prompt:in1"};
  node.tops = {"maskout", "score"};
  node.map_output = {"maskout:out0", "score:out1"};
  qv_test::NnxContainerWriter writer =
      qv_test::NnxModelContainer(b.Build(), node, "model", qv_test::NnxDefaultVersion(), {},
                                 {model_test::PreprocJson(64, 32)});
  writer.EncipherWith(model_test::ModelKeyBytes());
  writer.WriteFile(dir, "m.nnx");
}

class AlgVpsaModelTest : public model_test::ModelRunnerTest {
 protected:
  // The container has to be on disk before Load opens it, and the model is loaded before the
  // algorithm receives it. The picture has the 64 x 32 size of the model's picture input.
  void SetUp() override {
    ModelRunnerTest::SetUp();
    WriteSegmenter(dir_);
    const qvop_nnx_platform_config_t platform = model_test::PlatformConfig(2);
    ASSERT_EQ(model_->Load({dir_.path() + "/m.nnx"}, &platform), 0);
    resource_ = std::make_shared<SharedResource>(nullptr);
    alg_ = std::make_unique<AlgVPSA>();
    alg_->SetSharedResource(resource_);
    alg_->SetModel(model_);
    picture_ = std::make_unique<qv_test::GuardedPicture>(QVIVS_COLORSPACE_NV12, 64, 32, 64, 64,
                                                         /*device=*/true);
    ASSERT_TRUE(picture_->ok());
  }
  // The algorithm was handed the model and the resource, so it is released before them, and the
  // base fixture is torn down last.
  void TearDown() override {
    alg_.reset();
    model_.reset();
    resource_.reset();
    picture_.reset();
    ModelRunnerTest::TearDown();
  }

  std::shared_ptr<ModelSINGLE> model_ = std::make_shared<ModelSINGLE>();
  std::shared_ptr<SharedResource> resource_;
  std::unique_ptr<AlgVPSA> alg_;
  std::unique_ptr<qv_test::GuardedPicture> picture_;
  qv_test::QbicHost host_;
};

TEST_F(AlgVpsaModelTest, TheDatabasesCategoriesGiveTheClassMask) {
  rapidjson::Document params;
  params.Parse(R"({"feature_size":8,"max_obj_num_indb":4,"enable_built_in_feat":0,)"
               R"("max_class_num":2,"blob_height":4,"blob_width":4})");
  ASSERT_EQ(alg_->ReadParams(params), 0);
  // A feature size of 8 bytes is two floats. The host's buffers hold 8 + 40 = 48 bytes, because a
  // stored feature takes more room than its values.
  host_.SetBufferBytes(48);
  host_.SetReply(4, vpsa_test::Examples({vpsa_test::Example(1, 7, {1, 2})}));
  // Database 5 answers with a positive example (type 1) and a negative one (type 2) of subtype 9,
  // so both slots of its category get filled.
  host_.SetReply(
      5, vpsa_test::Examples({vpsa_test::Example(1, 9, {3, 4}), vpsa_test::Example(2, 9, {5, 6})}));
  prompt_test::QbicHandlePayload handle(host_.Interface(), kCamera);
  ASSERT_EQ(alg_->Control(1013, handle.bytes), 0);
  vpsa_test::CfgPayload cfg(kCamera, {118}, {0}, {4, 5});
  // The configuration goes before the databases' payload. Both name ids 4 and 5, and the
  // similarities arrive only with the second.
  ASSERT_EQ(alg_->Control(1014, &cfg.info), 0);
  vpsa_test::DbPayload dbs(kCamera, {4, 5}, {0.8f, 0.6f});
  ASSERT_EQ(alg_->Control(1012, &dbs.info), 0);

  item_in_t item;
  item.image = picture_->record();
  item.image.image_info.camera_id = kCamera;
  // The corners are inclusive: 0 to 63 and 0 to 31 cover the whole 64 x 32 picture.
  item.rect = {{0, 0}, {63, 31}};
  std::vector<item_in_t> items = {item};
  std::vector<item_alg_t> results(1);
  ASSERT_EQ(alg_->Forward(items, results), 0);

  // The prompts reached the model's input.
  qvop_matrix_t prompts = model_->GetInput("visual_prompt");
  ASSERT_NE(prompts, nullptr);
  ASSERT_EQ(QVOP_Matrix_Read(prompts), 0);
  const float* values = static_cast<const float*>(QVOP_Matrix_Ptr2(prompts, nullptr));
  EXPECT_EQ(std::vector<float>(values, values + 2), (std::vector<float>{1, 2}));
  // Each category owns 2 slots of 2 values, so category 2 starts at index 4: its positive {3, 4},
  // then its negative {5, 6}. Values 2 and 3 belong to category 1's unused slot and are not
  // checked.
  EXPECT_EQ(std::vector<float>(values + 4, values + 8), (std::vector<float>{3, 4, 5, 6}));

  // Left half category 1 (0.9 beats 0.3 where both are positive), the
  // rest of the lower half category 2.
  ASSERT_NE(results[0].os_result, nullptr);
  const item_os_out_t& out = *results[0].os_result;
  ASSERT_EQ(out.width, 4);
  ASSERT_EQ(out.height, 4);
  const std::vector<uint8_t> mask(out.data.get(), out.data.get() + 16);
  EXPECT_EQ(mask, (std::vector<uint8_t>{1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 1, 1, 2, 2}));
  // Class 0 is the background with subtype 0. Classes 1 and 2 lead back to subtypes 7 and 9 in the
  // order in which the databases were gathered.
  EXPECT_EQ(out.sem_obj_subtypes, (std::map<int32_t, int32_t>{{0, 0}, {1, 7}, {2, 9}}));
}

}  // namespace alg_vpsa_model_test
