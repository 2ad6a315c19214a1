// The memory module: handles and their back-end objects, leak accounting,
// the "Default" item of the plain allocations, back traces, the debug
// table and statistics, and the "global" handle.
//
// Locks: the module lock (a plain mutex, never taken while an object's
// accounting mutex is held) guards the object list, the "Default" counters
// and the snapshots; each debug object's accounting mutex guards its
// counters and size tree. The size tree allocates its nodes with the plain
// allocations, which take the module lock: so the module lock is never held
// while taking an accounting mutex.
#include "qvivs_sdk_utils_mem.h"

#include <execinfo.h>
#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mem_backend.h"
#include "mem_size_tree.h"
#include "qvivs_sdk.h"
#include "qvivs_sdk_osa_mutex.h"
#include "qvivs_sdk_osa_time.h"
#include "sdk_debug_output.h"
#include "sdk_log.h"
#include "sdk_start_hooks.h"

// One back-end instance inside a handle, which holds at most one for each memory type. It is built
// by placement new, torn down by FreeObj, and sits on the module's ring from LinkObj to UnlinkObj.
struct qvivs_sdk_utils_mem_obj_s {
  const qvivs_sdk_utils_mem_ops_s* ops = nullptr;
  int debug = 0;
  char name[128] = {0};
  int id = 0;
  // Changed under the accounting mutex; read without it by the listings,
  // which run under the module lock (the two locks never nest that way).
  std::atomic<uint32_t> allocBytes{0};
  std::atomic<uint32_t> freeBytes{0};
  // Time of the last listing. Once the object is linked, RestartRead changes it under the module
  // lock.
  uint32_t lastReadMs = 0;
  std::atomic<int> bt{0};
  int btToFile = 0;
  char btPath[128] = {0};
  int memType = 0;
  std::atomic<uint32_t> allocCnt{0};
  std::atomic<uint32_t> freeCnt{0};
  void* ctx = nullptr;
  // Exists for debug objects only; without it LockObj and UnlockObj do nothing.
  qvivs_sdk_osa_mutex_hdl mutex = nullptr;
  // Both links are null while the object is off the ring, which is what UnlinkObj tests.
  qvivs_sdk_utils_mem_obj_s* prev = nullptr;
  qvivs_sdk_utils_mem_obj_s* next = nullptr;
  // Maps a block's key to its size for the types other than cpu, because a free passes an address
  // but no size.
  void* sizeTree = nullptr;
  qvivs_sdk_utils_mem_create_s prm{};
};

namespace {

using MemObj = qvivs_sdk_utils_mem_obj_s;

constexpr int kBtFrames = 15;

// A plain copy of the counters, so they can be subtracted and printed after the lock is released.
struct Counters {
  uint32_t allocBytes = 0;
  uint32_t freeBytes = 0;
  uint32_t usingBytes = 0;
  uint32_t allocCnt = 0;
  uint32_t freeCnt = 0;
};

// Counters of the allocations that belong to no handle. They aren't atomic and need g_lock; bt is
// atomic because the allocation hooks test it before they lock.
struct DefaultItem {
  uint32_t allocBytes = 0;
  uint32_t freeBytes = 0;
  uint32_t allocCnt = 0;
  uint32_t freeCnt = 0;
  uint32_t lastReadMs = 0;
  std::atomic<int> bt{0};
  int btToFile = 0;
  char btPath[128] = {0};
};

struct MemModule {
  // Stays 1 until a last stop succeeds. A stop refused because of live objects leaves it at 1 with
  // refCnt at 0.
  std::atomic<int> inited{0};
  std::atomic<int> refCnt{0};
  MemObj head;  // sentinel of the circular object list
  int objCount = 0;
  int nextId = 0;
  // Gates the counting of plain allocations; the hooks return early while it is 0.
  std::atomic<int> accounting{0};
  DefaultItem def;
  // The Default counters as they stood at MemTakeBaselineSnapshot, reported as the core's share.
  Counters baseline;  // B
  // Growth of the Default counters from the baseline to MemTakeDeltaSnapshot, reported as the
  // application's share once refCnt is 0.
  Counters delta;     // D
  std::atomic<qvivs_sdk_utils_mem_hdl> global{nullptr};
};

// The lock outlives every start and stop: plain allocations on other
// threads may still reach it while the module stops.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
MemModule g_mem;

const char* TypeName(int memType) {
  switch (memType) {
    case QVIVS_SDK_MEMORY_TYPE_CPU:
      return "cpu";
    case QVIVS_SDK_MEMORY_TYPE_POOL:
      return "pool";
    case QVIVS_SDK_MEMORY_TYPE_HW_HOST:
      return "hw_host";
    case QVIVS_SDK_MEMORY_TYPE_HW_SUB:
      return "hw_sub";
    default:
      return "error";
  }
}

// Back-end table, indexed by memType.
struct BackendEntry {
  int memType;
  const qvivs_sdk_utils_mem_ops_s* ops;
};
// A null ops marks a type without a back-end. GetFunc still returns 0 for such an entry, so
// Create_Inner tests the pointer as well as the result.
const BackendEntry kBackends[QVIVS_SDK_MEMORY_TYPE_NUM] = {
    {QVIVS_SDK_MEMORY_TYPE_CPU, &qvivs_sdk::kMemCpuOps},
    {QVIVS_SDK_MEMORY_TYPE_POOL, &qvivs_sdk::kMemPoolOps},
    {QVIVS_SDK_MEMORY_TYPE_HW_HOST, &qvivs_sdk::kMemSgm33xOps},
    {QVIVS_SDK_MEMORY_TYPE_ANY, nullptr},
};

// Empties the ring by pointing the sentinel at itself, and clears ids, counters, trace settings
// and snapshots. Callers hold g_lock and come here with no object linked, since the ring forgets
// its members without freeing them.
void ResetModuleState() {
  g_mem.head.prev = g_mem.head.next = &g_mem.head;
  g_mem.objCount = 0;
  g_mem.nextId = 0;
  g_mem.def.allocBytes = g_mem.def.freeBytes = 0;
  g_mem.def.allocCnt = g_mem.def.freeCnt = 0;
  g_mem.def.lastReadMs = 0;
  g_mem.def.bt.store(0);
  g_mem.def.btToFile = 0;
  g_mem.def.btPath[0] = '\0';
  g_mem.baseline = Counters{};
  g_mem.delta = Counters{};
  g_mem.global.store(nullptr);
}

// The allocator may round a request up, so alloc and free both measure the block itself. A request
// of 20 bytes may count as 24, and the same 24 is then counted at the free, which keeps the
// balance exact.
size_t UsableSize(void* block) { return block != nullptr ? malloc_usable_size(block) : 0; }

// ---------------------------------------------------------------------------
// Back traces

// The switch may change the destination while other threads allocate: the
// destination is copied under the module lock.
void PrintBacktrace(const int* toFile, const char* path, bool alloc, size_t size, void* vir,
                    uint32_t phy) {
  // g_lock is taken here, so a caller that already holds it would deadlock. It is released again
  // before the trace is built and printed. An empty copy means that no destination file was set.
  char dest[128] = {0};
  pthread_mutex_lock(&g_lock);
  if (*toFile != 0) std::snprintf(dest, sizeof(dest), "%s", path);
  pthread_mutex_unlock(&g_lock);
  qvivs_sdk::StdoutRedirect redirect(dest[0] != '\0' ? dest : nullptr);
  void* frames[kBtFrames];
  int n = backtrace(frames, kBtFrames);
  // All the strings come in one malloc'd block, so a single free releases them. If this returns
  // null, the size and addresses are still logged and only the frames are left out.
  char** symbols = backtrace_symbols(frames, n);
  QVIVS_SDK_Utils_LogPrint(3, 0, "\n");
  void* phyPtr = reinterpret_cast<void*>(static_cast<uintptr_t>(phy));
  if (alloc) {
    QVU_DBG("Alloc %d Bytes, addr_virt %p, addr_phy %p!\n", static_cast<int>(size), vir, phyPtr);
  } else {
    QVU_DBG("Free addr_virt %p, addr_phy %p!\n", vir, phyPtr);
  }
  for (int i = 0; symbols != nullptr && i < n; ++i) QVU_DBG("%s\n", symbols[i]);
  std::free(symbols);
}

void ObjBacktrace(MemObj* obj, bool alloc, size_t size, void* vir, uint32_t phy) {
  // Pool blocks come and go too often for traces to help.
  if (obj->bt.load() == 0 || obj->memType == QVIVS_SDK_MEMORY_TYPE_POOL) return;
  PrintBacktrace(&obj->btToFile, obj->btPath, alloc, size, vir, phy);
}

// ---------------------------------------------------------------------------
// Accounting of one object

void LockObj(MemObj* obj) {
  if (obj->mutex != nullptr) QVIVS_SDK_Osa_MutexLock(obj->mutex);
}
void UnlockObj(MemObj* obj) {
  if (obj->mutex != nullptr) QVIVS_SDK_Osa_MutexUnlock(obj->mutex);
}

// The size tree's key: the virtual address, or the physical one for hw_sub
// and for blocks without a host address.
uintptr_t TreeKey(const MemObj* obj, void* vir, uint32_t phy) {
  // Alloc and free have to arrive at the same key. A block with virtual address 0x7000 and
  // physical address 0x100 is stored under 0x7000; freeing it with a null virtual address looks
  // for 0x100, finds nothing and is refused.
  if (obj->memType == QVIVS_SDK_MEMORY_TYPE_HW_SUB || vir == nullptr) return phy;
  return reinterpret_cast<uintptr_t>(vir);
}

// The common path of the handle allocations: back-end first, then accounting, then the trace. A
// back-end error is returned unchanged before anything is counted. The trace shows the requested
// size, while the counters may hold the larger usable size of a cpu block.
int AllocThrough(MemObj* obj, qvivs_sdk_utils_mem_alloc_s* prm) {
  int ret = obj->ops->alloc(obj->ctx, prm);
  if (ret != 0) return ret;
  const uint64_t requested = qvivs_sdk::RequestedSize(prm);
  uint64_t size = requested;
  // A result without any address leaves nothing to account for, even if the back-end reported
  // success.
  if (obj->debug != 0 && (prm->virAddr != nullptr || prm->phyAddr != 0)) {
    if (obj->memType == QVIVS_SDK_MEMORY_TYPE_CPU) {
      // FreeThrough can measure a cpu block again from its pointer, so cpu blocks need no tree
      // node and skip the insert below.
      size = UsableSize(prm->virAddr);
    }
    LockObj(obj);
    if (obj->memType != QVIVS_SDK_MEMORY_TYPE_CPU &&
        qvivs_sdk::MemSizeTreeInsert(obj->sizeTree, TreeKey(obj, prm->virAddr, prm->phyAddr),
                                     static_cast<uintptr_t>(size)) != 0) {
      UnlockObj(obj);
      // The address is already accounted for: hand the block back rather
      // than lose track of one of the two.
      QVU_ASSERT_RECORD_AT("QVIVS_SDK_Utils_Mem_Alloc", __LINE__);
      obj->ops->free(obj->ctx, prm->virAddr, prm->phyAddr, 0);
      // Cleared so that the caller doesn't use or free the block that was just handed back.
      // Neither counter has been touched at this point, so the totals stay balanced.
      prm->virAddr = nullptr;
      prm->phyAddr = 0;
      return -1;
    }
    obj->allocBytes += static_cast<uint32_t>(size);
    obj->allocCnt++;
    UnlockObj(obj);
  }
  ObjBacktrace(obj, true, static_cast<size_t>(requested), prm->virAddr, prm->phyAddr);
  return 0;
}

// The common path of the handle frees: trace, find the size, release, count. The trace comes first
// and so also shows frees that fail later. A call with neither address still reaches the back-end
// but isn't counted.
int FreeThrough(MemObj* obj, void* vir, uint32_t phy) {
  ObjBacktrace(obj, false, 0, vir, phy);
  bool counted = obj->debug != 0 && (vir != nullptr || phy != 0);
  uintptr_t size = 0;
  uintptr_t key = TreeKey(obj, vir, phy);
  bool claimed = false;
  if (counted) {
    if (obj->memType == QVIVS_SDK_MEMORY_TYPE_CPU) {
      // Measured before the release, because malloc_usable_size may not be called on a block that
      // has been freed.
      size = UsableSize(vir);
    } else {
      // The node is removed before the block goes back, so a concurrent
      // allocation that reuses the address finds the key free.
      LockObj(obj);
      int found = qvivs_sdk::MemSizeTreeFind(obj->sizeTree, key, &size);
      if (found == 0) found = qvivs_sdk::MemSizeTreeRemove(obj->sizeTree, key);
      UnlockObj(obj);
      // A key the tree doesn't know, such as a second free of the same block, is refused here
      // before the back-end sees it.
      if (found != 0) {
        QVU_ASSERT_RECORD_AT("QVIVS_SDK_Utils_Mem_Free", __LINE__);
        return -1;
      }
      claimed = true;
    }
  }
  if (obj->ops->free(obj->ctx, vir, phy, 0) != 0) {
    if (claimed) {
      LockObj(obj);
      // After a failed release the block is still live. Its node goes back under the same key and
      // the free counters stay unchanged, so the block can be freed later and shows as in use
      // until then.
      qvivs_sdk::MemSizeTreeInsert(obj->sizeTree, key, size);
      UnlockObj(obj);
    }
    QVU_ASSERT_RECORD_AT("QVIVS_SDK_Utils_Mem_Free", __LINE__);
    return -1;
  }
  if (counted) {
    LockObj(obj);
    obj->freeBytes += static_cast<uint32_t>(size);
    obj->freeCnt++;
    UnlockObj(obj);
  }
  return 0;
}

// Four separate loads. They agree with each other when the caller holds the accounting mutex, as
// the delete does; a listing under g_lock may catch an allocation between its byte update and its
// count update.
Counters ReadCounters(MemObj* obj) {
  Counters c;
  c.allocBytes = obj->allocBytes.load();
  c.freeBytes = obj->freeBytes.load();
  c.allocCnt = obj->allocCnt.load();
  c.freeCnt = obj->freeCnt.load();
  // The 32-bit counters may wrap, but the unsigned difference stays right while less than 4 GiB is
  // in use: allocBytes 0x10 after a wrap minus freeBytes 0xFFFFFFF0 gives 0x20, so 32 bytes.
  c.usingBytes = c.allocBytes - c.freeBytes;
  return c;
}

// The caller holds g_lock, as these counters aren't atomic.
Counters DefaultCounters() {
  Counters c;
  c.allocBytes = g_mem.def.allocBytes;
  c.freeBytes = g_mem.def.freeBytes;
  c.allocCnt = g_mem.def.allocCnt;
  c.freeCnt = g_mem.def.freeCnt;
  c.usingBytes = c.allocBytes - c.freeBytes;
  return c;
}

// ---------------------------------------------------------------------------
// Object list

void LinkObj(MemObj* obj) {
  // From here on other threads can list the object, so linking is the last step of its creation.
  // It goes between the old tail and the sentinel, which keeps the ring in order of creation.
  pthread_mutex_lock(&g_lock);
  obj->id = g_mem.nextId++;
  obj->prev = g_mem.head.prev;
  obj->next = &g_mem.head;
  g_mem.head.prev->next = obj;
  g_mem.head.prev = obj;
  g_mem.objCount++;
  pthread_mutex_unlock(&g_lock);
}

void UnlinkObj(MemObj* obj) {
  // An object that was never linked has no neighbours; going on would follow null pointers and
  // lower objCount wrongly.
  if (obj->next == nullptr) return;
  pthread_mutex_lock(&g_lock);
  obj->prev->next = obj->next;
  obj->next->prev = obj->prev;
  obj->prev = obj->next = nullptr;
  g_mem.objCount--;
  pthread_mutex_unlock(&g_lock);
}

// Counterpart of the placement new in Create_Inner: the destructor is run by hand before the raw
// block goes back. The object has to be off the ring by now.
void FreeObj(MemObj* obj) {
  obj->~MemObj();
  QVIVS_SDK_MemFree(obj);
}

// ---------------------------------------------------------------------------
// Debug table

struct TableRow {
  // Copied rather than pointed to, because the row is printed after g_lock is released, when the
  // object may be gone.
  std::string name;
  const char* type;
  int debug;
  int memType;
  Counters c;
  uint32_t ms;
};

// Returns the milliseconds since the previous listing and starts a new interval, so the table and
// GetDebugStats share one clock. The unsigned difference survives a wrap: from 0xFFFFFFF0 to 0x10
// is 32 ms. Callers hold g_lock.
uint32_t RestartRead(uint32_t* lastReadMs) {
  uint32_t now = QVIVS_SDK_Osa_GetCurMs();
  uint32_t ms = now - *lastReadMs;
  *lastReadMs = now;
  return ms;
}

TableRow ObjRow(MemObj* obj) {
  return {obj->name,    TypeName(obj->memType), obj->debug,
          obj->memType, ReadCounters(obj),      RestartRead(&obj->lastReadMs)};
}

void PrintRow(const char* name, const char* type, int debug, const Counters& c, uint32_t ms) {
  // The byte counters are widened because %zu in a variadic call needs an argument of type size_t.
  QVU_DBG("|%64s|%8s|%6d|%32zu|%32zu|%32zu|%10u|%10u|%10u|\n", name, type, debug,
          static_cast<size_t>(c.allocBytes), static_cast<size_t>(c.freeBytes),
          static_cast<size_t>(c.usingBytes), c.allocCnt, c.freeCnt, ms);
}

void AddInto(Counters* total, uint32_t* totalMs, const Counters& c, uint32_t ms) {
  total->allocBytes += c.allocBytes;
  total->freeBytes += c.freeBytes;
  total->usingBytes += c.usingBytes;
  total->allocCnt += c.allocCnt;
  total->freeCnt += c.freeCnt;
  *totalMs += ms;
}

// Splits the Default item between core and application. While references remain, the baseline is
// the core's part and the growth since then is the application's: 1000 bytes in use at the
// baseline and 1600 now give the application 600.
void PrintDetail(const Counters& cur, const Counters& b, const Counters& d, int refCnt) {
  QVU_DBG("Detail of Default item:\n");
  if (refCnt > 0) {
    QVU_DBG(
        "Core using[%10zu byte]: alloc:%10zu  free:%10zu Bytes, allocCnt:%6u freeCnt:%6u pls "
        "CHECK!!!\n",
        static_cast<size_t>(b.usingBytes), static_cast<size_t>(b.allocBytes),
        static_cast<size_t>(b.freeBytes), b.allocCnt, b.freeCnt);
    QVU_DBG(
        "APP  using[%10zu byte]: alloc:%10zu  free:%10zu Bytes, allocCnt:%6u freeCnt:%6u pls "
        "CHECK!!!\n",
        static_cast<size_t>(cur.usingBytes - b.usingBytes),
        static_cast<size_t>(cur.allocBytes - b.allocBytes),
        static_cast<size_t>(cur.freeBytes - b.freeBytes), cur.allocCnt - b.allocCnt,
        cur.freeCnt - b.freeCnt);
    QVU_DBG("Make Sure Num of Call QVIVS_SDK_Init == QVIVS_SDK_DeInit to release all mem!\n");
    return;
  }
  // What the core allocated before the baseline and has not given back
  // since the application's share was measured.
  uint32_t coreFreed = cur.freeBytes - d.freeBytes;
  QVU_DBG(
      "Core Maybe memleak[%10zu byte]: alloc:%10zu  free:%10zu Bytes, allocCnt:%6u freeCnt:%6u "
      "pls CHECK!!!\n",
      static_cast<size_t>(b.allocBytes - coreFreed), static_cast<size_t>(b.allocBytes),
      static_cast<size_t>(coreFreed), b.allocCnt, cur.freeCnt - d.freeCnt);
  QVU_DBG(
      "APP  Maybe memleak[%10zu byte]: alloc:%10zu  free:%10zu Bytes, allocCnt:%6u freeCnt:%6u "
      "pls CHECK!!!\n",
      static_cast<size_t>(d.usingBytes), static_cast<size_t>(d.allocBytes),
      static_cast<size_t>(d.freeBytes), d.allocCnt, d.freeCnt);
}

// The whole table (only == null) or the table of one object.
int PrintTable(MemObj* only, const char* outFile) {
  // Works in two steps: rows and counters are copied under g_lock, then printed without it.
  // Logging under the lock would block for good if a registered log callback used the plain
  // allocations, whose counting takes the same lock.
  qvivs_sdk::StdoutRedirect redirect(outFile);
  std::vector<TableRow> rows;
  Counters cur, b, d;
  pthread_mutex_lock(&g_lock);
  int refCnt = g_mem.refCnt.load();
  if (only == nullptr) {
    rows.push_back({"Default", "cpu", 1, QVIVS_SDK_MEMORY_TYPE_CPU, DefaultCounters(),
                    RestartRead(&g_mem.def.lastReadMs)});
    for (MemObj* obj = g_mem.head.next; obj != &g_mem.head; obj = obj->next) {
      rows.push_back(ObjRow(obj));
    }
  } else {
    // The lock doesn't keep this object alive by itself; the caller must not let its handle be
    // deleted during the call.
    rows.push_back(ObjRow(only));
  }
  // The detail section at the end describes the Default item even when the table is for a single
  // object.
  cur = DefaultCounters();
  b = g_mem.baseline;
  d = g_mem.delta;
  pthread_mutex_unlock(&g_lock);

  QVU_DBG(
      "|------------------------------------Utils Debug Start:mem------------------------------"
      "--------------|\n");
  QVU_DBG("--------------C Library Stats Start -----------------\n");
  // malloc_stats writes to the standard error, so text still buffered for stdout is pushed out
  // first to keep the two in order.
  std::fflush(stdout);
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's own statistics walk the process's memory map (10 ms
  // and more a call), and every module stop with accounting on prints them:
  // its build leaves them out. They go straight to the standard error, so
  // the log's debug bit is asked first.
  if (qvivs_sdk::LogMaskAllows(3)) malloc_stats();
#endif
  QVU_DBG("--------------C Library Stats End -------------------\n");
  QVU_DBG("MemInfo refCnt:%d \n", refCnt);
  QVU_DBG(
      "|                                                            name|    type| Debug|        "
      "       Alloc(Byte)      |               Free(Byte)       |             Using(Byte)        "
      "|  AllocCnt|   freeCnt|   Consume|\n");
  QVU_DBG(
      "|----------------------------------------------------------------|--------|------|-------"
      "-------------------------|--------------------------------|-----------------------------"
      "---|----------|----------|----------|\n");
  Counters perType[QVIVS_SDK_MEMORY_TYPE_NUM];
  uint32_t perTypeMs[QVIVS_SDK_MEMORY_TYPE_NUM] = {};
  Counters all;
  uint32_t allMs = 0;
  for (const TableRow& row : rows) {
    PrintRow(row.name.c_str(), row.type, row.debug, row.c, row.ms);
    if (row.memType >= 0 && row.memType < QVIVS_SDK_MEMORY_TYPE_NUM) {
      // The Default row has type cpu, so the cpu total covers plain allocations as well as cpu
      // objects.
      AddInto(&perType[row.memType], &perTypeMs[row.memType], row.c, row.ms);
    }
    AddInto(&all, &allMs, row.c, row.ms);
  }
  for (int t = 0; t < QVIVS_SDK_MEMORY_TYPE_NUM; ++t) {
    // A type with no bytes allocated or freed gets no total row.
    if (perType[t].allocBytes != 0 || perType[t].freeBytes != 0) {
      PrintRow("TOTAL", TypeName(t), 1, perType[t], perTypeMs[t]);
    }
  }
  PrintRow("TOTAL", "all", 1, all, allMs);
  PrintDetail(cur, b, d, refCnt);
  QVU_DBG(
      "|------------------------------------Utils Debug End:mem--------------------------------"
      "------------|\n\n\n");
  return 0;
}

// ---------------------------------------------------------------------------
// Back-trace switch

void SetBtOn(std::atomic<int>* bt, int* toFile, char* path, const char* outFile, const char* name) {
  *toFile = outFile != nullptr ? 1 : 0;
  // Without a file the old path is left in place, which does no harm because PrintBacktrace looks
  // at toFile first. The size 128 is that of both btPath fields, and callers hold g_lock.
  if (outFile != nullptr) std::snprintf(path, 128, "%s", outFile);
  // Each call flips the switch, so a second identical call turns traces off again. The destination
  // is set even when the flip turns them off.
  int now = bt->load() == 0 ? 1 : 0;
  bt->store(now);
  QVU_WARN_AT("QVIVS_SDK_Utils_Mem_DebugSetBt_Inner", __LINE__, "%s set print backtrace:%d\n", name,
              now);
}

int DebugSetBtInner(qvivs_sdk_utils_mem_hdl hdl, const char* outFile) {
  qvivs_sdk::StdoutRedirect redirect(outFile);
  pthread_mutex_lock(&g_lock);
  if (hdl == nullptr) {
    // Without a handle the Default item and each linked object are flipped one by one. An object
    // whose traces were already on therefore goes off while the others go on.
    SetBtOn(&g_mem.def.bt, &g_mem.def.btToFile, g_mem.def.btPath, outFile, "Default");
    for (MemObj* obj = g_mem.head.next; obj != &g_mem.head; obj = obj->next) {
      SetBtOn(&obj->bt, &obj->btToFile, obj->btPath, outFile, obj->name);
    }
  } else {
    for (MemObj* obj : hdl->obj) {
      if (obj != nullptr) SetBtOn(&obj->bt, &obj->btToFile, obj->btPath, outFile, obj->name);
    }
  }
  pthread_mutex_unlock(&g_lock);
  return 0;
}

// ---------------------------------------------------------------------------
// Type resolution of the Ext operations

// The object of `memType` in `hdl`, with the refusals in their fixed order.
MemObj* ResolveExt(const char* func, qvivs_sdk_utils_mem_hdl hdl, int memType) {
  // A handle made for one type accepts only that type; a handle of ANY goes on to the range test,
  // which has to come before memType is used as an index. A null slot means the handle has no
  // object of that type.
  if (hdl->memType != QVIVS_SDK_MEMORY_TYPE_ANY && memType != hdl->memType) {
    QVU_ERR_AT(func, __LINE__, "type(%d) is not the same with create type(%d)\n", memType,
               hdl->memType);
    return nullptr;
  }
  if (memType < 0 || memType >= QVIVS_SDK_MEMORY_TYPE_NUM) {
    QVU_ERR_AT(func, __LINE__, "Invalid memTYPE :%d\n", memType);
    return nullptr;
  }
  if (hdl->obj[memType] == nullptr) {
    QVU_ERR_AT(func, __LINE__, "unsupported memTYPE :%d\n", memType);
    return nullptr;
  }
  return hdl->obj[memType];
}

// ResolveExt for a call on `size` bytes: 0 bytes are refused first.
MemObj* ResolveSizedExt(const char* func, qvivs_sdk_utils_mem_hdl hdl, size_t size, int memType) {
  if (size == 0) {
    QVU_ERR_AT(func, __LINE__, "unsupported size :%zu\n", size);
    return nullptr;
  }
  return ResolveExt(func, hdl, memType);
}

// Shared by the cpu allocation calls, which pass their own name so that a refusal is logged under
// it. The block is returned as the back-end delivers it; clearing it is left to the caller.
void* AllocCpuInner(const char* func, qvivs_sdk_utils_mem_hdl hdl, size_t size, uint32_t align) {
  if (size == 0) {
    QVU_ERR_AT(func, __LINE__, "unsupported size :%zu\n", size);
    return nullptr;
  }
  // Null when the handle was made for a type other than cpu.
  MemObj* obj = hdl->obj[QVIVS_SDK_MEMORY_TYPE_CPU];
  if (obj == nullptr) {
    QVU_ERR_AT(func, __LINE__, "unsupported memTYPE :%d\n", hdl->memType);
    return nullptr;
  }
  qvivs_sdk_utils_mem_alloc_s prm{};
  // Sizes the 32-bit field may carry go there; larger ones in size64.
  if (size <= QVIVS_SDK_MEMORY_MAX_SIZE) {
    prm.size = static_cast<uint32_t>(size);
  } else {
    prm.size64 = size;
  }
  prm.align = align;
  prm.memType = QVIVS_SDK_MEMORY_TYPE_CPU;
  if (AllocThrough(obj, &prm) != 0) {
    QVU_ASSERT_RECORD_AT(func, __LINE__);
    return nullptr;
  }
  return prm.virAddr;
}

// Calls that need the started module log the refusal under their own name.
bool MemStarted(const char* function) {
  if (g_mem.inited.load() != 0) return true;
  QVU_ERR_AT(function, __LINE__, "mem module is not inited\n");
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hooks of the SDK core

namespace qvivs_sdk {

// Fixes the dividing line between core and application, so it belongs after the core's own
// allocations and before the first ones of the application.
void MemTakeBaselineSnapshot() {
  pthread_mutex_lock(&g_lock);
  g_mem.baseline = DefaultCounters();
  pthread_mutex_unlock(&g_lock);
}

// Needs the baseline to be taken first. If allocBytes was 1000 then and is 1500 now, the delta
// holds 500. PrintDetail later uses these figures to tell the frees of the application from those
// of the core.
void MemTakeDeltaSnapshot() {
  pthread_mutex_lock(&g_lock);
  Counters cur = DefaultCounters();
  const Counters& b = g_mem.baseline;
  g_mem.delta.usingBytes = cur.usingBytes - b.usingBytes;
  g_mem.delta.allocBytes = cur.allocBytes - b.allocBytes;
  g_mem.delta.freeBytes = cur.freeBytes - b.freeBytes;
  g_mem.delta.allocCnt = cur.allocCnt - b.allocCnt;
  g_mem.delta.freeCnt = cur.freeCnt - b.freeCnt;
  pthread_mutex_unlock(&g_lock);
}

void MemCountDefaultAlloc(void* block, size_t size) {
  // The trace runs before g_lock is taken, because PrintBacktrace locks it itself. It doesn't
  // depend on accounting, so traces also appear while counting is off.
  if (g_mem.def.bt.load() != 0) {
    PrintBacktrace(&g_mem.def.btToFile, g_mem.def.btPath, true, size, block, 0);
  }
  if (g_mem.accounting.load() == 0) return;
  size_t usable = UsableSize(block);
  pthread_mutex_lock(&g_lock);
  g_mem.def.allocBytes += static_cast<uint32_t>(usable);
  g_mem.def.allocCnt++;
  pthread_mutex_unlock(&g_lock);
}

// Has to be called while the block is still allocated, since its usable size is read here. That is
// the same measure MemCountDefaultAlloc added, so a block that was counted in full cancels out.
void MemCountDefaultFree(void* block) {
  if (g_mem.def.bt.load() != 0) {
    PrintBacktrace(&g_mem.def.btToFile, g_mem.def.btPath, false, 0, block, 0);
  }
  if (g_mem.accounting.load() == 0) return;
  size_t usable = UsableSize(block);
  pthread_mutex_lock(&g_lock);
  g_mem.def.freeBytes += static_cast<uint32_t>(usable);
  g_mem.def.freeCnt++;
  pthread_mutex_unlock(&g_lock);
}

}  // namespace qvivs_sdk

extern "C" {

// ---------------------------------------------------------------------------
// Module

int QVIVS_SDK_Utils_Mem_Init(void) {
  pthread_mutex_lock(&g_lock);
  if (g_mem.inited.load() != 0) {
    // The module is already running, so only a reference is added; objects, counters and snapshots
    // stay as they are.
    int count = g_mem.refCnt.fetch_add(1) + 1;
    pthread_mutex_unlock(&g_lock);
    QVU_INFO("Module mem refCnt:%d\n", count);
    return 0;
  }
  ResetModuleState();
  g_mem.def.lastReadMs = QVIVS_SDK_Osa_GetCurMs();
  g_mem.refCnt.store(1);
  g_mem.inited.store(1);
  // Switched on after the reset, so counting starts from zeroed counters.
  g_mem.accounting.store(1);
  pthread_mutex_unlock(&g_lock);
  QVU_INFO(" Module mem inited, refCnt:%d\n", 1);
  return 0;
}

// Gives back one reference and prints the table while accounting is on. Only the last stop goes on
// to clear the module: after two starts, the first stop leaves refCnt at 1 and returns 0.
int QVIVS_SDK_Utils_Mem_DeInit(void) {
  pthread_mutex_lock(&g_lock);
  int count = g_mem.refCnt.load();
  if (count == 0) {
    pthread_mutex_unlock(&g_lock);
    QVU_WARN("invalid refCnt:%d\n", count);
    return -1;
  }
  unsigned left = static_cast<unsigned>(g_mem.refCnt.fetch_sub(1) - 1);
  pthread_mutex_unlock(&g_lock);
  if (left > 0) {
    QVU_WARN("pModule->refCnt:%u\n", left);
  } else {
    QVU_INFO("pModule->refCnt:%u\n", left);
  }
  if (g_mem.accounting.load() != 0) PrintTable(nullptr, nullptr);
  if (left > 0) return 0;

  pthread_mutex_lock(&g_lock);
  // The reference is already gone but inited stays 1, so a later Mem_Init adds a reference to the
  // running module instead of resetting it. Handles have to be deleted before the last stop for it
  // to succeed.
  if (g_mem.objCount > 0) {
    // A handle still alive would keep pointers into a cleared list.
    std::vector<std::string> names;
    // The names are copied under the lock and logged after it is released, when the objects may no
    // longer exist.
    for (MemObj* obj = g_mem.head.next; obj != &g_mem.head; obj = obj->next) {
      names.emplace_back(obj->name);
    }
    pthread_mutex_unlock(&g_lock);
    QVU_ERR(" res leak,pls check...\n");
    for (const std::string& name : names) {
      QVU_WARN_AT("QVIVS_SDK_Utils_MemPrintObjName", __LINE__, " obj name:%s\n", name.c_str());
    }
    return -1;
  }
  g_mem.accounting.store(0);
  g_mem.inited.store(0);
  ResetModuleState();
  pthread_mutex_unlock(&g_lock);
  QVU_INFO("Module Mem Deinited!\n");
  return 0;
}

// Needs a started module, because creating the handle does. A further call keeps the existing
// handle and returns 0.
int QVIVS_SDK_Utils_Mem_Postinit(void) {
  if (!MemStarted(__func__)) return -1;
  if (g_mem.global.load() != nullptr) return 0;
  qvivs_sdk_utils_mem_create_s prm{};
  prm.debug = 1;
  std::snprintf(prm.name, sizeof(prm.name), "global");
  prm.memType = QVIVS_SDK_MEMORY_TYPE_ANY;
  prm.devId = -1;
  qvivs_sdk_utils_mem_hdl hdl = nullptr;
  if (QVIVS_SDK_Utils_Mem_Create(&hdl, &prm) != 0) {
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    return -1;
  }
  g_mem.global.store(hdl);
  QVU_INFO("global mem handle created\n");
  return 0;
}

// Has to run before the last Mem_DeInit: the objects of "global" are on the ring and would make
// that stop fail.
int QVIVS_SDK_Utils_Mem_PreDeinit(void) {
  if (!MemStarted(__func__)) return -1;
  // The exchange hides the handle from GetGlobalHdl before it is deleted and gives it to one
  // caller only, so two calls at once can't delete it twice.
  qvivs_sdk_utils_mem_hdl hdl = g_mem.global.exchange(nullptr);
  if (hdl == nullptr) return 0;
  // A block left in "global" is logged by the delete; the stop goes on so
  // that one leaked buffer does not leave the SDK half stopped.
  QVIVS_SDK_Utils_Mem_Delete(hdl);
  return 0;
}

// The handle is lent, not given: PreDeinit deletes it, so users have to be finished with it by
// then. On failure the output is left unchanged.
int QVIVS_SDK_Utils_Mem_GetGlobalHdl(qvivs_sdk_utils_mem_hdl* hdl) {
  if (hdl == nullptr) {
    QVU_ERR("hndl is NULL\n");
    return -1;
  }
  if (!MemStarted(__func__)) return -1;
  qvivs_sdk_utils_mem_hdl global = g_mem.global.load();
  if (global == nullptr) {
    QVU_ERR("please call QVIVS_SDK_Init first\n");
    return -1;
  }
  *hdl = global;
  return 0;
}

int QVIVS_SDK_Utils_Mem_GetFunc(int memType, const qvivs_sdk_utils_mem_ops_s** ops) {
  QVU_CHECK_RET(memType >= 0 && memType < QVIVS_SDK_MEMORY_TYPE_NUM && ops != nullptr, -1);
  *ops = kBackends[memType].ops;
  return 0;
}

// ---------------------------------------------------------------------------
// Handles

int QVIVS_SDK_Utils_Mem_Create_Inner(MemObj** out, const qvivs_sdk_utils_mem_create_s* prm) {
  *out = nullptr;
  // A name may have 1 to 127 characters. In a field of 128, a result of 128 means that no NUL was
  // found, so the later string copy could run past the field.
  size_t len = strnlen(prm->name, sizeof(prm->name));
  if (len < 1 || len > sizeof(prm->name) - 1) {
    QVU_ERR("Invalid name len:%zd\n", static_cast<ssize_t>(len));
    return -1;
  }
  const qvivs_sdk_utils_mem_ops_s* ops = nullptr;
  if (QVIVS_SDK_Utils_Mem_GetFunc(prm->memType, &ops) != 0 || ops == nullptr) {
    QVU_ERR("unsupported memTYPE :%d\n", prm->memType);
    return -1;
  }
  void* raw = QVIVS_SDK_MemAlloc(sizeof(MemObj));
  QVU_CHECK_RET(raw != nullptr, -1);
  MemObj* obj = new (raw) MemObj();
  obj->ops = ops;
  // The object keeps its own copy, which stays valid after the caller's struct is gone. The
  // back-end's create below receives this copy.
  obj->prm = *prm;
  std::snprintf(obj->name, sizeof(obj->name), "%s", prm->name);
  obj->debug = prm->debug;
  obj->memType = prm->memType;
  obj->lastReadMs = QVIVS_SDK_Osa_GetCurMs();
  // From here on a failure undoes the finished steps in reverse order: mutex, back-end object,
  // back-end init, then the object itself. A new step needs its counterpart in each later failure
  // branch.
  if (ops->init() != 0) {
    FreeObj(obj);
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    return -1;
  }
  if (ops->create(&obj->ctx, &obj->prm) != 0) {
    ops->deinit();
    FreeObj(obj);
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    return -1;
  }
  // Without debug the object has neither mutex nor tree; AllocThrough and FreeThrough then skip
  // the accounting.
  if (obj->debug != 0) {
    qvivs_sdk_osa_mutex_create_prm_s mprm{};
    // 123 characters, the 4 of "_mem" and the NUL make 128, so a longer name loses its end but
    // keeps the suffix.
    std::snprintf(mprm.name, sizeof(mprm.name), "%.123s_mem", obj->name);
    mprm.lockCount = 1;
    int ret = QVIVS_SDK_Osa_MutexCreate(&obj->mutex, &mprm);
    if (ret == 0) ret = qvivs_sdk::MemSizeTreeCreate(&obj->sizeTree, mprm.name, obj->debug);
    if (ret != 0) {
      // The mutex exists here if it was the tree that failed.
      if (obj->mutex != nullptr) QVIVS_SDK_Osa_MutexDelete(obj->mutex);
      ops->destroy(obj->ctx);
      ops->deinit();
      FreeObj(obj);
      QVU_ASSERT_RECORD_AT(__func__, __LINE__);
      return -1;
    }
  }
  LinkObj(obj);
  QVU_INFO("Create mem handle for module[%s] ok!\n", obj->name);
  *out = obj;
  return 0;
}

// Tears the object down completely even if a step fails. A result of -1 reports a leak or a
// back-end error, but the object is gone in either case.
int QVIVS_SDK_Utils_Mem_Delete_Inner(MemObj* obj) {
  int ret = 0;
  if (obj->debug != 0) {
    LockObj(obj);
    Counters c = ReadCounters(obj);
    // Bytes decide, not the number of calls: 4096 allocated and 1024 freed are logged as a leak of
    // 3072 bytes.
    if (c.allocBytes != c.freeBytes) {
      QVU_ERR("%s memleak[%zu byte]: alloc:%zu byte, free:%zu byte! allocCnt:%u freeCnt:%u\n",
              obj->name, static_cast<size_t>(c.usingBytes), static_cast<size_t>(c.allocBytes),
              static_cast<size_t>(c.freeBytes), c.allocCnt, c.freeCnt);
      ret = -1;
    }
    // The tree goes while the accounting mutex is held. Releasing its nodes may take g_lock, which
    // is the permitted order of the two locks. The mutex is unlocked before it is deleted.
    qvivs_sdk::MemSizeTreeDelete(obj->sizeTree);
    obj->sizeTree = nullptr;
    UnlockObj(obj);
    QVIVS_SDK_Osa_MutexDelete(obj->mutex);
    obj->mutex = nullptr;
  }
  // The back-end object goes before the back-end's deinit, the reverse of the order in
  // Create_Inner.
  if (obj->ops->destroy(obj->ctx) != 0) {
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    ret = -1;
  }
  if (obj->ops->deinit() != 0) {
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    ret = -1;
  }
  // Up to here a listing may still meet the object. It reads only fields stored in the object
  // itself, and these stay valid until FreeObj.
  UnlinkObj(obj);
  FreeObj(obj);
  return ret;
}

int QVIVS_SDK_Utils_Mem_Create(qvivs_sdk_utils_mem_hdl* hdl,
                               const qvivs_sdk_utils_mem_create_s* prm) {
  QVU_CHECK_RET(hdl != nullptr && prm != nullptr, -1);
  *hdl = nullptr;
  if (prm->memType < QVIVS_SDK_MEMORY_TYPE_ANY || prm->memType > QVIVS_SDK_MEMORY_TYPE_HW_SUB) {
    QVU_ERR("Invalid memTYPE :%d\n", prm->memType);
    return -1;
  }
  if (prm->memType == QVIVS_SDK_MEMORY_TYPE_HW_SUB) {
    // No back-end serves hw_sub.
    QVU_ERR("unsupported memTYPE :%d\n", prm->memType);
    return -1;
  }
  // Zeroed, so a slot without an object is null. Mem_Delete skips such slots and can therefore
  // clean up a handle that is only partly built.
  auto* handle =
      static_cast<qvivs_sdk_utils_mem_hdl>(QVIVS_SDK_MemCalloc(sizeof(qvivs_sdk_utils_mem_hdl_s)));
  QVU_CHECK_RET(handle != nullptr, -1);
  handle->memType = prm->memType;
  std::vector<int> types;
  if (prm->memType == QVIVS_SDK_MEMORY_TYPE_ANY) {
    // Never the pool: it needs a region of its own.
    for (int t :
         {QVIVS_SDK_MEMORY_TYPE_CPU, QVIVS_SDK_MEMORY_TYPE_HW_HOST, QVIVS_SDK_MEMORY_TYPE_HW_SUB}) {
      // Types without a back-end are passed over, so a handle of ANY ends up with a cpu and a
      // hw_host object.
      if (kBackends[t].ops != nullptr) types.push_back(t);
    }
  } else {
    types.push_back(prm->memType);
  }
  for (int t : types) {
    bool ok = false;
    // Objects need the ring that Mem_Init sets up, so before the module starts the creation fails
    // with -1.
    if (g_mem.inited.load() == 0) {
      QVU_WARN(" Call QVIVS_SDK_Init First And QVIVS_SDK_Deinit when destroy!!\n");
    } else {
      // The back-end sees the concrete type even when the caller asked for ANY.
      qvivs_sdk_utils_mem_create_s copy = *prm;
      copy.memType = t;
      ok = QVIVS_SDK_Utils_Mem_Create_Inner(&handle->obj[t], &copy) == 0;
    }
    if (!ok) {
      QVU_ASSERT_RECORD_AT(__func__, __LINE__);
      // Removes the objects already created for earlier types along with the handle; the caller's
      // handle stays null.
      QVIVS_SDK_Utils_Mem_Delete(handle);
      return -1;
    }
  }
  *hdl = handle;
  return 0;
}

// The handle is released whatever the result, so it must not be used or deleted again after -1,
// which reports a leak or a back-end error in at least one object.
int QVIVS_SDK_Utils_Mem_Delete(qvivs_sdk_utils_mem_hdl hdl) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  int ret = 0;
  for (MemObj*& obj : hdl->obj) {
    if (obj == nullptr) continue;
    if (QVIVS_SDK_Utils_Mem_Delete_Inner(obj) != 0) ret = -1;
    obj = nullptr;
  }
  QVIVS_SDK_MemFree(hdl);
  return ret;
}

// ---------------------------------------------------------------------------
// Allocation

int QVIVS_SDK_Utils_Mem_Alloc(qvivs_sdk_utils_mem_hdl hdl, qvivs_sdk_utils_mem_alloc_s* prm) {
  QVU_CHECK_RET(hdl != nullptr && prm != nullptr, -1);
  // One of the two size fields has to be set. The upper limit is tested on size alone; larger
  // requests travel in size64.
  if ((prm->size == 0 && prm->size64 == 0) || prm->size > QVIVS_SDK_MEMORY_MAX_SIZE) {
    QVU_ERR("unsupported size :%d  %zu\n", static_cast<int>(prm->size),
            static_cast<size_t>(prm->size64));
    return -1;
  }
  MemObj* obj = nullptr;
  if (hdl->memType != QVIVS_SDK_MEMORY_TYPE_ANY) {
    // In a handle of one type, prm->memType plays no part in choosing the object.
    obj = hdl->obj[hdl->memType];
  } else if (prm->memType < 0 || prm->memType >= QVIVS_SDK_MEMORY_TYPE_NUM) {
    QVU_ERR("Invalid memTYPE :%d\n", prm->memType);
    return -1;
  } else {
    obj = hdl->obj[prm->memType];
    if (obj == nullptr) {
      QVU_ERR("unsupported memTYPE :%d\n", prm->memType);
      return -1;
    }
  }
  QVU_CHECK_RET(obj != nullptr, -1);
  return AllocThrough(obj, prm);
}

int QVIVS_SDK_Utils_Mem_Free(qvivs_sdk_utils_mem_hdl hdl, void* virAddr, uint32_t phyAddr) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  // An address alone doesn't tell which object of an ANY handle it came from, so FreeExt asks for
  // the type.
  if (hdl->memType == QVIVS_SDK_MEMORY_TYPE_ANY) {
    QVU_ERR("Create handle with memtype of ANY, please call QVIVS_SDK_Utils_Mem_FreeExt\n");
    return -1;
  }
  MemObj* obj = hdl->obj[hdl->memType];
  QVU_CHECK_RET(obj != nullptr, -1);
  return FreeThrough(obj, virAddr, phyAddr);
}

int QVIVS_SDK_Utils_Mem_FreeExt(qvivs_sdk_utils_mem_hdl hdl, void* virAddr, uint32_t phyAddr,
                                int memType) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  MemObj* obj = ResolveExt(__func__, hdl, memType);
  if (obj == nullptr) return -1;
  return FreeThrough(obj, virAddr, phyAddr);
}

int QVIVS_SDK_Utils_Mem_CopyExt(qvivs_sdk_utils_mem_hdl hdl, const void* src, void* dst,
                                size_t size, int flags, int memType) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  MemObj* obj = ResolveSizedExt(__func__, hdl, size, memType);
  if (obj == nullptr) return -1;
  if (src == nullptr || dst == nullptr) {
    QVU_ERR("Invalid params src:%p dst:%p\n", src, dst);
    return -1;
  }
  // Any back-end error is reduced to -1. Size, type and pointers are checked in that order before
  // the back-end is called.
  return obj->ops->copy(obj->ctx, src, dst, size, flags) == 0 ? 0 : -1;
}

int QVIVS_SDK_Utils_Mem_CacheOpExt(qvivs_sdk_utils_mem_hdl hdl, size_t size, void* virAddr,
                                   uint32_t phyAddr, int op, int memType) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  MemObj* obj = ResolveSizedExt(__func__, hdl, size, memType);
  if (obj == nullptr) return -1;
  const qvivs_sdk_utils_mem_ops_s* ops = obj->ops;
  // An operation other than flush goes to cacheOp if the back-end has one and falls back to flush
  // otherwise. A back-end with neither has nothing to do, and the call succeeds with 0.
  if (op != QVIVS_SDK_MEMORY_CACHE_OP_FLUSH && ops->cacheOp != nullptr) {
    return ops->cacheOp(obj->ctx, size, virAddr, phyAddr, op);
  }
  if (ops->flush != nullptr) return ops->flush(obj->ctx, size, virAddr, phyAddr);
  return 0;
}

void* QVIVS_SDK_Utils_Mem_AllocCpu(qvivs_sdk_utils_mem_hdl hdl, size_t size) {
  QVU_CHECK_RET(hdl != nullptr, nullptr);
  return AllocCpuInner(__func__, hdl, size, 0);
}

void* QVIVS_SDK_Utils_Mem_CallocCpu(qvivs_sdk_utils_mem_hdl hdl, size_t size) {
  QVU_CHECK_RET(hdl != nullptr, nullptr);
  void* block = AllocCpuInner(__func__, hdl, size, 0);
  // Clears the size asked for; extra bytes the allocator may have added are left as they are.
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void* QVIVS_SDK_Utils_Mem_CallocAllignCpu(qvivs_sdk_utils_mem_hdl hdl, size_t size,
                                          uint32_t align) {
  QVU_CHECK_RET(hdl != nullptr, nullptr);
  // An alignment of 0 becomes 64; other values are passed on unchanged.
  return AllocCpuInner(__func__, hdl, size, align != 0 ? align : 64);
}

// The type is fixed to cpu, so this also works on a handle of ANY, which Mem_Free refuses.
int QVIVS_SDK_Utils_Mem_FreeCpu(qvivs_sdk_utils_mem_hdl hdl, void* virAddr) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  MemObj* obj = hdl->obj[QVIVS_SDK_MEMORY_TYPE_CPU];
  if (obj == nullptr) {
    QVU_ERR("unsupported memTYPE of cpu\n");
    return -1;
  }
  return FreeThrough(obj, virAddr, 0);
}

// ---------------------------------------------------------------------------
// Debug and statistics

int QVIVS_SDK_Utils_Mem_Debug(qvivs_sdk_utils_mem_hdl hdl, qvivs_sdk_debug_prm_s* prm) {
  QVU_CHECK_RET(prm != nullptr, -1);
  if (prm->cmd != QVIVS_SDK_DEBUG_CMD_PRINT || prm->param == nullptr) {
    QVU_ERR("Invalid cmd:0x%x\n", static_cast<unsigned>(prm->cmd));
    return -1;
  }
  // param points to an int: 0 prints the table, 1 flips the back-trace switch. Without a handle,
  // both act on the Default item and the linked objects together.
  int what = *static_cast<const int*>(prm->param);
  if (what == 0) {
    if (hdl == nullptr) return PrintTable(nullptr, prm->outFile);
    for (MemObj* obj : hdl->obj) {
      if (obj == nullptr) continue;
      // Each object of the handle gets a complete table of its own, with header, totals and
      // Default detail.
      int ret = PrintTable(obj, prm->outFile);
      if (ret != 0) return ret;
    }
    return 0;
  }
  if (what == 1) return DebugSetBtInner(hdl, prm->outFile);
  QVU_ERR("Invalid cmd:0x%x\n", static_cast<unsigned>(what));
  return -1;
}

int QVIVS_SDK_Utils_Mem_GetDebugStats(qvivs_sdk_utils_mem_debug_stats_s* rows, int* count) {
  QVU_CHECK_RET(count != nullptr, -1);
  pthread_mutex_lock(&g_lock);
  // Meant for two calls: with null rows it reports the rows needed, so 3 objects give 4 with the
  // Default item. The second call passes an array and its capacity in count. Objects created in
  // between may not fit.
  if (rows == nullptr) {
    *count = g_mem.objCount + 1;
    pthread_mutex_unlock(&g_lock);
    return 0;
  }
  int n = 0;
  auto fill = [&](const char* name, int debug, int memType, const Counters& c, uint32_t ms) {
    rows[n] = {name,       debug,     memType, c.allocBytes, c.freeBytes, c.usingBytes,
               c.allocCnt, c.freeCnt, ms};
    ++n;
  };
  // Objects come first and Default last, so a short array loses Default before any object:
  // capacity 2 with 3 objects returns the first two. Reading a row also restarts its time
  // interval.
  for (MemObj* obj = g_mem.head.next; obj != &g_mem.head && n < *count; obj = obj->next) {
    fill(obj->name, obj->debug, obj->memType, ReadCounters(obj), RestartRead(&obj->lastReadMs));
  }
  if (n < *count) {
    // Here the debug column of Default shows whether accounting is on, while the printed table
    // shows a fixed 1.
    fill("Default", g_mem.accounting.load(), QVIVS_SDK_MEMORY_TYPE_CPU, DefaultCounters(),
         RestartRead(&g_mem.def.lastReadMs));
  }
  *count = n;
  pthread_mutex_unlock(&g_lock);
  return 0;
}

}  // extern "C"
