/*
 * Hands out device memory from MI_SYS with a bookkeeping header just in front of the address the
 * caller receives. Allocation reserves an extra alignment unit, maps the block, flushes it and
 * writes the header at the end of that unit. Freeing starts from the data address alone: it steps
 * back to the header, verifies it, and takes from it the mapping address, total size and physical
 * address to release. The remaining entry points copy memory, flush caches or refuse mapping
 * requests, and failures come back as -1 or the MI_SYS code.
 */
#include "sgm33x_mem.h"

#include <cstring>

#include "platform_sim/mi_sys.h"
#include "sgm33x_mem_head.h"
#include "sgmnn_log.h"

namespace {

constexpr uint32_t kPageAlign = 4096;
// Distance from a data address back to its header, so writer and readers must agree on it.
constexpr uint32_t kHeadSize = sizeof(sgm33x_mem_head_s);

#define SGM_CHECK_COND(cond, text)       \
  do {                                   \
    if (!(cond)) {                       \
      SGM_LOGE("%s err:%d\n", text, -1); \
      return -1;                         \
    }                                    \
  } while (0)

// Evaluates the call once and returns from the enclosing function on failure, so it suits only
// places with nothing left to undo; Sgm33x_Mem_Alloc_Inner switches to explicit branches once it
// holds a block.
#define SGM_CHECK_RET(call)                                 \
  do {                                                      \
    const int32_t s32Ret = (call);                          \
    if (s32Ret != 0) {                                      \
      SGM_LOGE("%s err:%d\n", "((s32Ret) == (0))", s32Ret); \
      return s32Ret;                                        \
    }                                                       \
  } while (0)

// Pure pointer arithmetic with no validation; mem_check_vaild does the checking.
sgm33x_mem_head_s* head_of(void* data) {
  return reinterpret_cast<sgm33x_mem_head_s*>(static_cast<uint8_t*>(data) - kHeadSize);
}

// The map_* fields describe the whole block and are what freeing needs, while the offset_* fields
// describe the part the caller sees. With total 12288 and align 4096, data starts 4096 bytes in,
// data_mem_size is 8192, and the header fills the last kHeadSize bytes below data.
void create_mem_head_info(void* map_vir, uint64_t map_phy, uint32_t total, uint32_t align) {
  uint8_t* data = static_cast<uint8_t*>(map_vir) + align;
  sgm33x_mem_head_s* head = head_of(data);
  std::memset(head, 0, sizeof(*head));
  head->magic_num = kSgmMemMagic;
  head->head_size = kHeadSize;
  head->total_size = total;
  head->data_mem_size = total - align;
  head->map_vir.ptr = map_vir;
  head->map_phy = map_phy;
  head->offset_mem_vir.ptr = data;
  head->offset_mem_phy = map_phy + align;
  SGM_LOGV(
      "create_mem_head_info[%p], data_mem_size: %u, offset_mem_vir: %p, offset_mem_phy: %llu\n",
      static_cast<void*>(head), head->data_mem_size, head->offset_mem_vir.ptr,
      static_cast<unsigned long long>(head->offset_mem_phy));
}

// The func argument lets log lines carry the name of a public entry point instead of this
// helper's. Only virt and size reach the flush; phy is just logged.
int flush_as(const char* func, uint32_t size, void* virt, uint32_t phy) {
  SGM_LOG_AS('V', func, "flush cache data! size:%d vir:%p phy:%p\n", static_cast<int>(size), virt,
             reinterpret_cast<void*>(static_cast<uintptr_t>(phy)));
  const int32_t ret = MI_SYS_FlushInvCache(virt, size);
  if (ret != 0) {
    SGM_LOG_AS('E', func, "call api Failed (%s), errCode: 0x%x !\n",
               "MI_SYS_FlushInvCache(virt, size)", static_cast<unsigned>(ret));
  }
  return ret;
}

}  // namespace

// Tells whether an address came from the allocator here, returning 0 or -1. Null is rejected first
// because the header lies below the address. A nonzero debug_flag lowers mismatch messages from
// error to debug level, for callers that are merely probing.
int mem_check_vaild(void* offset_mem_vir, int debug_flag) {
  if (offset_mem_vir == nullptr) {
    SGM_LOGE("cond (%s) Failed!\n", "(NULL != offset_mem_vir)");
    return -1;
  }
  SGM_LOGV("cond (%s) Success!\n", "(NULL != offset_mem_vir)");
  const char level = debug_flag == 0 ? 'E' : 'D';
  sgm33x_mem_head_s* head = head_of(offset_mem_vir);
  if (head->magic_num != kSgmMemMagic) {
    SGM_LOG_AS(level, __func__,
               "vir[%p] has been modified,offset_mem_vir:%p, tmp_head->offset_mem_vir:%p, "
               "tmp_head->magic_num:%u[required %u]\n",
               static_cast<void*>(head), offset_mem_vir, head->offset_mem_vir.ptr, head->magic_num,
               kSgmMemMagic);
    return -1;
  }
  // The header stores its own data address, so a header whose bytes were copied elsewhere fails
  // here although its magic number matches.
  if (head->offset_mem_vir.ptr != offset_mem_vir) {
    SGM_LOG_AS(level, __func__,
               "vir[%p] has been modified, tmp_head->offset_mem_vir:%p, offset_mem_vir:%p"
               "[tmp_head->offset_mem_vir should equal to offset_mem_vir]\n",
               static_cast<void*>(head), head->offset_mem_vir.ptr, offset_mem_vir);
    return -1;
  }
  return 0;
}

// Validates before handing out the header, and leaves *head untouched on failure. Passing a null
// head turns the call into a plain check.
int get_mem_head_from_viraddr(void* offset_mem_vir, sgm33x_mem_head_s** head, int debug_flag) {
  if (offset_mem_vir == nullptr) {
    SGM_LOGE("cond (%s) Failed!\n", "(NULL != offset_mem_vir)");
    return -1;
  }
  const int ret = mem_check_vaild(offset_mem_vir, debug_flag);
  if (ret != 0) {
    if (debug_flag == 0)
      SGM_LOGE("call api Failed (%s), errCode: 0x%x !\n",
               "mem_check_vaild(offset_mem_vir, debug_flag)", static_cast<unsigned>(ret));
    return ret;
  }
  if (head) *head = head_of(offset_mem_vir);
  return 0;
}

extern "C" {

int Sgm33x_Mem_Init(void) {
  SGM_CHECK_RET(MI_SYS_Init(0));
  return 0;
}

int Sgm33x_Mem_DeInit(void) {
  SGM_CHECK_RET(MI_SYS_Exit(0));
  return 0;
}

// The caller's outputs are written only after the last step that can fail, so an error leaves vir,
// phy and data_size as they were. data_size is optional and receives the rounded capacity, not the
// requested size.
int Sgm33x_Mem_Alloc_Inner(uint32_t size, uint32_t align, int32_t cache, void** vir, uint32_t* phy,
                           uint32_t* data_size) {
  SGM_CHECK_COND(vir != nullptr, "(NULL != pVirAddr)");
  SGM_CHECK_COND(phy != nullptr, "(NULL != pu32PhyAddr)");
  // Unsuitable parameters are corrected rather than refused: an align of 0 or 100 becomes 4096,
  // 5000 becomes 8192, and an uncached request is mapped cached.
  if (align == 0 || cache == 0 || align % kPageAlign != 0) {
    SGM_LOGV(
        "Invaild Params!!! Alloc hw memory must be cache and %d Bytes align!!! But passed "
        "cache:%d, align:%d, u32Size:%d\n",
        static_cast<int>(kPageAlign), cache, static_cast<int>(align), static_cast<int>(size));
    if (align < kPageAlign) align = kPageAlign;
    if (align % kPageAlign != 0) {
      // Keeps the rounding below from wrapping past 32 bits to a tiny alignment.
      SGM_CHECK_COND(align <= UINT32_MAX - kPageAlign, "(u32Align <= 0xFFFFF000)");
      align = (align / kPageAlign + 1) * kPageAlign;
    }
    cache = 1;
  }
  // One unit for the header plus the size rounded up; a request whose total would
  // wrap 32 bits must fail instead of handing out a short block.
  const uint64_t total64 = uint64_t{align} * ((uint64_t{size} + 2 * uint64_t{align} - 1) / align);
  // For size 5000 and align 4096 the formula gives 13191 / 4096 = 3 units, 12288 bytes: one for
  // the header and two for data. Size 0 yields the header unit alone.
  SGM_CHECK_COND(total64 <= UINT32_MAX, "(u32TotalSize <= 0xFFFFFFFF)");
  const uint32_t total = static_cast<uint32_t>(total64);

  uint64_t map_phy = 0;
  SGM_CHECK_RET(MI_SYS_MMA_Alloc(0, nullptr, total, &map_phy));
  // A zero physical address counts as failure even though the call itself reported success.
  if (map_phy == 0) {
    // Nothing may stay allocated when the call fails.
    MI_SYS_MMA_Free(0, map_phy);
    SGM_LOGE("%s err:%d\n", "(NULL != u64PhyAddr)", -1);
    return -1;
  }
  void* map_vir = nullptr;
  // From here on every failure must give back what was already obtained, unmapping before freeing
  // the physical block.
  int32_t ret = MI_SYS_Mmap(map_phy, total, &map_vir, static_cast<uint8_t>(cache));
  if (ret != 0) {
    SGM_LOGE("%s err:%d\n", "((s32Ret) == (0))", ret);
    MI_SYS_MMA_Free(0, map_phy);
    return ret;
  }
  // Covers the whole mapping, header unit included, and runs before the header is written.
  ret = MI_SYS_FlushInvCache(map_vir, total);
  if (ret != 0) {
    SGM_LOGE("call api Failed (%s), errCode: 0x%x !\n", "MI_SYS_FlushInvCache(virt, size)",
             static_cast<unsigned>(ret));
    MI_SYS_Munmap(map_vir, total);
    MI_SYS_MMA_Free(0, map_phy);
    return ret;
  }
  void* data = static_cast<uint8_t*>(map_vir) + align;
  *vir = data;
  *phy = static_cast<uint32_t>(map_phy) + align;
  if (data_size) *data_size = total - align;
  SGM_LOGD("MMZ mem alloc success! Hw:%llu, Vir:%p, AlignSize:%u, Size:%u\n",
           static_cast<unsigned long long>(map_phy + align), data, total - align, size);
  create_mem_head_info(map_vir, map_phy, total, align);
  return 0;
}

int Sgm33x_Mem_Alloc(uint32_t size, uint32_t align, int32_t cache, void** vir, uint32_t* phy) {
  return Sgm33x_Mem_Alloc_Inner(size, align, cache, vir, phy, nullptr);
}

// The phy and size arguments are only logged; what gets released is decided by the header, so a
// wrong size from the caller does no harm to the release.
int Sgm33x_Mem_Free_Inner(void* virt, uint32_t phy, uint32_t size) {
  SGM_LOGV("[data_mem] vir:%p , phy:%llu, size: %u\n", virt, static_cast<unsigned long long>(phy),
           size);
  sgm33x_mem_head_s* head = nullptr;
  int ret = get_mem_head_from_viraddr(virt, &head, 0);
  if (ret != 0) {
    SGM_LOGE("call api Failed (%s), errCode: 0x%x !\n", "get_mem_head_from_viraddr(virt, tmp_head)",
             static_cast<unsigned>(ret));
    return ret;
  }
  SGM_LOGV("free mem begin! vir: %p, phy: %llu size: %u\n", head->offset_mem_vir.ptr,
           static_cast<unsigned long long>(head->offset_mem_phy), head->data_mem_size);
  // Copied out first because the header sits inside the mapping that is about to be removed and
  // can't be read after MI_SYS_Munmap.
  void* const _vir = head->map_vir.ptr;
  const uint32_t _size = head->total_size;
  const uint64_t _phy = head->map_phy;
  // Flushing needs the mapping, so it precedes the unmap; the physical block goes last, once
  // nothing maps it here.
  ret = MI_SYS_FlushInvCache(_vir, _size);
  if (ret != 0) {
    SGM_LOGE("call api Failed (%s), errCode: 0x%x !\n", "MI_SYS_FlushInvCache(virt, size)",
             static_cast<unsigned>(ret));
    return ret;
  }
  SGM_CHECK_COND(_size != 0, "_size != 0");
  ret = MI_SYS_Munmap(_vir, _size);
  if (ret != 0) {
    SGM_LOGE("call api Failed (%s), errCode: 0x%x !\n", "MI_SYS_Munmap(_vir, _size)",
             static_cast<unsigned>(ret));
    return ret;
  }
  SGM_CHECK_RET(MI_SYS_MMA_Free(0, _phy));
  SGM_LOGV("free mem end!\n");
  return 0;
}

int Sgm33x_Mem_Free(void* vir, uint32_t phy, uint32_t size) {
  return Sgm33x_Mem_Free_Inner(vir, phy, size);
}

// Overlapping ranges are fine because of memmove. A zero length succeeds before the pointers are
// looked at, so null is accepted then.
int Sgm33x_Mem_Copy(const void* src, void* dst, uint32_t len, int32_t unused) {
  (void)unused;
  if (len == 0) return 0;
  SGM_CHECK_COND(src != nullptr && dst != nullptr, "(NULL != src && NULL != dst)");
  std::memmove(dst, src, len);
  return 0;
}

// Always fails with -1, as does Sgm33x_Mem_UnMap; mappings are made and removed only by allocating
// and freeing.
int Sgm33x_Mem_Map(uint32_t phy, uint32_t size) {
  (void)phy;
  (void)size;
  SGM_LOGW("Don't Support\n");
  return -1;
}

int Sgm33x_Mem_UnMap(void* vir, uint32_t size) {
  (void)vir;
  (void)size;
  SGM_LOGW("Don't Support\n");
  return -1;
}

int Sgm33x_Mem_FlushCache(uint32_t size, void* vir, uint32_t phy) {
  return flush_as("Sgm33x_Mem_FlushCache", size, vir, phy);
}

// Behaves exactly like Sgm33x_Mem_FlushCache, whatever op asks for, and logs under that name too.
int Sgm33x_Mem_CacheOpt(uint32_t size, void* vir, uint32_t phy, int32_t op) {
  (void)op;  // the device offers flush-and-invalidate only
  return flush_as("Sgm33x_Mem_FlushCache", size, vir, phy);
}

int Sgm33x_IPU_FlushCache(uint32_t size, void* vir, uint32_t phy) {
  const int ret = flush_as("Sgm33x_Mem_FlushCache", size, vir, phy);
  if (ret != 0)
    SGM_LOGE("call api Failed (%s), errCode: 0x%x !\n", "Sgm33x_Mem_FlushCache(size, virt, phy)",
             static_cast<unsigned>(ret));
  return ret;
}

}  // extern "C"
