// Seeded random requests and answers through the language-model steps:
// invalid UTF-8, deep nesting and huge lines never crash a step, and every
// result text is JSON that reads back.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "business_steps/biz_llm_entity.h"
#include "business_steps/biz_llm_json.h"
#include "business_steps/biz_llm_translate.h"
#include "ox_test_fixture.h"

namespace biz_llm_robustness_test {

// One random text of a few kinds: bytes, deep nesting, a huge line, or
// answer-like lines with colons and commas.
std::string RandomLlmText(std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string text;
  switch (random() % 5) {
    case 0: {
      const size_t size = random() % 64;
      for (size_t i = 0; i < size; ++i) text.push_back(static_cast<char>(byte(random)));
      break;
    }
    case 1: {
      const size_t depth = 1 + random() % (random() % 2 ? 600 : 100000);
      const char* open = random() % 2 ? "[" : "{\"k\":";
      for (size_t i = 0; i < depth; ++i) text += open;
      if (random() % 2) text += std::string(depth, random() % 2 ? ']' : '}');
      break;
    }
    case 2:
      text.assign(20000 + random() % 40000, static_cast<char>("a,:\"\\{["[random() % 7]));
      break;
    case 3: {
      const char pieces[] = {':',    ',',    '\n',   '\r', '"',  '\\',
                             '\xE7', '\x9A', '\x84', 'a',  '\0', '{'};
      const size_t size = random() % 200;
      for (size_t i = 0; i < size; ++i) text.push_back(pieces[random() % sizeof(pieces)]);
      break;
    }
    default:
      text =
          "{\"endpoint\":\"e\",\"json\":{\"query\":\"\xFF\xFE\",\"lan_src\":\"\xC3\",\"lan_dst\":"
          "[" +
          std::string(random() % 600, '[') + "]}}";
      break;
  }
  return text;
}

item_alg_t RandomLlmAnswer(const std::string& text) {
  item_alg_t entry;
  entry.lm_result = std::make_shared<item_lm_out_t>();
  entry.lm_result->texts = {text};
  return entry;
}

using BizLlmRobustnessTest = ox_test::OxLogTest;

TEST_F(BizLlmRobustnessTest, RandomRequestsAndAnswers) {
  SetLevel(ALG_LOG_SILENT);
  std::mt19937 random(20261215);
  BizLLMENTIREOBJ extract;
  BizLLMENTIREWENSOUTU sentences;
  BizLLMTRANSLATE translate;
  for (int round = 0; round < 40; ++round) {
    const std::string text = RandomLlmText(random);
    SCOPED_TRACE(round);
    std::vector<item_in_t> items(1);
    items[0].note = text;
    const int32_t extracted = extract.PreProcess(items);
    EXPECT_TRUE(extracted == 0 || extracted == -1);
    items[0].custom_data = std::make_shared<std::string>(text);
    const int32_t translated = translate.PreProcess(items);
    EXPECT_TRUE(translated == 0 || translated == -1);

    // The extraction always gives an object that the sentence step reads.
    std::vector<item_alg_t> results = {RandomLlmAnswer(text)};
    ASSERT_EQ(extract.PostProcess(results), 0);
    rapidjson::Document document;
    ASSERT_TRUE(BizLlmParseJson(&document, results[0].lm_result->texts[0]));
    EXPECT_TRUE(document.IsObject());
    testing::internal::CaptureStderr();
    EXPECT_EQ(sentences.PostProcess(results), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(BizLlmParseJson(&document, results[0].lm_result->texts[0]));

    // The sentence step on the raw text: read or refused, never more.
    std::vector<item_alg_t> raw = {RandomLlmAnswer(text)};
    testing::internal::CaptureStderr();
    const int32_t sentenced = sentences.PostProcess(raw);
    testing::internal::GetCapturedStderr();
    if (sentenced == 0) {
      EXPECT_TRUE(BizLlmParseJson(&document, raw[0].lm_result->texts[0]));
    } else {
      EXPECT_EQ(sentenced, -1);
      EXPECT_EQ(raw[0].lm_result->texts[0], text);
    }

    // The translation keeps every byte of the answer.
    std::vector<item_alg_t> answers = {RandomLlmAnswer(text)};
    ASSERT_EQ(translate.PostProcess(answers), 0);
    ASSERT_TRUE(BizLlmParseJson(&document, answers[0].lm_result->texts[0]));
    EXPECT_EQ(BizLlmString(document["translated"]), text);
  }
}

}  // namespace biz_llm_robustness_test
