/*
 * Checks how a CalculatorNode behaves from preparation to cleanup, by running nodes in small
 * graphs around a scripted calculator. A test builds a NodeGraph from node JSON, may edit the
 * configuration, then initializes and prepares the node, which also opens it. It sets results in
 * the shared Script(), calls ProcessNode, CloseNode or CleanupAfterRun directly, and reads back
 * the counters and stream states. The order matters: configuration edits come before Initialize,
 * and Script() results before the call that uses them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "calculator/calculator_node.h"
#include "calculator_node_graph_fixture.h"
#include "customize_op_fixture.h"
#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"
#include "util/status_util.h"

namespace qvpipe {
namespace calculator_node_run_test {

using qvpipe_test::ContextAt;
using qvpipe_test::FakeOperatorOptions;
using qvpipe_test::NodeGraph;
using qvpipe_test::NodeJson;
using qvpipe_test::Script;

bool Contains(const Status& status, const std::string& text) {
  return status.message().find(text) != std::string::npos;
}

class CalculatorNodeRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Script() and FakeModule() hand out references to state that outlives a test. Assigning fresh
    // objects resets counters such as opens and closes; otherwise an exact count like closes == 1
    // would depend on which tests ran earlier in the process.
    Script() = qvpipe_test::CalculatorScript();
    qvpipe_test::FakeModule() = qvpipe_test::FakeOperatorModule();
    ASSERT_TRUE(OperatorRegistry::Register("cop_fake", qvpipe_test::FakeOperatorTable()).ok());
  }
};

// ---- Preparing and opening ----

struct MissingCallbackCase {
  int missing;  // 0 ready-for-open, 1 schedule, 2 error
  std::string text;
};

class CalculatorNodeMissingCallbackTest
    : public CalculatorNodeRunTest,
      public ::testing::WithParamInterface<MissingCallbackCase> {};

TEST_P(CalculatorNodeMissingCallbackTest, FailsAndLeavesTheNodeUnprepared) {
  const MissingCallbackCase& c = GetParam();
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  ASSERT_TRUE(graph.Initialize("n").ok());
  std::function<void()> ready = [] {};
  std::function<void(CalculatorContext*)> schedule = [](CalculatorContext*) {};
  std::function<void(Status)> error = [](Status) {};
  // Exactly one callback is cleared in a case, so the expected text shows which of the checks
  // refused. The two literal nullptr arguments in the call below stay null throughout and are not
  // what the messages name.
  if (c.missing == 0) ready = nullptr;
  if (c.missing == 1) schedule = nullptr;
  if (c.missing == 2) error = nullptr;
  CalculatorNode& node = graph.Node("n");
  const Status status = node.PrepareForRun({}, ready, nullptr, schedule, error, nullptr);
  EXPECT_EQ(status.code(), static_cast<int32_t>(StatusCode::kInternal));
  EXPECT_TRUE(Contains(status, c.text)) << status;
  // The callbacks are checked before a calculator exists: nothing was created, opened or
  // activated, so there is nothing to undo after this failure.
  EXPECT_EQ(node.GetCalculator(), nullptr);
  EXPECT_EQ(Script().opens, 0);
  EXPECT_FALSE(node.Activated());
}

const MissingCallbackCase kMissingCallbackCases[] = {
    {0, "ready_for_open_callback is NULL"},
    {1, "schedule_callback is NULL"},
    {2, "error_callback is NULL"},
};
INSTANTIATE_TEST_SUITE_P(Table, CalculatorNodeMissingCallbackTest,
                         ::testing::ValuesIn(kMissingCallbackCases));

TEST_F(CalculatorNodeRunTest, RequiredServicesMustBeGivenOptionalOnesMayBeMissing) {
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  graph.TypeInfo("n").AddInputSidePacket("opt", true);
  graph.TypeInfo("n").AddInputSidePacket("x", false);
  ASSERT_TRUE(graph.Initialize("n").ok());

  // Only the undeclared name other is supplied here, so x stays missing and Prepare fails. It must
  // not leave a half-made calculator, since the same node is prepared again below.
  const Status missing = graph.Prepare("n", {{"other", qvpipe_test::CameraFrame(1, 0)}});
  EXPECT_EQ(missing.code(), static_cast<int32_t>(StatusCode::kInternal));
  EXPECT_TRUE(Contains(missing, "req.IsOptional()")) << missing;
  EXPECT_TRUE(Contains(missing, "required service 'x' was not provided")) << missing;
  EXPECT_EQ(graph.Node("n").GetCalculator(), nullptr);

  const Packet service = qvpipe_test::CameraFrame(7, 3);
  ASSERT_TRUE(graph.Prepare("n", {{"x", service}, {"other", service}}).ok());
  // Two packets were given and one is kept: other was never declared, and opt was declared but not
  // given, so neither gets an entry. Camera 3 comes from the second argument of CameraFrame(7, 3).
  const std::map<std::string, Packet>& taken = graph.Node("n").GetCalculatorState()->SidePackets();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken.at("x").camera_id(), 3);
}

TEST_F(CalculatorNodeRunTest, UnknownCalculatorGivesTheRegistrysStatusAndAnError) {
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  // The name is changed after the graph was built, so Initialize still passes and the lookup fails
  // later, in Prepare.
  graph.Config("n").set_calculator("Missing");
  ASSERT_TRUE(graph.Initialize("n").ok());
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_ERROR));
  qv_test::PipeLogCapture log;
  const Status status = graph.Prepare("n");
  EXPECT_EQ(status.code(), static_cast<int32_t>(StatusCode::kNotFound));
  EXPECT_TRUE(Contains(status, "name:Missing")) << status;
  EXPECT_NE(log.AllText().find("name:Missing"), std::string::npos) << log.AllText();
  EXPECT_EQ(graph.Node("n").GetCalculator(), nullptr);
}

struct RunSwitchCase {
  std::string options;
  bool restamp;
  bool batch_tracking;
};

class CalculatorNodeRunSwitchTest : public CalculatorNodeRunTest,
                                    public ::testing::WithParamInterface<RunSwitchCase> {};

TEST_P(CalculatorNodeRunSwitchTest, RestampAndBatchTrackingFollowTheOptions) {
  const RunSwitchCase& c = GetParam();
  NodeGraph graph({NodeJson("det", "CustomizeOp", {"in"}, {"o"}, FakeOperatorOptions()),
                   NodeJson("sink", "Script", {"o"}, {})});
  OperatorOptions& options = *graph.Config("det").mutable_operator_options();
  // A case turns on one setting at most. For input_batch the category stays alg and
  // inout_different stays false, so Restamp is false while BatchTracking is true; for sp the
  // category alone turns Restamp on.
  options.set_op_category(c.options == "sp" ? "sp" : "alg");
  options.set_inout_different(c.options == "inout_different");
  options.set_input_batch(c.options == "input_batch");
  ASSERT_TRUE(graph.InitializeAll().ok());
  ASSERT_TRUE(graph.Prepare("det").ok()) << graph.Prepare("det");
  EXPECT_EQ(graph.OutputOf("det", 0).Restamp(), c.restamp);
  EXPECT_EQ(graph.InputOf("det", 0).BatchTracking(), c.batch_tracking);
}

const RunSwitchCase kRunSwitchCases[] = {
    {"", false, false},
    {"sp", true, false},
    {"inout_different", true, false},
    {"input_batch", false, true},
};
INSTANTIATE_TEST_SUITE_P(Table, CalculatorNodeRunSwitchTest, ::testing::ValuesIn(kRunSwitchCases));

TEST_F(CalculatorNodeRunTest, OpenErrorNamesTheNodeAndLeavesItUnopened) {
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  ASSERT_TRUE(graph.Initialize("n").ok());
  Script().open = Status(StatusCode::kInternal, "boom");
  const Status status = graph.Prepare("n");
  EXPECT_EQ(status.code(), static_cast<int32_t>(StatusCode::kInternal));
  // rfind with position 0 can match only at the start, so this is a prefix check: the node
  // description and the calculator's own message must lead the status text.
  EXPECT_EQ(status.message().rfind("Calculator::Open() for node \"[n, Script with output stream: "
                                   "o]\" failed: boom",
                                   0),
            0u)
      << status;
  EXPECT_TRUE(Contains(status, " Open node: n failed!\n")) << status;
  // Not opened: nothing schedules it and the cleanup does not close it.
  EXPECT_FALSE(graph.Node("n").Activated());
  graph.Node("n").CheckIfBecameReady();
  EXPECT_EQ(graph.ScheduledFor(graph.Node("n")), 0u);
  graph.Node("n").CleanupAfterRun(OkStatus());
  EXPECT_EQ(Script().closes, 0);
  // The calculator was created before Open failed, so cleanup still has to delete it, although it
  // skips Close.
  EXPECT_EQ(Script().destroyed, 1);
}

TEST_F(CalculatorNodeRunTest, StopFromOpenOrCloseIsFatal) {
  qv_test::UseRobustDeathTestStyle();
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  ASSERT_TRUE(graph.Initialize("n").ok());
  Script().open = tool::StatusStop();
  // EXPECT_DEATH runs its statement in a child process. The parent's node is therefore still
  // unprepared afterwards and can be prepared with an OK result below.
  EXPECT_DEATH(graph.Prepare("n").IgnoreError(),
               "Open\\(\\) on node \"\\[n, Script with output stream: o\\]\" returned "
               "tool::StatusStop\\(\\) which should only be used");
  Script().open = OkStatus();
  ASSERT_TRUE(graph.Prepare("n").ok());
  Script().close = tool::StatusStop();
  EXPECT_DEATH(graph.Node("n").CloseNode(OkStatus(), false).IgnoreError(),
               "Close\\(\\) on node \"\\[n, Script with output stream: o\\]\" returned "
               "tool::StatusStop\\(\\)");
  // The node is still open in the parent process, where a close after this point would hit the
  // same fatal check if the stop stayed scripted.
  Script().close = OkStatus();
}

TEST_F(CalculatorNodeRunTest, SourceBecomesActiveOnlyAfterOpening) {
  qv_test::UseRobustDeathTestStyle();
  NodeGraph graph({NodeJson("src", "Script", {}, {"s"})});
  ASSERT_TRUE(graph.Initialize("src").ok());
  CalculatorNode& node = graph.Node("src");
  EXPECT_TRUE(node.IsSource());
  // Activation requires the opened state, which Initialize alone does not reach. Prepare opens the
  // node but does not activate it, so the caller has to do both, in that order.
  EXPECT_DEATH(node.ActivateNode(), "Check failed: \\(status_\\)==\\(kStateOpened\\) ");
  ASSERT_TRUE(graph.Prepare("src").ok());
  EXPECT_FALSE(node.Activated());
  node.ActivateNode();
  EXPECT_TRUE(node.Activated());
  // A source's default context starts at the zero timestamp.
  EXPECT_EQ(node.GetDefaultCalculatorContext()->InputTimestamps(),
            (std::deque<Timestamp>{Timestamp()}));
}

// ---- Processing ----

class CalculatorNodeBadTimestampTest : public CalculatorNodeRunTest,
                                       public ::testing::WithParamInterface<int64_t> {};

// CreateNoErrorChecking lets these extreme values reach ProcessNode, whose own check must refuse
// them. The refusal comes before Process and leaves the node open, so a bad timestamp is reported
// without ending the node.
TEST_P(CalculatorNodeBadTimestampTest, IsRefusedBeforeTheCalculatorRuns) {
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  ASSERT_TRUE(graph.Initialize("n").ok());
  ASSERT_TRUE(graph.Prepare("n").ok());
  CalculatorNode& node = graph.Node("n");
  const Status status =
      node.ProcessNode(ContextAt(node, Timestamp::CreateNoErrorChecking(GetParam(), 0)));
  EXPECT_EQ(status.code(), static_cast<int32_t>(StatusCode::kInternal));
  EXPECT_TRUE(Contains(status, "Invalid input timestamp in ProcessNode(). timestamp: ")) << status;
  EXPECT_EQ(Script().processes, 0);
  EXPECT_FALSE(node.Closed());
}

INSTANTIATE_TEST_SUITE_P(Table, CalculatorNodeBadTimestampTest,
                         ::testing::Values(std::numeric_limits<int64_t>::min(),
                                           std::numeric_limits<int64_t>::min() + 1,
                                           std::numeric_limits<int64_t>::max() - 1));

TEST_F(CalculatorNodeRunTest, DoneClosesTheNodeOnce) {
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  ASSERT_TRUE(graph.Initialize("n").ok());
  ASSERT_TRUE(graph.Prepare("n").ok());
  CalculatorNode& node = graph.Node("n");
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_INFO));
  qv_test::PipeLogCapture log;
  // Done as the input timestamp asks for a close, not a Process call, which is why processes stays
  // 0 while closes becomes 1.
  EXPECT_TRUE(node.ProcessNode(ContextAt(node, Timestamp::Done())).ok());
  const std::vector<std::string> texts = log.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), " [n, Script with output stream: o] Closed!\n"),
            texts.end());
  EXPECT_NE(
      std::find(texts.begin(), texts.end(), " CloseNode of [n, Script with output stream: o]\n"),
      texts.end());
  EXPECT_TRUE(node.Closed());
  EXPECT_EQ(Script().processes, 0);
  EXPECT_EQ(Script().closes, 1);
  EXPECT_TRUE(graph.OutputOf("n", 0).IsClosed());

  // The state check comes before the calculator is touched: the second call returns an error and
  // closes stays at 1.
  const Status again = node.CloseNode(OkStatus(), false);
  EXPECT_TRUE(Contains(again, "(status_)!=(kStateClosed)")) << again;
  EXPECT_TRUE(Contains(again, "CloseNode() must only be called once.")) << again;
  EXPECT_EQ(Script().closes, 1);
  // Cleanup does not close it a second time.
  node.CleanupAfterRun(OkStatus());
  EXPECT_EQ(Script().closes, 1);
}

struct ProcessResultCase {
  Status result;
  bool ok;
  size_t delivered;  // packets the downstream input received
};

class CalculatorNodeProcessTest : public CalculatorNodeRunTest,
                                  public ::testing::WithParamInterface<ProcessResultCase> {};

// The scripted calculator emits during Process, but the node sends its outputs on only once it has
// the result. With a plain error the packet is dropped and down receives 0; with OK or stop it
// receives 1.
TEST_P(CalculatorNodeProcessTest, OutputsLeaveOnlyAfterSuccessOrStop) {
  const ProcessResultCase& c = GetParam();
  NodeGraph graph({NodeJson("up", "Script", {"in"}, {"o"}), NodeJson("down", "Script", {"o"}, {})});
  graph.Hold("down");
  ASSERT_TRUE(graph.InitializeAll().ok());
  ASSERT_TRUE(graph.PrepareAll().ok());
  CalculatorNode& up = graph.Node("up");
  Script().emit = true;
  Script().process = c.result;
  const Status status = up.ProcessNode(ContextAt(up, Timestamp(5)));
  EXPECT_EQ(status.ok(), c.ok) << status;
  if (c.result == tool::StatusStop()) {
    // For a node with inputs, stop comes back unchanged, with no text added in front, so a caller
    // can compare it with StatusStop(). Other errors get the prefix checked below.
    EXPECT_EQ(status, tool::StatusStop());
  }
  if (!c.ok && !(c.result == tool::StatusStop())) {
    EXPECT_EQ(
        status.message().rfind(
            "Calculator::Process() for node \"[up, Script with output stream: o]\" failed: ", 0),
        0u)
        << status;
  }
  EXPECT_EQ(Script().processes, 1);
  EXPECT_EQ(graph.InputOf("down", 0).QueueSize(), c.delivered);
  // The inputs of the invocation are cleared in every case.
  EXPECT_TRUE(up.GetDefaultCalculatorContext()->InputTimestamps().empty());
  EXPECT_FALSE(up.Closed());
}

const ProcessResultCase kProcessResultCases[] = {
    {OkStatus(), true, 1},
    {Status(StatusCode::kUnknown, "bad"), false, 0},
    {tool::StatusStop(), false, 1},
};
INSTANTIATE_TEST_SUITE_P(Table, CalculatorNodeProcessTest,
                         ::testing::ValuesIn(kProcessResultCases));

TEST_F(CalculatorNodeRunTest, ParallelNodeTakesOneTimestampPerInvocation) {
  // A parallel node needs these single-frame limits; with the default ones Initialize would fail
  // before the check under test.
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"},
                            R"(, "operator_options": {"min_frame_size": 0, "frame_size": 1})")});
  graph.Config("n").set_max_in_flight(2);
  ASSERT_TRUE(graph.Initialize("n").ok());
  ASSERT_TRUE(graph.Prepare("n").ok());
  CalculatorNode& node = graph.Node("n");
  CalculatorContext* context = ContextAt(node, Timestamp(5));
  // The context now holds timestamps 5 and 6, so num_invocations is 2. With max_in_flight_ also 2,
  // both halves of the condition are false and ProcessNode refuses before running the calculator.
  context->InputTimestamps().push_back(Timestamp(6));
  const Status status = node.ProcessNode(context);
  EXPECT_TRUE(Contains(status, "num_invocations <= 1 || max_in_flight_ <= 1")) << status;
  EXPECT_TRUE(Contains(status, "num_invocations:2, max_in_flight_:2")) << status;
  EXPECT_EQ(Script().processes, 0);
}

TEST_F(CalculatorNodeRunTest, SourceStopIsDeliveredThenClosesTheOutputs) {
  NodeGraph graph({NodeJson("src", "Script", {}, {"s"}), NodeJson("down", "Script", {"s"}, {})});
  graph.Hold("down");
  ASSERT_TRUE(graph.InitializeAll().ok());
  ASSERT_TRUE(graph.PrepareAll().ok());
  CalculatorNode& src = graph.Node("src");
  Script().emit = true;
  ASSERT_TRUE(src.ProcessNode(ContextAt(src, Timestamp(3))).ok());
  EXPECT_FALSE(src.Closed());
  EXPECT_FALSE(graph.OutputOf("src", 0).IsClosed());

  Script().process = tool::StatusStop();
  // A source ends its stream with stop, so ProcessNode turns it into OK and closes the node. The
  // packet emitted in this last call is still delivered: the queue holds one packet from each of
  // the two calls.
  EXPECT_TRUE(src.ProcessNode(ContextAt(src, Timestamp(4))).ok());
  EXPECT_EQ(graph.InputOf("down", 0).QueueSize(), 2u);
  EXPECT_TRUE(src.Closed());
  EXPECT_TRUE(graph.OutputOf("src", 0).IsClosed());
  EXPECT_EQ(Script().closes, 1);
  // A closed source is not run again.
  EXPECT_TRUE(src.ProcessNode(ContextAt(src, Timestamp(5))).ok());
  EXPECT_EQ(Script().processes, 2);
}

TEST_F(CalculatorNodeRunTest, NodeWithoutStreamsNeverCallsItsCalculator) {
  NodeGraph graph({NodeJson("n", "T", {}, {})});
  ASSERT_TRUE(graph.Initialize("n").ok());
  ASSERT_TRUE(graph.Prepare("n").ok());
  CalculatorNode& node = graph.Node("n");
  EXPECT_FALSE(node.IsSource());
  EXPECT_TRUE(node.ProcessNode(ContextAt(node, Timestamp(5))).ok());
  EXPECT_TRUE(node.CloseNode(OkStatus(), false).ok());
  EXPECT_EQ(Script().opens, 0);
  EXPECT_EQ(Script().processes, 0);
  EXPECT_EQ(Script().closes, 0);
}

// ---- Closing and cleaning up ----

TEST_F(CalculatorNodeRunTest, ClosingInputStreamsWritesANewLineAndDropsLaterPackets) {
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  ASSERT_TRUE(graph.Initialize("n").ok());
  ASSERT_TRUE(graph.Prepare("n").ok());
  testing::internal::CaptureStdout();
  graph.Node("n").CloseInputStreams();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
  bool notify = false;
  // AddPackets still reports OK after the close; the packet is discarded without an error, which
  // the empty queue shows.
  ASSERT_TRUE(graph.InputOf("n", 0).AddPackets({qvpipe_test::CameraFrame(5, 0)}, &notify, -1).ok());
  EXPECT_EQ(graph.InputOf("n", 0).QueueSize(), 0u);
}

TEST_F(CalculatorNodeRunTest, CleanupClosesAnOpenNodeAndDeletesItsCalculator) {
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  ASSERT_TRUE(graph.Initialize("n").ok());
  ASSERT_TRUE(graph.Prepare("n").ok());
  CalculatorNode& node = graph.Node("n");
  // Takes the node's one scheduling slot and does not give it back. If cleanup kept the count, the
  // same call further down would return false.
  ASSERT_TRUE(node.TryToBeginScheduling());
  const Status graph_status(StatusCode::kCancelled, "stopped");
  node.CleanupAfterRun(graph_status);
  EXPECT_EQ(Script().closes, 1);
  ASSERT_EQ(Script().close_graph_statuses.size(), 1u);
  EXPECT_EQ(Script().close_graph_statuses[0], graph_status);
  EXPECT_EQ(Script().destroyed, 1);
  EXPECT_EQ(node.GetCalculator(), nullptr);
  // The node goes back to a state that can be prepared instead of staying closed, so one node
  // object serves several runs.
  EXPECT_FALSE(node.Closed());
  EXPECT_FALSE(node.Activated());
  // The graph ended the run: the outputs are left to it.
  EXPECT_FALSE(graph.OutputOf("n", 0).IsClosed());
  // In flight is reset with the state.
  EXPECT_TRUE(node.TryToBeginScheduling());

  // The next run prepares and opens the node again.
  ASSERT_TRUE(graph.Prepare("n").ok());
  EXPECT_EQ(Script().opens, 2);
}

}  // namespace calculator_node_run_test
}  // namespace qvpipe
