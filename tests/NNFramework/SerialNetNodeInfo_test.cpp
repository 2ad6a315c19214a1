/*
 * Checks the JSON report that a serial net writes about its nodes, both during construction when
 * an environment switch is on and through direct dump_node_info calls. The fixture points the dump
 * path at a temporary directory, builds a net from a generated model container and reads the
 * report back as raw text. Comparing whole texts pins key order and indentation as well as values.
 * A failed node query and an unusable directory are told apart by the return value, although both
 * leave no file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/SerialNet.h"
#include "journal_node_fixture.h"
#include "model_graph_fixture.h"
#include "nnx_fixture.h"
#include "qv_test/temp_dir.h"
#include "qvop_nnx.h"

namespace serial_net_node_info_test {

using namespace QVOP::NNX;

// A file that cannot be opened gives the marker "(missing)" and an empty one gives "", so tests
// can check for absence with the same comparison they use for content.
std::string FileText(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return "(missing)";
  std::string text;
  char chunk[512];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof(chunk), file.get())) > 0) text.append(chunk, n);
  return text;
}

// ordered_json keeps keys in the order they were parsed, where the plain json type would sort
// them, so this returns the order in the file.
std::vector<std::string> Keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

class NodeInfoTest : public nnx_test::NnxPlatformTest {
 protected:
  void SetUp() override {
    nnx_test::NnxPlatformTest::SetUp();
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
    env_.Set("QVNNX_DUMP_PATH", out_.path());
    // The "model" part of the file name matches the name that Build gives to the container and the
    // workspace.
    report_ = out_.path() + "/node_info.model.json";
  }
  void TearDown() override {
    // The net was created from raw pointers to the graph, context and workspace, so it goes first.
    // The resets cannot be left to the members' destructors, which run only after the context has
    // been destroyed here.
    net_.reset();
    workspace_.reset();
    graph_.reset();
    QVOP_NNX_Ctx_Destroy(ctx_);
    nnx_test::NnxPlatformTest::TearDown();
  }
  // Replaces any earlier net, so a test can call it again after changing the environment. The
  // result belongs to net_ and is valid until the next call; it is null if the graph could not be
  // made.
  CSerialNet* Build(const qv_test::NnxInferenceNode& spec) {
    net_.reset();
    workspace_.reset();
    graph_.reset(nnx_test::MakeModelGraph(
        dir_, qv_test::NnxModelContainer(nnx_test::MeanModel(), spec, "model")));
    if (!graph_) return nullptr;
    workspace_ = std::make_unique<CWorkspace>("model", ctx_);
    net_.reset(CreateNet(graph_.get(), ctx_, workspace_.get()));
    return net_.get();
  }

  qv_test::TempDir dir_;
  qv_test::TempDir out_;
  nnx_test::ScopedEnv env_;
  std::string report_;
  Context* ctx_ = nullptr;
  std::unique_ptr<IGraph> graph_;
  std::unique_ptr<CWorkspace> workspace_;
  std::unique_ptr<CSerialNet> net_;
};

TEST_F(NodeInfoTest, TheSwitchWritesTheInferenceNodesAtConstruction) {
  qv_test::NnxInferenceNode spec;
  // The declared type appears only as json_data_type; the bottom's matrix_type is still fp32. No
  // type is declared for the top, so its field is empty.
  spec.common = R"(,"bottom_data_type":["uint8"])";
  spec.param = R"(,"infer_type":"int8")";
  ASSERT_NE(Build(spec), nullptr);
  EXPECT_EQ(FileText(report_), "(missing)");  // switch off

  // The first Build ran without the switch and left no file, so the report read next can only come
  // from this second construction.
  env_.Set("QVNNX_NODE_INFO_DUMP_SWITCH", "1");
  ASSERT_NE(Build(spec), nullptr);
  const std::string weights = std::to_string(nnx_test::MeanModel().size());
  // Steps are byte strides, outermost first. For sizes 1_3_4_4 of 4-byte floats they are 4, then 4
  // * 4 = 16, 16 * 4 = 64 and 64 * 3 = 192, written 192_64_16_4.
  EXPECT_EQ(FileText(report_),
            "{\n"
            "    \"Inference\": {\n"
            "        \"cls\": {\n"
            "            \"ai_sdk_version\": \"1.0.0\",\n"
            "            \"cfg_version\": \"1.0.0\",\n"
            "            \"engine\": \"vedezu\",\n"
            "            \"infer_type\": \"int8\",\n"
            "            \"weight_size\": " +
                weights +
                ",\n"
                "            \"batch_size\": 1,\n"
                "            \"top\": {\n"
                "                \"prob\": {\n"
                "                    \"matrix_type\": \"fp32\",\n"
                "                    \"json_data_type\": \"\",\n"
                "                    \"sizes\": \"1_3_1_1\",\n"
                "                    \"steps\": \"12_4_4_4\"\n"
                "                }\n"
                "            },\n"
                "            \"bottom\": {\n"
                "                \"data\": {\n"
                "                    \"matrix_type\": \"fp32\",\n"
                "                    \"json_data_type\": \"uint8\",\n"
                "                    \"sizes\": \"1_3_4_4\",\n"
                "                    \"steps\": \"192_64_16_4\"\n"
                "                }\n"
                "            }\n"
                "        }\n"
                "    }\n"
                "}");
  const auto report = nlohmann::ordered_json::parse(FileText(report_));
  EXPECT_EQ(Keys(report), std::vector<std::string>{"Inference"});
  EXPECT_EQ(Keys(report["Inference"]["cls"]),
            (std::vector<std::string>{"ai_sdk_version", "cfg_version", "engine", "infer_type",
                                      "weight_size", "batch_size", "top", "bottom"}));
  EXPECT_EQ(Keys(report["Inference"]["cls"]["top"]["prob"]),
            (std::vector<std::string>{"matrix_type", "json_data_type", "sizes", "steps"}));
  EXPECT_EQ(report["Inference"]["cls"]["weight_size"].get<uint64_t>(),
            nnx_test::MeanModel().size());
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

TEST_F(NodeInfoTest, PreprocessingNodesAndFailedQueries) {
  ASSERT_NE(Build(qv_test::NnxInferenceNode()), nullptr);
  std::vector<std::string> journal;
  // The journal node borrows the definition of "cls", then gets its own type and name, which
  // become the section and the key in the report.
  nnx_test::JournalNode pre(graph_->get_node_def("cls"), graph_.get(), ctx_, workspace_.get(),
                            &journal);
  pre.m_type = NodeTypePreproc;
  pre.m_name = "pre";
  // The direct call writes a report without the switch being set in this test. The second node
  // passed adds no section, and three queries to "pre" fill its four fields.
  ASSERT_EQ(net_->dump_node_info({&pre, net_->m_nodes[1]}), 0);
  EXPECT_EQ(journal, (std::vector<std::string>{"pre.104", "pre.102", "pre.100"}));
  EXPECT_EQ(FileText(report_),
            "{\n"
            "    \"Preproc\": {\n"
            "        \"pre\": {\n"
            "            \"fix_scale\": 1,\n"
            "            \"dst_cs\": \"nv12\",\n"
            "            \"reso_width\": 300,\n"
            "            \"reso_height\": 200\n"
            "        }\n"
            "    }\n"
            "}");
  // Any failed query ends the report without a file.
  ASSERT_EQ(std::remove(report_.c_str()), 0);
  pre.failing.insert(NODE_CMD_PREPROC_GET_RESIZE);
  EXPECT_EQ(net_->dump_node_info({&pre}), -1);
  EXPECT_EQ(FileText(report_), "(missing)");
  auto lines = TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "dump_node_info");
  EXPECT_EQ(lines[0].message, "QVOP_NNX_SOK == ret\n");
  // An inference node that cannot answer: the same.
  pre.m_type = NodeTypeInference;
  // Assigning the set drops the resize failure, so the version query alone causes this refusal.
  pre.failing = {NODE_CMD_INFER_GET_VERSION};
  EXPECT_EQ(net_->dump_node_info({&pre}), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"QVOP_NNX_SOK == ret\n"});
  EXPECT_EQ(FileText(report_), "(missing)");
}

TEST_F(NodeInfoTest, AnUnwritableDirectoryWritesNothing) {
  env_.Set("QVNNX_NODE_INFO_DUMP_SWITCH", "1");
  // The "absent" subdirectory is never created, so the report cannot be opened for writing there.
  env_.Set("QVNNX_DUMP_PATH", out_.path() + "/absent");
  ASSERT_NE(Build(qv_test::NnxInferenceNode()), nullptr);
  // Construction shows only that the net survives; the direct call shows that an unwritable path
  // counts as success, returning 0 and logging nothing, while a failed query returns -1.
  EXPECT_EQ(net_->dump_node_info(net_->m_nodes), 0);
  EXPECT_EQ(FileText(out_.path() + "/absent/node_info.model.json"), "(missing)");
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

}  // namespace serial_net_node_info_test
