// Checks and adjustments of a graph configuration before and during its
// per-camera expansion. Both run on the thread that initialises the graph.
#pragma once

#include "proto/calculator_config.h"
#include "util/status.h"

namespace qvpipe {

// The first failure among: graph name missing (Not found), a repeated node
// name (Already exists), and for every "CustomizeOp" node missing operator
// options (QVPIPE_RET_CHECK), input names or op category, camera ids that do
// not fit its camera mode, or a camera expand set that does not fit the
// camera count (Invalid argument). May give an examined operator an empty
// camera id set; changes nothing else.
Status CheckGraphConfig(GraphConfig& config);

// For every "CustomizeOp" node (given default operator options when it has
// none): min_frame_size is lowered to async_depth, then frame_size raised
// to min_frame_size, each with a WARN record. Always OK.
Status AdjustFrameSize(GraphConfig& config);

}  // namespace qvpipe
