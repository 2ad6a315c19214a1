// The entity extraction steps: the prompt BizLLMENTIREOBJ builds from a
// request, its answer lines as a JSON object, and BizLLMENTIREWENSOUTU's
// result document with attribute sentences.
#include "business_steps/biz_llm_entity.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "business_steps/biz_llm_json.h"
#include "engine/operator_class_registry.h"
#include "ox_test_fixture.h"

namespace biz_llm_entity_test {

using Lines = std::vector<ox_test::LogLine>;

// Holds the complete system turn and opens the user turn, so the query can follow directly. The
// text is kept as UTF-8 bytes, which makes it independent of the source file's encoding.
const std::string kEntityHead =
    "<|im_start|>system\n\xE4\xBD\xA0\xE6\x98\xAF\xE4\xB8\x80\xE4\xB8\xAA\xE6\x96\x87\xE6\x9C\xAC"
    "\xE5\xAE\x9E\xE4\xBD\x93\xE6\x8F\x90\xE5\x8F\x96\xE5\x99\xA8\xE3\x80\x82\xE8\xAF\xB7\xE6\x8F"
    "\x90\xE5\x8F\x96\xE7\x94\xA8\xE6\x88\xB7\xE8\xBE\x93\xE5\x85\xA5\xE6\x96\x87\xE6\x9C\xAC\xE4"
    "\xB8\xAD\xE7\x9A\x84\xE7\x9B\xAE\xE6\xA0\x87\xE5\x8F\x8A\xE5\x85\xB6\xE5\xB1\x9E\xE6\x80\xA7"
    "\xE3\x80\x82<|im_end|>\n<|im_start|>user\n";
// Closes the user turn and opens the assistant's, leaving the prompt ready for the answer.
const std::string kEntityTail = "<|im_end|>\n<|im_start|>assistant\n";

std::string EntityPrompt(const std::string& query) { return kEntityHead + query + kEntityTail; }

// An entry as the model leaves it, with the given answer texts. An empty list still creates the
// result object, unlike a default `item_alg_t`, which has none; the tests use both forms of "no
// answer". `item` is left for the caller to set.
item_alg_t EntityAnswers(std::vector<std::string> texts) {
  item_alg_t entry;
  entry.lm_result = std::make_shared<item_lm_out_t>();
  entry.lm_result->texts = std::move(texts);
  return entry;
}

// `text` parsed (a parse error fails the test).
rapidjson::Document EntityParsed(const std::string& text) {
  // The parse is checked with EXPECT because a fatal assertion cannot be used in a function that
  // returns a value.
  rapidjson::Document document;
  EXPECT_TRUE(BizLlmParseJson(&document, text)) << text;
  return document;
}

class BizLlmEntityTest : public ox_test::OxLogTest {};

TEST_F(BizLlmEntityTest, StepsAreMadeThroughTheRegistryWithoutConfiguration) {
  for (const char* name : {"BizLLMENTIREOBJ", "BizLLMENTIREWENSOUTU"}) {
    // The steps are found by their registered names, with no configuration passed; a null JSON
    // value given to `ReadParams` must be accepted as well.
    std::shared_ptr<BizBASE> step = CreateOperatorInstance<BizBASE>(name, nullptr);
    ASSERT_NE(step, nullptr) << name;
    EXPECT_EQ(step->ReadParams(rapidjson::Value()), 0);
  }
  auto extract = CreateOperatorInstance<BizBASE>("BizLLMENTIREOBJ", nullptr);
  // The cast reaches the fields of the concrete step. The pointer is borrowed from `extract`,
  // which has to stay alive while it is used.
  auto* object = dynamic_cast<BizLLMENTIREOBJ*>(extract.get());
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->endpoint.empty());
  EXPECT_TRUE(object->answer_map.empty());
  auto sentences = CreateOperatorInstance<BizBASE>("BizLLMENTIREWENSOUTU", nullptr);
  EXPECT_NE(dynamic_cast<BizLLMENTIREWENSOUTU*>(sentences.get()), nullptr);
}

TEST_F(BizLlmEntityTest, PreProcessBuildsThePromptFromTheRequest) {
  // Guards the constant itself: a byte lost from the long escapes would otherwise show up as a
  // wrong prompt in every case.
  ASSERT_EQ(kEntityHead.size(), 137u);
  struct Case {
    std::string request;
    int32_t result;
    std::string note;  // after the call
    std::string endpoint;
    Lines lines;  // after the input line
  };
  const std::string no_endpoint = "{\"json\":{\"query\":\"q\"}}";
  const std::string wrong_endpoint = "{\"endpoint\":7,\"json\":{\"query\":\"q\"}}";
  // Text that is not a JSON object, such as "[1]", is taken whole as the query. An object must
  // carry a string `endpoint`; without one the call fails and the note stays as it came. Once the
  // endpoint is found, a missing or mistyped query is no error and gives a prompt with an empty
  // user turn.
  const std::vector<Case> cases = {
      {"a red car", 0, EntityPrompt("a red car"), "", {}},
      {"", 0, EntityPrompt(""), "", {}},
      {"[1]", 0, EntityPrompt("[1]"), "", {}},
      {"{\"endpoint\":\"e\",\"json\":{\"query\":\"q\"}}",
       0,
       EntityPrompt("q"),
       "e",
       {{"Debug", "BizLLMENTIREOBJ endpoint ON \"e\"\n"}}},
      {"{\"endpoint\":\"e\"}",
       0,
       EntityPrompt(""),
       "e",
       {{"Debug", "BizLLMENTIREOBJ endpoint ON \"e\"\n"}}},
      {"{\"endpoint\":\"e\",\"json\":\"q\"}",
       0,
       EntityPrompt(""),
       "e",
       {{"Debug", "BizLLMENTIREOBJ endpoint ON \"e\"\n"}}},
      {"{\"endpoint\":\"e\",\"json\":{\"query\":[\"q\"]}}",
       0,
       EntityPrompt(""),
       "e",
       {{"Debug", "BizLLMENTIREOBJ endpoint ON \"e\"\n"}}},
      {no_endpoint, -1, no_endpoint, "", {{"Error", "BizLLMENTIREOBJ endpoint not found\n"}}},
      {wrong_endpoint, -1, wrong_endpoint, "", {{"Error", "BizLLMENTIREOBJ endpoint not found\n"}}},
  };
  BizLLMENTIREOBJ step;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // The step object is reused, so an endpoint left from an earlier request must be gone even
    // when the new one has none or fails.
    step.endpoint = "stale";
    std::vector<item_in_t> items(1);
    items[0].note = c.request;
    TakeLines();
    EXPECT_EQ(step.PreProcess(items), c.result);
    EXPECT_EQ(items[0].note, c.note);
    EXPECT_EQ(step.endpoint, c.endpoint);
    // The raw request is logged first in every case, failures included; the line about the
    // endpoint follows it.
    Lines expected = {{"Debug", "BizLLMENTIREOBJ input \"" + c.request + "\"\n"}};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(TakeLines(), expected);
  }
}

TEST_F(BizLlmEntityTest, PreProcessTakesExactlyOneRecord) {
  BizLLMENTIREOBJ step;
  // No record is refused just like two. The endpoint is cleared all the same, and the notes are
  // not touched.
  for (size_t count : {0u, 2u}) {
    step.endpoint = "stale";
    std::vector<item_in_t> items(count);
    for (item_in_t& item : items) item.note = "text";
    TakeLines();
    EXPECT_EQ(step.PreProcess(items), -1);
    EXPECT_EQ(TakeLines(), (Lines{{"Error", "BizLLMENTIREOBJ input size [" + std::to_string(count) +
                                                "] error, only support batchsize [1]\n"}}));
    EXPECT_TRUE(step.endpoint.empty());
    for (const item_in_t& item : items) EXPECT_EQ(item.note, "text");
  }
}

TEST_F(BizLlmEntityTest, PostProcessTurnsAnswerLinesIntoAttributeLists) {
  struct Case {
    std::string answer;
    std::string json;  // compared as parsed JSON
  };
  // Each line is split at its first colon and the rest at commas, with empty pieces dropped:
  // "x:a,,b" gives x with a and b, and "a:b:c" gives a with "b:c". A line without a colon is a
  // name with an empty list. A repeated name takes the list of its last line, so "car:red"
  // followed by "car" ends up empty. Spaces and carriage returns are kept as part of the text.
  const std::vector<Case> cases = {
      {"car:red,white\nperson: with hat", R"({"car":["red","white"],"person":[" with hat"]})"},
      {"car", R"({"car":[]})"},
      {"car\ncar:red", R"({"car":["red"]})"},
      {"car:red\ncar", R"({"car":[]})"},
      {"car:red\ncar:blue", R"({"car":["blue"]})"},
      {"x:a,,b", R"({"x":["a","b"]})"},
      {"x:,,", R"({"x":[]})"},
      {"x:a,b\r\ny:c\r", R"({"x":["a","b\r"],"y":["c\r"]})"},
      {"\n\nx:a\n\n", R"({"x":["a"]})"},
      {"", "{}"},
      {" x : a ", R"({" x ":[" a "]})"},
      {"a:b:c", R"({"a":["b:c"]})"},
      {":v", R"({"":["v"]})"},
      {"k:\"q\\", R"({"k":["\"q\\"]})"},
      {"\xE8\xBD\xA6:\xE7\xBA\xA2", "{\"\xE8\xBD\xA6\":[\"\xE7\xBA\xA2\"]}"},
  };
  BizLLMENTIREOBJ step;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // The extra text shows that only the first answer is read and that the result replaces the
    // whole list.
    std::vector<item_alg_t> results = {EntityAnswers({c.answer, "second"})};
    EXPECT_EQ(step.PostProcess(results), 0);
    ASSERT_EQ(results[0].lm_result->texts.size(), 1u);
    // Comparing parsed documents leaves the order of the members and the style of escaping open.
    EXPECT_EQ(EntityParsed(results[0].lm_result->texts[0]), EntityParsed(c.json))
        << results[0].lm_result->texts[0];
  }
}

TEST_F(BizLlmEntityTest, PostProcessHandlesEveryEntry) {
  BizLLMENTIREOBJ step;
  // The second entry has no result object and the third has one without texts. Both must come out
  // as "{}", so the step has to create what is absent.
  std::vector<item_alg_t> results = {EntityAnswers({"a:1"}), item_alg_t(), EntityAnswers({}),
                                     EntityAnswers({"b:2,3"})};
  EXPECT_EQ(step.PostProcess(results), 0);
  const std::vector<std::string> expected = {R"({"a":["1"]})", "{}", "{}", R"({"b":["2","3"]})"};
  for (size_t i = 0; i < results.size(); ++i) {
    ASSERT_NE(results[i].lm_result, nullptr) << i;
    ASSERT_EQ(results[i].lm_result->texts.size(), 1u) << i;
    EXPECT_EQ(results[i].lm_result->texts[0], expected[i]) << i;
  }
  // The map is built anew for each entry: only the last entry's "b" is left, and "a" from the
  // first must not leak into a later answer.
  ASSERT_EQ(step.answer_map.size(), 1u);
  EXPECT_EQ(step.answer_map["b"], (std::vector<std::string>{"2", "3"}));
}

TEST_F(BizLlmEntityTest, SentencesPerCategory) {
  struct Case {
    std::string answer;
    // Compared byte for byte, so member order and escaping are part of the expected output.
    std::string result;  // exact
  };
  const std::string car = "\xE8\xBD\xA6";              // 车
  const std::string red = "\xE7\xBA\xA2\xE8\x89\xB2";  // 红色
  const std::string big = "\xE5\xA4\xA7\xE7\x9A\x84";  // 大的
  const std::string of = "\xE7\x9A\x84";               // 的
  // A sentence is attribute, particle, category. An attribute that already ends in the particle,
  // like `big`, gets no second one, and a category without attributes yields its bare name as the
  // one sentence. In the doubled case, two particles plus the joining one make three; the first
  // pair shrinks to one and the third stays, which leaves two.
  const std::vector<Case> cases = {
      {"{\"" + car + "\":[\"" + red + "\",\"" + big + "\"]}",
       "{\"objects\":[{\"category\":\"" + car + "\",\"attributes\":[\"" + red + "\",\"" + big +
           "\"],\"attr_sentences\":[\"" + red + of + car + "\",\"" + big + car +
           "\"]}],\"version\":\"0.0.1\"}"},
      {"{\"" + car + "\":[]}", "{\"objects\":[{\"category\":\"" + car +
                                   "\",\"attributes\":[],\"attr_sentences\":[\"" + car +
                                   "\"]}],\"version\":\"0.0.1\"}"},
      {"{}", "{\"objects\":[],\"version\":\"0.0.1\"}"},
      // A doubled particle is made single once, the scan going on after it.
      {"{\"c\":[\"" + of + of + "\"]}", "{\"objects\":[{\"category\":\"c\",\"attributes\":[\"" +
                                            of + of + "\"],\"attr_sentences\":[\"" + of + of +
                                            "c\"]}],\"version\":\"0.0.1\"}"},
      // Values that are no array count as empty; elements that are no
      // string are left out.
      {"{\"b\":\"x\",\"a\":[1,\"y\",null]}",
       "{\"objects\":[{\"category\":\"b\",\"attributes\":[],\"attr_sentences\":[\"b\"]},"
       "{\"category\":\"a\",\"attributes\":[\"y\"],\"attr_sentences\":[\"y" +
           of + "a\"]}],\"version\":\"0.0.1\"}"},
      {"{\"q\\\"\":[\"a\\nb\"]}",
       "{\"objects\":[{\"category\":\"q\\\"\",\"attributes\":[\"a\\nb\"],"
       "\"attr_sentences\":[\"a\\nb" +
           of + "q\\\"\"]}],\"version\":\"0.0.1\"}"},
  };
  BizLLMENTIREWENSOUTU step;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::vector<item_alg_t> results = {EntityAnswers({c.answer})};
    // The complaint about a wrong document type goes to stderr and not to the log, so stderr is
    // captured to show that these objects cause none.
    testing::internal::CaptureStderr();
    EXPECT_EQ(step.PostProcess(results), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(results[0].lm_result->texts, std::vector<std::string>{c.result});
  }
}

TEST_F(BizLlmEntityTest, SentencesOfAnAnswerThatIsNoObject) {
  BizLLMENTIREWENSOUTU step;
  // "[1]" is valid JSON of the wrong type. This counts as success with an empty object list,
  // whereas text that does not parse returns -1.
  std::vector<item_alg_t> results = {EntityAnswers({"[1]"})};
  testing::internal::CaptureStderr();
  EXPECT_EQ(step.PostProcess(results), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: The 'objectsData' document is not a valid object.\n");
  EXPECT_EQ(results[0].lm_result->texts,
            std::vector<std::string>{"{\"objects\":[],\"version\":\"0.0.1\"}"});
}

TEST_F(BizLlmEntityTest, SentencesFailOnAnUnparsableAnswer) {
  BizLLMENTIREWENSOUTU step;
  // The first answer is in the line format that the extraction step reads: this step accepts only
  // JSON, so it depends on the extraction having run before.
  for (const std::string& answer : {std::string("car:red"), std::string(""), std::string("{} x")}) {
    std::vector<item_alg_t> results = {EntityAnswers({answer, "b"})};
    TakeLines();
    EXPECT_EQ(step.PostProcess(results), -1);
    EXPECT_EQ(TakeLines(), (Lines{{"Error", "BizLLMENTIREWENSOUTU::PostProcess Parse Error\n"},
                                  {"Error", "input str:\n---\n" + answer + "\n---\n"}}));
    // After a failure both texts must still be there, the unparsable one included.
    EXPECT_EQ(results[0].lm_result->texts, (std::vector<std::string>{answer, "b"}));
  }
  // An entry without answers reads as an empty one.
  for (item_alg_t entry : {item_alg_t(), EntityAnswers({})}) {
    std::vector<item_alg_t> results = {entry};
    TakeLines();
    // The empty answer goes through the same parse and fails as "" does, with nothing between the
    // markers in the log.
    EXPECT_EQ(step.PostProcess(results), -1);
    EXPECT_EQ(TakeLines(), (Lines{{"Error", "BizLLMENTIREWENSOUTU::PostProcess Parse Error\n"},
                                  {"Error", "input str:\n---\n\n---\n"}}));
  }
  std::vector<item_alg_t> none;
  // A batch without entries has nothing to parse and succeeds.
  EXPECT_EQ(step.PostProcess(none), 0);
}

// Each entry is a request of its own (of whichever input of the call): the
// first text of every entry is rewritten, the others stay; an answer that
// is no JSON fails the batch after the others were rewritten.
TEST_F(BizLlmEntityTest, SentencesOverwriteTheFirstTextOfEveryEntry) {
  BizLLMENTIREWENSOUTU step;
  std::vector<item_alg_t> results = {EntityAnswers({"{}", "{\"a\":[]}"}),
                                     EntityAnswers({"{\"b\":[]}"})};
  EXPECT_EQ(step.PostProcess(results), 0);
  EXPECT_EQ(results[0].lm_result->texts,
            (std::vector<std::string>{"{\"objects\":[],\"version\":\"0.0.1\"}", "{\"a\":[]}"}));
  EXPECT_EQ(results[1].lm_result->texts,
            std::vector<std::string>{"{\"objects\":[{\"category\":\"b\",\"attributes\":[],"
                                     "\"attr_sentences\":[\"b\"]}],\"version\":\"0.0.1\"}"});
  // The failing entry stands first on purpose: the second one is still rewritten, so the loop does
  // not stop at the error and -1 is returned after all entries were visited.
  std::vector<item_alg_t> mixed = {EntityAnswers({"no json"}), EntityAnswers({"{}"})};
  TakeLines();
  EXPECT_EQ(step.PostProcess(mixed), -1);
  EXPECT_EQ(mixed[0].lm_result->texts, std::vector<std::string>{"no json"});
  EXPECT_EQ(mixed[1].lm_result->texts,
            std::vector<std::string>{"{\"objects\":[],\"version\":\"0.0.1\"}"});
  // Both lines belong to the entry that failed.
  EXPECT_EQ(TakeLines().size(), 2u);
}

TEST_F(BizLlmEntityTest, ExtractionThenSentencesOnOneAnswer) {
  auto extract = CreateOperatorInstance<BizBASE>("BizLLMENTIREOBJ", nullptr);
  auto sentences = CreateOperatorInstance<BizBASE>("BizLLMENTIREWENSOUTU", nullptr);
  ASSERT_NE(extract, nullptr);
  ASSERT_NE(sentences, nullptr);
  std::vector<item_in_t> items(1);
  items[0].note = "{\"endpoint\":\"entity\",\"json\":{\"query\":\"a red car\"}}";
  ASSERT_EQ(extract->PreProcess(items), 0);
  EXPECT_EQ(items[0].note, EntityPrompt("a red car"));
  // The line feed ends the line but the carriage return before it stays with the last attribute,
  // which is why "big\r" turns up in the result.
  std::vector<item_alg_t> results = {EntityAnswers({"car:red,big\r\n"})};
  // The entry points into `items`, so that vector must outlive the post-processing and must not
  // grow in between.
  results[0].item = &items[0];
  ASSERT_EQ(extract->PostProcess(results), 0);
  // Has to run second, as it parses the JSON object that the extraction has just written over the
  // plain answer.
  ASSERT_EQ(sentences->PostProcess(results), 0);
  // The literals are split after \x84 because a hex escape takes in every hex digit that follows,
  // and the "ca" of "car" would be read as part of it.
  EXPECT_EQ(results[0].lm_result->texts,
            std::vector<std::string>{
                "{\"objects\":[{\"category\":\"car\",\"attributes\":[\"red\",\"big\\r\"],"
                "\"attr_sentences\":[\"red\xE7\x9A\x84"
                "car\",\"big\\r\xE7\x9A\x84"
                "car\"]}],"
                "\"version\":\"0.0.1\"}"});
}

}  // namespace biz_llm_entity_test
