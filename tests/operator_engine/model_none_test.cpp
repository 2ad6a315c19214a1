/*
 * Exercises ModelNONE, a runner that computes nothing and hands out a parameter text. Load takes a
 * list of files, and GetParamText returns the first one's bytes deciphered, cut at a zero byte.
 * The tests write enciphered files to a temporary directory, load them and compare the text, while
 * TakeMessages shows what the load logged.
 */
#include "models/model_none.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "models/model_key.h"
#include "ox_test_fixture.h"
#include "qv_test/temp_dir.h"

namespace model_none_test {

// The file the runner deciphers into `text`: byte i XOR key character
// i mod 88.
std::string Enciphered(const std::string& text) {
  std::string bytes = text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // XOR with the same key character twice gives the byte back, so this loop deciphers as well as
    // it enciphers.
    bytes[i] = static_cast<char>(bytes[i] ^ ox_model::kModelKeyText[i % 88]);
  }
  return bytes;
}

class ModelNoneTest : public ox_test::OxLogTest {
 protected:
  qv_test::TempDir dir_;
};

TEST_F(ModelNoneTest, RunsNothingAndHasNoBlobs) {
  ModelNONE model;
  EXPECT_EQ(model.GetBatchSize(), 1);
  EXPECT_EQ(model.Load({"anything"}, nullptr), 0);
  EXPECT_EQ(model.Run(), 0);
  EXPECT_TRUE(model.GetInputNames().empty());
  EXPECT_TRUE(model.GetOutputNames().empty());
  const ModelOutput out = model.GetOutput("prob");
  EXPECT_EQ(out.matrix, nullptr);
  EXPECT_EQ(out.type, 65535);
  EXPECT_EQ(model.GetInput("data"), nullptr);
  EXPECT_EQ(model.SetInputImage("preproc", "img", {}), 0);
  EXPECT_EQ(model.SetInputRawdata("data", std::vector<std::vector<float>>{{1.0f}}), 0);
  EXPECT_EQ(model.SetInputRawdata("data", std::vector<std::pair<const int32_t*, int32_t>>{}), 0);
  EXPECT_EQ(model.SetInputRawdata(nullptr, "data", nullptr), 0);
  EXPECT_EQ(model.NodeControl("preproc", 0x103, nullptr), -1);
  EXPECT_TRUE(TakeMessages().empty());
  auto made = CreateOperatorInstance<ModelBASE>("ModelNONE", nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetBatchSize(), 1);
}

TEST_F(ModelNoneTest, ParamTextIsTheDecipheredFile) {
  // Longer than the key: the key repeats every 88 bytes.
  std::string text = R"({"mem_que":{"type":"OD","obj_num":4},"pad":")";
  // 44 bytes of opening, 150 of padding and 2 to close make 196, so the key is used twice in full
  // and for 20 bytes of a third pass.
  text += std::string(150, 'x') + "\"}";
  ASSERT_GT(text.size(), 176u);
  ModelNONE model;
  // The extra name "second" adds nothing to the text and logs no message.
  model.Load({dir_.Write("params.bin", Enciphered(text)), "second"}, nullptr);
  EXPECT_EQ(model.GetParamText(), text);
  EXPECT_TRUE(TakeMessages().empty());

  // A deciphered zero ends the text.
  ModelNONE cut;
  // The explicit length 5 keeps the zero inside the string; built from the literal alone it would
  // stop at "ab" and the file would hold no zero.
  cut.Load({dir_.Write("cut.bin", Enciphered(std::string("ab\0cd", 5)))}, nullptr);
  EXPECT_EQ(cut.GetParamText(), "ab");
}

TEST_F(ModelNoneTest, UnreadableFilesGiveNoText) {
  struct Case {
    std::vector<std::string> files;
    std::string message;
  };
  const std::string empty = dir_.Write("empty.bin", "");
  const std::string missing = dir_.path() + "/missing.bin";
  const std::vector<Case> cases = {
      {{}, "model path not found!\n"},
      {{missing}, "file " + missing + " is not found!\n"},
      {{empty}, "get file length error 0!\n"},
      // A directory opens but has no length to read.
      {{dir_.path()}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ModelNONE model;
    model.Load(c.files, nullptr);
    EXPECT_EQ(model.GetParamText(), "");
    const std::vector<std::string> messages = TakeMessages();
    if (c.message.empty()) {
      // The wording is left open for the directory; the number of messages is what counts.
      EXPECT_EQ(messages.size(), 1u);
    } else {
      EXPECT_EQ(messages, std::vector<std::string>{c.message});
    }
  }
}

}  // namespace model_none_test
