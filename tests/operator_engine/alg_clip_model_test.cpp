// The zero-shot classifier on the one-container runner: two object
// pictures, whose features and multi-label values the container's
// inference node gives as constants, classify against feature files the
// test writes next to the model.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_clip.h"
#include "model_runner_fixture.h"
#include "qv_test/guarded_picture.h"
#include "rapidjson/document.h"

namespace alg_clip_model_test {

// Picture input {2, 32, 64, 3}; outputs: features {2, 8, 1, 1} (entry 0
// along axis 0, entry 1 along axis 1) and multi-label values {2, 3, 1, 1}.
void WriteClassifier(const qv_test::TempDir& dir) {
  // Entry 0 and entry 1 of the batch get different constants for both outputs, so a result
  // assembled from the wrong row shows up in the classes.
  platform_sim::ModelBuilder b;
  platform_sim::TensorSpec picture = platform_sim::U8Nhwc("in0", 2, 32, 64, 3);
  picture.picture = true;
  picture.scale = 1.0f;
  b.AddInput(picture);
  const int feat = b.AddOutput(platform_sim::F32Nchw("out0", 2, 8, 1, 1));
  std::vector<float> features(16, 0.0f);
  // Neither row has unit length, and the parameters below leave normalising to the classifier: (2,
  // 0, ...) becomes (1, 0, ...), so its dot products with the two unit rows are 1 and 0 and the
  // softmax lands almost wholly on the first prompt.
  features[0] = 2.0f;
  features[8 + 1] = 3.0f;
  b.ConstF32(feat, features);
  const int labels = b.AddOutput(platform_sim::F32Nchw("out1", 2, 3, 1, 1));
  // Each row holds one value above the 0.5 that the test sets as q2l_threshold, 0.9 in column 0
  // and 0.6 in column 2, so one multi-label class per entry comes out.
  b.ConstF32(labels, {0.9f, 0.2f, 0.1f, 0.1f, 0.2f, 0.6f});
  const std::vector<uint8_t> model = b.Build();
  qv_test::NnxInferenceNode node;
  node.name = "net";
  node.bottoms = {"data"};
  node.map_input = {"data:in0"};
  node.tops = {"feat", "labels"};
  node.map_output = {"feat:out0", "labels:out1"};
  node.batch = 2;
  qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(
      model, node, "model", qv_test::NnxDefaultVersion(), {model_test::PreprocJson(64, 32)});
  writer.EncipherWith(model_test::ModelKeyBytes());
  writer.WriteFile(dir, "m.nnx");
}

// Rows of 8 floats, row r along axis r.
std::string UnitRows(int rows) {
  // Row r sets index r * 9, which stays inside the table for at most 8 rows; a ninth row would
  // write at 72, one past the end.
  std::vector<float> values(static_cast<size_t>(rows) * 8, 0.0f);
  for (int r = 0; r < rows; ++r) values[static_cast<size_t>(r * 8 + r)] = 1.0f;
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(&bytes[0], values.data(), bytes.size());
  return bytes;
}

class AlgClipModelTest : public model_test::ModelRunnerTest {
 protected:
  // The classifier is released before the runner it was given, and both before the base fixture
  // takes down its own state.
  void TearDown() override {
    alg_.reset();
    model_.reset();
    ModelRunnerTest::TearDown();
  }

  std::shared_ptr<ModelSINGLE> model_ = std::make_shared<ModelSINGLE>();
  std::unique_ptr<AlgCLIP> alg_ = std::make_unique<AlgCLIP>();
};

TEST_F(AlgClipModelTest, BothEntriesGetTheirClasses) {
  WriteClassifier(dir_);
  // Two rows of 8 floats match two prompt names times feat_length 8; the files lie beside m.nnx
  // because the paths in the parameters are resolved against the model's directory.
  dir_.Write("zs.bin", UnitRows(2));
  dir_.Write("w.bin", UnitRows(2));
  const qvop_nnx_platform_config_t platform = model_test::PlatformConfig(2);
  ASSERT_EQ(model_->Load({dir_.path() + "/m.nnx"}, &platform), 0);
  alg_->SetModel(model_);
  rapidjson::Document params;
  params.Parse(R"({"zero_shot_txt_feat_path": "zs.bin", "zero_shot_weather_txt_feat_path": "w.bin",
      "feat_length": 8, "s1_threshold": 0.5, "q2l_threshold": 0.5, "g_feat_normalize_in_net": 0,
      "top_k": 5, "zero_shot_promot_names": ["a cat", "a dog"], "zero_shot_enum_names": ["cat", "dog"],
      "zero_shot_weather_promot_names": ["sunny", "rainy"],
      "zero_shot_weather_enum_names": ["sun", "rain"],
      "fintinue_mmy_promot_names": ["m owl", "m fox", "m bee"],
      "fintinue_mmy_enum_names": ["owl", "fox", "bee"],
      "names_enums_threshold_map": {"cat": [1, 0.5], "dog": [2, 0.5], "owl": [3, 0.5],
          "fox": [4, 0.5], "bee": [5, 0.5], "sun": [6, 0.5], "rain": [7, 0.5]},
      "inference_stage_method_list": [[0, 3, 11]]})");
  ASSERT_EQ(alg_->ReadParams(params), 0);

  qv_test::GuardedPicture picture(QVIVS_COLORSPACE_NV12, 64, 32, 64, 64, /*device=*/true);
  ASSERT_TRUE(picture.ok());
  std::vector<item_in_t> items(2);
  for (item_in_t& item : items) {
    item.image = picture.record();
    item.rect = {{0, 0}, {63, 31}};
  }
  // Only this rectangle differs between the entries, so finding its 40 in the second result shows
  // that regions are not mixed up.
  items[1].rect = {{1, 2}, {40, 30}};
  std::vector<item_alg_t> results(2);
  ASSERT_EQ(alg_->Forward(items, results), 0);

  // Entry 0: cat (zero-shot), owl (0.9 multi-label), then weather sun.
  ASSERT_NE(results[0].oc_result, nullptr);
  const std::vector<item_oc_cls_t>& first = results[0].oc_result->cls;
  // Dog is missing because its probability, about e^-100, is under s1_threshold 0.5, and fox and
  // bee because 0.2 and 0.1 are under q2l_threshold.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].sub_type, 1);
  EXPECT_GT(first[0].confidence, 0.99f);
  EXPECT_EQ(first[1].sub_type, 3);
  EXPECT_FLOAT_EQ(first[1].confidence, 0.9f);
  EXPECT_EQ(first[2].sub_type, 6);
  // Entry 1: dog, bee (0.6), weather rain; its own region.
  const std::vector<item_oc_cls_t>& second = results[1].oc_result->cls;
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].sub_type, 2);
  EXPECT_EQ(second[1].sub_type, 5);
  EXPECT_FLOAT_EQ(second[1].confidence, 0.6f);
  EXPECT_EQ(second[2].sub_type, 7);
  EXPECT_EQ(results[1].oc_result->rect.lr.x, 40);
}

}  // namespace alg_clip_model_test
