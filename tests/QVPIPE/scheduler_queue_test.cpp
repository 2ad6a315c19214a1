#include "scheduler/scheduler_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "calculator/calculator_graph.h"
#include "calculator_node_fixture.h"
#include "graph_run_fixture.h"
#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/watchdog.h"
#include "scheduler/delegating_executor.h"
#include "scheduler/thread_pool_executor.h"
#include "util/status_util.h"
#include "util/task_monitor.h"
#include "util/task_monitor_internal.h"

namespace qvpipe {
namespace scheduler_queue_test {

using internal::SchedulerQueue;
using qvpipe_test::NodeJson;
using qvpipe_test::RunBook;
using qvpipe_test::RunGraph;

// ---- Item order ----

struct ItemFields {
  int32_t id;
  int32_t priority;
  int32_t layer;
  int64_t order;
  bool source;
};

struct OrderCase {
  const char* label;
  ItemFields a;
  ItemFields b;
  bool a_first;
};

SchedulerQueue::Item ItemOf(const ItemFields& f) {
  return SchedulerQueue::Item(nullptr, nullptr, f.id, f.priority, f.layer, f.order, f.source);
}

class ItemOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ItemOrderTest, TheMoreUrgentItemLiesAbove) {
  const OrderCase& c = GetParam();
  const SchedulerQueue::Item a = ItemOf(c.a);
  const SchedulerQueue::Item b = ItemOf(c.b);
  EXPECT_EQ(b < a, c.a_first);
  EXPECT_EQ(a < b, !c.a_first);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ItemOrderTest,
    ::testing::Values(
        OrderCase{"non_source_before_source", {0, 0, 0, 0, false}, {9, 0, 0, 0, true}, true},
        OrderCase{
            "non_source_before_urgent_source", {0, 0, 0, 0, false}, {0, 9, 0, -9, true}, true},
        OrderCase{"larger_id_first", {1, 0, 0, 0, false}, {2, 0, 0, 0, false}, false},
        OrderCase{"higher_priority_first", {9, 1, 0, 0, false}, {0, 5, 0, 0, false}, false},
        OrderCase{"any_priority_before_none", {0, 1, 0, 0, false}, {9, 0, 0, 0, false}, true},
        OrderCase{"negative_priority_after_none", {9, -1, 0, 0, false}, {0, 0, 0, 0, false}, false},
        OrderCase{"lower_layer_first", {9, 0, 1, 0, true}, {0, 0, 2, -5, true}, true},
        OrderCase{"lower_order_first", {9, 0, 1, 3, true}, {0, 0, 1, 4, true}, true},
        OrderCase{"lower_source_id_first", {3, 0, 1, 4, true}, {2, 0, 1, 4, true}, false},
        OrderCase{"source_priority_ignored", {3, 0, 1, 4, true}, {4, 9, 1, 4, true}, true}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.label); });

TEST(ItemOrderTest, EqualNonZeroPrioritiesAreUnordered) {
  const SchedulerQueue::Item a = ItemOf({1, 5, 0, 0, false});
  const SchedulerQueue::Item b = ItemOf({2, 5, 0, 0, false});
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
}

// ---- Queue ----

class SchedulerQueueTest : public qvpipe_test::PipeSdkTest {
 protected:
  void SetUp() override {
    qvpipe_test::PipeSdkTest::SetUp();
    RunBook::Get().Reset();
    shared_.report_error = [this](const Status& status) {
      std::lock_guard<std::mutex> lock(mutex_);
      reported_.push_back(status);
    };
    queue_.SetIdleHandler([this](bool idle) {
      std::lock_guard<std::mutex> lock(mutex_);
      idle_events_.push_back(idle);
    });
  }
  void TearDown() override {
    RunBook::Get().Release();
    qvpipe_test::PipeSdkTest::TearDown();
  }

  // Three pass nodes a, b, c (ids 0, 1, 2) reading the graph input, and
  // the sources `sources`; every node prepared.
  void BuildGraph(const std::vector<std::string>& sources = {}, const std::string& node_extra = "",
                  std::function<void(CalculatorNode*, CalculatorContext*)> schedule = nullptr) {
    std::vector<std::string> nodes;
    for (const std::string name : {"a", "b", "c"}) {
      nodes.push_back(NodeJson(name, "RunPass", {"in"}, {name + "_out"}, node_extra));
    }
    for (const std::string& name : sources) {
      nodes.push_back(NodeJson(name, "RunSource", {}, {name + "_out"}));
    }
    const Status status = graph_.Initialize(
        RunGraph(nodes, {"in"}, R"(, "exec_mode": "no_thread")"), CustomizeParam());
    ASSERT_TRUE(status.ok()) << status;
    const Status prepared = qvpipe_test::PrepareNodes(&graph_, std::move(schedule));
    ASSERT_TRUE(prepared.ok()) << prepared;
  }
  CalculatorNode* NodeNamed(const std::string& name) {
    for (int id = 0; id < graph_.NodeCount(); ++id) {
      if (graph_.Node(id)->Name() == name) return graph_.Node(id);
    }
    ADD_FAILURE() << "no node " << name;
    return nullptr;
  }
  // Queues the node's default context; a non-source's carries an input
  // timestamp, as a filled input set would.
  void Add(const std::string& name) {
    CalculatorNode* node = NodeNamed(name);
    CalculatorContext* context = node->GetDefaultCalculatorContext();
    if (!node->IsSource()) context->InputTimestamps().push_back(Timestamp(++timestamp_));
    queue_.AddNode(node, context);
  }
  std::vector<bool> IdleEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_events_;
  }
  std::vector<Status> Reported() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reported_;
  }
  // Runs every collected task in order; the names they wrote.
  std::vector<std::string> RunCollected() {
    std::vector<std::string> names;
    for (size_t i = 0; i < tasks_.size(); ++i) {
      std::string name = "stale";
      tasks_[i](name);
      names.push_back(name);
    }
    tasks_.clear();
    return names;
  }

  int64_t timestamp_ = 0;
  std::mutex mutex_;
  std::vector<Status> reported_;
  std::vector<bool> idle_events_;
  std::vector<Executor::Task> tasks_;
  internal::DelegatingExecutor collector_{
      [this](Executor::Task task) { tasks_.push_back(std::move(task)); }};
  internal::SharedRunState shared_;
  CalculatorGraph graph_;
  SchedulerQueue queue_{&shared_};
};

TEST_F(SchedulerQueueTest, ItemsQueuedWhileStoppedReachTheExecutorTogether) {
  BuildGraph();
  queue_.SetQueueExecutor(&collector_);
  Add("a");
  Add("c");
  Add("b");
  EXPECT_TRUE(tasks_.empty());
  EXPECT_EQ(queue_.TasksToAddForTest(), 3);
  queue_.SubmitWaitingTasks();
  EXPECT_TRUE(tasks_.empty()) << "submitted while not running";

  queue_.SetRunning(true);
  queue_.SubmitWaitingTasks();
  EXPECT_EQ(tasks_.size(), 3u);
  EXPECT_EQ(queue_.PendingTasksForTest(), 3);
  EXPECT_EQ(queue_.TasksToAddForTest(), 0);
  // Each task takes the item on top: the largest id first.
  EXPECT_EQ(RunCollected(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_TRUE(queue_.IdleForTest());
  // Busy at the first item, idle after the last task only.
  EXPECT_EQ(IdleEvents(), (std::vector<bool>{false, true}));
}

TEST_F(SchedulerQueueTest, ARunningQueueHandsEachItemOverAtOnce) {
  BuildGraph();
  queue_.SetQueueExecutor(&collector_);
  queue_.SetRunning(true);
  Add("a");
  EXPECT_EQ(tasks_.size(), 1u);
  Add("b");
  EXPECT_EQ(tasks_.size(), 2u);
  EXPECT_EQ(IdleEvents(), std::vector<bool>{false});
  EXPECT_EQ(RunCollected(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(IdleEvents(), (std::vector<bool>{false, true}));
}

TEST_F(SchedulerQueueTest, NothingIsQueuedAfterAnError) {
  BuildGraph();
  queue_.SetQueueExecutor(&collector_);
  queue_.SetRunning(true);
  shared_.has_error = true;
  Add("a");
  EXPECT_TRUE(tasks_.empty());
  EXPECT_TRUE(queue_.IdleForTest());
  EXPECT_TRUE(IdleEvents().empty());
  // The node's invocation count was not touched.
  EXPECT_TRUE(NodeNamed("a")->TryToBeginScheduling());
}

TEST_F(SchedulerQueueTest, WithoutAnExecutorTheRunErrorIsRecordedInstead) {
  BuildGraph();
  queue_.SetRunning(true);
  Add("a");
  ASSERT_EQ(Reported().size(), 1u);
  EXPECT_EQ(Reported()[0].message(), "Node Executor config error! no any executors!");
  EXPECT_TRUE(queue_.IdleForTest());
  EXPECT_EQ(queue_.TasksToAddForTest(), 0);
  EXPECT_TRUE(NodeNamed("a")->TryToBeginScheduling());
}

TEST_F(SchedulerQueueTest, CleanupDropsLeftoversWithoutEndingThem) {
  BuildGraph();
  queue_.SetQueueExecutor(&collector_);
  Add("a");
  Add("b");
  queue_.CleanupAfterRun();
  EXPECT_TRUE(tasks_.empty());
  EXPECT_EQ(queue_.TasksToAddForTest(), 0);
  EXPECT_TRUE(queue_.IdleForTest());
  EXPECT_EQ(IdleEvents(), (std::vector<bool>{false, true}));
  // Still in flight: nobody called EndScheduling.
  EXPECT_FALSE(NodeNamed("a")->TryToBeginScheduling());
  EXPECT_FALSE(NodeNamed("b")->TryToBeginScheduling());
  // An idle queue does not report idleness again.
  queue_.CleanupAfterRun();
  EXPECT_EQ(IdleEvents(), (std::vector<bool>{false, true}));
}

TEST_F(SchedulerQueueTest, ErrorsGoToTheRunAndStopRequestsCloseSources) {
  BuildGraph({"src"});
  RunBook::Get().SetResult("a", Status(StatusCode::kInternal, "bad a"));
  RunBook::Get().SetResult("b", tool::StatusStop());
  queue_.SetQueueExecutor(&collector_);
  queue_.SetRunning(true);
  // Both non-sources need input: run them the way a filled context would.
  for (const std::string name : {"a", "b"}) {
    CalculatorNode* node = NodeNamed(name);
    CalculatorContext* context = node->GetDefaultCalculatorContext();
    context->InputTimestamps().push_back(Timestamp(5));
    queue_.RunNode(node, context);
    context->InputTimestamps().clear();
  }
  ASSERT_EQ(Reported().size(), 1u);
  EXPECT_NE(Reported()[0].message().find("bad a"), std::string::npos) << Reported()[0];
  EXPECT_TRUE(shared_.stop_requested.load());
  // A source that comes up now is closed, not run.
  Add("src");
  RunCollected();
  EXPECT_EQ(RunBook::Get().Ran(), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(NodeNamed("src")->Closed());
  EXPECT_EQ(Reported().size(), 1u);
}

TEST_F(SchedulerQueueTest, ARelatedRerunFromEndSchedulingDoesNotBlock) {
  // The second invocation runs inline from the first one's EndScheduling,
  // on the same thread, as a related node's does.
  int scheduled = 0;
  BuildGraph({}, R"(, "input_stream_handler": {"input_stream_sync_policy": "async"})",
             [&](CalculatorNode* node, CalculatorContext* cc) {
               if (++scheduled == 1) {
                 queue_.AddNode(node, cc);
               } else {
                 queue_.RunNode(node, cc);
               }
             });
  queue_.SetQueueExecutor(&collector_);
  queue_.SetRunning(true);
  CalculatorNode* a = NodeNamed("a");
  a->GetInputStreamHandler()->AddPackets(
      0, {qvpipe_test::CameraFrame(1, 0), qvpipe_test::CameraFrame(2, 0)}, -1);
  ASSERT_EQ(tasks_.size(), 1u);
  qv_test::FinishWithin(std::chrono::seconds(30), "related rerun", [&] {
    RunCollected();
    return 0;
  });
  EXPECT_EQ(RunBook::Get().Ran(), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(scheduled, 2);
  EXPECT_TRUE(Reported().empty());
}

// A node whose next input set is ready when an invocation ends goes on in
// the same task: no task for it reaches the executor. The task takes the
// queue's top item, so an item queued meanwhile with its own task still
// runs first when it is more urgent.
struct KeptRunCase {
  const char* label;
  bool b_queued_by_a;  // a's second scheduling queues b (larger id) first
  std::vector<std::string> ran;
  std::vector<std::string> task_names;
};

class KeptRunTest : public SchedulerQueueTest, public ::testing::WithParamInterface<KeptRunCase> {};

TEST_P(KeptRunTest, TheNextInvocationRunsInTheEndingTask) {
  const KeptRunCase& c = GetParam();
  int a_scheduled = 0;
  BuildGraph({}, R"(, "input_stream_handler": {"input_stream_sync_policy": "async"})",
             [&](CalculatorNode* node, CalculatorContext* cc) {
               if (node->Name() == "a" && ++a_scheduled == 2 && c.b_queued_by_a) Add("b");
               queue_.AddNode(node, cc);
             });
  queue_.SetQueueExecutor(&collector_);
  queue_.SetRunning(true);
  NodeNamed("a")->GetInputStreamHandler()->AddPackets(
      0,
      {qvpipe_test::CameraFrame(1, 0), qvpipe_test::CameraFrame(2, 0),
       qvpipe_test::CameraFrame(3, 0)},
      -1);
  ASSERT_EQ(tasks_.size(), 1u);
  EXPECT_EQ(RunCollected(), c.task_names);
  EXPECT_TRUE(tasks_.empty());
  EXPECT_EQ(RunBook::Get().Ran(), c.ran);
  EXPECT_EQ(queue_.PendingTasksForTest(), 0);
  EXPECT_TRUE(queue_.IdleForTest());
  EXPECT_EQ(IdleEvents(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(Reported().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptRunTest,
    ::testing::Values(
        KeptRunCase{"alone", false, {"a", "a", "a"}, {"a"}},
        // b takes the kept turn (its item is on top), a's next item the
        // task handed to the executor.
        KeptRunCase{"b_first", true, {"a", "b", "a", "a"}, {"b", "a"}}),
    [](const ::testing::TestParamInfo<KeptRunCase>& info) { return std::string(info.param.label); });

// ---- The running node's name on the worker ----

struct MonitorReports {
  std::mutex mutex;
  std::vector<std::string> names;

  static int32_t Callback(void* context, ThreadTimeoutInfo* info) {
    auto* self = static_cast<MonitorReports*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->names.push_back(info->task_name);
    return 0;
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mutex);
    return names;
  }
};

TEST_F(SchedulerQueueTest, TheMonitorAndTheTableNameTheRunningNode) {
  BuildGraph({"first_node", "hanging_node"});
  RunBook::Get().Hold("hanging_node");
  // Outlives the executor: the monitor may still be calling back while the
  // pool shuts down.
  MonitorReports reports;
  ThreadPoolExecutor executor(ThreadOptions{}, 1);
  ASSERT_TRUE(executor.start_status().ok());
  queue_.SetQueueExecutor(&executor);
  queue_.SetRunning(true);
  ExceptCbInfo info;
  std::memset(&info, 0, sizeof(info));
  info.func = &MonitorReports::Callback;
  info.cbCtx = &reports;
  info.period_ms = 10;
  info.timeout_ms = 10;
  ASSERT_EQ(RegisterExceptionCb(&info), 0);

  Add("first_node");
  ASSERT_TRUE(RunBook::Get().WaitRuns(1));
  Add("hanging_node");
  ASSERT_TRUE(RunBook::Get().WaitRuns(2));
  EXPECT_EQ(RunBook::Get().Ran(), (std::vector<std::string>{"first_node", "hanging_node"}));
  // On a slow machine the first node may overrun the time-out too, before
  // its task returns: wait for the held node's report, after which no pass
  // may name the node before it.
  auto names_held_node = [&] {
    const std::vector<std::string> names = reports.Names();
    return std::find(names.begin(), names.end(), "hanging_node") != names.end();
  };
  ASSERT_TRUE(qvpipe_test::WaitUntil(names_held_node)) << ::testing::PrintToString(reports.Names());
  const std::vector<std::string> names = reports.Names();
  const auto held = std::find(names.begin(), names.end(), "hanging_node");
  EXPECT_EQ(std::count(held, names.end(), "first_node"), 0) << ::testing::PrintToString(names);
  {
    // The use-ratio table is a DEBUG record.
    qv_test::ScopedPipeLogConfig config("PIPE", qv_test::BarePipePrefix(0xF));
    qv_test::PipeLogCapture log;
    const char* print[] = {"thread"};
    ASSERT_TRUE(executor.Debug(1, print).ok());
    EXPECT_NE(log.AllText().find("hanging_node"), std::string::npos) << log.AllText();
  }
  RunBook::Get().Release();
  ASSERT_TRUE(qvpipe_test::WaitUntil([&] { return queue_.IdleForTest(); }));
  // A pass calls its own copy of the callback outside the monitor's lock:
  // clear the registration and let two passes go by before `reports` dies.
  ExceptCbInfo none;
  std::memset(&none, 0, sizeof(none));
  none.period_ms = 10;
  none.timeout_ms = 10;
  ASSERT_EQ(RegisterExceptionCb(&none), 0);
  const uint64_t passes = internal::MonitorPassCount();
  if (internal::MonitorInited()) {
    ASSERT_TRUE(qvpipe_test::WaitUntil([&] { return internal::MonitorPassCount() >= passes + 2; }));
  }
}

}  // namespace scheduler_queue_test
}  // namespace qvpipe
