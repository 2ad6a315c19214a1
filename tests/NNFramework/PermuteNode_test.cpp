#include "node/PermuteNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Engine.h"
#include "node_workspace_fixture.h"
#include "register_graph_fixture.h"

namespace permute_node_test {

using namespace QVOP::NNX;
using nnx_test::NodeJson;

class PermuteNodeTest : public nnx_test::NodeWorkspaceTest {
 protected:
  // A created node over "x" -> "y".
  CPermuteNode* Permute(const std::string& order) {
    CPermuteNode* node = Make<CPermuteNodeDef, CPermuteNode>(
        NodeJson("permute", "Permute", {"x"}, {"y"}, R"("order":)" + order));
    EXPECT_EQ(node->create(), 0);
    return node;
  }
  // An fp32 bottom in "x" whose element (n, c, h, w) is n c h w in decimal.
  qvop_matrix_t Bottom(std::vector<int> sizes, int type = QVOP_MATRIX_32F) {
    qvop_matrix_t m = Matrix("x", sizes, type);
    if (QVOP_Matrix_ElementSize(m) == 4) {
      Fill<float>(m, [](const std::vector<int>& i) {
        return static_cast<float>(i[0] * 1000 + i[1] * 100 + i[2] * 10 + i[3]);
      });
    }
    return m;
  }
  qvop_matrix_t Top() { return workspace_->get_buffer_matrix("y", "permute"); }
  static NodeMemInfo Memory(CPermuteNode* node) {
    NodeMemInfo info;
    EXPECT_EQ(node->control(NNX_NODE_GET_MEM_INFO, &info), 0);
    return info;
  }
};

TEST_F(PermuteNodeTest, ChannelsMoveLast) {
  CPermuteNode* node = Permute("[0,2,3,1]");
  Bottom({2, 3, 4, 5});
  EXPECT_EQ(Memory(node).host_bytes(), 0u);
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
  qvop_matrix_t top = Top();
  ASSERT_EQ(node->m_owned_mats, std::vector<qvop_matrix_t>{top});
  EXPECT_EQ(std::vector<int>(QVOP_Matrix_Sizes(top), QVOP_Matrix_Sizes(top) + 4),
            (std::vector<int>{2, 4, 5, 3}));
  ASSERT_EQ(QVOP_Matrix_Read(top), 0);
  ForEach(top, [&](const std::vector<int>& i) {
    // top[n][h][w][c] = bottom[n][c][h][w]
    EXPECT_EQ(*Element<float>(top, i), i[0] * 1000 + i[3] * 100 + i[1] * 10 + i[2]);
  });
  EXPECT_EQ(Range(top), std::make_pair(0, 2));
  const NodeMemInfo info = Memory(node);
  EXPECT_EQ(info.host_bytes(), 2u * 3 * 4 * 5 * 4);
  EXPECT_EQ(info.dev_bytes(), 2u * 3 * 4 * 5 * 4);
  // Later runs reuse the top.
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(Top(), top);
  EXPECT_EQ(Memory(node).host_bytes(), 2u * 3 * 4 * 5 * 4);
}

TEST_F(PermuteNodeTest, MovingTheBatchAxisNeedsEveryItem) {
  CPermuteNode* node = Permute("[1,0,2,3]");
  qvop_matrix_t bottom = Bottom({8, 2, 3, 2});
  ASSERT_EQ(node->run(), 0);
  ASSERT_EQ(QVOP_Matrix_Read(Top()), 0);
  EXPECT_EQ(*Element<float>(Top(), {1, 7, 2, 1}), 7121.0f);
  SetRange(bottom, 5);
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"when m_axis[0]:1 != 0    size[0]:8 need = "
                                                     "active size[0]:5\n"});
}

TEST_F(PermuteNodeTest, TheTopTakesTheActiveItems) {
  CPermuteNode* node = Permute("[0,1,2,3]");
  qvop_matrix_t bottom = Bottom({8, 2, 2, 2});
  SetRange(bottom, 3);
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(Range(Top()), std::make_pair(0, 3));
  ASSERT_EQ(QVOP_Matrix_Read(Top()), 0);
  EXPECT_EQ(*Element<float>(Top(), {2, 1, 1, 0}), 2110.0f);
}

TEST_F(PermuteNodeTest, TheTranspositionRefuses) {
  // 8-bit elements.
  CPermuteNode* node = Permute("[0,2,3,1]");
  Bottom({1, 3, 2, 2}, QVOP_MATRIX_8U);
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"ALG_Utils_TransPose error\n"});
}

TEST_F(PermuteNodeTest, ATopKeepsItsFirstSizes) {
  CPermuteNode* node = Permute("[0,2,3,1]");
  qvop_matrix_t bottom = Bottom({1, 3, 2, 2});
  ASSERT_EQ(node->run(), 0);
  qvop_matrix_t top = Top();
  const int grown[4] = {1, 3, 4, 2};
  ASSERT_EQ(QVOP_Matrix_ReCreate2(bottom, 4, grown, nullptr, QVOP_MATRIX_32F, nullptr, nullptr), 0);
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"ALG_Utils_TransPose error\n"});
  EXPECT_EQ(Top(), top);
  EXPECT_EQ(node->m_owned_mats.size(), 1u);
}

TEST_F(PermuteNodeTest, ATopBoundBeforehandMustHaveTheBottomsType) {
  CPermuteNode* node = Permute("[0,2,3,1]");
  Bottom({1, 3, 2, 2});
  Matrix("y", {1, 2, 2, 3}, QVOP_MATRIX_32S, {}, "consumer");
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"bottomMatrixType:5 !=  topMatrixType:4\n"});
  EXPECT_TRUE(node->m_owned_mats.empty());
  EXPECT_EQ(Memory(node).host_bytes(), 0u);
}

TEST_F(PermuteNodeTest, CreateRefusals) {
  // The definition refuses three entries as well; the node checks again.
  CPermuteNode* node = Make<CPermuteNodeDef, CPermuteNode>(
      NodeJson("permute", "Permute", {"x"}, {"y"}, R"("order":[0,2,1])"));
  TakeMessages();
  EXPECT_EQ(node->create(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"4 == m_order.size()\n"});
  node = Make<CPermuteNodeDef, CPermuteNode>(
      NodeJson("permute", "Permute", {"x", "z"}, {"y"}, R"("order":[0,2,3,1])"));
  EXPECT_EQ(node->create(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"m_bottom_name.size() == 1\n"});
  node = Make<CPermuteNodeDef, CPermuteNode>(
      NodeJson("permute", "Permute", {"x"}, {"y", "z"}, R"("order":[0,2,3,1])"));
  EXPECT_EQ(node->create(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"m_top_name.size() == 1\n"});
  node = Make<CPermuteNodeDef, CPermuteNode>(
      NodeJson("permute", "Permute", {"x"}, {"y"}, R"("order":[0,2,3,1])"));
  void* handle = workspace_->m_alg_utils;
  workspace_->m_alg_utils = nullptr;
  EXPECT_EQ(node->create(), -1);
  workspace_->m_alg_utils = handle;
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Please create algtuils handle first\n"});
}

TEST_F(PermuteNodeTest, Controls) {
  CPermuteNode* node = Permute("[0,2,3,1]");
  EXPECT_EQ(node->control(NNX_NODE_GET_MEM_INFO, nullptr), -1);
  uint8_t record[16] = {0};
  EXPECT_EQ(node->control(NNX_NODE_RECREATE_BOTTOM, record), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"(NULL != (param))\n", "unsupport cmd : -268435435\n"}));
}

// A test node publishes the bottom; the top the node makes is the result.
TEST_F(PermuteNodeTest, InANetwork) {
  nnx_test::TestNodeTable::Get().Clear();
  qvop_matrix_t bottom = Matrix("", {2, 3, 4, 5}, QVOP_MATRIX_32F);
  Fill<float>(bottom, [](const std::vector<int>& i) {
    return static_cast<float>(i[0] * 1000 + i[1] * 100 + i[2] * 10 + i[3]);
  });
  nnx_test::TestNodeTable::Get().Add("P")->publish = {bottom};
  qv_test::TempDir dir;
  IGraph* graph = nnx_test::MakeTestGraph(
      dir, "permute",
      {nnx_test::TestNode("P", R"("in")", R"("x")"),
       NodeJson("T", "Permute", {"x"}, {"y"}, R"("order":[0,3,1,2])"),
       nnx_test::TestNode("C", R"("y")", R"("out")", R"(,"make_inputs":0)")});
  ASSERT_NE(graph, nullptr);
  Engine* engine = nullptr;
  ASSERT_EQ(QVOP_NNX_Engine_Create(&engine, graph, ctx_), 0);
  ASSERT_EQ(QVOP_NNX_Engine_Run(engine), 0);
  qvop_matrix_t top = engine->impl()->m_pWs->get_buffer_matrix("y", "T");
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(std::vector<int>(QVOP_Matrix_Sizes(top), QVOP_Matrix_Sizes(top) + 4),
            (std::vector<int>{2, 5, 3, 4}));
  ASSERT_EQ(QVOP_Matrix_Read(top), 0);
  EXPECT_EQ(*Element<float>(top, {1, 4, 2, 3}), 1234.0f);
  EXPECT_EQ(nnx_test::TestNodeTable::Get().TakeRunOrder(), (std::vector<std::string>{"P", "C"}));
  EXPECT_EQ(QVOP_NNX_Engine_Destroy(engine), 0);
  EXPECT_EQ(QVOP_NNX_Graph_Destroy(graph), 0);
}

}  // namespace permute_node_test
