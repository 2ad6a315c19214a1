/*
 * Helpers that work on the share record of a registered node: reading a parameter through its
 * reader, keeping the memory totals, and agreeing on and setting the active batch. They keep no
 * state of their own. The totals are cleared first and then added to, one matrix or byte count at
 * a time.
 */
#include "node/RegisterNodeShare.h"

#include <cstring>

#include "utils/nnx_log.h"

namespace QVOP {
namespace NNX {

bool read_register_param(qvop_nnx_register_node_share_t* p_shared, const char* path,
                         NodeParamValue* out) {
  // The value is cleared first, so a record without a reader leaves zeros and not old contents.
  std::memset(out, 0, sizeof(*out));
  return p_shared->reader != nullptr && p_shared->reader(p_shared->reader_owner, path, out) == 0;
}

void clear_register_mem(qvop_nnx_register_node_share_t* p_shared) {
  std::memset(p_shared->mem_size, 0, sizeof(p_shared->mem_size));
}

// Each 64-bit total is split over two 32-bit words: host in words 0 and 2, device in words 1 and
// 3, low half first. Adding 1 to a low word of 0xFFFFFFFF gives low 0 and high 1, so the carry is
// kept.
void add_register_mem(qvop_nnx_register_node_share_t* p_shared, uint64_t bytes, bool device) {
  uint32_t* words = p_shared->mem_size;
  const int low = device ? 1 : 0;
  const uint64_t sum = ((uint64_t{words[low + 2]} << 32) | words[low]) + bytes;
  words[low] = static_cast<uint32_t>(sum);
  words[low + 2] = static_cast<uint32_t>(sum >> 32);
}

// The size of dimension 0 times its byte step covers row padding too. An invalid matrix counts as
// 0 bytes.
uint64_t register_matrix_bytes(qvop_matrix_t matrix) {
  if (!QVOP_Matrix_Is_Valid(matrix)) return 0;
  return static_cast<uint64_t>(QVOP_Matrix_Size(matrix, 0)) *
         static_cast<uint64_t>(QVOP_Matrix_Stepi(matrix, 0));
}

void add_register_matrix_mem(qvop_nnx_register_node_share_t* p_shared, qvop_matrix_t matrix) {
  add_register_mem(p_shared, register_matrix_bytes(matrix), QVOP_Matrix_Has_Ptr_HW(matrix) == 1);
}

// Returns the active length of dimension 0 that all inputs share, or -1 when there are no inputs,
// a range can't be read or two lengths differ. Lengths 4, 4, 2 fail at input 2.
int register_bottom_batch(qvop_nnx_register_node_share_t* p_shared) {
  if (p_shared->input_num <= 0) return -1;
  int batch = -1;
  for (int i = 0; i < p_shared->input_num; ++i) {
    int start = 0;
    int length = 0;
    const int s32Ret = QVOP_Matrix_GetActiveRange(p_shared->input_blob[i], 0, &start, &length);
    if (s32Ret != 0) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "get_bottom_batch", "%s\n", "s32Ret == 0");
      return -1;
    }
    if (i > 0 && length != batch) {
      NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "get_bottom_batch",
                       "verify the ndim failed(preN:%d, current bottom(%d):%d!!! please make sure "
                       "bottom 's ndim is equal\n",
                       batch, i, length);
      return -1;
    }
    batch = length;
  }
  return batch;
}

int register_update_result(qvop_matrix_t matrix, int length) {
  if (QVOP_Matrix_SetActiveRange(matrix, 0, 0, length) != 0) {
    NNX_LOG_AT_LEVEL(ALG_LOG_ERROR, "update_result", "%s\n", "s32Ret == 0");
    return -1;
  }
  return 0;
}

}  // namespace NNX
}  // namespace QVOP
