// Key-information extraction on the one-container runner: the one-hot rows
// and the boxes go into the inference node's two float inputs, and the
// node's scripted emissions decode into the item's spans.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_kie.h"
#include "model_runner_fixture.h"
#include "rapidjson/document.h"

namespace alg_kie_model_test {

constexpr int kRows = 16;
constexpr int kVocabulary = 5573;

// Inputs "tok" {1, 1, 16, 5573} and "box" {1, 1, 16, 4}; the emissions
// {1, 16, 3, 1} favour O, B-1, O, B-1, I-1 on the first five positions.
void WriteTagger(const qv_test::TempDir& dir) {
  platform_sim::ModelBuilder b;
  b.SetVariableBufferSize(1 << 20);
  b.AddInput(platform_sim::F32Nchw("in0", 1, 1, kRows, kVocabulary));
  b.AddInput(platform_sim::F32Nchw("in1", 1, 1, kRows, 4));
  const int out = b.AddOutput(platform_sim::F32Nchw("out0", 1, kRows, 3, 1));
  std::vector<float> emissions(kRows * 3, 0.0f);
  const int best[5] = {0, 1, 0, 1, 2};
  for (int p = 0; p < 5; ++p) emissions[static_cast<size_t>(p * 3 + best[p])] = 5.0f;
  b.ConstF32(out, emissions);
  qv_test::NnxInferenceNode node;
  node.name = "net";
  node.bottoms = {"tok", "box"};
  node.map_input = {"tok:in0", "box:in1"};
  node.tops = {"emis"};
  node.map_output = {"emis:out0"};
  qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(b.Build(), node);
  writer.EncipherWith(model_test::ModelKeyBytes());
  writer.WriteFile(dir, "m.nnx");
}

class AlgKieModelTest : public model_test::ModelRunnerTest {
 protected:
  void TearDown() override {
    alg_.reset();
    model_.reset();
    ModelRunnerTest::TearDown();
  }

  std::shared_ptr<ModelSINGLE> model_ = std::make_shared<ModelSINGLE>();
  std::unique_ptr<AlgKIE> alg_ = std::make_unique<AlgKIE>();
};

TEST_F(AlgKieModelTest, TheItemsTextDecodesIntoItsSpansAndPoints) {
  WriteTagger(dir_);
  const qvop_nnx_platform_config_t platform = model_test::PlatformConfig(1);
  ASSERT_EQ(model_->Load({dir_.path() + "/m.nnx"}, &platform), 0);
  alg_->SetModel(model_);
  rapidjson::Document params;
  params.Parse(R"({"transitions_net":[0,0,0,0,0,0,0,0,0],"start_transitions":[0,0,0],)"
               R"("end_transitions":[0,0,0],"bio_dict":["O","B-7","I-7"],"sep_code":47})");
  ASSERT_EQ(alg_->ReadParams(params), 0);

  item_in_t item;
  item.text = L"ab/cd";
  // Character p's box: x from 0.1 p to 0.1 p + 0.05, y from 0.2 to 0.6.
  for (int p = 0; p < 5; ++p) {
    const float x = 0.1f * static_cast<float>(p);
    item.polygon.push_back({x, 0.2f});
    item.polygon.push_back({x + 0.05f, 0.2f});
    item.polygon.push_back({x + 0.05f, 0.6f});
    item.polygon.push_back({x, 0.6f});
  }
  item.image.image_info.width = 200;
  item.image.image_info.height = 100;
  std::vector<item_in_t> items = {item};
  std::vector<item_alg_t> results(1);
  ASSERT_EQ(alg_->Forward(items, results), 0);

  // The separator's row has its one at the separator id; the box rows
  // hold the first and third corners.
  qvop_matrix_t tok = model_->GetInput("tok");
  qvop_matrix_t box = model_->GetInput("box");
  ASSERT_NE(tok, nullptr);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(QVOP_Matrix_Read(tok), 0);
  ASSERT_EQ(QVOP_Matrix_Read(box), 0);
  const float* rows = static_cast<const float*>(QVOP_Matrix_Ptr2(tok, nullptr));
  EXPECT_EQ(rows[2 * kVocabulary + 5572], 1.0f);
  EXPECT_EQ(rows[5 * kVocabulary + 5571], 1.0f);
  const float* corners = static_cast<const float*>(QVOP_Matrix_Ptr2(box, nullptr));
  EXPECT_EQ(std::vector<float>(corners + 4, corners + 8),
            (std::vector<float>{0.1f, 0.2f, 0.1f + 0.05f, 0.6f}));

  ASSERT_NE(results[0].tu_result, nullptr);
  const item_tu_out_t& out = *results[0].tu_result;
  EXPECT_EQ(std::u32string(out.text, out.text + out.text_count), U"abcd");
  ASSERT_EQ(out.entities.size(), 2u);
  EXPECT_EQ(out.entities[0].type, 7);
  EXPECT_EQ(out.entities[0].first, 1);
  EXPECT_EQ(out.entities[0].last, 1);
  EXPECT_EQ(out.entities[1].type, 7);
  EXPECT_EQ(out.entities[1].first, 2);
  EXPECT_EQ(out.entities[1].last, 3);
  // Span {3, 4} before the separator went: character 3's box, 60..70 x
  // 20..60 pixels.
  EXPECT_EQ(out.entities[1].quad[0], 60 | (20 << 16));
  EXPECT_EQ(out.entities[1].quad[2], 70 | (60 << 16));
}

}  // namespace alg_kie_model_test
