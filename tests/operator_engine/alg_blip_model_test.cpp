// The visual question encoder and answer decoder on the one-container
// runner: the encoder's container hands its question ids back as the
// feature map, the decoder's hands the items' raw data back as token ids.
// Also the decoder created through the engine's C entry with a vocabulary
// that is missing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algorithms/alg_blip.h"
#include "model_runner_fixture.h"
#include "ox_od_engine_fixture.h"
#include "qv_test/guarded_picture.h"
#include "rapidjson/document.h"

namespace alg_blip_model_test {

using ox_test::LogLine;
using Lines = std::vector<LogLine>;

// Ids 0 to 9 are "w0" to "w9" except [PAD] 1, [CLS] 3, [SEP] 4, "what" 5
// and "color" 6; answer words stand at 2001 ("red"), 2003 ("car"), 2004
// ("play") and 2005 ("##ing").
std::string Vocabulary() {
  std::vector<std::string> lines(2100);
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = "w" + std::to_string(i);
  lines[1] = "[PAD]";
  lines[2] = "[UNK]";
  lines[3] = "[CLS]";
  lines[4] = "[SEP]";
  lines[5] = "what";
  lines[6] = "color";
  lines[2001] = "red";
  lines[2003] = "car";
  lines[2004] = "play";
  lines[2005] = "##ing";
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

rapidjson::Document Json(const char* text) {
  rapidjson::Document document;
  document.Parse(text);
  return document;
}

// Picture {2, 32, 64, 3}, question ids and mask {2, 1, 1, 8}; the output
// "feat" {2, 1, 1, 8} is the ids, cast unchanged.
void WriteEncoder(const qv_test::TempDir& dir) {
  platform_sim::ModelBuilder b;
  platform_sim::TensorSpec picture = platform_sim::U8Nhwc("in0", 2, 32, 64, 3);
  picture.picture = true;
  picture.scale = 1.0f;
  b.AddInput(picture);
  const int ids = b.AddInput(platform_sim::F32Nchw("in1", 2, 1, 1, 8));
  b.AddInput(platform_sim::F32Nchw("in2", 2, 1, 1, 8));
  const int feat = b.AddOutput(platform_sim::F32Nchw("out0", 2, 1, 1, 8));
  b.Cast(feat, ids, 1.0f, 0.0f);
  const std::vector<uint8_t> model = b.Build();
  qv_test::NnxInferenceNode node;
  node.name = "net";
  node.bottoms = {"data", "question_input_ids", "question_attention_mask"};
  node.map_input = {"data:in0", "question_input_ids:in1", "question_attention_mask:in2"};
  node.tops = {"feat"};
  node.map_output = {"feat:out0"};
  node.batch = 2;
  // "preproc" leads, so its picture is the model's first input.
  qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(
      model, node, "model", qv_test::NnxDefaultVersion(), {}, {model_test::PreprocJson(64, 32)});
  writer.EncipherWith(model_test::ModelKeyBytes());
  writer.WriteFile(dir, "enc.nnx");
}

// "input_hidden_state" {2, 1, 1, 3} cast unchanged to the output "ids".
void WriteDecoder(const qv_test::TempDir& dir) {
  platform_sim::ModelBuilder b;
  const int in = b.AddInput(platform_sim::F32Nchw("in0", 2, 1, 1, 3));
  const int out = b.AddOutput(platform_sim::F32Nchw("out0", 2, 1, 1, 3));
  b.Cast(out, in, 1.0f, 0.0f);
  qv_test::NnxInferenceNode node;
  node.name = "net";
  node.bottoms = {"input_hidden_state"};
  node.map_input = {"input_hidden_state:in0"};
  node.tops = {"ids"};
  node.map_output = {"ids:out0"};
  node.batch = 2;
  qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(b.Build(), node);
  writer.EncipherWith(model_test::ModelKeyBytes());
  writer.WriteFile(dir, "dec.nnx");
}

class AlgBlipModelTest : public model_test::ModelRunnerTest {
 protected:
  void SetUp() override {
    ModelRunnerTest::SetUp();
    dir_.Write("vocab.txt", Vocabulary());
    dir_.Write("questions.json", R"({"3": "What color"})");
  }
  void TearDown() override {
    encoder_.reset();
    decoder_.reset();
    model_.reset();
    ModelRunnerTest::TearDown();
  }

  std::shared_ptr<ModelSINGLE> model_ = std::make_shared<ModelSINGLE>();
  std::unique_ptr<AlgBLIPENCODER> encoder_ = std::make_unique<AlgBLIPENCODER>();
  std::unique_ptr<AlgBLIPDECODER> decoder_ = std::make_unique<AlgBLIPDECODER>();
};

TEST_F(AlgBlipModelTest, TheEncodersQuestionIdsComeBackAsTheFeatureMaps) {
  WriteEncoder(dir_);
  const qvop_nnx_platform_config_t platform = model_test::PlatformConfig(2);
  ASSERT_EQ(model_->Load({dir_.path() + "/enc.nnx"}, &platform), 0);
  encoder_->SetModel(model_);
  rapidjson::Document params =
      Json(R"({"max_token_nums": 8, "vocab_file": "vocab.txt", "question_map": "questions.json"})");
  ASSERT_EQ(encoder_->ReadParams(params), 0);

  qv_test::GuardedPicture picture(QVIVS_COLORSPACE_NV12, 64, 32, 64, 64, /*device=*/true);
  ASSERT_TRUE(picture.ok());
  std::vector<item_in_t> items(2);
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].image = picture.record();
    items[i].rect = {{0, 0}, {63, 31}};
    items[i].object.coarse_type = i == 0 ? 3 : 5;
    items[i].object.confidence = 0.5f + static_cast<float>(i) / 4;
    items[i].object.rect = {{1, 2}, {static_cast<int16_t>(30 + i), 20}};
  }
  std::vector<item_alg_t> results(2);
  ASSERT_EQ(encoder_->Forward(items, results), 0);

  const std::vector<float> row = {3, 5, 6, 4, 1, 1, 1, 1};
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(results[i].od_result, nullptr);
    ASSERT_EQ(results[i].od_result->feats.size(), 1u);
    const item_feat_t& feat = results[i].od_result->feats[0];
    // The runtime names the output's shape; its eight values are the row.
    EXPECT_EQ(feat.c * feat.h * feat.w, 8);
    EXPECT_EQ(std::vector<float>(feat.data.get(), feat.data.get() + 8), row);
    ASSERT_EQ(results[i].od_result->objs.size(), 1u);
    const item_od_obj_t& obj = results[i].od_result->objs[0];
    EXPECT_EQ(obj.label, items[i].object.coarse_type);
    EXPECT_EQ(obj.confidence, items[i].object.confidence);
    EXPECT_EQ(obj.rect.lr.x, items[i].object.rect.lr.x);
  }
}

TEST_F(AlgBlipModelTest, TheDecoderTurnsRawIdsIntoAnswers) {
  WriteDecoder(dir_);
  const qvop_nnx_platform_config_t platform = model_test::PlatformConfig(2);
  ASSERT_EQ(model_->Load({dir_.path() + "/dec.nnx"}, &platform), 0);
  decoder_->SetModel(model_);
  rapidjson::Document params = Json(R"({"max_token_nums": 5, "vocab_file": "vocab.txt"})");
  ASSERT_EQ(decoder_->ReadParams(params), 0);

  std::vector<item_in_t> items(2);
  items[0].raw_data = {2001.7f, 2003.2f, 0.0f};
  items[1].raw_data = {2004.0f, 2005.0f, 2001.0f};
  items[1].src_object = &items;
  std::vector<item_alg_t> results(2);
  ASSERT_EQ(decoder_->Forward(items, results), 0);
  ASSERT_NE(results[0].lm_result, nullptr);
  ASSERT_NE(results[1].lm_result, nullptr);
  EXPECT_EQ(results[0].lm_result->texts, std::vector<std::string>{"red car"});
  EXPECT_EQ(results[1].lm_result->texts, std::vector<std::string>{"playing red"});
  EXPECT_EQ(results[1].src_object, &items);
}

// A missing vocabulary used to throw out of ReadParams into the engine's
// C entry; now the decoder says why and the creation fails.
class BlipEngineTest : public ox_test::OxOdEngineTest {};

TEST_F(BlipEngineTest, AMissingVocabularyFailsTheCreationWithItsReason) {
  dir_.Write("op.json", R"({"param": {"model_type": "TESTOX", "dataloader_type": "TESTOX",
    "alg": {"type": "BLIPDECODER", "param": {"vocab_file": "none.txt"}},
    "mem_que": {"type": "OD", "obj_num": 4}}, "general": {"models": ["a.nnx"]}})");
  EXPECT_EQ(ops_.create(&handle_, &tag_), -2);
  EXPECT_EQ(handle_, nullptr);
  Lines errors;
  for (const LogLine& line : TakeLines()) {
    if (line.first == "Error") errors.push_back(line);
  }
  EXPECT_EQ(errors, (Lines{{"Error", "build tokenizer from " + dir_.path() +
                                         "/none.txt failed: Unable to open vocab file\n"},
                           {"Error", "read alg param failed!\n"}}));
}

}  // namespace alg_blip_model_test
