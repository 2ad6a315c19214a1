// What the binding and dispatch add to one operation call: a no-op kernel
// called through the operation entry, with the try-all and the single-unit
// template, on the plain platform and on the three-unit SoC platform.
#include <benchmark/benchmark.h>

#include "alg_module_log.h"
#include "algutils/AlgUtilsPlatform.h"
#include "algutils/algutils_kernels.h"
#include "qvivs_alg_utils.h"
#include "qvivs_sdk.h"

namespace {

using algutils::KernelColumn;
using algutils::Op;

int32_t NoOpCopy(IAlgUtils&, void* const*, uint32_t, void**) { return 0; }
int32_t NoOpRoiAlign(IAlgUtils&, void* const*, void*, const qvivs_alg_utils_roialign_param_tag*) {
  return 0;
}

// state.range(0): platform type (0 plain, 1 SoC); range(1): 0 try-all
// (ImageCopy, answered by the plain unit), 1 single-unit (RoiAlign).
void BM_DispatchNoOp(benchmark::State& state) {
  if (QVIVS_SDK_Init() != 0) {
    state.SkipWithError("SDK start failed");
    return;
  }
  algutils::ScopedKernel<Op::ImageCopy> copy(KernelColumn::kPlain, &NoOpCopy);
  algutils::ScopedKernel<Op::RoiAlign> roi_plain(KernelColumn::kPlain, &NoOpRoiAlign);
  algutils::ScopedKernel<Op::RoiAlign> roi_neon(KernelColumn::kNeon, &NoOpRoiAlign);
  qvop_nnx_platform_config_t config{};
  config.size = sizeof(config);
  config.platform_type = static_cast<int32_t>(state.range(0));
  qvivs_alg_utils_create_param_tag param{};
  param.platform_config = &config;
  param.name = "bench";
  void* handle = nullptr;
  if (QVIVS_ALG_Utils_Create(&handle, &param) != 0) {
    state.SkipWithError("no handle");
    QVIVS_SDK_DeInit();
    return;
  }
  IAlgUtils* utils = static_cast<IAlgUtils*>(handle);
  void* src[1] = {nullptr};
  void* dst[1] = {nullptr};
  const bool single = state.range(1) != 0;
  for (auto _ : state) {
    int32_t result = single ? utils->RoiAlign(src, dst[0], nullptr) : utils->ImageCopy(src, 1, dst);
    benchmark::DoNotOptimize(result);
  }
  QVIVS_ALG_Utils_Destroy(handle);
  QVIVS_SDK_DeInit();
}
BENCHMARK(BM_DispatchNoOp)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

}  // namespace
