// Pool back-end: first-fit sub-allocation of a region the creator supplies,
// with waits for space.
//
// Each block has a 16-byte header in front of its data; blocks follow each
// other in address order and a block's extent runs from its data to the
// next header (or the pool's end). Headers hold 32-bit offsets from the
// pool's base, so the figures are the same on 32- and 64-bit builds. A pool
// given only a device (physical) address cannot be written by the host: its
// headers then live in a side table keyed by the same offsets.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <new>

#include "mem_backend.h"
#include "qvivs_sdk.h"
#include "sdk_deadline.h"
#include "sdk_log.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kHead = qvivs_sdk::kMemPoolHeaderSize;

struct PoolHeader {
  uint32_t prev;  // header offset of the previous block, kNone for the first
  uint32_t next;  // header offset of the next block, kNone for the last
  int32_t used;
  uint32_t data;  // offset of the block's data (header + 16)
};
static_assert(sizeof(PoolHeader) == kHead, "pool header is 16 bytes");

struct MemPool {
  uint32_t first = 0;
  uintptr_t base = 0;  // virtual base if given, else physical base
  uintptr_t virBase = 0;
  uintptr_t phyBase = 0;
  uintptr_t end = 0;
  uint32_t size = 0;
  int maxFree = 0;
  int waiters = 0;
  pthread_mutex_t lock;
  pthread_cond_t cond;
  std::map<uint32_t, PoolHeader> side;  // headers of a physical-only pool

  bool InRegion() const { return virBase != 0; }

  PoolHeader Load(uint32_t off) const {
    if (!InRegion()) return side.at(off);
    PoolHeader h;
    std::memcpy(&h, reinterpret_cast<const void*>(base + off), sizeof(h));
    return h;
  }
  void Store(uint32_t off, const PoolHeader& h) {
    if (!InRegion()) {
      side[off] = h;
      return;
    }
    std::memcpy(reinterpret_cast<void*>(base + off), &h, sizeof(h));
  }
  void Drop(uint32_t off) {
    if (!InRegion()) side.erase(off);
  }
  void SetPrev(uint32_t off, uint32_t prev) {
    PoolHeader h = Load(off);
    h.prev = prev;
    Store(off, h);
  }
  void SetNext(uint32_t off, uint32_t next) {
    PoolHeader h = Load(off);
    h.next = next;
    Store(off, h);
  }
  uint32_t Extent(uint32_t off, const PoolHeader& h) const {
    return (h.next == kNone ? size : h.next) - (off + kHead);
  }
};

MemPool* AsPool(void* ctx) { return static_cast<MemPool*>(ctx); }

int64_t RecomputeMaxFree(const MemPool& pool) {
  int64_t best = 0;
  for (uint32_t off = pool.first; off != kNone;) {
    PoolHeader h = pool.Load(off);
    uint32_t extent = pool.Extent(off, h);
    if (h.used == 0 && extent > best) best = extent;
    off = h.next;
  }
  return best;
}

uint32_t UsedBytes(const MemPool& pool) {
  uint32_t used = 0;
  for (uint32_t off = pool.first; off != kNone;) {
    PoolHeader h = pool.Load(off);
    if (h.used != 0) used += pool.Extent(off, h);
    off = h.next;
  }
  return used;
}

uint32_t PaddingAt(uintptr_t dataAddr, uint32_t align) {
  return static_cast<uint32_t>((align - dataAddr % align) % align);
}

// The most a request of this alignment can ever get: the whole pool as one
// free block (its header at the base) less the padding of its data.
uint64_t RoomWhenEmpty(const MemPool& pool, uint32_t align) {
  uint64_t extent = pool.size - kHead;
  uint64_t pad = PaddingAt(pool.base + kHead, align);
  return pad < extent ? extent - pad : 0;
}

// First free block (address order) where the size fits after the padding
// that aligns its data. Returns its header offset or kNone.
uint32_t FindFit(const MemPool& pool, uint32_t size, uint32_t align, uint32_t* padding) {
  for (uint32_t off = pool.first; off != kNone;) {
    PoolHeader h = pool.Load(off);
    if (h.used == 0) {
      uint32_t extent = pool.Extent(off, h);
      uint32_t pad = PaddingAt(pool.base + h.data, align);
      if (pad < extent && extent - pad >= size) {
        *padding = pad;
        return off;
      }
    }
    off = h.next;
  }
  return kNone;
}

// Marks the block used, moving its header up by the padding (the skipped
// bytes stay with the previous block; in front of the first block they are
// taken back when it is freed) and splitting off the rest when a header and
// at least one byte fit behind the data.
uint32_t TakeBlock(MemPool& pool, uint32_t off, uint32_t pad, uint32_t size) {
  PoolHeader h = pool.Load(off);
  uint32_t available = pool.Extent(off, h) - pad;
  if (pad != 0) {
    pool.Drop(off);
    off += pad;
    h.data = off + kHead;
    if (h.prev == kNone) {
      pool.first = off;
    } else {
      pool.SetNext(h.prev, off);
    }
    if (h.next != kNone) pool.SetPrev(h.next, off);
  }
  if (static_cast<uint64_t>(size) + kHead < available) {
    uint32_t split = h.data + size;
    PoolHeader rest{off, h.next, 0, split + kHead};
    if (h.next != kNone) pool.SetPrev(h.next, split);
    pool.Store(split, rest);
    h.next = split;
  }
  h.used = 1;
  pool.Store(off, h);
  return off;
}

void WriteAddresses(const MemPool& pool, uint32_t dataOff, qvivs_sdk_utils_mem_alloc_s* prm) {
  uintptr_t data = pool.base + dataOff;
  if (pool.InRegion()) {
    prm->virAddr = reinterpret_cast<void*>(data);
    prm->phyAddr =
        pool.phyBase != 0 ? static_cast<uint32_t>(pool.phyBase + (data - pool.virBase)) : 0;
  } else {
    prm->virAddr = nullptr;
    prm->phyAddr = static_cast<uint32_t>(data);
  }
}

// Finds the block whose data starts at ptr; kNone when no live block does.
uint32_t FindLiveBlock(const MemPool& pool, uintptr_t ptr) {
  for (uint32_t off = pool.first; off != kNone;) {
    PoolHeader h = pool.Load(off);
    uintptr_t data = pool.base + h.data;
    if (data == ptr) return h.used != 0 ? off : kNone;
    if (data > ptr) return kNone;
    off = h.next;
  }
  return kNone;
}

void LeaveWait(void* ctx) { --AsPool(ctx)->waiters; }

int PoolInit() { return 0; }
int PoolDeInit() { return 0; }

int PoolCopy(void*, const void* src, void* dst, size_t size, int) {
  std::memmove(dst, src, size);
  return 0;
}

}  // namespace

extern "C" {

int QVIVS_SDK_Utils_Mem_Pool_Create(void** ctx, const qvivs_sdk_utils_mem_create_s* prm) {
  QVU_CHECK_RET(ctx != nullptr && prm != nullptr, -1);
  *ctx = nullptr;
  QVU_CHECK_RET(prm->poolVirAddr != nullptr || prm->poolPhyAddr != nullptr, -1);
  // Room for one header and one byte; the region must not wrap.
  uintptr_t base = reinterpret_cast<uintptr_t>(prm->poolVirAddr != nullptr ? prm->poolVirAddr
                                                                           : prm->poolPhyAddr);
  QVU_CHECK_RET(prm->poolSize > kHead && base + prm->poolSize > base, -1);
  void* raw = QVIVS_SDK_MemAlloc(sizeof(MemPool));
  QVU_CHECK_RET(raw != nullptr, -1);
  MemPool* pool = new (raw) MemPool();
  pool->virBase = reinterpret_cast<uintptr_t>(prm->poolVirAddr);
  pool->phyBase = reinterpret_cast<uintptr_t>(prm->poolPhyAddr);
  pool->base = base;
  pool->size = prm->poolSize;
  pool->end = base + prm->poolSize;
  if (pthread_mutex_init(&pool->lock, nullptr) != 0) {
    pool->~MemPool();
    QVIVS_SDK_MemFree(raw);
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    return -1;
  }
  if (qvivs_sdk::InitMonotonicCond(&pool->cond) != 0) {
    pthread_mutex_destroy(&pool->lock);
    pool->~MemPool();
    QVIVS_SDK_MemFree(raw);
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    return -1;
  }
  pool->first = 0;
  pool->Store(0, PoolHeader{kNone, kNone, 0, kHead});
  pool->maxFree = static_cast<int>(pool->size - kHead);
  *ctx = pool;
  return 0;
}

int QVIVS_SDK_Utils_Mem_Pool_Destroy(void* ctx) {
  QVU_CHECK_RET(ctx != nullptr, -1);
  MemPool* pool = AsPool(ctx);
  int ret = 0;
  if (pthread_cond_destroy(&pool->cond) != 0) {
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    ret = -1;
  }
  if (pthread_mutex_destroy(&pool->lock) != 0) {
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    ret = -1;
  }
  pool->~MemPool();
  QVIVS_SDK_MemFree(ctx);
  return ret;
}

int QVIVS_SDK_Utils_Mem_Pool_Alloc(void* ctx, qvivs_sdk_utils_mem_alloc_s* prm) {
  QVU_CHECK_RET(ctx != nullptr && prm != nullptr, -1);
  MemPool* pool = AsPool(ctx);
  // The limit of a timed wait counts from the call, not from each retry.
  timespec deadline{};
  if (prm->wait > 0) deadline = qvivs_sdk::MonotonicDeadline(prm->wait);
  prm->virAddr = nullptr;
  prm->phyAddr = 0;
  uint64_t wanted = qvivs_sdk::RequestedSize(prm);
  uint32_t align = prm->align != 0 ? prm->align : 1;
  int ret = -1;

  pthread_mutex_lock(&pool->lock);
  pthread_cleanup_push(qvivs_sdk::UnlockOnCancel, &pool->lock);
  for (;;) {
    if (wanted <= static_cast<uint64_t>(pool->maxFree)) {
      uint32_t pad = 0;
      uint32_t off = FindFit(*pool, static_cast<uint32_t>(wanted), align, &pad);
      if (off != kNone) {
        off = TakeBlock(*pool, off, pad, static_cast<uint32_t>(wanted));
        WriteAddresses(*pool, off + kHead, prm);
        pool->maxFree = static_cast<int>(RecomputeMaxFree(*pool));
        ret = 0;
        break;
      }
    }
    // A request larger than the empty pool can hold at this alignment would
    // wait for ever.
    if (wanted > RoomWhenEmpty(*pool, align) || prm->wait == 0) {
      ret = -1;
      break;
    }
    int rc = 0;
    ++pool->waiters;
    // A cancelled waiter leaves the count (then the outer handler unlocks).
    pthread_cleanup_push(LeaveWait, pool);
    rc = prm->wait < 0 ? pthread_cond_wait(&pool->cond, &pool->lock)
                       : pthread_cond_timedwait(&pool->cond, &pool->lock, &deadline);
    pthread_cleanup_pop(0);
    --pool->waiters;
    if (rc == 0) continue;
    if (prm->wait < 0) {
      QVU_ERR("pthread_cond_wait failed, ret:%d\n", rc);
      ret = -1;
    } else if (rc == ETIMEDOUT) {
      ret = -2;
    } else {
      QVU_ERR("pthread_cond_timedwait failed, ret:%d\n", rc);
      ret = -1;
    }
    break;
  }
  if (ret != 0) {
    QVU_ERR("total size %d, used %d,alloc size %d, mem pool max free size :%d\n",
            static_cast<int>(pool->size), static_cast<int>(UsedBytes(*pool)),
            static_cast<int>(wanted), pool->maxFree);
  }
  pthread_cleanup_pop(0);
  pthread_mutex_unlock(&pool->lock);
  return ret;
}

int QVIVS_SDK_Utils_Mem_Pool_Free(void* ctx, void* virAddr, uint32_t phyAddr, int) {
  QVU_CHECK_RET(ctx != nullptr, -1);
  MemPool* pool = AsPool(ctx);
  pthread_mutex_lock(&pool->lock);
  uintptr_t ptr = pool->InRegion() ? reinterpret_cast<uintptr_t>(virAddr) : phyAddr;
  uint32_t off = kNone;
  if (ptr >= pool->base && ptr < pool->end) off = FindLiveBlock(*pool, ptr);
  if (off == kNone) {
    // Outside the region, or not a live block's data start: touch nothing.
    QVU_ERR("AV free point illegal %p\n\r", reinterpret_cast<void*>(ptr));
    pthread_mutex_unlock(&pool->lock);
    return -1;
  }
  PoolHeader h = pool->Load(off);
  h.used = 0;
  if (h.prev != kNone && pool->Load(h.prev).used == 0) {
    uint32_t prev = h.prev;
    pool->SetNext(prev, h.next);
    if (h.next != kNone) pool->SetPrev(h.next, prev);
    pool->Drop(off);
    off = prev;
    h = pool->Load(off);
  } else {
    pool->Store(off, h);
  }
  if (h.next != kNone) {
    PoolHeader next = pool->Load(h.next);
    if (next.used == 0) {
      pool->Drop(h.next);
      h.next = next.next;
      if (next.next != kNone) pool->SetPrev(next.next, off);
      pool->Store(off, h);
    }
  }
  if (h.prev == kNone && off != 0) {
    // The first block, moved up by an aligned allocation: its header goes
    // back to the base, so the padding in front is not lost for good.
    pool->Drop(off);
    off = 0;
    h.data = kHead;
    pool->first = 0;
    if (h.next != kNone) pool->SetPrev(h.next, 0);
    pool->Store(off, h);
  }
  uint32_t extent = pool->Extent(off, h);
  if (static_cast<int64_t>(extent) > pool->maxFree) pool->maxFree = static_cast<int>(extent);
  // Every waiter retries: one free may satisfy several of them.
  if (pool->waiters > 0) pthread_cond_broadcast(&pool->cond);
  pthread_mutex_unlock(&pool->lock);
  return 0;
}

int QVIVS_SDK_Utils_Mem_Pool_Map(void*, uintptr_t, uintptr_t) {
  QVU_WARN("Don't Support");
  return -1;
}

int QVIVS_SDK_Utils_Mem_Pool_UnMap(void*) {
  QVU_WARN("Don't Support");
  return -1;
}

}  // extern "C"

namespace qvivs_sdk {

const qvivs_sdk_utils_mem_ops_s kMemPoolOps = {
    PoolInit,
    PoolDeInit,
    QVIVS_SDK_Utils_Mem_Pool_Create,
    QVIVS_SDK_Utils_Mem_Pool_Destroy,
    QVIVS_SDK_Utils_Mem_Pool_Alloc,
    QVIVS_SDK_Utils_Mem_Pool_Free,
    PoolCopy,
    QVIVS_SDK_Utils_Mem_Pool_Map,
    QVIVS_SDK_Utils_Mem_Pool_UnMap,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

MemPoolView MemPoolInspect(void* ctx) {
  MemPoolView view;
  if (ctx == nullptr) return view;
  MemPool* pool = AsPool(ctx);
  pthread_mutex_lock(&pool->lock);
  for (uint32_t off = pool->first; off != kNone;) {
    PoolHeader h = pool->Load(off);
    view.blocks.push_back({off, pool->Extent(off, h), h.used != 0});
    off = h.next;
  }
  view.maxFree = pool->maxFree;
  view.waiters = pool->waiters;
  view.usedBytes = UsedBytes(*pool);
  pthread_mutex_unlock(&pool->lock);
  return view;
}

}  // namespace qvivs_sdk
