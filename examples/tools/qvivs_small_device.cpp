// Preloaded into the demo by its checks (LD_PRELOAD): a device heap that
// takes no block above 64 MiB, as a chip's media heap smaller than the
// host's memory refuses a large picture. Smaller blocks, the library's
// included, go to the media SDK as they stand.
#include <dlfcn.h>

#include <cstdint>

#include "platform_sim/mi_common.h"

namespace {

constexpr uint32_t kLargestBlock = 64u << 20;

using MmaAlloc = int32_t (*)(uint16_t, const char*, uint32_t, uint64_t*);

}  // namespace

extern "C" int32_t MI_SYS_MMA_Alloc(uint16_t soc_id, const char* heap_name, uint32_t size,
                                    uint64_t* phys) {
  static const auto next = reinterpret_cast<MmaAlloc>(dlsym(RTLD_NEXT, "MI_SYS_MMA_Alloc"));
  if (next == nullptr || size > kLargestBlock) return MI_SIM_ERR(MI_MODULE_ID_SYS, MI_ERRNO_NO_MEM);
  return next(soc_id, heap_name, size, phys);
}
