/*
 * Checks the three readers that fetch a float, an int or a string by key from a parsed JSON value.
 * Each reader returns whether it stored something and leaves the caller's default untouched
 * otherwise. The log variant decides what is said: the logged one reports stored, missing and
 * rejected keys, while the quiet one reports rejected keys only. ReadKey reduces the three types
 * to one printed form, so a single table can cover them, and the tests compare the log lines along
 * with the values.
 */
#include "algorithms/alg_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ox_test_fixture.h"

namespace alg_params_test {

using ox_test::LogLine;

// Picks which of the three readers ReadKey calls.
enum class Kind { kFloat, kInt, kString };

struct ReadCase {
  const char* json;  // the object read, key "k"
  Kind kind;
  ParamLog log;
  // The reader's expected return value: true only when the member was written.
  bool stored;
  // Reads "def" when the default must have survived.
  const char* value;  // the value afterwards, printed
  std::vector<LogLine> lines;
};

// Reads key "k" of `json` into a member whose default prints as "def";
// returns what the reader said and the member printed afterwards.
std::pair<bool, std::string> ReadKey(const char* json, Kind kind, ParamLog log) {
  // The document must parse, so a failing case points to the reader and not to a typing error in
  // the table.
  rapidjson::Document doc;
  doc.Parse(json);
  EXPECT_FALSE(doc.HasParseError()) << json;
  bool stored = false;
  char printed[64];
  switch (kind) {
    case Kind::kFloat: {
      // The default is exact in binary and appears in no case, so finding it afterwards means that
      // nothing was stored. With %g a stored 3.4e38 prints as 3.4e+38 and -1e3 as -1000.
      float value = -7.25f;
      stored = ReadParamFloat(doc, "k", &value, log);
      snprintf(printed, sizeof(printed), "%g", static_cast<double>(value));
      return {stored, value == -7.25f ? "def" : printed};
    }
    case Kind::kInt: {
      int32_t value = -77;
      stored = ReadParamInt(doc, "k", &value, log);
      return {stored, value == -77 ? "def" : std::to_string(value)};
    }
    case Kind::kString: {
      // Here the default is the marker itself, so a case that stored the text "def" could not be
      // told from a rejected one.
      std::string value = "def";
      stored = ReadParamString(doc, "k", &value, log);
      return {stored, value};
    }
  }
  // Each enumerator returns inside the switch; this line only gives the function a result on the
  // remaining path.
  return {false, ""};
}

using AlgParamsTest = ox_test::OxLogTest;

// The literal's form decides as well as its size. A float needs a fraction or an exponent, so 2 is
// rejected and -1e3 is taken, and it must fit a float, so 3.5e38 fails while 3.4e38 passes. An int
// must be written as an integer up to 2147483647, so 3.0 and 2147483648 both fail.
TEST_F(AlgParamsTest, EachTypeTestAndVariantStoresOrKeepsTheDefaultWithItsLine) {
  const ParamLog L = ParamLog::kLogged;
  const ParamLog Q = ParamLog::kQuiet;
  const std::vector<LogLine> none;
  // A missing key is a Warning when logged and silent when quiet, whereas a key of the wrong type
  // is an Error in both variants, with different words.
  const LogLine not_found{"Warning", "node name k not found!\n"};
  const LogLine not_float{"Error", "node name k is not a float!\n"};
  const LogLine not_int{"Error", "node name k is not a int!\n"};
  const LogLine not_string{"Error", "node name k is not a string!\n"};
  const LogLine invalid{"Error", "Invalid k format!\n"};
  const ReadCase cases[] = {
      {R"({"k": 0.5})", Kind::kFloat, L, true, "0.5", {{"Info", "param k : 0.500000\n"}}},
      {R"({"k": -1e3})", Kind::kFloat, L, true, "-1000", {{"Info", "param k : -1000.000000\n"}}},
      {R"({"k": 3.4e38})",
       Kind::kFloat,
       L,
       true,
       "3.4e+38",
       {{"Info",
         "param k : "
         "339999995214436424907732413799364296704.000000\n"}}},
      {R"({"k": 2})", Kind::kFloat, L, false, "def", {not_float}},
      {R"({"k": 3.5e38})", Kind::kFloat, L, false, "def", {not_float}},
      {R"({"k": -3.5e38})", Kind::kFloat, L, false, "def", {not_float}},
      {R"({"k": "0.5"})", Kind::kFloat, L, false, "def", {not_float}},
      {R"({"k": 2})", Kind::kFloat, Q, false, "def", {invalid}},
      {R"({"k": 0.25})", Kind::kFloat, Q, true, "0.25", none},
      {R"({"k": 7})", Kind::kInt, L, true, "7", {{"Info", "param k : 7\n"}}},
      {R"({"k": -2147483648})",
       Kind::kInt,
       L,
       true,
       "-2147483648",
       {{"Info", "param k : -2147483648\n"}}},
      {R"({"k": 2147483648})", Kind::kInt, L, false, "def", {not_int}},
      {R"({"k": 3.0})", Kind::kInt, L, false, "def", {not_int}},
      {R"({"k": 3.0})", Kind::kInt, Q, false, "def", {invalid}},
      {R"({"k": 9})", Kind::kInt, Q, true, "9", none},
      {R"({"k": "abc"})", Kind::kString, L, true, "abc", {{"Info", "param k: abc\n"}}},
      {R"({"k": ""})", Kind::kString, L, true, "", {{"Info", "param k: \n"}}},
      {R"({"k": 5})", Kind::kString, L, false, "def", {not_string}},
      {R"({"k": 5})", Kind::kString, Q, false, "def", {invalid}},
      {R"({"k": "x"})", Kind::kString, Q, true, "x", none},
      // The first of two members of one name counts.
      {R"({"k": 1, "k": 2})", Kind::kInt, L, true, "1", {{"Info", "param k : 1\n"}}},
      {R"({"k": "a", "k": 2})", Kind::kString, Q, true, "a", none},
      {R"({"k": 1, "k": "b"})", Kind::kString, L, false, "def", {not_string}},
      // Absent keys, also when the value read is no object.
      {R"({"K": 1})", Kind::kInt, L, false, "def", {not_found}},
      {R"({})", Kind::kFloat, L, false, "def", {not_found}},
      {R"({})", Kind::kString, L, false, "def", {not_found}},
      {R"([1, 2])", Kind::kInt, L, false, "def", {not_found}},
      {R"({})", Kind::kInt, Q, false, "def", none},
      {R"("k")", Kind::kString, Q, false, "def", none},
  };
  // The trace names the document, variant and type, since the same JSON appears in several rows.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.json) + (c.log == Q ? " quiet" : " logged") + " kind " +
                 std::to_string(static_cast<int>(c.kind)));
    const auto result = ReadKey(c.json, c.kind, c.log);
    EXPECT_EQ(result.first, c.stored);
    EXPECT_EQ(result.second, c.value);
    // Taking the lines also empties the capture, so the next case starts clean.
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

// Thirty readings: five values, three types, two variants. The array and the object contain a
// float, which shows that the readers do not look inside for a usable value. Even the quiet
// variant must log exactly one Error.
TEST_F(AlgParamsTest, BooleansNullArraysAndObjectsFailEveryType) {
  const char* const values[] = {"true", "false", "null", "[1.5]", "{\"a\": 1.5}"};
  for (const char* v : values) {
    const std::string json = std::string("{\"k\": ") + v + "}";
    for (Kind kind : {Kind::kFloat, Kind::kInt, Kind::kString}) {
      for (ParamLog log : {ParamLog::kLogged, ParamLog::kQuiet}) {
        SCOPED_TRACE(json + " kind " + std::to_string(static_cast<int>(kind)));
        const auto result = ReadKey(json.c_str(), kind, log);
        EXPECT_FALSE(result.first);
        EXPECT_EQ(result.second, "def");
        const auto lines = TakeLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, "Error");
      }
    }
  }
}

// Keys read one after the other: a missing or rejected key does not stop
// the next one, and the logged lines follow the keys' order.
TEST_F(AlgParamsTest, KeysAreReadInOrderPastMissingAndRejectedOnes) {
  rapidjson::Document doc;
  doc.Parse(R"({"nms_threshold": 1, "max_num": 20, "mode": "fast"})");
  // These defaults differ from the document's values, so each check tells a kept default from a
  // stored value. The threshold 1 is an integer literal and is rejected as a float, which leaves
  // 0.45.
  float score = 0.5f, nms = 0.45f;
  int32_t max_num = 100;
  std::string mode = "slow";
  // Without a fourth argument the readers use the logged variant, hence one line for each of the
  // four calls.
  ReadParamFloat(doc, "score_threshold", &score);
  ReadParamFloat(doc, "nms_threshold", &nms);
  ReadParamInt(doc, "max_num", &max_num);
  ReadParamString(doc, "mode", &mode);
  EXPECT_EQ(score, 0.5f);
  EXPECT_EQ(nms, 0.45f);
  EXPECT_EQ(max_num, 20);
  EXPECT_EQ(mode, "fast");
  EXPECT_EQ(TakeLines(), (std::vector<LogLine>{
                             {"Warning", "node name score_threshold not found!\n"},
                             {"Error", "node name nms_threshold is not a float!\n"},
                             {"Info", "param max_num : 20\n"},
                             {"Info", "param mode: fast\n"},
                         }));
  // Read quietly, the missing key says nothing and the rejected one gives a single message.
  ReadParamFloat(doc, "score_threshold", &score, ParamLog::kQuiet);
  ReadParamFloat(doc, "nms_threshold", &nms, ParamLog::kQuiet);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Invalid nms_threshold format!\n"});
}

// Lines name the literal source "File" and function "function".
TEST_F(AlgParamsTest, LinesCarryTheEngineModuleAndLiteralSource) {
  rapidjson::Document doc;
  // An integer read as a float is the shortest way to get exactly one line.
  doc.Parse(R"({"k": 2})");
  float value = 0.0f;
  ReadParamFloat(doc, "k", &value);
  // Looks at the raw captured text, because the level and message pairs used elsewhere do not show
  // the module or source fields.
  const auto raw = capture_.Lines();
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_NE(raw[0].find("RIR_UZ"), std::string::npos) << raw[0];
  EXPECT_NE(raw[0].find("File"), std::string::npos) << raw[0];
  EXPECT_NE(raw[0].find("function"), std::string::npos) << raw[0];
}

}  // namespace alg_params_test
