// Stand-in models for the inference tests and graphs over them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Engine.h"
#include "core/Graph.h"
#include "core/SerialNet.h"
#include "nnx_fixture.h"
#include "platform_sim/sim_model.h"
#include "qv_test/nnx_model_container.h"
#include "qv_test/temp_dir.h"

namespace nnx_test {

// f32 NCHW "in0" {n,3,4,4} -> channel means "out0" {n,3,1,1}.
inline std::vector<uint8_t> MeanModel(uint32_t n = 1) {
  platform_sim::ModelBuilder b;
  const int in = b.AddInput(platform_sim::F32Nchw("in0", n, 3, 4, 4));
  const int out = b.AddOutput(platform_sim::F32Nchw("out0", n, 3, 1, 1));
  b.ChannelMean(out, in);
  return b.Build();
}

// Two f32 inputs {2,3,2,2} "in0", "in1"; "out0" {2,3,1,1} the means of in0.
inline std::vector<uint8_t> TwoInputModel() {
  platform_sim::ModelBuilder b;
  const int in0 = b.AddInput(platform_sim::F32Nchw("in0", 2, 3, 2, 2));
  b.AddInput(platform_sim::F32Nchw("in1", 2, 3, 2, 2));
  const int out = b.AddOutput(platform_sim::F32Nchw("out0", 2, 3, 1, 1));
  b.ChannelMean(out, in0);
  return b.Build();
}

// A picture input: u8 "in0" of 320 rows of 640 pixels, 3 channels.
inline std::vector<uint8_t> PictureModel() {
  platform_sim::ModelBuilder b;
  platform_sim::TensorSpec in = platform_sim::U8Nhwc("in0", 1, 320, 640, 3);
  in.picture = true;
  const int data = b.AddInput(in);
  const int out = b.AddOutput(platform_sim::F32Nchw("out0", 1, 3, 1, 1));
  b.ChannelMean(out, data);
  return b.Build();
}

inline std::string EngineVersion(const std::string& engine, const std::string& version) {
  return R"({"version_cfg_file":"1.0.0","version_engines":[")" + engine + ":" + version + "\"]}";
}

// The graph of a container, with the register callback sets `sets`; null
// (with a test failure) when it cannot be created.
inline QVOP::NNX::IGraph* MakeModelGraph(const qv_test::TempDir& dir,
                                         qv_test::NnxContainerWriter writer,
                                         const graph_register_node_param_t* sets = nullptr,
                                         int set_count = 0) {
  static std::atomic<int> files{0};
  const std::string path = writer.WriteFile(dir, "model" + std::to_string(files++) + ".nnx");
  auto graph = std::make_unique<QVOP::NNX::IGraph>();
  const int ret = graph->create(path.c_str(), writer.KeyText().c_str(), sets, set_count);
  EXPECT_EQ(ret, 0);
  return ret == 0 ? graph.release() : nullptr;
}

// An engine over a model's graph on the started platform, with its
// context; the test makes them, the fixture releases them in the order
// engine, graph, context.
class ModelEngineTest : public NnxPlatformTest {
 protected:
  void TearDown() override {
    Release();
    NnxPlatformTest::TearDown();
  }
  void Release() {
    if (engine_ != nullptr) {
      EXPECT_EQ(QVOP_NNX_Engine_Destroy(engine_), 0);
    }
    engine_ = nullptr;
    if (graph_ != nullptr) {
      EXPECT_EQ(QVOP_NNX_Graph_Destroy(graph_), 0);
    }
    graph_ = nullptr;
    if (ctx_ != nullptr) {
      EXPECT_EQ(QVOP_NNX_Ctx_Destroy(ctx_), 0);
    }
    ctx_ = nullptr;
  }

  // The engine's node of that name, or null.
  QVOP::NNX::INode* NodeNamed(const std::string& name) {
    for (QVOP::NNX::INode* node : engine_->impl()->m_pNet->m_nodes) {
      if (node->m_name == name) return node;
    }
    return nullptr;
  }

  qv_test::TempDir dir_;
  QVOP::NNX::IGraph* graph_ = nullptr;
  QVOP::NNX::Context* ctx_ = nullptr;
  QVOP::NNX::Engine* engine_ = nullptr;
};

}  // namespace nnx_test
