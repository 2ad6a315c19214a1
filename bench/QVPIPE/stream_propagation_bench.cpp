// Every invocation ends in a propagation through the node's output managers
// and starts in ScheduleInvocations: both run once per packet of the graph.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "packet/operator_io.h"
#include "stream/input_stream_handler.h"
#include "stream/output_stream_handler.h"

namespace {

// Times the two ends of a packet's way between nodes: an output handler passing one shard's
// packets on to mirrored input streams, and an input handler scheduling an invocation for one
// packet. Downstream bundles what a receiving node needs, and its handler takes packets from a
// single stream. Whatever is propagated has to be scheduled and cleared again before the next
// iteration, or the queues would grow with the run. Timestamps keep rising across iterations and
// do not restart at 1.
std::shared_ptr<qvpipe::tool::TagMap> BenchStreams(const std::vector<std::string>& names) {
  return *qvpipe::tool::TagMap::MakeFromNames(names);
}

// A downstream node that takes every packet set by set.
class DrainingHandler : public qvpipe::InputStreamHandler {
 public:
  using qvpipe::InputStreamHandler::InputStreamHandler;
  qvpipe::NodeReadiness GetNodeReadiness(qvpipe::Timestamp* timestamp) override {
    bool empty = true;
    *timestamp = input_stream_managers_.Get(0)->MinTimestampOrBound(&empty);
    // The timestamp is written in both cases; `empty` alone decides whether the node is ready.
    return empty ? qvpipe::NodeReadiness::kNotReady : qvpipe::NodeReadiness::kReadyForProcess;
  }
  void FillInputSet(qvpipe::Timestamp timestamp, qvpipe::InputStreamShardSet* input_set,
                    qvpipe::FillInputSetResult* result) override {
    int32_t dropped = 0;
    bool done = false;
    input_set->Get(0).AddPacket(
        input_stream_managers_.Get(0)->PopPacketAtTimestamp(timestamp, &dropped, &done), done);
    // Set without a condition: with one stream, a single packet is a whole input set and a whole
    // batch.
    result->filled = true;
    result->batch_complete = true;
  }
  // Fills keep no state in this class, so there is nothing to put back or to prepare.
  void RestoreInputSet(qvpipe::InputStreamShardSet*) override {}
  void PrepareSchedule() override {}
};

class NullOutputHandler : public qvpipe::OutputStreamHandler {
 public:
  using qvpipe::OutputStreamHandler::OutputStreamHandler;
  // Empty because the benchmark drives propagation itself, by calling PostProcess.
  void PropagationLoop() override {}
};

// One downstream node: state, contexts, stream and draining handler.
struct Downstream {
  // Passes on `this` and the addresses of its own members, so an object must stay where it was
  // built. The mirrors are held by unique_ptr, which lets their vector grow without moving them.
  Downstream() : state("down", 1, "Op", config) {
    contexts.Initialize(&state, BenchStreams({"in"}), BenchStreams({}), false);
    type.SetAny();
    stream.Initialize("in", &type, false).IgnoreError();
    handler = std::make_unique<DrainingHandler>(BenchStreams({"in"}), &contexts,
                                                qvpipe::QvPipeOptions(), false);
    handler->AttachInputStreamManagers(&stream).IgnoreError();
    handler->SetQueueSizeCallbacks([](qvpipe::InputStreamManager*, bool*) {},
                                   [](qvpipe::InputStreamManager*, bool*) {});
    // The callback uses `handler`, so the handler must exist by now.
    contexts
        .PrepareForRun([this](qvpipe::CalculatorContext* context) {
          return handler->AttachInputShards(&context->Inputs());
        })
        .IgnoreError();
    handler->PrepareForRun([] {}, [] {}, [](qvpipe::CalculatorContext*) {}, [](qvpipe::Status) {});
  }
  // Member order matters: `state` is built from `config`, and `handler`, which is given pointers
  // to `contexts` and `stream`, comes last and so is destroyed first.
  qvpipe::GraphConfig_Node config;
  qvpipe::CalculatorState state;
  qvpipe::CalculatorContextManager contexts;
  qvpipe::PacketType type;
  qvpipe::InputStreamManager stream;
  std::unique_ptr<DrainingHandler> handler;
};

void BM_PropagateToMirrors(benchmark::State& state) {
  const int mirrors = static_cast<int>(state.range(0));
  const int packets = static_cast<int>(state.range(1));
  std::vector<std::unique_ptr<Downstream>> downstream;
  for (int i = 0; i < mirrors; ++i) downstream.push_back(std::make_unique<Downstream>());
  qvpipe::GraphConfig_Node config;
  qvpipe::CalculatorState node_state("node", 0, "Op", config);
  qvpipe::CalculatorContextManager contexts;
  contexts.Initialize(&node_state, BenchStreams({}), BenchStreams({"out"}), false);
  qvpipe::PacketType type;
  type.SetAny();
  qvpipe::OutputStreamManager manager;
  manager.Initialize("out", &type).IgnoreError();
  // The manager is given raw handler pointers; `downstream` is declared earlier and so outlives
  // it. Index 0 is each node's only stream.
  for (auto& node : downstream) manager.AddMirror(node->handler.get(), 0, -1);
  NullOutputHandler handler(BenchStreams({"out"}), &contexts, qvpipe::QvPipeOptions(), false);
  handler.AttachOutputStreamManagers(&manager).IgnoreError();
  handler.SetRestamp(state.range(2) != 0);
  handler.PrepareForRun([](const qvpipe::Status&) {});
  contexts
      .PrepareForRun([&](qvpipe::CalculatorContext* context) {
        return handler.SetupOutputShards(&context->Outputs());
      })
      .IgnoreError();
  // Fetched once the output shards are set up; the reference is then reused in every iteration.
  qvpipe::OutputStreamShard& shard = contexts.GetDefaultCalculatorContext()->Outputs().Get(0);
  int64_t next = 1;
  qvpipe::Timestamp bound;
  for (auto _ : state) {
    for (int p = 0; p < packets; ++p) {
      shard.AddPacket(
          qvpipe::Adopt(new qvpipe::OperatorIO()).SetTimestamp(qvpipe::Timestamp(next++)));
    }
    // `next` is already one past the last packet: with 8 packets the first iteration stamps 1 to 8
    // and passes 9, and the second starts at 9.
    handler.PostProcess(qvpipe::Timestamp(next));
    state.PauseTiming();
    for (auto& node : downstream) {
      // Runs until nothing is ready, so each mirror's stream is empty again. Clearing after each
      // round frees the default context for the next packet.
      while (node->handler->ScheduleInvocations(1, &bound)) {
        node->handler->ClearCurrentInputs(node->contexts.GetDefaultCalculatorContext());
      }
    }
    state.ResumeTiming();
  }
  // A packet counts once however many mirrors receive it: 8 packets to 3 mirrors are 8 items, so
  // the time per item includes the whole fan-out.
  state.SetItemsProcessed(state.iterations() * packets);
}
// Mirrors, packets per propagation and restamping off or on: 2 x 2 x 2 = 8 runs.
BENCHMARK(BM_PropagateToMirrors)->ArgsProduct({{1, 3}, {1, 8}, {0, 1}});

// One invocation's scheduling: readiness, fill, hand-over, then the clear.
void BM_ScheduleInvocation(benchmark::State& state) {
  Downstream node;
  qvpipe::Timestamp bound;
  int64_t next = 1;
  bool notify = false;
  // Made once outside the loop, so the vector's own allocation is not timed; creating the packet
  // is.
  std::vector<qvpipe::Packet> one(1);
  for (auto _ : state) {
    one[0] = qvpipe::Adopt(new qvpipe::OperatorIO()).SetTimestamp(qvpipe::Timestamp(next++));
    node.stream.MovePackets(&one, &notify, -1).IgnoreError();
    node.handler->ScheduleInvocations(1, &bound);
    // Empties the context that the next iteration schedules into; without it, inputs would carry
    // over.
    node.handler->ClearCurrentInputs(node.contexts.GetDefaultCalculatorContext());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScheduleInvocation);

}  // namespace
