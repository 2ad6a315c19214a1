// Named memory handles over heap, pool and device memory, with leak
// accounting, back traces, the debug table and the process-wide "global"
// handle.
//
// Results are 0 on success and -1 on failure unless stated; a pool wait
// that times out gives -2. Handles may be used from any thread; one handle's
// blocks may be freed from another thread than the one that allocated them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qvivs_sdk_debug.h"

#ifdef __cplusplus
extern "C" {
#endif

// Memory types. ANY (handles only) serves cpu and hw_host; the pool needs
// a handle of its own.
#define QVIVS_SDK_MEMORY_TYPE_ANY (-1)
#define QVIVS_SDK_MEMORY_TYPE_CPU 0
#define QVIVS_SDK_MEMORY_TYPE_POOL 1
#define QVIVS_SDK_MEMORY_TYPE_HW_HOST 2
#define QVIVS_SDK_MEMORY_TYPE_HW_SUB 3
#define QVIVS_SDK_MEMORY_TYPE_NUM 4

// Cache operations of QVIVS_SDK_Utils_Mem_CacheOpExt: 0 writes the CPU's
// cached data back (flush); 2 before the host reads what the device wrote.
#define QVIVS_SDK_MEMORY_CACHE_OP_FLUSH 0
#define QVIVS_SDK_MEMORY_CACHE_OP_INVALIDATE_ONLY 2

// Largest size the 32-bit size field of an allocation may carry.
#define QVIVS_SDK_MEMORY_MAX_SIZE 0x7FFFFFFFu

typedef struct qvivs_sdk_utils_mem_create_s {
  int debug;          // 1: accounting (counters, size tree, leak check)
  char name[128];     // 1 to 127 characters
  int memType;        // QVIVS_SDK_MEMORY_TYPE_*, -1 to 3
  void* poolVirAddr;  // pool: region start as the host sees it (or null)
  uint32_t poolSize;  // pool: region size in bytes
  int devId;          // platform device number, -1 for none
  void* poolPhyAddr;  // pool: region start as the device sees it (or null)
} qvivs_sdk_utils_mem_create_s;

typedef struct qvivs_sdk_utils_mem_alloc_s {
  uint32_t size;     // bytes; 0: size64 holds the size
  uint32_t align;    // bytes; 0: none
  int cache;         // device memory: 1 maps it cached
  void* virAddr;     // out: host address (null for a physical-only pool)
  uint32_t phyAddr;  // out: device address (0 for heap memory)
  char name[16];
  int memType;      // type to allocate from when the handle is ANY
  uint64_t size64;  // read when size is 0
  int wait;         // pool: 0 fail at once, -1 wait for space, >0 at most ms
} qvivs_sdk_utils_mem_alloc_s;

struct qvivs_sdk_utils_mem_obj_s;  // one back-end object (opaque)

typedef struct qvivs_sdk_utils_mem_hdl_s {
  int memType;                                                       // type given at creation
  struct qvivs_sdk_utils_mem_obj_s* obj[QVIVS_SDK_MEMORY_TYPE_NUM];  // by memType; null: not served
} qvivs_sdk_utils_mem_hdl_s;
typedef qvivs_sdk_utils_mem_hdl_s* qvivs_sdk_utils_mem_hdl;

// One row of QVIVS_SDK_Utils_Mem_GetDebugStats.
typedef struct qvivs_sdk_utils_mem_debug_stats_s {
  const char* name;  // the handle's name, or "Default" (plain allocations)
  int debug;
  int memType;
  uint32_t allocBytes;
  uint32_t freeBytes;
  uint32_t usingBytes;
  uint32_t allocCnt;
  uint32_t freeCnt;
  uint32_t consumeMs;  // since the row's previous read
} qvivs_sdk_utils_mem_debug_stats_s;

#if defined(__cplusplus) && defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(qvivs_sdk_utils_mem_alloc_s) == 56, "allocation record layout");
static_assert(offsetof(qvivs_sdk_utils_mem_alloc_s, size64) == 40, "allocation record layout");
static_assert(sizeof(qvivs_sdk_utils_mem_create_s) == 152, "create record layout");
#endif

// Module start and stop (run by the SDK start and stop). DeInit: -1 when not
// started; the final stop refuses (-1) while back-end objects remain. Every
// stop prints the debug table while accounting is on.
int QVIVS_SDK_Utils_Mem_Init(void);
int QVIVS_SDK_Utils_Mem_DeInit(void);
// Creates / deletes the "global" handle (end of QVIVS_SDK_Init / start of
// the last QVIVS_SDK_DeInit). PreDeinit logs a leak in "global" and goes on.
int QVIVS_SDK_Utils_Mem_Postinit(void);
int QVIVS_SDK_Utils_Mem_PreDeinit(void);
// The process-wide handle "global" (debug on, ANY). -1 with a logged reason
// before QVIVS_SDK_Init or for a null output.
int QVIVS_SDK_Utils_Mem_GetGlobalHdl(qvivs_sdk_utils_mem_hdl* hdl);

// Creates a handle (one back-end object per served type). -1 for a bad
// name, type or pool region, or when a back-end refuses (nothing is left).
int QVIVS_SDK_Utils_Mem_Create(qvivs_sdk_utils_mem_hdl* hdl,
                               const qvivs_sdk_utils_mem_create_s* prm);
// Deletes the handle whatever happens; -1 when a debug object still had
// live blocks (the leak is logged) or a back-end failed to stop.
int QVIVS_SDK_Utils_Mem_Delete(qvivs_sdk_utils_mem_hdl hdl);

// Allocates; the addresses come back in the record. Pool waits per
// prm->wait (-2 on time-out).
int QVIVS_SDK_Utils_Mem_Alloc(qvivs_sdk_utils_mem_hdl hdl, qvivs_sdk_utils_mem_alloc_s* prm);
// Frees a block of a single-type handle; ANY handles need FreeExt.
int QVIVS_SDK_Utils_Mem_Free(qvivs_sdk_utils_mem_hdl hdl, void* virAddr, uint32_t phyAddr);
// memType must be the handle's own type unless the handle is ANY.
int QVIVS_SDK_Utils_Mem_FreeExt(qvivs_sdk_utils_mem_hdl hdl, void* virAddr, uint32_t phyAddr,
                                int memType);
int QVIVS_SDK_Utils_Mem_CopyExt(qvivs_sdk_utils_mem_hdl hdl, const void* src, void* dst,
                                size_t size, int flags, int memType);
// op 0 flushes; any other code goes to the back-end's cache operation.
// Heap and pool memory need none and succeed.
int QVIVS_SDK_Utils_Mem_CacheOpExt(qvivs_sdk_utils_mem_hdl hdl, size_t size, void* virAddr,
                                   uint32_t phyAddr, int op, int memType);

// Heap shortcuts through the handle's cpu object; null on failure.
void* QVIVS_SDK_Utils_Mem_AllocCpu(qvivs_sdk_utils_mem_hdl hdl, size_t size);
void* QVIVS_SDK_Utils_Mem_CallocCpu(qvivs_sdk_utils_mem_hdl hdl, size_t size);
// Aligned (0 means 64); the block is NOT cleared.
void* QVIVS_SDK_Utils_Mem_CallocAllignCpu(qvivs_sdk_utils_mem_hdl hdl, size_t size, uint32_t align);
int QVIVS_SDK_Utils_Mem_FreeCpu(qvivs_sdk_utils_mem_hdl hdl, void* virAddr);

// prm->cmd must be 2; *(int*)prm->param: 0 prints the debug table (of the
// handle's objects, or everything for a null handle), 1 toggles back traces
// (written to prm->outFile when given).
int QVIVS_SDK_Utils_Mem_Debug(qvivs_sdk_utils_mem_hdl hdl, qvivs_sdk_debug_prm_s* prm);
// Null rows: *count = objects + 1. Else fills up to *count rows (objects in
// creation order, "Default" last) and sets *count to the rows filled.
int QVIVS_SDK_Utils_Mem_GetDebugStats(qvivs_sdk_utils_mem_debug_stats_s* rows, int* count);

#ifdef __cplusplus
}
#endif
