// The process's timing wheel: a 512-slot work wheel advanced every 2 ms and a
// 64-slot assistant wheel advanced once per work-wheel revolution (1024 ms),
// so a task may be up to 64 revolutions ahead. Tasks are held weakly: one
// whose owner dropped it vanishes when its slot comes up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "qvivs_sdk_osa_thr.h"
#include "util/rate.h"

namespace qvpipe {

// The unit the wheel fires; created and owned by its Timer.
struct TimerTask {
  uint64_t id = 0;
  std::function<void()> fn;
  uint64_t period = 0;    // ms
  uint64_t slot = 0;      // work slot when placed beyond the current revolution
  uint64_t interval = 0;  // ms until the next firing when added
  int64_t accumulated_error_ns = 0;
  uint64_t last = 0;  // steady ns of the previous run; 0 before the first
  // Held while the callback runs and while the timer stops the task.
  std::mutex mutex;
  // Set by the timer's Stop before it waits for `mutex`: a body that gets
  // the mutex afterwards must not run the callback nor touch its timer.
  std::atomic<bool> stopped{false};
};

constexpr uint64_t kWorkSlots = 512;
constexpr uint64_t kAssistantSlots = 64;
constexpr int64_t kTickNs = 2000000;

// Where a task of `interval_ms` goes when the work index is `work_index`.
struct WheelPlacement {
  bool assistant = false;  // through the assistant wheel
  uint64_t work_slot = 0;  // the work slot it fires from
  uint64_t rounds = 0;     // revolutions ahead (assistant: slots ahead)
  uint64_t ticks = 0;      // ceil(interval / 2)
};
WheelPlacement PlaceInWheel(uint64_t interval_ms, uint64_t work_index);

class TimingWheel {
 public:
  // kManualTicks: Start marks the wheel running without a tick thread; the
  // owner advances it with Advance (tests drive the wheel tick by tick).
  enum class Mode { kTickThread, kManualTicks };

  // `tick_clock` paces the tick thread (tests inject one to step it).
  explicit TimingWheel(Mode mode = Mode::kTickThread, RateClock tick_clock = RateClock::Wall());
  TimingWheel(const TimingWheel&) = delete;
  TimingWheel& operator=(const TimingWheel&) = delete;
  // Shuts down when running; empties every slot.
  ~TimingWheel();

  // Starts the tick thread unless running. 0, or the thread service's failure
  // (logged; the wheel stays stopped). Any thread.
  int Start();
  // Places the task `interval` ms ahead, starting the wheel first. 0, or the
  // failure of Start (the task is placed but will not fire until a later
  // Start succeeds). Any thread, also a callback on the tick thread.
  int AddTask(const std::shared_ptr<TimerTask>& task);
  // Empties the slot at the work index and fires its live tasks, in the
  // order they were added. Tick thread (or the manual driver).
  void Tick();
  // Moves to the next work slot; on a wrap moves the assistant wheel on and
  // promotes its slot. Tick thread (or the manual driver).
  void AdvanceIndex();
  // Tick then AdvanceIndex: one 2 ms step without the sleep. Manual mode.
  void Advance();
  // Stops and joins the tick thread; nothing when not running. Not from a
  // callback on the tick thread.
  void Shutdown();

  bool running() const { return running_.load(); }
  uint64_t work_index() const { return work_index_.load(); }
  uint64_t assistant_index() const;
  // Entries waiting in a slot (tests and listings).
  size_t WorkSlotCount(uint64_t slot) const;
  size_t AssistantSlotCount(uint64_t slot) const;

 private:
  struct Entry {
    TimerTask* task;
    std::weak_ptr<TimerTask> ref;
  };
  struct Slot {
    mutable std::mutex mutex;
    std::list<Entry> entries;
    size_t count = 0;
  };
  struct TickThread;

  static void* TickRoutine(void* arg);
  void AppendToSlot(Slot& slot, const std::shared_ptr<TimerTask>& task);
  void PromoteAssistantSlot(uint64_t assistant_slot);
  void ClearSlot(Slot& slot);

  const Mode mode_;
  const RateClock tick_clock_;
  std::atomic<bool> running_{false};
  std::mutex control_mutex_;
  Slot work_slots_[kWorkSlots];
  Slot assistant_slots_[kAssistantSlots];
  std::atomic<uint64_t> work_index_{0};
  std::mutex work_index_mutex_;
  uint64_t assistant_index_ = 0;
  mutable std::mutex assistant_index_mutex_;
  std::unique_ptr<TickThread> tick_thread_;
};

}  // namespace qvpipe
