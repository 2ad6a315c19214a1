/*
 * Holds the state and helpers that the nodes share: names copied from the definition, data types
 * by blob name, memory sizes and the passing on of active ranges. A node's run typically starts
 * with get_bottom_batch(), which makes the bottoms agree on an item count, and ends with
 * update_result(), which puts that count on the first top. The helpers reach matrices through the
 * workspace, so it must be set before they are called.
 */
#include "node/INode.h"

#include <cstring>

#include "core/node_mem_info.h"
#include "qvivs_alg_utils_ops_arith.h"
#include "utils/Settings.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

// A null def or workspace is tolerated here: the names stay empty, the type is marked invalid and
// the memory handle is null.
INodeBase::INodeBase(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace)
    : m_node_def(def),
      m_ctx(ctx),
      m_workspace(workspace),
      m_type(def != nullptr ? def->m_type : NodeTypeInvaild),
      m_hMem(workspace != nullptr ? workspace->m_mem_handle : nullptr),
      m_graph(graph) {
  std::memset(&m_registerNodeParam, 0, sizeof(m_registerNodeParam));
  m_print_params = get_node_print_params_switch();
  if (def != nullptr) {
    m_name = def->m_name;
    m_bottom_name = def->m_bottom_names;
    m_top_name = def->m_top_names;
  }
}

INodeBase::~INodeBase() = default;

int INodeBase::set_input_data_type(const std::string& name, int code) {
  // A blob's type can be set once. A second call for the same name fails the check, so duplicates
  // in a definition do not pass unnoticed here.
  NNX_CHECK(0 == m_bottom_data_type.count(name));
  m_bottom_data_type[name] = code;
  return 0;
}

int INodeBase::set_output_data_type(const std::string& name, int code) {
  NNX_CHECK(0 == m_top_data_type.count(name));
  m_top_data_type[name] = code;
  return 0;
}

int INodeBase::answer_mem_info(void* param) const {
  NodeMemInfo info;
  info.set(m_host_mem_size, m_dev_mem_size);
  // The caller's param must have room for a whole NodeMemInfo. Copying bytes puts no alignment
  // demand on it.
  std::memcpy(param, &info, sizeof(info));
  return 0;
}

int INodeBase::control_mem_info_only(uint32_t cmd, void* param) const {
  if (param == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "%s\n", "(NULL != (param))");
    return -1;
  }
  if (cmd == NNX_NODE_GET_MEM_INFO) return answer_mem_info(param);
  NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "unsupport cmd : %d\n", static_cast<int>(cmd));
  return -1;
}

// Makes items 0 to length - 1 of the first top active. A failure is logged but not returned, so
// callers cannot act on it.
void INodeBase::update_result(int length) {
  qvop_matrix_t top =
      m_top_name.empty() ? nullptr : m_workspace->get_buffer_matrix(m_top_name[0], m_name);
  const int s32Ret = top != nullptr ? QVOP_Matrix_SetActiveRange(top, 0, 0, length) : -1;
  if (s32Ret != 0) NNX_LOGE("%s\n", "s32Ret == 0");
}

int INodeBase::destroy_owned(std::vector<qvop_matrix_t>& owned) {
  while (!owned.empty()) {
    // A handle leaves the list after its destruction has succeeded. On failure it stays at the
    // front with the rest behind it, so another call resumes there and nothing is destroyed twice.
    const int ret = QVOP_Matrix_Destroy(owned.front());
    if (ret != QVOP_NNX_SOK) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "destroy", "%s\n", "QVOP_NNX_SOK == ret");
      return -1;
    }
    owned.erase(owned.begin());
  }
  return 0;
}

// Returns 0 with *out set to null when the buffer exists but holds no matrix, so callers must test
// the handle as well as the result.
int INodeBase::first_matrix(const std::string& blob, qvop_matrix_t* out) const {
  Buffer info("");
  const int s32Ret = m_workspace->get_buffer_info(blob, &info);
  NNX_CHECK(0 == s32Ret);
  *out = info.m_mats.empty() ? nullptr : info.m_mats[0];
  return 0;
}

int INodeBase::pass_on_first_matrix(const std::string& from, const std::string& to, bool convert,
                                    void* alg_utils) const {
  qvop_matrix_t matrixBottom = nullptr;
  if (first_matrix(from, &matrixBottom) != 0) return -1;
  NNX_CHECK(QVOP_Matrix_Is_Valid(matrixBottom));
  int start = 0;
  int length = 0;
  int s32Ret = QVOP_Matrix_GetActiveRange(matrixBottom, 0, &start, &length);
  NNX_CHECK(s32Ret == 0);
  qvop_matrix_t matrixTop = nullptr;
  if (first_matrix(to, &matrixTop) != 0) return -1;
  NNX_CHECK(QVOP_Matrix_Is_Valid(matrixTop));
  // The range is set before the conversion and also when convert is false. In that case the top
  // gets the item count alone, and alg_utils is not used.
  s32Ret = QVOP_Matrix_SetActiveRange(matrixTop, 0, 0, length);
  NNX_CHECK(s32Ret == 0);
  if (!convert) return 0;
  void* src[1] = {matrixBottom};
  void* dst[1] = {matrixTop};
  if (QVIVS_ALG_Utils_DataTypeConvert(alg_utils, src, 1, dst) != 0) {
    NNX_LOGE("ALG_Utils_DataTypeConvert error\n");
    return -1;
  }
  return 0;
}

int INodeBase::get_bottom_batch() {
  return get_bottom_batch(std::unordered_map<std::string, std::string>());
}

int INodeBase::get_bottom_batch(const std::unordered_map<std::string, std::string>& no_check) {
  if (m_bottom_name.empty()) return -1;
  int batch = -1;
  // Holds the count of the first exempt bottom, as a fallback for when no bottom takes part in the
  // comparison.
  int unchecked_batch = -1;
  for (const std::string& bottom : m_bottom_name) {
    int n = 0;
    Buffer* buffer = m_workspace->has_buffer(bottom) ? m_workspace->get_buffer(bottom) : nullptr;
    // A bottom with matrices counts the length of its active range; one without them counts its
    // images.
    if (buffer != nullptr && !buffer->m_mats.empty()) {
      qvop_matrix_t syncMatrix = m_workspace->get_buffer_matrix(bottom, m_name);
      NNX_CHECK(QVOP_Matrix_Is_Valid(syncMatrix));
      int start = 0;
      int s32Ret = QVOP_Matrix_GetActiveRange(syncMatrix, 0, &start, &n);
      NNX_CHECK(s32Ret == 0);
    } else {
      // The list keeps its room between runs: no allocation per run.
      ImageList& syncImages = m_batch_images;
      syncImages.clear();
      int s32Ret = m_workspace->get_buffer_image(bottom, m_name, syncImages);
      NNX_CHECK_EQ(s32Ret, 0);
      for (size_t j = 0; j < syncImages.size(); ++j) {
        NNX_CHECK_TEXT(QVOP_Image_Is_Valid(syncImages[j]), "QVOP_Image_Is_Valid(syncImages[j])");
      }
      n = static_cast<int>(syncImages.size());
    }
    auto entry = no_check.find(bottom);
    // The value must be exactly "1" to exempt a bottom. With counts 4, 4 and an exempt 1 the
    // result is 4; with two exempt bottoms of 1 and 3 it is 1.
    if (entry != no_check.end() && entry->second == "1") {
      if (unchecked_batch < 0) unchecked_batch = n;
      continue;
    }
    // Negative means not yet set, so a count of 0 is a real count: 0 followed by 4 is a mismatch.
    if (batch < 0) {
      batch = n;
    } else if (n != batch) {
      NNX_LOGE(
          "verify the ndim failed(preN:%d, current bottom(%s):%d!!! please make sure bottom 's "
          "ndim is equal\n",
          batch, bottom.c_str(), n);
      return -1;
    }
  }
  return batch >= 0 ? batch : unchecked_batch;
}

}  // namespace NNX
}  // namespace QVOP
