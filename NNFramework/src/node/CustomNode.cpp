/*
 * Implements a graph node that hands its first input and first output matrix to
 * QVIVS_ALG_Utils_PlateGrayEdge; PlateGrayEdge is the one custom type it accepts. The constructor
 * picks the type and gives each input a colour space entry, control() overwrites those entries by
 * input name, and run() reads the first input's entry to judge the matrix layout. create() must
 * come before run(), because it checks the input and output counts and fetches the m_alg_utils
 * handle that the library call uses. Methods report failure with a nonzero result, mostly -1.
 */
#include "node/CustomNode.h"

#include <cstring>

#include "qvivs_alg_utils_ops_image.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

namespace {

// The accepted (channels, colour space, element type) combinations.
const char kBottomRule[] =
    "(((3 == bottomLength) || (4 == bottomLength)) && ((QVOP_IVS_COLORSPACE_BGRP == "
    "preproc_dst_cs) || (QVOP_IVS_COLORSPACE_RGBP == preproc_dst_cs) || "
    "(QVOP_IVS_COLORSPACE_RGB == preproc_dst_cs)) && ((QVOP_MATRIX_32F == bottomType) || "
    "(QVOP_MATRIX_8U == bottomType))) || ((1 == bottomLength) && ((QVOP_IVS_COLORSPACE_Y == "
    "preproc_dst_cs) || (QVOP_IVS_COLORSPACE_YUV420SP == preproc_dst_cs) || "
    "(QVOP_IVS_COLORSPACE_YUV420SP_VU == preproc_dst_cs)) && (QVOP_MATRIX_8U == bottomType)) || "
    "((1 == bottomLength) && (QVOP_IVS_COLORSPACE_ARGB == preproc_dst_cs) && (QVOP_MATRIX_8UC4 "
    "== bottomType)) || ((1 == bottomLength) && (QVOP_IVS_COLORSPACE_RGB == preproc_dst_cs) && "
    "(QVOP_MATRIX_8UC3 == bottomType))";

}  // namespace

CCustomNode::CCustomNode(INodeDef* def, IGraph* graph, Context* ctx, CWorkspace* workspace)
    : INode(def, graph, ctx, workspace) {
  // Every input gets a key here because set_input_cs() only updates existing entries and refuses a
  // name it can't find.
  for (const std::string& name : m_bottom_name) m_map_input_cs[name] = kUnsetCs;
  // The cast gives null for any other kind of definition, which ends up as kUnsupported. A
  // constructor can't return an error, so create() is where such a node is turned down.
  const auto* custom = dynamic_cast<const CCustomNodeDef*>(def);
  m_custom_type =
      custom != nullptr && custom->m_custom_type == "PlateGrayEdge" ? kPlateGrayEdge : kUnsupported;
}

CCustomNode::~CCustomNode() { destroy(); }

int CCustomNode::create() {
  if (m_custom_type != kPlateGrayEdge) {
    NNX_LOGE("Unsupport custom node type:%d\n", m_custom_type);
    return -1;
  }
  NNX_CHECK(m_bottom_name.size() == 1);
  NNX_CHECK_TEXT((m_top_name.size() == 1) || (m_top_name.size() == 2),
                 "(m_top_name.size() == 1) || (m_top_name.size() == 2)");
  m_alg_utils = m_workspace != nullptr ? m_workspace->m_alg_utils : nullptr;
  return 0;
}

// Also called from the destructor, so it has to cope with running after an explicit destroy().
int CCustomNode::destroy() { return destroy_owned(m_matrices); }

int CCustomNode::run() {
  // Only a negative batch counts as failure; zero carries on to the processing step.
  const int batch = get_bottom_batch();
  if (batch < 0) {
    NNX_LOGE("get_bottom_ndim Failed.\n");
    return -1;
  }
  if (m_custom_type != kPlateGrayEdge) return -1;
  return plate_gray_edge(batch);
}

// Validates both matrices before the library call, then sets the output's active batch range once
// the call has succeeded. Only the first output is used, even when the node has two.
int CCustomNode::plate_gray_edge(int batch) {
  const int32_t preproc_dst_cs = m_map_input_cs[m_bottom_name[0]];
  Buffer* buf = m_workspace->get_buffer(m_bottom_name[0]);
  NNX_CHECK_NOTNULL(buf);
  qvop_matrix_t bottomMatrix = buf->m_mats.empty() ? nullptr : buf->m_mats[0];
  NNX_CHECK(QVOP_Matrix_Is_Valid(bottomMatrix));
  int start = 0;
  int bottomLength = 0;
  // Axis 1 holds the channel count for planar data. Packed pixels have length 1 here and carry
  // their channels in the element type, as with QVOP_MATRIX_8UC3.
  QVOP_Matrix_GetActiveRange(bottomMatrix, 1, &start, &bottomLength);
  const int bottomType = QVOP_Matrix_Type(bottomMatrix);
  // Length, colour space and type must all agree within one of the four cases. For example, length
  // 3 with RGBP and 8U passes as planes, while length 3 with Y matches none of them.
  const bool planes = ((3 == bottomLength) || (4 == bottomLength)) &&
                      ((QVOP_IVS_COLORSPACE_BGRP == preproc_dst_cs) ||
                       (QVOP_IVS_COLORSPACE_RGBP == preproc_dst_cs) ||
                       (QVOP_IVS_COLORSPACE_RGB == preproc_dst_cs)) &&
                      ((QVOP_MATRIX_32F == bottomType) || (QVOP_MATRIX_8U == bottomType));
  const bool luma = (1 == bottomLength) &&
                    ((QVOP_IVS_COLORSPACE_Y == preproc_dst_cs) ||
                     (QVOP_IVS_COLORSPACE_YUV420SP == preproc_dst_cs) ||
                     (QVOP_IVS_COLORSPACE_YUV420SP_VU == preproc_dst_cs)) &&
                    (QVOP_MATRIX_8U == bottomType);
  const bool argb = (1 == bottomLength) && (QVOP_IVS_COLORSPACE_ARGB == preproc_dst_cs) &&
                    (QVOP_MATRIX_8UC4 == bottomType);
  // RGB is also accepted by the planar case; the length (1 against 3 or 4) and the element type
  // tell the two apart.
  const bool rgb = (1 == bottomLength) && (QVOP_IVS_COLORSPACE_RGB == preproc_dst_cs) &&
                   (QVOP_MATRIX_8UC3 == bottomType);
  // kBottomRule is a hand-written text copy of these four conditions, so change both together or
  // the message will no longer match the test.
  NNX_CHECK_TEXT(planes || luma || argb || rgb, kBottomRule);
  buf = m_workspace->get_buffer(m_top_name[0]);
  NNX_CHECK_NOTNULL(buf);
  qvop_matrix_t topMatrix = buf->m_mats.empty() ? nullptr : buf->m_mats[0];
  NNX_CHECK(QVOP_Matrix_Is_Valid(topMatrix));
  int topLength = 0;
  int s32Ret = QVOP_Matrix_GetActiveRange(topMatrix, 1, &start, &topLength);
  const int topType = QVOP_Matrix_Type(topMatrix);
  // A one-channel output may have any element type, but four channels require 32F: length 4 with
  // 8U is rejected.
  NNX_CHECK_TEXT(
      (0 == s32Ret) && ((1 == topLength) || ((4 == topLength) && (QVOP_MATRIX_32F == topType))),
      "(0 == s32Ret) && ((1 == topLength) || ((4 == topLength) && (QVOP_MATRIX_32F == topType)))");
  qvivs_alg_utils_plate_gray_edge_param_tag ctrl;
  // Zeroing first gives every field not assigned below a defined value.
  std::memset(&ctrl, 0, sizeof(ctrl));
  ctrl.src_cs = preproc_dst_cs;
  ctrl.normalize_range = 0;
  // A four-channel blob that is its own output is transformed in place.
  void* src = (bottomMatrix == topMatrix && bottomLength == 4) ? nullptr : bottomMatrix;
  s32Ret = QVIVS_ALG_Utils_PlateGrayEdge(m_alg_utils, src, topMatrix, &ctrl);
  NNX_CHECK(0 == s32Ret);
  qvop_matrix_t top = m_workspace->get_buffer_matrix(m_top_name[0], m_name);
  // Limits axis 0 to the range starting at 0 with length batch. A null matrix is mapped to -1 so
  // that the check below catches both failures.
  s32Ret = top != nullptr ? QVOP_Matrix_SetActiveRange(top, 0, 0, batch) : -1;
  NNX_CHECK(s32Ret == 0);
  return 0;
}

// Expects param to point to an InputCsRecord and doesn't test it for null; control() does that
// beforehand.
int CCustomNode::set_input_cs(void* param) {
  const auto* record = static_cast<const InputCsRecord*>(param);
  const int32_t cs = record->cs;
  // Accepts 0 to 8 and 100 to 126, so 8 and 100 pass while 9, 99 and 127 fail. Whether the value
  // suits the matrix is only checked in plate_gray_edge().
  if (cs < 0 || cs > 126 || (cs >= 9 && cs <= 99)) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "NNX_NODE_SET_INPUT_CS_BY_NAME failed cs :%d > %d\n",
                     cs, 8);
    return -1;
  }
  // strnlen keeps the read inside the array when the name fills it without a terminating zero.
  const std::string name(record->name, strnlen(record->name, sizeof(record->name)));
  auto entry = m_map_input_cs.find(name);
  if (entry == m_map_input_cs.end()) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control",
                     "NNX_NODE_SET_INPUT_CS_BY_NAME failed can't match %s in m_map_input_cs\n",
                     name.c_str());
    return -1;
  }
  bool bottom = false;
  for (const std::string& b : m_bottom_name) bottom = bottom || b == name;
  if (!bottom) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control",
                     "NNX_NODE_SET_INPUT_CS_BY_NAME failed can't match %s in bottom name list\n",
                     name.c_str());
    return -1;
  }
  // Stored only after every check has passed, so a refused call leaves the previous colour space
  // in place.
  entry->second = cs;
  return 0;
}

// The command decides what param must point to, and the null test has to precede the dispatch
// because the handlers receive the pointer as is.
int CCustomNode::control(uint32_t cmd, void* param) {
  if (param == nullptr) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "%s\n", "(NULL != (param))");
    return -1;
  }
  if (cmd == NNX_NODE_GET_MEM_INFO) return answer_mem_info(param);
  if (cmd == NNX_NODE_SET_INPUT_CS_BY_NAME) return set_input_cs(param);
  NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "control", "unsupport cmd : %d\n", static_cast<int>(cmd));
  return -1;
}

}  // namespace NNX
}  // namespace QVOP
