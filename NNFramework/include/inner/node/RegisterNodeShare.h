// What the built-in register-style types (Algutils, Proposal, TopN) do
// alike on their shared record: parameter reads, the memory counters, the
// common batch of their inputs and the valid range of an output. One
// thread per record.
#pragma once

#include <cstdint>

#include "qvop_matrix.h"
#include "qvop_nnx_register_node.h"

namespace QVOP {
namespace NNX {

// Reads `path` through the record's parameter reader into *out (cleared
// first). True when the read succeeds.
bool read_register_param(qvop_nnx_register_node_share_t* p_shared, const char* path,
                         NodeParamValue* out);

// Zeroes the host and device counters.
void clear_register_mem(qvop_nnx_register_node_share_t* p_shared);
// Adds `bytes` to the device counter or the host counter (64-bit sums kept
// as low and high words).
void add_register_mem(qvop_nnx_register_node_share_t* p_shared, uint64_t bytes, bool device);
// Adds the bytes of `matrix` (dimension-0 size times step) to the device
// counter when it has a hardware address, else to the host counter.
void add_register_matrix_mem(qvop_nnx_register_node_share_t* p_shared, qvop_matrix_t matrix);
// Dimension-0 size times dimension-0 step, 0 for an invalid handle.
uint64_t register_matrix_bytes(qvop_matrix_t matrix);

// The common dimension-0 active length of the `input_num` inputs, logged
// under "get_bottom_batch": a failed read ("s32Ret == 0") or a length unlike
// the previous input's ("verify the ndim failed...") gives -1, as does an
// input count of 0 or less (silently).
int register_bottom_batch(qvop_nnx_register_node_share_t* p_shared);

// Sets the dimension-0 active range of `matrix` to [0, length); a failure
// logs "s32Ret == 0" under "update_result". 0 or -1.
int register_update_result(qvop_matrix_t matrix, int length);

}  // namespace NNX
}  // namespace QVOP
