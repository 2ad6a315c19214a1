/*
 * Warps each picture of a batch with an affine transform whose six parameters come partly from the
 * definition and partly from a theta input. Creation allocates the affine matrices and decides
 * which parameters are fixed. A run tells image from theta by shape, wraps each picture's planes
 * in matrix headers, converts theta into pixel coordinates and calls the warp, twice for 4:2:0
 * pictures. The input colour code arrives through control() and must be set before the first run,
 * because the plane headers are built once and kept until destroy.
 */
#include "node/STNNode.h"

#include <cstring>

#include "qvivs_alg_utils_ops_geometry.h"
#include "utils/TypeConvert.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace {

// SDK picture codes of the 4:2:0 layouts with interleaved chroma.
constexpr int32_t kPictureNv12 = 12;
constexpr int32_t kPictureNv21 = 15;

// Theta inputs hold 2 to 6 values per picture; anything else is the image.
bool IsTheta(qvop_matrix_t m) {
  if (QVOP_Matrix_Ndims(m) < 2) return false;
  const int n = QVOP_Matrix_Size(m, 1);
  return n >= 2 && n <= 6;
}

}  // namespace

CSTNNode::CSTNNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace)
    : INode(def, graph, ctx, workspace) {}

CSTNNode::~CSTNNode() { destroy(); }

int CSTNNode::create() {
  // The per-picture members are arrays of fixed length, so a larger batch would index past their
  // end.
  if (m_batch > MAX_STN_ALG_BATCH_NUM) {
    NNX_LOGE("m_batch_size:%d > MAX_STN_ALG_BATCH_NUM(%d)\n", m_batch, MAX_STN_ALG_BATCH_NUM);
    return -1;
  }
  NNX_CHECK(m_bottom_name.size() == 2);
  NNX_CHECK(m_top_name.size() == 1);
  for (int i = 0; i < m_batch; ++i) {
    for (qvop_matrix_t* slot : {&m_affine_y[i], &m_affine_uv[i]}) {
      // A repeated create() keeps the matrices it already has. The step of 12 bytes below is one
      // row of three floats.
      if (*slot != nullptr) continue;
      const int ret = QVOP_Matrix_Create(slot, 2, 3, 12, QVOP_MATRIX_32F, nullptr, nullptr,
                                         QVOP_SYNC_FLAG_AUTO);
      NNX_CHECK_TEXT(QVOP_NNX_SOK == ret, "QVOP_NNX_SOK == ret");
      m_matrices.push_back(*slot);
    }
  }
  const auto* def = dynamic_cast<const CSTNNodeDef*>(m_node_def);
  for (int k = 0; k < 6; ++k) {
    m_theta[k] = def != nullptr ? def->m_theta[k] : -1.0f;
    // A parameter of zero or more is fixed by the definition, and one below the tiny tolerance is
    // open and read from the theta input. So 0 and 0.5 are fixed, and -1 is open. Without a
    // definition of the expected type all six become -1 and therefore open.
    m_theta_fixed[k] = static_cast<double>(m_theta[k]) >= -1e-12 ? 1 : 0;
  }
  m_alg_utils = m_workspace != nullptr ? m_workspace->m_alg_utils : nullptr;
  return 0;
}

int CSTNNode::destroy() {
  while (!m_matrices.empty()) {
    const int ret = QVOP_Matrix_Destroy(m_matrices.front());
    NNX_CHECK_TEXT(QVOP_NNX_SOK == ret, "QVOP_NNX_SOK == ret");
    m_matrices.erase(m_matrices.begin());
  }
  // These pointers refer to the matrices destroyed above. They must be null again, because
  // create() and create_matrix_from_yuv_matrix() take a non-null pointer as ready for use.
  for (int i = 0; i < MAX_STN_ALG_BATCH_NUM; ++i) {
    m_affine_y[i] = m_affine_uv[i] = nullptr;
    m_input_y[i] = m_input_uv[i] = m_output_y[i] = m_output_uv[i] = nullptr;
  }
  m_alg_utils = nullptr;
  return 0;
}

// Builds headers over the memory of picture i without copying pixels. They are made the first time
// an index is seen and reused after that, so they stay tied to the memory seen then. The headers
// go into m_matrices, which destroy() empties.
int CSTNNode::create_matrix_from_yuv_matrix(int i, qvop_matrix_t matrix, qvop_matrix_t* luma,
                                            qvop_matrix_t* chroma, bool yuv) {
  if (*luma != nullptr) return 0;
  const int H = QVOP_Matrix_Size(matrix, 2);
  const int W = QVOP_Matrix_Size(matrix, 3);
  const int step = QVOP_Matrix_Stepi(matrix, 2);
  const int type = QVOP_Matrix_Type(matrix);
  const int index[4] = {i, 0, 0, 0};
  auto* host = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(matrix, index));
  auto* device = static_cast<uint8_t*>(QVOP_Matrix_Ptr2_HW(matrix, index));
  // For 4:2:0 pictures H counts the luma rows and the chroma rows below them. H = 360 gives 240
  // luma rows and 120 chroma rows of W / 2 pairs, with the chroma starting 240 steps into the
  // picture.
  const int rows = yuv ? H / 3 * 2 : H;
  int s32Ret = QVOP_Matrix_Create(luma, rows, W, step, type, host, device, QVOP_SYNC_FLAG_AUTO);
  NNX_CHECK(s32Ret == 0);
  m_matrices.push_back(*luma);
  if (yuv && type == QVOP_MATRIX_8U) {
    const ptrdiff_t offset = static_cast<ptrdiff_t>(rows) * step;
    s32Ret = QVOP_Matrix_Create(chroma, H / 3, W / 2, step, QVOP_MATRIX_8UC2, host + offset,
                                device != nullptr ? device + offset : nullptr, QVOP_SYNC_FLAG_AUTO);
    NNX_CHECK(s32Ret == 0);
    m_matrices.push_back(*chroma);
  }
  return 0;
}

// Collects the six parameters of picture i, with open ones taking the theta columns in turn. If
// parameters 1 and 3 are fixed, columns 0 to 3 go to parameters 0, 2, 4 and 5. Running out of
// columns returns -1.
int CSTNNode::read_theta(qvop_matrix_t theta, int i, float* t) const {
  const int ndims = QVOP_Matrix_Ndims(theta);
  const int columns = QVOP_Matrix_Size(theta, 1);
  const bool q12 = QVOP_Matrix_Type(theta) == QVOP_MATRIX_32S_Q12;
  int column = 0;
  for (int k = 0; k < 6; ++k) {
    if (m_theta_fixed[k] != 0) {
      t[k] = m_theta[k];
      continue;
    }
    if (column >= columns) return -1;
    int index[8] = {i, column++, 0, 0, 0, 0, 0, 0};
    const void* at = QVOP_Matrix_Ptr2(theta, ndims <= 8 ? index : nullptr);
    NNX_CHECK(at != nullptr);
    if (q12) {
      int32_t value;
      std::memcpy(&value, at, sizeof(value));
      // The fixed-point form has 12 fraction bits, so 6144 becomes 1.5.
      t[k] = static_cast<float>(static_cast<double>(value) / 4096.0);
    } else {
      std::memcpy(&t[k], at, sizeof(float));
    }
  }
  return 0;
}

int CSTNNode::fill_matrices(qvop_matrix_t theta, int batch, bool yuv) {
  QVOP_Matrix_Read(theta);
  for (int i = 0; i < batch; ++i) {
    float t[6];
    if (read_theta(theta, i, t) != 0) return -1;
    const float t11 = t[0], t12 = t[1], t13 = t[2], t21 = t[3], t22 = t[4], t23 = t[5];
    const float Hin = static_cast<float>(QVOP_Matrix_Rows(m_input_y[i]));
    const float Win = static_cast<float>(QVOP_Matrix_Cols(m_input_y[i]));
    const float Hout = static_cast<float>(QVOP_Matrix_Rows(m_output_y[i]));
    const float Wout = static_cast<float>(QVOP_Matrix_Cols(m_output_y[i]));
    // Theta works on coordinates from -1 to 1 with the vertical axis first, while the warp wants
    // pixels with x first, so the rows and columns swap. The matrix maps an output pixel to an
    // input pixel. With Win = 200, Wout = 100, t22 = 0.5 and t21 = t23 = 0, the first row is {1,
    // 0, 50}: output columns 0 to 100 read input columns 50 to 150.
    const float m[2][3] = {
        {Win * t22 / Wout, Win * t21 / Hout,
         static_cast<float>((static_cast<double>(t23) + 1 - t21 - t22) * 0.5 * Win)},
        {Hin * t12 / Wout, Hin * t11 / Hout,
         static_cast<float>((static_cast<double>(t13) + 1 - t11 - t12) * 0.5 * Hin)}};
    QVOP_Matrix_Write(m_affine_y[i]);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c)
        *static_cast<float*>(QVOP_Matrix_Ptr(m_affine_y[i], r, c)) = m[r][c];
    if (yuv) {
      QVOP_Matrix_Write(m_affine_uv[i]);
      for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
          *static_cast<float*>(QVOP_Matrix_Ptr(m_affine_uv[i], r, c)) =
              c == 2 ? m[r][c] * 0.5f : m[r][c];
    }
  }
  return 0;
}

int CSTNNode::warp(int batch, bool yuv) {
  qvivs_alg_utils_warp_param_tag ctrl;
  std::memset(&ctrl, 0, sizeof(ctrl));
  ctrl.flags = QVIVS_ALG_UTILS_WARP_INVERSE_MAP;
  ctrl.borderType = QVIVS_ALG_UTILS_BORDER_CONSTANT;
  // Areas outside the source get 128 in luma for 4:2:0 pictures and 0 otherwise, from the cleared
  // record. The chroma call also needs 128 in its second channel, since 128 is neutral for both.
  if (yuv) ctrl.borderValue[0] = 128.0;
  int ret = QVIVS_ALG_Utils_WarpAffine(m_alg_utils, m_input_y, static_cast<uint32_t>(batch),
                                       m_affine_y, m_output_y, &ctrl);
  // Chroma is warped only after luma succeeded. Negative results are failures, other values pass.
  if (ret >= 0 && yuv) {
    ctrl.borderValue[1] = 128.0;
    ret = QVIVS_ALG_Utils_WarpAffine(m_alg_utils, m_input_uv, static_cast<uint32_t>(batch),
                                     m_affine_uv, m_output_uv, &ctrl);
  }
  if (ret < 0) {
    NNX_LOGE("ALG_Utils_WarpAffine error !!!!\n");
    return -1;
  }
  return 0;
}

int CSTNNode::run() {
  const int batch = get_bottom_batch();
  if (batch < 0) {
    NNX_LOGE("get_bottom_ndim Failed.\n");
    return -1;
  }
  // One matrix pair per picture index exists, up to the network batch.
  NNX_CHECK_TEXT(batch <= m_batch, "B <= m_batch_size");
  const auto cs = m_map_input_cs.find(m_bottom_name.empty() ? std::string() : m_bottom_name[0]);
  // The colour code is looked up under the first bottom's name, and a name with no entry counts as
  // 0, which is handled as a single plane.
  const int32_t first_cs = cs != m_map_input_cs.end() ? cs->second : 0;
  const bool yuv = first_cs == kPictureNv12 || first_cs == kPictureNv21;
  qvop_matrix_t image = nullptr;
  qvop_matrix_t theta = nullptr;
  for (const std::string& blob : m_bottom_name) {
    qvop_matrix_t m = m_workspace->get_buffer_matrix(blob, m_name);
    // The two bottoms may come in either order, because shape decides which is which. If both look
    // alike, one pointer stays null and a check below reports it.
    NNX_CHECK_TEXT(m != nullptr, "s32Ret == 0");
    (IsTheta(m) ? theta : image) = m;
  }
  if (image == nullptr) {
    NNX_LOGE("bottomMatrix_gray is null.\n");
    return -1;
  }
  if (theta == nullptr) {
    NNX_LOGE("bottomMatrix_theta is null.\n");
    return -1;
  }
  for (int i = 0; i < batch; ++i) {
    if (create_matrix_from_yuv_matrix(i, image, &m_input_y[i], &m_input_uv[i], yuv) != 0) return -1;
  }
  qvop_matrix_t top = m_workspace->get_buffer_matrix(m_top_name[0], m_name);
  NNX_CHECK_TEXT(top != nullptr, "s32Ret == 0");
  const int top_type = QVOP_Matrix_Type(top);
  if (top_type != QVOP_MATRIX_8U && top_type != QVOP_MATRIX_32F) {
    NNX_LOGE("topMatrixType:%d != MATRIX_8U(%d)\n", top_type, QVOP_MATRIX_8U);
    return -1;
  }
  for (int i = 0; i < batch; ++i) {
    if (create_matrix_from_yuv_matrix(i, top, &m_output_y[i], &m_output_uv[i], yuv) != 0) return -1;
  }
  // A theta row must give every parameter the definition leaves open.
  int open = 0;
  for (int k = 0; k < 6; ++k) open += m_theta_fixed[k] == 0 ? 1 : 0;
  // With two parameters fixed, four are open and theta needs at least four columns; extra columns
  // are ignored.
  if (QVOP_Matrix_Size(theta, 1) < open) {
    NNX_LOGE("theta columns:%d < unfixed theta params:%d\n", QVOP_Matrix_Size(theta, 1), open);
    return -1;
  }
  if (fill_matrices(theta, batch, yuv) != 0) return -1;
  for (int i = 0; i < batch; ++i) {
    QVOP_Matrix_Write(m_output_y[i]);
    if (yuv) QVOP_Matrix_Write(m_output_uv[i]);
  }
  QVOP_Matrix_Read(image);
  QVOP_Matrix_Read(theta);
  QVOP_Matrix_Write(top);
  // An empty batch has nothing to warp.
  if (batch > 0 && warp(batch, yuv) != 0) return -1;
  update_result(batch);
  return 0;
}

int CSTNNode::control(uint32_t cmd, void* param) {
  if (param == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "%s\n", "(NULL != (param))");
    return -1;
  }
  if (cmd == NNX_NODE_GET_MEM_INFO) return answer_mem_info(param);
  if (cmd != NNX_NODE_SET_INPUT_CS_BY_NAME) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "unsupport cmd : %d\n", static_cast<int>(cmd));
    return -1;
  }
  const auto* record = static_cast<const InputCsRecord*>(param);
  const int32_t code = record->cs;
  // Codes 0 to 8 and 100 to 125 are accepted, and the gap between them is rejected.
  if (code < 0 || code > 125 || (code >= 9 && code <= 99)) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control",
                     "NNX_NODE_SET_INPUT_CS_BY_NAME failed cs :%d >= %d\n", code, 8);
    return -1;
  }
  // The name may fill its array without a terminating zero, so the length is bounded by the array
  // size.
  const std::string name(record->name, strnlen(record->name, sizeof(record->name)));
  m_map_input_cs[name] = static_cast<int32_t>(convertNnxCsToImageCs(static_cast<unsigned>(code)));
  return 0;
}

}  // namespace NNX
}  // namespace QVOP
