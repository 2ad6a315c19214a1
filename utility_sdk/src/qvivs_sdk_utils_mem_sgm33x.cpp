// Device back-end of the memory handles: forwards to the SoC device memory.
#include "mem_backend.h"
#include "sdk_log.h"
#include "sgm33x_mem.h"

// The wrappers' own failure line: function and line of the wrapper.
#define QVU_SGM_FAILED(code)                                                                      \
  QVIVS_SDK_Utils_LogPrint(0, 1, "[qvivs_utils] (%s|%d) return error %d\r\n", __func__, __LINE__, \
                           code)

namespace {

// There is no per-handle state here: the context is set to null, and the other wrappers leave
// their context parameter unnamed and unused. A null ctx is accepted and still yields 0.
int Sgm33xCreate(void** ctx, const qvivs_sdk_utils_mem_create_s*) {
  if (ctx != nullptr) *ctx = nullptr;
  return 0;
}

int Sgm33xDestroy(void*) { return 0; }

}  // namespace

extern "C" {

// A nonzero device code goes to the log only and is folded into -1. The other forwarding wrappers
// do the same, so callers see just 0 or -1.
int QVIVS_SDK_Utils_Mem_Sgm33x_Init(void) {
  int ret = Sgm33x_Mem_Init();
  if (ret != 0) {
    QVU_SGM_FAILED(ret);
    return -1;
  }
  return 0;
}

int QVIVS_SDK_Utils_Mem_Sgm33x_DeInit(void) {
  int ret = Sgm33x_Mem_DeInit();
  if (ret != 0) {
    QVU_SGM_FAILED(ret);
    return -1;
  }
  return 0;
}

int QVIVS_SDK_Utils_Mem_Sgm33x_Alloc(void*, qvivs_sdk_utils_mem_alloc_s* prm) {
  QVU_CHECK_RET(prm != nullptr, -1);
  // Cleared before the size check and the device call, so a failure after this point leaves null
  // and 0 instead of stale addresses.
  prm->virAddr = nullptr;
  prm->phyAddr = 0;
  // A size carried in size64 is honoured; one the 32-bit device interface
  // cannot take is refused rather than handed out as a zero-size block.
  uint64_t wanted = qvivs_sdk::RequestedSizeUpTo(prm, QVIVS_SDK_MEMORY_MAX_SIZE, __func__);
  if (wanted == 0) return -1;
  // The device writes into locals, and prm receives them only on success.
  void* vir = nullptr;
  uint32_t phy = 0;
  int ret = Sgm33x_Mem_Alloc(static_cast<uint32_t>(wanted), prm->align, prm->cache, &vir, &phy);
  if (ret != 0) {
    QVU_SGM_FAILED(ret);
    return -1;
  }
  prm->virAddr = vir;
  prm->phyAddr = phy;
  return 0;
}

int QVIVS_SDK_Utils_Mem_Sgm33x_Free(void*, void* virAddr, uint32_t phyAddr, int) {
  // The block's header holds its size and addresses.
  int ret = Sgm33x_Mem_Free(virAddr, phyAddr, 0);
  if (ret != 0) {
    QVU_SGM_FAILED(ret);
    return -1;
  }
  return 0;
}

// Source comes before destination, the reverse of memmove. The flags are passed on here, while the
// heap and pool copies ignore them.
int QVIVS_SDK_Utils_Mem_Sgm33x_Copy(void*, const void* src, void* dst, size_t size, int flags) {
  int ret = Sgm33x_Mem_Copy(src, dst, static_cast<uint32_t>(size), flags);
  if (ret != 0) {
    QVU_SGM_FAILED(ret);
    return -1;
  }
  return 0;
}

int QVIVS_SDK_Utils_Mem_Sgm33x_Map(void*, uintptr_t word0, uintptr_t word1) {
  int ret = Sgm33x_Mem_Map(static_cast<uint32_t>(word0), static_cast<uint32_t>(word1));
  if (ret != 0) {
    QVU_SGM_FAILED(ret);
    return -1;
  }
  return 0;
}

int QVIVS_SDK_Utils_Mem_Sgm33x_UnMap(void*) {
  // The table's unmap entry carries no address or size, so null and 0 are passed.
  int ret = Sgm33x_Mem_UnMap(nullptr, 0);
  if (ret != 0) {
    QVU_SGM_FAILED(ret);
    return -1;
  }
  return 0;
}

// The heap and pool tables hold null in this slot and the next, so cache maintenance exists for
// device memory alone.
int QVIVS_SDK_Utils_Mem_Sgm33x_FlushCache(void*, size_t size, void* virAddr, uint32_t phyAddr) {
  int ret = Sgm33x_Mem_FlushCache(static_cast<uint32_t>(size), virAddr, phyAddr);
  if (ret != 0) {
    QVU_SGM_FAILED(ret);
    return -1;
  }
  return 0;
}

int QVIVS_SDK_Utils_Mem_Sgm33x_CacheOpt(void*, size_t size, void* virAddr, uint32_t phyAddr,
                                        int op) {
  int ret = Sgm33x_Mem_CacheOpt(static_cast<uint32_t>(size), virAddr, phyAddr, op);
  if (ret != 0) {
    QVU_SGM_FAILED(ret);
    return -1;
  }
  return 0;
}

}  // extern "C"

namespace qvivs_sdk {

// Entries are matched by position and must follow the field order of the struct. Init and DeInit
// share a signature, so swapping them would still compile. The two nulls keep the cache functions
// in their slots.
const qvivs_sdk_utils_mem_ops_s kMemSgm33xOps = {
    QVIVS_SDK_Utils_Mem_Sgm33x_Init,
    QVIVS_SDK_Utils_Mem_Sgm33x_DeInit,
    Sgm33xCreate,
    Sgm33xDestroy,
    QVIVS_SDK_Utils_Mem_Sgm33x_Alloc,
    QVIVS_SDK_Utils_Mem_Sgm33x_Free,
    QVIVS_SDK_Utils_Mem_Sgm33x_Copy,
    QVIVS_SDK_Utils_Mem_Sgm33x_Map,
    QVIVS_SDK_Utils_Mem_Sgm33x_UnMap,
    nullptr,
    nullptr,
    QVIVS_SDK_Utils_Mem_Sgm33x_FlushCache,
    QVIVS_SDK_Utils_Mem_Sgm33x_CacheOpt,
};

}  // namespace qvivs_sdk
