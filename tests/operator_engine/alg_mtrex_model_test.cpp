// The prompt-driven algorithms on the one-container runner: the picture
// goes through the container's pre-processing node, the prompt inputs into
// the inference node's float inputs, and the node's scripted outputs come
// back as the detections or feature maps of the algorithm.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_mtrex_decoder.h"
#include "algorithms/alg_mtrex_prompt_encoder.h"
#include "algorithms/alg_vpfe.h"
#include "dataloaders/dataloader_visual_prompt.h"
#include "model_runner_fixture.h"
#include "prompt_model_runner.h"
#include "qv_test/guarded_picture.h"
#include "qv_test/qbic_host.h"
#include "rapidjson/document.h"

namespace alg_mtrex_model_test {

constexpr int32_t kCamera = 2;

// A float input or a scripted float output of the inference node "net".
struct Blob {
  // The algorithm side finds the matrix under this name; WriteModel ties the name to a port of the
  // model.
  std::string name;
  // Four sizes are required, since WriteModel reads entries 0 to 3 without checking the length.
  std::vector<uint32_t> nchw;
  std::vector<float> values;  // outputs only
};

// A container over a 64 x 32 picture ("data") and `inputs`, answering the
// constant `outputs`.
void WriteModel(const qv_test::TempDir& dir, const std::vector<Blob>& inputs,
                const std::vector<Blob>& outputs) {
  platform_sim::ModelBuilder b;
  platform_sim::TensorSpec picture = platform_sim::U8Nhwc("in0", 1, 32, 64, 3);
  picture.picture = true;
  picture.scale = 1.0f;
  b.AddInput(picture);
  qv_test::NnxInferenceNode node;
  node.name = "net";
  // Port in0 belongs to the picture, so inputs[i] is tied to in(i+1). With two inputs the mapping
  // reads data:in0, then the first name with in1 and the second with in2.
  node.bottoms = {"data"};
  node.map_input = {"data:in0"};
  // Both lists start empty because the output loop appends one entry for each output.
  node.tops = {};
  node.map_output = {};
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string port = "in" + std::to_string(i + 1);
    const Blob& blob = inputs[i];
    b.AddInput(platform_sim::F32Nchw(port, blob.nchw[0], blob.nchw[1], blob.nchw[2], blob.nchw[3]));
    node.bottoms.push_back(blob.name);
    node.map_input.push_back(blob.name + ":" + port);
  }
  for (size_t o = 0; o < outputs.size(); ++o) {
    const std::string port = "out" + std::to_string(o);
    const Blob& blob = outputs[o];
    const int id = b.AddOutput(
        platform_sim::F32Nchw(port, blob.nchw[0], blob.nchw[1], blob.nchw[2], blob.nchw[3]));
    // The output is constant whatever is fed in, so a test can check the fed values only by
    // reading the input matrices back with InputValues.
    b.ConstF32(id, blob.values);
    node.tops.push_back(blob.name);
    node.map_output.push_back(blob.name + ":" + port);
  }
  const std::vector<uint8_t> model = b.Build();
  const std::string config =
      R"([{"name":"cfg","type":"ToolConfig","param":{"alg_name":"model","alg_version":"1"}},)" +
      model_test::PreprocJson(64, 32) + "," + node.Json() + "]";
  qv_test::NnxContainerWriter writer;
  writer.Version(qv_test::NnxDefaultVersion())
      .Config(config)
      .Cnn(node.name, std::string(model.begin(), model.end()));
  writer.EncipherWith(model_test::ModelKeyBytes());
  writer.WriteFile(dir, "m.nnx");
}

// Holds one runner and one device picture per test. A test calls Load with its blobs, hands model_
// to a local algorithm, runs Forward on Item() and then checks both the results and the input
// matrices, which are still reachable through model_.
class AlgMtrexModelTest : public model_test::ModelRunnerTest {
 protected:
  void SetUp() override {
    ModelRunnerTest::SetUp();
    picture_ = std::make_unique<qv_test::GuardedPicture>(QVIVS_COLORSPACE_NV12, 64, 32, 64, 64,
                                                         /*device=*/true);
    ASSERT_TRUE(picture_->ok());
  }
  void TearDown() override {
    // The test's local algorithm is already destroyed here, so model and picture are both released
    // before the base fixture tears down.
    model_.reset();
    picture_.reset();
    ModelRunnerTest::TearDown();
  }
  void Load(const std::vector<Blob>& inputs, const std::vector<Blob>& outputs) {
    WriteModel(dir_, inputs, outputs);
    const qvop_nnx_platform_config_t platform = model_test::PlatformConfig(1);
    ASSERT_EQ(model_->Load({dir_.path() + "/m.nnx"}, &platform), 0);
  }
  item_in_t Item() const {
    item_in_t item;
    item.image = picture_->record();
    item.image.image_info.camera_id = kCamera;
    // Corners are inclusive: 63 and 31 are the last column and row of the 64 x 32 picture.
    item.rect = {{0, 0}, {63, 31}};
    return item;
  }
  // Reads back the first `count` floats that Forward left in the named input. The caller must not
  // ask for more than the blob declared in Load holds.
  std::vector<float> InputValues(const std::string& name, size_t count) {
    qvop_matrix_t input = model_->GetInput(name);
    EXPECT_NE(input, nullptr);
    // ASSERT macros need a void function, so a missing input is recorded by the EXPECT above and
    // an empty vector is returned instead of using the null matrix.
    if (input == nullptr) return {};
    EXPECT_EQ(QVOP_Matrix_Read(input), 0);
    const float* values = static_cast<const float*>(QVOP_Matrix_Ptr2(input, nullptr));
    return std::vector<float>(values, values + count);
  }

  std::shared_ptr<ModelSINGLE> model_ = std::make_shared<ModelSINGLE>();
  std::unique_ptr<qv_test::GuardedPicture> picture_;
};

// Follows a prompt from the database to the labelled detection. The host's features fill the
// embedding rows, and det_labels then index those same rows: the best candidate has index 1, the
// second feature, whose label is 9.
TEST_F(AlgMtrexModelTest, TheDecoderLabelsItsCandidatesFromTheDatabase) {
  // Three candidates: 0.9 and 0.8 overlap by 0.5, 0.25 stays below 0.3.
  Load({{"prompt_embeddings", {1, 4, 2, 1}, {}}, {"logits_attn_mask", {1, 4, 1, 1}, {}}},
       {{"boxes", {1, 3, 4, 1}, {0, 0, 9, 9, 0, 0, 9, 4, 20, 2, 30, 12}},
        {"det_labels", {1, 3, 1, 1}, {1, 0, 0}},
        {"cls_logits", {1, 3, 1, 1}, {0.9f, 0.8f, 0.25f}}});
  AlgMTREXDECODER alg;
  alg.SetModel(model_);
  // The inference size equals the picture size, so boxes come back with the coordinates the model
  // gave. Four database rows match the four rows of prompt_embeddings and of the mask.
  rapidjson::Document params;
  params.Parse(R"({"feature_size":8,"max_obj_num_indb":4,"enable_built_in_feat":0,)"
               R"("inference_w":64,"inference_h":32})");
  ASSERT_EQ(alg.ReadParams(params), 0);
  qv_test::QbicHost host;
  host.SetBufferBytes(48);
  qv_test::QbicReply reply;
  reply.features = {qv_test::QbicFeature(), qv_test::QbicFeature()};
  reply.features[0].label = 7;
  reply.features[0].values = {1, 2};
  reply.features[1].label = 9;
  reply.features[1].values = {3, 4};
  // The reply is stored under database 4, the one made active for kCamera below. Item() carries
  // the same camera id, so the three settings have to agree for the features to be found.
  host.SetReply(4, reply);
  prompt_test::QbicHandlePayload handle(host.Interface(), kCamera);
  ASSERT_EQ(alg.Control(2005, handle.bytes), 0);
  prompt_test::ActiveDbPayload dbs(kCamera, {4});
  ASSERT_EQ(alg.Control(2006, &dbs.info), 0);

  std::vector<item_in_t> items = {Item()};
  std::vector<item_alg_t> results(1);
  ASSERT_EQ(alg.Forward(items, results), 0);
  // Two features of two floats fill the first two rows; the unused rows are zero and their mask
  // entries are 0.
  EXPECT_EQ(InputValues("prompt_embeddings", 8), (std::vector<float>{1, 2, 3, 4, 0, 0, 0, 0}));
  EXPECT_EQ(InputValues("logits_attn_mask", 4), (std::vector<float>{1, 1, 0, 0}));
  ASSERT_NE(results[0].od_result, nullptr);
  const std::vector<item_od_obj_t>& objs = results[0].od_result->objs;
  // With inclusive corners the second box covers 10 x 5 = 50 of the first one's 10 x 10 = 100, an
  // overlap of 0.5, and is dropped in favour of the higher score. The third falls to the score
  // limit.
  ASSERT_EQ(objs.size(), 1u);
  EXPECT_EQ(objs[0].label, 9);
  EXPECT_EQ(objs[0].confidence, 0.9f);
  EXPECT_EQ(objs[0].rect.lr.x, 9);
  EXPECT_EQ(objs[0].rect.lr.y, 9);
}

// The 64 x 32 picture goes into a 32 x 16 input, so the scale is 2 and the box (10, 4)-(30, 20) is
// sent as (5, 2)-(15, 10).
TEST_F(AlgMtrexModelTest, TheEncoderSendsScaledBoxesAndHandsBackTheFeatureMaps) {
  Load({{"prompt_bboxes", {1, 128, 4, 1}, {}}}, {{"feat", {1, 2, 1, 2}, {1, 2, 3, 4}}});
  AlgMTREXPROMPTENCODER alg;
  alg.SetModel(model_);
  rapidjson::Document params;
  params.Parse(R"({"inference_w":32,"inference_h":16})");
  ASSERT_EQ(alg.ReadParams(params), 0);
  item_in_t item = Item();
  // The prompt box is taken from object.rect; item.rect stays the whole picture.
  item.object.rect = {{10, 4}, {30, 20}};
  std::vector<item_in_t> items = {item};
  std::vector<item_alg_t> results(1);
  ASSERT_EQ(alg.Forward(items, results), 0);
  EXPECT_EQ(alg.Scale(), 2.0f);
  EXPECT_EQ(InputValues("prompt_bboxes", 4), (std::vector<float>{5, 2, 15, 10}));
  ASSERT_NE(results[0].oc_result, nullptr);
  ASSERT_EQ(results[0].oc_result->feats.size(), 1u);
  const item_feat_t& feat = results[0].oc_result->feats[0];
  // The 1 x 2 x 1 x 2 blob gives one entry of two channels and width two, hence four floats in the
  // map.
  EXPECT_EQ(feat.c, 2);
  EXPECT_EQ(feat.w, 2);
  EXPECT_EQ(std::vector<float>(feat.data.get(), feat.data.get() + 4),
            (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(AlgMtrexModelTest, TheExtractorFillsThePromptSlotsAndHandsBackTheFeatureMaps) {
  Load({{"prompt", {1, 3, 8, 8}, {}}, {"prompt_label", {1, 3, 1, 1}, {}}},
       {{"feat", {1, 1, 1, 3}, {5, 6, 7}}});
  AlgVPFE alg;
  alg.SetModel(model_);
  // One prompt: the picture square (16, 8)-(32, 24) of 64 x 32 becomes
  // (2, 2)-(4, 6) on the 8 x 8 grid.
  std::vector<qvpipe_point_s16_t> points = {{16, 8}, {32, 8}, {32, 24}, {16, 24}};
  // The prompt hangs on a chain of raw pointers: object to attribute, attribute to info, info to
  // outline, outline to points. All of these locals must stay alive and unmoved until Forward
  // returns.
  vp_prompt_outline_t outline = {};
  outline.points = points.data();
  outline.point_num = 4;
  vp_prompt_info_t info = {};
  info.outline = &outline;
  info.prompt_type = 1;
  qvpipe_attr_custom_t attribute = {};
  attribute.struct_type = QVPIPE_ATTR_TYPE_CUSTOM;
  attribute.label = QVPIPE_ATTR_LABEL_PROMPT_INFO;
  attribute.payload = &info;
  void* attributes[1] = {&attribute};
  qvpipe_od_object_t object = {};
  object.attr_array = attributes;
  object.attr_num = 1;
  auto data = std::make_shared<VisualPromptData>();
  data->obj_info.push_back(&object);
  item_in_t item = Item();
  item.custom_data = data;
  std::vector<item_in_t> items = {item};
  std::vector<item_alg_t> results(1);
  ASSERT_EQ(alg.Forward(items, results), 0);
  std::vector<float> plane(64, 0.0f);
  // The scaled square fills columns 2 to 4 and rows 3 to 6. Its top row, 2, stays zero, so the
  // first cell set is 3 * 8 + 2 = 26.
  for (int y = 3; y <= 6; ++y)
    for (int x = 2; x <= 4; ++x) plane[static_cast<size_t>(y * 8 + x)] = 1.0f;
  const std::vector<float> planes = InputValues("prompt", 3 * 64);
  EXPECT_EQ(std::vector<float>(planes.begin(), planes.begin() + 64), plane);
  // The model has three prompt slots but the item brings one prompt: the other two planes are zero
  // and their labels are -1.
  EXPECT_EQ(std::vector<float>(planes.begin() + 64, planes.end()), std::vector<float>(128, 0.0f));
  EXPECT_EQ(InputValues("prompt_label", 3), (std::vector<float>{1, -1, -1}));
  ASSERT_NE(results[0].oc_result, nullptr);
  ASSERT_EQ(results[0].oc_result->feats.size(), 1u);
  EXPECT_EQ(results[0].oc_result->feats[0].data.get()[2], 7.0f);
}

}  // namespace alg_mtrex_model_test
