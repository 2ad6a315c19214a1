/*
 * Exercises CJsonUtils against small JSON texts: slash-separated lookups, single values, counted
 * arrays, growing lists and string splitting. Fixture tests parse a text into the shared document,
 * call get_value or has_member on it, then check the status, the output variable and the log.
 * Status 0 means found and converted, -1 refused, while has_member answers 1 or 0. Taking the log
 * also empties it, so a closing check for no messages covers just the calls since the last take.
 */
#include "utils/JsonUtils.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "nnx_fixture.h"

namespace json_utils_test {

using QVOP::NNX::CJsonUtils;

class JsonUtilsTest : public nnx_test::NnxLogTest {
 protected:
  // Returns a reference to the one shared document_, so a second call replaces what earlier
  // references see. Finish with one text before parsing the next.
  const rapidjson::Value& Parse(const char* json) {
    document_.Parse(json);
    EXPECT_FALSE(document_.HasParseError()) << json;
    return document_;
  }
  rapidjson::Document document_;
  CJsonUtils utils_;
};

TEST_F(JsonUtilsTest, EmptyPathComponentsAreSkipped) {
  const auto& node = Parse(R"({"param":{"nms":0.5,"classes":{"num":7}}})");
  // Empty pieces around extra slashes are dropped, so all four spellings reduce to the keys
  // "param" and "nms".
  for (const char* path : {"param/nms", "param//nms", "/param/nms", "param/nms/"}) {
    float nms = 0.0f;
    EXPECT_EQ(utils_.get_value(node, path, nms), 0) << path;
    EXPECT_FLOAT_EQ(nms, 0.5f) << path;
  }
  int num = 0;
  EXPECT_EQ(utils_.get_value(node, "/param/classes/num/", num), 0);
  EXPECT_EQ(num, 7);
  EXPECT_EQ(utils_.has_member(node, "param/classes"), 1);
  EXPECT_EQ(utils_.has_member(node, std::vector<std::string>{"param", "nms"}), 1);
  EXPECT_TRUE(TakeMessages().empty());
}

// The value under "param/nms" is a number and has no members, so going deeper counts as a missing
// key. The starting values 42 and "kept" would show any write made by a refused call.
TEST_F(JsonUtilsTest, MissingMembersAndWrongKindsFailSilentlyAndLeaveTheOutput) {
  const auto& node = Parse(R"({"param":{"nms":0.5,"list":[{"b":1}],"text":"x"}})");
  int value = 42;
  EXPECT_EQ(utils_.get_value(node, "param/missing", value), -1);
  EXPECT_EQ(utils_.get_value(node, "param/nms/deeper", value), -1);
  EXPECT_EQ(utils_.get_value(node, "param/text", value), -1);
  // Arrays are never entered by a path.
  EXPECT_EQ(utils_.get_value(node, "param/list/0/b", value), -1);
  EXPECT_EQ(utils_.has_member(node, "param/list/0"), 0);
  EXPECT_EQ(value, 42);
  std::string text = "kept";
  EXPECT_EQ(utils_.get_value(node, "param/nms", text), -1);
  EXPECT_EQ(text, "kept");
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(JsonUtilsTest, PathsDeeperThanFiveLevelsAreRefused) {
  const auto& node = Parse(R"({"a":{"b":{"c":{"d":{"e":{"f":1}}}}}})");
  int value = 0;
  // All six keys exist here, so the lookup gets as far as the depth limit and logs 6 against 5.
  EXPECT_EQ(utils_.get_value(node, "a/b/c/d/e/f", value), -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "get_value");
  EXPECT_EQ(lines[0].message, "Unsupported parse depth(6) more than 5\n");
  // This refills document_, so from here on node refers to the five-level text as well.
  const auto& five = Parse(R"({"a":{"b":{"c":{"d":{"e":9}}}}})");
  EXPECT_EQ(utils_.get_value(five, "a/b/c/d/e", value), 0);
  EXPECT_EQ(value, 9);
  // A six-component path that does not exist fails without the message.
  EXPECT_EQ(utils_.get_value(five, "a/b/c/d/e/f", value), -1);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(JsonUtilsTest, APathWithoutComponentsHasNoKeys) {
  const auto& node = Parse(R"({"a":1})");
  int value = 0;
  EXPECT_EQ(utils_.get_value(node, "/", value), -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  // The logged function is has_member although the test called get_value: the existence check runs
  // first and is where the empty key list is noticed.
  EXPECT_EQ(lines[0].function, "has_member");
  EXPECT_EQ(lines[0].message, "keys size is 0.\n");
}

// An int needs a number written as an integer and within int range, so 3.0 and 2e3 are refused
// despite their whole values. A float also takes fractions, but 1e39 is past its range, and
// integers too large for int, such as 3000000000, are refused there too. 4294967304 is 2^32 + 8,
// so cutting it to 32 bits would wrongly yield 8.
TEST_F(JsonUtilsTest, NumberCategories) {
  const auto& node = Parse(
      R"({"i":3,"f":3.0,"n":-2.5,"big":1e39,"u":3000000000,"neg":-7,"e":2e3,"s":"3","w":4294967304,"t":true})");
  struct Case {
    const char* path;
    bool int_ok;
    int int_value;
    bool float_ok;
    float float_value;
  };
  const Case cases[] = {
      {"i", true, 3, true, 3.0f},     {"f", false, 0, true, 3.0f},  {"n", false, 0, true, -2.5f},
      {"big", false, 0, false, 0.0f}, {"u", false, 0, false, 0.0f}, {"neg", true, -7, true, -7.0f},
      {"e", false, 0, true, 2000.0f}, {"s", false, 0, false, 0.0f}, {"w", false, 0, false, 0.0f},
      {"t", false, 0, false, 0.0f},
  };
  for (const Case& c : cases) {
    // 12345 appears nowhere in the JSON, so finding it afterwards proves that a refused call wrote
    // nothing.
    int i = 12345;
    float f = 12345.0f;
    EXPECT_EQ(utils_.get_value(node, c.path, i), c.int_ok ? 0 : -1) << c.path;
    EXPECT_EQ(i, c.int_ok ? c.int_value : 12345) << c.path;
    EXPECT_EQ(utils_.get_value(node, c.path, f), c.float_ok ? 0 : -1) << c.path;
    EXPECT_FLOAT_EQ(f, c.float_ok ? c.float_value : 12345.0f) << c.path;
  }
}

TEST_F(JsonUtilsTest, CountedArraysTakeAtMostTheirCapacity) {
  const auto& node = Parse(
      R"({"p":{"four":[1,2,3,4],"two":[5,6],"none":[],"mixed":[1,"x"],"floats":[1,2.5],"fl":[1.5]}})");
  int values[3] = {9, 9, 9};
  // The count goes in as the capacity of the array and comes out as the number of elements stored.
  // A refused call leaves it alone.
  int count = 3;
  EXPECT_EQ(utils_.get_value(node, "p/four", values, count), -1);
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "p/four has too many members(4) which is more given(3)\n");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(values[0], 9);
  // The leading 1 would fit, yet values[0] stays 9: one foreign element refuses the array before
  // anything is stored.
  EXPECT_EQ(utils_.get_value(node, "p/mixed", values, count), -1);
  EXPECT_EQ(values[0], 9);
  EXPECT_EQ(utils_.get_value(node, "p/fl", values, count), -1);
  EXPECT_EQ(values[0], 9);
  EXPECT_EQ(utils_.get_value(node, "p/two", values, count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(values[0], 5);
  EXPECT_EQ(values[1], 6);
  // Slots beyond the new count keep their old content, so callers must read only the first count
  // entries.
  EXPECT_EQ(values[2], 9);
  // The previous call lowered count to 2, so the capacity has to be set again before the next one.
  count = 3;
  EXPECT_EQ(utils_.get_value(node, "p/none", values, count), 0);
  EXPECT_EQ(count, 0);
  float floats[3] = {0, 0, 0};
  count = 3;
  EXPECT_EQ(utils_.get_value(node, "p/floats", floats, count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_FLOAT_EQ(floats[1], 2.5f);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(JsonUtilsTest, ListsAppendAndRefuseEmptyArraysAndForeignElements) {
  const auto& node = Parse(
      R"({"t":["a","b"],"f":[1,2.5],"i":[4,5],"e":[],"tf":[1.5,"x"],"ft":["a"],"if":[1,2.5],
          "rows":[[1,2],[3]],"gap":[[1],[],[2]],"notrows":[[1],2]})");
  std::vector<std::string> texts{"old"};
  EXPECT_EQ(utils_.get_value(node, "t", texts), 0);
  EXPECT_EQ(texts, (std::vector<std::string>{"old", "a", "b"}));
  // An empty array is an error for a list, whereas the counted form accepts it and sets the count
  // to 0.
  EXPECT_EQ(utils_.get_value(node, "e", texts), -1);
  EXPECT_EQ(utils_.get_value(node, "ft", texts), 0);
  EXPECT_EQ(utils_.get_value(node, "tf", texts), -1);
  // Four entries are "old", "a", "b" and the "a" from "ft". The refused calls added none.
  EXPECT_EQ(texts.size(), 4u);

  std::vector<float> floats{7.0f};
  EXPECT_EQ(utils_.get_value(node, "f", floats), 0);
  EXPECT_EQ(floats, (std::vector<float>{7.0f, 1.0f, 2.5f}));
  EXPECT_EQ(utils_.get_value(node, "e", floats), -1);
  EXPECT_EQ(utils_.get_value(node, "ft", floats), -1);
  EXPECT_EQ(floats.size(), 3u);

  std::vector<int> ints;
  EXPECT_EQ(utils_.get_value(node, "i", ints), 0);
  EXPECT_EQ(ints, (std::vector<int>{4, 5}));
  EXPECT_EQ(utils_.get_value(node, "if", ints), -1);
  // The 1 in [1,2.5] is not appended before 2.5 is refused, so the list keeps its two earlier
  // entries.
  EXPECT_EQ(ints.size(), 2u);

  std::vector<std::vector<float>> rows;
  EXPECT_EQ(utils_.get_value(node, "rows", rows), 0);
  EXPECT_EQ(rows, (std::vector<std::vector<float>>{{1, 2}, {3}}));
  rows.clear();
  EXPECT_EQ(utils_.get_value(node, "gap", rows), -1);
  // Nested lists are filled row by row without undoing: [1] is already stored when the empty
  // second row stops the call. Callers must discard the output after a failure.
  EXPECT_EQ(rows, (std::vector<std::vector<float>>{{1}}));
  rows.clear();
  EXPECT_EQ(utils_.get_value(node, "notrows", rows), -1);
  EXPECT_EQ(utils_.get_value(node, "e", rows), -1);

  // Collecting pointers does not check element kinds, so the mixed array passes. The pointers lead
  // into document_ and last only until it is parsed again.
  std::vector<const rapidjson::Value*> refs;
  EXPECT_EQ(utils_.get_value(node, "tf", refs), 0);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_TRUE(refs[1]->IsString());
  EXPECT_EQ(utils_.get_value(node, "e", refs), -1);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST(JsonUtilsSplit, DropsEmptyPieces) {
  EXPECT_EQ(CJsonUtils::split("a::b:", ':'), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(CJsonUtils::split("x:", ':'), (std::vector<std::string>{"x"}));
  EXPECT_EQ(CJsonUtils::split("", ':'), std::vector<std::string>{});
  EXPECT_EQ(CJsonUtils::split("4,3,224", ','), (std::vector<std::string>{"4", "3", "224"}));
}

}  // namespace json_utils_test
