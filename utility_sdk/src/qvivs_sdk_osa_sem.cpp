/*
 * Implements a counting semaphore as an integer guarded by a pthread mutex, with a condition
 * variable that waiting threads sleep on. A pend takes one count or sleeps until a post adds one,
 * and a post never raises the count above the maximum fixed at creation. Each semaphore is linked
 * into a shared module shell, which the debug commands walk when they are given no single object.
 * Creation needs the module to be started, and deletion is refused while a thread is counted as
 * waiting.
 */
#include "qvivs_sdk_osa_sem.h"

#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <new>

#include "osa_wait_counts.h"
#include "qvivs_sdk.h"
#include "sdk_deadline.h"
#include "sdk_log.h"
#include "sdk_module_shell.h"

// `mutex` guards `count`, `debug` and `waiters`. `maxCount` is fixed before the object is linked,
// so it stays constant while other threads use the semaphore.
struct qvivs_sdk_osa_sem_obj_s {
  int count;
  int maxCount;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int debug;
  char name[128];
  int id;
  qvivs_sdk::ModuleObjectLink link;
  int waiters;  // threads inside a wait on `cond`, under `mutex`
};

namespace {

using Sem = qvivs_sdk_osa_sem_obj_s;

qvivs_sdk::ModuleShell& SemModule() {
  static qvivs_sdk::ModuleShell shell({"Sem", "QVIVS_SDK_Osa_SemPrintObjName"});
  return shell;
}

// The link is embedded in the object, so stepping back by its offset gives the object's start. It
// is valid only for links that sit inside a Sem.
Sem* SemFromLink(qvivs_sdk::ModuleObjectLink* link) {
  return reinterpret_cast<Sem*>(reinterpret_cast<char*>(link) - offsetof(Sem, link));
}

// Cancellation handler. A cancelled condition wait takes the mutex again before its handlers run,
// so this decrement is still made under the lock.
void LeaveSemWait(void* sem) { --static_cast<Sem*>(sem)->waiters; }

// One wait on the condition (until `deadline` when given), counted in
// `waiters` for as long as it lasts, a cancelled wait included: a delete
// must not destroy a condition that a thread still waits on.
int CountedSemWait(Sem* sem, const timespec* deadline) {
  // Declared before the push because pthread_cleanup_push and pthread_cleanup_pop may open and
  // close a block between them.
  int ret = 0;
  ++sem->waiters;
  pthread_cleanup_push(LeaveSemWait, sem);
  ret = deadline == nullptr ? pthread_cond_wait(&sem->cond, &sem->mutex)
                            : pthread_cond_timedwait(&sem->cond, &sem->mutex, deadline);
  // Popped without running: the normal path decrements on the next line, and a cancelled wait
  // never gets here, so `waiters` drops exactly once either way.
  pthread_cleanup_pop(0);
  --sem->waiters;
  return ret;
}

// Waits until a count is free or the wait ends; the caller holds the mutex.
int WaitForCount(Sem* sem, int timeoutMs) {
  // A zero timeout is a plain poll. SemPend calls this only when the count is 0, so there is
  // nothing to take.
  if (timeoutMs == 0) return -1;
  if (timeoutMs < 0) {
    // Tested again after every wakeup, because a post wakes all waiters and another one may
    // already have taken the count.
    while (sem->count == 0) {
      int ret = CountedSemWait(sem, nullptr);
      if (ret != 0) {
        QVU_ERR_AT("QVIVS_SDK_Osa_SemPend", __LINE__, "pthread_cond_wait failed, ret:%d\n", ret);
        return -1;
      }
    }
    return 0;
  }
  // Computed once as an absolute time, so wakeups do not extend the wait: with 100 ms asked and a
  // lost race after 60 ms, about 40 ms remain.
  const timespec deadline = qvivs_sdk::MonotonicDeadline(timeoutMs);
  while (sem->count == 0) {
    int ret = CountedSemWait(sem, &deadline);
    // A post can slip in between the timeout and the mutex being taken again, so a free count
    // still wins. Otherwise -2 tells a timeout from the -1 of a failure or an empty poll.
    if (ret == ETIMEDOUT) return sem->count > 0 ? 0 : -2;
    if (ret != 0) {
      QVU_ERR_AT("QVIVS_SDK_Osa_SemPend", __LINE__, "pthread_cond_timedwait failed, ret:%d\n", ret);
      return -1;
    }
  }
  return 0;
}

void SetEnable(Sem* sem, int enable) {
  pthread_mutex_lock(&sem->mutex);
  sem->debug = enable;
  pthread_mutex_unlock(&sem->mutex);
}

void ResetObj(Sem* sem) {
  pthread_mutex_lock(&sem->mutex);
  QVU_WARN_AT("QVIVS_SDK_Osa_SemDebugResetObj", __LINE__, "FIXME!\n");
  pthread_mutex_unlock(&sem->mutex);
}

void PrintObj(Sem*) { QVU_WARN_AT("QVIVS_SDK_Osa_SemDebugPrintObj", __LINE__, "FIXME...\n"); }

// A null `one` means every semaphore linked in the module.
template <typename Fn>
void ForOneOrAll(Sem* one, Fn fn) {
  if (one != nullptr) {
    fn(one);
    return;
  }
  SemModule().ForEach([&](qvivs_sdk::ModuleObjectLink* link) { fn(SemFromLink(link)); });
}

}  // namespace

extern "C" {

int QVIVS_SDK_Osa_SemInit(void) { return SemModule().Start(__func__); }

int QVIVS_SDK_Osa_SemDeInit(void) { return SemModule().Stop(__func__); }

int QVIVS_SDK_Osa_SemCreate(qvivs_sdk_osa_sem_hdl* hdl, const qvivs_sdk_osa_sem_create_prm_s* prm) {
  QVU_CHECK_RET(hdl != nullptr && prm != nullptr, -1);
  *hdl = nullptr;
  if (!SemModule().CheckStarted(__func__, __LINE__)) return -1;
  // `waiters` is not set anywhere in this function, so the code relies on this memory arriving
  // zeroed. The link is a C++ object and is constructed in place.
  auto* sem = static_cast<Sem*>(QVIVS_SDK_MemCalloc(sizeof(Sem)));
  QVU_CHECK_RET(sem != nullptr, -1);
  new (&sem->link) qvivs_sdk::ModuleObjectLink();
  if (pthread_mutex_init(&sem->mutex, nullptr) != 0) {
    QVIVS_SDK_MemFree(sem);
    QVU_CHECK_RET(false, -1);
  }
  // The condition must run on the same monotonic clock that MonotonicDeadline uses, or timed waits
  // would compare times from different clocks.
  if (qvivs_sdk::InitMonotonicCond(&sem->cond) != 0) {
    pthread_mutex_destroy(&sem->mutex);
    QVIVS_SDK_MemFree(sem);
    QVU_CHECK_RET(false, -1);
  }
  // A maximum of 0 means 1, and the start count is brought into range: maximum 0 with start 5
  // gives 1 of 1, maximum 3 with start -2 gives 0 of 3.
  sem->maxCount = prm->maxCount == 0 ? 1 : prm->maxCount;
  sem->count = prm->initCount > sem->maxCount ? sem->maxCount : prm->initCount;
  if (sem->count < 0) sem->count = 0;
  sem->debug = prm->debug;
  std::snprintf(sem->name, sizeof(sem->name), "%.127s", prm->name);
  sem->link.name = sem->name;
  // Linked last, when the fields that a debug walk may touch are already set.
  SemModule().Link(&sem->link, &sem->id);
  *hdl = sem;
  return 0;
}

int QVIVS_SDK_Osa_SemPend(qvivs_sdk_osa_sem_hdl hdl, int timeoutMs) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  int result = 0;
  // If the thread is cancelled in the wait, handlers run in reverse order: first `waiters` is
  // decremented, then this one releases the mutex. No return may be placed between push and pop.
  pthread_cleanup_push(qvivs_sdk::UnlockOnCancel, &hdl->mutex);
  pthread_mutex_lock(&hdl->mutex);
  if (hdl->count == 0) result = WaitForCount(hdl, timeoutMs);
  // Result 0 means a nonzero count was seen under this same lock, so the decrement takes a count
  // that is really there.
  if (result == 0) hdl->count--;
  pthread_mutex_unlock(&hdl->mutex);
  pthread_cleanup_pop(0);
  return result;
}

int QVIVS_SDK_Osa_SemPost(qvivs_sdk_osa_sem_hdl hdl) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  QVU_CHECK_RET(pthread_mutex_lock(&hdl->mutex) == 0, -1);
  // A post at the maximum is dropped yet still returns 0: with a maximum of 1, two posts in a row
  // let only one pend through.
  if (hdl->count < hdl->maxCount) {
    hdl->count++;
    QVU_INVARIANT(pthread_cond_broadcast(&hdl->cond) == 0);
  }
  QVU_INVARIANT(pthread_mutex_unlock(&hdl->mutex) == 0);
  return 0;
}

int QVIVS_SDK_Osa_SemDelete(qvivs_sdk_osa_sem_hdl hdl) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  // A thread still waiting would keep the condition busy for ever: the
  // delete is refused and the semaphore stays usable.
  pthread_mutex_lock(&hdl->mutex);
  const int waiting = hdl->waiters;
  pthread_mutex_unlock(&hdl->mutex);
  QVU_CHECK_RET(waiting == 0, -1);
  // Unlinked first: once out of the list no listing can be inside its lock.
  SemModule().Unlink(&hdl->link);
  if (pthread_cond_destroy(&hdl->cond) != 0) {
    SemModule().Relink(&hdl->link);
    QVU_CHECK_RET(false, -1);
  }
  int ret = pthread_mutex_destroy(&hdl->mutex);
  if (ret != 0) {
    QVU_ERR("failed by %d[EBUSY:%d EAGAIN:%d]\n", ret, EBUSY, EAGAIN);
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    // The condition was already destroyed above, so it is set up again before the object returns
    // to the list as a usable semaphore.
    qvivs_sdk::InitMonotonicCond(&hdl->cond);
    SemModule().Relink(&hdl->link);
    return -1;
  }
  QVIVS_SDK_MemFree(hdl);
  return 0;
}

// `obj` selects one semaphore, and null selects all. SET_EN needs `param` to point to an int.
int QVIVS_SDK_Osa_SemDebug(void* obj, qvivs_sdk_debug_prm_s* prm) {
  QVU_CHECK_RET(prm != nullptr, -1);
  auto* one = static_cast<Sem*>(obj);
  switch (prm->cmd) {
    case QVIVS_SDK_DEBUG_CMD_SET_EN: {
      QVU_INFO_AT("QVIVS_SDK_Osa_SemDebugSetEn", "Total Sem cnt:%d\n", SemModule().ObjectCount());
      if (prm->param == nullptr) return -1;
      int enable = *static_cast<const int*>(prm->param);
      ForOneOrAll(one, [enable](Sem* sem) { SetEnable(sem, enable); });
      return 0;
    }
    case QVIVS_SDK_DEBUG_CMD_RESET:
      QVU_DBG("[Reset] Sem cnt:%d\n", SemModule().ObjectCount());
      ForOneOrAll(one, ResetObj);
      return 0;
    case QVIVS_SDK_DEBUG_CMD_PRINT:
      QVU_WARN_AT("QVIVS_SDK_Osa_SemDebugPrint", __LINE__, "Total Sem cnt:%d\n",
                  SemModule().ObjectCount());
      ForOneOrAll(one, PrintObj);
      return 0;
    default:
      QVU_ERR("Invalid cmd:0x%x\n", static_cast<unsigned>(prm->cmd));
      return -1;
  }
}

}  // extern "C"

namespace qvivs_sdk {
// A snapshot that may be outdated as soon as the mutex is released. `hdl` must not be null.
int SemWaiterCount(qvivs_sdk_osa_sem_hdl hdl) {
  pthread_mutex_lock(&hdl->mutex);
  int count = hdl->waiters;
  pthread_mutex_unlock(&hdl->mutex);
  return count;
}
}  // namespace qvivs_sdk
