/*
 * Turns a graph description into a checked, expanded and ordered one and works out which stream
 * feeds which node. Initialize runs the steps in a fixed order, since each builds on the results
 * of those before it. An input edge's upstream is an index into output_streams_, found by name
 * through stream_to_producer_. Nodes in config_, entries in calculators_ and the parent index of
 * calculator edges share one numbering, so sorting moves nodes and contracts together and then
 * rebuilds the edges.
 */
#include "graph/validated_graph_config.h"

#include <sched.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "calculator/calculator_registry.h"
#include "deps/topologicalsorter.h"
#include "graph/multicam_expansion.h"
#include "log/qvpipe_log.h"
#include "proto/json_value_reader.h"
#include "tool/graph_proto_util.h"
#include "util/config_refusal.h"
#include "util/status_builder.h"
#include "util/status_util.h"

namespace qvpipe {
namespace validated_graph_config {

using NodeType = NodeTypeInfo::NodeType;

// Gives JSON null for a node without options, so both option traces in NodeTypeInfo::Initialize
// work for such nodes too.
nlohmann::json CalculatorOptionsToJson(const GraphConfig_Node& node) {
  if (!node.has_calculator_options()) return nullptr;
  return node.calculator_options().ToJson();
}

// "no input streams", "input stream: a" or "input streams: <a,b>".
std::string DescribeStreams(const std::vector<std::string>& entries, const std::string& label) {
  if (entries.empty()) return "no " + label + "s";
  if (entries.size() == 1) return label + ": " + entries[0];
  return label + "s: <" + JoinString(entries, ",") + ">";
}

// Replaces the first occurrence of "$0", then of "$1", ... by the arguments.
std::string Substitute(std::string text, const std::vector<std::string>& arguments) {
  // A placeholder that doesn't occur in the text is skipped and its argument dropped. With four
  // arguments the placeholders run from "$0" to "$3".
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string placeholder = "$" + std::to_string(i);
    const size_t at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), arguments[i]);
  }
  return text;
}

// Asks the system for the range instead of assuming it. On Linux, where round-robin priorities run
// from 1 to 99, this gives 1 + 98 / 2 = 50.
int64_t MiddleRoundRobinPriority() {
  const int64_t low = sched_get_priority_min(SCHED_RR);
  const int64_t high = sched_get_priority_max(SCHED_RR);
  return low + (high - low) / 2;
}

// Only calculator nodes take part in the sort.
int SorterIndexForNode(const NodeTypeInfo::NodeRef& node) {
  // Graph inputs are numbered from the node count upwards, which lies outside the range the sorter
  // was created for. TopologicalSortNodes leaves their edges out before it calls this.
  if (node.type == NodeType::CALCULATOR) return node.index;
  QVPIPE_CHECK(false);
  return -1;
}

}  // namespace validated_graph_config

using validated_graph_config::NodeType;

// Prepares one node's contract. `node` must be the entry at `node_index` of the graph's
// configuration, because the display name is derived from the index. The contract is set up from
// the node first, then filled in by the calculator, and only after that are its packet types
// validated.
Status NodeTypeInfo::Initialize(const ValidatedGraphConfig& validated_graph,
                                const GraphConfig_Node& node, int node_index) {
  node_.type = NodeType::CALCULATOR;
  node_.index = node_index;
  QVPIPE_RETURN_IF_ERROR(contract_.Initialize(node));
  contract_.SetNodeName(
      ValidatedGraphConfig::NodeNameForIndex(validated_graph.Config(), node_index));

  // An entry naming none of the inputs takes the position after the last.
  const std::vector<std::string>& input_names = contract_.Inputs().TagMap()->Names();
  // Holds the input positions already described. With inputs a and b, an entry for b claims
  // position 1, and a second entry for b fails to insert and is refused.
  std::set<size_t> claimed;
  for (const InputStreamInfo& info : node.input_stream_info()) {
    size_t position = 0;
    while (position < input_names.size() && input_names[position] != info.input_stream()) {
      ++position;
    }
    QVPIPE_LOG(INFO) << "input_stream:" << info.input_stream() << ",id:" << position;
    if (!claimed.insert(position).second) {
      return Status(StatusCode::kInvalidArgument, "Input stream with tag_index \"" +
                                                      info.input_stream() +
                                                      "\" has more than one InputStreamInfo.");
    }
  }

  QVPIPE_LOG(TRACE) << "node[" << node.name() << "] options"
                    << JsonDump(validated_graph_config::CalculatorOptionsToJson(node));
  QVPIPE_LOG(TRACE) << "contract options"
                    << JsonDump(
                           validated_graph_config::CalculatorOptionsToJson(contract_.GetNode()));

  QVPIPE_RETURN_IF_ERROR(FillCalculatorContract(validated_graph.Config().registry_namespace(),
                                                node.calculator(), &contract_));

  // Input and output problems are both collected before returning, so one run reports the two
  // together. The prefix added to each says which side it belongs to.
  std::vector<Status> statuses;
  Status status = ValidatePacketTypeSet(contract_.Inputs());
  if (!status.ok()) {
    statuses.push_back(StatusBuilder(status, __FILE__, __LINE__).SetPrepend()
                       << "For input streams ");
  }
  status = ValidatePacketTypeSet(contract_.Outputs());
  if (!status.ok()) {
    statuses.push_back(StatusBuilder(status, __FILE__, __LINE__).SetPrepend()
                       << "For output streams ");
  }
  if (!statuses.empty()) {
    // The message names the calculator's method that supplied the contract, which depends on the
    // style the calculator uses.
    return tool::CombineStatus(
        node.calculator() + (UsesFillExpectations() ? "::FillExpectations" : "::GetContract") +
            " failed to validate: ",
        statuses);
  }
  return OkStatus();
}

// This priority is only a default; CopyGraphThreadSettings replaces it when the graph gives a
// nonzero one.
ValidatedGraphConfig::ValidatedGraphConfig()
    : thread_priority_(validated_graph_config::MiddleRoundRobinPriority()) {}

// The result indexes output_streams_, which holds graph inputs as well as node outputs. An unknown
// name gives -1.
int ValidatedGraphConfig::OutputStreamIndex(const std::string& name) const {
  auto it = stream_to_producer_.find(name);
  return it == stream_to_producer_.end() ? -1 : it->second;
}

// Succeeds at most once per object: initialized_ is set after the last step, and a later call is
// then refused.
Status ValidatedGraphConfig::Initialize(const GraphConfig& input, const CustomizeParam& param) {
  QVPIPE_RET_CHECK(!initialized_) << "ValidatedGraphConfig can be initialized only once.";
  QVPIPE_LOG(TRACE) << " Input GraphConfig: \n" << GraphConfigDebugString(input);
  // The checks and the expansion work on a copy that shares the input's
  // option records.
  GraphConfig working(input);
  QVPIPE_RETURN_IF_ERROR(CheckGraphConfig(working));
  // Taken before expansion, so the sets reflect the nodes as configured and not their copies.
  CollectNodeCpuSets(working);
  GraphConfig expanded;
  QVPIPE_RETURN_IF_ERROR(ExpandCalculatorNode(working, param, expanded));
  // Needs both graphs: the expanded one shows which streams are really written, and the source
  // still knows which node wrote the plain name and how often it runs.
  QVPIPE_RETURN_IF_ERROR(CheckCopiedGraphOutputs(working, expanded));
  CopyGraphThreadSettings(expanded);
  config_ = expanded;
  QVPIPE_RETURN_IF_ERROR(AddPredefinedExecutorConfigs());
  // Must come before BuildNodeInfos, which initializes the contracts from the nodes, so that these
  // already carry the inherited handler.
  ApplyGraphInputStreamHandler(&config_);
  QVPIPE_RETURN_IF_ERROR(BuildNodeInfos());
  QVPIPE_RETURN_IF_ERROR(FillSortedNodeInfos());

  bool need_sorting = false;
  // The first pass accepts an input whose producer hasn't been seen yet and only notes that
  // sorting is needed. If the nodes are already in order, its edges are final.
  QVPIPE_RETURN_IF_ERROR(BuildStreamInfos(&need_sorting));
  if (need_sorting) {
    QVPIPE_RETURN_IF_ERROR(TopologicalSortNodes());
    // The second pass appends to the same containers, so all four must be emptied first; a
    // leftover map entry would make its stream look defined twice. The old edges also carry node
    // indexes from before the sort.
    stream_to_producer_.clear();
    input_streams_.clear();
    output_streams_.clear();
    owned_input_types_.clear();
    QVPIPE_RETURN_IF_ERROR(BuildStreamInfos(nullptr));
  }
  // Back edges get their producer only now, when the output indexes are final. Type resolution
  // skips inputs without an upstream and CheckStreamTypes fails on them, so this has to come
  // first.
  QVPIPE_RETURN_IF_ERROR(ResolveBackEdgeUpstreams());
  QVPIPE_RETURN_IF_ERROR(ResolveAnyTypes(&input_streams_, &output_streams_));
  QVPIPE_RETURN_IF_ERROR(CheckStreamTypes());
  QVPIPE_RETURN_IF_ERROR(CollectAncestorSources());
  QVPIPE_RETURN_IF_ERROR(CheckExecutorNames());
  QVPIPE_LOG(TRACE) << "output GraphConfig:\n" << GraphConfigDebugString(config_);
  initialized_ = true;
  return OkStatus();
}

// Gives a clear refusal when a graph output has vanished because its writer was split into copies.
// For example, if "boxes" is written by a node that runs as 4 copies and nothing joins them, no
// expanded node writes "boxes" any more.
Status ValidatedGraphConfig::CheckCopiedGraphOutputs(const GraphConfig& source,
                                                     const GraphConfig& expanded) {
  auto produces = [](const GraphConfig_Node& node, const std::string& stream) {
    const std::vector<std::string>& outputs = node.output_stream();
    return std::find(outputs.begin(), outputs.end(), stream) != outputs.end();
  };
  for (const std::string& stream : expanded.output_stream()) {
    bool produced = false;
    for (const GraphConfig_Node& node : expanded.node())
      produced = produced || produces(node, stream);
    if (produced) continue;
    for (const GraphConfig_Node& node : source.node()) {
      if (!produces(node, stream) || !node.has_operator_options()) continue;
      const int32_t copies = node.operator_options().instance_cnt();
      // A writer with fewer than two copies can't be the cause this message describes, so the
      // search goes on. An output for which no such writer is found passes this check.
      if (copies < 2) continue;
      const std::string reason =
          "graph output stream \"" + stream + "\" is written by \"" + node.name() +
          "\", which runs as " + std::to_string(copies) +
          " copies (one per camera or camera group), each with an output of its own; no node "
          "joins them into \"" +
          stream + "\": let an operator that serves every camera (support_multicam) write it";
      return RefusedConfiguration(__FILE__, __LINE__, reason);
    }
  }
  return OkStatus();
}

// Nodes without operator options contribute nothing. Order and repeats in the id list don't
// matter: 1, 0, 1 and 0, 1 give the same set.
void ValidatedGraphConfig::CollectNodeCpuSets(const GraphConfig& input) {
  for (const GraphConfig_Node& node : input.node()) {
    if (!node.has_operator_options()) continue;
    const std::vector<int32_t>& cpu_ids = node.operator_options().cpu_id();
    std::set<int> cpu_set(cpu_ids.begin(), cpu_ids.end());
    // Marks a node that has options but names no CPU, so that it is still represented by a
    // non-empty set.
    if (cpu_set.empty()) cpu_set.insert(-1);
    node_cpu_sets_.insert(std::move(cpu_set));
  }
}

// An empty string or a zero counts as not given and leaves the member at its present value. A
// graph therefore can't ask for zero threads explicitly through these fields.
void ValidatedGraphConfig::CopyGraphThreadSettings(const GraphConfig& expanded) {
  if (!expanded.thread_policy().empty()) thread_policy_ = expanded.thread_policy();
  if (!expanded.threadpool_policy().empty()) threadpool_policy_ = expanded.threadpool_policy();
  if (expanded.thread_priority() != 0) thread_priority_ = expanded.thread_priority();
  if (expanded.num_threads() != 0) num_threads_ = expanded.num_threads();
  if (expanded.num_threads_per_cpu() != 0) num_threads_per_cpu_ = expanded.num_threads_per_cpu();
}

// Makes sure the graph has a default executor, which is the entry with an empty name. A thread
// count may come from that entry or from the graph-level field, but not from both, as neither
// would clearly win.
Status ValidatedGraphConfig::AddPredefinedExecutorConfigs() {
  bool has_default_executor_config = false;
  for (const ExecutorConfig& executor : config_.executor()) {
    if (executor.name().empty()) {
      has_default_executor_config = true;
      break;
    }
  }
  if (has_default_executor_config && config_.num_threads() != 0) {
    return Status(StatusCode::kInvalidArgument,
                  "ExecutorConfig for the default executor and the graph-level num_threads "
                  "field should not both be specified.");
  }
  QVPIPE_LOG(INFO) << "has_default_executor_config: "
                   << (has_default_executor_config ? "true" : "false");
  QVPIPE_LOG(INFO) << "num_threads " << config_.num_threads();
  if (!has_default_executor_config) {
    // The new entry keeps its empty name and so is the default. If num_threads is 8, its thread
    // pool option is set to 8; if it is 0, no thread count is written.
    ExecutorConfig* executor = config_.add_executor();
    if (config_.num_threads() != 0) {
      executor->mutable_options()
          ->GetExtensionThreadPool(QvPipeOptions::kThreadPoolExtension)
          ->set_num_threads(config_.num_threads());
      QVPIPE_LOG(TRACE) << "set_num_threads:" << config_.num_threads()
                        << " to default ExecutorConfig";
    }
  }
  return OkStatus();
}

// Gives the graph-level handler to nodes that have none. A node with its own handler keeps it
// whole: nothing is merged field by field.
void ValidatedGraphConfig::ApplyGraphInputStreamHandler(GraphConfig* config) {
  if (!config->has_input_stream_handler()) return;
  const InputStreamHandlerConfig& graph_handler = config->input_stream_handler();
  // Options are passed on only if they hold a thread pool or sync set extension. Otherwise nodes
  // get just the policy and the handler name.
  const bool copy_options =
      graph_handler.has_options() &&
      (graph_handler.options().HasExtension(QvPipeOptions::kThreadPoolExtension) ||
       graph_handler.options().HasExtension(QvPipeOptions::kSyncSetExtension));
  for (GraphConfig_Node& node : *config->mutable_node()) {
    if (node.has_input_stream_handler()) continue;
    InputStreamHandlerConfig* handler = node.mutable_input_stream_handler();
    handler->set_input_stream_sync_policy(graph_handler.input_stream_sync_policy());
    handler->set_input_stream_handler(graph_handler.input_stream_handler());
    if (copy_options) handler->mutable_options()->CopyFrom(graph_handler.options());
  }
}

// Creates one entry per node at the same index as in config_, which later steps rely on. Reserving
// first keeps entries in place while the list grows. Errors are collected, so one run reports
// every node that fails.
Status ValidatedGraphConfig::BuildNodeInfos() {
  calculators_.reserve(config_.node_size());
  std::vector<Status> statuses;
  for (int index = 0; index < config_.node_size(); ++index) {
    calculators_.emplace_back();
    const Status status = calculators_.back().Initialize(*this, config_.node(index), index);
    if (!status.ok()) statuses.push_back(status);
  }
  if (!statuses.empty()) {
    return tool::CombineStatus("ValidatedGraphConfig Initialization failed.", statuses);
  }
  return OkStatus();
}

// Starts with the configuration order, which stands if no sorting is needed. The pointers lead
// into calculators_, so that list must not be resized afterwards; TopologicalSortNodes rebuilds
// both.
Status ValidatedGraphConfig::FillSortedNodeInfos() {
  sorted_node_infos_.reserve(calculators_.size());
  for (int index = 0; index < static_cast<int>(calculators_.size()); ++index) {
    NodeTypeInfo* node_type_info = &calculators_[index];
    QVPIPE_RET_CHECK(node_type_info->Node().type == NodeTypeInfo::NodeType::CALCULATOR);
    QVPIPE_RET_CHECK_EQ(node_type_info->Node().index, index);
    sorted_node_infos_.push_back(node_type_info);
  }
  return OkStatus();
}

// Reorders nodes so that each producer comes before its consumers, back edges excepted. config_,
// calculators_ and sorted_node_infos_ are rebuilt in step, but the stream edges still hold old
// indexes until Initialize builds them again.
Status ValidatedGraphConfig::TopologicalSortNodes() {
  QVPIPE_LOG(TRACE) << "BEFORE TOPOLOGICAL SORT:\n" << GraphConfigDebugString(config_);
  TopologicalSorter sorter(static_cast<int>(calculators_.size()));
  for (const EdgeInfo& input : input_streams_) {
    auto producer = stream_to_producer_.find(input.name);
    // A stream without a producer adds no edge here. The second BuildStreamInfos pass reports it
    // as an error.
    if (producer == stream_to_producer_.end()) continue;
    const EdgeInfo& output = output_streams_[producer->second];
    // A graph input has no node to put in order, and a back edge is a declared loop that would
    // otherwise be found as a cycle.
    if (output.parent_node.type == NodeType::GRAPH_INPUT_STREAM || input.back_edge) continue;
    QVPIPE_LOG(TRACE) << "Adding an edge for stream \"" << input.name << "\" from "
                      << output.parent_node.index << " to " << input.parent_node.index;
    sorter.AddEdge(validated_graph_config::SorterIndexForNode(output.parent_node),
                   validated_graph_config::SorterIndexForNode(input.parent_node));
  }

  sorted_node_infos_.clear();
  std::vector<GraphConfig_Node> sorted_nodes;
  std::vector<NodeTypeInfo> sorted_infos;
  // This reservation is required: the loop stores pointers to elements of sorted_infos, and a
  // reallocation would leave them dangling.
  sorted_nodes.reserve(calculators_.size());
  sorted_infos.reserve(calculators_.size());
  int index = 0;
  bool cyclic = false;
  std::vector<int> cycle;
  while (sorter.TakeNext(&index, &cyclic, &cycle)) {
    QVPIPE_LOG(TRACE) << "Taking calculator with index " << index << " in the original order";
    sorted_infos.push_back(std::move(calculators_[index]));
    // The node takes its new position as index. If the sorter yields old indexes 2, 0, 1, old node
    // 2 becomes 0, old node 0 becomes 1 and old node 1 becomes 2.
    sorted_infos.back().node_.index = static_cast<int>(sorted_infos.size()) - 1;
    sorted_nodes.push_back(config_.node(index));
    sorted_node_infos_.push_back(&sorted_infos.back());
  }
  *config_.mutable_node() = std::move(sorted_nodes);
  // Moving the vector hands over its storage, so the pointers just put into sorted_node_infos_
  // stay valid. Copying it would break them.
  calculators_ = std::move(sorted_infos);
  // Each contract refers to its node at the node's new place.
  for (size_t i = 0; i < calculators_.size(); ++i) {
    calculators_[i].contract_.SetNode(&config_.node(i));
  }
  // The listed indexes are positions in the order before sorting, because the edges were added
  // with those. The BEFORE trace shows the matching nodes.
  if (cyclic) {
    return Status(StatusCode::kUnknown,
                  "Generator side packet cycle or calculator stream cycle detected in graph.  "
                  "Cycle indexes: " +
                      JoinInts(cycle, ", "));
  }
  QVPIPE_LOG(TRACE) << "AFTER TOPOLOGICAL SORT:\n" << GraphConfigDebugString(config_);
  return OkStatus();
}

// Collects the declared names first, so a node may use any of them whatever their order. It runs
// after AddPredefinedExecutorConfigs, so an added default entry is checked as well.
Status ValidatedGraphConfig::CheckExecutorNames() const {
  std::set<std::string> declared;
  for (const ExecutorConfig& executor : config_.executor()) {
    const std::string& name = executor.name();
    if (IsReservedExecutorName(name)) {
      return Status(StatusCode::kInvalidArgument, "\"" + name + "\" is a reserved executor name.");
    }
    // The empty name is treated like the others, which limits the graph to one default executor.
    // Only the message differs.
    if (!declared.insert(name).second) {
      return Status(StatusCode::kInvalidArgument,
                    name.empty()
                        ? std::string("ExecutorConfig for the default executor is duplicate.")
                        : "ExecutorConfig for \"" + name + "\" is duplicate.");
    }
  }
  for (const GraphConfig_Node& node : config_.node()) {
    const std::string& name = node.executor();
    // A node that names no executor needs no declaration.
    if (name.empty()) continue;
    if (IsReservedExecutorName(name)) {
      return Status(StatusCode::kInvalidArgument, "\"" + name + "\" is a reserved executor name.");
    }
    if (declared.count(name) == 0) {
      return Status(StatusCode::kInvalidArgument,
                    "The executor \"" + name + "\" is not declared in an ExecutorConfig.");
    }
  }
  return OkStatus();
}

// Gives nodes a distinguishing name for messages: the node's name, or its calculator if it has
// none. When several share it, a rank counted from 1 in node order is added. Nodes det, det and
// trk give det_1, det_2 and trk.
std::string ValidatedGraphConfig::NodeNameForIndex(const GraphConfig& config, int node_index) {
  auto base_name = [](const GraphConfig_Node& node) {
    return node.name().empty() ? node.calculator() : node.name();
  };
  const std::string name = base_name(config.node(node_index));
  int sharing = 0;
  int rank = 0;
  for (int index = 0; index < config.node_size(); ++index) {
    if (base_name(config.node(index)) != name) continue;
    ++sharing;
    if (index == node_index) rank = sharing;
  }
  // The node itself is always counted, so a count of 1 means nobody else uses the name and no rank
  // is needed.
  if (sharing == 1) return name;
  return name + "_" + std::to_string(rank);
}

// Any name starting with two underscores is reserved. The comparison also works for shorter names:
// an empty one, which marks the default executor, isn't reserved.
bool ValidatedGraphConfig::IsReservedExecutorName(const std::string& name) {
  return name == "default" || name == "gpu" || name.compare(0, 2, "__") == 0;
}

// ---- Streams ----

Status ValidatedGraphConfig::BuildStreamInfos(bool* need_sorting_ptr) {
  // Registers graph inputs first and then goes through the nodes in order, so an input finds its
  // producer only if that was registered earlier. Passing a null pointer means the order is final,
  // and a missing producer becomes an error.
  StatusOr<std::shared_ptr<tool::TagMap>> graph_inputs = MakeTagMap(config_.input_stream());
  if (!graph_inputs.ok()) return graph_inputs.status();
  const int node_count = static_cast<int>(calculators_.size());
  const std::vector<std::string>& input_names = graph_inputs.value()->Names();
  for (int id = 0; id < static_cast<int>(input_names.size()); ++id) {
    // Edges keep a raw pointer to this type, so it is allocated on its own and doesn't move when
    // the list grows. It begins as "any" because the graph doesn't say what will be fed in;
    // ResolveAnyTypes can link it to a consumer's type.
    owned_input_types_.push_back(std::make_unique<PacketType>());
    owned_input_types_.back()->SetAny();
    NodeTypeInfo::NodeRef node;
    node.type = NodeType::GRAPH_INPUT_STREAM;
    // Graph inputs are numbered after the nodes so the two can't clash. With 5 nodes and 2 graph
    // inputs they get 5 and 6.
    node.index = node_count + id;
    QVPIPE_RETURN_IF_ERROR(
        RegisterOutputStream(node, input_names[id], owned_input_types_.back().get()));
  }
  for (NodeTypeInfo& node_type_info : calculators_) {
    QVPIPE_RET_CHECK(node_type_info.Node().type == NodeTypeInfo::NodeType::CALCULATOR);
    // Inputs come before outputs, so a node that reads its own output doesn't find it here and
    // must mark that input as a back edge.
    QVPIPE_RETURN_IF_ERROR(AddInputStreamsForNode(&node_type_info, need_sorting_ptr));
    QVPIPE_RETURN_IF_ERROR(AddOutputStreamsForNode(&node_type_info));
  }
  // Built only to have the list of graph outputs checked; the map itself isn't kept.
  StatusOr<std::shared_ptr<tool::TagMap>> graph_outputs = MakeTagMap(config_.output_stream());
  if (!graph_outputs.ok()) return graph_outputs.status();
  return OkStatus();
}

// Appends an edge and maps its name to the position it got. Names are unique across graph inputs
// and node outputs together, so a node may not write a stream that the graph also takes in.
Status ValidatedGraphConfig::RegisterOutputStream(const NodeTypeInfo::NodeRef& node,
                                                  const std::string& name,
                                                  PacketType* packet_type) {
  EdgeInfo edge;
  edge.parent_node = node;
  edge.name = name;
  edge.packet_type = packet_type;
  output_streams_.push_back(std::move(edge));
  const int index = static_cast<int>(output_streams_.size()) - 1;
  if (!stream_to_producer_.emplace(name, index).second) {
    return Status(StatusCode::kUnknown, "Output Stream \"" + name + "\" defined twice.");
  }
  return OkStatus();
}

// Remembers where the node's outputs start. They are appended without a gap in id order, so the
// start and the id are enough to find one.
Status ValidatedGraphConfig::AddOutputStreamsForNode(NodeTypeInfo* node_type_info) {
  node_type_info->first_output_stream_ = static_cast<int>(output_streams_.size());
  PacketTypeSet& outputs = node_type_info->contract_.Outputs();
  const std::vector<std::string>& names = outputs.TagMap()->Names();
  for (int id = outputs.BeginId(); id < outputs.EndId(); ++id) {
    QVPIPE_RETURN_IF_ERROR(
        RegisterOutputStream(node_type_info->Node(), names[id], &outputs.Get(id)));
  }
  return OkStatus();
}

// Appends one edge per input and looks for its producer among the streams registered so far. An
// edge with no producer yet is accepted if it is a back edge or if sorting is still possible.
Status ValidatedGraphConfig::AddInputStreamsForNode(NodeTypeInfo* node_type_info,
                                                    bool* need_sorting_ptr) {
  node_type_info->first_input_stream_ = static_cast<int>(input_streams_.size());
  PacketTypeSet& inputs = node_type_info->contract_.Inputs();
  const std::vector<std::string>& names = inputs.TagMap()->Names();
  const int node_index = node_type_info->Node().index;
  const GraphConfig_Node& node = config_.node(node_index);

  std::vector<bool> back_edges(names.size(), false);
  for (const InputStreamInfo& info : node.input_stream_info()) {
    if (!info.back_edge()) continue;
    size_t id = 0;
    while (id < names.size() && names[id] != info.input_stream()) ++id;
    QVPIPE_LOG(INFO) << "input_stream:" << info.input_stream() << ",id:" << id;
    // An entry that names none of the node's inputs has no effect at this point.
    if (id < names.size()) back_edges[id] = true;
  }

  for (int id = inputs.BeginId(); id < inputs.EndId(); ++id) {
    EdgeInfo edge;
    edge.back_edge = back_edges[id];
    const std::string& name = names[id];
    auto producer = stream_to_producer_.find(name);
    if (producer != stream_to_producer_.end()) {
      // Only normal edges are linked here. A back edge stays without an upstream even when its
      // producer is known, because ResolveBackEdgeUpstreams expects to find -1 there.
      if (!edge.back_edge) {
        edge.upstream = producer->second;
        QVPIPE_LOG(TRACE) << "input_stream: " << name << " find upstream: " << name;
      } else if (need_sorting_ptr == nullptr) {
        // Reported only in the pass after sorting. Before that, finding the producer early may be
        // just an accident of the order in which nodes were written.
        QVPIPE_LOG(WARN) << "Input Stream \"" << name << "\" for node with sorted index "
                         << node_index
                         << " is marked as a back edge, but its output stream is already "
                            "available.  This means it was not necessary to mark it as a "
                            "back edge.";
      }
    } else if (edge.back_edge) {
      QVPIPE_LOG(TRACE) << "Encountered expected behavior: the back edge \"" << name
                        << "\" for node with (possibly sorted) index " << node_index
                        << " has an output stream which we have not yet seen.";
    } else if (need_sorting_ptr != nullptr) {
      *need_sorting_ptr = true;
      QVPIPE_LOG(TRACE) << "input_stream: " << name << " can't find upstream,need_sorting_ptr\n ";
    } else {
      // After sorting, every existing producer has been registered before its consumers, so a
      // normal input that still finds none has no writer in the graph.
      return Status(StatusCode::kUnknown, "Input Stream \"" + name +
                                              "\" for node with sorted index " +
                                              std::to_string(node_index) +
                                              " does not have a corresponding output stream.");
    }
    edge.parent_node = node_type_info->Node();
    edge.name = name;
    edge.packet_type = &inputs.Get(id);
    input_streams_.push_back(std::move(edge));
  }
  return OkStatus();
}

// Runs when all outputs are registered, since the producer of a back edge may come later than its
// consumer. A back edge that nobody writes passes both stream passes and is caught here.
Status ValidatedGraphConfig::ResolveBackEdgeUpstreams() {
  for (EdgeInfo& input_stream : input_streams_) {
    if (!input_stream.back_edge) continue;
    QVPIPE_RET_CHECK_EQ(-1, input_stream.upstream)
        << "Shouldn't have been able to know the upstream index for back edge" << input_stream.name
        << ".";
    auto iter = stream_to_producer_.find(input_stream.name);
    QVPIPE_RET_CHECK(iter != stream_to_producer_.end())
        << "Unable to find upstream edge for back edge \"" << input_stream.name
        << "\" (shouldn't have passed validation).";
    input_stream.upstream = iter->second;
  }
  return OkStatus();
}

// Links open packet types along each edge, in whichever direction has something to give. Two
// concrete types are left alone, even if they differ; comparing them is the task of
// CheckStreamTypes.
Status ValidatedGraphConfig::ResolveAnyTypes(std::vector<EdgeInfo>* input_streams,
                                             std::vector<EdgeInfo>* output_streams) {
  for (EdgeInfo& input : *input_streams) {
    if (input.upstream == -1) {
      QVPIPE_LOG(TRACE) << "inputStream " << input.name << " upstream is -1\n";
      continue;
    }
    EdgeInfo& output = (*output_streams)[input.upstream];
    // The roots belong to the contracts and graph input types this object
    // owns, so relinking them is allowed.
    PacketType* input_root = const_cast<PacketType*>(input.packet_type->GetSameAs());
    PacketType* output_root = const_cast<PacketType*>(output.packet_type->GetSameAs());
    // An open input follows its producer, also when that is open too. Otherwise an open output
    // takes the consumer's type: a graph input read by a node that expects integers becomes
    // integer, and later readers are compared with that.
    if (input_root->IsAny()) {
      input_root->SetSameAs(output.packet_type);
      QVPIPE_LOG(TRACE) << "inputStream " << input.name << " PacketType is any!\n";
    } else if (output_root->IsAny()) {
      output_root->SetSameAs(input.packet_type);
      QVPIPE_LOG(TRACE) << "outputStream " << input.name << " PacketType is any!\n";
    }
  }
  return OkStatus();
}

// Requires an upstream for every input, which holds once back edges are resolved. The first
// mismatch ends the check.
Status ValidatedGraphConfig::CheckStreamTypes() const {
  for (const EdgeInfo& stream : input_streams_) {
    QVPIPE_RET_CHECK_NE(stream.upstream, -1);
    const EdgeInfo& output = output_streams_[stream.upstream];
    if (stream.packet_type->IsConsistentWith(*output.packet_type)) continue;
    // Input edges are created only for calculator nodes, so the parent index is always a valid
    // position in config_.
    const GraphConfig_Node& node = config_.node(stream.parent_node.index);
    // A nameless node is described by its calculator and streams, as in "[Calc, input stream: a,
    // and output streams: <b,c>]", so that the user can find it.
    const std::string node_text =
        !node.name().empty()
            ? node.name()
            : "[" + node.calculator() + ", " +
                  validated_graph_config::DescribeStreams(node.input_stream(), "input stream") +
                  ", and " +
                  validated_graph_config::DescribeStreams(node.output_stream(), "output stream") +
                  "]";
    return Status(StatusCode::kUnknown,
                  validated_graph_config::Substitute(
                      "Input stream \"$0\" of calculator \"$1\" expects packets of type \"$2\" "
                      "but the connected output stream will contain packets of type \"$3\"",
                      {stream.name, node_text, stream.packet_type->DebugTypeName(),
                       output.packet_type->DebugTypeName()}));
  }
  return OkStatus();
}

// Finds, for each node, the sources its data comes from: nodes without inputs and graph inputs.
// One pass in node order is enough for normal edges, because the producer comes earlier and its
// set is already complete.
Status ValidatedGraphConfig::CollectAncestorSources() {
  const size_t node_count = calculators_.size();
  for (size_t i = 0; i < node_count; ++i) {
    NodeTypeInfo& node_type_info = calculators_[i];
    const int input_count = node_type_info.contract_.Inputs().NumEntries();
    if (input_count == 0) {
      // A node without inputs is its own source, so its consumers can take over its set like that
      // of any other node.
      node_type_info.source_ancestors_.insert(static_cast<int>(i));
      continue;
    }
    for (int k = 0; k < input_count; ++k) {
      // Relies on AddInputStreamsForNode having stored the node's inputs side by side: with a
      // first index of 4, input 2 is edge 6.
      const int stream_index = node_type_info.first_input_stream_ + k;
      if (stream_index < 0 || static_cast<size_t>(stream_index) >= input_streams_.size()) {
        return RetCheckFailure(__FILE__, __LINE__,
                               "stream_index >= 0 && stream_index < input_streams_.size()")
               << "Unable to find input streams for non-source node with index " << i
               << " tried to use " << stream_index;
      }
      const EdgeInfo& input_edge_info = input_streams_[stream_index];
      QVPIPE_RET_CHECK_LE(0, input_edge_info.upstream)
          << "input stream \"" << input_edge_info.name
          << "\" is not connected to an output stream.";
      const EdgeInfo& output_edge_info = output_streams_[input_edge_info.upstream];
      QVPIPE_RET_CHECK_LE(0, output_edge_info.parent_node.index)
          << "output stream \"" << output_edge_info.name
          << "\" does not have a valid node which owns it.";
      if (static_cast<size_t>(output_edge_info.parent_node.index) >
          node_count + static_cast<size_t>(config_.input_stream_size())) {
        return RetCheckFailure(__FILE__, __LINE__,
                               "(output_edge_info.parent_node.index)<=(calculators_.size() + "
                               "config_.input_stream_size())")
               << "output stream \"" << output_edge_info.name
               << "\" does not have a valid node which owns it.";
      }
      if (output_edge_info.parent_node.type == NodeType::GRAPH_INPUT_STREAM) {
        // Graph input indexes start at the node count, so they can share this set with node
        // indexes and still be told apart.
        node_type_info.source_ancestors_.insert(output_edge_info.parent_node.index);
      } else {
        // Copied on purpose: through a back edge the producer can be this very node, and a set
        // must not be inserted into itself by its own iterators.
        const std::unordered_set<int> upstream_sources =
            calculators_[output_edge_info.parent_node.index].source_ancestors_;
        node_type_info.source_ancestors_.insert(upstream_sources.begin(), upstream_sources.end());
      }
    }
  }
  return OkStatus();
}

}  // namespace qvpipe
