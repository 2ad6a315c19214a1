/*
 * Reorders the four dimensions of one input matrix into one output matrix through the ALG utils
 * transpose. create() checks the blob counts and the order, takes the utils handle from the
 * workspace and fills m_axis, which run() and top_matrix() read, so it has to succeed before the
 * first run. run() finds or makes the top matrix, transposes into it and passes its active length
 * to update_result().
 */
#include "node/PermuteNode.h"

#include "qvivs_alg_utils_ops_arith.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

CPermuteNode::CPermuteNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace)
    : INode(def, graph, ctx, workspace) {
  m_order = static_cast<const CPermuteNodeDef*>(def)->m_order;
}

CPermuteNode::~CPermuteNode() { destroy(); }

int CPermuteNode::create() {
  NNX_CHECK(m_bottom_name.size() == 1);
  NNX_CHECK(m_top_name.size() == 1);
  NNX_CHECK(4 == m_order.size());
  m_alg_utils = m_workspace != nullptr ? m_workspace->m_alg_utils : nullptr;
  if (m_alg_utils == nullptr) {
    NNX_LOGE("Please create algtuils handle first\n");
    return -1;
  }
  for (size_t d = 0; d < 4; ++d) m_axis[d] = static_cast<uint32_t>(m_order[d]);
  return 0;
}

int CPermuteNode::destroy() {
  m_alg_utils = nullptr;
  return destroy_owned(m_owned_mats);
}

qvop_matrix_t CPermuteNode::top_matrix(qvop_matrix_t bottom) {
  const std::string& top = m_top_name[0];
  // A top matrix already in the workspace is reused after a validity check; run() then compares
  // its type with the bottom's.
  if (m_workspace->has_buffer(top) && !m_workspace->get_buffer(top)->m_mats.empty()) {
    qvop_matrix_t topMatrix = m_workspace->get_buffer_matrix(top, m_name);
    if (!QVOP_Matrix_Is_Valid(topMatrix)) {
      NNX_LOGE("%s\n", "QVOP_Matrix_Is_Valid(topMatrix)");
      return nullptr;
    }
    return topMatrix;
  }
  // An order entry outside 0..3 gives size -1, which the creation refuses.
  int sizes[4];
  // Output dimension d takes the size of input dimension m_axis[d]: sizes 2, 3, 224, 320 with
  // order 0, 2, 3, 1 give 2, 224, 320, 3.
  for (int d = 0; d < 4; ++d) sizes[d] = QVOP_Matrix_Size(bottom, static_cast<int>(m_axis[d]));
  const int type = QVOP_Matrix_Type(bottom);
  qvop_matrix_t created = nullptr;
  int s32Ret = QVOP_Matrix_Create2(&created, 4, sizes, nullptr, type, nullptr, nullptr, 0);
  if (s32Ret != 0) {
    NNX_LOGE("%s\n", "s32Ret == 0");
    return nullptr;
  }
  s32Ret = m_workspace->set_buffer_matrix(top, m_name, created);
  // If the workspace refuses the matrix, it has to be destroyed here, because it joins
  // m_owned_mats, the list that destroy() hands to destroy_owned(), only after this step.
  if (s32Ret != QVOP_NNX_SOK) {
    QVOP_Matrix_Destroy(created);
    NNX_LOGE("%s\n", "s32Ret == QVOP_NNX_SOK");
    return nullptr;
  }
  m_owned_mats.push_back(created);
  // The cast on the first factor makes the whole product 64-bit, so large sizes do not overflow
  // int.
  const uint64_t bytes = static_cast<uint64_t>(sizes[0]) * sizes[1] * sizes[2] * sizes[3] *
                         static_cast<uint64_t>(QVOP_Matrix_TypeElementSize(type));
  m_host_mem_size += bytes;
  m_dev_mem_size += bytes;
  return created;
}

int CPermuteNode::run() {
  NNX_CHECK(m_top_name.size() == 1);
  const int batch = get_bottom_batch();
  if (batch < 0) {
    NNX_LOGE("get_bottom_ndim Failed.\n");
    return -1;
  }
  qvop_matrix_t bottomMatrix = m_workspace->get_buffer_matrix(m_bottom_name[0], m_name);
  NNX_CHECK(QVOP_Matrix_Is_Valid(bottomMatrix));
  const int size0 = QVOP_Matrix_Size(bottomMatrix, 0);
  // Moving the batch axis inwards moves every item: all must be there.
  if (m_axis[0] != 0 && size0 != batch) {
    NNX_LOGE("when m_axis[0]:%d != 0    size[0]:%d need = active size[0]:%d\n",
             static_cast<int>(m_axis[0]), size0, batch);
    return -1;
  }
  qvop_matrix_t topMatrix = top_matrix(bottomMatrix);
  if (topMatrix == nullptr) return -1;
  const int bottomType = QVOP_Matrix_Type(bottomMatrix);
  const int topType = QVOP_Matrix_Type(topMatrix);
  if (bottomType != topType) {
    NNX_LOGE("bottomMatrixType:%d !=  topMatrixType:%d\n", bottomType, topType);
    return -1;
  }
  void* src[1] = {bottomMatrix};
  void* dst[1] = {topMatrix};
  if (QVIVS_ALG_Utils_TransPose(m_alg_utils, src, 1, dst, m_axis) < 0) {
    NNX_LOGE("ALG_Utils_TransPose error\n");
    return -1;
  }
  // The length is read back from the top because, once the batch axis has moved, dimension 0 of
  // the top no longer counts batch items.
  int start = 0;
  int length = 0;
  const int s32Ret = QVOP_Matrix_GetActiveRange(topMatrix, 0, &start, &length);
  NNX_CHECK(s32Ret == 0);
  update_result(length);
  return 0;
}

int CPermuteNode::control(uint32_t cmd, void* param) { return control_mem_info_only(cmd, param); }

}  // namespace NNX
}  // namespace QVOP
