// Red-black trees: order, balance, refusals, deletion and the module shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qv_test/utility_log_capture.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_rbtree.h"
#include "sdk_fixture.h"
#include "utils_rbtree_inner.h"

namespace {

using Node = qvivs_sdk_utils_rbtree_node_s;
using Word = qvivs_sdk_rbtree_word;
using qv_test::UtilityLogCapture;

// Runs the red-black tree through its public calls and checks the raw nodes against the red-black
// rules. The fixture holds one tree: Make creates it, the tests insert, search and delete, InOrder
// and ExpectValid inspect the result, and TearDown deletes it. The random test also keeps a
// std::set beside the tree and compares the two. The last test works without the fixture, since it
// starts and stops the SDK itself to see what a live tree does to the shutdown.
Word W(intptr_t v) { return static_cast<Word>(v); }

class RbTreeTest : public qvivs_sdk_test::SdkTest {
 protected:
  void TearDown() override {
    // Deleted before the base teardown, because a tree still alive makes QVIVS_SDK_DeInit return
    // -1, as the last test shows.
    if (tree_ != nullptr) {
      EXPECT_EQ(QVIVS_SDK_Utils_RbTreeDelete(tree_), 0);
    }
    SdkTest::TearDown();
  }
  // A null compare selects the default signed order. Call it once per test: TearDown deletes just
  // the one handle kept in tree_.
  qvivs_sdk_utils_rbtree_hdl Make(qvivs_sdk_utils_rbtree_compare compare = nullptr) {
    qvivs_sdk_utils_rbtree_create_s prm{};
    prm.debug = 1;
    std::snprintf(prm.name, sizeof(prm.name), "test_tree");
    prm.compare = compare;
    EXPECT_EQ(QVIVS_SDK_Utils_RbTreeCreate(&tree_, &prm), 0);
    return tree_;
  }
  std::vector<intptr_t> InOrder() {
    std::vector<intptr_t> keys;
    for (Node* n = QVIVS_SDK_Utils_RbTreeFirst(tree_); n != nullptr;
         n = QVIVS_SDK_Utils_RbTreeNext(tree_, n)) {
      // Keys go back to signed, so a negative key reads as it was inserted and can be compared
      // with the model.
      keys.push_back(static_cast<intptr_t>(n->key));
    }
    return keys;
  }
  // Checks the red-black rules below n; returns the black height, -1 on a
  // violation. Also collects the shortest and longest root-to-leaf paths.
  int Check(Node* n, Node* nil, int depth, int* shortest, int* longest) {
    // Leaves end at the tree's nil node, not at a null pointer. Nil counts 1 towards the black
    // height, so an empty tree returns 1 and still passes the check for more than 0.
    if (n == nil) {
      *shortest = std::min(*shortest, depth);
      *longest = std::max(*longest, depth);
      return 1;
    }
    // A red node needs two black children. The nil node is read here too, so it has to be black or
    // a red leaf would fail.
    if (!n->black && (!n->left->black || !n->right->black)) return -1;
    // Checks the child's link back to its parent and the signed key order. A tree with another
    // comparison, such as Reverse, would fail here.
    if (n->left != nil && (n->left->parent != n ||
                           static_cast<intptr_t>(n->left->key) >= static_cast<intptr_t>(n->key)))
      return -1;
    if (n->right != nil && (n->right->parent != n ||
                            static_cast<intptr_t>(n->right->key) <= static_cast<intptr_t>(n->key)))
      return -1;
    int l = Check(n->left, nil, depth + 1, shortest, longest);
    int r = Check(n->right, nil, depth + 1, shortest, longest);
    if (l < 0 || r < 0 || l != r) return -1;
    // Example: a black root with two red leaves gets 1 from each leaf (nil 1, red adds 0) and
    // returns 2.
    return l + (n->black ? 1 : 0);
  }
  void ExpectValid() {
    Node* root = qvivs_sdk::RbTreeRoot(tree_);
    Node* nil = qvivs_sdk::RbTreeNil(tree_);
    if (root != nil) {
      EXPECT_TRUE(root->black);
    }
    // The huge start value lets the first real depth replace it; an empty tree sets both to 0.
    int shortest = 1 << 30, longest = 0;
    EXPECT_GT(Check(root, nil, 0, &shortest, &longest), 0);
    if (root != nil) {
      // Example: a black root with one red child has paths of 1 and 2 nodes, and 2 <= 2 * 1 just
      // holds.
      EXPECT_LE(longest, 2 * shortest);
    }
  }
  qvivs_sdk_utils_rbtree_hdl tree_ = nullptr;
};

TEST_F(RbTreeTest, AscendingInsertsStayBalancedAndWalkInOrder) {
  Make();
  // Without rebalancing, ascending keys would form a chain with a longest path of 1000 and a
  // shortest of 1, which ExpectValid rejects.
  for (intptr_t k = 1; k <= 1000; ++k)
    ASSERT_EQ(QVIVS_SDK_Utils_RbTreeInsert(tree_, W(k), W(k * 10)), 0);
  ExpectValid();
  std::vector<intptr_t> expected(1000);
  for (int i = 0; i < 1000; ++i) expected[i] = i + 1;
  EXPECT_EQ(InOrder(), expected);
  Node* found = QVIVS_SDK_Utils_RbTreeSearch(tree_, W(577));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->value, W(5770));
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeSearch(tree_, W(1001)), nullptr);
  Node* last = QVIVS_SDK_Utils_RbTreeSearch(tree_, W(1000));
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeNext(tree_, last), nullptr);
}

TEST_F(RbTreeTest, DuplicateKeyIsRefusedAndKeepsTheOldValue) {
  Make();
  ASSERT_EQ(QVIVS_SDK_Utils_RbTreeInsert(tree_, W(5), W(50)), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeInsert(tree_, W(5), W(99)), -1);
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeSearch(tree_, W(5))->value, W(50));
  EXPECT_EQ(qvivs_sdk::RbTreeNodeCount(tree_), 1);
}

TEST_F(RbTreeTest, DefaultComparisonIsSignedOverTheWholeWord) {
  Make();
  // The highest bit of the word, bit 63 when Word has 8 bytes. With it set, topBit | 3 is negative
  // as a signed key and comes first; an unsigned comparison would put it last.
  const Word topBit = static_cast<Word>(1) << (sizeof(Word) * 8 - 1);
  ASSERT_EQ(QVIVS_SDK_Utils_RbTreeInsert(tree_, W(7), 1), 0);
  ASSERT_EQ(QVIVS_SDK_Utils_RbTreeInsert(tree_, topBit | 3, 2), 0);
  ASSERT_EQ(QVIVS_SDK_Utils_RbTreeInsert(tree_, W(0), 3), 0);
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeFirst(tree_)->key, topBit | 3);
  if (sizeof(Word) == 8) {
    // Two addresses with equal low 32 bits are two keys.
    const Word high = static_cast<Word>(uint64_t{1} << 40);
    ASSERT_EQ(QVIVS_SDK_Utils_RbTreeInsert(tree_, high | 7, 4), 0);
    EXPECT_EQ(QVIVS_SDK_Utils_RbTreeSearch(tree_, high | 7)->value, 4u);
    EXPECT_EQ(QVIVS_SDK_Utils_RbTreeSearch(tree_, W(7))->value, 1u);
  }
}

// Three-way comparison turned round: Reverse(1, 4) gives 1, so 1 sorts after 4.
int Reverse(Word a, Word b) { return a < b ? 1 : (a > b ? -1 : 0); }

TEST_F(RbTreeTest, CreatorsComparisonDecidesTheOrder) {
  Make(Reverse);
  for (intptr_t k : {4, 1, 3, 2}) ASSERT_EQ(QVIVS_SDK_Utils_RbTreeInsert(tree_, W(k), 0), 0);
  EXPECT_EQ(InOrder(), (std::vector<intptr_t>{4, 3, 2, 1}));
}

TEST_F(RbTreeTest, DeletingTheRootOfASmallTreeLeavesAValidTree) {
  Make();
  // Inserting 2 first leaves it at the root with 1 and 3 below, so the deletion meets a node with
  // two children.
  for (intptr_t k : {2, 1, 3}) ASSERT_EQ(QVIVS_SDK_Utils_RbTreeInsert(tree_, W(k), 0), 0);
  Node* root = qvivs_sdk::RbTreeRoot(tree_);
  EXPECT_EQ(root->key, W(2));
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeDeleteNode(tree_, root), 0);
  ExpectValid();
  EXPECT_EQ(InOrder(), (std::vector<intptr_t>{1, 3}));
}

TEST_F(RbTreeTest, RandomInsertsAndDeletesKeepTheRules) {
  Make();
  unsigned seed = 20261213u;  // fixed: a failure repeats on every run
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::set<intptr_t> model;
  for (int step = 0; step < 3000; ++step) {
    // Keys run from -250 to 249. The cast comes before the subtraction, as the generator's
    // unsigned result would wrap below zero. With 500 keys over 3000 steps, duplicates and hits
    // are frequent.
    intptr_t key = static_cast<intptr_t>(rng() % 500) - 250;
    if (rng() % 3 != 0) {
      int ret = QVIVS_SDK_Utils_RbTreeInsert(tree_, W(key), W(key));
      // The model is asked before it takes the key; the other way round, each insert would look
      // like a duplicate.
      ASSERT_EQ(ret, model.count(key) ? -1 : 0);
      model.insert(key);
    } else {
      Node* n = QVIVS_SDK_Utils_RbTreeSearch(tree_, W(key));
      ASSERT_EQ(n != nullptr, model.count(key) == 1);
      if (n != nullptr) {
        ASSERT_EQ(QVIVS_SDK_Utils_RbTreeDeleteNode(tree_, n), 0);
        model.erase(key);
      }
    }
    if (step % 100 == 0) ExpectValid();
  }
  ExpectValid();
  EXPECT_EQ(InOrder(), std::vector<intptr_t>(model.begin(), model.end()));
  EXPECT_EQ(qvivs_sdk::RbTreeNodeCount(tree_), static_cast<int>(model.size()));
}

TEST_F(RbTreeTest, NullArgumentsAreRefusedQuietly) {
  Make();
  UtilityLogCapture log;
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeInsert(nullptr, 1, 1), -1);
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeSearch(nullptr, 1), nullptr);
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeDeleteNode(tree_, nullptr), -1);
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeDeleteNode(nullptr, nullptr), -1);
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeFirst(tree_), nullptr);
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeFirst(nullptr), nullptr);
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeNext(tree_, nullptr), nullptr);
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeDelete(nullptr), -1);
  EXPECT_TRUE(log.Lines().empty()) << log.Text();
  // Kept after the empty-log check, since this call does write a line although it returns 0.
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeDebug(nullptr, nullptr), 0);
  EXPECT_TRUE(log.HasLineLike("[qvivs_utils] ERROR  (QVIVS_SDK_Utils_RbTreeDebug|%d): FIXME!\n"));
}

TEST(RbTreeModule, StopWithALiveTreeReportsItsNameAndFails) {
  UtilityLogCapture log;
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  qvivs_sdk_utils_rbtree_create_s prm{};
  std::snprintf(prm.name, sizeof(prm.name), "left_tree");
  qvivs_sdk_utils_rbtree_hdl tree = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_RbTreeCreate(&tree, &prm), 0);
  log.Clear();
  // The failure climbs through three layers, and each logs it: the tree module, the utilities'
  // DeInit and the SDK's DeInit.
  EXPECT_EQ(QVIVS_SDK_DeInit(), -1);
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_RbTreeDeInit|%d):  res leak,pls check...\n"));
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] WARN  (QVIVS_SDK_Utils_RbTreePrintObjName|%d):  obj name:left_tree\n"));
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_Utils_DeInit|%d): QVIVS_SDK_Utils_RbTreeDeInit() return "
      "error! code:-1\n"));
  EXPECT_TRUE(log.HasLineLike(
      "[qvivs_utils] ERROR  (QVIVS_SDK_DeInit|%d): QVIVS_SDK_Utils_DeInit() return error! "
      "code:-1\n"));
  // A new start takes the tree module back; then everything stops.
  ASSERT_EQ(QVIVS_SDK_Init(), 0);
  // The handle from before the failed stop still works after the new start, and deleting the tree
  // lets the next DeInit succeed.
  EXPECT_EQ(QVIVS_SDK_Utils_RbTreeDelete(tree), 0);
  log.Clear();
  EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Utils_RbTreeDeInit):Module Deinited!\n"));
  EXPECT_TRUE(log.HasLine("[qvivs_utils] (QVIVS_SDK_Osa_MutexDeInit):Module Deinited!\n"));
}

}  // namespace
