// Stream lookups, expansion decisions and the text utilities of the
// per-camera expansion.
#include <algorithm>
#include <set>

#include "graph/multicam_expansion.h"
#include "proto/json_value_reader.h"

namespace qvpipe {

// The piece goes between the text and the number: ("img", "_expand_out_", 2) gives
// "img_expand_out_2".
std::string MakeIndexedName(const std::string& text, const char* piece, int n) {
  return text + piece + std::to_string(n);
}

std::string JoinInts(const std::vector<int>& values, const std::string& separator) {
  std::string joined;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) joined += separator;
    joined += std::to_string(values[i]);
  }
  return joined;
}

const std::map<std::string, std::string>& OptionKeyAliases() {
  // Allocated once and never deleted, so the returned reference stays valid even while other
  // static objects are being destroyed at exit.
  static const std::map<std::string, std::string>* aliases = new std::map<std::string, std::string>{
      {"tarn.SyncSetOptions.ext", "qvpipe.SyncSetInputStreamHandlerDefaultOptions.ext"}};
  return *aliases;
}

// Rewrites old option keys in the text in place, at each occurrence. The result is 0 whether or
// not anything was replaced.
int ReplaceStringUtil(std::string& text) {
  for (const auto& [key, value] : OptionKeyAliases()) {
    size_t position = text.find(key);
    while (position != std::string::npos) {
      QVPIPE_LOG(INFO) << "replace:" << key << "to:" << value;
      text.replace(position, key.size(), value);
      // The search resumes after the inserted value, so a value that contained its own key could
      // not make the loop run forever.
      position = text.find(key, position + value.size());
    }
  }
  return 0;
}

std::string GraphConfigDebugString(const GraphConfig& graph) { return JsonDump(graph.ToJson()); }

std::string NodeConfigDebugString(const GraphConfig_Node& node) { return JsonDump(node.ToJson()); }

// Matches output 0 only, which suffices for operators once their outputs are merged. Null means
// that no node has the stream as its first output, as with a stream fed into the graph from
// outside. The pointer refers to a node inside graph, not to a copy.
GraphConfig_Node* FindNodeByOutputStream(GraphConfig& graph, const std::string& stream) {
  for (GraphConfig_Node& node : *graph.mutable_node()) {
    // A node without outputs produces nothing; it is not a configuration
    // error for the expansion to stumble over.
    if (node.output_stream_size() == 0) continue;
    if (node.output_stream(0) == stream) return &node;
  }
  return nullptr;
}

// Lists consumers in node order, each once, even if a node reads the stream through several
// inputs.
std::vector<GraphConfig_Node*> FindDownstreamNodes(GraphConfig& graph, const std::string& stream) {
  std::vector<GraphConfig_Node*> consumers;
  for (GraphConfig_Node& node : *graph.mutable_node()) {
    const std::vector<std::string>& inputs = node.input_stream();
    if (std::find(inputs.begin(), inputs.end(), stream) != inputs.end()) {
      consumers.push_back(&node);
    }
  }
  return consumers;
}

// Gives one entry per input that has a producer, so a node feeding two inputs appears twice and
// inputs without a producer add nothing.
std::vector<GraphConfig_Node*> FindUpstreamNodes(GraphConfig& graph, const GraphConfig_Node& node) {
  std::vector<GraphConfig_Node*> producers;
  // A copy: the walk below may not be handed a reference into the list it
  // searches.
  const std::vector<std::string> inputs = node.input_stream();
  for (const std::string& input : inputs) {
    GraphConfig_Node* producer = FindNodeByOutputStream(graph, input);
    if (producer != nullptr) producers.push_back(producer);
  }
  return producers;
}

// Searches the operators' output names, which are separate from stream names, and considers every
// name of a node rather than only the first.
GraphConfig_Node* FindNodeByOutputName(GraphConfig& graph, const std::string& name) {
  for (GraphConfig_Node& node : *graph.mutable_node()) {
    if (!node.has_operator_options()) continue;
    const std::vector<std::string>& names = node.operator_options().output_name();
    if (std::find(names.begin(), names.end(), name) != names.end()) return &node;
  }
  return nullptr;
}

// True when some input comes from an operator without multi-camera support that is being copied.
// GetExpandInputStream then expands all inputs to the camera count.
bool HasMultiInstanceUpstream(GraphConfig& graph, const GraphConfig_Node& node) {
  for (GraphConfig_Node* producer : FindUpstreamNodes(graph, node)) {
    const OperatorOptions* options = producer->mutable_operator_options();
    if (!options->support_multicam() && options->instance_cnt() > 1) return true;
  }
  return false;
}

// Either extension is enough, so a node with only thread pool options also passes, and
// GetExpandInputStream may then find no sync sets to read.
bool HasHandlerOptions(const GraphConfig_Node& node) {
  if (!node.has_input_stream_handler() || !node.input_stream_handler().has_options()) {
    return false;
  }
  const QvPipeOptions& options = node.input_stream_handler().options();
  return options.HasExtension(QvPipeOptions::kThreadPoolExtension) ||
         options.HasExtension(QvPipeOptions::kSyncSetExtension);
}

// Tells whether a copied operator needs its input split first. Multi-camera operators need it only
// when they have camera groups. A single-camera operator needs it if the producer is multi-camera
// or if no node produces the stream; a single-camera producer is copied per camera itself and
// already writes indexed streams.
bool NeedAddDistributionNode(GraphConfig& graph, GraphConfig_Node& node,
                             const std::string& stream) {
  GraphConfig_Node& src_node = node;
  QVPIPE_CHECK(src_node.calculator() == "CustomizeOp" &&
               src_node.operator_options().instance_cnt() > 1);
  OperatorOptions* options = node.mutable_operator_options();
  if (options->support_multicam()) return options->has_camera_expand_set();
  GraphConfig_Node* producer = FindNodeByOutputStream(graph, stream);
  if (producer != nullptr) return producer->mutable_operator_options()->support_multicam();
  QVPIPE_LOG(TRACE) << "node: " << node.name() << " of input_stream:" << stream
                    << " is first node[non-multicam]";
  return true;
}

// Only ungrouped multi-camera operators with at least two instances get indexed output names. The
// same test is applied to producers when input names are expanded, so both sides agree on which
// names carry an index.
bool NeedAdjustNodeOutputName(GraphConfig_Node& node) {
  OperatorOptions* options = node.mutable_operator_options();
  if (options->support_multicam() && options->instance_cnt() >= 2 &&
      !options->has_camera_expand_set()) {
    QVPIPE_LOG(TRACE) << "node:" << node.name() << " need adjust output_name";
    return true;
  }
  return false;
}

bool NeedExpandNodeInputName(GraphConfig& graph, GraphConfig_Node& node) {
  const std::vector<GraphConfig_Node*> producers = FindUpstreamNodes(graph, node);
  if (producers.empty()) {
    QVPIPE_LOG(TRACE) << "node:" << node.name()
                      << " upstream node is null, so do not expand input_name";
    return false;
  }
  for (GraphConfig_Node* producer : producers) {
    if (NeedAdjustNodeOutputName(*producer)) return true;
  }
  return false;
}

// Decides from the consumers of output 0, so the node must have an output. A copied multi-camera
// operator qualifies as soon as one consumer is single-camera. A copied single-camera operator
// needs at least two consumers, one of them multi-camera.
bool NeedAddMergeDistributionNode(GraphConfig& graph, GraphConfig_Node& node) {
  GraphConfig_Node& src_node = node;
  QVPIPE_CHECK(src_node.operator_options().instance_cnt() > 1);
  const std::vector<GraphConfig_Node*> consumers =
      FindDownstreamNodes(graph, node.output_stream(0));
  if (node.mutable_operator_options()->support_multicam()) {
    for (GraphConfig_Node* consumer : consumers) {
      if (!consumer->mutable_operator_options()->support_multicam()) return true;
    }
    return false;
  }
  if (consumers.size() < 2) return false;
  for (GraphConfig_Node* consumer : consumers) {
    if (consumer->mutable_operator_options()->support_multicam()) return true;
  }
  return false;
}

// Returns whether a stream must be expanded and into how many. A producer with 3 instances gives
// {true, 3}, one with a single instance {false, 1}, and a stream without a producer {false, 0}.
std::pair<bool, int32_t> NeedExpandNodeInputStream(GraphConfig& graph, const std::string& stream) {
  GraphConfig_Node* producer = FindNodeByOutputStream(graph, stream);
  if (producer == nullptr) {
    QVPIPE_LOG(TRACE) << "input_stream:" << stream << " have not a front node";
    return {false, 0};
  }
  OperatorOptions* options = producer->mutable_operator_options();
  // Tested before the instance count: a grouped producer also has several instances, yet its
  // consumers keep reading a single stream, hence {false, 1}.
  if (options->has_camera_expand_set() && options->camera_expand_set().expand_cnt() > 1) {
    QVPIPE_LOG(TRACE) << "input_stream:" << stream << "has a front node which is expand merge node";
    return {false, 1};
  }
  QVPIPE_LOG(TRACE) << "input_stream:" << stream << " has a front node:" << producer->name();
  return {options->instance_cnt() > 1, options->instance_cnt()};
}

bool NeedExpandNodeInputStream(GraphConfig& graph, GraphConfig_Node& node) {
  GraphConfig_Node& src_node = node;
  QVPIPE_CHECK((src_node.operator_options().instance_cnt() == 1));
  const std::vector<std::string> inputs = node.input_stream();
  for (const std::string& input : inputs) {
    if (NeedExpandNodeInputStream(graph, input).first) return true;
  }
  return false;
}

// Copies of an ungrouped multi-camera operator share their inputs; single-camera and grouped
// copies each read their own indexed stream.
bool NeedAdjustInputStream(GraphConfig& graph, GraphConfig_Node& node) {
  (void)graph;
  GraphConfig_Node& src_node = node;
  QVPIPE_CHECK((src_node.calculator() == "CustomizeOp") &&
               (src_node.operator_options().instance_cnt() > 1));
  OperatorOptions* options = node.mutable_operator_options();
  if (!options->support_multicam()) return true;
  return options->has_camera_expand_set();
}

// Collects the inputs of a multi-camera node to be replaced by indexed streams, with a count for
// each. An empty list means that nothing is expanded, as for single-camera nodes.
Status GetExpandInputStream(GraphConfig& graph, GraphConfig_Node& node, ExpandList* out) {
  out->clear();
  const int32_t camera_count = graph.max_camera_count();
  if (!node.mutable_operator_options()->support_multicam()) {
    QVPIPE_LOG(TRACE) << " node:" << node.name() << " no need expend InputStream";
    return OkStatus();
  }
  if (HasHandlerOptions(node)) {
    QVPIPE_LOG(TRACE) << "node:" << node.name() << " have sync_set:" << 1;
    const std::vector<SyncSetInputStreamHandlerDefaultOptions_SyncSet> sync_sets =
        node.mutable_input_stream_handler()
            ->mutable_options()
            ->GetExtensionISHSyncSet(QvPipeOptions::kSyncSetExtension)
            ->sync_set();
    std::set<std::string> names;
    // With handler options, only streams named in sync sets are candidates, each at the camera
    // count. A stream in two sets is listed twice with the same count, so taking the first entry
    // in ListedCount is enough.
    for (const auto& sync_set : sync_sets) {
      for (const std::string& stream : sync_set.input_stream()) {
        out->emplace_back(stream, camera_count);
        names.insert(stream);
        QVPIPE_LOG(TRACE) << "node:" << node.name() << " expand " << camera_count << " " << stream;
      }
    }
    // One stream with a copied producer is enough to keep the whole list; if there is none, it is
    // cleared below.
    for (const std::string& name : names) {
      if (NeedExpandNodeInputStream(graph, name).first) return OkStatus();
    }
    out->clear();
    return OkStatus();
  }
  QVPIPE_LOG(TRACE) << "node:" << node.name() << " have sync_set:" << 0;
  const std::vector<std::string> inputs = node.input_stream();
  // One copied single-camera producer puts every input at the camera count, including inputs whose
  // producer runs once, so all inputs end up with the same number of streams.
  if (HasMultiInstanceUpstream(graph, node)) {
    for (const std::string& input : inputs) out->emplace_back(input, camera_count);
    return OkStatus();
  }
  // Otherwise each stream is judged alone and takes the instance count of its own producer.
  for (const std::string& input : inputs) {
    const std::pair<bool, int32_t> need = NeedExpandNodeInputStream(graph, input);
    if (need.first) out->emplace_back(input, need.second);
  }
  return OkStatus();
}

// Appends to out without clearing it, so the caller passes an empty list. The count is the
// producer's instance count, which gives one input name per renamed output name.
Status GetExpandNodeInputName(GraphConfig& graph, GraphConfig_Node& node, ExpandList* out) {
  const std::vector<std::string> input_names = node.mutable_operator_options()->input_name();
  for (const std::string& name : input_names) {
    GraphConfig_Node* producer = FindNodeByOutputName(graph, name);
    if (producer != nullptr && NeedAdjustNodeOutputName(*producer)) {
      out->emplace_back(name, producer->mutable_operator_options()->instance_cnt());
    } else {
      QVPIPE_LOG(TRACE) << "node:" << node.name() << " input";
    }
  }
  QVPIPE_LOG(TRACE) << "node:" << node.name() << " need expand input_stream size:" << out->size()
                    << " which input_stream.size:" << input_names.size();
  return OkStatus();
}

// Refuses a null node, another calculator, missing operator options and an instance count of 0,
// which is treated as not set. Negative counts pass here and are refused in ExpandOperatorNode.
Status CheckOperatorNode(const GraphConfig_Node* node) {
  QVPIPE_RET_CHECK(node);
  QVPIPE_RET_CHECK(node->calculator() == "CustomizeOp")
      << " Only Support CustomizeOp which below after DistributionCalculator\n";
  QVPIPE_RET_CHECK(node->has_operator_options()) << " CustomizeOp must set operator_options\n ";
  if (node->operator_options().instance_cnt() == 0) {
    return RetCheckFailure(__FILE__, __LINE__, "node->operator_options().has_instance_cnt()")
           << "operator_options must have instance_cnt\n";
  }
  return OkStatus();
}

}  // namespace qvpipe
