/*
 * Flattens the last two dimensions of a 4-D matrix into one by copying rows, so that 8 x 16 x 4 x
 * 5 becomes 8 x 16 x 20. The constructor takes the axes from the definition and create() checks
 * their ranges. run() then checks element size, density, shape and batch before it touches the
 * top, and copies the active items alone.
 */
#include "node/FlattenNode.h"

#include <cstring>

#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace flatten_node_detail {

// The rows are copied as 4-byte elements.
constexpr int kElementBytes = 4;

}  // namespace flatten_node_detail

using namespace flatten_node_detail;

CFlattenNode::CFlattenNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace)
    : INode(def, graph, ctx, workspace) {
  // The cast is unchecked: def must be a CFlattenNodeDef and must not be null.
  const auto* flatten_def = static_cast<const CFlattenNodeDef*>(def);
  m_axis = flatten_def->m_axis;
  m_end_axis = flatten_def->m_end_axis;
}

int CFlattenNode::create() {
  NNX_CHECK(m_bottom_name.size() == 1);
  NNX_CHECK(m_top_name.size() == 1);
  // These limits keep the axes inside a 4-D shape with at least two dimensions to merge. run()
  // narrows them further to the pair 2 and 3.
  NNX_CHECK((m_axis > 0) && (m_axis < 3));
  NNX_CHECK((m_end_axis > m_axis) && (m_end_axis <= 3));
  return 0;
}

int CFlattenNode::destroy() { return 0; }

int CFlattenNode::run() {
  // A batch of 0 is valid: the top gets an empty active range and the copy loops do nothing.
  const int batch = get_bottom_batch();
  if (batch < 0) {
    NNX_LOGE("get_bottom_ndim Failed.\n");
    return -1;
  }
  qvop_matrix_t bottomMatrix = m_workspace->get_buffer_matrix(m_bottom_name[0], m_name);
  int s32Ret = bottomMatrix != nullptr ? QVOP_NNX_SOK : -1;
  NNX_CHECK(s32Ret == QVOP_NNX_SOK);
  NNX_CHECK(QVOP_Matrix_Is_Valid(bottomMatrix));
  // Rows are copied 4 bytes per element: other elements would be cut short
  // or read past their rows.
  const int element_size = QVOP_Matrix_ElementSize(bottomMatrix);
  if (element_size != kElementBytes) {
    NNX_LOGE("flatten copies 4-byte elements only, bottom element size:%d\n", element_size);
    return -1;
  }
  const int s0 = QVOP_Matrix_Size(bottomMatrix, 0);
  const int s1 = QVOP_Matrix_Size(bottomMatrix, 1);
  const int s2 = QVOP_Matrix_Size(bottomMatrix, 2);
  const int s3 = QVOP_Matrix_Size(bottomMatrix, 3);
  // Each row is read as H x W consecutive elements.
  if (QVOP_Matrix_Stepi(bottomMatrix, 3) != kElementBytes ||
      QVOP_Matrix_Stepi(bottomMatrix, 2) != s3 * kElementBytes) {
    NNX_LOGE("bottom rows of %d x %d elements are not dense (steps %d %d)\n", s2, s3,
             QVOP_Matrix_Stepi(bottomMatrix, 2), QVOP_Matrix_Stepi(bottomMatrix, 3));
    return -1;
  }
  // Steps are held in 64 bits so that the item and row offsets in the copy loop are not computed
  // in int, where a large matrix would overflow.
  const int64_t bottom_item_step = QVOP_Matrix_Stepi(bottomMatrix, 0);
  const int64_t bottom_row_step = QVOP_Matrix_Stepi(bottomMatrix, 1);
  const int zero[5] = {0, 0, 0, 0, 0};
  const auto* bottom_data = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(bottomMatrix, zero));

  qvop_matrix_t topMatrix = m_workspace->get_buffer_matrix(m_top_name[0], m_name);
  NNX_CHECK(QVOP_Matrix_Is_Valid(topMatrix));
  auto* top_data = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(topMatrix, zero));

  if (m_axis != 2 || m_end_axis != 3) {
    NNX_LOGE("not support m_axis:%d m_end_axis:%d\n", m_axis, m_end_axis);
    return -1;
  }
  const int top_ndims = QVOP_Matrix_Ndims(topMatrix);
  // For a 3-D top of 8 x 16 x 20, k is 2: a row is the 20 elements of dimension 2, and rows lie
  // one step of dimension 1 apart.
  const int k = top_ndims == 3 ? 2 : top_ndims - 2;
  const int top_size1 = QVOP_Matrix_Size(topMatrix, 1);
  const int top_size2 = QVOP_Matrix_Size(topMatrix, 2);
  if (top_size1 != s1 || top_size2 != s2 * s3) {
    NNX_LOGE(
        "bottom_size1(%d) != top_size1(%d)    bottom_size2(%d) * bottom_size3(%d) != top_size2:%d  "
        " "
        "bottom <%d %d %d %d> top <%d %d %d> top_name %s\n",
        s1, top_size1, s2, s3, top_size2, s0, s1, s2, s3, QVOP_Matrix_Size(topMatrix, 0), top_size1,
        top_size2, m_top_name[0].c_str());
    return -1;
  }
  // The active items of the bottom must have rows to go to.
  const int top_items = QVOP_Matrix_Size(topMatrix, 0);
  if (batch > top_items) {
    NNX_LOGE("batch %d is above the %d items of top %s\n", batch, top_items, m_top_name[0].c_str());
    return -1;
  }
  NNX_CHECK(bottom_data != nullptr && top_data != nullptr);
  const int64_t row_length = QVOP_Matrix_Size(topMatrix, k);
  const int64_t top_row_step = QVOP_Matrix_Stepi(topMatrix, k - 1);
  const int64_t top_item_step = QVOP_Matrix_Stepi(topMatrix, 0);
  // The bottom may come from a device writer. The top's range is set
  // before its write is declared: the declaration covers the range.
  s32Ret = QVOP_Matrix_Read(bottomMatrix);
  NNX_CHECK(s32Ret == 0);
  update_result(batch);
  s32Ret = QVOP_Matrix_Write(topMatrix);
  NNX_CHECK(s32Ret == 0);
  // With rows of 4 x 5 elements this is 20 * 4 = 80 bytes, the payload without any padding between
  // rows.
  const size_t row_bytes = static_cast<size_t>(row_length) * kElementBytes;
  for (int n = 0; n < batch; ++n) {
    for (int c = 0; c < s1; ++c) {
      // Each side advances by its own steps, so bottom and top may pad their rows or items
      // differently. One memcpy per row relies on the density check above.
      std::memcpy(top_data + n * top_item_step + c * top_row_step,
                  bottom_data + n * bottom_item_step + c * bottom_row_step, row_bytes);
    }
  }
  return 0;
}

int CFlattenNode::control(uint32_t cmd, void* param) { return control_mem_info_only(cmd, param); }

}  // namespace NNX
}  // namespace QVOP
