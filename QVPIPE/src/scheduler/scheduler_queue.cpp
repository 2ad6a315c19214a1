#include "scheduler/scheduler_queue.h"

#include <algorithm>
#include <utility>

#include "calculator/calculator_node.h"
#include "log/qvpipe_log.h"
#include "qvivs_sdk_osa_time.h"
#include "util/status_util.h"
#include "util/thread_pool.h"

namespace qvpipe {
namespace internal {

SchedulerQueue::Item::Item(CalculatorNode* node, CalculatorContext* context)
    : node_(node), context_(context) {
  QVPIPE_CHECK(node);
  QVPIPE_CHECK(context);
  id_ = node->Id();
  schedule_priority_ = node->SchedulePriority();
  // A node without inputs and outputs is no source.
  if (!node->IsSource()) return;
  is_source_ = true;
  source_layer_ = node->SourceLayer();
  source_process_order_ = node->SourceProcessOrder(context).Value();
}

SchedulerQueue::Item::Item(CalculatorNode* node, CalculatorContext* context, int32_t id,
                           int32_t priority, int32_t layer, int64_t source_process_order,
                           bool is_source)
    : source_process_order_(source_process_order),
      node_(node),
      context_(context),
      id_(id),
      schedule_priority_(priority),
      source_layer_(layer),
      is_source_(is_source) {}

bool SchedulerQueue::Item::operator<(const Item& that) const {
  if (is_source_ != that.is_source_) return is_source_;
  if (is_source_) {
    if (source_layer_ != that.source_layer_) return source_layer_ > that.source_layer_;
    if (source_process_order_ != that.source_process_order_) {
      return source_process_order_ > that.source_process_order_;
    }
    return id_ > that.id_;
  }
  if (schedule_priority_ != 0 || that.schedule_priority_ != 0) {
    return schedule_priority_ < that.schedule_priority_;
  }
  return id_ < that.id_;
}

namespace scheduler_queue {
// Open while a worker ends a node invocation it took from `queue` (the
// node's EndScheduling, where no calculator code runs): the first item that
// queue gets then is kept for this worker, which runs the queue's top item
// next instead of handing a task to the executor and waking another thread.
struct HandOff {
  SchedulerQueue* queue = nullptr;
  bool taken = false;
};
thread_local HandOff hand_off;
}  // namespace scheduler_queue

SchedulerQueue::SchedulerQueue(SharedRunState* shared) : shared_(shared) {}

SchedulerQueue::~SchedulerQueue() = default;

void SchedulerQueue::SetIdleHandler(std::function<void(bool)> handler) {
  idle_handler_ = std::move(handler);
}

void SchedulerQueue::SetQueueExecutor(Executor* executor) { executor_ = executor; }

void SchedulerQueue::ResetCounts() {
  std::lock_guard<SpinThenBlockMutex> lock(mutex_);
  running_count_ = 0;
  num_pending_tasks_ = 0;
  num_tasks_to_add_ = 0;
}

void SchedulerQueue::SetRunning(bool running) {
  std::lock_guard<SpinThenBlockMutex> lock(mutex_);
  running_count_ += running ? 1 : -1;
  QVPIPE_CHECK_LE(running_count_, 1);
}

bool SchedulerQueue::IsIdle() const {
  QVPIPE_LOG(TRACE) << "Scheduler queue empty: " << (queue_.empty() ? "true" : "false")
                    << ", # of pending tasks: " << num_pending_tasks_;
  return queue_.empty() && num_pending_tasks_ == 0;
}

void SchedulerQueue::SubmitTasks(int32_t count) {
  for (int32_t i = 0; i < count; ++i) executor_->AddTask(this);
}

void SchedulerQueue::SubmitWaitingTasks() {
  int32_t tasks_to_add = 0;
  {
    std::lock_guard<SpinThenBlockMutex> lock(mutex_);
    if (running_count_ > 0) {
      tasks_to_add = num_tasks_to_add_;
      num_tasks_to_add_ = 0;
      num_pending_tasks_ += tasks_to_add;
    }
  }
  SubmitTasks(tasks_to_add);
}

void SchedulerQueue::AddNode(CalculatorNode* node, CalculatorContext* context) {
  if (shared_->has_error) return;
  // Tasks must never reach a missing executor; refusing here rather than at
  // assignment keeps inline-only graphs working.
  if (executor_ == nullptr) {
    shared_->report_error(
        Status(StatusCode::kInternal, "Node Executor config error! no any executors!"));
    return;
  }
  if (!node->TryToBeginScheduling()) {
    // Sources are scheduled without asking whether they may run.
    if (node->IsSource()) return;
    QVPIPE_LOG(FATAL) << "Check failed: node->IsSource() " << node->DebugName();
  }
  AddItemToQueue(Item(node, context));
}

void SchedulerQueue::AddItemToQueue(Item&& item) {
  CalculatorNode* node = item.Node();
  scheduler_queue::HandOff& hand_off = scheduler_queue::hand_off;
  bool was_idle = false;
  int32_t tasks_to_add = 0;
  {
    std::lock_guard<SpinThenBlockMutex> lock(mutex_);
    was_idle = IsIdle();
    queue_.push_back(std::move(item));
    std::push_heap(queue_.begin(), queue_.end());
    ++num_tasks_to_add_;
    QVPIPE_LOG(TRACE) << node->DebugName() << " was added to the scheduler queue.";
    if (running_count_ >= 1) {
      tasks_to_add = num_tasks_to_add_;
      num_tasks_to_add_ = 0;
      num_pending_tasks_ += tasks_to_add;
      // Counted as pending like the others; its task is the ending one's
      // worker going on.
      if (hand_off.queue == this && !hand_off.taken) {
        hand_off.taken = true;
        --tasks_to_add;
      }
    }
  }
  if (was_idle && idle_handler_) idle_handler_(false);
  SubmitTasks(tasks_to_add);
}

void SchedulerQueue::RunNextTask(std::string& task_name) {
  CalculatorNode* node = nullptr;
  CalculatorContext* context = nullptr;
  bool kept = false;
  bool is_idle = false;
  std::unique_lock<SpinThenBlockMutex> lock(mutex_);
  for (;;) {
    QVPIPE_CHECK(!queue_.empty()) << "Called RunNextTask when the queue is empty. "
                                     "This should not happen.";
    std::pop_heap(queue_.begin(), queue_.end());
    node = queue_.back().Node();
    context = queue_.back().Context();
    queue_.pop_back();
    task_name = node->Name();
    lock.unlock();
    // The worker's monitor and use table show the running node, not the one
    // before it; a kept item starts a task of its own there.
    if (kept) {
      ThreadPool::BeginFollowingTask(task_name);
    } else {
      ThreadPool::PublishTaskName(task_name);
    }
    QVPIPE_CHECK(!node->Closed()) << "Scheduled a node that was closed. This should not happen.";
    kept = RunCalculatorNode(node, context, true);
    lock.lock();
    QVPIPE_CHECK_GT(num_pending_tasks_, 0);
    --num_pending_tasks_;
    // A kept item is counted pending: the queue stays busy.
    if (kept) continue;
    is_idle = IsIdle();
    break;
  }
  lock.unlock();
  if (is_idle && idle_handler_) idle_handler_(true);
}

void SchedulerQueue::RunNode(CalculatorNode* node, CalculatorContext* context) {
  if (!node->TryToBeginScheduling()) {
    if (node->IsSource()) return;
    QVPIPE_LOG(FATAL) << "Check failed: node->IsSource() " << node->DebugName();
  }
  QVPIPE_CHECK(!node->Closed()) << "Scheduled a node that was closed. This should not happen.";
  if (InlineRunDeferral::Defer(this, node, context)) return;
  RunCalculatorNode(node, context, false);
}

namespace scheduler_queue {
// The deferral gathering this thread's inline runs, if any.
thread_local InlineRunDeferral* active_deferral = nullptr;
}  // namespace scheduler_queue

InlineRunDeferral::InlineRunDeferral() {
  if (scheduler_queue::active_deferral != nullptr) return;
  scheduler_queue::active_deferral = this;
  outermost_ = true;
}

InlineRunDeferral::~InlineRunDeferral() { RunDeferred(); }

void InlineRunDeferral::RunDeferred() {
  if (!outermost_) return;
  outermost_ = false;
  scheduler_queue::active_deferral = nullptr;
  // The runs may schedule further nodes; they run inline again (or gather
  // in a deferral of their own), not in this list.
  for (const Run& run : runs_) run.queue->RunCalculatorNode(run.node, run.context, false);
  runs_.clear();
}

bool InlineRunDeferral::Defer(SchedulerQueue* queue, CalculatorNode* node,
                              CalculatorContext* context) {
  InlineRunDeferral* deferral = scheduler_queue::active_deferral;
  if (deferral == nullptr) return false;
  deferral->runs_.push_back({queue, node, context});
  return true;
}

bool SchedulerQueue::RunCalculatorNode(CalculatorNode* node, CalculatorContext* context,
                                       bool keep_next) {
  // A run nested in this one (a related node run inline) keeps nothing for
  // the outer one: its calculator may block, and the kept item would wait.
  const scheduler_queue::HandOff outer = scheduler_queue::hand_off;
  scheduler_queue::hand_off = scheduler_queue::HandOff{};
  {
    // Released before EndScheduling: that may run a related node's next
    // invocation on this very thread, which takes the run mutex again.
    std::lock_guard<std::mutex> run_lock(node->RunMutex());
    QVPIPE_LOG(TRACE) << "Running " << node->DebugName();
    const uint64_t start_ms = QVIVS_SDK_Osa_GetMonotonicMs64();
    if (shared_->stop_requested && node->IsSource()) {
      QVPIPE_LOG(TRACE) << "Closing " << node->DebugName() << " due to StatusStop().";
      const Status closed = node->CloseNode(OkStatus(), false);
      if (!closed.ok()) {
        QVPIPE_LOG(TRACE) << node->DebugName()
                          << " had an error while closing due to StatusStop()!";
        shared_->report_error(closed);
      }
    } else {
      const Status result = node->ProcessNode(context);
      if (!result.ok()) {
        if (result == tool::StatusStop() || result.ToString() == tool::StatusStop().ToString()) {
          QVPIPE_CHECK(!node->IsSource());
          shared_->stop_requested = true;
        } else {
          QVPIPE_LOG(TRACE) << node->DebugName() << " had an error!";
          shared_->report_error(result);
        }
      }
    }
    // Most invocations take under a millisecond: the count all workers share
    // is written only when there is something to add.
    const auto elapsed_ms = static_cast<uint32_t>(QVIVS_SDK_Osa_GetMonotonicMs64() - start_ms);
    if (elapsed_ms != 0) shared_->node_time_ms += elapsed_ms;
    QVPIPE_LOG(TRACE) << "Done running " << node->DebugName();
  }
  if (keep_next) scheduler_queue::hand_off.queue = this;
  node->EndScheduling();
  const bool kept = scheduler_queue::hand_off.taken;
  scheduler_queue::hand_off = outer;
  return kept;
}

void SchedulerQueue::CleanupAfterRun() {
  bool was_idle = false;
  {
    std::lock_guard<SpinThenBlockMutex> lock(mutex_);
    was_idle = IsIdle();
    QVPIPE_CHECK_EQ(num_pending_tasks_, 0);
    QVPIPE_CHECK_EQ(num_tasks_to_add_, static_cast<int32_t>(queue_.size()));
    num_tasks_to_add_ = 0;
    queue_.clear();
  }
  if (!was_idle && idle_handler_) idle_handler_(true);
}

bool SchedulerQueue::IdleForTest() {
  std::lock_guard<SpinThenBlockMutex> lock(mutex_);
  return IsIdle();
}

int32_t SchedulerQueue::PendingTasksForTest() {
  std::lock_guard<SpinThenBlockMutex> lock(mutex_);
  return num_pending_tasks_;
}

int32_t SchedulerQueue::TasksToAddForTest() {
  std::lock_guard<SpinThenBlockMutex> lock(mutex_);
  return num_tasks_to_add_;
}

}  // namespace internal
}  // namespace qvpipe
