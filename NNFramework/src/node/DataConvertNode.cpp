/*
 * Converts a buffer from its first matrix into each further matrix the same buffer holds, so that
 * readers needing another element type find their data ready. run() hands the work to
 * convert_buffer(), which walks the bottoms and gives the active item count of the source to the
 * destinations. The conversion handle belongs to the workspace; create() borrows it and must
 * succeed before run().
 */
#include "node/DataConvertNode.h"

#include "qvivs_alg_utils_ops_arith.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

int CDataConvertNode::create() {
  m_alg_utils = m_workspace != nullptr ? m_workspace->m_alg_utils : nullptr;
  if (m_alg_utils == nullptr) {
    NNX_LOGE("Please create algtuils handle first\n");
    return -1;
  }
  return 0;
}

// Drops the borrowed handle without freeing it, since the workspace still holds it.
int CDataConvertNode::destroy() {
  m_alg_utils = nullptr;
  return 0;
}

int CDataConvertNode::run() { return convert_buffer() == 0 ? 0 : -1; }

int CDataConvertNode::convert_buffer() {
  for (const std::string& name : m_bottom_name) {
    Buffer info("");
    int ret = m_workspace->get_buffer_info(name, &info);
    NNX_CHECK(0 == ret);
    const std::vector<qvop_matrix_t> mats = info.m_mats;
    // An empty list has no source to convert from.
    qvop_matrix_t matrix1 = mats.empty() ? nullptr : mats[0];
    NNX_CHECK(QVOP_Matrix_Is_Valid(matrix1));
    int start = 0;
    int length = 0;
    int s32Ret = QVOP_Matrix_GetActiveRange(matrix1, 0, &start, &length);
    NNX_CHECK(s32Ret == 0);
    // A buffer with a single matrix skips this loop and counts as converted.
    for (size_t i = 1; i < mats.size(); ++i) {
      qvop_matrix_t matrix2 = mats[i];
      NNX_CHECK(QVOP_Matrix_Is_Valid(matrix2));
      s32Ret = QVOP_Matrix_SetActiveRange(matrix2, 0, 0, length);
      NNX_CHECK(s32Ret == 0);
      void* src[1] = {matrix1};
      void* dst[1] = {matrix2};
      if (QVIVS_ALG_Utils_DataTypeConvert(m_alg_utils, src, 1, dst) != 0) {
        NNX_LOGE("data Convert error\n");
        return -1;
      }
    }
  }
  return 0;
}

int CDataConvertNode::control(uint32_t cmd, void* param) {
  return control_mem_info_only(cmd, param);
}

}  // namespace NNX
}  // namespace QVOP
