/*
 * Checks the node that turns detection rows of seven floats into 64-byte result records. Rows are
 * read in order until one starts with a negative number or the rows or records run out; the active
 * range of the result matrix then tells how many records are valid. The matrix is made on the
 * first run and kept for later ones, so its capacity stays fixed until destroy. The last test runs
 * the node in an engine, beside a permute and a flatten node fed by the same scripted model.
 */
#include "node/ResultTransformNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Engine.h"
#include "model_graph_fixture.h"
#include "node/PermuteNode.h"
#include "node_workspace_fixture.h"
#include "register_graph_fixture.h"

namespace result_transform_node_test {

using namespace QVOP::NNX;
using nnx_test::NodeJson;

using Row = std::vector<float>;

class ResultTransformNodeTest : public nnx_test::NodeWorkspaceTest {
 protected:
  // The names "det", "boxes" and "transform" are used again by Rows and Results, so they must
  // change together.
  CResultTransformNode* Transform(const char* type = "ssd") {
    return Make<CResultTransformNodeDef, CResultTransformNode>(
        NodeJson("transform", "ResultTransform", {"det"}, {"boxes"},
                 R"("trans_type":")" + std::string(type) + "\""));
  }
  CResultTransformNode* Created() {
    CResultTransformNode* node = Transform();
    EXPECT_EQ(node->create(), 0);
    return node;
  }
  // A {1, 1, h, 7} bottom in "det": the given rows, then rows of value 1.
  qvop_matrix_t Rows(int h, const std::vector<Row>& rows, int type = QVOP_MATRIX_32F,
                     std::vector<int> sizes = {}) {
    // Given sizes replace h altogether. The refusal cases use this to pass shapes that Write could
    // not fill; the condition below skips those, as their values do not matter.
    if (sizes.empty()) sizes = {1, 1, h, 7};
    qvop_matrix_t m = Matrix("det", sizes, type);
    if (type == QVOP_MATRIX_32F && sizes.size() == 4 && sizes[3] == 7) Write(m, rows);
    return m;
  }
  void Write(qvop_matrix_t m, const std::vector<Row>& rows) {
    Fill<float>(m, [&](const std::vector<int>& i) {
      const size_t r = static_cast<size_t>(i[2]);
      // Rows beyond the given ones are all 1. Their leader is not negative, so they count as valid
      // detections with identifier 1, and a bottom ends early only where a test puts a negative
      // leader.
      return r < rows.size() ? rows[r][static_cast<size_t>(i[3])] : 1.0f;
    });
  }
  qvop_matrix_t Results() { return workspace_->get_buffer_matrix("boxes", "transform"); }
  static std::vector<uint8_t> Record(qvop_matrix_t results, int i) {
    // The result is declared as read by the host before its bytes are copied. The copy stays valid
    // when a later run rewrites the matrix.
    EXPECT_EQ(QVOP_Matrix_Read(results), 0);
    const uint8_t* p = Element<uint8_t>(results, {i, 0});
    return std::vector<uint8_t>(p, p + 64);
  }
  template <typename T>
  static T At(const std::vector<uint8_t>& record, size_t offset) {
    T value;
    // Copying the bytes reads a float or an integer at any offset without alignment or aliasing
    // trouble.
    std::memcpy(&value, record.data() + offset, sizeof(T));
    return value;
  }
};

TEST_F(ResultTransformNodeTest, RowsUpToANegativeLeaderBecomeRecords) {
  CResultTransformNode* node = Created();
  // The fourth row ends the list. The 96 rows after it would be valid, so a count of 3 shows that
  // the node stops there and does not merely skip the row.
  Rows(100, {Row{2, 0, 0.9f, 0.1f, 0.2f, 0.3f, 0.6f}, Row{-0.5f, 0, 0.25f, 1, 2, 5, 3},
             Row{7.9f, 0, 0.5f, 0, 0, 0, 0}, Row{-1, 0, 0, 0, 0, 0, 0}});
  NodeMemInfo info;
  ASSERT_EQ(node->control(NNX_NODE_GET_MEM_INFO, &info), 0);
  // Nothing is held until the first run, because the record count depends on the height of the
  // bottom.
  EXPECT_EQ(info.host_bytes(), 0u);
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
  qvop_matrix_t results = Results();
  ASSERT_EQ(node->m_owned_mats, std::vector<qvop_matrix_t>{results});
  // One 64-byte record for each of the 100 bottom rows, however many turn out valid.
  EXPECT_EQ(std::vector<int>(QVOP_Matrix_Sizes(results), QVOP_Matrix_Sizes(results) + 2),
            (std::vector<int>{100, 64}));
  EXPECT_EQ(QVOP_Matrix_Type(results), QVOP_MATRIX_8U);
  EXPECT_EQ(Range(results), std::make_pair(0, 3));
  ASSERT_EQ(node->control(NNX_NODE_GET_MEM_INFO, &info), 0);
  EXPECT_EQ(info.host_bytes(), 100u * 64);
  EXPECT_EQ(info.dev_bytes(), 0u);

  const std::vector<uint8_t> first = Record(results, 0);
  // As float arithmetic gives them: 0.3f - 0.1f is 0.20000002.
  const float x3 = 0.1f, y3 = 0.2f, x5 = 0.3f, y5 = 0.6f;
  // Values 3 to 6 of a row are two corners. The record stores their centre at bytes 0 and 4 and
  // their width and height at 8 and 12, here about 0.2, 0.4, 0.2 and 0.4.
  EXPECT_EQ(At<float>(first, 0), (x3 + x5) * 0.5f);
  EXPECT_EQ(At<float>(first, 4), (y3 + y5) * 0.5f);
  EXPECT_EQ(At<float>(first, 8), x5 - x3);
  EXPECT_EQ(At<float>(first, 8), 0.20000002f);
  EXPECT_EQ(At<float>(first, 12), y5 - y3);
  const float score = 0.9f;
  // The score, value 2 of the row, is copied bit for bit, so its bytes are compared.
  EXPECT_EQ(std::memcmp(first.data() + 16, &score, 4), 0);
  EXPECT_EQ(At<int32_t>(first, 24), 2);
  // -0.5 truncates to 0: a record; 7.9 to 7.
  EXPECT_EQ(At<int32_t>(Record(results, 1), 24), 0);
  // Corners 1 and 5 give a width of 4.
  EXPECT_EQ(At<float>(Record(results, 1), 8), 4.0f);
  EXPECT_EQ(At<int32_t>(Record(results, 2), 24), 7);

  // Bytes 20 to 23 and 28 to 63 are never written.
  ASSERT_EQ(QVOP_Matrix_ReadWrite(results), 0);
  uint8_t* record = Element<uint8_t>(results, {0, 0});
  std::memset(record + 20, 0xC3, 4);
  std::memset(record + 28, 0xC3, 36);
  ASSERT_EQ(node->run(), 0);
  const std::vector<uint8_t> again = Record(results, 0);
  EXPECT_EQ(std::vector<uint8_t>(again.begin() + 20, again.begin() + 24),
            std::vector<uint8_t>(4, 0xC3));
  EXPECT_EQ(std::vector<uint8_t>(again.begin() + 28, again.end()), std::vector<uint8_t>(36, 0xC3));
  EXPECT_EQ(std::vector<uint8_t>(again.begin(), again.begin() + 20),
            std::vector<uint8_t>(first.begin(), first.begin() + 20));
}

TEST_F(ResultTransformNodeTest, EveryRowValidFillsTheMatrix) {
  CResultTransformNode* node = Created();
  // No row has a negative leader, so only the height of 6 ends the loop. The last record must be
  // filled as well.
  Rows(6, {});
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(Range(Results()), std::make_pair(0, 6));
  EXPECT_EQ(At<int32_t>(Record(Results(), 5), 24), 1);
}

// The matrix keeps the first run's rows: a taller bottom later gives no
// more records than it holds.
TEST_F(ResultTransformNodeTest, ALaterTallerBottomStopsAtTheMatrixRows) {
  CResultTransformNode* node = Created();
  qvop_matrix_t det = Rows(4, {});
  ASSERT_EQ(node->run(), 0);
  qvop_matrix_t results = Results();
  const int taller[4] = {1, 1, 10, 7};
  // The same matrix handle gets a new shape, so the workspace entry stays valid. Its contents must
  // then be written again.
  ASSERT_EQ(QVOP_Matrix_ReCreate2(det, 4, taller, nullptr, QVOP_MATRIX_32F, nullptr, nullptr), 0);
  Write(det, {});
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(Results(), results);
  // Ten valid rows meet a matrix of four records, and the active range stops at 4.
  EXPECT_EQ(Range(results), std::make_pair(0, 4));
  // A shorter one gives fewer.
  const int shorter[4] = {1, 1, 2, 7};
  ASSERT_EQ(QVOP_Matrix_ReCreate2(det, 4, shorter, nullptr, QVOP_MATRIX_32F, nullptr, nullptr), 0);
  Write(det, {});
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(Range(results), std::make_pair(0, 2));
}

struct RefusalCase {
  const char* label;
  std::vector<int> sizes;
  int type;
  std::vector<std::string> messages;
};

// Lets a failing case print its label; googletest would otherwise dump the bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class ResultTransformRefusalTest : public ResultTransformNodeTest,
                                   public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ResultTransformRefusalTest, RunRefuses) {
  const RefusalCase& c = GetParam();
  CResultTransformNode* node = Created();
  // The height 0 is ignored, since every case brings its own sizes.
  Rows(0, {}, c.type, c.sizes);
  EXPECT_EQ(node->run(), -1);
  std::vector<std::string> messages = c.messages;
  // The check that fails logs first, and its caller then logs the failed result, so each case ends
  // with this line.
  messages.push_back("s32Ret == QVOP_NNX_SOK\n");
  EXPECT_EQ(TakeMessages(), messages);
  // The checks come before the matrix is made, so a refused run leaves nothing to release.
  EXPECT_TRUE(node->m_owned_mats.empty());
  EXPECT_EQ(node->m_pResults, nullptr);
}

// Each case breaks one condition. With three dimensions there is no fourth size to equal 7, so it
// fails the same check as a row of six values.
INSTANTIATE_TEST_SUITE_P(
    ResultTransform, ResultTransformRefusalTest,
    ::testing::Values(RefusalCase{"six_values", {1, 1, 100, 6}, QVOP_MATRIX_32F, {"w == 7\n"}},
                      RefusalCase{"two_items",
                                  {2, 1, 100, 7},
                                  QVOP_MATRIX_32F,
                                  {"QVOP_Matrix_Size(bottomMat, 0) == 1\n"}},
                      RefusalCase{"two_channels",
                                  {1, 2, 100, 7},
                                  QVOP_MATRIX_32F,
                                  {"QVOP_Matrix_Size(bottomMat, 1) == 1\n"}},
                      RefusalCase{"three_dimensions", {1, 1, 7}, QVOP_MATRIX_32F, {"w == 7\n"}},
                      RefusalCase{"integers",
                                  {1, 1, 100, 7},
                                  QVOP_MATRIX_32S,
                                  {"QVOP_Matrix_Type(bottomMat) == QVOP_MATRIX_32F\n"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(ResultTransformNodeTest, CreateAndControlRefusals) {
  // Any trans_type but "ssd" is refused at create, as are two bottoms or no top.
  CResultTransformNode* node = Transform("yolo");
  EXPECT_EQ(node->create(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"not support m_trans_type:yolo\n"});
  node = Make<CResultTransformNodeDef, CResultTransformNode>(
      NodeJson("transform", "ResultTransform", {"det", "x"}, {"boxes"}, R"("trans_type":"ssd")"));
  EXPECT_EQ(node->create(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"m_bottom_name.size() == 1\n"});
  node = Make<CResultTransformNodeDef, CResultTransformNode>(
      NodeJson("transform", "ResultTransform", {"det"}, {}, R"("trans_type":"ssd")"));
  EXPECT_EQ(node->create(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"m_top_name.size() == 1\n"});
  node = Created();
  EXPECT_EQ(node->control(NNX_NODE_GET_MEM_INFO, nullptr), -1);
  // A real buffer, so the refusal below comes from the command and not from the null check. 0x100
  // is printed in decimal as 256.
  uint8_t record[16];
  EXPECT_EQ(node->control(0x100, record), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"(NULL != (param))\n", "unsupport cmd : 256\n"}));
}

TEST_F(ResultTransformNodeTest, DestroyReleasesTheResults) {
  CResultTransformNode* node = Created();
  Rows(8, {});
  ASSERT_EQ(node->run(), 0);
  const uint64_t held = nnx_test::MemInUse().bytes;
  ASSERT_EQ(node->destroy(), 0);
  // At least 8 records of 64 bytes come back. The comparison is not exact because a matrix may
  // hold more than its data.
  EXPECT_GE(held - nnx_test::MemInUse().bytes, 8u * 64);
  EXPECT_TRUE(node->m_owned_mats.empty());
  EXPECT_EQ(node->m_pResults, nullptr);
  // A second destroy finds nothing left and still succeeds.
  EXPECT_EQ(node->destroy(), 0);
}

// ---- In a model --------------------------------------------------------------

// A stand-in model scripts two outputs: "feat" {1, 2, 3, 4} holding 0..23
// for a permute and a flatten node and "det" {1, 1, 5, 7} detection rows for
// a result transform. The platform runs in strict coherence: every node
// declares its reads of the device's outputs.
using LayoutModelTest = nnx_test::ModelEngineTest;

TEST_F(LayoutModelTest, ResultsComeWithTheirKinds) {
  platform_sim::ModelBuilder b;
  b.AddInput(platform_sim::F32Nchw("in0", 1, 3, 4, 4));
  const int feat = b.AddOutput(platform_sim::F32Nchw("out0", 1, 2, 3, 4));
  const int det = b.AddOutput(platform_sim::F32Nchw("out1", 1, 1, 5, 7));
  std::vector<float> values(24);
  for (int i = 0; i < 24; ++i) values[static_cast<size_t>(i)] = static_cast<float>(i);
  b.ConstF32(feat, values);
  // Two valid rows, then a negative leader. The rows with 4 and 5 behind it must not become
  // records.
  b.ConstF32(det, {3,  0, 0.75f, 0.5f, 0.5f, 1.5f, 2.5f,  //
                   1,  0, 0.5f,  0,    0,    1,    1,     //
                   -1, 0, 0,     0,    0,    0,    0,     //
                   4,  0, 0,     0,    0,    0,    0,     //
                   5,  0, 0,     0,    0,    0,    0});
  qv_test::NnxInferenceNode infer;
  infer.tops = {"feat", "det"};
  infer.map_output = {"feat:out0", "det:out1"};
  // The flatten node writes into the consumer's matrix.
  nnx_test::TestNodeTable::Get().Clear();
  qvop_matrix_t flat = nullptr;
  const int flat_sizes[3] = {1, 2, 12};
  ASSERT_EQ(
      QVOP_Matrix_Create2(&flat, 3, flat_sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0), 0);
  // Node "C" offers this matrix as its input, and the flatten node fills it. Its sizes follow from
  // joining axes 2 and 3 of {1, 2, 3, 4}: 3 * 4 = 12.
  nnx_test::TestNodeTable::Get().Add("C")->publish_inputs = {flat};
  const graph_register_node_param_t set = nnx_test::TestNodeSet();
  graph_ = nnx_test::MakeModelGraph(
      dir_,
      qv_test::NnxModelContainer(
          b.Build(), infer, "model", qv_test::NnxDefaultVersion(),
          {NodeJson("F", "Flatten", {"feat"}, {"flat"}, R"("axis":2,"end_axis":3)"),
           nnx_test::TestNode("C", R"("flat")", R"("out")"),
           NodeJson("T", "Permute", {"feat"}, {"featp"}, R"("order":[0,2,3,1])"),
           NodeJson("R", "ResultTransform", {"det"}, {"boxes"}, R"("trans_type":"ssd")")}),
      &set, 1);
  ASSERT_NE(graph_, nullptr);
  ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
  ASSERT_EQ(QVOP_NNX_Engine_Create(&engine_, graph_, ctx_), 0);
  // The inference node comes first, and the others keep the order of the container's list.
  EXPECT_EQ(engine_->impl()->m_pNet->m_node_names,
            (std::vector<std::string>{"cls", "F", "C", "T", "R"}));
  // The second round repeats every check on a run that reuses what the first one made.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(QVOP_NNX_Engine_Run(engine_), 0);
    int kind = -1;
    qvop_matrix_t featp = nullptr;
    ASSERT_EQ(QVOP_NNX_Engine_GetResult(engine_, "featp", &kind, &featp), 0);
    // Results carry a kind: 0 for the permuted matrix and 3 for the detection records, which tells
    // a caller how to read the bytes.
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(std::vector<int>(QVOP_Matrix_Sizes(featp), QVOP_Matrix_Sizes(featp) + 4),
              (std::vector<int>{1, 3, 4, 2}));
    ASSERT_EQ(QVOP_Matrix_Read(featp), 0);
    const auto* f = static_cast<const float*>(QVOP_Matrix_Ptr2(featp, nullptr));
    // featp[0][h][w][c] = feat[0][c][h][w] = 12 c + 4 h + w.
    EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{0, 12, 1, 13}));
    // The last element has c = 1, h = 2, w = 3: 12 + 8 + 3 = 23.
    EXPECT_EQ(f[23], 23.0f);

    qvop_matrix_t boxes = nullptr;
    ASSERT_EQ(QVOP_NNX_Engine_GetResult(engine_, "boxes", &kind, &boxes), 0);
    EXPECT_EQ(kind, 3);
    int start = -1;
    int length = -1;
    ASSERT_EQ(QVOP_Matrix_GetActiveRange(boxes, 0, &start, &length), 0);
    EXPECT_EQ(length, 2);
    ASSERT_EQ(QVOP_Matrix_Read(boxes), 0);
    const auto* r = static_cast<const uint8_t*>(QVOP_Matrix_Ptr2(boxes, nullptr));
    float centre_x = 0.0f;
    int32_t identifier = -1;
    std::memcpy(&centre_x, r, 4);
    // Byte 24 of the second record is its identifier. The centre read above is that of the first
    // record, (0.5 + 1.5) / 2 = 1.
    std::memcpy(&identifier, r + 64 + 24, 4);
    EXPECT_EQ(centre_x, 1.0f);
    EXPECT_EQ(identifier, 1);

    ASSERT_EQ(QVOP_Matrix_Read(flat), 0);
    const auto* flattened = static_cast<const float*>(QVOP_Matrix_Ptr2(flat, nullptr));
    // Flattening joins neighbouring axes, so the order of the 24 values does not change.
    EXPECT_EQ(std::vector<float>(flattened, flattened + 24), values);
  }
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
  EXPECT_EQ(platform_sim::coherence_violations(), 0u);
  Release();
  // The test made this matrix and destroys it, but only after Release has let go of the engine and
  // graph that use it. The memory counts below are compared once the platform has stopped as well.
  QVOP_Matrix_Destroy(flat);
  StopPlatform();
  EXPECT_EQ(nnx_test::MemInUse(), baseline_);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
}

}  // namespace result_transform_node_test
