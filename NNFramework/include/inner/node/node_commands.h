// Commands that pass between nodes while the serial network links them,
// and the records that only the runtime itself fills.
#pragma once

#include <cstdint>

#include "qvop_nnx_node_cmd.h"
#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

// Linking records {command, node} kept by pre-processing and YOLO nodes.
constexpr uint32_t NODE_CMD_ADD_FORWARD = 0xF0000000u;
constexpr uint32_t NODE_CMD_PREPROC_SET_ENGINE_NAME = 0xF0000001u;

// Inference node (entry lists: NameValueList with room for 80 entries).
constexpr uint32_t NODE_CMD_INFER_GET_ENGINE_NAME = 0xF0000002u;   // 32 characters
constexpr uint32_t NODE_CMD_INFER_SET_INPUT_MATRIX = 0xF0000003u;  // InputMatrixRecord
constexpr uint32_t NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_TYPE = 0xF0000004u;
constexpr uint32_t NODE_CMD_INFER_SET_BOTTOM_DATA_NAME_AND_TYPE = 0xF0000005u;
constexpr uint32_t NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE = 0xF0000006u;
constexpr uint32_t NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE = 0xF0000007u;
constexpr uint32_t NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_TOP_DATA_TYPE = 0xF0000008u;
constexpr uint32_t NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_TOP_DATA_TYPE = 0xF0000009u;
constexpr uint32_t NODE_CMD_INFER_GET_INPUT_CS_BY_NAME = 0xF000000Au;
constexpr uint32_t NODE_CMD_INFER_GET_INFER_TYPE = 0xF000000Cu;    // 32 characters
constexpr uint32_t NODE_CMD_INFER_GET_WEIGHTS_SIZE = 0xF000000Du;  // uint64
constexpr uint32_t NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_MARTIX = 0xF000000Eu;
constexpr uint32_t NODE_CMD_INFER_GET_TOP_DATA_NAME_AND_MARTIX = 0xF000000Fu;
constexpr uint32_t NODE_CMD_INFER_GET_BATCH = 0xF0000010u;    // int32
constexpr uint32_t NODE_CMD_INFER_GET_VERSION = 0xF0000011u;  // 128 characters

// Transpose node: the blob that stands for a name (TransposedNameRecord).
constexpr uint32_t NODE_CMD_TRANSPOSE_GET_NAME = 0xF0000014u;
// Sent to a node after one of its bottoms was re-created.
constexpr uint32_t NNX_NODE_RECREATE_BOTTOM = 0xF0000015u;

// Pre-processing and YOLO nodes.
constexpr uint32_t NODE_CMD_PREPROC_GET_RESIZE = 0x100u;     // NodeReso
constexpr uint32_t NODE_CMD_PREPROC_GET_FIX_SCALE = 0x102u;  // int32
constexpr uint32_t NODE_CMD_PREPROC_GET_OUTPUT_CS = 0x104u;  // InputCsRecord layout
constexpr uint32_t NODE_CMD_PREPROC_SET_DEPTH = 0x207u;
constexpr uint32_t NODE_CMD_YOLO_SET_NET_SIZE = 0xFFFF1001u;

// Entries the serial network makes room for in one list query.
constexpr uint32_t kNodeListCapacity = 80;

struct TransposedNameRecord {
  char name[64];
  uint32_t found;
};
static_assert(sizeof(TransposedNameRecord) == 68, "transposed-name record");

// Checks a rectify record against a node of `batch` pictures; 0 or -1 with
// the reason logged. `reject_negative_align` also refuses an alignment
// below 0.
inline int CheckRectifyParams(const RectifyParams* p, int batch, bool reject_negative_align) {
  if (p->fix_mode < 0 || p->fix_mode > 3) {
    NNX_LOGE("unsupport pParam->fix_mode : %d\n", p->fix_mode);
    return -1;
  }
  if ((reject_negative_align && p->correct_align_size < 0) || p->correct_align_size > 2) {
    NNX_LOGE("correct_align_size(%d) should be less than %d\n", p->correct_align_size, 3);
    return -1;
  }
  if (p->imgNum <= 0 || p->imgNum > batch) {
    NNX_LOGE("error pParam->imgNum : %d  shold less than %d and more than zero\n", p->imgNum,
             batch);
    return -1;
  }
  if (p->pImage == nullptr) {
    NNX_LOGE("error pParam->pImage is null\n");
    return -1;
  }
  return 0;
}

}  // namespace NNX
}  // namespace QVOP
