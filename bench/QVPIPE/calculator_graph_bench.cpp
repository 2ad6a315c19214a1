// Per-packet latency of a running graph: one packet at a time goes from the
// host's AddPacketToInputStream through one pass-through node to an output
// observer, on a default pool of 1 or 4 workers.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "calculator/calculator_graph.h"
#include "calculator/calculator_registry.h"
#include "qvivs_sdk.h"

namespace {

// Measures a round trip through a started graph, with one packet in flight. PassGraph builds and
// starts a graph around the forwarding node and attaches an observer that raises a shared counter.
// The benchmark thread adds a packet, then blocks on that counter until the packet has come out,
// so the queueing and thread hand-offs are part of the time.
class BenchPass : public qvpipe::CalculatorBase {
 public:
  static qvpipe::Status GetContract(qvpipe::CalculatorContract* cc) {
    cc->Inputs().Get(0).SetAny();
    cc->Outputs().Get(0).SetAny();
    return qvpipe::OkStatus();
  }
  qvpipe::Status Process(qvpipe::CalculatorContext* cc) override {
    cc->Outputs().Get(0).AddPacket(cc->Inputs().Get(0).Value());
    return qvpipe::OkStatus();
  }
};

// Runs during static initialisation, so the name is registered before a benchmark builds its
// graph. The cgb prefix pairs with the registry namespace set in PassGraph, where the node names
// only BenchPass.
const std::function<void()> kPassRegistration =
    qvpipe::RegisterCalculator<BenchPass>("::cgb::BenchPass");

// Counts what the observer received; the host waits for each packet.
class Arrivals {
 public:
  void Arrived() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // The count is cumulative and never reset. The predicate is checked under the lock, so an
  // arrival before the wait is not lost and a spurious wake-up does not end it.
  void WaitFor(int64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t count_ = 0;
};

// Returns null after printing the status if a step fails. The observer keeps the raw arrivals
// pointer, so arrivals must outlive the graph.
std::unique_ptr<qvpipe::CalculatorGraph> PassGraph(int workers, Arrivals* arrivals) {
  nlohmann::json graph = {{"graph_name", "cgb" + std::to_string(workers)},
                          {"business_op_name", "b"},
                          {"input_stream", {"in"}},
                          {"output_stream", {"out"}},
                          {"max_camera_count", 1},
                          {"num_threads", workers},
                          {"node",
                           {{{"name", "pass"},
                             {"calculator", "BenchPass"},
                             {"input_stream", {"in"}},
                             {"output_stream", {"out"}},
                             {"operator_options", nlohmann::json::object()}}}}};
  qvpipe::GraphConfig config;
  qvpipe::Status status = config.Initialize(graph);
  // Set before the graph is initialised from this configuration, so that BenchPass can be looked
  // up under cgb.
  config.set_registry_namespace("cgb");
  auto made = std::make_unique<qvpipe::CalculatorGraph>();
  if (status.ok()) status = made->Initialize(config, qvpipe::CustomizeParam());
  if (status.ok()) {
    // Attached before the run starts, so that the first packet is counted too.
    status = made->ObserveOutputStream("out", [arrivals](const qvpipe::Packet&) {
      arrivals->Arrived();
      return qvpipe::OkStatus();
    });
  }
  if (status.ok()) status = made->StartRun({});
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.ToString().c_str());
    made->DeInitExecutor().IgnoreError();
    return nullptr;
  }
  return made;
}

void BM_PacketThroughOnePassNode(benchmark::State& state) {
  QVIVS_SDK_Init();
  const int workers = static_cast<int>(state.range(0));
  Arrivals arrivals;
  std::unique_ptr<qvpipe::CalculatorGraph> graph = PassGraph(workers, &arrivals);
  if (graph == nullptr) {
    state.SkipWithError("graph not started");
    QVIVS_SDK_DeInit();
    return;
  }
  // Serves as both timestamp and number of packets sent: the third packet carries 3, and
  // WaitFor(3) returns once three have arrived.
  int64_t timestamp = 0;
  for (auto _ : state) {
    ++timestamp;
    qvpipe::Packet packet =
        qvpipe::Adopt(new qvpipe::OperatorIO()).SetTimestamp(qvpipe::Timestamp(timestamp));
    if (!graph->AddPacketToInputStream("in", std::move(packet)).ok()) {
      state.SkipWithError("packet refused");
      break;
    }
    arrivals.WaitFor(timestamp);
  }
  // Inputs are closed first because WaitUntilDone needs the end of input to finish; the graph is
  // then destroyed before the SDK is shut down.
  graph->CloseAllInputStreams().IgnoreError();
  const qvpipe::Status done = graph->WaitUntilDone();
  if (!done.ok()) state.SkipWithError(done.ToString().c_str());
  graph->DeInitExecutor().IgnoreError();
  graph.reset();
  state.SetItemsProcessed(state.iterations());
  QVIVS_SDK_DeInit();
}
// Wall time is used because the node runs on pool workers while this thread sleeps, which its own
// CPU time would not show.
BENCHMARK(BM_PacketThroughOnePassNode)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
