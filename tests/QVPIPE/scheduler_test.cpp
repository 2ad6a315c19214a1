/*
 * Drives the Scheduler of a real CalculatorGraph by hand to check its states, executor queues,
 * source layers and throttling. Build makes a graph without executors, after which most tests
 * assign nodes to queues, call ResetForRun and Start, and end with CleanupAfterRun. Where nodes
 * are to run, a TaskCollector stands in as the executor and runs their tasks on the test's own
 * thread, which makes the order repeatable. RunBook is shared by all the tests; it sets what the
 * nodes return and records which ran.
 */
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "calculator/calculator_graph.h"
#include "graph_run_fixture.h"
#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/watchdog.h"
#include "scheduler/delegating_executor.h"
#include "util/status_util.h"

namespace qvpipe {
namespace scheduler_test {

using internal::Scheduler;
using qvpipe_test::NodeJson;
using qvpipe_test::RunBook;
using qvpipe_test::RunGraph;

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test must come first: with a shorter text the unsigned subtraction would wrap and
  // compare would throw std::out_of_range.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Collects an executor's tasks; the test runs them on its own thread.
class TaskCollector {
 public:
  // The collector keeps ownership, so it must live for as long as the scheduler may hand over
  // tasks.
  Executor* executor() { return &executor_; }
  size_t size() const { return tasks_.size(); }
  // Runs tasks until none is left, those queued meanwhile included.
  void RunAll() {
    while (!tasks_.empty()) {
      // The task leaves the queue before it runs. Tasks it adds go to the back, and the same loop
      // reaches them.
      Executor::Task task = std::move(tasks_.front());
      tasks_.pop_front();
      std::string name;
      task(name);
    }
  }

 private:
  // Declared before executor_, whose callback pushes into it, so the queue is built first and
  // destroyed last.
  std::deque<Executor::Task> tasks_;
  internal::DelegatingExecutor executor_{
      [this](Executor::Task task) { tasks_.push_back(std::move(task)); }};
};

class SchedulerTest : public qvpipe_test::PipeSdkTest {
 protected:
  void SetUp() override {
    qvpipe_test::PipeSdkTest::SetUp();
    RunBook::Get().Reset();
  }
  void TearDown() override {
    // Lets go of anything still held in the shared RunBook before the graph is destroyed; the
    // graph in turn goes before the base class tears down.
    RunBook::Get().Release();
    graph_.reset();
    qvpipe_test::PipeSdkTest::TearDown();
  }

  // A graph without executors of its own; `adjust` changes the validated
  // configuration before the graph takes it.
  void Build(const std::vector<std::string>& nodes, const std::vector<std::string>& inputs,
             const std::function<void(GraphConfig&)>& adjust = nullptr) {
    auto validated = std::make_unique<ValidatedGraphConfig>();
    const Status made = validated->Initialize(
        RunGraph(nodes, inputs, R"(, "exec_mode": "no_thread")"), CustomizeParam());
    // A failed ASSERT leaves only Build, not the calling test, and graph_ is then still null.
    ASSERT_TRUE(made.ok()) << made;
    // This is the last chance to change the configuration, since the graph takes ownership of it
    // just below.
    if (adjust) adjust(validated->MutableConfig());
    graph_ = std::make_unique<CalculatorGraph>();
    const Status status = graph_->Initialize(std::move(validated));
    ASSERT_TRUE(status.ok()) << status;
  }
  // Needs a successful Build first, because graph_ is dereferenced unchecked.
  Scheduler& scheduler() { return *graph_->SchedulerForTest(); }
  CalculatorNode* NodeNamed(const std::string& name) {
    for (int id = 0; id < graph_->NodeCount(); ++id) {
      if (graph_->Node(id)->Name() == name) return graph_->Node(id);
    }
    // Records a failure without stopping the test, so the caller goes on with a null pointer.
    ADD_FAILURE() << "no node " << name;
    return nullptr;
  }
  // Call this after the executors are set, because the queue chosen for a node depends on which
  // executors the scheduler has by then.
  void AssignAll() {
    for (int id = 0; id < graph_->NodeCount(); ++id) {
      scheduler().AssignNodeToSchedulerQueue(graph_->Node(id));
    }
  }

  std::unique_ptr<CalculatorGraph> graph_;
};

TEST_F(SchedulerTest, WaitUntilDoneBeforeStartFails) {
  Build({NodeJson("a", "RunPass", {"in"}, {"out"})}, {"in"});
  const Status status = scheduler().WaitUntilDone();
  EXPECT_EQ(status.code(), -13);
  EXPECT_TRUE(EndsWith(status.message(), "(state_)!=(STATE_NOT_STARTED)\n")) << status;
}

TEST_F(SchedulerTest, AGraphWithoutSourcesOrInputsFinishesAtStart) {
  Build({NodeJson("lonely", "RunPass", {}, {})}, {});
  AssignAll();
  scheduler().ResetForRun();
  {
    // The mask holds one bit per log level; this one lets only trace records through.
    qv_test::ScopedPipeLogConfig trace("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_TRACE));
    qv_test::PipeLogCapture log;
    scheduler().Start();
    EXPECT_NE(log.AllText().find(" Starting scheduler\n\n"), std::string::npos);
  }
  // With no source to run and no graph input to wait for, Start itself takes the run to its end.
  EXPECT_EQ(scheduler().GetState(), Scheduler::STATE_FINISHED);
  // The watchdog guards against a wait that never returns on a run that is already over.
  const Status done = qv_test::FinishWithin(std::chrono::seconds(30), "finished wait",
                                            [&] { return scheduler().WaitUntilDone(); });
  EXPECT_TRUE(done.ok()) << done;
  scheduler().CleanupAfterRun();
}

TEST_F(SchedulerTest, ApplicationThreadTasksRunInOrderInsideWaitUntilDone) {
  Build({NodeJson("a", "RunPass", {"in"}, {"out"})}, {"in"});
  AssignAll();
  scheduler().ResetForRun();
  scheduler().Start();
  // The graph input is open: the run goes on.
  ASSERT_EQ(scheduler().GetState(), Scheduler::STATE_RUNNING);
  std::vector<int> order;
  std::vector<std::string> names;
  std::vector<std::thread::id> threads;
  for (int i = 1; i <= 3; ++i) {
    scheduler().AddApplicationThreadTask([&, i](std::string& name) {
      order.push_back(i);
      names.push_back(name);
      threads.push_back(std::this_thread::get_id());
      // Closing the graph input from the last task is what lets WaitUntilDone return; until then
      // the run stays open.
      if (i == 3) scheduler().AllGraphInputStreamsClosed();
    });
  }
  // Adding tasks runs none of them; they wait for a thread to enter WaitUntilDone.
  EXPECT_TRUE(order.empty());
  const Status done = qv_test::FinishWithin(std::chrono::seconds(30), "task wait", [&] {
    // The id is taken inside the callable, so the check holds whichever thread FinishWithin uses
    // to run it.
    std::thread::id waiter = std::this_thread::get_id();
    Status status = scheduler().WaitUntilDone();
    threads.push_back(waiter);
    return status;
  });
  EXPECT_TRUE(done.ok()) << done;
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(names, (std::vector<std::string>{"", "", ""}));
  ASSERT_EQ(threads.size(), 4u);
  // Entries 0 to 2 come from the tasks and entry 3 from the waiter, so equality means the waiting
  // thread ran them all.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(threads[i], threads[3]);
  EXPECT_EQ(scheduler().GetState(), Scheduler::STATE_FINISHED);
  scheduler().CleanupAfterRun();
}

TEST_F(SchedulerTest, NamedExecutorsAreSetOnceAndOnlyBeforeTheStart) {
  Build({NodeJson("a", "RunPass", {"in"}, {"out"})}, {"in"});
  TaskCollector first;
  TaskCollector second;
  ASSERT_TRUE(scheduler().SetNonDefaultExecutor("x", first.executor()).ok());
  const Status twice = scheduler().SetNonDefaultExecutor("x", second.executor());
  EXPECT_EQ(twice.code(), -13);
  EXPECT_TRUE(EndsWith(twice.message(),
                       "inserted.secondSetNonDefaultExecutor must be called only "
                       "once for the executor \"x\"\n"))
      << twice;
  // The two queues are the default one and "x"; the refused second call added none.
  EXPECT_EQ(scheduler().QueueCountForTest(), 2u);
  ASSERT_NE(scheduler().NamedQueueForTest("x"), nullptr);
  // The refused call did not replace the first executor either.
  EXPECT_EQ(scheduler().NamedQueueForTest("x")->QueueExecutor(), first.executor());

  AssignAll();
  scheduler().ResetForRun();
  scheduler().Start();
  const Status late = scheduler().SetNonDefaultExecutor("y", second.executor());
  EXPECT_EQ(late.code(), -13);
  EXPECT_TRUE(EndsWith(late.message(),
                       "SetNonDefaultExecutor must not be called after the "
                       "scheduler has started\n"))
      << late;
  // A refusal after the start leaves no queue behind for the name.
  EXPECT_EQ(scheduler().NamedQueueForTest("y"), nullptr);
  // The open graph input would otherwise keep the wait below from ending.
  scheduler().AllGraphInputStreamsClosed();
  ASSERT_TRUE(scheduler().WaitUntilDone().ok());
  scheduler().CleanupAfterRun();
}

// An empty string in node_executor means that the node names no executor, while in named and
// expected it is a real queue name. That is why the default queue needs a marker of its own.
struct AssignCase {
  const char* label;
  const char* node_executor;
  bool default_executor;
  std::vector<std::string> named;
  const char* expected;  // "~" for the default queue
};

class AssignQueueTest : public SchedulerTest, public ::testing::WithParamInterface<AssignCase> {};

TEST_P(AssignQueueTest, PicksTheNodesQueue) {
  const AssignCase& c = GetParam();
  Build({NodeJson("a", "RunPass", {"in"}, {"out"})}, {"in"});
  TaskCollector executor;
  if (c.default_executor) scheduler().SetExecutor(executor.executor());
  for (const std::string& name : c.named) {
    ASSERT_TRUE(scheduler().SetNonDefaultExecutor(name, executor.executor()).ok());
  }
  CalculatorNode* node = NodeNamed("a");
  // Overrides the executor name on the built node, so the graph configuration need not know the
  // names used here.
  node->SetExecutor(c.node_executor);
  qv_test::ScopedPipeLogConfig errors("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_ERROR));
  qv_test::PipeLogCapture log;
  scheduler().AssignNodeToSchedulerQueue(node);
  internal::SchedulerQueue* expected = std::string(c.expected) == "~"
                                           ? scheduler().DefaultQueueForTest()
                                           : scheduler().NamedQueueForTest(c.expected);
  EXPECT_EQ(node->GetSchedulerQueue(), expected);
  // The error is due only when there is neither a default nor a named executor. The node still
  // gets the default queue in that case.
  const bool none = !c.default_executor && c.named.empty();
  EXPECT_EQ(log.Texts(), none ? std::vector<std::string>{" Node Executor config error! no any "
                                                         "executors!\n"}
                              : std::vector<std::string>{});
}

// The cases show the order of choice: the node's own executor, then the default one, then the
// named queue that sorts first. Of "zz", "b" and "ab", added in that order, "ab" is picked.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssignQueueTest,
    ::testing::Values(AssignCase{"own_executor", "b", true, {"a", "b"}, "b"},
                      AssignCase{"default_executor", "", true, {"a"}, "~"},
                      AssignCase{"first_named_queue", "", false, {"zz", "b", "ab"}, "ab"},
                      AssignCase{"empty_name_sorts_first", "", false, {"b", ""}, ""},
                      AssignCase{"no_executor", "", false, {}, "~"}),
    [](const ::testing::TestParamInfo<AssignCase>& info) { return std::string(info.param.label); });

TEST_F(SchedulerTest, CancelRunActsOnlyOnARunningGraph) {
  Build({NodeJson("a", "RunPass", {"in"}, {"out"})}, {"in"});
  AssignAll();
  // Before the start a cancel changes nothing: the state stays as it was and no error is recorded.
  scheduler().CancelRun();
  EXPECT_EQ(scheduler().GetState(), Scheduler::STATE_NOT_STARTED);
  EXPECT_TRUE(graph_->Errors().empty());

  scheduler().ResetForRun();
  scheduler().Start();
  scheduler().CancelRun();
  // Idle and cancelled: the run ends at once.
  EXPECT_EQ(scheduler().GetState(), Scheduler::STATE_FINISHED);
  ASSERT_EQ(graph_->Errors().size(), 1u);
  EXPECT_EQ(graph_->Errors()[0], Status(StatusCode::kCancelled, ""));
  // The run is already finished, so a second cancel must not add another error.
  scheduler().CancelRun();
  EXPECT_EQ(graph_->Errors().size(), 1u);
  // The wait reports success although the run was cancelled; the cancellation is found in the
  // graph's errors.
  EXPECT_TRUE(scheduler().WaitUntilDone().ok());
  scheduler().CleanupAfterRun();
  // Cleanup resets the shared error flag, which would otherwise carry over into a later run.
  EXPECT_FALSE(scheduler().Shared()->has_error.load());
}

// Two sources on layers 0 and 1 beside a node fed by the graph input.
void LayeredSources(GraphConfig& config) {
  // Passed to Build as its adjust step, so the layer is changed after validation and before the
  // graph is initialized.
  for (GraphConfig_Node& node : *config.mutable_node()) {
    if (node.name() == "high") node.set_source_layer(1);
  }
}

TEST_F(SchedulerTest, ALayerStartsOnceTheLowerOneClosedAndTheQueuesAreIdle) {
  Build({NodeJson("low", "RunSource", {}, {"low_out"}),
         NodeJson("high", "RunSource", {}, {"high_out"})},
        {}, LayeredSources);
  // This test starts the scheduler directly and not through the graph's StartRun, so it has to
  // prepare the nodes itself.
  ASSERT_TRUE(qvpipe_test::PrepareNodes(graph_.get()).ok());
  // A stop result makes each source close after a single run, which is what lets the next layer,
  // and then the run, come to an end.
  RunBook::Get().SetResult("low", tool::StatusStop());
  RunBook::Get().SetResult("high", tool::StatusStop());
  TaskCollector executor;
  scheduler().SetExecutor(executor.executor());
  AssignAll();
  scheduler().ResetForRun();
  scheduler().AddUnopenedSourceNode(NodeNamed("low"));
  scheduler().AddUnopenedSourceNode(NodeNamed("high"));
  // The higher layer is queued first on purpose, to show that the layer and not the order of these
  // calls decides which source starts.
  scheduler().QueueOpenedSource(NodeNamed("high"));
  scheduler().QueueOpenedSource(NodeNamed("low"));
  scheduler().Start();
  // Only the task for "low" has reached the executor; "high" is opened but must wait.
  EXPECT_EQ(executor.size(), 1u);
  EXPECT_TRUE(NodeNamed("low")->Activated());
  EXPECT_FALSE(NodeNamed("high")->Activated());
  // Running "low" closes it, which activates "high" and queues its task. RunAll picks that task up
  // in the same loop.
  executor.RunAll();
  EXPECT_EQ(RunBook::Get().Ran(), (std::vector<std::string>{"low", "high"}));
  EXPECT_EQ(scheduler().GetState(), Scheduler::STATE_FINISHED);
  EXPECT_TRUE(graph_->Errors().empty());
  scheduler().CleanupAfterRun();
}

TEST_F(SchedulerTest, AnUnopenedLowerLayerWaitsForTheNextTrigger) {
  Build({NodeJson("low", "RunSource", {}, {"low_out"}),
         NodeJson("high", "RunSource", {}, {"high_out"}),
         NodeJson("a", "RunPass", {"in"}, {"a_out"})},
        {"in"}, LayeredSources);
  ASSERT_TRUE(qvpipe_test::PrepareNodes(graph_.get()).ok());
  TaskCollector executor;
  scheduler().SetExecutor(executor.executor());
  AssignAll();
  scheduler().ResetForRun();
  scheduler().AddUnopenedSourceNode(NodeNamed("low"));
  scheduler().AddUnopenedSourceNode(NodeNamed("high"));
  // Only "high" is reported as opened. "low" stays unopened and so blocks the layer above it.
  scheduler().QueueOpenedSource(NodeNamed("high"));
  // Graph input may still come: no retry without end, no error.
  qv_test::FinishWithin(std::chrono::seconds(30), "start with an unopened lower layer", [&] {
    // Both calls make the scheduler look at the blocked layer again, and each has to return
    // instead of retrying forever.
    scheduler().Start();
    scheduler().GraphInputPacketAdded();
    return 0;
  });
  EXPECT_EQ(scheduler().GetState(), Scheduler::STATE_RUNNING);
  EXPECT_FALSE(NodeNamed("high")->Activated());
  EXPECT_TRUE(graph_->Errors().empty());
  // Without graph input the blocked layer is a deadlock that ends the run.
  scheduler().AllGraphInputStreamsClosed();
  EXPECT_EQ(scheduler().GetState(), Scheduler::STATE_FINISHED);
  ASSERT_EQ(graph_->Errors().size(), 1u);
  EXPECT_EQ(graph_->Errors()[0],
            Status(StatusCode::kUnknown,
                   "Detected a deadlock because source nodes cannot be activated when a source "
                   "node at a lower layer is still not opened."));
  // The blocked source was never handed to the executor, not even while the run was being ended.
  EXPECT_EQ(executor.size(), 0u);
  scheduler().CleanupAfterRun();
}

TEST_F(SchedulerTest, ThrottledNodesAreDroppedAndOthersQueued) {
  Build({NodeJson("a", "RunSource", {}, {"a_out"}), NodeJson("b", "RunSource", {}, {"b_out"}),
         NodeJson("c", "RunPass", {"a_out"}, {})},
        {"in"});
  TaskCollector executor;
  scheduler().SetExecutor(executor.executor());
  // Here the graph's own StartRun is used, so the test makes no calls to prepare nodes, assign
  // queues or start the scheduler.
  ASSERT_TRUE(graph_->StartRun({}).ok());
  // c's full queue holds its source back.
  NodeNamed("c")->GetInputStreamHandler()->SetMaxQueueSizeAt(0, 0);
  RunBook::Get().SetResult("b", tool::StatusStop());
  for (const std::string name : {"a", "b"}) {
    CalculatorNode* node = NodeNamed(name);
    scheduler().ScheduleNodeIfNotThrottled(node, node->GetDefaultCalculatorContext());
  }
  // Two nodes were offered but only the task for "b" was queued; "a" is throttled because its
  // output feeds the full queue of "c".
  EXPECT_EQ(executor.size(), 1u);
  executor.RunAll();
  EXPECT_EQ(RunBook::Get().Ran(), std::vector<std::string>{"b"});
  // The graph input feeds no node, yet it keeps the run open. Once it is closed the run finishes,
  // although "a" never ran.
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_EQ(scheduler().GetState(), Scheduler::STATE_FINISHED);
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
}

}  // namespace scheduler_test
}  // namespace qvpipe
