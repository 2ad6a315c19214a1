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

#include "model_graph_fixture.h"
#include "nnx_fixture.h"
#include "node/InferenceNode.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk_utils_mem.h"
#include "qvop_image.h"
#include "qvop_nnx.h"
#include "register_graph_fixture.h"

namespace engine_test {

using namespace QVOP::NNX;
using nnx_test::TestNode;
using nnx_test::TestNodeTable;

// Asks twice: the call with a null array yields the row count, the second call fills an array of
// that size. The count is passed in again and bounds the loop afterwards.
bool HasMemRow(const std::string& name) {
  int count = 0;
  QVIVS_SDK_Utils_Mem_GetDebugStats(nullptr, &count);
  std::vector<qvivs_sdk_utils_mem_debug_stats_s> rows(static_cast<size_t>(count));
  QVIVS_SDK_Utils_Mem_GetDebugStats(rows.data(), &count);
  for (int i = 0; i < count; ++i)
    if (rows[i].name != nullptr && name == rows[i].name) return true;
  return false;
}

// A feeds B through blob "a". No node produces "side", so like "in" it has to be supplied from
// outside; the image test binds its images there.
const std::vector<std::string> kEngineNodes = {TestNode("A", R"("in")", R"("a")"),
                                               TestNode("B", R"("a","side")", R"("out")")};

// Owns one context, one two-node graph and whatever engines and images a test registers, and
// releases them all in TearDown.
class EngineTest : public nnx_test::NnxSdkTest {
 protected:
  void SetUp() override {
    nnx_test::NnxSdkTest::SetUp();
    // The node table is one shared object, so create and run counts of an earlier test would
    // otherwise add to those of this one.
    TestNodeTable::Get().Clear();
    ASSERT_EQ(QVOP_NNX_Ctx_CreateDefault(&ctx_), 0);
    graph_ = nnx_test::MakeTestGraph(dir_, "detector", kEngineNodes);
    ASSERT_NE(graph_, nullptr);
  }
  void TearDown() override {
    // Engines go first because they were built on the graph and the context released below.
    for (Engine* engine : engines_) QVOP_NNX_Engine_Destroy(engine);
    // The user count is set to zero by hand, whatever the test left in it, before the graph is
    // destroyed.
    graph_->m_users = 0;
    QVOP_NNX_Graph_Destroy(graph_);
    QVOP_NNX_Ctx_Destroy(ctx_);
    for (qvop_image_t image : images_) QVOP_Image_Destroy(image);
    nnx_test::NnxSdkTest::TearDown();
  }
  // An engine; what its creation logged is kept in creation_messages_.
  Engine* Create() {
    Engine* engine = nullptr;
    // On failure the messages are left in the queue, so the caller can compare the reason for the
    // refusal. On success they are drained, and the test starts with an empty log.
    if (QVOP_NNX_Engine_Create(&engine, graph_, ctx_) != 0) return nullptr;
    engines_.push_back(engine);
    creation_messages_ = TakeMessages();
    return engine;
  }
  // Has to follow a test's own destroy call, or TearDown would destroy the engine a second time.
  // The engine must be in the list, since erasing at end() is undefined.
  void Forget(Engine* engine) {
    engines_.erase(std::find(engines_.begin(), engines_.end(), engine));
  }

  qv_test::TempDir dir_;
  Context* ctx_ = nullptr;
  IGraph* graph_ = nullptr;
  // Engines TearDown still has to destroy; Create adds to it and Forget removes from it.
  std::vector<Engine*> engines_;
  // Images stay alive until every engine they may be bound to is gone.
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
  // The second argument names the node the matrix is registered under: the caller gets the very
  // matrix held for A, not a copy, so writing to it feeds A directly.
  EXPECT_EQ(input, engine->impl()->m_pWs->get_buffer_matrix("in", "A"));
  ASSERT_EQ(QVOP_NNX_Engine_Run(engine), 0);
  int kind = -1;
  qvop_matrix_t result = nullptr;
  ASSERT_EQ(QVOP_NNX_Engine_GetResult(engine, "out", &kind, &result), 0);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(result, engine->impl()->m_pWs->get_buffer_matrix("out", "B"));
  // B reads what A writes, so A has to come first.
  EXPECT_EQ(TestNodeTable::Get().TakeRunOrder(), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(EngineTest, OneEngineAtATimePerGraph) {
  Engine* first = Create();
  ASSERT_NE(first, nullptr);
  // The refused creation registers nothing in engines_, and its messages stay queued for the next
  // check.
  EXPECT_EQ(Create(), nullptr);
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"one graph only support one engine now\n",
                                                      "status == QVOP_NNX_SOK\n"}));
  // A refused second engine must leave the first one usable and the count at 1.
  EXPECT_EQ(QVOP_NNX_Engine_Run(first), 0);
  EXPECT_EQ(graph_->getRefCount(), 1);
  ASSERT_EQ(QVOP_NNX_Engine_Destroy(first), 0);
  // Without this, TearDown would destroy the first engine again.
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
  // The name has 27 characters and the field is read as 16 bytes: 15 characters,
  // "a_rather_long_d", and the terminator. Building the string with an explicit length keeps that
  // last zero byte in the comparison.
  EXPECT_EQ(std::string(config->model_name, 16), std::string("a_rather_long_d") + '\0');
  // The caller's configuration is not touched.
  EXPECT_EQ(QVOP_NNX_Ctx_GetCfg(ctx_)->model_name[0], '\0');
  // The memory statistics carry the full name, not the one cut for the configuration.
  EXPECT_TRUE(HasMemRow("##a_rather_long_detector_name"));
  ASSERT_EQ(QVOP_NNX_Engine_Destroy(engine), 0);
  // Context copy, network and workspace go with the engine.
  EXPECT_FALSE(HasMemRow("##a_rather_long_detector_name"));
  EXPECT_EQ(named->getRefCount(), 0);
  // This graph and engine were not registered with the fixture, so the test releases both itself,
  // the engine first.
  EXPECT_EQ(QVOP_NNX_Graph_Destroy(named), 0);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(EngineTest, InterfaceRefusals) {
  Engine* engine = Create();
  ASSERT_NE(engine, nullptr);
  Engine* none = nullptr;
  EXPECT_EQ(QVOP_NNX_Engine_Create(&none, nullptr, ctx_), -1);
  char line[256];
  // The log line contains addresses, so the expected text is formatted at run time with the same
  // values.
  std::snprintf(line, sizeof(line),
                "Create engine failed engine(%p) graph(%p) ctx(%p) someone is null\n",
                static_cast<void*>(&none), static_cast<void*>(nullptr), static_cast<void*>(ctx_));
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{line});

  qvop_image_t image = nullptr;
  ASSERT_EQ(QVOP_Image_Create(&image, 4, 2, 1, QVOP_MATRIX_8U, nullptr, 1, 0), 0);
  images_.push_back(image);
  // A count of 0 is reported as a bad parameter, while the -1 below passes that check and is
  // stopped by the separate num > 0 test. That is why the two calls expect different messages.
  EXPECT_EQ(QVOP_NNX_Engine_SetInputImg(engine, "in", &image, 0), -1);
  auto messages = TakeMessages();
  ASSERT_EQ(messages.size(), 1u);
  // The rest of the line holds run-time values, so only its fixed beginning is compared.
  EXPECT_EQ(messages[0].rfind("SetInputImg failed!!! param engine(", 0), 0u);
  EXPECT_EQ(QVOP_NNX_Engine_SetInputImg(engine, "in", &image, -1), -1);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"((num) > (0))\n"});
  EXPECT_EQ(QVOP_NNX_Engine_SetInputImg(engine, "nope", &image, 1), -1);
  qvop_matrix_t input = nullptr;
  EXPECT_EQ(QVOP_NNX_Engine_GetInput(engine, "nope", &input), -1);
  int kind = 0;
  EXPECT_EQ(QVOP_NNX_Engine_GetResult(engine, "nope", &kind, &input), -1);
  // One line for each of the three calls above. Asking for an unknown result gives the same "input
  // blob name" text as asking for an unknown input.
  EXPECT_EQ(TakeMessages(), std::vector<std::string>(3, "error:nope is not input blob name\n"));

  uint32_t mem[16] = {0};
  // 0xFFFF1007 is the value of NNX_NODE_CMD_MAX_NUM, as the message shows, and the check is >=, so
  // the limit itself is already refused.
  EXPECT_EQ(QVOP_NNX_Node_Control(engine, nullptr, 0xFFFF1007u, mem), -1);
  EXPECT_EQ(QVOP_NNX_Node_Control(engine, nullptr, 0xFFFFFFFFu, mem), -1);
  // The command is valid here but the parameter is null; it is refused with the same text as a
  // command out of range.
  EXPECT_EQ(QVOP_NNX_Node_Control(engine, nullptr, NNX_NODE_GET_MEM_INFO, nullptr), -1);
  messages = TakeMessages();
  ASSERT_EQ(messages.size(), 3u);
  for (const std::string& m : messages) {
    EXPECT_NE(m.find(">=0xffff1007(NNX_NODE_CMD_MAX_NUM)"), std::string::npos) << m;
  }
  EXPECT_NE(messages[1].find("cmd:0xffffffff"), std::string::npos);
  // The debug-matrix command is the last one passed on.
  DebugBottomParam debug{nullptr, 0, 1};
  // The message now comes from the command's own handling and no longer from the range check,
  // which shows that the command got through.
  EXPECT_EQ(QVOP_NNX_Node_Control(engine, "B", NNX_NODE_GET_DEBUG_BOTTOM_MATRIX, &debug), -1);
  EXPECT_EQ(TakeMessages(),
            std::vector<std::string>{"NNX_NODE_GET_DEBUG_BOTTOM_MATRIX failed infos is null\n"});
  // Memory information can be asked for with a null node name.
  EXPECT_EQ(QVOP_NNX_Node_Control(engine, nullptr, NNX_NODE_GET_MEM_INFO, mem), 0);
  EXPECT_EQ(mem[0], 8u);
  EXPECT_EQ(QVOP_NNX_Engine_Destroy(nullptr), -1);
  EXPECT_EQ(QVOP_NNX_Engine_Run(nullptr), -1);
  EXPECT_EQ(QVOP_NNX_Engine_GetBatchSize(nullptr), -1);
  // For null engines only the return codes matter; their log text is dropped without being
  // compared.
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
  // Both lists are emptied together, so the blob looks as if no node had registered a matrix in
  // it.
  ws->m_buffers["side"]->m_mats.clear();
  ws->m_buffers["side"]->m_names.clear();
  ASSERT_EQ(QVOP_NNX_Engine_SetInputImg(engine, "side", images, 3), 0);
  ImageList bound;
  ASSERT_EQ(ws->get_buffer_image("side", "B", bound), 0);
  // One call with three images gives one list of three, in the order they were passed.
  EXPECT_EQ(bound, (ImageList{images[0], images[1], images[2]}));
  int not_an_image = 0;
  // A non-null pointer to something that is no image, so that the call gets as far as the validity
  // check of each image.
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
  // Text that is not a number becomes 0 and so counts as a value outside 1 to 6.
  const int level = std::atoi(value);
  // Sets a known level first, so that a value which must be ignored can be seen to change nothing:
  // with 9 in the environment the level has to stay at ALG_LOG_WARNING.
  AlgBaseFunc_SetLogLevel("qvnnx", ALG_LOG_WARNING);
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(AlgBaseFunc_GetLogLevel("qvnnx"), level >= 1 && level <= 6 ? level : ALG_LOG_WARNING);
  TakeMessages();
}

// Separate graphs and engines on separate threads share nothing.
TEST_F(EngineTest, EachThreadRunsItsOwnGraphAndEngine) {
  constexpr int kThreads = 4;
  // These vectors get their full size before any thread starts, and each thread writes only to its
  // own index t. No lock is needed, and no element moves while the threads run.
  std::vector<IGraph*> graphs(kThreads, nullptr);
  std::vector<Engine*> engines(kThreads, nullptr);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the captured references stay
    // valid until the join below.
    threads.emplace_back([&, t] {
      // Node names carry the thread number because all threads use the same TestNodeTable, which
      // looks up its counters by node name.
      const std::string p = "t" + std::to_string(t);
      graphs[t] = nnx_test::MakeTestGraph(
          dir_, p,
          {TestNode(p + "A", R"("in")", R"("a")"), TestNode(p + "B", R"("a")", R"("out")")});
      // The main thread does the reporting: a worker only counts. A failed creation counts once
      // and leaves null handles, which the cleanup below skips.
      if (graphs[t] == nullptr || QVOP_NNX_Engine_Create(&engines[t], graphs[t], ctx_) != 0) {
        ++failures[t];
        return;
      }
      // Each failed run adds 1, so a thread can report up to 20.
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

// Engines over stand-in models on the started platform.
class EngineModelTest : public nnx_test::ModelEngineTest {
 protected:
  // Graph and context of `spec` over `model`; the context's platform batch
  // is `platform_batch`.
  bool Load(const qv_test::NnxInferenceNode& spec,
            const std::vector<uint8_t>& model = nnx_test::MeanModel(), int platform_batch = 1) {
    auto writer = qv_test::NnxModelContainer(model, spec, "model");
    const std::string path = writer.WriteFile(dir_, "model.nnx");
    if (QVOP_NNX_Graph_Create_inner(&graph_, path.c_str(), writer.KeyText().c_str()) != 0) {
      return false;
    }
    // The default context serves only as a source of configuration values. They are copied out
    // before it is destroyed, because GetCfg returns a pointer.
    Context* defaults = nullptr;
    if (QVOP_NNX_Ctx_CreateDefault(&defaults) != 0) return false;
    qvop_nnx_platform_config_t config = *QVOP_NNX_Ctx_GetCfg(defaults);
    QVOP_NNX_Ctx_Destroy(defaults);
    config.batch_size = platform_batch;
    return QVOP_NNX_Ctx_Create(&ctx_, config) == 0;
  }
  std::vector<std::string> NodeNames() const { return engine_->impl()->m_pNet->m_node_names; }
  // Yields null when the lookup fails, after recording the failure; callers that go on to use the
  // matrix assert on it first.
  qvop_matrix_t Input(const char* name) {
    qvop_matrix_t input = nullptr;
    EXPECT_EQ(QVOP_NNX_Engine_GetInput(engine_, name, &input), 0);
    return input;
  }
  qvop_matrix_t Result(const char* name, int* kind) {
    qvop_matrix_t result = nullptr;
    EXPECT_EQ(QVOP_NNX_Engine_GetResult(engine_, name, kind, &result), 0);
    return result;
  }
  // Writes value(i) into the first `count` elements, declaring the write.
  template <typename T, typename F>
  static void Fill(qvop_matrix_t m, int count, F value) {
    // The write is declared before the pointer is used. A failing assertion here leaves only Fill,
    // not the test that called it.
    ASSERT_EQ(QVOP_Matrix_Write(m), 0);
    auto* p = static_cast<T*>(QVOP_Matrix_Ptr2(m, nullptr));
    for (int i = 0; i < count; ++i) p[i] = static_cast<T>(value(i));
  }
  template <typename T>
  static std::vector<T> Values(qvop_matrix_t m, int count) {
    // Declares the read before the elements are copied out, the counterpart of the declared write
    // in Fill.
    EXPECT_EQ(QVOP_Matrix_Read(m), 0);
    const auto* p = static_cast<const T*>(QVOP_Matrix_Ptr2(m, nullptr));
    return std::vector<T>(p, p + count);
  }
};

TEST_F(EngineModelTest, AModelRunsEndToEnd) {
  ASSERT_TRUE(Load(qv_test::NnxInferenceNode()));
  const char* names[2] = {nullptr, nullptr};
  // In and out: the capacity of the array going in, the number of names coming out. It is
  // therefore set back to 2 before the second query.
  unsigned num = 2;
  ASSERT_EQ(QVOP_NNX_Graph_GetInputNames(graph_, names, &num), 0);
  ASSERT_EQ(num, 1u);
  EXPECT_STREQ(names[0], "data");
  num = 2;
  ASSERT_EQ(QVOP_NNX_Graph_GetOutputNames(graph_, names, &num), 0);
  ASSERT_EQ(num, 1u);
  EXPECT_STREQ(names[0], "prob");
  // Checked before creation, so that the empty list afterwards can only mean that creating the
  // engine released the sections.
  ASSERT_FALSE(graph_->m_parser->cnn_sections().empty());
  ASSERT_EQ(QVOP_NNX_Engine_Create(&engine_, graph_, ctx_), 0);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
  // The engine holds the model now: the container's copy is gone.
  EXPECT_TRUE(graph_->m_parser->cnn_sections().empty());
  EXPECT_EQ(QVOP_NNX_Engine_GetBatchSize(engine_), 1);
  // The specification has one inference node; the transpose behind it was added to the network.
  EXPECT_EQ(NodeNames(), (std::vector<std::string>{"cls", "cls_out_transpose89757"}));

  qvop_matrix_t input = Input("data");
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(QVOP_Matrix_Type(input), QVOP_MATRIX_32F);
  // The second round uses other input values, so a result left over from the first run would be
  // noticed.
  for (int round = 1; round <= 2; ++round) {
    // 48 elements are 3 channels of 16, and i / 16 is the channel. In round 2 channel 2 holds 4
    // plus 0.25 * (0..15), so its mean is 5.875. All these values are exact in binary, which
    // allows comparing floats for equality.
    Fill<float>(input, 48, [&](int i) { return round * (i / 16) + 0.25f * (i % 16); });
    ASSERT_EQ(QVOP_NNX_Engine_Run(engine_), 0);
    int kind = -1;
    qvop_matrix_t result = Result("prob", &kind);
    EXPECT_EQ(kind, 0);
    // The transpose node shares the engine's channels-first output.
    EXPECT_EQ(result, engine_->impl()->m_pWs->get_buffer_matrix("prob_transpose89757",
                                                                "cls_out_transpose89757"));
    EXPECT_EQ(result, engine_->impl()->m_pWs->get_buffer_matrix("prob", "cls"));
    // Mean of 0.25 * (0..15) is 1.875.
    EXPECT_EQ(Values<float>(result, 3),
              (std::vector<float>{1.875f, round + 1.875f, 2 * round + 1.875f}));
  }
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
  EXPECT_EQ(platform_sim::coherence_violations(), 0u);

  // Everything is released and the platform stopped before memory is compared with the baseline;
  // live objects would still be counted.
  Release();
  StopPlatform();
  EXPECT_EQ(nnx_test::MemInUse(), baseline_);
  EXPECT_EQ(platform_sim::live_blocks(), 0u);
}

TEST_F(EngineModelTest, TypedEndsConvertOnEveryRun) {
  qv_test::NnxInferenceNode spec;
  spec.common = R"(,"bottom_data_type":["uint8"],"top_data_type":["uint8"])";
  ASSERT_TRUE(Load(spec));
  ASSERT_EQ(QVOP_NNX_Engine_Create(&engine_, graph_, ctx_), 0);
  // A uint8 input needs a node of its own in front of the inference node, unlike the float case,
  // where only the output has one.
  EXPECT_EQ(NodeNames(),
            (std::vector<std::string>{"data_in_transpose89757", "cls", "cls_out_transpose89757"}));
  qvop_matrix_t input = Input("data");
  ASSERT_NE(input, nullptr);
  CWorkspace* ws = engine_->impl()->m_pWs;
  qvop_matrix_t engine_input = ws->get_buffer_matrix("data", "cls");
  // The caller fills a uint8 matrix and the engine reads a separate float one, so the conversion
  // has to happen again on each run.
  EXPECT_NE(input, engine_input);
  EXPECT_EQ(QVOP_Matrix_Type(input), QVOP_MATRIX_8U);
  EXPECT_EQ(QVOP_Matrix_Type(engine_input), QVOP_MATRIX_32F);
  for (int round = 1; round <= 2; ++round) {
    // Elements alternate between a base value and the base plus 2, so each channel's mean is the
    // base plus 1. In round 2 channel 2 alternates between 60 and 62 and gives 61, the third
    // expected value, 30 * 2 + 1.
    Fill<uint8_t>(input, 48, [&](int i) { return 10 * round * (1 + i / 16) + (i % 2) * 2; });
    ASSERT_EQ(QVOP_NNX_Engine_Run(engine_), 0);
    int kind = -1;
    qvop_matrix_t result = Result("prob", &kind);
    EXPECT_EQ(kind, 0);
    EXPECT_NE(result, ws->get_buffer_matrix("prob", "cls"));
    EXPECT_EQ(QVOP_Matrix_Type(result), QVOP_MATRIX_8U);
    EXPECT_EQ(Values<uint8_t>(result, 3),
              (std::vector<uint8_t>{static_cast<uint8_t>(10 * round + 1),
                                    static_cast<uint8_t>(20 * round + 1),
                                    static_cast<uint8_t>(30 * round + 1)}));
  }
  EXPECT_EQ(TakeMessages(), std::vector<std::string>());
}

TEST_F(EngineModelTest, ASecondEngineOnTheGraphFailsWithoutTheReleasedModel) {
  ASSERT_TRUE(Load(qv_test::NnxInferenceNode()));
  ASSERT_EQ(QVOP_NNX_Engine_Create(&engine_, graph_, ctx_), 0);
  ASSERT_EQ(QVOP_NNX_Engine_Destroy(engine_), 0);
  // Clears the destroyed handle, which also gives the null check after the failed creation its
  // meaning.
  engine_ = nullptr;
  TakeMessages();
  // The model data went with the first engine; the definition no longer
  // points at it.
  auto* def = static_cast<CInferenceNodeDef*>(graph_->get_node_def("cls"));
  EXPECT_EQ(def->m_weight_data, nullptr);
  EXPECT_EQ(def->m_weight_size, 0u);
  // The first engine is gone, so the rule of one engine per graph is not what stops this creation;
  // the released model data is.
  EXPECT_EQ(QVOP_NNX_Engine_Create(&engine_, graph_, ctx_), -1);
  EXPECT_EQ(engine_, nullptr);
  EXPECT_FALSE(TakeMessages().empty());
}

// A batch of 0 on either side leaves the choice to the other side; with 0 on both, the engine gets
// 1.
struct NetBatchCase {
  int platform_batch;
  int json_batch;
  int engine_batch;  // -1: no engine
};

class EngineBatchTest : public EngineModelTest,
                        public ::testing::WithParamInterface<NetBatchCase> {};

TEST_P(EngineBatchTest, PlatformAndModelSettleTheNetworkBatch) {
  const NetBatchCase& c = GetParam();
  qv_test::NnxInferenceNode spec;
  spec.batch = c.json_batch;
  ASSERT_TRUE(Load(spec, nnx_test::MeanModel(4), c.platform_batch));
  const int ret = QVOP_NNX_Engine_Create(&engine_, graph_, ctx_);
  const std::vector<std::string> messages = TakeMessages();
  // The refusal is logged first, followed perhaps by lines from the callers above it, so only the
  // first message is compared.
  if (c.engine_batch < 0) {
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(engine_, nullptr);
    char line[128];
    std::snprintf(line, sizeof(line),
                  "batch(%d) of platform config should be less than batch(%d) of json config\n",
                  c.platform_batch, c.json_batch);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], line);
    return;
  }
  ASSERT_EQ(ret, 0);
  EXPECT_EQ(QVOP_NNX_Engine_GetBatchSize(engine_), c.engine_batch);
  // The cast relies on the inference node being first, which holds here because the specification
  // has no typed input and so no conversion node in front.
  auto* node = static_cast<CInferenceNode*>(engine_->impl()->m_pNet->m_nodes[0]);
  EXPECT_EQ(node->m_batch_set, 1);
  EXPECT_EQ(node->m_batch, c.engine_batch);
  int32_t batch = 0;
  // The batch is read in three ways, from the engine, the node's field and the node command, and
  // all have to agree.
  ASSERT_EQ(QVOP_NNX_Node_Control(engine_, "cls", NODE_CMD_INFER_GET_BATCH, &batch), 0);
  EXPECT_EQ(batch, c.engine_batch);
}

// A platform batch of 4 over a model batch of 2 is refused, while 2 over 4 runs with the smaller
// platform value. Equal batches are accepted, although the refusal text says "less than".
INSTANTIATE_TEST_SUITE_P(Engine, EngineBatchTest,
                         ::testing::Values(NetBatchCase{4, 2, -1}, NetBatchCase{2, 4, 2},
                                           NetBatchCase{0, 0, 1}, NetBatchCase{0, 3, 3},
                                           NetBatchCase{3, 0, 3}, NetBatchCase{2, 2, 2}));

}  // namespace engine_test
