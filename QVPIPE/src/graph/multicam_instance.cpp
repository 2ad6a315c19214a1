// Instance counts, camera modes, camera groups and camera id sets, set
// before the per-camera expansion copies anything.
#include "graph/multicam_expansion.h"
#include "tool/graph_proto_util.h"

namespace qvpipe {
namespace multicam_instance {

bool IsOperatorNode(const GraphConfig_Node& node) { return node.calculator() == "CustomizeOp"; }

}  // namespace multicam_instance

// The order matters: the parameters fix the camera count and from it the instance counts, and the
// camera modes are then chosen from those counts. An async depth of 0 becomes 1 first, and a
// positive parameter can still replace it.
Status AdjustOriginGraphConfig(GraphConfig& graph, const CustomizeParam& param) {
  if (graph.async_depth() == 0) graph.set_async_depth(1);
  QVPIPE_RETURN_IF_ERROR(AdjustCustomParam(graph, param));
  QVPIPE_RETURN_IF_ERROR(AdjustFrameSize(graph));
  QVPIPE_RETURN_IF_ERROR(SetOperatorCameraMode(graph));
  return ApplyNoThreadExecMode(graph);
}

// A parameter of zero or less leaves the graph's own value in place. Instance counts come last
// because they are derived from the camera count set here.
Status AdjustCustomParam(GraphConfig& graph, const CustomizeParam& param) {
  if (param.max_camera_count > 0) {
    graph.set_max_camera_count(param.max_camera_count);
    QVPIPE_LOG(INFO) << "reset max_camera_count to " << param.max_camera_count;
  }
  if (param.async_depth > 0) {
    graph.set_async_depth(param.async_depth);
    QVPIPE_LOG(INFO) << "reset async_depth to " << param.async_depth;
  }
  return AdjustInstanceCnt(graph, param.instance_cnt);
}

Status AdjustInstanceCnt(GraphConfig& graph, const std::map<std::string, int32_t>& instance_cnt) {
  QVPIPE_RETURN_IF_ERROR(AdjustNonMultiCamInstanceCnt(graph));
  return AdjustMultiCamInstanceCnt(graph, instance_cnt);
}

// Operators without multi-camera support run once per camera, so any configured count is
// overwritten. A camera count of 0 gives them 0 instances, which CheckOperatorNode later refuses.
Status AdjustNonMultiCamInstanceCnt(GraphConfig& graph) {
  const int32_t camera_count = graph.max_camera_count();
  for (GraphConfig_Node& node : *graph.mutable_node()) {
    if (!multicam_instance::IsOperatorNode(node)) continue;
    OperatorOptions* options = node.mutable_operator_options();
    if (options->support_multicam()) continue;
    options->set_instance_cnt(camera_count);
    QVPIPE_LOG(INFO) << "Force node:" << node.name() << " instance_cnt to" << camera_count;
  }
  return OkStatus();
}

// Chooses the count for multi-camera operators. A non-empty custom map takes precedence: listed
// types get its count, and types it lacks keep the count they were configured with. Without a map,
// the number of camera groups decides, and a node without groups gets 1.
Status AdjustMultiCamInstanceCnt(GraphConfig& graph,
                                 const std::map<std::string, int32_t>& instance_cnt) {
  const int32_t camera_count = graph.max_camera_count();
  for (GraphConfig_Node& node : *graph.mutable_node()) {
    if (!multicam_instance::IsOperatorNode(node)) continue;
    OperatorOptions* options = node.mutable_operator_options();
    if (!options->support_multicam()) continue;
    if (!instance_cnt.empty()) {
      // The key is the operator type, not the node name, so nodes of the same type share one
      // custom count.
      auto found = instance_cnt.find(options->type());
      if (found == instance_cnt.end()) continue;
      // Groups and a custom count would contradict each other.
      if (options->has_camera_expand_set()) {
        return RefusedConfiguration(
            __FILE__, __LINE__, "Check failed: !node.operator_options().has_camera_expand_set() ",
            node.name());
      }
      options->set_instance_cnt(found->second);
      QVPIPE_LOG(INFO) << " node:" << node.name() << " set_instance_int:" << found->second
                       << " by customize param\n"
                       << NodeConfigDebugString(node);
    } else if (options->has_camera_expand_set()) {
      OperatorOptions_camera_expand* expand = options->mutable_camera_expand_set();
      // There cannot be more groups than cameras. With expand_cnt 4 and 2 cameras, the count drops
      // to 2 and the group sizes are discarded, because GetAssignCameraId refuses a size list
      // whose length differs from the group count; the cameras are then dealt out evenly.
      if (camera_count < expand->expand_cnt()) {
        QVPIPE_LOG(WARN) << "node:" << node.name() << " ori expand_cnt:" << expand->expand_cnt()
                         << " > "
                         << "max_camera_cnt:" << camera_count << "reset expand_cnt to "
                         << camera_count << " unenable the group_set";
        expand->set_expand_cnt(camera_count);
        expand->mutable_group_set()->clear();
      }
      options->set_instance_cnt(expand->expand_cnt());
      QVPIPE_LOG(INFO) << " node:" << node.name() << " set_instance_int:" << expand->expand_cnt()
                       << " by camera_expand_set";
    } else {
      options->set_instance_cnt(1);
    }
  }
  return OkStatus();
}

// Needs the final instance counts. Mode 3 marks operators without multi-camera support, 2 marks
// multi-camera operators split into several groups, and 1 marks the other multi-camera operators.
// A multi-camera node with a count of 0 or less keeps its mode.
Status SetOperatorCameraMode(GraphConfig& graph) {
  for (GraphConfig_Node& node : *graph.mutable_node()) {
    if (!multicam_instance::IsOperatorNode(node)) continue;
    OperatorOptions* options = node.mutable_operator_options();
    if (options->support_multicam()) {
      if (options->instance_cnt() == 1) {
        options->set_camera_mode(1);
      } else if (options->instance_cnt() > 1) {
        options->set_camera_mode(options->has_camera_expand_set() ? 2 : 1);
      }
    } else {
      // This entry is a placeholder: UpdateOperatorNode writes to element 0 of the set, while
      // ExpandNodeSetCameraIdSet clears it and adds the index of the copy.
      options->mutable_camera_id_set()->add_id(0);
      options->set_camera_mode(3);
    }
  }
  return OkStatus();
}

Status ApplyNoThreadExecMode(GraphConfig& graph) {
  if (graph.exec_mode() != "no_thread") return OkStatus();
  for (GraphConfig_Node& node : *graph.mutable_node()) {
    if (node.has_operator_options()) node.mutable_operator_options()->set_related(true);
  }
  return OkStatus();
}

// Splits cameras 0 to camera_count - 1 among the groups. It requires more than one group, no more
// groups than cameras, and group sizes that are either absent or given once per group; otherwise
// the configuration is refused and groups is left empty.
Status GetAssignCameraId(int camera_count, const GraphConfig_Node& node,
                         std::vector<std::vector<int>>* groups) {
  groups->clear();
  const OperatorOptions_camera_expand& expand = node.operator_options().camera_expand_set();
  const int group_cnt = expand.expand_cnt();
  if (!(group_cnt > 1)) {
    return RefusedConfiguration(__FILE__, __LINE__, "Check failed: group_cnt > 1 ", node.name());
  }
  if (!(group_cnt <= camera_count)) {
    return RefusedConfiguration(__FILE__, __LINE__, "Check failed: group_cnt <= camera_cnt ",
                                node.name());
  }
  const std::vector<int32_t> camera_cnt_per_group = expand.group_set();
  if (!camera_cnt_per_group.empty() &&
      camera_cnt_per_group.size() != static_cast<size_t>(group_cnt)) {
    return RefusedConfiguration(__FILE__, __LINE__,
                                "Check failed: group_cnt == camera_cnt_per_group.size() ",
                                node.name(), " group_set_size must be expand_cnt");
  }
  groups->resize(static_cast<size_t>(group_cnt));
  // Without sizes the cameras are dealt out in turn: 5 cameras in 2 groups give {0, 2, 4} and {1,
  // 3}.
  if (camera_cnt_per_group.empty()) {
    for (int camera = 0; camera < camera_count; ++camera) {
      (*groups)[static_cast<size_t>(camera % group_cnt)].push_back(camera);
    }
  } else {
    // With sizes the dealing skips full groups. For 5 cameras and sizes {2, 3}, cameras 0 to 3
    // alternate, then camera 4 finds group 0 full and goes to group 1, giving {0, 2} and {1, 3,
    // 4}. start advances once per assigned camera, so the next search begins one group further on.
    std::vector<int> assigned(static_cast<size_t>(group_cnt), 0);
    int start = 0;
    for (int camera = 0; camera < camera_count; ++camera) {
      for (int step = 0; step < group_cnt; ++step) {
        const size_t group = static_cast<size_t>((start + step) % group_cnt);
        if (assigned[group] < camera_cnt_per_group[group]) {
          (*groups)[group].push_back(camera);
          ++assigned[group];
          ++start;
          break;
        }
      }
    }
  }
  for (const std::vector<int>& group : *groups) {
    QVPIPE_LOG(TRACE) << node.name() << "assign camera_id_set" << JoinInts(group, " ");
  }
  return OkStatus();
}

// Decides which cameras a copy serves: its own index in camera mode 3, or the cameras of the group
// with that index when the source has groups. A copy with neither has no ids added here.
Status ExpandNodeSetCameraIdSet(GraphConfig& graph, const GraphConfig_Node& source,
                                GraphConfig_Node& copy, unsigned int expand_index) {
  OperatorOptions* copy_options = copy.mutable_operator_options();
  // Drops ids taken over from the source node; otherwise copy 2 of a single-camera operator would
  // list the placeholder 0 as well as 2.
  if (copy_options->has_camera_id_set())
    copy_options->mutable_camera_id_set()->mutable_id()->clear();
  const OperatorOptions& options = source.operator_options();
  if (options.camera_mode() == 3) {
    copy_options->mutable_camera_id_set()->add_id(static_cast<int32_t>(expand_index));
  }
  if (options.has_camera_expand_set()) {
    std::vector<std::vector<int>> camera_id_set;
    QVPIPE_RETURN_IF_ERROR(GetAssignCameraId(graph.max_camera_count(), source, &camera_id_set));
    // The copy now holds concrete camera ids, so the group description is removed from it.
    copy_options->clear_camera_expand_set();
    if (camera_id_set.empty()) {
      return RefusedConfiguration(__FILE__, __LINE__, "Check failed: !camera_id_set.empty() ",
                                  source.name());
    }
    // The instance count normally equals the number of groups, but a node whose type is missing
    // from a custom map keeps its configured count, which may be larger.
    if (!(expand_index < camera_id_set.size())) {
      return RefusedConfiguration(
          __FILE__, __LINE__, "Check failed: expand_idx < camera_id_set.size() ", source.name());
    }
    copy_options->mutable_camera_id_set()->set_id(camera_id_set[expand_index]);
  }
  return OkStatus();
}

}  // namespace qvpipe
