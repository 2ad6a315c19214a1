// Heap back-end of the memory handles.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mem_backend.h"
#include "qvivs_sdk.h"
#include "sdk_log.h"

namespace {

int CpuInit() { return 0; }
int CpuDeInit() { return 0; }

int CpuFree(void*, void* virAddr, uint32_t, int) {
  std::free(virAddr);
  return 0;
}

int CpuCopy(void*, const void* src, void* dst, size_t size, int) {
  std::memmove(dst, src, size);
  return 0;
}

}  // namespace

extern "C" {

int QVIVS_SDK_Utils_Mem_Cpu_Create(void** ctx, const qvivs_sdk_utils_mem_create_s*) {
  QVU_CHECK_RET(ctx != nullptr, -1);
  // The heap keeps no state; the word only marks the object as created.
  *ctx = QVIVS_SDK_MemAlloc(sizeof(void*));
  QVU_CHECK_RET(*ctx != nullptr, -1);
  return 0;
}

int QVIVS_SDK_Utils_Mem_Cpu_Destroy(void* ctx) {
  if (ctx != nullptr) QVIVS_SDK_MemFree(ctx);
  return 0;
}

int QVIVS_SDK_Utils_Mem_Cpu_Alloc(void*, qvivs_sdk_utils_mem_alloc_s* prm) {
  QVU_CHECK_RET(prm != nullptr, -1);
  prm->virAddr = nullptr;
  prm->phyAddr = 0;
  uint64_t wanted = qvivs_sdk::RequestedSizeUpTo(prm, SIZE_MAX, __func__);
  if (wanted == 0) return -1;
  size_t size = static_cast<size_t>(wanted);
  if (prm->align != 0) {
    // The system wants a multiple of the pointer size; smaller powers of two
    // are raised so one call works on 32- and 64-bit builds alike.
    size_t align = prm->align < sizeof(void*) ? sizeof(void*) : prm->align;
    void* block = nullptr;
    // Checked here too: some allocators abort on a bad alignment.
    int ret = (align & (align - 1)) != 0 ? EINVAL : posix_memalign(&block, align, size);
    if (ret != 0) {
      QVU_ERR(
          "failed:%d virt:%p align:%d(align must be power of 2) size:%zu EINVAL[%d],ENOMEM[%d]!\n ",
          ret, block, static_cast<int>(prm->align), size, EINVAL, ENOMEM);
      return -1;
    }
    prm->virAddr = block;
    return 0;
  }
  prm->virAddr = std::malloc(size);
  QVU_CHECK_RET(prm->virAddr != nullptr, -1);
  return 0;
}

int QVIVS_SDK_Utils_Mem_Cpu_Map(void*, uintptr_t, uintptr_t) {
  QVU_WARN("Don't Support");
  return -1;
}

int QVIVS_SDK_Utils_Mem_Cpu_UnMap(void*) {
  QVU_WARN("Don't Support");
  return -1;
}

}  // extern "C"

namespace qvivs_sdk {

const qvivs_sdk_utils_mem_ops_s kMemCpuOps = {
    CpuInit,
    CpuDeInit,
    QVIVS_SDK_Utils_Mem_Cpu_Create,
    QVIVS_SDK_Utils_Mem_Cpu_Destroy,
    QVIVS_SDK_Utils_Mem_Cpu_Alloc,
    CpuFree,
    CpuCopy,
    QVIVS_SDK_Utils_Mem_Cpu_Map,
    QVIVS_SDK_Utils_Mem_Cpu_UnMap,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace qvivs_sdk
