/*
 * Checks the calls by which a host changes a running text handle: rule updates and algorithm-info
 * updates. A rule update validates and prints the rules, asks the framework which operators handle
 * the command, forwards the list and only then records the camera's rule function. An
 * algorithm-info record is dispatched by its type to region filters, function enabling, OSD
 * settings, the glossary or the detaching of a camera. A detach blocks until the camera's results
 * and pictures are back or a limit is reached, so those tests release from another thread or set
 * the limit to zero. The fake framework records each control call, and the tests compare codes,
 * names and payload bytes.
 */
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "qv_test/text_records.h"
#include "qv_test/wait.h"
#include "throttle_clock.h"
#include "vds_fixture.h"

namespace vds_test {
namespace {

using qv_test::TextPicture;
using qv_test::TextResultTree;

// With a single text function a rule update goes through even for a camera that is not attached;
// with two, the functions of the camera decide which operators are meant.
const char kUpdateOneFunc[] = R"({"text_recognition": {"que_length": 8,
  "post_op_cfg": [{"op_type": "det", "op_out_name": "od_out"}],
  "text_func": [{"func_type": 5, "op_list": ["ocr"], "multi_op_list": ["od"],
                 "extract_frame": [{"in_cnt": 1, "out_cnt": 1, "op_type": ["ocr"]}]}]}})";
const char kUpdateTwoFuncs[] = R"({"text_recognition": {"que_length": 8, "text_func": [
  {"func_type": 5, "op_list": ["ocr", "det"]}, {"func_type": 6, "op_list": ["lpr"]}]}})";

// Host rule records; the camera of a rule sits in its record's camera word.
struct HostRules {
  explicit HostRules(int count) : rules(static_cast<size_t>(count)) {
    // Cleared bytes mean zero counts and null pointers, so a test fills in just the fields it is
    // about.
    std::memset(rules.data(), 0, rules.size() * sizeof(TbaRule));
    std::memset(&base, 0, sizeof(base));
    std::memset(&line, 0, sizeof(line));
    std::memset(&text, 0, sizeof(text));
  }
  void SetCamera(size_t i, int32_t camera) { rules[i].subfunc.camera_id = camera; }
  // Tests make these records point at base, line and text of the same object, so it must stay in
  // place until the update has returned.
  std::vector<TbaRule> rules;
  qvivs_vds_rule_base_tag base;
  qvivs_vds_rule_line_func_tag line;
  qvivs_vds_rule_text_func_tag text;
};

class TextUpdatesTest : public TextHandleTest {
 protected:
  // The update calls and RegisterPostProcCb take the address of this word as their handle, while
  // GetResultsV2 and ReleaseResults take the block itself.
  void* Word1() { return &block_->reserved0[0]; }
  int UpdateRules(HostRules& host) {
    return block_->UpdateRuleInfo(Word1(), static_cast<int>(host.rules.size()), host.rules.data());
  }
  int UpdateInfo(qvivs_vds_alg_info_tag* info) {
    return block_->UpdateAlgorithmInfo(Word1(), info);
  }
  // memset clears padding as well, which matters because some tests compare the forwarded bytes
  // with the whole record.
  static qvivs_vds_alg_info_tag Info(uint32_t type) {
    qvivs_vds_alg_info_tag info;
    std::memset(&info, 0, sizeof(info));
    info.type = type;
    return info;
  }
};

TEST_F(TextUpdatesTest, RuleUpdateRefusesNullAndAnEmptyList) {
  MakeHandle(kUpdateOneFunc);
  HostRules host(1);
  EXPECT_EQ(block_->UpdateRuleInfo(nullptr, 1, host.rules.data()), -1);
  EXPECT_EQ(block_->UpdateRuleInfo(Word1(), 1, nullptr), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" invalid parameter(null pointer).\n",
                                               " invalid parameter(null pointer).\n"}));
  log().Clear();
  EXPECT_EQ(block_->UpdateRuleInfo(Word1(), 0, host.rules.data()), -1);
  EXPECT_EQ(block_->UpdateRuleInfo(Word1(), -3, host.rules.data()), -1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" rule num:  0\n", " rule num:  -3\n"}));
  EXPECT_TRUE(fake_.controls.empty());
}

// The camera shares the word of function 9: a rule claiming that many
// functions or more would have an operator follow the camera as a pointer.
TEST_F(TextUpdatesTest, RuleWithFunctionsReachingTheCameraWordIsRefused) {
  MakeHandle(kUpdateOneFunc);
  struct Case {
    int rule;  // which of two rules claims the functions
    int32_t function_nr;
    int expected;
  };
  // The camera sits at index 9, so 9 functions fill indexes 0 to 8 and pass, while 10 would reach
  // the camera. The third case puts the bad count in the second rule: a valid first rule must not
  // be acted on before the rest are checked.
  const Case cases[] = {{0, QVIVS_VDS_RULE_CAMERA_SLOT, 0},
                        {0, QVIVS_VDS_RULE_CAMERA_SLOT + 1, -1},
                        {1, QVIVS_VDS_RULE_CAMERA_SLOT + 1, -1},
                        {0, QVIVS_RULE_MAX_FUNCS, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rule " << c.rule << " functions " << c.function_nr);
    HostRules host(2);
    host.text.type = QVIVS_VDS_RULE_FUNC_TEXT;
    for (size_t i = 0; i < 2; ++i) {
      host.rules[i].function_nr = 1;
      // Stops short of the camera's index, so the loop cannot overwrite the camera word.
      for (int f = 0; f < QVIVS_VDS_RULE_CAMERA_SLOT; ++f)
        host.rules[i].function_info_ptr[f] = &host.text;
      host.SetCamera(i, 2);
    }
    host.rules[static_cast<size_t>(c.rule)].function_nr = c.function_nr;
    fake_.controls.clear();
    log().Clear();
    EXPECT_EQ(UpdateRules(host), c.expected);
    if (c.expected == 0) continue;
    EXPECT_TRUE(fake_.controls.empty()) << "nothing reaches the framework";
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{" rule: " + std::to_string(c.rule) + " , function_nr: " +
                                        std::to_string(c.function_nr) + " , at most: 9\n"}));
  }
}

TEST_F(TextUpdatesTest, RulesArePrintedForwardedAndSetTheCameraRuleFunction) {
  MakeHandle(kUpdateOneFunc);
  SetMask(kAllLevels);
  // With one text function the answer is taken whole: tba is not in that function's op_list, yet
  // it is forwarded along with ocr.
  fake_.op_types_by_cmd[16] = {"tba", "ocr"};
  HostRules host(2);
  host.base.point_num = 2;
  host.base.points[0] = {10, 20};
  host.base.points[1] = {-3, 4};
  host.line.type = QVIVS_VDS_RULE_FUNC_LINE;
  host.line.id = 4;
  host.line.alarm_status = 1;
  host.line.sensity = 50;
  TbaRule& first = host.rules[0];
  // header[1] is what the log prints as the rule id, 7 here and 8 in the second rule.
  first.header[1] = 7;
  first.rule_type = 0;
  first.enable = 1;
  first.base_info = &host.base;
  first.function_nr = 1;
  first.function_info_ptr[0] = &host.line;
  host.SetCamera(0, 3);
  host.text.type = QVIVS_VDS_RULE_FUNC_TEXT;
  host.text.id = 2;
  // The nine fields from here on count up from 1 to 9, so two of them swapped in the printed line
  // would show.
  host.text.string_type = 1;
  host.text.min_string_length = 2;
  host.text.max_string_length = 3;
  host.text.significant_digits = 4;
  host.text.every_frame_alarm_flag = 5;
  host.text.obj_disappear_alarm_flag = 6;
  host.text.alarm_threshold_second = 7;
  host.text.repeat_alarm_second = 8;
  host.text.obj_stable_second = 9;
  TbaRule& second = host.rules[1];
  second.header[1] = 8;
  // Types 0 and 1 print the base record as a line and as a region. Type 2 is only reported as not
  // supported, and the rule is still forwarded with the others.
  second.rule_type = 2;
  second.base_info = &host.base;
  second.function_nr = 1;
  second.function_info_ptr[0] = &host.text;
  host.SetCamera(1, 3);

  ASSERT_EQ(UpdateRules(host), 0);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{
                " text tba rule, cameraid: 3 , rule id: 7 , type: 0 , enable: 1 , function_nr: 1\n",
                " alert line info, point num: 2\n", "  [ 10 , 20 ]\n", "  [ -3 , 4 ]\n",
                " text iaa alert line func type: 65537 , id: 4 , alarm_status: 1 , sensity: 50\n",
                " text tba rule, cameraid: 3 , rule id: 8 , type: 2 , enable: 0 , function_nr: 1\n",
                " base info type: 2 , not support.\n",
                " text rule func type: 65693 , id: 2 , string_type: 1 , min_string_length: 2 ,"
                " max_string_length: 3 , significant_digits: 4 , every_frame_alarm_flag: 5 ,"
                " obj_disappear_alarm_flag: 6 , alarm_threshold_second: 7 , repeat_alarm_second:"
                " 8 , obj_stable_second: 9\n",
                " update alg cmd info: 3 , success.\n"}));
  EXPECT_EQ(fake_.ControlCodes(),
            (std::vector<int>{QVAI_CTRL_GET_OP_TYPES_BY_CMD, QVAI_CTRL_OP_ALG_LIST, 16}));
  EXPECT_EQ(fake_.controls[0].cmd, 16);
  EXPECT_EQ(fake_.controls[1].camera_id, 3);
  EXPECT_EQ(fake_.controls[1].ops, (std::map<std::string, int>{{"ocr", 2}, {"tba", 2}}));
  const ControlCall& forwarded = fake_.controls[2];
  EXPECT_EQ(forwarded.camera_id, 3);
  EXPECT_EQ(forwarded.op_types, (std::set<std::string>{"ocr", "tba"}));
  auto payload = RecordOf<TbaRuleList>(forwarded.bytes);
  EXPECT_EQ(payload.header[0], 128);
  // The forwarded list points at the host's own array, not at a copy, so the host has to keep the
  // rules valid at least until the call returns.
  EXPECT_EQ(payload.rule, host.rules.data());
  EXPECT_EQ(payload.rule_num, 2);
  // Both rules name camera 3, which has a single entry; it ends with the line type of the first
  // rule, not the text type of the second.
  EXPECT_EQ(adapter_->rule_funcs, (std::map<int32_t, int32_t>{{3, QVIVS_VDS_RULE_FUNC_LINE}}));
}

// The rule's camera is the word the sub-functions read, on every build; the
// rule's other words beside it hold other values.
TEST_F(TextUpdatesTest, TheRuleCameraIsTheWordTheSubFunctionsRead) {
  MakeHandle(kUpdateOneFunc);
  fake_.op_types_by_cmd[16] = {"ocr"};
  HostRules host(1);
  host.text.type = QVIVS_VDS_RULE_FUNC_TEXT;
  TbaRule& rule = host.rules[0];
  rule.function_nr = 1;
  rule.function_info_ptr[0] = &host.text;
  // Reading one word too early or too late would give 41 or 43 as the camera.
  rule.subfunc.word0 = 41;
  rule.subfunc.camera_id = 6;
  rule.subfunc.word2 = 43;
  ASSERT_EQ(UpdateRules(host), 0);
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts()[0],
            " text tba rule, cameraid: 6 , rule id: 0 , type: 0 , enable: 0 , function_nr: 1\n");
  const std::vector<ControlCall> forwarded = fake_.ControlsOf(16);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].camera_id, 6);
  EXPECT_EQ(adapter_->rule_funcs, (std::map<int32_t, int32_t>{{6, QVIVS_VDS_RULE_FUNC_TEXT}}));
}

TEST_F(TextUpdatesTest, RulePointsArePrintedOnlyAsFarAsTheRegionRecordHolds) {
  MakeHandle(kUpdateOneFunc);
  HostRules host(1);
  // The count is printed as the host gave it, but the loop over the points stops at the size of
  // the record's array; following 1000 would read past the record.
  host.base.point_num = 1000;
  host.rules[0].rule_type = 1;
  host.rules[0].base_info = &host.base;
  ASSERT_EQ(UpdateRules(host), 0);
  std::vector<std::string> texts = Texts();
  EXPECT_EQ(texts[1], " alert region info, point num: 1000\n");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "  [ 0 , 0 ]\n"), QVIVS_VDS_RULE_BASE_POINT_MAX);
}

TEST_F(TextUpdatesTest, RuleFunctionTypeNeedsAFunction) {
  MakeHandle(kUpdateOneFunc);
  fake_.op_types_by_cmd[16] = {"ocr"};
  // A value set beforehand tells an entry left alone from one that was rewritten; neither update
  // below may change it.
  adapter_->rule_funcs[3] = 9;
  HostRules host(1);
  host.SetCamera(0, 3);
  host.rules[0].function_nr = 1;  // no pointer
  ASSERT_EQ(UpdateRules(host), 0);
  // The reverse case: a pointer is present but the count is 0, so it must not be looked at.
  host.rules[0].function_nr = 0;
  host.rules[0].function_info_ptr[0] = &host.text;
  ASSERT_EQ(UpdateRules(host), 0);
  EXPECT_EQ(fake_.ControlsOf(16).size(), 2u);
  EXPECT_EQ(adapter_->rule_funcs, (std::map<int32_t, int32_t>{{3, 9}}));
}

// How the answer of 0x10009 and the camera's function decide what is sent.
struct ByCmdCase {
  const char* name;
  const char* cfg;
  bool attach;                      // the rule's camera runs function 5
  std::set<std::string> answer;     // empty: no operator handles it
  std::vector<int> codes;           // controls after the question
  std::set<std::string> forwarded;  // names of the forwarded record
  std::vector<std::string> texts;
};

TEST_F(TextUpdatesTest, OperatorsHandlingTheRuleUpdate) {
  const ByCmdCase cases[] = {
      {"nobody handles it",
       kUpdateOneFunc,
       false,
       {},
       {},
       {},
       {" invalid operation: update rule/region.\n"}},
      {"two functions, camera not attached",
       kUpdateTwoFuncs,
       false,
       {"ocr"},
       {},
       {},
       {" enable text func first.\n"}},
      {"two functions: the camera's first function's names",
       kUpdateTwoFuncs,
       true,
       {"det", "lpr", "ocr"},
       {QVAI_CTRL_OP_ALG_LIST, 16},
       {"det", "ocr"},
       {}},
      {"none of them kept: rules still sent",
       kUpdateTwoFuncs,
       true,
       {"lpr"},
       {16},
       {},
       {" invalid operation: update rule.\n"}},
  };
  // Function 5 has ocr and det, function 6 has lpr. For a camera on function 5 the answer det,
  // lpr, ocr is cut to det and ocr. If the answer is lpr alone nothing remains: the operator list
  // control is then left out, but the rules are sent with no names.
  for (const ByCmdCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakeHandle(c.cfg);
    SetMask(kAllLevels);
    // Writing the map directly attaches the camera without a control call, so the recorded codes
    // belong to the update alone.
    if (c.attach) adapter_->camera_funcs[3] = {5};
    if (!c.answer.empty()) fake_.op_types_by_cmd[16] = c.answer;
    HostRules host(1);
    host.SetCamera(0, 3);
    ASSERT_EQ(UpdateRules(host), 0);
    std::vector<int> codes = fake_.ControlCodes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), QVAI_CTRL_GET_OP_TYPES_BY_CMD);
    // The question comes first in every case and was checked above; the case lists just what
    // follows it.
    codes.erase(codes.begin());
    EXPECT_EQ(codes, c.codes);
    if (!fake_.ControlsOf(16).empty()) {
      EXPECT_EQ(fake_.ControlsOf(16)[0].op_types, c.forwarded);
    }
    std::vector<std::string> expected = {
        " text tba rule, cameraid: 3 , rule id: 0 , type: 0 ,"
        " enable: 0 , function_nr: 0\n"};
    expected.insert(expected.end(), c.texts.begin(), c.texts.end());
    // The success line appears only where something was sent.
    if (!c.codes.empty()) expected.push_back(" update alg cmd info: 3 , success.\n");
    EXPECT_EQ(Texts(), expected);
    fake_.op_types_by_cmd.clear();
    // The next case makes a handle of its own, so this one is taken down first.
    text_adapter::TeardownTextAdapter(adapter_);
    Forget(adapter_);
  }
}

TEST_F(TextUpdatesTest, FailingFrameworkCallsEndTheRuleUpdateWithTheirCode) {
  MakeHandle(kUpdateOneFunc);
  fake_.op_types_by_cmd[16] = {"ocr"};
  HostRules host(1);
  host.SetCamera(0, 3);
  host.rules[0].function_nr = 1;
  host.rules[0].function_info_ptr[0] = &host.line;
  host.line.type = QVIVS_VDS_RULE_FUNC_LINE;
  // The framework's own code must come back to the host, not a general -1.
  fake_.control_results[16] = -7;
  EXPECT_EQ(UpdateRules(host), -7);
  EXPECT_TRUE(Logged(" ERROR ret: -7\n"));
  EXPECT_TRUE(adapter_->rule_funcs.empty()) << "a refused update changes no rule function";
  // The -7 for the rule command is still in place, so the 0 returned below also shows that the
  // rules were not sent.
  fake_.control_results[QVAI_CTRL_GET_OP_TYPES_BY_CMD] = -5;
  fake_.controls.clear();
  EXPECT_EQ(UpdateRules(host), 0) << "an unanswered question ends the update";
  EXPECT_EQ(fake_.ControlCodes(), (std::vector<int>{QVAI_CTRL_GET_OP_TYPES_BY_CMD}));
}

TEST_F(TextUpdatesTest, AlgorithmInfoRefusesNullAndIgnoresUnknownTypes) {
  MakeHandle(kUpdateOneFunc);
  // The log prints the type in decimal, so 0x2003 appears as 8195.
  qvivs_vds_alg_info_tag info = Info(0x2003);
  EXPECT_EQ(block_->UpdateAlgorithmInfo(nullptr, &info), -1);
  EXPECT_EQ(UpdateInfo(nullptr), -1);
  // An unknown type is logged as doing nothing, but the call still returns -1.
  EXPECT_EQ(UpdateInfo(&info), -1);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{
                " invalid parameter(null pointer).\n", " invalid parameter(null pointer).\n",
                " UpdateAlgorithmInfo type: 8195\n", " UpdateAlgorithmInfo do nothing! 8195\n"}));
  EXPECT_TRUE(fake_.controls.empty());
}

struct RegionCase {
  const char* name;
  int32_t region_nr;
  int32_t bad_points;  // point count of region 0 (-100: leave 2)
  const char* error;
};

TEST_F(TextUpdatesTest, RegionFiltersBeyondTheRecordAreRefused) {
  MakeHandle(kUpdateOneFunc);
  // Somebody handles the command, so a refusal below comes from the record's contents and not from
  // a lack of takers.
  fake_.op_types_by_cmd[9] = {"ocr"};
  const RegionCase cases[] = {
      {"11 regions", 11, -100, " UpdateAlgorithmInfo(region) failed, region num: 11\n"},
      {"negative region count", -1, -100, " UpdateAlgorithmInfo(region) failed, region num: -1\n"},
      {"31 points", 1, 31, " UpdateAlgorithmInfo(region) failed, region: 0 , point num: 31\n"},
      {"negative points", 1, -1,
       " UpdateAlgorithmInfo(region) failed, region: 0 , point num: -1\n"},
  };
  // 11 and 31 lie one above the 10 regions and 30 points that the next test sends with success,
  // and -1 would pass a check of the upper bound alone.
  for (const RegionCase& c : cases) {
    SCOPED_TRACE(c.name);
    log().Clear();
    qvivs_vds_region_filter_tag filter;
    std::memset(&filter, 0, sizeof(filter));
    filter.region_nr = c.region_nr;
    filter.regions[0].point_num = c.bad_points == -100 ? 2 : c.bad_points;
    qvivs_vds_alg_info_tag info = Info(QVIVS_VDS_ALG_INFO_REGION);
    info.region_filter = &filter;
    EXPECT_EQ(UpdateInfo(&info), -1);
    EXPECT_EQ(Texts(), (std::vector<std::string>{" UpdateAlgorithmInfo type: 8194\n", c.error}));
  }
  // Info clears the record, so its filter pointer is null here.
  qvivs_vds_alg_info_tag info = Info(QVIVS_VDS_ALG_INFO_REGION);
  EXPECT_EQ(UpdateInfo(&info), -1) << "no filter";
  EXPECT_TRUE(fake_.controls.empty());
}

TEST_F(TextUpdatesTest, TenRegionsAreForwardedAsRegionEntries) {
  MakeHandle(kUpdateOneFunc);
  fake_.op_types_by_cmd[9] = {"ocr"};
  qvivs_vds_region_filter_tag filter;
  std::memset(&filter, 0, sizeof(filter));
  filter.region_nr = 10;
  for (int i = 0; i < 10; ++i) {
    // Only region 9 uses all 30 points, which makes the line with 7 and 9 appear once in the log.
    // The others hold a value in their last point too, although their count is 1.
    filter.regions[i].point_num = i == 9 ? 30 : 1;
    filter.regions[i].points[0] = {static_cast<int16_t>(i), static_cast<int16_t>(100 + i)};
    filter.regions[i].points[29] = {7, static_cast<int16_t>(i)};
  }
  qvivs_vds_alg_info_tag info = Info(QVIVS_VDS_ALG_INFO_REGION);
  info.region_filter = &filter;
  info.region_camera_id = 4;
  ASSERT_EQ(UpdateInfo(&info), 0);
  std::vector<std::string> texts = Texts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[1], " od region cameraid: 4 , region_nr: 10\n");
  EXPECT_EQ(texts[2], " region[ 0 ]:\n");
  EXPECT_EQ(texts[3], "  [ 0 , 100 ]\n");
  EXPECT_EQ(texts.back(), " update region cameraid: 4\n");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "  [ 7 , 9 ]\n"), 1);
  std::vector<ControlCall> forwarded = fake_.ControlsOf(9);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].camera_id, 4);
  auto payload = RecordOf<qvivs_region_cfg_t>(forwarded[0].bytes);
  EXPECT_EQ(payload.reserved0[0], 128);
  EXPECT_EQ(payload.region_num, 10);
  ASSERT_EQ(forwarded[0].extra.size(), 2560u);
  for (int i = 0; i < 10; ++i) {
    RegionItem item;
    // Copied out because the byte buffer need not be aligned for a RegionItem.
    std::memcpy(&item, forwarded[0].extra.data() + i * 256, sizeof(item));
    EXPECT_EQ(item.reserved0[0], 256);
    EXPECT_EQ(item.reserved0[1], 0);
    EXPECT_EQ(item.enable, 1);
    EXPECT_EQ(item.camera_id, 4);
    // The host's region, a 4-byte count and 30 points of 4 bytes, makes 124 bytes and lies at
    // offset 24 of its 256-byte entry. It is compared whole, so points beyond the count must
    // arrive as well.
    EXPECT_EQ(std::memcmp(forwarded[0].extra.data() + i * 256 + 24, &filter.regions[i], 124), 0);
  }
}

TEST_F(TextUpdatesTest, EnablingATextFunctionAttachesTheCamera) {
  MakeHandle(kUpdateTwoFuncs);
  SetMask(kAllLevels);
  qvivs_vds_alg_info_tag info = Info(QVIVS_VDS_ALG_INFO_ENABLE_FUNC);
  // The configuration has functions 5 and 6. While word20 is 1 the call does nothing, so the
  // unknown 7 still succeeds; with word20 at 0 the function is looked up and refused.
  info.func_type = 7;
  info.word16 = 2;
  info.word20 = 1;
  EXPECT_EQ(UpdateInfo(&info), 0) << "disabled: not even checked";
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{" UpdateAlgorithmInfo type: 8212\n",
                                      " UpdateAlgorithmInfo Enable Func do nothing! 8212\n"}));
  log().Clear();
  info.word20 = 0;
  EXPECT_EQ(UpdateInfo(&info), -1);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{" UpdateAlgorithmInfo type: 8212\n",
                                      " vds text func: 7 , not support.\n", " ERROR ret: -1\n"}));
  EXPECT_TRUE(fake_.controls.empty());
  info.func_type = 6;
  EXPECT_EQ(UpdateInfo(&info), 0);
  // word16 named the camera: camera 2 now runs function 6, and the operator list sent below holds
  // that function's lpr alone.
  EXPECT_EQ(adapter_->camera_funcs, (std::map<int32_t, std::vector<uint64_t>>{{2, {6}}}));
  EXPECT_EQ(
      RecordOf<qvai_ctrl_camera_tag>(fake_.ControlsOf(QVAI_CTRL_ATTACH_CAMERA)[0].bytes).camera_id,
      2);
  EXPECT_EQ(fake_.ControlsOf(QVAI_CTRL_OP_ALG_LIST)[0].ops,
            (std::map<std::string, int>{{"lpr", 2}}));
}

TEST_F(TextUpdatesTest, OsdSettingsGoToTheirOperators) {
  MakeHandle(kUpdateOneFunc);
  fake_.op_types_by_cmd[4011] = {"osd"};
  qvivs_vds_alg_info_tag info = Info(QVIVS_VDS_ALG_INFO_OSD);
  // The meaning of the words depends on the type. Here word8 is the camera, word12 the timestamp
  // format and word16 the filter; in the detach records further down word12 is the camera and
  // word16 the switch.
  info.words.word8 = 3;
  info.words.word12 = 2;
  info.word16 = 1;
  ASSERT_EQ(UpdateInfo(&info), 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         " UpdateAlgorithmInfo type: 8352\n",
                         " osd cfg cameraid: 3 , timestamp_format: 2 , timestamp_filter: 1\n",
                         " update osd cfg cameraid: 3\n"}));
  std::vector<ControlCall> forwarded = fake_.ControlsOf(4011);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].camera_id, 3);
  // The record is forwarded byte for byte, type word included.
  EXPECT_EQ(forwarded[0].bytes, BytesOf(info));
  fake_.control_results[4011] = -9;
  log().Clear();
  EXPECT_EQ(UpdateInfo(&info), -9);
  EXPECT_EQ(Texts().back(), " ERROR ret: -9\n");
}

TEST_F(TextUpdatesTest, GlossaryNeedsASingleTextFunction) {
  MakeHandle(kUpdateTwoFuncs);
  qvivs_vds_alg_info_tag info = Info(QVIVS_VDS_ALG_INFO_GLOSSARY);
  // Five characters with brackets and quotes, the length passed in word20.
  const char glossary[] = "[\"a\"]";
  info.glossary = glossary;
  info.word20 = 5;
  fake_.op_types_by_cmd[1054] = {"ocr"};
  // With two functions the call reports success although nothing is sent; the log line is the only
  // sign of it.
  EXPECT_EQ(UpdateInfo(&info), 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{" UpdateAlgorithmInfo type: 8367\n",
                                               "  text func num: 2 , please check.\n"}));
  EXPECT_TRUE(fake_.controls.empty());

  MakeHandle(kUpdateOneFunc);
  SetMask(kAllLevels);
  fake_.op_types_by_cmd[1054] = {"ocr"};
  ASSERT_EQ(UpdateInfo(&info), 0);
  // The address changes from run to run and its printed form depends on the library, so the
  // expected text is produced by a stream too.
  std::ostringstream address;
  address << static_cast<const void*>(glossary);
  EXPECT_TRUE(
      Logged(" compliance glossary cfg, length: 5 , value address:  " + address.str() + "\n"));
  EXPECT_TRUE(Logged(" update compliance glossary cfg.\n"));
  std::vector<ControlCall> forwarded = fake_.ControlsOf(1054);
  ASSERT_EQ(forwarded.size(), 1u);
  // The glossary belongs to no particular camera and goes out with camera 0.
  EXPECT_EQ(forwarded[0].camera_id, 0);
  EXPECT_EQ(forwarded[0].bytes, BytesOf(info));
}

// Counts the host's returned pictures.
struct ReturnedPictures {
  std::mutex mutex;
  std::vector<int32_t> indexes;
  static int Record(void* user, qvvis_pic_v2_tag** pictures, int count) {
    auto* returned = static_cast<ReturnedPictures*>(user);
    std::lock_guard<std::mutex> lock(returned->mutex);
    // Keeps the index and not the pointer, so the record stays meaningful whatever later happens
    // to the picture.
    for (int i = 0; i < count; ++i) returned->indexes.push_back(pictures[i]->index);
    return 0;
  }
};

TEST_F(TextUpdatesTest, DetachNeedsAnAttachedCameraAndTheSwitch) {
  MakeHandle(kUpdateOneFunc);
  qvivs_vds_alg_info_tag info = Info(QVIVS_VDS_ALG_INFO_DETACH);
  info.words.word12 = 3;
  info.word16 = 1;
  // The switch is on, but camera 3 was never attached, so the detach fails.
  EXPECT_EQ(UpdateInfo(&info), -1);
  EXPECT_EQ(Texts().back(), " UpdateAlgorithmInfo(detach cameraId) fail, cameraid: 3\n");
  adapter_->camera_funcs[3] = {5};
  // Now the camera is attached and the switch is off: the call succeeds and leaves the camera as
  // it is.
  info.word16 = 0;
  EXPECT_EQ(UpdateInfo(&info), 0);
  EXPECT_EQ(Texts().back(), " UpdateAlgorithmInfo(detach cameraId) do nothing! 8198\n");
  EXPECT_EQ(adapter_->camera_funcs.count(3), 1u);
  EXPECT_TRUE(fake_.controls.empty());
}

TEST_F(TextUpdatesTest, DetachWaitsForTheHostsResultsThenTakesTheCameraApart) {
  MakeHandle(kUpdateOneFunc);
  ReturnedPictures returned;
  qvivs_vds_release_image_reg_tag release{&ReturnedPictures::Record, &returned};
  ASSERT_EQ(block_->RegReleaseImageCallBack(block_, &release), 0);
  TextPicture first(3, 1);
  ASSERT_EQ(Process({first.get()}), 0);
  // The result and the frame release below must name the picture the adapter put into the
  // framework, so it is taken from the recorded put. Those records want a non-const pointer, hence
  // the cast.
  qvvis_pic_v2_tag* slot = const_cast<qvvis_pic_v2_tag*>(fake_.puts.back().slots[0]);
  // A held-back picture of the camera, and a result the host holds.
  {
    text_adapter::ReleaseImgInfo held;
    held.picture = slot;
    held.release_image_flag = 1;
    held.related_cnt = 1;
    // Entered by hand under camera 3, frame 1. The host's list ends with a single 1, so this entry
    // and the frame release together must return the picture just once.
    adapter_->released_images[3][1] = held;
  }
  // The rule function and the callback registered next are state of the camera that the detach has
  // to remove.
  adapter_->rule_funcs[3] = 9;
  qvivs_vds_post_proc_reg_tag post;
  std::memset(&post, 0, sizeof(post));
  post.camera_id = 3;
  ASSERT_EQ(block_->RegisterPostProcCb(Word1(), &post), 0);
  ASSERT_EQ(adapter_->post_proc_regs.count(3), 1u);
  TextResultTree tree;
  tree.get()->picture = slot;
  fake_.results.push_back(tree.get());
  ASSERT_EQ(text_adapter::TextProcDataCb(adapter_, 1), 0);
  int room = 1, complete = 0;
  qvivs_vds_text_result_tag* held = nullptr;
  ASSERT_EQ(block_->GetResultsV2(block_, &room, &held, &complete), 0);
  ASSERT_EQ(room, 1);
  // From here on the recorded controls belong to the detach.
  fake_.controls.clear();

  // The detach must not reach the framework before the host released.
  std::mutex mutex;
  std::condition_variable changed;
  bool detach_sent = false, released = false, detach_before_release = false;
  // Runs inside the control call, so it sees whether the host had already released at the moment
  // the detach reached the framework.
  fake_.control_hook = [&](int code) {
    if (code != QVAI_CTRL_DETACH_CAMERA) return;
    std::lock_guard<std::mutex> lock(mutex);
    detach_sent = true;
    detach_before_release = !released;
    changed.notify_all();
  };
  std::thread host([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // The detach is expected to wait; give it the time to go wrong.
    changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return detach_sent; });
    // Set before the release, because the detach may go on as soon as the result is back; setting
    // it afterwards could report an early detach that never was.
    released = true;
    // The hook takes the same mutex, so it is given up before the calls that let the detach
    // continue.
    lock.unlock();
    EXPECT_EQ(block_->ReleaseResults(block_, 1, &held), 0);
    // The result alone is not enough: the detach also waits for the camera's picture to come back
    // from the framework.
    ReleaseFrame(slot);
  });
  qvivs_vds_alg_info_tag info = Info(QVIVS_VDS_ALG_INFO_DETACH);
  info.words.word12 = 3;
  info.word16 = 1;
  // Blocks this thread until the host thread has released the result and the frame.
  EXPECT_EQ(UpdateInfo(&info), 0);
  host.join();
  // The hook refers to locals of this test, so it is removed before they go out of scope.
  fake_.control_hook = nullptr;
  EXPECT_FALSE(detach_before_release);
  std::vector<ControlCall> detach = fake_.ControlsOf(QVAI_CTRL_DETACH_CAMERA);
  ASSERT_EQ(detach.size(), 1u);
  EXPECT_EQ(RecordOf<qvai_ctrl_camera_tag>(detach[0].bytes).camera_id, 3);
  EXPECT_TRUE(Logged(" cameraId begin detach: 3\n"));
  EXPECT_TRUE(Logged(" cameraId detach success: 3\n"));
  EXPECT_EQ(adapter_->camera_funcs.count(3), 0u);
  EXPECT_EQ(adapter_->rule_funcs.count(3), 0u);
  EXPECT_EQ(adapter_->post_proc_regs.count(3), 0u);
  EXPECT_EQ(returned.indexes, (std::vector<int32_t>{1}));
  EXPECT_EQ(ImageQueCount(), 8);

  // The next picture attaches the camera again; extract parameters stay sent.
  fake_.controls.clear();
  TextPicture next(3, 2);
  ASSERT_EQ(Process({next.get()}), 0);
  // The camera's entry is gone, so the picture causes a new attach followed by the operator list.
  EXPECT_EQ(fake_.ControlCodes(),
            (std::vector<int>{QVAI_CTRL_ATTACH_CAMERA, QVAI_CTRL_OP_ALG_LIST}));
}

}  // namespace
}  // namespace vds_test

namespace vds_test {
namespace {

// The detach-refusal lines among the records.
std::vector<std::string> DetachingLines(const std::vector<std::string>& texts) {
  std::vector<std::string> lines;
  for (const std::string& text : texts) {
    if (text.find("camera being detached") != std::string::npos) lines.push_back(text);
  }
  return lines;
}

// While a detach waits for the host's results, the camera is still
// attached: a result that comes meanwhile reaches the host (not given back
// to the framework), pictures and a function of that camera are refused
// with their own code (one line, through the throttle), another camera's
// pictures go on; the detach commits once the host released both results.
TEST_F(TextUpdatesTest, AWaitingDetachKeepsTheCamerasResultsAndRefusesItsPictures) {
  MakeHandle(kUpdateOneFunc);
  ScopedThrottleClock clock;
  TextPicture first(3, 1), second(3, 2);
  ASSERT_EQ(Process({first.get(), second.get()}), 0);
  // Both pictures went in with one call, so the last put holds two slots, in the order given.
  const std::vector<const qvvis_pic_v2_tag*> slots = fake_.puts.back().slots;
  ASSERT_EQ(slots.size(), 2u);
  // A fatal failure inside a helper ends only the helper; this macro makes it end the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(PumpOne(slots[0]));
  qvivs_vds_text_result_tag* held = Take();
  ASSERT_NE(held, nullptr);
  fake_.controls.clear();
  const size_t puts_before = fake_.puts.size();

  qvivs_vds_alg_info_tag info = Info(QVIVS_VDS_ALG_INFO_DETACH);
  info.words.word12 = 3;
  info.word16 = 1;
  // The detach blocks, so it needs its own thread. If an ASSERT below ends the test early, the
  // destructor of this future still waits until the detach has returned.
  std::future<int> detached = std::async(std::launch::async, [&] { return UpdateInfo(&info); });
  ASSERT_TRUE(qv_test::WaitUntil([&] {
    // The set belongs to the adapter and changes under func_mutex, so the test reads it under that
    // mutex as well. Once camera 3 is listed, the steps below fall within the wait.
    std::lock_guard<std::mutex> lock(adapter_->func_mutex);
    return adapter_->detaching_cameras.count(3) != 0;
  }));
  // The second picture's result comes during the wait: it is the host's.
  ASSERT_NO_FATAL_FAILURE(PumpOne(slots[1]));
  EXPECT_TRUE(fake_.released_results.empty()) << "no result of the camera went back";
  qvivs_vds_text_result_tag* late = Take();
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->result.picture, slots[1]);

  TextPicture refused(3, 9), other(4, 1);
  // Together with the mixed call and the enable below this makes 1002 refused calls, which may
  // leave one log line in all.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Process({refused.get()}), QVIVS_VDS_ERR_DETACHING);
  // The picture of camera 4 comes first, so a check made one picture at a time would already have
  // put it. The unchanged number of puts shows that the list is checked whole.
  ASSERT_EQ(Process({other.get(), refused.get()}), QVIVS_VDS_ERR_DETACHING) << "refused whole";
  // word20 stays 0, which asks for enabling, so the refusal is due to the detach alone.
  qvivs_vds_alg_info_tag enable = Info(QVIVS_VDS_ALG_INFO_ENABLE_FUNC);
  enable.func_type = 5;
  enable.word16 = 3;
  EXPECT_EQ(UpdateInfo(&enable), QVIVS_VDS_ERR_DETACHING);
  EXPECT_EQ(fake_.puts.size(), puts_before) << "nothing of a refused call reached the framework";
  EXPECT_TRUE(fake_.ControlsOf(QVAI_CTRL_ATTACH_CAMERA).empty());
  EXPECT_EQ(DetachingLines(Texts()),
            std::vector<std::string>{" camera being detached, call refused, cameraid: 3\n"});
  ASSERT_EQ(Process({other.get()}), 0) << "another camera goes on";
  // A wait of 0 ms just asks for the state: two results are still out, so the detach must still be
  // pending.
  EXPECT_EQ(detached.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  ASSERT_EQ(block_->ReleaseResults(block_, 1, &held), 0);
  ASSERT_EQ(block_->ReleaseResults(block_, 1, &late), 0);
  // The frames have to come back as well as the results; the detach counts pictures that are still
  // out.
  ASSERT_NO_FATAL_FAILURE(ReleaseFrame(slots[0]));
  ASSERT_NO_FATAL_FAILURE(ReleaseFrame(slots[1]));
  EXPECT_EQ(detached.get(), 0);
  EXPECT_EQ(fake_.ControlsOf(QVAI_CTRL_DETACH_CAMERA).size(), 1u);
  EXPECT_EQ(adapter_->camera_funcs.count(3), 0u);
  EXPECT_TRUE(adapter_->detaching_cameras.empty());
  EXPECT_EQ(Process({refused.get()}), 0) << "attached again once the detach returned";
}

// Two cameras, each with a result the host holds: a detach counts only its
// own camera's. At its limit it leaves the camera attached and feeding (no
// new attach reaches the framework); once the host released that camera's
// result it goes through, the other camera's result still held.
TEST_F(TextUpdatesTest, ADetachCountsOnlyItsCamerasResultsAndATimedOutOneChangesNothing) {
  MakeHandle(kUpdateOneFunc);
  adapter_->detach_wait_ms = 0;  // the host below could only release after the call
  TextPicture mine(3, 1), other(4, 1);
  ASSERT_EQ(Process({mine.get(), other.get()}), 0);
  const std::vector<const qvvis_pic_v2_tag*> slots = fake_.puts.back().slots;
  ASSERT_EQ(slots.size(), 2u);
  ASSERT_NO_FATAL_FAILURE(PumpOne(slots[0]));
  ASSERT_NO_FATAL_FAILURE(PumpOne(slots[1]));
  qvivs_vds_text_result_tag* mine_slot = Take();
  qvivs_vds_text_result_tag* other_slot = Take();
  ASSERT_NE(mine_slot, nullptr);
  ASSERT_NE(other_slot, nullptr);
  ASSERT_EQ(mine_slot->result.picture, slots[0]);
  ASSERT_EQ(other_slot->result.picture, slots[1]);
  fake_.controls.clear();

  qvivs_vds_alg_info_tag info = Info(QVIVS_VDS_ALG_INFO_DETACH);
  info.words.word12 = 3;
  info.word16 = 1;
  // With a limit of 0 the call looks at the counts and gives up at once, so it can run on the
  // test's own thread.
  EXPECT_EQ(UpdateInfo(&info), QVIVS_VDS_ERR_TIMEOUT);
  // One result and one picture, both of camera 3. Counting camera 4's as well would give 2 and 2.
  EXPECT_EQ(Texts().back(),
            " UpdateAlgorithmInfo(detach cameraId) timed out, cameraid: 3 , results still out: 1 , "
            "pictures still out: 1\n");
  EXPECT_EQ(adapter_->camera_funcs.count(3), 1u);
  // The mark that refuses pictures must go when the detach gives up, or camera 3 would stay
  // blocked for good.
  EXPECT_TRUE(adapter_->detaching_cameras.empty());
  TextPicture again(3, 2);
  EXPECT_EQ(Process({again.get()}), 0) << "still attached after the time-out";
  EXPECT_TRUE(fake_.ControlsOf(QVAI_CTRL_ATTACH_CAMERA).empty());
  EXPECT_TRUE(fake_.ControlsOf(QVAI_CTRL_DETACH_CAMERA).empty());

  // The framework gives camera 3's frames back; camera 4's stays in the graph.
  ASSERT_EQ(block_->ReleaseResults(block_, 1, &mine_slot), 0);
  ASSERT_NO_FATAL_FAILURE(ReleaseFrame(slots[0]));
  // The picture accepted after the time-out is out as well and sits in the last put. Without its
  // return the second detach would wait until its limit.
  ASSERT_NO_FATAL_FAILURE(ReleaseFrame(fake_.puts.back().slots[0]));
  // The normal limit is put back for the second try, which has nothing of camera 3 left to wait
  // for.
  adapter_->detach_wait_ms = text_adapter::kDetachWaitMs;
  EXPECT_EQ(UpdateInfo(&info), 0) << "camera 4's held result is not camera 3's";
  EXPECT_EQ(fake_.ControlsOf(QVAI_CTRL_DETACH_CAMERA).size(), 1u);
  EXPECT_EQ(adapter_->camera_funcs.count(3), 0u);
  EXPECT_EQ(adapter_->camera_funcs.count(4), 1u);
  // Camera 4's result goes back last, after the detach, so no slot is still held when the test
  // ends.
  ASSERT_EQ(block_->ReleaseResults(block_, 1, &other_slot), 0);
}

}  // namespace
}  // namespace vds_test
