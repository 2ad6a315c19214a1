// The helpers the language-model steps share: the strict parse with its
// depth limit, the compact writer, the result templates, the prompt markup
// and the replacement of an entry's answers.
#include "business_steps/biz_llm_json.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qv_json_reader.h"

namespace biz_llm_json_test {

// Brackets around `inner`: depth 2 with "x" gives "[[x]]".
std::string Nested(int depth, const std::string& inner = "") {
  return std::string(static_cast<size_t>(depth), '[') + inner +
         std::string(static_cast<size_t>(depth), ']');
}

TEST(BizLlmJsonTest, ParseAcceptsStandardJsonOnly) {
  struct Case {
    std::string text;
    bool parsed;
  };
  // Arrays and objects count alike towards the depth, so an object around kMaxDepth - 1 arrays
  // just fits and one more array is refused. Brackets inside a string do not count, even after an
  // escaped quote. The case with the NUL gives its length of 12 explicitly, since the constructor
  // without a length would stop at the NUL and test plain "{}".
  const std::vector<Case> cases = {
      {"", false},
      {" \t\r\n", false},
      {"{}", true},
      {" \t{\"a\":[1,2.5,\"x\"]}\r\n ", true},
      {"{} x", false},
      {"{}{}", false},
      {"[1,]", false},
      {"{'a':1}", false},
      {"{\"a\":1} // note", false},
      {"\"plain\"", true},
      {"plain text", false},
      {"nan", false},
      {"\"caf\xC3\xA9\"", true},
      {"\"\xFF\xFE\"", true},                    // bytes are not checked, as in the default mode
      {std::string("{}\0 trailing", 12), true},  // the text ends at its first NUL
      {Nested(qv_json::kMaxDepth), true},
      {Nested(qv_json::kMaxDepth + 1), false},
      {Nested(1000000), false},
      {"[\"" + std::string(600, '[') + "\"]", true},  // brackets of a string
      {"[\"\\\"" + std::string(600, '[') + "\"]", true},
      {"{\"a\":" + Nested(qv_json::kMaxDepth - 1) + "}", true},
      {"{\"a\":" + Nested(qv_json::kMaxDepth) + "}", false},
  };
  for (const Case& c : cases) {
    rapidjson::Document document;
    // Cut to 40 characters, as the longest case would print two million brackets on failure.
    EXPECT_EQ(BizLlmParseJson(&document, c.text), c.parsed) << c.text.substr(0, 40);
  }
}

TEST(BizLlmJsonTest, ParseDecodesEscapesToUtf8) {
  rapidjson::Document document;
  ASSERT_TRUE(BizLlmParseJson(&document, "{\"q\":\"\\u8f66\\n\\\"\"}"));
  // U+8F66 becomes the three bytes E8 BD A6, and the escaped line feed and quote become single
  // characters.
  EXPECT_EQ(BizLlmString(document["q"]), "\xE8\xBD\xA6\n\"");
}

TEST(BizLlmJsonTest, WriterIsCompactEscapesAndKeepsMemberOrder) {
  rapidjson::Document document;
  ASSERT_TRUE(BizLlmParseJson(
      &document,
      "{ \"z\" : [ 1 , true , null ],\n \"a\" : \"q\\\"b\\\\c\\n\\t\\u0001\xE8\xBD\xA6\" }"));
  // Spaces between tokens vanish and control characters are escaped, while the UTF-8 bytes pass
  // through as they are. "z" stays before "a", so members are not sorted.
  EXPECT_EQ(BizLlmWriteJson(document),
            "{\"z\":[1,true,null],\"a\":\"q\\\"b\\\\c\\n\\t\\u0001\xE8\xBD\xA6\"}");
  // A string holding a NUL keeps it, escaped.
  rapidjson::Value nul(std::string("a\0b", 3).c_str(), 3, document.GetAllocator());
  // The value was built with its length and an allocator, so it holds its own copy of all three
  // bytes after the temporary string is gone.
  EXPECT_EQ(BizLlmWriteJson(nul), "\"a\\u0000b\"");
}

TEST(BizLlmJsonTest, TemplatesKeepTheirOrderWhenFilled) {
  rapidjson::Document objects;
  BizLlmObjectsTemplate(&objects);
  EXPECT_EQ(BizLlmWriteJson(objects), "{\"objects\":[],\"version\":\"0.0.1\"}");
  // Filling the member in place keeps "objects" ahead of "version".
  objects["objects"].PushBack(1, objects.GetAllocator());
  EXPECT_EQ(BizLlmWriteJson(objects), "{\"objects\":[1],\"version\":\"0.0.1\"}");

  rapidjson::Document translated;
  BizLlmTranslatedTemplate(&translated);
  EXPECT_EQ(BizLlmWriteJson(translated), "{\"translated\":\"\",\"version\":\"0.0.1\"}");
  translated["translated"].SetString("x", translated.GetAllocator());
  EXPECT_EQ(BizLlmWriteJson(translated), "{\"translated\":\"x\",\"version\":\"0.0.1\"}");
}

TEST(BizLlmJsonTest, MemberReadersTakeOnlyTheirType) {
  rapidjson::Document document;
  ASSERT_TRUE(BizLlmParseJson(&document, "{\"s\":\"t\",\"n\":1,\"o\":{},\"a\":[]}"));
  // A reader returns null for an absent member as well as for one of another type; the number 1 is
  // not turned into text.
  EXPECT_NE(BizLlmStringMember(document, "s"), nullptr);
  EXPECT_EQ(BizLlmStringMember(document, "n"), nullptr);
  EXPECT_EQ(BizLlmStringMember(document, "o"), nullptr);
  EXPECT_EQ(BizLlmStringMember(document, "missing"), nullptr);
  EXPECT_NE(BizLlmObjectMember(document, "o"), nullptr);
  EXPECT_EQ(BizLlmObjectMember(document, "a"), nullptr);
  EXPECT_EQ(BizLlmObjectMember(document, "s"), nullptr);
  // Looking up a member on an array must be caught by the reader, because RapidJSON's own lookup
  // requires an object.
  EXPECT_EQ(BizLlmStringMember(document["a"], "s"), nullptr);  // not an object
}

TEST(BizLlmJsonTest, PromptMarkup) {
  // The first argument fills the system turn and the second the user turn; the assistant turn is
  // left open.
  EXPECT_EQ(BizLlmPrompt("I", "U"),
            "<|im_start|>system\nI<|im_end|>\n<|im_start|>user\nU<|im_end|>\n"
            "<|im_start|>assistant\n");
}

TEST(BizLlmJsonTest, ReplacingAnswersLeavesExactlyOneText) {
  item_alg_t entry;
  // An entry without a result reads as an empty answer, and the replacement below then has to
  // create the result.
  EXPECT_EQ(BizLlmFirstAnswer(entry), "");
  BizLlmReplaceAnswers(&entry, "x");
  ASSERT_NE(entry.lm_result, nullptr);
  EXPECT_EQ(entry.lm_result->texts, std::vector<std::string>{"x"});
  entry.lm_result->texts = {"a", "b", "c"};
  EXPECT_EQ(BizLlmFirstAnswer(entry), "a");
  BizLlmReplaceAnswers(&entry, "y");
  EXPECT_EQ(entry.lm_result->texts, std::vector<std::string>{"y"});
  // A result with an empty list reads the same as no result at all.
  entry.lm_result->texts.clear();
  EXPECT_EQ(BizLlmFirstAnswer(entry), "");
}

}  // namespace biz_llm_json_test
