#include "core/SerialNet.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Context.h"
#include "core/Workspace.h"
#include "journal_node_fixture.h"
#include "model_graph_fixture.h"
#include "nnx_fixture.h"
#include "node/CustomNode.h"
#include "node/InferenceNode.h"
#include "node/TransposeNode.h"
#include "qv_test/temp_dir.h"
#include "qvop_image.h"
#include "register_graph_fixture.h"

namespace serial_net_test {

using namespace QVOP::NNX;
using nnx_test::ScopedEnv;
using nnx_test::TestNode;
using nnx_test::TestNodeTable;

// Owns one network at a time together with what the network points at. Tests call Build and then
// use either the returned pointer or net_, which are the same object.
class SerialNetTest : public nnx_test::NnxSdkTest {
 protected:
  void SetUp() override {
    nnx_test::NnxSdkTest::SetUp();
    // The table is shared by the whole process, so counts left by an earlier test would otherwise
    // add to this one's.
    TestNodeTable::Get().Clear();
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
  }
  void TearDown() override {
    // The network was created with pointers to the graph, the workspace and the context, so it has
    // to go before them. The images follow the workspace that was handed their handles, and the
    // context goes last, just before the SDK stops.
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
    // A graph that can't be made is reported here and also gives null, so a test that expects null
    // from a failed network still fails for a bad graph.
    EXPECT_NE(graph_, nullptr);
    if (!graph_) return nullptr;
    workspace_ = std::make_unique<CWorkspace>(name, ctx_);
    // The fixture keeps ownership; the pointer that Build returns is good only until the next
    // Build or TearDown.
    net_.reset(CreateNet(graph_.get(), ctx_, workspace_.get()));
    return net_.get();
  }
  // Needs a network, so call it only after a Build that succeeded. The list includes the convert
  // nodes that construction puts between the graph's own nodes.
  std::vector<std::string> Names() const { return net_->m_node_names; }

  qv_test::TempDir dir_;
  Context* ctx_ = nullptr;
  std::unique_ptr<IGraph> graph_;
  std::unique_ptr<CWorkspace> workspace_;
  std::unique_ptr<CSerialNet> net_;
  // Handles put here are destroyed in TearDown, after the workspace that refers to them.
  std::vector<qvop_image_t> images_;
};

// Three nodes in a row over four blobs: in, a, b and out. The arguments of TestNode are the name,
// the bottoms and the tops as JSON list contents, and optionally more JSON members, which must
// start with a comma.
const std::vector<std::string> kChain = {TestNode("A", R"("in")", R"("a")"),
                                         TestNode("B", R"("a")", R"("b")"),
                                         TestNode("C", R"("b")", R"("out")")};

TEST_F(SerialNetTest, ConstructionCreatesBlobsAndNodesInOrder) {
  // The construction lines are logged at info level, so the level has to be set before Build.
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_INFO);
  CSerialNet* net = Build(kChain, "chain");
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "C"}));
  // No node here gives the network a batch, so the field keeps all its bits set, which
  // batch_size() returns as -1.
  EXPECT_EQ(net->m_net_batch, 0xFFFFFFFFu);
  EXPECT_EQ(net->batch_size(), -1);
  std::vector<std::string> infos;
  for (const auto& line : TakeLines()) {
    // Collecting starts at the first line that begins with "Constructing" and then goes on for the
    // later info lines, so whatever was logged before the network is left out.
    const bool network = !infos.empty() || line.message.rfind("Constructing", 0) == 0;
    if (line.level == "Info" && network) infos.push_back(line.message);
  }
  // Blob a is the top of A and the bottom of B, yet it is added once: three nodes with two blobs
  // each give four buffers, in the order they are first met.
  EXPECT_EQ(infos,
            (std::vector<std::string>{"Constructing CSerialNet chain.\n", "add buffer in\n",
                                      "add buffer a\n", "add buffer b\n", "add buffer out\n"}));
  for (const char* id : {"A", "B", "C"}) EXPECT_EQ(TestNodeTable::Get().Find(id)->creates, 1);
}

TEST_F(SerialNetTest, NodesThatCompleteLaterAreCreatedOverSeveralPasses) {
  // With complete_on 3, A reports itself complete only on its third create. Linking therefore goes
  // over the nodes three times, and the counts show that B and C, done on the first pass, are not
  // created again.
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
  // The limit is 64 passes with one create of B in each. The value 1000 only has to lie above that
  // limit.
  EXPECT_EQ(TestNodeTable::Get().Find("B")->creates, 64);
  auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "linking stopped after 64 passes, node B is still not created\n");
  EXPECT_EQ(messages[1], "new CSerialNet failed!!!! \n");
}

TEST_F(SerialNetTest, AFailingCreateFailsTheNetwork) {
  EXPECT_EQ(Build({kChain[0], TestNode("B", R"("a")", R"("b")", R"(,"fail_create":1)")}), nullptr);
  // A failing create ends linking at once, unlike an incomplete one, which is tried again. The
  // first line comes from the failed check, the second from CreateNet giving up.
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"QVOP_NNX_SOK == ret\n", "new CSerialNet failed!!!! \n"}));
  // The nodes made so far were destroyed with the network.
  EXPECT_EQ(TestNodeTable::Get().Find("A")->destroys, 1);
  // An empty list means that no instance of A is still alive.
  EXPECT_TRUE(TestNodeTable::Get().Find("A")->made.empty());
}

TEST_F(SerialNetTest, ProfilingOnlyForTheChosenGraph) {
  ScopedEnv env;
  env.Set("QVNNX_PROFILE_SWITCH", "1");
  env.Set("QVNNX_PROFILE_COUNT", "5");
  env.Set("QVNNX_PROFILE_SAVE_OFF", "1");
  // A chosen name that differs from the graph's leaves profiling off even though the switch is on.
  env.Set("QVNNX_PROFILE_CHOOSE_NAME", "other");
  ASSERT_NE(Build(kChain, "mine"), nullptr);
  EXPECT_FALSE(net_->m_profile_switch);
  env.Set("QVNNX_PROFILE_CHOOSE_NAME", "mine2");
  // The settings are read while the network is built, so the new name needs a new network to take
  // effect.
  ASSERT_NE(Build(kChain, "mine2"), nullptr);
  EXPECT_TRUE(net_->m_profile_switch);
  EXPECT_EQ(net_->m_profile_count, 5);
  // The variable is a switch for turning saving off, so 1 there becomes 0 in the field.
  EXPECT_EQ(net_->m_profile_save, 0);
}

TEST_F(SerialNetTest, DataConvertNodeFollowsABlobWithASecondMatrix) {
  // second_into makes a node put a matrix of its own into the named blob beside the producer's.
  // Here B does so for a, and D for b, so the producers A and B each get a convert node right
  // behind them.
  CSerialNet* net = Build({kChain[0], TestNode("B", R"("a")", R"("b")", R"(,"second_into":"a")"),
                           kChain[2], TestNode("D", R"("b")", R"("d")", R"(,"second_into":"b")")});
  // The number in a convert node's name is its place in the final list: dataConvert_1 sits at
  // index 1 and dataConvert_3 at index 3, after the first insertion has moved B to index 2.
  ASSERT_NE(net, nullptr);
  // b (B's top) holds D's own matrix too, and B has successors.
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"A", "dataConvert_1", "B", "dataConvert_3", "C", "D"}));
  ASSERT_EQ(net->run(), 0);
  // The run order is recorded by the test nodes, so the two convert nodes do not show up in it.
  EXPECT_EQ(TestNodeTable::Get().TakeRunOrder(), (std::vector<std::string>{"A", "B", "C", "D"}));
}

TEST_F(SerialNetTest, NodeWithoutSuccessorGetsNoDataConvertNode) {
  // Only A gets a convert node. B is the last node and nothing reads its top b.
  CSerialNet* net = Build({kChain[0], TestNode("B", R"("a")", R"("b")", R"(,"second_into":"a")")});
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "dataConvert_1", "B"}));
  // Here x holds a second matrix, but no node of the graph produces x and S has no successor, so
  // nothing is inserted.
  CSerialNet* alone = Build({TestNode("S", R"("x")", R"("y")", R"(,"second_into":"x")")});
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(Names(), std::vector<std::string>{"S"});
}

// One value that node B returns when it runs, with what the whole run should then return and which
// nodes should have run by then.
struct RunCase {
  const char* name;
  int result_of_b;
  int run_result;
  std::vector<std::string> order;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class SerialNetRunTest : public SerialNetTest, public ::testing::WithParamInterface<RunCase> {};

// A result of 0 goes on to the next node, 1 ends the pass early but counts as success, and the
// other values tried end it with -1 and a log line. In the last two kinds C is never reached.
TEST_P(SerialNetRunTest, NodeResultsSteerThePass) {
  const RunCase& c = GetParam();
  ASSERT_NE(Build({kChain[0],
                   TestNode("B", R"("a")", R"("b")",
                            ",\"process_result\":" + std::to_string(c.result_of_b)),
                   kChain[2]}),
            nullptr);
  // Drops what construction logged, so that the comparison below sees only the run's own messages.
  TakeMessages();
  EXPECT_EQ(net_->run(), c.run_result);
  EXPECT_EQ(TestNodeTable::Get().TakeRunOrder(), c.order);
  std::vector<std::string> expected;
  if (c.run_result != 0) expected.push_back("NNX runtime failure\n");
  EXPECT_EQ(TakeMessages(), expected);
}

// The generator turns the case name into the test name, so the names have to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Results, SerialNetRunTest,
    ::testing::Values(RunCase{"GoOn", 0, 0, {"A", "B", "C"}}, RunCase{"EndEarly", 1, 0, {"A", "B"}},
                      RunCase{"Two", 2, -1, {"A", "B"}}, RunCase{"Minus", -1, -1, {"A", "B"}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

TEST_F(SerialNetTest, ImageInputsArePassedOver) {
  // make_inputs is 0 because the test itself fills "pics", and with an image list rather than a
  // matrix.
  ASSERT_NE(Build({TestNode("A", R"("pics","in")", R"("a")", R"(,"make_inputs":0)")}), nullptr);
  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&image, 4, 2, 1, QVOP_MATRIX_8U, nullptr, 1, 0), 0);
  images_.push_back(image);
  ASSERT_EQ(workspace_->set_buffer_image("pics", "A", ImageList{image}), 0);
  // The run has to get past a bottom that holds images and has no matrix to work on.
  EXPECT_EQ(net_->run(), 0);
  TakeMessages();
}

// A direction of 1 dumps the bottoms, 0 the tops and 2 both. The count limits how many nodes are
// dumped, and -1 sets no limit.
struct DumpCase {
  int direction;
  int count;
  std::vector<std::string> files;
};

TEST_F(SerialNetTest, DumpsFollowDirectionAndCount) {
  // The number in a stem is the node's index and the suffix is the blob, so Input_1.a is what B
  // reads and Output_0.a is the same blob as A wrote it.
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
    // Each case gets a fresh directory, so files of the case before can't be taken for its own. It
    // also has to outlive the run, because the parameter points at its path.
    qv_test::TempDir dumps;
    NetDumpParam param{1, c.count, 0, c.direction, dumps.path().c_str(), 0, nullptr};
    // One network serves the four cases; each command replaces the dump settings of the one
    // before.
    ASSERT_EQ(net_->control(nullptr, NNX_NET_SET_DUMP, &param), 0);
    ASSERT_EQ(net_->run(), 0);
    std::vector<std::string> written;
    for (const char* stem : all) {
      // The rest of the file name is the shape and type of the test blobs, 1 x 1 x 2 x 4 floats.
      // An empty text is taken to mean that the file was not written.
      if (qv_test::ReadFileText(dumps.path() + "/" + stem + ".1_1_2_4.32F.txt") != "")
        written.push_back(stem);
    }
    // The written list is filled in the order of the table above, so this compares which files
    // exist and not the order in which they were dumped. With direction 2 and count 2, nodes 0 and
    // 1 are dumped and node 2 is not, which leaves four files.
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
  // Direction 1 with a count of 1 dumps just the bottoms of A. The last member becomes a prefix of
  // the file names.
  NetDumpParam param{1, 1, 0, 1, dumps.path().c_str(), 0, "run7"};
  ASSERT_EQ(net_->control(nullptr, NNX_NET_SET_DUMP, &param), 0);
  ASSERT_EQ(net_->run(), 0);
  // One bottom with two pictures gives two files. The second picture is numbered 16 rather than 1,
  // so don't look for consecutive numbers.
  EXPECT_NE(qv_test::ReadFileText(dumps.path() + "/run7.Input_0.pics.0.1_1_2_4.8U.txt"), "");
  EXPECT_NE(qv_test::ReadFileText(dumps.path() + "/run7.Input_16.pics.0.1_1_2_4.8U.txt"), "");
  TakeMessages();
}

// With a count of 3 the first two runs stay silent, the third logs one line for each of the three
// nodes and one summary, and the fourth starts again at 1.
TEST_F(SerialNetTest, ProfilingCycleReportsOnTheCountedRun) {
  ScopedEnv env;
  env.Set("QVNNX_PROFILE_SWITCH", "1");
  env.Set("QVNNX_PROFILE_COUNT", "3");
  env.Set("QVNNX_DUMP_PATH", dir_.path());
  ASSERT_NE(Build(kChain, "prof"), nullptr);
  // Set to warning after construction, so that the first run can be seen to raise the level and
  // the last command to bring this same value back.
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_WARNING);
  TakeMessages();
  // Each call takes the pending messages, so its counts cover only the runs since the previous
  // call.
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
  // The report is written at info level, so a profiled run raises the level first; otherwise the
  // lines would be filtered out.
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("qvnnx"), ALG_LOG_INFO);
  ASSERT_EQ(net_->run(), 0);
  EXPECT_EQ(profile_lines(), std::make_pair(0, 0));
  ASSERT_EQ(net_->run(), 0);
  EXPECT_EQ(profile_lines(), std::make_pair(3, 1));
  // The counter keeps its final value after the report and is reset only when the next run begins.
  EXPECT_EQ(net_->m_run_count, 3);
  ASSERT_EQ(net_->run(), 0);
  EXPECT_EQ(net_->m_run_count, 1);  // a new cycle
  EXPECT_EQ(profile_lines(), std::make_pair(0, 0));
  // Switching profiling off puts back the log level that was in force before the first profiled
  // run.
  NetProfileParam off{0, 0, 0, 0, nullptr};
  ASSERT_EQ(net_->control(nullptr, NNX_NET_SET_PROFILE, &off), 0);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("qvnnx"), ALG_LOG_WARNING);
}

// Covers the averages when there is nothing to divide by: neither a run count nor a profile count.
TEST_F(SerialNetTest, ProfilingWithoutACountAveragesNothing) {
  ScopedEnv env;
  env.Set("QVNNX_PROFILE_SWITCH", "1");
  env.Set("QVNNX_PROFILE_SAVE_OFF", "1");
  ASSERT_NE(Build(kChain), nullptr);
  ASSERT_EQ(net_->run(), 0);
  EXPECT_EQ(net_->m_total_cost, 0u);
  uint8_t record[64];
  // Filled with ones, so the zeros checked below must have been written by the command.
  std::memset(record, 0xFF, sizeof(record));
  // Both counters are forced to zero to reach the division by the number of runs with a zero
  // divisor.
  net_->m_run_count = 0;
  net_->m_profile_count = 0;
  ASSERT_EQ(net_->control(nullptr, NNX_NET_GET_PROFILE_INFO, record), 0);
  int32_t batch;
  float total, infer, ratio;
  // The record is raw bytes: a 32-bit batch at offset 0, then floats at 4, 8 and 12. Copying them
  // out avoids reading the byte array through a pointer of another type.
  std::memcpy(&batch, record, 4);
  std::memcpy(&total, record + 4, 4);
  std::memcpy(&infer, record + 8, 4);
  std::memcpy(&ratio, record + 12, 4);
  EXPECT_EQ(batch, 0);
  EXPECT_EQ(total, 0.0f);
  EXPECT_EQ(infer, 0.0f);
  // With no cost at all the ratio is reported as 100, whereas a real total without inference time
  // gives 0, as ProfileInfoAveragesTheRuns shows.
  EXPECT_EQ(ratio, 100.0f);
  // The profiled run left the level raised, and the level is global, so it is put back for the
  // tests that follow.
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_WARNING);
  TakeMessages();
}

TEST_F(SerialNetTest, ANetworkWithoutNodesRunsAndProfiles) {
  ScopedEnv env;
  env.Set("QVNNX_PROFILE_SWITCH", "1");
  // A count of 1 makes each run a whole cycle, so both runs below have to report without a single
  // node to average over.
  env.Set("QVNNX_PROFILE_COUNT", "1");
  env.Set("QVNNX_PROFILE_NOT_COVER_SWITCH", "1");
  env.Set("QVNNX_DUMP_PATH", dir_.path());
  ASSERT_NE(Build({}, "empty"), nullptr);
  EXPECT_TRUE(net_->m_nodes.empty());
  ASSERT_EQ(net_->run(), 0);
  ASSERT_EQ(net_->run(), 0);
  const std::string report = qv_test::ReadFileText(dir_.path() + "/profile.empty.json");
  // The batch in the report is 0 because no node contributes one.
  EXPECT_NE(report.find("\"run_batch\":0,"), std::string::npos) << report;
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_WARNING);
  TakeMessages();
}

TEST_F(SerialNetTest, NetworkCommands) {
  // C reads both a and b, which gives blob a two readers for the consumer query below.
  ASSERT_NE(Build({kChain[0], kChain[1], TestNode("C", R"("a","b")", R"("out")")}, "cmds"),
            nullptr);
  // The node is looked up before the command is considered, so the message names the node and not
  // the code 0x1.
  EXPECT_EQ(net_->control("nope", 0x1, nullptr), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"error node_name:nope  can't find it\n"});

  uint32_t mem[16];
  std::memset(mem, 0xFF, sizeof(mem));
  ASSERT_EQ(net_->control(nullptr, NNX_NODE_GET_MEM_INFO, mem), 0);
  // The first value is in units of 1024 bytes: 12288 / 1024 = 12.
  EXPECT_EQ(mem[0], 12u);  // 3 x 4096 bytes
  EXPECT_EQ(mem[1], 6u);
  EXPECT_EQ(mem[2], 0u);
  // The buffer was filled with ones, so a zero in the last element shows that the record is
  // written up to its end.
  EXPECT_EQ(mem[15], 0u);
  EXPECT_EQ(net_->control(nullptr, NNX_NODE_GET_MEM_INFO, nullptr), -1);

  char name[192];
  std::memset(name, 'x', sizeof(name));
  ASSERT_EQ(net_->control(nullptr, NNX_NET_GET_NAME, name), 0);
  EXPECT_STREQ(name, "cmds");
  // The last byte was 'x' before the call, so the command writes the full 192 bytes and not just
  // the short name.
  EXPECT_EQ(name[191], '\0');

  // The caller puts the blob name in the first 128 bytes and the command answers in the integer
  // behind them.
  struct {
    char blob[128];
    int32_t result;
  } query;
  std::memset(&query, 0, sizeof(query));
  std::snprintf(query.blob, sizeof(query.blob), "a");  // read by B and C
  // A start value that is neither 0 nor 1, so the 0 below has to come from the command.
  query.result = 7;
  ASSERT_EQ(net_->control(nullptr, NNX_NET_QUERY_SINGLE_PREPROC_CONSUMER, &query), 0);
  EXPECT_EQ(query.result, 0);
  // A null node name addresses the network itself, which refuses codes it does not know.
  EXPECT_EQ(net_->control(nullptr, 0x1234, mem), -1);
  // The first line belongs to the memory query with a null buffer and the second to the unknown
  // command; the successful commands in between log nothing.
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"(NULL != (pOutInfo))\n",
                                                      "Unsupport cmd:0x1234 for null name\n"}));
}

TEST_F(SerialNetTest, ProfileInfoAveragesTheRuns) {
  ASSERT_NE(Build(kChain), nullptr);
  // The fields are set by hand so that the averages are exact. The costs add up to 6000, over 2
  // runs that is 3000, and the record holds a thousandth of it, 3.0.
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
  // The batch is averaged in whole numbers: 5 / 2 gives 2.
  EXPECT_EQ(batch, 2);
  EXPECT_FLOAT_EQ(total, 3.0f);
  EXPECT_FLOAT_EQ(infer, 0.0f);  // no inference nodes
  EXPECT_FLOAT_EQ(ratio, 0.0f);
}

// Works on node C, whose two bottoms a and b allow both asking for all bottoms and asking by name.
class DebugBottomTest : public SerialNetTest {
 protected:
  void SetUp() override {
    SerialNetTest::SetUp();
    ASSERT_NE(Build({kChain[0], kChain[1], TestNode("C", R"("a","b")", R"("out")")}), nullptr);
    // An empty first name asks for all bottoms, and slots must hold no matrix yet, so the records
    // have to start out cleared.
    std::memset(infos_, 0, sizeof(infos_));
  }
  // On the way in num is the number of slots offered; after a success it is the number filled.
  int Ask(const char* node, uint32_t num) {
    param_ = DebugBottomParam{infos_, 0, num};
    return net_->control(node, NNX_NODE_GET_DEBUG_BOTTOM_MATRIX, &param_);
  }
  DebugBottomInfo infos_[4];
  DebugBottomParam param_{};
};

TEST_F(DebugBottomTest, RefusalsOfTheCommand) {
  EXPECT_EQ(net_->control("C", NNX_NODE_GET_DEBUG_BOTTOM_MATRIX, nullptr), -1);
  // The array pointer is checked before the number of slots, so a num of 2 does not matter here.
  param_ = DebugBottomParam{nullptr, 0, 2};
  EXPECT_EQ(net_->control("C", NNX_NODE_GET_DEBUG_BOTTOM_MATRIX, &param_), -1);
  EXPECT_EQ(Ask("C", 0), -1);
  EXPECT_EQ(Ask("C", 1), -1);  // all bottoms asked for with room for one
  // A name in the first slot switches to the named form. One slot is then enough, and the refusal
  // is about the name instead of the room.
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
  // Four slots were offered and two bottoms exist, so num comes back as 2.
  EXPECT_EQ(param_.num, 2u);
  EXPECT_STREQ(infos_[0].name, "a");
  EXPECT_STREQ(infos_[1].name, "b");
  qvop_matrix_t a_copy = infos_[0].matrix[0];
  ASSERT_TRUE(QVOP_Matrix_Is_Valid(a_copy));
  // The caller gets a separate debug matrix, not the one the node reads in the workspace.
  EXPECT_NE(a_copy, workspace_->get_buffer_matrix("a", "C"));
  DebugBottomInfo named[2];
  std::memset(named, 0, sizeof(named));
  std::snprintf(named[0].name, 128, "a");
  param_ = DebugBottomParam{named, 0, 2};
  ASSERT_EQ(net_->control("C", NNX_NODE_GET_DEBUG_BOTTOM_MATRIX, &param_), 0);
  // Two slots were offered but only the first has a name, so only that one is answered.
  EXPECT_EQ(param_.num, 1u);
  // Asking again gives the same handle: the debug matrix of a bottom is made once and then reused.
  EXPECT_EQ(named[0].matrix[0], a_copy);
  // A slot the caller did not clear is refused.
  param_ = DebugBottomParam{named, 0, 1};
  EXPECT_EQ(net_->control("C", NNX_NODE_GET_DEBUG_BOTTOM_MATRIX, &param_), -1);
  TakeMessages();

  // What the caller writes into the debug matrix reaches the bottom before
  // the node runs.
  ASSERT_EQ(QVOP_Matrix_Write(a_copy), 0);
  auto* data = static_cast<float*>(QVOP_Matrix_Ptr2(a_copy, nullptr));
  // The eight values run from 1.5 to 8.5, so index 7 checks the last element, 1.5 + 7 = 8.5.
  for (int i = 0; i < 8; ++i) data[i] = 1.5f + i;
  ASSERT_EQ(net_->run(), 0);
  qvop_matrix_t bottom = workspace_->get_buffer_matrix("a", "C");
  ASSERT_EQ(QVOP_Matrix_Read(bottom), 0);
  EXPECT_FLOAT_EQ(static_cast<float*>(QVOP_Matrix_Ptr2(bottom, nullptr))[7], 8.5f);
  // The network destroys the debug matrices: the fixture finds no block of
  // theirs left after the stop.
}

// Linking steps: journal nodes in the places of a model's nodes, over that
// model's topology.
class SerialNetLinkTest : public SerialNetTest {
 protected:
  // The topology goes after the network that points at it, and before the
  // utility SDK stops (the graph's memory comes from it).
  void TearDown() override {
    net_.reset();
    topology_.reset();
    SerialNetTest::TearDown();
  }
  // Builds the model's graph and puts journal nodes of its definitions, in
  // its order, into an otherwise empty network.
  CSerialNet* Linkable(const std::vector<std::string>& others) {
    qv_test::NnxInferenceNode infer;
    infer.name = "I";
    infer.bottoms = {"data", "flat"};
    infer.tops = {"feat"};
    infer.map_input = {"data:in0", "flat:in1"};
    infer.map_output = {"feat:out0"};
    const graph_register_node_param_t set = nnx_test::TestNodeSet();
    topology_.reset(
        nnx_test::MakeModelGraph(dir_,
                                 qv_test::NnxModelContainer(nnx_test::MeanModel(), infer, "linked",
                                                            qv_test::NnxDefaultVersion(), others),
                                 &set, 1));
    // The network is built over an empty graph first, so no linking has happened yet when the
    // nodes are put in; each test calls link_nodes itself.
    if (!topology_ || Build({}, "empty") == nullptr) return nullptr;
    net_->m_graph = topology_.get();
    for (const std::string& name : topology_->get_node_names()) {
      auto* node = new nnx_test::JournalNode(topology_->get_node_def(name), topology_.get(), ctx_,
                                             workspace_.get(), &journal_);
      // The network takes over the node and deletes it. The map only borrows the pointer and must
      // not be used once net_ is reset.
      net_->m_nodes.push_back(node);
      nodes_[name] = node;
    }
    // Register definitions stand for the algorithm-utility nodes, whose
    // definitions need built-in parameter routines.
    for (const char* name : {"R", "A"}) {
      auto found = nodes_.find(name);
      if (found != nodes_.end()) found->second->m_type = NodeTypeAlgutils;
    }
    // An arbitrary batch that each node should have received before its create.
    net_->m_net_batch = 5;
    return net_.get();
  }
  // Swapping empties the shared list, so the next call returns only what was recorded later.
  std::vector<std::string> TakeJournal() {
    std::vector<std::string> journal;
    journal.swap(journal_);
    return journal;
  }
  // The bytes sent with the k-th command of this kind to a node, counted from 0. A command that
  // never arrived makes at() throw, which fails the test.
  const std::vector<uint8_t>& Sent(const char* node, uint32_t cmd, size_t k = 0) {
    return nodes_.at(node)->received.at(cmd).at(k);
  }

  // Kept apart from graph_, which holds the empty graph that the network was first built over.
  std::unique_ptr<IGraph> topology_;
  std::vector<std::string> journal_;
  std::map<std::string, nnx_test::JournalNode*> nodes_;
};

// The pieces are raw strings that end at a parenthesis followed by a quote, so the quotes around
// each inserted name belong to the JSON text.
std::string PreprocNode(const std::string& name, const std::string& bottom,
                        const std::string& top) {
  return R"({"name":")" + name + R"(","type":"Preproc","bottom":[")" + bottom + R"("],"top":[")" +
         top +
         R"("],"param":{"resize_mode":"bilinear","fixed_scale":1,"fill_color":[0,0,0],)"
         R"("csc_mode":"bt601",)"
         R"("color_space":"rgb","resize_width":320,"resize_height":240}})";
}

// The param argument is the inside of the JSON object without braces; left empty, it gives an
// empty object.
std::string SimpleNode(const std::string& name, const std::string& type, const std::string& bottom,
                       const std::string& top, const std::string& param = "") {
  return R"({"name":")" + name + R"(","type":")" + type + R"(","bottom":[")" + bottom +
         R"("],"top":[")" + top + R"("],"param":{)" + param + "}}";
}

// P -> I -> Y -> S, R, A; a second pre-processing P3 -> F reaching I
// through "flat"; and P2 -> T (STN) -> C (custom). R and A are
// algorithm-utility nodes; only A's operation needs the pictures' forward.
const std::vector<std::string> kLinkedNodes = {
    PreprocNode("P", "img", "data"),
    PreprocNode("P3", "img3", "side"),
    SimpleNode("F", "Flatten", "side", "flat", R"("axis":1,"end_axis":3)"),
    SimpleNode("Y", "Yolo", "feat", "boxes",
               R"("yolo_type":"v3","nms":0.45,"activate_type":"logistic","multi_objects":1,)"
               R"("batch_group_size":1,"max_object_num":10,)"
               R"("classes":{"num":1,"activation_thresh":[0.5]},)"
               R"("anchors":{"num":1,"boxes":[[10,13]]})"),
    SimpleNode("S", "Split", "boxes", "b1"),
    PreprocNode("P2", "img2", "crop"),
    SimpleNode("T", "STN", "crop", "warped", R"("theta_1_1":1)"),
    SimpleNode("C", "Custom", "warped", "out", R"("custom_type":"x")"),
    nnx_test::TestNode("R", R"("boxes")", R"("r1")", R"(,"alg_type":"matmul")"),
    nnx_test::TestNode("A", R"("boxes")", R"("a1")", R"(,"alg_type":"matmul_with_yoloseg")"),
};

TEST_F(SerialNetLinkTest, NodesLearnAboutTheirNeighboursBeforeCreation) {
  CSerialNet* net = Linkable(kLinkedNodes);
  ASSERT_NE(net, nullptr);
  ASSERT_EQ(topology_->get_node_names(),
            (std::vector<std::string>{"I", "P", "P3", "F", "Y", "S", "P2", "T", "C", "R", "A"}));
  // Forces a second pass for one node, to show that its follow-up work waits for completion and
  // that the other nodes are not linked again.
  nodes_.at("A")->complete_on = 2;
  ASSERT_EQ(net->link_nodes(), 0);
  // An entry is the name of the node that was called, a dot, and either the command code in hex or
  // "create".
  EXPECT_EQ(TakeJournal(),
            (std::vector<std::string>{
                // The inference node: the colour space of the pre-processing
                // node that feeds it directly, then the depth to both.
                "P.104", "I.ffff1002", "I.create", "I.206", "P.207", "P3.207",
                // Pre-processing: the engine name of the inference node below.
                "I.f0000002", "P.f0000001", "P.create", "I.f0000002", "P3.f0000001", "P3.create",
                "F.create",
                // YOLO: the net size, then forwards from the pre-processing
                // node and to the split and register-style nodes below.
                "I.200", "Y.ffff1001", "Y.create", "P.f0000000", "Y.f0000000", "Y.f0000000",
                "Y.f0000000", "S.create", "P2.create",
                // STN and custom nodes: the colour space of their source.
                "P2.104", "T.ffff1002", "T.create", "P2.104", "C.ffff1002", "C.create",
                // A completes on the second pass, and only then asks for the
                // pictures' forward.
                "R.create", "A.create", "A.create", "P.f0000000"}));
  for (const auto& entry : nodes_) {
    EXPECT_EQ(entry.second->m_batch, 5) << entry.first;
    // The batch is recorded at create time, so this shows that it was set before the create and
    // not just by the end of linking.
    EXPECT_EQ(entry.second->created_batch, 5) << entry.first;
  }
  EXPECT_STREQ(reinterpret_cast<const char*>(Sent("P", NODE_CMD_PREPROC_SET_ENGINE_NAME).data()),
               "vedezu");
  InputCsRecord cs;
  std::memcpy(&cs, Sent("I", NNX_NODE_SET_INPUT_CS_BY_NAME).data(), sizeof(cs));
  EXPECT_STREQ(cs.name, "data");
  EXPECT_EQ(cs.cs, nnx_test::JournalNode::kOutputCs);
  // T and C are both told about "crop", the top of P2, although C itself reads "warped": the
  // record names the blob of the pre-processing node that was found upstream.
  std::memcpy(&cs, Sent("T", NNX_NODE_SET_INPUT_CS_BY_NAME).data(), sizeof(cs));
  EXPECT_STREQ(cs.name, "crop");
  std::memcpy(&cs, Sent("C", NNX_NODE_SET_INPUT_CS_BY_NAME).data(), sizeof(cs));
  EXPECT_STREQ(cs.name, "crop");
  for (const char* pre : {"P", "P3"}) {
    int32_t depth = 0;
    std::memcpy(&depth, Sent(pre, NODE_CMD_PREPROC_SET_DEPTH).data(), sizeof(depth));
    EXPECT_EQ(depth, nnx_test::JournalNode::kEngineDepth) << pre;
  }
  NodeReso reso{0, 0};
  std::memcpy(&reso, Sent("Y", NODE_CMD_YOLO_SET_NET_SIZE).data(), sizeof(reso));
  EXPECT_EQ(reso.width, nnx_test::JournalNode::kNetWidth);
  EXPECT_EQ(reso.height, nnx_test::JournalNode::kNetHeight);
  const LinkRecord to_yolo = nnx_test::JournalNode::Link(Sent("P", NODE_CMD_ADD_FORWARD));
  EXPECT_EQ(to_yolo.command, 0u);
  EXPECT_EQ(to_yolo.node, nodes_.at("Y"));
  // The same order in which the nodes stand in the graph, since each one registers with Y as it is
  // linked.
  const char* recreated[] = {"S", "R", "A"};
  for (size_t k = 0; k < 3; ++k) {
    const LinkRecord link = nnx_test::JournalNode::Link(Sent("Y", NODE_CMD_ADD_FORWARD, k));
    EXPECT_EQ(link.command, NNX_NODE_RECREATE_BOTTOM) << k;
    EXPECT_EQ(link.node, nodes_.at(recreated[k])) << k;
  }
  // The second forward of P. It points at A and was added on the second pass; R, the other
  // algorithm-utility node, gets none.
  const LinkRecord to_mask = nnx_test::JournalNode::Link(Sent("P", NODE_CMD_ADD_FORWARD, 1));
  EXPECT_EQ(to_mask.command, 0u);
  EXPECT_EQ(to_mask.node, nodes_.at("A"));
  // A counts as created too, after its second create.
  for (const auto& entry : nodes_) EXPECT_EQ(entry.second->m_created, 1) << entry.first;
}

// A pre-processing node's bottom is a picture: there is no tensor to copy.
TEST_F(SerialNetLinkTest, PreprocessingNodesHaveNoDebugBottoms) {
  CSerialNet* net = Linkable(kLinkedNodes);
  ASSERT_NE(net, nullptr);
  DebugBottomInfo info;
  std::memset(&info, 0, sizeof(info));
  DebugBottomParam param{&info, 0, 1};
  EXPECT_EQ(net->control("P", NNX_NODE_GET_DEBUG_BOTTOM_MATRIX, &param), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed "
                                                     "error node_type:Preproc is not support \n"});
  // A refused command leaves the caller's parameter and records as they were.
  EXPECT_EQ(param.num, 1u);
  EXPECT_EQ(info.name[0], '\0');
  EXPECT_TRUE(nodes_.at("P")->m_debug_bottom_mats.empty());
}

// A custom node reads the STN node's top, not the pre-processing node's:
// the colour space the pre-processing node answers names a blob the custom
// node does not have, and linking fails.
TEST_F(SerialNetLinkTest, CustomNodeBelowAnotherNodeFailsTheLink) {
  CSerialNet* net = Linkable(kLinkedNodes);
  ASSERT_NE(net, nullptr);
  // Taken by reference, so that the assignment below replaces the entry in the network's own list.
  for (INode*& node : net->m_nodes) {
    if (node->m_name != "C") continue;
    INode* custom = ConstructNode(node->m_node_def, topology_.get(), ctx_, workspace_.get());
    ASSERT_NE(dynamic_cast<CCustomNode*>(custom), nullptr);
    // The network deletes what is in its list, so the node taken out has to be deleted here, and
    // its map entry goes too because it would dangle.
    delete node;
    nodes_.erase("C");
    node = custom;
  }
  TakeMessages();
  EXPECT_NE(net->link_nodes(), 0);
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{
                "NNX_NODE_SET_INPUT_CS_BY_NAME failed can't match crop in m_map_input_cs\n",
                "QVOP_NNX_SOK == ret\n"}));
}

// One step of linking made to fail at one node, and whether the network should still link.
struct LinkFailureCase {
  const char* node;
  uint32_t cmd;  // 0: create fails
  bool linked;
};

class SerialNetLinkFailureTest : public SerialNetLinkTest,
                                 public ::testing::WithParamInterface<LinkFailureCase> {};

TEST_P(SerialNetLinkFailureTest, WhichResultsCount) {
  const LinkFailureCase& c = GetParam();
  CSerialNet* net = Linkable(kLinkedNodes);
  ASSERT_NE(net, nullptr);
  nnx_test::JournalNode* node = nodes_.at(c.node);
  // Command 0 stands for the create itself, which fails through its result and not through the set
  // of failing commands.
  if (c.cmd == 0) {
    node->create_result = -1;
  } else {
    node->failing.insert(c.cmd);
  }
  EXPECT_EQ(net->link_nodes(), c.linked ? 0 : -1);
  // Advice that is ignored leaves no trace in the log; a failure that counts leaves exactly one
  // line.
  EXPECT_EQ(TakeMessages(), c.linked ? std::vector<std::string>()
                                     : std::vector<std::string>{"QVOP_NNX_SOK == ret\n"});
}

INSTANTIATE_TEST_SUITE_P(SerialNet, SerialNetLinkFailureTest,
                         ::testing::Values(
                             // The colour-space settings of inference and STN nodes are advice.
                             LinkFailureCase{"I", NNX_NODE_SET_INPUT_CS_BY_NAME, true},
                             LinkFailureCase{"T", NNX_NODE_SET_INPUT_CS_BY_NAME, true},
                             LinkFailureCase{"C", NNX_NODE_SET_INPUT_CS_BY_NAME, false},
                             LinkFailureCase{"P", NODE_CMD_PREPROC_GET_OUTPUT_CS, false},
                             LinkFailureCase{"P3", NODE_CMD_PREPROC_SET_DEPTH, false},
                             LinkFailureCase{"I", NNX_NODE_INFER_GET_INPUT_DEPTH, false},
                             LinkFailureCase{"I", NODE_CMD_INFER_GET_ENGINE_NAME, false},
                             LinkFailureCase{"Y", NODE_CMD_YOLO_SET_NET_SIZE, false},
                             LinkFailureCase{"Y", NODE_CMD_ADD_FORWARD, false},
                             LinkFailureCase{"P", 0, false}, LinkFailureCase{"T", 0, false},
                             LinkFailureCase{"C", 0, false}));

// Networks over stand-in models on the started platform.
class SerialNetModelTest : public nnx_test::NnxPlatformTest {
 protected:
  void SetUp() override {
    nnx_test::NnxPlatformTest::SetUp();
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
  }
  void TearDown() override {
    net_.reset();
    workspace_.reset();
    graph_.reset();
    for (qvop_matrix_t m : matrices_) QVOP_Matrix_Destroy(m);
    QVOP_NNX_Ctx_Destroy(ctx_);
    nnx_test::NnxPlatformTest::TearDown();
  }
  // Takes the writer by value, because making the graph consumes it. Null means that the graph or
  // the network could not be made.
  CSerialNet* Build(qv_test::NnxContainerWriter writer) {
    net_.reset();
    workspace_.reset();
    graph_.reset(nnx_test::MakeModelGraph(dir_, std::move(writer)));
    if (!graph_) return nullptr;
    workspace_ = std::make_unique<CWorkspace>("model", ctx_);
    net_.reset(CreateNet(graph_.get(), ctx_, workspace_.get()));
    return net_.get();
  }
  CSerialNet* Build(const qv_test::NnxInferenceNode& spec) {
    return Build(qv_test::NnxModelContainer(nnx_test::MeanModel(), spec));
  }
  // Copied into an ordered map so that it can be compared with a literal and printed in a stable
  // order.
  std::map<std::string, std::string> Renames(bool input) const {
    const auto& map = input ? net_->m_input_rename : net_->m_output_rename;
    return std::map<std::string, std::string>(map.begin(), map.end());
  }

  qv_test::TempDir dir_;
  Context* ctx_ = nullptr;
  std::unique_ptr<IGraph> graph_;
  std::unique_ptr<CWorkspace> workspace_;
  std::unique_ptr<CSerialNet> net_;
  std::vector<qvop_matrix_t> matrices_;
};

TEST_F(SerialNetModelTest, GraphOutputsOfInferenceNodesGetATransposeNode) {
  CSerialNet* net = Build(qv_test::NnxInferenceNode());
  ASSERT_NE(net, nullptr);
  // No other node reads "prob", so it is an output of the graph and gets a transpose node behind
  // cls. The input has no type of its own and stays as it is.
  EXPECT_EQ(net->m_node_names, (std::vector<std::string>{"cls", "cls_out_transpose89757"}));
  // The cost list has a slot for each node, the inserted one included.
  EXPECT_EQ(net->m_node_cost.size(), 2u);
  EXPECT_EQ(net->m_nodes[1]->m_type, NodeTypeTranspose);
  EXPECT_EQ(Renames(false), (std::map<std::string, std::string>{{"prob", "prob_transpose89757"}}));
  EXPECT_TRUE(Renames(true).empty());
  // The graph's lookup follows the insertion: asked for the output "prob" it now names the
  // transpose node, while "data" still leads to cls.
  EXPECT_EQ(graph_->get_node_name_by_blob("prob", false, false), "cls_out_transpose89757");
  EXPECT_EQ(graph_->get_node_name_by_blob("data", true, false), "cls");
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

TEST_F(SerialNetModelTest, TypedInputsGetATransposeNodeInFront) {
  qv_test::NnxInferenceNode spec;
  // A declared type for the bottom is what brings in the node in front; without it, as in the test
  // before, only the output gets one.
  spec.common = R"(,"bottom_data_type":["uint8"],"top_data_type":["fp16"])";
  CSerialNet* net = Build(spec);
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->m_node_names,
            (std::vector<std::string>{"data_in_transpose89757", "cls", "cls_out_transpose89757"}));
  EXPECT_EQ(Renames(true), (std::map<std::string, std::string>{{"data", "data_transpose89757"}}));
  EXPECT_EQ(graph_->get_node_name_by_blob("data", true, false), "data_in_transpose89757");
  auto* in = static_cast<CTransposeNode*>(net->m_nodes[0]);
  EXPECT_EQ(in->m_direction, CTransposeNode::kInputDirection);
  // The two types the input node works between: the caller supplies 8-bit values and the engine
  // takes floats.
  EXPECT_EQ(in->m_map_infer_json_bottom_data_type.at("data"), QVOP_MATRIX_8U);
  EXPECT_EQ(in->m_map_infer_bottom_matrix_type.at("data"), QVOP_MATRIX_32F);
  auto* out = static_cast<CTransposeNode*>(net->m_nodes[2]);
  EXPECT_EQ(out->m_map_infer_json_top_data_type.at("prob"), QVOP_MATRIX_16F);
  // The caller's result lies in the renamed blob and has the type declared for the top, 16-bit
  // float.
  EXPECT_EQ(QVOP_Matrix_Type(workspace_->get_buffer_matrix("prob_transpose89757", "")),
            QVOP_MATRIX_16F);
}

TEST_F(SerialNetModelTest, OriginTopsAndPictureInputsKeepTheirBlobs) {
  qv_test::NnxInferenceNode spec;
  spec.common = R"(,"bottom_data_type":["uint8"])";
  // Listing "prob" as an origin top keeps the raw engine output, so no node is put behind cls and
  // nothing is renamed.
  spec.param = R"(,"top_origin":["prob"])";
  CSerialNet* net = Build(spec);
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->m_node_names, (std::vector<std::string>{"data_in_transpose89757", "cls"}));
  EXPECT_TRUE(Renames(false).empty());
  // An input that a pre-processing node fills with pictures keeps its blob:
  // the colour space set by name marks it.
  InputCsRecord record;
  std::memset(&record, 0, sizeof(record));
  std::snprintf(record.name, sizeof(record.name), "data");
  record.cs = 2;
  auto* infer = static_cast<CInferenceNode*>(net->m_nodes[1]);
  ASSERT_EQ(infer->control(NNX_NODE_SET_INPUT_CS_BY_NAME, &record), 0);
  std::vector<INode*> nodes;
  std::vector<std::string> names;
  // The insertion is called again by hand on the node alone. The bottom is still declared as
  // uint8, yet the result is cls without a node in front, so the colour space record decided it.
  ASSERT_EQ(
      net->insert_data_convert_node(graph_.get(), ctx_, workspace_.get(), {infer}, nodes, names),
      0);
  EXPECT_EQ(names, std::vector<std::string>{"cls"});
}

TEST_F(SerialNetModelTest, OutputsServedBySplitNodesKeepTheirBlobs) {
  CSerialNet* net = Build(qv_test::NnxInferenceNode());
  ASSERT_NE(net, nullptr);
  std::vector<std::string> journal;
  // Built over the definition of cls only to have a valid one; its type, name and blobs are
  // overwritten below. It lives on the stack and never enters the network's own list.
  nnx_test::JournalNode split(graph_->get_node_def("cls"), graph_.get(), ctx_, workspace_.get(),
                              &journal);
  split.m_type = NodeTypeSplit;
  split.m_name = "split";
  // The split node reads and writes "prob" under the same name, which is how it serves the graph's
  // output in place of a transpose node.
  split.m_bottom_name = {"prob"};
  split.m_top_name = {"prob"};
  std::vector<INode*> nodes;
  std::vector<std::string> names;
  ASSERT_EQ(net->insert_data_convert_node(graph_.get(), ctx_, workspace_.get(),
                                          {net->m_nodes[0], &split}, nodes, names),
            0);
  EXPECT_EQ(names, (std::vector<std::string>{"cls", "split"}));
}

TEST_F(SerialNetModelTest, TheFirstInferenceNodeTakesTheNetworkBatch) {
  // "cls2" reads the first node's output and has a batch of its own.
  qv_test::NnxInferenceNode first;
  first.tops = {"prob"};
  qv_test::NnxInferenceNode second;
  second.name = "cls2";
  second.bottoms = {"prob"};
  second.tops = {"out2"};
  second.map_input = {"prob:in0"};
  second.map_output = {"out2:out0"};
  // Differs from the batch of the first node, so it shows whether the network's batch is forced on
  // later inference nodes as well.
  second.batch = 2;
  platform_sim::ModelBuilder b;
  const int in = b.AddInput(platform_sim::F32Nchw("in0", 1, 3, 1, 1));
  // The second model yields 2 * x + 1 per channel.
  b.ChannelMean(b.AddOutput(platform_sim::F32Nchw("out0", 1, 3, 1, 1)), in, 2.0f, 1.0f);
  const std::vector<uint8_t> doubling = b.Build();
  auto writer = qv_test::NnxModelContainer(nnx_test::MeanModel(), first, "model",
                                           qv_test::NnxDefaultVersion(), {second.Json()});
  writer.Cnn("cls2", std::string(doubling.begin(), doubling.end()));
  CSerialNet* net = Build(std::move(writer));
  ASSERT_NE(net, nullptr);
  // The network's batch comes from cls, which is marked as having it set; cls2 keeps its own batch
  // of 2.
  EXPECT_EQ(net->m_net_batch, 1u);
  auto* cls = static_cast<CInferenceNode*>(net->m_nodes[0]);
  auto* cls2 = static_cast<CInferenceNode*>(net->m_nodes[1]);
  EXPECT_EQ(cls->m_batch_set, 1);
  EXPECT_EQ(cls->m_batch, 1);
  EXPECT_EQ(cls2->m_batch_set, 0);
  EXPECT_EQ(cls2->m_batch, 2);
  // Only the last output gets a transpose node, since "prob" is read by cls2 and is no longer an
  // output of the graph.
  EXPECT_EQ(net->m_node_names,
            (std::vector<std::string>{"cls", "cls2", "cls2_out_transpose89757"}));
  // The first engine's output has the second engine's input layout: the
  // second engine takes it as its own input and converts it on every run.
  EXPECT_EQ(workspace_->get_buffer("prob")->m_names, std::vector<std::string>{"cls"});
  qvop_matrix_t input = workspace_->get_buffer_matrix("data", "cls");
  ASSERT_EQ(QVOP_Matrix_Write(input), 0);
  auto* p = static_cast<float*>(QVOP_Matrix_Ptr2(input, nullptr));
  // Three channels of 16 values each; the integer division fills them with 0, 1 and 2.
  for (int i = 0; i < 48; ++i) p[i] = static_cast<float>(i / 16);
  ASSERT_EQ(net->run(), 0);
  qvop_matrix_t out = workspace_->get_buffer_matrix("out2_transpose89757", "");
  ASSERT_EQ(QVOP_Matrix_Read(out), 0);
  const auto* q = static_cast<const float*>(QVOP_Matrix_Ptr2(out, nullptr));
  // The channel means 0, 1 and 2 go through 2 * x + 1 and give 1, 3 and 5. Only the first three
  // values are compared.
  EXPECT_EQ(std::vector<float>(q, q + 3), (std::vector<float>{1.0f, 3.0f, 5.0f}));
}

// An inference bottom can stand for several engine blobs; the debug record
// has room for eight.
TEST_F(SerialNetTest, DebugMatricesOfMoreThanEightSourcesAreRefused) {
  qv_test::NnxInferenceNode spec;
  spec.map_input.clear();
  // Maps one bottom to the nine engine blobs i0 to i8, one more than a record can hold.
  for (int i = 0; i < 9; ++i) spec.map_input.push_back("data:i" + std::to_string(i));
  std::unique_ptr<IGraph> model(
      nnx_test::MakeModelGraph(dir_, qv_test::NnxModelContainer(nnx_test::MeanModel(), spec)));
  ASSERT_NE(model, nullptr);
  ASSERT_NE(Build({}, "empty"), nullptr);
  std::vector<std::string> journal;
  auto* node = new nnx_test::JournalNode(model->get_node_def("cls"), model.get(), ctx_,
                                         workspace_.get(), &journal);
  // From here the network owns the node, which still points at the local model and journal.
  net_->m_nodes.push_back(node);
  std::vector<qvop_matrix_t> sources;
  for (int i = 0; i < 9; ++i) {
    const std::string blob = "i" + std::to_string(i);
    const int sizes[2] = {1, 4};
    qvop_matrix_t m = nullptr;
    ASSERT_EQ(QVOP_Matrix_Create2(&m, 2, sizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0), 0);
    sources.push_back(m);
    // The blobs are unknown to the empty network's workspace, so each has to be set up before a
    // matrix can be put into it.
    workspace_->init_buffer(blob);
    ASSERT_EQ(workspace_->set_buffer_matrix(blob, "x", m), 0);
  }
  DebugBottomInfo infos[2];
  std::memset(infos, 0, sizeof(infos));
  // Two slots for a single bottom, so a lack of slots can't be the reason for the refusal.
  DebugBottomParam param{infos, 0, 2};
  EXPECT_EQ(net_->control("cls", NNX_NODE_GET_DEBUG_BOTTOM_MATRIX, &param), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed bottom data has 9 "
                                     "source names, more than 8\n"});
  // The refusal comes before anything is written, so neither a name nor the first eight matrices
  // are left behind.
  for (const DebugBottomInfo& info : infos) {
    EXPECT_EQ(info.name[0], '\0');
    for (qvop_matrix_t m : info.matrix) EXPECT_EQ(m, nullptr);
  }
  EXPECT_TRUE(node->m_debug_bottom_mats.empty());
  // The node refers to the model and the journal, which are locals and end before TearDown, so the
  // network has to go here and not there.
  net_.reset();
  for (qvop_matrix_t m : sources) QVOP_Matrix_Destroy(m);
}

}  // namespace serial_net_test
