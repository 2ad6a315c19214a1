/*
 * Builds a single inference node over a tiny model and checks its construction, engine creation,
 * runs and control commands. Node prepares the graph, the workspace and then the node, without
 * starting the engine; Created also calls create() and expects a silent log. Some commands work on
 * maps that construction fills, while others need the engine that create() makes. The run tests
 * write the bottom matrices, call run() and read the top matrices. The node holds plain pointers
 * to the graph, context and workspace, so the order of release matters throughout. Expected logs
 * list the innermost failed check first and its callers after it.
 */
#include "node/InferenceNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model_graph_fixture.h"
#include "nnx_fixture.h"
#include "qvop_nnx.h"

namespace inference_node_test {

using namespace QVOP::NNX;
using qv_test::NnxInferenceNode;

// One inference node over a stand-in model, on a started platform, with
// the blobs of its bottoms and tops in a workspace of its own.
class InferenceNodeTest : public nnx_test::NnxPlatformTest {
 protected:
  void SetUp() override {
    nnx_test::NnxPlatformTest::SetUp();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can rely on ctx_.
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
  }
  void TearDown() override {
    // The node goes first because it was given raw pointers to the other objects. The user
    // matrices follow once node and workspace, which may refer to them, are gone, and the context
    // comes after everything built on it.
    node_.reset();
    workspace_.reset();
    graph_.reset();
    for (qvop_matrix_t m : users_) QVOP_Matrix_Destroy(m);
    QVOP_NNX_Ctx_Destroy(ctx_);
    nnx_test::NnxPlatformTest::TearDown();
  }

  // The constructed node; what the construction logged stays in the log.
  CInferenceNode* Node(const std::vector<uint8_t>& model, const NnxInferenceNode& spec,
                       const std::string& version = qv_test::NnxDefaultVersion()) {
    // The container is built from model bytes, node description and version text, so a test can
    // vary one and keep the defaults of the others.
    graph_.reset(
        nnx_test::MakeModelGraph(dir_, qv_test::NnxModelContainer(model, spec, "model", version)));
    // Null means that the graph could not be built. A node whose construction failed is still
    // returned and carries the error in m_construct_ret.
    if (!graph_) return nullptr;
    workspace_ = std::make_unique<CWorkspace>("model", ctx_);
    INodeDef* def = graph_->get_node_def(spec.name);
    // The buffers exist before the node does; create() later puts the engine's matrices into them.
    for (const std::string& blob : def->m_bottom_names) workspace_->init_buffer(blob);
    for (const std::string& blob : def->m_top_names) workspace_->init_buffer(blob);
    // Drops what building the graph logged, so the log afterwards starts with the constructor's
    // messages.
    TakeMessages();
    node_ = std::make_unique<CInferenceNode>(def, graph_.get(), ctx_, workspace_.get());
    return node_.get();
  }
  // A created node over the mean model (or `model`).
  CInferenceNode* Created(const NnxInferenceNode& spec = NnxInferenceNode(),
                          const std::vector<uint8_t>& model = nnx_test::MeanModel()) {
    CInferenceNode* node = Node(model, spec);
    EXPECT_NE(node, nullptr);
    if (node == nullptr) return nullptr;
    // These two checks are not fatal. Null comes back only when there is no node at all, which is
    // what the callers test for.
    EXPECT_EQ(node->create(), 0);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>());
    return node;
  }
  // Makes a matrix that belongs to the fixture: it is destroyed in TearDown, so tests must not
  // destroy it themselves.
  qvop_matrix_t User(std::vector<int> sizes, int type) {
    qvop_matrix_t m = nullptr;
    EXPECT_EQ(QVOP_Matrix_Create2(&m, static_cast<int>(sizes.size()), sizes.data(), nullptr, type,
                                  nullptr, nullptr, 0),
              0);
    users_.push_back(m);
    return m;
  }
  static std::vector<float> Floats(qvop_matrix_t m, int count) {
    // The read is declared before the pointer is taken. The count is not checked against the
    // matrix, so the caller must know how many elements it has.
    EXPECT_EQ(QVOP_Matrix_Read(m), 0);
    const auto* p = static_cast<const float*>(QVOP_Matrix_Ptr2(m, nullptr));
    return std::vector<float>(p, p + count);
  }
  // Fills an engine input with value(i) per element, declaring the write.
  template <typename F>
  static void FillFloats(qvop_matrix_t m, int count, F value) {
    // A fatal assertion needs a void function, so it works here but not in Floats. It leaves only
    // this helper, not the calling test.
    ASSERT_EQ(QVOP_Matrix_Write(m), 0);
    auto* p = static_cast<float*>(QVOP_Matrix_Ptr2(m, nullptr));
    for (int i = 0; i < count; ++i) p[i] = value(i);
  }

  // Two inputs "a", "b" and one output "m" over TwoInputModel; batch 2.
  static NnxInferenceNode TwoInputs() {
    NnxInferenceNode spec;
    spec.bottoms = {"a", "b"};
    spec.tops = {"m"};
    // Each entry pairs a blob name with the engine's own name for it, so blob a goes to the engine
    // input in0.
    spec.map_input = {"a:in0", "b:in1"};
    spec.map_output = {"m:out0"};
    spec.batch = 2;
    return spec;
  }

  qv_test::TempDir dir_;
  // Owned by the fixture as a plain pointer; one test swaps it for a context with another
  // platform.
  Context* ctx_ = nullptr;
  // These three depend on each other in the order of declaration: the workspace is replaced after
  // the graph, and the node is built last from both.
  std::unique_ptr<IGraph> graph_;
  std::unique_ptr<CWorkspace> workspace_;
  std::unique_ptr<CInferenceNode> node_;
  // Matrices from User, kept until no node or workspace is left.
  std::vector<qvop_matrix_t> users_;
};

struct NetTypeCase {
  // JSON text that starts with a comma, since it continues an object that already has keys.
  const char* param;
  // The exact messages expected from the constructor; empty means silence.
  std::vector<std::string> warnings;
  int32_t time_step;
  int32_t roi_frames;
  // Null when the node must leave its net name unset.
  const char* net_name;
};

class InferenceNetTypeTest : public InferenceNodeTest,
                             public ::testing::WithParamInterface<NetTypeCase> {};

// create() is not called: the fields are already settled by the constructor, and a bad value is
// replaced with a warning instead of failing.
TEST_P(InferenceNetTypeTest, NetTypesSettleTheirEngineFields) {
  const NetTypeCase& c = GetParam();
  NnxInferenceNode spec;
  spec.param = c.param;
  CInferenceNode* node = Node(nnx_test::MeanModel(), spec);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(TakeMessages(), c.warnings);
  EXPECT_EQ(node->m_construct_ret, 0);
  EXPECT_EQ(node->m_stInferCfg.lstm_time_step, c.time_step);
  EXPECT_EQ(node->m_stInferCfg.max_roi_frame_cnt, c.roi_frames);
  // Null is split off because EXPECT_STREQ is meant for text, and the other branch must stop
  // before comparing a null name.
  if (c.net_name == nullptr) {
    EXPECT_EQ(node->m_net_name, nullptr);
  } else {
    ASSERT_NE(node->m_net_name, nullptr);
    EXPECT_STREQ(node->m_net_name, c.net_name);
  }
  EXPECT_EQ(node->m_stInferCfg.platform_config, ctx_->config());
}

// An lstm net replaces a step count of 0 with 300 and keeps 7; a roi net replaces -5 frames with
// 1, keeps 4, and is named "frcnn". The cnn case carries both bad values at once and must ignore
// them: no warning, both fields 0, no name.
INSTANTIATE_TEST_SUITE_P(
    Inference, InferenceNetTypeTest,
    ::testing::Values(
        NetTypeCase{R"(,"net_type":"lstm","recurrent_tmax":0)",
                    {"when m_net_type is lstm, TimeStep:0 should be > 0, use default 300\n"},
                    300,
                    0,
                    "lstm"},
        NetTypeCase{R"(,"net_type":"lstm","recurrent_tmax":7)", {}, 7, 0, "lstm"},
        NetTypeCase{R"(,"net_type":"roi","max_roi_frame_cnt":-5)",
                    {"when m_net_type is roi, max_roi_frame_cnt:-5 should be > 0, use default 1\n"},
                    0,
                    1,
                    "frcnn"},
        NetTypeCase{R"(,"net_type":"roi","max_roi_frame_cnt":4)", {}, 0, 4, "frcnn"},
        NetTypeCase{
            R"(,"net_type":"cnn","recurrent_tmax":0,"max_roi_frame_cnt":-5)", {}, 0, 0, nullptr}));

TEST_F(InferenceNodeTest, InferenceTypeGivesTheEngineDataType) {
  // Without "infer_type" the engine runs int8 data.
  CInferenceNode* node = Created();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->m_infer_dt, 2);
  NnxInferenceNode spec;
  spec.param = R"(,"infer_type":"fp16")";
  // Created replaces node_, which destroys the first node, so the old pointer must be overwritten
  // and not used again.
  node = Created(spec);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->m_infer_dt, 1);
  EXPECT_EQ(node->m_infer_type, "fp16");
}

struct DataTypeListCase {
  // Like the param text of the other cases, it begins with a comma to continue an object.
  const char* common;
  std::vector<std::string> messages;
};

class InferenceDataTypeListTest : public InferenceNodeTest,
                                  public ::testing::WithParamInterface<DataTypeListCase> {};

// A type list is matched to its names by position; a list longer than the
// names, or a name that is no type, leaves a node that cannot be created.
TEST_P(InferenceDataTypeListTest, BadListsFailTheConstruction) {
  NnxInferenceNode spec;
  spec.common = GetParam().common;
  // A constructor cannot return an error, so the node exists and keeps the result in
  // m_construct_ret for create() to look at.
  CInferenceNode* node = Node(nnx_test::MeanModel(), spec);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->m_construct_ret, -1);
  EXPECT_EQ(TakeMessages(), GetParam().messages);
  // After a failure neither map holds a partial result.
  EXPECT_TRUE(node->m_bottom_data_type.empty());
  EXPECT_TRUE(node->m_top_data_type.empty());
  // create() gives up on the stored result before an engine is made, and logs only that check.
  EXPECT_EQ(node->create(), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"QVOP_NNX_SOK == m_construct_ret\n"});
  EXPECT_EQ(node->m_inferEngine, nullptr);
}

// The unknown type name logs twice: once from the lookup and once from the check on its result.
INSTANTIATE_TEST_SUITE_P(
    Inference, InferenceDataTypeListTest,
    ::testing::Values(
        DataTypeListCase{R"(,"bottom_data_type":["uint8","fp32"])",
                         {"bottom_data_type has 2 entries, more than the 1 bottoms\n"}},
        DataTypeListCase{R"(,"top_data_type":["fp32","fp32","int8"])",
                         {"top_data_type has 3 entries, more than the 1 tops\n"}},
        DataTypeListCase{R"(,"bottom_data_type":["uint9"])",
                         {"Invalid datatype: uint9\n", "dt >= 0\n"}}));

TEST_F(InferenceNodeTest, DataTypeListsNameTheirBlobs) {
  NnxInferenceNode spec = TwoInputs();
  // One type for two bottoms is allowed: "uint8" goes to a, the first, and b simply has no entry.
  spec.common = R"(,"bottom_data_type":["uint8"],"top_data_type":["int32_q12"])";
  CInferenceNode* node = Node(nnx_test::TwoInputModel(), spec);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->m_construct_ret, 0);
  EXPECT_EQ(node->m_bottom_data_type, (std::map<std::string, int>{{"a", QVOP_MATRIX_8U}}));
  EXPECT_EQ(node->m_top_data_type, (std::map<std::string, int>{{"m", QVOP_MATRIX_32S_Q12}}));
  // 188 is the stored value of an input whose colour space has not been set.
  EXPECT_EQ(node->m_map_input_cs, (std::map<std::string, uint32_t>{{"a", 188}, {"b", 188}}));
}

struct CreateCase {
  // Becomes part of the test's name, so it may hold only letters and digits.
  const char* name;
  const char* engine;
  // Goes into the container's version text, not into the node description.
  const char* version;
  const char* run_device;
  std::vector<std::string> messages;  // empty: created
};

class InferenceCreateTest : public InferenceNodeTest,
                            public ::testing::WithParamInterface<CreateCase> {};

// The message list alone decides the outcome: empty means return value 0 and an engine, anything
// else means -1 and none.
TEST_P(InferenceCreateTest, VersionAndPlatformChecks) {
  const CreateCase& c = GetParam();
  NnxInferenceNode spec;
  spec.engine = c.engine;
  spec.run_device = c.run_device;
  // The version text is built for the same engine name that the node asks for, so the two agree in
  // each case.
  CInferenceNode* node =
      Node(nnx_test::MeanModel(), spec, nnx_test::EngineVersion(c.engine, c.version));
  ASSERT_NE(node, nullptr);
  const int ret = node->create();
  // The log has not been drained since construction, so this also shows that the constructor
  // stayed silent.
  EXPECT_EQ(TakeMessages(), c.messages);
  EXPECT_EQ(ret, c.messages.empty() ? 0 : -1);
  EXPECT_EQ(node->m_inferEngine != nullptr, c.messages.empty());
  // The version text is kept even when the creation is refused.
  EXPECT_EQ(node->m_version, c.version);
}

INSTANTIATE_TEST_SUITE_P(
    Inference, InferenceCreateTest,
    ::testing::Values(
        CreateCase{"PatchVersionPasses", "vedezu", "1.0.7", "default", {}},
        CreateCase{"EmptyRunDevicePasses", "vedezu", "1.0.0", "", {}},
        CreateCase{"NewerMinor",
                   "vedezu",
                   "1.1.0",
                   "default",
                   {"nnx model inference node model(vedezu) minor version (1) should not be "
                    "greater than lib minor version (0)!\n",
                    "QVOP_NNX_SOK == ret\n"}},
        CreateCase{
            "OtherMajor",
            "vedezu",
            "2.0.0",
            "default",
            {"nnx model major version (2) != lib major version (1)!\n", "QVOP_NNX_SOK == ret\n"}},
        CreateCase{"TwoParts",
                   "vedezu",
                   "1.0",
                   "default",
                   {"cfg version format error. must major.minor.patch,only has size 2 \n",
                    "QVOP_NNX_SOK == ret\n"}},
        CreateCase{"EmptyPartsCount", "vedezu", "1..", "default", {}},
        CreateCase{"LatestPasses", "vedezu", "latest", "default", {}},
        CreateCase{"ZeroVersionPasses", "vedezu", "0.0.0.1", "default", {}},
        CreateCase{"NpuDevice",
                   "vedezu",
                   "1.0.0",
                   "npu",
                   {"((m_devType) == (QVIVS_ALG_DEV_TYPE_FPGA))\n", "QVOP_NNX_SOK == ret\n"}},
        CreateCase{"OtherEngineAsksForItsVersion",
                   "qvcnn",
                   "1.0.0",
                   "default",
                   {"Get platform Version fail.\n", "QVOP_NNX_SOK == ret\n"}},
        // "latest" is not checked: the engine name is the first refusal.
        CreateCase{"OtherEngineWithoutVersionCheck",
                   "qvcnn",
                   "latest",
                   "default",
                   {"((m_inferName.compare(\"vedezu\")) == (0))\n", "QVOP_NNX_SOK == ret\n"}}),
    [](const ::testing::TestParamInfo<CreateCase>& info) { return info.param.name; });

TEST_F(InferenceNodeTest, CreateBindsTheEngineMatricesIntoTheBlobs) {
  CInferenceNode* node = Created();
  ASSERT_NE(node, nullptr);
  // at() throws for a missing blob, which GoogleTest reports as a failure of this test.
  qvop_matrix_t input = node->m_map_bottom_matrix.at("data");
  qvop_matrix_t output = node->m_map_top_matrix.at("prob");
  // The node's maps are keyed by blob name and the engine by its own names. All of them give the
  // same handle, so what is written to the bottom matrix is the engine's input, with no copy
  // between.
  EXPECT_EQ(input, IAT_GetInputMatrix(node->m_inferEngine, "in0"));
  EXPECT_EQ(output, IAT_GetOutputMatrix(node->m_inferEngine, "out0"));
  EXPECT_EQ(workspace_->get_buffer_matrix("data", "cls"), input);
  // The buffer notes the node's name, "cls", which is also the key for asking for its matrix.
  EXPECT_EQ(workspace_->get_buffer("data")->m_names, std::vector<std::string>{"cls"});
  EXPECT_EQ(workspace_->get_buffer_matrix("prob", "cls"), output);
  EXPECT_EQ(node->m_map_bottom_matrix_type.at("data"), QVOP_MATRIX_32F);
  EXPECT_EQ(node->m_input_width, 4);
  EXPECT_EQ(node->m_input_height, 4);
  EXPECT_EQ(node->m_mem_flags, 3);
  EXPECT_EQ(node->m_top_mem_type.at("prob"), 3);
  EXPECT_EQ(node->m_batch, 1);
  // The engine's memory figures answer the memory query.
  int32_t host = -1;
  int32_t dev = -1;
  // The last argument selects the figure: 0 for the host, 1 for the device.
  ASSERT_EQ(IAT_get_meminfo(node->m_inferEngine, &host, 0), 0);
  ASSERT_EQ(IAT_get_meminfo(node->m_inferEngine, &dev, 1), 0);
  // Rules out two zeros, which would make the comparison below prove little.
  EXPECT_GT(host + dev, 0);
  uint32_t mem[8];
  // The pattern shows how much the command writes: two figures and two zeros, with the fifth word
  // left alone. A caller therefore needs room for four words.
  std::memset(mem, 0xA5, sizeof(mem));
  ASSERT_EQ(node->control(NNX_NODE_GET_MEM_INFO, mem), 0);
  EXPECT_EQ(mem[0], static_cast<uint32_t>(host));
  EXPECT_EQ(mem[1], static_cast<uint32_t>(dev));
  EXPECT_EQ(mem[2], 0u);
  EXPECT_EQ(mem[3], 0u);
  EXPECT_EQ(mem[4], 0xA5A5A5A5u);
  // destroy() clears the engine pointer, and a second call is harmless and succeeds as well.
  EXPECT_EQ(node->destroy(), 0);
  EXPECT_EQ(node->m_inferEngine, nullptr);
  EXPECT_EQ(node->destroy(), 0);
}

// The mapping is not checked at construction; a bad one shows up when create() looks up the
// engine's matrices.
TEST_F(InferenceNodeTest, MissingEngineBlobNamesFailTheCreation) {
  struct Case {
    std::vector<std::string> map_input;
    std::vector<std::string> map_output;
    std::vector<std::string> messages;
  };
  // In order: no mapping for the bottom, two engine names for one bottom where exactly one is
  // required, no mapping for the top, and a mapped name for which the engine has no matrix.
  const Case cases[] = {
      {{"other:in0"},
       {"prob:out0"},
       {"Can't found blob name:data! Please check config!\n", "s32Ret == 0\n",
        "ret == QVOP_NNX_SOK\n", "QVOP_NNX_SOK == ret\n"}},
      {{"data:in0", "data:in1"},
       {"prob:out0"},
       {"blobNameVec.size() == 1\n", "ret == QVOP_NNX_SOK\n", "QVOP_NNX_SOK == ret\n"}},
      {{"data:in0"},
       {"other:out0"},
       {"Can't found blob name! Please check config!\n", "s32Ret == 0\n", "ret == QVOP_NNX_SOK\n",
        "QVOP_NNX_SOK == ret\n"}},
      {{"data:in0"},
       {"prob:nothing"},
       {"syncMatrix != NULL\n", "ret == QVOP_NNX_SOK\n", "QVOP_NNX_SOK == ret\n"}},
  };
  for (const Case& c : cases) {
    NnxInferenceNode spec;
    spec.map_input = c.map_input;
    spec.map_output = c.map_output;
    CInferenceNode* node = Node(nnx_test::MeanModel(), spec);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->create(), -1);
    // The mapping is added to the failure text, since the loop would not otherwise tell which case
    // failed.
    EXPECT_EQ(TakeMessages(), c.messages) << c.map_input[0] << " " << c.map_output[0];
    // Released before the next turn replaces the graph and workspace it points to.
    node_.reset();
  }
}

TEST_F(InferenceNodeTest, RunsTheModelAndMarksTheBatchOfItsTops) {
  NnxInferenceNode spec = TwoInputs();
  CInferenceNode* node = Created(spec, nnx_test::TwoInputModel());
  ASSERT_NE(node, nullptr);
  qvop_matrix_t a = node->m_map_bottom_matrix.at("a");
  qvop_matrix_t b = node->m_map_bottom_matrix.at("b");
  qvop_matrix_t m = node->m_map_top_matrix.at("m");
  // Integer division gives four neighbours the same value: elements 0 to 3 hold 0, 4 to 7 hold 1,
  // up to 5. The 24 elements are two pictures of three channels with four values each, and each
  // group of four comes out as one of the six results.
  FillFloats(a, 24, [](int i) { return static_cast<float>(i / 4); });
  FillFloats(b, 24, [](int) { return 0.0f; });
  // Emptied first, so that the range of 2 found afterwards can only come from the run.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(m, 0, 0, 0), 0);
  ASSERT_EQ(node->run(), 0);
  EXPECT_EQ(Floats(m, 6), (std::vector<float>{0, 1, 2, 3, 4, 5}));
  int start = -1;
  int length = -1;
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(m, 0, &start, &length), 0);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 2);
  // One picture in both inputs: the tops carry one.
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(a, 0, 0, 1), 0);
  ASSERT_EQ(QVOP_Matrix_SetActiveRange(b, 0, 0, 1), 0);
  ASSERT_EQ(node->run(), 0);
  ASSERT_EQ(QVOP_Matrix_GetActiveRange(m, 0, &start, &length), 0);
  // The top had a length of 2 from the first run, so it is set anew by each run, not just
  // enlarged.
  EXPECT_EQ(length, 1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

// The SoC engine marks its own output matrices with the run batch; on the
// listed platforms the node also marks the matrix each top's blob holds for
// it (a stand-in matrix here shows which one was marked).
TEST_F(InferenceNodeTest, ListedPlatformsMarkTheTopBlobsWithTheRunBatch) {
  struct Case {
    int platform;
    bool marked;
  };
  // Three of the values must mark the blob's matrix and two must not, so the node's list is tested
  // from both sides.
  for (const Case& c :
       {Case{39, true}, Case{0, true}, Case{80, true}, Case{12, false}, Case{41, false}}) {
    Context* defaults = nullptr;
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&defaults), 0);
    // Copied by value, because the context that owns the configuration is destroyed on the next
    // line.
    qvop_nnx_platform_config_t config = *QVOP_NNX_Ctx_GetCfg(defaults);
    QVOP_NNX_Ctx_Destroy(defaults);
    config.platform_type = c.platform;
    // The node goes before the context it was built with.
    node_.reset();
    QVOP_NNX_Ctx_Destroy(ctx_);
    // If the creation below fails, TearDown must not find the destroyed context here.
    ctx_ = nullptr;
    ASSERT_EQ(QVOP_NNX_Ctx_Create(&ctx_, config), 0);
    CInferenceNode* node = Created(TwoInputs(), nnx_test::TwoInputModel());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->m_platform_type, c.platform);
    qvop_matrix_t engine = node->m_map_top_matrix.at("m");
    qvop_matrix_t stand_in = User({2, 3, 1, 1}, QVOP_MATRIX_32F);
    // Swapped in after create(), so the blob and the node's own map now hold different matrices
    // and the two marks can be told apart.
    ASSERT_EQ(workspace_->set_buffer_matrix("m", "cls", stand_in), 0);
    // Start 1 and length 1 both differ from the 0 and 2 that a marked matrix gets, so an untouched
    // range is easy to recognise.
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(stand_in, 0, 1, 1), 0);
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(engine, 0, 1, 1), 0);
    ASSERT_EQ(node->run(), 0);
    int start = -1;
    int length = -1;
    ASSERT_EQ(QVOP_Matrix_GetActiveRange(stand_in, 0, &start, &length), 0);
    EXPECT_EQ(start, c.marked ? 0 : 1) << c.platform;
    EXPECT_EQ(length, c.marked ? 2 : 1) << c.platform;
    // The engine's matrix is marked on all five platforms, including the two where the blob's is
    // not.
    ASSERT_EQ(QVOP_Matrix_GetActiveRange(engine, 0, &start, &length), 0);
    EXPECT_EQ(start, 0) << c.platform;
    EXPECT_EQ(length, 2) << c.platform;
    EXPECT_EQ(TakeMessages(), std::vector<std::string>());
  }
}

TEST_F(InferenceNodeTest, BottomsWithOtherBatchesFailUnlessExempt) {
  for (const bool exempt : {false, true}) {
    NnxInferenceNode spec = TwoInputs();
    // Takes b out of the batch comparison; the rest of the description is the same in both turns.
    if (exempt) spec.param = R"(,"bottom_no_check":["b:1"])";
    CInferenceNode* node = Created(spec, nnx_test::TwoInputModel());
    ASSERT_NE(node, nullptr);
    // b now holds one picture while a still has the full batch of 2.
    ASSERT_EQ(QVOP_Matrix_SetActiveRange(node->m_map_bottom_matrix.at("b"), 0, 0, 1), 0);
    if (exempt) {
      EXPECT_EQ(node->run(), 0);
      EXPECT_EQ(TakeMessages(), std::vector<std::string>());
    } else {
      // The batch of the first bottom is the reference: a gives 2, b gives 1, and the run stops
      // there.
      EXPECT_EQ(node->run(), -1);
      EXPECT_EQ(TakeMessages(),
                (std::vector<std::string>{"verify the ndim failed(preN:2, current bottom(b):1!!! "
                                          "please make sure bottom 's ndim is equal\n",
                                          "get_bottom_ndim Failed.\n"}));
    }
    // Must go before the next turn builds a new graph and workspace.
    node_.reset();
  }
}

TEST_F(InferenceNodeTest, ABoundMatrixIsConvertedInOnEveryRun) {
  CInferenceNode* node = Created();
  ASSERT_NE(node, nullptr);
  // The user matrix holds bytes while the engine's input holds floats, so it cannot be used
  // directly and has to be converted.
  qvop_matrix_t user = User({1, 3, 4, 4}, QVOP_MATRIX_8U);
  InputMatrixRecord record;
  // Clears the whole record, so no field reaches the node uninitialised.
  std::memset(&record, 0, sizeof(record));
  std::snprintf(record.blob_name, sizeof(record.blob_name), "data");
  record.matrix = user;
  ASSERT_EQ(node->control(NODE_CMD_INFER_SET_INPUT_MATRIX, &record), 0);
  qvop_matrix_t output = node->m_map_top_matrix.at("prob");
  // The second round would still show the first round's values if the matrix were converted only
  // when it was bound.
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(QVOP_Matrix_Write(user), 0);
    auto* p = static_cast<uint8_t*>(QVOP_Matrix_Ptr2(user, nullptr));
    // i / 16 is the channel, as each has 4 x 4 values. Round 1 writes 10, 20 and 30, round 2
    // writes 20, 40 and 60, and each channel comes back as its mean.
    for (int i = 0; i < 48; ++i) p[i] = static_cast<uint8_t>(round * 10 * (1 + i / 16));
    ASSERT_EQ(node->run(), 0);
    EXPECT_EQ(Floats(output, 3), (std::vector<float>{10.0f * round, 20.0f * round, 30.0f * round}));
  }
  // An unknown blob is refused by the node's own map, before the engine is asked.
  std::snprintf(record.blob_name, sizeof(record.blob_name), "zzz");
  EXPECT_EQ(node->control(NODE_CMD_INFER_SET_INPUT_MATRIX, &record), -1);
  // One side is 5 instead of 4. The name is valid again, so this refusal comes from the engine and
  // is logged with its return value, -1 in hexadecimal.
  record.matrix = User({1, 3, 5, 4}, QVOP_MATRIX_8U);
  std::snprintf(record.blob_name, sizeof(record.blob_name), "data");
  EXPECT_EQ(node->control(NODE_CMD_INFER_SET_INPUT_MATRIX, &record), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"inference node control NODE_CMD_INFER_SET_INPUT_MATRIX "
                                      "failed, pParam->blob_name:zzz is not in the map\n",
                                      "IAT_SetInputMatrix failed, ret:0xffffffff\n"}));
}

// 0x204 is not a supported command, yet with a null parameter it gets the same message as the
// others: the pointer is checked before the command is looked at.
TEST_F(InferenceNodeTest, EveryCommandRefusesANullParameter) {
  CInferenceNode* node = Created();
  ASSERT_NE(node, nullptr);
  for (uint32_t cmd :
       {NNX_NODE_INFER_GET_INPUT_RESO, NNX_NODE_INFER_SET_INPUT_CS, NNX_NODE_INFER_GET_CUDA_STREAM,
        NODE_CMD_INFER_GET_ENGINE_NAME, NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_TYPE,
        NNX_NODE_GET_MEM_INFO, NNX_NODE_SET_INPUT_CS_BY_NAME, 0x204u}) {
    EXPECT_EQ(node->control(cmd, nullptr), -1) << std::hex << cmd;
    // Drained on each turn, so one message per command is required.
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"(NULL != (param))\n"}) << std::hex << cmd;
  }
}

TEST_F(InferenceNodeTest, UnsupportedCommands) {
  CInferenceNode* node = Created();
  ASSERT_NE(node, nullptr);
  // A valid address, so that the refusal is about the command and not about the pointer.
  int32_t word = 0;
  for (uint32_t cmd : {0x204u, 0x207u, 0xF0000005u, 0xF0000007u, 0xF0000009u}) {
    EXPECT_EQ(node->control(cmd, &word), -1);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "unsupport cmd : 0x%x\n", cmd);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{expected});
  }
  // This command is recognised but cannot be served. It also returns -1, with a warning of its
  // own, and TakeLines is used because it gives the level besides the text.
  EXPECT_EQ(node->control(NNX_NODE_INFER_GET_CUDA_STREAM, &word), -1);
  auto lines = TakeLines();
  // Fatal, as the next lines index the first entry.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "Warning");
  EXPECT_EQ(lines[0].message, "unsupport get cuda stream, cmd : 0x203\n");
}

TEST_F(InferenceNodeTest, TextAndWordQueries) {
  NnxInferenceNode spec;
  spec.param = R"(,"infer_type":"fp32")";
  CInferenceNode* node = Created(spec);
  ASSERT_NE(node, nullptr);
  struct TextCase {
    uint32_t cmd;
    // The number of bytes the command may write, checked by the byte right behind them.
    size_t size;
    const char* text;
  };
  for (const TextCase& c : {TextCase{NODE_CMD_INFER_GET_ENGINE_NAME, 32, "vedezu"},
                            TextCase{NODE_CMD_INFER_GET_INFER_TYPE, 32, "fp32"},
                            TextCase{NODE_CMD_INFER_GET_VERSION, 128, "1.0.0"}}) {
    char buffer[160];
    // The fill makes a missing terminator or an overrun visible: 160 bytes are more than the
    // largest size, 128.
    std::memset(buffer, 'x', sizeof(buffer));
    ASSERT_EQ(node->control(c.cmd, buffer), 0);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.size], 'x') << "written past the buffer";
  }
  // The size is written as 64 bits, so a 32-bit variable would be too small here, unlike for the
  // two queries below.
  uint64_t weights = 0;
  ASSERT_EQ(node->control(NODE_CMD_INFER_GET_WEIGHTS_SIZE, &weights), 0);
  EXPECT_EQ(weights, nnx_test::MeanModel().size());
  int32_t word = 0;
  ASSERT_EQ(node->control(NODE_CMD_INFER_GET_BATCH, &word), 0);
  EXPECT_EQ(word, 1);
  // Reset, or the 1 from the batch query would pass for the depth.
  word = 0;
  ASSERT_EQ(node->control(NNX_NODE_INFER_GET_INPUT_DEPTH, &word), 0);
  EXPECT_EQ(word, 1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

TEST_F(InferenceNodeTest, EngineCommandsNeedTheEngine) {
  // Node and not Created: the engine pointer is still null.
  CInferenceNode* node = Node(nnx_test::MeanModel(), NnxInferenceNode());
  ASSERT_NE(node, nullptr);
  int32_t depth = 0;
  EXPECT_EQ(node->control(NNX_NODE_INFER_GET_INPUT_DEPTH, &depth), -1);
  ShapeEntry shape;
  std::memset(&shape, 0, sizeof(shape));
  // A name the node knows, so the missing engine is the only reason left to refuse.
  shape.name = "data";
  ShapeList shapes{&shape, 0, 1};
  EXPECT_EQ(node->control(QVOP_NNX_NODE_INFER_SET_INPUT_SHAPE, &shapes), -1);
  InputMatrixRecord record;
  std::memset(&record, 0, sizeof(record));
  std::snprintf(record.blob_name, sizeof(record.blob_name), "data");
  EXPECT_EQ(node->control(NODE_CMD_INFER_SET_INPUT_MATRIX, &record), -1);
  // The three refusals are collected together: each command logs the same check once and goes no
  // further.
  EXPECT_EQ(TakeMessages(), std::vector<std::string>(3, "(NULL != (m_inferEngine))\n"));
}

TEST_F(InferenceNodeTest, InputShapesGoToTheEngine) {
  CInferenceNode* node = Created();
  ASSERT_NE(node, nullptr);
  ShapeEntry shapes[2];
  std::memset(shapes, 0, sizeof(shapes));
  shapes[0].name = "data";
  shapes[0].word0 = 1;
  shapes[0].word1 = 2;
  shapes[1].name = "zzz";
  // The last field is the number of entries. Zero is refused even though the pointer is valid.
  ShapeList list{shapes, 0, 0};
  EXPECT_EQ(node->control(QVOP_NNX_NODE_INFER_SET_INPUT_SHAPE, &list), -1);
  list.num = 2;
  // The SoC engine keeps no input shapes: the first entry fails.
  EXPECT_EQ(node->control(QVOP_NNX_NODE_INFER_SET_INPUT_SHAPE, &list), -1);
  // The list now starts at the unknown name, which is why the message calls it shape[0]. It is
  // refused by the node's map and does not reach the engine.
  list.shapes = &shapes[1];
  list.num = 1;
  EXPECT_EQ(node->control(QVOP_NNX_NODE_INFER_SET_INPUT_SHAPE, &list), -1);
  // The call with two entries added only one message, so the list is given up at its first
  // failure. The first text has no line break, unlike the others.
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{
                "inference node control QVOP_NNX_NODE_INFER_SET_INPUT_SHAPE failed, pParam->num "
                "== 0",
                "IAT_SetInputShape failed, ret:0xffffffff\n",
                "inference node control QVOP_NNX_NODE_INFER_SET_INPUT_SHAPE failed, "
                "pParam->shape[0].name:zzz is not in the map\n"}));
}

TEST_F(InferenceNodeTest, ColourSpacesByName) {
  CInferenceNode* node = Node(nnx_test::TwoInputModel(), TwoInputs());
  ASSERT_NE(node, nullptr);
  struct Case {
    const char* name;
    int32_t cs;
    int ret;
    // What must be stored after the case, whether it was accepted or not.
    uint32_t stored;  // in "b"
    const char* message;
  };
  // The cases share one node and build on each other: code 2 stores 12, the four refusals leave it
  // there, 101 changes it to 14, and 8 puts it back to 188. Their order must therefore stay. 101
  // is accepted while 99 and 126 are refused, so a code beyond the range is not always an error.
  const Case cases[] = {
      {"b", 2, 0, 12, nullptr},
      {"b", 9, -1, 12, "NNX_NODE_SET_INPUT_CS_BY_NAME failed cs :9 >= 8\n"},
      {"b", 99, -1, 12, "NNX_NODE_SET_INPUT_CS_BY_NAME failed cs :99 >= 8\n"},
      {"b", 126, -1, 12, "NNX_NODE_SET_INPUT_CS_BY_NAME failed cs :126 >= 8\n"},
      {"b", -1, -1, 12, "NNX_NODE_SET_INPUT_CS_BY_NAME failed cs :-1 >= 8\n"},
      {"b", 101, 0, 14, nullptr},
      // 8 passes the range test but names no colour space: unset again.
      {"b", 8, 0, 188, nullptr},
      {"zzz", 2, -1, 188,
       "[cls] NNX_NODE_SET_INPUT_CS_BY_NAME failed can't match zzz in m_map_input_cs\n"},
  };
  // No engine is needed: the colour spaces sit in a map that the constructor fills.
  for (const Case& c : cases) {
    InputCsRecord record;
    std::memset(&record, 0, sizeof(record));
    std::snprintf(record.name, sizeof(record.name), "%s", c.name);
    record.cs = c.cs;
    EXPECT_EQ(node->control(NNX_NODE_SET_INPUT_CS_BY_NAME, &record), c.ret) << c.cs;
    EXPECT_EQ(node->m_map_input_cs.at("b"), c.stored) << c.cs;
    // The other input must keep its value, whatever happens to b.
    EXPECT_EQ(node->m_map_input_cs.at("a"), 188u) << c.cs;
    EXPECT_EQ(TakeMessages(), c.message != nullptr ? std::vector<std::string>{c.message}
                                                   : std::vector<std::string>())
        << c.cs;
  }
}

TEST_F(InferenceNodeTest, FirstInputColourSpace) {
  CInferenceNode* node = Node(nnx_test::TwoInputModel(), TwoInputs());
  ASSERT_NE(node, nullptr);
  int32_t code = 7;
  // Without a name the command applies to the first input only. Code 7 is stored as 18, and b
  // stays unset.
  ASSERT_EQ(node->control(NNX_NODE_INFER_SET_INPUT_CS, &code), 0);
  EXPECT_EQ(node->m_map_input_cs.at("a"), 18u);
  EXPECT_EQ(node->m_map_input_cs.at("b"), 188u);
  // Overwritten so that the 7 must come from the node, which translates the stored 18 back.
  code = -1;
  ASSERT_EQ(node->control(NNX_NODE_INFER_GET_INPUT_CS, &code), 0);
  EXPECT_EQ(code, 7);
  // A code without a counterpart is refused, and the value stored before survives.
  code = 50;
  EXPECT_EQ(node->control(NNX_NODE_INFER_SET_INPUT_CS, &code), -1);
  EXPECT_EQ(node->m_map_input_cs.at("a"), 18u);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"qvivs_cs != QVIVS_COLORSPACE_NR\n"});
}

TEST_F(InferenceNodeTest, PictureInputResolutionFollowsItsColourSpace) {
  for (const bool nv12 : {true, false}) {
    CInferenceNode* node = Node(nnx_test::PictureModel(), NnxInferenceNode());
    ASSERT_NE(node, nullptr);
    // The colour space is given between construction and create(), so it is in place when the
    // resolution is worked out.
    if (nv12) {
      InputCsRecord record;
      std::memset(&record, 0, sizeof(record));
      std::snprintf(record.name, sizeof(record.name), "data");
      record.cs = 2;
      ASSERT_EQ(node->control(NNX_NODE_SET_INPUT_CS_BY_NAME, &record), 0);
    }
    ASSERT_EQ(node->create(), 0);
    NodeReso reso{0, 0};
    ASSERT_EQ(node->control(NNX_NODE_INFER_GET_INPUT_RESO, &reso), 0);
    EXPECT_EQ(reso.width, 640);
    // The NV12 view holds its chroma rows below the 320 picture rows.
    EXPECT_EQ(reso.height, nv12 ? 320 : 480);
    NameValueEntry entries[4];
    std::memset(entries, 0, sizeof(entries));
    // The name is preset to show that the command fills in values and the count but leaves names
    // alone.
    std::snprintf(entries[0].name, sizeof(entries[0].name), "keep");
    NameValueList list{entries, 0, 4};
    ASSERT_EQ(node->control(NNX_NODE_INFER_GET_INPUTS_NAME_AND_RESO, &list), 0);
    // An input without a colour space is left out of the list, and the command still succeeds with
    // a count of 0.
    EXPECT_EQ(list.num, nv12 ? 1u : 0u);
    EXPECT_STREQ(entries[0].name, "keep");
    // Width sits in the low 16 bits and height in the high 16 bits: 640 + 320 * 65536.
    EXPECT_EQ(static_cast<uint32_t>(entries[0].value), nv12 ? (640u | (320u << 16)) : 0u);
    const NodeReso stored = node->m_map_input_reso.at("data");
    EXPECT_EQ(stored.width, nv12 ? 640 : 0);
    EXPECT_EQ(stored.height, nv12 ? 320 : 0);
    list.num = 0;
    // The capacity is compared with the number of inputs, 1, even in the turn where no entry would
    // be written.
    EXPECT_EQ(node->control(NNX_NODE_INFER_GET_INPUTS_NAME_AND_RESO, &list), -1);
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{"NNX_NODE_INFER_GET_INPUTS_NAME_AND_RESO failed "
                                       "pParam->num:0 should more than  netinput_num:1\n"});
    node_.reset();
  }
}

struct ListCase {
  uint32_t cmd;
  // A printf pattern that takes the given capacity first and the needed number second.
  const char* capacity_message;
  // The expected entries in order; their number is also the capacity the command needs.
  std::vector<std::string> names;
  std::vector<int32_t> values;  // empty: matrix handles
};

class InferenceListTest : public InferenceNodeTest,
                          public ::testing::WithParamInterface<ListCase> {};

TEST_P(InferenceListTest, ListsNeedRoomForEveryEntry) {
  const ListCase& c = GetParam();
  NnxInferenceNode spec = TwoInputs();
  // Types are configured here so that the two lists of JSON types have something to return.
  spec.common = R"(,"bottom_data_type":["uint8","fp16"],"top_data_type":["int8"])";
  CInferenceNode* node = Created(spec, nnx_test::TwoInputModel());
  ASSERT_NE(node, nullptr);
  NameValueEntry entries[4];
  std::memset(entries, 0, sizeof(entries));
  // The largest capacity that must still fail: 1 for two inputs, 0 for the single output.
  const uint32_t short_by_one = static_cast<uint32_t>(c.names.size()) - 1;
  NameValueList list{entries, 0, short_by_one};
  EXPECT_EQ(node->control(c.cmd, &list), -1);
  char expected[256];
  std::snprintf(expected, sizeof(expected), c.capacity_message, short_by_one,
                static_cast<unsigned long>(c.names.size()));
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{expected});
  // A refusal leaves the caller's count as it was.
  EXPECT_EQ(list.num, short_by_one);
  // More room than needed: the count comes back as the number of entries written.
  list.num = 4;
  ASSERT_EQ(node->control(c.cmd, &list), 0);
  // Fatal, as the loop below reads that many entries.
  ASSERT_EQ(list.num, c.names.size());
  for (size_t k = 0; k < c.names.size(); ++k) {
    EXPECT_EQ(std::string(entries[k].name), c.names[k]);
    // Three kinds of answer: plain values, the node's own bottom matrices, or the matrices that
    // the workspace holds for the tops.
    if (!c.values.empty()) {
      EXPECT_EQ(entries[k].value, c.values[k]) << c.names[k];
    } else if (c.cmd == NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_MARTIX) {
      EXPECT_EQ(entries[k].matrix, node->m_map_bottom_matrix.at(c.names[k]));
    } else {
      EXPECT_EQ(entries[k].matrix, workspace_->get_buffer_matrix(c.names[k], "cls"));
    }
  }
}

// The first two cases show two views of the same inputs. The engine takes 32-bit floats for both,
// while the JSON list returns the configured uint8 and fp16. The colour spaces were never set, and
// the command reports each as 1.
INSTANTIATE_TEST_SUITE_P(
    Inference, InferenceListTest,
    ::testing::Values(
        ListCase{NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_TYPE,
                 "NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_TYPE failed pParam->num:%d should more "
                 "than  netinput_num:%lu\n",
                 {"a", "b"},
                 {QVOP_MATRIX_32F, QVOP_MATRIX_32F}},
        ListCase{NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE,
                 "NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE failed pParam->num:%d "
                 "should more than  netinput_num:%lu\n",
                 {"a", "b"},
                 {QVOP_MATRIX_8U, QVOP_MATRIX_16F}},
        ListCase{NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_TOP_DATA_TYPE,
                 "NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_TOP_DATA_TYPE failed pParam->num:%d "
                 "should more than  netinput_num:%lu\n",
                 {"m"},
                 {QVOP_MATRIX_8S}},
        ListCase{NODE_CMD_INFER_GET_INPUT_CS_BY_NAME,
                 "NODE_CMD_INFER_GET_INPUT_CS_BY_NAME failed pParam->num:%d should more than  "
                 "netinput_num:%lu\n",
                 {"a", "b"},
                 {1, 1}},
        ListCase{NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_MARTIX,
                 "NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_MARTIX failed pParam->num:%d should "
                 "more than  netinput_num:%lu\n",
                 {"a", "b"},
                 {}},
        ListCase{NODE_CMD_INFER_GET_TOP_DATA_NAME_AND_MARTIX,
                 "NODE_CMD_INFER_GET_TOP_DATA_NAME_AND_MARTIX failed pParam->num:%d should more "
                 "than  netinput_num:%lu\n",
                 {"m"},
                 {}}));

TEST_F(InferenceNodeTest, BottomTypeListOfTwoInputs) {
  // No types are configured here, unlike in the list test above.
  CInferenceNode* node = Created(TwoInputs(), nnx_test::TwoInputModel());
  ASSERT_NE(node, nullptr);
  NameValueEntry entries[4];
  std::memset(entries, 0, sizeof(entries));
  // Room for one entry while the node has two inputs.
  NameValueList list{entries, 0, 1};
  EXPECT_EQ(node->control(NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_TYPE, &list), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_TYPE failed "
                                     "pParam->num:1 should more than  netinput_num:2\n"});
  list.num = 4;
  // These types come from the engine's matrices, so both inputs are listed even without configured
  // types.
  ASSERT_EQ(node->control(NODE_CMD_INFER_GET_BOTTOM_DATA_NAME_AND_TYPE, &list), 0);
  EXPECT_EQ(list.num, 2u);
  // Without configured types the JSON lists are empty.
  list.num = 4;
  // Having nothing to list is a success with a count of 0, not a refusal.
  ASSERT_EQ(node->control(NODE_CMD_INFER_GET_NODE_NAME_AND_JSON_BOTTOM_DATA_TYPE, &list), 0);
  EXPECT_EQ(list.num, 0u);
}

}  // namespace inference_node_test
