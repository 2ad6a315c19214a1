// Seeded random requests and answers through the language-model steps:
// invalid UTF-8, deep nesting and huge lines never crash a step, and every
// result text is JSON that reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "business_steps/biz_llm_entity.h"
#include "business_steps/biz_llm_json.h"
#include "business_steps/biz_llm_translate.h"
#include "business_steps/biz_llm_words_sensity.h"
#include "business_steps/biz_llm_zs_parse.h"
#include "control_actions/control_action_manager.h"
#include "dataloaders/dataloader_llm.h"
#include "ox_test_fixture.h"
#include "records/qvivs_control_payloads.h"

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

// Answer-like text: lines of names, colons and commas mixed with quotes,
// backslashes, control bytes and bytes that are no UTF-8.
std::string RandomAnswerLines(std::mt19937& random, size_t size) {
  const char pieces[] = {':',    ',',    '\n', '\r', '"',    '\\', '\0', '\x01', '\x1F', '\x7F',
                         '\xFF', '\xC3', ' ',  '\t', '\xE7', 'a',  '{',  '}',    '[',    'b'};
  std::string text;
  for (size_t i = 0; i < size; ++i) text.push_back(pieces[random() % sizeof(pieces)]);
  return text;
}

// The categories the zero-shot step reads from `answer`: the part before
// the first colon of every line that is not empty once one carriage return
// at its end is dropped.
std::vector<std::string> AnswerCategories(const std::string& answer) {
  std::vector<std::string> categories;
  size_t start = 0;
  while (start < answer.size()) {
    size_t end = answer.find('\n', start);
    if (end == std::string::npos) end = answer.size();
    std::string line = answer.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) categories.push_back(line.substr(0, line.find(':')));
    start = end + 1;
  }
  return categories;
}

// Runs `answer` as the behaviour answer, with `function` and `quantity`,
// and checks that the result reads back with one complete object per line.
void CheckZeroShotAnswer(BizZSPARSE& step, const std::string& answer, const std::string& function,
                         const std::string& quantity) {
  auto requests = std::make_shared<ChatRequests>();
  for (const char* name : {"prompt_behaviors", "prompt_func", "prompt_quantity"})
    requests->chats[name] = std::make_shared<ruzaRUZ_ChatHistory_STRING>();
  requests->request = "{\"endpoint\":\"behavior\"}";
  item_in_t record;
  record.custom_data = requests;
  std::vector<item_alg_t> entries = {RandomLlmAnswer(answer)};
  entries[0].item = &record;
  entries[0].lm_result->texts = {answer, function, quantity};
  ASSERT_EQ(step.PostProcess(entries), 0);
  ASSERT_EQ(entries[0].lm_result->texts.size(), 1u);
  rapidjson::Document document;
  ASSERT_TRUE(BizLlmParseJson(&document, entries[0].lm_result->texts[0]));
  const std::vector<std::string> categories = AnswerCategories(answer);
  const rapidjson::Value& objects = document["objects"];
  ASSERT_EQ(objects.Size(), categories.size());
  // Gathered first: one assertion per object would dominate the run time.
  std::vector<std::string> read_categories;
  size_t incomplete = 0;
  size_t untrimmed = 0;
  for (const auto& object : objects.GetArray()) {
    const rapidjson::Value* category = BizLlmStringMember(object, "category");
    const rapidjson::Value* read_function = BizLlmStringMember(object, "function");
    const rapidjson::Value* read_quantity = BizLlmStringMember(object, "quantity");
    const auto attributes = object.FindMember("attributes");
    if (object.MemberCount() != 4 || category == nullptr || read_function == nullptr ||
        read_quantity == nullptr || attributes == object.MemberEnd() ||
        !attributes->value.IsArray() || BizLlmString(*read_function) != function ||
        BizLlmString(*read_quantity) != quantity) {
      ++incomplete;
      continue;
    }
    read_categories.push_back(BizLlmString(*category));
    for (const auto& attribute : attributes->value.GetArray()) {
      const std::string value = attribute.IsString() ? BizLlmString(attribute) : std::string();
      if (value.empty() || value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
          value.back() == '\t')
        ++untrimmed;
    }
  }
  EXPECT_EQ(incomplete, 0u);
  EXPECT_EQ(untrimmed, 0u);
  EXPECT_TRUE(read_categories == categories);
}

TEST_F(BizLlmRobustnessTest, RandomAnswersOfTheZeroShotStep) {
  SetLevel(ALG_LOG_SILENT);
  const unsigned seed = 20261216;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  BizZSPARSE zero_shot;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(CheckZeroShotAnswer(
        zero_shot, RandomAnswerLines(random, random() % 300),
        RandomAnswerLines(random, random() % 8), RandomAnswerLines(random, random() % 8)));
  }
}

// About 2 s under asan and longer under qemu: run with the stress entries.
class BizLlmRobustnessStress : public BizLlmRobustnessTest {};

TEST_F(BizLlmRobustnessStress, ZeroShotAnswerOfAHundredThousandLines) {
  SetLevel(ALG_LOG_SILENT);
  const unsigned seed = 20261218;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  BizZSPARSE zero_shot;
  // Each line starts with a letter, so none is empty.
  std::string lines = RandomAnswerLines(random, 1200000);
  std::replace(lines.begin(), lines.end(), '\n', 'n');
  for (size_t at = 0; at < lines.size(); at += 12) {
    lines[at] = 'c';
    lines[at + 11] = '\n';
  }
  CheckZeroShotAnswer(zero_shot, lines, "f\"", "\\q");
}

// The sensitive-word result reads back and names the answer only when it is
// a listed word.
TEST_F(BizLlmRobustnessTest, RandomAnswersOfTheSensitiveWordStep) {
  SetLevel(ALG_LOG_SILENT);
  const unsigned seed = 20261217;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // The unavailable filter builder prints when built and destroyed.
  testing::internal::CaptureStdout();
  auto panel = std::make_unique<ControlActionManager>();
  qvivs_control_string_t control{};
  control.text = "{}";
  control.length = 2;
  const int set = panel->Set(1054, &control);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(set, 0);
  std::vector<std::string> words;
  for (int i = 0; i < 20; ++i) words.push_back(RandomAnswerLines(random, 1 + random() % 6));
  static_cast<SensitiveWordFilter*>(panel->Get(1054))
      ->Assign({{"blocklist", {words.begin(), words.begin() + 10}},
                {"allowlist", {words.begin() + 10, words.end()}}});
  BizWORDSSENSITY sensity;
  std::vector<item_in_t> records(1);
  records[0].control_panel = panel.get();
  ASSERT_EQ(sensity.PreProcess(records), 0);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const std::string answer =
        round % 2 ? words[random() % words.size()] : RandomAnswerLines(random, random() % 6);
    std::vector<item_alg_t> entries = {RandomLlmAnswer(answer)};
    ASSERT_EQ(sensity.PostProcess(entries), 0);
    rapidjson::Document document;
    ASSERT_TRUE(BizLlmParseJson(&document, entries[0].lm_result->texts[0]));
    const rapidjson::Value& blocked = document["blocklist"];
    const rapidjson::Value& allowed = document["allowlist"];
    ASSERT_LE(blocked.Size() + allowed.Size(), 1u);
    const std::string named = blocked.Size() == 1   ? BizLlmString(blocked[0])
                              : allowed.Size() == 1 ? BizLlmString(allowed[0])
                                                    : std::string();
    const bool listed = std::find(words.begin(), words.end(), answer) != words.end();
    EXPECT_EQ(named, listed ? answer : std::string());
  }
  testing::internal::CaptureStdout();
  panel.reset();
  testing::internal::GetCapturedStdout();
}

}  // namespace biz_llm_robustness_test
