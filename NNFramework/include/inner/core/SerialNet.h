// The executable form of a model graph inside one engine: the node list
// that one run walks in order, with the network batch, the dump, profile
// and node-information settings, and the data-convert nodes it inserts.
// One thread at a time.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Context.h"
#include "core/Graph.h"
#include "core/NodeDef.h"
#include "core/Workspace.h"
#include "core/node_mem_info.h"
#include "node/INode.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

// Network control commands (node name NULL).
constexpr uint32_t NNX_NET_GET_PROFILE_INFO = 0xFFFF1003u;
constexpr uint32_t NNX_NET_SET_PROFILE = 0xFFFF1004u;
constexpr uint32_t NNX_NET_SET_DUMP = 0xFFFF1005u;
constexpr uint32_t NNX_NET_GET_NAME = 0xF0000012u;
constexpr uint32_t NNX_NET_QUERY_SINGLE_PREPROC_CONSUMER = 0xF0000013u;

// The record of linking command 0xF0000000: a command word and a node.
struct LinkRecord {
  uint32_t command;
  INode* node;
};

// Appends the linking record at `param` to a node's forward list; the
// record's payload starts zeroed. 0 or -1.
template <class Record>
int AddForwardRecord(const void* param, std::vector<Record>* forwards) {
  LinkRecord link;
  std::memcpy(&link, param, sizeof(link));
  NNX_CHECK_NOTNULL(link.node);
  Record record;
  std::memset(&record, 0, sizeof(record));
  record.command = link.command;
  record.target = link.node;
  forwards->push_back(record);
  return 0;
}

// Parameters of NNX_NET_SET_PROFILE and NNX_NET_SET_DUMP.
struct NetProfileParam {
  int32_t on;
  int32_t count;
  int32_t save;
  int32_t reserved;
  const char* dump_path;
};
struct NetDumpParam {
  int32_t on;
  int32_t count;
  int32_t format;
  int32_t direction;
  const char* dump_path;
  int32_t reserved;
  const char* prefix;
};
// The info record of NNX_NODE_GET_DEBUG_BOTTOM_MATRIX (192 bytes; eight
// matrix handles at +128) and its list header.
struct DebugBottomInfo {
  char name[128];
  union {
    qvop_matrix_t matrix[8];
    uint8_t slots[64];
  };
};
struct DebugBottomParam {
  DebugBottomInfo* infos;
  uint32_t reserved;
  uint32_t num;
};
static_assert(sizeof(DebugBottomInfo) == 192, "debug bottom info record");
static_assert(offsetof(DebugBottomInfo, matrix) == 128, "matrix handles at +128");
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(offsetof(NetProfileParam, dump_path) == 16, "profile path pointer");
static_assert(offsetof(NetDumpParam, prefix) == 24, "dump prefix pointer");
static_assert(offsetof(DebugBottomParam, num) == 8, "debug list count");
static_assert(sizeof(LinkRecord) == 8, "linking record");
#endif

class INetBase {
 public:
  virtual ~INetBase() = default;
  virtual int run() = 0;
  virtual void profile() = 0;
  virtual int control(const char* node_name, uint32_t cmd, void* param) = 0;
  std::string m_name;
};

class CSerialNet : public INetBase {
 public:
  CSerialNet(IGraph* graph, Context* ctx, CWorkspace* workspace);
  ~CSerialNet() override;

  int run() override;
  void profile() override;
  int control(const char* node_name, uint32_t cmd, void* param) override;

  int insert_data_convert_node(IGraph* graph, Context* ctx, CWorkspace* workspace,
                               const std::vector<INode*>& nodes, std::vector<INode*>& new_nodes,
                               std::vector<std::string>& new_names);
  // The node-information report of `nodes` (pre-processing and inference
  // nodes) as "<dump path>/node_info.<graph>.json"; 0 or -1.
  int dump_node_info(const std::vector<INode*>& nodes);
  // The linking passes over m_nodes: nodes are told about their neighbours
  // and created until every one is; 0 or -1.
  int link_nodes();
  int control_get_debug_bottom_matrix(INode* node, void* param);
  int fill_debug_bottom_matrix(INode* node);

  // The network batch as the engine reports it (-1 without inference nodes).
  int batch_size() const { return static_cast<int>(m_net_batch); }

  int32_t m_status = 0;
  uint64_t m_total_cost = 0;
  uint64_t m_total_cpu_cost = 0;
  uint32_t m_net_batch = 0xFFFFFFFFu;
  bool m_profile_switch = false;
  bool m_dump_switch = false;
  bool m_node_info_dump_switch = false;
  bool m_profile_not_cover = false;
  int32_t m_profile_save_count = 0;
  std::string m_graph_name;
  std::string m_dump_path;
  std::string m_profile_choose_name;
  int32_t m_dump_count = -1;
  int32_t m_run_batch_sum = 0;
  int32_t m_run_count = 0;
  int32_t m_profile_count = 0;
  int32_t m_profile_save = 0;
  int32_t m_dump_format = 0;
  std::string m_dump_prefix;
  int32_t m_dump_direction = 0;
  std::vector<INode*> m_nodes;
  std::vector<uint64_t> m_node_cost;
  std::vector<uint64_t> m_node_cpu_cost;
  std::vector<std::string> m_node_names;
  std::string m_cfg_version;
  std::string m_transpose_suffix;
  int32_t m_saved_log_level;
  IGraph* m_graph;
  CWorkspace* m_workspace;
  void* m_alg_utils;
  std::unordered_map<std::string, std::string> m_input_rename;
  std::unordered_map<std::string, std::string> m_output_rename;

 private:
  // A graph input or output that gets a transpose node, with its types.
  struct TypedBlob {
    std::string name;
    int32_t json_type;
    int32_t matrix_type;
  };
  int collect_transposed_blobs(INode* node, const std::vector<std::string>& inputs,
                               const std::vector<std::string>& outputs,
                               const std::vector<bool>& excluded,
                               std::vector<TypedBlob>& output_list,
                               std::vector<TypedBlob>& input_list, std::string& output_owner);
  int insert_output_transpose(IGraph* graph, Context* ctx, CWorkspace* workspace,
                              const std::string& owner, const std::vector<TypedBlob>& list,
                              std::vector<INode*>& new_nodes, std::vector<std::string>& new_names);
  int insert_input_transpose(IGraph* graph, Context* ctx, CWorkspace* workspace,
                             const TypedBlob& blob, std::vector<INode*>& new_nodes,
                             std::vector<std::string>& new_names);
  int link_pass(bool* pending);
  int link_node(INode* node);
  void dump_blobs(INode* node, int index, bool tops);
  // Definitions the network makes itself (inserted nodes) and their JSON.
  INodeDef* make_def(const std::string& name, const char* type,
                     const std::vector<std::string>& bottoms, const std::vector<std::string>& tops);
  std::deque<rapidjson::Document> m_own_documents;
  std::vector<std::unique_ptr<INodeDef>> m_own_defs;
};

// A constructed network, or NULL ("new CSerialNet failed!!!! \n") when its
// construction failed; nothing of it is left then.
CSerialNet* CreateNet(IGraph* graph, Context* ctx, CWorkspace* workspace);

}  // namespace NNX
}  // namespace QVOP
