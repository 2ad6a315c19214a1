/*
 * Passes each bottom blob on to the top of the same index, either by binding the same matrix under
 * the top's name or through an owned matrix of another element type. Creation decides this per
 * pair and records it in m_convert_flags, which run() and update_input() follow. When a bottom has
 * no matrix yet, creation returns success with m_created at 0 and does no binding. Sharing costs
 * nothing at run time, so run() touches converted pairs only.
 */
#include "node/SplitNode.h"

#include "utils/TypeConvert.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace split_node_detail {

constexpr int kSplitMatrixFlags = 32;

}  // namespace split_node_detail

using namespace split_node_detail;

CSplitNode::CSplitNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace)
    : INode(def, graph, ctx, workspace) {
  const auto* split_def = static_cast<const CSplitNodeDef*>(def);
  for (const std::string& name : split_def->m_split_top_data_types) {
    const int code = convertStrToMatDt(name.c_str());
    // A name that is no type would give the owned matrix no type.
    if (code < 0) m_construct_ret = -1;
    m_split_top_data_type.push_back(code);
  }
  const size_t count = m_split_top_data_type.size();
  // The list may be empty for no conversion, hold one type for every top, or hold one type per
  // top; other lengths make create() fail.
  if (count != 0 && count != 1 && count != m_top_name.size()) m_construct_ret = -1;
}

CSplitNode::~CSplitNode() { destroy(); }

// Needs a non-empty type list; callers reach it only for typed nodes.
int32_t CSplitNode::top_type(size_t i) const {
  return m_split_top_data_type.size() == 1 ? m_split_top_data_type[0] : m_split_top_data_type[i];
}

bool CSplitNode::bottoms_ready() const {
  bool ready = true;
  // Every bottom is looked at, so each missing blob is reported.
  for (const std::string& bottom : m_bottom_name) {
    Buffer* buffer = m_workspace->get_buffer(bottom);
    if (buffer == nullptr || buffer->m_mats.empty()) ready = false;
  }
  return ready;
}

// Makes a matrix with the shape of the given one and the type wanted for top i, then binds it to
// that top. On success the caller owns the matrix through made. If binding fails it is destroyed
// here, so the caller has nothing to release.
int CSplitNode::bind_owned(size_t i, qvop_matrix_t like, qvop_matrix_t* made) {
  qvop_matrix_t owned = nullptr;
  int s32Ret = QVOP_Matrix_Create2(&owned, QVOP_Matrix_Ndims(like), QVOP_Matrix_Sizes(like),
                                   nullptr, top_type(i), nullptr, nullptr, kSplitMatrixFlags);
  NNX_CHECK(s32Ret == QVOP_NNX_SOK);
  s32Ret = m_workspace->set_buffer_matrix(m_top_name[i], m_name, owned);
  if (s32Ret != QVOP_NNX_SOK) {
    QVOP_Matrix_Destroy(owned);
    NNX_CHECK(s32Ret == QVOP_NNX_SOK);
  }
  *made = owned;
  return 0;
}

int CSplitNode::create() {
  NNX_CHECK_TEXT(m_construct_ret == QVOP_NNX_SOK, "QVOP_NNX_SOK == m_construct_ret");
  NNX_CHECK(m_bottom_name.size() == m_top_name.size());
  const bool typed = !m_split_top_data_type.empty();
  for (size_t i = 0; typed && i < m_bottom_name.size(); ++i) {
    // A typed pair needs two names: binding a converted matrix under the bottom's own name would
    // replace its source. The rule applies even when the types turn out equal.
    if (m_bottom_name[i] == m_top_name[i]) {
      NNX_LOGE("[%d] m_bottom_name:%s can't == m_top_name\n", static_cast<int>(i),
               m_bottom_name[i].c_str());
      return -1;
    }
  }
  // A producer created in a later linking pass fills the bottoms then.
  if (!bottoms_ready()) {
    m_created = 0;
    return 0;
  }
  m_alg_utils = m_workspace->m_alg_utils;
  if (m_alg_utils == nullptr) {
    NNX_LOGE("Please create algtuils handle first\n");
    return -1;
  }
  // Starting from an empty list keeps a repeated create() from appending a second set of flags,
  // which would shift them against the blob indexes.
  m_convert_flags.clear();
  for (size_t i = 0; i < m_bottom_name.size(); ++i) {
    qvop_matrix_t bottom = m_workspace->get_buffer_matrix(m_bottom_name[i], m_name);
    int s32Ret = bottom != nullptr ? QVOP_NNX_SOK : -1;
    NNX_CHECK(QVOP_NNX_SOK == s32Ret);
    int32_t flag = 0;
    if (typed) {
      const int type = QVOP_Matrix_Type(bottom);
      NNX_LOGI(
          " matrix type :  bottom matrix_type[%d]:%d split_top_data_type[%d]:%d "
          "MATRIX_32S_Q12:%d\n",
          static_cast<int>(i), type, static_cast<int>(i), top_type(i), QVOP_MATRIX_32S_Q12);
      // Conversion is needed only where the types differ, so one node can mix converted and shared
      // tops.
      flag = type != top_type(i) ? 1 : 0;
    }
    m_convert_flags.push_back(flag);
    if (flag == 1) {
      qvop_matrix_t owned = nullptr;
      if (bind_owned(i, bottom, &owned) != 0) return -1;
      // Owned matrices are stored in the order of the converted pairs, without gaps for shared
      // ones. update_input() depends on that order.
      m_owned_mats.push_back(owned);
    } else if (m_top_name[i] != m_bottom_name[i]) {
      NNX_LOGI("[%d] m_top_name[i]:%s m_bottom_name[i]:%s\n", static_cast<int>(i),
               m_top_name[i].c_str(), m_bottom_name[i].c_str());
      s32Ret = m_workspace->set_buffer_matrix(m_top_name[i], m_name, bottom);
      NNX_CHECK(QVOP_NNX_SOK == s32Ret);
    }
  }
  m_created = 1;
  return 0;
}

int CSplitNode::run() {
  for (size_t i = 0; i < m_convert_flags.size() && i < m_bottom_name.size(); ++i) {
    if (m_convert_flags[i] != 1) continue;
    if (pass_on_first_matrix(m_bottom_name[i], m_top_name[i], true, m_alg_utils) != 0) return -1;
  }
  return 0;
}

// Follows bottoms that have been replaced, keeping the conversion choices made in create().
// Converted tops get a new matrix with the new shape, and shared tops are bound to the new bottom.
// Flags {0, 1, 1} use owned matrix 0 for pair 1 and owned matrix 1 for pair 2, which is why
// owned_index moves separately from i.
int CSplitNode::update_input() {
  size_t owned_index = 0;
  for (size_t i = 0; i < m_convert_flags.size() && i < m_bottom_name.size(); ++i) {
    qvop_matrix_t bottom = m_workspace->get_buffer_matrix(m_bottom_name[i], m_name);
    int s32Ret = QVOP_Matrix_Is_Valid(bottom) ? QVOP_NNX_SOK : -1;
    NNX_CHECK(QVOP_NNX_SOK == s32Ret);
    if (m_convert_flags[i] == 1) {
      // The new matrix is bound before the old one goes: the top never
      // names a destroyed matrix, whatever fails.
      qvop_matrix_t renewed = nullptr;
      if (bind_owned(i, bottom, &renewed) != 0) return -1;
      qvop_matrix_t old = m_owned_mats[owned_index];
      // The list takes the new matrix before the old one is destroyed, so a later destroy() can't
      // release the old one again.
      m_owned_mats[owned_index] = renewed;
      ++owned_index;
      s32Ret = QVOP_Matrix_Destroy(old);
      NNX_CHECK(QVOP_NNX_SOK == s32Ret);
    } else if (m_top_name[i] != m_bottom_name[i]) {
      NNX_LOGI("[%d] m_top_name[i]:%s m_bottom_name[i]:%s\n", static_cast<int>(i),
               m_top_name[i].c_str(), m_bottom_name[i].c_str());
      s32Ret = m_workspace->set_buffer_matrix(m_top_name[i], m_name, bottom);
      NNX_CHECK(QVOP_NNX_SOK == s32Ret);
    }
  }
  return 0;
}

// Only converted matrices are released; a shared one was not made by this node.
int CSplitNode::destroy() { return destroy_owned(m_owned_mats); }

int CSplitNode::control(uint32_t cmd, void* param) {
  // The parameter is only tested for null and its contents are not read. A null one falls through
  // to the memory query handler.
  if (cmd == NNX_NODE_RECREATE_BOTTOM && param != nullptr) return update_input() == 0 ? 0 : -1;
  return control_mem_info_only(cmd, param);
}

}  // namespace NNX
}  // namespace QVOP
