/*
 * Tests observers attached to a graph's output streams: when attaching is refused, which packets
 * an observer sees, and how its stream is treated when a full queue is resolved. The fixture
 * builds a graph of one node without an executor, and Observe adds a callback that notes
 * timestamps in seen_. Make has to come before Observe, since the graph refuses observers until it
 * is initialized. The tests push packets through the output stream managers and set queue limits
 * by hand, so the outcome does not depend on thread timing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "calculator/calculator_graph.h"
#include "graph_run_fixture.h"
#include "pipe_thread_fixture.h"
#include "stream_handler_fixture.h"

namespace qvpipe {
namespace calculator_graph_observe_test {

using qvpipe_test::NodeJson;
using qvpipe_test::RunGraph;

class ObserveOutputStreamTest : public qvpipe_test::PipeSdkTest {
 protected:
  // One node "a" reading "in" and writing "x" and "y"; no executor.
  Status Make(bool report_deadlock = false) {
    GraphConfig config = RunGraph({NodeJson("a", "RunPass", {"in"}, {"x", "y"})}, {"in"},
                                  R"(, "exec_mode": "no_thread")");
    config.set_report_deadlock(report_deadlock);
    return graph_->Initialize(config, CustomizeParam());
  }
  // Ids follow the order of the node's outputs: 0 is "x" and 1 is "y".
  OutputStreamManager* Output(int id) {
    return graph_->Node(0)->GetOutputStreamHandler()->OutputStreamManagers().Get(id);
  }
  Status Observe(const std::string& name) {
    return graph_->ObserveOutputStream(name, [this](const Packet& packet) {
      seen_.push_back(packet.timestamp().Value());
      return OkStatus();
    });
  }

  std::unique_ptr<CalculatorGraph> graph_ = std::make_unique<CalculatorGraph>();
  std::vector<int64_t> seen_;
};

TEST_F(ObserveOutputStreamTest, BeforeInitializeNothingIsAttached) {
  // Make was not called, so the graph object exists but is not initialized.
  const Status status = Observe("x");
  EXPECT_EQ(status.code(), -13);
  EXPECT_NE(status.message().find(") initialized_"), std::string::npos) << status;
  const std::string end = "CalculatorGraph is not initialized.";
  EXPECT_EQ(status.message().compare(status.message().size() - end.size(), end.size(), end), 0)
      << status;
  EXPECT_TRUE(graph_->GraphOutputStreams().empty());
}

TEST_F(ObserveOutputStreamTest, AnUnknownStreamIsNotFound) {
  ASSERT_TRUE(Make().ok());
  const Status status = Observe("nope");
  EXPECT_EQ(status.code(), -5);
  EXPECT_EQ(status.message(),
            "; Unable to attach observer to output stream \"nope\" because it doesn't exist.\n");
  // A refused observer must leave no trace, neither in the graph's list nor as a mirror on either
  // stream.
  EXPECT_TRUE(graph_->GraphOutputStreams().empty());
  EXPECT_TRUE(Output(0)->Mirrors().empty());
  EXPECT_TRUE(Output(1)->Mirrors().empty());
}

TEST_F(ObserveOutputStreamTest, TheObserverWatchesTheNamedStreamOnly) {
  ASSERT_TRUE(Make().ok());
  ASSERT_EQ(Output(1)->Name(), "y");
  const size_t mirrors_of_x = Output(0)->Mirrors().size();
  ASSERT_TRUE(Observe("y").ok());
  ASSERT_EQ(graph_->GraphOutputStreams().size(), 1u);
  internal::GraphOutputStream* observer = graph_->GraphOutputStreams()[0].get();
  EXPECT_EQ(observer->input_stream()->Name(), "y");
  EXPECT_EQ(Output(0)->Mirrors().size(), mirrors_of_x);
  // No node reads "y", so its one mirror is the observer.
  ASSERT_EQ(Output(1)->Mirrors().size(), 1u);

  // No run is started, so the observer is prepared by hand. The first callback delivers packets as
  // soon as they arrive, and the second turns a reported error into a test failure.
  observer->PrepareForRun([observer] { EXPECT_TRUE(observer->DeliverPackets().ok()); },
                          [](Status status) { ADD_FAILURE() << status; });
  Output(1)->ForwardPacket(qvpipe_test::FrameAt(4));
  // Sent on the stream that is not observed: 5 must not appear in seen_.
  Output(0)->ForwardPacket(qvpipe_test::FrameAt(5));
  EXPECT_EQ(seen_, std::vector<int64_t>{4});
}

// An idle graph never grows an observer's queue, nor calls it a deadlock;
// the node stream beside it is handled as usual. The observer's stream is
// given the graph's queue-size callbacks here so that it can be full at all.
TEST_F(ObserveOutputStreamTest, UnthrottlingLeavesTheObserversStreamsOut) {
  for (bool report_deadlock : {false, true}) {
    SCOPED_TRACE(report_deadlock ? "report_deadlock" : "resolve");
    graph_ = std::make_unique<CalculatorGraph>();
    ASSERT_TRUE(Make(report_deadlock).ok());
    ASSERT_TRUE(Observe("y").ok());
    ASSERT_TRUE(graph_->StartRun({}).ok());
    InputStreamManager* observed = graph_->GraphOutputStreams()[0]->input_stream();
    CalculatorGraph* graph = graph_.get();
    const InputStreamManager::QueueSizeCallback update = [graph](InputStreamManager* stream,
                                                                 bool* was_full) {
      graph->UpdateThrottledNodes(stream, was_full);
    };
    observed->SetQueueSizeCallbacks(update, update);
    // A limit of 0 makes even an empty queue full. The effect travels upstream from "y" through
    // node a and throttles the graph input "in".
    observed->SetMaxQueueSize(0);
    EXPECT_TRUE(graph_->IsNodeThrottled(graph_->GraphInputNodeId("in")));
    // With only the observer's stream full, nothing is grown or reported, and the call says so by
    // returning false.
    EXPECT_FALSE(graph_->UnthrottleSources());
    EXPECT_EQ(observed->MaxQueueSize(), 0);
    EXPECT_TRUE(graph_->Errors().empty());

    // Node a's own input, full beside it.
    graph_->Node(0)->GetInputStreamHandler()->SetMaxQueueSizeAt(0, 0);
    // Now there is a node stream to handle. Resolving raises its limit from 0 to 1, while
    // reporting leaves it at 0 and records one error that names "in".
    EXPECT_TRUE(graph_->UnthrottleSources());
    EXPECT_EQ(observed->MaxQueueSize(), 0);
    EXPECT_EQ(graph_->Node(0)->InputQueueSizes()[0].sizes[0].first, report_deadlock ? 0 : 1);
    ASSERT_EQ(graph_->Errors().size(), report_deadlock ? 1u : 0u);
    if (report_deadlock) {
      EXPECT_NE(graph_->Errors()[0].message().find("\"in\""), std::string::npos);
    }
    // Takes the limit of 0 off the observer's stream before the graph is closed.
    observed->SetMaxQueueSize(-1);
    ASSERT_TRUE(graph_->CloseAllInputStreams().ok());
    // Without an executor the closing node reports that; only the cleanup matters here.
    graph_->WaitUntilDone().IgnoreError();
  }
}

}  // namespace calculator_graph_observe_test
}  // namespace qvpipe
