/*
 * Switches profiling and IO logging on or off across a graph's nodes and answers name queries
 * about its nodes and streams. The methods that walk nodes_ return success, null or an empty list
 * while it is unset, so they can be called before the graph has nodes. Both switches treat an
 * empty operator name as a request for all nodes and otherwise match by substring, whereas
 * FindCalculatorNode compares whole names. An error from one node ends the walk at once, and nodes
 * already reached keep their new setting.
 */
#include "calculator/calculator_graph.h"
#include "log/qvpipe_log.h"
#include "util/rate.h"
#include "util/status_builder.h"

namespace qvpipe {

namespace calculator_graph_switches {

// An empty part is found at position 0 and so matches any name; the callers here handle the empty
// name before they ask. For example, "det" matches both "det_0" and "predet".
bool NameContains(const std::string& name, const std::string& part) {
  return name.find(part) != std::string::npos;
}

}  // namespace calculator_graph_switches

// The nodes are switched before the graph's own flag, so when a node returns an error the graph's
// flag and start time stay as they were.
Status CalculatorGraph::EnableProfiler(int enable, const std::string& op_name, int epoch,
                                       bool print_each_epoch, const std::string& log_file,
                                       int log_file_size) {
  if (!nodes_) return OkStatus();
  if (op_name.empty()) {
    for (CalculatorNode& node : *nodes_) {
      QVPIPE_RETURN_IF_ERROR(
          node.EnableProfiler(enable != 0, epoch, print_each_epoch, log_file, log_file_size));
    }
    QVPIPE_LOG(INFO) << "Profiler Set All Op:"
                     << "En:" << enable << "epoch:" << epoch
                     << "print_each epoch:" << print_each_epoch;
  } else {
    for (CalculatorNode& node : *nodes_) {
      if (!calculator_graph_switches::NameContains(node.Name(), op_name)) continue;
      QVPIPE_RETURN_IF_ERROR(
          node.EnableProfiler(enable != 0, epoch, print_each_epoch, log_file, log_file_size));
      QVPIPE_LOG(INFO) << "Profiler Set Op:" << op_name << "En:" << enable << "epoch:" << epoch
                       << "print_each epoch:" << print_each_epoch;
      // Just the first node in graph order whose name contains op_name is switched. With nodes
      // "det_a" and "det_b", the name "det" reaches "det_a" alone; SetIOLog, by contrast, goes on
      // to later matches.
      break;
    }
  }
  // The start time first: the recording thread reads it once it sees the flag.
  if (enable != 0) {
    profiler_start_time_ = TimePoint::SteadyNow().ToNanoseconds();
  }
  // This is also reached when op_name matched no node, so the graph's flag follows the request
  // even though no node changed.
  profiler_enabled_ = enable;
  return OkStatus();
}

Status CalculatorGraph::SetIOLog(const OpIOLogParam& param) {
  // The node command takes a mutable parameter.
  if (!nodes_) return OkStatus();
  // The nodes are handed a pointer to this one copy in turn, so the caller's parameter stays
  // untouched, but a change made by one node would be seen by the next.
  OpIOLogParam settings = param;
  if (settings.op_name.empty()) {
    for (CalculatorNode& node : *nodes_) {
      QVPIPE_RETURN_IF_ERROR(node.ControlNode(2, &settings));
    }
    QVPIPE_LOG(INFO) << "IO Log Set All Op:"
                     << "En:" << settings.en << "log_file:" << settings.log_file
                     << "log_file_size:" << settings.log_file_size;
    return OkStatus();
  }
  for (CalculatorNode& node : *nodes_) {
    if (!calculator_graph_switches::NameContains(node.Name(), settings.op_name)) continue;
    const Status status = node.ControlNode(2, &settings);
    // Logged before the status is examined, so a refused attempt leaves a line in the log too.
    QVPIPE_LOG(INFO) << "IO Log Set Op:" << settings.op_name << "En:" << settings.en
                     << "log_file:" << settings.log_file
                     << "log_file_size:" << settings.log_file_size;
    if (!status.ok()) return status;
  }
  return OkStatus();
}

Status CalculatorGraph::PrintCallAlgApiCnt(std::string& log_file, int option) {
  if (!nodes_) return OkStatus();
  for (CalculatorNode& node : *nodes_) {
    QVPIPE_RETURN_IF_ERROR(node.PrintCallAlgApiCnt(log_file, option));
  }
  return OkStatus();
}

// The pointer refers to an element inside nodes_, which keeps ownership; it must not be used after
// that container is rebuilt or released. If two nodes share a name, the earlier one is returned.
CalculatorNode* CalculatorGraph::FindCalculatorNode(const std::string& name) {
  if (!nodes_) return nullptr;
  for (CalculatorNode& node : *nodes_) {
    if (node.Name() == name) return &node;
  }
  return nullptr;
}

bool CalculatorGraph::HasInputStream(const std::string& name) const {
  return graph_input_streams_.count(name) != 0;
}

std::vector<std::string> CalculatorGraph::GraphInputStreamNames() const {
  std::vector<std::string> names;
  for (const auto& named_stream : graph_input_streams_) names.push_back(named_stream.first);
  return names;
}

std::vector<std::string> CalculatorGraph::NodeNames() const {
  std::vector<std::string> names;
  if (!nodes_) return names;
  for (const CalculatorNode& node : *nodes_) names.push_back(node.Name());
  return names;
}

std::vector<std::string> CalculatorGraph::GraphOutputStreamNames() const {
  if (!validated_graph_) return {};
  return Config().output_stream();
}

}  // namespace qvpipe
