#include "core/Engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nnx_fixture.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_image.h"
#include "qvop_nnx.h"
#include "register_graph_fixture.h"

namespace engine_test {

using namespace QVOP::NNX;
using nnx_test::TestNode;
using nnx_test::TestNodeTable;

bool HasMemRow(const std::string& name) {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  for (int i = 0; i < count; ++i)
    if (rows[i].name != nullptr && name == rows[i].name) return true;
  return false;
}

const std::vector<std::string> kEngineNodes = {TestNode("A", R"("in")", R"("a")"),
                                               TestNode("B", R"("a","side")", R"("out")")};

class EngineTest : public nnx_test::NnxSdkTest {
 protected:
  void SetUp() override {
    nnx_test::NnxSdkTest::SetUp();
    TestNodeTable::Get().Clear();
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
    graph_ = nnx_test::MakeTestGraph(dir_, "detector", kEngineNodes);
    ASSERT_NE(graph_, nullptr);
  }
  void TearDown() override {
    for (Engine* engine : engines_) QVOP_NNX_Engine_Destroy(engine);
    graph_->m_users = 0;
    QVOP_NNX_Graph_Destroy(graph_);
    QVOP_NNX_Ctx_Destroy(ctx_);
    for (qvop_image_t image : images_) QVOP_Image_Destroy(image);
    nnx_test::NnxSdkTest::TearDown();
  }
  // An engine; what its creation logged is kept in creation_messages_.
  Engine* Create() {
    Engine* engine = nullptr;
    if (QVOP_NNX_Engine_Create(&engine, graph_, ctx_) != 0) return nullptr;
    engines_.push_back(engine);
    creation_messages_ = TakeMessages();
    return engine;
  }
  void Forget(Engine* engine) {
    engines_.erase(std::find(engines_.begin(), engines_.end(), engine));
  }

  qv_test::TempDir dir_;
  Context* ctx_ = nullptr;
  IGraph* graph_ = nullptr;
  std::vector<Engine*> engines_;
  std::vector<qvop_image_t> images_;
  std::vector<std::string> creation_messages_;
};

TEST_F(EngineTest, RunsAndHandsOutInputsAndResults) {
  Engine* engine = Create();
  ASSERT_NE(engine, nullptr);
  // A graph without engine sections has nothing for the parser to release.
  EXPECT_EQ(creation_messages_,
            std::vector<std::string>{"NNX Model parser already have been released\n"});
  EXPECT_EQ(graph_->getRefCount(), 1);
  EXPECT_EQ(QVOP_NNX_Engine_GetBatchSize(engine), -1);  // no inference node
  qvop_matrix_t input = nullptr;
  ASSERT_EQ(QVOP_NNX_Engine_GetInput(engine, "in", &input), 0);
  EXPECT_EQ(input, engine->impl()->m_pWs->get_buffer_matrix("in", "A"));
  ASSERT_EQ(QVOP_NNX_Engine_Run(engine), 0);
  int kind = -1;
  qvop_matrix_t result = nullptr;
  ASSERT_EQ(QVOP_NNX_Engine_GetResult(engine, "out", &kind, &result), 0);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(result, engine->impl()->m_pWs->get_buffer_matrix("out", "B"));
  EXPECT_EQ(TestNodeTable::Get().TakeRunOrder(), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(EngineTest, OneEngineAtATimePerGraph) {
  Engine* first = Create();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Create(), nullptr);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"one graph only support one engine now\n",
                                                      "status == QVOP_NNX_SOK\n"}));
  EXPECT_EQ(QVOP_NNX_Engine_Run(first), 0);
  EXPECT_EQ(graph_->getRefCount(), 1);
  ASSERT_EQ(QVOP_NNX_Engine_Destroy(first), 0);
  Forget(first);
  EXPECT_EQ(graph_->getRefCount(), 0);
  Engine* second = Create();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(QVOP_NNX_Engine_Run(second), 0);
  // The callback set was created again for the new engine.
  EXPECT_EQ(TestNodeTable::Get().Find("A")->creates, 2);
}

TEST_F(EngineTest, LongAlgorithmNamesAreCutInTheEnginesConfiguration) {
  IGraph* named = nnx_test::MakeTestGraph(dir_, "a_rather_long_detector_name", kEngineNodes);
  ASSERT_NE(named, nullptr);
  Engine* engine = nullptr;
  ASSERT_EQ(QVOP_NNX_Engine_Create(&engine, named, ctx_), 0);
  TakeMessages();
  const qvop_nnx_platform_config_t* config = engine->impl()->context->config();
  EXPECT_EQ(std::string(config->model_name, 16), std::string("a_rather_long_d") + '\0');
  // The caller's configuration is not touched.
  EXPECT_EQ(QVOP_NNX_Ctx_GetCfg(ctx_)->model_name[0], '\0');
  EXPECT_TRUE(HasMemRow("##a_rather_long_detector_name"));
  ASSERT_EQ(QVOP_NNX_Engine_Destroy(engine), 0);
  // Context copy, network and workspace go with the engine.
  EXPECT_FALSE(HasMemRow("##a_rather_long_detector_name"));
  EXPECT_EQ(named->getRefCount(), 0);
  EXPECT_EQ(QVOP_NNX_Graph_Destroy(named), 0);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(EngineTest, InterfaceRefusals) {
  Engine* engine = Create();
  ASSERT_NE(engine, nullptr);
  Engine* none = nullptr;
  EXPECT_EQ(QVOP_NNX_Engine_Create(&none, nullptr, ctx_), -1);
  char line[256];
  std::snprintf(line, sizeof(line),
                "Create engine failed engine(%p) graph(%p) ctx(%p) someone is null\n",
                static_cast<void*>(&none), static_cast<void*>(nullptr), static_cast<void*>(ctx_));
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{line});

  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&image, 4, 2, 1, QVOP_MATRIX_8U, nullptr, 1, 0), 0);
  images_.push_back(image);
  EXPECT_EQ(QVOP_NNX_Engine_SetInputImg(engine, "in", &image, 0), -1);
  auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("SetInputImg failed!!! param engine(", 0), 0u);
  EXPECT_EQ(QVOP_NNX_Engine_SetInputImg(engine, "in", &image, -1), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"((num) > (0))\n"});
  EXPECT_EQ(QVOP_NNX_Engine_SetInputImg(engine, "nope", &image, 1), -1);
  qvop_matrix_t input = nullptr;
  EXPECT_EQ(QVOP_NNX_Engine_GetInput(engine, "nope", &input), -1);
  int kind = 0;
  EXPECT_EQ(QVOP_NNX_Engine_GetResult(engine, "nope", &kind, &input), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>(3, "error:nope is not input blob name\n"));

  uint32_t mem[16] = {0};
  EXPECT_EQ(QVOP_NNX_Node_Control(engine, nullptr, 0xFFFF1007u, mem), -1);
  EXPECT_EQ(QVOP_NNX_Node_Control(engine, nullptr, 0xFFFFFFFFu, mem), -1);
  EXPECT_EQ(QVOP_NNX_Node_Control(engine, nullptr, NNX_NODE_GET_MEM_INFO, nullptr), -1);
  messages = TakeMessages();
  ASSERT_EQ(messages.size(), 3u);
  for (const std::string& m : messages) {
    EXPECT_NE(m.find(">=0xffff1007(NNX_NODE_CMD_MAX_NUM)"), std::string::npos) << m;
  }
  EXPECT_NE(messages[1].find("cmd:0xffffffff"), std::string::npos);
  // The debug-matrix command is the last one passed on.
  DebugBottomParam debug{nullptr, 0, 1};
  EXPECT_EQ(QVOP_NNX_Node_Control(engine, "B", NNX_NODE_GET_DEBUG_BOTTOM_MATRIX, &debug), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed infos is null\n"});
  EXPECT_EQ(QVOP_NNX_Node_Control(engine, nullptr, NNX_NODE_GET_MEM_INFO, mem), 0);
  EXPECT_EQ(mem[0], 8u);
  EXPECT_EQ(QVOP_NNX_Engine_Destroy(nullptr), -1);
  EXPECT_EQ(QVOP_NNX_Engine_Run(nullptr), -1);
  EXPECT_EQ(QVOP_NNX_Engine_GetBatchSize(nullptr), -1);
  TakeMessages();
}

TEST_F(EngineTest, ImagesBindAsOneBatchEntry) {
  Engine* engine = Create();
  ASSERT_NE(engine, nullptr);
  qvop_image_t images[3] = {nullptr, nullptr, nullptr};
  for (auto& image : images) {
    ASSERT_EQ(QVOP_Image_Create(&image, 4, 2, 1, QVOP_MATRIX_8U, nullptr, 1, 0), 0);
    images_.push_back(image);
  }
  // B made a matrix for "side"; an image input needs the blob without it.
  CWorkspace* ws = engine->impl()->m_pWs;
  ws->m_buffers["side"]->m_mats.clear();
  ws->m_buffers["side"]->m_names.clear();
  ASSERT_EQ(QVOP_NNX_Engine_SetInputImg(engine, "side", images, 3), 0);
  ImageList bound;
  ASSERT_EQ(ws->get_buffer_image("side", "B", bound), 0);
  EXPECT_EQ(bound, (ImageList{images[0], images[1], images[2]}));
  int not_an_image = 0;
  qvop_image_t bad[1] = {&not_an_image};
  EXPECT_EQ(QVOP_NNX_Engine_SetInputImg(engine, "side", bad, 1), -1);
  char line[128];
  std::snprintf(line, sizeof(line), "SetInputImg failed!!! image[0]:%p Image_Is_Valid\n",
                static_cast<void*>(&not_an_image));
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{line});
}

// QVNNX_LOG_PRINT_LEVEL, set per ctest entry: engine creation takes 1 to 6
// as the "qvnnx" level and leaves any other value alone.
TEST_F(EngineTest, LogLevelFromTheEnvironment) {
  const char* value = std::getenv("QVNNX_LOG_PRINT_LEVEL");
  if (value == nullptr) GTEST_SKIP() << "QVNNX_LOG_PRINT_LEVEL not set";
  const int level = std::atoi(value);
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_WARNING);
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("qvnnx"), level >= 1 && level <= 6 ? level : ALG_LOG_WARNING);
  TakeMessages();
}

// Separate graphs and engines on separate threads share nothing.
TEST_F(EngineTest, EachThreadRunsItsOwnGraphAndEngine) {
  constexpr int kThreads = 4;
  std::vector<IGraph*> graphs(kThreads, nullptr);
  std::vector<Engine*> engines(kThreads, nullptr);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string p = "t" + std::to_string(t);
      graphs[t] = nnx_test::MakeTestGraph(
          dir_, p,
          {TestNode(p + "A", R"("in")", R"("a")"), TestNode(p + "B", R"("a")", R"("out")")});
      if (graphs[t] == nullptr || QVOP_NNX_Engine_Create(&engines[t], graphs[t], ctx_) != 0) {
        ++failures[t];
        return;
      }
      for (int run = 0; run < 20; ++run) failures[t] += QVOP_NNX_Engine_Run(engines[t]) != 0;
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << t;
    if (engines[t] != nullptr) {
      EXPECT_EQ(QVOP_NNX_Engine_Destroy(engines[t]), 0);
    }
    if (graphs[t] != nullptr) {
      EXPECT_EQ(QVOP_NNX_Graph_Destroy(graphs[t]), 0);
    }
    EXPECT_EQ(TestNodeTable::Get().Find("t" + std::to_string(t) + "A")->runs, 20);
  }
}

}  // namespace engine_test
