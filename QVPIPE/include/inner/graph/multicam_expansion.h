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
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log/qvpipe_log.h"
#include "proto/calculator_config.h"
#include "proto/customize_param.h"
#include "util/config_refusal.h"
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

// ---- Distribution and merge nodes ----

// Appends "distribution_of_" + stream (outputs stream_i, i < count;
// operator options with frame_size) unless the destination has it.
Status AddDistributionNode(const std::string& stream, int count, GraphConfig& dest, int frame_size);
// Appends "merge_of_" + stream (inputs stream_expand_i, i < count; policy
// "async") unless the destination has it.
Status AddMergeNode(const std::string& stream, int count, bool batch, GraphConfig& dest);
// The distribution nodes in front of the copies of `node`; those feeding
// camera groups route "ByBalance".
Status AddUpStreamNode(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest);
// The merge (and re-distribution) node after the copies of `node`; sets
// `suffix` to "expand" when it adds one.
Status AddDownStreamNode(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest,
                         std::string& suffix);
// Written distribution and merge nodes, their streams split per copy of the
// operator behind or in front of them.
Status ExpandDistributionNode(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest);
Status ExpandMergeNode(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest);

// ---- Sync sets and input stream handlers ----

// A copy of `source` gets its sync sets split per camera where they name
// streams that come from several copies.
Status ExpandNodeSyncSet(GraphConfig& graph, GraphConfig_Node& source, GraphConfig_Node& dest);
Status ExpandSyncSetStream(GraphConfig& graph, GraphConfig_Node& source, GraphConfig_Node& dest);
// A multi-camera operator without handler options fed by several copies.
bool NeedNodeAddSyncSet(GraphConfig& graph, GraphConfig_Node& node);
// One sync set per camera for such an operator.
Status AddNodeSyncSet(GraphConfig& graph, GraphConfig_Node& source, GraphConfig_Node& dest);
// Every node gets a handler configuration whose handler follows its sync
// policy; Invalid argument for a policy other than "async", "sync_set",
// "sync_set_sort" and "sync_all".
Status FillInputStreamHandler(GraphConfig& graph);
// Policy "sync_set", handler "IntraFrameSyncSet", no options.
std::shared_ptr<InputStreamHandlerConfig> MakeDefaultInputStreamHandlerConfig();

// ---- Operator copies and input rewiring ----

// Checks `node`, then rewrites it as one node (instance_cnt below 2) or
// expands it into copies with the distribution and merge nodes they need.
Status ExpandOperatorNode(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest);
Status ExpandMultiInstanceNode(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest);
Status ExpandCurNode(GraphConfig& graph, GraphConfig& dest, GraphConfig_Node& node,
                     const std::string& suffix);
Status UpdateOperatorNode(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest);
// The single node `p` of `node` reads every copy of a multi-instance producer.
Status ExpandNodeInputStream(GraphConfig& graph, GraphConfig_Node& node, GraphConfig& dest,
                             GraphConfig_Node& p);
// `p`'s input names follow the renamed output names of its producers' copies.
Status ExpandNodeInputName(GraphConfig& graph, GraphConfig_Node& node, GraphConfig_Node& p);
Status AdjustInputStreamInfo(const GraphConfig_Node& node, GraphConfig_Node& copy, int index);
Status AdjustNodeOutputName(GraphConfig_Node& node, GraphConfig_Node& copy, int index);
// Renames `old_stream` to `new_stream` in the copy's sync sets (creating an
// empty sync-set extension when it has none).
Status ReplaceSyncSetStream(GraphConfig& graph, GraphConfig_Node& copy,
                            const std::string& old_stream, const std::string& new_stream);
// "_" + index before the last "." of `name` ("a.b" gives "a_1.b"); at the
// end when there is no ".".
std::string InsertIndexBeforeLastDot(const std::string& name, int index);

// ---- The pass ----

// Writes into `result` (empty) the per-camera expansion of `input`. The
// input keeps its nodes and names, but the option records it shares with the
// working copy receive the preparation's changes. On failure the first
// failing step's status is returned and the result is unspecified.
Status ExpandCalculatorNode(GraphConfig& input, const CustomizeParam& param, GraphConfig& result);
// Every operator node with several output streams gets one, name + "_out",
// which its consumers then read.
Status MergeOperatorNodeOutPutStream(GraphConfig& graph);

}  // namespace qvpipe
