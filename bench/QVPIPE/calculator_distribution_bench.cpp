// The distribution node runs for every frame of every camera: one queued
// packet routed per iteration (log at its default mask), beside the bare
// copy of a packet into an output shard that any routing must do.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "calculator/calculator_context.h"
#include "instance/calculator/calculator_distribution.h"
#include "packet/operator_io.h"

namespace {

// Drives one distribution calculator by hand, with no graph or scheduler around it. The struct
// builds configuration, state and context, gives each output shard a spec, and then controls and
// opens the calculator. Each benchmark iteration queues a packet on input 0, has it routed or
// copied, and empties the output queues so that they do not grow.
struct DistributionBenchNode {
  explicit DistributionBenchNode(int outputs) {
    std::vector<std::string> names;
    for (int i = 0; i < outputs; ++i) names.push_back("out" + std::to_string(i));
    config.set_name("dist");
    config.set_input_stream({"in"});
    config.set_output_stream(names);
    state = std::make_unique<qvpipe::CalculatorState>("dist", 0, "DistributionCalculator", config);
    context = std::make_unique<qvpipe::CalculatorContext>(
        state.get(), *qvpipe::tool::TagMap::MakeFromNames({"in"}),
        *qvpipe::tool::TagMap::MakeFromNames(names));
    any.SetAny();
    // Sized once before the loop takes element addresses; a later resize could move the specs away
    // from the pointers given to the shards.
    specs.resize(static_cast<size_t>(outputs));
    for (int id = 0; id < outputs; ++id) {
      specs[static_cast<size_t>(id)].packet_type = &any;
      specs[static_cast<size_t>(id)].error_callback = [](const qvpipe::Status&) {};
      context->Outputs().Get(id).SetSpec(&specs[static_cast<size_t>(id)]);
    }
    qvpipe::GraphConfig graph;
    // The camera limit equals the output count: with four outputs the streams are out0 to out3 and
    // the limit is 4.
    graph.set_max_camera_count(outputs);
    util.Init(graph).IgnoreError();
    // The calculator receives the address of util before it is opened, so util has to live as long
    // as the calculator.
    calculator.Control(5, &util).IgnoreError();
    calculator.Open(context.get()).IgnoreError();
  }

  // Members are destroyed in reverse order: the calculator goes before util, and the context
  // before the state it was given by raw pointer.
  qvpipe::GraphConfig_Node config;
  std::unique_ptr<qvpipe::CalculatorState> state;
  std::unique_ptr<qvpipe::CalculatorContext> context;
  qvpipe::PacketType any;
  std::vector<qvpipe::OutputStreamSpec> specs;
  qvpipe::QvpipeUtil util;
  qvpipe::DistributionCalculator calculator;
};

qvpipe::Packet BenchFrame(int64_t timestamp, int32_t camera) {
  return qvpipe::Adopt(new qvpipe::OperatorIO())
      .SetTimestamp(qvpipe::Timestamp(timestamp))
      .SetCameraId(camera);
}

void BM_DistributionProcessPerPacket(benchmark::State& state) {
  const int outputs = static_cast<int>(state.range(0));
  DistributionBenchNode node(outputs);
  const qvpipe::Packet frame = BenchFrame(1, 0);
  int64_t next = 1;
  for (auto _ : state) {
    // The payload is allocated once outside the loop; an iteration only derives a packet with the
    // next timestamp (1, 2, 3 and so on).
    qvpipe::Packet packet = frame.SetTimestamp(qvpipe::Timestamp(next++));
    node.context->Inputs().Get(0).AddPacket(std::move(packet), false);
    node.calculator.Process(node.context.get()).IgnoreError();
    // Clears all outputs, so the loop need not know which one the packet was routed to.
    for (int id = 0; id < outputs; ++id) node.context->Outputs().Get(id).Queue()->clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DistributionProcessPerPacket)->Arg(1)->Arg(4);

// The floor: queue the packet on an input and copy it into one output.
void BM_PacketCopyToOutput(benchmark::State& state) {
  DistributionBenchNode node(1);
  const qvpipe::Packet frame = BenchFrame(1, 0);
  int64_t next = 1;
  for (auto _ : state) {
    qvpipe::Packet packet = frame.SetTimestamp(qvpipe::Timestamp(next++));
    qvpipe::InputStreamShard& input = node.context->Inputs().Get(0);
    input.AddPacket(std::move(packet), false);
    node.context->Outputs().Get(0).AddPacket(input.Value());
    // Cleared only after its value was copied out; left in place, the input would gain a packet
    // per iteration.
    input.ClearFrontPacket();
    node.context->Outputs().Get(0).Queue()->clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketCopyToOutput);

}  // namespace
