// The per-camera expansion of a graph configuration: a graph written once
// for all cameras becomes one in which per-camera operators exist once per
// camera, grouped operators once per camera group, and streams between them
// are split and joined by added distribution and merge nodes.
//
// Words used throughout: an operator node has the calculator "CustomizeOp";
// a multi-camera operator has support_multicam true, a per-camera one false;
// the camera count is the graph's max_camera_count after the custom
// parameters; the producer of a stream is the first node whose first output
// stream has that name. Operator options, handler configurations and their
// sync sets are read through the creating accessors, so a node inspected
// here may gain default records. Single-threaded; the functions touch only
// their arguments and the log.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "log/qvpipe_log.h"
#include "proto/calculator_config.h"
#include "proto/customize_param.h"
#include "util/status.h"
#include "util/status_builder.h"

namespace qvpipe {

// ---- Text utilities ----

// text + piece + n in decimal: ("det_out", "_", 3) gives "det_out_3".
std::string MakeIndexedName(const std::string& text, const char* piece, int n);
// The values in decimal with `separator` between them; "" for none.
std::string JoinInts(const std::vector<int>& values, const std::string& separator);
// Old option keys and the names they stand for.
const std::map<std::string, std::string>& OptionKeyAliases();
// Replaces every occurrence of each alias by its name (INFO "replace:" key
// "to:" name before each); the search goes on after the inserted name.
// Always 0.
int ReplaceStringUtil(std::string& text);
// The record written as JSON with an indent of 4 blanks.
std::string GraphConfigDebugString(const GraphConfig& graph);
std::string NodeConfigDebugString(const GraphConfig_Node& node);

// ---- Lookups (results point into the graph's node list) ----

// The first node whose first output stream is `stream`; nodes without
// output streams produce nothing. Null when there is none.
GraphConfig_Node* FindNodeByOutputStream(GraphConfig& graph, const std::string& stream);
// Every node that reads `stream`, in node order.
std::vector<GraphConfig_Node*> FindDownstreamNodes(GraphConfig& graph, const std::string& stream);
// The producer of each input stream of `node`, in input order (repeated
// producers repeated, inputs without one skipped).
std::vector<GraphConfig_Node*> FindUpstreamNodes(GraphConfig& graph, const GraphConfig_Node& node);
// The first node with operator options whose output_name lists `name`.
GraphConfig_Node* FindNodeByOutputName(GraphConfig& graph, const std::string& name);
// Some producer of `node` is a per-camera operator with instance_cnt above 1.
bool HasMultiInstanceUpstream(GraphConfig& graph, const GraphConfig_Node& node);
// The node has a handler configuration whose options hold a thread-pool
// extension or a non-empty sync-set list.
bool HasHandlerOptions(const GraphConfig_Node& node);

// ---- Expansion decisions ----

// (stream or input name, count) pairs in insertion order.
using ExpandList = std::vector<std::pair<std::string, int32_t>>;

// `node` (an operator with instance_cnt above 1) needs a distribution node
// in front of its input `stream`.
bool NeedAddDistributionNode(GraphConfig& graph, GraphConfig_Node& node, const std::string& stream);
// A multi-camera operator with instance_cnt 2 or more and no camera expand
// set: its copies rename their output names.
bool NeedAdjustNodeOutputName(GraphConfig_Node& node);
// Some producer of `node` renames its output names.
bool NeedExpandNodeInputName(GraphConfig& graph, GraphConfig_Node& node);
// The output of `node` (instance_cnt above 1) must be merged and split again.
bool NeedAddMergeDistributionNode(GraphConfig& graph, GraphConfig_Node& node);
// (whether `stream` comes from several copies, how many).
std::pair<bool, int32_t> NeedExpandNodeInputStream(GraphConfig& graph, const std::string& stream);
// Some input of `node` (instance_cnt 1) comes from several copies.
bool NeedExpandNodeInputStream(GraphConfig& graph, GraphConfig_Node& node);
// The copies of `node` (instance_cnt above 1) read renamed inputs.
bool NeedAdjustInputStream(GraphConfig& graph, GraphConfig_Node& node);
// The streams of a multi-camera `node` to split per camera; always OK.
Status GetExpandInputStream(GraphConfig& graph, GraphConfig_Node& node, ExpandList* out);
// The input names of `node` that its producers' copies rename; always OK.
Status GetExpandNodeInputName(GraphConfig& graph, GraphConfig_Node& node, ExpandList* out);
// QVPIPE_RET_CHECK failures for a null node, a calculator other than
// "CustomizeOp", missing operator options or instance_cnt 0.
Status CheckOperatorNode(const GraphConfig_Node* node);

// ---- Instance counts, camera groups and camera id sets ----

// async_depth 0 becomes 1, the custom parameters apply, frame sizes are
// clamped, camera modes assigned and "no_thread" applied. Invalid argument
// when the custom parameters name the type of an operator with a camera
// expand set.
Status AdjustOriginGraphConfig(GraphConfig& graph, const CustomizeParam& param);
Status AdjustCustomParam(GraphConfig& graph, const CustomizeParam& param);
Status AdjustInstanceCnt(GraphConfig& graph, const std::map<std::string, int32_t>& instance_cnt);
Status AdjustNonMultiCamInstanceCnt(GraphConfig& graph);
Status AdjustMultiCamInstanceCnt(GraphConfig& graph,
                                 const std::map<std::string, int32_t>& instance_cnt);
Status SetOperatorCameraMode(GraphConfig& graph);
Status ApplyNoThreadExecMode(GraphConfig& graph);
// The cameras 0 .. camera_count-1 spread over the node's expand_cnt groups
// (round robin, or filling group_set's counts). The node must have a camera
// expand set; Invalid argument unless 1 < expand_cnt <= camera_count and
// group_set is empty or has expand_cnt entries.
Status GetAssignCameraId(int camera_count, const GraphConfig_Node& node,
                         std::vector<std::vector<int>>* groups);
// The camera id set of copy `expand_index` of `source`. Invalid argument
// when the source's camera groups cannot serve that copy.
Status ExpandNodeSetCameraIdSet(GraphConfig& graph, const GraphConfig_Node& source,
                                GraphConfig_Node& copy, unsigned int expand_index);

namespace multicam {

// A configuration that breaks a condition the expansion relies on: an ERROR
// record of the pieces (module "PIPE") and Invalid argument with the pieces
// joined in annotate form.
template <typename... Pieces>
Status RefusedConfiguration(const char* file, int line, const Pieces&... pieces) {
  if (!QvpipeLogIsOff("PIPE", LOG_LEVEL_ERROR)) {
    internal::LogMessage record(QVPIPE_LOG_KEYWORD, "PIPE", LOG_LEVEL_ERROR, file, __func__, line);
    (void)(record.stream() << ... << pieces);
  }
  StatusBuilder builder(StatusCode::kInvalidArgument, file, line);
  (void)(builder << ... << pieces);
  return builder;
}

}  // namespace multicam
}  // namespace qvpipe
