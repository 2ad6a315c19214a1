/*
 * Creates and deletes an rbtree behind an untyped pointer. The handle is stored whatever the
 * result, so callers must go by the returned code.
 */
#include "sdk_command_map.h"

#include <cstdio>

#include "qvivs_sdk_utils_rbtree.h"

namespace qvivs_sdk {

int CreateCommandMap(void** map) {
  qvivs_sdk_utils_rbtree_create_s prm{};
  prm.debug = 1;
  std::snprintf(prm.name, sizeof(prm.name), "core_cmdmap");
  qvivs_sdk_utils_rbtree_hdl tree = nullptr;
  int ret = QVIVS_SDK_Utils_RbTreeCreate(&tree, &prm);
  *map = tree;
  return ret;
}

int DeleteCommandMap(void* map) {
  return QVIVS_SDK_Utils_RbTreeDelete(static_cast<qvivs_sdk_utils_rbtree_hdl>(map));
}

}  // namespace qvivs_sdk
