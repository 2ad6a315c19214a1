// Binding inputs of a network runner: 8 float rows of 512 values written
// into the input matrix against a memcpy of the same bytes, and 8 pictures
// bound with their rectangles aligned by the pre-processing node.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "models/model_key.h"
#include "models/model_single.h"
#include "platform_sim/sim_control.h"
#include "platform_sim/sim_model.h"
#include "qv_test/guarded_picture.h"
#include "qv_test/nnx_model_container.h"
#include "qv_test/temp_dir.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_platform.h"

namespace {

// Writes a generated model container into a temporary directory, loads it into a ModelSINGLE and
// times only the call that binds inputs; the network itself is not run in the loops. One builder
// produces both model variants, float rows or pictures with a pre-processing node in front. In
// each case that loads a model, a Platform object brackets the simulator and SDK, and the model
// sits in an inner block so that it is gone before they are shut down.
constexpr int kRows = 8;
constexpr int kValues = 512;

qvop_nnx_platform_config_t Config(int batch) {
  qvop_nnx_platform_config_t config;
  // Fields not set below stay zero.
  std::memset(&config, 0, sizeof(config));
  config.size = sizeof(config);
  config.batch_size = batch;
  return config;
}

std::string WriteContainer(const qv_test::TempDir& dir, bool picture) {
  platform_sim::ModelBuilder b;
  // The float input holds 2 * 16 * 16 = 512 values per batch entry, which is kValues; changing one
  // means changing the other.
  platform_sim::TensorSpec in = picture ? platform_sim::U8Nhwc("in0", kRows, 32, 64, 3)
                                        : platform_sim::F32Nchw("in0", kRows, 2, 16, 16);
  in.picture = picture;
  if (picture) in.scale = 1.0f;
  const int data = b.AddInput(in);
  // The output has one value per input channel, so its channel count follows the variant: 3 for
  // pictures, 2 for float rows.
  b.ChannelMean(b.AddOutput(platform_sim::F32Nchw("out0", kRows, picture ? 3 : 2, 1, 1)), data);
  qv_test::NnxInferenceNode node;
  node.name = "net";
  node.batch = kRows;
  std::vector<std::string> leading;
  if (picture) {
    // The node's name "preproc" and its bottom "img" are the two names BM_SetInputImageEight
    // passes to SetInputImage. Its 64 x 32 resize target equals the width and height of the
    // picture tensor declared above.
    leading.push_back(
        R"({"name":"preproc","type":"Preproc","bottom":["img"],"top":["data"],"param":{)"
        R"("resize_mode":"billier","fixed_scale":0,"fill_color":[0,0,0],"csc_mode":"default",)"
        R"("color_space":"nv12","resize_width":64,"resize_height":32}})");
  }
  qv_test::NnxContainerWriter writer = qv_test::NnxModelContainer(
      b.Build(), node, "model", qv_test::NnxDefaultVersion(), {}, leading);
  writer.EncipherWith(qv_test::Base64Decode(ox_model::kModelKeyText));
  return writer.WriteFile(dir, picture ? "pic.nnx" : "rows.nnx");
}

// Shuts down in the reverse order of start-up. Being a destructor, the shutdown also runs when a
// benchmark returns early after a failed load.
struct Platform {
  Platform() {
    platform_sim::reset();
    QVIVS_SDK_Init();
    QVIVS_SDK_PlatformInit(nullptr);
  }
  ~Platform() {
    QVIVS_SDK_PlatformDeinit();
    QVIVS_SDK_DeInit();
  }
};

void BM_SetInputRawdataFloatRows(benchmark::State& state) {
  Platform platform;
  qv_test::TempDir dir;
  {
    // The inner block destroys the model before the temporary directory and the platform, on the
    // early return as well.
    ModelSINGLE model;
    const qvop_nnx_platform_config_t config = Config(kRows);
    if (model.Load({WriteContainer(dir, false)}, &config) != 0) {
      state.SkipWithError("load failed");
      return;
    }
    const std::vector<std::vector<float>> rows(kRows, std::vector<float>(kValues, 0.5f));
    for (auto _ : state) {
      benchmark::DoNotOptimize(model.SetInputRawdata("data", rows));
      benchmark::ClobberMemory();
    }
    // 8 * 512 * 4 = 16384 bytes per iteration, the same figure the memcpy case reports.
    state.SetBytesProcessed(state.iterations() * kRows * kValues * 4);
  }
}
BENCHMARK(BM_SetInputRawdataFloatRows);

void BM_MemcpyFloatRows(benchmark::State& state) {
  const std::vector<std::vector<float>> rows(kRows, std::vector<float>(kValues, 0.5f));
  std::vector<float> target(kRows * kValues);
  for (auto _ : state) {
    for (int r = 0; r < kRows; ++r) {
      // Each source row is its own allocation, so the copy goes row by row; row 3 lands at float
      // offset 1536.
      std::memcpy(target.data() + r * kValues, rows[static_cast<size_t>(r)].data(), kValues * 4);
    }
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kRows * kValues * 4);
}
BENCHMARK(BM_MemcpyFloatRows);

void BM_SetInputImageEight(benchmark::State& state) {
  Platform platform;
  qv_test::TempDir dir;
  {
    // Kept alive through the timed loop because the regions carry records obtained from these
    // pictures. The unique_ptr keeps each picture at a fixed address while the vector grows.
    std::vector<std::unique_ptr<qv_test::GuardedPicture>> pictures;
    std::vector<ModelImageRoi> regions;
    for (int i = 0; i < kRows; ++i) {
      pictures.push_back(
          std::make_unique<qv_test::GuardedPicture>(QVIVS_COLORSPACE_NV12, 64, 32, 64, 64, true));
      ModelImageRoi region;
      region.image = pictures.back()->record();
      // The corners 3, 3 and 50, 25 lie inside the 64 x 32 picture but are mostly odd, while NV12
      // stores chroma for 2 x 2 pixel blocks, so the rectangle needs aligning.
      region.rect.ul.x = 3;
      region.rect.ul.y = 3;
      region.rect.lr.x = 50;
      region.rect.lr.y = 25;
      regions.push_back(region);
    }
    ModelSINGLE model;
    const qvop_nnx_platform_config_t config = Config(kRows);
    if (model.Load({WriteContainer(dir, true)}, &config) != 0) {
      state.SkipWithError("load failed");
      return;
    }
    for (auto _ : state) {
      benchmark::DoNotOptimize(model.SetInputImage("preproc", "img", regions));
    }
  }
}
BENCHMARK(BM_SetInputImageEight);

}  // namespace
