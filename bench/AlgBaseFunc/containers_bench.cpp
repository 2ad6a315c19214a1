// What the containers cost around a kernel: create, write on the host,
// declare the hardware read (cache write-back), destroy. Allocation belongs
// outside hot loops; these numbers keep it visible.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "alg_module_log.h"
#include "algutils/SyncImage.h"
#include "qvivs_sdk.h"
#include "qvop_matrix.h"

namespace {

int DropLine(void*, int, const char*, va_list) { return 0; }

bool StartSdk(benchmark::State& state) {
  if (QVIVS_SDK_Init() != 0) {
    state.SkipWithError("SDK start failed");
    return false;
  }
  alg_basefunc_log_write_cb_s drop{&DropLine, nullptr};
  AlgBaseFunc_RegisterLogWriteCb(&drop);
  return true;
}

void StopSdk() {
  AlgBaseFunc_RegisterLogWriteCb(nullptr);
  QVIVS_SDK_DeInit();
}

// A 1920 x 1080 nv12 picture in two planes of device memory.
void BM_Nv12ImageCycle(benchmark::State& state) {
  if (!StartSdk(state)) return;
  for (auto _ : state) {
    SyncImage image(1920, 1080, 12, QVOP_MATRIX_8U, nullptr, 2, 1);
    for (int i = 0; i < image.num_matrix(); ++i) {
      SyncMatrix* plane = image.sync_matrix(i);
      SyncBuffer* buffer = plane->sync_buffer();
      buffer->write();
      std::memset(buffer->ptr(), 0x80, buffer->size());
      buffer->read_hw();
    }
    benchmark::DoNotOptimize(image.sync_matrix(0));
  }
  state.SetBytesProcessed(state.iterations() * 1920 * 1080 * 3 / 2);
  StopSdk();
}
BENCHMARK(BM_Nv12ImageCycle)->Unit(benchmark::kMicrosecond);

// A 3 x 224 x 224 float network input through the public interface.
constexpr int kTensorSizes[] = {3, 224, 224};
constexpr int64_t kTensorBytes = 3 * 224 * 224 * sizeof(float);

// One frame's use of the tensor: written on the host, read by the device.
void FillForDevice(qvop_matrix_t m) {
  QVOP_Matrix_Write(m);
  std::memset(QVOP_Matrix_Ptr2(m, nullptr), 0, kTensorBytes);
  QVOP_Matrix_Read_HW(m);
}

void BM_SmallTensorCycle(benchmark::State& state) {
  if (!StartSdk(state)) return;
  for (auto _ : state) {
    qvop_matrix_t m = nullptr;
    QVOP_Matrix_Create2(&m, 3, kTensorSizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0);
    FillForDevice(m);
    QVOP_Matrix_Destroy(m);
  }
  state.SetBytesProcessed(state.iterations() * kTensorBytes);
  StopSdk();
}
BENCHMARK(BM_SmallTensorCycle)->Unit(benchmark::kMicrosecond);

// The same tensor kept across frames: only the declarations and the data.
void BM_SmallTensorReused(benchmark::State& state) {
  if (!StartSdk(state)) return;
  qvop_matrix_t m = nullptr;
  QVOP_Matrix_Create2(&m, 3, kTensorSizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0);
  for (auto _ : state) {
    QVOP_Matrix_SmartCreate2(&m, 3, kTensorSizes, nullptr, QVOP_MATRIX_32F, nullptr, nullptr, 0);
    FillForDevice(m);
  }
  QVOP_Matrix_Destroy(m);
  state.SetBytesProcessed(state.iterations() * kTensorBytes);
  StopSdk();
}
BENCHMARK(BM_SmallTensorReused)->Unit(benchmark::kMicrosecond);

}  // namespace
