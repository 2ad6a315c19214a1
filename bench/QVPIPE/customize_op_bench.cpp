// Every frame passes an operator node: one packet per Process (one input,
// one output, log at its default mask) beside a direct call of the
// operator's process entry with the same maps.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "calculator/calculator_context.h"
#include "instance/calculator/customize_op.h"

namespace {

// Compares an operator call made through the CustomizeOp node with a plain call of the same
// function. A table of four stub callbacks is registered under a type name, and the node's options
// select it by that name. The stubs do almost no work, so the gap between the two benchmarks is
// what the node adds in turning packets into maps and back.
int OperatorInstance = 0;

// The handle points at a static integer, so nothing is allocated and BenchOpDestroy has nothing to
// free.
int32_t BenchOpCreate(void** handle, void*) {
  *handle = &OperatorInstance;
  return 0;
}
int32_t BenchOpDestroy(void*) { return 0; }
int32_t BenchOpControl(void*, int32_t, void*) { return 0; }
// The output pointer must be a vector of OperatorDataMap. Each map gets a null box entry, the
// output name configured for the node; handle and inputs are ignored.
int32_t BenchOpProcess(void*, void*, void* output) {
  for (auto& map : *static_cast<std::vector<qvpipe::OperatorDataMap>*>(output))
    map["box"] = nullptr;
  return 0;
}

struct OperatorBenchNode {
  OperatorBenchNode() {
    qvpipe::OperatorFunc table{};
    table.create = BenchOpCreate;
    table.destroy = BenchOpDestroy;
    table.control = BenchOpControl;
    table.process = BenchOpProcess;
    // Registered before the node is opened and created, under the same name that set_type uses
    // below.
    qvpipe::OperatorRegistry::Register("bench_op", table).IgnoreError();
    config.set_name("det");
    config.set_input_stream({"in"});
    config.set_output_stream({"out"});
    config.mutable_operator_options()->set_type("bench_op");
    config.mutable_operator_options()->set_op_category("alg");
    config.mutable_operator_options()->set_input_name({"img"});
    config.mutable_operator_options()->set_output_name({"box"});
    state = std::make_unique<qvpipe::CalculatorState>("det", 0, "CustomizeOp", config);
    context = std::make_unique<qvpipe::CalculatorContext>(
        state.get(), *qvpipe::tool::TagMap::MakeFromNames({"in"}),
        *qvpipe::tool::TagMap::MakeFromNames({"out"}));
    any.SetAny();
    spec.packet_type = &any;
    spec.error_callback = [](const qvpipe::Status&) {};
    context->Outputs().Get(0).SetSpec(&spec);
    op.Open(context.get()).IgnoreError();
    // Creation follows Open, and the destructor pairs it with Destroy while the context and state
    // still exist.
    op.Create(nullptr).IgnoreError();
  }
  ~OperatorBenchNode() { op.Destroy().IgnoreError(); }

  qvpipe::GraphConfig_Node config;
  std::unique_ptr<qvpipe::CalculatorState> state;
  std::unique_ptr<qvpipe::CalculatorContext> context;
  qvpipe::PacketType any;
  qvpipe::OutputStreamSpec spec;
  qvpipe::CustomizeOp op;
};

void BM_OperatorProcessPerPacket(benchmark::State& state) {
  OperatorBenchNode node;
  int64_t next = 1;
  for (auto _ : state) {
    // A new payload is allocated per iteration and handed to the packet by Adopt, so this
    // allocation is part of the measured time.
    auto* io = new qvpipe::OperatorIO();
    // The entry name matches the configured input name; a null value is enough because the stub
    // never reads it.
    io->entries.emplace_back("img", nullptr);
    node.context->Inputs().Get(0).AddPacket(
        qvpipe::Adopt(io).SetTimestamp(qvpipe::Timestamp(next++)), false);
    node.op.Process(node.context.get()).IgnoreError();
    node.context->Outputs().Get(0).Queue()->clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OperatorProcessPerPacket);

// The floor: the process entry alone with one frame's maps.
void BM_ProcessEntryDirect(benchmark::State& state) {
  for (auto _ : state) {
    // Building the maps is timed too. As box is already present, the stub overwrites an entry here
    // and does not insert one.
    std::vector<qvpipe::OperatorDataMap> inputs(1);
    std::vector<qvpipe::OperatorDataMap> outputs(1);
    inputs[0]["img"] = nullptr;
    outputs[0]["box"] = nullptr;
    BenchOpProcess(&OperatorInstance, &inputs, &outputs);
    benchmark::DoNotOptimize(outputs.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessEntryDirect);

}  // namespace
