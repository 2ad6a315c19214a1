/*
 * Links pairs of blobs, one under its plain name and one under the name plus a suffix, and moves
 * data between them when type or storage order differs. While creating, each pair becomes either
 * shared, with one matrix bound under both names, or converted, with a matrix owned by this node.
 * Running then walks the pairs in the same order and passes the data on, in the direction set for
 * the node. The data types that decide between the two modes arrive through control calls, so they
 * must be stored before create.
 */
#include "node/TransposeNode.h"

#include <cstdio>
#include <cstring>

#include "core/Graph.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace transpose_node_detail {

constexpr int kUnknownType = -1;
constexpr int kCreateFlags = 32;
// Storage orders as lists of dimension numbers: {0, 2, 3, 1} puts dimension 1, the channels, last.
// The three-entry list does the same for matrices with a single spatial dimension.
const int kChannelsFirst[4] = {0, 1, 2, 3};
const int kChannelsLast[4] = {0, 2, 3, 1};
const int kChannelsLast3[3] = {0, 2, 1};

// A missing name and a name whose type was never set both give kUnknownType, so callers cannot
// tell the two apart.
int32_t type_of(const std::map<std::string, int32_t>& map, const std::string& name) {
  auto entry = map.find(name);
  return entry != map.end() ? entry->second : kUnknownType;
}

// Matrices with other than three or four dimensions return false, which makes create_output_pair
// reject them unless an earlier branch there has accepted them.
bool channels_last(qvop_matrix_t m) {
  const int ndims = QVOP_Matrix_Ndims(m);
  if (ndims == 4) return QVOP_Matrix_CheckStorageOrder(m, kChannelsLast) == 1;
  if (ndims == 3) return QVOP_Matrix_CheckStorageOrder(m, kChannelsLast3) == 1;
  return false;
}

}  // namespace transpose_node_detail

using namespace transpose_node_detail;

CTransposeNode::CTransposeNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace)
    : INode(def, graph, ctx, workspace) {
  // Without a graph the suffix stays empty, and create refuses to build the node.
  if (graph != nullptr) m_transpose_suffix = graph->m_transpose_suffix;
  // These entries fix the set of names that control accepts later: store_types and the input mark
  // update existing keys and never add one.
  for (const std::string& name : m_bottom_name) {
    m_map_infer_bottom_matrix_type[name] = kUnknownType;
    m_map_infer_json_bottom_data_type[name] = kUnknownType;
    m_map_infer_json_top_data_type[name] = kUnknownType;
    m_input_matrix_marks[name] = 0;
  }
}

// Inside a destructor this call resolves to the destroy of this class, even if a derived class
// overrides it.
CTransposeNode::~CTransposeNode() { destroy(); }

// Makes a matrix with the dimensions of like but the given type, and binds it to blob in the
// workspace.
int CTransposeNode::bind_owned(const std::string& blob, qvop_matrix_t like, int type) {
  qvop_matrix_t owned = nullptr;
  int s32Ret = QVOP_Matrix_Create2(&owned, QVOP_Matrix_Ndims(like), QVOP_Matrix_Sizes(like),
                                   nullptr, type, nullptr, nullptr, kCreateFlags);
  NNX_CHECK(s32Ret == QVOP_NNX_SOK);
  // Recorded before the binding is tried, so destroy still frees the matrix if the binding fails.
  m_owned_mats.push_back(owned);
  s32Ret = m_workspace->set_buffer_matrix(blob, m_name, owned);
  NNX_CHECK(s32Ret == QVOP_NNX_SOK);
  return 0;
}

int CTransposeNode::create() {
  m_alg_utils = m_workspace != nullptr ? m_workspace->m_alg_utils : nullptr;
  if (m_alg_utils == nullptr) {
    NNX_LOGE("Please create algtuils handle first\n");
    return -1;
  }
  // Models cannot declare this node: only the network knows its pairs.
  if (m_transpose_suffix.empty() || m_name.find(m_transpose_suffix) == std::string::npos) {
    NNX_LOGE("transpose node can't support admin set\n");
    return -1;
  }
  if (m_top_name.size() != m_bottom_name.size()) {
    NNX_LOGE(" m_top_name.size():%lu can't != m_bottom_name.size():%lu\n",
             static_cast<unsigned long>(m_top_name.size()),
             static_cast<unsigned long>(m_bottom_name.size()));
    return -1;
  }
  // Each pair adds exactly one mode on success, which keeps m_pair_modes[i] in step with bottom
  // and top i. Without the clear, a second create would append after the old modes and run would
  // read stale ones.
  m_pair_modes.clear();
  for (size_t i = 0; i < m_bottom_name.size(); ++i) {
    const int ret = m_direction == kInputDirection ? create_input_pair(i) : create_output_pair(i);
    if (ret != 0) return -1;
  }
  m_created = 1;
  return 0;
}

// Starts from the matrix behind the bottom blob and decides what the suffixed top blob becomes. A
// requested type that differs from the source is tested first and wins whatever the storage order
// is. Otherwise a channels-first or two-dimensional matrix is shared, and a channels-last one gets
// a separate 32F matrix.
int CTransposeNode::create_output_pair(size_t i) {
  qvop_matrix_t matrix1 = nullptr;
  if (first_matrix(m_bottom_name[i], &matrix1) != 0) return -1;
  NNX_CHECK(QVOP_Matrix_Is_Valid(matrix1));
  const std::string& top = m_top_name[i];
  const std::string target = top + m_transpose_suffix;
  const int source_type = QVOP_Matrix_Type(matrix1);
  const int32_t json_type = type_of(m_map_infer_json_top_data_type, top);
  if (json_type != kUnknownType && json_type != source_type) {
    NNX_LOGI("infer_json_top_data_type:%d != infer_top_matrix_type:%d \n", json_type, source_type);
    m_pair_modes.push_back(kConverted);
    m_top_name_suffix = 1;
    if (bind_owned(target, matrix1, json_type) != 0) return -1;
  } else if (QVOP_Matrix_CheckStorageOrder(matrix1, kChannelsFirst) == 1 ||
             QVOP_Matrix_Ndims(matrix1) == 2) {
    m_pair_modes.push_back(kShared);
    // The suffix fields belong to the node and not to a pair, so a later pair that takes the same
    // kind of branch overwrites the value.
    m_bottom_name_suffix = -1;
    const int s32Ret = m_workspace->set_buffer_matrix(target, m_name, matrix1);
    NNX_CHECK(s32Ret == QVOP_NNX_SOK);
  } else if (channels_last(matrix1)) {
    m_pair_modes.push_back(kConverted);
    m_bottom_name_suffix = 1;
    if (bind_owned(target, matrix1, QVOP_MATRIX_32F) != 0) return -1;
  } else {
    NNX_LOGE("transpose bottom matrix order only support n c h w    or    n h w c\n");
    return -1;
  }
  // Lets NODE_CMD_TRANSPOSE_GET_NAME translate the plain name into the suffixed one.
  m_transposed_names[top] = target;
  return 0;
}

// Works from the top matrix backwards: it already exists, and the suffixed blob is derived from
// it. Equal types share the matrix, and two unknown types also compare equal, so a pair for which
// no types were sent is shared.
int CTransposeNode::create_input_pair(size_t i) {
  qvop_matrix_t matrix1 = nullptr;
  if (first_matrix(m_top_name[i], &matrix1) != 0) return -1;
  NNX_CHECK(QVOP_Matrix_Is_Valid(matrix1));
  const std::string& top = m_top_name[i];
  const int32_t json_type = type_of(m_map_infer_json_bottom_data_type, top);
  const int32_t engine_type = type_of(m_map_infer_bottom_matrix_type, top);
  if (json_type == engine_type) {
    NNX_LOGI("infer_json_bottom_data_type == infer_bottom_matrix_type:%d\n", engine_type);
    m_pair_modes.push_back(kShared);
    m_top_name_suffix = -1;
    const int s32Ret = m_workspace->set_buffer_matrix(top + m_transpose_suffix, m_name, matrix1);
    NNX_CHECK(s32Ret == QVOP_NNX_SOK);
  } else {
    NNX_LOGI("infer_json_bottom_data_type:%d != infer_bottom_matrix_type:%d \n", json_type,
             engine_type);
    m_pair_modes.push_back(kConverted);
    m_top_name_suffix = 1;
    // The new matrix takes its dimensions from the top matrix and its type from the JSON side; run
    // converts from it into the top.
    if (bind_owned(m_bottom_name[i] + m_transpose_suffix, matrix1, json_type) != 0) return -1;
  }
  m_transposed_names[m_bottom_name[i]] = m_bottom_name[i] + m_transpose_suffix;
  return 0;
}

// Input pairs read the suffixed blob and write the plain one; output pairs do the reverse. Before
// create the mode list is empty, so the loop does nothing and the call returns 0.
int CTransposeNode::run() {
  const bool input = m_direction == kInputDirection;
  for (size_t i = 0; i < m_pair_modes.size() && i < m_bottom_name.size(); ++i) {
    // A marked blob was set directly through NODE_CMD_INFER_SET_INPUT_MATRIX, so passing data on
    // would overwrite it. The mark is not cleared here and also holds for later runs.
    if (input && type_of(m_input_matrix_marks, m_bottom_name[i]) == 1) continue;
    const std::string source = input ? m_bottom_name[i] + m_transpose_suffix : m_bottom_name[i];
    const std::string destination = input ? m_top_name[i] : m_top_name[i] + m_transpose_suffix;
    if (pass_on_first_matrix(source, destination, m_pair_modes[i] == kConverted, m_alg_utils) !=
        0) {
      return -1;
    }
  }
  return 0;
}

int CTransposeNode::destroy() { return destroy_owned(m_owned_mats); }

// Entries are applied one at a time: if the third name is unknown, the first two have already been
// stored when -1 is returned.
int CTransposeNode::store_types(void* param, std::map<std::string, int32_t>& map,
                                const char* message) {
  const auto* list = static_cast<const NameValueList*>(param);
  for (uint32_t k = 0; k < list->num; ++k) {
    const NameValueEntry& entry = list->entries[k];
    // strnlen keeps the read inside the fixed array when a name fills it without a terminator.
    const std::string name(entry.name, strnlen(entry.name, sizeof(entry.name)));
    auto known = map.find(name);
    if (known == map.end()) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", message, m_name.c_str(), name.c_str());
      return -1;
    }
    known->second = entry.value;
  }
  return 0;
}

int CTransposeNode::control(uint32_t cmd, void* param) {
  if (param == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "%s\n", "(NULL != (param))");
    return -1;
  }
  switch (cmd) {
    case NODE_CMD_INFER_SET_INPUT_MATRIX: {
      NNX_LOG_AT_LEVEL(ALG_LOG_INFO, "control",
                       "[%s] IAT_SetInputMatrix , when trig inner transpose , send "
                       "NODE_CMD_INFER_SET_INPUT_MATRIX to inferenceNode\n",
                       m_name.c_str());
      const auto* record = static_cast<const InputMatrixRecord*>(param);
      const std::string name(record->blob_name,
                             strnlen(record->blob_name, sizeof(record->blob_name)));
      auto mark = m_input_matrix_marks.find(name);
      if (mark == m_input_matrix_marks.end()) {
        NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control",
                         "transpose node control NODE_CMD_INFER_SET_INPUT_MATRIX failed, "
                         "pParam->blob_name:%s is not in the map\n",
                         name.c_str());
        return -1;
      }
      mark->second = 1;
      return 0;
    }
    case NODE_CMD_INFER_SET_BOTTOM_DATA_NAME_AND_TYPE:
      return store_types(param, m_map_infer_bottom_matrix_type,
                         "[%s] NODE_CMD_INFER_SET_BOTTOM_DATA_NAME_AND_TYPE failed can't match %s "
                         "in m_map_infer_bottom_matrix_type\n");
    case NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE:
      return store_types(param, m_map_infer_json_bottom_data_type,
                         "[%s] NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE failed can't "
                         "match %s in m_map_infer_json_bottom_data_type\n");
    case NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_TOP_DATA_TYPE:
      return store_types(param, m_map_infer_json_top_data_type,
                         "[%s] NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_TOP_DATA_TYPE failed can't "
                         "match %s in m_map_infer_json_top_data_type\n");
    case NODE_CMD_TRANSPOSE_GET_NAME: {
      auto* record = static_cast<TransposedNameRecord*>(param);
      const std::string name(record->name, strnlen(record->name, sizeof(record->name)));
      auto entry = m_transposed_names.find(name);
      // The name field carries the question in and the answer out. An unknown name still returns
      // 0, so the caller has to look at found; the name is then left as it was.
      record->found = 0;
      if (entry != m_transposed_names.end()) {
        std::snprintf(record->name, sizeof(record->name), "%s", entry->second.c_str());
        record->found = 1;
      }
      return 0;
    }
    case NNX_NODE_GET_MEM_INFO:
      return answer_mem_info(param);
    default:
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "unsupport cmd : 0x%x\n", cmd);
      return -1;
  }
}

}  // namespace NNX
}  // namespace QVOP
