/*
 * Runs transpose nodes against small workspaces and checks two stages: what create() decides for
 * each bottom and top pair, and what run() then does with the data. A test calls Node() to make
 * the node and its blobs, Matrix() to put an engine matrix under the plain blob name, then
 * create(), and finds the node's side with Blob() under the suffixed name. That order matters,
 * because Matrix() stores into a buffer that Node() made and create() looks at the matrices
 * already stored. Type hints travel through control() before create(), since they take part in the
 * choice between sharing and converting.
 */
#include "node/TransposeNode.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/Graph.h"
#include "nnx_fixture.h"
#include "qvop_nnx.h"

namespace transpose_node_test {

using namespace QVOP::NNX;

// Both arrays list dimension indices from outermost to innermost, while sizes and steps stay
// indexed as n, c, h, w. With kNhwc a dense byte matrix of {1, 3, 224, 224} therefore has step 1
// for c, 3 for w, 672 for h and 150528 for n.
const int kNchw[4] = {0, 1, 2, 3};
const int kNhwc[4] = {0, 2, 3, 1};

// Transpose nodes on a workspace whose blobs the test fills itself.
class TransposeNodeTest : public nnx_test::NnxSdkTest {
 protected:
  void SetUp() override {
    nnx_test::NnxSdkTest::SetUp();
    // The context has to exist before the workspace, which is constructed with it.
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
    workspace_ = std::make_unique<CWorkspace>("net", ctx_);
  }
  void TearDown() override {
    // Nodes go first because they were constructed with raw pointers to the workspace, the graph
    // and the context. The workspace goes before the matrices its buffers refer to, and the
    // context goes last of these.
    nodes_.clear();
    workspace_.reset();
    for (qvop_matrix_t m : matrices_) QVOP_Matrix_Destroy(m);
    QVOP_NNX_Ctx_Destroy(ctx_);
    nnx_test::NnxSdkTest::TearDown();
  }

  // A node over `names` (bottoms and tops alike); blobs of the names and of
  // their suffixed forms are made.
  CTransposeNode* Node(const std::string& name, const std::vector<std::string>& names,
                       const std::vector<std::string>& tops = {}) {
    // Names are pasted in without escaping, so they must hold no quotes or backslashes. The
    // separator is chosen by index: {"a", "b"} becomes "a","b" inside the brackets, with no comma
    // before the first name.
    std::string json = R"({"name":")" + name + R"(","type":"Transpose","bottom":[)";
    // Without explicit tops the node gets the same names on both sides. Passing tops is how a test
    // makes the two lists differ in length.
    const std::vector<std::string>& top_names = tops.empty() ? names : tops;
    for (size_t i = 0; i < names.size(); ++i) json += (i ? ",\"" : "\"") + names[i] + "\"";
    json += R"(],"top":[)";
    for (size_t i = 0; i < top_names.size(); ++i) json += (i ? ",\"" : "\"") + top_names[i] + "\"";
    json += "]}";
    documents_.emplace_back();
    documents_.back().Parse(json.c_str());
    defs_.push_back(std::make_unique<INodeDef>(documents_.back()));
    for (const std::string& blob : names) {
      // The plain name will hold the engine's matrix and the suffixed name the node's. Buffers are
      // made from the bottoms alone, and the has_buffer test lets two nodes in one test use the
      // same blob name.
      for (const std::string& b : {blob, blob + graph_.m_transpose_suffix}) {
        if (!workspace_->has_buffer(b)) workspace_->init_buffer(b);
      }
    }
    nodes_.push_back(
        std::make_unique<CTransposeNode>(defs_.back().get(), &graph_, ctx_, workspace_.get()));
    return nodes_.back().get();
  }
  // A matrix of `sizes` stored in the order `order` (outermost first),
  // kept in `blob` under the node name "engine".
  qvop_matrix_t Matrix(const std::string& blob, std::vector<int> sizes, const int* order,
                       int type) {
    // The steps are worked out from the order first, because the order reaches the matrix only
    // through its steps.
    std::vector<int> steps(sizes.size());
    EXPECT_EQ(QVOP_Matrix_CalcSteps(steps.data(), sizes.data(), order, type,
                                    static_cast<int>(sizes.size())),
              0);
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create2(&m, static_cast<int>(sizes.size()), sizes.data(), steps.data(),
                                  type, nullptr, nullptr, 0),
              0);
    matrices_.push_back(m);
    // With an empty blob name the matrix is made but not placed in the workspace. It is listed for
    // TearDown in either case.
    if (!blob.empty()) {
      EXPECT_EQ(workspace_->set_buffer_matrix(blob, "engine", m), 0);
    }
    return m;
  }
  // Gives the first matrix of the buffer, or null both when the buffer does not exist and when it
  // holds no matrix.
  qvop_matrix_t Blob(const std::string& blob) {
    Buffer* buffer = workspace_->get_buffer(blob);
    return buffer != nullptr && !buffer->m_mats.empty() ? buffer->m_mats[0] : nullptr;
  }
  // Packs the pairs into one list and expects `ret` from the command. The list points into the
  // local entries, which live only until this call returns. An empty `types` sends a count of 0.
  static void SendTypes(CTransposeNode* node, uint32_t cmd,
                        const std::vector<std::pair<std::string, int>>& types, int ret = 0) {
    std::vector<NameValueEntry> entries(types.size(), NameValueEntry());
    for (size_t k = 0; k < types.size(); ++k) {
      std::snprintf(entries[k].name, sizeof(entries[k].name), "%s", types[k].first.c_str());
      entries[k].value = types[k].second;
    }
    NameValueList list{entries.data(), 0, static_cast<uint32_t>(entries.size())};
    EXPECT_EQ(node->control(cmd, &list), ret);
  }
  // Element (n, c, h, w) of a 4-D matrix read through its steps.
  template <typename T>
  static T At(qvop_matrix_t m, int n, int c, int h, int w) {
    const int* s = QVOP_Matrix_Steps(m);
    const auto* base = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(m, nullptr));
    T value;
    // The steps are byte offsets, so one formula serves every storage order: c=2, h=17, w=1 in a
    // 224 x 224 channels-last byte matrix is 17*672 + 3 + 2 = 11429. Copying the bytes out avoids
    // any demand on alignment. T must match the element type of the matrix.
    std::memcpy(&value, base + n * s[0] + c * s[1] + h * s[2] + w * s[3], sizeof(T));
    return value;
  }
  template <typename T, typename F>
  static void Fill(qvop_matrix_t m, F value) {
    // Write comes before the host stores values, just as the tests call Read before they load
    // results with At. ASSERT needs a void function, and its failure leaves only Fill, not the
    // calling test. The matrix must have four dimensions.
    ASSERT_EQ(QVOP_Matrix_Write(m), 0);
    const int* z = QVOP_Matrix_Sizes(m);
    const int* s = QVOP_Matrix_Steps(m);
    auto* base = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(m, nullptr));
    for (int n = 0; n < z[0]; ++n)
      for (int c = 0; c < z[1]; ++c)
        for (int h = 0; h < z[2]; ++h)
          for (int w = 0; w < z[3]; ++w) {
            const T v = static_cast<T>(value(n, c, h, w));
            std::memcpy(base + n * s[0] + c * s[1] + h * s[2] + w * s[3], &v, sizeof(T));
          }
  }
  static std::string Renamed(CTransposeNode* node, const std::string& name, uint32_t* found) {
    TransposedNameRecord record;
    std::memset(&record, 0, sizeof(record));
    std::snprintf(record.name, sizeof(record.name), "%s", name.c_str());
    // The name field is both input and output, and 7 is neither answer the tests expect, so a 0 or
    // 1 afterwards proves that the node wrote the flag.
    record.found = 7;
    EXPECT_EQ(node->control(NODE_CMD_TRANSPOSE_GET_NAME, &record), 0);
    *found = record.found;
    return record.name;
  }

  Context* ctx_ = nullptr;
  // Supplies the suffix for Node(), which the tests spell out as _transpose89757 when they look up
  // a blob.
  IGraph graph_;
  std::unique_ptr<CWorkspace> workspace_;
  // A deque leaves its elements in place when it grows at the end, so the reference given to an
  // earlier INodeDef stays valid after later Node() calls. A vector could move the documents.
  std::deque<rapidjson::Document> documents_;
  std::vector<std::unique_ptr<INodeDef>> defs_;
  std::vector<std::unique_ptr<CTransposeNode>> nodes_;
  // Only matrices made by Matrix() are listed. Those a node makes for converted pairs are in its
  // m_owned_mats and must not be destroyed here as well.
  std::vector<qvop_matrix_t> matrices_;
};

// A byte source stored channels-last is converted although no type was sent, so the storage order
// alone decides. The switches then read bottom 1 and top 0.
TEST_F(TransposeNodeTest, ChannelsLastOutputGetsADenseFloatMatrix) {
  CTransposeNode* node = Node("cls_out_transpose89757", {"x"});
  qvop_matrix_t source = Matrix("x", {1, 3, 224, 224}, kNhwc, QVOP_MATRIX_8U);
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->m_created, 1);
  EXPECT_EQ(node->m_pair_modes, std::vector<int32_t>{CTransposeNode::kConverted});
  EXPECT_EQ(node->m_bottom_name_suffix, 1);
  EXPECT_EQ(node->m_top_name_suffix, 0);
  qvop_matrix_t target = Blob("x_transpose89757");
  ASSERT_NE(target, source);
  ASSERT_EQ(node->m_owned_mats, std::vector<qvop_matrix_t>{target});
  EXPECT_EQ(QVOP_Matrix_Type(target), QVOP_MATRIX_32F);
  EXPECT_EQ(std::vector<int>(QVOP_Matrix_Sizes(target), QVOP_Matrix_Sizes(target) + 4),
            (std::vector<int>{1, 3, 224, 224}));
  // From the innermost step outwards: 4 bytes for a float, 896 for a row, 200704 for a plane and
  // 602112 for the picture, with no padding between rows.
  EXPECT_EQ(std::vector<int>(QVOP_Matrix_Steps(target), QVOP_Matrix_Steps(target) + 4),
            (std::vector<int>{3 * 224 * 224 * 4, 224 * 224 * 4, 224 * 4, 4}));
  uint32_t found = 0;
  EXPECT_EQ(Renamed(node, "x", &found), "x_transpose89757");
  EXPECT_EQ(found, 1u);

  // The mask keeps the sum within a byte, and the check repeats it: c=2, h=223, w=1 gives 324,
  // stored as 68. The factor of 50 makes the channels differ, so a wrong permutation shows up.
  Fill<uint8_t>(source, [](int, int c, int h, int w) { return (c * 50 + h + w) & 0xFF; });
  ASSERT_EQ(node->run(), 0);
  ASSERT_EQ(QVOP_Matrix_Read(target), 0);
  for (int c = 0; c < 3; ++c) {
    for (int hw : {0, 17, 223}) {
      EXPECT_EQ(At<float>(target, 0, c, hw, 1), static_cast<float>((c * 50 + hw + 1) & 0xFF));
    }
  }
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
  // Destroy gives the owned matrix (and its buffer) back.
  const uint64_t before = nnx_test::MemInUse().bytes;
  EXPECT_EQ(node->destroy(), 0);
  // The bound is 602112 bytes, one float for each of the 150528 elements. A larger drop passes
  // too.
  EXPECT_GE(before - nnx_test::MemInUse().bytes, 3u * 224 * 224 * sizeof(float));
  EXPECT_TRUE(node->m_owned_mats.empty());
}

// One row of the table: the source matrix, an optional type hint, and what create() must decide.
// Rows of mode 1 carry 0 as owned_type, since the shared branch does not look at it.
struct OutputCase {
  // Becomes part of the generated test name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  std::vector<int> sizes;
  const int* order;  // null: 2-D dense
  int type;
  int json_type;  // -1: not sent
  int mode;
  int owned_type;  // for converted pairs
  int bottom_switch;
  int top_switch;
};

class TransposeOutputTest : public TransposeNodeTest,
                            public ::testing::WithParamInterface<OutputCase> {};

const int kOrder3Last[3] = {0, 2, 1};
const int kOrder3First[3] = {0, 1, 2};
const int kOrder2[2] = {0, 1};

TEST_P(TransposeOutputTest, PairsAreSharedOrConverted) {
  const OutputCase& c = GetParam();
  CTransposeNode* node = Node("n_out_transpose89757", {"x"});
  qvop_matrix_t source = Matrix("x", c.sizes, c.order, c.type);
  if (c.json_type >= 0) {
    // The hint has to arrive before create(), which settles the mode and both switches.
    SendTypes(node, NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_TOP_DATA_TYPE, {{"x", c.json_type}});
  }
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->m_pair_modes, std::vector<int32_t>{c.mode});
  EXPECT_EQ(node->m_bottom_name_suffix, c.bottom_switch);
  EXPECT_EQ(node->m_top_name_suffix, c.top_switch);
  qvop_matrix_t target = Blob("x_transpose89757");
  if (c.mode == CTransposeNode::kShared) {
    // Sharing means the very same matrix handle under both names, so the node owns nothing.
    EXPECT_EQ(target, source);
    EXPECT_TRUE(node->m_owned_mats.empty());
  } else {
    ASSERT_NE(target, source);
    EXPECT_EQ(QVOP_Matrix_Type(target), c.owned_type);
    // A 2-D case passes the three-entry array too. Its first two entries, 0 and 1, are the dense
    // 2-D order.
    EXPECT_EQ(QVOP_Matrix_CheckStorageOrder(target, c.sizes.size() == 4 ? kNchw : kOrder3First), 1);
  }
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

// The switches show which rule fired. A sent type that differs from the matrix type gives bottom 0
// and top 1, even when the order is already channels-first. If the types are equal or none was
// sent, a channels-last order gives 1 and 0. If neither applies, the pair is shared with -1 and 0.
// The 4 x 6 matrix has no channels-last form, so only the type rule can convert it.
INSTANTIATE_TEST_SUITE_P(
    Transpose, TransposeOutputTest,
    ::testing::Values(
        OutputCase{"ChannelsFirstIsShared", {1, 3, 4, 4}, kNchw, QVOP_MATRIX_8U, -1, 1, 0, -1, 0},
        OutputCase{"TypeRuleComesFirst",
                   {1, 3, 4, 4},
                   kNchw,
                   QVOP_MATRIX_8S,
                   QVOP_MATRIX_32F,
                   3,
                   QVOP_MATRIX_32F,
                   0,
                   1},
        OutputCase{"EqualTypeFallsToTheOrderRule",
                   {1, 3, 4, 4},
                   kNhwc,
                   QVOP_MATRIX_8U,
                   QVOP_MATRIX_8U,
                   3,
                   QVOP_MATRIX_32F,
                   1,
                   0},
        OutputCase{"ThreeDimensionsChannelsLast",
                   {2, 5, 6},
                   kOrder3Last,
                   QVOP_MATRIX_32F,
                   -1,
                   3,
                   QVOP_MATRIX_32F,
                   1,
                   0},
        OutputCase{"TwoDimensionsAreShared", {4, 6}, kOrder2, QVOP_MATRIX_16S, -1, 1, 0, -1, 0},
        OutputCase{"TwoDimensionsTakeTheTypeRule",
                   {4, 6},
                   kOrder2,
                   QVOP_MATRIX_16S,
                   QVOP_MATRIX_32F,
                   3,
                   QVOP_MATRIX_32F,
                   0,
                   1}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

TEST_F(TransposeNodeTest, RefusedCreations) {
  // Puts channels outside pictures: for {2, 3, 4, 4} floats the steps are 64 for n and 128 for c,
  // which fits neither accepted order.
  const int kOdd[4] = {1, 0, 2, 3};
  struct Case {
    const char* name;
    std::vector<std::string> tops;
    const int* order;
    std::string message;
  };
  const Case cases[] = {
      {"cls_out", {}, kNchw, "transpose node can't support admin set\n"},
      {"a_out_transpose89757",
       {"x", "y"},
       kNchw,
       " m_top_name.size():2 can't != m_bottom_name.size():1\n"},
      {"b_out_transpose89757",
       {},
       kOdd,
       "transpose bottom matrix order only support n c h w    or    n h w c\n"},
  };
  int round = 0;
  for (const Case& c : cases) {
    // The workspace lives through the whole loop, so a new blob name per round keeps an earlier
    // round's matrix out of the next one.
    const std::string blob = "x" + std::to_string(round++);
    CTransposeNode* node = Node(c.name, {blob}, c.tops);
    // Two pictures: with one, a batch-first order would pass for channels-first.
    Matrix(blob, {2, 3, 4, 4}, c.order, QVOP_MATRIX_32F);
    EXPECT_EQ(node->create(), -1) << c.name;
    EXPECT_EQ(node->m_created, 0);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{c.message});
  }
  // Node() made the buffers but no matrix was stored in them, so creation stops at the validity
  // check.
  CTransposeNode* empty = Node("e_out_transpose89757", {"nothing"});
  EXPECT_EQ(empty->create(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"QVOP_Matrix_Is_Valid(matrix1)\n"});
}

TEST_F(TransposeNodeTest, InputWithEqualTypesSharesTheEngineMatrix) {
  CTransposeNode* node = Node("data_in_transpose89757", {"data"});
  // The direction must be set before create(). The output tests leave it as constructed.
  node->m_direction = CTransposeNode::kInputDirection;
  qvop_matrix_t engine = Matrix("data", {8, 3, 2, 2}, kNchw, QVOP_MATRIX_32F);
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->m_pair_modes, std::vector<int32_t>{CTransposeNode::kShared});
  EXPECT_EQ(node->m_top_name_suffix, -1);
  EXPECT_EQ(Blob("data_transpose89757"), engine);
  // Three of eight pictures are active. Since both names hold one matrix, run() must leave that
  // range as it is.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(engine, 0, 0, 3), 0);
  ASSERT_EQ(node->run(), 0);
  int start = -1;
  int length = -1;
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(engine, 0, &start, &length), 0);
  EXPECT_EQ(length, 3);
  uint32_t found = 0;
  EXPECT_EQ(Renamed(node, "data", &found), "data_transpose89757");
  EXPECT_EQ(found, 1u);
}

TEST_F(TransposeNodeTest, InputOfAnotherTypeIsConvertedUnlessBound) {
  CTransposeNode* node = Node("data_in_transpose89757", {"data"});
  node->m_direction = CTransposeNode::kInputDirection;
  qvop_matrix_t engine = Matrix("data", {1, 3, 2, 2}, kNhwc, QVOP_MATRIX_8S);
  // The sent type differs from the engine's 8S, so the node makes its own matrix in the sent type
  // and in channels-first order, whatever the engine's order is.
  SendTypes(node, NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE,
            {{"data", QVOP_MATRIX_32F}});
  SendTypes(node, NODE_CMD_INFER_SET_BOTTOM_DATA_NAME_AND_TYPE, {{"data", QVOP_MATRIX_8S}});
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->m_pair_modes, std::vector<int32_t>{CTransposeNode::kConverted});
  EXPECT_EQ(node->m_top_name_suffix, 1);
  qvop_matrix_t owned = Blob("data_transpose89757");
  ASSERT_EQ(node->m_owned_mats, std::vector<qvop_matrix_t>{owned});
  EXPECT_EQ(QVOP_Matrix_Type(owned), QVOP_MATRIX_32F);
  EXPECT_EQ(QVOP_Matrix_CheckStorageOrder(owned, kNchw), 1);

  // For an input, run() carries data from the owned matrix to the engine's, the reverse of the
  // output tests. The values lie between -7 and 16, so they fit in int8 and must arrive unchanged.
  Fill<float>(owned, [](int, int c, int h, int w) { return c * 10 + h * 2 + w - 7; });
  ASSERT_EQ(node->run(), 0);
  ASSERT_EQ(QVOP_Matrix_Read(engine), 0);
  EXPECT_EQ(At<int8_t>(engine, 0, 2, 1, 1), 2 * 10 + 2 + 1 - 7);
  EXPECT_EQ(At<int8_t>(engine, 0, 0, 0, 0), -7);

  // A matrix bound to the engine directly replaces the conversion.
  InputMatrixRecord record;
  std::memset(&record, 0, sizeof(record));
  std::snprintf(record.blob_name, sizeof(record.blob_name), "data");
  ASSERT_EQ(node->control(NODE_CMD_INFER_SET_INPUT_MATRIX, &record), 0);
  // If run() still converted, the engine would now hold 100. Finding the old -7 proves that this
  // pair is skipped.
  Fill<float>(owned, [](int, int, int, int) { return 100; });
  ASSERT_EQ(node->run(), 0);
  ASSERT_EQ(QVOP_Matrix_Read(engine), 0);
  EXPECT_EQ(At<int8_t>(engine, 0, 0, 0, 0), -7);
  std::snprintf(record.blob_name, sizeof(record.blob_name), "zzz");
  EXPECT_EQ(node->control(NODE_CMD_INFER_SET_INPUT_MATRIX, &record), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"transpose node control NODE_CMD_INFER_SET_INPUT_MATRIX "
                                     "failed, pParam->blob_name:zzz is not in the map\n"});
}

TEST_F(TransposeNodeTest, RunsSetTheBatchBeforeConverting) {
  CTransposeNode* node = Node("n_out_transpose89757", {"x"});
  qvop_matrix_t source = Matrix("x", {8, 3, 2, 2}, kNhwc, QVOP_MATRIX_8U);
  ASSERT_EQ(node->create(), 0);
  qvop_matrix_t target = Blob("x_transpose89757");
  Fill<uint8_t>(source, [](int n, int c, int h, int w) { return n * 20 + c * 4 + h * 2 + w; });
  // The range is set on the source only, so the target can get its 5 pictures only from run().
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(source, 0, 0, 5), 0);
  ASSERT_EQ(node->run(), 0);
  int start = -1;
  int length = -1;
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(target, 0, &start, &length), 0);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 5);
  ASSERT_EQ(QVOP_Matrix_Read(target), 0);
  // Picture 4 is the last active one, and its value is 80 + 8 + 2 = 90. The largest value filled
  // in is 151, so no byte wraps.
  EXPECT_EQ(At<float>(target, 4, 2, 1, 0), 4 * 20 + 2 * 4 + 2);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

TEST_F(TransposeNodeTest, Commands) {
  CTransposeNode* node = Node("n_out_transpose89757", {"a", "b"});
  // The second entry names no bottom: the first one stays stored.
  SendTypes(node, NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_TOP_DATA_TYPE,
            {{"a", QVOP_MATRIX_16F}, {"zzz", QVOP_MATRIX_8U}, {"b", QVOP_MATRIX_8U}}, -1);
  // The command stops at the first unknown name: "b" is a valid bottom, but it comes after "zzz"
  // and keeps its initial -1. Entries stored before the failure are not rolled back.
  EXPECT_EQ(node->m_map_infer_json_top_data_type,
            (std::map<std::string, int32_t>{{"a", QVOP_MATRIX_16F}, {"b", -1}}));
  SendTypes(node, NODE_CMD_INFER_SET_BOTTOM_DATA_NAME_AND_TYPE, {{"b", 3}, {"q", 1}}, -1);
  EXPECT_EQ(node->m_map_infer_bottom_matrix_type,
            (std::map<std::string, int32_t>{{"a", -1}, {"b", 3}}));
  SendTypes(node, NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE, {{"r", 1}}, -1);
  // An empty list succeeds and logs nothing.
  SendTypes(node, NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE, {}, 0);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{
                "[n_out_transpose89757] NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_TOP_DATA_TYPE "
                "failed can't match zzz in m_map_infer_json_top_data_type\n",
                "[n_out_transpose89757] NODE_CMD_INFER_SET_BOTTOM_DATA_NAME_AND_TYPE failed "
                "can't match q in m_map_infer_bottom_matrix_type\n",
                "[n_out_transpose89757] NODE_CMD_INFER_SET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE "
                "failed can't match r in m_map_infer_json_bottom_data_type\n"}));

  // An unknown name leaves the buffer as it was.
  uint32_t found = 7;
  // create() has not run in this test, so even the bottom "a" has no suffixed name yet. That is
  // reported through the flag, while the command itself still returns 0.
  EXPECT_EQ(Renamed(node, "a", &found), "a");
  EXPECT_EQ(found, 0u);

  EXPECT_EQ(node->control(NODE_CMD_TRANSPOSE_GET_NAME, nullptr), -1);
  int32_t word = 0;
  EXPECT_EQ(node->control(0x200, &word), -1);
  uint32_t mem[6];
  // The pattern shows which words the command writes: the first four become 0, and the fifth must
  // keep 0xA5A5A5A5.
  std::memset(mem, 0xA5, sizeof(mem));
  EXPECT_EQ(node->control(NNX_NODE_GET_MEM_INFO, mem), 0);
  EXPECT_EQ(mem[0] | mem[1] | mem[2] | mem[3], 0u);
  EXPECT_EQ(mem[4], 0xA5A5A5A5u);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"(NULL != (param))\n", "unsupport cmd : 0x200\n"}));
}

}  // namespace transpose_node_test
