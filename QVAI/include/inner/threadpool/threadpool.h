// The business framework's own worker pool: parallel operator creation and
// the host's background tasks. Workers drain one FIFO queue of tasks and
// record their state; every finished task raises the completed count and
// signals the completion condition.
//
// The first started pool of the process also starts the monitor thread
// "TskMonitor" (semaphore "exceptSem"), which watches nothing and stops when
// the last worker of the last pool is joined.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qvivs_sdk_osa_thr.h"
#include "util/status.h"

namespace qvai {

class ThreadPool {
 public:
  // A task writes the name of its work into its argument.
  using Task = std::function<void(std::string&)>;

  enum WorkerState : int32_t {
    kWorkerUnknown = 0,
    kWorkerStart = 1,
    kWorkerStop = 2,
    kWorkerRunning = 3,
    kWorkerDone = 4,
    kWorkerIdle = 5,
  };

  // A copy of one worker's record.
  struct WorkerInfo {
    int32_t index = 0;
    int32_t pid = 0;
    int32_t tid = 0;
    int32_t run_cnt = 0;
    int32_t idle_cnt = 0;
    std::string task_name;
    std::set<int32_t> cpu_set;  // the processors it was pinned to, or {-1}
    int32_t start_ms = 0;       // of the last task, monotonic
    int32_t end_ms = 0;
    int32_t state = kWorkerUnknown;
  };

  class Worker;

  // No thread yet; a count of 0 means 1.
  explicit ThreadPool(int32_t thread_count);
  // Drops the queued tasks, lets running ones finish and joins the workers;
  // a pool never started only sets its stopping flag. Not from a task of
  // this pool.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Settings read when the workers start: the thread-name prefix, a nice
  // increment (0: none), processors to pin to, the scheduling policy
  // ("SCHED_RR", "DEFAULT", "SCHED_OTHER", "SCHED_FIFO"; others as
  // "SCHED_RR") and its priority (default: the middle of the SCHED_RR range).
  void set_name_prefix(const std::string& prefix) { name_prefix_ = prefix; }
  void set_nice_level(int32_t level) { nice_level_ = level; }
  void set_cpu_set(const std::set<int32_t>& cpus) { cpu_set_ = cpus; }
  void set_sched_policy(const std::string& policy) { sched_policy_ = policy; }
  void set_priority(int32_t priority) { priority_ = priority; }

  // Starts the workers, then the monitor when none runs. Internal (-13)
  // "thread create fail!" or "Create monitor thread failed!" when the system
  // refuses a thread (e.g. real-time scheduling without the rights); workers
  // that did start run until the pool is destroyed. Failed precondition
  // (-9) when called again. Not concurrently with other calls on this pool.
  qvpipe::Status Start();
  // Queues a task and wakes one worker. Any thread.
  void Schedule(Task task);

  int32_t thread_count() const { return thread_count_; }
  // Tasks finished since construction. Any thread.
  int32_t completed_count() const { return completed_count_.load(); }
  // Waits on the completion condition until `count` tasks have finished;
  // false when `deadline` passes first. Any thread.
  bool WaitCompleted(int32_t count, std::chrono::steady_clock::time_point deadline);
  // The lock a finishing worker takes to signal completion: holding it holds
  // every finishing worker in state 4.
  std::mutex& completion_mutex() { return completion_mutex_; }

  // Copies of the started workers' records, in index order. Any thread.
  std::vector<WorkerInfo> Workers() const;

 private:
  static void* ThreadBody(void* arg);
  int CreateWorkerThread(Worker* worker);
  void RunWorker(Worker* worker);
  void FinishTask();

  std::mutex completion_mutex_;
  std::condition_variable completion_cond_;
  // Read without the completion lock by completed_count(): atomic.
  std::atomic<int32_t> completed_count_{0};
  std::string name_prefix_;
  std::vector<std::unique_ptr<Worker>> workers_;
  const int32_t thread_count_;
  mutable std::mutex queue_mutex_;
  std::condition_variable queue_cond_;
  bool stopping_ = false;
  bool started_ = false;
  std::deque<Task> tasks_;
  int32_t nice_level_ = 0;
  std::set<int32_t> cpu_set_;
  std::string sched_policy_;
  int32_t priority_;
};

}  // namespace qvai
