// A scheduler queue's cost per invocation: 1 or 16 ready source nodes are
// queued with AddNode and run with RunNextTask, against the same pushes
// and pops on a locked std::priority_queue.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <queue>
#include <string>
#include <typeinfo>
#include <vector>

#include "calculator/calculator_graph.h"
#include "calculator/calculator_registry.h"
#include "instance/stream_handler/in_order_output_stream_handler.h"
#include "instance/stream_handler/intra_frame_syncset_ish.h"
#include "scheduler/delegating_executor.h"
#include "scheduler/scheduler_queue.h"

namespace {

// Queues source nodes whose work is a bare OK status, so what remains to time is the queue itself.
// The graph is built and its nodes prepared first; then each iteration adds each node with its
// default context and runs, on the benchmark's own thread, the tasks the queue hands to its
// executor. The second benchmark puts the same number of plain items through a mutex-guarded heap
// as the yardstick. Both report one item per node and iteration, so their rates compare directly.
class BenchSource : public qvpipe::CalculatorBase {
 public:
  static qvpipe::Status GetContract(qvpipe::CalculatorContract* cc) {
    // Walks the ids instead of naming one, so the contract fits however many outputs the config
    // declares; SourceGraph gives each node one.
    for (int id = cc->Outputs().BeginId(); id < cc->Outputs().EndId(); ++id) {
      cc->Outputs().Get(id).SetAny();
    }
    return qvpipe::OkStatus();
  }
  qvpipe::Status Process(qvpipe::CalculatorContext*) override { return qvpipe::OkStatus(); }
};

// The nodes' default handlers register themselves from their own objects,
// which a static library links only when referenced.
const std::type_info* const kLinkedHandlers[] = {&typeid(qvpipe::InOrderOutputStreamHandler),
                                                 &typeid(qvpipe::IntraFrameSyncSet)};

// Runs during static initialization, before a graph is built. The "sqb" part has to match the
// registry namespace set in SourceGraph, where the config names the class as plain "BenchSource".
const std::function<void()> kRegistration =
    qvpipe::RegisterCalculator<BenchSource>("::sqb::BenchSource");

// A graph of `count` prepared source nodes, none with an executor.
std::unique_ptr<qvpipe::CalculatorGraph> SourceGraph(int count) {
  // Using the array here keeps it from being dropped as unused, and the references to the handlers
  // with it.
  benchmark::DoNotOptimize(kLinkedHandlers);
  nlohmann::json graph = {{"graph_name", "B"},
                          {"business_op_name", "b"},
                          {"input_stream", nlohmann::json::array()},
                          {"output_stream", nlohmann::json::array()},
                          {"max_camera_count", 1},
                          {"exec_mode", "no_thread"},
                          {"node", nlohmann::json::array()}};
  // The index keeps node and stream names distinct: i = 0 gives node "s0" with output "s0_out".
  for (int i = 0; i < count; ++i) {
    const std::string name = "s" + std::to_string(i);
    graph["node"].push_back({{"name", name},
                             {"calculator", "BenchSource"},
                             {"input_stream", nlohmann::json::array()},
                             {"output_stream", {name + "_out"}}});
  }
  qvpipe::GraphConfig config;
  config.Initialize(graph).IgnoreError();
  config.set_registry_namespace("sqb");
  auto made = std::make_unique<qvpipe::CalculatorGraph>();
  const qvpipe::Status status = made->Initialize(config, qvpipe::CustomizeParam());
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.ToString().c_str());
    return nullptr;
  }
  // Static because the nodes get its address and outlive this call inside the returned graph.
  static qvpipe::BasicCounterFactory counters;
  // The graph is not started here; its nodes are prepared by hand with empty callbacks, which
  // leaves the scheduling to the benchmark's queue.
  for (int id = 0; id < made->NodeCount(); ++id) {
    made->Node(id)
        ->PrepareForRun(
            {}, [] {}, [] {}, [](qvpipe::CalculatorContext*) {}, [](qvpipe::Status) {}, &counters)
        .IgnoreError();
  }
  return made;
}

void BM_SchedulerQueueAddAndRun(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::unique_ptr<qvpipe::CalculatorGraph> graph = SourceGraph(count);
  // The loop below asks for nodes 0 to count - 1, so a graph of another size must not get that
  // far.
  if (graph == nullptr || graph->NodeCount() != count) {
    state.SkipWithError("graph not built");
    return;
  }
  // Declared before the executor, whose callback holds a reference to it, so it is also destroyed
  // after it.
  std::deque<qvpipe::Executor::Task> tasks;
  // Parks each task instead of running it, which leaves the loop below to decide when it runs.
  qvpipe::internal::DelegatingExecutor executor(
      [&tasks](qvpipe::Executor::Task task) { tasks.push_back(std::move(task)); });
  qvpipe::internal::SharedRunState shared;
  shared.report_error = [](const qvpipe::Status&) {};
  qvpipe::internal::SchedulerQueue queue(&shared);
  queue.SetQueueExecutor(&executor);
  queue.SetRunning(true);
  std::string name;
  for (auto _ : state) {
    for (int id = 0; id < count; ++id) {
      qvpipe::CalculatorNode* node = graph->Node(id);
      queue.AddNode(node, node->GetDefaultCalculatorContext());
    }
    // Each task is moved out and popped before it runs, so the deque is consistent if the task
    // submits another; looping until empty picks that one up too.
    while (!tasks.empty()) {
      qvpipe::Executor::Task task = std::move(tasks.front());
      tasks.pop_front();
      task(name);
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_SchedulerQueueAddAndRun)->Arg(1)->Arg(16);

struct PlainItem {
  int32_t layer;
  int32_t id;
  bool operator<(const PlainItem& that) const {
    // std::priority_queue puts the largest item on top, so the comparison is inverted to serve the
    // lowest layer first, then the lowest id. {0, 3} < {0, 1} holds because 3 > 1, and id 1 comes
    // out before id 3.
    return layer != that.layer ? layer > that.layer : id > that.id;
  }
};

void BM_LockedPriorityQueue(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::priority_queue<PlainItem> queue;
  std::mutex mutex;
  int64_t sum = 0;
  for (auto _ : state) {
    for (int id = 0; id < count; ++id) {
      // Locked per push and per pop, not per batch: each item pays for two lock rounds,
      // uncontended as there is one thread.
      std::lock_guard<std::mutex> lock(mutex);
      queue.push(PlainItem{0, id});
    }
    for (int id = 0; id < count; ++id) {
      std::lock_guard<std::mutex> lock(mutex);
      // Reading the popped id gives the loop a result that must be kept; with 16 items each
      // iteration adds 0 + ... + 15 = 120.
      sum += queue.top().id;
      queue.pop();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_LockedPriorityQueue)->Arg(1)->Arg(16);

}  // namespace
