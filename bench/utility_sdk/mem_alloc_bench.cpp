// Allocation and free pairs through the memory handles: the pool back-end
// (with and without accounting) and the heap handle against plain malloc.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mem_backend.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_utils_log.h"
#include "qvivs_sdk_utils_mem.h"

namespace {

// Matches the SDK's log callback and discards the message.
int Quiet(int, int, const char*, va_list) { return 0; }

// The SDK runs for the whole benchmark process, with its log silenced.
struct Sdk {
  // The callback is registered before the SDK starts, so messages from the start itself are
  // silenced too.
  Sdk() {
    qvivs_sdk_utils_log_reg_s reg{Quiet};
    QVIVS_SDK_Utils_LogRegister(&reg);
    QVIVS_SDK_Init();
  }
  ~Sdk() { QVIVS_SDK_DeInit(); }
};

Sdk& TheSdk() {
  // Built on the first call and destroyed at process exit, so later callers share one running SDK.
  // BM_MallocFree never calls this and does not need the SDK.
  static Sdk sdk;
  return sdk;
}

// Zeroes the parameters before filling them in. The heap handle passes a null region and size 0,
// since only the pool needs memory from the caller.
qvivs_sdk_utils_mem_hdl MakeHandle(const char* name, int memType, int debug, void* region,
                                   uint32_t size) {
  qvivs_sdk_utils_mem_create_s prm{};
  prm.debug = debug;
  // A name longer than the field is cut to fit and still ends in a zero.
  std::snprintf(prm.name, sizeof(prm.name), "%s", name);
  prm.memType = memType;
  prm.poolVirAddr = region;
  prm.poolSize = size;
  prm.devId = -1;
  qvivs_sdk_utils_mem_hdl hdl = nullptr;
  QVIVS_SDK_Utils_Mem_Create(&hdl, &prm);
  return hdl;
}

// args: block size, blocks already live in the pool (first fit walks them).
void BM_PoolAllocFree(benchmark::State& state) {
  TheSdk();
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  const int live = static_cast<int>(state.range(1));
  const int debug = static_cast<int>(state.range(2));
  // The pool hands out pieces of this 1 MiB buffer, so the buffer must outlive the handle; it is
  // freed only when the function returns, after the delete.
  std::vector<unsigned char> region(1 << 20);
  qvivs_sdk_utils_mem_hdl hdl =
      MakeHandle("bench_pool", QVIVS_SDK_MEMORY_TYPE_POOL, debug, region.data(), 1u << 20);
  std::vector<void*> held;
  // At most 64 blocks of 64 bytes stay live, 4096 bytes of payload, so the pool is far from full.
  for (int i = 0; i < live; ++i) {
    qvivs_sdk_utils_mem_alloc_s prm{};
    prm.size = 64;
    QVIVS_SDK_Utils_Mem_Alloc(hdl, &prm);
    held.push_back(prm.virAddr);
  }
  for (auto _ : state) {
    // A fresh structure for each pass, because the allocation writes its addresses into it and the
    // free reads them back.
    qvivs_sdk_utils_mem_alloc_s prm{};
    prm.size = size;
    prm.align = 16;
    if (QVIVS_SDK_Utils_Mem_Alloc(hdl, &prm) != 0) state.SkipWithError("pool full");
    benchmark::DoNotOptimize(prm.virAddr);
    QVIVS_SDK_Utils_Mem_Free(hdl, prm.virAddr, prm.phyAddr);
  }
  // The held blocks go back before the handle that owns them is deleted.
  for (void* p : held) QVIVS_SDK_Utils_Mem_Free(hdl, p, 0);
  QVIVS_SDK_Utils_Mem_Delete(hdl);
  // One item is one allocation and free pair.
  state.SetItemsProcessed(state.iterations());
}
// Crosses 0 or 64 live blocks with accounting off and on, at a fixed size, so each effect can be
// read separately.
BENCHMARK(BM_PoolAllocFree)
    ->ArgNames({"size", "live", "debug"})
    ->Args({256, 0, 0})
    ->Args({256, 0, 1})
    ->Args({256, 64, 0})
    ->Args({256, 64, 1});

void BM_HeapHandleAllocFree(benchmark::State& state) {
  TheSdk();
  const size_t size = static_cast<size_t>(state.range(0));
  const int debug = static_cast<int>(state.range(1));
  qvivs_sdk_utils_mem_hdl hdl =
      MakeHandle("bench_cpu", QVIVS_SDK_MEMORY_TYPE_CPU, debug, nullptr, 0);
  for (auto _ : state) {
    void* block = QVIVS_SDK_Utils_Mem_AllocCpu(hdl, size);
    benchmark::DoNotOptimize(block);
    QVIVS_SDK_Utils_Mem_FreeCpu(hdl, block);
  }
  QVIVS_SDK_Utils_Mem_Delete(hdl);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeapHandleAllocFree)->ArgNames({"size", "debug"})->Args({256, 0})->Args({256, 1});

// The system allocator alone, for the handle's overhead.
void BM_MallocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* block = std::malloc(size);
    // Without this the compiler may remove the whole malloc and free pair.
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
  state.SetItemsProcessed(state.iterations());
}
// The same 256 bytes as the handle benchmarks, so the difference in time is the handle's cost.
BENCHMARK(BM_MallocFree)->Arg(256);

}  // namespace
