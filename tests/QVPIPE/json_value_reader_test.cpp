/*
 * Checks how single values and lists are read out of parsed JSON into typed fields. Each read
 * returns a status, and a refused read leaves the field as it was; an absent key is an error only
 * when the caller marks it required. Required reads answer with one fixed message and a log
 * record, for a missing key as for a list with a bad item, while optional reads pass on the reason
 * the conversion failed.
 */
#include "proto/json_value_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace json_value_reader_test {

using nlohmann::json;

// No table row contains 77, so a field that still holds it was not written.
constexpr int32_t kUntouched = 77;

struct IntCase {
  const char* name;
  const char* object;
  bool required;
  int32_t code;   // 0 or -3
  int32_t value;  // the field afterwards
};

class IntValueTest : public ::testing::TestWithParam<IntCase> {};

// The row wrapping_to_8 shows why the range is checked before narrowing: 4294967304 is 2^32 + 8,
// and cut to 32 bits it would pass as a plausible 8. The two limits of int32 are accepted, and one
// step beyond either is refused. An array instead of an object counts as a missing key, so it is
// fine for an optional read.
TEST_P(IntValueTest, ConvertsOrRefuses) {
  const IntCase& c = GetParam();
  int32_t field = kUntouched;
  Status status = getValueFromJson(json::parse(c.object), "k", &field, c.required);
  EXPECT_EQ(status.code(), c.code) << status;
  EXPECT_EQ(field, c.value);
}

// An int is the JSON reader's integer: a fraction, 2.0, a bool or a number
// past 32 bits is refused, never cut or counted.
INSTANTIATE_TEST_SUITE_P(
    Table, IntValueTest,
    ::testing::Values(IntCase{"fraction", R"({"k": 2.9})", false, -3, kUntouched},
                      IntCase{"negative_fraction", R"({"k": -2.9})", false, -3, kUntouched},
                      IntCase{"whole_fraction", R"({"k": 2.0})", false, -3, kUntouched},
                      IntCase{"true", R"({"k": true})", false, -3, kUntouched},
                      IntCase{"false_required", R"({"k": false})", true, -3, kUntouched},
                      IntCase{"negative", R"({"k": -8})", true, 0, -8},
                      IntCase{"smallest", R"({"k": -2147483648})", true, 0, INT32_MIN},
                      IntCase{"largest", R"({"k": 2147483647})", true, 0, INT32_MAX},
                      IntCase{"above_32_bits", R"({"k": 2147483648})", false, -3, kUntouched},
                      IntCase{"wrapping_to_8", R"({"k": 4294967304})", false, -3, kUntouched},
                      IntCase{"below_32_bits", R"({"k": -2147483649})", false, -3, kUntouched},
                      IntCase{"huge_unsigned", R"({"k": 18446744073709551615})", false, -3,
                              kUntouched},
                      IntCase{"huge_fraction", R"({"k": 1e300})", false, -3, kUntouched},
                      IntCase{"text", R"({"k": "3"})", false, -3, kUntouched},
                      IntCase{"absent_optional", R"({"j": 3})", false, 0, kUntouched},
                      IntCase{"absent_required", R"({"j": 3})", true, -3, kUntouched},
                      IntCase{"not_an_object", R"([3])", false, 0, kUntouched},
                      IntCase{"text_required", R"({"k": "3"})", true, -3, kUntouched}),
    [](const ::testing::TestParamInfo<IntCase>& info) { return info.param.name; });

// The refusal of an optional int names the value and the key.
TEST(JsonValueReaderTest, IntRefusalsSayWhy) {
  // These messages belong to optional reads. 2.0 is refused although its value is whole, because
  // the document stores it as a floating-point number.
  struct Case {
    json value;
    const char* message;
  };
  const Case cases[] = {
      {4294967304, "number out of range: 4294967304 key:k"},
      {2.0, "number out of range: 2.0 key:k"},
      {-2.5, "number out of range: -2.5 key:k"},
      {true, "[json.exception.type_error.302] type must be number, but is boolean key:k"},
      {"8", "[json.exception.type_error.302] type must be number, but is string key:k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    int32_t field = kUntouched;
    // A braced pair whose first element is a string becomes an object in this library, so this
    // builds {"k": value} and not an array.
    const Status status = getValueFromJson(json{{"k", c.value}}, "k", &field, false);
    EXPECT_EQ(status.code(), -3);
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(field, kUntouched);
  }
}

// A number is not turned into text and 1 is not taken for true; after each refusal the field keeps
// its last good value, here "new" and false.
TEST(JsonValueReaderTest, TextAndBoolAcceptOnlyTheirOwnType) {
  std::string text = "old";
  EXPECT_TRUE(getValueFromJson(json{{"k", "new"}}, "k", &text, true).ok());
  EXPECT_EQ(text, "new");
  Status refused = getValueFromJson(json{{"k", 5}}, "k", &text, false);
  EXPECT_EQ(refused.code(), -3);
  EXPECT_NE(refused.message().find("type must be string, but is number"), std::string::npos)
      << refused;
  EXPECT_NE(refused.message().find("k"), std::string::npos);
  EXPECT_EQ(text, "new");

  bool flag = false;
  Status number_as_bool = getValueFromJson(json{{"debug", 1}}, "debug", &flag, false);
  EXPECT_EQ(number_as_bool.code(), -3);
  EXPECT_NE(number_as_bool.message().find("type must be boolean, but is number"), std::string::npos)
      << number_as_bool;
  EXPECT_NE(number_as_bool.message().find("debug"), std::string::npos);
  EXPECT_FALSE(flag);
}

TEST(JsonValueReaderTest, MissingRequiredValueIsInvalidArgumentAndAnErrorRecord) {
  qv_test::ScopedPipeLogConfig bare("AI", qv_test::BarePipePrefix(3));
  qv_test::PipeLogCapture log;
  std::string text;
  Status status = getValueFromJson(json{{"other", "x"}}, "graph_name", &text, true);
  EXPECT_EQ(status.code(), -3);
  EXPECT_EQ(status.message(), "; pipeline required value : graph_namenot exist\n");
  std::vector<int32_t> ids;
  // The key exists, but its second item is text. For a required list that yields the same message
  // as a missing key, and the valid 1 is not kept.
  Status list = getArrayVlaueFromJson(json{{"ids", {1, "x"}}}, "ids", &ids, true);
  EXPECT_EQ(list.message(), "; pipeline required value : idsnot exist\n");
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{" pipeline required value :  graph_name not exist\n",
                                      " pipeline required value :  ids not exist\n"}));
}

// No bare prefix is set here, since the tag and the name of the reading function in the record's
// prefix are what is checked.
TEST(JsonValueReaderTest, RequiredErrorRecordNamesTheReader) {
  qv_test::PipeLogCapture log;
  std::string text;
  getValueFromJson(json::object(), "name", &text, true).IgnoreError();
  std::vector<std::string> names;
  getArrayVlaueFromJson(json::object(), "input_stream", &names, true).IgnoreError();
  const std::vector<std::string> texts = log.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("[IVS_AI]"), std::string::npos) << texts[0];
  EXPECT_NE(texts[0].find(":getValueFromJson:"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find(":getArrayVlaueFromJson:"), std::string::npos) << texts[1];
}

struct ListCase {
  const char* name;
  const char* object;
  bool required;
  int32_t code;
  std::vector<std::string> items;
};

class TextListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(TextListTest, WalksAsTheJsonLibraryIterates) {
  const ListCase& c = GetParam();
  std::vector<std::string> field;
  Status status = getArrayVlaueFromJson(json::parse(c.object), "k", &field, c.required);
  EXPECT_EQ(status.code(), c.code) << status;
  EXPECT_EQ(field, c.items);
}

// null gives no items and a lone value counts as one item. An object is walked in key order, not
// in written order: x before y, hence a before b. One bad item refuses the list, so the good a
// ahead of it does not appear.
INSTANTIATE_TEST_SUITE_P(
    Table, TextListTest,
    ::testing::Values(
        ListCase{"array", R"({"k": ["a", "b"]})", true, 0, {"a", "b"}},
        ListCase{"single_text", R"({"k": "a"})", true, 0, {"a"}},
        ListCase{"null_is_empty", R"({"k": null})", true, 0, {}},
        ListCase{
            "object_gives_member_values", R"({"k": {"y": "b", "x": "a"}})", false, 0, {"a", "b"}},
        ListCase{"number_item_optional", R"({"k": ["a", 1]})", false, -3, {}},
        ListCase{"number_item_required", R"({"k": ["a", 1]})", true, -3, {}},
        ListCase{"absent_required", R"({})", true, -3, {}},
        ListCase{"absent_optional", R"({})", false, 0, {}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// Every item is the reader's integer, or the list is refused whole.
TEST(JsonValueReaderTest, IntListsConvertEveryItemAndAppend) {
  // The 9 shows that a read appends to the field instead of replacing it. Every refused list
  // starts with a valid 1, so appending item by item before all are checked would leave an extra 1
  // behind.
  std::vector<int32_t> field = {9};
  EXPECT_TRUE(getArrayVlaueFromJson(json::parse(R"({"k": [1, -2, 3]})"), "k", &field, false).ok());
  EXPECT_EQ(field, (std::vector<int32_t>{9, 1, -2, 3}));
  EXPECT_TRUE(getArrayVlaueFromJson(json::parse(R"({"k": 4})"), "k", &field, false).ok());
  EXPECT_EQ(field, (std::vector<int32_t>{9, 1, -2, 3, 4}));
  for (const char* list : {R"({"k": [1, 2.5]})", R"({"k": [1, true]})", R"({"k": [1, 2.0]})",
                           R"({"k": [1, 4294967304]})"}) {
    SCOPED_TRACE(list);
    EXPECT_EQ(getArrayVlaueFromJson(json::parse(list), "k", &field, false).code(), -3);
    EXPECT_EQ(field, (std::vector<int32_t>{9, 1, -2, 3, 4}));
  }
}

TEST(JsonValueReaderTest, DumpReplacesBytesThatAreNotUtf8) {
  // The byte ff cannot occur in UTF-8. The library's default dump throws on it; here it comes out
  // as the three bytes of the replacement character U+FFFD, with an indent of four.
  json value = {{"k", std::string("a\xff")}};
  EXPECT_EQ(JsonDump(value), "{\n    \"k\": \"a\xEF\xBF\xBD\"\n}");
}

}  // namespace json_value_reader_test
}  // namespace qvpipe
