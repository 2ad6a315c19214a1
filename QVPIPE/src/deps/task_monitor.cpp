#include "util/task_monitor.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "log/qvpipe_log.h"
#include "qvivs_sdk_osa_sem.h"
#include "qvivs_sdk_osa_thr.h"
#include "qvivs_sdk_osa_time.h"
#include "util/pipe_clock.h"
#include "util/task_monitor_internal.h"

namespace qvpipe {
namespace internal {
namespace {

constexpr int32_t kShortestMonitorMs = 10;

struct MonitorState;

// What the monitor thread is started with. The thread reaches the state
// through it, never through Monitor(): the state stops the thread before it
// goes at exit.
struct MonitorThreadContext {
  MonitorState* monitor = nullptr;
  // Written by the thread creation before the thread starts.
  qvivs_sdk_osa_thr_hdl handle = nullptr;
  qvivs_sdk_osa_sem_hdl sem = nullptr;
  // Set by the thread once its first record is written: the start waits
  // for it, so that record never reaches a log capture the host opens
  // after the start.
  std::mutex started_mutex;
  std::condition_variable started_changed;
  bool started = false;
};

// One overrunning worker, copied under the set and worker locks so that the
// report and the callback run with no lock held.
struct Overrun {
  int32_t pid;
  int32_t tid;
  std::string task_name;
  int32_t consume_ms;
};

struct MonitorState {
  MonitorState() = default;
  MonitorState(const MonitorState&) = delete;
  MonitorState& operator=(const MonitorState&) = delete;
  // A pool never destroyed leaves the monitor running at exit: it is stopped
  // and joined here, so no thread reads this state after it is gone.
  ~MonitorState();

  // Guards inited, the handles and the reset. The monitor thread never takes
  // it: the Join that stops the monitor holds it while it waits for the
  // thread to end.
  std::mutex monitor_mutex;
  bool inited = false;
  std::atomic<bool> running{false};
  qvivs_sdk_osa_thr_hdl thread = nullptr;
  qvivs_sdk_osa_sem_hdl sem = nullptr;
  std::unique_ptr<MonitorThreadContext> context;

  // The registered record; a pass works on a copy taken under this lock.
  // A registration takes only this lock, never the monitor mutex: it may
  // come from the callback itself while the last Join holds the monitor
  // mutex and waits for the monitor thread to end.
  std::mutex callback_mutex;
  ExceptCbInfo callback{};
  bool registered = false;
  // The semaphore a registration posts; published under callback_mutex so
  // that it is never posted after it was deleted.
  qvivs_sdk_osa_sem_hdl posted_sem = nullptr;

  // The monitored set; taken by a pass only while it copies the details.
  std::mutex set_mutex;
  std::set<ThreadPool::Worker*> workers;

  std::atomic<uint64_t> passes{0};
};

MonitorState& Monitor() {
  static MonitorState state;
  return state;
}

ExceptCbInfo CallbackCopy(MonitorState& monitor) {
  std::lock_guard<std::mutex> lock(monitor.callback_mutex);
  return monitor.callback;
}

int MonitoringPass(MonitorState& monitor);

void* MonitorThreadTask(void* arg) {
  auto* context = static_cast<MonitorThreadContext*>(arg);
  MonitorState& monitor = *context->monitor;
  QVPIPE_LOG(INFO) << "monitor task pid: " << QVIVS_SDK_Osa_GetPid()
                   << " tid: " << QVIVS_SDK_Osa_GetTid();
  {
    std::lock_guard<std::mutex> lock(context->started_mutex);
    context->started = true;
  }
  context->started_changed.notify_all();
  if (QVIVS_SDK_Osa_SemPend(context->sem, -1) != 0) {
    QVPIPE_LOG(FATAL) << "SemPend failed!";
  }
  qvivs_sdk_osa_thr_hdl self = context->handle;
  if (!monitor.running.load()) QVIVS_SDK_Osa_ThrExit(self, nullptr);
  for (;;) {
    if (MonitoringPass(monitor) != 0) QVPIPE_LOG(FATAL) << "MonitoringFunc failed!";
    QVIVS_SDK_Osa_ThrIncRunCnt(self);
    // Waits on the semaphore rather than sleeping: the stop posts it, so a
    // long period does not hold up the destruction of the last pool.
    const int ret = QVIVS_SDK_Osa_SemPend(context->sem, CallbackCopy(monitor).period_ms);
    if (ret != 0 && ret != -2) QVPIPE_LOG(FATAL) << "SemPend failed!";
    if (!monitor.running.load()) QVIVS_SDK_Osa_ThrExit(self, nullptr);
  }
  return nullptr;
}

// Under the monitor mutex.
int MonitorThreadCreate(MonitorState& monitor) {
  qvivs_sdk_osa_sem_create_prm_s sem_prm{};
  sem_prm.debug = 1;
  sem_prm.maxCount = 1;
  sem_prm.initCount = 0;
  std::snprintf(sem_prm.name, sizeof(sem_prm.name), "exceptSem");
  int ret = QVIVS_SDK_Osa_SemCreate(&monitor.sem, &sem_prm);
  if (ret != 0) {
    QVPIPE_LOG(ERROR) << "SemCreate failed!";
    return ret;
  }
  auto context = std::make_unique<MonitorThreadContext>();
  context->monitor = &monitor;
  context->sem = monitor.sem;
  qvivs_sdk_osa_thr_create_prm_s thr_prm{};
  thr_prm.entry = &MonitorThreadTask;
  thr_prm.arg = context.get();
  thr_prm.schedType = 0;
  const int low = sched_get_priority_min(SCHED_RR);
  const int high = sched_get_priority_max(SCHED_RR);
  thr_prm.priority = low + (high - low) / 2;
  thr_prm.stackSize = 0;
  std::snprintf(thr_prm.name, sizeof(thr_prm.name), "TskMonitor");
  ret = QVIVS_SDK_Osa_ThrCreate(&context->handle, &thr_prm);
  if (ret != 0) {
    // A failed creation leaves no thread behind.
    QVPIPE_LOG(ERROR) << "ThrCreate failed!";
    QVIVS_SDK_Osa_SemDelete(monitor.sem);
    monitor.sem = nullptr;
    return ret;
  }
  {
    std::unique_lock<std::mutex> lock(context->started_mutex);
    context->started_changed.wait(lock, [&] { return context->started; });
  }
  monitor.thread = context->handle;
  monitor.context = std::move(context);
  return 0;
}

void WaitMonitorThreadExit(MonitorState& monitor) {
  while (QVIVS_SDK_Osa_ThrIsExit(monitor.thread) == 0) {
    QVPIPE_LOG(INFO) << "wait for thread exit and sleep 10 ms";
    QVIVS_SDK_Osa_Msleep(10);
  }
}

// Under the monitor mutex.
int MonitorThreadDelete(MonitorState& monitor) {
  if (!monitor.inited) return 0;
  monitor.running.store(false);
  QVIVS_SDK_Osa_SemPost(monitor.sem);
  WaitMonitorThreadExit(monitor);
  int rc = QVIVS_SDK_Osa_ThrDelete(monitor.thread, 1);
  if (rc != 0) {
    QVPIPE_LOG(WARN) << "Delete Monitor thr failed: " << rc;
    return rc;
  }
  monitor.thread = nullptr;
  {
    std::lock_guard<std::mutex> callback_lock(monitor.callback_mutex);
    monitor.posted_sem = nullptr;
  }
  rc = QVIVS_SDK_Osa_SemDelete(monitor.sem);
  if (rc != 0) {
    QVPIPE_LOG(WARN) << " Delete Monitor Sem failed: " << rc;
    return rc;
  }
  monitor.sem = nullptr;
  QVPIPE_LOG(INFO) << "Monitor thread delete ok!";
  return 0;
}

MonitorState::~MonitorState() {
  std::lock_guard<std::mutex> lock(monitor_mutex);
  if (!inited) return;
  MonitorThreadDelete(*this);
  inited = false;
}

int MonitoringPass(MonitorState& monitor) {
  const uint32_t now = PipeNowMs();
  const ExceptCbInfo callback = CallbackCopy(monitor);
  std::vector<Overrun> overruns;
  {
    std::lock_guard<std::mutex> set_lock(monitor.set_mutex);
    for (ThreadPool::Worker* worker : monitor.workers) {
      std::lock_guard<std::mutex> worker_lock(worker->mutex);
      // A task that started after `now` was read has run 0 ms.
      const uint32_t consume = ElapsedMs(now, worker->start_ms);
      if (worker->state != ThreadPool::kWorkerRunning ||
          static_cast<int64_t>(consume) <= static_cast<int64_t>(callback.timeout_ms)) {
        continue;
      }
      overruns.push_back(
          Overrun{worker->pid, worker->tid, worker->last_task_name, static_cast<int32_t>(consume)});
    }
  }
  for (const Overrun& overrun : overruns) {
    ThreadTimeoutInfo info;
    std::memset(&info, 0, sizeof(info));
    info.pid = overrun.pid;
    info.tid = overrun.tid;
    info.task_name = overrun.task_name.c_str();
    info.consumeMs = overrun.consume_ms;
    QVPIPE_LOG(WARN) << "Thread timeout: pid: " << info.pid << " tid: " << info.tid << " , "
                     << overrun.task_name << " timeout threshould: " << callback.timeout_ms
                     << " consumeMs: " << info.consumeMs;
    if (callback.func != nullptr && callback.func(callback.cbCtx, &info) != 0) {
      QVPIPE_LOG(ERROR) << "exceptCb.func failed!";
    }
  }
  monitor.passes.fetch_add(1);
  return 0;
}

}  // namespace

int MonitorThreadInit() {
  MonitorState& monitor = Monitor();
  std::lock_guard<std::mutex> lock(monitor.monitor_mutex);
  if (monitor.inited) return 0;
  monitor.inited = true;
  monitor.running.store(true);
  const int ret = MonitorThreadCreate(monitor);
  if (ret != 0) {
    QVPIPE_LOG(ERROR) << "Create monitor thread failed!" << ret;
    monitor.inited = false;
    monitor.running.store(false);
    return ret;
  }
  QVPIPE_LOG(INFO) << "Create monitor thread ok!";
  std::lock_guard<std::mutex> callback_lock(monitor.callback_mutex);
  monitor.posted_sem = monitor.sem;
  // A registration made while no monitor existed starts the passes now.
  if (monitor.registered) QVIVS_SDK_Osa_SemPost(monitor.sem);
  return 0;
}

void MonitorRegisterWorker(ThreadPool::Worker* worker) {
  MonitorState& monitor = Monitor();
  std::lock_guard<std::mutex> lock(monitor.monitor_mutex);
  std::lock_guard<std::mutex> set_lock(monitor.set_mutex);
  monitor.workers.insert(worker);
}

void MonitorUnregisterWorker(ThreadPool::Worker* worker) {
  MonitorState& monitor = Monitor();
  std::lock_guard<std::mutex> lock(monitor.monitor_mutex);
  bool last = false;
  {
    std::lock_guard<std::mutex> set_lock(monitor.set_mutex);
    monitor.workers.erase(worker);
    last = monitor.workers.empty();
  }
  if (!last || !monitor.inited) return;
  if (MonitorThreadDelete(monitor) != 0) QVPIPE_LOG(FATAL) << "monitor thread delete fail!";
  monitor.inited = false;
  monitor.running.store(false);
  monitor.context.reset();
  std::lock_guard<std::mutex> callback_lock(monitor.callback_mutex);
  std::memset(&monitor.callback, 0, sizeof(monitor.callback));
  monitor.registered = false;
}

int MonitoringFunc() { return MonitoringPass(Monitor()); }

bool MonitorInited() {
  MonitorState& monitor = Monitor();
  std::lock_guard<std::mutex> lock(monitor.monitor_mutex);
  return monitor.inited;
}

uint64_t MonitorPassCount() { return Monitor().passes.load(); }

size_t MonitoredWorkerCount() {
  MonitorState& monitor = Monitor();
  std::lock_guard<std::mutex> set_lock(monitor.set_mutex);
  return monitor.workers.size();
}

}  // namespace internal

int32_t RegisterExceptionCb(const ExceptCbInfo* info) {
  if (info == nullptr) {
    QVPIPE_LOG(ERROR) << "exception callback record is null";
    return -1;
  }
  internal::MonitorState& monitor = internal::Monitor();
  std::lock_guard<std::mutex> callback_lock(monitor.callback_mutex);
  std::memcpy(&monitor.callback, info, sizeof(monitor.callback));
  if (monitor.callback.period_ms <= internal::kShortestMonitorMs) {
    monitor.callback.period_ms = internal::kShortestMonitorMs;
  }
  if (monitor.callback.timeout_ms <= internal::kShortestMonitorMs) {
    monitor.callback.timeout_ms = internal::kShortestMonitorMs;
  }
  monitor.registered = true;
  if (monitor.posted_sem != nullptr && QVIVS_SDK_Osa_SemPost(monitor.posted_sem) != 0) {
    QVPIPE_LOG(FATAL) << "SemPost failed!";
  }
  return 0;
}

}  // namespace qvpipe
