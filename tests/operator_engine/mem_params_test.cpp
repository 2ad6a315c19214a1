#include "containers/mem_params.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ox_test_fixture.h"

namespace {

using ox_test::LogLine;

struct MemParamCase {
  const char* json;
  int32_t plain;  // what a plain read gives (default 7 overwritten)
  std::vector<LogLine> plain_lines;
  int32_t reported;  // what a reported read leaves (default 7)
  std::vector<LogLine> lines;
};

class MemParamsTest : public ox_test::OxLogTest {};

// A plain read takes the reader's integers only; a count it refuses (0
// used) or one that gives room for nothing is said in the log; a missing
// key, an optional one left out, reads as 0 without a word.
TEST_F(MemParamsTest, PlainAndReportedReads) {
  const MemParamCase cases[] = {
      {R"({"obj_num": 12})", 12, {}, 12, {{"Info", "param obj_num : 12\n"}}},
      {R"({"obj_num": -4})",
       -4,
       {{"Warning", "mem_que obj_num : -4 is below 0, room for none\n"}},
       -4,
       {{"Info", "param obj_num : -4\n"}}},
      {R"({"other": 3})",
       0,
       {},
       7,
       {{"Warning", "node name obj_num not found!\n"}}},
      {R"({"obj_num": "12"})",
       0,
       {{"Error", "mem_que obj_num is not a int, 0 used\n"}},
       7,
       {{"Error", "node name obj_num is not a int!\n"}}},
      {R"({"obj_num": 2.5})",
       0,
       {{"Error", "mem_que obj_num: number out of range, 0 used\n"}},
       7,
       {{"Error", "node name obj_num is not a int!\n"}}},
      {R"({"obj_num": 8.0})",
       0,
       {{"Error", "mem_que obj_num: number out of range, 0 used\n"}},
       7,
       {{"Error", "node name obj_num is not a int!\n"}}},
      {R"({"obj_num": 4294967304})",
       0,
       {{"Error", "mem_que obj_num: number out of range, 0 used\n"}},
       7,
       {{"Error", "node name obj_num is not a int!\n"}}},
      {R"({"obj_num": true})",
       0,
       {{"Error", "mem_que obj_num is not a int, 0 used\n"}},
       7,
       {{"Error", "node name obj_num is not a int!\n"}}},
      {R"([1, 2])",
       0,
       {},
       7,
       {{"Warning", "node name obj_num not found!\n"}}},
  };
  for (const MemParamCase& c : cases) {
    SCOPED_TRACE(c.json);
    rapidjson::Document params;
    params.Parse(c.json);
    ASSERT_FALSE(params.HasParseError());
    TakeLines();
    EXPECT_EQ(ReadMemParamPlain(params, "obj_num"), c.plain);
    EXPECT_EQ(TakeLines(), c.plain_lines);
    int32_t value = 7;
    ReadMemParamReported(params, "obj_num", &value);
    EXPECT_EQ(value, c.reported);
    EXPECT_EQ(TakeLines(), c.lines);
  }
}

}  // namespace
