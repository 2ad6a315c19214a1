// Thread pool of the utility SDK, its monitor task and worker listing.
#include "qvivs_sdk_utils_thrpool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "qvivs_sdk.h"
#include "qvivs_sdk_osa_sem.h"
#include "qvivs_sdk_osa_system.h"
#include "qvivs_sdk_osa_thr.h"
#include "qvivs_sdk_osa_time.h"
#include "qvivs_sdk_utils_thrtracer.h"
#include "sdk_debug_output.h"
#include "sdk_log.h"
#include "sdk_record.h"
#include "utils_ref_module.h"

namespace {

// Sizes the handle, slot, name and statistics arrays of a pool, which share one worker index.
// ThrPoolCreate checks the configured count against it, and CreateThrBindCpu checks the count plus
// the workers already started.
constexpr int kMaxWorkers = QVIVS_SDK_THRPOOL_MAX_WORKERS;
constexpr int kQueNum = QVIVS_SDK_THRPOOL_QUE_NUM;

}  // namespace

// Fields of the pool object, so named like it rather than file-local.
struct WorkerStats {
  unsigned runCnt;
  int pid;
  int tid;
  // Stays set after the task has ended, so a reader has to look at running before it takes the
  // time since startMs for a run still in progress.
  uint32_t startMs;
  uint32_t endMs;
  int running;
  uintptr_t word;
  // -1 while the worker has no task: set so at creation and again after each run.
  int algId;
  // Borrowed from the task. The text has to stay valid until the run ends, as the monitor and the
  // listing read it in the meantime.
  const char* algName;
};

// The argument of a worker thread. It lies inside the pool and not on the stack of the starting
// function, so its address holds for as long as the pool does.
struct WorkerSlot {
  qvivs_sdk_utils_thrpool_s* pool;
  int index;
  // Used both as the index of the per-id queues and as the CPU to bind to. Process accepts -1 for
  // the shared queues without binding, up to kQueNum - 1.
  int queueId;
  // Written by the thread creation before the worker starts.
  qvivs_sdk_osa_thr_hdl self;
};

// The mutex guards what the workers change while others read it: entered, busy and the statistics.
// The flags run and started are atomic because they are read without it.
struct qvivs_sdk_utils_thrpool_s {
  qvivs_sdk::ModuleObjectLink link;  // first: the module list holds links
  qvivs_sdk_osa_thr_hdl threads[kMaxWorkers];
  // Number of workers whose handle has been stored. The next start continues at this index, and
  // ThrPoolDelete walks the handles up to it.
  std::atomic<int> started;
  WorkerSlot slots[kMaxWorkers];
  // Number of workers that have passed their setup; the start waits until it equals started.
  int entered;
  int busy;
  // 1 from creation on, 0 once deletion has begun. Each worker reads it before it waits for the
  // next task.
  std::atomic<int> run;
  pthread_mutex_t mutex;
  qvivs_sdk_osa_quepri_hdl_s* taskQue;
  qvivs_sdk_osa_quepri_hdl_s* freeQue;
  // Entries may be null. A worker uses its per-id queues only if both the task queue and the free
  // queue of that id are set.
  qvivs_sdk_osa_quepri_hdl_s* taskQueById[kQueNum];
  qvivs_sdk_osa_quepri_hdl_s* freeQueById[kQueNum];
  pthread_cond_t idle;
  int workerCnt;
  int debug;
  char name[128];
  char threadNames[kMaxWorkers][128];
  WorkerStats stats[kMaxWorkers];
  // Number of valid rows in stats, raised under the mutex as workers are created, so the monitor
  // and the listing do not visit slots without a worker.
  int statsCnt;
};

namespace {

using Pool = qvivs_sdk_utils_thrpool_s;

struct Monitor {
  qvivs_sdk_osa_thr_hdl thread = nullptr;
  std::atomic<int> run{0};
  int (*exceptCb)(void* user, void* record) = nullptr;
  void* user = nullptr;
  unsigned sleepMs = 0;
  // A run is reported when it has lasted longer than this; a run of exactly this length is not.
  unsigned thresholdMs = 0;
};

struct PoolModule {
  qvivs_sdk::RefModule module{"Module_ThrPool"};
  Monitor monitor;
  qvivs_sdk_osa_sem_hdl exceptSem = nullptr;
  // Start commands have an effect only while this is 1. It is cleared by the first init and by the
  // final deinit.
  std::atomic<int> startSwitch{0};
  // Set by the monitor task once its entry line is logged; MonitorTskCreate polls it.
  std::atomic<int> monitorReady{0};
};

// The state is built on the first call and shared by the exported functions, the monitor and the
// listings.
PoolModule& Module() {
  static PoolModule state;
  return state;
}

// Relies on the link being the first member of the pool; a member placed before it would make each
// pool taken from the list point to the wrong address.
Pool* ThrPoolOf(qvivs_sdk::ModuleObjectLink* link) { return reinterpret_cast<Pool*>(link); }

// The 128-byte record handed to the exception callback.
struct ExceptHead {
  int pid;
  int tid;
  int algId;
  const char* algName;
};
// Padded to the fixed size: with 8-byte pointers the head takes 24 bytes and the pad 104, with
// 4-byte pointers 16 and 112. A new field in the head shrinks the pad by itself.
struct ExceptRecord {
  ExceptHead head;
  char pad[128 - sizeof(ExceptHead)];
};
static_assert(sizeof(ExceptRecord) == 128, "exception record size");

// Cancellation only inside the waits: a worker or the monitor is never
// cancelled while it holds a lock or runs a task.
struct CancelWindow {
  // Remembers the state found on entry, which the destructor puts back. Both task functions
  // disable cancellation first, so leaving the window closes it again.
  CancelWindow() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &old_); }
  ~CancelWindow() { pthread_setcancelstate(old_, nullptr); }
  int old_ = 0;
};

// One scan over the workers of the listed pools. It takes the module lock first and each pool's
// mutex inside it, the same order as the listings; taking them the other way round elsewhere could
// deadlock.
void MonitoringThreads() {
  PoolModule& m = Module();
  uint32_t now = QVIVS_SDK_Osa_GetCurMs();
  m.module.Lock();
  m.module.ForEachLocked([&](qvivs_sdk::ModuleObjectLink* link) {
    Pool* pool = ThrPoolOf(link);
    pthread_mutex_lock(&pool->mutex);
    for (int i = 0; i < pool->statsCnt; ++i) {
      const WorkerStats& s = pool->stats[i];
      uint32_t consumed = now - s.startMs;
      // With a threshold of 500, a start at 1000 and a scan at 1600 the run has taken 600 ms and
      // is reported. Nothing marks it as reported, so a task that keeps running is reported again
      // by each later scan.
      if (s.running != 1 || consumed <= m.monitor.thresholdMs) continue;
      QVU_WARN_AT("QVIVS_SDK_Utils_ThrPool_MonitoringThreads", __LINE__,
                  "Thread timeout:pid:%d tid:%d,id:%d %s timeout threshold:%d consumeMs:%d\n",
                  s.pid, s.tid, s.algId, s.algName != nullptr ? s.algName : "",
                  static_cast<int>(m.monitor.thresholdMs), static_cast<int>(consumed));
      if (m.monitor.exceptCb != nullptr) {
        ExceptRecord record{};
        record.head = {s.pid, s.tid, s.algId, s.algName};
        // The callback runs with the module lock and the pool's mutex held, so it must not call
        // anything that takes either of them. The record lives on this stack and is gone after the
        // call. A nonzero result is recorded as an assertion.
        if (m.monitor.exceptCb(m.monitor.user, &record) != 0) {
          QVU_ASSERT_RECORD_AT("QVIVS_SDK_Utils_ThrPool_MonitoringThreads", __LINE__);
        }
      }
    }
    pthread_mutex_unlock(&pool->mutex);
  });
  m.module.Unlock();
}

void* MonitorTsk(void*) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  PoolModule& m = Module();
  // Relies on the thread creation storing the handle before the task's entry runs, as it does for
  // the workers.
  qvivs_sdk_osa_thr_hdl self = m.monitor.thread;
  int pid = QVIVS_SDK_Osa_GetPid();
  int tid = QVIVS_SDK_Osa_GetTid();
  QVIVS_SDK_Osa_ThrSetPid(self, pid);
  QVU_INFO_AT("QVIVS_SDK_Utils_ThrPool_MonitorTsk", " monitor task pid%d tid:%d\n", pid, tid);
  m.monitorReady.store(1);
  int ret;
  {
    CancelWindow window;
    // The semaphore is created with a count of 0, so the monitor is parked here and does not scan
    // before someone posts it.
    ret = QVIVS_SDK_Osa_SemPend(m.exceptSem, -1);
  }
  if (ret != 0) {
    QVU_ASSERT_RECORD_AT("QVIVS_SDK_Utils_ThrPool_MonitorTsk", __LINE__);
  } else {
    while (m.monitor.run.load() == 1) {
      MonitoringThreads();
      QVIVS_SDK_Osa_ThrIncRunCnt(self);
      // Opened after the scan and closed at the end of each round, so only the sleep can be
      // cancelled and not a scan that holds locks.
      CancelWindow window;
      QVIVS_SDK_Osa_Msleep(m.monitor.sleepMs);
    }
  }
  QVIVS_SDK_Osa_ThrExit(self, nullptr);
  return nullptr;
}

// Halfway through the round-robin range of the system. On Linux, with 1 to 99, this gives 1 + 98 /
// 2 = 50.
int MiddlePriority() {
  int low = sched_get_priority_min(SCHED_RR);
  int high = sched_get_priority_max(SCHED_RR);
  return low + (high - low) / 2;
}

// Creates the semaphore before the thread, because the thread waits on it right after its entry.
// If the thread cannot be created the semaphore is deleted again, so a failed call leaves nothing
// to clean up here.
int MonitorTskCreate() {
  PoolModule& m = Module();
  qvivs_sdk_osa_sem_create_prm_s sem{};
  sem.maxCount = 1;
  sem.initCount = 0;
  std::snprintf(sem.name, sizeof(sem.name), "exceptSem");
  if (QVIVS_SDK_Osa_SemCreate(&m.exceptSem, &sem) != 0) {
    QVU_ASSERT_RECORD_AT("QVIVS_SDK_Utils_ThrPool_MonitorTskCreate", __LINE__);
    return -1;
  }
  qvivs_sdk_osa_thr_create_prm_s thr{};
  thr.entry = MonitorTsk;
  thr.schedType = QVIVS_SDK_THR_SCHED_RR;
  thr.priority = MiddlePriority();
  std::snprintf(thr.name, sizeof(thr.name), "TskMonitor");
  // Cleared before the thread exists. Clearing it afterwards could wipe out the monitor's own 1
  // and leave the wait below without an end.
  m.monitorReady.store(0);
  int ret = QVIVS_SDK_Osa_ThrCreate(&m.monitor.thread, &thr);
  if (ret != 0 || m.monitor.thread == nullptr) {
    QVU_ASSERT_RECORD_AT("QVIVS_SDK_Utils_ThrPool_MonitorTskCreate", __LINE__);
    QVIVS_SDK_Osa_SemDelete(m.exceptSem);
    m.exceptSem = nullptr;
    // A creation that reports success but leaves no handle is turned into -1, so the caller does
    // not take it for a start.
    return ret != 0 ? ret : -1;
  }
  // The monitor's first line belongs to the start, not to whatever the
  // caller does next.
  while (m.monitorReady.load() == 0) QVIVS_SDK_Osa_Msleep(1);
  return 0;
}

// 0, or the failure of deleting the thread or the semaphore.
int MonitorTskDelete() {
  PoolModule& m = Module();
  // Comes before the deletion, so a monitor that is in the middle of a scan leaves its loop
  // afterwards instead of starting another round.
  m.monitor.run.store(0);
  int ret = QVIVS_SDK_Osa_ThrDelete(m.monitor.thread, 1);
  if (ret != 0) {
    QVU_WARN_AT("QVIVS_SDK_Utils_ThrPool_MonitorTskDelete", __LINE__,
                " Delete Monitor thr failed:%d\n", ret);
    // The handle and the semaphore stay in place here, since the thread may still be using them.
    return ret;
  }
  m.monitor.thread = nullptr;
  // Taken from the state under the module lock, deleted outside it: a
  // deletion may print a back trace under the output lock, which listings
  // hold while they take the module lock.
  m.module.Lock();
  qvivs_sdk_osa_sem_hdl sem = m.exceptSem;
  m.exceptSem = nullptr;
  m.module.Unlock();
  ret = QVIVS_SDK_Osa_SemDelete(sem);
  if (ret != 0) {
    QVU_WARN_AT("QVIVS_SDK_Utils_ThrPool_MonitorTskDelete", __LINE__,
                " Delete Monitor Sem failed:%d\n", ret);
    // The semaphore was not deleted, so its handle goes back into the state instead of being lost.
    m.module.Lock();
    m.exceptSem = sem;
    m.module.Unlock();
  } else {
    QVU_INFO_AT("QVIVS_SDK_Utils_ThrPool_MonitorTskDelete", "Monitor thread delete ok!\n");
  }
  return ret;
}

void WorkerQueues(Pool* pool, int queueId, qvivs_sdk_osa_quepri_hdl_s** task,
                  qvivs_sdk_osa_quepri_hdl_s** freeQue) {
  *task = pool->taskQue;
  *freeQue = pool->freeQue;
  // Both queues of the id must exist, otherwise the worker uses the shared pair for both. A task
  // is thus not taken from one pair and returned to the other. The upper end of queueId is not
  // tested here; Process has done that before.
  if (queueId >= 0 && pool->taskQueById[queueId] != nullptr &&
      pool->freeQueById[queueId] != nullptr) {
    *task = pool->taskQueById[queueId];
    *freeQue = pool->freeQueById[queueId];
  }
}

// Runs one task between two short locked stretches. The task function itself runs without the
// mutex, so the monitor and the listing can see it as running, and the other workers can go on.
void RunTask(Pool* pool, int index, qvivs_sdk_osa_thr_hdl self,
             qvivs_sdk_utils_thrpool_task_s* task, qvivs_sdk_osa_quepri_hdl_s* freeQue) {
  QVIVS_SDK_Osa_ThrIncRunCnt(self);
  WorkerStats& stats = pool->stats[index];
  pthread_mutex_lock(&pool->mutex);
  stats.startMs = QVIVS_SDK_Osa_GetCurMs();
  stats.running = 1;
  stats.algId = task->algId;
  stats.algName = task->algName;
  pthread_mutex_unlock(&pool->mutex);
  // A task without a function is skipped but still counted as a run.
  if (task->func != nullptr) task->func(task->arg0, task->arg1);
  pthread_mutex_lock(&pool->mutex);
  stats.endMs = QVIVS_SDK_Osa_GetCurMs();
  stats.running = 0;
  stats.algId = -1;
  // Drops the borrowed name while the mutex is held, so no reader sees it once the run is over.
  stats.algName = nullptr;
  stats.runCnt++;
  pthread_mutex_unlock(&pool->mutex);
  // Cleared before it is handed back, so the next user gets a zeroed task without old arguments.
  // After the put another thread may own the task, so nothing may touch it from there on.
  std::memset(task, 0, sizeof(*task));
  QVU_CHECK_VOID(QVIVS_SDK_Osa_QuePutWithPrio(freeQue, task, 0, 0) == 0);
}

// Life of a worker: check the queue id, bind, choose the queues, sign in, record its ids, then
// take and run tasks. The loop has no break, so a worker ends only through ThrExit or by being
// cancelled in the wait.
void* Process(void* arg) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  auto* slot = static_cast<WorkerSlot*>(arg);
  Pool* pool = slot->pool;
  int index = slot->index;
  qvivs_sdk_osa_thr_hdl self = slot->self;
  if (slot->queueId < -1 || slot->queueId >= kQueNum) {
    QVU_ASSERT_RECORD_AT("QVIVS_SDK_Utils_ThrPool_Process", __LINE__);
    // Counted as entered so that the start does not wait for it forever.
    pthread_mutex_lock(&pool->mutex);
    pool->entered++;
    pthread_mutex_unlock(&pool->mutex);
    QVIVS_SDK_Osa_ThrExit(self, nullptr);
  }
  // Bound by the worker itself before it records its attributes: the mask
  // it records is then always the bound one.
  if (slot->queueId >= 0 && QVIVS_SDK_Osa_ThrBind(self, slot->queueId) != 0) {
    QVU_ERR_AT("QVIVS_SDK_Utils_ThrPool_CreateThrBindCpu", __LINE__,
               "Bind thread to CPU %u failed!\n", static_cast<unsigned>(index));
  }
  qvivs_sdk_osa_quepri_hdl_s* taskQue = nullptr;
  qvivs_sdk_osa_quepri_hdl_s* freeQue = nullptr;
  WorkerQueues(pool, slot->queueId, &taskQue, &freeQue);
  QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), pool->threadNames[index]);
  int pid = QVIVS_SDK_Osa_GetPid();
  int tid = QVIVS_SDK_Osa_GetTid();
  // Logged before the worker counts as entered: the start returns with
  // every worker's entry line written.
  QVIVS_SDK_Utils_LogPrint(2, 2,
                           "[qvivs_utils] (%s):[%s] Thread Entry: tid %d, bind cpu id 0x%x.\n",
                           "QVIVS_SDK_Utils_ThrPool_Process", "QVIVS_SDK_Utils_ThrPool_Process",
                           tid, static_cast<unsigned>(slot->queueId));
  pthread_mutex_lock(&pool->mutex);
  pool->stats[index].pid = pid;
  pool->stats[index].tid = tid;
  QVIVS_SDK_Osa_ThrSetPid(self, pid);
  QVIVS_SDK_Osa_ThrGetAttributes(self, tid);
  // Raised in the same locked stretch that stores pid and tid, so once the start sees the worker
  // as entered, its row is filled in.
  pool->entered++;
  pthread_mutex_unlock(&pool->mutex);
  while (true) {
    // Seen between two tasks: a worker that is busy when the pool is deleted finishes its task and
    // ends here instead of waiting for another one.
    if (pool->run.load() == 0) QVIVS_SDK_Osa_ThrExit(self, nullptr);
    pthread_mutex_lock(&pool->mutex);
    pool->busy++;
    pthread_mutex_unlock(&pool->mutex);
    void* data = nullptr;
    int ret;
    {
      CancelWindow window;
      ret = QVIVS_SDK_Osa_QueGetWithPrio(taskQue, &data, -1);
    }
    if (ret != 0) {
      QVU_ASSERT_RECORD_AT("QVIVS_SDK_Utils_ThrPool_Process", __LINE__);
      QVIVS_SDK_Osa_ThrExit(self, nullptr);
    }
    // An entry without a task runs nothing but still passes through the countdown below, so busy
    // stays balanced.
    if (data != nullptr) {
      RunTask(pool, index, self, static_cast<qvivs_sdk_utils_thrpool_task_s*>(data), freeQue);
    }
    pthread_mutex_lock(&pool->mutex);
    if (--pool->busy == 0) pthread_cond_signal(&pool->idle);
    pthread_mutex_unlock(&pool->mutex);
  }
  return nullptr;
}

// Starts workerCnt more workers behind those already started: with 4 running and a count of 4 the
// new ones get the indexes 4 to 7. It returns after they have entered, or with -1 at the first one
// that could not be created.
int CreateThrBindCpu(Pool* pool) {
  int n = pool->workerCnt;
  int i = pool->started.load();
  if (i + n > kMaxWorkers) {
    QVU_ERR_AT("QVIVS_SDK_Utils_ThrPool_CreateThrBindCpu", __LINE__,
               "pool %s: %d workers more than %d\n", pool->name, i + n, kMaxWorkers);
    return -1;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  // Workers per online CPU, in whole numbers. 8 workers on 4 CPUs give 2, so workers 0 and 1 get
  // id 0, 2 and 3 get id 1, up to id 3. 3 workers on 4 CPUs give 0, and they all get id 0.
  int per = online > 0 ? n / static_cast<int>(online) : 0;
  for (int j = 0; j < n; ++j) {
    // The pool name may have 127 characters. Cutting it to 120 leaves room for the underscore, the
    // index and the final zero, so the names of the workers of one pool stay distinct.
    std::snprintf(pool->threadNames[i], sizeof(pool->threadNames[i]), "%.120s_%d", pool->name, i);
    pool->slots[i].pool = pool;
    pool->slots[i].index = i;
    // Uses j and not i, so the ids of a later start begin at 0 again, whatever the number of
    // workers already running.
    pool->slots[i].queueId = per != 0 ? j / per : 0;
    qvivs_sdk_osa_thr_create_prm_s prm{};
    prm.entry = Process;
    prm.arg = &pool->slots[i];
    prm.schedType = QVIVS_SDK_THR_SCHED_RR;
    prm.priority = MiddlePriority();
    std::snprintf(prm.name, sizeof(prm.name), "%s", pool->threadNames[i]);
    QVIVS_SDK_Osa_ThrCreate(&pool->slots[i].self, &prm);
    qvivs_sdk_osa_thr_hdl thread = pool->slots[i].self;
    pthread_mutex_lock(&pool->mutex);
    pool->threads[i] = thread;
    pthread_mutex_unlock(&pool->mutex);
    // Whether the creation worked is judged by the stored handle. Workers created before a failure
    // keep running; they are already counted in started, so ThrPoolDelete still reaches them.
    if (pool->threads[i] == nullptr) {
      QVU_ERR_AT("QVIVS_SDK_Utils_ThrPool_CreateThrBindCpu", __LINE__, "create thread failed!\n");
      return -1;
    }
    pthread_mutex_lock(&pool->mutex);
    pool->statsCnt = i + 1;
    pthread_mutex_unlock(&pool->mutex);
    // Raised after the handle is stored, so each index below started has a handle.
    pool->started.fetch_add(1);
    ++i;
  }
  while (true) {
    pthread_mutex_lock(&pool->mutex);
    bool all = pool->entered == pool->started.load();
    // Released before the sleep, since the workers need this mutex to count themselves as entered.
    pthread_mutex_unlock(&pool->mutex);
    if (all) break;
    QVIVS_SDK_Osa_Msleep(10);
  }
  return 0;
}

// Takes the pool's mutex itself, so it must not be passed to ForOneOrAll, which already holds it
// during the call; the mutex is a default one and not meant to be locked twice by a thread.
void PrintWorkerRows(Pool* pool) {
  pthread_mutex_lock(&pool->mutex);
  for (int i = 0; i < pool->statsCnt; ++i) {
    const WorkerStats& s = pool->stats[i];
    // A worker that has not run a task yet shows -1, (null), waiting and zero times.
    QVU_DBG("|%6d|%-48s|%8d|%8d|%16s|%15d|%15d|%6d|\n", s.algId,
            s.algName != nullptr ? s.algName : "(null)", s.pid, s.tid,
            s.running != 0 ? "running" : "waiting", static_cast<int>(s.startMs),
            static_cast<int>(s.endMs), static_cast<int>(s.runCnt));
  }
  pthread_mutex_unlock(&pool->mutex);
}

int DebugPrint(Pool* one, const qvivs_sdk_debug_prm_s* prm) {
  PoolModule& m = Module();
  QVU_INFO_AT("QVIVS_SDK_Utils_ThrPoolDebugPrint", "ThreadPool cnt:%d\n", m.module.Count());
  qvivs_sdk::DebugOutput out(prm->outFile, "threadPool");
  QVU_DBG("svn:%d build: %s %s\n", qvivs_sdk::SdkVersion(), qvivs_sdk::SdkBuildDate(),
          qvivs_sdk::SdkBuildTime());
  QVU_DBG(
      "| AlgId|AlgName                                         |     Pid|     Tid|           "
      "State|    StartMs(ms)|      EndMs(ms)|Runcnt\n");
  QVU_DBG(
      "|------|------------------------------------------------|--------|--------|----------------|"
      "---------------|---------------|------|\n");
  if (one != nullptr) {
    PrintWorkerRows(one);
  } else if (m.module.Inited()) {
    // The module lock keeps listed pools from being unlinked while their rows are printed.
    m.module.Lock();
    m.module.ForEachLocked(
        [](qvivs_sdk::ModuleObjectLink* link) { PrintWorkerRows(ThrPoolOf(link)); });
    m.module.Unlock();
  }
  return 0;
}

// Calls fn with the pool's mutex held, for the one pool given or for each listed one. fn may
// change fields directly but must not lock that mutex or the module.
template <typename Fn>
void ForOneOrAll(Pool* one, Fn fn) {
  PoolModule& m = Module();
  if (one != nullptr) {
    pthread_mutex_lock(&one->mutex);
    fn(one);
    pthread_mutex_unlock(&one->mutex);
    return;
  }
  if (!m.module.Inited()) return;
  m.module.Lock();
  m.module.ForEachLocked([&fn](qvivs_sdk::ModuleObjectLink* link) {
    Pool* pool = ThrPoolOf(link);
    pthread_mutex_lock(&pool->mutex);
    fn(pool);
    pthread_mutex_unlock(&pool->mutex);
  });
  m.module.Unlock();
}

}  // namespace

extern "C" {

int QVIVS_SDK_Utils_ThrPoolInit(void) {
  PoolModule& m = Module();
  bool first = false;
  int ret = m.module.Start(__func__, &first);
  // Only the first start creates the monitor. Later calls just add a reference and share the one
  // that is running.
  if (ret != 0 || !first) return ret;
  // Set before the thread is created, because the monitor enters its scan loop only if it finds 1
  // here.
  m.monitor.run.store(1);
  m.startSwitch.store(0);
  ret = MonitorTskCreate();
  if (ret != 0) {
    m.monitor.run.store(0);
    // Takes back the start above, so a failed init does not leave a module without a monitor
    // behind.
    m.module.Destroy();
    return ret;
  }
  QVU_INFO("Create monitor!\n");
  return 0;
}

int QVIVS_SDK_Utils_ThrPoolDeInit(void) {
  PoolModule& m = Module();
  if (!m.module.Inited()) {
    QVU_WARN("Call QVIVS_SDK_Utils_ThrPoolInit First!\n");
    return 0;
  }
  int left = m.module.Release();
  if (left < 0) {
    QVU_ERR(" Invalid refCnt:%d\n ", m.module.RefValue());
    return 0;
  }
  if (left > 0) return 0;
  // Checked before the monitor is touched: with pools still listed the call names them and returns
  // -1, and the monitor goes on.
  if (m.module.Count() > 0) {
    QVU_ERR(" Thread pool leak, pls check...\n");
    m.module.Lock();
    m.module.ForEachLocked([](qvivs_sdk::ModuleObjectLink* link) {
      QVU_WARN_AT("QVIVS_SDK_Utils_ThrPool_PrintObjName", __LINE__, " obj name:%s\n",
                  ThrPoolOf(link)->name);
    });
    m.module.Unlock();
    return -1;
  }
  // The monitor has to be gone before the module is destroyed, since its scans take the module
  // lock.
  if (m.monitor.thread != nullptr) MonitorTskDelete();
  int ret = m.module.Destroy();
  if (ret != 0) {
    QVU_ERR("Destroy Monitor mutex faield:%d\n", ret);
    return ret;
  }
  m.startSwitch.store(0);
  QVU_INFO("Module Deinited!\n");
  return 0;
}

// Only sets up and lists the pool; the threads come later with the start command. The queues are
// borrowed: the pool keeps the pointers, and ThrPoolDelete does not free them.
int QVIVS_SDK_Utils_ThrPoolCreate(qvivs_sdk_utils_thrpool_hdl* hdl,
                                  const qvivs_sdk_utils_thrpool_create_s* prm) {
  QVU_CHECK_RET(hdl != nullptr && prm != nullptr, -1);
  *hdl = nullptr;
  PoolModule& m = Module();
  if (!m.module.Inited()) {
    QVU_WARN(" Call QVIVS_SDK_Init First And QVIVS_SDK_Deinit when destroy!!\n");
    QVU_ASSERT_RECORD_AT(__func__, __LINE__);
    return -1;
  }
  // The shared queues are required because WorkerQueues falls back on them. The per-id queues are
  // optional and are not checked.
  if (prm->workerCnt < 1 || prm->workerCnt > kMaxWorkers || prm->taskQue == nullptr ||
      prm->freeQue == nullptr) {
    QVU_ERR("Invalid pool %.127s: workers %d task que %p free que %p\n", prm->name, prm->workerCnt,
            static_cast<void*>(prm->taskQue), static_cast<void*>(prm->freeQue));
    return -1;
  }
  void* memory = QVIVS_SDK_MemCalloc(sizeof(Pool));
  QVU_CHECK_RET(memory != nullptr, -1);
  // Placement new constructs the atomics in the allocated memory. That is why ThrPoolDelete calls
  // the destructor itself and then frees the memory instead of using delete.
  Pool* pool = new (memory) Pool();
  pthread_mutex_init(&pool->mutex, nullptr);
  pthread_cond_init(&pool->idle, nullptr);
  pool->run.store(1);
  pool->workerCnt = prm->workerCnt;
  pool->taskQue = prm->taskQue;
  pool->freeQue = prm->freeQue;
  for (int q = 0; q < kQueNum; ++q) {
    pool->taskQueById[q] = prm->taskQueById[q];
    pool->freeQueById[q] = prm->freeQueById[q];
  }
  std::snprintf(pool->name, sizeof(pool->name), "%.127s", prm->name);
  for (WorkerStats& s : pool->stats) s.algId = -1;
  pool->link.name = pool->name;
  // The last step of the setup: from here on the monitor and the listings can reach the pool, so
  // its mutex, name and statistics must be ready.
  m.module.Link(&pool->link);
  *hdl = pool;
  return 0;
}

int QVIVS_SDK_Utils_ThrPoolDelete(qvivs_sdk_utils_thrpool_hdl hdl) {
  PoolModule& m = Module();
  if (hdl == nullptr || !m.module.Inited() || !m.module.Contains(&hdl->link)) {
    QVU_ERR("pool %p is not listed\n", static_cast<void*>(hdl));
    return -1;
  }
  // Unlinked first, so new scans and listings no longer find the pool while it is taken apart.
  m.module.Unlink(&hdl->link);
  hdl->run.store(0);
  int ret = 0;
  for (int i = 0; i < hdl->started.load(); ++i) {
    // One failure makes the result -1, but the loop goes on, so the remaining threads are deleted
    // as well.
    if (hdl->threads[i] != nullptr && QVIVS_SDK_Osa_ThrDelete(hdl->threads[i], 1) != 0) ret = -1;
  }
  // Comes after the threads have been dealt with, because the workers use the condition and the
  // mutex until they end.
  pthread_cond_destroy(&hdl->idle);
  pthread_mutex_destroy(&hdl->mutex);
  hdl->~qvivs_sdk_utils_thrpool_s();
  QVIVS_SDK_MemFree(hdl);
  return ret;
}

int QVIVS_SDK_Utils_ThrPoolDebug(void* obj, qvivs_sdk_debug_prm_s* prm) {
  QVU_CHECK_RET(prm != nullptr, -1);
  PoolModule& m = Module();
  auto* one = static_cast<Pool*>(obj);
  switch (prm->cmd) {
    case QVIVS_SDK_DEBUG_CMD_SET_EN: {
      QVU_DBG("ThreadPool cnt:%d\n", m.module.Count());
      if (prm->param == nullptr) return 0;
      int enable = *static_cast<const int*>(prm->param);
      ForOneOrAll(one, [enable](Pool* pool) { pool->debug = enable; });
      return 0;
    }
    case QVIVS_SDK_DEBUG_CMD_RESET:
      QVU_INFO_AT("QVIVS_SDK_Utils_ThrPoolDebugReset", "ThredPool cnt:%d\n", m.module.Count());
      ForOneOrAll(one, [](Pool*) {
        QVU_WARN_AT("QVIVS_SDK_Utils_ThrPoolDebugResetObj", __LINE__, "FIXME!\n");
      });
      return 0;
    case QVIVS_SDK_DEBUG_CMD_PRINT:
      return DebugPrint(one, prm);
    case QVIVS_SDK_THRPOOL_DEBUG_CMD_START_SWITCH:
      // Stores the value as given; the start command compares it with 1, so any other value turns
      // starting off.
      if (prm->param != nullptr) m.startSwitch.store(*static_cast<const int*>(prm->param));
      return 0;
    case QVIVS_SDK_THRPOOL_DEBUG_CMD_START: {
      // With the switch off the request is ignored and 0 is returned, so a 0 does not prove that
      // workers are running.
      if (m.startSwitch.load() != 1) return 0;
      // The pool to start is passed in param and not in obj. It is looked up in the module's list
      // before it is used.
      auto* pool = static_cast<Pool*>(prm->param);
      if (pool == nullptr || !m.module.Inited() || !m.module.Contains(&pool->link)) {
        QVU_ERR("pool %p is not listed\n", prm->param);
        return -1;
      }
      return CreateThrBindCpu(pool);
    }
    default:
      QVU_ERR("Invalid cmd:0x%x\n", static_cast<unsigned>(prm->cmd));
      return -1;
  }
}

}  // extern "C"
