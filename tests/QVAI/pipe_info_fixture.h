// Graph configurations built in code for the pipe information and the
// business utilities, and a pipe information initialised from them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "business_utils/pipe_info.h"
#include "proto/calculator_config.h"

namespace qvai_test {

// One graph node; operator nodes ("CustomizeOp") get operator options.
struct NodeDesc {
  NodeDesc(std::string node_name, std::string op_type, bool support_multicam = false,
           std::vector<int32_t> camera_ids = {}, std::string calculator_name = "CustomizeOp")
      : name(std::move(node_name)),
        type(std::move(op_type)),
        multicam(support_multicam),
        cameras(std::move(camera_ids)),
        calculator(std::move(calculator_name)) {}

  std::string name;
  std::string type;
  bool multicam = false;
  std::vector<int32_t> cameras;  // inner camera slots
  std::string calculator = "CustomizeOp";
};

inline qvpipe::GraphConfig GraphOf(const std::vector<NodeDesc>& nodes, int32_t max_camera_count = 2,
                                   int32_t async_depth = 4) {
  qvpipe::GraphConfig graph;
  graph.set_graph_name("graph");
  graph.set_business_op_name("Business");
  graph.set_max_camera_count(max_camera_count);
  graph.set_async_depth(async_depth);
  for (const NodeDesc& desc : nodes) {
    qvpipe::GraphConfig_Node* node = graph.add_node();
    node->set_name(desc.name);
    node->set_calculator(desc.calculator);
    if (desc.calculator != "CustomizeOp") continue;
    qvpipe::OperatorOptions* options = node->mutable_operator_options();
    options->set_type(desc.type);
    options->set_support_multicam(desc.multicam);
    for (int32_t camera : desc.cameras) options->mutable_camera_id_set()->add_id(camera);
  }
  return graph;
}

using ModelDirMap = std::unordered_map<std::string, std::string>;

// A pipe information over `running` (and `file`, the same graph unless
// given), with the model map and pointers given.
inline std::shared_ptr<qvai::PipeInfo> InitializedPipeInfo(
    const qvpipe::GraphConfig& running, const ModelDirMap& models,
    qvpipe::QvpipeUtil* util = nullptr, const qvpipe::GraphConfig* file = nullptr,
    qvpipe::QvPipe* pipe = nullptr) {
  auto info = std::make_shared<qvai::PipeInfo>();
  qvai::PipeInfo::InitParam param;
  param.graph_config = &running;
  param.ori_graph_config = file != nullptr ? file : &running;
  param.model_dir_map = &models;
  param.qvpipe_util = util;
  param.qvpipe_handle = pipe;
  info->Initialize(param);
  return info;
}

}  // namespace qvai_test
