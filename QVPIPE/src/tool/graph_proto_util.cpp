/*
 * Checks a graph configuration and adjusts its frame sizes. CheckGraphConfig first requires a
 * graph name and distinct node names, then sends each "CustomizeOp" node through
 * CheckOperatorNodeConfig, which calls the camera checks where the options ask for them. The first
 * failure ends the run and is returned. AdjustFrameSize is a separate pass that changes the
 * configuration in place instead of refusing it.
 */
#include "tool/graph_proto_util.h"

#include <set>
#include <string>

#include "log/qvpipe_log.h"
#include "util/status_builder.h"

namespace qvpipe {
namespace graph_proto_util {

Status CheckNodeName(const GraphConfig& config) {
  if (config.graph_name().empty()) {
    QVPIPE_LOG(ERROR) << "pipeline must have name!";
    return StatusBuilder(StatusCode::kNotFound, __FILE__, __LINE__)
           << "every pipeline must have graph_name!";
  }
  std::set<std::string> names;
  for (const GraphConfig_Node& node : config.node()) {
    // insert reports false in second when the name is already there. Two nodes with empty names
    // collide as well.
    if (!names.insert(node.name()).second) {
      return StatusBuilder(StatusCode::kAlreadyExists, __FILE__, __LINE__)
             << "node name:" << node.name() << "in graph:" << config.graph_name()
             << " already exist!";
    }
  }
  return OkStatus();
}

Status CheckNodeCameraIdSet(const GraphConfig& config, GraphConfig_Node& node) {
  OperatorOptions* options = node.mutable_operator_options();
  const std::vector<int32_t>& ids = options->mutable_camera_id_set()->id();
  // Mode 3 needs exactly one id. The other modes that get here may list several ids or none.
  if (options->camera_mode() == 3 && ids.size() != 1) {
    return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__)
           << "Node:" << node.name() << " error camera_id_set.id_size[" << ids.size() << "]:"
           << " must be = 1";
  }
  std::set<int32_t> camera_id;
  for (int32_t id : ids) {
    QVPIPE_RET_CHECK(0 == camera_id.count(id))
        << "Node:" << node.name() << "camera_id:" << id << "has been setted.";
    // The limit itself is refused: with max_camera_count 4, id 3 passes and id 4 fails.
    if (id >= config.max_camera_count()) {
      return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__)
             << "Node:" << node.name() << "camera_id:" << id << " must be < "
             << config.max_camera_count();
    }
    camera_id.insert(id);
  }
  return OkStatus();
}

Status CheckNodeCameraExpandSet(const GraphConfig& config, const GraphConfig_Node& node) {
  const OperatorOptions_camera_expand& expand = node.operator_options().camera_expand_set();
  const int32_t expand_cnt = expand.expand_cnt();
  // One is an error, while zero or less means there is nothing to expand and ends the check with
  // OK. The group checks below therefore work with a count of at least 2.
  if (expand_cnt == 1) {
    return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__)
           << node.name() << "camera_expand must have expand_cnt";
  }
  if (expand_cnt <= 0) {
    QVPIPE_LOG(INFO) << node.name() << "camera_expand_cnt" << expand_cnt;
    return OkStatus();
  }
  // group_set may be left out; when given, it needs one entry for each expansion.
  if (!expand.group_set().empty() && expand.group_set_size() != expand_cnt) {
    return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__)
           << node.name() << "camera_expand group_set_size must be expand_cnt";
  }
  // 64 bits: a sum of large entries must not wrap into an acceptable one.
  int64_t sum = 0;
  for (int32_t cameras : expand.group_set()) {
    if (cameras <= 0) {
      return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__)
             << node.name() << "camera_expand group_set must be bigger than 0";
    }
    sum += cameras;
  }
  // Each entry has been found positive by now, so a zero sum can only come from an empty
  // group_set.
  if (sum == 0) return OkStatus();
  // With max_camera_count 8, groups {4, 4} pass quietly, {4, 2} pass with a warning below, and {4,
  // 6} are refused.
  if (sum > config.max_camera_count()) {
    return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__)
           << node.name() << " camera_expand instance_cnt[" << sum << "] >  max_camera_count["
           << config.max_camera_count() << "]";
  }
  if (sum < config.max_camera_count()) {
    QVPIPE_LOG(WARN) << node.name() << " camera_expand instance_cnt[" << sum
                     << "] not equal max_camera_count[" << config.max_camera_count() << "]";
  }
  return OkStatus();
}

Status CheckOperatorNodeConfig(const GraphConfig& config, GraphConfig_Node& node) {
  QVPIPE_RET_CHECK(node.has_operator_options()) << " CustomizeOp must set operator_options\n ";
  const OperatorOptions& options = node.operator_options();
  if (options.input_name().empty()) {
    return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__)
           << node.name() << " must have input_name";
  }
  if (options.op_category().empty()) {
    return StatusBuilder(StatusCode::kInvalidArgument, __FILE__, __LINE__)
           << node.name() << " must have non-empty op_category";
  }
  // Modes 0 and 1 skip the id check, so their camera_id_set is not looked at.
  if (options.camera_mode() > 1) QVPIPE_RETURN_IF_ERROR(CheckNodeCameraIdSet(config, node));
  if (options.has_camera_expand_set()) {
    QVPIPE_RETURN_IF_ERROR(CheckNodeCameraExpandSet(config, node));
  }
  return OkStatus();
}

}  // namespace graph_proto_util

Status CheckGraphConfig(GraphConfig& config) {
  QVPIPE_LOG(INFO) << "default graph_name:" << config.graph_name();
  QVPIPE_LOG(INFO) << "default async_depth:" << config.async_depth();
  QVPIPE_LOG(INFO) << "default max_camera_count:" << config.max_camera_count();
  QVPIPE_RETURN_IF_ERROR(graph_proto_util::CheckNodeName(config));
  for (GraphConfig_Node& node : *config.mutable_node()) {
    // Nodes of other calculators take part only in the name check above.
    if (node.calculator() != "CustomizeOp") continue;
    QVPIPE_RETURN_IF_ERROR(graph_proto_util::CheckOperatorNodeConfig(config, node));
  }
  return OkStatus();
}

Status AdjustFrameSize(GraphConfig& config) {
  for (GraphConfig_Node& node : *config.mutable_node()) {
    if (node.calculator() != "CustomizeOp") continue;
    OperatorOptions* options = node.mutable_operator_options();
    // The minimum must be capped before the frame size is compared with it. With async_depth 4, a
    // minimum of 6 and a frame size of 3, the minimum becomes 4 and then the frame size 4; in the
    // reverse order the frame size would end at 6, above async_depth.
    if (options->min_frame_size() > config.async_depth()) {
      QVPIPE_LOG(WARN) << "node name:" << node.name() << "min_frame_size > async_depth!";
      options->set_min_frame_size(config.async_depth());
    }
    if (options->frame_size() < options->min_frame_size()) {
      QVPIPE_LOG(WARN) << "node name:" << node.name() << "frame_size: max < min !";
      options->set_frame_size(options->min_frame_size());
    }
  }
  return OkStatus();
}

}  // namespace qvpipe
