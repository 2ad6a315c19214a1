/*
 * Checks the parser that splits "TAG:index:name" text and the rules for its single parts, together
 * with the escaping used when bad text is quoted in a message. Tables pair inputs with the parsed
 * values or the exact refusal. Two kinds of failure are kept apart: malformed text gives code -3
 * with the pattern quoted, while an index above the limit or a null output pointer is a failed
 * internal check, with code -13 in the index case.
 */
#include "util/name_util.h"

#include <gtest/gtest.h>

#include <string>

namespace qvpipe {
namespace tool {
namespace {

// Begins with the quote that closes the offending text, so a full message is the fixed opening,
// the text and this tail.
const char kInvalidTail[] =
    "\" does not match \"([A-Z_][A-Z0-9_]*:((0|[1-9][0-9]*):)?)?[a-zA-Z_.][a-zA-Z0-9_.]*\" "
    "(examples: \"TAG:name\" \"VIDEO:2:name_b\", \"longer_name\").";

// For a refused text only `text` and `ok` matter; the other fields are fillers.
struct ParseCase {
  std::string text;
  bool ok;
  std::string tag;
  int index;
  std::string name;
};

class ParseTagIndexNameTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTagIndexNameTest, ParsesOrRefuses) {
  const ParseCase& c = GetParam();
  // Preset to values no row expects, so the refused rows can show that a failed parse leaves all
  // three outputs untouched.
  std::string tag = "unchanged";
  int index = 77;
  std::string name = "unchanged";
  Status status = ParseTagIndexName(c.text, &tag, &index, &name);
  if (c.ok) {
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(name, c.name);
  } else {
    EXPECT_EQ(status.code(), -3);
    EXPECT_EQ(status.message(), "TAG:index:name is invalid, \"" + c.text + kInvalidTail);
    EXPECT_EQ(tag, "unchanged");
    EXPECT_EQ(index, 77);
    EXPECT_EQ(name, "unchanged");
  }
}

// A tag without an index gives index 0, and a bare name gives an empty tag and index -1. The index
// may be 0 but may not have a leading zero, so "T:01:n" is refused, and 10000 is still accepted.
// Tags are upper case, and a name may start with a dot but not with a digit.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseTagIndexNameTest,
    ::testing::Values(ParseCase{"VIDEO:2:name_b", true, "VIDEO", 2, "name_b"},
                      ParseCase{"TAG:name", true, "TAG", 0, "name"},
                      ParseCase{"longer_name", true, "", -1, "longer_name"},
                      ParseCase{"_T9:0:.n", true, "_T9", 0, ".n"},
                      ParseCase{"T:10000:n", true, "T", 10000, "n"},
                      ParseCase{"T:01:n", false, "", 0, ""}, ParseCase{"", false, "", 0, ""},
                      ParseCase{"A:1:b:c", false, "", 0, ""}, ParseCase{":name", false, "", 0, ""},
                      ParseCase{"TAG:", false, "", 0, ""}, ParseCase{"TAG::name", false, "", 0, ""},
                      ParseCase{"tag:name", false, "", 0, ""},
                      ParseCase{"Tag:name", false, "", 0, ""}, ParseCase{"9name", false, "", 0, ""},
                      ParseCase{"T:-1:n", false, "", 0, ""}, ParseCase{"na-me", false, "", 0, ""}));

TEST(ParseTagIndexNameTest, IndexAboveTheLimitIsARetCheckFailure) {
  std::string tag;
  int index = 0;
  std::string name;
  // Both texts fit the pattern and fail only on size. The second number does not fit in 64 bits
  // and must still end up above the limit, not wrap round to a small value.
  for (const char* text : {"T:10001:n", "T:99999999999999999999999:n"}) {
    Status status = ParseTagIndexName(text, &tag, &index, &name);
    EXPECT_EQ(status.code(), -13) << text;
    EXPECT_NE(status.message().find(") (index64)<=(internal::kMaxCollectionItemId)\n"),
              std::string::npos)
        << status.message();
    EXPECT_EQ(status.message().find("is invalid"), std::string::npos);
  }
}

TEST(ParseTagIndexNameTest, NullOutputsAreRetCheckFailures) {
  std::string tag;
  int index = 0;
  std::string name;
  // "a" is a valid name, so the null pointer is the only possible cause of failure, and the
  // message names the pointer concerned.
  EXPECT_NE(ParseTagIndexName("a", nullptr, &index, &name).message().find(") tag\n"),
            std::string::npos);
  EXPECT_NE(ParseTagIndexName("a", &tag, nullptr, &name).message().find(") index\n"),
            std::string::npos);
  EXPECT_NE(ParseTagIndexName("a", &tag, &index, nullptr).message().find(") name\n"),
            std::string::npos);
}

// The three rules share one signature, so a function pointer lets one table cover them all.
struct RuleCase {
  Status (*rule)(const std::string&);
  std::string text;
  std::string message;  // empty when accepted
};

class NameRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(NameRuleTest, AcceptsOrNamesTheText) {
  const RuleCase& c = GetParam();
  Status status = c.rule(c.text);
  if (c.message.empty()) {
    EXPECT_TRUE(status.ok()) << status;
  } else {
    EXPECT_EQ(status.code(), -3);
    EXPECT_EQ(status.message(), c.message);
  }
}

// An empty string breaks the name and number rules, which need at least one character. Byte 0x01
// appears as \001 in the message, so the quoted text is escaped first.
INSTANTIATE_TEST_SUITE_P(
    Table, NameRuleTest,
    ::testing::Values(
        RuleCase{&ValidateName, ".hidden", ""}, RuleCase{&ValidateName, "a_1.b", ""},
        RuleCase{&ValidateName, "a-b", "Name \"a-b\" does not match \"[a-zA-Z_.][a-zA-Z0-9_.]*\"."},
        RuleCase{&ValidateName, std::string("a\x01"),
                 "Name \"a\\001\" does not match \"[a-zA-Z_.][a-zA-Z0-9_.]*\"."},
        RuleCase{&ValidateName, "", "Name \"\" does not match \"[a-zA-Z_.][a-zA-Z0-9_.]*\"."},
        RuleCase{&ValidateNumber, "0", ""}, RuleCase{&ValidateNumber, "907", ""},
        RuleCase{&ValidateNumber, "01", "Number \"01\" does not match \"(0|[1-9][0-9]*)\"."},
        RuleCase{&ValidateNumber, "", "Number \"\" does not match \"(0|[1-9][0-9]*)\"."},
        RuleCase{&ValidateTag, "_A9", ""},
        RuleCase{&ValidateTag, "Ab", "Tag \"Ab\" does not match \"[A-Z_][A-Z0-9_]*\"."},
        RuleCase{&ValidateTag, "9A", "Tag \"9A\" does not match \"[A-Z_][A-Z0-9_]*\"."}));

TEST(EscapeTextTest, EscapesQuotesControlsAndBackslash) {
  // Byte 0x7f and the bytes of a UTF-8 character pass unchanged; only lower control bytes, quotes,
  // the question mark and the backslash are rewritten.
  EXPECT_EQ(EscapeText("plain text 127\x7f\xc3\xa9"), "plain text 127\x7f\xc3\xa9");
  EXPECT_EQ(EscapeText("'\"?\\"), "\\'\\\"\\?\\\\");
  // These seven controls have letter escapes. Others use their decimal value: 0x1b is 27 and
  // becomes \027, where octal would give \033.
  EXPECT_EQ(EscapeText("\a\b\f\n\r\t\v"), "\\a\\b\\f\\n\\r\\t\\v");
  // Other control bytes in three decimal digits (not octal).
  EXPECT_EQ(EscapeText(std::string("\x1b\x01\x1f", 3)), "\\027\\001\\031");
  // Built with an explicit length, because a plain literal would end at the zero byte and test an
  // empty string.
  EXPECT_EQ(EscapeText(std::string(1, '\0')), "\\000");
}

}  // namespace
}  // namespace tool
}  // namespace qvpipe
