// The size tree over the utility SDK's red-black trees: listed in the tree
// module, so a tree left behind shows at shutdown like any other.
#include "mem_size_tree.h"

#include <cstdio>

#include "qvivs_sdk_utils_rbtree.h"

namespace qvivs_sdk {

int MemSizeTreeCreate(void** tree, const char* name, int debug) {
  if (tree == nullptr) return -1;
  qvivs_sdk_utils_rbtree_create_s prm{};
  prm.debug = debug;
  std::snprintf(prm.name, sizeof(prm.name), "%s", name != nullptr ? name : "");
  // The default comparison orders whole address words.
  prm.compare = nullptr;
  qvivs_sdk_utils_rbtree_hdl hdl = nullptr;
  if (QVIVS_SDK_Utils_RbTreeCreate(&hdl, &prm) != 0 || hdl == nullptr) return -1;
  *tree = hdl;
  return 0;
}

int MemSizeTreeDelete(void* tree) {
  return QVIVS_SDK_Utils_RbTreeDelete(static_cast<qvivs_sdk_utils_rbtree_hdl>(tree));
}

int MemSizeTreeInsert(void* tree, uintptr_t addr, uintptr_t size) {
  return QVIVS_SDK_Utils_RbTreeInsert(static_cast<qvivs_sdk_utils_rbtree_hdl>(tree), addr, size);
}

int MemSizeTreeFind(void* tree, uintptr_t addr, uintptr_t* size) {
  qvivs_sdk_utils_rbtree_node_s* node =
      QVIVS_SDK_Utils_RbTreeSearch(static_cast<qvivs_sdk_utils_rbtree_hdl>(tree), addr);
  if (node == nullptr) return -1;
  *size = node->value;
  return 0;
}

int MemSizeTreeRemove(void* tree, uintptr_t addr) {
  auto* hdl = static_cast<qvivs_sdk_utils_rbtree_hdl>(tree);
  qvivs_sdk_utils_rbtree_node_s* node = QVIVS_SDK_Utils_RbTreeSearch(hdl, addr);
  if (node == nullptr) return -1;
  return QVIVS_SDK_Utils_RbTreeDeleteNode(hdl, node);
}

}  // namespace qvivs_sdk
