// Per-frame costs of the SoC layer over the stand-in: device-memory blocks and one
// model run (input flush plus invoke), so regressions in the layer's own work show.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "SgmNNImpl.h"
#include "platform_sim/sim_control.h"
#include "platform_sim/sim_model.h"
#include "sgm33x_device.h"
#include "sgm33x_mem.h"

namespace {

namespace sim = platform_sim;

void BM_DeviceMemoryAllocFree(benchmark::State& state) {
  // Resetting the simulator before and after keeps the state of one benchmark out of the next.
  sim::reset();
  Sgm33x_Mem_Init();
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    void* vir = nullptr;
    uint32_t phy = 0;
    // Each block is freed in the iteration that made it, so the time covers the pair and blocks do
    // not pile up.
    if (Sgm33x_Mem_Alloc(size, 4096, 1, &vir, &phy) != 0) state.SkipWithError("alloc failed");
    benchmark::DoNotOptimize(vir);
    Sgm33x_Mem_Free(vir, phy, size);
  }
  Sgm33x_Mem_DeInit();
  sim::reset();
}
BENCHMARK(BM_DeviceMemoryAllocFree)->Arg(4096)->Arg(1 << 20);

void BM_RunInference(benchmark::State& state) {
  sim::reset();
  Sgm33x_Mem_Init();
  SgmDeviceInitRecord record{};
  Sgm33x_Device_Init(&record);
  {
    // This scope ends nn before the device and memory layers are shut down below.
    const uint32_t side = static_cast<uint32_t>(state.range(0));
    sim::ModelBuilder b;
    const int in = b.AddInput(sim::U8Nhwc("data", 1, side, side, 3));
    const int out = b.AddOutput(sim::F32Nchw("mean", 1, 3, 1, 1));
    b.ChannelMean(out, in);
    // Declared before nn, so it is destroyed after it: the parameters carry only a pointer into
    // these bytes.
    const std::vector<uint8_t> model = b.Build();
    SgmNNCreateParam p;
    p.model_data = model.data();
    p.model_size = static_cast<uint32_t>(model.size());
    auto nn = SgmNNImpl::Create(p);
    for (auto _ : state) {
      if (nn->run_inference(1) != 0) state.SkipWithError("run failed");
    }
  }
  Sgm33x_Device_DeInit();
  Sgm33x_Mem_DeInit();
  sim::reset();
}
// The input is side * side * 3 bytes: 3072 for 32 and 150528 for 224.
BENCHMARK(BM_RunInference)->Arg(32)->Arg(224);

}  // namespace
