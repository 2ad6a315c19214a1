// The translation step: the prompt built from the request in the record's
// shared text, the template filling, and the answer as a result document.
#include "business_steps/biz_llm_translate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"

namespace biz_llm_translate_test {

using Lines = std::vector<ox_test::LogLine>;

// 你是一个翻译官。将用户输入由英文翻译为中文。只输出翻译结果，不要输出任何其他内容。
const std::string kFixedHead =
    "<|im_start|>system\n\xE4\xBD\xA0\xE6\x98\xAF\xE4\xB8\x80\xE4\xB8\xAA\xE7\xBF\xBB\xE8\xAF\x91"
    "\xE5\xAE\x98\xE3\x80\x82\xE5\xB0\x86\xE7\x94\xA8\xE6\x88\xB7\xE8\xBE\x93\xE5\x85\xA5\xE7\x94"
    "\xB1\xE8\x8B\xB1\xE6\x96\x87\xE7\xBF\xBB\xE8\xAF\x91\xE4\xB8\xBA\xE4\xB8\xAD\xE6\x96\x87\xE3"
    "\x80\x82\xE5\x8F\xAA\xE8\xBE\x93\xE5\x87\xBA\xE7\xBF\xBB\xE8\xAF\x91\xE7\xBB\x93\xE6\x9E\x9C"
    "\xEF\xBC\x8C\xE4\xB8\x8D\xE8\xA6\x81\xE8\xBE\x93\xE5\x87\xBA\xE4\xBB\xBB\xE4\xBD\x95\xE5\x85"
    "\xB6\xE4\xBB\x96\xE5\x86\x85\xE5\xAE\xB9\xE3\x80\x82<|im_end|>\n<|im_start|>user\n";
// Ends with an assistant turn that is opened but not closed, so the model's continuation is the
// translation. Both prompts share this ending.
const std::string kTail = "<|im_end|>\n<|im_start|>assistant\n";

// Takes no language codes, because the fixed system text already names English and Chinese.
std::string FixedPrompt(const std::string& query) { return kFixedHead + query + kTail; }
// Expected text made by plain concatenation rather than by FormatTranslatePrompt, so a mistake in
// the template filling cannot hide in both sides of a comparison. The codes go into the brackets
// as they are, not as language names.
std::string GeneralPrompt(const std::string& src, const std::string& dst,
                          const std::string& query) {
  return "<|im_start|>system\nYou are a translator. Translate the user's input from [" + src +
         "] to [" + dst +
         "]. Only output the translation, nothing else.<|im_end|>\n"
         "<|im_start|>user\n" +
         query + kTail;
}

// Makes exactly one record, since PreProcess refuses any other batch size.
std::vector<item_in_t> RequestRecord(const std::string& request) {
  std::vector<item_in_t> items(1);
  items[0].custom_data = std::make_shared<std::string>(request);
  return items;
}

std::string SharedText(const item_in_t& item) {
  const auto* text = item.custom_data.Get<std::string>();
  return text == nullptr ? "<none>" : *text;
}

// The argument is inserted as raw JSON without added quotes, so a caller can pass an object or, as
// "\"text\"", a bare string to try a "json" member of the wrong type.
std::string Request(const std::string& json) {
  return "{\"endpoint\":\"translate\",\"json\":" + json + "}";
}

class BizLlmTranslateTest : public ox_test::OxLogTest {};

// The string is the registry key and the cast proves which class it creates. A null JSON value is
// accepted by ReadParams, so the step runs without any settings.
TEST_F(BizLlmTranslateTest, MadeThroughTheRegistryWithoutConfiguration) {
  auto step = CreateOperatorInstance<BizBASE>("BizLLMTRANSLATE", nullptr);
  auto* translate = dynamic_cast<BizLLMTRANSLATE*>(step.get());
  ASSERT_NE(translate, nullptr);
  EXPECT_EQ(step->ReadParams(rapidjson::Value()), 0);
  EXPECT_TRUE(translate->endpoint.empty() && translate->lan_src.empty() &&
              translate->lan_dst.empty() && translate->query.empty());
}

// The source code is filled first, then the target, then the query, one replacement apiece, with
// each search running over the text already filled. With source "{{lan_dst}}",
// "{{lan_src}}|{{lan_dst}}" becomes "{{lan_dst}}|{{lan_dst}}", and the target "X" then lands in
// the first one: "X|{{lan_dst}}". The query goes in last, so placeholders inside it are left
// alone.
TEST_F(BizLlmTranslateTest, FormatFillsFirstPlaceholdersInOrder) {
  struct Case {
    std::string format, src, dst, query, result;
  };
  const std::vector<Case> cases = {
      {"{{lan_src}}-{{lan_dst}}:{{query}}", "a", "b", "c", "a-b:c"},
      {"{{query}}{{query}}", "a", "b", "q", "q{{query}}"},
      {"{{lan_src}}|{{lan_dst}}", "{{lan_dst}}", "X", "q", "X|{{lan_dst}}"},
      {"{{query}} {{lan_src}}", "S", "D", "{{lan_src}}", "{{lan_src}} S"},
      {"no placeholder", "a", "b", "c", "no placeholder"},
      {"{{query}}", "a", "b", "", ""},
      {"{{lan_dst}}{{lan_src}}", "a", "b", "c", "ba"},
  };
  for (const Case& c : cases) {
    // TakeLines hands over the collected lines and empties the store, so calling it here drops
    // earlier output before the exact comparison below.
    TakeLines();
    EXPECT_EQ(FormatTranslatePrompt(c.format, c.src, c.dst, c.query), c.result) << c.format;
    EXPECT_EQ(TakeLines(), (Lines{{"Debug", "format_str_trans: " + c.result + "\n"}}));
  }
}

// The source alone selects the fixed prompt. An unlisted target such as "xx" is reported at error
// level, but the call still returns 0 and the prompt is made.
TEST_F(BizLlmTranslateTest, EnglishSourceTakesTheFixedPromptWhateverTheTarget) {
  BizLLMTRANSLATE step;
  // The upper-case "EN-US" must be lowered before it is compared, otherwise this request would get
  // the general prompt.
  const std::string request = Request(R"({"query":"hello","lan_src":"EN-US","lan_dst":"xx"})");
  std::vector<item_in_t> items = RequestRecord(request);
  TakeLines();
  ASSERT_EQ(step.PreProcess(items), 0);
  EXPECT_EQ(SharedText(items[0]), FixedPrompt("hello"));
  // After the call, query holds the finished prompt and no longer the user's "hello".
  EXPECT_EQ(step.query, FixedPrompt("hello"));
  EXPECT_EQ(step.lan_src, "en-us");
  EXPECT_EQ(step.lan_dst, "xx");
  EXPECT_EQ(step.endpoint, "translate");
  // The order is part of the check: the query line shows the raw query because it is logged before
  // the filling, and the filled prompt comes last.
  EXPECT_EQ(TakeLines(), (Lines{{"Debug", "BizLLMTRANSLATE text get \"" + request + "\"\n"},
                                {"Debug", "BizLLMTRANSLATE endpoint ON \"translate\"\n"},
                                {"Debug", "BizLLMTRANSLATE query \"hello\"\n"},
                                {"Debug", "BizLLMTRANSLATE lan_src \"en-us\"\n"},
                                {"Debug", "BizLLMTRANSLATE lan_dst \"xx\"\n"},
                                {"Error", "BizLLMTRANSLATE lan_dst \"xx\" not found\n"},
                                {"Error", "BizLLMTRANSLATE lan_dst supported : \n"},
                                {"Error", "\t \"en-us\": \"English\"\n"},
                                {"Error", "\t \"zh-cn\": \"Chinese\"\n"},
                                {"Debug", "format_str_trans: " + FixedPrompt("hello") + "\n"}}));
}

TEST_F(BizLlmTranslateTest, PromptsPerLanguagePair) {
  struct Case {
    std::string json;
    std::string prompt;
  };
  // Codes are lowered but not trimmed: "Es-ES" gives "es-es", while "en-us " with its trailing
  // space is not taken as English and goes into the general prompt, space included. An absent code
  // leaves empty brackets.
  const std::vector<Case> cases = {
      {R"({"query":"hola","lan_src":"es-es","lan_dst":"zh-cn"})",
       GeneralPrompt("es-es", "zh-cn", "hola")},
      {R"({"query":"hola","lan_src":"Es-ES","lan_dst":"ZH-CN"})",
       GeneralPrompt("es-es", "zh-cn", "hola")},
      {R"({"query":"q","lan_src":"de-de","lan_dst":"fr-fr"})",
       GeneralPrompt("de-de", "fr-fr", "q")},
      {R"({"query":"q","lan_src":"en-us","lan_dst":"zh-cn"})", FixedPrompt("q")},
      {R"({"query":"q","lan_src":"en-us "})", GeneralPrompt("en-us ", "", "q")},
      // A query holding a placeholder stays as it is.
      {R"({"query":"{{query}}","lan_src":"en-us"})", FixedPrompt("{{query}}")},
      {R"({"query":"{{lan_dst}} {{query}}","lan_src":"es-es","lan_dst":"en-us"})",
       GeneralPrompt("es-es", "en-us", "{{lan_dst}} {{query}}")},
      // Members of another type count as absent.
      {R"({"query":1,"lan_src":["es-es"],"lan_dst":null})", GeneralPrompt("", "", "")},
      {R"("text")", GeneralPrompt("", "", "")},
  };
  SetLevel(ALG_LOG_FATAL);
  for (const Case& c : cases) {
    // A new step per case, so that no code or query of the previous case can take part in the
    // result.
    BizLLMTRANSLATE step;
    std::vector<item_in_t> items = RequestRecord(Request(c.json));
    ASSERT_EQ(step.PreProcess(items), 0) << c.json;
    EXPECT_EQ(SharedText(items[0]), c.prompt) << c.json;
  }
  // The fixed template is 212 bytes, the general one 217.
  EXPECT_EQ(FixedPrompt("{{query}}").size(), 212u);
  // Passing the placeholders as values gives back the unfilled template, so the sizes pin its
  // exact bytes. For the fixed one: 170 bytes of head, 9 of "{{query}}" and 33 of tail make 212.
  EXPECT_EQ(GeneralPrompt("{{lan_src}}", "{{lan_dst}}", "{{query}}").size(), 217u);
}

TEST_F(BizLlmTranslateTest, UnlistedTargetIsListedAndStillUsed) {
  BizLLMTRANSLATE step;
  std::vector<item_in_t> items =
      RequestRecord(Request(R"({"query":"q","lan_src":"es-es","lan_dst":"fr-fr"})"));
  TakeLines();
  ASSERT_EQ(step.PreProcess(items), 0);
  const Lines lines = TakeLines();
  // Four lines for text, endpoint, query and source, then the six compared below. The count is
  // asserted first because begin() + 4 needs at least that many lines.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(Lines(lines.begin() + 4, lines.end()),
            (Lines{{"Debug", "BizLLMTRANSLATE lan_dst \"fr-fr\"\n"},
                   {"Error", "BizLLMTRANSLATE lan_dst \"fr-fr\" not found\n"},
                   {"Error", "BizLLMTRANSLATE lan_dst supported : \n"},
                   {"Error", "\t \"en-us\": \"English\"\n"},
                   {"Error", "\t \"zh-cn\": \"Chinese\"\n"},
                   {"Debug", "format_str_trans: " + GeneralPrompt("es-es", "fr-fr", "q") + "\n"}}));
  EXPECT_EQ(SharedText(items[0]), GeneralPrompt("es-es", "fr-fr", "q"));
}

// Two kinds of refusal: text that does not parse, and valid JSON without a string "endpoint" at
// its root. Both return -1 and leave the record as it was.
TEST_F(BizLlmTranslateTest, RequestFailures) {
  struct Case {
    std::string request;
    Lines lines;  // after the text line
  };
  const Lines parse = {{"Error", "BizLLMTRANSLATE parse json error\n"}};
  const Lines endpoint = {{"Error", "BizLLMTRANSLATE endpoint not found\n"}};
  // Trailing characters after a complete object count as a parse error, and so do 600 nested
  // arrays, although they are well-formed JSON. An array or string as root parses, then fails as a
  // missing endpoint instead of being read as an object.
  const std::vector<Case> cases = {
      {"plain text", parse},
      {"", parse},
      {"{\"endpoint\":\"e\"} x", parse},
      {std::string(600, '[') + std::string(600, ']'), parse},
      {"{\"json\":{\"query\":\"q\"}}", endpoint},
      {"{\"endpoint\":5}", endpoint},
      {"[\"endpoint\"]", endpoint},
      {"\"endpoint\"", endpoint},
  };
  for (const Case& c : cases) {
    // The label is cut to 30 characters because the nested-array request is 1200 long.
    SCOPED_TRACE(c.request.substr(0, 30));
    BizLLMTRANSLATE step;
    std::vector<item_in_t> items = RequestRecord(c.request);
    // Kept to show that a failed call leaves the side data in place; the text comparison below
    // adds that its content was not rewritten either.
    const SideData before = items[0].custom_data;
    TakeLines();
    EXPECT_EQ(step.PreProcess(items), -1);
    EXPECT_EQ(items[0].custom_data, before);
    EXPECT_EQ(SharedText(items[0]), c.request);
    // The text is logged before parsing, so this line comes first even for requests that fail.
    Lines expected = {{"Debug", "BizLLMTRANSLATE text get \"" + c.request + "\"\n"}};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(TakeLines(), expected);
  }
  // A record without a shared text has an empty request.
  BizLLMTRANSLATE step;
  std::vector<item_in_t> items(1);
  TakeLines();
  EXPECT_EQ(step.PreProcess(items), -1);
  EXPECT_EQ(items[0].custom_data, nullptr);
  EXPECT_EQ(TakeLines(), (Lines{{"Debug", "BizLLMTRANSLATE text get \"\"\n"},
                                {"Error", "BizLLMTRANSLATE parse json error\n"}}));
  // The size is checked before a record is read: there is no text line, just the error, and the
  // empty batch has no first record to look at.
  for (size_t count : {0u, 2u}) {
    std::vector<item_in_t> batch(count);
    EXPECT_EQ(step.PreProcess(batch), -1);
    EXPECT_EQ(TakeLines(), (Lines{{"Error", "BizLLMTRANSLATE input size [" + std::to_string(count) +
                                                "] error, only support batchsize [1]\n"}}));
  }
}

// One step serves three requests in a row, so a member that was not reset would show up in a later
// prompt.
TEST_F(BizLlmTranslateTest, NothingOfAnEarlierRequestIsKept) {
  BizLLMTRANSLATE step;
  SetLevel(ALG_LOG_FATAL);
  std::vector<item_in_t> first =
      RequestRecord(Request(R"({"query":"hola","lan_src":"es-es","lan_dst":"zh-cn"})"));
  ASSERT_EQ(step.PreProcess(first), 0);
  // Without "json" the prompt holds no code and no query of the last call.
  std::vector<item_in_t> second = RequestRecord("{\"endpoint\":\"e\"}");
  ASSERT_EQ(step.PreProcess(second), 0);
  EXPECT_EQ(SharedText(second[0]), GeneralPrompt("", "", ""));
  EXPECT_EQ(step.endpoint, "e");
  EXPECT_TRUE(step.lan_src.empty());
  EXPECT_TRUE(step.lan_dst.empty());
  // A failed call leaves nothing either.
  std::vector<item_in_t> third = RequestRecord("bad");
  // The members are emptied even though this text never parses, so the reset does not depend on a
  // valid request.
  EXPECT_EQ(step.PreProcess(third), -1);
  EXPECT_TRUE(step.endpoint.empty() && step.query.empty());
}

TEST_F(BizLlmTranslateTest, ThePromptIsANewSharedText) {
  BizLLMTRANSLATE step;
  SetLevel(ALG_LOG_FATAL);
  const std::string request = Request(R"({"query":"hi","lan_src":"en-us","lan_dst":"zh-cn"})");
  // This second owner stands for a host that still holds the request while the step works on the
  // record.
  auto held = std::make_shared<std::string>(request);
  std::vector<item_in_t> items(1);
  items[0].custom_data = held;
  ASSERT_EQ(step.PreProcess(items), 0);
  EXPECT_FALSE(items[0].custom_data.SharesWith(held));
  // A count of 1 means the record gave up its reference, and the unchanged text shows that the
  // prompt was not written into the shared string.
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(*held, request);
  EXPECT_EQ(SharedText(items[0]), FixedPrompt("hi"));
}

// PostProcess runs here without a PreProcess before it, so the result depends on the entries
// alone.
TEST_F(BizLlmTranslateTest, AnswersBecomeEscapedResultDocuments) {
  BizLLMTRANSLATE step;
  auto answers = [](std::vector<std::string> texts) {
    item_alg_t entry;
    entry.lm_result = std::make_shared<item_lm_out_t>();
    entry.lm_result->texts = std::move(texts);
    return entry;
  };
  // The four entries cover an answer with a quote and a line feed plus a second text to be
  // ignored, a multi-byte character before a backslash, no answer object at all, and an answer
  // object without texts.
  std::vector<item_alg_t> results = {answers({"a\"b\nc", "second"}), answers({"\xE4\xBD\xA0\\"}),
                                     item_alg_t(), answers({})};
  EXPECT_EQ(step.PostProcess(results), 0);
  const std::vector<std::string> expected = {
      "{\"translated\":\"a\\\"b\\nc\",\"version\":\"0.0.1\"}",
      "{\"translated\":\"\xE4\xBD\xA0\\\\\",\"version\":\"0.0.1\"}",
      "{\"translated\":\"\",\"version\":\"0.0.1\"}",
      "{\"translated\":\"\",\"version\":\"0.0.1\"}",
  };
  // The list must hold exactly one document: "second" is dropped, and the entry that came without
  // an answer object has been given one. Quotes, backslashes and line feeds are escaped, while
  // UTF-8 bytes pass unchanged.
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_NE(results[i].lm_result, nullptr);
    EXPECT_EQ(results[i].lm_result->texts, std::vector<std::string>{expected[i]}) << i;
  }
}

}  // namespace biz_llm_translate_test
