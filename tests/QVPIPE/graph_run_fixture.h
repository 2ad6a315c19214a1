// Graphs of small calculators for the scheduler and graph tests: sources
// ("RunSource"), nodes that only record ("RunPass") and nodes that forward
// input k to output k ("RunForward"), found in the registry namespace
// "grf", whose runs are recorded (and can be held) by node name.
// Node texts come from NodeJson.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "calculator/calculator_graph.h"
#include "calculator_node_graph_fixture.h"
#include "proto/calculator_config.h"
#include "util/status.h"

namespace qvpipe_test {

// What the "grf" calculators did, process-wide. Reset it in SetUp.
class RunBook {
 public:
  static RunBook& Get();
  void Reset();

  // A held node's Process waits inside until Release.
  void Hold(const std::string& node_name);
  void Release();
  // The status a node's Process returns (OK when none is set).
  void SetResult(const std::string& node_name, const qvpipe::Status& status);
  // The status a node's Open returns (OK when none is set).
  void SetOpenResult(const std::string& node_name, const qvpipe::Status& status);
  // What a source's SourceProcessOrder returns (0 when none is set).
  void SetOrder(const std::string& node_name, int64_t order);

  // Names of the nodes whose Process began, in order.
  std::vector<std::string> Ran();
  // Waits until `count` runs began; false after 30 s.
  bool WaitRuns(size_t count);
  // "<node> <command>" of every Control call, in order.
  std::vector<std::string> Controls();
  // Timestamps of the packets a node received, in arrival order.
  std::vector<int64_t> Received(const std::string& node_name);
  // Waits until the node received `count` packets; false after 30 s.
  bool WaitReceived(const std::string& node_name, size_t count);
  // The kernel thread id of the node's last run; 0 before it ran.
  int32_t TidOf(const std::string& node_name);

  // Called by the calculators.
  qvpipe::Status Run(const std::string& node_name);
  qvpipe::Status Open(const std::string& node_name);
  void Receive(const std::string& node_name, int64_t timestamp);
  void Control(const std::string& node_name, unsigned int command);
  int64_t Order(const std::string& node_name);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> held_;
  bool released_ = false;
  std::map<std::string, qvpipe::Status> results_;
  std::map<std::string, qvpipe::Status> open_results_;
  std::map<std::string, std::vector<int64_t>> received_;
  std::vector<std::string> controls_;
  std::map<std::string, int64_t> orders_;
  std::vector<std::string> ran_;
  std::map<std::string, int32_t> tids_;
};

// A one-camera graph named `graph_name` resolved in "grf"; `extra` adds
// graph keys.
qvpipe::GraphConfig RunGraph(const std::vector<std::string>& nodes,
                             const std::vector<std::string>& input_streams = {},
                             const std::string& extra = "", const std::string& graph_name = "G");

// Prepares (and so opens) every node with callbacks that only record
// errors; `schedule` receives each scheduled context when set.
qvpipe::Status PrepareNodes(
    qvpipe::CalculatorGraph* graph,
    std::function<void(qvpipe::CalculatorNode*, qvpipe::CalculatorContext*)> schedule = nullptr);

}  // namespace qvpipe_test
