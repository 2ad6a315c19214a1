// The "Proposal" register-style type: region proposals from the score and
// box-delta maps of a proposal network, through the algorithm utilities'
// proposal handle. CRegisterNode calls the entries with the definition's
// shared record; each returns 0, or a negative code after its log lines.
// One thread per record.
#pragma once

#include "qvop_nnx_register_node.h"

namespace QVOP {
namespace NNX {

// Fills `callbacks` (cleared first) with the name "Proposal" and the
// entries below (no Control). 0.
int ProposalNode_Register(RegisterNodeCallbacks* callbacks);

// Makes the handle and reads the keys; "/ratio" and "/scale" are required
// (float or integer arrays). -1 with nothing kept on failure.
int ProposalNode_NodeParse(qvop_nnx_register_node_share_t* p_shared);
// Prints the parameters on standard output. 0.
int ProposalNode_dump_params(qvop_nnx_register_node_share_t* p_shared);
// Needs exactly three bottoms (scores and deltas in either order, then the
// image information, which it makes when nothing produces it). Waits (0,
// `created` clear) through the first four calls while inputs are unbound;
// then makes the missing outputs and the proposal handle. -1, or -2 when
// the image-information matrix cannot be made.
int ProposalNode_Create(qvop_nnx_register_node_share_t* p_shared);
// Runs the proposals and copies the regions into output 0. 0 or -1.
int ProposalNode_Process(qvop_nnx_register_node_share_t* p_shared);
// Releases what Parse and Create made. 0, or -1 when a matrix cannot be
// destroyed.
int ProposalNode_Destroy(qvop_nnx_register_node_share_t* p_shared);

}  // namespace NNX
}  // namespace QVOP
