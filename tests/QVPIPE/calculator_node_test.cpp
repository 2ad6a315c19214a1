/*
 * Checks what a CalculatorNode takes from its configuration when it is built, how it names itself
 * in messages, and how its scheduling state reacts to concurrent calls. Many tests build a
 * NodeGraph from node JSON, edit the configuration or type info of one node, and then call
 * Initialize, so the edits must be made first. Tables of small structs drive the parameterized
 * suites. The scheduling part uses a gated input stream handler to stop the node's loop at a known
 * point while a second thread ends an invocation.
 */
#include "calculator/calculator_node.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calculator_node_graph_fixture.h"
#include "instance/stream_handler/intra_frame_syncset_ish.h"
#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"

namespace qvpipe {
namespace calculator_node_test {

using qvpipe_test::FakeOperatorOptions;
using qvpipe_test::NodeGraph;
using qvpipe_test::NodeJson;

// ---- Initialize ----

TEST(CalculatorNodeInitializeTest, NullHintIsACheckFailureAndChangesNothing) {
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  // A node outside the graph is used, so its fields show whether the failed call wrote anything:
  // the id is still -1 and no calculator state was created.
  CalculatorNode node;
  const Status status = node.Initialize(&graph.Validated(), 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(status.code(), static_cast<int32_t>(StatusCode::kInternal));
  EXPECT_NE(status.message().find("buffer_size_hint"), std::string::npos) << status;
  EXPECT_NE(status.message().find("buffer_size_hint is NULL"), std::string::npos) << status;
  EXPECT_EQ(node.Id(), -1);
  EXPECT_EQ(node.GetCalculatorState(), nullptr);
}

TEST(CalculatorNodeInitializeTest, WritesTheHintAndTakesTheConfiguredFields) {
  NodeGraph graph(
      {NodeJson("first", "Script", {"in"}, {"f"}), NodeJson("n", "Script", {"in"}, {"o"})});
  graph.Config("n").set_buffer_size_hint(17);
  graph.Config("n").set_source_layer(4);
  CalculatorNode& node = graph.Node("n");
  ASSERT_TRUE(graph.Initialize("n").ok());
  EXPECT_EQ(graph.last_hint, 17);
  EXPECT_EQ(node.Id(), 1);
  EXPECT_EQ(node.Name(), "n");
  EXPECT_EQ(node.SourceLayer(), 4);
  EXPECT_EQ(node.GetCalculatorState()->CalculatorType(), "Script");
}

struct InFlightCase {
  int32_t configured;
  std::string options;
  int32_t expected;
  bool parallel;
};

class CalculatorNodeInFlightTest : public ::testing::TestWithParam<InFlightCase> {};

TEST_P(CalculatorNodeInFlightTest, ZeroMeansOneAndMoreRunsInParallel) {
  const InFlightCase& c = GetParam();
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"}, c.options)});
  graph.Config("n").set_max_in_flight(c.configured);
  ASSERT_TRUE(graph.Initialize("n").ok());
  EXPECT_EQ(graph.Node("n").MaxInFlight(), c.expected);
  EXPECT_EQ(graph.Node("n").RunsInParallel(), c.parallel);
}

// A limit of zero becomes 1, and 1 is not parallel. The third case needs the single-frame options,
// because Initialize refuses a parallel node with larger batch limits.
const InFlightCase kInFlightCases[] = {
    {0, "", 1, false},
    {1, "", 1, false},
    {3, R"(, "operator_options": {"min_frame_size": 0, "frame_size": 1})", 3, true},
};
INSTANTIATE_TEST_SUITE_P(Table, CalculatorNodeInFlightTest, ::testing::ValuesIn(kInFlightCases));

// A parallel node whose batch limits the input side would refuse at every
// scheduling round is refused when it is built.
struct BatchLimitCase {
  std::string options;
  std::string refusal;  // empty: accepted
};

class CalculatorNodeBatchLimitTest : public ::testing::TestWithParam<BatchLimitCase> {};

TEST_P(CalculatorNodeBatchLimitTest, ParallelNodesNeedSingleFrames) {
  const BatchLimitCase& c = GetParam();
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"}, c.options)});
  graph.Config("n").set_max_in_flight(2);
  qv_test::PipeLogCapture log;
  const Status status = graph.Initialize("n");
  if (c.refusal.empty()) {
    EXPECT_TRUE(status.ok()) << status;
    return;
  }
  EXPECT_EQ(status.code(), static_cast<int32_t>(StatusCode::kInvalidArgument));
  EXPECT_NE(status.message().find(c.refusal), std::string::npos) << status;
}

// The minimum is tested apart from the frame size: minimum 1 with size 1 fails on the minimum,
// minimum 0 with size 2 on the size. The first case sets neither and is refused too, so a parallel
// node must state its minimum of 0.
const BatchLimitCase kBatchLimitCases[] = {
    {"", "MinBatching cannot be combined with parallel execution."},
    {R"(, "operator_options": {"min_frame_size": 1, "frame_size": 1})",
     "MinBatching cannot be combined with parallel execution."},
    {R"(, "operator_options": {"min_frame_size": 0, "frame_size": 2})",
     "Batching cannot be combined with parallel execution."},
    {R"(, "operator_options": {"min_frame_size": 0, "frame_size": 1})", ""},
};
INSTANTIATE_TEST_SUITE_P(Table, CalculatorNodeBatchLimitTest,
                         ::testing::ValuesIn(kBatchLimitCases));

TEST(CalculatorNodeInitializeTest, SerialNodesKeepTheirBatchLimits) {
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"},
                            R"(, "operator_options": {"min_frame_size": 2, "frame_size": 4})")});
  EXPECT_TRUE(graph.Initialize("n").ok());
}

struct ExecutorCase {
  std::string executor;
  std::string cpu_ids;
  std::string expected;
};

class CalculatorNodeExecutorTest : public ::testing::TestWithParam<ExecutorCase> {};

TEST_P(CalculatorNodeExecutorTest, NamesTheExecutor) {
  const ExecutorCase& c = GetParam();
  NodeGraph graph({NodeJson("det", "CustomizeOp", {"in"}, {"o"},
                            FakeOperatorOptions(R"(, "cpu_id": )" + c.cpu_ids))});
  graph.Config("det").set_executor(c.executor);
  ASSERT_TRUE(graph.Initialize("det").ok());
  EXPECT_EQ(graph.Node("det").Executor(), c.expected);
}

// A configured executor wins over the cpu ids and gives G, not its own name. Without one, the ids
// are sorted, repeats are dropped and the numbers are joined with no separator: 3, 1, 3 becomes 1,
// 3 and then 13. An empty list gives an empty name.
const ExecutorCase kExecutorCases[] = {
    {"pool", "[3, 1, 3]", "G"},
    {"", "[3, 1, 3]", "13"},
    {"", "[12, 0]", "012"},
    {"", "[]", ""},
};
INSTANTIATE_TEST_SUITE_P(Table, CalculatorNodeExecutorTest, ::testing::ValuesIn(kExecutorCases));

TEST(CalculatorNodeInitializeTest, KindFollowsTheCalculatorAndItsOptions) {
  NodeGraph graph(
      {NodeJson("det", "CustomizeOp", {"in"}, {"det_out"},
                FakeOperatorOptions(
                    R"(, "schedule_priority": 7, "related": true, "inout_different": true)")),
       NodeJson("bare", "CustomizeOp", {"in"}, {"bare_out"}, FakeOperatorOptions()),
       NodeJson("dist", "DistributionCalculator", {"in"}, {"d0", "d1"},
                R"(, "operator_options": {"related": true, "schedule_priority": 5})"),
       NodeJson("plain", "Script", {"in"}, {"p"}, R"(, "operator_options": {"related": true})")});
  // The options are removed after the graph was built, so bare keeps the calculator type of det
  // but has no options. That alone makes it an ordinary node, which shows that the type is not
  // sufficient.
  graph.Config("bare").clear_operator_options();
  ASSERT_TRUE(graph.InitializeAll().ok());

  CalculatorNode& det = graph.Node("det");
  EXPECT_TRUE(det.IsOperator());
  EXPECT_EQ(det.NodeKind(), CalculatorNode::kOperatorNode);
  EXPECT_EQ(det.OpType(), "cop_fake");
  EXPECT_EQ(det.SchedulePriority(), 7);
  EXPECT_TRUE(det.IsRelated());
  EXPECT_EQ(det.GetOperatorStatus(), OperatorStatus::INIT);

  EXPECT_FALSE(graph.Node("bare").IsOperator());
  EXPECT_EQ(graph.Node("bare").NodeKind(), CalculatorNode::kOtherNode);

  CalculatorNode& dist = graph.Node("dist");
  EXPECT_FALSE(dist.IsOperator());
  EXPECT_EQ(dist.NodeKind(), CalculatorNode::kDistributionNode);
  EXPECT_TRUE(dist.IsRelated());
  // The configured 5 is not taken: the priority is read for the operator node, while related is
  // read for the distribution node as well. On plain even related is ignored.
  EXPECT_EQ(dist.SchedulePriority(), 0);

  EXPECT_EQ(graph.Node("plain").NodeKind(), CalculatorNode::kOtherNode);
  EXPECT_FALSE(graph.Node("plain").IsRelated());
}

TEST(CalculatorNodeInitializeTest, DefaultHandlersAreWrittenBackIntoTheConfiguration) {
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  // With both handler entries removed, Initialize has to choose defaults and store them in the
  // configuration, so later readers of the config see the handlers really in use.
  graph.Config("n").clear_input_stream_handler();
  graph.Config("n").clear_output_stream_handler();
  ASSERT_TRUE(graph.Initialize("n").ok());
  const GraphConfig_Node& config = graph.Config("n");
  ASSERT_TRUE(config.has_output_stream_handler());
  EXPECT_EQ(config.output_stream_handler().output_stream_handler(), "InOrderOutputStreamHandler");
  ASSERT_TRUE(config.has_input_stream_handler());
  EXPECT_EQ(config.input_stream_handler().input_stream_handler(), "IntraFrameSyncSet");
  EXPECT_EQ(config.input_stream_handler().input_stream_sync_policy(), "sync_set");
  EXPECT_NE(dynamic_cast<IntraFrameSyncSet*>(graph.Node("n").GetInputStreamHandler()), nullptr);
}

TEST(CalculatorNodeInitializeTest, TypeInfoSyncSetsServeANodeNamingNoHandler) {
  NodeGraph graph(
      {NodeJson("n", "Script", {"in"}, {"o"}), NodeJson("m", "Script", {"in", "o"}, {"p"})});
  // The entry exists but its name is empty, which is a different case from a cleared entry. The
  // sync sets in the type info fill the gap here; without them an empty name is an error, as the
  // next test shows.
  graph.Config("m").mutable_input_stream_handler()->set_input_stream_handler("");
  SyncSetInputStreamHandlerDefaultOptions_SyncSet second;
  second.set_input_stream({"o"});
  SyncSetInputStreamHandlerDefaultOptions_SyncSet first;
  first.set_input_stream({"in"});
  graph.TypeInfo("m").SetInputStreamSync("sync_set", {second, first});
  ASSERT_TRUE(graph.InitializeAll().ok());
  ASSERT_TRUE(graph.PrepareAll().ok());
  auto* handler = dynamic_cast<IntraFrameSyncSet*>(graph.Node("m").GetInputStreamHandler());
  ASSERT_NE(handler, nullptr);
  // Input in has index 0 and o has index 1. The sets were passed as second, first, so the handler
  // must give {1} before {0}: the given order is kept, not sorted by index.
  EXPECT_EQ(handler->SyncSets(), (std::vector<std::vector<int>>{{1}, {0}}));
}

TEST(CalculatorNodeInitializeTest, HandlerNamesMustBeGiven) {
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  graph.Config("n").mutable_input_stream_handler()->set_input_stream_handler("");
  Status status = graph.Initialize("n");
  EXPECT_NE(status.message().find("!input_stream_handler_name.empty()"), std::string::npos)
      << status;
  // The input name is still empty at this point, yet the expected message is about the output
  // name, so the output handler is looked at first when both are empty.
  graph.Config("n").mutable_output_stream_handler()->set_output_stream_handler("");
  status = graph.Initialize("n");
  EXPECT_NE(status.message().find("!output_stream_handler_name.empty()"), std::string::npos)
      << status;
}

struct UnknownHandlerCase {
  bool input;
  std::string expected;
};

class CalculatorNodeUnknownHandlerTest : public ::testing::TestWithParam<UnknownHandlerCase> {};

TEST_P(CalculatorNodeUnknownHandlerTest, GivesTheRegistrysStatusWithTheName) {
  const UnknownHandlerCase& c = GetParam();
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  if (c.input) {
    graph.Config("n").mutable_input_stream_handler()->set_input_stream_handler("X");
  } else {
    graph.Config("n").mutable_output_stream_handler()->set_output_stream_handler("X");
  }
  const Status status = graph.Initialize("n");
  EXPECT_EQ(status.code(), static_cast<int32_t>(StatusCode::kNotFound));
  EXPECT_NE(status.message().find("name:X"), std::string::npos) << status;
  EXPECT_NE(status.message().find(c.expected), std::string::npos) << status;
}

const UnknownHandlerCase kUnknownHandlerCases[] = {
    {true, "\"X\" is not a registered input stream handler."},
    {false, "\"X\" is not a registered output stream handler."},
};
INSTANTIATE_TEST_SUITE_P(Table, CalculatorNodeUnknownHandlerTest,
                         ::testing::ValuesIn(kUnknownHandlerCases));

TEST(CalculatorNodeInitializeTest, UnwiredInputFailsAndKeepsTheStreamsWiredBefore) {
  NodeGraph graph(
      {NodeJson("src", "Script", {"in"}, {"a", "b"}), NodeJson("sink", "Script", {"a", "b"}, {})});
  ASSERT_TRUE(graph.Initialize("src").ok());
  // Input stream infos of the graph lie in one array; the base index is where those of sink begin,
  // so base + 1 is its input b.
  const int second_input = graph.TypeInfo("sink").InputStreamBaseIndex() + 1;
  graph.Validated().MutableInputStreamInfos()[static_cast<size_t>(second_input)].upstream = -1;
  const Status status = graph.Initialize("sink");
  EXPECT_EQ(status.code(), static_cast<int32_t>(StatusCode::kInternal));
  EXPECT_NE(status.message().find("(0)<=(output_stream_index)"), std::string::npos) << status;
  // Inputs are wired in order and nothing is rolled back: a already has its mirror when the bad
  // index of b stops the call. After this failure the upstream node still has one mirror
  // registered.
  EXPECT_EQ(graph.OutputOf("src", 0).Mirrors().size(), 1u);
  EXPECT_EQ(graph.OutputOf("src", 1).Mirrors().size(), 0u);
}

TEST(CalculatorNodeInitializeTest, UpstreamFeedingTwoInputsKeepsTheLaterIndex) {
  NodeGraph graph({NodeJson("src", "Script", {"in"}, {"a", "b"}),
                   NodeJson("other", "Script", {"in"}, {"c"}),
                   NodeJson("sink", "Script", {"a", "c", "b", "in"}, {})});
  ASSERT_TRUE(graph.InitializeAll().ok());
  // src feeds positions 0 and 2 of sink, and other feeds position 1. The map has one entry per
  // upstream node, so for src the entry for 2 replaces the one for 0.
  const int base = graph.TypeInfo("sink").InputStreamBaseIndex();
  // The graph input stream has no node and gets no entry.
  const std::map<CalculatorNode*, int32_t> expected = {{&graph.Node("src"), base + 2},
                                                       {&graph.Node("other"), base + 1}};
  EXPECT_EQ(graph.Node("sink").UpstreamInputIndex(), expected);
}

TEST(CalculatorNodeDeathTest, SetExecutorAfterOpeningIsFatal) {
  qv_test::UseRobustDeathTestStyle();
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  ASSERT_TRUE(graph.Initialize("n").ok());
  graph.Node("n").SetExecutor("before");
  EXPECT_EQ(graph.Node("n").Executor(), "before");
  ASSERT_TRUE(graph.Prepare("n").ok());
  EXPECT_DEATH(graph.Node("n").SetExecutor("late"),
               "Check failed: \\(status_\\)<\\(kStateOpened\\) ");
}

// ---- Debug names ----

struct DebugNameCase {
  std::vector<std::string> nodes;
  std::string node;
  std::string expected;
  std::string type = "";  // set on the node after the validation when not empty
};

class CalculatorNodeDebugNameTest : public ::testing::TestWithParam<DebugNameCase> {};

TEST_P(CalculatorNodeDebugNameTest, NamesTheNodeByItsStreams) {
  const DebugNameCase& c = GetParam();
  NodeGraph graph(c.nodes);
  if (!c.type.empty()) graph.Config(c.node).set_calculator(c.type);
  ASSERT_TRUE(graph.InitializeAll().ok());
  EXPECT_EQ(graph.Node(c.node).DebugName(), c.expected);
}

// The first output stream identifies a node, even if it has more. Without outputs the node ID and
// the inputs are used, joined by commas, and without streams the ID alone. In the last case the
// name goes in first; its own $1 is then the first placeholder found and takes the type T, so the
// real one is left as $1.
const DebugNameCase kDebugNameCases[] = {
    {{NodeJson("det", "CustomizeOp", {"in"}, {"det_out", "more"}, FakeOperatorOptions())},
     "det",
     "[det, CustomizeOp with output stream: det_out]"},
    {{NodeJson("a", "T", {"in"}, {"a_out"}), NodeJson("b", "T", {"in"}, {"b_out"}),
      NodeJson("c", "T", {"in"}, {"c_out"}), NodeJson("rec", "T", {"in"}, {"rec_out"}),
      NodeJson("sink", "T", {"rec_out"}, {})},
     "sink",
     "[sink, MergeCalculator with node ID: 4 and input stream: <rec_out>]",
     "MergeCalculator"},
    {{NodeJson("a", "T", {"in"}, {"a_out"}), NodeJson("sink", "T", {"a_out", "in"}, {})},
     "sink",
     "[sink, T with node ID: 1 and input streams: <a_out,in>]"},
    {{NodeJson("a", "T", {"in"}, {"a_out"}), NodeJson("b", "T", {"in"}, {"b_out"}),
      NodeJson("n", "T", {}, {})},
     "n",
     "[n, T with node ID: 2 and no input streams]"},
    // The replacement runs on the text as it stands.
    {{NodeJson("a$1b", "T", {"in"}, {"o"})}, "a$1b", "[aTb, $1 with output stream: o]"},
};
INSTANTIATE_TEST_SUITE_P(Table, CalculatorNodeDebugNameTest, ::testing::ValuesIn(kDebugNameCases));

TEST(CalculatorNodeDebugNameTest, SubstituteReplacesTheFirstPlaceholderOnly) {
  EXPECT_EQ(CalculatorNode::Substitute("node \"$0\" and $0", "[x]"), "node \"[x]\" and $0");
  EXPECT_EQ(CalculatorNode::Substitute("no placeholder", "[x]"), "no placeholder");
}

TEST(CalculatorNodeDebugNameTest, DebugAccessorsReadTheInputSide) {
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  ASSERT_TRUE(graph.Initialize("n").ok());
  ASSERT_TRUE(graph.Prepare("n").ok());
  CalculatorNode& node = graph.Node("n");
  node.SetMaxInputStreamQueueSize(9);
  bool notify = false;
  ASSERT_TRUE(
      graph.InputOf("n", 0)
          .AddPackets({qvpipe_test::CameraFrame(5, 0), qvpipe_test::CameraFrame(6, 0)}, &notify, -1)
          .ok());
  const std::vector<InputStreamHandler::QueueSizes> sizes = node.InputQueueSizes();
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].sizes, (std::vector<std::pair<int32_t, int32_t>>{{9, 2}}));
  const std::vector<InputStreamManager::Statistics> counts = node.InputQueInfo();
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].counts[0][0], 2);
  EXPECT_EQ(node.ScheduleInfo().calls, 0);
}

// ---- Scheduling states ----

TEST(CalculatorNodeSchedulingTest, OneInFlightAtATimeWithMaxInFlightOne) {
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  ASSERT_TRUE(graph.Initialize("n").ok());
  ASSERT_TRUE(graph.Prepare("n").ok());
  CalculatorNode& node = graph.Node("n");
  EXPECT_TRUE(node.TryToBeginScheduling());
  EXPECT_FALSE(node.TryToBeginScheduling());
  // Gives the slot back; without it the node could not be scheduled again until cleanup resets the
  // count.
  node.EndScheduling();
  EXPECT_TRUE(node.TryToBeginScheduling());
}

TEST(CalculatorNodeSchedulingTest, ParallelNodeBeginsUpToItsLimit) {
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"},
                            R"(, "operator_options": {"min_frame_size": 0, "frame_size": 1})")});
  graph.Config("n").set_max_in_flight(2);
  ASSERT_TRUE(graph.Initialize("n").ok());
  CalculatorNode& node = graph.Node("n");
  EXPECT_TRUE(node.TryToBeginScheduling());
  EXPECT_TRUE(node.TryToBeginScheduling());
  EXPECT_FALSE(node.TryToBeginScheduling());
}

// An input side whose readiness check waits at a gate on its first call.
struct ReadinessGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int calls = 0;
};

// The handler is created by the registry, not by the test, so both reach the gate through this
// function. It lives until the process ends, and a test has to reset it.
ReadinessGate& Gate() {
  static ReadinessGate gate;
  return gate;
}

class GatedInputStreamHandler : public InputStreamHandler {
 public:
  using InputStreamHandler::InputStreamHandler;
  // Reports its arrival, then blocks the caller until the gate opens. Once open, later calls are
  // counted and pass straight through. The answer is kNotReady, so the loop does not get as far as
  // filling an input set.
  NodeReadiness GetNodeReadiness(Timestamp*) override {
    std::unique_lock<std::mutex> lock(Gate().mutex);
    ++Gate().calls;
    Gate().changed.notify_all();
    Gate().changed.wait(lock, [] { return Gate().open; });
    return NodeReadiness::kNotReady;
  }
  void FillInputSet(Timestamp, InputStreamShardSet*, FillInputSetResult*) override {}
  void RestoreInputSet(InputStreamShardSet*) override {}
  void PrepareSchedule() override {}
};

// A static initializer, so the handler is known before a test runs. It is registered with its
// namespace, while the configuration names it just Gated.
const std::function<void()> kGatedRegistration = InputStreamHandlerRegistry::Get()->Register(
    "::cnt::Gated", [](std::shared_ptr<tool::TagMap> tags, CalculatorContextManager* contexts,
                       const QvPipeOptions& options, bool parallel) {
      return std::unique_ptr<InputStreamHandler>(
          new GatedInputStreamHandler(std::move(tags), contexts, options, parallel));
    });

TEST(CalculatorNodeSchedulingTest, EndSchedulingDuringTheLoopOnlyMarksItPending) {
  Gate().open = false;
  Gate().calls = 0;
  NodeGraph graph({NodeJson("n", "Script", {"in"}, {"o"})});
  graph.Config("n").mutable_input_stream_handler()->set_input_stream_handler("Gated");
  ASSERT_TRUE(graph.Initialize("n").ok());
  ASSERT_TRUE(graph.Prepare("n").ok());
  CalculatorNode& node = graph.Node("n");

  std::thread loop([&node] { node.CheckIfBecameReady(); });
  bool entered = false;
  {
    std::unique_lock<std::mutex> lock(Gate().mutex);
    // Waits until the loop is inside the handler. The time limit keeps a broken loop from hanging
    // the test here; the result is only stored, because an assertion returning at this point would
    // destroy a running std::thread and end the process.
    entered =
        Gate().changed.wait_for(lock, std::chrono::seconds(30), [] { return Gate().calls == 1; });
  }
  // An invocation begins and ends while the loop is inside the handler.
  const bool began = node.TryToBeginScheduling();
  // The loop holds the input side; this call must come back at once.
  std::atomic<bool> ended{false};
  // Ended from another thread: if EndScheduling waited for the loop, the test thread would be
  // stuck before it could open the gate, and both would hang.
  std::thread ender([&] {
    node.EndScheduling();
    // The flag is atomic, but setting it under the mutex prevents a lost wake-up: the waiter
    // cannot check it and then miss the notification before it sleeps.
    std::lock_guard<std::mutex> lock(Gate().mutex);
    ended = true;
    Gate().changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(Gate().mutex);
    Gate().changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended.load(); });
  }
  // Must be read while the gate is still closed. After it opens, a call that had been blocked
  // would finish too and look the same.
  const bool ended_while_looping = ended.load();
  {
    std::lock_guard<std::mutex> lock(Gate().mutex);
    Gate().open = true;
  }
  Gate().changed.notify_all();
  // Both threads are joined before the first ASSERT, which may return from the test.
  ender.join();
  loop.join();
  ASSERT_TRUE(entered);
  ASSERT_TRUE(began);
  EXPECT_TRUE(ended_while_looping);
  // The first call was held at the gate. The second comes from the mark left by EndScheduling,
  // which makes the running loop check again; losing it could leave a ready node waiting with
  // nobody to schedule it.
  EXPECT_EQ(Gate().calls, 2) << "the running loop did not run once more";
  // The loop went back to idle: the next signal runs it again.
  node.CheckIfBecameReady();
  EXPECT_EQ(Gate().calls, 3);
}

}  // namespace calculator_node_test
}  // namespace qvpipe
