/*
 * Runs whole graphs through starting, feeding, throttling, errors, source scheduling, node
 * switches and shutdown. The test calculators share one RunBook, which tells them when to hold and
 * what to return and records what they ran and received. A test usually calls Build, StartRun,
 * feeds packets, closes the inputs and calls WaitUntilDone, after which the same graph can be
 * started again. Derived fixtures add a fake operator module and groups of feeding threads.
 * Holding a node gives a test a fixed moment at which queues are full.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calculator/calculator_graph.h"
#include "calculator/operator_registry.h"
#include "customize_op_fixture.h"
#include "graph_run_fixture.h"
#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/stress.h"
#include "qv_test/watchdog.h"
#include "util/qvpipe_util.h"
#include "util/status_util.h"

namespace qvpipe {
namespace calculator_graph_run_test {

using qvpipe_test::NodeJson;
using qvpipe_test::RunBook;
using qvpipe_test::RunGraph;

bool EndsWith(const std::string& text, const std::string& end) {
  // The sizes are compared first, because the unsigned subtraction would wrap around for a text
  // shorter than the end.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A node with operator options makes the graph create its default pool.
std::string WithOperatorOptions(const std::string& keys = "") {
  // The leading comma lets the fragment follow the keys that NodeJson has already written. The
  // given keys go between the braces unchanged.
  return R"(, "operator_options": {)" + keys + "}";
}

Packet PacketAt(int64_t timestamp) {
  // An empty payload is enough where packets are told apart by their timestamps alone.
  return Adopt(new OperatorIO()).SetTimestamp(Timestamp(timestamp));
}

// OneTo(4) gives 1, 2, 3, 4, and OneTo(0) gives an empty list, which the stress tests rely on for
// a node that received nothing.
std::vector<int64_t> OneTo(int64_t count) {
  std::vector<int64_t> values;
  for (int64_t value = 1; value <= count; ++value) values.push_back(value);
  return values;
}

// Takes its argument by value, so the caller's order is left as it was.
std::vector<int64_t> Sorted(std::vector<int64_t> values) {
  std::sort(values.begin(), values.end());
  return values;
}

class CalculatorGraphRunTest : public qvpipe_test::PipeSdkTest {
 protected:
  void SetUp() override {
    qvpipe_test::PipeSdkTest::SetUp();
    // The run book is shared by the whole process. Holds, forced results and records left by an
    // earlier test would otherwise act on this one.
    RunBook::Get().Reset();
  }
  void TearDown() override {
    // Held nodes are let go first: after a failed assertion a worker may still be waiting in one,
    // and stopping the executor could then wait for it. The graph is destroyed before the base
    // class tears down what it runs on.
    RunBook::Get().Release();
    if (graph_) graph_->DeInitExecutor().IgnoreError();
    graph_.reset();
    qvpipe_test::PipeSdkTest::TearDown();
  }

  // A graph on a pool of `threads` workers, or with 0 on the application
  // thread (tasks run inside WaitUntilDone and while a feeder is held):
  // every pool worker of the process takes one of the thread tracer's
  // slots for good. `adjust` changes the validated configuration (the keys
  // the JSON form lacks) before the graph takes it.
  void Build(const std::vector<std::string>& nodes, const std::vector<std::string>& inputs,
             const std::function<void(GraphConfig&)>& adjust = nullptr, int threads = 0) {
    GraphConfig config =
        RunGraph(nodes, inputs,
                 threads > 0 ? R"(, "num_threads": )" + std::to_string(threads) : std::string());
    if (threads == 0) {
      config.add_executor();
      ExecutorConfig* application = config.add_executor();
      application->set_type("ApplicationThreadExecutor");
      application->set_name("app");
    }
    auto validated = std::make_unique<ValidatedGraphConfig>();
    const Status made = validated->Initialize(config, CustomizeParam());
    // A failed assertion returns from Build only, not from the test. graph_ then stays null, which
    // is why TearDown checks it.
    ASSERT_TRUE(made.ok()) << made;
    if (adjust) adjust(validated->MutableConfig());
    graph_ = std::make_unique<CalculatorGraph>();
    const Status status = graph_->Initialize(std::move(validated));
    ASSERT_TRUE(status.ok()) << status;
  }
  CalculatorNode* NodeNamed(const std::string& name) {
    CalculatorNode* node = graph_->FindCalculatorNode(name);
    // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value. A
    // missing name is reported and null is returned.
    EXPECT_NE(node, nullptr) << name;
    return node;
  }
  // Feeds `count` packets at 1, 2, ... into `stream`; stops at the first
  // failure and returns it.
  Status Feed(const std::string& stream, int64_t count, int64_t first = 1) {
    // The range starts at `first`: Feed("in", 2, 2) sends 2 and 3.
    for (int64_t timestamp = first; timestamp < first + count; ++timestamp) {
      QVPIPE_RETURN_IF_ERROR(graph_->AddPacketToInputStream(stream, PacketAt(timestamp)));
    }
    return OkStatus();
  }

  std::unique_ptr<CalculatorGraph> graph_;
};

// ---- Start, run and feed ----

TEST_F(CalculatorGraphRunTest, StartRunOnAnUninitialisedGraphChangesNothing) {
  graph_ = std::make_unique<CalculatorGraph>();
  const Status status = graph_->StartRun({});
  EXPECT_EQ(status.code(), -13);
  EXPECT_NE(status.message().find("initialized_"), std::string::npos) << status;
  EXPECT_TRUE(EndsWith(status.message(), "CalculatorGraph is not initialized.")) << status;
  // The refusal comes before the scheduler is touched, so its state is still the initial one.
  EXPECT_EQ(graph_->SchedulerForTest()->GetState(), internal::Scheduler::STATE_NOT_STARTED);
  // Nothing started that could be waited for.
  EXPECT_FALSE(graph_->WaitUntilDone().ok());
}

TEST_F(CalculatorGraphRunTest, RunIsRefusedWithGraphInputStreams) {
  Build({NodeJson("f", "RunForward", {"in"}, {"out"}, WithOperatorOptions())}, {"in"});
  // Run() waits for the end of the run by itself, so nobody could feed or close "in" meanwhile. It
  // refuses instead of waiting, and the scheduler is not started.
  const Status status = graph_->Run();
  EXPECT_EQ(status.code(), -13);
  EXPECT_TRUE(EndsWith(status.message(),
                       "When using graph input streams, call StartRun() instead of Run() so that "
                       "AddPacketToInputStream() and CloseInputStream() can be called."))
      << status;
  EXPECT_EQ(graph_->SchedulerForTest()->GetState(), internal::Scheduler::STATE_NOT_STARTED);
}

TEST_F(CalculatorGraphRunTest, RunWithoutInputStreamsRunsToTheEndWithTheRunStatus) {
  Build({NodeJson("s", "RunSource", {}, {"so"}, WithOperatorOptions()),
         NodeJson("f", "RunForward", {"so"}, {"out"})},
        {});
  EXPECT_TRUE(graph_->Run().ok());
  EXPECT_EQ(graph_->SchedulerForTest()->GetState(), internal::Scheduler::STATE_FINISHED);
  // The next run reports what went wrong in it.
  RunBook::Get().SetOpenResult("f", Status(StatusCode::kInternal, "no open"));
  const Status failed = graph_->Run();
  EXPECT_EQ(failed.code(), -13);
  // Searching from position 0 tests for a prefix. The node's own wording follows it and is checked
  // only for the forced text.
  EXPECT_EQ(failed.message().rfind("CalculatorGraph::Run() failed in Run: \n", 0), 0u) << failed;
  EXPECT_NE(failed.message().find("no open"), std::string::npos) << failed;
}

TEST_F(CalculatorGraphRunTest, AnUnknownStreamIsNotAGraphInputStream) {
  Build({NodeJson("f", "RunForward", {"in"}, {"out"}, WithOperatorOptions())}, {"in"});
  ASSERT_TRUE(graph_->StartRun({}).ok());
  const Status status = graph_->AddPacketToInputStream("x", PacketAt(1));
  EXPECT_EQ(status.code(), -13);
  EXPECT_TRUE(EndsWith(status.message(),
                       "AddPacketToInputStream called on input stream \"x\" which is not a graph "
                       "input stream."))
      << status;
  // A wrong stream name is answered to the caller but not recorded as an error of the run, which
  // goes on and ends OK.
  EXPECT_FALSE(graph_->HasError());
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
}

TEST_F(CalculatorGraphRunTest, PacketsFromTwoHostThreadsReachTheEndOnceEachInTwoRuns) {
  Build({NodeJson("f1", "RunForward", {"in1"}, {"o1"}, WithOperatorOptions()),
         NodeJson("f2", "RunForward", {"in2"}, {"o2"}), NodeJson("end1", "RunForward", {"o1"}, {}),
         NodeJson("end2", "RunForward", {"o2"}, {})},
        {"in1", "in2"}, nullptr, 1);
  constexpr int64_t kCount = 40;
  // The run book is not reset between the rounds, so the records add up: after the second run each
  // end node has seen 1 to 40 twice, 80 packets in all. Timestamps may start again at 1 because it
  // is a new run.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(graph_->StartRun({}).ok());
    Status fed1;
    Status fed2;
    // Each thread writes a status of its own, which is read only after the join, so no lock is
    // needed.
    std::thread feeder1([&] { fed1 = Feed("in1", kCount); });
    std::thread feeder2([&] { fed2 = Feed("in2", kCount); });
    feeder1.join();
    feeder2.join();
    EXPECT_TRUE(fed1.ok()) << fed1;
    EXPECT_TRUE(fed2.ok()) << fed2;
    // Delivered while the inputs are open, not only when they close.
    EXPECT_TRUE(RunBook::Get().WaitReceived("end1", static_cast<size_t>(run * kCount)));
    EXPECT_TRUE(RunBook::Get().WaitReceived("end2", static_cast<size_t>(run * kCount)));
    EXPECT_TRUE(graph_->CloseAllInputStreams().ok());
    const Status done = graph_->WaitUntilDone();
    EXPECT_TRUE(done.ok()) << done;
    std::vector<int64_t> expected;
    for (int i = 0; i < run; ++i) {
      const std::vector<int64_t> once = OneTo(kCount);
      expected.insert(expected.end(), once.begin(), once.end());
    }
    // The records hold one run after the other, 1 to 40 and again 1 to 40, so both sides are
    // sorted before they are compared. A lost or doubled packet still shows, as duplicates are
    // kept.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Sorted(RunBook::Get().Received("end1")), expected);
    EXPECT_EQ(Sorted(RunBook::Get().Received("end2")), expected);
  }
}

// ---- Errors in a run ----

struct RunErrorCase {
  const char* label;
  bool in_open;  // else in Process
};

class RunErrorTest : public CalculatorGraphRunTest,
                     public ::testing::WithParamInterface<RunErrorCase> {};

TEST_P(RunErrorTest, AnErrorIsReportedRefusesInputEndsTheRunAndTheNextRunIsClean) {
  Build({NodeJson("f", "RunForward", {"in"}, {"out"}, WithOperatorOptions())}, {"in"}, nullptr, 1);
  std::vector<std::string> reported;
  ASSERT_TRUE(
      graph_->SetErrorCallback([&](const std::string& text) { reported.push_back(text); }).ok());
  const Status boom(StatusCode::kInternal, "boom");
  // A failing Open strikes while StartRun prepares the node. A failing Process needs a packet
  // first, which is why one is fed below in that case only.
  if (GetParam().in_open) {
    RunBook::Get().SetOpenResult("f", boom);
  } else {
    RunBook::Get().SetResult("f", boom);
  }
  // An error while preparing is recorded, not returned.
  ASSERT_TRUE(graph_->StartRun({}).ok());
  if (!GetParam().in_open) {
    ASSERT_TRUE(graph_->AddPacketToInputStream("in", PacketAt(1)).ok());
  }
  // Process runs on a pool worker, so its error can arrive after the feeding call has returned.
  ASSERT_TRUE(qvpipe_test::WaitUntil([&] { return graph_->HasError(); }));

  const Status refused = graph_->AddPacketToInputStream("in", PacketAt(2));
  // The callback ran under the error lock that refusing takes.
  ASSERT_EQ(reported.size(), 1u);
  const std::string message = graph_->Errors().at(0).message();
  EXPECT_EQ(reported[0], graph_->Errors().at(0).ToString());
  EXPECT_NE(message.find("boom"), std::string::npos) << message;
  EXPECT_EQ(refused.code(), -13);
  // With a single error recorded, the refusal consists of the heading and that error's message.
  EXPECT_EQ(refused.message(), "Graph has errors: \n" + message);

  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  const Status done = graph_->WaitUntilDone();
  EXPECT_EQ(done.code(), -13);
  // The final status repeats the same message under a heading of its own and keeps the error's
  // code, since there is only one error to combine.
  EXPECT_EQ(done.message(), "CalculatorGraph::Run() failed in Run: \n" + message);
  // The refused packet never reached the node.
  EXPECT_EQ(RunBook::Get().Received("f"),
            GetParam().in_open ? std::vector<int64_t>{} : std::vector<int64_t>{1});

  // The forced results are kept in the run book and not in the graph, so the test has to take them
  // back before it starts the graph again.
  RunBook::Get().SetOpenResult("f", OkStatus());
  RunBook::Get().SetResult("f", OkStatus());
  ASSERT_TRUE(graph_->StartRun({}).ok());
  EXPECT_FALSE(graph_->HasError());
  EXPECT_TRUE(graph_->AddPacketToInputStream("in", PacketAt(3)).ok());
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
  // The list also holds what the first run received, {1} when Process failed, so only its last
  // entry belongs to this run.
  EXPECT_EQ(RunBook::Get().Received("f").back(), 3);
  EXPECT_EQ(reported.size(), 1u);
}

// The label becomes the end of the test's name. GoogleTest accepts only letters, digits and
// underscores there, and the labels of one suite must differ.
INSTANTIATE_TEST_SUITE_P(Cases, RunErrorTest,
                         ::testing::Values(RunErrorCase{"in_open", true},
                                           RunErrorCase{"in_process", false}),
                         [](const ::testing::TestParamInfo<RunErrorCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(CalculatorGraphRunTest, TwoErrorsWithDifferentCodesCombineAsUnknown) {
  Build({NodeJson("f", "RunForward", {"in"}, {"out"}, WithOperatorOptions())}, {"in"});
  ASSERT_TRUE(graph_->StartRun({}).ok());
  // Errors are recorded directly, without a failing node. Because their codes differ, neither is
  // kept for the whole, and the texts are joined in the order of recording.
  graph_->RecordError(Status(StatusCode::kInternal, "one"));
  graph_->RecordError(Status(StatusCode::kInvalidArgument, "two"));
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  const Status done = graph_->WaitUntilDone();
  EXPECT_EQ(done.code(), -2);
  EXPECT_EQ(done.message(), "CalculatorGraph::Run() failed in Run: \none\ntwo");
  // WaitUntilDone hands the errors over in its status and leaves the graph without any, so that
  // they cannot fail the next run.
  EXPECT_TRUE(graph_->Errors().empty());
  EXPECT_FALSE(graph_->HasError());
}

// ---- Throttling ----

struct BlockedFeederCase {
  const char* label;
  bool node_fails;  // the held node's invocation fails
};

class BlockedFeederTest : public CalculatorGraphRunTest,
                          public ::testing::WithParamInterface<BlockedFeederCase> {};

TEST_P(BlockedFeederTest, AFullQueueBlocksTheFeederUntilItDrainsOrTheRunFails) {
  Build(
      {NodeJson("f", "RunForward", {"in"}, {"out"}, WithOperatorOptions())}, {"in"},
      [](GraphConfig& config) { config.set_max_queue_size(2); }, 1);
  if (GetParam().node_fails) RunBook::Get().SetResult("f", Status(StatusCode::kInternal, "boom"));
  // Held before the run starts, so that the first invocation cannot slip through.
  RunBook::Get().Hold("f");
  ASSERT_TRUE(graph_->StartRun({}).ok());
  ASSERT_TRUE(Feed("in", 1).ok());
  // Packet 1 must have left the queue and be inside the node. Otherwise it would still count
  // against the limit of 2, and feeding two more would block the test's own thread.
  ASSERT_TRUE(RunBook::Get().WaitRuns(1));
  // Two more fill the queue while the first is held.
  ASSERT_TRUE(Feed("in", 2, 2).ok());
  // 1 is in the node, while 2 and 3 fill the queue of two. The graph input is therefore throttled,
  // and packet 4 has to wait.
  EXPECT_TRUE(graph_->IsNodeThrottled(graph_->GraphInputNodeId("in")));

  std::atomic<bool> returned{false};
  Status fourth;
  std::thread feeder([&] {
    fourth = graph_->AddPacketToInputStream("in", PacketAt(4));
    returned = true;
  });
  // This wait is expected to run out. A slow machine cannot make it fail wrongly: a feeder that
  // starts late has not returned either.
  EXPECT_FALSE(
      qvpipe_test::WaitUntil([&] { return returned.load(); }, std::chrono::milliseconds(300)));
  RunBook::Get().Release();
  const bool freed = qvpipe_test::WaitUntil([&] { return returned.load(); });
  if (!freed) {
    ADD_FAILURE() << "the feeder stays blocked";
    feeder.detach();
    // A thread that never returns cannot be joined, and leaving it behind would let it use locals
    // that are gone. The process therefore ends at once, without running destructors.
    std::_Exit(1);
  }
  feeder.join();
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  const Status done = graph_->WaitUntilDone();
  if (GetParam().node_fails) {
    const std::string failed =
        "Calculator::Process() for node \"" + NodeNamed("f")->DebugName() + "\" failed: boom";
    // In the failing case the release lets packet 1 fail in the node. The sleeping put is then
    // woken by the recorded error and not by free room, and packets 2 and 3 never reach the node.
    EXPECT_EQ(fourth.message(), "Graph has errors: \n" + failed);
    EXPECT_EQ(done.message(), "CalculatorGraph::Run() failed in Run: \n" + failed);
    EXPECT_EQ(RunBook::Get().Received("f"), std::vector<int64_t>{1});
  } else {
    EXPECT_TRUE(fourth.ok()) << fourth;
    EXPECT_TRUE(done.ok()) << done;
    EXPECT_EQ(RunBook::Get().Received("f"), OneTo(4));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockedFeederTest,
                         ::testing::Values(BlockedFeederCase{"drained", false},
                                           BlockedFeederCase{"failed", true}),
                         [](const ::testing::TestParamInfo<BlockedFeederCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(CalculatorGraphRunTest, AGraphInputIsThrottledOnceAndReleasedByTheLastFullStream) {
  // Both nodes read the same graph input, so either of their queues can throttle it.
  Build({NodeJson("f", "RunForward", {"in"}, {"fo"}, WithOperatorOptions()),
         NodeJson("g", "RunForward", {"in"}, {"go"})},
        {"in"});
  ASSERT_TRUE(graph_->StartRun({}).ok());
  const int input_node = graph_->GraphInputNodeId("in");
  internal::Scheduler* scheduler = graph_->SchedulerForTest();
  // A limit of 0 makes an empty queue full.
  struct Step {
    const char* node;
    int32_t limit;
    bool throttled;
    int32_t throttled_inputs;
  };
  // The input counts once however many of its readers are full: f full gives 1, and g full as well
  // still gives 1. Raising f to 5 changes nothing while g is full; raising g to 5 brings the count
  // back to 0.
  const Step steps[] = {
      {"f", 0, true, 1}, {"g", 0, true, 1}, {"f", 5, true, 1}, {"g", 5, false, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.node) + " limit " + std::to_string(step.limit));
    NodeNamed(step.node)->GetInputStreamHandler()->SetMaxQueueSizeAt(0, step.limit);
    EXPECT_EQ(graph_->IsNodeThrottled(input_node), step.throttled);
    EXPECT_EQ(scheduler->ThrottledGraphInputStreamCountForTest(), step.throttled_inputs);
  }
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
}

TEST_F(CalculatorGraphRunTest, AFullStreamThrottlesEveryAncestorSourceAndReleasesTheActiveOnes) {
  // s1 and s2 both lead through m to f, while "in" leads only to g. This gives f two ancestor
  // sources and one graph input that is not among its ancestors.
  Build({NodeJson("s1", "RunSource", {}, {"s1o"}, WithOperatorOptions()),
         NodeJson("s2", "RunSource", {}, {"s2o"}),
         NodeJson("m", "RunForward", {"s1o", "s2o"}, {"mo"}),
         NodeJson("f", "RunForward", {"mo"}, {}), NodeJson("g", "RunForward", {"in"}, {})},
        {"in"}, nullptr, 1);
  ASSERT_TRUE(graph_->StartRun({}).ok());
  // Makes s1 finish at its first run, so that it appears once in the record at the end.
  RunBook::Get().SetResult("s1", tool::StatusStop());
  // Only s1 is activated. s2 shows later that releasing a throttled source does not by itself make
  // it run.
  NodeNamed("s1")->ActivateNode();
  CalculatorNode* f = NodeNamed("f");
  // Fills f's empty queue by limit alone. Throttling goes upstream past m, which is not a source,
  // to the two sources that feed it.
  f->GetInputStreamHandler()->SetMaxQueueSizeAt(0, 0);
  struct Expected {
    const char* node;
    bool throttled;
  };
  for (const Expected& expected :
       {Expected{"s1", true}, Expected{"s2", true}, Expected{"m", false}, Expected{"f", false}}) {
    EXPECT_EQ(graph_->IsNodeThrottled(NodeNamed(expected.node)->Id()), expected.throttled)
        << expected.node;
  }
  EXPECT_FALSE(graph_->IsNodeThrottled(graph_->GraphInputNodeId("in")));
  // Activating s1 has not run it yet, so the run seen later comes from the release.
  EXPECT_TRUE(RunBook::Get().Ran().empty());

  f->GetInputStreamHandler()->SetMaxQueueSizeAt(0, 5);
  EXPECT_FALSE(graph_->IsNodeThrottled(NodeNamed("s1")->Id()));
  EXPECT_FALSE(graph_->IsNodeThrottled(NodeNamed("s2")->Id()));
  // Only the activated source goes back to the scheduler.
  ASSERT_TRUE(RunBook::Get().WaitRuns(1));
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
  EXPECT_EQ(RunBook::Get().Ran(), std::vector<std::string>{"s1"});
}

struct DeadlockCase {
  const char* label;
  bool report_deadlock;
};

class DeadlockTest : public CalculatorGraphRunTest,
                     public ::testing::WithParamInterface<DeadlockCase> {};

// "f" waits for "in2" that never comes, so a full "in" holds an idle graph.
TEST_P(DeadlockTest, AnIdleGraphHeldByAFullStreamGrowsItOrReportsIt) {
  const bool report = GetParam().report_deadlock;
  Build({NodeJson("f", "RunForward", {"in", "in2"}, {}, WithOperatorOptions())}, {"in", "in2"},
        [report](GraphConfig& config) {
          config.set_max_queue_size(5);
          config.set_report_deadlock(report);
        });
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_WARN));
  qv_test::PipeLogCapture log;
  ASSERT_TRUE(graph_->StartRun({}).ok());
  // f cannot run without "in2", so nothing drains the queue. The fifth packet fills it while the
  // graph is idle, and by the time Feed returns the graph has either raised the limit or recorded
  // the deadlock.
  ASSERT_TRUE(Feed("in", 5).ok());
  CalculatorNode* f = NodeNamed("f");
  const std::string deadlock =
      "Detected a deadlock due to input throttling for: \"in\". All calculators are idle while "
      "packet sources remain active and throttled.  Consider adjusting \"max_queue_size\" or "
      "\"resolve_deadlock\".";
  if (report) {
    // Reporting leaves the limit as configured.
    EXPECT_EQ(f->InputQueueSizes()[0].sizes[0].first, 5);
    const Status refused = graph_->AddPacketToInputStream("in", PacketAt(6));
    EXPECT_EQ(refused.message(), "Graph has errors: \n" + deadlock);
    ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
    const Status done = graph_->WaitUntilDone();
    EXPECT_EQ(done.code(), -14);
    EXPECT_EQ(done.message(), "CalculatorGraph::Run() failed in Run: \n" + deadlock);
    // The capture takes warnings, and growing a queue is what would log one here. None may appear
    // when the deadlock is reported instead.
    EXPECT_TRUE(log.Texts().empty());
    return;
  }
  // The queue size plus one.
  EXPECT_EQ(f->InputQueueSizes()[0].sizes[0].first, 6);
  EXPECT_EQ(f->InputQueueSizes()[0].sizes[0].second, 5);
  // Every further packet is one more resolution; one in a hundred is told.
  std::vector<int64_t> told_at;
  size_t texts = log.Texts().size();
  // The test does not assume where the count of a hundred stands when it starts, so the first
  // warning may already have come with packet 5.
  if (texts == 1) told_at.push_back(5);
  // Resolutions happen at 5, 6, 7 and so on. If the first warning comes at 104 at the latest, the
  // second follows by 204, so going up to 205 is enough to see two.
  for (int64_t timestamp = 6; timestamp <= 205 && told_at.size() < 2; ++timestamp) {
    ASSERT_TRUE(graph_->AddPacketToInputStream("in", PacketAt(timestamp)).ok());
    const std::vector<std::string> now = log.Texts();
    if (now.size() == texts) continue;
    ASSERT_EQ(now.size(), texts + 1);
    texts = now.size();
    told_at.push_back(timestamp);
    // Nothing is taken out, so the put at timestamp t brings the queue to t packets and the limit
    // to t + 1: the packet at 6 raises it to 7.
    EXPECT_EQ(now.back(),
              " Resolved a deadlock by increasing max_queue_size of input stream:  in  to:  " +
                  std::to_string(timestamp + 1) +
                  " . Consider increasing max_queue_size for better performance.\n");
  }
  ASSERT_EQ(told_at.size(), 2u);
  EXPECT_EQ(told_at[1] - told_at[0], 100);
  EXPECT_FALSE(graph_->HasError());
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
}

INSTANTIATE_TEST_SUITE_P(Cases, DeadlockTest,
                         ::testing::Values(DeadlockCase{"resolved", false},
                                           DeadlockCase{"reported", true}),
                         [](const ::testing::TestParamInfo<DeadlockCase>& info) {
                           return std::string(info.param.label);
                         });

// ---- The scheduler in a run ----

// An operator node on the fake operator module, whose processing goes through
// the run book as node "op".
class OperatorRunTest : public CalculatorGraphRunTest {
 protected:
  void SetUp() override {
    CalculatorGraphRunTest::SetUp();
    // The fake module is shared by the whole process. It is replaced with a new one so that no
    // process function or call count of an earlier test remains.
    qvpipe_test::FakeModule() = qvpipe_test::FakeOperatorModule();
    qvpipe_test::FakeModule().process = [](std::vector<OperatorDataMap>&,
                                           std::vector<OperatorDataMap>&) {
      RunBook::Get().Run("op").IgnoreError();
    };
    // Done before a test builds its graph, whose operator nodes refer to this name. Registering it
    // again for each test is expected to return OK.
    ASSERT_TRUE(OperatorRegistry::Register("cop_fake", qvpipe_test::FakeOperatorTable()).ok());
  }
  void TearDown() override {
    // The base class destroys the graph first. Only then is the module replaced, so no operator
    // can still be calling a function that refers to a finished test's locals.
    CalculatorGraphRunTest::TearDown();
    qvpipe_test::FakeModule() = qvpipe_test::FakeOperatorModule();
  }
  // Always camera 0, with the one entry "img" that the operators read.
  Packet Frame(int64_t timestamp) { return qvpipe_test::FrameWith(timestamp, 0, {"img"}); }
};

// A related node runs inside the addition, on the feeding thread.
TEST_F(OperatorRunTest, ARelatedNodeRunsInlineOnTheFeedingThread) {
  Build({NodeJson("op", "CustomizeOp", {"in"}, {"out"},
                  qvpipe_test::FakeOperatorOptions(R"(, "related": true)"))},
        {"in"});
  ASSERT_TRUE(graph_->StartRun({}).ok());
  ASSERT_TRUE(NodeNamed("op")->IsRelated());
  // The operator has to exist before the first packet, and the test creates it itself.
  ASSERT_TRUE(NodeNamed("op")->CreateOperator(nullptr).ok());
  // The kernel's id of this thread, which is compared with the one the run book noted when the
  // operator ran.
  const int32_t tid = static_cast<int32_t>(syscall(SYS_gettid));
  for (int64_t timestamp = 1; timestamp <= 3; ++timestamp) {
    const Status added = graph_->AddPacketToInputStream("in", Frame(timestamp));
    ASSERT_TRUE(added.ok()) << added;
    // The run is already counted when the addition returns. Work left for the application thread
    // would not show up before WaitUntilDone.
    EXPECT_EQ(RunBook::Get().Ran().size(), static_cast<size_t>(timestamp));
    EXPECT_EQ(RunBook::Get().TidOf("op"), tid);
  }
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
  EXPECT_EQ(qvpipe_test::FakeModule().processes, 3);
}

// A put asleep on a full queue is woken by the node that frees the room,
// not only when the whole graph falls idle: another node ("g") stays busy
// the whole time.
TEST_F(OperatorRunTest, ASleepingPutWakesWhenItsQueueHasRoomWhileOthersRun) {
  std::mutex latch_mutex;
  std::condition_variable latch_changed;
  bool g_may_finish = false;
  std::atomic<bool> g_running{false};
  // Replaces the fixture's process function, so g is not noted in the run book. It refers to
  // locals of this test, which is why g must be let go and the run finished before the test ends.
  qvpipe_test::FakeModule().process = [&](std::vector<OperatorDataMap>&,
                                          std::vector<OperatorDataMap>&) {
    g_running = true;
    std::unique_lock<std::mutex> lock(latch_mutex);
    latch_changed.wait(lock, [&] { return g_may_finish; });
  };
  auto let_g_finish = [&] {
    {
      // The flag is changed under the mutex that the waiting side checks it with. Otherwise the
      // notification could fall between its check and its sleep and be lost.
      std::lock_guard<std::mutex> lock(latch_mutex);
      g_may_finish = true;
    }
    latch_changed.notify_all();
  };
  // With three workers, f and g can both be kept busy and one worker is left over, so the wake-up
  // cannot be late for want of a thread.
  Build(
      {NodeJson("f", "RunForward", {"in"}, {"out"}, WithOperatorOptions()),
       NodeJson("g", "CustomizeOp", {"busy"}, {"gout"}, qvpipe_test::FakeOperatorOptions())},
      {"in", "busy"}, [](GraphConfig& config) { config.set_max_queue_size(1); }, 3);
  RunBook::Get().Hold("f");
  ASSERT_TRUE(graph_->StartRun({}).ok());
  ASSERT_TRUE(NodeNamed("g")->CreateOperator(nullptr).ok());
  ASSERT_TRUE(graph_->AddPacketToInputStream("busy", Frame(1)).ok());
  // From here on the graph cannot fall idle, because g occupies a worker until the latch opens.
  ASSERT_TRUE(qvpipe_test::WaitUntil([&] { return g_running.load(); }));

  std::atomic<bool> returned{false};
  std::thread feeder([&] {
    // 1 runs in the held node, 2 fills the queue, 3 waits for room.
    for (int64_t timestamp = 1; timestamp <= 3; ++timestamp) {
      EXPECT_TRUE(graph_->AddPacketToInputStream("in", PacketAt(timestamp)).ok());
    }
    returned = true;
  });
  // The release has to wait until the put is counted as asleep. If f went on earlier, the third
  // put might find room and never sleep.
  const bool asleep = qvpipe_test::WaitUntil(
      [&] { return graph_->SchedulerForTest()->UnthrottleSleepersForTest() == 1; });
  RunBook::Get().Release();
  const bool woken =
      qvpipe_test::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(10));
  // g is let go before anything is checked. Should the put not have woken, the graph now falls
  // idle and frees it, so the feeder can still be joined. For the same reason the two results are
  // kept in variables and checked after the join.
  let_g_finish();
  feeder.join();
  EXPECT_TRUE(asleep);
  EXPECT_TRUE(woken) << "the put slept until the graph fell idle";
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
  EXPECT_EQ(RunBook::Get().Received("f"), OneTo(3));
}

TEST_F(CalculatorGraphRunTest, AStopFromAnInnerNodeIsNoError) {
  Build({NodeJson("f", "RunForward", {"in"}, {"out"}, WithOperatorOptions())}, {"in"}, nullptr, 1);
  std::vector<std::string> reported;
  ASSERT_TRUE(
      graph_->SetErrorCallback([&](const std::string& text) { reported.push_back(text); }).ok());
  // A stop travels by the same return value as a failure. Neither the error callback nor the final
  // status may show it.
  RunBook::Get().SetResult("f", tool::StatusStop());
  ASSERT_TRUE(graph_->StartRun({}).ok());
  ASSERT_TRUE(Feed("in", 1).ok());
  ASSERT_TRUE(RunBook::Get().WaitRuns(1));
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
  EXPECT_TRUE(reported.empty());
}

// Sources are queued by the test: nothing in a run reports them opened.
TEST_F(CalculatorGraphRunTest, AHigherSourceLayerStartsAfterTheLowerOneClosed) {
  // s1 is put into layer 1, above s0. g with its input "in" only serves to make the scheduler act.
  Build(
      {NodeJson("s0", "RunSource", {}, {"s0o"}, WithOperatorOptions()),
       NodeJson("s1", "RunSource", {}, {"s1o"}), NodeJson("g", "RunForward", {"in"}, {})},
      {"in"}, [](GraphConfig& config) { config.mutable_node(1)->set_source_layer(1); }, 2);
  ASSERT_TRUE(graph_->StartRun({}).ok());
  // Each source closes at its first run, so that a layer can come to an end.
  RunBook::Get().SetResult("s0", tool::StatusStop());
  RunBook::Get().SetResult("s1", tool::StatusStop());
  // Keeps the lower layer open for as long as the test needs it.
  RunBook::Get().Hold("s0");
  // The higher layer is queued first, so s0 running before s1 can only come from the layers and
  // not from the order of queueing.
  graph_->SchedulerForTest()->QueueOpenedSource(NodeNamed("s1"));
  graph_->SchedulerForTest()->QueueOpenedSource(NodeNamed("s0"));
  // A packet makes the scheduler look at its sources.
  ASSERT_TRUE(Feed("in", 1).ok());
  ASSERT_TRUE(RunBook::Get().WaitReceived("g", 1));
  // A run is noted before the hold takes effect, so s0 appears in the record although it has not
  // finished.
  ASSERT_TRUE(qvpipe_test::WaitUntil([] {
    const std::vector<std::string> ran = RunBook::Get().Ran();
    return std::find(ran.begin(), ran.end(), "s0") != ran.end();
  }));
  // Gives the scheduler another occasion to start s1 while s0 is still open. It must pass it over.
  ASSERT_TRUE(Feed("in", 1, 2).ok());
  ASSERT_TRUE(RunBook::Get().WaitReceived("g", 2));
  const std::vector<std::string> before = RunBook::Get().Ran();
  EXPECT_EQ(std::find(before.begin(), before.end(), "s1"), before.end());
  RunBook::Get().Release();
  // Two runs of g, one of s0 and one of s1 make four.
  ASSERT_TRUE(RunBook::Get().WaitRuns(4));
  EXPECT_EQ(RunBook::Get().Ran().back(), "s1");
  EXPECT_TRUE(NodeNamed("s0")->Closed());
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
}

TEST_F(CalculatorGraphRunTest, AnUnopenedLowerSourceLayerEndsTheRunAsADeadlock) {
  Build({NodeJson("s0", "RunSource", {}, {"s0o"}, WithOperatorOptions()),
         NodeJson("s1", "RunSource", {}, {"s1o"}), NodeJson("g", "RunForward", {"in"}, {})},
        {"in"}, [](GraphConfig& config) { config.mutable_node(1)->set_source_layer(1); });
  ASSERT_TRUE(graph_->StartRun({}).ok());
  // s0 is never queued as opened. Once the input closes, s1 is the only source left and its lower
  // layer stands in the way, so the run must end with an error and not wait for good.
  graph_->SchedulerForTest()->QueueOpenedSource(NodeNamed("s1"));
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  const Status done = graph_->WaitUntilDone();
  EXPECT_EQ(done.code(), -2);
  EXPECT_EQ(done.message(),
            "CalculatorGraph::Run() failed in Run: \nDetected a deadlock because source nodes "
            "cannot be activated when a source node at a lower layer is still not opened.");
  EXPECT_TRUE(RunBook::Get().Ran().empty());
}

TEST_F(CalculatorGraphRunTest, AfterAnInnerStopTheNextSourceClosesWithoutRunning) {
  Build({NodeJson("f", "RunForward", {"in"}, {"out"}, WithOperatorOptions()),
         NodeJson("s", "RunSource", {}, {"so"})},
        {"in"}, nullptr, 1);
  RunBook::Get().SetResult("f", tool::StatusStop());
  // If s did run after all, it would stop at once, and the test would fail at the record below
  // without hanging.
  RunBook::Get().SetResult("s", tool::StatusStop());
  ASSERT_TRUE(graph_->StartRun({}).ok());
  ASSERT_TRUE(Feed("in", 1).ok());
  ASSERT_TRUE(RunBook::Get().WaitRuns(1));
  // Queued only after f has run and returned its stop. The source is then closed in place of being
  // run.
  graph_->SchedulerForTest()->QueueOpenedSource(NodeNamed("s"));
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
  EXPECT_EQ(RunBook::Get().Ran(), std::vector<std::string>{"f"});
}

// ---- Node switches and lookups ----

TEST_F(CalculatorGraphRunTest, LookupsMatchWholeNames) {
  Build({NodeJson("det_a", "RunForward", {"in"}, {"a"}, WithOperatorOptions()),
         NodeJson("det_b", "RunForward", {"a"}, {"b"})},
        {"in"}, [](GraphConfig& config) { config.set_output_stream({"b"}); });
  // A common beginning of both names finds nothing here. The profiler and log switches tested
  // below do accept such a part of a name.
  EXPECT_EQ(graph_->FindCalculatorNode("det"), nullptr);
  EXPECT_EQ(graph_->FindCalculatorNode("det_b"), graph_->Node(1));
  EXPECT_EQ(graph_->NodeNames(), (std::vector<std::string>{"det_a", "det_b"}));
  EXPECT_EQ(graph_->GraphInputStreamNames(), std::vector<std::string>{"in"});
  EXPECT_EQ(graph_->GraphOutputStreamNames(), std::vector<std::string>{"b"});
  EXPECT_TRUE(graph_->HasInputStream("in"));
  // "a" is written by one node and read by the other, so it is not an input of the graph.
  EXPECT_FALSE(graph_->HasInputStream("a"));
}

TEST_F(CalculatorGraphRunTest, ProfilerSwitchesTheFirstNodeNamedLikeTheOperatorOrAll) {
  ASSERT_TRUE(OperatorRegistry::Register("cop_fake", qvpipe_test::FakeOperatorTable()).ok());
  Build({NodeJson("det_a", "CustomizeOp", {"in"}, {"a"}, qvpipe_test::FakeOperatorOptions()),
         NodeJson("det_b", "CustomizeOp", {"in"}, {"b"}, qvpipe_test::FakeOperatorOptions()),
         NodeJson("x", "RunForward", {"in"}, {"c"})},
        {"in"});
  qv_test::ScopedPipeLogConfig bare(
      "PIPE", qv_test::BarePipePrefix((1 << LOG_LEVEL_WARN) | (1 << LOG_LEVEL_INFO)));
  qv_test::PipeLogCapture log;
  // Operators not created yet: each node called says so.
  const std::string det_a = " " + graph_->Node(0)->DebugName() + "  create first!\n";
  const std::string det_b = " " + graph_->Node(1)->DebugName() + "  create first!\n";
  // Both nodes match "det", but only the first one answers: the profiler switch stops at its first
  // match.
  ASSERT_TRUE(graph_->EnableProfiler(1, "det", 3, true, "", 0).ok());
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{
                             det_a, " Profiler Set Op: det En: 1 epoch: 3 print_each epoch: 1\n"}));
  EXPECT_EQ(graph_->ProfilerEnabled(), 1);
  EXPECT_NE(graph_->ProfilerStartTime(), 0);
  log.Clear();
  // An empty name addresses all operators, so both det nodes answer. x is not an operator node and
  // writes nothing.
  ASSERT_TRUE(graph_->EnableProfiler(0, "", 2, false, "", 0).ok());
  EXPECT_EQ(log.Texts(),
            (std::vector<std::string>{
                det_a, det_b, " Profiler Set All Op: En: 0 epoch: 2 print_each epoch: 0\n"}));
  EXPECT_EQ(graph_->ProfilerEnabled(), 0);
  log.Clear();
  // A name that matches no node returns OK and leaves no line in the log.
  ASSERT_TRUE(graph_->EnableProfiler(1, "nothing", 2, false, "", 0).ok());
  EXPECT_TRUE(log.Texts().empty());
}

TEST_F(CalculatorGraphRunTest, IoLogSwitchesEveryNodeNamedLikeTheOperator) {
  Build(
      {NodeJson("det_a", "RunForward", {"in"}, {"a"}, WithOperatorOptions()),
       NodeJson("det_b", "RunForward", {"in"}, {"b"}), NodeJson("x", "RunForward", {"in"}, {"c"})},
      {"in"});
  ASSERT_TRUE(graph_->StartRun({}).ok());
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(1 << LOG_LEVEL_INFO));
  qv_test::PipeLogCapture log;
  OpIOLogParam param;
  param.op_name = "det";
  param.en = true;
  param.log_file = "io.log";
  param.log_file_size = 7;
  ASSERT_TRUE(graph_->SetIOLog(param).ok());
  // Each matching calculator is handed command 2. Unlike the profiler switch, this one goes on
  // after the first match, so the log line appears once per node.
  EXPECT_EQ(RunBook::Get().Controls(), (std::vector<std::string>{"det_a 2", "det_b 2"}));
  const std::string told = " IO Log Set Op: det En: 1 log_file: io.log log_file_size: 7\n";
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{told, told}));
  log.Clear();
  param.op_name.clear();
  ASSERT_TRUE(graph_->SetIOLog(param).ok());
  // The record adds up: the two entries of the first call are followed by three for all nodes. For
  // that second call there is one log line in total.
  EXPECT_EQ(RunBook::Get().Controls(),
            (std::vector<std::string>{"det_a 2", "det_b 2", "det_a 2", "det_b 2", "x 2"}));
  EXPECT_EQ(log.Texts(), std::vector<std::string>{
                             " IO Log Set All Op: En: 1 log_file: io.log log_file_size: 7\n"});
  // The operator count is asked of operator nodes only: the first node says so.
  std::string file;
  const Status counted = graph_->PrintCallAlgApiCnt(file, 0);
  EXPECT_NE(counted.message().find(graph_->Node(0)->DebugName()), std::string::npos) << counted;
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
}

TEST_F(CalculatorGraphRunTest, FlushEmptiesTheQueuesOfEveryNode) {
  // Neither node can run without "in2", which is never fed. The three packets therefore stay
  // queued in both until the flush removes them.
  Build({NodeJson("f", "RunForward", {"in", "in2"}, {}, WithOperatorOptions()),
         NodeJson("g", "RunForward", {"in", "in2"}, {})},
        {"in", "in2"});
  ASSERT_TRUE(graph_->StartRun({}).ok());
  ASSERT_TRUE(Feed("in", 3).ok());
  FlushParam flush;
  flush.flush_flag = true;
  ASSERT_TRUE(graph_->Flush(flush).ok());
  for (const char* name : {"f", "g"}) {
    EXPECT_EQ(NodeNamed(name)->InputQueueSizes()[0].sizes[0].second, 0) << name;
  }
  flush.flush_flag = false;
  ASSERT_TRUE(graph_->Flush(flush).ok());
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
  // The flushed packets are gone for good: closing the inputs does not bring them to the node.
  EXPECT_TRUE(RunBook::Get().Received("f").empty());
}

// ---- A two-camera graph ----

// The per-camera operator "det" feeds the multi-camera "rec": the graph runs
// det_0 and det_1 behind distribution_of_img, and rec reads both copies
// through its sync sets. Every node knows the camera slots.
TEST_F(OperatorRunTest, EachCameraReachesItsOwnCopyAndTheMultiCameraNode) {
  // Each output gets an entry "box", the name under which rec reads its input. The call count
  // checked below is kept by the module itself and survives this replacement.
  qvpipe_test::FakeModule().process = [](std::vector<OperatorDataMap>&,
                                         std::vector<OperatorDataMap>& out) {
    for (OperatorDataMap& map : out) map["box"] = std::make_shared<int>(1);
  };
  GraphConfig config = RunGraph(
      {NodeJson("det", "CustomizeOp", {"img"}, {"det_out"},
                R"(, "operator_options": {"type": "cop_fake", "op_category": "alg",)"
                R"( "input_name": ["img"], "output_name": ["box"]})"),
       NodeJson("rec", "CustomizeOp", {"det_out"}, {"rec_out"},
                R"(, "operator_options": {"type": "cop_fake", "op_category": "alg",)"
                R"( "support_multicam": true, "input_name": ["box"], "output_name": ["box"]})")},
      {"img"});
  // Set before Initialize, because the node list read right after it already has one copy of det
  // per camera.
  config.set_max_camera_count(2);
  // On the application thread: the packets go through inside WaitUntilDone.
  config.add_executor();
  ExecutorConfig* application = config.add_executor();
  application->set_type("ApplicationThreadExecutor");
  application->set_name("app");
  graph_ = std::make_unique<CalculatorGraph>();
  const Status initialized = graph_->Initialize(config, CustomizeParam());
  ASSERT_TRUE(initialized.ok()) << initialized;
  EXPECT_EQ(graph_->NodeNames(),
            (std::vector<std::string>{"distribution_of_img", "det_0", "det_1", "rec"}));

  QvpipeUtil util;
  // The utility is set up from the graph's own validated configuration, so both agree on the
  // number of cameras.
  ASSERT_TRUE(util.Init(graph_->validated_graph()->Config()).ok());
  int32_t slot = -1;
  // Looking a camera up gives it a slot, so both cameras have theirs before the first packet is
  // routed.
  ASSERT_EQ(util.GetInnerCameraId(0, &slot), 0);
  ASSERT_EQ(util.GetInnerCameraId(1, &slot), 0);
  ASSERT_TRUE(graph_->StartRun({}).ok());
  for (const std::string& name : graph_->NodeNames()) {
    // The distribution node needs the utility to choose an output, and the operators get it as
    // well. Only operator nodes have an operator to create, hence the test below.
    ASSERT_TRUE(NodeNamed(name)->ControlNode(CalculatorNode::kSetCameraUtilCommand, &util).ok())
        << name;
    if (NodeNamed(name)->IsOperator()) {
      ASSERT_TRUE(NodeNamed(name)->CreateOperator(nullptr).ok()) << name;
    }
  }
  constexpr int64_t kFrames = 10;
  for (int64_t timestamp = 1; timestamp <= kFrames; ++timestamp) {
    // Odd timestamps belong to camera 0 and even ones to camera 1, which gives five frames each
    // out of ten.
    const int32_t camera = timestamp % 2 == 0 ? 1 : 0;
    ASSERT_TRUE(
        graph_->AddPacketToInputStream("img", qvpipe_test::FrameWith(timestamp, camera, {"img"}))
            .ok());
  }
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  const Status done = graph_->WaitUntilDone();
  EXPECT_TRUE(done.ok()) << done;
  // Each frame is processed twice, once by the copy of det for its camera and once by rec: 10 + 10
  // = 20.
  EXPECT_EQ(qvpipe_test::FakeModule().processes, 2 * kFrames);
  // Packets added to each node input: one camera each for the copies, both
  // cameras for the multi-camera node, one input per camera.
  struct Reached {
    const char* node;
    std::vector<int64_t> added;
  };
  // Each copy of det has one input with 5 packets. rec has two inputs with 5 each, so a frame sent
  // to the wrong camera would shift these counts.
  for (const Reached& reached : {Reached{"det_0", {kFrames / 2}}, Reached{"det_1", {kFrames / 2}},
                                 Reached{"rec", {kFrames / 2, kFrames / 2}}}) {
    std::vector<int64_t> added;
    for (const InputStreamManager::Statistics& statistics :
         NodeNamed(reached.node)->InputQueInfo()) {
      added.push_back(statistics.counts.at(0).at(0));
    }
    EXPECT_EQ(added, reached.added) << reached.node;
  }
}

// ---- Stress: run under ThreadSanitizer ----

// Inputs "in<k>" each read by a forwarding node "f<k>" through queues of
// `max_queue_size` packets, on four workers, and one host thread per input.
class GraphRunStress : public OperatorRunTest {
 protected:
  static constexpr int kFeeders = 4;

  void BuildFeederGraph(int32_t max_queue_size) {
    std::vector<std::string> nodes;
    // inputs_ is refilled here, so index k always stands for "in<k>".
    inputs_.clear();
    for (int k = 0; k < kFeeders; ++k) {
      const std::string id = std::to_string(k);
      inputs_.push_back("in" + id);
      // One node with operator options is enough to make the graph create its pool, so only f0
      // carries them.
      nodes.push_back(NodeJson("f" + id, "RunForward", {"in" + id}, {"o" + id},
                               k == 0 ? WithOperatorOptions() : ""));
    }
    Build(
        nodes, inputs_,
        [max_queue_size](GraphConfig& config) { config.set_max_queue_size(max_queue_size); }, 4);
  }

  // Each feeder puts timestamps 1 .. `packets` and stops at the first
  // refusal; `last` gets each one's last status, `accepted` its last
  // timestamp taken.
  void StartFeeders(int64_t packets) {
    // Both lists get their full size before a thread starts. Each thread then writes only its own
    // element, which needs no lock as long as the vectors do not grow.
    last_.assign(kFeeders, OkStatus());
    accepted_.assign(kFeeders, 0);
    for (int k = 0; k < kFeeders; ++k) {
      // k is captured by value, because the loop changes it while the threads run.
      feeders_.emplace_back([this, k, packets] {
        for (int64_t timestamp = 1; timestamp <= packets; ++timestamp) {
          last_[k] = graph_->AddPacketToInputStream(inputs_[k], PacketAt(timestamp));
          if (!last_[k].ok()) return;
          // Raised only after the graph has taken the packet, so a refused timestamp is never
          // counted.
          accepted_[k] = timestamp;
        }
      });
    }
  }

  void JoinFeeders() {
    // A feeder that is never woken would block the join forever. The time limit turns that into a
    // failure.
    qv_test::FinishWithin(std::chrono::seconds(60), "feeders", [&] {
      for (std::thread& feeder : feeders_) feeder.join();
      return 0;
    });
    feeders_.clear();
  }

  std::vector<std::string> inputs_;
  // Destroying a thread that was not joined ends the process, so each StartFeeders needs a
  // JoinFeeders after it.
  std::vector<std::thread> feeders_;
  std::vector<Status> last_;
  std::vector<int64_t> accepted_;
};

// Four host threads feed one input each through bounded queues while an
// error is recorded mid-run: every feeder is let go, nothing refused reaches
// a node, and the run ends with the error.
TEST_F(GraphRunStress, FourFeedersAndAnErrorMidRun) {
  const int rounds = qv_test::StressCount(20, 4);
  constexpr int64_t kPackets = 400;
  BuildFeederGraph(2);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Clears the records, so that each round's lists start again at 1 and can be compared with
    // OneTo.
    RunBook::Get().Reset();
    ASSERT_TRUE(graph_->StartRun({}).ok());
    StartFeeders(kPackets);
    // Waits until packets are flowing, so the error falls into the middle of the feeding and not
    // before it.
    ASSERT_TRUE(RunBook::Get().WaitReceived("f0", 20));
    graph_->RecordError(Status(StatusCode::kAborted, "stop feeding"));
    JoinFeeders();
    ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
    const Status done = graph_->WaitUntilDone();
    EXPECT_EQ(done.message(), "CalculatorGraph::Run() failed in Run: \nstop feeding");
    for (int k = 0; k < kFeeders; ++k) {
      const std::vector<int64_t> received = RunBook::Get().Received("f" + std::to_string(k));
      // What a node saw is what its feeder was told went in, in order.
      EXPECT_LE(received.size(), static_cast<size_t>(accepted_[k])) << k;
      EXPECT_EQ(received, OneTo(static_cast<int64_t>(received.size()))) << k;
      // A feeder that got all 400 packets in before the error was never refused and has no message
      // to check.
      if (accepted_[k] < kPackets) {
        EXPECT_EQ(last_[k].message(), "Graph has errors: \nstop feeding") << k;
      }
    }
  }
}

// Four host threads feed one input each through queues of one packet while
// every node is held, so all four sleep until there is room; once the nodes
// go on, each unthrottle must wake the sleepers (a put that counts itself
// asleep races with the node that frees the room), and every packet gets
// through in order.
TEST_F(GraphRunStress, FeedersAsleepOnFullQueuesAreWokenByEveryUnthrottle) {
  const int rounds = qv_test::StressCount(20, 4);
  constexpr int64_t kPackets = 300;
  BuildFeederGraph(1);
  internal::Scheduler* scheduler = graph_->SchedulerForTest();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RunBook::Get().Reset();
    // Set after the reset and before the start, so each node is held at its first packet.
    for (int k = 0; k < kFeeders; ++k) RunBook::Get().Hold("f" + std::to_string(k));
    ASSERT_TRUE(graph_->StartRun({}).ok());
    StartFeeders(kPackets);
    // In each chain packet 1 sits in the held node, 2 fills the queue of one and 3 puts its feeder
    // to sleep, so four sleepers are expected.
    const bool all_asleep =
        qvpipe_test::WaitUntil([&] { return scheduler->UnthrottleSleepersForTest() == kFeeders; });
    // The nodes are released even when not all feeders fell asleep. Otherwise the threads could
    // not be joined, so the assertion has to wait until after that.
    RunBook::Get().Release();
    JoinFeeders();
    ASSERT_TRUE(all_asleep);
    // Each put that counted itself asleep must also have counted itself out; a leftover would
    // spoil the next round.
    EXPECT_EQ(scheduler->UnthrottleSleepersForTest(), 0);
    ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
    EXPECT_TRUE(graph_->WaitUntilDone().ok());
    for (int k = 0; k < kFeeders; ++k) {
      EXPECT_TRUE(last_[k].ok()) << k << ": " << last_[k].message();
      EXPECT_EQ(RunBook::Get().Received("f" + std::to_string(k)), OneTo(kPackets)) << k;
    }
  }
}

// Operators of the "sp" category answer with records that become new,
// restamped packets; `check` runs in every call.
void AnswerWithRecords(const std::function<void()>& check = nullptr) {
  // check is copied into the stored function, as that outlives this call. Whatever check itself
  // refers to must stay alive while the graph runs.
  qvpipe_test::FakeModule().process = [check](std::vector<OperatorDataMap>& in,
                                              std::vector<OperatorDataMap>& out) {
    if (check) check();
    for (size_t i = 0; i < out.size(); ++i) {
      auto record = std::make_shared<OperatorIO>();
      record->frame_id = static_cast<int32_t>(i);
      // Output i passes on the image of input i, or a null entry when there are more outputs than
      // inputs.
      record->entries.emplace_back("img", i < in.size() ? in[i]["img"] : nullptr);
      out[i]["box"] = record;
    }
  };
}

// `chains` chains "in<k>" -> sp1_<k> -> sp2_<k> of "sp" operators in a graph
// without threads (every node related: each runs inline where it is
// scheduled), started, with every operator created.
std::unique_ptr<CalculatorGraph> StartSpChains(int chains) {
  const std::string options =
      R"(, "operator_options": {"type": "cop_fake", "op_category": "sp", "input_name": ["img"],)"
      R"( "output_name": ["box"]})";
  std::vector<std::string> nodes;
  std::vector<std::string> inputs;
  for (int k = 0; k < chains; ++k) {
    const std::string id = std::to_string(k);
    inputs.push_back("in" + id);
    // The stream "mid<k>" joins the two operators, and no stream is shared between chains.
    nodes.push_back(NodeJson("sp1_" + id, "CustomizeOp", {"in" + id}, {"mid" + id}, options));
    nodes.push_back(NodeJson("sp2_" + id, "CustomizeOp", {"mid" + id}, {"out" + id}, options));
  }
  auto validated = std::make_unique<ValidatedGraphConfig>();
  const Status made = validated->Initialize(
      RunGraph(nodes, inputs, R"(, "exec_mode": "no_thread")"), CustomizeParam());
  EXPECT_TRUE(made.ok()) << made;
  // Failures are answered with null, because this function returns a value and cannot use ASSERT.
  // Callers have to check the pointer before they use the graph.
  if (!made.ok()) return nullptr;
  auto graph = std::make_unique<CalculatorGraph>();
  if (!graph->Initialize(std::move(validated)).ok() || !graph->StartRun({}).ok()) return nullptr;
  for (const std::string& name : graph->NodeNames()) {
    CalculatorNode* node = graph->FindCalculatorNode(name);
    // A related node runs inline where it is scheduled, which is what the tests using these chains
    // depend on.
    EXPECT_TRUE(node != nullptr && node->IsRelated()) << name;
    if (node == nullptr) return nullptr;
    if (!node->CreateOperator(nullptr).ok()) return nullptr;
  }
  return graph;
}

// The second operator of a chain is scheduled while its input is delivered
// under the process-wide restamp mutex; it runs inline on the same thread,
// but only once that mutex is free again, so the mutex is never held while
// a node runs (and never taken before a node's run mutex).
TEST_F(OperatorRunTest, ChainedSpOperatorRunsAfterTheRestampMutexIsFree) {
  const std::thread::id feeder = std::this_thread::get_id();
  // Atomic because the probe thread raises it.
  std::atomic<int> held{0};
  std::atomic<int> elsewhere{0};
  AnswerWithRecords([&] {
    if (std::this_thread::get_id() != feeder) ++elsewhere;
    // A recursive mutex owned by this thread would let this thread in:
    // ask from another one.
    std::thread probe([&] {
      // Only tries the lock. If the feeding thread held the mutex, a blocking call would never
      // return, since that thread waits in the join below.
      std::unique_lock<std::recursive_mutex> lock(output_stream_manager::RestampMutex(),
                                                  std::try_to_lock);
      if (!lock.owns_lock()) ++held;
    });
    probe.join();
  });
  graph_ = StartSpChains(1);
  ASSERT_TRUE(graph_);
  for (int64_t timestamp = 1; timestamp <= 3; ++timestamp) {
    ASSERT_TRUE(graph_->AddPacketToInputStream("in0", Frame(timestamp)).ok());
    // Both operators have run before the addition returns, so the count goes 2, 4, 6.
    EXPECT_EQ(qvpipe_test::FakeModule().processes, 2 * timestamp);
  }
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  ASSERT_TRUE(graph_->WaitUntilDone().ok());
  EXPECT_EQ(qvpipe_test::FakeModule().processes, 6);
  EXPECT_EQ(held.load(), 0);
  EXPECT_EQ(elsewhere.load(), 0);
}

// Chains of two "sp" operators, each fed by a host thread of its own: every
// packet passes both operators of its chain and the run finishes. A
// delivery into the second operator holds the restamp mutex, and that
// operator takes it again under its run mutex when it propagates or closes
// its outputs; ThreadSanitizer sees one order only since the second
// operator runs after the delivery has let the mutex go.
// Schedulings ask whether a node is throttled without the lock that guards
// the full-stream sets, while a stream's limit flips it on and off: every
// answer is one the sets held, and the last change holds at the end.
TEST_F(GraphRunStress, ThrottleStateIsReadWhileLimitsChangeIt) {
  const int flips = qv_test::StressCount(4000, 1000);
  Build({NodeJson("f", "RunForward", {"in"}, {"fo"}, WithOperatorOptions())}, {"in"});
  ASSERT_TRUE(graph_->StartRun({}).ok());
  const int input_node = graph_->GraphInputNodeId("in");
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) graph_->IsNodeThrottled(input_node);
    });
  }
  // A limit of 0 makes the empty queue full.
  for (int i = 0; i < flips; ++i) {
    // Even steps set 0 and throttle the input, odd steps set 5 and release it. The number of flips
    // is even (4000 or 1000), so the last step sets 5 and the input ends released.
    NodeNamed("f")->GetInputStreamHandler()->SetMaxQueueSizeAt(0, i % 2 == 0 ? 0 : 5);
  }
  // The readers stop only on this flag, so it has to be set before they are joined.
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_FALSE(graph_->IsNodeThrottled(input_node));
  EXPECT_EQ(graph_->SchedulerForTest()->ThrottledGraphInputStreamCountForTest(), 0);
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
}

// The chains share no node or stream, yet both deliver under the one restamp mutex of the process.
// Locks taken in opposite orders by the two feeders could block both for good, so the whole run is
// under a time limit.
TEST_F(GraphRunStress, TwoChainedSpOperatorsWithoutThreadsFinish) {
  AnswerWithRecords();
  const int64_t packets = qv_test::StressCount<int64_t>(2000, 200);
  // Two feeders here: this local constant hides the fixture's value of four.
  constexpr int kFeeders = 2;
  graph_ = StartSpChains(kFeeders);
  ASSERT_TRUE(graph_);
  const Status done = qv_test::FinishWithin(std::chrono::seconds(60), "chained run", [&] {
    std::vector<Status> fed(kFeeders);
    std::vector<std::thread> feeders;
    for (int k = 0; k < kFeeders; ++k) {
      feeders.emplace_back([&, k] {
        const std::string input = "in" + std::to_string(k);
        // A feeder stops at its first refusal, and its status is returned below.
        for (int64_t timestamp = 1; timestamp <= packets && fed[k].ok(); ++timestamp) {
          fed[k] = graph_->AddPacketToInputStream(input, Frame(timestamp));
        }
      });
    }
    for (std::thread& feeder : feeders) feeder.join();
    // Returns from the lambda and not from the test, so a feeding error becomes the result that is
    // checked after the time limit.
    for (const Status& status : fed) QVPIPE_RETURN_IF_ERROR(status);
    QVPIPE_RETURN_IF_ERROR(graph_->CloseAllInputStreams());
    return graph_->WaitUntilDone();
  });
  EXPECT_TRUE(done.ok()) << done;
  // Two operators per chain and two chains: 2000 packets per feeder make 8000 calls, and 200 make
  // 800.
  EXPECT_EQ(qvpipe_test::FakeModule().processes, 2 * kFeeders * packets);
}

}  // namespace calculator_graph_run_test
}  // namespace qvpipe
