// The custom node: its one operation, the colour-space rule that a run
// checks, in-place work on a four-channel blob and the output range.
#include "node/CustomNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/NodeDef.h"
#include "node_workspace_fixture.h"
#include "qvop_image.h"

namespace custom_node_test {

using namespace QVOP::NNX;

// The text that run() logs when it rejects a combination of channel count, colour space and
// element type. It is compared whole, including the final newline, so a change to the wording of
// the condition has to be repeated here.
const char kRule[] =
    "(((3 == bottomLength) || (4 == bottomLength)) && ((QVOP_IVS_COLORSPACE_BGRP == "
    "preproc_dst_cs) || (QVOP_IVS_COLORSPACE_RGBP == preproc_dst_cs) || "
    "(QVOP_IVS_COLORSPACE_RGB == preproc_dst_cs)) && ((QVOP_MATRIX_32F == bottomType) || "
    "(QVOP_MATRIX_8U == bottomType))) || ((1 == bottomLength) && ((QVOP_IVS_COLORSPACE_Y == "
    "preproc_dst_cs) || (QVOP_IVS_COLORSPACE_YUV420SP == preproc_dst_cs) || "
    "(QVOP_IVS_COLORSPACE_YUV420SP_VU == preproc_dst_cs)) && (QVOP_MATRIX_8U == bottomType)) || "
    "((1 == bottomLength) && (QVOP_IVS_COLORSPACE_ARGB == preproc_dst_cs) && (QVOP_MATRIX_8UC4 "
    "== bottomType)) || ((1 == bottomLength) && (QVOP_IVS_COLORSPACE_RGB == preproc_dst_cs) && "
    "(QVOP_MATRIX_8UC3 == bottomType))\n";

// Builds a node from JSON, fills its blobs and gives it a colour space. Tests that expect a run to
// succeed follow one order: make the node, bind the matrices, create, set the colour space, run.
class CustomNodeTest : public nnx_test::NodeWorkspaceTest {
 protected:
  // The JSON pieces join into a member such as "custom_type":"PlateGrayEdge". Passing the same
  // blob name for bottom and top gives an in-place node.
  CCustomNode* Custom(const std::string& type = "PlateGrayEdge", const std::string& bottom = "in",
                      const std::string& top = "edge") {
    return Make<CCustomNodeDef, CCustomNode>(nnx_test::NodeJson(
        "custom", "Custom", {bottom}, {top}, R"("custom_type":")" + type + R"(")"));
  }
  // Finds the input by its blob name, so the name must match the node's bottom. The record is
  // zeroed first, and the name has to fit its fixed field because strcpy checks no length.
  static int SetCs(CCustomNode* node, const char* name, int32_t cs) {
    InputCsRecord record{};
    std::strcpy(record.name, name);
    record.cs = cs;
    return node->control(NNX_NODE_SET_INPUT_CS_BY_NAME, &record);
  }
  // The fixed seed gives the same contents on each run, so a failure can be reproduced.
  qvop_matrix_t Seeded(const std::string& blob, std::vector<int> sizes, int type) {
    qvop_matrix_t m = Matrix(blob, sizes, type);
    std::mt19937 rng(5);
    const int bytes = QVOP_Matrix_TypeElementSize(type);
    EXPECT_EQ(QVOP_Matrix_Write(m), 0);
    ForEach(m, [&](const std::vector<int>& i) {
      auto* at = Element<uint8_t>(m, i);
      // Floats are drawn from 0.0 to 99.9 in steps of a tenth; a draw of 537 becomes 53.7. Random
      // bytes could form a NaN, which is unequal even to itself and would upset a comparison of
      // before and after.
      if (QVOP_MATRIX_TYPE_BASE(type) == QVOP_MATRIX_32F) {
        const float v = static_cast<float>(rng() % 1000) / 10.0f;
        std::memcpy(at, &v, 4);
      } else {
        // Other types take random bytes over the whole element, so the packed three- and
        // four-channel elements are filled completely.
        for (int b = 0; b < bytes; ++b) at[b] = static_cast<uint8_t>(rng());
      }
    });
    return m;
  }
};

TEST_F(CustomNodeTest, OtherLetterCaseConstructsButDoesNotCreate) {
  CCustomNode* node = Custom("plategrayedge");
  EXPECT_EQ(node->m_construct_ret, 0);
  // Drops whatever construction logged, so that the next comparison sees the output of create()
  // alone.
  TakeMessages();
  EXPECT_EQ(node->create(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Unsupport custom node type:1\n"});
  // A node whose create() failed must refuse to run as well.
  EXPECT_EQ(node->run(), -1);
}

// Exactly one bottom is allowed, and one or two tops. The two nodes break one limit each, two
// bottoms and then three tops, so each failure names a single condition.
TEST_F(CustomNodeTest, CreateChecksTheBlobCounts) {
  CCustomNode* two = Make<CCustomNodeDef, CCustomNode>(nnx_test::NodeJson(
      "custom", "Custom", {"a", "b"}, {"edge"}, R"("custom_type":"PlateGrayEdge")"));
  TakeMessages();
  EXPECT_EQ(two->create(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"m_bottom_name.size() == 1\n"});
  CCustomNode* three = Make<CCustomNodeDef, CCustomNode>(nnx_test::NodeJson(
      "custom", "Custom", {"a"}, {"x", "y", "z"}, R"("custom_type":"PlateGrayEdge")"));
  TakeMessages();
  EXPECT_EQ(three->create(), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"(m_top_name.size() == 1) || (m_top_name.size() == 2)\n"});
}

// Shape and element type would be acceptable here; the only thing left out is the colour space,
// and the run reports the full rule for it.
TEST_F(CustomNodeTest, RunBeforeTheColourSpaceFailsWithTheRule) {
  CCustomNode* node = Custom();
  Seeded("in", {1, 1, 6, 6}, QVOP_MATRIX_8U);
  Matrix("edge", {1, 1, 6, 6}, QVOP_MATRIX_8U);
  ASSERT_EQ(node->create(), 0);
  TakeMessages();
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{kRule});
}

TEST_F(CustomNodeTest, AcceptedCombinations) {
  // One bottom layout and whether the rule admits it. The refused rows include a channel count of
  // 2, an element type of 16U, a packed type paired with the wrong colour space and a colour space
  // of 100 that the rule does not list.
  struct Row {
    int channels;
    int32_t cs;
    int type;
    bool accepted;
  } rows[] = {
      {3, QVOP_IVS_COLORSPACE_RGBP, QVOP_MATRIX_32F, true},
      {3, QVOP_IVS_COLORSPACE_BGRP, QVOP_MATRIX_8U, true},
      {3, QVOP_IVS_COLORSPACE_RGB, QVOP_MATRIX_8U, true},
      {1, QVOP_IVS_COLORSPACE_Y, QVOP_MATRIX_8U, true},
      {1, QVOP_IVS_COLORSPACE_YUV420SP, QVOP_MATRIX_8U, true},
      {1, QVOP_IVS_COLORSPACE_YUV420SP_VU, QVOP_MATRIX_8U, true},
      {1, QVOP_IVS_COLORSPACE_ARGB, QVOP_MATRIX_8UC4, true},
      {1, QVOP_IVS_COLORSPACE_RGB, QVOP_MATRIX_8UC3, true},
      {2, QVOP_IVS_COLORSPACE_RGBP, QVOP_MATRIX_32F, false},
      {3, QVOP_IVS_COLORSPACE_Y, QVOP_MATRIX_8U, false},
      {3, QVOP_IVS_COLORSPACE_RGBP, QVOP_MATRIX_16U, false},
      {1, QVOP_IVS_COLORSPACE_Y, QVOP_MATRIX_32F, false},
      {1, QVOP_IVS_COLORSPACE_ARGB, QVOP_MATRIX_8UC3, false},
      {1, QVOP_IVS_COLORSPACE_RGB, QVOP_MATRIX_8U, false},
      {1, 100, QVOP_MATRIX_8U, false},
  };
  for (const Row& row : rows) {
    // Adds channels, colour space and type to a failure message, since the rows share the same
    // assertions.
    SCOPED_TRACE(std::to_string(row.channels) + " " + std::to_string(row.cs) + " " +
                 std::to_string(row.type));
    for (const char* blob : {"in", "edge"}) {
      // Replaces both buffers with empty ones, so a row does not inherit the matrices of the row
      // before it. The null check covers a blob that the workspace does not hold yet.
      Buffer* buffer = workspace_->get_buffer(blob);
      if (buffer != nullptr) *buffer = Buffer(blob);
    }
    CCustomNode* node = Custom();
    Seeded("in", {1, row.channels, 6, 6}, row.type);
    // The top follows the base type of the bottom: 32F stays 32F, and the others, 8UC4 among them,
    // write to a plain 8U top.
    const int top_type =
        QVOP_MATRIX_TYPE_BASE(row.type) == QVOP_MATRIX_32F ? QVOP_MATRIX_32F : QVOP_MATRIX_8U;
    Matrix("edge", {1, 1, 6, 6}, top_type);
    ASSERT_EQ(node->create(), 0);
    ASSERT_EQ(SetCs(node, "in", row.cs), 0);
    TakeMessages();
    const int result = node->run();
    // Taken before the branch, because an accepted row prints the messages on failure and a
    // refused row compares them.
    const std::vector<std::string> messages = TakeMessages();
    if (row.accepted) {
      EXPECT_EQ(result, 0) << ::testing::PrintToString(messages);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(messages, std::vector<std::string>{kRule});
    }
  }
}

// Channels 0 to 2 are the input and channel 3 receives the edge result, all within one blob named
// as both bottom and top.
TEST_F(CustomNodeTest, FourChannelBlobIsTransformedInPlace) {
  CCustomNode* node = Custom("PlateGrayEdge", "t", "t");
  qvop_matrix_t t = Seeded("t", {1, 4, 5, 6}, QVOP_MATRIX_32F);
  std::vector<float> before;
  ForEach(t, [&](const std::vector<int>& i) { before.push_back(*Element<float>(t, i)); });
  ASSERT_EQ(node->create(), 0);
  ASSERT_EQ(SetCs(node, "t", QVOP_IVS_COLORSPACE_RGBP), 0);
  ASSERT_EQ(node->run(), 0) << ::testing::PrintToString(TakeMessages());
  // Counts elements in visiting order, which pairs each one with its earlier value. This relies on
  // both walks going through the blob in the same order.
  size_t n = 0;
  bool edge_changed = false;
  ForEach(t, [&](const std::vector<int>& i) {
    const float now = *Element<float>(t, i);
    // The colour channels must come back exactly equal, since the run may write to channel 3 only.
    if (i[1] < 3) {
      EXPECT_EQ(now, before[n]);
    }
    // Without this check a run that wrote nothing could pass on the unchanged channels alone.
    if (i[1] == 3 && now != before[n]) edge_changed = true;
    // The first row and the first column of the edge channel must be zero.
    if (i[1] == 3 && (i[2] == 0 || i[3] == 0)) {
      EXPECT_EQ(now, 0.0f);
    }
    ++n;
  });
  EXPECT_TRUE(edge_changed);
}

TEST_F(CustomNodeTest, RgbBottomIntoOneChannelTopSetsTheBatch) {
  CCustomNode* node = Custom();
  qvop_matrix_t in = Seeded("in", {3, 3, 6, 7}, QVOP_MATRIX_8U);
  // Only 2 of the 3 batch entries are active, and the top must take over that range: start 0,
  // length 2.
  SetRange(in, 2);
  qvop_matrix_t edge = Matrix("edge", {3, 1, 6, 7}, QVOP_MATRIX_8U);
  ASSERT_EQ(node->create(), 0);
  ASSERT_EQ(SetCs(node, "in", QVOP_IVS_COLORSPACE_RGB), 0);
  ASSERT_EQ(node->run(), 0) << ::testing::PrintToString(TakeMessages());
  EXPECT_EQ(Range(edge), std::make_pair(0, 2));
  // A top of three channels does not fit.
  qvop_matrix_t wide = Matrix("", {3, 3, 6, 7}, QVOP_MATRIX_8U);
  // The top is exchanged after create(), and the next run fails without another create(), so the
  // top's shape is checked by the run itself. Three channels are neither one nor four channels of
  // 32F.
  ASSERT_EQ(workspace_->set_buffer_matrix("edge", "producer", wide), 0);
  TakeMessages();
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"(0 == s32Ret) && ((1 == topLength) || ((4 == topLength) && "
                                     "(QVOP_MATRIX_32F == topType)))\n"});
}

}  // namespace custom_node_test
