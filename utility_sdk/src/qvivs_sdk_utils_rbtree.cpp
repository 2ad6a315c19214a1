// Red-black trees with a shared leaf sentinel and a root sentinel whose left
// child is the actual root.
#include "qvivs_sdk_utils_rbtree.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

#include "qvivs_sdk.h"
#include "sdk_log.h"
#include "sdk_module_shell.h"
#include "utils_rbtree_inner.h"

using Node = qvivs_sdk_utils_rbtree_node_s;
using Word = qvivs_sdk_rbtree_word;

// One allocation holds the tree, both sentinels and the module link; data nodes are allocated
// separately. Since root and nil point into the struct itself, it must not be moved or copied. An
// empty tree has root->left equal to nil.
struct qvivs_sdk_utils_rbtree_s {
  // Called with a node's key first and the sought key second; a positive result sends the walk
  // left.
  qvivs_sdk_utils_rbtree_compare compare;
  Node* root;  // sentinel; root->left is the actual root
  Node* nil;   // leaf sentinel
  int count;
  int debug;
  char name[128];
  int id;
  qvivs_sdk::ModuleObjectLink link;
  Node nilNode;
  Node rootNode;
};

namespace {

using Tree = qvivs_sdk_utils_rbtree_s;

qvivs_sdk::ModuleShell& RbTreeModule() {
  static qvivs_sdk::ModuleShell shell({"RbTree", "QVIVS_SDK_Utils_RbTreePrintObjName"});
  return shell;
}

// Signed over the whole word, so a word with the top bit set orders first.
int DefaultCompare(Word a, Word b) {
  auto sa = static_cast<intptr_t>(a);
  auto sb = static_cast<intptr_t>(b);
  // Comparing instead of subtracting avoids signed overflow for keys far apart.
  return sa > sb ? 1 : (sa < sb ? -1 : 0);
}

// Holds for the actual root too, as it is the left child of the root sentinel. Relinking through
// the parent therefore needs no special case for the root.
bool IsLeft(const Node* n) { return n == n->parent->left; }

// Lifts x's right child into x's place and hands that child's left subtree to x, which keeps the
// key order. x->right must not be nil.
void RotateLeft(Tree* t, Node* x) {
  Node* y = x->right;
  x->right = y->left;
  if (y->left != t->nil) y->left->parent = x;
  y->parent = x->parent;
  // Must run before x->parent changes, because it looks x up in its old parent.
  if (IsLeft(x)) {
    x->parent->left = y;
  } else {
    x->parent->right = y;
  }
  y->left = x;
  x->parent = y;
}

void RotateRight(Tree* t, Node* x) {
  Node* y = x->left;
  x->left = y->right;
  if (y->right != t->nil) y->right->parent = x;
  y->parent = x->parent;
  if (IsLeft(x)) {
    x->parent->left = y;
  } else {
    x->parent->right = y;
  }
  y->right = x;
  x->parent = y;
}

// Repairs a red node under a red parent. A red uncle allows recolouring and moves the problem two
// levels up; a black uncle ends it with one or two rotations. Inserting 1, 2, 3 puts red 3 under
// red 2 with nil as black uncle, so 2 turns black, 1 turns red, and a left rotation about 1 puts 2
// on top.
void InsertFixup(Tree* t, Node* z) {
  while (!z->parent->black) {
    Node* parent = z->parent;
    // The actual root is kept black, so a red parent is never the root and grand is a real node.
    Node* grand = parent->parent;
    if (IsLeft(parent)) {
      Node* uncle = grand->right;
      if (!uncle->black) {
        parent->black = uncle->black = 1;
        grand->black = 0;
        z = grand;
        continue;
      }
      if (!IsLeft(z)) {
        z = parent;
        RotateLeft(t, z);
      }
      // Read through z again, since the rotation above may have changed which node is the parent.
      z->parent->black = 1;
      z->parent->parent->black = 0;
      RotateRight(t, z->parent->parent);
    } else {
      Node* uncle = grand->left;
      if (!uncle->black) {
        parent->black = uncle->black = 1;
        grand->black = 0;
        z = grand;
        continue;
      }
      if (IsLeft(z)) {
        z = parent;
        RotateRight(t, z);
      }
      z->parent->black = 1;
      z->parent->parent->black = 0;
      RotateLeft(t, z->parent->parent);
    }
  }
  // Recolouring may have reached the actual root. Blackening it adds one to every path alike, so
  // the balance holds.
  t->root->left->black = 1;
}

// Paths through x are one black node short. x may be nil, so its parent must have been set by the
// caller. A red x absorbs the shortage by turning black at the end; otherwise the sibling w
// supplies it or the shortage moves up.
void DeleteFixup(Tree* t, Node* x) {
  while (x->black && x != t->root->left) {
    Node* parent = x->parent;
    if (x == parent->left) {
      Node* w = parent->right;
      if (!w->black) {
        w->black = 1;
        parent->black = 0;
        RotateLeft(t, parent);
        w = parent->right;
      }
      // With no red child of w to borrow, w turns red and the shortage passes to the parent.
      if (w->left->black && w->right->black) {
        w->black = 0;
        x = parent;
        continue;
      }
      // The red child is the inner one; this rotation makes it the outer one, which the final
      // rotation needs.
      if (w->right->black) {
        w->left->black = 1;
        w->black = 0;
        RotateRight(t, w);
        w = parent->right;
      }
      w->black = parent->black;
      parent->black = 1;
      w->right->black = 1;
      RotateLeft(t, parent);
      // The shortage is settled, and moving x to the root ends the loop.
      x = t->root->left;
    } else {
      Node* w = parent->left;
      if (!w->black) {
        w->black = 1;
        parent->black = 0;
        RotateRight(t, parent);
        w = parent->left;
      }
      if (w->right->black && w->left->black) {
        w->black = 0;
        x = parent;
        continue;
      }
      if (w->left->black) {
        w->right->black = 1;
        w->black = 0;
        RotateLeft(t, w);
        w = parent->left;
      }
      w->black = parent->black;
      parent->black = 1;
      w->left->black = 1;
      RotateRight(t, parent);
      x = t->root->left;
    }
  }
  x->black = 1;
}

Node* Leftmost(Tree* t, Node* n) {
  while (n->left != t->nil) n = n->left;
  return n;
}

// Takes the smallest node of the right subtree, or climbs until it arrives from a left child. With
// 2 above 1 and 3, node 1 leads to 2, while 3 climbs to the root sentinel and yields null.
Node* Successor(Tree* t, Node* n) {
  if (n->right != t->nil) return Leftmost(t, n->right);
  Node* p = n->parent;
  while (p != t->root && n == p->right) {
    n = p;
    p = p->parent;
  }
  return p == t->root ? nullptr : p;
}

// Children go first, since their links are read from the node being freed. Balance keeps the
// recursion depth logarithmic.
void FreeSubtree(Tree* t, Node* n) {
  if (n == t->nil) return;
  FreeSubtree(t, n->left);
  FreeSubtree(t, n->right);
  QVIVS_SDK_MemFree(n);
}

}  // namespace

namespace qvivs_sdk {
// An empty tree gives the nil sentinel here, not a null pointer.
Node* RbTreeRoot(qvivs_sdk_utils_rbtree_hdl tree) { return tree->root->left; }
Node* RbTreeNil(qvivs_sdk_utils_rbtree_hdl tree) { return tree->nil; }
int RbTreeNodeCount(qvivs_sdk_utils_rbtree_hdl tree) { return tree->count; }
}  // namespace qvivs_sdk

extern "C" {

int QVIVS_SDK_Utils_RbTreeInit(void) { return RbTreeModule().Start(__func__); }

int QVIVS_SDK_Utils_RbTreeDeInit(void) { return RbTreeModule().Stop(__func__); }

int QVIVS_SDK_Utils_RbTreeDebug(void*, qvivs_sdk_debug_prm_s*) {
  QVU_ERR("FIXME!\n");
  return 0;
}

int QVIVS_SDK_Utils_RbTreeCreate(qvivs_sdk_utils_rbtree_hdl* tree,
                                 const qvivs_sdk_utils_rbtree_create_s* prm) {
  QVU_CHECK_RET(tree != nullptr && prm != nullptr, -1);
  *tree = nullptr;
  if (!RbTreeModule().CheckStarted(__func__, __LINE__)) return -1;
  auto* t = static_cast<Tree*>(QVIVS_SDK_MemCalloc(sizeof(Tree)));
  QVU_CHECK_RET(t != nullptr, -1);
  // Raw allocation runs no constructors, so the link is constructed in place.
  new (&t->link) qvivs_sdk::ModuleObjectLink();
  t->compare = prm->compare != nullptr ? prm->compare : DefaultCompare;
  t->nil = &t->nilNode;
  t->root = &t->rootNode;
  for (Node* n : {t->nil, t->root}) {
    n->key = n->value = 0;
    // Black sentinels let the fix-ups read a missing child's colour without a null test.
    n->black = 1;
    n->parent = n->left = n->right = t->nil;
  }
  t->debug = prm->debug;
  std::snprintf(t->name, sizeof(t->name), "%.127s", prm->name);
  t->link.name = t->name;
  // Linked last, when the name and both sentinels are already in place.
  RbTreeModule().Link(&t->link, &t->id);
  *tree = t;
  return 0;
}

int QVIVS_SDK_Utils_RbTreeDelete(qvivs_sdk_utils_rbtree_hdl tree) {
  if (!RbTreeModule().CheckStarted(__func__, __LINE__)) return -1;
  if (tree == nullptr) return -1;
  // Unlinked before freeing, because the link and the name it points to lie inside the tree's
  // memory.
  RbTreeModule().Unlink(&tree->link);
  FreeSubtree(tree, tree->root->left);
  QVIVS_SDK_MemFree(tree);
  return 0;
}

Node* QVIVS_SDK_Utils_RbTreeSearch(qvivs_sdk_utils_rbtree_hdl tree, Word key) {
  if (tree == nullptr) return nullptr;
  Node* n = tree->root->left;
  while (n != tree->nil) {
    int c = tree->compare(n->key, key);
    if (c == 0) return n;
    n = c > 0 ? n->left : n->right;
  }
  return nullptr;
}

// Keys are unique. A null tree, a duplicate key or a failed allocation returns -1 and leaves the
// tree unchanged.
int QVIVS_SDK_Utils_RbTreeInsert(qvivs_sdk_utils_rbtree_hdl tree, Word key, Word value) {
  if (tree == nullptr) return -1;
  Node* parent = tree->root;
  Node* n = tree->root->left;
  while (n != tree->nil) {
    int c = tree->compare(n->key, key);
    if (c == 0) return -1;  // refused, not replaced
    parent = n;
    n = c > 0 ? n->left : n->right;
  }
  auto* z = static_cast<Node*>(QVIVS_SDK_MemAlloc(sizeof(Node)));
  if (z == nullptr) return -1;
  z->key = key;
  z->value = value;
  // A red node leaves the black counts alone, so only a red parent can need repair.
  z->black = 0;
  z->left = z->right = tree->nil;
  z->parent = parent;
  // The sentinel test comes first because its key is no real key; the first node goes to its left.
  if (parent == tree->root || tree->compare(parent->key, key) > 0) {
    parent->left = z;
  } else {
    parent->right = z;
  }
  tree->count++;
  InsertFixup(tree, z);
  return 0;
}

// Unlinks z, or its successor y when z has two children, and then moves y itself into z's place.
// No keys are copied, so pointers to other nodes stay valid. z must be a live node of this tree
// and is freed here.
int QVIVS_SDK_Utils_RbTreeDeleteNode(qvivs_sdk_utils_rbtree_hdl tree, Node* z) {
  if (tree == nullptr || z == nullptr) return -1;
  tree->count--;
  Node* y = (z->left == tree->nil || z->right == tree->nil) ? z : Leftmost(tree, z->right);
  Node* x = y->left != tree->nil ? y->left : y->right;
  // Set even when x is nil, because the fix-up climbs from there.
  x->parent = y->parent;
  if (IsLeft(y)) {
    y->parent->left = x;
  } else {
    y->parent->right = x;
  }
  // Runs while z is still linked, so y afterwards takes over the links and colour that the
  // rotations left in z.
  if (y->black) DeleteFixup(tree, x);
  if (y != z) {
    y->left = z->left;
    y->right = z->right;
    y->parent = z->parent;
    y->black = z->black;
    z->left->parent = y;
    z->right->parent = y;
    if (IsLeft(z)) {
      z->parent->left = y;
    } else {
      z->parent->right = y;
    }
  }
  tree->nil->parent = tree->nil;
  QVIVS_SDK_MemFree(z);
  return 0;
}

Node* QVIVS_SDK_Utils_RbTreeFirst(qvivs_sdk_utils_rbtree_hdl tree) {
  if (tree == nullptr || tree->root->left == tree->nil) return nullptr;
  return Leftmost(tree, tree->root->left);
}

// Starting from First, this walks the keys in ascending compare order until null. Fetch the next
// node before deleting the current one.
Node* QVIVS_SDK_Utils_RbTreeNext(qvivs_sdk_utils_rbtree_hdl tree, Node* node) {
  if (tree == nullptr || node == nullptr) return nullptr;
  return Successor(tree, node);
}

}  // extern "C"
