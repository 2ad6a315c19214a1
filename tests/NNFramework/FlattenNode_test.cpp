/*
 * Checks a node that copies a four-dimensional bottom of 4-byte elements into a top where height
 * and width are folded into one row per channel. The bottom is registered in blob "x" and the top
 * in "y" on behalf of a consumer, so the node writes straight into the consumer's matrix. Each
 * bottom element encodes its own position and the top starts out with a marker value, so a check
 * can tell copied, misplaced and untouched elements apart. The fixture's helpers run in the order
 * create, register matrices, run, and the last test repeats the copy inside a whole engine.
 */
#include "node/FlattenNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Engine.h"
#include "node_workspace_fixture.h"
#include "register_graph_fixture.h"

namespace flatten_node_test {

using namespace QVOP::NNX;
using nnx_test::NodeJson;

// Bottom values are sums of non-negative terms, so a negative marker cannot be mistaken for a
// copied element.
constexpr float kUntouched = -7.0f;

class FlattenNodeTest : public nnx_test::NodeWorkspaceTest {
 protected:
  // The defaults fold dimensions 2 and 3, so {2, 16, 7, 7} becomes {2, 16, 49}.
  CFlattenNode* Flatten(int axis = 2, int end_axis = 3) {
    return Make<CFlattenNodeDef, CFlattenNode>(NodeJson(
        "flatten", "Flatten", {"x"}, {"y"},
        R"("axis":)" + std::to_string(axis) + R"(,"end_axis":)" + std::to_string(end_axis)));
  }
  CFlattenNode* Created() {
    CFlattenNode* node = Flatten();
    // An expectation rather than an assertion, because gtest's fatal assertions cannot be used in
    // a function that returns a value.
    EXPECT_EQ(node->create(), 0);
    return node;
  }
  // An fp32 bottom in "x" whose element (n, c, h, w) is n c h w in decimal.
  qvop_matrix_t Bottom(std::vector<int> sizes, std::vector<int> steps = {}) {
    qvop_matrix_t m = Matrix("x", sizes, QVOP_MATRIX_32F, steps);
    // Channels from 10 up carry into the thousands: element (1, 15, 6, 6) is 1000 + 1500 + 60 + 6
    // = 2566.
    Fill<float>(m, [](const std::vector<int>& i) {
      return static_cast<float>(i[0] * 1000 + i[1] * 100 + i[2] * 10 + i[3]);
    });
    return m;
  }
  // The consumer's matrix in "y", every element kUntouched.
  qvop_matrix_t Top(std::vector<int> sizes, int type = QVOP_MATRIX_32F) {
    qvop_matrix_t m = Matrix("y", sizes, type, {}, "consumer");
    // Only float tops get the marker, since it is written as a float.
    if (type == QVOP_MATRIX_32F) Fill<float>(m, [](const std::vector<int>&) { return kUntouched; });
    return m;
  }
  // Whether row (n, c) of the top holds bottom row (n, c) of 7 x 7.
  static bool RowCopied(qvop_matrix_t top, int n, int c) {
    for (int k = 0; k < 49; ++k) {
      std::vector<int> index = {n, c, k};
      // A top of {2, 16, 49, 1} needs a fourth index, which is always 0.
      if (QVOP_Matrix_Ndims(top) == 4) index.push_back(0);
      // k runs over the flattened row: k = 10 is row 1, column 3, and so must hold 13 plus the
      // item and channel parts. Small whole numbers are exact in float, so they can be compared
      // directly.
      if (*Element<float>(top, index) != n * 1000 + c * 100 + (k / 7) * 10 + k % 7) return false;
    }
    return true;
  }
};

TEST_F(FlattenNodeTest, RowsOfTheActiveItemsAreCopied) {
  struct Case {
    int batch;
    std::vector<int> top_sizes;
  };
  // The cases cover a full batch, a batch smaller than the matrix, and a top with an extra
  // trailing dimension of 1.
  for (const Case& c : {Case{2, {2, 16, 49}}, Case{1, {2, 16, 49}}, Case{2, {2, 16, 49, 1}}}) {
    CFlattenNode* node = Created();
    qvop_matrix_t bottom = Bottom({2, 16, 7, 7});
    // The number of items to copy comes from the bottom's active range, not from its size of 2.
    SetRange(bottom, c.batch);
    qvop_matrix_t top = Top(c.top_sizes);
    ASSERT_EQ(node->run(), 0);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>());
    EXPECT_EQ(Range(top), std::make_pair(0, c.batch));
    // The run has narrowed the top's range to the active items. It is widened again so that the
    // read below covers item 1 as well, including when it was not copied.
    SetRange(top, 2);
    ASSERT_EQ(QVOP_Matrix_Read(top), 0);
    for (int n = 0; n < 2; ++n) {
      for (int ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(RowCopied(top, n, ch), n < c.batch) << n << " " << ch;
      }
    }
    // Item 1 of a batch of one is left as it was.
    if (c.batch == 1) {
      EXPECT_EQ(*Element<float>(top, {1, 0, 0}), kUntouched);
    }
  }
}

// Steps are in bytes. A dense channel would take 49 * 4 = 196, but here the next one starts after
// 256, so a copy that took the channels as contiguous would go wrong from channel 1 on.
TEST_F(FlattenNodeTest, APaddedChannelStepIsFollowed) {
  CFlattenNode* node = Created();
  // Channels of 64 floats, 49 of them used.
  Bottom({2, 16, 7, 7}, {16 * 256, 256, 28, 4});
  qvop_matrix_t top = Top({2, 16, 49});
  ASSERT_EQ(node->run(), 0);
  ASSERT_EQ(QVOP_Matrix_Read(top), 0);
  for (int n = 0; n < 2; ++n) {
    for (int c = 0; c < 16; ++c) EXPECT_TRUE(RowCopied(top, n, c)) << n << " " << c;
  }
}

// One bottom and top pair that create() lets pass but run() has to refuse, with the exact log
// lines expected. Empty steps leave the layout to the matrix helper.
struct RunRefusal {
  const char* label;
  std::vector<int> bottom_sizes;
  std::vector<int> bottom_steps;
  int bottom_type;
  std::vector<int> top_sizes;
  int axis;
  std::vector<std::string> messages;
};

// gtest finds this function by argument type and prints the label in place of the raw bytes of the
// struct.
void PrintTo(const RunRefusal& c, std::ostream* os) { *os << c.label; }

class FlattenRunRefusalTest : public FlattenNodeTest,
                              public ::testing::WithParamInterface<RunRefusal> {};

// Nothing is copied when a run is refused.
TEST_P(FlattenRunRefusalTest, RunRefuses) {
  const RunRefusal& c = GetParam();
  CFlattenNode* node = Flatten(c.axis, 3);
  // Creation has to succeed even for axis 1; that value is turned down only when the node runs.
  ASSERT_EQ(node->create(), 0);
  // The bottom is left unfilled, because none of its values should reach the top.
  qvop_matrix_t bottom = Matrix("x", c.bottom_sizes, c.bottom_type, c.bottom_steps);
  (void)bottom;
  qvop_matrix_t top = Top(c.top_sizes);
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(), c.messages);
  ASSERT_EQ(QVOP_Matrix_Read(top), 0);
  EXPECT_EQ(*Element<float>(top, {0, 0, 0}), kUntouched);
}

// Each entry departs in one respect from a pair that works. "shape" has 7 * 7 = 49 against 48, and
// "channels" 16 against 8; both share one message that prints each condition, even the one that
// holds. "padded_rows" has a row step of 32 bytes where 7 floats take 28.
INSTANTIATE_TEST_SUITE_P(
    Flatten, FlattenRunRefusalTest,
    ::testing::Values(
        RunRefusal{"shape",
                   {2, 16, 7, 7},
                   {},
                   QVOP_MATRIX_32F,
                   {2, 16, 48},
                   2,
                   {"bottom_size1(16) != top_size1(16)    bottom_size2(7) * bottom_size3(7) != "
                    "top_size2:48   bottom <2 16 7 7> top <2 16 48> top_name y\n"}},
        RunRefusal{"channels",
                   {2, 16, 7, 7},
                   {},
                   QVOP_MATRIX_32F,
                   {2, 8, 49},
                   2,
                   {"bottom_size1(16) != top_size1(8)    bottom_size2(7) * bottom_size3(7) != "
                    "top_size2:49   bottom <2 16 7 7> top <2 8 49> top_name y\n"}},
        RunRefusal{"axis_one",
                   {2, 16, 7, 7},
                   {},
                   QVOP_MATRIX_32F,
                   {2, 16, 49},
                   1,
                   {"not support m_axis:1 m_end_axis:3\n"}},
        RunRefusal{"bytes",
                   {2, 16, 7, 7},
                   {},
                   QVOP_MATRIX_8U,
                   {2, 16, 49},
                   2,
                   {"flatten copies 4-byte elements only, bottom element size:1\n"}},
        RunRefusal{"halves",
                   {2, 16, 7, 7},
                   {},
                   QVOP_MATRIX_16F,
                   {2, 16, 49},
                   2,
                   {"flatten copies 4-byte elements only, bottom element size:2\n"}},
        RunRefusal{"more_items_than_the_top",
                   {4, 16, 7, 7},
                   {},
                   QVOP_MATRIX_32F,
                   {2, 16, 49},
                   2,
                   {"batch 4 is above the 2 items of top y\n"}},
        RunRefusal{"padded_rows",
                   {2, 16, 7, 7},
                   {16 * 256, 256, 32, 4},
                   QVOP_MATRIX_32F,
                   {2, 16, 49},
                   2,
                   {"bottom rows of 7 x 7 elements are not dense (steps 32 4)\n"}}),
    [](const ::testing::TestParamInfo<RunRefusal>& info) { return std::string(info.param.label); });

// The expected messages are the texts of the conditions that failed. The axis has to be 1 or 2,
// and the end axis has to lie above it and be at most 3, so 2 to 2 and 1 to 4 both fail.
TEST_F(FlattenNodeTest, CreateRefusals) {
  struct Case {
    std::vector<std::string> bottoms;
    std::vector<std::string> tops;
    int axis;
    int end_axis;
    const char* message;
  };
  for (const Case& c :
       std::vector<Case>{{{"x", "z"}, {"y"}, 2, 3, "m_bottom_name.size() == 1\n"},
                         {{"x"}, {}, 2, 3, "m_top_name.size() == 1\n"},
                         {{"x"}, {"y"}, 0, 3, "(m_axis > 0) && (m_axis < 3)\n"},
                         {{"x"}, {"y"}, 3, 3, "(m_axis > 0) && (m_axis < 3)\n"},
                         {{"x"}, {"y"}, 2, 2, "(m_end_axis > m_axis) && (m_end_axis <= 3)\n"},
                         {{"x"}, {"y"}, 1, 4, "(m_end_axis > m_axis) && (m_end_axis <= 3)\n"}}) {
    CFlattenNode* node = Make<CFlattenNodeDef, CFlattenNode>(NodeJson(
        "flatten", "Flatten", c.bottoms, c.tops,
        R"("axis":)" + std::to_string(c.axis) + R"(,"end_axis":)" + std::to_string(c.end_axis)));
    EXPECT_EQ(node->create(), -1) << c.message;
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{c.message});
  }
  // Axis 1 is valid at creation, though a run with axis 1 and end axis 3 is refused, as the
  // "axis_one" case shows.
  EXPECT_EQ(Flatten(1, 3)->create(), 0);
  EXPECT_EQ(Flatten(1, 2)->create(), 0);
}

TEST_F(FlattenNodeTest, Controls) {
  CFlattenNode* node = Created();
  NodeMemInfo info;
  // The structure starts out with non-zero bytes, so the zeros checked below must have been
  // written by the node.
  std::memset(&info, 0xAB, sizeof(info));
  ASSERT_EQ(node->control(NNX_NODE_GET_MEM_INFO, &info), 0);
  EXPECT_EQ(info.host_bytes(), 0u);
  EXPECT_EQ(info.dev_bytes(), 0u);
  EXPECT_EQ(node->control(7, &info), -1);
  EXPECT_EQ(node->control(NNX_NODE_GET_MEM_INFO, nullptr), -1);
  // The unknown command is reported by number and the null parameter by its failed condition, in
  // the order of the calls.
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"unsupport cmd : 7\n", "(NULL != (param))\n"}));
  EXPECT_EQ(node->destroy(), 0);
}

// Test nodes publish the bottom and the top the node writes into.
TEST_F(FlattenNodeTest, InANetwork) {
  // This test uses the shared node table directly, so entries of earlier tests have to go before
  // its own are added.
  nnx_test::TestNodeTable::Get().Clear();
  qvop_matrix_t bottom = Matrix("", {2, 16, 7, 7}, QVOP_MATRIX_32F);
  Fill<float>(bottom, [](const std::vector<int>& i) {
    return static_cast<float>(i[0] * 1000 + i[1] * 100 + i[2] * 10 + i[3]);
  });
  // Only item 0 is active, and the run has to carry that range over to the top.
  SetRange(bottom, 1);
  qvop_matrix_t top = Matrix("", {2, 16, 49}, QVOP_MATRIX_32F);
  // P offers the bottom as its output and C offers the top as its input, so both ends of the
  // flatten node are matrices this test can inspect. Both entries have to be in place before the
  // engine creates its nodes.
  nnx_test::TestNodeTable::Get().Add("P")->publish = {bottom};
  nnx_test::TestNodeTable::Get().Add("C")->publish_inputs = {top};
  qv_test::TempDir dir;
  IGraph* graph =
      nnx_test::MakeTestGraph(dir, "flatten",
                              {nnx_test::TestNode("P", R"("in")", R"("x")"),
                               NodeJson("F", "Flatten", {"x"}, {"y"}, R"("axis":2,"end_axis":3)"),
                               nnx_test::TestNode("C", R"("y")", R"("out")")});
  ASSERT_NE(graph, nullptr);
  Engine* engine = nullptr;
  ASSERT_EQ(QVOP_NNX_Engine_Create(&engine, graph, ctx_), 0);
  // The matrix found under F's name is the one C published: the node adopts its consumer's matrix
  // for "y".
  EXPECT_EQ(engine->impl()->m_pWs->get_buffer_matrix("y", "F"), top);
  ASSERT_EQ(QVOP_NNX_Engine_Run(engine), 0);
  EXPECT_EQ(Range(top), std::make_pair(0, 1));
  ASSERT_EQ(QVOP_Matrix_Read(top), 0);
  // Channel 15 is the last one of the only active item.
  EXPECT_TRUE(RowCopied(top, 0, 15));
  EXPECT_EQ(QVOP_NNX_Engine_Destroy(engine), 0);
  EXPECT_EQ(QVOP_NNX_Graph_Destroy(graph), 0);
}

}  // namespace flatten_node_test
