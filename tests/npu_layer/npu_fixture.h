// Shared fixture of the SoC layer's device and model tests: a fresh stand-in, the
// neural-processor device opened through the layer, and models from the builder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CIpuDevInstance.h"
#include "SgmNNImpl.h"
#include "platform_sim/sim_control.h"
#include "platform_sim/sim_model.h"
#include "sgm33x_device.h"
#include "sgm33x_mem.h"

namespace npu_test {

namespace sim = platform_sim;

// A model together with the configuration block that names it.
struct NamedModel {
  std::vector<uint8_t> bytes;
  uint8_t platform_config[kSgmPlatformConfigSize] = {};
  SgmModelConfig cfg{platform_config};

  explicit NamedModel(const std::vector<uint8_t>& model, const std::string& name = "")
      : bytes(model) {
    std::memcpy(platform_config + kSgmModelNameOffset, name.data(),
                name.size() < 100 ? name.size() : 100);
  }
  std::unique_ptr<SgmNNImpl> Create(int32_t batch = 1) const {
    SgmNNCreateParam p;
    p.batch_size = batch;
    p.model_data = bytes.data();
    p.model_size = static_cast<uint32_t>(bytes.size());
    p.model_cfg = &cfg;
    return SgmNNImpl::Create(p);
  }
};

class NpuFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CIpuDevInstance::ref_count(), 0) << "an earlier test kept the device";
    sim::reset();
    ASSERT_EQ(Sgm33x_Mem_Init(), 0);
    SgmDeviceInitRecord record{};
    ASSERT_EQ(Sgm33x_Device_Init(&record), 0);
  }
  void TearDown() override {
    while (CIpuDevInstance::ref_count() > 0) Sgm33x_Device_DeInit();
    Sgm33x_Mem_DeInit();
    sim::reset();
  }

  // u8 NHWC input "data" (H x W x C) and two f32 outputs: "mean" = 2 * mean + 1 per
  // channel, "cast" = 0.5 * dq(data) - 1 per element.
  static std::vector<uint8_t> MeanCastModel(uint32_t h, uint32_t w, uint32_t c, float scale,
                                            int64_t zero_point) {
    sim::ModelBuilder b;
    sim::TensorSpec in = sim::U8Nhwc("data", 1, h, w, c);
    in.scale = scale;
    in.zero_point = zero_point;
    const int data = b.AddInput(in);
    const int mean = b.AddOutput(sim::F32Nchw("mean", 1, c, 1, 1));
    const int cast = b.AddOutput(sim::F32Nchw("cast", 1, c, h, w));
    b.ChannelMean(mean, data, 2.0f, 1.0f);
    b.Cast(cast, data, 0.5f, -1.0f);
    return b.Build();
  }
};

}  // namespace npu_test
