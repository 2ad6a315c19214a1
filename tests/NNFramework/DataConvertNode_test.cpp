/*
 * Tests a node that brings the matrices of one blob into line: the active length and the values of
 * the primary matrix are carried into the blob's other matrix, with conversion between element
 * types. A test prepares blobs in the workspace, builds the node from JSON, then calls create()
 * and run() and inspects the second matrix. The fixture owns the matrices, and the workspace
 * buffers only refer to them, so they have to outlive node and workspace.
 */
#include "node/DataConvertNode.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Context.h"
#include "core/Workspace.h"
#include "nnx_fixture.h"

namespace data_convert_node_test {

using namespace QVOP::NNX;

class DataConvertNodeTest : public nnx_test::NnxSdkTest {
 protected:
  void SetUp() override {
    nnx_test::NnxSdkTest::SetUp();
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
    workspace_ = std::make_unique<CWorkspace>("dc", ctx_);
  }
  void TearDown() override {
    // The node goes first because it was built from the definition and the workspace. Matrices
    // follow once no buffer refers to them, and the context goes after everything that was given a
    // pointer to it.
    node_.reset();
    def_.reset();
    workspace_.reset();
    for (qvop_matrix_t m : matrices_) QVOP_Matrix_Destroy(m);
    QVOP_NNX_Ctx_Destroy(ctx_);
    nnx_test::NnxSdkTest::TearDown();
  }

  // Takes the blob names as quoted, comma-separated JSON text and uses the list for both bottom
  // and top, so the node works on its blobs in place. An empty string produces two empty arrays.
  CDataConvertNode* Node(const std::string& bottoms) {
    document_.Parse((R"({"name":"dataConvert_1","type":"DataConvert","bottom":[)" + bottoms +
                     R"(],"top":[)" + bottoms + "]}")
                        .c_str());
    def_ = std::make_unique<INodeDef>(document_);
    node_.reset(ConstructNode(def_.get(), nullptr, ctx_, workspace_.get()));
    return static_cast<CDataConvertNode*>(node_.get());
  }
  // Each matrix has 5 rows of 3 values, 15 in total, and is recorded for destruction at teardown.
  qvop_matrix_t Matrix(int type) {
    const int sizes[] = {5, 3};
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create2(&m, 2, sizes, nullptr, type, nullptr, nullptr, 0), 0);
    matrices_.push_back(m);
    return m;
  }
  // A blob whose primary is 32F holding 0.5, 1.5, ... and one 8U copy.
  qvop_matrix_t TypedBlob(const std::string& name, int start, int length) {
    workspace_->init_buffer(name);
    qvop_matrix_t primary = Matrix(QVOP_MATRIX_32F);
    EXPECT_EQ(QVOP_Matrix_Write(primary), 0);
    auto* data = static_cast<float*>(QVOP_Matrix_Ptr2(primary, nullptr));
    // Element i holds i + 0.25, so 4.25 becomes 4 in 8U whether the conversion rounds to nearest
    // or cuts off the fraction.
    for (int i = 0; i < 15; ++i) data[i] = static_cast<float>(i) + 0.25f;
    // Restricts only the primary; the copy keeps its full range of 5 rows until a run changes it.
    EXPECT_EQ(QVOP_Matrix_SetActiveRange(primary, 0, start, length), 0);
    qvop_matrix_t copy = Matrix(QVOP_MATRIX_8U);
    EXPECT_EQ(workspace_->set_buffer_matrix(name, "producer", primary), 0);
    EXPECT_EQ(workspace_->set_buffer_matrix(name, "consumer", copy), 0);
    return copy;
  }

  Context* ctx_ = nullptr;
  std::unique_ptr<CWorkspace> workspace_;
  rapidjson::Document document_;
  std::unique_ptr<INodeDef> def_;
  std::unique_ptr<INode> node_;
  std::vector<qvop_matrix_t> matrices_;
};

TEST_F(DataConvertNodeTest, CopiesGetTheSourceLengthAndTheConvertedValues) {
  qvop_matrix_t copy = TypedBlob("x", 0, 3);
  // A blob with one matrix has nothing to convert. Listing it first shows that the walk passes
  // over it and goes on to the next blob.
  workspace_->init_buffer("single");
  ASSERT_EQ(workspace_->set_buffer_matrix("single", "p", Matrix(QVOP_MATRIX_32F)), 0);
  CDataConvertNode* node = Node(R"("single","x")");
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->run(), 0);
  int start = -1;
  int length = -1;
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(copy, 0, &start, &length), 0);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 3);
  ASSERT_EQ(QVOP_Matrix_Read(copy), 0);
  const auto* values = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(copy, nullptr));
  // The active length of 3 rows by 3 columns gives 9 converted values; the rows beyond it are not
  // examined.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(values[i], i) << i;
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(DataConvertNodeTest, WithoutBottomsNothingIsTouched) {
  CDataConvertNode* node = Node("");
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->run(), 0);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(DataConvertNodeTest, ASourceRangeNotStartingAtZeroFailsTheConversion) {
  // Rows 2 to 4 of the source are active, a range that fits the matrix but does not start at 0.
  qvop_matrix_t copy = TypedBlob("x", 2, 3);
  CDataConvertNode* node = Node(R"("x")");
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->run(), -1);
  int start = -1;
  int length = -1;
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(copy, 0, &start, &length), 0);
  // The copy already carries the source length with a start of 0, although the run failed. The
  // range is therefore set before the conversion is attempted and is not rolled back.
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 3);
  auto lines = TakeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message, "data Convert error\n");
}

TEST_F(DataConvertNodeTest, AMissingBlobStopsTheWalk) {
  TypedBlob("first", 0, 2);
  qvop_matrix_t third = TypedBlob("third", 0, 4);
  CDataConvertNode* node = Node(R"("first","second","third")");
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->run(), -1);
  // The lookup, the buffer query and the node each report the missing blob, in this order.
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"Buffer for second does not exist.\n",
                                      "get_buffer_info second 's buff is null\n", "0 == ret\n"}));
  int start = -1;
  int length = -1;
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(third, 0, &start, &length), 0);
  // A length of 4 would mean that the walk had continued past the missing blob.
  EXPECT_EQ(length, 5);  // untouched
}

// The buffer exists but is empty, so the failure comes from the check on the source matrix and not
// from the lookup by name.
TEST_F(DataConvertNodeTest, ABlobWithoutMatricesHasNoSource) {
  workspace_->init_buffer("empty");
  CDataConvertNode* node = Node(R"("empty")");
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->run(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"QVOP_Matrix_Is_Valid(matrix1)\n"});
}

TEST_F(DataConvertNodeTest, CreateNeedsTheHandleAndControlOnlyAnswersMemory) {
  // A workspace without a context leaves the node without the handle that create() asks for.
  CWorkspace no_handle("x", nullptr);
  TakeMessages();
  document_.Parse(R"({"name":"dataConvert_1","type":"DataConvert"})");
  INodeDef def(document_);
  CDataConvertNode orphan(&def, nullptr, ctx_, &no_handle);
  EXPECT_EQ(orphan.create(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Please create algtuils handle first\n"});
  // The memory query works even though create() failed. Presetting the words to 9 shows what it
  // writes: words 0 and 3 become zero, and word 4 lies beyond the answer and must stay 9.
  uint32_t mem[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(orphan.control(NNX_NODE_GET_MEM_INFO, mem), 0);
  EXPECT_EQ(mem[0], 0u);
  EXPECT_EQ(mem[3], 0u);
  EXPECT_EQ(mem[4], 9u);
  // The unknown command is reported in decimal, so 0x42 appears as 66.
  EXPECT_EQ(orphan.control(0x42, mem), -1);
  EXPECT_EQ(orphan.control(NNX_NODE_GET_MEM_INFO, nullptr), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"unsupport cmd : 66\n", "(NULL != (param))\n"}));
}

}  // namespace data_convert_node_test
