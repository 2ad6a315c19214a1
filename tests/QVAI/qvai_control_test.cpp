// Control commands on whole handles: the handle-less codes, the framework's
// own codes, and the codes that go through the business operator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "handle_fixture.h"
#include "log/qvpipe_log.h"
#include "qvai.h"
#include "qvai_control.h"
#include "qvai_ctrl.h"
#include "qvai_object.h"
#include "qvai_op_option.h"
#include "qvai_solution_modules.h"
#include "qvai_test_fixture.h"
#include "records/qvpipe_comm_version.h"
#include "sdk/qvpipe_control_param.h"
#include "util/flush_param.h"

namespace qvai {
namespace {

using qvai_test::Ops;
using qvai_test::PipelinesFile;
using qvai_test::TheScript;

// Gives each test a live handle whose scripted business operator starts with op_a active on camera
// 0. The scripts, the operators' call records and the solution registration are shared outside the
// fixture, so they are reset on both sides of a test. A test sets its script, sends a command
// through QVAI_Control and reads back the status, the recorded calls and the log.
class ControlTest : public qvai_test::QvaiTest {
 protected:
  // The scripts must be reset and filled before QVAI_Create, because creation already runs the
  // scripted business operator. If creation fails, the fatal assertion keeps the test body from
  // running, though TearDown still runs.
  void SetUp() override {
    QvaiTest::SetUp();
    TheScript().Reset();
    Ops().Reset();
    RegisterSolutionModules(&qvai_test::TestSolutions);
    // This one activation is why the tests below can address op_a on camera 0 without creating it
    // first.
    TheScript().actives = {qvai_test::Active("op_a", 0)};
    qvai_create_tag create{};
    create.pipeline_file = file_.path().c_str();
    ASSERT_EQ(QVAI_Create(&table_, &create), 0) << log().AllText();
    // Creation logs too. Clearing here lets Has and the order checks see only what the commands
    // wrote.
    log().Clear();
  }
  // The handle goes first, while the solutions and scripts it was created with are still in place.
  // A null table means creation failed in SetUp, so there is nothing to destroy.
  void TearDown() override {
    if (table_ != nullptr) {
      EXPECT_EQ(QVAI_Destroy(table_), 0) << log().AllText();
    }
    RegisterSolutionModules(nullptr);
    TheScript().Reset();
    Ops().Reset();
    QvaiTest::TearDown();
  }
  // The reference is good only while the handle lives. Tests use it to seed or inspect state that
  // the C interface does not expose.
  QVAI& Object() { return *QvaiOfTable(table_); }
  bool Has(const std::string& text) { return log().AllText().find(text) != std::string::npos; }
  // Keeps the calls that start with one of two prefixes, in their recorded order. The prefix
  // "DistributeCtrl" also takes in "DistributeCtrlV2", while calls such as "GetBusinessInfo 5" are
  // dropped, so exact comparisons need not list them.
  std::vector<std::string> BusinessCalls() {
    std::vector<std::string> calls;
    for (const std::string& call : TheScript().Calls()) {
      if (call.rfind("DistributeCtrl", 0) == 0 || call.rfind("PostControl", 0) == 0) {
        calls.push_back(call);
      }
    }
    return calls;
  }

  // Creation borrows this object's path, and tests also use it to write further JSON files.
  PipelinesFile file_;
  // Stays null until QVAI_Create fills it, which is how TearDown tells whether there is a handle
  // to destroy.
  qvai_interface_tag* table_ = nullptr;
};

// Checks the record pointer itself first, then the pointers inside a record. Each refusal is -3
// and happens before the business operator is asked.
TEST_F(ControlTest, NullParametersAreRefusedNotDereferenced) {
  const int codes[] = {QVAI_CTRL_GET_ASYNC_DEPTH, QVAI_CTRL_SET_FLUSH, QVAI_CTRL_SET_LOG_LEVEL,
                       QVAI_CTRL_GET_MAX_CAMERA_CNT, QVAI_CTRL_GET_GRAPH_CAMERA_CNT,
                       QVAI_CTRL_GET_VERSION_STRING};
  for (int code : codes) {
    SCOPED_TRACE(code);
    EXPECT_EQ(QVAI_Control(table_, code, nullptr), -3);
  }
  // 0x8016 also needs its path and its output.
  int32_t count = -7;
  qvai_ctrl_max_camera_cnt_tag no_path{};
  no_path.camera_count = &count;
  // The table is null on purpose: this code is answered without a handle, so the refusal can only
  // come from the record's missing path.
  EXPECT_EQ(QVAI_Control(nullptr, QVAI_CTRL_GET_MAX_CAMERA_CNT, &no_path), -3);
  qvai_ctrl_max_camera_cnt_tag no_out{};
  no_out.pipeline_file = file_.path().c_str();
  EXPECT_EQ(QVAI_Control(nullptr, QVAI_CTRL_GET_MAX_CAMERA_CNT, &no_out), -3);
  EXPECT_EQ(count, -7);
  EXPECT_TRUE(BusinessCalls().empty());
}

// The expected 4 and 2 belong to the graph in the fixture's pipelines file, so a change to that
// file must be matched here and in the random test's last check.
TEST_F(ControlTest, TheGraphsSettingsAreAnsweredByTheFramework) {
  int32_t value = -1;
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_GET_ASYNC_DEPTH, &value), 0);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_GET_GRAPH_CAMERA_CNT, &value), 0);
  EXPECT_EQ(value, 2);
  // Framework codes never reach the business operator.
  EXPECT_TRUE(BusinessCalls().empty());
  // The running count must be back at zero once the calls have returned.
  EXPECT_EQ(Object().api_running_cnt.load(), 0);
}

TEST_F(ControlTest, TheLogLevelIsSetWithoutAHandle) {
  // The level belongs to the process and not to a handle, so it is saved here and put back at the
  // end to leave other tests unaffected.
  const int32_t before = qvpipe::GetLogLevel();
  qvai_ctrl_log_level_tag level{};
  // The utility SDK's own default: its mask, which has no getter, stays.
  level.level = 0xF;
  EXPECT_EQ(QVAI_Control(nullptr, QVAI_CTRL_SET_LOG_LEVEL, &level), 0);
  EXPECT_EQ(qvpipe::GetLogLevel(), 0xF);
  qvpipe::SetLogLevel(before);
}

// Each case writes a file with one graph per count and asks for its maximum without a handle.
TEST_F(ControlTest, MaxCameraCountIsTheLargestOfTheFilesGraphs) {
  struct Case {
    std::vector<int> counts;
    int want;
  };
  // The second case shows the floor: with counts 0 and -3 the answer is 0, never a negative
  // number.
  const Case cases[] = {{{2, 8, 4}, 8}, {{0, -3}, 0}};
  for (const Case& c : cases) {
    std::string graphs;
    // Builds the elements of the "graph" array, with a comma before each one but the first. The
    // index goes into the name, so the graphs are g0, g1 and so on, and differ otherwise only in
    // max_camera_count.
    for (size_t i = 0; i < c.counts.size(); ++i) {
      if (i != 0) graphs += ", ";
      graphs += R"({"graph_name": "g)" + std::to_string(i) +
                R"(", "business_op_name": "b", "input_stream": ["frame"],
          "output_stream": ["out"], "node": [{"name": "n", "calculator": "CustomizeOp",
          "input_stream": ["frame"], "output_stream": ["out"], "operator_options": {"type": "t",
          "support_multicam": true, "input_name": ["frame"], "output_name": ["out"]}}],
          "max_camera_count": )" +
                std::to_string(c.counts[i]) + "}";
    }
    const std::string path = file_.Write("counts.json", R"({"graph": [)" + graphs + "]}");
    int32_t count = -7;
    // The answer comes back through the camera_count pointer and the return value carries only the
    // status, so both are checked.
    qvai_ctrl_max_camera_cnt_tag record{};
    record.pipeline_file = path.c_str();
    record.camera_count = &count;
    EXPECT_EQ(QVAI_Control(nullptr, QVAI_CTRL_GET_MAX_CAMERA_CNT, &record), 0) << log().AllText();
    EXPECT_EQ(count, c.want);
  }
  // A file that does not load: its code, the output untouched.
  const std::string bad = file_.Write("bad.json", "{\"graph\": [");
  int32_t count = -7;
  qvai_ctrl_max_camera_cnt_tag record{};
  record.pipeline_file = bad.c_str();
  record.camera_count = &count;
  EXPECT_NE(QVAI_Control(nullptr, QVAI_CTRL_GET_MAX_CAMERA_CNT, &record), 0);
  EXPECT_EQ(count, -7);
}

// Counts every call to the control functions below. It is atomic because the version test asks
// from two threads.
std::atomic<int> g_version_asks{0};
// Answers command 1 by pointing the record at a string literal, which needs no freeing and
// outlives the call. The call is counted whatever the command, so an extra one of another kind
// would show up too.
int32_t VersionA(void*, int32_t command, void* param) {
  ++g_version_asks;
  if (command == 1) static_cast<qvpipe_comm_version_tag*>(param)->alg_version = "alg A 1.0";
  return 0;
}
int32_t VersionB(void*, int32_t command, void* param) {
  ++g_version_asks;
  if (command == 1) static_cast<qvpipe_comm_version_tag*>(param)->alg_version = "alg B 2.0";
  return 0;
}
// Stands for a module that cannot tell its version: it fails with -9 and leaves the record
// unwritten.
int32_t VersionFails(void*, int32_t, void*) {
  ++g_version_asks;
  return -9;
}
// Four modules over three distinct tables. The expected result is three asks, one logged failure
// for m2 and the texts of A and B in registration order.
SolutionModules VersionSolutions() {
  qvpipe::OperatorFunc a{};
  a.control = VersionA;
  qvpipe::OperatorFunc b{};
  b.control = VersionB;
  qvpipe::OperatorFunc failing{};
  failing.control = VersionFails;
  // "m1" and "m3" share a table: asked once.
  return {{"s1", {{"m1", a}, {"m2", failing}}}, {"s2", {{"m3", a}, {"m4", b}}}};
}
// Its only module fails, so no version text can be put together.
SolutionModules SilentSolutions() {
  qvpipe::OperatorFunc silent{};
  silent.control = VersionFails;
  return {{"quiet", {{"m", silent}}}};
}

// The only test that asks for the version text: the text is kept for the
// process.
TEST_F(ControlTest, TheVersionTextIsBuiltOnceFromEachTableAndKept) {
  qvai_ctrl_version_string_tag record{};
  // Starts with modules that give no text. The failure must not be remembered, or the successful
  // ask further down could not happen.
  RegisterSolutionModules(&SilentSolutions);
  EXPECT_EQ(QVAI_Control(nullptr, QVAI_CTRL_GET_VERSION_STRING, &record), -1);
  EXPECT_TRUE(Has(" AlgVersionString is none!")) << log().AllText();
  EXPECT_EQ(record.version, nullptr);

  RegisterSolutionModules(&VersionSolutions);
  // The failed attempt above has already called VersionFails, so the count restarts before the
  // asks that matter.
  g_version_asks = 0;
  log().Clear();
  // Two first asks at once build the text once.
  qvai_ctrl_version_string_tag other{};
  // Uses EXPECT and not ASSERT, since a fatal assertion would only leave the lambda and not the
  // test.
  std::thread racing([&] {
    EXPECT_EQ(QVAI_Control(nullptr, QVAI_CTRL_GET_VERSION_STRING, &other), 0);
  });
  ASSERT_EQ(QVAI_Control(nullptr, QVAI_CTRL_GET_VERSION_STRING, &record), 0);
  racing.join();
  ASSERT_NE(record.version, nullptr);
  // Compares addresses, not characters: both callers must be handed the same kept text.
  EXPECT_EQ(other.version, record.version);
  EXPECT_STREQ(record.version, "alg A 1.0\nalg B 2.0");
  // The two racing asks share one build: one call for the table of m1 and m3, one for m2 and one
  // for m4. Without the sharing the count would be higher.
  EXPECT_EQ(g_version_asks.load(), 3);
  EXPECT_TRUE(Has(" pipeline: s1 alg: m2 Control(QVPIPE_CMD_COMM_GET_VERSION) error: -9"))
      << log().AllText();
  const char* first = record.version;
  // A later ask on a fresh record gets the same address and the count stays at 3, so no module is
  // asked again.
  qvai_ctrl_version_string_tag again{};
  ASSERT_EQ(QVAI_Control(nullptr, QVAI_CTRL_GET_VERSION_STRING, &again), 0);
  EXPECT_EQ(again.version, first);
  EXPECT_EQ(g_version_asks.load(), 3);
}

// With nothing scripted, the command tries DistributeCtrlV2 and then DistributeCtrl, and fails
// with -12. 65537 is QVAI_CTRL_SET_ASYNC_DEPTH in decimal. The running count must return to zero
// on this failing path as well.
TEST_F(ControlTest, ABaseBusinessOperatorFailsItsCodesWithoutPostControl) {
  qvai_ctrl_value_tag value{};
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_SET_ASYNC_DEPTH, &value), -12);
  EXPECT_EQ(BusinessCalls(),
            (std::vector<std::string>{"DistributeCtrlV2 65537", "DistributeCtrl 65537"}));
  EXPECT_EQ(Object().api_running_cnt.load(), 0);
}

// Follows one record through three scopes: camera -1 for the input cameras known so far, a single
// camera, and a null operator type, which is stored under the empty string.
TEST_F(ControlTest, ExtractFrameSettingsPerCameraAndType) {
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_SET_EXTRACT_FRAME_PARAM, nullptr), -13);
  EXPECT_TRUE(Has("param")) << log().AllText();
  // Camera -1 before any input: nothing, no record.
  qvai_extract_frame_param_tag record{};
  record.camera_id = -1;
  record.enable = 1;
  record.in_cnt = 3;
  record.out_cnt = 1;
  // A copy, so the size comparison is against the table as it was before the command.
  const auto before = Object().extract_frame_table;
  log().Clear();
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_SET_EXTRACT_FRAME_PARAM, &record), 0);
  EXPECT_EQ(Object().extract_frame_table.size(), before.size());
  EXPECT_FALSE(Has("Config extract frame param success"));

  // Seeds two input cameras directly, without sending frames. Camera -1 now has something to apply
  // to: in_cnt 3 is written for both 1 and 5.
  Object().input_camera_set = {1, 5};
  record.op_type = "T_det";
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_SET_EXTRACT_FRAME_PARAM, &record), 0);
  // Only camera 5 is changed to 9, so camera 1 must still show 3 below.
  record.camera_id = 5;
  record.in_cnt = 9;
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_SET_EXTRACT_FRAME_PARAM, &record), 0);
  // Adds a second entry under "" for camera 5 and leaves its "T_det" entry in place.
  record.op_type = nullptr;
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_SET_EXTRACT_FRAME_PARAM, &record), 0);
  const auto& table = Object().extract_frame_table;
  EXPECT_EQ(table.at(1).op_type_configs.at("T_det").in_cnt(), 3);
  EXPECT_EQ(table.at(5).op_type_configs.at("T_det").in_cnt(), 9);
  EXPECT_EQ(table.at(5).op_type_configs.at("").in_cnt(), 9);
  EXPECT_TRUE(Has("op_type: nullptr")) << log().AllText();
}

// Runs the three modes in an order that matters: mode 0 comes last because it removes the camera
// from the input set.
TEST_F(ControlTest, FlushModesRestartTheOrdinalAndAnUnknownModeIsLogged) {
  Object().input_camera_set = {0};
  // Any value but zero would do. It makes the restart visible, since the expected ordinal
  // afterwards is 0.
  Object().extract_frame_table[0].frame_ordinal = 12;
  qvai_ctrl_flush_tag flush{};
  flush.camera_id = 0;
  // Mode 2 is unknown, yet the command returns 0 and the ordinal still restarts. Only the log
  // shows that the mode was not accepted.
  flush.mode = 2;
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_SET_FLUSH, &flush), 0);
  EXPECT_EQ(Object().extract_frame_table.at(0).frame_ordinal, 0);
  EXPECT_TRUE(Has(" param value\xA3\xBA  2  is Invalid")) << log().AllText();

  // Drops the operator calls recorded so far, because the mode 1 check compares the whole list.
  Ops().Reset();
  Object().extract_frame_table[0].frame_ordinal = 3;
  flush.mode = 1;
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_SET_FLUSH, &flush), 0);
  EXPECT_EQ(Object().extract_frame_table.at(0).frame_ordinal, 0);
  // Only the operators' flush (operator command 4), then the notice.
  EXPECT_EQ(Ops().Calls(), std::vector<std::string>{"control op_a 4 {128, 0, 2}"});
  EXPECT_EQ(TheScript().Calls().back(), "GetBusinessInfo 5");

  flush.mode = 0;
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_SET_FLUSH, &flush), 0) << log().AllText();
  // Mode 0 ends with the camera gone from the input set, unlike mode 1.
  EXPECT_TRUE(Object().input_camera_set.empty());
}

// One continuation word with the command's expected status and the exact PostControl records.
struct ContCase {
  int32_t cont;
  int want;
  std::vector<std::string> posted;
};

// Every case sends operator command 77, scripted to fail with -5, followed by 78, which succeeds.
// Word 0 stops at the failure and returns -5. Words 1 and 2 go on and return 0, but differ in what
// PostControl is told about 78: done 1 or done 0. An unknown word such as 7 gives -3.
TEST_F(ControlTest, AFailingOperatorControlFollowsItsContinuationWord) {
  const ContCase cases[] = {
      {0, -5, {}},
      {1, 0, {"op_a 77 ret -5 done 1", "op_a 78 ret 0 done 1"}},
      {2, 0, {"op_a 77 ret -5 done 1", "op_a 78 ret 0 done 0"}},
      {7, -3, {}},
  };
  for (const ContCase& c : cases) {
    SCOPED_TRACE(c.cont);
    // The script and the operator records carry over between rounds, so each case starts by
    // clearing both, and the scripted failure has to be set again.
    TheScript().Reset();
    Ops().Reset();
    Ops().control_ret[77] = -5;
    BusinessOpOption failing;
    failing.type = BusinessOpOption::kOpCtrl;
    failing.op_ctrl.op_name = "op_a";
    failing.op_ctrl.cmd = 77;
    failing.op_ctrl.op_is_cont_ctrl = c.cont;
    // Copying also carries over the continuation word, so both controls of a case have the same
    // one.
    BusinessOpOption next = failing;
    next.op_ctrl.cmd = 78;
    TheScript().ctrl_use_options = true;
    TheScript().ctrl_options = {failing, next};
    qvai_ctrl_common_tag record{};
    record.camera_id = -1;
    log().Clear();
    EXPECT_EQ(QVAI_Control(table_, 0x20000, &record), c.want) << log().AllText();
    // post_controls is read directly and not through a locking accessor, so the script's own mutex
    // is taken for the comparison.
    std::lock_guard<std::mutex> lock(TheScript().mutex);
    EXPECT_EQ(TheScript().post_controls, c.posted);
  }
  // The log is cleared in every round, so this record can only come from the last case, the one
  // with word 7.
  EXPECT_TRUE(Has("the value op_ctrl_op_is_cont_ctrl of ctrl is invalid")) << log().AllText();
}

// On the first-version path a detach control without a parameter takes the
// camera from the command's record; the operator is destroyed and the camera
// detached, then PostControl runs.
TEST_F(ControlTest, ADetachControlTakesTheCommandsCameraAndDestroysTheOperator) {
  // op_param is left unset on purpose: this is the detach that has to find its camera elsewhere.
  BusinessOpOption::OpCtrl detach;
  detach.op_name = "op_a";
  detach.cmd = QVAI_CTRL_DETACH_CAMERA;
  // Sends the command on from DistributeCtrlV2 to DistributeCtrl, which hands out the controls
  // scripted on the next line.
  TheScript().first_version = true;
  TheScript().distribute_controls = {detach};
  Ops().Reset();
  qvai_ctrl_camera_tag camera{};
  camera.camera_id = 0;
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_DETACH_CAMERA, &camera), 0) << log().AllText();
  const std::vector<std::string> calls = Ops().Calls();
  // Only the presence of the destroy and the flush is checked here, not their order.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "destroy op_a"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "control op_a 4 {128, 0, 2}"), calls.end());
  EXPECT_EQ(BusinessCalls(), (std::vector<std::string>{"DistributeCtrlV2 32788",
                                                       "DistributeCtrl 32788",
                                                       "PostControl 32788"}));
  EXPECT_FALSE(Has("DEATACH INVALID CAMERA ID"));

  // Through options a detach without a parameter stays at camera -1.
  TheScript().Reset();
  BusinessOpOption option;
  option.type = BusinessOpOption::kOpCtrl;
  option.op_ctrl = detach;
  TheScript().ctrl_use_options = true;
  TheScript().ctrl_options = {option};
  log().Clear();
  // op_a is gone already: its destroy now fails.
  EXPECT_NE(QVAI_Control(table_, QVAI_CTRL_DETACH_CAMERA, &camera), 0);
  EXPECT_TRUE(Has("DEATACH INVALID CAMERA ID ,please check if op_ctrl.op_param = correct "
                  "camera_id?"))
      << log().AllText();
}

// Packs one operator control into an option. The shared pointer to void still releases the record
// as its real type, and null means the control has no parameter. The fields not set here keep
// their defaults.
BusinessOpOption CtrlOption(const std::string& op, int32_t cmd, std::shared_ptr<void> param) {
  BusinessOpOption option;
  option.type = BusinessOpOption::kOpCtrl;
  option.op_ctrl.op_name = op;
  option.op_ctrl.cmd = cmd;
  option.op_ctrl.op_param = std::move(param);
  return option;
}

// Operator controls the framework answers (0x8018's registration, 0x8015's
// log level) do not reach the operator; 0x8016 is not one of them.
TEST_F(ControlTest, OpLevelFrameworkCodesAreAnsweredByTheFramework) {
  // The second option changes the level for the whole process, so it is restored at the end.
  const int32_t before = qvpipe::GetLogLevel();
  auto level = std::make_shared<qvai_ctrl_log_level_tag>();
  level->level = 0xF;
  TheScript().ctrl_use_options = true;
  TheScript().ctrl_options = {
      CtrlOption("op_a", QVAI_CTRL_REG_RESULT_CB, std::make_shared<qvpipe::PostProcessCbMap>()),
      CtrlOption("op_a", QVAI_CTRL_SET_LOG_LEVEL, level),
      CtrlOption("op_a", QVAI_CTRL_GET_MAX_CAMERA_CNT, nullptr)};
  Ops().Reset();
  std::vector<int32_t> wanted;
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_REG_RESULT_CB, &wanted), 0) << log().AllText();
  EXPECT_EQ(Ops().Calls(), std::vector<std::string>{"control op_a 32790"});
  EXPECT_TRUE(Has(" Config_control.op_name: op_a cmd: 32790")) << log().AllText();
  EXPECT_EQ(qvpipe::GetLogLevel(), 0xF);
  // 0x8018 went to the business operator first.
  EXPECT_EQ(BusinessCalls(),
            (std::vector<std::string>{"DistributeCtrlV2 32792", "PostControl 32792"}));
  qvpipe::SetLogLevel(before);
}

// One cached frame is wrapped in a fixed sequence: bypass on, operator stopped, cached output
// sent, operator resumed, bypass set again. Two frames are sent without any of that, and an
// operator that is not there gives success with nothing sent.
TEST_F(ControlTest, CachedSpecialOutputsOfOneFrameBypassTheCameraMeanwhile) {
  struct Case {
    const char* op;
    int32_t count;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"op_a", 1,
       {"set enable/unenable bypass ctrl op_name: op_a cmd: 10  camera_id: 0",
        "unenable ctrl op_name: op_a cmd: 3", "sp_cache_out ctrl.op_name: op_a cmd: 34",
        "enable ctrl op_name: op_a cmd: 4",
        "set enable/unenable bypass ctrl op_name: op_a cmd: 10  camera_id: 0"}},
      {"op_a", 2, {"sp_cache_out ctrl.op_name: op_a cmd: 34"}},
      {"op_z", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.count));
    Object().business_utils->AttachCameraId(0, 1);
    // The handler finds the frame count in the fifth word, index 4, which is the only one the
    // cases vary.
    int32_t frame[8] = {0, 0, 0, 0, c.count, 0, 0, 0};
    auto record = std::make_shared<qvpipe::FlushCacheOutParam>();
    // The record only points at the array. The array lives until the end of the round and so
    // covers the QVAI_Control call that reads it.
    record->frame = frame;
    BusinessOpOption option;
    option.type = BusinessOpOption::kOpCtrl;
    option.op_ctrl.op_name = c.op;
    option.op_ctrl.cmd = 34;
    option.op_ctrl.op_param = record;
    TheScript().Reset();
    TheScript().ctrl_use_options = true;
    TheScript().ctrl_options = {option};
    log().Clear();
    qvai_ctrl_common_tag common{};
    common.camera_id = 0;
    EXPECT_EQ(QVAI_Control(table_, 0x20001, &common), 0) << log().AllText();
    const std::string all = log().AllText();
    size_t at = 0;
    // Each search starts at the previous match, so the texts must appear in this order. The first
    // and last texts are equal, but the last search starts past the first match and therefore
    // needs a second occurrence.
    for (const std::string& text : c.texts) {
      at = all.find(text, at);
      ASSERT_NE(at, std::string::npos) << text << "\n" << all;
    }
    if (c.texts.empty()) {
      EXPECT_EQ(all.find("sp_cache_out"), std::string::npos);
    }
    // The text "bypass" must be wholly absent, since only a single frame calls for it.
    if (c.count == 2) {
      EXPECT_EQ(all.find("bypass"), std::string::npos);
    }
  }
}


// Packs one operator activation into an option, the counterpart of CtrlOption for activations.
BusinessOpOption ControlActiveOption(const std::string& op, int32_t camera, int32_t action) {
  BusinessOpOption option;
  option.type = BusinessOpOption::kOpActive;
  option.op_active = qvai_test::Active(op, camera, action);
  return option;
}

// Counts exact matches, so the call text must include its record words.
size_t CountOf(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// A bypass activation bypasses the node (pipe code 12), then attaches its
// camera (code 1); a node the pipe lacks fails before the attach.
TEST_F(ControlTest, ABypassActivationBypassesTheNodeThenAttachesTheCamera) {
  // Only a node without an operator can be bypassed.
  qvpipe::NodeCtrlParam destroy{"op_a", 0, nullptr};
  // Pipe code 7 destroys op_a's operator and leaves its node behind, which is the state a bypass
  // needs.
  ASSERT_TRUE(Object().pipe->Control(7, &destroy).ok());
  // Brings the pipe's own records into the log for the rest of the test. The two steps are told
  // apart by those records.
  const qv_test::ScopedPipeLogConfig pipe_log("PIPE", qv_test::BarePipePrefix(qvai_test::kAllLevels));
  log().Clear();
  BusinessOpOption::OpActive active = qvai_test::Active("op_a", 5, BusinessOpOption::kBypass);
  EXPECT_TRUE(ProcessOpActive(Object(), active).ok()) << log().AllText();
  const std::string all = log().AllText();
  const size_t bypassed = all.find("set operator node: op_a  bypass operator status!");
  ASSERT_NE(bypassed, std::string::npos) << all;
  // Searching from the bypass record onwards proves the order as well as the presence of the
  // attach.
  EXPECT_NE(all.find("attach camera_id:  5", bypassed), std::string::npos) << all;

  log().Clear();
  active = qvai_test::Active("op_z", 6, BusinessOpOption::kBypass);
  EXPECT_FALSE(ProcessOpActive(Object(), active).ok());
  EXPECT_FALSE(Has("attach camera_id:  6")) << log().AllText();
}

// Two re-creations on one camera in one command stop and flush the camera's
// operators once; the next command does it again.
TEST_F(ControlTest, ACameraIsPreparedForDestroyOncePerCommand) {
  // One command carries the same re-creation twice. Each must destroy and create op_a, giving two
  // of both, while the flush before the first destroy serves the second too, giving one.
  TheScript().ctrl_use_options = true;
  TheScript().ctrl_options = {ControlActiveOption("op_a", 0, BusinessOpOption::kRecreate),
                              ControlActiveOption("op_a", 0, BusinessOpOption::kRecreate)};
  // The second round shows that the mark for a prepared camera does not outlast its command: the
  // flush count is 1 again and not 0.
  for (int command = 0; command < 2; ++command) {
    SCOPED_TRACE(command);
    Ops().Reset();
    qvai_ctrl_common_tag record{};
    record.camera_id = 0;
    EXPECT_EQ(QVAI_Control(table_, 0x20000, &record), 0) << log().AllText();
    const std::vector<std::string> calls = Ops().Calls();
    EXPECT_EQ(CountOf(calls, "destroy op_a"), 2u);
    EXPECT_EQ(CountOf(calls, "create op_a"), 2u);
    EXPECT_EQ(CountOf(calls, "control op_a 4 {128, 0, 2}"), 1u);
  }
}

// The flushes 0x8011 asks of the pipe (their wait words); the first fails.
std::vector<bool>& ScriptedFlushes() {
  static std::vector<bool> waits;
  return waits;
}
// Records the wait word before deciding, so the first call sees a size of 1 and fails, while later
// calls see more and succeed.
qvpipe::Status FailFirstFlush(QVAI&, qvpipe::FlushParam* flush) {
  ScriptedFlushes().push_back(flush->wait_release);
  if (ScriptedFlushes().size() > 1) return qvpipe::OkStatus();
  return qvpipe::Status(qvpipe::StatusCode::kInternal, "scripted flush failure");
}
// Installs the hook over an empty list and removes it on every way out of the test, including a
// fatal assertion. A list left over from earlier would make the first flush succeed.
struct ScriptedFlushGuard {
  ScriptedFlushGuard() {
    ScriptedFlushes().clear();
    SetSetFlushPipeForTest(&FailFirstFlush);
  }
  ~ScriptedFlushGuard() { SetSetFlushPipeForTest(nullptr); }
};

// Mode 0 stops the camera's operators before flushing the pipe; when that
// flush fails they take the camera's frames again and the camera stays.
TEST_F(ControlTest, AFailedFlushOfModeZeroLetsTheOperatorsTakeTheCameraAgain) {
  Object().input_camera_set = {0};
  ScriptedFlushGuard scripted;
  qvai_ctrl_flush_tag flush{};
  flush.camera_id = 0;
  flush.mode = 0;
  // The scripted kInternal failure reaches the caller as -13.
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_SET_FLUSH, &flush), -13);
  // Exactly one flush was asked for, without waiting for release. The failure ended the sequence
  // there.
  EXPECT_EQ(ScriptedFlushes(), std::vector<bool>{false});
  const std::string all = log().AllText();
  // Operator command 3 is the stop and 4 the resume. The second search starts at the stop, so a
  // resume logged earlier would not count.
  const size_t stopped = all.find("ctrl.op_name: op_a cmd: 3");
  ASSERT_NE(stopped, std::string::npos) << all;
  EXPECT_NE(all.find("ctrl.op_name: op_a cmd: 4", stopped), std::string::npos) << all;
  EXPECT_EQ(Object().input_camera_set, std::set<int32_t>{0});
  // No operator flush (operator command 4) after the failure.
  EXPECT_EQ(CountOf(Ops().Calls(), "control op_a 4 {128, 0, 2}"), 0u);
}

// Seeded random codes and records: every call gives a status and the handle
// keeps answering. Codes whose records carry pointers are left out; the
// record's words favour the values the handlers look at.
TEST_F(ControlTest, RandomCodesAndRecordsGiveStatuses) {
  // QVAI_CTRL_SET_LOG_LEVEL is among the codes drawn, so the process's level is saved here and
  // restored after the loop.
  const int32_t level = qvpipe::GetLogLevel();
  // Random words would be taken as addresses by these handlers. A new code whose record holds a
  // pointer has to be added here.
  const std::set<int> pointer_records = {
      QVAI_CTRL_GET_MAX_CAMERA_CNT, QVAI_CTRL_REG_RESULT_CB,      QVAI_CTRL_SET_EXTRACT_FRAME_PARAM,
      QVAI_CTRL_GET_VERSION_STRING, QVAI_CTRL_CREATE_OPS,         QVAI_CTRL_GET_CONF_PATH,
      QVAI_CTRL_SET_FRAME_CFG_CB,   QVAI_CTRL_OP_ALG_LIST,        QVAI_CTRL_GET_OP_TYPES,
      QVAI_CTRL_GET_OP_TYPES_BY_CMD, QVAI_CTRL_SET_CALI_PTR,      QVAI_CTRL_GET_OP_INFO,
      QVAI_CTRL_SET_FRAME_PRE_PROC_CB};
  const int plain[] = {QVAI_CTRL_GET_ASYNC_DEPTH,     QVAI_CTRL_SET_FLUSH,
                       QVAI_CTRL_ATTACH_CAMERA,       QVAI_CTRL_ENABLE_CAMERA,
                       QVAI_CTRL_DETACH_CAMERA,       QVAI_CTRL_SET_LOG_LEVEL,
                       QVAI_CTRL_GET_GRAPH_CAMERA_CNT, QVAI_CTRL_SET_ASYNC_DEPTH,
                       QVAI_CTRL_SET_GPU_ID};
  const int32_t favoured[] = {-1, 0, 1, 2, 3};
  std::mt19937 random(105);
  for (int call = 0; call < 300; ++call) {
    int code = static_cast<int>(random());
    // A random 32-bit number hardly ever hits a real code, so about half the calls are drawn from
    // the known list instead.
    if (random() % 2 == 0) code = plain[random() % (sizeof(plain) / sizeof(plain[0]))];
    // Tested after the draw, because a fully random code could also land on one of the excluded
    // values.
    if (pointer_records.count(code) != 0) continue;
    // Aligned to 8 bytes so that a handler can read the words as a record with 64-bit fields. The
    // 32 words give it 128 bytes.
    alignas(8) int32_t words[32];
    for (int32_t& word : words) {
      // About three words in four take a favoured value, so modes, switches and camera ids are
      // often meaningful. The rest cover the whole 32-bit range.
      word = random() % 4 != 0 ? favoured[random() % 5] : static_cast<int32_t>(random());
    }
    // About one call in five passes no record at all.
    void* record = random() % 5 == 0 ? nullptr : words;
    const int ret = QVAI_Control(table_, code, record);
    EXPECT_TRUE(ret <= 0 && ret >= -16) << std::hex << code << std::dec << " " << ret;
  }
  qvpipe::SetLogLevel(level);
  int32_t depth = 0;
  EXPECT_EQ(QVAI_Control(table_, QVAI_CTRL_GET_ASYNC_DEPTH, &depth), 0);
  // Still the file's 4, although QVAI_CTRL_SET_ASYNC_DEPTH was among the codes: the unscripted
  // business operator fails that code.
  EXPECT_EQ(depth, 4);
}

}  // namespace
}  // namespace qvai
