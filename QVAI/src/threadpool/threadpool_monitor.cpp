/*
 * Keeps one process-wide monitor thread alive while pool workers are registered. Pools register
 * their workers first and then call MonitorThreadInit, which creates the semaphore and the thread
 * once; removing the last worker posts the semaphore, waits for the thread to exit and deletes
 * both. registry_mutex is held throughout a start or a stop, so the two cannot overlap.
 */
#include "threadpool/threadpool_monitor.h"

#include <sched.h>

#include <cstdio>
#include <mutex>
#include <set>

#include "qvai_log.h"
#include "qvivs_sdk_osa_sem.h"
#include "qvivs_sdk_osa_thr.h"
#include "qvivs_sdk_osa_time.h"

namespace qvai {
namespace threadpool_monitor {
namespace {

struct MonitorState {
  std::mutex registry_mutex;
  // Addresses serve only as identities and are never dereferenced here; registering the same one
  // twice counts once.
  std::set<const void*> workers;
  bool inited = false;
  qvivs_sdk_osa_sem_hdl sem = nullptr;
  qvivs_sdk_osa_thr_hdl thread = nullptr;
};

MonitorState& Monitor() {
  static MonitorState* state = new MonitorState;  // outlives every pool
  return *state;
}

// Nothing posts the semaphore while the monitor runs, so it waits from its
// start until the stop and checks nothing.
void* MonitorThreadTask(void*) {
  MonitorState& monitor = Monitor();
  QVAI_LOG(INFO) << "monitor task pid: " << QVIVS_SDK_Osa_GetPid()
                 << " tid: " << QVIVS_SDK_Osa_GetTid();
  if (QVIVS_SDK_Osa_SemPend(monitor.sem, -1) != 0) QVAI_LOG(FATAL) << "SemPend failed!";
  // The handle was written before the thread could start.
  QVIVS_SDK_Osa_ThrExit(monitor.thread, nullptr);
  return nullptr;
}

// Under the registry lock.
int MonitorThreadCreate() {
  MonitorState& monitor = Monitor();
  qvivs_sdk_osa_sem_create_prm_s sem_prm{};
  sem_prm.debug = 1;
  sem_prm.maxCount = 1;
  sem_prm.initCount = 0;
  std::snprintf(sem_prm.name, sizeof(sem_prm.name), "exceptSem");
  int ret = QVIVS_SDK_Osa_SemCreate(&monitor.sem, &sem_prm);
  if (ret != 0) {
    QVAI_LOG(ERROR) << "SemCreate failed!";
    return ret;
  }
  qvivs_sdk_osa_thr_create_prm_s thr_prm{};
  thr_prm.entry = &MonitorThreadTask;
  thr_prm.priority = MiddleRoundRobinPriority();
  thr_prm.stackSize = 0;
  thr_prm.schedType = 0;
  std::snprintf(thr_prm.name, sizeof(thr_prm.name), "TskMonitor");
  ret = QVIVS_SDK_Osa_ThrCreate(&monitor.thread, &thr_prm);
  if (ret != 0) {
    // A refused start leaves no thread behind.
    QVAI_LOG(ERROR) << "ThrCreate failed!";
    // Removes the semaphore made above, so a later MonitorThreadInit can begin again from nothing.
    QVIVS_SDK_Osa_SemDelete(monitor.sem);
    monitor.sem = nullptr;
    return ret;
  }
  return 0;
}

void WaitMonitorThreadExit() {
  // Polls every 10 ms; the semaphore must have been posted before, or the loop does not end.
  while (QVIVS_SDK_Osa_ThrIsExit(Monitor().thread) == 0) {
    QVAI_LOG(INFO) << "wait for thread exit and sleep 10 ms";
    QVIVS_SDK_Osa_Msleep(10);
  }
}

// Under the registry lock.
int MonitorThreadDelete() {
  MonitorState& monitor = Monitor();
  // The order matters: the post lets the thread run to its end, the wait confirms it, and only
  // then are the thread and the semaphore it waited on deleted.
  QVIVS_SDK_Osa_SemPost(monitor.sem);
  WaitMonitorThreadExit();
  int ret = QVIVS_SDK_Osa_ThrDelete(monitor.thread, 1);
  if (ret != 0) {
    QVAI_LOG(WARN) << "Delete Monitor thr failed: " << ret;
    return ret;
  }
  ret = QVIVS_SDK_Osa_SemDelete(monitor.sem);
  if (ret != 0) {
    QVAI_LOG(WARN) << " Delete Monitor Sem failed: " << ret;
    return ret;
  }
  QVAI_LOG(INFO) << "Monitor thread delete ok!";
  return 0;
}

}  // namespace

void RegisterWorker(const void* worker) {
  MonitorState& monitor = Monitor();
  std::lock_guard<std::mutex> lock(monitor.registry_mutex);
  monitor.workers.insert(worker);
}

void UnregisterWorker(const void* worker) {
  MonitorState& monitor = Monitor();
  std::lock_guard<std::mutex> lock(monitor.registry_mutex);
  monitor.workers.erase(worker);
  // The monitor stops only when the last worker of the last pool leaves: with two pools of 2
  // workers, the fourth removal stops it.
  if (!monitor.workers.empty() || !monitor.inited) return;
  // Waiting with registry_mutex held cannot deadlock, as the monitor thread does not take that
  // mutex.
  if (MonitorThreadDelete() != 0) QVAI_LOG(FATAL) << "monitor thread delete fail!";
  monitor.inited = false;
  monitor.sem = nullptr;
  monitor.thread = nullptr;
}

qvpipe::Status MonitorThreadInit() {
  MonitorState& monitor = Monitor();
  std::lock_guard<std::mutex> lock(monitor.registry_mutex);
  // Later pools share the running monitor. The flag is set only after a successful creation, so a
  // failed one is tried again by the next call.
  if (monitor.inited) return qvpipe::Status();
  const int ret = MonitorThreadCreate();
  if (ret != 0) {
    QVAI_LOG(ERROR) << "Create monitor thread failed!" << ret;
    return qvpipe::Status(qvpipe::StatusCode::kInternal,
                          "Create monitor thread failed! ret: " + std::to_string(ret));
  }
  monitor.inited = true;
  QVAI_LOG(INFO) << "Create monitor thread ok!";
  return qvpipe::Status();
}

int32_t MiddleRoundRobinPriority() {
  const int low = sched_get_priority_min(SCHED_RR);
  const int high = sched_get_priority_max(SCHED_RR);
  // On Linux, where SCHED_RR runs from 1 to 99, this gives 1 + 98 / 2 = 50.
  return low + (high - low) / 2;
}

bool MonitorRunning() {
  MonitorState& monitor = Monitor();
  std::lock_guard<std::mutex> lock(monitor.registry_mutex);
  return monitor.inited;
}

}  // namespace threadpool_monitor
}  // namespace qvai
