// Distribution and merge nodes around expanded operators, and the written
// distribution and merge nodes of a configuration.
#include "graph/multicam_expansion.h"

namespace qvpipe {
namespace multicam_nodes {

// Linear search by exact name; the first match wins and a miss gives nullptr. The pointer leads
// into the graph's own node list, so don't keep it across an add_node on the same graph, which may
// move the nodes.
GraphConfig_Node* FindNodeByName(GraphConfig& graph, const std::string& name) {
  for (GraphConfig_Node& node : *graph.mutable_node()) {
    if (node.name() == name) return &node;
  }
  return nullptr;
}

// Turns the distribution node `split` into the feeder of `node`'s camera
// groups.
Status RouteToCameraGroups(GraphConfig& graph, GraphConfig_Node& node, const std::string& stream,
                           GraphConfig_Node& split) {
  // The group list tells the splitter how many cameras each group takes, so it is rebuilt from the
  // current assignment and doesn't add to what was there. If the assignment gives the groups {0,
  // 1} and {2}, the list becomes 2, 1.
  split.mutable_calculator_options()
      ->GetExtensionDis(CalculatorOptions::kDistributionExtension)
      ->set_policy("ByBalance");
  OperatorOptions_camera_expand* expand =
      split.mutable_operator_options()->mutable_camera_expand_set();
  expand->set_expand_cnt(node.operator_options().camera_expand_set().expand_cnt());
  expand->mutable_group_set()->clear();
  std::vector<std::vector<int>> groups;
  QVPIPE_RETURN_IF_ERROR(GetAssignCameraId(graph.max_camera_count(), node, &groups));
  for (const std::vector<int>& group : groups) {
    expand->add_group_set(static_cast<int32_t>(group.size()));
  }
  // Only the names change here, not their number: AddUpStreamNode has already created one output
  // per instance of the operator. The "_expand_out_" joiner replaces the "_" joiner that
  // AddDistributionNode gave these outputs.
  for (int i = 0; i < split.output_stream_size(); ++i) {
    *split.mutable_output_stream(static_cast<size_t>(i)) =
        MakeIndexedName(stream, "_expand_out_", i);
  }
  // A producer that doesn't serve all cameras itself runs as instance_cnt copies, each writing its
  // own indexed stream. The splitter must then read all of those instead of the plain stream. With
  // no producer node, or one that supports multicam, the single input stays.
  GraphConfig_Node* producer = FindNodeByOutputStream(graph, stream);
  if (producer != nullptr && !producer->mutable_operator_options()->support_multicam()) {
    std::vector<std::string> inputs;
    for (int i = 0; i < producer->operator_options().instance_cnt(); ++i) {
      inputs.push_back(MakeIndexedName(stream, "_", i));
    }
    split.set_input_stream(inputs);
  }
  split.mutable_input_stream_handler()->set_input_stream_sync_policy("async");
  return OkStatus();
}

}  // namespace multicam_nodes

// Adds a node that reads `stream` and writes `count` streams, indexed from 0 to count - 1. The
// name derived from the stream is the key: a second request for the same stream succeeds without a
// change, even if its count or frame size differs, so the first caller decides both.
Status AddDistributionNode(const std::string& stream, int count, GraphConfig& dest,
                           int frame_size) {
  const std::string name = "distribution_of_" + stream;
  if (multicam_nodes::FindNodeByName(dest, name) != nullptr) {
    QVPIPE_LOG(INFO) << "distribution node:" << name << "which is already exist";
    return OkStatus();
  }
  GraphConfig_Node* node = dest.add_node();
  node->set_name(name);
  node->set_calculator("DistributionCalculator");
  node->add_input_stream(stream);
  for (int i = 0; i < count; ++i) node->add_output_stream(MakeIndexedName(stream, "_", i));
  OperatorOptions* options = node->mutable_operator_options();
  options->set_frame_size(frame_size);
  if (dest.exec_mode() == "no_thread") options->set_related(true);
  QVPIPE_LOG(TRACE) << "destGraph ADD Distribution Node:\n" << NodeConfigDebugString(*node);
  return OkStatus();
}

// The counterpart of AddDistributionNode: `count` indexed streams go in and the plain stream name
// comes out, so consumers of that name need no change. The inputs use the "_expand_" joiner, which
// keeps them apart from the "_" names a distribution of the same stream writes.
Status AddMergeNode(const std::string& stream, int count, bool batch, GraphConfig& dest) {
  const std::string name = "merge_of_" + stream;
  if (multicam_nodes::FindNodeByName(dest, name) != nullptr) {
    QVPIPE_LOG(INFO) << "merge node:" << name << "is exist";
    return OkStatus();
  }
  GraphConfig_Node* node = dest.add_node();
  node->set_name(name);
  node->set_calculator("MergeCalculator");
  for (int i = 0; i < count; ++i) node->add_input_stream(MakeIndexedName(stream, "_expand_", i));
  node->add_output_stream(stream);
  OperatorOptions* options = node->mutable_operator_options();
  // One frame is enough to run the node. The larger frame size of 64 is set only for batched
  // input, while the output is unbatched in both cases.
  options->set_min_frame_size(1);
  options->set_input_batch(batch);
  if (batch) options->set_frame_size(64);
  options->set_output_batch(false);
  InputStreamHandlerConfig* handler = node->mutable_input_stream_handler();
  handler->set_input_stream_sync_policy("async");
  QVPIPE_LOG(TRACE) << "AddMergeNode input_stream_sync_policy:"
                    << handler->input_stream_sync_policy();
  QVPIPE_LOG(TRACE) << "destGraph ADD Merge Node:\n" << NodeConfigDebugString(*node);
  return OkStatus();
}

// Puts a distribution node before each input that needs one. The operator must run as more than
// one instance, which is checked hard and not reported as a status. Nodes are added to `dest`,
// while `graph` is where producers are looked up.
Status AddUpStreamNode(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest) {
  const GraphConfig_Node& src_node = node;
  QVPIPE_CHECK(src_node.operator_options().instance_cnt() > 1);
  const std::vector<std::string> inputs = node.input_stream();
  for (const std::string& stream : inputs) {
    if (!NeedAddDistributionNode(graph, node, stream)) continue;
    QVPIPE_LOG(TRACE) << " add distribution before node:" << node.name();
    const std::string name = "distribution_of_" + stream;
    // A distribution node another operator already asked for stays as it
    // was built; only a new one is shaped for this operator's groups.
    const bool existed = multicam_nodes::FindNodeByName(dest, name) != nullptr;
    QVPIPE_RETURN_IF_ERROR(
        AddDistributionNode(stream, node.operator_options().instance_cnt(), dest, 64));
    // Without camera groups the plain distribution, one output per instance, is already complete.
    // The node is looked up again by name because AddDistributionNode returns only a status.
    if (existed || !node.operator_options().has_camera_expand_set()) continue;
    QVPIPE_RETURN_IF_ERROR(multicam_nodes::RouteToCameraGroups(
        graph, node, stream, *multicam_nodes::FindNodeByName(dest, name)));
  }
  return OkStatus();
}

// Joins the outputs of the operator's copies again. `suffix` becomes "expand" on the two paths
// that ask for a merge node and is otherwise left as the caller passed it. Only the first output
// is handled, so the node must have at least one.
Status AddDownStreamNode(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest,
                         std::string& suffix) {
  const std::string output = node.output_stream(0);
  const OperatorOptions& options = *node.mutable_operator_options();
  if (options.has_camera_expand_set()) {
    suffix = "expand";
    const int32_t instance_cnt = options.camera_expand_set().expand_cnt();
    // Only a per-camera operator can get here with fewer than two groups.
    if (!(instance_cnt > 1)) {
      return RefusedConfiguration(__FILE__, __LINE__, "Check failed: instance_cnt > 1 ",
                                  node.name());
    }
    return AddMergeNode(output, instance_cnt, options.output_batch(), dest);
  }
  if (NeedAddMergeDistributionNode(graph, node)) {
    suffix = "expand";
    // The merge writes the plain stream and the distribution reads it, which regroups the data
    // from instances to cameras. With 2 instances and 4 cameras, two streams are joined into one
    // and then split into four. A failed merge stops before the distribution is added.
    QVPIPE_RETURN_IF_ERROR(
        AddMergeNode(output, options.instance_cnt(), options.output_batch(), dest));
    return AddDistributionNode(output, graph.max_camera_count(), dest, 1);
  }
  return OkStatus();
}

// Copies a distribution node from the configuration and widens its single output to match the
// operator behind it. A node that already lists several outputs, or none, is copied as written.
Status ExpandDistributionNode(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest) {
  GraphConfig_Node* copy = dest.add_node();
  *copy = node;
  if (node.output_stream_size() != 1) return OkStatus();
  const std::string output = node.output_stream(0);
  const std::vector<GraphConfig_Node*> vec_node = FindDownstreamNodes(graph, output);
  // The node splits its stream for the copies of exactly one operator.
  if (!(vec_node.size() == 1)) {
    return RefusedConfiguration(__FILE__, __LINE__, "Check failed: vec_node.size() == 1 ",
                                node.name());
  }
  QVPIPE_RETURN_IF_ERROR(CheckOperatorNode(vec_node[0]));
  const int32_t instance_cnt = vec_node[0]->operator_options().instance_cnt();
  // With 3 instances the one output is replaced by three names, indexed 0 to 2. With a count of 1
  // or less the copy keeps the plain name, since there is only one reader.
  if (instance_cnt > 1) {
    std::vector<std::string> outputs;
    for (int i = 0; i < instance_cnt; ++i) outputs.push_back(MakeIndexedName(output, "_", i));
    copy->set_output_stream(outputs);
  }
  QVPIPE_LOG(TRACE) << "DistributionNode expand before:" << NodeConfigDebugString(node);
  QVPIPE_LOG(TRACE) << "DistributionNode expand after:" << NodeConfigDebugString(*copy);
  return OkStatus();
}

// Mirror of ExpandDistributionNode: here the producer's instance count decides the number of
// inputs. Only a merge with a single input is widened; one that lists several keeps them. The new
// names use the "_" joiner, unlike the "_expand_" inputs AddMergeNode creates.
Status ExpandMergeNode(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest) {
  GraphConfig_Node* copy = dest.add_node();
  *copy = node;
  if (node.input_stream_size() == 1) {
    const std::string input = node.input_stream(0);
    GraphConfig_Node* producer = FindNodeByOutputStream(graph, input);
    QVPIPE_RETURN_IF_ERROR(CheckOperatorNode(producer));
    const int32_t instance_cnt = producer->operator_options().instance_cnt();
    if (instance_cnt > 1) {
      std::vector<std::string> inputs;
      for (int i = 0; i < instance_cnt; ++i) inputs.push_back(MakeIndexedName(input, "_", i));
      copy->set_input_stream(inputs);
    }
  }
  QVPIPE_LOG(TRACE) << "MergeNode expand before:" << NodeConfigDebugString(node);
  QVPIPE_LOG(TRACE) << "MergeNode expand after:" << NodeConfigDebugString(*copy);
  return OkStatus();
}

}  // namespace qvpipe
