// The "TopN" register-style type: the best matches per picture and split
// of its inputs, through the algorithm utilities' top-N operation, as
// 64-byte records (picture, split, index, value) in one output or one
// output per split. CRegisterNode calls the entries with the definition's
// shared record; each returns 0 or -1 after its log lines. One thread per
// record.
#pragma once

#include "qvop_nnx_register_node.h"

namespace QVOP {
namespace NNX {

// At most this many splits, and inputs.
constexpr int kTopNMaxSplitNum = 100;
constexpr int kTopNMaxInputNum = 10;
// Bytes of one output record row; the first 16 are written.
constexpr int kTopNRecordBytes = 64;

// Fills `callbacks` (cleared first) with the name "TopN" and the entries
// below (no dump_params, no Control). 0.
int TopNNode_Register(RegisterNodeCallbacks* callbacks);

// Reads "/top_num" (integer array, required), "/split_num" (integer
// array) and "/threshold" (float array). -1 with nothing kept on failure.
int TopNNode_NodeParse(qvop_nnx_register_node_share_t* p_shared);
// Checks the lists against each other and the outputs, makes the outputs
// for the network batch and the result matrix. 0 or -1.
int TopNNode_Create(qvop_nnx_register_node_share_t* p_shared);
// Runs the selection on the inputs' pictures (no more than Create sized
// the outputs for) and writes the records. 0 or -1.
int TopNNode_Process(qvop_nnx_register_node_share_t* p_shared);
// Releases what Parse and Create made. 0, or -1 when a matrix cannot be
// destroyed.
int TopNNode_Destroy(qvop_nnx_register_node_share_t* p_shared);

}  // namespace NNX
}  // namespace QVOP
