/*
 * Builds graphs from small JSON node lists and checks which blobs count as inputs and outputs,
 * which node owns a blob, how the neighbour walks move, and what creation, destruction and
 * registration refuse. A test joins node objects into a config, Model writes it to a temporary
 * container and stores the matching key, and the graph is then created from that path and key.
 * Graphs made by Create are destroyed in TearDown through graphs_, while the register tests use
 * local graphs that end with their block. Logged text is compared in full in many places, so
 * messages left over from an earlier step would fail a later check.
 */
#include "core/Graph.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nnx_fixture.h"
#include "qv_test/nnx_container_writer.h"
#include "qv_test/temp_dir.h"
#include "qvop_nnx.h"
#include "utils/TypeConvert.h"

namespace graph_test {

using namespace QVOP::NNX;
using qv_test::NnxContainerWriter;

// Model gives each container this same text, which names the config version and one engine with
// its version, joined by a colon.
const char kVersion[] = R"({"version_cfg_file":"1.0.0","version_engines":["vedezu:1.0.0"]})";

// Does nothing and returns 0. The register tests need a non-null address in each slot, not an
// effect.
int CountingCallback(qvop_nnx_register_node_share_t*) { return 0; }

// Fills all three callbacks, so a test gets an incomplete set by clearing one afterwards.
graph_register_node_param_t Set(const char* name) {
  graph_register_node_param_t set;
  // Zeroing first leaves any field not assigned below as null or zero instead of stack garbage.
  std::memset(&set, 0, sizeof(set));
  // snprintf cuts a long name to the array and still terminates it.
  std::snprintf(set.name, sizeof(set.name), "%s", name);
  set.Create = CountingCallback;
  set.Destroy = CountingCallback;
  set.Process = CountingCallback;
  return set;
}

// A node object of a plain topology node ("Transpose" has no keys of its own).
std::string Plain(const std::string& name, const std::string& bottoms, const std::string& tops,
                  const char* type = "Transpose") {
  // Both lists are pasted in as they are, so callers pass quoted, comma-separated names: "a","b"
  // gives "bottom":["a","b"], and an empty string gives an empty array.
  return R"({"name":")" + name + R"(","type":")" + type + R"(","bottom":[)" + bottoms +
         R"(],"top":[)" + tops + "]}";
}

class GraphTest : public nnx_test::NnxSdkTest {
 protected:
  void TearDown() override {
    for (IGraph* graph : graphs_) {
      // Destroy refuses while users remain, so a test that stopped between addRef and releaseRef
      // would otherwise leave its graph behind.
      graph->m_users = 0;
      QVOP_NNX_Graph_Destroy(graph);
    }
    nnx_test::NnxSdkTest::TearDown();
  }

  // The writer comes by value, so a test can hand over one already loaded with weights. The
  // counter keeps file names apart within a test: m0.nnx, then m1.nnx.
  std::string Model(const std::string& config, NnxContainerWriter writer = NnxContainerWriter()) {
    writer.Version(kVersion).Config(config);
    // Each call replaces the key, so key_ always belongs to the container written last.
    key_ = writer.KeyText();
    return writer.WriteFile(dir_, "m" + std::to_string(files_++) + ".nnx");
  }

  // A graph over `config` through the function interface; null on failure.
  IGraph* Create(const std::string& config, NnxContainerWriter writer = NnxContainerWriter()) {
    // Model has to finish before key_ is read for the creation, hence the separate statement.
    const std::string path = Model(config, std::move(writer));
    IGraph* graph = nullptr;
    // A failed creation is not recorded, so TearDown only meets graphs that exist.
    if (QVOP_NNX_Graph_Create_inner(&graph, path.c_str(), key_.c_str()) != 0) return nullptr;
    graphs_.push_back(graph);
    return graph;
  }

  // A graph with register callback sets; the result of IGraph::create.
  int CreateWithSets(IGraph& graph, const std::string& config,
                     const std::vector<graph_register_node_param_t>& sets, int num) {
    const std::string path = Model(config);
    // The count is passed apart from the vector so that a test can make the two disagree, as with
    // one set and a count of 0.
    return graph.create(path.c_str(), key_.c_str(), sets.empty() ? nullptr : sets.data(), num);
  }

  qv_test::TempDir dir_;
  std::string key_;
  int files_ = 0;
  // Graphs for TearDown to destroy. A test that destroys one itself must take it out first.
  std::vector<IGraph*> graphs_;
};

// "pre" reads and writes A, so A has a producer and yet must be reported as the graph's input.
TEST_F(GraphTest, InPlacePreprocessingBlobIsTheInput) {
  NnxContainerWriter writer;
  // The 64 bytes are filler: the node is only placed in the graph here, and no engine runs.
  writer.Cnn("infer", std::string(64, 'w'));
  IGraph* graph = Create(
      R"([{"name":"pre","type":"Preproc","bottom":["A"],"top":["A"],"param":{"resize_mode":"b",
           "fixed_scale":0,"fill_color":[0],"csc_mode":"c","color_space":"rgb",
           "resize_width":8,"resize_height":8}},
          {"name":"infer","type":"Inference","bottom":["A"],"top":["B"],
           "param":{"cnn_engine":"vedezu","batchsize":1,"map_input_name":["A:in0"],
                    "map_output_name":["B:out0"]}}])",
      writer);
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->get_input_names(), std::vector<std::string>{"A"});
  EXPECT_EQ(graph->get_output_names(), std::vector<std::string>{"B"});
  // The second argument selects the reader (true) or the producer (false) of the blob. "pre" also
  // lists A as a bottom, but the reader reported is the node after it.
  EXPECT_EQ(graph->get_node_name_by_blob("A", true, true), "infer");
  EXPECT_EQ(graph->get_node_name_by_blob("A", false, true), "pre");
  EXPECT_EQ(graph->get_prev_nodes("infer", NodeTypeInvaild), std::vector<std::string>{"pre"});
  EXPECT_TRUE(TakeMessages().empty());
}

// x feeds n0, n2 and n3; n0 makes y, which split turns into s0 for n2 and s1 for n3. The last two
// nodes carry parameters and have no blobs.
TEST_F(GraphTest, InputsOutputsAndBlobOwners) {
  IGraph* graph = Create(
      "[" + Plain("n0", R"("x")", R"("y")") + "," +
      R"({"name":"split","type":"Split","bottom":["y"],"top":["s0","s1"]})" + "," +
      Plain("n2", R"("s0","x")", R"("z")") + "," + Plain("n3", R"("x","s1")", R"("w")") + "," +
      R"({"name":"cfg","type":"ToolConfig","param":{"alg_name":"det","alg_version":"3"}})" + "," +
      R"({"name":"k","type":"Constants","param":{}})" + "]");
  ASSERT_NE(graph, nullptr);
  // Three nodes read x, but it is listed once.
  EXPECT_EQ(graph->get_input_names(), std::vector<std::string>{"x"});
  // Split tops come first, even when other nodes read them.
  EXPECT_EQ(graph->get_output_names(), (std::vector<std::string>{"s0", "s1", "z", "w"}));
  // Of the three readers the lookup names n0, the first in the config.
  EXPECT_EQ(graph->get_node_name_by_blob("x", true, true), "n0");
  // The ToolConfig and Constants nodes stay out of the node names; the constants node is listed on
  // its own and still has a definition, as checked below.
  EXPECT_EQ(graph->get_node_names(), (std::vector<std::string>{"n0", "split", "n2", "n3"}));
  EXPECT_EQ(graph->m_constants_nodes, std::vector<std::string>{"k"});
  EXPECT_EQ(graph->get_alg_name(), "det");
  EXPECT_EQ(graph->m_alg_version, "3");
  // NodeTypeInvaild works as "no filter": both followers are returned whatever their type.
  EXPECT_EQ(graph->get_next_nodes("split", NodeTypeInvaild),
            (std::vector<std::string>{"n2", "n3"}));
  // The only direct follower of n0 is the split, so a Transpose filter finds nothing one step
  // away. The downstream walk passes through the split and reaches n2 and n3.
  EXPECT_EQ(graph->get_next_nodes("n0", NodeTypeTranspose), std::vector<std::string>{});
  EXPECT_EQ(graph->get_downstream_nodes("n0", NodeTypeTranspose),
            (std::vector<std::string>{"n2", "n3"}));
  // From n3 the walk goes over s1, the split and y to n0; its other bottom x has no producer and
  // ends there.
  EXPECT_EQ(graph->get_upstream_nodes("n3", NodeTypeTranspose), std::vector<std::string>{"n0"});
  EXPECT_NE(graph->get_node_def("k"), nullptr);
  EXPECT_EQ(graph->get_node_def("nope"), nullptr);
}

TEST_F(GraphTest, SuffixedBlobNamesWinOutsideExactLookups) {
  IGraph* graph = Create("[" + Plain("n0", R"("x")", R"("y")") + "]");
  ASSERT_NE(graph, nullptr);
  // From here y has two entries, its own with n0 and the suffixed one with t0.
  graph->set_blob_producer("y_transpose89757", "t0");
  graph->set_blob_producer("y", "ignored");  // already mapped
  // The third argument asks for the exact name. Without it the suffixed entry is preferred, and
  // with it y keeps its own producer.
  EXPECT_EQ(graph->get_node_name_by_blob("y", false, false), "t0");
  EXPECT_EQ(graph->get_node_name_by_blob("y", false, true), "n0");
  EXPECT_EQ(graph->get_node_name_by_blob("q", false, false), "");
  // Consumers follow the same rule as producers: the first entry stays. No suffixed x was set, so
  // the loose lookup falls back to the plain name.
  graph->set_blob_consumer("x", "other");
  EXPECT_EQ(graph->get_node_name_by_blob("x", true, false), "n0");
}

TEST_F(GraphTest, StopTypesEndTheScanOfALevel) {
  // Both predecessors of c match; the first one's type is a stop type.
  IGraph* graph = Create("[" + Plain("flat", "", R"("a")", "Transpose") + "," +
                         Plain("b1", "", R"("b")", "Transpose") + "," +
                         Plain("c", R"("a","b")", R"("c")", "Transpose") + "]");
  ASSERT_NE(graph, nullptr);
  // Matches come in the order of c's bottoms: a gives flat, b gives b1.
  EXPECT_EQ(graph->get_upstream_nodes("c", NodeTypeTranspose),
            (std::vector<std::string>{"flat", "b1"}));
  // With the stop type given, flat ends the scan before it is recorded, and b1 behind it is not
  // reported either.
  EXPECT_EQ(graph->get_upstream_nodes("c", NodeTypeTranspose, {NodeTypeTranspose}),
            std::vector<std::string>{});
}

// a reads its own top p, and a and b feed each other through p and q, so both walks must end by
// themselves. No node is a Split, so no match can cut them short.
TEST_F(GraphTest, CyclesAreWalkedOncePerPath) {
  IGraph* graph =
      Create("[" + Plain("a", R"("p","q")", R"("p")") + "," + Plain("b", R"("p")", R"("q")") + "]");
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph->get_upstream_nodes("a", NodeTypeSplit), std::vector<std::string>{});
  EXPECT_EQ(graph->get_downstream_nodes("b", NodeTypeSplit), std::vector<std::string>{});
  // a produces p and reads it, but is not listed as its own predecessor.
  EXPECT_EQ(graph->get_prev_nodes("a", NodeTypeInvaild), std::vector<std::string>{"b"});
}

// The nodes form a chain: node i reads b<i> and writes b<i+1>. The last index is 64, which makes
// 65 nodes, one more than the limit in the message.
TEST_F(GraphTest, MoreThanSixtyFourTopologyNodesAreRefused) {
  std::string config = "[";
  for (int i = 0; i < 65; ++i) {
    if (i > 0) config += ",";
    config += Plain("n" + std::to_string(i), "\"b" + std::to_string(i) + "\"",
                    "\"b" + std::to_string(i + 1) + "\"");
  }
  config += "]";
  EXPECT_EQ(Create(config), nullptr);
  auto messages = TakeMessages();
  // Fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Error!!! vertex num 65 is big than array:64\n");
}

TEST_F(GraphTest, InputAndOutputNameLists) {
  IGraph* graph = Create("[" + Plain("n0", R"("a","b","c")", R"("d")") + "]");
  ASSERT_NE(graph, nullptr);
  // The count goes in as capacity and comes out as the number of names. A null array makes it a
  // pure count query, and the 77 shows that the old value is ignored and overwritten.
  unsigned num = 77;
  EXPECT_EQ(QVOP_NNX_Graph_GetInputNames(graph, nullptr, &num), 0);
  EXPECT_EQ(num, 3u);
  const char* names[3] = {nullptr, nullptr, nullptr};
  // Room for one of three names is no error: one is written, the count stays 1, and the second
  // slot is untouched.
  num = 1;
  EXPECT_EQ(QVOP_NNX_Graph_GetInputNames(graph, names, &num), 0);
  EXPECT_EQ(num, 1u);
  EXPECT_STREQ(names[0], "a");
  EXPECT_EQ(names[1], nullptr);
  // The capacity may exceed the number of names; the count then drops to the one output there is.
  num = 5;
  EXPECT_EQ(QVOP_NNX_Graph_GetOutputNames(graph, names, &num), 0);
  EXPECT_EQ(num, 1u);
  EXPECT_STREQ(names[0], "d");
  // A capacity of zero is refused once an array is given, unlike the count query with a null
  // array.
  num = 0;
  EXPECT_EQ(QVOP_NNX_Graph_GetInputNames(graph, names, &num), -1);
  EXPECT_EQ(QVOP_NNX_Graph_GetInputNames(nullptr, names, &num), -1);
  EXPECT_EQ(QVOP_NNX_Graph_GetInputNames(graph, names, nullptr), -1);
}

TEST_F(GraphTest, CreationRefusals) {
  const std::string path = Model("[" + Plain("n0", R"("a")", R"("b")") + "]");
  // A marker that is never dereferenced. It shows whether a refusal writes to the output pointer.
  IGraph* graph = reinterpret_cast<IGraph*>(0x1);
  // An empty key, a null key and a null output are refused silently, before the output is touched.
  EXPECT_EQ(QVOP_NNX_Graph_Create_inner(&graph, path.c_str(), ""), -1);
  EXPECT_EQ(graph, reinterpret_cast<IGraph*>(0x1));
  EXPECT_EQ(QVOP_NNX_Graph_Create_inner(&graph, path.c_str(), nullptr), -1);
  EXPECT_EQ(QVOP_NNX_Graph_Create_inner(nullptr, path.c_str(), key_.c_str()), -1);
  EXPECT_TRUE(TakeMessages().empty());
  EXPECT_EQ(QVOP_NNX_Graph_Create_inner(&graph, nullptr, key_.c_str()), -1);
  // "(nil)" is how glibc prints a null pointer with %p, so the expected text depends on that
  // library.
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"model_file is null and mem:(nil) == null or size:0 == 0\n"});
  const std::string broken = dir_.Write("broken.nnx", "not a model");
  EXPECT_EQ(QVOP_NNX_Graph_Create_inner(&graph, broken.c_str(), key_.c_str()), -1);
  // A failure while parsing clears the output, whereas the argument refusals above left the marker
  // in place.
  EXPECT_EQ(graph, nullptr);
  auto messages = TakeMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "create parser failed\n");
}

TEST_F(GraphTest, DestroyWaitsForTheLastUser) {
  IGraph* graph = Create("[" + Plain("n0", R"("a")", R"("b")") + "]");
  ASSERT_NE(graph, nullptr);
  // The message below counts one user after this call, so creation itself adds none.
  graph->addRef();
  EXPECT_EQ(QVOP_NNX_Graph_Destroy(graph), -1);
  char failed[128];
  // The address differs from run to run, so the expected line is formatted from the pointer.
  std::snprintf(failed, sizeof(failed), "Destroy graph(%p) failed, maybe it has been destroyed\n",
                static_cast<void*>(graph));
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"call releaseRef first because there are still 1 users\n",
                                      failed}));
  // A refused destroy must leave the graph usable.
  EXPECT_TRUE(graph->isValid());
  EXPECT_EQ(graph->get_input_names(), std::vector<std::string>{"a"});
  graph->releaseRef();
  // Cleared before the real destroy, or TearDown would write m_users into a freed graph.
  graphs_.clear();
  EXPECT_EQ(QVOP_NNX_Graph_Destroy(graph), 0);
  EXPECT_EQ(QVOP_NNX_Graph_Destroy(nullptr), -1);
}

TEST_F(GraphTest, RegisterRecords) {
  const std::string config =
      R"([{"name":"r","type":"Register","bottom":["a"],"top":["b"],"param":{"register_name":"mine"}}])";
  {
    // Each block has its own graph, which is not in graphs_ and is released at the end of the
    // block.
    IGraph graph;
    std::vector<graph_register_node_param_t> sets{Set("mine")};
    // A non-null array with a count of 0 is an error, not an empty registration.
    EXPECT_EQ(CreateWithSets(graph, config, sets, 0), -1);
    EXPECT_EQ(TakeMessages(),
              (std::vector<std::string>{"graph_register_node_param_t is not null, but num:0 < 1\n",
                                        "register_normal_param failed!!!!!\n"}));
  }
  {
    IGraph graph;
    std::vector<graph_register_node_param_t> sets{Set("mine"), Set("mine")};
    sets[1].Process = nullptr;  // the duplicate is skipped, so this does not count
    // Two sets share a name: the first is kept, and one record remains.
    ASSERT_EQ(CreateWithSets(graph, config, sets, 2), 0);
    EXPECT_EQ(graph.m_register_records.size(), 1u);
    EXPECT_EQ(graph.m_registerNodeMap.count("mine"), 1u);
    EXPECT_EQ(graph.get_input_names(), std::vector<std::string>{"a"});
  }
  // Each turn clears one of the three callbacks, and any single gap must fail the creation.
  for (int missing = 0; missing < 3; ++missing) {
    IGraph graph;
    std::vector<graph_register_node_param_t> sets{Set("mine")};
    if (missing == 0) sets[0].Create = nullptr;
    if (missing == 1) sets[0].Destroy = nullptr;
    if (missing == 2) sets[0].Process = nullptr;
    EXPECT_EQ(CreateWithSets(graph, config, sets, 1), -1);
    char text[256];
    // Formatted after the callback was cleared, so the null slot prints the same way on both
    // sides.
    std::snprintf(text, sizeof(text),
                  "m_registerNodeMap[mine] value someone is null create:%p destroy:%p process:%p\n",
                  reinterpret_cast<void*>(sets[0].Create), reinterpret_cast<void*>(sets[0].Destroy),
                  reinterpret_cast<void*>(sets[0].Process));
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{text});
  }
}

TEST_F(GraphTest, PrintedParameters) {
  // Has to be set before Create, since the text is printed during creation.
  setenv("QVNNX_GRAPH_PRINT_PARAMS_SWITCH", "1", 1);
  testing::internal::CaptureStdout();
  IGraph* graph = Create(
      "[" +
      std::string(
          R"({"name":"cfg","type":"ToolConfig","param":{"alg_name":"det","alg_version":"1"}})") +
      "," + Plain("t", R"("a")", R"("b")") + "," +
      R"({"name":"p","type":"Permute","bottom":["b"],"top":["c"],"param":{"order":[0,1,2,3]}})" +
      "]");
  const std::string printed = testing::internal::GetCapturedStdout();
  unsetenv("QVNNX_GRAPH_PRINT_PARAMS_SWITCH");
  // Checked only after the capture has ended and the variable is gone: a fatal assertion leaves
  // the test and would let both leak into later tests.
  ASSERT_NE(graph, nullptr);
  // The heading is alg_name, and cfg is not among the nodes. Only a and c appear as graph blobs,
  // as b is internal. Data types and device print empty when not configured, and just the Permute
  // node adds its order, 4 entries printed without separators.
  EXPECT_EQ(printed,
            "\n===============det================\n"
            "nodes\t\t:t,p,\nbottom blobs\t:a,\ntop blobs\t:c,\n"
            "****************t**************\nm_type\t\t:Transpose\nbottom blobs\t:a,\n"
            "top blobs\t:b,\nbottom datatype\t:\ntop datatype\t:\nrun device\t:\n"
            "****************p**************\nm_type\t\t:Permute\nbottom blobs\t:b,\n"
            "top blobs\t:c,\nbottom datatype\t:\ntop datatype\t:\nrun device\t:\n"
            "order nums\t: 4\norder\t\t:0123\n");
}

}  // namespace graph_test
