/*
 * Checks how a node's output side passes packets and timestamp bounds to downstream input
 * handlers. A test puts packets into an OutputStreamShard and calls PostProcess on the handler,
 * which has each OutputStreamManager deliver to the mirrors added with AddMirror. OutputFixture
 * builds such a node, RecordingMirror notes what arrives, and CountingHandler replaces the
 * propagation loop of parallel nodes with a counter. Further tests cover restamping, closing,
 * forwarding, failed checks and several nodes feeding one stream from their own threads.
 */
#include "stream/output_stream_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/timestamp_test_hook.h"
#include "packet/operator_io.h"
#include "qv_test/death_test.h"
#include "qv_test/pipe_log_capture.h"
#include "stream/input_stream_handler.h"

namespace qvpipe {
namespace output_stream_handler_test {

std::shared_ptr<tool::TagMap> Streams(const std::vector<std::string>& names) {
  StatusOr<std::shared_ptr<tool::TagMap>> map = tool::TagMap::MakeFromNames(names);
  EXPECT_TRUE(map.ok()) << map.status();
  return *map;
}

Packet Frame(int64_t value) { return Adopt(new OperatorIO()).SetTimestamp(Timestamp(value)); }

// A downstream input side that records how packets arrive; bounds reach its
// own stream.
class RecordingMirror : public InputStreamHandler {
 public:
  // Unlike the packet calls, bounds are not overridden: they go through the base class to a real
  // stream, which therefore has to be initialized and attached before PrepareForRun. The second
  // callback counts in ready how often the base reports the node as ready.
  explicit RecordingMirror(CalculatorContextManager* contexts)
      : InputStreamHandler(Streams({"in"}), contexts, QvPipeOptions(), false) {
    type_.SetAny();
    stream.Initialize("in", &type_, false).IgnoreError();
    AttachInputStreamManagers(&stream).IgnoreError();
    PrepareForRun([] {}, [this] { ++ready; }, [](CalculatorContext*) {}, [](Status) {});
  }

  // The packets arrive as const and are copied, so the sender still owns its own for the next
  // mirror.
  void AddPackets(int id, const std::vector<Packet>& packets, int32_t stream_index) override {
    calls.push_back("add " + std::to_string(id) + " " + std::to_string(stream_index));
    for (const Packet& packet : packets) received.push_back(packet);
  }
  void MovePackets(int id, std::vector<Packet>* packets, int32_t stream_index) override {
    calls.push_back("move " + std::to_string(id) + " " + std::to_string(stream_index));
    for (Packet& packet : *packets) received.push_back(std::move(packet));
    // Runs inside the delivery, on the sender's thread and before PostProcess returns, which lets
    // a test act as a downstream node executed inline.
    if (on_move) on_move();
  }
  // Never ready, so this input side does not ask for an input set and the overrides below can stay
  // empty.
  NodeReadiness GetNodeReadiness(Timestamp*) override { return NodeReadiness::kNotReady; }
  void FillInputSet(Timestamp, InputStreamShardSet*, FillInputSetResult*) override {}
  void RestoreInputSet(InputStreamShardSet*) override {}
  void PrepareSchedule() override {}

  InputStreamManager stream;
  std::vector<std::string> calls;
  std::vector<Packet> received;
  std::function<void()> on_move;
  // Atomic because several propagating threads may raise it at once.
  std::atomic<int> ready{0};

 private:
  PacketType type_;
};

// The base with a loop that counts its runs.
class CountingHandler : public OutputStreamHandler {
 public:
  using OutputStreamHandler::OutputStreamHandler;
  // Returns at once and leaves the propagation state alone. A test that needs a loop in progress
  // has to fake it with SetState.
  void PropagationLoop() override { ++loops; }
  int32_t State() { return propagation_state_; }
  void SetState(int32_t state) { propagation_state_ = state; }
  int loops = 0;
};

// A node with the given outputs, serial or parallel.
class OutputFixture {
 public:
  // The order of the steps matters: the handler gets pointers to the managers and the contexts, so
  // both are set up first, and preparing the contexts calls back into the handler for the output
  // shards. The parallel flag goes to the contexts and the handler alike.
  OutputFixture(const std::vector<std::string>& outputs, bool parallel)
      : state_("node", 0, "Op", config_) {
    auto tags = Streams(outputs);
    contexts.Initialize(&state_, Streams({}), tags, parallel);
    type_.SetAny();
    managers = std::make_unique<OutputStreamManager[]>(outputs.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
      managers[i].Initialize(outputs[i], &type_).IgnoreError();
    }
    handler = std::make_unique<CountingHandler>(tags, &contexts, QvPipeOptions(), parallel);
    handler->AttachOutputStreamManagers(managers.get()).IgnoreError();
    handler->PrepareForRun([this](const Status& status) { errors.push_back(status); });
    EXPECT_TRUE(contexts
                    .PrepareForRun([this](CalculatorContext* context) {
                      return handler->SetupOutputShards(&context->Outputs());
                    })
                    .ok());
  }

  OutputStreamShard& Shard(int id) {
    return contexts.GetDefaultCalculatorContext()->Outputs().Get(id);
  }

  // Members are destroyed in reverse, so the handler goes before the managers and the contexts it
  // points to.
  CalculatorContextManager contexts;
  std::unique_ptr<OutputStreamManager[]> managers;
  std::unique_ptr<CountingHandler> handler;
  std::vector<Status> errors;

 private:
  GraphConfig_Node config_;
  CalculatorState state_;
  PacketType type_;
};

TEST(OutputPropagationTest, LastMirrorTakesThePacketsTheOthersGetCopies) {
  OutputFixture node({"out"}, false);
  // The elements are constructed in place, as C++17 guarantees for such initializers. The class
  // cannot be copied or moved because of its atomic, and its callbacks hold the address of the
  // object.
  RecordingMirror mirrors[3] = {RecordingMirror(&node.contexts), RecordingMirror(&node.contexts),
                                RecordingMirror(&node.contexts)};
  for (int i = 0; i < 3; ++i) node.managers[0].AddMirror(&mirrors[i], 0, 10 + i);
  node.Shard(0).AddPacket(Frame(1));
  node.Shard(0).AddPacket(Frame(2));
  // Both queued packets go out in one call per mirror. The first two mirrors get add and the last
  // gets move, which saves one copy.
  node.handler->PostProcess(Timestamp(2));
  EXPECT_EQ(mirrors[0].calls, std::vector<std::string>{"add 0 10"});
  EXPECT_EQ(mirrors[1].calls, std::vector<std::string>{"add 0 11"});
  EXPECT_EQ(mirrors[2].calls, std::vector<std::string>{"move 0 12"});
  for (const RecordingMirror& mirror : mirrors) {
    ASSERT_EQ(mirror.received.size(), 2u);
    // The earlier mirrors must still hold intact packets after the last one took the originals.
    EXPECT_EQ(mirror.received[1].timestamp().Value(), 2);
  }
  EXPECT_TRUE(node.Shard(0).Queue()->empty());
  EXPECT_EQ(node.managers[0].OutputBound(node.Shard(0), Timestamp(2)), Timestamp());
}

TEST(OutputPropagationTest, EmptyQueueCallsNoMirrorButStoresTheBound) {
  OutputFixture node({"out"}, false);
  RecordingMirror mirror(&node.contexts);
  node.managers[0].AddMirror(&mirror, 0, 0);
  // The mask lets trace messages through, since the steps checked below are logged at that level.
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix((1 << LOG_LEVEL_TRACE)));
  qv_test::PipeLogCapture log;
  // Called on the manager directly, without PostProcess, so the bound of 7 is exactly the one
  // passed in. The shard is cleared even though its queue is empty.
  node.managers[0].PropagateUpdatesToMirrors(Timestamp(7), &node.Shard(0));
  EXPECT_TRUE(mirror.calls.empty());
  EXPECT_EQ(node.managers[0].NextTimestampBound().Value(), 7);
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{" Output stream:  out  queue size:  0\n",
                                                   " Output stream:  out  next timestamp:  7\n",
                                                   "  Clear OutputStreamShard Start\n",
                                                   "  Clear OutputStreamShard End\n"}));
}

TEST(OutputPropagationTest, RestampDrawsOneTimestampPerPacketAndOnePerBatch) {
  OutputFixture node({"out"}, false);
  RecordingMirror mirror(&node.contexts);
  node.managers[0].AddMirror(&mirror, 0, 0);
  node.handler->SetRestamp(true);
  // Sets the process-wide counter to a known start. The checks below still compare with the first
  // value drawn, not with a fixed number.
  internal::SetGlobalTimestampCounterForTest(100, 0);
  node.Shard(0).AddPacket(Frame(1));
  node.Shard(0).AddPacket(Frame(1));
  node.Shard(0).AddPacket(Frame(1));
  node.handler->PostProcess(Timestamp(1));
  ASSERT_EQ(mirror.received.size(), 3u);
  const int64_t first = mirror.received[0].timestamp().Value();
  // All three packets came in with timestamp 1; restamping gives them consecutive values, so they
  // stay distinct and in order.
  EXPECT_EQ(mirror.received[1].timestamp().Value(), first + 1);
  EXPECT_EQ(mirror.received[2].timestamp().Value(), first + 2);

  mirror.received.clear();
  node.Shard(0).AddPacket(Frame(1).SetBatchId(5).SetBatchNum(2));
  node.Shard(0).AddPacket(Frame(1));
  node.Shard(0).AddPacket(Frame(1).SetBatchId(9).SetBatchNum(2));
  node.handler->PostProcess(Timestamp(1));
  ASSERT_EQ(mirror.received.size(), 3u);
  const int64_t batch = mirror.received[0].timestamp().Value();
  // The counter runs on between calls. If the first value was 100, the earlier packets took 100 to
  // 102 and this one gets 103.
  EXPECT_EQ(batch, first + 3);
  EXPECT_EQ(mirror.received[1].timestamp().Value(), batch + 1);
  // The third packet shares the first one's timestamp although their batch ids are 9 and 5: the
  // two packets with a batch number of 2 use one draw. The unbatched packet between them draws its
  // own, so the values run 103, 104, 103.
  EXPECT_EQ(mirror.received[2].timestamp().Value(), batch);
}

// A restamping output whose mirror runs a downstream node inline on the same
// thread, and that node restamps as well: the process-wide restamp mutex is
// entered twice by one thread.
TEST(OutputPropagationTest, InlineDownstreamRestampFinishes) {
  OutputFixture upstream({"a"}, false);
  OutputFixture downstream({"b"}, false);
  RecordingMirror first(&upstream.contexts);
  RecordingMirror last(&downstream.contexts);
  upstream.managers[0].AddMirror(&first, 0, 0);
  downstream.managers[0].AddMirror(&last, 0, 0);
  upstream.handler->SetRestamp(true);
  downstream.handler->SetRestamp(true);
  // Works because first is the sole mirror of its stream and therefore gets its packets through
  // MovePackets; AddPackets does not call on_move.
  first.on_move = [&] {
    downstream.Shard(0).AddPacket(Frame(1));
    downstream.handler->PostProcess(Timestamp(1));
  };
  std::atomic<bool> finished{false};
  // Runs in a thread of its own so that a self-deadlock turns into a test failure and not a hang.
  std::thread run([&] {
    upstream.Shard(0).AddPacket(Frame(1));
    upstream.handler->PostProcess(Timestamp(1));
    finished = true;
  });
  // Polls for up to 3000 times 10 ms, about 30 seconds, and leaves as soon as the thread is done.
  for (int i = 0; i < 3000 && !finished.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!finished.load()) {
    // A thread that waits on itself cannot be joined, and destroying a joinable std::thread would
    // end the process.
    run.detach();
    FAIL() << "the restamping thread waits on itself";
  }
  run.join();
  EXPECT_EQ(last.received.size(), 1u);
}

TEST(OutputPropagationTest, ClosedShardDeliversThenClosesItsManagerOnce) {
  OutputFixture node({"out"}, false);
  RecordingMirror mirror(&node.contexts);
  node.managers[0].AddMirror(&mirror, 0, 3);
  node.Shard(0).AddPacket(Frame(4));
  // Closing the shard does not discard the packet queued before it. PostProcess delivers that
  // packet first and then closes the manager, which moves the bound to Done.
  node.Shard(0).Close();
  node.handler->PostProcess(Timestamp(4));
  EXPECT_EQ(mirror.received.size(), 1u);
  EXPECT_TRUE(node.managers[0].IsClosed());
  EXPECT_EQ(node.managers[0].NextTimestampBound(), Timestamp::Done());
  // Later invocations skip the closed output.
  node.handler->PrepareOutputs(Timestamp(5),
                               &node.contexts.GetDefaultCalculatorContext()->Outputs());
  EXPECT_TRUE(node.Shard(0).IsClosed());
  node.handler->PostProcess(Timestamp(5));
  // Closing again has no effect: the single move from the first PostProcess remains the mirror's
  // whole record.
  node.managers[0].Close();
  EXPECT_EQ(mirror.calls, std::vector<std::string>{"move 0 3"});
}

TEST(OutputPropagationTest, CloseSendsDoneToTheMirrorsOnce) {
  OutputFixture node({"out"}, false);
  RecordingMirror mirror(&node.contexts);
  node.managers[0].AddMirror(&mirror, 0, 0);
  node.handler->Close(&node.contexts.GetDefaultCalculatorContext()->Outputs());
  EXPECT_TRUE(mirror.calls.empty());
  // Done reaches the mirror as a bound on its stream and not as a packet call, so calls stays
  // empty while ready goes up by one.
  EXPECT_EQ(mirror.stream.MinTimestampOrBound(nullptr), Timestamp::Done());
  EXPECT_EQ(mirror.ready.load(), 1);
  node.managers[0].Close();
  EXPECT_EQ(mirror.ready.load(), 1);
}

TEST(OutputPropagationTest, ForwardCopiesToEveryOpenOutput) {
  OutputFixture node({"a", "b"}, false);
  RecordingMirror mirror_a(&node.contexts);
  RecordingMirror mirror_b(&node.contexts);
  node.managers[0].AddMirror(&mirror_a, 0, 1);
  node.managers[1].AddMirror(&mirror_b, 0, 2);
  node.managers[1].Close();
  // The lone mirror of a gets add and not move, since forwarding hands out copies of the caller's
  // packet. Output b was closed above and is skipped.
  node.handler->ForwardPacket(Frame(3));
  EXPECT_EQ(mirror_a.calls, std::vector<std::string>{"add 0 1"});
  EXPECT_TRUE(mirror_b.calls.empty());
  EXPECT_EQ(node.handler->FirstOutputStreamName(), "a");
}

TEST(OutputPropagationTest, TaskBoundOnlyMovesForwardOnParallelNodes) {
  OutputFixture node({"out"}, true);
  node.handler->UpdateTaskTimestampBound(Timestamp(10));
  EXPECT_EQ(node.handler->loops, 1);
  // Equal in value to the current bound but with another second field. It must count as the same
  // bound: no new loop and no failed check.
  const Timestamp same_value_other_round = Timestamp::CreateNoErrorChecking(10, 1);
  node.handler->UpdateTaskTimestampBound(same_value_other_round);
  EXPECT_EQ(node.handler->loops, 1);
  // Pretends that a loop is already propagating. The newer bound then changes the state to
  // kPropagationPending.
  node.handler->SetState(OutputStreamHandler::kPropagatingBound);
  node.handler->UpdateTaskTimestampBound(Timestamp(11));
  EXPECT_EQ(node.handler->State(), OutputStreamHandler::kPropagationPending);
  qv_test::UseRobustDeathTestStyle();
  // The bound stands at 11, so going back to 5 breaks the rule that it only grows. The statement
  // runs in a child process, which leaves this node usable in the parent.
  EXPECT_DEATH(node.handler->UpdateTaskTimestampBound(Timestamp(5)),
               "Check failed: \\(timestamp\\)>\\(task_timestamp_bound_\\) ");

  OutputFixture serial({"out"}, false);
  serial.handler->UpdateTaskTimestampBound(Timestamp(10));
  // A serial node does not use the loop, so a new task bound starts none.
  EXPECT_EQ(serial.handler->loops, 0);
}

TEST(OutputPropagationTest, ParallelPostProcessIsReportedEveryTime) {
  OutputFixture node({"out"}, true);
  qv_test::ScopedPipeLogConfig bare("PIPE", qv_test::BarePipePrefix(0x1));
  qv_test::PipeLogCapture log;
  // On a parallel node PostProcess logs this error on each call, not just the first, and still
  // goes on to the propagation loop.
  node.handler->PostProcess(Timestamp(1));
  node.handler->PostProcess(Timestamp(2));
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{" Don't Support parallel of same node!\n\n",
                                                   " Don't Support parallel of same node!\n\n"}));
  EXPECT_EQ(node.handler->loops, 2);
}

TEST(OutputPropagationDeathTest, NullArgumentsAreBrokenInvariants) {
  qv_test::UseRobustDeathTestStyle();
  OutputFixture node({"out"}, false);
  EXPECT_DEATH(node.managers[0].AddMirror(nullptr, 0, 0), "Check failed: input_stream_handler ");
  EXPECT_DEATH(node.managers[0].PropagateUpdatesToMirrors(Timestamp(1), nullptr),
               "Check failed: output_stream_shard ");
  EXPECT_DEATH(node.handler->SetupOutputShards(nullptr), "Check failed: output_shards ");
  // The handler checks its context manager during construction, so no usable object exists without
  // one.
  EXPECT_DEATH(CountingHandler(Streams({}), nullptr, QvPipeOptions(), false),
               "Check failed: calculator_context_manager_ ");
}

// Packets of several nodes, some restamping, reach one downstream stream
// through two mirrors each (a copy and a move).
TEST(OutputPropagationThreadsTest, SeveralNodesPropagateIntoSharedMirrors) {
  GraphConfig_Node config;
  CalculatorState state("down", 1, "Op", config);
  CalculatorContextManager downstream_contexts;
  downstream_contexts.Initialize(&state, Streams({"in"}), Streams({}), false);
  // Sends packets past RecordingMirror's overrides into the real InputStreamHandler. The recording
  // vectors have no lock, so several threads must not write to them.
  struct Forwarding : public RecordingMirror {
    using RecordingMirror::RecordingMirror;
    void AddPackets(int id, const std::vector<Packet>& packets, int32_t index) override {
      InputStreamHandler::AddPackets(id, packets, index);
    }
    void MovePackets(int id, std::vector<Packet>* packets, int32_t index) override {
      InputStreamHandler::MovePackets(id, packets, index);
    }
  } downstream(&downstream_contexts);
  // The test does nothing about queue size changes, so both callbacks are empty.
  downstream.stream.SetQueueSizeCallbacks([](InputStreamManager*, bool*) {},
                                          [](InputStreamManager*, bool*) {});
  constexpr int kNodes = 3;
  constexpr int kPackets = 300;
  std::vector<std::unique_ptr<OutputFixture>> nodes;
  for (int n = 0; n < kNodes; ++n) {
    nodes.push_back(std::make_unique<OutputFixture>(std::vector<std::string>{"out"}, false));
    // The same handler is added twice, so each packet is delivered once as a copy and once as a
    // move.
    nodes.back()->managers[0].AddMirror(&downstream, 0, -1);
    nodes.back()->managers[0].AddMirror(&downstream, 0, -1);
    // Nodes 0 and 2 restamp and node 1 does not, so both kinds of output run side by side.
    nodes.back()->handler->SetRestamp(n % 2 == 0);
  }
  std::vector<std::thread> threads;
  for (int n = 0; n < kNodes; ++n) {
    // Each thread drives a node of its own; what they share is the downstream stream and the
    // global restamp state. The index n is captured by value because the loop variable changes
    // while the threads start.
    threads.emplace_back([&, n] {
      OutputFixture& node = *nodes[static_cast<size_t>(n)];
      for (int i = 0; i < kPackets; ++i) {
        node.Shard(0).AddPacket(Frame(i + 1));
        node.handler->PostProcess(Timestamp(i + 1));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // With 2 mirrors, 3 nodes and 300 packets, 1800 packets must be queued, none lost or doubled.
  // Each delivery carries one packet and reports ready once, hence the same number below.
  EXPECT_EQ(downstream.stream.QueueSize(), static_cast<size_t>(2 * kNodes * kPackets));
  EXPECT_EQ(downstream.ready.load(), 2 * kNodes * kPackets);
}

}  // namespace output_stream_handler_test
}  // namespace qvpipe
