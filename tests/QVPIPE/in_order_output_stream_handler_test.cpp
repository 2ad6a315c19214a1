/*
 * Checks that invocations finishing in any order still send their outputs in timestamp order.
 * ParallelNode joins a context manager, the handler made through the registry and one output
 * stream that is mirrored to an OrderRecorder. A test opens invocations with Start, which leaves a
 * packet in each context, and finishes them with PostProcess. What the recorder then holds shows
 * when, and in which order, packets really left.
 */
#include "instance/stream_handler/in_order_output_stream_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "packet/operator_io.h"
#include "qv_test/death_test.h"
#include "stream_handler_fixture.h"

namespace qvpipe {
namespace in_order_output_stream_handler_test {

using qvpipe_test::FrameAt;
using qvpipe_test::StreamNames;

// A downstream input that records the order packets arrive in.
class OrderRecorder : public InputStreamHandler {
 public:
  // Only the two packet entry points do anything; it reports itself as not ready, so it acts
  // purely as an end point for the stream.
  explicit OrderRecorder(CalculatorContextManager* contexts)
      : InputStreamHandler(StreamNames({"in"}), contexts, QvPipeOptions(), false) {}
  void AddPackets(int, const std::vector<Packet>& packets, int32_t) override { Record(packets); }
  // Reads the packets without taking them out of the caller's vector.
  void MovePackets(int, std::vector<Packet>* packets, int32_t) override { Record(*packets); }
  NodeReadiness GetNodeReadiness(Timestamp*) override { return NodeReadiness::kNotReady; }
  void FillInputSet(Timestamp, InputStreamShardSet*, FillInputSetResult*) override {}
  void RestoreInputSet(InputStreamShardSet*) override {}
  void PrepareSchedule() override {}

  std::vector<int64_t> Order() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }

 private:
  void Record(const std::vector<Packet>& packets) {
    // The threads test finishes invocations from four threads, so recording and reading share this
    // lock.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Packet& packet : packets) order_.push_back(packet.timestamp().Value());
  }
  std::mutex mutex_;
  std::vector<int64_t> order_;
};

// A parallel node with one output, made through the registry.
class ParallelNode {
 public:
  // Members are initialised in declaration order: config_ stands before state_, and contexts
  // before recorder, because each of the later ones uses the earlier one.
  ParallelNode() : state_("node", 0, "Op", config_), recorder(&contexts) {
    auto tags = StreamNames({"out"});
    contexts.Initialize(&state_, StreamNames({}), tags, true);
    type_.SetAny();
    manager_.Initialize("out", &type_).IgnoreError();
    // Connects the output to the recorder's input 0, so packets propagated by the handler arrive
    // there.
    manager_.AddMirror(&recorder, 0, -1);
    auto made = OutputStreamHandlerRegistry::Get()->Invoke("InOrderOutputStreamHandler", tags,
                                                           &contexts, QvPipeOptions(), true);
    EXPECT_TRUE(made.ok()) << made.status();
    handler = std::move(made).value();
    handler->AttachOutputStreamManagers(&manager_).IgnoreError();
    handler->PrepareForRun([](const Status&) {});
    // This comes after the handler is made and attached, because the callback uses the handler to
    // set up the output shards of a context.
    contexts
        .PrepareForRun([this](CalculatorContext* context) {
          return handler->SetupOutputShards(&context->Outputs());
        })
        .IgnoreError();
  }

  // Starts an invocation: its context holds one output packet at `value`.
  void Start(int64_t value) {
    CalculatorContext* context = contexts.PrepareCalculatorContext(Timestamp(value));
    // The invocation stays open after this function; its packet waits in the context until
    // PostProcess is called for the same timestamp.
    handler->PrepareOutputs(Timestamp(value), &context->Outputs());
    context->Outputs().Get(0).AddPacket(FrameAt(value));
  }
  // Gives null if the registry made another type, which is why the first test asserts on it before
  // use.
  InOrderOutputStreamHandler* InOrder() {
    return dynamic_cast<InOrderOutputStreamHandler*>(handler.get());
  }

  CalculatorContextManager contexts;
  std::unique_ptr<OutputStreamHandler> handler;

 private:
  GraphConfig_Node config_;
  CalculatorState state_;
  PacketType type_;
  OutputStreamManager manager_;

 public:
  OrderRecorder recorder;
};

TEST(InOrderOutputTest, OutputsLeaveInTimestampOrder) {
  ParallelNode node;
  ASSERT_NE(node.InOrder(), nullptr);
  for (int64_t t : {1, 2, 3}) node.Start(t);
  // Timestamp 2 finishes while 1 is still open, so nothing may leave. Finishing 1 then lets both 1
  // and 2 go, and 3 follows on its own.
  node.handler->PostProcess(Timestamp(2));
  EXPECT_TRUE(node.recorder.Order().empty());
  node.handler->PostProcess(Timestamp(1));
  EXPECT_EQ(node.recorder.Order(), (std::vector<int64_t>{1, 2}));
  node.handler->PostProcess(Timestamp(3));
  EXPECT_EQ(node.recorder.Order(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_FALSE(node.contexts.HasActiveContexts());
  // All three invocations were open together, so three contexts were needed, and all of them
  // return to the idle pool.
  EXPECT_EQ(node.contexts.NumIdleContexts(), 3u);
  EXPECT_EQ(node.InOrder()->PropagationStateForTest(), OutputStreamHandler::kIdle);
}

TEST(InOrderOutputTest, FinishedTimestampBeforeTheOldestContextIsFatal) {
  qv_test::UseRobustDeathTestStyle();
  ParallelNode node;
  // The oldest open context is at 5, so reporting 3 as finished makes the check 5 < 3 fail.
  // EXPECT_DEATH runs the statement in a child process, so this one survives the abort.
  node.Start(5);
  EXPECT_DEATH(node.handler->PostProcess(Timestamp(3)),
               "Check failed: \\(context_timestamp\\)<\\(completed_timestamp\\) ");
}

TEST(InOrderOutputTest, BoundWithoutContextsPropagatesAndReturnsToIdle) {
  ParallelNode node;
  node.handler->UpdateTaskTimestampBound(Timestamp(4));
  EXPECT_EQ(node.InOrder()->PropagationStateForTest(), OutputStreamHandler::kIdle);
  // A finished invocation whose next timestamp is before the task bound
  // ends with one more bound step.
  node.Start(6);
  // The bound is raised to 20 while the invocation at 6 is still open, so it has to be dealt with
  // when that invocation ends. The recorder sees only packet 6, as a bound carries no packet.
  node.handler->UpdateTaskTimestampBound(Timestamp(20));
  node.handler->PostProcess(Timestamp(6));
  EXPECT_EQ(node.recorder.Order(), std::vector<int64_t>{6});
  EXPECT_EQ(node.InOrder()->PropagationStateForTest(), OutputStreamHandler::kIdle);
}

TEST(InOrderOutputThreadsTest, InvocationsFinishingOnFourThreads) {
  ParallelNode node;
  constexpr int kPerThread = 250;
  constexpr int kThreads = 4;
  // All 1000 invocations are opened here in rising order on one thread; only the finishing is
  // concurrent.
  for (int64_t t = 1; t <= kPerThread * kThreads; ++t) node.Start(t);
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      // Each thread finishes every fourth invocation, from the end down, so
      // most finish before their predecessors.
      for (int i = kPerThread - 1; i >= 0; --i) {
        // Thread 0 finishes 997, 993 and so on down to 1, and thread 3 goes from 1000 down to 4.
        // Together the four threads cover 1 to 1000 exactly once.
        node.handler->PostProcess(Timestamp(1 + i * kThreads + w));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<int64_t> order = node.recorder.Order();
  ASSERT_EQ(order.size(), static_cast<size_t>(kPerThread * kThreads));
  // Position i must hold i + 1, which rules out lost, repeated and swapped packets in one pass.
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int64_t>(i + 1));
}

}  // namespace in_order_output_stream_handler_test
}  // namespace qvpipe
