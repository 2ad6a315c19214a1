/*
 * Runs callbacks once or periodically on a timing wheel that the TimerUtil objects of the process
 * share. The first of them creates the wheel and the last one released destroys it. Starting a
 * timer builds a task and queues it; the wheel's tick calls the task's function, and a periodic
 * one then measures its run, corrects the drift and queues itself again. The task's mutex is held
 * through a run, so the Stop that ends a timer returns with no run in progress.
 */
#include "util/timer_util.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "log/qvpipe_log.h"
#include "util/rate.h"
#include "util/timing_wheel.h"

namespace qvpipe {
namespace {

// One step of the wheel, since PlaceInWheel halves the milliseconds. An interval of 0 would land
// in the slot being fired, which Tick has already emptied, and would wait a whole revolution.
constexpr uint64_t kShortestIntervalMs = 2;

std::atomic<int32_t>& NextTimerId() {
  static std::atomic<int32_t> next{0};
  return next;
}

// The holder and the mutex that guards its creation and removal: timers may
// be made and dropped by several pools on several threads at once.
std::mutex& HolderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::unique_ptr<TimingWheelUtil>& Holder() {
  static std::unique_ptr<TimingWheelUtil> holder;
  return holder;
}

}  // namespace

// The wait counts from the end of a run, so execution time and drift come off the period: period
// 100, execution 10 and an error of 3,000,000 ns give 100 - 10 - 3 = 87. A negative error, from
// early runs, lengthens the wait.
uint64_t PeriodicNextInterval(uint32_t period_ms, int64_t execute_ms,
                              int64_t accumulated_error_ns) {
  if (static_cast<uint64_t>(execute_ms) >= period_ms) return kShortestIntervalMs;
  const int64_t error_ms = std::llround(static_cast<double>(accumulated_error_ns) / 1e6);
  const int64_t next = static_cast<int64_t>(period_ms) - execute_ms;
  if (next - static_cast<int64_t>(kShortestIntervalMs) < error_ms) return kShortestIntervalMs;
  return static_cast<uint64_t>(next - error_ms);
}

// The reference is weak because the task owns this body through its fn; a shared one would form a
// cycle that keeps the task alive.
struct Timer::OneShotBody {
  std::weak_ptr<TimerTask> task_ref;
  std::function<void()> callback;

  void operator()() {
    std::shared_ptr<TimerTask> task = task_ref.lock();
    if (task == nullptr) return;
    std::lock_guard<std::mutex> lock(task->mutex);
    if (task->stopped.load()) return;
    callback();
  }
};

struct Timer::PeriodicBody {
  std::weak_ptr<TimerTask> task_ref;
  std::function<void()> callback;
  // Used only under the task's mutex and after the stopped check. Timer's destructor goes through
  // Stop, which takes that mutex, so the timer outlives the run.
  Timer* timer;

  void operator()() {
    std::shared_ptr<TimerTask> task = task_ref.lock();
    if (task == nullptr) return;
    std::lock_guard<std::mutex> lock(task->mutex);
    // Stopped while this run waited for the mutex: the timer may be gone.
    if (task->stopped.load()) return;
    const int64_t start_ns = TimePoint::SteadyNow().ToNanoseconds();
    callback();
    const int64_t end_ns = TimePoint::SteadyNow().ToNanoseconds();
    const int64_t execute_ms = std::llround(static_cast<double>(end_ns - start_ns) / 1e6);
    // Zero marks the first run, which has no predecessor. The later sums telescope to the drift
    // from the first run's schedule: starts at 1000 and 1103 ms with period 100 add 3 ms, and the
    // next run aims at 1200.
    if (task->last == 0) {
      task->last = static_cast<uint64_t>(start_ns);
    } else {
      task->accumulated_error_ns += (start_ns - static_cast<int64_t>(task->last)) -
                                    static_cast<int64_t>(task->period) * 1000000;
    }
    QVPIPE_LOG(DEBUG) << "start: " << start_ns << "\t last: " << task->last
                      << "\t execut time:" << execute_ms
                      << "\t accumulated_error_ns: " << task->accumulated_error_ns;
    task->last = static_cast<uint64_t>(start_ns);
    task->interval = PeriodicNextInterval(static_cast<uint32_t>(task->period), execute_ms,
                                          task->accumulated_error_ns);
    if (static_cast<uint64_t>(execute_ms) < task->period) {
      QVPIPE_LOG(DEBUG) << "error ms: "
                        << std::llround(static_cast<double>(task->accumulated_error_ns) / 1e6)
                        << "  execute time: " << execute_ms << " next fire: " << task->interval
                        << " error ns: " << task->accumulated_error_ns;
    }
    // Queued while the mutex is still held: a Stop waiting for it drops its reference afterwards,
    // and the wheel's entry expires instead of firing.
    timer->wheel_->AddTask(task);
  }
};

Timer::Timer(TimingWheel* wheel, uint32_t period_ms, std::function<void()> callback, bool one_shot)
    : id_(static_cast<uint64_t>(static_cast<int64_t>(NextTimerId().fetch_add(1)))),
      wheel_(wheel),
      period_(period_ms),
      callback_(std::move(callback)),
      one_shot_(one_shot) {}

Timer::~Timer() {
  if (task_ != nullptr) Stop();
  task_.reset();
}

// Accepts periods from 1 to kMaxTimerPeriodMs - 1. On failure task_ stays null, which makes a
// repeated Start return false.
bool Timer::InitTimerTask() {
  if (period_ == 0) {
    QVPIPE_LOG(ERROR) << "Max interval must great than 0";
    return false;
  }
  if (period_ >= kMaxTimerPeriodMs) {
    QVPIPE_LOG(ERROR) << "Max interval must less than " << kMaxTimerPeriodMs;
    return false;
  }
  if (wheel_ == nullptr) {
    QVPIPE_LOG(ERROR) << "timing_wheel can not be nullptr!";
    return false;
  }
  auto task = std::make_shared<TimerTask>();
  task->id = id_;
  task->period = period_;
  task->interval = period_;
  if (one_shot_) {
    task->fn = OneShotBody{task, callback_};
  } else {
    task->fn = PeriodicBody{task, callback_, this};
  }
  task_ = std::move(task);
  return true;
}

bool Timer::Start() {
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) return task_ != nullptr;
  if (!InitTimerTask()) return false;
  const int status = wheel_->AddTask(task_);
  QVPIPE_LOG(INFO) << "start timer [" << id_ << "]";
  return status == 0;
}

void Timer::Stop() {
  bool expected = true;
  // The exchange comes before the null test, so Stop also clears the mark of a Start whose set-up
  // failed, and Start can try again.
  if (!started_.compare_exchange_strong(expected, false) || task_ == nullptr) return;
  QVPIPE_LOG(INFO) << "stop timer, the timer_id: " << id_;
  // Declared before the lock and so destroyed after it: the mutex is unlocked before what may be
  // the last reference frees the task that contains it.
  std::shared_ptr<TimerTask> task = std::move(task_);
  // Flagged first: no run starts once Stop has begun; the lock then waits
  // for a run that is already under way.
  task->stopped.store(true);
  std::lock_guard<std::mutex> lock(task->mutex);
}

TimingWheelUtil::TimingWheelUtil() : wheel_(std::make_unique<TimingWheel>()) {}

TimingWheelUtil::~TimingWheelUtil() {
  QVPIPE_LOG(INFO) << "destory timer whell";
  wheel_.reset();
}

TimingWheel* TimingWheelUtil::Acquire() {
  std::lock_guard<std::mutex> lock(HolderMutex());
  std::unique_ptr<TimingWheelUtil>& holder = Holder();
  if (holder == nullptr) holder.reset(new TimingWheelUtil());
  ++holder->count_;
  return holder->wheel_.get();
}

void TimingWheelUtil::Release() {
  std::lock_guard<std::mutex> lock(HolderMutex());
  std::unique_ptr<TimingWheelUtil>& holder = Holder();
  QVPIPE_CHECK(holder != nullptr) << "timing wheel released more often than acquired";
  if (--holder->count_ == 0) holder.reset();
}

int32_t TimingWheelUtil::UserCount() {
  std::lock_guard<std::mutex> lock(HolderMutex());
  return Holder() == nullptr ? 0 : Holder()->count_;
}

TimerUtil::TimerUtil(uint32_t period_ms, std::function<void()> callback, bool one_shot)
    : timer_(std::make_unique<Timer>(TimingWheelUtil::Acquire(), period_ms, std::move(callback),
                                     one_shot)) {}

// The timer goes first: its Stop waits for a run that may still use the wheel, and Release may
// destroy that wheel.
TimerUtil::~TimerUtil() {
  timer_.reset();
  TimingWheelUtil::Release();
  QVPIPE_LOG(INFO) << "destory timer ok";
}

bool TimerUtil::StartTimer() {
  if (timer_ == nullptr) {
    QVPIPE_LOG(WARN) << "timer is null";
    return false;
  }
  if (started_) return true;
  started_ = true;
  return timer_->Start();
}

void TimerUtil::StopTimer() {
  if (timer_ == nullptr) {
    QVPIPE_LOG(WARN) << "timer is null";
    return;
  }
  if (!started_) return;
  timer_->Stop();
  started_ = false;
}

uint64_t TimerUtil::timer_id() const { return timer_ == nullptr ? 0 : timer_->id(); }

}  // namespace qvpipe
