/*
 * Runs queued tasks on a fixed set of threads and counts those that finish. Start creates a Worker
 * record and a thread per index; each thread applies its nice level, affinity and name in
 * ThreadBody, then takes tasks from the front of the shared queue in RunWorker. queue_mutex_
 * covers the queue, the stop flag and the worker list, while each worker's own mutex covers its
 * published info. Where both are held, queue_mutex_ is taken first; keep that order to avoid a
 * deadlock.
 */
#include "threadpool/threadpool.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "qvai_log.h"
#include "qvivs_sdk_osa_time.h"
#include "threadpool/threadpool_monitor.h"
#include "util/string_util.h"
#include "util/thread_pool.h"

namespace qvai {
namespace {

constexpr size_t kWorkerNameLength = 20;
constexpr int32_t kAffinityBits = 1024;

int32_t NowMs() { return QVIVS_SDK_Osa_GetCurMs(); }

}  // namespace

// The pool owns each record through a unique_ptr, so its address stays the same when workers_
// changes. The thread and the monitor registry refer to it by that address, so it must outlive
// both uses.
class ThreadPool::Worker {
 public:
  Worker(ThreadPool* owner, int32_t position)
      : pool(owner), name_prefix(owner->name_prefix_), index(position) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  ThreadPool* const pool;
  const std::string name_prefix;
  qvivs_sdk_osa_thr_hdl thread = nullptr;  // written by the starting thread
  const int32_t index;
  std::mutex mutex;  // guards the fields below once the thread runs
  WorkerInfo info;
};

// A requested count of 0 becomes 1, since a pool without workers would never run a task.
ThreadPool::ThreadPool(int32_t thread_count)
    : thread_count_(thread_count == 0 ? 1 : thread_count),
      priority_(threadpool_monitor::MiddleRoundRobinPriority()) {}

// Tasks still queued are dropped without running and never reach the completed count, while a task
// already running is finished before its thread is joined. A task queued after the swap can still
// run, because workers look at the queue before the stop flag.
ThreadPool::~ThreadPool() {
  std::deque<Task> dropped;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    dropped.swap(tasks_);
    // Set under the queue lock, so a worker cannot find the flag false and then miss the notify
    // before it waits.
    stopping_ = true;
  }
  queue_cond_.notify_all();
  // Outside the lock: what a task holds may log or schedule as it goes.
  dropped.clear();
  for (size_t i = 0; i < workers_.size(); ++i) {
    Worker* worker = workers_[i].get();
    // Joined without queue_mutex_ held, because the worker needs that mutex to see the stop flag
    // and leave its loop.
    if (QVIVS_SDK_Osa_ThrDelete(worker->thread, 0) != 0) QVAI_LOG(FATAL) << "thread delete fail!";
    threadpool_monitor::UnregisterWorker(worker);
    // The slot is emptied under the lock, so Workers sees either a whole record or null; the
    // vector keeps its size for the loop.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    workers_[i].reset();
  }
}

qvpipe::Status ThreadPool::Start() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (started_) {
      return qvpipe::Status(qvpipe::StatusCode::kFailedPrecondition, "thread pool already started");
    }
    // Stays true even if a thread fails to start below, so the pool cannot be started again;
    // workers already running then remain until the destructor.
    started_ = true;
    workers_.reserve(static_cast<size_t>(thread_count_));
  }
  for (int32_t index = 0; index < thread_count_; ++index) {
    auto owned = std::make_unique<Worker>(this, index);
    Worker* worker = owned.get();
    // State and registration come before the thread: a worker that is
    // already idle keeps its state, and another pool's last join cannot
    // stop the monitor between this start and the workers' registration.
    worker->info.index = index;
    worker->info.state = kWorkerStart;
    threadpool_monitor::RegisterWorker(worker);
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      workers_.push_back(std::move(owned));
    }
    const int ret = CreateWorkerThread(worker);
    if (ret != 0) {
      QVAI_LOG(ERROR) << "thread create fail!" << ret;
      threadpool_monitor::UnregisterWorker(worker);
      std::lock_guard<std::mutex> lock(queue_mutex_);
      // Removes the record added above, after it was unregistered, so the registry never keeps the
      // address of a destroyed worker.
      workers_.pop_back();
      return qvpipe::Status(qvpipe::StatusCode::kInternal,
                            "thread create fail! ret: " + std::to_string(ret));
    }
  }
  return threadpool_monitor::MonitorThreadInit();
}

void ThreadPool::Schedule(Task task) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    tasks_.push_back(std::move(task));
  }
  queue_cond_.notify_one();
}

// Returns true once at least count tasks have finished, or false if the deadline passes first. A
// task that threw a std::exception counts as finished too.
bool ThreadPool::WaitCompleted(int32_t count, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(completion_mutex_);
  return completion_cond_.wait_until(lock, deadline,
                                     [&] { return completed_count_.load() >= count; });
}

std::vector<ThreadPool::WorkerInfo> ThreadPool::Workers() const {
  std::vector<WorkerInfo> infos;
  std::lock_guard<std::mutex> lock(queue_mutex_);
  for (const std::unique_ptr<Worker>& worker : workers_) {
    if (worker == nullptr) continue;  // already joined by the destructor
    std::lock_guard<std::mutex> worker_lock(worker->mutex);
    infos.push_back(worker->info);
  }
  return infos;
}

int ThreadPool::CreateWorkerThread(Worker* worker) {
  qvivs_sdk_osa_thr_create_prm_s prm{};
  prm.entry = &ThreadPool::ThreadBody;
  prm.arg = worker;
  prm.priority = priority_;
  prm.stackSize = 0;
  prm.schedType = qvpipe::SchedTypeOfPolicy(sched_policy_);
  std::snprintf(prm.name, sizeof(prm.name), "qvpipe_thread");
  return QVIVS_SDK_Osa_ThrCreate(&worker->thread, &prm);
}

void* ThreadPool::ThreadBody(void* arg) {
  auto* worker = static_cast<Worker*>(arg);
  ThreadPool* pool = worker->pool;
  const std::set<int32_t> cpus = pool->cpu_set_;
  const std::string thread_name =
      (worker->name_prefix + "/" + std::to_string(QVIVS_SDK_Osa_GetTid()))
          .substr(0, kWorkerNameLength);

  if (pool->nice_level_ != 0) {
    // nice can return -1 as a valid new level, so errno is cleared first and only -1 with errno
    // set counts as failure. For example, level 0 changed by -1 gives -1 with errno still 0.
    errno = 0;
    if (nice(pool->nice_level_) == -1 && errno != 0) {
      QVAI_LOG(ERROR) << "Error : " << std::strerror(errno)
                      << "Could not change the nice priority level by " << pool->nice_level_;
    } else {
      QVAI_LOG(TRACE) << "Changed the nice priority level by " << pool->nice_level_;
    }
  }

  if (!cpus.empty()) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int32_t id : cpus) {
      if (id >= 0 && id < kAffinityBits) CPU_SET(static_cast<size_t>(id), &mask);
    }
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      worker->info.cpu_set = cpus;
    }
    const int rc = pthread_setaffinity_np(pthread_self(), sizeof(mask), &mask);
    if (rc != 0) {
      QVAI_LOG(ERROR) << "Error : " << std::strerror(rc)
                      << "Failed to set processor affinity. Ignore processor affinity setting "
                         "for now.";
    } else {
      QVAI_LOG(INFO) << "Thread Name(cpu_set/pid) :" << thread_name;
      QVAI_LOG(TRACE) << "Pinned the thread pool executor to processor "
                      << qvpipe::SetToString(std::set<int>(cpus.begin(), cpus.end()),
                                             ", processor ")
                      << ".";
    }
  } else {
    std::lock_guard<std::mutex> lock(worker->mutex);
    // Here -1 stands for no affinity request.
    worker->info.cpu_set = {-1};
  }

  const int rc = pthread_setname_np(pthread_self(), thread_name.c_str());
  if (rc != 0) {
    QVAI_LOG(ERROR) << "Error : " << std::strerror(rc)
                    << "Failed to set name for thread: " << thread_name;
  }
  pool->RunWorker(worker);
  return nullptr;
}

// Holds queue_mutex_ at the head of each loop turn and gives it up only while a task is processed
// or the thread waits.
void ThreadPool::RunWorker(Worker* worker) {
  QVAI_LOG(INFO) << "get thr id:" << worker->index << "success!";
  const int32_t pid = QVIVS_SDK_Osa_GetPid();
  const int32_t tid = QVIVS_SDK_Osa_GetTid();
  {
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->info.pid = pid;
    worker->info.tid = tid;
  }
  QVAI_LOG(INFO) << "pid:" << pid << "tid:" << tid;

  std::unique_lock<std::mutex> queue_lock(queue_mutex_);
  for (;;) {
    while (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      queue_lock.unlock();
      // The task writes a copy: the record's name is read under its lock.
      std::string name;
      {
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->info.state = kWorkerRunning;
        ++worker->info.run_cnt;
        worker->info.start_ms = NowMs();
        name = worker->info.task_name;
      }
      QVAI_LOG(INFO) << "Task name : " << name << "process start!";
      try {
        task(name);
      } catch (const std::exception& error) {
        // The thread's entry is a C boundary: nothing may leave it.
        QVAI_LOG(ERROR) << "Task name : " << name << "failed: " << error.what();
      }
      QVAI_LOG(INFO) << "Task name : " << name << "process done!";
      {
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->info.task_name = name;
        worker->info.end_ms = NowMs();
        worker->info.state = kWorkerDone;
      }
      // Destroyed before the count rises, so a waiter that sees the count
      // also sees what the task held released.
      task = nullptr;
      FinishTask();
      queue_lock.lock();
    }
    if (stopping_) {
      std::lock_guard<std::mutex> lock(worker->mutex);
      worker->info.state = kWorkerStop;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      worker->info.state = kWorkerIdle;
      ++worker->info.idle_cnt;
    }
    // No predicate is needed: after any wakeup, spurious ones included, the loop checks the queue
    // and the stop flag again. idle_cnt therefore counts waits, not spells without work.
    queue_cond_.wait(queue_lock);
  }
}

void ThreadPool::FinishTask() {
  {
    std::lock_guard<std::mutex> lock(completion_mutex_);
    // The count is atomic, but raising it under the mutex keeps a waiter from testing the old
    // value and then sleeping through the notify.
    completed_count_.fetch_add(1);
  }
  completion_cond_.notify_all();
}

}  // namespace qvai
