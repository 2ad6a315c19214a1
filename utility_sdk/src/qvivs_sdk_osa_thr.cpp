// Threads, the task module shell and the thread monitor.
#include "qvivs_sdk_osa_thr.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "qvivs_sdk.h"
#include "qvivs_sdk_osa_system.h"
#include "qvivs_sdk_test_hooks.h"
#include "sdk_debug_output.h"
#include "sdk_log.h"
#include "sdk_module_shell.h"
#include "sdk_record.h"

// One thread object, made by ThrCreate and freed by ThrDelete after the join. The thread writes
// some fields itself while others read them, which is why the ids, the run count, the CPU mask and
// the exit flag are atomic. It holds C++ members, so it needs a constructor and a destructor call
// around the raw memory.
struct qvivs_sdk_osa_thr_obj_s {
  pthread_t thread;
  int priority;
  void* userData;
  // Set only by ThrExit. A routine that simply returns, or is cancelled, leaves it at 0.
  std::atomic<int> exitFlag;
  int policy;
  qvivs_sdk::ModuleObjectLink link;
  int debug;
  char name[128];
  int id;
  std::atomic<unsigned> runCnt;
  std::atomic<int> pid;
  std::atomic<int> tid;
  std::atomic<unsigned> cpuMask;
  // Time of this thread's last listing, or of its creation before the first one.
  uint32_t listMs;
  size_t stackSize;
  size_t guardSize;
  void* stackStart;
  void* stackEnd;
  qvivs_sdk_osa_mutex_hdl monitorMutex;
  qvivs_sdk_osa_thr_entry entry;
  void* arg;
  // The routine waits here until its creator has finished the object (or
  // given the start up): what it then reaches through its handle is whole.
  std::mutex gateMutex;
  std::condition_variable gateCond;
  int gate;  // ThrStartGate
};

namespace {

using Thr = qvivs_sdk_osa_thr_obj_s;

// Closed must be 0, because a new object starts out zeroed and its thread must wait. Abandon lets
// the thread end without entering its routine.
enum ThrStartGate : int { kThrGateClosed = 0, kThrGateRun = 1, kThrGateAbandon = 2 };

// Failures the test seam asks for at the monitor-mutex step.
std::atomic<int>& InjectedMonitorMutexFailures() {
  static std::atomic<int> count{0};
  return count;
}

// Takes one failure from the counter without letting it fall below 0. A failed exchange reloads
// `left`, so the loop tries again with the current value. With a count of 2, two calls return true
// and the third returns false.
bool TakeInjectedMonitorMutexFailure() {
  std::atomic<int>& count = InjectedMonitorMutexFailures();
  int left = count.load();
  while (left > 0 && !count.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

void OpenStartGate(Thr* t, int how) {
  {
    // The change is made under the mutex, so a thread that has just found the gate closed cannot
    // miss the notification before it starts to wait.
    std::lock_guard<std::mutex> lock(t->gateMutex);
    t->gate = how;
  }
  t->gateCond.notify_all();
}

// True when the routine may run. Kept out of the thread's first frame: a
// thread cancelled later unwinds that frame without running its end, and
// the address sanitizer would find the lock's stack slots still marked.
__attribute__((noinline)) bool PassStartGate(Thr* t) {
  std::unique_lock<std::mutex> lock(t->gateMutex);
  // The condition is tested before sleeping too, so a gate opened before the thread arrives lets
  // it straight through.
  t->gateCond.wait(lock, [t] { return t->gate != kThrGateClosed; });
  return t->gate == kThrGateRun;
}

// State shared by the thread module: the list of threads, and the monitor thread with the
// semaphore it sleeps on. StartMonitor fills in the monitor fields and StopMonitor clears them.
class ThrModuleState {
 public:
  qvivs_sdk::ModuleShell shell{{"Thr", "QVIVS_SDK_Osa_ThrPrintObjName"}};
  qvivs_sdk_osa_thr_hdl monitor = nullptr;
  qvivs_sdk_osa_sem_hdl monitorSem = nullptr;
  std::atomic<int> run{0};
};

ThrModuleState& ThrModule() {
  static ThrModuleState state;
  return state;
}

qvivs_sdk::ModuleShell& TskModule() {
  static qvivs_sdk::ModuleShell shell({"Tsk", "QVIVS_SDK_Osa_TskPrintObjName"});
  return shell;
}

Thr* ThrFromLink(qvivs_sdk::ModuleObjectLink* link) {
  return reinterpret_cast<Thr*>(reinterpret_cast<char*>(link) - offsetof(Thr, link));
}

// Maps the SDK's scheduling type to a system policy. An unknown type is not an error: it falls
// back to round robin with a warning, while 0 and 2 choose round robin silently.
int PolicyOf(int schedType) {
  switch (schedType) {
    case QVIVS_SDK_THR_SCHED_OTHER:
      return SCHED_OTHER;
    case QVIVS_SDK_THR_SCHED_FIFO:
      return SCHED_FIFO;
    case 0:
    case 2:
      return SCHED_RR;
    default:
      QVU_WARN_AT("QVIVS_SDK_Osa_ThrCreate", __LINE__, "Set sched policy to :SCHED_RR\n");
      return SCHED_RR;
  }
}

// Into the real-time range, compared as unsigned: a negative value counts
// as above the range.
int ClampRealTime(int priority) {
  // On Linux the range is 1 to 99, so 0 becomes 1 and 120 becomes 99. A value of -5 turns into
  // 4294967291 as unsigned and therefore becomes 99, not 1.
  auto low = static_cast<unsigned>(sched_get_priority_min(SCHED_RR));
  auto high = static_cast<unsigned>(sched_get_priority_max(SCHED_RR));
  auto p = static_cast<unsigned>(priority);
  if (p < low) return static_cast<int>(low);
  if (p > high) return static_cast<int>(high);
  return priority;
}

// Records who the thread is before its routine runs, so binding and
// listings see the thread's own id from the start.
void* Trampoline(void* self) {
  auto* thr = static_cast<Thr*>(self);
  // An abandoned start returns here, before the ids are stored or the routine is entered. The
  // creator is then joining this thread and frees the object afterwards.
  if (!PassStartGate(thr)) return nullptr;
  thr->pid.store(QVIVS_SDK_Osa_GetPid());
  thr->tid.store(QVIVS_SDK_Osa_GetTid());
  return thr->entry(thr->arg);
}

const char* PolicyName(int policy) {
  switch (policy) {
    case SCHED_OTHER:
      return "SCHED_OTHER";
    case SCHED_FIFO:
      return "SCHED_FIFO";
    case SCHED_RR:
      return "SCHED_RR";
    default:
      return "DEFAULT";
  }
}

// Builds the same kind of mask as the lookup by thread id, for CPUs 0 to 31, but from the pthread
// handle, which exists before the thread has stored its id. `mask` is left alone on failure.
bool MaskOfHandle(pthread_t thread, unsigned* mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (pthread_getaffinity_np(thread, sizeof(set), &set) != 0) return false;
  int online = QVIVS_SDK_Osa_System_GetCpuNum();
  unsigned bits = 0;
  for (int n = 0; n < online && n < 32; ++n) {
    if (CPU_ISSET(n, &set)) bits |= 1u << n;
  }
  *mask = bits;
  return true;
}

void* MonitorMain(void*) {
  ThrModuleState& module = ThrModule();
  // Nothing arms a watch: the monitor waits here until the module stops it
  // with a cancel inside this wait.
  while (module.run.load() != 0) {
    // A cancel inside this wait runs the semaphore's cleanup handlers, which lower its waiter
    // count and release its mutex. Without them StopMonitor could not delete the semaphore after
    // the join.
    if (QVIVS_SDK_Osa_SemPend(module.monitorSem, -1) != 0) {
      QVU_ASSERT_RECORD_AT("QVIVS_SDK_Osa_ThrMonitoring", __LINE__);
      break;
    }
  }
  return nullptr;
}

// Creates the semaphore first, because the monitor thread pends on it as soon as it runs.
int StartMonitor() {
  ThrModuleState& module = ThrModule();
  // Must be set before the thread is created: the monitor tests it first and would end at once on
  // 0.
  module.run.store(1);
  qvivs_sdk_osa_sem_create_prm_s sem{};
  sem.debug = 1;
  sem.maxCount = 1;
  sem.initCount = 0;
  std::snprintf(sem.name, sizeof(sem.name), "ThrMonitorExceptSem");
  int ret = QVIVS_SDK_Osa_SemCreate(&module.monitorSem, &sem);
  if (ret != 0) return ret;
  qvivs_sdk_osa_thr_create_prm_s thr{};
  thr.entry = MonitorMain;
  thr.schedType = QVIVS_SDK_THR_SCHED_RR;
  int low = sched_get_priority_min(SCHED_RR);
  int high = sched_get_priority_max(SCHED_RR);
  // The middle of the round-robin range: with Linux's 1 to 99 this is 1 + 98 / 2 = 50.
  thr.priority = low + (high - low) / 2;
  std::snprintf(thr.name, sizeof(thr.name), "scheduleThrMonitor");
  ret = QVIVS_SDK_Osa_ThrCreate(&module.monitor, &thr);
  if (ret != 0) {
    // No monitor thread exists at this point, so nothing can be waiting on the semaphore and it
    // can be removed again.
    QVIVS_SDK_Osa_SemDelete(module.monitorSem);
    module.monitorSem = nullptr;
    module.run.store(0);
  }
  return ret;
}

// The order matters: the thread is cancelled and joined before its semaphore goes, since SemDelete
// refuses while a thread waits. If that delete fails, `monitorSem` is kept while `monitor` is
// already null, so another call goes straight to the semaphore.
int StopMonitor() {
  ThrModuleState& module = ThrModule();
  module.run.store(0);
  if (module.monitor != nullptr) {
    QVIVS_SDK_Osa_ThrDelete(module.monitor, 1);
    module.monitor = nullptr;
  }
  if (module.monitorSem != nullptr) {
    int ret = QVIVS_SDK_Osa_SemDelete(module.monitorSem);
    if (ret != 0) {
      QVU_ERR_AT("QVIVS_SDK_Osa_ThrDeInit", __LINE__, "thr monitor delete failed:%d\n", ret);
      return ret;
    }
    module.monitorSem = nullptr;
  }
  return 0;
}

void PrintMainRow(Thr* t) {
  uint32_t now = QVIVS_SDK_Osa_GetCurMs();
  QVU_DBG("|%6d|%-48s|%16ld|%8d|%8d|%4d|%10s|%10d|0x%-8x|%10d|\n", t->id, t->name,
          static_cast<long>(t->thread), t->pid.load(), t->tid.load(), t->priority,
          PolicyName(t->policy), static_cast<int>(t->runCnt.load()), t->cpuMask.load(),
          static_cast<int>(now - t->listMs));
  // Restarts the interval, so each listing shows the time since the one before it.
  t->listMs = now;
}

// The stack and guard values stay zero until ThrGetAttributes has been called for the thread.
void PrintStackRow(Thr* t) {
  QVU_DBG("|%6d|%16ld|%8d|%8d|%12zu|%12zu|%16p|%16p|\n", t->id, static_cast<long>(t->thread),
          t->pid.load(), t->tid.load(), t->stackSize, t->guardSize, t->stackStart, t->stackEnd);
}

// A null `one` means every thread in the module's list, the monitor included while it runs.
template <typename Fn>
void ForOneOrAll(Thr* one, Fn fn) {
  if (one != nullptr) {
    fn(one);
    return;
  }
  ThrModule().shell.ForEach([&](qvivs_sdk::ModuleObjectLink* link) { fn(ThrFromLink(link)); });
}

// Prints two tables, one for scheduling and one for stacks. The list is walked once for each, so a
// thread linked in between can show up in the second table only.
int DebugPrint(Thr* one, const qvivs_sdk_debug_prm_s* prm) {
  qvivs_sdk::DebugOutput out(prm->outFile, "thread");
  QVU_DBG("svn:%d build: %s %s\n", qvivs_sdk::SdkVersion(), qvivs_sdk::SdkBuildDate(),
          qvivs_sdk::SdkBuildTime());
  QVU_DBG("Total Thread cnt:%d cpu_num:%d \n", ThrModule().shell.ObjectCount(),
          QVIVS_SDK_Osa_System_GetCpuNum());
  QVU_DBG(
      "|    Id|Name                                            |          Handel|     Pid|     "
      "Tid| "
      "Pri|    Policy|    RunCnt|CpuMask   |Consume(ms)\n");
  QVU_DBG(
      "|------|------------------------------------------------|----------------|--------|--------|"
      "-"
      "---|----------|----------|----------|----------|\n");
  ForOneOrAll(one, PrintMainRow);
  QVU_DBG(
      "|    Id|          Handel|     Pid|     Tid|  Guard-Size|  Stack-size|      Stack-Addr|  "
      "Stack-Addr-End|\n");
  QVU_DBG(
      "|------|----------------|--------|--------|------------|------------|----------------|------"
      "----------|\n");
  ForOneOrAll(one, PrintStackRow);
  return 0;
}

}  // namespace

namespace qvivs_sdk {
pthread_t ThreadHandleOf(qvivs_sdk_osa_thr_hdl thr) { return thr->thread; }
}  // namespace qvivs_sdk

extern "C" {

// The kernel's thread id, which the affinity lookup by id expects. It is not the pthread_t handle.
int QVIVS_SDK_Osa_GetTid(void) { return static_cast<int>(syscall(SYS_gettid)); }
int QVIVS_SDK_Osa_GetPid(void) { return static_cast<int>(getpid()); }

// StartMonitor creates its thread through ThrCreate, which checks that the module is started. The
// shell must therefore already count as started when it calls this hook.
int QVIVS_SDK_Osa_ThrInit(void) { return ThrModule().shell.Start(__func__, StartMonitor); }
int QVIVS_SDK_Osa_ThrDeInit(void) { return ThrModule().shell.Stop(__func__, StopMonitor); }
int QVIVS_SDK_Osa_TskInit(void) { return TskModule().Start(__func__); }
int QVIVS_SDK_Osa_TskDeInit(void) { return TskModule().Stop(__func__); }

// Starts the thread behind a closed gate, finishes and links the object, and only then lets the
// routine run. On failure the object is destroyed, `hdl` is left null and a nonzero code is
// returned: -1 or a pthread error number.
int QVIVS_SDK_Osa_ThrCreate(qvivs_sdk_osa_thr_hdl* hdl, qvivs_sdk_osa_thr_create_prm_s* prm) {
  QVU_CHECK_RET(hdl != nullptr && prm != nullptr && prm->entry != nullptr, -1);
  *hdl = nullptr;
  if (!ThrModule().shell.CheckStarted(__func__, __LINE__)) return -1;
  void* memory = QVIVS_SDK_MemCalloc(sizeof(Thr));
  if (memory == nullptr) {
    QVU_ERR("out of Memory!\n");
    return -1;
  }
  // The empty parentheses zero the plain fields, so the gate starts closed and the monitor mutex
  // starts null.
  Thr* t = new (memory) Thr();
  pthread_attr_t attr;
  int ret = pthread_attr_init(&attr);
  if (ret != 0) {
    QVU_ERR("OSA_thrCreate() - Could not initialize thread attributes,status:%d\n", ret);
    t->~Thr();
    QVIVS_SDK_MemFree(t);
    return ret;
  }
  int policy = PolicyOf(prm->schedType);
  // A size of 0 keeps the system's default stack.
  if (prm->stackSize != 0) pthread_attr_setstacksize(&attr, static_cast<size_t>(prm->stackSize));
  // Without this the new thread would inherit its creator's scheduling, and the policy and
  // priority set below would be ignored.
  pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  pthread_attr_setschedpolicy(&attr, policy);
  // The priority actually used is written back into the caller's parameters. SCHED_OTHER accepts
  // only 0, and other policies are clamped to the real-time range.
  prm->priority = policy == SCHED_OTHER ? 0 : ClampRealTime(prm->priority);
  sched_param param{};
  param.sched_priority = prm->priority;
  ret = pthread_attr_setschedparam(&attr, &param);
  if (ret != 0) {
    QVU_ERR("QVIVS_SDK_Osa_ThrCreate() - Could not setsched thread attributes,status:%d\n", ret);
    t->~Thr();
    QVIVS_SDK_MemFree(t);
    pthread_attr_destroy(&attr);
    return ret;
  }
  t->policy = policy;
  t->priority = prm->priority;
  t->userData = prm->userData;
  std::snprintf(t->name, sizeof(t->name), "%.127s", prm->name);
  t->link.name = t->name;
  t->listMs = QVIVS_SDK_Osa_GetCurMs();
  t->entry = prm->entry;
  t->arg = prm->arg;
  // Set before the start: the new thread reaches its own object only through
  // this handle, and may do so at once (ThrExit, run counts).
  *hdl = t;
  ret = pthread_create(&t->thread, &attr, Trampoline, t);
  // Destroying the attributes does not affect a thread already created from them, so one call
  // serves both outcomes.
  pthread_attr_destroy(&attr);
  if (ret != 0) {
    *hdl = nullptr;
    QVU_ERR("QVIVS_SDK_Osa_ThrCreate()failed[%d] %s\n", ret, std::strerror(ret));
    // Real-time scheduling needs a privilege that an ordinary process may lack, and the system
    // reports that as EPERM.
    if (ret == EPERM) QVU_WARN(" Please make with thread_priority=default\n");
    // A refused start is the caller's to handle: nothing is left behind.
    t->~Thr();
    QVIVS_SDK_MemFree(t);
    return ret;
  }
  qvivs_sdk_osa_mutex_create_prm_s monitor{};
  std::snprintf(monitor.name, sizeof(monitor.name), "Monitor_Thr_%.100s", t->name);
  monitor.lockCount = 1;
  int mutexRet = TakeInjectedMonitorMutexFailure()
                     ? -1
                     : QVIVS_SDK_Osa_MutexCreate(&t->monitorMutex, &monitor);
  if (mutexRet != 0) {
    // The thread waits at its gate and has run nothing of its routine: it
    // ends at once, so nothing it would have registered anywhere exists.
    *hdl = nullptr;
    OpenStartGate(t, kThrGateAbandon);
    // The thread may still be using the gate's mutex and condition, which live inside the object,
    // so it must have ended before the object is destroyed.
    pthread_join(t->thread, nullptr);
    t->~Thr();
    QVIVS_SDK_MemFree(t);
    return mutexRet;
  }
  // Linked before the gate opens, so by the time the routine runs its thread is already in the
  // module's list.
  ThrModule().shell.Link(&t->link, &t->id);
  OpenStartGate(t, kThrGateRun);
  return 0;
}

// Ends the thread's life and frees its object. Mode 1 asks the thread to cancel first, and any
// other mode waits until it finishes by itself. If the cancel or join fails, the thread is linked
// again and the handle stays valid.
int QVIVS_SDK_Osa_ThrDelete(qvivs_sdk_osa_thr_hdl hdl, int mode) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  // Unlinked first: listings and reconfiguration walk the list and must not
  // reach a thread that is being joined and freed.
  ThrModule().shell.Unlink(&hdl->link);
  // A thread that has called ThrExit is already on its way out, so it is joined without a cancel.
  if (mode == 1 && hdl->exitFlag.load() == 0) {
    int ret = pthread_cancel(hdl->thread);
    if (ret != 0) {
      QVU_ERR_AT("QVIVS_SDK_Osa_ThrCancel", __LINE__, "failed status:%d \n", ret);
      QVU_ASSERT_RECORD_AT("QVIVS_SDK_Osa_ThrCancel", __LINE__);
      ThrModule().shell.Relink(&hdl->link);
      return ret;
    }
    QVU_WARN("cancel thread pid:%d tid:%d ok\n", hdl->pid.load(), hdl->tid.load());
  }
  void* result = nullptr;
  // A cancel is only a request. With the default deferred type the thread goes on to its next
  // cancellation point, so this join can block for as long as that takes. A cancelled thread gives
  // PTHREAD_CANCELED, printed as -1 on Linux.
  int ret = pthread_join(hdl->thread, &result);
  if (ret != 0) {
    ThrModule().shell.Relink(&hdl->link);
    QVU_CHECK_RET(false, ret);
  }
  QVU_WARN("join thread pid:%d tid:%d ok returnVal:%d\n", hdl->pid.load(), hdl->tid.load(),
           static_cast<int>(reinterpret_cast<intptr_t>(result)));
  int mutexRet = hdl->monitorMutex != nullptr ? QVIVS_SDK_Osa_MutexDelete(hdl->monitorMutex) : 0;
  hdl->~Thr();
  QVIVS_SDK_MemFree(hdl);
  // The object has been freed even when this code is nonzero, so the handle must not be used again
  // after reaching this point.
  return mutexRet;
}

int QVIVS_SDK_Osa_ThrJoin(qvivs_sdk_osa_thr_hdl hdl) { return QVIVS_SDK_Osa_ThrDelete(hdl, 0); }

// Ends the calling thread, so `hdl` should be that thread's own handle. The flag is set first
// because pthread_exit does not return. The object remains until ThrDelete or ThrJoin collects it.
void QVIVS_SDK_Osa_ThrExit(qvivs_sdk_osa_thr_hdl hdl, void* retval) {
  if (hdl != nullptr) hdl->exitFlag.store(1);
  pthread_exit(retval);
}

int QVIVS_SDK_Osa_ThrIsExit(qvivs_sdk_osa_thr_hdl hdl) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  return hdl->exitFlag.load();
}

int QVIVS_SDK_Osa_ThrIncRunCnt(qvivs_sdk_osa_thr_hdl hdl) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  hdl->runCnt.fetch_add(1);
  return 0;
}

int QVIVS_SDK_Osa_ThrSetPid(qvivs_sdk_osa_thr_hdl hdl, int pid) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  hdl->pid.store(pid);
  return 0;
}

// Refreshes the stored thread id, CPU mask and stack layout. A failed step does not undo the
// earlier ones, so some fields may be updated even when the result is nonzero.
int QVIVS_SDK_Osa_ThrGetAttributes(qvivs_sdk_osa_thr_hdl hdl, int tid) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  hdl->tid.store(tid);
  unsigned mask = 0;
  int ret = QVIVS_SDK_Osa_GetCpuAffinityById(tid, &mask, nullptr);
  if (ret == 0) hdl->cpuMask.store(mask);
  pthread_attr_t attr;
  int err = pthread_getattr_np(hdl->thread, &attr);
  if (err != 0) {
    QVU_ERR(" pthread_getattr_np failed:%d\n", err);
    // Errors are merged bit by bit. The result is nonzero if a step failed: 0 with error 22 gives
    // 22, while a failed affinity lookup keeps it at -1. A merged value need not be a real error
    // number.
    return ret | err;
  }
  err = pthread_attr_getguardsize(&attr, &hdl->guardSize);
  if (err != 0) {
    QVU_ERR(" pthread_attr_getguardsize failed:%d\n", err);
    ret |= err;
  }
  err = pthread_attr_getstack(&attr, &hdl->stackStart, &hdl->stackSize);
  if (err != 0) {
    QVU_ERR(" pthread_attr_getstack failed:%d\n", err);
    ret |= err;
  } else {
    // pthread_attr_getstack reports the lowest address, so the end is start plus size: 0x10000
    // with size 0x8000 ends at 0x18000, one past the last byte.
    hdl->stackEnd = static_cast<char*>(hdl->stackStart) + hdl->stackSize;
    QVU_INFO("%s pid:%8d tid:%8d guard_size:%zu Byte,  stack_size:%zu Byte addr:%p-%p\n", hdl->name,
             hdl->pid.load(), tid, hdl->guardSize, hdl->stackSize, hdl->stackStart, hdl->stackEnd);
  }
  // pthread_getattr_np may allocate memory inside the attributes, so they are destroyed even when
  // a query above has failed.
  err = pthread_attr_destroy(&attr);
  if (err != 0) {
    QVU_ERR(" pthread_attr_destroy failed:%d\n", err);
    ret |= err;
  }
  return ret;
}

// The pointer refers to the name inside the object, so it is valid only until the thread is
// deleted.
const char* QVIVS_SDK_Osa_ThrGetName(qvivs_sdk_osa_thr_hdl hdl) {
  return hdl != nullptr ? hdl->name : nullptr;
}

int QVIVS_SDK_Osa_ThrBind(qvivs_sdk_osa_thr_hdl hdl, int cpu) {
  QVU_CHECK_RET(hdl != nullptr, -1);
  int ret = QVIVS_SDK_Osa_SetCpuAffinityByHdl(cpu, hdl);
  if (ret != 0) {
    QVU_ERR("Bind cpu %d falid\n", cpu);
    return ret;
  }
  // A thread that has not run yet has no id: read its mask by its handle
  // (by id 0 the caller's own mask would be read).
  unsigned mask = 0;
  int tid = hdl->tid.load();
  // The mask is read back from the system instead of being worked out from `cpu`. If that read
  // fails, the old stored mask stays and the bind still counts as a success.
  if (tid != 0 ? QVIVS_SDK_Osa_GetCpuAffinityById(tid, &mask, nullptr) == 0
               : MaskOfHandle(hdl->thread, &mask)) {
    hdl->cpuMask.store(mask);
  }
  return 0;
}

// Changes the thread with the given kernel id. The result is 0 in every case, null arguments and
// an unknown id included, so problems show up only in the log.
int QVIVS_SDK_Osa_ThrDebugCfg(int* tid, qvivs_sdk_debug_thr_cfg_s* cfg) {
  QVU_CHECK_RET(tid != nullptr && cfg != nullptr, 0);
  // Applied under the module lock: a thread being deleted leaves the list
  // before it is joined and freed, so a listed thread is still valid here.
  bool found = false;
  ThrModule().shell.ForEach([&](qvivs_sdk::ModuleObjectLink* link) {
    Thr* one = ThrFromLink(link);
    // The walk has no early end, so `found` makes the callback skip the remaining threads after
    // the first match.
    if (found || one->tid.load() != *tid) return;
    found = true;
    // A nonzero kind binds the thread to CPU `value`. Kind 0 takes `value` as a priority and moves
    // the thread to SCHED_FIFO, whatever policy it had.
    if (cfg->kind != 0) {
      QVIVS_SDK_Osa_ThrBind(one, cfg->value);
      return;
    }
    sched_param param{};
    param.sched_priority = ClampRealTime(cfg->value);
    if (pthread_setschedparam(one->thread, SCHED_FIFO, &param) != 0) {
      QVU_ERR("handle:%ld change pri to %d failed\n", static_cast<long>(one->thread),
              param.sched_priority);
    }
    one->priority = cfg->value;
  });
  if (!found) QVU_ERR("tid:%d not found\n", *tid);
  return 0;
}

// `obj` selects one thread, and null selects all. An unknown command, or SET_EN without a `param`,
// returns -1.
int QVIVS_SDK_Osa_ThrDebug(void* obj, qvivs_sdk_debug_prm_s* prm) {
  QVU_CHECK_RET(prm != nullptr, -1);
  auto* one = static_cast<Thr*>(obj);
  switch (prm->cmd) {
    case QVIVS_SDK_DEBUG_CMD_SET_EN: {
      QVU_DBG("Total Thr cnt:%d\n", ThrModule().shell.ObjectCount());
      if (prm->param == nullptr) return -1;
      int enable = *static_cast<const int*>(prm->param);
      ForOneOrAll(one, [enable](Thr* t) { t->debug = enable; });
      return 0;
    }
    case QVIVS_SDK_DEBUG_CMD_RESET:
      QVU_DBG("[Reset] Thr cnt:%d\n", ThrModule().shell.ObjectCount());
      // Only the run counter is reset. The thread itself and its other figures are left as they
      // are.
      ForOneOrAll(one, [](Thr* t) { t->runCnt.store(0); });
      return 0;
    case QVIVS_SDK_DEBUG_CMD_PRINT:
      return DebugPrint(one, prm);
    case QVIVS_SDK_DEBUG_CMD_CFG:
      // This command ignores the `obj` argument: its target is the thread id that `prm->obj`
      // points to.
      return QVIVS_SDK_Osa_ThrDebugCfg(static_cast<int*>(prm->obj),
                                       static_cast<qvivs_sdk_debug_thr_cfg_s*>(prm->param));
    default:
      QVU_ERR("Invalid cmd:0x%x\n", static_cast<unsigned>(prm->cmd));
      return -1;
  }
}

}  // extern "C"

namespace qvivs_sdk {
// Replaces any count still left over. With 3, the next three creations that reach the
// monitor-mutex step fail there with -1, which exercises the abandoned start.
void FailThrMonitorMutexForTest(int count) { InjectedMonitorMutexFailures().store(count); }
}  // namespace qvivs_sdk
