// Structure of a red-black tree, for checks of its invariants.
#pragma once

#include "qvivs_sdk_utils_rbtree.h"

namespace qvivs_sdk {
// The actual root (the root sentinel's left child) and the leaf sentinel.
qvivs_sdk_utils_rbtree_node_s* RbTreeRoot(qvivs_sdk_utils_rbtree_hdl tree);
qvivs_sdk_utils_rbtree_node_s* RbTreeNil(qvivs_sdk_utils_rbtree_hdl tree);
int RbTreeNodeCount(qvivs_sdk_utils_rbtree_hdl tree);
}  // namespace qvivs_sdk
