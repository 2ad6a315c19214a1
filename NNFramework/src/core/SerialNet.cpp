/*
 * Turns a graph description into an ordered list of created nodes and frees that list again.
 * CreateNet runs the constructor, which prepares the blob buffers, constructs one node per graph
 * name, settles the batch size, links the nodes in repeated passes and then inserts convert and
 * transpose nodes among them. Nodes exchange settings through control(), a command plus an untyped
 * record, so much of the linking is about asking one node and telling another in the right order.
 * The m_created flag decides whether another pass is needed, and a failure on the way ends up in
 * m_status, which CreateNet turns into a null result.
 */
#include "core/SerialNet.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "node/InferenceNode.h"
#include "node/TransposeNode.h"
#include "utils/Settings.h"
#include "utils/TypeConvert.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace serial_net_detail {

// Passes after which a node that never completes its creation is reported.
constexpr int kMaxLinkPasses = 64;
// control() gets only a pointer to the scratch record and no length, so this must be at least as
// large as the biggest record that the commands in link_node read or write.
constexpr size_t kScratchRecordSize = 192;

// For these types link_node does not set m_created after create(); the node has to raise the flag
// itself, which may take several passes. The second test is a range, so it depends on the order of
// the enum values from NodeTypeRegister to NodeTypeAlgutils.
bool created_by_itself(int type) {
  return type == NodeTypeSplit || (type >= NodeTypeRegister && type <= NodeTypeAlgutils);
}

// The "/alg_type" text of a register node's definition, "" without one.
std::string alg_type_of(INode* node) {
  // The reader callback is reached through the share record. A missing record, a missing callback,
  // a non-zero return and a value that is not a string all give the same empty text, so callers
  // can compare the result directly.
  qvop_nnx_register_node_share_t* share = node->m_register_node_share;
  if (share == nullptr || share->reader == nullptr) return "";
  NodeParamValue value;
  std::memset(&value, 0, sizeof(value));
  if (share->reader(share->reader_owner, "/alg_type", &value) != 0 ||
      value.type != QVOP_NNX_PARAM_STRING) {
    return "";
  }
  return value.value.str;
}

// Copies each name into memory of `allocator`, so the list does not depend on `names` afterwards,
// but it must not outlive the document that owns the allocator.
rapidjson::Value string_list(const std::vector<std::string>& names,
                             rapidjson::Document::AllocatorType& allocator) {
  rapidjson::Value list(rapidjson::kArrayType);
  for (const std::string& name : names) {
    list.PushBack(rapidjson::Value(name.c_str(), allocator), allocator);
  }
  return list;
}

// Asks `node` for a name-value list with room for kNodeListCapacity
// entries; `out` keeps the entries it wrote.
int query_list(INode* node, uint32_t cmd, std::vector<NameValueEntry>& out) {
  // The entries are blanked first, so unwritten fields read as empty. On failure `out` keeps all
  // these blank entries, so its content counts only when the result is 0.
  out.assign(kNodeListCapacity, NameValueEntry());
  NameValueList list{out.data(), 0, kNodeListCapacity};
  const int ret = node->control(cmd, &list);
  if (ret != 0) return ret;
  // The node reports its own count. Clamping keeps the vector within the entries that were really
  // offered, should that count be larger than the capacity.
  out.resize(std::min<uint32_t>(list.num, kNodeListCapacity));
  return 0;
}

// The first entry named `name`, or null.
const NameValueEntry* find_entry(const std::vector<NameValueEntry>& entries,
                                 const std::string& name) {
  // A linear search that compares the whole name; with duplicate names the earlier entry wins. The
  // returned pointer refers into `entries` and dies when that vector is changed.
  for (const NameValueEntry& entry : entries) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// Sends `cmd` with a list of one entry {name, value}.
int send_one(INode* node, uint32_t cmd, const std::string& name, int32_t value) {
  NameValueEntry entry = NameValueEntry();
  // A name longer than the field is cut to fit and stays terminated.
  std::snprintf(entry.name, sizeof(entry.name), "%s", name.c_str());
  entry.value = value;
  NameValueList list{&entry, 0, 1};
  return node->control(cmd, &list);
}

// The blob a transpose node made for `name`; false when it made none.
bool transposed_name(INode* node, const std::string& name, std::string* out) {
  // One record serves as question and answer: the node finds the original name in it and
  // overwrites it with the new one. `out` is left alone when the result is false.
  TransposedNameRecord record;
  std::memset(&record, 0, sizeof(record));
  std::snprintf(record.name, sizeof(record.name), "%s", name.c_str());
  if (node->control(NODE_CMD_TRANSPOSE_GET_NAME, &record) != 0 || record.found == 0) return false;
  *out = std::string(record.name, strnlen(record.name, sizeof(record.name)));
  return true;
}

}  // namespace serial_net_detail

using namespace serial_net_detail;

// A constructor has no return code, so each failure sets m_status to -1 and returns early. The
// nodes made so far stay in m_nodes, where the destructor finds them.
CSerialNet::CSerialNet(IGraph* graph, Context* ctx, CWorkspace* workspace)
    : m_saved_log_level(AlgBaseFunc_GetLogLevel(NNX_LOG_MODULE)),
      m_graph(graph),
      m_workspace(workspace),
      m_alg_utils(workspace != nullptr ? workspace->m_alg_utils : nullptr) {
  m_name = graph->get_alg_name();
  m_graph_name = m_name;
  NNX_LOG_AT_LEVEL(ALG_LOG_INFO, "CSerialNet", "Constructing CSerialNet %s.\n", m_name.c_str());
  m_profile_switch = get_profile_switch() != 0;
  m_dump_switch = get_node_dump_switch() != 0;
  m_node_info_dump_switch = get_node_info_dump_switch() != 0;
  m_profile_not_cover = get_profile_not_cover_switch() != 0;
  m_dump_path = get_dump_path();
  m_profile_choose_name = get_profile_choose_name();
  m_profile_count = get_profile_count();
  // The setting says "off" while the member says "on", hence the inversion: 0 becomes 1 and any
  // other value becomes 0.
  m_profile_save = get_profile_save_off() == 0 ? 1 : 0;
  m_dump_format = get_node_dump_format();
  m_dump_direction = get_node_dump_direction();
  // A chosen name limits profiling to the graph of that name; an empty one leaves the switch as it
  // was read above.
  if (!m_profile_choose_name.empty() && m_profile_choose_name != m_graph_name) {
    m_profile_switch = false;
  }
  if (graph->m_parser != nullptr) m_cfg_version = graph->m_parser->cfg_version();
  m_transpose_suffix = graph->m_transpose_suffix;
  m_node_names = graph->get_node_names();

  // All blobs get their buffers before the first node is constructed. A blob that is the top of
  // one node and the bottom of another turns up twice here, and the has_buffer check keeps it from
  // being initialised a second time.
  for (const std::string& name : m_node_names) {
    INodeDef* def = graph->get_node_def(name);
    if (def == nullptr) continue;
    for (const std::string& blob : def->m_bottom_names) {
      if (!workspace->has_buffer(blob)) workspace->init_buffer(blob);
    }
    for (const std::string& blob : def->m_top_names) {
      if (!workspace->has_buffer(blob)) workspace->init_buffer(blob);
    }
  }
  for (const std::string& name : m_node_names) {
    INode* pnode = ConstructNode(graph->get_node_def(name), graph, ctx, workspace);
    if (pnode == nullptr) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "CSerialNet", "%s\n", "pnode != NULL");
      m_status = -1;
      return;
    }
    m_nodes.push_back(pnode);
    // The two cost lists run parallel to m_nodes, one entry per node. insert_data_convert_node
    // clears and refills them for the longer list.
    m_node_cost.push_back(0);
    m_node_cpu_cost.push_back(0);
  }

  // The network batch comes from the first inference node, bounded by the
  // platform's batch.
  bool has_inference = false;
  uint32_t json_batch = 0;
  // The loop does not stop at the first inference node, because m_batch_set has to be cleared on
  // the later ones too. Only the first one supplies the batch and keeps the flag at 1.
  for (INode* node : m_nodes) {
    if (node->m_type != NodeTypeInference) continue;
    auto* infer = static_cast<CInferenceNode*>(node);
    infer->m_batch_set = 0;
    if (has_inference) continue;
    has_inference = true;
    json_batch = static_cast<uint32_t>(static_cast<CInferenceNodeDef*>(node->m_node_def)->m_batch);
    m_net_batch = std::min(m_net_batch, json_batch);
    infer->m_batch_set = 1;
  }
  if (has_inference) {
    // The platform batch may lower the json batch but not raise it. With a json batch of 4, a
    // platform batch of 2 gives 2, 0 gives 4, and 8 is an error. A json batch of 0 sets no limit:
    // platform 8 then gives 8, and platform 0 gives 1.
    const int platform_batch = ctx->config()->batch_size;
    if (platform_batch <= 0) {
      m_net_batch = json_batch != 0 ? json_batch : 1;
    } else if (json_batch != 0 && json_batch < static_cast<uint32_t>(platform_batch)) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "CSerialNet",
                       "batch(%d) of platform config should be less than batch(%d) of json "
                       "config\n",
                       platform_batch, static_cast<int>(json_batch));
      m_status = -1;
      return;
    } else {
      m_net_batch = static_cast<uint32_t>(platform_batch);
    }
  }

  // Must come after the batch is settled, since link_pass copies m_net_batch into each node before
  // it calls create().
  if (link_nodes() != 0) {
    m_status = -1;
    return;
  }
  // The new order is built in separate lists, so m_nodes still holds exactly the original nodes if
  // the insertion fails.
  std::vector<INode*> new_nodes;
  std::vector<std::string> new_names;
  if (insert_data_convert_node(graph, ctx, workspace, m_nodes, new_nodes, new_names) != 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "CSerialNet", "%s\n", "QVOP_NNX_SOK == ret");
    // Nodes made by the insertion are not in m_nodes; they go with it.
    for (INode* node : new_nodes) {
      // The original nodes appear in both lists. Deleting them here as well would free them twice,
      // because the destructor deletes whatever is in m_nodes.
      if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) delete node;
    }
    m_status = -1;
    return;
  }
  // From here on the inserted nodes belong to m_nodes too and are freed by the destructor.
  m_nodes = new_nodes;
  m_node_names = new_names;
  if (m_profile_switch) profile();
  if (m_node_info_dump_switch) dump_node_info(m_nodes);
}

// The net owns its nodes. They are deleted in the body, before the members are destroyed, so the
// definitions in m_own_defs and their documents are still there while the node destructors run.
CSerialNet::~CSerialNet() {
  for (INode* node : m_nodes) {
    if (node == nullptr) continue;
    for (auto& entry : node->m_debug_bottom_mats) QVOP_Matrix_Destroy(entry.second);
    node->m_debug_bottom_mats.clear();
    delete node;
  }
  m_nodes.clear();
}

// Builds the json object that a node from the graph file would have had and parses it into a
// definition. The net keeps both the document and the definition for its whole life; the returned
// pointer is borrowed and must not be deleted.
INodeDef* CSerialNet::make_def(const std::string& name, const char* type,
                               const std::vector<std::string>& bottoms,
                               const std::vector<std::string>& tops) {
  m_own_documents.emplace_back();
  rapidjson::Document& node = m_own_documents.back();
  node.SetObject();
  auto& allocator = node.GetAllocator();
  node.AddMember("name", rapidjson::Value(name.c_str(), allocator), allocator);
  node.AddMember("type", rapidjson::Value(type, allocator), allocator);
  node.AddMember("bottom", string_list(bottoms, allocator), allocator);
  node.AddMember("top", string_list(tops, allocator), allocator);
  m_own_defs.push_back(std::make_unique<INodeDef>(node));
  return m_own_defs.back().get();
}

// Repeats link_pass until no node is left pending. This lets a node that cannot finish yet be
// tried again after others have moved on. An error in a pass ends linking at once, and so does
// running out of passes.
int CSerialNet::link_nodes() {
  for (int pass = 0; pass < kMaxLinkPasses; ++pass) {
    bool pending = false;
    if (link_pass(&pending) != 0) return -1;
    if (!pending) return 0;
  }
  // Only the first unfinished node is named in the log, though others may be waiting as well.
  for (INode* node : m_nodes) {
    if (node->m_created == 0) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "CSerialNet",
                       "linking stopped after %d passes, node %s is still not created\n",
                       kMaxLinkPasses, node->m_name.c_str());
      break;
    }
  }
  return -1;
}

// Raises `pending` when a node is still not created but never lowers it, so the caller must pass
// it in as false.
int CSerialNet::link_pass(bool* pending) {
  for (INode* node : m_nodes) {
    // Set before the m_created check, so finished nodes receive the batch as well and unfinished
    // ones have it before create() runs.
    node->m_batch = static_cast<int32_t>(m_net_batch);
    if (node->m_created != 0) continue;
    const int ret = link_node(node);
    if (ret != 0) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "CSerialNet", "%s\n", "QVOP_NNX_SOK == ret");
      return -1;
    }
    if (node->m_created == 0) *pending = true;
  }
  return 0;
}

// Passes on what the node needs from its neighbours, then calls create(). A result of 0 means only
// that nothing failed; whether the node is finished is told by m_created, and link_pass calls
// again while that is 0.
int CSerialNet::link_node(INode* node) {
  uint8_t record[kScratchRecordSize] = {0};
  // The graph answers with names, which have to be matched to constructed nodes. The result is
  // null when no node in m_nodes has the name, and the cases below differ in whether they skip
  // that or fail.
  auto node_of = [this](const std::string& name) -> INode* {
    for (INode* n : m_nodes)
      if (n->m_name == name) return n;
    return nullptr;
  };
  int ret = 0;
  switch (node->m_type) {
    case NodeTypePreproc: {
      // The engine name is fetched from the first downstream inference node and must reach this
      // node before its create(). Without such a node, create() runs with no name set.
      const auto infers = m_graph->get_downstream_nodes(node->m_name, NodeTypeInference);
      if (!infers.empty()) {
        INode* infer = node_of(infers[0]);
        std::memset(record, 0, 64);
        if (infer == nullptr) return -1;
        ret = infer->control(NODE_CMD_INFER_GET_ENGINE_NAME, record);
        if (ret == 0) ret = node->control(NODE_CMD_PREPROC_SET_ENGINE_NAME, record);
        if (ret != 0) return ret;
      }
      ret = node->create();
      if (ret == 0) node->m_created = 1;
      return ret;
    }
    case NodeTypeInference: {
      const auto pres = m_graph->get_upstream_nodes(node->m_name, NodeTypePreproc,
                                                    {NodeTypeInference, NodeTypeSTN});
      for (const std::string& name : pres) {
        INode* pre = node_of(name);
        if (pre == nullptr || pre->m_top_name.empty()) continue;
        const auto& bottoms = node->m_bottom_name;
        // Only a pre-processing node whose first top is directly one of this node's bottoms passes
        // on its output setting. Others found further upstream are skipped here but still get the
        // depth below.
        if (std::find(bottoms.begin(), bottoms.end(), pre->m_top_name[0]) == bottoms.end())
          continue;
        std::memset(record, 0, sizeof(record));
        ret = pre->control(NODE_CMD_PREPROC_GET_OUTPUT_CS, record);
        if (ret != 0) return ret;
        node->control(NNX_NODE_SET_INPUT_CS_BY_NAME, record);
      }
      ret = node->create();
      if (ret != 0) return ret;
      std::memset(record, 0, 64);
      // The depth is asked for after create() and then sent back up to the pre-processing nodes.
      // m_created is raised only when that has worked, so the node does not count as finished
      // before its suppliers know the depth.
      ret = node->control(NNX_NODE_INFER_GET_INPUT_DEPTH, record);
      if (ret != 0) return ret;
      for (const std::string& name : pres) {
        INode* pre = node_of(name);
        if (pre == nullptr) continue;
        ret = pre->control(NODE_CMD_PREPROC_SET_DEPTH, record);
        if (ret != 0) return ret;
      }
      node->m_created = 1;
      return 0;
    }
    case NodeTypeYolo: {
      // The input size of the preceding inference node has to arrive before create(). The forward
      // links are registered afterwards, once the node has been created.
      const auto infers = m_graph->get_prev_nodes(node->m_name, NodeTypeInference);
      if (!infers.empty()) {
        INode* infer = node_of(infers[0]);
        if (infer == nullptr) return -1;
        ret = infer->control(NNX_NODE_INFER_GET_INPUT_RESO, record);
        if (ret == 0) ret = node->control(NODE_CMD_YOLO_SET_NET_SIZE, record);
        if (ret != 0) return ret;
      }
      ret = node->create();
      if (ret != 0) return ret;
      const auto pres = m_graph->get_upstream_nodes(node->m_name, NodeTypePreproc);
      if (!pres.empty()) {
        INode* pre = node_of(pres[0]);
        // The record lives on the stack for the length of this call. It pairs a command value,
        // here 0, with the node that is the target.
        LinkRecord link{0, node};
        if (pre != nullptr) ret = pre->control(NODE_CMD_ADD_FORWARD, &link);
        if (ret != 0) return ret;
      }
      // Each downstream node of these three types is registered with this node, together with
      // NNX_NODE_RECREATE_BOTTOM. A name without a constructed node is passed over.
      for (int type : {static_cast<int>(NodeTypeSplit), static_cast<int>(NodeTypeRegister),
                       static_cast<int>(NodeTypeAlgutils)}) {
        for (const std::string& name : m_graph->get_downstream_nodes(node->m_name, type)) {
          INode* target = node_of(name);
          if (target == nullptr) continue;
          LinkRecord link{NNX_NODE_RECREATE_BOTTOM, target};
          ret = node->control(NODE_CMD_ADD_FORWARD, &link);
          if (ret != 0) return ret;
        }
      }
      node->m_created = 1;
      return 0;
    }
    case NodeTypeSTN: {
      // Looks only at directly preceding pre-processing nodes and uses the first. Unlike the
      // inference case, a name without a constructed node is an error here.
      const auto pres = m_graph->get_prev_nodes(node->m_name, NodeTypePreproc);
      if (!pres.empty()) {
        INode* pre = node_of(pres[0]);
        std::memset(record, 0, sizeof(record));
        if (pre == nullptr) return -1;
        ret = pre->control(NODE_CMD_PREPROC_GET_OUTPUT_CS, record);
        if (ret != 0) return ret;
        node->control(NNX_NODE_SET_INPUT_CS_BY_NAME, record);
      }
      ret = node->create();
      if (ret == 0) node->m_created = 1;
      return ret;
    }
    case NodeTypeCustom: {
      // Each upstream pre-processing node is asked in turn, and a refusal by either side ends the
      // link with an error before create().
      for (const std::string& name : m_graph->get_upstream_nodes(node->m_name, NodeTypePreproc)) {
        INode* pre = node_of(name);
        if (pre == nullptr) continue;
        std::memset(record, 0, sizeof(record));
        ret = pre->control(NODE_CMD_PREPROC_GET_OUTPUT_CS, record);
        if (ret == 0) ret = node->control(NNX_NODE_SET_INPUT_CS_BY_NAME, record);
        if (ret != 0) return ret;
      }
      ret = node->create();
      if (ret == 0) node->m_created = 1;
      return ret;
    }
    default:
      break;
  }
  // For types that report their own creation this call is repeated on each pass until they raise
  // m_created, so their create() has to cope with being called more than once.
  ret = node->create();
  if (ret != 0) return ret;
  if (!created_by_itself(node->m_type)) {
    node->m_created = 1;
    return 0;
  }
  // Testing m_created makes the registration happen once: it runs in the pass in which the node
  // finishes, and link_pass skips the node from then on.
  if (node->m_type == NodeTypeAlgutils && node->m_created != 0 &&
      alg_type_of(node) == "matmul_with_yoloseg") {
    const auto pres = m_graph->get_upstream_nodes(node->m_name, NodeTypePreproc);
    if (!pres.empty()) {
      INode* pre = node_of(pres[0]);
      LinkRecord link{0, node};
      if (pre != nullptr) return pre->control(NODE_CMD_ADD_FORWARD, &link);
    }
  }
  return 0;
}

// Copies `nodes` into `new_nodes` in order, adding a convert node behind those whose tops share a
// buffer, and collects the blobs to transpose on the way. The transpose nodes follow after the
// loop, outputs at the back and inputs at the front. On failure `new_nodes` may hold extra nodes,
// which the caller must delete.
int CSerialNet::insert_data_convert_node(IGraph* graph, Context* ctx, CWorkspace* workspace,
                                         const std::vector<INode*>& nodes,
                                         std::vector<INode*>& new_nodes,
                                         std::vector<std::string>& new_names) {
  const char* fn = "insert_data_convert_node";
  new_nodes.clear();
  new_names.clear();
  m_node_cost.clear();
  m_node_cpu_cost.clear();
  const std::vector<std::string> inputs = graph->get_input_names();
  const std::vector<std::string> outputs = graph->get_output_names();
  // Outputs that a split node serves keep their own blobs.
  std::vector<bool> excluded(outputs.size(), false);
  for (INode* node : nodes) {
    if (node->m_type != NodeTypeSplit) continue;
    for (const std::string& top : node->m_top_name) {
      for (size_t k = 0; k < outputs.size(); ++k) {
        if (outputs[k] == top) excluded[k] = true;
      }
    }
  }
  std::vector<TypedBlob> output_list;
  std::vector<TypedBlob> input_list;
  std::string output_owner;
  for (INode* node : nodes) {
    // The position before the push, so pos + 1 is the index a convert node gets. If the first node
    // needs one, it is dataConvert_1 at index 1; the next node then sits at 2 and its convert node
    // is dataConvert_3. Transpose nodes put in front later shift the indexes but not the names.
    const int pos = static_cast<int>(new_nodes.size());
    m_node_cost.push_back(0);
    m_node_cpu_cost.push_back(0);
    new_nodes.push_back(node);
    new_names.push_back(node->m_name);
    if (node->m_type == NodeTypeInference &&
        collect_transposed_blobs(node, inputs, outputs, excluded, output_list, input_list,
                                 output_owner) != 0) {
      return -1;
    }
    if (graph->get_next_nodes(node->m_name, NodeTypeInvaild).empty()) continue;
    std::vector<std::string> shared;
    for (const std::string& top : node->m_top_name) {
      Buffer info("");
      if (workspace->get_buffer_info(top, &info) != 0) {
        NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "%s\n", "0 == ret");
        return -1;
      }
      // More than one name on the buffer means that the blob shares its memory with another blob.
      if (info.m_names.size() > 1) shared.push_back(top);
    }
    if (shared.empty()) continue;
    char name[64];
    std::snprintf(name, sizeof(name), "dataConvert_%d", pos + 1);
    // Bottoms and tops are the same names, so the convert node sits between producer and consumers
    // without any of them having to be rewired.
    INodeDef* def = make_def(name, "DataConvert", shared, shared);
    INode* pnode = ConstructNode(def, graph, ctx, workspace);
    if (pnode == nullptr) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "%s\n", "(NULL != (pnode))");
      return -1;
    }
    // Listed before create() is tried, so that a failure there still leaves the node where the
    // caller's cleanup finds it. The transpose nodes below follow the same rule.
    new_nodes.push_back(pnode);
    new_names.push_back(pnode->m_name);
    m_node_cost.push_back(0);
    m_node_cpu_cost.push_back(0);
    if (pnode->create() != 0) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "%s\n", "QVOP_NNX_SOK == ret");
      return -1;
    }
    // link_nodes has already finished, so no later pass would set this flag.
    pnode->m_created = 1;
  }
  // All collected outputs go into a single transpose node, while each input below gets a node of
  // its own.
  if (!output_list.empty() && insert_output_transpose(graph, ctx, workspace, output_owner,
                                                      output_list, new_nodes, new_names) != 0) {
    return -1;
  }
  for (const TypedBlob& input : input_list) {
    if (insert_input_transpose(graph, ctx, workspace, input, new_nodes, new_names) != 0) return -1;
  }
  return 0;
}

// Appends to both lists, which gather over all inference nodes. `output_owner` is overwritten on
// each hit, so it ends as the last inference node that delivered a graph output.
int CSerialNet::collect_transposed_blobs(INode* node, const std::vector<std::string>& inputs,
                                         const std::vector<std::string>& outputs,
                                         const std::vector<bool>& excluded,
                                         std::vector<TypedBlob>& output_list,
                                         std::vector<TypedBlob>& input_list,
                                         std::string& output_owner) {
  const char* fn = "insert_data_convert_node";
  std::vector<NameValueEntry> json_bottoms;
  std::vector<NameValueEntry> bottom_types;
  std::vector<NameValueEntry> json_tops;
  if (query_list(node, NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE, json_bottoms) != 0 ||
      query_list(node, NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_TYPE, bottom_types) != 0 ||
      query_list(node, NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_TOP_DATA_TYPE, json_tops) != 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "%s\n", "QVOP_NNX_SOK == ret");
    return -1;
  }
  const std::vector<std::string>& origins = static_cast<CInferenceNode*>(node)->m_top_origin;
  for (const std::string& top : node->m_top_name) {
    // Tops that are listed in m_top_origin are left out of the transposing.
    if (std::find(origins.begin(), origins.end(), top) != origins.end()) continue;
    for (size_t k = 0; k < outputs.size(); ++k) {
      if (excluded[k] || outputs[k] != top) continue;
      const NameValueEntry* json = find_entry(json_tops, top);
      // A type of -1 stands for "not known": the json type when the node does not list this top,
      // and the matrix type for outputs, where it is not asked for.
      output_list.push_back(TypedBlob{top, json != nullptr ? json->value : -1, -1});
      output_owner = node->m_name;
    }
  }
  std::vector<NameValueEntry> unset_cs;
  bool cs_asked = false;
  for (const std::string& bottom : node->m_bottom_name) {
    const NameValueEntry* json = find_entry(json_bottoms, bottom);
    const NameValueEntry* type = find_entry(bottom_types, bottom);
    if (json == nullptr || type == nullptr) continue;
    // Asked at most once per node, and only when some bottom has both a json type and a matrix
    // type.
    if (!cs_asked) {
      if (query_list(node, NODE_CMD_INFER_GET_INPUT_CS_BY_NAME, unset_cs) != 0) {
        NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "%s\n", "QVOP_NNX_SOK == ret");
        return -1;
      }
      cs_asked = true;
    }
    // A bottom that no pre-processing node feeds with pictures takes the
    // caller's tensor as it is declared.
    const NameValueEntry* unset = find_entry(unset_cs, bottom);
    if (unset == nullptr || unset->value == 0) continue;
    for (const std::string& input : inputs) {
      if (input == bottom) input_list.push_back(TypedBlob{bottom, json->value, type->value});
    }
  }
  return 0;
}

// Constructs one node for all blobs in `list`. With a suffix of "_x", the owner "net" and the blob
// "prob", the node is called "net_out_x" and the additional blob "prob_x".
int CSerialNet::insert_output_transpose(IGraph* graph, Context* ctx, CWorkspace* workspace,
                                        const std::string& owner,
                                        const std::vector<TypedBlob>& list,
                                        std::vector<INode*>& new_nodes,
                                        std::vector<std::string>& new_names) {
  const char* fn = "insert_data_convert_node";
  std::vector<std::string> names;
  for (const TypedBlob& blob : list) {
    names.push_back(blob.name);
    const std::string suffixed = blob.name + m_transpose_suffix;
    if (!workspace->has_buffer(suffixed)) workspace->init_buffer(suffixed);
  }
  const std::string node_name = owner + "_out" + m_transpose_suffix;
  INodeDef* def = make_def(node_name, "Transpose", names, names);
  // The suffixed blobs were not part of the graph, so it is told which node produces them before
  // that node is constructed.
  for (const std::string& name : names)
    graph->set_blob_producer(name + m_transpose_suffix, node_name);
  INode* pnode = ConstructNode(def, graph, ctx, workspace);
  if (pnode == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "%s\n", "(NULL != (pnode))");
    return -1;
  }
  new_nodes.push_back(pnode);
  new_names.push_back(node_name);
  m_node_cost.push_back(0);
  m_node_cpu_cost.push_back(0);
  // The json types are sent one blob at a time and have to be in place before create().
  for (const TypedBlob& blob : list) {
    if (send_one(pnode, NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_TOP_DATA_TYPE, blob.name,
                 blob.json_type) != 0) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "%s\n", "QVOP_NNX_SOK == ret");
      return -1;
    }
  }
  if (pnode->create() != 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "%s\n", "QVOP_NNX_SOK == ret");
    return -1;
  }
  for (const std::string& name : names) {
    std::string renamed;
    // Holds only outputs for which the node reports a new name; a missing key means that the blob
    // was not renamed.
    if (transposed_name(pnode, name, &renamed)) m_output_rename[name] = renamed;
  }
  return 0;
}

// The counterpart for one input: the suffixed blob is registered with this node as its consumer,
// and the node goes to the front, so that it comes before the nodes that use the input.
int CSerialNet::insert_input_transpose(IGraph* graph, Context* ctx, CWorkspace* workspace,
                                       const TypedBlob& blob, std::vector<INode*>& new_nodes,
                                       std::vector<std::string>& new_names) {
  const char* fn = "insert_data_convert_node";
  const std::string suffixed = blob.name + m_transpose_suffix;
  if (!workspace->has_buffer(suffixed)) workspace->init_buffer(suffixed);
  const std::string node_name = blob.name + "_in" + m_transpose_suffix;
  INodeDef* def = make_def(node_name, "Transpose", {blob.name}, {blob.name});
  graph->set_blob_consumer(suffixed, node_name);
  INode* pnode = ConstructNode(def, graph, ctx, workspace);
  if (pnode == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "%s\n", "(NULL != (pnode))");
    return -1;
  }
  // The last input's node ends up first.
  new_nodes.insert(new_nodes.begin(), pnode);
  new_names.insert(new_names.begin(), node_name);
  // Appended at the back although the node went to the front. That is harmless because all costs
  // are still 0 here; only the length has to match.
  m_node_cost.push_back(0);
  m_node_cpu_cost.push_back(0);
  // Set before the commands and create(), so the node already knows its direction when they
  // arrive. The cast relies on ConstructNode returning a CTransposeNode for the type "Transpose".
  static_cast<CTransposeNode*>(pnode)->m_direction = CTransposeNode::kInputDirection;
  if (send_one(pnode, NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE, blob.name,
               blob.json_type) != 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "%s\n", "QVOP_NNX_SOK == ret");
    return -1;
  }
  // Unlike the json type above, a refused matrix type is only logged, and the node is created all
  // the same.
  if (send_one(pnode, NODE_CMD_INFER_SET_BOTTOM_DATA_NAME_AND_TYPE, blob.name, blob.matrix_type) !=
      0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_WARNING, fn, "%s\n", "QVOP_NNX_SOK == ret");
  }
  if (pnode->create() != 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, fn, "%s\n", "QVOP_NNX_SOK == ret");
    return -1;
  }
  std::string renamed;
  if (transposed_name(pnode, blob.name, &renamed)) m_input_rename[blob.name] = renamed;
  return 0;
}

// Returns a finished net that the caller must delete, or null. The nothrow form covers only the
// memory of the net object itself; an exception thrown inside the constructor still reaches the
// caller.
CSerialNet* CreateNet(IGraph* graph, Context* ctx, CWorkspace* workspace) {
  CSerialNet* net = new (std::nothrow) CSerialNet(graph, ctx, workspace);
  if (net == nullptr) return nullptr;
  if (net->m_status != 0) {
    NNX_LOGE("new CSerialNet failed!!!! \n");
    // Deleting the half-built net runs the destructor, which frees the nodes gathered before the
    // failure.
    delete net;
    return nullptr;
  }
  return net;
}

}  // namespace NNX
}  // namespace QVOP
