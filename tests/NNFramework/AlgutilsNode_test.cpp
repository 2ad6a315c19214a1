// The "Algutils" register-style type: its callback set, the keys each
// operation parses, the create passes that wait for bound matrices, the
// soft-max, weighted-sum and tile operations through the algorithm
// utilities, control and destroy.
#include "node/AlgutilsNode.h"

#include <gtest/gtest.h>
#include <math.h>

#include <cstring>
#include <string>
#include <vector>

#include "node/RegisterNodeShare.h"
#include "qvivs_sdk_utils_mem.h"
#include "register_type_fixture.h"

namespace algutils_node_test {

using namespace QVOP::NNX;

// Drives the Algutils node type from parse to destroy and checks return codes, logged lines,
// memory counters and output bytes. Some tests go through the node and its workspace, where
// matrices are published under buffer names; others call the AlgutilsNode entries straight on the
// shared record, with blobs put into it by hand. Both paths work on the same record, which sits
// inside the definition and carries the operation's handle, the created flag and the blobs.
// Captured log lines are state shared by all steps of a test, so a test drains them before the
// call whose lines it compares exactly.
class AlgutilsNodeTest : public nnx_test::RegisterTypeTest {
 protected:
  CRegisterNodeDef* Algutils(const std::string& bottoms, const std::string& tops,
                             const std::string& param) {
    return Def("Algutils", bottoms, tops, param);
  }
  // A parsed definition with its node; the entries then run on its record.
  qvop_nnx_register_node_share_t* Share(const std::string& bottoms, const std::string& tops,
                                        const std::string& param) {
    // The expectation below is non-fatal because a fatal gtest assertion needs a function
    // returning void. A failed parse is thus reported here and the test goes on with the record.
    CRegisterNodeDef* def = Algutils(bottoms, tops, param);
    EXPECT_EQ(def->m_error_code, 0) << param;
    Node(def);
    // The record is a member of the definition, so the pointer is good only as long as the
    // definition lives.
    return &def->m_share;
  }
};

TEST_F(AlgutilsNodeTest, FillRoutineNamesTheTypeAndItsSixEntries) {
  RegisterNodeCallbacks set;
  // The 0xA5 fill makes the check on the reserved bytes meaningful: they read zero afterwards only
  // if the fill routine wrote them.
  std::memset(&set, 0xA5, sizeof(set));
  ASSERT_EQ(AlgutilsNode_Register(&set), 0);
  EXPECT_STREQ(set.name, "Algutils");
  EXPECT_EQ(set.NodeParse, &AlgutilsNode_NodeParse);
  EXPECT_EQ(set.Create, &AlgutilsNode_Create);
  EXPECT_EQ(set.Destroy, &AlgutilsNode_Destroy);
  EXPECT_EQ(set.Process, &AlgutilsNode_Process);
  EXPECT_EQ(set.Control, &AlgutilsNode_Control);
  // Only presence is checked here; the call itself is made below through the copy of the set that
  // the definition holds.
  ASSERT_NE(set.dump_params, nullptr);
  for (uint8_t byte : set.reserved) EXPECT_EQ(byte, 0);
  // A definition of the type takes the set.
  CRegisterNodeDef* def = Algutils(R"("a")", R"("b")", R"("alg_type":"softmax","axis":1)");
  EXPECT_EQ(def->m_error_code, 0);
  EXPECT_STREQ(def->m_callbacks.name, "Algutils");
  EXPECT_EQ(def->m_callbacks.Control, &AlgutilsNode_Control);
  EXPECT_EQ(def->m_callbacks.dump_params(&def->m_share), 0);
}

// Every key rule of the parse: the lines it logs (Info and above) and
// whether the definition stands.
TEST_F(AlgutilsNodeTest, ParseReadsTheKeysOfItsOperation) {
  // The expected lists hold Info lines as well as errors, so the level has to be set before the
  // first definition is parsed.
  InfoLevel();
  struct Case {
    const char* param;
    bool parsed;
    std::vector<std::string> lines;  // of AlgutilsNode_NodeParse
  };
  // This line appears once alg_type has been read as a string. The first three cases (key missing,
  // a number, an array) fail before that and so expect no parse line at all.
  const std::string type = "Info AlgutilsNode_NodeParse: algHandle->NodeType=";
  const std::string parse = "AlgutilsNode_NodeParse: ";
  // Number kinds are strict: 5.5 for kmax, 1.0 for axis and the whole numbers [1,2] for weights
  // are all refused. Where several keys are needed, the first bad one ends the parse, so each
  // refused case expects a single Error line. class_label is optional: its absence is logged at
  // Info and the parse stands, while a value of the wrong kind is refused. An unknown operation is
  // accepted without looking at its other keys, hence the harmless "axis":"x".
  const Case cases[] = {
      {R"("axis":1)", false, {}},
      {R"("alg_type":5)", false, {}},
      {R"("alg_type":["softmax"])", false, {}},
      {R"("alg_type":"proposal_map_level","kmin":2,"kmax":5,"s0":224,"topN":1000)",
       true,
       {type + "proposal_map_level\n", "Info " + parse + "parse proposal_map_level\n"}},
      {R"("alg_type":"proposal_map_level","kmax":5,"s0":224,"topN":1000)",
       false,
       {type + "proposal_map_level\n", "Error " + parse + "get_param_value /kmin failed!!!!!!\n"}},
      {R"("alg_type":"proposal_map_level","kmin":2,"kmax":5.5,"s0":224)",
       false,
       {type + "proposal_map_level\n", "Error " + parse + "get_param_value /kmax failed!!!!!!\n"}},
      {R"("alg_type":"proposal_map_level","kmin":2,"kmax":5,"topN":3)",
       false,
       {type + "proposal_map_level\n", "Error " + parse + "get_param_value /s0 failed!!!!!!\n"}},
      {R"("alg_type":"proposal_map_level","kmin":2,"kmax":5,"s0":4)",
       false,
       {type + "proposal_map_level\n", "Error " + parse + "get_param_value /topN failed!!!!!!\n"}},
      {R"("alg_type":"proposal_box_topN","topN":"many")",
       false,
       {type + "proposal_box_topN\n", "Error " + parse + "get_param_value /topN failed!!!!!!\n"}},
      {R"("alg_type":"roialign_feature_concat_with_level")",
       true,
       {type + "roialign_feature_concat_with_level\n",
        "Info " + parse + "parse roialign_feature_concat_with_level\n"}},
      {R"("alg_type":"weights_sum","weights":[0.5,0.25])", true, {type + "weights_sum\n"}},
      {R"("alg_type":"weights_sum","weights":[1,2])",
       false,
       {type + "weights_sum\n", "Error " + parse + "get_param_value /weights failed!!!!!!\n"}},
      {R"("alg_type":"weights_sum")",
       false,
       {type + "weights_sum\n", "Error " + parse + "get_param_value /weights failed!!!!!!\n"}},
      {R"("alg_type":"softmax","axis":1)", true, {type + "softmax\n"}},
      {R"("alg_type":"softmax","axis":1.0)",
       false,
       {type + "softmax\n", "Error " + parse + "get_param_value /axis failed!!!!!!\n"}},
      {R"("alg_type":"tile","axis":0,"tiles":4)", true, {type + "tile\n"}},
      {R"("alg_type":"tile","tiles":4)",
       false,
       {type + "tile\n", "Error " + parse + "get_param_value /axis failed!!!!!!\n"}},
      {R"("alg_type":"tile","axis":0)",
       false,
       {type + "tile\n", "Error " + parse + "get_param_value /tiles failed!!!!!!\n"}},
      {R"("alg_type":"matmul_with_yoloseg")",
       true,
       {type + "matmul_with_yoloseg\n",
        "Info " + parse + "get_param_value /class_label failed!!!!!!\n"}},
      {R"("alg_type":"matmul_with_yoloseg","class_label":[3,0,7])",
       true,
       {type + "matmul_with_yoloseg\n", "Info " + parse + "labels[0]:3\n",
        "Info " + parse + "labels[1]:0\n", "Info " + parse + "labels[2]:7\n"}},
      {R"("alg_type":"matmul_with_yoloseg","class_label":"all")",
       false,
       {type + "matmul_with_yoloseg\n",
        "Error " + parse + "get_param_value /class_label type failed!!!!!!, type is 0\n"}},
      {R"("alg_type":"matmul_with_yoloseg","class_label":[1.5])",
       false,
       {type + "matmul_with_yoloseg\n",
        "Error " + parse + "get_param_value /class_label type failed!!!!!!, type is 3\n"}},
      {R"("alg_type":"mystery","axis":"x")", true, {type + "mystery\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    // Drops whatever the previous round left, since the comparison below is on the whole list.
    TakeLines();
    CRegisterNodeDef* def = Algutils(R"("a")", R"("b")", c.param);
    std::vector<std::string> lines = TakeDescribed();
    std::vector<std::string> parse_lines;
    // The definition logs lines of its own in the same capture; only those of the parse entry are
    // compared with the table.
    for (const std::string& line : lines)
      if (line.find(" AlgutilsNode_NodeParse: ") != std::string::npos) parse_lines.push_back(line);
    EXPECT_EQ(parse_lines, c.lines);
    EXPECT_EQ(def->m_error_code, c.parsed ? 0 : -1);
    // A refused parse keeps no handle; the definition says why.
    EXPECT_EQ(def->m_share.handle != nullptr, c.parsed);
    if (!c.parsed) {
      // Checked on the unfiltered list: the definition reports the refusal after the parse entry
      // has logged its reason, so its line comes last, even for the cases where the parse entry
      // logs nothing.
      EXPECT_EQ(lines.back(), "Error CRegisterNodeDef: ret == QVOP_NNX_SOK\n");
    }
  }
}

TEST_F(AlgutilsNodeTest, AnUnknownOperationCreatesNothingAndEveryRunFails) {
  qvop_nnx_register_node_share_t* s = Share(R"("a")", R"("b")", R"("alg_type":"mystery")");
  // Both starting values are tried because one alone could not tell a flag left untouched from a
  // flag set to that same value.
  for (int flag : {0, 1}) {
    s->created = flag;
    EXPECT_EQ(AlgutilsNode_Create(s), 0);
    EXPECT_EQ(s->created, flag);
  }
  // Run twice to show that the failure is steady and that the first one changes nothing for the
  // second.
  EXPECT_EQ(AlgutilsNode_Process(s), -1);
  EXPECT_EQ(AlgutilsNode_Process(s), -1);
  // The parse logged the operation's name at Info, but this test keeps the default level, so even
  // that line is not captured.
  EXPECT_TRUE(TakeLines().empty());
}

// ---- create -------------------------------------------------------------------

TEST_F(AlgutilsNodeTest, CreateWaitsForEveryInput) {
  InfoLevel();
  qvop_nnx_register_node_share_t* s =
      Share(R"("a","b")", R"("c")", R"("alg_type":"weights_sum","weights":[0.5,2.5])");
  // weights_sum first waits for an output; bind one so the input rule shows.
  s->output_blob[0] = Matrix({2, 3});
  // Only the second of the two inputs is bound, so the pass has to look past input_blob[0] being
  // NULL and still hold back.
  s->input_blob[1] = Matrix({2, 3});
  // Preset to 1 so that the 0 expected below proves the waiting pass clears the flag. A waiting
  // pass is not an error: it answers 0, and only the flag tells it from a finished one.
  s->created = 1;
  TakeLines();
  EXPECT_EQ(AlgutilsNode_Create(s), 0);
  EXPECT_EQ(s->created, 0);
  EXPECT_EQ(TakeDescribed(),
            (std::vector<std::string>{
                "Info AlgutilsNode_Create: AlgutilsNode input_blob Not NULL number 1\n",
                "Info AlgutilsNode_Create: create AlgutilsNode failed \n"}));
}

TEST_F(AlgutilsNodeTest, EachOperationLogsItsSuccessAndCountsItsBytes) {
  InfoLevel();
  struct Case {
    const char* param;
    const char* bottoms;
    int inputs_bound;  // inputs bound before Create; tile binds its output
    const char* success;
    uint32_t host_bytes;
  };
  // Inputs {2, 3, 4} 32F: 96 bytes; tile's input {2, 3, 4} from an output
  // {8, 3, 4}.
  const Case cases[] = {
      {R"("alg_type":"softmax","axis":2)", R"("a")", 1, "create softmax success!\n", 96},
      {R"("alg_type":"weights_sum","weights":[0.5,0.25,0.25])", R"("a","b","c")", 3,
       "create weights_sum sucess\n", 256 + 96},
      {R"("alg_type":"tile","axis":0,"tiles":4)", R"("a")", 0, "create tile sucess\n", 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    qvop_nnx_register_node_share_t* s = Share(c.bottoms, R"("out")", c.param);
    // The output stays unbound for soft-max and the weighted sum, so that Create has to make it
    // and count it.
    for (int i = 0; i < c.inputs_bound; ++i) s->input_blob[i] = Matrix({2, 3, 4});
    if (c.inputs_bound == 0) s->output_blob[0] = Matrix({8, 3, 4});
    // All counter words start as 0xFFFFFFFF. If Create added to them without clearing first, the
    // low word would be off by one and the other words would not read 0.
    std::memset(s->mem_size, 0xFF, sizeof(s->mem_size));
    // weights_sum waits two passes for another node to bind its output.
    const int passes = c.inputs_bound == 3 ? 3 : 1;
    for (int pass = 1; pass < passes; ++pass) {
      ASSERT_EQ(AlgutilsNode_Create(s), 0);
      EXPECT_EQ(s->created, 0);
    }
    TakeLines();
    ASSERT_EQ(AlgutilsNode_Create(s), 0);
    EXPECT_EQ(s->created, 1);
    // Only the last two lines are compared, because operations may log details before them, as the
    // weighted sum does with its weights.
    std::vector<std::string> lines = TakeDescribed();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], std::string("Info AlgutilsNode_Create: ") + c.success);
    EXPECT_EQ(lines.back(), "Info AlgutilsNode_Create:  create  AlgutilsNode end and success \n");
    EXPECT_EQ(s->mem_size[0], c.host_bytes);
    EXPECT_EQ(s->mem_size[1], 0u);
    EXPECT_EQ(s->mem_size[2], 0u);
    EXPECT_EQ(s->mem_size[3], 0u);
  }
}

TEST_F(AlgutilsNodeTest, MemoryCountersAreSixtyFourBitSums) {
  qvop_nnx_register_node_share_t s;
  // The helpers add to what the words already hold, so the record has to start from zero.
  std::memset(&s, 0, sizeof(s));
  // The low word overflows on the second call: 0xFFFFFFF0 + 0x20 = 0x100000010, which leaves 0x10
  // in the low word and carries 1 into the high word.
  add_register_mem(&s, 0xFFFFFFF0u, false);
  add_register_mem(&s, 0x20, false);
  // One amount wider than 32 bits must be split as well: 0x100000005 gives 5 low and 1 high. The
  // true argument selects the device pair, so the host sum stays as it was.
  add_register_mem(&s, 0x100000005ull, true);
  EXPECT_EQ(s.mem_size[0], 0x10u);  // host low
  EXPECT_EQ(s.mem_size[1], 5u);     // device low
  EXPECT_EQ(s.mem_size[2], 1u);     // host high
  EXPECT_EQ(s.mem_size[3], 1u);     // device high
  clear_register_mem(&s);
  for (uint32_t word : s.mem_size) EXPECT_EQ(word, 0u);
}

TEST_F(AlgutilsNodeTest, AFailingOperationStepFailsCreate) {
  qvop_nnx_register_node_share_t* s =
      Share(R"("a")", R"("b","c")", R"("alg_type":"softmax","axis":0)");
  // Every blob is bound so that nothing is left to wait for and the pass reaches the soft-max
  // step, which refuses the second output.
  s->input_blob[0] = Matrix({2, 3});
  s->output_blob[0] = Matrix({2, 3});
  s->output_blob[1] = Matrix({2, 3});
  EXPECT_EQ(AlgutilsNode_Create(s), -1);
  // The inner step logs the condition that failed and the entry then logs its own check of the
  // result, so one fault gives two lines in this order.
  EXPECT_EQ(TakeDescribed(),
            (std::vector<std::string>{"Error SOFTMAX_Create: p_shared->output_num == 1\n",
                                      "Error AlgutilsNode_Create: ret == 0\n"}));
}

// ---- softmax ------------------------------------------------------------------

TEST_F(AlgutilsNodeTest, SoftmaxTakesOneBottom) {
  qvop_nnx_register_node_share_t* s =
      Share(R"("a","b")", R"("c")", R"("alg_type":"softmax","axis":1)");
  s->input_blob[0] = Matrix({2, 3});
  s->input_blob[1] = Matrix({2, 3});
  EXPECT_EQ(AlgutilsNode_Create(s), -1);
  EXPECT_EQ(TakeDescribed(),
            (std::vector<std::string>{"Error SOFTMAX_Create: p_shared->input_num == 1\n",
                                      "Error AlgutilsNode_Create: ret == 0\n"}));
  // Process is called although Create failed, to show that the run counts the bottoms itself and
  // does not lean on the earlier check.
  s->output_blob[0] = Matrix({2, 3});
  EXPECT_EQ(AlgutilsNode_Process(s), -1);
  EXPECT_EQ(TakeDescribed(),
            (std::vector<std::string>{
                "Error SOFTMAX_Process: get_bottom num failed!softmax only has 1 bottom while "
                "this node get 2 bottom!\n",
                "Error AlgutilsNode_Process: ret == 0\n"}));
}

// Through the node: the output it makes is shaped like the input, published
// under the top, holds the exact soft-max along the axis and is gone after
// Destroy.
TEST_F(AlgutilsNodeTest, SoftmaxMakesItsOutputAndNormalisesAlongTheAxis) {
  CRegisterNodeDef* def = Algutils(R"("in")", R"("out")", R"("alg_type":"softmax","axis":1)");
  CRegisterNode* node = Node(def);
  // A row holds 3 floats, 12 bytes, but the step is 32, so the next row starts 8 floats later.
  // That is the 8 in the r * 8 + k indexes below.
  const std::vector<int> steps = {32, 4};  // padded rows
  qvop_matrix_t input = Matrix({2, 3}, QVOP_MATRIX_32F, steps);
  float* in = Floats(input);
  const float values[2][3] = {{1.0f, 2.0f, 3.0f}, {-1.0f, 0.0f, 0.5f}};
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < 3; ++k) in[r * 8 + k] = values[r][k];
  Publish("in", input);
  // The top gets a buffer entry but no matrix, which leaves the node to make the output during
  // create.
  ASSERT_EQ(workspace_->init_buffer("out"), 0);
  ASSERT_EQ(node->create(), 0);
  qvop_matrix_t output = workspace_->get_buffer_matrix("out", "n");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output, def->m_share.output_blob[0]);
  EXPECT_EQ(SizesOf(output), (std::vector<int>{2, 3}));
  // The output has to take over the padded steps too, not just the sizes; the comparison loop
  // below reads it with the input's row stride.
  EXPECT_EQ(StepsOf(output), steps);
  EXPECT_EQ(QVOP_Matrix_Type(output), QVOP_MATRIX_32F);
  ASSERT_EQ(node->run(), 0);
  const float* out = Floats(output);
  for (int r = 0; r < 2; ++r) {
    // The reference is computed in double, each row on its own. For the first row the sum is e +
    // e^2 + e^3 = 30.193, so its first value is 2.718 / 30.193 = 0.0900.
    double sum = 0;
    for (int k = 0; k < 3; ++k) sum += exp(static_cast<double>(values[r][k]));
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(out[r * 8 + k], exp(static_cast<double>(values[r][k])) / sum, 1e-6)
          << r << "," << k;
  }
  // The output's storage goes back with Destroy.
  const uint64_t before = nnx_test::MemInUse().bytes;
  ASSERT_EQ(node->destroy(), 0);
  EXPECT_EQ(def->m_share.handle, nullptr);
  EXPECT_LT(nnx_test::MemInUse().bytes, before);
}

TEST_F(AlgutilsNodeTest, SoftmaxReportsTheUtilityFailure) {
  // A {2, 3} matrix has axes 0 and 1 only. Create does not look at the axis, so the mistake first
  // shows at the run, as the utility's -2 in the log.
  qvop_nnx_register_node_share_t* s = Share(R"("a")", R"("b")", R"("alg_type":"softmax","axis":2)");
  s->input_blob[0] = Matrix({2, 3});
  ASSERT_EQ(AlgutilsNode_Create(s), 0);
  EXPECT_EQ(AlgutilsNode_Process(s), -1);
  std::vector<std::string> lines = TakeDescribed();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Error SOFTMAX_Process: ALG_Utils_Approximate_SoftMax failed -2!!!!!\n");
  EXPECT_EQ(lines[1], "Error AlgutilsNode_Process: ret == 0\n");
}

// ---- weights_sum --------------------------------------------------------------

// Three inputs of two active rows in matrices of four: the weights reach
// the sum in input order, the output's range becomes the batch before the
// sum (the utility wants equal ranges), rows past it keep their bytes.
TEST_F(AlgutilsNodeTest, WeightedSumOfThreeInputs) {
  InfoLevel();
  qvop_nnx_register_node_share_t* s =
      Share(R"("a","b","c")", R"("d")", R"("alg_type":"weights_sum","weights":[0.5,0.25,0.25])");
  const float inputs[3][6] = {{1.5f, -2.0f, 3.25f, 0.1f, 7.0f, -0.3f},
                              {4.0f, 1.0f, -8.5f, 0.2f, 0.7f, 1e-3f},
                              {0.3f, 0.6f, 0.9f, -1.2f, 2.4f, 1e5f}};
  for (int i = 0; i < 3; ++i) {
    qvop_matrix_t m = Matrix({4, 3});
    float* data = Floats(m);
    // The first 6 floats are the two active rows. The inactive rows hold 99 so that a sum running
    // past the range would leave a visible value.
    for (int k = 0; k < 12; ++k) data[k] = k < 6 ? inputs[i][k] : 99.0f;
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(m, 0, 0, 2), 0);
    s->input_blob[i] = m;
  }
  qvop_matrix_t output = Matrix({4, 3});
  // The fill covers the whole output, 4 x 3 floats = 48 bytes, and is what the check on the tail
  // looks for after the run.
  std::memset(Floats(output), 0xEE, 48);
  s->output_blob[0] = output;
  TakeLines();
  ASSERT_EQ(AlgutilsNode_Create(s), 0);
  std::vector<std::string> lines = TakeDescribed();
  // The first line of the pass is skipped; the next three carry the weights, in input order.
  const std::vector<std::string> weight_lines(lines.begin() + 1, lines.begin() + 4);
  EXPECT_EQ(weight_lines, (std::vector<std::string>{
                              "Info WS_Create: weights_sum  m_algutils_weights[0]:0.500000\n",
                              "Info WS_Create: weights_sum  m_algutils_weights[1]:0.250000\n",
                              "Info WS_Create: weights_sum  m_algutils_weights[2]:0.250000\n"}));
  ASSERT_EQ(AlgutilsNode_Process(s), 0);
  // The output was made with all 4 rows active, so this range can only come from the run.
  EXPECT_EQ(RangeOf(output), std::make_pair(0, 2));
  const float* out = Floats(output);
  for (int k = 0; k < 6; ++k) {
    // The comparison is exact, so the reference must round as the sum does: start from 0 and apply
    // one fused multiply-add per input, in input order. For k = 0 this gives 0.75, then 1.75, then
    // 1.825. Another order or a separate multiply and add could differ in the last bit.
    const float expected =
        fmaf(inputs[2][k], 0.25f, fmaf(inputs[1][k], 0.25f, fmaf(inputs[0][k], 0.5f, 0.0f)));
    EXPECT_EQ(out[k], expected) << k;
  }
  // The tail starts after the 6 active floats and is the two inactive rows, 2 x 3 x 4 = 24 bytes.
  const uint8_t* tail = reinterpret_cast<const uint8_t*>(out + 6);
  for (int k = 0; k < 24; ++k) EXPECT_EQ(tail[k], 0xEE) << k;
}

TEST_F(AlgutilsNodeTest, WeightedSumWaitsTwoPassesForItsOutputThenMakesIt) {
  CRegisterNodeDef* def =
      Algutils(R"("a","b")", R"("c")", R"("alg_type":"weights_sum","weights":[0.5,2.5])");
  CRegisterNode* node = Node(def);
  // The innermost rows take 16 bytes and three of them 48, but the outer step is 64, so the whole
  // matrix spans 2 x 64 = 128 bytes.
  const std::vector<int> steps = {64, 16, 4};
  Publish("a", Matrix({2, 3, 4}, QVOP_MATRIX_32F, steps));
  Publish("b", Matrix({2, 3, 4}, QVOP_MATRIX_32F, steps));
  ASSERT_EQ(workspace_->init_buffer("c"), 0);
  // During these passes create answers 0 and leaves output_blob[0] NULL, so a caller must go by
  // the created flag and call again. The third pass stops waiting and makes the output itself.
  for (int pass = 1; pass <= 2; ++pass) {
    ASSERT_EQ(node->create(), 0) << pass;
    EXPECT_EQ(def->m_share.created, 0) << pass;
    EXPECT_EQ(def->m_share.output_blob[0], nullptr) << pass;
  }
  ASSERT_EQ(node->create(), 0);
  EXPECT_EQ(def->m_share.created, 1);
  qvop_matrix_t output = workspace_->get_buffer_matrix("c", "n");
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(SizesOf(output), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(StepsOf(output), steps);
  EXPECT_EQ(QVOP_Matrix_Type(output), QVOP_MATRIX_32F);
  // The output is counted with its padding, 128 bytes and not the packed 96, on top of the 256
  // bytes this operation counts in any case.
  EXPECT_EQ(def->m_share.mem_size[0], 256u + 128u);
}

TEST_F(AlgutilsNodeTest, WeightedSumCreateRefusesWhatItCannotHold) {
  struct Case {
    const char* title;
    int inputs;
    int weights;
    bool null_input;
    std::string line;  // the WS_Create line; empty: created
  };
  // The 65-input case brings 65 weights so that the weight rule holds and only the limit can
  // refuse it; 64 inputs show that the limit itself is still allowed.
  const Case cases[] = {
      {"a NULL input", 3, 3, true, "Error WS_Create: input_blob[1] is NULL\n"},
      {"fewer weights than inputs", 3, 2, false,
       "Error WS_Create: (int)m_weights.size() >= p_shared->input_num\n"},
      {"65 inputs", 65, 65, false, "Error WS_Create: p_shared->input_num <= kMaxWeightedInputs\n"},
      {"64 inputs", 64, 64, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string bottoms;
    std::string weights;
    // Builds the quoted list "b0","b1",... with a comma before each name but the first.
    for (int i = 0; i < c.inputs; ++i)
      bottoms += (i > 0 ? ",\"b" : "\"b") + std::to_string(i) + "\"";
    for (int i = 0; i < c.weights; ++i) weights += (i > 0 ? ",0.5" : "0.5");
    qvop_nnx_register_node_share_t* s =
        Share(bottoms, R"("out")", R"("alg_type":"weights_sum","weights":[)" + weights + "]");
    for (int i = 0; i < c.inputs; ++i) s->input_blob[i] = Matrix({1, 2});
    if (c.null_input) s->input_blob[1] = nullptr;
    s->output_blob[0] = Matrix({1, 2});
    TakeLines();
    // WS_Create is called directly because the node's own entry treats an unbound input as a
    // reason to wait and answers 0, so the NULL case would not reach this check.
    EXPECT_EQ(WS_Create(s), c.line.empty() ? 0 : -1);
    EXPECT_EQ(TakeDescribed(),
              c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  }
}

// The utility takes at most 32 sources: 33 inputs pass Create and every
// run fails.
TEST_F(AlgutilsNodeTest, ThirtyThreeInputsFailAtTheUtility) {
  std::string bottoms;
  std::string weights;
  for (int i = 0; i < 33; ++i) {
    bottoms += (i > 0 ? ",\"b" : "\"b") + std::to_string(i) + "\"";
    weights += (i > 0 ? ",0.5" : "0.5");
  }
  qvop_nnx_register_node_share_t* s =
      Share(bottoms, R"("out")", R"("alg_type":"weights_sum","weights":[)" + weights + "]");
  for (int i = 0; i < 33; ++i) s->input_blob[i] = Matrix({1, 2});
  s->output_blob[0] = Matrix({1, 2});
  // 33 is below the 64 inputs that Create accepts, so the pass finishes and sets the flag although
  // no run can succeed.
  ASSERT_EQ(AlgutilsNode_Create(s), 0);
  EXPECT_EQ(s->created, 1);
  TakeLines();
  EXPECT_EQ(AlgutilsNode_Process(s), -1);
  EXPECT_EQ(TakeDescribed(),
            (std::vector<std::string>{"Error WS_Process: ALG_Utils_WeightedSum failed!!!!\n",
                                      "Error AlgutilsNode_Process: ret == 0\n"}));
}

TEST_F(AlgutilsNodeTest, InputsOfDifferentBatchesFailTheRun) {
  qvop_nnx_register_node_share_t* s =
      Share(R"("a","b","c")", R"("d")", R"("alg_type":"weights_sum","weights":[0.5,0.5,0.5])");
  s->input_blob[0] = Matrix({4, 2});
  s->input_blob[1] = Matrix({4, 2});
  s->input_blob[2] = Matrix({4, 2});
  s->output_blob[0] = Matrix({4, 2});
  ASSERT_EQ(AlgutilsNode_Create(s), 0);
  // The range is narrowed after Create, when all batches were still 4. The run therefore has to
  // read the ranges afresh, and it stops at input 2 with 3 active rows against the 4 of the first
  // input.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(s->input_blob[2], 0, 0, 3), 0);
  TakeLines();
  EXPECT_EQ(AlgutilsNode_Process(s), -1);
  EXPECT_EQ(TakeDescribed(),
            (std::vector<std::string>{
                "Error get_bottom_batch: verify the ndim failed(preN:4, current bottom(2):3!!! "
                "please make sure bottom 's ndim is equal\n",
                "Error WS_Process: get_bottom_ndim Failed.\n",
                "Error AlgutilsNode_Process: ret == 0\n"}));
}

// ---- tile ---------------------------------------------------------------------

TEST_F(AlgutilsNodeTest, TileCopiesOneBlockThenDoubles) {
  struct Case {
    int tiles;
    std::vector<int> blocks;
  };
  // Each entry is the number of tiles one copy writes, and the entries add up to tiles. After the
  // first, no entry exceeds what is already written, so the output can serve as its own source.
  // For 5 the filled count goes 1, 2, 4, and the last copy is cut to the 1 tile left.
  const Case cases[] = {
      {1, {1}}, {2, {1, 1}}, {3, {1, 1, 1}}, {4, {1, 1, 2}}, {5, {1, 1, 2, 1}}, {8, {1, 1, 2, 4}},
  };
  for (const Case& c : cases) EXPECT_EQ(TileCopyBlocks(c.tiles), c.blocks) << c.tiles;
}

// The output {tiles x 2, 3, 4, 4} drives the node: it makes the input
// {2, 3, 4, 4} with the workspace's memory handle, publishes it, and each
// run fills the output with the input repeated.
TEST_F(AlgutilsNodeTest, TileMakesItsInputAndRepeatsIt) {
  qvivs_sdk_utils_mem_hdl global = nullptr;
  ASSERT_EQ(QVIVS_SDK_Utils_Mem_GetGlobalHdl(&global), 0);
  // The three counts cover a plain doubling, a doubling with a remainder, and the single copy
  // without any repeat.
  for (int tiles : {4, 5, 1}) {
    SCOPED_TRACE(tiles);
    // All rounds share one workspace, so the count is put into the names to keep a round from
    // finding the buffers of the one before.
    const std::string in_name = "in" + std::to_string(tiles);
    const std::string out_name = "out" + std::to_string(tiles);
    CRegisterNodeDef* def =
        Algutils("\"" + in_name + "\"", "\"" + out_name + "\"",
                 R"("alg_type":"tile","axis":0,"tiles":)" + std::to_string(tiles));
    CRegisterNode* node = Node(def);
    qvop_matrix_t output = Matrix({2 * tiles, 3, 4, 4});
    // One step of the outer dimension is 3 x 4 x 4 floats = 192 bytes. The fill makes a tile that
    // was not written differ from the expected values.
    std::memset(Floats(output), 0xEE, static_cast<size_t>(2 * tiles) * 192);
    Publish(out_name, output);
    ASSERT_EQ(workspace_->init_buffer(in_name), 0);
    ASSERT_EQ(node->create(), 0);
    EXPECT_EQ(def->m_share.created, 1);
    qvop_matrix_t input = workspace_->get_buffer_matrix(in_name, "n");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(SizesOf(input), (std::vector<int>{2, 3, 4, 4}));
    // The input made here is 2 x 192 = 384 bytes whatever the count; the output was bound from
    // outside and is not counted.
    EXPECT_EQ(def->m_share.mem_size[0], 384u);
    // The workspace's memory handle is attached: another one is refused.
    EXPECT_EQ(QVOP_Matrix_AddMemHandle(input, global), -1);
    float* in = Floats(input);
    for (int k = 0; k < 96; ++k) in[k] = static_cast<float>(k) + 0.5f;
    ASSERT_EQ(node->run(), 0);
    const float* out = Floats(output);
    // One tile is 96 floats, so element 100 of the output must equal element 4 of the input, 4.5.
    // The fatal check stops at the first mismatch instead of printing hundreds.
    for (int k = 0; k < 96 * tiles; ++k) ASSERT_EQ(out[k], static_cast<float>(k % 96) + 0.5f) << k;
  }
  TakeLines();
}

// The create checks in order (each case mends the previous fault), then
// the run's block rule on an input bound by another node.
TEST_F(AlgutilsNodeTest, TileChecksItsShapeInOrder) {
  struct Case {
    const char* bottoms;
    const char* tops;
    const char* param;
    const char* condition;
  };
  // The first case breaks all four rules at once, so the one condition it logs shows which check
  // runs first; the later cases do the same for the rules that remain.
  const Case cases[] = {
      {R"("a","b")", R"("c","d")", R"("alg_type":"tile","axis":1,"tiles":0)",
       "p_shared->output_num == 1"},
      {R"("a","b")", R"("c")", R"("alg_type":"tile","axis":1,"tiles":0)",
       "p_shared->input_num == 1"},
      {R"("a")", R"("c")", R"("alg_type":"tile","axis":1,"tiles":0)", "(tile_Handle->axis == 0)"},
      {R"("a")", R"("c")", R"("alg_type":"tile","axis":0,"tiles":0)", "(tile_Handle->tiles > 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    qvop_nnx_register_node_share_t* s = Share(c.bottoms, c.tops, c.param);
    // Every output is bound, two of them in the first case, because tile works from its output.
    // The inputs stay unbound, which tile does not wait for.
    for (int i = 0; i < s->output_num; ++i) s->output_blob[i] = Matrix({4, 2});
    TakeLines();
    EXPECT_EQ(AlgutilsNode_Create(s), -1);
    EXPECT_EQ(TakeDescribed(),
              (std::vector<std::string>{std::string("Error TILE_Create: ") + c.condition + "\n",
                                        "Error AlgutilsNode_Create: ret == 0\n"}));
  }
  qvop_nnx_register_node_share_t* s =
      Share(R"("a")", R"("c")", R"("alg_type":"tile","axis":0,"tiles":3)");
  s->output_blob[0] = Matrix({4, 2});
  // Three tiles of 2 rows x 8 bytes need 48 bytes, while the output has 4 x 8 = 32. Create accepts
  // an input that is already bound without comparing the two, so the run is what refuses it.
  s->input_blob[0] = Matrix({2, 2});
  ASSERT_EQ(AlgutilsNode_Create(s), 0);
  TakeLines();
  EXPECT_EQ(AlgutilsNode_Process(s), -1);
  EXPECT_EQ(TakeDescribed(),
            (std::vector<std::string>{
                "Error TILE_Process: sizes_in[0] * steps_in[0] * tile_Handle->tiles == "
                "sizes_out[0] * steps_out[0]\n",
                "Error AlgutilsNode_Process: ret == 0\n"}));
}

// ---- control and destroy ------------------------------------------------------

TEST_F(AlgutilsNodeTest, ControlWarnsAndDestroyReleasesOnce) {
  CRegisterNodeDef* def = Algutils(R"("a")", R"("b")", R"("alg_type":"softmax","axis":1)");
  CRegisterNode* node = Node(def);
  int param = 0;
  // A control code the operation does not support is only a warning, and the call still answers 0.
  EXPECT_EQ(node->control(0x300, &param), 0);
  EXPECT_EQ(TakeDescribed(),
            (std::vector<std::string>{"Warning AlgutilsNode_Control: algHandle type softmax is not "
                                      "support control\n"}));
  // The nines show that the query writes its answer: nothing has been created yet, so the first
  // word must come back as 0. This code is answered without the warning above.
  uint32_t mem[4] = {9, 9, 9, 9};
  EXPECT_EQ(node->control(NNX_NODE_GET_MEM_INFO, mem), 0);
  EXPECT_EQ(mem[0], 0u);
  EXPECT_TRUE(TakeLines().empty());
  qvop_nnx_register_node_share_t* s = &def->m_share;
  EXPECT_EQ(AlgutilsNode_Destroy(s), 0);
  EXPECT_EQ(s->handle, nullptr);
  // The first call cleared the handle, and a second one on the empty record is accepted as done.
  EXPECT_EQ(AlgutilsNode_Destroy(s), 0);
  // Without a handle the other entries answer -1 and log nothing, unlike a failing operation step,
  // which leaves Error lines.
  EXPECT_EQ(AlgutilsNode_Process(s), -1);
  EXPECT_EQ(AlgutilsNode_Control(s), -1);
  EXPECT_EQ(AlgutilsNode_Create(s), -1);
  EXPECT_TRUE(TakeLines().empty());
}

}  // namespace algutils_node_test
