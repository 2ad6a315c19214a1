// The "Algutils" register-style type: one node kind whose operation is
// chosen by the text key "/alg_type" ("softmax", "weights_sum", "tile",
// "proposal_map_level", "roialign_feature_concat_with_level",
// "proposal_box_topN", "matmul_with_yoloseg"; other texts parse, create
// nothing and fail every run). CRegisterNode
// calls the entries with the definition's shared record; each entry
// returns 0, or -1 after its log lines. One thread per record.
#pragma once

#include <cstdint>
#include <vector>

#include "qvop_nnx_register_node.h"

namespace QVOP {
namespace NNX {

// Fills `callbacks` (cleared first) with the name "Algutils" and the six
// entries below. 0.
int AlgutilsNode_Register(RegisterNodeCallbacks* callbacks);

// Makes the node's handle and reads the keys of its operation; a missing
// or non-text "/alg_type" fails silently.
int AlgutilsNode_NodeParse(qvop_nnx_register_node_share_t* p_shared);
// Sets `created` once the operation's resources are complete; returns 0
// while it waits for matrices other nodes bind.
int AlgutilsNode_Create(qvop_nnx_register_node_share_t* p_shared);
// Releases what Parse and Create made; 0 when there is no handle.
int AlgutilsNode_Destroy(qvop_nnx_register_node_share_t* p_shared);
int AlgutilsNode_Process(qvop_nnx_register_node_share_t* p_shared);
// Commands of "matmul_with_yoloseg" (0 picture sizes, 0x400 skip,
// 0xF0000015 re-create); other operations take none: a warning, 0.
int AlgutilsNode_Control(qvop_nnx_register_node_share_t* p_shared);

// The weighted-sum create step on its own (the entries reach it only with
// every input bound).
int WS_Create(qvop_nnx_register_node_share_t* p_shared);

// The top-N selection of the proposal operations over N gathered scores:
// the highest first, at most top_n, never a score of 0 or less, equal
// scores in gathering order. `scores` is consumed (kept ones become -1);
// `sorted` (room N) gets the scores in ascending order. Kept candidates and
// their scores in order; their count.
int SelectTopN(float* scores, float* sorted, int N, int top_n, std::vector<int>* kept,
               std::vector<float>* kept_scores);

// The pyramid level of a box x1, y1, x2, y2 for base size s0 and levels
// kmin..kmax (output_num - 1 the base term).
int ProposalLevel(float x1, float y1, float x2, float y2, float s0, int output_num, float kmin,
                  float kmax);

// The copies tile makes, in blocks of the input: one block, then doubling
// from the output's start until `tiles` blocks are present.
std::vector<int> TileCopyBlocks(int tiles);

}  // namespace NNX
}  // namespace QVOP
