// Ordered maps of pointer-wide key and value words (red-black trees).
#pragma once

#include <stdint.h>

#include "qvivs_sdk_debug.h"

#ifdef __cplusplus
extern "C" {
#endif

// Key and value words are pointer-wide: keys are often addresses.
typedef uintptr_t qvivs_sdk_rbtree_word;

// Positive when a > b, negative when a < b, 0 when equal.
typedef int (*qvivs_sdk_utils_rbtree_compare)(qvivs_sdk_rbtree_word a, qvivs_sdk_rbtree_word b);

typedef struct qvivs_sdk_utils_rbtree_create_s {
  int debug;
  char name[128];
  qvivs_sdk_utils_rbtree_compare compare;  // null: signed comparison of the whole word
} qvivs_sdk_utils_rbtree_create_s;

typedef struct qvivs_sdk_utils_rbtree_node_s {
  qvivs_sdk_rbtree_word key;
  qvivs_sdk_rbtree_word value;
  int black;
  struct qvivs_sdk_utils_rbtree_node_s* parent;
  struct qvivs_sdk_utils_rbtree_node_s* left;
  struct qvivs_sdk_utils_rbtree_node_s* right;
} qvivs_sdk_utils_rbtree_node_s;

typedef struct qvivs_sdk_utils_rbtree_s* qvivs_sdk_utils_rbtree_hdl;

// A tree has no lock: its users serialise access.
// 0 and an empty tree; -1 before QVIVS_SDK_Init or for null arguments.
int QVIVS_SDK_Utils_RbTreeCreate(qvivs_sdk_utils_rbtree_hdl* tree,
                                 const qvivs_sdk_utils_rbtree_create_s* prm);
// Frees the nodes (not what keys and values point to) and the tree. 0; -1
// for a null tree or a stopped module.
int QVIVS_SDK_Utils_RbTreeDelete(qvivs_sdk_utils_rbtree_hdl tree);
// 0; -1 for a null tree, a key already present (the old value stays) or no memory.
int QVIVS_SDK_Utils_RbTreeInsert(qvivs_sdk_utils_rbtree_hdl tree, qvivs_sdk_rbtree_word key,
                                 qvivs_sdk_rbtree_word value);
// The node of an equal key, or null.
qvivs_sdk_utils_rbtree_node_s* QVIVS_SDK_Utils_RbTreeSearch(qvivs_sdk_utils_rbtree_hdl tree,
                                                            qvivs_sdk_rbtree_word key);
// Removes and frees the node. 0; -1 for null arguments.
int QVIVS_SDK_Utils_RbTreeDeleteNode(qvivs_sdk_utils_rbtree_hdl tree,
                                     qvivs_sdk_utils_rbtree_node_s* node);
// Smallest key, and the in-order successor; null at the end or for nulls.
qvivs_sdk_utils_rbtree_node_s* QVIVS_SDK_Utils_RbTreeFirst(qvivs_sdk_utils_rbtree_hdl tree);
qvivs_sdk_utils_rbtree_node_s* QVIVS_SDK_Utils_RbTreeNext(qvivs_sdk_utils_rbtree_hdl tree,
                                                          qvivs_sdk_utils_rbtree_node_s* node);
int QVIVS_SDK_Utils_RbTreeInit(void);
int QVIVS_SDK_Utils_RbTreeDeInit(void);
int QVIVS_SDK_Utils_RbTreeDebug(void* obj, qvivs_sdk_debug_prm_s* prm);

#ifdef __cplusplus
}
#endif
