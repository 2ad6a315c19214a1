// The "TopN" register-style type: its callback set, the keys and their
// types, the list checks of create, the outputs for the batch, the records
// of a run in one output or one per split, and the refusals of a run.
#include "node/TopNNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model_graph_fixture.h"
#include "node/RegisterNodeShare.h"
#include "node_workspace_fixture.h"
#include "register_type_fixture.h"

namespace topn_node_test {

using namespace QVOP::NNX;

// Mirrors the first 16 bytes of an output row, so the order and width of the fields must match
// what the node writes. Index counts within a split, not within the whole picture row.
struct Record {
  int32_t picture, split, index;
  float value;
  bool operator==(const Record& o) const {
    // Exact float comparison works here because the node passes scores on unchanged, so the same
    // literals come back.
    return picture == o.picture && split == o.split && index == o.index && value == o.value;
  }
};

// Drives the TopN callbacks directly through a share structure, without an engine. A test sets the
// batch, calls TopNNode_Create, attaches inputs and then calls TopNNode_Process.
class TopNNodeTest : public nnx_test::RegisterTypeTest {
 protected:
  // Builds a definition that must parse and hands out its share. The pointer refers to a member of
  // the definition, so it is valid only while that lives. Parameters meant to be refused by the
  // parser go through Def instead.
  qvop_nnx_register_node_share_t* Share(const std::string& param,
                                        const std::string& bottoms = R"("a")",
                                        const std::string& tops = R"("out")") {
    CRegisterNodeDef* def = Def("TopN", bottoms, tops, param);
    EXPECT_EQ(def->m_error_code, 0) << param;
    Node(def);
    return &def->m_share;
  }
  // Rows of values as a {rows, columns} 32F input.
  qvop_matrix_t Scores(const std::vector<std::vector<float>>& rows) {
    // There must be at least one row, and all must be as long as the first: the sizes come from
    // rows[0], and the copy below writes the rows back to back without a check.
    qvop_matrix_t m = Matrix({static_cast<int>(rows.size()), static_cast<int>(rows[0].size())});
    float* at = Floats(m);
    for (const auto& row : rows) at = std::copy(row.begin(), row.end(), at);
    return m;
  }
  static std::vector<Record> Records(qvop_matrix_t out) {
    std::vector<Record> records;
    // The length of the active range tells how many records are valid; the matrix itself may have
    // more rows.
    const int rows = RangeOf(out).second;
    QVOP_Matrix_Read(out);
    for (int r = 0; r < rows; ++r) {
      const uint8_t* row = static_cast<const uint8_t*>(QVOP_Matrix_Ptr(out, r, 0));
      Record rec;
      // Copied bytewise, since the row is only known as bytes; the columns after the first 16 are
      // not looked at.
      std::memcpy(&rec, row, sizeof(rec));
      records.push_back(rec);
    }
    return records;
  }
  // The messages of `function` among the lines taken.
  std::vector<std::string> ErrorsOf(const std::string& function) {
    std::vector<std::string> out;
    // Takes all waiting lines, so those of other functions are lost to later calls. Lines of any
    // level are returned with the level in front, which lets a test expect "Info" as well as
    // "Error".
    for (const auto& line : TakeLines())
      if (line.function == function) out.push_back(line.level + " " + line.message);
    return out;
  }
};

TEST_F(TopNNodeTest, FillRoutineNamesTheTypeAndItsEntries) {
  RegisterNodeCallbacks set;
  // Filled with a non-zero pattern so that the two null entries checked below must have been
  // written by the fill routine.
  std::memset(&set, 0xA5, sizeof(set));
  ASSERT_EQ(TopNNode_Register(&set), 0);
  EXPECT_STREQ(set.name, "TopN");
  EXPECT_EQ(set.NodeParse, &TopNNode_NodeParse);
  EXPECT_EQ(set.Create, &TopNNode_Create);
  EXPECT_EQ(set.Destroy, &TopNNode_Destroy);
  EXPECT_EQ(set.Process, &TopNNode_Process);
  EXPECT_EQ(set.dump_params, nullptr);
  EXPECT_EQ(set.Control, nullptr);
  // Building a definition by type name shows that "TopN" is also known to the register lookup, not
  // just to the direct call above.
  CRegisterNodeDef* def = Def("TopN", R"("a")", R"("b")", R"("top_num":[1])");
  EXPECT_EQ(def->m_error_code, 0);
  EXPECT_STREQ(def->m_callbacks.name, "TopN");
}

TEST_F(TopNNodeTest, ParseRefusesMissingOrMistypedLists) {
  struct Case {
    const char* param;
    const char* line;  // prefix of the parse's error line; null: parsed
  };
  // top_num is required and takes integers; split_num is optional and takes integers too. A
  // threshold list of integers alone, [1], is refused, while the mixed [0.5,1] passes. Where the
  // message ends in a pointer, the expected text stops before the part that varies.
  const Case cases[] = {
      {R"("split_num":[1])", "get_param_value /top_num failed!!!!!!  value.value.array:(nil)\n"},
      {R"("top_num":3)", "get_param_value /top_num failed!!!!!!  value.value.array:"},
      {R"("top_num":[1.5,2])", "get_param_value /top_num failed!!!!!!  value.value.array:0x"},
      {R"("top_num":[1],"split_num":[0.5])", "get_param_value /split_num failed!!!!!!  type:3\n"},
      {R"("top_num":[1],"split_num":"all")", "get_param_value /split_num failed!!!!!!  type:0\n"},
      {R"("top_num":[1],"threshold":[1])", "get_param_value /threshold failed!!!!!!  type:4\n"},
      {R"("top_num":[1],"threshold":0.5)", "get_param_value /threshold failed!!!!!!  type:1\n"},
      {R"("top_num":[1,2],"split_num":[3,1],"threshold":[0.5,1])", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    // Drops lines left by the previous case, so the count of one error below belongs to this
    // parse.
    TakeLines();
    CRegisterNodeDef* def = Def("TopN", R"("a")", R"("b")", c.param);
    const std::vector<std::string> errors = ErrorsOf("TopNNode_NodeParse");
    if (c.line == nullptr) {
      EXPECT_EQ(def->m_error_code, 0);
      EXPECT_TRUE(errors.empty());
      continue;
    }
    EXPECT_EQ(def->m_error_code, -1);
    // A failed parse leaves no handle in the share.
    EXPECT_EQ(def->m_share.handle, nullptr);
    ASSERT_EQ(errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(errors[0].rfind(std::string("Error ") + c.line, 0), 0u) << errors[0];
  }
}

TEST_F(TopNNodeTest, CreateChecksTheListsAndOutputs) {
  std::string hundred_and_one = R"("top_num":[1)";
  // One entry is already in the text and the loop adds 100, giving 101, one above the limit in the
  // message.
  for (int i = 1; i < 101; ++i) hundred_and_one += ",1";
  hundred_and_one += "]";
  struct Case {
    std::string param;
    const char* tops;
    const char* line;
  };
  // Parsing accepts all of these; the lengths are compared only in create. In the third case
  // split_num is absent and counts as two splits, one per top_num entry, so three outputs fit
  // neither one output nor one per split.
  const Case cases[] = {
      {R"("top_num":[3,2],"threshold":[0.5])", R"("o")",
       "m_top_num.size():2 != m_threshold.size():1\n"},
      {R"("top_num":[3,2],"split_num":[1])", R"("o")",
       "m_top_num.size():2 != m_split_num.size():1\n"},
      {R"("top_num":[3,2])", R"("o1","o2","o3")",
       "(p_shared->output_num == 1) || ((qvop_uint32_t)p_shared->output_num == "
       "algHandle->m_split_num.size())\n"},
      {hundred_and_one, R"("o")", "m_top_num.size():101  > MAX_SPLIT_NUM:100\n"},
  };
  for (const Case& c : cases) {
    // Shortened because the list of 101 entries would flood the failure text.
    SCOPED_TRACE(c.param.substr(0, 40));
    qvop_nnx_register_node_share_t* s = Share(c.param, R"("a")", c.tops);
    s->batch = 1;
    TakeLines();
    EXPECT_EQ(TopNNode_Create(s), -1);
    EXPECT_EQ(ErrorsOf("TopNNode_Create"),
              (std::vector<std::string>{std::string("Error ") + c.line}));
    // The share must not be marked as created after a refusal.
    EXPECT_EQ(s->created, 0);
  }
}

TEST_F(TopNNodeTest, OneSplitOfSizeOneWhenNoneAreGiven) {
  // Raises the log level before create, because the line about the expanded split list is
  // informational.
  InfoLevel();
  qvop_nnx_register_node_share_t* s = Share(R"("top_num":[5])");
  s->batch = 3;
  TakeLines();
  ASSERT_EQ(TopNNode_Create(s), 0);
  EXPECT_EQ(s->created, 1);
  EXPECT_EQ(ErrorsOf("TopNNode_Create"),
            (std::vector<std::string>{"Info m_top_num.size():1  m_split_num.size() is 0, now "
                                      "expand to m_top_num.size():1\n"}));
  // Five records kept for each of three pictures give 15 rows, each 64 bytes wide.
  EXPECT_EQ(SizesOf(s->output_blob[0]), (std::vector<int>{15, 64}));
  // Outputs 15 x 64, result 3 rows of (5 + 2) x 8 bytes.
  EXPECT_EQ(s->mem_size[0], 15u * 64 + 3 * 56);
}

// Two pictures, splits of 3 and 3 elements with 3 and 2 kept.
TEST_F(TopNNodeTest, RecordsGoToTheirSplitsOutputInPictureThenSplitOrder) {
  // Equal split numbers 1 and 1 cut the six scores of a picture into elements 0 to 2 and 3 to 5.
  const std::vector<std::vector<float>> scores = {{0.1f, 0.9f, 0.5f, 0.8f, 0.2f, 0.6f},
                                                  {0.7f, 0.3f, 0.4f, 0.1f, 0.95f, 0.2f}};
  // Split 0 keeps 3 of its 3 elements, so here the selection amounts to sorting by falling value.
  const std::vector<Record> split0 = {{0, 0, 1, 0.9f}, {0, 0, 2, 0.5f}, {0, 0, 0, 0.1f},
                                      {1, 0, 0, 0.7f}, {1, 0, 2, 0.4f}, {1, 0, 1, 0.3f}};
  // Indexes start again at 0 in the second split: 0.8 is element 3 of the picture but index 0 of
  // its split.
  const std::vector<Record> split1 = {
      {0, 1, 0, 0.8f}, {0, 1, 2, 0.6f}, {1, 1, 1, 0.95f}, {1, 1, 2, 0.2f}};
  {
    SCOPED_TRACE("an output per split");
    qvop_nnx_register_node_share_t* s =
        Share(R"("top_num":[3,2],"split_num":[1,1])", R"("a")", R"("o1","o2")");
    s->batch = 2;
    ASSERT_EQ(TopNNode_Create(s), 0);
    // The rows are the kept count times the batch, 3 * 2 = 6 for the first output and 2 * 2 = 4
    // for the second.
    EXPECT_EQ(SizesOf(s->output_blob[0]), (std::vector<int>{6, 64}));
    EXPECT_EQ(SizesOf(s->output_blob[1]), (std::vector<int>{4, 64}));
    s->input_blob[0] = Scores(scores);
    ASSERT_EQ(TopNNode_Process(s), 0);
    EXPECT_EQ(Records(s->output_blob[0]), split0);
    EXPECT_EQ(Records(s->output_blob[1]), split1);
  }
  {
    SCOPED_TRACE("one output");
    qvop_nnx_register_node_share_t* s = Share(R"("top_num":[3,2],"split_num":[1,1])");
    s->batch = 2;
    ASSERT_EQ(TopNNode_Create(s), 0);
    // A single output holds the records of both splits: (3 + 2) * 2 = 10 rows.
    EXPECT_EQ(SizesOf(s->output_blob[0]), (std::vector<int>{10, 64}));
    s->input_blob[0] = Scores(scores);
    ASSERT_EQ(TopNNode_Process(s), 0);
    // With one output the splits alternate within each picture: three records of split 0, two of
    // split 1, then the same for picture 1. It is not the two separate outputs laid end to end.
    const std::vector<Record> all = {split0[0], split0[1], split0[2], split1[0], split1[1],
                                     split0[3], split0[4], split0[5], split1[2], split1[3]};
    EXPECT_EQ(Records(s->output_blob[0]), all);
  }
}

TEST_F(TopNNodeTest, ThresholdsReachTheSelection) {
  qvop_nnx_register_node_share_t* s = Share(R"("top_num":[3],"threshold":[0.55])");
  s->batch = 1;
  ASSERT_EQ(TopNNode_Create(s), 0);
  s->input_blob[0] = Scores({{0.1f, 0.9f, 0.5f, 0.8f, 0.2f, 0.6f}});
  ASSERT_EQ(TopNNode_Process(s), 0);
  // With a single split the index runs over the whole row, so 0.8 is index 3 here. All three
  // values lie above the threshold of 0.55.
  EXPECT_EQ(Records(s->output_blob[0]),
            (std::vector<Record>{{0, 0, 1, 0.9f}, {0, 0, 3, 0.8f}, {0, 0, 5, 0.6f}}));
}

TEST_F(TopNNodeTest, ProcessRefusesInputsItCannotServe) {
  {
    SCOPED_TRACE("unequal picture counts");
    qvop_nnx_register_node_share_t* s = Share(R"("top_num":[1])", R"("a","b")");
    s->batch = 3;
    ASSERT_EQ(TopNNode_Create(s), 0);
    // Two pictures in the first input against three in the second. The helper logs the mismatch
    // with the index of the differing input, then Process adds its own line and returns -1.
    s->input_blob[0] = Scores({{1}, {2}});
    s->input_blob[1] = Scores({{1}, {2}, {3}});
    TakeLines();
    EXPECT_EQ(TopNNode_Process(s), -1);
    EXPECT_EQ(TakeDescribed(),
              (std::vector<std::string>{
                  "Error get_bottom_batch: verify the ndim failed(preN:2, current bottom(1):3!!! "
                  "please make sure bottom 's ndim is equal\n",
                  "Error TopNNode_Process: get_bottom_ndim Failed.\n"}));
  }
  {
    SCOPED_TRACE("eleven inputs");
    std::string bottoms = R"("i0")";
    // Adds i1 to i10 to i0, one more than the ten inputs a run accepts. Create does not object;
    // the limit is enforced in Process.
    for (int i = 1; i < 11; ++i) bottoms += ",\"i" + std::to_string(i) + "\"";
    qvop_nnx_register_node_share_t* s = Share(R"("top_num":[1])", bottoms);
    s->batch = 1;
    ASSERT_EQ(TopNNode_Create(s), 0);
    for (int i = 0; i < 11; ++i) s->input_blob[i] = Scores({{0.5f}});
    TakeLines();
    EXPECT_EQ(TopNNode_Process(s), -1);
    EXPECT_EQ(TakeDescribed(),
              (std::vector<std::string>{
                  "Error TopNNode_Process: input num:11 is > TOPN_MAX_INPUT_NUM:10\n"}));
  }
  {
    // Outputs made for one picture have no room for the second's records.
    SCOPED_TRACE("more pictures than the batch");
    qvop_nnx_register_node_share_t* s = Share(R"("top_num":[2])");
    s->batch = 1;
    ASSERT_EQ(TopNNode_Create(s), 0);
    // Room was made for 2 * 1 = 2 records, while two pictures would give 4. The run is refused as
    // a whole rather than serving the first picture.
    s->input_blob[0] = Scores({{0.5f, 0.4f}, {0.3f, 0.2f}});
    TakeLines();
    EXPECT_EQ(TopNNode_Process(s), -1);
    EXPECT_EQ(
        TakeDescribed(),
        (std::vector<std::string>{"Error TopNNode_Process: bottom batch 2 > created batch 1\n"}));
  }
}

// ---- In a model --------------------------------------------------------------

// A stand-in model scripts one row of six scores; the TopN node after it
// keeps two, and the engine hands its records out as top-N results.
using TopNModelTest = nnx_test::ModelEngineTest;

TEST_F(TopNModelTest, RecordsComeOutAsTopNResults) {
  platform_sim::ModelBuilder b;
  b.AddInput(platform_sim::F32Nchw("in0", 1, 3, 4, 4));
  const int scores = b.AddOutput(platform_sim::F32Nchw("out0", 1, 6, 1, 1));
  // The output is constant, so the engine can run without anything being written to its input.
  b.ConstF32(scores, {0.1f, 0.9f, 0.5f, 0.8f, 0.2f, 0.6f});
  qv_test::NnxInferenceNode infer;
  infer.tops = {"scores"};
  // Joins the blob name used in the graph to the model's own output name; the TopN node then reads
  // "scores".
  infer.map_output = {"scores:out0"};
  graph_ = nnx_test::MakeModelGraph(
      dir_, qv_test::NnxModelContainer(
                b.Build(), infer, "model", qv_test::NnxDefaultVersion(),
                {nnx_test::NodeJson("top", "TopN", {"scores"}, {"best"}, R"("top_num":[2])")}));
  ASSERT_NE(graph_, nullptr);
  ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
  ASSERT_EQ(QVOP_NNX_Engine_Create(&engine_, graph_, ctx_), 0);
  ASSERT_EQ(QVOP_NNX_Engine_Run(engine_), 0);
  int kind = -1;
  qvop_matrix_t best = nullptr;
  ASSERT_EQ(QVOP_NNX_Engine_GetResult(engine_, "best", &kind, &best), 0);
  // The kind is 2 for this blob, whereas plain matrices in the split node tests report 0.
  EXPECT_EQ(kind, 2);
  int start = -1, length = -1;
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(best, 0, &start, &length), 0);
  // Two records for one picture, as set by top_num.
  ASSERT_EQ(length, 2);
  ASSERT_EQ(QVOP_Matrix_Read(best), 0);
  Record first{}, second{};
  std::memcpy(&first, QVOP_Matrix_Ptr(best, 0, 0), sizeof(first));
  std::memcpy(&second, QVOP_Matrix_Ptr(best, 1, 0), sizeof(second));
  // The six scores form one split, so 0.9 and 0.8 keep their positions 1 and 3 as indexes.
  EXPECT_EQ(first, (Record{0, 0, 1, 0.9f}));
  EXPECT_EQ(second, (Record{0, 0, 3, 0.8f}));
  Release();
}

}  // namespace topn_node_test
