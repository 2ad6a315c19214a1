// A graph configuration checked, expanded per camera and put in run order,
// with every node's calculator contract and every stream end wired to its
// producer: the form from which the calculator graph builds its nodes,
// streams and executors.
//
// Initialize runs once on the initialising thread; afterwards the object is
// read-only and may be read from several threads without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "calculator/calculator_contract.h"
#include "packet/packet_type.h"
#include "proto/calculator_config.h"
#include "proto/customize_param.h"
#include "util/status.h"

namespace qvpipe {

class ValidatedGraphConfig;

// One node of the validated configuration.
class NodeTypeInfo {
 public:
  enum class NodeType : int { UNKNOWN = 0, CALCULATOR = 1, GRAPH_INPUT_STREAM = 2 };

  // A calculator (index = position in the node list) or a graph input stream
  // (index = node count + position among the graph's input streams).
  struct NodeRef {
    NodeType type = NodeType::UNKNOWN;
    int index = -1;
  };

  NodeTypeInfo() = default;
  NodeTypeInfo(NodeTypeInfo&&) = default;
  NodeTypeInfo& operator=(NodeTypeInfo&&) = default;

  // Sets up and fills the contract of `node` at `node_index` of the
  // validated configuration, and checks its input_stream_info entries and
  // the packet types the calculator declared.
  Status Initialize(const ValidatedGraphConfig& validated_graph, const GraphConfig_Node& node,
                    int node_index);

  const CalculatorContract& Contract() const { return contract_; }
  CalculatorContract& Contract() { return contract_; }
  const NodeRef& Node() const { return node_; }
  // First positions of the node's ends in the validated configuration's
  // input and output stream lists; negative until wired.
  int InputStreamBaseIndex() const { return first_input_stream_; }
  int OutputStreamBaseIndex() const { return first_output_stream_; }
  // The source nodes and graph input streams that feed the node (NodeRef
  // indexes).
  const std::unordered_set<int>& AncestorSources() const { return source_ancestors_; }

  // A service (input side packet) the node needs at run time.
  struct SidePacketRequirement {
    std::string name;
    bool optional = false;
    bool IsOptional() const { return optional; }
  };
  // The sync policy and sync sets the node's input side follows when its
  // configuration names no handler; an empty policy leaves the node's own
  // handler configuration in force. Nothing in the validation sets them.
  const std::string& InputStreamSyncPolicy() const { return input_stream_sync_policy_; }
  const std::vector<SyncSetInputStreamHandlerDefaultOptions_SyncSet>& SyncSets() const {
    return sync_sets_;
  }
  void SetInputStreamSync(
      const std::string& policy,
      const std::vector<SyncSetInputStreamHandlerDefaultOptions_SyncSet>& sets) {
    input_stream_sync_policy_ = policy;
    sync_sets_ = sets;
  }
  // The services the node requires, in the order it looks them up.
  const std::vector<SidePacketRequirement>& InputSidePackets() const { return side_packets_; }
  void AddInputSidePacket(const std::string& name, bool optional) {
    side_packets_.push_back(SidePacketRequirement{name, optional});
  }

 private:
  friend class ValidatedGraphConfig;

  CalculatorContract contract_;
  int first_input_stream_ = -1;
  int first_output_stream_ = -1;
  NodeRef node_;
  std::unordered_set<int> source_ancestors_;
  std::string input_stream_sync_policy_;
  std::vector<SyncSetInputStreamHandlerDefaultOptions_SyncSet> sync_sets_;
  std::vector<SidePacketRequirement> side_packets_;
};

// One end of a stream.
struct EdgeInfo {
  int upstream = -1;  // input ends: index of the producing output end
  NodeTypeInfo::NodeRef parent_node;
  std::string name;
  PacketType* packet_type = nullptr;  // owned by a contract or the configuration
  bool back_edge = false;
};

class ValidatedGraphConfig {
 public:
  // Uninitialised; thread settings "DEFAULT", "Default", the middle of the
  // round-robin real-time priority range, 0 threads, 0 threads per CPU.
  ValidatedGraphConfig();
  ValidatedGraphConfig(const ValidatedGraphConfig&) = delete;
  ValidatedGraphConfig& operator=(const ValidatedGraphConfig&) = delete;

  // Checks `input`, expands it per camera with `param`, fills every node's
  // contract, sorts the nodes when a consumer precedes its producer and
  // wires and type-checks every stream. The first failing step's status is
  // returned; a failed object is only fit to be discarded. A second call is
  // a QVPIPE_RET_CHECK failure.
  Status Initialize(const GraphConfig& input, const CustomizeParam& param);
  bool Initialized() const { return initialized_; }

  // The expanded configuration, nodes in run order, with the default
  // executor entry.
  const GraphConfig& Config() const { return config_; }
  // Nodes write their default handler configurations back into it.
  GraphConfig& MutableConfig() { return config_; }
  // One per node of Config(), same order.
  const std::vector<NodeTypeInfo>& CalculatorInfos() const { return calculators_; }
  std::vector<NodeTypeInfo>& MutableCalculatorInfos() { return calculators_; }
  const std::vector<NodeTypeInfo*>& SortedNodes() const { return sorted_node_infos_; }
  // Node input ends grouped by node; graph input streams, then node output
  // ends grouped by node.
  const std::vector<EdgeInfo>& InputStreamInfos() const { return input_streams_; }
  std::vector<EdgeInfo>& MutableInputStreamInfos() { return input_streams_; }
  const std::vector<EdgeInfo>& OutputStreamInfos() const { return output_streams_; }
  // The output end's index for a stream name; -1 when nothing produces it.
  int OutputStreamIndex(const std::string& name) const;

  const std::string& ThreadPolicy() const { return thread_policy_; }
  const std::string& ThreadpoolPolicy() const { return threadpool_policy_; }
  int64_t ThreadPriority() const { return thread_priority_; }
  int64_t NumThreads() const { return num_threads_; }
  int64_t NumThreadsPerCpu() const { return num_threads_per_cpu_; }
  // The distinct cpu_id sets of the input's operator nodes ({-1} for none).
  const std::set<std::set<int>>& NodeCpuSets() const { return node_cpu_sets_; }

  // The node's name (its calculator when unnamed), with "_" and its 1-based
  // rank among the nodes sharing that name when it is not unique.
  static std::string NodeNameForIndex(const GraphConfig& config, int node_index);
  // "default", "gpu" and names beginning with "__".
  static bool IsReservedExecutorName(const std::string& name);
  // With a graph-level input stream handler, every node without its own gets
  // one with the graph's policy and handler name (and the graph's options
  // when they carry a thread-pool or non-empty sync-set extension).
  static void ApplyGraphInputStreamHandler(GraphConfig* config);

 private:
  void CollectNodeCpuSets(const GraphConfig& input);
  // A graph output stream written by an operator that the expansion copied
  // (one copy per camera or group, each with an output of its own) is
  // produced by no node of `expanded`: refused with the stream's name and
  // the reason. `source` is the configuration the expansion read.
  static Status CheckCopiedGraphOutputs(const GraphConfig& source, const GraphConfig& expanded);
  void CopyGraphThreadSettings(const GraphConfig& expanded);
  Status AddPredefinedExecutorConfigs();
  Status BuildNodeInfos();
  Status FillSortedNodeInfos();
  Status TopologicalSortNodes();
  Status CheckExecutorNames() const;

  Status BuildStreamInfos(bool* need_sorting_ptr);
  Status RegisterOutputStream(const NodeTypeInfo::NodeRef& node, const std::string& name,
                              PacketType* packet_type);
  Status AddOutputStreamsForNode(NodeTypeInfo* node_type_info);
  Status AddInputStreamsForNode(NodeTypeInfo* node_type_info, bool* need_sorting_ptr);
  Status ResolveBackEdgeUpstreams();
  static Status ResolveAnyTypes(std::vector<EdgeInfo>* input_streams,
                                std::vector<EdgeInfo>* output_streams);
  Status CheckStreamTypes() const;
  Status CollectAncestorSources();

  std::set<std::set<int>> node_cpu_sets_;
  std::string thread_policy_ = "DEFAULT";
  std::string threadpool_policy_ = "Default";
  int64_t thread_priority_;
  int64_t num_threads_ = 0;
  int64_t num_threads_per_cpu_ = 0;
  bool initialized_ = false;
  GraphConfig config_;
  std::vector<NodeTypeInfo> calculators_;
  std::vector<NodeTypeInfo*> sorted_node_infos_;
  std::map<std::string, int> stream_to_producer_;
  std::vector<std::unique_ptr<PacketType>> owned_input_types_;
  std::vector<EdgeInfo> input_streams_;
  std::vector<EdgeInfo> output_streams_;
};

}  // namespace qvpipe
