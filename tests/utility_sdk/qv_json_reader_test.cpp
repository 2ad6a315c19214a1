/*
 * Tests parsing JSON text into RapidJSON and nlohmann values and the reading of typed values out
 * of them. One table of texts goes through both parsers, which must agree on what is refused, with
 * the nesting limit worded alike. The typed reads then run against parsed documents: a read yields
 * a value when it fits the requested type, and otherwise reports failure and leaves the caller's
 * variable alone. To make that visible, the tests preset their outputs to values that differ from
 * what a wrong read would store.
 */
#include "qv_json_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"

namespace {

// Nested(3) gives "[[[]]]". The brackets balance, so a text built here can be refused for its
// depth but not for being cut short.
std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct ParseCase {
  const char* name;
  std::string text;
  const char* error;  // null: the text parses
};

// Offsets count bytes from zero. With 256 levels allowed, the 257th '[' stands at offset 256,
// which is why 257 and 200000 open brackets report the same place. The truncated text is 9 bytes
// long, so offset 9 is its end. In the escaped quote case, a scan that took \" for the end of the
// string would count 301 levels and refuse a valid text.
std::vector<ParseCase> ParseCases() {
  return {
      {"object", R"({"a":[1,{"b":"[[[["}]})", nullptr},
      {"deepest_allowed", Nested(qv_json::kMaxDepth), nullptr},
      {"one_too_deep", Nested(qv_json::kMaxDepth + 1),
       "offset 256: nesting deeper than 256 levels"},
      {"two_hundred_thousand_open", std::string(200000, '['),
       "offset 256: nesting deeper than 256 levels"},
      {"brackets_in_string_do_not_count", "\"" + std::string(1000, '[') + "\"", nullptr},
      {"escaped_quote_keeps_string_open", "[\"\\\"" + std::string(300, '[') + "\"]", nullptr},
      {"truncated", R"({"a":[1,2)", "offset 9: Missing a comma or ']' after an array element."},
      {"empty", "", "offset 0: The document is empty."},
      {"trailing_text", "{} x",
       "offset 3: The document root must not be followed by other values."},
      {"number_too_big", "[1e400]", "offset 1: Number too big to be stored in double."},
  };
}

class ParseTextTable : public ::testing::TestWithParam<ParseCase> {};

// The document starts as an object, so finding it null after a refusal proves that the reader
// reset it. The error text starts as "unchanged", so a successful parse that cleared or wrote it
// would show up as well.
TEST_P(ParseTextTable, RapidJsonRefusesWithOffsetAndReason) {
  const ParseCase& c = GetParam();
  rapidjson::Document document;
  document.SetObject();
  std::string error = "unchanged";
  const bool parsed = qv_json::ParseText(&document, c.text.data(), c.text.size(), &error);
  if (c.error == nullptr) {
    EXPECT_TRUE(parsed) << error;
    EXPECT_EQ(error, "unchanged");
  } else {
    EXPECT_FALSE(parsed);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(document.IsNull());
  }
}

// Unlike the RapidJSON form, a refusal here keeps the caller's old value, {"kept":1}. On success
// the result is compared, as dumped text, with what the library's own parse makes of the same
// input.
TEST_P(ParseTextTable, NlohmannRefusesAndLeavesValue) {
  const ParseCase& c = GetParam();
  nlohmann::json value = {{"kept", 1}};
  std::string error;
  const bool parsed = qv_json::ParseText(&value, c.text, &error);
  if (c.error == nullptr) {
    EXPECT_TRUE(parsed) << error;
    EXPECT_EQ(value.dump(), nlohmann::json::parse(c.text).dump());
    return;
  }
  EXPECT_FALSE(parsed);
  EXPECT_EQ(value.dump(), R"({"kept":1})");
  // The depth refusal is the reader's own; the parser's reasons have their
  // own wording.
  if (std::string(c.error).find("nesting") != std::string::npos) {
    EXPECT_EQ(error, c.error);
  } else {
    EXPECT_FALSE(error.empty());
  }
}

// The case name becomes part of the test name, so it has to be unique in the table and made of
// characters that googletest accepts there.
INSTANTIATE_TEST_SUITE_P(Texts, ParseTextTable, ::testing::ValuesIn(ParseCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The array holds five bytes, but the length passed is 3. Reading on to the fourth byte would meet
// "[[" after the root and refuse the text, so success shows that the length bounds the parse.
TEST(ParseText, NoTerminatingZeroNeeded) {
  const char text[] = {'[', '7', ']', '[', '['};  // only the first three bytes count
  rapidjson::Document document;
  ASSERT_TRUE(qv_json::ParseText(&document, text, 3));
  EXPECT_EQ(document[0].GetInt(), 7);
}

// Parsing starts at the file's current position and offsets count from there. Two bytes "xx" come
// first and are skipped by the seek, so the 257th bracket is reported at 256 and not at 258.
TEST(ParseFile, ReadsTheRestOfTheFile) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::tmpfile(), &std::fclose);
  ASSERT_NE(file, nullptr);
  const std::string text = "xx" + Nested(qv_json::kMaxDepth + 1);
  std::fwrite(text.data(), 1, text.size(), file.get());
  std::fseek(file.get(), 2, SEEK_SET);
  rapidjson::Document document;
  std::string error;
  EXPECT_FALSE(qv_json::ParseFile(&document, file.get(), &error));
  EXPECT_EQ(error, "offset 256: nesting deeper than 256 levels");

  // The second text is written over the first, which was 2 + 514 = 516 bytes long. Its 9 bytes
  // must be flushed before the file is cut to 9, because ftruncate works below the stdio buffer.
  // Without the cut, old brackets would follow the new root and the parse would fail.
  std::fseek(file.get(), 0, SEEK_SET);
  std::fwrite("xx{\"a\":5}", 1, 9, file.get());
  std::fflush(file.get());
  ASSERT_EQ(0, ftruncate(fileno(file.get()), 9));
  std::fseek(file.get(), 2, SEEK_SET);
  ASSERT_TRUE(qv_json::ParseFile(&document, file.get(), &error)) << error;
  EXPECT_EQ(document["a"].GetInt(), 5);
}

// One object holding a member of every kind the reads meet.
const char kMembers[] = R"({
  "int": -7, "int32_max": 2147483647, "int32_min": -2147483648,
  "past_int32": 2147483648, "below_int32": -2147483649,
  "uint32_max": 4294967295, "past_uint32": 4294967296, "que_length": 4294967304,
  "int64_min": -9223372036854775808, "uint64_max": 18446744073709551615,
  "fraction": 1.5, "whole_double": 2.0, "near_float_max": 3.4e38,
  "past_float": 3.5e38, "tiny": 1e-300,
  "str": "text", "yes": true, "null": null, "array": [1], "object": {"a": 1}
})";

// Selects the read function that ReadAs calls. A table row can then name a read as plain data,
// although the functions write to outputs of different types.
enum class Read { kInt32, kUint32, kInt64, kUint64, kFloat, kDouble, kBool, kString };

struct ReadCase {
  Read read;
  const char* key;
  const char* expected;  // the value read, printed; null: refused
};

// Reads `key` with the read under test and prints what it read, or null.
std::unique_ptr<std::string> ReadAs(const rapidjson::Value& object, Read read, const char* key) {
  // Each branch presets its output, calls one read and, if that is refused, checks that the preset
  // is still there. The numeric preset 99 matches no member of kMembers, so a stray write cannot
  // pass unnoticed. The text printed after a refusal is dropped at the end, where null is returned
  // instead.
  bool ok = false;
  std::string printed;
  switch (read) {
    case Read::kInt32: {
      int32_t v = 99;
      ok = qv_json::ReadInt32(object, key, &v);
      if (!ok) {
        EXPECT_EQ(v, 99);
      }
      printed = std::to_string(v);
      break;
    }
    case Read::kUint32: {
      uint32_t v = 99;
      ok = qv_json::ReadUint32(object, key, &v);
      if (!ok) {
        EXPECT_EQ(v, 99u);
      }
      printed = std::to_string(v);
      break;
    }
    case Read::kInt64: {
      int64_t v = 99;
      ok = qv_json::ReadInt64(object, key, &v);
      if (!ok) {
        EXPECT_EQ(v, 99);
      }
      printed = std::to_string(v);
      break;
    }
    case Read::kUint64: {
      uint64_t v = 99;
      ok = qv_json::ReadUint64(object, key, &v);
      if (!ok) {
        EXPECT_EQ(v, 99u);
      }
      printed = std::to_string(v);
      break;
    }
    case Read::kFloat: {
      float v = 99;
      ok = qv_json::ReadFloat(object, key, &v);
      if (!ok) {
        EXPECT_EQ(v, 99.0f);
      }
      char buffer[64];
      // "%g" keeps six significant digits, so 3.4e38 prints as "3.4e+38" even though the nearest
      // float is not exactly that number.
      std::snprintf(buffer, sizeof(buffer), "%g", v);
      printed = buffer;
      break;
    }
    case Read::kDouble: {
      double v = 99;
      ok = qv_json::ReadDouble(object, key, &v);
      if (!ok) {
        EXPECT_EQ(v, 99.0);
      }
      char buffer[64];
      std::snprintf(buffer, sizeof(buffer), "%g", v);
      printed = buffer;
      break;
    }
    case Read::kBool: {
      bool v = false;
      ok = qv_json::ReadBool(object, key, &v);
      if (!ok) {
        EXPECT_FALSE(v);
      }
      printed = v ? "true" : "false";
      break;
    }
    case Read::kString: {
      std::string v = "kept";
      ok = qv_json::ReadString(object, key, &v);
      if (!ok) {
        EXPECT_EQ(v, "kept");
      }
      printed = v;
      break;
    }
  }
  return ok ? std::make_unique<std::string>(printed) : nullptr;
}

class TypedRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TypedRead, ReadsOnlyWhatFitsItsType) {
  const ReadCase& c = GetParam();
  rapidjson::Document document;
  // sizeof counts the literal's terminating zero, which is not part of the JSON text, hence the
  // minus one.
  ASSERT_TRUE(qv_json::ParseText(&document, kMembers, sizeof(kMembers) - 1));
  const std::unique_ptr<std::string> got = ReadAs(document, c.read, c.key);
  if (c.expected == nullptr) {
    // The message is evaluated only when the check fails, that is when got is not null, so the
    // dereference does not meet a null pointer.
    EXPECT_EQ(got, nullptr) << "read " << *got;
  } else {
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, c.expected);
  }
}

// Rows sit on both sides of the type limits. que_length is 4294967304, or 2^32 + 8: a read that
// cut it to 32 bits would give 8, so the uint32 read must refuse it while the int64 read returns
// it whole. A number written as 2.0 is no integer for these reads, but an integer such as -7 can
// be read as a float.
INSTANTIATE_TEST_SUITE_P(
    Members, TypedRead,
    ::testing::Values(
        ReadCase{Read::kInt32, "int", "-7"}, ReadCase{Read::kInt32, "int32_max", "2147483647"},
        ReadCase{Read::kInt32, "int32_min", "-2147483648"},
        ReadCase{Read::kInt32, "past_int32", nullptr},
        ReadCase{Read::kInt32, "below_int32", nullptr}, ReadCase{Read::kInt32, "fraction", nullptr},
        ReadCase{Read::kInt32, "whole_double", nullptr}, ReadCase{Read::kInt32, "str", nullptr},
        ReadCase{Read::kInt32, "absent", nullptr}, ReadCase{Read::kInt32, "null", nullptr},
        ReadCase{Read::kUint32, "uint32_max", "4294967295"},
        ReadCase{Read::kUint32, "past_uint32", nullptr},
        ReadCase{Read::kUint32, "que_length", nullptr}, ReadCase{Read::kUint32, "int", nullptr},
        ReadCase{Read::kInt64, "int64_min", "-9223372036854775808"},
        ReadCase{Read::kInt64, "que_length", "4294967304"},
        ReadCase{Read::kInt64, "uint64_max", nullptr},
        ReadCase{Read::kUint64, "uint64_max", "18446744073709551615"},
        ReadCase{Read::kUint64, "int", nullptr}, ReadCase{Read::kUint64, "fraction", nullptr},
        ReadCase{Read::kFloat, "fraction", "1.5"}, ReadCase{Read::kFloat, "int", "-7"},
        ReadCase{Read::kFloat, "near_float_max", "3.4e+38"},
        ReadCase{Read::kFloat, "past_float", nullptr}, ReadCase{Read::kFloat, "yes", nullptr},
        ReadCase{Read::kDouble, "past_float", "3.5e+38"}, ReadCase{Read::kDouble, "tiny", "1e-300"},
        ReadCase{Read::kDouble, "str", nullptr}, ReadCase{Read::kBool, "yes", "true"},
        ReadCase{Read::kBool, "int", nullptr}, ReadCase{Read::kString, "str", "text"},
        ReadCase{Read::kString, "array", nullptr}, ReadCase{Read::kString, "object", nullptr}));

// The key "0" must not be taken as an index into the array. Both lookups, on an array and on the
// number inside it, have to answer null, whereas RapidJSON's own member lookup asserts that it is
// given an object.
TEST(TypedRead, RefusesOnANonObject) {
  rapidjson::Document document;
  ASSERT_TRUE(qv_json::ParseText(&document, "[1]", 3));
  int32_t v = 5;
  EXPECT_FALSE(qv_json::ReadInt32(document, "0", &v));
  EXPECT_EQ(v, 5);
  EXPECT_EQ(qv_json::FindMember(document, "0"), nullptr);
  EXPECT_EQ(qv_json::FindMember(document[0], "a"), nullptr);
}

// Array elements have no key: the value read takes the member read's rules.
TEST(TypedRead, FloatValueFollowsTheMemberRules) {
  rapidjson::Document document;
  const char text[] = R"([1.5, -7, 3.4e38, -3.4e38, 3.5e38, -1e39, 1e300, true, null, "1", [1]])";
  ASSERT_TRUE(qv_json::ParseText(&document, text, sizeof(text) - 1));
  // Entries pair with the array elements by position, null meaning refused. The largest float is
  // about 3.4028e38, so 3.4e38 fits with either sign, while 3.5e38 and -1e39 do not.
  const char* const expected[] = {"1.5",   "-7",    "3.4e+38", "-3.4e+38", nullptr, nullptr,
                                  nullptr, nullptr, nullptr,   nullptr,    nullptr};
  // Stops the test if the two lists differ in length, since the loop below indexes expected by the
  // document's size.
  ASSERT_EQ(document.Size(), sizeof(expected) / sizeof(expected[0]));
  for (rapidjson::SizeType i = 0; i < document.Size(); ++i) {
    float v = 99;
    const bool ok = qv_json::ReadFloat(document[i], &v);
    char printed[64];
    std::snprintf(printed, sizeof(printed), "%g", v);
    if (expected[i] == nullptr) {
      EXPECT_FALSE(ok) << "element " << i << " read " << printed;
      EXPECT_EQ(v, 99.0f) << "element " << i;
    } else {
      EXPECT_TRUE(ok) << "element " << i;
      EXPECT_STREQ(printed, expected[i]) << "element " << i;
    }
  }
}

// The text is both the JSON input and the expected printed result, so a row that fits some type
// must be written exactly as std::to_string prints it.
struct IntegerCase {
  const char* text;
  bool int32_fits;
  bool uint32_fits;
  bool int64_fits;
  bool uint8_fits;
};

class ReadInteger : public ::testing::TestWithParam<IntegerCase> {};

// The preset 42 occurs in no row, so it reveals both a write after a refusal and a success that
// stored nothing. For uint8_t, std::to_string takes the promoted int and prints "255", not a
// character.
template <typename Int>
void ExpectInteger(const nlohmann::json& value, bool fits, const char* text) {
  Int out = 42;
  EXPECT_EQ(qv_json::ReadInteger(value, &out), fits) << text;
  if (fits) {
    EXPECT_EQ(std::to_string(out), text);
  } else {
    EXPECT_EQ(out, static_cast<Int>(42)) << text;
  }
}

// The value is parsed once and then read at four widths, so the outcomes differ only by the
// requested type.
TEST_P(ReadInteger, RefusesValuesOutsideTheType) {
  const IntegerCase& c = GetParam();
  nlohmann::json value;
  ASSERT_TRUE(qv_json::ParseText(&value, c.text));
  ExpectInteger<int32_t>(value, c.int32_fits, c.text);
  ExpectInteger<uint32_t>(value, c.uint32_fits, c.text);
  ExpectInteger<int64_t>(value, c.int64_fits, c.text);
  ExpectInteger<uint8_t>(value, c.uint8_fits, c.text);
}

// Wrong conversions would give plausible numbers here: 256 cut to uint8_t is 0, and
// 18446744073709551615 turned into int64_t is -1. The text 1.0 is refused by all four types
// despite being whole, as are strings, booleans and null.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadInteger,
    ::testing::Values(IntegerCase{"0", true, true, true, true},
                      IntegerCase{"255", true, true, true, true},
                      IntegerCase{"256", true, true, true, false},
                      IntegerCase{"-1", true, false, true, false},
                      IntegerCase{"2147483647", true, true, true, false},
                      IntegerCase{"-2147483648", true, false, true, false},
                      IntegerCase{"-2147483649", false, false, true, false},
                      IntegerCase{"4294967295", false, true, true, false},
                      IntegerCase{"4294967304", false, false, true, false},
                      IntegerCase{"-9223372036854775808", false, false, true, false},
                      IntegerCase{"18446744073709551615", false, false, false, false},
                      IntegerCase{"1.0", false, false, false, false},
                      IntegerCase{"\"5\"", false, false, false, false},
                      IntegerCase{"true", false, false, false, false},
                      IntegerCase{"null", false, false, false, false}));

}  // namespace
