/*
 * Runs small scripted calculators whose behaviour and history live in one process-wide RunBook, so
 * a test can steer and observe nodes that the graph itself creates. A test sets results, orders
 * and holds by node name, builds a graph with RunGraph and opens its nodes with PrepareNodes or by
 * running it. The calculators then call back into the book from whichever thread runs them. One
 * mutex guards the book's state, and one condition variable serves both the tests waiting for
 * progress and the held runs waiting for release.
 */
#include "graph_run_fixture.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "calculator/calculator_registry.h"
#include "graph_config_fixture.h"

namespace qvpipe_test {
namespace graph_run_fixture {

// A source that never emits a packet: Process only reports to the book, and the declared outputs
// exist so that other nodes can be connected to it.
class RunSource : public qvpipe::CalculatorBase {
 public:
  static qvpipe::Status GetContract(qvpipe::CalculatorContract* cc) {
    for (int id = cc->Outputs().BeginId(); id < cc->Outputs().EndId(); ++id) {
      cc->Outputs().Get(id).SetAny();
    }
    return qvpipe::OkStatus();
  }
  qvpipe::Status Open(qvpipe::CalculatorContext* cc) override {
    return RunBook::Get().Open(cc->NodeName());
  }
  qvpipe::Status Process(qvpipe::CalculatorContext* cc) override {
    return RunBook::Get().Run(cc->NodeName());
  }
  // The order is looked up on each call, so a test can change a source's place between two
  // scheduling decisions with SetOrder.
  qvpipe::Timestamp SourceProcessOrder(const qvpipe::CalculatorContext* cc) const override {
    return qvpipe::Timestamp(RunBook::Get().Order(cc->NodeName()));
  }
};

// Accepts any number of inputs and outputs of any packet type, since the contract loops over
// whatever the node text declares. Its Process sends nothing on.
class RunPass : public qvpipe::CalculatorBase {
 public:
  static qvpipe::Status GetContract(qvpipe::CalculatorContract* cc) {
    for (int id = cc->Inputs().BeginId(); id < cc->Inputs().EndId(); ++id) {
      cc->Inputs().Get(id).SetAny();
    }
    for (int id = cc->Outputs().BeginId(); id < cc->Outputs().EndId(); ++id) {
      cc->Outputs().Get(id).SetAny();
    }
    return qvpipe::OkStatus();
  }
  qvpipe::Status Open(qvpipe::CalculatorContext* cc) override {
    // Control receives no context, so the name must be kept here for the book to know which node
    // was commanded.
    node_name_ = cc->NodeName();
    return RunBook::Get().Open(cc->NodeName());
  }
  qvpipe::Status Control(unsigned int command, void*) override {
    RunBook::Get().Control(node_name_, command);
    return qvpipe::OkStatus();
  }
  qvpipe::Status Process(qvpipe::CalculatorContext* cc) override {
    return RunBook::Get().Run(cc->NodeName());
  }

 private:
  std::string node_name_;
};

// Inherits the contract, Open and Control of RunPass and replaces Process with three steps: record
// the inputs, run through the book, then forward.
class RunForward : public RunPass {
 public:
  qvpipe::Status Process(qvpipe::CalculatorContext* cc) override {
    // Inputs are recorded before Run, so WaitReceived can succeed while the node is still held,
    // and packets are recorded even if the run then returns an error.
    for (int id = 0; id < cc->Inputs().NumEntries(); ++id) {
      const qvpipe::Packet& packet = cc->Inputs().Get(id).Value();
      if (packet.IsEmpty()) continue;
      RunBook::Get().Receive(cc->NodeName(), packet.timestamp().Value());
    }
    // An error set with SetResult leaves here, before anything is forwarded.
    QVPIPE_RETURN_IF_ERROR(RunBook::Get().Run(cc->NodeName()));
    // Stops at the shorter side: with two inputs and one output, only input 0 is forwarded. Empty
    // inputs produce no output packet.
    for (int id = 0; id < cc->Inputs().NumEntries() && id < cc->Outputs().NumEntries(); ++id) {
      const qvpipe::Packet& packet = cc->Inputs().Get(id).Value();
      if (!packet.IsEmpty()) cc->Outputs().Get(id).AddPacket(packet);
    }
    return qvpipe::OkStatus();
  }
};

// Initialising this namespace-scope array is what makes the RegisterCalculator calls, so no test
// has to register anything. The "::grf::" prefix pairs with the registry namespace that RunGraph
// sets, which lets node texts use the short names.
const std::function<void()> kRegistrations[] = {
    qvpipe::RegisterCalculator<RunSource>("::grf::RunSource"),
    qvpipe::RegisterCalculator<RunPass>("::grf::RunPass"),
    qvpipe::RegisterCalculator<RunForward>("::grf::RunForward"),
};

}  // namespace graph_run_fixture

RunBook& RunBook::Get() {
  static RunBook book;
  return book;
}

// Call this only when no run is waiting in a hold: it sets released_ back to false without waking
// anyone, and a waiter needs to see it true.
void RunBook::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.clear();
  released_ = false;
  results_.clear();
  open_results_.clear();
  received_.clear();
  controls_.clear();
  orders_.clear();
  ran_.clear();
  tids_.clear();
}

void RunBook::Hold(const std::string& node_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.insert(node_name);
}

// The release stays in force until Reset: it frees all held nodes at once, and later runs of those
// nodes no longer wait.
void RunBook::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

void RunBook::SetResult(const std::string& node_name, const qvpipe::Status& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  results_[node_name] = status;
}

void RunBook::SetOpenResult(const std::string& node_name, const qvpipe::Status& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_results_[node_name] = status;
}

qvpipe::Status RunBook::Open(const std::string& node_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = open_results_.find(node_name);
  return found == open_results_.end() ? qvpipe::OkStatus() : found->second;
}

void RunBook::Receive(const std::string& node_name, int64_t timestamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_[node_name].push_back(timestamp);
  changed_.notify_all();
}

void RunBook::Control(const std::string& node_name, unsigned int command) {
  std::lock_guard<std::mutex> lock(mutex_);
  controls_.push_back(node_name + " " + std::to_string(command));
}

std::vector<std::string> RunBook::Controls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return controls_;
}

std::vector<int64_t> RunBook::Received(const std::string& node_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Indexing gives an empty list for a node that received nothing, and the caller gets a copy it
  // can read without the lock.
  return received_[node_name];
}

bool RunBook::WaitReceived(const std::string& node_name, size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waiting gives up the mutex, so calculators can go on recording. The count is tested before
  // sleeping, so packets that arrived earlier are not missed.
  return changed_.wait_for(lock, std::chrono::seconds(30),
                           [&] { return received_[node_name].size() >= count; });
}

void RunBook::SetOrder(const std::string& node_name, int64_t order) {
  std::lock_guard<std::mutex> lock(mutex_);
  orders_[node_name] = order;
}

std::vector<std::string> RunBook::Ran() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ran_;
}

bool RunBook::WaitRuns(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts runs of all nodes together, with repeated runs of one node counted each time.
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ran_.size() >= count; });
}

// The run is recorded and announced before any hold, so WaitRuns can tell a test that a held node
// is already inside Process.
qvpipe::Status RunBook::Run(const std::string& node_name) {
  std::unique_lock<std::mutex> lock(mutex_);
  ran_.push_back(node_name);
  // Later runs overwrite the entry, and the value is the kernel's thread id, not a
  // std::thread::id.
  tids_[node_name] = static_cast<int32_t>(syscall(SYS_gettid));
  changed_.notify_all();
  // The mutex is released during the wait, so other nodes can still run and record. The hold is
  // tested once, on entry, so Hold has no effect on a run that has already passed this point.
  if (held_.count(node_name) != 0) changed_.wait(lock, [this] { return released_; });
  // Looked up after the hold, so a result set while the node was waiting is the one it returns.
  auto found = results_.find(node_name);
  return found == results_.end() ? qvpipe::OkStatus() : found->second;
}

int32_t RunBook::TidOf(const std::string& node_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = tids_.find(node_name);
  return found == tids_.end() ? 0 : found->second;
}

int64_t RunBook::Order(const std::string& node_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = orders_.find(node_name);
  return found == orders_.end() ? 0 : found->second;
}

qvpipe::GraphConfig RunGraph(const std::vector<std::string>& nodes,
                             const std::vector<std::string>& input_streams,
                             const std::string& extra, const std::string& graph_name) {
  // The stream names go through the JSON library, so {"a", "b"} becomes ["a","b"] with quoting
  // done. The graph name, extra and node texts are inserted as they are; a non-empty extra must
  // begin with its own comma.
  std::string text = R"({"graph_name": ")" + graph_name + R"(", "business_op_name": "b",)" +
                     R"( "input_stream": )" + nlohmann::json(input_streams).dump() +
                     R"(, "output_stream": [], "max_camera_count": 1)" + extra + R"(, "node": [)";
  for (size_t i = 0; i < nodes.size(); ++i) text += (i == 0 ? "" : ", ") + nodes[i];
  qvpipe::GraphConfig graph = GraphFromJson(text + "]}");
  graph.set_registry_namespace("grf");
  return graph;
}

qvpipe::Status PrepareNodes(
    qvpipe::CalculatorGraph* graph,
    std::function<void(qvpipe::CalculatorNode*, qvpipe::CalculatorContext*)> schedule) {
  // Static because the nodes are handed its address and the graph lives on after this function
  // returns.
  static qvpipe::BasicCounterFactory counters;
  const std::map<std::string, qvpipe::Packet> no_side_packets;
  for (int id = 0; id < graph->NodeCount(); ++id) {
    qvpipe::CalculatorNode* node = graph->Node(id);
    // The callbacks may run after this function returns, so node and schedule are captured by
    // value. The graph is captured as a pointer and must outlive any callback.
    qvpipe::Status prepared = node->PrepareForRun(
        no_side_packets, [] {}, [] {},
        [node, schedule](qvpipe::CalculatorContext* cc) {
          if (schedule) schedule(node, cc);
        },
        [graph](qvpipe::Status status) { graph->RecordError(status); }, &counters);
    // Stops at the first failure; nodes with lower ids stay prepared.
    if (!prepared.ok()) return prepared;
  }
  return qvpipe::OkStatus();
}

}  // namespace qvpipe_test
