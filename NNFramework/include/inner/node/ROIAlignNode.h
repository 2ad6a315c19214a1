// The "RoiAlign" register-style type: pools one {channels, pooled_h,
// pooled_w} patch per region of a 4-D feature map through the algorithm
// utilities' region pooling (32F only). Non-32F inputs get 32F copies that
// the runtime's data conversion fills; a non-32F output is computed into a
// 32F result and converted (Q12 by the node itself). CRegisterNode calls
// the entries with the definition's shared record; one thread per record.
#pragma once

#include "qvop_nnx_register_node.h"

namespace QVOP {
namespace NNX {

// Fills `callbacks` (cleared first) with the name "RoiAlign" and its five
// entries (no Control). 0.
int RoiAlignNode_Register(RegisterNodeCallbacks* callbacks);

// Reads "/pooled_w", "/pooled_h" (integers of at least 1),
// "/spatial_scale" (a float not below 0) and "/sampling_ratio" (optional
// integer, else 0) into a new handle; -1 with the handle freed.
int RoiAlignNode_NodeParse(qvop_nnx_register_node_share_t* p_shared);
// Info lines of the handle's fields; 0.
int RoiAlignNode_dump_params(qvop_nnx_register_node_share_t* p_shared);
// Waits (0, created 0) until the output and both inputs are bound, making
// a missing output from the sixth call on; then makes the 32F matrices the
// element types need. -1 for a definition of other than two bottoms.
int RoiAlignNode_Create(qvop_nnx_register_node_share_t* p_shared);
int RoiAlignNode_Process(qvop_nnx_register_node_share_t* p_shared);
// Destroys the matrices the node made and the handle; 0 or -1.
int RoiAlignNode_Destroy(qvop_nnx_register_node_share_t* p_shared);

// A float as a 32S value with fixed-point position 12: times 4096 in
// double precision, truncated toward zero, saturated at the int32 limits
// (NaN gives 0).
int32_t FloatToQ12(float value);

}  // namespace NNX
}  // namespace QVOP
