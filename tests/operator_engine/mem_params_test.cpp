#include "containers/mem_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ox_test_fixture.h"

namespace {

using ox_test::LogLine;

struct MemParamCase {
  const char* json;
  int32_t plain;     // what a plain read gives (default 7 overwritten)
  int32_t reported;  // what a reported read leaves (default 7)
  std::vector<LogLine> lines;
};

class MemParamsTest : public ox_test::OxLogTest {};

TEST_F(MemParamsTest, PlainAndReportedReads) {
  const MemParamCase cases[] = {
      {R"({"obj_num": 12})", 12, 12, {{"Info", "param obj_num : 12\n"}}},
      {R"({"obj_num": -4})", -4, -4, {{"Info", "param obj_num : -4\n"}}},
      {R"({"other": 3})", 0, 7, {{"Warning", "node name obj_num not found!\n"}}},
      {R"({"obj_num": "12"})", 0, 7, {{"Error", "node name obj_num is not a int!\n"}}},
      {R"({"obj_num": 2.5})", 0, 7, {{"Error", "node name obj_num is not a int!\n"}}},
      {R"({"obj_num": 4294967295})", 0, 7, {{"Error", "node name obj_num is not a int!\n"}}},
      {R"([1, 2])", 0, 7, {{"Warning", "node name obj_num not found!\n"}}},
  };
  for (const MemParamCase& c : cases) {
    SCOPED_TRACE(c.json);
    rapidjson::Document params;
    params.Parse(c.json);
    ASSERT_FALSE(params.HasParseError());
    TakeLines();
    EXPECT_EQ(ReadMemParamPlain(params, "obj_num"), c.plain);
    EXPECT_TRUE(TakeLines().empty()) << "a plain read is silent";
    int32_t value = 7;
    ReadMemParamReported(params, "obj_num", &value);
    EXPECT_EQ(value, c.reported);
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

}  // namespace
