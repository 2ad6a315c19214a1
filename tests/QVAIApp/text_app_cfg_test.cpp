/*
 * Tests the reader that turns the text application's JSON file into a TextAdapter. Most of it is a
 * table: each row holds a document with the return code, queue length and exact log it must give,
 * plus an optional look at the adapter. One test writes the rows to a file in turn and parses each
 * into a new adapter. Two further tests cover files that cannot be read or parsed, and the record
 * written at info level.
 */
#include <cstring>

#include "vds_fixture.h"

namespace vds_test {
namespace {

using text_adapter::TextAdapter;
using text_adapter::TextFuncCfg;

// One expected extract entry: the operator name and the two counts of the record it came from.
struct ExtractExpect {
  const char* name;
  int32_t in_cnt;
  int32_t out_cnt;
};

// Compares the entries in order, one for each name kept, not one for each extract_frame record.
void ExpectExtract(const TextFuncCfg& func, const std::vector<ExtractExpect>& expected) {
  // Stops the helper on a different length, because the loop indexes both lists by the expected
  // one.
  ASSERT_EQ(func.extract_params.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const qvai_extract_frame_param_tag& param = func.extract_params[i];
    EXPECT_EQ(param.size, 64);
    EXPECT_STREQ(param.op_type, expected[i].name);
    // The documents give neither the camera nor the enable flag: these two are the same for each
    // entry.
    EXPECT_EQ(param.camera_id, -1);
    EXPECT_EQ(param.enable, 1);
    EXPECT_EQ(param.in_cnt, expected[i].in_cnt);
    EXPECT_EQ(param.out_cnt, expected[i].out_cnt);
    // The name points into the stored lists, which live with the handle.
    bool inside = false;
    // Compares addresses, not text. An equal string stored elsewhere would fail, because the entry
    // holds a bare pointer and depends on the list's string staying where it is.
    for (const auto* list : {&func.op_list, &func.multi_op_list}) {
      for (const std::string& name : *list) inside = inside || name.c_str() == param.op_type;
    }
    EXPECT_TRUE(inside) << expected[i].name;
  }
}

// One row of the table. The log is compared whole, so an empty list means that nothing may be
// logged.
struct CfgCase {
  const char* name;
  const char* text;
  int ret;
  // 64 is what the adapter holds when the document gives no usable length, which includes the rows
  // whose reading fails.
  int32_t que_length;
  std::vector<std::string> log;
  // A plain function pointer, so the lambdas in the table capture nothing. Null means the row has
  // no more to check.
  void (*check)(const TextAdapter& adapter);
};

// The rows fall into groups: absent or misshapen sections, numbers of the wrong kind or range, and
// repeated entries. Numbers must be JSON integers that fit their member: 8.0 is refused for
// que_length although its value is whole, and 4294967304 is refused instead of wrapping to 8.
const CfgCase kCfgCases[] = {
    {"empty object",
     R"({"text_recognition": {}})",
     0,
     64,
     {},
     [](const TextAdapter& a) {
       // An empty section is valid and leaves the adapter without operators, functions or platform
       // file.
       EXPECT_TRUE(a.post_op_cfg.empty());
       EXPECT_TRUE(a.text_funcs.empty());
       EXPECT_TRUE(a.plat_cfg.empty());
     }},
    {"no object", R"({"other": 1})", 0, 64, {}, nullptr},
    {"text_func as object",
     R"({"text_recognition": {"text_func": {"func_type": 1}}})",
     -1,
     64,
     {" [json.exception.type_error.305] cannot use operator[] with a numeric argument with "
      "object\n"},
     nullptr},
    {"que_length as string",
     R"({"text_recognition": {"que_length": "8"}})",
     -1,
     64,
     {" [json.exception.type_error.302] type must be number, but is string\n"},
     nullptr},
    {"plat_cfg and que_length",
     R"({"text_recognition": {"plat_cfg": "plat.ini", "que_length": 8}})",
     0,
     8,
     {},
     [](const TextAdapter& a) { EXPECT_EQ(a.plat_cfg, "plat.ini"); }},
    // Integers only, the JSON reader's rule: no fraction is cut, not even 8.0.
    {"fractional func_type",
     R"({"text_recognition": {"text_func": [{"func_type": 1.7}]}})",
     -1,
     64,
     {" [json.exception.out_of_range.406] number out of range: 1.7\n"},
     nullptr},
    {"whole fraction que_length",
     R"({"text_recognition": {"que_length": 8.0}})",
     -1,
     64,
     {" [json.exception.out_of_range.406] number out of range: 8.0\n"},
     nullptr},
    {"boolean enable_sp",
     R"({"text_recognition": {"text_func": [{"func_type": 2, "enable_sp": true}]}})",
     -1,
     64,
     {" [json.exception.type_error.302] type must be number, but is boolean\n"},
     nullptr},
    {"text in_cnt",
     R"({"text_recognition": {"text_func": [{"func_type": 2, "op_list": ["a"],
        "extract_frame": [{"in_cnt": "1", "out_cnt": 1, "op_type": ["a"]}]}]}})",
     -1,
     64,
     {" [json.exception.type_error.302] type must be number, but is string\n"},
     nullptr},
    // A negative depth is read; the queues refuse it when they are made.
    {"negative que_length", R"({"text_recognition": {"que_length": -8}})", 0, -8, {}, nullptr},
    {"large func_type",
     R"({"text_recognition": {"text_func": [{"func_type": 8589934593}]}})",
     0,
     64,
     {},
     [](const TextAdapter& a) { EXPECT_EQ(a.text_funcs.count(8589934593ull), 1u); }},
    // A fraction beyond the integer's range has no value there: refused.
    {"in_cnt beyond 32 bits, as found by fuzzing",
     R"({"text_recognition":{"plat_cfg":"pjson","wue_length":8,"post_[]_cfg":[{"op_type":"TextResult","op_out_name":"out"}],"text_func":[{"func_type":1,"enable_sp":1,"op_list":["det","rec"],"multi_op_list":["t;k"],"extract_frame":[{"op_type":["de4","trk"],"in_cnt":184467440737095516161,"out_cnt":2}]}]}})",
     -1,
     64,
     {" [json.exception.out_of_range.406] number out of range: 1.844674407370955e+20\n"},
     nullptr},
    {"negative fractional func_type",
     R"({"text_recognition": {"text_func": [{"func_type": -1.5}]}})",
     -1,
     64,
     {" [json.exception.out_of_range.406] number out of range: -1.5\n"},
     nullptr},
    {"func_type past 64 bits",
     R"({"text_recognition": {"text_func": [{"func_type": 1.8446744073709552e19}]}})",
     -1,
     64,
     {" [json.exception.out_of_range.406] number out of range: 1.8446744073709552e+19\n"},
     nullptr},
    // An integer outside the member's type is refused, not wrapped.
    {"que_length integer past 32 bits",
     R"({"text_recognition": {"que_length": 4294967304}})",
     -1,
     64,
     {" [json.exception.out_of_range.406] number out of range: 4294967304\n"},
     nullptr},
    {"negative func_type",
     R"({"text_recognition": {"text_func": [{"func_type": -1}]}})",
     -1,
     64,
     {" [json.exception.out_of_range.406] number out of range: -1\n"},
     nullptr},
    {"que_length past 32 bits",
     R"({"text_recognition": {"que_length": 2147483648.0}})",
     -1,
     64,
     {" [json.exception.out_of_range.406] number out of range: 2147483648.0\n"},
     nullptr},
    {"enable_sp below 32 bits",
     R"({"text_recognition": {"text_func": [{"func_type": 2, "enable_sp": -2147483649.0}]}})",
     -1,
     64,
     {" [json.exception.out_of_range.406] number out of range: -2147483649.0\n"},
     nullptr},
    {"counts at the ends of 32 bits",
     R"({"text_recognition": {"que_length": 2147483647, "text_func": [{"func_type": 0,
        "op_list": ["a"], "enable_sp": -1,
        "extract_frame": [{"in_cnt": -2147483648, "out_cnt": 2147483647, "op_type": ["a"]}]}]}})",
     0,
     2147483647,
     {},
     [](const TextAdapter& a) {
       // Ends the check if the function is missing, since at() below would throw.
       ASSERT_EQ(a.text_funcs.count(0), 1u);
       EXPECT_EQ(a.text_funcs.at(0).enable_sp, -1);
       // Both ends of the 32-bit range are accepted unchanged.
       ExpectExtract(a.text_funcs.at(0), {{"a", INT32_MIN, INT32_MAX}});
     }},
    {"missing func_type",
     R"({"text_recognition": {"text_func": [{"op_list": ["a"]}]}})",
     -1,
     64,
     {" [json.exception.type_error.302] type must be number, but is null\n"},
     nullptr},
    {"repeated func_type",
     R"({"text_recognition": {"text_func": [
        {"func_type": 3, "op_list": ["a", "b"], "multi_op_list": ["m"],
         "extract_frame": [{"in_cnt": 1, "out_cnt": 2, "op_type": ["a"]}]},
        {"func_type": 3, "op_list": ["z"], "enable_sp": 1,
         "extract_frame": [{"in_cnt": 5, "out_cnt": 6, "op_type": ["m", "z", "b"]}]}]}})",
     0,
     64,
     {},
     [](const TextAdapter& a) {
       ASSERT_EQ(a.text_funcs.count(3), 1u);
       // The first record with a given func_type keeps its lists and flag, and the second does not
       // replace them.
       const TextFuncCfg& f = a.text_funcs.at(3);
       EXPECT_EQ(f.op_list, (std::vector<std::string>{"a", "b"}));
       EXPECT_EQ(f.multi_op_list, (std::vector<std::string>{"m"}));
       EXPECT_EQ(f.enable_sp, 0);
       // The dropped record still switched the adapter on.
       EXPECT_EQ(a.enable_sp, 1);
       // The second record's extract names are still added, looked up in the first record's lists.
       // "m" and "b" are found there and take the counts 5 and 6, while "z" is known only to the
       // dropped op_list and is left out.
       ExpectExtract(f, {{"a", 1, 2}, {"m", 5, 6}, {"b", 5, 6}});
     }},
    {"extract name in neither list",
     R"({"text_recognition": {"text_func": [{"func_type": 2, "op_list": ["a"],
        "extract_frame": [{"in_cnt": 1, "out_cnt": 1, "op_type": ["q"]}]}]}})",
     0,
     64,
     {},
     [](const TextAdapter& a) { ExpectExtract(a.text_funcs.at(2), {}); }},
    {"enable_sp 2",
     R"({"text_recognition": {"text_func": [{"func_type": 2, "enable_sp": 2}]}})",
     0,
     64,
     {},
     [](const TextAdapter& a) {
       // The function keeps the number as read, but only a 1 switches the adapter's own flag on.
       EXPECT_EQ(a.text_funcs.at(2).enable_sp, 2);
       EXPECT_EQ(a.enable_sp, 0);
     }},
    {"enable_sp 1",
     R"({"text_recognition": {"text_func": [{"func_type": 2, "enable_sp": 1}]}})",
     0,
     64,
     {},
     [](const TextAdapter& a) { EXPECT_EQ(a.enable_sp, 1); }},
    {"repeated post_op_cfg",
     R"({"text_recognition": {"post_op_cfg": [{"op_type": "od", "op_out_name": "first"},
        {"op_type": "od", "op_out_name": "second"}, {"op_type": "ab", "op_out_name": "x"}]}})",
     0,
     64,
     {},
     [](const TextAdapter& a) {
       // The first name given for an operator wins, so "second" is dropped. The map also orders
       // the operators by name, not by their place in the document.
       EXPECT_EQ(a.post_op_cfg, (std::map<std::string, std::string>{{"ab", "x"}, {"od", "first"}}));
     }},
};

class TextAppCfgTest : public VdsTest {};

TEST_F(TextAppCfgTest, CasesOfTheConfiguration) {
  for (const CfgCase& c : kCfgCases) {
    SCOPED_TRACE(c.name);
    log().Clear();
    std::string file = dir_.Write("app.json", c.text);
    // A new adapter for each row: the defaults the rows expect would otherwise be hidden by values
    // from the row before.
    TextAdapter adapter;
    EXPECT_EQ(text_adapter::ParseTextAdaptCfg(&adapter, file), c.ret);
    EXPECT_EQ(adapter.que_length, c.que_length);
    // Rows that fail on a value log the library's message alone, without the " ERROR ret" record
    // that follows an unreadable file.
    EXPECT_EQ(Texts(), c.log);
    if (c.check != nullptr) c.check(adapter);
  }
}

// Three ways to fail before any value is read: no file, a document cut short, and one nested too
// deeply. Each logs its reason first and then the return code.
TEST_F(TextAppCfgTest, UnreadableFileFails) {
  TextAdapter adapter;
  std::string absent = dir_.path() + "/absent.json";
  EXPECT_EQ(text_adapter::ParseTextAdaptCfg(&adapter, absent), -1);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{" open file failed, " + absent + "\n", " ERROR ret: -1\n"}));
  log().Clear();
  std::string broken = dir_.Write("broken.json", "{\"text_recognition\": ");
  EXPECT_EQ(text_adapter::ParseTextAdaptCfg(&adapter, broken), -1);
  // Both records are indexed below, so their number has to be right first.
  ASSERT_EQ(Texts().size(), 2u);
  // Only the start is compared, as the rest of the library's message describes the position and
  // the input.
  EXPECT_EQ(Texts()[0].rfind(" [json.exception.parse_error.101]", 0), 0u) << Texts()[0];
  EXPECT_EQ(Texts()[1], " ERROR ret: -1\n");
  // Nesting is bounded before the library parses.
  log().Clear();
  std::string deep = dir_.Write("deep.json", "{\"text_recognition\": " + std::string(200000, '['));
  EXPECT_EQ(text_adapter::ParseTextAdaptCfg(&adapter, deep), -1);
  // The opening text is 21 characters long, so offset 275 lies about 255 brackets in. The reading
  // is refused there, far ahead of the 200000 brackets in the file.
  EXPECT_EQ(Texts(), (std::vector<std::string>{" offset 275: nesting deeper than 256 levels\n",
                                               " ERROR ret: -1\n"}));
}

TEST_F(TextAppCfgTest, FunctionCountIsLoggedAtInfo) {
  // The other tests compare exact logs without this record, so the mask is widened here for it to
  // appear.
  SetMask(kAllLevels);
  std::string file = dir_.Write(
      "app.json", R"({"text_recognition": {"text_func": [{"func_type": 1}, {"func_type": 2}]}})");
  TextAdapter adapter;
  EXPECT_EQ(text_adapter::ParseTextAdaptCfg(&adapter, file), 0);
  // Searches for the one record, since the wider mask may let others through. The two types
  // differ, so both functions count.
  EXPECT_TRUE(Logged(" text func size:  2\n"));
}

}  // namespace
}  // namespace vds_test
