// Operator copies and the rewiring of their inputs, outputs and names.
#include <algorithm>

#include "graph/multicam_expansion.h"

namespace qvpipe {
namespace multicam_copies {

// The count of the first entry named `name`; 0 when none is.
int32_t ListedCount(const ExpandList& list, const std::string& name) {
  for (const auto& [listed, count] : list) {
    if (listed == name) return count;
  }
  return 0;
}

// An entry with count 0 still counts as listed, so callers ask this first: the 0 from ListedCount
// alone cannot tell such an entry from a missing name.
bool IsListed(const ExpandList& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const std::pair<std::string, int32_t>& entry) {
    return entry.first == name;
  });
}

}  // namespace multicam_copies

// With index 2, "cam.left.y" becomes "cam.left_2.y", and "depth", which has no dot, becomes
// "depth_2". Output names and the input names that refer to them both go through here, which keeps
// the two sides matching.
std::string InsertIndexBeforeLastDot(const std::string& name, int index) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return MakeIndexedName(name, "_", index);
  return MakeIndexedName(name.substr(0, dot), "_", index) + name.substr(dot);
}

Status ExpandOperatorNode(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest) {
  QVPIPE_RETURN_IF_ERROR(CheckOperatorNode(&node));
  const int32_t instance_cnt = node.operator_options().instance_cnt();
  // A negative count (a negative camera count or custom count) has no copies
  // to make and cannot be rewritten as one node either.
  if (instance_cnt < 0) {
    return RefusedConfiguration(__FILE__, __LINE__, "node:", node.name(),
                                " instance_cnt:", instance_cnt, " must be positive");
  }
  // CheckOperatorNode has refused 0 and the test above negatives, so exactly 1 goes to
  // UpdateOperatorNode. The check in ExpandNodeInputStream relies on that.
  if (instance_cnt < 2) return UpdateOperatorNode(graph, node, dest);
  return ExpandMultiInstanceNode(graph, node, dest);
}

Status ExpandMultiInstanceNode(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest) {
  // The copies are told apart by their first output stream.
  if (node.output_stream_size() == 0) {
    return RefusedConfiguration(__FILE__, __LINE__, "Check failed: index < output_stream_.size() ",
                                node.name(), " has copies but no output_stream");
  }
  QVPIPE_RETURN_IF_ERROR(AddUpStreamNode(graph, node, dest));
  std::string suffix;
  // Has to come before ExpandCurNode, since the suffix becomes part of the copies' output stream
  // names.
  QVPIPE_RETURN_IF_ERROR(AddDownStreamNode(graph, node, dest, suffix));
  return ExpandCurNode(graph, dest, node, suffix);
}

// Adds instance_cnt renamed copies of the node to dest. A node "det" with count 3 gives det_0,
// det_1 and det_2. Input "img" of copy 1 becomes "img_1" for a single-camera operator and
// "img_expand_out_1" for a multi-camera one with camera groups. Output "boxes" becomes "boxes_1",
// or "boxes_m_1" when the suffix is "m".
Status ExpandCurNode(GraphConfig& graph, GraphConfig& dest, GraphConfig_Node& node,
                     const std::string& suffix) {
  const OperatorOptions& op_options = *node.mutable_operator_options();
  QVPIPE_CHECK(op_options.instance_cnt() > 1);
  for (int idx = 0; idx < op_options.instance_cnt(); ++idx) {
    GraphConfig_Node* copy = dest.add_node();
    *copy = node;
    copy->set_name(MakeIndexedName(node.name(), "_", idx));
    for (int j = 0; j < node.input_stream_size(); ++j) {
      // The answer depends on the node, not on j: copies of a multi-camera operator without camera
      // groups all keep reading the original input streams.
      if (!NeedAdjustInputStream(graph, node)) continue;
      const std::string& input = node.input_stream(static_cast<size_t>(j));
      const std::string renamed =
          MakeIndexedName(input, op_options.support_multicam() ? "_expand_out_" : "_", idx);
      *copy->mutable_input_stream(static_cast<size_t>(j)) = renamed;
      // Sync sets refer to inputs by name, so they have to follow the rename or they would name a
      // stream this copy no longer reads.
      QVPIPE_RETURN_IF_ERROR(ReplaceSyncSetStream(graph, *copy, input, renamed));
    }
    // Renaming output 0 is enough, because MergeOperatorNodeOutPutStream has already reduced
    // operator nodes to at most one output and ExpandMultiInstanceNode refuses nodes with none.
    std::string* output = copy->mutable_output_stream(0);
    *output = suffix.empty() ? MakeIndexedName(*output, "_", idx)
                             : MakeIndexedName(*output + "_" + suffix, "_", idx);
    // A copy stands for a single instance, so the count of the source node must not carry over
    // into the expanded graph.
    copy->mutable_operator_options()->set_instance_cnt(1);
    QVPIPE_RETURN_IF_ERROR(
        ExpandNodeSetCameraIdSet(graph, node, *copy, static_cast<unsigned int>(idx)));
    QVPIPE_RETURN_IF_ERROR(ExpandNodeSyncSet(graph, node, *copy));
    QVPIPE_RETURN_IF_ERROR(AdjustInputStreamInfo(node, *copy, idx));
    QVPIPE_RETURN_IF_ERROR(AdjustNodeOutputName(node, *copy, idx));
    QVPIPE_LOG(TRACE) << "destGraph ADD Expand Operator Node:\n" << NodeConfigDebugString(*copy);
  }
  return OkStatus();
}

// Handles a node that stays single. Its inputs, input names and sync sets are rewritten on p, with
// node as the source of the old names, and p is added to dest only after every step has succeeded.
Status UpdateOperatorNode(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest) {
  GraphConfig_Node p;
  p = node;
  // Element 0 exists because SetOperatorCameraMode added an id to operator nodes without
  // multi-camera support. With one instance, the only camera to serve is 0.
  if (!node.mutable_operator_options()->support_multicam()) {
    *p.mutable_operator_options()->mutable_camera_id_set()->mutable_id(0) = 0;
  }
  QVPIPE_RETURN_IF_ERROR(ExpandNodeInputStream(graph, node, dest, p));
  QVPIPE_RETURN_IF_ERROR(ExpandNodeInputName(graph, node, p));
  QVPIPE_RETURN_IF_ERROR(ExpandNodeSyncSet(graph, node, p));
  GraphConfig_Node* added = dest.add_node();
  *added = p;
  QVPIPE_LOG(TRACE) << "destGraph ADD Operator Node:\n" << NodeConfigDebugString(*added);
  return OkStatus();
}

// Replaces each listed input by its indexed streams, in place and in order: inputs {img, cfg} with
// img listed at 3 become {img_0, img_1, img_2, cfg}. Returns early, leaving p as it is, when no
// producer of the inputs calls for expansion.
Status ExpandNodeInputStream(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest,
                             GraphConfig_Node& p) {
  const GraphConfig_Node& src_node = node;
  QVPIPE_CHECK(src_node.operator_options().instance_cnt() == 1);
  if (!NeedExpandNodeInputStream(graph, node)) {
    QVPIPE_LOG(TRACE) << "node:" << node.name() << " no need expand inputstream";
    return OkStatus();
  }
  p.mutable_input_stream()->clear();
  ExpandList list;
  QVPIPE_RETURN_IF_ERROR(GetExpandInputStream(graph, node, &list));
  int32_t last = 0;
  const std::vector<std::string> inputs = node.input_stream();
  for (const std::string& stream : inputs) {
    if (!multicam_copies::IsListed(list, stream)) {
      p.add_input_stream(stream);
      continue;
    }
    const int32_t count = multicam_copies::ListedCount(list, stream);
    for (int t = 0; t < count; ++t) {
      const std::string renamed = MakeIndexedName(stream, "_", t);
      p.add_input_stream(renamed);
      QVPIPE_LOG(TRACE) << "node:" << p.name() << " instance_cnt:" << count
                        << " change input_stream:" << stream << "  to " << renamed;
    }
    GraphConfig_Node* producer = FindNodeByOutputStream(graph, stream);
    // A listed stream can come from a multi-camera producer that runs once, for instance when
    // another input of this node comes from a copied single-camera operator. Such a producer
    // writes one stream without an index, so the indexed names added above need a distribution
    // node.
    if (producer != nullptr && producer->mutable_operator_options()->support_multicam() &&
        producer->operator_options().instance_cnt() == 1) {
      QVPIPE_RETURN_IF_ERROR(AddDistributionNode(stream, graph.max_camera_count(), dest, 64));
    }
    last = count;
  }
  // Only a multi-camera node has a non-empty list, so the stream infos are
  // rebuilt by appending.
  if (last != 0) {
    p.mutable_input_stream_info()->clear();
    for (int i = 0; i < last; ++i) QVPIPE_RETURN_IF_ERROR(AdjustInputStreamInfo(node, p, i));
  }
  node.mutable_input_stream_handler();
  // A node that already has thread pool or sync set options skips AddNodeSyncSet.
  if (!HasHandlerOptions(node)) QVPIPE_RETURN_IF_ERROR(AddNodeSyncSet(graph, node, p));
  return OkStatus();
}

// Expands the operator's input names to match producers whose output names get an index per copy:
// "det.boxes" with count 2 becomes "det_0.boxes" and "det_1.boxes". Names not listed keep their
// place. If no name can be matched to such a producer, the error is only logged and p keeps its
// names.
Status ExpandNodeInputName(GraphConfig& graph, GraphConfig_Node& node, GraphConfig_Node& p) {
  if (!NeedExpandNodeInputName(graph, node)) return OkStatus();
  QVPIPE_LOG(TRACE) << " node " << node.name() << "expand input_name:";
  ExpandList list;
  QVPIPE_RETURN_IF_ERROR(GetExpandNodeInputName(graph, node, &list));
  if (list.empty()) {
    QVPIPE_LOG(ERROR) << "error node:" << node.name() << " can't get expanded input_name";
    return OkStatus();
  }
  const std::vector<std::string> input_names = node.mutable_operator_options()->input_name();
  std::vector<std::string>* expanded = p.mutable_operator_options()->mutable_input_name();
  expanded->clear();
  for (const std::string& name : input_names) {
    if (!multicam_copies::IsListed(list, name)) {
      expanded->push_back(name);
      continue;
    }
    const int32_t count = multicam_copies::ListedCount(list, name);
    for (int i = 0; i < count; ++i) expanded->push_back(InsertIndexBeforeLastDot(name, i));
  }
  return OkStatus();
}

// A multi-camera copy gets new indexed entries appended, marked as back edges, so a caller that
// wants to replace the list clears it first, as ExpandNodeInputStream does. For other copies entry
// j is renamed in place, which requires the copy to have as many entries as the node.
Status AdjustInputStreamInfo(const GraphConfig_Node& node, GraphConfig_Node& copy, int index) {
  if (copy.mutable_operator_options()->support_multicam()) {
    for (const InputStreamInfo& info : node.input_stream_info()) {
      InputStreamInfo* added = copy.add_input_stream_info();
      added->set_input_stream(MakeIndexedName(info.input_stream(), "_", index));
      added->set_back_edge(true);
    }
    return OkStatus();
  }
  for (int j = 0; j < node.input_stream_info_size(); ++j) {
    copy.mutable_input_stream_info(static_cast<size_t>(j))
        ->set_input_stream(MakeIndexedName(
            node.input_stream_info(static_cast<size_t>(j)).input_stream(), "_", index));
  }
  return OkStatus();
}

// Gives each copy its own output names, but only for the nodes NeedAdjustNodeOutputName accepts;
// other copies keep the names of the source node.
Status AdjustNodeOutputName(GraphConfig_Node& node, GraphConfig_Node& copy, int index) {
  if (!NeedAdjustNodeOutputName(node)) return OkStatus();
  const std::vector<std::string> names = node.operator_options().output_name();
  std::vector<std::string>* renamed = copy.mutable_operator_options()->mutable_output_name();
  renamed->clear();
  for (const std::string& name : names) renamed->push_back(InsertIndexBeforeLastDot(name, index));
  return OkStatus();
}

Status ReplaceSyncSetStream(GraphConfig& graph, GraphConfig_Node& copy,
                            const std::string& old_stream, const std::string& new_stream) {
  (void)graph;
  SyncSetInputStreamHandlerDefaultOptions* sync_sets =
      copy.mutable_input_stream_handler()->mutable_options()->GetExtensionISHSyncSet(
          QvPipeOptions::kSyncSetExtension);
  // Only exact matches are replaced, in every sync set, so a stream listed in several sets is
  // renamed in all of them.
  for (SyncSetInputStreamHandlerDefaultOptions_SyncSet& sync_set : *sync_sets->mutable_sync_set()) {
    for (std::string& stream : *sync_set.mutable_input_stream()) {
      if (stream == old_stream) stream = new_stream;
    }
  }
  return OkStatus();
}

}  // namespace qvpipe
