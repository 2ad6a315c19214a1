// The operation tables of the memory back-ends (heap, pool, device) and
// their entry points. Handles reach them only through the tables.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "qvivs_sdk_utils_mem.h"
#include "sdk_log.h"

extern "C" {

// Thirteen entries in a fixed order; an empty entry is null.
typedef struct qvivs_sdk_utils_mem_ops_s {
  int (*init)(void);
  int (*deinit)(void);
  int (*create)(void** ctx, const qvivs_sdk_utils_mem_create_s* prm);
  int (*destroy)(void* ctx);
  int (*alloc)(void* ctx, qvivs_sdk_utils_mem_alloc_s* prm);
  int (*free)(void* ctx, void* virAddr, uint32_t phyAddr, int flags);
  int (*copy)(void* ctx, const void* src, void* dst, size_t size, int flags);
  int (*map)(void* ctx, uintptr_t word0, uintptr_t word1);
  int (*unmap)(void* ctx);
  int (*reserved0)(void);
  int (*reserved1)(void);
  int (*flush)(void* ctx, size_t size, void* virAddr, uint32_t phyAddr);
  int (*cacheOp)(void* ctx, size_t size, void* virAddr, uint32_t phyAddr, int op);
} qvivs_sdk_utils_mem_ops_s;

// One back-end object of a handle: made for one type, deleted with its
// leak check (-1 when the object still had live blocks).
int QVIVS_SDK_Utils_Mem_Create_Inner(struct qvivs_sdk_utils_mem_obj_s** obj,
                                     const qvivs_sdk_utils_mem_create_s* prm);
int QVIVS_SDK_Utils_Mem_Delete_Inner(struct qvivs_sdk_utils_mem_obj_s* obj);

// The table of memType 0 to 3 (null for hw_sub, which nothing serves).
// Another type or a null output: fatal check, -1.
int QVIVS_SDK_Utils_Mem_GetFunc(int memType, const qvivs_sdk_utils_mem_ops_s** ops);

// Heap back-end.
int QVIVS_SDK_Utils_Mem_Cpu_Create(void** ctx, const qvivs_sdk_utils_mem_create_s* prm);
int QVIVS_SDK_Utils_Mem_Cpu_Destroy(void* ctx);
// 0, or -1 when the system allocator fails (also for a bad alignment).
int QVIVS_SDK_Utils_Mem_Cpu_Alloc(void* ctx, qvivs_sdk_utils_mem_alloc_s* prm);
int QVIVS_SDK_Utils_Mem_Cpu_Map(void* ctx, uintptr_t word0, uintptr_t word1);
int QVIVS_SDK_Utils_Mem_Cpu_UnMap(void* ctx);

// Pool back-end over a region the creator keeps. Alloc: 0, -1 (no space
// with wait 0, or a wait error), -2 (time-out). Free: -1 for a pointer that
// is not a live block's data start. Thread-safe per pool.
int QVIVS_SDK_Utils_Mem_Pool_Create(void** ctx, const qvivs_sdk_utils_mem_create_s* prm);
int QVIVS_SDK_Utils_Mem_Pool_Destroy(void* ctx);
int QVIVS_SDK_Utils_Mem_Pool_Alloc(void* ctx, qvivs_sdk_utils_mem_alloc_s* prm);
int QVIVS_SDK_Utils_Mem_Pool_Free(void* ctx, void* virAddr, uint32_t phyAddr, int flags);
int QVIVS_SDK_Utils_Mem_Pool_Map(void* ctx, uintptr_t word0, uintptr_t word1);
int QVIVS_SDK_Utils_Mem_Pool_UnMap(void* ctx);

// Device back-end over the SoC device memory; a failing call logs
// "(%s|%d) return error %d" and gives -1.
int QVIVS_SDK_Utils_Mem_Sgm33x_Init(void);
int QVIVS_SDK_Utils_Mem_Sgm33x_DeInit(void);
int QVIVS_SDK_Utils_Mem_Sgm33x_Alloc(void* ctx, qvivs_sdk_utils_mem_alloc_s* prm);
int QVIVS_SDK_Utils_Mem_Sgm33x_Free(void* ctx, void* virAddr, uint32_t phyAddr, int flags);
int QVIVS_SDK_Utils_Mem_Sgm33x_Copy(void* ctx, const void* src, void* dst, size_t size, int flags);
int QVIVS_SDK_Utils_Mem_Sgm33x_Map(void* ctx, uintptr_t word0, uintptr_t word1);
int QVIVS_SDK_Utils_Mem_Sgm33x_UnMap(void* ctx);
int QVIVS_SDK_Utils_Mem_Sgm33x_FlushCache(void* ctx, size_t size, void* virAddr, uint32_t phyAddr);
int QVIVS_SDK_Utils_Mem_Sgm33x_CacheOpt(void* ctx, size_t size, void* virAddr, uint32_t phyAddr,
                                        int op);

}  // extern "C"

namespace qvivs_sdk {

// The size an allocation asks for: `size`, or `size64` when `size` is 0.
inline uint64_t RequestedSize(const qvivs_sdk_utils_mem_alloc_s* prm) {
  return prm->size != 0 ? prm->size : prm->size64;
}

// The requested size when it is not 0 and at most `max`; otherwise 0, with
// the "unsupported size" error logged under `function`.
inline uint64_t RequestedSizeUpTo(const qvivs_sdk_utils_mem_alloc_s* prm, uint64_t max,
                                  const char* function) {
  uint64_t wanted = RequestedSize(prm);
  if (wanted != 0 && wanted <= max) return wanted;
  QVU_ERR_AT(function, __LINE__, "unsupported size :%d  %zu\n", static_cast<int>(prm->size),
             static_cast<size_t>(prm->size64));
  return 0;
}

// The constant tables of the three back-ends.
extern const qvivs_sdk_utils_mem_ops_s kMemCpuOps;
extern const qvivs_sdk_utils_mem_ops_s kMemPoolOps;
extern const qvivs_sdk_utils_mem_ops_s kMemSgm33xOps;

// Bytes of bookkeeping in front of each pool block.
constexpr uint32_t kMemPoolHeaderSize = 16;

// One block of a pool, in address order (offsets from the pool's base).
struct MemPoolBlock {
  uint32_t headerOffset;
  uint32_t extent;  // data bytes up to the next header or the pool's end
  bool used;
};
// The pool's blocks and figures, for tests and listings. Takes the pool lock.
struct MemPoolView {
  std::vector<MemPoolBlock> blocks;
  int maxFree = 0;
  uint32_t usedBytes = 0;
  int waiters = 0;  // allocations waiting for space
};
MemPoolView MemPoolInspect(void* ctx);

}  // namespace qvivs_sdk
