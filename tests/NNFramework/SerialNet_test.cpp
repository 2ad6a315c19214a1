#include "core/SerialNet.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Context.h"
#include "core/Workspace.h"
#include "nnx_fixture.h"
#include "qv_test/temp_dir.h"
#include "qvop_image.h"
#include "register_graph_fixture.h"

namespace serial_net_test {

using namespace QVOP::NNX;
using nnx_test::TestNode;
using nnx_test::TestNodeTable;

// Sets environment variables for one test.
class ScopedEnv {
 public:
  void Set(const char* name, const std::string& value) {
    names_.push_back(name);
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const char* name : names_) unsetenv(name);
  }

 private:
  std::vector<const char*> names_;
};

class SerialNetTest : public nnx_test::NnxSdkTest {
 protected:
  void SetUp() override {
    nnx_test::NnxSdkTest::SetUp();
    TestNodeTable::Get().Clear();
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
  }
  void TearDown() override {
    net_.reset();
    workspace_.reset();
    graph_.reset();
    for (qvop_image_t image : images_) QVOP_Image_Destroy(image);
    QVOP_NNX_Ctx_Destroy(ctx_);
    nnx_test::NnxSdkTest::TearDown();
  }

  // The network over the test nodes; null when its construction failed.
  CSerialNet* Build(const std::vector<std::string>& nodes, const std::string& name = "net") {
    // An earlier network goes before its graph and workspace.
    net_.reset();
    workspace_.reset();
    graph_.reset(nnx_test::MakeTestGraph(dir_, name, nodes));
    EXPECT_NE(graph_, nullptr);
    if (!graph_) return nullptr;
    workspace_ = std::make_unique<CWorkspace>(name, ctx_);
    net_.reset(CreateNet(graph_.get(), ctx_, workspace_.get()));
    return net_.get();
  }
  std::vector<std::string> Names() const { return net_->m_node_names; }

  qv_test::TempDir dir_;
  Context* ctx_ = nullptr;
  std::unique_ptr<IGraph> graph_;
  std::unique_ptr<CWorkspace> workspace_;
  std::unique_ptr<CSerialNet> net_;
  std::vector<qvop_image_t> images_;
};

const std::vector<std::string> kChain = {TestNode("A", R"("in")", R"("a")"),
                                         TestNode("B", R"("a")", R"("b")"),
                                         TestNode("C", R"("b")", R"("out")")};

TEST_F(SerialNetTest, ConstructionCreatesBlobsAndNodesInOrder) {
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_INFO);
  CSerialNet* net = Build(kChain, "chain");
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(net->m_net_batch, 0xFFFFFFFFu);
  EXPECT_EQ(net->batch_size(), -1);
  std::vector<std::string> infos;
  for (const auto& line : TakeLines()) {
    const bool network = !infos.empty() || line.message.rfind("Constructing", 0) == 0;
    if (line.level == "Info" && network) infos.push_back(line.message);
  }
  EXPECT_EQ(infos,
            (std::vector<std::string>{"Constructing CSerialNet chain.\n", "add buffer in\n",
                                      "add buffer a\n", "add buffer b\n", "add buffer out\n"}));
  for (const char* id : {"A", "B", "C"}) EXPECT_EQ(TestNodeTable::Get().Find(id)->creates, 1);
}

TEST_F(SerialNetTest, NodesThatCompleteLaterAreCreatedOverSeveralPasses) {
  CSerialNet* net =
      Build({TestNode("A", R"("in")", R"("a")", R"(,"complete_on":3)"), kChain[1], kChain[2]});
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(TestNodeTable::Get().Find("A")->creates, 3);
  EXPECT_EQ(TestNodeTable::Get().Find("B")->creates, 1);
  EXPECT_EQ(TestNodeTable::Get().Find("C")->creates, 1);
}

TEST_F(SerialNetTest, LinkingStopsWhenANodeNeverCompletes) {
  EXPECT_EQ(Build({kChain[0], TestNode("B", R"("a")", R"("b")", R"(,"complete_on":1000)")}),
            nullptr);
  EXPECT_EQ(TestNodeTable::Get().Find("B")->creates, 64);
  auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "linking stopped after 64 passes, node B is still not created\n");
  EXPECT_EQ(messages[1], "new CSerialNet failed!!!! \n");
}

TEST_F(SerialNetTest, AFailingCreateFailsTheNetwork) {
  EXPECT_EQ(Build({kChain[0], TestNode("B", R"("a")", R"("b")", R"(,"fail_create":1)")}), nullptr);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"QVOP_NNX_SOK == ret\n", "new CSerialNet failed!!!! \n"}));
  // The nodes made so far were destroyed with the network.
  EXPECT_EQ(TestNodeTable::Get().Find("A")->destroys, 1);
  EXPECT_TRUE(TestNodeTable::Get().Find("A")->made.empty());
}

TEST_F(SerialNetTest, ProfilingOnlyForTheChosenGraph) {
  ScopedEnv env;
  env.Set("QVNNX_PROFILE_SWITCH", "1");
  env.Set("QVNNX_PROFILE_COUNT", "5");
  env.Set("QVNNX_PROFILE_SAVE_OFF", "1");
  env.Set("QVNNX_PROFILE_CHOOSE_NAME", "other");
  ASSERT_NE(Build(kChain, "mine"), nullptr);
  EXPECT_FALSE(net_->m_profile_switch);
  env.Set("QVNNX_PROFILE_CHOOSE_NAME", "mine2");
  ASSERT_NE(Build(kChain, "mine2"), nullptr);
  EXPECT_TRUE(net_->m_profile_switch);
  EXPECT_EQ(net_->m_profile_count, 5);
  EXPECT_EQ(net_->m_profile_save, 0);
}

TEST_F(SerialNetTest, DataConvertNodeFollowsABlobWithASecondMatrix) {
  CSerialNet* net = Build({kChain[0], TestNode("B", R"("a")", R"("b")", R"(,"second_into":"a")"),
                           kChain[2], TestNode("D", R"("b")", R"("d")", R"(,"second_into":"b")")});
  ASSERT_NE(net, nullptr);
  // b (B's top) holds D's own matrix too, and B has successors.
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"A", "dataConvert_1", "B", "dataConvert_3", "C", "D"}));
  ASSERT_EQ(net->run(), 0);
  EXPECT_EQ(TestNodeTable::Get().TakeRunOrder(), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST_F(SerialNetTest, NodeWithoutSuccessorGetsNoDataConvertNode) {
  CSerialNet* net = Build({kChain[0], TestNode("B", R"("a")", R"("b")", R"(,"second_into":"a")")});
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "dataConvert_1", "B"}));
  CSerialNet* alone = Build({TestNode("S", R"("x")", R"("y")", R"(,"second_into":"x")")});
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(Names(), std::vector<std::string>{"S"});
}

struct RunCase {
  const char* name;
  int result_of_b;
  int run_result;
  std::vector<std::string> order;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class SerialNetRunTest : public SerialNetTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(SerialNetRunTest, NodeResultsSteerThePass) {
  const RunCase& c = GetParam();
  ASSERT_NE(Build({kChain[0],
                   TestNode("B", R"("a")", R"("b")",
                            ",\"process_result\":" + std::to_string(c.result_of_b)),
                   kChain[2]}),
            nullptr);
  TakeMessages();
  EXPECT_EQ(net_->run(), c.run_result);
  EXPECT_EQ(TestNodeTable::Get().TakeRunOrder(), c.order);
  std::vector<std::string> expected;
  if (c.run_result != 0) expected.push_back("NNX runtime failure\n");
  EXPECT_EQ(TakeMessages(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Results, SerialNetRunTest,
    ::testing::Values(RunCase{"GoOn", 0, 0, {"A", "B", "C"}}, RunCase{"EndEarly", 1, 0, {"A", "B"}},
                      RunCase{"Two", 2, -1, {"A", "B"}}, RunCase{"Minus", -1, -1, {"A", "B"}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

TEST_F(SerialNetTest, ImageInputsArePassedOver) {
  ASSERT_NE(Build({TestNode("A", R"("pics","in")", R"("a")", R"(,"make_inputs":0)")}), nullptr);
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&image, 4, 2, 1, QVOP_MATRIX_8U, nullptr, 1, 0), 0);
  images_.push_back(image);
  ASSERT_EQ(workspace_->set_buffer_image("pics", "A", ImageList{image}), 0);
  EXPECT_EQ(net_->run(), 0);
  TakeMessages();
}

struct DumpCase {
  int direction;
  int count;
  std::vector<std::string> files;
};

TEST_F(SerialNetTest, DumpsFollowDirectionAndCount) {
  const char* const all[] = {"Input_0.in", "Output_0.a", "Input_1.a",
                             "Output_1.b", "Input_2.b",  "Output_2.out"};
  const DumpCase cases[] = {
      {1, -1, {"Input_0.in", "Input_1.a", "Input_2.b"}},
      {0, -1, {"Output_0.a", "Output_1.b", "Output_2.out"}},
      {2, -1, {"Input_0.in", "Output_0.a", "Input_1.a", "Output_1.b", "Input_2.b", "Output_2.out"}},
      {2, 2, {"Input_0.in", "Output_0.a", "Input_1.a", "Output_1.b"}},
  };
  ASSERT_NE(Build(kChain), nullptr);
  for (const DumpCase& c : cases) {
    qv_test::TempDir dumps;
    NetDumpParam param{1, c.count, 0, c.direction, dumps.path().c_str(), 0, nullptr};
    ASSERT_EQ(net_->control(nullptr, NNX_NET_SET_DUMP, &param), 0);
    ASSERT_EQ(net_->run(), 0);
    std::vector<std::string> written;
    for (const char* stem : all) {
      if (qv_test::ReadFileText(dumps.path() + "/" + stem + ".1_1_2_4.32F.txt") != "")
        written.push_back(stem);
    }
    EXPECT_EQ(written, c.files) << "direction " << c.direction << " count " << c.count;
  }
  TakeMessages();
}

TEST_F(SerialNetTest, ImageBottomsAreDumpedPerPicture) {
  ASSERT_NE(Build({TestNode("A", R"("pics")", R"("a")", R"(,"make_inputs":0)"),
                   TestNode("B", R"("a")", R"("b")")}),
            nullptr);
  qvop_image_t images[2] = {nullptr, nullptr};
  for (auto& image : images) {
    ASSERT_EQ(QVOP_Image_Create(&image, 4, 2, 1, QVOP_MATRIX_8U, nullptr, 1, 0), 0);
    images_.push_back(image);
  }
  ASSERT_EQ(workspace_->set_buffer_image("pics", "A", ImageList{images[0], images[1]}), 0);
  qv_test::TempDir dumps;
  NetDumpParam param{1, 1, 0, 1, dumps.path().c_str(), 0, "run7"};
  ASSERT_EQ(net_->control(nullptr, NNX_NET_SET_DUMP, &param), 0);
  ASSERT_EQ(net_->run(), 0);
  EXPECT_NE(qv_test::ReadFileText(dumps.path() + "/run7.Input_0.pics.0.1_1_2_4.8U.txt"), "");
  EXPECT_NE(qv_test::ReadFileText(dumps.path() + "/run7.Input_16.pics.0.1_1_2_4.8U.txt"), "");
  TakeMessages();
}

TEST_F(SerialNetTest, ProfilingCycleReportsOnTheCountedRun) {
  ScopedEnv env;
  env.Set("QVNNX_PROFILE_SWITCH", "1");
  env.Set("QVNNX_PROFILE_COUNT", "3");
  env.Set("QVNNX_DUMP_PATH", dir_.path());
  ASSERT_NE(Build(kChain, "prof"), nullptr);
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_WARNING);
  TakeMessages();
  auto profile_lines = [this] {
    int nodes = 0;
    int summaries = 0;
    for (const std::string& m : TakeMessages()) {
      if (m.rfind("Node [ ", 0) == 0) ++nodes;
      if (m.find("net prof profile  latency:") != std::string::npos) ++summaries;
    }
    return std::make_pair(nodes, summaries);
  };
  ASSERT_EQ(net_->run(), 0);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("qvnnx"), ALG_LOG_INFO);
  ASSERT_EQ(net_->run(), 0);
  EXPECT_EQ(profile_lines(), std::make_pair(0, 0));
  ASSERT_EQ(net_->run(), 0);
  EXPECT_EQ(profile_lines(), std::make_pair(3, 1));
  EXPECT_EQ(net_->m_run_count, 3);
  ASSERT_EQ(net_->run(), 0);
  EXPECT_EQ(net_->m_run_count, 1);  // a new cycle
  EXPECT_EQ(profile_lines(), std::make_pair(0, 0));
  NetProfileParam off{0, 0, 0, 0, nullptr};
  ASSERT_EQ(net_->control(nullptr, NNX_NET_SET_PROFILE, &off), 0);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("qvnnx"), ALG_LOG_WARNING);
}

TEST_F(SerialNetTest, ProfilingWithoutACountAveragesNothing) {
  ScopedEnv env;
  env.Set("QVNNX_PROFILE_SWITCH", "1");
  env.Set("QVNNX_PROFILE_SAVE_OFF", "1");
  ASSERT_NE(Build(kChain), nullptr);
  ASSERT_EQ(net_->run(), 0);
  EXPECT_EQ(net_->m_total_cost, 0u);
  uint8_t record[64];
  std::memset(record, 0xFF, sizeof(record));
  net_->m_run_count = 0;
  net_->m_profile_count = 0;
  ASSERT_EQ(net_->control(nullptr, NNX_NET_GET_PROFILE_INFO, record), 0);
  int32_t batch;
  float total, infer, ratio;
  std::memcpy(&batch, record, 4);
  std::memcpy(&total, record + 4, 4);
  std::memcpy(&infer, record + 8, 4);
  std::memcpy(&ratio, record + 12, 4);
  EXPECT_EQ(batch, 0);
  EXPECT_EQ(total, 0.0f);
  EXPECT_EQ(infer, 0.0f);
  EXPECT_EQ(ratio, 100.0f);
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_WARNING);
  TakeMessages();
}

TEST_F(SerialNetTest, ANetworkWithoutNodesRunsAndProfiles) {
  ScopedEnv env;
  env.Set("QVNNX_PROFILE_SWITCH", "1");
  env.Set("QVNNX_PROFILE_COUNT", "1");
  env.Set("QVNNX_PROFILE_NOT_COVER_SWITCH", "1");
  env.Set("QVNNX_DUMP_PATH", dir_.path());
  ASSERT_NE(Build({}, "empty"), nullptr);
  EXPECT_TRUE(net_->m_nodes.empty());
  ASSERT_EQ(net_->run(), 0);
  ASSERT_EQ(net_->run(), 0);
  const std::string report = qv_test::ReadFileText(dir_.path() + "/profile.empty.json");
  EXPECT_NE(report.find("\"run_batch\":0,"), std::string::npos) << report;
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_WARNING);
  TakeMessages();
}

TEST_F(SerialNetTest, NetworkCommands) {
  ASSERT_NE(Build({kChain[0], kChain[1], TestNode("C", R"("a","b")", R"("out")")}, "cmds"),
            nullptr);
  EXPECT_EQ(net_->control("nope", 0x1, nullptr), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"error node_name:nope  can't find it\n"});

  uint32_t mem[16];
  std::memset(mem, 0xFF, sizeof(mem));
  ASSERT_EQ(net_->control(nullptr, NNX_NODE_GET_MEM_INFO, mem), 0);
  EXPECT_EQ(mem[0], 12u);  // 3 x 4096 bytes
  EXPECT_EQ(mem[1], 6u);
  EXPECT_EQ(mem[2], 0u);
  EXPECT_EQ(mem[15], 0u);
  EXPECT_EQ(net_->control(nullptr, NNX_NODE_GET_MEM_INFO, nullptr), -1);

  char name[192];
  std::memset(name, 'x', sizeof(name));
  ASSERT_EQ(net_->control(nullptr, NNX_NET_GET_NAME, name), 0);
  EXPECT_STREQ(name, "cmds");
  EXPECT_EQ(name[191], '\0');

  struct {
    char blob[128];
    int32_t result;
  } query;
  std::memset(&query, 0, sizeof(query));
  std::snprintf(query.blob, sizeof(query.blob), "a");  // read by B and C
  query.result = 7;
  ASSERT_EQ(net_->control(nullptr, NNX_NET_QUERY_SINGLE_PREPROC_CONSUMER, &query), 0);
  EXPECT_EQ(query.result, 0);
  EXPECT_EQ(net_->control(nullptr, 0x1234, mem), -1);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"(NULL != (pOutInfo))\n",
                                                      "Unsupport cmd:0x1234 for null name\n"}));
}

TEST_F(SerialNetTest, ProfileInfoAveragesTheRuns) {
  ASSERT_NE(Build(kChain), nullptr);
  net_->m_node_cost = {3000, 1000, 2000};
  net_->m_run_count = 2;
  net_->m_run_batch_sum = 5;
  uint8_t record[64];
  ASSERT_EQ(net_->control(nullptr, NNX_NET_GET_PROFILE_INFO, record), 0);
  int32_t batch;
  float total, infer, ratio;
  std::memcpy(&batch, record, 4);
  std::memcpy(&total, record + 4, 4);
  std::memcpy(&infer, record + 8, 4);
  std::memcpy(&ratio, record + 12, 4);
  EXPECT_EQ(batch, 2);
  EXPECT_FLOAT_EQ(total, 3.0f);
  EXPECT_FLOAT_EQ(infer, 0.0f);  // no inference nodes
  EXPECT_FLOAT_EQ(ratio, 0.0f);
}

class DebugBottomTest : public SerialNetTest {
 protected:
  void SetUp() override {
    SerialNetTest::SetUp();
    ASSERT_NE(Build({kChain[0], kChain[1], TestNode("C", R"("a","b")", R"("out")")}), nullptr);
    std::memset(infos_, 0, sizeof(infos_));
  }
  int Ask(const char* node, uint32_t num) {
    param_ = DebugBottomParam{infos_, 0, num};
    return net_->control(node, NNX_NODE_GET_DEBUG_BOTTOM_MATRIX, &param_);
  }
  DebugBottomInfo infos_[4];
  DebugBottomParam param_{};
};

TEST_F(DebugBottomTest, RefusalsOfTheCommand) {
  EXPECT_EQ(net_->control("C", NNX_NODE_GET_DEBUG_BOTTOM_MATRIX, nullptr), -1);
  param_ = DebugBottomParam{nullptr, 0, 2};
  EXPECT_EQ(net_->control("C", NNX_NODE_GET_DEBUG_BOTTOM_MATRIX, &param_), -1);
  EXPECT_EQ(Ask("C", 0), -1);
  EXPECT_EQ(Ask("C", 1), -1);  // all bottoms asked for with room for one
  std::snprintf(infos_[0].name, 128, "zzz");
  EXPECT_EQ(Ask("C", 1), -1);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{
                "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed param is null\n",
                "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed infos is null\n",
                "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed num is == 0\n",
                "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed pParam->num:1 should more than  "
                "m_bottom_name num:2\n",
                "NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed name:zzz is not correct\n"}));
}

TEST_F(DebugBottomTest, AllBottomsAndNamedForms) {
  ASSERT_EQ(Ask("C", 4), 0);
  EXPECT_EQ(param_.num, 2u);
  EXPECT_STREQ(infos_[0].name, "a");
  EXPECT_STREQ(infos_[1].name, "b");
  qvop_matrix_t a_copy = infos_[0].matrix[0];
  ASSERT_TRUE(QVOP_Matrix_Is_Valid(a_copy));
  EXPECT_NE(a_copy, workspace_->get_buffer_matrix("a", "C"));
  DebugBottomInfo named[2];
  std::memset(named, 0, sizeof(named));
  std::snprintf(named[0].name, 128, "a");
  param_ = DebugBottomParam{named, 0, 2};
  ASSERT_EQ(net_->control("C", NNX_NODE_GET_DEBUG_BOTTOM_MATRIX, &param_), 0);
  EXPECT_EQ(param_.num, 1u);
  EXPECT_EQ(named[0].matrix[0], a_copy);
  // A slot the caller did not clear is refused.
  param_ = DebugBottomParam{named, 0, 1};
  EXPECT_EQ(net_->control("C", NNX_NODE_GET_DEBUG_BOTTOM_MATRIX, &param_), -1);
  TakeMessages();

  // What the caller writes into the debug matrix reaches the bottom before
  // the node runs.
  ASSERT_EQ(QVOP_Matrix_Write(a_copy), 0);
  auto* data = static_cast<float*>(QVOP_Matrix_Ptr2(a_copy, nullptr));
  for (int i = 0; i < 8; ++i) data[i] = 1.5f + i;
  ASSERT_EQ(net_->run(), 0);
  qvop_matrix_t bottom = workspace_->get_buffer_matrix("a", "C");
  ASSERT_EQ(QVOP_Matrix_Read(bottom), 0);
  EXPECT_FLOAT_EQ(static_cast<float*>(QVOP_Matrix_Ptr2(bottom, nullptr))[7], 8.5f);
  // The network destroys the debug matrices: the fixture finds no block of
  // theirs left after the stop.
}

}  // namespace serial_net_test
