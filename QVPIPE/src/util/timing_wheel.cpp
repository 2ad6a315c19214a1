/*
 * Fires tasks from two rings of slots, counting two milliseconds a step. A task due soon goes
 * straight into the work ring; a later one waits in the assistant ring, whose slots stand for
 * whole turns of the work ring, and moves over when its turn begins. The tick thread fires the
 * current slot, sleeps and advances the index; in manual mode the caller does this through
 * Advance. Slots hold weak references, so a task dropped by its owner no longer fires.
 */
#include "util/timing_wheel.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "log/qvpipe_log.h"
#include "qvivs_sdk_osa_time.h"
#include "util/rate.h"

namespace qvpipe {

namespace {

// The wheel whose tick thread this is: a callback that re-adds its task while
// the wheel shuts down must not try to start it (Shutdown holds the control
// mutex while it waits for this thread).
thread_local const TimingWheel* tick_wheel = nullptr;

}  // namespace

// Kept on the heap so that its address, the thread's argument, stays the same when ownership moves
// to tick_thread_. The thread reads its handle from here to exit, so this must live until the
// thread has ended.
struct TimingWheel::TickThread {
  TimingWheel* wheel = nullptr;
  // Written by the thread creation before the thread starts.
  qvivs_sdk_osa_thr_hdl handle = nullptr;
};

// Rounds up to whole steps: 5 ms take 3. From index 10, 30 ms are 15 steps and give slot 25, if
// that is below kWorkSlots.
WheelPlacement PlaceInWheel(uint64_t interval_ms, uint64_t work_index) {
  WheelPlacement placement;
  placement.ticks = static_cast<uint64_t>(std::ceil(static_cast<double>(interval_ms) * 0.5));
  const uint64_t target = work_index + placement.ticks;
  if (target < kWorkSlots) {
    placement.work_slot = target;
    return placement;
  }
  placement.work_slot = target % kWorkSlots;
  placement.rounds = target / kWorkSlots;
  // Next revolution, behind the current position: the work wheel reaches it
  // after one wrap without help.
  placement.assistant = !(placement.rounds == 1 && work_index > placement.work_slot);
  // With one round but a slot at or ahead of the index, the work wheel could get there a whole
  // turn early, so the assistant wheel holds the task.
  return placement;
}

TimingWheel::TimingWheel(Mode mode, RateClock tick_clock)
    : mode_(mode), tick_clock_(std::move(tick_clock)) {}

TimingWheel::~TimingWheel() {
  if (running_.load()) Shutdown();
  QVPIPE_LOG(INFO) << "TimingWheel destroy succeed ! ";
  for (Slot& slot : assistant_slots_) ClearSlot(slot);
  for (Slot& slot : work_slots_) ClearSlot(slot);
}

void TimingWheel::ClearSlot(Slot& slot) {
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.entries.clear();
  slot.count = 0;
}

uint64_t TimingWheel::assistant_index() const {
  std::lock_guard<std::mutex> lock(assistant_index_mutex_);
  return assistant_index_;
}

// Counts entries whose task has already expired too, until a tick or a clearing takes them out.
size_t TimingWheel::WorkSlotCount(uint64_t slot) const {
  std::lock_guard<std::mutex> lock(work_slots_[slot % kWorkSlots].mutex);
  return work_slots_[slot % kWorkSlots].count;
}

size_t TimingWheel::AssistantSlotCount(uint64_t slot) const {
  std::lock_guard<std::mutex> lock(assistant_slots_[slot % kAssistantSlots].mutex);
  return assistant_slots_[slot % kAssistantSlots].count;
}

int TimingWheel::Start() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (running_.load()) return 0;
  QVPIPE_LOG(DEBUG) << "TimeWheel start ok";
  // Set before the thread exists, because TickRoutine leaves as soon as it sees false.
  running_.store(true);
  if (mode_ == Mode::kManualTicks) return 0;

  auto tick_thread = std::make_unique<TickThread>();
  tick_thread->wheel = this;
  qvivs_sdk_osa_thr_create_prm_s prm{};
  prm.entry = &TimingWheel::TickRoutine;
  prm.arg = tick_thread.get();
  prm.priority = 0;  // raised to the lowest real-time priority
  prm.stackSize = 0;
  prm.schedType = 2;
  char name[64];
  std::snprintf(name, sizeof(name), "timer_%p", static_cast<void*>(this));
  std::snprintf(prm.name, sizeof(prm.name), "%s", name);
  const int status = QVIVS_SDK_Osa_ThrCreate(&tick_thread->handle, &prm);
  if (status != 0) {
    // A refused start (no real-time rights) is the caller's to report; the
    // wheel stays stopped so a later AddTask tries again. No thread is left.
    QVPIPE_LOG(ERROR) << "thread " << name << " create failed!, status = " << status;
    running_.store(false);
    return status;
  }
  tick_thread_ = std::move(tick_thread);
  return 0;
}

void* TimingWheel::TickRoutine(void* arg) {
  auto* tick_thread = static_cast<TickThread*>(arg);
  TimingWheel* wheel = tick_thread->wheel;
  tick_wheel = wheel;
  Rate rate(kTickNs, wheel->tick_clock_);
  for (;;) {
    if (!wheel->running_.load()) {
      QVIVS_SDK_Osa_ThrExit(tick_thread->handle, nullptr);
    }
    wheel->Tick();
    // The index stays on the fired slot during the sleep, so a one-step task added meanwhile goes
    // into the next slot and may wait less than a full step.
    rate.Sleep();
    wheel->AdvanceIndex();
  }
  return nullptr;
}

void TimingWheel::AppendToSlot(Slot& slot, const std::shared_ptr<TimerTask>& task) {
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.entries.push_back(Entry{task.get(), task});
  ++slot.count;
}

int TimingWheel::AddTask(const std::shared_ptr<TimerTask>& task) {
  int status = 0;
  // A failed start is reported through the status, but the task is queued all the same and can
  // fire once a later start succeeds.
  if (!running_.load() && tick_wheel != this) status = Start();
  const uint64_t cur = work_index_.load();
  const WheelPlacement placement = PlaceInWheel(task->interval, cur);
  if (placement.rounds == 0) {
    AppendToSlot(work_slots_[placement.work_slot], task);
    QVPIPE_LOG(DEBUG) << "add task [" << task->id
                      << "] to work wheel. index :" << placement.work_slot;
    return status;
  }
  task->slot = placement.work_slot;
  if (!placement.assistant) {
    AppendToSlot(work_slots_[placement.work_slot], task);
    QVPIPE_LOG(DEBUG) << "add task to work wheel. index :" << placement.work_slot;
    return status;
  }
  uint64_t assistant_slot = 0;
  {
    // Held across the append: if the index moved on in between, the chosen slot could be promoted
    // before the task is in it, and the task would wait a full turn of the assistant wheel.
    std::lock_guard<std::mutex> lock(assistant_index_mutex_);
    assistant_slot = (assistant_index_ + placement.rounds) % kAssistantSlots;
    AppendToSlot(assistant_slots_[assistant_slot], task);
  }
  QVPIPE_LOG(DEBUG) << "add task to assistant wheel. index : " << assistant_slot;
  return status;
}

void TimingWheel::Tick() {
  const uint64_t index = work_index_.load();
  // Taken out of the slot before firing: a callback then holds no slot mutex
  // while it takes its task's mutex and re-adds the task to another slot.
  std::list<Entry> due;
  {
    Slot& slot = work_slots_[index];
    std::lock_guard<std::mutex> lock(slot.mutex);
    due.splice(due.end(), slot.entries);
    slot.count = 0;
  }
  for (Entry& entry : due) {
    std::shared_ptr<TimerTask> task = entry.ref.lock();
    if (task == nullptr) continue;
    QVPIPE_LOG(DEBUG) << "index: " << index << " timer id: " << task->id;
    if (running_.load()) {
      QVPIPE_CHECK(task->fn) << "timer task without function";
      task->fn();
    }
  }
}

// Runs when the work index is back at 0 and before slot 0 fires, so a task bound for slot 0 is
// still on time. With assistant index 0, a target of 2 * kWorkSlots + 5 waits in assistant slot 2
// and fires five steps after the second wrap.
void TimingWheel::PromoteAssistantSlot(uint64_t assistant_slot) {
  Slot& slot = assistant_slots_[assistant_slot];
  std::lock_guard<std::mutex> lock(slot.mutex);
  while (!slot.entries.empty()) {
    std::shared_ptr<TimerTask> task = slot.entries.front().ref.lock();
    if (task != nullptr) AppendToSlot(work_slots_[task->slot], task);
    slot.entries.pop_front();
    --slot.count;
  }
}

void TimingWheel::AdvanceIndex() {
  uint64_t next = 0;
  {
    std::lock_guard<std::mutex> lock(work_index_mutex_);
    next = (work_index_.load() + 1) % kWorkSlots;
    work_index_.store(next);
  }
  if (next != 0) return;
  uint64_t assistant_slot = 0;
  {
    std::lock_guard<std::mutex> lock(assistant_index_mutex_);
    assistant_index_ = (assistant_index_ + 1) % kAssistantSlots;
    assistant_slot = assistant_index_;
  }
  PromoteAssistantSlot(assistant_slot);
}

void TimingWheel::Advance() {
  Tick();
  AdvanceIndex();
}

// Call it from a thread other than the tick thread, since it waits for that one to exit. A
// callback under way finishes first, however long it takes; entries not yet fired in that tick are
// dropped.
void TimingWheel::Shutdown() {
  std::lock_guard<std::mutex> lock(control_mutex_);
  if (!running_.load()) return;
  running_.store(false);
  if (tick_thread_ == nullptr) return;
  QVIVS_SDK_Osa_Msleep(100);
  while (QVIVS_SDK_Osa_ThrIsExit(tick_thread_->handle) == 0) {
    QVIVS_SDK_Osa_Msleep(100);
    QVPIPE_LOG(WARN) << "wait tick thread exit...";
  }
  QVIVS_SDK_Osa_ThrDelete(tick_thread_->handle, 0);
  tick_thread_.reset();
}

}  // namespace qvpipe
