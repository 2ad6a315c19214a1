// The dataflow framework's worker pool: named worker threads drain one FIFO
// queue of tasks; each worker keeps run, idle and busy counters for a
// use-ratio table, and with self adaption the pool grows by one worker a
// second while every worker is stuck in a long task and work waits. Every
// worker is watched by the process-wide task monitor (util/task_monitor.h).
#pragma once

#include <atomic>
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

namespace qvpipe {

class TimerUtil;

// The pool's thread settings.
struct ThreadOptions {
  int32_t stack_size = 0;           // kept; workers get the default stack
  int32_t nice_priority_level = 0;  // `nice` increment per worker; 0 = none
  std::set<int32_t> cpu_set;        // processors to pin to; empty = none
  std::string name_prefix;          // kept for the executor
  std::string thread_policy;        // "SCHED_RR", "DEFAULT", "SCHED_OTHER", "SCHED_FIFO"
  int32_t thread_priority = 0;      // scheduling priority at creation
  int32_t extra_thread_option = 0;  // 1 = self adaption
};

// The thread service's scheduling type for a policy text: "SCHED_OTHER" 1,
// "SCHED_FIFO" 3, everything else (the empty text included) 2 (SCHED_RR).
int32_t SchedTypeOfPolicy(const std::string& policy);

// "<pool name>/<tid>" cut to the 15 characters a thread name may hold.
std::string WorkerThreadName(const std::string& pool_name, int32_t tid);

// Percentage of `elapsed_ms` spent busy; 100 when elapsed is 0. Computed in
// 64 bits: busy times of many hours do not overflow.
uint32_t UseRatioPercent(uint32_t busy_ms, uint32_t elapsed_ms);

// The calling thread's kernel thread id (the gettid system call). Any thread.
int32_t GetTid();

class ThreadPool {
 public:
  // A task writes the name of the work it performs into its argument.
  using Task = std::function<void(std::string&)>;

  enum WorkerState : int32_t {
    kWorkerUnknown = 0,
    kWorkerStart = 1,
    kWorkerStop = 2,
    kWorkerRunning = 3,
    kWorkerDone = 4,
    kWorkerIdle = 5,
  };

  // One worker thread. Fields that change after start are guarded by
  // `mutex` (lock order: pool lock, then a worker lock; the monitor's set
  // lock, then a worker lock).
  class Worker {
   public:
    Worker(ThreadPool* pool, const std::string& name, int32_t index);
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts the thread; 0 or the thread service's failure (logged).
    // Called with the pool lock held.
    int ThrCreate();
    // Waits for the thread to end and takes the worker off the monitor.
    void Join();

    std::mutex mutex;
    ThreadPool* const pool;
    const std::string name;
    qvivs_sdk_osa_thr_hdl thread = nullptr;  // written under the pool lock
    const int32_t index;
    int32_t pid = 0;
    int32_t tid = 0;
    uint32_t run_cnt = 0;
    uint32_t idle_cnt = 0;
    std::string last_task_name;
    std::set<int32_t> cpu_set;
    uint32_t start_ms = 0;
    uint32_t end_ms = 0;
    uint32_t epoch_start_ms = 0;
    uint32_t busy_ms = 0;
    int32_t state = kWorkerUnknown;
    // An idle worker sleeps on its own condition, so that a new task wakes
    // one worker, not all; `signalled` is guarded by the pool lock.
    std::condition_variable wake;
    bool signalled = false;
    // Pool lock: the worker runs a task; that task queued work and woke
    // nobody for it, as this worker takes the queue's next task when the
    // task ends; the worker sleeps with a time limit.
    bool in_task = false;
    bool holds_wake = false;
    bool timed_sleep = false;
    // Pool lock: the processor the worker last went to sleep on (-1: none).
    int32_t sleep_cpu = -1;

   private:
    static void* ThreadBody(void* arg);
  };

  // No thread is created here; `num_threads` 0 means 1.
  ThreadPool(const ThreadOptions& thread_options, const std::string& name, int32_t num_threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Stops the adaptation timer, lets the workers drain the queue and joins
  // them. Tasks of a pool whose workers never started are dropped unrun.
  // Not from one of the pool's own tasks.
  ~ThreadPool();

  // Starts the workers, waits until each runs, starts the task monitor and,
  // with self adaption, the one-second adaptation timer. Call once. An error
  // when a thread cannot be created (e.g. real-time scheduling refused):
  // the workers that did start keep running until the pool is destroyed.
  Status StartWorkers();
  // Queues a task and wakes at most one sleeping worker (IdleWorkerToWake),
  // unless workers still looking for work or already woken are
  // enough for the queued tasks. From a task on one of this pool's own
  // workers, the first task it queues wakes nobody while a worker watches
  // the queue or sleeps with a time limit: the scheduling worker takes the
  // next task itself when its task ends (then wakes one worker if more wait),
  // and should its task go on for long, the time-limited sleeper takes it
  // within kHeldWakeLimit. Any thread; never blocks on tasks.
  // While the task runs, the monitor and the use-ratio table show `name`
  // (empty when none is given); afterwards what the task wrote into its
  // argument, which starts as `name`.
  void Schedule(Task task, std::string name = std::string());

  int32_t num_threads() const;
  const ThreadOptions& thread_options() const { return thread_options_; }
  const std::string& name() const { return name_; }

  // Debug commands: "thread" / "thread_use_print" [file] [size],
  // "thread_use_en" [epoch s] [file] [size], "all". Always OK.
  Status Debug(int argc, const char* const* argv);
  // Periodic use-ratio table every `epoch_s` seconds (0: off) to the log
  // and, when named, to `stat_name`. Restarts every worker's period.
  Status EnableUseStatistics(uint32_t epoch_s, const std::string& stat_name, int32_t stat_mode);
  // Prints the use-ratio table now (log, and `file` when not empty).
  void PrintUseRatio(const std::string& file, int32_t log_file_size);
  // One self-adaption step (the timer runs it once a second).
  void ThreadAdaptation();

  // From a task on one of any pool's workers: shows `name` as the worker's
  // task name at once (to the monitor and the table) instead of after the
  // task. No effect on other threads.
  static void PublishTaskName(const std::string& name);

  // From a task on one of any pool's workers that goes on with work it
  // would otherwise have queued: the monitor, the time-out and the table
  // see a new task named `name` start now, and a wake the task held for
  // work it queued is given up (one worker woken if the queue needs it).
  // No effect on other threads.
  static void BeginFollowingTask(const std::string& name);

  // Which idle worker (`idle` not empty, the one that went idle last at the
  // back) a thread on processor `caller_cpu` (-1: unknown) wakes: the last
  // one that did not go to sleep on the caller's processor, else the last.
  // A real-time worker wakes on the processor it slept on and there at once
  // preempts a caller of a lower class, such as a host thread feeding the
  // graph, which then waits for the worker's whole run (and its watch for
  // more work) while other processors idle.
  static size_t IdleWorkerToWake(const std::vector<Worker*>& idle, int32_t caller_cpu);

  // How many times a worker came back from waiting for work. For tests.
  uint64_t WakeUpsForTest() const { return wake_ups_.load(); }

  // Longest time a task queued by a running task waits for a worker when
  // the scheduling task does not end (it blocks or runs long).
  static constexpr uint32_t kHeldWakeLimitMs = 10;

 private:
  void RunWorker(int32_t index);
  // Before it sleeps, a worker that ran out of work watches the queue for a
  // few microseconds: work handed on from one task to the next is taken
  // without a wake-up. True when work came. Called and returns with `lock`
  // held.
  bool SpinForWork(std::unique_lock<std::mutex>& lock);
  // Takes the idle worker that IdleWorkerToWake picks for the calling
  // thread off the list and wakes it (after `lock` is released by the
  // caller: returned); null when none.
  Worker* TakeIdleWorkerLocked();
  // Sleeps until woken or stopped; with a time limit while a held wake
  // needs a watcher or the pool was busy lately. Pool lock held.
  void SleepForWork(Worker* worker, std::unique_lock<std::mutex>& lock);
  void PrintUseRatioLocked(const std::string& file, int32_t log_file_size);
  void PeriodicStatisticsLocked();
  void RestartWorkerPeriodsLocked(uint32_t now);
  // Creates worker `index` at the end of the list; under the pool lock.
  int AddWorkerLocked();

  const std::string name_;
  std::vector<std::unique_ptr<Worker>> workers_;
  int32_t num_threads_;
  mutable std::mutex mutex_;
  // Idle workers, the one that went idle last at the back; workers taken
  // off it to run queued work and not awake yet.
  std::vector<Worker*> idle_workers_;
  size_t wakes_pending_ = 0;
  // Wakes held by running tasks (see Schedule); workers sleeping with a
  // time limit; limited sleeps in a row that found no work (after a few the
  // watcher sleeps without limit until work comes).
  size_t held_wakes_ = 0;
  size_t timed_sleepers_ = 0;
  uint32_t empty_timeouts_ = 0;
  // Workers watching the queue before they sleep; the queue's length as
  // they read it without the lock.
  size_t spinning_ = 0;
  std::atomic<size_t> queued_{0};
  std::atomic<uint64_t> wake_ups_{0};
  bool stop_ = false;
  bool started_ = false;
  struct QueuedTask {
    Task task;
    std::string name;
  };
  std::deque<QueuedTask> tasks_;
  std::unique_ptr<TimerUtil> adaptation_timer_;
  const ThreadOptions thread_options_;
  std::string stat_name_;
  uint32_t epoch_ = 0;
  uint32_t epoch_start_ = 0;
  int32_t stat_mode_ = 0;
  std::atomic<int32_t> running_num_threads_{0};
};

}  // namespace qvpipe
