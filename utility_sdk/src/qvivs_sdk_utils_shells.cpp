// Module shells of the utility modules that hold no objects of their own
// here (BitBuf, RingBuffer, Vio, Vpp) and the Arena and ArenaPool modules
// with their listings.
#include <cstdio>

#include "qvivs_sdk_utils_modules.h"
#include "sdk_log.h"
#include "sdk_module_shell.h"
#include "utils_arena.h"
#include "utils_ref_module.h"

namespace {

using qvivs_sdk::ModuleObjectLink;
using qvivs_sdk::ModuleShell;

// Each of these accessors keeps its shell in a function-local static, which is built on the first
// call and returned by reference afterwards. No module therefore depends on the order in which
// static objects of different files are constructed, and Start, Stop and the debug calls of one
// module work on the same shell.
ModuleShell& BitBufModule() {
  static ModuleShell shell({"BitBuf", "QVIVS_SDK_Utils_BitBufPrintObjName"});
  return shell;
}
ModuleShell& RingBufModule() {
  static ModuleShell shell({"RingBuf", "QVIVS_SDK_Utils_RingBufferPrintObjName"});
  return shell;
}
ModuleShell& VioModule() {
  static ModuleShell shell({"Vio", "QVIVS_SDK_Utils_VioPrintObjName"});
  return shell;
}
ModuleShell& VppModule() {
  static ModuleShell shell({"Vpp", "QVIVS_SDK_Utils_VppPrintObjName"});
  return shell;
}

// BitBuf objects: their link and debug setting (none are created here).
struct BitBuf {
  // Has to stay the first member: BitBufOf turns the address of the link straight into the address
  // of the object.
  ModuleObjectLink link;
  int debug;
};

// A plain reinterpretation without an offset or a check, so it holds only for links that are
// embedded at the start of a BitBuf.
BitBuf* BitBufOf(ModuleObjectLink* link) { return reinterpret_cast<BitBuf*>(link); }

// Arena and ArenaPool each keep their own state under a lock of that name.
qvivs_sdk::RefModule& ArenaModule() {
  static qvivs_sdk::RefModule module("Arean_ThrPool");
  return module;
}
qvivs_sdk::RefModule& ArenaPoolModule() {
  static qvivs_sdk::RefModule module("Arean_ThrPool");
  return module;
}

// Valid only as long as the link is the first member of Arena, because no offset is subtracted.
// The same holds for ArenaPoolOf below.
qvivs_sdk::Arena* ArenaOf(ModuleObjectLink* link) {
  return reinterpret_cast<qvivs_sdk::Arena*>(link);
}
qvivs_sdk::ArenaPool* ArenaPoolOf(ModuleObjectLink* link) {
  return reinterpret_cast<qvivs_sdk::ArenaPool*>(link);
}

void PrintArenaTotals(const qvivs_sdk::Arena* arena) {
  QVU_DBG("Arena Total   :\n");
  QVU_DBG("  Total Cnts                 = %10lu\n", arena->totalCnt);
  QVU_DBG("  Total Alloc Bytes          = %10lu\n", arena->allocBytes);
  QVU_DBG("  Total Using Bytes          = %10lu\n", arena->usingBytes);
  QVU_DBG("\n");
}

// The format pads and cuts to 24 characters: a name of 30 characters loses its last 6, a name of 5
// is followed by 19 blanks, so the word Arena lines up in a listing.
void PrintArenaName(const qvivs_sdk::Arena* arena) { QVU_DBG("%-24.24s Arena:\n", arena->name); }

// Holds the arena's mutex over all four lists, so that no block moves from free to busy between
// two of them and gets printed twice or missed. The caller must not hold that mutex already.
void PrintArenaBlocks(qvivs_sdk::Arena* arena) {
  pthread_mutex_lock(&arena->mutex);
  // Captured by reference and carried on from list to list. With 2 free pages and 1 busy page the
  // free ones are numbered 0 and 1, the busy one 2, and the first big block 3.
  int n = 0;
  auto print = [&n](const std::vector<qvivs_sdk::ArenaBlock>& blocks, const char* title) {
    for (const auto& block : blocks) {
      QVU_DBG("Arena %s %-4d:\n", title, n++);
      QVU_DBG("  Block Total bytes          = %10lu\n", block.totalBytes);
      QVU_DBG("  Block Using bytes          = %10lu\n", block.usingBytes);
    }
  };
  print(arena->freePages, "PageBlockFree");
  print(arena->busyPages, "PageBlockBusy");
  print(arena->bigBlocks, "BigBlock");
  // Printed under the same title as the list before it; only the running number tells the two
  // apart.
  print(arena->bigBlocksOther, "BigBlock");
  pthread_mutex_unlock(&arena->mutex);
}

// Adds to the sums instead of setting them, so one structure can collect several arenas. The
// caller has to zero it before the first arena.
void AddArenaSums(const qvivs_sdk::Arena* arena, qvivs_sdk_utils_arena_sums_s* sums) {
  sums->allocBytes += static_cast<long long>(arena->allocBytes);
  sums->usingBytes += static_cast<long long>(arena->usingBytes);
  sums->count += static_cast<int>(arena->totalCnt);
}

// Prints one table line for a pool. The memory columns are not kept in the pool but summed up on
// the spot: two arenas with 100 and 50 allocated bytes show 150.
void PrintPoolRow(qvivs_sdk::ArenaPool* pool) {
  qvivs_sdk_utils_arena_sums_s sums{};
  for (qvivs_sdk::Arena* arena : pool->arenas) {
    qvivs_sdk_debug_prm_s prm{};
    // Command 1 of QVIVS_SDK_Utils_Arena_Debug prints nothing and only adds to the sums passed as
    // param, so the table row is not broken up by other output.
    prm.cmd = 1;
    prm.param = &sums;
    QVIVS_SDK_Utils_Arena_Debug(arena, &prm);
  }
  QVU_DBG("|%6d|%-80s|%5d|%5d|%10d|%10d|%10d|%10lld|%10lld|%10d|\n", pool->id, pool->name,
          static_cast<int>(pool->arenas.size()), pool->usingNum, pool->putTotal, pool->getTotal,
          pool->getOk, sums.allocBytes, sums.usingBytes, sums.count);
}

}  // namespace

namespace qvivs_sdk {
void ArenaModuleLink(Arena* arena) {
  // The name is set before the link enters the list, so a walk over the list does not meet an
  // arena whose link still lacks its name.
  arena->link.name = arena->name;
  ArenaModule().Link(&arena->link);
}
// The link lies inside the arena, so this has to run while the arena still exists.
void ArenaModuleUnlink(Arena* arena) { ArenaModule().Unlink(&arena->link); }
void ArenaPoolModuleLink(ArenaPool* pool) {
  pool->link.name = pool->name;
  ArenaPoolModule().Link(&pool->link);
}
void ArenaPoolModuleUnlink(ArenaPool* pool) { ArenaPoolModule().Unlink(&pool->link); }
}  // namespace qvivs_sdk

extern "C" {

// In each of these entry points __func__ expands to that function's own name, so the shell is told
// which exported call it is serving. Moving the call into a shared helper would pass the helper's
// name instead.
int QVIVS_SDK_Utils_BitBufInit(void) { return BitBufModule().Start(__func__); }
int QVIVS_SDK_Utils_BitBufDeInit(void) { return BitBufModule().Stop(__func__); }
int QVIVS_SDK_Utils_RingBuffer_Init(void) { return RingBufModule().Start(__func__); }
int QVIVS_SDK_Utils_RingBufferDeInit(void) { return RingBufModule().Stop(__func__); }
int QVIVS_SDK_Utils_Vio_Init(void) { return VioModule().Start(__func__); }
int QVIVS_SDK_Utils_VioDeInit(void) { return VioModule().Stop(__func__); }
int QVIVS_SDK_Utils_Vpp_Init(void) { return VppModule().Start(__func__); }
int QVIVS_SDK_Utils_VppDeInit(void) { return VppModule().Stop(__func__); }

// A null obj addresses every listed BitBuf, any other value just that one. Each path returns 0, an
// unknown command included, so the result does not tell a caller whether anything was done.
int QVIVS_SDK_Utils_BitBufDebug(void* obj, qvivs_sdk_debug_prm_s* prm) {
  QVU_CHECK_RET(prm != nullptr, 0);
  auto* one = static_cast<BitBuf*>(obj);
  ModuleShell& module = BitBufModule();
  switch (prm->cmd) {
    case QVIVS_SDK_DEBUG_CMD_SET_EN: {
      QVU_DBG("Total framBuf Obj cnt:%d\n", module.ObjectCount());
      // Without a param the command only reports the object count and leaves the debug settings
      // alone.
      if (prm->param == nullptr) return 0;
      int enable = *static_cast<const int*>(prm->param);
      if (one != nullptr) {
        one->debug = enable;
      } else {
        module.ForEach([enable](ModuleObjectLink* link) { BitBufOf(link)->debug = enable; });
      }
      return 0;
    }
    case QVIVS_SDK_DEBUG_CMD_RESET:
    case QVIVS_SDK_DEBUG_CMD_PRINT: {
      // Reset and print share this branch; they differ in the function names put into the log and
      // in the position number, which only print writes.
      bool reset = prm->cmd == QVIVS_SDK_DEBUG_CMD_RESET;
      const char* listFunction =
          reset ? "QVIVS_SDK_Utils_BitBufDebugReset" : "QVIVS_SDK_Utils_BitBufDebugPrint";
      const char* objFunction =
          reset ? "QVIVS_SDK_Utils_BitBufDebugResetObj" : "QVIVS_SDK_Utils_BitBufDebugPrintObj";
      QVU_INFO_AT(listFunction, "BitBuf cnt:%d\n", module.ObjectCount());
      if (one != nullptr) {
        QVU_WARN_AT(objFunction, __LINE__, "FIXME Support later...\n");
        return 0;
      }
      int position = 0;
      // The position starts at 0 and advances for each object, so three objects are prefixed 0, 1
      // and 2 when printing.
      module.ForEach([&](ModuleObjectLink*) {
        if (!reset) std::printf("%d ", position);
        ++position;
        QVU_WARN_AT(objFunction, __LINE__, "FIXME Support later...\n");
      });
      return 0;
    }
    default:
      QVU_ERR("Invalid cmd:0x%x\n", static_cast<unsigned>(prm->cmd));
      return 0;
  }
}

int QVIVS_SDK_Utils_Arena_Init(void) {
  // Start reports through this flag whether the call was the first one. Nothing has to be set up
  // besides the module itself, so the value is not looked at.
  bool first = false;
  return ArenaModule().Start(__func__, &first);
}

// Gives back one reference and tears the module down only with the last one. After two inits the
// first call finds 1 left and returns 0 at once; the second finds 0 and goes on to the leak check.
int QVIVS_SDK_Utils_Arena_DeInit(void) {
  qvivs_sdk::RefModule& module = ArenaModule();
  if (!module.Inited()) {
    QVU_WARN("Call QVIVS_SDK_Utils_Arena_Init First!\n");
    return 0;
  }
  int left = module.Release();
  if (left < 0) {
    QVU_ERR(" Invalid refCnt:%d\n ", module.RefValue());
    return 0;
  }
  if (left > 0) return 0;
  // Arenas that are still linked stop the teardown: the module is not destroyed, they are listed,
  // and the caller gets -1.
  if (module.Count() > 0) {
    QVU_ERR("Arean leak, pls check...\n");
    qvivs_sdk_debug_prm_s prm{};
    prm.cmd = 3;
    // Command 3 takes the module lock itself, so the lock must not be held at this point.
    QVIVS_SDK_Utils_Arena_Debug(nullptr, &prm);
    return -1;
  }
  int ret = module.Destroy();
  if (ret != 0) {
    QVU_ERR("Destroy Monitor mutex faield:%d\n", ret);
    return ret;
  }
  QVU_INFO("Module Deinited!\n");
  return 0;
}

int QVIVS_SDK_Utils_ArenaPool_Init(void) {
  bool first = false;
  return ArenaPoolModule().Start(__func__, &first);
}

// Follows the same steps as QVIVS_SDK_Utils_Arena_DeInit, but a leak is reported with a single
// line and without a listing of the pools.
int QVIVS_SDK_Utils_ArenaPool_DeInit(void) {
  qvivs_sdk::RefModule& module = ArenaPoolModule();
  if (!module.Inited()) {
    QVU_WARN("Call QVIVS_SDK_Utils_ArenaPool_Init First!\n");
    return 0;
  }
  int left = module.Release();
  if (left < 0) {
    QVU_DBG(" Invalid refCnt:%d\n ", module.RefValue());
    return 0;
  }
  if (left > 0) return 0;
  if (module.Count() > 0) {
    QVU_DBG("Arean pool leak, pls check...\n");
    return -1;
  }
  int ret = module.Destroy();
  if (ret != 0) {
    QVU_DBG("Destroy Monitor mutex faield:%d\n", ret);
    return ret;
  }
  QVU_INFO("Module Deinited!\n");
  return 0;
}

// Commands 0, 1 and 2 work on the arena in obj and quietly return 0 when it is null. Command 3
// ignores obj and walks the module's list.
int QVIVS_SDK_Utils_Arena_Debug(void* obj, qvivs_sdk_debug_prm_s* prm) {
  QVU_CHECK_RET(prm != nullptr, 0);
  auto* arena = static_cast<qvivs_sdk::Arena*>(obj);
  switch (prm->cmd) {
    case 0:
      if (arena == nullptr) return 0;
      PrintArenaName(arena);
      PrintArenaTotals(arena);
      return 0;
    // Here param is an output: the caller's sums structure, to which this arena is added.
    // PrintPoolRow calls this once per arena of a pool.
    case 1:
      if (arena == nullptr || prm->param == nullptr) return 0;
      AddArenaSums(arena, static_cast<qvivs_sdk_utils_arena_sums_s*>(prm->param));
      return 0;
    case 2:
      if (arena == nullptr) return 0;
      PrintArenaName(arena);
      PrintArenaBlocks(arena);
      // Comes after PrintArenaBlocks has released the arena's mutex, so the totals are read
      // separately from the block lists.
      PrintArenaTotals(arena);
      return 0;
    case 3: {
      qvivs_sdk_utils_arena_sums_s sums{};
      qvivs_sdk::RefModule& module = ArenaModule();
      // Without an initialised module the walk is left out and the closing line shows zeros.
      if (module.Inited()) {
        module.Lock();
        module.ForEachLocked([&sums](ModuleObjectLink* link) {
          PrintArenaName(ArenaOf(link));
          PrintArenaTotals(ArenaOf(link));
          AddArenaSums(ArenaOf(link), &sums);
        });
        module.Unlock();
      }
      QVU_DBG("Total %8d Cnts, %14lld Bytes allocs, %12lld Bytes in used\n\n", sums.count,
              sums.allocBytes, sums.usingBytes);
      return 0;
    }
    default:
      return 0;
  }
}

// Knows command 0 only; other commands return 0 before the table header is printed.
int QVIVS_SDK_Utils_ArenaPool_Debug(void* obj, qvivs_sdk_debug_prm_s* prm) {
  QVU_CHECK_RET(prm != nullptr, 0);
  if (prm->cmd != 0) return 0;
  qvivs_sdk::RefModule& module = ArenaPoolModule();
  QVU_DBG(
      "|------------------------------------------------------------ Debug Start:Arena "
      "Pool----------------------------------------------------------------------------------|\n");
  // Counts the pools linked to the module, even when obj selects a single one and the table has
  // just one row.
  QVU_DBG("cnt:%d\n", module.Count());
  QVU_DBG(
      "|    Id|                                                                                |   "
      "  |Using|       Put|                  Get|                        Mem Info|\n");
  QVU_DBG(
      "|      |                                                                            "
      "Name| Size|  Num|     Total|     Total|        Ok|Total Size|      Used| Alloc Cnt|\n");
  QVU_DBG(
      "|------|--------------------------------------------------------------------------------|---"
      "--|-----|----------|----------|----------|----------|----------|----------|\n");
  if (obj != nullptr) {
    PrintPoolRow(static_cast<qvivs_sdk::ArenaPool*>(obj));
  } else if (module.Inited()) {
    // The lock keeps the list unchanged while the rows are printed. PrintPoolRow asks each arena
    // for its sums by a command that takes no lock, so no second lock is nested under this one.
    module.Lock();
    module.ForEachLocked([](ModuleObjectLink* link) { PrintPoolRow(ArenaPoolOf(link)); });
    module.Unlock();
  }
  QVU_DBG(
      "|------------------------------------------------------------ Debug End:Arena "
      "Pool------------------------------------------------------------------------------------|"
      "\n");
  return 0;
}

}  // extern "C"
