#include "util/thread_pool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "log/qvpipe_log.h"
#include "qvivs_sdk_osa_time.h"
#include "qvivs_sdk_utils_thrtracer.h"
#include "util/pipe_clock.h"
#include "util/string_util.h"
#include "util/table_util.h"
#include "util/task_monitor_internal.h"
#include "util/timer_util.h"

namespace qvpipe {
namespace {

constexpr size_t kThreadNameLength = 15;
constexpr int kAffinityBits = 1024;
constexpr uint32_t kAdaptationBusyMs = 200;
constexpr uint32_t kAdaptationPeriodMs = 1000;
// About the time a sleeping thread takes to wake up on a busy host.
constexpr auto kSpinForWork = std::chrono::microseconds(50);
// Limited sleeps in a row without work after which the watcher sleeps
// without limit: a pool idle this long wakes nobody until work comes.
constexpr uint32_t kWatchedIdleSleeps = 10;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Read once per process: the processors this process may run on.
bool SeveralCpusAllowed() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return true;
  return CPU_COUNT(&allowed) > 1;
}

using internal::ElapsedMs;
using internal::PipeNowMs;

// The worker whose thread this is; lets a task publish its name.
thread_local ThreadPool::Worker* current_worker = nullptr;

// Argument `position` of a debug command; null when missing.
const char* DebugArg(int argc, const char* const* argv, int position) {
  if (position >= argc) return nullptr;
  return argv[position];
}

int32_t ReadInt(const char* text) {
  return text == nullptr ? 0 : static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

}  // namespace

int32_t SchedTypeOfPolicy(const std::string& policy) {
  if (policy == "SCHED_OTHER") return 1;
  if (policy == "SCHED_FIFO") return 3;
  return 2;  // "SCHED_RR", "DEFAULT" and anything else
}

std::string WorkerThreadName(const std::string& pool_name, int32_t tid) {
  return (pool_name + "/" + std::to_string(tid)).substr(0, kThreadNameLength);
}

int32_t GetTid() { return static_cast<int32_t>(syscall(SYS_gettid)); }

uint32_t UseRatioPercent(uint32_t busy_ms, uint32_t elapsed_ms) {
  if (elapsed_ms == 0) return 100;
  return static_cast<uint32_t>(static_cast<uint64_t>(busy_ms) * 100u / elapsed_ms);
}

ThreadPool::Worker::Worker(ThreadPool* owner, const std::string& worker_name, int32_t worker_index)
    : pool(owner), name(worker_name), index(worker_index) {}

int ThreadPool::Worker::ThrCreate() {
  qvivs_sdk_osa_thr_create_prm_s prm{};
  prm.entry = &Worker::ThreadBody;
  prm.arg = this;
  prm.priority = pool->thread_options_.thread_priority;
  prm.stackSize = 0;
  prm.schedType = SchedTypeOfPolicy(pool->thread_options_.thread_policy);
  std::snprintf(prm.name, sizeof(prm.name), "%.127s", name.c_str());
  const int ret = QVIVS_SDK_Osa_ThrCreate(&thread, &prm);
  if (ret != 0) {
    // The environment can refuse (no real-time rights): the caller reports
    // it instead of ending the process. A failed creation leaves no thread
    // and a null handle, so nothing is joined here under the pool lock.
    QVPIPE_LOG(ERROR) << "thread create fail!" << ret;
  }
  return ret;
}

void* ThreadPool::Worker::ThreadBody(void* arg) {
  auto* worker = static_cast<Worker*>(arg);
  const ThreadOptions& options = worker->pool->thread_options_;
  const std::string thread_name = WorkerThreadName(worker->name, GetTid());

  if (options.nice_priority_level != 0) {
    errno = 0;
    if (nice(options.nice_priority_level) == -1 && errno != 0) {
      QVPIPE_LOG(ERROR) << "Error : " << std::strerror(errno)
                        << "Could not change the nice priority level by "
                        << options.nice_priority_level;
    } else {
      QVPIPE_LOG(TRACE) << "Changed the nice priority level by " << options.nice_priority_level;
    }
  }

  if (!options.cpu_set.empty()) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int32_t id : options.cpu_set) {
      if (id >= 0 && id < kAffinityBits) CPU_SET(static_cast<size_t>(id), &mask);
    }
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      worker->cpu_set.insert(options.cpu_set.begin(), options.cpu_set.end());
    }
    const int rc = pthread_setaffinity_np(pthread_self(), sizeof(mask), &mask);
    if (rc != 0) {
      QVPIPE_LOG(ERROR) << "Error : " << std::strerror(rc)
                        << "Failed to set processor affinity. Ignore processor affinity setting "
                           "for now.";
    } else {
      QVPIPE_LOG(INFO) << "Thread Name(cpu_set/pid) :" << thread_name;
      QVPIPE_LOG(TRACE) << "Pinned the thread pool executor to processor "
                        << SetToString(
                               std::set<int>(options.cpu_set.begin(), options.cpu_set.end()),
                               ", processor ")
                        << ".";
    }
  } else {
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->cpu_set = {-1};
  }

  const int rc = pthread_setname_np(pthread_self(), thread_name.c_str());
  if (rc != 0) {
    QVPIPE_LOG(ERROR) << "Error : " << std::strerror(rc)
                      << "Failed to set name for thread: " << thread_name;
  }

  internal::MonitorRegisterWorker(worker);
  // The tracer keeps at most 128 threads; a pool beyond that runs untraced.
  QVIVS_SDK_Utils_ThrTracer_SignIn(pthread_self(), thread_name.c_str());
  worker->pool->RunWorker(worker->index);
  return nullptr;
}

void ThreadPool::Worker::Join() {
  if (thread == nullptr) return;
  const int ret = QVIVS_SDK_Osa_ThrDelete(thread, 0);
  if (ret != 0) QVPIPE_LOG(FATAL) << "thread delete fail!";
  thread = nullptr;
  internal::MonitorUnregisterWorker(this);
}

ThreadPool::ThreadPool(const ThreadOptions& thread_options, const std::string& name,
                       int32_t num_threads)
    : name_(name),
      num_threads_(num_threads == 0 ? 1 : num_threads),
      thread_options_(thread_options) {}

ThreadPool::~ThreadPool() {
  // Stopped first, with no pool lock held: a running adaptation step takes
  // that lock and finishes before StopTimer returns.
  if (adaptation_timer_ != nullptr) adaptation_timer_->StopTimer();
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    count = workers_.size();
    for (const std::unique_ptr<Worker>& worker : workers_) worker->wake.notify_one();
  }
  // The list stays in place until every worker is joined: a worker that the
  // adaptation step added just before may still look itself up in it.
  for (size_t i = 0; i < count; ++i) {
    Worker* worker = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      worker = workers_[i].get();
    }
    worker->Join();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.clear();
  }
  adaptation_timer_.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.clear();
}

int ThreadPool::AddWorkerLocked() {
  const auto index = static_cast<int32_t>(workers_.size());
  workers_.push_back(std::make_unique<Worker>(this, name_, index));
  Worker* worker = workers_.back().get();
  const int ret = worker->ThrCreate();
  if (ret != 0) {
    workers_.pop_back();
    return ret;
  }
  std::lock_guard<std::mutex> lock(worker->mutex);
  worker->state = kWorkerStart;
  return 0;
}

Status ThreadPool::StartWorkers() {
  int32_t wanted = 0;
  int create_ret = 0;
  {
    // Held while the threads are made: a new worker looks itself up under
    // this lock, so it finds its thread handle written.
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return Status(StatusCode::kFailedPrecondition, "workers already started");
    started_ = true;
    wanted = num_threads_;
    workers_.reserve(static_cast<size_t>(wanted));
    for (int32_t i = 0; i < wanted; ++i) {
      create_ret = AddWorkerLocked();
      if (create_ret != 0) {
        num_threads_ = static_cast<int32_t>(workers_.size());
        break;
      }
    }
  }
  for (;;) {
    const int32_t all = num_threads();
    const int32_t running = running_num_threads_.load();
    if (running == all) break;
    QVPIPE_LOG(WARN) << "wait for all threads start and sleep 5ms! all_threads_num :" << all
                     << "  running_num_threads : " << running;
    QVIVS_SDK_Osa_Msleep(5);
  }
  if (create_ret != 0) {
    return Status(StatusCode::kInternal, "thread create fail! ret: " + std::to_string(create_ret) +
                                             ", started " + std::to_string(num_threads()) + " of " +
                                             std::to_string(wanted));
  }
  const int monitor_ret = internal::MonitorThreadInit();
  if (monitor_ret != 0) {
    return Status(StatusCode::kInternal,
                  "Create monitor thread failed! ret: " + std::to_string(monitor_ret));
  }
  if (thread_options_.extra_thread_option == 1) {
    auto timer = std::make_unique<TimerUtil>(
        kAdaptationPeriodMs, [this] { ThreadAdaptation(); }, false);
    if (adaptation_timer_ != nullptr) adaptation_timer_->StopTimer();
    adaptation_timer_ = std::move(timer);
    QVPIPE_LOG(INFO) << "thread adaption start!!";
    if (!adaptation_timer_->StartTimer()) {
      return Status(StatusCode::kInternal, "thread adaption timer start failed!");
    }
  }
  return OkStatus();
}

size_t ThreadPool::IdleWorkerToWake(const std::vector<Worker*>& idle, int32_t caller_cpu) {
  for (size_t i = idle.size(); i-- > 0;) {
    if (caller_cpu < 0 || idle[i]->sleep_cpu != caller_cpu) return i;
  }
  return idle.size() - 1;
}

ThreadPool::Worker* ThreadPool::TakeIdleWorkerLocked() {
  if (idle_workers_.empty()) return nullptr;
  const auto at = idle_workers_.begin() +
                  static_cast<std::ptrdiff_t>(IdleWorkerToWake(idle_workers_, sched_getcpu()));
  Worker* woken = *at;
  idle_workers_.erase(at);
  woken->signalled = true;
  ++wakes_pending_;
  if (woken->timed_sleep) {
    woken->timed_sleep = false;
    --timed_sleepers_;
  }
  return woken;
}

void ThreadPool::Schedule(Task task, std::string name) {
  Worker* woken = nullptr;
  Worker* const self = current_worker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(QueuedTask{std::move(task), std::move(name)});
    queued_.store(tasks_.size(), std::memory_order_release);
    // A task handing work on (a node making its successor ready) keeps it
    // for its own worker: no wake-up on the way. Only with a watcher, so
    // that a task that then blocks holds the work up for a bounded time.
    if (self != nullptr && self->pool == this && self->in_task && !self->holds_wake &&
        (spinning_ > 0 || timed_sleepers_ > 0)) {
      self->holds_wake = true;
      ++held_wakes_;
    }
    // Workers already woken, still watching or holding a wake take the
    // queued tasks first; a busy worker drains the queue before it sleeps,
    // so one waker per task is enough.
    if (tasks_.size() > wakes_pending_ + spinning_ + held_wakes_) woken = TakeIdleWorkerLocked();
  }
  if (woken != nullptr) woken->wake.notify_one();
}

int32_t ThreadPool::num_threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return num_threads_;
}

void ThreadPool::PublishTaskName(const std::string& name) {
  Worker* worker = current_worker;
  if (worker == nullptr) return;
  std::lock_guard<std::mutex> lock(worker->mutex);
  worker->last_task_name = name;
}

void ThreadPool::BeginFollowingTask(const std::string& name) {
  Worker* worker = current_worker;
  if (worker == nullptr) return;
  ThreadPool* pool = worker->pool;
  // Only this thread sets it: read without the pool lock.
  if (worker->holds_wake) {
    // The work this task queued is not taken by this worker after all.
    Worker* woken = nullptr;
    {
      std::lock_guard<std::mutex> lock(pool->mutex_);
      worker->holds_wake = false;
      --pool->held_wakes_;
      if (pool->tasks_.size() > pool->wakes_pending_ + pool->spinning_ + pool->held_wakes_) {
        woken = pool->TakeIdleWorkerLocked();
      }
    }
    if (woken != nullptr) woken->wake.notify_one();
  }
  std::lock_guard<std::mutex> lock(worker->mutex);
  const uint32_t now = PipeNowMs();
  worker->end_ms = now;
  worker->busy_ms +=
      std::min(ElapsedMs(now, worker->start_ms), ElapsedMs(now, worker->epoch_start_ms));
  ++worker->run_cnt;
  worker->start_ms = now;
  worker->last_task_name = name;
}

void ThreadPool::RunWorker(int32_t index) {
  Worker* worker = nullptr;
  qvivs_sdk_osa_thr_hdl thread = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= num_threads_) {
      QVPIPE_LOG(FATAL) << "id:" << index << " must < " << num_threads_;
    }
    worker = workers_[static_cast<size_t>(index)].get();
    thread = worker->thread;
  }
  current_worker = worker;
  QVPIPE_LOG(INFO) << "get thr id:" << index << "success!";
  const int32_t tid = GetTid();
  const int32_t pid = QVIVS_SDK_Osa_GetPid();
  QVIVS_SDK_Osa_ThrGetAttributes(thread, tid);
  QVIVS_SDK_Osa_ThrSetPid(thread, pid);
  {
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->tid = tid;
    worker->pid = pid;
    worker->epoch_start_ms = PipeNowMs();
    worker->busy_ms = 0;
  }
  QVPIPE_LOG(INFO) << "pid:" << pid << "tid:" << tid;
  running_num_threads_.fetch_add(1);

  std::unique_lock<std::mutex> pool_lock(mutex_);
  for (;;) {
    while (!tasks_.empty()) {
      QueuedTask queued = std::move(tasks_.front());
      tasks_.pop_front();
      queued_.store(tasks_.size(), std::memory_order_relaxed);
      empty_timeouts_ = 0;
      pool_lock.unlock();
      {
        // The name is shown from the start: a task that hangs is reported
        // under its own name, not under the one that ran before it.
        std::lock_guard<std::mutex> lock(worker->mutex);
        worker->state = kWorkerRunning;
        ++worker->run_cnt;
        worker->start_ms = PipeNowMs();
        worker->last_task_name = queued.name;
      }
      // The task writes into its own copy, never into the guarded field:
      // the monitor and the table read that one under the worker lock while
      // the task runs.
      worker->in_task = true;
      queued.task(queued.name);
      worker->in_task = false;
      {
        std::lock_guard<std::mutex> lock(worker->mutex);
        const uint32_t now = PipeNowMs();
        worker->end_ms = now;
        // Only the part of the task inside the current statistics period.
        worker->busy_ms +=
            std::min(ElapsedMs(now, worker->start_ms), ElapsedMs(now, worker->epoch_start_ms));
        worker->state = kWorkerDone;
        worker->last_task_name = queued.name;
      }
      // Destroyed before the pool lock is taken: what the task captured may
      // schedule more work when it goes.
      queued.task = nullptr;
      pool_lock.lock();
      if (worker->holds_wake) {
        // This worker takes the next queued task itself; a worker is woken
        // only for the tasks beyond what the awake ones take.
        worker->holds_wake = false;
        --held_wakes_;
        if (tasks_.size() > 1 + wakes_pending_ + spinning_ + held_wakes_) {
          if (Worker* woken = TakeIdleWorkerLocked()) woken->wake.notify_one();
        }
      }
      if (epoch_ != 0) PeriodicStatisticsLocked();
    }
    if (stop_) break;
    if (SpinForWork(pool_lock)) continue;
    {
      std::lock_guard<std::mutex> lock(worker->mutex);
      ++worker->idle_cnt;
      worker->state = kWorkerIdle;
    }
    SleepForWork(worker, pool_lock);
  }
  {
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->state = kWorkerStop;
  }
  pool_lock.unlock();
  current_worker = nullptr;
}

void ThreadPool::SleepForWork(Worker* worker, std::unique_lock<std::mutex>& lock) {
  worker->signalled = false;
  worker->sleep_cpu = sched_getcpu();
  idle_workers_.push_back(worker);
  auto woken = [&] { return worker->signalled || stop_; };
  // One sleeper at a time watches with a time limit: while a running task
  // holds a wake, and for a few limits after the pool last ran work.
  if (timed_sleepers_ == 0 && (held_wakes_ > 0 || empty_timeouts_ < kWatchedIdleSleeps)) {
    worker->timed_sleep = true;
    ++timed_sleepers_;
    worker->wake.wait_for(lock, std::chrono::milliseconds(kHeldWakeLimitMs), woken);
    if (worker->timed_sleep) {
      worker->timed_sleep = false;
      --timed_sleepers_;
    }
    if (!worker->signalled && tasks_.empty()) ++empty_timeouts_;
  } else {
    worker->wake.wait(lock, woken);
  }
  wake_ups_.fetch_add(1, std::memory_order_relaxed);
  if (worker->signalled) {
    // The waker took this worker off the idle list.
    worker->signalled = false;
    --wakes_pending_;
  } else {
    idle_workers_.erase(std::find(idle_workers_.begin(), idle_workers_.end(), worker));
  }
}

bool ThreadPool::SpinForWork(std::unique_lock<std::mutex>& lock) {
  // On a single processor the spin only keeps the thread that would queue
  // the work from running.
  static const bool several_cpus = SeveralCpusAllowed();
  if (!several_cpus) return false;
  ++spinning_;
  lock.unlock();
  const auto until = std::chrono::steady_clock::now() + kSpinForWork;
  for (int round = 1; queued_.load(std::memory_order_acquire) == 0; ++round) {
    CpuRelax();
    if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  lock.lock();
  // Counted until the lock is back: a task queued meanwhile found this
  // worker still watching and woke nobody, so it is seen here.
  --spinning_;
  return !tasks_.empty() || stop_;
}

void ThreadPool::ThreadAdaptation() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_) {
    QVPIPE_LOG(WARN) << "ThreadPool has been destroy exit ThreadAdaptation func";
    return;
  }
  if (tasks_.empty()) return;
  const uint32_t now = PipeNowMs();
  for (const std::unique_ptr<Worker>& worker : workers_) {
    std::lock_guard<std::mutex> worker_lock(worker->mutex);
    // A task that started after `now` was read counts 0 ms, not 2^32.
    if (worker->state != kWorkerRunning || ElapsedMs(now, worker->start_ms) < kAdaptationBusyMs) {
      return;
    }
  }
  ++num_threads_;
  const int ret = AddWorkerLocked();
  if (ret != 0) {
    --num_threads_;
    QVPIPE_LOG(ERROR) << "ThreadPool " << name_
                      << " adaption failed to add a worker, thread create ret:" << ret;
  }
}

void ThreadPool::RestartWorkerPeriodsLocked(uint32_t now) {
  for (const std::unique_ptr<Worker>& worker : workers_) {
    std::lock_guard<std::mutex> lock(worker->mutex);
    worker->epoch_start_ms = now;
    worker->busy_ms = 0;
  }
}

Status ThreadPool::EnableUseStatistics(uint32_t epoch_s, const std::string& stat_name,
                                       int32_t stat_mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  epoch_ = epoch_s;
  stat_name_ = stat_name;
  stat_mode_ = stat_mode;
  const uint32_t now = PipeNowMs();
  epoch_start_ = now;
  RestartWorkerPeriodsLocked(now);
  return OkStatus();
}

void ThreadPool::PeriodicStatisticsLocked() {
  const uint32_t now = PipeNowMs();
  if (static_cast<uint64_t>(ElapsedMs(now, epoch_start_)) < static_cast<uint64_t>(epoch_) * 1000u) {
    return;
  }
  PrintUseRatioLocked(stat_name_, stat_mode_);
  epoch_start_ = now;
  RestartWorkerPeriodsLocked(now);
}

void ThreadPool::PrintUseRatio(const std::string& file, int32_t log_file_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  PrintUseRatioLocked(file, log_file_size);
}

void ThreadPool::PrintUseRatioLocked(const std::string& file, int32_t log_file_size) {
  TableUtil table;
  table.SetOutputFile(file, log_file_size);
  const std::string title =
      "thread pool name: " + name_ + " size:" + std::to_string(workers_.size());
  table.SetTitle(title);
  table.SetTextBefore(title);
  table.AddHeader("id", "pid", "tid", "state", "run_cnt", "idle_cnt", "use_ratio", "cpu_set",
                  "last_task_name");
  const uint32_t now = PipeNowMs();
  int64_t ratio_sum = 0;
  int row = 0;
  for (const std::unique_ptr<Worker>& worker : workers_) {
    std::lock_guard<std::mutex> lock(worker->mutex);
    const uint32_t ratio = UseRatioPercent(worker->busy_ms, ElapsedMs(now, worker->epoch_start_ms));
    ratio_sum += ratio;
    table.AppendRow(
        {std::to_string(row++), std::to_string(worker->pid), std::to_string(worker->tid),
         std::to_string(worker->state), std::to_string(worker->run_cnt),
         std::to_string(worker->idle_cnt), std::to_string(ratio),
         SetToString(std::set<int>(worker->cpu_set.begin(), worker->cpu_set.end()), "/"),
         worker->last_task_name});
  }
  const int64_t average = num_threads_ == 0 ? 0 : ratio_sum / num_threads_;
  std::ostringstream after;
  after << " thread num: " << num_threads_ << ", epoch: " << epoch_
        << " s, thread average use ratio: " << average
        << "\n thread state: 0-unkonw 1-start 2-stop 3-running 4-done 5-idle";
  table.SetTextAfter(after.str());
  // A debug record: every pipe release prints it, so it follows the mask.
  table.Output(LOG_LEVEL_DEBUG);
}

Status ThreadPool::Debug(int argc, const char* const* argv) {
  if (argc <= 0 || argv == nullptr || argv[0] == nullptr) {
    QVPIPE_LOG(WARN) << "ThreadPool Debug invalid argc or argv!";
    return OkStatus();
  }
  const std::string command = argv[0];
  if (command == "thread" || command == "thread_use_print") {
    const char* file = DebugArg(argc, argv, 1);
    const char* size = file != nullptr ? DebugArg(argc, argv, 2) : nullptr;
    PrintUseRatio(file != nullptr ? file : "", ReadInt(size));
  } else if (command == "thread_use_en") {
    const char* epoch = DebugArg(argc, argv, 1);
    const char* file = epoch != nullptr ? DebugArg(argc, argv, 2) : nullptr;
    const char* size = file != nullptr ? DebugArg(argc, argv, 3) : nullptr;
    EnableUseStatistics(static_cast<uint32_t>(ReadInt(epoch)), file != nullptr ? file : "",
                        ReadInt(size))
        .IgnoreError();
  } else if (command != "all") {
    QVPIPE_LOG(WARN) << "ThreadPool Debug invalid argv:" << command;
  }
  return OkStatus();
}

}  // namespace qvpipe
