// One-shot and periodic timers on the process's timing wheel. Callbacks run
// one at a time on the wheel's tick thread (SCHED_RR, lowest real-time
// priority); keep them short, a callback longer than 2 ms delays every timer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace qvpipe {

class TimingWheel;
struct TimerTask;

// Periods must lie in 1..kMaxTimerPeriodMs - 1 so that every delay stays
// within the wheel's 64 revolutions.
constexpr uint32_t kMaxTimerPeriodMs = 65536;

// The delay before the next run of a periodic timer whose run took
// `execute_ms` and whose runs started `accumulated_error_ns` late in total:
// runs that start late shorten the next delay, early ones lengthen it; the
// shortest delay is one tick (2 ms).
uint64_t PeriodicNextInterval(uint32_t period_ms, int64_t execute_ms, int64_t accumulated_error_ns);

// A timer on a given wheel. Start and Stop from any thread, one at a time.
class Timer {
 public:
  // Takes the next process-wide id; not started. `wheel` is not owned and
  // must outlive the timer.
  Timer(TimingWheel* wheel, uint32_t period_ms, std::function<void()> callback, bool one_shot);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  // Stops the timer.
  ~Timer();

  // Makes a fresh task. False, with an ERROR record, for a period of 0 or of
  // kMaxTimerPeriodMs and more, or without a wheel.
  bool InitTimerTask();
  // Schedules the first run one period from now. False when the period is
  // refused (nothing scheduled) or the wheel's tick thread cannot start.
  // When already started: whether a task is scheduled.
  bool Start();
  // Drops the task; waits for a running callback of this timer, and none
  // starts afterwards. Not from the timer's own callback.
  void Stop();

  uint64_t id() const { return id_; }
  bool started() const { return started_.load(); }

 private:
  struct OneShotBody;
  struct PeriodicBody;

  uint64_t id_;
  TimingWheel* wheel_;
  uint32_t period_;
  std::function<void()> callback_;
  bool one_shot_;
  std::shared_ptr<TimerTask> task_;
  std::atomic<bool> started_{false};
};

// The process-wide, reference-counted holder of the timing wheel: made with
// the first TimerUtil, destroyed (joining the tick thread) with the last.
class TimingWheelUtil {
 public:
  // Creates the holder when absent and counts one user; returns the wheel.
  static TimingWheel* Acquire();
  // Counts one user less; the last one destroys the holder.
  static void Release();
  // Users counted now (tests).
  static int32_t UserCount();

  ~TimingWheelUtil();

 private:
  TimingWheelUtil();
  std::unique_ptr<TimingWheel> wheel_;
  int32_t count_ = 0;
};

// What users hold: one timer on the process-wide wheel.
class TimerUtil {
 public:
  TimerUtil(uint32_t period_ms, std::function<void()> callback, bool one_shot);
  TimerUtil(const TimerUtil&) = delete;
  TimerUtil& operator=(const TimerUtil&) = delete;
  // Stops the timer and lets go of the wheel (the last user destroys it);
  // then INFO "destory timer ok". Not from a timer callback.
  ~TimerUtil();

  // Starts the timer unless started. False when it could not be scheduled
  // (see Timer::Start).
  bool StartTimer();
  // Stops the timer when started; returns after a running callback.
  void StopTimer();

  uint64_t timer_id() const;

 private:
  std::unique_ptr<Timer> timer_;
  bool started_ = false;
};

}  // namespace qvpipe
