#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calculator/calculator_graph.h"
#include "graph_run_fixture.h"
#include "pipe_thread_fixture.h"
#include "qv_test/pipe_log_capture.h"
#include "qv_test/watchdog.h"
#include "util/status_util.h"

namespace qvpipe {
namespace calculator_graph_run_test {

using qvpipe_test::NodeJson;
using qvpipe_test::RunBook;
using qvpipe_test::RunGraph;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A node with operator options makes the graph create its default pool.
std::string WithOperatorOptions(const std::string& keys = "") {
  return R"(, "operator_options": {)" + keys + "}";
}

Packet PacketAt(int64_t timestamp) {
  return Adopt(new OperatorIO()).SetTimestamp(Timestamp(timestamp));
}

std::vector<int64_t> OneTo(int64_t count) {
  std::vector<int64_t> values;
  for (int64_t value = 1; value <= count; ++value) values.push_back(value);
  return values;
}

std::vector<int64_t> Sorted(std::vector<int64_t> values) {
  std::sort(values.begin(), values.end());
  return values;
}

class CalculatorGraphRunTest : public qvpipe_test::PipeSdkTest {
 protected:
  void SetUp() override {
    qvpipe_test::PipeSdkTest::SetUp();
    RunBook::Get().Reset();
  }
  void TearDown() override {
    RunBook::Get().Release();
    if (graph_) graph_->DeInitExecutor().IgnoreError();
    graph_.reset();
    qvpipe_test::PipeSdkTest::TearDown();
  }

  // A graph on a pool of `threads` workers; `adjust` changes the validated
  // configuration (the keys the JSON form lacks) before the graph takes it.
  void Build(const std::vector<std::string>& nodes, const std::vector<std::string>& inputs,
             const std::function<void(GraphConfig&)>& adjust = nullptr, int threads = 2) {
    auto validated = std::make_unique<ValidatedGraphConfig>();
    const Status made = validated->Initialize(
        RunGraph(nodes, inputs, R"(, "num_threads": )" + std::to_string(threads)),
        CustomizeParam());
    ASSERT_TRUE(made.ok()) << made;
    if (adjust) adjust(validated->MutableConfig());
    graph_ = std::make_unique<CalculatorGraph>();
    const Status status = graph_->Initialize(std::move(validated));
    ASSERT_TRUE(status.ok()) << status;
  }
  CalculatorNode* NodeNamed(const std::string& name) {
    CalculatorNode* node = graph_->FindCalculatorNode(name);
    EXPECT_NE(node, nullptr) << name;
    return node;
  }
  // Feeds `count` packets at 1, 2, ... into `stream`; stops at the first
  // failure and returns it.
  Status Feed(const std::string& stream, int64_t count, int64_t first = 1) {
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
  EXPECT_EQ(graph_->SchedulerForTest()->GetState(), internal::Scheduler::STATE_NOT_STARTED);
  // Nothing started that could be waited for.
  EXPECT_FALSE(graph_->WaitUntilDone().ok());
}

TEST_F(CalculatorGraphRunTest, RunIsRefusedWithGraphInputStreams) {
  Build({NodeJson("f", "RunForward", {"in"}, {"out"}, WithOperatorOptions())}, {"in"});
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
  EXPECT_FALSE(graph_->HasError());
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
}

TEST_F(CalculatorGraphRunTest, PacketsFromTwoHostThreadsReachTheEndOnceEachInTwoRuns) {
  Build({NodeJson("f1", "RunForward", {"in1"}, {"o1"}, WithOperatorOptions()),
         NodeJson("f2", "RunForward", {"in2"}, {"o2"}), NodeJson("end1", "RunForward", {"o1"}, {}),
         NodeJson("end2", "RunForward", {"o2"}, {})},
        {"in1", "in2"}, nullptr, 4);
  constexpr int64_t kCount = 40;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ASSERT_TRUE(graph_->StartRun({}).ok());
    Status fed1;
    Status fed2;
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
  Build({NodeJson("f", "RunForward", {"in"}, {"out"}, WithOperatorOptions())}, {"in"});
  std::vector<std::string> reported;
  ASSERT_TRUE(
      graph_->SetErrorCallback([&](const std::string& text) { reported.push_back(text); }).ok());
  const Status boom(StatusCode::kInternal, "boom");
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
  ASSERT_TRUE(qvpipe_test::WaitUntil([&] { return graph_->HasError(); }));

  const Status refused = graph_->AddPacketToInputStream("in", PacketAt(2));
  // The callback ran under the error lock that refusing takes.
  ASSERT_EQ(reported.size(), 1u);
  const std::string message = graph_->Errors().at(0).message();
  EXPECT_EQ(reported[0], graph_->Errors().at(0).ToString());
  EXPECT_NE(message.find("boom"), std::string::npos) << message;
  EXPECT_EQ(refused.code(), -13);
  EXPECT_EQ(refused.message(), "Graph has errors: \n" + message);

  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  const Status done = graph_->WaitUntilDone();
  EXPECT_EQ(done.code(), -13);
  EXPECT_EQ(done.message(), "CalculatorGraph::Run() failed in Run: \n" + message);
  // The refused packet never reached the node.
  EXPECT_EQ(RunBook::Get().Received("f"),
            GetParam().in_open ? std::vector<int64_t>{} : std::vector<int64_t>{1});

  RunBook::Get().SetOpenResult("f", OkStatus());
  RunBook::Get().SetResult("f", OkStatus());
  ASSERT_TRUE(graph_->StartRun({}).ok());
  EXPECT_FALSE(graph_->HasError());
  EXPECT_TRUE(graph_->AddPacketToInputStream("in", PacketAt(3)).ok());
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  EXPECT_TRUE(graph_->WaitUntilDone().ok());
  EXPECT_EQ(RunBook::Get().Received("f").back(), 3);
  EXPECT_EQ(reported.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunErrorTest,
                         ::testing::Values(RunErrorCase{"in_open", true},
                                           RunErrorCase{"in_process", false}),
                         [](const ::testing::TestParamInfo<RunErrorCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(CalculatorGraphRunTest, TwoErrorsWithDifferentCodesCombineAsUnknown) {
  Build({NodeJson("f", "RunForward", {"in"}, {"out"}, WithOperatorOptions())}, {"in"});
  ASSERT_TRUE(graph_->StartRun({}).ok());
  graph_->RecordError(Status(StatusCode::kInternal, "one"));
  graph_->RecordError(Status(StatusCode::kInvalidArgument, "two"));
  ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
  const Status done = graph_->WaitUntilDone();
  EXPECT_EQ(done.code(), -2);
  EXPECT_EQ(done.message(), "CalculatorGraph::Run() failed in Run: \none\ntwo");
  EXPECT_TRUE(graph_->Errors().empty());
  EXPECT_FALSE(graph_->HasError());
}

}  // namespace calculator_graph_run_test
}  // namespace qvpipe
