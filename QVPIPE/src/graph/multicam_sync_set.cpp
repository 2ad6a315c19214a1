// Sync sets of expanded nodes and the input stream handler of every node.
#include <algorithm>

#include "graph/multicam_expansion.h"
#include "proto/json_value_reader.h"
#include "util/sync_policy.h"

namespace qvpipe {
namespace multicam_sync_set {

// Matches on the stream name alone; the number stored with each entry plays no part. An empty list
// matches nothing.
bool Listed(const ExpandList& list, const std::string& stream) {
  return std::any_of(list.begin(), list.end(), [&](const std::pair<std::string, int32_t>& entry) {
    return entry.first == stream;
  });
}

// The node's sync-set extension, created with its handler and options.
SyncSetInputStreamHandlerDefaultOptions* MutableSyncSets(GraphConfig_Node& node) {
  return node.mutable_input_stream_handler()->mutable_options()->GetExtensionISHSyncSet(
      QvPipeOptions::kSyncSetExtension);
}

// The words FillInputStreamHandler accepts. The comparison is exact, so an empty word or a
// different case is refused.
bool IsKnownSyncPolicy(const std::string& policy) {
  return policy == "async" || policy == "sync_set" || policy == "sync_set_sort" ||
         policy == "sync_all";
}

}  // namespace multicam_sync_set

// Handles nodes that come with handler options of their own; AddNodeSyncSet covers those without,
// because NeedNodeAddSyncSet tests the same condition the other way round. A node therefore gets
// its sets from at most one of the two.
Status ExpandNodeSyncSet(GraphConfig& graph, GraphConfig_Node& source, GraphConfig_Node& dest) {
  if (HasHandlerOptions(source)) {
    QVPIPE_LOG(TRACE) << "node:" << source.name() << " need expand syncset:\n"
                      << NodeConfigDebugString(source);
    return ExpandSyncSetStream(graph, source, dest);
  }
  QVPIPE_LOG(TRACE) << "no need expand syncset for node " << source.name() << " :\n"
                    << NodeConfigDebugString(source);
  return OkStatus();
}

// Rewrites the configured sync sets so that they name the indexed streams that exist after
// expansion. Without any expanded input the destination is left untouched.
Status ExpandSyncSetStream(GraphConfig& graph, GraphConfig_Node& source, GraphConfig_Node& dest) {
  ExpandList list;
  QVPIPE_RETURN_IF_ERROR(GetExpandInputStream(graph, source, &list));
  if (list.empty()) {
    QVPIPE_LOG(TRACE) << "no need expand syncset of node:" << source.name();
    return OkStatus();
  }
  const SyncSetInputStreamHandlerDefaultOptions* source_sets =
      source.mutable_input_stream_handler()->mutable_options()->FindISHSyncSet();
  // The caller must have made sure that sync sets exist; their absence here stops the check and
  // isn't returned as a status.
  QVPIPE_CHECK(source_sets != nullptr);
  // Copied first: the destination's list is emptied below.
  const std::vector<SyncSetInputStreamHandlerDefaultOptions_SyncSet> sync_sets =
      source_sets->sync_set();
  SyncSetInputStreamHandlerDefaultOptions* dest_sets = multicam_sync_set::MutableSyncSets(dest);
  dest_sets->mutable_sync_set()->clear();
  for (const SyncSetInputStreamHandlerDefaultOptions_SyncSet& sync_set : sync_sets) {
    const bool split = std::any_of(
        sync_set.input_stream().begin(), sync_set.input_stream().end(),
        [&](const std::string& stream) { return multicam_sync_set::Listed(list, stream); });
    // A set with no expanded stream stays a single set. Repeating it per camera would list the
    // same streams several times.
    if (!split) {
      dest_sets->add_sync_set(sync_set);
      continue;
    }
    // One set per camera replaces the original. For a set of a and b with only a expanded and 2
    // cameras, the result is a with index 0 plus b, then a with index 1 plus b. A shared stream
    // such as b therefore appears in every camera's set.
    for (int camera = 0; camera < graph.max_camera_count(); ++camera) {
      SyncSetInputStreamHandlerDefaultOptions_SyncSet* per_camera = dest_sets->add_sync_set();
      for (const std::string& stream : sync_set.input_stream()) {
        per_camera->add_input_stream(multicam_sync_set::Listed(list, stream)
                                         ? MakeIndexedName(stream, "_", camera)
                                         : stream);
      }
      // The input names can be copied unchanged because each original stream contributes exactly
      // one entry, in the same order.
      per_camera->set_input_name(sync_set.input_name());
    }
  }
  QVPIPE_LOG(TRACE) << "node:" << dest.name() << " after expand syncset:\n"
                    << NodeConfigDebugString(dest);
  return OkStatus();
}

// True only if three things hold: no handler options written by the user, an operator that serves
// several cameras, and an upstream that runs as several instances. Options the user wrote take
// precedence over generated sets.
bool NeedNodeAddSyncSet(GraphConfig& graph, GraphConfig_Node& node) {
  if (HasHandlerOptions(node)) {
    QVPIPE_LOG(TRACE) << "node:" << node.name() << " no need add syncset:\n"
                      << NodeConfigDebugString(node);
    return false;
  }
  return node.mutable_operator_options()->support_multicam() &&
         HasMultiInstanceUpstream(graph, node);
}

// Builds sync sets from nothing for a node that now reads one stream per camera. The decision and
// the stream list come from `source`, whose names are still unexpanded, and only `dest` is
// changed.
Status AddNodeSyncSet(GraphConfig& graph, GraphConfig_Node& source, GraphConfig_Node& dest) {
  if (!NeedNodeAddSyncSet(graph, source)) {
    QVPIPE_LOG(TRACE) << "node:" << source.name() << " no need add syncset";
    return OkStatus();
  }
  dest.mutable_input_stream_handler()->set_input_stream_sync_policy("sync_set");
  ExpandList expand_stream;
  QVPIPE_RETURN_IF_ERROR(GetExpandInputStream(graph, source, &expand_stream));
  // NeedNodeAddSyncSet has just reported a multi-instance upstream, so the list must have an
  // entry. An empty one means the two lookups disagree, and the sets built below would be
  // identical for every camera.
  QVPIPE_CHECK(!expand_stream.empty());
  SyncSetInputStreamHandlerDefaultOptions* dest_sets = multicam_sync_set::MutableSyncSets(dest);
  dest_sets->mutable_sync_set()->clear();
  const std::vector<std::string> inputs = source.input_stream();
  const std::vector<std::string> input_names = source.mutable_operator_options()->input_name();
  // Every input of the node goes into each camera's set, expanded ones with the camera's index and
  // others by their plain name. With 3 cameras and 2 inputs this gives three sets of two streams.
  for (int camera = 0; camera < graph.max_camera_count(); ++camera) {
    SyncSetInputStreamHandlerDefaultOptions_SyncSet* sync_set = dest_sets->add_sync_set();
    for (const std::string& stream : inputs) {
      sync_set->add_input_stream(multicam_sync_set::Listed(expand_stream, stream)
                                     ? MakeIndexedName(stream, "_", camera)
                                     : stream);
    }
    sync_set->set_input_name(input_names);
  }
  QVPIPE_LOG(TRACE) << "node:" << source.name() << " after add syncset:\n"
                    << NodeConfigDebugString(dest);
  return OkStatus();
}

// Translates each node's policy word into a handler name. Nodes are handled in order and the first
// bad word ends the loop, so nodes before it already carry their handler name when the refusal is
// returned.
Status FillInputStreamHandler(GraphConfig& graph) {
  for (GraphConfig_Node& node : *graph.mutable_node()) {
    InputStreamHandlerConfig* handler = node.mutable_input_stream_handler();
    const std::string& policy = handler->input_stream_sync_policy();
    // Refused here: the handler lookup below treats an unknown word as a
    // broken invariant.
    if (!multicam_sync_set::IsKnownSyncPolicy(policy)) {
      return RefusedConfiguration(__FILE__, __LINE__, "node:", node.name(),
                                  " invalid input_stream_sync_policy:", policy,
                                  ", only support async/sync_set/sync_set_sort/sync_all");
    }
    handler->set_input_stream_handler(tool::GetIshNameFromSyncPolicy(policy));
    QVPIPE_LOG(TRACE) << "node:" << node.name() << " input_stream_handler:\n"
                      << JsonDump(handler->ToJson());
  }
  return OkStatus();
}

// Each call makes a new object, so a caller may change its result without affecting another's.
std::shared_ptr<InputStreamHandlerConfig> MakeDefaultInputStreamHandlerConfig() {
  return std::make_shared<InputStreamHandlerConfig>();
}

}  // namespace qvpipe
