/*
 * Wraps pthread mutexes in named objects that can count their lock and unlock calls. Create
 * allocates an object and links it into the module shell, which must have been started; delete
 * unlinks, destroys and frees it. The debug command walks the same list to switch counting, zero
 * the counters or print a table. Lock and unlock read the counting flag and the counter handles
 * before they hold or after they stop needing the mutex, so these fields are published with atomic
 * stores.
 */
#include "qvivs_sdk_osa_mutex.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>

#include "qvivs_sdk.h"
#include "qvivs_sdk_osa_atomic.h"
#include "sdk_debug_output.h"
#include "sdk_log.h"
#include "sdk_module_shell.h"

// The public handle points straight at this object. It comes zeroed from calloc, so both counter
// handles start out null.
struct qvivs_sdk_osa_mutex_obj_s {
  pthread_mutex_t mutex;
  int lockCount;  // 0 or 1 ("En")
  int id;
  // Null until counting is first enabled; afterwards it points at lockStorage in this same object,
  // so the object must not be copied or moved.
  qvivs_sdk_osa_atomic_hdl lockCounter;
  int lockStorage;
  qvivs_sdk_osa_atomic_hdl unlockCounter;
  int unlockStorage;
  char name[128];
  qvivs_sdk::ModuleObjectLink link;
};

namespace qvivs_sdk {
ModuleShell& MutexModule() {
  // The mutex module cannot lock with its own objects.
  static ModuleShell shell({"Mutex", "QVIVS_SDK_Osa_MutexPrintObjName", nullptr, true});
  return shell;
}
}  // namespace qvivs_sdk

namespace {

using Mutex = qvivs_sdk_osa_mutex_obj_s;

// Subtracts the offset of the embedded link to get from a list entry back to the object that
// contains it.
Mutex* MutexFromLink(qvivs_sdk::ModuleObjectLink* link) {
  return reinterpret_cast<Mutex*>(reinterpret_cast<char*>(link) - offsetof(Mutex, link));
}

void CreateCounters(Mutex* m) {
  qvivs_sdk_osa_atomic_create_prm_s prm{};
  qvivs_sdk_osa_atomic_hdl counter = nullptr;
  prm.storage = &m->lockStorage;
  QVIVS_SDK_Osa_AtomicCreate(&counter, &prm);
  // The storage is set to 0 before the handle is released, so a thread that acquires a non-null
  // handle finds a ready counter behind it.
  __atomic_store_n(&m->lockCounter, counter, __ATOMIC_RELEASE);
  prm.storage = &m->unlockStorage;
  QVIVS_SDK_Osa_AtomicCreate(&counter, &prm);
  __atomic_store_n(&m->unlockCounter, counter, __ATOMIC_RELEASE);
}

bool CountingOn(const Mutex* m) { return __atomic_load_n(&m->lockCount, __ATOMIC_ACQUIRE) != 0; }

int CounterValue(qvivs_sdk_osa_atomic_hdl const* slot) {
  qvivs_sdk_osa_atomic_hdl counter = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  // A mutex that has had no counters yet reads as 0.
  return counter != nullptr ? QVIVS_SDK_Osa_AtomicGet(counter) : 0;
}

int LockCountOf(const Mutex* m) { return CounterValue(&m->lockCounter); }
int UnlockCountOf(const Mutex* m) { return CounterValue(&m->unlockCounter); }

void Count(qvivs_sdk_osa_atomic_hdl const* slot) {
  qvivs_sdk_osa_atomic_hdl counter = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (counter != nullptr) QVIVS_SDK_Osa_AtomicAdd(counter);
}

// Set enable: a mutex created without counters gets them now, so the flag
// always means what the listing shows.
void SetEnable(Mutex* m, int enable) {
  // Taken through pthread directly, so debug work does not add to the counts. It also keeps two
  // enables from both creating counters, and it waits for as long as a caller holds the mutex.
  pthread_mutex_lock(&m->mutex);
  // Counters outlive a disable, so enabling again carries on from the old figures.
  if (enable != 0 && m->lockCounter == nullptr) {
    m->lockStorage = m->unlockStorage = 0;
    CreateCounters(m);
  }
  // Lock and unlock read the flag without the mutex.
  __atomic_store_n(&m->lockCount, enable != 0 ? 1 : 0, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&m->mutex);
}

void Reset(Mutex* m) {
  pthread_mutex_lock(&m->mutex);
  if (m->lockCounter != nullptr) {
    __atomic_store_n(&m->lockStorage, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&m->unlockStorage, 0, __ATOMIC_SEQ_CST);
  }
  pthread_mutex_unlock(&m->mutex);
}

void PrintRow(const Mutex* m) {
  int on = CountingOn(m) ? 1 : 0;
  int locks = on ? LockCountOf(m) : 0;
  int unlocks = on ? UnlockCountOf(m) : 0;
  // With 5 locks and 4 unlocks the unlock figure turns red: somebody holds the mutex or is blocked
  // on it. The two counts are read one after the other without the mutex, so a busy one can differ
  // for a moment.
  const char* colour = (on && locks != unlocks) ? "\33[0;32;31m" : "\33[m";
  QVU_DBG("|%6d|%-64s|%2d|%6d|%s%6d%s|\n", m->id, m->name, on, locks, colour, unlocks, "\33[m");
}

int DebugSetEn(Mutex* one, const qvivs_sdk_debug_prm_s* prm) {
  const char* func = "QVIVS_SDK_Osa_MutexDebugSetEn";
  QVU_INFO_AT(func, "Total Mutex cnt:%d\n", qvivs_sdk::MutexModule().ObjectCount());
  if (prm->param == nullptr) return -1;
  int enable = *static_cast<const int*>(prm->param);
  if (one != nullptr) {
    SetEnable(one, enable);
    return 0;
  }
  int pos = 0;
  qvivs_sdk::MutexModule().ForEach([&](qvivs_sdk::ModuleObjectLink* link) {
    std::printf("%d ", pos++);
    SetEnable(MutexFromLink(link), enable);
  });
  return 0;
}

int DebugReset(Mutex* one) {
  const char* func = "QVIVS_SDK_Osa_MutexDebugReset";
  QVU_INFO_AT(func, "[Reset] Mutex cnt:%d\n", qvivs_sdk::MutexModule().ObjectCount());
  if (one != nullptr) {
    Reset(one);
    return 0;
  }
  qvivs_sdk::MutexModule().ForEach(
      [](qvivs_sdk::ModuleObjectLink* link) { Reset(MutexFromLink(link)); });
  return 0;
}

int DebugPrint(Mutex* one, const qvivs_sdk_debug_prm_s* prm) {
  qvivs_sdk::DebugOutput out(prm->outFile, "mutex");
  QVU_DBG("Total Mutex cnt:%d\n", qvivs_sdk::MutexModule().ObjectCount());
  QVU_DBG(
      "|    Id|                        Name                                    |En|  "
      "Lock|UnLock|\n");
  QVU_DBG(
      "|------|----------------------------------------------------------------|--|------|------|"
      "\n");
  if (one != nullptr) {
    PrintRow(one);
  } else {
    qvivs_sdk::MutexModule().ForEach(
        [](qvivs_sdk::ModuleObjectLink* link) { PrintRow(MutexFromLink(link)); });
  }
  return 0;
}

}  // namespace

extern "C" {

int QVIVS_SDK_Osa_MutexInit(void) { return qvivs_sdk::MutexModule().Start(__func__); }

int QVIVS_SDK_Osa_MutexDeInit(void) { return qvivs_sdk::MutexModule().Stop(__func__); }

int QVIVS_SDK_Osa_MutexCreate(qvivs_sdk_osa_mutex_hdl* hdl,
                              const qvivs_sdk_osa_mutex_create_prm_s* prm) {
  QVU_CHECK_RET(hdl != nullptr && prm != nullptr, -1);
  *hdl = nullptr;
  if (!qvivs_sdk::MutexModule().CheckStarted(__func__, __LINE__)) return -1;
  auto* m = static_cast<Mutex*>(QVIVS_SDK_MemCalloc(sizeof(Mutex)));
  QVU_CHECK_RET(m != nullptr, -1);
  // The calloc block has had no constructor run on it, so the link is constructed in place before
  // use.
  new (&m->link) qvivs_sdk::ModuleObjectLink();
  // At most 127 characters are kept, which leaves room for the terminator. The link points at this
  // copy, not at the caller's string.
  std::snprintf(m->name, sizeof(m->name), "%.127s", prm->name);
  m->link.name = m->name;
  m->lockCount = prm->lockCount != 0 ? 1 : 0;
  if (m->lockCount) CreateCounters(m);
  int ret = pthread_mutex_init(&m->mutex, nullptr);
  if (ret != 0) {
    QVU_ERR("OSA_mutexCreate() = %d  EBUSY[%d] EINVAL[%d] EAGAIN[%d] ENOMEM[%d] EPERM[%d]\r\n", ret,
            EBUSY, EINVAL, EAGAIN, ENOMEM, EPERM);
  }
  *hdl = m;
  qvivs_sdk::MutexModule().Link(&m->link, &m->id);
  return ret;
}

int QVIVS_SDK_Osa_MutexDelete(qvivs_sdk_osa_mutex_hdl hdl) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  // Unlinked first: once out of the list no listing can be inside its lock.
  qvivs_sdk::MutexModule().Unlink(&hdl->link);
  int ret = pthread_mutex_destroy(&hdl->mutex);
  if (ret != 0) {
    // A mutex that refuses to be destroyed, for instance because it is still locked, goes back
    // into the list and the caller keeps the handle.
    qvivs_sdk::MutexModule().Relink(&hdl->link);
    QVU_ERR("delete %s failed by %d[EBUSY:%d EAGAIN:%d] lock[%d] unlock[%d]\n", hdl->name, ret,
            EBUSY, EAGAIN, LockCountOf(hdl), UnlockCountOf(hdl));
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    // This is a positive pthread code, while a null handle gives -1, so callers must test for
    // non-zero; the SDK's stop step negates it.
    return ret;
  }
  // One test covers both, because the two counters are created together.
  if (hdl->lockCounter != nullptr) {
    QVIVS_SDK_Osa_AtomicDestroy(hdl->lockCounter);
    QVIVS_SDK_Osa_AtomicDestroy(hdl->unlockCounter);
  }
  QVIVS_SDK_MemFree(hdl);
  return 0;
}

int QVIVS_SDK_Osa_MutexLock(qvivs_sdk_osa_mutex_hdl hdl) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  // Counted before the call: a thread blocked here already shows as a lock.
  if (CountingOn(hdl)) Count(&hdl->lockCounter);
  return pthread_mutex_lock(&hdl->mutex);
}

int QVIVS_SDK_Osa_MutexUnlock(qvivs_sdk_osa_mutex_hdl hdl) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  // Counted before the release: after it another thread may lock and delete the object.
  if (CountingOn(hdl)) Count(&hdl->unlockCounter);
  return pthread_mutex_unlock(&hdl->mutex);
}

// A null obj applies the command to all linked mutexes, otherwise it is the one mutex to handle.
int QVIVS_SDK_Osa_MutexDebug(void* obj, qvivs_sdk_debug_prm_s* prm) {
  QVU_CHECK_RET(prm != nullptr, -1);
  auto* one = static_cast<Mutex*>(obj);
  switch (prm->cmd) {
    case QVIVS_SDK_DEBUG_CMD_SET_EN:
      return DebugSetEn(one, prm);
    case QVIVS_SDK_DEBUG_CMD_RESET:
      return DebugReset(one);
    case QVIVS_SDK_DEBUG_CMD_PRINT:
      return DebugPrint(one, prm);
    default:
      QVU_ERR("Invalid cmd:0x%x\n", static_cast<unsigned>(prm->cmd));
      return -1;
  }
}

}  // extern "C"
