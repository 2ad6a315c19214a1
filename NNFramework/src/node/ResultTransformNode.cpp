/*
 * Turns a 1 x 1 x h x 7 float matrix of detection rows into fixed-size byte records with a box
 * centre, box size, score and integer identifier. Creation only checks the type name and the blob
 * counts; the result matrix is made in the first run, when the height h is known, and is reused
 * until destroy. Each run converts rows up to the first negative identifier and then sets the
 * active length to the number of records written.
 */
#include "node/ResultTransformNode.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace result_transform_detail {

constexpr int kResultMatrixFlags = 32;
constexpr int kRowValues = 7;

// Offsets in a result record.
constexpr size_t kCentreX = 0;
constexpr size_t kCentreY = 4;
constexpr size_t kWidth = 8;
constexpr size_t kHeight = 12;
constexpr size_t kScore = 16;
// The score ends at byte 20 and the identifier starts at 24, so the fields are not contiguous.
constexpr size_t kIdentifier = 24;

// x truncated toward zero; values beyond int32 (and NaN) saturate instead
// of being undefined.
int32_t truncated(float x) {
  // NaN becomes 0, which is not negative, so such a row does not end the list in ssd_run(). The
  // bounds are 2^31 and -2^31, both exact as floats, while the largest int32 is not.
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

void put_float(uint8_t* record, size_t offset, float value) {
  // Copying bytes puts no alignment demand on the record address.
  std::memcpy(record + offset, &value, sizeof(value));
}

}  // namespace result_transform_detail

using namespace result_transform_detail;

CResultTransformNode::CResultTransformNode(INodeDef* def, IGraph* graph, Context* ctx,
                                           CWorkspace* workspace)
    : INode(def, graph, ctx, workspace) {
  m_trans_type = static_cast<const CResultTransformNodeDef*>(def)->m_trans_type;
}

CResultTransformNode::~CResultTransformNode() { destroy(); }

int CResultTransformNode::create() {
  if (m_trans_type != "ssd") {
    NNX_LOGE("not support m_trans_type:%s\n", m_trans_type.c_str());
    return -1;
  }
  NNX_CHECK(m_bottom_name.size() == 1);
  NNX_CHECK(m_top_name.size() == 1);
  return 0;
}

int CResultTransformNode::destroy() {
  if (destroy_owned(m_owned_mats) != 0) return -1;
  // A null pointer here is what makes the next run create a new result matrix.
  m_pResults = nullptr;
  return 0;
}

int CResultTransformNode::run() {
  const int s32Ret = ssd_run();
  NNX_CHECK(s32Ret == QVOP_NNX_SOK);
  return 0;
}

// Makes the record matrix with one row per input row, binds it to the top blob and sets
// m_pResults, which ssd_run() tests to see whether this has been done. The byte count is added to
// the host total reported by control().
int CResultTransformNode::create_results(int rows) {
  const int sizes[2] = {rows, kRecordBytes};
  qvop_matrix_t results = nullptr;
  int s32Ret = QVOP_Matrix_Create2(&results, 2, sizes, nullptr, QVOP_MATRIX_8U, nullptr, nullptr,
                                   kResultMatrixFlags);
  NNX_CHECK(s32Ret == 0);
  // Owned from here on, bound or not: destroy releases it.
  m_owned_mats.push_back(results);
  s32Ret = m_workspace->set_buffer_matrix(m_top_name[0], m_name, results);
  NNX_CHECK(s32Ret == QVOP_NNX_SOK);
  const int zero[2] = {0, 0};
  m_pResults = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(results, zero));
  NNX_CHECK(m_pResults != NULL);
  m_host_mem_size += static_cast<uint64_t>(rows) * kRecordBytes;
  return 0;
}

int CResultTransformNode::ssd_run() {
  qvop_matrix_t bottomMat = m_workspace->get_buffer_matrix(m_bottom_name[0], m_name);
  int s32Ret = bottomMat != nullptr ? 0 : -1;
  NNX_CHECK(s32Ret == 0);
  NNX_CHECK(QVOP_Matrix_Is_Valid(bottomMat));
  NNX_CHECK(QVOP_Matrix_Size(bottomMat, 0) == 1);
  NNX_CHECK(QVOP_Matrix_Size(bottomMat, 1) == 1);
  const int h = QVOP_Matrix_Size(bottomMat, 2);
  NNX_CHECK(h > 0);
  const int w = QVOP_Matrix_Size(bottomMat, 3);
  NNX_CHECK(w == 7);
  // Rows are read as seven consecutive floats.
  NNX_CHECK(QVOP_Matrix_Type(bottomMat) == QVOP_MATRIX_32F);
  // A step of 4 bytes means the seven floats of a row lie next to each other, which the copy of a
  // whole row below depends on.
  NNX_CHECK_TEXT(QVOP_Matrix_Stepi(bottomMat, 3) == 4, "QVOP_Matrix_Stepi(bottomMat, 3) == 4");
  if (m_pResults == nullptr && create_results(h) != 0) return -1;

  qvop_matrix_t topMat = m_workspace->get_buffer_matrix(m_top_name[0], m_name);
  s32Ret = topMat != nullptr ? 0 : -1;
  NNX_CHECK(s32Ret == 0);
  NNX_CHECK(QVOP_Matrix_Is_Valid(topMat));
  // The result matrix keeps the first run's rows: a taller bottom later
  // gives no more records than it can hold.
  const int rows = h < QVOP_Matrix_Size(topMat, 0) ? h : QVOP_Matrix_Size(topMat, 0);
  s32Ret = QVOP_Matrix_Read(bottomMat);
  NNX_CHECK(s32Ret == 0);
  // The previous run shortened the active range to its own record count, so it is widened to the
  // full height before new records are written.
  s32Ret = QVOP_Matrix_SetActiveRange(topMat, 0, 0, QVOP_Matrix_Size(topMat, 0));
  NNX_CHECK(s32Ret == 0);
  s32Ret = QVOP_Matrix_Write(topMat);
  NNX_CHECK(s32Ret == 0);
  int count = 0;
  for (int i = 0; i < rows; ++i) {
    const int at[4] = {0, 0, i, 0};
    const auto* row = static_cast<const float*>(QVOP_Matrix_Ptr2(bottomMat, at));
    float x[kRowValues];
    std::memcpy(x, row, sizeof(x));
    const int32_t identifier = truncated(x[0]);
    // The first negative identifier ends the list, and later rows are not looked at. A value of -1
    // stops here, while -0.5 truncates to 0 and is kept.
    if (identifier < 0) break;
    const int record_at[2] = {i, 0};
    auto* record = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(topMat, record_at));
    // Values 3 and 5 are the two x edges, 4 and 6 the two y edges. Edges 0.2 and 0.6 give centre
    // 0.4 and width 0.4.
    put_float(record, kCentreX, (x[3] + x[5]) * 0.5f);
    put_float(record, kCentreY, (x[4] + x[6]) * 0.5f);
    put_float(record, kWidth, x[5] - x[3]);
    put_float(record, kHeight, x[6] - x[4]);
    std::memcpy(record + kScore, &row[2], sizeof(float));
    std::memcpy(record + kIdentifier, &identifier, sizeof(identifier));
    ++count;
  }
  // A count of 0 is normal: it means the first row already had a negative identifier.
  update_result(count);
  return 0;
}

int CResultTransformNode::control(uint32_t cmd, void* param) {
  return control_mem_info_only(cmd, param);
}

}  // namespace NNX
}  // namespace QVOP
