/*
 * Tests how a calculator node controls its operator, decides about arriving packets by operator
 * status, and answers node commands. Graphs are built by NodeGraph, where a node must be
 * initialised and then prepared before calls can reach its calculator. Results are read from the
 * statuses, the captured log, the queues of downstream inputs, and the shared Script() and
 * FakeModule() records. Because those records outlive a test, Script() is reset before each graph
 * is built, and FakeModule() as well where its counts are checked. The last test runs processing,
 * controls and packet checks from four threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "calculator/calculator_node.h"
#include "calculator_node_graph_fixture.h"
#include "customize_op_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/stress.h"
#include "qv_test/watchdog.h"
#include "sdk/qvpipe_control_param.h"

namespace qvpipe {
namespace calculator_node_operator_test {

using qvpipe_test::ContextAt;
using qvpipe_test::FakeModule;
using qvpipe_test::FakeOperatorOptions;
using qvpipe_test::NodeGraph;
using qvpipe_test::NodeJson;
using qvpipe_test::Script;

// How the node names itself in its warnings: node name, calculator and output stream.
const char kDetName[] = "[det, CustomizeOp with output stream: det_out]";

bool Contains(const Status& status, const std::string& text) {
  return status.message().find(text) != std::string::npos;
}

// An operator node "det" of the fake operator module, read by "sink" whose
// input keeps what arrives, and a plain node "plain".
class CalculatorNodeOperatorTest : public ::testing::Test {
 protected:
  // The order matters: records are reset before calculators count in them, and the operator type
  // is registered before a graph that names it is built.
  void SetUp() override {
    Script() = qvpipe_test::CalculatorScript();
    FakeModule() = qvpipe_test::FakeOperatorModule();
    ASSERT_TRUE(OperatorRegistry::Register("cop_fake", qvpipe_test::FakeOperatorTable()).ok());
    graph_ = std::make_unique<NodeGraph>(std::vector<std::string>{
        NodeJson("det", "CustomizeOp", {"in"}, {"det_out"}, FakeOperatorOptions()),
        NodeJson("sink", "Script", {"det_out"}, {}), NodeJson("plain", "Script", {"in"}, {"p"})});
    // The handler is chosen in the running configuration, so this must come before InitializeAll.
    // The sink then never becomes ready, and its queue size counts what det delivered.
    graph_->Hold("sink");
    ASSERT_TRUE(graph_->InitializeAll().ok());
    ASSERT_TRUE(graph_->PrepareAll().ok());
  }
  void TearDown() override {
    // The operator calculator must not be deleted with a live operator.
    auto* op = dynamic_cast<CustomizeOp*>(Det().GetCalculator());
    // The cast gives null when the node no longer has a calculator, so a test that already cleaned
    // up det skips this step.
    if (op != nullptr && op->handle() != nullptr) op->Destroy().IgnoreError();
    // Comes last because the graph's destructor cleans up every node that still has a calculator.
    graph_.reset();
  }

  CalculatorNode& Det() { return graph_->Node("det"); }
  CalculatorNode& Plain() { return graph_->Node("plain"); }
  // Changes the configuration after the nodes were initialised, so the flag takes effect only if
  // the node reads it at the time of the control call.
  void SetDebug(bool debug) { graph_->Validated().MutableConfig().set_debug(debug); }
  // Brings det to `status` through its controls.
  void Reach(OperatorStatus status) {
    // Expects det to be in INIT. For INIT itself no control is called and only the final check
    // runs.
    if (status == OperatorStatus::CREATE) {
      ASSERT_TRUE(Det().CreateOperator(nullptr).ok());
    }
    if (status == OperatorStatus::BYPASS) {
      ASSERT_TRUE(Det().BypassOperator().ok());
    }
    ASSERT_EQ(Det().GetOperatorStatus(), status);
  }

  std::unique_ptr<NodeGraph> graph_;
};

// ---- Operator lifecycle ----

enum Action { kCreate, kBypass, kDestroy };

// One cell of the lifecycle table: a start status, an action on it, and the expected answer, end
// status and entry call totals. The totals count from SetUp, so destroying a created operator
// expects one create and one destroy.
struct ControlCase {
  OperatorStatus start;
  Action action;
  bool debug;
  int32_t code;      // of the answer
  std::string text;  // in the answer's message, else in the log
  OperatorStatus end;
  int creates;  // create entry calls, including reaching `start`
  int destroys;
  int32_t create_ret = 0;
};

class CalculatorNodeControlTableTest : public CalculatorNodeOperatorTest,
                                       public ::testing::WithParamInterface<ControlCase> {};

// Brings det to the start status, performs one action, then compares the answer, the end status,
// the module's call counts and the handle.
TEST_P(CalculatorNodeControlTableTest, FollowsTheLifecycleTable) {
  const ControlCase& c = GetParam();
  Reach(c.start);
  SetDebug(c.debug);
  // Set only after Reach, so that a failing create entry hits the tested action and not the way to
  // the start status.
  FakeModule().create_ret = c.create_ret;
  qv_test::ScopedPipeLogConfig bare(
      "PIPE", qv_test::BarePipePrefix((1 << LOG_LEVEL_WARN) | (1 << LOG_LEVEL_INFO)));
  // Opened after Reach, so messages from getting to the start status cannot satisfy the text
  // check.
  qv_test::PipeLogCapture log;
  Status status;
  switch (c.action) {
    case kCreate:
      status = Det().CreateOperator(nullptr);
      break;
    case kBypass:
      status = Det().BypassOperator();
      break;
    case kDestroy:
      status = Det().DestroyOperator();
      break;
  }
  EXPECT_EQ(status.code(), c.code) << status;
  if (!c.text.empty()) {
    // Refusals carry the text in the status, while accepted actions with a remark only log it, so
    // either place counts.
    EXPECT_TRUE(Contains(status, c.text) || log.AllText().find(c.text) != std::string::npos)
        << status << "\n"
        << log.AllText();
  }
  EXPECT_EQ(Det().GetOperatorStatus(), c.end);
  // A failed create still counts: with a return of -1 from INIT the entry was called once, yet the
  // status stays INIT.
  EXPECT_EQ(FakeModule().creates, c.creates);
  EXPECT_EQ(FakeModule().destroys, c.destroys);
  // The node must show a handle exactly while its status is CREATE, so a bypassed or destroyed
  // operator shows none.
  EXPECT_EQ(Det().GetOperatorHandle() != nullptr, c.end == OperatorStatus::CREATE);
}

// Status::code() is compared as a plain integer, hence the cast.
const int32_t kInternal = static_cast<int32_t>(StatusCode::kInternal);
// Must stay above kControlCases: objects at namespace scope in one source file are initialised in
// the order of their definitions, and the table reads this string.
const std::string kWarnedDebugName = std::string(" ") + kDetName;

// Repeating a create or a bypass is answered with 0 and a message, not an error. Leaving BYPASS by
// create depends on the debug flag: without it the operator is created (one create call), with it
// the node warns and stays in BYPASS. Destroying from BYPASS returns to INIT with a warning and
// without calling the module, so both counts stay 0.
const ControlCase kControlCases[] = {
    {OperatorStatus::INIT, kCreate, false, 0, "", OperatorStatus::CREATE, 1, 0},
    {OperatorStatus::INIT, kCreate, false, kInternal, "failed: ret: -1", OperatorStatus::INIT, 1, 0,
     -1},
    {OperatorStatus::INIT, kBypass, false, 0, " set operator node: det  bypass operator status!",
     OperatorStatus::BYPASS, 0, 0},
    {OperatorStatus::INIT, kDestroy, false, kInternal,
     "operator_status_ == OperatorStatus::CREATE invalid status: 0", OperatorStatus::INIT, 0, 0},
    {OperatorStatus::CREATE, kCreate, false, 0,
     " Create Operator op_name: det falied! Operator has been created!\n", OperatorStatus::CREATE,
     1, 0},
    {OperatorStatus::CREATE, kBypass, false, kInternal,
     "operator_status_ == OperatorStatus::INIT invalid status: 1", OperatorStatus::CREATE, 1, 0},
    {OperatorStatus::CREATE, kDestroy, false, 0, "", OperatorStatus::INIT, 1, 1},
    {OperatorStatus::BYPASS, kCreate, false, 0, "", OperatorStatus::CREATE, 1, 0},
    {OperatorStatus::BYPASS, kCreate, true, 0, kWarnedDebugName + " bypass status, invalid cmd:!\n",
     OperatorStatus::BYPASS, 0, 0},
    {OperatorStatus::BYPASS, kBypass, false, 0, kWarnedDebugName + " has bypass status!\n",
     OperatorStatus::BYPASS, 0, 0},
    {OperatorStatus::BYPASS, kDestroy, false, 0,
     kWarnedDebugName + " bypass status, invalid cmd:!\n", OperatorStatus::INIT, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, CalculatorNodeControlTableTest, ::testing::ValuesIn(kControlCases));

// A plain node answers in three ways: the lifecycle controls fail as internal errors, the getters
// succeed without touching their arguments, and printing or controlling the operator is
// unavailable.
TEST_F(CalculatorNodeOperatorTest, NonOperatorNodesRefuseTheControlsAndIgnoreTheGetters) {
  for (Status status :
       {Plain().CreateOperator(nullptr), Plain().BypassOperator(), Plain().DestroyOperator()}) {
    EXPECT_EQ(status.code(), kInternal);
    EXPECT_TRUE(Contains(status, "is_operator_")) << status;
    EXPECT_TRUE(Contains(status, " Only Operator Support !\n")) << status;
  }
  EXPECT_TRUE(Plain().EnableProfiler(true, 1, false, "", 0).ok());
  // The seeded 42, like the seeded map entry below, shows that the getters neither clear nor fill
  // the caller's container.
  std::vector<int64_t> data = {42};
  EXPECT_TRUE(Plain().GetProfilerData(&data).ok());
  EXPECT_TRUE(Plain().GetAlgCreateInfo(&data).ok());
  EXPECT_EQ(data, std::vector<int64_t>{42});
  std::unordered_map<std::string, int32_t> fails = {{"x", 1}};
  EXPECT_TRUE(Plain().GetInputCheckFailInfo(&fails).ok());
  EXPECT_EQ(fails.size(), 1u);

  const Status print = Plain().PrintCallAlgApiCnt("", 0);
  EXPECT_EQ(print.code(), static_cast<int32_t>(StatusCode::kUnavailable));
  EXPECT_TRUE(
      Contains(print, "[plain, Script with output stream: p]: Node must be operator node!\n"))
      << print;
  const Status control = Plain().ControlOperator(3, nullptr);
  EXPECT_EQ(control.code(), static_cast<int32_t>(StatusCode::kUnavailable));
  EXPECT_EQ(Plain().GetOperatorHandle(), nullptr);
}

// Before the operator exists the getters succeed, leave their output empty and warn, so callers
// cannot tell from the status alone that nothing was read.
TEST_F(CalculatorNodeOperatorTest, GettersWaitForTheCreatedOperator) {
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_WARN));
  qv_test::PipeLogCapture log;
  std::vector<int64_t> info;
  EXPECT_TRUE(Det().GetAlgCreateInfo(&info).ok());
  EXPECT_TRUE(info.empty());
  EXPECT_TRUE(Det().EnableProfiler(true, 1, false, "", 0).ok());
  // One warning for each of the two calls above, in order; the list is compared whole, so an extra
  // message would fail too.
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{kWarnedDebugName + "  create first!\n",
                                                   kWarnedDebugName + "  create first!\n"}));

  Reach(OperatorStatus::CREATE);
  EXPECT_TRUE(Det().GetAlgCreateInfo(&info).ok());
  EXPECT_EQ(info.size(), 2u);
  std::unordered_map<std::string, int32_t> fails;
  EXPECT_TRUE(Det().GetInputCheckFailInfo(&fails).ok());
  EXPECT_TRUE(Det().PrintCallAlgApiCnt("", 0).ok());
}

// Cleanup at the end of a run destroys the live operator and falls back to INIT. The node has to
// be prepared again before the next create, which brings the total of creates to 2.
TEST_F(CalculatorNodeOperatorTest, NextRunCreatesTheOperatorAnew) {
  Reach(OperatorStatus::CREATE);
  Det().CleanupAfterRun(OkStatus());
  EXPECT_EQ(FakeModule().destroys, 1);
  EXPECT_EQ(Det().GetOperatorStatus(), OperatorStatus::INIT);
  ASSERT_TRUE(graph_->Prepare("det").ok());
  ASSERT_TRUE(Det().CreateOperator(nullptr).ok());
  EXPECT_EQ(FakeModule().creates, 2);
  EXPECT_NE(Det().GetOperatorHandle(), nullptr);
}

// Unlike CREATE, which cleanup turns back into INIT, a bypass is kept for the next run.
TEST_F(CalculatorNodeOperatorTest, BypassOutlivesTheRun) {
  Reach(OperatorStatus::BYPASS);
  Det().CleanupAfterRun(OkStatus());
  EXPECT_EQ(Det().GetOperatorStatus(), OperatorStatus::BYPASS);
}

// ---- Packets by operator status ----

struct ValidityCase {
  // One packet decision: the node's status and the packet's own wish on one side, the action and
  // its traces in log and payload on the other.
  OperatorStatus status;
  bool bypass_by_packet;  // the packet asks to skip this operator type
  InputStreamManager::PacketAction action;
  bool logs_not_created;
  size_t bypass_entries;  // null results filled into the payload
};

class CalculatorNodeValidityTest : public CalculatorNodeOperatorTest,
                                   public ::testing::WithParamInterface<ValidityCase> {};

TEST_P(CalculatorNodeValidityTest, UsesDiscardsOrPassesOn) {
  const ValidityCase& c = GetParam();
  Reach(c.status);
  Packet packet = qvpipe_test::FrameWith(5, 0, {"img"});
  // The wish travels in the payload as a set of operator types, so it must name det's type
  // "cop_fake" and not the node's name.
  if (c.bypass_by_packet) packet.Get<OperatorIO>().bypass_op_types.insert("cop_fake");
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_ERROR));
  qv_test::PipeLogCapture log;
  // Starts from a cast number instead of a named action, so that the comparison shows
  // CheckValidity wrote the result itself.
  auto action = static_cast<InputStreamManager::PacketAction>(10);
  EXPECT_TRUE(Det().CheckValidity(packet, action).ok());
  EXPECT_EQ(action, c.action);
  // Compares two booleans: the log must be exactly this message when the row expects it, and must
  // differ from it otherwise.
  EXPECT_EQ(log.AllText() == " op :  det should be created first!\n", c.logs_not_created)
      << log.AllText();
  // The frame starts with the one entry "img". A packet passed on gains one null result and ends
  // with 2 entries; a used or discarded one keeps 1.
  EXPECT_EQ(packet.Get<OperatorIO>().entries.size(), 1 + c.bypass_entries);
}

// INIT alone discards the packet and logs an error, but the same status with the packet's own
// bypass passes it on silently, as the last row shows.
const ValidityCase kValidityCases[] = {
    {OperatorStatus::INIT, false, InputStreamManager::kDiscard, true, 0},
    {OperatorStatus::CREATE, false, InputStreamManager::kUse, false, 0},
    {OperatorStatus::BYPASS, false, InputStreamManager::kPassOn, false, 1},
    // The operator's own bypass comes before the status.
    {OperatorStatus::INIT, true, InputStreamManager::kPassOn, false, 1},
};
INSTANTIATE_TEST_SUITE_P(Table, CalculatorNodeValidityTest, ::testing::ValuesIn(kValidityCases));

// Without an operator there is no status to consult, so even a packet with an empty payload is
// used.
TEST_F(CalculatorNodeOperatorTest, NonOperatorNodeUsesEveryPacket) {
  auto action = static_cast<InputStreamManager::PacketAction>(10);
  EXPECT_TRUE(Plain().CheckValidity(qvpipe_test::CameraFrame(5, 0), action).ok());
  EXPECT_EQ(action, InputStreamManager::kUse);
}

// Takes the whole path through det's input handler: the packet reaches the sink although the
// operator's process entry is never called.
TEST_F(CalculatorNodeOperatorTest, BypassedNodePassesArrivingPacketsOn) {
  Reach(OperatorStatus::BYPASS);
  graph_->Node("det").GetInputStreamHandler()->AddPackets(
      0, {qvpipe_test::FrameWith(5, 0, {"img"})}, -1);
  // Moving the bound past the packet's timestamp 5 must not deliver anything more, so the sink
  // still holds one packet.
  graph_->Node("det").GetInputStreamHandler()->SetNextTimestampBound(0, Timestamp(9));
  EXPECT_EQ(graph_->InputOf("sink", 0).QueueSize(), 1u);
  EXPECT_EQ(FakeModule().processes, 0);
}

// ---- Operator and node commands ----

TEST_F(CalculatorNodeOperatorTest, CommandThirtyFourDeliversWhatTheOperatorWrote) {
  Reach(OperatorStatus::CREATE);
  std::vector<std::shared_ptr<OperatorIO>> records;
  // The fake answers the command by appending two records to the vector that `param.outputs`
  // points at, standing in for an operator that flushes its cache.
  FakeModule().control = [&records](int32_t, void*) {
    records.push_back(std::make_shared<OperatorIO>());
    records.push_back(std::make_shared<OperatorIO>());
  };
  FlushCacheOutParam param;
  param.outputs = &records;
  ASSERT_TRUE(Det().ControlOperator(kOpControlFlushCacheOut, &param).ok());
  EXPECT_EQ(FakeModule().last_control, kOpControlFlushCacheOut);
  // Each of the two records became one packet on det's output and waits in the held sink.
  EXPECT_EQ(graph_->InputOf("sink", 0).QueueSize(), 2u);

  // With the module returning -7 the node must report the failure and deliver nothing, so the
  // sink's queue stays at 2.
  FakeModule().control_ret = -7;
  const Status failed = Det().ControlOperator(kOpControlFlushCacheOut, &param);
  EXPECT_FALSE(failed.ok());
  EXPECT_TRUE(Contains(failed, " ControlOperator failed!\n")) << failed;
  EXPECT_EQ(graph_->InputOf("sink", 0).QueueSize(), 2u);
  const Status other = Det().ControlOperator(3, nullptr);
  EXPECT_TRUE(Contains(other, " ControlOperator failed!\n")) << other;
  // Command 3 fails because the return value is still -7, but it was passed on to the module all
  // the same.
  EXPECT_EQ(FakeModule().last_control, 3);
}

// A null parameter is refused by the node itself; the message names the argument.
TEST_F(CalculatorNodeOperatorTest, CameraUtilityNeedsAParameter) {
  const Status status = Plain().ControlNode(CalculatorNode::kSetCameraUtilCommand, nullptr);
  EXPECT_EQ(status.code(), kInternal);
  EXPECT_TRUE(Contains(status, "param")) << status;
}

// A distribution node "dist" (any calculator type works for the node's own
// decisions) with a plain node behind it.
class CalculatorNodeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Script() = qvpipe_test::CalculatorScript();
    // "u" feeds three routes: through "dist" to x1, through "merge" to x2, and through the
    // operator node "det" to x3. The searches below tell these routes apart.
    graph_ = std::make_unique<NodeGraph>(std::vector<std::string>{
        NodeJson("u", "Script", {"in"}, {"u_out"}),
        NodeJson("dist", "T", {"u_out"}, {"d0", "d1"}, R"(, "operator_options": {})"),
        NodeJson("x1", "Script", {"in", "d1"}, {"x1_out"}),
        NodeJson("merge", "T", {"in", "u_out"}, {"m_out"}),
        NodeJson("x2", "Script", {"m_out"}, {"x2_out"}),
        NodeJson("det", "CustomizeOp", {"u_out"}, {"det_out"}, FakeOperatorOptions()),
        NodeJson("x3", "Script", {"det_out"}, {"x3_out"})});
    // Renamed after validation and before Initialize, so the nodes take on the framework names
    // while the graph was validated with the plain type "T". Under both names the scripted
    // calculator is registered.
    graph_->Config("dist").set_calculator("DistributionCalculator");
    graph_->Config("merge").set_calculator("MergeCalculator");
    ASSERT_TRUE(graph_->InitializeAll().ok());
  }

  // Returns the index the node writes for `wanted`, or -1 when nothing is found. Starting from 99
  // makes an answer that was never written stand out. The graph only has to be initialised for
  // this, not prepared.
  int32_t Find(const std::string& node, const std::string& wanted) {
    UpstreamInputIndexParam param{wanted, 99};
    EXPECT_TRUE(
        graph_->Node(node).ControlNode(CalculatorNode::kFindUpstreamInputCommand, &param).ok());
    return param.index;
  }
  // Found indices count over the inputs of all nodes in one flat array, so a node's own input is
  // its base plus its position.
  int Base(const std::string& node) { return graph_->TypeInfo(node).InputStreamBaseIndex(); }

  std::unique_ptr<NodeGraph> graph_;
};

TEST_F(CalculatorNodeCommandTest, FindsTheInputAnUpstreamNodeFeeds) {
  // x1 reads "in" and "d1", and "d1" is an output of dist, so the answer is position 1 after x1's
  // base.
  EXPECT_EQ(Find("x1", "dist"), Base("x1") + 1);
  // Through a distribution node: this node's input from it.
  EXPECT_EQ(Find("x1", "u"), Base("x1") + 1);
  // Through another node: that node's own input.
  EXPECT_EQ(Find("x2", "u"), Base("merge") + 1);
  // Operator nodes are not looked through.
  EXPECT_EQ(Find("x3", "u"), -1);
  // An unknown upstream name gives -1, while the command itself still succeeds.
  EXPECT_EQ(Find("x1", "nobody"), -1);
}

TEST_F(CalculatorNodeCommandTest, DistributionCalculatorTakesTheCameraUtilityFirst) {
  // Preparing opens the calculator, which has to exist because it is asked before the inputs are.
  ASSERT_TRUE(graph_->Prepare("dist").ok());
  QvpipeUtil util;
  // A refusal must stop the command before the input stream takes the utility, which is why its
  // pointer is still null afterwards.
  Script().control = Status(StatusCode::kUnknown, "refused");
  const Status refused = graph_->Node("dist").ControlNode(5, &util);
  EXPECT_TRUE(Contains(refused, " ControlNode failed!\n")) << refused;
  EXPECT_EQ(graph_->InputOf("dist", 0).CameraUtil(), nullptr);

  Script().control = OkStatus();
  ASSERT_TRUE(graph_->Node("dist").ControlNode(5, &util).ok());
  // Two entries, because the refused call had reached the calculator as well.
  EXPECT_EQ(Script().commands, (std::vector<unsigned int>{5, 5}));
  EXPECT_EQ(graph_->InputOf("dist", 0).CameraUtil(), &util);
  EXPECT_EQ(graph_->Node("dist").CameraUtil(), &util);
}

// For nodes of other types the camera utility is set on every input without asking the calculator;
// other commands do go to the calculator.
TEST_F(CalculatorNodeCommandTest, OtherNodesTakeTheCameraUtilityInTheirInputsOnly) {
  ASSERT_TRUE(graph_->Prepare("x1").ok());
  QvpipeUtil util;
  ASSERT_TRUE(graph_->Node("x1").ControlNode(5, &util).ok());
  EXPECT_TRUE(Script().commands.empty());
  EXPECT_EQ(graph_->InputOf("x1", 0).CameraUtil(), &util);
  EXPECT_EQ(graph_->InputOf("x1", 1).CameraUtil(), &util);

  Script().control = Status(StatusCode::kUnknown, "refused");
  const Status other = graph_->Node("x1").ControlNode(7, nullptr);
  // The calculator's own text must survive next to the one the node adds.
  EXPECT_TRUE(Contains(other, "refused")) << other;
  EXPECT_TRUE(Contains(other, " ControlNode failed!\n")) << other;
  EXPECT_EQ(Script().commands, (std::vector<unsigned int>{7}));
}

// ---- Command 34 beside processing ----

// The invocations of an operator node, command 34, create, destroy and the
// packet decisions run at once; a Done context closes the node while
// command 34 waits. Lock-order and data races show under ThreadSanitizer.
TEST(CalculatorNodeOperatorStress, CommandThirtyFourBesideProcessingAndControls) {
  // Both records start from zero here, so the totals compared after the last round belong to this
  // test alone.
  Script() = qvpipe_test::CalculatorScript();
  FakeModule() = qvpipe_test::FakeOperatorModule();
  ASSERT_TRUE(OperatorRegistry::Register("cop_fake", qvpipe_test::FakeOperatorTable()).ok());
  qv_test::ScopedPipeLogConfig quiet("PIPE", qv_test::BarePipePrefix(0));
  NodeGraph graph({NodeJson("det", "CustomizeOp", {"in"}, {"det_out"}, FakeOperatorOptions()),
                   NodeJson("sink", "Script", {"det_out"}, {})});
  graph.Hold("sink");
  ASSERT_TRUE(graph.InitializeAll().ok());
  // The sink is prepared once and keeps its queue over the rounds, whereas det is closed, cleaned
  // up and prepared again in each round.
  ASSERT_TRUE(graph.Prepare("sink").ok());
  CalculatorNode& det = graph.Node("det");
  const int rounds = qv_test::StressCount(40, 8);
  const int calls = 50;
  for (int round = 0; round < rounds; ++round) {
    ASSERT_TRUE(graph.Prepare("det").ok());
    // Every round starts with a live operator, so the first destroy in the lifecycle thread has
    // something to race with.
    ASSERT_TRUE(det.CreateOperator(nullptr).ok());
    // A lock-order mistake would show as threads that never finish; the time limit turns that into
    // a failure instead of a hanging test.
    qv_test::FinishWithin(std::chrono::seconds(60), "command 34 beside processing", [&] {
      // The threads spin on this flag until all four exist, so that their loops overlap and do not
      // run one after another.
      std::atomic<bool> go{false};
      std::thread process([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < calls; ++i) {
          // Statuses are ignored throughout the threads: whether a call finds an operator depends
          // on timing, so no single answer can be expected.
          det.ProcessNode(ContextAt(det, Timestamp(i + 1))).IgnoreError();
        }
        // The Done timestamp closes the node while the other threads may still be calling into it.
        det.ProcessNode(ContextAt(det, Timestamp::Done())).IgnoreError();
      });
      std::thread command([&] {
        // The records belong to this thread alone, so a reported race would lie in the node and
        // not in the test's own parameter.
        std::vector<std::shared_ptr<OperatorIO>> records;
        FlushCacheOutParam param;
        param.outputs = &records;
        while (!go) std::this_thread::yield();
        for (int i = 0; i < calls; ++i) {
          det.ControlOperator(kOpControlFlushCacheOut, &param).IgnoreError();
        }
      });
      std::thread lifecycle([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < calls; ++i) {
          // Destroy comes first because the round began with a created operator; each pass then
          // tries to leave a live one for the next.
          det.DestroyOperator().IgnoreError();
          det.CreateOperator(nullptr).IgnoreError();
        }
      });
      // Packets arrive while the status changes.
      std::thread packets([&] {
        const Packet packet = qvpipe_test::FrameWith(1, 0, {"img"});
        while (!go) std::this_thread::yield();
        for (int i = 0; i < calls; ++i) {
          // A fresh action for each call, since only the node's status is meant to be shared with
          // the other threads.
          auto action = InputStreamManager::kUse;
          det.CheckValidity(packet, action).IgnoreError();
        }
      });
      go = true;
      process.join();
      command.join();
      lifecycle.join();
      packets.join();
      return 0;
    });
    // Done must have closed the node no matter how the controls interleaved.
    EXPECT_TRUE(det.Closed());
    // Closing the operator calculator destroyed a live operator already.
    det.DestroyOperator().IgnoreError();
    // Whichever thread came last, no operator may remain before the node is cleaned up for the
    // next round.
    EXPECT_EQ(det.GetOperatorHandle(), nullptr);
    det.CleanupAfterRun(OkStatus());
  }
  // Summed over all rounds: every created operator was destroyed exactly once, whether by a
  // control or by closing the calculator.
  EXPECT_EQ(FakeModule().creates, FakeModule().destroys);
}

}  // namespace calculator_node_operator_test
}  // namespace qvpipe
