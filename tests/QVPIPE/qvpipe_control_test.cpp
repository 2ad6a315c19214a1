/*
 * Drives a running two-operator pipe through its numeric control codes and checks statuses,
 * messages and side effects. The operators are plain callbacks that share one process-wide module
 * object, whose mutex and condition variable let a test park operator threads inside create or
 * process and see how many have entered. The fixture resets that object, starts the pipe from a
 * JSON graph and attaches the cameras; tests then create the operators, put frames and issue
 * commands, often from a second thread. Holds must be cleared before the pipe shuts down or a
 * future is joined, or the parked threads never return.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "customize_op_fixture.h"
#include "instance/calculator/customize_op.h"
#include "nlohmann/json.hpp"
#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/qvpipe_access.h"
#include "qv_test/stress.h"
#include "qv_test/temp_dir.h"
#include "sdk/camera_flush.h"
#include "sdk/qvpipe.h"
#include "sdk/qvpipe_control_param.h"
#include "sdk/qvpipe_impl.h"
#include "util/qvpipe_util.h"

namespace qvpipe {
namespace qvpipe_control_test {

// A bit mask, not a threshold: 1 is errors, 2 warnings and 4 info, so 7 leaves debug records out.
constexpr int32_t kErrorWarnInfo = 7;
// Bounds the waits on other threads, so a deadlock shows up as a failed check and not as a hanging
// run.
constexpr std::chrono::seconds kLimit{20};

// The operator module of the control tests: creates and processes can be
// held inside the module until the test lets them go.
struct ControlModule {
  // Guards the flags, counters and recorded commands below, which operator threads and the test
  // thread both touch.
  std::mutex mutex;
  // Shared by both directions: operators wait here for a hold to clear, tests wait here for a
  // counter to rise.
  std::condition_variable changed;
  bool hold_creates = false;
  bool hold_processes = false;
  // Counts entries since the last reset; leaving the callback does not lower it.
  int creates_inside = 0;
  int processes_inside = 0;
  int destroys = 0;
  std::vector<std::pair<int32_t, void*>> controls;
  // Only its address matters: it serves as the operator handle, and the value is not read.
  int instance = 0;

  // Wakes nobody, so it belongs before the pipe starts, when no operator can be waiting on a hold.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    hold_creates = hold_processes = false;
    creates_inside = processes_inside = destroys = 0;
    controls.clear();
  }
  // Takes a pointer to one of the hold flags of this object, so the same code releases creates or
  // processes.
  void Let(bool* hold) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      *hold = false;
    }
    // Wakes everyone, since several operator threads can be parked on the same hold and test
    // threads share the condition.
    changed.notify_all();
  }
  // Counts the caller inside while `hold` is set; waits until it is cleared.
  void Enter(int* inside, const bool* hold) {
    std::unique_lock<std::mutex> lock(mutex);
    // Counted before the hold is looked at, so a call that passes straight through is counted as
    // well.
    ++*inside;
    changed.notify_all();
    // Waiting gives up the mutex, which lets a second operator thread enter and be counted while
    // the first is parked.
    changed.wait(lock, [&] { return !*hold; });
  }
  // True once at least `count` calls have entered, even if some have left again; false when the
  // time limit passes first.
  bool WaitInside(const int* inside, int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kLimit, [&] { return *inside >= count; });
  }
};

// The operator callbacks are plain functions without access to the fixture, so they meet the test
// through this single object. It is built on first use, which the language makes thread-safe.
ControlModule& Module() {
  static ControlModule module;
  return module;
}

// Both nodes receive the same handle, so a handle check shows that a create ran but not which node
// it was for.
int32_t ControlOpCreate(void** handle, void*) {
  Module().Enter(&Module().creates_inside, &Module().hold_creates);
  *handle = &Module().instance;
  return 0;
}
// Keeps the parameter as a bare pointer and does not read through it, so tests can compare its
// identity and it may dangle later.
int32_t ControlOpControl(void*, int32_t command, void* param) {
  std::lock_guard<std::mutex> lock(Module().mutex);
  Module().controls.emplace_back(command, param);
  return 0;
}
// Parks first and fills the outputs afterwards, so a held frame has produced nothing downstream
// yet.
int32_t ControlOpProcess(void*, void* input, void* output) {
  Module().Enter(&Module().processes_inside, &Module().hold_processes);
  auto& inputs = *static_cast<std::vector<OperatorDataMap>*>(input);
  auto& outputs = *static_cast<std::vector<OperatorDataMap>*>(output);
  // Stops at the shorter of the two vectors. The key has to match the output_name given in the
  // node's options.
  for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i) {
    outputs[i]["box"] = std::make_shared<int>(1);
  }
  return 0;
}
int32_t ControlOpDestroy(void*) {
  std::lock_guard<std::mutex> lock(Module().mutex);
  ++Module().destroys;
  return 0;
}

// Entries not assigned here keep their value-initialized state.
OperatorFunc ControlOperatorTable() {
  OperatorFunc table{};
  table.create = ControlOpCreate;
  table.control = ControlOpControl;
  table.process = ControlOpProcess;
  table.destroy = ControlOpDestroy;
  return table;
}

// In these raw strings the quote just before a closing parenthesis belongs to the JSON. With
// "det", "frame" and "det_out" the text begins {"name": "det", and reads from ["frame"] into
// ["det_out"]. The type has to equal the key under which the fixture registers the function table.
std::string OperatorNode(const std::string& name, const std::string& input,
                         const std::string& output) {
  return R"({"name": ")" + name + R"(", "calculator": "CustomizeOp", "input_stream": [")" + input +
         R"("], "output_stream": [")" + output +
         R"("], "operator_options": {"type": "ctl_fake", "op_category": "alg",)"
         R"( "input_name": ["img"], "output_name": ["box"]}})";
}

// Two operator nodes in a row, then a merge node that is no operator.
std::string PipelinesText() {
  // Frames travel frame, det_out, cls_out, out. The model list is independent of the nodes'
  // options and feeds the model file query, which maps each type to its path.
  return R"({"graph": [{"graph_name": "ctl", "business_op_name": "b", "input_stream": ["frame"],
    "output_stream": ["out"], "max_camera_count": 1, "num_threads": 2, "node": [)" +
         OperatorNode("det", "frame", "det_out") + ", " +
         OperatorNode("cls", "det_out", "cls_out") +
         R"(, {"name": "gather", "calculator": "MergeCalculator", "input_stream": ["cls_out"],
     "output_stream": ["out"]}]}], "model": [{"path": "/models/det.json", "type": "det"},
    {"path": "/models/cls.json", "type": "cls"}]})";
}

// Starts a fresh pipe for each test with cameras attached but no operators created; tests that
// need them call CreateOperators first.
class QvPipeControlTest : public qvpipe_test::PipeSdkTest {
 protected:
  void SetUp() override {
    qvpipe_test::PipeSdkTest::SetUp();
    // Clears what the previous test left in the shared module before this pipe can call into it.
    Module().Reset();
    CameraFlush::ResetPassCountersForTest();
    pipe_log_ = std::make_unique<qv_test::ScopedPipeLogConfig>(
        "PIPE", qv_test::BarePipePrefix(kErrorWarnInfo));
    QvPipe::InitParam param;
    param.proto_file = dir_.Write("pipelines.json", PipelinesText());
    param.func_table = {{"ctl_fake", ControlOperatorTable()}};
    param.api_version = QVPIPE_VERSION;
    const Status started = pipe_.Initialize(&param);
    ASSERT_TRUE(started.ok()) << started.message();
    // Set only after a successful start, so that TearDown does not shut down a pipe whose
    // Initialize failed.
    initialized_ = true;
    // The single id -1 stands for every camera, which is why tests can put on cameras they never
    // attached by name.
    std::set<int32_t> all{-1};
    ASSERT_TRUE(pipe_.Control(1, &all).ok());
  }
  void TearDown() override {
    // A test that stopped at a failed assertion may still have operators parked; they are let go
    // before the shutdown, which could otherwise wait on them.
    Module().Let(&Module().hold_creates);
    Module().Let(&Module().hold_processes);
    if (initialized_) {
      EXPECT_TRUE(pipe_.DeInitialize().ok());
    }
    // The log setup is dropped after the shutdown, so it still covers what the pipe logs while
    // stopping.
    pipe_log_.reset();
    qvpipe_test::PipeSdkTest::TearDown();
  }

  // Sends one packet with a single "img" entry, the input name both operator nodes declare, into
  // the graph's input stream.
  Status Put(int32_t camera_id, int64_t timestamp) {
    std::vector<Packet> packets{qvpipe_test::FrameWith(timestamp, camera_id, {"img"})};
    return pipe_.PutData({"frame"}, packets);
  }
  // The request lives on this stack frame, so the command can use it only while Control runs. What
  // `param` points to belongs to the caller.
  Status NodeCommand(int32_t code, const std::string& node_name, int32_t cmd = 0,
                     void* param = nullptr) {
    NodeCtrlParam request;
    request.node_name = node_name;
    request.cmd = cmd;
    request.param = param;
    return pipe_.Control(code, &request);
  }
  // Code 6 creates the operator of one named node; a failure on the first node skips the second.
  Status CreateOperators() {
    QVPIPE_RETURN_IF_ERROR(NodeCommand(6, "det"));
    return NodeCommand(6, "cls");
  }

  qv_test::TempDir dir_;
  std::unique_ptr<qv_test::ScopedPipeLogConfig> pipe_log_;
  QvPipe pipe_;
  bool initialized_ = false;
};

// One call to Control and its expected refusal. Without null_param the call gets a request for a
// node that is not in the graph.
struct RefusalCase {
  int32_t code;
  bool null_param;
  int32_t status_code;
  std::string message_end;  // how the status message ends
};

TEST_F(QvPipeControlTest, UnknownCodesAndMissingParametersAreRefused) {
  NodeCtrlParam unknown_node;
  unknown_node.node_name = "x";
  const RefusalCase cases[] = {
      {15, false, -3, " invalid cmd: 15"},
      {0, false, -3, " invalid cmd: 0"},
      {-1, false, -3, " invalid cmd: -1"},
      {3, true, -13, ") nullptr != param\n"},
      {4, true, -13, ") param\n"},
      {5, true, -13, ") param\n"},
      {6, true, -13, ") param\n"},
      {7, true, -13, ") param\n"},
      {8, true, -13, ") param\n"},
      {9, true, -13, ") param\n"},
      {10, true, -13, ") param\n"},
      {11, true, -13, ") param\n"},
      {12, true, -13, ") param\n"},
      {13, true, -13, ") param\n"},
      {14, true, -13, ") param\n"},
      {6, false, -13, ") nullptr != pNode find node x failed!\n\n"},
      {7, false, -13, ") nullptr != pNode\n"},
      {10, false, -13, ") op\n"},
      {11, false, -13, ") op\n"},
      {12, false, -13, ") nullptr != pNode find node x failed!\n\n"},
  };
  for (const RefusalCase& test : cases) {
    SCOPED_TRACE(test.code);
    // The codes in the table that get a non-null parameter either take a node request or are
    // unknown, so one pointer type suits them.
    const Status status = pipe_.Control(test.code, test.null_param ? nullptr : &unknown_node);
    EXPECT_EQ(status.code(), test.status_code);
    const std::string message = status.message();
    // Keeps the unsigned subtraction below from wrapping when the message is shorter than the
    // expected ending.
    ASSERT_GE(message.size(), test.message_end.size()) << message;
    EXPECT_EQ(message.substr(message.size() - test.message_end.size()), test.message_end)
        << message;
  }
}

TEST_F(QvPipeControlTest, OperatorCreatesOfTwoNodesOverlapOutsideTheFacadeMutex) {
  {
    std::lock_guard<std::mutex> lock(Module().mutex);
    // Set before either thread starts; otherwise the first create could run through before the
    // second arrives.
    Module().hold_creates = true;
  }
  auto det = std::async(std::launch::async, [this] { return NodeCommand(6, "det"); });
  auto cls = std::async(std::launch::async, [this] { return NodeCommand(6, "cls"); });
  // If creates were serialized, the first would stay parked, the count would stop at 1 and this
  // would time out with false. The result is stored, not asserted, because leaving now would block
  // in the futures' destructors while the hold is still set.
  const bool both_inside = Module().WaitInside(&Module().creates_inside, 2);
  // Attaching takes the facade mutex, which no create may hold.
  std::set<int32_t> camera{4};
  auto attach = std::async(std::launch::async, [&] { return pipe_.Control(1, &camera); });
  const bool attached = attach.wait_for(kLimit) == std::future_status::ready;
  // Released before any check, so both creates can finish whatever the outcome was.
  Module().Let(&Module().hold_creates);
  EXPECT_TRUE(both_inside);
  EXPECT_TRUE(attached);
  EXPECT_TRUE(det.get().ok());
  EXPECT_TRUE(cls.get().ok());
  EXPECT_EQ(pipe_.GetNodeHandle("det"), &Module().instance);
}

TEST_F(QvPipeControlTest, NodeCommandsReachTheOperatorAndTheNode) {
  ASSERT_TRUE(CreateOperators().ok());
  int operator_param = 3;
  // Code 10 hands the command number and the pointer to the operator's control callback, which the
  // block below checks by value and by address.
  ASSERT_TRUE(NodeCommand(10, "cls", 21, &operator_param).ok());
  {
    std::lock_guard<std::mutex> lock(Module().mutex);
    ASSERT_EQ(Module().controls.size(), 1u);
    EXPECT_EQ(Module().controls[0].first, 21);
    EXPECT_EQ(Module().controls[0].second, &operator_param);
  }

  int32_t camera_id = 5;
  {
    qv_test::PipeLogCapture log;
    // Code 11 is answered by the node, not the operator: the parameter is a camera id and the
    // proof is a log line.
    ASSERT_TRUE(NodeCommand(11, "det", CMD_PIPE_CTRL_OP_UNENABLE_CAMERA, &camera_id).ok());
    EXPECT_NE(log.AllText().find("camera_id:  5  has been unenable success!"), std::string::npos)
        << log.AllText();
  }

  // The merge node has no operator: the node's own refusal comes back.
  const Status bypass = NodeCommand(12, "gather");
  EXPECT_EQ(bypass.code(), -13);
  EXPECT_NE(bypass.message().find("Only Operator Support"), std::string::npos) << bypass.message();

  // Destroys one operator only, so the counter reads 1 here; the cls operator is still there when
  // the test ends.
  ASSERT_TRUE(NodeCommand(7, "det").ok());
  std::lock_guard<std::mutex> lock(Module().mutex);
  EXPECT_EQ(Module().destroys, 1);
}

TEST_F(QvPipeControlTest, QueriesAnswerTheRunningConfigurationAndTheCameraUtility) {
  // Old content that must be gone afterwards, since the parse below would fail on it.
  std::string text = "left over";
  ASSERT_TRUE(pipe_.Control(4, &text).ok());
  // With the last argument false, a syntax error gives a discarded value instead of an exception.
  const nlohmann::json written = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(written.is_discarded()) << text;
  EXPECT_EQ(written.value("graph_name", ""), "ctl");
  EXPECT_EQ(text.substr(0, 6), "{\n    ");
  // Parsing and dumping again reproduces the text only if it already has four-space indentation
  // and the library's key order.
  EXPECT_EQ(text, written.dump(4));

  // The query fills in a pointer, so the address of the pointer is passed; the configuration
  // itself is not copied here.
  const GraphConfig* config = nullptr;
  ASSERT_TRUE(pipe_.Control(5, &config).ok());
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->graph_name(), "ctl");
  ASSERT_TRUE(written.contains("node"));
  EXPECT_EQ(written["node"].size(), static_cast<size_t>(config->node_size()));

  // The stale entry shows that the map is replaced and not merged: the comparison below allows
  // exactly the two configured models.
  std::unordered_map<std::string, std::string> files{{"stale", "entry"}};
  ASSERT_TRUE(pipe_.Control(8, &files).ok());
  EXPECT_EQ(files, (std::unordered_map<std::string, std::string>{{"det", "/models/det.json"},
                                                                 {"cls", "/models/cls.json"}}));

  // Code 13 writes through the pipe and the check reads through this pointer, so both have to
  // reach the same utility object.
  QvpipeUtil* util = nullptr;
  ASSERT_TRUE(pipe_.Control(9, &util).ok());
  ASSERT_NE(util, nullptr);
  UnoperatedStreamIndexParam indices;
  indices.camera_id = 2;
  indices.stream_indices = {0, 3};
  ASSERT_TRUE(pipe_.Control(13, &indices).ok());
  std::set<int32_t> stored;
  EXPECT_EQ(util->GetUnoperatedSteamIndexSet(2, &stored), 0);
  EXPECT_EQ(stored, (std::set<int32_t>{0, 3}));
}

TEST_F(QvPipeControlTest, FlushWaitsUntilFramesInTheOperatorAreReleased) {
  ASSERT_TRUE(CreateOperators().ok());
  {
    std::lock_guard<std::mutex> lock(Module().mutex);
    Module().hold_processes = true;
  }
  for (int64_t timestamp = 1; timestamp <= 3; ++timestamp) ASSERT_TRUE(Put(2, timestamp).ok());
  // Makes sure at least one frame is stuck in an operator; otherwise the flush could finish before
  // anything is observed.
  ASSERT_TRUE(Module().WaitInside(&Module().processes_inside, 1));

  // A camera that never put is not waited for.
  FlushParam other;
  other.camera_ids = {5};
  other.wait_release = true;
  // Camera 2 has frames stuck at this moment, so returning at all shows that the flush looks only
  // at the cameras it names.
  ASSERT_TRUE(pipe_.Control(3, &other).ok());

  // Opened after the flush of camera 5, so its log lines cannot satisfy the poll below.
  qv_test::PipeLogCapture log;
  // Leaving camera_ids empty makes the flush cover all cameras, including the one with held
  // frames.
  auto flush = std::async(std::launch::async, [this] {
    FlushParam all;
    all.wait_release = true;
    return pipe_.Control(3, &all);
  });
  // Probing with puts could block on a full queue while the operator is held.
  // The waiting pass's own line comes after puts are held; the first line
  // comes before, so a put right after it could still go in.
  ASSERT_TRUE(qvpipe_test::WaitUntil(
      [&] { return log.AllText().find(" flush total   recv: ") != std::string::npos; }));
  EXPECT_FALSE(Put(2, 10).ok());
  // A zero timeout only looks at the state: the flush must still be waiting while the operator is
  // parked.
  EXPECT_NE(flush.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  Module().Let(&Module().hold_processes);
  ASSERT_EQ(flush.wait_for(kLimit), std::future_status::ready);
  EXPECT_TRUE(flush.get().ok());
  // Puts are accepted again once the flush has returned, without a new attach.
  EXPECT_TRUE(Put(2, 11).ok());
}

TEST_F(QvPipeControlTest, WaitInOutEqualWaitsForFramesInFlightWhilePutsGoOn) {
  ASSERT_TRUE(CreateOperators().ok());
  {
    std::lock_guard<std::mutex> lock(Module().mutex);
    Module().hold_processes = true;
  }
  ASSERT_TRUE(Put(1, 1).ok());
  ASSERT_TRUE(Module().WaitInside(&Module().processes_inside, 1));
  qv_test::PipeLogCapture log;
  auto wait = std::async(std::launch::async, [this] {
    WaitInOutParam param;
    // Here -1 selects all cameras, as it does when attaching.
    param.camera_id = -1;
    return pipe_.Control(14, &param);
  });
  // The logged count of 1 shows that the wait has begun with the first frame in flight, so the
  // next put really happens during it.
  ASSERT_TRUE(qvpipe_test::WaitUntil(
      [&] { return log.AllText().find(" WaitInOutEqual   recv:  1") != std::string::npos; }));
  // Unlike a flush, this wait does not refuse new frames.
  EXPECT_TRUE(Put(1, 2).ok());
  EXPECT_NE(wait.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  Module().Let(&Module().hold_processes);
  ASSERT_EQ(wait.wait_for(kLimit), std::future_status::ready);
  EXPECT_TRUE(wait.get().ok());
}

TEST_F(QvPipeControlTest, AttachAndDetachDecideWhichCamerasPut) {
  ASSERT_TRUE(CreateOperators().ok());
  EXPECT_TRUE(Put(3, 1).ok());
  // A null set detaches every camera; code 2 accepts null where codes 3 to 14 refuse it.
  ASSERT_TRUE(pipe_.Control(2, nullptr).ok());
  const Status refused = Put(3, 2);
  EXPECT_EQ(refused.code(), -13);
  EXPECT_NE(refused.message().find(" cameraId: 3 should attached first!\n"), std::string::npos)
      << refused.message();

  std::set<int32_t> camera{5};
  ASSERT_TRUE(pipe_.Control(1, &camera).ok());
  {
    qv_test::PipeLogCapture log;
    // Attaching a camera twice succeeds and leaves only a warning.
    EXPECT_TRUE(pipe_.Control(1, &camera).ok());
    // Workers may log releases meanwhile; only the attach warning counts.
    std::vector<std::string> warnings;
    for (const qv_test::PipeLogRecord& record : log.Records()) {
      // The spelling has to match the logged text exactly.
      if (record.text.find("attched") != std::string::npos) warnings.push_back(record.text);
    }
    EXPECT_EQ(warnings, std::vector<std::string>{"  camera_id:  5  already attched!\n\n"});
  }
  EXPECT_TRUE(Put(5, 3).ok());
  // Attaching camera 5 did not bring back camera 3, which went with the general detach.
  EXPECT_FALSE(Put(3, 4).ok());
}

// Random codes with missing, unknown or valid parameters, between puts of
// random camera ids: every call answers a status and the pipe still drains.
TEST_F(QvPipeControlTest, RandomCommandsAndCameraIdsGiveStatuses) {
  ASSERT_TRUE(CreateOperators().ok());
  const uint32_t seed = 20261213u;  // fixed: a failure repeats on every run
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Both bounds are included, and each draw advances the one generator, so adding or moving a call
  // changes the whole sequence after it.
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const char* const names[] = {"det", "cls", "gather", "x", ""};
  const char* const quiet_names[] = {"gather", "x", ""};  // no operator of the run is touched
  for (int round = 0; round < 300; ++round) {
    // Reaches past both ends of the known range 1 to 14, so unknown codes turn up as well.
    const int32_t code = pick(-2, 17);
    std::set<int32_t> cameras;
    for (int i = pick(0, 3); i > 0; --i) cameras.insert(pick(-2, 6));
    FlushParam flush;
    flush.camera_ids = cameras;
    flush.wait_release = pick(0, 1) == 1;
    std::string text;
    const GraphConfig* config = nullptr;
    std::unordered_map<std::string, std::string> files;
    QvpipeUtil* util = nullptr;
    UnoperatedStreamIndexParam indices{pick(-2, 6), cameras};
    WaitInOutParam wait;
    wait.camera_id = pick(-1, 6);
    // Node commands get its address. The recorded pointer outlives this round, which is harmless
    // because it is never read through.
    int32_t camera_word = pick(0, 6);
    NodeCtrlParam node;
    // Only create and operator control may name the real operators, so codes 7, 11 and 12 cannot
    // destroy or disable them during the run.
    node.node_name = (code == 6 || code == 10) ? names[pick(0, 4)] : quiet_names[pick(0, 2)];
    node.cmd = code == 11 ? CMD_PIPE_CTRL_OP_UNENABLE_CAMERA + pick(0, 1) : pick(0, 30);
    node.param = &camera_word;
    // Indexed by code - 2, so the order must follow the codes: code 3 takes &flush and code 14
    // &wait. Control receives an untyped pointer, and a shifted entry would be read as the wrong
    // type.
    void* params[] = {&cameras, &flush, &text, &config, &node,    &node, &files,
                      &util,    &node,  &node, &node,   &indices, &wait};
    void* param = nullptr;
    // Draws 0 in about one of five cases and then leaves the parameter null, for codes that have
    // an entry in the table.
    if (code >= 2 && code <= 14 && pick(0, 4) != 0) param = params[code - 2];
    // Code 1 gets a set each time, so a null attach is not tried here.
    if (code == 1) param = &cameras;
    const Status status = pipe_.Control(code, param);
    if (code < 1 || code > 14) {
      EXPECT_EQ(status.code(), -3);
    }
    if (param == nullptr && code >= 3 && code <= 14) {
      EXPECT_EQ(status.code(), -13);
    }
    const Status put = Put(pick(-3, 6), round + 1);
    // A put may be refused, for instance because its camera was detached in an earlier round, but
    // only with one of these codes.
    EXPECT_TRUE(put.ok() || put.code() == -3 || put.code() == -9 || put.code() == -13)
        << put.message();
  }
  // The random rounds may end with cameras detached; this restores the state the fixture started
  // with.
  std::set<int32_t> all{-1};
  ASSERT_TRUE(pipe_.Control(1, &all).ok());
  WaitInOutParam everything;
  EXPECT_TRUE(pipe_.Control(14, &everything).ok());
}

// Gives the stress test its own suite name, which a gtest filter can select or leave out.
class QvPipeControlStress : public QvPipeControlTest {};

// Puts from four threads on two cameras while the camera state changes and
// flushes and waits run: every accepted frame is counted once and released
// once, and nothing is left in use.
TEST_F(QvPipeControlStress, PutsDuringAttachDetachFlushAndWaitsAllRelease) {
  ASSERT_TRUE(CreateOperators().ok());
  // Errors and warnings only: every frame would log its release.
  pipe_log_.reset();
  pipe_log_ = std::make_unique<qv_test::ScopedPipeLogConfig>("PIPE", qv_test::BarePipePrefix(3));
  const int rounds = qv_test::StressCount(60, 20);
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::atomic<int64_t> next_timestamp{1};
  std::vector<std::thread> putters;
  for (int thread = 0; thread < 4; ++thread) {
    // The thread number is captured by value, as the loop variable changes while the threads run.
    putters.emplace_back([&, thread] {
      while (!stop.load()) {
        // Two threads share each camera. The atomic counter makes timestamps unique, but threads
        // may deliver them out of order. Refused puts are expected and not counted.
        if (Put(thread % 2, next_timestamp++).ok()) ++accepted;
      }
    });
  }
  // The commands must meet puts in flight: a loaded machine may run every
  // round before a putter thread has started.
  EXPECT_TRUE(qvpipe_test::WaitUntil([&] { return accepted.load() >= 4; }));
  // Waits on a camera that keeps putting end only when the puts stop.
  std::vector<std::future<Status>> waits;
  for (int round = 0; round < rounds; ++round) {
    std::set<int32_t> cameras{0, 1};
    std::set<int32_t> one{round % 2};
    FlushParam flush_one;
    flush_one.camera_ids = one;
    flush_one.wait_release = true;
    FlushParam flush_all;
    flush_all.wait_release = round % 3 == 0;
    switch (round % 5) {
      case 0:
        // Runs in rounds 0, 5, 10 and so on, detaching cameras 0, 1, 0 in turn; the following
        // round attaches both again.
        EXPECT_TRUE(pipe_.Control(2, &one).ok());
        break;
      case 1:
        EXPECT_TRUE(pipe_.Control(1, &cameras).ok());
        break;
      case 2:
        EXPECT_TRUE(pipe_.Control(3, &flush_one).ok());
        break;
      case 3:
        EXPECT_TRUE(pipe_.Control(3, &flush_all).ok());
        break;
      default:
        // Rounds 4, 9, 14 and so on alternate between all cameras and camera 1. The round is
        // captured by value because the call outlives the iteration.
        waits.push_back(std::async(std::launch::async, [this, round] {
          WaitInOutParam wait;
          wait.camera_id = round % 2 == 0 ? -1 : 1;
          return pipe_.Control(14, &wait);
        }));
        break;
    }
  }
  // The order matters: stop the puts, join the threads, and only then expect the waits to end.
  stop = true;
  for (std::thread& putter : putters) putter.join();
  for (std::future<Status>& wait : waits) {
    ASSERT_EQ(wait.wait_for(kLimit), std::future_status::ready);
    EXPECT_TRUE(wait.get().ok());
  }
  WaitInOutParam everything;
  // Lets frames still in the pipe come out before the totals are compared.
  ASSERT_TRUE(pipe_.Control(14, &everything).ok());
  FrameAccounting& accounting = QvPipeTestAccess::Of(pipe_)->accounting();
  // Without accepted frames the equalities below would hold as 0 == 0 and prove nothing.
  EXPECT_GT(accepted.load(), 0);
  RecordProperty("accepted_frames", accepted.load());
  // A put that was refused must not have been counted as received.
  EXPECT_EQ(accounting.TotalRecvCnt(), accepted.load());
  EXPECT_EQ(accounting.TotalReleaseCnt(), accepted.load());
  EXPECT_EQ(accounting.UsingPacketCount(), 0u);
}

}  // namespace qvpipe_control_test
}  // namespace qvpipe
