/*
 * Exercises the split node, which offers each bottom blob under a top name, either by sharing the
 * bottom's matrix or by converting into a matrix the node owns. Most cases build the node alone in
 * a workspace, give its bottoms matrices, call create, then inspect the bindings and run it.
 * Create may return 0 without having finished, so the tests look at m_created as well as the
 * return code. Log messages are taken from a shared store and compared whole, which means an
 * unexpected line fails a test too. The last two cases put the node into full engines, to cover
 * linking order and graph outputs.
 */
#include "node/SplitNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Engine.h"
#include "model_graph_fixture.h"
#include "node_workspace_fixture.h"
#include "register_graph_fixture.h"

namespace split_node_test {

using namespace QVOP::NNX;
using nnx_test::NodeJson;

// Supplies a split node named "split" and helpers to look at the workspace. Bound depends on that
// fixed name, so a node made under another name would not be found by it.
class SplitNodeTest : public nnx_test::NodeWorkspaceTest {
 protected:
  // Empty types leave the parameter out altogether, which makes the pairs share. Otherwise types
  // must be a JSON array text such as ["int8"].
  CSplitNode* Split(const std::vector<std::string>& bottoms, const std::vector<std::string>& tops,
                    const std::string& types = "") {
    const std::string param = types.empty() ? "" : R"("top_data_type":)" + types;
    return Make<CSplitNodeDef, CSplitNode>(NodeJson("split", "Split", bottoms, tops, param));
  }
  // The matrix `blob` holds for the split node.
  qvop_matrix_t Bound(const std::string& blob) {
    return workspace_->get_buffer_matrix(blob, "split");
  }
  // The names registered on a blob; sharing must leave the bottom's list as its producer made it.
  std::vector<std::string> Names(const std::string& blob) {
    return workspace_->get_buffer(blob)->m_names;
  }
  // An fp32 {2, 3, 4} matrix in `blob` holding integer values from -60.
  qvop_matrix_t Floats(const std::string& blob) {
    // The values run from -60 to (1 * 12 + 2 * 4 + 3) * 5 - 60 = 55, so a conversion to int8 can
    // hold them without clipping.
    qvop_matrix_t m = Matrix(blob, {2, 3, 4}, QVOP_MATRIX_32F);
    Fill<float>(m,
                [](const std::vector<int>& i) { return (i[0] * 12 + i[1] * 4 + i[2]) * 5 - 60; });
    return m;
  }
};

TEST_F(SplitNodeTest, TypedPairsConvertAndOthersShare) {
  CSplitNode* node = Split({"x", "x"}, {"x_a", "x_b"}, R"(["int8","fp32"])");
  qvop_matrix_t x = Floats("x");
  // Needed for the expected lines below: at the default level the create of
  // WithoutTypesEveryPairShares logs nothing.
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_INFO);
  ASSERT_EQ(node->create(), 0);
  // One type line per pair, then an extra line for pair 1, which is shared because its wanted
  // type, 5, equals the bottom's.
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{
                                " matrix type :  bottom matrix_type[0]:5 split_top_data_type[0]:1 "
                                "MATRIX_32S_Q12:49156\n",
                                " matrix type :  bottom matrix_type[1]:5 split_top_data_type[1]:5 "
                                "MATRIX_32S_Q12:49156\n",
                                "[1] m_top_name[i]:x_b m_bottom_name[i]:x\n"}));
  EXPECT_EQ(node->m_created, 1);
  // One flag per pair, in list order: 1 converts in run, 0 shares. Owned matrices exist for the
  // converted pairs alone, so m_owned_mats may be shorter than the flags and cannot be indexed by
  // pair.
  EXPECT_EQ(node->m_convert_flags, (std::vector<int32_t>{1, 0}));
  ASSERT_EQ(node->m_owned_mats.size(), 1u);
  qvop_matrix_t owned = node->m_owned_mats[0];
  EXPECT_EQ(Bound("x_a"), owned);
  EXPECT_EQ(QVOP_Matrix_Type(owned), QVOP_MATRIX_8S);
  EXPECT_EQ(std::vector<int>(QVOP_Matrix_Sizes(owned), QVOP_Matrix_Sizes(owned) + 3),
            (std::vector<int>{2, 3, 4}));
  // Pair 1 names the bottom's own matrix; nothing of the node is in x.
  EXPECT_EQ(Bound("x_b"), x);
  EXPECT_EQ(Names("x"), std::vector<std::string>{"producer"});

  // The second round refills x with values one lower, so the owned matrix passes only if run
  // converts again. For i[2] = 3 the element is 30 in the first round and 29 in the second.
  for (int round = 0; round < 2; ++round) {
    Fill<float>(x, [&](const std::vector<int>& i) { return i[2] * 10.0f - round; });
    ASSERT_EQ(node->run(), 0);
    ASSERT_EQ(QVOP_Matrix_Read(owned), 0);
    ForEach(owned, [&](const std::vector<int>& i) {
      EXPECT_EQ(*Element<int8_t>(owned, i), i[2] * 10 - round);
    });
  }
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

TEST_F(SplitNodeTest, WithoutTypesEveryPairShares) {
  // The first pair shares under a new name; the second has the same name on both sides, which is
  // allowed as long as no conversion is asked for.
  CSplitNode* node = Split({"a", "b"}, {"c", "b"});
  qvop_matrix_t a = Floats("a");
  qvop_matrix_t b = Floats("b");
  SetRange(a, 1);
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->m_convert_flags, (std::vector<int32_t>{0, 0}));
  EXPECT_TRUE(node->m_owned_mats.empty());
  EXPECT_EQ(Bound("c"), a);
  // The pair of equal names is left alone.
  EXPECT_EQ(Names("b"), std::vector<std::string>{"producer"});
  EXPECT_EQ(Bound("b"), b);
  ASSERT_EQ(node->run(), 0);
  // The range set on a before create is still in force after run; c needs no range of its own, as
  // it is the same matrix.
  EXPECT_EQ(Range(a), std::make_pair(0, 1));
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

TEST_F(SplitNodeTest, OneTypeServesEveryPair) {
  // A list of one type is applied to all three pairs, and the upper-case spelling is accepted.
  CSplitNode* node = Split({"a", "a", "b"}, {"a1", "a2", "b1"}, R"(["FP16"])");
  Floats("a");
  Floats("b");
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->m_convert_flags, (std::vector<int32_t>{1, 1, 1}));
  ASSERT_EQ(node->m_owned_mats.size(), 3u);
  for (const char* top : {"a1", "a2", "b1"}) {
    EXPECT_EQ(QVOP_Matrix_Type(Bound(top)), QVOP_MATRIX_16F) << top;
  }
  // Two conversions of the same bottom get separate matrices, so writing to one top does not
  // change the other.
  EXPECT_NE(Bound("a1"), Bound("a2"));
}

// One refused configuration. Messages are kept in two lists because a bad type name is already
// reported by the constructor, while create then refuses on the stored construction result.
struct RefusalCase {
  const char* label;
  std::vector<std::string> bottoms;
  std::vector<std::string> tops;
  const char* types;
  std::vector<std::string> construction;  // messages of the constructor
  std::vector<std::string> messages;      // of create
};

// Found by GoogleTest through argument-dependent lookup when it prints a parameter, so failures
// show the label instead of raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class SplitRefusalTest : public SplitNodeTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SplitRefusalTest, CreateRefuses) {
  const RefusalCase& c = GetParam();
  CSplitNode* node = Split(c.bottoms, c.tops, c.types);
  // Taking the messages also empties the store, so the check after create sees the lines of create
  // alone.
  EXPECT_EQ(TakeMessages(), c.construction);
  for (const std::string& bottom : c.bottoms) {
    // The bottoms need matrices, because create returns 0 and waits while one is absent, and a
    // refusal would not be reached.
    if (workspace_->get_buffer(bottom)->m_mats.empty()) Floats(bottom);
  }
  EXPECT_EQ(node->create(), -1);
  EXPECT_EQ(TakeMessages(), c.messages);
  // A refusal must leave nothing behind, even when an earlier pair was fine: in
  // typed_pair_of_one_name, a to a1 is valid and only pair 1 is refused.
  EXPECT_TRUE(node->m_owned_mats.empty());
  EXPECT_EQ(node->m_created, 0);
}

// A type list must have one entry or one per pair, so two types for three tops fail. A typed pair
// of one name is refused as well, since the converted matrix would need the name its source
// already holds.
INSTANTIATE_TEST_SUITE_P(
    Split, SplitRefusalTest,
    ::testing::Values(RefusalCase{"two_types_three_tops",
                                  {"a", "b", "c"},
                                  {"a1", "b1", "c1"},
                                  R"(["int8","fp32"])",
                                  {},
                                  {"QVOP_NNX_SOK == m_construct_ret\n"}},
                      RefusalCase{"no_such_type",
                                  {"a"},
                                  {"a1"},
                                  R"(["int7"])",
                                  {"Invalid datatype: int7\n"},
                                  {"QVOP_NNX_SOK == m_construct_ret\n"}},
                      RefusalCase{"unequal_lists",
                                  {"a", "b"},
                                  {"a1"},
                                  "",
                                  {},
                                  {"m_bottom_name.size() == m_top_name.size()\n"}},
                      RefusalCase{"typed_pair_of_one_name",
                                  {"a", "b"},
                                  {"a1", "b"},
                                  R"(["int8"])",
                                  {},
                                  {"[1] m_bottom_name:b can't == m_top_name\n"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) {
      // The label becomes part of the test name, so it must be unique and made of letters, digits
      // and underscores.
      return std::string(info.param.label);
    });

TEST_F(SplitNodeTest, CreateNeedsTheAlgorithmUtilityHandle) {
  CSplitNode* node = Split({"a"}, {"a1"}, R"(["int8"])");
  Floats("a");
  void* handle = workspace_->m_alg_utils;
  workspace_->m_alg_utils = nullptr;
  EXPECT_EQ(node->create(), -1);
  // Put back before the checks, so that later users of the workspace do not meet the null handle.
  workspace_->m_alg_utils = handle;
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Please create algtuils handle first\n"});
  EXPECT_TRUE(node->m_owned_mats.empty());
}

TEST_F(SplitNodeTest, TheConvertedTopTakesTheActiveItems) {
  CSplitNode* node = Split({"x"}, {"x_i"}, R"(["int32"])");
  qvop_matrix_t x = Matrix("x", {8, 4}, QVOP_MATRIX_32F);
  // Fills 0 to 31, so the -1 written to the top later cannot be mistaken for a converted value.
  Fill<float>(x, [](const std::vector<int>& i) { return i[0] * 4 + i[1]; });
  SetRange(x, 4);
  ASSERT_EQ(node->create(), 0);
  qvop_matrix_t top = Bound("x_i");
  Fill<int32_t>(top, [](const std::vector<int>&) { return -1; });
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(Range(top), std::make_pair(0, 4));
  // Reopens all eight rows to look past the converted ones. Row 3 was active and its last element
  // is 3 * 4 + 3 = 15; row 4 was not, so it keeps -1 where a full conversion would have left 16.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(top, 0, 0, 8), 0);
  ASSERT_EQ(QVOP_Matrix_Read(top), 0);
  EXPECT_EQ(*Element<int32_t>(top, {3, 3}), 15);
  EXPECT_EQ(*Element<int32_t>(top, {4, 0}), -1);
}

// The producer of the bottom comes later: create waits for it.
TEST_F(SplitNodeTest, CreateWaitsForItsBottoms) {
  CSplitNode* node = Split({"x", "y"}, {"x_a", "y_a"}, R"(["int8"])");
  Floats("y");
  // Waiting counts as success. Although y is ready, nothing is made or bound for it until x is
  // there too, so a half-bound node does not occur here.
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->m_created, 0);
  EXPECT_TRUE(node->m_convert_flags.empty());
  EXPECT_TRUE(node->m_owned_mats.empty());
  EXPECT_TRUE(Names("y_a").empty());
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
  // Blobs missing altogether are reported, every one of them.
  CSplitNode* lost = Split({"gone1", "gone2"}, {"g1", "g2"});
  for (const char* blob : {"gone1", "gone2"}) {
    // The map holds raw pointers, so the buffer is deleted first and its entry erased after;
    // reversed, the pointer would be lost.
    delete workspace_->m_buffers.at(blob);
    workspace_->m_buffers.erase(blob);
  }
  // A missing blob is logged but still treated as waiting: create returns 0 and m_created stays 0.
  ASSERT_EQ(lost->create(), 0);
  EXPECT_EQ(lost->m_created, 0);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"Buffer for gone1 does not exist.\n",
                                                      "Buffer for gone2 does not exist.\n"}));

  Floats("x");
  // Now that both bottoms have matrices, the same node finishes on a repeated create, with one
  // int8 matrix per pair in pair order.
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(node->m_created, 1);
  EXPECT_EQ(node->m_owned_mats.size(), 2u);
  EXPECT_EQ(Bound("x_a"), node->m_owned_mats[0]);
  EXPECT_EQ(Bound("y_a"), node->m_owned_mats[1]);
}

TEST_F(SplitNodeTest, RecreatedBottomsGetNewMatrices) {
  CSplitNode* node = Split({"x", "x"}, {"x_a", "x_b"}, R"(["int16","fp32"])");
  qvop_matrix_t x = Floats("x");
  ASSERT_EQ(node->create(), 0);
  const qvop_matrix_t before = node->m_owned_mats[0];
  // The producer re-creates its matrix larger.
  const int sizes[3] = {3, 2, 5};
  // The matrix changes its shape from {2, 3, 4} to {3, 2, 5} in place: the handle x stays valid,
  // so the shared pair needs no new matrix while the converted one does.
  ASSERT_EQ(QVOP_Matrix_ReCreate2(x, 3, sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr), 0);
  Fill<float>(x, [](const std::vector<int>& i) { return i[0] * 100 + i[1] * 10 + i[2]; });
  uint8_t record[64] = {0};
  // Tells the node that a bottom was made anew. The owned matrix is replaced, not added to, so the
  // count stays 1.
  ASSERT_EQ(node->control(NNX_NODE_RECREATE_BOTTOM, record), 0);
  ASSERT_EQ(node->m_owned_mats.size(), 1u);
  qvop_matrix_t after = node->m_owned_mats[0];
  EXPECT_NE(after, before);
  EXPECT_EQ(Bound("x_a"), after);
  EXPECT_EQ(Bound("x_b"), x);
  EXPECT_EQ(std::vector<int>(QVOP_Matrix_Sizes(after), QVOP_Matrix_Sizes(after) + 3),
            (std::vector<int>{3, 2, 5}));
  EXPECT_EQ(QVOP_Matrix_Type(after), QVOP_MATRIX_16S);
  ASSERT_EQ(node->run(), 0);
  ASSERT_EQ(QVOP_Matrix_Read(after), 0);
  // 2 * 100 + 1 * 10 + 4 = 214, an element that the old shape did not have.
  EXPECT_EQ(*Element<int16_t>(after, {2, 1, 4}), 214);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

TEST_F(SplitNodeTest, Controls) {
  CSplitNode* node = Split({"a"}, {"a1"}, R"(["int8"])");
  Floats("a");
  ASSERT_EQ(node->create(), 0);
  NodeMemInfo info;
  // The filler bytes make sure that the zeros checked below were written by control and were not
  // there by chance.
  std::memset(&info, 0xAB, sizeof(info));
  ASSERT_EQ(node->control(NNX_NODE_GET_MEM_INFO, &info), 0);
  EXPECT_EQ(info.host_bytes(), 0u);
  EXPECT_EQ(info.dev_bytes(), 0u);
  // An unknown command is refused and logged in decimal: 0x1234 is 4660. The recreate command is
  // known but needs a non-null record.
  EXPECT_EQ(node->control(0x1234, &info), -1);
  EXPECT_EQ(node->control(NNX_NODE_RECREATE_BOTTOM, nullptr), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"unsupport cmd : 4660\n", "(NULL != (param))\n"}));
  // Destroy releases what the node made, once.
  EXPECT_EQ(node->destroy(), 0);
  EXPECT_TRUE(node->m_owned_mats.empty());
  // A second destroy finds nothing left to release and still succeeds.
  EXPECT_EQ(node->destroy(), 0);
}

// ---- In networks ---------------------------------------------------------------

// A producer that gives its top a matrix only on its second creation: the
// split binds in the second linking pass.
TEST_F(SplitNodeTest, ALaterLinkingPassBindsThePairs) {
  // The table is shared by the whole process, so it is cleared before the creation count of P is
  // read.
  nnx_test::TestNodeTable::Get().Clear();
  qv_test::TempDir dir;
  IGraph* graph = nnx_test::MakeTestGraph(
      dir, "split",
      {nnx_test::TestNode("P", R"("in")", R"("x")", R"(,"outputs_on":2,"complete_on":2)"),
       NodeJson("S", "Split", {"x"}, {"x_a"}, R"("top_data_type":["int8"])")});
  ASSERT_NE(graph, nullptr);
  Engine* engine = nullptr;
  ASSERT_EQ(QVOP_NNX_Engine_Create(&engine, graph, ctx_), 0);
  // Index 1 follows the order of the node list above, P then S. The cast is unchecked, so
  // reordering the list would break it.
  auto* split = static_cast<CSplitNode*>(engine->impl()->m_pNet->m_nodes[1]);
  // P was created twice, and its matrix appeared the second time; the split could bind only after
  // that.
  EXPECT_EQ(nnx_test::TestNodeTable::Get().Find("P")->creates, 2);
  EXPECT_EQ(split->m_created, 1);
  ASSERT_EQ(split->m_owned_mats.size(), 1u);
  ASSERT_EQ(QVOP_NNX_Engine_Run(engine), 0);
  // Starts at a value the call is not expected to give, so a call that leaves it alone is noticed.
  int kind = -1;
  qvop_matrix_t result = nullptr;
  ASSERT_EQ(QVOP_NNX_Engine_GetResult(engine, "x_a", &kind, &result), 0);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(result, split->m_owned_mats[0]);
  EXPECT_EQ(QVOP_Matrix_Type(result), QVOP_MATRIX_8S);
  EXPECT_EQ(QVOP_NNX_Engine_Destroy(engine), 0);
  EXPECT_EQ(QVOP_NNX_Graph_Destroy(graph), 0);
}

// An inference top that a split serves under its own name stays a graph
// output without a transpose node of its own.
using SplitModelTest = nnx_test::ModelEngineTest;

TEST_F(SplitModelTest, AnInferenceOutputKeepsItsBlob) {
  graph_ = nnx_test::MakeModelGraph(
      dir_,
      qv_test::NnxModelContainer(nnx_test::MeanModel(), qv_test::NnxInferenceNode(), "model",
                                 qv_test::NnxDefaultVersion(),
                                 {NodeJson("S", "Split", {"prob", "prob"}, {"prob", "copy"})}));
  ASSERT_NE(graph_, nullptr);
  ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
  ASSERT_EQ(QVOP_NNX_Engine_Create(&engine_, graph_, ctx_), 0);
  // Just the inference node and the split: no further node was inserted for the output.
  EXPECT_EQ(engine_->impl()->m_pNet->m_node_names, (std::vector<std::string>{"cls", "S"}));
  qvop_matrix_t input = nullptr;
  ASSERT_EQ(QVOP_NNX_Engine_GetInput(engine_, "data", &input), 0);
  ASSERT_EQ(QVOP_Matrix_Write(input), 0);
  auto* p = static_cast<float*>(QVOP_Matrix_Ptr2(input, nullptr));
  // Integer division comes before the cast, so the three blocks of 16 elements hold 0, 2 and 4,
  // and their means are the same numbers.
  for (int i = 0; i < 48; ++i) p[i] = static_cast<float>(i / 16) * 2.0f;
  ASSERT_EQ(QVOP_NNX_Engine_Run(engine_), 0);
  // The matrix held by "cls" is the reference: both result names must lead to this one handle,
  // which shows that no copy was made.
  qvop_matrix_t engine_output = engine_->impl()->m_pWs->get_buffer_matrix("prob", "cls");
  for (const char* name : {"prob", "copy"}) {
    int kind = -1;
    qvop_matrix_t result = nullptr;
    ASSERT_EQ(QVOP_NNX_Engine_GetResult(engine_, name, &kind, &result), 0);
    EXPECT_EQ(kind, 0) << name;
    EXPECT_EQ(result, engine_output) << name;
  }
  ASSERT_EQ(QVOP_Matrix_Read(engine_output), 0);
  const auto* means = static_cast<const float*>(QVOP_Matrix_Ptr2(engine_output, nullptr));
  EXPECT_EQ(std::vector<float>(means, means + 3), (std::vector<float>{0.0f, 2.0f, 4.0f}));
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

}  // namespace split_node_test
