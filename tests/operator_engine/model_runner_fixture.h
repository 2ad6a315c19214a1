// Model-runner tests: the engine log captured, the utility SDK and the
// neural processor stand-in started and checked for leftovers, and
// containers enciphered with the library's model key.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "models/model_key.h"
#include "models/model_single.h"
#include "ox_test_fixture.h"
#include "platform_sim/sim_control.h"
#include "platform_sim/sim_model.h"
#include "qv_test/nnx_model_container.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_platform.h"

namespace model_test {

// The 64 bytes the model key text stands for.
inline std::string ModelKeyBytes() { return qv_test::Base64Decode(ox_model::kModelKeyText); }

inline qvop_nnx_platform_config_t PlatformConfig(int32_t batch) {
  qvop_nnx_platform_config_t config;
  std::memset(&config, 0, sizeof(config));
  config.size = sizeof(config);
  config.batch_size = batch;
  return config;
}

// A ModelSINGLE whose image handles a test can see.
class ProbedSingle : public ModelSINGLE {
 public:
  const std::vector<qvop_image_t>* Handles(const std::string& blob) const {
    auto found = input_images.find(blob);
    return found == input_images.end() ? nullptr : &found->second;
  }
  size_t BlobCount() const { return input_images.size(); }
};

// "pre" of picture input "img" (NV12, resized to w x h) feeding an
// inference node "net" whose output "prob" is 2 x the channel means + 1.
inline std::string PreprocJson(int w, int h) {
  return R"({"name":"preproc","type":"Preproc","bottom":["img"],"top":["data"],"param":{)"
         R"("resize_mode":"billier","fixed_scale":0,"fill_color":[0,0,0],"csc_mode":"default",)"
         R"("color_space":"nv12","resize_width":)" +
         std::to_string(w) + R"(,"resize_height":)" + std::to_string(h) + "}}";
}

inline qv_test::NnxContainerWriter PictureContainer(int batch, int w = 64, int h = 32,
                                                    const std::string& param_cfg = "") {
  platform_sim::ModelBuilder b;
  platform_sim::TensorSpec in = platform_sim::U8Nhwc(
      "in0", static_cast<uint32_t>(batch), static_cast<uint32_t>(h), static_cast<uint32_t>(w), 3);
  in.picture = true;
  in.scale = 1.0f;
  const int data = b.AddInput(in);
  const int out = b.AddOutput(platform_sim::F32Nchw("out0", static_cast<uint32_t>(batch), 3, 1, 1));
  b.ChannelMean(out, data, 2.0f, 1.0f);
  const std::vector<uint8_t> model = b.Build();
  qv_test::NnxInferenceNode node;
  node.name = "net";
  node.batch = batch;
  std::vector<std::string> others;
  if (!param_cfg.empty()) {
    others.push_back(R"({"name":"param_cfg","type":"Constants","param":)" + param_cfg + "}");
  }
  // "preproc" runs before the inference node that reads its output.
  qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(
      model, node, "model", qv_test::NnxDefaultVersion(), others, {PreprocJson(w, h)});
  writer.EncipherWith(ModelKeyBytes());
  return writer;
}

// f32 input "data" {batch, 3, 4, 4} (one row: 48 values) to "prob", the
// channel means.
inline qv_test::NnxContainerWriter RowContainer(int batch) {
  platform_sim::ModelBuilder b;
  const int in = b.AddInput(platform_sim::F32Nchw("in0", static_cast<uint32_t>(batch), 3, 4, 4));
  const int out = b.AddOutput(platform_sim::F32Nchw("out0", static_cast<uint32_t>(batch), 3, 1, 1));
  b.ChannelMean(out, in);
  qv_test::NnxInferenceNode node;
  node.name = "net";
  node.batch = batch;
  qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(b.Build(), node);
  writer.EncipherWith(ModelKeyBytes());
  return writer;
}

class ModelRunnerTest : public ox_test::OxLogTest {
 protected:
  void SetUp() override {
    OxLogTest::SetUp();
    platform_sim::reset();
    ASSERT_EQ(QVIVS_SDK_Init(), 0);
    ASSERT_EQ(QVIVS_SDK_PlatformInit(nullptr), 0);
  }
  void TearDown() override {
    QVIVS_SDK_PlatformDeinit();
    EXPECT_EQ(QVIVS_SDK_DeInit(), 0);
    EXPECT_EQ(platform_sim::live_blocks(), 0u);
  }

  qv_test::TempDir dir_;
};

}  // namespace model_test
